/*
 * Records of another note made valid where they are copied to (see
 * foreign_records.h). Lengths and names come from the records, which come
 * with mail: each is checked against its record before it is used.
 */
#include "engine/records/foreign_records.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/records/append_internal.h"
#include "engine/session/attachment_info.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "engine/session/scratch_names.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/composite.h"
#include "platform/nsfitem.h"
#include "platform/nsfnote.h"
#include "platform/nsfobject.h"
#include "platform/ods.h"
#include "platform/osmem.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

using qxbytes::getU16;
using qxbytes::getU32;
using qxbytes::putU16;
using qxbytes::putU32;

// An empty path means that no file is owned; the destructor relies on it and removes nothing.
qx_temp_file::qx_temp_file() { path[0] = '\0'; }

qx_temp_file::~qx_temp_file() {
  if (path[0] != '\0') unlink(path);
}

bool qx_temp_file::make() {
  if (temp_directory_len == 0) return false;
  if (!ScratchPattern(path, sizeof path, temp_directory, "qxcopy")) return false;
  // mkstemp fills in the pattern inside path itself, so from here on path holds the name of the
  // file really made.
  const int fd = mkstemp(path);
  if (fd < 0) {
    // The failed pattern must not stay in path, or the destructor would unlink a name this object
    // never created.
    path[0] = '\0';
    return false;
  }
  // Just the name is needed: the extract and attach calls take a path. The empty file stays on
  // disk and keeps the name taken until then.
  close(fd);
  return true;
}

namespace {

// Tolerates a missing output, so that a damaged record can be reported before any writer is set
// up; ProductLabel is then given a null session.
const char* programName(const foreign_records_info* f) {
  LSXLsiSession* s = f->output != nullptr ? f->output->session : nullptr;
  return ProductLabel(s);
}

/* A record read past its end: refused. */
STATUS damaged(const foreign_records_info* f, WORD signature, const char* what) {
  // Logs the record type and the part that did not fit, then returns the same status each time, so
  // a caller can refuse a record in one return statement.
  AddInLogMessageText("%s: A copied rich text record of type %u has %s beyond its length; the copy stops",
                      ERR_GENERAL, programName(f), (unsigned)signature, what);
  return ERR_GENERAL;
}

/* "TARVO: Memory allocation error", error 20021; the status back. */
STATUS memoryFailure(const foreign_records_info* f, STATUS status) {
  // During an append the failure goes through the append's own reporting. The branch below needs
  // f->output and its session to be set.
  if (f->process != nullptr) return AppendMemoryFailure(f->process, status);
  LSXLsiSession* session = f->output->session;
  snprintf(session->message1, sizeof session->message1, "%s", "TARVO: Memory allocation error");
  OmbryPostMessage(session->message1);
  AddInLogMessageText("Out of memory at %d in %s", status, __LINE__, "foreignrec");
  f->output->error = ENGERR_ALLOCATION;
  return status;
}

/* The NOTELINK of a link index of the source. */
STATUS lookUpLink(const foreign_records_info* f, WORD index, BYTE* noteLink) {
  // The link is written field by field at fixed offsets, not copied as a struct, so the record's
  // layout does not hang on how the host lays out NOTELINK. noteLink must have room for
  // NOTELINK_SIZE bytes; it is left untouched when the lookup fails.
  NOTELINK link{};
  const STATUS st = GetNotelinkUsingLinkID(f->link_note, &link, index, f->use_links, f->use_form_links);
  if (st != NOERROR) return st;
  putU32(noteLink, NOTELINK_REPLICA, link.File.Innards[0]);
  putU32(noteLink, NOTELINK_REPLICA + 4, link.File.Innards[1]);
  putU32(noteLink, NOTELINK_VIEW, link.View.File.Innards[0]);
  putU32(noteLink, NOTELINK_VIEW + 4, link.View.File.Innards[1]);
  putU32(noteLink, NOTELINK_VIEW + 8, link.View.Note.Innards[0]);
  putU32(noteLink, NOTELINK_VIEW + 12, link.View.Note.Innards[1]);
  putU32(noteLink, NOTELINK_NOTE, link.Note.File.Innards[0]);
  putU32(noteLink, NOTELINK_NOTE + 4, link.Note.File.Innards[1]);
  putU32(noteLink, NOTELINK_NOTE + 8, link.Note.Note.Innards[0]);
  putU32(noteLink, NOTELINK_NOTE + 12, link.Note.Note.Innards[1]);
  return NOERROR;
}

/* A platform block for a record built here. */
struct PlatformBlock {
  MEMHANDLE handle = NULLHANDLE;
  char* data = nullptr;
  STATUS allocate(DWORD length) {
    STATUS st = OSMemAlloc(0, length, &handle);
    if (st != NOERROR) return st;
    data = static_cast<char*>(OSLockObject(handle));
    if (data == nullptr) return ERR_MEMORY;
    // Zeroed because callers round odd lengths up: the pad byte, and any header field they do not
    // set, is then 0 and not leftover memory.
    memset(data, 0, length);
    return NOERROR;
  }
  ~PlatformBlock() {
    if (handle == NULLHANDLE) return;
    // A handle whose lock failed has null data, so it is freed without being unlocked.
    if (data != nullptr) OSUnlockObject(handle);
    OSMemFree(handle);
  }
};

}  // namespace

