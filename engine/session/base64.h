/*
 * Building blocks of the base64 writers, shared with the attachment streams:
 * the line layout of a mode and the encoding of whole runs of bytes through
 * the pair table. The exported interface is qxplenimar/base64.h.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/global.h"
#include "qxplenimar/base64.h"

/* Layout of encoded text for one line mode and line-breaks switch. */
struct base64_layout {
  int mode;            /* 0..3; any other mode is 1 */
  bool breaks;         /* line breaks on */
  unsigned lineChars;  /* characters of a full line (76; 72 or as given in mode 2) */
  unsigned lineBytes;  /* input bytes of a full line */
  char lineEnd[3];     /* "\r\n", "\n", or "" without breaks */
  unsigned lineEndLength;
  bool space;          /* mode 2 with breaks: a space opens the next line */
  bool escape;         /* mode 3: lines are JSON-escaped */
};

/* The layout of a mode; foldedChars is the line length of mode 2 (72 for the
 * buffer writers, 68 for the attachment streams). */
base64_layout Base64Layout(int lineMode, int lineBreaks, unsigned foldedChars = 72);

/* Encodes n bytes into 4 * ceil(n / 3) characters at out, padding the last
 * group with "="; no NUL. Fills the pair table first when needed. Returns
 * the characters written. */
size_t Base64EncodeRun(const BYTE* in, size_t n, char* out);

/* Base64EncodeRun and B64ToBinaryL with the 16-character SSSE3 blocks
 * taken (where the processor has SSSE3) or not, so that each way can be
 * run and compared with the other: both give the same text and bytes. The
 * calls above take them unless a lower vector path is asked for. */
size_t Base64EncodeRunWith(bool ssse3, const BYTE* in, size_t n, char* out);
int Base64DecodeWith(bool ssse3, const char* text, char* out, unsigned length);

/* Number of "/" characters in the encoding of n bytes (each is escaped in
 * mode 3). Runs that are encoded apart must start on a three-byte group. */
uint64_t Base64SlashCount(const BYTE* data, size_t n);
/* Exact characters of the encoded text of n bytes in a layout (line ends,
 * continuation spaces and, given the "/" count, JSON escapes included). */
uint64_t Base64EncodedLength(uint64_t n, uint64_t slashes, const base64_layout& layout);

/* Largest request of the image reader: a 1,024-character slice of base64. */
constexpr WORD kImageReadMax = 768;

/* The image bytes of a chain of image records, one request at a time. The
 * size is the header's count capped by what the segments hold. */
struct ImageReader {
  record_storage* node = nullptr;
  DWORD offset = 0;
  uint64_t remaining = 0;
  char gathered[kImageReadMax];

  /* false when the chain is no image */
  bool start(record_storage* header);
  /* The next bytes, whole multiples of lineBytes (at most kImageReadMax)
   * except at the end; 0 at the end. Taken in place where a segment holds
   * them, else gathered. */
  size_t next(WORD lineBytes, const BYTE** p);
};
