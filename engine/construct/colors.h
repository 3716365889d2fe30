/*
 * Colours as text and as the platform's values.
 *
 * The platform knows a colour as an index of its 240-colour palette (0-15
 * the standard colours, 16-239 the extended palette) and as a colour word,
 * red + 256 x green + 65536 x blue. These turn the texts of font, table,
 * border, layer and section properties, HTML and CSS into both, and write
 * a colour back as a name, a COLOR or RGB word, a CSS rgb() value or an
 * HTML #rrggbb value.
 *
 * Names depend on global_client_preference (qxplenimar/lsxsessi.h): when it
 * is set "GREEN" is palette 3 and names are the platform's ("DarkRed"),
 * otherwise "GREEN" is palette 9 and names are HTML's ("Maroon").
 */
#pragma once

#include "platform/global.h"

/* Palette entries, and the entry that ends RGB_TABLE. */
#define COLOR_PALETTE_SIZE 240
/* COLOR_VALUE flags. */
#define COLOR_VALUE_FLAG_RGB 0x0001
#define COLOR_VALUE_FLAG_NOCOLOR 0x0004
#define COLOR_VALUE_FLAG_SYSTEM 0x0008
#define COLOR_VALUE_FLAG_GRADIENT 0x0010
#define COLOR_VALUE_FLAG_HIGHLIGHT_BLUE 0x2000
#define COLOR_VALUE_FLAG_HIGHLIGHT_PINK 0x4000
#define COLOR_VALUE_FLAG_HIGHLIGHT_YELLOW 0x8000
/* The gradient COLOR_VALUE of a 14-byte CDCOLOR. */
#define CDCOLOR_GRADIENT 8
#define CDCOLOR_GRADIENT_SIZE 14

/* Forms of CalculateColorString. */
#define COLOR_FORM_NAME 0
#define COLOR_FORM_CSS 1
#define COLOR_FORM_HTML 2

/* Room the writers need. */
#define COLOR_STRING_ROOM 17
#define COLOR_STRING_EXT_ROOM 35

/* The palette: one stored word per index 0-239, then a zero word. Entries
 * 0-15 are colour words; the formatters read entries 16-239 with red in
 * bits 16-23, the parser compares them as they are stored. */
extern const DWORD RGB_TABLE[COLOR_PALETTE_SIZE + 1];

/* A named colour beyond the palette: the name and six hex digits (red,
 * green, blue). */
struct extendedcolor_info {
  const char* name;
  const char* hex;
};
/* 143 named colours, then a row with a NULL name. */
#define EXTENDED_COLOR_COUNT 143
extern const extendedcolor_info ExtendedColorChoices[EXTENDED_COLOR_COUNT + 1];

/* Parses a colour text ('Red', 'COLOR 17', '#ceefff', 'abc', 'RGB(255,128,0)',
 * 'DarkOrange', 'WINDOWTEXT'). *index comes in as the index WINDOWTEXT keeps;
 * both outputs are 0 before anything else. 0, or 1028 when the text names no
 * colour (both outputs 0). Null or empty text: 0 and black. */
STATUS ParseColorString(const char* text, WORD* index, DWORD* rgb);

/* The colour word of an RGB, #rrggbb, #rgb or rrggbb text, else that of
 * ParseColorString; 0 for a text it does not know. RGB components are held
 * to 0-255. */
DWORD TranslateColorToDWORD(const char* text);

/* Writes a palette index as a name (form 0), a CSS rgb() value (form 1) or
 * an HTML #rrggbb value (form 2 and above). output needs COLOR_STRING_ROOM
 * bytes. 0. */
STATUS CalculateColorString(WORD index, char* output, int form);

/* Writes a colour in the property-string form (a name, "COLOR%d", or
 * "RGB%d,%d,%d" with an optional " GRADIENT%d,%d,%d") or, with css set, as
 * a CSS rgb() value. colorRecord is a host-form CDCOLOR or NULL; one shorter
 * than 8 bytes counts as none. output needs COLOR_STRING_EXT_ROOM bytes. 0. */
STATUS CalculateColorStringExt(WORD index, const BYTE* colorRecord, char* output, int css);

/* The paper colour of a form note as "#rrggbb" (output takes 8 bytes);
 * "#ffffff" when the note has no readable "$Info". */
void GetBackgroundFormColor(NOTEHANDLE note, char* output);
