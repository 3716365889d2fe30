/*
 * CD attribute strings (attributes.h): the writers that describe a target's
 * records as properties, and the appliers that set records from properties.
 */
#include "engine/construct/attributes.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/construct/colors.h"
#include "engine/construct/fonts.h"
#include "engine/construct/lengths.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/name_tables.h"
#include "engine/session/property_strings.h"
#include "engine/session/record_chain.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"

// ApplyPropertiesToBorderRecord walks this table from the start and stops at the first name that
// matches without regard to case, storing the number beside it. IMAGE and GRAPHIC both store 10,
// so a record cannot tell which of the two words set it, and a search by number from the start
// meets IMAGE first.
const borderstyle_choice BorderStyleChoices[BORDER_STYLE_CHOICE_COUNT] = {
    {"NONE", 0},   {"SOLID", 1},  {"DOUBLE", 2}, {"INSET", 3},   {"OUTSET", 4}, {"RIDGE", 5},
    {"GROOVE", 6}, {"DOTTED", 7}, {"DASHED", 8}, {"PICTURE", 9}, {"IMAGE", 10}, {"GRAPHIC", 10},
};

namespace {

// The order is that of the six lengths and texts in a CDIDNAME record, and of the property numbers
// counted up from firstHtml. Reordering it would pair names with the wrong texts; the applier also
// relies on index 4 being Other and on Name being last.
const char* const kHtmlNames[HTML_PROPERTY_COUNT] = {"Id", "Class", "Style", "Title", "Other", "Name"};

/* Appends whole properties to the caller's text within its room. */
class PropertyText {
 public:
  // The buffer stays the caller's and must already hold a zero-terminated text, if only an empty
  // one, because each property is added after what is there. Several writers can therefore fill
  // one buffer in turn, each with its own PropertyText.
  PropertyText(char* output, size_t room) : output_(output), room_(room) {}
  // Measures first and writes second, so a property goes in whole or not at all. With a room of 32
  // and 20 characters used, a property of 11 fits (20 + 11 + 1 for the zero = 32) and one of 12
  // returns false with the text untouched. In the format attribute the hidden this counts as
  // argument 1.
  bool add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (output_ == nullptr || room_ == 0) return false;
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring call uses up the argument list it is given, so it works on a copy and args
    // stays fresh for the call that writes.
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // strnlen stops at room_, so a buffer with no terminator gives used == room_ and is refused
    // below instead of being read past its end.
    size_t used = strnlen(output_, room_);
    if (length < 0 || used >= room_ || used + (size_t)length + 1 > room_) {
      va_end(args);
      return false;
    }
    vsnprintf(output_ + used, room_ - used, format, args);
    va_end(args);
    return true;
  }
  /* name, a delimited free text and a blank. */
  bool addQuoted(const char* name, const char* text, size_t length) {
    // The delimiter is chosen from the text itself and stands on both sides of it. The text needs
    // no terminator, since the precision in the format limits it to length bytes, though a zero
    // byte inside would end it sooner.
    char quote = ChooseDelimiter(text, length);
    return add("%s=%c%.*s%c ", name, quote, (int)length, text, quote);
  }

 private:
  char* output_;
  size_t room_;
};

// Each family of properties has its own "all" number, which the caller passes here. Writers
// compare index with the single property again when a default value should appear only on a direct
// request.
bool asked(WORD index, WORD property, WORD all) { return index == property || index == all; }

/* A "once" property: asked and its flag clear. */
bool pending(const DWORD* done, WORD property) { return done == nullptr || done[property] == 0; }
void mark(DWORD* done, WORD property) {
  if (done != nullptr) done[property] = 1;
}
/* A property that did not fit the caller's text stays to be written. */
void unmark(DWORD* done, WORD property) {
  if (done != nullptr) done[property] = 0;
}

// Records carry their length either in one byte or in a 16-bit word. The caller must pick the
// reader that suits the record's signature: CDTABLEBEGIN and CDPOSITIONING use the byte,
// CDPRETABLEBEGIN and CDIDNAME the word.
DWORD byteLength(const BYTE* record) { return record[CD_BYTE_LENGTH]; }
DWORD wordLength(const BYTE* record) { return qxbytes::getU16(record, CD_WORD_LENGTH); }

/* The six texts of a CDIDNAME when they all lie inside its length. */
bool idNameTexts(const BYTE* record, const char* texts[HTML_PROPERTY_COUNT], WORD lengths[HTML_PROPERTY_COUNT]) {
  if (record == nullptr) return false;
  DWORD length = wordLength(record);
  // The six length fields are read only once the record is known to hold its fixed part.
  if (length < CDIDNAME_SIZE) return false;
  // The texts lie end to end with no terminators, so each begins where the one before it ended.
  // Lengths of 3, 5 and 0 put the first text at CDIDNAME_TEXT, the second 3 bytes further and the
  // third 8 bytes further.
  DWORD at = CDIDNAME_TEXT;
  for (int i = 0; i < HTML_PROPERTY_COUNT; i++) {
    lengths[i] = qxbytes::getU16(record, CDIDNAME_IDLENGTH + 2 * i);
    texts[i] = reinterpret_cast<const char*>(record) + at;
    at += lengths[i];
  }
  // The sum is checked only after the pointers are formed, so on false the two arrays may hold
  // positions outside the record and the caller must not use them. Six 16-bit lengths cannot
  // overflow the DWORD sum.
  return at <= length;
}

void colorName(DWORD word, char* text, size_t size) {
  // A zero word skips the palette search and comes out as RGB0,0,0. Any other word takes the name
  // of the first palette entry equal to it.
  if (word != 0) {
    for (WORD i = 0; i < COLOR_PALETTE_SIZE; i++) {
      if (RGB_TABLE[i] == word) {
        CalculateColorString(i, text, COLOR_FORM_NAME);
        return;
      }
    }
  }
  // Red is the lowest byte and blue the third: a word of 0x00FF8040 that is not in the palette
  // gives RGB64,128,255.
  snprintf(text, size, "RGB%d,%d,%d", (int)(word & 0xFF), (int)((word >> 8) & 0xFF), (int)((word >> 16) & 0xFF));
}

/* A number of twips, inches, pixels and such held to a WORD field. */
WORD clampWord(double value) {
  // Written as a negated comparison so that NaN, for which every comparison is false, also gives
  // 0. Together with the next test this keeps the cast within range: -3 gives 0, 70000 gives 65535
  // and 719.9 is cut to 719.
  if (!(value > 0)) return 0;
  if (value > 65535.0) return 65535;
  return (WORD)value;
}

// strtol stops at the first character that is not part of the number, so "12px" gives 12 and a
// text without digits gives 0. Negative numbers become 0 through clampWord.
WORD atoiWord(const char* text) { return clampWord((double)strtol(text, nullptr, 10)); }

bool equalsNoCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }
bool beginsNoCase(const char* text, const char* prefix) { return strncasecmp(text, prefix, strlen(prefix)) == 0; }

/* The colour of a value through ParseColorString into the session's border
 * colour; false when the text names none. */
bool parseBorderColor(LSXLsiSession* session, const char* text, DWORD* word, WORD* index) {
  WORD paletteIndex = 0;
  DWORD rgb = 0;
  // A text that cannot be parsed returns before anything is stored, so the session's colour, word
  // and index keep their earlier values.
  if (ParseColorString(text, &paletteIndex, &rgb) != NOERROR) return false;
  // The session's internal state receives the colour as well as the caller, so each successful
  // parse replaces the border colour left by the one before. The session must have its internal
  // part, as it is not tested here.
  session->internal->border_color_index = (SWORD)paletteIndex;
  session->internal->border_color = rgb;
  *word = rgb;
  if (index != nullptr) *index = paletteIndex;
  return true;
}

// Splits the word in the same byte order that colorName reads, red lowest. It sets the flags field
// and the three channels only; callers that need the value's last byte cleared do that themselves.
void putColorValue(BYTE* value, WORD flags, DWORD rgb) {
  qxbytes::putU16(value, COLOR_VALUE_FLAGS, flags);
  qxbytes::putU8(value, COLOR_VALUE_RED, (BYTE)(rgb & 0xFF));
  qxbytes::putU8(value, COLOR_VALUE_GREEN, (BYTE)((rgb >> 8) & 0xFF));
  qxbytes::putU8(value, COLOR_VALUE_BLUE, (BYTE)((rgb >> 16) & 0xFF));
}

/* A layer property kept as a LENGTH_VALUE at an offset of its record. */
struct LayerLength {
  WORD property;
  const char* name;
  size_t offset;
};

