/*
 * qxdb's item printer: the value of one item as text lines. Texts are shown
 * in UTF-8 in the quoted form the description file reads, rich text as the
 * record toolkit's one-line-per-record dump, attachments by their file
 * object, and anything else as hex.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "cdkit/cdkit.h"
#include "platform/standin/bytes.h"
#include "qxdb.h"

namespace qxdb {

namespace {

using qxp::getF64;
using qxp::getU16;
using qxp::getU32;

constexpr size_t kNumberSize = 8;
constexpr size_t kTimeSize = 8;
constexpr size_t kUnidSize = 16;
constexpr size_t kHexPerLine = 16;

// Gives the shortest of two forms that keeps the value: 0.1 stays "0.1" at 15 digits, but 0.1 +
// 0.2 would print as 0.3, which reads back as another double, so it is printed again with 17
// digits, enough for any double.
std::string formatNumber(double v) {
  char text[40];
  snprintf(text, sizeof text, "%.15g", v);
  // NaN never equals itself, so without the finite test it would be formatted a second time to no
  // purpose.
  if (std::isfinite(v) && strtod(text, nullptr) != v) snprintf(text, sizeof text, "%.17g", v);
  return text;
}

TIMEDATE timeAt(const BYTE* p, size_t at) {
  TIMEDATE td;
  td.Innards[0] = getU32(p, at);
  td.Innards[1] = getU32(p, at + 4);
  return td;
}

// Yields at least one line even for an empty value, so callers need no case of their own for it. A
// 20-byte value gives two lines, at offsets 0 and 10 (hex), with 16 and 4 bytes.
std::vector<std::string> hexLines(const BYTE* value, size_t length) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < length; at += kHexPerLine) {
    char offset[32];
    snprintf(offset, sizeof offset, "%6zX  ", at);
    size_t n = length - at < kHexPerLine ? length - at : kHexPerLine;
    lines.push_back(offset + hexBytes(value + at, n));
  }
  if (lines.empty()) lines.push_back("(empty)");
  return lines;
}

// The value is a WORD count, one WORD length per text, then the texts back to back without
// terminators. Counts 2 with lengths 3 and 1 put the first text at 2 + 4 = 6 and need exactly 10
// bytes. out is set only on success.
bool textList(const BYTE* value, size_t length, std::string* out) {
  if (length < 2) return false;
  WORD count = getU16(value, 0);
  size_t textAt = 2 + 2 * static_cast<size_t>(count);
  // This also covers the length words that the loop reads, as they all lie before textAt.
  if (textAt > length) return false;
  std::string line;
  for (WORD i = 0; i < count; ++i) {
    WORD n = getU16(value, 2 + 2 * i);
    if (textAt + n > length) return false;
    if (i) line += "; ";
    line += quote(fromLmbcs(reinterpret_cast<const char*>(value) + textAt, n));
    textAt += n;
  }
  // Bytes left over after the last text mean the lengths do not describe this value, so it is
  // refused like one that is too short.
  if (textAt != length) return false;
  *out = line;
  return true;
}

/* A number or time range: list entries, then range pairs. */
bool range(const BYTE* value, size_t length, size_t size, bool time, std::string* out) {
  if (length < RANGE_HEADER_SIZE) return false;
  WORD entries = getU16(value, 0);
  WORD pairs = getU16(value, 2);
  // An exact fit is demanded, which keeps every read below inside the value. Two entries and one
  // pair of 8-byte numbers need 2 + 2 * 1 = 4 slots, 32 bytes after the header.
  if (RANGE_HEADER_SIZE + size * (entries + 2 * static_cast<size_t>(pairs)) != length) return false;
  // Both readers take 8 bytes at the given offset, so size has to be 8 whichever way time is set.
  auto one = [&](size_t at) { return time ? formatTime(timeAt(value, at)) : formatNumber(getF64(value, at)); };
  std::string line;
  size_t at = RANGE_HEADER_SIZE;
  // The offset runs on from here into the pairs loop, so the entries have to be walked first.
  for (WORD i = 0; i < entries; ++i, at += size) line += (line.empty() ? "" : "; ") + one(at);
  for (WORD i = 0; i < pairs; ++i, at += 2 * size)
    line += (line.empty() ? "" : "; ") + one(at) + " - " + one(at + size);
  *out = line.empty() ? "(no values)" : line;
  return true;
}

const char* compressionName(WORD compression) {
  switch (compression) {
    case COMPRESS_NONE: return "none";
    case COMPRESS_DEFLATE: return "deflate";
    default: return "unknown";
  }
}

std::string hex4(WORD v) {
  char text[8];
  snprintf(text, sizeof text, "0x%04X", v);
  return text;
}

