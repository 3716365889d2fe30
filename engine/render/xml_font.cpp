/*
 * The markup that opens the font of a run: font tags, or a span with CSS
 * properties, holding only what differs from the page's base font and from
 * the font written last. The closing tags go on the closing-tag stack.
 */
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <strings.h>

#include "engine/construct/colors.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/qxtext.h"
#include "engine/session/record_chain.h"
#include "engine/render/closing_stack.h"
#include "engine/render/markup_numbers.h"
#include "engine/render/xmltext.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "qxplenimar/rtitem.h"

using qxbytes::getU16;
using qxbytes::getU8;

namespace {

/* Suppression bits of SuppressFonts= (flag word C). */
const DWORD kSuppressFace = 0x1000;
const DWORD kSuppressSize = 0x2000;
const DWORD kSuppressAttributes = 0x4000;
const DWORD kSuppressColour = 0x8000;

const BYTE kBold = 0x01, kItalic = 0x02, kUnderline = 0x04, kStrike = 0x08;

bool superscript(BYTE a) { return (a & 0x90) == 0x10; }
bool subscript(BYTE a) { return (a & 0xA0) == 0x20; }

/* Formatted appends to the session's message text, never past it. */
struct markup {
  char* text;
  size_t room;
  size_t length = 0;
  bool cut = false; /* a put did not fit */

