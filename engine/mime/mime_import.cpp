/*
 * Mailbox-format MIME input.
 *
 * The reader takes physical lines whole (any length, NUL bytes kept) and
 * can hold one back for the next read. Header lines are read as logical
 * lines (a line and its continuations); body lines as they stand, so that
 * indented text keeps its blanks. A body ends only at "--" followed by a
 * boundary of a multipart Content-Type line read before (with "--" behind
 * it for a closing boundary; blanks at the line's end are allowed), or at
 * the "From " line that starts the next message of the mailbox: a "-- "
 * signature or a line of dashes stays text.
 *
 * Each part item holds the boundary line that opened the part, the part's
 * header lines as they stood (folding kept) with the blank line, and its
 * body; stored texts have CR LF line ends, as in MIME part items written
 * by the engine. A body that does not fit the working block goes into a
 * $FILE attachment and the part refers to it (flag 4), still in its
 * transfer encoding. Such an object holds the part's own bytes only: the
 * line break before the next boundary belongs to that boundary (RFC 2046),
 * so it moves to the front of the next part's boundary text, and a file
 * kept from the object has the bytes that were sent.
 */
#include "engine/mime/mime_import.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/mime/header_text.h"
#include "engine/mime/mime_header_params.h"
#include "engine/mime/mime_parts.h"
#include "engine/session/attachments.h"
#include "engine/session/qxtext.h"
#include "engine/session/scratch_names.h"
#include "platform/addin.h"
#include "platform/nsf.h"
#include "platform/nsfobject.h"
#include "platform/ods.h"
#include "platform/osmem.h"
#include "qxplenimar/base64.h"
#include "qxplenimar/lsxsessi.h"