/* Writes "Name='length' " for each asked and pending length of the pair. */
void writeLayerLengths(PropertyText& out, const BYTE* record, const LayerLength (&lengths)[2], WORD index,
                       DWORD* done) {
  // The two lengths are independent: one that does not fit the output stays unmarked and the other
  // is still tried. FormatLengthValue is given no size, so text has to be large enough for
  // whatever it formats.
  for (const auto& l : lengths) {
    if (!asked(index, l.property, LAYER_PROP_ALL) || !pending(done, l.property)) continue;
    char text[128] = {};
    FormatLengthValue(record + l.offset, text);
    if (out.add("%s='%s' ", l.name, text)) mark(done, l.property);
  }
}

}  // namespace

/* ---------------------------------------------------------------- writers */

STATUS CalculateAttributesIDNAMEString(const BYTE* record, char* output, size_t room, const char* prefix, WORD index,
                                       WORD firstHtml, WORD all, DWORD* done) {
  if (record == nullptr || output == nullptr) return NOERROR;
  if (prefix == nullptr) prefix = "";
  // One flag already set among the six ends the call, so the HTML properties of a target come from
  // a single record and are never mixed from two. This holds for a direct request as well.
  for (int i = 0; i < HTML_PROPERTY_COUNT; i++)
    if (done != nullptr && done[firstHtml + i] != 0) return NOERROR;
  const char* texts[HTML_PROPERTY_COUNT];
  WORD lengths[HTML_PROPERTY_COUNT];
  if (!idNameTexts(record, texts, lengths)) {
    // A record whose texts do not fit its length is treated as six empty ones. A direct request
    // then still gets its property with an empty value, and the unchecked pointers from
    // idNameTexts are dropped.
    for (int i = 0; i < HTML_PROPERTY_COUNT; i++) lengths[i] = 0, texts[i] = "";
  }
  PropertyText out(output, room);
  for (int i = 0; i < HTML_PROPERTY_COUNT; i++) {
    WORD property = (WORD)(firstHtml + i);
    // In a run over everything an empty text is passed over and stays pending; asked for by its
    // own number it is written as an empty quoted value.
    bool wanted = (index == all && lengths[i] > 0) || index == property;
    if (!wanted) continue;
    std::string name = std::string(prefix) + "HTML" + kHtmlNames[i];
    if (out.addQuoted(name.c_str(), texts[i], lengths[i])) mark(done, property);
  }
  return NOERROR;
}

// Follows the pattern of the writers below: check that the record's stated length covers the
// fields, then for each property that is asked for and pending add its text, and mark it only if
// it fitted. A record that is too short writes nothing and still returns NOERROR.
STATUS CalculateTableAttributesTABLEBEGINString(const BYTE* record, char* output, size_t room, WORD index,
                                                DWORD* done) {
  if (record == nullptr || byteLength(record) < CDTABLEBEGIN_SIZE) return NOERROR;
  WORD flags = qxbytes::getU16(record, CDTABLEBEGIN_FLAGS);
  PropertyText out(output, room);
  if (asked(index, TABLE_PROP_WIDTH, TABLE_PROP_ALL) && pending(done, TABLE_PROP_WIDTH)) {
    if (out.add("TableWidth=%s ", (flags & TABLE_FLAG_FIT) ? "FIT_WITH_MARGINS" : "FIXED"))
      mark(done, TABLE_PROP_WIDTH);
  }
  // The text here is fixed and reads nothing from the record. The CDPRETABLEBEGIN writer uses the
  // same done entry for the display it takes from the viewer type, so with a shared array
  // whichever of the two runs first supplies RowDisplay.
  if (asked(index, TABLE_PROP_ROWDISPLAY, TABLE_PROP_ALL) && pending(done, TABLE_PROP_ROWDISPLAY)) {
    if (out.add("RowDisplay=BASIC ")) mark(done, TABLE_PROP_ROWDISPLAY);
  }
  if (asked(index, TABLE_PROP_COLORSTYLE, TABLE_PROP_ALL) && pending(done, TABLE_PROP_COLORSTYLE)) {
    // The order decides when several bits are set, because the loop stops at the first match.
    // Flags of 0x0080 and 0x0200 together give Left_Top, as that entry stands before Left.
    static const struct {
      WORD bit;
      const char* name;
    } styles[] = {{0x0800, "Alternating_Rows"},
                  {0x0400, "Alternating_Columns"},
                  {0x0080, "Left_Top"},
                  {0x0200, "Left"},
                  {0x2000, "Right_Top"},
                  {0x4000, "Right"},
                  {0x0100, "Top"}};
    const char* style = "NONE";
    // The whole mask has to be tested before the single bits, since a solid table has those within
    // the mask set too and would otherwise be named after the first of them in the table.
    if ((flags & TABLE_COLORSTYLE_BITS) == TABLE_COLORSTYLE_BITS) {
      style = "Solid";
    } else {
      for (const auto& s : styles) {
        if (flags & s.bit) {
          style = s.name;
          break;
        }
      }
    }
    if (out.add("TableColorStyle=%s ", style)) mark(done, TABLE_PROP_COLORSTYLE);
  }
  if (asked(index, TABLE_PROP_CELLBORDERSTYLE, TABLE_PROP_ALL) && pending(done, TABLE_PROP_CELLBORDERSTYLE)) {
    const char* style = nullptr;
    if (flags & TABLE_FLAG_GROOVE) {
      style = "GROOVE";
    } else if (flags & TABLE_FLAG_RIDGE) {
      style = "RIDGE";
    } else if (index == TABLE_PROP_CELLBORDERSTYLE) {
      style = "SOLID";
    }
    if (style != nullptr && out.add("CellBorderStyle=%s ", style)) mark(done, TABLE_PROP_CELLBORDERSTYLE);
  }
  if (asked(index, TABLE_PROP_CELLBORDERCOLOR, TABLE_PROP_ALL) && pending(done, TABLE_PROP_CELLBORDERCOLOR)) {
    if (out.add("CellBorderColor=RGB0,0,0 ")) mark(done, TABLE_PROP_CELLBORDERCOLOR);
  }
  return NOERROR;
}

