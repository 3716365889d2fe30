/*
 * The record chain's arena (record_arena.h): two lists of heap blocks, one
 * for the nodes and one for every other piece, each with a cursor in its
 * newest block, and the older arenas whose pieces it keeps.
 */
#include "engine/session/record_arena.h"

#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "engine/session/record_chain.h"

namespace {

/* First block: room for the chain of a small item. Later blocks double up
 * to the ceiling, which stays below the size at which the heap maps blocks
 * of their own (128 KB), so that the unused tail of the last one stays
 * small beside the chain and freed blocks are reused. */
constexpr size_t kFirstBlock = 8 * 1024;
constexpr size_t kBlockCeiling = 64 * 1024;
constexpr size_t kAlign = 8;
/* The poisoned gap behind each piece under AddressSanitizer (none otherwise). */
constexpr size_t kRedZone = QX_ARENA_REDZONE;
/* Records are read through byte-offset accessors, and their lengths are
 * even with the pad byte: packed at 2 bytes, a chain of many small records
 * wastes no rounding. Under AddressSanitizer pieces keep the 8 bytes its
 * poisoning works in. */
constexpr size_t kRecordAlign = kRedZone != 0 ? kAlign : 2;

struct Block {
  Block* previous;
  size_t size;  // bytes of the block, this header included
};

constexpr size_t kHeader = (sizeof(Block) + kAlign - 1) / kAlign * kAlign;

/* Blocks of one kind of piece, with a cursor in the newest. */
struct Lane {
  Block* newest = nullptr;
  char* cursor = nullptr;
  char* end = nullptr;
  size_t nextSize = kFirstBlock;
};

/* The kept work blocks, newest last. */
struct KeptBlocks {
  std::mutex mutex;
  std::vector<std::pair<void*, size_t>> blocks;
  size_t bytes = 0;
};

KeptBlocks& kept() {
  static KeptBlocks* k = new KeptBlocks;  // used by threads that outlive static destruction
  return *k;
}

void releaseLane(Lane& lane) {
  for (Block* b = lane.newest; b != nullptr;) {
    Block* previous = b->previous;
    const size_t size = b->size;
    ASAN_UNPOISON_MEMORY_REGION(b, size);
    GiveBackWorkBlock(b, size);
    b = previous;
  }
  lane = Lane{};
}

}  // namespace

/* Nodes have a lane of their own: packed together, a walk over the chain
 * (the release's, above all) reads them in few cache lines, in order, rather
 * than one line apart from the next by each record's bytes. */
struct record_arena {
  Lane pieces;
  Lane nodes;
  size_t pieceBytes = 0;         // blocks of the pieces lane
  size_t nodeBytes = 0;          // blocks of the nodes lane
  record_arena* kept = nullptr;  // older arenas (their pieces; nodes too when taken over), each linked by its own kept
  size_t keptBytes = 0;          // their blocks, with their records
  size_t recordBytes = 0;        // record bytes counted by the chain's writer
};

namespace {

/* The first address at or after at that is a multiple of align. */
char* alignedFrom(char* at, size_t align) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(at);
  return at + ((align - value % align) % align);
}

/* A new block for the lane, with room for a piece of step bytes; false when
 * memory runs out. */
__attribute__((noinline)) bool grow(record_arena* arena, Lane& lane, size_t step) {
  size_t blockSize = lane.nextSize;
  if (blockSize < kHeader + step) blockSize = kHeader + step;
  auto* block = static_cast<Block*>(TakeWorkBlock(blockSize));
  if (block == nullptr) return false;
  block->previous = lane.newest;
  block->size = blockSize;
  lane.newest = block;
  lane.cursor = reinterpret_cast<char*>(block) + kHeader;
  lane.end = reinterpret_cast<char*>(block) + blockSize;
  (&lane == &arena->pieces ? arena->pieceBytes : arena->nodeBytes) += blockSize;
  if (lane.nextSize < kBlockCeiling) lane.nextSize *= 2;
  ASAN_POISON_MEMORY_REGION(lane.cursor, (size_t)(lane.end - lane.cursor));
  return true;
}

