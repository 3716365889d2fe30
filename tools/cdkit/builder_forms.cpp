/*
 * The record builder's form records: field hints, keyword choices, the
 * size-and-colour record and the embedded view and control records, the
 * boxes of layout regions and the records of a layer.
 */
#include "cdkit/cdkit.h"

#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"

namespace qxcdkit {

namespace {

// Adds the form and layout records to the builder. The helpers in the unnamed namespace write
// parts that several records share, such as a colour, a length with its unit or a layout box, into
// a host image. The methods fill the remaining fields and pass the image to record(), which
// converts and appends it. Layout and layer records stand in the order of the calls, so
// layoutEnd() has to follow the boxes it closes.
void putColor(HostImage& r, size_t at, const Rgb& c) {
  // A colour that is not given leaves its bytes, flag word included, as the zeros of the new
  // image.
  if (!c.given) return;
  r.u16(at + COLOR_VALUE_FLAGS, c.flags).u8(at + COLOR_VALUE_RED, c.red).u8(at + COLOR_VALUE_GREEN, c.green);
  r.u8(at + COLOR_VALUE_BLUE, c.blue);
}

void putLength(HostImage& r, size_t at, const Length& l) {
  r.u16(at + LENGTH_VALUE_FLAGS, l.flags).f64(at + LENGTH_VALUE_LENGTH, l.value).u8(at + LENGTH_VALUE_UNITS, l.units);
}

// Text and field boxes share this one layout and differ in the signature alone.
HostImage layoutBox(WORD signature, const LayoutBox& b) {
  HostImage r(signature, CDLAYOUTTEXT_SIZE);
  r.u16(CDLAYOUTELEMENT_LEFT, b.left).u16(CDLAYOUTELEMENT_TOP, b.top).u16(CDLAYOUTELEMENT_WIDTH, b.width);
  r.u16(CDLAYOUTELEMENT_HEIGHT, b.height).u32(CDLAYOUTELEMENT_FONTID, b.font.id());
  putColor(r, CDLAYOUTELEMENT_BACKCOLOR, b.background);
  r.u32(CDLAYOUTTEXT_FLAGS, b.flags);
  return r;
}

}  // namespace

RecordBuilder& RecordBuilder::fieldHint(std::string_view hint) {
  HostImage r(SIG_CDFIELDHINT, CDFIELDHINT_SIZE);
  r.u16(CDFIELDHINT_LENGTH, (WORD)hint.size());
  r.append(hint);
  return record(r);
}

RecordBuilder& RecordBuilder::keyword(const std::vector<std::string>& choices, std::string_view states, WORD flags,
                                      Font font) {
  HostImage r(SIG_CDKEYWORD, CDKEYWORD_SIZE);
  r.u32(CDKEYWORD_FONTID, font.id()).u16(CDKEYWORD_COUNT, (WORD)choices.size()).u16(CDKEYWORD_FLAGS, flags);
  std::string tail;
  // One state character per choice: missing ones become '0' and surplus ones are ignored.
  for (size_t i = 0; i < choices.size(); ++i) tail += i < states.size() ? states[i] : '0';
  // Two zero bytes part the states from the lengths. For "Red" and "Blue" with the states "1", the
  // tail is "10", two zeros, the lengths 3 and 4 as WORDs, then "RedBlue": 15 bytes.
  tail += std::string(2, '\0');
  for (const std::string& c : choices) {
    // The tail is not converted by ODS, so the length is put down in stored order, low byte first.
    tail += (char)(c.size() & 0xFF);
    tail += (char)(c.size() >> 8);
  }
  for (const std::string& c : choices) tail += c;
  r.append(tail);
  return record(r);
}

RecordBuilder& RecordBuilder::placeholder(const Placeholder& p) {
  HostImage r(SIG_CDPLACEHOLDER, CDPLACEHOLDER_SIZE);
  r.u32(CDPLACEHOLDER_FLAGS, p.flags).u16(CDPLACEHOLDER_WIDTH, p.width).u16(CDPLACEHOLDER_HEIGHT, p.height);
  putColor(r, CDPLACEHOLDER_BACKCOLOR, p.background);
  putColor(r, CDPLACEHOLDER_TEXTCOLOR, p.text);
  return record(r);
}

RecordBuilder& RecordBuilder::embeddedControl(WORD type, DWORD flags) {
  return record(HostImage(SIG_CDEMBEDDEDCTL, CDEMBEDDEDCTL_SIZE).u32(CDEMBEDDEDCTL_FLAGS, flags).u16(CDEMBEDDEDCTL_TYPE, type));
}

RecordBuilder& RecordBuilder::embeddedView(DWORD flags, WORD skipFirst) {
  return record(
      HostImage(SIG_CDEMBEDDEDVIEW, CDEMBEDDEDVIEW_SIZE).u32(CDEMBEDDEDVIEW_FLAGS, flags).u16(CDEMBEDDEDVIEW_SKIPFIRST, skipFirst));
}

RecordBuilder& RecordBuilder::layout(WORD left, WORD width, WORD height) {
  return record(HostImage(SIG_CDLAYOUT, CDLAYOUT_SIZE).u16(CDLAYOUT_LEFT, left).u16(CDLAYOUT_WIDTH, width).u16(CDLAYOUT_HEIGHT, height));
}

RecordBuilder& RecordBuilder::layoutText(const LayoutBox& box) { return record(layoutBox(SIG_CDLAYOUTTEXT, box)); }

RecordBuilder& RecordBuilder::layoutField(const LayoutBox& box) { return record(layoutBox(SIG_CDLAYOUTFIELD, box)); }

RecordBuilder& RecordBuilder::layoutEnd() { return record(HostImage(SIG_CDLAYOUTEND, CDLAYOUTEND_SIZE)); }

RecordBuilder& RecordBuilder::layer() { return record(HostImage(SIG_CDLAYER, CDLAYER_SIZE)); }

RecordBuilder& RecordBuilder::positioning(BYTE scheme, LONG zIndex, Length top, Length left) {
  HostImage r(SIG_CDPOSITIONING, CDPOSITIONING_SIZE);
  // The cast keeps the bits of a negative value: -1 is stored as 0xFFFFFFFF.
  r.u8(CDPOSITIONING_SCHEME, scheme).u32(CDPOSITIONING_ZINDEX, (DWORD)zIndex);
  putLength(r, CDPOSITIONING_TOP, top);
  putLength(r, CDPOSITIONING_LEFT, left);
  return record(r);
}

RecordBuilder& RecordBuilder::boxSize(Length width, Length height) {
  HostImage r(SIG_CDBOXSIZE, CDBOXSIZE_SIZE);
  putLength(r, CDBOXSIZE_WIDTH, width);
  putLength(r, CDBOXSIZE_HEIGHT, height);
  return record(r);
}

}  // namespace qxcdkit
