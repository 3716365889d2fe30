/*
 * The text of a MIME body: the first body part of the wanted type, decoded
 * from its transfer encoding, with bytes that are no UTF-8 made character
 * references, and translated into LMBCS unless it is UTF-8 or US-ASCII.
 *
 * The decoded text grows as it is written: a character reference takes up
 * to ten bytes for one input byte, so no fixed multiple of the body is
 * enough.
 */
#include "engine/mime/mime_input.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/mime/mime_input_parts.h"
#include "engine/mime/mime_part_tree.h"
#include "engine/session/attachments.h"
#include "engine/session/charsets.h"
#include "engine/session/qxtext.h"
#include "html/cleaner/markweave.h"
#include "platform/addin.h"
#include "platform/nls.h"
#include "platform/nsfitem.h"
#include "qxplenimar/base64.h"
#include "qxplenimar/rtitem.h"

namespace {

constexpr size_t kCharsetMax = 20;

enum class Encoding { None, QuotedPrintable, Base64, Binary };

bool startsNoCase(const char* at, const char* end, const char* word) {
  const size_t n = strlen(word);
  return (size_t)(end - at) >= n && strncasecmp(at, word, n) == 0;
}

/* The transfer encoding named by the header's Content-Transfer-Encoding
 * value; the search stays inside that header, so a word further on (a file
 * name "base64.txt") decides nothing. */
Encoding transferEncoding(const std::string& headers) {
  const size_t at = qxmime::findNoCase(headers, "Content-transfer-encoding");
  if (at == std::string::npos) return Encoding::None;
  const char* p = headers.data() + at + 25;
  const char* end = headers.data() + headers.size();
  while (end - p >= 6) {
    const char c = *p;
    if (c == '\r' || c == '\n') {
      // The header ends at a line end not followed by a blank.
      const char* next = p + 1;
      if (c == '\r' && next < end && *next == '\n') ++next;
      if (next >= end || (*next != ' ' && *next != '\t')) break;
      p = next;
      continue;
    }
    if (c != ':' && c != ' ' && c != '\t') {
      if (startsNoCase(p, end, "quoted-printable")) return Encoding::QuotedPrintable;
      if (startsNoCase(p, end, "base64")) return Encoding::Base64;
      if (startsNoCase(p, end, "binary")) return Encoding::Binary;
    }
    ++p;
  }
  return Encoding::None;
}

/* The charset's name as the header gives it, cut to kCharsetMax characters
 * and to the characters a charset name is made of: anything else (a blank,
 * a quote) ends it, so the name cannot carry further property words into
 * the import's options. Returns whether a charset= was found. */
bool charsetName(const std::string& headers, std::string* name, bool* cutAtLimit) {
  const size_t at = qxmime::findNoCase(headers, "charset=");
  if (at == std::string::npos) return false;
  size_t p = at + 8;
  if (p < headers.size() && (headers[p] == '\'' || headers[p] == '"')) ++p;
  name->clear();
  *cutAtLimit = false;
  while (p < headers.size()) {
    const char c = headers[p];
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_' || c == '.' || c == ':';
    if (!allowed) break;
    if (name->size() == kCharsetMax) {
      *cutAtLimit = true;
      break;
    }
    name->push_back(c);
    ++p;
  }
  if (name->size() == kCharsetMax) *cutAtLimit = true;
  return true;
}

/* Writes the decoded bytes with UTF-8 awareness: lead bytes with their
 * continuation bytes pass, any other byte from 0x80 becomes a character
 * reference. */
struct Decoder {
  std::string out;
  bool aware = false;
  bool plain = false;
  bool lines = false;  // as text: line breaks "\n", bytes as they are
  int pending = 0;

