/*
 * Text work of the iterator export's JSON output that needs no export
 * state: the outer object name, the escaping of values and templates, and
 * the template substitution ReplaceIterVars.
 */
#include <cctype>
#include <cstring>
#include <new>

#include "engine/collections/iter_json.h"
#include "engine/collections/iter_values.h"
#include "engine/session/charsets.h"
#include "platform/nsfitem.h"

namespace {

const char kHex[] = "0123456789abcdef";

/* Writes the \u00XX form of a control byte. */
inline void writeUnicodeEscape(unsigned char c, char* out) {
  memcpy(out, "\\u00", 4);
  out[4] = kHex[c >> 4];
  out[5] = kHex[c & 15];
}

/* Escapes a template or a converted template value for a JSON string:
 * NUL and LF become the newline escape with plainText, else "<br>"; TAB the
 * tab escape; '"', '/' and '\' are preceded by '\'; CR, 1 to 8 and 12 are
 * dropped; 11 and 14 to 31 become \u00XX. Stops before an escape that does
 * not fit room (NUL included). Returns the bytes written. */
size_t escapeTemplateText(const char* text, size_t n, char* out, size_t room, int plainText) {
  if (room == 0) return 0;
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char piece[8];
    size_t w = 0;
    if (c == 0 || c == '\n') {
      if (plainText) {
        memcpy(piece, "\\n", 2), w = 2;
      } else {
        memcpy(piece, "<br>", 4), w = 4;
      }
    } else if (c == '\t') {
      memcpy(piece, "\\t", 2), w = 2;
    } else if (c == '"' || c == '/' || c == '\\') {
      piece[0] = '\\', piece[1] = static_cast<char>(c), w = 2;
    } else if (c < 9 || c == 12 || c == 13) {
      continue;
    } else if (c < 0x20) {
      writeUnicodeEscape(c, piece), w = 6;
    } else {
      piece[0] = static_cast<char>(c), w = 1;
    }
    if (at + w > room - 1) break;
    memcpy(out + at, piece, w);
    at += w;
  }
  out[at] = '\0';
  return at;
}

bool isTokenChar(char c) { return isalnum(static_cast<unsigned char>(c)) != 0; }

}  // namespace

void IterJSONObjectName(const char* option, char* out) {
  size_t at = 0;
  bool started = false;
  for (const char* p = option; p != nullptr && *p != '\0' && at < QX_ITER_OBJECT_NAME_SIZE - 1; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (!started) {
      if (!isalpha(c)) continue;
      started = true;
    }
    if (isalnum(c) || c == '-') out[at++] = static_cast<char>(c);
  }
  out[at] = '\0';
  if (at == 0) strcpy(out, "tarvo-results");
}

size_t IterJSONEscapeValue(const char* text, size_t n, char* out, size_t room, int keepAmpersand, size_t* consumed) {
  size_t at = 0, i = 0;
  if (out != nullptr && room > 0 && text != nullptr) {
    for (; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      char piece[8];
      size_t w = 1;
      piece[0] = static_cast<char>(c);
      if (c == 0 || c == '\t') {
        piece[0] = ' ';
      } else if (c < 9 || c == 12 || c == 13) {
        w = 0;
      } else if (c == '\n') {
        memcpy(piece, "<br />", 6), w = 6;
      } else if (c < 0x20) {
        writeUnicodeEscape(c, piece), w = 6;
      } else if (c == '"' || c == '/' || c == '\\') {
        piece[0] = '\\', piece[1] = static_cast<char>(c), w = 2;
      } else if (c == '&' && !keepAmpersand) {
        memcpy(piece, "&amp;", 5), w = 5;
      }
      if (at + w > room - 1) break;
      memcpy(out + at, piece, w);
      at += w;
    }
    out[at] = '\0';
  }
  if (consumed != nullptr) *consumed = i;
  return at;
}

WORD ReplaceIterVars(LSXLsiSession* session, NOTEHANDLE note, char* text, WORD capacity, WORD format, int plainText) {
  if (text == nullptr) return 0;
  size_t length = strnlen(text, capacity);
  if (length >= capacity || note == NULLHANDLE || capacity < 2) return static_cast<WORD>(length);
  const bool jsonPlain = (format & (4 | 8)) == 0;
  char* raw = new (std::nothrow) char[QX_ITER_TEMPLATE_CAPACITY + 1];
  char* value = new (std::nothrow) char[QX_ITER_TEMPLATE_CAPACITY + 1];
  if (raw == nullptr || value == nullptr) {
    delete[] raw;
    delete[] value;
    return static_cast<WORD>(length);
  }
  size_t at = 0;
  while (at + 1 < length) {
    if (text[at] != '$' || text[at + 1] != '$') {
      ++at;
      continue;
    }
    size_t end = at + 2;
    while (end < length && end - at < 63 && isTokenChar(text[end])) ++end;
    if (end == at + 2) {  // a bare "$$" stays
      at += 2;
      continue;
    }
    char token[64];
    memcpy(token, text + at, end - at);
    token[end - at] = '\0';

    // The exporter's stored value of the token, else the document's item.
    size_t valueLength = NSFItemGetText(note, token, raw, QX_ITER_TEMPLATE_CAPACITY + 1);
    if (valueLength > 0) {
      for (size_t i = 0; i < valueLength; ++i)
        if (raw[i] == '\0') raw[i] = '\n';
      memcpy(value, raw, valueLength);
    } else {
      valueLength = NSFItemConvertToText(note, token + 2, raw, QX_ITER_TEMPLATE_CAPACITY + 1, ';');
      if (session != nullptr && valueLength > 0) {
        WORD size = QX_ITER_TEMPLATE_CAPACITY + 1;
        char* translated = new (std::nothrow) char[size];
        if (translated != nullptr) {
          CopyTranslatedTextToBufferCSID(session, raw, static_cast<WORD>(valueLength), translated, &size);
          valueLength = size < QX_ITER_TEMPLATE_CAPACITY ? size : QX_ITER_TEMPLATE_CAPACITY;
          memcpy(raw, translated, valueLength);
          raw[valueLength] = '\0';
          delete[] translated;
        }
      }
      if (jsonPlain) {
        valueLength = escapeTemplateText(raw, valueLength, value, QX_ITER_TEMPLATE_CAPACITY + 1, plainText);
      } else {
        for (size_t i = 0; i < valueLength; ++i) value[i] = raw[i] == '\0' ? '\n' : raw[i];
      }
    }
    if (jsonPlain) valueLength = IterRepairUTF8(value, valueLength, QX_ITER_TEMPLATE_CAPACITY + 1);

    // Remove the token and insert the value, keeping the text below the
    // capacity; the value is cut between whole UTF-8 characters.
    const size_t rest = length - end;
    const size_t room = capacity - 1 - (at + rest);
    if (valueLength > room) {
      valueLength = room;
      while (valueLength > 0 && (static_cast<unsigned char>(value[valueLength]) & 0xC0) == 0x80) --valueLength;
    }
    memmove(text + at + valueLength, text + end, rest);
    memcpy(text + at, value, valueLength);
    length = at + valueLength + rest;
    text[length] = '\0';
    at += valueLength;
    if (length >= static_cast<size_t>(capacity) - 1) break;
  }
  delete[] raw;
  delete[] value;
  return static_cast<WORD>(length);
}

/* Escapes a template once for the plain JSON format (used when loading the
 * Watson templates). */
size_t IterEscapeTemplate(const char* text, size_t n, char* out, size_t room, int plainText) {
  return escapeTemplateText(text, n, out, room, plainText);
}