/* Inline with its alignment known: a chain's load cuts a node per record. */
template <size_t align = kAlign>
inline void* take(record_arena* arena, Lane& lane, size_t size) {
  size = (size + align - 1) / align * align;
  const size_t step = size + kRedZone;
  char* at = lane.cursor != nullptr ? alignedFrom(lane.cursor, align) : nullptr;
  if (__builtin_expect(at == nullptr || at > lane.end || (size_t)(lane.end - at) < step, 0)) {
    if (!grow(arena, lane, step)) return nullptr;
    at = lane.cursor;
  }
  lane.cursor = at + step;
  ASAN_UNPOISON_MEMORY_REGION(at, size);
  return at;
}

record_arena* arenaOf(record_arena** arenaSlot) {
  if (arenaSlot == nullptr) return nullptr;
  if (*arenaSlot == nullptr) *arenaSlot = new (std::nothrow) record_arena;
  return *arenaSlot;
}

}  // namespace

void* ArenaAllocate(record_arena** arenaSlot, size_t size) {
  record_arena* arena = arenaOf(arenaSlot);
  return arena != nullptr ? take(arena, arena->pieces, size) : nullptr;
}

void ArenaGiveBack(void* piece, size_t size) {
  if (piece == nullptr) return;
  ASAN_POISON_MEMORY_REGION(piece, (size + kAlign - 1) / kAlign * kAlign);
}

record_storage* NewArenaNode(record_arena** arenaSlot, DWORD length, bool extraSlot) {
  record_arena* arena = arenaOf(arenaSlot);
  if (arena == nullptr) return nullptr;
  char* data = nullptr;
  if (length != 0) {
    data = static_cast<char*>(take<kRecordAlign>(arena, arena->pieces, length + (length & 1)));
    if (data == nullptr) return nullptr;
  }
  // The slot and the node are one piece: no poisoned gap between them.
  const size_t slot = extraSlot ? QX_RECORD_EXTRA_SLOT : 0;
  auto* block = static_cast<char*>(take(arena, arena->nodes, slot + sizeof(record_storage)));
  if (block == nullptr) return nullptr;
  auto* node = new (block + slot) record_storage;
  node->data = data;
  node->flags = RECORD_FLAG_ARENA_NODE | (data != nullptr ? RECORD_FLAG_OWN_PIECE : 0) |
                (extraSlot ? RECORD_FLAG_EXTRA_SLOT : 0);
  SetRecordExtra(node, nullptr);
  return node;
}

void* ArenaRecordPiece(record_arena** arenaSlot, DWORD length) {
  record_arena* arena = arenaOf(arenaSlot);
  return arena != nullptr ? take<kRecordAlign>(arena, arena->pieces, length + (length & 1)) : nullptr;
}

record_storage* NewPlainArenaNode(record_arena** arenaSlot) {
  record_arena* arena = arenaSlot != nullptr ? *arenaSlot : nullptr;
  if (arena != nullptr) {
    // Every piece of the node lane is a multiple of 8 bytes: its cursor
    // stays aligned.
    Lane& lane = arena->nodes;
    char* at = lane.cursor;
    constexpr size_t step = sizeof(record_storage) + kRedZone;
    static_assert(step % kAlign == 0, "node pieces keep the lane aligned");
    if (at != nullptr && at <= lane.end && (size_t)(lane.end - at) >= step) {
      lane.cursor = at + step;
      ASAN_UNPOISON_MEMORY_REGION(at, sizeof(record_storage));
      auto* node = new (at) record_storage;
      node->flags = RECORD_FLAG_ARENA_NODE;
      return node;
    }
  }
  return NewArenaNode(arenaSlot, 0);
}

void ArenaNodeRoom(record_arena* arena, char** cursor, char** end) {
  *cursor = nullptr;
  *end = nullptr;
  if (arena == nullptr || kRedZone != 0) return;
  const Lane& lane = arena->nodes;
  if (lane.cursor == nullptr || lane.cursor > lane.end) return;
  *cursor = lane.cursor;
  *end = lane.end;
}

