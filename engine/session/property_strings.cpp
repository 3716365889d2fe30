/*
 * Readers of property strings (see property_strings.h): plain, typed,
 * repeated and colon values, the in-place remover and cutter, CSS
 * declarations and option words.
 */
#include "engine/session/property_strings.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "engine/session/pool.h"
#include "qxplenimar/lsxsessi.h"

namespace {

bool isAsciiAlnum(char c) { return IsPropertyWordCharacter(c); }
bool isQuote(char c) { return c == '"' || c == '\'' || c == '|' || c == '~'; }
/* Space and codes 9 to 13. */
bool isWhite(char c) { return c == ' ' || (c >= 9 && c <= 13); }
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

bool startsWithNoCase(const char* text, const char* word, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '\0' || lowerAscii(text[i]) != lowerAscii(word[i])) return false;
  }
  return true;
}

/* The "=" places of the last property text read on this thread: the
 * option readers ask one text for scores of names in a row, so its places
 * are found once, chained by the character before each. Longer texts are
 * searched as they stand. */
constexpr size_t kIndexedTextMax = 1024;
constexpr uint16_t kNoPlace = UINT16_MAX;
struct EqualsIndex {
  size_t length = SIZE_MAX;  // of the text copied; SIZE_MAX: none yet
  char text[kIndexedTextMax];
  size_t count = 0;
  uint16_t places[kIndexedTextMax];
  /* By the character before a place, lower case (NUL at the start): the
   * first place with it, and each place's next with the same; in the
   * order of the text. */
  uint16_t first[256];
  uint16_t next[kIndexedTextMax];
};
thread_local EqualsIndex tEquals;

/* The index of text when it is at most kIndexedTextMax bytes long; NULL
 * for a longer one. */
const EqualsIndex* equalsOf(const char* text) {
  EqualsIndex& index = tEquals;
  const size_t length = strlen(text);
  if (length > kIndexedTextMax) return nullptr;
  if (index.length == length && memcmp(index.text, text, length) == 0) return &index;
  memcpy(index.text, text, length);
  index.length = length;
  index.count = 0;
  for (const char* eq = static_cast<const char*>(memchr(text, '=', length)); eq != nullptr;
       eq = static_cast<const char*>(memchr(eq + 1, '=', length - (size_t)(eq + 1 - text))))
    index.places[index.count++] = (uint16_t)(eq - text);
  for (uint16_t& f : index.first) f = kNoPlace;
  for (size_t i = index.count; i-- > 0;) {
    const size_t place = index.places[i];
    const unsigned char before = (unsigned char)(place > 0 ? lowerAscii(text[place - 1]) : '\0');
    index.next[i] = index.first[before];
    index.first[before] = (uint16_t)i;
  }
  return &index;
}

/* The occurrence of name (n bytes, ending in "=") whose "=" is at eq, when
 * the character before it does not block it; NULL otherwise. */
const char* occurrenceBefore(const char* text, const char* eq, const char* name, size_t n, bool (*blocks)(char)) {
  if ((size_t)(eq - text) < n - 1) return nullptr;
  const char* p = eq - (n - 1);
  return startsWithNoCase(p, name, n - 1) && (p == text || !blocks(p[-1])) ? p : nullptr;
}

/* The first occurrence of name (n bytes) that the character before it does
 * not block. */
const char* findOccurrence(const char* text, const char* name, size_t n, bool (*blocks)(char)) {
  if (text != nullptr && n != 0 && name[n - 1] == '=') {
    // An occurrence of a property name ends at an "=" of the text: only the
    // places before those are compared, not every letter of the text (the
    // option readers ask for scores of names, most of them absent).
    auto at = [&](const char* eq) { return occurrenceBefore(text, eq, name, n, blocks); };
    if (const EqualsIndex* index = equalsOf(text)) {
      if (n == 1) {
        for (size_t i = 0; i < index->count; ++i)
          if (const char* p = at(text + index->places[i])) return p;
        return nullptr;
      }
      // A name's character before its "=" must stand before the place.
      for (uint16_t i = index->first[(unsigned char)lowerAscii(name[n - 2])]; i != kNoPlace; i = index->next[i])
        if (const char* p = at(text + index->places[i])) return p;
      return nullptr;
    }
    for (const char* eq = strchr(text, '='); eq != nullptr; eq = strchr(eq + 1, '='))
      if (const char* p = at(eq)) return p;
    return nullptr;
  }
  for (const char* p = stristr(text, name); p != nullptr; p = stristr(p + 1, name)) {
    if (p == text || !blocks(p[-1])) return p;
  }
  return nullptr;
}

