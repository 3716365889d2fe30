/*
 * Notes of the platform stand-in: open, create, copy, save, delete, the
 * note header members and the signing and encryption stand-ins.
 *
 * An open note is an in-memory copy of the stored note: its items in order,
 * each value in its own memory block (nsfitem.h). NSFNoteUpdate writes the
 * whole note back in one SQLite transaction: it is saved whole or not at
 * all, and a process killed during the save leaves the stored note as it
 * was. NSFNoteClose never saves.
 *
 * Identity:
 *   - note id: a multiple of 4 from 4 up, never in 0x8000..0xFFFF, given on
 *     first save; 0 for a note never saved (NSFNoteCreate) or set to 0;
 *   - originator id: UNID (16 bytes: random file part, creation time as note
 *     part), sequence (raised by each save) and sequence time;
 *   - a note is saved to the row of its UNID; a note whose UNID the database
 *     does not hold is inserted with a new note id (whatever id it carries).
 *     So a copy with a fresh OID (NSFDbGenerateOID) and note id 0 is saved as
 *     a new note.
 *   - Saving over a note that another handle saved or deleted after this
 *     one was opened gives ERR_CONFLICT / ERR_NOTE_DELETED, unless
 *     UPDATE_FORCE is given (then this copy wins; a stub is revived).
 *
 * Open flags (all accepted; the stand-in never converts MIME items into rich
 * text, so MIME part items are always returned raw):
 *   OPEN_SUMMARY (0x0001)      no effect: every item is loaded, so a save
 *                              can never drop the non-summary items
 *   OPEN_MARK_READ (0x0100)    no effect: no unread marks are kept
 *   OPEN_RESPONSE_ID_TABLE     no effect: _NOTE_RESPONSES always works
 *   OPEN_RAW_MIME_PART, OPEN_RAW_RFC822_TEXT, OPEN_RAW_MIME (0x03000000)
 *                              no effect (MIME is always raw)
 *   any other bit (0x8000, 0x80000 ...) is ignored.
 * Update flags: UPDATE_FORCE (1) saves even over a changed or deleted
 * note; UPDATE_NOCOMMIT (4) is accepted and every save is still committed
 * durably. Delete flags: UPDATE_FORCE (1) accepted; UPDATE_NOSTUB (0x0200)
 * removes the note without leaving a deletion stub.
 *
 * Opening a deletion stub gives ERR_NOTE_DELETED; an unknown note id
 * ERR_NOEXIST. A stale, closed or wrong-kind handle gives ERR_BAD_HANDLE
 * (the void calls then leave zeroed outputs).
 */
#pragma once

#include "platform/nsfdb.h"

#define OPEN_SUMMARY 0x0001
#define OPEN_NOVERIFYDEFAULT 0x0002
#define OPEN_EXPAND 0x0004
#define OPEN_NOOBJECTS 0x0008
#define OPEN_SHARE 0x0020
#define OPEN_CANONICAL 0x0040
#define OPEN_MARK_READ 0x0100
#define OPEN_ABSTRACT 0x0200
#define OPEN_RESPONSE_ID_TABLE 0x1000
#define OPEN_RAW_MIME_PART 0x01000000u
#define OPEN_RAW_RFC822_TEXT 0x02000000u
#define OPEN_RAW_MIME (OPEN_RAW_MIME_PART | OPEN_RAW_RFC822_TEXT)

#define UPDATE_FORCE 0x0001
#define UPDATE_NOCOMMIT 0x0004
#define UPDATE_NOSTUB 0x0200

/* Header members for NSFNoteGetInfo / NSFNoteSetInfo, with the type of the
 * value the pointer addresses. */
#define _NOTE_DB 0             /* DBHANDLE: handle the note belongs to */
#define _NOTE_ID 1             /* NOTEID */
#define _NOTE_OID 2            /* ORIGINATORID */
#define _NOTE_CLASS 3          /* WORD */
#define _NOTE_MODIFIED 4       /* TIMEDATE: last save */
#define _NOTE_PRIVILEGES 5     /* WORD, always 0 */
#define _NOTE_FLAGS 7          /* WORD, kept, no meaning here */
#define _NOTE_ACCESSED 8       /* TIMEDATE: when opened */
#define _NOTE_PARENT_NOTEID 10 /* NOTEID of the parent named by $REF, 0 when none */
#define _NOTE_RESPONSE_COUNT 11 /* DWORD */
#define _NOTE_RESPONSES 12     /* DHANDLE: ID table of the live responses, owned by the note */
#define _NOTE_ADDED_TO_FILE 13 /* TIMEDATE: first save */