namespace {

constexpr STATUS kCannotOpen = 275;         /* the file cannot be opened */
constexpr DWORD kWorkBlock = 65406;         /* the working block */
constexpr WORD kWorkBlockType = 0x8000;
constexpr size_t kBoundariesMax = 64;       /* boundaries one message may declare */
constexpr size_t kBoundaryMax = 70;         /* longest boundary RFC 2046 allows */
constexpr size_t kItemValueMax = 65000;     /* longest address or subject value kept */
constexpr WORD kSpillAttachFlags = 0x0900;  /* a spilled MIME stream, stored as is */

struct headerAlias {
  const char* header;
  const char* item;
};
const headerAlias kAliases[] = {
    {"Bcc", "BlindCopyTo"}, {"Cc", "CopyTo"},       {"From", "Principal"},
    {"Sender", "From"},     {"Subject", "Subject"}, {"To", "SendTo"},
};

bool startsNoCase(const std::string& text, const char* word) {
  const size_t n = strlen(word);
  return text.size() >= n && strncasecmp(text.data(), word, n) == 0;
}

bool isEmptyLine(const std::string& line) { return line == "\n" || line == "\r\n" || line == "\r"; }

/* A line that starts a header field: a name of printable characters
 * without ":" and then ":" (RFC 5322). Any other line met among the headers
 * ends them and starts the body, as readers take it. */
bool isFieldLine(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && line[i] > ' ' && line[i] < 127 && line[i] != ':') ++i;
  return i > 0 && i < line.size() && line[i] == ':';
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

/* The next physical line (its "\n" included), the held one first; false at
 * the end of the file with nothing read. */
bool readPhysical(mimereader_info* s, FILE* file, int* pending, std::string* line) {
  if (*pending) {
    *pending = 0;
    line->swap(s->held);
    s->held.clear();
    return true;
  }
  line->clear();
  if (file == nullptr) return false;
  int c;
  while ((c = getc_unlocked(file)) != EOF) {
    *line += (char)c;
    if (c == '\n') break;
  }
  return !line->empty();
}

void holdBack(mimereader_info* s, int* pending, std::string* line) {
  s->held.swap(*line);
  *pending = 1;
}

/* The boundary parameter of a multipart Content-Type line, or "": in any
 * form a parameter takes (quoted, RFC 2231 extended or continued). */
std::string multipartBoundary(const std::string& contentType) {
  const size_t at = contentType.find(':');
  if (at == std::string::npos) return "";
  std::string value;
  for (size_t i = at + 1; i < contentType.size(); ++i)
    if (contentType[i] != '\r' && contentType[i] != '\n') value += contentType[i];
  const size_t type = value.find_first_not_of(" \t");
  if (type == std::string::npos || strncasecmp(value.c_str() + type, "multipart/", 10) != 0) return "";
  return qxmime::HeaderParameter(value, "boundary").value;
}

void learnBoundary(mimereader_info* s, const std::string& logicalLine) {
  if (!startsNoCase(logicalLine, "Content-Type:")) return;
  const std::string b = multipartBoundary(logicalLine);
  if (b.empty()) return;
  if (b.size() > kBoundaryMax) {
    if (b.size() > s->overlong) s->overlong = b.size();
    return;
  }
  if (s->boundaries.size() >= kBoundariesMax) {
    s->too_deep = true;
    return;
  }
  for (const std::string& known : s->boundaries)
    if (known == b) return;
  s->boundaries.push_back(b);
}

enum lineKind { LINE_TEXT, LINE_OPEN, LINE_CLOSE };

/* Whether a physical line is "--" and a known boundary, with "--" behind
 * it for a closing one; blanks may follow. */
lineKind boundaryLine(const mimereader_info* s, const std::string& line) {
  if (line.size() < 3 || line[0] != '-' || line[1] != '-') return LINE_TEXT;
  size_t end = line.size();
  while (end > 2 && (isBlank(line[end - 1]) || line[end - 1] == '\r' || line[end - 1] == '\n')) --end;
  const size_t n = end - 2;
  const char* rest = line.data() + 2;
  for (const std::string& b : s->boundaries) {
    if (n == b.size() && memcmp(rest, b.data(), n) == 0) return LINE_OPEN;
    if (n == b.size() + 2 && memcmp(rest, b.data(), b.size()) == 0 && rest[n - 2] == '-' && rest[n - 1] == '-')
      return LINE_CLOSE;
  }
  return LINE_TEXT;
}

/* The mailbox line that starts the next message. */
bool messageSeparator(const std::string& line, bool afterEmptyLine) {
  return afterEmptyLine && line.compare(0, 5, "From ") == 0;
}

/* Reads a logical header line into mime_line (continuations without their
 * leading blanks) and mime_raw (as read). */
bool readLogical(mimereader_info* s, FILE* file, int* pending) {
  s->line.clear();
  s->raw.clear();
  std::string physical;
  if (!readPhysical(s, file, pending, &physical)) return false;
  s->line = physical;
  s->raw = physical;
  if (!isEmptyLine(physical)) {
    while (readPhysical(s, file, pending, &physical)) {
      size_t blanks = 0;
      while (blanks < physical.size() && isBlank(physical[blanks])) ++blanks;
      if (blanks == 0 || blanks == physical.size()) {
        holdBack(s, pending, &physical);
        break;
      }
      s->line.append(physical, blanks, std::string::npos);
      s->raw += physical;
    }
  }
  learnBoundary(s, s->line);
  return true;
}

/* Body lines up to the next boundary line or message separator (held
 * back); each line is handed to take. */
template <typename Take>
void readBody(mimereader_info* s, FILE* file, int* pending, Take take) {
  std::string line;
  bool afterEmpty = false;
  while (readPhysical(s, file, pending, &line)) {
    if (boundaryLine(s, line) != LINE_TEXT || messageSeparator(line, afterEmpty)) {
      holdBack(s, pending, &line);
      return;
    }
    afterEmpty = isEmptyLine(line);
    take(line);
  }
}

/* Appends text with LF line ends made CR LF. */
void appendCrLf(std::string* out, const std::string& text) {
  size_t from = 0;
  for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', lf + 1)) {
    if (lf > 0 && text[lf - 1] == '\r') continue;
    out->append(text, from, lf - from);
    *out += "\r\n";
    from = lf + 1;
  }
  out->append(text, from, std::string::npos);
}

/* An address or subject value: the text after ":" and its blanks, on one
 * line (line ends of folding removed). */
