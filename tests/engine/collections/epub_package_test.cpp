/*
 * Tests of the package files of a collection's EPUB publication, written
 * from a work state made by hand (pages, categories, images, attachments):
 * the reading order with the navigation pages placed after n pages, the
 * navigation document and NCX with the contents off, nesting by level,
 * label cutting, escaping of option texts, titles and categories, the
 * identifier, the titles of one and of two entries, the themed layout, the
 * manifest listing exactly what the archive holds, files written in pieces,
 * failures; and whole books built around the files passing epubcheck.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/qxtext.h"
#include "engine/collections/collections.h"
#include "engine/collections/epub_export.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/ombryzip.h"
#include "qxplenimar/collection.h"
#include "support/command_run.h"
#include "support/output_checkers.h"
#include "support/test_env.h"
#include "epub_text_checks.h"

namespace collections_epub_package_test {

namespace {

using qxepubtest::count;
using qxepubtest::has;
using qxepubtest::spineOf;

// Image data as base64 text. book() puts "b64:" in front of it, which makes write() decode it on
// the way into the archive.
const char kGif[] = "R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==";
const char kJpeg[] =
    "/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAP//////////////////////////////////////////////////////////////////////////"
    "////////////wgALCAABAAEBAREA/8QAFBABAAAAAAAAAAAAAAAAAAAAAP/aAAgBAQABPxA=";

// No database is involved: tests fill state, pages, categories, images and attachments by hand,
// then write() produces the archive in memory and returns its entries. Options changed in a test
// stay set for its later write() calls.
class EpubPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    collection = new OmbryCollection(session.get());
    // The work buffer must have the full QX_EPUB_WORK_SIZE and start zeroed; the writers leave it
    // zeroed again, as the test of long files checks.
    work.assign(QX_EPUB_WORK_SIZE, '\0');
    state.Session = session.get();
    state.Collection = collection;
    // Nothing is written to this path. It only supplies the text that the title falls back to when
    // there are several entries.
    state.Path = "/tmp/books/collection.epub";
    state.Work = work.data();
    // The common starting point: contents on, one level listed, and stored titles taken as HTML,
    // so "&amp;" in a title already stands for an ampersand.
    state.Options.IncludeTOC = 1;
    state.Options.Expand = 1;
    state.Options.TitleMode = QX_XML_FROM_HTML;
    // Process ID and test name keep runs at the same time from overwriting each other's check.xml
    // and book.epub.
    dir = qxtest::dataDir() + "/epubpkg-" + std::to_string(getpid()) + "-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    delete collection;
    // texts holds the strings handed out by text(), while names of attachments are freed with
    // their nodes. A string must be in just one of the two places.
    for (char* text : texts) delete[] text;
    for (epubfile_info* f : files) {
      delete[] f->Name;
      delete f;
    }
    for (_Image_Offset_Info* i : images) delete i;
    std::filesystem::remove_all(dir);
  }

  // state keeps plain pointers to these copies, so they have to live until TearDown, beyond the
  // call that made them. The copy includes the terminator.
  char* text(const std::string& value) {
    char* copy = new char[value.size() + 1];
    memcpy(copy, value.c_str(), value.size() + 1);
    texts.push_back(copy);
    return copy;
  }

  /* An annotated entry, with a written page unless page is false. */
  ombry_collection* doc(const std::string& title, WORD level = 0, bool page = true, bool linked = false) {
    // number goes into the first and the last group, so each entry gets its own UNID: the first
    // one is C12500010052A2B18525700000100001. Two equal ones would share a page name.
    char unid[QX_EPUB_UNID_SIZE];
    snprintf(unid, sizeof unid, "%.8X%.8X%.8X%.8X", 0xC1250000u + (unsigned)number, 0x0052A2B1u, 0x85257000u,
             0x00100000u + (unsigned)number);
    ++number;
    NOTELINK link{};
    link.Note = CollectionUnidFromText(unid);
    auto* entry = new ombry_collection(collection, &link, 1);
    entry->IndentLevel = level;
    // For these entries Source points to the annotation, which holds the stored title, the link
    // origin and the category chain.
    auto* a = static_cast<collannotation_info*>(entry->Source);
    snprintf(a->Title, sizeof a->Title, "%s", title.c_str());
    // A linked entry points back to the first entry of the collection, so a test should add an
    // ordinary one before it.
    if (linked) a->LinkedFrom = collection->FirstEntry;
    if (page) {
      // The export keeps labels as XML text made from the stored title.
      char label[QX_EPUB_LABEL_SIZE];
      // The label is the title already turned into XML text: "&pound;" becomes a numeric
      // reference, since XML has no such name. The package writers receive it in this form and
      // must not escape it again.
      CollectionXmlText(session.get(), title.c_str(), QX_XML_FROM_HTML, label, sizeof label);
      this->page(entry, unid, label, level, linked);
    }
    return entry;
  }
  // Adds the record of a written page. Tests also call it directly to give one entry a label that
  // did not pass through CollectionXmlText. A label too long for its field is cut to
  // QX_EPUB_LABEL_SIZE - 1 bytes.
  void page(ombry_collection* entry, const char* unid, const std::string& label, WORD level, bool linked) {
    epubpage_info p{};
    p.Entry = entry;
    snprintf(p.Unid, sizeof p.Unid, "%s", unid);
    p.Label = text(label.substr(0, QX_EPUB_LABEL_SIZE - 1));
    p.IndentLevel = level;
    p.Linked = linked ? 1 : 0;
    pages.push_back(p);
  }
  // Turns the entry's link back into text, the reverse of what doc() did, so expected page names
  // come from the entry itself.
  std::string unidOf(const ombry_collection* e) {
    char unid[QX_EPUB_UNID_SIZE];
    CollectionUnidText(&e->Link.Note, unid);
    return unid;
  }

  /* A category node holding the entries, appended to the list. */
  void category(const std::string& c1, const std::string& c2, const std::vector<ombry_collection*>& entries) {
    // Entries are chained through NextInCategory in the order given, and both that and Category
    // are single fields, so an entry can belong to one category only.
    auto* c = new collcategory_info{};
    snprintf(c->Category1, sizeof c->Category1, "%s", c1.c_str());
    snprintf(c->Category2, sizeof c->Category2, "%s", c2.c_str());
    for (ombry_collection* e : entries) {
      auto* a = static_cast<collannotation_info*>(e->Source);
      a->Category = c;
      if (c->LastEntry != nullptr) static_cast<collannotation_info*>(c->LastEntry->Source)->NextInCategory = e;
      else c->FirstEntry = e;
      c->LastEntry = e;
    }
    // Categories keep the order of the calls, which decides their numbers: the first becomes
    // toc1.xhtml and the second toc2.xhtml.
    if (collection->LastCategory != nullptr) collection->LastCategory->Next = c;
    else collection->FirstCategory = c;
    collection->LastCategory = c;
  }

  // With resource 0 the name is the full archive path of an embedded image. With 1 it is a bare
  // resource name and slot picks its folder: slot 0 leads to xhtml/imageres/db1/ and slot 1 to
  // db2/.
  void image(const std::string& name, DWORD resource, WORD slot = 0) {
    auto* node = new _Image_Offset_Info();
    node->in_use = resource;
    snprintf(node->name, sizeof node->name, "%s", name.c_str());
    node->document = slot;
    if (images.empty()) state.Images = node;
    else images.back()->next = node;
    images.push_back(node);
  }
  void attachment(const std::string& name) {
    auto* f = new epubfile_info{text(name), nullptr};
    // text() has just recorded the copy; left there, TearDown would free the name twice.
    texts.pop_back();  // owned through the node
    if (files.empty()) state.Attachments = f;
    else files.back()->Next = f;
    files.push_back(f);
  }

  /* Writes the package files and the NCX into an archive in memory and
   * reads every entry back. extra: entries written before them. */
  std::map<std::string, std::string> write(const std::vector<std::pair<std::string, std::string>>& before = {}) {
    // The archive is built in memory and is local to this call, so each write() starts afresh and
    // a test may call it several times.
    zipstorage zip(session.get());
    EXPECT_EQ(0, OmbryStartZip(&zip, 0, nullptr));
    state.Zip = &zip;
    // Set on every call, because adding pages can move the vector's storage and leave an older
    // pointer stale.
    state.Pages = pages.data();
    state.PageCount = (DWORD)pages.size();
    for (const auto& [name, data] : before) {
      if (data.rfind("b64:", 0) == 0)
        EXPECT_EQ(0, OmbryAddFromB64ToZipFile(session.get(), &zip, name.c_str(), data.c_str() + 4, 1, 1, 0));
      else
        EXPECT_EQ(0, OmbryAddToZipFile(&zip, name.c_str(), data.data(), (DWORD)data.size(), 1, 1,
                                       name == "mimetype"));
    }
    // The NCX is a separate step after the package files, which makes it the last entry of the
    // archive.
    EXPECT_EQ(NOERROR, EpubWritePackageFiles(&state));
    EXPECT_EQ(NOERROR, EpubWriteNcx(&state));
    EXPECT_EQ(0, OmbryStopZip(&zip));
    // Copied after the archive is closed, since a ZIP directory is written at the end. The copy
    // outlives zip and is what epubcheck() later saves.
    archive.assign(zip.buffer, zip.used);
    // zip goes away with this function; state must not keep pointing to it.
    state.Zip = nullptr;

    // The map sorts names and keeps one entry per name. Tests that care about the sequence use
    // order, which is filled in archive order.
    std::map<std::string, std::string> out;
    zipstorage reader(session.get());
    EXPECT_EQ(NOERROR, ReadZipFileFromBuffer(&reader, archive.data(), (DWORD)archive.size()));
    EXPECT_EQ(0, OmbryStartUnzip(&reader));
    reader.items = OmbryCreateZipItemStorage(&reader, QX_ZIP_UNUSED);
    order.clear();
    for (zip_item_storage* i = reader.items; i != nullptr; i = i->next) {
      EXPECT_EQ(0, OmbryUnzipFile(&reader, i, nullptr, 1)) << i->name;
      out[i->name] = i->data != nullptr ? std::string(i->data, i->length) : std::string();
      order.push_back(i->name);
    }
    OmbryStopUnzip(&reader);
    return out;
  }

  std::string save(const std::string& name, const std::string& bytes) {
    const std::string path = dir + "/" + name;
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // when a program is started on it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
    return path;
  }

  /* xmllint's verdict on a text (empty when well-formed); with an XPath
   * expression, its value instead. */
  std::string xmllint(const std::string& xml, const std::string& xpath = "") {
    // Every call overwrites the same check.xml. Without an expression the exit code decides; with
    // one only the output is used, so a failed evaluation shows up as a value that differs from
    // the expected one.
    const std::string path = save("check.xml", xml);
    std::vector<std::string> args = {"--noout", path};
    if (!xpath.empty()) args = {"--xpath", xpath, path};
    const qxtest::Outcome o = qxtest::runProgram(dir, "xmllint", args);
    if (!xpath.empty()) {
      // xmllint ends its output with a line break, which would spoil comparison with a plain
      // value.
      std::string value = o.out;
      while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
      return value;
    }
    return o.code == 0 ? std::string() : o.err + " (exit " + std::to_string(o.code) + ")";
  }

  /* A whole book around the package files: mimetype, a page per written
   * page, the icons and images they list. */
  std::map<std::string, std::string> book() {
    // mimetype has to come first in an EPUB, and write() recognises it by name to store it
    // uncompressed.
    std::vector<std::pair<std::string, std::string>> before = {{"mimetype", "application/epub+zip"}};
    for (const epubpage_info& p : pages)
      before.push_back({std::string("EPUB/xhtml/") + p.Unid + ".xhtml",
                        "<?xml version='1.0' encoding='utf-8'?>\r\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
                        "<head><title>page</title></head><body><p>text</p></body></html>\r\n"});
    // A manifest entry without its file is an error for epubcheck, so the icons must match what
    // the package file lists; the two title bars are needed only with the theme.
    before.push_back({"EPUB/icons/brokenlink.gif", std::string("b64:") + kGif});
    if (state.Options.UseTheme) {
      before.push_back({"EPUB/icons/titlebarLeft.jpg", std::string("b64:") + kJpeg});
      before.push_back({"EPUB/icons/GradientTitleBar.jpg", std::string("b64:") + kJpeg});
    }
    return write(before);
  }

  /* epubcheck's report of the archive written last; empty when it found no
   * error and no warning. */
  std::string epubcheck() {
    const std::string path = save("book.epub", archive);
    const qxtest::Outcome o = qxtest::epubcheck(path);
    const std::string report = o.out + o.err;
    // A warning counts as a failure too, even when the program ends with code 0.
    if (o.code == 0 && !has(report, "ERROR") && !has(report, "FATAL") && !has(report, "WARNING")) return std::string();
    return report;
  }
  // epubcheck is a Java program, so finding its command is not enough; java must be there as well.
  bool haveEpubcheck() {
    return qxtest::run(dir, "command -v epubcheck >/dev/null && command -v java >/dev/null").code == 0;
  }

  std::unique_ptr<LSXLsiSession> session;
  OmbryCollection* collection = nullptr;
  epubexport_info state{};
  std::vector<char> work;
  std::vector<epubpage_info> pages;
  std::vector<char*> texts;
  std::vector<epubfile_info*> files;
  std::vector<_Image_Offset_Info*> images;
  std::vector<std::string> order;
  std::string archive;
  std::string dir;
  int number = 1;
};

