/*
 * Tests of one CSS rule as rich-text settings: the FONTID a rule gives
 * (headings, families and the face cache, sizes, colours, the font
 * shorthand) and the paragraph keywords (lists, margins, spacing, quoting
 * of values taken from the rule, the room of the output).
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/construct/colors.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/render/xml_lists.h"
#include "html/import/css_units.h"
#include "qxplenimar/html_import.h"
#include "walk_fixture.h"

namespace import_css_settings_test {

namespace {

using qximport::WalkTest;

// Turns one CSS rule at a time into a font or into paragraph keywords and compares the result with
// expected values. A test names an element and its declarations; the fixture builds the rule,
// calls the calculation on the import context and hands back the font bytes or the text. Tests
// that need another starting font, or null arguments, call the calculation themselves. Heading
// fonts and the face cache sit in the context, so what one call defines is seen by later calls of
// the same test.
class CSSSettingsTest : public WalkTest {
 protected:
  void SetUp() override {
    WalkTest::SetUp();
    for (DWORD& f : import->heading_fonts) f = 0; /* no heading fonts given */
  }
  void TearDown() override {
    // The rules are freed first, while everything the base fixture set up still exists.
    rules.clear();
    WalkTest::TearDown();
  }

  _CSSRules* rule(const char* element, const std::string& declarations) {
    auto r = std::make_unique<_CSSRules>();
    r->AddSelector(element, nullptr, 0);
    r->AddStylestr(declarations.c_str(), (WORD)declarations.size());
    rules.push_back(std::move(r));
    // The pointer stays good while more rules are added, since a growing vector moves the owning
    // pointers and not the rules. It ends with TearDown, so a test must not keep it longer.
    return rules.back().get();
  }

  struct Font {
    int changed;
    BYTE face, attrib, colour, size;
    DWORD rgb;
  };
  /* The font the rule gives from face 1, plain, colour 0, 10 points. */
  Font fontOf(const char* element, const std::string& declarations, BYTE startSize = 10) {
    // The four bytes are face, attributes, colour index and point size, in that order. The
    // calculation changes them in place, so a property the rule does not mention keeps its
    // starting value.
    BYTE id[4] = {1, 0, 0, startSize};
    DWORD rgb = 0;
    const int changed = CalculateFontSettingFromCSSStyle(import, process.get(), rule(element, declarations), id, &rgb);
    return Font{changed, id[0], id[1], id[2], id[3], rgb};
  }

  std::string paragraph(const char* element, const std::string& declarations, size_t size = 512) {
    // Filling the buffer with x makes a missing terminator visible: the returned text would run on
    // into the x characters instead of ending after the last keyword.
    std::string out(size, 'x');
    CalculateParagraphSettingFromCSSStyle(import, rule(element, declarations), &out[0], size);
    return out.c_str();
  }

  int facesDefined() const { return item->internal->face_count; }

  std::vector<std::unique_ptr<_CSSRules>> rules;
};

TEST_F(CSSSettingsTest, HeadingsTakeTheirSizeAndBoldUnlessTheRuleSaysOtherwise) {
  Font f = fontOf("h2", "");
  EXPECT_EQ(1, f.changed);
  EXPECT_EQ(16, f.size);
  EXPECT_EQ(0x01, f.attrib);

  f = fontOf("h2", "font-weight: lighter");
  EXPECT_EQ(16, f.size);
  EXPECT_EQ(0, f.attrib);

  // A heading font the context was given: its size and attributes.
  import->heading_fonts[0] = font(0, 0x02, 0, 30);
  // Slot 0 of the heading fonts serves h1, and the element name matches in upper case too. The
  // given 30 points and italic replace the built-in size and bold.
  f = fontOf("H1", "");
  EXPECT_EQ(30, f.size);
  EXPECT_EQ(0x02, f.attrib);

  f = fontOf("a", "");
  EXPECT_EQ(4, f.colour);
  f = fontOf("pre", "");
  EXPECT_EQ(4, f.face);
  f = fontOf("p", "margin: 0");
  EXPECT_EQ(0, f.changed);
}

