/*
 * The mixed section of a MIME message: the note's file attachments (first
 * those the body shows in file hotspots, in record order, then the rest in
 * the order of the note's attachment chain) and the link files the mail
 * layer attached for this conversion, in note, file, buffer and JSON form.
 *
 * Names that are not plain printable ASCII (accented letters, a double
 * quote, a backslash, control characters) are written as encoded words, so
 * that no name can break out of its quoted parameter or its Content-ID.
 */
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/mime/mime_context.h"
#include "engine/mime/mime_related.h"
#include "engine/mime/mime_json.h"
#include "engine/mime/mime_output.h"
#include "engine/mime/mime_parts.h"
#include "engine/mime/mime_sections.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/attachment_info.h"
#include "engine/session/attachments.h"
#include "engine/session/charsets.h"
#include "engine/session/name_tables.h"
#include "engine/session/property_strings.h"
#include "engine/session/record_chain.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/nsf.h"
#include "qxplenimar/base64.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtitem.h"

using qxbytes::getU16;

namespace {

constexpr WORD kCharsetUtf8 = 171;
constexpr size_t kNameMax = 255;

/* The two strings of a file hotspot's data: stored name, then file name. */
bool hotspotNames(const record_storage* n, std::string* stored, std::string* file) {
  if (n->length < HOTSPOTBEGIN_SIZE) return false;
  const WORD type = getU16(n->data, HOTSPOTBEGIN_TYPE);
  const WORD length = getU16(n->data, HOTSPOTBEGIN_DATALENGTH);
  if ((type != 4 && type != 10) || length == 0) return false;
  const DWORD room = n->length - HOTSPOTBEGIN_SIZE < length ? n->length - HOTSPOTBEGIN_SIZE : length;
  const char* data = n->data + HOTSPOTBEGIN_SIZE;
  const size_t first = strnlen(data, room);
  stored->assign(data, first < kNameMax ? first : kNameMax);
  file->clear();
  if (first + 1 < room) {
    const size_t second = strnlen(data + first + 1, room - first - 1);
    file->assign(data + first + 1, second < kNameMax ? second : kNameMax);
  }
  if (file->empty()) *file = *stored;
  return !stored->empty();
}

attachmentchain_info* chainOf(mimeconvert_info* ctx) {
  OmbryRTItem* item = ctx->item;
  return item != nullptr && item->internal != nullptr ? item->internal->attachment_chain : nullptr;
}

/* A name's form in headers: as it is, or an encoded word of its UTF-8
 * (the Content-ID); and as a parameter value, a quoted string. */
struct headerNames {
  std::string stored;
  std::string file;
  std::string storedParameter;
  std::string fileParameter;
  bool encoded = false;
};

/* A parameter value as an RFC 2045 quoted string: a double quote or a
 * backslash inside it is escaped, so that a name (or a setting) holding one
 * cannot end the value early; a control character becomes a blank. */
std::string quotedParameter(const std::string& value) {
  std::string out = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += (unsigned char)c < 0x20 || c == 0x7F ? ' ' : c;
  }
  return out + "\"";
}

bool asciiName(const std::string& lmbcs, const std::string& utf8) {
  if (lmbcs != utf8) return false;
  for (unsigned char c : utf8)
    if (c < 0x20 || c >= 0x7F) return false;
  return true;
}

bool plainName(const std::string& lmbcs, const std::string& utf8) {
  if (lmbcs != utf8) return false;
  for (unsigned char c : utf8)
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
  return true;
}

std::string encodedWord(LSXLsiSession* session, const std::string& utf8) {
  std::string text(((utf8.size() + 2) / 3) * 4 + 8, '\0');
  text.resize(GenerateBase64StreamFromBuffer(session, text.data(), utf8.data(), (int)utf8.size(), nullptr, 1, 0));
  return "=?UTF-8?B?" + text + "?=";
}

headerNames namesFor(mimeconvert_info* ctx, const std::string& stored, const std::string& file) {
  char a[3 * 256 + 4], b[3 * 256 + 4];
  const WORD na = ConvertFromLMBCS(ctx->session, stored.c_str(), (WORD)stored.size(), a, sizeof a, kCharsetUtf8);
  const WORD nb = ConvertFromLMBCS(ctx->session, file.c_str(), (WORD)file.size(), b, sizeof b, kCharsetUtf8);
  const std::string ua(a, na), ub(b, nb);
  headerNames h;
  h.encoded = !plainName(stored, ua) || !plainName(file, ub);
  h.stored = h.encoded ? encodedWord(ctx->session, ua) : stored;
  h.file = h.encoded ? encodedWord(ctx->session, ub) : file;
  // Parameters: names beyond ASCII keep their encoded words; ASCII names
  // are written as they are, quotes and backslashes escaped.
  const bool ascii = asciiName(stored, ua) && asciiName(file, ub);
  h.storedParameter = quotedParameter(ascii ? stored : encodedWord(ctx->session, ua));
  h.fileParameter = quotedParameter(ascii ? file : encodedWord(ctx->session, ub));
  return h;
}