TEST_F(EpubPackageTest, WithTheContentsOffTheNavigationIsListedOutsideSpineGuideAndNcx) {
  // IncludeTOC=5 with three documents: the threshold switched the contents off.
  state.Options.IncludeTOC = 0;
  ombry_collection* first = doc("Alpha");
  doc("Beta");
  doc("Gamma");
  // A category exists on purpose: with the contents off it must give no toc1.xhtml, neither in the
  // archive nor in the manifest.
  category("A", "", {first});
  auto files = write();
  const std::string& opf = files["EPUB/content.opf"];
  // EPUB 3 demands a navigation document in the manifest, so it is listed even though readers do
  // not pass through it in the spine.
  EXPECT_EQ(1u, count(opf, "href=\"xhtml/nav.xhtml\" id=\"html_toc\" media-type=\"application/xhtml+xml\" "
                           "properties=\"nav\"")) << opf;
  EXPECT_EQ(std::vector<std::string>({"html1", "html2", "html3"}), spineOf(opf));
  EXPECT_FALSE(has(opf, "<guide>")) << "no empty guide";
  EXPECT_FALSE(has(opf, "toc1.xhtml"));
  EXPECT_EQ(0u, files.count("EPUB/xhtml/toc1.xhtml"));
  const std::string& ncx = files["EPUB/toc.ncx"];
  EXPECT_FALSE(has(ncx, "nav.xhtml"));
  // Without a point for the navigation document, the first page takes number 1 in the reading
  // order.
  const size_t point = ncx.find("<navPoint id=\"tlsx-1\" playOrder=\"1\">");
  ASSERT_NE(std::string::npos, point) << ncx;
  // The link to the first page must come before the second point begins, so it belongs to the
  // first one.
  EXPECT_LT(ncx.find("<content src=\"xhtml/" + unidOf(first) + ".xhtml\"/>"), ncx.find("tlsx-2"));
  // The navigation document still has its toc nav, listing the pages.
  const std::string& nav = files["EPUB/xhtml/nav.xhtml"];
  EXPECT_EQ("", xmllint(nav));
  // One item for each of the three documents; the category adds none here.
  EXPECT_EQ(3u, count(nav, "<li>")) << nav;
  EXPECT_EQ("EPUB/toc.ncx", order.back());
}

