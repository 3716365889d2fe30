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
#include "support/command_run.h"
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

/* A MIME part's own folder of images goes with everything in it when its
 * process has ended; a link in it goes, not what it leads to; the folder
 * of a live process, and a file of the folder form, stay. */
TEST(StaleSpillFiles, FoldersOfEndedProcessesAreRemovedWithoutFollowingLinks) {
  const fs::path dir = fs::path(qxtest::dataDir()) / "spill-folder-sweep";
  fs::remove_all(dir);
  fs::create_directories(dir / "outside");
  std::ofstream(dir / "outside" / "keep") << "kept";
  const std::string ended = std::to_string((long)endedProcess());
  const std::string live = std::to_string((long)getpid());
  const fs::path gone = dir / ("mimedir" + ended + "-a1B2c3");
  fs::create_directories(gone / "<stdout>" / "UNID");
  std::ofstream(gone / "<stdout>" / "Body_0_86.gif") << "GIF89a";
  std::ofstream(gone / "<stdout>" / "UNID" / "Body_1_2a.png") << "png";
  fs::create_symlink(dir / "outside", gone / "<stdout>" / "linked");
  fs::create_symlink(dir / "outside" / "keep", gone / "keep");
  fs::create_directories(dir / ("mimedir" + live + "-a1B2c3"));
  std::ofstream(dir / ("mimedir" + ended + "-x1Y2z3")) << "not a folder";
  EXPECT_EQ(MimeRemoveStaleSpillFiles(dir.c_str()), 1);
  EXPECT_FALSE(fs::exists(fs::symlink_status(gone)));
  EXPECT_EQ("kept", qxtest::readAll(dir / "outside" / "keep"));
  EXPECT_TRUE(fs::is_directory(dir / ("mimedir" + live + "-a1B2c3")));
  EXPECT_TRUE(fs::is_regular_file(dir / ("mimedir" + ended + "-x1Y2z3")));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace mime_stale_spill_files_test