  void reference(unsigned char b) {
    const char* name = EntityName(b);
    char text[24];
    if (name != nullptr)
      snprintf(text, sizeof text, "&%.16s;", name);
    else
      snprintf(text, sizeof text, "&#%u;", (unsigned)b);
    out += text;
  }
  void byte(unsigned char b) {
    // Plain text goes where HTML is read: its markup characters are text.
    if (escaped(b)) return;
    if (!aware || lines) {
      out.push_back((char)b);
      return;
    }
    if (pending > 0) {
      --pending;
      out.push_back((char)b);
      return;
    }
    if (b >= 0xC2 && b <= 0xDF) {
      pending = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      pending = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      pending = 3;
    } else if (b >= 0x80) {
      reference(b);
      return;
    }
    out.push_back((char)b);
  }
  bool escaped(unsigned char b) {
    if (!plain || lines) return false;
    const char* entity = b == '<' ? "&lt;" : b == '>' ? "&gt;" : b == '&' ? "&amp;" : nullptr;
    if (entity == nullptr) return false;
    pending = 0;
    out += entity;
    return true;
  }
  /* A line break of base64 or unencoded text. */
  void lineBreak() {
    pending = 0;
    if (lines) {
      out.push_back('\n');
      return;
    }
    out.push_back(' ');
    if (plain)
      out += "<br />";
    else
      out.push_back('\0');
  }
};

/* Skips a CR's following LF; a lone LF is a line break too. */
size_t afterLineBreak(const unsigned char* s, size_t i, size_t n) {
  if (s[i] == '\r' && i + 1 < n && s[i + 1] == '\n') return i + 2;
  return i + 1;
}

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void decodeQuotedPrintable(const unsigned char* s, size_t n, Decoder* d) {
  size_t i = 0;
  if (n > 9 && strncasecmp((const char*)s, "=EF=BB=BF", 9) == 0) i = 9;
  while (i < n) {
    const unsigned char c = s[i];
    if (c == '=') {
      if (i + 1 < n && (s[i + 1] == '\r' || s[i + 1] == '\n')) {  // soft line break
        i = afterLineBreak(s, i + 1, n);
        continue;
      }
      const int hi = i + 2 < n ? hexValue(s[i + 1]) : -1;
      const int lo = i + 2 < n ? hexValue(s[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        const unsigned char b = (unsigned char)(hi * 16 + lo);
        if (b == '\r' && i + 5 < n && s[i + 3] == '=' && s[i + 4] == '0' && (s[i + 5] == 'A' || s[i + 5] == 'a')) {
          d->pending = 0;
          d->out.push_back(d->lines ? '\n' : '\0');
          i += 6;
          continue;
        }
        d->byte(b);
        i += 3;
        continue;
      }
      d->byte(c);
      ++i;
      continue;
    }
    if (c == '\r' || c == '\n') {
      d->pending = 0;
      if (d->lines) {
        d->out.push_back('\n');
      } else {
        d->out.push_back(' ');
        d->out.push_back('\0');
      }
      i = afterLineBreak(s, i, n);
      continue;
    }
    if (c == '\t' && d->lines) {
      d->out.push_back('\t');
      ++i;
      continue;
    }
    if (c == '\t') {
      d->out += "   ";
      ++i;
      continue;
    }
    d->byte(c);
    ++i;
  }
}

/* Base64 (after decoding) and unencoded text. */
void decodeText(const unsigned char* s, size_t n, Decoder* d, bool base64) {
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (d->aware && d->pending == 0 && c == 0xEF && i + 2 < n && s[i + 1] == 0xBB && s[i + 2] == 0xBF) {
      i += 3;  // a byte-order mark
      continue;
    }
    if (c == '\r' || c == '\n') {
      d->lineBreak();
      if (base64 && !d->lines) d->out.push_back('\0');
      i = afterLineBreak(s, i, n);
      continue;
    }
    if (c == '\t' && !base64 && !d->lines) {
      d->out += "&nbsp;&nbsp;&nbsp;";
      ++i;
      continue;
    }
    d->byte(c);
    ++i;
  }
}

void decodeBinary(const unsigned char* s, size_t n, Decoder* d) {
  size_t i = 0;
  while (i < n) {
    if (s[i] == '\r' || s[i] == '\n') {
      d->out.push_back(d->lines ? '\n' : '\0');
      i = afterLineBreak(s, i, n);
      continue;
    }
    if (!d->escaped(s[i])) d->out.push_back((char)s[i]);
    ++i;
  }
}

/* The text without its zero bytes, the line breaks' markers that every
 * caller removes. */
void squeeze(std::string* text) {
  size_t w = 0;
  for (size_t r = 0; r < text->size(); ++r)
    if ((*text)[r] != '\0') (*text)[w++] = (*text)[r];
  text->resize(w);
}

/* The bytes of a body without its transfer encoding and nothing else: a
 * set whose line ends are not ASCII bytes (UTF-16) is converted before its
 * lines are read. */
std::string undoTransferEncoding(const unsigned char* s, size_t n, Encoding encoding) {
  std::string bytes;
  if (encoding == Encoding::Base64) {
    bytes.assign(n * 3 / 4 + 4, '\0');
    const int got = B64ToBinaryL(reinterpret_cast<const char*>(s), bytes.data(), (unsigned)n);
    bytes.resize(got > 0 ? (size_t)got : 0);
    return bytes;
  }
  if (encoding != Encoding::QuotedPrintable) return std::string(reinterpret_cast<const char*>(s), n);
  for (size_t i = 0; i < n;) {
    if (s[i] == '=' && i + 1 < n && (s[i + 1] == '\r' || s[i + 1] == '\n')) {  // soft line break
      i = afterLineBreak(s, i + 1, n);
      continue;
    }
    const int hi = s[i] == '=' && i + 2 < n ? hexValue(s[i + 1]) : -1;
    const int lo = hi >= 0 ? hexValue(s[i + 2]) : -1;
    if (hi >= 0 && lo >= 0) {
      bytes += (char)(hi * 16 + lo);
      i += 3;
    } else {
      bytes += (char)s[i++];
    }
  }
  return bytes;
}

STATUS giveBuffer(const std::string& text, char** retBuffer, DWORD* retLength) {
  char* buffer = new (std::nothrow) char[text.size() + 1];
  if (buffer == nullptr) {
    AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, __LINE__, "rtproc4");
    return ERR_MEMORY;
  }
  memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  *retBuffer = buffer;
  *retLength = (DWORD)text.size();
  return NOERROR;
}

