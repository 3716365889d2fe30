/*
 * Databases of the platform stand-in: open, close, create, header
 * information, replica ids, note lookups and the status words of the storage
 * layer.
 *
 * A database is one SQLite file under the data directory (osenv.h), in WAL
 * mode with a busy timeout, so several processes may use one mail box at
 * once. Paths:
 *   - "server!!path" is accepted; the server part is kept for NSFDbPathGet
 *     and otherwise ignored (every database is local);
 *   - a relative path resolves inside the data directory; an absolute path
 *     must lie inside it;
 *   - a path that leaves the data directory (through "..", a symbolic link
 *     or an absolute path elsewhere) gives ERR_PATH_OUTSIDE;
 *   - a missing file gives ERR_NOEXIST (259), and so does an empty file (a
 *     create killed by an older version); a file that is not one of our
 *     databases gives ERR_NOT_DATABASE;
 *   - a directory inside the data directory (the data directory itself
 *     included) opens as a directory handle: it serves NSFDbLocateByReplicaID,
 *     NSFDbPathGet, NSFDbReopen and NSFDbClose; other calls refuse it with
 *     ERR_BAD_ARGUMENT.
 * Paths longer than MAXPATH and empty paths give ERR_BAD_ARGUMENT; a last
 * part longer than 250 bytes gives ERR_TOO_BIG (the "-wal" and "-shm" names
 * beside it must still fit the file system's 255).
 *
 * Every call returns ERR_BAD_HANDLE for a handle that is unknown, closed or
 * of another kind. Handles are independent: each NSFDbOpen or NSFDbReopen
 * has its own connection, and notes opened through a handle stay usable
 * after that handle is closed.
 */
#pragma once

#include "platform/global.h"

/* The storage layer's own status words (ERR_PATH_OUTSIDE .. ERR_CONFLICT)
 * are in global.h with the others. */

/* A database id. NSFDbIDGet returns the replica id: the engine uses the
 * database id as the replica id, so they are one value here. */
typedef TIMEDATE DBID;

struct DBREPLICAINFO {
  DBID ID;             /* replica id */
  WORD Flags;          /* kept, no meaning here */
  WORD CutoffInterval; /* days; kept, no meaning here */
  TIMEDATE Cutoff;     /* kept, no meaning here */
};

/* Note classes. */
#define NOTE_CLASS_DOCUMENT 0x0001
#define NOTE_CLASS_INFO 0x0002
#define NOTE_CLASS_FORM 0x0004
#define NOTE_CLASS_VIEW 0x0008
#define NOTE_CLASS_ICON 0x0010
#define NOTE_CLASS_DESIGN 0x0020
#define NOTE_CLASS_ACL 0x0040
#define NOTE_CLASS_HELP_INDEX 0x0080
#define NOTE_CLASS_HELP 0x0100
#define NOTE_CLASS_FILTER 0x0200
#define NOTE_CLASS_FIELD 0x0400
#define NOTE_CLASS_REPLFORMULA 0x0800
#define NOTE_CLASS_PRIVATE 0x1000
#define NOTE_CLASS_ALL 0x7FFF
#define NOTE_CLASS_ALLNONDATA 0x7FFE
#define NOTE_CLASS_NOTIFYDELETION 0x8000 /* deletion stub (search and note info) */

/* Special note ids. NSFDbGetSpecialNoteID takes SPECIAL_ID_NOTE | class.
 * NSFNoteOpen also accepts SPECIAL_ID_NOTE | class and NOTE_ID_SPECIAL |
 * class as note ids and opens the designated note of that class. Ordinary
 * note ids are multiples of 4 starting at 4 and never fall in
 * 0x8000..0xFFFF, so the two kinds cannot meet. */
#define SPECIAL_ID_NOTE 0x8000
#define NOTE_ID_SPECIAL 0xFFFF0000u

/* Special replica ids (low DWORD of a resource's replica id). */
#define REPLICA_ID_MAILFILE 0x0E00
#define REPLICA_ID_NAMES 0x0E01
#define REPLICA_ID_HEADLINE 0x0E02
#define REPLICA_ID_BOOKMARK 0x0E03

/* Database information buffer: NSF_INFO_SIZE bytes, NUL-terminated text of
 * fields separated by '\n': title, categories, class, design class. */
#define NSF_INFO_SIZE 128
#define INFOPARSE_TITLE 0
#define INFOPARSE_CATEGORIES 1
#define INFOPARSE_CLASS 2
#define INFOPARSE_DESIGN_CLASS 3

STATUS NSFDbOpen(const char* pathName, DBHANDLE* rethDB);
/* ERR_BAD_HANDLE for a second close. */
STATUS NSFDbClose(DBHANDLE hDB);
/* A second, independent handle on the same database (or directory). */
STATUS NSFDbReopen(DBHANDLE hDB, DBHANDLE* rethDB);

