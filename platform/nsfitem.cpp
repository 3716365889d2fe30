/*
 * Items of an open note (see nsfitem.h): lookup, walk, append, delete, copy
 * and scan, and the item records and value blocks behind them.
 */
#include "platform/standin/nsfitem.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "platform/nsf_internal.h"
#include "platform/standin/handles.h"
#include "platform/standin/ods.h"
#include "platform/standin/osmem.h"

using namespace qxp::nsf;
using qxp::getU16;
using qxp::putU32;

namespace qxp::nsf {

// Keeps the item list of an open note, where an item is a record with a name, flags, a serial
// number and the handle of a memory block that holds the type word and then the value. The public
// calls turn the note handle into a NoteRef and take the note's mutex before they touch the list;
// helpers such as addItem, itemIndex and findFrom take no lock and count on the caller's. An
// append builds its value block first and then gives it to addItem, after which the item owns it
// until freeItem. Copy and scan take name and value out under the lock and carry on without it.
STATUS makeRawValueBlock(const void* bytes, DWORD len, DHANDLE* ret) {
  *ret = NULLHANDLE;
  // The bytes already start with their type word, so 2 is the shortest length taken: a type with
  // an empty value. A length of exactly ITEM_VALUE_MAX still passes.
  if (len < 2 || len > ITEM_VALUE_MAX) return len < 2 ? ERR_BAD_ARGUMENT : ERR_TOO_BIG;
  return qxp::memAllocCopy(bytes, len, ret);
}

// Builds the block of a value that comes without its type word, which is put in front here. On
// failure *ret stays NULLHANDLE.
STATUS makeValueBlock(WORD type, const void* value, DWORD valueLen, DHANDLE* ret) {
  *ret = NULLHANDLE;
  // The two bytes of the type word are set aside in the limit, so valueLen + 2 can neither pass
  // ITEM_VALUE_MAX nor wrap: 16777214 is taken and gives a block of 16777216 bytes.
  if (valueLen > ITEM_VALUE_MAX - 2) return ERR_TOO_BIG;
  if (value == nullptr && valueLen != 0) return ERR_BAD_ARGUMENT;
  DHANDLE h;
  STATUS st = OSMemAlloc(0, valueLen + 2, &h);
  if (st != NOERROR) return st;
  BYTE* p = static_cast<BYTE*>(OSLockObject(h));
  putU16(p, 0, type);
  if (valueLen) memcpy(p + 2, value, valueLen);
  OSUnlockObject(h);
  *ret = h;
  return NOERROR;
}

// Call with the note's mutex held. The item takes over the value block. The reference returned
// points into the vector, so it is good only until items are next added or erased.
ItemRec& addItem(NoteRec& note, std::string name, WORD flags, WORD type, DHANDLE value, DWORD length,
                 DbRef objectDb) {
  ItemRec item;
  // The number comes from a counter and not from the position, so the list stays sorted by serial
  // as itemIndex needs.
  item.serial = note.nextSerial++;
  item.name = std::move(name);
  item.flags = flags;
  item.type = type;
  item.value = value;
  item.length = length;
  item.objectDb = std::move(objectDb);
  note.items.push_back(std::move(item));
  return note.items.back();
}

// Leaves an empty record in the list: the caller must erase it or give it a new value. The cleared
// handle makes a second call harmless.
void freeItem(ItemRec& item) {
  if (item.value) OSMemFree(item.value);
  item.value = NULLHANDLE;
  item.length = 0;
}

/* Items only ever join at the end with the next serial and leave by erase,
 * so the serials ascend: a binary search, as a walk over a note of many
 * items asks for each item's index in turn. */
int itemIndex(const NoteRec& note, NOTEHANDLE h, BLOCKID item) {
  if (item.pool != h || item.block == 0) return -1;
  // With serials 1, 2 and 5, a search for the deleted 3 stops at 5; the comparison that follows
  // turns that into -1.
  auto at = std::lower_bound(note.items.begin(), note.items.end(), item.block,
                             [](const ItemRec& it, DWORD serial) { return it.serial < serial; });
  if (at == note.items.end() || at->serial != item.block) return -1;
  return static_cast<int>(at - note.items.begin());
}

// The serial, unlike the index, still names the same item after earlier items are deleted.
BLOCKID itemBlockId(NOTEHANDLE h, const ItemRec& item) { return BLOCKID{h, item.serial}; }

// The lengths are compared first, so name needs no NUL at its end.
bool nameMatches(const std::string& itemName, const char* name, size_t nameLen) {
  if (itemName.size() != nameLen) return false;
  if (nameLen == 0) return true;
  // Most names that differ already differ in their first letter: told
  // apart here when it is ASCII, without a call.
  const unsigned char a = static_cast<unsigned char>(itemName[0]), b = static_cast<unsigned char>(name[0]);
  // Setting bit 0x20 folds the case of letters: 'A' (0x41) and 'a' (0x61) both become 0x61. Some
  // other pairs fold together too, such as '@' and '`', but those merely go on to the full
  // comparison.
  if (a < 0x80 && b < 0x80 && (a | 0x20) != (b | 0x20)) return false;
  return strncasecmp(itemName.data(), name, nameLen) == 0;
}

STATUS checkName(const char* name, size_t nameLen) {
  if (name == nullptr || nameLen == 0 || nameLen > ITEM_NAME_MAX) return ERR_BAD_ARGUMENT;
  // A NUL would end the name early for every caller that reads it as a C string.
  if (memchr(name, '\0', nameLen) != nullptr) return ERR_BAD_ARGUMENT;
  return NOERROR;
}

// Copies the whole value, type word included. An empty result means the block could not be locked,
// as a block made here holds at least its type word. The caller's mutex keeps the block from being
// freed during the copy.
std::string itemBytes(const ItemRec& item) {
  const char* p = static_cast<const char*>(OSLockObject(item.value));
  if (p == nullptr) return std::string();
  std::string bytes(p, item.length);
  OSUnlockObject(item.value);
  return bytes;
}

// Returns 0 for a value that is no object or is too short to hold a whole FILEOBJECT after its
// type word.
DWORD objectIdOfValue(const BYTE* value, DWORD len) {
  if (value == nullptr || len < 2 + ODS_FILEOBJECT_SIZE || getU16(value, 0) != TYPE_OBJECT) return 0;
  // Two bytes of type word, then two bytes into the FILEOBJECT: the id is read at byte 4 of the
  // value.
  return getU32(value, 2 + 2);
}

}  // namespace qxp::nsf

