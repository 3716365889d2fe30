/*
 * Named caches of the session (see caches.h): creating, appending to,
 * measuring, reading back, translating and freeing them.
 */
#include "engine/session/caches.h"

#include <cstring>

#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "platform/nls.h"

namespace {

// Bytes kept under a name are spread over segments of one linked list, internal->cache_list, where
// the segments of different names stand mixed; methods find theirs by walking the list and
// comparing names. CreateCachedStuff links new segments at the tail, so list order is storage
// order and a reader joins the pieces front to back. Appends fill open segments before they create
// more, while data with a nonzero kind gets one closed segment of its own. The two cleanup methods
// unlink a segment and then give its three allocations back through freeSegment.
const char* const kNoName = "n/a";

bool named(const cachedstuff_info* seg, const char* name) {
  return seg->name != nullptr && strcmp(seg->name, name) == 0;
}

// Readers skip segments without stored bytes, such as a buffer from GetCacheBuffer whose used
// count is still 0.
bool readable(const cachedstuff_info* seg) { return seg->capacity > 0 && seg->data != nullptr && seg->used > 0; }

DWORD appendSegmentSize(const char* name) {
  return strcmp(name, QX_ACTONTEXT_CACHE) == 0 ? QX_ACTONTEXT_SEGMENT_SIZE : QX_CACHE_SEGMENT_SIZE;
}

char* copyName(const char* name) {
  size_t n = strlen(name);
  char* copy = new char[n + 1];
  memcpy(copy, name, n + 1);
  return copy;
}

// Frees but does not unlink: a caller takes the segment off cache_list first, or the list keeps a
// dangling pointer. The data goes back to the session's pool, the name and the struct to the heap.
void freeSegment(LSXLsiSession* session, cachedstuff_info* seg) {
  if (seg->data != nullptr) OmbryDeallocatePtr(session, seg->data);
  delete[] seg->name;
  delete seg;
}

/* Bytes of the LMBCS character at p, never more than what is left. */
size_t characterBytes(const BYTE* p, size_t left, NLS_PINFO lmbcs) {
  WORD n = 0;
  // A byte that cannot be measured counts as a character of one byte, so the loops that add this
  // result always move on.
  if (NLS_string_bytes(p, 1, &n, lmbcs) != NLS_SUCCESS || n == 0) n = 1;
  return n < left ? n : left;
}

/* The longest run of whole characters from p within room bytes (at least
 * one byte, so that a walk always moves on). */
size_t wholeCharactersWithin(const BYTE* p, size_t left, size_t room, NLS_PINFO lmbcs) {
  size_t at = 0;
  while (at < left) {
    size_t n = characterBytes(p + at, left - at, lmbcs);
    // Stops before the character that would cross room: characters of 1, 3 and 3 bytes with room 5
    // end at 4, since 4 + 3 is 7.
    if (at + n > room) break;
    at += n;
  }
  return at > 0 ? at : 1;
}

}  // namespace

cachedstuff_info* LSXLsiSession::CreateCachedStuff(DWORD capacity, const char* name) {
  if (internal == nullptr) return nullptr;
  // A segment created without a name can later be found, and cleaned up, under "n/a".
  const char* tag = name ? name : kNoName;
  char* data = static_cast<char*>(OmbryAllocatePtr(this, 4147, tag, capacity, TRUE));
  // Without memory nothing is kept: no reader could take data from it.
  if (data == nullptr) return nullptr;

  cachedstuff_info* seg = new cachedstuff_info();
  seg->capacity = capacity;
  seg->used = 0;
  seg->closed = 0;
  seg->kind = 0;
  seg->name = copyName(tag);
  seg->data = data;
  seg->next = nullptr;
  // Walking the address of the link, not the segment, lets an empty list and a filled one be
  // extended by the same assignment.
  cachedstuff_info** at = &internal->cache_list;
  while (*at != nullptr) at = &(*at)->next;
  *at = seg;
  return seg;
}

