/*
 * What the text escaping and the text runs share: the length of one LMBCS
 * character held to what the text still has, single characters translated
 * into HTML references through the platform's character sets, the room of
 * the renderer's buffers and the flush point.
 */
#pragma once

#include "engine/render/xmlproperties.h"
#include "platform/nls.h"

/* Longest reference one character becomes (besides runs of the
 * non-breaking-space text). */
#define XML_CHAR_REF_ROOM 24

/* Bytes of the LMBCS character at p, at least 1 and at most remaining. */
WORD XMLCharLength(NLS_PINFO lmbcs, const BYTE* p, DWORD remaining);

/* Whether the byte at p, a text's last (remaining 1), starts a character
 * of several bytes: a character cut short (damage). Every writer of text
 * writes it as XML_CUT_CHARACTER: written raw it is no character, and a
 * translation of the output would read the next text's first character
 * into it. */
bool XMLCharCutShort(NLS_PINFO lmbcs, const BYTE* p, DWORD remaining);
bool XMLCharCutShort(xmlproperties_info* r, const BYTE* p, DWORD remaining);
#define XML_CUT_CHARACTER "&#65533;"

/* The code in a symbol font (Symbol, Wingdings ...) of the LMBCS character
 * of n bytes at p: its Windows-1252 code, which is how such a font is
 * typed and stored; 0 when the character has none. */
BYTE XMLSymbolFontCode(const BYTE* p, WORD n);

/* The UTF-16 unit of a 0x14 character of n bytes at p when it is one half
 * of a surrogate pair (0xD800-0xDFFF), else 0. */
WORD XMLSurrogateUnit(const BYTE* p, WORD n);

/* Character sets 32 and 160, loaded on first use and released with the
 * object. */
class XMLCharsets {
 public:
  XMLCharsets() = default;
  // Inline: a writer of every text run holds one, which mostly loads none.
  ~XMLCharsets() {
    if (set32_ != 0 || set160_ != 0) release();
  }
  XMLCharsets(const XMLCharsets&) = delete;
  XMLCharsets& operator=(const XMLCharsets&) = delete;
  /* LMBCS character into set csid (32 or 160): 0 and the bytes, or the
   * failing status. */
  NLS_STATUS Translate(WORD csid, const BYTE* p, WORD n, BYTE* out, WORD* outLength);

 private:
  NLS_STATUS translateCharacter(WORD csid, const BYTE* p, WORD n, BYTE* out, WORD* outLength);
  void release();
  NLS_PINFO set32_ = 0;
  NLS_PINFO set160_ = 0;
  bool tried32_ = false;
  bool tried160_ = false;
};

/* How a translated character is written. */
struct xmlcharref_style {
  const char* nbsp;    /* the text a translated 0xA0 becomes, or NULL for "&#160;" */
  bool trade_numeric;  /* "ExtendedSpecialCharacters=No": 0x01 0x76 as "&#8482;", not "&trade;" */
};

/* A character of n bytes at p (several bytes, or one of 0x80 and above) as
 * a reference through sets 32 and 160; a surrogate half pairs with the
 * character after it (next, nextLength: NULL and 0 at the end). out takes
 * XML_CHAR_REF_ROOM bytes and is NUL-terminated. Returns the bytes of the
 * text consumed (n, or n + nextLength for a pair). */
WORD XMLCharacterReference(XMLCharsets& sets, const BYTE* p, WORD n, const BYTE* next, WORD nextLength,
                           const xmlcharref_style& style, char* out, size_t* outLength);

/* What the characters that a text run's s (n bytes) starts with become
 * when each is written as an entity or a reference: the same as the entity
 * look-up (none with xmlEntities) and XMLCharacterReference with no
 * no-break-space text give. Written one after the other at out, each
 * followed by a NUL that the next writes over: up to the first that takes
 * the general way (a byte below 0x80 alone, a half of a surrogate pair,
 * fewer than three bytes left) or that leaves no room for its NUL before
 * end, or after the first that ends past stopAfter (NULL: no such point).
 * Returns the bytes of s taken, with the end of what it wrote in *written
 * and the characters in *count. */
DWORD XMLRunCharacters(NLS_PINFO lmbcs, XMLCharsets& sets, const BYTE* s, DWORD n, bool xmlEntities,
                       bool tradeRaw, char* out, const char* end, const char* stopAfter, char** written,
                       DWORD* count);

/* Where the buffer that p points into ends (one past its last byte): the
 * output buffer, a side buffer, or a text of the session; NULL when p lies
 * in none of them. */
char* XMLAreaEnd(xmlproperties_info* record, LSXLsiSession* session, const char* p);

/* The em spaces a TAB at column of the text becomes: the tab width when it
 * is 2 or less; after the labels of a mail header section a fixed count;
 * else up to the next tab stop at least two away. */
int XMLTabEms(const xmlproperties_info* record, const char* text, size_t length, WORD column);

/* What the hyphen before t[next] of the text becomes: a figure dash
 * between two digits, a minus sign before a digit, else itself. */
const char* XMLHyphenText(const BYTE* t, size_t next, size_t length);

/* How many non-breaking spaces the space before t[next] becomes with
 * preserved spaces (the spaces right after it included, which the caller
 * passes over); 0 when it stays a space: without preserved spaces, or a
 * single space inside the text of a face other than 4. */
size_t XMLNbspCount(const BYTE* t, size_t next, size_t length, bool preserve, BYTE face);

/* The flush threshold of the run: (flush size + 4) / 4 * 3; 0 without a
 * flush size. Inline: a text run asks it after every piece it writes. */
inline DWORD XMLFlushPoint(const xmlproperties_info* record) {
  return record->flush_size == 0 ? 0 : (record->flush_size + 4) / 4 * 3;
}