bool blocksProperty(char c) { return isAsciiAlnum(c) || isQuote(c); }
bool blocksEliminate(char c) { return isAsciiAlnum(c); }
bool blocksCss(char c) { return isAsciiAlnum(c) || c == '-'; }

/* Where the value of a property starts (after the "=" of its name's first
 * occurrence); NULL when it is absent, for a NULL text or name, and for an
 * empty name. Out of line: the reader's table look before it runs for
 * every name asked. */
__attribute__((noinline)) const char* searchedValueStart(const char* text, const char* name) {
  if (text == nullptr || name == nullptr || *name == '\0') return nullptr;
  const size_t n = strlen(name);
  const char* at = findOccurrence(text, name, n, blocksProperty);
  return at != nullptr ? at + n : nullptr;
}

/* Where a value that starts at v lies in the text, and where a search for a
 * later occurrence goes on. */
struct ValueSpan {
  const char* start;
  size_t length;
  const char* after;
};

ValueSpan valueAt(const char* v) {
  ValueSpan span;
  if (isQuote(*v)) {
    span.start = v + 1;
    const char* close = strchr(span.start, *v);
    span.length = close ? (size_t)(close - span.start) : strlen(span.start);
    span.after = close ? close + 1 : span.start + span.length;
  } else {
    span.start = v;
    const char* space = strchr(v, ' ');
    span.length = space ? (size_t)(space - v) : strlen(v);
    span.after = space ? space + 1 : v + span.length;
  }
  return span;
}

void copyCut(char* destination, const char* from, size_t length, size_t max) {
  if (length > max) length = max;
  memcpy(destination, from, length);
  destination[length] = '\0';
}

/* The value that starts at v into destination (at most max characters). */
__attribute__((noinline)) void copyValue(const char* v, char* destination, size_t max) {
  const ValueSpan span = valueAt(v);
  copyCut(destination, span.start, span.length, max);
}

/* 1 and the value that starts at v in destination; 0 when v (an absent
 * property) or destination is NULL. Most properties asked are absent: the
 * copy is out of line, so that their answer is the test alone. */
int valueInto(const char* v, char* destination, size_t max) {
  if (v == nullptr || destination == nullptr) return 0;
  copyValue(v, destination, max);
  return 1;
}

/* A property's raw value into scratch (at most max characters); false when
 * it is absent or empty. */
bool presentValue(const char* text, const char* name, char* scratch, size_t max) {
  return ExtractProperty_s(text, name, scratch, max) && scratch[0] != '\0';
}

bool equalsNoCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

/* atol of a value, kept wide so that clamping sees the number as written. */
long long wideNumber(const char* value) {
  errno = 0;
  return strtoll(value, nullptr, 10);  // saturates on overflow
}

long long clampWide(long long v, long long minimum, long long maximum) {
  if (v >= maximum) return maximum;
  if (v <= minimum) return minimum;
  return v;
}

/* The rules of the typed readers over where the value starts (NULL when
 * the property is absent); the raw value goes into scratch. */
BOOL boolOf(const char* v, char* scratch, BOOL defaultValue) {
  if (!valueInto(v, scratch, 10) || scratch[0] == '\0') return defaultValue;
  if (defaultValue != 0 && equalsNoCase(scratch, "No")) return 0;
  if (defaultValue == 0 && equalsNoCase(scratch, "Yes")) return 1;
  return defaultValue;
}

DWORD dwFlagsBoolOf(const char* v, char* scratch, DWORD bits, DWORD current) {
  if (!valueInto(v, scratch, 10) || scratch[0] == '\0') return current;
  if (equalsNoCase(scratch, "Yes")) return current | bits;
  if (equalsNoCase(scratch, "No")) return current & ~bits;
  return current;
}

DWORD dwFlagsOf(const char* v, char* scratch, DWORD bits, DWORD current, const char* onWord, const char* offWord) {
  if (!valueInto(v, scratch, QX_PROPERTY_VALUE_MAX)) return current;
  if (scratch[0] == '\0') return offWord == nullptr ? (current & ~bits) : current;
  if (equalsNoCase(scratch, onWord ? onWord : "Yes")) return current | bits;
  if (offWord == nullptr || equalsNoCase(scratch, offWord)) return current & ~bits;
  return current;
}

}  // namespace

