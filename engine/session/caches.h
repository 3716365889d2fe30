/*
 * Named caches of the session: streams of bytes kept under a name as a chain
 * of pool segments, so that appending never moves what is stored. All caches
 * share one list; a cache's segments stand in creation order. The operations
 * are methods of LSXLsiSession.
 */
#pragma once

#include "platform/global.h"
#include "qxplenimar/lsxsessi.h"

/* Segment size of appends; the callback text cache keeps smaller pieces. */
#define QX_CACHE_SEGMENT_SIZE 65406
#define QX_ACTONTEXT_SEGMENT_SIZE 16351
#define QX_ACTONTEXT_CACHE "ActOnText"

struct cachedstuff_info {
  DWORD capacity;  /* bytes of the data block */
  DWORD used;      /* bytes stored from its start */
  LONG closed;     /* 1: no further appends go here */
  WORD kind;       /* 0 appended data; else the kind of a segment stored whole */
  char* name;      /* the whole cache name (new[]); "n/a" without one */
  char* data;      /* pool memory, tagged with the cache name */
  cachedstuff_info* next;
};
