/*
 * Link and attachment properties at the record (codes 15, 55, 12, 66, 70
 * and 65): where a doclink points, its anchor, hint server and popup text,
 * a link's URL (replaced by code 55), and the name, size and dates of the
 * files that the target's file hotspots and storage links name.
 *
 * Readers of one value stop at the first record that yields it; the file
 * sizes are summed over every file hotspot of the target.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/records/operation_codes.h"
#include "engine/records/property_actions.h"
#include "engine/session/attachments.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/formula.h"
#include "platform/osmem.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

using qxbytes::getU16;
using qxbytes::getU32;
using qxbytes::putU16;
using qxbytes::putU32;

namespace {

/* Property ids that travel in number 1. */
constexpr LONG kNoteUnid = 2322;
constexpr LONG kReplicaId = 2323;
constexpr LONG kViewUnid = 2324;
constexpr LONG kOleName = 2326;
constexpr LONG kFileName = 2337;
constexpr LONG kAnchorText = 2338;
constexpr LONG kHintServer = 2339;
constexpr LONG kPopupText = 2340;
constexpr LONG kUrl = 2341;
constexpr LONG kOriginalFileName = 2621;
constexpr LONG kCreated = 2627;
/* Hotspot types and flags. */
constexpr WORD kTypeFile = 4;
constexpr WORD kTypeFileV4 = 10;
constexpr WORD kTypeUrl = 11;
constexpr DWORD kFlagUrl = 0x1000;
constexpr DWORD kFlagFormula = 0x10;
/* Storage-link kinds that name a file. */
constexpr WORD kStorageFile = 1;
constexpr WORD kStorageFile6 = 6;

/* A text inside a record: where it starts and its length. */
struct Text {
  const char* bytes;
  DWORD length;
};

bool isHotspotBegin(WORD signature) { return signature == SIG_CDHOTSPOTBEGIN || signature == SIG_CDV4HOTSPOTBEGIN; }

bool isResource(WORD signature) {
  return signature == SIG_CDRESOURCE || signature == SIG_CDRESOURCE_FF71 || signature == SIG_CDRESOURCE_FF78 ||
         signature == SIG_CDRESOURCE_FF5A;
}

/* The hotspot's type, or 0 for a record too short to be one. */
WORD hotspotType(const char* record, DWORD length) {
  return length >= HOTSPOTBEGIN_SIZE ? getU16(record, HOTSPOTBEGIN_TYPE) : 0;
}

bool isUrlHotspot(const char* record, WORD signature, DWORD length) {
  return isHotspotBegin(signature) && hotspotType(record, length) == kTypeUrl &&
         (getU32(record, HOTSPOTBEGIN_FLAGS) & kFlagUrl) != 0;
}

bool isFileHotspot(const char* record, WORD signature, DWORD length) {
  const WORD type = hotspotType(record, length);
  return isHotspotBegin(signature) && (type == kTypeFile || type == kTypeFileV4);
}

/* The resource's type, or 0 for one too short. */
WORD resourceType(const char* record, WORD signature, DWORD length) {
  return isResource(signature) && length >= CDRESOURCE_SIZE ? getU16(record, CDRESOURCE_TYPE) : 0;
}

/* A resource's hints and data, each within the record (else empty); the
 * data begins after the hints, skip bytes further in. */
struct ResourceParts {
  Text server{nullptr, 0};
  Text file{nullptr, 0};
  DWORD data_at = 0;  /* 0 when the hints pass the record's end */
};

ResourceParts resourceParts(const char* record, DWORD length) {
  ResourceParts parts;
  const DWORD server = getU16(record, CDRESOURCE_SERVERHINT);
  const DWORD file = getU16(record, CDRESOURCE_FILEHINT);
  if (TextWithin(CDRESOURCE_DATA, server, length) != server || TextWithin(CDRESOURCE_DATA + server, file, length) != file)
    return parts;
  parts.server = {record + CDRESOURCE_DATA, server};
  parts.file = {record + CDRESOURCE_DATA + server, file};
  parts.data_at = CDRESOURCE_DATA + server + file;
  return parts;
}

/* The hotspot's data within the record. */
Text hotspotData(const char* record, DWORD length) {
  if (length < HOTSPOTBEGIN_SIZE) return {nullptr, 0};
  return {record + HOTSPOTBEGIN_SIZE, TextWithin(HOTSPOTBEGIN_SIZE, getU16(record, HOTSPOTBEGIN_DATALENGTH), length)};
}

/* The zero-terminated text at the start of bytes (at most length). */
DWORD cString(const char* bytes, DWORD length) {
  const void* nul = memchr(bytes, '\0', length);
  return nul != nullptr ? (DWORD)(static_cast<const char*>(nul) - bytes) : length;
}

