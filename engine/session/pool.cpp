/*
 * The session's memory pool (see pool.h): size classes, reuse of released
 * blocks, large heap blocks, release, free-all and the usage reports.
 *
 * A session that loads a large item holds thousands of blocks (a copy of
 * each stored segment, a record of each), so finding a free block of a
 * size, the block of an address or a block's place in the list never walks
 * the list: the session's pool index keeps the free blocks by size, the
 * blocks by the address of their memory, and the first block of each size
 * in the list, which is doubly linked. The list itself stays in descending
 * order of size for the reports and the excess trimming.
 *
 * The free blocks of a size are a list linked through the blocks
 * themselves, the one released last first: a message takes and gives back
 * the same few blocks again and again, and neither costs a heap block of
 * the index, and the block handed out is the one used last.
 */
#include "engine/session/pool.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/session/lsxsessi.h"
#include "engine/session/zero_fill.h"
#include "platform/addin.h"
#include "platform/osmem.h"

namespace {

/* Large requests are rounded up to this many bytes. */
constexpr uint64_t kLargeGranule = 16384;
/* Requests above this are cut to kLargeCut before rounding. */
constexpr uint64_t kLargeLimit = 4294967250u;
constexpr uint64_t kLargeCut = 4294967251u;

/* What OmbryFreeUpExcess lets the pool keep. */
constexpr int64_t kKeepBlocks = 1500;
constexpr int64_t kKeepBytes = 3270300;
constexpr int64_t kKeepLargeBytes = 1962180;

const char* const kMemoryErrorText = "Tarvo: Memory allocation error";

}  // namespace

struct ombry_pool_index {
  /* The first block of each size in the list, largest size first. */
  std::map<DWORD, ombry_allocation*, std::greater<DWORD>> first_of_size;
  ombry_allocation* tail = nullptr;
  /* The first of the free blocks of each size (NULL: none free now), in
   * ascending order of size. A size keeps its entry once it has one: a
   * session uses few sizes, and takes and frees blocks of them all along. */
  std::vector<std::pair<DWORD, ombry_allocation*>> free_by_size;
  /* Blocks whose memory is locked, by its address. */
  std::unordered_map<const void*, ombry_allocation*> by_data;
};