  /* The pieces one after the other, as snprintf("%s%s...") would put them:
   * all of them or, when they do not fit whole, none. A piece is the text
   * up to its NUL: literals are measured when the program is built. */
  void put(std::initializer_list<std::string_view> pieces) {
    if (length + 1 >= room) {
      cut = true;
      return;
    }
    size_t n = 0;
    for (const std::string_view piece : pieces) n += piece.size();
    if (n >= room - length) {
      text[length] = '\0';
      cut = true;
      return;
    }
    for (const std::string_view piece : pieces) {
      markupnumbers::copyPiece(text + length, piece.data(), piece.size());
      length += piece.size();
    }
    text[length] = '\0';
  }
  /* put({piece}) for a piece of n bytes (a kept opening): up to 128 bytes
   * copied without a call. */
  void putKept(const char* piece, size_t n) {
    if (length + 1 >= room) {
      cut = true;
      return;
    }
    if (n >= room - length) {
      text[length] = '\0';
      cut = true;
      return;
    }
    markupnumbers::copyMarkup(text + length, piece, n);
    length += n;
    text[length] = '\0';
  }
  void sync() { length = strnlen(text, room); }
  /* Drops what was put, leaving zeros where it stood: made at the write
   * position, the text's end is followed by zeros as before. */
  void clear() {
    memset(text, 0, length);
    length = 0;
  }
};

/* Where a run's markup is made: where AppendXMLText would put it, when it
 * goes there whole whatever its length (the write position on the text's
 * NUL, with more room behind it than the message text has), so that it
 * need not be copied; else the message text. */
char* markupPlace(xmlproperties_info* r) {
  char* const at = r->write_position;
  const size_t offset = (size_t)(at - r->buffer);
  if (at == nullptr || r->buffer == nullptr || offset >= r->capacity ||
      r->capacity - offset <= sizeof r->session->message3 || *at != '\0')
    return r->session->message3;
  return at;
}

/* What snprintf(out, room, "%s", text) leaves in out. */
void copyText(char* out, size_t room, const char* text) {
  if (room == 0) return;
  const size_t n = strnlen(text, room - 1);
  memmove(out, text, n);
  out[n] = '\0';
}

/* The colour as written: the colour record's RGB when it carries one that
 * counts, else the palette colour. */
void colourText(const BYTE* font, const BYTE* colour, bool fontTags, char* out, size_t room) {
  if (colour != nullptr && (getU16(colour, COLOR_VALUE_FLAGS) & COLOR_VALUE_FLAG_RGB)) {
    const BYTE red = getU8(colour, COLOR_VALUE_RED), green = getU8(colour, COLOR_VALUE_GREEN),
               blue = getU8(colour, COLOR_VALUE_BLUE);
    if (font[FONTID_COLOR] == 0 || (red | green | blue) != 0) {
      const markupnumbers::text value =
          fontTags ? markupnumbers::hexColour(red, green, blue) : markupnumbers::rgbColour(red, green, blue);
      copyText(out, room, value.c_str());
      return;
    }
  }
  char palette[COLOR_STRING_ROOM] = "";
  CalculateColorString(font[FONTID_COLOR], palette, fontTags ? COLOR_FORM_NAME : COLOR_FORM_CSS);
  copyText(out, room, palette);
}

static_assert(XML_FACE_GIVEN_ROOM >= QX_FACE_NAME_ROOM, "a face name as the font table gives it is kept whole");

/* The face name as the font table gives it ("" for an id it does not
 * hold); name has QX_FACE_NAME_ROOM bytes. */
void givenFace(xmlproperties_info* r, BYTE face, char* name) {
  name[0] = '\0';
  if (r->item != nullptr) r->item->FindFaceByID(face, name);
}

/* The face name given as name as written, with the symbol-font kind it
 * gives. */
void writtenFace(xmlproperties_info* r, const char* name, bool fontTags, char* out, size_t room) {
  const BYTE form = (BYTE)(1 | (fontTags ? 2 : 0) | ((r->flags_f & 0x2000) ? 4 : 0));
  const bool keep = room == sizeof r->face_written;
  if (keep && r->face_form == form && strcmp(r->face_given, name) == 0) {
    // The face of the run before, written the same way.
    memcpy(out, r->face_written, strlen(r->face_written) + 1);
    if (r->face_symbol_kind != 0) r->symbol_kind = r->face_symbol_kind;
    return;
  }
  WORD symbolKind = 0;
  copyText(out, room, name);
  if (r->flags_f & 0x2000) {  // ReplaceWingdings=
    WORD kind = 0;
    if (strncasecmp(out, "Wingding", 8) == 0) {
      kind = strchr(out, '2') != nullptr ? 2 : (strchr(out, '3') != nullptr ? 3 : 1);
    } else if (strcasecmp(out, "Webdings") == 0) {
      kind = 4;
    } else if (strcasecmp(out, "Symbol") == 0) {
      kind = 5;
    }
    if (kind != 0) {
      r->symbol_kind = kind;
      symbolKind = kind;
      copyText(out, room, r->substitute_fonts[5]);
    }
  }
  for (int i = 0; i < 5 && r->initial_fonts[i][0] != '\0'; ++i) {
    if (!qxtext::EqualNoCase(out, r->initial_fonts[i])) continue;
    copyText(out, room, r->substitute_fonts[i]);
    if (!fontTags) break;
  }
  if (keep) {
    memcpy(r->face_given, name, strlen(name) + 1);
    memcpy(r->face_written, out, strlen(out) + 1);
    r->face_symbol_kind = symbolKind;
    r->face_form = form;
  }
}

/* The face name as written, with the symbol-font kind it gives. */
void faceName(xmlproperties_info* r, BYTE face, bool fontTags, char* out, size_t room) {
  char name[QX_FACE_NAME_ROOM];
  givenFace(r, face, name);
  writtenFace(r, name, fontTags, out, room);
}

/* ---- font names in markup ----
 * A face name comes from the document (its font table) or from the
 * substitution options, and may hold any character. In a style attribute
 * each family of the name is written as it stands when it is a generic
 * family or a plain name (words of letters, digits, '-' and '_'), else as a
 * CSS string; the result is then escaped for the attribute. */

bool genericFamily(const std::string& family) {
  static const char* const kGeneric[] = {"serif", "sans-serif", "monospace", "cursive", "fantasy", "system-ui"};
  for (const char* g : kGeneric)
    if (strcasecmp(family.c_str(), g) == 0) return true;
  return false;
}

bool plainFamily(const std::string& family) {
  if (family.empty()) return false;
  bool wordStart = true;
  for (const char c : family) {
    const unsigned char u = (unsigned char)c;
    if (c == ' ') {
      if (wordStart) return false;  // two blanks in a row, or a leading one
      wordStart = true;
      continue;
    }
    if (wordStart && (isdigit(u) || c == '-')) return false;  // no identifier starts so
    if (!(isalnum(u) || c == '-' || c == '_') || u >= 0x80) return false;
    wordStart = false;
  }
  return !wordStart;
}

/* The characters of an LMBCS text: a character of several bytes is kept
 * whole (its later bytes may look like ASCII), or with references made a
 * numeric reference (right in every output set); a single control byte is
 * dropped; each ASCII byte goes through ascii. */
template <typename Ascii>
std::string eachCharacter(xmlproperties_info* r, const std::string& text, bool references, Ascii ascii) {
  std::string out;
  const BYTE* p = reinterpret_cast<const BYTE*>(text.data());
  for (size_t i = 0; i < text.size();) {
    WORD n = XMLCharLength(r, p + i, (DWORD)(text.size() - i));
    if ((n >= 2 || p[i] >= 0x80) && references) {
      size_t bytes = 0;
      const char32_t code = qxtext::CodePointAt(text, i, &bytes);
      if (bytes > n) n = (WORD)bytes;  // a character outside the BMP: two groups
      out += "&#" + std::to_string((unsigned long)code) + ";";
    } else if (n >= 2 || p[i] >= 0x80) {
      out.append(text, i, n);
    } else if (p[i] >= 0x20 && p[i] != 0x7F) {
      ascii(out, text[i]);
    }
    i += n > 0 ? n : 1;
  }
  return out;
}

std::string cssFamily(xmlproperties_info* r, const std::string& family) {
  if (genericFamily(family) || plainFamily(family)) return family;
  return "\"" + eachCharacter(r, family, false, [](std::string& out, char c) {
           if (c == '"' || c == '\\') out += '\\';
           out += c;
         }) + "\"";
}

std::string htmlEscapedName(xmlproperties_info* r, const std::string& text) {
  return eachCharacter(r, text, true, [](std::string& out, char c) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c; break;
    }
  });
}

