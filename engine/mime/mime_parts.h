/*
 * A note's existing MIME parts written out again as one MIME stream (to a
 * file or to the session cache "ActOnText"), and note item values as header
 * text.
 */
#pragma once

#include <cstdio>

#include "platform/global.h"
#include "platform/nsfnote.h"

class LSXLsiSession;

/* MIME_PART flags and part types. */
#define MIME_PART_HAS_BOUNDARY 0x00000001
#define MIME_PART_HAS_HEADERS 0x00000002
#define MIME_PART_BODY_IN_DBOBJECT 0x00000004
#define MIME_PART_SHARED_DBOBJECT 0x00000008
#define MIME_PART_PROLOG 1
#define MIME_PART_BODY 2
#define MIME_PART_EPILOG 3

/* Writes one MIME part item (value block value, valueLength bytes with its
 * type word) to the file, or without one to the cache "ActOnText" (kind 0
 * text, kind 1 / 2 attachment references). counter (may be NULL) counts the
 * parts of one export; a first body part without boundary is wrapped in a
 * multipart/alternative. htmlOnly writes only the body of a text/html body
 * part. mboxQuoting quotes "From " lines of the text written to the file.
 * 0; a part whose record or texts do not fit in its value is not written,
 * is logged and gives ERR_GENERAL; a failing attachment stream gives its
 * status. */
STATUS ProcessOneMimePartItem(LSXLsiSession* session, NOTEHANDLE note, BLOCKID item, BLOCKID value,
                              DWORD valueLength, WORD* counter, FILE* file, int htmlOnly, int mboxQuoting = 0);
/* Every item of the name in item order; 0 also when there is none, else the
 * last failing part's status (the other parts are still written). */
STATUS ExportMimePartsToCache(LSXLsiSession* session, NOTEHANDLE note, const char* itemName, int htmlOnly);
STATUS ExportMimePartsToFile(LSXLsiSession* session, NOTEHANDLE note, const char* itemName, FILE* file, int htmlOnly,
                             int mboxQuoting = 0);

/* The values of every item of the name as header text into output
 * (capacity bytes, NUL included; nothing is written past it): prefix before
 * each item's value, listSeparator between the entries of a list,
 * itemSeparator between items, otherText for values of other types. The
 * buffer is left alone when there is no such item. 0 or the failing item
 * read's status. */
STATUS GenerateBufferFromFieldValue(NOTEHANDLE note, const char* itemName, const char* prefix,
                                    const char* listSeparator, const char* itemSeparator, const char* otherText,
                                    char* output, WORD capacity, void* unused);