namespace {

ombry_pool_index* indexOf(LSXLsiSession* session) {
  _internal_SESS* s = session->internal;
  if (s->pool_index == nullptr) s->pool_index = new ombry_pool_index;
  return s->pool_index;
}

/* The entry of the free blocks of the size, or where it would go. */
std::vector<std::pair<DWORD, ombry_allocation*>>::iterator freeEntry(ombry_pool_index* index, DWORD size) {
  return std::lower_bound(index->free_by_size.begin(), index->free_by_size.end(), size,
                          [](const std::pair<DWORD, ombry_allocation*>& entry, DWORD s) { return entry.first < s; });
}

/* The first free block of the size (made the entry's head when it has none yet). */
ombry_allocation*& freeHead(ombry_pool_index* index, DWORD size) {
  auto at = freeEntry(index, size);
  if (at == index->free_by_size.end() || at->first != size) at = index->free_by_size.insert(at, {size, nullptr});
  return at->second;
}

void addFree(ombry_pool_index* index, ombry_allocation* block) {
  if (block->listed_free) return;
  ombry_allocation*& head = freeHead(index, block->size);
  block->previous_free = nullptr;
  block->next_free = head;
  if (head != nullptr) head->previous_free = block;
  head = block;
  block->listed_free = true;
}

void removeFree(ombry_pool_index* index, ombry_allocation* block) {
  if (!block->listed_free) return;
  if (block->previous_free != nullptr) {
    block->previous_free->next_free = block->next_free;
  } else {
    freeHead(index, block->size) = block->next_free;
  }
  if (block->next_free != nullptr) block->next_free->previous_free = block->previous_free;
  block->next_free = block->previous_free = nullptr;
  block->listed_free = false;
}

void addData(ombry_pool_index* index, ombry_allocation* block) {
  if (block->data != nullptr) index->by_data[block->data] = block;
}

void removeData(ombry_pool_index* index, const void* data, const ombry_allocation* block) {
  auto it = index->by_data.find(data);
  if (it != index->by_data.end() && it->second == block) index->by_data.erase(it);
}

void postMemoryError(LSXLsiSession* session) {
  snprintf(session->message1, sizeof session->message1, "%s", kMemoryErrorText);
  OmbryPostMessage(session->message1);
}

/* Links a block in front of the first block that is not larger than it, so
 * the list stays in descending order of size; the block comes in free. */
void linkBySize(LSXLsiSession* session, ombry_allocation* block) {
  _internal_SESS* s = session->internal;
  ombry_pool_index* index = indexOf(session);
  auto at = index->first_of_size.lower_bound(block->size);  // first size not above the block's
  if (at != index->first_of_size.end()) {
    ombry_allocation* before = at->second;
    block->previous = before->previous;
    block->next = before;
    if (before->previous != nullptr) {
      before->previous->next = block;
    } else {
      s->pool_list = block;
    }
    before->previous = block;
  } else {
    block->previous = index->tail;
    block->next = nullptr;
    if (index->tail != nullptr) {
      index->tail->next = block;
    } else {
      s->pool_list = block;
    }
    index->tail = block;
  }
  index->first_of_size[block->size] = block;
  if (!block->InUse()) addFree(index, block);
  addData(index, block);
}

/* Takes a block out of the list and the index. */
void unlinkBlock(LSXLsiSession* session, ombry_allocation* block) {
  _internal_SESS* s = session->internal;
  ombry_pool_index* index = indexOf(session);
  auto first = index->first_of_size.find(block->size);
  if (first != index->first_of_size.end() && first->second == block) {
    if (block->next != nullptr && block->next->size == block->size) {
      first->second = block->next;
    } else {
      index->first_of_size.erase(first);
    }
  }
  if (block->previous != nullptr) {
    block->previous->next = block->next;
  } else if (s->pool_list == block) {
    s->pool_list = block->next;
  }
  if (block->next != nullptr) {
    block->next->previous = block->previous;
  } else if (index->tail == block) {
    index->tail = block->previous;
  }
  block->next = block->previous = nullptr;
  removeFree(index, block);
  removeData(index, block->data, block);
}

/* Marks a block released: it is free, and its memory may be unlocked. The
 * block stays in the list and index of the session that made it, which
 * its session field keeps naming. */
void releaseBlock(LSXLsiSession* session, ombry_allocation* block) {
  LSXLsiSession* owner = block->session != nullptr ? block->session : session;
  ombry_pool_index* index = indexOf(owner);
  const bool wasInUse = block->InUse();
  const void* data = block->data;
  block->Deallocate(session);
  block->session = owner;
  if (data != nullptr && block->data != data) removeData(index, data, block);
  if (wasInUse) addFree(index, block);
}

thread_local long gFailAllocation = 0;
thread_local bool gAllocationFailed = false;

/* The allocation a test asked to fail. */
bool injectedFailure() {
  if (gFailAllocation <= 0 || --gFailAllocation > 0) return false;
  gAllocationFailed = true;
  return true;
}

ombry_allocation* refuse(LSXLsiSession* session, int line, const char* file) {
  AddInLogMessageText("Tarvo: Memory allocation error at %d in %s", ERR_MEMORY, line, file);
  postMemoryError(session);
  return nullptr;
}

/* Hands a block out; a block whose handle cannot be locked goes back. */
ombry_allocation* handOut(LSXLsiSession* session, ombry_allocation* block, int line, const char* file,
                          BOOL zeroFill) {
  ombry_pool_index* index = indexOf(session);
  removeFree(index, block);
  const bool handedOut = block->Allocate(session, line, file, zeroFill) != nullptr;
  addData(index, block);
  if (handedOut) return block;
  releaseBlock(session, block);
  return refuse(session, line, file);
}

/* A free block of the size, or NULL. */
ombry_allocation* freeBlockOf(LSXLsiSession* session, DWORD size) {
  ombry_pool_index* index = indexOf(session);
  auto it = freeEntry(index, size);
  return it != index->free_by_size.end() && it->first == size ? it->second : nullptr;
}

bool usable(LSXLsiSession* session, const char* file) {
  return session != nullptr && session->internal != nullptr && file != nullptr;
}

}  // namespace