std::string headerValue(const std::string& raw, size_t colon) {
  size_t at = colon + 1;
  while (at < raw.size() && isBlank(raw[at])) ++at;
  std::string value;
  for (; at < raw.size(); ++at)
    if (raw[at] != '\r' && raw[at] != '\n') value += raw[at];
  while (!value.empty() && isBlank(value.back())) value.pop_back();
  if (value.size() > kItemValueMax) {
    size_t n = kItemValueMax;
    while (n > 0 && ((unsigned char)value[n] & 0xC0) == 0x80) --n;
    value.resize(n);
  }
  return value;
}

std::string withoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

struct importState {
  LSXLsiSession* session;
  mimereader_info* reader;
  NOTEHANDLE note;
  FILE* file;
  int pending;
  char* block;      /* the locked working block */
  unsigned spills;  /* $FILE attachments made */
  STATUS status;    /* first failure */
  std::string carried; /* a spilled body's last line break, for the next boundary */
};

/* Writes the body into a new $FILE attachment of the note, as it would
 * stand in the part (still in its transfer encoding); its name goes to
 * name. */
STATUS spillBody(importState* st, const std::string& body, std::string* name) {
  const std::string* data = &body;
  char attachment[64], path[MAXPATH + 64];
  int fd = -1;
  for (int tries = 0; tries < 1000 && fd < 0; ++tries) {
    const unsigned number = ++st->spills;
    snprintf(attachment, sizeof attachment, "$MIME_PART_%08u_%ld", number, (long)getpid() % 100000);
    if (FileAttachmentExistsFromInternal(st->note, attachment, 0, 0)) continue;
    if (!SpillFilePath(path, sizeof path, temp_directory, attachment)) break;
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    AddInLogMessageText("%s: No spill file for a MIME part of %lu bytes in '%s'", ERR_CREATE,
                        st->session->product_label, (unsigned long)data->size(), temp_directory);
    return ERR_CREATE;
  }
  size_t done = 0;
  while (done < data->size()) {
    const ssize_t n = write(fd, data->data() + done, data->size() - done);
    if (n <= 0) break;
    done += (size_t)n;
  }
  const bool closed = close(fd) == 0;
  STATUS result = done == data->size() && closed ? (STATUS)NOERROR : (STATUS)ERR_IO;
  if (result == NOERROR) result = NSFNoteAttachFile(st->note, "$FILE", 5, path, attachment, kSpillAttachFlags);
  unlink(path);
  if (result != NOERROR) {
    AddInLogMessageText("%s: Attaching a MIME part of %lu bytes failed", result, st->session->product_label,
                        (unsigned long)data->size());
    return result;
  }
  *name = attachment;
  return NOERROR;
}

/* Builds one part item in the working block and appends it as "Body". */
void appendPart(importState* st, DWORD flags, BYTE type, const std::string& boundary, const std::string& headers,
                const std::string& bodyText) {
  if (st->status != NOERROR) return;
  const size_t room = kWorkBlock - ODS_MIME_PART_SIZE;
  // A spilled body leaves the attachment's name (under 64 bytes) behind.
  if (boundary.size() + headers.size() + 64 > room) {
    AddInLogMessageText("%s: A MIME part's boundary and header lines (%lu bytes) do not fit a part item",
                        ERR_TOO_BIG, st->session->product_label,
                        (unsigned long)(boundary.size() + headers.size()));
    st->status = ERR_TOO_BIG;
    return;
  }
  std::string spilled;
  const std::string* body = &bodyText;
  if (bodyText.size() > QX_MIME_IMPORT_BODY_ROOM || boundary.size() + headers.size() + bodyText.size() > room) {
    // The object keeps the part's own bytes; the line break before a
    // boundary line held back for the next read goes with that boundary.
    size_t own = bodyText.size();
    if (st->pending && boundaryLine(st->reader, st->reader->held) != LINE_TEXT && own > 0 &&
        bodyText[own - 1] == '\n') {
      own -= own >= 2 && bodyText[own - 2] == '\r' ? 2 : 1;
      st->carried = "\r\n";
    }
    const STATUS s = spillBody(st, bodyText.substr(0, own), &spilled);
    if (s != NOERROR) {
      st->status = s;
      return;
    }
    flags |= MIME_PART_BODY_IN_DBOBJECT;
    body = &spilled;
  }
  MIME_PART record{};
  record.wVersion = 2;
  record.dwFlags = flags;
  record.cPartType = type;
  record.wBoundaryLen = (WORD)boundary.size();
  record.wHeadersLen = (WORD)headers.size();
  record.wByteCount = (WORD)(boundary.size() + headers.size() + body->size());
  void* at = st->block;
  ODSWriteMemory(&at, _MIME_PART, &record, 1);
  char* text = st->block + ODS_MIME_PART_SIZE;
  for (const std::string* s : {&boundary, &headers, body}) {
    if (!s->empty()) memcpy(text, s->data(), s->size());
    text += s->size();
  }
  const STATUS s = NSFItemAppend(st->note, ITEM_SIGN | ITEM_SEAL, "Body", 4, TYPE_MIME_PART, st->block,
                                 (DWORD)(text - st->block));
  if (s != NOERROR) {
    AddInLogMessageText("%s: Appending a MIME part item failed", s, st->session->product_label);
    st->status = s;
  }
}

