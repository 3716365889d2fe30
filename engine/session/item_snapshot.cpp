/*
 * Copies of a note's items kept in memory for putting them back
 * (item_snapshot.h).
 */
#include "engine/session/item_snapshot.h"

#include <cstring>

#include "platform/nsfitem.h"
#include "platform/osmem.h"

// Copies every item of one name out of an open note and later writes the copies back in the order
// they were read. Take comes first, because Restore works on the note handle and name that Take
// stored; the note must still be open by then. Restore first clears the name, so what replaced the
// items does not stay beside them.
STATUS ItemSnapshot::Take(NOTEHANDLE note, const char* name) {
  note_ = note;
  name_ = name != nullptr ? name : "";
  items_.clear();
  if (note == NULLHANDLE || name_.empty()) return ERR_BAD_ARGUMENT;
  const WORD nameLength = (WORD)name_.size();
  BLOCKID item{}, value{};
  DWORD length = 0;
  WORD type = 0;
  STATUS st = NSFItemInfo(note, name_.c_str(), nameLength, &item, &type, &value, &length);
  if (st != NOERROR) return st;
  while (st == NOERROR) {
    WORD flags = 0;
    NSFItemQuery(note, item, nullptr, 0, nullptr, &flags, nullptr, nullptr, nullptr);
    const BYTE* bytes = static_cast<const BYTE*>(OSLockObject(value.pool));
    if (bytes == nullptr) return ERR_MEMORY;
    bytes += value.block;
    Entry entry{flags, type, {}};
    // The value's first two bytes are the type word, kept separately in the entry: a length of 12
    // stores 10 bytes, and 2 or less an empty value.
    if (length > 2) entry.value.assign(bytes + 2, bytes + length);
    OSUnlockObject(value.pool);
    items_.push_back(std::move(entry));
    BLOCKID next{};
    st = NSFItemInfoNext(note, item, name_.c_str(), nameLength, &next, &type, &value, &length);
    item = next;
  }
  // Running out of further items is how the walk normally ends, so only another status reaches the
  // caller.
  return st == ERR_ITEM_NOT_FOUND ? (STATUS)NOERROR : st;
}

STATUS ItemSnapshot::Restore() const {
  if (note_ == NULLHANDLE || name_.empty()) return ERR_BAD_ARGUMENT;
  const WORD nameLength = (WORD)name_.size();
  STATUS st = NSFItemDelete(note_, name_.c_str(), nameLength);
  // The name may already be gone from the note; the copies are then simply appended.
  if (st != NOERROR && st != ERR_ITEM_NOT_FOUND) return st;
  for (const Entry& entry : items_) {
    st = NSFItemAppend(note_, entry.flags, name_.c_str(), nameLength, entry.type,
                       entry.value.empty() ? nullptr : entry.value.data(), (DWORD)entry.value.size());
    if (st != NOERROR) return st;
  }
  return NOERROR;
}
