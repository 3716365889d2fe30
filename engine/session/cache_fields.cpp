/*
 * Named caches written into a note: each segment of a cache becomes one text
 * item of the note.
 */
#include <cstring>

#include "engine/session/caches.h"
#include "engine/session/lsxsessi.h"
#include "platform/nsf.h"

DWORD LSXLsiSession::CopyFromCachedStuffToField(NOTEHANDLE note, const char* name, const char* itemName) {
  if (note == NULLHANDLE || internal == nullptr || name == nullptr || itemName == nullptr) return 0;
  const WORD itemNameLength = (WORD)strlen(itemName);
  DWORD appended = 0;
  for (cachedstuff_info* seg = internal->cache_list; seg != nullptr; seg = seg->next) {
    if (seg->name == nullptr || strcmp(seg->name, name) != 0) continue;
    if (seg->capacity == 0 || seg->used == 0 || seg->data == nullptr) continue;
    if (NSFItemAppend(note, 0, itemName, itemNameLength, TYPE_TEXT, seg->data, seg->used) == NOERROR)
      appended += seg->used;
  }
  return appended;
}
