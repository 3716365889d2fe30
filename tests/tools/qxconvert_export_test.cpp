/*
 * End-to-end tests of `qxconvert exporthtml` and `qxconvert epub`: each
 * real item of tests/fixtures/cd/ stored with qxdb as the Body of a memo,
 * exported to a file and checked by tidy (no errors), and as a book by
 * unzip -t, zipinfo ("mimetype" first and stored) and epubcheck.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/command_run.h"
#include "support/output_checkers.h"
#include "support/fixture_files.h"
#include "support/test_env.h"

namespace tools_qxconvert_export_test {

namespace {

namespace fs = std::filesystem;

using qxtest::Outcome;
using qxtest::quoted;
using qxtest::run;

// The shell's "command -v" exits with 0 only when it finds the tool. The name goes in unquoted, so
// it must be a plain word.
bool have(const fs::path& work, const std::string& tool) { return run(work, "command -v " + tool).code == 0; }

// Each pairing of a test and an item gets its own folder and database, and SetUp leaves the id of
// the stored memo in note_ for the export commands.
class QxconvertExportTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // The name of a parameterized test holds a slash, as in
    // "TheHtmlFilePassesTidy/MainpageBodycd". Left in, it would split both the folder and the
    // database name into two path levels.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (c == '/') c = '_';
    work_ = fs::absolute(fs::path(qxtest::dataDir()) / "qxconvert-export" / name);
    fs::create_directories(work_);
    db_ = "qxconvert-export-" + name + ".nsf";
    ASSERT_EQ(0, run(work_, std::string(QXDB_PROGRAM) + " create " + db_).code);
    const fs::path description = work_ / "memo.txt";
    // The subject holds characters that are special in markup, so wherever it is exported it needs
    // escaping. The temporary stream is closed at the end of the statement, which puts the text on
    // disk before qxdb reads it.
    std::ofstream(description) << "Form text Memo\n"
                               << "Subject text Status <report> & \"notes\"\n"
                               << "From text CN=Alice Smith/O=Acme\n"
                               << "Body richtext-file " << qxtest::fixturePath(std::string("cd/") + GetParam())
                               << "\n";
    Outcome r = run(work_, std::string(QXDB_PROGRAM) + " put " + db_ + " " + quoted(description.string()));
    ASSERT_EQ(0, r.code) << r.err;
    // The first line that "put" prints is the note's id. Without a newline, find gives npos and
    // the whole output is taken.
    note_ = r.out.substr(0, r.out.find('\n'));
  }
  fs::path work_;
  std::string db_;
  std::string note_;
};

TEST_P(QxconvertExportTest, TheHtmlFilePassesTidy) {
  const fs::path out = work_ / "page.htm";
  Outcome r = run(work_, std::string(QXCONVERT_PROGRAM) + " exporthtml " + db_ + " " + note_ + " " +
                             quoted(out.string()));
  ASSERT_EQ(0, r.code) << r.err;
  ASSERT_TRUE(fs::exists(out));
  // The skip comes after the export checks, so a machine without tidy still tests that the file is
  // written.
  if (!have(work_, "tidy")) GTEST_SKIP() << "no tidy";
  Outcome tidy = run(work_, "tidy -e -q " + quoted(out.string()));
  // tidy exits with 1 for warnings and 2 for errors, so warnings are let through.
  EXPECT_LT(tidy.code, 2) << tidy.out << tidy.err;
}

TEST_P(QxconvertExportTest, TheBookPassesEpubcheck) {
  const fs::path out = work_ / "book.epub";
  Outcome r =
      run(work_, std::string(QXCONVERT_PROGRAM) + " epub " + db_ + " " + note_ + " " + quoted(out.string()));
  ASSERT_EQ(0, r.code) << r.err;
  if (!have(work_, "zipinfo") || !have(work_, "unzip")) GTEST_SKIP() << "no unzip";
  EXPECT_EQ(0, run(work_, "unzip -t " + quoted(out.string())).code);
  Outcome list = run(work_, "zipinfo " + quoted(out.string()));
  // zipinfo prints heading lines first, then a line per entry whose permissions start with "-" for
  // a regular file. The first "\n-" is thus the start of the first entry.
  const size_t first = list.out.find("\n-");
  ASSERT_NE(std::string::npos, first) << list.out;
  // The newlines on both sides are left out: with one at 60 and the next at 130, this takes 69
  // characters from 61.
  const std::string line = list.out.substr(first + 1, list.out.find('\n', first + 1) - first - 1);
  EXPECT_NE(std::string::npos, line.find(" stor ")) << list.out;
  // "mimetype" has 8 letters, so in a line of 70 characters it must start at 62. That makes it the
  // end of the line and rules out a longer name that merely begins with it.
  EXPECT_EQ(line.size() - 8, line.rfind("mimetype")) << list.out;
  if (!qxtest::outputCheckersRun()) GTEST_SKIP() << "output checkers off";
  if (!have(work_, "epubcheck") || !have(work_, "java")) GTEST_SKIP() << "no epubcheck";
  Outcome check = qxtest::epubcheck(out);
  EXPECT_EQ(0, check.code) << check.out << check.err;
  // Both streams are searched, so it does not matter which one a message was printed to.
  EXPECT_EQ(std::string::npos, (check.out + check.err).find("ERROR")) << check.out << check.err;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, QxconvertExportTest,
                         ::testing::Values("AboutDocument.Body.cd", "Main.page.Body.cd", "Profile.form.Body.cd",
                                           "Profile.form.V5ACTIONS.cd"),
                         [](const auto& info) {
                           // GoogleTest takes only letters, digits and underscores in these names
                           // and requires them to be unique. "Main.page.Body.cd" becomes
                           // "MainpageBodycd". The cast matters because isalnum is undefined for
                           // negative values.
                           std::string out;
                           for (const char* c = info.param; *c != '\0'; ++c)
                             if (isalnum((unsigned char)*c)) out += *c;
                           return out;
                         });

TEST(QxconvertExportUsage, AFailurePrintsTheStatusTextAndExitsOne) {
  const fs::path work = fs::absolute(fs::path(qxtest::dataDir()) / "qxconvert-export-usage");
  fs::create_directories(work);
  // The leading space separates the command from the program path it is appended to.
  for (const char* command : {" epub", " exporthtml"}) {
    Outcome missing = run(work, std::string(QXCONVERT_PROGRAM) + command + " nowhere.nsf 0x4 out.x");
    EXPECT_EQ(1, missing.code) << command;
    EXPECT_NE(std::string::npos, missing.err.find("(status ")) << missing.err;
    // Leaving out the output file is a usage error with exit 2, distinct from the exit 1 of an
    // export that fails.
    EXPECT_EQ(2, run(work, std::string(QXCONVERT_PROGRAM) + command + " only-db.nsf 0x4").code);
  }
}

/* Pass-through HTML in a body: the book's chapter keeps every paragraph
 * and is XML that epubcheck accepts, however the pass-through markup is
 * formed. */
