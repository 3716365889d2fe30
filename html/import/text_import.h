/*
 * Text runs of the HTML import: one parsed text node into one CD text run
 * (or several, for a node longer than a record holds) in the import's
 * chain, its font worked out from the ancestors' HTML and CSS; and the font
 * rules it shares with font elements and tabbed tables (HTML sizes, face
 * names, a span's inline font).
 */
#pragma once

#include <cstddef>
#include <string>

#include "platform/global.h"

struct _node;
struct chunkprocess_info;
struct htmlimport_info;

/* Most text bytes in one text record of an import; a longer text node is
 * written as several runs cut between characters. */
#define HTMLIMPORT_TEXT_RUN 64374

/* Writes the text node as a text run (CDTEXT, or the bidirectional text
 * record for right-to-left text; inside CDBEGIN/CDCOLOR/CDEND when it has
 * an RGB colour or a highlight) in the font its ancestors give it. The font
 * is left in the item's CDTEXT template. 0, 263 without memory, else the
 * status of the record emission. Nothing for an empty node. */
STATUS ImportHTMLText(chunkprocess_info* process, htmlimport_info* import, _node* node);

/* Text taken from the parse (UTF-8; for a parse of raw text the platform's
 * set already) as LMBCS: titles, meta values, alternate texts. Text that
 * cannot be translated is kept as it is. */
std::string ParsedTextToLMBCS(htmlimport_info* import, const char* text, size_t length);

/* A face name taken from the parse as the LMBCS name a font table holds:
 * translated, and cut at a whole character to what a face's name holds. */
std::string ParsedFaceName(htmlimport_info* import, const char* name);

/* Points of an HTML font size: sign '+' or '-' steps `size` entries up or
 * down the import's size table from the entry of `current`; any other sign
 * takes `size` as a size 1 to 7 (others give the base size). */
BYTE PointSizeFromHTMLSize(htmlimport_info* import, WORD size, char sign, BYTE current);

/* The face id of a family text (its first family, quotes and blanks
 * trimmed): the built-in names, else the import's face cache, else the
 * item's font table (defining the face when it is new). */
BYTE FaceIDFromFontFamily(chunkprocess_info* process, htmlimport_info* import, const char* family);

/* Fills fontId (a FONTID: face, attributes, colour index, points) and, when
 * given, the 6-byte COLOR_VALUE from the element's own style attribute;
 * with reset they start as face 1, plain, colour 0, 10 points and zero.
 * Nothing for a missing FONTID, context or element. */
void CalculateFontIDFromSpan(chunkprocess_info* process, htmlimport_info* import, _node* element, BYTE* fontId,
                             BYTE* colorValue, int reset);
