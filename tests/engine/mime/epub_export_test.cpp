/*
 * Tests of the EPUB 2 export of an item (the book's entries, order and
 * compression, its metadata, the icons its chapter uses, and a book that
 * epubcheck accepts), of the hand-over of one image as base64, and of the
 * export of an item to a file (raw CD file, file resource, filter).
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/mime/epub_chapter.h"
#include "engine/session/attachments.h"
#include "engine/session/caches.h"
#include "engine/session/qxtext.h"
#include "export_fixture.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nsfnote.h"
#include "platform/standin/ods.h"
#include "support/design_notes.h"
#include "support/output_checkers.h"

namespace qxexport {
namespace mime_epub_export_test {
namespace {

// Used both as an image record in the text and as a stored image resource, so that a book entry
// can be compared with it byte for byte.
const std::vector<BYTE> kGif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF,
                                ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';'};

/* A doclink's NOTELINK (replica, view and note ids all set). */
std::vector<BYTE> doclink() {
  // Every four bytes hold 11110000 plus their offset, for example 11110004 at offset 4, so no id
  // is zero and no two are alike.
  std::vector<BYTE> out(ODS_NOTELINK_SIZE, 0);
  for (size_t i = 0; i < out.size(); i += 4) qxp::putU32(out.data(), i, 0x11110000u + (DWORD)i);
  return out;
}

// Three zero bytes follow the comment: the first ends it, the other two are empty strings after
// it. They are appended by count because a literal "\0" would add nothing.
std::string linkTail(const std::string& comment) {
  std::string t = comment;
  t.append(1, '\0').append(1, '\0').append(1, '\0');
  return t;
}

class EPubExportTest : public ExportFixture {
 protected:
  // With -p unzip writes the bare contents to standard output, so the result can be compared as it
  // is. The single quotes keep the shell from reading the backslashes in a book's name.
  std::string entry(const std::string& book, const std::string& name) {
    int status = 0;
    return shell("unzip -p '" + book + "' '" + name + "'", &status);
  }
  // zipinfo writes a line for each entry in the order of the archive, with "stor" for one that is
  // not compressed.
  std::string listing(const std::string& book) {
    int status = 0;
    return shell("zipinfo '" + book + "'", &status);
  }
};

TEST_F(EPubExportTest, AnEmptyPathWritesTheDefaultNameWithMimetypeFirstAndStored) {
  if (!have("zipinfo") || !have("unzip")) GTEST_SKIP() << "no unzip";
  textBody("Chapter words");
  item->ExportToEPub("", "XHTML", "", 0, nullptr);
  EXPECT_EQ(NOERROR, item->status);
  EXPECT_EQ(0, item->error);
  // On Linux a backslash is an ordinary character, so this is one file name in the work directory
  // and not a path of three levels.
  const fs::path book = work / "c:\\temp\\export.epub";
  ASSERT_TRUE(fs::exists(book));
  const std::string list = listing(book.string());
  // Lines of entries begin with the permissions, "-rw" and so on, which sets the first of them
  // apart from the heading lines.
  const size_t first = list.find("\n-");
  ASSERT_NE(std::string::npos, first) << list;
  // The match sits on the line break, so the line starts one further on. With the match at 80 and
  // the next break at 150 it is 69 characters from 81.
  const std::string firstLine = list.substr(first + 1, list.find('\n', first + 1) - first - 1);
  // EPUB asks for the mimetype entry first and uncompressed, so that a reader can recognise the
  // file by bytes at a fixed place.
  EXPECT_NE(std::string::npos, firstLine.find(" stor ")) << list;
  EXPECT_NE(std::string::npos, firstLine.find("mimetype")) << list;
  EXPECT_EQ(1u, [&] {
    size_t n = 0;
    for (size_t at = list.find(" stor "); at != std::string::npos; at = list.find(" stor ", at + 1)) ++n;
    return n;
  }()) << "every other entry is deflated\n" << list;
  // Compared whole, since a line end after the type would already be wrong.
  EXPECT_EQ("application/epub+zip", entry(book.string(), "mimetype"));
  int status = 0;
  // Reads every entry and checks it against its checksum.
  shell("unzip -t '" + book.string() + "'", &status);
  EXPECT_EQ(0, status);
  const std::string opf = entry(book.string(), "content.opf");
  EXPECT_NE(std::string::npos, opf.find("<dc:language>en</dc:language>\r\n"));
  EXPECT_NE(std::string::npos, opf.find("<meta name=\"cover\" content=\"cover\"/>"));
}

