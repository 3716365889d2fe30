/*
 * Database objects and file attachments of the platform stand-in.
 *
 * An object is a run of bytes that belongs to a database (its own table),
 * named by an object id (never reused), of a size fixed when it is
 * allocated. A file attachment is a "$FILE" item of a note whose value is
 * the type word TYPE_OBJECT, a FILEOBJECT in canonical form (ods.h) and the
 * stored file name (FileNameLength bytes, no NUL); the FILEOBJECT's
 * Header.RRV is the id of the object that holds the file's stored bytes.
 *
 * Objects go with the notes that refer to them: when a save or a delete
 * leaves an object that no stored note refers to (a detached attachment, a
 * deleted $FILE item, a deleted note) it is freed in the same transaction.
 *
 * An attached object below 1 MB as stored (NSFNoteAttachFile) is held in
 * memory under an object id reserved in the file, and written by the save
 * that first refers to it, in that save's transaction; until then every
 * object read of the process reads it from memory by its id, and a note
 * closed unsaved leaves nothing in the file.
 *
 * An object written before its note is saved (a larger attachment, and
 * NSFDbAllocObject, which knows no note) carries a pending mark, tied to the
 * note, until a save stores a reference to it; the save clears the mark in
 * its own transaction. A pending object is freed when the note it was
 * attached to is closed unsaved (with its copies, see NSFNoteCopy and
 * NSFItemCopy), or, once its mark is more than an hour old (a process
 * killed before its save), when the database is next opened; an object an
 * open note of this process still holds is never swept. A save whose
 * attached object was swept meanwhile fails with ERR_NOEXIST.
 * qxp::compactObjects frees what is left over.
 * A note saved into another database than the one its attachments live in
 * (NSFNoteCopy or NSFItemCopy, then _NOTE_DB) takes copies of their objects
 * along, and its $FILE items are given the new object ids.
 *
 * Stored forms (FILEOBJECT.CompressionType):
 *   COMPRESS_NONE (0)     the object holds the file's bytes
 *   COMPRESS_DEFLATE (1)  the object holds a zlib stream (RFC 1950) of them
 * Extraction always hands out the file's bytes, decompressed.
 *
 * NSFNoteAttachFile's encoding word:
 *   low byte     0 store as is; ATTACH_DEFLATE (1) compress with deflate;
 *                any other value is refused (ERR_BAD_ARGUMENT)
 *   bits 0x0F00  0: a file attached from disk, recorded HostType HOST_FILE;
 *                ATTACH_STREAM_SPILL (0x0900, 2304 as the engine passes it
 *                for a spilled MIME part): stored as is, recorded HostType
 *                HOST_STREAM; any other value is recorded as HOST_FILE.
 * Both host types are among those a message-store copy takes over (0x0100,
 * 0x0600, 0x0700), so attached files follow a message into its copy.
 *
 * Limits: an object holds at most OBJECT_SIZE_MAX bytes; a file attached
 * from disk at most that much too (ERR_TOO_BIG).
 */
#pragma once

#include <vector>

#include "platform/nsfitem.h"
#include "platform/ods.h"

#define OBJECT_FILE 0
#define OBJECT_SIZE_MAX (512u * 1024u * 1024u)

#define HOST_BYTES 0x0000     /* built from bytes by the engine */
#define HOST_OLE 0x0100
#define HOST_FILE 0x0600      /* attached from disk by NSFNoteAttachFile */
#define HOST_STREAM 0x0700    /* spilled stream attached with ATTACH_STREAM_SPILL */
#define HOST_CDSTORAGE 0x0800 /* stored CD records */
#define HOST_MASK 0x0F00

#define COMPRESS_NONE 0
#define COMPRESS_DEFLATE 1

#define ATTACH_DEFLATE 0x0001
#define ATTACH_STREAM_SPILL 0x0900

/* NSFNoteExtractFileExt option: when the stored bytes of an attachment
 * marked compressed are not a compressed stream at all, write them as they
 * are (the repair path for attachments wrongly marked compressed). */
#define EXTRACT_RAW_IF_NOT_COMPRESSED 0x0100

#define ITEM_NAME_ATTACHMENT "$FILE"

/* Objects. NSFDbAllocObject makes a zero-filled object of size bytes
 * (0 < size <= OBJECT_SIZE_MAX); noteClass and privileges are kept. */
STATUS NSFDbAllocObject(DBHANDLE hDB, DWORD size, WORD noteClass, WORD privileges, DWORD* retObjectID);
/* Writes length bytes of a memory block (from its start) at offset. Writing
 * past the object's size gives ERR_BAD_ARGUMENT and writes nothing. */
STATUS NSFDbWriteObject(DBHANDLE hDB, DWORD objectID, DHANDLE hBuffer, DWORD offset, DWORD length);
/* Reads length bytes at offset into a new OSMemAlloc block (the caller frees
 * it). length 0xFFFFFFFF reads to the end; a range past the end gives
 * ERR_BAD_ARGUMENT. */
STATUS NSFDbReadObject(DBHANDLE hDB, DWORD objectID, DWORD offset, DWORD length, DHANDLE* rethBuffer);
STATUS NSFDbFreeObject(DBHANDLE hDB, DWORD objectID);
/* Stored size (for a compressed attachment: the compressed size). Outputs
 * may be NULL. objectType is accepted and not used. */
STATUS NSFDbGetObjectSize(DBHANDLE hDB, DWORD objectID, WORD objectType, DWORD* retSize, WORD* retClass,
                          WORD* retPrivileges);

/* Attaches a disk file as an item (itemName, usually "$FILE") under the
 * stored name origPathName (the part after its last '/' or '\\'; the file
 * name part of fileName when NULL). Flags ITEM_SIGN|ITEM_SEAL|ITEM_SUMMARY;
 * FileCreated and FileModified from the file, FileSize the bytes read.
 * ERR_NOEXIST when the file cannot be read or is not a regular file (a FIFO
 * or device is refused, never waited on); ERR_BAD_ARGUMENT for a stored name
 * that is empty, longer than MAXPATH, "." or "..". The object is written at
 * once, pending; the item goes with the note's next save. */
STATUS NSFNoteAttachFile(NOTEHANDLE hNote, const char* itemName, WORD itemNameLength, const char* fileName,
                         const char* origPathName, WORD encodingType);
/* Writes an attachment's file bytes to a path (created or replaced). */
STATUS NSFNoteExtractFile(NOTEHANDLE hNote, BLOCKID item, const char* fileName, const ENCRYPTION_KEY* key);
STATUS NSFNoteExtractFileExt(NOTEHANDLE hNote, BLOCKID item, const char* fileName, const ENCRYPTION_KEY* key,
                             DWORD flags);
/* Hands the file bytes to the callback in pieces of at most 65536 bytes.
 * A non-zero status of the callback stops the extraction and is returned.
 * ERR_GENERAL when the stored bytes do not give FileSize bytes (damaged). */
typedef STATUS (*NOTEEXTRACTCALLBACK)(const BYTE* bytes, DWORD length, void* param);
STATUS NSFNoteExtractWithCallback(NOTEHANDLE hNote, BLOCKID item, const ENCRYPTION_KEY* key, WORD flags,
                                  NOTEEXTRACTCALLBACK callback, void* param);
/* Removes an attachment item; its object is freed with the note's next save
 * unless a stored note still refers to it. */
STATUS NSFNoteDetachFile(NOTEHANDLE hNote, BLOCKID item);

