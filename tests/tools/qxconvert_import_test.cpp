/*
 * End-to-end test of `qxconvert import`: the fixtures of
 * tests/fixtures/import imported from their files and from memory into
 * stand-in memos, each saved body walked whole, rendered, checked by tidy,
 * and compared with its fixture's text and colours
 * (support/check_import.py).
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nsf.h"
#include "support/command_run.h"
#include "support/fixture_files.h"
#include "support/note_items.h"
#include "support/sanitizer.h"
#include "support/test_env.h"

namespace tools_qxconvert_import_test {

namespace {

namespace fs = std::filesystem;

using qxtest::Outcome;
using qxtest::quoted;
using qxtest::run;

TEST(QxconvertImportTest, FixturesImportFromFileAndMemoryAndRenderWithTheirTextAndColours) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path work = fs::path(qxtest::dataDir()) / "qxconvert_import" / info->name();
  fs::create_directories(work);
  const std::string db = std::string("qxconvert_import/") + info->name() + ".nsf";
  Outcome create = run(work, std::string(QXDB_PROGRAM) + " create " + db);
  ASSERT_EQ(0, create.code) << create.err;
  Outcome r = run(work, "python3 " + quoted(CHECK_IMPORT_SCRIPT) + " " + quoted(QXDB_PROGRAM) + " " +
                            quoted(QXCONVERT_PROGRAM) + " " + quoted(std::string(QX_FIXTURES_DIR) + "/import") +
                            " " + db +
                            // Under the sanitizers each fixture one way, the two ways in turn.
                            (QXTEST_ADDRESS_SANITIZER ? " --one-way" : ""));
  EXPECT_EQ(0, r.code) << r.out << r.err;
}

/* The import against a browser's reading (html5lib) of the fixture pages and
 * of mutants made of them with a fixed seed: every letter the browser shows
 * is shown by the imported body, in order, or the import fails naming where
 * (support/check_import_differential.py). */
TEST(QxconvertImportTest, EveryLetterABrowserShowsIsImportedInOrder) {
  const fs::path work = fs::path(qxtest::dataDir()) / "qxconvert_import" / "differential";
  fs::create_directories(work);
  // The check makes a database of this name's stem for each of its workers.
  const std::string db = "qxconvert_import/differential.nsf";
  std::vector<std::string> pages;
  for (const char* folder : {"html", "import"}) {
    for (const auto& e : fs::directory_iterator(fs::path(QX_FIXTURES_DIR) / folder)) {
      const std::string extension = e.path().extension().string();
      if (e.is_regular_file() && (extension == ".html" || extension == ".htm")) pages.push_back(e.path().string());
    }
  }
  ASSERT_GE(pages.size(), 20u);
  std::string arguments;
  for (const std::string& page : pages) arguments += " " + quoted(page);
  const fs::path script = fs::path(CHECK_IMPORT_SCRIPT).parent_path() / "check_import_differential.py";
  // Under the sanitizers every page and one mutant of each: the first of the
  // seed's series, which the plain run checks too.
  const int mutants = QXTEST_ADDRESS_SANITIZER ? (int)pages.size() : 220 - (int)pages.size();
  Outcome r = run(work, "python3 " + quoted(script.string()) + " " + quoted(QXDB_PROGRAM) + " " +
                            quoted(QXCONVERT_PROGRAM) + " " + quoted(work.string()) + " " + db + " 115 " +
                            std::to_string(mutants) + arguments);
  EXPECT_EQ(0, r.code) << r.out << r.err;
}

TEST(QxconvertImportTest, TheEnginesOwnMarkupComesBackWithItsText) {
  const fs::path work = fs::path(qxtest::dataDir()) / "qxconvert_import" / "round_trip";
  fs::create_directories(work);
  const std::string db = "qxconvert_import/round_trip.nsf";
  ASSERT_EQ(0, run(work, std::string(QXDB_PROGRAM) + " create " + db).code);
  const fs::path script = fs::path(CHECK_IMPORT_SCRIPT).parent_path() / "check_round_trip.py";
  std::string items;
  for (const char* name : {"cd/AboutDocument.Body.cd", "cd/Main.page.Body.cd", "cd/Profile.form.Body.cd"})
    items += " " + quoted(qxtest::fixturePath(name));
  Outcome r = run(work, "python3 " + quoted(script.string()) + " " + quoted(QXDB_PROGRAM) + " " +
                            quoted(QXCONVERT_PROGRAM) + " " + db + items);
  EXPECT_EQ(0, r.code) << r.out << r.err;
}

