/*
 * Items of an open note: lookup, walk, append, delete, copy and the typed
 * text and number helpers.
 *
 * Items keep their order; names may repeat (multi-segment rich text, several
 * $FILE items, MIME parts). Names are 1..ITEM_NAME_MAX bytes without a NUL
 * (ERR_BAD_ARGUMENT otherwise) and compare without regard to ASCII case. A value is kept in canonical form preceded by
 * its type word; values of one item are at most ITEM_VALUE_MAX bytes, type
 * word included (ERR_TOO_BIG beyond).
 *
 * BLOCKIDs:
 *   - value BLOCKID: pool is a memory handle (OSLockObject), block the byte
 *     offset (0); the locked bytes are the type word followed by the value,
 *     *valueLen bytes in all. It stays valid while the item lives in the open
 *     note. Changing the bytes through the lock changes the item.
 *   - item BLOCKID: pool is the note handle, block the item's number in that
 *     note (not a memory handle: do not lock it). It names the item in
 *     NSFItemInfoNext, NSFItemQuery, NSFItemCopy (from any open note),
 *     NSFItemDeleteByBLOCKID and the attachment calls. An item BLOCKID of a
 *     deleted item, or of another note where the note must be the same,
 *     gives ERR_BAD_ARGUMENT.
 *
 * Canonical value layouts (after the type word, little-endian):
 *   TYPE_TEXT          the text bytes (LMBCS), no NUL
 *   TYPE_TEXT_LIST     u16 count, count x u16 lengths, then the texts
 *                      (the ListXxx layout of osmem.h)
 *   TYPE_NUMBER        IEEE 754 double
 *   TYPE_TIME          TIMEDATE: Innards[0] u32, Innards[1] u32
 *   TYPE_NUMBER_RANGE  u16 list entries, u16 range entries, then the
 *                      numbers, then the pairs (lower, upper)
 *   TYPE_TIME_RANGE    the same header, then TIMEDATEs, then TIMEDATE pairs
 *   TYPE_NOTEREF_LIST  u16 count, then count UNIDs ($REF names the parent)
 *   TYPE_OBJECT        FILEOBJECT (ods.h, 36 bytes) then the stored name
 *   TYPE_MIME_PART     MIME_PART (ods.h, 20 bytes), boundary, headers, body
 *   others             kept as given
 */
#pragma once

#include "platform/nsfnote.h"

#define ITEM_NAME_MAX 255
#define ITEM_VALUE_MAX (16u * 1024u * 1024u)

/* Item type words. */
#define TYPE_INVALID_OR_UNKNOWN 0x0000 /* "no value" placeholder items */
#define TYPE_COMPOSITE 0x0001          /* rich text */
#define TYPE_COLLATION 0x0002
#define TYPE_OBJECT 0x0003
#define TYPE_NOTEREF_LIST 0x0004
#define TYPE_VIEW_FORMAT 0x0005
#define TYPE_NOTELINK_LIST 0x0007      /* $Links: u16 count + NOTELINKs */
#define TYPE_MIME_PART 0x0019
#define TYPE_NUMBER 0x0300
#define TYPE_NUMBER_RANGE 0x0301
#define TYPE_TIME 0x0400
#define TYPE_TIME_RANGE 0x0401
#define TYPE_TEXT 0x0500
#ifndef TYPE_TEXT_LIST
#define TYPE_TEXT_LIST 0x0501
#endif
#define TYPE_RFC822_TEXT 0x0502
#define TYPE_FORMULA 0x0600
#define TYPE_USERID 0x0700

/* Item flags. */
#define ITEM_SIGN 0x0001
#define ITEM_SEAL 0x0002
#define ITEM_SUMMARY 0x0004
#define ITEM_READWRITERS 0x0020
#define ITEM_NAMES 0x0040
#define ITEM_PLACEHOLDER 0x0100
#define ITEM_PROTECTED 0x0200
#define ITEM_READERS 0x0400

/* Length argument meaning "the text is NUL-terminated". */
#define MAXWORD 0xFFFF

/* Range header of TYPE_NUMBER_RANGE and TYPE_TIME_RANGE values. */
#define RANGE_HEADER_SIZE 4

/* First item of the name (any item when name is NULL or nameLen 0).
 * Outputs may be NULL. ERR_ITEM_NOT_FOUND (546) when there is none. */
STATUS NSFItemInfo(NOTEHANDLE hNote, const char* name, WORD nameLen, BLOCKID* retItem, WORD* retType,
                   BLOCKID* retValue, DWORD* retValueLen);
/* The next item after prevItem with the name (any name when NULL / 0).
 * ERR_ITEM_NOT_FOUND after the last. */
STATUS NSFItemInfoNext(NOTEHANDLE hNote, BLOCKID prevItem, const char* name, WORD nameLen, BLOCKID* retItem,
                       WORD* retType, BLOCKID* retValue, DWORD* retValueLen);
/* Name (NUL-terminated, cut to nameBufLen-1), flags, type and value of an
 * item. A bad note or item leaves zeroed outputs and an empty name. */
void NSFItemQuery(NOTEHANDLE hNote, BLOCKID item, char* retName, WORD nameBufLen, WORD* retNameLen,
                  WORD* retFlags, WORD* retType, BLOCKID* retValue, DWORD* retValueLen);
