/*
 * The MIME message writer (OmbryRTItem::SaveAsMimeInternal): turns the
 * item's rich text into an RFC 822 / MIME message as MIME part items of the
 * note, as text in a file, or as text in a caller buffer handed piece by
 * piece to an output callback.
 *
 * A call reads its options, scans the body's records for the multipart
 * levels the message needs, writes the header lines (file and buffer
 * output), the level headers, the plain-text, HTML and calendar parts, the
 * image and attachment sections and the closings.
 *
 * Note output assembles every part aside and replaces the note's body only
 * once all parts were made: a failure anywhere leaves the note with the
 * items it had (the rich text, MIME_Version, $MessageID), so mail is never
 * left half converted.
 */
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/mime/mime_context.h"
#include "engine/mime/ics_export.h"
#include "engine/mime/mime_headers.h"
#include "engine/mime/mime_json.h"
#include "engine/mime/mime_output.h"
#include "engine/mime/mime_parts.h"
#include "engine/mime/mime_sections.h"
#include "engine/mime/mime_writer.h"
#include "engine/session/attachment_info.h"
#include "engine/session/attachments.h"
#include "engine/mime/mime_input.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/item_snapshot.h"
#include "engine/session/name_tables.h"
#include "engine/session/output_files.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "engine/session/record_arena.h"
#include "engine/session/record_chain.h"
#include "engine/session/sprintf.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"

using qxbytes::getF64;
using qxbytes::getU16;
using qxbytes::getU32;
using qxbytes::putU16;
using qxbytes::putU32;
#include "platform/cdrecords.h"
#include "platform/names.h"
#include "platform/nsf.h"
#include "platform/ods.h"
#include "platform/osenv.h"
#include "platform/timedate.h"
#include "qxplenimar/collection.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

/* Signatures the record scan looks for (long- and byte-header records are
 * held under their low byte). */
constexpr WORD kSigImageHeader = 0x007D;
constexpr WORD kSigHotspotEnd = 0x00AA;
constexpr WORD kSigLink2 = 0xFF91;
constexpr WORD kSigLinkExport2 = 0xFF92;


/* Test faults: the next part append, or the next rendering, fails. */
std::atomic<int> gFailPartAppend{0};
std::atomic<int> gFailRendering{0};

bool takeFault(std::atomic<int>& fault) {
  int n = fault.load();
  while (n > 0) {
    if (fault.compare_exchange_weak(n, n - 1)) return n == 1;
  }
  return false;
}

const char* label(LSXLsiSession* session) { return session != nullptr ? session->product_label : ""; }

/* A numeric notes.ini key: read as text of at most 3 characters. */
int iniNumber(const char* key) {
  char text[4] = "";
  if (!OSGetEnvironmentString(key, text, sizeof text)) return 0;
  return atoi(text);
}

/* What one writer call keeps besides the shared conversion state. */
struct writerState {
  mimeconvert_info* ctx = nullptr;
  std::vector<mimenote_part> parts;
  std::vector<std::string> spills; /* $FILE items the renderings made */
  mimework_info work{};
  char* block = nullptr;           /* the work block */
  bool rendering_failed = false;
  LONG section_icon = 0;
  DWORD link_icons[4] = {};
};

void addPart(writerState* w, DWORD flags, BYTE type, std::string boundary, std::string headers, std::string body) {
  MimeAddNotePart(w->ctx, flags, type, std::move(boundary), std::move(headers), std::move(body));
}

/* ---- Reading the options ---- */

int boolOption(const char* options, const char* name) {
  char scratch[QX_PROPERTY_VALUE_MAX + 1];
  return ExtractPropertyBOOL(options, name, scratch, FALSE) ? 1 : 0;
}

std::string textOption(const char* options, const char* name, bool* present = nullptr) {
  char value[QX_PROPERTY_VALUE_MAX + 1];
  const int found = ExtractProperty_s(options, name, value, QX_PROPERTY_VALUE_MAX);
  if (present != nullptr) *present = found != 0;
  return found ? std::string(value) : std::string();
}

bool yesOption(const char* options, const char* name) {
  return strcasecmp(textOption(options, name).c_str(), "Yes") == 0;
}

mime_calendar_kind calendarKind(OmbryRTItem* item) {
  char form[QX_FORM_NAME_SIZE] = "";
  if (item->GetFormName(form, nullptr) != NOERROR) return MIME_CALENDAR_NONE;
  if (strcasecmp(form, "Task") == 0 || strcasecmp(form, "TaskNotice") == 0) return MIME_CALENDAR_TODO;
  if (strcasecmp(form, "Appointment") == 0 || strcasecmp(form, "Notice") == 0) return MIME_CALENDAR_ENTRY;
  if (strcasecmp(form, "JournalEntry") == 0) return MIME_CALENDAR_JOURNAL;
  return MIME_CALENDAR_NONE;
}

/* The transfer encodings the renderer writes a body in; the identity
 * encodings leave it as it is. */
bool renderedEncoding(const std::string& encoding) {
  return strcasecmp(encoding.c_str(), "quoted-printable") == 0 || strcasecmp(encoding.c_str(), "base64") == 0;
}
bool knownEncoding(const std::string& encoding) {
  return renderedEncoding(encoding) || strcasecmp(encoding.c_str(), "7bit") == 0 ||
         strcasecmp(encoding.c_str(), "8bit") == 0 || strcasecmp(encoding.c_str(), "binary") == 0;
}

/* Has the renderer write the body in the encoding the part's header names
 * (none: as it is), whatever the render options asked: a caller may pass
 * the charset in the MIME options alone, and a reader decodes the body by
 * its label. */
void renderInEncoding(std::string* renderOptions, const std::string& encoding) {
  std::vector<char> text(renderOptions->begin(), renderOptions->end());
  text.push_back('\0');
  while (EliminateProperty(text.data(), "ContentTransferEncoding=")) {
  }
  renderOptions->assign(text.data());
  if (renderedEncoding(encoding)) *renderOptions += " ContentTransferEncoding='" + encoding + "' ";
}

/* The HTML part's header: with a charset other than us-ascii and no
 * encoding asked for, quoted-printable (also given to the MIME options).
 * The render options get the encoding the header names. */
std::string htmlPartHeader(mimeconvert_info* ctx, std::string* mimeOptions, std::string* renderOptions) {
  const char* L = ctx->line_end;
  const char* options = mimeOptions->c_str();
  const char* type = ctx->envelope != 0 ? "message/rfc822" : "text/html";
  std::string charset = textOption(options, "charset=");
  if (charset.empty()) charset = "us-ascii";
  std::string cte = textOption(options, "ContentTransferEncoding=");
  if (strcasecmp(cte.c_str(), "Yes") == 0) cte = "quoted-printable";
  // A name the writer cannot honour would label a body that is not in it.
  if (!cte.empty() && !knownEncoding(cte)) {
    AddInLogMessageText("%s: MIME conversion: ContentTransferEncoding '%s' is not known; it is not used", 0,
                        label(ctx->session), cte.c_str());
    cte.clear();
  }
  if (yesOption(options, "QuotedPrintable=")) {
    cte = "quoted-printable";
  } else if (cte.empty() && strcasecmp(charset.c_str(), "us-ascii") != 0) {
    cte = "quoted-printable";
    *mimeOptions += " ContentTransferEncoding='quoted-printable' ";
  }
  // A journal envelope's header labels the message it carries, not a
  // rendering.
  if (ctx->envelope == 0) renderInEncoding(renderOptions, cte);
  if (cte.empty()) return Sprintf("Content-type: %s; charset=\"us-ascii\"", type);
  return Sprintf("Content-type: %s; charset=\"%s\"%sContent-Transfer-Encoding: %s", type, charset.c_str(), L,
                 cte.c_str());
}

/* Whether the body holds a stretch of text without a blank that, written
 * as HTML, may pass the mail line limit of 998 bytes: the line wrapper of a
 * 7-bit part could only cut it with a hard line end, which a reader shows
 * as a blank. Characters outside ASCII and markup characters count as the
 * references they become; runs that meet without a blank count the font
 * markup between them. */
bool holdsUnbreakableText(bodycontext_info* records) {
  const DWORD kLimit = 900;  // the line's other markup and its start column
  DWORD stretch = 0;
  for (record_storage* n = GetNextCDRecord(records, nullptr); n != nullptr; n = GetNextCDRecord(records, n)) {
    if (n->signature != SIG_CDTEXT && n->signature != SIG_CDTEXT_FFE4) {
      stretch = 0;
      continue;
    }
    if (n->data == nullptr || n->length <= CDTEXT_TEXT) continue;
    if (stretch > 0) stretch += 64;
    const BYTE* t = reinterpret_cast<const BYTE*>(n->data);
    for (DWORD i = CDTEXT_TEXT; i < n->length; ++i) {
      const BYTE b = t[i];
      if (b == ' ' || b == '\t' || b == 0 || b == 0xFF) {
        stretch = 0;
      } else if (b >= 0x80 || b < 0x20) {
        stretch += 8;
      } else {
        stretch += (b == '&' || b == '<' || b == '>' || b == '"') ? 6 : 1;
      }
      if (stretch > kLimit) return true;
    }
  }
  return false;
}

std::string calendarPartHeader(mimeconvert_info* ctx) {
  const char* L = ctx->line_end;
  const char* options = ctx->mime_options;
  const char* method = ctx->calendar_kind == MIME_CALENDAR_ENTRY ? "REQUEST" : "PUBLISH";
  // The calendar object is written in UTF-8 whatever the HTML part's set.
  const std::string charset = "utf-8";
  if (yesOption(options, "QuotedPrintable="))
    return Sprintf("Content-Type: text/calendar; method=\"%s\"; charset=\"%s\"%sContent-Transfer-Encoding: "
                  "quoted-printable",
                  method, charset.c_str(), L);
  if (yesOption(options, "ContentTransferEncoding="))
    return Sprintf("Content-Transfer-Encoding: quoted-printable%sContent-Type: text/calendar; method=\"%s\"; "
                  "charset=\"%s\"",
                  L, method, charset.c_str());
  return Sprintf("Content-Type: text/calendar; method=\"%s\"; charset=\"%s\"", method, charset.c_str());
}

/* ---- Record scan ---- */

/* Whether the records hold what the chunk's bitmap conversion changes:
 * a platform bitmap or a graphic kept in a stored object. */
bool recordsToConvert(bodycontext_info* records) {
  for (record_storage* n = GetNextCDRecord(records, nullptr); n != nullptr; n = GetNextCDRecord(records, n))
    if (n->signature == SIG_CDBITMAPHEADER || n->signature == SIG_CDSTORAGELINK) return true;
  return false;
}

