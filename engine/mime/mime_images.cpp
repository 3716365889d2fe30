/*
 * Files and images inside a MIME body: inline attachment parts written to a
 * directory (or attached to the note), image parts decoded into a chain for
 * the HTML import and the cid: rewrite.
 *
 * The file names come from outside mail: only their last path component is
 * used, and a name that is empty, "." or ".." is replaced by "file001".
 */
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/mime/mime_input.h"
#include "engine/mime/mime_header_params.h"
#include "engine/mime/mime_input_parts.h"
#include "engine/mime/mime_part_tree.h"
#include "engine/session/attachment_index.h"
#include "engine/session/attachments.h"
#include "engine/session/charsets.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/output_files.h"
#include "platform/addin.h"
#include "platform/nls.h"
#include "platform/nsfitem.h"
#include "qxplenimar/base64.h"

namespace {

using qxmime::findNoCase;

constexpr DWORD kPartBodyMax = 65341;
constexpr size_t kNameRoom = 132;

std::string base64Decode(const char* text, size_t length) {
  std::string out(length * 3 / 4 + 4, '\0');
  const int n = B64ToBinaryL(text, out.data(), (unsigned)length);
  out.resize(n > 0 ? (size_t)n : 0);
  return out;
}

/* The last component of a name the sender chose; "file001" for one that
 * names no file. */
std::string safeFileName(std::string name) {
  const size_t nul = name.find('\0');
  if (nul != std::string::npos) name.resize(nul);
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  if (name.empty() || name == "." || name == "..") return "file001";
  return name;
}

/* Cuts a UTF-8 text to at most room - 1 bytes without splitting a
 * character. */
void cutUtf8(std::string* text, size_t room) {
  if (text->size() < room) return;
  size_t n = room - 1;
  while (n > 0 && ((unsigned char)(*text)[n] & 0xC0) == 0x80) --n;
  text->resize(n);
}

/* The value of a parameter (filename= or name=) from its position: an
 * encoded word of UTF-8 base64 decoded, quotes and the backslashes that
 * escape within them removed; as UTF-8, cut between whole characters. */
std::string parameterValue(const std::string& headers, size_t p) {
  if (headers.size() - p >= 10 && strncasecmp(headers.data() + p, "=?UTF-8?B?", 10) == 0) {
    p += 10;
    size_t end = headers.find("?=", p);
    if (end == std::string::npos) end = headers.size();
    std::string name = base64Decode(headers.data() + p, end - p);
    const size_t nul = name.find('\0');
    if (nul != std::string::npos) name.resize(nul);
    cutUtf8(&name, kNameRoom);
    return name;
  }
  char quote = 0;
  if (p < headers.size() && (headers[p] == '\'' || headers[p] == '"')) quote = headers[p++];
  std::string raw;
  while (p < headers.size() && raw.size() < kNameRoom) {
    const char c = headers[p];
    if (c == '\r' || c == '\n' || c == '\0' || (quote != 0 && c == quote) || (quote == 0 && c == ';')) break;
    if (quote != 0 && c == '\\' && p + 1 < headers.size()) ++p;
    raw.push_back(headers[p]);
    ++p;
  }
  cutUtf8(&raw, kNameRoom);
  return raw;
}

std::string toLmbcs(LSXLsiSession* session, const std::string& utf8) {
  char out[kNameRoom * 3] = {};
  const WORD n = ConvertBytesToLMBCS(session, utf8.data(), utf8.size(), out, sizeof out, NLS_CS_UTF8);
  return n > 0 ? std::string(out, n) : utf8;
}

char* copyText(const std::string& text) {
  char* out = new (std::nothrow) char[text.size() + 1];
  if (out == nullptr) return nullptr;
  memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

void freeRecord(mimeimage_info* image) {
  delete[] image->data;
  delete[] image->content_id;
  delete[] image->file_name;
  delete[] image->second_name;
  delete image;
}

/* The walk of both extractors: the first item alone unless it is not of
 * the kind sought (546). */
template <typename OneItem>
STATUS walkParts(NOTEHANDLE note, const char* itemName, OneItem one, bool* firstIsMime, bool stopAtRefusal) {
  *firstIsMime = false;
  if (itemName == nullptr) return NOERROR;
  const WORD nameLength = (WORD)strlen(itemName);
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  if (NSFItemInfo(note, itemName, nameLength, &item, &type, &value, &length) != NOERROR) return NOERROR;
  if (type != TYPE_MIME_PART) return NOERROR;
  *firstIsMime = true;
  const STATUS first = one(item, value, length);
  if (first != ERR_ITEM_NOT_FOUND) return first;
  for (;;) {
    const STATUS walk = NSFItemInfoNext(note, item, itemName, nameLength, &item, &type, &value, &length);
    if (walk == ERR_ITEM_NOT_FOUND) return NOERROR;
    if (walk != NOERROR) return walk;
    const STATUS st = one(item, value, length);
    if (stopAtRefusal && st == ERR_RENDER_REFUSED) return st;
  }
}

}  // namespace

void FreeMimeImageChain(mimeimage_info* chain) {
  while (chain != nullptr) {
    mimeimage_info* next = chain->next;
    freeRecord(chain);
    chain = next;
  }
}

/* ---- inline attachments ---- */

namespace {

/* A part's body as stored: its own bytes, or those of the object of the note
 * that holds a large part's (still transfer-encoded) text; that object goes
 * from the note with consume once read. */
STATUS storedPartText(NOTEHANDLE note, const qxmime::LockedPart& part, bool consume, std::string* stored) {
  bool isName = false;
  const std::string object = qxmime::FileObjectName(part, &isName);
  if (!isName) {
    stored->assign(part.body, part.body_length);
    return NOERROR;
  }
  char* data = nullptr;
  DWORD size = 0;
  const STATUS read = ExtractFileToBuffer(note, object.c_str(), &data, &size, consume ? 1 : 0);
  if (read == NOERROR && data != nullptr) stored->assign(data, size);
  delete[] data;
  return read;
}

}  // namespace

STATUS ExtractMIMEAttachments_OneItem(NOTEHANDLE note, BLOCKID, BLOCKID value, DWORD valueLength,
                                      mimeextract_info* context) {
  qxmime::LockedPart part;
  if (qxmime::LockPart(value, valueLength, &part) != NOERROR) return ERR_ITEM_NOT_FOUND;
  const MIME_PART& h = part.header;
  const std::string& headers = part.header_text;
  const size_t disposition = findNoCase(headers, "Content-Disposition");
  if (h.cPartType != MIME_PART_BODY || !(h.dwFlags & MIME_PART_HAS_HEADERS) ||
      (!(h.dwFlags & MIME_PART_BODY_IN_DBOBJECT) && part.body_length > kPartBodyMax) ||
      (findNoCase(headers, "application/") == std::string::npos && findNoCase(headers, "name=") == std::string::npos) ||
      disposition == std::string::npos || findNoCase(headers, "inline", disposition) == std::string::npos)
    return ERR_ITEM_NOT_FOUND;
  LSXLsiSession* session = context != nullptr ? context->session : nullptr;

  // 1. Encoding. 2. The file name, in UTF-8: the file system's names; the
  // note's attachment is named in the platform's set.
  const bool base64 = findNoCase(headers, "base64") != std::string::npos;
  std::string name;
  const size_t filename = findNoCase(headers, "filename=");
  if (filename != std::string::npos) name = parameterValue(headers, filename + 9);
  name = safeFileName(name);

  // 3. The bytes: a large part keeps its encoded text in an object of the
  // note. Written out to a directory, the message stays as it is; made an
  // attachment, the part's object is replaced by it.
  const char* directory = context != nullptr ? context->directory : nullptr;
  const bool toDirectory = directory != nullptr && directory[0] != '\0';
  std::string stored;
  const STATUS read = storedPartText(note, part, !toDirectory, &stored);
  part.Unlock();
  if (read != NOERROR) return read;
  std::string bytes = base64 ? base64Decode(stored.data(), stored.size()) : stored;

  // 4. A file of the directory, else an attachment of the note.
  if (toDirectory) {
    MakeDirectoryIfNecessary(directory);
    std::string path = directory;
    if (path.back() != '/') path += '/';
    path += name;
    FILE* file = CreateOutputStream(directory, path.c_str(), 0666);
    if (file != nullptr) {
      const size_t written = bytes.empty() ? 0 : fwrite(bytes.data(), 1, bytes.size(), file);
      const int closed = fclose(file);
      if (written == bytes.size() && closed == 0) return NOERROR;
      AddInLogMessageText("%s: Writing the attachment '%s' failed; it is attached to the note instead", ERR_IO,
                          ProductLabel(session), path.c_str());
      remove(path.c_str());
    }
  }
  DBHANDLE db = NULLHANDLE;
  NSFNoteGetInfo(note, _NOTE_DB, &db);
  const std::string attached = toLmbcs(session, name);
  return CreateAttachmentBackendFromBuffer(db, note, attached.c_str(), bytes.data(), (int)bytes.size());
}

STATUS ExtractMimeAttachments(NOTEHANDLE note, const char* itemName, const char* directory, LSXLsiSession* session) {
  mimeextract_info context{session, directory, nullptr};
  bool mime = false;
  return walkParts(
      note, itemName,
      [&](BLOCKID item, BLOCKID value, DWORD length) {
        return ExtractMIMEAttachments_OneItem(note, item, value, length, &context);
      },
      &mime, false);
}

/* ---- attached files ---- */

namespace {

std::string quotedPrintableDecode(const char* text, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c != '=') {
      out += c;
      continue;
    }
    if (i + 1 < length && (text[i + 1] == '\r' || text[i + 1] == '\n')) {  // soft line break
      ++i;
      if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n') ++i;
      continue;
    }
    auto hex = [](char h) { return h >= '0' && h <= '9' ? h - '0' : (h | 0x20) >= 'a' && (h | 0x20) <= 'f' ? (h | 0x20) - 'a' + 10 : -1; };
    const int hi = i + 2 < length ? hex(text[i + 1]) : -1;
    const int lo = i + 2 < length ? hex(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      out += c;
      continue;
    }
    out += (char)(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

STATUS ExtractMimeAttachedFiles(NOTEHANDLE note, const char* itemName, LSXLsiSession* session) {
  bool mime = false;
  STATUS first = NOERROR;
  DBHANDLE db = NULLHANDLE;
  NSFNoteGetInfo(note, _NOTE_DB, &db);
  const STATUS walked = walkParts(
      note, itemName,
      [&](BLOCKID, BLOCKID value, DWORD length) -> STATUS {
        qxmime::LockedPart part;
        if (qxmime::LockPart(value, length, &part) != NOERROR) return ERR_ITEM_NOT_FOUND;
        const MIME_PART& h = part.header;
        const std::string& headers = part.header_text;
        if (h.cPartType != MIME_PART_BODY || !(h.dwFlags & MIME_PART_HAS_HEADERS) ||
            qxmime::DispositionType(headers) != "attachment")
          return ERR_ITEM_NOT_FOUND;
        // The name in any form a mailer writes it (RFC 2231, encoded words).
        std::string given = qxmime::PartFileName(session, headers);
        if (given.empty()) return ERR_ITEM_NOT_FOUND;
        const std::string name = safeFileName(given);
        char probe[256];
        snprintf(probe, sizeof probe, "%s", name.c_str());
        if (FileAttachmentExistsFromInternal(note, probe, 0, 0)) return NOERROR;
        const size_t cte = findNoCase(headers, "Content-Transfer-Encoding:");
        const bool base64 = cte != std::string::npos && findNoCase(headers, "base64", cte) != std::string::npos;
        const bool quoted =
            cte != std::string::npos && findNoCase(headers, "quoted-printable", cte) != std::string::npos;
        std::string stored;
        const STATUS read = storedPartText(note, part, true, &stored);
        part.Unlock();
        if (read != NOERROR) return read;
        const std::string bytes = base64   ? base64Decode(stored.data(), stored.size())
                                  : quoted ? quotedPrintableDecode(stored.data(), stored.size())
                                           : stored;
        const STATUS st = CreateAttachmentBackendFromBuffer(db, note, name.c_str(), bytes.data(), (int)bytes.size());
        if (st != NOERROR && first == NOERROR) first = st;
        return st;
      },
      &mime, false);
  return first != NOERROR ? first : walked;
}

/* ---- images ---- */

namespace {

/* The refusal of an image kind that cannot be used: the message in the
 * session's error text, the log and the message sink. */
STATUS refuseImage(LSXLsiSession* session, const std::string& headers, size_t type) {
  char local[QX_ERROR_TEXT_SIZE];
  char* text = session != nullptr ? session->error_text : local;
  const size_t room = session != nullptr ? sizeof session->error_text : sizeof local;
  if (findNoCase(headers, "image/svg") != std::string::npos) {
    snprintf(text, room, "%s: Rendering skipped due to SVG images", ProductLabel(session));
  } else {
    std::string quoted = headers.substr(type, 12);
    for (char& c : quoted)
      if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    snprintf(text, room, "%s: Rendering skipped due to unsupported image type '%s'", ProductLabel(session),
             quoted.c_str());
  }
  AddInLogMessageText("%s", ERR_RENDER_REFUSED, text);
  OmbryPostMessage(text);
  return ERR_RENDER_REFUSED;
}

}  // namespace

STATUS ExtractMIMEImages_OneItem(NOTEHANDLE note, BLOCKID, BLOCKID value, DWORD valueLength,
                                 mimeextract_info* context) {
  qxmime::LockedPart part;
  if (qxmime::LockPart(value, valueLength, &part) != NOERROR) return ERR_ITEM_NOT_FOUND;
  const MIME_PART& h = part.header;
  const std::string& headers = part.header_text;
  if (h.cPartType != MIME_PART_BODY || !(h.dwFlags & MIME_PART_HAS_HEADERS) || part.body_length > kPartBodyMax ||
      findNoCase(headers, "image/") == std::string::npos)
    return ERR_ITEM_NOT_FOUND;
  LSXLsiSession* session = context != nullptr ? context->session : nullptr;

  // 1. The header scan.
  bool base64 = false;
  WORD kind = 0;
  std::string contentId;
  bool haveContentId = false;
  for (size_t p = 0; p + 6 <= headers.size(); ++p) {
    const char* at = headers.data() + p;
    const size_t left = headers.size() - p;
    if (left >= 25 && strncasecmp(at, "Content-Transfer-Encoding", 25) == 0) {
      size_t end = headers.find(';', p);
      const size_t nextType = findNoCase(headers, "Content-type", p + 25);
      if (nextType != std::string::npos && (end == std::string::npos || nextType < end)) end = nextType;
      if (end == std::string::npos) end = headers.size();
      if (findNoCase(headers.substr(p, end - p), "base64") != std::string::npos) base64 = true;
    } else if (left >= 10 && strncasecmp(at, "Content-ID", 10) == 0) {
      const size_t open = headers.find('<', p);
      const size_t close = open == std::string::npos ? std::string::npos : headers.find('>', open);
      if (close != std::string::npos) {
        contentId = headers.substr(open + 1, close - open - 1);
        haveContentId = true;
      }
    } else if (kind == 0 && left >= 12 && strncasecmp(at, "Content-type", 12) == 0 && (left == 12 || at[12] != '-')) {
      // The type is this header's: up to its ";" or its line end.
      size_t end = headers.find_first_of(";\r\n", p);
      if (end == std::string::npos) end = headers.size();
      const size_t image = findNoCase(headers, "image/", p);
      if (image == std::string::npos || image >= end) continue;
      const char* t = headers.data() + image;
      const size_t tl = headers.size() - image;
      auto is = [&](const char* word) { return tl >= strlen(word) && strncasecmp(t, word, strlen(word)) == 0; };
      if (is("image/gif"))
        kind = QX_MIME_IMAGE_GIF;
      else if (is("image/jpeg") || is("image/pjpeg"))
        kind = QX_MIME_IMAGE_JPEG;
      else if (is("image/png") || is("image/x-png"))
        kind = QX_MIME_IMAGE_PNG;
      else
        return refuseImage(session, headers, image);
    }
  }
  // 2. No kind.
  if (kind == 0) return NOERROR;

  // 3. The bytes.
  std::string bytes;
  bool haveBytes = false, fromFile = false;
  STATUS result = NOERROR;
  bool isName = false;
  const std::string written = qxmime::FileObjectName(part, &isName);
  std::string lmbcsName;
  if (isName) {
    lmbcsName = toLmbcs(session, written);
    char* data = nullptr;
    DWORD size = 0;
    result = ExtractFileToBuffer(note, lmbcsName.c_str(), &data, &size, 0);
    if (result == NOERROR && data != nullptr) {
      // The object holds the body as the part would hold it inline.
      bytes = base64 ? base64Decode(data, size) : std::string(data, size);
      haveBytes = fromFile = true;
    }
    delete[] data;
  } else {
    bytes = base64 ? base64Decode(part.body, part.body_length) : std::string(part.body, part.body_length);
    haveBytes = true;
  }
  part.Unlock();
  if (!haveBytes) return result;

  // 4. The record.
  const char* directory = context != nullptr ? context->directory : nullptr;
  if (directory != nullptr && directory[0] != '\0') MakeDirectoryIfNecessary(directory);
  mimeimage_info* image = new (std::nothrow) mimeimage_info();
  if (image == nullptr) {
    AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, __LINE__, "rtproc4");
    return ERR_MEMORY;
  }
  image->kind = kind;
  image->from_file = fromFile ? 1 : 0;
  if (haveContentId) image->content_id = copyText(contentId);
  if (isName) {
    image->file_name = copyText(lmbcsName);
    if (written != lmbcsName) image->second_name = copyText(written);
  } else {
    // The rescan for the second name and a disposition's file object.
    for (size_t p = 0; p + 4 <= headers.size(); ++p) {
      const char* at = headers.data() + p;
      const size_t left = headers.size() - p;
      if (left >= 11 && strncasecmp(at, "Content-ID:", 11) == 0) {
        size_t s = p + 11;
        while (s < headers.size() && headers[s] == ' ') ++s;
        size_t e = s;
        while (e < headers.size() && headers[e] != ' ' && headers[e] != '\r' && headers[e] != '\n' && headers[e] != '\0')
          ++e;
        std::string id = headers.substr(s, e - s);
        if (!id.empty() && id.front() == '<') id.erase(0, 1);
        if (!id.empty() && id.back() == '>') id.pop_back();
        delete[] image->second_name;
        image->second_name = copyText(id);
      } else if (left >= 20 && strncasecmp(at, "Content-Disposition:", 20) == 0) {
        const size_t attachment = findNoCase(headers, "attachment", p + 20);
        const size_t inlined = findNoCase(headers, "inline", p + 20);
        if (attachment != std::string::npos && (inlined == std::string::npos || attachment < inlined)) {
          const size_t filename = findNoCase(headers, "filename=", attachment);
          if (filename != std::string::npos) {
            const std::string named = toLmbcs(session, parameterValue(headers, filename + 9));
            char* data = nullptr;
            DWORD size = 0;
            // The part's own bytes stay when no such object can be read.
            if (!named.empty() && ExtractFileToBuffer(note, named.c_str(), &data, &size, 1) == NOERROR &&
                data != nullptr) {
              bytes.assign(data, size);
              image->from_file = 1;
            }
            delete[] data;
          }
        } else if (inlined != std::string::npos) {
          const size_t filename = findNoCase(headers, "filename=", inlined);
          if (filename != std::string::npos) break;
        }
      }
    }
  }
  image->data = new (std::nothrow) unsigned char[bytes.size() + 1];
  if (image->data == nullptr) {
    freeRecord(image);
    AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, __LINE__, "rtproc4");
    return ERR_MEMORY;
  }
  memcpy(image->data, bytes.data(), bytes.size());
  image->data[bytes.size()] = 0;
  image->size = (DWORD)bytes.size();

