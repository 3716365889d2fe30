/*
 * ID tables of the platform stand-in: sorted sets of DWORD ids (note ids).
 *
 * A table is an OSMemAlloc block (so OSMemFree frees it as well as
 * IDDestroyTable). Block layout, little-endian:
 *   u32 magic 'QXID' @0, u32 count @4, u32 capacity @8, u32 scan state @12
 *   (0 = not started, 1 = last returned id in @16), u32 last id @16,
 *   then count u32 ids in ascending order, room for capacity ids.
 * A block that does not carry the magic is refused with ERR_BAD_ARGUMENT; a
 * handle that is unknown, freed or of another kind gives ERR_BAD_HANDLE.
 * At most IDTABLE_MAX_ENTRIES ids; one more gives ERR_MEMORY.
 */
#pragma once

#include "platform/global.h"

#define IDTABLE_MAX_ENTRIES 0x0FFFFFF0u

/* alignment: the size of an entry; only 4 (or 0, taken as 4) is accepted. */
STATUS IDCreateTable(DWORD alignment, DHANDLE* rethTable);
STATUS IDDestroyTable(DHANDLE hTable);
/* Inserting an id already present is harmless (*retfInserted FALSE). */
STATUS IDInsert(DHANDLE hTable, DWORD id, BOOL* retfInserted);
STATUS IDDelete(DHANDLE hTable, DWORD id, BOOL* retfDeleted);
/* Ascending walk: fFirst TRUE gives the smallest id, FALSE the next one above
 * the id last returned. FALSE at the end, for an empty table and for a bad
 * handle. Inserting or deleting ids during a walk is allowed. */
BOOL IDScan(DHANDLE hTable, BOOL fFirst, DWORD* retID);
/* Number of ids (0 for a bad handle). */
DWORD IDEntries(DHANDLE hTable);
BOOL IDIsPresent(DHANDLE hTable, DWORD id);
STATUS IDDeleteAll(DHANDLE hTable);
