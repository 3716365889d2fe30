/*
 * Tests of the collection's HTML, web-archive and mail-archive export: the
 * names of the files, capsule modes and tables of contents, the navigation
 * bar, output into a caller's buffer, refused names, attaching, the view's
 * form filter in the progress message, subdirectories; and the faults it
 * must not have: changed caller strings, an overlong path, a lost rendering
 * note, handles left open after an interrupt.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/records/record_engine.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/addin.h"
#include "platform/standin/compound_text.h"
#include "platform/standin/handles.h"
#include "platform/standin/nsf.h"
#include "platform/standin/viewformat.h"
#include "qxplenimar/collection.h"
#include "support/command_run.h"
#include "support/test_env.h"

namespace collections_mime_export_test {

namespace {

namespace fs = std::filesystem;

// Stands in for the user's break key: once installed as ControlBreak, every poll of it reports an
// interrupt.
WORD breakNow() { return 1; }

// Holds what an export test needs: a session, a database, an empty output directory and the
// captured log. saveDoc records each UNID, and gather, files and named build on that record, so a
// test saves its documents first, then gathers, exports and compares the directory with the
// expected names.
class MimeExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    const std::string tag = qxtest::testTag("mimex-");
    name = tag + ".nsf";
    NSFDbDelete(name.c_str());
    ASSERT_EQ(NOERROR, qxp::createDatabase(name.c_str(), "Export", &db));
    dir = fs::path(qxtest::dataDir()) / tag;
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The capture holds a pointer to this fixture and stays installed process-wide, so TearDown
    // has to remove it before the fixture is destroyed.
    qxp::setLogCapture([this](const std::string& line) { log.push_back(line); });
    ControlBreak = nullptr;
  }
  // The global hooks go first, so that nothing during the clean-up is interrupted or logged into
  // the fixture. The collection was built on the session and is deleted while the session still
  // exists; the database is closed before its file is deleted.
  void TearDown() override {
    ControlBreak = nullptr;
    qxp::setLogCapture({});
    delete collection;
    if (db != NULLHANDLE) NSFDbClose(db);
    NSFDbDelete(name.c_str());
    fs::remove_all(dir);
  }

  /* A saved memo with a one-paragraph Body; its UNID as text. */
  std::string saveDoc(const std::string& subject, const char* form = "Memo") {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFNoteCreate(db, &note));
    EXPECT_EQ(NOERROR, NSFItemSetText(note, "Form", form, MAXWORD));
    EXPECT_EQ(NOERROR, NSFItemSetText(note, "Subject", subject.c_str(), MAXWORD));
    EXPECT_EQ(NOERROR, qxcdkit::RecordBuilder().paragraph().text("Body of " + subject).appendToNote(note, "Body"));
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    NSFNoteClose(note);
    // Room for four groups of eight hex digits and the terminator. The higher word of each pair
    // comes first, the order in which the UNID appears in exported file names, so the text can be
    // compared with them directly.
    char text[33];
    snprintf(text, sizeof text, "%.8X%.8X%.8X%.8X", (unsigned)oid.File.Innards[1], (unsigned)oid.File.Innards[0],
             (unsigned)oid.Note.Innards[1], (unsigned)oid.Note.Innards[0]);
    unids.push_back(text);
    return text;
  }
  void saveDocs(int n) {
    for (int i = 1; i <= n; ++i) saveDoc("Doc " + std::to_string(i));
  }
  // Replaces the collection of the case before, so Status, Error and counters start anew; a
  // pointer from an earlier call is no longer valid. The empty formula has to find as many
  // documents as unids holds, so a test that saves notes without saveDoc must add an entry for
  // each itself.
  OmbryCollection* gather() {
    delete collection;
    collection = new OmbryCollection(session.get());
    EXPECT_EQ(unids.size(), collection->AddByFormula("", name.c_str(), nullptr, nullptr));
    return collection;
  }
  std::string out(const std::string& file) const { return (dir / file).string(); }
  /* The files written, relative to dir, sorted. */
  std::vector<std::string> files() const {
    // The walk is recursive, so a page in a subdirectory is listed as "s/toc1.html" and a stray
    // file at any depth makes a comparison fail.
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) found.push_back(fs::relative(e.path(), dir).string());
    std::sort(found.begin(), found.end());
    return found;
  }
  // Expected file names, one for each saved document. They are sorted like the result of files(),
  // so the two lists can be compared whole; a test that adds further names has to sort again.
  std::vector<std::string> named(const std::string& before, const std::string& after) const {
    std::vector<std::string> names;
    for (const std::string& u : unids) names.push_back(before + u + after);
    std::sort(names.begin(), names.end());
    return names;
  }
  /* n documents exported with their contents as stem.html: each listed
   * once, in the order of the titles as text; a paragraph every ten links,
   * a line break after each of the others, all in the list's paragraph
   * style; no empty lines where the pieces of the list join. */
  void expectContentsOfDocs(int n, const std::string& stem) {
    // Needs a fixture without documents: the titles below are paired with the UNIDs by position,
    // so unids[0] must belong to "Doc 1".
    saveDocs(n);
    char properties[] = "IncludeTOC=Yes";
    gather()->ExportToHTML(out(stem + ".html").c_str(), "HTML", properties, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(0, collection->Status);
    const std::string toc = qxtest::readAll(dir / (stem + ".html"));
    std::vector<std::pair<std::string, std::string>> titled;
    for (size_t i = 0; i < unids.size(); ++i) titled.emplace_back("Doc " + std::to_string(i + 1), unids[i]);
    // Sorting as text puts "Doc 10" before "Doc 2", and the page is expected in that order, not in
    // the order of saving.
    std::sort(titled.begin(), titled.end());
    size_t previous = 0;
    for (const auto& [title, u] : titled) {
      const std::string href = "href=\"" + stem + "_" + u + ".html\"";
      const size_t first = toc.find(href);
      ASSERT_NE(std::string::npos, first) << title;
      // Searching again from just behind the first match catches a link listed twice, for instance
      // where two pieces of the list overlap. The check after it demands rising positions, which
      // catches pieces joined in the wrong order.
      EXPECT_EQ(std::string::npos, toc.find(href, first + 1)) << title;
      EXPECT_LT(previous, first) << title;
      previous = first;
    }
    auto count = [&](const std::string& part) {
      size_t found = 0;
      for (size_t i = toc.find(part); i != std::string::npos; i = toc.find(part, i + 1)) ++found;
      return found;
    };
    const size_t lines = (size_t)n;
    // A started group of ten counts as a paragraph, and each tenth line ends with its paragraph
    // instead of a break. For 137 lines that gives 13 + 1 = 14 paragraphs and 137 - 13 = 124
    // breaks; for 1234 lines, 124 paragraphs and 1111 breaks.
    EXPECT_EQ(lines / 10 + (lines % 10 != 0 ? 1 : 0), count("<div style=\"line-height:normal;\" align='left'>"));
    EXPECT_EQ(lines - lines / 10, count("<br>"));
    EXPECT_EQ(0u, count("&nbsp;"));
  }
  bool logged(const std::string& part) const {
    for (const std::string& l : log)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  std::unique_ptr<LSXLsiSession> session;
  std::string name;
  DBHANDLE db = NULLHANDLE;
  fs::path dir;
  // Owned by the fixture: gather and TearDown delete it. A test that creates one directly must do
  // so while this is still null, or the earlier collection leaks.
  OmbryCollection* collection = nullptr;
  std::vector<std::string> unids;
  std::vector<std::string> log;
};

// The extensions .xhtml and .htm carry over to the documents' files; .txt and a missing extension
// fall back to .html. Comparing the whole listing also shows that Capsule=0 writes nothing under
// the given path itself, so the directory has to be emptied before each case.
TEST_F(MimeExportTest, DocumentFilesAreNamedAfterThePathAndItsExtension) {
  saveDocs(2);
  const struct {
    const char* path;
    const char* extension;
  } cases[] = {{"c.xhtml", ".xhtml"}, {"c.txt", ".html"}, {"c.htm", ".htm"}, {"c", ".html"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    fs::remove_all(dir);
    fs::create_directories(dir);
    gather()->ExportToHTML(out(c.path).c_str(), "HTML", "Capsule=0", 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(0, collection->Status);
    EXPECT_EQ(0, collection->Error);
    EXPECT_EQ(named("c_", c.extension), files());
  }
}

TEST_F(MimeExportTest, WithoutCapsuleThePathGetsThePlainContentsAndEachDocumentItsFile) {
  saveDocs(3);
  char properties[64] = "IncludeTOC=Yes";
  char given[64];
  // All 64 bytes are kept, not just the text, so a write behind the terminator is noticed as well
  // as a changed character.
  memcpy(given, properties, sizeof given);
  gather()->ExportToHTML(out("d.html").c_str(), "HTML", properties, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(0, collection->Status);
  EXPECT_EQ(0, memcmp(given, properties, sizeof given)) << "the caller's string was written";
  std::vector<std::string> expected = named("d_", ".html");
  expected.push_back("d.html");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, files());
  const std::string toc = qxtest::readAll(dir / "d.html");
  for (const std::string& u : unids) EXPECT_NE(std::string::npos, toc.find("href=\"d_" + u + ".html\"")) << toc;
  EXPECT_NE(std::string::npos, toc.find("Table of Contents"));
  EXPECT_EQ(4u, collection->ProgressCount);  // three documents and the contents
}

TEST_F(MimeExportTest, ALongContentsListsEveryDocumentOnceInItsParagraphs) {
  // Long enough that the list is written in several pieces.
  expectContentsOfDocs(137, "d");
}

TEST_F(MimeExportTest, AContentsOfManyPiecesListsEveryDocumentOnceInOrder) {
  // So many lines that pieces join one another before they join the page,
  // and the page takes them as it grows.
  expectContentsOfDocs(1234, "m");
}

// Capsule=No wins over IncludeTOC=Yes: no contents page appears. The out-of-range Capsule=7 acts
// like one file per document with contents, and IncludeTOC=3 gives the same result as No.
// Capsule=Yes puts everything into the one file at the path.
TEST_F(MimeExportTest, CapsuleModesChooseTheOutputs) {
  saveDocs(2);
  const struct {
    const char* properties;
    bool contents;
    size_t documentFiles;
  } cases[] = {{"Capsule=No IncludeTOC=Yes", false, 2}, {"Capsule=7", true, 2}, {"Capsule=2 IncludeTOC=No", false, 2},
               {"Capsule=2 IncludeTOC=3", false, 2},   {"Capsule=Yes", true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.properties);
    fs::remove_all(dir);
    fs::create_directories(dir);
    gather()->ExportToHTML(out("m.html").c_str(), "HTML", c.properties, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(0, collection->Status);
    std::vector<std::string> got = files();
    const bool main = std::find(got.begin(), got.end(), "m.html") != got.end();
    const size_t documents = std::count_if(got.begin(), got.end(), [](const std::string& f) {
      return f.rfind("m_", 0) == 0;
    });
    // The file at the path exists for two reasons: it is the contents page, or, when there are no
    // document files, it is the capsule holding all documents.
    EXPECT_EQ(c.contents || c.documentFiles == 0, main);
    EXPECT_EQ(c.documentFiles, documents);
    if (c.documentFiles == 0) {
      // One capsule: the contents at its head link the documents' anchors.
      const std::string capsule = qxtest::readAll(dir / "m.html");
      EXPECT_NE(std::string::npos, capsule.find("<a href=\"#capsuleDoc2\"")) << capsule;
      EXPECT_NE(std::string::npos, capsule.find("Body of Doc 2"));
    }
  }
}

// For HTML the bar is inlined with Yes or Max, but a limit of 100 is too small for it, and without
// DataImages it is a file beside the page. The archives refer to it by content id in each case
// shown, so no image file may appear next to them.
TEST_F(MimeExportTest, TheNavigationBarIsInlinedOnlyWhenItFitsTheDataImageLimit) {
  saveDocs(2);
  const struct {
    const char* format;
    const char* properties;
    const char* source;
  } cases[] = {{"html", "Capsule=1 DataImages=Yes", "src=\"data:image/jpeg;base64,"},
               {"html", "Capsule=1 DataImages=Max", "src=\"data:image/jpeg;base64,"},
               {"html", "Capsule=1 DataImages=100", "src=\"capsulenavbar.jpg\""},
               {"html", "Capsule=1", "src=\"capsulenavbar.jpg\""},
               {"mht", "Capsule=1", "src=\"cid:_a_capsulenavbar\""},
               {"eml", "Capsule=1 DataImages=100", "src=\"cid:_a_capsulenavbar\""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.properties);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = out(std::string("n.") + c.format);
    if (std::string(c.format) == "html")
      gather()->ExportToHTML(path.c_str(), "HTML", c.properties, 0, nullptr, nullptr, nullptr);
    else if (std::string(c.format) == "mht")
      gather()->ExportToWebArchive(path.c_str(), nullptr, "HTML", nullptr, 0, c.properties, 0, nullptr, nullptr,
                                   nullptr);
    else
      gather()->ExportToMailArchive(path.c_str(), nullptr, "HTML", nullptr, 0, c.properties, 0, nullptr, nullptr,
                                    nullptr);
    EXPECT_EQ(0, collection->Status);
    const std::string text = qxtest::readAll(path);
    EXPECT_NE(std::string::npos, text.find(c.source)) << text.substr(0, 2000);
    const bool file = fs::exists(dir / "capsulenavbar.jpg");
    // Checked in both directions: a page that names the file needs it on disk, and an inlined or
    // archived bar must not leave one behind.
    EXPECT_EQ(std::string(c.source) == "src=\"capsulenavbar.jpg\"", file);
  }
}

TEST_F(MimeExportTest, FrontAndEndPagesStandAroundTheListOfTheContentsPage) {
  // The end page with a table, or of text only: the page is written either
  // from what it holds or, with the table, from its stored form.
  saveDocs(3);
  // The paragraph style has to be defined in the record before pabReference(1) can refer to it.
  // Only the table variant needs it, for the text before the table and for the one cell.
  qxcdkit::Pab pab;
  pab.id = 1;
  qxcdkit::RecordBuilder text;
  text.paragraph().text("After everything");
  qxcdkit::RecordBuilder table;
  table.pabDefinition(pab).paragraph().pabReference(1).text("After everything").tableBegin().tableCell(0, 0);
  table.pabReference(1).text("Last cell").paragraph().tableEnd();
  for (const bool withTable : {false, true}) {
    for (const char* format : {"mht", "html"}) {
      SCOPED_TRACE(std::string(format) + (withTable ? " with a table" : ""));
      fs::remove_all(dir);
      fs::create_directories(dir);
      // Both rich-text items live on a note that is never saved. It must stay open through the
      // export, which reads the front and end pages from it, and is closed only afterwards.
      NOTEHANDLE extra = NULLHANDLE;
      ASSERT_EQ(NOERROR, NSFNoteCreate(db, &extra));
      ASSERT_EQ(NOERROR, qxcdkit::RecordBuilder().paragraph().text("Before everything").appendToNote(extra, "Front"));
      ASSERT_EQ(NOERROR, (withTable ? table : text).appendToNote(extra, "End"));
      OmbryRTItem front(session.get()), end(session.get());
      ASSERT_EQ(NOERROR, front.ConnectBackend(extra, "Front", 0));
      ASSERT_EQ(NOERROR, end.ConnectBackend(extra, "End", 0));
      const std::string path = out(std::string("contents.") + format);
      if (std::string(format) == "html")
        gather()->ExportToHTML(path.c_str(), "HTML", "Capsule=2", 0, nullptr, &front, &end);
      else
        gather()->ExportToWebArchive(path.c_str(), nullptr, "HTML", nullptr, 0, "Capsule=2", 0, nullptr, &front,
                                     &end);
      EXPECT_EQ(0, collection->Status);
      NSFNoteClose(extra);
      const std::string page = qxtest::readAll(path);
      const size_t before = page.find("Before everything"), title = page.find("Table of Contents");
      // Takes the furthest of the documents' first mentions, so the check does not depend on the
      // order of the list. The positions must then rise: front page, title, last link, end page.
      size_t lastLink = 0;
      for (const std::string& u : unids) {
        const size_t at = page.find(u);
        ASSERT_NE(std::string::npos, at) << page;
        lastLink = std::max(lastLink, at);
      }
      const size_t after = page.find("After everything");
      ASSERT_NE(std::string::npos, before) << page;
      EXPECT_LT(before, title);
      EXPECT_LT(title, lastLink);
      EXPECT_LT(lastLink, after);
      // The search starts at the end page's text, so the cell counts only if it follows that text,
      // and it must be missing in the variant without a table.
      EXPECT_EQ(withTable, page.find("Last cell", after) != std::string::npos) << page;
    }
  }
}

TEST_F(MimeExportTest, TheBarsOfTheFirstAndLastOfFiveLinkTheirNeighbours) {
  saveDocs(5);
  gather()->ExportToHTML(out("five.html").c_str(), "HTML", "Capsule=1", 0, nullptr, nullptr, nullptr);
  const std::string text = qxtest::readAll(dir / "five.html");
  // Returns the image map of the k-th document's bar, or empty text if there is none. Cutting at
  // "</map>" keeps the checks from matching links that belong to another document's bar.
  auto map = [&](int k) {
    const size_t at = text.find("<map name=\"capsulemap" + std::to_string(k) + "\">");
    return at == std::string::npos ? std::string() : text.substr(at, text.find("</map>", at) - at);
  };
  const std::string first = map(1), last = map(5);
  // At the edge the bar has no document before it. The first bar still links its own anchor and
  // the next one, and the last bar of five must reach document 5, not a number beyond the end.
  EXPECT_NE(std::string::npos, first.find("alt=\"#1\" href=\"#capsuleDoc1\"")) << first;
  EXPECT_NE(std::string::npos, first.find("alt=\"#2\" href=\"#capsuleDoc2\"")) << first;
  EXPECT_NE(std::string::npos, last.find("coords=\"47,4,68,20\" alt=\"#5\" href=\"#capsuleDoc5\"")) << last;
  EXPECT_NE(std::string::npos, text.find("5 / 5"));
}

TEST_F(MimeExportTest, GenerateHtmlWithoutACallbackWritesIntoTheCallersBuffer) {
  saveDocs(2);
  char properties[64] = "OutputToEvent=Yes Capsule=1 IncludeTOC=No";
  char given[64];
  memcpy(given, properties, sizeof given);
  std::vector<char> buffer(65406, '\0');
  // The length goes both ways: it enters as the room in the buffer and comes back as the size of
  // the output. A result of zero, or one still equal to the room, fails the test.
  DWORD length = (DWORD)buffer.size();
  gather()->GenerateHTML("HTML", properties, 0, buffer.data(), &length, nullptr, nullptr, nullptr);
  EXPECT_EQ(0, collection->Status);
  EXPECT_EQ(0, memcmp(given, properties, sizeof given));
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, buffer.size());
  const std::string text(buffer.data(), buffer.size());
  EXPECT_NE(std::string::npos, text.find("Body of Doc 2"));
  EXPECT_TRUE(files().empty());
}

// A wrong extension is refused before anything is written, and the return value, Status, Error and
// the empty directory must agree on it. A path with no extension is accepted, as "a" shows for the
// web archive. The message repeats the extension as the caller spelled it, here in upper case.
TEST_F(MimeExportTest, RefusedExtensionsWriteNothing) {
  saveDocs(1);
  const struct {
    int op;  // 0 mail archive, 1 web archive, 2 HTML
    const char* path;
    bool refused;
  } cases[] = {{0, "a.MHT", true}, {0, "a.html", true}, {0, "a.eml", false}, {1, "a.Eml", true},
               {1, "a.json", true}, {1, "a", false},     {2, "a.htm", false}, {2, "a.EPUB", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    fs::remove_all(dir);
    fs::create_directories(dir);
    gather();
    const std::string path = out(c.path);
    int result = 0;
    if (c.op == 0)
      result = collection->ExportToMailArchive(path.c_str(), nullptr, "HTML", nullptr, 0, "Capsule=0", 0, nullptr,
                                               nullptr, nullptr);
    else if (c.op == 1)
      result = collection->ExportToWebArchive(path.c_str(), nullptr, "HTML", nullptr, 0, "Capsule=0", 0, nullptr,
                                              nullptr, nullptr);
    else
      result = collection->ExportToHTML(path.c_str(), "HTML", "Capsule=0", 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.refused ? 1 : 0, result);
    EXPECT_EQ(c.refused ? 1028 : 0, collection->Status);
    EXPECT_EQ(c.refused ? 20017 : 0, collection->Error);
    EXPECT_EQ(c.refused, files().empty());
  }
  EXPECT_TRUE(logged("TARVO: Invalid extension '.MHT' for Mail Archive file. Should be '.eml'"));
}

// The documents share one rendering note: the files one document brought
// there must not reach the next one's archive, not even as empty parts
// under the same names.
TEST_F(MimeExportTest, EachArchiveCarriesItsOwnDocumentsFilesOnly) {
  const fs::path source = dir / "report.txt";
  { std::ofstream(source, std::ios::binary) << "report body"; }
  // Two names, each closed by its own NUL. Joining them as std::string keeps the inner NUL; a
  // single C literal would end at the first one and lose the second name.
  const std::string names = std::string("report.txt") + '\0' + "report.txt" + '\0';
  for (const char* subject : {"A with file", "B without"}) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    NSFItemSetText(note, "Subject", subject, MAXWORD);
    qxcdkit::RecordBuilder body;
    body.paragraph().text(std::string("Body of ") + subject);
    // Only the first document gets the attachment and the hotspot that shows it, so any mention of
    // report.txt in the other's archive must come from the shared rendering note.
    if (subject[0] == 'A') {
      ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, "$FILE", 5, source.c_str(), "report.txt", 0));
      body.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 4, 0, names).text("report.txt").hotspotEnd();
    }
    ASSERT_EQ(NOERROR, body.appendToNote(note, "Body"));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NSFNoteClose(note);
    // The subject stands in for a UNID: gather compares only the number of entries. For that
    // reason this test must not use named() and tells the files apart by their body text.
    unids.push_back(subject);
  }
  // The attachment is already stored in the note, and the source file lies in the output
  // directory, where files() would list it among the exported ones.
  fs::remove(source);
  for (const char* ext : {".eml", ".mht"}) {
    SCOPED_TRACE(ext);
    // Empties the directory but keeps it, so the archives of the second format are not counted
    // together with those of the first.
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    char properties[] = "IncludeTOC=No";
    const std::string path = out(std::string("docs") + ext);
    if (std::string(ext) == ".eml")
      gather()->ExportToMailArchive(path.c_str(), nullptr, "HTML", nullptr, 0, properties, 0, nullptr, nullptr, nullptr);
    else
      gather()->ExportToWebArchive(path.c_str(), nullptr, "HTML", nullptr, 0, properties, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(NOERROR, collection->Status);
    int withFile = 0, without = 0;
    for (const std::string& f : files()) {
      const std::string text = qxtest::readAll(dir / f);
      if (text.find("Body of A with file") != std::string::npos) {
        ++withFile;
        EXPECT_NE(std::string::npos, text.find("filename=\"report.txt\"")) << f;
      } else if (text.find("Body of B without") != std::string::npos) {
        ++without;
        EXPECT_EQ(std::string::npos, text.find("report.txt")) << f << "\n" << text;
      }
    }
    EXPECT_EQ(1, withFile);
    EXPECT_EQ(1, without);
  }
}

// Without handles the export has no note to attach to and says so in the log. The second call
// passes the open database and note as decimal numbers in the properties, and its result is a
// $FILE item on that note instead of a file on disk.
TEST_F(MimeExportTest, AttachingNeedsTheNotesHandles) {
  saveDocs(1);
  gather()->ExportToHTMLAttachment("page.html", "HTML", "Capsule=1", 0, nullptr, nullptr, nullptr);
  EXPECT_TRUE(logged("failed to attach file 'page.html'"));

  NOTEHANDLE target = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &target));
  const std::string properties =
      "Capsule=1 AttachDBHandle=" + std::to_string(db) + " AttachNoteHandle=" + std::to_string(target);
  gather()->ExportToWebArchiveAttachment("page.mht", nullptr, "HTML", nullptr, 0, properties.c_str(), 0, nullptr,
                                         nullptr, nullptr);
  EXPECT_EQ(0, collection->Status);
  // With every output pointer null the call only tells whether an item of that name exists.
  EXPECT_EQ(NOERROR, NSFItemInfo(target, "$FILE", 5, nullptr, nullptr, nullptr, nullptr));
  NSFNoteClose(target);
  EXPECT_TRUE(files().empty()) << "nothing written beside";
}