char* stristr(const char* text, const char* word) {
  if (text == nullptr || word == nullptr || *text == '\0') return nullptr;
  size_t n = strlen(word);
  if (n == 0) return const_cast<char*>(text);
  /* Only positions holding the word's first letter (either case) are
   * compared: the option parsers ask this for every name they know. */
  const char first = lowerAscii(word[0]);
  const char other = (first >= 'a' && first <= 'z') ? (char)(first - 'a' + 'A') : first;
  for (const char* p = text; *p != '\0'; ++p) {
    if ((*p == first || *p == other) && startsWithNoCase(p + 1, word + 1, n - 1)) return const_cast<char*>(p);
  }
  return nullptr;
}

int ExtractProperty_s(const char* text, const char* name, char* destination, size_t max) {
  return valueInto(searchedValueStart(text, name), destination, max);
}

int ExtractProperty(const char* text, const char* name, char* destination) {
  return ExtractProperty_s(text, name, destination, QX_PROPERTY_VALUE_MAX);
}

int ExtractEnvironmentVarOrProperty(const char* text, const char*, const char* name, char* destination) {
  return ExtractProperty(text, name, destination);
}

BOOL ExtractPropertyBOOL(const char* text, const char* name, char* scratch, BOOL defaultValue) {
  return boolOf(searchedValueStart(text, name), scratch, defaultValue);
}

WORD ExtractPropertyWFlagsBOOL(const char* text, const char* name, char* scratch, WORD bits, WORD current) {
  if (!presentValue(text, name, scratch, QX_PROPERTY_VALUE_MAX)) return current;
  if (equalsNoCase(scratch, "Yes")) return (WORD)(current | bits);
  if (equalsNoCase(scratch, "No")) return (WORD)(current & ~bits);
  return current;
}

DWORD ExtractPropertyDWFlagsBOOL(const char* text, const char* name, char* scratch, DWORD bits, DWORD current) {
  return dwFlagsBoolOf(searchedValueStart(text, name), scratch, bits, current);
}

WORD ExtractPropertyWFlags(const char* text, const char* name, char* scratch, WORD bits, WORD current,
                           const char* onWord, const char* offWord) {
  if (!presentValue(text, name, scratch, QX_PROPERTY_VALUE_MAX)) return current;
  if (equalsNoCase(scratch, onWord ? onWord : "Yes")) return (WORD)(current | bits);
  if (offWord == nullptr || equalsNoCase(scratch, offWord)) return (WORD)(current & ~bits);
  return current;
}

DWORD ExtractPropertyDWFlags(const char* text, const char* name, char* scratch, DWORD bits, DWORD current,
                             const char* onWord, const char* offWord) {
  return dwFlagsOf(searchedValueStart(text, name), scratch, bits, current, onWord, offWord);
}

WORD ExtractPropertyWORD(const char* text, const char* name, char* scratch, WORD minimum, WORD maximum,
                         WORD defaultValue) {
  if (!presentValue(text, name, scratch, 10)) return defaultValue;
  return (WORD)clampWide(wideNumber(scratch), minimum, maximum);
}

DWORD ExtractPropertyDWORD(const char* text, const char* name, char* scratch, DWORD minimum, DWORD maximum,
                           DWORD defaultValue) {
  if (!presentValue(text, name, scratch, 20)) return defaultValue;
  return (DWORD)clampWide(wideNumber(scratch), minimum, maximum);
}

int ExtractIterativeProperty(const char* text, const char* name, const char* prefix, const char* second,
                             char* destination, size_t destinationSize) {
  if (text == nullptr || name == nullptr || *name == '\0' || destination == nullptr || destinationSize == 0)
    return 0;
  const size_t nameLength = strlen(name);
  const size_t prefixLength = prefix ? strlen(prefix) : 0;
  const size_t secondLength = second ? strlen(second) : 0;
  const char* from = text;
  for (;;) {
    const char* at = nullptr;
    for (const char* p = stristr(from, name); p != nullptr; p = stristr(p + 1, name)) {
      if (p == text || !blocksProperty(p[-1])) {
        at = p;
        break;
      }
    }
    if (at == nullptr) return 0;
    ValueSpan span = valueAt(at + nameLength);
    copyCut(destination, span.start, span.length, destinationSize - 1);
    if (prefixLength == 0) return 1;
    if (span.length >= prefixLength && startsWithNoCase(span.start, prefix, prefixLength)) {
      if (secondLength == 0) return 1;
      if (span.length - prefixLength >= secondLength &&
          startsWithNoCase(span.start + prefixLength, second, secondLength))
        return 1;
    }
    if (*span.after == '\0') return 0;
    from = span.after;
  }
}