/* The attachment name of a file hotspot's data: the second text when asked
 * and present, else the first. */
Text attachmentName(const Text& data, bool original) {
  const DWORD first = cString(data.bytes, data.length);
  if (original && data.length > first + 1)
    return {data.bytes + first + 1, cString(data.bytes + first + 1, data.length - first - 1)};
  return {data.bytes, first};
}

/* ---- code 15 ---- */

/* The n-th (0-based) zero-terminated text of a link's text area; empty when
 * the area runs out first. */
Text areaText(const char* area, DWORD length, int wanted) {
  DWORD at = 0;
  for (int i = 0; i < wanted; ++i) {
    const DWORD n = cString(area + at, length - at);
    // A further text needs more than one byte after this one.
    if (n + 1 >= length - at) return {nullptr, 0};
    at += n + 1;
  }
  return {area + at, cString(area + at, length - at)};
}

void formatUnid(char* out, const BYTE* unid) {
  snprintf(out, QX_MESSAGE_BUFFER_SIZE, "%.8lX%.8lX%.8lX%.8lX", (unsigned long)getU32(unid, 4),
           (unsigned long)getU32(unid, 0), (unsigned long)getU32(unid, 12), (unsigned long)getU32(unid, 8));
}

/* The NOTELINK of a link record into link (host form, NOTELINK_SIZE
 * bytes): 1, or 0 when the record has none (or its link table does not
 * hold its index). */
int locateLink(const char* record, WORD signature, DWORD length, chunkprocess_info* p, BYTE* link) {
  if (signature == SIG_CDLINKEXPORT2) {
    if (length < CDLINKEXPORT2_SIZE) return 0;
    memcpy(link, record + CDLINKEXPORT2_NOTELINK, NOTELINK_SIZE);
    return 1;
  }
  WORD index = 0;
  if (signature == SIG_CDLINK2) {
    if (length < CDLINK2_SIZE) return 0;
    index = getU16(record, CDLINK2_LINKID);
  } else {
    const ResourceParts parts = resourceParts(record, length);
    if (parts.data_at == 0) return 0;
    if (getU32(record, CDRESOURCE_FLAGS) & CDRESOURCE_FLAG_NOTELINKINLINE) {
      if (TextWithin(parts.data_at, NOTELINK_SIZE, length) != NOTELINK_SIZE) return 0;
      memcpy(link, record + parts.data_at, NOTELINK_SIZE);
      return 1;
    }
    if (TextWithin(parts.data_at, 2, length) != 2) return 0;
    index = getU16(record, parts.data_at);
  }
  NOTELINK found{};
  if (GetNotelinkUsingLinkID(p->output.note, &found, index, 1, 1) != NOERROR) return 0;
  qxbytes::putU32(link, NOTELINK_REPLICA, found.File.Innards[0]);
  qxbytes::putU32(link, NOTELINK_REPLICA + 4, found.File.Innards[1]);
  const TIMEDATE* parts[4] = {&found.View.File, &found.View.Note, &found.Note.File, &found.Note.Note};
  for (int i = 0; i < 4; ++i) {
    qxbytes::putU32(link, NOTELINK_VIEW + 8 * i, parts[i]->Innards[0]);
    qxbytes::putU32(link, NOTELINK_VIEW + 8 * i + 4, parts[i]->Innards[1]);
  }
  return 1;
}

/* The texts of a link that need no lookup. */
Text linkText(const char* record, WORD signature, DWORD length, LONG which) {
  if (isResource(signature)) {
    const ResourceParts parts = resourceParts(record, length);
    if (parts.data_at == 0) return {nullptr, 0};
    if (which == kHintServer) return parts.server;
    if (which == kPopupText) return parts.file;
    const DWORD skip = (getU32(record, CDRESOURCE_FLAGS) & CDRESOURCE_FLAG_NOTELINKINLINE) ? NOTELINK_SIZE : 2;
    const DWORD at = parts.data_at + skip;
    const DWORD n = at <= length ? TextWithin(at, getU16(record, CDRESOURCE_LENGTH1), length) : 0;
    return {record + at, n};
  }
  const DWORD areaAt = signature == SIG_CDLINK2 ? CDLINK2_SIZE : CDLINKEXPORT2_SIZE;
  if (length <= areaAt) return {nullptr, 0};
  const int wanted = which == kPopupText ? 0 : which == kHintServer ? 1 : 2;
  return areaText(record + areaAt, length - areaAt, wanted);
}

