/*
 * The character set of an HTML source before it is parsed (see
 * source_charset.h).
 */
#include "html/cleaner/source_charset.h"

#include <strings.h>
#include <unicode/ucnv.h>

#include <cctype>
#include <cstring>

namespace {

/* Meta elements come in the head; a page that has none there has none. */
constexpr size_t kSniffLimit = 64 * 1024;

bool nameCharacter(char c) { return isalnum((unsigned char)c) || strchr("-_.:", c) != nullptr; }

/* Labels as browsers read them: a page that says latin1 or ASCII is read as
 * windows-1252 (its quotes and euro sign live in 0x80-0x9F), gb2312 as GBK,
 * Shift_JIS with the Windows additions. */
const char* browserName(const char* name) {
  static const struct {
    const char* label;
    const char* set;
  } labels[] = {{"latin1", "windows-1252"},   {"iso-8859-1", "windows-1252"}, {"iso8859-1", "windows-1252"},
                {"iso_8859-1", "windows-1252"}, {"l1", "windows-1252"},       {"cp819", "windows-1252"},
                {"us-ascii", "windows-1252"}, {"ascii", "windows-1252"},    {"gb2312", "GBK"},
                {"gb_2312-80", "GBK"},          {"x-gbk", "GBK"},             {"shift_jis", "windows-31j"},
                {"sjis", "windows-31j"},        {"ms_kanji", "windows-31j"},  {"x-sjis", "windows-31j"}};
  for (const auto& l : labels)
    if (strcasecmp(name, l.label) == 0) return l.set;
  return name;
}

}  // namespace

int SniffMetaCharset(const char* text, size_t length, char* out) {
  out[0] = '\0';
  if (text == nullptr) return 0;
  if (length > kSniffLimit) length = kSniffLimit;
  for (size_t at = 0; at + 5 <= length; ++at) {
    if (text[at] != '<' || strncasecmp(text + at + 1, "meta", 4) != 0) continue;
    size_t end = at + 5;
    while (end < length && text[end] != '>') ++end;
    for (size_t k = at + 5; k + 7 <= end; ++k) {
      if (strncasecmp(text + k, "charset", 7) != 0) continue;
      size_t v = k + 7;
      while (v < end && (text[v] == ' ' || text[v] == '\t' || text[v] == '\r' || text[v] == '\n')) ++v;
      if (v >= end || text[v] != '=') continue;
      ++v;
      while (v < end && (text[v] == ' ' || text[v] == '\t' || text[v] == '"' || text[v] == '\'')) ++v;
      size_t n = 0;
      while (v + n < end && n + 1 < MARKWEAVE_CHARSET_NAME && nameCharacter(text[v + n])) ++n;
      if (n == 0) continue;
      memcpy(out, text + v, n);
      out[n] = '\0';
      return 1;
    }
    at = end;
  }
  return 0;
}

int CharsetIsUTF8(const char* name) {
  return name == nullptr || name[0] == '\0' || strcasecmp(name, "utf-8") == 0 || strcasecmp(name, "utf8") == 0;
}

int DecodeSourceToUTF8(const char* text, size_t length, const char* name, std::string* out) {
  out->clear();
  UErrorCode status = U_ZERO_ERROR;
  UConverter* from = ucnv_open(browserName(name), &status);
  if (U_FAILURE(status) || from == nullptr) return -1;
  status = U_ZERO_ERROR;
  UConverter* to = ucnv_open("UTF-8", &status);
  if (U_FAILURE(status) || to == nullptr) {
    ucnv_close(from);
    return -1;
  }
  /* A byte of any set becomes at most one character, three bytes of UTF-8;
   * four-byte sequences decode to four bytes. */
  out->resize(length * 3 + 16);
  char* target = out->data();
  const char* source = text;
  UChar pivot[512];
  UChar* pivotSource = pivot;
  UChar* pivotTarget = pivot;
  status = U_ZERO_ERROR;
  ucnv_convertEx(to, from, &target, out->data() + out->size(), &source, text + length, pivot, &pivotSource,
                 &pivotTarget, pivot + sizeof pivot / sizeof pivot[0], true, true, &status);
  ucnv_close(from);
  ucnv_close(to);
  if (U_FAILURE(status)) {
    out->clear();
    return -1;
  }
  out->resize((size_t)(target - out->data()));
  return 0;
}
