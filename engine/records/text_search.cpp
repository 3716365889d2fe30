/*
 * The engine's text matcher and its two companions (text_search.h).
 *
 * SearchBuffer tries every byte position of the text in turn. Without a
 * '*' the pattern is compared character by character with the platform's
 * collation compare (case and accents folded as the options say), '?'
 * standing for any one character when wildcards are on. The first '*'
 * splits the pattern into a head, matched the same way, and a tail that is
 * looked for byte by byte further on; the match then runs from the head's
 * start to the tail's end.
 *
 * Character lengths and letter tests go through the platform's character
 * set services. They are always asked about a copy of the bytes that lie
 * within the text, so that a character cut by the text's end is never read
 * past it.
 */
#include "engine/records/text_search.h"

#include <cstring>

#include "platform/nls.h"

namespace {

/* Bytes the longest character of the platform's set takes. */
constexpr size_t kCharacterMost = 3;

struct Search {
  const char* text;
  const char* end;
  int wildcards;
  bool questionMarks;  // '?' of the plain pattern is a wildcard
  DWORD flags;         // of the collation compare
  bool caseSensitive;
  bool wholeWords;
  NLS_PINFO charset;
  /* The platform's answer for each byte value, asked once per search: 1 a
   * lead byte, 0 not, -1 not asked yet. */
  signed char lead[256];
};

bool isLeadByte(Search& s, BYTE c) {
  if (s.lead[c] < 0) s.lead[c] = NLS_isleadbyte(c, s.charset) ? 1 : 0;
  return s.lead[c] != 0;
}

/* The bytes of the character at p, at most what is left before end. */
WORD characterLength(Search& s, const char* p, const char* end) {
  const NLS_PINFO charset = s.charset;
  const size_t left = (size_t)(end - p);
  if (left == 0) return 0;
  if (!isLeadByte(s, (BYTE)*p)) return 1;
  BYTE copy[kCharacterMost + 1] = {};
  const size_t n = left < kCharacterMost ? left : kCharacterMost;
  memcpy(copy, p, n);
  WORD bytes = 0;
  if (NLS_string_bytes(copy, 1, &bytes, charset) != NLS_SUCCESS || bytes == 0) return 1;
  return bytes > left ? (WORD)left : bytes;
}

/* Whether the character at p (within the text that ends at end) is a
 * letter; the platform's test answers 0 for a letter. */
bool isLetter(const char* p, const char* end, NLS_PINFO charset) {
  const size_t left = (size_t)(end - p);
  if (left == 0) return false;
  BYTE copy[kCharacterMost + 1] = {};
  const size_t n = left < kCharacterMost ? left : kCharacterMost;
  memcpy(copy, p, n);
  return NLS_isalpha(copy, charset) == 0;
}

WORD characterCount(const char* s, WORD bytes, NLS_PINFO charset) {
  WORD count = 0;
  if (NLS_string_chars(reinterpret_cast<const BYTE*>(s), bytes, &count, charset) != NLS_SUCCESS) return bytes;
  return count;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

/* Whether two characters are equal for the search. Two printable ASCII
 * characters are decided here, as the platform's compare decides them
 * (letters equal when the same apart from case, unless case counts; other
 * characters only when the same): that keeps the compare, which costs far
 * more, for the characters that need it. */
bool sameCharacter(const Search& s, const char* p, WORD pl, const char* t, WORD tl) {
  if (pl == 1 && tl == 1 && *p >= 0x20 && *p < 0x7F && *t >= 0x20 && *t < 0x7F) {
    if (*p == *t) return true;
    if (s.caseSensitive || !isAsciiLetter(*p) || !isAsciiLetter(*t)) return false;
    return (*p | 0x20) == (*t | 0x20);
  }
  return IntlTextCompare(p, pl, t, tl, s.flags) == 0;
}

/* Matches pattern[0, patternLength) against the text from at, character by
 * character. On success *covered receives the text bytes used. */
bool matchCharacters(Search& s, const char* at, const char* pattern, WORD patternLength, bool questionMarks,
                     WORD* covered) {
  const char* t = at;
  const char* p = pattern;
  const char* patternEnd = pattern + patternLength;
  while (p < patternEnd) {
    if (t >= s.end) return false;
    const WORD pl = characterLength(s, p, patternEnd);
    const WORD tl = characterLength(s, t, s.end);
    if (!(questionMarks && pl == 1 && *p == '?') && !sameCharacter(s, p, pl, t, tl)) return false;
    p += pl;
    t += tl;
  }
  *covered = (WORD)(t - at);
  return true;
}

/* With whole words a match may not begin right after a letter (the
 * character before it starts at previous; NULL at the text's start). */
bool wordStartsAt(const Search& s, const char* at, const char* previous) {
  return !s.wholeWords || at == s.text || previous == nullptr || !isLetter(previous, at, s.charset);
}

/* ... nor be followed by one. */
bool wordEndsAt(const Search& s, const char* after) {
  return !s.wholeWords || after >= s.end || !isLetter(after, s.end, s.charset);
}

bool tailEqual(const Search& s, const char* at, const char* tail, WORD tailLength) {
  for (WORD i = 0; i < tailLength; ++i) {
    const char p = tail[i];
    const char t = at[i];
    if (p == '?' || p == t) continue;
    if (s.caseSensitive) return false;
    const char up = (p >= 'a' && p <= 'z') ? (char)(p - ('a' - 'A')) : p;
    const char ut = (t >= 'a' && t <= 'z') ? (char)(t - ('a' - 'A')) : t;
    if (up != ut) return false;
  }
  return true;
}

}  // namespace

int SearchBuffer(const char* text, WORD textLength, const char* pattern, WORD patternLength, int wildcards,
                 int caseSensitive, int accentSensitive, int wholeWords, int, WORD* matchLength, NLS_PINFO charset) {
  if (text == nullptr || pattern == nullptr || patternLength == 0 || textLength == 0) return -1;
  // A text holds at least a third as many characters as bytes: only a
  // pattern longer than that needs the characters counted.
  if ((DWORD)patternLength * kCharacterMost > textLength) {
    const WORD textCharacters = characterCount(text, textLength, charset);
    const WORD patternCharacters = characterCount(pattern, patternLength, charset);
    if (wildcards ? patternCharacters - 1 > textCharacters : patternCharacters > textCharacters) return -1;
  }
  if (matchLength != nullptr) *matchLength = patternLength;

  Search s;
  s.text = text;
  s.end = text + textLength;
  s.wildcards = wildcards;
  s.questionMarks = false;
  s.flags = (DWORD)((caseSensitive ? INTL_CASE_SENSITIVE : 0) | (accentSensitive ? INTL_ACCENT_SENSITIVE : 0));
  s.caseSensitive = caseSensitive != 0;
  s.wholeWords = wholeWords != 0;
  s.charset = charset;
  memset(s.lead, -1, sizeof s.lead);

  // The first single-byte '*' splits the pattern; a '?' before it makes the
  // plain search take '?' as a wildcard.
  const char* star = nullptr;
  if (wildcards) {
    const char* patternEnd = pattern + patternLength;
    for (const char* p = pattern; p < patternEnd;) {
      const WORD pl = characterLength(s, p, patternEnd);
      if (pl == 1 && *p == '*') {
        star = p;
        break;
      }
      if (pl == 1 && *p == '?') s.questionMarks = true;
      p += pl;
    }
  }
  const WORD headLength = star != nullptr ? (WORD)(star - pattern) : patternLength;
  const char* tail = star != nullptr ? star + 1 : nullptr;
  const WORD tailLength = star != nullptr ? (WORD)(patternLength - headLength - 1) : 0;

  // A match starts only where a character starts: a trail byte that
  // equals a pattern byte is not a match.
  const char* previous = nullptr;
  WORD step = 0;
  for (DWORD candidate = 0; candidate < textLength; previous = text + candidate, candidate += step) {
    step = characterLength(s, text + candidate, s.end);
    if (step == 0) step = 1;
    const DWORD left = textLength - candidate;
    if (star != nullptr && ((DWORD)patternLength - 1 > textLength || tailLength > left)) return -1;
    if (star == nullptr && patternLength > textLength) return -1;
    const char* at = text + candidate;

    if (star == nullptr) {
      const bool leadingWildcard = s.questionMarks && pattern[0] == '?';
      if (!leadingWildcard && !wordStartsAt(s, at, previous)) continue;
      WORD covered = 0;
      if (!matchCharacters(s, at, pattern, patternLength, s.questionMarks, &covered)) continue;
      if (!wordEndsAt(s, at + covered)) continue;
      if (matchLength != nullptr) *matchLength = covered;
      return (int)candidate;
    }

    // A head before the star: matched like a plain pattern, '?' always a
    // wildcard. Without one the match may start anywhere.
    WORD head = 0;
    if (headLength > 0) {
      const bool leadingWildcard = pattern[0] == '?';
      if (!leadingWildcard && !wordStartsAt(s, at, previous)) continue;
      if (!matchCharacters(s, at, pattern, headLength, true, &head)) continue;
    }
    if (tailLength == 0) {
      if (matchLength != nullptr) *matchLength = (WORD)left;
      return (int)candidate;
    }
    for (const char* tailAt = at + head; tailAt + tailLength <= s.end;) {
      if (tailEqual(s, tailAt, tail, tailLength) && wordEndsAt(s, tailAt + tailLength)) {
        if (matchLength != nullptr) *matchLength = (WORD)(tailAt - at + tailLength);
        return (int)candidate;
      }
      const WORD next = characterLength(s, tailAt, s.end);
      tailAt += next != 0 ? next : 1;
    }
  }
  return -1;
}

int MatchStringInBuffer(const char* text, WORD textLength, const char* pattern, WORD patternLength, WORD mode,
                        int wildcards, int caseSensitive, int accentSensitive, int wholeWords, int regularExpression,
                        WORD* matchLength, NLS_PINFO charset) {
  if (mode == QX_MATCH_ANY) return 1;
  int offset = 0;
  WORD length = 0;
  if (patternLength != 0)
    offset = SearchBuffer(text, textLength, pattern, patternLength, wildcards, caseSensitive, accentSensitive,
                          wholeWords, regularExpression, &length, charset);
  if (matchLength != nullptr) *matchLength = length;
  switch (mode) {
    case QX_MATCH_EQUALS:
      return offset == 0 && length >= textLength ? 1 : 0;
    case QX_MATCH_STARTS:
      return offset == 0 ? 1 : 0;
    case QX_MATCH_ENDS:
      return offset >= 0 && (DWORD)offset + length == textLength ? 1 : 0;
    case QX_MATCH_CONTAINS:
      return offset >= 0 ? 1 : 0;
    default:
      return 1;
  }
}

DWORD GenerateBufferFromRegexPattern(char* output, DWORD outputSize, const char* source, WORD, WORD,
                                     const LONG* ranges, LONG highestGroup, const char* pattern) {
  if (output == nullptr || outputSize == 0) return 0;
  const DWORD room = outputSize - 1;  // the final zero always fits
  DWORD at = 0;
  auto copyRange = [&](LONG group) {
    if (source == nullptr || ranges == nullptr) return;
    const LONG start = ranges[2 * group];
    const LONG end = ranges[2 * group + 1];
    if (start < 0 || end <= start) return;
    DWORD n = (DWORD)(end - start);
    if (n > room - at) n = room - at;
    memcpy(output + at, source + start, n);
    at += n;
  };

  if (pattern == nullptr || pattern[0] == '\0') {
    if (highestGroup >= 0) copyRange(0);
    output[at] = '\0';
    return at;
  }
  for (size_t i = 0; pattern[i] != '\0' && at < room;) {
    const char c = pattern[i];
    if (c == '$' && pattern[i + 1] != '\0' && !(i > 0 && pattern[i - 1] == '\\')) {
      // A group number of at most two digits; a sign or a larger number
      // names no group, and the '$' stays text.
      size_t digits = 0;
      LONG group = 0;
      while (digits < 3 && pattern[i + 1 + digits] >= '0' && pattern[i + 1 + digits] <= '9') {
        group = group * 10 + (pattern[i + 1 + digits] - '0');
        ++digits;
      }
      const bool sign = pattern[i + 1] == '-' || pattern[i + 1] == '+';
      if (!sign && group <= 33 && group <= highestGroup) {
        copyRange(group);
        i += 1 + (digits > 0 ? digits : 1);
        continue;
      }
    }
    output[at++] = c;
    ++i;
  }
  output[at] = '\0';
  return at;
}