  // 5. At the end of the chain.
  if (context != nullptr) {
    mimeimage_info** tail = &context->images;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = image;
  } else {
    freeRecord(image);
  }
  return result;
}

mimeimage_info* ExtractMimeImages(NOTEHANDLE note, const char* itemName, const char* directory, int,
                                  STATUS* status, LSXLsiSession* session) {
  mimeextract_info context{session, directory, nullptr};
  bool mime = false;
  const STATUS st = walkParts(
      note, itemName,
      [&](BLOCKID item, BLOCKID value, DWORD length) {
        return ExtractMIMEImages_OneItem(note, item, value, length, &context);
      },
      &mime, true);
  if (status != nullptr) {
    // A missing item reports 0; a first item that is no MIME part leaves
    // the status as it was.
    const bool missing = itemName == nullptr || !NSFItemIsPresent(note, itemName, (WORD)strlen(itemName));
    if (mime || missing) *status = st;
  }
  return context.images;
}

/* ---- every other part ---- */

namespace {

/* A name for a part that gives none, from its type and its place among the
 * leaf parts. */
std::string nameFromType(const std::string& media, unsigned leaf) {
  if (media == "message/rfc822") return "message.eml";
  if (media == "message/delivery-status") return "delivery-status.txt";
  if (media == "text/calendar") return "invite.ics";
  static const struct {
    const char* media;
    const char* extension;
  } kExtensions[] = {{"text/html", ".html"},       {"text/csv", ".csv"},       {"image/png", ".png"},
                     {"image/jpeg", ".jpg"},       {"image/gif", ".gif"},      {"application/pdf", ".pdf"},
                     {"application/zip", ".zip"},  {"text/", ".txt"},          {"message/", ".txt"}};
  std::string extension = ".bin";
  for (const auto& e : kExtensions)
    if (media.compare(0, strlen(e.media), e.media) == 0) {
      extension = e.extension;
      break;
    }
  return "part" + std::to_string(leaf) + extension;
}

/* The name with "-2", "-3" ... before its extension. */
std::string suffixed(const std::string& name, int n) {
  const size_t dot = name.rfind('.');
  const size_t cut = dot == std::string::npos || dot == 0 ? name.size() : dot;
  return name.substr(0, cut) + "-" + std::to_string(n) + name.substr(cut);
}

/* The image is one the body shows: its Content-ID or Content-Location is
 * referred to in the HTML. */
bool shownByBody(const qxmime::PartNode& node, const std::string& html) {
  if (html.empty() || node.media.compare(0, 6, "image/") != 0) return false;
  std::string value;
  if (qxmime::HeaderField(node.headers, "Content-ID", &value)) {
    if (!value.empty() && value.front() == '<') value.erase(0, 1);
    if (!value.empty() && value.back() == '>') value.pop_back();
    if (!value.empty() && findNoCase(html, ("cid:" + value).c_str()) != std::string::npos) return true;
  }
  if (qxmime::HeaderField(node.headers, "Content-Location", &value) && !value.empty() &&
      html.find(value) != std::string::npos)
    return true;
  return false;
}

/* The member of the multipart that holds the node (the multipart's child
 * on the way up), -1 when the node is not inside it. */
int memberOf(const std::vector<qxmime::PartNode>& tree, int node, int multipart) {
  for (int at = node, steps = 0; at >= 0 && steps <= (int)tree.size(); at = tree[at].parent, ++steps)
    if (tree[at].parent == multipart) return at;
  return -1;
}

}  // namespace

STATUS KeepOtherMimeParts(NOTEHANDLE note, const char* itemName, long bodyIndex, const std::string& bodyHtml,
                          LSXLsiSession* session) {
  const std::vector<qxmime::PartNode> tree = qxmime::ReadPartTree(note, itemName);
  if (tree.empty()) return NOERROR;
  const int body = bodyIndex >= 0 && bodyIndex < (long)tree.size() ? (int)bodyIndex : -1;
  // The multipart/alternative whose member is rendered: its other members
  // are the same message in another form.
  int alternative = -1;
  for (int at = body >= 0 ? tree[body].parent : -1; at >= 0; at = tree[at].parent)
    if (tree[at].media == "multipart/alternative") {
      alternative = at;
      break;
    }
  const int bodyMember = alternative >= 0 ? memberOf(tree, body, alternative) : -1;
  DBHANDLE db = NULLHANDLE;
  NSFNoteGetInfo(note, _NOTE_DB, &db);
  // The note's files by name, read once: a message may hold thousands.
  AttachmentIndex files(note);

  STATUS first = NOERROR;
  const WORD nameLength = (WORD)strlen(itemName);
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  STATUS walk = NSFItemInfo(note, itemName, nameLength, &item, &type, &value, &length);
  unsigned leaf = 0;
  for (int i = 0; walk == NOERROR && i < (int)tree.size();
       ++i, walk = NSFItemInfoNext(note, item, itemName, nameLength, &item, &type, &value, &length)) {
    const qxmime::PartNode& node = tree[i];
    if (node.damaged || node.part_type != MIME_PART_BODY) continue;
    ++leaf;
    if (i == body || shownByBody(node, bodyHtml)) continue;
    bool calendar = false;
    if (alternative >= 0 && qxmime::Within(tree, i, alternative) && memberOf(tree, i, alternative) != bodyMember) {
      // Another form of the rendered text; an invitation is more than that.
      if (node.media != "text/calendar") continue;
      calendar = true;
    }
    qxmime::LockedPart part;
    if (qxmime::LockPart(value, length, &part) != NOERROR) continue;
    std::string given = calendar ? std::string() : qxmime::PartFileName(session, node.headers);
    std::string name = given.empty() ? nameFromType(node.media, leaf) : safeFileName(given);
    bool isName = false;
    const std::string object = qxmime::FileObjectName(part, &isName);
    // A body kept as the note's own attachment of that name is kept so.
    if (isName && object == name && files.Contains(name)) continue;
    std::string stored;
    STATUS read = NOERROR;
    if (isName)
      read = files.Read(object, &stored);
    else
      stored.assign(part.body, part.body_length);
    part.Unlock();
    if (read != NOERROR) {
      if (first == NOERROR) first = read;
      continue;
    }
    // The line break before the next boundary belongs to the boundary.
    if (node.parent >= 0 && !isName) {
      if (stored.size() >= 2 && stored.compare(stored.size() - 2, 2, "\r\n") == 0)
        stored.resize(stored.size() - 2);
      else if (!stored.empty() && stored.back() == '\n')
        stored.pop_back();
    }
    std::string encoding;
    qxmime::HeaderField(node.headers, "Content-Transfer-Encoding", &encoding);
    const bool base64 = findNoCase(encoding, "base64") != std::string::npos;
    const bool quoted = findNoCase(encoding, "quoted-printable") != std::string::npos;
    const std::string bytes = base64   ? base64Decode(stored.data(), stored.size())
                              : quoted ? quotedPrintableDecode(stored.data(), stored.size())
                                       : stored;
    if (bytes.empty() && given.empty()) continue;  // nothing to keep
    // The same file already kept (a conversion run before) stays once;
    // another file of the same name gets a suffix.
    std::string unique = name;
    bool same = false;
    for (int n = 2; n < 10000 && files.Contains(unique); ++n) {
      if ((same = files.Holds(unique, bytes))) break;
      unique = suffixed(name, n);
    }
    if (same) continue;
    // The object held the part's text; the file replaces it.
    if (isName) files.Detach(object);
    const STATUS st = files.Add(db, unique, bytes);
    if (st != NOERROR && first == NOERROR) first = st;
  }
  if (walk != NOERROR && walk != ERR_ITEM_NOT_FOUND && first == NOERROR) first = walk;
  return first;
}
