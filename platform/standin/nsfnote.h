/*
 * The stand-in's own declarations beside platform/nsfnote.h: for tests, tools
 * and the stand-in itself. The product never includes this file.
 */
#pragma once

#include "platform/nsfnote.h"
#include "platform/standin/nsfdb.h"

namespace qxp {

/* Called after every NSFNoteOpen (event 5), NSFNoteOpenByUNID (10) and
 * NSFNoteOpenExt (64) with the open's arguments and status: the Extension
 * Manager layer raises its after-events from here. noteID is 0 and unid set
 * for an open by UNID. Null removes the observer. */
typedef void (*NoteOpenObserver)(WORD eventId, DBHANDLE hDB, NOTEID noteID, const UNID* unid, DWORD openFlags,
                                 NOTEHANDLE* rethNote, STATUS status);
void setNoteOpenObserver(NoteOpenObserver observer);

/* Test hook: called inside NSFNoteUpdate's and NSFNoteDelete's transaction,
 * and inside the transaction that writes a new database's schema, after
 * every write and before the commit. Null removes it. */
void setStoreCommitHook(void (*hook)());

/* Test hook: NSFHotSpotSign hands out these bytes as the signature of any
 * data. Null or a length of 0 makes it refuse again. */
void setHotSpotSignature(const void* bytes, DWORD length);

/* Number of live note handles (tests look for leaks). */
size_t liveNoteCount();

/* Number of notes closed in this process so far. */
unsigned long notesClosed();

}  // namespace qxp
