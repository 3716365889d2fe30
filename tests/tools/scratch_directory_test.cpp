/*
 * The tests' scratch data directories: a fixture that takes a fresh one per
 * test leaves none of them behind, and a forked child that exits leaves its
 * parent's in place.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_env.h"

namespace tools_scratch_directory_test {

namespace {

namespace fs = std::filesystem;

/* In a child, so that this program keeps its own directory: each call's
 * directory goes at the next call, the last at exit, and the parent's is
 * never touched. The child's exit status says which check failed. */
int childRun(const std::string& parents, const std::string& lastFile) {
  qxtest::useScratchDataDirectory();
  const std::string first = qxtest::dataDir();
  qxtest::useScratchDataDirectory();
  const std::string second = qxtest::dataDir();
  if (first == second || !fs::is_directory(second)) return 10;
  if (fs::exists(first)) return 11;
  if (!fs::is_directory(parents)) return 12;
  if (getenv("QX_DATA_DIRECTORY") != second) return 13;
  if (fs::path(second).filename().string().rfind("qxtest-" + std::to_string(getsid(0)) + "-", 0) != 0) return 14;
  FILE* out = fopen(lastFile.c_str(), "w");
  if (out == nullptr) return 15;
  fputs(second.c_str(), out);
  fclose(out);
  return 0;
}

TEST(ScratchDirectory, EveryDirectoryMadeIsRemovedAndTheParentsStays) {
  const std::string parents = qxtest::dataDir();
  const std::string lastFile = parents + "/last-scratch";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) exit(childRun(parents, lastFile));  // exit, not _exit: the removal at exit runs
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(0, WEXITSTATUS(status)) << "the check that failed";
  EXPECT_TRUE(fs::is_directory(parents)) << "a child's exit leaves its parent's directory";
  std::error_code ec;
  const std::string last = [&] {
    FILE* in = fopen(lastFile.c_str(), "r");
    char text[4096] = {};
    if (in != nullptr) {
      if (fgets(text, sizeof text, in) == nullptr) text[0] = '\0';
      fclose(in);
    }
    return std::string(text);
  }();
  ASSERT_FALSE(last.empty());
  EXPECT_FALSE(fs::exists(last, ec)) << last << " stays after the child's exit";
  fs::remove(lastFile, ec);
}

}  // namespace

}  // namespace tools_scratch_directory_test
