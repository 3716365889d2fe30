/*
 * Length values, border widths, whole words in option texts and the
 * coordinates of image-map areas.
 *
 * A LENGTH_VALUE is handled where it stands, inside a host-form record
 * (LENGTH_VALUE_* offsets of platform/cdrecords.h): a flags word (0x0001
 * auto, 0x0002 inherit), a double, a unit byte (1 twips, 2 pixels, 3 percent,
 * 4 em, 5 ex, 6 characters). Inches are kept as twips, 1440 to the inch;
 * pixels are counted at 96 to the inch.
 */
#pragma once

#include "platform/cdrecords.h"
#include "platform/global.h"

class LSXLsiSession;

/* LENGTH_VALUE flags and units. */
#define LENGTH_FLAG_AUTO 0x0001
#define LENGTH_FLAG_INHERIT 0x0002
#define LENGTH_UNIT_NONE 0
#define LENGTH_UNIT_TWIPS 1
#define LENGTH_UNIT_PIXELS 2
#define LENGTH_UNIT_PERCENT 3
#define LENGTH_UNIT_EM 4
#define LENGTH_UNIT_EX 5
#define LENGTH_UNIT_CHARS 6

/* The widest paragraph margin or tab position kept, in twips: 22.75
 * inches, the widest the engine makes a button or an embedded control, past
 * the widest sheet in common use (17-inch tabloid across) and within the
 * signed 16 bits that tab positions are stored in. */
#define MARGIN_TWIPS_MAX 32760

/* A margin or tab position in twips for a 16-bit field: below 0 gives 0,
 * above MARGIN_TWIPS_MAX gives MARGIN_TWIPS_MAX, a value that is not a
 * number gives 0. Never wraps. */
WORD ClampedMarginTwips(double twips);

/* Most points a polygon area keeps, and the room its coordinates need. */
#define AREA_POLYGON_POINTS_MAX 100
#define AREA_COORDINATES_MAX (AREA_POLY_POINTS + AREA_POINT_SIZE * AREA_POLYGON_POINTS_MAX)

/* Reads a CSS-style length ('2in', '50%', 'auto', '12') into the host-form
 * LENGTH_VALUE at lengthValue (LENGTH_VALUE_HOST_SIZE bytes, cleared by the
 * caller). keepUnits non-zero keeps the caller's unit when the text names
 * none. */
void ParseLengthValue(BYTE* lengthValue, const char* text, int keepUnits);

/* Appends the length as text ('auto', '2.000000in', '10px', '50%') to the
 * NUL-terminated text already in output. */
void FormatLengthValue(const BYTE* lengthValue, char* output);

/* A CSS border width in pixels ('thin', '1in', '2.54cm', '12pt', '3px');
 * defaultSize for a text it cannot read. At most 65535. */
WORD CalculatedPXSize(const char* text, WORD defaultSize);

/* The first case-insensitive occurrence of word in text when no letter
 * stands before it, else NULL. */
char* CheckAlphaStart(const char* text, const char* word);
/* The same, and no letter may follow the word either. */
char* CheckAlphaToken(const char* text, const char* word);

/* Writes the coordinates of an image-map area (the variable part of a
 * CDAREAELEMENT, host form) to area, from a comma list of coordinates, or,
 * when coordinates is NULL or empty, from the named properties of the shape
 * text (NumPoints=, x1=, y1=, ... for a polygon; left=, top=, width=,
 * height=, right=, bottom= for a rectangle). A polygon ("poly" in the shape
 * text) gives a point count and up to 100 points; anything else a rectangle
 * left, top, right, bottom ("circ": centre and radius). The result is the
 * number of bytes written: 16 for a rectangle, 2 + 8 x points for a polygon,
 * 0 for a polygon without points. area needs AREA_COORDINATES_MAX bytes. */
WORD ParseCoords(LSXLsiSession* session, const char* shape, const char* coordinates, BYTE* area);
