/*
 * Test support (see test_env.h).
 */
#include "support/test_env.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/standin/addin.h"

namespace qxtest {
namespace {
std::string gDir;
/* Who made gDir: a forked child that exits through atexit must not remove
 * its parent's directory. */
pid_t gOwner = 0;

void removeDir() {
  if (!gDir.empty() && getpid() == gOwner) {
    std::error_code ec;
    std::filesystem::remove_all(gDir, ec);
  }
}

/* The databases commit durably (a sync per transaction), and a few tests
 * save tens of thousands of notes: on a memory file system those syncs cost
 * nothing, so the scratch directory goes there when one has room to spare. */
std::string scratchParent() {
  struct statvfs fs;
  if (statvfs("/dev/shm", &fs) == 0 && access("/dev/shm", W_OK) == 0 &&
      (unsigned long long)fs.f_bavail * fs.f_frsize >= (1ull << 30))
    return "/dev/shm";
  return "/tmp";
}

}  // namespace

void useScratchDataDirectory() {
  // The session id in the name lets a run (.ci/run) tell the directories
  // its own tests left from those of runs beside it.
  std::string tmpl = scratchParent() + "/qxtest-" + std::to_string(getsid(0)) + "-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot create scratch directory in " + tmpl);
  // A fixture that takes a fresh directory per test is done with the one
  // before: it goes now, and the last one at exit.
  const bool first = gOwner == 0;
  removeDir();
  gDir = tmpl;
  gOwner = getpid();
  setenv("QX_DATA_DIRECTORY", gDir.c_str(), 1);
  qxp::setLogToStderr(false);
  if (first) atexit(removeDir);
}

void useScratchTemporaryDirectory() {
  static std::string made;
  std::string tmpl = scratchParent() + "/qxtest-" + std::to_string(getsid(0)) + "-tmp-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot create temporary directory in " + tmpl);
  made = tmpl;
  for (const char* name : {"TMPDIR", "TEMP", "TMP"}) setenv(name, made.c_str(), 1);
  static pid_t gTempOwner = 0;
  gTempOwner = getpid();
  atexit([] {
    // A forked child that exits leaves its parent's directory alone.
    if (getpid() != gTempOwner) return;
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
  });
}

void useInheritedDataDirectory() {
  const char* inherited = getenv("QX_DATA_DIRECTORY");
  gDir = inherited != nullptr ? inherited : "";
  qxp::setLogToStderr(false);
}

void preferInstalledCheckers() {
  if (access("/usr/bin/python3", X_OK) != 0) return;
  const char* path = getenv("PATH");
  const std::string current = path != nullptr ? path : "";
  if (current == "/usr/bin" || current.rfind("/usr/bin:", 0) == 0) return;
  const std::string preferred = current.empty() ? "/usr/bin" : "/usr/bin:" + current;
  setenv("PATH", preferred.c_str(), 1);
}

std::string dataDir() { return gDir; }

std::string testTag(const std::string& prefix) {
  return prefix + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

void writeNotesIni(const std::vector<std::string>& lines) {
  std::ofstream out(gDir + "/notes.ini", std::ios::binary | std::ios::trunc);
  out << "[Notes]\n";
  for (const auto& l : lines) out << l << "\n";
}

LogCapture::LogCapture() {
  qxp::setLogCapture([this](const std::string& line) { lines_.push_back(line); });
}

LogCapture::~LogCapture() { qxp::setLogCapture({}); }

bool LogCapture::contains(const std::string& text) const {
  for (const auto& l : lines_)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

long long ioCallsOfThisThread(const std::string& counter) {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == counter) return value;
  return -1;
}

}  // namespace qxtest
