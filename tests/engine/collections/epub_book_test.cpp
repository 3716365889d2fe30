/*
 * Tests of a collection's EPUB publication through ExportToEPub, as a host
 * calls it, for what its package files say: the reading order and the
 * navigation pages under IncludeTOC= and TOCPositionAfter=, the escaped
 * TOCTitle=, the identifier, the titles of one and of two documents, a
 * themed book with categories; the themed book passes epubcheck.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/collections/collections.h"
#include "engine/session/lsxsessi.h"
#include "epub_text_checks.h"
#include "platform/standin/nsf.h"
#include "platform/standin/nsfdb.h"
#include "qxplenimar/collection.h"
#include "support/command_run.h"
#include "support/output_checkers.h"
#include "support/test_env.h"

namespace collections_epub_book_test {

namespace {

using qxepubtest::count;
using qxepubtest::has;
using qxepubtest::spineOf;

namespace fs = std::filesystem;

class EpubBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Books are written here and the tools run here. Process id and test name keep the directory
    // private to one test, which lets TearDown remove it whole.
    dir = fs::path(qxtest::dataDir()) / ("epubbook-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = "epubbook-" + std::to_string(getpid()) + "-" + name + ".nsf";
    NSFDbDelete(path.c_str());
    ASSERT_EQ(NOERROR, qxp::createDatabase(path.c_str(), "Team notes", &db));
    collection = new OmbryCollection(session.get());
  }
  void TearDown() override {
    delete collection;
    if (db != NULLHANDLE) NSFDbClose(db);
    NSFDbDelete(path.c_str());
    fs::remove_all(dir);
  }

  /* A memo with a subject, a category item and a one-paragraph body; its
   * UNID text. */
  std::string memo(const std::string& subject, const std::string& category = "") {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFNoteCreate(db, &note));
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    NSFItemSetText(note, "Subject", subject.c_str(), MAXWORD);
    if (!category.empty()) NSFItemSetText(note, "Cat", category.c_str(), MAXWORD);
    qxcdkit::RecordBuilder body;
    body.paragraph().text("Words of " + subject);
    EXPECT_EQ(NOERROR, body.appendToNote(note, "Body"));
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    NSFNoteClose(note);
    UNIVERSALNOTEID unid{oid.File, oid.Note};
    // 32 hexadecimal digits and the closing zero. The return makes a string of the local array, so
    // nothing points into it afterwards.
    char text[33];
    CollectionUnidText(&unid, text);
    return text;
  }

  /* Gathers every memo and exports the book; the book's path. */
  std::string exportBook(const std::string& properties, const std::string& name = "book.epub") {
    // Gathers only while the collection is empty. A second export in the same test reuses the
    // entries, and memos saved in between are not in the book unless the collection is made anew
    // first.
    if (collection->FirstEntry == nullptr) EXPECT_NE(0u, collection->AddByFormula(nullptr, path.c_str(), "", ""));
    const std::string book = (dir / name).string();
    // The result of the export is read from these two members, not from a return value, so values
    // from an earlier call must not remain.
    collection->Status = collection->Error = 0;
    collection->ExportToEPub(book.c_str(), nullptr, properties.c_str(), 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(0, collection->Status) << properties;
    EXPECT_EQ(0, collection->Error);
    EXPECT_TRUE(fs::exists(book)) << properties;
    return book;
  }
  std::string entry(const std::string& book, const std::string& name) {
    // With -p, unzip writes the entry to standard output, so the package is read without unpacking
    // files into the directory.
    return qxtest::runProgram(dir, "unzip", {"-p", book, name}).out;
  }
  // The shell looks the program up. On a machine without it the tests are skipped, not failed.
  bool haveTools() { return qxtest::run(dir, "command -v unzip >/dev/null").code == 0; }

  std::unique_ptr<LSXLsiSession> session;
  OmbryCollection* collection = nullptr;
  DBHANDLE db = NULLHANDLE;
  std::string path;
  fs::path dir;
};

