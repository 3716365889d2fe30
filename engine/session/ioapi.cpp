/*
 * minizip's I/O callbacks over a zipstorage (see ioapi.h): stdio for an
 * archive opened on a path, the storage's pool buffer otherwise.
 */
#include "engine/session/ioapi.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <unistd.h>
#include <vector>

#include "engine/session/ombryzip.h"
#include "engine/session/output_files.h"
#include "engine/session/pool.h"
#include "platform/addin.h"
#include "qxplenimar/lsxsessi.h"

namespace {

/* Room a seek past the capacity adds at least. */
constexpr DWORD kSeekStep = 1024;

zipstorage* storageOf(voidpf opaque) { return static_cast<zipstorage*>(opaque); }

DWORD positionOf(const zipstorage* zip) {
  return zip->buffer != nullptr ? (DWORD)(zip->cursor - zip->buffer) : 0;
}

/* A write that ends at end past the capacity grows by half the capacity
 * when that is enough, else by end itself. */
STATUS growForWrite(zipstorage* zip, uint64_t end) {
  const DWORD c = zip->capacity;
  const uint64_t grow = end - c < c / 2 ? c / 2 : end;
  if (grow > UINT32_MAX) return ERR_MEMORY;
  return ExtendZipContext(zip, (DWORD)grow);
}

/* A seek to target past the capacity grows by 1024 bytes when that is
 * enough, else by the distance. */
STATUS growForSeek(zipstorage* zip, uint64_t target) {
  const uint64_t distance = target - zip->capacity;
  return ExtendZipContext(zip, distance <= kSeekStep - 1 ? kSeekStep : (DWORD)distance);
}

/* The end of an archive being created on file, not yet written: bytes
 * from file offset start, the position minizip is at, and the file's size
 * as written so far. */
struct writeWindow {
  static constexpr size_t kSize = 64 * 1024;
  std::vector<char> bytes = std::vector<char>(kSize);
  uint64_t start = 0;
  size_t length = 0;
  uint64_t position = 0;
  uint64_t end = 0;
  bool failed = false;
  int error = 0; /* errno of the first write the system refused */
};

writeWindow* windowOf(const zipstorage* zip) { return static_cast<writeWindow*>(zip->write_window); }

OutputTarget* targetOf(const zipstorage* zip) { return static_cast<OutputTarget*>(zip->output_target); }

/* A new archive's file, opened as its caller's output; NULL with errno set. */
FILE* openNewArchive(zipstorage* zip, const char* path) {
  ReleaseOutputTarget(zip);
  auto* target = new (std::nothrow) OutputTarget;
  if (target == nullptr) return nullptr;
  if (OpenSeekableOutputTarget(path, target) != 0) {
    delete target;
    return nullptr;
  }
  FILE* file = fdopen(target->fd, "wb");
  if (file == nullptr) {
    close(target->fd);
    FinishOutputTarget(target, false);
    delete target;
    return nullptr;
  }
  zip->output_target = target;
  return file;
}

bool writeAt(FILE* file, uint64_t offset, const char* bytes, size_t n) {
  return fseeko(file, (off_t)offset, SEEK_SET) == 0 && fwrite(bytes, 1, n, file) == n;
}

void refused(writeWindow* w) {
  if (!w->failed) w->error = errno != 0 ? errno : EIO;
  w->failed = true;
}

/* Writes the window out; it then starts at the position, empty. */
void flushWindow(zipstorage* zip, writeWindow* w) {
  errno = 0;
  if (w->length != 0 && !writeAt(zip->file, w->start, w->bytes.data(), w->length)) refused(w);
  w->start = w->position;
  w->length = 0;
}

uLong windowWrite(zipstorage* zip, writeWindow* w, const char* buf, uLong n) {
  if (w->position < w->start || w->position > w->start + w->length ||
      w->position - w->start + n > writeWindow::kSize)
    flushWindow(zip, w);
  if (n >= writeWindow::kSize) {
    errno = 0;
    if (!writeAt(zip->file, w->position, buf, n)) refused(w);
    w->position += n;
    w->start = w->position;
  } else {
    const size_t at = (size_t)(w->position - w->start);
    memcpy(w->bytes.data() + at, buf, n);
    if (at + n > w->length) w->length = at + n;
    w->position += n;
  }
  if (w->position > w->end) w->end = w->position;
  return n;
}

}  // namespace

