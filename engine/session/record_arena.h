/*
 * The memory of a loaded record chain: its nodes, their data and their
 * extra blocks are cut from a few large blocks that go back together when
 * the chain is released.
 *
 * A chain of a large item holds hundreds of thousands of small records; one
 * heap block per node, per data and per extra block cost more time and
 * memory than the records themselves. An arena hands out 8-byte aligned
 * pieces (records' data only 2-byte aligned: they are read through byte
 * accessors) in order, never frees a piece on its own, and frees all its blocks
 * at once. Blocks start small (most items are small) and double up to a
 * ceiling of 64 KB: small enough that the heap reuses them from one chain to
 * the next, rather than mapping fresh pages, and that the unused end of the
 * last block stays small beside the chain.
 *
 * An arena belongs to one context and is used on its caller's thread, as the
 * context is. Under AddressSanitizer each piece is followed by a poisoned
 * gap, and a piece given back stays poisoned until the arena goes, so that
 * overruns and uses after release are reported as they are for heap blocks.
 */
#pragma once

#include <cstddef>

#include "platform/global.h"

struct record_arena;
struct record_storage;

/* Bytes of the poisoned gap behind each piece: 8 under AddressSanitizer,
 * none otherwise. */
#if defined(__SANITIZE_ADDRESS__)
#define QX_ARENA_REDZONE 8
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_ARENA_REDZONE 8
#endif
#endif
#ifndef QX_ARENA_REDZONE
#define QX_ARENA_REDZONE 0
#endif

/* size bytes, 8-byte aligned, from the arena (made on first use); NULL when
 * memory runs out. The bytes are not cleared. */
void* ArenaAllocate(record_arena** arena, size_t size);

/* Marks size bytes at piece, handed out by the arena, as no longer used:
 * the memory stays the arena's until it is released. */
void ArenaGiveBack(void* piece, size_t size);

/* A chain node cut from the arena, with room for a record of length bytes
 * and the zero pad byte of an odd length: data points at that room (2-byte
 * aligned; NULL when length is 0) and flags are RECORD_FLAG_ARENA_NODE, with
 * RECORD_FLAG_OWN_PIECE when there is room; the rest is as a new node's.
 * With extraSlot, the node has a slot for an extra block (empty), and
 * RECORD_FLAG_EXTRA_SLOT. NULL when memory runs out. */
record_storage* NewArenaNode(record_arena** arena, DWORD length, bool extraSlot = false);

/* NewArenaNode(arena, 0) made in fewer steps: loading makes one such node
 * for most records it reads. */
record_storage* NewPlainArenaNode(record_arena** arena);

/* Plain nodes cut by the caller in place, for a loop that makes one per
 * record without a call: the free room of the arena's node lane, from
 * *cursor to *end. Each node takes sizeof(record_storage) bytes from the
 * cursor on and is made as NewPlainArenaNode makes it (new record_storage,
 * flags RECORD_FLAG_ARENA_NODE). ArenaKeepNodeCursor hands the cursor back
 * before the arena is asked for anything else, and the room is asked again
 * after. No room (both NULL) for an arena not made yet, or under
 * AddressSanitizer, whose pieces the arena unpoisons one by one. */
void ArenaNodeRoom(record_arena* arena, char** cursor, char** end);
void ArenaKeepNodeCursor(record_arena* arena, char* cursor);

/* The room NewArenaNode makes for a record of length bytes (not 0) and the
 * zero pad byte of an odd length, on its own, for a node cut in place:
 * 2-byte aligned; NULL when memory runs out. It is cut from the arena's
 * other pieces: a caller may ask for it while it holds the node lane's
 * room. */
void* ArenaRecordPiece(record_arena** arena, DWORD length);

/* Node flag beside those of record_chain.h: data is the room made with the
 * node (by NewArenaNode or NewRecordNode), and goes with it. */
#define RECORD_FLAG_OWN_PIECE 0x0080

/* A node of one heap block with room right behind it for a record of length
 * bytes and the zero pad byte of an odd length, and a slot for an extra
 * block in front: data points at that room and flags are
 * RECORD_FLAG_OWN_PIECE | RECORD_FLAG_EXTRA_SLOT; the rest is as a new node's. For chains
 * that are not a context's (the HTML import's own takes its nodes from the
 * arena of its context). Released with ReleaseRecordNode. NULL when memory
 * runs out. */
record_storage* NewRecordNode(DWORD length);

/* Frees every block of the arena and of the arenas it keeps; *arena becomes
 * NULL. Blocks of the usual sizes are kept as work blocks (below). */
void ReleaseArena(record_arena** arena);

/* Work blocks: heap blocks of a message's work (arena blocks, the MIME
 * writer's work block) that the next message takes again, rather than
 * giving them back to the heap, which trims its top and maps the same
 * pages again a message later. Kept per process, at most
 * QX_KEPT_WORK_BYTES in all, blocks of at most QX_WORK_BLOCK_MAX bytes;
 * a block past either limit is freed. Any thread. */
#define QX_KEPT_WORK_BYTES (1024 * 1024)
#define QX_WORK_BLOCK_MAX (64 * 1024)

/* A block of exactly size bytes, kept (holding what its last user left) or
 * new (cleared); NULL when memory runs out. */
void* TakeWorkBlock(size_t size);
/* Gives back a block that TakeWorkBlock handed out with that size (NULL:
 * nothing). */
void GiveBackWorkBlock(void* block, size_t size);
/* Frees every kept block: the engine's session does so when it ends. */
void ReleaseKeptWorkBlocks();
/* Bytes of the blocks kept now. */
size_t KeptWorkBlockBytes();

/* A chain rewritten from another may share the records it leaves as they
 * are with that chain rather than copy them (record_writer.h): the new
 * chain's arena then keeps the old one's pieces, and lets its node blocks
 * go (the old chain's nodes must be gone). Moves older (with what it keeps)
 * under arena, which must not be NULL. A piece that no node names any more
 * stays until the arena goes: ArenaMayLend stops the sharing before those
 * outweigh what the chain holds. */
void ArenaKeep(record_arena* arena, record_arena* older);

/* Moves *older, nodes and all, to the chain of arena: the nodes of another
 * chain that this one takes over as they stand (the record writer's
 * hand-over). *arena becomes *older when it is NULL; otherwise *older goes
 * under it, with its nodes, as ArenaKeep's arenas do. *older becomes NULL. */
void ArenaTakeOver(record_arena** arena, record_arena** older);

/* Counts length bytes of records that the arena's chain holds, shared or
 * not (the writer counts each record it takes). */
void ArenaCountRecordBytes(record_arena* arena, size_t length);

/* Whether a chain rewritten from the arena's chain may share its pieces:
 * while the arena's pieces, its own and those it keeps, come to at most
 * twice the record bytes of its chain. A chain that is only rewritten by
 * copies releases what it kept at once. */
bool ArenaMayLend(const record_arena* arena);

/* Bytes the arena holds from the heap, blocks and its own record included
 * (0 for NULL). */
size_t ArenaFootprint(const record_arena* arena);
