/*
 * qxdb's text helpers: UTF-8 and LMBCS through the platform's character
 * sets, quoting, times, UNIDs, note ids and the names of classes, item types
 * and item flags.
 */
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/standin/nls.h"
#include "platform/standin/timedate.h"
#include "platform/status.h"
#include "qxdb.h"

namespace qxdb {

namespace {

/* OSTranslate takes WORD lengths, so long texts go through in pieces. A
 * piece of 16000 bytes grows at most threefold either way, which fits. */
constexpr size_t kPiece = 16000;
constexpr WORD kRoom = 0xFFFF;

/* Bytes of the LMBCS character that starts with c: group bytes take one or
 * two more bytes. Only used to cut long texts between characters. */
size_t lmbcsCharLength(BYTE c) {
  // The lengths include the group byte itself, so the result can be added directly to a position.
  if ((c >= 0x01 && c <= 0x06) || c == 0x08 || c == 0x0B || c == 0x0F) return 2;
  if (c >= 0x10 && c <= 0x14) return 3;
  return 1;
}

// Converts piece by piece and joins the results. No piece exceeds kPiece, so the cast of its
// length to WORD loses nothing, and empty input gives an empty string without a call to the
// platform.
std::string translate(WORD mode, const char* in, size_t length) {
  std::string out;
  std::vector<char> buffer(kRoom);
  size_t at = 0;
  while (at < length) {
    size_t end = at + kPiece < length ? at + kPiece : length;
    if (end < length) {
      // in[end] is the first byte of the next piece. If "é" (C3 A9) has its A9 at offset 16000,
      // end steps back to 15999 and the whole character moves to the next piece.
      if (mode == OS_TRANSLATE_NATIVE_TO_LMBCS) {
        // Back up to the start of a UTF-8 character.
        while (end > at && (static_cast<BYTE>(in[end]) & 0xC0) == 0x80) --end;
      } else {
        // A byte alone does not show whether it starts an LMBCS character, so the walk goes
        // forward from the piece's start, which is a known boundary. A two-byte character at 15999
        // would end at 16001, past 16000, so the cut falls before it.
        size_t walk = at;
        while (walk + lmbcsCharLength(static_cast<BYTE>(in[walk])) <= end) walk += lmbcsCharLength(static_cast<BYTE>(in[walk]));
        end = walk;
      }
      // Without this the piece would be empty, at would not move and the loop would never end.
      if (end == at) end = at + kPiece;  // no boundary found: damaged text, cut anyway
    }
    WORD n = OSTranslate(mode, in + at, static_cast<WORD>(end - at), buffer.data(), kRoom);
    out.append(buffer.data(), n);
    at = end;
  }
  return out;
}

// A field that runs past the end of the text counts as not digits, so callers may ask about
// positions beyond it.
bool allDigits(const std::string& s, size_t at, size_t n) {
  if (at + n > s.size()) return false;
  for (size_t i = at; i < at + n; ++i)
    if (!isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// The caller checks the field with allDigits first, since atoi cannot report bad input.
int number(const std::string& s, size_t at, size_t n) { return atoi(s.substr(at, n).c_str()); }

struct ClassName {
  WORD bit;
  const char* name;
};

// className lists names in this order, and parseClass looks its names up here too, so a changed
// name alters both what is printed and what is accepted.
const ClassName kClasses[] = {
    {NOTE_CLASS_DOCUMENT, "document"},  {NOTE_CLASS_INFO, "info"},
    {NOTE_CLASS_FORM, "form"},          {NOTE_CLASS_VIEW, "view"},
    {NOTE_CLASS_ICON, "icon"},          {NOTE_CLASS_DESIGN, "design"},
    {NOTE_CLASS_ACL, "acl"},            {NOTE_CLASS_HELP_INDEX, "help-index"},
    {NOTE_CLASS_HELP, "help"},          {NOTE_CLASS_FILTER, "filter"},
    {NOTE_CLASS_FIELD, "field"},        {NOTE_CLASS_REPLFORMULA, "replformula"},
    {NOTE_CLASS_PRIVATE, "private"},    {NOTE_CLASS_NOTIFYDELETION, "deleted"},
};

struct FlagName {
  WORD bit;
  const char* name;
};

// The order here is the order flagNames prints in; a bit without a row shows up in its hex
// remainder.
const FlagName kFlags[] = {
    {ITEM_SIGN, "sign"},           {ITEM_SEAL, "seal"},           {ITEM_SUMMARY, "summary"},
    {ITEM_READWRITERS, "readwriters"}, {ITEM_NAMES, "names"},     {ITEM_PLACEHOLDER, "placeholder"},
    {ITEM_PROTECTED, "protected"}, {ITEM_READERS, "readers"},
};

}  // namespace

std::string toLmbcs(const std::string& utf8) {
  return translate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(), utf8.size());
}

std::string fromLmbcs(const char* lmbcs, size_t length) {
  return translate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs, length);
}

// Escapes quotes, backslashes and control characters, so that the result stays on one line. Byte
// 1B becomes \x1B.
std::string quote(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned, bytes from 0x80 up reach the last branch and UTF-8 characters pass
  // unchanged. As signed values they would be below 0x20 and be escaped.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char esc[8];
          snprintf(esc, sizeof esc, "\\x%02X", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Reads the fixed 19 characters first, then an optional fraction of one or two digits, then an
// optional zone; without a zone the time is UTC. The length is tested before any separator is
// indexed, and out is written only on success.
bool parseTime(const std::string& text, TIMEDATE* out) {
  // YYYY-MM-DD HH:MM:SS
  if (!allDigits(text, 0, 4) || text.size() < 19 || text[4] != '-' || !allDigits(text, 5, 2) || text[7] != '-' ||
      !allDigits(text, 8, 2) || (text[10] != ' ' && text[10] != 'T') || !allDigits(text, 11, 2) ||
      text[13] != ':' || !allDigits(text, 14, 2) || text[16] != ':' || !allDigits(text, 17, 2))
    return false;
  // Zeroed so that a text without a fraction has 0 hundredths.
  TIME t{};
  t.year = number(text, 0, 4);
  t.month = number(text, 5, 2);
  t.day = number(text, 8, 2);
  t.hour = number(text, 11, 2);
  t.minute = number(text, 14, 2);
  t.second = number(text, 17, 2);
  size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    size_t digits = 0;
    while (allDigits(text, at + 1 + digits, 1)) ++digits;
    if (digits == 0 || digits > 2) return false;
    // A single digit means tenths: ".5" gives 50 hundredths, while ".05" gives 5.
    t.hundredth = number(text, at + 1, digits) * (digits == 1 ? 10 : 1);
    at += 1 + digits;
  }
  while (at < text.size() && text[at] == ' ') ++at;
  // All that remains must be the zone, so other text after it, even a space behind "Z", makes the
  // parse fail.
  std::string zone = text.substr(at);
  int offsetMinutes = 0;  // east of Greenwich positive
  if (zone.empty() || zone == "Z" || zone == "UTC") {
    offsetMinutes = 0;
  } else if ((zone[0] == '+' || zone[0] == '-') && allDigits(zone, 1, 2) &&
             ((zone.size() == 6 && zone[3] == ':' && allDigits(zone, 4, 2)) ||
              (zone.size() == 5 && allDigits(zone, 3, 2)))) {
    int hours = number(zone, 1, 2);
    // The minutes are the last two characters in both forms, so "+05:30" and "+0530" both give 30.
    int minutes = number(zone, zone.size() - 2, 2);
    if (minutes >= 60) return false;
    offsetMinutes = (hours * 60 + minutes) * (zone[0] == '-' ? -1 : 1);
  } else {
    return false;
  }
  // The platform's zone: the offset negated, hours in the last two digits
  // and minutes in the hundreds.
  int magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  // For +05:30 the magnitude is 330, which gives 30 * 100 + 5 = 3005 and a zone of -3005. For
  // -05:00 it is 300, which gives 5.
  int z = (magnitude % 60) * 100 + magnitude / 60;
  t.zone = offsetMinutes > 0 ? -z : z;
  // The offset in the text is already the complete one, so no daylight saving hour may come on
  // top.
  t.dst = 0;
  // The checks above look at digits and not at ranges, so a month of 13 gets this far. A true
  // return from TimeLocalToGM is what turns such a text away.
  if (TimeLocalToGM(&t)) return false;
  *out = t.GM;
  return true;
}

// A time the platform cannot convert is shown as its two raw words instead of an error, so callers
// always have a text to print.
std::string formatTime(const TIMEDATE& td) {
  TFMT format{TDFMT_FULL, TTFMT_FULL, TZFMT_ALWAYS, TSFMT_DATETIME};
  char text[96];
  WORD length = 0;
  if (ConvertTIMEDATEToText(nullptr, &format, &td, text, sizeof text, &length) == NOERROR)
    return std::string(text, length);
  char raw[64];
  snprintf(raw, sizeof raw, "(not a showable time: %08X %08X)", td.Innards[0], td.Innards[1]);
  return raw;
}

// Within each half Innards[1] is printed before Innards[0]. parseUnid fills them in the same
// order, so the 32 digits read back to the same UNID.
std::string formatUnid(const UNID& unid) {
  char text[40];
  snprintf(text, sizeof text, "%08X%08X%08X%08X", unid.File.Innards[1], unid.File.Innards[0], unid.Note.Innards[1],
           unid.Note.Innards[0]);
  return text;
}

// Takes exactly 32 hex digits in either case, with no separators. Everything is checked before out
// is touched.
bool parseUnid(const std::string& text, UNID* out) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
  auto part = [&](size_t at) { return static_cast<DWORD>(strtoul(text.substr(at, 8).c_str(), nullptr, 16)); };
  out->File.Innards[1] = part(0);
  out->File.Innards[0] = part(8);
  out->Note.Innards[1] = part(16);
  out->Note.Innards[0] = part(24);
  return true;
}

// The "0x" prefix is optional, so what formatNoteId prints can be read back. At most 8 digits are
// left for the number, which keeps it within 32 bits; "0x" alone fails on its x.
bool parseNoteId(const std::string& text, NOTEID* out) {
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.erase(0, 2);
  if (digits.empty() || digits.size() > 8) return false;
  for (char c : digits)
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
  *out = static_cast<NOTEID>(strtoul(digits.c_str(), nullptr, 16));
  return true;
}

std::string formatNoteId(NOTEID id) {
  char text[16];
  snprintf(text, sizeof text, "0x%X", id);
  return text;
}

// Joins the names of the known bits with bars and adds the bits without a name as one hex number.
// A class of 0 has neither, so it prints as 0x0000 and the result is never empty.
std::string className(WORD noteClass) {
  std::string out;
  WORD rest = noteClass;
  for (const ClassName& c : kClasses) {
    if (noteClass & c.bit) {
      if (!out.empty()) out += '|';
      out += c.name;
      rest &= static_cast<WORD>(~c.bit);
    }
  }
  if (rest != 0 || out.empty()) {
    char text[16];
    snprintf(text, sizeof text, "0x%04X", rest);
    if (!out.empty()) out += '|';
    out += text;
  }
  return out;
}

// Takes either a number or names joined by bars, not a mixture. It is not the full reverse of
// className: "deleted" and a hex remainder behind a name are refused.
bool parseClass(const std::string& text, WORD* out) {
  if (text.empty()) return false;
  if (isdigit(static_cast<unsigned char>(text[0]))) {
    char* end = nullptr;
    // Base 0 lets the prefix choose: "0x10" is 16, "010" is octal 8 and "10" is ten.
    unsigned long v = strtoul(text.c_str(), &end, 0);
    if (*end != '\0' || v == 0 || v > 0xFFFF) return false;
    *out = static_cast<WORD>(v);
    return true;
  }
  WORD value = 0;
  size_t at = 0;
  // The equal case matters for a text ending in a bar: "form|" gets one more round with an empty
  // name, which is unknown and fails the parse.
  while (at <= text.size()) {
    size_t bar = text.find('|', at);
    std::string name = text.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
    bool known = false;
    for (const ClassName& c : kClasses) {
      if (name == c.name && c.bit != NOTE_CLASS_NOTIFYDELETION) {
        value |= c.bit;
        known = true;
      }
    }
    if (!known) return false;
    if (bar == std::string::npos) break;
    at = bar + 1;
  }
  *out = value;
  return true;
}

const char* typeName(WORD type) {
  switch (type) {
    case TYPE_INVALID_OR_UNKNOWN: return "INVALID_OR_UNKNOWN";
    case TYPE_COMPOSITE: return "COMPOSITE";
    case TYPE_COLLATION: return "COLLATION";
    case TYPE_OBJECT: return "OBJECT";
    case TYPE_NOTEREF_LIST: return "NOTEREF_LIST";
    case TYPE_VIEW_FORMAT: return "VIEW_FORMAT";
    case TYPE_NOTELINK_LIST: return "NOTELINK_LIST";
    case TYPE_MIME_PART: return "MIME_PART";
    case TYPE_NUMBER: return "NUMBER";
    case TYPE_NUMBER_RANGE: return "NUMBER_RANGE";
    case TYPE_TIME: return "TIME";
    case TYPE_TIME_RANGE: return "TIME_RANGE";
    case TYPE_TEXT: return "TEXT";
    case TYPE_TEXT_LIST: return "TEXT_LIST";
    case TYPE_RFC822_TEXT: return "RFC822_TEXT";
    case TYPE_FORMULA: return "FORMULA";
    case TYPE_USERID: return "USERID";
    default: return "UNKNOWN";
  }
}

// Works like className, except that no flags at all read "none" instead of a hex zero.
std::string flagNames(WORD flags) {
  std::string out;
  WORD rest = flags;
  for (const FlagName& f : kFlags) {
    if (flags & f.bit) {
      if (!out.empty()) out += '|';
      out += f.name;
      rest &= static_cast<WORD>(~f.bit);
    }
  }
  if (rest != 0) {
    char text[16];
    snprintf(text, sizeof text, "0x%04X", rest);
    if (!out.empty()) out += '|';
    out += text;
  }
  return out.empty() ? "none" : out;
}

// The number follows the message, so that a status can be told from another with the same wording.
std::string statusText(STATUS status) {
  char text[256];
  OSLoadString(0, status, text, sizeof text);
  char number[32];
  snprintf(number, sizeof number, " (status %u)", static_cast<unsigned>(status));
  return std::string(text) + number;
}

// Each byte but the first brings its own leading space, so 0A and FF give "0A FF" with nothing to
// trim. A space, two digits and the terminator fill the buffer of 4 exactly.
std::string hexBytes(const BYTE* bytes, size_t length) {
  std::string out;
  out.reserve(length * 3);
  char two[4];
  for (size_t i = 0; i < length; ++i) {
    snprintf(two, sizeof two, i ? " %02X" : "%02X", bytes[i]);
    out += two;
  }
  return out;
}

}  // namespace qxdb
