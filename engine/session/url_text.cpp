/*
 * URLs on their way into output and into stored bodies (url_text.h).
 *
 * A browser reads a URL's scheme after dropping the blanks and control
 * characters around and inside it, and in any case; the check does the same
 * over the bytes up to the first ':', so "JaVaScRiPt:" and "java\tscript:"
 * are caught as "javascript:" is. The host of a URL goes out in IDNA form
 * through ICU's UTS #46 processing, the rest of the URL percent-encoded.
 */
#include "engine/session/url_text.h"

#include <strings.h>
#include <unicode/uidna.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/session/block_scan.h"
#include "engine/session/charsets.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/vector_path.h"
#include "platform/addin.h"
#include "platform/nls.h"

namespace {

bool ignored(unsigned char c) { return c <= 0x20 || c == 0x7F; }

char lower(unsigned char c) { return (char)(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

bool schemeCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

/* The media type of a data URL's text after "data:", lower case, without
 * blanks and control characters; up to its ';' or ','. */
std::string dataMediaType(const char* at, const char* end) {
  std::string type;
  for (; at < end && *at != ';' && *at != ','; ++at) {
    const unsigned char c = (unsigned char)*at;
    if (ignored(c)) continue;
    type += lower(c);
    if (type.size() > 64) break;
  }
  return type;
}

void percent(std::string* out, unsigned char c) {
  char code[4];
  snprintf(code, sizeof code, "%%%02X", c);
  *out += code;
}

/* ASCII bytes as they are (control characters percent-encoded), others
 * percent-encoded. */
void encodeRest(std::string* out, const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = (unsigned char)text[i];
    if (c >= 0x80 || c < 0x20 || c == 0x7F) {
      percent(out, c);
    } else {
      *out += (char)c;
    }
  }
}

/* PrintableAsciiLengthOn on the process's path. */
size_t printableLength(const char* text, size_t length) {
  static const VectorPath path = ProcessVectorPath();
  return PrintableAsciiLengthOn(path, text, length);
}

bool allAscii(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if ((unsigned char)text[i] >= 0x80) return false;
  return true;
}

/* The IDNA form of a UTF-8 host; false when it has none. */
bool idnaHost(const char* host, size_t length, std::string* out) {
  static UIDNA* const idna = [] {
    UErrorCode error = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI, &error);
    return U_SUCCESS(error) ? made : nullptr;
  }();
  if (idna == nullptr || length > 1024) return false;
  std::vector<char> dest(length * 4 + 64);
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode error = U_ZERO_ERROR;
  const int32_t n =
      uidna_nameToASCII_UTF8(idna, host, (int32_t)length, dest.data(), (int32_t)dest.size(), &info, &error);
  if (U_FAILURE(error) || info.errors != 0 || n <= 0 || (size_t)n > dest.size()) return false;
  out->assign(dest.data(), (size_t)n);
  return true;
}

/* Where the host of a URL with an authority starts and ends; false for a
 * URL without one. */
bool hostSpan(const std::string& url, size_t* begin, size_t* end) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || url.compare(colon, 3, "://") != 0) return false;
  for (size_t i = 0; i < colon; ++i)
    if (!schemeCharacter(lower((unsigned char)url[i]))) return false;
  const size_t authority = colon + 3;
  size_t stop = url.find_first_of("/?#", authority);
  if (stop == std::string::npos) stop = url.size();
  size_t at = url.rfind('@', stop);
  size_t start = at != std::string::npos && at >= authority ? at + 1 : authority;
  size_t finish = stop;
  if (start < stop && url[start] != '[') {
    const size_t port = url.find(':', start);
    if (port != std::string::npos && port < stop) finish = port;
  }
  *begin = start;
  *end = finish;
  return true;
}

/* The ASCII characters of the named references that can hide a scheme. */
char namedCharacter(const std::string& name) {
  static const struct {
    const char* name;
    char c;
  } kNames[] = {{"tab", '\t'}, {"newline", '\n'}, {"colon", ':'}};
  std::string l;
  for (char c : name) l += lower((unsigned char)c);
  for (const auto& n : kNames)
    if (l == n.name) return n.c;
  return 0;
}

/* The value with its character references read, as a browser reads them
 * (a numeric one ends at its last digit, ';' or not); a character past
 * ASCII becomes '?': it can be no part of a scheme. */
std::string referencesRead(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '&') {
      out += value[i];
      continue;
    }
    size_t end = i + 1;
    char c = 0;
    if (end < value.size() && value[end] == '#') {
      const bool hex = end + 1 < value.size() && (value[end + 1] == 'x' || value[end + 1] == 'X');
      end += hex ? 2 : 1;
      const size_t digits = end;
      unsigned long code = 0;
      for (; end < value.size() && (hex ? isxdigit((unsigned char)value[end]) : isdigit((unsigned char)value[end]));
           ++end) {
        const unsigned char d = (unsigned char)value[end];
        if (code <= 0x10FFFF) code = code * (hex ? 16 : 10) + (isdigit(d) ? d - '0' : lower(d) - 'a' + 10);
      }
      if (end > digits) c = code < 0x80 ? (char)code : '?';
    } else {
      while (end < value.size() && end - i < 40 && isalnum((unsigned char)value[end])) ++end;
      c = namedCharacter(value.substr(i + 1, end - i - 1));
    }
    if (c == 0) {
      out += '&';
      continue;
    }
    out += c;
    i = end < value.size() && value[end] == ';' ? end : end - 1;
  }
  return out;
}

}  // namespace

