/*
 * On-disk structure (ODS) conversion of the platform stand-in.
 *
 * A structure has a canonical form (packed, little-endian, as stored in item
 * values and objects) and a host form (naturally aligned, as the C++ structs
 * below or the host layouts of CD records). ODSReadMemory converts canonical
 * to host and advances the source pointer by the canonical size per
 * structure; ODSWriteMemory converts host to canonical and advances the
 * destination pointer.
 *
 * The conversion is a dispatch over a registry of types. This file's
 * implementation registers the basic types below; CD record types are added
 * by registerCdOdsTypes (ods_cd.cpp), which runs once before the first
 * conversion, and any file may add a type at run time with registerOdsType.
 *
 * Canonical layouts of the types registered here (offsets in bytes):
 *   _WORD (0)        2  u16
 *   _DWORD (1)       4  u32
 *   _DBID (15)       8  a replica id: TIMEDATE Innards[0] @0, Innards[1] @4
 *   _NOTELINK (33)  40  replica id @0 (8), view UNID @8 (16), note UNID @24 (16);
 *                       a UNID is File.Innards[0], File.Innards[1],
 *                       Note.Innards[0], Note.Innards[1] as four u32
 *   _FILEOBJECT (4) 36  ObjectType u16 @0, object id (RRV) u32 @2,
 *                       FileNameLength u16 @6, HostType u16 @8,
 *                       CompressionType u16 @10, FileAttributes u16 @12,
 *                       Flags u16 @14, FileSize u32 @16, FileCreated @20 (8),
 *                       FileModified @28 (8)
 *   _MIME_PART (639) 20 wVersion u16 @0, dwFlags u32 @2, cPartType u8 @6,
 *                       cSpare u8 @7, wByteCount u16 @8, wBoundaryLen u16 @10,
 *                       wHeadersLen u16 @12, wSpare u16 @14, dwReserved u32 @16
 *   _RFC822ITEMDESC (3000) 14  the descriptor at the head of a TYPE_RFC822_TEXT
 *                       value: version u16 @0 (its own canonical size, 14),
 *                       flags u32 @2, native length u16 @6, header-name
 *                       length u16 @8, delimiter length u16 @10, header-body
 *                       length u16 @12; the texts follow in that order
 *
 * Unknown types: ODSLength gives 0, and ODSReadMemory / ODSWriteMemory leave
 * both sides and the pointer untouched (and log the type once).
 */
#pragma once

#include <atomic>

#include "platform/global.h"

#define _WORD 0
#define _DWORD 1
#define _FILEOBJECT 4
#define _DBID 15
#define _NOTELINK 33
#define _MIME_PART 639
#define _RFC822ITEMDESC 3000

/* Host forms. */
struct NOTELINK {
  TIMEDATE File; /* replica id of the database */
  UNID View;
  UNID Note;
};

struct OBJECT_DESCRIPTOR {
  WORD ObjectType; /* OBJECT_FILE for attachments */
  DWORD RRV;       /* object id in its database */
};

struct FILEOBJECT {
  OBJECT_DESCRIPTOR Header;
  WORD FileNameLength; /* bytes of the stored name that follows, no NUL */
  WORD HostType;       /* HOST_* (nsfobject.h) */
  WORD CompressionType; /* COMPRESS_* (nsfobject.h) */
  WORD FileAttributes;
  WORD Flags;
  DWORD FileSize; /* size of the file as extracted */
  TIMEDATE FileCreated;
  TIMEDATE FileModified;
};

struct MIME_PART {
  WORD wVersion;
  DWORD dwFlags;
  BYTE cPartType;
  BYTE cSpare;
  WORD wByteCount; /* boundary + headers + body */
  WORD wBoundaryLen;
  WORD wHeadersLen;
  WORD wSpare;
  DWORD dwReserved;
};

struct RFC822ITEMDESC {
  WORD wVersion;          /* canonical size of the descriptor */
  DWORD dwFlags;
  WORD wNativeLength;     /* the value as the platform shows it */
  WORD wHeaderNameLength; /* e.g. "MIME-Version" */
  WORD wDelimiterLength;  /* ": " */
  WORD wHeaderBodyLength; /* the header's body with its CR LF */
};

#define ODS_NOTELINK_SIZE 40
#define ODS_FILEOBJECT_SIZE 36
#define ODS_MIME_PART_SIZE 20
#define ODS_RFC822ITEMDESC_SIZE 14

/* Canonical size of one structure of the type; 0 when the type is unknown. */
WORD ODSLength(WORD type);
/* Canonical -> host, iterations structures; *ppSrc advances past them. */
void ODSReadMemory(void** ppSrc, WORD type, void* pDest, WORD iterations);
/* Host -> canonical, iterations structures; *ppDest advances past them. */
void ODSWriteMemory(void** ppDest, WORD type, const void* pSrc, WORD iterations);

