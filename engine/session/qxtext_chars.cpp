/*
 * Characters of LMBCS text (qxtext.h): whole-character cuts, case folding,
 * safe file names and percent-encoding. The length of a character comes
 * from the platform once per lead byte; what a character is comes from the
 * platform's translation.
 */
#include <cstring>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "engine/session/charsets.h"
#include "engine/session/qxtext.h"
#include "platform/nls.h"

namespace {

/* Bytes of an LMBCS character by its lead byte, as the platform measures. */
struct LeadLengths {
  unsigned char bytes[256];
};

// The table is filled on the first call, with one platform call for each of the 256 lead bytes,
// and then shared by every walk over the text. Every entry is 1, 2 or 3, so a loop that steps by
// it moves forward on each turn.
const LeadLengths& leadLengths() {
  static const LeadLengths table = [] {
    LeadLengths t;
    const NLS_PINFO lmbcs = OSGetLMBCSCLS();
    for (int b = 0; b < 256; ++b) {
      // Trail bytes that are characters of their own whatever the lead.
      const BYTE probe[4] = {(BYTE)b, 'A', 'A', 0};
      WORD n = 0;
      // A lead byte the platform refuses, or measures outside 1 to 3, counts as a character of one
      // byte. A 0 here would make the walking loops spin forever.
      t.bytes[b] = NLS_string_bytes(probe, 1, &n, lmbcs) == NLS_SUCCESS && n >= 1 && n <= 3 ? (unsigned char)n : 1;
    }
    return t;
  }();
  return table;
}

/* The code point of the character at at (a pair of UTF-16 halves counts
 * as one character) and its bytes; U+FFFD for bytes that are none. */
UChar32 codePointAt(std::string_view text, size_t at, size_t* bytes) {
  const unsigned char c = (unsigned char)text[at];
  // These bytes stand for themselves, so no platform call is needed. Bytes below 0x20 can be group
  // bytes and go on to the platform's translation.
  if (c >= 0x20 && c < 0x80) {
    *bytes = 1;
    return c;
  }
  // The second group must start three bytes on and all six bytes must be there. If the two do not
  // form a pair, control falls through and the first group is read alone.
  if (c == 0x14 && at + 6 <= text.size() && (unsigned char)text[at + 3] == 0x14) {
    // A character outside the BMP: two groups, one for each UTF-16 half
    // (each alone is no character to the platform).
    const std::u16string units = qxtext::LmbcsToUtf16(text.substr(at, 6));
    if (units.size() == 2 && U16_IS_LEAD(units[0]) && U16_IS_TRAIL(units[1])) {
      *bytes = 6;
      return U16_GET_SUPPLEMENTARY(units[0], units[1]);
    }
  }
  WORD n = 0;
  // When the platform reports no length, one byte is taken, so that callers adding *bytes to their
  // offset still advance.
  const int code = LmbcsCodePoint(text.data() + at, text.size() - at, &n);
  *bytes = n > 0 ? n : 1;
  return code >= 0 ? code : 0xFFFD;
}

// The macro checks nothing: c must be a valid code point, and the caller has to turn away the
// negative value U8_NEXT gives for bad bytes. Four bytes hold the longest form.
void appendUtf8(std::string* out, UChar32 c) {
  char buf[4];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, c);
  out->append(buf, (size_t)n);
}

// Folds by way of UTF-16, where U16_NEXT joins two halves into one code point. Simple folding
// gives one code point for one, so the result has as many elements as the text has characters.
std::u32string foldedCodePoints(std::string_view lmbcs) {
  const std::u16string units = qxtext::LmbcsToUtf16(lmbcs);
  std::u32string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size();) {
    UChar32 c;
    U16_NEXT(units.data(), i, units.size(), c);
    out.push_back((char32_t)u_foldCase(c, U_FOLD_CASE_DEFAULT));
  }
  return out;
}

/* Folded code points of LMBCS text and the byte offset of each (one more
 * offset: the end). */
struct Folded {
  std::u32string code;
  // Always one entry longer than code, so an index equal to code.size() is valid and gives the end
  // of the text.
  std::vector<size_t> at;
};

// Tells whether byte comparison is enough. Control bytes other than tab, CR and LF are refused
// because in LMBCS they may open a group whose trail bytes look like ASCII. An empty text passes.
bool plainAscii(std::string_view text) {
  for (const char ch : text) {
    const unsigned char c = (unsigned char)ch;
    if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\r' && c != '\n')) return false;
  }
  return true;
}

