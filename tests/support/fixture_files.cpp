/*
 * Test support (see fixture_files.h).
 */
#include "support/fixture_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace qxtest {

namespace {

[[noreturn]] void missing(const std::string& path, const char* what) {
  throw std::runtime_error("test fixture " + path + " " + what);
}

}  // namespace

std::vector<unsigned char> readNonEmptyFile(const std::string& path) {
  std::error_code ec;
  // With an error_code a failed lookup gives false instead of a filesystem_error, so it ends in
  // the same runtime_error that names the path.
  if (!std::filesystem::is_regular_file(path, ec)) missing(path, "is missing (not a regular file)");
  std::ifstream in(path, std::ios::binary);
  if (!in) missing(path, "cannot be read");
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) missing(path, "cannot be read");
  if (bytes.empty()) missing(path, "is empty");
  return bytes;
}

std::string fixturePath(const std::string& name) {
  std::string path = std::string(QX_FIXTURES_DIR) + "/" + name;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) missing(path, "is missing (not a regular file)");
  // On failure file_size returns the largest value, not 0, so ec has to be tested too; it is read
  // after the call that sets it.
  if (std::filesystem::file_size(path, ec) == 0 || ec) missing(path, "is empty");
  return path;
}

std::vector<unsigned char> readFixture(const std::string& name) {
  // Skips fixturePath, since readNonEmptyFile makes the same checks on the path itself.
  return readNonEmptyFile(std::string(QX_FIXTURES_DIR) + "/" + name);
}

}  // namespace qxtest