// Returns how many of the caller's bytes were stored; fewer than length means that a new segment
// could not be created on the way.
DWORD LSXLsiSession::CopyToCachedStuff(DWORD length, const char* name, const void* data, WORD kind) {
  if (internal == nullptr || name == nullptr || data == nullptr || length == 0) return 0;
  const char* bytes = static_cast<const char*>(data);

  if (kind != 0) {
    // Closing the earlier segments keeps the order: a later append would otherwise fill room that
    // stands before the whole segment. They stay closed even if the whole segment cannot be
    // created and the data is appended below instead.
    for (cachedstuff_info* seg = internal->cache_list; seg != nullptr; seg = seg->next)
      if (named(seg, name)) seg->closed = 1;
    // The extra byte is for the NUL; at UINT32_MAX the sum would wrap to a capacity of 0.
    cachedstuff_info* whole = length < UINT32_MAX ? CreateCachedStuff(length + 1, name) : nullptr;
    if (whole != nullptr) {
      memcpy(whole->data, bytes, length);
      whole->data[length] = '\0';
      // Five bytes give a used count of 6, which LengthOfCachedStuff reports, while this call
      // returns 5.
      whole->used = length + 1;  // the NUL counts
      whole->closed = 1;
      whole->kind = kind;
      return length;
    }
  }

  const DWORD segmentSize = appendSegmentSize(name);
  cachedstuff_info* last = nullptr;
  // The last open segment is wanted, not the first with room: filling an earlier one would put new
  // bytes ahead of older ones.
  for (cachedstuff_info* seg = internal->cache_list; seg != nullptr; seg = seg->next)
    if (named(seg, name) && !seg->closed) last = seg;
  cachedstuff_info* seg = nullptr;
  if (last != nullptr && last->used < last->capacity && last->data != nullptr) seg = last;
  if (seg == nullptr) seg = CreateCachedStuff(segmentSize, name);
  if (seg == nullptr) return 0;

  DWORD stored = 0;
  for (;;) {
    // 100,000 bytes for a new cache with the general segment size put 65,406 into the first
    // segment; the walk then reaches the end of the list, and a second segment takes the other
    // 34,594.
    for (; seg != nullptr; seg = seg->next) {
      if (!named(seg, name) || seg->closed || seg->data == nullptr || seg->used >= seg->capacity) continue;
      DWORD take = seg->capacity - seg->used;
      if (take > length - stored) take = length - stored;
      memcpy(seg->data + seg->used, bytes + stored, take);
      seg->used += take;
      stored += take;
      if (stored == length) return length;
    }
    seg = CreateCachedStuff(segmentSize, name);
    if (seg == nullptr) return stored;
  }
}

DWORD LSXLsiSession::LengthOfCachedStuff(const char* name) {
  if (internal == nullptr || name == nullptr) return 0;
  DWORD total = 0;
  for (cachedstuff_info* seg = internal->cache_list; seg != nullptr; seg = seg->next)
    if (named(seg, name)) total += seg->used;
  return total;
}

// A segment with nothing stored also counts, so a cache can exist while its length is 0.
int LSXLsiSession::CachedStuffExists(const char* name) {
  if (internal == nullptr || name == nullptr || *name == '\0') return 0;
  for (cachedstuff_info* seg = internal->cache_list; seg != nullptr; seg = seg->next)
    if (named(seg, name)) return 1;
  return 0;
}

cachedstuff_info* LSXLsiSession::GetNextCache(const char* name, cachedstuff_info* after) {
  if (internal == nullptr || name == nullptr) return nullptr;
  // The walk reads the link of the given segment, so that one must still be alive: fetch the next
  // segment before freeing the current one.
  for (cachedstuff_info* seg = after ? after->next : internal->cache_list; seg != nullptr; seg = seg->next)
    if (named(seg, name)) return seg;
  return nullptr;
}

// Copies raw bytes and adds no terminator. The cut at limit ignores character bounds: segments of
// 6 and 8 bytes with limit 10 give 6 and then 4.
DWORD LSXLsiSession::CopyFromCachedStuff(DWORD limit, const char* name, void* destination) {
  if (internal == nullptr || destination == nullptr || limit == 0 || name == nullptr) return 0;
  char* out = static_cast<char*>(destination);
  DWORD copied = 0;
  for (cachedstuff_info* seg = internal->cache_list; seg != nullptr; seg = seg->next) {
    if (!named(seg, name) || !readable(seg)) continue;
    DWORD room = limit - copied;
    if (seg->used <= room) {
      memcpy(out + copied, seg->data, seg->used);
      copied += seg->used;
    } else {
      memcpy(out + copied, seg->data, room);
      copied += room;
      break;
    }
  }
  return copied;
}

