/*
 * The iCalendar export of a calendar note (ics_export.h): the calendar
 * header, the note's time zone, one component with its dates, summary,
 * attendees and classification, the body rendered twice (plain text for
 * DESCRIPTION, HTML for X-ALT-DESC), identifiers, and in file output the
 * attachments and body images as inline base64 ATTACH values.
 *
 * Lines are staged in a block of 65342 bytes. In file output the block is
 * written out before a line that would not fit, and before anything that
 * is streamed straight to the file (renderings, base64). With a caller's
 * buffer, or the scratch text, nothing can be written out: a line that
 * does not fit ends the text at the last whole line, with status 1033, so
 * a reader never meets a half property.
 *
 * Values that come from the note are made safe for the line they go on:
 * TEXT values escaped, parameter values without double quotes or control
 * characters, other values with control characters as blanks; no note can
 * start a property of its own.
 */
#include "engine/mime/ics_export.h"

#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <tuple>
#include <cstring>
#include <string>
#include <vector>

#include "engine/mime/mime_headers.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/attachment_info.h"
#include "engine/session/attachments.h"
#include "engine/session/charsets.h"
#include "engine/session/dates.h"
#include "engine/session/name_tables.h"
#include "engine/session/output_files.h"
#include "engine/session/scratch_names.h"
#include "engine/session/debug_level.h"
#include "engine/session/platform_access.h"
#include "engine/session/property_strings.h"
#include "engine/session/qxtext.h"
#include "engine/session/record_chain.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/names.h"
#include "platform/nls.h"
#include "platform/nsf.h"
#include "platform/ods.h"
#include "qxplenimar/base64.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

using qxbytes::getU16;
using qxbytes::getU32;

namespace {

const char* const kIconText[4] = {
#include "engine/mime/ics_icon_images.inc"
};
const char* const kIconFile[4] = {"doclink.gif", "textlink.gif", "viewlink.gif", "dblink.gif"};

constexpr size_t kStageSize = QX_SCRATCH_TEXT_SIZE;
constexpr const char* kAttachPrefix = "ATTACH;ENCODING=BASE64;VALUE=BINARY;X-FILENAME=\"";
constexpr const char* kOrganisation = "Quillonex";

const char* label(LSXLsiSession* session) { return session != nullptr ? session->product_label : ""; }

/* ---- Making values safe for their line ---- */

/* A value that stands on a line as it is: control characters as blanks. */
std::string lineSafe(std::string text) {
  for (char& c : text)
    if ((unsigned char)c < 0x20 || c == 0x7F) c = ' ';
  return text;
}

/* A quoted parameter value: no double quote and no control character can
 * stand inside one, so they are left out. */
std::string parameterSafe(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '"' && (unsigned char)c >= 0x20 && c != 0x7F) out += c;
  return out;
}

/* ---- Text of the note, in UTF-8 ----
 *
 * The calendar declares UTF-8: every text of the note is translated from
 * the platform set once, as it is read, and cut to its most characters
 * between whole characters. */

/* LMBCS text as UTF-8. */
std::string utf8(const std::string& lmbcs) {
  std::vector<char> out(lmbcs.size() * 3 + 16);
  const WORD n = ConvertFromLMBCS(nullptr, lmbcs.data(), (WORD)lmbcs.size(), out.data(),
                                  (WORD)std::min<size_t>(out.size(), 0xFFFF), NLS_CS_UTF8);
  return std::string(out.data(), n);
}

/* The first most characters of UTF-8 text. */
std::string firstCharacters(const std::string& text, size_t most) {
  size_t at = 0, count = 0;
  while (at < text.size() && count < most) {
    ++at;
    while (at < text.size() && ((unsigned char)text[at] & 0xC0) == 0x80) ++at;
    ++count;
  }
  return text.substr(0, at);
}

/* The longest head of UTF-8 text of at most room bytes that ends between
 * whole characters. */
size_t wholeBytes(const std::string& text, size_t room) {
  if (text.size() <= room) return text.size();
  size_t n = room;
  while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) --n;
  return n;
}

/* LMBCS bytes read for a value of most characters: a character takes at
 * most three. */
size_t lmbcsRoom(size_t most) { return std::min<size_t>(most * 3 + 3, 0xFFF0); }

std::string itemText(NOTEHANDLE note, const char* name, size_t most) {
  std::vector<char> text(lmbcsRoom(most) + 1, '\0');
  const WORD n = NSFItemGetText(note, name, text.data(), (WORD)text.size());
  return firstCharacters(utf8(std::string(text.data(), std::min<size_t>(n, text.size() - 1))), most);
}

/* Every entry of a text list (a single text counts as one entry), each cut
 * to most characters; in UTF-8, or as stored (for the directory) when
 * asked. */
std::vector<std::string> itemEntries(NOTEHANDLE note, const char* name, size_t most, bool stored = false) {
  std::vector<std::string> out;
  const WORD count = NSFItemGetTextListEntries(note, name);
  std::vector<char> text((stored ? most : lmbcsRoom(most)) + 1, '\0');
  for (WORD i = 0; i < count; ++i) {
    const WORD n = NSFItemGetTextListEntry(note, name, i, text.data(), (WORD)text.size());
    std::string entry(text.data(), std::min<size_t>(n, text.size() - 1));
    out.push_back(stored ? entry : firstCharacters(utf8(entry), most));
  }
  return out;
}

