/*
 * Where zip archives come from and go to (ombryzip.h): whole archives
 * loaded from a buffer, a disk file or an attachment and saved to a disk
 * file or an attachment, and entries added from base64 text, disk files,
 * image resources and file resources.
 */
#include <minizip/zip.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "engine/session/attachment_info.h"
#include "engine/session/attachments.h"
#include "engine/session/ombryzip.h"
#include "engine/session/output_files.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/nsf.h"
#include "platform/nsfobject.h"
#include "platform/osenv.h"
#include "platform/osmem.h"
#include "platform/timedate.h"
#include "qxplenimar/base64.h"
#include "qxplenimar/rtitem.h"

namespace {

const char kTag[] = "ombryzip";
/* Largest piece of a disk file staged in the scratch text buffer. */
const DWORD kFilePiece = QX_SCRATCH_TEXT_SIZE - 1;

/* Replaces the storage's bytes with a new block of length bytes (not yet
 * filled); NULL when the pool refuses it. */
char* replaceBuffer(zipstorage* zip, DWORD length) {
  if (zip->buffer != nullptr) OmbryDeallocatePtr(zip->session, zip->buffer);
  zip->buffer = zip->cursor = nullptr;
  zip->used = zip->capacity = 0;
  char* block = static_cast<char*>(OmbryAllocatePtr(zip->session, __LINE__, kTag, length, FALSE));
  if (block == nullptr) return nullptr;
  zip->buffer = zip->cursor = block;
  zip->used = zip->capacity = length;
  return block;
}

/* Bytes of an attachment handed over by the platform's extraction, taken
 * up to the block made for them. */
struct ExtractTarget {
  char* block;
  DWORD room;
  DWORD taken;
  bool overflow;
};

STATUS takeExtracted(const BYTE* bytes, DWORD length, void* param) {
  auto* target = static_cast<ExtractTarget*>(param);
  const DWORD left = target->room - target->taken;
  const DWORD n = length < left ? length : left;
  if (n > 0) memcpy(target->block + target->taken, bytes, n);
  target->taken += n;
  if (n < length) target->overflow = true;
  return NOERROR;
}

void logReadError(zipstorage* zip, NOTEHANDLE note, const char* name, STATUS status) {
  ORIGINATORID oid{};
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  char unid[33];
  snprintf(unid, sizeof unid, "%.8lX%.8lX%.8lX%.8lX", (unsigned long)oid.File.Innards[1],
           (unsigned long)oid.File.Innards[0], (unsigned long)oid.Note.Innards[1],
           (unsigned long)oid.Note.Innards[0]);
  AddInLogMessageText("%s: Error reading attached file %s in %s", status, ProductLabel(zip->session), name, unid);
}

/* Reads the attachment's file bytes into the storage: a stored object as it
 * is (never past its end), a compressed one through the platform's
 * extraction, which gives the file's own bytes. */
STATUS loadAttachment(zipstorage* zip, NOTEHANDLE note, BLOCKID item, const FILEOBJECT& object, const char* name) {
  if (object.FileSize == 0) return ERR_GENERAL;
  if (replaceBuffer(zip, object.FileSize) == nullptr) return ERR_MEMORY;
  STATUS st = NOERROR;
  DWORD taken = 0;
  if (object.CompressionType == COMPRESS_NONE) {
    DBHANDLE db = NULLHANDLE;
    NSFNoteGetInfo(note, _NOTE_DB, &db);
    DHANDLE bytes = NULLHANDLE;
    st = NSFDbReadObject(db, object.Header.RRV, 0, 0xFFFFFFFF, &bytes);
    if (st == NOERROR) {
      DWORD size = 0;
      OSMemGetSize(bytes, &size);
      taken = size < object.FileSize ? size : object.FileSize;
      const void* p = OSLockObject(bytes);
      if (p != nullptr && taken > 0) memcpy(zip->buffer, p, taken);
      OSUnlockObject(bytes);
      OSMemFree(bytes);
    }
  } else {
    ExtractTarget target{zip->buffer, object.FileSize, 0, false};
    st = NSFNoteExtractWithCallback(note, item, nullptr, 0, takeExtracted, &target);
    taken = target.taken;
    if (st == NOERROR && (target.overflow || taken != object.FileSize)) st = ERR_GENERAL;
  }
  if (st != NOERROR) {
    logReadError(zip, note, name, st);
    OmbryDeallocatePtr(zip->session, zip->buffer);
    zip->buffer = zip->cursor = nullptr;
    zip->used = zip->capacity = 0;
    return st;
  }
  zip->used = taken;
  zip->created = object.FileCreated;
  zip->modified = object.FileModified;
  return NOERROR;
}

/* Streams an open file into one entry through the scratch text buffer. */
int addOpenFile(LSXLsiSession* session, zipstorage* zip, const char* name, FILE* in) {
  const LONG length = OmbryGetFHFileLength(fileno(in));
  if (length <= 0) {
    fclose(in);
    return -1;
  }
  char* piece = session->scratch_text;
  int r = 0;
  bool opened = false, closed = false;
  for (DWORD consumed = 0; consumed < (DWORD)length;) {
    const DWORD want = (DWORD)length - consumed < kFilePiece ? (DWORD)length - consumed : kFilePiece;
    const size_t n = fread(piece, 1, want, in);
    if (n == 0) break;
    consumed += (DWORD)n;
    closed = consumed >= (DWORD)length;
    r = OmbryAddToZipFile(zip, name, piece, (DWORD)n, !opened, closed, 0);
    opened = true;
    if (r != 0) break;
  }
  // A file that shrank while it was read still ends its entry.
  if (opened && !closed && r == 0) r = OmbryAddToZipFile(zip, name, piece, 0, 0, 1, 0);
  fclose(in);
  return r;
}

/* Writes the data of the records after the first header of the item's
 * resource (signatures given) as one entry, opened by the first segment
 * and left open: the next entry or the archive's close ends it. */
int addResource(LSXLsiSession* session, zipstorage* zip, const char* name, const char* server, const char* dbPath,
                const char* resource, bool image) {
  OmbryRTItem* item = new (std::nothrow) OmbryRTItem(session);
  if (item == nullptr) return ERR_MEMORY;
  const STATUS connected = image ? item->ConnectImageResource(server, dbPath, resource, nullptr)
                                 : item->ConnectFileResource(server, dbPath, resource, nullptr);
  bodycontext_info* context = nullptr;
  if (connected == NOERROR && item->IsConnected != 0)
    context = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);