/* UTF-8 text whose lines end "\n" in the HTML form plain text takes: the
 * markup characters escaped, line breaks "<br />", tabs three blanks. */
std::string linesAsHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 16);
  for (const char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '\n': out += " <br />"; break;
      case '\t': out += "&nbsp;&nbsp;&nbsp;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

/* A part's text with nothing in it: blanks, line breaks and their markers
 * only. */
bool blankText(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0') {
      ++i;
    } else if (text.compare(i, 6, "<br />") == 0) {
      i += 6;
    } else if (text.compare(i, 6, "&nbsp;") == 0) {
      i += 6;
    } else {
      return false;
    }
  }
  return true;
}

bool isPlainType(const char* type) { return type != nullptr && strcasecmp(type, "text/plain") == 0; }

}  // namespace

namespace qxmime {

size_t findNoCase(const std::string& text, const char* word, size_t from) {
  const size_t n = strlen(word);
  if (n == 0 || text.size() < n) return std::string::npos;
  for (size_t i = from; i + n <= text.size(); ++i)
    if (strncasecmp(text.data() + i, word, n) == 0) return i;
  return std::string::npos;
}

STATUS LockPart(BLOCKID value, DWORD valueLength, LockedPart* part) {
  *part = LockedPart{};
  const char* base = static_cast<const char*>(OSLockObject(value.pool));
  if (base == nullptr) return ERR_BAD_HANDLE;
  part->pool = value.pool;
  base += value.block;
  const DWORD recordEnd = 2 + ODS_MIME_PART_SIZE;
  if (valueLength < recordEnd) {
    part->Unlock();
    return ERR_GENERAL;
  }
  void* at = const_cast<char*>(base + 2);
  ODSReadMemory(&at, _MIME_PART, &part->header, 1);
  const MIME_PART& h = part->header;
  // Counts that do not fit the value are damage, not a longer part.
  if ((DWORD)h.wBoundaryLen + h.wHeadersLen > h.wByteCount || h.wByteCount > valueLength - recordEnd) {
    part->Unlock();
    return ERR_GENERAL;
  }
  part->boundary = base + recordEnd;
  part->headers = part->boundary + h.wBoundaryLen;
  part->body = part->headers + h.wHeadersLen;
  part->body_length = (DWORD)h.wByteCount - h.wBoundaryLen - h.wHeadersLen;
  if (h.dwFlags & MIME_PART_HAS_HEADERS) part->header_text.assign(part->headers, h.wHeadersLen);
  return NOERROR;
}

void LockedPart::Unlock() {
  if (pool != NULLHANDLE) OSUnlockObject(pool);
  pool = NULLHANDLE;
}

std::string FileObjectName(const LockedPart& part, bool* isName) {
  *isName = false;
  if (!(part.header.dwFlags & MIME_PART_BODY_IN_DBOBJECT)) return std::string();
  std::string name(part.body, part.body_length > 63 ? 63 : part.body_length);
  const size_t nul = name.find('\0');
  if (nul != std::string::npos) name.resize(nul);
  // Trailing line ends are no part of a name.
  while (!name.empty() && (name.back() == '\r' || name.back() == '\n')) name.pop_back();
  if (name.empty() || name.find('<') != std::string::npos) return std::string();
  *isName = true;
  return name;
}

STATUS ExtractPartText(NOTEHANDLE note, BLOCKID value, DWORD valueLength, const char* contentType,
                       std::string* text, bool* plainOut, LSXLsiSession* session, bool asText, bool keepObject,
                       bool typeChecked) {
  LockedPart part;
  STATUS st = LockPart(value, valueLength, &part);
  if (st != NOERROR) return st;
  const MIME_PART& h = part.header;

  // 1. Body parts only. 2. The wanted type.
  if (h.cPartType != MIME_PART_BODY) {
    part.Unlock();
    return ERR_NOT_FOUND;
  }
  const bool anyType = contentType == nullptr || contentType[0] == '\0';
  bool plain = isPlainType(contentType);
  if (typeChecked) {
    // The caller matched the part's type.
  } else if (!anyType) {
    const bool headed = (h.dwFlags & MIME_PART_HAS_HEADERS) && part.header_text.size() > 3;
    const bool match = headed ? findNoCase(part.header_text, contentType) != std::string::npos : plain;
    if (!match) {
      part.Unlock();
      return ERR_NOT_FOUND;
    }
  } else {
    plain = findNoCase(part.header_text, "text/plain") != std::string::npos;
  }

  if (asText) {
    const size_t disposition = findNoCase(part.header_text, "Content-Disposition:");
    if (disposition != std::string::npos && findNoCase(part.header_text, "attachment", disposition) != std::string::npos) {
      part.Unlock();
      return ERR_NOT_FOUND;
    }
  }

  // 3. Transfer encoding. 4. Charset.
  const Encoding encoding = transferEncoding(part.header_text);
  replacementproperties[0] = '\0';
  std::string charset;
  bool cut = false;
  bool utf8 = true, ascii = false;
  qxtext::Charset set = qxtext::FindCharset("UTF-8");
  if (charsetName(part.header_text, &charset, &cut)) {
    std::string words = "Charset='" + charset;
    if (!cut) words += "'";
    snprintf(replacementproperties, sizeof replacementproperties, "%s", words.c_str());
    set = qxtext::CharsetOrDefault(charset, "UTF-8", "a mail part");
    utf8 = set.utf8();
    ascii = set.usAscii();
  }

  // 5. The body, in place or from its file object.
  std::string fromFile;
  const unsigned char* body = reinterpret_cast<const unsigned char*>(part.body);
  size_t bodyLength = part.body_length;
  bool isName = false;
  const std::string objectName = FileObjectName(part, &isName);
  if (isName) {
    char* bytes = nullptr;
    DWORD size = 0;
    if (ExtractFileToBuffer(note, objectName.c_str(), &bytes, &size, keepObject ? 0 : 1) == NOERROR &&
        bytes != nullptr)
      fromFile.assign(bytes, size);
    delete[] bytes;
    body = reinterpret_cast<const unsigned char*>(fromFile.data());
    bodyLength = fromFile.size();
  }

  // A set whose line ends are not ASCII bytes is read as UTF-8 made of it.
  Encoding textEncoding = encoding;
  std::string converted;
  if (encoding != Encoding::Binary && set.convertible() && !set.asciiCompatible()) {
    try {
      converted = qxtext::ToUtf8(undoTransferEncoding(body, bodyLength, encoding), set);
    } catch (const std::bad_alloc&) {
      part.Unlock();
      AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, __LINE__, "rtproc4");
      return ERR_MEMORY;
    }
    body = reinterpret_cast<const unsigned char*>(converted.data());
    bodyLength = converted.size();
    textEncoding = Encoding::None;
    set = qxtext::FindCharset("UTF-8");
    utf8 = true;
    snprintf(replacementproperties, sizeof replacementproperties, "Charset='utf-8'");
  }

