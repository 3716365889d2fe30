/*
 * The attributes of an img element after its source: size, alternate text,
 * border and spacing, identity attributes, float or alignment, style, map
 * reference and the end of the element, with the end of an attachment
 * icon's caption frame.
 *
 * The element's style text is gathered in side buffer 2 and written as one
 * style attribute when the element closes.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/render/xml_blocks.h"
#include "engine/render/xmlgraphic.h"
#include "engine/render/xmlparagraph.h"
#include "engine/render/xmltext.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/property_strings.h"
#include "platform/cdrecords.h"

using xmlblocks::u16;

namespace {

// Same value as kUseAttachCaption, but a bit of flags_e, not flags_f, so the two are not
// interchangeable.
const DWORD kEpub = 0x200;            /* flag word E */
const DWORD kUseAttachCaption = 0x200; /* flag word F */
const DWORD kCaptionFigure = 0x400;   /* flag word F */

bool standardTags(const xmlproperties_info* r) { return (r->flags_a & XMLA_STANDARD_FONT_TAGS) != 0; }
bool epub(const xmlproperties_info* r) { return (r->flags_e & kEpub) != 0; }

STATUS put(xmlproperties_info* r, const std::string& text) {
  return AppendXMLText(r, text.data(), (DWORD)text.size());
}

// The format must take exactly one long. WORD values are widened by the parameter, and a result
// over 63 characters is cut.
std::string number(const char* format, long value) {
  char text[64];
  snprintf(text, sizeof text, format, value);
  return text;
}

/* Appends to the element's style text, emptying it at the first piece. */
void addStyle(xmlproperties_info* r, xmlimageattr_state* s, const std::string& text) {
  // The buffer belongs to the shared render state and may still hold earlier text, so the first
  // piece of each element empties it.
  if (!s->style_started) {
    r->side_buffer2[0] = '\0';
    r->cursor2 = r->side_buffer2;
    s->style_started = true;
  }
  const size_t used = strlen(r->side_buffer2);
  // A piece that does not fit is dropped whole, so the style never ends in the middle of a
  // declaration. The strict comparison leaves room for the terminator, which is copied too.
  if (used + text.size() < sizeof r->side_buffer2) memcpy(r->side_buffer2 + used, text.c_str(), text.size() + 1);
}

/* The value of "height=" or "width=" in the prepared attribute text. */
bool attributeValue(const xmlgraphic_info* g, const char* name, std::string* value) {
  if (g->attributes == nullptr) return false;
  char text[QX_PROPERTY_VALUE_MAX + 1] = "";
  if (!ExtractProperty(g->attributes, name, text)) return false;
  *value = text;
  return true;
}

// Describes one axis, so that the same functions serve height and width. The done pointer leads
// into the element's state, which lets a size settled by one record silence later records for that
// axis.
struct dimension {
  const char* name;       /* "height" */
  const char* property;   /* "height=" */
  bool* done;
  DWORD graphic_at;       /* destination size of the CDGRAPHIC */
  DWORD header_at;        /* size of the CDIMAGEHEADER */
  DWORD bitmap_at;        /* size in pixels of the CDBITMAPHEADER */
  DWORD bitmap_dest_at;   /* destination size of the CDBITMAPHEADER */
};

