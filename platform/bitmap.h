/*
 * Bitmap conversion: the records of a platform bitmap (CDBITMAPHEADER,
 * CDBITMAPSEGMENT, CDCOLORTABLE, ...), fed one by one in on-disk form,
 * become one GIF89a image handed to a callback.
 *
 * The platform's own bitmap encoding is not known here, so the stand-in
 * reads one encoding of its own (platform/README.md, "Bitmaps"): uncompressed
 * 8-bit indexed rows with a colour table, or 1-bit rows without one. Every
 * other form is refused with a non-zero status.
 */
#pragma once

#include <vector>

#include "platform/global.h"

/* A conversion context; 0 before the first record. */
typedef DWORD HBITMAPCONVERT;

/* Receives the whole GIF; its status is the conversion's. */
typedef STATUS (*BITMAPOUTPUTPROC)(void* param, const BYTE* gif, DWORD length);

/* Adds one on-disk record of signature (length bytes, header included) to
 * the context, making the context on the first call (*context 0). NOERROR;
 * ERR_TRANSPARENT for a CDTRANSPARENTTABLE (the context stays usable);
 * ERR_NOT_SUPPORTED for a form the stand-in does not read (a pattern table,
 * other pixel depths); ERR_GENERAL for damaged records (too short, rows that
 * do not match the header, a record before the header or a second header);
 * ERR_BAD_HANDLE for an unknown context. */
STATUS ConvertNotesBitmapRead(HBITMAPCONVERT* context, WORD signature, const BYTE* record, DWORD length);

/* Makes the GIF of the bitmap read so far and hands it to output in one
 * piece; the two reserved words must be 0. The callback's status;
 * ERR_GENERAL when the rows do not make the header's picture (missing rows,
 * a pixel outside the colour table, no colour table for 8-bit rows);
 * ERR_BAD_HANDLE for an unknown context. */
STATUS ConvertNotesBitmap(HBITMAPCONVERT context, DWORD reserved1, DWORD reserved2, BITMAPOUTPUTPROC output,
                          void* param);

/* Frees the context (0 is accepted and does nothing). */
STATUS ConvertNotesBitmapFree(HBITMAPCONVERT context);