namespace {

/* Name arguments: NULL or length 0 means "any item". */
bool anyName(const char* name, WORD nameLen) { return name == nullptr || nameLen == 0; }

void fillInfo(NOTEHANDLE h, const ItemRec& item, BLOCKID* retItem, WORD* retType, BLOCKID* retValue,
              DWORD* retValueLen) {
  if (retItem) *retItem = itemBlockId(h, item);
  if (retType) *retType = item.type;
  // This is the item's own block, not a copy, so the handle is of no use once freeItem has run.
  if (retValue) *retValue = BLOCKID{item.value, 0};
  if (retValueLen) *retValueLen = item.length;
}

void clearInfo(BLOCKID* retItem, WORD* retType, BLOCKID* retValue, DWORD* retValueLen) {
  if (retItem) *retItem = BLOCKID{0, 0};
  if (retType) *retType = 0;
  if (retValue) *retValue = BLOCKID{0, 0};
  if (retValueLen) *retValueLen = 0;
}

// Needs the mutex held. The outputs are written only on a match, so the callers clear them
// beforehand.
STATUS findFrom(NOTEHANDLE h, size_t start, const char* name, WORD nameLen, BLOCKID* retItem, WORD* retType,
                BLOCKID* retValue, DWORD* retValueLen, NoteRec& note) {
  for (size_t i = start; i < note.items.size(); ++i) {
    const ItemRec& item = note.items[i];
    if (anyName(name, nameLen) || nameMatches(item.name, name, nameLen)) {
      fillInfo(h, item, retItem, retType, retValue, retValueLen);
      return NOERROR;
    }
  }
  return ERR_ITEM_NOT_FOUND;
}

/* Appends a copy of raw bytes (type word first) as an item. */
STATUS appendRaw(NOTEHANDLE h, WORD flags, const char* name, WORD nameLen, const void* bytes, DWORD len,
                 BLOCKID* retItem) {
  if (retItem) *retItem = BLOCKID{0, 0};
  STATUS st = checkName(name, nameLen);
  if (st != NOERROR) return st;
  if (bytes == nullptr) return ERR_BAD_ARGUMENT;
  NoteRef note = noteOfHandle(h);
  if (!note) return ERR_BAD_HANDLE;
  DHANDLE block;
  // The name, the bytes and the handle have been checked by now, so no later step can return an
  // error and leave this block without an owner.
  st = makeRawValueBlock(bytes, len, &block);
  if (st != NOERROR) return st;
  std::lock_guard<std::mutex> lock(note->mutex);
  // Reading two bytes is allowed because makeRawValueBlock has already refused a shorter len.
  WORD type = getU16(bytes, 0);
  // An object value refers to its object by id, so the item also records the database of the note.
  ItemRec& item = addItem(*note, std::string(name, nameLen), flags, type, block, len,
                          type == TYPE_OBJECT ? note->db : DbRef());
  if (retItem) *retItem = itemBlockId(h, item);
  return NOERROR;
}

/* Locks a value BLOCKID given by a caller; null when it cannot be locked or
 * the range does not lie inside the block. */
const BYTE* lockCallerValue(BLOCKID value, DWORD len) {
  DWORD size = 0;
  if (OSMemGetSize(value.pool, &size) != NOERROR) return nullptr;
  // Written as a subtraction because block + len could wrap in a DWORD. In a block of 100 bytes,
  // offset 40 with length 60 passes and length 61 does not.
  if (value.block > size || len > size - value.block) return nullptr;
  const BYTE* p = static_cast<const BYTE*>(OSLockObject(value.pool));
  return p ? p + value.block : nullptr;
}

}  // namespace

