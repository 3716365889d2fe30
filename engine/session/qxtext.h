/*
 * Text at the engine's edges. Inside the engine text is LMBCS; wherever it
 * leaves (an output, a header, a file or zip name, a URL, a log line) or
 * comes in (a page, a mail part, a header, a file, a path, a setting), it
 * crosses here, once, character by character:
 *
 * - LMBCS to and from Unicode only through the platform's NLS calls (its
 *   LMBCS is its own: ICU's "LMBCS-1" differs from it); Unicode to and from
 *   every other set through ICU;
 * - a character-set name is resolved through ICU's alias table and the
 *   platform's name table together: a set is named by ICU's canonical name,
 *   and carries the platform's CSID where the platform has one;
 * - a limit cuts at a whole character: a storage limit counts LMBCS bytes,
 *   a display limit counts Unicode characters;
 * - "without regard to case" is Unicode simple case folding;
 * - a file or zip name is made safe by character, in UTF-8;
 * - URL text is percent-encoded as UTF-8.
 *
 * Byte work on text elsewhere (case mapping, letter tests, fixed-size copies,
 * name cleaning, percent-encoding) belongs here; ASCII protocol tokens (tag,
 * attribute and header names, property words, MIME types) stay where they are.
 */
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/global.h"

namespace qxtext {

// ---- character sets by name ------------------------------------------------

/* A character set. canonical is ICU's converter name ("ibm-878_P100-1996"
 * for KOI8-R), "LMBCS" for the platform's own set, and empty for a set that
 * only the platform's table names and nothing can convert (TCA, BASE64).
 * csid is the platform's id, 0 where it has none. */
struct Charset {
  std::string canonical;
  WORD csid = 0;
  bool known = false;

