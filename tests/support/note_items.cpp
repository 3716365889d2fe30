/*
 * Reads a note's items back for comparison and undoes the line wrapping of printed HTML. Items are
 * walked by name until a call returns something other than NOERROR.
 */
#include "support/note_items.h"

#include <cstring>

#include "platform/standin/nsf.h"
#include "platform/standin/osmem.h"

namespace qxtest {

std::vector<std::vector<BYTE>> ItemValues(NOTEHANDLE note, const char* name) {
  std::vector<std::vector<BYTE>> out;
  BLOCKID item{}, value{};
  DWORD length = 0;
  STATUS st = NSFItemInfo(note, name, (WORD)strlen(name), &item, nullptr, &value, &length);
  while (st == NOERROR) {
    const BYTE* p = static_cast<const BYTE*>(OSLockObject(value.pool)) + value.block;
    // Copied before the unlock, as the pointer holds only while the pool is locked.
    out.emplace_back(p, p + length);
    OSUnlockObject(value.pool);
    BLOCKID next{};
    st = NSFItemInfoNext(note, item, name, (WORD)strlen(name), &next, nullptr, &value, &length);
    item = next;
  }
  return out;
}

std::vector<std::string> ItemValueBytes(NOTEHANDLE note, const char* name) {
  std::vector<std::string> out;
  for (const std::vector<BYTE>& value : ItemValues(note, name)) {
    // Values too short for a type word are dropped, so positions here can differ from those in
    // ItemValues.
    if (value.size() >= 2) out.emplace_back(reinterpret_cast<const char*>(value.data()) + 2, value.size() - 2);
  }
  return out;
}

std::string UnwrappedHTML(const std::string& printed) {
  std::string out;
  for (size_t i = 0; i < printed.size(); ++i) {
    if (printed[i] != '\n') {
      out += printed[i];
      continue;
    }
    while (i + 1 < printed.size() && printed[i + 1] == ' ') ++i;
    // A line ending in href= followed by an indented "x" becomes href="x" with no blank between.
    if (out.empty() || out.back() != '=') out += ' ';
  }
  return out;
}

}  // namespace qxtest