bool LeaveOutScriptURLInMarkup(const std::string& value, const char* what) {
  const std::string read = value.find('&') == std::string::npos ? value : referencesRead(value);
  return LeaveOutScriptURL(read.data(), read.size(), what);
}

bool IsScriptURL(const char* url, size_t length) {
  if (url == nullptr) return false;
  const char* at = url;
  const char* end = url + length;
  char letters[17];
  size_t n = 0;
  for (; at < end; ++at) {
    const unsigned char c = (unsigned char)*at;
    if (c == '\0') return false;
    if (ignored(c)) continue;
    if (c == ':') break;
    const char l = lower(c);
    if (!schemeCharacter(l) || n >= sizeof letters) return false;
    // Most URLs are web or mail URLs: a scheme that begins as none of the
    // script schemes is read no further.
    if (n == 0 && l != 'j' && l != 'v' && l != 'd') return false;
    letters[n++] = l;
  }
  if (at == end) return false;
  const std::string_view scheme(letters, n);
  if (scheme == "javascript" || scheme == "vbscript") return true;
  if (scheme != "data") return false;
  const std::string type = dataMediaType(at + 1, end);
  return type == "text/html" || type == "application/xhtml+xml";
}

bool LeaveOutScriptURL(const char* url, size_t length, const char* what) {
  if (!IsScriptURL(url, length)) return false;
  if (debug_level != 0)
    AddInLogMessageText("DBG: A %s to a script URL is left out", NOERROR, what != nullptr ? what : "link");
  return true;
}

bool LacksWebScheme(std::string_view url) {
  return url.size() > 4 && lower((unsigned char)url[0]) == 'w' && lower((unsigned char)url[1]) == 'w' &&
         lower((unsigned char)url[2]) == 'w' && url[3] == '.';
}

std::string WithWebScheme(const std::string& url) {
  if (LacksWebScheme(url)) return "http://" + url;
  return url;
}

std::string UTF8URLForOutput(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size() + 16);
  size_t begin = 0, end = 0;
  if (!allAscii(utf8.data(), utf8.size()) && hostSpan(utf8, &begin, &end) &&
      !allAscii(utf8.data() + begin, end - begin)) {
    std::string host;
    encodeRest(&out, utf8.data(), begin);
    if (idnaHost(utf8.data() + begin, end - begin, &host)) {
      out += host;
    } else {
      encodeRest(&out, utf8.data() + begin, end - begin);
    }
    encodeRest(&out, utf8.data() + end, utf8.size() - end);
    return out;
  }
  encodeRest(&out, utf8.data(), utf8.size());
  return out;
}

size_t PrintableAsciiLengthOn(VectorPath path, const char* text, size_t length) {
#if defined(__SSE2__)
  if (path >= kVectorSse2 && length >= 16) {
    const __m128i blank = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F);
    auto others = [&](size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
      // Signed: bytes from 0x80 on are below the blank too.
      return (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(v, blank), _mm_cmpeq_epi8(v, del)));
    };
    return FirstMarkedIn16s(0, length, others);
  }
#else
  (void)path;
#endif
  for (size_t i = 0; i < length; ++i)
    if ((unsigned char)text[i] < 0x20 || (unsigned char)text[i] >= 0x7F) return i;
  return length;
}

std::string_view URLForOutputView(LSXLsiSession* session, const char* lmbcs, size_t length,
                                  std::string* converted) {
  if (lmbcs == nullptr || length == 0) return std::string_view();
  // Nearly every URL is printable ASCII to its end: one pass, which a NUL
  // stops as well, says so without measuring it first.
  const size_t printable = printableLength(lmbcs, length);
  if (printable == length) return std::string_view(lmbcs, length);
  length = strnlen(lmbcs, length);
  if (printable == length) return std::string_view(lmbcs, length);
  if (length > 0x3FFF) length = 0x3FFF;
  std::vector<char> utf8(length * 3 + 1);
  const WORD n = ConvertFromLMBCS(session, lmbcs, (WORD)length, utf8.data(), (WORD)utf8.size(), NLS_CS_UTF8);
  *converted = UTF8URLForOutput(std::string(utf8.data(), strnlen(utf8.data(), n)));
  return *converted;
}

std::string URLForOutput(LSXLsiSession* session, const char* lmbcs, size_t length) {
  std::string converted;
  const std::string_view url = URLForOutputView(session, lmbcs, length, &converted);
  if (url.data() == converted.data()) return converted;
  return std::string(url);
}

std::string URLInLmbcs(LSXLsiSession* session, const std::string& url, WORD csid) {
  if (allAscii(url.data(), url.size()) || url.size() > 0x3FFF) return url;
  std::vector<char> out(url.size() * 3 + 1);
  const WORD n = ConvertBytesToLMBCS(session, url.data(), url.size(), out.data(), (WORD)out.size(), csid);
  if (n == 0) return url;
  return std::string(out.data(), strnlen(out.data(), n < out.size() ? n : out.size()));
}
