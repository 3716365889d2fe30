/*
 * Number and date/time text in international formats (intl.h).
 */
#include "platform/intl.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/standin/osmem.h"
#include "platform/standin/timedate.h"

namespace {

constexpr BYTE kDigitsMax = 15;
/* Marks a formatter's block, so that another handle is not taken for one. */
constexpr DWORD kFormatterTag = 0x51584446;

// Shared error exit: blanks whichever outputs were given and passes status through, so callers can
// return its result directly.
STATUS fail(char* buf, WORD bufLen, WORD* retLen, STATUS status) {
  if (buf != nullptr && bufLen > 0) buf[0] = '\0';
  if (retLen != nullptr) *retLen = 0;
  return status;
}

// Shared success exit, all or nothing: "12.50" needs a bufLen of 6, and with 5 the buffer gets ""
// rather than a cut text. As the size plus its NUL has to fit a WORD bufLen, the cast of the
// length below cannot truncate.
STATUS deliver(const std::string& text, char* buf, WORD bufLen, WORD* retLen) {
  if (buf == nullptr || text.size() + 1 > bufLen) return fail(buf, bufLen, retLen, ERR_TOO_BIG);
  memcpy(buf, text.c_str(), text.size() + 1);
  if (retLen != nullptr) *retLen = (WORD)text.size();
  return NOERROR;
}

/* Thousands separated by ',' in the integer digits of text. */
std::string punctuate(const std::string& text) {
  // Skips a leading sign; for "-1234567.5" the digit run is from start 1 to end 8.
  size_t start = 0;
  while (start < text.size() && (text[start] < '0' || text[start] > '9')) ++start;
  size_t end = start;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  std::string out = text.substr(0, start);
  for (size_t i = start; i < end; ++i) {
    out += text[i];
    // Digits still to come in the run. In 1234567 a comma follows the 1 (6 left) and the 4 (3
    // left), but not the 7 (0 left), giving 1,234,567.
    const size_t left = end - i - 1;
    if (left > 0 && left % 3 == 0) out += ',';
  }
  // Decimals or an exponent follow unchanged; a General text such as "1e+20" has the one-digit run
  // "1" and gets no comma.
  return out + text.substr(end);
}

// Content of the memory block behind a formatter handle. The tag is what IntlTIMEDATEConvertToText
// checks before it uses the settings.
struct formatter {
  DWORD tag;
  INTLTIMEDATEFMT settings;
};

// Requires a NUL within the 4 bytes, so at most 3 characters; the conversion later reads the
// separators as C strings and would run past the array without it.
bool separatorOk(const char* sep) { return memchr(sep, '\0', 4) != nullptr; }

}  // namespace

STATUS ConvertFLOATToText(const void*, const NFMT* format, const double* number, char* buf, WORD bufLen,
                          WORD* retLen) {
  if (number == nullptr || !std::isfinite(*number)) return fail(buf, bufLen, retLen, ERR_BAD_ARGUMENT);
  const NFMT general{0, NFMT_GENERAL, 0, 0};
  const NFMT& f = format != nullptr ? *format : general;
  if (f.Format > NFMT_CURRENCY || f.Digits > kDigitsMax) return fail(buf, bufLen, retLen, ERR_BAD_ARGUMENT);
  double value = *number;
  // Scaled before formatting, so Digits applies to the percentage: 0.256 with one digit becomes
  // 25.6%.
  if (f.Attributes & NATTR_PERCENT) value *= 100.0;
  const bool negative = value < 0;
  const bool parens = negative && (f.Attributes & NATTR_PARENS);
  // The parentheses replace the minus sign, so the digits are formatted from the positive value.
  if (parens) value = -value;
  // Large enough for Fixed at its extreme: the largest double has 309 integer digits, plus sign,
  // point and 15 decimals.
  char text[512];
  switch (f.Format) {
    case NFMT_FIXED:
      snprintf(text, sizeof text, "%.*f", (int)f.Digits, value);
      break;
    case NFMT_SCIENTIFIC:
      snprintf(text, sizeof text, "%.*E", (int)f.Digits, value);
      break;
    case NFMT_CURRENCY:
      // Zero Digits means two decimals here, so a currency text always has a fraction.
      snprintf(text, sizeof text, "%.*f", f.Digits != 0 ? (int)f.Digits : 2, value);
      break;
    default:
      snprintf(text, sizeof text, "%.15g", value);
      break;
  }
  std::string out = text;
  // Runs before '$', '%' and the parentheses are added. Scientific is left out, as its integer
  // part is a single digit.
  if ((f.Attributes & NATTR_PUNCTUATED) && f.Format != NFMT_SCIENTIFIC) out = punctuate(out);
  // The sign goes before the dollar: -5 gives "-$5.00", or "($5.00)" with NATTR_PARENS, where the
  // minus is already gone.
  if (f.Format == NFMT_CURRENCY) out = out[0] == '-' ? "-$" + out.substr(1) : "$" + out;
  if (f.Attributes & NATTR_PERCENT) out += '%';
  if (parens) out = "(" + out + ")";
  return deliver(out, buf, bufLen, retLen);
}

