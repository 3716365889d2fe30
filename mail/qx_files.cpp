/*
 * File routines of the support library: descriptors, with the platform's
 * status words for results (264 a file that cannot be created, 270 a
 * failed write, close or delete).
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mail/qx_support.h"
#include "mail/startup.h"
#include "platform/addin.h"

// Wraps open, write, close and unlink so that callers get a status word instead of errno. A handle
// starts at -1, takes a descriptor from QXFileCreate and goes back to -1 in QXFileClose, so a
// second close finds nothing to do. Deleting works on the path alone and needs no handle.
void QXInitFileHandle(int* fileHandle) {
  if (fileHandle != nullptr) *fileHandle = -1;
}

STATUS QXFileCreate(int* fileHandle, const char* path) {
  *fileHandle = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (*fileHandle >= 0) return NOERROR;
  // Copied at once, since the calls below may overwrite errno before it is logged.
  const int error = errno;
  char process[1024];
  QXGetProcessName(process, sizeof process);
  AddInLogMessageText("%s: Cannot open temporary file '%s'", 0, gProgramName, path);
  AddInLogMessageText("%s: fopen-error no: %d str: %s process: %s", 0, gProgramName, error, strerror(error),
                      QXFindNameWithoutPath(process));
  *fileHandle = -1;
  return ERR_CREATE;
}

STATUS QXFileWrite(int fileHandle, const char* text) {
  size_t left = strlen(text);
  while (left > 0) {
    // write may take only part of the text: the rest goes round again, as does a call interrupted
    // by a signal.
    const ssize_t n = write(fileHandle, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ERR_IO;
    text += n;
    left -= static_cast<size_t>(n);
  }
  return NOERROR;
}

STATUS QXFileClose(int* fileHandle) {
  if (*fileHandle == -1) return NOERROR;
  const int result = close(*fileHandle);
  *fileHandle = -1;
  return result == 0 ? NOERROR : ERR_IO;
}

STATUS QXFileDelete(const char* path) { return unlink(path) == 0 ? NOERROR : ERR_IO; }