std::string contentType(const std::string& file) {
  if (file.size() > 4 && strcasecmp(file.c_str() + file.size() - 4, ".txt") == 0) return "text/plain";
  return LookupContentType(file.c_str());
}

/* A message that may travel as it stands, with its line ends made the
 * road's: a header field first, no NUL, no bare CR, lines of at most 998
 * octets. message/rfc822 allows no base64 (RFC 2046), so only such a
 * message is sent with its type; any other file of that type (a mailbox
 * copy beginning "From ", binary bytes) goes as application/octet-stream.
 * eightBit tells whether a byte beyond ASCII is in it. */
bool sendableMessage(const std::string& bytes, bool* eightBit) {
  *eightBit = false;
  size_t name = 0;
  while (name < bytes.size() && bytes[name] > ' ' && bytes[name] < 127 && bytes[name] != ':') ++name;
  if (name == 0 || name >= bytes.size() || bytes[name] != ':') return false;
  size_t line = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = (unsigned char)bytes[i];
    if (c == '\0') return false;
    if (c == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n')) return false;
    if (c >= 0x80) *eightBit = true;
    if (c == '\n') {
      line = 0;
    } else if (c != '\r' && ++line > 998) {
      return false;
    }
  }
  return true;
}

/* The bytes of an attachment of the note; false when they cannot be read
 * without a key. */
bool attachmentBytes(NOTEHANDLE note, const std::string& stored, std::string* bytes) {
  char* data = nullptr;
  DWORD size = 0;
  const bool read = ExtractFileToBuffer(note, stored.c_str(), &data, &size, 0) == NOERROR && data != nullptr;
  if (read) bytes->assign(data, size);
  delete[] data;
  return read;
}

/* The message's lines with the road's line ends, in pieces that fit any
 * output buffer, the last line ended. */
void writeMessageText(mimeconvert_info* ctx, const std::string& bytes) {
  std::string piece;
  for (size_t at = 0; at < bytes.size() && !ctx->failed;) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    size_t text = end;
    if (text > at && bytes[text - 1] == '\r') --text;
    piece.append(bytes, at, text - at);
    piece += ctx->line_end;
    at = end + 1;
    if (piece.size() >= 2048 || at >= bytes.size()) {
      MimeOutBody(ctx, piece.data(), piece.size());
      piece.clear();
    }
  }
}

bool imageName(const std::string& file) {
  const size_t dot = file.rfind('.');
  if (dot == std::string::npos) return false;
  const char* ext = file.c_str() + dot;
  return strcmp(ext, ".gif") == 0 || strcmp(ext, ".png") == 0 || strcmp(ext, ".jpg") == 0 || strcmp(ext, ".jpeg") == 0;
}

/* The names of the link files attached for this conversion: the last count
 * attachments whose names end ".ndl", in item order; "Link<n>.ndl" when the
 * note holds fewer. */
std::vector<std::string> linkFileNames(mimeconvert_info* ctx) {
  std::vector<std::string> found;
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  const WORD n = (WORD)strlen(ITEM_NAME_ATTACHMENT);
  STATUS st = NSFItemInfo(ctx->note, ITEM_NAME_ATTACHMENT, n, &item, &type, &value, &length);
  while (st == NOERROR) {
    char stored[MAXPATH + 1] = "";
    if (AttachmentItemInfo(ctx->note, item, nullptr, stored, sizeof stored) == NOERROR) {
      const size_t len = strlen(stored);
      if (len > 4 && strcasecmp(stored + len - 4, ".ndl") == 0) found.push_back(stored);
    }
    st = NSFItemInfoNext(ctx->note, item, ITEM_NAME_ATTACHMENT, n, &item, &type, &value, &length);
  }
  std::vector<std::string> names;
  if (found.size() >= ctx->link_files) {
    names.assign(found.end() - ctx->link_files, found.end());
  } else {
    for (WORD i = 1; i <= ctx->link_files; ++i) {
      char name[32];
      snprintf(name, sizeof name, "Link%u.ndl", (unsigned)i);
      names.push_back(name);
    }
  }
  return names;
}

struct mixedRun {
  mimeconvert_info* ctx;
  bool note, file, buffer, json;
  const char* M;
  std::string handling; /* AttachmentHandling= */
  const ENCRYPTION_KEY* key;
};

