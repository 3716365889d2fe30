/*
 * The engine's base64 service: the standard alphabet (RFC 4648 section 4,
 * "=" padding), decoding, prediction of encoded lengths, and the writers
 * that lay encoded text out in lines for a FILE, a caller's buffer or a
 * named session cache.
 *
 * Line modes (a 16-bit number) with line breaks on:
 *   0  76 characters, CR LF                       (MIME body parts)
 *   1  76 characters, LF; also any value not listed (files, caches)
 *   2  72 characters, LF, and a space that opens the next line
 *      (folded iCalendar properties; the last line has no space)
 *   3  76 characters, CR LF, every line JSON-escaped: "/" becomes \/ and
 *      the line end the four characters \r\n  (base64 inside a JSON string)
 * With line breaks off the text is one unbroken run (mode 3 still escaped).
 */
#pragma once

#include <cstdio>

#include "platform/global.h"

class LSXLsiSession;
struct record_storage;
struct xmlproperties_info;

#define QX_B64_CRLF 0
#define QX_B64_LF 1
#define QX_B64_FOLDED 2
#define QX_B64_JSON 3

/* The alphabet, with its closing NUL. */
extern const char alphabet[65];
/* Pair table: entry v (0..4095) is the two characters of the upper and lower
 * six bits of v, at NewAlphabet[2v]. Built at compile time, so that threads
 * that encode at once never meet it part filled: NewAlphabetSetup is 1 from
 * the start, and SetupNewAlphabet has nothing left to do. */
extern const char (&NewAlphabet)[4096 * 2];
extern const int NewAlphabetSetup;
void SetupNewAlphabet();

/* 6-bit value of a base64 character; "=" gives 0xFFFFFFFE, any other byte
 * 0xFFFFFFFF. Only the low 8 bits of the argument count. */
unsigned cvt_ascii(int character);

/* Decodes length bytes of text into out; returns the bytes written. Every
 * byte that is not in the alphabet ("=", blanks, CR, LF ...) is skipped
 * wherever it stands; bits left over at the end are dropped. out needs
 * three quarters of length, rounded up. */
int B64ToBinaryL(const char* text, char* out, unsigned length);

/* Exact number of characters that GenerateBase64StreamFromBuffer writes for
 * these n bytes in that layout (line ends, continuation spaces and JSON
 * escapes included; the NUL behind them not). 0 for NULL data, n of 0, or a
 * text longer than an int counts. */
int Base64StreamLengthFromBuffer(const char* data, unsigned n, int lineMode, int lineBreaks);

/* Encodes length bytes of data. With a FILE the text is written there and
 * the result is 0; otherwise it goes to out, which must hold
 * Base64StreamLengthFromBuffer characters and a NUL, and the result is the
 * number of characters written. 0 (nothing written) for NULL data, a length
 * of 0 or less, or neither buffer nor FILE. */
int GenerateBase64StreamFromBuffer(LSXLsiSession* session, char* out, const char* data, int length, FILE* file,
                                   int lineMode, int lineBreaks);

/* Encodes length bytes of data into the named cache in 76-character lines
 * (every mode), ended by CR LF in mode 0 and LF otherwise when line breaks
 * are on, staged through the session's scratch text buffer (overwritten).
 * Returns the characters appended to the cache. */
int GenerateBase64StreamFromBufferToCache(LSXLsiSession* session, const char* data, unsigned length,
                                          const char* cacheName, int lineMode, int lineBreaks);

/* Lays out text that is already base64 in lines of 76 characters (72 in
 * mode 2), each with its line end, in mode 2 a space after every line, in
 * mode 3 JSON-escaped. With a FILE the result is 0; otherwise the characters
 * written to out (at most six times the text's length plus five per line,
 * and a NUL). */
int IncludeBase64Stream(LSXLsiSession* session, char* out, const char* text, unsigned length, FILE* file,
                        int lineMode, int lineBreaks);