/* ---- Output ---- */

struct icsOutput {
  LSXLsiSession* session = nullptr;
  FILE* file = nullptr;
  char* base = nullptr;
  size_t capacity = 0; /* bytes, the closing NUL included */
  size_t used = 0;
  const char* L = "\n";
  bool full = false;
  STATUS status = NOERROR;
};

void fail(icsOutput* o, STATUS st) {
  if (o->status == NOERROR) o->status = st;
}

/* File output: writes the staged text out and empties the stage. */
void flushOut(icsOutput* o) {
  if (o->file == nullptr || o->used == 0) return;
  if (fwrite(o->base, 1, o->used, o->file) != o->used) fail(o, ERR_IO);
  o->used = 0;
  o->base[0] = '\0';
}

/* Stages one whole unit of text (lines with their ends). false when it
 * does not fit a buffer or the scratch text: the output is then full. */
bool put(icsOutput* o, const std::string& text) {
  if (o->full) return false;
  if (o->used + text.size() + 1 > o->capacity) {
    if (o->file == nullptr) {
      o->full = true;
      fail(o, ERR_TOO_BIG);
      return false;
    }
    flushOut(o);
    if (text.size() + 1 > o->capacity) {
      if (fwrite(text.data(), 1, text.size(), o->file) != text.size()) fail(o, ERR_IO);
      return true;
    }
  }
  memcpy(o->base + o->used, text.data(), text.size());
  o->used += text.size();
  o->base[o->used] = '\0';
  return true;
}

void line(icsOutput* o, const std::string& text) { put(o, text + o->L); }

std::string productId() {
  return std::string("PRODID:-//") + kOrganisation + "//" + lineSafe(version_string_brief) + "//EN";
}

/* ---- Dates ---- */

/* The time in ISO basic form (layout 5 UTC with "Z", 6 local), else the
 * platform's text form. */
std::string timeText(const TIMEDATE& time, WORD layout) {
  char iso[QX_DATE_TEXT_SIZE] = "";
  WORD n = 0;
  if (ConvertTIMEDATEToISODate(&time, iso, &n, layout) && n > 0) return std::string(iso, n);
  char text[81] = "";
  WORD m = 0;
  TFMT format{TDFMT_FULL, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATETIME};
  ConvertTIMEDATEToText(nullptr, &format, &time, text, sizeof text, &m);
  return lineSafe(std::string(text, m));
}

TIMEDATE creationTime(NOTEHANDLE note) {
  ORIGINATORID oid{};
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  return oid.Note;
}

/* ---- Attendees ---- */

/* Whether a stored name is hierarchical: a '/' or '=' of its own (a trail
 * byte may be either). */
bool hierarchical(const std::string& entry) {
  for (size_t at = 0; at < entry.size();) {
    const size_t n = qxtext::CharBytes(entry.data() + at, entry.size() - at);
    if (n == 1 && (entry[at] == '/' || entry[at] == '=')) return true;
    at += n;
  }
  return false;
}

void attendeeLine(icsOutput* o, const std::string& entry, const char* role) {
  // A flat name is its own abbreviation; the conversion reads a C string,
  // which a zero trail byte would end inside a character.
  std::string abbreviated = entry;
  if (hierarchical(entry)) {
    char text[256] = "";
    if (DNAbbreviate(0, nullptr, entry.c_str(), text, sizeof text, nullptr) != NOERROR) return;
    abbreviated = text;
  }
  const std::string name = parameterSafe(utf8(abbreviated));
  if (name.empty()) return;
  std::string text = std::string("ATTENDEE;ROLE=") + role + ";CN=";
  size_t column = text.size();
  if (name.size() + column + 9 > 74) {
    text += o->L;
    text += ' ';
    column = 1;
  }
  text += "\"" + name + "\":mailto";
  column += name.size() + 9;
  if (column + name.size() > 74) {
    text += o->L;
    text += " :";
  } else {
    text += ':';
  }
  char address[133] = "";
  const STATUS st = LookupItemForUser(o->session, nullptr, "$Users", entry.c_str(), "InternetAddress", address,
                                      132, 0, 1, 0, 0, nullptr, nullptr, 0, nullptr, nullptr);
  address[132] = '\0';
  std::string value = st == NOERROR ? std::string(address) : name;
  // The address ends at a line break: nothing after it belongs to the line.
  value = value.substr(0, value.find_first_of("\r\n"));
  if (value.empty()) value = name;
  text += lineSafe(value);
  line(o, text);
}

/* ---- Renderings ---- */

/* Deletes the $FILE a rendering spilled into: the calendar text never
 * refers to one. */
void dropSpill(NOTEHANDLE note, const char* name) {
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  const WORD n = (WORD)strlen(ITEM_NAME_ATTACHMENT);
  STATUS st = NSFItemInfo(note, ITEM_NAME_ATTACHMENT, n, &item, &type, &value, &length);
  while (st == NOERROR) {
    char stored[MAXPATH + 1] = "";
    const BLOCKID current = item;
    st = NSFItemInfoNext(note, current, ITEM_NAME_ATTACHMENT, n, &item, &type, &value, &length);
    if (AttachmentItemInfo(note, current, nullptr, stored, sizeof stored) == NOERROR && strcmp(stored, name) == 0) {
      NSFItemDeleteByBLOCKID(note, current);
      return;
    }
  }
}

