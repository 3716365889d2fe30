/*
 * Tests of the date texts: ISO layouts, zone offsets, SMTP and plain local
 * times.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/session/dates.h"
#include "platform/standin/timedate.h"

namespace session_dates_test {

namespace {

/* A TIMEDATE of the local time in the zone (TIME.zone convention) and DST. */
TIMEDATE makeTime(int year, int month, int day, int hour, int minute, int second, int hundredth, int zone,
                  int dst) {
  // Value-initialising zeroes the fields that are not set below, so no stray value reaches the
  // conversion.
  TIME t{};
  t.year = year, t.month = month, t.day = day;
  t.hour = hour, t.minute = minute, t.second = second, t.hundredth = hundredth;
  t.zone = zone, t.dst = dst;
  // FALSE is the success answer of TimeLocalToGM. The check is an EXPECT because an ASSERT cannot
  // be used in a function that returns a value.
  EXPECT_EQ(TimeLocalToGM(&t), FALSE);
  return t.GM;
}

// Returns the converted text, or "<refused>" when the converter does not answer 1. The buffer and
// the length start with junk, so a converter that reports success without writing both of them
// fails the comparison.
std::string iso(const TIMEDATE& td, WORD layout) {
  char out[QX_DATE_TEXT_SIZE] = "untouched";
  WORD len = 0xEEEE;
  if (ConvertTIMEDATEToISODate(&td, out, &len, layout) != 1) return "<refused>";
  EXPECT_EQ(len, strlen(out));
  return out;
}

}  // namespace

TEST(ISODate, EveryLayoutOfOneInstant) {
  // Monday 1 January 2024, 09:05:03.07 at one hour east.
  const TIMEDATE td = makeTime(2024, 1, 1, 9, 5, 3, 7, -1, 0);
  // The index is the layout number. Layouts 4, 5 and 7 give UTC, so 09:05 at one hour east becomes
  // 08:05 with a Z. Layout 6 is the local time without an offset.
  const char* expected[] = {
      "2024-01-01T09:05:03.07+01:00", "20240101T090503+0100", "2024-01-01", "20240101",
      "2024-01-01T08:05:03.07Z",      "20240101T080503Z",     "20240101T090503", "2024-01-01T08:05:03Z",
  };
  for (WORD layout = 0; layout < 8; ++layout) EXPECT_EQ(iso(td, layout), expected[layout]) << layout;
}

TEST(ISODate, YearsOfFewerDigitsAndTheEdgesOfEachFieldKeepTheirForm) {
  struct Case {
    int year, month, day, hour, minute, second, hundredth;
    const char* local;
    const char* utc;
  } cases[] = {
      {999, 12, 31, 23, 59, 59, 99, " 999-12-31T23:59:59.99+00:00", " 999-12-31T23:59:59.99Z"},
      {1, 1, 1, 0, 0, 0, 0, "   1-01-01T00:00:00.00+00:00", "   1-01-01T00:00:00.00Z"},
      {1000, 1, 1, 0, 0, 0, 0, "1000-01-01T00:00:00.00+00:00", "1000-01-01T00:00:00.00Z"},
      {9999, 12, 31, 23, 59, 59, 99, "9999-12-31T23:59:59.99+00:00", "9999-12-31T23:59:59.99Z"},
      {2024, 2, 29, 12, 30, 7, 5, "2024-02-29T12:30:07.05+00:00", "2024-02-29T12:30:07.05Z"},
  };
  // In zone 0 the local and the UTC clock agree, so layouts 0 and 4 differ only in the suffix. A
  // year below 1000 is padded with spaces, not zeros, to four columns.
  for (const Case& c : cases) {
    const TIMEDATE td = makeTime(c.year, c.month, c.day, c.hour, c.minute, c.second, c.hundredth, 0, 0);
    EXPECT_EQ(iso(td, 0), c.local) << c.year;
    EXPECT_EQ(iso(td, 4), c.utc) << c.year;
  }
}

