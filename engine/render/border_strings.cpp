/*
 * The CSS of a CDBORDERINFO record (the border the platform stores for a
 * table, an image, an embedded view or a block): border style, drop shadow,
 * colour, widths, margin and padding in one line, written into the
 * session's second scratch text where the callers pick it up.
 */
#include <cstdarg>
#include <cstdio>

#include "engine/render/xml_blocks.h"
#include "engine/render/xmlwalk.h"
#include "platform/cdrecords.h"

using xmlblocks::u16;
using xmlblocks::u8;

namespace {

// The style number indexes the table directly, so the order of the names matters: 7 gives
// "dotted". A number past the end, such as 9, falls back to "solid".
const char* styleName(WORD style) {
  static const char* const kNames[] = {"none", "solid", "double", "inset", "outset", "ridge", "groove", "dotted",
                                       "dashed"};
  return style < sizeof kNames / sizeof kNames[0] ? kNames[style] : "solid";
}

// Appends to a fixed buffer and cuts what does not fit. length stays below room, so the text keeps
// its closing NUL.
struct Text {
  char* out;
  size_t room;
  size_t length = 0;
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (length + 1 >= room) return;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(out + length, room - length, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, not what was stored. With room
    // 10, length 6 and n 8, the sum 14 is clamped to 9, the place of the NUL.
    if (n > 0) length = length + (size_t)n < room ? length + (size_t)n : room - 1;
  }
};

/* Four sides read as top, left, bottom, right from offset. */
struct Sides {
  unsigned top, left, bottom, right;
  Sides(const record_storage* b, DWORD at)
      : top(u16(b, at)), left(u16(b, at + 2)), bottom(u16(b, at + 4)), right(u16(b, at + 6)) {}
  bool equal() const { return top == left && left == bottom && bottom == right; }
  unsigned sum() const { return top + left + bottom + right; }
};

/* "margin" or "padding" from four widths. */
void spacing(Text& t, const char* name, const Sides& s) {
  // Sides are stored top, left, bottom, right, but CSS wants top, right, bottom, left: a stored 1,
  // 2, 3, 4 becomes "1px 4px 3px 2px". Four zeros write nothing.
  if (!s.equal() && s.sum() != 0) {
    t.add("%s: %upx %upx %upx %upx;", name, s.top, s.right, s.bottom, s.left);
  } else if (s.equal() && s.top != 0) {
    t.add("%s:%upx;", name, s.top);
  }
}

}  // namespace

STATUS CalculateXMLBorderString(record_storage* border, xmlproperties_info* r, int) {
  if (r == nullptr || r->session == nullptr) return NOERROR;
  // The disk mode of attachment hotspots uses message2 as scratch too, so a caller has to use or
  // copy the line before such a call. A null border leaves a single blank.
  Text t{r->session->message2, sizeof r->session->message2};
  t.out[0] = '\0';
  t.add(" ");
  if (border == nullptr) return NOERROR;

  const WORD style = u16(border, CDBORDERINFO_STYLE);
  const Sides widths(border, CDBORDERINFO_THICKTOP);
  const bool shadow = (u16(border, CDBORDERINFO_FLAGS) & 0x0001) != 0;
  const bool boxShadows = (r->css3 & 0x4) != 0;

  t.add("border-style:");
  // A shadow turns only "none" and "solid" into "inset"; style 2 stays "double".
  if (shadow && style <= 1) {
    t.add("inset");
  } else if (style == 0) {
    t.add("none");
  } else if (widths.equal()) {
    t.add("%s", styleName(style));
  } else {
    const char* name = styleName(style);
    t.add("%s %s %s %s", widths.top ? name : "none", widths.right ? name : "none", widths.bottom ? name : "none",
          widths.left ? name : "none");
  }
  t.add(";");

  if (shadow && boxShadows) {
    t.add("box-shadow: 6px 6px 4px #888888;");
    if (r->flags_d & XMLD_LOG_IMPROVEMENTS) ++r->clear_break_count;
  }

  const char* grey = (r->css3 & 0x1) ? "border-color:rgba(211,211,211,0.5);" : "border-color:rgb(211,211,211);";
  const BYTE red = u8(border, CDBORDERINFO_COLOR + COLOR_VALUE_RED);
  const BYTE green = u8(border, CDBORDERINFO_COLOR + COLOR_VALUE_GREEN);
  const BYTE blue = u8(border, CDBORDERINFO_COLOR + COLOR_VALUE_BLUE);
  // With a shadow, pure black counts as no colour, even when the colour's flag is set: grey is
  // written, or nothing when box-shadow draws the shadow.
  if (!shadow || red != 0 || green != 0 || blue != 0) {
    if (u16(border, CDBORDERINFO_COLOR + COLOR_VALUE_FLAGS) & 0x0001) {
      t.add("border-color:rgb(%d,%d,%d);", red, green, blue);
    } else if (shadow && !boxShadows) {
      t.add("%s", grey);
    }
  } else if (!boxShadows) {
    t.add("%s", grey);
  }

  if (widths.equal()) {
    if (boxShadows) {
      t.add("border-width: %upx %upx %upx %upx;", widths.top, widths.right, widths.bottom, widths.left);
    } else if (!shadow || widths.top > 11) {
      t.add("border-width:%upx;", widths.top);
    } else {
      // Without box-shadow, thick right and bottom edges imitate the shadow: an even width of 2
      // gives "2px 6px 6px 2px". From 12 up the border keeps its own width.
      t.add("border-width: %upx %upx %upx %upx;", widths.top, 6u, 6u, widths.left);
    }
  } else if (!shadow) {
    t.add("border-width: %upx %upx %upx %upx;", widths.top, widths.right, widths.bottom, widths.left);
  } else if (!boxShadows) {
    t.add("border-width:0px 6px 6px 0px;");
  }

  spacing(t, "margin", Sides(border, CDBORDERINFO_OUTERTOP));
  spacing(t, "padding", Sides(border, CDBORDERINFO_PADTOP));
  return NOERROR;
}
