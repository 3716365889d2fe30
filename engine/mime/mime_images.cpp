/*
 * Files and images inside a MIME body: inline attachment parts written to a
 * directory (or attached to the note), image parts decoded into a chain for
 * the HTML import and the cid: rewrite.
 *
 * The file names come from outside mail: only their last path component is
 * used, and a name that is empty, "." or ".." is replaced by "file001".
 */
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "engine/mime/mime_input.h"
#include "engine/mime/mime_header_params.h"
#include "engine/mime/mime_input_parts.h"
#include "engine/mime/mime_part_tree.h"
#include "engine/session/attachment_index.h"
#include "engine/session/attachment_names.h"
#include "engine/session/attachments.h"
#include "engine/session/charsets.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/output_files.h"
#include "engine/session/qxtext.h"
#include "platform/addin.h"
#include "platform/nls.h"
#include "platform/nsfitem.h"
#include "qxplenimar/base64.h"

namespace {

using qxmime::findNoCase;

constexpr DWORD kPartBodyMax = 65341;
/* A file name keeps at most 255 bytes, as a file system's name and every
 * other attachment name of the note do. */
constexpr size_t kNameRoom = QX_ATTACHMENT_NAME_MAX + 1;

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
    auto hex = [](char h) {
      const int lower = h | 0x20;
      return h >= '0' && h <= '9' ? h - '0' : lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
    };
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

/* The name with "-2", "-3" ... before its extension. */
std::string suffixed(const std::string& name, int n) {
  const size_t dot = name.rfind('.');
  const size_t cut = dot == std::string::npos || dot == 0 ? name.size() : dot;
  return name.substr(0, cut) + "-" + std::to_string(n) + name.substr(cut);
}

/* A part's transfer encoding, as its field names it. */
enum class Encoding { kNone, kBase64, kQuoted };

Encoding transferEncoding(const std::string& headers) {
  std::string value;
  if (!qxmime::HeaderField(headers, "Content-Transfer-Encoding", &value)) return Encoding::kNone;
  if (findNoCase(value, "base64") != std::string::npos) return Encoding::kBase64;
  if (findNoCase(value, "quoted-printable") != std::string::npos) return Encoding::kQuoted;
  return Encoding::kNone;
}

std::string decodeBody(const char* text, size_t length, Encoding encoding) {
  if (encoding == Encoding::kBase64) return base64Decode(text, length);
  if (encoding == Encoding::kQuoted) return quotedPrintableDecode(text, length);
  return std::string(text, length);
}

std::string toLmbcs(LSXLsiSession* session, const std::string& utf8) {
  // A UTF-8 character takes at most one and a half times its bytes in LMBCS.
  std::vector<char> out(utf8.size() * 2 + 4);
  const WORD n = ConvertBytesToLMBCS(session, utf8.data(), utf8.size(), out.data(),
                                     (WORD)std::min<size_t>(out.size(), 0xFFFF), NLS_CS_UTF8);
  return n > 0 ? std::string(out.data(), n) : utf8;
}

/* The file name the part gives (in any form, see PartFileName) in UTF-8,
 * cut to the name room between whole characters; "" when it gives none. */
std::string partFileNameUtf8(LSXLsiSession* session, const std::string& headers) {
  const std::string lmbcs = qxmime::PartFileName(session, headers);
  if (lmbcs.empty()) return std::string();
  std::vector<char> out(lmbcs.size() * 3 + 4);
  const WORD room = (WORD)std::min<size_t>(out.size(), 0xFFFF);
  const WORD length = (WORD)std::min<size_t>(lmbcs.size(), 0xFFFE);
  const WORD n = ConvertFromLMBCS(session, lmbcs.data(), length, out.data(), room, NLS_CS_UTF8);
  std::string name = n > 0 ? std::string(out.data(), strnlen(out.data(), n)) : lmbcs;
  cutUtf8(&name, kNameRoom);
  return name;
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

/* The bytes a part holds in its item, without the line break before the
 * boundary that ends it: that break belongs to the boundary (RFC 2046). A
 * part that opened at a boundary line is ended by one. */
std::string ownBody(const qxmime::LockedPart& part) {
  size_t n = part.body_length;
  if (part.header.wBoundaryLen > 0 && n > 0 && part.body[n - 1] == '\n')
    n -= n >= 2 && part.body[n - 2] == '\r' ? 2 : 1;
  return std::string(part.body, n);
}

/* A part's body as stored: its own bytes, or those of the object of the note
 * that holds a large part's (still transfer-encoded) text; that object goes
 * from the note with consume once read. */
STATUS storedPartText(NOTEHANDLE note, const qxmime::LockedPart& part, bool consume, std::string* stored) {
  bool isName = false;
  const std::string object = qxmime::FileObjectName(part, &isName);
  if (!isName) {
    *stored = ownBody(part);
    return NOERROR;
  }
  char* data = nullptr;
  DWORD size = 0;
  const STATUS read = ExtractFileToBuffer(note, object.c_str(), &data, &size, consume ? 1 : 0);
  if (read == NOERROR && data != nullptr) stored->assign(data, size);
  delete[] data;
  return read;
}

/* What one extraction of inline attachments has done so far: the names of
 * the files it wrote into the directory, and the note's files by name. */
struct InlineState {
  std::set<std::string> written;
  std::unique_ptr<AttachmentIndex> files;
  AttachmentIndex& index(NOTEHANDLE note) {
    if (!files) files = std::make_unique<AttachmentIndex>(note);
    return *files;
  }
};

/* One part: 546 when it is no inline attachment, else 0 or the status of
 * reading or storing it. Its headers are read as fields: the disposition
 * type, the media type, the file name in any form (RFC 2231, encoded
 * words), the transfer encoding. A part that gives no name is "file001";
 * a name this extraction already wrote gets "-2", "-3" ...; an empty part
 * without a name holds nothing to keep. */
STATUS extractInline(NOTEHANDLE note, BLOCKID value, DWORD valueLength, LSXLsiSession* session,
                     const char* directory, InlineState* state) {
  qxmime::LockedPart part;
  if (qxmime::LockPart(value, valueLength, &part) != NOERROR) return ERR_ITEM_NOT_FOUND;
  const MIME_PART& h = part.header;
  const std::string& headers = part.header_text;
  if (h.cPartType != MIME_PART_BODY || !(h.dwFlags & MIME_PART_HAS_HEADERS) ||
      (!(h.dwFlags & MIME_PART_BODY_IN_DBOBJECT) && part.body_length > kPartBodyMax) ||
      qxmime::DispositionType(headers) != "inline")
    return ERR_ITEM_NOT_FOUND;
  // An inline part is a file when its type or a name says so.
  const std::string given = partFileNameUtf8(session, headers);
  if (qxmime::MediaType(headers).compare(0, 12, "application/") != 0 && given.empty()) return ERR_ITEM_NOT_FOUND;
  const std::string name = safeFileName(given);
  const Encoding encoding = transferEncoding(headers);

  // The bytes: a large part keeps its encoded text in an object of the
  // note. Written out to a directory, the message stays as it is; made an
  // attachment, the part's object is replaced by it.
  const bool toDirectory = directory != nullptr && directory[0] != '\0';
  bool isName = false;
  const std::string object = qxmime::FileObjectName(part, &isName);
  std::string stored;
  const STATUS read = isName ? state->index(note).Read(object, &stored) : storedPartText(note, part, false, &stored);
  part.Unlock();
  if (read != NOERROR) return read;
  const std::string bytes = decodeBody(stored.data(), stored.size(), encoding);
  if (bytes.empty() && given.empty()) return NOERROR;

  // A file of the directory, else an attachment of the note.
  if (toDirectory) {
    std::string unique = name;
    for (int n = 2; n < 10000 && state->written.count(unique) != 0; ++n) unique = suffixed(name, n);
    MakeDirectoryIfNecessary(directory);
    std::string path = directory;
    if (path.back() != '/') path += '/';
    path += unique;
    FILE* file = CreateOutputStream(directory, path.c_str(), 0666);
    if (file != nullptr) {
      const size_t written = bytes.empty() ? 0 : fwrite(bytes.data(), 1, bytes.size(), file);
      const int closed = fclose(file);
      if (written == bytes.size() && closed == 0) {
        state->written.insert(unique);
        return NOERROR;
      }
      AddInLogMessageText("%s: Writing the attachment '%s' failed; it is attached to the note instead", ERR_IO,
                          ProductLabel(session), path.c_str());
      remove(path.c_str());
    }
  }
  // The same file already attached (an extraction run before) stays once;
  // another file of the same name gets a suffix.
  AttachmentIndex& files = state->index(note);
  std::string attached = toLmbcs(session, name);
  attached.resize(qxtext::CutBytes(attached, QX_ATTACHMENT_NAME_MAX));
  std::string unique = attached;
  for (int n = 2; n < 10000 && files.Contains(unique); ++n) {
    if (files.Holds(unique, bytes)) return NOERROR;
    unique = suffixed(attached, n);
  }
  if (isName && !toDirectory) files.Detach(object);
  DBHANDLE db = NULLHANDLE;
  NSFNoteGetInfo(note, _NOTE_DB, &db);
  return files.Add(db, unique, bytes);
}

}  // namespace

STATUS ExtractMIMEAttachments_OneItem(NOTEHANDLE note, BLOCKID, BLOCKID value, DWORD valueLength,
                                      mimeextract_info* context) {
  InlineState state;
  return extractInline(note, value, valueLength, context != nullptr ? context->session : nullptr,
                       context != nullptr ? context->directory : nullptr, &state);
}

STATUS ExtractMimeAttachments(NOTEHANDLE note, const char* itemName, const char* directory, LSXLsiSession* session) {
  InlineState state;
  bool mime = false;
  return walkParts(
      note, itemName,
      [&](BLOCKID, BLOCKID value, DWORD length) {
        return extractInline(note, value, length, session, directory, &state);
      },
      &mime, false);
}

/* ---- attached files ---- */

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
        // The name is looked up as it is stored: in the room of a name, cut
        // between whole characters.
        std::string name = safeFileName(given);
        name.resize(qxtext::CutBytes(name, QX_ATTACHMENT_NAME_MAX));
        if (FileAttachmentExistsFromInternal(note, name.data(), 0, 0)) return NOERROR;
        const Encoding encoding = transferEncoding(headers);
        std::string stored;
        const STATUS read = storedPartText(note, part, true, &stored);
        part.Unlock();
        if (read != NOERROR) return read;
        const std::string bytes = decodeBody(stored.data(), stored.size(), encoding);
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
STATUS refuseImage(LSXLsiSession* session, const std::string& headers, const std::string& media) {
  char local[QX_ERROR_TEXT_SIZE];
  char* text = session != nullptr ? session->error_text : local;
  const size_t room = session != nullptr ? sizeof session->error_text : sizeof local;
  if (media.compare(0, 9, "image/svg") == 0) {
    snprintf(text, room, "%s: Rendering skipped due to SVG images", ProductLabel(session));
  } else {
    // The type as the header writes it, with what follows it.
    std::string field;
    qxmime::HeaderField(headers, "Content-Type", &field);
    const size_t at = findNoCase(field, media.c_str());
    std::string quoted = (at != std::string::npos ? field.substr(at) : media).substr(0, 12);
    for (char& c : quoted)
      if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    snprintf(text, room, "%s: Rendering skipped due to unsupported image type '%s'", ProductLabel(session),
             quoted.c_str());
  }
  AddInLogMessageText("%s", ERR_RENDER_REFUSED, text);
  OmbryPostMessage(text);
  return ERR_RENDER_REFUSED;
}

/* The kind of an image type the import takes; 0 for any other. */
WORD imageKind(const std::string& media) {
  if (media == "image/gif") return QX_MIME_IMAGE_GIF;
  if (media == "image/jpeg" || media == "image/pjpeg" || media == "image/jpg") return QX_MIME_IMAGE_JPEG;
  if (media == "image/png" || media == "image/x-png") return QX_MIME_IMAGE_PNG;
  return 0;
}

}  // namespace