DWORD LSXLsiSession::TranslateFromCachedStuff(DWORD limit, const char* name, void* destination, WORD csid) {
  if (internal == nullptr || destination == nullptr || limit == 0 || name == nullptr) return 0;
  NLS_PINFO charset = NULLHANDLE;
  // From here on the loaded set must be released, so the loops below leave by break or by their
  // conditions and reach the unload at the end.
  if (NLS_load_charset(csid, &charset) != NLS_SUCCESS) return 0;
  BYTE* out = static_cast<BYTE*>(destination);
  DWORD written = 0;
  bool full = false;

  for (cachedstuff_info* seg = internal->cache_list; seg != nullptr && written < limit && !full;
       seg = seg->next) {
    if (!named(seg, name) || !readable(seg)) continue;
    const BYTE* text = reinterpret_cast<const BYTE*>(seg->data);
    size_t at = 0;
    while (at < seg->used && written < limit) {
      size_t rest = seg->used - at;
      size_t room = limit - written;
      // One translation call counts in WORDs.
      if (room > 0xFFFE) room = 0xFFFE;
      // The source piece is held to the output room and ends between characters, so one call does
      // not get half a character at the cut. If the output comes out shorter than the piece, the
      // loop goes on with the room left.
      size_t piece = rest <= room ? rest : wholeCharactersWithin(text + at, rest, room, internal->lmbcs);
      WORD outSize = (WORD)room;
      // outSize goes in as the room and comes back as the bytes written. A failure other than a
      // full buffer does not end the walk; the piece is passed over.
      NLS_STATUS st = NLS_translate(text + at, (WORD)piece, out + written, &outSize,
                                    NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM, charset);
      written += outSize;
      // The NUL is not counted and is missing when the text fills limit exactly, so a caller must
      // rely on the returned length.
      if (written < limit) out[written] = '\0';
      at += piece;
      // The translation outgrew the room: the destination is full.
      if (st == NLS_BUFFERTOOSMALL) {
        full = true;
        break;
      }
    }
  }
  NLS_unload_charset(charset);
  return written;
}

int LSXLsiSession::MultibyteCharactersInCachedStuff(const char* name, int allKinds) {
  if (internal == nullptr || name == nullptr || *name == '\0') return 0;
  for (cachedstuff_info* seg = internal->cache_list; seg != nullptr; seg = seg->next) {
    if (!named(seg, name) || !readable(seg) || (seg->kind != 0 && !allKinds)) continue;
    const BYTE* text = reinterpret_cast<const BYTE*>(seg->data);
    for (size_t at = 0; at < seg->used;) {
      size_t n = characterBytes(text + at, seg->used - at, internal->lmbcs);
      // Characters of several bytes that begin with a byte from 0 to 3 or with 20 do not count
      // here; the walk still steps over them whole.
      if (n > 1 && text[at] > 3 && text[at] != 20) return 1;
      at += n;
    }
  }
  return 0;
}

// Hands out room without claiming it: the free bytes begin at data + used, and used stays as it
// was until the caller raises it. Segments stored whole are full and so never match.
cachedstuff_info* LSXLsiSession::GetCacheBuffer(DWORD size, const char* name) {
  if (internal == nullptr || name == nullptr || size == 0) return nullptr;
  cachedstuff_info* found = nullptr;
  for (cachedstuff_info* seg = internal->cache_list; seg != nullptr; seg = seg->next)
    if (named(seg, name) && seg->capacity - seg->used >= size) found = seg;
  if (found != nullptr) return found;
  DWORD capacity = QX_CACHE_SEGMENT_SIZE;
  // For the callback text cache 16,000 bytes get a segment of 16,351, 20,000 one of 65,406, and
  // 70,000 one of exactly that size.
  if (strcmp(name, QX_ACTONTEXT_CACHE) == 0 && size <= QX_ACTONTEXT_SEGMENT_SIZE) capacity = QX_ACTONTEXT_SEGMENT_SIZE;
  // A caller writes size bytes into the buffer: never hand out less room.
  if (capacity < size) capacity = size;
  return CreateCachedStuff(capacity, name);
}

void LSXLsiSession::CleanUpCachedStuff(const char* name) {
  if (internal == nullptr) return;
  cachedstuff_info** at = &internal->cache_list;
  while (*at != nullptr) {
    cachedstuff_info* seg = *at;
    // A null name matches every segment and empties the whole list. After an unlink the walk stays
    // on the same link, which already leads to the next segment.
    if (name == nullptr || named(seg, name)) {
      *at = seg->next;
      freeSegment(this, seg);
    } else {
      at = &seg->next;
    }
  }
}

void LSXLsiSession::CleanUpPartialCachedStuff(cachedstuff_info* segment) {
  if (segment == nullptr) return;
  if (internal != nullptr) {
    for (cachedstuff_info** at = &internal->cache_list; *at != nullptr; at = &(*at)->next) {
      if (*at == segment) {
        *at = segment->next;
        break;
      }
    }
  }
  // The segment is freed whether or not the list held it, so the caller's pointer is dead after
  // this call.
  freeSegment(this, segment);
}
