/*
 * Doclinks: links to platform databases, views and documents held in link
 * records (CDLINK2, CDLINKEXPORT2, note-link CDRESOURCE), their textual
 * forms, the QueryLinkData event and the five built-in link icons.
 *
 * ProcessXMLDoclink itself is declared with the other construct renderers
 * in xmlwalk.h; this header holds what the hotspot and other renderers call
 * besides it.
 */
#pragma once

#include "engine/render/xmlproperties.h"
#include "engine/render/xmlwalk.h"
#include "platform/ods.h"

/* Room of the URL under assembly (the session's first scratch text). */
#define XML_URL_SIZE QX_MESSAGE_BUFFER_SIZE

/* DumpNotelink modes. */
#define NOTELINK_DUMP_NOTE 2322     /* the note UNID text */
#define NOTELINK_DUMP_REPLICA 2323  /* the replica ID in lower-case hex */
#define NOTELINK_DUMP_VIEW 2324     /* the view UNID text */
#define NOTELINK_DUMP_URL 2419      /* the URL path */
#define NOTELINK_DUMP_URL2 2431     /* the URL path, as 2419 */

/* Writes one text form of the link at output (NUL-terminated, at most room
 * bytes with the NUL) by mode; any other mode writes an empty text. In the
 * URL modes *relative (when given) is set to 0 and record supplies the
 * options; bare leaves out the "?Open..." texts and the "__...nsf" form.
 * 0, or ERR_TOO_BIG when the text did not fit (output then holds ""). */
STATUS DumpNotelink(const NOTELINK* link, char* output, WORD mode, WORD markupMode, xmlproperties_info* record,
                    LONG* relative, LONG bare, DWORD room = XML_URL_SIZE);

/* 1 when the link's note is the given note (by the note half of its UNID),
 * or the note's "$KeepSent" reference names it; else 0. */
LONG NotelinkIsCurrentNote(NOTEHANDLE note, const NOTELINK* link);

/* The answer to a QueryLinkData event: the link kind and the three event
 * return texts (NULL when not set), read from the collection of a
 * collection export, else from the chunk. The texts belong to the chunk or
 * collection and hold until the next event. */
struct XMLLinkAnswer {
  WORD kind;
  const char* texts[3];
};

/* Raises QueryLinkData on the record's collection, else on its chunk, and
 * reads the answer. Returns the callback's result (0 without a callback or
 * without a chunk; the answer is then kind 0 and no texts). */
int QueryLinkData(xmlproperties_info* record, WORD linkKind, const char* replicaText, const char* viewText,
                  const char* noteText, const char* comment, const char* serverHint, const char* anchor,
                  XMLLinkAnswer* answer);

/* ---- built-in link icons (link_icons.cpp) ---- */

#define XML_LINK_ICON_DOCUMENT 0
#define XML_LINK_ICON_VIEW 1
#define XML_LINK_ICON_DATABASE 2
#define XML_LINK_ICON_ANCHOR 3
#define XML_LINK_ICON_BROKEN 4
#define XML_LINK_ICON_COUNT 5

/* The icon's GIF as base64 text, its length and its file name
 * ("doclink.gif" ...); NULL / 0 for an unknown icon. */
const char* XMLLinkIconBase64(WORD icon);
WORD XMLLinkIconBase64Length(WORD icon);
const char* XMLLinkIconFileName(WORD icon);

/* Writes the icon as a file: under "icons" of the image directory (made
 * once per run), else in the image directory or the engine's temporary
 * directory. The path written goes to path (room bytes) when given. The
 * image writer's status; a failure leaves no file to point at. */
STATUS WriteXMLLinkIconFile(xmlproperties_info* record, WORD icon, char* path, DWORD room);

/* The run's "emitted" flag of the icon: the caller's in/out words for the
 * first four, a per-run flag for the broken-link icon. */
DWORD* XMLLinkIconFlag(xmlproperties_info* record, WORD icon);
