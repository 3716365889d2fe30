/*
 * The scratch directories of a fuzzing run: named as the test programs
 * name theirs ("qxtest-<session id>-..."), so that a run that starts the
 * fuzzer (.ci/run) tells one left behind from those of runs beside it, and
 * removed when the process exits.
 */
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace qxfuzz {

inline std::vector<std::string>& scratchDirectories() {
  static std::vector<std::string>* made = new std::vector<std::string>;
  return *made;
}

/* Makes a directory in parent (TMPDIR, else /tmp, when empty) whose name
 * says what it is for; "" when it cannot be made. */
inline std::string makeScratchDirectory(const char* what, const char* parent = nullptr) {
  if (parent == nullptr || *parent == '\0') parent = getenv("TMPDIR");
  if (parent == nullptr || *parent == '\0') parent = "/tmp";
  std::string path = std::string(parent) + "/qxtest-" + std::to_string(getsid(0)) + "-" + what + "-XXXXXX";
  if (mkdtemp(path.data()) == nullptr) return "";
  if (scratchDirectories().empty())
    atexit([] {
      for (const std::string& dir : scratchDirectories()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
      }
    });
  scratchDirectories().push_back(path);
  return path;
}

}  // namespace qxfuzz
