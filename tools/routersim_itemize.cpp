/*
 * The router's itemizer: a note of a mail box to an internet message, written
 * apart from the engine's MIME code so that it can judge it.
 *
 * Header: From, To and Cc from From, SendTo and CopyTo, each entry as its
 * directory InternetAddress (an entry holding '@' is an address and stays;
 * an entry the directory does not know leaves the message unresolved);
 * BlindCopyTo never. Subject (RFC 2047 when not ASCII), Date from
 * PostedDate (else now), Message-ID from $MessageID, MIME-Version from
 * MIME_Version, and X-Priority 1 and Importance High when Importance is "1". Values are written with CR, LF and NUL as blanks and lines
 * folded at blanks before 998 characters (a subject with a longer run
 * goes out as encoded words). Then the Body part items in order: the first
 * part's headers join the message's; a part whose headers say binary is
 * sent as base64 (and its header says so); a body kept in a $FILE
 * (part flag 4) is read back decompressed and holds the body as the part
 * would hold it inline (base64 text for a base64 part).
 */
#include <cstring>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/mime/address_form.h"
#include "platform/standin/bytes.h"
#include "platform/standin/names.h"
#include "platform/standin/nls.h"
#include "platform/standin/ods.h"
#include "platform/standin/osmem.h"
#include "platform/standin/timedate.h"
#include "routersim.h"