/* The signatures scanRecords looks into, all of the form 0x00nn or 0xFFnn,
 * by their low nine bits (256 + nn for 0xFFnn, nn for 0x00nn): most records
 * of a body are none of them, and are passed over on one look at this table.
 * Another signature may share a slot with one of them; the scan's switch
 * then passes it over. */
struct writer_scanned {
  bool at[512] = {};
  static constexpr unsigned index(WORD signature) { return signature & 0x1FFu; }
  constexpr writer_scanned() {
    for (WORD s : {kSigImageHeader, (WORD)SIG_CDHOTSPOTBEGIN, kSigHotspotEnd, (WORD)SIG_CDBAR, (WORD)SIG_CDTABLELABEL,
                   (WORD)SIG_CDPABDEFINITION, kSigLink2, kSigLinkExport2, (WORD)SIG_CDRESOURCE,
                   (WORD)SIG_CDRESOURCE_FF71, (WORD)SIG_CDRESOURCE_FF78, (WORD)SIG_CDRESOURCE_FF5A})
      at[index(s)] = true;
  }
};
constexpr writer_scanned kWriterScanned;

void scanRecords(writerState* w, bodycontext_info* records) {
  mimeconvert_info* ctx = w->ctx;
  bool inFileHotspot = false;
  for (record_storage* n = GetNextCDRecord(records, nullptr); n != nullptr; n = NextReadableRecord(n)) {
    const WORD signature = (WORD)n->signature;
    if (!kWriterScanned.at[writer_scanned::index(signature)]) continue;
    const char* d = n->data;
    const DWORD length = n->length;
    switch (signature) {
      case kSigImageHeader:
        if (!inFileHotspot) {
          ctx->related = ctx->related_images = 1;
          ++w->work.images;
        }
        break;
      case SIG_CDHOTSPOTBEGIN:
        if (length >= HOTSPOTBEGIN_SIZE) {
          const WORD type = getU16(d, HOTSPOTBEGIN_TYPE);
          if ((type == 4 || type == 10) && getU16(d, HOTSPOTBEGIN_DATALENGTH) != 0) {
            ctx->mixed = 1;
            ctx->link_files_mode = 0;
            inFileHotspot = true;
            ++w->work.file_hotspots;
          }
        }
        break;
      case kSigHotspotEnd:
        inFileHotspot = false;
        break;
      case SIG_CDBAR:
        ctx->related = ctx->related_images = 1;
        ++w->work.images;
        break;
      case SIG_CDTABLELABEL:
        if (length >= CDTABLELABEL_SIZE && (getU16(d, CDTABLELABEL_FLAGS) & 0x0002)) {
          ctx->related = ctx->related_images = 1;
          ++w->work.images;
        }
        break;
      case SIG_CDPABDEFINITION:
        if (length >= CDPABDEFINITION_FLAGS2 + 2) {
          const WORD f = getU16(d, CDPABDEFINITION_FLAGS), f2 = getU16(d, CDPABDEFINITION_FLAGS2);
          if ((f & 0x0400) && !(f & 0x1000) &&
              (((f2 & 0x2000) && !(f2 & 0x1802)) || ((f2 & 0x0002) && !(f2 & 0x3800))))
            ctx->related = 1;
        }
        break;
      case kSigLink2:
      case kSigLinkExport2:
        ctx->related = ctx->alternative = 1;
        break;
      case SIG_CDRESOURCE:
      case SIG_CDRESOURCE_FF71:
      case SIG_CDRESOURCE_FF78:
      case SIG_CDRESOURCE_FF5A:
        if (length >= CDRESOURCE_SIZE) {
          const WORD type = getU16(d, CDRESOURCE_TYPE);
          if (type == CDRESOURCE_TYPE_NOTELINK) {
            ctx->related = ctx->mixed = ctx->alternative = 1;
            ctx->link_files_mode = 0;
            ++w->work.note_links;
          } else if (type == CDRESOURCE_TYPE_NAMEDELEMENT && getU16(d, CDRESOURCE_CLASS) == 19 &&
                     getU16(d, CDRESOURCE_LENGTH1) != 0 && getU16(d, CDRESOURCE_SERVERHINT) == 0 &&
                     getU16(d, CDRESOURCE_FILEHINT) == 0) {
            ctx->related = ctx->alternative = 1;
            ++w->work.shared_images;
          }
        }
        break;
      default:
        break;
    }
  }
}

/* ---- Renderings ---- */

/* Renders the chunk in the format into out (at most room bytes); with a
 * file straight into it. The spill name (empty without a spill) goes to
 * spill. A failed rendering is recorded. */
void render(writerState* w, OmbryRTChunk* chunk, const char* format, const char* options, WORD optionsLength,
            WORD partMode, char* out, DWORD* room, char* spill, FILE* file, ORIGINATORID* originator) {
  mimeconvert_info* ctx = w->ctx;
  spill[0] = '\0';
  if (chunk == nullptr) {
    AddInLogMessageText("%s: Failed to GenerateHTMLToMime(%s): no chunk of the item", ERR_GENERAL,
                        label(ctx->session), format);
    w->rendering_failed = true;
    MimeFail(ctx, ERR_GENERAL);
    if (room != nullptr) *room = 0;
    return;
  }
  ActOnTextProc callback = ctx->target == MIME_TARGET_BUFFER ? ctx->callback : nullptr;
  chunk->GenerateHTMLToMime(0, partMode, format, options, optionsLength, out, room, partMode, spill, file,
                            ctx->target_name, ctx->collection, callback, ctx->link_callback, w->link_icons,
                            &w->section_icon, nullptr, originator, 0);
  STATUS st = chunk->status;
  if (takeFault(gFailRendering)) st = ERR_GENERAL;
  if (spill[0] != '\0') w->spills.push_back(spill);
  if (st != NOERROR) {
    AddInLogMessageText("%s: Rendering the %s part of item %s failed", st, label(ctx->session), format,
                        ctx->item->item_name != nullptr ? ctx->item->item_name : "");
    w->rendering_failed = true;
    MimeFail(ctx, st);
  }
}

/* A rendering for file output: straight into the file, or through a
 * temporary file when "From " lines must be quoted for an mbox. */
void renderToFile(writerState* w, OmbryRTChunk* chunk, const char* format, const char* options,
                  WORD optionsLength, WORD partMode, ORIGINATORID* originator) {
  mimeconvert_info* ctx = w->ctx;
  char spill[256];
  DWORD room = 0;
  fflush(ctx->file);
  if (!ctx->mbox_quoting) {
    render(w, chunk, format, options, optionsLength, partMode, nullptr, &room, spill, ctx->file, originator);
    return;
  }
  FILE* temp = tmpfile();
  if (temp == nullptr) {
    MimeFail(ctx, ERR_CREATE);
    return;
  }
  render(w, chunk, format, options, optionsLength, partMode, nullptr, &room, spill, temp, originator);
  rewind(temp);
  MimeOutBodyFromFile(ctx, temp);
  fclose(temp);
}

/* ---- Note output: the part items and the note items ---- */

std::vector<BYTE> partValue(const mimenote_part& p) {
  const size_t texts = p.boundary.size() + p.headers.size() + p.body.size();
  std::vector<BYTE> value(ODS_MIME_PART_SIZE + texts);
  MIME_PART record{};
  record.wVersion = 2;
  record.dwFlags = p.flags;
  record.cPartType = p.type;
  record.wByteCount = (WORD)texts;
  record.wBoundaryLen = (WORD)p.boundary.size();
  record.wHeadersLen = (WORD)p.headers.size();
  void* at = value.data();
  ODSWriteMemory(&at, _MIME_PART, &record, 1);
  size_t pos = ODS_MIME_PART_SIZE;
  for (const std::string* s : {&p.boundary, &p.headers, &p.body}) {
    if (!s->empty()) memcpy(value.data() + pos, s->data(), s->size());
    pos += s->size();
  }
  return value;
}

std::vector<BYTE> mimeVersionValue() {
  // The descriptor ahead of the texts; its version word is its on-disk size.
  const WORD kRfc822DescriptorSize = ODSLength(_RFC822ITEMDESC);
  static const char kTexts[] = "1.0MIME-Version: 1.0\r\n";
  std::vector<BYTE> value(kRfc822DescriptorSize + sizeof kTexts - 1);
  putU16(value.data(), 0, kRfc822DescriptorSize);
  putU32(value.data(), 2, 0x0A);
  putU16(value.data(), 6, 3);   // native text "1.0"
  putU16(value.data(), 8, 12);  // "MIME-Version"
  putU16(value.data(), 10, 2);  // ": "
  putU16(value.data(), 12, 5);  // "1.0" CR LF
  memcpy(value.data() + kRfc822DescriptorSize, kTexts, sizeof kTexts - 1);
  return value;
}

/* The 8 upper-case hexadecimal digits of value at out (no NUL), as "%.8lX"
 * writes a 32-bit word; out + 8 is returned. */
char* putHex8(char* out, DWORD value) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = 7; i >= 0; --i, value >>= 4) out[i] = kDigits[value & 0xF];
  return out + 8;
}

/* "<OF" first "." second "-ON" third "@" domain ">": the message id that
 * the originator's words and a domain make. */
std::string originatorMessageId(DWORD first, DWORD second, DWORD third, const char* domain) {
  char id[3 + 8 + 1 + 8 + 3 + 8 + 1];
  char* at = putHex8(id + 3, first);
  *at++ = '.';
  at = putHex8(at, second);
  memcpy(at, "-ON", 3);
  putHex8(at + 3, third);
  memcpy(id, "<OF", 3);
  id[sizeof id - 1] = '@';
  std::string text(id, sizeof id);
  text += domain;
  text += '>';
  return text;
}

std::string messageId(mimeconvert_info* ctx, const ORIGINATORID& oid) {
  const char* domain = ctx->internet_domain;
  if (domain[0] == '\0') domain = ctx->domain;
  if (domain[0] == '\0') domain = "Quillonex";
  return originatorMessageId(oid.File.Innards[1], oid.File.Innards[0], oid.Note.Innards[0], domain);
}