// Tries three sources in order: the attribute text, the destination size of a resized graphic,
// then the pixels of the bitmap header. If none gives a size, done stays false and a later header
// record or the closing fallback may supply it.
STATUS graphicSize(xmlproperties_info* r, const xmlgraphic_info* g, record_storage* n, xmlimageattr_state* s,
                   const dimension& d) {
  if (*d.done) return NOERROR;
  const std::string name = d.name;
  std::string value;
  if (attributeValue(g, d.property, &value)) {
    *d.done = true;
    return put(r, " " + name + "=\"" + value + "\"");
  }
  const WORD size = u16(n, d.graphic_at);
  if (u16(n, CDGRAPHIC_RESIZE) != 0 && size != 0) {
    *d.done = true;
    // With this bit the size is already in pixels. Otherwise it counts 1440ths of an inch: 2880
    // gives 2.0in in the style and 2880 / 15 = 192 in the attribute, which is 96 pixels to the
    // inch.
    if (xmlblocks::u8(n, CDGRAPHIC_FLAGS) & 0x01) {
      addStyle(r, s, name + number(":%ldpx;", size));
      return put(r, " " + name + number("=\"%ld\"", size));
    }
    char inches[64];
    snprintf(inches, sizeof inches, ":%3.1fin;", size / 1440.0);
    addStyle(r, s, name + inches);
    return put(r, " " + name + number("=\"%ld\"", size / 15));
  }
  const WORD pixels = u16(g->bitmap_header, d.bitmap_at);
  if (g->bitmap_header != nullptr && pixels != 0) {
    *d.done = true;
    addStyle(r, s, name + number(":%ldpx;", pixels));
    return put(r, " " + name + number("=\"%ld\"", pixels));
  }
  return NOERROR;
}

/* A header's size: written unless the attribute text gives it; settled
 * either way. */
STATUS headerSize(xmlproperties_info* r, const xmlgraphic_info* g, record_storage* n, const dimension& d,
                  DWORD at) {
  // A zero size leaves the axis unsettled, so another source can still provide it.
  const WORD size = u16(n, at);
  if (*d.done || size == 0) return NOERROR;
  *d.done = true;
  std::string value;
  if (attributeValue(g, d.property, &value)) return NOERROR;
  return put(r, " " + std::string(d.name) + number("=\"%ld\"", size));
}

// On success an alt attribute is written even without usable text: a record that is too short, or
// a text equal to blank_alt, gives alt="".
STATUS altText(xmlproperties_info* r, record_storage* n) {
  const WORD length = u16(n, CDALTTEXT_LENGTH);
  // A text that does not fit in its record is not read.
  const bool whole = n->data != nullptr && n->length >= CDALTTEXT_SIZE && CDALTTEXT_SIZE + length <= n->length;
  const char* text = whole ? n->data + CDALTTEXT_SIZE : "";
  const WORD n2 = whole ? length : 0;
  STATUS st = put(r, " alt=\"");
  const char* blank = r->blank_alt;
  const bool blanked = blank != nullptr && blank[0] != '\0' && strlen(blank) == n2 && memcmp(blank, text, n2) == 0;
  if (st == NOERROR && !blanked && n2 > 0) {
    CopyTranslatedText(r, text, n2, nullptr, 1, 0, 0);
    // The copy's return value is not used here; a failed write is picked up from sink_error.
    st = r->sink_error;
  }
  if (st == NOERROR) st = put(r, "\"");
  return st;
}

STATUS border(xmlproperties_info* r, record_storage* n, xmlimageattr_state* s) {
  // Set before anything is written, so CloseXMLImageElement does not add its default border to an
  // element that had a border record.
  s->border_seen = true;
  const bool log = (r->flags_d & XMLD_LOG_IMPROVEMENTS) != 0;
  STATUS st;
  if (u16(n, CDBORDERINFO_STYLE) != 0 || (u16(n, CDBORDERINFO_FLAGS) & 0x1)) {
    st = epub(r) ? NOERROR : put(r, number(" border=\"%ld\"", u16(n, CDBORDERINFO_THICKLEFT)));
  } else {
    st = put(r, " border=\"0\"");
  }
  const WORD top = u16(n, CDBORDERINFO_OUTERTOP), bottom = u16(n, CDBORDERINFO_OUTERBOTTOM);
  if (st == NOERROR && (top != 0 || bottom != 0)) {
    if (log) ++r->clear_break_count;
    // The attribute holds one number for both sides, so the larger margin wins: top 4 and bottom
    // 10 give vspace="10".
    st = put(r, number(" vspace=\"%ld\"", top >= bottom ? top : bottom));
  }
  const WORD left = u16(n, CDBORDERINFO_OUTERLEFT), right = u16(n, CDBORDERINFO_OUTERRIGHT);
  if (st == NOERROR && (left != 0 || right != 0)) {
    if (log) ++r->clear_break_count;
    st = put(r, number(" hspace=\"%ld\"", left >= right ? left : right));
  }
  // The border style is read back from the session's message2. A failure here just leaves the
  // style out and does not fail the element.
  if (st == NOERROR && CalculateXMLBorderString(n, r, 0) == NOERROR && r->session->message2[0] != '\0') {
    if (log) ++r->clear_break_count;
    addStyle(r, s, r->session->message2);
  }
  return st;
}