ombry_allocation::ombry_allocation(LSXLsiSession* s) : size(1), kind(OMBRY_KIND_CONSTANT), session(s) {
  snprintf(file, sizeof file, "%s", "*CONSTANT");
  data = constant_text;
}

ombry_allocation::ombry_allocation(LSXLsiSession* s, DWORD capacity) : session(s) {
  const char* label = s->product_label;
  if (s->internal->old_memory_model) {
    kind = OMBRY_KIND_OSMEMALLOC;
    STATUS st = OSMemAlloc(MEM_SHARE, capacity, &handle);
    if (st != NOERROR) {
      AddInLogMessageText("%s: Unable to allocate %lu bytes of memory.", st, label, (unsigned long)capacity);
      postMemoryError(s);
      handle = NULLHANDLE;
      return;
    }
  } else {
    kind = OMBRY_KIND_OSMEMORY;
    STATUS st = OSMemoryAllocate(MEM_SHARE, capacity, &handle);
    if (st != NOERROR) {
      AddInLogMessageText("%s: Unable to allocate %lu bytes of memory", st, label, (unsigned long)capacity);
      postMemoryError(s);
      handle = NULLHANDLE;
      return;
    }
  }
  size = capacity;
  linkBySize(s, this);
}

ombry_allocation::ombry_allocation(LSXLsiSession* s, DWORD capacity, int) : kind(OMBRY_KIND_HEAP), session(s) {
  data = new (std::nothrow) char[capacity];
  if (data == nullptr) {
    AddInLogMessageText("%s: Unable to successfully allocate %lu bytes of memory", ERR_MEMORY, s->product_label,
                        (unsigned long)capacity);
    postMemoryError(s);
    return;
  }
  size = capacity;
  linkBySize(s, this);
}

ombry_allocation::~ombry_allocation() {
  switch (kind) {
    case OMBRY_KIND_OSMEMALLOC:
      if (data != nullptr) OSUnlockObject(handle);
      if (handle != NULLHANDLE) OSMemFree(handle);
      break;
    case OMBRY_KIND_OSMEMORY:
      if (data != nullptr) OSMemoryUnlock(handle);
      if (handle != NULLHANDLE) OSMemoryFree(handle);
      break;
    case OMBRY_KIND_HEAP:
      delete[] static_cast<char*>(data);
      break;
    default:
      break;
  }
  data = nullptr;
  handle = NULLHANDLE;
}

namespace {

/* The tag of the owner's file: its first characters, as many as the tag
 * holds before its NUL ("(null)" for none, as the format call wrote it).
 * Bytes behind the NUL stay as they are. Every block handed out sets it. */
void setFileTag(char* tag, size_t size, const char* ownerFile) {
  const char* from = ownerFile != nullptr ? ownerFile : "(null)";
  size_t n = 0;
  for (; n + 1 < size && from[n] != '\0'; ++n) tag[n] = from[n];
  tag[n] = '\0';
}

}  // namespace

void* ombry_allocation::Allocate(LSXLsiSession* s, int ownerLine, const char* ownerFile, BOOL zeroFill) {
  session = s;
  line = (SWORD)ownerLine;
  setFileTag(file, sizeof file, ownerFile);
  ++use_count;
  if (data == nullptr && handle != NULLHANDLE) {
    if (kind == OMBRY_KIND_OSMEMALLOC) data = OSLockObject(handle);
    if (kind == OMBRY_KIND_OSMEMORY) data = OSMemoryLock(handle);
  }
  if (zeroFill && data != nullptr) {
    // The platform's blocks hold values from the start (it clears them), so
    // only their pieces a former owner wrote are written again; a heap
    // block's memory may never have been written.
    if (kind == OMBRY_KIND_HEAP)
      memset(data, 0, size);
    else
      ZeroFill(data, size);
  }
  return data;
}

