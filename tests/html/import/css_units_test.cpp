/*
 * CSS lengths, font-size keywords and palette colours in rich-text units,
 * and the clamping of values a document can make too large.
 */
#include <cmath>
#include <string>

#include "engine/construct/colors.h"
#include "html/import/css_units.h"
#include "tests/html/import/import_fixture.h"

namespace qximport {
namespace import_css_units_test {
namespace {

class CssUnits : public ImportTest {};

TEST_F(CssUnits, SizePixels) {
  struct Case {
    const char* text;
    WORD expected;
  };
  const Case cases[] = {
      {"1in", 96}, {"1cm", 37}, {"12pt", 16}, {"1pc", 16},  {"10px", 10},     {"1em", 14},    {"1ex", 14},
      {"50", 50},  {"0", 7},    {"auto", 7},  {"50%", 7},   {"2.5in", 240},   {"10mm", 37},   {"", 7},
      // Too large for 16 bits, or not finite: clamped, or the default.
      {"99999999px", 65535}, {"1e999in", 7}, {"1e30in", 65535}, {"-5px", 0}, {"99999999999999999999999", 65535},
  };
  for (const Case& c : cases) EXPECT_EQ(CalculatedSizePixels(import, c.text, 7), c.expected) << c.text;
  EXPECT_EQ(CalculatedSizePixels(import, nullptr, 7), 7);
  import->allow_zero_size = 1;
  EXPECT_EQ(CalculatedSizePixels(import, "0", 7), 0);
}

TEST_F(CssUnits, MarginInches) {
  struct Case {
    const char* text;
    double expected;
  };
  const Case cases[] = {
      {"1in", 1.0},   {"72pt", 1.0},     {"6pc", 1.0},        {"96px", 1.0},   {"2em", 0.3},
      {"2ex", 0.15},  {"48", 0.5},       {"2pt inset", 2.0 / 72}, {"2.54cm", 1.0}, {"25.4mm", 1.0},
      {"auto", -1.0}, {"0", -1.0},       {"1e999in", -1.0},   {"1e300pt", -1.0}, {"  1in", 1.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(CalculatedMarginFloat(import, c.text, -1.0f), c.expected, 1e-5) << c.text;
}

TEST_F(CssUnits, FontSizeKeywords) {
  struct Case {
    const char* keyword;
    BYTE current;
    BYTE expected;
  };
  const Case cases[] = {
      {"x-small", 10, 9},  {"xx-small", 10, 8}, {"small", 20, 10}, {"medium", 20, 12}, {"LARGE", 10, 14},
      {"x-large", 10, 18}, {"xx-large", 10, 24}, {"smaller", 12, 12}, {"smaller", 13, 12}, {"larger", 12, 12},
      {"larger", 18, 32},  {"larger", 6, 8},    {"bigger", 11, 11}, {"", 11, 11},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PointSizeFromCSSConstant(import, c.keyword, c.current), c.expected) << c.keyword << " at " << (int)c.current;
  EXPECT_EQ(PointSizeFromCSSConstant(import, nullptr, 11), 11);
}

TEST_F(CssUnits, ClosestPaletteColour) {
  // Exact: the first entry of that colour, the colour left as it is.
  DWORD white = 0x00FFFFFF;
  EXPECT_EQ(ClosestRGBMatch(&white, 1), 1);
  EXPECT_EQ(white, 0x00FFFFFFu);
  DWORD navy = 0x00800000;
  EXPECT_EQ(ClosestRGBMatch(&navy, 1), 10);
  // Red 0x40 lies 33 from entries 198 and 202, nearer than any other: the
  // lower index wins.
  DWORD dark = 0x00000040;
  EXPECT_EQ(ClosestRGBMatch(&dark, 0), 198);
  EXPECT_EQ(dark, 0x00000040u) << "left alone without write-back";
  EXPECT_EQ(ClosestRGBMatch(&dark, 1), 198);
  EXPECT_EQ(dark, RGB_TABLE[198]);
  // Blue 0x20 lies 32 from black (0), 192 and 239.
  DWORD navyish = 0x00200000;
  EXPECT_EQ(ClosestRGBMatch(&navyish, 1), 0);
  EXPECT_EQ(navyish, 0u);
  EXPECT_EQ(ClosestRGBMatch(nullptr, 1), 0);
}

}  // namespace
}  // namespace import_css_units_test
}  // namespace qximport