Folded foldedWithOffsets(std::string_view text) {
  Folded f;
  f.code.reserve(text.size());
  f.at.reserve(text.size() + 1);
  size_t at = 0;
  while (at < text.size()) {
    size_t n = 1;
    const UChar32 c = codePointAt(text, at, &n);
    f.code.push_back((char32_t)u_foldCase(c, U_FOLD_CASE_DEFAULT));
    f.at.push_back(at);
    at += n;
  }
  f.at.push_back(at);
  return f;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + ('a' - 'A')) : c; }

bool asciiEqualNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

bool forbiddenInName(UChar32 c) {
  // The test for c < 0x20 must come before strchr, which would find the terminating NUL for c ==
  // 0.
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || (c < 0x80 && strchr("/\\:*?\"<>|", (int)c) != nullptr);
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

namespace qxtext {

char32_t CodePointAt(std::string_view lmbcs, size_t at, size_t* bytes) {
  *bytes = 0;
  // An offset at or past the end reports 0 bytes; a caller that loops on the count must guard
  // against that.
  if (at >= lmbcs.size()) return 0xFFFD;
  return (char32_t)codePointAt(lmbcs, at, bytes);
}

size_t CharBytes(const char* text, size_t avail) {
  if (avail == 0) return 0;
  const size_t n = leadLengths().bytes[(unsigned char)text[0]];
  return n < avail ? n : avail;
}

// from must be the first byte of a character, or every later step is out of line. In 0x14 0x22
// 0x41 a search for '"' or 'A' finds nothing, since both are trail bytes. A group cut short at the
// end steps past size() and ends the loop.
size_t FindAscii(std::string_view lmbcs, char c, size_t from) {
  const LeadLengths& lengths = leadLengths();
  for (size_t at = from; at < lmbcs.size(); at += lengths.bytes[(unsigned char)lmbcs[at]])
    if (lmbcs[at] == c) return at;
  return std::string_view::npos;
}

size_t FindLastAscii(std::string_view lmbcs, char c) {
  size_t found = std::string_view::npos;
  // A hit is a single-byte character, so the next one starts at at + 1.
  for (size_t at = FindAscii(lmbcs, c); at != std::string_view::npos; at = FindAscii(lmbcs, c, at + 1)) found = at;
  return found;
}

std::string_view TrimBlanks(std::string_view lmbcs) {
  const LeadLengths& lengths = leadLengths();
  size_t begin = 0;
  while (begin < lmbcs.size() && lmbcs[begin] == ' ') ++begin;
  size_t end = begin;
  // The end cannot be found by scanning backwards, because a final 0x20 may be a trail byte. The
  // walk goes forward and remembers where the last character that is not a blank ends: " a b "
  // gives begin 1, end 4, hence "a b". A text of blanks leaves end at begin and gives an empty
  // view.
  for (size_t at = begin; at < lmbcs.size();) {
    const size_t n = lengths.bytes[(unsigned char)lmbcs[at]];
    if (lmbcs[at] != ' ') end = at + n < lmbcs.size() ? at + n : lmbcs.size();
    at += n;
  }
  return lmbcs.substr(begin, end - begin);
}

std::string CStringForm(std::string_view lmbcs) {
  const std::string_view text = lmbcs.substr(0, BytesBeforeNul(lmbcs));
  // BytesBeforeNul has already stopped at a true NUL, so a zero byte still found here is a trail
  // byte. The trip through UTF-8 and back has the platform write the character anew.
  if (text.find('\0') == std::string_view::npos) return std::string(text);
  std::string out = Utf8ToLmbcs(LmbcsToUtf8(text));
  const size_t nul = out.find('\0');
  // Should a zero byte remain even so, the text ends before the character that holds it.
  if (nul != std::string::npos) out.resize(CutBytes(out, nul));
  return out;
}

bool StartsWithDrive(std::string_view lmbcs) {
  // Looking at byte 1 directly is sound because the first byte must also be an ASCII letter, which
  // has no trail bytes.
  if (lmbcs.size() < 2 || lmbcs[1] != ':') return false;
  const char c = lmbcs[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

size_t BytesBeforeNul(std::string_view lmbcs) {
  const LeadLengths& lengths = leadLengths();
  size_t at = 0;
  while (at < lmbcs.size() && lmbcs[at] != '\0') at += lengths.bytes[(unsigned char)lmbcs[at]];
  return at < lmbcs.size() ? at : lmbcs.size();
}

size_t BytesBeforeTrailingNuls(std::string_view lmbcs) {
  const LeadLengths& lengths = leadLengths();
  size_t at = 0, end = 0;
  while (at < lmbcs.size()) {
    const size_t n = lengths.bytes[(unsigned char)lmbcs[at]];
    // NULs between characters are kept; just those after the last other character are dropped:
    // "a", NUL, "b", NUL gives 3. The clamp covers a final group that is cut short.
    if (lmbcs[at] != '\0') end = at + n < lmbcs.size() ? at + n : lmbcs.size();
    at += n;
  }
  return end;
}

size_t CutBytes(std::string_view lmbcs, size_t room) {
  if (lmbcs.size() <= room) return lmbcs.size();
  const LeadLengths& lengths = leadLengths();
  size_t at = 0;
  while (at < room) {
    const size_t n = lengths.bytes[(unsigned char)lmbcs[at]];
    if (at + n > room) break;
    at += n;
  }
  // A pair of UTF-16 halves is one character: never keep the first alone.
  if (at >= 3 && at < lmbcs.size()) {
    // Characters cannot be walked backwards, so the start of the last one kept is found from the
    // beginning. For a six-byte pair and a room of 4, the loop above stops at 3; the pair read at
    // 0 ends at 6, beyond 3, so the cut moves back to 0.
    size_t last = 0;
    for (size_t p = 0; p < at; p += lengths.bytes[(unsigned char)lmbcs[p]]) last = p;
    size_t whole = 0;
    if ((unsigned char)lmbcs[last] == 0x14 && codePointAt(lmbcs, last, &whole) > 0xFFFF && last + whole > at)
      at = last;
  }
  return at;
}

size_t CutChars(std::string_view lmbcs, size_t maxChars) {
  size_t at = 0, count = 0;
  while (at < lmbcs.size() && count < maxChars) {
    const unsigned char c = (unsigned char)lmbcs[at];
    size_t n;
    // Only 0x14 groups can form a pair, so just these pay for a translation; other characters need
    // no more than their length.
    if (c == 0x14)
      codePointAt(lmbcs, at, &n);  // a character outside the BMP is two such groups
    else
      n = CharBytes(lmbcs.data() + at, lmbcs.size() - at);
    at += n;
    ++count;
  }
  return at;
}

size_t CutCharsUtf8(std::string_view utf8, size_t maxChars) {
  size_t at = 0, count = 0;
  while (at < utf8.size() && count < maxChars) {
    // Takes one byte and then its continuation bytes (10xxxxxx), so 0xC3 0xA9 counts once and is
    // never split.
    ++at;
    while (at < utf8.size() && ((unsigned char)utf8[at] & 0xC0) == 0x80) ++at;
    ++count;
  }
  return at;
}

size_t CountChars(std::string_view lmbcs) {
  const std::u16string units = LmbcsToUtf16(lmbcs);
  return (size_t)u_countChar32(reinterpret_cast<const UChar*>(units.data()), (int32_t)units.size());
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() == b.size() && memcmp(a.data(), b.data(), a.size()) == 0) return true;
  // Both texts must be plain for the short way: a character outside ASCII can fold into it, as the
  // Kelvin sign U+212A folds to "k", so a mixed pair needs the full comparison.
  if (plainAscii(a) && plainAscii(b)) return a.size() == b.size() && asciiEqualNoCase(a.data(), b.data(), a.size());
  return foldedCodePoints(a) == foldedCodePoints(b);
}

bool StartsNoCase(std::string_view text, std::string_view prefix, size_t* matched) {
  // Only the part of text that the prefix would cover is tested, so later characters outside ASCII
  // do not force the slow way.
  if (plainAscii(prefix) && plainAscii(text.substr(0, prefix.size()))) {
    if (text.size() < prefix.size() || !asciiEqualNoCase(text.data(), prefix.data(), prefix.size())) return false;
    if (matched != nullptr) *matched = prefix.size();
    return true;
  }
  const std::u32string want = foldedCodePoints(prefix);
  size_t at = 0;
  for (const char32_t w : want) {
    if (at >= text.size()) return false;
    size_t n = 0;
    const UChar32 c = codePointAt(text, at, &n);
    if ((char32_t)u_foldCase(c, U_FOLD_CASE_DEFAULT) != w) return false;
    at += n;
  }
  // This can differ from prefix.size(), since characters that fold alike may take different
  // numbers of bytes. On a mismatch *matched is left untouched.
  if (matched != nullptr) *matched = at;
  return true;
}

bool EndsNoCase(std::string_view text, std::string_view tail) {
  if (tail.empty()) return true;
  if (plainAscii(text) && plainAscii(tail))
    return text.size() >= tail.size() && asciiEqualNoCase(text.data() + text.size() - tail.size(), tail.data(), tail.size());
  const Folded t = foldedWithOffsets(text);
  const std::u32string want = foldedCodePoints(tail);
  // Comparing code points rather than bytes keeps a trail byte from passing for the start of the
  // tail.
  return t.code.size() >= want.size() && t.code.compare(t.code.size() - want.size(), want.size(), want) == 0;
}

size_t FindNoCase(std::string_view text, std::string_view word, size_t from) {
  if (from > text.size()) return std::string_view::npos;
  if (plainAscii(text) && plainAscii(word)) {
    for (size_t i = from; i + word.size() <= text.size(); ++i)
      if (asciiEqualNoCase(text.data() + i, word.data(), word.size())) return i;
    return std::string_view::npos;
  }
  const Folded t = foldedWithOffsets(text);
  const std::u32string want = foldedCodePoints(word);
  // Turns the byte offset from into a character index; an offset inside a character moves on to
  // the next one. An empty word is found right there, at the end too, thanks to the extra entry in
  // at.
  size_t first = 0;
  while (first < t.code.size() && t.at[first] < from) ++first;
  const size_t found = t.code.find(want, first);
  return found == std::u32string::npos ? std::string_view::npos : t.at[found];
}

std::string FoldCase(std::string_view lmbcs) {
  const std::u16string units = LmbcsToUtf16(lmbcs);
  // Folding may lengthen the text, hence three units for each one; n is the length really written.
  // If ICU fails, the text is returned unfolded.
  std::u16string folded(units.size() * 3 + 1, u'\0');
  UErrorCode e = U_ZERO_ERROR;
  const int32_t n = u_strFoldCase(reinterpret_cast<UChar*>(folded.data()), (int32_t)folded.size(),
                                  reinterpret_cast<const UChar*>(units.data()), (int32_t)units.size(),
                                  U_FOLD_CASE_DEFAULT, &e);
  if (U_FAILURE(e)) return std::string(lmbcs);
  folded.resize((size_t)n);
  return Utf16ToLmbcs(folded);
}

std::string SafeFileName(std::string_view lmbcs, char replacement) {
  return SafeFileNameUtf8(LmbcsToUtf8(lmbcs), replacement);
}

std::string SafeFileNameUtf8(std::string_view utf8, char replacement) {
  // Declared outside the block because utf8 is made to view it and is read until the function
  // returns.
  std::string converted;
  if (!IsUtf8(utf8)) {
    converted = ToUtf8(utf8, FindCharset("windows-1252"));
    utf8 = converted;
  }
  std::string out;
  out.reserve(utf8.size());
  const uint8_t* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const int32_t length = (int32_t)utf8.size();
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0 || forbiddenInName(c))
      out += replacement;
    else
      appendUtf8(&out, c);
  }
  return out;
}

std::string KeepLettersAndDigits(std::string_view lmbcs, std::string_view keep, char replacement) {
  std::string out;
  out.reserve(lmbcs.size());
  for (size_t at = 0; at < lmbcs.size();) {
    size_t n = 0;
    const char32_t c = CodePointAt(lmbcs, at, &n);
    if (n == 0) n = 1;
    // The test of n keeps a group's lead byte from being looked up in keep. Combining marks are
    // neither letters nor digits to ICU, so they are replaced.
    const bool kept = c != 0xFFFD && (u_isalpha((UChar32)c) || u_isdigit((UChar32)c) ||
                                       (n == 1 && keep.find(lmbcs[at]) != std::string_view::npos));
    if (kept)
      out.append(lmbcs.data() + at, n);
    else
      out += replacement;
    at += n;
  }
  return out;
}

std::string PathNameToLmbcs(std::string_view utf8Path) {
  // A byte search is enough in UTF-8, whose multi-byte characters hold no ASCII bytes. A path that
  // ends in a slash gives an empty name.
  const size_t slash = utf8Path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? utf8Path : utf8Path.substr(slash + 1);
  return ToLmbcs(name, FindCharset(IsUtf8(name) ? "UTF-8" : "windows-1252"));
}

std::string PercentEncode(std::string_view lmbcs, std::string_view keep) {
  return PercentEncodeUtf8(LmbcsToUtf8(lmbcs), keep);
}

std::string PercentEncodeUtf8(std::string_view utf8, std::string_view keep) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(utf8.size() * 3);
  for (const char ch : utf8) {
    const unsigned char c = (unsigned char)ch;
    // Bytes from 0x80 up and NUL are encoded even if keep lists them: 0xC3 0xA9 becomes "%C3%A9".
    if (unreserved(c) || (c < 0x80 && c != 0 && keep.find(ch) != std::string_view::npos)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

static int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a final "%4" stays as it is, while "%41" gives 4 *
    // 16 + 1 = 65, "A". Decoded bytes are not read again: "%2541" becomes "%41".
    const int high = text[i] == '%' && i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
    const int low = high >= 0 ? hexDigit(text[i + 2]) : -1;
    if (low >= 0) {
      decoded += (char)(high * 16 + low);
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

}  // namespace qxtext