/* A session-cached conversion context left with the chunk is released,
 * so that the next rendering starts afresh. */
void forgetContext(LSXLsiSession* session, OmbryRTChunk* chunk) {
  if (chunk == nullptr || chunk->internal == nullptr || chunk->internal->renderer_context == nullptr) return;
  if (session != nullptr) session->CleanupXMLProperties(chunk->internal->renderer_context);
  chunk->internal->renderer_context = nullptr;
}

/* A folder of this export's own for the files of the HTML rendering, made
 * in the engine's temporary folder, and the options that name it (for the
 * images and the attachments the caller names no folder for); "" when the
 * caller names both, or none can be made (the rendering then writes where
 * it would without). */
std::string renderingFolder(const char* properties, std::string* options) {
  char given[QX_PROPERTY_VALUE_MAX + 1] = "";
  const bool images = ExtractProperty(properties, "ImageDirectory=", given) == 1 && given[0] != '\0';
  given[0] = '\0';
  const bool files = ExtractProperty(properties, "AttachmentDirectory=", given) == 1 && given[0] != '\0';
  if (images && files) return std::string();
  std::string pattern = ScratchPattern(temp_directory, "mimedir");
  std::vector<char> made(pattern.begin(), pattern.end());
  made.push_back('\0');
  if (mkdtemp(made.data()) == nullptr) return std::string();
  const std::string folder = made.data();
  const char quote = folder.find('\'') == std::string::npos ? '\'' : '"';
  if (folder.find(quote) != std::string::npos) {
    RemoveFolderTree(folder.c_str());
    return std::string();
  }
  if (!images) *options += std::string(" ImageDirectory=") + quote + folder + quote;
  if (!files) *options += std::string(" AttachmentDirectory=") + quote + folder + quote;
  return folder;
}

/* A rendering that failed (a damaged body, a write refused) fails the
 * export: the calendar would pass with its description cut or empty. */
void renderingFailed(icsOutput* o, STATUS rendered, const char* format) {
  if (rendered == NOERROR) return;
  AddInLogMessageText("%s: iCalendar export: the %s rendering of the body failed", rendered, label(o->session),
                      format);
  fail(o, rendered);
}

/* "NAME:" and the chunk rendered in the format as its value, then a line
 * end. Without a file the rendering must fit whole with its line end, or
 * the property is left out and the output is full. */
void renderedProperty(icsOutput* o, OmbryRTItem* item, OmbryRTChunk* chunk, const char* name, const char* format,
                      const std::string& options) {
  if (o->full) return;
  DWORD icons[4] = {};
  LONG section = 0;
  char spill[256] = "";
  const WORD optionsLength = (WORD)std::min<size_t>(options.size(), 0xFFFF);
  if (o->file != nullptr) {
    put(o, name);
    flushOut(o);
    fflush(o->file);
    if (chunk != nullptr) {
      DWORD room = 0;
      chunk->GenerateHTMLToMime(0, 0, format, options.c_str(), optionsLength, nullptr, &room, 2, spill, o->file,
                                nullptr, nullptr, nullptr, nullptr, icons, &section, nullptr, nullptr, 0);
      renderingFailed(o, chunk->status, format);
      forgetContext(o->session, chunk);
    }
    put(o, o->L);
    return;
  }
  const size_t mark = o->used;
  if (!put(o, name)) return;
  const size_t lineEnd = strlen(o->L);
  const size_t left = o->capacity - o->used - 1;
  if (left < lineEnd) {
    o->used = mark;
    o->base[mark] = '\0';
    o->full = true;
    fail(o, ERR_TOO_BIG);
    return;
  }
  DWORD room = (DWORD)std::min<size_t>(left - lineEnd, QX_SCRATCH_TEXT_SIZE - 1);
  if (chunk != nullptr && room > 0) {
    std::vector<char> out(room + 1, '\0');
    chunk->GenerateHTMLToMime(0, 0, format, options.c_str(), optionsLength, out.data(), &room, 2, spill, nullptr,
                              nullptr, nullptr, nullptr, nullptr, icons, &section, nullptr, nullptr, 0);
    const STATUS rendered = chunk->status;
    forgetContext(o->session, chunk);
    if (spill[0] != '\0') {
      // The value did not fit what is left.
      if (item != nullptr) dropSpill(item->note, spill);
      o->used = mark;
      o->base[mark] = '\0';
      o->full = true;
      fail(o, ERR_TOO_BIG);
      return;
    }
    renderingFailed(o, rendered, format);
    room = std::min<DWORD>(room, (DWORD)(left - lineEnd));
    memcpy(o->base + o->used, out.data(), room);
    o->used += room;
    o->base[o->used] = '\0';
  }
  put(o, o->L);
}

/* ---- Images and link icons ---- */

bool isSharedImage(const record_storage* n) {
  switch ((WORD)n->signature) {
    case SIG_CDRESOURCE:
    case SIG_CDRESOURCE_FF71:
    case SIG_CDRESOURCE_FF78:
    case SIG_CDRESOURCE_FF5A:
      return n->length >= CDRESOURCE_SIZE && getU16(n->data, CDRESOURCE_CLASS) == 19 &&
             getU16(n->data, CDRESOURCE_TYPE) == CDRESOURCE_TYPE_NAMEDELEMENT;
    default:
      return false;
  }
}