STATUS CalculateTableAttributesPRETABLEString(const BYTE* record, char* output, size_t room, WORD index, DWORD* done) {
  if (record == nullptr || wordLength(record) < CDPRETABLEBEGIN_SIZE) return NOERROR;
  DWORD flags = qxbytes::getU32(record, CDPRETABLEBEGIN_FLAGS);
  PropertyText out(output, room);
  if (asked(index, TABLE_PROP_WIDTH, TABLE_PROP_ALL) && pending(done, TABLE_PROP_WIDTH)) {
    const char* width = "FIXED";
    // The window bit counts only together with the fit bit: both give FIT_TO_WINDOW, fit alone
    // gives FIT_WITH_MARGINS, and the window bit alone still reads as FIXED.
    if ((flags & PRETABLE_FLAG_FIT) && (flags & PRETABLE_FLAG_FITWINDOW)) {
      width = "FIT_TO_WINDOW";
    } else if (flags & PRETABLE_FLAG_FIT) {
      width = "FIT_WITH_MARGINS";
    }
    if (out.add("TableWidth=%s ", width)) mark(done, TABLE_PROP_WIDTH);
  }
  if (asked(index, TABLE_PROP_ROWDISPLAY, TABLE_PROP_ALL) && pending(done, TABLE_PROP_ROWDISPLAY)) {
    std::string display;
    bool transition = false;
    // The numbers are the ones applyPreTable stores as kind, so a viewer type added in one place
    // needs its counterpart in the other. An unlisted number, 0 included, reads as BASIC.
    switch (qxbytes::getU8(record, CDPRETABLEBEGIN_VIEWERTYPE)) {
      case 1:
        display = "ANIMATED Transition=ADVANCE_ON_CLICK", transition = true;
        break;
      case 2:
        display = "ANIMATED Transition=CONTINUALLY", transition = true;
        break;
      case 3:
        display = "ANIMATED Transition=ONCE", transition = true;
        break;
      case 6:
        display = "ANIMATED Transition=ONCE_ON_CLICK", transition = true;
        break;
      case 4:
        display = "TABBED";
        // Top has no bit of its own: with none of the three side bits set no TabSide is written.
        // When several are set, left goes before bottom and bottom before right.
        if (flags & PRETABLE_FLAG_TABS_LEFT) {
          display += " TabSide=LEFT";
        } else if (flags & PRETABLE_FLAG_TABS_BOTTOM) {
          display += " TabSide=BOTTOM";
        } else if (flags & PRETABLE_FLAG_TABS_RIGHT) {
          display += " TabSide=RIGHT";
        }
        break;
      case 5:
        display = (flags & PRETABLE_FLAG_TABBED) ? "PROGRAMMABLE_TABBED" : "PROGRAMMABLE";
        break;
      case 8:
        display = "CAPTIONS";
        break;
      default:
        display = "BASIC";
        break;
    }
    if (out.add("RowDisplay=%s ", display.c_str())) {
      mark(done, TABLE_PROP_ROWDISPLAY);
      // The animated texts carry their Transition inside the RowDisplay property, so its flag is
      // taken at the same time and a shared done array shows it as already written.
      if (transition) mark(done, TABLE_PROP_TRANSITION);
    }
  }
  static const struct {
    WORD property;
    const char* name;
    size_t offset;
  } colors[] = {{TABLE_PROP_BODYCOLOR, "TableBodyColor", CDPRETABLEBEGIN_BODYCOLOR},
                {TABLE_PROP_COLOR, "TableColor", CDPRETABLEBEGIN_TABLECOLOR}};
  for (const auto& c : colors) {
    if (!asked(index, c.property, TABLE_PROP_ALL) || !pending(done, c.property)) continue;
    char text[COLOR_STRING_EXT_ROOM] = {};
    // These two colours are stored as plain DWORDs and go through colorName, so palette colours
    // appear by name. The cell border colour below is stored as a flagged colour value and is
    // always written as numbers.
    colorName(qxbytes::getU32(record, c.offset), text, sizeof text);
    if (out.add("%s=%s ", c.name, text)) mark(done, c.property);
  }
  if (asked(index, TABLE_PROP_CELLBORDERCOLOR, TABLE_PROP_ALL) && pending(done, TABLE_PROP_CELLBORDERCOLOR)) {
    int red = qxbytes::getU8(record, CDPRETABLEBEGIN_BORDERCOLOR + COLOR_VALUE_RED);
    int green = qxbytes::getU8(record, CDPRETABLEBEGIN_BORDERCOLOR + COLOR_VALUE_GREEN);
    int blue = qxbytes::getU8(record, CDPRETABLEBEGIN_BORDERCOLOR + COLOR_VALUE_BLUE);
    // A sum of zero means black, which is left out of a run over everything and written as
    // RGB0,0,0 only when asked for by its own number.
    if (red + green + blue != 0 || index == TABLE_PROP_CELLBORDERCOLOR) {
      if (out.add("CellBorderColor=RGB%d,%d,%d ", red, green, blue)) mark(done, TABLE_PROP_CELLBORDERCOLOR);
    }
  }
  bool shadow = (flags & PRETABLE_FLAG_DROPSHADOW) != 0;
  // The absence of a shadow is reported as NONE only on a direct request; a run over everything
  // mentions the effect only when it is there.
  if ((index == TABLE_PROP_ALL && shadow) || index == TABLE_PROP_BORDEREFFECTS) {
    if (out.add("BorderEffects=%s ", shadow ? "DROP_SHADOW" : "NONE")) mark(done, TABLE_PROP_BORDEREFFECTS);
  }
  return NOERROR;
}

// The length must cover the four bytes of the interval before they are read. An interval of 5000
// comes out as RowCycleMilliseconds=5000.
STATUS CalculateTableAttributesTIMERINFOString(const BYTE* record, char* output, size_t room, WORD index, DWORD* done) {
  if (record == nullptr || byteLength(record) < CDTIMERINFO_INTERVAL + 4) return NOERROR;
  if (!asked(index, TABLE_PROP_ROWCYCLE, TABLE_PROP_ALL) || !pending(done, TABLE_PROP_ROWCYCLE)) return NOERROR;
  PropertyText out(output, room);
  if (out.add("RowCycleMilliseconds=%lu ", (unsigned long)qxbytes::getU32(record, CDTIMERINFO_INTERVAL)))
    mark(done, TABLE_PROP_ROWCYCLE);
  return NOERROR;
}

STATUS CalculateTableAttributesTABLEDATAEXTENSIONString(const BYTE* record, OmbryRTItem* item, char* output,
                                                        size_t room, WORD index, DWORD* done) {
  // A null record counts as one of length 0, so the size test below turns it away together with
  // records that are too short.
  DWORD length = record != nullptr ? wordLength(record) : 0;
  if (length < CDTABLEDATAEXTENSION_SIZE) return NOERROR;
  PropertyText out(output, room);
  WORD indent = qxbytes::getU16(record, CDTABLEDATAEXTENSION_TABINDENT);
  WORD equal = qxbytes::getU16(record, CDTABLEDATAEXTENSION_TABSEQUAL);
  /* Each flag is taken when its turn comes, written or not. */
  if (asked(index, TABLE_PROP_TABSINDENT, TABLE_PROP_ALL) && pending(done, TABLE_PROP_TABSINDENT)) {
    // The flag is set before the value is looked at, so a zero indent in a run over everything
    // settles the property without writing it. Only a text that did not fit puts it back to
    // pending.
    mark(done, TABLE_PROP_TABSINDENT);
    if (indent != 0 || index == TABLE_PROP_TABSINDENT) {
      // The stored number is divided by 1440 and shown with two decimals: 720 gives
      // TabIndent="0.50". applyTableData multiplies by the same 1440 on the way back.
      if (!out.add("TabIndent=\"%4.2f\" ", (double)((float)indent / 1440.0f))) unmark(done, TABLE_PROP_TABSINDENT);
    }
  }
  if (asked(index, TABLE_PROP_TABSEQUAL, TABLE_PROP_ALL) && pending(done, TABLE_PROP_TABSEQUAL)) {
    mark(done, TABLE_PROP_TABSEQUAL);
    if (equal != 0 || index == TABLE_PROP_TABSEQUAL) {
      if (!out.add("TabsEqual=%s ", equal != 0 ? "Yes" : "No")) unmark(done, TABLE_PROP_TABSEQUAL);
    }
  }
  if (asked(index, TABLE_PROP_TABFONT, TABLE_PROP_ALL) && pending(done, TABLE_PROP_TABFONT)) {
    mark(done, TABLE_PROP_TABFONT);
    /* The tab font is read only when the record holds it whole. */
    if (qxbytes::getU16(record, CDTABLEDATAEXTENSION_FONTLENGTH) > 13 && length >= CDTABLEDATAEXTENSION_TABFONT_END) {
      // The extension holds only the colour value, while CalculateFontStringInternal is handed a
      // colour record. A small CDCOLOR is built around a copy of that value, with its signature
      // and length filled in.
      BYTE color[CDCOLOR_SIZE] = {};
      qxbytes::putU8(color, CD_SIGNATURE, (BYTE)SIG_CDCOLOR);
      qxbytes::putU8(color, CD_BYTE_LENGTH, CDCOLOR_SIZE);
      memcpy(color + CDCOLOR_VALUE, record + CDTABLEDATAEXTENSION_TABFONTCOLOR, COLOR_VALUE_SIZE);
      char font[FONT_STRING_ROOM] = {};
      CalculateFontStringInternal(record + CDTABLEDATAEXTENSION_TABFONT, color, item, font, FONT_PROPERTY_FONT);
      if (!out.add("TabFont='%s' ", font)) unmark(done, TABLE_PROP_TABFONT);
    }
  }
  return NOERROR;
}

