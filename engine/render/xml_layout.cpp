/*
 * Positioned content: layout regions (a box of fixed size holding text and
 * field boxes at twip positions) and layers (a positioned block of rich
 * text), each a div placed with inline CSS.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/construct/lengths.h"
#include "engine/render/xml_blocks.h"
#include "engine/render/xmlforms.h"
#include "engine/render/xmlparagraph.h"
#include "engine/render/xmltext.h"
#include "engine/render/xmlwalk.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"

using xmlblocks::u16;
using xmlblocks::u8;

namespace {

// The values sit in one flags word and are tested with an order of precedence in boxOpening:
// centre before right, left-to-right before right-to-left, and no-border over border.
const DWORD kBoxBorder = 0x00000001;
const DWORD kBoxLeftToRight = 0x01000000;
const DWORD kBoxRightToLeft = 0x02000000;
const DWORD kBoxNoBorder = 0x10000000;
const DWORD kBoxCentre = 0x20000000;
const DWORD kBoxRight = 0x40000000;
const DWORD kBoxMiddle = 0x80000000;

// Sets the write position again from the measured length of the text. It is called after renderers
// that may have added text, so that the next append starts where the buffer's text really ends.
void toEnd(xmlproperties_info* r) { r->write_position = r->buffer + MeasureXMLText(r); }

STATUS put(xmlproperties_info* r, const std::string& text) {
  return AppendXMLText(r, text.data(), (DWORD)text.size());
}

// An unset brace counts as an empty string; building a std::string from a null pointer would be
// undefined.
const char* openBrace(const xmlproperties_info* r) { return r->brace_open != nullptr ? r->brace_open : ""; }
const char* closeBrace(const xmlproperties_info* r) { return r->brace_close != nullptr ? r->brace_close : ""; }

// A missing or short record reads as 0, so flags taken from it count as all clear.
DWORD u32(const record_storage* node, DWORD offset) {
  if (node == nullptr || node->data == nullptr || node->length < offset + 4) return 0;
  return qxbytes::getU32(node->data, offset);
}

/* A left position in pixels, measured from one inch in. */
unsigned leftPixels(WORD twips) { return twips < 1440 ? 0u : (unsigned)(twips - 1440) / 15; }

// Takes exactly two numbers. A format that uses one gets a dummy 0 as the second, which snprintf
// ignores. Text past 127 characters would be cut.
std::string format(const char* f, unsigned a, unsigned b) {
  char text[128];
  snprintf(text, sizeof text, f, a, b);
  return text;
}

bool isBox(WORD signature) { return signature == SIG_CDLAYOUTTEXT || signature == SIG_CDLAYOUTFIELD; }

/* Records of a box end at the next paragraph, box or region end. */
bool endsBox(const record_storage* node) {
  // A null node counts as an end, so walks with this test also stop where the record chain runs
  // out.
  return node == nullptr || node->signature == SIG_CDPARAGRAPH || isBox(node->signature) ||
         node->signature == SIG_CDLAYOUTEND;
}

// One hidden paragraph style among the box's records hides the whole box. The walk starts after
// the box record, because the box itself satisfies endsBox and would stop it at once.
bool boxHidden(xmlproperties_info* r, record_storage* box) {
  for (record_storage* n = xmlblocks::next(box); !endsBox(n); n = xmlblocks::next(n)) {
    if (n->signature == SIG_CDPABREFERENCE && PABIDIsHidden(r, u16(n, CDPABREFERENCE_PABID))) return true;
    if (n->signature == SIG_CDPABDEFINITION && PABIDIsHidden(r, u16(n, CDPABDEFINITION_PABID))) return true;
  }
  return false;
}

/* The CSS properties of the box's font, without touching the run's font
 * state or the closing-tag stack. */