bool isLinkIconText(const std::string& text) {
  if (text.size() < 12 || text.size() > 14) return false;
  return text.compare(0, 13, "Notes doclink") == 0 || text.compare(0, 14, "Notes viewlink") == 0 ||
         text.compare(0, 12, "Notes dblink") == 0;
}

NOTELINK readLink(const char* p) {
  NOTELINK link{};
  link.File.Innards[0] = getU32(p, NOTELINK_REPLICA);
  link.File.Innards[1] = getU32(p, NOTELINK_REPLICA + 4);
  link.View.File.Innards[0] = getU32(p, NOTELINK_VIEW);
  link.View.File.Innards[1] = getU32(p, NOTELINK_VIEW + 4);
  link.View.Note.Innards[0] = getU32(p, NOTELINK_VIEW + 8);
  link.View.Note.Innards[1] = getU32(p, NOTELINK_VIEW + 12);
  link.Note.File.Innards[0] = getU32(p, NOTELINK_NOTE);
  link.Note.File.Innards[1] = getU32(p, NOTELINK_NOTE + 4);
  link.Note.Note.Innards[0] = getU32(p, NOTELINK_NOTE + 8);
  link.Note.Note.Innards[1] = getU32(p, NOTELINK_NOTE + 12);
  return link;
}

/* The anchor text of a link record's tail: comment, server hint and anchor,
 * each ended by a NUL. */
std::string tailAnchor(const char* p, size_t n) {
  size_t at = 0;
  for (int skip = 0; skip < 2; ++skip) {
    const void* nul = memchr(p + at, '\0', n - at);
    if (nul == nullptr) return "";
    at = (size_t)((const char*)nul - p) + 1;
    if (at >= n) return "";
  }
  const void* nul = memchr(p + at, '\0', n - at);
  return std::string(p + at, nul != nullptr ? (size_t)((const char*)nul - (p + at)) : n - at);
}

bool linkByIndex(OmbryRTItem* item, WORD index, NOTELINK* link) {
  NOTEHANDLE current = item->evaluation_note != NULLHANDLE ? item->evaluation_note : item->note;
  STATUS st = current != NULLHANDLE ? GetNotelinkUsingLinkID(current, link, index, TRUE, TRUE) : ERR_NOT_FOUND;
  if (st != NOERROR && item->note != NULLHANDLE && item->note != current)
    st = GetNotelinkUsingLinkID(item->note, link, index, TRUE, TRUE);
  return st == NOERROR;
}

/* The icon a link record calls for: 0 document, 1 anchor, 2 view, 3
 * database link; -1 for none. */
int linkIcon(OmbryRTItem* item, const record_storage* n) {
  const char* d = n->data;
  const size_t length = n->length;
  NOTELINK link{};
  std::string anchor;
  switch ((WORD)n->signature) {
    case SIG_CDLINK2:
      if (length < CDLINK2_SIZE || !linkByIndex(item, getU16(d, CDLINK2_LINKID), &link)) return -1;
      anchor = tailAnchor(d + CDLINK2_SIZE, length - CDLINK2_SIZE);
      break;
    case SIG_CDLINKEXPORT2:
      if (length < CDLINKEXPORT2_SIZE) return -1;
      link = readLink(d + CDLINKEXPORT2_NOTELINK);
      anchor = tailAnchor(d + CDLINKEXPORT2_TEXT, length - CDLINKEXPORT2_TEXT);
      break;
    case SIG_CDRESOURCE:
    case SIG_CDRESOURCE_FF71:
    case SIG_CDRESOURCE_FF78:
    case SIG_CDRESOURCE_FF5A: {
      if (length < CDRESOURCE_SIZE || getU16(d, CDRESOURCE_TYPE) != CDRESOURCE_TYPE_NOTELINK) return -1;
      const bool inlineLink = (getU32(d, CDRESOURCE_FLAGS) & CDRESOURCE_FLAG_NOTELINKINLINE) != 0;
      const size_t anchorLength = getU16(d, CDRESOURCE_LENGTH1);
      const size_t linkAt = CDRESOURCE_DATA + getU16(d, CDRESOURCE_SERVERHINT) + getU16(d, CDRESOURCE_FILEHINT);
      const size_t anchorAt = linkAt + (inlineLink ? ODS_NOTELINK_SIZE : 2);
      if (anchorAt + anchorLength > length) return -1;
      if (inlineLink) {
        link = readLink(d + linkAt);
      } else if (!linkByIndex(item, getU16(d, linkAt), &link)) {
        return -1;
      }
      anchor.assign(d + anchorAt, strnlen(d + anchorAt, anchorLength));
      break;
    }
    default:
      return -1;
  }
  const auto set = [](const TIMEDATE& t) { return t.Innards[0] != 0 || t.Innards[1] != 0; };
  if (set(link.Note.File) || set(link.Note.Note)) return anchor.empty() ? 0 : 1;
  if (set(link.View.File) || set(link.View.Note)) return 2;
  if (set(link.File)) return 3;
  return -1;
}