struct PassthruCase {
  const char* fixture;
  std::vector<const char*> words;  // in the chapter, in this order
};

// There is no SetUp here: the test builds its own folder and database, named after the fixture
// file.
class QxconvertEpubPassthruTest : public ::testing::TestWithParam<PassthruCase> {};

TEST_P(QxconvertEpubPassthruTest, TheChapterKeepsAllTextAndPassesEpubcheck) {
  const PassthruCase& c = GetParam();
  std::string name = c.fixture;
  for (char& ch : name)
    if (!isalnum((unsigned char)ch)) ch = '_';
  const fs::path work = fs::absolute(fs::path(qxtest::dataDir()) / "qxconvert-epub-passthru" / name);
  fs::create_directories(work);
  const std::string db = "qxconvert-epub-" + name + ".nsf";
  ASSERT_EQ(0, run(work, std::string(QXDB_PROGRAM) + " create " + db).code);
  std::ofstream(work / "memo.txt") << "Form text Memo\nSubject text Pass-through\n"
                                   << "Body richtext-file " << qxtest::fixturePath(std::string("repro/") + c.fixture)
                                   << "\n";
  Outcome put = run(work, std::string(QXDB_PROGRAM) + " put " + db + " " + quoted((work / "memo.txt").string()));
  ASSERT_EQ(0, put.code) << put.err;
  const std::string note = put.out.substr(0, put.out.find('\n'));
  // Already quoted for the shell, so it can go into both commands below; epubcheck is given the
  // plain path instead.
  const std::string book = quoted((work / "book.epub").string());
  Outcome r = run(work, std::string(QXCONVERT_PROGRAM) + " epub " + db + " " + note + " " + book);
  ASSERT_EQ(0, r.code) << r.err;
  if (!have(work, "unzip")) GTEST_SKIP() << "no unzip";
  // The single quotes keep the shell from expanding the pattern, so unzip matches it against entry
  // names. With -p the contents of the matching entries go to standard output without any names
  // between them.
  Outcome chapter = run(work, "unzip -p " + book + " '*.html'");
  ASSERT_EQ(0, chapter.code) << chapter.err;
  // Each search starts where the last word was found, which enforces the order. It does not move
  // past that word, so the same word listed twice in a row would match a single place; list
  // distinct words.
  size_t at = 0;
  for (const char* word : c.words) {
    const size_t found = chapter.out.find(word, at);
    ASSERT_NE(std::string::npos, found) << word << "\n" << chapter.out;
    at = found;
  }
  if (!qxtest::outputCheckersRun()) GTEST_SKIP() << "output checkers off";
  if (!have(work, "epubcheck") || !have(work, "java")) GTEST_SKIP() << "no epubcheck";
  Outcome check = qxtest::epubcheck(work / "book.epub");
  EXPECT_EQ(0, check.code) << check.out << check.err;
  EXPECT_EQ(std::string::npos, (check.out + check.err).find("ERROR")) << check.out << check.err;
  // epubcheck reports problems such as XML it cannot parse as FATAL, which a search for ERROR
  // alone would miss.
  EXPECT_EQ(std::string::npos, (check.out + check.err).find("FATAL")) << check.out << check.err;
}

