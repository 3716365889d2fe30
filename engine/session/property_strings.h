/*
 * Property strings: the option texts of Name=value pairs and option words
 * that configure every engine operation, and their readers.
 *
 * A property is its name (including "=", as callers pass it) followed by its
 * value. A value that begins with ', ", | or ~ runs to the next same
 * character (or the end); otherwise it runs to the next space. Names are
 * matched without regard to ASCII case, at the start of the text or after a
 * character that is not a letter, a digit or a quote character. Readers never
 * write past the room they are given; absent, empty and NULL inputs give the
 * stated defaults, never an error.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/global.h"

class LSXLsiSession;

/* Longest value ExtractProperty keeps (its destination needs one byte more). */
#define QX_PROPERTY_VALUE_MAX 4095

/* First case-insensitive occurrence of word in text; NULL for NULL arguments
 * or an empty text. An empty word matches at the start. */
char* stristr(const char* text, const char* word);

/* 1 when the property is present (its value, at most max characters, in
 * destination, NUL-terminated; destination needs max + 1 bytes); 0 when it
 * is absent or an argument is NULL (destination untouched). */
int ExtractProperty_s(const char* text, const char* name, char* destination, size_t max);
int ExtractProperty(const char* text, const char* name, char* destination);
/* As ExtractProperty; the second argument is not used. */
int ExtractEnvironmentVarOrProperty(const char* text, const char* unused, const char* name, char* destination);

/* Typed readers. scratch receives the raw value (4096 bytes for the readers
 * that read up to 4095 characters). An absent or empty value leaves the
 * default or current value as it is. */
BOOL ExtractPropertyBOOL(const char* text, const char* name, char* scratch, BOOL defaultValue);
WORD ExtractPropertyWFlagsBOOL(const char* text, const char* name, char* scratch, WORD bits, WORD current);
DWORD ExtractPropertyDWFlagsBOOL(const char* text, const char* name, char* scratch, DWORD bits, DWORD current);
WORD ExtractPropertyWFlags(const char* text, const char* name, char* scratch, WORD bits, WORD current,
                           const char* onWord, const char* offWord);
DWORD ExtractPropertyDWFlags(const char* text, const char* name, char* scratch, DWORD bits, DWORD current,
                             const char* onWord, const char* offWord);
/* Numbers are clamped to [minimum, maximum] before they are narrowed. */
WORD ExtractPropertyWORD(const char* text, const char* name, char* scratch, WORD minimum, WORD maximum,
                         WORD defaultValue);
DWORD ExtractPropertyDWORD(const char* text, const char* name, char* scratch, DWORD minimum, DWORD maximum,
                           DWORD defaultValue);

/* A repeated property: the first occurrence whose value begins with prefix
 * (and continues with second, when given); no prefix takes the first. The
 * value goes into destination (destinationSize bytes, cut to fit). 1 on an
 * answer; 0 when none answers (destination then holds the last value seen). */
int ExtractIterativeProperty(const char* text, const char* name, const char* prefix, const char* second,
                             char* destination, size_t destinationSize);
/* Removes the first occurrence of the property from text in place: 1, or 0
 * when absent. */
int EliminateProperty(char* text, const char* name);
/* Cuts the value inside text without copying; *saved receives the character
 * replaced by the NUL (see property_strings.cpp). */
char* SemiExtractProperty(char* text, const char* name, char* saved);

/* Name, colon, value texts such as header lines. destinationSize is the room
 * of destination: the value is cut to destinationSize - 1 characters, and 0
 * leaves no room at all (result 0). */
int ExtractColonProperty_s(const char* text, const char* name, int wholeText, char* destination,
                           size_t destinationSize);
int ExtractColonProperty(const char* text, const char* name, int wholeText, char* destination);

/* CSS declarations: name, optional spaces, ":" and a value up to ";". */
int CSSPropertyExists(const char* style, const char* name);
int ExtractCSSProperty(const char* style, const char* name, char* destination, size_t destinationSize);