/* The font-family value of a face name, escaped for a style attribute. */
std::string styleFamilies(xmlproperties_info* r, const char* name) {
  std::string value;
  const std::string all(name);
  size_t from = 0;
  while (from <= all.size()) {
    size_t comma = all.find(',', from);
    if (comma == std::string::npos) comma = all.size();
    std::string family = all.substr(from, comma - from);
    const size_t first = family.find_first_not_of(' ');
    const size_t last = family.find_last_not_of(' ');
    family = first == std::string::npos ? std::string() : family.substr(first, last - first + 1);
    if (!family.empty()) value += (value.empty() ? "" : ", ") + cssFamily(r, family);
    from = comma + 1;
  }
  return htmlEscapedName(r, value);
}

/* styleFamilies of the name (NULL when it is empty), made again only when
 * the name (or the set its characters are read in) is not that of the value
 * made last: a body's runs mostly share one face. A value too long to keep
 * is made into *spare. */
const char* styleFamiliesOnce(xmlproperties_info* r, const char* name, std::string* spare) {
  const NLS_PINFO set = r->session != nullptr && r->session->internal != nullptr ? r->session->internal->lmbcs : 0;
  if (r->family_name[0] == '\0' || r->family_charset != set || strcmp(r->family_name, name) != 0) {
    r->family_name[0] = '\0';
    *spare = styleFamilies(r, name);
    const size_t n = strlen(name);
    if (n == 0 || n >= sizeof r->family_name || spare->size() >= sizeof r->family_value ||
        strlen(spare->c_str()) != spare->size())
      return spare->empty() ? nullptr : spare->c_str();
    memcpy(r->family_value, spare->c_str(), spare->size() + 1);
    memcpy(r->family_name, name, n + 1);
    r->family_charset = set;
  }
  return r->family_value[0] != '\0' ? r->family_value : nullptr;
}

using closingstack::kindBit;

/* The bold, italic, superscript and subscript tags a run opens. The tags
 * open are asked once: each tag pushed here is of kinds no later one asks
 * about. */
