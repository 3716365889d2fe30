/*
 * Test entry point: every test program runs against its own scratch data
 * directory, so tests never see a real notes.ini.
 */
#include <gtest/gtest.h>

#include "support/test_env.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qxtest::useScratchDataDirectory();
  return RUN_ALL_TESTS();
}