TEST_F(EpubPackageTest, TheNavigationPagesStandAfterTheNthPageOnce) {
  std::vector<ombry_collection*> e;
  for (const char* t : {"One", "Two", "Three", "Four", "Five"}) e.push_back(doc(t));
  // Two categories add toc1 and toc2 to the navigation document, and the three must stay together
  // wherever they are placed.
  category("A", "", {e[0], e[1]});
  category("B", "", {e[2], e[3], e[4]});
  const std::vector<std::string> second = {"html1",     "html2", "html_toc", "html_toc1", "html_toc2",
                                           "html3",     "html4", "html5"};
  const std::vector<std::string> last = {"html1", "html2", "html3", "html4", "html5", "html_toc", "html_toc1",
                                         "html_toc2"};
  // With 2 the navigation pages stand between html2 and html3. With 9, more than the five pages
  // there are, they go to the end rather than being left out.
  for (const auto& [after, spine] : std::vector<std::pair<DWORD, std::vector<std::string>>>{{2, second}, {9, last}}) {
    state.Options.TOCPositionAfter = after;
    auto files = write();
    const std::string& opf = files["EPUB/content.opf"];
    EXPECT_EQ(spine, spineOf(opf)) << "TOCPositionAfter=" << after;
    EXPECT_EQ(1u, count(opf, "id=\"html_toc\"")) << opf;
    EXPECT_EQ(1u, count(opf, "id=\"html_toc2\""));
    EXPECT_EQ(1u, files.count("EPUB/xhtml/toc2.xhtml"));
    EXPECT_EQ(1u, count(opf, "<reference href=\"xhtml/nav.xhtml\" type=\"toc\""));
  }
}