STATUS WriteDoclinkExport(const foreign_records_info* f, const char* data, DWORD length, int* resolved) {
  if (length < CDLINK2_SIZE) return damaged(f, SIG_CDLINK2, "its link index");
  BYTE noteLink[NOTELINK_SIZE] = {};
  STATUS st = lookUpLink(f, getU16(data, CDLINK2_LINKID), noteLink);
  if (st != NOERROR) return st;
  // Set before the allocation and the write, so a caller can tell a link that was not found from a
  // found link whose export failed later.
  if (resolved != nullptr) *resolved = 1;
  const DWORD text = length - CDLINK2_SIZE;
  const DWORD made = CDLINKEXPORT2_SIZE + text;
  // The writer gets an even length while the record's own length field keeps the true one: 61
  // bytes made are written as 62, and 60 stay 60.
  const DWORD even = (made + 1) & ~1u;
  PlatformBlock block;
  st = block.allocate(even);
  if (st != NOERROR) return memoryFailure(f, st);
  putU16(block.data, CD_SIGNATURE, SIG_CDLINKEXPORT2);
  putU16(block.data, CD_WORD_LENGTH, (WORD)made);
  memcpy(block.data + CDLINKEXPORT2_NOTELINK, noteLink, NOTELINK_SIZE);
  if (text != 0) memcpy(block.data + CDLINKEXPORT2_TEXT, data + CDLINK2_SIZE, text);
  return CopyCDUpdated(block.data, SIG_CDLINKEXPORT2, even, f->output);
}

