/*
 * End-to-end test of the EPUB export of a collection: the real rich-text
 * bodies of tests/fixtures/cd/ stored with qxdb as memos, gathered and
 * exported by `qxconvert collect DB epub OUT PROPERTIES` under several
 * options, and each book checked by unzip -t, zipinfo ("mimetype" first and
 * stored, no entry name absolute or with a ".." part) and epubcheck (no
 * errors).
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_run.h"
#include "support/output_checkers.h"
#include "support/fixture_files.h"
#include "support/test_env.h"

namespace tools_collection_epub_test {

namespace {

namespace fs = std::filesystem;

using qxtest::Outcome;
using qxtest::quoted;
using qxtest::run;

bool have(const fs::path& work, const std::string& tool) { return run(work, "command -v " + tool).code == 0; }

struct Options {
  const char* name;
  const char* properties;
};

class CollectionEpubTest : public ::testing::TestWithParam<Options> {
 protected:
  void SetUp() override {
    const std::string name = std::string(GetParam().name) + "-" + std::to_string(getpid());
    work_ = fs::absolute(fs::path(qxtest::dataDir()) / "collection-epub" / name);
    fs::remove_all(work_);
    fs::create_directories(work_);
    db_ = "collection-epub-" + name + ".nsf";
    ASSERT_EQ(0, run(work_, std::string(QXDB_PROGRAM) + " create " + db_).code);
    const struct {
      const char* file;
      const char* subject;
    } memos[] = {{"AboutDocument.Body.cd", "beta about & <more>"},
                 {"Main.page.Body.cd", "Alpha main"},
                 {"Profile.form.Body.cd", "gamma profile"}};
    for (const auto& m : memos) {
      const fs::path description = work_ / (std::string(m.file) + ".txt");
      std::ofstream(description) << "Form text Memo\nSubject text " << m.subject << "\nBody richtext-file "
                                 << qxtest::fixturePath(std::string("cd/") + m.file) << "\n";
      Outcome r = run(work_, std::string(QXDB_PROGRAM) + " put " + db_ + " " + quoted(description.string()));
      ASSERT_EQ(0, r.code) << r.err;
    }
  }
  void TearDown() override { fs::remove_all(work_); }
  fs::path work_;
  std::string db_;
};

TEST_P(CollectionEpubTest, TheBookPassesEpubcheck) {
  const fs::path out = work_ / "book.epub";
  Outcome r = qxtest::runProgram(work_, QXCONVERT_PROGRAM, {"collect", db_, "epub", out.string(), GetParam().properties});
  ASSERT_EQ(0, r.code) << r.out << r.err;
  ASSERT_TRUE(fs::exists(out));
  if (!have(work_, "zipinfo") || !have(work_, "unzip")) GTEST_SKIP() << "no unzip";
  Outcome test = run(work_, "unzip -t " + quoted(out.string()));
  EXPECT_EQ(0, test.code) << test.out << test.err;
  Outcome list = run(work_, "zipinfo -1 " + quoted(out.string()));
  ASSERT_EQ(0, list.code);
  std::istringstream names(list.out);
  std::vector<std::string> entries;
  for (std::string line; std::getline(names, line);) entries.push_back(line);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front(), "mimetype");
  EXPECT_EQ(entries.back(), "EPUB/toc.ncx");
  for (const std::string& name : entries) {
    EXPECT_NE(name[0], '/') << name;
    EXPECT_EQ(("/" + name + "/").find("/../"), std::string::npos) << name;
    EXPECT_EQ(name.find(':'), std::string::npos) << name;
  }
  Outcome info = run(work_, "zipinfo " + quoted(out.string()));
  const size_t first = info.out.find("\n-");
  ASSERT_NE(std::string::npos, first) << info.out;
  const std::string line = info.out.substr(first + 1, info.out.find('\n', first + 1) - first - 1);
  EXPECT_NE(std::string::npos, line.find(" stor ")) << info.out;
  EXPECT_NE(std::string::npos, line.find(" 20 ")) << info.out;
  if (!qxtest::outputCheckersRun()) GTEST_SKIP() << "output checkers off";
  if (!have(work_, "epubcheck") || !have(work_, "java")) GTEST_SKIP() << "no epubcheck";
  Outcome check = run(work_, qxtest::epubcheckCommand() + " " + quoted(out.string()));
  EXPECT_EQ(0, check.code) << check.out << check.err;
  EXPECT_EQ(std::string::npos, (check.out + check.err).find("ERROR")) << check.out << check.err;
}

INSTANTIATE_TEST_SUITE_P(
    Options, CollectionEpubTest,
    ::testing::Values(Options{"Defaults", ""}, Options{"NoContents", "IncludeTOC=No"},
                      Options{"ThemeWithCategories", "UseTheme=Yes Category1=Form Category2=Subject"},
                      Options{"EscapedTexts", "TitlePage='Tom & Jerry <1>' BookProducedBy='A&B <c>'"},
                      Options{"ContentsAfterOne", "TOCPositionAfter=1 Category1=Form"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace tools_collection_epub_test
