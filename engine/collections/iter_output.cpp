/*
 * The output of the iterator export: one buffer of text in the output
 * character set, handed on to the file or the ActOnText event when it fills
 * and at the flush points, and never written past (a buffer export marks
 * itself full instead); the export's log lines and messages; and the file
 * helpers that keep names from other documents inside their directory and
 * never write over or through an existing file.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/collections/iter_export.h"
#include "platform/addin.h"
#include "qxplenimar/collection.h"

namespace {

/* Room a buffer export keeps for the closing, so that the output is always
 * a whole document. */
constexpr DWORD kClosingReserve = 512;
constexpr int kFreeNameTries = 10000;

void copyText(char* out, size_t size, const char* text) {
  if (size == 0) return;
  snprintf(out, size, "%s", text != nullptr ? text : "");
}

/* Hands the buffer on (file or event), whatever it holds. */
void handOn(iterexport_info* info) {
  if (info->Used == 0) return;
  if (info->Output != nullptr) {
    // A write that fails (a full disk) fails the export at its end, with
    // the system's reason.
    errno = 0;
    bool written = fwrite(info->Buffer, 1, info->Used, info->Output) == info->Used;
    if (written && info->Used >= 1001) written = fflush(info->Output) == 0;
    if (!written && info->WriteErrno == 0) info->WriteErrno = errno != 0 ? errno : EIO;
  } else if (info->ToEvent) {
    info->Collection->RaiseActOnText(info->Buffer, (WORD)info->Used);
  } else {
    return;  // a buffer export keeps its text
  }
  info->Flushed += info->Used;
  info->Used = 0;
  info->Buffer[0] = '\0';
}

bool streamsOut(const iterexport_info* info) { return info->Output != nullptr || info->ToEvent; }

/* The room a buffer export may fill before the closing. */
DWORD writeLimit(const iterexport_info* info) {
  const DWORD limit = info->BufferSize - 1;  // a NUL always follows the text
  if (streamsOut(info) || info->Closing) return limit;
  return limit - kClosingReserve;
}

}  // namespace

void IterHandOn(iterexport_info* info) { handOn(info); }

/* ---- Output services ---- */

int IterWrite(iterexport_info* info, const char* text, DWORD length) {
  if (info == nullptr || info->Buffer == nullptr || info->Full) return 0;
  while (length > 0) {
    const DWORD limit = writeLimit(info);
    const DWORD room = info->Used < limit ? limit - info->Used : 0;
    if (length <= room) {
      memcpy(info->Buffer + info->Used, text, length);
      info->Used += length;
      info->Buffer[info->Used] = '\0';
      return 1;
    }
    if (!streamsOut(info)) {
      info->Full = 1;
      return 0;
    }
    memcpy(info->Buffer + info->Used, text, room);
    info->Used += room;
    text += room;
    length -= room;
    handOn(info);
  }
  return 1;
}

int IterWriteText(iterexport_info* info, const char* text) {
  return text == nullptr ? 1 : IterWrite(info, text, (DWORD)strlen(text));
}

int IterPrintf(iterexport_info* info, const char* format, ...) {
  char small[1024];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return 0;
  if ((size_t)n < sizeof small) return IterWrite(info, small, (DWORD)n);
  std::string big((size_t)n + 1, '\0');
  va_start(args, format);
  vsnprintf(big.data(), big.size(), format, args);
  va_end(args);
  return IterWrite(info, big.data(), (DWORD)n);
}

void IterFlush(iterexport_info* info, int point) {
  if (info == nullptr || info->Used == 0 || !streamsOut(info)) return;
  if (point == ITER_FLUSH_COLUMN && info->Used < ITER_FLUSH_COLUMN_AT) return;
  if (info->Output == nullptr && point != ITER_FLUSH_ANY && info->PieceSize != 0 && info->Used < info->PieceSize)
    return;
  handOn(info);
}

const char* IterFileRenderOptions(iterexport_info* info) {
  if (info == nullptr || info->RenderOptions == nullptr) return "";
  if (info->FileOptions == nullptr) return info->RenderOptions;
  const char* from = info->RenderOptions;
  for (const char* prefix : {"JSON='Yes' ", "CSV='Yes' "}) {
    if (strncmp(from, prefix, strlen(prefix)) == 0) {
      from += strlen(prefix);
      break;
    }
  }
  copyText(info->FileOptions, info->RenderOptionsSize, from);
  static const char kFragment[] = " Generation='Fragment'";
  char* at = strstr(info->FileOptions, kFragment);
  if (at != nullptr) memmove(at, at + sizeof kFragment - 1, strlen(at + sizeof kFragment - 1) + 1);
  return info->FileOptions;
}

DWORD IterMark(const iterexport_info* info) { return info->Flushed + info->Used; }

int IterCutBack(iterexport_info* info, DWORD mark) {
  if (mark < info->Flushed || mark > info->Flushed + info->Used) return 0;
  info->Used = mark - info->Flushed;
  info->Buffer[info->Used] = '\0';
  return 1;
}

void IterLog(iterexport_info* info, const char* format, ...) {
  if (info == nullptr || info->Collection == nullptr) return;
  FILE* log = info->Collection->LogFile;
  if (log == nullptr || info->Collection->LogLevel == 0) return;
  va_list args;
  va_start(args, format);
  vfprintf(log, format, args);
  va_end(args);
}

void IterNotice(iterexport_info* info, STATUS status, const char* format, ...) {
  char text[QX_MESSAGE_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (info != nullptr && info->Session != nullptr) {
    copyText(info->Session->message1, sizeof info->Session->message1, text);
    OmbryPostMessage(info->Session->message1);
  }
  AddInLogMessageText("%s", status, text);
}

void IterSafeFileComponent(const char* name, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  size_t n = 0;
  for (const char* p = name != nullptr ? name : ""; *p != '\0' && n + 1 < size; ++p) {
    const unsigned char c = (unsigned char)*p;
    out[n++] = c < 32 || c == 127 || c == '/' || c == '\\' || c == ':' ? '_' : (char)c;
  }
  out[n] = '\0';
  // "." and ".." (and names made only of dots) would name a directory.
  bool dots = true;
  for (size_t i = 0; i < n; ++i) dots = dots && out[i] == '.';
  if (n == 0 || dots) copyText(out, size, "_");
}

FILE* IterCreateFileExclusive(iterexport_info* info, char* path, size_t pathSize) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  std::string original(path);
  const size_t slash = original.find_last_of('/');
  const size_t dot = original.find_last_of('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string stem = hasExtension ? original.substr(0, dot) : original;
  const std::string extension = hasExtension ? original.substr(dot) : "";
  for (int i = 0; i < kFreeNameTries; ++i) {
    const std::string candidate = i == 0 ? original : stem + "-" + std::to_string(i) + extension;
    if (candidate.size() >= pathSize) return nullptr;
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      FILE* file = fdopen(fd, "wb");
      if (file == nullptr) {
        close(fd);
        return nullptr;
      }
      if (i != 0) {
        memcpy(path, candidate.c_str(), candidate.size() + 1);
        AddInLogMessageText("'%s' exists: writing '%s' instead", NOERROR, original.c_str(), path);
        IterLog(info, "'%s' exists: writing '%s' instead\n", original.c_str(), path);
      }
      return file;
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

