/*
 * The platform log (see addin.h). Callers hand over text of the platform
 * set (LMBCS), as to every platform call; the stand-in writes its log, and
 * hands captured lines over, in UTF-8, the set of the terminals and editors
 * it is read with.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/standin/addin.h"
#include "platform/standin/nls.h"
#include "platform/standin/osenv.h"
#include "platform/status.h"

namespace {

std::mutex gSinkMutex;
std::function<void(const std::string&)> gSink;
std::atomic<bool> gToStderr{true};
std::atomic<bool> gToFile{true};

void writeAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += (size_t)n;
  }
}

/* LMBCS text as UTF-8, translated in pieces (a character cut at a piece's
 * end only in a line of more than 16 KB). */
std::string utf8Line(const std::string& lmbcs) {
  bool ascii = true;
  for (const char c : lmbcs) ascii = ascii && (unsigned char)c < 0x80;
  if (ascii) return lmbcs;
  constexpr size_t kPiece = 16384;
  std::string out;
  std::vector<char> buffer(kPiece * 3 + 16);
  for (size_t at = 0; at < lmbcs.size(); at += kPiece) {
    const size_t take = std::min(kPiece, lmbcs.size() - at);
    const WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs.data() + at, (WORD)take, buffer.data(),
                               (WORD)buffer.size());
    out.append(buffer.data(), n);
  }
  return out;
}

}  // namespace

void qxAddInLogMessageText(const char* format, DWORD status, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, status);
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line;
  if (n > 0) {
    std::vector<char> buf((size_t)n + 1);
    vsnprintf(buf.data(), buf.size(), format, args);
    line.assign(buf.data(), (size_t)n);
  }
  va_end(args);
  if (status != NOERROR) {
    line += ": ";
    line += qxStatusText(status);
  }
  line = utf8Line(line);

  {
    std::lock_guard<std::mutex> lock(gSinkMutex);
    if (gSink) gSink(line);
  }

  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S   ", &tmv);
  std::string stamped = stamp + line + "\n";
  if (gToFile) {
    std::string path = qxp::dataDirectory() + "/" QX_LOG_FILE_NAME;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      writeAll(fd, stamped);  // one write keeps lines of several processes whole
      close(fd);
    }
  }
  if (gToStderr) writeAll(2, stamped);
}

namespace qxp {
void setLogCapture(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(gSinkMutex);
  gSink = std::move(sink);
}
void setLogToStderr(bool on) { gToStderr = on; }
void setLogToFile(bool on) { gToFile = on; }
}  // namespace qxp
