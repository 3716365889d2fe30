/*
 * Memory handles and text lists of the platform stand-in.
 *
 * A memory handle names a block that stays at one address for its whole life,
 * so a pointer from OSLockObject stays valid until the handle is freed. Lock
 * counts are kept but do not move memory. Freeing an unknown, freed or
 * wrong-kind handle returns ERR_BAD_HANDLE.
 *
 * Text list layout (the platform's canonical form, little-endian):
 *   [WORD data type 0x0501, only with the prefix flag]
 *   WORD count, count x WORD entry lengths, then the entries' bytes.
 */
#pragma once

#include "platform/global.h"

#define MEM_SHARE 0x8000     /* block type flag the engine passes; no effect here */
#define TYPE_TEXT_LIST 0x0501
#define ERR_LIST_FULL 1035   /* a text list has no room for another entry */
#define MAX_LIST_BYTES 65535 /* whole list, prefix word included */

/* Blocks of the first allocator. */
STATUS OSMemAlloc(WORD blockType, DWORD size, DHANDLE* retHandle);
void* OSLockObject(DHANDLE handle);
BOOL OSUnlockObject(DHANDLE handle);
STATUS OSMemFree(DHANDLE handle);
STATUS OSMemGetSize(DHANDLE handle, DWORD* retSize);
/* Grows or shrinks a block; its address may change, so it must be unlocked. */
STATUS OSMemRealloc(DHANDLE handle, DWORD newSize);

/* Blocks of the second allocator (kept apart: a handle of one kind is refused
 * by the calls of the other). */
STATUS OSMemoryAllocate(DWORD blockType, DWORD size, MEMHANDLE* retHandle);
void* OSMemoryLock(MEMHANDLE handle);
BOOL OSMemoryUnlock(MEMHANDLE handle);
STATUS OSMemoryFree(MEMHANDLE handle);
DWORD OSMemoryGetSize(MEMHANDLE handle);

/* Text lists, in OSMemAlloc blocks. ListAllocate makes a list of listEntries
 * empty entries and returns it locked; *retListSize is its size in bytes. */
STATUS ListAllocate(WORD listEntries, WORD textSize, BOOL prefixDataType, DHANDLE* rethList, void** retpList,
                    WORD* retListSize);
/* Inserts an entry at entryNumber (0..count). The list must have been made by
 * ListAllocate; *pListSize is updated. A list whose size would pass
 * MAX_LIST_BYTES refuses the entry with ERR_LIST_FULL. */
STATUS ListAddEntry(DHANDLE hList, BOOL prefixDataType, WORD* pListSize, WORD entryNumber, const char* text,
                    WORD textSize);
WORD ListGetNumEntries(const void* list, BOOL prefixDataType);
STATUS ListGetText(const void* list, BOOL prefixDataType, WORD entryNumber, char** retTextPointer,
                   WORD* retTextLength);
/* Size in bytes of a list in memory (prefix included when given). */
WORD ListGetSize(const void* list, BOOL prefixDataType);