bool writeText(FILE* file, const std::string& text) { return fwrite(text.data(), 1, text.size(), file) == text.size(); }

void writeIcon(FILE* file, int icon) {
  std::string text = std::string(kAttachPrefix) + kIconFile[icon] + "\":";
  const std::string data = ICSLinkIconBase64(icon);
  for (size_t at = 0; at < data.size(); at += 72) text += "\n " + data.substr(at, 72);
  text += "\n";
  writeText(file, text);
}

/* One graphic record of the body and the records that describe it. */
void exportGraphic(OmbryRTItem* item, FILE* file, record_storage* graphic, bool inside, int* counter) {
  bodycontext_info* records = *RTItemLoadedRecords(item);
  record_storage* header = nullptr;
  record_storage* header2 = nullptr;
  bool shared = false;
  std::string alt;
  for (record_storage* n = GetNextCDRecord(records, graphic); n != nullptr; n = GetNextCDRecord(records, n)) {
    const WORD sig = (WORD)n->signature;
    if (sig == SIG_CDEND || sig == SIG_CDTEXT || sig == SIG_CDTEXT_FFE4) break;
    if (sig == SIG_CDIMAGEHEADER && header == nullptr) {
      header = n;
    } else if (sig == SIG_CDIMAGEHEADER2 && header != nullptr && header2 == nullptr) {
      header2 = n;
    } else if (sig == SIG_CDALTTEXT && n->length >= CDALTTEXT_SIZE) {
      const size_t n2 = std::min<size_t>(getU16(n->data, CDALTTEXT_LENGTH), n->length - CDALTTEXT_TEXT);
      alt.assign(n->data + CDALTTEXT_TEXT, strnlen(n->data + CDALTTEXT_TEXT, n2));
    } else if (isSharedImage(n)) {
      shared = true;
    }
  }
  if (header != nullptr || !inside) {
    if (header == nullptr || header->length < CDIMAGEHEADER_SIZE) return;
    if (header2 != nullptr) {
      if (header2->length < CDIMAGEHEADER2_SIZE) return;
      if (getU32(header2->data, CDIMAGEHEADER2_DATASIZE) == 0 && !(inside && shared)) return;
    } else {
      if (getU32(header->data, CDIMAGEHEADER_DATASIZE) == 0 || shared || isLinkIconText(alt)) return;
    }
  }
  char name[MAXPATH + 64];
  if (inside) {
    snprintf(name, sizeof name, "ATTIMG_%d.gif", ++*counter);
  } else {
    const recordextra_image* where = static_cast<const recordextra_image*>(RecordExtra(graphic));
    const WORD type = getU16(header->data, CDIMAGEHEADER_IMAGETYPE);
    snprintf(name, sizeof name, "%s_%d_%x.%s", item->item_name != nullptr ? item->item_name : "",
             (int)where->segment, (unsigned)where->offset, type == 1 ? "gif" : type == 3 ? "png" : "jpg");
  }
  fflush(file);
  if (header == nullptr) {
    writeText(file, std::string(kAttachPrefix) + parameterSafe(utf8(name)) + "\":\n");
    return;
  }
  writeText(file, std::string(kAttachPrefix) + parameterSafe(utf8(name)) + "\":\n ");
  GenerateBase64StreamFromCDRecords(item->session, nullptr, header, file, QX_B64_FOLDED, 1, nullptr);
  // Folded lines are 72 characters, a line feed and the blank that opens
  // the next (74); a last line shorter than that ends with its line feed.
  // A full last line leaves the blank open: a line feed closes it as an
  // empty continuation, so the next property starts a line of its own.
  if (Base64StreamLengthFromCDRecords(header, QX_B64_FOLDED, 1) % 74 == 0) writeText(file, "\n");
}

}  // namespace

/* ---- Exported ---- */

const char* ICSLinkIconBase64(int n) { return n >= 0 && n < 4 ? kIconText[n] : nullptr; }
const char* ICSLinkIconFileName(int n) { return n >= 0 && n < 4 ? kIconFile[n] : nullptr; }

std::string ICSEscapeText(const char* text, size_t length) {
  std::string out;
  out.reserve(length + 8);
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ';': out += "\\;"; break;
      case ',': out += "\\,"; break;
      case '\r':
        if (i + 1 < length && text[i + 1] == '\n') ++i;
        out += "\\n";
        break;
      case '\n': out += "\\n"; break;
      case '\t': out += c; break;
      default: out += (unsigned char)c < 0x20 || c == 0x7F ? ' ' : c;
    }
  }
  return out;
}

STATUS ExportAttachmentsToICS(LSXLsiSession* session, NOTEHANDLE note, FILE* file) {
  if (file == nullptr) return NOERROR;
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  const WORD n = (WORD)strlen(ITEM_NAME_ATTACHMENT);
  STATUS st = NSFItemInfo(note, ITEM_NAME_ATTACHMENT, n, &item, &type, &value, &length);
  while (st == NOERROR) {
    char name[256] = "";
    if (AttachmentItemInfo(note, item, nullptr, name, sizeof name) == NOERROR) {
      fflush(file);
      writeText(file, std::string(kAttachPrefix) + parameterSafe(utf8(name)) + "\":\n");
      GenerateBase64StreamFromAttachment(session, note, nullptr, name, nullptr, file, QX_B64_FOLDED);
    }
    st = NSFItemInfoNext(note, item, ITEM_NAME_ATTACHMENT, n, &item, &type, &value, &length);
  }
  return NOERROR;
}

