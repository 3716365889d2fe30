/*
 * The stand-in's own declarations beside platform/osmem.h: for tests, tools
 * and the stand-in itself. The product never includes this file.
 */
#pragma once

#include "platform/osmem.h"

namespace qxp {
/* Test hook: the next n allocations (either allocator, lists included) fail
 * with ERR_MEMORY. */
void failNextAllocations(int n);
/* Live block count of both allocators (tests look for leaks). */
size_t liveMemoryBlocks();
/* OSMemAlloc of size bytes holding a copy of bytes, in one step (the
 * storage layer's item values). */
STATUS memAllocCopy(const void* bytes, DWORD size, DHANDLE* retHandle);
}  // namespace qxp