/* Creates an empty database (stand-in extra for tools and tests): a fresh
 * random replica id, title empty. dbClass is accepted and not used.
 * ERR_EXISTS when a database is there and forceCreation is FALSE (with it,
 * that database is replaced); ERR_FILE_EXISTS when another file or a
 * directory is in the way (ERR_CREATE with forceCreation); an empty file
 * counts as absent. ERR_TOO_BIG for a path NSFDbPathGet could not give back
 * (absolute or canonical form of MAXPATH bytes or more). The file is built
 * under a temporary name in the same directory and put in place once its
 * schema is committed, so a create that is killed leaves the name free.
 * Missing directories inside the data directory are made. */
STATUS NSFDbCreate(const char* pathName, WORD dbClass, BOOL forceCreation);
/* Removes a database file (and its WAL files). ERR_NOEXIST when missing;
 * an empty file (a create that was killed) is removed too. */
STATUS NSFDbDelete(const char* pathName);

STATUS NSFDbReplicaInfoGet(DBHANDLE hDB, DBREPLICAINFO* retReplicationInfo);
/* Stand-in extra use: tools set a chosen replica id with it. */
STATUS NSFDbReplicaInfoSet(DBHANDLE hDB, const DBREPLICAINFO* replicationInfo);
/* The replica id (see DBID above). */
STATUS NSFDbIDGet(DBHANDLE hDB, DBID* retDbID);

/* retCanonicalPathName: the path as NSFDbOpen takes it, relative to the data
 * directory ("server!!path" when opened with a server); retExpandedPathName:
 * the absolute file path. Either may be NULL; each takes MAXPATH bytes. */
STATUS NSFDbPathGet(DBHANDLE hDB, char* retCanonicalPathName, char* retExpandedPathName);

/* retBuffer takes NSF_INFO_SIZE bytes. */
STATUS NSFDbInfoGet(DBHANDLE hDB, char* retBuffer);
/* Replaces the information buffer (NUL-terminated, at most NSF_INFO_SIZE-1). */
STATUS NSFDbInfoSet(DBHANDLE hDB, const char* buffer);
/* Copies field what of the buffer into retBuffer (room length, NUL-terminated,
 * cut to fit); an absent field gives an empty text. */
void NSFDbInfoParse(const char* info, WORD what, char* retBuffer, WORD length);
/* Replaces field what of an information buffer (NSF_INFO_SIZE bytes) with
 * text; the result is cut to NSF_INFO_SIZE-1 bytes. */
void NSFDbInfoModify(char* info, WORD what, const char* text);

/* Searches the directory of hDB (a directory handle: that directory; a
 * database handle: the data directory) and its subdirectories for a database
 * with the replica id. retPathName receives its path relative to the data
 * directory (room pathMaxLen, NUL included). ERR_NOEXIST when none has it;
 * ERR_TOO_BIG when the path does not fit. */
STATUS NSFDbLocateByReplicaID(DBHANDLE hDB, const DBID* replicaID, char* retPathName, WORD pathMaxLen);

/* index = SPECIAL_ID_NOTE | class. The note designated with
 * qxp::setSpecialNoteID, else the live note of that class with the lowest
 * note id; ERR_NOEXIST when there is none. */
STATUS NSFDbGetSpecialNoteID(DBHANDLE hDB, WORD index, NOTEID* retNoteID);

/* A fresh originator id: new UNID (random file part, the current time as
 * note part), sequence 0, sequence time now. */
STATUS NSFDbGenerateOID(DBHANDLE hDB, ORIGINATORID* retOID);

/* Copies a note (with its attachment objects) from one database into
 * another under the same UNID; a note of that UNID in the target is
 * replaced. The DBID arguments are accepted and not used (the handles name
 * the databases). retNoteID and retNoteClass may be NULL. */
STATUS NSFDbCopyNote(DBHANDLE hSrcDB, const DBID* srcDbID, const DBID* srcReplicaID, NOTEID srcNoteID,
                     DBHANDLE hDstDB, const DBID* dstDbID, const DBID* dstReplicaID, NOTEID* retDstNoteID,
                     WORD* retNoteClass);

/* Header of a note by id or by UNID, without opening it. Outputs may be
 * NULL. A deletion stub answers with NOTE_CLASS_NOTIFYDELETION added to its
 * class. ERR_NOEXIST when the database has no such note. */
STATUS NSFDbGetNoteInfo(DBHANDLE hDB, NOTEID noteID, ORIGINATORID* retOID, TIMEDATE* retModified,
                        WORD* retNoteClass);
STATUS NSFDbGetNoteInfoByUNID(DBHANDLE hDB, const UNID* unid, NOTEID* retNoteID, ORIGINATORID* retOID,
                              TIMEDATE* retModified, WORD* retNoteClass);