std::string boxFont(xmlproperties_info* r, const record_storage* box) {
  // With either flag set the box gets no font properties of its own.
  if ((r->flags_a & XMLA_STANDARD_FONT_TAGS) || (r->flags_d & 0x1000)) return {};
  if (box->length < CDLAYOUTELEMENT_FONTID + 4) return {};
  // CalculateXMLFontString is given the whole rendering state, so last_font is saved before the
  // call and put back after it, whether or not the call succeeds. Without that, text that follows
  // could be compared with the box's font instead of its own.
  BYTE last[4];
  memcpy(last, r->last_font, sizeof last);
  const BYTE* font = reinterpret_cast<const BYTE*>(box->data) + CDLAYOUTELEMENT_FONTID;
  const STATUS st = CalculateXMLFontString(font, nullptr, nullptr, r, 1, 0, 0, 0, 1);
  memcpy(r->last_font, last, sizeof last);
  // The calculated properties are read from the session's message3 buffer, so they must be copied
  // out before something else writes there. A failure or an empty result leaves the box without
  // font properties.
  if (st != NOERROR || r->session->message3[0] == '\0') return {};
  return std::string(" ") + r->session->message3 + " ";
}

// Twips become pixels by dividing by 15, rounding down: a top of 1000 gives 66px. The left
// position first loses 1440 twips, so 2160 gives (2160 - 1440) / 15 = 48px, and anything below
// 1440 gives 0px. The top is not shifted this way.
std::string boxOpening(xmlproperties_info* r, const record_storage* box) {
  const WORD left = u16(box, CDLAYOUTELEMENT_LEFT), top = u16(box, CDLAYOUTELEMENT_TOP);
  std::string s = box->signature == SIG_CDLAYOUTTEXT ? "<div class=\"RTLayoutTxt\" style=\""
                                                     : "<div class=\"RTLayoutFld\" style=\"";
  s += openBrace(r);
  if (left < 1440) {
    s += format("position:absolute;top:%upx;left:0px;z-index:2; ", top / 15u, 0);
  } else {
    s += format("position:absolute;top:%upx;left:%upx;z-index:2; ", top / 15u, leftPixels(left));
  }
  s += format("width:%upx;height:%upx; ", u16(box, CDLAYOUTELEMENT_WIDTH) / 15u, u16(box, CDLAYOUTELEMENT_HEIGHT) / 15u);
  s += boxFont(r, box);
  const WORD colourFlags = u16(box, CDLAYOUTELEMENT_BACKCOLOR + COLOR_VALUE_FLAGS);
  // The colour is written when bit 0x1 is set and bit 0x4 is clear; otherwise the box has no
  // background property.
  if ((colourFlags & 0x1) && !(colourFlags & 0x4)) {
    char text[64];
    snprintf(text, sizeof text, "background-color:rgb(%d,%d,%d); ", u8(box, CDLAYOUTELEMENT_BACKCOLOR + COLOR_VALUE_RED),
             u8(box, CDLAYOUTELEMENT_BACKCOLOR + COLOR_VALUE_GREEN), u8(box, CDLAYOUTELEMENT_BACKCOLOR + COLOR_VALUE_BLUE));
    s += text;
  }
  const DWORD flags = u32(box, CDLAYOUTTEXT_FLAGS);
  if (flags & kBoxCentre) {
    s += "text-align:center; ";
  } else if (flags & kBoxRight) {
    s += "text-align:right; ";
  }
  if (flags & kBoxMiddle) s += "vertical-align:middle; ";
  if (flags & kBoxLeftToRight) {
    s += "direction: ltr;";
  } else if (flags & kBoxRightToLeft) {
    s += "direction: rtl;";
  }
  // The no-border bit wins when both are set.
  if ((flags & kBoxBorder) && !(flags & kBoxNoBorder)) s += "border:1px solid black;";
  s += closeBrace(r);
  s += "\">";
  return s;
}

/* A layer's positioning, size and colour as CSS properties. */
std::string lengthText(const record_storage* node, DWORD at) {
  // A length that does not fit in the record gives an empty string, so the caller writes a
  // property without a value, which CSS ignores.
  if (node->length < at + LENGTH_VALUE_HOST_SIZE) return {};
  char text[96] = {};
  FormatLengthValue(reinterpret_cast<const BYTE*>(node->data) + at, text);
  return text;
}