void ReleaseOutputTarget(zipstorage* zip) {
  if (zip == nullptr || zip->output_target == nullptr) return;
  OutputTarget* target = targetOf(zip);
  zip->output_target = nullptr;
  if (zip->file != nullptr) {
    fclose(zip->file);
    zip->file = nullptr;
  }
  FinishOutputTarget(target, false);
  delete target;
}

void ReleaseWriteWindow(zipstorage* zip) {
  if (zip == nullptr) return;
  delete windowOf(zip);
  zip->write_window = nullptr;
}

STATUS ExtendZipContext(zipstorage* zip, DWORD n) {
  if (zip == nullptr) return ERR_MEMORY;
  if (zip->file != nullptr) return NOERROR;
  const uint64_t size = (uint64_t)zip->capacity + n;
  if (size == 0) return NOERROR;
  if (size > UINT32_MAX) return ERR_MEMORY;
  char* grown = static_cast<char*>(OmbryAllocatePtr(zip->session, __LINE__, "ioapi", (DWORD)size, FALSE));
  if (grown == nullptr) return ERR_MEMORY;
  const DWORD position = positionOf(zip);
  if (zip->used > 0) memcpy(grown, zip->buffer, zip->used);
  memset(grown + zip->used, 0, (size_t)(size - zip->used));
  if (zip->buffer != nullptr) OmbryDeallocatePtr(zip->session, zip->buffer);
  zip->buffer = grown;
  zip->cursor = grown + position;
  zip->capacity = (DWORD)size;
  return NOERROR;
}

namespace qxzip {

void fill_fopen_filefunc(zlib_filefunc_def* def) {
  if (def == nullptr) return;
  def->zopen_file = fopen_file_func;
  def->zread_file = fread_file_func;
  def->zwrite_file = fwrite_file_func;
  def->ztell_file = ftell_file_func;
  def->zseek_file = fseek_file_func;
  def->zclose_file = fclose_file_func;
  def->zerror_file = ferror_file_func;
  def->opaque = nullptr;
}

voidpf ZCALLBACK fopen_file_func(voidpf opaque, const char* path, int mode) {
  zipstorage* zip = storageOf(opaque);
  if (zip == nullptr) return nullptr;
  if (path != nullptr) {
    const char* how = nullptr;
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ)
      how = "rb";
    else if (mode & ZLIB_FILEFUNC_MODE_EXISTING)
      how = "r+b";
    else if (mode & ZLIB_FILEFUNC_MODE_CREATE)
      how = "wb";
    if (how == nullptr) return nullptr;
    FILE* file = strcmp(how, "wb") == 0 ? openNewArchive(zip, path) : fopen(path, how);
    if (file == nullptr) return nullptr;
    zip->file = file;
    zip->on_file = 1;
    ReleaseWriteWindow(zip);
    if (strcmp(how, "wb") == 0) {
      zip->write_window = new (std::nothrow) writeWindow;
      // The window does the buffering.
      if (zip->write_window != nullptr) setvbuf(file, nullptr, _IONBF, 0);
    }
    return file;
  }
  zip->on_file = 0;
  zip->cursor = zip->buffer;
  return zip->buffer;
}

uLong ZCALLBACK fread_file_func(voidpf opaque, voidpf, void* buf, uLong n) {
  zipstorage* zip = storageOf(opaque);
  if (zip == nullptr || buf == nullptr) return 0;
  if (zip->file != nullptr) return (uLong)fread(buf, 1, n, zip->file);
  if (zip->buffer == nullptr) return 0;
  const DWORD position = positionOf(zip);
  if (position > zip->used || zip->used - position < n) {
    // Reported as an error, not an end: minizip takes a short read that
    // its error callback does not report for bytes of value 0.
    zip->error = ERR_IO;
    return 0;
  }
  memcpy(buf, zip->cursor, n);
  zip->cursor += n;
  return n;
}

uLong ZCALLBACK fwrite_file_func(voidpf opaque, voidpf, const void* buf, uLong n) {
  zipstorage* zip = storageOf(opaque);
  if (zip == nullptr || buf == nullptr) return 0;
  if (zip->file != nullptr) {
    if (writeWindow* w = windowOf(zip)) return windowWrite(zip, w, static_cast<const char*>(buf), n);
    return (uLong)fwrite(buf, 1, n, zip->file);
  }
  const uint64_t end = (uint64_t)positionOf(zip) + n;
  if (end > zip->capacity && growForWrite(zip, end) != NOERROR) zip->error = ERR_MEMORY;
  if (zip->buffer == nullptr) return 0;
  // What the buffer can take: all of it, or up to its end when it could
  // not grow.
  const DWORD position = positionOf(zip);
  const uLong taken = end > zip->capacity ? zip->capacity - position : n;
  if (taken > 0) memcpy(zip->cursor, buf, taken);
  zip->cursor += taken;
  if (position + taken > zip->used) zip->used = (DWORD)(position + taken);
  return taken;
}