std::string mimeTrackText(mimeconvert_info* ctx) {
  const std::string given = textOption(ctx->mime_options, "MimeTrack=");
  if (!given.empty()) return given;
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  TFMT tf{TDFMT_FULL, TTFMT_FULL, TZFMT_NEVER, TSFMT_TIME};
  char clock[96] = "";
  WORD n = 0;
  if (ConvertTIMEDATEToText(nullptr, &tf, &now, clock, 81, &n) == NOERROR && n > 0 && n < sizeof clock - 3) {
    // The hundredths: "." and two digits.
    const unsigned hundredths = (unsigned)(TimeExtractTicks(&now) % 100);
    clock[n] = '.';
    clock[n + 1] = (char)('0' + hundredths / 10);
    clock[n + 2] = (char)('0' + hundredths % 10);
    clock[n + 3] = '\0';
  }
  const char* at = clock[0] != '\0' ? " at " : "";
  // The text is put together piece by piece: a format would be parsed again
  // for every message.
  auto itemized = [&](std::initializer_list<const char*> pieces) {
    std::string text = "Itemized by ";
    text += version_string_long;
    for (const char* piece : pieces) text += piece;
    text += at;
    text += clock;
    return text;
  };
  char user[MAXUSERNAME + 1] = "";
  if (SECKFMGetUserName(user) != NOERROR) return itemized({});
  // The name's canonical and abbreviated forms follow from the name alone:
  // worked out once for the name the server keeps giving, on each thread.
  struct serverName {
    bool known;
    char user[MAXUSERNAME + 1];
    char abbreviated[MAXUSERNAME + 1];
  };
  thread_local serverName last{};  // plain bytes: nothing to destroy at a thread's end
  if (!last.known || strcmp(last.user, user) != 0) {
    char canonical[MAXUSERNAME + 1] = "";
    last.known = DNCanonicalize(0, nullptr, user, canonical, sizeof canonical, nullptr) == NOERROR &&
                 DNAbbreviate(0, nullptr, canonical, last.abbreviated, sizeof last.abbreviated, nullptr) == NOERROR;
    strcpy(last.user, user);
  }
  const std::string process = textOption(ctx->mime_options, "ProcName=");
  if (!last.known) return itemized({});
  const char* abbreviated = last.abbreviated;
  if (!process.empty()) return itemized({" in '", process.c_str(), "' on ", abbreviated});
  return itemized({" on ", abbreviated});
}

/* The marks of a native MIME note, written whenever the export flag is off. */
STATUS markNote(mimeconvert_info* ctx) {
  NOTEHANDLE note = ctx->note;
  STATUS st = NSFItemSetText(note, "$NoteHasNativeMIME", "1", MAXWORD);
  if (st == NOERROR) st = NSFItemSetText(note, "$MsgTrackFlags", "0", MAXWORD);
  if (st == NOERROR) {
    const std::string track = mimeTrackText(ctx);
    st = NSFItemSetText(note, "$MIMETrack", track.c_str(), (WORD)std::min<size_t>(track.size(), 0xFFFE));
  }
  return st;
}

/* Deletes the $FILE items of the spills this call made (their objects stay
 * with the database until it is compacted). */
void dropSpills(mimeconvert_info* ctx, const std::vector<std::string>& spills) {
  for (const std::string& name : spills) {
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    STATUS st = NSFItemInfo(ctx->note, ITEM_NAME_ATTACHMENT, (WORD)strlen(ITEM_NAME_ATTACHMENT), &item, &type,
                            &value, &length);
    while (st == NOERROR) {
      char stored[MAXPATH + 1] = "";
      const BLOCKID current = item;
      st = NSFItemInfoNext(ctx->note, current, ITEM_NAME_ATTACHMENT, (WORD)strlen(ITEM_NAME_ATTACHMENT), &item,
                           &type, &value, &length);
      if (AttachmentItemInfo(ctx->note, current, nullptr, stored, sizeof stored) == NOERROR &&
          name == stored) {
        NSFItemDeleteByBLOCKID(ctx->note, current);
        break;
      }
    }
  }
}

/* The items of the name in the note, in order; 0 or the platform's status
 * (none is 0 and no items). */
STATUS itemsOfName(NOTEHANDLE note, const char* name, WORD nameLength, std::vector<BLOCKID>* items) {
  items->clear();
  BLOCKID item{};
  STATUS st = NSFItemInfo(note, name, nameLength, &item, nullptr, nullptr, nullptr);
  while (st == NOERROR) {
    items->push_back(item);
    st = NSFItemInfoNext(note, item, name, nameLength, &item, nullptr, nullptr, nullptr);
  }
  return st == ERR_ITEM_NOT_FOUND ? (STATUS)NOERROR : st;
}

/* The first part whose body names an attachment the note does not hold
 * (such a part could never be read back); NULL when there is none. */
const mimenote_part* partWithoutItsAttachment(NOTEHANDLE note, const std::vector<mimenote_part>& parts) {
  for (const mimenote_part& p : parts) {
    if (!(p.flags & MIME_PART_BODY_IN_DBOBJECT)) continue;
    std::string name = p.body;  // the call takes a name it may write to
    if (!FileAttachmentExistsFromInternal(note, name.data(), 0, 0)) return &p;
  }
  return nullptr;
}

/* Replaces the target item by the assembled parts, with MIME_Version and
 * $MessageID; everything or nothing. The target's former items stay in the
 * note until every part is in (new items join at the end, so the note
 * ends up as a delete before the appends would leave it): a failure takes
 * out only what this call appended, and the former items, often the whole
 * body, need no copy to be put back. */
STATUS commitNoteParts(writerState* w) {
  mimeconvert_info* ctx = w->ctx;
  NOTEHANDLE note = ctx->note;
  const char* name = ctx->target_name;
  const WORD nameLength = (WORD)strlen(name);
  if (const mimenote_part* p = partWithoutItsAttachment(note, w->parts)) {
    AddInLogMessageText("%s: MIME conversion: the attachment %s cannot be read", ERR_NOT_FOUND, label(ctx->session),
                        p->body.c_str());
    return ERR_NOT_FOUND;
  }
  ItemSnapshot version, id;
  std::vector<BLOCKID> former;
  STATUS st = itemsOfName(note, name, nameLength, &former);
  for (auto [snapshot, item] : {std::pair{&version, "MIME_Version"}, {&id, "$MessageID"}}) {
    const STATUS taken = snapshot->Take(note, item);
    if (taken != NOERROR && taken != ERR_ITEM_NOT_FOUND) st = taken;
  }
  if (st != NOERROR) return st;

  ORIGINATORID oid{};
  NSFNoteGetInfo(ctx->eval_note != NULLHANDLE ? ctx->eval_note : note, _NOTE_OID, &oid);
  const std::vector<BYTE> versionValue = mimeVersionValue();
  NSFItemDelete(note, "MIME_Version", 12);
  st = NSFItemAppend(note, ITEM_SUMMARY, "MIME_Version", 12, TYPE_RFC822_TEXT, versionValue.data(),
                     (DWORD)versionValue.size());
  if (st == NOERROR && (!NSFItemIsPresent(note, "$MessageID", 10) || ctx->convert_first || ctx->envelope != 0)) {
    // A journal report is a message of its own: its id is never the
    // journaled message's.
    const std::string text =
        ctx->envelope != 0
            ? originatorMessageId(oid.File.Innards[1], oid.Note.Innards[1], oid.Note.Innards[0], "journal.invalid")
            : messageId(ctx, oid);
    NSFItemDelete(note, "$MessageID", 10);
    st = NSFItemAppend(note, ITEM_SUMMARY, "$MessageID", 10, TYPE_TEXT, text.data(), (DWORD)text.size());
  }
  // The items the parts replace: those of the name as they stand now.
  bool replaces = false;
  if (st == NOERROR && ctx->cache_journal_header == 0) {
    st = itemsOfName(note, name, nameLength, &former);
    replaces = true;
  }
  // Set once a part is in: the former items are then listed whole.
  bool appended = false;
  for (const mimenote_part& p : w->parts) {
    if (st != NOERROR) break;
    const std::vector<BYTE> value = partValue(p);
    st = takeFault(gFailPartAppend) ? (STATUS)ERR_MEMORY
                                    : NSFItemAppend(note, ITEM_SIGN | ITEM_SEAL, name, nameLength, TYPE_MIME_PART,
                                                    value.data(), (DWORD)value.size());
    if (st == NOERROR) appended = true;
  }
  if (st == NOERROR && replaces) {
    for (size_t i = 0; i < former.size() && st == NOERROR; ++i) st = NSFItemDeleteByBLOCKID(note, former[i]);
  }
  if (st != NOERROR) {
    AddInLogMessageText("%s: Writing the MIME parts of item %s failed; the note keeps its former items", st,
                        label(ctx->session), name);
    if (appended) {
      // What this call appended under the name: every item of it that was
      // not there before.
      std::vector<BLOCKID> now;
      itemsOfName(note, name, nameLength, &now);
      for (const BLOCKID& item : now) {
        const bool wasThere = std::any_of(former.begin(), former.end(), [&](const BLOCKID& f) {
          return f.pool == item.pool && f.block == item.block;
        });
        if (!wasThere) NSFItemDeleteByBLOCKID(note, item);
      }
    }
    version.Restore();
    id.Restore();
    if (version.Empty()) NSFItemDelete(note, "MIME_Version", 12);
    if (id.Empty()) NSFItemDelete(note, "$MessageID", 10);
    return st;
  }
  if (ctx->item->internal != nullptr) ctx->item->internal->container_mode = 3;
  return NOERROR;
}

/* ---- The message structure ---- */

/* A note-output body part rendered into the work block. */
void noteRenderedPart(writerState* w, OmbryRTChunk* chunk, const char* format, const char* options,
                      WORD optionsLength, WORD partMode, DWORD flags, std::string boundary, std::string headers,
                      ORIGINATORID* originator, const char* tail) {
  const size_t used = ODS_MIME_PART_SIZE + boundary.size() + headers.size() + 2 + strlen(tail);
  DWORD room = used < 65394 ? (DWORD)std::min<size_t>(QX_MIME_BODY_ROOM, 65394 - used) : 0;
  char spill[256];
  render(w, chunk, format, options, optionsLength, partMode, w->block, &room, spill, nullptr, originator);
  std::string body;
  if (spill[0] != '\0') {
    flags |= MIME_PART_BODY_IN_DBOBJECT;
    body = spill;
  } else {
    body = "\r\n";
    body.append(w->block, std::min<DWORD>(room, QX_MIME_BODY_ROOM));
    body += tail;
  }
  addPart(w, flags, MIME_PART_BODY, std::move(boundary), std::move(headers), std::move(body));
}

/* ---- The journal report envelope ---- */

