/*
 * JSON escaping (see json_text.h). One table says how each byte leaves;
 * the three entry points differ only in where the escaped text goes.
 */
#include "engine/session/json_text.h"

#include <cstring>
#include <new>

namespace {

/* Bytes that the escaped form of c takes. */
inline size_t escapedWidth(unsigned char c) {
  switch (c) {
    case '\r':
    case '\n':
    case '/':
    case '"':
    case '\\':
      return 2;
    default:
      return c < 0x20 ? 6 : 1;
  }
}

/* Writes the escaped form of c at out (escapedWidth(c) bytes). */
inline void writeEscaped(unsigned char c, char* out) {
  static const char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\r':
      out[0] = '\\', out[1] = 'r';
      return;
    case '\n':
      out[0] = '\\', out[1] = 'n';
      return;
    case '/':
    case '"':
    case '\\':
      out[0] = '\\', out[1] = static_cast<char>(c);
      return;
    default:
      if (c < 0x20) {
        memcpy(out, "\\u00", 4);
        out[4] = kHex[c >> 4];
        out[5] = kHex[c & 15];
      } else {
        out[0] = static_cast<char>(c);
      }
  }
}

}  // namespace

size_t JSONEscapeText(const char* text, size_t n, char* out, size_t room, size_t* consumed) {
  size_t at = 0, i = 0;
  if (out != nullptr && room > 0 && text != nullptr) {
    for (; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      const size_t w = escapedWidth(c);
      if (at + w > room - 1) break;
      writeEscaped(c, out + at);
      at += w;
    }
    out[at] = '\0';
  }
  if (consumed != nullptr) *consumed = i;
  return at;
}

char* JSONifyBuffer(char* text, size_t size) {
  if (text == nullptr || size == 0) return text;
  char* work = new (std::nothrow) char[size];
  if (work == nullptr) return text;
  size_t n = JSONEscapeText(text, strlen(text), work, size, nullptr);
  memcpy(text, work, n + 1);
  delete[] work;
  return text;
}

void JSONifyBufferOut(const char* text, FILE* file) {
  if (file == nullptr || text == nullptr) return;
  char pending[512];
  size_t at = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    writeEscaped(c, pending + at);
    at += escapedWidth(c);
    // One more escape (at most 6 bytes) always fits behind 500.
    if (at > 500) {
      fwrite(pending, 1, at, file);
      at = 0;
    }
  }
  if (at > 0) fwrite(pending, 1, at, file);
}

char* JSONifyBase64Buffer(char* line) {
  if (line == nullptr) return line;
  char work[QX_JSON_BASE64_WORK_SIZE];
  size_t n = JSONEscapeText(line, strlen(line), work, sizeof work, nullptr);
  memcpy(line, work, n + 1);
  return line;
}
