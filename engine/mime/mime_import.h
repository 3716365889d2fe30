/*
 * Mailbox-format MIME input: the first message of an mbox file read into a
 * note (address and subject headers as items, each MIME part as one "Body"
 * item of type TYPE_MIME_PART), and the two line readers it is built on.
 *
 * Lines are read whole, whatever their length. Only header lines are
 * unfolded; body lines are kept as they stand, and a body ends only at a
 * line "--" followed by a boundary the reader has seen in a Content-Type
 * header of the message.
 */
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/global.h"
#include "platform/nsfdb.h"
#include "platform/nsfnote.h"

class LSXLsiSession;

/* The line reader's state: the logical line last read, its physical lines
 * as they stood, a physical line read ahead (held while the caller's
 * pending flag is 1), and the boundaries of the multipart Content-Type
 * lines read. GetMIMEString and GetMIMEContent keep one per session; a
 * line beginning "From " (the next message of a mailbox) forgets the
 * boundaries. */
struct mimereader_info {
  std::string line;
  std::string raw;
  std::string held;
  std::vector<std::string> boundaries;
  size_t overlong = 0;  /* longest boundary over 70 characters met (RFC 2046), else 0 */
  bool too_deep = false; /* more multiparts than the reader follows */
};

/* Room for a part body inside the working block; a longer body is kept in
 * a $FILE attachment of the note and the part refers to it. */
#define QX_MIME_IMPORT_BODY_ROOM 63358

/* Reads one logical header line: a physical line and the lines that
 * continue it (those that begin with a blank), the continuations without
 * their leading blanks, every line end kept. An empty line is a line of its
 * own (it ends a header). The line is also copied into the session's
 * scratch text when it fits there. A Content-Type line with a boundary
 * makes that boundary known to GetMIMEContent. *pending is 1 while a
 * physical line read ahead is held for the next call. Returns the line
 * (NUL-terminated; MIMEStringLength gives its length, NUL bytes included),
 * or NULL at the end of the file with nothing read. */
char* GetMIMEString(LSXLsiSession* session, FILE* file, int* pending);
/* Length of the line the last GetMIMEString returned. */
DWORD MIMEStringLength(LSXLsiSession* session);

/* Appends body lines, as they stand, to output until a line "--" followed
 * by a known boundary (held back for the next read) or the end of the file.
 * At most QX_MIME_IMPORT_BODY_ROOM bytes are appended (then NUL-terminated,
 * so output needs one byte more); a line that does not fit is left out and
 * *fits is cleared. Returns the number of bytes appended. */
WORD GetMIMEContent(LSXLsiSession* session, FILE* file, int* pending, char* output, int* fits);

/* Imports the first message of the mbox file at path into the note: the
 * From, Sender, To, Cc, Bcc and Subject headers become the items
 * Principal, From, SendTo, CopyTo, BlindCopyTo and Subject (unfolded, one
 * line), each MIME part one "Body" item (the top-level headers a prolog
 * without boundary, a multipart part a prolog, any other part a body part,
 * a closing boundary an epilog; each with its boundary line, its header
 * lines up to the blank line and its body), and the note is saved.
 * A single-part message (also one without a Content-Type line, which is
 * plain text) becomes one body part with the message's Content-* lines.
 * The Date header becomes the note's PostedDate.
 * 1028 for an empty path or no handles, 275 when the file cannot be
 * opened, 263 when memory is short, 1103 without a save when a multipart
 * boundary is longer than 70 characters or the multiparts nest deeper than
 * the reader follows (the body could not be read whole); otherwise the
 * save's status. */
STATUS ImportMIMEFile(LSXLsiSession* session, DBHANDLE database, NOTEHANDLE note, const char* path);