void openAttributeTags(xmlproperties_info* r, markup& m, BYTE a, bool strong, bool all) {
  const uint32_t open = closingstack::runKindsOpen(r);
  const auto onStack = [open](uint32_t kinds) { return (open & kinds) != 0; };
  if ((a & kBold) && !onStack(kindBit(closingstack::kBKind) | kindBit(closingstack::kStrongKind))) {
    m.put({strong ? "<strong>" : "<b>"});
    closingstack::pushKind(r, strong ? closingstack::kStrongKind : closingstack::kBKind);
  }
  if ((a & kItalic) && !onStack(kindBit(closingstack::kIKind) | kindBit(closingstack::kEmKind))) {
    m.put({strong ? "<em>" : "<i>"});
    closingstack::pushKind(r, strong ? closingstack::kEmKind : closingstack::kIKind);
  }
  if (all) {
    if ((a & kUnderline) && !onStack(kindBit(closingstack::kUKind))) {
      m.put({"<u>"});
      closingstack::pushKind(r, closingstack::kUKind);
    }
    if ((a & kStrike) && !onStack(kindBit(closingstack::kStrikeKind) | kindBit(closingstack::kSKind))) {
      m.put({"<strike>"});
      closingstack::pushKind(r, closingstack::kStrikeKind);
    }
  }
  const bool scripts = all || (a & 0x80) == 0;
  if (scripts && superscript(a) && !onStack(kindBit(closingstack::kSupKind))) {
    m.put({"<sup>"});
    closingstack::pushKind(r, closingstack::kSupKind);
  }
  if (scripts && subscript(a) && !onStack(kindBit(closingstack::kSubKind))) {
    m.put({"<sub>"});
    closingstack::pushKind(r, closingstack::kSubKind);
  }
}

/* Font markup as attributes (StandardFontTags=). Out of line: spans are
 * the default. */
__attribute__((noinline)) void fontTags(xmlproperties_info* r, markup& m, const BYTE* f, const BYTE* colour,
                                        bool rtl) {
  const BYTE* base = r->base_font;
  const DWORD c = r->flags_c;
  const bool colourDiff = (r->force_font_color || f[FONTID_COLOR] != base[FONTID_COLOR] || colour != nullptr) &&
                          !(c & kSuppressColour);
  const bool faceDiff = (r->force_font_face || f[FONTID_FACE] != base[FONTID_FACE]) && !(c & kSuppressFace);
  const bool sizeDiff = (r->force_font_size || HTMLSizeFromPointSize(r, f[FONTID_SIZE]) !=
                                                   HTMLSizeFromPointSize(r, base[FONTID_SIZE])) &&
                        !(c & kSuppressSize);
  if (colourDiff || faceDiff || sizeDiff) {
    m.put({"<font"});
    if (colourDiff) {
      char value[COLOR_STRING_EXT_ROOM];
      colourText(f, colour, true, value, sizeof value);
      m.put({" color='", value, "'"});
    }
    if (sizeDiff) m.put({" size='", markupnumbers::decimal(HTMLSizeFromPointSize(r, f[FONTID_SIZE])), "'"});
    if (faceDiff) {
      char name[128];
      faceName(r, f[FONTID_FACE], true, name, sizeof name);
      // A face id in no font table has no name to give.
      if (name[0] != '\0') m.put({" face='", htmlEscapedName(r, name).c_str(), "'"});
    }
    if (rtl) {
      r->direction = 1;
      m.put({" dir='rtl'"});
    } else if (r->direction) {
      m.put({" dir='ltr'"});
    }
    m.put({">"});
    PushXMLStack(r, 0, "</font>");
  }
  const BYTE itemAttributes = r->item != nullptr ? r->item->default_font_attributes : 0;
  if (f[FONTID_ATTRIB] != itemAttributes && !(c & kSuppressAttributes)) {
    const bool strong = (r->flags_a & XMLA_WAI) || (r->flags_d & 0x1000);
    openAttributeTags(r, m, f[FONTID_ATTRIB], strong, true);
  }
}

/* Whether a span names the run's face. */
bool spanNamesFace(const xmlproperties_info* r, const BYTE* f) {
  return (r->force_font_face || f[FONTID_FACE] != r->base_font[FONTID_FACE]) && !(r->flags_c & kSuppressFace);
}

/* The declarations of a span's style: size, highlight, colour, decorations,
 * family and direction. given is the run's face name as the font table
 * gives it, where the span names the face. */
