/*
 * A test with a database of its own, made by qxdb in a fresh folder of the
 * scratch data directory, whose programs run inside that folder; both go
 * at the test's end.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/standin/nsf.h"
#include "support/command_run.h"
#include "support/test_env.h"

namespace qxtest {

class ScratchDatabaseTest : public ::testing::Test {
 protected:
  /* The folder and the database, both named by the prefix and the test. */
  void makeDatabase(const std::string& prefix) {
    const std::string tag = testTag(prefix);
    work = std::filesystem::path(dataDir()) / tag;
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    db = tag + ".nsf";
    NSFDbDelete(db.c_str());
    ASSERT_EQ(0, run(QXDB_PROGRAM, {"create", db}).code);
  }
  void TearDown() override {
    NSFDbDelete(db.c_str());
    std::filesystem::remove_all(work);
  }
  Outcome run(const std::string& program, const std::vector<std::string>& args) {
    return runProgram(work / "runs", program, args);
  }

  std::string db;
  std::filesystem::path work;
};

}  // namespace qxtest