STATUS NSFItemInfo(NOTEHANDLE hNote, const char* name, WORD nameLen, BLOCKID* retItem, WORD* retType,
                   BLOCKID* retValue, DWORD* retValueLen) {
  clearInfo(retItem, retType, retValue, retValueLen);
  NoteRef note = noteOfHandle(hNote);
  if (!note) return ERR_BAD_HANDLE;
  std::lock_guard<std::mutex> lock(note->mutex);
  return findFrom(hNote, 0, name, nameLen, retItem, retType, retValue, retValueLen, *note);
}

STATUS NSFItemInfoNext(NOTEHANDLE hNote, BLOCKID prevItem, const char* name, WORD nameLen, BLOCKID* retItem,
                       WORD* retType, BLOCKID* retValue, DWORD* retValueLen) {
  clearInfo(retItem, retType, retValue, retValueLen);
  NoteRef note = noteOfHandle(hNote);
  if (!note) return ERR_BAD_HANDLE;
  std::lock_guard<std::mutex> lock(note->mutex);
  // prevItem must still be in the note. A loop that deletes as it walks has to fetch the next item
  // before it deletes the current one.
  int at = itemIndex(*note, hNote, prevItem);
  if (at < 0) return ERR_BAD_ARGUMENT;
  return findFrom(hNote, static_cast<size_t>(at) + 1, name, nameLen, retItem, retType, retValue, retValueLen, *note);
}

void NSFItemQuery(NOTEHANDLE hNote, BLOCKID item, char* retName, WORD nameBufLen, WORD* retNameLen,
                  WORD* retFlags, WORD* retType, BLOCKID* retValue, DWORD* retValueLen) {
  if (retName && nameBufLen) retName[0] = '\0';
  if (retNameLen) *retNameLen = 0;
  if (retFlags) *retFlags = 0;
  clearInfo(nullptr, retType, retValue, retValueLen);
  NoteRef note = noteOfHandle(hNote);
  if (!note) return;
  std::lock_guard<std::mutex> lock(note->mutex);
  int at = itemIndex(*note, hNote, item);
  if (at < 0) return;
  const ItemRec& it = note->items[at];
  if (retName && nameBufLen) {
    // A buffer of 5 gives "Subj" and a NUL for the name "Subject", while *retNameLen still reports
    // 7, so the caller can tell that the name was cut.
    size_t n = it.name.size() < static_cast<size_t>(nameBufLen - 1) ? it.name.size() : nameBufLen - 1u;
    memcpy(retName, it.name.data(), n);
    retName[n] = '\0';
  }
  if (retNameLen) *retNameLen = static_cast<WORD>(it.name.size());
  if (retFlags) *retFlags = it.flags;
  fillInfo(hNote, it, nullptr, retType, retValue, retValueLen);
}