/* The text of a named session cache (NULs dropped). */
std::string cacheText(LSXLsiSession* session, const char* name) {
  std::string text(session->LengthOfCachedStuff(name) + 1, '\0');
  text.resize(session->CopyFromCachedStuff((DWORD)text.size(), name, text.data()));
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  return text;
}

/* Text in pieces the caller's buffer can take (buffer output). */
void outPieces(mimeconvert_info* ctx, const std::string& text) {
  const size_t piece = std::max<size_t>(1, std::min<size_t>(4096, ctx->capacity > 1 ? ctx->capacity - 1 : 1));
  for (size_t at = 0; at < text.size() && !ctx->failed; at += piece)
    MimeOutText(ctx, text.data() + at, std::min(piece, text.size() - at));
}

/* A report of the kind mail journaling produces: multipart/mixed with the
 * envelope data ("JournalHeader") as the first part and the journaled
 * message as the second, message/rfc822. The message's body comes from an
 * attachment of the note (UseAttachedFile=, AttachedFile=) or from the
 * cache "ActOnText" (UseCachedFile=) that an earlier conversion filled. */
void writeEnvelope(writerState* w, const char* reportHeaderArg, const std::string& messageHeader,
                   ORIGINATORID* originator) {
  mimeconvert_info* ctx = w->ctx;
  LSXLsiSession* session = ctx->session;
  const char* options = ctx->mime_options;
  const char* M = ctx->mixed_boundary;
  const bool note = ctx->target == MIME_TARGET_NOTE;
  const bool file = ctx->target == MIME_TARGET_FILE;
  ctx->mixed = 1;
  ctx->related = ctx->alternative = 0;

  std::string attached = textOption(options, "UseAttachedFile=");
  const std::string headerFile = ctx->envelope == 2 ? textOption(options, "UseHeaderFile=") : std::string();
  bool useCache = false;
  const std::string cacheName = textOption(options, "UseCachedFile=", &useCache);
  textOption(options, "UseHeaderCache=");  // read; the report always takes "JournalHeader"
  const std::string report = reportHeaderArg != nullptr ? reportHeaderArg : "";

  if (note) {
    const std::string path = textOption(options, "AttachedFile=");
    if (!path.empty()) {
      const size_t cut = path.find_last_of("\\/");
      const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
      const STATUS st = NSFNoteAttachFile(ctx->note, ITEM_NAME_ATTACHMENT, (WORD)strlen(ITEM_NAME_ATTACHMENT),
                                          path.c_str(), name.c_str(), 0x0900);
      if (st != NOERROR) {
        AddInLogMessageText("%s: The journal report cannot attach %s", st, label(session), path.c_str());
        MimeFail(ctx, st);
        return;
      }
      attached = name;
    }
    if (attached.empty() && useCache) {
      // The cached message goes into an attachment of its own name.
      attached = cacheName.empty() ? std::string("journal.eml") : cacheName;
      char cache[] = "ActOnText";
      const STATUS st = CreateAttachmentBackendFromCache(session, ctx->item->database, ctx->note, ctx->note,
                                                         attached.c_str(), cache);
      if (st != NOERROR) {
        AddInLogMessageText("%s: The journal report has no cached message to attach", st, label(session));
        MimeFail(ctx, st);
        return;
      }
    }
    addPart(w, MIME_PART_HAS_HEADERS, MIME_PART_PROLOG, "",
            Sprintf("Content-type: multipart/mixed;\r\n\tboundary=\"%s\"\r\n\r\n", M), "");
    if (!report.empty()) {
      const std::string headers = MimeNormalizeLineEnds(report.c_str(), true) + "\r\n\r\n";
      if (!headerFile.empty())
        addPart(w, MIME_PART_HAS_HEADERS | MIME_PART_HAS_BOUNDARY | MIME_PART_BODY_IN_DBOBJECT, MIME_PART_BODY,
                Sprintf("--%s\r\n", M), headers, headerFile);
      else
        addPart(w, MIME_PART_HAS_HEADERS | MIME_PART_HAS_BOUNDARY, MIME_PART_BODY, Sprintf("--%s\r\n", M), headers,
                "\r\n" + MimeNormalizeLineEnds(cacheText(session, "JournalHeader").c_str(), true) + "\r\n");
    }
    const std::string headers = MimeNormalizeLineEnds(messageHeader.c_str(), true) + "\r\n\r\n";
    const std::string boundary = Sprintf("\r\n\r\n--%s\r\n", M);
    if (!attached.empty())
      addPart(w, MIME_PART_HAS_HEADERS | MIME_PART_HAS_BOUNDARY | MIME_PART_BODY_IN_DBOBJECT, MIME_PART_BODY,
              boundary, headers, attached);
    else
      noteRenderedPart(w, ctx->chunk, "Plain Text", "", 0, 3, MIME_PART_HAS_HEADERS | MIME_PART_HAS_BOUNDARY,
                       boundary, headers, originator, "\r\n\r\n");
    addPart(w, MIME_PART_HAS_BOUNDARY, MIME_PART_EPILOG, Sprintf("--%s--\r\n\r\n\r\n", M), "", "");
    return;
  }

  // File output, and the same layout with CR LF in a caller's buffer.
  const char* L = ctx->line_end;
  const std::string cached = !file && useCache ? cacheText(session, "ActOnText") : std::string();
  std::string top = Sprintf("Content-type: multipart/mixed; %s\tboundary=\"%s\"; ", L, M);
  if (ctx->envelope == 1) top += Sprintf("%s type=\"message/rfc822\"", L);
  MimeOutString(ctx, (top + L + L).c_str());
  if (!file) MimeOutString(ctx, Sprintf("This is a multipart message in MIME format.%s%s", L, L).c_str());
  if (!report.empty()) {
    MimeOutString(ctx, Sprintf("%s--%s%s%s%s%s", L, M, L, MimeNormalizeLineEnds(report.c_str(), !file).c_str(), L, L)
                           .c_str());
    if (file) {
      fflush(ctx->file);
      ExportFromCache(session, ctx->note, ctx->file, "JournalHeader");
    } else {
      MimeOutFlush(ctx);
      outPieces(ctx, MimeNormalizeLineEnds(cacheText(session, "JournalHeader").c_str(), true));
    }
    MimeOutString(ctx, L);
  }
  MimeOutString(ctx, Sprintf("%s--%s%s%s%s%s", L, M, L, MimeNormalizeLineEnds(messageHeader.c_str(), !file).c_str(),
                            L, L)
                         .c_str());
  if (file) {
    fflush(ctx->file);
    STATUS st = NOERROR;
    if (useCache)
      st = ExportFromCache(session, ctx->note, ctx->file, "ActOnText");
    else if (!attached.empty())
      st = ExportStreamFromAttachment(ctx->note, attached.c_str(), nullptr, ctx->file);
    if (st != NOERROR) AddInLogMessageText("%s: The journaled message could not be written", st, label(session));
  } else {
    MimeOutFlush(ctx);
    if (useCache) {
      outPieces(ctx, MimeNormalizeLineEnds(cached.c_str(), true));
    } else if (!attached.empty()) {
      char* bytes = nullptr;
      DWORD size = 0;
      if (ExtractFileToBuffer(ctx->note, attached.c_str(), &bytes, &size, 0) == NOERROR && bytes != nullptr)
        outPieces(ctx, MimeNormalizeLineEnds(bytes, true));
      delete[] bytes;
    }
  }
  MimeOutString(ctx, L);
  MimeOutString(ctx, Sprintf("--%s--%s%s", M, L, L).c_str());
  MimeOutFlush(ctx);
}

/* The text/calendar part: the calendar object of the note. In note and
 * buffer output it is made aside first and left out (logged) when it does
 * not come out whole; in file output it is written into the file. */
void writeCalendarPart(writerState* w) {
  mimeconvert_info* ctx = w->ctx;
  const char* L = ctx->line_end;
  const char* A = ctx->alternative_boundary;
  const std::string header = calendarPartHeader(ctx);
  int headerFlag = 1;
  if (ctx->target == MIME_TARGET_FILE) {
    const char* partBoundary = ctx->envelope != 0 ? ctx->mixed_boundary : A;
    MimeOutString(ctx, Sprintf("%s--%s%s%s%s%s", L, partBoundary, L, header.c_str(), L, L).c_str());
    fflush(ctx->file);
    const STATUS st = ExportICS(ctx->item, nullptr, 0, ctx->file, (WORD)ctx->calendar_kind, ctx->mime_options,
                                &headerFlag, 0, nullptr, 1);
    if (st != NOERROR) MimeFail(ctx, st);
    return;
  }
  std::vector<char> text(QX_MIME_BODY_ROOM + 1, '\0');
  const STATUS st = ExportICS(ctx->item, text.data(), QX_MIME_BODY_ROOM, nullptr, (WORD)ctx->calendar_kind,
                              ctx->mime_options, &headerFlag, 0, nullptr, 1);
  if (st != NOERROR) {
    AddInLogMessageText("%s: The calendar part of item %s is left out: its text did not come out whole", st,
                        label(ctx->session), ctx->target_name);
    return;
  }
  if (ctx->target == MIME_TARGET_BUFFER) {
    MimeOutString(ctx, Sprintf("%s--%s%s%s%s%s", L, A, L, header.c_str(), L, L).c_str());
    MimeOutFlush(ctx);
    // In pieces the caller's buffer can take, handed on as it fills.
    const size_t length = strlen(text.data());
    const size_t piece = std::max<size_t>(1, std::min<size_t>(4096, ctx->capacity > 1 ? ctx->capacity - 1 : 1));
    for (size_t at = 0; at < length && !ctx->failed; at += piece)
      MimeOutText(ctx, text.data() + at, std::min(piece, length - at));
    MimeOutFlush(ctx);
    return;
  }
  const bool alt = ctx->alternative != 0;
  addPart(w, MIME_PART_HAS_HEADERS | (alt ? MIME_PART_HAS_BOUNDARY : 0), MIME_PART_BODY,
          alt ? Sprintf("\r\n\r\n--%s\r\n", A) : "", header + "\r\n\r\n",
          std::string("\r\n") + text.data() + "\r\n\r\n");
}

/* The "contentType" of the HTML part in the JSON form, read from its
 * header lines. */
void jsonHtmlHeaderMembers(mimeconvert_info* ctx, const std::string& header) {
  std::string type = "text/html; charset=\"us-ascii\"";
  size_t at = 0;
  while (at < header.size()) {
    size_t end = header.find_first_of("\r\n", at);
    if (end == std::string::npos) end = header.size();
    const std::string line = header.substr(at, end - at);
    if (strncasecmp(line.c_str(), "Content-type:", 13) == 0) {
      type = line.substr(13);
      type.erase(0, type.find_first_not_of(" \t"));
    }
    at = end + 1;
  }
  MimeJsonMember(ctx, "contentType", type.c_str());
}

