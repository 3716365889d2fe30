/*
 * Compound text of the stand-in (composite.h): the record walk over one
 * stored rich-text value, and the OLE objects of a note, built on the item
 * calls alone.
 */
#include "platform/standin/composite.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/osmem.h"

namespace {

// Number of coming OLE object calls that are to fail. failNextOLECalls sets it and failThisCall
// counts it down; it is atomic because calls may come from several threads.
std::atomic<int> gFailNextOLE{0};

// Takes one from the counter by compare-and-exchange. When another thread got in first, the failed
// exchange reloads n and the loop tests it again, so the counter is not taken below zero. Set to
// 2, it makes two calls return true and the third false.
bool failThisCall() {
  int n = gFailNextOLE.load();
  while (n > 0) {
    if (gFailNextOLE.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

/* One OLE object as found in the note. */
struct OleObject {
  BLOCKID item{};
  std::string value;  // the value after its type word
  // Offset of the object's bytes in value, behind the fixed part and the three names.
  DWORD dataOffset = 0;
  DWORD dataLength = 0;
};

/* Reads an item's value (after its type word). */
bool valueOf(BLOCKID value, DWORD length, std::string* out) {
  // The length counts the type word, so anything below 2 would wrap round in the subtraction
  // further down.
  if (length < 2) return false;
  const char* bytes = static_cast<const char*>(OSLockObject(value.pool));
  if (bytes == nullptr) return false;
  // The bytes are copied while the pool is locked, so the result stays usable after the unlock.
  out->assign(bytes + value.block + 2, length - 2);
  OSUnlockObject(value.pool);
  return true;
}

/* The OLE object of the name, or ERR_NOEXIST. */
STATUS findObject(NOTEHANDLE hNote, const char* name, OleObject* found) {
  const size_t nameLength = strlen(name);
  const WORD itemNameLength = (WORD)strlen(ITEM_NAME_OLEOBJINFO);
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  STATUS st = NSFItemInfo(hNote, ITEM_NAME_OLEOBJINFO, itemNameLength, &item, &type, &value, &length);
  while (st == NOERROR) {
    std::string v;
    if (type == TYPE_COMPOSITE && valueOf(value, length, &v) && v.size() >= CDOLEOBJ_INFO_SIZE &&
        qxp::getU16(v.data(), CD_SIGNATURE) == SIG_CDOLEOBJ_INFO) {
      const DWORD n = qxp::getU16(v.data(), CDOLEOBJ_INFO_NAMELENGTH);
      // Name, description and field lengths are WORDs, so their sum fits a DWORD. Lengths of 8, 0
      // and 4 give 12, which puts the data at 48 + 12 = 60.
      const DWORD names = n + qxp::getU16(v.data(), CDOLEOBJ_INFO_DESCRIPTIONLENGTH) +
                          qxp::getU16(v.data(), CDOLEOBJ_INFO_FIELDLENGTH);
      const DWORD data = qxp::getU32(v.data(), CDOLEOBJ_INFO_DATALENGTH);
      // Added up in 64 bits: a huge data length would wrap in 32 bits and pass as fitting.
      const bool whole = (uint64_t)CDOLEOBJ_INFO_SIZE + names + data <= v.size();
      // The lengths are compared first, so memcmp reads just the n bytes that the check above
      // found present. The match is exact, including case.
      if (whole && n == nameLength && memcmp(v.data() + CDOLEOBJ_INFO_SIZE, name, n) == 0) {
        found->item = item;
        found->dataOffset = CDOLEOBJ_INFO_SIZE + names;
        found->dataLength = data;
        found->value.swap(v);
        return NOERROR;
      }
    }
    // Items that are malformed or carry another name are passed over; the first match ends the
    // search.
    st = NSFItemInfoNext(hNote, item, ITEM_NAME_OLEOBJINFO, itemNameLength, &item, &type, &value, &length);
  }
  // Running out of items means that no object has the name; other errors go to the caller
  // unchanged.
  return st == ERR_ITEM_NOT_FOUND ? (STATUS)ERR_NOEXIST : st;
}

/* Appends the bytes of an open file to data, stopping once more than
 * limit are in. The piece buffer is on the heap: these calls run on the
 * host's threads, some of which have small stacks. False on a read error. */
bool appendFileBytes(FILE* file, size_t limit, std::string* data) {
  std::vector<char> piece(65536);
  size_t got;
  while ((got = fread(piece.data(), 1, piece.size(), file)) > 0) {
    data->append(piece.data(), got);
    // The test comes after the append, so data can end up longer than limit by as much as one
    // piece. A caller with a real limit must check the size itself.
    if (data->size() > limit) break;
  }
  return ferror(file) == 0;
}

}  // namespace

STATUS EnumCompositeBuffer(BLOCKID value, DWORD valueLength, ActionRoutinePtr routine, void* context) {
  if (routine == nullptr || valueLength < 2) return ERR_BAD_ARGUMENT;
  char* bytes = static_cast<char*>(OSLockObject(value.pool));
  if (bytes == nullptr) return ERR_BAD_HANDLE;
  char* start = bytes + value.block;
  STATUS status = NOERROR;
  if (qxp::getU16(start, 0) != TYPE_COMPOSITE) status = ERR_BAD_ARGUMENT;
  // The records start behind the type word.
  DWORD at = 2;
  while (status == NOERROR && at < valueLength) {
    WORD signature = 0;
    DWORD length = 0;
    BYTE kind = 0;
    if (!qxp::cdReadCanonicalHeader(start + at, valueLength - at, &signature, &length, &kind)) {
      status = ERR_GENERAL;
      break;
    }
    // The routine runs with the value still locked and gets a pointer into it. A status other than
    // NOERROR ends the walk and becomes the result.
    status = routine(start + at, signature, length, context);
    // Steps over the pad byte of an odd record: length 7 advances by 8, length 8 by 8.
    at += length + (length & 1);
  }
  OSUnlockObject(value.pool);
  return status;
}

// The same walk over a file, which has no type word, so records start at offset 0. The record
// pointers lead into a local buffer and are valid only during the routine's call.
STATUS EnumCompositeFile(const char* path, ActionRoutinePtr routine, void* context) {
  if (path == nullptr || routine == nullptr) return ERR_BAD_ARGUMENT;
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return ERR_NOEXIST;
  std::string data;
  const bool read = appendFileBytes(file, data.max_size(), &data);
  fclose(file);
  if (!read) return ERR_NOEXIST;
  STATUS status = NOERROR;
  size_t at = 0;
  while (status == NOERROR && at < data.size()) {
    WORD signature = 0;
    DWORD length = 0;
    BYTE kind = 0;
    if (!qxp::cdReadCanonicalHeader(data.data() + at, (DWORD)(data.size() - at), &signature, &length, &kind)) {
      status = ERR_GENERAL;
      break;
    }
    status = routine(data.data() + at, signature, length, context);
    at += length + (length & 1);
  }
  return status;
}

STATUS NSFNoteExtractOLE2Object(NOTEHANDLE hNote, const char* objectName, const char* path) {
  if (objectName == nullptr || path == nullptr) return ERR_BAD_ARGUMENT;
  if (failThisCall()) return ERR_GENERAL;
  OleObject object;
  STATUS st = findObject(hNote, objectName, &object);
  if (st != NOERROR) return st;
  FILE* file = fopen(path, "wb");
  if (file == nullptr) return ERR_CREATE;
  const bool written = fwrite(object.value.data() + object.dataOffset, 1, object.dataLength, file) == object.dataLength;
  // Buffered bytes may reach the disk only at fclose, so its result counts too. It stands first so
  // that the file is closed even after a short write; a partial file is then removed.
  if (fclose(file) != 0 || !written) {
    remove(path);
    return ERR_IO;
  }
  return NOERROR;
}

STATUS NSFNoteAttachOLE2Object(NOTEHANDLE hNote, const char* path, const char* objectName, const char* description,
                               const char* itemName, const BYTE* classId, WORD storageFormat, DWORD flags) {
  if (path == nullptr || objectName == nullptr) return ERR_BAD_ARGUMENT;
  if (failThisCall()) return ERR_GENERAL;
  const size_t n = strlen(objectName);
  const size_t d = description != nullptr ? strlen(description) : 0;
  const size_t f = itemName != nullptr ? strlen(itemName) : 0;
  // These limits also keep the description length within its WORD field.
  if (n == 0 || n > MAXPATH || d > 0xFFFF || f > ITEM_NAME_MAX) return ERR_BAD_ARGUMENT;
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return ERR_NOEXIST;
  std::string data;
  const bool read = appendFileBytes(file, ITEM_VALUE_MAX, &data);
  fclose(file);
  if (!read) return ERR_NOEXIST;
  const size_t total = CDOLEOBJ_INFO_SIZE + n + d + f + data.size();
  // The extra 2 bytes are for the type word, which value itself does not hold.
  if (total + 2 > ITEM_VALUE_MAX) return ERR_TOO_BIG;

  // Starts zeroed, so fields not set below, such as the class id when classId is null, read as
  // zero.
  std::string value(CDOLEOBJ_INFO_SIZE, '\0');
  char* r = value.data();
  qxp::putU16(r, CD_SIGNATURE, SIG_CDOLEOBJ_INFO);
  const size_t recordLength = CDOLEOBJ_INFO_SIZE + n + d + f;
  // Covers the fixed part and names but not the object's bytes, and is capped at what a WORD
  // holds. findObject goes by the separate lengths instead.
  qxp::putU16(r, CD_WORD_LENGTH, (WORD)(recordLength > 0xFFFF ? 0xFFFF : recordLength));
  qxp::putU16(r, CDOLEOBJ_INFO_NAMELENGTH, (WORD)n);
  qxp::putU16(r, CDOLEOBJ_INFO_DESCRIPTIONLENGTH, (WORD)d);
  qxp::putU16(r, CDOLEOBJ_INFO_FIELDLENGTH, (WORD)f);
  if (classId != nullptr) memcpy(r + CDOLEOBJ_INFO_CLASSID, classId, 16);
  qxp::putU16(r, CDOLEOBJ_INFO_STORAGEFORMAT, storageFormat);
  qxp::putU32(r, CDOLEOBJ_INFO_FLAGS, flags);
  qxp::putU32(r, CDOLEOBJ_INFO_DATALENGTH, (DWORD)data.size());
  // The order must match findObject, which expects the name straight behind the fixed part and the
  // data after all three names. Appending may move the buffer, so r must not be used from here on.
  value.append(objectName, n);
  if (d != 0) value.append(description, d);
  if (f != 0) value.append(itemName, f);
  value += data;
  return NSFItemAppend(hNote, ITEM_SIGN | ITEM_SEAL, ITEM_NAME_OLEOBJINFO, (WORD)strlen(ITEM_NAME_OLEOBJINFO),
                       TYPE_COMPOSITE, value.data(), (DWORD)value.size());
}

STATUS NSFNoteDeleteOLE2Object(NOTEHANDLE hNote, const char* objectName) {
  if (objectName == nullptr) return ERR_BAD_ARGUMENT;
  if (failThisCall()) return ERR_GENERAL;
  OleObject object;
  STATUS st = findObject(hNote, objectName, &object);
  if (st != NOERROR) return st;
  // The BLOCKID removes exactly the item found; all these items share one item name, so that name
  // could not tell them apart.
  return NSFItemDeleteByBLOCKID(hNote, object.item);
}

namespace qxp {
// Replaces what is left of an earlier count rather than adding to it; zero turns the failures off.
void failNextOLECalls(int n) { gFailNextOLE.store(n); }
}  // namespace qxp
