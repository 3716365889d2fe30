/*
 * Dates and times of the platform stand-in: TIMEDATE <-> TIME conversions,
 * the process's clock and zone, differences, ordering and text forms.
 *
 * Dates go through our own proleptic Gregorian Julian-day arithmetic so that
 * results never depend on the C library's zone database; only the process's
 * own zone and the wall clock come from the C library.
 */
#include "platform/standin/timedate.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>

namespace {

constexpr int64_t kTicksPerDay = 8640000;  // hundredths of a second
constexpr DWORD kDayMask = 0x00FFFFFFu;
constexpr int kZoneHourShift = 24;
constexpr DWORD kZoneHourMask = 0xFu;
constexpr int kZoneQuarterShift = 28;
constexpr DWORD kZoneQuarterMask = 0x3u;
constexpr DWORD kZoneEast = 1u << 30;
constexpr DWORD kDstBit = 1u << 31;
constexpr int kMaxZoneHours = 14;

// Julian day number of 1970-01-01, the C library's epoch.
constexpr int64_t kUnixEpochDay = 2440588;

// Years 1 to 9999 are convertible: every text form prints a four-digit year.
constexpr int kFirstYear = 1;
constexpr int kLastYear = 9999;

// Proleptic Gregorian calendar date -> Julian day number (valid for year >= -4800).
int64_t dayFromDate(int64_t year, int month, int day) {
  int64_t a = (14 - month) / 12;
  int64_t y = year + 4800 - a;
  int64_t m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

void dateFromDay(int64_t jd, int* year, int* month, int* day) {
  int64_t a = jd + 32044;
  int64_t b = (4 * a + 3) / 146097;
  int64_t c = a - 146097 * b / 4;
  int64_t d = (4 * c + 3) / 1461;
  int64_t e = c - 1461 * d / 4;
  int64_t m = (5 * e + 2) / 153;
  *day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
  *month = static_cast<int>(m + 3 - 12 * (m / 10));
  *year = static_cast<int>(100 * b + d - 4800 + m / 10);
}

const int64_t kFirstDay = dayFromDate(kFirstYear, 1, 1);
const int64_t kLastDay = dayFromDate(kLastYear, 12, 31);

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// TIME.zone -> standard offset in minutes, east positive. The zone holds hours
// in its last two digits and minutes in the hundreds, negated; the minutes must
// be whole quarter hours because that is all a TIMEDATE can store.
bool offsetFromZoneField(int zone, int* offsetMinutes) {
  if (zone < -9999 || zone > 9999) return false;
  int magnitude = zone < 0 ? -zone : zone;
  int hours = magnitude % 100;
  int minutes = magnitude / 100;
  if (hours > kMaxZoneHours || minutes > 59 || minutes % 15 != 0) return false;
  int total = hours * 60 + minutes;
  *offsetMinutes = zone < 0 ? total : -total;
  return true;
}

int zoneFieldFromOffset(int offsetMinutes) {
  int magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  int field = magnitude / 60 + 100 * (magnitude % 60);
  return offsetMinutes > 0 ? -field : field;
}

DWORD zoneBits(int offsetMinutes, bool dst) {
  int magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  DWORD bits = (static_cast<DWORD>(magnitude / 60) & kZoneHourMask) << kZoneHourShift;
  bits |= (static_cast<DWORD>((magnitude % 60) / 15) & kZoneQuarterMask) << kZoneQuarterShift;
  if (offsetMinutes > 0) bits |= kZoneEast;
  if (dst) bits |= kDstBit;
  return bits;
}

int offsetFromBits(DWORD word) {
  int hours = static_cast<int>((word >> kZoneHourShift) & kZoneHourMask);
  int quarters = static_cast<int>((word >> kZoneQuarterShift) & kZoneQuarterMask);
  int total = hours * 60 + quarters * 15;
  return (word & kZoneEast) ? total : -total;
}

int64_t dayOf(const TIMEDATE& td) { return td.Innards[1] & kDayMask; }

// Hundredths since the start of Julian day 0; the zone and DST bits play no part.
int64_t instantOf(const TIMEDATE& td) { return dayOf(td) * kTicksPerDay + td.Innards[0]; }

bool isConvertible(const TIMEDATE& td) {
  if (td.Innards[0] >= kTicksPerDay) return false;
  int64_t day = dayOf(td);
  if (day < kFirstDay || day > kLastDay) return false;
  return ((td.Innards[1] >> kZoneHourShift) & kZoneHourMask) <= kMaxZoneHours;
}

// Splits a GM instant into the TIME fields at the given standard offset and DST.
bool splitInstant(const TIMEDATE& gm, int offsetMinutes, bool dst, TIME* t) {
  if (!isConvertible(gm)) return false;
  int64_t shift = (static_cast<int64_t>(offsetMinutes) + (dst ? 60 : 0)) * 6000;
  int64_t local = instantOf(gm) + shift;
  int64_t day = local / kTicksPerDay;
  int64_t ticks = local % kTicksPerDay;
  if (day < kFirstDay || day > kLastDay) return false;

  dateFromDay(day, &t->year, &t->month, &t->day);
  t->weekday = static_cast<int>((day + 1) % 7) + 1;  // Julian day 0 was a Monday
  t->hour = static_cast<int>(ticks / 360000);
  t->minute = static_cast<int>(ticks / 6000 % 60);
  t->second = static_cast<int>(ticks / 100 % 60);
  t->hundredth = static_cast<int>(ticks % 100);
  return true;
}

struct Overrides {
  std::mutex mutex;
  bool zoneSet = false;
  int zone = 0;
  int dst = 0;
  bool clockSet = false;
  TIMEDATE now{};
};

Overrides& overrides() {
  static Overrides o;
  return o;
}

void realTimeZone(int* zone, int* dst) {
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) {
    *zone = 0;
    *dst = 0;
    return;
  }
  // DST is modelled as one hour on top of the standard offset.
  long offsetSeconds = local.tm_gmtoff - (local.tm_isdst > 0 ? 3600 : 0);
  // Round to a quarter hour: a TIMEDATE stores nothing finer.
  long quarters = (offsetSeconds >= 0 ? offsetSeconds + 450 : offsetSeconds - 450) / 900;
  *zone = zoneFieldFromOffset(static_cast<int>(quarters * 15));
  *dst = local.tm_isdst > 0 ? 1 : 0;
}

// Writes one TIMEDATE as text into out (NUL-terminated, at most outLen bytes
// with the NUL). Returns the status; *len gets the text length.
STATUS formatOne(const TFMT* format, const TIMEDATE& td, char* out, size_t outLen, size_t* len) {
  TFMT fmt = format ? *format : TFMT{TDFMT_FULL, TTFMT_FULL, TZFMT_ALWAYS, TSFMT_DATETIME};
  if (fmt.Date > TDFMT_YYYYMM || fmt.Time > TTFMT_HOUR || fmt.Zone > TZFMT_ALWAYS ||
      fmt.Structure > TSFMT_CDATETIME)
    return ERR_BAD_ARGUMENT;

  int offset = offsetFromBits(td.Innards[1]);
  bool dst = (td.Innards[1] & kDstBit) != 0;
  TIME t{};
  if (!splitInstant(td, offset, dst, &t)) return ERR_BAD_ARGUMENT;

  bool withDate = fmt.Structure != TSFMT_TIME;
  bool withTime = fmt.Structure != TSFMT_DATE;
  bool withZone = false;
  if (withTime && fmt.Zone == TZFMT_ALWAYS) withZone = true;
  if (withTime && fmt.Zone == TZFMT_SOMETIMES) {
    int hereZone = 0, hereDst = 0;
    OSCurrentTimeZone(&hereZone, &hereDst);
    withZone = hereZone != zoneFieldFromOffset(offset) || (hereDst != 0) != dst;
  }

  char text[96];
  int n = 0;
  if (withDate) {
    switch (fmt.Date) {
      case TDFMT_MMDD:
        n += snprintf(text + n, sizeof text - n, "%02d-%02d", t.month, t.day);
        break;
      case TDFMT_YYMM:
      case TDFMT_YYYYMM:
        n += snprintf(text + n, sizeof text - n, "%04d-%02d", t.year, t.month);
        break;
      default:
        n += snprintf(text + n, sizeof text - n, "%04d-%02d-%02d", t.year, t.month, t.day);
        break;
    }
  }
  if (withTime) {
    if (withDate) text[n++] = ' ';
    if (fmt.Time == TTFMT_FULL)
      n += snprintf(text + n, sizeof text - n, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    else
      n += snprintf(text + n, sizeof text - n, "%02d:%02d", t.hour, t.minute);
  }
  if (withZone) {
    int effective = offset + (dst ? 60 : 0);
    int magnitude = effective < 0 ? -effective : effective;
    n += snprintf(text + n, sizeof text - n, " %c%02d:%02d", effective < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
  }

  if (static_cast<size_t>(n) + 1 > outLen) return ERR_TOO_BIG;
  memcpy(out, text, static_cast<size_t>(n) + 1);
  *len = static_cast<size_t>(n);
  return NOERROR;
}

// Shared tail of the text calls: the caller's buffer gets the text or, on any
// failure, an empty string.
STATUS deliver(STATUS status, const char* text, size_t len, char* buf, WORD bufLen, WORD* retLen) {
  if (status == NOERROR && len + 1 > bufLen) status = ERR_TOO_BIG;
  if (status != NOERROR) {
    if (buf && bufLen > 0) buf[0] = '\0';
    if (retLen) *retLen = 0;
    return status;
  }
  memcpy(buf, text, len + 1);
  if (retLen) *retLen = static_cast<WORD>(len);
  return NOERROR;
}

constexpr size_t kMaxText = 80;
constexpr size_t kMaxPairText = 163;

}  // namespace

void TimeConstant(WORD which, TIMEDATE* td) {
  if (!td) return;
  switch (which) {
    case TIMEDATE_MAXIMUM:
      td->Innards[0] = static_cast<DWORD>(kTicksPerDay - 1);
      td->Innards[1] = static_cast<DWORD>(kLastDay);
      break;
    case TIMEDATE_WILDCARD:
      td->Innards[0] = 0xFFFFFFFFu;
      td->Innards[1] = kDayMask;
      break;
    default:  // TIMEDATE_MINIMUM, and the safe answer for an unknown constant
      td->Innards[0] = 0;
      td->Innards[1] = 0;
      break;
  }
}

void OSCurrentTimeZone(int* retZone, int* retDST) {
  int zone = 0, dst = 0;
  {
    Overrides& o = overrides();
    std::lock_guard<std::mutex> lock(o.mutex);
    if (o.zoneSet) {
      zone = o.zone;
      dst = o.dst;
    } else {
      realTimeZone(&zone, &dst);
    }
  }
  if (retZone) *retZone = zone;
  if (retDST) *retDST = dst;
}

void OSCurrentTIMEDATE(TIMEDATE* td) {
  if (!td) return;
  int64_t instant;
  {
    Overrides& o = overrides();
    std::lock_guard<std::mutex> lock(o.mutex);
    if (o.clockSet) {
      instant = instantOf(o.now);
    } else {
      struct timespec ts;
      clock_gettime(CLOCK_REALTIME, &ts);
      int64_t seconds = static_cast<int64_t>(ts.tv_sec);
      int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
      int64_t rest = seconds - days * 86400;
      instant = (kUnixEpochDay + days) * kTicksPerDay + rest * 100 + ts.tv_nsec / 10000000;
    }
  }
  int zone = 0, dst = 0;
  OSCurrentTimeZone(&zone, &dst);
  int offset = 0;
  if (!offsetFromZoneField(zone, &offset)) offset = 0;
  td->Innards[0] = static_cast<DWORD>(instant % kTicksPerDay);
  td->Innards[1] = (static_cast<DWORD>(instant / kTicksPerDay) & kDayMask) | zoneBits(offset, dst != 0);
}

BOOL TimeGMToLocal(TIME* t) {
  if (!t) return TRUE;
  int offset = offsetFromBits(t->GM.Innards[1]);
  bool dst = (t->GM.Innards[1] & kDstBit) != 0;
  if (!splitInstant(t->GM, offset, dst, t)) return TRUE;
  t->zone = zoneFieldFromOffset(offset);
  t->dst = dst ? 1 : 0;
  return FALSE;
}

BOOL TimeGMToLocalZone(TIME* t) {
  if (!t) return TRUE;
  int offset = 0;
  if (!offsetFromZoneField(t->zone, &offset)) return TRUE;
  return splitInstant(t->GM, offset, t->dst != 0, t) ? FALSE : TRUE;
}

BOOL TimeLocalToGM(TIME* t) {
  if (!t) return TRUE;
  int offset = 0;
  if (!offsetFromZoneField(t->zone, &offset)) return TRUE;
  if (t->year < kFirstYear || t->year > kLastYear || t->month < 1 || t->month > 12 || t->day < 1 ||
      t->day > daysInMonth(t->year, t->month) || t->hour < 0 || t->hour > 23 || t->minute < 0 ||
      t->minute > 59 || t->second < 0 || t->second > 59 || t->hundredth < 0 || t->hundredth > 99)
    return TRUE;

  bool dst = t->dst != 0;
  int64_t local = dayFromDate(t->year, t->month, t->day) * kTicksPerDay +
                  ((static_cast<int64_t>(t->hour) * 60 + t->minute) * 60 + t->second) * 100 + t->hundredth;
  int64_t gm = local - (static_cast<int64_t>(offset) + (dst ? 60 : 0)) * 6000;
  int64_t day = gm / kTicksPerDay;
  if (day < kFirstDay || day > kLastDay) return TRUE;
  t->GM.Innards[0] = static_cast<DWORD>(gm % kTicksPerDay);
  t->GM.Innards[1] = static_cast<DWORD>(day) | zoneBits(offset, dst);
  return FALSE;
}

LONG TimeDateDifference(const TIMEDATE* t1, const TIMEDATE* t2) {
  if (!t1 || !t2) return 0;
  int64_t seconds = (instantOf(*t1) - instantOf(*t2)) / 100;
  // Saturate rather than wrap: spans beyond about 68 years do not fit a LONG.
  if (seconds > std::numeric_limits<LONG>::max()) return std::numeric_limits<LONG>::max();
  if (seconds < std::numeric_limits<LONG>::min()) return std::numeric_limits<LONG>::min();
  return static_cast<LONG>(seconds);
}

DWORD TimeExtractTicks(const TIMEDATE* td) { return td ? td->Innards[0] : 0; }

int TimeDateCollate(const TIMEDATE* t1, const TIMEDATE* t2) {
  if (!t1 || !t2) return (t1 != nullptr) - (t2 != nullptr);
  int64_t a = instantOf(*t1), b = instantOf(*t2);
  return a < b ? -1 : (a > b ? 1 : 0);
}

STATUS ConvertTIMEDATEToText(const void* /*intlFormat*/, const TFMT* format, const TIMEDATE* td, char* buf,
                             WORD bufLen, WORD* retLen) {
  if (!td || !buf) return deliver(ERR_BAD_ARGUMENT, nullptr, 0, buf, bufLen, retLen);
  char text[kMaxText + 1];
  size_t len = 0;
  STATUS status = formatOne(format, *td, text, sizeof text, &len);
  return deliver(status, text, len, buf, bufLen, retLen);
}

STATUS ConvertTIMEDATEPAIRToText(const void* /*intlFormat*/, const TFMT* format, const TIMEDATE_PAIR* pair,
                                 char* buf, WORD bufLen, WORD* retLen) {
  if (!pair || !buf) return deliver(ERR_BAD_ARGUMENT, nullptr, 0, buf, bufLen, retLen);
  char text[kMaxPairText + 1];
  size_t lower = 0, upper = 0;
  STATUS status = formatOne(format, pair->Lower, text, kMaxText + 1, &lower);
  if (status == NOERROR) {
    memcpy(text + lower, " - ", 3);
    status = formatOne(format, pair->Upper, text + lower + 3, kMaxText + 1, &upper);
  }
  return deliver(status, text, lower + 3 + upper, buf, bufLen, retLen);
}

namespace qxp {

void setTimeZoneOverride(int zone, int dst) {
  Overrides& o = overrides();
  std::lock_guard<std::mutex> lock(o.mutex);
  o.zoneSet = true;
  o.zone = zone;
  o.dst = dst ? 1 : 0;
}

void setClockOverride(const TIMEDATE& now) {
  Overrides& o = overrides();
  std::lock_guard<std::mutex> lock(o.mutex);
  o.clockSet = true;
  o.now = now;
}

void clearTimeOverrides() {
  Overrides& o = overrides();
  std::lock_guard<std::mutex> lock(o.mutex);
  o.zoneSet = false;
  o.clockSet = false;
}

}  // namespace qxp