TEST_F(MimeExportTest, AViewsFormFilterIsNamedInTheRowsMessage) {
  saveDoc("Memo one");
  saveDoc("A reply", "Reply");
  saveDoc("Memo two");
  ASSERT_EQ(NOERROR, qxp::createView(db, "All", nullptr, "Subject", nullptr));
  // Built by hand because gather collects by formula, while this test needs the rows of a view.
  collection = new OmbryCollection(session.get());
  collection->AddByView("", name.c_str(), "All", nullptr, "LateBinding=Yes RestrictToForm=Memo");
  // With late binding the restriction to a form does not lower the count: all three rows are
  // there, and the reply is left out only during the export. Hence two files, but "3 of 3 rows" in
  // the message.
  ASSERT_EQ(3u, collection->DocumentCount);
  collection->ExportToHTML(out("v.html").c_str(), "HTML", "Capsule=0 ReportInterval=1", 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(2u, files().size());
  EXPECT_TRUE(logged("3 of 3 rows in view, 2 documents rendered to HTML. Only those matching form were exported."));
}

// Each document has a subject of its own, so categorizing by Subject gives two categories and two
// pages, toc1 and toc2. Inside the subdirectory the documents are named by UNID alone, without the
// "s_" they would have beside the page. Links change with the place of the page: "s/toc1.html"
// from outside, the bare file name from inside.
TEST_F(MimeExportTest, ASubdirectoryHoldsTheDocumentsAndCategoryPagesTheContentsLinkTo) {
  saveDocs(2);
  gather()->ExportToHTML(out("s.html").c_str(), "HTML", "UseSubdirectory=Yes Category1=Subject", 0, nullptr, nullptr,
                         nullptr);
  EXPECT_EQ(0, collection->Status);
  std::vector<std::string> expected = named("s/", ".html");
  expected.insert(expected.end(), {"s.html", "s/toc1.html", "s/toc2.html"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, files());
  const std::string main = qxtest::readAll(dir / "s.html");
  EXPECT_NE(std::string::npos, main.find("href=\"s/toc1.html\"")) << main;
  // A page inside the directory links its neighbours there.
  const std::string page = qxtest::readAll(dir / "s" / "toc1.html");
  EXPECT_NE(std::string::npos, page.find("href=\"" + unids[0] + ".html\"")) << page;
}

TEST_F(MimeExportTest, APathLongerThanTheNameRoomWritesNothing) {
  saveDocs(1);
  // The padding takes up the length of the directory, so the path has the same length wherever the
  // tests run: directory, slash and padding make 301 characters, and ".html" brings it to 306.
  const std::string path = out(std::string(300 - dir.string().size(), 'p') + ".html");
  gather()->ExportToHTML(path.c_str(), "HTML", "", 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(1028, collection->Status);
  EXPECT_TRUE(files().empty());
}

TEST_F(MimeExportTest, AFailedCloseLosesOneDocumentAndTheRestAreWritten) {
  saveDocs(3);
  gather();
  // Set after gather and right before the export, so the failure hits a close made while
  // rendering. It applies to one call only: that document is lost, a new rendering note serves the
  // others, and two of three files are written.
  qxp::failNextCompoundText(qxp::CompoundTextCall::Close, ERR_MEMORY);
  collection->ExportToHTML(out("f.html").c_str(), "HTML", "Capsule=0 NativeRender=Yes", 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(2u, files().size());
  EXPECT_TRUE(logged("Rendering note lost while rendering"));
  // The failed close must not leave its compound text context open either.
  EXPECT_EQ(0u, qxp::liveHandleCount(qxp::HandleKind::CompoundText));
}

TEST_F(MimeExportTest, AnInterruptEndsTheExportAndReleasesWhatItHeld) {
  saveDocs(3);
  gather();
  // The baseline is taken after gathering, so notes held by the collection or session do not count
  // as leaked; only what the export opened has to be gone.
  const size_t notes = qxp::liveHandleCount(qxp::HandleKind::Note);
  // Installed only now, because a break during gathering would end the test before the export
  // starts. TearDown clears it again for the tests that follow.
  ControlBreak = breakNow;
  collection->ExportToHTML(out("i.html").c_str(), "HTML", "Capsule=1", 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(257, collection->Status);
  EXPECT_FALSE(fs::exists(dir / "i.html"));
  EXPECT_EQ(notes, qxp::liveHandleCount(qxp::HandleKind::Note));
  EXPECT_EQ(0u, qxp::liveHandleCount(qxp::HandleKind::CompoundText));
  // The interrupt leaves the export early, and the global message suppression has to be back at
  // zero on that way out too, or later messages in the same process would stay silent.
  EXPECT_EQ(0, GlobalSuppressMessages);
}

}  // namespace

}  // namespace collections_mime_export_test