STATUS identity(xmlproperties_info* r, const xmlgraphic_info* g, record_storage* n, xmlimageattr_state* s) {
  char* style = r->session->message2;
  // message2 is shared scratch space, so it is emptied first; otherwise text left by an earlier
  // user could be taken for this record's style.
  style[0] = '\0';
  STATUS st = CalculateXMLIDName(n, r, n == g->id_name ? g->attributes : nullptr, style, sizeof r->session->message2);
  size_t length = strlen(style);
  while (length > 0 && style[length - 1] == ' ') style[--length] = '\0';
  if (length > 0) {
    std::string text = style;
    // The next piece is appended directly, so each must end its declaration: "color:red" becomes
    // "color:red;".
    if (text.back() != ';') text += ';';
    addStyle(r, s, text);
  }
  return st;
}

}  // namespace

// Handles one record of the image and may be called for several with the same state. Size flags,
// border flag and style text build up in s and side buffer 2, so CloseXMLImageElement must come
// after the last record. Other signatures write nothing and succeed.
STATUS WriteXMLImageRecordAttributes(xmlproperties_info* r, const xmlgraphic_info* g, record_storage* n,
                                     xmlimageattr_state* s) {
  const dimension height{"height", "height=", &s->height_done, CDGRAPHIC_DESTHEIGHT, CDIMAGEHEADER_HEIGHT,
                         CDBITMAPHEADER_HEIGHT, CDBITMAPHEADER_DESTHEIGHT};
  const dimension width{"width", "width=", &s->width_done, CDGRAPHIC_DESTWIDTH, CDIMAGEHEADER_WIDTH,
                        CDBITMAPHEADER_WIDTH, CDBITMAPHEADER_DESTWIDTH};
  STATUS st = NOERROR;
  switch (n->signature) {
    case SIG_CDGRAPHIC:
      // A graphic record other than the image's own must not settle its size.
      if (n != g->graphic) break;
      st = graphicSize(r, g, n, s, height);
      if (st == NOERROR) st = graphicSize(r, g, n, s, width);
      break;
    case SIG_CDIMAGEHEADER:
      st = headerSize(r, g, n, height, height.header_at);
      if (st == NOERROR) st = headerSize(r, g, n, width, width.header_at);
      break;
    case SIG_CDBITMAPHEADER:
      st = headerSize(r, g, n, height, height.bitmap_dest_at);
      if (st == NOERROR) st = headerSize(r, g, n, width, width.bitmap_dest_at);
      break;
    case SIG_CDALTTEXT: st = altText(r, n); break;
    case SIG_CDBORDERINFO: st = border(r, n, s); break;
    case SIG_CDIDNAME:
    case SIG_CDTABLECELL_IDNAME: st = identity(r, g, n, s); break;
    default: break;
  }
  return st;
}

