/*
 * Tests of the stand-in's number text in a field's format and of the
 * date/time formatter made from a field's display choices.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/intl.h"
#include "platform/standin/timedate.h"

namespace platform_intl_test {

namespace {

// Converts one value and hands back the text, checking the status and that the reported length
// equals the length of the text. The buffer starts as "junk" and the length as 99, so a conversion
// that fails without writing both is noticed: a failure must give an empty text and a length of 0.
std::string number(double value, NFMT format, STATUS expected = NOERROR) {
  char text[64] = "junk";
  WORD n = 99;
  EXPECT_EQ(expected, ConvertFLOATToText(nullptr, &format, &value, text, sizeof text, &n));
  EXPECT_EQ(strlen(text), n);
  return text;
}

TEST(IntlNumberText, FormatsAndAttributes) {
  // The digits count is rounded to, so 1234567.891 with one digit ends in .9. NATTR_PERCENT
  // multiplies by 100 (0.25 becomes 25%), and NFMT_CURRENCY gives two decimals even with a digits
  // count of 0.
  struct Case {
    double value;
    NFMT format;
    const char* text;
  } cases[] = {
      {1234.5, {0, NFMT_GENERAL, 0, 0}, "1234.5"},
      {1234.5, {2, NFMT_FIXED, 0, 0}, "1234.50"},
      {1234567.891, {1, NFMT_FIXED, NATTR_PUNCTUATED, 0}, "1,234,567.9"},
      {-12.5, {1, NFMT_FIXED, NATTR_PARENS, 0}, "(12.5)"},
      {0.25, {0, NFMT_FIXED, NATTR_PERCENT, 0}, "25%"},
      {1500, {2, NFMT_SCIENTIFIC, 0, 0}, "1.50E+03"},
      {-3, {0, NFMT_CURRENCY, 0, 0}, "-$3.00"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, number(c.value, c.format)) << c.text;
}

TEST(IntlNumberText, FailuresLeaveAnEmptyText) {
  EXPECT_EQ("", number(NAN, {0, NFMT_GENERAL, 0, 0}, ERR_BAD_ARGUMENT));
  EXPECT_EQ("", number(1, {0, 7, 0, 0}, ERR_BAD_ARGUMENT));
  EXPECT_EQ("", number(1, {16, NFMT_FIXED, 0, 0}, ERR_BAD_ARGUMENT));
  // Three bytes cannot hold "123456" and its terminator. The text must then come back empty, not
  // cut to "12", which would read as a valid but wrong number. A null format and a null length are
  // accepted here.
  char small[3];
  const double big = 123456;
  EXPECT_EQ(ERR_TOO_BIG, ConvertFLOATToText(nullptr, nullptr, &big, small, sizeof small, nullptr));
  EXPECT_STREQ("", small);
}

TEST(IntlTimeDate, OrderPartsAndSeparators) {
  TIME t{};
  t.year = 2026;
  t.month = 3;
  t.day = 9;
  t.hour = 14;
  t.minute = 5;
  t.second = 7;
  // Fills t.GM from the fields above, which the loop below passes to the formatter; a false result
  // means success.
  ASSERT_FALSE(TimeLocalToGM(&t));
  // Empty separators fall back to "-" and ":", as the first and last cases show. INTL_SHOW_DATE
  // and INTL_SHOW_TIME drop the other half together with the space between them.
  struct Case {
    INTLTIMEDATEFMT settings;
    const char* text;
  } cases[] = {
      {{INTL_DATE_YMD, INTL_TIME_HMS, INTL_SHOW_BOTH, "", ""}, "2026-03-09 14:05:07"},
      {{INTL_DATE_MDY, INTL_TIME_HM, INTL_SHOW_BOTH, "/", "."}, "03/09/2026 14.05"},
      {{INTL_DATE_DMY, INTL_TIME_H, INTL_SHOW_DATE, ".", ""}, "09.03.2026"},
      {{INTL_DATE_YMD, INTL_TIME_HM, INTL_SHOW_TIME, "", ""}, "14:05"},
  };
  for (const Case& c : cases) {
    DHANDLE h = NULLHANDLE;
    ASSERT_EQ(NOERROR, IntlTIMEDATECreateHandle(&c.settings, &h));
    char text[80] = {};
    WORD n = 0;
    EXPECT_EQ(NOERROR, IntlTIMEDATEConvertToText(h, &t.GM, text, sizeof text, &n));
    EXPECT_STREQ(c.text, text);
    EXPECT_EQ(NOERROR, IntlTIMEDATEDeleteHandle(h));
  }
}

TEST(IntlTimeDate, BadSettingsAndHandlesAreRefused) {
  INTLTIMEDATEFMT bad{9, 0, 0, "", ""};
  // Starts as a nonzero value, so the NULLHANDLE expected below must have been written by the
  // failing call.
  DHANDLE h = 5;
  EXPECT_EQ(ERR_BAD_ARGUMENT, IntlTIMEDATECreateHandle(&bad, &h));
  EXPECT_EQ(NULLHANDLE, h);
  TIMEDATE td{};
  char text[8] = "x";
  EXPECT_EQ(ERR_BAD_HANDLE, IntlTIMEDATEConvertToText(NULLHANDLE, &td, text, sizeof text, nullptr));
  EXPECT_STREQ("", text);
}

}  // namespace

}  // namespace platform_intl_test
