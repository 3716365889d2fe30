/*
 * A benchmark's scratch data directory under /tmp, removed with everything
 * in it when the process exits: a run's databases run to gigabytes, and
 * nothing reads them after the run.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace qxbench {

namespace scratch_detail {
inline std::mutex& lock() {
  static std::mutex m;
  return m;
}
/* Made before removeAll is registered, so destroyed after it runs. */
inline std::vector<std::string>& made() {
  static std::vector<std::string> dirs;
  return dirs;
}
inline void removeAll() {
  std::lock_guard<std::mutex> hold(lock());
  for (const std::string& dir : made()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  made().clear();
}
}  // namespace scratch_detail

/* A new directory /tmp/qxbench-XXXXXX, removed at exit; "" when none could
 * be made. With data, it becomes the platform's data directory. */
inline std::string makeScratchDirectory(bool data = true) {
  char dir[] = "/tmp/qxbench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return std::string();
  {
    std::lock_guard<std::mutex> hold(scratch_detail::lock());
    if (scratch_detail::made().empty()) atexit(scratch_detail::removeAll);
    scratch_detail::made().push_back(dir);
  }
  if (data) setenv("QX_DATA_DIRECTORY", dir, 1);
  return dir;
}

}  // namespace qxbench