void readLink(const char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  const bool eligible = signature == SIG_CDLINKEXPORT2 || signature == SIG_CDLINK2 ||
                        resourceType(record, signature, length) == CDRESOURCE_TYPE_NOTELINK;
  if (p->done || !eligible) return;
  char* out = p->session->message3;
  out[0] = '\0';
  const LONG which = p->number1;
  if (which == kNoteUnid || which == kViewUnid || which == kReplicaId) {
    BYTE link[NOTELINK_SIZE];
    if (!locateLink(record, signature, length, p, link)) return;  // the next link is tried
    if (which == kReplicaId) {
      snprintf(out, QX_MESSAGE_BUFFER_SIZE, "%.8lX%.8lX", (unsigned long)getU32(link, NOTELINK_REPLICA + 4),
               (unsigned long)getU32(link, NOTELINK_REPLICA));
    } else {
      formatUnid(out, link + (which == kNoteUnid ? NOTELINK_NOTE : NOTELINK_VIEW));
    }
  } else if (which == kAnchorText || which == kHintServer || which == kPopupText) {
    const Text text = linkText(record, signature, length, which);
    CopyToMessage(out, text.bytes, text.length);
  }
  p->done = 1;
}

/* The source text of a compiled formula into the third message buffer. */
STATUS decompiledUrl(const char* data, DWORD n, chunkprocess_info* p) {
  LSXLsiSession* session = p->session;
  if (n > QX_SCRATCH_TEXT_SIZE - 2) n = QX_SCRATCH_TEXT_SIZE - 2;
  memcpy(session->scratch_text, data, n);
  session->scratch_text_length = (WORD)n;
  DHANDLE text = NULLHANDLE;
  WORD length = 0;
  const STATUS st = NSFFormulaDecompile(session->scratch_text, FALSE, &text, &length);
  if (st != NOERROR) {
    if (text != NULLHANDLE) OSMemFree(text);
    return st;
  }
  const char* bytes = static_cast<const char*>(OSLockObject(text));
  CopyToMessage(session->message3, bytes, bytes != nullptr ? length : 0);
  if (bytes != nullptr) OSUnlockObject(text);
  OSMemFree(text);
  return NOERROR;
}

STATUS readUrl(const char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  if (p->done) return NOERROR;
  char* out = p->session->message3;
  if (isUrlHotspot(record, signature, length)) {
    const Text data = hotspotData(record, length);
    CopyToMessage(out, data.bytes, data.length);
    p->done = 1;
    return NOERROR;
  }
  if (resourceType(record, signature, length) != CDRESOURCE_TYPE_URL) return NOERROR;
  out[0] = '\0';
  const ResourceParts parts = resourceParts(record, length);
  const DWORD n = parts.data_at != 0 ? TextWithin(parts.data_at, getU16(record, CDRESOURCE_LENGTH1), length) : 0;
  if (getU32(record, CDRESOURCE_FLAGS) & CDRESOURCE_FLAG_FORMULA) {
    if (n != 0) {
      const STATUS st = decompiledUrl(record + parts.data_at, n, p);
      if (st != NOERROR) return st;
    }
  } else {
    CopyToMessage(out, record + parts.data_at, n);
  }
  p->done = 1;
  return NOERROR;
}

/* ---- code 55 ---- */

STATUS replaceUrl(const char* record, WORD signature, DWORD length, chunkprocess_info* p, record_step_info* step) {
  const char* url = p->text1 != nullptr ? p->text1 : "";
  const DWORD n = (DWORD)strnlen(url, QX_CHUNK_RECORD_SCRATCH);
  BYTE* out = reinterpret_cast<BYTE*>(p->record_scratch);
  DWORD newLength = 0;
  if (isUrlHotspot(record, signature, length)) {
    newLength = HOTSPOTBEGIN_SIZE + n;
    if (newLength > QX_CHUNK_RECORD_SCRATCH) return RefuseRecord(p);
    memcpy(out, record, HOTSPOTBEGIN_SIZE);
    putU16(out, HOTSPOTBEGIN_DATALENGTH, (WORD)n);
    // Plain text now: it must not be run as a compiled formula.
    putU32(out, HOTSPOTBEGIN_FLAGS, getU32(out, HOTSPOTBEGIN_FLAGS) & ~kFlagFormula);
    memcpy(out + HOTSPOTBEGIN_SIZE, url, n);
  } else if (resourceType(record, signature, length) == CDRESOURCE_TYPE_URL) {
    const ResourceParts parts = resourceParts(record, length);
    if (parts.data_at == 0) return NOERROR;  // damaged: left as it is
    newLength = parts.data_at + n;
    if (newLength > QX_CHUNK_RECORD_SCRATCH) return RefuseRecord(p);
    memcpy(out, record, parts.data_at);
    putU16(out, CDRESOURCE_LENGTH1, (WORD)n);
    putU32(out, CDRESOURCE_FLAGS, getU32(out, CDRESOURCE_FLAGS) & ~(DWORD)CDRESOURCE_FLAG_FORMULA);
    memcpy(out + parts.data_at, url, n);
  } else {
    return NOERROR;
  }
  putU16(out, CD_WORD_LENGTH, (WORD)newLength);
  step->to_write = p->record_scratch;
  step->to_copy = newLength;
  p->done = 1;
  MarkItemModified(p);
  return NOERROR;
}

