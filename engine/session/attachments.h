/*
 * File attachments of notes: "$FILE" items whose value is the type word 3,
 * a FILEOBJECT in on-disk form and the stored name, the bytes living in a
 * database object. Finding an attachment by name and reading its
 * properties, extracting it (to a file, a buffer, a named cache, a zip
 * entry, a base64 stream), making attachments from bytes or from a named
 * cache, copying, renaming on collision, detaching, the chain of a note's
 * user attachments for MIME output, and the helpers around external files
 * (named caches written to files, directories, raw CD files, text files
 * read as rich text, the platform's import and export filters).
 *
 * Names match when they have the same length and are equal ignoring case.
 * Statuses are the platform's: 546 ends an item walk (no such attachment
 * for the lookups), 1028 no such attachment for the streams.
 */
#pragma once

#include <cstdio>

#include "platform/global.h"
#include "platform/nsfdb.h"
#include "platform/nsfnote.h"
#include "platform/timedate.h"

class LSXLsiSession;
class OmbryRTItem;
struct chunkprocess_info;
struct zipstorage;

/* Room of the names the lookups copy into a caller's text when the caller
 * gives no size. */
#define QX_ATTACHMENT_NAME_ROOM 256
/* Room of the new name that CopyAttachmentBackend returns. */
#define QX_ATTACHMENT_NEW_NAME_ROOM 256

/* ---- base64 streams of attachments ---- */

/* State of one attachment stream, kept across the pieces that the
 * platform's extraction hands over. Exactly one sink is used, in the order
 * FILE, buffer, cache. */
struct base64stream_info {
  LSXLsiSession* session;  /* set only when the sink is a named cache */
  char cache_name[16];
  int line_chars;          /* characters in the current line (space included) */
  int bits;                /* bits held in the accumulator */
  int saved_bits;
  DWORD accumulator;
  int last_value;          /* last 6-bit value */
  char last_byte;
  char line[80];           /* the current line, NUL-terminated */
  int position;            /* output position in the caller's buffer */
  char* out;
  FILE* file;
  WORD line_mode;
  const char* line_end;
  WORD line_end_length;
};

/* Streams the named attachment as base64 in a line mode (0 76 characters
 * CR LF, 1 76 LF, 2 a space and 68 characters LF, 3 JSON-escaped CR LF) to
 * a FILE, else into out (which holds the whole text and a NUL). Returns the
 * characters placed in out, 0 for an empty file or an unreadable object,
 * 1028 when there is no such attachment, or the status of the walk or the
 * extraction. */
int GenerateBase64StreamFromAttachment(LSXLsiSession* session, NOTEHANDLE note, char* out, const char* name,
                                       const ENCRYPTION_KEY* key, FILE* file, int lineMode);
/* The same into a named cache (name cut to 15 characters, "n/a" for NULL);
 * the characters appended, 1028 or a status. */
int GenerateBase64StreamFromAttachmentToCache(LSXLsiSession* session, NOTEHANDLE note, const char* cacheName,
                                              const char* name, const ENCRYPTION_KEY* key, int lineMode);
/* Extraction step: encodes one piece into the stream. Always 0. */
STATUS GenerateBase64StreamFromAttachment_Fragment(const BYTE* bytes, DWORD length, void* state);
/* Encodes a whole number of lines' bytes. 0. */
int GenerateBase64StreamFromAttachment_Fragment_MultChunkSize(const unsigned char* bytes, int length,
                                                             base64stream_info* state);
/* Encodes the last, shorter line with its padding. 0. */
int GenerateBase64StreamFromAttachment_Fragment_UnderChunkSize(const unsigned char* bytes, int length,
                                                              base64stream_info* state);

/* ---- attachments made from data ---- */

/* Attaches length bytes as a new "$FILE" named name. Status & 0x3FFF. */
STATUS CreateAttachmentBackendFromBuffer(DBHANDLE db, NOTEHANDLE note, const char* name, const void* bytes,
                                         int length);
/* Attaches the contents of a named cache: text entries as they stand,
 * kind 1 entries the bytes of the named attachment of the source note,
 * kind 2 its base64 text (76-character lines, CR LF). 546 for an empty or
 * missing cache; else the last status & 0x3FFF. */
STATUS CreateAttachmentBackendFromCache(LSXLsiSession* session, DBHANDLE db, NOTEHANDLE target, NOTEHANDLE source,
                                        const char* name, char* cacheName);

/* ---- lookups and extraction ---- */

STATUS FileCompressionFromInternal(void* unused, NOTEHANDLE note, const char* name, WORD* retCompression);
STATUS FileSizeFromInternal(DBHANDLE db, NOTEHANDLE note, const char* name, DWORD* retSize, int storedSize);
/* 0 and the values when found, 546 when not. */
STATUS FileTimeDatesSizeFromInternal(NOTEHANDLE note, const char* name, TIMEDATE* retCreated,
                                     TIMEDATE* retModified, DWORD* retSize);
/* Copies the stored spelling of the attachment into out (room bytes, the
 * NUL included; 0 means QX_ATTACHMENT_NAME_ROOM). length 0: strlen(name). */
STATUS ExternalFileNameFromInternal(NOTEHANDLE note, const char* name, WORD length, char* out, WORD room = 0);
/* 1 when the attachment exists; with an empty name and takeFirst the first
 * attachment's name is copied into name (256 bytes). */