// Other records give an empty string, so the caller can append the result for each header record
// without checking its type.
std::string layerProperties(const record_storage* node) {
  std::string s;
  if (node->signature == SIG_CDPOSITIONING) {
    const BYTE scheme = u8(node, CDPOSITIONING_SCHEME);
    s += "position: ";
    // Schemes other than 0, 2 and 3 fall back to absolute.
    s += scheme == 0 ? "static; " : scheme == 2 ? "relative; " : scheme == 3 ? "fixed; " : "absolute; ";
    s += "top: " + lengthText(node, CDPOSITIONING_TOP) + "; ";
    s += "left: " + lengthText(node, CDPOSITIONING_LEFT) + "; ";
    char text[48];
    // The stored value is reinterpreted as signed, so 0xFFFFFFFF is written as -1 and the layer
    // goes behind its surroundings.
    snprintf(text, sizeof text, "z-index: %ld; ", (long)(int32_t)u32(node, CDPOSITIONING_ZINDEX));
    s += text;
  } else if (node->signature == SIG_CDBOXSIZE) {
    s += "width: " + lengthText(node, CDBOXSIZE_WIDTH) + "; ";
    s += "height: " + lengthText(node, CDBOXSIZE_HEIGHT) + "; ";
  } else if (node->signature == SIG_CDBACKGROUNDCOLOR && (u16(node, CDCOLOR_VALUE + COLOR_VALUE_FLAGS) & 0x1)) {
    char text[64];
    snprintf(text, sizeof text, "background-color: rgb(%d,%d,%d); ", u8(node, CDCOLOR_VALUE + COLOR_VALUE_RED),
             u8(node, CDCOLOR_VALUE + COLOR_VALUE_GREEN), u8(node, CDCOLOR_VALUE + COLOR_VALUE_BLUE));
    s += text;
  }
  return s;
}

// CDEND closes other constructs too, so the construct word has to be compared as well.
bool isLayerEnd(const record_storage* node) {
  return node->signature == SIG_CDEND && xmlblocks::constructWord(node) == SIG_CDLAYER;
}

/* Whether anything of the layer after from (from itself not counted) up
 * to its end would be rendered. *end gets the layer's CDEND, or NULL. */
bool layerHasContent(record_storage* from, record_storage** end) {
  bool content = false;
  record_storage* n = xmlblocks::next(from);
  for (; n != nullptr && !isLayerEnd(n); n = xmlblocks::next(n)) {
    // Content is already known, but the walk goes on because the caller also needs the end record.
    if (content) continue;
    switch (n->signature) {
      case SIG_CDPABREFERENCE:
      case SIG_CDPABDEFINITION:
      case SIG_CDTEXTEFFECT:
      case SIG_CDCOLOR:
        break;
      case SIG_CDBEGIN:
      case SIG_CDEND:
        // The begin and end of a text construct render nothing by themselves; those of another
        // construct count as content.
        if (!xmlblocks::isText(xmlblocks::constructWord(n))) content = true;
        break;
      default:
        content = true;
        break;
    }
  }
  *end = n;
  return content;
}

}  // namespace

