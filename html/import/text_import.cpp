/*
 * Text runs of the HTML import (text_import.h): the font of one text node
 * worked out from its ancestors (headings, font elements, decorations,
 * weight, style, position, size, colour, direction, family, highlight and
 * the font shorthand), its text translated into LMBCS, and the run written
 * into the import's chain; and the font rules shared with the body walk's
 * font elements and the tab font of tabbed tables.
 *
 * The font is built in the item's CDTEXT template, which every text record
 * of the import copies; the font stack of the context carries the fonts of
 * the enclosing font elements between runs.
 */
#include "html/import/text_import.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/construct/colors.h"
#include "engine/construct/generators.h"
#include "engine/records/chunkprocess.h"
#include "engine/session/import_output.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/qxtext.h"
#include "engine/session/record_chain.h"
#include "html/cleaner/markweave.h"
#include "html/import/css_style.h"
#include "html/import/css_units.h"
#include "html/import/import_chain.h"
#include "html/import/tree_queries.h"
#include "html/import/tree_walk.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/nls.h"
#include "qxplenimar/rtitem.h"

namespace {

// Charset number the parse's charset_csid is compared with. A charset_csid of 0 takes the same
// path, so a test for UTF-8 text has to accept both values, as the ones below do.
constexpr WORD kUTF8 = 171;
/* Source bytes translated in one call: LMBCS takes at most two bytes per
 * UTF-8 byte, so the result always fits the 65,342-byte scratch text. */
constexpr DWORD kTranslatePiece = 32000;

/* FONTID bytes as the context's stacks hold them (a little-endian word). */
BYTE attribOf(DWORD f) { return (BYTE)((f >> 8) & 0xFF); }
BYTE sizeOf(DWORD f) { return (BYTE)((f >> 24) & 0xFF); }
// Packs the four FONTID bytes with the face lowest and the size highest: makeFont(1, 0, 0, 10)
// gives 0x0A000001, and bold added to it gives 0x0A000101. attribOf and sizeOf take the same word
// apart again, so the shifts must stay in step.
DWORD makeFont(BYTE face, BYTE attrib, BYTE colour, BYTE size) {
  return (DWORD)face | ((DWORD)attrib << 8) | ((DWORD)colour << 16) | ((DWORD)size << 24);
}

// Bits of the attribute byte, which is bits 8 to 15 of the font word. They are set and cleared one
// by one, so a later step can take back underline without touching bold.
constexpr BYTE kBold = 0x01;
constexpr BYTE kItalic = 0x02;
constexpr BYTE kUnderline = 0x04;
constexpr BYTE kStrikeout = 0x08;
constexpr BYTE kSuperscript = 0x10;
constexpr BYTE kSubscript = 0x20;

/* The working FONTID, kept in the item's CDTEXT template (or a local one
 * when the operation has no item). */
class Template {
 public:
  // Works directly on the item's bytes when there are some, so a font set here stays in the item
  // after this object is gone. The local record starts zeroed and gets its signature and length
  // here, because prefix() hands out the bytes as the start of a CDTEXT record.
  explicit Template(chunkprocess_info* process) {
    BYTE* t = process != nullptr ? RTItemLastTextRun(process->output.item) : nullptr;
    bytes_ = t != nullptr ? t : local_;
    if (bytes_ == local_) {
      qxbytes::putU16(local_, CD_SIGNATURE, SIG_CDTEXT);
      qxbytes::putU16(local_, CD_WORD_LENGTH, CDTEXT_SIZE);
    }
  }
  DWORD font() const { return qxbytes::getU32(bytes_, CDTEXT_FONTID); }
  void setFont(DWORD f) { qxbytes::putU32(bytes_, CDTEXT_FONTID, f); }
  BYTE get(int at) const { return bytes_[CDTEXT_FONTID + at]; }
  void set(int at, BYTE v) { bytes_[CDTEXT_FONTID + at] = v; }
  void setBits(BYTE bits) { set(FONTID_ATTRIB, (BYTE)(get(FONTID_ATTRIB) | bits)); }
  void clearBits(BYTE bits) { set(FONTID_ATTRIB, (BYTE)(get(FONTID_ATTRIB) & ~bits)); }
  const BYTE* prefix() const { return bytes_; }

 private:
  BYTE local_[CDTEXT_SIZE] = {};
  // Points either into the item or at local_ of this same object. A member-wise copy of a local
  // one would keep pointing into the object it was copied from, so pass it by reference, as
  // applyShorthand does.
  BYTE* bytes_;
};

using treewalk::named;
using treewalk::startNamed;
bool startTag(const _node* n) { return treewalk::isElement(n); }

/* 1 to 6 for an element named h1 to h6 (two characters), else 0. */
int headingLevel(const _node* n) {
  if (!startTag(n) || n->name == nullptr) return 0;
  const char* s = n->name;
  // The tests run from left to right and stop at the first failure, so a name of just "h" ends at
  // s[1] and s[2] is not read. "h3" gives 3, while "h7", "h0" and "hr" give 0.
  if ((s[0] != 'h' && s[0] != 'H') || s[1] < '1' || s[1] > '6' || s[2] != '\0') return 0;
  return s[1] - '0';
}

bool containsNoCase(const char* text, const char* part) { return text != nullptr && strcasestr(text, part) != nullptr; }

/* A looked-up value with the ownership flag of the style lookup. */
class Value {
 public:
  Value() = default;
  Value(char* text, DWORD allocated) : text_(text), allocated_(allocated) {}
  ~Value() { release(); }
  // Copies are ruled out because two holders of one allocated text would both free it.
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  // Frees the held text before taking the new one, which lets one object serve a whole walk up the
  // tree. Pointers got from get() end here when the old text was allocated.
  void reset(char* text, DWORD allocated) {
    release();
    text_ = text;
    allocated_ = allocated;
  }
  const char* get() const { return text_; }
  bool found() const { return text_ != nullptr; }