STATUS CloseXMLImageElement(xmlproperties_info* r, const xmlgraphic_info* g, xmlimageattr_state* s) {
  STATUS st = NOERROR;
  // Float and alignment; a right-to-left paragraph exchanges the sides.
  const bool rtl = r->paragraph_rtl != 0;
  if (g->float_record != nullptr) {
    // The inequality acts as an exclusive or: value 1 means left, but in a right-to-left paragraph
    // true != true is false and the image goes right.
    const bool left = (u16(g->float_record, 2) == 1) != rtl;
    if (epub(r)) {
      addStyle(r, s, left ? "float:left;" : "float:right;");
    } else {
      st = put(r, left ? " align='left'" : " align='right'");
    }
    r->float_pending = 1;
  } else if (g->vertical_align != nullptr) {
    // Reached only without a float record, which takes precedence. Values other than 1, 2 and 5
    // write no alignment, yet float_pending is still set.
    const WORD v = u16(g->vertical_align, 2);
    const char* css = v == 2 ? "vertical-align:top;" : v == 5 ? "vertical-align:bottom;"
                                                         : v == 1 ? "vertical-align:middle;" : "";
    const char* attribute = v == 1 ? " align='middle'" : v == 2 ? " align='top'" : v == 5 ? " align='bottom'" : "";
    if (epub(r)) {
      if (css[0] != '\0') addStyle(r, s, css);
    } else {
      st = put(r, attribute);
    }
    r->float_pending = 1;
  }
  if (st == NOERROR && !s->border_seen) {
    if (standardTags(r)) {
      st = put(r, " border=\"0\"");
    } else {
      addStyle(r, s, "border:none;");
    }
  }
  struct fallback {
    bool done;
    const char* name;
  };
  // Axes no record settled take the attribute text's value, else 100 pixels. This has to precede
  // the style attribute, since it may still add to the style.
  for (const fallback& f : {fallback{s->height_done, "height"}, fallback{s->width_done, "width"}}) {
    if (st != NOERROR || f.done) continue;
    std::string value;
    if (attributeValue(g, (std::string(f.name) + "=").c_str(), &value)) {
      st = put(r, " " + std::string(f.name) + "=\"" + value + "\"");
    } else if (standardTags(r)) {
      st = put(r, " " + std::string(f.name) + "=\"100\"");
    } else {
      addStyle(r, s, std::string(f.name) + ":100px;");
    }
  }
  // Style pieces added after this point would miss the element. Testing style_started keeps out
  // text another element left in the buffer.
  if (st == NOERROR && s->style_started && r->side_buffer2[0] != '\0') {
    st = put(r, " style=\"" + std::string(r->side_buffer2) + "\"");
    r->side_buffer2[0] = '\0';
    r->cursor2 = r->side_buffer2;
  }
  if (st == NOERROR && g->map != nullptr) {
    const std::string own = XMLMapOwnName(g->map);
    // The map's own name is escaped for the attribute; a map without one gets a made name.
    const std::string name = !own.empty() ? XMLEscapeAttribute(r, own.data(), own.size()) : XMLMadeMapName(r, g->map);
    st = put(r, " usemap=\"#" + name + "\"");
  }
  if (st == NOERROR) st = put(r, r->markup_mode == XML_MODE_XHTML ? " />" : ">");
  // The caption follows the img element, so its end must already be written.
  if (st == NOERROR) st = CloseXMLAttachmentCaption(r, g);
  return st;
}

STATUS CloseXMLAttachmentCaption(xmlproperties_info* r, const xmlgraphic_info* g) {
  if (!r->attachment_hotspot_open || !(r->flags_f & kUseAttachCaption)) return NOERROR;
  const std::string name = r->attachment_display_escaped;
  STATUS st;
  if (r->flags_f & kCaptionFigure) {
    // This form writes the caption element even for an empty name, while the table form leaves an
    // empty name out.
    st = put(r, "<figcaption>" + name + "</figcaption></a></figure>");
  } else if (!name.empty() && g->caption != nullptr) {
    st = put(r, "<br />" + name + "</a></td></tr></table>");
  } else {
    st = put(r, "</a></td></tr></table>");
  }
  // Makes a second call write nothing, and tells endOfHotspot that no attachment is open, so it
  // may close section divisions again.
  r->attachment_hotspot_open = 0;
  return st;
}