TEST_F(EpubPackageTest, LongLabelsAreCutBetweenCharactersAndReferences) {
  ombry_collection* e = doc("x");
  pages.clear();
  const std::string u = unidOf(e);
  // Up to 72 characters are shown whole; a longer label is cut to 70 and gets an ellipsis. A
  // reference counts as one character: 69 letters, "&amp;" and 4 more make 74, so the cut falls
  // right behind the reference and not inside it.
  struct Case {
    std::string label, shown;
  } cases[] = {
      {std::string(73, 'a'), std::string(70, 'a') + "&#8230;"},
      {std::string(72, 'b'), std::string(72, 'b')},
      {std::string(69, 'c') + "&amp;" + "dddd", std::string(69, 'c') + "&amp;&#8230;"},
      {std::string(68, 'e') + "&#8364;&#8364;" + "fff", std::string(68, 'e') + "&#8364;&#8364;&#8230;"},
  };
  std::string eacute;
  // Each of these letters has two bytes, so 73 of them take 146. A cut by bytes would show 35
  // letters instead of 70, or split one.
  for (int i = 0; i < 73; ++i) eacute += "\xC3\xA9";
  std::string eacuteShown;
  for (int i = 0; i < 70; ++i) eacuteShown += "\xC3\xA9";
  for (const Case& c : cases) {
    pages.clear();
    page(e, u.c_str(), c.label, 0, false);
    auto files = write();
    EXPECT_TRUE(has(files["EPUB/xhtml/nav.xhtml"], ">" + c.shown + "</a>")) << c.label;
    EXPECT_TRUE(has(files["EPUB/toc.ncx"], "<text>" + c.shown + "</text>")) << c.label;
  }
  pages.clear();
  page(e, u.c_str(), eacute, 0, false);
  auto files = write();
  EXPECT_TRUE(has(files["EPUB/xhtml/nav.xhtml"], ">" + eacuteShown + "&#8230;</a>"));
  EXPECT_EQ("", xmllint(files["EPUB/toc.ncx"]));
}