/* The link icons and the twisty that the renderings cite, for the related
 * section. */
void takeRenderedIcons(writerState* w) {
  w->work.link_icons = 0;
  for (int i = 0; i < 4; ++i) {
    w->work.link_icon_flags[i] = w->link_icons[i];
    if (w->link_icons[i] != 0) ++w->work.link_icons;
  }
  w->work.section_icons = w->section_icon != 0 ? 1 : 0;
}

/* What the writer puts into its file while write runs, caught in a
 * temporary file instead and handed back rewound (NULL when none could be
 * made); the caller closes it. */
template <typename Write>
FILE* captureFileOutput(mimeconvert_info* ctx, Write write) {
  FILE* temp = tmpfile();
  if (temp == nullptr) {
    MimeFail(ctx, ERR_CREATE);
    return nullptr;
  }
  MimeOutFlush(ctx);
  FILE* const out = ctx->file;
  ctx->file = temp;
  write();
  MimeOutFlush(ctx);
  ctx->file = out;
  rewind(temp);
  return temp;
}

/* The JSON form (file output): the part tree as one document, an object per
 * level and per part. The rendering is escaped here in full, so the data
 * is a JSON string whatever the rendering holds, and carries no transfer
 * encoding whatever the MIME header would have said. */
void writeJsonStructure(writerState* w, OmbryRTChunk* chunk, const std::string& htmlHeader,
                        ORIGINATORID* originator) {
  mimeconvert_info* ctx = w->ctx;
  const char* M = ctx->mixed_boundary;
  const char* R = ctx->related_boundary;
  const char* A = ctx->alternative_boundary;
  if (ctx->mixed) {
    MimeJsonOpenObject(ctx);
    if (ctx->envelope != 0)
      MimeJsonMember(ctx, "contentType", Sprintf("multipart/mixed; boundary=\"%s\"", M).c_str());
    else
      MimeJsonMember(ctx, "contentType", Sprintf("multipart/related; boundary=\"%s\"", R).c_str());
    MimeJsonCloseObject(ctx);
  } else if (ctx->related) {
    MimeJsonOpenObject(ctx);
    MimeJsonMember(ctx, "contentType", Sprintf("multipart/related; Boundary=\"%s\"", R).c_str());
    MimeJsonCloseObject(ctx);
  }
  if (ctx->alternative) {
    MimeJsonOpenObject(ctx);
    MimeJsonMember(ctx, "contentType", Sprintf("multipart/alternative; Boundary=\"%s\"", A).c_str());
    if (ctx->related) MimeJsonMember(ctx, "boundary", R);
    MimeJsonCloseObject(ctx);
  }

  // The "data" member is escaped here, once: the rendering itself is plain
  // HTML, whatever JSON= the caller's render options hold.
  std::vector<char> plainOptions(ctx->render_options, ctx->render_options + ctx->render_options_length);
  plainOptions.push_back('\0');
  while (EliminateProperty(plainOptions.data(), "JSON=")) {
  }
  const WORD plainLength = (WORD)strlen(plainOptions.data());
  FILE* html = nullptr;
  if (ctx->convert_first && !ctx->failed)
    html = captureFileOutput(ctx, [&] {
      renderToFile(w, chunk, ctx->render_format, plainOptions.data(), plainLength, 2, originator);
    });
  MimeJsonOpenObject(ctx);
  jsonHtmlHeaderMembers(ctx, htmlHeader);
  MimeJsonMember(ctx, "contentDisposition", "inline");
  MimeJsonMemberFromFile(ctx, "data", html);
  if (html != nullptr) fclose(html);
  MimeJsonMember(ctx, "boundary", ctx->envelope != 0 ? M : A);
  MimeJsonCloseObject(ctx);
  takeRenderedIcons(w);

  if (ctx->calendar_kind == MIME_CALENDAR_ENTRY)
    AddInLogMessageText("%s: MIME conversion: the calendar part has no JSON form and is left out", 0,
                        label(ctx->session));
  if (ctx->related) GenerateMIMEImageParts(ctx, &w->work);
  if (ctx->mixed) GenerateMIMEAttachmentParts(ctx, &w->work);
}

void writeStructure(writerState* w, const char* plainHeaderArg, const std::string& htmlHeader,
                    const std::string& mimeOptions, ORIGINATORID* originator) {
  mimeconvert_info* ctx = w->ctx;
  const char* L = ctx->line_end;
  const bool note = ctx->target == MIME_TARGET_NOTE;
  const bool file = ctx->target == MIME_TARGET_FILE;
  const bool buffer = ctx->target == MIME_TARGET_BUFFER;
  const bool pieceZero = ctx->piece <= 0;
  const char* M = ctx->mixed_boundary;
  const char* R = ctx->related_boundary;
  const char* A = ctx->alternative_boundary;
  OmbryRTChunk* chunk = ctx->chunk;

  // Envelope, JSON and the envelope's body sources.
  if (ctx->envelope != 0 && !ctx->json) {
    writeEnvelope(w, plainHeaderArg, htmlHeader, originator);
    return;
  }
  MimeOutFlush(ctx);

  // Levels.
  std::string plainHeader = plainHeaderArg != nullptr ? plainHeaderArg : "";
  if (ctx->link_files != 0) {
    ctx->mixed = 1;
    ctx->link_files_mode = 1;
  } else if (w->work.attachments != 0) {
    ctx->mixed = 1;
  }
  if (!plainHeader.empty() || (ctx->calendar_kind != MIME_CALENDAR_NONE && ctx->invite_handling >= 0))
    ctx->alternative = 1;
  if (!file && !buffer) {
    // note output: the scan alone decides
  } else if (ctx->convert_first) {
    ctx->alternative = 1;
  } else {
    ctx->related = 1;
  }
  if (ctx->mixed) ctx->related = 1;
  if (ctx->related) ctx->alternative = 1;

  // The alternative text item; its options, when the part needs a set or
  // an encoding the HTML part's options do not give it.
  std::string altItem;
  std::string plainOptions = mimeOptions;
  {
    const std::string alt = textOption(ctx->mime_options, "AltMimeField=");
    if (!alt.empty() && strcasecmp(alt.c_str(), ctx->target_name) != 0) {
      altItem = alt.substr(0, 32);
      if (plainHeader.empty()) {
        bool present = false;
        const std::string given = textOption(ctx->mime_options, "AltMimeHeader=", &present);
        std::string charset = textOption(ctx->mime_options, "charset=");
        // Plain text has no references for what US-ASCII lacks: without a
        // set of its own the part is UTF-8.
        if (charset.empty() || strcasecmp(charset.c_str(), "us-ascii") == 0) {
          charset = "utf-8";
          plainOptions = "Charset='UTF-8' " + plainOptions;  // read before a later us-ascii
        }
        // The part is rendered with the options below: its header names the
        // encoding they give it; 8-bit text goes quoted-printable.
        std::string cte = textOption(mimeOptions.c_str(), "ContentTransferEncoding=");
        if (strcasecmp(cte.c_str(), "Yes") == 0) cte = "quoted-printable";
        if (yesOption(ctx->mime_options, "QuotedPrintable=") || yesOption(mimeOptions.c_str(), "QuotedPrintable="))
          cte = "quoted-printable";
        if (!renderedEncoding(cte)) {
          cte = "quoted-printable";
          plainOptions += " ContentTransferEncoding='quoted-printable' ";
        }
        if (!given.empty()) {
          plainHeader = given;
          plainOptions = mimeOptions;  // the caller's header names what the part holds
        } else {
          plainHeader = Sprintf("Content-type: text/plain; charset=\"%s\"\r\nContent-Transfer-Encoding: %s",
                                charset.c_str(), cte.c_str());
        }
      }
      ctx->alternative = 1;
    }
  }
  if (note) plainHeader = MimeNormalizeLineEnds(plainHeader.c_str(), true);
  const bool multipart = ctx->mixed || ctx->related || ctx->alternative || ctx->related_images ||
                         yesOption(ctx->mime_options, "MultiPart=") || !altItem.empty();
  if (note && multipart) ctx->alternative = 1;

  if (ctx->json) {
    writeJsonStructure(w, chunk, htmlHeader, originator);
    return;
  }

  // Top level (file and buffer output).
  if (file || buffer) {
    std::string top;
    if (ctx->mixed)
      top = Sprintf("multipart/mixed; %s\tboundary=\"%s\"; %s type=\"text/html\"", L, M, L);
    else if (ctx->related)
      top = Sprintf("multipart/related; %s\tboundary=\"%s\"; %s type=\"text/html\"", L, R, L);
    else
      top = Sprintf("multipart/alternative; %s\tboundary=\"%s\"; %s type=\"text/html\"", L, A, L);
    MimeOutString(ctx, ("Content-type: " + top + L + L).c_str());
    MimeOutFlush(ctx);
  }

  // Mixed level.
  if (ctx->mixed) {
    if (note) {
      addPart(w, MIME_PART_HAS_HEADERS, MIME_PART_PROLOG, "",
              Sprintf("Content-type: multipart/mixed;\r\n\tboundary=\"%s\"\r\n\r\n", M), "MIME-Version: 1.0\r\n\r\n");
    } else if (file && !ctx->json) {
      MimeOutString(ctx, Sprintf("--%s\nContent-type: multipart/related;\n\ttype=\"multipart/alternative\";\n\t"
                                "boundary=\"%s\"\n\n",
                                M, R)
                             .c_str());
    } else if (buffer && pieceZero) {
      MimeOutString(ctx, Sprintf("--%s\r\nContent-type: multipart/related;\r\n\ttype=\"multipart/alternative\";"
                                "\r\n\tboundary=\"%s\"\r\n\r\n",
                                M, R)
                             .c_str());
    }
  }
  // Related level (note output only).
  if (ctx->related && note) {
    addPart(w, MIME_PART_HAS_HEADERS | (ctx->mixed ? MIME_PART_HAS_BOUNDARY : 0), MIME_PART_PROLOG,
            ctx->mixed ? Sprintf("--%s\r\n", M) : "", Sprintf("Content-type: multipart/related; boundary=\"%s\"\r\n\r\n", R),
            "\r\n");
  }
  // Alternative level. At the top (no related level) the message's own
  // header declares it: a related boundary here would be declared nowhere.
  if (ctx->alternative) {
    if (file) {
      if (ctx->related)
        MimeOutString(ctx, Sprintf("--%s%sContent-Type: multipart/alternative; %s\tboundary=\"%s\"%s%s", R, L, L, A,
                                  L, L)
                               .c_str());
    } else if (note) {
      const bool outer = ctx->related || ctx->mixed;
      addPart(w, MIME_PART_HAS_HEADERS | MIME_PART_HAS_BOUNDARY, MIME_PART_PROLOG, outer ? Sprintf("--%s\r\n", R) : "",
              Sprintf("Content-type: multipart/alternative; \r\n\tBoundary=\"%s\"\r\n", A), "\r\n");
    } else if (buffer && pieceZero && ctx->related) {
      MimeOutString(ctx, Sprintf("--%s\r\nContent-Type: multipart/alternative; \r\n\tboundary=\"%s\"\r\n\r\n", R, A)
                             .c_str());
    }
  }

  // Plain-text part: in note output whenever a plain header is given; in a
  // file the alternative the options name (AltMimeField=) too, so that a
  // message written out carries the text part it was asked for.
  const bool filePlain = file && !altItem.empty() && !ctx->json && ctx->convert_first;
  if ((note || filePlain) && !plainHeader.empty() && ctx->envelope == 0) {
    OmbryRTItem* altSource = nullptr;
    OmbryRTChunk* altChunk = nullptr;
    if (!altItem.empty() && NSFItemIsPresent(ctx->note, altItem.c_str(), (WORD)altItem.size())) {
      altSource = new (std::nothrow) OmbryRTItem(ctx->session);
      if (altSource == nullptr) {
        MimeFail(ctx, ERR_MEMORY);
        return;
      }
      if (altSource->ConnectBackendInternal(ctx->item, altItem.c_str()) == NOERROR)
        altChunk = altSource->everything_chunk != nullptr ? altSource->everything_chunk
                                                            : altSource->DefineChunk("Everything");
    }
    if (note) {
      noteRenderedPart(w, altChunk != nullptr ? altChunk : chunk, "Plain Text", plainOptions.c_str(),
                       (WORD)plainOptions.size(), 1, MIME_PART_HAS_HEADERS | MIME_PART_HAS_BOUNDARY,
                       Sprintf("\r\n--%s\r\n", A), plainHeader + "\r\n\r\n", nullptr, "");
    } else {
      const std::string header = MimeNormalizeLineEnds(plainHeader.c_str(), strcmp(L, "\r\n") == 0);
      MimeOutString(ctx, Sprintf("%s--%s%s%s%s%s", L, A, L, header.c_str(), L, L).c_str());
      renderToFile(w, altChunk != nullptr ? altChunk : chunk, "Plain Text", plainOptions.c_str(),
                   (WORD)plainOptions.size(), 1, nullptr);
      MimeOutFlush(ctx);
    }
    delete altSource;
  }

  // HTML part.
  const char* renderOptions = ctx->render_options;
  const WORD renderLength = ctx->render_options_length;
  if (!(note && yesOption(ctx->mime_options, "SkipHTML="))) {
    const char* partBoundary = ctx->envelope != 0 ? M : A;
    if (file) {
      MimeOutString(ctx, Sprintf("%s--%s%s%s%s%s", L, partBoundary, L, htmlHeader.c_str(), L, L).c_str());
      if (ctx->convert_first) renderToFile(w, chunk, ctx->render_format, renderOptions, renderLength, 2, originator);
    } else if (note) {
      const bool alt = ctx->alternative != 0;
      noteRenderedPart(w, chunk, ctx->render_format, renderOptions, renderLength, 2,
                       MIME_PART_HAS_HEADERS | (alt ? MIME_PART_HAS_BOUNDARY : 0),
                       alt ? Sprintf("\r\n\r\n--%s\r\n", A) : "", htmlHeader + "\r\n\r\n", originator, "\r\n\r\n");
    } else {
      MimeOutString(ctx, Sprintf("%s--%s%s%s%s%s", L, A, L, htmlHeader.c_str(), L, L).c_str());
      MimeOutFlush(ctx);
      if (ctx->convert_first && !ctx->failed) {
        DWORD room = std::min<DWORD>(QX_MIME_BODY_ROOM, ctx->capacity - ctx->used - 1);
        char spill[256];
        render(w, chunk, ctx->render_format, renderOptions, renderLength, 2, ctx->buffer + ctx->used, &room, spill,
               nullptr, originator);
        if (!w->rendering_failed) {
          ctx->used += std::min<DWORD>(room, ctx->capacity - ctx->used - 1);
          ctx->buffer[ctx->used] = '\0';
          MimeOutFlush(ctx);
        }
      }
    }
  }
  takeRenderedIcons(w);

  // Calendar part of a calendar entry.
  if (ctx->calendar_kind == MIME_CALENDAR_ENTRY && !ctx->json) writeCalendarPart(w);

  // Closing the alternative level.
  if (ctx->alternative && !ctx->json) {
    if (note)
      addPart(w, MIME_PART_HAS_BOUNDARY, MIME_PART_EPILOG, Sprintf("\r\n\r\n--%s--\r\n", A), "", "");
    else
      MimeOutString(ctx, Sprintf("%s--%s--%s%s", L, A, L, L).c_str());
    MimeOutFlush(ctx);
  }
  // Related section and its closing.
  if (ctx->related) {
    GenerateMIMEImageParts(ctx, &w->work);
    if (!ctx->json) {
      if (note)
        addPart(w, MIME_PART_HAS_BOUNDARY, MIME_PART_EPILOG, Sprintf("--%s--\r\n\r\n\r\n", R), "", "");
      else if (file || pieceZero)
        MimeOutString(ctx, Sprintf("--%s--\n\n", R).c_str());
    }
  }
  // Mixed section and its closing.
  if (ctx->mixed) {
    if (note || ctx->callback != nullptr || file) GenerateMIMEAttachmentParts(ctx, &w->work);
    if (!ctx->json && (pieceZero || note || file)) {
      if (note)
        addPart(w, MIME_PART_HAS_BOUNDARY, MIME_PART_EPILOG, Sprintf("--%s--\r\n\r\n\r\n", M), "", "");
      else
        MimeOutString(ctx, Sprintf("--%s--\n\n", M).c_str());
    }
  }
}

