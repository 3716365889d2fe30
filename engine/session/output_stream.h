/*
 * The HTML cleaner's output stream (_outstream) as far as saving a MIME body
 * uses it: text goes into a caller's buffer, and when the buffer would fill,
 * into a spill file in the engine's temporary directory. And the seam by
 * which a MIME body's parsed trees are printed into such a stream.
 *
 * Spill files are attached as "$MIME_PART", "$MIME_PART_1" ...
 * "$MIME_PART_1999" and made under that name behind this process's id
 * (SpillFilePath): each candidate is created exclusively with mode 0600, so
 * an existing file (another process's, or a planted link) is never opened;
 * the next name is tried instead. A name that an attachment of the stream's note already
 * carries is passed over too, since the file is attached under its name.
 * When no name is free, the stream records ERR_CREATE and drops the text, so
 * its user can fail rather than store a cut body.
 */
#pragma once

#include <cstdio>

#include "platform/global.h"

struct _lexer;
struct _node;

#define QX_SPILL_NAME_SIZE 32
#define QX_SPILL_PATH_SIZE (257 + 32 + QX_SPILL_NAME_SIZE) /* folder, kind and id, name */
#define QX_SPILL_NAME_TRIES 2000 /* "$MIME_PART", then _1 .. _1999 */

struct _outstream {
  int encoding; /* the cleaner's CharEncoding when opened */
  int state;    /* ISO-2022 state of the output (outc) */
  FILE* file;   /* NULL while writing to memory; written without stdio's lock: a stream has one writer */
  char* buffer;
  DWORD capacity;
  DWORD length;                  /* bytes in the buffer; after a spill, the file name's length */
  char name[QX_SPILL_NAME_SIZE]; /* the spill file's name ... */
  char path[QX_SPILL_PATH_SIZE]; /* ... and behind it its path */
  char* after_body;              /* printed once right after the body start tag; the printer empties it */
  NOTEHANDLE note;               /* attachment names of this note are not used for spill files */
  STATUS error;                  /* first failure: ERR_CREATE no free name, ERR_IO a failed write */
  DWORD spilled_bytes;           /* bytes written to the file */
};

/* The cleaner's process-wide encoding (one of its switches), copied into
 * each stream. */
extern int CharEncoding;

/* Sets the stream to write into buffer (no file, length 0, no error); NULL
 * when an argument is missing. */
_outstream* OpenOutputForText(_outstream* stream, char* buffer, DWORD capacity);
/* Writes bytes to the stream, spilling when the buffer would fill. */
void OutputStreamWrite(_outstream* stream, const char* bytes, DWORD length);
void OutputStreamPutChar(_outstream* stream, char c);
/* The cleaner's byte writer: to the file, else into the buffer (spilling
 * when it fills); nothing when the stream has neither. */
void Ombry_putc(int byte, _outstream* stream);
/* Closes the spill file, if any: 0, or ERR_IO when the close failed. */
STATUS CloseOutputFile(_outstream* stream);

/* Prints a MIME body's parsed trees, the first root and its siblings, with
 * the cleaner's XML-style printer (mode 0, indent 0) into the stream. Each
 * tree's last line is written before it returns. NOERROR; failures of the
 * stream itself are in its error. */
STATUS PrintParsedMIMETrees(_outstream* stream, _lexer* lexer, _node* firstRoot);
