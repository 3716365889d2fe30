/*
 * Font specifications: short texts such as 'Arial 12 +BOLD -ITALIC' or
 * 'DARKGREEN +UNDERLINE' that name parts of a font exactly or as bits to add
 * or remove. They are parsed into a fontspec_info with a fontspec_mask that
 * says which parts were given, applied to a font, used as font filters, and
 * a font is written back as such a text.
 *
 * A FONTID is handled where it stands, inside a host-form record: four
 * bytes at FONTID_FACE, FONTID_ATTRIB, FONTID_COLOR and FONTID_SIZE
 * (platform/cdrecords.h). A COLOR_VALUE likewise (COLOR_VALUE_* offsets).
 *
 * Specifications and masks always come in pairs (arrays of two): the first
 * from a main text, the second from an optional second text.
 */
#pragma once

#include "platform/cdrecords.h"
#include "platform/global.h"

class OmbryRTItem;

/* FONTID attribute bits. An effect (0x80) with a position bit: shadow 0x80
 * alone, emboss 0x90, extrude 0xA0. */
#define FONT_ATTRIB_BOLD 0x01
#define FONT_ATTRIB_ITALIC 0x02
#define FONT_ATTRIB_UNDERLINE 0x04
#define FONT_ATTRIB_STRIKE 0x08
#define FONT_ATTRIB_SUPERSCRIPT 0x10
#define FONT_ATTRIB_SUBSCRIPT 0x20
#define FONT_ATTRIB_EFFECT 0x80
#define FONT_ATTRIB_SHADOW 0x80
#define FONT_ATTRIB_EMBOSS 0x90
#define FONT_ATTRIB_EXTRUDE 0xA0

/* Chunk property ids that pick the parts of a written font. */
#define FONT_PROPERTY_FONT 2317
#define FONT_PROPERTY_FONTCOLOR 2318
#define FONT_PROPERTY_FONTFACE 2319
#define FONT_PROPERTY_POINTSIZE 2328
#define FONT_PROPERTY_TEXTATTRIBUTES 2333

/* Room CalculateFontStringInternal needs at most. */
#define FONT_STRING_ROOM 256

/* One parsed specification. */
struct fontspec_info {
  BYTE face;
  BYTE attrib;        /* the exact attributes */
  BYTE color;         /* palette index */
  BYTE size;          /* points */
  BYTE attrib_add;    /* bits to add */
  BYTE attrib_remove; /* bits to remove */
  WORD color_flags_add;
  DWORD color_flags_remove; /* low 16 bits used */
  DWORD rgb;                /* colour word */
  /* A COLOR_VALUE (COLOR_VALUE_* offsets): its flags hold the colour-flag
   * bits given; ApplyFontOverrideExt fills red, green and blue. */
  BYTE color_value[COLOR_VALUE_SIZE];
};

/* Which parts of the paired fontspec_info were given (1) or not (0). */
struct fontspec_mask {
  DWORD face;
  DWORD size;
  DWORD color;
  DWORD attrib;
  DWORD attrib_add;
  DWORD attrib_remove;
  DWORD color_flags;
  DWORD color_flags_add;
  DWORD color_flags_remove;
};

/* Parses text into spec[0]/mask[0] and, when text2 is neither NULL nor
 * empty, text2 into spec[1]/mask[1]; both pairs are cleared first. Face
 * names come from the item's font table (item may be NULL: no faces). 0, or
 * 1028 when text is NULL (nothing written). */
STATUS ParseFontString(const char* text, const char* text2, OmbryRTItem* item, fontspec_info* spec,
                       fontspec_mask* mask);

/* Applies the given parts of one specification to the FONTID at fontId.
 * A given colour sets *rgb to the font specification's colour word; given exact
 * colour flags set *colorFlags to their top four bits. 0. */
STATUS ApplyFontOverride(BYTE* fontId, DWORD* rgb, WORD* colorFlags, const fontspec_info* spec,
                         const fontspec_mask* mask);

/* As ApplyFontOverride, with the text's COLOR_VALUE (may be NULL) and the
 * effect and position bits kept apart on removal. *hasColor is 1 when the
 * text ends up with colour flags or an RGB colour, *hasEffect when the font
 * has an effect. The font specification's own colour value may be filled. 0. */
STATUS ApplyFontOverrideExt(BYTE* fontId, BYTE* colorValue, DWORD* hasColor, DWORD* hasEffect, fontspec_info* spec,
                            const fontspec_mask* mask);

/* 1 when the font passes every given test of the font specification, else 0. */
int FontNotFiltered(const BYTE* fontId, const fontspec_info* spec, const fontspec_mask* mask);
/* The same, with the text's COLOR_VALUE (may be NULL) for the RGB colour and
 * the colour flags. Without a COLOR_VALUE a palette colour is judged by the
 * font's index alone, an RGB colour fails, and the text has no colour flags
 * (so it passes a removal of them). */
int FontNotFilteredExt(const BYTE* fontId, const BYTE* colorValue, const fontspec_info* spec,
                       const fontspec_mask* mask);

/* Writes a font as a specification text: with FONT_PROPERTY_FONT its
 * attributes, colour, size and face ('Bold Red 10pt Arial'), with another
 * FONT_PROPERTY_* only that part. colorRecord is a host-form CDCOLOR or
 * NULL. 0. */
STATUS CalculateFontStringInternal(const BYTE* fontId, const BYTE* colorRecord, OmbryRTItem* item, char* output,
                                   WORD propertyId);
/* The same for the font of a host-form CDTEXT: of cdText2 when given, else
 * of cdText. */
STATUS CalculateFontStringExt(const BYTE* cdText, const BYTE* cdText2, const BYTE* colorRecord, OmbryRTItem* item,
                              char* output, WORD propertyId);
STATUS CalculateFontString(const BYTE* cdText, OmbryRTItem* item, char* output, WORD propertyId);
