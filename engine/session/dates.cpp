/*
 * Date texts (see dates.h): local and UTC break-down through the platform's
 * time calls, and the zone offset text.
 */
#include "engine/session/dates.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/timedate.h"

namespace {

/* Breaks the time down in its own zone (utc false) or in UTC. */
bool breakDown(const TIMEDATE* time, bool utc, TIME* out) {
  memset(out, 0, sizeof *out);
  out->GM = *time;
  if (!utc) return !TimeGMToLocal(out);
  out->zone = 0;
  out->dst = 0;
  return !TimeGMToLocalZone(out);
}

/* Writes the offset in effect as "+hh:mm" (colon) or "+hhmm". The zone keeps
 * hours in its last two digits and minutes in its hundreds, negated; the
 * offset is worked in signed minutes so that west zones keep their minutes
 * and sign and daylight saving carries past twelve hours. */
void formatOffset(const TIME& t, bool colon, char* out, size_t room) {
  const int z = -t.zone;
  const int a = std::abs(z);
  int minutes = (a % 100) * 60 + a / 100;
  if (z < 0) minutes = -minutes;
  if (t.dst) minutes += 60;
  const char sign = minutes < 0 ? '-' : '+';
  minutes = std::abs(minutes);
  const int hours = minutes / 60;
  if (hours < 100 && room >= 7) {  // the usual case, without printf's parsing (one per exported date)
    char* at = out;
    *at++ = sign;
    *at++ = static_cast<char>('0' + hours / 10);
    *at++ = static_cast<char>('0' + hours % 10);
    if (colon) *at++ = ':';
    *at++ = static_cast<char>('0' + minutes % 60 / 10);
    *at++ = static_cast<char>('0' + minutes % 10);
    *at = '\0';
    return;
  }
  snprintf(out, room, colon ? "%c%02d:%02d" : "%c%02d%02d", sign, hours, minutes % 60);
}

constexpr size_t kIsoDigitsLength = 22;  // "yyyy-mm-ddThh:mm:ss.hh"

bool fitsDigits(int value, int low, int high) { return value >= low && value <= high; }

/* Writes value (0 or more) as count digits, zero-padded, and moves at on. */
void putDigits(char*& at, int value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  at += count;
}

}  // namespace

int ConvertTIMEDATEToISODate(const TIMEDATE* time, char* destination, WORD* length, WORD layout) {
  if (time == nullptr || length == nullptr || destination == nullptr || layout >= QX_ISO_LAYOUTS) return 0;
  destination[0] = '\0';
  *length = 0;
  TIME local;
  if (!breakDown(time, false, &local)) return 0;
  TIME t = local;
  if (layout == 4 || layout == 5 || layout == 7) {
    if (!breakDown(time, true, &t)) return 0;
  }

  char offset[16] = "";
  if (layout == 0 || layout == 1) formatOffset(local, layout == 0, offset, sizeof offset);

  int n = 0;
  const size_t room = QX_DATE_TEXT_SIZE;
  switch (layout) {
    case 0:
    case 4: {
      // The common case without printf's parsing (exports write one per value).
      const char* tail = layout == 0 ? offset : "Z";
      const size_t tailLength = strlen(tail);
      if (tailLength < room - kIsoDigitsLength && fitsDigits(t.year, 1000, 9999) && fitsDigits(t.month, 0, 99) &&
          fitsDigits(t.day, 0, 99) && fitsDigits(t.hour, 0, 99) && fitsDigits(t.minute, 0, 99) &&
          fitsDigits(t.second, 0, 99) && fitsDigits(t.hundredth, 0, 99)) {
        char* at = destination;
        putDigits(at, t.year, 4);
        *at++ = '-';
        putDigits(at, t.month, 2);
        *at++ = '-';
        putDigits(at, t.day, 2);
        *at++ = 'T';
        putDigits(at, t.hour, 2);
        *at++ = ':';
        putDigits(at, t.minute, 2);
        *at++ = ':';
        putDigits(at, t.second, 2);
        *at++ = '.';
        putDigits(at, t.hundredth, 2);
        memcpy(at, tail, tailLength + 1);
        n = static_cast<int>(at - destination + tailLength);
        break;
      }
      n = snprintf(destination, room, "%4d-%02d-%02dT%02d:%02d:%02d.%02d%s", t.year, t.month, t.day, t.hour,
                   t.minute, t.second, t.hundredth, tail);
      break;
    }
    case 1:
    case 5:
    case 6:
      n = snprintf(destination, room, "%4d%02d%02dT%02d%02d%02d%s", t.year, t.month, t.day, t.hour, t.minute,
                   t.second, layout == 1 ? offset : layout == 5 ? "Z" : "");
      break;
    case 2:
      n = snprintf(destination, room, "%4d-%02d-%02d", t.year, t.month, t.day);
      break;
    case 3:
      n = snprintf(destination, room, "%4d%02d%02d", t.year, t.month, t.day);
      break;
    case 7:
      n = snprintf(destination, room, "%4d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute,
                   t.second);
      break;
  }
  if (n <= 0) return 0;
  *length = static_cast<WORD>(strlen(destination));
  return 1;
}

int ConvertTIMEDATEToSMTPDate(const TIMEDATE* time, char* destination) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (destination == nullptr) return 0;
  destination[0] = '\0';
  TIME t;
  if (time == nullptr || !breakDown(time, false, &t)) return 0;
  const char* day = t.weekday >= 1 && t.weekday <= 7 ? kDays[t.weekday - 1] : "???";
  const char* month = t.month >= 1 && t.month <= 12 ? kMonths[t.month - 1] : "???";
  char offset[16];
  formatOffset(t, false, offset, sizeof offset);
  // The fields are in range (years 1 to 9999), so the text fits; the wider
  // buffer only keeps the formatter's worst case in view.
  char text[96];
  snprintf(text, sizeof text, "%s, %2d %s %4d %02d:%02d:%02d %s", day, t.day, month, t.year, t.hour, t.minute,
           t.second, offset);
  const size_t n = strnlen(text, QX_DATE_TEXT_SIZE - 1);
  memcpy(destination, text, n);
  destination[n] = '\0';
  return 1;
}

int ConvertTIMEDATEToRelativeTime(const TIMEDATE* time, char* destination) {
  if (destination == nullptr) return 0;
  destination[0] = '\0';
  TIME t;
  if (time == nullptr || !breakDown(time, false, &t)) return 0;
  snprintf(destination, QX_DATE_TEXT_SIZE, "%4d %02d:%02d:%02d.%02d", t.year, t.hour, t.minute, t.second,
           t.hundredth);
  return 1;
}
