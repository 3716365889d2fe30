/*
 * The walk over a note's "$FILE" items that every attachment function
 * shares (attachments_internal.h), with the name match, the read of a
 * file's bytes through the platform's extraction and the read-error line.
 */
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "engine/session/attachment_info.h"
#include "engine/session/attachments_internal.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/nsfitem.h"
#include "platform/ods.h"
#include "platform/osmem.h"
#include "qxplenimar/lsxsessi.h"

namespace qxattach {

// The length passed leaves out the terminating NUL that sizeof counts. Only the item's BLOCKID is
// asked for, because readAttachment fetches the value later.
STATUS firstItem(NOTEHANDLE note, BLOCKID* item) {
  return NSFItemInfo(note, ITEM_NAME_ATTACHMENT, sizeof ITEM_NAME_ATTACHMENT - 1, item, nullptr, nullptr, nullptr);
}

STATUS nextItem(NOTEHANDLE note, BLOCKID previous, BLOCKID* item) {
  return NSFItemInfoNext(note, previous, ITEM_NAME_ATTACHMENT, sizeof ITEM_NAME_ATTACHMENT - 1, item, nullptr,
                         nullptr, nullptr);
}

// Fills out only after both reads have succeeded, so an item that is not a file, or whose name
// cannot be read, leaves the caller's Attachment as it was.
bool readAttachment(NOTEHANDLE note, BLOCKID item, Attachment* out) {
  FILEOBJECT object{};
  if (AttachmentItemInfo(note, item, &object, nullptr, 0) != NOERROR) return false;  // not a file object
  // The buffer has one byte more than the stored length, for a terminating NUL: an 8-byte name
  // asks for 9. The resize below takes that byte off again, so name.size() is the true length that
  // nameMatches compares.
  std::string name(static_cast<size_t>(object.FileNameLength) + 1, '\0');
  if (AttachmentItemInfo(note, item, nullptr, name.data(), static_cast<WORD>(name.size())) != NOERROR) return false;
  name.resize(object.FileNameLength);
  out->item = item;
  out->object = object;
  out->name = std::move(name);
  return true;
}

bool nameMatches(const Attachment& a, const char* name, size_t length) {
  return a.name.size() == length && strncasecmp(a.name.data(), name, length) == 0;
}

STATUS find(NOTEHANDLE note, const char* name, size_t length, Attachment* out) {
  return walk(note, [&](const Attachment& a) {
    if (!nameMatches(a, name, length)) return false;
    *out = a;
    return true;
  });
}

namespace {

struct Collect {
  std::string* bytes;
  size_t limit;
};

STATUS collect(const BYTE* bytes, DWORD length, void* param) {
  Collect* c = static_cast<Collect*>(param);
  // Cannot wrap below zero, because each append stops at limit. With a limit of 10 and 8 bytes
  // held, a piece of 5 adds only 2, and later pieces add nothing.
  const size_t room = c->limit - c->bytes->size();
  c->bytes->append(reinterpret_cast<const char*>(bytes), length < room ? length : room);
  return NOERROR;
}

}  // namespace

STATUS readFile(NOTEHANDLE note, const Attachment& a, const ENCRYPTION_KEY* key, std::string* bytes) {
  bytes->clear();
  try {
    // Reserving the whole file up front turns a lack of memory into ERR_MEMORY here, and spares
    // collect from growing the string, and perhaps throwing, inside the platform's callback.
    bytes->reserve(a.object.FileSize);
  } catch (...) {
    return ERR_MEMORY;
  }
  Collect c{bytes, a.object.FileSize};
  return NSFNoteExtractWithCallback(note, a.item, key, 0, collect, &c);
}

DBHANDLE noteDatabase(NOTEHANDLE note) {
  DBHANDLE db = NULLHANDLE;
  NSFNoteGetInfo(note, _NOTE_DB, &db);
  return db;
}

void logReadError(LSXLsiSession* session, NOTEHANDLE note, const char* name) {
  ORIGINATORID oid{};
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  // Four groups of eight hex digits make 32 characters, plus the NUL.
  char unid[33];
  snprintf(unid, sizeof unid, "%.8lX%.8lX%.8lX%.8lX", (unsigned long)oid.File.Innards[1],
           (unsigned long)oid.File.Innards[0], (unsigned long)oid.Note.Innards[1], (unsigned long)oid.Note.Innards[0]);
  AddInLogMessageText("%s: Error reading attached file %s in %s", NOERROR, ProductLabel(session),
                      name != nullptr ? name : "", unid);
}

// Cuts to room - 1 bytes and always ends the text with a NUL: "abcdef" with a room of 4 gives
// "abc". A null out or a room of 0 writes nothing, so callers may pass an optional output straight
// through.
void copyCut(char* out, size_t room, const char* text, size_t n) {
  if (out == nullptr || room == 0) return;
  if (n > room - 1) n = room - 1;
  memmove(out, text, n);
  out[n] = '\0';
}

}  // namespace qxattach
