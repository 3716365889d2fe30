/*
 * Buttons: the rendered document cannot run a button's action, so each
 * CDBUTTON of a button hotspot becomes a disabled button (or, with
 * TextButtons=, a grey box with the label in square brackets): the opening
 * markup of the label's font, the label escaped like body text, an italic
 * note that the action is disabled, and the closing tags.
 */
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "engine/render/xml_blocks.h"
#include "engine/render/xml_chars.h"
#include "engine/render/xmlhotspot.h"
#include "engine/render/xmltext.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/debug_level.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/qxtext.h"
#include "html/cleaner/markweave.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/nls.h"

using qxbytes::getU16;

namespace {

/* TextButtons= (flag word F). */
const DWORD kTextButtons = 0x8000;
const char kLabelNote[] = " (disabled)";
const char kButtonNote[] = "(disabled button)";

void trace(const char* text) {
  if (debug_level > 2) AddInLogMessageText("%s", NOERROR, text);
}

/* The colour value of a record of signature that is the next record or
 * the one after it, whole; NULL when there is none. */
const BYTE* colourValueAfter(record_storage* button, WORD signature) {
  record_storage* n = xmlblocks::next(button);
  for (int i = 0; i < 2 && n != nullptr; ++i, n = xmlblocks::next(n))
    if (n->signature == signature && n->data != nullptr && n->length >= CDCOLOR_SIZE)
      return reinterpret_cast<const BYTE*>(n->data) + CDCOLOR_VALUE;
  return nullptr;
}

/* The output character set, loaded for one button. */
class outputset {
 public:
  explicit outputset(WORD csid) : csid_(csid) {}
  ~outputset() {
    if (info_ != 0) NLS_unload_charset(info_);
  }
  outputset(const outputset&) = delete;
  outputset& operator=(const outputset&) = delete;
  NLS_STATUS translate(const BYTE* p, WORD n, BYTE* out, WORD* outLength) {
    if (!tried_) {
      tried_ = true;
      if (NLS_load_charset(csid_, &info_) != NLS_SUCCESS) info_ = 0;
    }
    if (info_ == 0) return NLS_CHARSETNOTFOUND;
    return NLS_translate(p, n, out, outLength, NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM, info_);
  }

 private:
  WORD csid_;
  NLS_PINFO info_ = 0;
  bool tried_ = false;
};

struct labelwriter {
  xmlproperties_info* r;
  XMLCharsets sets;
  outputset output;
  STATUS status = NOERROR;