TEST_F(EpubPackageTest, OptionTextsTitlesAndCategoriesAreEscaped) {
  // Option texts arrive as plain text and have to be escaped in full, unlike the titles below,
  // which are stored as HTML and already hold references.
  state.Options.TOCTitle = text("Say \"hi\" & 'bye' <now>");
  state.Options.TitlePage = text("Q&A <2026>");
  state.Options.BookProducedBy = text("Smith & <Sons>");
  state.Options.Creator = text("A \"B\"");
  state.Options.Description = text("1 < 2");
  ombry_collection* a = doc("R&amp;D &pound;5");
  ombry_collection* b = doc("Plain");
  category("R&amp;D &copy;", "&euro; &trade;", {a});
  category("Other", "", {b});
  auto files = write();
  const std::string escaped = "Say &quot;hi&quot; &amp; &apos;bye&apos; &lt;now&gt;";
  EXPECT_TRUE(has(files["EPUB/xhtml/nav.xhtml"], "<h1>" + escaped + "</h1>")) << files["EPUB/xhtml/nav.xhtml"];
  EXPECT_TRUE(has(files["EPUB/toc.ncx"], "<text>" + escaped + "</text>"));
  // The navigation document joins both category levels with a slash, while the NCX gives each
  // level its own point. "&copy;" must turn into &#169;, because XML predefines only five named
  // references.
  EXPECT_TRUE(has(files["EPUB/xhtml/nav.xhtml"], ">R&amp;D &#169; / &#8364; &#8482;</a>"));
  EXPECT_TRUE(has(files["EPUB/toc.ncx"], "<text>R&amp;D &#169;</text>"));
  EXPECT_TRUE(has(files["EPUB/xhtml/toc1.xhtml"], "<title>TOC - R&amp;D &#169; / &#8364; &#8482;</title>"));
  const std::string& opf = files["EPUB/content.opf"];
  EXPECT_TRUE(has(opf, "<dc:contributor id=\"producer\">Smith &amp; &lt;Sons&gt;</dc:contributor>")) << opf;
  // EPUB 3 states a role in a meta element that refines the contributor; the older opf:role
  // attribute is not allowed.
  EXPECT_TRUE(has(opf, "<meta refines=\"#producer\" property=\"role\" scheme=\"marc:relators\">bkp</meta>"));
  EXPECT_FALSE(has(opf, "opf:role"));
  EXPECT_TRUE(has(opf, "<dc:creator id=\"author\">A &quot;B&quot;</dc:creator>"));
  EXPECT_TRUE(has(opf, "<dc:description>1 &lt; 2</dc:description>"));
  EXPECT_TRUE(has(files["EPUB/xhtml/titlepage.xhtml"], "<b>Q&amp;A &lt;2026&gt;</b>"));
  // Each file except the style sheet, which is not XML, must be well formed. An HTML name such as
  // "&pound;" left in any of them would break that.
  for (const auto& [name, content] : files) {
    if (name == "EPUB/css/stylesheet.css") continue;
    EXPECT_EQ("", xmllint(content)) << name;
    EXPECT_FALSE(has(content, "&pound;") || has(content, "&hellip;") || has(content, "&copy;")) << name;
  }

  // Titles stored under Charset= are bytes of the output set: escaped here.
  state.Options.TitleMode = QX_XML_FROM_BYTES;
  // In this mode the same kind of field holds raw text, so "&" and "<" are escaped now, whereas
  // under HTML mode "&amp;" was kept as it stood.
  snprintf(collection->FirstCategory->Category1, 64, "%s", "R&D <x>");
  files = write();
  EXPECT_TRUE(has(files["EPUB/toc.ncx"], "<text>R&amp;D &lt;x&gt;</text>")) << files["EPUB/toc.ncx"];
}

TEST_F(EpubPackageTest, IdentifierAndNcxUidAreTheSameText) {
  ombry_collection* first = doc("First");
  doc("Second");
  const std::string u = unidOf(first);
  snprintf(state.Uuid, sizeof state.Uuid, "%s", u.c_str());
  auto files = write();
  // The 32 digits are split 8-4-4-4-12, so the first entry gives
  // C1250001-0052-A2B1-8525-700000100001. Package and NCX must carry the same text, since a reader
  // matches the two by it.
  const std::string id = u.substr(0, 8) + "-" + u.substr(8, 4) + "-" + u.substr(12, 4) + "-" + u.substr(16, 4) + "-" +
                         u.substr(20, 12);
  EXPECT_TRUE(has(files["EPUB/content.opf"], "<dc:identifier id=\"uuid_id\">" + id + "</dc:identifier>"));
  EXPECT_TRUE(has(files["EPUB/toc.ncx"], "<meta content=\"" + id + "\" name=\"dtb:uid\"/>"));
}

TEST_F(EpubPackageTest, TitlesOfOneEntryAndOfTwo) {
  // With a single entry its own title names the book. The "&amp;" in it must stay single, which
  // shows that a label already in XML form is not escaped twice.
  doc("Only one &amp; only");
  auto files = write();
  EXPECT_TRUE(has(files["EPUB/content.opf"], "<dc:title>Only one &amp; only</dc:title>"));
  EXPECT_TRUE(has(files["EPUB/toc.ncx"], "<docTitle>\r\n    <text>Only one &amp; only</text>"));

  // From two entries on, no one title fits: the package file falls back to the path, escaped, and
  // the NCX to a fixed text. A Title option replaces both.
  doc("Second");
  state.Path = "/tmp/R&D/books.epub";
  files = write();
  EXPECT_TRUE(has(files["EPUB/content.opf"], "<dc:title>EPub File: /tmp/R&amp;D/books.epub</dc:title>"));
  EXPECT_TRUE(has(files["EPUB/toc.ncx"], "<docTitle>\r\n    <text>Untitled collection</text>"));

  state.Options.Title = text("Given");
  files = write();
  EXPECT_TRUE(has(files["EPUB/content.opf"], "<dc:title>Given</dc:title>"));
  EXPECT_TRUE(has(files["EPUB/toc.ncx"], "<docTitle>\r\n    <text>Given</text>"));
}

