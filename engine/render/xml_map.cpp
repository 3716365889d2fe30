/*
 * Image maps: the map element that a graphic with hot areas writes in
 * front of its img element, one area element per CDAREAELEMENT with the
 * link, target, alternate text and identity records that follow it.
 *
 * Every record is read within its length: an area whose coordinates or
 * points do not fit in it gets no shape, a text that does not fit is left
 * out. Note texts are escaped as attribute values.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/render/xml_blocks.h"
#include "engine/render/xmlgraphic.h"
#include "engine/render/xmlhotspot.h"
#include "engine/render/xmlparagraph.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/debug_level.h"
#include "engine/session/qxtext.h"
#include "engine/session/url_text.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "qxplenimar/rtitem.h"

using xmlblocks::next;
using xmlblocks::u16;

namespace {

/* Where the map's name and an area's coordinates begin. */
const DWORD kMapNameLength = 8;
// The fixed part of a map element takes 36 bytes, and the name text starts right after it.
const DWORD kMapFixed = 36;
const DWORD kAreaShape = 8;
// The coordinates of an area start at byte 32, after its fixed part; the AREA_ offsets used in
// shape count from there.
const DWORD kAreaFixed = 32;

/* A text of length bytes at offset of the record; false when it does not
 * fit in the record. */
bool recordText(const record_storage* n, DWORD lengthAt, DWORD textAt, const char** text, WORD* length) {
  // The fixed part must be there before the length field in it can be trusted to exist.
  if (n->data == nullptr || n->length < textAt) return false;
  const WORD k = u16(n, lengthAt);
  // The sum is computed in 32 bits from a 16-bit length, so it cannot wrap. With the text at 36
  // and a record of 40 bytes, a length of 4 fits and 5 does not.
  if (textAt + k > n->length) return false;
  *text = n->data + textAt;
  *length = k;
  return true;
}

// Makes no length check of its own: callers must have compared the record's length with the offset
// first.
LONG i32(const record_storage* n, DWORD at) { return (LONG)qxbytes::getU32(n->data, at); }

// Either record ends the run of an area's attributes; ProcessXMLMap also stops at one when it
// meets it between areas.
bool boundary(WORD signature) { return signature == SIG_CDEND || signature == SIG_CDPARAGRAPH; }

/* The area's shape and coordinates. */
std::string shape(const record_storage* n) {
  const WORD kind = u16(n, kAreaShape);
  char text[128];
  const DWORD at = kAreaFixed;
  // Rectangles and circles share the same four stored values, so one test covers both; a record
  // too short for them yields an empty text.
  const bool bounds = n->data != nullptr && n->length >= at + AREA_RECT_SIZE;
  switch (kind) {
    case 1:
      if (!bounds) return {};
      snprintf(text, sizeof text, " shape=\"rect\" coords=\"%ld,%ld,%ld,%ld\"", (long)i32(n, at + AREA_RECT_LEFT),
               (long)i32(n, at + AREA_RECT_TOP), (long)i32(n, at + AREA_RECT_RIGHT),
               (long)i32(n, at + AREA_RECT_BOTTOM));
      return text;
    case 2: {
      if (!bounds) return {};
      const long left = i32(n, at + AREA_RECT_LEFT), top = i32(n, at + AREA_RECT_TOP);
      const long right = i32(n, at + AREA_RECT_RIGHT), bottom = i32(n, at + AREA_RECT_BOTTOM);
      // The circle is stored as its bounding box. Left 10, top 20, right 30 and bottom 40 give the
      // centre 20,30 and the radius 10, which is taken from the width alone.
      const long x = (left + right) / 2, y = (top + bottom) / 2;
      snprintf(text, sizeof text, " shape=\"circle\" coords=\"%ld,%ld,%ld\"", x, y, right - x);
      return text;
    }
    case 3: {
      if (n->data == nullptr || n->length < at + AREA_POLY_POINTS) return {};
      DWORD count = u16(n, at + AREA_POLY_COUNT);
      // Only the points the record holds are read.
      const DWORD held = (n->length - at - AREA_POLY_POINTS) / AREA_POINT_SIZE;
      if (count > held) count = held;
      std::string out = " shape=\"poly\" coords=\"";
      for (DWORD i = 0; i < count; ++i) {
        const DWORD p = at + AREA_POLY_POINTS + i * AREA_POINT_SIZE;
        snprintf(text, sizeof text, "%s%ld,%ld", i == 0 ? "" : ",", (long)i32(n, p), (long)i32(n, p + 4));
        out += text;
      }
      return out + "\"";
    }
    // The default shape covers the whole image and therefore takes no coordinates; a kind not
    // listed here adds no shape at all.
    case 4: return " shape=\"default\"";
    default: return {};
  }
}

