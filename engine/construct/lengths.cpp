/*
 * Length values, border widths, whole words in option texts and image-map
 * area coordinates (lengths.h).
 */
#include "engine/construct/lengths.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "engine/session/property_strings.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "qxplenimar/lsxsessi.h"

namespace {

// Plain ASCII ranges, so digits, punctuation and accented characters count as word boundaries in
// CheckAlphaStart and CheckAlphaToken.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

/* A stored length as a finite number within int: a damaged record may hold
 * NaN or anything. */
double clampedLength(double length) {
  // Must come first: comparisons with NaN are false, so it would pass both limits below and reach
  // the cast to int in FormatLengthValue, which is undefined for it.
  if (std::isnan(length)) return 0.0;
  if (length > (double)INT_MAX) return (double)INT_MAX;
  if (length < (double)INT_MIN) return (double)INT_MIN;
  return length;
}

/* Reads up to maxPoints comma-separated x,y pairs (each kept as 16 bits);
 * an x without a y is dropped. Returns the number of points. */
WORD readPairs(const char* text, WORD* xs, WORD* ys, WORD maxPoints) {
  WORD count = 0;
  const char* p = text;
  while (count < maxPoints) {
    // x is held back until its comma is found, so "1,2,3" gives one point and the 3 is dropped.
    // The cast keeps the low 16 bits: -1 becomes 65535.
    WORD x = (WORD)atoi(p);
    const char* comma = strchr(p, ',');
    if (comma == nullptr) break;
    p = comma + 1;
    xs[count] = x;
    ys[count] = (WORD)atoi(p);
    ++count;
    comma = strchr(p, ',');
    if (comma == nullptr) break;
    p = comma + 1;
  }
  return count;
}

// The signed edges are stored as their 32-bit patterns, so a negative left or top survives.
void putRectangle(BYTE* area, LONG left, LONG top, LONG right, LONG bottom) {
  qxbytes::putU32(area, AREA_RECT_LEFT, (DWORD)left);
  qxbytes::putU32(area, AREA_RECT_TOP, (DWORD)top);
  qxbytes::putU32(area, AREA_RECT_RIGHT, (DWORD)right);
  qxbytes::putU32(area, AREA_RECT_BOTTOM, (DWORD)bottom);
}

}  // namespace

// Writes length, unit and flags into an existing record. With keepUnits 0 a bare number is in
// pixels, otherwise it takes the unit already stored, which lets a caller set a default first and
// parse over it. Null arguments change nothing.
void ParseLengthValue(BYTE* lengthValue, const char* text, int keepUnits) {
  if (lengthValue == nullptr || text == nullptr) return;
  size_t textLength = strlen(text);
  // Starts from the flags already in the record. This function only adds flags, so one set by an
  // earlier parse of the same field still counts below.
  WORD flags = qxbytes::getU16(lengthValue, LENGTH_VALUE_FLAGS);
  if (stristr(text, "auto") != nullptr) {
    flags |= LENGTH_FLAG_AUTO;
    qxbytes::putU16(lengthValue, LENGTH_VALUE_FLAGS, flags);
    // Exactly "auto" without keepUnits stores just the flag and leaves length and unit alone. With
    // keepUnits the code goes on and stores length 0 and no unit.
    if (textLength == 4 && keepUnits == 0) return;
  }
  if (stristr(text, "inherit") != nullptr) {
    flags |= LENGTH_FLAG_INHERIT;
    qxbytes::putU16(lengthValue, LENGTH_VALUE_FLAGS, flags);
    if (textLength == 7 && keepUnits == 0) return;
  }
  double length = atof(text);
  BYTE unit = qxbytes::getU8(lengthValue, LENGTH_VALUE_UNITS);
  if (keepUnits == 0) unit = LENGTH_UNIT_PIXELS;
  // Any flag rules out a unit. The test also comes first because "inherit" contains "in" and would
  // otherwise be taken for inches.
  if (flags != 0) {
    unit = LENGTH_UNIT_NONE;
  } else if (stristr(text, "px") != nullptr) {
    unit = LENGTH_UNIT_PIXELS;
  } else if (stristr(text, "%") != nullptr) {
    unit = LENGTH_UNIT_PERCENT;
  } else if (stristr(text, "in") != nullptr) {
    unit = LENGTH_UNIT_TWIPS;
    // Inches are stored as whole twips, 1440 to the inch: "1.5in" becomes 2160. The other units
    // keep the number as it was written.
    length = std::trunc(length * 1440.0);
  } else if (stristr(text, "ch") != nullptr) {
    unit = LENGTH_UNIT_CHARS;
  } else if (stristr(text, "em") != nullptr) {
    unit = LENGTH_UNIT_EM;
  } else if (stristr(text, "ex") != nullptr) {
    unit = LENGTH_UNIT_EX;
  }
  qxbytes::putF64(lengthValue, LENGTH_VALUE_LENGTH, length);
  qxbytes::putU8(lengthValue, LENGTH_VALUE_UNITS, unit);
}