/* The number of attachments of the note. */
DWORD countAttachments(NOTEHANDLE note) {
  DWORD count = 0;
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  const WORD n = (WORD)strlen(ITEM_NAME_ATTACHMENT);
  STATUS st = NSFItemInfo(note, ITEM_NAME_ATTACHMENT, n, &item, &type, &value, &length);
  while (st == NOERROR) {
    ++count;
    st = NSFItemInfoNext(note, item, ITEM_NAME_ATTACHMENT, n, &item, &type, &value, &length);
  }
  return count;
}

/* An item that is neither rich text nor MIME, as text (file output). */
void writeItemText(mimeconvert_info* ctx) {
  std::vector<char> text(65342);
  const WORD n = NSFItemConvertToText(ctx->note, ctx->item->item_name, text.data(), (WORD)text.size(), ';');
  MimeOutText(ctx, text.data(), n);
}

/* The JSON form of a body that is not rich text: its MIME stream, or the
 * item's text, as the data of one object. */
void writeJsonOfOtherBody(mimeconvert_info* ctx, bool mime) {
  FILE* text = captureFileOutput(ctx, [&] {
    if (!mime) {
      writeItemText(ctx);
      return;
    }
    const STATUS st = ExportMimePartsToFile(ctx->session, ctx->note, ctx->item->item_name, ctx->file, 0, 0);
    if (st != NOERROR) MimeFail(ctx, st);
  });
  MimeJsonOpenObject(ctx);
  MimeJsonMember(ctx, "contentType", mime ? "message/rfc822" : "text/plain");
  MimeJsonMemberFromFile(ctx, "data", text);
  if (text != nullptr) fclose(text);
  MimeJsonCloseObject(ctx);
}

/* ---- The steps of a call ---- */

/* The option strings (lengths of 0 are their text lengths). */
std::string optionText(const char* text, WORD length) {
  if (text == nullptr) return std::string();
  return std::string(text, length != 0 ? strnlen(text, length) : strlen(text));
}

/* The options and notes.ini settings the message is written by. */
void readSettings(mimeconvert_info* ctx, const char* opts) {
  ctx->attachment_links = boolOption(opts, "AttachmentLinks=");
  ctx->resolve_inet = iniNumber("QUILResolveINET");
  ctx->journal_groups = iniNumber("QUILJournalGroups");
  ctx->journal_header_groups = iniNumber("QUILJournalHeaderGroups");
  ctx->include_drafts = iniNumber("QUILIncludeDraftMsgs");
  {
    char text[32] = "";
    ctx->invite_handling = OSGetEnvironmentString("QUILInviteHandling", text, sizeof text) ? atol(text) : 0;
  }
  if (!OSGetEnvironmentString("QUILInternetDomain", ctx->internet_domain, sizeof ctx->internet_domain) ||
      ctx->internet_domain[0] == '\0') {
    ctx->internet_domain[0] = '\0';
    if (GetServerHostName(ctx->internet_domain, sizeof ctx->internet_domain) != 1) ctx->internet_domain[0] = '\0';
  }
  if (!OSGetEnvironmentString("Domain", ctx->domain, sizeof ctx->domain)) ctx->domain[0] = '\0';
  {
    char scratch[QX_PROPERTY_VALUE_MAX + 1];
    ctx->envelope = (int)ExtractPropertyWORD(opts, "Envelope=", scratch, 0, 2, 0);
    if (ctx->envelope == 0)
      ctx->cache_journal_header = (int)ExtractPropertyWORD(opts, "CacheJournalHeader=", scratch, 0, 2, 0);
  }
  ctx->use_attached_images = boolOption(opts, "UseAttachedImages=");
  ctx->json = boolOption(opts, "JSON=");
  ctx->all_fields = boolOption(opts, "AllFields=");
}

/* The piece number and the target name: a caller buffer's piece is named
 * by the target, and the message by the item; without a name, piece 0 of
 * a buffer, "export.mht" for an export, else the item's name. False when
 * no name is left. */
bool nameTarget(mimeconvert_info* ctx, const char* targetName, const char* itemName, const char* buffer,
                const DWORD* bufferLength, int exportFlag) {
  std::string name = targetName != nullptr ? targetName : "";
  ctx->piece = -1;
  if (buffer != nullptr && !name.empty()) {
    ctx->piece = atol(name.c_str());
    name = itemName;
  }
  if (bufferLength != nullptr) ctx->capacity = *bufferLength;
  if (name.empty()) {
    if (buffer != nullptr) {
      name = "0";
      ctx->piece = 0;
    } else if (exportFlag) {
      name = "export.mht";
    } else {
      name = itemName;
    }
  }
  if (name.empty()) return false;
  const size_t n = std::min(strlen(name.c_str()), sizeof ctx->target_name - 1);
  memcpy(ctx->target_name, name.c_str(), n);
  ctx->target_name[n] = '\0';
  return true;
}