STATUS CalculateLayerAttributesPOSITIONINGString(const BYTE* record, char* output, size_t room, WORD index,
                                                 DWORD* done) {
  if (record == nullptr || byteLength(record) < CDPOSITIONING_SIZE) return NOERROR;
  PropertyText out(output, room);
  if (asked(index, LAYER_PROP_ZINDEX, LAYER_PROP_ALL) && pending(done, LAYER_PROP_ZINDEX)) {
    // The field is read unsigned and then taken as signed, so a stored 0xFFFFFFFF is written as
    // ZIndex=-1.
    if (out.add("ZIndex=%d ", (int)(LONG)qxbytes::getU32(record, CDPOSITIONING_ZINDEX))) mark(done, LAYER_PROP_ZINDEX);
  }
  if (asked(index, LAYER_PROP_SCHEME, LAYER_PROP_ALL) && pending(done, LAYER_PROP_SCHEME)) {
    // Covers every scheme number the switch does not name, 1 included.
    const char* scheme = "absolute";
    switch (qxbytes::getU8(record, CDPOSITIONING_SCHEME)) {
      case 0:
        scheme = "static";
        break;
      case 2:
        scheme = "relative";
        break;
      case 3:
        scheme = "fixed";
        break;
      default:
        break;
    }
    if (out.add("Scheme=%s ", scheme)) mark(done, LAYER_PROP_SCHEME);
  }
  static const struct {
    WORD property;
    const char* name;
    size_t offset;
  } offsets[] = {{LAYER_PROP_BROWSERLEFT, "BrowserLeftOffset", CDPOSITIONING_BROWSERLEFT},
                 {LAYER_PROP_BROWSERRIGHT, "BrowserRightOffset", CDPOSITIONING_BROWSERRIGHT}};
  for (const auto& o : offsets) {
    if (!asked(index, o.property, LAYER_PROP_ALL) || !pending(done, o.property)) continue;
    double value = qxbytes::getF64(record, o.offset);
    // Converting a double that the integer type cannot hold is undefined in C++, so NaN becomes 0
    // and values beyond the 32-bit range are held to its ends before the cast. Other values lose
    // their fraction: 12.7 gives 12 and -12.7 gives -12. The lower end is written as a subtraction
    // because 2147483648 does not fit a 32-bit long.
    long whole = std::isnan(value)        ? 0
                 : value >= 2147483647.0  ? 2147483647L
                 : value <= -2147483648.0 ? -2147483647L - 1
                                          : (long)value;
    if (out.add("%s=%ld ", o.name, whole)) mark(done, o.property);
  }
  // The array must have exactly two entries, as writeLayerLengths takes a reference to an array of
  // that size.
  static const LayerLength lengths[] = {{LAYER_PROP_TOP, "Top", CDPOSITIONING_TOP},
                                        {LAYER_PROP_LEFT, "Left", CDPOSITIONING_LEFT}};
  writeLayerLengths(out, record, lengths, index, done);
  return NOERROR;
}

STATUS CalculateLayerAttributesBOXSIZEString(const BYTE* record, char* output, size_t room, WORD index, DWORD* done) {
  // Height is the later field checked, so the stated length has to reach the end of its length
  // value before either dimension is formatted.
  if (record == nullptr || byteLength(record) < CDBOXSIZE_HEIGHT + LENGTH_VALUE_HOST_SIZE) return NOERROR;
  PropertyText out(output, room);
  static const LayerLength lengths[] = {{LAYER_PROP_WIDTH, "Width", CDBOXSIZE_WIDTH},
                                        {LAYER_PROP_HEIGHT, "Height", CDBOXSIZE_HEIGHT}};
  writeLayerLengths(out, record, lengths, index, done);
  return NOERROR;
}

STATUS CalculateLayerAttributesBACKGROUNDPROPERTIESString(const BYTE*, char*, size_t, WORD, DWORD*) { return NOERROR; }

namespace {

/* The caption text of a CDCAPTION when it lies inside the record. */
bool captionText(const BYTE* record, const char** text, WORD* length) {
  if (record == nullptr) return false;
  DWORD recordLength = wordLength(record);
  if (recordLength < CDCAPTION_SIZE) return false;
  *length = qxbytes::getU16(record, CDCAPTION_LENGTH);
  // Adding in DWORD keeps the sum from wrapping at 16 bits. The text that is returned points into
  // the record and has no terminator, so it is usable only with its length and only while the
  // record lives.
  if ((DWORD)CDCAPTION_TEXT + *length > recordLength) return false;
  *text = reinterpret_cast<const char*>(record) + CDCAPTION_TEXT;
  return true;
}

void writeCaption(const BYTE* record, char* output, size_t room, DWORD* done) {
  const char* text;
  WORD length;
  // A caption that is not wholly inside its record is dropped without an error, and its flag stays
  // clear so that another record can still supply it.
  if (!captionText(record, &text, &length)) return;
  PropertyText out(output, room);
  // The caption and border writers both arrive here after testing this same flag, so with a shared
  // done array the second of them finds the caption taken and does not repeat it.
  if (out.addQuoted("Caption", text, length)) mark(done, GRAPHIC_PROP_CAPTION);
}

}  // namespace

STATUS CalculateGraphicAttributesCAPTIONString(const BYTE* record, char* output, size_t room, WORD index, DWORD* done) {
  if (asked(index, GRAPHIC_PROP_CAPTION, GRAPHIC_PROP_ALL) && pending(done, GRAPHIC_PROP_CAPTION))
    writeCaption(record, output, room, done);
  return NOERROR;
}

STATUS CalculateGraphicAttributesBORDERString(const BYTE* record, char* output, size_t room, WORD index, DWORD* done) {
  if (asked(index, GRAPHIC_PROP_BORDER, GRAPHIC_PROP_ALL) && pending(done, GRAPHIC_PROP_CAPTION))
    writeCaption(record, output, room, done);
  return NOERROR;
}

// The same two steps as for a caption: the fixed part must be inside the stated length before the
// text length is read, and the text must end inside it before it is written. A failure at either
// step leaves AltText pending.
STATUS CalculateGraphicAttributesALTTEXTString(const BYTE* record, char* output, size_t room, WORD index, DWORD* done) {
  if (record == nullptr || !asked(index, GRAPHIC_PROP_ALTTEXT, GRAPHIC_PROP_ALL) || !pending(done, GRAPHIC_PROP_ALTTEXT))
    return NOERROR;
  DWORD recordLength = wordLength(record);
  if (recordLength < CDALTTEXT_SIZE) return NOERROR;
  WORD length = qxbytes::getU16(record, CDALTTEXT_LENGTH);
  if ((DWORD)CDALTTEXT_TEXT + length > recordLength) return NOERROR;
  PropertyText out(output, room);
  if (out.addQuoted("AltText", reinterpret_cast<const char*>(record) + CDALTTEXT_TEXT, length))
    mark(done, GRAPHIC_PROP_ALTTEXT);
  return NOERROR;
}

// Works from a chain entry instead of a bare record, so the bounds come from the length kept in
// the entry. There is no done array: the name is written on each call with index 0 or 1, and other
// numbers give nothing.
STATUS CalculateMapElementAttributesString(const record_storage* entry, char* output, size_t room, WORD index) {
  if (entry == nullptr || entry->signature != SIG_CDMAPELEMENT || entry->data == nullptr) return NOERROR;
  if (index != 0 && index != 1) return NOERROR;
  if (entry->length < CDMAPELEMENT_NAME) return NOERROR;
  WORD length = qxbytes::getU16(entry->data, CDMAPELEMENT_NAMELENGTH);
  if ((DWORD)CDMAPELEMENT_NAME + length > entry->length) return NOERROR;
  PropertyText out(output, room);
  // The stored name has no terminator, so the precision limits how much is read. The quotes are
  // fixed here and not chosen from the text as in addQuoted.
  out.add("MapName='%.*s' ", (int)length, entry->data + CDMAPELEMENT_NAME);
  return NOERROR;
}

STATUS CalculateAreaElementAttributesString(const record_storage* entry, char* output, size_t room, WORD index) {
  if (entry == nullptr || entry->signature != SIG_CDAREAELEMENT || entry->data == nullptr) return NOERROR;
  // The tab index is the further field checked, so this test is made even when only the shape is
  // asked for.
  if (entry->length < CDAREAELEMENT_TABINDEX + 2) return NOERROR;
  PropertyText out(output, room);
  // Index 6 asks for the shape, 7 for the tab index and 8 for both. A shape number not named in
  // the switch, 1 included, is written as rectangle.
  if (index == 6 || index == 8) {
    const char* shape = "rectangle";
    switch (qxbytes::getU16(entry->data, CDAREAELEMENT_SHAPE)) {
      case 2:
        shape = "circle";
        break;
      case 3:
        shape = "polygon";
        break;
      case 4:
        shape = "default";
        break;
      default:
        break;
    }
    out.add("Shape=%s ", shape);
  }
  if (index == 7 || index == 8) out.add("TabIndex=%d ", (int)qxbytes::getU16(entry->data, CDAREAELEMENT_TABINDEX));
  return NOERROR;
}

