/*
 * Test entry point: every test program runs against its own scratch data
 * directory, so tests never see a real notes.ini.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/test_env.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The Python checkers the tests run import each other: no byte-code
  // caches beside them in the source tree.
  setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
  qxtest::useScratchDataDirectory();
  return RUN_ALL_TESTS();
}