/* Where the message goes (decided early: the line ends depend on it), and
 * the forms that follow from the target and its name. */
void chooseTarget(mimeconvert_info* ctx, const char* opts, int exportFlag, FILE* file, char* buffer) {
  if (!exportFlag && file == nullptr && ctx->piece == -1) {
    ctx->target = MIME_TARGET_NOTE;
  } else if (ctx->piece == -1) {
    ctx->target = MIME_TARGET_FILE;
  } else {
    ctx->target = MIME_TARGET_BUFFER;
  }
  ctx->line_end = ctx->target == MIME_TARGET_FILE ? "\n" : "\r\n";
  if (ctx->json && ctx->target != MIME_TARGET_FILE) {
    // The JSON form is a file's document; a note or a buffer gets MIME.
    AddInLogMessageText("%s: MIME conversion: JSON= applies to file output only; writing MIME", 0,
                        label(ctx->session));
    ctx->json = 0;
  }
  ctx->buffer = ctx->target == MIME_TARGET_BUFFER ? buffer : nullptr;

  // Mailbox mode.
  const std::string extension = textOption(opts, "Extension=");
  ctx->mailbox_mode = stristr(ctx->target_name, ".eml") != nullptr || stristr(ctx->target_name, ".mbox") != nullptr ||
                      stristr(extension.c_str(), ".eml") != nullptr || stristr(extension.c_str(), ".mbox") != nullptr;
  ctx->mbox_quoting = ctx->target == MIME_TARGET_FILE &&
                      (stristr(ctx->target_name, ".mbox") != nullptr || stristr(extension.c_str(), ".mbox") != nullptr);
}

/* Points the context at the option strings and the HTML part's header,
 * each time one of them changes. */
void shareOptions(mimeconvert_info* ctx, const std::string& mimeOptions, const std::string& htmlHeader,
                  const std::string& renderOptions) {
  ctx->mime_options = mimeOptions.c_str();
  ctx->mime_options_length = (WORD)std::min<size_t>(mimeOptions.size(), 0xFFFF);
  ctx->html_header = htmlHeader.c_str();
  ctx->render_options = renderOptions.c_str();
  ctx->render_options_length = (WORD)std::min<size_t>(renderOptions.size(), 0xFFFF);
}

/* The universal id of the evaluation note, and the boundaries made of it. */
void makeBoundaries(mimeconvert_info* ctx) {
  ORIGINATORID oid{};
  NSFNoteGetInfo(ctx->eval_note, _NOTE_OID, &oid);
  // Written digit by digit: formats parsed for every message cost more
  // than the texts they make.
  char* end = putHex8(ctx->unid_text, oid.File.Innards[1]);
  end = putHex8(end, oid.File.Innards[0]);
  end = putHex8(end, oid.Note.Innards[1]);
  putHex8(end, oid.Note.Innards[0])[0] = '\0';
  const bool envelopeNames = ctx->envelope != 0;
  auto boundary = [ctx](char(&out)[QX_MIME_BOUNDARY_SIZE], const char* prefix) {
    const size_t n = strlen(prefix);
    memcpy(out, prefix, n);
    memcpy(out + n, ctx->unid_text + 16, 16);
    out[n + 16] = '_';
    out[n + 17] = '\0';
  };
  boundary(ctx->mixed_boundary, envelopeNames ? "=_mixenv " : "=_mix2 ");
  boundary(ctx->related_boundary, envelopeNames ? "=_relenv " : "=_rel0 ");
  boundary(ctx->alternative_boundary, envelopeNames ? "=_altenv " : "=_alt1 ");
}

/* What the item's body is, and the records the message is made from. */
struct body_records {
  bool present = false;
  bool alreadyMime = false;
  bool richText = false;
  bodycontext_info* records = nullptr;
  /* The records the item holds (null: the call's own). */
  bodycontext_info** held = nullptr;
  bool own = false;
};

/* Reads the body's type and its records. A body that is already MIME is
 * written as it is. */
body_records loadBody(OmbryRTItem* item) {
  body_records b;
  WORD bodyType = 0;
  b.present = NSFItemInfo(item->note, item->item_name, (WORD)strlen(item->item_name), nullptr, &bodyType, nullptr,
                          nullptr) == NOERROR;
  b.alreadyMime = b.present && bodyType == TYPE_MIME_PART;
  b.richText = b.present && bodyType == TYPE_COMPOSITE;
  // The scan reads the records the rendering walks: loaded once and held by
  // the item, as the chunk's walk holds what it loads. A MIME container's
  // walk loads nothing, so its scan keeps records of its own.
  b.held = item->GetContainerType() != 3 ? RTItemLoadedRecords(item) : nullptr;
  // An item whose owner reads no stored form of it renders what it holds.
  bodycontext_info* asHeld = b.held != nullptr ? RTItemHeldToRender(item) : nullptr;
  if (!b.alreadyMime && b.richText && asHeld != nullptr) {
    b.records = asHeld;
  } else if (!b.alreadyMime && b.richText) {
    if (item->internal != nullptr && item->internal->cached_records != nullptr && item->Modified) item->Commit();
    if (b.held != nullptr) {
      if (*b.held == nullptr) *b.held = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, 0, nullptr);
      b.records = *b.held;
    } else {
      b.records = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, 0, nullptr);
    }
  }
  b.own = b.records != nullptr && b.held == nullptr;
  return b;
}

/* The "Everything" chunk the parts are rendered from: the item's own, or
 * one made for the call. Returns whether it was made. */
bool takeChunk(OmbryRTItem* item, mimeconvert_info* ctx, ActOnTextProc actOnText) {
  bool madeChunk = false;
  if (item->everything_chunk == nullptr || item->everything_chunk->item != item) {
    OmbryRTChunk* made = item->DefineChunk("Everything");
    if (made != nullptr) {
      if (item->everything_chunk == nullptr) item->everything_chunk = made;
      madeChunk = true;
      ctx->chunk = made;
    }
  } else {
    ctx->chunk = item->everything_chunk;
  }
  if (ctx->chunk != nullptr && actOnText != nullptr && ctx->chunk->internal != nullptr)
    ctx->chunk->internal->ActOnText = actOnText;
  return madeChunk;
}

/* Opens the output file of file output, unless the caller gave one.
 * Returns whether the call opened it. */
bool openTargetFile(OmbryRTItem* item, mimeconvert_info* ctx, FILE* file, OmbryCollection* collection,
                    OutputTarget* output) {
  if (ctx->target != MIME_TARGET_FILE) return false;
  if (file != nullptr) {
    ctx->file = file;
    return false;
  }
  if (strncasecmp(ctx->target_name, "<stdout>.", 9) == 0) {
    // Held until the message is whole: a failed conversion writes nothing.
    fflush(stdout);
    ctx->file = OpenSpooledOutputStream(STDOUT_FILENO, output);
    if (ctx->file != nullptr) {
      ctx->spooled = 1;
      return true;
    }
    AddInLogMessageText("%s: MIME conversion: cannot write standard output: no temporary file: %s", NOERROR, label(item->session),
                        strerror(errno));
    item->status = ERR_IO;
    item->error = ENGERR_OPERATION;
    return false;
  }
  // A message a collection export makes itself replaces a link planted
  // at its name; only the file a caller names is followed.
  if (collection != nullptr &&
      (collection->NamedOutput == nullptr || strcmp(collection->NamedOutput, ctx->target_name) != 0))
    RemoveLinkAt(ctx->target_name);
  ctx->file = OpenOutputTargetStream(ctx->target_name, output);
  if (ctx->file != nullptr) return true;
  LSXLsiSession* session = item->session;
  snprintf(session->message2, sizeof session->message2, "TARVO: Export to MIME filename '%s' invalid",
           ctx->target_name);
  AddInLogMessageText("%s: %s", 0, label(session), session->message2);
  item->status = ERR_ITEM_NOT_FOUND;
  item->error = ENGERR_OPERATION;
  return false;
}

/* Writes a body that is already MIME, or a file's text of another item,
 * as it stands. Note output of a body that is already MIME leaves it as
 * it is. */
void writeOtherBody(OmbryRTItem* item, mimeconvert_info* ctx, const body_records& body) {
  if (ctx->json) {
    writeJsonOfOtherBody(ctx, body.alreadyMime);
  } else if (ctx->target == MIME_TARGET_FILE) {
    if (!body.richText && !body.alreadyMime) {
      writeItemText(ctx);
    } else {
      fflush(ctx->file);
      const STATUS st = ExportMimePartsToFile(item->session, item->note, item->item_name, ctx->file, 0,
                                              ctx->mbox_quoting);
      if (st != NOERROR) MimeFail(ctx, st);
    }
  } else if (ctx->target == MIME_TARGET_BUFFER && ctx->piece <= 0) {
    MimeOutFlush(ctx);
    const STATUS st = ExportMimePartsToCache(item->session, item->note, item->item_name, 0);
    if (st != NOERROR) MimeFail(ctx, st);
  }
}

/* Writes the message made from the records, and for note output stores
 * its parts and saves the note. */
void writeConverted(writerState* w, OmbryRTItem* item, bodycontext_info* records, const char* plainHeader,
                    const std::string& htmlHeader, const std::string& mimeOptions, ORIGINATORID* originator,
                    int exportFlag, int convertFirst) {
  mimeconvert_info* ctx = w->ctx;
  w->work.records = records;
  if (records != nullptr) scanRecords(w, records);
  writeStructure(w, plainHeader, htmlHeader, mimeOptions, originator);
  if (ctx->target == MIME_TARGET_NOTE && !ctx->failed) {
    const STATUS st = commitNoteParts(w);
    if (st != NOERROR) MimeFail(ctx, st);
  }
  if (ctx->target == MIME_TARGET_NOTE && ctx->failed) dropSpills(ctx, w->spills);
  if (!ctx->failed && !exportFlag) {
    const STATUS st = markNote(ctx);
    if (st != NOERROR) MimeFail(ctx, st);
  }
  if (!ctx->failed && !exportFlag && !convertFirst &&
      strcasecmp(textOption(ctx->mime_options, "OverrideSave=").c_str(), "YES") != 0) {
    const STATUS st = NSFNoteUpdate(item->note, UPDATE_FORCE);
    if (st != NOERROR) MimeFail(ctx, st);
  }
}