namespace routersim {

namespace {

constexpr size_t kMaxLine = 998;
constexpr WORD kPartHasBoundary = 1, kPartHasHeaders = 2, kPartBodyInFile = 4;

std::string toUtf8(const std::string& lmbcs) {
  if (lmbcs.empty()) return lmbcs;
  std::string out(lmbcs.size() * 3 + 16, '\0');
  WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs.data(), (WORD)lmbcs.size(), &out[0], (WORD)out.size());
  out.resize(n);
  return out;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

/* The entries of a text or text-list item, as UTF-8. */
std::vector<std::string> entriesOf(NOTEHANDLE note, const char* item) {
  std::vector<std::string> out;
  WORD n = NSFItemGetTextListEntries(note, item);
  std::vector<char> buf(MAXWORD);  // off the stack: the router's threads may have small ones
  for (WORD i = 0; i < n; ++i) {
    WORD len = NSFItemGetTextListEntry(note, item, i, buf.data(), MAXWORD);
    std::string v = trim(toUtf8(std::string(buf.data(), len)));
    if (!v.empty()) out.push_back(v);
  }
  return out;
}

/* The directory's InternetAddress of a name; empty when it has none. */
std::string lookupAddress(const std::string& name) {
  std::string names = name + '\0';
  DHANDLE buffer = NULLHANDLE;
  if (NAMELookup2(nullptr, 0, 1, "$Users\0", 1, names.c_str(), 1, "InternetAddress\0", &buffer) != NOERROR)
    return "";
  const void* lookup = OSLockObject(buffer);
  WORD matches = 0;
  std::string address;
  const void* entry = NAMELocateNextName2(lookup, nullptr, &matches);
  if (entry && matches > 0) {
    const void* match = NAMELocateNextMatch2(lookup, entry, nullptr);
    char text[MAXUSERNAME];
    if (match && NAMEGetTextItem2(match, 0, 0, text, sizeof text) == NOERROR) address = trim(text);
  }
  OSUnlockObject(buffer);
  OSMemFree(buffer);
  return address;
}

/* The addresses of an item's entries; false (and *unknown) for an entry
 * the directory cannot resolve. */
std::string base64(const std::string& bytes);

/* An address whose display name is not ASCII: the name as RFC 2047 encoded
 * words (45 bytes of UTF-8 each, cut between characters), the address as
 * it stands. */
std::string encodedDisplayName(const std::string& entry) {
  const std::string address = QuoteAddressEntry(entry);
  bool ascii = true;
  for (unsigned char c : address) ascii = ascii && c < 0x80;
  const size_t lt = address.rfind('<');
  if (ascii || lt == std::string::npos || lt == 0) return address;
  std::string name;
  for (size_t i = 0; i < lt; ++i)
    if (address[i] != '"') name += address[i];
  name = trim(name);
  if (name.empty()) return address.substr(lt);
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    size_t end = i;
    while (end < name.size()) {
      const unsigned char c = name[end];
      const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (end + len - i > 45) break;
      end += len;
    }
    if (end == i) end = i + 1;
    out += "=?UTF-8?B?" + base64(name.substr(i, end - i)) + "?= ";
    i = end;
  }
  return out + address.substr(lt);
}

bool addressesOf(NOTEHANDLE note, const char* item, std::string* joined, std::string* unknown) {
  for (const auto& entry : entriesOf(note, item)) {
    std::string address = entry.find('@') != std::string::npos ? encodedDisplayName(entry) : lookupAddress(entry);
    if (address.empty()) {
      *unknown = entry;
      return false;
    }
    if (!joined->empty()) *joined += ", ";
    *joined += address;
  }
  return true;
}

std::string crlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::string& bytes) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = ((unsigned char)bytes[i] << 16) | ((unsigned char)bytes[i + 1] << 8) | (unsigned char)bytes[i + 2];
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  if (i < bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    if (i + 1 < bytes.size()) v |= (unsigned char)bytes[i + 1] << 8;
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kB64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

/* Base64 in lines of 76 characters, each ended by CR LF. */
std::string base64Lines(const std::string& bytes) {
  std::string encoded = base64(bytes), out;
  for (size_t i = 0; i < encoded.size(); i += 76) out += encoded.substr(i, 76) + "\r\n";
  return out;
}

/* Headers naming a binary transfer encoding are made to say base64 (true). */
bool binaryToBase64(std::string* headers) {
  std::string lowered = *headers;
  for (auto& c : lowered) c = (char)tolower((unsigned char)c);
  size_t cte = lowered.find("content-transfer-encoding:");
  if (cte == std::string::npos) return false;
  size_t end = lowered.find('\n', cte);
  size_t bin = lowered.find("binary", cte);
  if (bin == std::string::npos || (end != std::string::npos && bin > end)) return false;
  headers->replace(bin, 6, "base64");
  return true;
}

STATUS collect(const BYTE* bytes, DWORD length, void* param) {
  static_cast<std::string*>(param)->append(reinterpret_cast<const char*>(bytes), length);
  return NOERROR;
}

/* The decompressed bytes of the note's attachment of that stored name. */
bool attachmentBytes(NOTEHANDLE note, const std::string& name, std::string* out) {
  BLOCKID item, value;
  WORD type;
  STATUS st = NSFItemInfo(note, "$FILE", 5, &item, &type, &value, nullptr);
  while (st == NOERROR) {
    char stored[MAXPATH + 1];
    if (qxp::attachmentInfo(note, item, nullptr, stored, sizeof stored) == NOERROR && name == stored)
      return NSFNoteExtractWithCallback(note, item, nullptr, 0, collect, out) == NOERROR;
    st = NSFItemInfoNext(note, item, "$FILE", 5, &item, &type, &value, nullptr);
  }
  return false;
}

struct Part {
  DWORD flags = 0;
  std::string boundary, headers, body;
};

/* The Body part items in order; false when the body is not MIME. A part
 * item too short for its record sets *damaged. */
bool readParts(NOTEHANDLE note, std::vector<Part>* parts, std::string* richText, bool* damaged) {
  BLOCKID item, value;
  WORD type;
  DWORD length;
  STATUS st = NSFItemInfo(note, "Body", 4, &item, &type, &value, &length);
  bool mime = false;
  while (st == NOERROR) {
    const BYTE* v = static_cast<const BYTE*>(OSLockObject(value.pool)) + value.block;
    if (type == TYPE_MIME_PART && length >= 2 + ODS_MIME_PART_SIZE) {
      mime = true;
      const BYTE* rec = v + 2;
      Part p;
      p.flags = qxp::getU32(rec, 2);
      size_t count = qxp::getU16(rec, 8), blen = qxp::getU16(rec, 10), hlen = qxp::getU16(rec, 12);
      size_t avail = length - 2 - ODS_MIME_PART_SIZE;
      if (count > avail) count = avail;
      if (blen > count) blen = count;
      if (hlen > count - blen) hlen = count - blen;
      const char* text = reinterpret_cast<const char*>(rec + ODS_MIME_PART_SIZE);
      p.boundary.assign(text, blen);
      p.headers.assign(text + blen, hlen);
      p.body.assign(text + blen + hlen, count - blen - hlen);
      parts->push_back(std::move(p));
    } else if (type == TYPE_MIME_PART) {
      mime = true;
      *damaged = true;
    } else if (type == TYPE_COMPOSITE && length >= 2) {
      richText->append(reinterpret_cast<const char*>(v + 2), length - 2);
    }
    OSUnlockObject(value.pool);
    st = NSFItemInfoNext(note, item, "Body", 4, &item, &type, &value, &length);
  }
  return mime;
}

/* Header text with bare line ends made CR LF, NULs blanked, ending with one
 * CR LF (or empty). */
std::string cleanHeaders(const std::string& headers) {
  std::string h = headers;
  for (auto& c : h)
    if (c == '\0') c = ' ';
  h = crlf(h);
  while (h.size() >= 2 && h.compare(h.size() - 2, 2, "\r\n") == 0) h.resize(h.size() - 2);
  return h.empty() ? h : h + "\r\n";
}

/* A part's body as sent: base64 when converted from binary. */
bool partBody(NOTEHANDLE note, const Part& p, bool toBase64, std::string* out, std::string* reason) {
  std::string bytes = p.body;
  if (p.flags & kPartBodyInFile) {
    std::string name = p.body;
    while (!name.empty() && (name.back() == '\r' || name.back() == '\n' || name.back() == '\0')) name.pop_back();
    bytes.clear();
    if (!attachmentBytes(note, name, &bytes)) {
      *reason = "the attachment \"" + name + "\" of a MIME part cannot be read";
      return false;
    }
  }
  *out = toBase64 ? base64Lines(bytes) : crlf(bytes);
  return true;
}

}  // namespace

