/*
 * The mail layer's support library: the per-message memory pool (the QX
 * pool), thin file routines that answer with the platform's status words,
 * and the texts of identifiers (UNIDs, TIMEDATEs, base-26 letter strings,
 * unique temporary names). None keeps global state.
 */
#pragma once

#include <cstddef>

#include "platform/global.h"

struct MessageContext;

/* Largest block of the QX pool; larger requests are refused. */
#define QX_POOL_BLOCK_MAX 65374
#define QX_OWNER_FILE_SIZE 10

/* One block of a QX pool. Free exactly when owner_file is empty. */
struct ombry_qx_allocation {
  DWORD size;                          /* even, at most 65374; 0 when refused */
  LONG use_count;
  WORD owner_line;
  char owner_file[QX_OWNER_FILE_SIZE];
  MEMHANDLE memory;                    /* OSMemoryAllocate, block type 0x8000 */
  void* data;                          /* the memory while locked */
  ombry_qx_allocation* next;
};

/* A block of at least size bytes, locked and owned by (line, unit); NULL
 * without a context, above 65374 bytes, or without memory. */
ombry_qx_allocation* OmbryQXAllocate(MessageContext* context, int line, const char* unit, DWORD size);
/* A new block linked into the pool in order of size. */
ombry_qx_allocation* CreateOmbryQXAllocation(MessageContext* context, DWORD size);
/* Gives a block back to the pool (its memory stays for reuse). */
void OmbryQXDeallocate(MessageContext* context, ombry_qx_allocation* block);
/* Gives back the first block whose memory is at pointer. */
void OmbryQXDeallocatePtr(MessageContext* context, void* pointer);
/* Frees a block and its memory, unlinking it from the pool. */
void RemoveOmbryQXAllocation(MessageContext* context, ombry_qx_allocation* block);
/* Empties the pool, logging each block still owned. */
void OmbryQXDeallocateAndFreeAll(MessageContext* context);
/* Logs the pool's usage. */
void OmbryQXCheckAllocated(MessageContext* context);

/* File routines over descriptors; -1 is "no file". */
void QXInitFileHandle(int* fileHandle);
/* Creates or truncates path (mode 0600): 0, or 264 (logged) and -1. */
STATUS QXFileCreate(int* fileHandle, const char* path);
/* Writes the text without its NUL: 0 or 270. */
STATUS QXFileWrite(int fileHandle, const char* text);
/* Closes the file and sets the handle to -1: 0, or 270 when close fails. */
STATUS QXFileClose(int* fileHandle);
/* Removes the file: 0 or 270. */
STATUS QXFileDelete(const char* path);

/* ASCII a-z to A-Z in place. */
void to_upper_case(char* text);
/* The second word then the first as 16 upper-case hex digits (17 bytes). */
void get_timedate_text(DWORD first, DWORD second, char* output);
/* The same with a colon between: 17 characters (18 bytes). */
void get_timedate_text_full(DWORD first, DWORD second, char* output);
/* A universal id as 32 hex digits, or in the long form
 * "OF<8>:<8>-ON<8>:<8>" (output: 40 bytes). With emptyCheck, a zero id
 * gives the empty text. */
void get_unid_text(DWORD fileFirst, DWORD fileSecond, DWORD noteFirst, DWORD noteSecond, char* output,
                   int longForm, int emptyCheck);
/* Copies at most size - 1 characters and puts a NUL at position size - 1. */
void strdncpy(char* destination, const char* source, size_t size);
/* The number in base 26 with the digits 'a' to 'z', least significant
 * first; returns the count of letters (0 and "" for 0). output needs 8
 * bytes. */
int get_hashed_string(DWORD number, char* output);
/* prefix, middle, number, '_' and the clock's first word in hex, then up
 * to three random letter strings and the suffix, within 255 characters
 * (output: 256 bytes). Returns the length. */
int create_unique_temp_string(const char* prefix, const char* middle, WORD number, const char* suffix,
                              char* output);