// Takes the chain entry because the rule's full colour may stand in the record after it. Only the
// two colours use the done array; the switches, width and height are written each time they are
// asked for.
STATUS CalculateHRuleAttributesString(const record_storage* entry, char* output, size_t room, WORD index, DWORD* done) {
  if (entry == nullptr || entry->signature != SIG_CDHORIZONTALRULE || entry->data == nullptr) return NOERROR;
  if (entry->length < CDHORIZONTALRULE_SIZE) return NOERROR;
  const BYTE* record = reinterpret_cast<const BYTE*>(entry->data);
  DWORD flags = qxbytes::getU32(record, CDHORIZONTALRULE_FLAGS);
  PropertyText out(output, room);
  if (asked(index, HRULE_PROP_FITTOWINDOW, HRULE_PROP_ALL)) {
    // In a run over everything only a set switch is mentioned; No appears when the property is
    // asked for by itself. The 3D shadow below follows the same rule.
    if (flags & HRULE_FLAG_FIT) {
      out.add("FitToWindow='Yes' ");
    } else if (index == HRULE_PROP_FITTOWINDOW) {
      out.add("FitToWindow='No' ");
    }
  }
  if (asked(index, HRULE_PROP_NO3DSHADOW, HRULE_PROP_ALL)) {
    if (flags & HRULE_FLAG_NOSHADOW) {
      out.add("No3DShadow='Yes' ");
    } else if (index == HRULE_PROP_NO3DSHADOW) {
      out.add("No3DShadow='No' ");
    }
  }
  if (asked(index, HRULE_PROP_COLOR, HRULE_PROP_ALL) && pending(done, HRULE_PROP_COLOR)) {
    bool written = false;
    if (flags & HRULE_FLAG_COLOR) {
      WORD colorIndex = qxbytes::getU16(record, CDHORIZONTALRULE_COLOR);
      const record_storage* next = entry->next;
      char text[COLOR_STRING_EXT_ROOM + COLOR_STRING_ROOM] = {};
      // A CDCOLOR directly after the rule is preferred, since it can hold an exact colour, a
      // gradient, system or none. Without one that is long enough, the rule's own palette index
      // has to serve.
      if (next != nullptr && next->signature == SIG_CDCOLOR && next->data != nullptr && next->length >= CDCOLOR_SIZE) {
        const BYTE* color = reinterpret_cast<const BYTE*>(next->data);
        WORD colorFlags = qxbytes::getU16(color, CDCOLOR_VALUE + COLOR_VALUE_FLAGS);
        if (colorFlags & COLOR_VALUE_FLAG_SYSTEM) {
          strcpy(text, "system");
        } else if (colorFlags & COLOR_VALUE_FLAG_NOCOLOR) {
          strcpy(text, "none");
        } else {
          /* A gradient is read only from a record that holds one whole. */
          BYTE copy[CDCOLOR_GRADIENT_SIZE] = {};
          // At most the size of the local copy is taken, so a longer record cannot overrun it and
          // a shorter one leaves zeros behind the colour.
          DWORD have = next->length < CDCOLOR_GRADIENT_SIZE ? next->length : CDCOLOR_GRADIENT_SIZE;
          memcpy(copy, color, have);
          // The copied length byte might claim more than was copied. Setting it to the plain size
          // keeps the formatter from taking the zero padding for a gradient.
          if (have < CDCOLOR_GRADIENT_SIZE) qxbytes::putU8(copy, CD_BYTE_LENGTH, (BYTE)CDCOLOR_SIZE);
          CalculateColorStringExt(colorIndex, copy, text, 0);
        }
      } else {
        CalculateColorString(colorIndex, text, COLOR_FORM_NAME);
      }
      written = out.add("Color='%s' ", text);
    } else if (index == HRULE_PROP_COLOR) {
      written = out.add("Color='none' ");
    }
    if (written) mark(done, HRULE_PROP_COLOR);
  }
  if (asked(index, HRULE_PROP_GRADIENT, HRULE_PROP_ALL) && pending(done, HRULE_PROP_GRADIENT)) {
    bool written = false;
    if (flags & HRULE_FLAG_GRADIENT) {
      char text[COLOR_STRING_ROOM] = {};
      CalculateColorString(qxbytes::getU16(record, CDHORIZONTALRULE_GRADIENT), text, COLOR_FORM_NAME);
      written = out.add("GradientColor='%s' ", text);
    } else if (index == HRULE_PROP_GRADIENT) {
      written = out.add("GradientColor='none' ");
    }
    if (written) mark(done, HRULE_PROP_GRADIENT);
  }
  WORD width = qxbytes::getU16(record, CDHORIZONTALRULE_WIDTH);
  if (asked(index, HRULE_PROP_WIDTH, HRULE_PROP_ALL)) {
    // The fit flag decides what the number means: with it, 100 is a percentage and gives
    // Width='100%'; without it, 2160 is divided by 1440 and gives Width='1.5'.
    if (flags & HRULE_FLAG_FIT) {
      out.add("Width='%d%%' ", (int)width);
    } else {
      out.add("Width='%3.1f' ", (double)((float)width / 1440.0f));
    }
  }
  if (asked(index, HRULE_PROP_HEIGHT, HRULE_PROP_ALL))
    out.add("Height='%3.1f' ", (double)((float)qxbytes::getU16(record, CDHORIZONTALRULE_HEIGHT) / 1440.0f));
  return NOERROR;
}

/* --------------------------------------------------------------- appliers */

int ApplyPropertiesToIDNAMERecord(LSXLsiSession* session, BYTE* record, size_t room, const BYTE* old,
                                  const char* prefix, const char* properties, const char* extra) {
  if (session == nullptr || record == nullptr || room < CDIDNAME_SIZE) return 0;
  if (prefix == nullptr) prefix = "";
  const char* oldTexts[HTML_PROPERTY_COUNT];
  WORD oldLengths[HTML_PROPERTY_COUNT];
  // The old texts are copied into strings in the loop below before anything is written to record,
  // so old may be the very record that is being rebuilt.
  bool haveOld = old != nullptr && idNameTexts(old, oldTexts, oldLengths);
  std::string texts[HTML_PROPERTY_COUNT];
  int changed = 0;
  // This session buffer receives each extracted value, so a value is good only until the next
  // extraction. Here every text is copied into its own string at once.
  char* value = session->message2;
  for (int i = 0; i < HTML_PROPERTY_COUNT; i++) {
    std::string name = std::string(prefix) + "HTML" + (i == 0 ? "ID" : kHtmlNames[i]) + "=";
    bool given = properties != nullptr && ExtractProperty(properties, name.c_str(), value) != 0;
    // Only the last of the six, the name, has a second spelling. With the prefix Cell,
    // CellHTMLName= is tried first and CellName= only when that is not found.
    if (!given && i == HTML_PROPERTY_COUNT - 1 && properties != nullptr) {
      name = std::string(prefix) + "Name=";
      given = ExtractProperty(properties, name.c_str(), value) != 0;
    }
    // Read before the layout loop overwrites the length fields. It lets an empty value count as a
    // change only if it removes a text: empty over a length of 0 leaves changed alone, empty over
    // a length of 4 sets it.
    WORD before = qxbytes::getU16(record, CDIDNAME_IDLENGTH + 2 * i);
    if (given) {
      texts[i] = value;
      if (!texts[i].empty() || before != 0) changed = 1;
    } else if (haveOld) {
      // A text the properties do not mention is carried over from the old record and does not
      // count as a change. Without a readable old record it becomes empty.
      texts[i].assign(oldTexts[i], oldLengths[i]);
    }
    // The extra text belongs to Other, index 4, and is added behind a blank to whatever was given
    // or carried over. It always counts as a change.
    if (i == 4 && extra != nullptr && *extra != '\0') {
      texts[i] += " ";
      texts[i] += extra;
      changed = 1;
    }
  }
  /* Lay the texts out within the record's room and its 16-bit length. */
  size_t limit = room < CD_RECORD_MAX ? room : CD_RECORD_MAX;
  size_t at = CDIDNAME_TEXT;
  for (int i = 0; i < HTML_PROPERTY_COUNT; i++) {
    size_t length = texts[i].size();
    // A text is never cut. With a limit of 100 and 90 bytes used, a text of 20 is stored with
    // length 0, and a following text of 8 still goes in at 90.
    if (at + length > limit) length = 0; /* left out whole */
    qxbytes::putU16(record, CDIDNAME_IDLENGTH + 2 * i, (WORD)length);
    if (length > 0) memcpy(record + at, texts[i].data(), length);
    at += length;
  }
  qxbytes::putU16(record, CD_WORD_LENGTH, (WORD)at);
  return changed;
}