BOOL NSFItemIsPresent(NOTEHANDLE hNote, const char* name, WORD nameLen) {
  // NSFItemInfo would take an empty name as "any item" and report the first one as present.
  if (anyName(name, nameLen)) return FALSE;
  return NSFItemInfo(hNote, name, nameLen, nullptr, nullptr, nullptr, nullptr) == NOERROR;
}

STATUS NSFItemAppend(NOTEHANDLE hNote, WORD flags, const char* name, WORD nameLen, WORD type, const void* value,
                     DWORD valueLen) {
  STATUS st = checkName(name, nameLen);
  if (st != NOERROR) return st;
  NoteRef note = noteOfHandle(hNote);
  if (!note) return ERR_BAD_HANDLE;
  // A match uses up the prepared failure, so it is asked for only after the name and the handle
  // have passed.
  if ((st = hookedWriteFailure(name, nameLen)) != NOERROR) return st;
  DHANDLE block;
  st = makeValueBlock(type, value, valueLen, &block);
  if (st != NOERROR) return st;
  std::lock_guard<std::mutex> lock(note->mutex);
  addItem(*note, std::string(name, nameLen), flags, type, block, valueLen + 2,
          type == TYPE_OBJECT ? note->db : DbRef());
  return NOERROR;
}

STATUS NSFItemAppendByBLOCKID(NOTEHANDLE hNote, WORD flags, const char* name, WORD nameLen, BLOCKID value,
                              DWORD valueLen, BLOCKID* retItem) {
  if (retItem) *retItem = BLOCKID{0, 0};
  if (valueLen < 2) return ERR_BAD_ARGUMENT;
  // The name is not checked until appendRaw, so a missing one must be kept from the comparison in
  // hookedWriteFailure.
  if (name != nullptr && nameLen != 0) {
    STATUS failed = hookedWriteFailure(name, nameLen);
    if (failed != NOERROR) return failed;
  }
  // The block stays locked while appendRaw copies from it, and is unlocked on success and failure
  // alike.
  const BYTE* p = lockCallerValue(value, valueLen);
  if (p == nullptr) return ERR_BAD_HANDLE;
  STATUS st = appendRaw(hNote, flags, name, nameLen, p, valueLen, retItem);
  OSUnlockObject(value.pool);
  return st;
}

STATUS NSFItemAppendObject(NOTEHANDLE hNote, WORD flags, const char* name, WORD nameLen, BLOCKID value,
                           DWORD valueLen, BOOL fDealloc) {
  STATUS st = NSFItemAppendByBLOCKID(hNote, flags, name, nameLen, value, valueLen, nullptr);
  // The note has its own copy and the block is unlocked by now, so the caller's block can go.
  if (st == NOERROR && fDealloc) OSMemFree(value.pool);
  return st;
}

STATUS NSFItemDelete(NOTEHANDLE hNote, const char* name, WORD nameLen) {
  STATUS st = checkName(name, nameLen);
  if (st != NOERROR) return st;
  NoteRef note = noteOfHandle(hNote);
  if (!note) return ERR_BAD_HANDLE;
  std::lock_guard<std::mutex> lock(note->mutex);
  // One pass that closes the gaps, keeping the others in order: a body of
  // many parts is many items of one name.
  std::vector<ItemRec>& items = note->items;
  size_t kept = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (nameMatches(items[i].name, name, nameLen)) {
      freeItem(items[i]);
    } else {
      // Deleting A from A, B, A, C moves B to 0 and C to 1, and the erase below cuts from 2. Until
      // the first match kept equals i, and an item must not be moved onto itself.
      if (kept != i) items[kept] = std::move(items[i]);
      ++kept;
    }
  }
  // Must be worked out before the erase, which makes the two numbers equal.
  const bool any = kept != items.size();
  items.erase(items.begin() + static_cast<long>(kept), items.end());
  return any ? NOERROR : ERR_ITEM_NOT_FOUND;
}