// Walks from the layout record to the region's end, opening a div for each layout record and a
// complete div for each visible box. The region divs stay open until the walk is over, so the
// boxes are nested in them and positioned against them.
STATUS ProcessXMLLayout(xmlproperties_info* r, WORD) {
  if (r == nullptr || r->session == nullptr || r->buffer == nullptr) return NOERROR;
  record_storage* node = r->current_record;
  if (node == nullptr || node->signature != SIG_CDLAYOUT) return NOERROR;
  toEnd(r);
  STATUS status = NOERROR;
  WORD open = 0;
  for (; node != nullptr && node->signature != SIG_CDLAYOUTEND; node = xmlblocks::next(node)) {
    if (node->signature == SIG_CDLAYOUT) {
      const WORD left = u16(node, CDLAYOUT_LEFT);
      std::string s = std::string("<div class=\"RTLayout\" style=\"") + openBrace(r);
      if (left < 1440) {
        s += "position:relative;top:0px;left:0px;z-index:1; ";
      } else {
        s += format("position:relative;top:0px;left:%upx;z-index:1; ", leftPixels(left), 0);
      }
      s += format("width:%upx;height:%upx; ", u16(node, CDLAYOUT_WIDTH) / 15u, u16(node, CDLAYOUT_HEIGHT) / 15u);
      s += closeBrace(r);
      s += "\">";
      // Counts just the openings that were really written, so the closing loop writes a matching
      // number of end tags.
      if (put(r, s) == NOERROR) ++open;
      continue;
    }
    // Text records are passed over here, because a box's run is found and rendered when the box
    // itself is met.
    if (!isBox(node->signature)) continue;
    const bool hidden = boxHidden(r, node);
    if (!hidden) put(r, boxOpening(r, node));
    record_storage* run = xmlblocks::next(node);
    while (!endsBox(run) && !xmlblocks::isText(run)) run = xmlblocks::next(run);
    if (xmlblocks::isText(run)) {
      // ProcessXMLText takes its run from current_record. The outer walk keeps its own node
      // pointer, so it is not disturbed when the renderer moves current_record.
      r->current_record = run;
      // Only the box's first run is shown.
      if (!hidden) status = ProcessXMLText(r, SIG_CDLAYOUT, 1);
    }
    // A hidden box got no opening tag, so it must get no closing tag either.
    if (!hidden) {
      toEnd(r);
      put(r, "</div>");
    }
  }
  for (; open > 0; --open) put(r, "</div>");
  toEnd(r);
  // The caller resumes after the region's end record, or gets null if the chain ran out before one
  // was found.
  r->current_record = node != nullptr ? xmlblocks::next(node) : nullptr;
  return status;
}

// Reads the layer's header in two passes, ids and then style, before the content is rendered. The
// layer may start with a CDBEGIN for the layer construct or with the layer record itself.
STATUS ProcessXMLLayer(xmlproperties_info* r, WORD, WORD level) {
  if (debug_level > 2) AddInLogMessageText("PXMLL - IN", 0);
  if (r == nullptr || r->session == nullptr || r->buffer == nullptr) return NOERROR;
  record_storage* begin = r->current_record;
  if (begin == nullptr || !((begin->signature == SIG_CDBEGIN && xmlblocks::constructWord(begin) == SIG_CDLAYER) ||
                            begin->signature == SIG_CDLAYER))
    return NOERROR;
  toEnd(r);
  put(r, "<div");
  auto endsHeader = [](const record_storage* n) {
    return n == nullptr || n->signature == SIG_CDEND || n->signature == SIG_CDPARAGRAPH;
  };
  // The ids are attributes of the div, so they must be written while its tag is still open; the
  // style text below ends with the closing bracket. The first id record found is used.
  for (record_storage* n = xmlblocks::next(begin); !endsHeader(n); n = xmlblocks::next(n)) {
    if (n->signature != SIG_CDIDNAME) continue;
    CalculateXMLIDName(n, r, nullptr, nullptr, 0);
    break;
  }
  toEnd(r);
  std::string style = std::string(" style=\"") + openBrace(r);
  record_storage* n = xmlblocks::next(begin);
  for (; !endsHeader(n); n = xmlblocks::next(n)) style += layerProperties(n);
  style += closeBrace(r);
  style += "\">";
  put(r, style);
  // A CDEND that closes the header is stepped over, while a paragraph record that ends it stays
  // current, since it belongs to the content.
  r->current_record = n != nullptr && n->signature == SIG_CDEND ? xmlblocks::next(n) : n;

  record_storage* end = nullptr;
  const bool content = r->current_record != nullptr && layerHasContent(r->current_record, &end);
  toEnd(r);
  STATUS status = NOERROR;
  // The stream walk starts at current_record, which was set just above to the first record after
  // the header.
  if (content) status = ProcessXMLStream(r, SIG_CDLAYER, level, 0);
  toEnd(r);
  put(r, "</div>");
  if (!content) {
    // The walk does not meet the layer's end: it is passed over here.
    if (r->current_record != nullptr) r->current_record = end != nullptr ? xmlblocks::next(end) : nullptr;
    // The skipped end record would otherwise leave the depth one too high for what follows. The
    // test keeps the count from going below zero.
    if (end != nullptr && r->layer_depth > 0) --r->layer_depth;
  }
  if (debug_level > 2) AddInLogMessageText("PXMLL - OUT", 0);
  return status;
}