namespace {

void applyTableBegin(LSXLsiSession* session, BYTE* record, const char* properties) {
  char* value = session->message2;
  WORD flags = qxbytes::getU16(record, CDTABLEBEGIN_FLAGS);
  if (ExtractProperty(properties, "TableWidth=", value) && beginsNoCase(value, "FIT")) flags |= TABLE_FLAG_FIT;
  // Any display other than BASIC sets the tabbed flag in this record; the exact kind is kept by
  // applyPreTable. TabSide is looked at only when no RowDisplay is given, and then implies tabs.
  if (ExtractProperty(properties, "RowDisplay=", value)) {
    if (equalsNoCase(value, "BASIC")) {
      flags &= ~TABLE_FLAG_TABBED;
    } else {
      flags |= TABLE_FLAG_TABBED;
    }
  } else if (ExtractProperty(properties, "TabSide=", value)) {
    flags |= TABLE_FLAG_TABBED;
  }
  if (ExtractProperty(properties, "CellBorderStyle=", value)) {
    if (beginsNoCase(value, "Groove") || beginsNoCase(value, "Emboss")) {
      flags |= TABLE_FLAG_GROOVE;
    } else if (beginsNoCase(value, "Ridge") || beginsNoCase(value, "Extrude")) {
      flags |= TABLE_FLAG_RIDGE;
    } else {
      flags &= ~(TABLE_FLAG_GROOVE | TABLE_FLAG_RIDGE);
    }
  }
  if (ExtractProperty(properties, "TableColorStyle=", value)) {
    // The single bits are the same as in the writer's table for CDTABLEBEGIN, and names match
    // without regard to case, so a style such as Left_Top is accepted as it was written.
    static const struct {
      const char* name;
      WORD bits;
    } styles[] = {{"SOLID", TABLE_COLORSTYLE_BITS},
                  {"ALTERNATING_ROWS", 0x0800},
                  {"ALTERNATING_COLUMNS", 0x0400},
                  {"LEFT_TOP", 0x0080},
                  {"LEFT", 0x0200},
                  {"RIGHT_TOP", 0x2000},
                  {"RIGHT", 0x4000},
                  {"TOP", 0x0100}};
    if (equalsNoCase(value, "NONE")) flags &= ~TABLE_COLORSTYLE_BITS;
    for (const auto& s : styles)
      if (equalsNoCase(value, s.name)) flags |= s.bits;
  }
  qxbytes::putU16(record, CDTABLEBEGIN_FLAGS, flags);
}

// The indent and equal-width fields are written before the font is parsed, so an error status from
// a bad TabFont does not undo them. ParseFontString is the only step here that can return an
// error.
STATUS applyTableData(LSXLsiSession* session, chunkprocess_info* process, BYTE* record, const char* properties,
                      int initialise) {
  char* value = session->message2;
  // The value is multiplied by 1440 and held to 16 bits: 0.5 is stored as 720 and a negative
  // indent as 0.
  if (ExtractProperty(properties, "TabIndent=", value))
    qxbytes::putU16(record, CDTABLEDATAEXTENSION_TABINDENT, clampWord(atof(value) * 1440.0));
  if (ExtractProperty(properties, "TabsEqual=", value))
    qxbytes::putU16(record, CDTABLEDATAEXTENSION_TABSEQUAL, equalsNoCase(value, "YES") ? 1 : 0);
  // The record must already have room for a tab font, as its length field shows; this function
  // does not enlarge it. Otherwise TabFont is passed over and the call still succeeds.
  if (qxbytes::getU16(record, CDTABLEDATAEXTENSION_FONTLENGTH) <= 13 || !ExtractProperty(properties, "TabFont=", value))
    return NOERROR;
  BYTE* font = record + CDTABLEDATAEXTENSION_TABFONT;
  if (initialise) {
    // A new record gets a defined font to start from, because ApplyFontOverride works on the bytes
    // already there. An existing record keeps its own font as the base.
    qxbytes::putU8(font, FONTID_FACE, 1);
    qxbytes::putU8(font, FONTID_ATTRIB, 0);
    qxbytes::putU8(font, FONTID_COLOR, 0);
    qxbytes::putU8(font, FONTID_SIZE, 10);
  }
  fontspec_info localSpec[2];
  fontspec_mask localMask[2];
  // With a process at hand the parsed font and its mask are left in the process; without one they
  // go to locals that end with the call.
  fontspec_info* spec = process != nullptr ? process->font_spec : localSpec;
  fontspec_mask* mask = process != nullptr ? process->font_mask : localMask;
  OmbryRTItem* item = process != nullptr ? process->output.item : nullptr;
  // The font text gets a string of its own, so it no longer depends on the session buffer that
  // other extractions overwrite.
  std::string text = value;
  STATUS status = ParseFontString(text.c_str(), nullptr, item, spec, mask);
  if (status != NOERROR) return status;
  _internal_SESS* internal = session->internal;
  // The session keeps these flags as a signed word while ApplyFontOverride takes a pointer to a
  // WORD, so they pass through a local and are stored back after the call.
  WORD colorFlags = (WORD)internal->override_color_flags;
  ApplyFontOverride(font, &internal->override_color, &colorFlags, &spec[0], &mask[0]);
  internal->override_color_flags = (SWORD)colorFlags;
  BYTE colorIndex = qxbytes::getU8(font, FONTID_COLOR);
  // A zero override colour counts as not set, and the font's palette index then supplies the
  // colour. The result stays in the session's internal state as well as going into the record.
  if (colorIndex < COLOR_PALETTE_SIZE && internal->override_color == 0)
    internal->override_color = RGB_TABLE[colorIndex];
  putColorValue(record + CDTABLEDATAEXTENSION_TABFONTCOLOR, COLOR_VALUE_FLAG_RGB, internal->override_color);
  qxbytes::putU8(record, CDTABLEDATAEXTENSION_TABFONTCOLOR + COLOR_VALUE_SIZE - 1, 0);
  // A size of 0 left after the parse is replaced by 10, so the stored tab font has a size even
  // when neither the text nor the record gave one.
  if (qxbytes::getU8(font, FONTID_SIZE) == 0) qxbytes::putU8(font, FONTID_SIZE, 10);
  return NOERROR;
}

// Flags and viewer type are changed in local copies and stored at the end, while colours, row
// height and name go straight into the record. Most clearing of flags is skipped when initialise
// is set, which keeps bits the caller placed in a new record.
void applyPreTable(LSXLsiSession* session, BYTE* record, size_t room, const char* properties, int initialise) {
  char* value = session->message2;
  DWORD flags = qxbytes::getU32(record, CDPRETABLEBEGIN_FLAGS);
  BYTE kind = qxbytes::getU8(record, CDPRETABLEBEGIN_VIEWERTYPE);
  auto clearTabbed = [&]() {
    if (!initialise) flags &= ~(DWORD)PRETABLE_FLAG_TABBED;
  };
  bool display = ExtractProperty(properties, "RowDisplay=", value) != 0;
  if (display) {
    if (equalsNoCase(value, "BASIC")) {
      kind = 0, clearTabbed();
    } else if (equalsNoCase(value, "TABBED")) {
      kind = 4, clearTabbed();
    } else if (equalsNoCase(value, "TABBED_PROGRAMMABLE")) {
      kind = 5, flags |= PRETABLE_FLAG_TABBED | PRETABLE_FLAG_PROGRAMMABLE;
    } else if (equalsNoCase(value, "PROGRAMMABLE")) {
      kind = 5, flags |= PRETABLE_FLAG_PROGRAMMABLE, clearTabbed();
    } else if (equalsNoCase(value, "ANIMATED")) {
      clearTabbed();
      // An animated table without a Transition is taken as advancing on click, kind 1. A
      // transition that is not recognised leaves the kind as it was.
      if (!ExtractProperty(properties, "Transition=", value) || equalsNoCase(value, "ADVANCE_ON_CLICK")) {
        kind = 1;
      } else if (equalsNoCase(value, "CONTINUALLY")) {
        kind = 2;
      } else if (equalsNoCase(value, "ONCE")) {
        kind = 3;
      } else if (equalsNoCase(value, "ONCE_ON_CLICK")) {
        kind = 6;
      }
    } else if (equalsNoCase(value, "CAPTIONS")) {
      kind = 8, clearTabbed();
    }
  } else if (ExtractProperty(properties, "TabSide=", value) && !(flags & PRETABLE_FLAG_TABBED)) {
    // A side given without a display makes the table tabbed, unless the tabbed flag is already
    // set; that table keeps its present kind and has only its side changed below.
    kind = 4;
  }
  // Runs after the display is settled, because a side is meaningful only for kind 4 or with the
  // tabbed flag. RowDisplay=BASIC together with TabSide=LEFT on an existing record therefore sets
  // no side.
  if ((kind == 4 || (flags & PRETABLE_FLAG_TABBED)) && ExtractProperty(properties, "TabSide=", value)) {
    const DWORD sides = PRETABLE_FLAG_TABS_LEFT | PRETABLE_FLAG_TABS_BOTTOM | PRETABLE_FLAG_TABS_RIGHT;
    DWORD side = 0;
    bool known = true;
    if (equalsNoCase(value, "Left")) {
      side = PRETABLE_FLAG_TABS_LEFT;
    } else if (equalsNoCase(value, "Bottom")) {
      side = PRETABLE_FLAG_TABS_BOTTOM;
    } else if (equalsNoCase(value, "Right")) {
      side = PRETABLE_FLAG_TABS_RIGHT;
    } else if (!equalsNoCase(value, "Top")) {
      known = false;
    }
    if (known) {
      if (!initialise) flags &= ~sides;
      flags |= side;
    }
  }
  if (ExtractProperty(properties, "BorderEffects=", value)) {
    if (equalsNoCase(value, "DROP_SHADOW")) {
      flags |= PRETABLE_FLAG_DROPSHADOW;
    } else {
      flags &= ~(DWORD)PRETABLE_FLAG_DROPSHADOW;
    }
  }
  DWORD word = 0;
  if (ExtractProperty(properties, "CellBorderColor=", value) && parseBorderColor(session, value, &word, nullptr)) {
    // Black clears the border colour flag but its zero channels are still stored. This agrees with
    // the writer, which leaves black out unless it is asked for.
    if (word != 0) {
      flags |= PRETABLE_FLAG_BORDERCOLOR;
    } else {
      flags &= ~(DWORD)PRETABLE_FLAG_BORDERCOLOR;
    }
    putColorValue(record + CDPRETABLEBEGIN_BORDERCOLOR, COLOR_VALUE_FLAG_RGB, word);
  } else if (initialise) {
    // Without a usable colour a new record still needs its value marked as RGB; the channel bytes
    // are left as the caller prepared them.
    qxbytes::putU16(record, CDPRETABLEBEGIN_BORDERCOLOR + COLOR_VALUE_FLAGS, COLOR_VALUE_FLAG_RGB);
  }
  // A new table with any colour style starts with two greys, RGB192,192,192 and RGB128,128,128.
  // This must stay ahead of the two explicit colours below, which would otherwise be overwritten.
  if (initialise && ExtractProperty(properties, "TableColorStyle=", value) && !equalsNoCase(value, "NONE")) {
    qxbytes::putU32(record, CDPRETABLEBEGIN_TABLECOLOR, 0x00C0C0C0);
    qxbytes::putU32(record, CDPRETABLEBEGIN_BODYCOLOR, 0x00808080);
  }
  if (ExtractProperty(properties, "TableColor=", value))
    qxbytes::putU32(record, CDPRETABLEBEGIN_TABLECOLOR, TranslateColorToDWORD(value));
  if (ExtractProperty(properties, "TableBodyColor=", value))
    qxbytes::putU32(record, CDPRETABLEBEGIN_BODYCOLOR, TranslateColorToDWORD(value));
  if (ExtractProperty(properties, "MinRowHeight=", value))
    qxbytes::putU16(record, CDPRETABLEBEGIN_MINROWHEIGHT, clampWord(atof(value) * 1440.0));
  if (ExtractProperty(properties, "TableName=", value)) {
    size_t length = strlen(value);
    /* The name takes what the record's room leaves, kept even. */
    size_t space = room > CDPRETABLEBEGIN_NAME ? room - CDPRETABLEBEGIN_NAME : 0;
    if (space > CD_RECORD_MAX - CDPRETABLEBEGIN_NAME) space = CD_RECORD_MAX - CDPRETABLEBEGIN_NAME;
    // An even space guarantees that the padded length fits too: with 7 bytes left space is 6, and
    // a name of 5 is stored as 6.
    space &= ~(size_t)1;
    if (length > space) length = space;
    memcpy(record + CDPRETABLEBEGIN_NAME, value, length);
    WORD stored = (WORD)((length + 1) & ~(size_t)1);
    // An odd name is filled up with one zero byte that counts in its length: 5 characters give a
    // name length of 6 and a record that ends 6 bytes after CDPRETABLEBEGIN_NAME. A name that is
    // cut is already even and needs none.
    if (stored > length) record[CDPRETABLEBEGIN_NAME + length] = 0;
    qxbytes::putU16(record, CDPRETABLEBEGIN_NAMELENGTH, stored);
    qxbytes::putU16(record, CD_WORD_LENGTH, (WORD)(CDPRETABLEBEGIN_NAME + stored));
  }
  if (ExtractProperty(properties, "TableWidth=", value)) {
    if (beginsNoCase(value, "FIT")) {
      flags |= PRETABLE_FLAG_FIT;
      if (strcmp(value, "FIT_TO_WINDOW") == 0) flags |= PRETABLE_FLAG_FITWINDOW;
    } else if (!initialise) {
      flags &= ~(DWORD)(PRETABLE_FLAG_FIT | PRETABLE_FLAG_FITWINDOW);
    }
  }
  qxbytes::putU32(record, CDPRETABLEBEGIN_FLAGS, flags);
  qxbytes::putU8(record, CDPRETABLEBEGIN_VIEWERTYPE, kind);
}

}  // namespace