 private:
  void release() {
    // The lookup may also hand out text it did not allocate for the caller. The flag tells the two
    // apart, and text without it must not be freed here.
    if (text_ != nullptr && allocated_ != 0) MemFree(text_);
    text_ = nullptr;
  }
  char* text_ = nullptr;
  DWORD allocated_ = 0;
};

/* The node's own property (rule sets too when given). */
void lookUp(Value& out, _node* n, const char* property, htmlimport_info* import, bool rules) {
  DWORD allocated = 0;
  char* v = FindStyleValue(n, property, &allocated, rules ? import->rule_sets[0] : nullptr,
                           rules ? import->rule_sets[1] : nullptr);
  out.reset(v, allocated);
}

// Wraps StyleAttrElem so that the value and its ownership land in one holder. The kind tells what
// matched: STYLE_FOUND_CSS for a property, and STYLE_FOUND_ELEMENT1 plus the position for one of
// e1 to e4, so "sup" passed as e2 comes back as STYLE_FOUND_ELEMENT1 + 1.
WORD styleAttrElem(Value& out, _node* n, const char* property, const char* attribute, const char* e1, const char* e2,
                   const char* e3, const char* e4, int walk, htmlimport_info* import) {
  WORD kind = 0;
  DWORD allocated = 0;
  char* v = StyleAttrElem(n, property, attribute, e1, e2, e3, e4, &kind, walk, &allocated, import->rule_sets[0],
                          import->rule_sets[1]);
  out.reset(v, allocated);
  // A nonzero kind guarantees a value that is not null. The callers depend on it: the colour and
  // direction steps read v.get() after testing nothing but the kind.
  return v != nullptr ? kind : 0;
}

BYTE clampPoints(double points) {
  // Written as a negation so that a NaN also ends as 0, which a plain test for points <= 0 would
  // let through to the cast. Above 255 the size byte is full. Between the two the fraction is cut,
  // so 9.9 becomes 9, and callers that want rounding add 0.5 and floor first.
  if (!(points > 0)) return 0;
  if (points > 255) return 255;
  return (BYTE)points;
}

/* A font-size CSS would drop as invalid (an unreadable number, a negative
 * one, an unknown word): such a declaration keeps the size in force instead
 * of making the text invisible. */
bool invalidFontSize(const char* value) {
  std::string text;
  return !ReadableCSSFontSize(value, text);
}

/* Points of a CSS font-size value: px times 0.77, pt as its integer, pc
 * times 12, em times the base size (2 at least), keywords by the size
 * table, percentages of the current size, else the leading integer. */
BYTE cssFontSize(htmlimport_info* import, const char* given, BYTE current) {
  std::string text;
  if (!ReadableCSSFontSize(given, text)) return current;
  const char* value = text.c_str();
  const double number = strtod(value, nullptr);
  // A value that starts with a letter is a keyword and is settled before the unit tests, which
  // search the whole text and could find "em" or "pt" inside a word.
  if ((value[0] >= 'a' && value[0] <= 'z') || (value[0] >= 'A' && value[0] <= 'Z'))
    return PointSizeFromCSSConstant(import, value, current);
  // Adding 0.5 and flooring rounds to the nearest point: "16px" is 12.32 and gives 12, "18px" is
  // 13.86 and gives 14.
  if (strstr(value, "px") != nullptr) return clampPoints(std::floor(number * 0.77 + 0.5));
  if (strstr(value, "pt") != nullptr) return clampPoints((double)strtol(value, nullptr, 10));
  if (strstr(value, "pc") != nullptr) return clampPoints(std::floor(number * 12 + 0.5));
  // Relative to the import's base size, not to the current one: with a base of 10, "1.5em" gives
  // 15 whatever the enclosing size is. The lower limit of 2 keeps "0.1em" from ending at 1.
  if (strstr(value, "em") != nullptr) {
    const double points = number * import->base_point_size;
    return points < 2 ? 2 : clampPoints(std::floor(points + 0.5));
  }
  // The percentage is the case that uses the current size, so the caller must have the enclosing
  // size in place first: "150%" of 10 gives 15. The result is cut, not rounded.
  if (strchr(value, '%') != nullptr) return clampPoints(number / 100 * current);
  return clampPoints((double)strtol(value, nullptr, 10));
}

/* An HTML size attribute ("+2", "-1", "5") against the current size. */
BYTE htmlSizeAttribute(htmlimport_info* import, const char* value, BYTE current) {
  // The sign is taken off before strtoul and travels separately, so "-1" arrives as size 1 with
  // '-'. Without a sign the first character is passed along as well, but PointSizeFromHTMLSize
  // gives meaning to '+' and '-' alone.
  if (value[0] == '+' || value[0] == '-')
    return PointSizeFromHTMLSize(import, (WORD)strtoul(value + 1, nullptr, 10), value[0], current);
  return PointSizeFromHTMLSize(import, (WORD)strtoul(value, nullptr, 10), value[0], current);
}

/* The family's first entry, trimmed of blanks and quotes, into out (33
 * bytes). */
/* The first family of a CSS family list, without its quotes and blanks.
 * Whole: the face name is cut where it is stored, by the platform's bytes
 * (a cut of the page's bytes here would be a shorter one). */
std::string firstFamily(const char* family) {
  std::string out(family, strcspn(family, ","));
  // Quotes and blanks come off both ends in any mixture, while blanks inside the name stay: "
  // 'Arial Black' , serif" gives Arial Black. A list that starts with a comma or holds blanks
  // alone gives an empty name.
  auto strip = [](char c) { return c == ' ' || c == '\t' || c == '\'' || c == '"'; };
  while (!out.empty() && strip(out.back())) out.pop_back();
  size_t lead = 0;
  while (lead < out.size() && strip(out[lead])) ++lead;
  return out.substr(lead);
}

/* The colour record a run needs: RGB text colour or highlight. */
struct ColourRecord {
  bool present = false;
  // True while the record exists just for a highlight. The highlight step uses it to drop the
  // record again when the background is not a known highlight, and the shorthand step to see that
  // no text colour was found.
  bool onlyHighlight = false;
  WORD flags = 0;
  DWORD rgb = 0;
};

/* A colour text into index and RGB: true when the parser knows it. */
bool parseColour(const char* text, WORD* index, DWORD* rgb) {
  if (text == nullptr || text[0] == '\0') return false;
  WORD i = 0;
  DWORD c = 0;
  // The outputs are written after the parser has succeeded. Step 9 of ImportHTMLText relies on
  // that: it tries the font element's colour over an already parsed one, and a failure there must
  // leave the first in place.
  if (ParseColorString(text, &i, &c) != NOERROR) return false;
  *index = i;
  *rgb = c;
  return true;
}

// Compares the whole value without regard to case, so spelling and spacing count: the rgb() forms
// are known with no blanks or with one after each comma. Any other background gives 0, which the
// caller reads as no highlight.
WORD highlightFlags(const char* value) {
  static const char* const yellow[] = {"#ffffc2", "rgb(255,255,194)", "rgb(255, 255, 194)", "yellow", "green"};
  static const char* const pink[] = {"#ffe0e6", "rgb(255,224,230)", "rgb(255, 224, 230)", "pink", "red"};
  static const char* const blue[] = {"#e0ffff", "rgb(224,255,255)", "rgb(224, 255, 255)", "blue", "aqua"};
  for (const char* v : yellow)
    if (strcasecmp(value, v) == 0) return 0x8000;
  for (const char* v : pink)
    if (strcasecmp(value, v) == 0) return 0x4000;
  for (const char* v : blue)
    if (strcasecmp(value, v) == 0) return 0x2000;
  return 0;
}

/* The word of the font shorthand at the copy's position, blanked. */
bool takeWord(char* copy, const char* word) {
  char* at = strcasestr(copy, word);
  if (at == nullptr) return false;
  // Blanks take the place of the word, so the rest of the text keeps its positions and the search
  // for the family can skip over what was used. One call removes the first occurrence only.
  memset(at, ' ', strlen(word));
  return true;
}

/* The font shorthand ("italic bold 12pt 'Arial Black', sans-serif"). */
void applyShorthand(chunkprocess_info* process, htmlimport_info* import, const char* value, Template& t) {
  char copy[512];
  snprintf(copy, sizeof copy, "%s", value);
  if (takeWord(copy, "none")) t.clearBits(kUnderline | kStrikeout);
  // Runs before the italic and bold words, so "normal bold 12pt Arial" first clears both bits and
  // then ends up bold.
  if (takeWord(copy, "normal") || takeWord(copy, "lighter")) t.clearBits(kBold | kItalic);
  if (takeWord(copy, "italic")) t.setBits(kItalic);
  // The longer word has to be tried first. Looking for "bold" in "bolder" would leave "er" behind,
  // and that would be read as the start of the family name.
  if (takeWord(copy, "bolder") || takeWord(copy, "bold")) t.setBits(kBold);
  static const char* const units[] = {"pt", "px", "pc", "em"};
  for (const char* unit : units) {
    char* at = strstr(copy, unit);
    if (at == nullptr) continue;
    char* begin = at;
    while (begin > copy && ((begin[-1] >= '0' && begin[-1] <= '9') || begin[-1] == '.')) --begin;
    // A unit with no digits in front is part of some word, such as the "em" in "system", and the
    // next unit is tried. Just the first occurrence of each unit is looked at.
    if (begin == at) continue;
    const double number = strtod(begin, nullptr);
    BYTE points;
    if (unit[1] == 't')
      points = clampPoints((double)strtol(begin, nullptr, 10));
    else if (unit[1] == 'x')
      points = clampPoints(std::floor(number * 0.77 + 0.5));
    else if (unit[1] == 'c')
      points = clampPoints(number * 12);
    else {
      const double p = number * import->base_point_size;
      points = p < 2 ? 2 : clampPoints(std::floor(p + 0.5));
    }
    t.set(FONTID_SIZE, points);
    // Blanks the number together with its two unit letters, so "12pt Arial" leaves the name Arial
    // to the family step. The first size that is found ends the loop.
    memset(begin, ' ', (size_t)(at - begin) + 2);
    break;
  }
  char* family = copy;
  while (*family == ' ' || *family == '\t' || *family == '\r' || *family == '\n') ++family;
  if (*family == '\0') return;
  // The name whole: it is cut where it is stored, by whole characters.
  std::string name;
  if (*family == '\'' || *family == '"') {
    // Inside quotes the name runs to the matching quote, commas included; without a closing quote
    // it takes the rest of the text. An unquoted name ends at the first comma.
    const char quote = *family++;
    const char* close = strchr(family, quote);
    name.assign(family, close != nullptr ? (size_t)(close - family) : strlen(family));
  } else {
    name.assign(family, strcspn(family, ","));
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  // A face number comes from the item's font table, so without an item the face set earlier stays,
  // though weight, style and size have been applied by now.
  if (name.empty() || process == nullptr || process->output.item == nullptr) return;
  t.set(FONTID_FACE, process->output.item->DefineFont(ParsedFaceName(import, name.c_str()).c_str()));
}

/* The face of a CSS family list of the text's ancestors. */
BYTE faceOfFamily(chunkprocess_info* process, htmlimport_info* import, const char* family) {
  if (strncasecmp(family, "monotype", 8) == 0) return 4;
  const std::string first = firstFamily(family);
  static const struct {
    const char* name;
    BYTE face;
  } builtIn[] = {{"serif", 0},      {"Roman", 0},   {"Default Serif", 0},     {"sans-serif", 1},
                 {"swiss", 1},      {"Default Sans Serif", 1}, {"monospace", 4}, {"Courier", 4},
                 {"Default Monospace", 4}};
  for (const auto& b : builtIn)
    if (strcasecmp(first.c_str(), b.name) == 0) return b.face;
  return FaceIDFromFontFamily(process, import, first.c_str());
}

/* The bytes of the node as LMBCS, into the session's scratch text or (for
 * a long node) a pool block the caller gives back. */
struct RunText {
  // May point into the lexer's buffer, the session's scratch text or the owned block. Only owned
  // is ever given back, and the lexer's buffer must not be written through this pointer.
  const char* bytes = nullptr;
  DWORD length = 0;
  char* owned = nullptr; /* pool block */
};

/* The longest start of UTF-8 text of at most limit bytes that ends
 * between characters. */
DWORD utf8Cut(const char* text, DWORD length, DWORD limit) {
  if (length <= limit) return length;
  DWORD at = limit;
  while (at > 0 && ((BYTE)text[at] & 0xC0) == 0x80) --at;
  return at > 0 ? at : limit;
}

/* Translates UTF-8 into LMBCS at out (room bytes): the length written, or
 * -1 when the set cannot be had or the translation fails. */
long translate(NLS_PINFO info, const char* source, DWORD length, char* out, DWORD room) {
  long written = 0;
  DWORD done = 0;
  while (done < length) {
    const DWORD piece = utf8Cut(source + done, length - done, kTranslatePiece);
    // On the way in this is the room left, capped at what a WORD can hold; after the call it is
    // the number of bytes written, which moves the output position on.
    WORD size = (WORD)(room - (DWORD)written > 0xFFFF ? 0xFFFF : room - (DWORD)written);
    NLS_STATUS st = NLS_translate(reinterpret_cast<const BYTE*>(source + done), (WORD)piece,
                                  reinterpret_cast<BYTE*>(out + written), &size, NLS_TARGETISLMBCS, info);
    if (st != NLS_SUCCESS) return -1;
    written += size;
    done += piece;
  }
  return written;
}

STATUS takeWorst(STATUS kept, STATUS now) {
  if (kept == ERR_MEMORY) return kept;
  return now;
}

}  // namespace

// Text comes back unchanged when the parse has some other charset, when all bytes are below 0x80,
// or when the translation cannot be done. A null import is treated as UTF-8, and a null text gives
// an empty string.
std::string ParsedTextToLMBCS(htmlimport_info* import, const char* text, size_t length) {
  std::string out(text != nullptr ? text : "", text != nullptr ? length : 0);
  if (import != nullptr && import->charset_csid != kUTF8 && import->charset_csid != 0) return out;
  bool plain = true;
  for (size_t i = 0; i < out.size() && plain; ++i) plain = (BYTE)out[i] < 0x80;
  if (plain) return out;
  NLS_PINFO info = 0;
  if (NLS_load_charset(kUTF8, &info) != NLS_SUCCESS) return out;
  // Two bytes for each source byte is the most LMBCS needs, and one of the two extra bytes is held
  // back from the room given to translate. The string is cut to the written length afterwards.
  std::string lmbcs(2 * length + 2, '\0');
  const long written = translate(info, text, (DWORD)length, lmbcs.data(), (DWORD)lmbcs.size() - 1);
  NLS_unload_charset(info);
  if (written < 0) return out;
  lmbcs.resize((size_t)written);
  return lmbcs;
}

std::string ParsedFaceName(htmlimport_info* import, const char* name) {
  std::string lmbcs = ParsedTextToLMBCS(import, name, strlen(name));
  // The cut comes after the translation because the limit counts LMBCS bytes, and their number can
  // differ from that of the page's UTF-8 bytes.
  lmbcs.resize(qxtext::CutBytes(lmbcs, CDFACE_NAME_SIZE - 1));
  return lmbcs;
}

// Turns an HTML size into points. A signed size moves from the step the current size stands on and
// is held within 1 to 7; an unsigned one names its step directly, and outside 1 to 7 it gives the
// base size. So "+9" ends at step 7, but "9" gives the base size.
BYTE PointSizeFromHTMLSize(htmlimport_info* import, WORD size, char sign, BYTE current) {
  if (import == nullptr) return current;
  const BYTE* table = import->html_font_sizes; /* sizes 1 to 7 at 0 to 6 */
  int index = size;
  if (sign == '+' || sign == '-') {
    // Finds the highest step whose points do not exceed the current size; a size below the first
    // step counts as step 1. If the current size lies between steps 3 and 4, now is 3, and "+2"
    // gives step 5, which is table[4].
    int now = 1;
    if (current >= table[0])
      for (int i = 1; i <= 7; ++i)
        if (table[i - 1] <= current) now = i;
    index = sign == '+' ? now + size : now - size;
    if (index > 7) index = 7;
    if (index < 1) index = 1;
  }
  if (index < 1 || index > 7) return import->base_point_size;
  return table[index - 1];
}

// Tries the built-in names, then the import's cache, and last the item's font table. The cache is
// keyed by the name as the page spells it, without regard to case, while the font table gets the
// translated and shortened name. A null family gives face 1, as does a name that is not built in
// or cached when there is no item.
BYTE FaceIDFromFontFamily(chunkprocess_info* process, htmlimport_info* import, const char* family) {
  if (family == nullptr) return 1;
  const std::string name = firstFamily(family);
  static const struct {
    const char* name;
    BYTE face;
  } builtIn[] = {{"sans-serif", 1},           {"Default Sans Serif", 1}, {"Swiss", 1},
                 {"serif", 0},                {"Default Serif", 0},      {"Roman", 0},
                 {"Default MultiLingual", 2}, {"Courier", 4},           {"Default Monospace", 4},
                 {"Default User Interface", 3}};
  for (const auto& b : builtIn)
    if (strcasecmp(name.c_str(), b.name) == 0) return b.face;
  // The cache keeps names that fit its room whole; a longer one is looked
  // up in the item's font table each time.
  const bool cacheable = name.size() < sizeof import->face_cache_names[0];
  if (import != nullptr && cacheable) {
    for (WORD i = 0; i < import->face_cache_count && i < HTMLIMPORT_FACE_CACHE; ++i) {
      if (strcasecmp(import->face_cache_names[i], name.c_str()) == 0) {
        import->face_cache_index = i;
        return import->face_cache_ids[i];
      }
    }
  }
  OmbryRTItem* item = process != nullptr ? process->output.item : nullptr;
  const BYTE face = item != nullptr ? item->DefineFont(ParsedFaceName(import, name.c_str()).c_str()) : 1;
  /* A full cache leaves further names uncached: the item's font table
   * still gives each its face. */
  if (import != nullptr && cacheable && import->face_cache_count < HTMLIMPORT_FACE_CACHE) {
    const WORD slot = import->face_cache_count++;
    snprintf(import->face_cache_names[slot], sizeof import->face_cache_names[slot], "%s", name.c_str());
    import->face_cache_ids[slot] = face;
    import->face_cache_index = slot;
  }
  return face;
}

// Lays the element's own declarations over the font in fontId, or over a plain 10-point face 1
// when reset is set. Rule sets are not asked, since the lookups pass false. Declarations that are
// missing or unreadable leave their byte as it was, and colorValue may be null.
void CalculateFontIDFromSpan(chunkprocess_info* process, htmlimport_info* import, _node* element, BYTE* fontId,
                             BYTE* colorValue, int reset) {
  if (fontId == nullptr || import == nullptr || element == nullptr) return;
  if (reset) {
    fontId[FONTID_FACE] = 1;
    fontId[FONTID_ATTRIB] = 0;
    fontId[FONTID_COLOR] = 0;
    fontId[FONTID_SIZE] = 10;
    if (colorValue != nullptr) memset(colorValue, 0, COLOR_VALUE_SIZE);
  }
  Value v;
  lookUp(v, element, "font-family", import, false);
  if (v.found()) fontId[FONTID_FACE] = FaceIDFromFontFamily(process, import, v.get());
  lookUp(v, element, "font-size", import, false);
  if (v.found() && !invalidFontSize(v.get())) {
    const BYTE* text = process != nullptr ? RTItemTextTemplate(process->output.item) : nullptr;
    // A percentage is measured against the size in the item's text template; the size in fontId
    // serves just when there is no template to read.
    const BYTE current = text != nullptr ? text[CDTEXT_FONTID + FONTID_SIZE] : fontId[FONTID_SIZE];
    fontId[FONTID_SIZE] = cssFontSize(import, v.get(), current);
  }
  lookUp(v, element, "color", import, false);
  WORD index = 0;
  DWORD rgb = 0;
  if (v.found() && parseColour(v.get(), &index, &rgb)) {
    fontId[FONTID_COLOR] = (BYTE)index;
    if (colorValue != nullptr) {
      // The flag is added to those already there, so other flags in the caller's colour value
      // survive. The RGB word carries red in its lowest byte: 0x030201 is red 1, green 2, blue 3.
      qxbytes::putU16(colorValue, COLOR_VALUE_FLAGS, (WORD)(qxbytes::getU16(colorValue, COLOR_VALUE_FLAGS) | 0x0001));
      colorValue[COLOR_VALUE_RED] = (BYTE)(rgb & 0xFF);
      colorValue[COLOR_VALUE_GREEN] = (BYTE)((rgb >> 8) & 0xFF);
      colorValue[COLOR_VALUE_BLUE] = (BYTE)((rgb >> 16) & 0xFF);
    }
  }
  // The underline, strikeout and italic elements are looked for in one place, the element's first
  // child. The text-decoration property is read after the first two, so a "none" on the element
  // takes back their bits.
  _node* first = element->first_child;
  const bool firstU = startNamed(first, "u");
  if (firstU) fontId[FONTID_ATTRIB] |= kUnderline;
  if (startNamed(first, "s") || startNamed(first, "strike")) fontId[FONTID_ATTRIB] |= kStrikeout;
  lookUp(v, element, "text-decoration", import, false);
  if (v.found()) {
    if (containsNoCase(v.get(), "none")) {
      fontId[FONTID_ATTRIB] &= (BYTE)~(kUnderline | kStrikeout);
    } else {
      if (containsNoCase(v.get(), "underline")) fontId[FONTID_ATTRIB] |= kUnderline;
      if (containsNoCase(v.get(), "line-through")) fontId[FONTID_ATTRIB] |= kStrikeout;
    }
  }
  if (startNamed(first, "em")) fontId[FONTID_ATTRIB] |= kItalic;
}

// Works out the font in the item's template, prepares the bytes, writes the records and then puts
// the enclosing font back. The order matters because the records take their font from that same
// template. Nodes that are empty or reach past the lexer's text are left out without an error.
STATUS ImportHTMLText(chunkprocess_info* process, htmlimport_info* import, _node* node) {
  if (import == nullptr || node == nullptr || import->lexer == nullptr || import->lexer->text == nullptr)
    return NOERROR;
  if (node->end == 0 || node->end <= node->start || node->end > import->lexer->text_size) return NOERROR;
  const char* buffer = import->lexer->text;
  const char* source = buffer + node->start;
  DWORD sourceLength = node->end - node->start;
  Template t(process);
  const WORD entryDepth = import->font_depth;
  WORD restoreDepth = entryDepth;
  ColourRecord colour;

  _node* parent = node->parent;
  _node* previous = node->prev;
  // Counterpart of appendSpace further down, which adds this blank to the text inside the span.
  // The two tests have to be changed together, or the blank is written twice or not at all.
  // Returning here needs no restore, since no font or stack entry has been changed yet.
  const bool spaceAfterSpan = sourceLength == 1 && source[0] == ' ' &&
                              (startNamed(previous, "span") || startNamed(previous, "font")) &&
                              previous->first_child != nullptr && previous->first_child->type == type_text &&
                              previous->first_child->end > previous->first_child->start;
  /* The space between two spans is written at the end of the first. */
  if (spaceAfterSpan) return NOERROR;

  if (import->heading_font_fixed) {
    // Inside such a heading the ancestors are not consulted: the saved font is the starting point,
    // and the heading's size, bold and saved colour are laid over it. A saved colour of 0 means no
    // colour record.
    t.setFont(import->heading_saved_font);
    /* The heading's own size and weight over the font it started in. */
    if (import->heading_point_size != 0) {
      t.set(FONTID_SIZE, (BYTE)import->heading_point_size);
      t.setBits(kBold);
    }
    if (import->heading_saved_rgb != 0) {
      colour.present = true;
      colour.flags = 0x0001;
      colour.rgb = import->heading_saved_rgb;
    }
    // Makes the restore step go back to stack level 0 instead of the depth on entry.
    restoreDepth = 0;
  } else {
    // Starts from face 1 with no attributes and the base size, not from the font of the previous
    // run. The numbered steps then overlay it, and a later one wins over an earlier one on the
    // same byte.
    t.setFont(makeFont(1, 0, 0, import->base_point_size));
    /* 1. White space right after a span takes the span's font. */
    _node* styleNode = node;
    bool allSpaces = sourceLength > 0;
    for (DWORD i = 0; i < sourceLength && allSpaces; ++i) allSpaces = source[i] == ' ';
    if (allSpaces && (startNamed(previous, "font") || startNamed(previous, "span")) &&
        previous->first_child != nullptr)
      styleNode = previous->first_child;
    // For blanks after a span this is the span itself, since styleNode is its first child. The
    // walks below then collect the same ancestors as they do for the text inside.
    _node* from = styleNode->parent;
    // Set by the steps that find a font element or a declared value, and read by step 13.
    // Headings, u, a, s and the monospace elements do not set it, so a font shorthand can still
    // apply to them.
    bool anything = false;

    /* 2. Headings. */
    for (_node* n = from; n != nullptr; n = n->parent) {
      const int level = headingLevel(n);
      if (level == 0) continue;
      t.setBits(kBold);
      const DWORD configured = import->heading_fonts[level - 1];
      static const BYTE defaults[6] = {20, 16, 12, 10, 9, 7};
      // A configured font counts when its size is 1 to 64, and its attribute byte then replaces
      // the bold just set. Otherwise the default table gives the size, 16 for an h2, and bold
      // stays. Only the nearest heading is used.
      if (sizeOf(configured) >= 1 && sizeOf(configured) <= 64) {
        t.set(FONTID_SIZE, sizeOf(configured));
        t.set(FONTID_ATTRIB, attribOf(configured));
      } else {
        t.set(FONTID_SIZE, defaults[level - 1]);
      }
      break;
    }

    /* 3. Font elements, outermost first. */
    _node* fonts[64];
    int fontCount = 0;
    for (_node* n = from; n != nullptr; n = n->parent)
      if (startNamed(n, "font")) {
        if (fontCount == 64) memmove(fonts, fonts + 1, sizeof fonts - sizeof fonts[0]), --fontCount;
        // The walk goes upwards, so the innermost element comes first in the array; the loop below
        // counts down to apply the outermost first and let inner ones override it.
        fonts[fontCount++] = n;
      }
    import->font_depth = 0;
    bool sizeReset = false;
    for (int k = fontCount - 1; k >= 0; --k) {
      _node* f = fonts[k];
      anything = true;
      if (import->font_depth != 0) t.setFont(import->font_stack[import->font_depth]);
      for (_attval* a = f->attributes; a != nullptr; a = a->next) {
        if (a->name == nullptr || a->value == nullptr) continue;
        const bool face = strcasecmp(a->name, "face") == 0;
        const bool size = strcasecmp(a->name, "size") == 0;
        // Happens once for all the font elements of the run, so that relative sizes count from the
        // base size and not from a heading's. In an h1 of 20 points with a base of 10, size="+1"
        // is one step up from 10. Later elements then build on each other's sizes.
        if ((face || size) && !sizeReset) {
          sizeReset = true;
          t.set(FONTID_SIZE, import->base_point_size);
        }
        if (face) {
          Value family;
          // A font-family declared on the same element wins over its face attribute.
          lookUp(family, f, "font-family", import, false);
          t.set(FONTID_FACE, FaceIDFromFontFamily(process, import, family.found() ? family.get() : a->value));
        } else if (size) {
          t.set(FONTID_SIZE, htmlSizeAttribute(import, a->value, t.get(FONTID_SIZE)));
        } else if (strcasecmp(a->name, "color") == 0) {
          // Kept as text, since step 9 parses it and uses it when no other colour is found or when
          // the one found is black.
          snprintf(import->font_colour, sizeof import->font_colour, "%s", a->value);
        }
      }
      // Elements nested deeper than the stack share its last level, each replacing the font stored
      // there, so the index stays within the array.
      if (import->font_depth < HTMLIMPORT_FONT_DEPTH - 1) ++import->font_depth;
      import->font_stack[import->font_depth] = t.font();
    }

    /* 4. Decorations. */
    Value decoration;
    for (_node* n = from; n != nullptr; n = n->parent) {
      if (startNamed(n, "u") || startNamed(n, "a")) {
        t.setBits(kUnderline);
      } else if (startNamed(n, "s") || startNamed(n, "strike")) {
        // Element bits add up along the whole chain, while for the property the nearest
        // declaration found is kept. It is applied after the walk, so a "none" also removes
        // underline or strikeout set by elements.
        t.setBits(kStrikeout);
      } else if (!decoration.found()) {
        lookUp(decoration, n, "text-decoration", import, true);
      }
    }
    if (decoration.found()) {
      anything = true;
      if (containsNoCase(decoration.get(), "none")) {
        t.clearBits(kUnderline | kStrikeout);
      } else {
        if (containsNoCase(decoration.get(), "underline")) t.setBits(kUnderline);
        if (containsNoCase(decoration.get(), "line-through")) t.setBits(kStrikeout);
      }
    }

    /* 5. Weight. */
    Value v;
    WORD kind = styleAttrElem(v, from, "font-weight", nullptr, "b", "strong", nullptr, nullptr, 1, import);
    if (kind != 0) anything = true;
    if (kind >= STYLE_FOUND_ELEMENT1 || (kind == STYLE_FOUND_CSS && containsNoCase(v.get(), "bold")))
      t.setBits(kBold);
    else if (kind == STYLE_FOUND_CSS && containsNoCase(v.get(), "lighter"))
      t.clearBits(kBold);

    /* 6. Style. */
    kind = styleAttrElem(v, from, "font-style", nullptr, "i", "em", "var", "dfn", 1, import);
    if (kind != 0) anything = true;
    if (kind >= STYLE_FOUND_ELEMENT1) {
      t.setBits(kItalic);
      // The third and fourth names, var and dfn, also move the text from face 1 to face 0. A face
      // already chosen by a font element stays, and step 11 can still replace the result.
      if (kind >= STYLE_FOUND_ELEMENT1 + 2 && t.get(FONTID_FACE) == 1) t.set(FONTID_FACE, 0);
    } else if (kind == STYLE_FOUND_CSS && containsNoCase(v.get(), "italic")) {
      t.setBits(kItalic);
    }

    /* 7. Position. */
    kind = styleAttrElem(v, from, nullptr, nullptr, "sub", "sup", nullptr, nullptr, 1, import);
    if (kind != 0) anything = true;
    if (kind == STYLE_FOUND_ELEMENT1) t.setBits(kSubscript);
    if (kind == STYLE_FOUND_ELEMENT1 + 1) t.setBits(kSuperscript);

    /* 8. Size. */
    if (import->heading_point_size != 0) {
      t.set(FONTID_SIZE, (BYTE)import->heading_point_size);
    } else {
      for (_node* n = from; n != nullptr; n = n->parent) {
        // Step 3 has applied this element's size already, so the search ends here and a CSS size
        // counts only if it sits nearer to the text. An invalid size is passed over and the search
        // goes on outwards.
        if (startNamed(n, "font") && FindAttr(n, "size") != nullptr) break;
        lookUp(v, n, "font-size", import, true);
        if (!v.found() || invalidFontSize(v.get())) continue;
        anything = true;
        t.set(FONTID_SIZE, cssFontSize(import, v.get(), t.get(FONTID_SIZE)));
        break;
      }
    }

    /* 9. Colour. */
    const bool inAnchor = startNamed(from, "a");
    WORD index = 0;
    DWORD rgb = 0;
    // For text directly in an anchor the lookup is made with walk 0 instead of 1. When it finds
    // nothing there, the text takes colour index 4 and no RGB record.
    kind = styleAttrElem(v, from, "color", "color", nullptr, nullptr, nullptr, nullptr, inAnchor ? 0 : 1, import);
    if (kind != 0 && v.get()[0] != '\0') {
      anything = true;
      if (parseColour(v.get(), &index, &rgb)) {
        // Black gives way to the font element's colour when that one can be read; otherwise
        // parseColour leaves index and rgb as they are and the text stays black.
        if (rgb == 0 && import->font_colour[0] != '\0') parseColour(import->font_colour, &index, &rgb);
        t.set(FONTID_COLOR, (BYTE)index);
        colour = ColourRecord{true, false, 0x0001, rgb};
      }
    } else if (inAnchor) {
      t.set(FONTID_COLOR, 4);
    } else if (parseColour(import->font_colour, &index, &rgb)) {
      t.set(FONTID_COLOR, (BYTE)index);
      colour = ColourRecord{true, false, 0x0001, rgb};
    }

    /* 10. Direction. */
    import->right_to_left = 0;
    kind = styleAttrElem(v, from, "direction", "dir", nullptr, nullptr, nullptr, nullptr, 1, import);
    if (kind != 0) {
      anything = true;
      if (strcasecmp(v.get(), "rtl") == 0) import->right_to_left = 1;
    }

    /* 11. Family. */
    bool monospace = false;
    Value family;
    for (_node* n = from; n != nullptr; n = n->parent) {
      if (startNamed(n, "font") && FindAttrValuePtr(n, "face") != nullptr) break;
      const bool code = startNamed(n, "tt") || startNamed(n, "samp") || startNamed(n, "code") || startNamed(n, "kbd");
      // Asked before the monospace test, so a family declared on a code element itself wins over
      // face 4. A family farther out does not, because the loop has ended by then. A font element
      // with a face ends the search with nothing found, which leaves the face of step 3.
      lookUp(family, n, "font-family", import, true);
      if (code) {
        monospace = true;
        break;
      }
      if (family.found()) break;
    }
    if (family.found()) {
      anything = true;
      t.set(FONTID_FACE, faceOfFamily(process, import, family.get()));
    } else if (monospace || import->in_pre) {
      t.set(FONTID_FACE, 4);
    }

    /* 12. Highlight (table-cell backgrounds are not highlights). */
    for (_node* n = from; n != nullptr; n = n->parent) {
      if (named(n, "td") || named(n, "th")) break;
      lookUp(v, n, "background-color", import, true);
      if (!v.found()) continue;
      // The record is made on trial: if the background turns out not to be a known highlight it is
      // cleared again below. The nearest background ends the walk in either case, so one farther
      // out does not show through.
      if (!colour.present) colour = ColourRecord{true, true, 0, 0};
      const WORD flags = highlightFlags(v.get());
      if (flags != 0)
        colour.flags = flags;
      else if (colour.onlyHighlight)
        colour = ColourRecord{};
      break;
    }

    /* 13. The font shorthand, when nothing else spoke. */
    if (!anything || (colour.present && colour.onlyHighlight)) {
      kind = styleAttrElem(v, from, "font", nullptr, nullptr, nullptr, nullptr, nullptr, 1, import);
      if (kind != 0) {
        applyShorthand(process, import, v.get(), t);
      } else {
        const char* size = FindAttrValuePtr(styleNode, "size");
        if (size != nullptr && size[0] != '\0') t.set(FONTID_SIZE, htmlSizeAttribute(import, size, t.get(FONTID_SIZE)));
      }
    }

    /* 14. */
    if (import->heading_point_size != 0) t.setBits(kBold);
  }

  /* E. Restore the font of the enclosing font elements (also when nothing
   * is written, so the walk's font stack stays as it was). */
  auto restore = [&](STATUS result) {
    if (import->font_depth > HTMLIMPORT_FONT_DEPTH - 1) import->font_depth = HTMLIMPORT_FONT_DEPTH - 1;
    if (import->font_depth != 0) import->font_stack[import->font_depth] = t.font();
    import->font_depth = restoreDepth < HTMLIMPORT_FONT_DEPTH ? restoreDepth : HTMLIMPORT_FONT_DEPTH - 1;
    t.setFont(import->font_stack[import->font_depth]);
    return result;
  };

  /* C. The text. */
  LSXLsiSession* session = import->session != nullptr ? import->session : (process ? process->session : nullptr);
  RunText run;
  char* scratch = session != nullptr ? session->scratch_text : nullptr;
  STATUS status = NOERROR;
  // Holds for the last child of a span or font element that is followed by a text of exactly one
  // blank. That text node will write nothing itself, so its blank is added to this run.
  const bool appendSpace = node->next == nullptr && parent != nullptr &&
                           (startNamed(parent, "span") || startNamed(parent, "font")) && parent->next != nullptr &&
                           parent->next->type == type_text && parent->next->end == parent->next->start + 1 &&
                           buffer[parent->next->start] == ' ';
  if (import->in_pre) {
    /* Each line end is a line break (a NUL); the lines between are text
     * like any other, translated when the parse is UTF-8. */
    const bool fromUTF8 = import->charset_csid == kUTF8 || import->charset_csid == 0;
    NLS_PINFO info = 0;
    if (fromUTF8 && NLS_load_charset(kUTF8, &info) != NLS_SUCCESS) info = 0;
    // Twice the source length covers the longest translation, and a line end or a copied byte
    // takes one. Short text goes to the scratch buffer; a longer one gets a pool block, which is
    // recorded as owned so that it is given back.
    const DWORD room = 2 * sourceLength + 2;
    char* out = room <= QX_SCRATCH_TEXT_SIZE && scratch != nullptr
                    ? scratch
                    : static_cast<char*>(OmbryAllocatePtr(session, __LINE__, "html", room, FALSE));
    if (out == nullptr) {
      if (info != 0) NLS_unload_charset(info);
      return restore(ERR_MEMORY);
    }
    if (out != scratch) run.owned = out;
    DWORD written = 0;
    for (DWORD i = 0; i < sourceLength;) {
      if (source[i] == '\r' || source[i] == '\n') {
        // The NULs are part of the text, so run.length is what counts and the result must not be
        // handled as a C string: "a\nb" becomes three bytes, a, NUL and b.
        out[written++] = '\0';
        ++i;
        continue;
      }
      DWORD end = i;
      bool plain = true;
      while (end < sourceLength && source[end] != '\r' && source[end] != '\n') {
        const BYTE c = (BYTE)source[end++];
        plain = plain && ((c >= 0x20 && c < 0x7F) || c == '\t');
      }
      long translated = -1;
      // Lines of printable ASCII and tabs skip the translation. The charset is loaded once before
      // the loop and released once after it, not for each line.
      if (!plain && info != 0) translated = translate(info, source + i, end - i, out + written, room - 1 - written);
      if (translated < 0) {
        // Serves plain lines, parses in other charsets and failed translations alike: the source
        // bytes go in as they are, so no line is lost.
        memcpy(out + written, source + i, end - i);
        translated = (long)(end - i);
      }
      written += (DWORD)translated;
      i = end;
    }
    if (info != 0) NLS_unload_charset(info);
    run.bytes = out;
    run.length = written;
  } else {
    const char* from = source;
    DWORD length = sourceLength;
    // A blank at the start of the parent's range, ahead of its first child, is taken into this
    // run. With the parent starting at 10, the node at 11 and its end at 15, five bytes are
    // written instead of four.
    if (parent != nullptr && parent->first_child == node && parent->start < node->start &&
        parent->start < import->lexer->text_size && buffer[parent->start] == ' ') {
      from = buffer + parent->start;
      length = node->end - parent->start;
    }
    long translated = -1;
    /* Printable ASCII, tabs and line ends are the same bytes in LMBCS. */
    bool plain = true;
    for (DWORD i = 0; i < length && plain; ++i) {
      const BYTE c = (BYTE)from[i];
      plain = (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r';
    }
    if (plain && (import->charset_csid == kUTF8 || import->charset_csid == 0)) {
      // The run points straight into the lexer's buffer with no copy made. This is why adding the
      // trailing blank later must first move the text into a block of its own.
      run.bytes = from;
      run.length = length;
      translated = (long)length;
    } else if (import->charset_csid == kUTF8 || import->charset_csid == 0) {
      NLS_PINFO info = 0;
      if (NLS_load_charset(kUTF8, &info) == NLS_SUCCESS) {
        const DWORD room = 2 * length + 2;
        char* out = room <= QX_SCRATCH_TEXT_SIZE && scratch != nullptr
                        ? scratch
                        : static_cast<char*>(OmbryAllocatePtr(session, __LINE__, "html", room, FALSE));
        if (out == nullptr) {
          NLS_unload_charset(info);
          return restore(ERR_MEMORY);
        }
        if (out != scratch) run.owned = out;
        translated = translate(info, from, length, out, room - 1);
        NLS_unload_charset(info);
        if (translated > 0) {
          run.bytes = out;
          run.length = (DWORD)translated;
        }
      }
    }
    // Covers other charsets, a charset that could not be loaded, and a failed or empty
    // translation: the node's own bytes are used. A pool block taken for the attempt stays in
    // owned and is still given back further down.
    if (translated <= 0) {
      run.bytes = source;
      run.length = sourceLength;
    }
    if (run.length == 1 && run.bytes[0] == ' ' && spaceAfterSpan) {
      if (run.owned != nullptr) OmbryDeallocatePtr(session, run.owned);
      return restore(NOERROR);
    }
  }
  if (appendSpace) {
    /* One byte more: copy into a block with room when the text is not ours. */
    const bool ours = run.bytes != nullptr && (run.bytes == run.owned || run.bytes == scratch);
    if (!ours || (run.bytes == scratch && run.length + 1 > QX_SCRATCH_TEXT_SIZE)) {
      char* out = static_cast<char*>(OmbryAllocatePtr(session, __LINE__, "html", run.length + 2, FALSE));
      if (out == nullptr) {
        if (run.owned != nullptr) OmbryDeallocatePtr(session, run.owned);
        return restore(ERR_MEMORY);
      }
      // The old text may lie in the owned block, so it is copied before that block is given back.
      memcpy(out, run.bytes, run.length);
      if (run.owned != nullptr) OmbryDeallocatePtr(session, run.owned);
      run.owned = out;
      run.bytes = out;
    }
    const_cast<char*>(run.bytes)[run.length++] = ' ';
  }

  /* D. Emission, in runs a text record holds, cut between characters. */
  const WORD textSignature = import->right_to_left ? SIG_CDTEXT_FFE4 : SIG_CDTEXT;
  DWORD done = 0;
  // A long text becomes several text records. Each piece gets its own begin, colour and end
  // records when there is a colour, so every piece carries it.
  do {
    const DWORD piece = LMBCSCharacterCut(run.bytes + done, run.length - done, HTMLIMPORT_TEXT_RUN);
    if (colour.present) status = takeWorst(status, GenerateCDBeginToRec(textSignature, 0, import));
    status = takeWorst(status, GenerateCDTextToRec(run.bytes + done, (LONG)piece, t.prefix(), 0, import));
    // The colour record follows the text it belongs to and comes before the end record, with begin
    // and end carrying the same text signature. Keep this order when adding records to the
    // bracket.
    if (colour.present) {
      BYTE record[CDCOLOR_SIZE] = {};
      qxbytes::putU8(record, CD_SIGNATURE, (BYTE)SIG_CDCOLOR);
      qxbytes::putU8(record, CD_BYTE_LENGTH, CDCOLOR_SIZE);
      qxbytes::putU16(record, CDCOLOR_VALUE + COLOR_VALUE_FLAGS, colour.flags);
      qxbytes::putU8(record, CDCOLOR_VALUE + COLOR_VALUE_RED, (BYTE)(colour.rgb & 0xFF));
      qxbytes::putU8(record, CDCOLOR_VALUE + COLOR_VALUE_GREEN, (BYTE)((colour.rgb >> 8) & 0xFF));
      qxbytes::putU8(record, CDCOLOR_VALUE + COLOR_VALUE_BLUE, (BYTE)((colour.rgb >> 16) & 0xFF));
      // With a process the record goes to its output, otherwise to the import's own chain. A
      // failure is also noted in import->result, and the end record is written all the same so
      // that the bracket is closed.
      const STATUS written = process != nullptr
                                 ? CopyCDUpdated(reinterpret_cast<const char*>(record), SIG_CDCOLOR, CDCOLOR_SIZE,
                                                 &process->output)
                                 : CopyCDUpdatedToRec(reinterpret_cast<const char*>(record), SIG_CDCOLOR,
                                                      CDCOLOR_SIZE, import);
      if (written != NOERROR) import->result = (SWORD)written;
      status = takeWorst(status, written);
      status = takeWorst(status, GenerateCDEndToRec(textSignature, 0, import));
    }
    done += piece;
    // A cut of 0 would leave done where it is and the loop would not end.
    if (piece == 0) break;
  } while (done < run.length);
  // Stored before restore runs, because restore changes font_depth and the colour belongs to the
  // level this run was written at.
  if (colour.present && import->font_depth != 0 && import->font_depth < HTMLIMPORT_FONT_DEPTH)
    import->font_rgb_stack[import->font_depth] = colour.rgb;
  if (run.owned != nullptr) OmbryDeallocatePtr(session, run.owned);
  return restore(status);
}