/* The attributes the records after an area add, up to the record that ends
 * its run (returned; NULL at the end of the chain). */
record_storage* areaAttributes(xmlproperties_info* r, record_storage* area, STATUS* st) {
  // The attributes go straight into the output while the area tag is still open, so the caller
  // must have written the tag's start and must close it afterwards. Records of other kinds are
  // passed over, and a failed write ends the walk through st.
  record_storage* n = next(area);
  for (; n != nullptr && !boundary(n->signature) && *st == NOERROR; n = next(n)) {
    const char* text = nullptr;
    WORD length = 0;
    switch (n->signature) {
      case SIG_CDIDNAME: *st = CalculateXMLIDName(n, r, nullptr, nullptr, 0); break;
      case SIG_CDALTTEXT:
        if (recordText(n, CDALTTEXT_LENGTH, CDALTTEXT_SIZE, &text, &length)) {
          const std::string alt = " alt=\"" + XMLEscapeAttribute(r, text, length) + "\"";
          *st = AppendXMLText(r, alt.data(), (DWORD)alt.size());
        }
        break;
      case SIG_CDTARGET:
        // A target that fails the check is left out. One that passes is written only up to its
        // first NUL, though the check sees the full stored length.
        if (recordText(n, CDTARGET_LENGTH, CDTARGET_SIZE, &text, &length) && IsValidTarget(r, text, length)) {
          const std::string target =
              " target=\"" + XMLEscapeAttribute(r, text, qxtext::BytesBeforeNul({text, length})) + "\"";
          *st = AppendXMLText(r, target.data(), (DWORD)target.size());
        }
        break;
      case SIG_CDRESOURCE:
        if (u16(n, CDRESOURCE_TYPE) == CDRESOURCE_TYPE_URL && n->data != nullptr && n->length >= CDRESOURCE_SIZE) {
          // The URL lies behind two hint texts: with hints of 4 and 6 bytes it starts 10 bytes
          // after the fixed part.
          const DWORD at = CDRESOURCE_SIZE + u16(n, CDRESOURCE_SERVERHINT) + u16(n, CDRESOURCE_FILEHINT);
          const WORD k = u16(n, CDRESOURCE_LENGTH1);
          // Leaves just the switch: the area goes on without a link and its later records are
          // still read.
          if (at + k > n->length) break;
          const char* stored = n->data + at;
          if (LeaveOutScriptURL(stored, strnlen(stored, k), "link")) break;
          // Escaping comes last, so that it works on the finished URL, with its scheme and in the
          // output's form.
          const std::string url = WithWebScheme(URLForOutput(r->session, stored, k));
          const std::string href = " href=\"" + XMLEscapeURL(r, url.data(), url.size()) + "\"";
          *st = AppendXMLText(r, href.data(), (DWORD)href.size());
        }
        break;
      default: break;
    }
  }
  return n;
}

}  // namespace

// An empty result covers a null map, a name that does not fit and a name that starts with NUL.
// ProcessXMLMap then falls back to XMLMadeMapName.
std::string XMLMapOwnName(const record_storage* map) {
  const char* text = nullptr;
  WORD length = 0;
  if (map == nullptr || !recordText(map, kMapNameLength, kMapFixed, &text, &length)) return {};
  return std::string(text, qxtext::BytesBeforeNul({text, length}));
}