// Appends to the text already in output, which must be terminated and have room left. With no
// flags and no known unit nothing is added.
void FormatLengthValue(const BYTE* lengthValue, char* output) {
  if (lengthValue == nullptr || output == nullptr) return;
  WORD flags = qxbytes::getU16(lengthValue, LENGTH_VALUE_FLAGS);
  double length = clampedLength(qxbytes::getF64(lengthValue, LENGTH_VALUE_LENGTH));
  int whole = (int)length;
  char* end = output + strlen(output);
  if (flags & LENGTH_FLAG_AUTO) end += sprintf(end, "auto ");
  if (flags & LENGTH_FLAG_INHERIT) end += sprintf(end, "inherit ");
  switch (qxbytes::getU8(lengthValue, LENGTH_VALUE_UNITS)) {
    case LENGTH_UNIT_TWIPS:
      // The reverse of the parse: 2160 twips are written as "1.500000in". The other units print
      // the whole part only.
      end += sprintf(end, "%fin", (double)(float)(length / 1440.0));
      break;
    case LENGTH_UNIT_PIXELS:
      end += sprintf(end, "%dpx", whole);
      break;
    case LENGTH_UNIT_PERCENT:
      end += sprintf(end, "%d%%", whole);
      break;
    case LENGTH_UNIT_EM:
      end += sprintf(end, "%dem", whole);
      break;
    case LENGTH_UNIT_EX:
      end += sprintf(end, "%dex", whole);
      break;
    case LENGTH_UNIT_CHARS:
      end += sprintf(end, "%dch", whole);
      break;
    default:
      break;
  }
  // The flag words carry a trailing space to separate them from a number. If no number followed,
  // it is cut, so both flags alone give "auto inherit".
  if (flags != 0 && end > output && end[-1] == ' ') end[-1] = '\0';
}

WORD ClampedMarginTwips(double twips) {
  if (!(twips > 0)) return 0;  // also not a number
  // The upper limit is tested before the cast, so a large margin becomes the maximum instead of
  // wrapping. Fractions are cut off.
  if (twips > MARGIN_TWIPS_MAX) return MARGIN_TWIPS_MAX;
  return (WORD)twips;
}

// Returns a border width in whole pixels. Physical units go through twips at 15 to the pixel,
// which makes 96 pixels per inch, so "0.5in" gives 48. Units are matched in lower case only, while
// the three width words ignore case.
WORD CalculatedPXSize(const char* text, WORD defaultSize) {
  if (text == nullptr) return defaultSize;
  if (strcasecmp(text, "thin") == 0) return 2;
  if (strcasecmp(text, "medium") == 0) return 4;
  if (strcasecmp(text, "thick") == 0) return 6;
  double pixels;
  if (strstr(text, "in") != nullptr) {
    pixels = atof(text) * 1440.0f / 15.0f;
  } else if (strstr(text, "cm") != nullptr) {
    pixels = atof(text) * 0.39370078f * 1440.0f / 15.0f;
  } else if (strstr(text, "mm") != nullptr) {
    pixels = atof(text) * 0.03937008f * 1440.0f / 15.0f;
  } else if (strstr(text, "pt") != nullptr) {
    pixels = atof(text) * 0.013888889f * 1440.0f / 15.0f;
  } else if (strstr(text, "px") != nullptr) {
    pixels = atoi(text);
  } else if (strstr(text, "em") != nullptr || strstr(text, "ex") != nullptr) {
    // Both units count as 0.15 inch, which is 14.4 pixels: "2em" is 28.8 and returns 28.
    pixels = atof(text) * 0.15f * 1440.0f / 15.0f;
  } else {
    size_t n = strlen(text);
    // Without a unit the text must begin and end with a digit, so "-5" and "" give the default. A
    // bare "0" does as well, whereas "0px" returns 0.
    if (n == 0 || !isdigit((unsigned char)text[0]) || !isdigit((unsigned char)text[n - 1])) return defaultSize;
    pixels = atoi(text);
    if (pixels <= 0) return defaultSize;
  }
  /* Held to the word's range: a huge width is the widest, not a wrapped one. */
  if (!(pixels > 0.0)) return 0;
  if (pixels >= 65535.0) return 65535;
  return (WORD)pixels;
}

// Finds the word, ignoring case, where no letter stands before it. Only the first occurrence is
// examined, and the result points into text.
char* CheckAlphaStart(const char* text, const char* word) {
  char* at = stristr(text, word);
  if (at == nullptr) return nullptr;
  if (at > text && isLetter(at[-1])) return nullptr;
  return at;
}

char* CheckAlphaToken(const char* text, const char* word) {
  char* at = CheckAlphaStart(text, word);
  if (at == nullptr) return nullptr;
  // At the end of the text this reads the terminator, which is not a letter. "bolder" is refused
  // for "bold", but "bold2" is accepted.
  if (isLetter(at[strlen(word)])) return nullptr;
  return at;
}