/* ---- code 12 ---- */

void readFileName(const char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  if (p->done) return;
  char* out = p->session->message1;
  const LONG which = p->number1;
  if (which == kOleName) {
    if (signature != SIG_CDOLEBEGIN || length < CDOLEBEGIN_SIZE) return;
    CopyToMessage(out, record + CDOLEBEGIN_SIZE,
                  TextWithin(CDOLEBEGIN_SIZE, getU16(record, CDOLEBEGIN_ATTACHNAMELENGTH), length));
    p->done = 1;
    return;
  }
  if (which != kFileName && which != kOriginalFileName) return;
  if (isFileHotspot(record, signature, length)) {
    const Text data = hotspotData(record, length);
    if (data.length == 0) {
      out[0] = '\0';
      return;
    }
    const Text name = attachmentName(data, which == kOriginalFileName);
    CopyToMessage(out, name.bytes, name.length);
    p->done = 1;
    return;
  }
  if (signature != SIG_CDSTORAGELINK) return;
  const WORD kind = length >= CDSTORAGELINK_SIZE ? getU16(record, CDSTORAGELINK_TYPE) : 0;
  const DWORD n = length >= CDSTORAGELINK_SIZE
                      ? TextWithin(CDSTORAGELINK_REFERENCE, getU16(record, CDSTORAGELINK_LENGTH), length)
                      : 0;
  if ((kind == kStorageFile || kind == kStorageFile6) && n != 0) {
    CopyToMessage(out, record + CDSTORAGELINK_REFERENCE, cString(record + CDSTORAGELINK_REFERENCE, n));
    p->done = 1;
  } else {
    out[0] = '\0';
  }
}

/* ---- codes 66, 70 and 65 ---- */

/* The file hotspot's attachment name into the first message buffer; 0 when
 * the record is no file hotspot with data. */
int fileHotspotName(const char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  if (!isFileHotspot(record, signature, length)) return 0;
  const Text data = hotspotData(record, length);
  if (data.length == 0) return 0;
  const Text name = attachmentName(data, p->number1 == kOriginalFileName);
  CopyToMessage(p->session->message1, name.bytes, name.length);
  return 1;
}

bool notFound(STATUS st) { return st == ERR_ITEM_NOT_FOUND || st == ERR_NOT_FOUND; }

STATUS addFileSize(const char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  if (!fileHotspotName(record, signature, length, p)) return NOERROR;
  OmbryRTItem* item = p->output.item;
  DWORD size = 0;
  STATUS st = FileSizeFromInternal(item != nullptr ? item->database : NULLHANDLE, p->output.note, p->session->message1,
                                   &size, p->action == QX_OP_STORED_SIZE ? 1 : 0);
  if (st != NOERROR) size = 0;
  // A file the note does not hold adds nothing; the other files still count.
  if (notFound(st)) st = NOERROR;
  char* sum = p->session->message3;
  const long long total = atoll(sum) + (long long)size;
  snprintf(sum, QX_MESSAGE_BUFFER_SIZE, "%lld", total);
  return st;
}

STATUS readFileDate(const char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  if (p->done || !fileHotspotName(record, signature, length, p)) return NOERROR;
  _internal_SESS* s = p->session->internal;
  TIMEDATE created{};
  TIMEDATE modified{};
  const STATUS st = FileTimeDatesSizeFromInternal(p->output.note, p->session->message1, &created, &modified, nullptr);
  if (st == NOERROR && s != nullptr) s->file_time = p->number1 == kCreated ? created : modified;
  p->done = 1;
  return st;
}

}  // namespace

STATUS LinkPropertyAction(char* record, WORD signature, DWORD length, chunkprocess_info* p, record_step_info* step) {
  switch (p->action) {
    case QX_OP_LINK_IDS:
      if (p->number1 == kUrl) return readUrl(record, signature, length, p);
      readLink(record, signature, length, p);
      return NOERROR;
    case QX_OP_URL_WRITE:
      return p->number1 == kUrl ? replaceUrl(record, signature, length, p, step) : (STATUS)NOERROR;
    case QX_OP_FILE_NAME:
      readFileName(record, signature, length, p);
      return NOERROR;
    case QX_OP_FILE_SIZE:
    case QX_OP_STORED_SIZE:
      return addFileSize(record, signature, length, p);
    case QX_OP_FILE_DATES:
      return readFileDate(record, signature, length, p);
    default:
      return NOERROR;
  }
}
