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

#include "platform/global.h"

class LSXLsiSession;
struct PropertyTextKept;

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

/* One property text read for scores of names in a row, as the option
 * readers of a run read theirs. Where a name lies in a text follows from
 * the text and the name alone: each thread keeps a copy of the last text
 * read this way with the places found for its names, in the order they
 * were asked, so the next reader of the same text (the next message's)
 * takes each place where it finds the same name at the same turn, and
 * searches only for the others. Every answer is the plain reader's of the
 * same name. The text must not change while the reader lives: one that may
 * is read with keep false. Such a text, NULL, a long one, and a reader on a
 * thread that has one already, read as the plain readers do. */
class PropertyTextReader {
 public:
  explicit PropertyTextReader(const char* text, bool keep = true);
  ~PropertyTextReader();
  PropertyTextReader(const PropertyTextReader&) = delete;
  PropertyTextReader& operator=(const PropertyTextReader&) = delete;

  int Extract(const char* name, char* destination);
  BOOL ExtractBOOL(const char* name, char* scratch, BOOL defaultValue);
  DWORD ExtractDWFlagsBOOL(const char* name, char* scratch, DWORD bits, DWORD current);
  DWORD ExtractDWFlags(const char* name, char* scratch, DWORD bits, DWORD current, const char* onWord,
                       const char* offWord);
  char* AllocatePtrExtract(LSXLsiSession* session, int line, const char* file, const char* name);

 private:
  int extract(const char* name, char* destination, size_t max);
  const char* text_;
  PropertyTextKept* kept_ = nullptr;  /* the thread's copy, when this reader holds it */
  size_t turn_ = 0;    /* the number of names asked so far */
};