  bool lmbcs() const { return canonical == "LMBCS"; }
  bool utf8() const { return canonical == "UTF-8"; }
  bool usAscii() const { return canonical == "US-ASCII"; }
  /* Whether the bytes of ASCII mean ASCII in this set (line ends and markup
   * can be read byte by byte before the text is converted). */
  bool asciiCompatible() const;
  bool convertible() const { return known && !canonical.empty(); }
};

/* The set a name names: known is false when neither ICU nor the platform's
 * table knows it. NULL and "" name nothing. */
Charset FindCharset(std::string_view name);

/* As FindCharset; a name that names nothing known gives the set named by
 * fallback (a name ICU knows), and a non-empty unknown name writes one log
 * line naming it and what it was read for. */
Charset CharsetOrDefault(std::string_view name, std::string_view fallback, const char* what);

/* The set a browser reads a page labelled name in: ISO-8859-1 and US-ASCII
 * (and their aliases) as windows-1252, whose quotes and euro sign live in
 * 0x80-0x9F; every other name as FindCharset reads it. */
Charset FindPageCharset(std::string_view name);

/* The set of a platform id (known is false for an id the table lacks). */
Charset CharsetOfCsid(WORD csid);

/* The name to write into a header or a page for the set: its MIME name,
 * else its IANA name, else ICU's name. */
std::string MimeName(const Charset& set);

// ---- conversion ------------------------------------------------------------

/* LMBCS to and from UTF-8 and UTF-16. Bytes that are no character become
 * U+FFFD; every character has LMBCS bytes. */
std::string LmbcsToUtf8(std::string_view lmbcs);
std::string Utf8ToLmbcs(std::string_view utf8);
std::u16string LmbcsToUtf16(std::string_view lmbcs);
std::string Utf16ToLmbcs(std::u16string_view text);

/* Bytes in set into LMBCS; bytes that are not valid in the set become
 * U+FFFD. A set that cannot convert leaves the bytes as they are. */
std::string ToLmbcs(std::string_view bytes, const Charset& set);

/* What a character the target set lacks becomes. */
enum class Unmappable {
  Question,          // '?'
  NumericReference,  // "&#NNN;" (markup)
};

/* LMBCS into set. */
std::string FromLmbcs(std::string_view lmbcs, const Charset& set, Unmappable how = Unmappable::Question);

/* Bytes in set into UTF-8 and back. */
std::string ToUtf8(std::string_view bytes, const Charset& set);

/* As ToUtf8; *replaced receives the count of bytes that were no character
 * of the set, each of which became U+FFFD. */
std::string ToUtf8(std::string_view bytes, const Charset& set, size_t* replaced);

/* Whether the bytes are UTF-8 (no overlong forms, no surrogates). */
bool IsUtf8(std::string_view bytes);

/* A file's bytes as LMBCS: a UTF-16 byte-order mark selects UTF-16, a UTF-8
 * one (or none) UTF-8; bytes that are not UTF-8 are read as windows-1252.
 * *setName (when given) receives the MIME name of the set read. */
std::string FileTextToLmbcs(std::string_view bytes, std::string* setName = nullptr);

/* A setting's text (a notes.ini value) as LMBCS: UTF-8; a value that is
 * not UTF-8 is read as windows-1252. A value that fills room (the most bytes
 * its reader takes) may end inside a UTF-8 character: that part is left out. */
std::string SettingToLmbcs(std::string_view bytes, size_t room = std::string_view::npos);

// ---- characters ------------------------------------------------------------

/* Bytes of the LMBCS character at text (avail bytes left, avail > 0): 1 for
 * a byte of its own, 2 or 3 for a group byte (0x01-0x1F) with its trail
 * bytes (which may be any byte, '{', '}', '\', '<', '"' or 0 among them),
 * never more than avail. */
size_t CharBytes(const char* text, size_t avail);

/* The bytes of LMBCS text before its first NUL character. A zero byte that
 * is a trail byte belongs to its character: a counted text (a record's
 * field, an item) may hold one, and a C-string cut would split it. */
size_t BytesBeforeNul(std::string_view lmbcs);

/* The bytes of LMBCS text less the NUL characters that end it (padding or
 * a terminator); a zero trail byte at the end stays with its character. */
size_t BytesBeforeTrailingNuls(std::string_view lmbcs);

/* The byte offset of the first character, from from (a character's first
 * byte) on, that is the ASCII character c; npos when none is. A trail byte
 * equal to c belongs to its character and is passed over. */
size_t FindAscii(std::string_view lmbcs, char c, size_t from = 0);

/* The byte offset of the last character that is the ASCII character c;
 * npos when none is. A trail byte equal to c is passed over. */
size_t FindLastAscii(std::string_view lmbcs, char c);

/* LMBCS text without the blanks that begin and end it (a blank trail byte
 * stays with its character). */
std::string_view TrimBlanks(std::string_view lmbcs);

/* LMBCS text in a form a C string carries whole: the text before its first
 * NUL character, with every character stored with a zero trail byte
 * written in the platform's own form of it, which has none. */
std::string CStringForm(std::string_view lmbcs);

/* Whether LMBCS text begins with a drive ("C:"): an ASCII letter, then ':'
 * (a trail byte that is ':' is no colon). */
bool StartsWithDrive(std::string_view lmbcs);

/* The code point of the LMBCS character at at (a character outside the BMP,
 * two groups, counts once) and its bytes; U+FFFD for bytes that are none. */
char32_t CodePointAt(std::string_view lmbcs, size_t at, size_t* bytes);

/* The longest prefix of whole LMBCS characters within room bytes. */
size_t CutBytes(std::string_view lmbcs, size_t room);

/* The bytes of the first maxChars Unicode characters of LMBCS text (a
 * character outside the BMP counts once). */
size_t CutChars(std::string_view lmbcs, size_t maxChars);

/* The same for UTF-8 text. */
size_t CutCharsUtf8(std::string_view utf8, size_t maxChars);

/* The Unicode characters of LMBCS text. */
size_t CountChars(std::string_view lmbcs);

/* Whether two LMBCS texts are equal after Unicode simple case folding. */
bool EqualNoCase(std::string_view a, std::string_view b);

/* Whether LMBCS text starts with prefix after case folding; *matched (when
 * given) receives the bytes of text the prefix covers. */
bool StartsNoCase(std::string_view text, std::string_view prefix, size_t* matched = nullptr);

/* Whether LMBCS text ends with tail after case folding (the tail starting
 * at a whole character). */
bool EndsNoCase(std::string_view text, std::string_view tail);

/* The byte offset, at a whole character from from on, where word occurs in
 * LMBCS text after case folding; npos when it does not. */
size_t FindNoCase(std::string_view text, std::string_view word, size_t from = 0);

/* LMBCS text with each character simply case folded (lengths may change). */
std::string FoldCase(std::string_view lmbcs);

// ---- item texts --------------------------------------------------------------

/* The text of a note's item (as NSFItemGetText gives it) into out, size
 * bytes with its NUL: the longest prefix of whole characters that fits (the
 * platform's call cuts at a byte), a character stored with a zero trail
 * byte written in the platform's own form of it. Returns the bytes
 * written; 0 and "" for an item that is not there. */
WORD ItemTextWhole(NOTEHANDLE note, const char* name, char* out, WORD size);

// ---- names and URLs ----------------------------------------------------------

/* A file or zip entry name in UTF-8 from LMBCS text: a letter stays a letter;
 * control characters and what file systems forbid (/ \ : * ? " < > |) become
 * replacement; an empty name stays empty. */
std::string SafeFileName(std::string_view lmbcs, char replacement = '_');

/* The same for a name already in UTF-8 (bytes that are not UTF-8 are read as
 * windows-1252). */
std::string SafeFileNameUtf8(std::string_view utf8, char replacement = '_');

/* LMBCS text with every character other than a letter or a digit of any
 * script, or an ASCII character of keep, as replacement (one per
 * character): a name kept to what any reader takes as a name. */
std::string KeepLettersAndDigits(std::string_view lmbcs, std::string_view keep, char replacement = '_');

/* The last part of a path in UTF-8 (after the last '/' or '\'), as LMBCS. */
std::string PathNameToLmbcs(std::string_view utf8Path);

/* LMBCS text percent-encoded as UTF-8 (RFC 3986): the unreserved ASCII
 * characters and those of keep stay, every other byte of the UTF-8 form is
 * %XX. */
std::string PercentEncode(std::string_view lmbcs, std::string_view keep = {});

/* The same for text already in UTF-8. */
std::string PercentEncodeUtf8(std::string_view utf8, std::string_view keep = {});

/* Every %XX of text as its byte; a '%' without two hex digits after it stays
 * as it is. The bytes are what the encoder was given: the caller names their
 * set. */
std::string PercentDecoded(std::string_view text);

}  // namespace qxtext