/* A body read to the next boundary, its line ends as read: a text file
 * attached to the message keeps its bytes. */
std::string readBodyText(importState* st) {
  std::string body;
  readBody(st->reader, st->file, &st->pending, [&](const std::string& line) { body += line; });
  return body;
}

/* The instant of an RFC 5322 date ("[Day,] DD Mon YYYY HH:MM[:SS] zone",
 * the zone numeric or one of the obsolete names) as a TIMEDATE that keeps
 * the zone when it is whole quarter hours; false when it cannot be read. */
bool mailDate(const std::string& text, TIMEDATE* out) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  struct namedZone {
    const char* name;
    int minutes;
  };
  static const namedZone kZones[] = {{"UT", 0},         {"UTC", 0},        {"GMT", 0},        {"Z", 0},
                                     {"EST", -5 * 60}, {"EDT", -4 * 60}, {"CST", -6 * 60}, {"CDT", -5 * 60},
                                     {"MST", -7 * 60}, {"MDT", -6 * 60}, {"PST", -8 * 60}, {"PDT", -7 * 60}};
  std::string t = text;
  const size_t comma = t.find(',');
  if (comma != std::string::npos) t.erase(0, comma + 1);
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
  char month[16] = "";
  size_t at = 0;
  if (sscanf(t.c_str(), " %d %15[A-Za-z] %d %d:%d%n", &day, month, &year, &hour, &minute, &used) == 5) {
    at = (size_t)used;
    if (at < t.size() && t[at] == ':') {
      int n = 0;
      if (sscanf(t.c_str() + at, ":%d%n", &second, &n) < 1) return false;
      at += (size_t)n;
    }
  } else {
    // The asctime form: "Mon Jan  1 10:00:00 2024", in UTC.
    char weekday[16] = "";
    if (sscanf(text.c_str(), " %15[A-Za-z] %15[A-Za-z] %d %d:%d:%d %d%n", weekday, month, &day, &hour, &minute,
               &second, &year, &used) < 7)
      return false;
    t = text;
    at = (size_t)used;
  }
  // Fractions of a second are dropped, not taken for the zone.
  if (at < t.size() && t[at] == '.') {
    ++at;
    while (at < t.size() && isdigit((unsigned char)t[at])) ++at;
  }
  int mon = -1;
  for (int i = 0; i < 12; ++i)
    if (strncasecmp(month, kMonths[i], 3) == 0) mon = i;
  if (mon < 0 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 60 || year < 0 || year > 9999)
    return false;
  if (year < 50) year += 2000;
  else if (year < 1000) year += 1900;
  while (at < t.size() && isBlank(t[at])) ++at;
  int offset = 0;  // minutes east of UTC
  if (at < t.size() && (t[at] == '+' || t[at] == '-') && at + 4 < t.size() &&
      isdigit((unsigned char)t[at + 1]) && isdigit((unsigned char)t[at + 2]) && isdigit((unsigned char)t[at + 3]) &&
      isdigit((unsigned char)t[at + 4])) {
    const int hhmm = (t[at + 1] - '0') * 1000 + (t[at + 2] - '0') * 100 + (t[at + 3] - '0') * 10 + (t[at + 4] - '0');
    offset = (hhmm / 100) * 60 + hhmm % 100;
    if (t[at] == '-') offset = -offset;
  } else {
    for (const namedZone& z : kZones) {
      const size_t n = strlen(z.name);
      if (t.compare(at, n, z.name) == 0 && (at + n == t.size() || !isalpha((unsigned char)t[at + n]))) {
        offset = z.minutes;
        break;
      }
    }
  }
  // Days from the civil date (proleptic Gregorian), then the Julian day.
  const int y = year - (mon < 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int mp = (mon + 10) % 12;  // months from March
  const int doy = (153 * mp + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  long long days = (long long)era * 146097 + doe - 719468;  // since 1970-01-01
  long long seconds = (long long)hour * 3600 + minute * 60 + (second > 59 ? 59 : second) - (long long)offset * 60;
  while (seconds < 0) {
    seconds += 86400;
    --days;
  }
  days += seconds / 86400;
  seconds %= 86400;
  const long long julian = days + 2440588;
  if (julian <= 0 || julian > 0xFFFFFF) return false;
  DWORD zone = 0;
  const int magnitude = offset < 0 ? -offset : offset;
  if (magnitude % 15 == 0 && magnitude <= 14 * 60) {
    zone = ((DWORD)(magnitude / 60) << 24) | ((DWORD)((magnitude % 60) / 15) << 28);
    if (offset > 0) zone |= 1u << 30;
  }
  out->Innards[0] = (DWORD)(seconds * 100);
  out->Innards[1] = (DWORD)julian | zone;
  return true;
}

/* The message's header block up to its blank line: items set, the
 * Content-* lines gathered (as read) for the top-level part, the first
 * Content-Type line (unfolded) kept. */
void readTopHeaders(importState* st, std::string* contentLines, std::string* contentType) {
  mimereader_info* s = st->reader;
  std::set<std::string> lists;  // list items this message has set
  std::string physical;
  while (st->status == NOERROR && readPhysical(s, st->file, &st->pending, &physical)) {
    const bool field = isFieldLine(physical) || isEmptyLine(physical);
    holdBack(s, &st->pending, &physical);
    if (!field || !readLogical(st->reader, st->file, &st->pending)) break;
    if (isEmptyLine(s->line)) break;
    const std::string& line = s->line;
    if (startsNoCase(line, "Content-")) {
      appendCrLf(contentLines, s->raw);
      if (contentType->empty() && startsNoCase(line, "Content-Type:")) *contentType = line;
    }
    TIMEDATE posted{};
    if (startsNoCase(line, "Date:") && mailDate(headerValue(s->raw, 4), &posted)) {
      const STATUS set = NSFItemSetTime(st->note, "PostedDate", &posted);
      if (set != NOERROR) st->status = set;
      continue;
    }
    const headerAlias* alias = nullptr;
    for (const headerAlias& a : kAliases) {
      const size_t n = strlen(a.header);
      if (line.size() > n && strncasecmp(line.data(), a.header, n) == 0 && line[n] == ':') {
        alias = &a;
        break;
      }
    }
    if (alias == nullptr) {
      if (debug_level != 0)
        AddInLogMessageText("DBG: Unable to find mime field for '%s'", NOERROR, withoutLineEnd(line).c_str());
      continue;
    }
    // The header's text (encoded words, raw UTF-8) into the platform set.
    const std::string given = headerValue(s->raw, strlen(alias->header));
    const bool addresses = strcasecmp(alias->item, "Subject") != 0;
    std::string value =
        addresses ? DecodeAddressHeaderText(st->session, given) : DecodeHeaderText(st->session, given);
    // A list header given twice (To, Cc, Bcc) names all its addresses, in
    // their order.
    const bool list = addresses && strcasecmp(alias->item, "Principal") != 0 && strcasecmp(alias->item, "From") != 0;
    if (list && !lists.insert(alias->item).second) {
      std::vector<char> before(kItemValueMax + 1);
      const WORD n = NSFItemGetText(st->note, alias->item, before.data(), (WORD)before.size());
      const std::string earlier(before.data(), n);
      if (!earlier.empty() && !value.empty()) value = earlier + ", " + value;
      else if (value.empty()) value = earlier;
      if (value.size() > kItemValueMax) value.resize(qxtext::CutBytes(value, kItemValueMax));
    }
    if (debug_level != 0)
      AddInLogMessageText("DBG: Setting value of '%s' because '%s' was found", NOERROR, alias->item, alias->header);
    const STATUS set = NSFItemSetText(st->note, alias->item, value.data(), (WORD)value.size());
    if (set != NOERROR) {
      AddInLogMessageText("%s: Setting item '%s' of an imported message failed", set, st->session->product_label,
                          alias->item);
      st->status = set;
    }
  }
}

/* A part's header lines after its boundary line, as read, up to and with
 * the blank line; its first Content-Type line (unfolded) to contentType.
 * A boundary line met first ends them (a part without its blank line). */
std::string readPartHeaders(importState* st, std::string* contentType) {
  mimereader_info* s = st->reader;
  std::string headers, physical;
  for (;;) {
    if (!readPhysical(s, st->file, &st->pending, &physical)) break;
    const bool ends = boundaryLine(s, physical) != LINE_TEXT;
    const bool field = isFieldLine(physical) || isEmptyLine(physical);
    holdBack(s, &st->pending, &physical);
    if (!ends && !field) {
      // Body text without the blank line: the part's headers end here, and
      // are stored with their blank line.
      headers += "\r\n";
      break;
    }
    if (ends || !readLogical(st->reader, st->file, &st->pending)) break;
    appendCrLf(&headers, s->raw);
    if (isEmptyLine(s->line)) break;
    if (contentType->empty() && startsNoCase(s->line, "Content-Type:")) *contentType = s->line;
  }
  return headers;
}

void importParts(importState* st, const std::string& topHeaders) {
  mimereader_info* s = st->reader;
  appendPart(st, MIME_PART_HAS_HEADERS, MIME_PART_PROLOG, "", topHeaders + "\r\n", readBodyText(st));
  std::string line;
  while (st->status == NOERROR && readPhysical(s, st->file, &st->pending, &line)) {
    const lineKind kind = boundaryLine(s, line);
    if (kind == LINE_TEXT) break;  // the next message of the mailbox
    std::string boundary;
    boundary.swap(st->carried);
    appendCrLf(&boundary, line);
    if (kind == LINE_CLOSE) {
      appendPart(st, MIME_PART_HAS_BOUNDARY, MIME_PART_EPILOG, boundary, "", readBodyText(st));
      continue;
    }
    std::string contentType;
    const std::string headers = readPartHeaders(st, &contentType);
    const BYTE type = multipartBoundary(contentType).empty() ? MIME_PART_BODY : MIME_PART_PROLOG;
    appendPart(st, MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS, type, boundary, headers, readBodyText(st));
  }
}

/* The reader of a session's calls of GetMIMEString and GetMIMEContent. */
mimereader_info* sessionReader(LSXLsiSession* session) {
  static std::mutex lock;
  static std::map<LSXLsiSession*, mimereader_info> readers;
  std::lock_guard<std::mutex> guard(lock);
  return &readers[session];
}

}  // namespace

