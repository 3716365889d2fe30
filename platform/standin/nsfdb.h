/*
 * The stand-in's own declarations beside platform/nsfdb.h: for tests, tools
 * and the stand-in itself. The product never includes this file.
 */
#pragma once

#include "platform/nsfdb.h"

namespace qxp {

/* Creates a database with a title (stand-in extra), as NSFDbCreate without
 * force does. rethDB may be NULL; otherwise the new database is returned
 * open. */
STATUS createDatabase(const char* pathName, const char* title, DBHANDLE* rethDB);

/* Designates the note of a special id (index = SPECIAL_ID_NOTE | class);
 * noteID 0 removes the designation. */
STATUS setSpecialNoteID(DBHANDLE hDB, WORD index, NOTEID noteID);

/* Resolves a database path as NSFDbOpen does, without opening it: the
 * absolute path, and the path relative to the data directory. */
STATUS resolveDatabasePath(const char* pathName, char* retAbsolute, char* retRelative);

/* Number of live notes (not stubs) of the classes in classMask. */
STATUS countNotes(DBHANDLE hDB, WORD classMask, DWORD* retCount);

}  // namespace qxp