void spanDeclarations(xmlproperties_info* r, markup& m, const BYTE* f, const BYTE* colour, const BYTE* background,
                      bool rtl, bool alone, const char* given) {
  const BYTE* base = r->base_font;
  const DWORD c = r->flags_c;
  const BYTE a = f[FONTID_ATTRIB];
  const bool scripted = superscript(a) || subscript(a);
  if (!(c & kSuppressSize)) {
    if (r->force_font_size || f[FONTID_SIZE] != base[FONTID_SIZE]) {
      if ((r->flags_e & 0x400) && (r->flags_e & 0x1000)) {
        m.put({"font-size: ", markupnumbers::decimal((long)f[FONTID_SIZE] * 10), "%; "});
      } else if (r->flags_e & 0x400) {
        m.put({"font-size: ", markupnumbers::fixed(f[FONTID_SIZE] / 10.0, 3, 1), "em; "});
      } else {
        const int points = scripted ? (int)(f[FONTID_SIZE] * 0.8) : (int)f[FONTID_SIZE];
        m.put({"font-size: ", markupnumbers::decimal(points), "pt; "});
      }
    } else if (scripted) {
      m.put({"font-size: ", markupnumbers::decimal((int)(base[FONTID_SIZE] * 0.8)), "pt; "});
    }
  }
  if (colour != nullptr) {
    const WORD flags = getU16(colour, COLOR_VALUE_FLAGS);
    if (flags & COLOR_VALUE_FLAG_HIGHLIGHT_YELLOW) {
      m.put({"background: #ffffc2;"});
    } else if (flags & COLOR_VALUE_FLAG_HIGHLIGHT_PINK) {
      m.put({"background: #ffe0e6;"});
    } else if (flags & COLOR_VALUE_FLAG_HIGHLIGHT_BLUE) {
      m.put({"background: #e0ffff;"});
    }
  }
  const bool rgbRecord = colour != nullptr && (getU16(colour, COLOR_VALUE_FLAGS) & COLOR_VALUE_FLAG_RGB);
  if (!(c & kSuppressColour) && (r->force_font_color || f[FONTID_COLOR] != base[FONTID_COLOR] || rgbRecord)) {
    char value[COLOR_STRING_EXT_ROOM];
    colourText(f, colour, false, value, sizeof value);
    m.put({"color: ", value, "; "});
    if (background != nullptr)
      m.put({"background-color: ",
             markupnumbers::rgbColour(getU8(background, COLOR_VALUE_RED), getU8(background, COLOR_VALUE_GREEN),
                                      getU8(background, COLOR_VALUE_BLUE)),
             ";"});
  }
  if (a != base[FONTID_ATTRIB] && !(c & kSuppressAttributes)) {
    if (!alone && (a & kUnderline) && (a & kStrike)) {
      m.put({"text-decoration: underline line-through; "});
    } else if (!alone && (a & kUnderline)) {
      m.put({"text-decoration: underline; "});
    } else if (!alone && (a & kStrike)) {
      m.put({"text-decoration: line-through; "});
    } else if (r->no_underline) {
      m.put({"text-decoration: none; "});
    }
    if (r->css3 & 0x2) {
      const char* shade = (r->css3 & 0x1) ? "rgba(0,0,0,.2)" : "#888888";
      const BYTE effect = a & 0xB0;
      if (effect == 0x90 || effect == 0xA0 || effect == 0x80) {
        if (r->flags_d & XMLD_LOG_IMPROVEMENTS) ++r->clear_break_count;
        if (effect == 0x90) m.put({"text-shadow: 1px 0px 1px ", shade, "; "});
        if (effect == 0xA0) m.put({"text-shadow: -1px -1px 1px ", shade, "; "});
        if (effect == 0x80) m.put({"text-shadow: 2px 2px 1px ", shade, "; "});
      }
    }
  } else if (a == base[FONTID_ATTRIB] && r->no_underline && !(a & kUnderline)) {
    m.put({"text-decoration: none; "});
  }
  if (spanNamesFace(r, f)) {
    char name[128];
    writtenFace(r, given, false, name, sizeof name);
    // A face id in no font table has no name: an empty family is no CSS.
    std::string spare;
    const char* families = name[0] != '\0' ? styleFamiliesOnce(r, name, &spare) : nullptr;
    if (families != nullptr) m.put({"font-family: ", families, "; "});
  }
  if (rtl) {
    r->direction = 1;
    m.put({"direction: rtl;"});
  } else if (r->direction) {
    m.put({"direction: ltr;"});
  }
}

static_assert(sizeof(xmlspan_source) == 56, "a span's source has no gaps between its fields");

/* Whether two sources are the same, eight bytes at a time: the fonts
 * first, which mostly tell. */