TEST_F(EPubExportTest, TitlesComeFromTheOptionOrTheNote) {
  if (!have("unzip")) GTEST_SKIP() << "no unzip";
  textBody("x");
  item->ExportToEPub("a.epub", "XHTML", "", 0, nullptr);
  // With no option and no subject, package and table of contents fall back to the same title.
  EXPECT_NE(std::string::npos, entry("a.epub", "content.opf").find("<dc:title>Document 1</dc:title>"));
  EXPECT_NE(std::string::npos, entry("a.epub", "toc.ncx").find("<text>Document 1</text>"));

  qxmime::setItems(note, {{"Subject", {"Fish & <Chips>"}}});
  // The title option is meant for the package alone: the table of contents below still shows the
  // subject. The option's value is plain text, and the characters special to XML are escaped on
  // writing.
  item->ExportToEPub("b.epub", "XHTML", "dc:title='R&D <notes>' dc:description=\"a \"\"b\"", 0, nullptr);
  const std::string opf = entry("b.epub", "content.opf");
  EXPECT_NE(std::string::npos, opf.find("<dc:title>R&amp;D &lt;notes&gt;</dc:title>")) << opf;
  EXPECT_NE(std::string::npos, entry("b.epub", "toc.ncx").find("<text>Fish &amp; &lt;Chips&gt;</text>"));
}

/* A title shows 59 characters whatever their script or their bytes: the
 * NCX label and the package title alike. */
TEST_F(EPubExportTest, TitlesShowFiftyNineCharactersOfEveryScript) {
  if (!have("unzip")) GTEST_SKIP() << "no unzip";
  textBody("x");
  const struct {
    const char* name;
    std::string lmbcs;  // one character as stored
    const char* utf8;
  } cases[] = {
      {"accented", qxtext::Utf8ToLmbcs("\xC3\xA9"), "\xC3\xA9"},
      {"Cyrillic", qxtext::Utf8ToLmbcs("\xD0\x96"), "\xD0\x96"},
      {"CJK", qxtext::Utf8ToLmbcs("\xE4\xBC\x9A"), "\xE4\xBC\x9A"},
      {"a zero trail byte", std::string("\x14\x4E\x00", 3), "\xE4\xB8\x80"},
  };
  // Gives each case its own book, so that an entry read below cannot come from the case before.
  int n = 0;
  for (const auto& c : cases) {
    std::string subject, shown;
    // Seventy characters are stored and 59 expected, so the cut is always needed. Counted in bytes
    // it would come too early: 59 accented letters take 118 bytes in UTF-8. The last case has a
    // zero byte in every character, so the subject cannot be measured up to its first zero either.
    for (int i = 0; i < 70; ++i) subject += c.lmbcs;
    for (int i = 0; i < 59; ++i) shown += c.utf8;
    qxmime::setItems(note, {{"Subject", {subject}}});
    const std::string book = "t" + std::to_string(++n) + ".epub";
    item->ExportToEPub(book.c_str(), "XHTML", "", 0, nullptr);
    const std::string opf = entry(book, "content.opf"), ncx = entry(book, "toc.ncx");
    // The closing tag directly after the text shows that nothing more was written.
    EXPECT_NE(std::string::npos, opf.find("<dc:title>" + shown + "</dc:title>")) << c.name << "\n" << opf;
    EXPECT_NE(std::string::npos, ncx.find("<text>" + shown + "</text>")) << c.name << "\n" << ncx;
  }
}