char* GetMIMEString(LSXLsiSession* session, FILE* file, int* pending) {
  if (session == nullptr || pending == nullptr) return nullptr;
  mimereader_info* r = sessionReader(session);
  const WORD old = session->scratch_text_length;
  if (old <= QX_SCRATCH_TEXT_SIZE) memset(session->scratch_text, 0, old < QX_SCRATCH_TEXT_SIZE ? old + 1 : old);
  session->scratch_text_length = 0;
  // A mailbox separator starts another message with boundaries of its own.
  if (!readLogical(r, file, pending)) return nullptr;
  if (r->line.compare(0, 5, "From ") == 0) {
    r->boundaries.clear();
    r->overlong = 0;
    r->too_deep = false;
  }
  const std::string& line = r->line;
  if (line.size() < QX_SCRATCH_TEXT_SIZE) {
    memcpy(session->scratch_text, line.data(), line.size());
    session->scratch_text[line.size()] = '\0';
    session->scratch_text_length = (WORD)line.size();
  }
  return r->line.data();
}

DWORD MIMEStringLength(LSXLsiSession* session) {
  return session != nullptr ? (DWORD)sessionReader(session)->line.size() : 0;
}

WORD GetMIMEContent(LSXLsiSession* session, FILE* file, int* pending, char* output, int* fits) {
  if (session == nullptr || pending == nullptr || output == nullptr) return 0;
  size_t used = 0;
  readBody(sessionReader(session), file, pending, [&](const std::string& line) {
    if (used + line.size() > QX_MIME_IMPORT_BODY_ROOM) {
      if (fits != nullptr) *fits = 0;
      return;
    }
    memcpy(output + used, line.data(), line.size());
    used += line.size();
  });
  output[used] = '\0';
  return (WORD)used;
}