/* 1 when the resource was written here (status in *st). */
int WriteSelfContainedResource(const foreign_records_info* f, WORD signature, const char* data, DWORD length,
                               STATUS* st, int* resolved) {
  if (length < CDRESOURCE_SIZE || getU16(data, CDRESOURCE_TYPE) != CDRESOURCE_TYPE_NOTELINK ||
      (getU32(data, CDRESOURCE_FLAGS) & CDRESOURCE_FLAG_NOTELINKINLINE))
    return 0;
  // The server and file hints stand between the fixed part and the link index, so their lengths
  // give the index's place. The sum is taken in a DWORD, as two 16-bit lengths can pass 65535
  // together.
  const DWORD hints = (DWORD)getU16(data, CDRESOURCE_SERVERHINT) + getU16(data, CDRESOURCE_FILEHINT);
  const DWORD indexAt = CDRESOURCE_SIZE + hints;
  if (indexAt + 2 > length) {
    *st = damaged(f, signature, "its link index");
    return 1;
  }
  BYTE noteLink[NOTELINK_SIZE] = {};
  *st = lookUpLink(f, getU16(data, indexAt), noteLink);
  // Still 1: the record was a note link and the failure is its result, so the caller must not
  // treat it as an ordinary record.
  if (*st != NOERROR) return 1;
  if (resolved != nullptr) *resolved = 1;
  // What follows the two-byte index; the check above keeps this from going below zero. With 10
  // bytes of hints and 6 bytes after the index, the new record is the fixed part, 10,
  // NOTELINK_SIZE and 6.
  const DWORD first = length - (indexAt + 2);
  const DWORD made = CDRESOURCE_SIZE + hints + NOTELINK_SIZE + first;
  // The link takes more room than the index it replaces, so a record that was within the limit can
  // outgrow it here.
  if (made > CD_RECORD_MAX) {
    *st = damaged(f, signature, "a length");
    return 1;
  }
  const DWORD even = (made + 1) & ~1u;
  PlatformBlock block;
  *st = block.allocate(even);
  if (*st != NOERROR) {
    *st = memoryFailure(f, *st);
    return 1;
  }
  // Copied first, because the flags and the length inside this part are then overwritten with the
  // new values.
  memcpy(block.data, data, CDRESOURCE_SIZE + hints);
  putU32(block.data, CDRESOURCE_FLAGS, getU32(data, CDRESOURCE_FLAGS) | CDRESOURCE_FLAG_NOTELINKINLINE);
  putU16(block.data, CD_WORD_LENGTH, (WORD)made);
  memcpy(block.data + indexAt, noteLink, NOTELINK_SIZE);
  if (first != 0) memcpy(block.data + indexAt + NOTELINK_SIZE, data + indexAt + 2, first);
  *st = CopyCDUpdated(block.data, signature, even, f->output);
  return 1;
}

STATUS CopyOLEObjectToTarget(const foreign_records_info* f, const char* data, DWORD length) {
  if (length < CDOLEBEGIN_SIZE) return damaged(f, SIG_CDOLEBEGIN, "its name length");
  const DWORD nameLength = getU16(data, CDOLEBEGIN_ATTACHNAMELENGTH);
  // Must come before the name is built, which reads nameLength bytes straight from the record.
  if (CDOLEBEGIN_SIZE + nameLength > length) return damaged(f, SIG_CDOLEBEGIN, "its name");
  const std::string name(data + CDOLEBEGIN_SIZE, nameLength);
  NOTEHANDLE source = f->source;
  OmbryRTItem* item = f->output->item;
  BLOCKID itemId{}, value{};
  WORD type = 0;
  DWORD valueLength = 0;
  STATUS st = NSFItemInfo(source, "$OLEOBJINFO", 11, &itemId, &type, &value, &valueLength);
  while (st == NOERROR) {
    const char* bytes = static_cast<const char*>(OSLockObject(value.pool));
    std::vector<char> canonical;
    // The value starts with its two-byte data type, which valueLength counts: a length of 50 gives
    // 48 bytes of data. They are copied out so that the item can be unlocked before conversion.
    if (bytes != nullptr && valueLength > 2)
      canonical.assign(bytes + value.block + 2, bytes + value.block + valueLength);
    if (bytes != nullptr) OSUnlockObject(value.pool);
    DWORD hostLength = (DWORD)canonical.size();
    const char* info = canonical.size() >= CDOLEOBJ_INFO_SIZE
                           ? item->ConvertFromCanonicalData(canonical.data(), SIG_CDOLEOBJ_INFO, &hostLength)
                           : nullptr;
    // An item that is too short or does not convert is passed over, and the search goes on with
    // the next one.
    if (info != nullptr && hostLength >= CDOLEOBJ_INFO_SIZE) {
      const DWORD stored = getU16(info, CDOLEOBJ_INFO_NAMELENGTH);
      const DWORD description = getU16(info, CDOLEOBJ_INFO_DESCRIPTIONLENGTH);
      // Equal length too: "Obj1" is not "Obj10".
      if (stored == nameLength && CDOLEOBJ_INFO_SIZE + stored + description <= hostLength &&
          memcmp(info + CDOLEOBJ_INFO_SIZE, name.data(), stored) == 0) {
        const std::string text(info + CDOLEOBJ_INFO_SIZE + stored, description);
        BYTE classId[16];
        memcpy(classId, info + CDOLEOBJ_INFO_CLASSID, sizeof classId);
        const WORD format = getU16(info, CDOLEOBJ_INFO_STORAGEFORMAT);
        // Keeps bits 0 and 2 only: stored flags of 0x7 are attached as 0x5.
        const DWORD flags = getU32(info, CDOLEOBJ_INFO_FLAGS) & 0x5;
        // Lives until the return below, so the file is there for both the extract and the attach
        // and is removed whether they succeed or not.
        qx_temp_file file;
        if (!file.make()) return ERR_CREATE;
        st = NSFNoteExtractOLE2Object(source, name.c_str(), file.path);
        if (st == NOERROR)
          st = NSFNoteAttachOLE2Object(f->target, file.path, name.c_str(), text.c_str(), item->item_name,
                                       classId, format, flags);
        return st;
      }
    }
    // The search resumes from the item just examined, so itemId may move on only after the call
    // has used it.
    BLOCKID next{};
    st = NSFItemInfoNext(source, itemId, "$OLEOBJINFO", 11, &next, &type, &value, &valueLength);
    itemId = next;
  }
  // Whatever status ended the search, the caller sees the object as not found.
  return ERR_ITEM_NOT_FOUND;
}

