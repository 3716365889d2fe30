/*
 * End-to-end tests of `qxconvert clean`: messy mail-like HTML of
 * tests/fixtures/html/ cleaned and checked by xmllint and by its text
 * (support/check_clean.py), and the real items of tests/fixtures/cd/ stored
 * with qxdb and cleaned from their text records.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/rtitem/scanners.h"
#include "platform/standin/nsf.h"
#include "support/command_run.h"
#include "support/fixture_files.h"
#include "support/test_env.h"

namespace tools_qxconvert_clean_test {

namespace {

namespace fs = std::filesystem;

using qxtest::Outcome;
using qxtest::quoted;
using qxtest::run;

std::string withoutWhiteSpace(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
  return out;
}

class QxconvertCleanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    work_ = fs::path(qxtest::dataDir()) / "qxconvert_clean" / info->name();
    fs::create_directories(work_);
    db_ = std::string("qxconvert_clean/") + info->name() + ".nsf";
    Outcome create = run(work_, std::string(QXDB_PROGRAM) + " create " + db_);
    ASSERT_EQ(0, create.code) << create.err;
  }
  std::string put(const std::string& file) {
    const fs::path description = work_ / "note.txt";
    std::ofstream(description) << "Body richtext-file " << file << "\n";
    Outcome r = run(work_, std::string(QXDB_PROGRAM) + " put " + db_ + " " + quoted(description.string()));
    EXPECT_EQ(0, r.code) << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }
  /* The text of the note's Body as the engine's text reader finds it. */
  std::string itemText(const std::string& noteId) {
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFDbOpen(db_.c_str(), &db));
    EXPECT_EQ(NOERROR, NSFNoteOpen(db, (NOTEID)std::stoul(noteId, nullptr, 16), 0, &note));
    char* buffer = nullptr;
    DWORD length = 0;
    EXPECT_EQ(NOERROR, RetrieveAllText(note, "Body", &buffer, &length, 0, 0, 1, 0));
    std::string text = buffer != nullptr ? buffer : "";
    delete[] buffer;
    NSFNoteClose(note);
    NSFDbClose(db);
    return text;
  }
  fs::path work_;
  std::string db_;
};

TEST_F(QxconvertCleanTest, MessyMailFixturesCleanToCheckedHtmlWithTheirText) {
  Outcome r = run(work_, "python3 " + quoted(CHECK_CLEAN_SCRIPT) + " " + quoted(QXCONVERT_PROGRAM) + " " +
                             quoted(QX_HTML_FIXTURES_DIR));
  EXPECT_EQ(0, r.code) << r.out << r.err;
}

/* The system's Python, whose packages the setup installs (html5lib, lxml). */
std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

TEST_F(QxconvertCleanTest, StyleAndScriptTextReadsTheSameFromHtmlAndXhtmlOutput) {
  std::string files;
  for (const char* name : {"style-script-html401.html", "style-script-html5.html", "style-script-nodoctype.html"})
    files += " " + quoted((fs::path(QX_HTML_FIXTURES_DIR) / name).string());
  Outcome r = run(work_, python() + " " + quoted(CHECK_STYLE_SCRIPT_SCRIPT) + " " + quoted(QXCONVERT_PROGRAM) + files);
  EXPECT_EQ(0, r.code) << r.out << r.err;
}

TEST_F(QxconvertCleanTest, RealItemsCleanFromTheirTextRecords) {
  for (const char* name : {"cd/AboutDocument.Body.cd", "cd/Main.page.Body.cd", "cd/Profile.form.Body.cd"}) {
    SCOPED_TRACE(name);
    const std::string id = put(qxtest::fixturePath(name));
    Outcome r = run(work_, std::string(QXCONVERT_PROGRAM) + " clean --body " + db_ + " " + id + " Body " +
                               quoted("CharEncoding=raw"));
    ASSERT_EQ(0, r.code) << r.err;
    ASSERT_NE(std::string::npos, r.out.find("<body>")) << r.out;
    const std::string expected = withoutWhiteSpace(itemText(id));
    if (expected.find_first_of("<&") != std::string::npos) continue;
    const fs::path out = work_ / "clean.html";
    std::ofstream(out, std::ios::binary) << r.out;
    Outcome text = run(work_, "python3 " + quoted(CHECK_CLEAN_SCRIPT) + " --text " + quoted(out.string()));
    ASSERT_EQ(0, text.code) << text.err;
    EXPECT_EQ(expected, text.out);
  }
}

/* Long lines with characters beyond ASCII at every offset, escapes, deep
 * indentation, in every output encoding: each byte printed as before, from
 * a file and from standard input alike. */
