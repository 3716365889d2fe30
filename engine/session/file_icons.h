/*
 * Built-in attachment icons (GIF images as base64 text, by file extension)
 * and the choice of the font that draws their captions.
 */
#pragma once

#include "platform/global.h"

class LSXLsiSession;

/* 52 texts "KEY,base64" followed by NULL; the first is the default icon
 * under the key "DEFAULT". */
#define QX_FILE_ICON_COUNT 52
extern const char* const icon_array_[QX_FILE_ICON_COUNT + 1];

/* The base64 text of the icon for the file name's extension (the default
 * icon when there is none or it is unknown); never NULL. */
const char* FileIconByExtension(const char* fileName);

/* Longest caption font path kept. */
#define QX_ICON_FONT_MAX 63

/* Chooses the caption font file and point size. With readOptions the
 * property string's IconFont= and IconPtSize= count (and the point size is
 * set); notes.ini QUILIconFont stands in for an absent IconFont=; without a
 * configured font the script of the caption picks one. fontPath takes
 * QX_ICON_FONT_MAX + 1 bytes. 1, or 0 when an out pointer is NULL. */
int IconFont(LSXLsiSession* session, const char* caption, const char* properties, int readOptions,
             char* fontPath, DWORD* pointSize);

/* The small attachment icon (13 by 11 pixels) of an imported file hotspot
 * that the document gave none, as GIF bytes. */
#define QX_ATTACHMENT_ICON_WIDTH 13
#define QX_ATTACHMENT_ICON_HEIGHT 11
extern const BYTE attachment_icon_gif[];
extern const DWORD attachment_icon_gif_size;