TEST(ISODate, ZoneOffsetsAreSignedHoursAndMinutesWithDaylightSaving) {
  struct Case {
    int zone, dst;
    const char* colon;
    const char* plain;
  } cases[] = {
      {-1, 0, "+01:00", "+0100"},    {-1, 1, "+02:00", "+0200"},    {0, 0, "+00:00", "+0000"},
      {-11, 1, "+12:00", "+1200"},   {-12, 1, "+13:00", "+1300"},   {-4505, 0, "+05:45", "+0545"},
      {5, 0, "-05:00", "-0500"},     {5, 1, "-04:00", "-0400"},     {3003, 0, "-03:30", "-0330"},
      {3003, 1, "-02:30", "-0230"},  {3000, 0, "-00:30", "-0030"},  {1, 1, "+00:00", "+0000"},
  };
  // A negative zone lies east. A larger number holds the minutes times 100 plus the hours: -4505
  // is 45 minutes and 5 hours, so +05:45. Daylight saving adds an hour eastwards: 3003 is -03:30
  // and becomes -02:30. Zone 3000 has no hours but keeps its minus sign.
  for (const Case& c : cases) {
    const TIMEDATE td = makeTime(2024, 7, 15, 12, 0, 0, 0, c.zone, c.dst);
    const std::string layout0 = iso(td, 0), layout1 = iso(td, 1);
    EXPECT_EQ(layout0.substr(layout0.size() - 6), c.colon) << c.zone << "/" << c.dst;
    EXPECT_EQ(layout1.substr(layout1.size() - 5), c.plain) << c.zone << "/" << c.dst;
  }
}

TEST(ISODate, RefusesMissingArgumentsUnknownLayoutsAndBadTimes) {
  const TIMEDATE td = makeTime(2024, 1, 1, 9, 5, 3, 0, 0, 0);
  char out[QX_DATE_TEXT_SIZE] = "untouched";
  WORD len = 7;
  // Layouts run from 0 to 7, so 8 is the first unknown one. A refusal because of the arguments
  // leaves the buffer as it was.
  EXPECT_EQ(ConvertTIMEDATEToISODate(&td, out, &len, 8), 0);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(ConvertTIMEDATEToISODate(nullptr, out, &len, 0), 0);
  EXPECT_EQ(ConvertTIMEDATEToISODate(&td, out, nullptr, 0), 0);
  EXPECT_STREQ(out, "untouched");

  // A TIMEDATE that holds no real time is refused differently from a bad argument: the text is
  // emptied and the length set to 0.
  TIMEDATE none;
  TimeConstant(TIMEDATE_MINIMUM, &none);
  EXPECT_EQ(ConvertTIMEDATEToISODate(&none, out, &len, 0), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(len, 0);
}

TEST(SMTPDate, WeekdayPaddedDayMonthClockAndOffset) {
  char out[QX_DATE_TEXT_SIZE];
  TIMEDATE td = makeTime(2024, 1, 1, 9, 5, 3, 0, -1, 0);
  ASSERT_EQ(ConvertTIMEDATEToSMTPDate(&td, out), 1);
  EXPECT_STREQ(out, "Mon,  1 Jan 2024 09:05:03 +0100");
  // The 99 hundredths are dropped, not rounded up, so the clock stays at 23:59:59 on the same day.
  td = makeTime(2024, 12, 25, 23, 59, 59, 99, 5, 0);
  ASSERT_EQ(ConvertTIMEDATEToSMTPDate(&td, out), 1);
  EXPECT_STREQ(out, "Wed, 25 Dec 2024 23:59:59 -0500");
  td = makeTime(2023, 7, 5, 0, 0, 0, 0, -11, 1);  // +11 in summer
  ASSERT_EQ(ConvertTIMEDATEToSMTPDate(&td, out), 1);
  EXPECT_STREQ(out, "Wed,  5 Jul 2023 00:00:00 +1200");

  TIMEDATE none;
  TimeConstant(TIMEDATE_WILDCARD, &none);
  strcpy(out, "junk");
  EXPECT_EQ(ConvertTIMEDATEToSMTPDate(&none, out), 0);
  EXPECT_STREQ(out, "");
}

TEST(RelativeTime, YearAndLocalClock) {
  char out[QX_DATE_TEXT_SIZE];
  // The text holds the year and the local clock but neither month nor day. The zone two hours east
  // does not shift the hour.
  const TIMEDATE td = makeTime(2024, 3, 9, 7, 8, 9, 10, -2, 0);
  ASSERT_EQ(ConvertTIMEDATEToRelativeTime(&td, out), 1);
  EXPECT_STREQ(out, "2024 07:08:09.10");
  strcpy(out, "junk");
  // Unlike the ISO conversion, a null time still empties the buffer here.
  EXPECT_EQ(ConvertTIMEDATEToRelativeTime(nullptr, out), 0);
  EXPECT_STREQ(out, "");
}

}  // namespace session_dates_test
