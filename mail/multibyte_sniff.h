/*
 * Whether a rich-text body needs a multi-byte output character set: a
 * bounded sample of its text records (the first 50 with text, bytes 8 to
 * 199 of each) is read character by character in the platform's LMBCS.
 */
#pragma once

#include "engine/session/vector_path.h"
#include "platform/global.h"

class OmbryRTItem;

/* The strict flag the conversion passes: five hits decide, not one. */
#define QX_MULTIBYTE_STRICT_FLAG 0

/* 1 when the sample holds multi-byte characters (the first with strict
 * set, the fifth over all records without), else 0; 0 for a NULL or
 * unconnected item. Only reads the item. */
int DetectedMultibyteCharactersFromCDRecords(OmbryRTItem *item, LONG strict);

/* 1 when a text record of the body (read whole) holds a character that
 * ISO-8859-1 lacks (the euro sign, curly quotes, Greek ...), else 0. A text
 * part must then be UTF-8: iso-8859-1 would carry "?" in its place. */
int TextBeyondLatin1FromCDRecords(OmbryRTItem *item);

/* The first position from position on, before end, whose byte in data is
 * below 0x20 (a group byte of LMBCS), or end; on the given vector path:
 * the sniff's step over one-byte characters, there so that each path can
 * be run and compared. */
DWORD FirstByteBelowSpaceOn(VectorPath path, const char *data, DWORD position, DWORD end);
