/*
 * The memory of a loaded record chain: its nodes, their data and their
 * extra blocks are cut from a few large blocks that go back together when
 * the chain is released.
 *
 * A chain of a large item holds hundreds of thousands of small records; one
 * heap block per node, per data and per extra block cost more time and
 * memory than the records themselves. An arena hands out 8-byte aligned
 * pieces in order, never frees a piece on its own, and frees all its blocks
 * at once. Blocks start small (most items are small) and double up to a
 * ceiling of 64 KB: small enough that the heap reuses them from one chain to
 * the next, rather than mapping fresh pages, and that the unused end of the
 * last block stays small beside the chain.
 *
 * An arena belongs to one context and is used on its caller's thread, as the
 * context is.
 */
#pragma once

#include <cstddef>

struct record_arena;

/* size bytes, 8-byte aligned, from the arena (made on first use); NULL when
 * memory runs out. The bytes are not cleared. */
void* ArenaAllocate(record_arena** arena, size_t size);

/* Frees every block of the arena; *arena becomes NULL. */
void ReleaseArena(record_arena** arena);

/* Bytes the arena holds from the heap, blocks and its own record included
 * (0 for NULL). */
size_t ArenaFootprint(const record_arena* arena);
