/*
 * Compound text of the platform stand-in: the records of one stored
 * rich-text value handed one by one to a caller's routine, and the OLE
 * objects of a note ("$OLEOBJINFO" items).
 *
 * An OLE object here is one "$OLEOBJINFO" item whose value (type word
 * TYPE_COMPOSITE) is a CDOLEOBJ_INFO record (cdrecords.h) followed by the
 * object's name, its description, the name of the rich-text item it belongs
 * to and the object's bytes, kept opaque. The three calls extract those
 * bytes to a file, attach a file as a new object and delete an object, each
 * by the object's name (compared byte for byte). Tests make the next n of
 * them fail with qxp::failNextOLECalls(n).
 */
#pragma once

#include "platform/nsfitem.h"

#define ITEM_NAME_OLEOBJINFO "$OLEOBJINFO"

/* A record in on-disk form with its signature (as the engine keeps it) and
 * its whole length; a non-zero status stops the walk. */
typedef STATUS (*ActionRoutinePtr)(char* record, WORD signature, DWORD length, void* context);

/* Hands every record of the stored value (type word first, valueLength
 * bytes in all, as NSFItemInfo gives it) to the routine, in order. Returns
 * the routine's status when it stops the walk, 0 at the end of the value,
 * ERR_BAD_ARGUMENT when the value is not rich text or no routine is given,
 * ERR_GENERAL at a record whose header does not fit the value (the records
 * before it were handed over). */
STATUS EnumCompositeBuffer(BLOCKID value, DWORD valueLength, ActionRoutinePtr routine, void* context);
/* Hands every record of a CD file (a raw canonical record stream, no type
 * word) to the routine, in order. The routine's status when it stops the
 * walk, 0 at the end of the file, ERR_BAD_ARGUMENT without a path or a
 * routine, ERR_NOEXIST when the file cannot be read, ERR_GENERAL at a
 * record whose header does not fit the rest of the file (the records
 * before it were handed over). */
STATUS EnumCompositeFile(const char* path, ActionRoutinePtr routine, void* context);

/* Writes the bytes of the note's OLE object of the name to the path
 * (created or replaced). ERR_NOEXIST when the note holds no such object,
 * ERR_CREATE or ERR_IO when the file cannot be written. */
STATUS NSFNoteExtractOLE2Object(NOTEHANDLE hNote, const char* objectName, const char* path);
/* Appends an OLE object of the name holding the file's bytes, with its
 * description, the name of its rich-text item, its class id (16 bytes, may
 * be NULL), storage format and flags. ERR_NOEXIST when the file cannot be
 * read, ERR_BAD_ARGUMENT for an empty or overlong name, ERR_TOO_BIG for a
 * file that no item value can hold. */
STATUS NSFNoteAttachOLE2Object(NOTEHANDLE hNote, const char* path, const char* objectName, const char* description,
                               const char* itemName, const BYTE* classId, WORD storageFormat, DWORD flags);
/* Deletes the note's OLE object of the name; ERR_NOEXIST when it holds
 * none. */
STATUS NSFNoteDeleteOLE2Object(NOTEHANDLE hNote, const char* objectName);