// Chooses the applier by signature; one property string can be offered to each record of a table
// in turn, and each takes the names it knows. Only CDPRETABLEBEGIN needs room, because its name
// makes the record grow. Other signatures are left alone and count as success.
STATUS ApplyPropertiesToTableRecord(LSXLsiSession* session, chunkprocess_info* process, WORD signature, BYTE* record,
                                    size_t room, const char* properties, int initialise) {
  if (session == nullptr || record == nullptr || properties == nullptr) return NOERROR;
  switch (signature) {
    case SIG_CDTABLEBEGIN:
    case SIG_CDNESTEDTABLEBEGIN:
      applyTableBegin(session, record, properties);
      return NOERROR;
    case SIG_CDTABLEDATAEXTENSION:
      return applyTableData(session, process, record, properties, initialise);
    case SIG_CDPRETABLEBEGIN:
      applyPreTable(session, record, room, properties, initialise);
      return NOERROR;
    case SIG_CDBORDERINFO:
      return ApplyPropertiesToBorderRecord(session, signature, record, properties, initialise);
    default:
      return NOERROR;
  }
}

// The steps run in a fixed order, and a later one may replace what an earlier one stored: defaults
// first, then style, thickness, outer distances, effects, colour and padding.
STATUS ApplyPropertiesToBorderRecord(LSXLsiSession* session, WORD signature, BYTE* record, const char* properties,
                                     int initialise) {
  if (session == nullptr || record == nullptr || signature != SIG_CDBORDERINFO) return NOERROR;
  static const size_t thick[4] = {CDBORDERINFO_THICKTOP, CDBORDERINFO_THICKLEFT, CDBORDERINFO_THICKBOTTOM,
                                  CDBORDERINFO_THICKRIGHT};
  // These defaults are set even when there are no properties, which is why the null test for
  // properties comes after them.
  if (initialise) {
    qxbytes::putU16(record, CDBORDERINFO_SHADOWWIDTH, 12);
    for (size_t at : thick) qxbytes::putU16(record, at, 0);
  }
  if (properties == nullptr) return NOERROR;
  char* value = session->message2;
  if (ExtractProperty(properties, "BorderStyle=", value)) {
    for (const auto& choice : BorderStyleChoices) {
      if (!equalsNoCase(value, choice.name)) continue;
      qxbytes::putU16(record, CDBORDERINFO_STYLE, choice.value);
      // NONE also removes the four thicknesses. As the thickness properties are read afterwards,
      // one given along with NONE is still stored.
      if (choice.value == 0)
        for (size_t at : thick) qxbytes::putU16(record, at, 0);
      break;
    }
  }
  static const char* const sides[4] = {
      "BorderThicknessTop=", "BorderThicknessLeft=", "BorderThicknessBottom=", "BorderThicknessRight="};
  // The common thickness is copied out of the session buffer because the lookups of the single
  // sides reuse that buffer.
  std::string all;
  bool haveAll = ExtractProperty(properties, "BorderThickness=", value) != 0;
  if (haveAll) all = value;
  for (int i = 0; i < 4; i++) {
    // A side's own property wins over the common one. BorderThickness=2 with BorderThicknessTop=5
    // stores the size worked out from 5 for the top and from 2 for the other three; with neither
    // given a side is left as it was.
    if (ExtractProperty(properties, sides[i], value)) {
      qxbytes::putU16(record, thick[i], CalculatedPXSize(value, 0));
    } else if (haveAll) {
      qxbytes::putU16(record, thick[i], CalculatedPXSize(all.c_str(), 0));
    }
  }
  static const struct {
    const char* name;
    size_t offset;
  } outer[] = {{"OuterBottom=", CDBORDERINFO_OUTERBOTTOM},
               {"OuterTop=", CDBORDERINFO_OUTERTOP},
               {"OuterLeft=", CDBORDERINFO_OUTERLEFT},
               {"OuterRight=", CDBORDERINFO_OUTERRIGHT}};
  for (const auto& o : outer)
    if (ExtractProperty(properties, o.name, value)) qxbytes::putU16(record, o.offset, CalculatedPXSize(value, 0));
  if (ExtractProperty(properties, "BorderEffects=", value)) {
    WORD flags = qxbytes::getU16(record, CDBORDERINFO_FLAGS);
    if (equalsNoCase(value, "DROP_SHADOW")) {
      qxbytes::putU16(record, CDBORDERINFO_FLAGS, (WORD)(flags | 0x1));
      // The shadow's width is read only along with DROP_SHADOW. Without one a new record gets 12
      // and an existing record keeps its width; NONE clears both the flag and the width.
      if (ExtractProperty(properties, "BorderShadow=", value)) {
        qxbytes::putU16(record, CDBORDERINFO_SHADOWWIDTH, atoiWord(value));
      } else if (initialise) {
        qxbytes::putU16(record, CDBORDERINFO_SHADOWWIDTH, 12);
      }
    } else if (equalsNoCase(value, "NONE")) {
      qxbytes::putU16(record, CDBORDERINFO_FLAGS, (WORD)(flags & ~0x1));
      qxbytes::putU16(record, CDBORDERINFO_SHADOWWIDTH, 0);
    }
  }
  DWORD word = 0;
  if (ExtractProperty(properties, "BorderColor=", value) && parseBorderColor(session, value, &word, nullptr))
    putColorValue(record + CDBORDERINFO_COLOR, COLOR_VALUE_FLAG_RGB, word);
  static const struct {
    const char* name;
    size_t offset;
  } padding[] = {{"PaddingLeft=", CDBORDERINFO_PADLEFT},
                 {"PaddingRight=", CDBORDERINFO_PADRIGHT},
                 {"PaddingTop=", CDBORDERINFO_PADTOP},
                 {"PaddingBottom=", CDBORDERINFO_PADBOTTOM}};
  for (const auto& p : padding)
    if (ExtractProperty(properties, p.name, value)) qxbytes::putU16(record, p.offset, atoiWord(value));
  return NOERROR;
}

