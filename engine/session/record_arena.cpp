/*
 * The record chain's arena (record_arena.h): a list of heap blocks with a
 * cursor in the newest one.
 */
#include "engine/session/record_arena.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

/* First block: room for the chain of a small item. Later blocks double up
 * to the ceiling, which stays below the size at which the heap maps blocks
 * of their own (128 KB), so that the unused tail of the last one stays
 * small beside the chain and freed blocks are reused. */
constexpr size_t kFirstBlock = 8 * 1024;
constexpr size_t kBlockCeiling = 64 * 1024;
constexpr size_t kAlign = 8;

struct Block {
  Block* previous;
  size_t size;  // bytes of the block, this header included
};

constexpr size_t kHeader = (sizeof(Block) + kAlign - 1) / kAlign * kAlign;

}  // namespace

struct record_arena {
  Block* newest = nullptr;
  char* cursor = nullptr;
  char* end = nullptr;
  size_t nextSize = kFirstBlock;
  size_t footprint = sizeof(record_arena);
};

void* ArenaAllocate(record_arena** arenaSlot, size_t size) {
  if (arenaSlot == nullptr) return nullptr;
  size = (size + kAlign - 1) / kAlign * kAlign;
  record_arena* arena = *arenaSlot;
  if (arena == nullptr) {
    arena = new (std::nothrow) record_arena;
    if (arena == nullptr) return nullptr;
    *arenaSlot = arena;
  }
  if ((size_t)(arena->end - arena->cursor) < size) {
    size_t blockSize = arena->nextSize;
    if (blockSize < kHeader + size) blockSize = kHeader + size;
    auto* block = static_cast<Block*>(std::malloc(blockSize));
    if (block == nullptr) return nullptr;
    block->previous = arena->newest;
    block->size = blockSize;
    arena->newest = block;
    arena->cursor = reinterpret_cast<char*>(block) + kHeader;
    arena->end = reinterpret_cast<char*>(block) + blockSize;
    arena->footprint += blockSize;
    if (arena->nextSize < kBlockCeiling) arena->nextSize *= 2;
  }
  void* piece = arena->cursor;
  arena->cursor += size;
  return piece;
}

void ReleaseArena(record_arena** arenaSlot) {
  if (arenaSlot == nullptr || *arenaSlot == nullptr) return;
  record_arena* arena = *arenaSlot;
  for (Block* b = arena->newest; b != nullptr;) {
    Block* previous = b->previous;
    std::free(b);
    b = previous;
  }
  delete arena;
  *arenaSlot = nullptr;
}

size_t ArenaFootprint(const record_arena* arena) { return arena ? arena->footprint : 0; }
