/* Font specifications: parsing, applying, filtering and writing. */
#include "engine/construct/fonts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "cdkit/cdkit.h"
#include "engine/construct/colors.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "qxplenimar/rtitem.h"

namespace construct_fonts_test {

namespace {

// These numbers belong to the table recorded in SetUp. They stay clear of 0, 1 and 4, which the
// generic names serif, sans-serif and monospace stand for.
constexpr BYTE ARIAL = 5;
constexpr BYTE ARIAL_BLACK = 6;

class FontSpecTest : public ::testing::Test {
 protected:
  // The preference is saved before a step that can fail, because googletest runs TearDown even
  // when SetUp stops early. The item is built on the session, and the faces must be recorded
  // before a test can parse a face name.
  void SetUp() override {
    savedPreference = global_client_preference;
    session = std::make_unique<LSXLsiSession>();
    item = new OmbryRTItem(session.get());
    std::vector<BYTE> table =
        qxcdkit::fontTableValue({{ARIAL, 0, "Arial"}, {ARIAL_BLACK, 0, "Arial Black"}, {7, 0, "Times"}});
    ASSERT_EQ(NOERROR, item->RecordFontFaces(table.data(), (DWORD)table.size()));
    global_client_preference = 0;
  }
  // The item goes before the session it was made with.
  void TearDown() override {
    delete item;
    session.reset();
    global_client_preference = savedPreference;
  }
  // Both pairs are filled with 0x55 first, so a part that is expected to be 0 must have been
  // cleared by ParseFontString and cannot pass by luck.
  STATUS parse(const char* text, const char* text2 = nullptr) {
    memset(spec, 0x55, sizeof spec);
    memset(mask, 0x55, sizeof mask);
    return ParseFontString(text, text2, item, spec, mask);
  }
  // The font is handled as four bytes at named offsets, the form in which the functions under test
  // take it.
  static void fontId(BYTE* f, BYTE face, BYTE attrib, BYTE color, BYTE size) {
    f[FONTID_FACE] = face;
    f[FONTID_ATTRIB] = attrib;
    f[FONTID_COLOR] = color;
    f[FONTID_SIZE] = size;
  }
  WORD specFlags(int i = 0) const { return qxp::getU16(spec[i].color_value, COLOR_VALUE_FLAGS); }

