/*
 * Dates and times of the platform stand-in.
 *
 * TIMEDATE encoding (chosen here; every call of this file keeps to it):
 *   Innards[0]  hundredths of a second since midnight UTC (0 .. 8,639,999)
 *   Innards[1]  bits 0-23  Julian day number of the UTC date
 *               bits 24-27 zone hours (0-14)
 *               bits 28-29 zone quarter hours (0-3)
 *               bit  30    zone is east of Greenwich
 *               bit  31    daylight saving time was in effect
 * Ordering (TimeDateCollate, TimeDateDifference) uses the Julian day, then
 * the hundredths; the zone and DST bits only say how to show the instant.
 * The TIME calls convert the years 1 to 9999; anything outside, hundredths of
 * 8,640,000 or more, or zone hours above 14 make a TIMEDATE invalid for them.
 * TimeConstant: TIMEDATE_MINIMUM is all zero bits (Julian day 0, below every
 * other value, a "no time" marker that the TIME calls refuse);
 * TIMEDATE_MAXIMUM is 9999-12-31 23:59:59.99 UTC, the last convertible value;
 * TIMEDATE_WILDCARD is {0xFFFFFFFF, 0x00FFFFFF}, never convertible, above
 * both.
 *
 * TIME.zone follows the platform: the offset from UTC negated, hours in the
 * last two digits and minutes in the hundreds. +05:45 is -4505; -03:30 is
 * 3003 (west zones keep their minutes the same way, with a positive sign).
 * The zone is the standard offset, at most 14 hours, in whole quarter hours.
 * TIME.dst = 1 means daylight saving time is in effect and adds one hour.
 * TIME.weekday runs 1 = Sunday .. 7 = Saturday.
 */
#pragma once

#include "platform/global.h"

struct TIME {
  int year;
  int month;
  int day;
  int weekday;
  int hour;
  int minute;
  int second;
  int hundredth;
  int dst;
  int zone;
  TIMEDATE GM;
};

#define TIMEDATE_MINIMUM 0
#define TIMEDATE_MAXIMUM 1
#define TIMEDATE_WILDCARD 2

void TimeConstant(WORD which, TIMEDATE* td);
/* Now, stored with the process's zone and DST (OSCurrentTimeZone). */
void OSCurrentTIMEDATE(TIMEDATE* td);
/* The process's standard zone (TIME.zone convention, rounded to a quarter
 * hour) and whether DST is in effect now (1) or not (0); from the C library's
 * local time, where DST is taken to add one hour. */
void OSCurrentTimeZone(int* retZone, int* retDST);

/* Fill the TIME fields from t->GM in the zone stored in t->GM, and set t->zone
 * and t->dst to that zone. FALSE = done, TRUE = the TIMEDATE is not valid or
 * its local date falls outside the years 1 to 9999 (t is then untouched). */
BOOL TimeGMToLocal(TIME* t);
/* Fill the TIME fields from t->GM in the zone and DST given in t->zone and
 * t->dst (0 and 0: UTC; any non-zero dst counts as in effect). TRUE as for
 * TimeGMToLocal, or for a zone that is not valid. */
BOOL TimeGMToLocalZone(TIME* t);
/* Make t->GM from the fields and t->zone / t->dst, storing that zone and DST
 * in it. weekday is not read. FALSE = done; TRUE (t->GM untouched) for a field
 * out of range (day beyond the month, second 60 included), a zone that is not
 * valid, or a GM instant outside the years 1 to 9999. */
BOOL TimeLocalToGM(TIME* t);

/* Seconds from t2 to t1 (t1 - t2), hundredths cut towards zero; spans that do
 * not fit a LONG saturate; 0 when either pointer is null. */
LONG TimeDateDifference(const TIMEDATE* t1, const TIMEDATE* t2);
/* Hundredths of a second since midnight UTC. */
DWORD TimeExtractTicks(const TIMEDATE* td);
/* Orders two TIMEDATEs: < 0, 0, > 0. */
int TimeDateCollate(const TIMEDATE* t1, const TIMEDATE* t2);

/* Text formats. A null format gives the default: "YYYY-MM-DD HH:MM:SS" in the
 * value's own zone, followed by the zone as " +HH:MM" (the offset in effect,
 * daylight saving included; "+00:00" for UTC). A TFMT chooses:
 *   Date       TDFMT_FULL and the other date bytes a field may carry
 *              (1, 4, 5) "YYYY-MM-DD"; TDFMT_MMDD "MM-DD"; TDFMT_YYMM and
 *              TDFMT_YYYYMM "YYYY-MM"
 *   Time       TTFMT_FULL "HH:MM:SS"; 1 (a field's "HHMM") and TTFMT_HOUR
 *              "HH:MM"; always the 24-hour clock
 *   Zone       shown after a time only: NEVER, SOMETIMES (when the value's
 *              zone or DST differs from the process's), ALWAYS
 *   Structure  date, time, or both separated by one space (CDATETIME too)
 * Values outside these give ERR_BAD_ARGUMENT; so does a TIMEDATE that
 * TimeGMToLocal refuses (TimeConstant values included). */
struct TFMT {
  BYTE Date;     /* TDFMT_* */
  BYTE Time;     /* TTFMT_* */
  BYTE Zone;     /* TZFMT_* */
  BYTE Structure; /* TSFMT_* */
};
#define TDFMT_FULL 0
#define TDFMT_MMDD 2
#define TDFMT_YYMM 3
#define TDFMT_YYYYMM 6
#define TTFMT_FULL 0     /* hours, minutes and seconds */
#define TTFMT_HOUR 2     /* hours and minutes */
#define TZFMT_NEVER 0
#define TZFMT_SOMETIMES 1
#define TZFMT_ALWAYS 2
#define TSFMT_DATE 0
#define TSFMT_TIME 1
#define TSFMT_DATETIME 2
#define TSFMT_CDATETIME 3

/* Formats a TIMEDATE; the text is at most 80 bytes. The text and its NUL must
 * fit in bufLen, else ERR_TOO_BIG; on any failure buf gets an empty string and
 * *retLen (optional) 0. intlFormat is accepted and not used. */
STATUS ConvertTIMEDATEToText(const void* intlFormat, const TFMT* format, const TIMEDATE* td, char* buf,
                             WORD bufLen, WORD* retLen);
/* Formats a pair as "lower - upper" (both with the same format); at most 163
 * bytes; failures as for ConvertTIMEDATEToText. */
STATUS ConvertTIMEDATEPAIRToText(const void* intlFormat, const TFMT* format, const TIMEDATE_PAIR* pair,
                                 char* buf, WORD bufLen, WORD* retLen);