bool fileOutputWrites(mixedRun* m, bool hotspot) {
  mimeconvert_info* ctx = m->ctx;
  const char* h = m->handling.c_str();
  if (m->handling.empty()) return true;
  const bool place = stristr(h, "PLACE") != nullptr, disk = stristr(h, "DISK") != nullptr;
  if (!hotspot) return place || disk;
  const bool mailFile = ctx->mailbox_mode || stristr(ctx->target_name, ".mht") != nullptr ||
                        stristr(ctx->target_name, ".eml") != nullptr || stristr(ctx->target_name, ".mbox") != nullptr;
  return mailFile ? place : disk;
}

/* A missing attachment leaves its part empty and is reported. */
void failedRead(mimeconvert_info* ctx, int result, const std::string& stored) {
  if (result == ERR_NOT_FOUND) {
    AddInLogMessageText("%s: MIME conversion: the attachment %s cannot be read", ERR_NOT_FOUND,
                        ctx->session != nullptr ? ctx->session->product_label : "", stored.c_str());
    MimeFail(ctx, ERR_NOT_FOUND);
  }
}

void writeAttachment(mixedRun* m, const std::string& stored, const std::string& file, bool hotspot) {
  mimeconvert_info* ctx = m->ctx;
  const headerNames h = namesFor(ctx, stored, file);
  std::string type = contentType(file);
  NOTEHANDLE source = ctx->eval_note != NULLHANDLE ? ctx->eval_note : ctx->note;
  // An attached message keeps its type where it can go unencoded.
  std::string message;
  bool eightBit = false;
  if (type.compare(0, 8, "message/") == 0 &&
      (m->json || !attachmentBytes(source, stored, &message) || !sendableMessage(message, &eightBit))) {
    type = "application/octet-stream";
    message.clear();
  }
  const bool unencoded = !message.empty();
  if (m->json) {
    if (!fileOutputWrites(m, hotspot)) return;
    MimeJsonOpenObject(ctx);
    MimeJsonMember(ctx, "contentType", (type + "; name=" + h.storedParameter).c_str());
    MimeJsonMember(ctx, "contentID", h.stored.c_str());
    MimeJsonMember(ctx, "contentDisposition", ("attachment; filename=" + h.fileParameter).c_str());
    MimeJsonMember(ctx, "contentTransferEncoding", "base64");
    MimeJsonOpenData(ctx, "data");
    fflush(ctx->file);
    const int result = GenerateBase64StreamFromAttachment(ctx->session, source, nullptr, stored.c_str(), m->key,
                                                          ctx->file, 3);
    failedRead(ctx, result, stored);
    MimeJsonCloseData(ctx);
    MimeJsonMember(ctx, "boundary", m->M);
    MimeJsonCloseObject(ctx);
    return;
  }
  const std::string names =
      "name=" + h.storedParameter + "\nContent-Disposition: attachment; filename=" + h.fileParameter;
  if (unencoded && (m->file || m->buffer)) {
    if (m->file && !fileOutputWrites(m, hotspot)) return;
    const char* L = ctx->line_end;
    MimeOutFlush(ctx);
    MimeOutString(ctx, ("--" + std::string(m->M) + L + "Content-Type: " + type + "; name=" + h.storedParameter + L +
                        "Content-Disposition: attachment; filename=" + h.fileParameter + L +
                        "Content-Transfer-Encoding: " + (eightBit ? "8bit" : "7bit") + L + "Content-ID: <" +
                        h.stored + ">" + L + L)
                           .c_str());
    writeMessageText(ctx, message);
    if (m->file && ferror(ctx->file)) MimeWriteFailed(ctx, errno);
    return;
  }
  if (m->file) {
    if (!fileOutputWrites(m, hotspot)) return;
    MimeOutString(ctx, ("--" + std::string(m->M) + "\nContent-Type: " + type + "; " + names +
                        "\nContent-Transfer-Encoding: base64\nContent-ID: <" + h.stored + ">\n\n")
                           .c_str());
    fflush(ctx->file);
    const int result = GenerateBase64StreamFromAttachment(ctx->session, source, nullptr, stored.c_str(), m->key,
                                                          ctx->file, 1);
    if (ferror(ctx->file)) MimeWriteFailed(ctx, errno);
    failedRead(ctx, result, stored);
    return;
  }
  if (m->note) {
    if (stristr(stored.c_str(), ".icon.gif") != nullptr || stristr(file.c_str(), ".icon.gif") != nullptr) return;
    MimeAddNotePart(ctx, MIME_PART_HAS_HEADERS | MIME_PART_BODY_IN_DBOBJECT | MIME_PART_SHARED_DBOBJECT,
                    MIME_PART_BODY, "--" + std::string(m->M) + "\r\n",
                    "Content-Type: " + type + "; name=" + h.storedParameter +
                        "\r\nContent-Disposition: attachment; filename=" + h.fileParameter +
                        "\r\nContent-Transfer-Encoding: binary\r\nContent-ID: <" + h.stored + ">\r\n\r\n",
                    stored);
    return;
  }
  if (!m->buffer) return;
  MimeOutFlush(ctx);
  MimeOutString(ctx, ("--" + std::string(m->M) + "\nContent-Type: " + type + "; " + names +
                      "\nContent-Transfer-Encoding: base64\nContent-ID: <" + h.stored + ">\n\n")
                         .c_str());
  MimeOutFlush(ctx);
  if (stristr(m->handling.c_str(), "DISK") == nullptr) {
    ctx->session->CopyToCachedStuff((DWORD)stored.size() + 1, "ActOnText", stored.c_str(), 2);
  } else {
    const int result =
        GenerateBase64StreamFromAttachmentToCache(ctx->session, source, "ActOnText", stored.c_str(), m->key, 1);
    failedRead(ctx, result, stored);
  }
}