  // 6. Decoding. Plain text of a set that is translated is read as lines
  // and made HTML only once it is UTF-8: escaping the bytes of a set such
  // as ISO-2022-JP would break its characters.
  const bool htmlAfter = plain && !asText && encoding != Encoding::Binary && !(utf8 || ascii);
  Decoder d;
  d.aware = utf8 || ascii;
  d.plain = plain;
  d.lines = asText || htmlAfter;
  try {
    d.out.reserve(bodyLength + bodyLength / 4 + 16);
    switch (textEncoding) {
      case Encoding::QuotedPrintable:
        decodeQuotedPrintable(body, bodyLength, &d);
        break;
      case Encoding::Base64: {
        std::string bytes(bodyLength * 3 / 4 + 4, '\0');
        const int n = B64ToBinaryL(reinterpret_cast<const char*>(body), bytes.data(), (unsigned)bodyLength);
        bytes.resize(n > 0 ? (size_t)n : 0);
        decodeText(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &d, true);
        break;
      }
      case Encoding::None:
        decodeText(body, bodyLength, &d, false);
        break;
      case Encoding::Binary:
        decodeBinary(body, bodyLength, &d);
        break;
    }
  } catch (const std::bad_alloc&) {
    part.Unlock();
    AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, __LINE__, "rtproc4");
    return ERR_MEMORY;
  }
  part.Unlock();
  squeeze(&d.out);

  // 7. The character set.
  if (encoding != Encoding::Binary) {
    // ASCII reads the same as UTF-8.
    if (asText || !(utf8 || ascii)) {
      if (!set.convertible()) return ERR_GENERAL;
      try {
        std::string translated = qxtext::ToLmbcs(d.out, ascii ? qxtext::FindCharset("UTF-8") : set);
        d.out.swap(translated);
      } catch (const std::bad_alloc&) {
        AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, __LINE__, "rtproc4");
        return ERR_MEMORY;
      }
      snprintf(replacementproperties, sizeof replacementproperties, "CharEncoding='raw' ");
      if (htmlAfter) {
        try {
          std::string utf8Text = qxtext::LmbcsToUtf8(d.out);
          d.out = linesAsHtml(utf8Text);
        } catch (const std::bad_alloc&) {
          AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, __LINE__, "rtproc4");
          return ERR_MEMORY;
        }
        snprintf(replacementproperties, sizeof replacementproperties, "Charset='utf-8'");
      }
    }
  }
  text->swap(d.out);
  if (plainOut != nullptr) *plainOut = plain;
  return NOERROR;
}

}  // namespace qxmime

