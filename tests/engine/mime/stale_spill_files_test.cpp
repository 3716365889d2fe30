/*
 * The start-up sweep of spill files: a file whose owning process has ended
 * is removed; those of a live process, and files not of the spill form,
 * stay.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/mime/mime_related.h"
#include "support/test_env.h"

namespace mime_stale_spill_files_test {
namespace {

namespace fs = std::filesystem;

/* The id of a process that has ended (and been reaped). */
pid_t endedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

TEST(StaleSpillFiles, OnlyFilesOfEndedProcessesAreRemoved) {
  const fs::path dir = fs::path(qxtest::dataDir()) / "spill-sweep";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string ended = std::to_string((long)endedProcess());
  const std::string live = std::to_string((long)getpid());
  const std::string names[] = {"mime" + ended + "-a1B2c3", "mime" + live + "-a1B2c3", "mimeAbCdEf",
                               "mime" + ended + "-short", "other" + ended + "-a1B2c3"};
  for (const std::string& name : names) std::ofstream(dir / name) << "part body";
  fs::create_directories(dir / ("mime" + ended + "-folder"));
  EXPECT_EQ(MimeRemoveStaleSpillFiles(dir.c_str()), 1);
  EXPECT_FALSE(fs::exists(dir / names[0]));
  for (size_t i = 1; i < sizeof names / sizeof names[0]; ++i) EXPECT_TRUE(fs::exists(dir / names[i])) << names[i];
  EXPECT_TRUE(fs::is_directory(dir / ("mime" + ended + "-folder")));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace mime_stale_spill_files_test