void ArenaKeepNodeCursor(record_arena* arena, char* cursor) {
  if (arena == nullptr || cursor == nullptr) return;
  Lane& lane = arena->nodes;
  // Only a cursor of the newest block, at or past the lane's own.
  if (lane.newest == nullptr || cursor < lane.cursor || cursor > lane.end) return;
  static_assert(sizeof(record_storage) % kAlign == 0, "nodes cut in place keep the lane aligned");
  lane.cursor = cursor;
}

void ReleaseArena(record_arena** arenaSlot) {
  if (arenaSlot == nullptr) return;
  record_arena* arena = *arenaSlot;
  *arenaSlot = nullptr;
  while (arena != nullptr) {
    record_arena* older = arena->kept;
    releaseLane(arena->pieces);
    releaseLane(arena->nodes);
    delete arena;
    arena = older;
  }
}

size_t ArenaFootprint(const record_arena* arena) {
  return arena ? sizeof(record_arena) + arena->pieceBytes + arena->nodeBytes + arena->keptBytes : 0;
}

void ArenaKeep(record_arena* arena, record_arena* older) {
  if (arena == nullptr || older == nullptr || arena == older) return;
  // The old chain's nodes are gone: only its pieces are still named.
  releaseLane(older->nodes);
  older->nodeBytes = 0;
  // Appended behind what the arena keeps already (usually nothing).
  record_arena** tail = &arena->kept;
  while (*tail != nullptr) tail = &(*tail)->kept;
  *tail = older;
  arena->keptBytes += ArenaFootprint(older);
}

void ArenaTakeOver(record_arena** arena, record_arena** older) {
  if (arena == nullptr || older == nullptr || *older == nullptr || *arena == *older) return;
  record_arena* taken = *older;
  *older = nullptr;
  if (*arena == nullptr) {
    *arena = taken;
    return;
  }
  record_arena** tail = &(*arena)->kept;
  while (*tail != nullptr) tail = &(*tail)->kept;
  *tail = taken;
  (*arena)->keptBytes += ArenaFootprint(taken);
}

void ArenaCountRecordBytes(record_arena* arena, size_t length) {
  if (arena != nullptr) arena->recordBytes += length;
}

bool ArenaMayLend(const record_arena* arena) {
  return arena != nullptr && arena->recordBytes != 0 && arena->pieceBytes + arena->keptBytes <= 2 * arena->recordBytes;
}

void* TakeWorkBlock(size_t size) {
  if (size <= QX_WORK_BLOCK_MAX) {
    KeptBlocks& k = kept();
    std::lock_guard<std::mutex> lock(k.mutex);
    for (size_t i = k.blocks.size(); i-- > 0;) {
      if (k.blocks[i].second != size) continue;
      void* block = k.blocks[i].first;
      k.blocks.erase(k.blocks.begin() + static_cast<std::ptrdiff_t>(i));
      k.bytes -= size;
      ASAN_UNPOISON_MEMORY_REGION(block, size);
      return block;
    }
  }
  // A fresh block is cleared: its user may read it before writing (ZeroFill
  // looks for what is not clear yet).
  return std::calloc(1, size);
}

void GiveBackWorkBlock(void* block, size_t size) {
  if (block == nullptr) return;
  if (size <= QX_WORK_BLOCK_MAX) {
    KeptBlocks& k = kept();
    std::lock_guard<std::mutex> lock(k.mutex);
    if (k.bytes + size <= QX_KEPT_WORK_BYTES) {
      k.blocks.emplace_back(block, size);
      k.bytes += size;
      // Kept, not in use: a read or write of it is reported as one after free.
      ASAN_POISON_MEMORY_REGION(block, size);
      return;
    }
  }
  std::free(block);
}

void ReleaseKeptWorkBlocks() {
  KeptBlocks& k = kept();
  std::vector<std::pair<void*, size_t>> blocks;
  {
    std::lock_guard<std::mutex> lock(k.mutex);
    blocks.swap(k.blocks);
    k.bytes = 0;
  }
  for (auto& [block, size] : blocks) {
    ASAN_UNPOISON_MEMORY_REGION(block, size);
    std::free(block);
  }
}

size_t KeptWorkBlockBytes() {
  KeptBlocks& k = kept();
  std::lock_guard<std::mutex> lock(k.mutex);
  return k.bytes;
}