bool sameSource(const xmlspan_source& x, const xmlspan_source& y) {
  const char* a = reinterpret_cast<const char*>(&x);
  const char* b = reinterpret_cast<const char*>(&y);
  uint64_t u, v;
  memcpy(&u, a, 8);
  memcpy(&v, b, 8);
  if (u != v) return false;
  uint64_t differ = 0;
  for (size_t at = 8; at < sizeof x; at += 8) {
    memcpy(&u, a + at, 8);
    memcpy(&v, b + at, 8);
    differ |= u ^ v;
  }
  return differ == 0;
}

/* What a span's opening is made from, but for the face name, for an
 * opening that begins at from in the markup. False where it is not the
 * markup's first text (as it always is), or its declarations do more than
 * write (a text shadow is counted) or take a button's background. */
bool spanSource(const xmlproperties_info* r, const BYTE* f, const BYTE* colour, const BYTE* background, bool rtl,
                bool alone, bool styleOnly, size_t from, xmlspan_source* k) {
  const BYTE a = f[FONTID_ATTRIB];
  const bool attributes = a != r->base_font[FONTID_ATTRIB] && !(r->flags_c & kSuppressAttributes);
  if (background != nullptr || (attributes && (r->css3 & 0x2) && (a & 0x80)) || from != 0) return false;
  memcpy(k->font, f, 4);
  memcpy(k->base, r->base_font, 4);
  k->has_colour = colour != nullptr;
  if (colour != nullptr) {
    memcpy(k->colour, colour, sizeof k->colour);
  } else {
    memset(k->colour, 0, sizeof k->colour);
  }
  k->alone = attributes && (a & (kUnderline | kStrike)) && alone;
  k->direction = rtl ? 2 : r->direction != 0 ? 1 : 0;
  k->no_underline = r->no_underline != 0;
  k->forcing = (BYTE)((r->force_font_face ? 1 : 0) | (r->force_font_size ? 2 : 0) | (r->force_font_color ? 4 : 0));
  k->style_only = styleOnly;
  k->css3 = r->css3;
  k->unused = 0;
  k->flags_c = r->flags_c;
  k->flags_e = r->flags_e;
  k->flags_f = r->flags_f;
  k->charset = r->session != nullptr && r->session->internal != nullptr ? r->session->internal->lmbcs : 0;
  k->brace_open = r->brace_open;
  k->brace_close = r->brace_close;
  return true;
}

/* Writes the opening kept for the source and face name, with what making
 * it left: the closing tag on the stack, the face's symbol kind and the
 * direction. False when none is kept. With given NULL the name is the one
 * the face table of stamp table gives (0: none), which need not be looked
 * up: an entry made from that table holds it. An entry found by the name
 * takes the table's stamp. Inline: asked for every span a run opens. */
__attribute__((always_inline)) inline bool keptSpan(xmlproperties_info* r, markup& m, const xmlspan_source& k,
                                                    const char* given, uint64_t table, bool rtl) {
  const size_t count = r->span_memo_count < XML_SPAN_MEMO_ENTRIES ? r->span_memo_count : XML_SPAN_MEMO_ENTRIES;
  for (auto* entry = r->span_memo, *end = r->span_memo + count; entry != end; ++entry) {
    auto& memo = *entry;
    if (!sameSource(memo.source, k)) continue;
    if (given == nullptr ? memo.face_table != table : strcmp(memo.face_given, given) != 0) continue;
    memo.face_table = table;
    if (memo.length > 0) m.putKept(memo.text, memo.length);
    if (memo.symbol_kind != 0) r->symbol_kind = memo.symbol_kind;
    if (rtl) r->direction = 1;
    if (memo.pushed) closingstack::pushKind(r, closingstack::kSpanKind);
    return true;
  }
  return false;
}

/* Keeps the opening the markup holds, made from the source and face name
 * (given by the face table of stamp table), unless a piece of it did not
 * fit (the same text then need not fit again) or it is too long to keep. */
void keepSpan(xmlproperties_info* r, const markup& m, const xmlspan_source& k, const char* given, uint64_t table,
              bool pushed) {
  const size_t length = m.length;
  if (m.cut || length >= XML_SPAN_MEMO_ROOM) return;
  BYTE slot = r->span_memo_count;
  if (slot < XML_SPAN_MEMO_ENTRIES) {
    ++r->span_memo_count;
  } else {
    slot = r->span_memo_next < XML_SPAN_MEMO_ENTRIES ? r->span_memo_next : 0;
    r->span_memo_next = (BYTE)((slot + 1) % XML_SPAN_MEMO_ENTRIES);
  }
  auto& memo = r->span_memo[slot];
  memo.source = k;
  memcpy(memo.face_given, given, strlen(given) + 1);
  memo.face_table = table;
  memo.symbol_kind = r->symbol_kind;
  memo.length = (WORD)length;
  memo.pushed = pushed;
  memcpy(memo.text, m.text, length);
}