std::string blankControls(const std::string& text) {
  std::string out = text;
  for (auto& c : out)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}

std::string headerLine(const std::string& name, const std::string& value) {
  std::string line = name + ": " + blankControls(value), out;
  while (line.size() > kMaxLine) {
    size_t cut = line.find_last_of(" \t", kMaxLine);
    // Only a blank is a fold a reader undoes: a run without one stays
    // whole (subjects never reach here with such a run; see below).
    if (cut == std::string::npos || cut <= name.size() + 1) cut = line.find_first_of(" \t", name.size() + 2);
    if (cut == std::string::npos) break;
    out += line.substr(0, cut) + "\r\n";
    line = line.substr(cut);
  }
  return out + line + "\r\n";
}

namespace {

/* Whether every run between blanks fits a line of 998 with the name. */
bool foldable(const std::string& name, const std::string& text) {
  size_t run = 0;
  for (const char c : text) {
    run = c == ' ' || c == '\t' ? 0 : run + 1;
    if (name.size() + 2 + run > kMaxLine) return false;
  }
  return true;
}

}  // namespace

std::string subjectLine(const std::string& utf8) {
  std::string text = blankControls(utf8);
  bool ascii = true;
  for (unsigned char c : text)
    if (c >= 0x80) ascii = false;
  // A run no fold at a blank can bring under 998 is encoded as well.
  if (ascii && foldable("Subject", text)) return headerLine("Subject", text);
  // Encoded words of at most 75 characters: 12 of frame, 60 of base64 for
  // up to 45 bytes, cut between characters.
  std::string out = "Subject:";
  size_t i = 0;
  while (i < text.size()) {
    size_t end = i;
    while (end < text.size()) {
      size_t len = 1;
      unsigned char c = text[end];
      if (c >= 0xF0) len = 4;
      else if (c >= 0xE0) len = 3;
      else if (c >= 0xC0) len = 2;
      if (end + len - i > 45) break;
      end += len;
    }
    if (end == i) end = i + 1;  // a broken sequence longer than a word
    out += " =?UTF-8?B?" + base64(text.substr(i, end - i)) + "?=";
    i = end;
    if (i < text.size()) out += "\r\n";
  }
  return out + "\r\n";
}

