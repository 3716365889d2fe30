/*
 * Hotspot generators: action hotspots, buttons, popups, computed text,
 * subforms, file-upload controls and embedded views, controls and editors
 * (GenerateHotspot); one area of an image map (GenerateImageHotspot); an
 * attached file shown as an icon with a caption (GenerateFileHotspot).
 *
 * The chunk's hotspot operation prepares the hotspot in the session before
 * the record engine calls these: the type, flags and script kind in the
 * working state (_internal_SESS hotspot_type, hotspot_flags,
 * hotspot_script_kind; the record engine passes type and flags on), and the
 * hotspot data (a compiled formula, a script or a JavaScript text) in the
 * scratch text with scratch_text_length: after its first 16 bytes for
 * hotspots, at its start for image hotspots.
 *
 * A record longer than the write path takes (CD_RECORD_MAX) is refused
 * before the construct's first record: 257, with the chunk's error word
 * 20017. Otherwise the generators go on after a failed record so that the
 * groups they opened close, and return the first failing status.
 */
#pragma once

#include "engine/records/chunkprocess.h"
#include "platform/global.h"

/* Hotspot types. */
#define HOTSPOT_TYPE_POPUP 1
#define HOTSPOT_TYPE_ACTION 2
#define HOTSPOT_TYPE_BUTTON 3
#define HOTSPOT_TYPE_FILE 4
#define HOTSPOT_TYPE_SUBFORM 14
#define HOTSPOT_TYPE_EMBEDDED_VIEW 19
#define HOTSPOT_TYPE_MOUSEOVER 22
#define HOTSPOT_TYPE_FILE_UPLOAD 24
#define HOTSPOT_TYPE_EMBEDDED_CONTROL 28
#define HOTSPOT_TYPE_EMBEDDED_EDITOR 34
/* Hotspot flags. */
#define HOTSPOT_FLAG_FORMULA 0x10
#define HOTSPOT_FLAG_SCRIPT 0x100
#define HOTSPOT_FLAG_JAVASCRIPT 0x200000
#define HOTSPOT_FLAG_COMPUTED 0x40000
#define HOTSPOT_FLAG_SIGNED 0x10000
/* Where a hotspot's data starts in the session's scratch text. */
#define HOTSPOT_DATA_OFFSET 16

/* type, flags: the hotspot's; display: its text (a button's label, an
 * editor's text; NULL or length 0: none); properties may be NULL. */
STATUS GenerateHotspot(WORD type, DWORD flags, const char* display, WORD displayLength, const char* properties,
                       WORD unused, chunkprocess_info* process);

/* One area of an image map, at the current record (the HTML import's
 * while the writer feeds one). shape names the shape ("default", "rect",
 * "circle", "poly"; else a rectangle) and, without coordinates, carries
 * them as properties. The texts may be NULL. 1028 without a current
 * record. */
STATUS GenerateImageHotspot(const char* shape, const char* coordinates, const char* url, const char* id,
                            const char* target, int openMap, int closeMap, const char* properties, DWORD unused,
                            chunkprocess_info* process);

/* Attaches the file (unless AlreadyAttached=Yes) under attachmentName and
 * writes its hotspot: the built-in icon with the caption " - name", or the
 * import of UseGraphic=, then UseText=. display NULL: the path's last
 * component. */
STATUS GenerateFileHotspot(const char* path, const char* attachmentName, const char* display, int unused,
                           const char* properties, chunkprocess_info* process);

/* The built-in picture of a file hotspot (a GIF89a of 23 by 32 pixels). */
const BYTE* FileHotspotIcon(DWORD* length);