BOOL NSFItemIsPresent(NOTEHANDLE hNote, const char* name, WORD nameLen);

/* Appends an item; value is the value without its type word (the type word
 * is added here). value may be NULL only when valueLen is 0. */
STATUS NSFItemAppend(NOTEHANDLE hNote, WORD flags, const char* name, WORD nameLen, WORD type, const void* value,
                     DWORD valueLen);
/* Appends an item whose value (type word first, valueLen bytes in all) is in
 * a memory block; the bytes are copied. retItem may be NULL. */
STATUS NSFItemAppendByBLOCKID(NOTEHANDLE hNote, WORD flags, const char* name, WORD nameLen, BLOCKID value,
                              DWORD valueLen, BLOCKID* retItem);
/* As NSFItemAppendByBLOCKID; with fDealloc the note takes the block over:
 * it is freed once the item is appended (on failure it stays the caller's). */
STATUS NSFItemAppendObject(NOTEHANDLE hNote, WORD flags, const char* name, WORD nameLen, BLOCKID value,
                           DWORD valueLen, BOOL fDealloc);
/* Adds an entry to the end of a text list item, creating it (summary flag)
 * when absent and turning a text item into a list. Without
 * allowDuplicates an entry already present (same bytes) is not added
 * (NOERROR). ERR_LIST_FULL when the list would pass 65535 bytes; another
 * type of item gives ERR_BAD_ARGUMENT. */
STATUS NSFItemAppendTextList(NOTEHANDLE hNote, const char* name, const char* text, WORD textLen,
                             BOOL allowDuplicates);

/* Deletes every item of the name; ERR_ITEM_NOT_FOUND when none. */
STATUS NSFItemDelete(NOTEHANDLE hNote, const char* name, WORD nameLen);
STATUS NSFItemDeleteByBLOCKID(NOTEHANDLE hNote, BLOCKID item);
/* Appends a copy of an item of any open note (name, flags, type, value) to
 * hNote. An attachment's object follows the item when the note is saved
 * into another database. */
STATUS NSFItemCopy(NOTEHANDLE hNote, BLOCKID item);

/* Calls proc for every item in order with the item's flags, name
 * (NUL-terminated), the value (type word first) and its length (type word
 * included). A non-zero status of proc stops the scan and is returned. */
typedef STATUS (*ITEMSCANPROC)(WORD spare, WORD itemFlags, char* name, WORD nameLen, void* value, DWORD valueLen,
                               void* param);
STATUS NSFItemScan(NOTEHANDLE hNote, ITEMSCANPROC proc, void* param);

/* The first item of the name as text into retBuffer (room bufferLen, always
 * NUL-terminated when bufferLen > 0, cut to fit); returns the text length.
 *   text: as stored; text list: entries joined by separator;
 *   number: "%g"; number range: the numbers, then "lo - hi" pairs, joined;
 *   time: ConvertTIMEDATEToText default form; time range: the times, then
 *   the pairs, joined; rich text: the text of the CDTEXT records of every
 *   item of the name, a newline between paragraphs; others: empty. */
WORD NSFItemConvertToText(NOTEHANDLE hNote, const char* name, char* retBuffer, WORD bufferLen, char separator);
/* A text item's text or a text list's first entry (other types as
 * NSFItemConvertToText gives their first value); NUL-terminated, cut to
 * bufferLen-1; returns its length; 0 when absent. */
WORD NSFItemGetText(NOTEHANDLE hNote, const char* name, char* retBuffer, WORD bufferLen);
/* Replaces every item of the name with one text item (flags ITEM_SUMMARY).
 * textLen MAXWORD: text is NUL-terminated. The item keeps the place of the
 * first item of the name, or is appended. */
STATUS NSFItemSetText(NOTEHANDLE hNote, const char* name, const char* text, WORD textLen);
/* As NSFItemSetText with the summary flag chosen. */
STATUS NSFItemSetTextSummary(NOTEHANDLE hNote, const char* name, const char* text, WORD textLen, BOOL summary);
/* Replaces every item of the name with one number item (ITEM_SUMMARY). */
STATUS NSFItemSetNumber(NOTEHANDLE hNote, const char* name, const NUMBER* number);
/* Replaces every item of the name with one time item (ITEM_SUMMARY). */
STATUS NSFItemSetTime(NOTEHANDLE hNote, const char* name, const TIMEDATE* time);
/* The first number of a number or number range item; FALSE when absent or
 * of another type. */
BOOL NSFItemGetNumber(NOTEHANDLE hNote, const char* name, NUMBER* retNumber);
/* The first time of a time or time range item; FALSE when absent or of
 * another type. */
BOOL NSFItemGetTime(NOTEHANDLE hNote, const char* name, TIMEDATE* retTime);
/* Entries of the first item of the name: a text list's count, 1 for text,
 * number and time, the list entries of a range; 0 when absent. */
WORD NSFItemGetTextListEntries(NOTEHANDLE hNote, const char* name);
/* Entry (from 0) of a text list (a text item has entry 0) into retBuffer,
 * NUL-terminated, cut to bufferLen-1; returns its length, 0 when absent. */
WORD NSFItemGetTextListEntry(NOTEHANDLE hNote, const char* name, WORD entry, char* retBuffer, WORD bufferLen);

