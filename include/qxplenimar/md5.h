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
class LSXLsiSession;
struct record_storage;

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

/*
 * Stored CD record streams: the file bytes of an attachment that holds
 * records, in on-disk form: a WORD entry count N (1 to 1000), N WORD entry
 * sizes, then each entry: a WORD (skipped) and its records, each padded to
 * an even length. An entry is done once no more than 2 bytes of its size
 * are left after a record. The digest covers the image bytes of every
 * CDIMAGESEGMENT record, in stream order.
 */
/* Digest of the image bytes in the stored stream of the note's attachment
 * called name (equal ignoring case): 0; 1028 when there is no such
 * attachment; 257 for NULL arguments or a damaged stream (an entry count
 * of 0 or above 1000, a record shorter than its header or longer than its
 * entry's remaining bytes); 263 without memory; otherwise the status of
 * the item walk or the extraction. */
STATUS MD5HashFromCDStorage(NOTEHANDLE note, char* out, const char* name);
/* Extraction callback that parses one piece of a stored stream (param is
 * an md5hash_info prepared with its header-pending flag set). A record or
 * stream header cut at the end of a piece is kept until the next piece
 * completes it. 0 to go on; 257 or 263 as above. */
STATUS MD5HashFromCDStorage_Fragment(const BYTE* bytes, DWORD length, void* param);
/* Digests the one on-disk record at *cursor of *bytesLeft bytes: feeds a
 * CDIMAGESEGMENT's image bytes (never past the record) to the state, moves
 * the cursor past the record (its length made even), lowers *bytesLeft and
 * the state's remaining count of the entry by that length. 257 for NULL
 * arguments or a record shorter than its header, nothing moved; 257 with
 * *bytesLeft set to the length needed when the record does not fit. */
STATUS MD5RecordFromCDData(md5hash_info* state, const char** cursor, DWORD* bytesLeft);

/* Digest of the image bytes of an image record chain whose CDIMAGEHEADER
 * node is given: exactly the header's count (the CDIMAGEHEADER2's data size
 * when that record follows, else ImageDataSize), zero bytes standing in for
 * any that the segments lack. 0; 257 for a chain that is no image, a NULL
 * out or an image of 0 bytes. */
STATUS MD5HashFromCDRecords(record_storage* header, char* out);
/* The same over the image of the image resource called name, looked up in
 * db and else in the database notes.ini QUILMailTemplate names. 257 for a
 * NULL name; the status of the lookup or of an open; 546 when the item
 * cannot be loaded or holds no image header. */
STATUS MD5HashFromImageResource(LSXLsiSession* session, DBHANDLE db, const char* name, char* out);