  const WORD headerSignature = image ? SIG_CDIMAGEHEADER : SIG_CDFILEHEADER;
  const WORD segmentSignature = image ? SIG_CDIMAGESEGMENT : SIG_CDFILESEGMENT;
  const DWORD fixed = image ? CDIMAGESEGMENT_SIZE : CDFILESEGMENT_SIZE;
  const DWORD dataSizeAt = image ? CDIMAGESEGMENT_DATASIZE : CDFILESEGMENT_DATASIZE;
  int result = ERR_NOT_FOUND;
  record_storage* node = nullptr;
  if (context != nullptr) {
    for (node = GetNextCDRecord(context, nullptr); node != nullptr && node->signature != headerSignature;)
      node = GetNextCDRecord(context, node);
  }
  if (node != nullptr) {
    node = GetNextCDRecord(context, node);
    if (image && node != nullptr && node->signature == SIG_CDIMAGEHEADER2) node = GetNextCDRecord(context, node);
    bool first = true;
    for (; node != nullptr && node->signature == segmentSignature; node = GetNextCDRecord(context, node)) {
      if (node->length < fixed || node->data == nullptr) break;
      // A segment's data is taken only as far as its record holds it.
      DWORD size = qxbytes::getU16(node->data, dataSizeAt);
      if (size > node->length - fixed) size = (DWORD)node->length - fixed;
      result = OmbryAddToZipFile(zip, name, node->data + fixed, size, first, 0, 0);
      first = false;
      if (result != 0) break;
    }
  }
  if (context != nullptr) {
    CleanupBodyContext(session, context);
    OmbryDeallocatePtr(session, context);
  }
  delete item;
  return result;
}

}  // namespace