TEST_F(EPubExportTest, TheCreatorIsTheOptionOrTheCurrentUser) {
  if (!have("unzip")) GTEST_SKIP() << "no unzip";
  textBody("x");
  // An empty notes.ini leaves no user name, and then the element is left out and not written
  // empty.
  qxtest::writeNotesIni({});
  item->ExportToEPub("none.epub", "XHTML", "", 0, nullptr);
  EXPECT_EQ(std::string::npos, entry("none.epub", "content.opf").find("dc:creator"));
  qxtest::writeNotesIni({"ServerName=CN=mail1/O=Acme"});
  item->ExportToEPub("user.epub", "XHTML", "BookProducedBy=Press", 0, nullptr);
  const std::string opf = entry("user.epub", "content.opf");
  // The name from the ini file is shown in its short form: CN=mail1/O=Acme becomes mail1/Acme. The
  // producer is a contributor with a role of its own and does not take the creator's place.
  EXPECT_NE(std::string::npos, opf.find("<dc:creator opf:role=\"aut\">mail1/Acme</dc:creator>")) << opf;
  EXPECT_NE(std::string::npos, opf.find("<dc:contributor opf:role=\"bkp\">Press</dc:contributor>"));
}

TEST_F(EPubExportTest, IconsAreWrittenAndListedOnlyWhenTheChapterUsesThem) {
  if (!have("zipinfo")) GTEST_SKIP() << "no unzip";
  textBody("plain");
  item->ExportToEPub("plain.epub", "XHTML", "", 0, nullptr);
  EXPECT_EQ(std::string::npos, listing("plain.epub").find(".gif"));

  // Takes the plain text away, so the second book holds the new body alone.
  NSFItemDelete(note, "Body", 4);
  qxcdkit::RecordBuilder b;
  b.paragraph().text("see ").linkExport2(doclink(), linkTail("Doc")).text(" here");
  richBody(b);
  item->ExportToEPub("link.epub", "XHTML", "", 0, nullptr);
  const std::string list = listing("link.epub");
  size_t n = 0;
  // Counts the entries by name; a second one would mean the icon was packed twice.
  for (size_t at = list.find("doclink.gif"); at != std::string::npos; at = list.find("doclink.gif", at + 1)) ++n;
  EXPECT_EQ(1u, n) << list;
  EXPECT_NE(std::string::npos, entry("link.epub", "content.opf").find("href=\"doclink.gif\""));
}

TEST_F(EPubExportTest, AMemoWithTextLinkAndImagePassesEpubcheck) {
  const bool check = qxtest::outputCheckersRun();
  // The tools are needed only if the checkers are switched on.
  if (check && (!have("epubcheck") || !have("java") || !have("unzip"))) GTEST_SKIP() << "no epubcheck";
  qxmime::setItems(note, {{"Subject", {"Quarterly <review> & plans"}}});
  qxcdkit::RecordBuilder b;
  b.paragraph().text("Dear team, the figures:").paragraph().image(1, 1, 1, kGif).paragraph().text("See ");
  b.linkExport2(doclink(), linkTail("the report")).text(" for more.");
  richBody(b);
  item->ExportToEPub("memo.epub", "XHTML", "dc:creator=\"A & B\"", 0, nullptr);
  // Checked before the skip below, so the export itself is tested even without the checker.
  EXPECT_EQ(NOERROR, item->status);
  if (!check) GTEST_SKIP() << "output checkers off";
  const qxtest::Outcome verdict = qxtest::epubcheck("memo.epub");
  const std::string report = verdict.out + verdict.err;
  EXPECT_EQ(0, verdict.code) << report;
  // The report is searched as well, so the verdict does not rest on the exit code alone.
  EXPECT_EQ(std::string::npos, report.find("ERROR")) << report;
  int status = 0;
  shell("unzip -t memo.epub", &status);
  EXPECT_EQ(0, status);
}

/* Markup the chapter must survive whole: every text kept, every attribute
 * once, and the chapter XML that a parser reads. The last page nests its
 * tables deeper than the HTML cleaner reads, so it is read tag by tag. */