// Entries that contain markup check more than the text: "<b>bold</b>" needs the element to
// survive, and ">Home page<" needs the words to stand directly between two tags.
INSTANTIATE_TEST_SUITE_P(
    Bodies, QxconvertEpubPassthruTest,
    ::testing::Values(PassthruCase{"passthru-plain.cd",
                                   {"Before the pass-through.", "<b>bold</b>",
                                    "After the pass-through: this paragraph must survive.", "Last line."}},
                      PassthruCase{"passthru-open-head.cd",
                                   {"Before the pass-through.", "After the pass-through: this paragraph must survive.",
                                    "Last line."}},
                      PassthruCase{"passthru-dup-attr.cd", {"Before.", "cell", "After."}},
                      PassthruCase{"passthru-epub-cleanup.cd",
                                   {"Before the markup.", "align=\"left\"", "Left cell",
                                    "No picture here", "Nor here", "Styled text", ">Script page<", ">Home page<",
                                    ">Other page<", "href=\"#top\"", "href=\"http://example.org/\"",
                                    "After the markup."}}),
    [](const auto& info) {
      // As above, punctuation is dropped to form a valid test name: "passthru-plain.cd" becomes
      // "passthruplaincd". New fixtures must still differ once reduced this way.
      std::string out;
      for (const char* c = info.param.fixture; *c != '\0'; ++c)
        if (isalnum((unsigned char)*c)) out += *c;
      return out;
    });

}  // namespace

}  // namespace tools_qxconvert_export_test