std::string rfc5322Date(const TIMEDATE& td) {
  TIME t;
  memset(&t, 0, sizeof t);
  t.GM = td;
  t.zone = 0;
  t.dst = 0;
  if (TimeGMToLocalZone(&t)) return "";
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (t.weekday < 1 || t.weekday > 7 || t.month < 1 || t.month > 12) return "";
  char buf[64];
  snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[t.weekday - 1], t.day, months[t.month - 1],
           t.year, t.hour, t.minute, t.second);
  return buf;
}

Itemized itemize(NOTEHANDLE note) {
  Itemized result;
  std::vector<Part> parts;
  std::string richText;
  bool damaged = false;
  if (!readParts(note, &parts, &richText, &damaged)) {
    result.kind = Itemized::kRichText;
    result.text = qxcdkit::dumpRecords(reinterpret_cast<const BYTE*>(richText.data()), richText.size());
    return result;
  }
  if (damaged) {
    result.reason = "a MIME part item is too short for its record";
    return result;  // kFailed: the note stays
  }

  std::string from, to, cc, unknown;
  if (!addressesOf(note, "From", &from, &unknown) || !addressesOf(note, "SendTo", &to, &unknown) ||
      !addressesOf(note, "CopyTo", &cc, &unknown)) {
    result.kind = Itemized::kUnresolved;
    result.reason = "no internet address for \"" + unknown + "\"";
    return result;
  }
  std::string header;
  if (!from.empty()) header += headerLine("From", from);
  if (!to.empty()) header += headerLine("To", to);
  if (!cc.empty()) header += headerLine("Cc", cc);
  std::vector<char> room(MAXWORD);  // off the stack: the router's threads may have small ones
  char* const buf = room.data();
  WORD len = NSFItemGetText(note, "Subject", buf, MAXWORD);
  if (NSFItemIsPresent(note, "Subject", 7)) header += subjectLine(toUtf8(std::string(buf, len)));
  TIMEDATE posted;
  if (!NSFItemGetTime(note, "PostedDate", &posted)) OSCurrentTIMEDATE(&posted);
  std::string date = rfc5322Date(posted);
  if (date.empty()) {
    OSCurrentTIMEDATE(&posted);
    date = rfc5322Date(posted);
  }
  header += headerLine("Date", date);
  len = NSFItemGetText(note, "$MessageID", buf, MAXWORD);
  if (len > 0) header += headerLine("Message-ID", toUtf8(std::string(buf, len)));
  std::string version = "1.0";
  if (NSFItemIsPresent(note, "MIME_Version", 12)) {
    len = NSFItemConvertToText(note, "MIME_Version", buf, MAXWORD, ' ');
    if (len > 0) version = trim(std::string(buf, len));
  }
  header += headerLine("MIME-Version", version);
  // A message marked high priority (the hook sets Importance "1" for a
  // subject that begins with the priority tag) says so to every reader.
  len = NSFItemGetText(note, "Importance", buf, MAXWORD);
  if (trim(std::string(buf, len)) == "1") header += headerLine("X-Priority", "1") + headerLine("Importance", "High");

  std::string message = header;
  for (size_t i = 0; i < parts.size(); ++i) {
    const Part& p = parts[i];
    std::string headers = (p.flags & kPartHasHeaders) ? p.headers : std::string();
    // A body kept in a file is stored as it would stand in the part: in the
    // transfer encoding its header names, so only a binary body is encoded.
    const bool toBase64 = binaryToBase64(&headers);
    headers = cleanHeaders(headers);
    if (i > 0 && (p.flags & kPartHasBoundary)) message += crlf(p.boundary);
    if (i == 0) {
      message += headers + "\r\n";  // the first part's headers join the message's
    } else if (p.flags & kPartHasHeaders) {
      message += headers + "\r\n";
    }
    std::string body;
    if (!partBody(note, p, toBase64, &body, &result.reason)) {
      result.kind = Itemized::kFailed;
      return result;
    }
    message += body;
  }
  if (message.size() < 2 || message.compare(message.size() - 2, 2, "\r\n") != 0) message += "\r\n";
  result.kind = Itemized::kMime;
  result.text = std::move(message);
  return result;
}

}  // namespace routersim