STATUS NSFItemDeleteByBLOCKID(NOTEHANDLE hNote, BLOCKID item) {
  NoteRef note = noteOfHandle(hNote);
  if (!note) return ERR_BAD_HANDLE;
  std::lock_guard<std::mutex> lock(note->mutex);
  int at = itemIndex(*note, hNote, item);
  if (at < 0) return ERR_BAD_ARGUMENT;
  freeItem(note->items[at]);
  note->items.erase(note->items.begin() + at);
  return NOERROR;
}

STATUS NSFItemCopy(NOTEHANDLE hNote, BLOCKID item) {
  NoteRef target = noteOfHandle(hNote);
  if (!target) return ERR_BAD_HANDLE;
  // The pool of an item BLOCKID is the handle of the note that holds the item, which may be hNote
  // itself.
  NoteRef source = noteOfHandle(item.pool);
  if (!source) return ERR_BAD_ARGUMENT;
  std::string name, bytes;
  WORD flags, type;
  DbRef objectDb;
  PendingRef pending;
  {
    // Source and target are locked one after the other, never together: when both are the same
    // note, a second lock on its mutex would deadlock.
    std::lock_guard<std::mutex> lock(source->mutex);
    int at = itemIndex(*source, item.pool, item);
    if (at < 0) return ERR_BAD_ARGUMENT;
    const ItemRec& it = source->items[at];
    name = it.name;
    bytes = itemBytes(it);
    flags = it.flags;
    type = it.type;
    objectDb = it.objectDb;
    // The object of an attachment not saved yet lives while either note does.
    DWORD objectId = objectIdOfValue(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
    // The id alone does not settle it, as objects of different databases may share one; the file
    // has to match too.
    for (const PendingRef& p : source->attached)
      if (objectId && p->id == objectId && objectDb && p->db->sameFile(*objectDb)) pending = p;
  }
  if (bytes.size() < 2) return ERR_MEMORY;
  DHANDLE block;
  STATUS st = makeRawValueBlock(bytes.data(), static_cast<DWORD>(bytes.size()), &block);
  if (st != NOERROR) return st;
  std::lock_guard<std::mutex> lock(target->mutex);
  // The item keeps the source's objectDb, not the target's database, because that is where its
  // object id has a meaning.
  addItem(*target, name, flags, type, block, static_cast<DWORD>(bytes.size()), objectDb);
  if (pending) target->attached.push_back(std::move(pending));
  return NOERROR;
}

STATUS NSFItemScan(NOTEHANDLE hNote, ITEMSCANPROC proc, void* param) {
  if (proc == nullptr) return ERR_BAD_ARGUMENT;
  NoteRef note = noteOfHandle(hNote);
  if (!note) return ERR_BAD_HANDLE;
  // The serials are noted once at the start, so items appended during the scan are not visited.
  std::vector<DWORD> serials;
  {
    std::lock_guard<std::mutex> lock(note->mutex);
    for (const ItemRec& it : note->items) serials.push_back(it.serial);
  }
  // The callback gets copies, so it may change the note while the scan runs.
  for (DWORD serial : serials) {
    std::string name, bytes;
    WORD flags = 0;
    {
      std::lock_guard<std::mutex> lock(note->mutex);
      int at = itemIndex(*note, hNote, BLOCKID{hNote, serial});
      // Deleted by the callback or another thread since the serials were noted.
      if (at < 0) continue;
      const ItemRec& it = note->items[at];
      name = it.name;
      bytes = itemBytes(it);
      flags = it.flags;
    }
    // No lock is held here, so the callback may use the item calls on this same note. It works on
    // copies: changes to the bytes do not reach the item.
    STATUS st = proc(0, flags, name.data(), static_cast<WORD>(name.size()), bytes.data(),
                     static_cast<DWORD>(bytes.size()), param);
    if (st != NOERROR) return st;
  }
  return NOERROR;
}