TEST_F(EpubPackageTest, ListsNestFromTheFirstLevelOneStepAtATime) {
  struct Case {
    // Depth is counted from the first entry's level, and expand says how many levels are listed.
    // For {0, 1, 2, 1, 0} with 2, the entry at level 2 drops out and 4 remain, in the outer list
    // and one inner list. For {0, 3, 4, 1} with 5, level 3 opens one list and 4 another; level 1
    // then returns to the second, giving 3 lists.
    std::vector<WORD> levels;
    WORD expand;
    int listed;
    int lists;  // ol elements of the nav
    int depth;  // deepest nesting of lists
  } cases[] = {
      {{0, 1, 2, 1, 0}, 2, 4, 2, 2},  // level 2 left out
      {{0, 1, 2, 1, 0}, 1, 2, 1, 1},
      {{2, 3, 2}, 1, 2, 1, 1},        // counted from the first entry's level
      {{2, 3, 4, 3}, 2, 3, 2, 2},
      {{0, 2, 0}, 3, 3, 2, 2},        // a skipped level opens one list
      {{0, 3, 4, 1}, 5, 4, 3, 3},
      {{1, 0, 1}, 1, 3, 1, 1},        // shallower than the first entry
  };
  for (const Case& c : cases) {
    const std::string name = "levels " + std::to_string(c.levels.size()) + ", expand " + std::to_string(c.expand);
    // The page records point to entries of the old collection, so they are dropped before it is
    // deleted. A new one is needed because levels are counted from its first entry.
    pages.clear();
    delete collection;
    collection = new OmbryCollection(session.get());
    state.Collection = collection;
    for (WORD level : c.levels) doc("Doc", level);
    state.Options.Expand = c.expand;
    auto files = write();
    const std::string& nav = files["EPUB/xhtml/nav.xhtml"];
    // The NCX has one point more than listed, for the navigation document. A page at depth d has d
    // - 1 points above it, so one with d or more would be nested too deeply.
    const std::string& ncx = files["EPUB/toc.ncx"];
    // Lists hold only items; items, lists and the deepest nesting.
    const std::string d = std::to_string(c.depth);
    // The four numbers are the children of lists that are not items, the items, the lists, and the
    // items nested deeper than expected. The first and last must be 0.
    EXPECT_EQ("0," + std::to_string(c.listed) + "," + std::to_string(c.lists) + ",0",
              xmllint(nav, "concat(count(//*[local-name()='ol']/*[local-name()!='li']), ',', "
                           "count(//*[local-name()='li']), ',', count(//*[local-name()='ol']), ',', "
                           "count(//*[local-name()='li'][count(ancestor::*[local-name()='ol'])>" + d + "]))"))
        << name << nav;
    // The navigation document's own point, then the pages, nested alike;
    // label and content come before any child.
    EXPECT_EQ(std::to_string(c.listed + 1) + ",0,0",
              xmllint(ncx, "concat(count(//*[local-name()='navPoint']), ',', "
                           "count(//*[local-name()='navPoint'][count(ancestor::*[local-name()='navPoint'])>=" + d +
                               "]), ',', count(//*[local-name()='navPoint'][*[1][local-name()!='navLabel'] or "
                               "*[2][local-name()!='content']]))"))
        << name << ncx;
  }
}

TEST_F(EpubPackageTest, ExpandTwoGivesATwoLevelOrderedListAllClosed) {
  doc("Top A", 0);
  doc("Child A1", 1);
  doc("Grandchild", 2);
  doc("Child A2", 1);
  doc("Top B", 0);
  // Levels 0 and 1 are listed, so Grandchild is missing while Child A2, which follows it, still
  // joins the inner list of Child A1.
  state.Options.Expand = 2;
  auto files = write();
  const std::string& nav = files["EPUB/xhtml/nav.xhtml"];
  EXPECT_EQ("", xmllint(nav));
  EXPECT_FALSE(has(nav, "Grandchild"));
  EXPECT_EQ("2", xmllint(nav, "count(//*[local-name()='ol'])"));
  // The text of an element includes that of its descendants, so "Top" would appear here if a top
  // entry had slipped into the inner list.
  const std::string inner = xmllint(nav, "string((//*[local-name()='ol'])[2])");
  EXPECT_TRUE(has(inner, "Child A1") && has(inner, "Child A2") && !has(inner, "Top")) << inner;
  EXPECT_EQ("4", xmllint(nav, "count(//*[local-name()='li'])"));
  // Equal counts of opening and closing tags show that lists and items still open at the end of
  // the entries were closed.
  EXPECT_EQ(count(nav, "<li>"), count(nav, "</li>"));
  EXPECT_EQ(count(nav, "<ol>"), count(nav, "</ol>"));
}

TEST_F(EpubPackageTest, AThemeWithCategoriesWritesTablesInCssAndAValidTocNav) {
  state.Options.UseTheme = 1;
  ombry_collection* a = doc("Alpha");
  ombry_collection* b = doc("Beta", 1);
  ombry_collection* l = doc("Linked", 0, true, true);
  ombry_collection* c = doc("Gamma");
  category("Cat", "Sub", {a, b, l});
  // A category with both names empty still gets its page; it is labelled "[n/a]" in the navigation
  // document and "n/a" in the NCX.
  category("", "", {c});
  auto files = write();
  for (const char* name : {"EPUB/xhtml/nav.xhtml", "EPUB/xhtml/toc1.xhtml", "EPUB/xhtml/toc2.xhtml"}) {
    const std::string& page = files[name];
    EXPECT_EQ("", xmllint(page)) << name;
    EXPECT_TRUE(has(page, "<table")) << name;
    // These layout attributes are not valid in the XHTML of EPUB 3, so the tables must get their
    // look from the style sheet.
    for (const char* attribute : {"cellspacing", "cellpadding", "valign", "border='0'", "align="})
      EXPECT_FALSE(has(page, attribute)) << name << ": " << attribute;
  }
  const std::string& nav = files["EPUB/xhtml/nav.xhtml"];
  // The toc nav must have its ordered list as a direct child, also when the page is laid out with
  // tables.
  EXPECT_EQ("1", xmllint(nav, "count(//*[local-name()='nav'][@*[local-name()='type']='toc']/*[local-name()='ol'])"));
  EXPECT_TRUE(has(nav, "<li><a href=\"toc1.xhtml\">Cat / Sub</a></li>"));
  EXPECT_TRUE(has(nav, "<li><a href=\"toc2.xhtml\">[n/a]</a></li>"));
  const std::string& toc1 = files["EPUB/xhtml/toc1.xhtml"];
  EXPECT_LT(toc1.find("Alpha"), toc1.find("Link: Linked")) << "linked entries come last";
  // One level of indentation is three no-break spaces, because ordinary leading blanks would
  // collapse.
  EXPECT_TRUE(has(toc1, "&#160;&#160;&#160;Beta"));
  // NCX: the first category's content comes before its second category.
  const std::string& ncx = files["EPUB/toc.ncx"];
  EXPECT_LT(ncx.find("<content src=\"xhtml/toc1.xhtml\"/>"), ncx.find("<text>Sub</text>")) << ncx;
  EXPECT_TRUE(has(ncx, "<text>n/a</text>"));
  EXPECT_EQ("0", xmllint(ncx, "count(//*[local-name()='navPoint'][*[2][local-name()!='content']])"));
}

