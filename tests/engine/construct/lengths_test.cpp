/* Length values, border widths, whole words and area coordinates. */
#include "engine/construct/lengths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"

namespace construct_lengths_test {

namespace {

// Checks the conversions between text and binary layout values: lengths to and from their stored
// form, border widths to pixels, words inside a property text, and area shapes to coordinates.
// Most tests are tables of input and expected result, with the input text as the failure message.
// Helpers give the output buffers known contents before the call, so that a test can tell a field
// that was written from one that was left alone. Results are then read through the same offsets
// that other code uses for the stored records.
struct Length {
  BYTE bytes[LENGTH_VALUE_HOST_SIZE] = {};
  WORD flags() const { return qxp::getU16(bytes, LENGTH_VALUE_FLAGS); }
  double length() const { return qxp::getF64(bytes, LENGTH_VALUE_LENGTH); }
  BYTE unit() const { return qxp::getU8(bytes, LENGTH_VALUE_UNITS); }
};

// Unit and length are set before parsing, since ParseLengthValue may keep what it finds there: the
// unit when keepUnits is set, or both after a bare auto.
Length parsed(const char* text, int keepUnits = 0, BYTE unit = 0, double length = 0) {
  Length v;
  qxp::putU8(v.bytes, LENGTH_VALUE_UNITS, unit);
  qxp::putF64(v.bytes, LENGTH_VALUE_LENGTH, length);
  ParseLengthValue(v.bytes, text, keepUnits);
  return v;
}

// The buffer starts with the text in before, which shows that FormatLengthValue appends to a
// string and does not overwrite it. The buffer must therefore hold a terminated string before the
// call.
std::string formatted(WORD flags, double length, BYTE unit, const char* before = "") {
  BYTE v[LENGTH_VALUE_HOST_SIZE] = {};
  qxp::putU16(v, LENGTH_VALUE_FLAGS, flags);
  qxp::putF64(v, LENGTH_VALUE_LENGTH, length);
  qxp::putU8(v, LENGTH_VALUE_UNITS, unit);
  char out[128];
  strcpy(out, before);
  FormatLengthValue(v, out);
  return out;
}

TEST(ParseLengthValue, ReadsUnitsAndFlags) {
  struct Case {
    const char* text;
    int keepUnits;
    WORD flags;
    double length;
    BYTE unit;
  } cases[] = {
      {"2in", 0, 0, 2880, LENGTH_UNIT_TWIPS},
      {"1.5em", 0, 0, 1.5, LENGTH_UNIT_EM},
      {"12", 0, 0, 12, LENGTH_UNIT_PIXELS},
      {"12", 1, 0, 12, LENGTH_UNIT_PERCENT},  // the caller's unit (percent) is kept
      {"inch", 0, 0, 0, LENGTH_UNIT_TWIPS},   // "in" is tested before "ch"
      {"50%", 0, 0, 50, LENGTH_UNIT_PERCENT},
      {"3ch", 0, 0, 3, LENGTH_UNIT_CHARS},
      {"2ex", 0, 0, 2, LENGTH_UNIT_EX},
      {"10PX", 0, 0, 10, LENGTH_UNIT_PIXELS},
      {"0.3in", 0, 0, 432, LENGTH_UNIT_TWIPS},
      {"auto", 1, LENGTH_FLAG_AUTO, 0, LENGTH_UNIT_NONE},
      {"inherit", 1, LENGTH_FLAG_INHERIT, 0, LENGTH_UNIT_NONE},
      {"auto 5px", 0, LENGTH_FLAG_AUTO, 0, LENGTH_UNIT_NONE},
  };
  for (const Case& c : cases) {
    // The starting length of 99 appears in no row, so a length that was not written would fail the
    // comparison.
    Length v = parsed(c.text, c.keepUnits, LENGTH_UNIT_PERCENT, 99);
    EXPECT_EQ(c.flags, v.flags()) << c.text;
    EXPECT_DOUBLE_EQ(c.length, v.length()) << c.text;
    EXPECT_EQ(c.unit, v.unit()) << c.text;
  }
}

// With keepUnits at 0, a text that is only auto or inherit sets the flag and nothing else. With
// keepUnits set, or with more text behind the word, the table above expects length 0 and no unit.
TEST(ParseLengthValue, BareAutoOrInheritLeavesLengthAndUnit) {
  Length v = parsed("auto", 0, LENGTH_UNIT_EM, 7);
  EXPECT_EQ(LENGTH_FLAG_AUTO, v.flags());
  EXPECT_DOUBLE_EQ(7, v.length());
  EXPECT_EQ(LENGTH_UNIT_EM, v.unit());
  v = parsed("INHERIT", 0, LENGTH_UNIT_EM, 7);
  EXPECT_EQ(LENGTH_FLAG_INHERIT, v.flags());
  EXPECT_EQ(LENGTH_UNIT_EM, v.unit());
}

TEST(FormatLengthValue, WritesEachUnit) {
  EXPECT_EQ("auto", formatted(LENGTH_FLAG_AUTO, 0, LENGTH_UNIT_NONE));
  EXPECT_EQ("auto inherit", formatted(LENGTH_FLAG_AUTO | LENGTH_FLAG_INHERIT, 0, LENGTH_UNIT_NONE));
  EXPECT_EQ("2.000000in", formatted(0, 2880, LENGTH_UNIT_TWIPS));
  // Outside inches the number is cut towards zero, not rounded: 10.7 becomes 10, and -3.9 below
  // becomes -3.
  EXPECT_EQ("10px", formatted(0, 10.7, LENGTH_UNIT_PIXELS));
  EXPECT_EQ("50%", formatted(0, 50, LENGTH_UNIT_PERCENT));
  EXPECT_EQ("-3em", formatted(0, -3.9, LENGTH_UNIT_EM));
  EXPECT_EQ("2ex", formatted(0, 2, LENGTH_UNIT_EX));
  EXPECT_EQ("4ch", formatted(0, 4, LENGTH_UNIT_CHARS));
  // A unit that is not known writes nothing at all, not even the number.
  EXPECT_EQ("", formatted(0, 4, 9));
  EXPECT_EQ("width: 4px", formatted(0, 4, LENGTH_UNIT_PIXELS, "width: "));
}

TEST(FormatLengthValue, DamagedLengthsAreHeldToTheIntRange) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ("0px", formatted(0, nan, LENGTH_UNIT_PIXELS));
  EXPECT_EQ("0.000000in", formatted(0, nan, LENGTH_UNIT_TWIPS));
  EXPECT_EQ("2147483647px", formatted(0, 1e300, LENGTH_UNIT_PIXELS));
  EXPECT_EQ("-2147483648%", formatted(0, -std::numeric_limits<double>::infinity(), LENGTH_UNIT_PERCENT));
  // The length is first held to 2147483647, and dividing by 1440 gives about 1491308.088. The
  // expected .125 is the nearest single-precision value, as floats of this size are 0.125 apart.
  EXPECT_EQ("1491308.125000in", formatted(0, 1e300, LENGTH_UNIT_TWIPS));
}

TEST(CalculatedPXSize, ConvertsBorderWidths) {
  struct Case {
    const char* text;
    WORD pixels;
  } cases[] = {
      {"thin", 2}, {"MEDIUM", 4}, {"thick", 6}, {"1in", 96},       {"2.54cm", 95},   {"10mm", 37}, {"12pt", 16},
      {"3px", 3},  {"1em", 14},   {"1ex", 14},  {"5", 5},          {"5IN", 7},       {"0", 7},     {"x5", 7},
      {"", 7},     {"5 ", 7},     {"-2in", 0},  {"1000in", 65535}, {"99999", 65535},
  };
  for (const Case& c : cases) EXPECT_EQ(c.pixels, CalculatedPXSize(c.text, 7)) << c.text;
  EXPECT_EQ(7, CalculatedPXSize(nullptr, 7));
}

TEST(CheckAlphaToken, FindsWholeWordsOnlyAtTheFirstOccurrence) {
  struct Case {
    const char* text;
    const char* word;
    int tokenAt;  // -1: null
    int startAt;
  } cases[] = {
      {"DarkRed", "RED", -1, -1}, {"red-5", "RED", 0, 0}, {"redred red", "RED", -1, 0},
      {"Reddish", "RED", -1, 0},  {"1red", "RED", 1, 1},  {"+Bold", "BOLD", 1, 1},
      {"bolder", "BOLD", -1, 0},  {"x", "RED", -1, -1},   {"a\xe9red", "RED", 2, 2},
  };
  for (const Case& c : cases) {
    const char* token = CheckAlphaToken(c.text, c.word);
    const char* start = CheckAlphaStart(c.text, c.word);
    EXPECT_EQ(c.tokenAt, token ? (int)(token - c.text) : -1) << c.text << " " << c.word;
    EXPECT_EQ(c.startAt, start ? (int)(start - c.text) : -1) << c.text << " " << c.word;
  }
}

class ParseCoordsTest : public ::testing::Test {
 protected:
  void SetUp() override { session = std::make_unique<LSXLsiSession>(); }
  WORD parse(const char* shape, const char* coordinates) {
    // The fill pattern makes untouched bytes recognisable, which is how the refused polygon below
    // is shown to write nothing.
    memset(area, 0xAA, sizeof area);
    return ParseCoords(session.get(), shape, coordinates, area);
  }
  LONG at(int offset) const { return (LONG)qxp::getU32(area, offset); }
  std::unique_ptr<LSXLsiSession> session;
  BYTE area[AREA_COORDINATES_MAX + 8];
};

TEST_F(ParseCoordsTest, PolygonFromCoordinates) {
  // The result is the number of bytes used: 2 for the count plus 8 for each point. The fourth pair
  // repeats the first and is dropped, leaving 3 points and 26 bytes.
  EXPECT_EQ(26, parse("poly", "10,20,30,40,50,60,10,20"));
  EXPECT_EQ(3, qxp::getU16(area, AREA_POLY_COUNT));
  EXPECT_EQ(10, at(AREA_POLY_POINTS));
  EXPECT_EQ(20, at(AREA_POLY_POINTS + 4));
  EXPECT_EQ(50, at(AREA_POLY_POINTS + 16));
  EXPECT_EQ(60, at(AREA_POLY_POINTS + 20));

  // The 30 has no partner and is ignored, so one point remains.
  EXPECT_EQ(10, parse("Polygon", "10,20,30"));
  EXPECT_EQ(1, qxp::getU16(area, AREA_POLY_COUNT));

  EXPECT_EQ(10, parse("poly", "-5,0"));
  // A coordinate from the list is reduced to 16 unsigned bits, so -5 becomes 65536 - 5.
  EXPECT_EQ(65531, at(AREA_POLY_POINTS));

  EXPECT_EQ(0, parse("poly", "7"));
  EXPECT_EQ(0xAAAA, qxp::getU16(area, 0));  // nothing written

  EXPECT_EQ(18, parse("poly", "1,2,1,2"));  // two points: the closing one stays
}

TEST_F(ParseCoordsTest, PolygonKeepsAtMostAHundredPoints) {
  std::string list;
  // Point i is (i, i + 1), so the last point kept, number 99, must have x = 99. The single 9 at
  // the end adds an unpaired value.
  for (int i = 0; i < 150; ++i) list += std::to_string(i) + "," + std::to_string(i + 1) + ",";
  list += "9";
  EXPECT_EQ(AREA_COORDINATES_MAX, parse("poly", list.c_str()));
  EXPECT_EQ(100, qxp::getU16(area, 0));
  EXPECT_EQ(99, at(AREA_POLY_POINTS + 8 * 99));
}

TEST_F(ParseCoordsTest, PolygonFromProperties) {
  // Points are numbered from 1, and missing coordinates become 0. Unlike in the list form, a
  // negative value keeps its sign. A count of 0, above 100 or absent yields 0 bytes.
  EXPECT_EQ(26, parse("poly NumPoints=3 x1=5 y1=-6 x3=7", nullptr));
  EXPECT_EQ(3, qxp::getU16(area, 0));
  EXPECT_EQ(5, at(2));
  EXPECT_EQ(-6, at(6));
  EXPECT_EQ(0, at(10));
  EXPECT_EQ(0, at(14));
  EXPECT_EQ(7, at(18));
  EXPECT_EQ(0, parse("poly NumPoints=101", ""));
  EXPECT_EQ(0, parse("poly NumPoints=0", nullptr));
  EXPECT_EQ(0, parse("poly", nullptr));
}

TEST_F(ParseCoordsTest, Rectangles) {
  struct Case {
    const char* shape;
    const char* coordinates;
    LONG left, top, right, bottom;
  } cases[] = {
      {"circle", "50,50,10", 40, 40, 60, 60},
      {"circle", "50,50", 0, 0, 20, 20},
      {"circle", "5,5,10", -5, -5, 15, 15},
      {"rect", "1,2,3,4", 1, 2, 3, 4},
      {"rect", "1,2,3", 0, 0, 20, 20},
      {"rect", "-1,2,3,4", 65535, 2, 3, 4},
      {"rect left=30 top=40", nullptr, 30, 40, 50, 60},
      {"rect left=30 width=5", nullptr, 30, 0, 35, 20},
      {"rect right=10", nullptr, 0, 0, 10, 20},
      {"rect top=10 bottom=5", nullptr, 0, -15, 20, 5},
      {"rect top=10 height=0", nullptr, 0, 10, 20, 30},
      {"rect width=8 right=100", nullptr, 0, 0, 8, 20},
      {"", nullptr, 0, 0, 20, 20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(16, parse(c.shape, c.coordinates)) << c.shape;
    EXPECT_EQ(c.left, at(AREA_RECT_LEFT)) << c.shape;
    EXPECT_EQ(c.top, at(AREA_RECT_TOP)) << c.shape;
    EXPECT_EQ(c.right, at(AREA_RECT_RIGHT)) << c.shape;
    EXPECT_EQ(c.bottom, at(AREA_RECT_BOTTOM)) << c.shape;
  }
}

}  // namespace

}  // namespace construct_lengths_test