STATUS ExtractMIMEImages_OneItem(NOTEHANDLE note, BLOCKID, BLOCKID value, DWORD valueLength,
                                 mimeextract_info* context) {
  qxmime::LockedPart part;
  if (qxmime::LockPart(value, valueLength, &part) != NOERROR) return ERR_ITEM_NOT_FOUND;
  const MIME_PART& h = part.header;
  const std::string& headers = part.header_text;
  // The header fields as a reader takes them: the type of the
  // Content-Type field, not "image/" anywhere in the header text.
  const std::string media = qxmime::MediaType(headers);
  if (h.cPartType != MIME_PART_BODY || !(h.dwFlags & MIME_PART_HAS_HEADERS) || part.body_length > kPartBodyMax ||
      media.compare(0, 6, "image/") != 0)
    return ERR_ITEM_NOT_FOUND;
  LSXLsiSession* session = context != nullptr ? context->session : nullptr;

  // 1. The kind, the transfer encoding and the Content-ID.
  const WORD kind = imageKind(media);
  if (kind == 0) return refuseImage(session, headers, media);
  const Encoding encoding = transferEncoding(headers);
  std::string id;
  const bool haveId = qxmime::HeaderField(headers, "Content-ID", &id);
  while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.pop_back();
  while (!id.empty() && (id.front() == ' ' || id.front() == '\t')) id.erase(0, 1);
  const bool bracketed = id.size() >= 2 && id.front() == '<' && id.back() == '>';
  if (bracketed) id = id.substr(1, id.size() - 2);

  // 2. The bytes: a large part's in the note's object named by its body.
  std::string bytes;
  bool fromFile = false;
  STATUS result = NOERROR;
  bool isName = false;
  const std::string written = qxmime::FileObjectName(part, &isName);
  std::string lmbcsName;
  if (isName) {
    lmbcsName = toLmbcs(session, written);
    char* data = nullptr;
    DWORD size = 0;
    result = ExtractFileToBuffer(note, lmbcsName.c_str(), &data, &size, 0);
    const bool read = result == NOERROR && data != nullptr;
    // The object holds the body as the part would hold it inline.
    if (read) bytes = decodeBody(data, size, encoding);
    delete[] data;
    part.Unlock();
    if (!read) return result;
    fromFile = true;
  } else {
    const std::string own = ownBody(part);
    bytes = decodeBody(own.data(), own.size(), encoding);
    part.Unlock();
    // An attached image whose file the note holds already (named in the
    // disposition, in any form) is taken from that file, which leaves the
    // note; the part's own bytes stay when it cannot be read.
    std::string disposition;
    if (qxmime::DispositionType(headers) == "attachment" &&
        qxmime::HeaderField(headers, "Content-Disposition", &disposition) &&
        qxmime::HeaderParameter(disposition, "filename").found) {
      const std::string named = qxmime::PartFileName(session, headers);
      char* data = nullptr;
      DWORD size = 0;
      if (!named.empty() && ExtractFileToBuffer(note, named.c_str(), &data, &size, 1) == NOERROR && data != nullptr) {
        bytes.assign(data, size);
        fromFile = true;
      }
      delete[] data;
    }
  }
  // An empty part shows nothing.
  if (bytes.empty()) return result;

  // 3. The record.
  const char* directory = context != nullptr ? context->directory : nullptr;
  if (directory != nullptr && directory[0] != '\0') MakeDirectoryIfNecessary(directory);
  mimeimage_info* image = new (std::nothrow) mimeimage_info();
  if (image == nullptr) {
    AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, __LINE__, "rtproc4");
    return ERR_MEMORY;
  }
  image->kind = kind;
  image->from_file = fromFile ? 1 : 0;
  if (haveId && bracketed) image->content_id = copyText(id);
  if (isName) {
    image->file_name = copyText(lmbcsName);
    if (written != lmbcsName) image->second_name = copyText(written);
  } else if (haveId) {
    image->second_name = copyText(id);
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

  // 4. At the end of the chain.
  if (context != nullptr) {
    mimeimage_info** tail =
        context->images != nullptr && context->last != nullptr ? &context->last->next : &context->images;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = image;
    context->last = image;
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
    const std::string bytes = decodeBody(stored.data(), stored.size(), transferEncoding(node.headers));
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