int EliminateProperty(char* text, const char* name) {
  if (text == nullptr || name == nullptr || *name == '\0') return 0;
  const size_t nameLength = strlen(name);
  char* at = const_cast<char*>(findOccurrence(text, name, nameLength, blocksEliminate));
  if (at == nullptr) return 0;
  char* v = at + nameLength;

  if (isQuote(*v)) {
    // Quoted values are blanked so that the text keeps its length.
    char* close = strchr(v + 1, *v);
    memset(at, ' ', close ? (size_t)(close + 1 - at) : nameLength);
  } else if (*v == ' ' || *v == '\0') {
    memset(at, ' ', nameLength);
  } else {
    char* space = strchr(v, ' ');
    if (space != nullptr) {
      size_t removed = (size_t)(space + 1 - at);
      size_t tail = strlen(space + 1);
      memmove(at, space + 1, tail + 1);
      memset(at + tail + 1, 0, removed - 1);
    } else {
      *at = '\0';
    }
  }

  size_t length = strlen(text);
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\n')) text[--length] = '\0';
  return 1;
}

/*
 * Quoted value: the result points after the opening quote, the closing quote
 * (when there is one) becomes NUL and *saved receives it, else *saved is 0.
 * Plain value: *saved receives a space; a space after the value becomes NUL
 * and the result points at the value; a value that runs to the end of the
 * text gives NULL. An absent name or a NULL argument gives NULL and 0.
 */
char* SemiExtractProperty(char* text, const char* name, char* saved) {
  if (saved == nullptr) return nullptr;
  *saved = '\0';
  if (text == nullptr || name == nullptr || *name == '\0') return nullptr;
  char* at = stristr(text, name);
  if (at == nullptr) return nullptr;
  char* v = at + strlen(name);
  if (isQuote(*v)) {
    char* close = strchr(v + 1, *v);
    if (close != nullptr) {
      *saved = *v;
      *close = '\0';
    }
    return v + 1;
  }
  *saved = ' ';
  char* space = strchr(v, ' ');
  if (space == nullptr) return nullptr;
  *space = '\0';
  return v;
}

int ExtractColonProperty_s(const char* text, const char* name, int wholeText, char* destination,
                           size_t destinationSize) {
  if (text == nullptr || name == nullptr || *name == '\0' || destination == nullptr) return 0;
  if (destinationSize == 0) return 0;  // no room even for the NUL
  const size_t nameLength = strlen(name);
  const char* value = nullptr;
  size_t length = 0;

  if (wholeText) {
    if (stristr(text, name) != text) return 0;
    if (strlen(text) < nameLength + 2 || text[nameLength] != ':') return 0;
    value = text + nameLength + 1;
    while (isWhite(*value)) ++value;
    length = strlen(value);
  } else {
    for (const char* p = stristr(text, name);; p = stristr(p + 1, name)) {
      if (p == nullptr || strlen(p) < nameLength + 2) return 0;
      const char* q = p + nameLength;
      while (isWhite(*q)) ++q;
      if (*q == ':') {
        value = q + 1;
        break;
      }
    }
    while (isWhite(*value)) ++value;
    const char* colon = strchr(value, ':');
    length = colon ? (size_t)(colon - value) : strlen(value);
    while (length > 0 && isWhite(value[length - 1])) --length;
  }

  copyCut(destination, value, length, destinationSize - 1);
  return 1;
}

int ExtractColonProperty(const char* text, const char* name, int wholeText, char* destination) {
  return ExtractColonProperty_s(text, name, wholeText, destination, QX_PROPERTY_VALUE_MAX);
}

namespace {

/* The character after a declared CSS name and its spaces, when it is ":". */
const char* cssColon(const char* style, const char* name) {
  if (style == nullptr || name == nullptr || *name == '\0') return nullptr;
  const char* at = findOccurrence(style, name, strlen(name), blocksCss);
  if (at == nullptr) return nullptr;
  const char* q = at + strlen(name);
  while (*q == ' ' || *q == '\t') ++q;
  return *q == ':' ? q : nullptr;
}

}  // namespace

int CSSPropertyExists(const char* style, const char* name) { return cssColon(style, name) ? 1 : 0; }

