/*
 * MD5 digests (RFC 1321) of buffers and attachments, handed out as 32
 * lower-case hexadecimal characters and a NUL (QX_MD5_TEXT_SIZE bytes).
 *
 * An md5hash_info is one incremental digest: MD5HashPrepare, any number of
 * MD5HashProcessPartial calls with pieces of any size, then MD5HashFinalize
 * once. The byte count is 64 bits wide, so inputs of any length digest as
 * RFC 1321 says.
 */
#pragma once

#include "platform/global.h"

struct ENCRYPTION_KEY;

#define QX_MD5_TEXT_SIZE 33

struct md5hash_info {
  char* work_buffer;         /* unused: the final blocks are built on the stack */
  uint64_t padded_length;    /* set by MD5HashFinalize: position of the length field */
  int64_t pad_length;        /* padded length less the total */
  DWORD pending_count;       /* total modulo 64 */
  uint64_t pending_offset;   /* total less the pending count */
  uint64_t processed_count;  /* bytes run through the compression, a multiple of 64 */
  DWORD a, b, c, d;          /* chaining values */
  DWORD block_fill;          /* bytes in block */
  uint64_t total;            /* bytes fed so far */
  BYTE block[64];
  /* Reader of a stored CD record stream (the stored-records digest): a
   * record cut at the end of a piece, its entry's remaining count, and the
   * stream's entry table. Zeroed by MD5HashPrepare; the reader owns and
   * frees saved_record and entry_sizes. */
  char* saved_record;
  DWORD saved_length;
  WORD saved_remaining;
  LONG entry_finished;
  LONG header_pending;
  WORD entry_count;
  WORD entry_remaining;
  WORD entry_index;
  WORD* entry_sizes;
};

/* Zeroes the state and sets the initial chaining values: 0, or 257 for NULL. */
STATUS MD5HashPrepare(md5hash_info* state);
/* Feeds length bytes: 0 (257 for a NULL state, or NULL bytes with a length). */
STATUS MD5HashProcessPartial(md5hash_info* state, const void* bytes, unsigned length);
/* Pads, finishes and writes the digest text to out: 0, or 257 for NULL. */
STATUS MD5HashFinalize(md5hash_info* state, char* out);

/* Digest of exactly length bytes: 0, or 257 (nothing written) for NULL bytes,
 * a NULL out or a length of 0. */
STATUS MD5HashFromBuffer(const void* bytes, unsigned length, char* out);

/* Extraction callback that feeds one piece of an attachment to the state
 * (param is the md5hash_info). */
STATUS MD5HashFromAttachment_Fragment(const BYTE* bytes, DWORD length, void* param);

/* Digest of the file bytes of the note's attachment whose stored name equals
 * name ignoring case. 0; 1028 when there is no such attachment; 257 for
 * NULL arguments; otherwise the status of the item walk or the extraction. */
STATUS MD5HashFromAttachment(NOTEHANDLE note, char* out, const char* name, const ENCRYPTION_KEY* key);