// Serves the two records that describe a rule, chosen by signature: the rule itself and the
// CDCOLOR that may follow it. The caller makes one call for each with the same properties, and the
// exact colour is kept only by the second.
STATUS ApplyPropertiesToHRuleRecord(LSXLsiSession* session, WORD signature, BYTE* record, const char* properties,
                                    int initialise) {
  if (session == nullptr || record == nullptr) return NOERROR;
  char* value = session->message2;
  if (signature == SIG_CDHORIZONTALRULE) {
    if (initialise) {
      qxbytes::putU16(record, CD_SIGNATURE, SIG_CDHORIZONTALRULE);
      qxbytes::putU16(record, CD_WORD_LENGTH, CDHORIZONTALRULE_SIZE);
      // The fit flag and the width belong together: with the flag set, the 100 stored next is read
      // by the writer as 100%.
      qxbytes::putU32(record, CDHORIZONTALRULE_FLAGS, HRULE_FLAG_FIT);
      qxbytes::putU16(record, CDHORIZONTALRULE_WIDTH, 100);
      qxbytes::putU16(record, CDHORIZONTALRULE_HEIGHT, 7);
    }
    if (properties == nullptr) return NOERROR;
    DWORD flags = qxbytes::getU32(record, CDHORIZONTALRULE_FLAGS);
    static const struct {
      const char* name;
      DWORD bit;
    } switches[] = {{"FitToWindow=", HRULE_FLAG_FIT}, {"No3DShadow=", HRULE_FLAG_NOSHADOW}};
    for (const auto& s : switches) {
      if (!ExtractProperty(properties, s.name, value)) continue;
      // A value that is neither Yes nor No changes nothing, so the switch keeps its stored state.
      if (equalsNoCase(value, "Yes")) flags |= s.bit;
      if (equalsNoCase(value, "No")) flags &= ~s.bit;
    }
    static const struct {
      const char* name;
      size_t offset;
      DWORD bit;
    } colors[] = {{"Color=", CDHORIZONTALRULE_COLOR, HRULE_FLAG_COLOR},
                  {"GradientColor=", CDHORIZONTALRULE_GRADIENT, HRULE_FLAG_GRADIENT}};
    for (const auto& c : colors) {
      if (!ExtractProperty(properties, c.name, value)) continue;
      WORD index = 0;
      DWORD word = 0;
      if (equalsNoCase(value, "none")) {
        // None stores 0xFFFF as the index and clears the flag; the writer looks at the flag before
        // it reads the index.
        qxbytes::putU16(record, c.offset, 0xFFFF);
        flags &= ~c.bit;
      } else if (parseBorderColor(session, value, &word, &index)) {
        // A colour with no palette index is stored here as index 0 with its flag set; its exact
        // value needs the CDCOLOR record. A text that cannot be parsed leaves both index and flag
        // alone.
        qxbytes::putU16(record, c.offset, index < COLOR_PALETTE_SIZE ? index : 0);
        flags |= c.bit;
      }
    }
    qxbytes::putU32(record, CDHORIZONTALRULE_FLAGS, flags);
    return NOERROR;
  }
  if (signature != SIG_CDCOLOR) return NOERROR;
  BYTE* color = record + CDCOLOR_VALUE;
  if (initialise) {
    qxbytes::putU8(record, CD_SIGNATURE, (BYTE)SIG_CDCOLOR);
    qxbytes::putU8(record, CD_BYTE_LENGTH, CDCOLOR_SIZE);
    putColorValue(color, COLOR_VALUE_FLAG_RGB, 0);
  }
  if (properties == nullptr) return NOERROR;
  DWORD word = 0;
  if (ExtractProperty(properties, "Color=", value)) {
    if (equalsNoCase(value, "none")) {
      // None and system are kept as flags on a black value and replace the whole flags field,
      // dropping whatever was set before.
      putColorValue(color, COLOR_VALUE_FLAG_RGB | COLOR_VALUE_FLAG_NOCOLOR, 0);
    } else if (equalsNoCase(value, "system")) {
      putColorValue(color, COLOR_VALUE_FLAG_RGB | COLOR_VALUE_FLAG_SYSTEM, 0);
    } else if (parseBorderColor(session, value, &word, nullptr)) {
      WORD flags = qxbytes::getU16(color, COLOR_VALUE_FLAGS);
      // A real colour keeps the other flags already there and removes only none and system. The
      // writer tests those two first, so either one left behind would hide the colour.
      flags = (WORD)((flags | COLOR_VALUE_FLAG_RGB) & ~(COLOR_VALUE_FLAG_NOCOLOR | COLOR_VALUE_FLAG_SYSTEM));
      putColorValue(color, flags, word);
      qxbytes::putU8(color, COLOR_VALUE_SIZE - 1, 0);
    }
  }
  // Has to follow the Color step, because none or system there replaces the flags field and would
  // drop the gradient flag set here.
  if (ExtractProperty(properties, "GradientColor=", value)) {
    if (equalsNoCase(value, "none")) {
      // The record shrinks to its plain size, so by its length it no longer holds a gradient
      // colour.
      qxbytes::putU8(record, CD_BYTE_LENGTH, CDCOLOR_SIZE);
    } else if (parseBorderColor(session, value, &word, nullptr)) {
      // The gradient lies beyond the plain record, so the caller's buffer must have room for
      // CDCOLOR_GRADIENT_SIZE; no size is passed in to check it. Length, second colour and flag
      // are set together so that a reader of any one finds the others in agreement.
      qxbytes::putU8(record, CD_BYTE_LENGTH, CDCOLOR_GRADIENT_SIZE);
      putColorValue(record + CDCOLOR_GRADIENT, COLOR_VALUE_FLAG_RGB, word);
      qxbytes::putU16(color, COLOR_VALUE_FLAGS, (WORD)(qxbytes::getU16(color, COLOR_VALUE_FLAGS) | COLOR_VALUE_FLAG_GRADIENT));
    }
  }
  return NOERROR;
}

STATUS ApplyPropertiesToGraphicRecord(BYTE*, const char*) { return NOERROR; }

STATUS ValidateProperties(BYTE*, const char*) { return NOERROR; }