STATUS ExportImagesToICS(OmbryRTItem* item, FILE* file, int linkImages) {
  if (file == nullptr || item == nullptr) return NOERROR;
  bodycontext_info** held = RTItemLoadedRecords(item);
  bodycontext_info* records = held != nullptr ? *held : nullptr;
  if (records == nullptr) return NOERROR;
  bool inside = false;
  int counter = 0;
  bool iconWritten[4] = {};
  for (record_storage* n = GetNextCDRecord(records, nullptr); n != nullptr; n = GetNextCDRecord(records, n)) {
    switch ((WORD)n->signature) {
      case SIG_CDHOTSPOTBEGIN:
        if (n->length >= HOTSPOTBEGIN_SIZE) {
          const WORD type = getU16(n->data, HOTSPOTBEGIN_TYPE);
          if ((type == 4 || type == 10) && getU16(n->data, HOTSPOTBEGIN_DATALENGTH) != 0) inside = true;
        }
        break;
      case SIG_CDHOTSPOTEND:
        inside = false;
        break;
      case SIG_CDGRAPHIC:
        if ((RecordExtra(n) != nullptr && !inside) || (inside && linkImages))
          exportGraphic(item, file, n, inside, &counter);
        break;
      default: {
        const int icon = linkIcon(item, n);
        if (icon >= 0 && !iconWritten[icon]) {
          iconWritten[icon] = true;
          fflush(file);
          writeIcon(file, icon);
        }
        break;
      }
    }
  }
  return NOERROR;
}

