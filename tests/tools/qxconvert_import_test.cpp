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
#include <string>

#include "support/command_run.h"
#include "support/test_env.h"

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
                            " " + db);
  EXPECT_EQ(0, r.code) << r.out << r.err;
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
  // A missing file: 259.
  r = run(work, std::string(QXCONVERT_PROGRAM) + " import " + db + " " + note + " " +
                    quoted((work / "missing.htm").string()));
  EXPECT_EQ(1, r.code);
  EXPECT_NE(std::string::npos, r.err.find("status 259")) << r.err;
  r = run(work, std::string(QXCONVERT_PROGRAM) + " --help");
  EXPECT_NE(std::string::npos, r.out.find("qxconvert import [--inline] DB NOTE FILE [ITEM] [PROPERTIES]"));
}

}  // namespace
