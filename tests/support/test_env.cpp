/*
 * Test support (see test_env.h).
 */
#include "support/test_env.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/addin.h"

namespace qxtest {
namespace {
std::string gDir;
void removeDir() {
  if (!gDir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(gDir, ec);
  }
}
}  // namespace

void useScratchDataDirectory() {
  char tmpl[] = "/tmp/qxtest-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("cannot create scratch directory");
  gDir = tmpl;
  setenv("QX_DATA_DIRECTORY", gDir.c_str(), 1);
  qxp::setLogToStderr(false);
  atexit(removeDir);
}

std::string dataDir() { return gDir; }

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

}  // namespace qxtest
