/*
 * notes.ini is read again only when it changed: whichever way it changes,
 * the next lookup sees the change, also within one tick of the file
 * system's clock and without a change of size.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "platform/standin/osenv.h"
#include "support/test_env.h"

namespace platform_osenv_watch_test {

std::string iniPath() { return qxtest::dataDir() + "/notes.ini"; }

void writeFile(const std::string& path, const std::string& value) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "[Notes]\nQUILWatch=" << value << "\n";
}

long watched() { return OSGetEnvironmentLong("QUILWatch"); }

struct Change {
  const char* name;
  std::function<void()> before;  // sets the file up
  long initial;                  // what it then holds (0: no file)
  std::function<void()> change;
  long expected;
};

TEST(NotesIniWatch, EveryWayOfChangingTheFileIsSeenByTheNextLookup) {
  const std::string ini = iniPath();
  const std::string other = qxtest::dataDir() + "/other.ini." + std::to_string(getpid());
  const Change changes[] = {
      {"rewritten in place, same size", [&] { writeFile(ini, "1"); }, 1, [&] { writeFile(ini, "2"); }, 2},
      {"removed", [&] { writeFile(ini, "1"); }, 1, [&] { std::remove(ini.c_str()); }, 0},
      {"made anew", [&] { std::remove(ini.c_str()); }, 0, [&] { writeFile(ini, "2"); }, 2},
      {"replaced by a rename",
       [&] { writeFile(ini, "1"); },
       1,
       [&] {
         writeFile(other, "2");
         std::rename(other.c_str(), ini.c_str());
       },
       2},
      {"written through a second name",
       [&] {
         writeFile(ini, "1");
         std::remove(other.c_str());
         ASSERT_EQ(0, link(ini.c_str(), other.c_str()));
       },
       1,
       [&] { writeFile(other, "22"); },
       22},
      {"a symbolic link whose target is rewritten",
       [&] {
         std::remove(ini.c_str());
         writeFile(other, "1");
         ASSERT_EQ(0, symlink(other.c_str(), ini.c_str()));
       },
       1,
       [&] { writeFile(other, "22"); },
       22},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    c.before();
    EXPECT_EQ(c.initial, watched());
    EXPECT_EQ(watched(), watched()) << "unchanged between lookups";
    c.change();
    EXPECT_EQ(c.expected, watched());
    std::remove(ini.c_str());
    std::remove(other.c_str());
  }
}

TEST(NotesIniWatch, AnotherDataDirectoryIsReadAtOnceAndSoIsTheFirstAgain) {
  writeFile(iniPath(), "1");
  EXPECT_EQ(1, watched());
  const std::string first = qxtest::dataDir();
  std::string other = first + "/other-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(other.data()));
  const char* made = other.c_str();
  writeFile(std::string(made) + "/notes.ini", "3");
  setenv("QX_DATA_DIRECTORY", made, 1);
  EXPECT_EQ(3, watched());
  setenv("QX_DATA_DIRECTORY", first.c_str(), 1);
  writeFile(iniPath(), "2");
  EXPECT_EQ(2, watched());
  std::remove((std::string(made) + "/notes.ini").c_str());
  rmdir(made);
  std::remove(iniPath().c_str());
}

TEST(NotesIniWatch, AForkedChildLeavesItsParentsNoticeOfAChange) {
  writeFile(iniPath(), "1");
  EXPECT_EQ(1, watched());
  writeFile(iniPath(), "2");
  // The change is queued for the parent; a child that looked through the
  // parent's watch would take it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(watched() == 2 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child sees the file too";
  EXPECT_EQ(2, watched());
  std::remove(iniPath().c_str());
}

// The databases beside notes.ini are written all the time: a lookup after
// such writes finds nothing to take but the news of notes.ini itself, in
// one read call; a write to notes.ini is still seen by the next lookup.
TEST(NotesIniWatch, WritesToOtherFilesOfTheDirectoryCostALookupNothing) {
  if (qxtest::ioCallsOfThisThread("syscr:") < 0) GTEST_SKIP() << "no per-thread I/O counts here";
  writeFile(iniPath(), "1");
  const std::string other = qxtest::dataDir() + "/busy.db." + std::to_string(getpid());
  std::ofstream(other, std::ios::binary).put('\n');
  EXPECT_EQ(1, watched());
  for (int i = 0; i < 20; ++i) {
    std::ofstream out(other, std::ios::binary | std::ios::app);
    out << "frame " << i << "\n";
  }
  const long long idle = qxtest::ioCallsOfThisThread("syscr:");
  const long long before = qxtest::ioCallsOfThisThread("syscr:");
  const long long ownReads = before - idle;  // a count's own reads of the counts file
  EXPECT_EQ(1, watched());
  EXPECT_EQ(1, qxtest::ioCallsOfThisThread("syscr:") - before - ownReads);
  writeFile(iniPath(), "2");
  EXPECT_EQ(2, watched());
  std::remove(other.c_str());
  std::remove(iniPath().c_str());
}

}  // namespace platform_osenv_watch_test