/* The bytes of every image segment of the note's Body items, in order. */
std::string imageBytes(const std::string& dbPath, const std::string& noteId) {
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  std::string out;
  if (NSFDbOpen(dbPath.c_str(), &db) != NOERROR) return out;
  if (NSFNoteOpen(db, (NOTEID)std::stoul(noteId, nullptr, 16), 0, &note) == NOERROR) {
    for (const std::vector<BYTE>& value : qxtest::ItemValues(note, "Body")) {
      size_t at = 2; /* past the type word */
      while (at + 2 <= value.size()) {
        const WORD signature = qxp::getU16(value.data(), at);
        const BYTE high = (BYTE)(signature >> 8);
        size_t length;
        if (high == 0xFF) {
          length = at + 4 <= value.size() ? qxp::getU16(value.data(), at + 2) : 0;
        } else if (high == 0) {
          length = at + 6 <= value.size() ? qxp::getU32(value.data(), at + 2) : 0;
        } else {
          length = high;
        }
        if (length < 2 || at + length > value.size()) break;
        if (signature == SIG_CDIMAGESEGMENT && length >= 10) {
          const WORD data = qxp::getU16(value.data(), at + 6);
          if (10u + data <= length) out.append(reinterpret_cast<const char*>(value.data()) + at + 10, data);
        }
        at += length + (length & 1);
      }
    }
    NSFNoteClose(note);
  }
  NSFDbClose(db);
  return out;
}

TEST(QxconvertImportTest, DataUrlImagesAreStoredAsTheirDecodedBytes) {
  const fs::path work = fs::path(qxtest::dataDir()) / "qxconvert_import" / "images";
  fs::create_directories(work);
  const std::string db = "qxconvert_import/images.nsf";
  ASSERT_EQ(0, run(work, std::string(QXDB_PROGRAM) + " create " + db).code);
  const std::string fixtures = std::string(QX_FIXTURES_DIR) + "/import/";
  for (const char* mode : {"", "--inline "}) {
    SCOPED_TRACE(mode);
    const fs::path memo = work / "memo.txt";
    std::ofstream(memo) << "Form text Memo\n";
    Outcome put = run(work, std::string(QXDB_PROGRAM) + " put " + db + " " + quoted(memo.string()));
    ASSERT_EQ(0, put.code) << put.err;
    const std::string note = put.out.substr(0, put.out.find('\n'));
    Outcome r = run(work, std::string(QXCONVERT_PROGRAM) + " import " + mode + db + " " + note + " " +
                              quoted(fixtures + "images.htm"));
    ASSERT_EQ(0, r.code) << r.err;
    const std::string stored = imageBytes(db, note);
    for (const char* image : {"tiny.gif", "tiny.png", "tiny.jpg"}) {
      std::ifstream in(fixtures + image, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ASSERT_FALSE(bytes.empty()) << image;
      EXPECT_NE(std::string::npos, stored.find(bytes)) << image;
    }
  }
}

/* A page file that declares no set and is not UTF-8 is read in
 * windows-1252, as a browser reads it, from a file and from memory alike,
 * and the import says so in one line naming the set and the bytes. */
TEST(QxconvertImportTest, AnUndeclaredPageThatIsNotUtf8IsReadAsWindows1252WithOneLogLine) {
  const fs::path work = fs::path(qxtest::dataDir()) / "qxconvert_import" / "undeclared";
  fs::create_directories(work);
  const std::string db = "qxconvert_import/undeclared.nsf";
  ASSERT_EQ(0, run(work, std::string(QXDB_PROGRAM) + " create " + db).code);
  const fs::path memo = work / "memo.txt";
  std::ofstream(memo) << "Form text Memo\n";
  const fs::path page = work / "latin1.html";
  std::ofstream(page, std::ios::binary) << "<html><head><title>t</title></head><body><p>Gr\xFC\xDF" "e aus K\xF6ln "
                                           "\x93zitiert\x94 5 \x80</p></body></html>";
  for (const char* how : {"", "--inline "}) {
    SCOPED_TRACE(how);
    Outcome put = run(work, std::string(QXDB_PROGRAM) + " put " + db + " " + quoted(memo.string()));
    ASSERT_EQ(0, put.code) << put.err;
    const std::string note = put.out.substr(0, put.out.find('\n'));
    Outcome r = run(work, std::string(QXCONVERT_PROGRAM) + " import " + how + db + " " + note + " " +
                              quoted(page.string()));
    EXPECT_EQ(0, r.code) << r.err;
    const std::string line = "HTML import: no character set declared; the page is read as windows-1252 "
                             "(bytes not UTF-8: 6; replaced: 0)";
    const size_t at = r.err.find(line);
    EXPECT_NE(std::string::npos, at) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("HTML import", at + 1)) << "one line: " << r.err;
    Outcome html = run(work, std::string(QXCONVERT_PROGRAM) + " html " + db + " " + note);
    EXPECT_NE(std::string::npos, html.out.find("Gr&uuml;&szlig;e aus K&ouml;ln &ldquo;zitiert&rdquo; 5 &euro;"))
        << html.out;
  }
}