const char* hostName(WORD host) {
  // Only the masked bits pick the name; attachment prints the whole word beside it, so the other
  // bits stay visible.
  switch (host & HOST_MASK) {
    case HOST_BYTES: return "bytes";
    case HOST_OLE: return "ole";
    case HOST_FILE: return "file";
    case HOST_STREAM: return "stream";
    case HOST_CDSTORAGE: return "cdstorage";
    default: return "unknown";
  }
}

// Gives two lines, one from the file object's own fields and one about the stored object. The raw
// value is used only when the file object cannot be read: then the status comes first and the hex
// of the value follows.
std::vector<std::string> attachment(NOTEHANDLE note, BLOCKID item, const BYTE* value, size_t length) {
  FILEOBJECT fo{};
  char name[MAXPATH + 1] = {};
  STATUS st = qxp::attachmentInfo(note, item, &fo, name, sizeof name);
  if (st != NOERROR) {
    std::vector<std::string> lines{"(not a readable file object: " + statusText(st) + ")"};
    std::vector<std::string> hex = hexLines(value, length);
    lines.insert(lines.end(), hex.begin(), hex.end());
    return lines;
  }
  DBHANDLE db = NULLHANDLE;
  NSFNoteGetInfo(note, _NOTE_DB, &db);
  DWORD stored = 0;
  // A failure here costs only the size: its status text takes the place of the byte count and the
  // rest of the line is still shown.
  STATUS sizeStatus = NSFDbGetObjectSize(db, fo.Header.RRV, OBJECT_FILE, &stored, nullptr, nullptr);
  std::ostringstream a, b;
  a << "attachment " << quote(fromLmbcs(name, strlen(name)))
    << "  size " << fo.FileSize << "  compression " << compressionName(fo.CompressionType) << " ("
    << fo.CompressionType << ")  host " << hostName(fo.HostType) << " (" << hex4(fo.HostType) << ")";
  b << "object " << fo.Header.RRV << "  stored ";
  if (sizeStatus == NOERROR)
    b << stored << " bytes";
  else
    b << "size unknown: " << statusText(sizeStatus);
  b << "  modified " << formatTime(fo.FileModified);
  return {a.str(), b.str()};
}

}  // namespace

// A case returns as soon as its layout fits and breaks when it does not, which leads to the shared
// hex dump at the end. The result therefore has at least one line for any type and length.
std::vector<std::string> describeValue(NOTEHANDLE note, BLOCKID item, WORD type, const BYTE* value, size_t length) {
  std::string line;
  switch (type) {
    case TYPE_TEXT:
      return {quote(fromLmbcs(reinterpret_cast<const char*>(value), length))};
    case TYPE_TEXT_LIST:
      if (textList(value, length, &line)) return {line};
      break;
    case TYPE_NUMBER:
      if (length == kNumberSize) return {formatNumber(getF64(value, 0))};
      break;
    case TYPE_TIME:
      if (length == kTimeSize) return {formatTime(timeAt(value, 0))};
      break;
    case TYPE_NUMBER_RANGE:
      if (range(value, length, kNumberSize, false, &line)) return {line};
      break;
    case TYPE_TIME_RANGE:
      if (range(value, length, kTimeSize, true, &line)) return {line};
      break;
    case TYPE_NOTEREF_LIST:
      // Three references need exactly 2 + 16 * 3 = 50 bytes. A count of 0 with length 2 is valid
      // too and shows as "(no references)".
      if (length >= 2 && 2 + kUnidSize * getU16(value, 0) == length) {
        std::vector<std::string> lines;
        for (WORD i = 0; i < getU16(value, 0); ++i) {
          size_t at = 2 + kUnidSize * i;
          // Each entry holds the file half in its first 8 bytes and the note half in the next 8.
          UNID unid{timeAt(value, at), timeAt(value, at + 8)};
          lines.push_back("UNID " + formatUnid(unid));
        }
        if (lines.empty()) lines.push_back("(no references)");
        return lines;
      }
      break;
    case TYPE_COMPOSITE: {
      std::vector<std::string> lines;
      // The dump comes back as one text. getline drops the line ends, so a final newline adds no
      // empty line.
      std::istringstream dump(qxcdkit::dumpRecords(value, length));
      while (std::getline(dump, line)) lines.push_back(line);
      if (lines.empty()) lines.push_back("(no records)");
      return lines;
    }
    case TYPE_OBJECT:
      return attachment(note, item, value, length);
    default:
      return hexLines(value, length);
  }
  // A value too short or long for its type.
  std::vector<std::string> lines{"(value does not have the layout of its type)"};
  std::vector<std::string> hex = hexLines(value, length);
  lines.insert(lines.end(), hex.begin(), hex.end());
  return lines;
}

}  // namespace qxdb