TEST_F(EPubExportTest, TheChapterKeepsEveryTextAndIsWellFormed) {
  std::string deep;
  for (int i = 0; i < 10; ++i) deep += "<table><tr><td>";
  // A repeated attribute is accepted in HTML but is a fatal error in XML, so one of the two has to
  // go.
  deep += "<span class=\"a\" class=\"b\">deep</span>";
  for (int i = 0; i < 10; ++i) deep += "</td></tr></table>";
  const struct {
    std::string page;
    std::vector<std::string> words;  // in this order
    std::string once;                // written exactly once
  } cases[] = {
      {"<p>one</p><head><title></title><meta name=\"x\" content=\"y\"><p>two &amp;lt; three</p><p>four</p>",
       {"one", "two &amp;lt; three", "four"}, "<head>"},
      {"<p>a</p><table border=1 border=\"0\"><tr><td>cell</td></tr></table><p>b</p>", {"a", "cell", "b"}, "border="},
      {deep, {"deep"}, "class="},
  };
  for (const auto& c : cases) {
    std::vector<epubimage_info> images;
    bool icons[5] = {false, false, false, false, false};
    qxtest::LogCapture log;
    const std::string chapter = MakeEPubChapter(c.page, "t", &images, icons);
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    // Each search starts where the last word was found, so words that are all present but in the
    // wrong order fail.
    size_t at = 0;
    for (const std::string& word : c.words) {
      const size_t found = chapter.find(word, at);
      ASSERT_NE(std::string::npos, found) << word << "\n" << chapter;
      at = found;
    }
    const size_t first = chapter.find(c.once);
    EXPECT_NE(std::string::npos, first) << chapter;
    EXPECT_EQ(std::string::npos, chapter.find(c.once, first + 1)) << chapter;
    if (!have("python3")) continue;
    // The unnamed stream is closed at the end of the statement, so python reads a complete file.
    std::ofstream("chapter.xhtml", std::ios::binary) << chapter;
    int status = 0;
    // The parser raises an exception on XML that is not well formed, and python then exits with a
    // value other than 0. Its message goes to standard output, to be shown with the chapter.
    const std::string parsed =
        shell("python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' chapter.xhtml 2>&1", &status);
    EXPECT_EQ(0, status) << parsed << chapter;
  }
}

/* The book of one item carries the image resources its chapter names: an
 * image's as an entry made from its data URL, a cell background's beside
 * the chapter; one that no database holds leaves the chapter. */
/* What the page shows stays in the chapter: a list's numbering as its
 * style, a map found by its name, and an image the book does not hold left
 * out with its alternate text (or file name), set apart from the next. */
TEST_F(EPubExportTest, TheChapterShowsWhatThePageShows) {
  epubbook_names book;
  // The book lists no image, so both images of the paragraph below count as not held.
  book.entries = {"chapter.xhtml"};
  std::vector<epubimage_info> images;
  bool icons[5] = {};
  const std::string chapter = MakeEPubChapter(
      "<ol type=\"A\"><li>x</li></ol><ol type=\"i\"><li>y</li></ol><ul type=\"square\"><li>z</li></ul>"
      "<p>a <img src=\"red.png\" alt=\"Red\"><img src=\"PM.jpg?OpenImageResource\"> b</p>"
      "<img src=\"http://example.com/p.gif\" usemap=\"#m\" alt=\"P\"><map name=\"m\"><area shape=\"rect\" "
      "coords=\"0,0,4,4\" href=\"http://a/\"></map>",
      "t", &images, icons, &book);
  // The first image leaves its alternate text, "Red"; the second has none and leaves its file name
  // without the query, "PM.jpg". A space keeps the two apart.
  for (const char* part : {"list-style-type: upper-alpha;", "list-style-type: lower-roman;",
                           "list-style-type: square;", "a Red PM.jpg b", "<map id=\"m\">", "alt=\"\" />"})
    EXPECT_NE(std::string::npos, chapter.find(part)) << part << " in " << chapter;
  // The old forms must be gone, not merely joined by the new ones.
  for (const char* part : {"red.png\"", "PM.jpg?", "ol type=", "ul type="}) EXPECT_EQ(std::string::npos, chapter.find(part)) << part;
}

