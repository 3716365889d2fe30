#include "support/note_items.h"

#include <cstring>

#include "platform/nsf.h"
#include "platform/osmem.h"

namespace qxtest {

std::vector<std::vector<BYTE>> ItemValues(NOTEHANDLE note, const char* name) {
  std::vector<std::vector<BYTE>> out;
  BLOCKID item{}, value{};
  DWORD length = 0;
  STATUS st = NSFItemInfo(note, name, (WORD)strlen(name), &item, nullptr, &value, &length);
  while (st == NOERROR) {
    const BYTE* p = static_cast<const BYTE*>(OSLockObject(value.pool)) + value.block;
    out.emplace_back(p, p + length);
    OSUnlockObject(value.pool);
    BLOCKID next{};
    st = NSFItemInfoNext(note, item, name, (WORD)strlen(name), &next, nullptr, &value, &length);
    item = next;
  }
  return out;
}

}  // namespace qxtest
