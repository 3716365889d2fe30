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