/* ---- loading ---- */

STATUS ReadZipFileFromBuffer(zipstorage* zip, const char* bytes, DWORD length) {
  if (zip == nullptr || bytes == nullptr || length == 0) return ERR_GENERAL;
  char* block = replaceBuffer(zip, length);
  if (block == nullptr) return ERR_MEMORY;
  memcpy(block, bytes, length);
  return NOERROR;
}

STATUS ReadZipFileFromDisk(zipstorage* zip, const char* path) {
  if (zip == nullptr || path == nullptr) return ERR_GENERAL;
  FILE* in = fopen(path, "rb");
  if (in == nullptr) return ERR_GENERAL;
  long size = -1;
  if (fseek(in, 0, SEEK_END) == 0) size = ftell(in);
  if (size <= 0 || (unsigned long)size > UINT32_MAX || fseek(in, 0, SEEK_SET) != 0) {
    fclose(in);
    return ERR_GENERAL;
  }
  char* block = replaceBuffer(zip, (DWORD)size);
  if (block == nullptr) {
    fclose(in);
    return ERR_MEMORY;
  }
  if (fread(block, 1, (size_t)size, in) != (size_t)size) {
    fclose(in);
    return ERR_GENERAL;
  }
  struct stat status {};
  if (stat(path, &status) != 0) {
    fclose(in);
    return ERR_BAD_HANDLE;
  }
  GetFileT(&status.st_ctime, &zip->created);
  GetFileT(&status.st_mtime, &zip->modified);
  zip->file = nullptr;
  zip->SetZipFilepath(path);
  return fclose(in) == 0 ? NOERROR : ERR_GENERAL;
}

STATUS ReadZipFileFromAttachment(zipstorage* zip, NOTEHANDLE note, const char* name) {
  if (zip == nullptr || name == nullptr) return ERR_GENERAL;
  const size_t wanted = strlen(name);
  BLOCKID item{};
  STATUS st = NSFItemInfo(note, ITEM_NAME_ATTACHMENT, sizeof ITEM_NAME_ATTACHMENT - 1, &item, nullptr, nullptr,
                          nullptr);
  for (; st == NOERROR; st = NSFItemInfoNext(note, item, ITEM_NAME_ATTACHMENT, sizeof ITEM_NAME_ATTACHMENT - 1,
                                             &item, nullptr, nullptr, nullptr)) {
    FILEOBJECT object{};
    if (AttachmentItemInfo(note, item, &object, nullptr, 0) != NOERROR) continue;
    if (object.FileNameLength != wanted) continue;
    std::string stored(wanted + 1, '\0');
    if (AttachmentItemInfo(note, item, nullptr, stored.data(), (WORD)(wanted + 1)) != NOERROR) continue;
    if (strncasecmp(stored.c_str(), name, wanted) != 0) continue;
    return loadAttachment(zip, note, item, object, name);
  }
  return st;
}

/* ---- saving ---- */

STATUS SaveZipFileToDisk(zipstorage* zip, const char* path) {
  if (zip != nullptr && zip->on_file) return NOERROR;
  if (zip == nullptr || zip->buffer == nullptr || zip->used == 0 || path == nullptr) return ERR_GENERAL;
  OutputTarget target;
  FILE* out = OpenOutputTargetStream(path, &target);
  if (out == nullptr) return ERR_GENERAL;
  errno = 0;
  const bool written = fwrite(zip->buffer, 1, zip->used, out) == zip->used;
  int error = written ? 0 : errno;
  errno = 0;
  const bool closed = fclose(out) == 0;
  if (!closed && error == 0) error = errno;
  errno = 0;
  const bool finished = FinishOutputTarget(&target, written && closed) == 0;
  if (written && closed && !finished) error = errno;
  if (written && closed && finished) return NOERROR;
  // The status says only that it failed: the path and the system's reason
  // are told here.
  AddInLogMessageText("%s: Cannot write %s: %s", NOERROR, ProductLabel(zip->session), path,
                      strerror(error != 0 ? error : EIO));
  return ERR_GENERAL;
}

