/*
 * CSS and HTML lengths, font-size keywords and colours turned into the
 * units of rich text: pixels for image and table sizes, inches for margins,
 * points for font sizes, palette indexes for colours. The factors come from
 * the import context, so an import's options can change them.
 */
#pragma once

#include <string>

#include "platform/global.h"

struct _node;
struct htmlimport_info;

/* Pixels of a length text ("1in", "12pt", "10px", "50"); the default for a
 * text no rule reads, a value that is not finite, or a bare 0 unless the
 * import allows zero sizes. At most 65,535. */
WORD CalculatedSizePixels(htmlimport_info* import, const char* text, WORD dflt);

/* Inches of a length text, its unit read from its first word; the default
 * as above. */
float CalculatedMarginFloat(htmlimport_info* import, const char* text, float dflt);

/* Inches of the property on the node (depth 0: the nearest value on the way
 * up, 0 when a table cell without one comes first), or summed over the
 * ancestors (depth 2; the stop flag ends the sum at a cell without one). */
float CumulativeMarginFloat(htmlimport_info* import, _node* node, const char* property, WORD depth, int stopAtCell);

/* The text of a CSS font-size value to read: a length ("12px", "1.5em",
 * "80%", "12"; calc() of one length gives that length) or a size keyword.
 * False for a value a browser drops, so that the inherited size stays: no
 * readable number ("NaNpx", "infpx", "px", "abc12px"), a negative number,
 * an unknown word, or calc() of more than one length. */
bool ReadableCSSFontSize(const char* value, std::string& text);

/* Points of a CSS font-size keyword ("x-small", "larger"...) by the import's
 * size table; the current size for anything else. */
BYTE PointSizeFromCSSConstant(htmlimport_info* import, const char* keyword, BYTE current);

/* The index of the palette colour nearest to *colour (0x00BBGGRR); with
 * writeBack, *colour becomes that palette colour unless it matched exactly. */
WORD ClosestRGBMatch(DWORD* colour, int writeBack);