/* Makes a span's opening no kept one stands for, and keeps it when k (its
 * source) is given. Apart, as most runs find theirs kept, so that their
 * way saves no registers for this one. */
__attribute__((noinline)) void makeSpan(xmlproperties_info* r, markup& m, const BYTE* f, const BYTE* colour,
                                        const BYTE* background, bool rtl, bool alone, bool styleOnly,
                                        const char* given, const xmlspan_source* k, uint64_t table) {
  const WORD signature = r->current_record != nullptr ? r->current_record->signature : 0;
  const bool button = signature == SIG_CDBUTTON && background != nullptr;
  const bool textButton = button && (r->flags_f & 0x8000);
  m.cut = false;
  bool pushed = false;
  const char* open = r->brace_open != nullptr ? r->brace_open : "";
  if (button && !textButton) {
    m.put({"<button disabled=\"disabled\" type=\"button\" style=\"", open});
  } else if (textButton) {
    m.put({"<div class='buttonbg' bgcolor='#e4e4e4'><span style=\"background-color:#e4e4e4;", open});
  } else if (!styleOnly) {
    m.put({"<span style=\"", open});
  }
  spanDeclarations(r, m, f, colour, background, rtl, alone, given);
  if (m.length < 15) {
    // Nothing worth a span.
    m.clear();
  } else if (!styleOnly) {
    m.put({r->brace_close != nullptr ? r->brace_close : "", "\""});
    if (button && !textButton) {
      m.put({">"});
      PushXMLStack(r, 0, "</button>");
    } else if (textButton) {
      // Closed in the order they were opened: the span first.
      m.put({">"});
      PushXMLStack(r, 0, "</div>");
      PushXMLStack(r, 0, "</span>");
    } else if (signature == SIG_CDEMBEDDEDCTL && background != nullptr) {
      m.put({" />"});
    } else {
      m.put({">"});
      PushXMLStack(r, 0, "</span>");
      pushed = true;
    }
  }
  if (k != nullptr) keepSpan(r, m, *k, given, table, pushed);
}

/* Closes the tags of the attributes was has and a has not, of those open
 * (the kinds open), into the markup. Out of line: mostly the run before
 * closed them all at its end. */
__attribute__((noinline)) void closeDroppedAttributes(xmlproperties_info* r, markup& m, BYTE was, BYTE a,
                                                      uint32_t open) {
  const auto close = [r, &m, open](int kind, const char* tag) {
    return (open & kindBit(kind)) != 0 && PopXMLStackToBuffer(r, 0, tag, 1, 1, m.text, (DWORD)m.room, 0, 0, 0);
  };
  if ((was & kBold) && !(a & kBold)) {
    if (!close(closingstack::kBKind, "</b>")) close(closingstack::kStrongKind, "</strong>");
  }
  if ((was & kItalic) && !(a & kItalic)) {
    if (!close(closingstack::kIKind, "</i>")) close(closingstack::kEmKind, "</em>");
  }
  if (superscript(was) && !superscript(a)) close(closingstack::kSupKind, "</sup>");
  if (subscript(was) && !subscript(a)) close(closingstack::kSubKind, "</sub>");
  m.sync();
}