  DWORD savedPreference = 0;
  std::unique_ptr<LSXLsiSession> session;
  OmbryRTItem* item = nullptr;
  fontspec_info spec[2];
  fontspec_mask mask[2];
};

// A mask of 1 says that the text gave the part. The longest face name wins, so "Arial Black" is
// not Arial, and it also counts as the colour black. "RGB 100,0,0" with a space is read as size
// 100, while "RGB100,0,0" is a colour. Sizes keep their low byte, 300 - 256 = 44, and 0 counts as
// no size. A colour name after other words is not taken, as in "Arial 12 Red", but COLOR5 is.
// Generic names must be in lower case, and a recorded face beats them.
TEST_F(FontSpecTest, ParsesFacesSizesAndColours) {
  struct Case {
    const char* text;
    DWORD faceGiven;
    BYTE face;
    DWORD sizeGiven;
    BYTE size;
    DWORD colorGiven;
    BYTE color;
    DWORD rgb;
  } cases[] = {
      {"DARKGREEN +UNDERLINE", 0, 0, 0, 0, 1, 9, 0x00008000},
      {"RED +BOLD", 0, 0, 0, 0, 1, 2, 0x000000FF},
      {"Arial 12 Red", 1, ARIAL, 1, 12, 0, 0, 0},
      {"Arial COLOR5 12", 1, ARIAL, 1, 12, 1, 5, 0},
      {"RGB 100,0,0", 0, 0, 1, 100, 0, 0, 0},
      {"RGB100,0,0", 0, 0, 0, 0, 1, 0, 0x00000064},
      {"300", 0, 0, 1, 44, 0, 0, 0},
      {"0", 0, 0, 0, 0, 0, 0, 0},
      {"#ff0000", 0, 0, 0, 0, 1, 2, 0x000000FF},
      {"DarkOrange", 0, 0, 0, 0, 1, 0, 0x00008CFF},
      {"Times DarkOrange", 1, 7, 0, 0, 0, 0, 0},
      {"Arial Black", 1, ARIAL_BLACK, 0, 0, 1, 0, 0},
      {"arial black 10", 1, ARIAL_BLACK, 1, 10, 0, 0, 0},
      {"sans-serif 9", 1, 1, 1, 9, 0, 0, 0},
      {"Sans-Serif 9", 0, 0, 1, 9, 0, 0, 0},
      {"serif 9", 1, 0, 1, 9, 0, 0, 0},
      {"monospace 9", 1, 4, 1, 9, 0, 0, 0},
      {"monospace Arial 9", 1, ARIAL, 1, 9, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(NOERROR, parse(c.text)) << c.text;
    EXPECT_EQ(c.faceGiven, mask[0].face) << c.text;
    // The face is compared only when given, because 0 is itself a valid face, serif. Size, colour
    // and rgb must be 0 when they are absent.
    if (c.faceGiven) {
      EXPECT_EQ(c.face, spec[0].face) << c.text;
    }
    EXPECT_EQ(c.sizeGiven, mask[0].size) << c.text;
    EXPECT_EQ(c.size, spec[0].size) << c.text;
    EXPECT_EQ(c.colorGiven, mask[0].color) << c.text;
    EXPECT_EQ(c.color, spec[0].color) << c.text;
    EXPECT_EQ(c.rgb, spec[0].rgb) << c.text;
  }
}

TEST_F(FontSpecTest, ParsesAttributeWords) {
  // A leading plus fills attrib_add, a minus attrib_remove and a bare word attrib, each with its
  // own mask. One kind must not set the mask of another.
  ASSERT_EQ(NOERROR, parse("DARKGREEN +UNDERLINE"));
  EXPECT_EQ(FONT_ATTRIB_UNDERLINE, spec[0].attrib_add);
  EXPECT_EQ(1u, mask[0].attrib_add);
  EXPECT_EQ(0u, mask[0].attrib);

  ASSERT_EQ(NOERROR, parse("-BOLD"));
  EXPECT_EQ(FONT_ATTRIB_BOLD, spec[0].attrib_remove);
  EXPECT_EQ(1u, mask[0].attrib_remove);

  ASSERT_EQ(NOERROR, parse("BOLD Italic"));
  EXPECT_EQ(FONT_ATTRIB_BOLD | FONT_ATTRIB_ITALIC, spec[0].attrib);
  EXPECT_EQ(1u, mask[0].attrib);

  // PLAIN wipes the BOLD before it but keeps the mask set, so the result asks for no attributes at
  // all and not for no change. It also removes the highlights: 0xE000 is the pink 0x4000 together
  // with the 0xA000 of yellow and blue.
  ASSERT_EQ(NOERROR, parse("BOLD PLAIN"));
  EXPECT_EQ(0, spec[0].attrib);
  EXPECT_EQ(1u, mask[0].attrib);
  EXPECT_EQ(0xE000u, spec[0].color_flags_remove);
  EXPECT_EQ(1u, mask[0].color_flags_remove);
  EXPECT_EQ(1u, mask[0].color_flags);

  // Words must match whole: BOLDER is not BOLD and is passed over. The longer spellings of strike
  // and emboss are accepted.
  ASSERT_EQ(NOERROR, parse("BOLDER Strikethrough Embossed"));
  EXPECT_EQ(FONT_ATTRIB_STRIKE | FONT_ATTRIB_EMBOSS, spec[0].attrib);

  // Only one effect can apply at a time, so adding one also asks for all effect bits to be removed
  // first.
  ASSERT_EQ(NOERROR, parse("+SUPERSCRIPT"));
  EXPECT_EQ(FONT_ATTRIB_SUPERSCRIPT, spec[0].attrib_add);
  EXPECT_EQ(FONT_ATTRIB_EFFECT, spec[0].attrib_remove);

  // Highlights are collected in both the flags and the added flags, whether the word has a plus or
  // not.
  ASSERT_EQ(NOERROR, parse("HighlightYellow +HIGHLIGHTBLUE"));
  EXPECT_EQ(0xA000, spec[0].color_flags_add);
  EXPECT_EQ(0xA000, specFlags());
  EXPECT_EQ(1u, mask[0].color_flags);
  EXPECT_EQ(1u, mask[0].color_flags_add);

  ASSERT_EQ(NOERROR, parse("SYSTEMCOLOR -HIGHLIGHTPINK"));
  EXPECT_EQ(0x0009, specFlags());
  EXPECT_EQ(0x4000u, spec[0].color_flags_remove);

  ASSERT_EQ(NOERROR, parse("-SYSTEMCOLOR"));
  EXPECT_EQ(0x0009u, spec[0].color_flags_remove);
}

// The second text has its own pair, and an empty one leaves that pair with nothing given. The
// first text is required: a null there is refused before the output is touched, which the 0x55
// still in place shows.
TEST_F(FontSpecTest, SecondTextFillsTheSecondPair) {
  ASSERT_EQ(NOERROR, parse("Arial", "14 +ITALIC"));
  EXPECT_EQ(1u, mask[0].face);
  EXPECT_EQ(0u, mask[0].size);
  EXPECT_EQ(1u, mask[1].size);
  EXPECT_EQ(14, spec[1].size);
  EXPECT_EQ(FONT_ATTRIB_ITALIC, spec[1].attrib_add);
  ASSERT_EQ(NOERROR, parse("Arial", ""));
  EXPECT_EQ(0u, mask[1].face);
  EXPECT_EQ(0u, mask[1].attrib_add);
  memset(spec, 0x55, sizeof spec);
  EXPECT_EQ(ERR_NOT_FOUND, ParseFontString(nullptr, "Arial", item, spec, mask));
  EXPECT_EQ(0x55u, spec[0].face);  // nothing written
}

TEST_F(FontSpecTest, ParsesWithoutAnItemAndCutsLongTexts) {
  // Without an item there is no face table, so "Arial" is not recognised, but the size is still
  // read.
  EXPECT_EQ(NOERROR, ParseFontString("Arial 12", nullptr, nullptr, spec, mask));
  EXPECT_EQ(0u, mask[0].face);
  EXPECT_EQ(12, spec[0].size);
  // BOLD starts after 99 blanks and ends at character 103. The text is cut before that, and what
  // is left of the word matches nothing.
  std::string longText(99, ' ');
  longText += "BOLD";
  ASSERT_EQ(NOERROR, parse(longText.c_str()));
  EXPECT_EQ(0u, mask[0].attrib);
}

TEST_F(FontSpecTest, ApplyFontOverrideSetsTheGivenParts) {
  ASSERT_EQ(NOERROR, parse("Arial 14 COLOR17 +BOLD -ITALIC HIGHLIGHTPINK"));
  BYTE f[4];
  // Underline is not mentioned in the text and must survive: italic goes, bold comes, and the
  // result is bold with underline.
  fontId(f, 1, FONT_ATTRIB_ITALIC | FONT_ATTRIB_UNDERLINE, 0, 10);
  // Both outputs start at 7 to show that they are written. COLOR17 gives an index and no RGB, so
  // rgb becomes 0, and the flags become the pink highlight.
  DWORD rgb = 7;
  WORD flags = 7;
  EXPECT_EQ(NOERROR, ApplyFontOverride(f, &rgb, &flags, &spec[0], &mask[0]));
  EXPECT_EQ(ARIAL, f[FONTID_FACE]);
  EXPECT_EQ(14, f[FONTID_SIZE]);
  EXPECT_EQ(17, f[FONTID_COLOR]);
  EXPECT_EQ(FONT_ATTRIB_BOLD | FONT_ATTRIB_UNDERLINE, f[FONTID_ATTRIB]);
  EXPECT_EQ(0u, rgb);
  EXPECT_EQ(0x4000, flags);
}

// Effects share bits: embossed contains the superscript bits, and extruded contains the subscript
// bits. The extended override therefore removes an effect only when the font really has that one,
// so "-EMBOSS" leaves a superscript as it is. Attributes beside the effect, such as bold, are kept
// or removed on their own.
TEST_F(FontSpecTest, RemovingAnEffectKeepsWhatAnotherStillShares) {
  struct Case {
    const char* text;
    BYTE font;
    BYTE after;
  } cases[] = {
      {"-EMBOSS", FONT_ATTRIB_SUPERSCRIPT, FONT_ATTRIB_SUPERSCRIPT},
      {"-SHADOW", FONT_ATTRIB_EMBOSS, FONT_ATTRIB_EMBOSS},
      {"-EXTRUDE", FONT_ATTRIB_SUBSCRIPT, FONT_ATTRIB_SUBSCRIPT},
      {"-EMBOSS", FONT_ATTRIB_SHADOW, FONT_ATTRIB_SHADOW},
      {"-SUPERSCRIPT", FONT_ATTRIB_EMBOSS, FONT_ATTRIB_EMBOSS},
      {"-SUBSCRIPT", FONT_ATTRIB_EXTRUDE | FONT_ATTRIB_BOLD, FONT_ATTRIB_EXTRUDE | FONT_ATTRIB_BOLD},
      {"-EMBOSS", FONT_ATTRIB_EXTRUDE, FONT_ATTRIB_EXTRUDE},
      {"-EMBOSS", FONT_ATTRIB_EMBOSS | FONT_ATTRIB_BOLD, FONT_ATTRIB_BOLD},
      {"-BOLD", FONT_ATTRIB_EMBOSS | FONT_ATTRIB_BOLD, FONT_ATTRIB_EMBOSS},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(NOERROR, parse(c.text));
    BYTE f[4];
    fontId(f, 1, c.font, 0, 10);
    DWORD hasColor = 9, hasEffect = 9;
    EXPECT_EQ(NOERROR, ApplyFontOverrideExt(f, nullptr, &hasColor, &hasEffect, &spec[0], &mask[0]));
    EXPECT_EQ(c.after, f[FONTID_ATTRIB]) << c.text << " on " << (int)c.font;
    // The effect flag follows bit 0x80 of the resulting attributes, not of the font before the
    // change. Both results start at 9, so they must be written each time.
    EXPECT_EQ((c.after & 0x80) ? 1u : 0u, hasEffect) << c.text;
    EXPECT_EQ(0u, hasColor) << c.text;
  }
  // The plain override removes the bits as they are.
  ASSERT_EQ(NOERROR, parse("-EMBOSS"));
  BYTE f[4];
  fontId(f, 1, FONT_ATTRIB_SUPERSCRIPT, 0, 10);
  // Emboss minus its shared bits wipes the superscript here, which is what the extended override
  // avoids.
  ApplyFontOverride(f, nullptr, nullptr, &spec[0], &mask[0]);
  EXPECT_EQ(0, f[FONTID_ATTRIB]);
}

// The steps build on each other: f and value carry their state from one override to the next, so
// their order matters.
TEST_F(FontSpecTest, ApplyFontOverrideExtColoursTheText) {
  BYTE f[4];
  BYTE value[COLOR_VALUE_SIZE] = {};
  DWORD hasColor = 0, hasEffect = 0;

  ASSERT_EQ(NOERROR, parse("RGB100,20,3"));
  // The font starts with palette colour 4 and a value marked as having no colour. An RGB text must
  // undo both: the index goes to 0 and the flags become the RGB flag alone.
  fontId(f, 1, 0, 4, 10);
  qxp::putU16(value, COLOR_VALUE_FLAGS, COLOR_VALUE_FLAG_NOCOLOR | COLOR_VALUE_FLAG_SYSTEM);
  ApplyFontOverrideExt(f, value, &hasColor, &hasEffect, &spec[0], &mask[0]);
  EXPECT_EQ(0, f[FONTID_COLOR]);
  EXPECT_EQ(COLOR_VALUE_FLAG_RGB, qxp::getU16(value, COLOR_VALUE_FLAGS));
  EXPECT_EQ(100, value[COLOR_VALUE_RED]);
  EXPECT_EQ(20, value[COLOR_VALUE_GREEN]);
  EXPECT_EQ(3, value[COLOR_VALUE_BLUE]);
  EXPECT_EQ(1u, hasColor);

  // Without a colour value the font specification's own value is filled.
  ASSERT_EQ(NOERROR, parse("RGB100,20,3"));
  // The caller can then take the colour from spec[0].color_value, even though it passed no value
  // of its own.
  ApplyFontOverrideExt(f, nullptr, &hasColor, &hasEffect, &spec[0], &mask[0]);
  EXPECT_EQ(1u, hasColor);
  EXPECT_EQ(COLOR_VALUE_FLAG_RGB, specFlags());
  EXPECT_EQ(100, spec[0].color_value[COLOR_VALUE_RED]);

  // Black by index clears the RGB flag of a coloured text.
  ASSERT_EQ(NOERROR, parse("BLACK"));
  // If the RGB flag stayed, the old RGB bytes would still colour the text in place of the black
  // index.
  qxp::putU16(value, COLOR_VALUE_FLAGS, COLOR_VALUE_FLAG_RGB);
  ApplyFontOverrideExt(f, value, &hasColor, &hasEffect, &spec[0], &mask[0]);
  EXPECT_EQ(0, qxp::getU16(value, COLOR_VALUE_FLAGS));
  EXPECT_EQ(0u, hasColor);

  // Highlights join the text's colour flags; removal clears them.
  ASSERT_EQ(NOERROR, parse("HIGHLIGHTYELLOW"));
  ApplyFontOverrideExt(f, value, &hasColor, &hasEffect, &spec[0], &mask[0]);
  EXPECT_EQ(COLOR_VALUE_FLAG_HIGHLIGHT_YELLOW, qxp::getU16(value, COLOR_VALUE_FLAGS));
  EXPECT_EQ(1u, hasColor);
  ASSERT_EQ(NOERROR, parse("-HIGHLIGHTYELLOW"));
  ApplyFontOverrideExt(f, value, &hasColor, &hasEffect, &spec[0], &mask[0]);
  EXPECT_EQ(0, qxp::getU16(value, COLOR_VALUE_FLAGS));
  ASSERT_EQ(NOERROR, parse("+SYSTEMCOLOR"));
  ApplyFontOverrideExt(f, value, &hasColor, &hasEffect, &spec[0], &mask[0]);
  EXPECT_EQ(0x0009, qxp::getU16(value, COLOR_VALUE_FLAGS));

  ASSERT_EQ(NOERROR, parse("HIGHLIGHTBLUE"));
  // Even without a value to fill, the result must tell the caller that a colour record is needed
  // for the highlight.
  ApplyFontOverrideExt(f, nullptr, &hasColor, &hasEffect, &spec[0], &mask[0]);
  EXPECT_EQ(1u, hasColor);
}

// A result of 1 means that the font passes. Of several added attributes one is enough: italic
// passes a filter for bold or italic, and plain does not.
TEST_F(FontSpecTest, FontNotFilteredTestsTheGivenParts) {
  BYTE italic[4], bold[4], plain[4];
  fontId(italic, ARIAL, FONT_ATTRIB_ITALIC, 2, 12);
  fontId(bold, ARIAL, FONT_ATTRIB_BOLD, 2, 12);
  fontId(plain, ARIAL, 0, 2, 12);
  memset(spec, 0, sizeof spec);
  memset(mask, 0, sizeof mask);
  spec[0].attrib_add = FONT_ATTRIB_BOLD | FONT_ATTRIB_ITALIC;
  mask[0].attrib_add = 1;
  EXPECT_EQ(1, FontNotFiltered(italic, &spec[0], &mask[0]));
  EXPECT_EQ(0, FontNotFiltered(plain, &spec[0], &mask[0]));

  struct Case {
    const char* text;
    // "-BOLD" takes fonts that are not bold, and PLAIN takes those without attributes. Red is
    // index 2, the colour of all three fonts, and 12 is their size.
    int italic, bold, plain;
  } cases[] = {
      {"Arial", 1, 1, 1}, {"Times", 0, 0, 0}, {"12", 1, 1, 1},    {"14", 0, 0, 0},    {"RED", 1, 1, 1},
      {"BLUE", 0, 0, 0},  {"BOLD", 0, 1, 0},  {"-BOLD", 1, 0, 1}, {"PLAIN", 0, 0, 1}, {"+ITALIC", 1, 0, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(NOERROR, parse(c.text));
    EXPECT_EQ(c.italic, FontNotFiltered(italic, &spec[0], &mask[0])) << c.text;
    EXPECT_EQ(c.bold, FontNotFiltered(bold, &spec[0], &mask[0])) << c.text;
    EXPECT_EQ(c.plain, FontNotFiltered(plain, &spec[0], &mask[0])) << c.text;
    // Without a colour value the extended filter must agree with the plain one.
    EXPECT_EQ(c.italic, FontNotFilteredExt(italic, nullptr, &spec[0], &mask[0])) << c.text;
    EXPECT_EQ(c.bold, FontNotFilteredExt(bold, nullptr, &spec[0], &mask[0])) << c.text;
  }
}

// An RGB filter needs an exact match in the record: 100 passes, 101 does not, and a missing record
// cannot match. A highlight filter with or without a plus needs the flag to be present, and one
// with a minus needs it absent.
TEST_F(FontSpecTest, FontNotFilteredExtTestsRGBAndColourFlags) {
  BYTE f[4];
  fontId(f, 1, 0, 0, 10);
  BYTE value[COLOR_VALUE_SIZE] = {};
  qxp::putU16(value, COLOR_VALUE_FLAGS, COLOR_VALUE_FLAG_RGB);
  value[COLOR_VALUE_RED] = 100;

  ASSERT_EQ(NOERROR, parse("RGB100,0,0"));
  EXPECT_EQ(1, FontNotFilteredExt(f, value, &spec[0], &mask[0]));
  EXPECT_EQ(0, FontNotFilteredExt(f, nullptr, &spec[0], &mask[0]));
  value[COLOR_VALUE_RED] = 101;
  EXPECT_EQ(0, FontNotFilteredExt(f, value, &spec[0], &mask[0]));

  // A standard colour given by its RGB counts as that palette colour.
  fontId(f, 1, 0, 2, 10);
  // value still has its RGB flag, and its bytes are now 255, 0, 0, the same red as palette index
  // 2.
  value[COLOR_VALUE_RED] = 255;
  ASSERT_EQ(NOERROR, parse("RED"));
  EXPECT_EQ(1, FontNotFilteredExt(f, value, &spec[0], &mask[0]));

  BYTE highlighted[COLOR_VALUE_SIZE] = {};
  qxp::putU16(highlighted, COLOR_VALUE_FLAGS, COLOR_VALUE_FLAG_HIGHLIGHT_YELLOW);
  ASSERT_EQ(NOERROR, parse("HIGHLIGHTYELLOW"));
  EXPECT_EQ(1, FontNotFilteredExt(f, highlighted, &spec[0], &mask[0]));
  EXPECT_EQ(0, FontNotFilteredExt(f, nullptr, &spec[0], &mask[0]));
  ASSERT_EQ(NOERROR, parse("+HIGHLIGHTYELLOW"));
  EXPECT_EQ(1, FontNotFilteredExt(f, highlighted, &spec[0], &mask[0]));
  EXPECT_EQ(0, FontNotFilteredExt(f, nullptr, &spec[0], &mask[0]));
  ASSERT_EQ(NOERROR, parse("-HIGHLIGHTYELLOW"));
  EXPECT_EQ(0, FontNotFilteredExt(f, highlighted, &spec[0], &mask[0]));
}

TEST_F(FontSpecTest, PaletteColouredTextPassesItsColourWithoutAColourRecord) {
  // Red by palette index carries no colour record; a 'Red' filter takes it.
  BYTE f[4];
  fontId(f, 1, 0, 2, 10);
  ASSERT_EQ(NOERROR, parse("RED"));
  EXPECT_EQ(1, FontNotFilteredExt(f, nullptr, &spec[0], &mask[0]));
  ASSERT_EQ(NOERROR, parse("#ceefff"));
  // "#ceefff" is palette colour 17, so the index in the font is enough to match it.
  fontId(f, 1, 0, 17, 10);
  EXPECT_EQ(1, FontNotFilteredExt(f, nullptr, &spec[0], &mask[0]));
  // An RGB colour beyond the palette still needs the record.
  fontId(f, 1, 0, 0, 10);
  // Both colours parse to index 0, as black does. Comparing the index alone would let black text
  // through.
  for (const char* text : {"RGB100,0,0", "DarkOrange"}) {
    ASSERT_EQ(NOERROR, parse(text));
    EXPECT_EQ(0, FontNotFilteredExt(f, nullptr, &spec[0], &mask[0])) << text;
  }
  ASSERT_EQ(NOERROR, parse("BLACK"));
  EXPECT_EQ(1, FontNotFilteredExt(f, nullptr, &spec[0], &mask[0]));
}

TEST_F(FontSpecTest, UncolouredTextPassesAFilterThatRemovesColourFlags) {
  // A run without a colour value has no highlight: PLAIN and -HIGHLIGHT*
  // filters must take it.
  BYTE f[4];
  fontId(f, 1, 0, 0, 10);
  for (const char* text : {"PLAIN", "-HIGHLIGHTYELLOW", "-SYSTEMCOLOR"}) {
    ASSERT_EQ(NOERROR, parse(text));
    EXPECT_EQ(1, FontNotFilteredExt(f, nullptr, &spec[0], &mask[0])) << text;
  }
}

// The parts come in the order attributes, colour, size, face, and a property selects one of them.
// Embossed and extruded also write the name of the script position whose bits they contain.
// "Plain" stands in when there is no attribute, and colour 17 has no name, so it is written by
// number.
TEST_F(FontSpecTest, WritesFontsAsSpecificationTexts) {
  struct Case {
    BYTE attrib, color, size;
    WORD property;
    const char* text;
  } cases[] = {
      {FONT_ATTRIB_BOLD, 2, 10, FONT_PROPERTY_FONT, "Bold Red 10pt Arial"},
      {0, 0, 12, FONT_PROPERTY_FONT, "Plain Black 12pt Arial"},
      {FONT_ATTRIB_EMBOSS, 0, 10, FONT_PROPERTY_TEXTATTRIBUTES, "Superscript Embossed"},
      {FONT_ATTRIB_EXTRUDE, 0, 10, FONT_PROPERTY_TEXTATTRIBUTES, "Subscript Extruded"},
      {FONT_ATTRIB_SHADOW, 0, 10, FONT_PROPERTY_TEXTATTRIBUTES, "Shadowed"},
      {0x0F, 0, 10, FONT_PROPERTY_TEXTATTRIBUTES, "Bold Italic Underline Strikethrough"},
      {0, 17, 10, FONT_PROPERTY_FONTCOLOR, "COLOR17"},
      {0, 8, 10, FONT_PROPERTY_FONTCOLOR, "Maroon"},
      {0, 0, 9, FONT_PROPERTY_POINTSIZE, "9pt"},
      {0, 0, 9, FONT_PROPERTY_FONTFACE, "Arial"},
      {0, 0, 9, 1, ""},
  };
  for (const Case& c : cases) {
    BYTE f[4];
    fontId(f, ARIAL, c.attrib, c.color, c.size);
    // The stale text proves that the output is written even for property 1, which yields an empty
    // string.
    char out[FONT_STRING_ROOM] = "stale";
    EXPECT_EQ(NOERROR, CalculateFontStringInternal(f, nullptr, item, out, c.property));
    EXPECT_STREQ(c.text, out);
  }
}

TEST_F(FontSpecTest, WritesHighlightsAndRGBFromTheColourRecord) {
  BYTE f[4];
  fontId(f, ARIAL, 0, 0, 10);
  // The record states its full size, which lets its colour be read. Yellow comes out before the
  // colour, and the RGB replaces the name that index 0 would give.
  BYTE record[CDCOLOR_SIZE] = {(BYTE)SIG_CDCOLOR, CDCOLOR_SIZE};
  qxp::putU16(record, CDCOLOR_VALUE + COLOR_VALUE_FLAGS, COLOR_VALUE_FLAG_HIGHLIGHT_YELLOW | COLOR_VALUE_FLAG_RGB);
  record[CDCOLOR_VALUE + COLOR_VALUE_RED] = 1;
  char out[FONT_STRING_ROOM];
  CalculateFontStringInternal(f, record, item, out, FONT_PROPERTY_FONT);
  EXPECT_STREQ("HighlightYellow RGB1,0,0 10pt Arial", out);
  // A record too short for its colour is not read.
  record[CD_BYTE_LENGTH] = 4;
  CalculateFontStringInternal(f, record, item, out, FONT_PROPERTY_FONT);
  EXPECT_STREQ("Plain Black 10pt Arial", out);
}

// The font is taken from the record's font id. When two text records are passed, the second one
// decides.
TEST_F(FontSpecTest, WritesTheFontOfATextRecord) {
  qxcdkit::Font first{ARIAL, FONT_ATTRIB_ITALIC, 4, 8};
  qxcdkit::Font second{ARIAL_BLACK, 0, 0, 20};
  BYTE text1[CDTEXT_SIZE] = {}, text2[CDTEXT_SIZE] = {};
  qxp::putU32(text1, CDTEXT_FONTID, first.id());
  qxp::putU32(text2, CDTEXT_FONTID, second.id());
  char out[FONT_STRING_ROOM];
  CalculateFontString(text1, item, out, FONT_PROPERTY_FONT);
  EXPECT_STREQ("Italic Blue 8pt Arial", out);
  CalculateFontStringExt(text1, text2, nullptr, item, out, FONT_PROPERTY_FONT);
  EXPECT_STREQ("Plain Black 20pt Arial Black", out);
}

// The built-in faces come before the recorded ones: slot 0 is the default serif, and slot 9 is
// Arial Black, the second face from SetUp. Slot 11 is past the end, where 0 is returned and the
// name is emptied, so the old name does not linger.
TEST_F(FontSpecTest, ListsFacesBySlot) {
  BYTE face = 0;
  char name[QX_FACE_NAME_ROOM];
  ASSERT_EQ(1, item->GetFaceBySlot(0, &face, name));
  EXPECT_STREQ("Default Serif", name);
  ASSERT_EQ(1, item->GetFaceBySlot(9, &face, name));
  EXPECT_EQ(ARIAL_BLACK, face);
  EXPECT_STREQ("Arial Black", name);
  EXPECT_EQ(0, item->GetFaceBySlot(11, &face, name));
  EXPECT_STREQ("", name);
}

}  // namespace

}  // namespace construct_fonts_test