STATUS CopyAttachmentToTarget(const foreign_records_info* f, const char* data, DWORD length) {
  if (length < HOTSPOTBEGIN_SIZE) return damaged(f, SIG_CDHOTSPOTBEGIN, "its fixed part");
  // The smaller of the declared length and what the record really holds; the name also ends at its
  // first NUL. Declared 20 with 12 bytes left and a NUL at offset 8 gives an 8-character name.
  const DWORD room = std::min<DWORD>(getU16(data, HOTSPOTBEGIN_DATALENGTH), length - HOTSPOTBEGIN_SIZE);
  const char* text = data + HOTSPOTBEGIN_SIZE;
  const std::string name(text, strnlen(text, room));
  // An empty name can match no file, so the source note is not searched.
  if (name.empty()) return ERR_ITEM_NOT_FOUND;
  NOTEHANDLE source = f->source;
  BLOCKID itemId{}, value{};
  WORD type = 0;
  DWORD valueLength = 0;
  STATUS st = NSFItemInfo(source, ITEM_NAME_ATTACHMENT, (WORD)strlen(ITEM_NAME_ATTACHMENT), &itemId, &type, &value,
                          &valueLength);
  while (st == NOERROR) {
    char stored[MAXPATH + 1] = {};
    // Letter case is ignored: a hotspot naming "report.txt" finds "Report.TXT", and the copy takes
    // the hotspot's spelling. An item whose details cannot be read is skipped.
    if (AttachmentItemInfo(source, itemId, nullptr, stored, sizeof stored) == NOERROR &&
        strlen(stored) == name.size() && strcasecmp(stored, name.c_str()) == 0) {
      qx_temp_file file;
      if (!file.make()) return ERR_CREATE;
      // Extraction goes by the item found, not by name, so the copy comes from exactly the file
      // that matched.
      st = NSFNoteExtractFile(source, itemId, file.path, nullptr);
      // The note keeps the record's name; the disk only ever sees ours.
      if (st == NOERROR)
        st = NSFNoteAttachFile(f->target, ITEM_NAME_ATTACHMENT, (WORD)strlen(ITEM_NAME_ATTACHMENT),
                               file.path, name.c_str(), 0);
      return st;
    }
    BLOCKID next{};
    st = NSFItemInfoNext(source, itemId, ITEM_NAME_ATTACHMENT, (WORD)strlen(ITEM_NAME_ATTACHMENT), &next, &type,
                         &value, &valueLength);
    itemId = next;
  }
  return ERR_ITEM_NOT_FOUND;
}