STATUS ImportMIMEFile(LSXLsiSession* session, DBHANDLE database, NOTEHANDLE note, const char* path) {
  if (session == nullptr || path == nullptr || path[0] == '\0' || (database == NULLHANDLE && note == NULLHANDLE) ||
      note == NULLHANDLE)
    return ERR_NOT_FOUND;
  FILE* file = fopen(path, "r");
  if (file == nullptr) return kCannotOpen;
  DHANDLE handle = NULLHANDLE;
  if (OSMemAlloc(kWorkBlockType, kWorkBlock, &handle) != NOERROR) {
    fclose(file);
    return ERR_MEMORY;
  }
  mimereader_info reader;
  importState st{session, &reader, note, file, 0, static_cast<char*>(OSLockObject(handle)), 0, NOERROR, {}};

  STATUS result = NOERROR;
  bool found = false;
  while (readLogical(&reader, file, &st.pending)) {
    if (startsNoCase(reader.line, "From ")) {
      found = true;
      break;
    }
  }
  // Boundaries of lines before the message are none of its own.
  reader.boundaries.clear();
  std::string contentLines, contentType;
  if (found) readTopHeaders(&st, &contentLines, &contentType);
  if (debug_level != 0 && contentType.empty()) AddInLogMessageText("DBG: Missing Content-Type line", NOERROR);
  if (debug_level != 0 && !contentType.empty() && multipartBoundary(contentType).empty())
    AddInLogMessageText("DBG: Missing boundary in '%s'", NOERROR, withoutLineEnd(contentType).c_str());
  if (st.status != NOERROR) {
    result = st.status;
  } else if (found) {
    // The message becomes the note's body.
    while (NSFItemDelete(note, "Body", 4) == NOERROR) {
    }
    if (!multipartBoundary(contentType).empty()) {
      importParts(&st, contentLines);
    } else {
      // One part: its text is the body. Without a Content-Type line the
      // message is plain text (RFC 2045).
      std::string headers = contentLines;
      if (contentType.empty()) headers += "Content-Type: text/plain; charset=us-ascii\r\n";
      appendPart(&st, MIME_PART_HAS_HEADERS, MIME_PART_BODY, "", headers + "\r\n", readBodyText(&st));
    }
    if (st.status == NOERROR && reader.overlong != 0) {
      AddInLogMessageText("%s: A MIME boundary of %lu characters is longer than the 70 allowed; message not saved",
                          ERR_NOT_SUPPORTED, session->product_label, (unsigned long)reader.overlong);
      st.status = ERR_NOT_SUPPORTED;
    } else if (st.status == NOERROR && reader.too_deep) {
      AddInLogMessageText("%s: MIME parts nested deeper than %lu levels; message not saved", ERR_NOT_SUPPORTED,
                          session->product_label, (unsigned long)kBoundariesMax);
      st.status = ERR_NOT_SUPPORTED;
    }
    if (st.status == ERR_NOT_SUPPORTED) {
      while (NSFItemDelete(note, "Body", 4) == NOERROR) {
      }
    }
    result = st.status != NOERROR ? st.status : NSFNoteUpdate(note, UPDATE_FORCE);
  }

  OSUnlockObject(handle);
  OSMemFree(handle);
  fclose(file);
  return result;
}