// Fills area with a polygon or a rectangle and returns the bytes used, or 0 when a polygon has no
// usable points. The caller's area must have room for AREA_POLYGON_POINTS_MAX points. Coordinates
// in the text come before named options, which are read from shape.
WORD ParseCoords(LSXLsiSession* session, const char* shape, const char* coordinates, BYTE* area) {
  if (area == nullptr) return 0;
  if (shape == nullptr) shape = "";
  char* value = session != nullptr ? session->message2 : nullptr;
  auto property = [&](const char* name, LONG* out) -> bool {
    // Without a session there is no buffer to extract into, so each option counts as absent and
    // the defaults apply.
    if (value == nullptr || !ExtractProperty(shape, name, value)) return false;
    *out = atol(value);
    return true;
  };

  if (stristr(shape, "poly") != nullptr) {
    if (coordinates != nullptr && coordinates[0] != '\0') {
      WORD xs[AREA_POLYGON_POINTS_MAX], ys[AREA_POLYGON_POINTS_MAX];
      WORD count = readPairs(coordinates, xs, ys, AREA_POLYGON_POINTS_MAX);
      if (count == 0) return 0;
      // Drops a last point that repeats the first: "0,0,10,0,10,10,0,0" has four pairs and is
      // stored as three points.
      if (count > 2 && xs[count - 1] == xs[0] && ys[count - 1] == ys[0]) --count;
      qxbytes::putU16(area, AREA_POLY_COUNT, count);
      for (WORD i = 0; i < count; ++i) {
        qxbytes::putU32(area, AREA_POLY_POINTS + AREA_POINT_SIZE * i, xs[i]);
        qxbytes::putU32(area, AREA_POLY_POINTS + AREA_POINT_SIZE * i + 4, ys[i]);
      }
      return (WORD)(AREA_POLY_POINTS + AREA_POINT_SIZE * count);
    }
    LONG count = 0;
    // The count is checked before it is used, since it sets how many points are written to area.
    if (!property("NumPoints=", &count) || count < 1 || count > AREA_POLYGON_POINTS_MAX) return 0;
    qxbytes::putU16(area, AREA_POLY_COUNT, (WORD)count);
    for (LONG i = 1; i <= count; ++i) {
      char name[16];
      LONG x = 0, y = 0;
      // Option names count from 1 and stored points from 0, so x1 and y1 fill the first slot. A
      // missing coordinate stays 0.
      snprintf(name, sizeof name, "x%d=", (int)i);
      property(name, &x);
      snprintf(name, sizeof name, "y%d=", (int)i);
      property(name, &y);
      qxbytes::putU32(area, AREA_POLY_POINTS + AREA_POINT_SIZE * (i - 1), (DWORD)x);
      qxbytes::putU32(area, AREA_POLY_POINTS + AREA_POINT_SIZE * (i - 1) + 4, (DWORD)y);
    }
    return (WORD)(AREA_POLY_POINTS + AREA_POINT_SIZE * count);
  }

  // The default box, 20 by 20 at the origin, also remains when the coordinate text is incomplete.
  LONG left = 0, top = 0, right = 20, bottom = 20;
  if (coordinates != nullptr && stristr(shape, "circ") != nullptr) {
    const char* p = coordinates;
    LONG x = (WORD)atoi(p);
    const char* comma = strchr(p, ',');
    if (comma != nullptr) {
      p = comma + 1;
      LONG y = (WORD)atoi(p);
      comma = strchr(p, ',');
      if (comma != nullptr) {
        LONG radius = (WORD)atoi(comma + 1);
        // A circle is stored as its bounding box: "50,40,10" gives 40, 30, 60, 50. A radius larger
        // than the centre's distance from an edge gives a negative value.
        left = x - radius;
        top = y - radius;
        right = x + radius;
        bottom = y + radius;
      }
    }
  } else if (coordinates != nullptr) {
    WORD xs[AREA_POLYGON_POINTS_MAX], ys[AREA_POLYGON_POINTS_MAX];
    // Two pairs are needed, as opposite corners. They are stored in the order given, and further
    // pairs are ignored.
    if (readPairs(coordinates, xs, ys, AREA_POLYGON_POINTS_MAX) >= 2) {
      left = xs[0];
      top = ys[0];
      right = xs[1];
      bottom = ys[1];
    }
  } else {
    LONG number = 0;
    if (property("left=", &number)) {
      left = number;
      // Keeps the box from being empty or reversed: "left=30" lies beyond the default right edge
      // of 20, so right becomes 50.
      if (right <= left) right = left + 20;
    }
    if (property("top=", &number)) {
      top = number;
      if (bottom <= top) bottom = top + 20;
    }
    // "width=" wins over "right=". A width of 0 or less becomes 20, while a right edge not beyond
    // left moves left instead: left 30 with right 10 gives left -10.
    if (property("width=", &number)) {
      right = left + number;
      if (right <= left) right = left + 20;
    } else if (property("right=", &number)) {
      right = number;
      if (right <= left) left = right - 20;
    }
    if (property("height=", &number)) {
      bottom = top + number;
      if (bottom <= top) bottom = top + 20;
    } else if (property("bottom=", &number)) {
      bottom = number;
      if (bottom <= top) top = bottom - 20;
    }
  }
  putRectangle(area, left, top, right, bottom);
  return AREA_RECT_SIZE;
}
