/*
 * Tests of the time family: TIME <-> TIMEDATE conversions in zones with and
 * without minutes and daylight saving, ordering, differences, the process's
 * zone and clock, and the text forms with their buffer limits.
 */
#include "platform/standin/timedate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace platform_timedate_test {

namespace {

// Zones are positive west of UTC and pack their parts as minutes * 100 + hours: -1 is +01:00,
// -4505 is +05:45 and 3003 is -03:30. A dst of 1 puts the local clock one hour further ahead. GM
// and the weekday start at zero.
TIME localTime(int y, int mo, int d, int h, int mi, int s, int hu, int zone, int dst) {
  TIME t{};
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  t.hundredth = hu;
  t.zone = zone;
  t.dst = dst;
  return t;
}

// A GM value from local fields; fails the test when the conversion refuses.
TIMEDATE makeGM(int y, int mo, int d, int h, int mi, int s, int hu, int zone = 0, int dst = 0) {
  TIME t = localTime(y, mo, d, h, mi, s, hu, zone, dst);
  // ASSERT_EQ works only in a function that returns void, so a refusal is recorded here and the
  // caller goes on with the zeroed GM that the conversion left alone.
  EXPECT_EQ(FALSE, TimeLocalToGM(&t)) << y << "-" << mo << "-" << d;
  return t.GM;
}

// Reads the instant in the zone the caller passes, whatever zone the value itself carries;
// TimeGMToLocal is the call that uses the stored zone. Zone 0 with dst 0 gives the UTC fields.
TIME readAt(const TIMEDATE& gm, int zone, int dst) {
  TIME t{};
  t.GM = gm;
  t.zone = zone;
  t.dst = dst;
  EXPECT_EQ(FALSE, TimeGMToLocalZone(&t));
  return t;
}

std::string text(const TFMT* fmt, const TIMEDATE& td) {
  char buf[81];
  WORD len = 0;
  STATUS st = ConvertTIMEDATEToText(nullptr, fmt, &td, buf, sizeof buf, &len);
  EXPECT_EQ(NOERROR, st);
  // The reported length leaves out the terminator, so it must match strlen.
  EXPECT_EQ(strlen(buf), len);
  return buf;
}

// Each case is checked twice: against hand-worked UTC fields and by reading the value back. For
// +05:45, 05:44:59.50 on 1 March is one minute short of the offset, so UTC is 23:59:59.50 on 29
// February. For -03:30, 22:00 becomes 01:30 the next day, and with DST the offset shrinks to
// -02:30, giving 00:30.
TEST(TimeLocalToGM, RoundTripsThroughGMInEveryKindOfZone) {
  struct Case {
    const char* name;
    int y, mo, d, h, mi, s, hu, zone, dst;
    int uy, umo, ud, uh, umi;  // the same instant in UTC
  } cases[] = {
      {"+01:00", 2024, 1, 1, 9, 5, 3, 0, -1, 0, 2024, 1, 1, 8, 5},
      {"+01:00 with DST", 2024, 7, 1, 10, 0, 0, 0, -1, 1, 2024, 7, 1, 8, 0},
      {"+05:45 back over a leap day", 2024, 3, 1, 5, 44, 59, 50, -4505, 0, 2024, 2, 29, 23, 59},
      {"-03:30 forward over a year end", 2023, 12, 31, 22, 0, 0, 0, 3003, 0, 2024, 1, 1, 1, 30},
      {"-03:30 with DST", 2023, 12, 31, 22, 0, 0, 0, 3003, 1, 2024, 1, 1, 0, 30},
      {"UTC", 2000, 2, 29, 12, 0, 0, 99, 0, 0, 2000, 2, 29, 12, 0},
      {"+14:00", 2024, 1, 1, 0, 0, 0, 0, -14, 0, 2023, 12, 31, 10, 0},
      {"-12:00", 2024, 12, 31, 13, 0, 0, 0, 12, 0, 2025, 1, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIME t = localTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.hu, c.zone, c.dst);
    ASSERT_EQ(FALSE, TimeLocalToGM(&t));

    TIME utc = readAt(t.GM, 0, 0);
    EXPECT_EQ(c.uy, utc.year);
    EXPECT_EQ(c.umo, utc.month);
    EXPECT_EQ(c.ud, utc.day);
    EXPECT_EQ(c.uh, utc.hour);
    EXPECT_EQ(c.umi, utc.minute);

    // Only GM is handed over, so the zone and dst compared below can come from nowhere but the
    // bits stored in the TIMEDATE.
    TIME back{};
    back.GM = t.GM;
    ASSERT_EQ(FALSE, TimeGMToLocal(&back));
    EXPECT_EQ(c.y, back.year);
    EXPECT_EQ(c.mo, back.month);
    EXPECT_EQ(c.d, back.day);
    EXPECT_EQ(c.h, back.hour);
    EXPECT_EQ(c.mi, back.minute);
    EXPECT_EQ(c.s, back.second);
    EXPECT_EQ(c.hu, back.hundredth);
    EXPECT_EQ(c.zone, back.zone);
    EXPECT_EQ(c.dst, back.dst);
  }
}

TEST(TimeGMToLocalZone, ReadsAGMValueInTheGivenZone) {
  // 08:05:03 UTC is stored with zone 0 and read one hour east, so the hour must become 9.
  TIMEDATE gm = makeGM(2024, 1, 1, 8, 5, 3, 0);
  TIME t = readAt(gm, -1, 0);
  EXPECT_EQ(2024, t.year);
  EXPECT_EQ(1, t.month);
  EXPECT_EQ(1, t.day);
  EXPECT_EQ(9, t.hour);
  EXPECT_EQ(5, t.minute);
  EXPECT_EQ(3, t.second);
  EXPECT_EQ(2, t.weekday);
  // The caller's zone and DST stay as given.
  EXPECT_EQ(-1, t.zone);
  EXPECT_EQ(0, t.dst);
}

TEST(TimeGMToLocalZone, GivesWeekdaysFromSundayOne) {
  struct Case {
    int y, mo, d, weekday;
  } cases[] = {
      {2024, 1, 1, 2},    // Monday
      {2000, 1, 1, 7},    // Saturday
      {1970, 1, 1, 5},    // Thursday
      {2024, 2, 29, 5},   // Thursday
      {2023, 12, 31, 1},  // Sunday
      {1, 1, 1, 2},       // Monday in the proleptic Gregorian calendar
      {9999, 12, 31, 6},  // Friday
  };
  for (const auto& c : cases) {
    // The date is both made and read in UTC, so no zone shift can move it to a neighbouring day
    // and the weekday alone is under test.
    TIME t = readAt(makeGM(c.y, c.mo, c.d, 12, 0, 0, 0), 0, 0);
    EXPECT_EQ(c.weekday, t.weekday) << c.y << "-" << c.mo << "-" << c.d;
  }
}

// The C library serves as an independent calendar for about 1,300 instants. The odd 7 seconds in
// the step make the seconds and minutes vary as well as the date.
TEST(TimeLocalToGM, AgreesWithTheCLibraryCalendar) {
  TIMEDATE epoch = makeGM(1970, 1, 1, 0, 0, 0, 0);
  // Every 37 days and 5 hours from 1902 to 2037: what fits a 32-bit difference.
  for (long long s = -2145916800LL; s < 2145916800LL; s += 37LL * 86400 + 5 * 3600 + 7) {
    time_t when = static_cast<time_t>(s);
    struct tm tm;
    ASSERT_NE(nullptr, gmtime_r(&when, &tm));
    // struct tm counts years from 1900 and months from 0, while TIME takes the full year and
    // months from 1.
    TIMEDATE td = makeGM(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0);
    ASSERT_EQ(s, TimeDateDifference(&td, &epoch)) << "seconds " << s;
    TIME back = readAt(td, 0, 0);
    // tm_wday has Sunday as 0 and TIME has it as 1.
    ASSERT_EQ(tm.tm_wday + 1, back.weekday) << "seconds " << s;
  }
}

// Most cases put one field just outside its range. The last two have valid fields but an instant
// outside the calendar: 23:00 on 9999-12-31 at -03:30 is 02:30 UTC in the year 10000, and 00:30 on
// 0001-01-01 at +01:00 falls on the day before year 1. Zone -2001 is 20 minutes and 1 hour, and
// minutes must be quarter hours.
TEST(TimeLocalToGM, RefusesFieldsOutOfRangeAndLeavesGMAlone) {
  struct Case {
    const char* name;
    TIME t;
  } cases[] = {
      {"month 13", localTime(2024, 13, 1, 0, 0, 0, 0, 0, 0)},
      {"month 0", localTime(2024, 0, 1, 0, 0, 0, 0, 0, 0)},
      {"day 0", localTime(2024, 1, 0, 0, 0, 0, 0, 0, 0)},
      {"29 February of a common year", localTime(2023, 2, 29, 0, 0, 0, 0, 0, 0)},
      {"31 April", localTime(2024, 4, 31, 0, 0, 0, 0, 0, 0)},
      {"hour 24", localTime(2024, 1, 1, 24, 0, 0, 0, 0, 0)},
      {"minute 60", localTime(2024, 1, 1, 0, 60, 0, 0, 0, 0)},
      {"second 60", localTime(2024, 1, 1, 0, 0, 60, 0, 0, 0)},
      {"hundredth 100", localTime(2024, 1, 1, 0, 0, 0, 100, 0, 0)},
      {"negative hour", localTime(2024, 1, 1, -1, 0, 0, 0, 0, 0)},
      {"year 0", localTime(0, 1, 1, 0, 0, 0, 0, 0, 0)},
      {"year 10000", localTime(10000, 1, 1, 0, 0, 0, 0, 0, 0)},
      {"zone of 15 hours", localTime(2024, 1, 1, 0, 0, 0, 0, -15, 0)},
      {"zone of 20 minutes", localTime(2024, 1, 1, 0, 0, 0, 0, -2001, 0)},
      {"zone of 60 minutes", localTime(2024, 1, 1, 0, 0, 0, 0, 6001, 0)},
      {"zone far out of range", localTime(2024, 1, 1, 0, 0, 0, 0, -123456, 0)},
      {"GM after the year 9999", localTime(9999, 12, 31, 23, 0, 0, 0, 3003, 0)},
      {"GM before the year 1", localTime(1, 1, 1, 0, 30, 0, 0, -1, 0)},
  };
  for (Case& c : cases) {
    // Marker values that no conversion here would give, so that a write to GM before the refusal
    // shows.
    c.t.GM.Innards[0] = 0x1234;
    c.t.GM.Innards[1] = 0x5678;
    EXPECT_EQ(TRUE, TimeLocalToGM(&c.t)) << c.name;
    EXPECT_EQ(0x1234u, c.t.GM.Innards[0]) << c.name;
    EXPECT_EQ(0x5678u, c.t.GM.Innards[1]) << c.name;
  }
  EXPECT_EQ(TRUE, TimeLocalToGM(nullptr));
}

// Innards[0] holds hundredths of a second since midnight, so 8640000 (24 * 3600 * 100) is one past
// the last valid tick. Innards[1] holds the Julian day in its low bits and the zone hours from bit
// 24; the base value has zone 0, so or-ing in 15 sets exactly that hour count, one above the 14
// allowed.
TEST(TimeGMToLocal, RefusesTIMEDATEsThatAreNotValid) {
  TIMEDATE good = makeGM(2024, 1, 1, 0, 0, 0, 0);
  TIMEDATE minimum, maximum, wildcard;
  TimeConstant(TIMEDATE_MINIMUM, &minimum);
  TimeConstant(TIMEDATE_MAXIMUM, &maximum);
  TimeConstant(TIMEDATE_WILDCARD, &wildcard);
  struct Case {
    const char* name;
    TIMEDATE td;
  } cases[] = {
      {"ticks of a whole day", {{8640000u, good.Innards[1]}}},
      {"Julian day 0 with ticks", {{100u, 0u}}},
      {"the minimum", minimum},
      {"the wildcard", wildcard},
      {"day after 9999-12-31", {{0u, maximum.Innards[1] + 1}}},
      {"zone hours 15", {{0u, good.Innards[1] | (15u << 24)}}},
  };
  for (const Case& c : cases) {
    TIME t{};
    t.GM = c.td;
    // A year that no conversion gives, to show that a refusal leaves the local fields untouched.
    t.year = -7;
    EXPECT_EQ(TRUE, TimeGMToLocal(&t)) << c.name;
    EXPECT_EQ(-7, t.year) << c.name;
    // A valid target zone, so that the refusal below can only come from the TIMEDATE.
    t.zone = 0;
    t.dst = 0;
    EXPECT_EQ(TRUE, TimeGMToLocalZone(&t)) << c.name;
  }
  EXPECT_EQ(TRUE, TimeGMToLocal(nullptr));
  EXPECT_EQ(TRUE, TimeGMToLocalZone(nullptr));
}

TEST(TimeGMToLocalZone, RefusesAZoneThatIsNotValidOrALocalDateOutOfRange) {
  TIMEDATE maximum;
  TimeConstant(TIMEDATE_MAXIMUM, &maximum);
  TIME t{};
  t.GM = maximum;
  // Zone and dst are still zero from the initializer, so this reads the maximum in UTC, where it
  // is the last hundredth of 9999-12-31.
  ASSERT_EQ(FALSE, TimeGMToLocalZone(&t));
  EXPECT_EQ(9999, t.year);
  EXPECT_EQ(23, t.hour);
  EXPECT_EQ(99, t.hundredth);

  t.zone = -1;  // one hour east of the last convertible instant is the year 10000
  EXPECT_EQ(TRUE, TimeGMToLocalZone(&t));
  t.zone = -2001;
  // An instant in the middle of the range replaces the maximum, so that only the 20-minute zone
  // can cause the refusal.
  t.GM = makeGM(2024, 1, 1, 0, 0, 0, 0);
  EXPECT_EQ(TRUE, TimeGMToLocalZone(&t));
}

TEST(TimeConstant, MinimumIsBelowEveryOtherValueAndWildcardAboveMaximum) {
  TIMEDATE minimum, maximum, wildcard, now;
  TimeConstant(TIMEDATE_MINIMUM, &minimum);
  TimeConstant(TIMEDATE_MAXIMUM, &maximum);
  TimeConstant(TIMEDATE_WILDCARD, &wildcard);
  OSCurrentTIMEDATE(&now);
  EXPECT_EQ(0u, minimum.Innards[0]);
  EXPECT_EQ(0u, minimum.Innards[1]);

  // The first two are the smallest steps above the minimum: one tick on day 0, and day 1 without
  // ticks. Both orders are compared for every value, so a comparison that is right in one
  // direction only fails.
  TIMEDATE others[] = {{{1u, 0u}}, {{0u, 1u}}, makeGM(1, 1, 1, 0, 0, 0, 0), now, maximum, wildcard};
  for (const TIMEDATE& other : others) {
    EXPECT_LT(TimeDateCollate(&minimum, &other), 0);
    EXPECT_GT(TimeDateCollate(&other, &minimum), 0);
  }
  EXPECT_LT(TimeDateCollate(&now, &maximum), 0);
  EXPECT_LT(TimeDateCollate(&maximum, &wildcard), 0);
  EXPECT_EQ(0, TimeDateCollate(&minimum, &minimum));
}

// 08:00 UTC, 09:00 at +01:00 and 13:45 at +05:45 are one instant. Their stored zone bits differ,
// so the comparison must leave those bits out and look at day and ticks only.
TEST(TimeDateCollate, OrdersInstantsWhateverTheirZone) {
  TIMEDATE utc = makeGM(2024, 1, 1, 8, 0, 0, 0);
  TIMEDATE paris = makeGM(2024, 1, 1, 9, 0, 0, 0, -1, 0);
  TIMEDATE kathmandu = makeGM(2024, 1, 1, 13, 45, 0, 0, -4505, 0);
  EXPECT_EQ(0, TimeDateCollate(&utc, &paris));
  EXPECT_EQ(0, TimeDateCollate(&kathmandu, &paris));

  // The day decides before the hundredths.
  TIMEDATE lateDay1 = makeGM(2024, 1, 1, 23, 59, 59, 99);
  // This value has 0 ticks against 8639999 for the day before, so comparing ticks first would
  // reverse the order.
  TIMEDATE earlyDay2 = makeGM(2024, 1, 2, 0, 0, 0, 0);
  EXPECT_LT(TimeDateCollate(&lateDay1, &earlyDay2), 0);
  EXPECT_GT(TimeDateCollate(&earlyDay2, &lateDay1), 0);
  // A null pointer sorts below a value and equal to another null.
  EXPECT_LT(TimeDateCollate(nullptr, &utc), 0);
  EXPECT_EQ(0, TimeDateCollate(nullptr, nullptr));
}

// The result is t1 minus t2 in whole seconds. Noon on 28 February 2024 to midnight on 1 March is
// 12 hours plus the leap day, 36 hours. From 0.01 to 1.00 seconds is 0.99, which is cut to 0.
// 09:00 at +01:00 is 08:00 UTC, and with DST 07:00 UTC, hence 3600.
TEST(TimeDateDifference, CountsSecondsAcrossMidnightDaysAndZones) {
  struct Case {
    const char* name;
    TIMEDATE t1, t2;
    LONG seconds;
  } cases[] = {
      {"across midnight", makeGM(2024, 1, 2, 0, 0, 0, 50), makeGM(2024, 1, 1, 23, 59, 59, 50), 1},
      {"backwards across midnight", makeGM(2024, 1, 1, 23, 59, 59, 50), makeGM(2024, 1, 2, 0, 0, 0, 50), -1},
      {"across a month and a leap day", makeGM(2024, 3, 1, 0, 0, 0, 0), makeGM(2024, 2, 28, 12, 0, 0, 0),
       36 * 3600},
      {"across a year", makeGM(2025, 1, 1, 0, 0, 0, 0), makeGM(2024, 1, 1, 0, 0, 0, 0), 366 * 86400},
      {"hundredths cut towards zero", makeGM(2024, 1, 1, 0, 0, 1, 0), makeGM(2024, 1, 1, 0, 0, 0, 1), 0},
      {"same local clock, zones an hour apart", makeGM(2024, 1, 1, 9, 0, 0, 0, 0, 0),
       makeGM(2024, 1, 1, 9, 0, 0, 0, -1, 0), 3600},
      {"DST moves the instant", makeGM(2024, 7, 1, 9, 0, 0, 0, -1, 0), makeGM(2024, 7, 1, 9, 0, 0, 0, -1, 1),
       3600},
      {"equal", makeGM(2024, 1, 1, 9, 0, 0, 0), makeGM(2024, 1, 1, 9, 0, 0, 0), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.seconds, TimeDateDifference(&c.t1, &c.t2)) << c.name;
}

TEST(TimeDateDifference, SaturatesSpansTooLongForALong) {
  TIMEDATE minimum, maximum;
  TimeConstant(TIMEDATE_MINIMUM, &minimum);
  TimeConstant(TIMEDATE_MAXIMUM, &maximum);
  EXPECT_EQ(2147483647, TimeDateDifference(&maximum, &minimum));
  // The lowest 32-bit value is written as a subtraction because 2147483648 does not fit an int, so
  // the plain negated literal would have a wider type.
  EXPECT_EQ(-2147483647 - 1, TimeDateDifference(&minimum, &maximum));
  // A null argument gives 0, the same result as two equal times.
  EXPECT_EQ(0, TimeDateDifference(nullptr, &maximum));
}

TEST(TimeExtractTicks, GivesHundredthsSinceMidnightUTC) {
  TIMEDATE td = makeGM(2024, 1, 1, 9, 5, 3, 25, -1, 0);
  // 09:05:03.25 at +01:00 is 08:05:03.25 UTC, which makes 2910325 hundredths; the local hour 9
  // must not enter.
  EXPECT_EQ(((8u * 60 + 5) * 60 + 3) * 100 + 25, TimeExtractTicks(&td));
  EXPECT_EQ(0u, TimeExtractTicks(nullptr));
}

// Fixture for tests that change the process-wide zone or clock. TearDown also runs after a failed
// ASSERT, so an override does not reach the tests that follow.
class ProcessTime : public ::testing::Test {
 protected:
  void TearDown() override { qxp::clearTimeOverrides(); }
};

// A POSIX TZ string also counts its offset positive to the west, so the signs agree: "-5:45" gives
// -4505 and "3:30" gives 3003. The last case has daylight saving rules, and its zone must stay -1
// all year, with the season shown in dst alone.
TEST_F(ProcessTime, ZoneComesFromTheCLibraryWithoutDaylightSaving) {
  struct Case {
    const char* tz;
    int zone;
  } cases[] = {
      {"UTC0", 0},
      {"<+0545>-5:45", -4505},
      {"<-0330>3:30", 3003},
      {"<+01>-1<+02>,M3.5.0,M10.5.0/3", -1},  // standard zone in either season
  };
  const char* saved = getenv("TZ");
  // The text is copied because setenv can invalidate the pointer from getenv; afterwards that
  // pointer serves only to tell whether TZ was set.
  std::string savedTz = saved ? saved : "";
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    // 99 is neither a valid zone nor a valid dst, so an output that is not written fails the
    // checks. dst may be 0 or 1, since it depends on the day the test runs.
    int zone = 99, dst = 99;
    OSCurrentTimeZone(&zone, &dst);
    EXPECT_EQ(c.zone, zone) << c.tz;
    EXPECT_TRUE(dst == 0 || dst == 1) << c.tz;
  }
  // An unset TZ is not the same as an empty one, so it is removed again instead of being set to
  // "". The checks in the loop are EXPECT, not ASSERT, because an ASSERT would return before this
  // restore.
  if (saved)
    setenv("TZ", savedTz.c_str(), 1);
  else
    unsetenv("TZ");
  // The C library keeps the zone it last read, so it must be told to read the restored TZ.
  tzset();
}

TEST_F(ProcessTime, OverridesFixZoneAndClock) {
  qxp::setTimeZoneOverride(-4505, 1);
  int zone = 0, dst = 0;
  OSCurrentTimeZone(&zone, &dst);
  EXPECT_EQ(-4505, zone);
  EXPECT_EQ(1, dst);
  // Both outputs are optional; a null pointer is accepted for either.
  OSCurrentTimeZone(nullptr, nullptr);

  // The clock gives the instant; the stored zone is the process's.
  qxp::setTimeZoneOverride(-1, 1);
  // The instant is given in UTC while the process is at +01:00 with DST, so 08:00 must read as
  // 10:00 with zone -1 and dst 1 stored in the value.
  qxp::setClockOverride(makeGM(2024, 7, 1, 8, 0, 0, 0));
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  TIME t{};
  t.GM = now;
  ASSERT_EQ(FALSE, TimeGMToLocal(&t));
  EXPECT_EQ(10, t.hour);
  EXPECT_EQ(-1, t.zone);
  EXPECT_EQ(1, t.dst);
}

// The value is taken between two time() calls and must lie between them, give or take the second
// allowed below. The comparison is made in seconds since 1970, which a 32-bit LONG holds until
// 2038.
TEST_F(ProcessTime, CurrentTIMEDATEFollowsTheSystemClock) {
  qxp::setTimeZoneOverride(0, 0);
  TIMEDATE epoch = makeGM(1970, 1, 1, 0, 0, 0, 0);
  time_t before = time(nullptr);
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  time_t after = time(nullptr);
  LONG seconds = TimeDateDifference(&now, &epoch);
  EXPECT_GE(seconds, static_cast<LONG>(before));
  // time() reads the coarse clock, which can trail the precise one by a tick.
  EXPECT_LE(seconds, static_cast<LONG>(after) + 1);
  EXPECT_LT(TimeExtractTicks(&now), 8640000u);
}

// A null format gives date, seconds and zone. The zone is printed as the real offset with DST
// included, so -1 with dst 1 shows +02:00. Hour format drops the seconds without rounding
// (21:07:59 gives 21:07), and a date alone shows no zone even with TZFMT_ALWAYS.
TEST(ConvertTIMEDATEToText, FormatsInTheValuesOwnZone) {
  TFMT timeHour{TDFMT_FULL, TTFMT_HOUR, TZFMT_NEVER, TSFMT_TIME};
  TFMT timeFull{TDFMT_FULL, TTFMT_FULL, TZFMT_NEVER, TSFMT_TIME};
  TFMT dateOnly{TDFMT_FULL, TTFMT_FULL, TZFMT_ALWAYS, TSFMT_DATE};
  TFMT monthDay{TDFMT_MMDD, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATE};
  TFMT yearMonth{TDFMT_YYYYMM, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATE};
  TFMT noZone{TDFMT_FULL, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATETIME};
  TIMEDATE paris = makeGM(2024, 1, 1, 9, 5, 3, 0, -1, 0);
  struct Case {
    const TFMT* fmt;
    TIMEDATE td;
    const char* expected;
  } cases[] = {
      {nullptr, paris, "2024-01-01 09:05:03 +01:00"},
      {nullptr, makeGM(2024, 7, 1, 21, 0, 0, 0, -1, 1), "2024-07-01 21:00:00 +02:00"},
      {nullptr, makeGM(2024, 1, 1, 9, 5, 3, 0, -4505, 0), "2024-01-01 09:05:03 +05:45"},
      {nullptr, makeGM(2023, 12, 31, 22, 0, 0, 0, 3003, 0), "2023-12-31 22:00:00 -03:30"},
      {nullptr, makeGM(2024, 1, 1, 0, 0, 0, 0), "2024-01-01 00:00:00 +00:00"},
      {&timeHour, makeGM(2024, 1, 1, 21, 7, 59, 0, -1, 0), "21:07"},
      {&timeFull, paris, "09:05:03"},
      {&dateOnly, paris, "2024-01-01"},
      {&monthDay, paris, "01-01"},
      {&yearMonth, paris, "2024-01"},
      {&noZone, paris, "2024-01-01 09:05:03"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, text(c.fmt, c.td));
}

// The comparison covers the DST flag as well as the zone: a process at -1 with dst 1 differs from
// a value at -1 with dst 0. What is printed is the value's own offset, not the process's.
TEST_F(ProcessTime, ZoneSometimesShownWhenItDiffersFromTheProcesss) {
  TFMT sometimes{TDFMT_FULL, TTFMT_HOUR, TZFMT_SOMETIMES, TSFMT_TIME};
  TIMEDATE paris = makeGM(2024, 1, 1, 9, 5, 3, 0, -1, 0);
  qxp::setTimeZoneOverride(-1, 0);
  EXPECT_EQ("09:05", text(&sometimes, paris));
  qxp::setTimeZoneOverride(-1, 1);
  EXPECT_EQ("09:05 +01:00", text(&sometimes, paris));
  qxp::setTimeZoneOverride(0, 0);
  EXPECT_EQ("09:05 +01:00", text(&sometimes, paris));
}

// Each bad format has a single byte out of range, and the value passed with it is good, so each
// case tests one check on its own.
TEST(ConvertTIMEDATEToText, GivesAStatusAndAnEmptyTextForBadInput) {
  TIMEDATE good = makeGM(2024, 1, 1, 9, 5, 3, 0, -1, 0);
  TIMEDATE minimum;
  TimeConstant(TIMEDATE_MINIMUM, &minimum);
  TFMT badDate{7, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATE};
  TFMT badTime{TDFMT_FULL, 3, TZFMT_NEVER, TSFMT_TIME};
  TFMT badZone{TDFMT_FULL, TTFMT_FULL, 3, TSFMT_TIME};
  TFMT badStructure{TDFMT_FULL, TTFMT_FULL, TZFMT_NEVER, 4};
  struct Case {
    const char* name;
    const TFMT* fmt;
    const TIMEDATE* td;
    STATUS status;
  } cases[] = {
      {"null time", nullptr, nullptr, ERR_BAD_ARGUMENT},   {"minimum", nullptr, &minimum, ERR_BAD_ARGUMENT},
      {"date byte", &badDate, &good, ERR_BAD_ARGUMENT},    {"time byte", &badTime, &good, ERR_BAD_ARGUMENT},
      {"zone byte", &badZone, &good, ERR_BAD_ARGUMENT},    {"structure", &badStructure, &good, ERR_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    // Buffer and length start with contents, so that an error return which leaves stale output
    // behind shows.
    char buf[81] = "untouched";
    WORD len = 77;
    EXPECT_EQ(c.status, ConvertTIMEDATEToText(nullptr, c.fmt, c.td, buf, sizeof buf, &len)) << c.name;
    EXPECT_STREQ("", buf) << c.name;
    EXPECT_EQ(0, len) << c.name;
  }
  WORD len = 0;
  // The null buffer comes with a size of 80, so the size alone must not lead to a write.
  EXPECT_EQ(ERR_BAD_ARGUMENT, ConvertTIMEDATEToText(nullptr, nullptr, &good, nullptr, 80, &len));
}

// The full text is 26 characters and needs 27 bytes with its terminator. The buffer is larger than
// any size passed and filled with 'x', so a write beyond the stated size shows.
TEST(ConvertTIMEDATEToText, NeverWritesPastTheBuffer) {
  TIMEDATE td = makeGM(2024, 1, 1, 9, 5, 3, 0, -1, 0);
  const std::string full = "2024-01-01 09:05:03 +01:00";
  char buf[40];

  memset(buf, 'x', sizeof buf);
  WORD len = 0;
  // One byte short: the terminator would not fit. The text is refused whole instead of being cut,
  // and buf[26] is the first byte outside the stated size.
  EXPECT_EQ(ERR_TOO_BIG, ConvertTIMEDATEToText(nullptr, nullptr, &td, buf, static_cast<WORD>(full.size()), &len));
  EXPECT_EQ('\0', buf[0]);
  EXPECT_EQ('x', buf[full.size()]);

  memset(buf, 'x', sizeof buf);
  // With size 0 not even the empty text's terminator may be written.
  EXPECT_EQ(ERR_TOO_BIG, ConvertTIMEDATEToText(nullptr, nullptr, &td, buf, 0, &len));
  EXPECT_EQ('x', buf[0]);

  memset(buf, 'x', sizeof buf);
  // An exact fit of 27 bytes succeeds, and the length pointer may be null.
  EXPECT_EQ(NOERROR, ConvertTIMEDATEToText(nullptr, nullptr, &td, buf, static_cast<WORD>(full.size() + 1), nullptr));
  EXPECT_EQ(full, buf);
  EXPECT_EQ('x', buf[full.size() + 1]);
}

// The ends carry different zones, and each is written in its own. The expected text is 26 + 3 + 26
// = 55 characters.
TEST(ConvertTIMEDATEPAIRToText, JoinsLowerAndUpper) {
  TIMEDATE_PAIR pair{makeGM(2024, 1, 1, 9, 0, 0, 0, -1, 0), makeGM(2024, 1, 2, 17, 30, 0, 0, 3003, 0)};
  const std::string expected = "2024-01-01 09:00:00 +01:00 - 2024-01-02 17:30:00 -03:30";
  char buf[164];
  WORD len = 0;
  ASSERT_EQ(NOERROR, ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, buf, sizeof buf, &len));
  EXPECT_EQ(expected, buf);
  EXPECT_EQ(expected.size(), len);

  TFMT hours{TDFMT_FULL, TTFMT_HOUR, TZFMT_NEVER, TSFMT_TIME};
  ASSERT_EQ(NOERROR, ConvertTIMEDATEPAIRToText(nullptr, &hours, &pair, buf, sizeof buf, &len));
  EXPECT_STREQ("09:00 - 17:30", buf);

  memset(buf, 'x', sizeof buf);
  // The size is 55, with no room for the terminator, so even a pair whose first half would fit
  // leaves an empty text.
  EXPECT_EQ(ERR_TOO_BIG,
            ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, buf, static_cast<WORD>(expected.size()), &len));
  EXPECT_EQ('\0', buf[0]);
  EXPECT_EQ('x', buf[expected.size()]);

  // The lower end is still valid here; one end that cannot be converted fails the pair and clears
  // the buffer.
  TimeConstant(TIMEDATE_WILDCARD, &pair.Upper);
  EXPECT_EQ(ERR_BAD_ARGUMENT, ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, buf, sizeof buf, &len));
  EXPECT_STREQ("", buf);
  EXPECT_EQ(ERR_BAD_ARGUMENT, ConvertTIMEDATEPAIRToText(nullptr, nullptr, nullptr, buf, sizeof buf, &len));
}

}  // namespace

}  // namespace platform_timedate_test