long ZCALLBACK ftell_file_func(voidpf opaque, voidpf) {
  zipstorage* zip = storageOf(opaque);
  if (zip == nullptr) return -1;
  if (zip->file != nullptr) {
    if (const writeWindow* w = windowOf(zip)) return (long)w->position;
    return ftell(zip->file);
  }
  return (long)positionOf(zip);
}

long ZCALLBACK fseek_file_func(voidpf opaque, voidpf, uLong offset, int origin) {
  zipstorage* zip = storageOf(opaque);
  if (zip == nullptr) return -1;
  if (zip->file != nullptr) {
    int whence;
    switch (origin) {
      case ZLIB_FILEFUNC_SEEK_SET: whence = SEEK_SET; break;
      case ZLIB_FILEFUNC_SEEK_CUR: whence = SEEK_CUR; break;
      case ZLIB_FILEFUNC_SEEK_END: whence = SEEK_END; break;
      default: return -1;
    }
    if (writeWindow* w = windowOf(zip)) {
      // As fseek: a target before the start leaves the position alone.
      const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (int64_t)w->position : (int64_t)w->end;
      const int64_t target = whence == SEEK_SET ? (int64_t)offset : base + (long)offset;
      if (target >= 0) w->position = (uint64_t)target;
      return 0;
    }
    fseek(zip->file, (long)offset, whence);
    return 0;
  }

  int64_t target;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      target = offset > UINT32_MAX ? -1 : (int64_t)offset;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      target = (int64_t)positionOf(zip) + (long)offset;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      target = (int64_t)zip->used + (long)offset;
      break;
    default:
      return -1;
  }
  if (target < 0 || target > UINT32_MAX) return -1;
  const bool grows = (uint64_t)target > zip->capacity;
  if (grows && growForSeek(zip, (uint64_t)target) != NOERROR) return -1;
  if (zip->buffer == nullptr) return target == 0 ? 0 : -1;
  // A seek from the start raises the used length only when it had to grow;
  // relative and end seeks raise it to their target.
  if (origin == ZLIB_FILEFUNC_SEEK_SET ? grows : (DWORD)target > zip->used) zip->used = (DWORD)target;
  zip->cursor = zip->buffer + target;
  zip->error = 0;
  return 0;
}

int ZCALLBACK fclose_file_func(voidpf opaque, voidpf) {
  zipstorage* zip = storageOf(opaque);
  if (zip == nullptr) return -1;
  if (zip->file != nullptr) {
    bool failed = false;
    int error = 0;
    if (writeWindow* w = windowOf(zip)) {
      flushWindow(zip, w);
      failed = w->failed;
      error = w->error;
      ReleaseWriteWindow(zip);
    }
    errno = 0;
    int result = fclose(zip->file);
    if (result != 0 && error == 0) error = errno != 0 ? errno : EIO;
    zip->file = nullptr;
    if (failed && result == 0) result = EOF;
    std::string path = zip->zip_file_path != nullptr ? zip->zip_file_path : "";
    if (OutputTarget* target = targetOf(zip)) {
      zip->output_target = nullptr;
      path = target->path;
      errno = 0;
      if (FinishOutputTarget(target, result == 0) != 0 && result == 0) {
        result = EOF;
        error = errno != 0 ? errno : EIO;
      }
      delete target;
    }
    // The archive's own status says only that it failed: the path and the
    // system's reason are told here, where they are known.
    if (result != 0)
      AddInLogMessageText("%s: Cannot write %s: %s", NOERROR, ProductLabel(zip->session), path.c_str(),
                          strerror(error != 0 ? error : EIO));
    return result;
  }
  zip->cursor = zip->buffer;
  zip->error = 0;
  return 0;
}

int ZCALLBACK ferror_file_func(voidpf opaque, voidpf) {
  zipstorage* zip = storageOf(opaque);
  if (zip == nullptr) return -1;
  if (zip->file != nullptr) {
    const writeWindow* w = windowOf(zip);
    return w != nullptr && w->failed ? 1 : ferror(zip->file);
  }
  return (int)zip->error;
}

}  // namespace qxzip