STATUS ExportICS(OmbryRTItem* item, char* buffer, DWORD size, FILE* file, WORD kind, const char* properties,
                 int* headerFlag, int attachments, timezone_ics_info* zones, int last) {
  if (item == nullptr || item->note == NULLHANDLE) return ERR_BAD_ARGUMENT;
  LSXLsiSession* session = item->session;
  const NOTEHANDLE note = item->note;
  if (properties == nullptr) properties = "";

  icsOutput o;
  o.session = session;
  o.file = file;
  std::vector<char> stage;
  if (file == nullptr && buffer != nullptr) {
    if (size == 0) return ERR_TOO_BIG;
    o.base = buffer;
    o.capacity = size;
    o.L = "\r\n";
  } else {
    stage.assign(kStageSize, '\0');
    o.base = stage.data();
    o.capacity = kStageSize;
  }
  o.base[0] = '\0';
  const char* L = o.L;

  // 1. The universal id and the options.
  ORIGINATORID oid{};
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  char unid[33];
  snprintf(unid, sizeof unid, "%.8lX%.8lX%.8lX%.8lX", (unsigned long)oid.File.Innards[1],
           (unsigned long)oid.File.Innards[0], (unsigned long)oid.Note.Innards[1], (unsigned long)oid.Note.Innards[0]);
  char scratch[QX_PROPERTY_VALUE_MAX + 1];
  const int attachmentLinks = ExtractPropertyBOOL(properties, "AttachmentLinks=", scratch, FALSE) ? 1 : 0;

  // 2. The time zone.
  timezone_ics_info* ownZone = nullptr;
  timezone_ics_info* zone = nullptr;
  if (zones != nullptr) {
    zone = FindICSTimeZone(note, zones);
  } else {
    zone = ownZone = GenerateICSTimeZone(session, item->database, note);
  }

  // 3. The calendar header.
  if (headerFlag != nullptr && *headerFlag != 0) {
    *headerFlag = 0;
    std::string version = lineSafe(itemText(note, "$CSVersion", 2));
    if (version.empty()) version = "2";
    line(&o, "BEGIN:VCALENDAR");
    line(&o, "X-VOVAR-CHARSET:UTF-8");
    line(&o, "VERSION:" + version);
    line(&o, productId());
    line(&o, std::string("METHOD:") + (kind == QX_ICS_EVENT ? "REQUEST" : "PUBLISH"));
  }

  // 4. The zone's block, once per chain.
  if (zone != nullptr && !zone->written) {
    std::string block = std::string("BEGIN:VTIMEZONE") + L + "TZID:" + parameterSafe(zone->name) + L;
    for (auto [begin, rules, end] : {std::tuple{"BEGIN:STANDARD", zone->standard, "END:STANDARD"},
                                     std::tuple{"BEGIN:DAYLIGHT", zone->daylight, "END:DAYLIGHT"}}) {
      if (rules[0] == '\0') continue;
      block += std::string(begin) + L;
      for (const char* p = rules; *p != '\0';) {
        const char* nl = strchr(p, '\n');
        const size_t n = nl != nullptr ? (size_t)(nl - p) : strlen(p);
        block += std::string(p, n) + L;
        p += n + (nl != nullptr ? 1 : 0);
      }
      block += std::string(end) + L;
    }
    block += std::string("END:VTIMEZONE") + L;
    if (put(&o, block)) zone->written = 1;
  }

  // 5. The component.
  const char* component = kind == QX_ICS_EVENT     ? "VEVENT"
                          : kind == QX_ICS_TODO    ? "VTODO"
                          : kind == QX_ICS_JOURNAL ? "VJOURNAL"
                                                   : nullptr;
  if (component != nullptr) line(&o, std::string("BEGIN:") + component);

  // 6. Attachments and images.
  if (NSFItemIsPresent(note, ITEM_NAME_ATTACHMENT, (WORD)strlen(ITEM_NAME_ATTACHMENT))) {
    line(&o, "X-VOVAR-HASATTACH:TRUE");
    if (attachments && file != nullptr && !o.full) {
      flushOut(&o);
      ExportAttachmentsToICS(session, note, file);
      ExportImagesToICS(item, file, attachmentLinks);
    }
  } else if (file != nullptr && !o.full) {
    flushOut(&o);
    ExportImagesToICS(item, file, 0);
  }

  // 7-9. Dates.
  const std::string tzid = zone != nullptr ? std::string(";TZID=\"") + parameterSafe(zone->name) + "\"" : "";
  TIMEDATE time;
  if (NSFItemGetTime(note, "StartDateTime", &time)) {
    line(&o, "DTSTART" + tzid + ":" + timeText(time, zone != nullptr ? 6 : 5));
  } else {
    if (!NSFItemGetTime(note, "$Created", &time)) time = creationTime(note);
    line(&o, "DTSTART:" + timeText(time, 5));
  }
  if (NSFItemGetTime(note, "EndDateTime", &time)) line(&o, "DTEND" + tzid + ":" + timeText(time, zone != nullptr ? 6 : 5));
  if (NSFItemIsPresent(note, "DueDateTime", 11)) {
    std::string value;
    if (NSFItemGetTime(note, "DueDateTime", &time)) {
      value = timeText(time, 6);
    } else {
      char text[81] = "";
      const WORD n = NSFItemConvertToText(note, "DueDateTime", text, sizeof text, ';');
      value = lineSafe(std::string(text, std::min<size_t>(n, 80)));
    }
    line(&o, "DUE" + tzid + ":" + value);
  }

  // 10. Summary.
  std::string summary = itemText(note, "Topic", 131);
  if (summary.empty()) summary = itemText(note, "Subject", 131);
  if (summary.empty()) {
    summary = kind == QX_ICS_EVENT     ? "Untitled Event"
              : kind == QX_ICS_TODO    ? "Untitled Task"
              : kind == QX_ICS_JOURNAL ? "Untitled Journal"
                                       : "Untitled";
  }
  const std::string language = parameterSafe(itemText(note, "$FromPreferredLanguage", 31));
  const std::string escaped = ICSEscapeText(summary.data(), summary.size());
  line(&o, language.empty() ? "SUMMARY:" + escaped : "SUMMARY;LANGUAGE=" + language + ":" + escaped);

  // 11-14.
  line(&o, itemText(note, "BookFreeTime", 1) == "1" ? "TRANSP:TRANSPARENT" : "TRANSP:OPAQUE");
  NSFNoteGetInfo(note, _NOTE_MODIFIED, &time);
  line(&o, "LAST-MODIFIED:" + timeText(time, 5));
  if (!NSFItemGetTime(note, "PostedDate", &time) && !NSFItemGetTime(note, "$Created", &time))
    time = creationTime(note);
  line(&o, "DTSTAMP:" + timeText(time, 5));
  NUMBER sequence = 0;
  if (!NSFItemGetNumber(note, "SequenceNum", &sequence)) sequence = 0;
  line(&o, "SEQUENCE:" + std::to_string((long)sequence));

  // 15. Attendees.
  for (const std::string& chair : itemEntries(note, "Chair", 255, true)) {
    attendeeLine(&o, chair, "CHAIR");
    break;
  }
  for (auto [field, role] : {std::pair{"RequiredAttendees", "REQ-PARTICIPANT"},
                             std::pair{"OptionalAttendees", "OPT-PARTICIPANT"},
                             std::pair{"FYIAttendees", "NON-PARTICIPANT"}})
    for (const std::string& entry : itemEntries(note, field, 255, true)) attendeeLine(&o, entry, role);

  // 16-17.
  {
    std::string categories;
    size_t raw = 0;
    for (const std::string& value : itemEntries(note, "Categories", 255)) {
      if (value.empty() || raw + value.size() + (raw != 0 ? 1 : 0) > 255) break;
      if (!categories.empty()) categories += ',';
      raw += value.size() + (raw != 0 ? 1 : 0);
      categories += ICSEscapeText(value.data(), value.size());
    }
    if (!categories.empty()) line(&o, "CATEGORIES:" + categories);
  }
  {
    char text[8] = "";
    line(&o, NSFItemConvertToText(note, "OrgConfidential", text, sizeof text, ';') > 0 ? "CLASS:PRIVATE"
                                                                                        : "CLASS:PUBLIC");
  }

  // 18-19. The body, as plain text and as HTML.
  OmbryRTChunk* chunk = item->everything_chunk;
  bool madeChunk = false;
  if (chunk == nullptr || chunk->item != item) {
    chunk = item->DefineChunk("Everything");
    madeChunk = chunk != nullptr;
  }
  renderedProperty(&o, item, chunk, "DESCRIPTION:", "Plain Text", "ICS=Yes");
  // The options of the HTML rendering are a text of their own: the caller's
  // property string is never written to.
  std::string options = properties[0] == '\0' ? "ICS=YES" : std::string(properties) + " ICS=YES";
  if (!attachments) options += " ICSImages=NO";
  // The files the rendering writes (images, attachments, icons) are not the
  // calendar's, which holds them inline: unless the caller names a folder,
  // they go into a folder of this export's own, removed with it.
  const std::string ownFolder = renderingFolder(properties, &options);
  renderedProperty(&o, item, chunk, "X-ALT-DESC;FMTTYPE=text/html:", "HTML", options);
  if (!ownFolder.empty()) RemoveFolderTree(ownFolder.c_str());
  if (madeChunk) delete chunk;

  // 20-24.
  const std::string location = itemText(note, "Location", 255);
  if (!location.empty()) line(&o, "LOCATION:" + ICSEscapeText(location.data(), location.size()));
  const std::string uid = lineSafe(itemText(note, "$ICAL_UID", 255));
  if (uid.size() > 70)
    line(&o, "UID:" + uid.substr(0, wholeBytes(uid, 68)) + L + " " + uid.substr(wholeBytes(uid, 68)));
  else if (!uid.empty())
    line(&o, "UID:" + uid);
  else
    line(&o, std::string("UID:") + unid + "-Zired_Iziza_Generated");
  line(&o, std::string("X-VOVAR-CHILD-UID:") + unid);
  if (component != nullptr) line(&o, std::string("END:") + component);
  if (last) line(&o, "END:VCALENDAR");

  // 25. The end.
  if (file != nullptr) {
    flushOut(&o);
    if (fflush(file) != 0 || ferror(file)) fail(&o, ERR_IO);
  } else if (buffer == nullptr && session != nullptr) {
    memcpy(session->scratch_text, o.base, o.used + 1);
    session->scratch_text_length = (WORD)o.used;
  }
  if (ownZone != nullptr) CleanupTimeZones(session, ownZone);
  if (o.status != NOERROR)
    AddInLogMessageText("%s: iCalendar export of note %s: %s", o.status, label(session), unid,
                        o.status == ERR_IO       ? "the file could not be written"
                        : o.status == ERR_TOO_BIG ? "the output is full"
                                                  : "its body could not be rendered whole");
  return o.status;
}

