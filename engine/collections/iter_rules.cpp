/*
 * Rules of the iterator export's column values that need no export state
 * beyond the log: the boolean and number rules, special names, template
 * variable names and the repair of invalid UTF-8.
 */
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <strings.h>

#include "engine/collections/iter_values.h"
#include "platform/nsfdb.h"
#include "platform/status.h"

namespace {

/* Position of needle in text[0..length) ignoring case; -1 when absent. */
long findNoCase(const char* text, size_t length, const char* needle) {
  const size_t n = strlen(needle);
  if (n == 0 || n > length) return -1;
  for (size_t i = 0; i + n <= length; ++i)
    if (strncasecmp(text + i, needle, n) == 0) return static_cast<long>(i);
  return -1;
}

/* The first of the candidates found, tried in their order. */
long firstFound(const char* text, size_t length, const char* const* candidates) {
  for (; *candidates != nullptr; ++candidates) {
    const long at = findNoCase(text, length, *candidates);
    if (at >= 0) return at;
  }
  return -1;
}

/* Bytes of the valid UTF-8 character at p (avail bytes there); 0 when the
 * bytes are not one (overlong forms and surrogates included). */
size_t validSequence(const char* p, size_t avail) {
  const unsigned char c = static_cast<unsigned char>(p[0]);
  if (c < 0x80) return 1;
  size_t n;
  unsigned long cp;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07;
  } else {
    return 0;
  }
  if (n > avail) return 0;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char d = static_cast<unsigned char>(p[k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if (n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
  if (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
  return n;
}

}  // namespace

int IterTextIsTrue(const char* text, size_t length, int property) {
  if (text == nullptr || length == 0) return 0;
  if (length == 1) {
    const char c = static_cast<char>(tolower(static_cast<unsigned char>(text[0])));
    if (c == '1' || c == 't' || c == 'y') return 1;
    if (c == '0' || c == 'f' || c == 'n') return 0;
  }
  if (findNoCase(text, length, "yes") >= 0 || findNoCase(text, length, "true") >= 0) return 1;
  if (findNoCase(text, length, "no") >= 0 || findNoCase(text, length, "false") >= 0) return 0;
  static const char* const kFalseText[] = {"f", nullptr};
  static const char* const kTrueText[] = {"t", "y", "pos", "certain", nullptr};
  static const char* const kFalseProperty[] = {"f", "n", "0", nullptr};
  static const char* const kTrueProperty[] = {"t", "y", "pos", nullptr};
  const long f = firstFound(text, length, property ? kFalseProperty : kFalseText);
  const long t = firstFound(text, length, property ? kTrueProperty : kTrueText);
  if (f >= 0 && t >= 0) return f < t ? 0 : 1;
  return f >= 0 ? 0 : 1;
}

int IterFormatNumber(double value, char* out, size_t room) {
  if (!std::isfinite(value)) {
    snprintf(out, room, "null");
    return 0;
  }
  // The shortest text that reads back as the same number; a whole number
  // as its digits, without an exponent.
  char* const end = out + (room > 0 ? room - 1 : 0);
  const bool whole = value == std::trunc(value) && std::fabs(value) < 1e21;
  const std::to_chars_result r =
      whole ? std::to_chars(out, end, value, std::chars_format::fixed) : std::to_chars(out, end, value);
  if (r.ec == std::errc())
    *r.ptr = '\0';
  else
    snprintf(out, room, "%.17g", value);
  return 1;
}

int IterSpecialValue(DBHANDLE db, const char* name, const char* unidText, char* out, size_t room) {
  if (room == 0) return 0;
  out[0] = '\0';
  if (name == nullptr) return 0;
  if (strncasecmp(name, "#UNID", 5) == 0) {
    snprintf(out, room, "%s", unidText != nullptr ? unidText : "");
    return 1;
  }
  if (strcasecmp(name, "#Responses") == 0) {
    snprintf(out, room, "-1");
    return 1;
  }
  const bool dbName = strcasecmp(name, "#DBName") == 0;
  const bool dbPath = strncasecmp(name, "#DBPath", 7) == 0;
  const bool fullPath = strncasecmp(name, "#DBFullPath", 11) == 0;
  if (!dbName && !dbPath && !fullPath) return 0;
  char canonical[MAXPATH + 1] = {};
  char expanded[MAXPATH + 1] = {};
  const STATUS status = NSFDbPathGet(db, canonical, expanded);
  if (status != NOERROR) {
    char text[1025];
    OSLoadString(NULLHANDLE, status & 0x3FFF, text, sizeof text);
    snprintf(out, room, "%s", text);
    return 1;
  }
  const char* value = fullPath ? expanded : canonical;
  if (dbName) {
    const char* slash = strrchr(canonical, '\\');
    if (slash == nullptr) slash = strrchr(canonical, '/');
    if (slash != nullptr) value = slash + 1;
  }
  snprintf(out, room, "%s", value);
  return 1;
}

void IterTemplateVariable(const _ITER_ITEM* column, char* out, size_t room) {
  if (room == 0) return;
  const char* name = column->name != nullptr && column->name[0] != '\0' ? column->name : column->key;
  if (name == nullptr) name = "";
  if (strncmp(name, "$$", 2) == 0)
    snprintf(out, room, "%s", name);
  else
    snprintf(out, room, "$$%s", name);
}

size_t IterRepairUTF8(char* text, size_t length, size_t room) {
  if (text == nullptr || room == 0) return 0;
  if (length >= room) length = room - 1;
  // Most texts are valid, and then nothing moves.
  size_t i = 0;
  for (size_t n; i < length && (n = validSequence(text + i, length - i)) != 0;) i += n;
  if (i == length) {
    text[length] = '\0';
    return length;
  }
  // Rebuild from the first invalid byte out of a copy of the rest.
  const size_t restLength = length - i;
  char* rest = new (std::nothrow) char[restLength];
  if (rest == nullptr) {  // cannot repair: keep the valid part
    text[i] = '\0';
    return i;
  }
  memcpy(rest, text + i, restLength);
  size_t at = i;
  for (size_t r = 0; r < restLength;) {
    const size_t n = validSequence(rest + r, restLength - r);
    const char* piece = n == 0 ? "\xEF\xBF\xBD" : rest + r;
    const size_t w = n == 0 ? 3 : n;
    if (at + w > room - 1) break;
    memcpy(text + at, piece, w);
    at += w;
    r += n == 0 ? 1 : n;
  }
  delete[] rest;
  text[at] = '\0';
  return at;
}