void ombry_allocation::Deallocate(LSXLsiSession* s) {
  session = s;
  line = 0;
  memset(file, 0, sizeof file);
  if (s != nullptr && s->internal != nullptr && !s->internal->keep_blocks_locked && data != nullptr) {
    if (kind == OMBRY_KIND_OSMEMALLOC) {
      OSUnlockObject(handle);
      data = nullptr;
    } else if (kind == OMBRY_KIND_OSMEMORY) {
      OSMemoryUnlock(handle);
      data = nullptr;
    }
  }
}

DWORD OmbryClassCapacity(DWORD n) {
  auto roundUp = [](DWORD v, DWORD m) { return (v + m - 1) / m * m; };
  if (n <= 32) return 32;
  if (n <= 256) return roundUp(n, 128);
  if (n <= 4096) return roundUp(n, 512);
  if (n <= 16384) return roundUp(n, 2048);
  if (n <= 49152) return roundUp(n, 16384);
  return OMBRY_CLASS_MAX;
}

ombry_allocation* OmbryAllocate(LSXLsiSession* session, int line, const char* file, DWORD n, BOOL zeroFill) {
  if (!usable(session, file) || n == 0) return nullptr;
  // A class block is never smaller than the request: larger ones are heap blocks.
  if (n > OMBRY_CLASS_MAX) return OmbryAllocateLarge(session, line, file, n, zeroFill);
  if (injectedFailure()) return refuse(session, line, file);
  _internal_SESS* s = session->internal;

  if (n == 1) {
    if (s->constant_block == nullptr) s->constant_block = new ombry_allocation(session);
    s->constant_block->constant_text[0] = '\0';
    s->constant_block->use_count++;
    return s->constant_block;
  }

  DWORD capacity = OmbryClassCapacity(n);
  if (ombry_allocation* b = freeBlockOf(session, capacity)) return handOut(session, b, line, file, zeroFill);

  ombry_allocation* block = new ombry_allocation(session, capacity);
  if (block->size == 0) {
    delete block;
    return refuse(session, line, file);
  }
  return handOut(session, block, line, file, zeroFill);
}

ombry_allocation* OmbryAllocateLarge(LSXLsiSession* session, int line, const char* file, DWORD n,
                                     BOOL zeroFill) {
  if (!usable(session, file) || n == 0) return nullptr;
  if (n <= OMBRY_CLASS_MAX) return OmbryAllocate(session, line, file, n, zeroFill);
  if (injectedFailure()) return refuse(session, line, file);

  uint64_t want = n > kLargeLimit ? kLargeCut : n;
  uint64_t rounded = (want + kLargeGranule - 1) / kLargeGranule * kLargeGranule;
  if (rounded > UINT32_MAX) {
    // Rounded up, the request no longer fits a block size: refuse it.
    AddInLogMessageText("%s: Unable to successfully allocate %lu bytes of memory", ERR_MEMORY,
                        session->product_label, (unsigned long)n);
    return refuse(session, line, file);
  }
  DWORD capacity = (DWORD)rounded;

  // The same size, or else the smallest free block that is at most twice it.
  ombry_pool_index* index = indexOf(session);
  auto fit = freeEntry(index, capacity);
  while (fit != index->free_by_size.end() && fit->second == nullptr) ++fit;
  if (fit != index->free_by_size.end() && fit->first / 2 <= capacity)
    return handOut(session, fit->second, line, file, zeroFill);

  ombry_allocation* block = new ombry_allocation(session, capacity, 1);
  if (block->size == 0) {
    delete block;
    return refuse(session, line, file);
  }
  return handOut(session, block, line, file, zeroFill);
}

void* OmbryAllocatePtr(LSXLsiSession* session, int line, const char* file, DWORD size, BOOL zeroFill) {
  ombry_allocation* block = OmbryAllocateLarge(session, line, file, size, zeroFill);
  return block ? block->data : nullptr;
}