/* Flushes and closes the output file. Only a message written whole by
 * a conversion that succeeded (whole: nothing failed) takes the place of
 * what was there, or reaches standard output. */
void closeTargetFile(mimeconvert_info* ctx, bool opened, OutputTarget* output, bool whole) {
  if (ctx->file == nullptr) return;
  if (fflush(ctx->file) != 0) MimeWriteFailed(ctx, errno);
  if (opened && fclose(ctx->file) != 0) MimeWriteFailed(ctx, errno);
  ctx->file = nullptr;
  if (!opened) return;
  const bool keep = whole && !ctx->failed;
  if (ctx->spooled) fflush(stdout);
  const std::string name = output->path.empty() ? ctx->target_name : output->path;
  if (FinishOutputTarget(output, keep) != 0) MimeWriteFailed(ctx, errno, name.c_str());
}

}  // namespace

void MimeAddNotePart(mimeconvert_info* ctx, DWORD flags, BYTE type, std::string boundary, std::string headers,
                     std::string body) {
  if (ctx == nullptr || ctx->target != MIME_TARGET_NOTE || ctx->note_parts == nullptr) return;
  if (!boundary.empty()) flags |= MIME_PART_HAS_BOUNDARY;
  ctx->note_parts->push_back({flags, type, std::move(boundary), std::move(headers), std::move(body)});
}

void SetMimeWriterFaultsForTests(int failPartAppend, int failRendering) {
  gFailPartAppend = failPartAppend;
  gFailRendering = failRendering;
}

STATUS OmbryRTItem::SaveAsMimeInternal(const char* targetName, const char* htmlHeaderArg, const char* plainHeader,
                                       const char* renderFormat, const char* mimeOptionsArg, WORD mimeOptionsLength,
                                       const char* renderOptionsArg, WORD renderOptionsLength, char* buffer,
                                       DWORD* bufferLength, int convertFirst, int exportFlag,
                                       OmbryCollection* collection, ActOnTextProc actOnText,
                                       QueryLinkDataProc queryLinkData, ORIGINATORID* originator, WORD documentNumber,
                                       WORD linkFiles, FILE* file, WORD* attachmentCount, WORD* imageCount) {
  mimeconvert_info context{};
  mimeconvert_info* ctx = &context;
  writerState state;
  state.ctx = ctx;
  writerState* w = &state;
  ctx->note_parts = &state.parts;
  ctx->spills = &state.spills;
  if (attachmentCount != nullptr) *attachmentCount = 0;
  if (imageCount != nullptr) *imageCount = 0;
  status = NOERROR;
  error = 0;
  if (note == NULLHANDLE || item_name == nullptr) {
    status = ERR_GENERAL;
    error = ENGERR_OPERATION;
    return status;
  }
  ctx->session = session;
  ctx->item = this;
  ctx->note = note;
  ctx->collection = collection;
  ctx->callback = actOnText;
  ctx->link_callback = queryLinkData;
  ctx->convert_first = convertFirst;
  ctx->export_flag = exportFlag;
  ctx->link_files = linkFiles;
  ctx->document_number = documentNumber;

  std::string mimeOptions = optionText(mimeOptionsArg, mimeOptionsLength);
  std::string renderOptions = optionText(renderOptionsArg, renderOptionsLength);
  ctx->mime_options = mimeOptions.c_str();
  const char* opts = mimeOptions.c_str();
  readSettings(ctx, opts);
  if (!nameTarget(ctx, targetName, item_name, buffer, bufferLength, exportFlag)) {
    status = ERR_ITEM_NOT_FOUND;
    error = ENGERR_OPERATION;
    return status;
  }
  chooseTarget(ctx, opts, exportFlag, file, buffer);

  // The calendar kind and the part headers.
  ctx->calendar_kind = calendarKind(this);
  const bool headerGiven = htmlHeaderArg != nullptr && htmlHeaderArg[0] != '\0';
  std::string htmlHeader = headerGiven ? MimeNormalizeLineEnds(htmlHeaderArg, ctx->target != MIME_TARGET_FILE)
                                       : htmlPartHeader(ctx, &mimeOptions, &renderOptions);
  shareOptions(ctx, mimeOptions, htmlHeader, renderOptions);
  ctx->plain_header = plainHeader;
  ctx->render_format = renderFormat != nullptr && renderFormat[0] != '\0' ? renderFormat : "HTML";

  // The evaluation note.
  const NOTEHANDLE formerEvaluation = evaluation_note;
  {
    char value[32];
    if (ExtractProperty_s(ctx->render_options, "EvalHandle=", value, sizeof value - 1) && atol(value) != 0)
      evaluation_note = (NOTEHANDLE)atol(value);
    else if (evaluation_note == NULLHANDLE)
      evaluation_note = note;
  }
  ctx->eval_note = evaluation_note;
  makeBoundaries(ctx);

  body_records body = loadBody(this);
  // A 7-bit HTML part whose text holds a word longer than a line goes
  // quoted-printable: its soft line ends change no text.
  if (!headerGiven && ctx->envelope == 0 && body.records != nullptr && !body.alreadyMime &&
      htmlHeader.find("Content-Transfer-Encoding:") == std::string::npos && holdsUnbreakableText(body.records)) {
    mimeOptions += " QuotedPrintable=Yes ";
    htmlHeader = htmlPartHeader(ctx, &mimeOptions, &renderOptions);
    shareOptions(ctx, mimeOptions, htmlHeader, renderOptions);
  }
  if (!body.alreadyMime && (!body.present || (body.richText && body.records == nullptr) ||
                            (!body.richText && ctx->target != MIME_TARGET_FILE))) {
    evaluation_note = formerEvaluation;
    status = ERR_MEMORY;
    error = ENGERR_OPERATION;
    return status;
  }

  // The attachments and the work block.
  w->work.attachments = countAttachments(note);
  if (w->work.attachments != 0 && internal != nullptr && internal->attachment_chain == nullptr) {
    // The attachment parts are written from the chain; without it they
    // cannot be, and the mixed section reports that. The item frees it.
    internal->attachment_chain_release = FreeAttachmentChain;
    CreateAttachmentChain(session, note, 0, &internal->attachment_chain, 1);
  }
  w->block = static_cast<char*>(TakeWorkBlock(QX_MIME_WORK_BLOCK));  // kept from one message to the next
  if (w->block == nullptr) {
    if (body.own) {
      CleanupBodyContext(session, body.records);
      OmbryDeallocatePtr(session, body.records);
    }
    evaluation_note = formerEvaluation;
    status = ERR_MEMORY;
    error = ENGERR_OPERATION;
    return status;
  }

  const bool madeChunk = takeChunk(this, ctx, actOnText);
  // Platform bitmaps become GIF images here (CVTB= says which conversions;
  // "No" none), so that each gets an image part like any other image. The
  // conversion rebuilds the item: the records are read again.
  // The option first: with "No" the records need no look.
  // The conversion writes the item into the note at once (unless records
  // are cached): a conversion that fails later gives the note its item back.
  ItemSnapshot beforeBitmaps;
  bool bitmapsWritten = false;
  if (mimeOptionsArg != nullptr && body.held != nullptr && body.records != nullptr && ctx->chunk != nullptr) {
    const std::string letters = textOption(ctx->render_options, "CVTB=");
    if (strcasecmp(letters.c_str(), "No") != 0 && recordsToConvert(body.records)) {
      bitmapsWritten = CacheRecords != 1 && beforeBitmaps.Take(note, item_name) == NOERROR;
      ctx->chunk->ConvertBitmaps(letters.c_str());
      if (*body.held == nullptr) *body.held = StoreItemsAndRecords(this, 0, 0, nullptr, 0, 0, 0, nullptr);
      body.records = *body.held;
    }
  }

  OutputTarget output;
  const bool opened = openTargetFile(this, ctx, file, collection, &output);
  if (ctx->target != MIME_TARGET_FILE || ctx->file != nullptr) {
    if (ctx->json) {
      const char* L = ctx->line_end;
      MimeOutString(ctx, Sprintf(" {%s \"type\":\"multipart\",%s\"content\": [%s", L, L, L).c_str());
    }
    if (ctx->target != MIME_TARGET_NOTE && !(ctx->target == MIME_TARGET_BUFFER && ctx->piece > 0))
    {
      const STATUS st = WriteMIMEHeaderLines(ctx);
      if (st != NOERROR) MimeFail(ctx, st);
    }
    if (body.alreadyMime || (!body.richText && ctx->target == MIME_TARGET_FILE)) {
      writeOtherBody(this, ctx, body);
    } else {
      writeConverted(w, this, body.records, plainHeader, htmlHeader, mimeOptions, originator, exportFlag,
                     convertFirst);
    }
    if (ctx->json) MimeOutString(ctx, (std::string("]}") + ctx->line_end).c_str());
    MimeOutFlush(ctx);
  }

  // End of the call.
  if (attachmentCount != nullptr) *attachmentCount = ctx->attachment_parts;
  if (bufferLength != nullptr) *bufferLength = ctx->target == MIME_TARGET_BUFFER ? ctx->used : 0;
  closeTargetFile(ctx, opened, &output, status == NOERROR && error == 0);
  if (internal != nullptr) internal->CleanUpAttachmentChain();
  if (madeChunk) {
    if (everything_chunk == ctx->chunk) everything_chunk = nullptr;
    delete ctx->chunk;
  }
  if (body.own) {
    CleanupBodyContext(session, body.records);
    OmbryDeallocatePtr(session, body.records);
  }
  GiveBackWorkBlock(w->block, QX_MIME_WORK_BLOCK);
  evaluation_note = formerEvaluation;
  if (ctx->failed) {
    // A refused write is the cause, whatever failed after it.
    status = ctx->write_failed ? (STATUS)ERR_IO : ctx->status;
    error = ENGERR_OPERATION;
    if (bitmapsWritten && beforeBitmaps.Restore() == NOERROR) {
      // The records loaded are the converted ones: the next reader loads
      // the item as it is again.
      bodycontext_info** loaded = RTItemLoadedRecords(this);
      if (loaded != nullptr && *loaded != nullptr) {
        CleanupBodyContext(session, *loaded);
        OmbryDeallocatePtr(session, *loaded);
        *loaded = nullptr;
      }
    }
  }
  return status != NOERROR ? status : (error != 0 ? (STATUS)ERR_GENERAL : (STATUS)NOERROR);
}