void spanMarkup(xmlproperties_info* r, markup& m, const BYTE* f, const BYTE* colour, const BYTE* background,
                bool rtl, bool alone, bool styleOnly) {
  const BYTE* base = r->base_font;
  const BYTE* last = r->last_font;
  const DWORD c = r->flags_c;
  const BYTE a = f[FONTID_ATTRIB];

  if (!styleOnly) {
    const bool faceChanged = f[FONTID_FACE] != last[FONTID_FACE] && !(c & kSuppressFace);
    const bool colourChanged =
        (f[FONTID_COLOR] != last[FONTID_COLOR] || colour != nullptr) && !(c & kSuppressColour);
    const bool sizeChanged = f[FONTID_SIZE] != last[FONTID_SIZE] && !(c & kSuppressSize);
    // A span open is closed as a run's end closes it, with no font tags
    // closed; the markup made at the write position goes after it (a flush
    // may even have moved the text).
    if ((faceChanged || colourChanged || sizeChanged) && closingstack::spanOpen(r)) {
      PopXMLRunEnd(r, 0, 0);
      if (m.text != r->session->message3) m.text = markupPlace(r);
    }
  }
  if (r->named_style_has_font) {
    memcpy(r->last_font, r->named_style_font, 4);
    return;
  }
  const bool forcing = r->force_font_face || r->force_font_size || r->force_font_color;
  bool span = !(memcmp(f, base, 4) == 0 && colour == nullptr && !forcing);
  // The stack is asked last: most runs differ from the font before.
  if (span && memcmp(f, last, 4) == 0 && colour == nullptr && !rtl && !r->direction && closingstack::spanOnTop(r))
    span = false;
  if (span) {
    // A span from the same source as one made before is that one again.
    // Its face name is looked up only when no span made from the same
    // face table stands for it.
    char given[QX_FACE_NAME_ROOM];
    given[0] = '\0';
    const bool names = spanNamesFace(r, f);
    const uint64_t table = names && r->item != nullptr ? r->item->FaceTableStamp() : 0;
    xmlspan_source k;
    const bool keepable = spanSource(r, f, colour, background, rtl, alone, styleOnly, m.length, &k);
    bool kept = keepable && keptSpan(r, m, k, nullptr, table, rtl);
    if (!kept && names) {
      givenFace(r, f[FONTID_FACE], given);
      kept = keepable && keptSpan(r, m, k, given, table, rtl);
    }
    if (!kept) makeSpan(r, m, f, colour, background, rtl, alone, styleOnly, given, keepable ? &k : nullptr, table);
  }
  if (styleOnly) return;
  // Attributes the last font had and this run has not. Their closes are
  // appended to the text, which is measured again then. A close of a tag
  // not open closes nothing: mostly the run before closed them all at its
  // end, and the tags open, asked once, answer without a pop. A pop only
  // takes tags off, so none opens in between.
  const BYTE was = last[FONTID_ATTRIB];
  const uint32_t open = closingstack::runKindsOpen(r);
  if (open != 0 && (((was & kBold) && !(a & kBold)) || ((was & kItalic) && !(a & kItalic)) ||
                    (superscript(was) && !superscript(a)) || (subscript(was) && !subscript(a)))) [[unlikely]]
    closeDroppedAttributes(r, m, was, a, open);
  if (a != base[FONTID_ATTRIB] && !(c & kSuppressAttributes))
    openAttributeTags(r, m, a, (r->flags_a & XMLA_WAI) != 0, false);
}

}  // namespace

STATUS CalculateXMLFontString(const BYTE* font, const BYTE* colour, const BYTE* background, xmlproperties_info* r,
                              int buildOnly, int, int rightToLeft, int alone, int styleOnly) {
  if (r == nullptr || r->session == nullptr || font == nullptr) return ERR_BAD_ARGUMENT;
  markup m{buildOnly ? r->session->message3 : markupPlace(r), sizeof r->session->message3};
  m.text[0] = '\0';
  r->symbol_kind = 0;
  const WORD signature = r->current_record != nullptr ? r->current_record->signature : 0;
  const bool suppressAll = (r->flags_c & 0xF000) == 0xF000 && signature != SIG_CDBUTTON;
  bool named = false;
  if (!suppressAll) {
    if ((r->flags_a & XMLA_STANDARD_FONT_TAGS) || (r->flags_d & 0x1000)) {
      fontTags(r, m, font, colour, rightToLeft != 0);
    } else {
      spanMarkup(r, m, font, colour, background, rightToLeft != 0, alone != 0, styleOnly != 0);
      named = r->named_style_has_font != 0;
    }
  }
  if (named) return NOERROR;  // the named style's font stands for the run
  STATUS st = NOERROR;
  if (m.text != r->session->message3) {
    r->write_position = m.text + m.length;
  } else if (!buildOnly && m.length > 0) {
    st = AppendXMLText(r, m.text, (DWORD)m.length);
  }
  memcpy(r->last_font, font, 4);
  return st;
}