int ExtractCSSProperty(const char* style, const char* name, char* destination, size_t destinationSize) {
  if (destination == nullptr || destinationSize == 0) return 0;
  const char* colon = cssColon(style, name);
  if (colon == nullptr) return 0;
  const char* value = colon + 1;
  const char* end = strchr(value, ';');
  copyCut(destination, value, end ? (size_t)(end - value) : strlen(value), destinationSize - 1);
  return 1;
}

char* ExtractFlag(const char* text, const char* word) {
  if (text == nullptr || word == nullptr || *word == '\0') return nullptr;
  const size_t n = strlen(word);
  for (char* p = stristr(text, word); p != nullptr; p = stristr(p + 1, word)) {
    if (p == text) return p;
    char before = p[-1], after = p[n];
    if (!isAsciiAlnum(before) && before != '_' && (after == '\0' || !isAsciiAlnum(after))) return p;
  }
  return nullptr;
}

char* OmbryAllocatePtrExtractProperty(LSXLsiSession* session, int line, const char* file, const char* text,
                                      const char* name) {
  if (session == nullptr) return nullptr;
  if (!ExtractProperty(text, name, session->message1) || session->message1[0] == '\0') return nullptr;
  return OmbryAllocatePtrAndCopy(session, line, file, session->message1, 0);
}

PropertyTextReader::PropertyTextReader(const char* text, bool indexed) : text_(text) {
  if (text == nullptr || !indexed) return;
  for (uint32_t& key : keys_) key = 0;
  size_t used = 0;
  for (const char* eq = strchr(text, '='); eq != nullptr; eq = strchr(eq + 1, '=')) {
    const char* word = eq;
    while (word > text && isAsciiAlnum(word[-1])) --word;
    if (word == eq) continue;  // no name of letters and digits ends here
    if (++used > kSlots / 2) return;  // too many: every name is searched for
    const uint32_t key = PropertyWordKey(word, (size_t)(eq - word));
    size_t slot = homeOf(key);
    while (keys_[slot] != 0) slot = (slot + 1) & (kSlots - 1);
    // Places of one key lie along its probe in the order of the text.
    keys_[slot] = key;
    places_[slot] = (uint32_t)(eq - text);
  }
  indexed_ = true;
}

const char* PropertyTextReader::valueStart(PropertyName name) const {
  if (!indexed_ || name.key == 0) return searchedValueStart(text_, name.text);
  // Most names asked are absent: their probe ends at once, at an empty slot.
  const size_t home = homeOf(name.key);
  return keys_[home] != 0 ? probe(name, home) : nullptr;
}

// Out of line, so that the look at the home slot alone stays short.
__attribute__((noinline)) const char* PropertyTextReader::probe(PropertyName name, size_t slot) const {
  // A name of letters and digits occurs only where the whole word before an
  // "=" is the name: the first such place its character before leaves free.
  const size_t n = strlen(name.text);
  for (; keys_[slot] != 0; slot = (slot + 1) & (kSlots - 1)) {
    if (keys_[slot] != name.key) continue;
    const char* eq = text_ + places_[slot];
    if (occurrenceBefore(text_, eq, name.text, n, blocksProperty) != nullptr) return eq + 1;
  }
  return nullptr;
}

int PropertyTextReader::Extract(PropertyName name, char* destination) {
  return valueInto(valueStart(name), destination, QX_PROPERTY_VALUE_MAX);
}

BOOL PropertyTextReader::ExtractBOOL(PropertyName name, char* scratch, BOOL defaultValue) {
  return boolOf(valueStart(name), scratch, defaultValue);
}

DWORD PropertyTextReader::ExtractDWFlagsBOOL(PropertyName name, char* scratch, DWORD bits, DWORD current) {
  return dwFlagsBoolOf(valueStart(name), scratch, bits, current);
}

DWORD PropertyTextReader::ExtractDWFlags(PropertyName name, char* scratch, DWORD bits, DWORD current,
                                         const char* onWord, const char* offWord) {
  return dwFlagsOf(valueStart(name), scratch, bits, current, onWord, offWord);
}

char* PropertyTextReader::AllocatePtrExtract(LSXLsiSession* session, int line, const char* file, PropertyName name) {
  if (session == nullptr) return nullptr;
  if (!Extract(name, session->message1) || session->message1[0] == '\0') return nullptr;
  return OmbryAllocatePtrAndCopy(session, line, file, session->message1, 0);
}
