/*
 * Identifier texts of the support library: TIMEDATE and UNID texts in
 * upper-case hexadecimal, base-26 letter strings and unique temporary
 * names.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "mail/qx_support.h"
#include "engine/session/qxtext.h"
#include "platform/timedate.h"

void to_upper_case(char* text) {
  for (; *text != '\0'; ++text)
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

namespace {

/* The word as eight upper-case hexadecimal digits (no NUL); returns the
 * end. Every message names its note by these texts, several times over:
 * a format call for each cost more than the texts. */
char* put_hex_word(char* out, DWORD value) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = 7; i >= 0; --i) {
    out[i] = kDigits[value & 0xF];
    value >>= 4;
  }
  return out + 8;
}

}  // namespace

void get_timedate_text(DWORD first, DWORD second, char* output) {
  char* end = put_hex_word(put_hex_word(output, second), first);
  *end = '\0';
}

void get_timedate_text_full(DWORD first, DWORD second, char* output) {
  char* at = put_hex_word(output, second);
  *at++ = ':';
  *put_hex_word(at, first) = '\0';
}

void get_unid_text(DWORD fileFirst, DWORD fileSecond, DWORD noteFirst, DWORD noteSecond, char* output, int longForm,
                   int emptyCheck) {
  output[0] = '\0';
  if (emptyCheck && fileFirst == 0 && fileSecond == 0 && noteFirst == 0 && noteSecond == 0) return;
  if (longForm) {
    // "OF" file "-ON" note, each in the full form.
    memcpy(output, "OF", 2);
    get_timedate_text_full(fileFirst, fileSecond, output + 2);
    memcpy(output + 19, "-ON", 3);
    get_timedate_text_full(noteFirst, noteSecond, output + 22);
  } else {
    get_timedate_text(fileFirst, fileSecond, output);
    get_timedate_text(noteFirst, noteSecond, output + 16);
  }
}

void strdncpy(char* destination, const char* source, size_t size) {
  // A destination without room takes nothing, not even the NUL.
  if (size == 0) return;
  // A text longer than the room keeps its whole characters that fit.
  const size_t n = qxtext::CutBytes(std::string_view(source, strnlen(source, size)), size - 1);
  memmove(destination, source, n);
  destination[n] = '\0';
}

int get_hashed_string(DWORD number, char* output) {
  int count = 0;
  while (number > 0) {
    output[count++] = static_cast<char>('a' + number % 26);
    number /= 26;
  }
  output[count] = '\0';
  return count;
}

int create_unique_temp_string(const char* prefix, const char* middle, WORD number, const char* suffix,
                              char* output) {
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  snprintf(output, 256, "%s%s%d_%08x", prefix, middle, static_cast<int>(number), static_cast<unsigned>(now.Innards[0]));
  for (int i = 0; i < 3; ++i) {
    size_t len = strlen(output);
    if (len > 245) break;
    get_hashed_string(static_cast<DWORD>(rand()), output + len);
  }
  const size_t len = strlen(output);
  if (len + strlen(suffix) <= 255) strcat(output, suffix);
  return static_cast<int>(strlen(output));
}