// Builds the name from the replica id, the item name and the record number, so the same map gets
// the same name each time. Innards of 0x1a and 0x2b, item Body and record 7 give
// "m0000001a0000002b-Body-7".
std::string XMLMadeMapName(xmlproperties_info* r, const record_storage* map) {
  const char* item = r->item != nullptr && r->item->item_name != nullptr ? r->item->item_name : "";
  const std::string escaped = XMLEscapeAttribute(r, item, strlen(item));
  const DBID& replica = XMLReplicaInfo(r).ID;
  char text[64];
  snprintf(text, sizeof text, "m%.8lx%.8lx-", (unsigned long)replica.Innards[1], (unsigned long)replica.Innards[0]);
  return text + escaped + "-" + std::to_string(map != nullptr ? (long)map->record_number : 0L);
}

STATUS ProcessXMLMap(xmlproperties_info* r, record_storage* map, WORD, WORD) {
  if (r == nullptr || map == nullptr) return NOERROR;
  if (debug_level > 2) AddInLogMessageText("PXMLL - IN", NOERROR);
  if (map->signature == SIG_CDBEGIN && xmlblocks::constructWord(map) == SIG_CDMAPELEMENT) {
    // The caller may pass the begin record of the construct or the element itself. From a begin
    // record the walk looks for the element, and reaching the end record first means that nothing
    // is written.
    record_storage* n = next(map);
    while (n != nullptr && n->signature != SIG_CDMAPELEMENT && n->signature != SIG_CDEND) n = next(n);
    map = n != nullptr && n->signature == SIG_CDMAPELEMENT ? n : nullptr;
  } else if (map->signature != SIG_CDMAPELEMENT) {
    map = nullptr;
  }
  if (map == nullptr) return NOERROR;

  // Moves the write position to the measured end of the text, so the map follows whatever is
  // already in the buffer.
  r->write_position = r->buffer + MeasureXMLText(r);
  const std::string own = XMLMapOwnName(map);
  const std::string name = !own.empty() ? XMLEscapeAttribute(r, own.data(), own.size()) : XMLMadeMapName(r, map);
  const std::string open = "<map name=\"" + name + "\" id=\"" + name + "\">";
  STATUS st = AppendXMLText(r, open.data(), (DWORD)open.size());

  record_storage* n = next(map);
  while (st == NOERROR && n != nullptr && !boundary(n->signature)) {
    record_storage* area = nullptr;
    if (n->signature == SIG_CDAREAELEMENT) {
      area = n;
    } else if (n->signature == SIG_CDBEGIN && xmlblocks::constructWord(n) == SIG_CDAREAELEMENT) {
      record_storage* k = next(n);
      while (k != nullptr && k->signature != SIG_CDAREAELEMENT && !boundary(k->signature)) k = next(k);
      // The chain ended inside the begin record's construct. The map is still closed below,
      // because st is unchanged.
      if (k == nullptr) break;
      if (k->signature != SIG_CDAREAELEMENT) {
        // The construct ended without an area element; the search goes on after the record that
        // ended it.
        n = next(k);
        continue;
      }
      area = k;
    }
    if (area == nullptr) {
      n = next(n);
      continue;
    }
    const std::string start = "<area style=\"cursor:pointer;\"" + shape(area);
    st = AppendXMLText(r, start.data(), (DWORD)start.size());
    record_storage* end = st == NOERROR ? areaAttributes(r, area, &st) : nullptr;
    // XHTML has to close the empty element itself, while HTML ends the tag with a plain bracket.
    if (st == NOERROR) st = AppendXMLText(r, r->markup_mode == XML_MODE_XHTML ? "/>" : ">", r->markup_mode == XML_MODE_XHTML ? 2 : 1);
    if (end == nullptr) break;
    // The record that ended the area's run is stepped over, otherwise the loop would take it for
    // the end of the whole map.
    n = next(end);
  }
  if (st == NOERROR) AppendXMLText(r, "</map>", 6);
  return NOERROR;
}