STATUS SaveZipFileToAttachment(zipstorage* zip, DBHANDLE db, NOTEHANDLE note, const char* name) {
  if (zip != nullptr && zip->on_file) return NOERROR;
  if (zip == nullptr || zip->buffer == nullptr || zip->used == 0 || name == nullptr || zip->used > INT32_MAX)
    return ERR_GENERAL;
  return CreateAttachmentBackendFromBuffer(db, note, name, zip->buffer, (int)zip->used);
}

/* ---- adding from other sources ---- */

int OmbryAddFromB64ToZipFile(LSXLsiSession* session, zipstorage* zip, const char* name, const char* text,
                             int openNew, int closeEntry, int storeOnly) {
  if (session == nullptr || text == nullptr) return -104;
  const size_t length = strlen(text);
  if (length > UINT32_MAX / 3) return -104;
  // The decoded bytes get a block of their own, sized for the text.
  const DWORD room = (DWORD)(length / 4 * 3 + 3);
  char* bytes = static_cast<char*>(OmbryAllocatePtr(session, __LINE__, kTag, room, FALSE));
  if (bytes == nullptr) return -104;
  const int n = B64ToBinaryL(text, bytes, (unsigned)length);
  const int r = OmbryAddToZipFile(zip, name, bytes, n > 0 ? (DWORD)n : 0, openNew, closeEntry, storeOnly);
  OmbryDeallocatePtr(session, bytes);
  return r;
}

int OmbryAddFromGraphicFileToZipFile(LSXLsiSession* session, zipstorage* zip, const char* name, const char* path) {
  if (session == nullptr || path == nullptr) return -1;
  FILE* in = fopen(path, "rb");
  if (in == nullptr) return -1;
  return addOpenFile(session, zip, name, in);
}

int OmbryAddFromFileToZipFile(LSXLsiSession* session, zipstorage* zip, const char* name, const char* path) {
  if (session == nullptr || path == nullptr) return -1;
  FILE* in = fopen(path, "rb");
  if (in == nullptr) {
    // A path relative to the platform's data directory.
    char data[MAXPATH + 1] = {};
    OSGetDataDirectory(data);
    const int n = snprintf(session->message2, sizeof session->message2, "%s/%s", data, path);
    if (n < 0 || (size_t)n >= sizeof session->message2) return -1;
    in = fopen(session->message2, "rb");
    if (in == nullptr) return -1;
  }
  return addOpenFile(session, zip, name, in);
}

int OmbryAddImageResourceToZipFile(LSXLsiSession* session, zipstorage* zip, const char* name, const char* server,
                                   const char* dbPath, const char* resource) {
  return addResource(session, zip, name, server, dbPath, resource, true);
}

int OmbryAddFileResourceToZipFile(LSXLsiSession* session, zipstorage* zip, const char* name, const char* server,
                                  const char* dbPath, const char* resource) {
  return addResource(session, zip, name, server, dbPath, resource, false);
}

/* ---- helpers ---- */

LONG OmbryGetFHFileLength(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || status.st_size > INT32_MAX) return -1;
  return (LONG)status.st_size;
}

void GetFileT(const time_t* t, TIMEDATE* retTime) {
  if (t == nullptr || retTime == nullptr) return;
  struct tm local {};
  localtime_r(t, &local);
  TIME when{};
  when.year = local.tm_year + 1900;
  when.month = local.tm_mon + 1;
  when.day = local.tm_mday;
  when.weekday = local.tm_wday + 1;
  when.hour = local.tm_hour;
  when.minute = local.tm_min;
  when.second = local.tm_sec;
  when.hundredth = 0;
  int zone = 0, dst = 0;
  OSCurrentTimeZone(&zone, &dst);
  when.zone = zone;
  // Daylight saving as it was at that time, not as it is now.
  when.dst = local.tm_isdst > 0 ? 1 : 0;
  if (TimeLocalToGM(&when) == FALSE) *retTime = when.GM;
}