TEST(QxconvertImportTest, AFailedImportPrintsItsStatusAndExitsOne) {
  const fs::path work = fs::path(qxtest::dataDir()) / "qxconvert_import" / "failed";
  fs::create_directories(work);
  const std::string db = "qxconvert_import/failed.nsf";
  ASSERT_EQ(0, run(work, std::string(QXDB_PROGRAM) + " create " + db).code);
  const fs::path memo = work / "memo.txt";
  std::ofstream(memo) << "Form text Memo\n";
  Outcome put = run(work, std::string(QXDB_PROGRAM) + " put " + db + " " + quoted(memo.string()));
  ASSERT_EQ(0, put.code) << put.err;
  const std::string note = put.out.substr(0, put.out.find('\n'));
  // A second frameset is an error of the cleaner's: 257.
  const fs::path broken = work / "broken.htm";
  std::ofstream(broken) << "<frameset></frameset><frameset></frameset><p>text</p>";
  Outcome r = run(work, std::string(QXCONVERT_PROGRAM) + " import --inline " + db + " " + note + " " +
                            quoted(broken.string()));
  EXPECT_EQ(1, r.code);
  EXPECT_NE(std::string::npos, r.err.find("status 257")) << r.err;
  // A missing file: its path and the system's reason.
  r = run(work, std::string(QXCONVERT_PROGRAM) + " import " + db + " " + note + " " +
                    quoted((work / "missing.htm").string()));
  EXPECT_EQ(1, r.code);
  EXPECT_NE(std::string::npos, r.err.find((work / "missing.htm").string() + ": No such file or directory")) << r.err;
  r = run(work, std::string(QXCONVERT_PROGRAM) + " --help");
  EXPECT_NE(std::string::npos, r.out.find("qxconvert import [--inline] DB NOTE FILE [ITEM] [PROPERTIES]"));
}

/* Pages whose mistakes a browser reads past import with the text the
 * browser shows: an unclosed comment in a title or in a table, references
 * without their ";", and "<" that opens no markup. */
TEST(QxconvertImportTest, PagesABrowserReadsPastImportWithTheirText) {
  const fs::path work = fs::path(qxtest::dataDir()) / "qxconvert_import" / "read_past";
  fs::create_directories(work);
  const std::string db = "qxconvert_import/read_past.nsf";
  ASSERT_EQ(0, run(work, std::string(QXDB_PROGRAM) + " create " + db).code);
  const fs::path memo = work / "memo.txt";
  std::ofstream(memo) << "Form text Memo\n";
  struct Case {
    const char* page;
    std::vector<std::string> shown;
  } cases[] = {
      {"<html><head><title>Definition<!--s</title></head><body><p>Body text</p></body></html>", {"Body text"}},
      {"<p>Before</p><table border=\"1\"><!--<tr><td>x</td></tr></table>", {"Before"}},
      {"<p>Before</p><table border=\"1\"><!-- x --></table><p>After</p>", {"Before", "After"}},
      {"<p>Before t&lthe section &copyright.</p>", {"Before t&lt;he section &copy;right."}},
      {"<p>Erster Punkt<&copyo:p></o:p></p>", {"Erster Punkt&lt;&copy;o:p&gt;"}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    Outcome put = run(work, std::string(QXDB_PROGRAM) + " put " + db + " " + quoted(memo.string()));
    ASSERT_EQ(0, put.code) << put.err;
    const std::string note = put.out.substr(0, put.out.find('\n'));
    const fs::path page = work / ("page" + std::to_string(index++) + ".html");
    std::ofstream(page, std::ios::binary) << c.page;
    Outcome imported =
        run(work, std::string(QXCONVERT_PROGRAM) + " import " + db + " " + note + " " + quoted(page.string()));
    ASSERT_EQ(0, imported.code) << imported.err;
    Outcome html = run(work, std::string(QXCONVERT_PROGRAM) + " html " + db + " " + note);
    ASSERT_EQ(0, html.code) << html.err;
    for (const std::string& text : c.shown) EXPECT_NE(std::string::npos, html.out.find(text)) << html.out;
  }
}

// An import rewrites the whole item from the records read: into a body whose
// read stops at damage it would save the body cut there. It fails with the
// damage named, and the stored body stays as it was.
TEST(QxconvertImportTest, AnImportIntoADamagedBodyFailsAndLeavesItAsItWas) {
  const fs::path work = fs::path(qxtest::dataDir()) / "qxconvert_import" / "damaged";
  fs::create_directories(work);
  const std::string db = "qxconvert_import/damaged.nsf";
  ASSERT_EQ(0, run(work, std::string(QXDB_PROGRAM) + " create " + db).code);
  const std::string repro = std::string(QX_FIXTURES_DIR) + "/repro/";
  Outcome put = run(work, std::string(QXDB_PROGRAM) + " put " + db + " " + quoted(repro + "damaged-edit-target.txt"));
  ASSERT_EQ(0, put.code) << put.err;
  const std::string note = put.out.substr(0, put.out.find('\n'));
  const Outcome before = run(work, std::string(QXDB_PROGRAM) + " show " + db + " " + note);
  ASSERT_NE(std::string::npos, before.out.find("value 114 bytes")) << before.out;
  for (const char* mode : {"", "--inline "}) {
    SCOPED_TRACE(mode);
    const Outcome r = run(work, std::string(QXCONVERT_PROGRAM) + " import " + mode + db + " " + note + " " +
                                    quoted(repro + "damaged-edit-add.html"));
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.err.find("status 1027")) << r.err;
    const Outcome after = run(work, std::string(QXDB_PROGRAM) + " show " + db + " " + note);
    EXPECT_EQ(before.out, after.out);
  }
}

}  // namespace

}  // namespace tools_qxconvert_import_test