STATUS IntlTIMEDATECreateHandle(const INTLTIMEDATEFMT* settings, DHANDLE* rethFormatter) {
  if (rethFormatter == nullptr) return ERR_BAD_ARGUMENT;
  *rethFormatter = NULLHANDLE;
  if (settings == nullptr || settings->DateOrder > INTL_DATE_D || settings->TimeParts > INTL_TIME_H ||
      settings->Show > INTL_SHOW_TIME || !separatorOk(settings->DateSep) || !separatorOk(settings->TimeSep))
    return ERR_BAD_ARGUMENT;
  DHANDLE handle = NULLHANDLE;
  // The caller's handle stays NULLHANDLE until the block is filled, so each failure below leaves
  // nothing to free.
  STATUS st = OSMemAlloc(0, sizeof(formatter), &handle);
  if (st != NOERROR) return st;
  auto* f = static_cast<formatter*>(OSLockObject(handle));
  if (f == nullptr) {
    OSMemFree(handle);
    return ERR_MEMORY;
  }
  f->tag = kFormatterTag;
  f->settings = *settings;
  OSUnlockObject(handle);
  *rethFormatter = handle;
  return NOERROR;
}

STATUS IntlTIMEDATEConvertToText(DHANDLE hFormatter, const TIMEDATE* td, char* buf, WORD bufLen, WORD* retLen) {
  DWORD size = 0;
  // The size is checked before the block is read, so that the copy below stays inside a smaller
  // block of another kind.
  if (hFormatter == NULLHANDLE || OSMemGetSize(hFormatter, &size) != NOERROR || size < sizeof(formatter))
    return fail(buf, bufLen, retLen, ERR_BAD_HANDLE);
  auto* f = static_cast<formatter*>(OSLockObject(hFormatter));
  if (f == nullptr) return fail(buf, bufLen, retLen, ERR_BAD_HANDLE);
  // Working on a copy lets the block be unlocked at once, and the many returns below need no
  // unlock of their own.
  const formatter copy = *f;
  OSUnlockObject(hFormatter);
  if (copy.tag != kFormatterTag) return fail(buf, bufLen, retLen, ERR_BAD_HANDLE);
  if (td == nullptr) return fail(buf, bufLen, retLen, ERR_BAD_ARGUMENT);
  TIME t{};
  t.GM = *td;
  // Fills the calendar fields of t from t.GM; a nonzero result means the time was refused.
  if (TimeGMToLocal(&t)) return fail(buf, bufLen, retLen, ERR_BAD_ARGUMENT);
  const INTLTIMEDATEFMT& s = copy.settings;
  const std::string ds = s.DateSep[0] != '\0' ? s.DateSep : "-";
  const std::string ts = s.TimeSep[0] != '\0' ? s.TimeSep : ":";
  char y[8], m[4], d[4];
  snprintf(y, sizeof y, "%04d", t.year);
  snprintf(m, sizeof m, "%02d", t.month);
  snprintf(d, sizeof d, "%02d", t.day);
  std::string date;
  switch (s.DateOrder) {
    case INTL_DATE_MDY:
      date = std::string(m) + ds + d + ds + y;
      break;
    case INTL_DATE_DMY:
      date = std::string(d) + ds + m + ds + y;
      break;
    case INTL_DATE_YM:
      date = std::string(y) + ds + m;
      break;
    case INTL_DATE_MD:
      date = std::string(m) + ds + d;
      break;
    case INTL_DATE_Y:
      date = y;
      break;
    case INTL_DATE_D:
      date = d;
      break;
    // INTL_DATE_YMD, the one order left, since creation refuses values above INTL_DATE_D.
    default:
      date = std::string(y) + ds + m + ds + d;
      break;
  }
  char hh[4], mm[4], ss[4];
  snprintf(hh, sizeof hh, "%02d", t.hour);
  snprintf(mm, sizeof mm, "%02d", t.minute);
  snprintf(ss, sizeof ss, "%02d", t.second);
  std::string time = hh;
  // Parts build up from the hour: 14:05:09 gives "14" for H, "14:05" for HM and the whole for HMS.
  if (s.TimeParts != INTL_TIME_H) time += ts + mm;
  if (s.TimeParts == INTL_TIME_HMS) time += ts + ss;
  const std::string text =
      s.Show == INTL_SHOW_DATE ? date : (s.Show == INTL_SHOW_TIME ? time : date + " " + time);
  return deliver(text, buf, bufLen, retLen);
}

STATUS IntlTIMEDATEDeleteHandle(DHANDLE hFormatter) {
  if (hFormatter == NULLHANDLE) return ERR_BAD_HANDLE;
  return OSMemFree(hFormatter);
}
