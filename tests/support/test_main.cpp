/*
 * Test entry point: every test program runs against its own scratch data
 * directory, so tests never see a real notes.ini.
 */
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "support/test_env.h"

int main(int argc, char** argv) {
  // A death test's child is this program started again: it works in its
  // parent's directory (inherited with the environment), which the parent
  // removes; one of its own would stay, since the child never exits
  // through atexit.
  bool deathTestChild = false;
  for (int i = 1; i < argc; ++i)
    if (strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0) deathTestChild = true;
  ::testing::InitGoogleTest(&argc, argv);
  // The Python checkers the tests run import each other: no byte-code
  // caches beside them in the source tree.
  setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
  qxtest::preferInstalledCheckers();
  if (deathTestChild && getenv("QX_DATA_DIRECTORY") != nullptr) {
    qxtest::useInheritedDataDirectory();
  } else {
    qxtest::useScratchDataDirectory();
    qxtest::useScratchTemporaryDirectory();
  }
  return RUN_ALL_TESTS();
}
