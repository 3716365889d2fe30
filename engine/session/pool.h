/*
 * The session's memory pool: blocks in a few size classes, reused when
 * released, each in-use block tagged with the source line and file that took
 * it. Blocks up to one segment come from the platform's memory handles,
 * larger ones from the heap.
 */
#pragma once

#include "platform/global.h"
#include "qxplenimar/lsxsessi.h"

/* Where a block's memory comes from. */
#define OMBRY_KIND_OSMEMALLOC 1  /* platform handle, OSMemAlloc */
#define OMBRY_KIND_OSMEMORY 2    /* platform handle, OSMemoryAllocate */
#define OMBRY_KIND_HEAP 3        /* new[] */
#define OMBRY_KIND_CONSTANT 4    /* the shared block of one-byte requests */

#define OMBRY_FILE_TAG_SIZE 10

/* Requests above this many bytes are large blocks. */
#define OMBRY_CLASS_MAX QX_SEGMENT_SIZE

struct ombry_allocation {
  /* The shared constant block of one-byte requests. */
  explicit ombry_allocation(LSXLsiSession* session);
  /* A class block of the given capacity, linked into the session's list. */
  ombry_allocation(LSXLsiSession* session, DWORD capacity);
  /* A heap block of the given capacity, linked into the session's list. */
  ombry_allocation(LSXLsiSession* session, DWORD capacity, int large);
  ~ombry_allocation();
  ombry_allocation(const ombry_allocation&) = delete;
  ombry_allocation& operator=(const ombry_allocation&) = delete;

  /* Hands the block out to a new owner; returns its data (NULL when its
   * handle cannot be locked). */
  void* Allocate(LSXLsiSession* session, int line, const char* file, BOOL zeroFill);
  /* Takes the block back; its memory stays with it for reuse. */
  void Deallocate(LSXLsiSession* session);
  bool InUse() const { return file[0] != '\0'; }

  DWORD size = 0;        /* capacity; 0 when the memory was refused */
  DWORD use_count = 0;   /* times handed out; never decreased */
  SWORD line = 0;        /* owner's source line; 0 when free */
  WORD kind = 0;
  char file[OMBRY_FILE_TAG_SIZE] = {};  /* owner's file tag; empty when free */
  LSXLsiSession* session = nullptr;
  DWORD handle = NULLHANDLE;  /* kinds 1 and 2 */
  void* data = nullptr;       /* NULL while a handle is unlocked */
  ombry_allocation* next = nullptr;
  ombry_allocation* previous = nullptr; /* in the session's list */
  /* In the pool's list of the free blocks of its size, while listed there. */
  ombry_allocation* next_free = nullptr;
  ombry_allocation* previous_free = nullptr;
  bool listed_free = false;
  char constant_text[1] = {};  /* the constant block's empty text */
};

/* Capacity of the class block that serves an n-byte request (2..65406). */
DWORD OmbryClassCapacity(DWORD n);

ombry_allocation* OmbryAllocate(LSXLsiSession* session, int line, const char* file, DWORD size, BOOL zeroFill);
ombry_allocation* OmbryAllocateLarge(LSXLsiSession* session, int line, const char* file, DWORD size,
                                     BOOL zeroFill);
void* OmbryAllocatePtr(LSXLsiSession* session, int line, const char* file, DWORD size, BOOL zeroFill);
/* A pool copy of text (length 0: strlen) with a NUL after it. */
char* OmbryAllocatePtrAndCopy(LSXLsiSession* session, int line, const char* file, const char* text, DWORD length);
int OmbryDeallocatePtr(LSXLsiSession* session, void* data);
int OmbryDeallocate(LSXLsiSession* session, ombry_allocation* block);
void OmbryDeallocateAndFreeAll(LSXLsiSession* session, int check);
void OmbryFreeUpExcess(LSXLsiSession* session, int force, DWORD threshold);
void OmbryCheckAllocated(LSXLsiSession* session, DWORD* blocks, DWORD* bytes, DWORD* blocksInUse,
                         DWORD* bytesInUse);
void OmbryLogNamedAllocated(LSXLsiSession* session);
/* Tests: the n-th pool allocation of this thread from now on fails as an
 * exhausted pool would (0: none); whether that failure has happened. */
void SetPoolAllocationFailureForTests(long n);
bool PoolAllocationFailedForTests();