  void put(const char* s, size_t n) {
    if (status == NOERROR) status = AppendXMLText(r, s, (DWORD)n);
  }
  void put(const char* s) { put(s, strlen(s)); }
  void flushWhenDue() {
    const DWORD point = XMLFlushPoint(r);
    if (status != NOERROR || point == 0 || (DWORD)XMLTextBound(r) <= point) return;
    status = XMLFlushIfDue(r);
  }
};

/* A character of several bytes (or a high byte outside symbol fonts) that
 * has no entity name: its numeric reference when the output set, set 32 or
 * set 160 holds it. Returns the bytes consumed. */
WORD translatedCharacter(labelwriter& w, const BYTE* p, WORD n, const BYTE* next, WORD nextLength) {
  char unit[XML_CHAR_REF_ROOM + 8];
  const WORD half = XMLSurrogateUnit(p, n);
  if (half != 0) {
    // Two halves of a character past the first plane are one reference.
    const WORD low = next != nullptr ? XMLSurrogateUnit(next, nextLength) : 0;
    if (half < 0xDC00 && low >= 0xDC00) {
      const uint32_t code = 0x10000u + ((uint32_t)(half - 0xD800) << 10) + (uint32_t)(low - 0xDC00);
      w.put(unit, (size_t)snprintf(unit, sizeof unit, "&#%u;", code));
      return (WORD)(n + nextLength);
    }
    w.put("&#65533;");
    return n;
  }
  const WORD csid = w.r->charset;
  BYTE t[16];
  WORD tl = sizeof t;
  NLS_STATUS st = w.output.translate(p, n, t, &tl);
  if (st == NLS_SUCCESS && tl == 1 && t[0] == '?' && csid != NLS_CS_ISO8859_1) {
    tl = sizeof t;
    st = w.sets.Translate(NLS_CS_ISO8859_1, p, n, t, &tl);
  }
  if (st == NLS_SUCCESS && tl == 1 && t[0] == '?' && csid != NLS_CS_UNICODE) {
    tl = sizeof t;
    st = w.sets.Translate(NLS_CS_UNICODE, p, n, t, &tl);
  }
  if (st == NLS_SUCCESS) {
    // A character the output set holds leaves as its reference all the
    // same: platform bytes are right in no output set.
    size_t bytes = 0;
    const char32_t code = qxtext::CodePointAt(std::string_view(reinterpret_cast<const char*>(p), n), 0, &bytes);
    w.put(unit, (size_t)snprintf(unit, sizeof unit, "&#%lu;", (unsigned long)code));
    return n;
  }
  if (n == 3 && p[0] == 0x14 && p[1] == 0x20 && p[2] == 0xAC) {
    w.put("&euro;");
  } else if (n == 2 && p[0] == 0x01 && p[1] == 0x76 && !(w.r->flags_b & 0x400)) {
    w.put("&trade;");
  } else if (n == 2 && p[0] == 0x01 && p[1] == 0x76) {
    // Without the extended names: the numeric reference, never the
    // platform's bytes.
    w.put("&#8482;");
  } else {
    w.put("&#65533;");
  }
  return n;
}

/* A single byte above 0x80 of a symbol font without replacement. */
void highByte(labelwriter& w, BYTE b, NLS_PINFO lmbcs) {
  char unit[XML_CHAR_REF_ROOM + 8];
  const char* name = lookupExtended(lmbcs, reinterpret_cast<const char*>(&b), 1);
  if (name != nullptr) {
    w.put(unit, (size_t)snprintf(unit, sizeof unit, "&%s;", name));
    return;
  }
  BYTE t[8];
  WORD tl = sizeof t;
  if (w.sets.Translate(NLS_CS_ISO8859_1, &b, 1, t, &tl) != NLS_SUCCESS || tl == 0) {
    w.put(reinterpret_cast<const char*>(&b), 1);
  } else if (t[0] == '?') {
    BYTE u[8];
    WORD ul = sizeof u;
    if (w.sets.Translate(NLS_CS_UNICODE, &b, 1, u, &ul) == NLS_SUCCESS && ul == 2) {
      w.put(unit, (size_t)snprintf(unit, sizeof unit, "&#%u;", (unsigned)(u[1] * 256 + u[0])));
    } else {
      w.put(reinterpret_cast<const char*>(&b), 1);
    }
  } else {
    w.put(unit, (size_t)snprintf(unit, sizeof unit, "&#%u;", (unsigned)t[0]));
  }
}

void writeLabel(labelwriter& w, const char* label, size_t length, BYTE face) {
  xmlproperties_info* r = w.r;
  LSXLsiSession* s = r->session;
  const NLS_PINFO lmbcs = s->internal != nullptr ? s->internal->lmbcs : OSGetLMBCSCLS();
  const bool xmlEntities = (r->flags_c & XMLC_XML_ENTITIES) != 0;
  const bool extendedOff = (r->flags_b & 0x400) != 0;
  const bool preserve = (r->flags_a & XMLA_PRESERVE_SPACES) != 0;
  const char* nbsp = r->nbsp != nullptr ? r->nbsp : "&nbsp;";
  const BYTE* t = reinterpret_cast<const BYTE*>(label);
  char unit[XML_CHAR_REF_ROOM + 8];
  WORD column = 0;
  size_t i = 0;
  while (i < length && w.status == NOERROR) {
    const BYTE b = t[i];
    const WORD n = XMLCharLength(lmbcs, t + i, (DWORD)(length - i));
    const bool symbol = r->symbol_kind != 0 && n == 1;
    // A symbol font shows the glyph of the character's code in the font.
    const BYTE code = r->symbol_kind != 0 ? XMLSymbolFontCode(t + i, n) : 0;
    const char* glyph = code != 0 ? lookupSymbolReplacement(code, r->symbol_kind, !xmlEntities) : nullptr;
    bool tab = false;
    if (glyph != nullptr) {
      w.put(glyph);
      i += n;
    } else if (n >= 2 || (b >= 0x80 && !symbol)) {
      const char* name = xmlEntities ? nullptr : lookupExtended(lmbcs, label + i, n);
      if (name != nullptr) {
        w.put(unit, (size_t)snprintf(unit, sizeof unit, "&%s;", name));
        i += n;
      } else {
        const size_t after = i + n;
        const WORD nextLength = after < length ? XMLCharLength(lmbcs, t + after, (DWORD)(length - after)) : 0;
        i += translatedCharacter(w, t + i, n, nextLength ? t + after : nullptr, nextLength);
      }
    } else if (!symbol && XMLCharCutShort(lmbcs, t + i, (DWORD)(length - i))) {
      w.put(XML_CUT_CHARACTER);
      ++i;
    } else if (symbol && xmlEntities && b >= 0x80) {
      w.put(unit, (size_t)snprintf(unit, sizeof unit, "&#%u;", (unsigned)(code != 0 ? code : b)));
      ++i;
    } else {
      ++i;
      switch (b) {
        case 0xFF: w.put(nbsp); break;
        case '"': w.put("&quot;"); break;
        case '&': w.put("&amp;"); break;
        case '<': w.put("&lt;"); break;
        case '>': w.put("&gt;"); break;
        case '\t': {
          tab = true;
          if (r->tab_width == 0) {
            w.put(" ");
          } else {
            const int count = XMLTabEms(r, label, length, column);
            for (int k = 0; k < count && w.status == NOERROR; ++k) w.put("&#8195;");
          }
          column = 0;
          break;
        }
        case ' ':
          if (const size_t count = XMLNbspCount(t, i, length, preserve, face)) {
            for (size_t k = 0; k < count && w.status == NOERROR; ++k) w.put(nbsp);
            i += count - 1;
          } else {
            w.put(" ");
          }
          break;
        case '-':
          w.put(XMLHyphenText(t, i, length));
          break;
        case 0xAD: w.put("&iexcl;"); break;
        case 0xA8: w.put("&iquest;"); break;
        case 0xA9:
          // Without the extended names: the numeric reference (the byte is
          // no character of the output set).
          w.put(extendedOff ? "&#174;" : "&reg;");
          break;
        case 0x9C: w.put("&pound;"); break;
        case 0xBD: w.put("&cent;"); break;
        case 0xBE: w.put("&yen;"); break;
        case 0xB8: w.put("&copy;"); break;
        default:
          if (b > 0x80) {
            highByte(w, b, lmbcs);
          } else {
            w.put(reinterpret_cast<const char*>(&b), 1);
          }
          break;
      }
    }
    w.flushWhenDue();
    if (r->tab_width > 2 && !tab) {
      if (++column >= r->tab_width) column = 0;
    }
  }
}

}  // namespace