/*
 * Images held as records: a CDIMAGEHEADER node, optionally a CDIMAGEHEADER2
 * node, then CDIMAGESEGMENT nodes (host form) whose DataSize bytes are the
 * image; the image ends at the first node that is not a segment. Its size
 * is the CDIMAGEHEADER2's data size when that record is there, else the
 * header's ImageDataSize, but never more than the segments hold: the
 * writers and the length functions count the same bytes. No reader goes
 * past a segment's record, whatever its DataSize says.
 *
 * The image reader's cursor is a segment node and an offset into its
 * record; offset 0 stands for the segment's first image byte.
 */

/* The byte at the cursor (the caller advances the offset); passes on to the
 * next segment once the offset is past this one's bytes. 0 at the end of
 * the image. */
char GetNextImageChar(record_storage** node, DWORD* offset);
/* The next block of image bytes. When fewer than length bytes would reach
 * the end of the segment the block is taken in place (*out points into the
 * segment; the count is the largest multiple of length that fits in the
 * segment's remaining bytes and 64382); otherwise length bytes are gathered
 * into buffer across segments, the rest of it up to length zero-filled, and
 * the count is what was gathered: below length only at the end. */
int GetNextImageByteBlock(WORD length, record_storage** node, DWORD* offset, char** out, char* buffer);
/* The next 64 bytes, always gathered into buffer (zero-filled behind them). */
int GetNextImage64ByteBlock(record_storage** node, DWORD* offset, char buffer[64]);

/* Exact characters that GenerateBase64StreamFromCDRecords writes for the
 * image whose CDIMAGEHEADER node is given; 0 when the chain is no image. */
unsigned Base64StreamLengthFromCDRecords(record_storage* header, int lineMode, int lineBreaks);
/* Encodes the image of the chain (the layouts of GenerateBase64StreamFromBuffer,
 * whose text it equals for the same bytes). With a FILE the result is 0;
 * otherwise the text goes to out, which must hold
 * Base64StreamLengthFromCDRecords characters and a NUL, and the result is
 * the characters there. With renderer properties whose output is handed on
 * in chunks, every time more than half a chunk is staged in out it is
 * appended to the renderer's output and flushed, and staging starts again
 * at the start of out; the result is then what is still staged. 0 for a
 * chain that is no image, or neither buffer nor FILE. */
unsigned GenerateBase64StreamFromCDRecords(LSXLsiSession* session, char* out, record_storage* header, FILE* file,
                                           int lineMode, int lineBreaks, xmlproperties_info* renderer);
/* Encodes the image of the chain into the named cache, staged through the
 * session's scratch text buffer (overwritten): lines as the buffer writer's,
 * but mode 2 without the continuation space and mode 3 with CR LF and no
 * escaping. Returns the characters appended. */
unsigned GenerateBase64StreamFromCDRecordsToCache(LSXLsiSession* session, const char* cacheName,
                                                  record_storage* header, int lineMode, int lineBreaks);

/* The image of the image resource called name ($ImageData of the design
 * note of class form with the flag "i"), looked up in db and, when it is
 * not there, in the database that notes.ini QUILMailTemplate names. */
/* Exact characters of its base64 text; 0 on every failure. */
int Base64StreamLengthFromImageResource(LSXLsiSession* session, DBHANDLE db, const char* name, int lineMode,
                                        int lineBreaks);
/* Its base64 text. With a FILE: prefix (when given) and the text are written
 * there, and the result is NULL. Otherwise a new buffer holding prefix and
 * text, with 512 bytes to spare, NUL-terminated; *retLength (when given)
 * receives the characters of base64 text. When *retLarge (when given) is
 * set to 1 the buffer is larger than 64893 bytes and came from the heap
 * (free it with delete[]); at 0, or without retLarge, it is a session pool
 * block (OmbryDeallocatePtr). NULL on every failure. */
char* GenerateBase64streamFromImageResource(LSXLsiSession* session, DBHANDLE db, const char* name, FILE* file,
                                            DWORD* retLength, LONG* retLarge, const char* prefix, int lineMode,
                                            int lineBreaks, xmlproperties_info* renderer);