/* The first stand-alone occurrence of an option word, or NULL. */
char* ExtractFlag(const char* text, const char* word);

/* A pool copy of the property's value (read through the session's first
 * message buffer); NULL when absent or empty. */
char* OmbryAllocatePtrExtractProperty(LSXLsiSession* session, int line, const char* file, const char* text,
                                      const char* name);

/* Letters and digits: what the name of a property read by a
 * PropertyTextReader is made of when the reader's index can find it. */
constexpr bool IsPropertyWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

/* A hash of a word of letters and digits without regard to ASCII case;
 * never 0. Names and the words of a text are keyed by it alike. */
constexpr uint32_t PropertyWordKey(const char* word, size_t length) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < length; ++i) {
    const char c = word[i] >= 'A' && word[i] <= 'Z' ? (char)(word[i] - 'A' + 'a') : word[i];
    hash = (hash ^ (unsigned char)c) * 16777619u;
  }
  return hash | 1u;
}

/* A property name with its key, worked out when the program is built for
 * a name written in it (PropertyName::Of for one known only at run time).
 * The key is 0 for a name that is not letters and digits followed by one
 * "=": such names are searched for. Two registers carry the whole. */
class PropertyName {
 public:
  consteval PropertyName(const char* name) : PropertyName(name, 0) {}
  static constexpr PropertyName Of(const char* name) { return PropertyName(name, 0); }

  const char* text;
  uint32_t key;

 private:
  constexpr PropertyName(const char* name, int) : text(name), key(keyOf(name)) {}
  static constexpr uint32_t keyOf(const char* name) {
    size_t n = 0;
    while (name != nullptr && name[n] != '\0') ++n;
    if (n < 2 || name[n - 1] != '=') return 0;
    for (size_t i = 0; i + 1 < n; ++i)
      if (!IsPropertyWordCharacter(name[i])) return 0;
    return PropertyWordKey(name, n - 1);
  }
};

/* One property text read for scores of names in a row, as the option
 * readers of a run read theirs. The reader goes over the text once: each
 * "=" with letters or digits before it is kept in a small table under the
 * key of the word those make. A name of letters and digits then looks only
 * at the places kept under its key (most names asked are absent: one look
 * at the table); other names, and every name of a text with more places
 * than the table holds, are searched as the plain readers search. Every
 * answer is the plain reader's of the same name. The text must not change
 * while the reader lives: one that may is read with indexed false, and
 * then every name is searched for. */
class PropertyTextReader {
 public:
  explicit PropertyTextReader(const char* text, bool indexed = true);
  PropertyTextReader(const PropertyTextReader&) = delete;
  PropertyTextReader& operator=(const PropertyTextReader&) = delete;

  int Extract(PropertyName name, char* destination);
  BOOL ExtractBOOL(PropertyName name, char* scratch, BOOL defaultValue);
  DWORD ExtractDWFlagsBOOL(PropertyName name, char* scratch, DWORD bits, DWORD current);
  DWORD ExtractDWFlags(PropertyName name, char* scratch, DWORD bits, DWORD current, const char* onWord,
                       const char* offWord);
  char* AllocatePtrExtract(LSXLsiSession* session, int line, const char* file, PropertyName name);

 private:
  static constexpr size_t kSlots = 64;  /* a power of two; at most half are used */
  static size_t homeOf(uint32_t key) { return (key >> 1) & (kSlots - 1); }  /* keys are odd */
  const char* valueStart(PropertyName name) const;  /* after the "=" of the first occurrence */
  /* valueStart for a name whose home slot holds a place. */
  const char* probe(PropertyName name, size_t slot) const;
  const char* text_;
  bool indexed_ = false;
  uint32_t keys_[kSlots];  /* 0: an empty slot */
  uint32_t places_[kSlots];  /* of the "=" in the text */
};