TEST_F(QxconvertCleanTest, LongLinesInEveryEncodingPrintByteForByte) {
  const fs::path dir = fs::path(QX_HTML_FIXTURES_DIR) / "clean_runs";
  // Charset= names the set the page is written in: each such run reads a
  // page really written in it.
  const struct {
    const char* name;
    const char* page;
  } runs[] = {{"default", "page.html"},
              {"Charset-iso-8859-1", "page-latin1.html"},
              {"Charset-ascii", "page-ascii.html"},
              {"Charset-iso-2022-jp", "page-iso-2022-jp.html"},
              {"Charset-iso2022", "page-iso-2022-jp.html"},
              {"asxhtml", "page.html"},
              {"wrap-0", "page.html"}};
  for (const auto& run_ : runs) {
    const char* name = run_.name;
    const fs::path page = dir / run_.page;
    SCOPED_TRACE(name);
    std::string options = name;
    if (options == "default") options.clear();
    for (char& c : options) c = c == '-' && options.find('=') == std::string::npos ? '=' : c;
    const std::string expected = qxtest::readAll(dir / (std::string(name) + ".out"));
    ASSERT_FALSE(expected.empty());
    const Outcome fromFile = qxtest::runProgram(work_, QXCONVERT_PROGRAM, {"clean", page.string(), options});
    EXPECT_EQ(0, fromFile.code) << fromFile.err;
    EXPECT_TRUE(fromFile.out == expected) << "from the file: " << fromFile.out.size() << " bytes, expected "
                                          << expected.size();
    const Outcome fromInput =
        run(work_, std::string(QXCONVERT_PROGRAM) + " clean - " + qxtest::quoted(options) + " < " +
                qxtest::quoted(page.string()));
    EXPECT_EQ(0, fromInput.code) << fromInput.err;
    EXPECT_TRUE(fromInput.out == expected) << "from standard input: " << fromInput.out.size() << " bytes";
  }
}

/* A page written in the set Charset= names comes out with the same text as
 * the UTF-8 page read by default: every character read right. */
TEST_F(QxconvertCleanTest, APageInTheSetCharsetNamesKeepsEveryCharacter) {
  const fs::path dir = fs::path(QX_HTML_FIXTURES_DIR) / "clean_runs";
  // The text a reader sees: the page decoded as the UTF-8 it is written
  // in, references read, markup and blanks left out.
  const fs::path script = work_ / "page_text.py";
  std::ofstream(script) << "import html, re, sys\n"
                           "t = open(sys.argv[1], 'rb').read().decode(sys.argv[2])\n"
                           "t = re.sub(r'<[^>]*>', '', t)\n"
                           "print(''.join(html.unescape(t).split()))\n";
  auto textOf = [&](const char* name, const char* set = "utf-8") {
    Outcome text = run(work_, "python3 " + quoted(script.string()) + " " +
                                  quoted((dir / (std::string(name) + ".out")).string()) + " " + set);
    EXPECT_EQ(0, text.code) << text.err;
    return text.out;
  };
  const std::string expected = textOf("default");
  ASSERT_NE(std::string::npos, expected.find("caf\xC3\xA9")) << expected;
  for (const char* name : {"Charset-iso-8859-1", "Charset-ascii", "Charset-iso-2022-jp"})
    EXPECT_EQ(expected, textOf(name)) << name;
  // The cleaner's own ISO-2022 reads and writes the page's bytes as they
  // are; a character its bytes do not hold leaves as a reference, never as
  // a byte of its own.
  EXPECT_EQ(expected, textOf("Charset-iso2022", "iso-2022-jp"));
}

/* Charset= reads a page in any set the engine's name table knows, by any
 * of its names, not only the cleaner's own few. */
TEST_F(QxconvertCleanTest, CharsetReadsEverySetTheEngineKnows) {
  const struct {
    const char* set;
    const char* bytes;
    const char* text;
  } cases[] = {{"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
               {"koi8-u", "\xA4\xA6", "єі"},
               {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
               {"Shift_JIS", "\x89\xEF\x8B\x63 \x83\x7D", "会議 マ"},
               {"iso-8859-15", "\xA4 \xE9", "€ é"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    const fs::path page = work_ / "set.html";
    std::ofstream(page, std::ios::binary) << "<html><head><title>t</title></head><body><p>" << c.bytes
                                          << "</p></body></html>";
    const Outcome cleaned =
        qxtest::runProgram(work_, QXCONVERT_PROGRAM, {"clean", page.string(), std::string("Charset=") + c.set});
    EXPECT_EQ(0, cleaned.code) << cleaned.err;
    EXPECT_NE(std::string::npos, cleaned.out.find(std::string("<p>") + c.text + "</p>")) << cleaned.out;
  }
}

TEST_F(QxconvertCleanTest, FailuresPrintTheStatusAndExitOne) {
  Outcome missing = run(work_, std::string(QXCONVERT_PROGRAM) + " clean /nonexistent/x.html");
  EXPECT_EQ(1, missing.code);
  EXPECT_NE(std::string::npos, missing.err.find("qxconvert: ")) << missing.err;
  Outcome missingFile = run(work_, std::string(QXCONVERT_PROGRAM) + " clean --file /nonexistent/x.html");
  EXPECT_EQ(1, missingFile.code);
  const fs::path deep = work_ / "deep.html";
  std::string html;
  for (int i = 0; i < 9; ++i) html += "<table><tr><td>";
  std::ofstream(deep) << html << "x";
  Outcome refused = run(work_, std::string(QXCONVERT_PROGRAM) + " clean " + quoted(deep.string()));
  EXPECT_EQ(1, refused.code);
  EXPECT_TRUE(refused.out.empty());
  EXPECT_EQ(2, run(work_, std::string(QXCONVERT_PROGRAM) + " clean").code);
}

}  // namespace

}  // namespace tools_qxconvert_clean_test