TEST_F(EpubBookTest, IncludeTOCAboveTheDocumentCountLeavesTheNavigationOutOfTheReadingOrder) {
  if (!haveTools()) GTEST_SKIP() << "no unzip";
  const std::string first = memo("Alpha");
  memo("Beta");
  memo("Gamma");
  const std::string book = exportBook("IncludeTOC=5");
  const std::string opf = entry(book, "EPUB/content.opf");
  // Three documents are fewer than the 5 asked for, so the spine holds the documents alone.
  EXPECT_EQ(std::vector<std::string>({"html1", "html2", "html3"}), spineOf(opf));
  // The navigation page is still listed in the package, because EPUB 3 requires one even when it
  // is not part of the reading order.
  EXPECT_EQ(1u, count(opf, "href=\"xhtml/nav.xhtml\"")) << opf;
  EXPECT_FALSE(has(opf, "<guide>"));
  const std::string ncx = entry(book, "EPUB/toc.ncx");
  EXPECT_FALSE(has(ncx, "nav.xhtml"));
  const size_t point = ncx.find("<navPoint id=\"tlsx-1\" playOrder=\"1\">");
  ASSERT_NE(std::string::npos, point) << ncx;
  // Both searches must give the same offset: the first target after the opening navPoint is the
  // page of the first memo, whose file name is its UNID.
  EXPECT_EQ(ncx.find("<content src=\"xhtml/" + first + ".xhtml\"/>"), ncx.find("<content src=", point));
  EXPECT_TRUE(has(entry(book, "EPUB/xhtml/nav.xhtml"), "<nav epub:type=\"toc\" id=\"toc\">"));
}

TEST_F(EpubBookTest, TOCPositionAfterPlacesTheNavigationOnce) {
  if (!haveTools()) GTEST_SKIP() << "no unzip";
  for (const char* s : {"One", "Two", "Three", "Four", "Five"}) memo(s);
  const std::string two = entry(exportBook("TOCPositionAfter=2", "two.epub"), "EPUB/content.opf");
  // The position counts documents: with 2 the navigation stands between the second and the third.
  EXPECT_EQ(std::vector<std::string>({"html1", "html2", "html_toc", "html3", "html4", "html5"}), spineOf(two));
  // The quotes make this match the manifest item alone. The spine's reference is spelled idref, so
  // it does not count.
  EXPECT_EQ(1u, count(two, "id=\"html_toc\""));
  const std::string nine = entry(exportBook("TOCPositionAfter=9", "nine.epub"), "EPUB/content.opf");
  // 9 is beyond the five documents, so the navigation goes to the end instead of being lost.
  EXPECT_EQ(std::vector<std::string>({"html1", "html2", "html3", "html4", "html5", "html_toc"}), spineOf(nine));
  EXPECT_EQ(1u, count(nine, "id=\"html_toc\""));
}

TEST_F(EpubBookTest, TOCTitleIsEscapedWithTheFiveEntities) {
  if (!haveTools()) GTEST_SKIP() << "no unzip";
  memo("One");
  memo("Two");
  // Bars delimit the value because it contains both kinds of quotation mark.
  const std::string book = exportBook("TOCTitle=|Say \"hi\" & 'bye' <now>|");
  const std::string escaped = "Say &quot;hi&quot; &amp; &apos;bye&apos; &lt;now&gt;";
  EXPECT_TRUE(has(entry(book, "EPUB/xhtml/nav.xhtml"), "<h1>" + escaped + "</h1>"));
  EXPECT_TRUE(has(entry(book, "EPUB/toc.ncx"), "<text>" + escaped + "</text>"));
}

TEST_F(EpubBookTest, WithoutGraphicsTheIdentifierIsTheFirstDocumentsUnid) {
  if (!haveTools()) GTEST_SKIP() << "no unzip";
  // "Aardvark" is first both in saving order and in the alphabet, so the expected identifier does
  // not depend on which of the two decides.
  const std::string u = memo("Aardvark");
  memo("Zebra");
  const std::string book = exportBook("");
  // The 32 digits are grouped as 8-4-4-4-12, the usual UUID form. The package file and the NCX
  // must carry the same identifier.
  const std::string id = u.substr(0, 8) + "-" + u.substr(8, 4) + "-" + u.substr(12, 4) + "-" + u.substr(16, 4) + "-" +
                         u.substr(20, 12);
  EXPECT_TRUE(has(entry(book, "EPUB/content.opf"), "<dc:identifier id=\"uuid_id\">" + id + "</dc:identifier>"));
  EXPECT_TRUE(has(entry(book, "EPUB/toc.ncx"), "<meta content=\"" + id + "\" name=\"dtb:uid\"/>"));
}