TEST(EpubNames, SafeNameComponentsKeepEveryLetter) {
  // Separators, the colon and control characters each become one underscore. A name of only ".."
  // and an empty one become a single underscore, since neither could serve as a file name. Letters
  // beyond ASCII must come through unchanged.
  struct Case {
    const char* name;
    const char* safe;
  } cases[] = {
      {"Отчёт café.txt", "Отчёт café.txt"}, {"Journal Привет", "Journal Привет"}, {"マボソ.txt", "マボソ.txt"},
      {"a/b\\c:d", "a_b_c_d"},            {"tab\there", "tab_here"},              {"..", "_"},
      {"", "_"},
  };
  for (const Case& c : cases) {
    // The function works in place on LMBCS text, so the names are converted before and after the
    // call.
    const std::string lmbcs = qxtext::Utf8ToLmbcs(c.name);
    std::vector<char> name(lmbcs.begin(), lmbcs.end());
    // One extra byte ends the string, and the second gives an empty name room to grow into "_".
    name.resize(name.size() + 2, '\0');
    EXPECT_EQ(c.safe, qxtext::LmbcsToUtf8(CollectionSafeNameComponent(name.data()))) << c.name;
  }
}

TEST_F(EpubPackageTest, TheManifestListsWhatTheArchiveHoldsOnce) {
  ombry_collection* a = doc("Written");
  // An entry without a written page, as after a failed rendering. It must not appear in manifest,
  // spine or navigation.
  doc("Failed", 0, false);
  const std::string u = unidOf(a);
  image("EPUB/images/" + u + "-Body0_1.gif", 0);
  image("EPUB/images/" + u + "-Body0_1.gif", 0);  // the same entry again
  // Numbers follow the position in the list, and the skipped repeat still uses one up, so this
  // third node is imgemb3 and the resources go on with 4 and 5.
  image("EPUB/images/" + u + "-Body1_2.jpeg", 0);
  image("logo.png", 1, 0);
  // A resource whose name is unusable as a path: it is listed as "_" in the folder of the second
  // database and, lacking an extension, as a GIF.
  image("..", 1, 1);
  // The blank must appear as %20 in the manifest, because an href is a URL, while the archive name
  // keeps it.
  attachment("EPUB/xhtml/" + u + "/report 1.pdf");
  attachment("EPUB/xhtml/" + u + "/notes.txt");
  attachment("EPUB/xhtml/" + u + "/" + qxtext::Utf8ToLmbcs("Отчёт café.txt"));
  // Only this icon is marked as used, so the one for document links must be missing from the
  // manifest.
  state.LinkIcons[QX_EPUB_ICON_VIEWLINK] = 1;
  state.Collapse = 1;
  state.Options.Threadmap = 1;
  // The path is relative to EPUB/, as the manifest writes it, and is filled only when the cover is
  // really in the archive.
  snprintf(state.Cover, sizeof state.Cover, "images/cover.png");
  state.Options.CoverImgRes = text("cover.png");
  auto files = write();
  const std::string& opf = files["EPUB/content.opf"];
  EXPECT_TRUE(has(opf, "id=\"html1\"")) << opf;
  EXPECT_FALSE(has(opf, "id=\"html2\"")) << "only written pages";
  EXPECT_EQ(1u, count(opf, "href=\"images/" + u + "-Body0_1.gif\""));
  EXPECT_TRUE(has(opf, "href=\"images/" + u + "-Body1_2.jpeg\" id=\"imgemb3\" media-type=\"image/jpeg\""));
  EXPECT_TRUE(has(opf, "href=\"xhtml/imageres/db1/logo.png\" id=\"imgres4\" media-type=\"image/png\""));
  EXPECT_TRUE(has(opf, "href=\"xhtml/imageres/db2/_\" id=\"imgres5\" media-type=\"image/gif\"")) << opf;
  EXPECT_TRUE(has(opf, "href=\"xhtml/" + u + "/report%201.pdf\" id=\"att1\" media-type=\"application/pdf\""));
  EXPECT_TRUE(has(opf, "href=\"xhtml/" + u + "/notes.txt\" id=\"att2\" media-type=\"text/plain\""));
  // A name beyond ASCII is named by its UTF-8 form, as the archive holds it.
  EXPECT_TRUE(has(opf, "href=\"xhtml/" + u +
                           "/%D0%9E%D1%82%D1%87%D1%91%D1%82%20caf%C3%A9.txt\" id=\"att3\" media-type=\"text/plain\""))
      << opf;
  EXPECT_TRUE(has(opf, "id=\"viewlink\""));
  EXPECT_FALSE(has(opf, "id=\"doclink\""));
  EXPECT_TRUE(has(opf, "id=\"collapse\""));
  EXPECT_TRUE(has(opf, "id=\"tocicon\""));
  EXPECT_TRUE(has(opf, "<item href=\"images/cover.png\" id=\"cover\" media-type=\"image/png\"/>"));
  EXPECT_TRUE(has(opf, "<meta name=\"cover\" content=\"cover\"/>"));
  // TOCPositionAfter is 0, so the navigation document comes before the only page.
  EXPECT_EQ(std::vector<std::string>({"html_toc", "html1"}), spineOf(opf));
  EXPECT_EQ(1u, count(files["EPUB/xhtml/nav.xhtml"], "<li>"));
  EXPECT_EQ(2u, count(files["EPUB/toc.ncx"], "<navPoint "));

  // Without a cover in the archive: no cover item, meta or image.
  state.Cover[0] = '\0';
  state.Options.TitlePage = text("Book");
  files = write();
  EXPECT_FALSE(has(files["EPUB/content.opf"], "id=\"cover\""));
  EXPECT_FALSE(has(files["EPUB/content.opf"], "name=\"cover\""));
  EXPECT_FALSE(has(files["EPUB/xhtml/titlepage.xhtml"], "<img"));
  EXPECT_EQ(std::vector<std::string>({"titlepage", "html_toc", "html1"}), spineOf(files["EPUB/content.opf"]));
}