STATUS ExtractMIMEPart_OneItem(NOTEHANDLE note, BLOCKID, BLOCKID value, DWORD valueLength, const char* contentType,
                               char** retBuffer, DWORD* retLength, LSXLsiSession* session) {
  if (retBuffer != nullptr) *retBuffer = nullptr;
  if (retLength != nullptr) *retLength = 0;
  if (retBuffer == nullptr || retLength == nullptr) return ERR_BAD_ARGUMENT;
  std::string text;
  const STATUS st = qxmime::ExtractPartText(note, value, valueLength, contentType, &text, nullptr, session);
  if (st != NOERROR) return st;
  return giveBuffer(text, retBuffer, retLength);
}

namespace {

/* Whether the node is a body part of the wanted type for the body: never
 * one the sender attached; text/plain also a bare "text" and text/x-.
 * *decided false for a wanted type the tree does not judge. */
bool bodyCandidate(const qxmime::PartNode& node, const char* wanted, bool* decided) {
  *decided = false;
  if (wanted == nullptr) return false;
  const bool html = strcasecmp(wanted, "text/html") == 0;
  const bool plain = isPlainType(wanted);
  if (!html && !plain) return false;
  if (node.damaged) return false;  // the extraction says what is wrong with it
  *decided = true;
  if (node.part_type != MIME_PART_BODY || node.disposition == "attachment") return false;
  return html ? node.media == "text/html" : qxmime::PlainTextMedia(node.media);
}

STATUS extractMimePart(NOTEHANDLE note, const char* itemName, const char* contentType, char** retBuffer,
                       DWORD* retLength, BOOL* retPlainText, LSXLsiSession* session, bool keepObjects,
                       DWORD* retIndex = nullptr) {
  if (itemName == nullptr || retBuffer == nullptr || retLength == nullptr) return ERR_BAD_ARGUMENT;
  const std::vector<qxmime::PartNode> tree = qxmime::ReadPartTree(note, itemName);
  DWORD emptyIndex = 0;
  const WORD nameLength = (WORD)strlen(itemName);
  BLOCKID first{}, value{};
  WORD type = 0;
  DWORD length = 0;
  if (NSFItemInfo(note, itemName, nameLength, &first, &type, &value, &length) != NOERROR) return NOERROR;
  if (type != TYPE_MIME_PART) return ERR_NOT_FOUND;

  const char* wanted = contentType;
  // An empty part (no text at all) is the body only when no part holds
  // text: a stray empty part must not stand in for the message's text.
  bool haveEmpty = false;
  std::string empty;
  bool emptyPlain = false;
  std::string emptyProperties;
  auto giveEmpty = [&]() -> STATUS {
    snprintf(replacementproperties, sizeof replacementproperties, "%s", emptyProperties.c_str());
    const STATUS given = giveBuffer(empty, retBuffer, retLength);
    if (given == NOERROR && retPlainText != nullptr) *retPlainText = emptyPlain ? TRUE : FALSE;
    if (given == NOERROR && retIndex != nullptr) *retIndex = emptyIndex;
    return given;
  };
  for (int pass = 0; pass < 2; ++pass) {
    bool otherType = false;
    BLOCKID item = first;
    STATUS walk = NSFItemInfo(note, itemName, nameLength, &item, &type, &value, &length);
    for (DWORD index = 0; walk == NOERROR; ++index) {
      *retBuffer = nullptr;
      *retLength = 0;
      std::string text;
      bool plain = false;
      bool decided = false;
      const bool candidate = index < tree.size() && bodyCandidate(tree[index], wanted, &decided);
      STATUS st = ERR_NOT_FOUND;
      if (!decided) {
        st = qxmime::ExtractPartText(note, value, length, wanted, &text, &plain, session, false, keepObjects);
      } else if (candidate) {
        st = qxmime::ExtractPartText(note, value, length, wanted, &text, &plain, session, false, keepObjects, true);
      }
      if (st == NOERROR && blankText(text)) {
        if (!haveEmpty) {
          haveEmpty = true;
          empty.swap(text);
          emptyPlain = plain;
          emptyProperties = replacementproperties;
          emptyIndex = index;
        }
      } else if (st == NOERROR) {
        const STATUS given = giveBuffer(text, retBuffer, retLength);
        if (given == NOERROR) {
          if (retPlainText != nullptr) *retPlainText = plain ? TRUE : FALSE;
          if (retIndex != nullptr) *retIndex = index;
          return NOERROR;
        }
      } else if (st == ERR_NOT_FOUND) {
        otherType = true;
      }
      walk = NSFItemInfoNext(note, item, itemName, nameLength, &item, &type, &value, &length);
    }
    if (walk != ERR_ITEM_NOT_FOUND) return walk;
    if (haveEmpty && pass == 1) return giveEmpty();
    if (!otherType) return haveEmpty ? giveEmpty() : (STATUS)ERR_ITEM_NOT_FOUND;
    if (pass == 0 && wanted != nullptr && strcasecmp(wanted, "text/html") == 0) {
      wanted = "text/plain";
      continue;
    }
    break;
  }
  if (haveEmpty) return giveEmpty();
  return ERR_NOT_FOUND;
}

}  // namespace