STATUS ProcessXMLButton(xmlproperties_info* r, WORD) {
  if (r == nullptr || r->session == nullptr || r->buffer == nullptr) return ERR_BAD_ARGUMENT;
  reset_shift(r, 1, 0);
  reset_shift(r, 2, 0);
  r->write_position = r->buffer + MeasureXMLText(r);
  trace("ProcessXMLButton - IN");
  record_storage* button = r->current_record;
  if (button == nullptr || button->signature != SIG_CDBUTTON) return NOERROR;

  trace("ProcessXMLButton - About to check color value");
  const BYTE* colour = colourValueAfter(button, SIG_CDCOLOR);
  const BYTE* background = colourValueAfter(button, SIG_CDBACKGROUNDCOLOR);
  BYTE font[4] = {};
  if (button->data != nullptr && button->length >= CDBUTTON_FONTID + 4)
    memcpy(font, button->data + CDBUTTON_FONTID, 4);
  // A button made without a label font has size 0: its label would not
  // show. It takes the document's default size.
  if (font[FONTID_SIZE] == 0) font[FONTID_SIZE] = r->base_font[FONTID_SIZE] != 0 ? r->base_font[FONTID_SIZE] : 10;

  const DWORD before = MeasureXMLText(r);
  xmlstack_info* const top = r->stack1;
  if (CalculateXMLFontString(font, colour, background, r, 0, 0, 0, 0, 0) != NOERROR) {
    // The markup that could not be written leaves no closing tag behind.
    PopXMLStackToPointToBuffer(r, 0, top, nullptr, 0);
    return 257;
  }
  const DWORD after = MeasureXMLText(r);
  const DWORD written = after - before;
  if (written > 0 && before >= written && memcmp(r->buffer + before - written, r->buffer + before, written) == 0) {
    // The same markup as just before it: the font is open already.
    const bool hadFont = memmem(r->buffer + before, written, "<font", 5) != nullptr;
    XMLHotspotCutText(r, before);
    if (hadFont) PopXMLStack(r, 0, "</font>", 0, 1, 0, 0, 0);
  }

  // The label lies within the record, up to a NUL.
  const char* label = "";
  size_t length = 0;
  if (button->data != nullptr && button->length > CDBUTTON_TEXT) {
    label = button->data + CDBUTTON_TEXT;
    length = qxtext::BytesBeforeNul({label, (size_t)(button->length - CDBUTTON_TEXT)});
  }
  // Both notes fit the record's text whole.
  static_assert(sizeof kLabelNote <= sizeof r->disabled_action_note &&
                sizeof kButtonNote <= sizeof r->disabled_action_note);
  if (button->length > CDBUTTON_TEXT) {
    memcpy(r->disabled_action_note, kLabelNote, sizeof kLabelNote);
  } else {
    memcpy(r->disabled_action_note, kButtonNote, sizeof kButtonNote);
  }

  const bool textButtons = (r->flags_f & kTextButtons) != 0;
  labelwriter w{r, XMLCharsets(), outputset(r->charset)};
  if (textButtons) w.put("[");
  writeLabel(w, label, length, font[FONTID_FACE]);
  if (w.status == NOERROR) {
    // In italics, unless the label is in italics already.
    const bool italic = TagOnXMLStack(r, 0, "</i>", 0) != 0;
    if (!italic) w.put("<i>", 3);
    w.put(r->disabled_action_note);
    if (!italic) w.put("</i>", 4);
  }
  memset(r->disabled_action_note, 0, sizeof r->disabled_action_note);
  if (textButtons) w.put("]");
  // The label's font tags, each closed down to itself.
  PopXMLRunTags(r, 0);
  if (!textButtons) {
    PopXMLStack(r, 0, "</button>", 1, 1, 0, 0, 0);
  } else {
    if (TagOnXMLStack(r, 0, "</span>", 1)) PopXMLStack(r, 0, "</span>", 1, 1, 0, 0, 0);
    // Only a button with a background gets a box of its own; without one
    // the "</div>" on top is the paragraph's, which goes on after it.
    if (background != nullptr && TagOnXMLStack(r, 0, "</div>", 1)) PopXMLStack(r, 0, "</div>", 1, 1, 0, 0, 0);
  }
  r->write_position = r->buffer + MeasureXMLText(r);
  trace("ProcessXMLButton - OUT");
  return w.status == ERR_MEMORY ? ERR_MEMORY : NOERROR;
}