TEST_F(CSSSettingsTest, FamiliesAreDefinedOnceThenTakenFromTheCache) {
  const int before = facesDefined();
  const Font first = fontOf("p", "font-family: Courier New, monospace");
  EXPECT_EQ(1, first.changed);
  EXPECT_EQ(before + 1, facesDefined());
  ASSERT_EQ(1, import->face_cache_count);
  EXPECT_STREQ("Courier New", import->face_cache_names[0]);
  const Font again = fontOf("p", "font-family: 'Courier New'");
  EXPECT_EQ(first.face, again.face);
  EXPECT_EQ(before + 1, facesDefined());
  EXPECT_EQ(1, import->face_cache_count);
  EXPECT_EQ(1, fontOf("p", "font-family: sans-serif").face);
  EXPECT_EQ(4, fontOf("p", "font-family: Courier").face);

  // More names than the cache holds: each still gets its face, the ten
  // cached entries stay as they were.
  for (int i = 0; i < 12; ++i) fontOf("p", "font-family: Face" + std::to_string(i));
  EXPECT_EQ(10, import->face_cache_count);
  EXPECT_STREQ("Courier New", import->face_cache_names[0]);
  // Courier New holds the first of the ten entries, so at best Face0 to Face8 fill the other nine
  // and Face10 is outside the cache. Asking for it twice must still give one face, and not the
  // default face 1.
  const Font eleventh = fontOf("p", "font-family: Face10");
  EXPECT_NE(1, eleventh.face);
  EXPECT_EQ(eleventh.face, fontOf("p", "font-family: Face10").face);
}

TEST_F(CSSSettingsTest, FontSizes) {
  // All start from 10 points: 13px is 13 x 0.77 = 10.01, so 10; 2em is 2 x 10 = 20; 150% is 15.
  // The ends are clamped: 0.1em would be 1 and is raised to 2, and the huge value stops at 255,
  // the most a BYTE holds.
  static const struct {
    const char* value;
    BYTE size;
  } kCases[] = {{"13px", 10}, {"2em", 20}, {"0.1em", 2}, {"1pc", 12}, {"14pt", 14},
                {"x-large", 18}, {"150%", 15}, {"11", 11}, {"99999999999999pt", 255}};
  for (const auto& c : kCases) {
    const Font f = fontOf("p", std::string("font-size: ") + c.value);
    EXPECT_EQ(c.size, f.size) << c.value;
    EXPECT_EQ(1, f.changed) << c.value;
  }
}

TEST_F(CSSSettingsTest, ColoursTakeThePaletteIndexOrTheNearestOne) {
  WORD red = 0;
  DWORD redRgb = 0;
  ASSERT_EQ(NOERROR, ParseColorString("#ff0000", &red, &redRgb));
  DWORD exact = redRgb;
  // With 0 as its second argument the match does not write the palette colour back, so exact is
  // still the parsed red when the near-red case is compared with it.
  const WORD redIndex = ClosestRGBMatch(&exact, 0);
  Font f = fontOf("p", "color: #ff0000");
  EXPECT_EQ(redIndex, f.colour);
  EXPECT_NE(0, f.colour);

  f = fontOf("p", "color: #fe0102");
  EXPECT_EQ(redIndex, f.colour);
  EXPECT_EQ(exact, f.rgb); /* rewritten to the palette's red */

  f = fontOf("p", "color: nosuchcolour");
  EXPECT_EQ(0, f.changed);
  EXPECT_EQ(0, f.colour);
}

TEST_F(CSSSettingsTest, DecorationWeightAndStyle) {
  EXPECT_EQ(0x04 | 0x08, fontOf("p", "text-decoration: underline line-through").attrib);
  // Starts with the underline and strike-through bits set, 0x04 | 0x08, which fontOf cannot do
  // because it begins plain. Only so can the test see that none clears them and counts as a
  // change.
  BYTE id[4] = {1, 0x0C, 0, 10};
  DWORD rgb = 0;
  EXPECT_EQ(1, CalculateFontSettingFromCSSStyle(import, process.get(), rule("p", "text-decoration: none"), id, &rgb));
  EXPECT_EQ(0, id[1]);
  EXPECT_EQ(0x02, fontOf("p", "font-style: italic").attrib);
  EXPECT_EQ(0, fontOf("p", "font-style: normal").changed);
  EXPECT_EQ(0, fontOf("p", "font-weight: 400").changed);
}

TEST_F(CSSSettingsTest, FontShorthand) {
  const BYTE arial = item->DefineFont("Arial");
  Font f = fontOf("p", "font: italic bold 12pt Arial");
  EXPECT_EQ(1, f.changed);
  // Bold 0x01 and italic 0x02 together.
  EXPECT_EQ(0x03, f.attrib);
  EXPECT_EQ(12, f.size);
  EXPECT_EQ(arial, f.face);

  f = fontOf("p", "font: 16px 'Times New Roman', serif");
  EXPECT_EQ(12, f.size); /* 16 x 0.77 */
  EXPECT_EQ(item->DefineFont("Times New Roman"), f.face);

  // A decimal size keeps its decimals.
  f = fontOf("p", "font: 1.5em Arial");
  EXPECT_EQ(15, f.size);

  // Over-long shorthand text is bounded.
  f = fontOf("p", "font: " + std::string(300, 'x'));
  EXPECT_EQ(1, f.changed);
}