STATUS ExtractMimePart(NOTEHANDLE note, const char* itemName, const char* contentType, char** retBuffer,
                       DWORD* retLength, BOOL* retPlainText, LSXLsiSession* session) {
  return extractMimePart(note, itemName, contentType, retBuffer, retLength, retPlainText, session, false);
}

STATUS ExtractMimeBodyPart(NOTEHANDLE note, const char* itemName, const char* contentType, char** retBuffer,
                           DWORD* retLength, BOOL* retPlainText, LSXLsiSession* session, DWORD* retIndex) {
  return extractMimePart(note, itemName, contentType, retBuffer, retLength, retPlainText, session, false, retIndex);
}

namespace {

/* One item of a name among the note's items of that name. */
struct namedItem {
  const char* name = nullptr;
  WORD nameLength = 0;
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;

  /* The index-th item of the name (0 the first); the walk's status. */
  STATUS at(NOTEHANDLE note, const char* itemName, DWORD index) {
    name = itemName;
    nameLength = (WORD)strlen(itemName);
    STATUS walk = NSFItemInfo(note, name, nameLength, &item, &type, &value, &length);
    for (DWORD i = 0; walk == NOERROR && i < index; ++i) walk = next(note);
    return walk;
  }
  STATUS next(NOTEHANDLE note) {
    return NSFItemInfoNext(note, item, name, nameLength, &item, &type, &value, &length);
  }
};

}  // namespace