/* A document key for sealed notes; the stand-in never encrypts. */
struct ENCRYPTION_KEY {
  BYTE Key[20];
};

STATUS NSFNoteOpen(DBHANDLE hDB, NOTEID noteID, WORD openFlags, NOTEHANDLE* rethNote);
STATUS NSFNoteOpenExt(DBHANDLE hDB, NOTEID noteID, DWORD openFlags, NOTEHANDLE* rethNote);
STATUS NSFNoteOpenByUNID(DBHANDLE hDB, const UNID* unid, WORD openFlags, NOTEHANDLE* rethNote);
/* An empty document (class NOTE_CLASS_DOCUMENT, note id 0, a fresh OID). */
STATUS NSFNoteCreate(DBHANDLE hDB, NOTEHANDLE* rethNote);
/* An in-memory copy with every item; same OID, note id and database. */
STATUS NSFNoteCopy(NOTEHANDLE hSrc, NOTEHANDLE* rethDst);
STATUS NSFNoteUpdate(NOTEHANDLE hNote, WORD updateFlags);
/* Frees the handle without saving. ERR_BAD_HANDLE for a second close. */
STATUS NSFNoteClose(NOTEHANDLE hNote);
/* Deletes a stored note: its items and the objects no other note refers to
 * go; a deletion stub (same note id and UNID) stays unless UPDATE_NOSTUB. */
STATUS NSFNoteDelete(DBHANDLE hDB, NOTEID noteID, WORD updateFlags);

/* Reads a header member into *retValue (see the member list for its type).
 * An unknown member or a bad handle writes nothing but zeros of the
 * member's size (nothing at all for an unknown member). */
void NSFNoteGetInfo(NOTEHANDLE hNote, WORD member, void* retValue);
/* Sets _NOTE_ID, _NOTE_OID, _NOTE_DB (a database handle: where the next save
 * goes), _NOTE_CLASS, _NOTE_MODIFIED, _NOTE_FLAGS; other members are
 * ignored. A _NOTE_DB value that is not an open database leaves the note
 * unchanged. */
void NSFNoteSetInfo(NOTEHANDLE hNote, WORD member, const void* value);

/* Signing and encryption stand-ins: nothing is really signed or sealed.
 * A note carrying the mark item $StandInSigned (any type or value) counts
 * as signed, one carrying $StandInSealed as sealed, so that the roads for
 * such mail can be run. */
#define ITEM_NAME_STANDIN_SIGNED "$StandInSigned"
#define ITEM_NAME_STANDIN_SEALED "$StandInSealed"
/* TRUE when signed or sealed by those marks; the outputs (may be NULL)
 * say which. */
BOOL NSFNoteIsSignedOrSealed(NOTEHANDLE hNote, BOOL* retfSigned, BOOL* retfSealed);
/* No-op; NOERROR for a live note. */
STATUS NSFNoteDecrypt(NOTEHANDLE hNote, WORD decryptFlags, const ENCRYPTION_KEY* key);
/* No-op; NOERROR for a live note. */
STATUS NSFNoteUnsign(NOTEHANDLE hNote);
/* No script compiler here: no-op, NOERROR for a live database and note. */
STATUS NSFNoteLSCompile(DBHANDLE hDB, NOTEHANDLE hNote, DWORD flags);
/* No signing here: ERR_NOT_SUPPORTED, so callers keep the data unsigned.
 * *retSignatureLength (optional) is set to 0. With a test signature set
 * (qxp::setHotSpotSignature) that signature is copied instead: NOERROR, or
 * ERR_TOO_BIG with nothing copied when it does not fit maxSignatureLength. */
STATUS NSFHotSpotSign(DBHANDLE hDB, NOTEHANDLE hNote, const char* data, DWORD dataLength, char* retSignature,
                      DWORD maxSignatureLength, DWORD* retSignatureLength);