char* OmbryAllocatePtrAndCopy(LSXLsiSession* session, int line, const char* file, const char* text,
                              DWORD length) {
  if (session == nullptr || text == nullptr) return nullptr;
  if (length == 0) length = (DWORD)strlen(text);
  if (length == UINT32_MAX) return nullptr;  // no room for the NUL
  char* copy = static_cast<char*>(OmbryAllocatePtr(session, line, file, length + 1, FALSE));
  if (copy == nullptr) return nullptr;
  if (length > 0) memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

int OmbryDeallocatePtr(LSXLsiSession* session, void* p) {
  if (p == nullptr || session == nullptr || session->internal == nullptr) return 0;
  _internal_SESS* s = session->internal;
  if (s->constant_block != nullptr && p == s->constant_block->data) return 0;

  if (s->pool_index != nullptr) {
    auto it = s->pool_index->by_data.find(p);
    if (it != s->pool_index->by_data.end()) {
      releaseBlock(session, it->second);
      return 0;
    }
  }

  const char* notOurs = "Attempted to deallocate a pointer not allocated through system.";
  AddInLogMessageText("%s", NOERROR, notOurs);
  OmbryPostMessage(notOurs);
  uintptr_t at = reinterpret_cast<uintptr_t>(p);
  int counter = 0;
  for (ombry_allocation* b = s->pool_list; b != nullptr; b = b->next) {
    if (b->data == nullptr) continue;
    uintptr_t start = reinterpret_cast<uintptr_t>(b->data);
    if (start < at && start + b->size + 100 >= at) {
      snprintf(session->message1, sizeof session->message1,
               "%d) Might be related to item of size %ld allocated at line %d in file %s", ++counter,
               (long)b->size, (int)b->line, b->file);
      AddInLogMessageText("%s", NOERROR, session->message1);
    }
  }
  return 0;
}

int OmbryDeallocate(LSXLsiSession* session, ombry_allocation* block) {
  if (session == nullptr || session->internal == nullptr || block == nullptr || block->kind == OMBRY_KIND_CONSTANT)
    return 0;
  releaseBlock(session, block);
  return 0;
}

void OmbryDeallocateAndFreeAll(LSXLsiSession* session, int check) {
  if (session == nullptr || session->internal == nullptr) return;
  _internal_SESS* s = session->internal;

  if (check) {
    bool anyInUse = false;
    for (ombry_allocation* b = s->pool_list; b != nullptr && !anyInUse; b = b->next) anyInUse = b->InUse();
    if (!anyInUse) return;
  }

  delete s->constant_block;
  s->constant_block = nullptr;

  uint64_t totalSize = 0, totalUsage = 0, maxUsage = 0, maxUsageSize = 0, blocks = 0;
  while (s->pool_list != nullptr) {
    ombry_allocation* b = s->pool_list;
    s->pool_list = b->next;
    b->next = b->previous = nullptr;
    if (b->InUse() && !GlobalSuppressMessages) {
      snprintf(session->message1, sizeof session->message1,
               "OmbryDeallocate all: Freeing item of size %ld allocated at line %d in file %s", (long)b->size,
               (int)b->line, b->file);
      AddInLogMessageText("%s", NOERROR, session->message1);
    }
    totalSize += b->size;
    totalUsage += b->use_count;
    if (b->use_count > maxUsage) {
      maxUsage = b->use_count;
      maxUsageSize = b->size;
    }
    ++blocks;
    delete b;
  }
  delete s->pool_index;  // every block it indexed is gone
  s->pool_index = nullptr;

  if (!GlobalSuppressMessages) {
    double average = blocks ? (double)totalUsage / (double)blocks : 0.0;
    snprintf(session->message1, sizeof session->message1,
             "OmbryDeallocate all: Total_size=%ld Total_usage=%ld (max=%ld with %ld bytes), total_blocks=%ld, "
             "average=%4.2f",
             (long)totalSize, (long)totalUsage, (long)maxUsage, (long)maxUsageSize, (long)blocks, average);
  }
}

void OmbryFreeUpExcess(LSXLsiSession* session, int force, DWORD threshold) {
  if (session == nullptr || session->internal == nullptr) return;
  _internal_SESS* s = session->internal;
  // Signed: the cut-off walk takes off blocks that the counting walk, which
  // stops early, may not have counted.
  int64_t freeBlocks = 0, freeBytes = 0, largeBytes = 0;

  if (!force) {
    for (ombry_allocation* b = s->pool_list; b != nullptr; b = b->next) {
      if (b->InUse()) continue;
      ++freeBlocks;
      freeBytes += b->size;
      if (threshold != 0 && b->size >= threshold) largeBytes += b->size;
      if (largeBytes > kKeepLargeBytes || freeBlocks > kKeepBlocks || freeBytes > kKeepBytes) break;
    }

    if (threshold != 0 && largeBytes > kKeepLargeBytes) {
      snprintf(session->message1, sizeof session->message1,
               "OmbryFreeUpExcess: Before size cutoff, Total size free=%ld and total blocks free=%ld",
               (long)freeBytes, (long)freeBlocks);
      ombry_allocation* b = s->pool_list;
      while (b != nullptr) {
        ombry_allocation* next = b->next;
        if (!b->InUse()) {
          --freeBlocks;
          freeBytes -= b->size;
          if (b->size >= threshold) largeBytes -= b->size;
          if (largeBytes < kKeepLargeBytes || (freeBlocks < kKeepBlocks && freeBytes < kKeepBytes)) break;
          unlinkBlock(session, b);
          delete b;
        }
        b = next;
      }
      snprintf(session->message1, sizeof session->message1,
               "OmbryFreeUpExcess: After size cutoff, Total size free=%ld and total blocks free=%ld",
               (long)freeBytes, (long)freeBlocks);
    }

    if (freeBlocks <= kKeepBlocks && freeBytes <= kKeepLargeBytes) return;
  }

  uint64_t freedBytes = 0;
  DWORD freedBlocks = 0;
  ombry_allocation* b = s->pool_list;
  while (b != nullptr) {
    ombry_allocation* next = b->next;
    if (!b->InUse()) {
      freedBytes += b->size;
      ++freedBlocks;
      unlinkBlock(session, b);
      delete b;
    }
    b = next;
  }
  snprintf(session->message1, sizeof session->message1,
           "OmbryFreeUpExcess: Total size freed=%ld of total blocks freed=%ld", (long)freedBytes,
           (long)freedBlocks);
}

void OmbryCheckAllocated(LSXLsiSession* session, DWORD* blocks, DWORD* bytes, DWORD* blocksInUse,
                         DWORD* bytesInUse) {
  DWORD nBlocks = 0, nBytes = 0, nUsed = 0, nUsedBytes = 0;
  if (session != nullptr && session->internal != nullptr) {
    for (ombry_allocation* b = session->internal->pool_list; b != nullptr; b = b->next) {
      ++nBlocks;
      nBytes += b->size;
      if (b->InUse()) {
        ++nUsed;
        nUsedBytes += b->size;
      }
    }
  }
  if (blocks) *blocks = nBlocks;
  if (bytes) *bytes = nBytes;
  if (blocksInUse) *blocksInUse = nUsed;
  if (bytesInUse) *bytesInUse = nUsedBytes;
}

void OmbryLogNamedAllocated(LSXLsiSession* session) {
  if (session == nullptr || session->internal == nullptr) return;
  long position = 0;
  for (ombry_allocation* b = session->internal->pool_list; b != nullptr; b = b->next) {
    ++position;
    if (!b->InUse()) continue;
    AddInLogMessageText("Named ptr to item (#%ld) of size %ld allocated at line %d in file %s", NOERROR, position,
                        (long)b->size, (int)b->line, b->file);
  }
}

void SetPoolAllocationFailureForTests(long n) {
  gFailAllocation = n;
  gAllocationFailed = false;
}

bool PoolAllocationFailedForTests() { return gAllocationFailed; }