void writeLinkFile(mixedRun* m, const std::string& name) {
  mimeconvert_info* ctx = m->ctx;
  // The name comes from a setting (the link text): any character may be in it.
  const headerNames h = namesFor(ctx, name, name);
  MimeAddNotePart(ctx, MIME_PART_HAS_HEADERS | MIME_PART_BODY_IN_DBOBJECT | MIME_PART_SHARED_DBOBJECT, MIME_PART_BODY,
                  "--" + std::string(m->M) + "\r\n",
                  "Content-Type: application/vnd.vovar-notes; name=" + h.storedParameter +
                      "\r\nContent-Disposition: attachment; filename=" + h.fileParameter +
                      "\r\nContent-Transfer-Encoding: binary\r\n\r\n",
                  name);
}

}  // namespace

void MimeMarkAttachmentReferenced(mimeconvert_info* ctx, const record_storage* hotspot) {
  std::string stored, file;
  if (!hotspotNames(hotspot, &stored, &file)) return;
  for (attachmentchain_info* e = chainOf(ctx); e != nullptr; e = e->next)
    if (stored == e->stored_name) e->referenced = 1;
}

STATUS GenerateMIMEAttachmentParts(mimeconvert_info* ctx, const mimework_info* work) {
  mixedRun run{};
  mixedRun* m = &run;
  m->ctx = ctx;
  m->note = ctx->target == MIME_TARGET_NOTE;
  m->file = ctx->target == MIME_TARGET_FILE;
  m->buffer = ctx->target == MIME_TARGET_BUFFER;
  m->json = ctx->json != 0 && m->file;
  m->M = ctx->mixed_boundary;
  m->key = ctx->item->AutoDecrypt == 1 ? &ctx->item->decryption_key : nullptr;
  ctx->attachment_parts = 0;
  {
    char value[64] = "";
    if (ExtractProperty_s(ctx->render_options, "AttachmentHandling=", value, sizeof value - 1)) m->handling = value;
  }
  // Link files go in their own parts (note output), so the attachment
  // passes leave them out there; elsewhere they are attachments like any.
  std::vector<std::string> links;
  if (ctx->link_files != 0) links = linkFileNames(ctx);
  auto isLinkFile = [&](const std::string& name) {
    if (!m->note) return false;
    for (const std::string& l : links)
      if (l == name) return true;
    return false;
  };

  bodycontext_info* records = work->records;
  for (record_storage* n = GetNextCDRecord(records, nullptr); n != nullptr && records != nullptr;
       n = GetNextCDRecord(records, n)) {
    if ((WORD)n->signature != SIG_CDHOTSPOTBEGIN) continue;
    std::string stored, file;
    if (!hotspotNames(n, &stored, &file)) continue;
    ++ctx->attachment_parts;
    for (attachmentchain_info* e = chainOf(ctx); e != nullptr; e = e->next)
      if (stored == e->stored_name) e->referenced = 1;
    if (isLinkFile(stored)) continue;
    if (ctx->use_attached_images && imageName(file)) continue;
    writeAttachment(m, stored, file, true);
  }
  for (attachmentchain_info* e = chainOf(ctx); e != nullptr; e = e->next) {
    if (e->referenced) continue;
    e->referenced = 1;
    ++ctx->attachment_parts;
    const std::string stored = e->stored_name;
    const std::string file = e->mime_name[0] != '\0' ? e->mime_name : e->stored_name;
    if (isLinkFile(stored)) continue;
    if (ctx->use_attached_images && imageName(file)) continue;
    writeAttachment(m, stored, file, false);
  }
  if (m->note)
    for (const std::string& name : links) {
      if (ctx->failed) break;
      writeLinkFile(m, name);
    }
  return ctx->failed ? ctx->status : NOERROR;
}
