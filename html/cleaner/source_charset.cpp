/*
 * The character set of an HTML source before it is parsed (see
 * source_charset.h).
 */
#include "html/cleaner/source_charset.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string_view>

#include "engine/session/qxtext.h"

namespace {

/* Meta elements come in the head; a page that has none there has none. */
constexpr size_t kSniffLimit = 64 * 1024;

bool nameCharacter(char c) { return isalnum((unsigned char)c) || strchr("-_.:", c) != nullptr; }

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

bool DecodeSourceToUTF8(const char* text, size_t length, const char* name, std::string* out,
                        source_reading* how) {
  out->clear();
  *how = source_reading();
  const std::string_view bytes(text != nullptr ? text : "", text != nullptr ? length : 0);
  // A UTF-16 byte-order mark decides the set before any name, as in a
  // browser: the bytes are no ASCII a meta element could be read from.
  if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
    *out = qxtext::LmbcsToUtf8(qxtext::FileTextToLmbcs(bytes, &how->set));
    return true;
  }
  qxtext::Charset set;
  if (name != nullptr && name[0] != '\0') {
    set = qxtext::FindPageCharset(name);
    how->unknown = !set.convertible();
  }
  if (!set.convertible()) {
    // A browser reads bytes that are not UTF-8 in its default set.
    set = qxtext::FindCharset(qxtext::IsUtf8(bytes) ? "UTF-8" : "windows-1252");
    how->fallback = !set.utf8();
    if (how->fallback) qxtext::ToUtf8(bytes, qxtext::FindCharset("UTF-8"), &how->not_utf8);
  }
  how->set = qxtext::MimeName(set);
  if (set.utf8() && qxtext::IsUtf8(bytes)) return false;
  *out = qxtext::ToUtf8(bytes, set, &how->replaced);
  return true;
}
