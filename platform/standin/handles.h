/*
 * The stand-in's handle table: 32-bit ids for every platform object handed to
 * callers (memory blocks, databases, notes, collections, ID tables, formula
 * computations, character sets...).
 *
 * One table serves all kinds, so an id of one kind used as another is caught.
 * Ids are never reused while the process lives (they count up from 1 and skip
 * 0), so a freed id stays stale. The table is guarded by one mutex: the hook
 * library is called from several threads.
 */
#pragma once

#include <memory>

#include "platform/global.h"

namespace qxp {

enum class HandleKind : BYTE {
  None = 0,
  MemBlock = 1,     // OSMemAlloc
  MemoryBlock = 2,  // OSMemoryAllocate
  Database = 3,
  Note = 4,
  Collection = 5,
  IDTable = 6,
  Compute = 7,
  CompoundText = 8,
  CharSet = 9,
  Bitmap = 10,
  FTSearch = 11,
  IntlFormat = 12,
  Module = 13,      // OSLoadLibrary
};

/* Registers an object and returns its new id (never 0). */
DWORD registerHandle(HandleKind kind, std::shared_ptr<void> object);

/* The object of an id of the given kind, or null when the id is unknown,
 * freed or of another kind. */
std::shared_ptr<void> lookupHandle(DWORD id, HandleKind kind);

template <typename T>
std::shared_ptr<T> lookupHandleAs(DWORD id, HandleKind kind) {
  return std::static_pointer_cast<T>(lookupHandle(id, kind));
}

/* Removes an id. Returns NOERROR, or ERR_BAD_HANDLE when the id is unknown,
 * already freed or of another kind (nothing is removed then). */
STATUS releaseHandle(DWORD id, HandleKind kind);

/* The kind of a live id, or None. */
HandleKind handleKind(DWORD id);

/* Number of live ids of a kind (tests use it to find leaks). */
size_t liveHandleCount(HandleKind kind);

}  // namespace qxp
