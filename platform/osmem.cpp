/*
 * Memory handles and text lists (see osmem.h).
 */
#include "platform/standin/osmem.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/standin/bytes.h"
#include "platform/standin/handles.h"

namespace {

// Larger requests are refused as the platform refuses them: a status, not a throw.
constexpr DWORD kMaxBlock = 1u << 30;

/* Small blocks (most item values) keep their bytes inside the block, so
 * that one allocation holds both. */
constexpr DWORD kInlineBytes = 64;

// The storage behind a handle of either kind. data points at inlineBytes or into heap, so a Block
// must never be copied or moved in memory; it is held by shared_ptr for that reason. mutex guards
// the lock count and a reallocation's change of address.
struct Block {
  std::mutex mutex;
  BYTE* data = nullptr;  // inlineBytes or heap
  std::unique_ptr<BYTE[]> heap;
  DWORD size = 0;
  DWORD locks = 0;
  alignas(16) BYTE inlineBytes[kInlineBytes];

  /* Room for size bytes (at least one), zero-filled unless init is given. */
  bool place(DWORD newSize, const void* init) {
    // An empty block still gets one byte, so its data is not null and a null from a lock means a
    // bad handle. Room of 64 stays inline, 65 goes to the heap.
    const DWORD room = newSize ? newSize : 1;
    if (room <= kInlineBytes) {
      data = inlineBytes;
    } else {
      // These bytes are uninitialised; the copy or the memset below fills all of them.
      heap.reset(new (std::nothrow) BYTE[room]);
      data = heap.get();
      if (data == nullptr) return false;
    }
    if (init != nullptr && newSize > 0) memcpy(data, init, newSize);
    else memset(data, 0, room);
    size = newSize;
    return true;
  }
};

std::atomic<int> gFailNext{0};

// Takes one planned failure, if there is one. A failed exchange reloads n, so the loop tests the
// current count again and two threads cannot spend the same failure: a count of 2 fails two
// requests.
bool consumeFailure() {
  int n = gFailNext.load();
  while (n > 0) {
    if (gFailNext.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

/* A new block, zero-filled or holding a copy of init. */
STATUS allocate(qxp::HandleKind kind, DWORD size, DWORD* ret, const void* init = nullptr) {
  if (ret == nullptr) return ERR_BAD_ARGUMENT;
  *ret = NULLHANDLE;
  // The planned failure is tested first, so a request that is also too large still uses one up.
  if (consumeFailure() || size > kMaxBlock) return ERR_MEMORY;
  auto block = std::make_shared<Block>();
  if (!block->place(size, init)) return ERR_MEMORY;
  *ret = qxp::registerHandle(kind, block);
  return NOERROR;
}

// The returned shared_ptr keeps the block alive for the rest of the call, even if another thread
// frees the handle meanwhile.
std::shared_ptr<Block> find(DWORD handle, qxp::HandleKind kind) {
  return qxp::lookupHandleAs<Block>(handle, kind);
}

// The pointer is used after the mutex is released. What holds its address steady from then on is
// the raised count, which makes OSMemRealloc refuse the block.
void* lock(DWORD handle, qxp::HandleKind kind) {
  auto b = find(handle, kind);
  if (!b) return nullptr;
  std::lock_guard<std::mutex> g(b->mutex);
  ++b->locks;
  return b->data;
}

// TRUE means one lock was taken back, not that the block is now unlocked; an unlock without a
// matching lock gives FALSE and leaves the count at 0.
BOOL unlock(DWORD handle, qxp::HandleKind kind) {
  auto b = find(handle, kind);
  if (!b) return FALSE;
  std::lock_guard<std::mutex> g(b->mutex);
  if (b->locks == 0) return FALSE;
  --b->locks;
  return TRUE;
}

DWORD prefixBytes(BOOL prefix) { return prefix ? 2 : 0; }

}  // namespace

STATUS OSMemAlloc(WORD blockType, DWORD size, DHANDLE* retHandle) {
  return allocate(qxp::HandleKind::MemBlock, size, retHandle);
}

STATUS qxp::memAllocCopy(const void* bytes, DWORD size, DHANDLE* retHandle) {
  return allocate(qxp::HandleKind::MemBlock, size, retHandle, bytes);
}

void* OSLockObject(DHANDLE handle) { return lock(handle, qxp::HandleKind::MemBlock); }

BOOL OSUnlockObject(DHANDLE handle) { return unlock(handle, qxp::HandleKind::MemBlock); }

STATUS OSMemFree(DHANDLE handle) { return qxp::releaseHandle(handle, qxp::HandleKind::MemBlock); }

STATUS OSMemGetSize(DHANDLE handle, DWORD* retSize) {
  auto b = find(handle, qxp::HandleKind::MemBlock);
  if (!b) return ERR_BAD_HANDLE;
  if (retSize) *retSize = b->size;
  return NOERROR;
}

STATUS OSMemRealloc(DHANDLE handle, DWORD newSize) {
  auto b = find(handle, qxp::HandleKind::MemBlock);
  if (!b) return ERR_BAD_HANDLE;
  std::lock_guard<std::mutex> g(b->mutex);
  if (b->locks != 0) return ERR_BAD_ARGUMENT;
  if (consumeFailure() || newSize > kMaxBlock) return ERR_MEMORY;
  // The trailing parentheses zero the new bytes, so growing from 10 to 100 keeps 10 bytes and adds
  // 90 zeros. The result is on the heap even when it would fit inline, and a failure up to here
  // leaves the old block as it was.
  std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[newSize ? newSize : 1]());
  if (!data) return ERR_MEMORY;
  memcpy(data.get(), b->data, newSize < b->size ? newSize : b->size);
  // This frees any earlier heap bytes, so it has to follow the copy.
  b->heap = std::move(data);
  b->data = b->heap.get();
  b->size = newSize;
  return NOERROR;
}

STATUS OSMemoryAllocate(DWORD blockType, DWORD size, MEMHANDLE* retHandle) {
  return allocate(qxp::HandleKind::MemoryBlock, size, retHandle);
}

void* OSMemoryLock(MEMHANDLE handle) { return lock(handle, qxp::HandleKind::MemoryBlock); }

BOOL OSMemoryUnlock(MEMHANDLE handle) { return unlock(handle, qxp::HandleKind::MemoryBlock); }

STATUS OSMemoryFree(MEMHANDLE handle) { return qxp::releaseHandle(handle, qxp::HandleKind::MemoryBlock); }

DWORD OSMemoryGetSize(MEMHANDLE handle) {
  auto b = find(handle, qxp::HandleKind::MemoryBlock);
  return b ? b->size : 0;
}

/* Lists live in a block of MAX_LIST_BYTES so that they never move while the
 * caller holds the pointer ListAllocate returned. */
STATUS ListAllocate(WORD listEntries, WORD textSize, BOOL prefixDataType, DHANDLE* rethList, void** retpList,
                    WORD* retListSize) {
  if (rethList == nullptr) return ERR_BAD_ARGUMENT;
  *rethList = NULLHANDLE;
  if (retpList) *retpList = nullptr;
  // Summed as DWORD, so a large request exceeds the limit instead of wrapping. With the prefix, 3
  // entries and 10 bytes of text it is 2 + 2 + 6 + 10 = 20.
  DWORD size = prefixBytes(prefixDataType) + 2 + 2u * listEntries + textSize;
  if (size > MAX_LIST_BYTES) return ERR_LIST_FULL;
  DHANDLE h;
  STATUS st = OSMemAlloc(MEM_SHARE, MAX_LIST_BYTES, &h);
  if (st != NOERROR) return st;
  BYTE* p = static_cast<BYTE*>(OSLockObject(h));
  DWORD at = 0;
  if (prefixDataType) {
    qxp::putU16(p, 0, TYPE_TEXT_LIST);
    at = 2;
  }
  qxp::putU16(p, at, listEntries);  // entries start empty; their lengths are 0
  *rethList = h;
  // The lock passes to the caller along with the pointer; a caller that takes no pointer gets the
  // list unlocked.
  if (retpList)
    *retpList = p;
  else
    OSUnlockObject(h);
  if (retListSize) *retListSize = (WORD)size;
  return NOERROR;
}

STATUS ListAddEntry(DHANDLE hList, BOOL prefixDataType, WORD* pListSize, WORD entryNumber, const char* text,
                    WORD textSize) {
  if (pListSize == nullptr || (text == nullptr && textSize != 0)) return ERR_BAD_ARGUMENT;
  // This lock nests on one the caller may still hold from ListAllocate, and is given back below on
  // success and refusal alike.
  BYTE* p = static_cast<BYTE*>(OSLockObject(hList));
  if (p == nullptr) return ERR_BAD_HANDLE;
  DWORD blockSize = 0;
  OSMemGetSize(hList, &blockSize);
  STATUS st = NOERROR;
  DWORD base = prefixBytes(prefixDataType);
  WORD count = qxp::getU16(p, base);
  DWORD oldSize = *pListSize;
  DWORD newSize = oldSize + 2 + textSize;
  // An entryNumber equal to count is allowed and appends.
  if (entryNumber > count) {
    st = ERR_BAD_ARGUMENT;
  } else if (newSize > MAX_LIST_BYTES || newSize > blockSize || oldSize < base + 2 + 2u * count) {
    st = ERR_LIST_FULL;
  } else {
    // Inserting "xyz" at 0 before a lone "ab" without prefix: oldSize is 6 and textAt 4, so "ab"
    // moves from 4 to 7 and "xyz" lands at 4. Then the 7 bytes from offset 2 move to 4, the length
    // 3 goes in at 2, and the new size is 11.
    DWORD lengthsEnd = base + 2 + 2u * count;
    DWORD textAt = lengthsEnd;
    for (WORD i = 0; i < entryNumber; ++i) textAt += qxp::getU16(p, base + 2 + 2u * i);
    // Open the text gap, then the gap for the new length word.
    memmove(p + textAt + textSize, p + textAt, oldSize - textAt);
    memcpy(p + textAt, text, textSize);
    DWORD lenAt = base + 2 + 2u * entryNumber;
    memmove(p + lenAt + 2, p + lenAt, oldSize + textSize - lenAt);
    qxp::putU16(p, lenAt, textSize);
    qxp::putU16(p, base, count + 1);
    *pListSize = (WORD)newSize;
  }
  OSUnlockObject(hList);
  return st;
}

WORD ListGetNumEntries(const void* list, BOOL prefixDataType) {
  if (list == nullptr) return 0;
  return qxp::getU16(static_cast<const BYTE*>(list), prefixBytes(prefixDataType));
}

STATUS ListGetText(const void* list, BOOL prefixDataType, WORD entryNumber, char** retTextPointer,
                   WORD* retTextLength) {
  if (list == nullptr) return ERR_BAD_ARGUMENT;
  const BYTE* p = static_cast<const BYTE*>(list);
  DWORD base = prefixBytes(prefixDataType);
  WORD count = qxp::getU16(p, base);
  if (entryNumber >= count) return ERR_ITEM_NOT_FOUND;
  // The texts lie end to end with no terminator, so the caller needs the length as well; the
  // pointer leads into the list itself.
  DWORD at = base + 2 + 2u * count;
  for (WORD i = 0; i < entryNumber; ++i) at += qxp::getU16(p, base + 2 + 2u * i);
  if (retTextPointer) *retTextPointer = reinterpret_cast<char*>(const_cast<BYTE*>(p + at));
  if (retTextLength) *retTextLength = qxp::getU16(p, base + 2 + 2u * entryNumber);
  return NOERROR;
}

// Adds up the stored lengths rather than relying on a kept size: entries of 3 and 2 bytes without
// prefix give 2 + 4 + 5 = 11.
WORD ListGetSize(const void* list, BOOL prefixDataType) {
  if (list == nullptr) return 0;
  const BYTE* p = static_cast<const BYTE*>(list);
  DWORD base = prefixBytes(prefixDataType);
  WORD count = qxp::getU16(p, base);
  DWORD size = base + 2 + 2u * count;
  for (WORD i = 0; i < count; ++i) size += qxp::getU16(p, base + 2 + 2u * i);
  return (WORD)size;
}

namespace qxp {
// Replaces the count rather than adding to it; 0 cancels what is left. Both allocators and
// OSMemRealloc draw on it.
void failNextAllocations(int n) { gFailNext.store(n); }
size_t liveMemoryBlocks() {
  return liveHandleCount(HandleKind::MemBlock) + liveHandleCount(HandleKind::MemoryBlock);
}
}  // namespace qxp
