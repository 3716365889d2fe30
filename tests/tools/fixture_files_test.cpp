/*
 * The fixture reader every test uses for the real items: a missing or empty
 * file stops the test at once with its path, and the project's own copies of
 * the items are there.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/fixture_files.h"
#include "support/test_env.h"

namespace tools_fixture_files_test {

namespace {

/* The message of the exception f throws, or "" when it throws none. */
template <typename F>
std::string failure(F f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(FixtureFiles, AMissingOrEmptyFileFailsWithItsPath) {
  const std::string missing = std::string(QX_FIXTURES_DIR) + "/cd/No.Such.Item.cd";
  for (const std::string& message : {failure([] { qxtest::readFixture("cd/No.Such.Item.cd"); }),
                                     failure([] { qxtest::fixturePath("cd/No.Such.Item.cd"); })}) {
    EXPECT_NE(std::string::npos, message.find(missing)) << message;
    EXPECT_NE(std::string::npos, message.find("missing")) << message;
  }

  const std::string empty = qxtest::dataDir() + "/empty.cd";
  std::ofstream(empty, std::ios::binary).close();
  std::string message = failure([&] { qxtest::readNonEmptyFile(empty); });
  EXPECT_NE(std::string::npos, message.find(empty + " is empty")) << message;

  const std::string folder = qxtest::dataDir();
  message = failure([&] { qxtest::readNonEmptyFile(folder); });
  EXPECT_NE(std::string::npos, message.find(folder)) << message;
}

TEST(FixtureFiles, TheRealItemsAreKeptInTheProject) {
  for (const char* name : {"cd/AboutDocument.Body.cd", "cd/Main.page.Body.cd", "cd/Profile.form.Body.cd",
                           "cd/Profile.form.V5ACTIONS.cd", "cd/README.md"}) {
    SCOPED_TRACE(name);
    const std::string path = qxtest::fixturePath(name);
    EXPECT_EQ(0u, path.rfind(std::string(QX_FIXTURES_DIR), 0));
    EXPECT_FALSE(qxtest::readFixture(name).empty());
  }
  // The items are the project's own, not read from beside it.
  EXPECT_EQ("tests/fixtures", std::filesystem::path(QX_FIXTURES_DIR).parent_path().filename().string() + "/" +
                                  std::filesystem::path(QX_FIXTURES_DIR).filename().string());
}

}  // namespace

}  // namespace tools_fixture_files_test