STATUS ExtractMimePlainTextAt(NOTEHANDLE note, const char* itemName, DWORD index, std::string* text,
                              LSXLsiSession* session) {
  if (itemName == nullptr || text == nullptr) return ERR_BAD_ARGUMENT;
  text->clear();
  namedItem part;
  const STATUS walk = part.at(note, itemName, index);
  if (walk != NOERROR) return walk == ERR_ITEM_NOT_FOUND ? (STATUS)ERR_NOT_FOUND : walk;
  if (part.type != TYPE_MIME_PART) return ERR_NOT_FOUND;
  return qxmime::ExtractPartText(note, part.value, part.length, "text/plain", text, nullptr, session, true, false,
                                 true);
}

STATUS ExtractMimePartKeepingObjects(NOTEHANDLE note, const char* itemName, const char* contentType,
                                     char** retBuffer, DWORD* retLength, BOOL* retPlainText,
                                     LSXLsiSession* session) {
  return extractMimePart(note, itemName, contentType, retBuffer, retLength, retPlainText, session, true);
}

STATUS ExtractMimePlainText(NOTEHANDLE note, const char* itemName, std::string* text, LSXLsiSession* session) {
  if (itemName == nullptr || text == nullptr) return ERR_BAD_ARGUMENT;
  text->clear();
  namedItem part;
  STATUS walk = part.at(note, itemName, 0);
  if (walk != NOERROR) return walk;
  if (part.type != TYPE_MIME_PART) return ERR_NOT_FOUND;
  bool haveEmpty = false;
  while (walk == NOERROR) {
    std::string one;
    const STATUS st =
        qxmime::ExtractPartText(note, part.value, part.length, "text/plain", &one, nullptr, session, true);
    if (st == NOERROR && !blankText(one)) {
      text->swap(one);
      return NOERROR;
    }
    if (st == NOERROR) haveEmpty = true;  // passed over while a part with text may follow
    else if (st != ERR_NOT_FOUND) return st;
    walk = part.next(note);
  }
  if (walk == ERR_ITEM_NOT_FOUND && haveEmpty) return NOERROR;
  return walk == ERR_ITEM_NOT_FOUND ? (STATUS)ERR_NOT_FOUND : walk;
}

void MimePartTextToUtf8(LSXLsiSession*, std::string* text) {
  if (text == nullptr || strncasecmp(replacementproperties, "CharEncoding='raw'", 18) != 0) return;
  std::string utf8 = qxtext::LmbcsToUtf8(*text);
  text->swap(utf8);
  snprintf(replacementproperties, sizeof replacementproperties, "Charset='utf-8'");
}