TEST_F(EPubExportTest, TheBookCarriesTheResourcesItsChapterNamesAndNoOther) {
  if (!have("unzip")) GTEST_SKIP() << "no unzip";
  ASSERT_NE(0u, qxtest::saveImageResource(db, "present.gif", kGif, 1, 1, 1));
  // Builds a record that names an image resource: the fixed part, eight zero bytes for the
  // replica, then the name. The name has no terminator, so CDRESOURCE_LENGTH1 has to match its
  // length.
  auto reference = [](WORD signature, const std::string& name) {
    qxcdkit::HostImage h(signature, CDRESOURCE_SIZE);
    h.u16(CDRESOURCE_TYPE, CDRESOURCE_TYPE_NAMEDELEMENT).u16(CDRESOURCE_CLASS, 19);
    h.u16(CDRESOURCE_LENGTH1, (WORD)name.size());
    const BYTE replica[8] = {};
    h.append(replica, sizeof replica).append(name);
    return h;
  };
  qxcdkit::RecordBuilder b;
  // Both resources are named twice, once as a graphic in the text and once as a cell background,
  // because the book stores the two uses differently.
  b.pabDefinition(qxcdkit::Pab{}).pabReference(1).text("Logo: ").graphic().record(reference(SIG_CDRESOURCE, "present.gif")).text(" and ");
  b.graphic().record(reference(SIG_CDRESOURCE, "absent.gif")).text(" end").paragraph();
  qxcdkit::Cell first, second;
  second.column = 1;
  second.left = 1440;
  second.right = 2880;
  // A background's reference has a different signature from that of a graphic and stands between
  // the cell and its background record.
  b.tableBegin().cell(first).record(reference(SIG_CDRESOURCE_FF78, "present.gif")).cellBackground(4);
  b.pabReference(1).text("first cell").paragraph();
  b.cell(second).record(reference(SIG_CDRESOURCE_FF78, "absent.gif")).cellBackground(4);
  b.pabReference(1).text("second cell").paragraph().tableEnd().paragraph();
  richBody(b);
  item->ExportToEPub("resources.epub", "XHTML", "", 0, nullptr);
  EXPECT_EQ(NOERROR, item->status);
  const std::string list = listing("resources.epub");
  EXPECT_NE(std::string::npos, list.find("imageres/present.gif")) << list;
  EXPECT_EQ(std::string::npos, list.find("absent")) << list;
  // Built from the range, so the zero bytes inside the image are compared too.
  EXPECT_EQ(std::string(kGif.begin(), kGif.end()), entry("resources.epub", "imageres/present.gif"));
  const std::string opf = entry("resources.epub", "content.opf");
  // Both uses share one numbering: the graphic in the text is image1, the background gets the id
  // image2 but keeps its resource name as its path.
  EXPECT_NE(std::string::npos, opf.find("href=\"imageres/present.gif\" id=\"image2\" media-type=\"image/gif\"")) << opf;
  EXPECT_NE(std::string::npos, opf.find("href=\"image1.gif\"")) << opf;
  int status = 0;
  // unzip matches the pattern itself; the quotes keep the shell from expanding it first.
  const std::string chapter = shell("unzip -p resources.epub '*.html'", &status);
  EXPECT_NE(std::string::npos, chapter.find("url(imageres/present.gif)")) << chapter;
  EXPECT_NE(std::string::npos, chapter.find("src=\"image1.gif\"")) << chapter;
  EXPECT_EQ(std::string::npos, chapter.find("absent")) << chapter;
  // Dropping an image must not take the text around it along.
  for (const char* text : {"Logo:", "end", "first cell", "second cell"})
    EXPECT_NE(std::string::npos, chapter.find(text)) << text << "\n" << chapter;
}

TEST_F(EPubExportTest, RetrieveImageForHTMLHandsOverOneImage) {
  qxcdkit::RecordBuilder b;
  b.paragraph().image(1, 1, 1, kGif).graphic(0, 0).text("no image after this graphic");
  richBody(b);
  // Starts at 77 so that the 0 expected after a failed call must have been written by it.
  DWORD length = 77;
  // Images are numbered from 1, so 0 finds none.
  EXPECT_EQ(0, item->RetrieveImageForHTML(0, &length));
  EXPECT_EQ(0u, length);
  // Old contents are put in first, so the empty text read below shows that a failed call clears
  // the cache. The number 3 is the length of "old".
  session->CopyToCachedStuff(3, QX_ACTONTEXT_CACHE, "old", 0);
  // The body has two graphics, so 3 lies past the end.
  EXPECT_EQ(0, item->RetrieveImageForHTML(3, &length));
  FILE* f = tmpfile();
  ExportFromCache(session.get(), NULLHANDLE, f, QX_ACTONTEXT_CACHE);
  EXPECT_EQ("", qxmime::fileText(f)) << "the cache is emptied";
  fclose(f);

  ASSERT_EQ(1, item->RetrieveImageForHTML(1, &length));
  EXPECT_GT(length, 0u);
  f = tmpfile();
  ExportFromCache(session.get(), NULLHANDLE, f, QX_ACTONTEXT_CACHE);
  // These eight characters are the base64 form of the six bytes "GIF89a".
  EXPECT_NE(std::string::npos, qxmime::fileText(f).find("R0lGODlh")) << "GIF89a in base64";
  fclose(f);
  // The second graphic has no image but is counted: the call succeeds and gives a length of 0.
  EXPECT_EQ(1, item->RetrieveImageForHTML(2, &length));
  EXPECT_EQ(0u, length);
}