TEST_F(EpubBookTest, TitlesOfOneDocumentAndOfTwo) {
  if (!haveTools()) GTEST_SKIP() << "no unzip";
  memo("Fish & <chips>");
  std::string book = exportBook("", "one.epub");
  // With a single document the book takes its title from that document's subject, escaped for XML.
  EXPECT_TRUE(has(entry(book, "EPUB/content.opf"), "<dc:title>Fish &amp; &lt;chips&gt;</dc:title>"));
  EXPECT_TRUE(has(entry(book, "EPUB/toc.ncx"), "<text>Fish &amp; &lt;chips&gt;</text>\r\n  </docTitle>"));

  memo("Second");
  // exportBook gathers only into an empty collection, so without a new one "Second" would be
  // missing and the book would still have one document.
  delete collection;
  collection = new OmbryCollection(session.get());
  book = exportBook("", "two.epub");
  // With two documents and no title given, no subject is used: the package file names the book's
  // path, and the NCX has a fixed text.
  EXPECT_TRUE(has(entry(book, "EPUB/content.opf"), "<dc:title>EPub File: " + book + "</dc:title>"));
  EXPECT_TRUE(has(entry(book, "EPUB/toc.ncx"), "<text>Untitled collection</text>\r\n  </docTitle>"));
}

TEST_F(EpubBookTest, AThemedBookWithCategoriesPassesEpubcheck) {
  if (!haveTools()) GTEST_SKIP() << "no unzip";
  // Finance is given to the first and the third memo, so grouping has to bring together documents
  // that are not neighbours.
  memo("Budget", "Finance");
  memo("Hiring", "People");
  memo("Payroll", "Finance");
  const std::string book =
      exportBook("UseTheme=Yes Category1=Cat TitlePage=|Q&A <one>| BookProducedBy=|R&D <two>| TOCPositionAfter=1");
  const std::string opf = entry(book, "EPUB/content.opf");
  // The title page does not count for TOCPositionAfter=1: the navigation follows the first
  // document. The pages for the two categories come directly after it, then the remaining
  // documents.
  EXPECT_EQ(std::vector<std::string>({"titlepage", "html1", "html_toc", "html_toc1", "html_toc2", "html2", "html3"}),
            spineOf(opf));
  const std::string nav = entry(book, "EPUB/xhtml/nav.xhtml");
  EXPECT_TRUE(has(nav, "<table")) << nav;
  EXPECT_TRUE(has(nav, "<li><a href=\"toc1.xhtml\">Finance</a></li>")) << nav;
  const std::string toc1 = entry(book, "EPUB/xhtml/toc1.xhtml");
  EXPECT_TRUE(has(toc1, "<table"));
  EXPECT_TRUE(has(toc1, ">Budget</a>") && has(toc1, ">Payroll</a>")) << toc1;
  // HTML5 has dropped these presentational table attributes, and epubcheck reports them as errors.
  // Looking for them here catches them also where epubcheck does not run.
  for (const std::string& page : {nav, toc1})
    for (const char* attribute : {"cellspacing", "cellpadding", "valign", "border='0'"})
      EXPECT_FALSE(has(page, attribute)) << attribute;

  // By now the checks above have run, so skipping leaves out only the external validation. The
  // next condition also asks for java, which epubcheck runs on.
  if (!qxtest::outputCheckersRun()) GTEST_SKIP() << "output checkers off";
  if (qxtest::run(dir, "command -v epubcheck >/dev/null && command -v java >/dev/null").code != 0)
    GTEST_SKIP() << "no epubcheck";
  const qxtest::Outcome check = qxtest::epubcheck(book);
  EXPECT_EQ(0, check.code) << check.out << check.err;
  EXPECT_FALSE(has(check.out + check.err, "ERROR")) << check.out << check.err;
}

}  // namespace

}  // namespace collections_epub_book_test