int FileAttachmentExistsFromInternal(NOTEHANDLE note, char* name, int takeFirst, int nameIsUTF8);
STATUS GetFirstFileAttachmentName(NOTEHANDLE note, char* out, WORD room = 0);
/* Extracts the first attachment into folder prefix + its last path
 * component; the path is left in out (room bytes). */
STATUS ExtractFirstFileCopyingName(NOTEHANDLE note, const char* prefix, char* out, WORD room = 0);
/* Extracts the named attachment into a file made anew at path: what is at
 * the name is removed first, and no folder of path below root is followed
 * through a link (CreateOutputFile). 264 when the file cannot be made. */
STATUS ExtractFileGivenName(NOTEHANDLE note, const char* name, const char* path, const char* root = nullptr);
/* The file's bytes into a new[] buffer of FileSize + 1 bytes (NUL after
 * them); *retSize = FileSize. With deleteAfter the item goes after a good
 * read. */
STATUS ExtractFileToBuffer(NOTEHANDLE note, const char* name, char** retBuffer, DWORD* retSize, int deleteAfter);
/* The file's bytes as one entry of the archive. */
STATUS ExtractFileToZip(NOTEHANDLE note, const char* name, const char* entryName, zipstorage* zip, int deleteAfter);
/* Writes the file's text to a FILE, each CR LF as LF. */
STATUS ExportStreamFromAttachment(NOTEHANDLE note, const char* name, const ENCRYPTION_KEY* key, FILE* file);
/* The same appended to the session's "ActOnText" cache. */
STATUS ExportStreamFromAttachmentToCache(LSXLsiSession* session, NOTEHANDLE note, const char* name,
                                         const ENCRYPTION_KEY* key);
/* Extraction steps of the two writers; param is the FILE, or the
 * exportstream_info that carries the session. */
STATUS ExportStreamFromAttachment_Fragment(const BYTE* bytes, DWORD length, void* param);
STATUS ExportStreamFromAttachmentToCache_Fragment(const BYTE* bytes, DWORD length, void* param);
int NonSystemAttachmentsExist(void* unused, NOTEHANDLE note);
STATUS ReportAttachmentSizes(NOTEHANDLE note);

/* State of ExportStreamFromAttachment: the sink and a CR that ended the
 * previous piece. */
struct exportstream_info {
  FILE* file;
  LSXLsiSession* session;
  int pending_cr;
};

/* ---- changing attachments ---- */

/* Copies the attachment into target (same database) under a name free
 * there (returned in newName, QX_ATTACHMENT_NEW_NAME_ROOM bytes). */
STATUS CopyAttachmentBackend(DBHANDLE db, NOTEHANDLE source, NOTEHANDLE target, const char* name, char* newName);
/* 1 when an attachment was detached: the exact name, else a renamed copy
 * stem_N.ext of it. */
int RemoveAttachmentByInternal(NOTEHANDLE note, char* name, int takeFirst);
STATUS RemoveEmptyAttachments(NOTEHANDLE note, int enable);

/* One user attachment of a note, for MIME output. */
struct attachmentchain_info {
  char mime_name[256];
  char stored_name[256];
  char mime_name_target[256];
  char stored_name_target[256];
  LONG referenced;
  BYTE reserved[4];
  attachmentchain_info* next;
};

/* The note's user attachments as a chain (new), detaching empty
 * placeholders. 0; 257 without retChain; 263 out of memory. */
STATUS CreateAttachmentChain(LSXLsiSession* session, NOTEHANDLE note, WORD csid, attachmentchain_info** retChain,
                             int mimeNames);
/* Deletes a whole chain (the item's attachment_chain_release hook). */
void FreeAttachmentChain(attachmentchain_info* chain);

/* ---- files, caches and filters ---- */

STATUS ExportFromCache(LSXLsiSession* session, NOTEHANDLE note, FILE* file, const char* cacheName);
STATUS ExportFromCacheTranslated(LSXLsiSession* session, NOTEHANDLE note, FILE* file, const char* cacheName,
                                 WORD csid);
/* 1 when the directory exists or was made (missing parents too); 0 with a
 * log line. */
int MakeDirectoryIfNecessary(const char* path);
/* 1 when a notes.ini EDITIMPn / EDITEXPn entry names the file's type; the
 * module (room moduleRoom) and entry (room entryRoom) names are copied. */
int DetermineImportExportDLL(LSXLsiSession* session, const char* fileName, char* module, char* entry, int import,
                             int nameIsExtension, WORD moduleRoom = 256, WORD entryRoom = 256);
/* The platform's filters are not available in this build: 257. */
STATUS ExportFile(LSXLsiSession* session, const char* path, const char* module, const char* entry, ...);
STATUS ImportFile(chunkprocess_info* process, const char* source, const char* module, const char* entry,
                  const char* cdFile, ...);
/* Writes the item as a raw CD file: WORD 1, the $Fonts value, the item's
 * values. */
STATUS CopyRTItemToFile(OmbryRTItem* item, const char* path);
/* Appends a text file's lines as text and paragraph breaks. */
STATUS GenerateCDRecordsFromTextFile(const char* path, int lineSize, chunkprocess_info* process);