STATUS ExportEmptyICSHeader(FILE* file) {
  if (file == nullptr) return NOERROR;
  const std::string header = "BEGIN:VCALENDAR\nVERSION:2\n" + productId() + "\n";
  if (fwrite(header.data(), 1, header.size(), file) != header.size() || fflush(file) != 0) return ERR_IO;
  return NOERROR;
}

/* ---- The item's entry points ---- */

STATUS OmbryRTItem::SaveAsICSInternal(const char* fileName, const char* /*unused1*/, const char* properties,
                                      WORD /*propertiesLength*/, const char* /*unused2*/, WORD /*unused3*/,
                                      int /*unused4*/, int mhtName, OmbryCollection* /*collection*/,
                                      ActOnTextProc /*actOnText*/, QueryLinkDataProc /*queryLinkData*/,
                                      ORIGINATORID* /*originator*/, WORD /*documentNumber*/, FILE* file,
                                      int* headerFlag, timezone_ics_info* zones, int last) {
  debug_level = CheckDebugLevel();
  const char* name = fileName;
  if (name == nullptr || name[0] == '\0') name = mhtName ? "export.mht" : item_name;
  if (name == nullptr || name[0] == '\0') {
    status = ERR_ITEM_NOT_FOUND;
    error = ENGERR_OPERATION;
    return status;
  }
  char form[QX_FORM_NAME_SIZE] = "";
  WORD kind = 0;
  if (GetFormName(form, nullptr) == NOERROR) {
    if (strcasecmp(form, "Task") == 0 || strcasecmp(form, "TaskNotice") == 0)
      kind = QX_ICS_TODO;
    else if (strcasecmp(form, "Appointment") == 0 || strcasecmp(form, "Notice") == 0)
      kind = QX_ICS_EVENT;
    else if (strcasecmp(form, "JournalEntry") == 0)
      kind = QX_ICS_JOURNAL;
  }
  bodycontext_info** held = GetContainerType() != 3 ? RTItemLoadedRecords(this) : nullptr;
  if (held != nullptr && *held == nullptr) *held = StoreItemsAndRecords(this, 0, 0, nullptr, 0, 0, 0, nullptr);
  const STATUS st = ExportICS(this, nullptr, 0, file, kind, properties, headerFlag, 1, zones, last);
  if (st != NOERROR) {
    status = st;
    error = ENGERR_OPERATION;
  }
  return st;
}

STATUS OmbryRTItem::GenerateICSForRTItem(const char* format, const char* properties, WORD propertiesLength,
                                         const char* unused, WORD unusedLength, ActOnTextProc actOnText,
                                         QueryLinkDataProc queryLinkData, FILE* file, int* headerFlag,
                                         timezone_ics_info* zones, int last) {
  return SaveAsICSInternal("", format, properties, propertiesLength, unused, unusedLength, 0, 0, nullptr, actOnText,
                           queryLinkData, nullptr, 0, file, headerFlag, zones, last);
}
