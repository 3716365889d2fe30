/*
 * Mail read back as a second reader reads it: every message of Python's own
 * MIME parser tests and of the read-back fixtures, read with `qxconvert
 * mbox`, made rich text and written out with `html` and `mime`, is judged
 * by Python's email package (check_mail_readback.py): the rendered text,
 * every part a reader shows kept as a file, and the address, subject and
 * date headers as sent. A message may only be refused where the table
 * below allows it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/command_run.h"
#include "support/fixture_files.h"
#include "support/sanitizer.h"
#include "support/test_env.h"

namespace tools_qxconvert_readback_test {

namespace {

namespace fs = std::filesystem;

using qxtest::Outcome;
using qxtest::runProgram;

/* Messages Python reads with defects: their parts can be told apart in
 * more than one way, so they may be refused, and their text may be split
 * otherwise than Python splits it. */
const char* const kDefective[] = {"msg_15.txt", "msg_17.txt", "msg_25.txt", "msg_31.txt",
                                  "msg_38.txt", "msg_39.txt", "msg_41.txt"};

/* Refusals with their status: an image type the import does not take. */
const struct {
  const char* message;
  const char* status;
} kRefusals[] = {{"r15b_heic_attachment.txt", "14409"}};

class QxconvertReadbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    work_ = fs::absolute(fs::path(qxtest::dataDir()) / "qxconvert-readback" / name);
    fs::remove_all(work_);
    fs::create_directories(work_);
  }
  void TearDown() override { fs::remove_all(work_); }
  /* The checker over the messages; its report. */
  Outcome check(const std::vector<std::string>& messages) {
    std::vector<std::string> args = {CHECK_READBACK_SCRIPT, QXCONVERT_PROGRAM, QXDB_PROGRAM, work_.string()};
    for (const auto& r : kRefusals) args.insert(args.end(), {"--refuse", std::string(r.message) + "=" + r.status});
    for (const char* d : kDefective) args.insert(args.end(), {"--defective", d});
    args.insert(args.end(), messages.begin(), messages.end());
    return runProgram(work_, "python3", args);
  }
  static std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.is_regular_file() && e.path().extension() != ".md") out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path work_;
};

TEST_F(QxconvertReadbackTest, PythonsOwnTestMessagesReadBackAsPythonReadsThem) {
  // The messages come with Python's test suite (libpython3.11-testsuite);
  // without them this test has nothing to judge and fails.
  Outcome where = runProgram(work_, "python3",
                             {"-c", "import test.test_email, os; print(os.path.dirname(test.test_email.__file__))"});
  ASSERT_EQ(0, where.code) << "Python's test messages are missing (libpython3.11-testsuite): " << where.err;
  const fs::path data = fs::path(where.out.substr(0, where.out.find('\n'))) / "data";
  std::vector<std::string> messages;
  for (const std::string& f : filesIn(data))
    if (fs::path(f).filename().string().rfind("msg_", 0) == 0) messages.push_back(f);
  ASSERT_EQ(47u, messages.size()) << data;
  // Under the sanitizers every third message (16, two of them
  // defective).
  Outcome r = check(qxtest::sanitizedShare(messages, 3));
  EXPECT_EQ(0, r.code) << r.out << r.err;
}

TEST_F(QxconvertReadbackTest, TheReadbackFixturesReadBackAsPythonReadsThem) {
  const std::vector<std::string> messages =
      filesIn(fs::path(qxtest::fixturePath("mail-readback/README.md")).parent_path());
  ASSERT_EQ(18u, messages.size());
  Outcome r = check(messages);
  EXPECT_EQ(0, r.code) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("r15b_heic_attachment.txt: refused: ")) << r.out;
}

}  // namespace

}  // namespace tools_qxconvert_readback_test