/* ---- export to a file ---- */

class ItemExportTest : public ExportFixture {};

TEST_F(ItemExportTest, ACdPathGetsTheRawCdFileUnderItsOwnName) {
  textBody("raw");
  EXPECT_EQ(NOERROR, item->Export("body.cd", nullptr));
  ASSERT_TRUE(fs::exists(work / "body.cd"));
  // The extension is compared without regard to case, but the file keeps the name it was given.
  EXPECT_FALSE(fs::exists(work / "body.CD"));
  const std::string bytes = readFile(work / "body.cd");
  ASSERT_GE(bytes.size(), 2u);
  // The file opens with the 16-bit value 1 ahead of the records. The size check above makes this
  // read possible.
  EXPECT_EQ(1, qxp::getU16(bytes.data(), 0));
  EXPECT_NE(std::string::npos, bytes.find("raw"));

  // A type given as the second argument decides in place of the path's extension, and its case
  // does not matter.
  EXPECT_EQ(NOERROR, item->Export("by-type.bin", ".Cd"));
  EXPECT_TRUE(fs::exists(work / "by-type.bin"));
  // An extension that nothing handles is no error, but no file is written; the same goes for a
  // path without an extension and an empty type.
  EXPECT_EQ(NOERROR, item->Export("other.xyz", nullptr));
  EXPECT_FALSE(fs::exists(work / "other.xyz"));
  EXPECT_EQ(NOERROR, item->Export("noextension", ""));
  EXPECT_FALSE(fs::exists(work / "noextension"));
}

TEST_F(ItemExportTest, AFilterExportWritesTheCdFileAndReports257) {
  // The entry ends with the extensions it serves; "letter.wpd" matches .WPD although the case
  // differs.
  qxtest::writeNotesIni({"EDITEXP1=Word Processor,0,wpexp,WPExport,.WPD,.WP"});
  textBody("filtered");
  // A filter export first writes the item as a CD file under this name, and that file stays when
  // the filter cannot be run.
  item->ImportExportFile = "staging.cd";
  qxtest::LogCapture log;
  EXPECT_EQ(ERR_GENERAL, item->Export("letter.wpd", nullptr));
  // The item belongs to the fixture and outlives this test body, so the field gets its default
  // back.
  item->ImportExportFile = ombry_const_default_cd;
  EXPECT_TRUE(fs::exists(work / "staging.cd"));
  EXPECT_FALSE(fs::exists(work / "letter.wpd"));
  EXPECT_TRUE(log.contains("Export functionality unavailable in Linux version"));
}

TEST_F(ItemExportTest, AFileResourceIsWrittenWhateverTheExtension) {
  const std::string data = "resource bytes";
  // A separate item, since the fixture's own holds rich text. CreateBackend has to come before the
  // contents are stored.
  OmbryRTItem resource(session.get());
  ASSERT_EQ(NOERROR, resource.CreateBackend(note, "$FileData", 1));
  ASSERT_EQ(NOERROR, resource.CreateFileResourceRichTextItemFromBuffer("notes.txt", data.data(), (DWORD)data.size()));
  // What the item holds decides before the extension does: .pdf starts no conversion, and the
  // stored bytes come out unchanged.
  EXPECT_EQ(NOERROR, resource.Export("out.pdf", nullptr));
  EXPECT_EQ(data, readFile(work / "out.pdf"));
}

}  // namespace
}  // namespace mime_epub_export_test
}  // namespace qxexport