TEST_F(CSSSettingsTest, ParagraphKeywords) {
  // A left margin comes out one inch larger than the rule's, 0.5in as 1.50in, while a first-line
  // indent keeps its 0.50in. A right margin in percent is turned round: 25% leaves 100 - 25 = 75.
  // A bottom margin as small as 0.05in gives no keyword, and neither does a property that is not
  // about paragraphs.
  static const struct {
    const char* element;
    const char* declarations;
    const char* expected;
  } kCases[] = {
      {"ul", "list-style-type: square", " +BULLET +SQUARE_LIST"},
      {"ol", "", " +NUMBERED_LIST"},
      {"p", "list-style: lower-alpha", " +LOWER_ALPHA_LIST"},
      {"p", "list-style-image: url(vwicn201.gif)", " +CHECKED_LIST"},
      {"p", "list-style-image: url(_a_unchecked)", " +UNCHECKED_LIST"},
      {"p", "margin-left: 0.5in", " LeftMargin='1.50in' LeftMarginOffset='1.50in'"},
      {"p", "margin-left: 10%", " LeftMargin='1.75in' LeftMarginOffset='1.75in'"},
      {"p", "margin-right: 25%", " RightMarginPercent='75'"},
      {"p", "margin-right: 1in", " RightMarginOffset='2.00in'"},
      {"p", "margin-bottom: 1.5em", " Below=DOUBLE"},
      {"p", "margin-bottom: 0.2in", " Below='1.5'"},
      {"p", "margin-bottom: 0.05in", ""},
      {"p", "margin-top: 0.5em", " Above='1.5'"},
      {"p", "line-height: 1.5em", " InterLine=DOUBLE"},
      {"p", "line-height: 0.3in", " InterLine='1.5'"},
      {"p", "text-align: center", " Justify='center'"},
      {"p", "text-indent: 0.5in", " LeftMarginFirst='0.50in' FirstLeftMarginOffset='0.50in'"},
      {"p", "text-indent: 20%", " FirstLeftMarginPercent='20%'"},
      {"p", "color: red", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.expected, paragraph(c.element, c.declarations)) << c.declarations;
}

TEST_F(CSSSettingsTest, CheckBoxImagesOfTheRendererAreReadBack) {
  // The names come from the renderer's own constants, so a change there that the import does not
  // follow fails here.
  EXPECT_EQ(" +CHECKED_LIST", paragraph("p", std::string("list-style-image: url('") + RenderedCheckedBoxImage + "')"));
  EXPECT_EQ(" +UNCHECKED_LIST", paragraph("p", std::string("list-style-image: url('") + RenderedEmptyBoxImage + "')"));
}

TEST_F(CSSSettingsTest, ValuesAreQuotedAndTheOutputKeepsToItsRoom) {
  // A value with an apostrophe cannot close its quotes early.
  EXPECT_EQ(" Justify=\"left' RightMarginPercent='5\"", paragraph("p", "text-align: left' RightMarginPercent='5"));
  // A keyword that does not fit is left out whole; the text stays terminated.
  EXPECT_EQ(" +BULLET", paragraph("ul", "margin-left: 0.5in", 12));
  // The keyword for ul, a space and +BULLET, needs 8 characters and a terminator; with room for 4
  // nothing of it may appear.
  EXPECT_EQ("", paragraph("ul", "", 4));
  // Starts with other text, so the empty result proves that a null rule still writes the
  // terminator.
  char out[8] = "garbage";
  CalculateParagraphSettingFromCSSStyle(import, nullptr, out, sizeof out);
  EXPECT_STREQ("", out);
  BYTE id[4] = {1, 0, 0, 10};
  EXPECT_EQ(0, CalculateFontSettingFromCSSStyle(import, process.get(), nullptr, id, nullptr));
  // A null rule and a null font are each answered with 0, meaning no change.
  EXPECT_EQ(0, CalculateFontSettingFromCSSStyle(import, process.get(), rule("p", "color: red"), nullptr, nullptr));
}

}  // namespace

}  // namespace import_css_settings_test