TEST_F(EpubPackageTest, LongFilesAreWrittenInPieces) {
  // 1500 pages make the package file larger than the work buffer, so it can't be built in one go.
  // The size check below proves that the test really gets there.
  for (int i = 0; i < 1500; ++i) doc("Document number " + std::to_string(i));
  auto files = write();
  const std::string& opf = files["EPUB/content.opf"];
  EXPECT_GT(opf.size(), (size_t)QX_EPUB_WORK_SIZE);
  EXPECT_EQ("", xmllint(opf));
  // The navigation document takes one place in the spine, hence the 1 taken off; the NCX likewise
  // has 1501 points.
  EXPECT_EQ(1500u, spineOf(opf).size() - 1);
  EXPECT_EQ("", xmllint(files["EPUB/toc.ncx"]));
  EXPECT_EQ(1501u, count(files["EPUB/toc.ncx"], "<navPoint "));
  EXPECT_EQ("", xmllint(files["EPUB/xhtml/nav.xhtml"]));
  // The last title shows that the remainder in the buffer was also written after the final full
  // piece.
  EXPECT_TRUE(has(files["EPUB/xhtml/nav.xhtml"], ">Document number 1499</a>"));
  EXPECT_EQ(std::string(QX_EPUB_WORK_SIZE, '\0'), std::string(work.data(), work.size())) << "left zeroed";
}

TEST_F(EpubPackageTest, FailuresAreReported) {
  doc("One");
  // These tests do not go through write(), so the page fields that it would fill are set by hand.
  state.Pages = pages.data();
  state.PageCount = 1;
  // An archive that was never started refuses each entry, and every writer has to pass that on as
  // ERR_IO.
  zipstorage notStarted(session.get());
  state.Zip = &notStarted;
  EXPECT_EQ(ERR_IO, EpubWriteContainer(&state));
  EXPECT_EQ(ERR_IO, EpubWritePackageFiles(&state));
  EXPECT_EQ(ERR_IO, EpubWriteNcx(&state));
  // A missing work buffer is reported as such, although the archive is still unusable too.
  state.Work = nullptr;
  EXPECT_EQ(ERR_MEMORY, EpubWriteNavigation(&state));
  EXPECT_EQ(ERR_GENERAL, EpubWriteNcx(nullptr));
}

TEST_F(EpubPackageTest, AThemedCategorisedBookPassesEpubcheck) {
  const bool check = qxtest::outputCheckersRun();
  // With the checkers on but the program missing, the test is skipped before any work. With them
  // off, the book is still built, so the checks inside write() run, and the skip comes afterwards.
  if (check && !haveEpubcheck()) GTEST_SKIP() << "no epubcheck";
  state.Options.UseTheme = 1;
  state.Options.TitlePage = text("Q&A <book>");
  state.Options.BookProducedBy = text("R&D <lab>");
  state.Options.TOCTitle = text("Contents & more");
  // Puts the navigation pages in the middle of the book, so epubcheck sees the less usual spine
  // order.
  state.Options.TOCPositionAfter = 1;
  ombry_collection* a = doc("Alpha &amp; &pound;");
  ombry_collection* b = doc("Beta", 1);
  ombry_collection* c = doc("Gamma");
  category("One &amp; only", "Sub", {a, b});
  category("", "", {c});
  snprintf(state.Uuid, sizeof state.Uuid, "%s", unidOf(a).c_str());
  // Fills archive, which epubcheck() saves and checks; the returned map is not needed here.
  book();
  if (!check) GTEST_SKIP() << "output checkers off";
  EXPECT_EQ("", epubcheck());
}

}  // namespace

}  // namespace collections_epub_package_test
