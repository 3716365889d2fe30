/*
 * The stream walker: one forward pass over the CD records of a chunk that
 * writes markup into the run's output buffer and flushes it whenever it
 * passes the flush size. It does the structural work itself (construct
 * nesting, table boundaries, pass-through markers, the end of the
 * document) and hands every other construct to the renderer that owns it;
 * the table, layer and hotspot renderers call it back one level deeper.
 *
 * A renderer that fails is logged and the walk goes on past its construct;
 * only a full buffer (263) or a failing flush ends the walk early. Nesting
 * stops at XML_NESTING_LIMIT levels, so a crafted body cannot exhaust the
 * stack. The database and note markers that the exporters put into rich
 * text are honoured only in a collection run, for one of its databases.
 */
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/mime/mime_icons.h"
#include "engine/render/closing_stack.h"
#include "engine/render/xmltext.h"
#include "engine/render/xmltable.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/charsets.h"
#include "engine/session/attachments.h"
#include "engine/session/debug_level.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "platform/addin.h"
#include "engine/render/xml_blocks.h"
#include "engine/render/xml_chars.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/nls.h"
#include "platform/nsfnote.h"
#include "qxplenimar/base64.h"
#include "qxplenimar/collection.h"
#include "qxplenimar/rtitem.h"


using qxbytes::getU16;

using xmlblocks::lastOrdinal;
using xmlblocks::isText;

namespace {

/* Flag word E: pass-through markup (set for every run). */
const DWORD kPassThrough = 0x80;
/* Flag word E: RestoreCSSRefs=. */
const DWORD kRestoreCSSRefs = 0x800;
/* SectionsInCSS= (flag word B) and QuillonexSections= (flag word E). */
const DWORD kSectionsInCSS = 0x200;
/* A section bar's flag: its title is a formula. */
const DWORD kSectionTitleFormula = 0x2000;
const DWORD kQuillonexSections = 0x20;
/* The construct word of a layer. */
const WORD kLayerConstruct = SIG_CDLAYER;
const char kNavigationImageName[] = "capsulenavbar.jpg";

const char* programName(const xmlproperties_info* r) {
  return ProductLabel(r->session);
}

void trace(const char* text, STATUS status = NOERROR) {
  if (debug_level > 2) AddInLogMessageText("%s", status, text);
}

void advance(xmlproperties_info* r) { r->current_record = xmlblocks::next(r->current_record); }

WORD tableLevel(const xmlproperties_info* r) {
  return r->table_depth < XML_TABLE_LEVELS ? r->table_depth : XML_TABLE_LEVELS - 1;
}

void clearCellEmpty(xmlproperties_info* r) {
  r->cell_empty[r->table_depth <= XML_TABLE_DEPTH_MAX ? r->table_depth : XML_TABLE_DEPTH_MAX] = 0;
}

/* ---- moving past a construct that could not be rendered ---- */

/* The record that ends the construct begun at node: the matching end of
 * the same kind, counting nested ones; NULL when the chain ends first. */
record_storage* matchingEnd(xmlproperties_info* r, record_storage* node, WORD beginSig, WORD endSig,
                            WORD construct, bool insideAlready) {
  const DWORD last = lastOrdinal(r);
  // A begin after the last end of its kind has no end: a body of many
  // unmatched begins is not searched to its end once for each.
  const bool known = r->no_end_signature == endSig && r->no_end_construct == construct && r->no_end_last == last &&
                     r->no_end_after != 0;
  if (known && node->record_number >= r->no_end_after) return nullptr;
  DWORD depth = 0;
  DWORD lastEnd = node->record_number;
  for (record_storage* n = insideAlready ? node : xmlblocks::next(node); n != nullptr && n->record_number <= last;
       n = xmlblocks::next(n)) {
    ++r->records_searched;
    const bool isBegin = n->signature == beginSig && (beginSig != SIG_CDBEGIN || xmlblocks::constructWord(n) == construct);
    const bool isEnd = n->signature == endSig && (endSig != SIG_CDEND || xmlblocks::constructWord(n) == construct);
    if (n == node && insideAlready) {
      if (isEnd) return n;
      continue;
    }
    if (isBegin) {
      ++depth;
    } else if (isEnd) {
      if (depth == 0) return n;
      lastEnd = n->record_number;
      --depth;
    }
  }
  if (lastEnd != 0) {
    r->no_end_signature = endSig;
    r->no_end_construct = construct;
    r->no_end_last = last;
    r->no_end_after = lastEnd;
  }
  return nullptr;
}

/* The end record of the construct a failed renderer was given. */
record_storage* constructEnd(xmlproperties_info* r, record_storage* node) {
  switch (node->signature) {
    case SIG_CDBEGIN:
      return matchingEnd(r, node, SIG_CDBEGIN, SIG_CDEND, xmlblocks::constructWord(node), false);
    case SIG_CDPRETABLEBEGIN: {
      for (record_storage* n = xmlblocks::next(node); n != nullptr && n->record_number <= lastOrdinal(r);
           n = xmlblocks::next(n)) {
        if (n->signature == SIG_CDTABLEBEGIN || n->signature == SIG_CDNESTEDTABLEBEGIN) return constructEnd(r, n);
      }
      return nullptr;
    }
    case SIG_CDTABLEBEGIN:
      return matchingEnd(r, node, SIG_CDTABLEBEGIN, SIG_CDTABLEEND, 0, false);
    case SIG_CDNESTEDTABLEBEGIN:
      return matchingEnd(r, node, SIG_CDNESTEDTABLEBEGIN, SIG_CDNESTEDTABLEEND, 0, false);
    case SIG_CDTABLECELL:
      return matchingEnd(r, node, SIG_CDTABLEBEGIN, SIG_CDTABLEEND, 0, true);
    case SIG_CDNESTEDTABLECELL:
      return matchingEnd(r, node, SIG_CDNESTEDTABLEBEGIN, SIG_CDNESTEDTABLEEND, 0, true);
    case SIG_CDHOTSPOTBEGIN:
      return matchingEnd(r, node, SIG_CDHOTSPOTBEGIN, SIG_CDHOTSPOTEND, 0, false);
    case SIG_CDV4HOTSPOTBEGIN:
      return matchingEnd(r, node, SIG_CDV4HOTSPOTBEGIN, SIG_CDV4HOTSPOTEND, 0, false);
    case SIG_CDV5HOTSPOTBEGIN:
      return matchingEnd(r, node, SIG_CDV5HOTSPOTBEGIN, SIG_CDV5HOTSPOTEND, 0, false);
    case SIG_CDLAYOUT:
      return matchingEnd(r, node, SIG_CDLAYOUT, SIG_CDLAYOUTEND, 0, false);
    default:
      return nullptr;
  }
}

const char* constructName(WORD signature) {
  switch (signature) {
    case SIG_CDBEGIN: return "construct";
    case SIG_CDPRETABLEBEGIN:
    case SIG_CDTABLEBEGIN:
    case SIG_CDNESTEDTABLEBEGIN:
    case SIG_CDTABLECELL:
    case SIG_CDNESTEDTABLECELL: return "table";
    case SIG_CDHOTSPOTBEGIN:
    case SIG_CDV4HOTSPOTBEGIN:
    case SIG_CDV5HOTSPOTBEGIN: return "hotspot";
    case SIG_CDLAYOUT: return "layout region";
    case SIG_CDGRAPHIC: return "graphic";
    case SIG_CDLINK2:
    case SIG_CDLINKEXPORT2: return "doclink";
    case SIG_CDFIELD: return "field";
    case SIG_CDKEYWORD: return "keyword field";
    case SIG_CDBAR: return "section bar";
    case SIG_CDHORIZONTALRULE: return "horizontal rule";
    case SIG_CDHTMLBEGIN: return "pass-through HTML";
    case SIG_CDV4HOTSPOTEND:
    case SIG_CDHOTSPOTEND:
    case SIG_CDV5HOTSPOTEND: return "section end";
    default: return "record";
  }
}

/* One line for the constructs of one cause left out: the first names its
 * record, the count and the next few records follow. */
void logPassedOver(xmlproperties_info* r, WORD cause) {
  const auto& c = r->passovers[cause];
  if (c.count == 0) return;
  if (c.count == 1) {
    AddInLogMessageText("%s: The %s at record %lu (signature 0x%04X) is left out of the rendering", c.status,
                        programName(r), c.name, (unsigned long)c.records[0], (unsigned)c.signature);
    return;
  }
  std::string more;
  const DWORD named = c.count < XML_PASSOVER_NAMED ? c.count : XML_PASSOVER_NAMED;
  for (DWORD i = 1; i < named; ++i) more += (i > 1 ? ", " : "") + std::to_string(c.records[i]);
  if (c.count > named) more += ", ...";
  AddInLogMessageText("%s: The %s at record %lu (signature 0x%04X) is left out of the rendering, and %lu more "
                      "of the same (records %s)",
                      c.status, programName(r), c.name, (unsigned long)c.records[0], (unsigned)c.signature,
                      (unsigned long)(c.count - 1), more.c_str());
}

/* The cause of a construct left out is counted (and logged once when the
 * walk ends). */
void countLeftOut(xmlproperties_info* r, const record_storage* node, const char* name, STATUS status) {
  // A body that repeats the cause record after record gets one line with
  // the count, not a line each.
  WORD cause = 0;
  while (cause < r->passover_causes &&
         (r->passovers[cause].name != name || r->passovers[cause].status != status))
    ++cause;
  if (cause == XML_PASSOVER_CAUSES) {
    // More causes than kept apart: the oldest is logged now.
    logPassedOver(r, 0);
    memmove(&r->passovers[0], &r->passovers[1], sizeof r->passovers[0] * (XML_PASSOVER_CAUSES - 1));
    cause = XML_PASSOVER_CAUSES - 1;
    r->passovers[cause].count = 0;
  }
  auto& c = r->passovers[cause];
  if (cause == r->passover_causes || c.count == 0) {
    if (cause == r->passover_causes) ++r->passover_causes;
    c.name = name;
    c.status = status;
    c.signature = (WORD)node->signature;
    c.count = 0;
  }
  if (c.count < XML_PASSOVER_NAMED) c.records[c.count] = node->record_number;
  ++c.count;
}

/* A renderer failed on the construct at node: the cause is counted, and
 * the walk goes on after the construct (its matching end when it has one),
 * unless the renderer already moved past it. */
void passOver(xmlproperties_info* r, record_storage* node, STATUS status) {
  countLeftOut(r, node, constructName(node->signature), status);
  record_storage* end = constructEnd(r, node);
  record_storage* after = xmlblocks::next(end != nullptr ? end : node);
  record_storage* now = r->current_record;
  if (now == nullptr) return;
  if (now == node || now->record_number <= (end != nullptr ? end : node)->record_number) r->current_record = after;
  if (end != nullptr && node->signature == SIG_CDBEGIN && xmlblocks::constructWord(node) == kLayerConstruct &&
      r->layer_depth > 0)
    --r->layer_depth;
}

/* Is the construct that this call renders over? The record before the
 * current one is a CDEND of it. */
bool endReached(xmlproperties_info* r, WORD endSig, WORD level, bool textToo) {
  if (endSig == 0 || level == 0 || r->current_record == nullptr) return false;
  record_storage* before = xmlblocks::previous(r->current_record);
  if (before == nullptr || before->signature != SIG_CDEND) return false;
  const WORD w = xmlblocks::constructWord(before);
  return EndSignatureMatchesBeginning(endSig, w) || (textToo && endSig == SIG_CDV4HOTSPOTBEGIN && w == SIG_CDTEXT);
}

/* ---- flush rule ---- */

enum flushResult { kGoOn, kFull, kFailed };

/* The flush point of a walk (XMLFlushPoint), taken once: the options that
 * set the flush size are read before a walk starts, and the buffer stays
 * where it is during a walk. The text is short of the point while it ends
 * before shortOf; without a point (0) nothing is, as no text ends before
 * the buffer's start. */
struct flushPoint {
  DWORD point;
  const char* shortOf;
};

flushPoint walkFlushPoint(const xmlproperties_info* r) {
  const DWORD point = XMLFlushPoint(r);
  if (point == 0) return {0, r->buffer};
  return {point, r->buffer + (point < r->capacity ? point + 1 : r->capacity)};
}

inline __attribute__((always_inline)) flushResult flushRule(xmlproperties_info* r, const flushPoint& flush,
                                                            STATUS* status) {
  // Asked after every step: mostly the text ends at the write position,
  // short of the flush point, which is answered here in line; any other
  // case is XMLFlushIfDue's.
  if (XMLTextEndsBefore(r, flush.shortOf)) return kGoOn;
  if (flush.point != 0) {
    STATUS st = XMLFlushIfDue(r);
    if (st != NOERROR) {
      *status = st;
      return kFailed;
    }
    return kGoOn;
  }
  if ((long)MeasureXMLText(r) > (long)r->capacity - 500) {
    *status = ERR_MEMORY;
    return kFull;
  }
  return kGoOn;
}

void logRepeats(xmlproperties_info* r);

/* The walk ends with a full buffer: what it counted is logged first. */
void logFull(xmlproperties_info* r) {
  logRepeats(r);
  AddInLogMessageText("%s: The rendered body does not fit the output buffer; set OutputToEvent= to stream it",
                      ERR_MEMORY, programName(r));
}

}  // namespace

void XMLNoteLeftOut(xmlproperties_info* record, const record_storage* node, const char* name, STATUS status) {
  if (record != nullptr && node != nullptr) countLeftOut(record, node, name, status);
}

/* ---- style texts of the run ---- */

void ReleaseXMLStyleTexts(xmlproperties_info* r) {
  if (r == nullptr) return;
  for (WORD i = 0; i < r->border_class_count && i < XML_BORDER_CLASSES; ++i) {
    OmbryDeallocatePtr(r->session, r->border_class_text[i]);
    r->border_class_text[i] = nullptr;
  }
  r->border_class_count = 0;
  for (WORD i = 0; i < r->class_count && i < XML_CLASSES_MAX; ++i) r->class_text[i] = nullptr;
  r->class_count = 0;
  for (WORD i = 0; i < r->shared_style_count && i < XML_SHARED_STYLES_MAX; ++i) {
    OmbryDeallocatePtr(r->session, r->shared_style_text[i]);
    r->shared_style_text[i] = nullptr;
  }
  r->shared_style_count = 0;
}

namespace {

/* ---- markers ---- */

bool isMarker(const record_storage* node) {
  const BYTE* d = reinterpret_cast<const BYTE*>(node->data);
  return node->length > 12 && d != nullptr && d[CDTEXT_TEXT] == '[' && d[CDTEXT_TEXT + 1] == '<' &&
         d[node->length - 1] == ']';
}

bool passThroughEnabled(const xmlproperties_info* r) {
  return (r->flags_e & kPassThrough) || r->mime_entry || r->collection != nullptr;
}

bool openDatabaseOfCollection(const xmlproperties_info* r, DBHANDLE handle) {
  if (r->collection == nullptr || handle == NULLHANDLE) return false;
  for (int i = 0; i < QX_COLLECTION_DATABASES; ++i)
    if (r->collection->DatabaseHandle[i] == handle) return true;
  return false;
}

/* A decimal number that fills [text, end): its value, or false. */
bool readDecimal(const char* text, const char* end, DWORD* value) {
  if (text == end || end - text > 10) return false;
  unsigned long long v = 0;
  for (const char* p = text; p < end; ++p) {
    if (!isdigit((unsigned char)*p)) return false;
    v = v * 10 + (unsigned)(*p - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  *value = (DWORD)v;
  return true;
}

DWORD hex8(const char* p) {
  char part[9];
  memcpy(part, p, 8);
  part[8] = '\0';
  return (DWORD)strtoul(part, nullptr, 16);
}

void provideNavigationImage(xmlproperties_info* r) {
  if (r->navigation_image_written || r->mime_part) return;
  r->navigation_image_written = 1;
  // The navigation bar the mail exports carry too.
  const char* const base64 = MimeIconBase64(MIME_ICON_NAVBAR);
  const DWORD encoded = (DWORD)strlen(base64);
  if (r->data_images != 0 && r->data_images >= encoded) return;
  const char* directory = r->base_path;
  if (r->image_directory != nullptr && r->image_directory[0] != '\0') {
    if (!r->image_directory_made && MakeDirectoryIfNecessary(r->image_directory)) r->image_directory_made = 1;
    directory = r->image_directory;
  }
  // Without an image directory or base path the image has no place.
  if (directory[0] == '\0') return;
  char path[XML_PATH_SIZE * 2];
  const int n = snprintf(path, sizeof path, "%s/%s", directory, kNavigationImageName);
  if (n < 0 || (size_t)n >= sizeof path) return;
  std::vector<char> image(encoded * 3 / 4 + 4);
  const int bytes = B64ToBinaryL(base64, image.data(), encoded);
  if (bytes <= 0) return;
  if (debug_level != 0) AddInLogMessageText("DBG: Saving image to '%s'", NOERROR, path);
  STATUS st = WriteXMLGraphicFile(r, path, image.data(), (WORD)bytes);
  if (st != NOERROR)
    AddInLogMessageText("%s: The navigation-bar image '%s' could not be written", st, programName(r), path);
}

/* "<!--$hDB=<handle>$unid=<32 hex digits>": switches the evaluation note
 * to that note of one of the collection's databases. */
void databaseMarker(xmlproperties_info* r, const char* text, size_t length) {
  static const char kStart[] = "<!--$hDB=";
  static const char kUnid[] = "$unid=";
  const char* end = text + length;
  const char* number = text + sizeof kStart - 1;
  const char* dollar = static_cast<const char*>(memchr(number, '$', (size_t)(end - number)));
  DWORD handle = 0;
  if (dollar == nullptr || !readDecimal(number, dollar, &handle)) return;
  if ((size_t)(end - dollar) < sizeof kUnid - 1 + 32 || memcmp(dollar, kUnid, sizeof kUnid - 1) != 0) return;
  const char* digits = dollar + sizeof kUnid - 1;
  for (int i = 0; i < 32; ++i)
    if (!isxdigit((unsigned char)digits[i])) return;
  if (!openDatabaseOfCollection(r, (DBHANDLE)handle)) return;
  OmbryRTItem* item = r->item;
  if (item == nullptr) return;
  if (r->opened_note && item->evaluation_note != NULLHANDLE) NSFNoteClose(item->evaluation_note);
  item->evaluation_note = NULLHANDLE;
  r->opened_note = 0;
  r->marker_db = (DBHANDLE)handle;
  UNID unid{};
  unid.File.Innards[1] = hex8(digits);
  unid.File.Innards[0] = hex8(digits + 8);
  unid.Note.Innards[1] = hex8(digits + 16);
  unid.Note.Innards[0] = hex8(digits + 24);
  NOTEHANDLE note = NULLHANDLE;
  STATUS st = NSFNoteOpenByUNID((DBHANDLE)handle, &unid, 0, &note);
  if (st != NOERROR) {
    AddInLogMessageText("%s: The document of a database marker could not be opened; its links use no note", st,
                        programName(r));
    return;
  }
  item->evaluation_note = note;
  r->opened_note = 1;
  r->note_to_close = 1;
  r->originator_given = 0;
  provideNavigationImage(r);
}

/* Handles a bracketed run: markers of a collection run switch notes, and
 * the text between the brackets goes to the output unescaped. */
STATUS markerRun(xmlproperties_info* r, const record_storage* node) {
  const char* inner = node->data + CDTEXT_TEXT + 1;
  const size_t length = node->length - 10;
  if (r->collection != nullptr) {
    static const char kDatabase[] = "<!--$hDB=";
    static const char kNote[] = "<!--$hNote=";
    if (node->length > 43 && length >= sizeof kDatabase - 1 && memcmp(inner, kDatabase, sizeof kDatabase - 1) == 0) {
      databaseMarker(r, inner, length);
    } else if (node->length > 24 && memcmp(inner, kNote, sizeof kNote - 1) == 0 && r->item != nullptr) {
      const char* number = inner + sizeof kNote - 1;
      const char* end = inner + length;
      const char* stop = number;
      while (stop < end && isdigit((unsigned char)*stop)) ++stop;
      DWORD handle = 0;
      if (stop < end && *stop == '-' && readDecimal(number, stop, &handle)) r->item->evaluation_note = handle;
    }
  }
  for (size_t i = 0; i < length; ++i) {
    const char c = inner[i] == '\0' ? ' ' : inner[i];
    STATUS st = AppendXMLText(r, &c, 1);
    if (st != NOERROR) return st;
  }
  return NOERROR;
}

/* ---- records the walker renders itself ---- */

STATUS anchor(xmlproperties_info* r, const record_storage* node) {
  static const DWORD kName = 12;
  if (node->data == nullptr || node->length < kName) return NOERROR;
  DWORD n = getU16(node->data, 4);
  if (n > node->length - kName) n = node->length - kName;
  STATUS st = AppendXMLText(r, "<div id=\"", 9);
  if (st != NOERROR) return st;
  CopyTranslatedText(r, node->data + kName, (WORD)n, nullptr, 0, 0, 0);
  return AppendXMLText(r, "\"></div>", 8);
}

/* Whether the current paragraph's named style has its element open. */
bool namedStyleOpen(xmlproperties_info* r) {
  if (!r->named_style_current || r->named_style_element[0] == '\0') return false;
  char end[sizeof r->named_style_element + 3];
  snprintf(end, sizeof end, "</%s>", r->named_style_element);
  return TagOnXMLStack(r, 0, end, 0) != 0;
}

/* A text run at the current record, with the markers. */
STATUS textRun(xmlproperties_info* r, WORD endSig, STATUS status) {
  trace("PrXMLStr - Step 5b", status);
  record_storage* node = r->current_record;
  if (r->paragraph_end_pending) {
    r->paragraph_end_pending = 0;
    AddBRElement(r, 0, 0);
    clearCellEmpty(r);
  }
  record_storage* before = xmlblocks::previous(node);
  const bool afterReference =
      before != nullptr && (before->signature == SIG_CDPABREFERENCE ||
                            (before->signature == SIG_CDBEGIN && xmlblocks::previous(before) != nullptr &&
                             xmlblocks::previous(before)->signature == SIG_CDPABREFERENCE));
  int blank = 0;
  bool wrap = true;
  if (afterReference && OnlySpacesAndTabsToEndOfParagraph(node)) {
    record_storage* next = xmlblocks::next(node);
    const bool early = node->record_number < 6 || next == nullptr || next->signature == SIG_CDV4HOTSPOTBEGIN ||
                       (next->signature == SIG_CDBEGIN && xmlblocks::constructWord(next) == SIG_CDV4HOTSPOTBEGIN);
    if (!early) {
      blank = 1;
      wrap = false;
    }
  } else if (passThroughEnabled(r) && isMarker(node)) {
    STATUS st = markerRun(r, node);
    advance(r);
    trace("PrXMLStr - Step 5b - after", st);
    return st;
  }
  // A link open outside any block keeps its text inline: a paragraph
  // inside it would be moved out of it, leaving the link empty. A named
  // style's element ("<h2>") is the paragraph's block: a paragraph inside
  // it would end the heading.
  const bool pages = wrap && (r->flags_e & XMLE_PAGE_LINKS) && !TagOnXMLStack(r, 0, "</p>", 0) &&
                     !TagOnXMLStack(r, 0, "</li>", 0) && !TagOnXMLStack(r, 0, "</div>", 0) &&
                     !TagOnXMLStack(r, 0, "</a>", 0) && !namedStyleOpen(r);
  STATUS st = NOERROR;
  if (pages) st = strcat_shift(r, 3, "<p>");
  if (st == NOERROR) st = ProcessXMLText(r, endSig, blank);
  if (pages && st == NOERROR) st = strcat_shift(r, 3, "</p>");
  if (r->current_record == node) advance(r);
  trace("PrXMLStr - Step 5b - after", st);
  return st;
}

/* Closes the lists left open in a cell, above its "</td>". */
void closeCellLists(xmlproperties_info* r) {
  for (const char* list : {"</ul>", "</ol>"}) {
    while (r->list_depth != 0 && TagOnXMLStackBefore(r, 0, list, "</td>", nullptr, nullptr)) {
      if (!PopXMLStack(r, 0, list, 1, 1, 0, 0, 1)) break;
      r->list_stack[r->list_depth <= XML_LIST_DEPTH_MAX ? r->list_depth : XML_LIST_DEPTH_MAX] = nullptr;
      --r->list_depth;
    }
  }
}

bool endsWith(xmlproperties_info* r, const char* tail) {
  const WORD length = MeasureXMLText(r);
  const size_t n = strlen(tail);
  return length >= n && memcmp(r->buffer + length - n, tail, n) == 0;
}

/* The break before a table of attribute markup. */
void breakBeforeTable(xmlproperties_info* r, bool noLeadingBreak) {
  PopXMLStack(r, 0, "</p>", TagOnXMLStack(r, 0, "</p>", 1), 1, 0, 0, 0);
  record_storage* pab = r->current_pabdef;
  const WORD justify = pab != nullptr && pab->data != nullptr && pab->length > 8 ? getU16(pab->data, 6) : 0;
  const bool rtl = pab != nullptr && pab->data != nullptr && pab->length > 70 && (getU16(pab->data, 68) & 0x4000);
  if (pab != nullptr && justify != 0) {
    const char* open = nullptr;
    if (justify == 1) {
      open = rtl ? "<div style='direction: rtl;' align='left'>" : "<div align='right'>";
    } else if (justify == 3) {
      open = rtl ? "<div align='center' style='direction: rtl;'>" : "<div align='center'>";
    } else if (justify == 2) {
      open = rtl ? "<div align='justify' style='direction: rtl;'>" : "<div align='justify'>";
    }
    if (open != nullptr) {
      if (AppendXMLText(r, open, (DWORD)strlen(open)) == NOERROR) PushXMLStack(r, 0, "</div>");
    } else if (!noLeadingBreak) {
      AddBRElement(r, 0, 0);
      clearCellEmpty(r);
    }
    return;
  }
  if (noLeadingBreak) return;
  const bool html = r->markup_mode == XML_MODE_HTML;
  if (html ? (endsWith(r, "<br>") || endsWith(r, "<br clear=\"all\">") || endsWith(r, "<br style=\"clear:both;\">"))
           : (endsWith(r, "<br />") || endsWith(r, "<br clear=\"all\"/>") ||
              endsWith(r, "<br style=\"clear:both;\"/>")))
    return;
  const char* br = html ? "<br>" : "<br />";
  if (AppendXMLText(r, br, (DWORD)strlen(br)) == NOERROR) clearCellEmpty(r);
}

/* Outcome of one dispatched record. */
enum step { kNext, kReturn, kStop };

/* A failed flush ends the walk; a full buffer, no memory and a refused
 * write too. Any other failure of a renderer passes over its construct. */
step renderFailed(xmlproperties_info* r, record_storage* node, STATUS st, STATUS* status) {
  if (r->sink_error != NOERROR) {
    *status = r->sink_error;
    return kStop;
  }
  if (st == NOERROR) return kNext;
  // Memory, or a file the system refused to write (a full disk): the
  // output cannot be whole, so the walk ends with the failure.
  if (st == ERR_MEMORY || st == ERR_IO) {
    *status = st;
    return kStop;
  }
  passOver(r, node, st);
  return kNext;
}

step constructStart(xmlproperties_info* r, WORD endSig, WORD level, STATUS* status) {
  record_storage* node = r->current_record;
  record_storage* next = xmlblocks::next(node);
  const WORD construct = xmlblocks::constructWord(node);
  if (next == nullptr || next->record_number > lastOrdinal(r)) {
    r->current_record = nullptr;
    return level > 0 ? kReturn : kNext;
  }
  if (next->signature == SIG_CDEND) {
    r->current_record = xmlblocks::next(next);
    return level > 0 ? kReturn : kNext;
  }
  if (construct == kLayerConstruct && !(r->flags_a & XMLA_STANDARD_FONT_TAGS)) {
    ++r->layer_depth;
    if (r->layer_owner_level == 0) r->layer_owner_level = (WORD)(level + 1);
    STATUS st = ProcessXMLLayer(r, endSig, (WORD)(level + 1));
    if (r->layer_owner_level >= level + 1) r->layer_owner_level = 0;
    return renderFailed(r, node, st, status);
  }
  if (construct == kLayerConstruct) ++r->layer_depth;
  record_storage* before = xmlblocks::previous(node);
  if (construct == SIG_CDTEXT && before != nullptr && before->signature == SIG_CDPABREFERENCE) {
    record_storage* n = next;
    while (n != nullptr && n->record_number <= lastOrdinal(r) && !isText(n->signature) && n->signature != SIG_CDEND)
      n = xmlblocks::next(n);
    record_storage* after = xmlblocks::next(n);
    if (n != nullptr && n->signature == SIG_CDEND && after != nullptr && after->signature == SIG_CDPARAGRAPH) {
      const char* nbsp = r->nbsp != nullptr ? r->nbsp : "&nbsp;";
      AppendXMLText(r, nbsp, (DWORD)strlen(nbsp));
      AddBRElement(r, 0, 0);
      r->current_record = after;
      return kNext;
    }
  }
  r->current_record = next;
  STATUS st = ProcessXMLStream(r, construct, (WORD)(level + 1), 0);
  if (renderFailed(r, node, st, status) == kStop) return kStop;
  if (r->current_record == nullptr) return level > 0 ? kReturn : kNext;
  return endReached(r, endSig, level, true) ? kReturn : kNext;
}

step constructEnd(xmlproperties_info* r, WORD level) {
  record_storage* node = r->current_record;
  const WORD construct = xmlblocks::constructWord(node);
  if (construct == kLayerConstruct) {
    if (r->layer_depth > 0) --r->layer_depth;
    if (!(r->flags_a & XMLA_STANDARD_FONT_TAGS)) {
      if (TagOnXMLStack(r, 0, "</div>", 1)) PopXMLStack(r, 0, "</div>", 1, 1, 0, 0, 0);
      if (level > 0) {
        advance(r);
        return kReturn;
      }
    }
  }
  record_storage* next = xmlblocks::next(node);
  if (construct == SIG_CDBAR && next != nullptr && next->signature == SIG_CDTEXT && next->length == CDTEXT_SIZE) {
    r->current_record = xmlblocks::next(next);
  } else {
    advance(r);
  }
  return level > 0 ? kReturn : kNext;
}

step tableStart(xmlproperties_info* r, WORD endSig, WORD level, bool noLeadingBreak, STATUS* status) {
  record_storage* node = r->current_record;
  const WORD upcoming = r->table_depth + 1 < XML_TABLE_LEVELS ? r->table_depth + 1 : XML_TABLE_LEVELS - 1;
  r->table_fit[upcoming] = 0;
  if (node->signature == SIG_CDPRETABLEBEGIN) {
    r->pretable_record = node;
    r->table_extension_record = nullptr;
    for (record_storage* n = xmlblocks::next(node); n != nullptr && n->record_number <= lastOrdinal(r); n = xmlblocks::next(n)) {
      if (n->signature == SIG_CDTABLEBEGIN || n->signature == SIG_CDNESTEDTABLEBEGIN) break;
      if (n->signature == SIG_CDTABLEDATAEXTENSION) {
        r->table_extension_record = n;
        break;
      }
    }
  } else {
    r->table_begin_record = node;
    r->pretable_record = nullptr;
  }
  if (r->flags_a & XMLA_STANDARD_FONT_TAGS) breakBeforeTable(r, noLeadingBreak);
  if (endReached(r, endSig, level, false)) return kReturn;
  return renderFailed(r, node, ProcessXMLTable(r, endSig, (WORD)(level + 1)), status);
}

step tableCell(xmlproperties_info* r, WORD endSig, WORD level, STATUS* status) {
  closeCellLists(r);
  if (level > 0) {
    const WORD t = tableLevel(r);
    if (r->resume_record[t] != nullptr && r->rowspan_pending[t]) {
      r->current_record = r->resume_record[t];
      r->resume_record[t] = nullptr;
      r->rowspan_pending[t] = 0;
    }
    return kReturn;
  }
  record_storage* node = r->current_record;
  return renderFailed(r, node, ProcessXMLTable(r, endSig, (WORD)(level + 1)), status);
}

step tableEnd(xmlproperties_info* r, WORD level) {
  closeCellLists(r);
  if (level > 0) return kReturn;
  if (TagOnXMLStack(r, 0, "</table>", 0)) PopXMLStack(r, 0, "</table>", 1, 1, 0, 1, 0);
  if (r->table_align_div[tableLevel(r)]) PopXMLStack(r, 0, "</div>", 1, 1, 0, 0, 0);
  if (r->table_depth > 0) --r->table_depth;
  advance(r);
  return kNext;
}

/* Calls a renderer that renders the record at the current record and
 * leaves it on the last record it consumed; the walker moves on. */
step oneRecord(xmlproperties_info* r, record_storage* node, STATUS st, STATUS* status) {
  if (st != NOERROR) return renderFailed(r, node, st, status);
  if (r->current_record != nullptr) advance(r);
  return kNext;
}

/* Renders one record (or the construct it begins). */
step dispatch(xmlproperties_info* r, WORD endSig, WORD level, bool enclosingAnchor, bool* noLeadingBreak,
              STATUS* status) {
  record_storage* node = r->current_record;
  switch (node->signature) {
    case SIG_CDLARGEPARAGRAPH:
      r->large_paragraph = node->data != nullptr && node->length >= CDLARGEPARAGRAPH_FLAGS + 2
                               ? (WORD)(getU16(node->data, CDLARGEPARAGRAPH_FLAGS) & 0x0001)
                               : 0;
      advance(r);
      return kNext;
    case SIG_CDHTMLBEGIN: {
      STATUS st = ProcessXMLPassthruHTML(r, endSig);
      if (st != NOERROR) return renderFailed(r, node, st, status);
      if (r->current_record == node) advance(r);
      return kNext;
    }
    case SIG_CDTEXT:
    case SIG_CDTEXT_FFE4: {
      STATUS st = textRun(r, endSig, *status);
      if (st != NOERROR || r->sink_error != NOERROR) return renderFailed(r, node, st, status);
      return kNext;
    }
    case SIG_CDFIELD:
      ProcessXMLField(r, endSig);
      if (r->current_record != nullptr) advance(r);
      return kNext;
    case SIG_CDKEYWORD:
      ProcessXMLKeyword(r, nullptr, 0);
      if (r->current_record != nullptr) advance(r);
      return kNext;
    case SIG_CDLINK2:
    case SIG_CDLINKEXPORT2: {
      trace("PrXMLStr - About to ProcessXMLDoclink");
      STATUS st = ProcessXMLDoclink(r, endSig, level, 1, nullptr);
      trace("PrXMLStr - Done with ProcessXMLDoclink");
      return oneRecord(r, node, st, status);
    }
    case SIG_CDHOTSPOTBEGIN:
    case SIG_CDV4HOTSPOTBEGIN:
    case SIG_CDV5HOTSPOTBEGIN: {
      if (renderFailed(r, node, ProcessXMLHotspot(r, endSig, (WORD)(level + 1)), status) == kStop) return kStop;
      return endReached(r, endSig, level, false) ? kReturn : kNext;
    }
    case SIG_CDANCHOR: {
      STATUS st = anchor(r, node);
      if (st != NOERROR || r->sink_error != NOERROR) return renderFailed(r, node, st, status);
      advance(r);
      return kNext;
    }
    case SIG_CDHORIZONTALRULE:
      return oneRecord(r, node, ProcessXMLHorizontalRule(r), status);
    case SIG_CDBAR: {
      STATUS st = ProcessXMLSectionStart(r, endSig, level);
      if (st != NOERROR) return oneRecord(r, node, st, status);
      if (r->current_record == node) advance(r);
      return kNext;
    }
    case SIG_CDV4HOTSPOTEND:
    case SIG_CDHOTSPOTEND:
    case SIG_CDV5HOTSPOTEND: {
      // Sections close at a hotspot end only in the section layouts.
      if (r->flags_b & kSectionsInCSS || r->flags_e & kQuillonexSections) {
        STATUS st = ProcessXMLSectionEnd(r, endSig, level);
        if (st != NOERROR && level == 0) return oneRecord(r, node, st, status);
      }
      // The content walk of a hotspot ends at its end record, which the
      // hotspot renderer closes.
      r->current_record = node;
      if (level > 0) return kReturn;
      record_storage* next = xmlblocks::next(node);
      if (node->signature == SIG_CDHOTSPOTEND && next != nullptr && next->signature == SIG_CDHOTSPOTEND)
        r->current_record = next;
      advance(r);
      return kNext;
    }
    case SIG_CDGRAPHIC: {
      trace("About to enter PXMLGr");
      STATUS st = ProcessXMLGraphic(r, endSig, level);
      trace("After PXMLGr");
      return oneRecord(r, node, st, status);
    }
    case SIG_CDLAYOUT:
      return renderFailed(r, node, ProcessXMLLayout(r, (WORD)(level + 1)), status);
    case SIG_CDTABLEBEGIN:
    case SIG_CDNESTEDTABLEBEGIN:
    case SIG_CDPRETABLEBEGIN:
      return tableStart(r, endSig, level, *noLeadingBreak, status);
    case SIG_CDTABLECELL:
    case SIG_CDNESTEDTABLECELL:
      return tableCell(r, endSig, level, status);
    case SIG_CDTABLEEND:
    case SIG_CDNESTEDTABLEEND:
      return tableEnd(r, level);
    case SIG_CDPARAGRAPH:
    case SIG_CDPABREFERENCE: {
      STATUS st = node->signature == SIG_CDPARAGRAPH ? ProcessXMLParagraphEnd(r, endSig, level)
                                                     : ProcessXMLParagraphStart(r, endSig, level, noLeadingBreak);
      if (st == ERR_MEMORY) return renderFailed(r, node, st, status);
      if (st != NOERROR) return oneRecord(r, node, st, status);
      if (r->current_record == node) advance(r);
      // The content of a V4 hotspot ends with its paragraph. So does the
      // content of a link whose anchor the paragraph start closed, framed
      // or not: the hotspot opens its anchor again before the rest of its
      // text, which would otherwise be rendered unlinked.
      if (node->signature == SIG_CDPABREFERENCE && level > 0 &&
          (endSig == SIG_CDV4HOTSPOTBEGIN || (enclosingAnchor && !closingstack::anchorOpen(r))))
        return kReturn;
      return kNext;
    }
    case SIG_CDBEGIN:
      return constructStart(r, endSig, level, status);
    case SIG_CDEND:
      return constructEnd(r, level);
    default:
      advance(r);
      return kNext;
  }
}

/* ---- plain text ---- */

STATUS plainAppend(xmlproperties_info* r, const char* text, DWORD n) { return AppendXMLText(r, text, n); }

/* A line end of the plain text: a line feed when AddNewlines=Yes (or NL)
 * asks for it, as the line wrapper writes its own, else CR LF. */
STATUS plainLineEnd(xmlproperties_info* r) {
  if (r->flags_a & XMLA_NEWLINES_NL) return plainAppend(r, "\n", 1);
  return plainAppend(r, "\r\n", 2);
}

STATUS plainCharacter(xmlproperties_info* r, const BYTE* c, WORD n);

STATUS plainAltText(xmlproperties_info* r, record_storage* graphic) {
  const DWORD last = lastOrdinal(r);
  for (record_storage* n = xmlblocks::next(graphic); n != nullptr && n->record_number <= last; n = xmlblocks::next(n)) {
    if (isText(n->signature) || n->signature == SIG_CDPARAGRAPH || n->signature == SIG_CDPABREFERENCE) break;
    if (n->signature != SIG_CDALTTEXT || n->data == nullptr || n->length < CDALTTEXT_SIZE) continue;
    DWORD length = getU16(n->data, CDALTTEXT_LENGTH);
    if (length > n->length - CDALTTEXT_SIZE) length = n->length - CDALTTEXT_SIZE;
    if (length == 0) continue;
    STATUS st = plainAppend(r, "[", 1);
    const BYTE* text = reinterpret_cast<const BYTE*>(n->data + CDALTTEXT_SIZE);
    // Letters and digits of every script stay, by whole characters.
    for (DWORD i = 0; i < length && st == NOERROR;) {
      const BYTE c = text[i];
      WORD n = 1;
      if (c == 0xFF || c == ' ') {
        st = plainAppend(r, " ", 1);
      } else if (LmbcsLetterOrDigit(reinterpret_cast<const char*>(text + i), length - i, &n)) {
        st = n > 1 ? plainCharacter(r, text + i, n) : plainAppend(r, reinterpret_cast<const char*>(&c), 1);
      }
      i += n > 0 ? n : 1;
    }
    return st == NOERROR ? plainAppend(r, "]", 1) : st;
  }
  return NOERROR;
}

/* One character of several bytes. The plain text is measured as a C string
 * on its way out, so a stored form that holds a zero byte (a UCS-2 character
 * whose low byte is zero, kept as 0x14 high 0x00) is written again by the
 * platform's encoder, whose forms never hold one. */
STATUS plainCharacter(xmlproperties_info* r, const BYTE* c, WORD n) {
  if (memchr(c, 0, n) == nullptr) return plainAppend(r, reinterpret_cast<const char*>(c), n);
  NLS_PINFO unicode = 0;
  if (NLS_load_charset(NLS_CS_UNICODE, &unicode) != NLS_SUCCESS) return NOERROR;
  BYTE units[8];
  WORD unitLength = sizeof units;
  BYTE form[16];
  WORD formLength = sizeof form;
  const bool ok =
      NLS_translate(c, n, units, &unitLength, NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM, unicode) == NLS_SUCCESS &&
      NLS_translate(units, unitLength, form, &formLength, NLS_TARGETISLMBCS, unicode) == NLS_SUCCESS;
  NLS_unload_charset(unicode);
  // A form that still holds a zero byte is no character: it is left out.
  if (!ok || formLength == 0 || memchr(form, 0, formLength) != nullptr) return NOERROR;
  return plainAppend(r, reinterpret_cast<const char*>(form), formLength);
}

/* Stored text from data[from] up to data[to] as plain text. */
STATUS plainText(xmlproperties_info* r, const BYTE* data, DWORD from, DWORD to) {
  static const char kBlanks[81] = "                                                                                ";
  for (DWORD p = from; p < to;) {
    const WORD n = XMLCharLength(r, data + p, to - p);
    STATUS st;
    if (n >= 2) {
      st = plainCharacter(r, data + p, n);
    } else if (data[p] == 0) {
      st = plainLineEnd(r);
    } else if (data[p] == 0xFF) {
      st = plainAppend(r, " ", 1);
    } else if (data[p] == '\t') {
      const WORD width = r->tab_width == 0 ? 1 : (r->tab_width > 80 ? 80 : r->tab_width);
      st = plainAppend(r, kBlanks, width);
    } else {
      st = plainAppend(r, reinterpret_cast<const char*>(data + p), 1);
    }
    if (st != NOERROR) return st;
    p += n > 0 ? n : 1;
  }
  return NOERROR;
}

STATUS plainRun(xmlproperties_info* r, record_storage* node) {
  if (node->data == nullptr) return NOERROR;
  return plainText(r, reinterpret_cast<const BYTE*>(node->data), CDTEXT_TEXT, node->length);
}

/* A section's title on a line of its own: the reader of the plain text
 * sees what the section is about. A title made by a formula has no text
 * stored to show. lineOpen: text stands on the current line; false after
 * a title ended with its line. */
STATUS plainSectionTitle(xmlproperties_info* r, record_storage* bar, bool* lineOpen, bool* titled) {
  if (bar->data == nullptr || bar->length < CDBAR_SIZE) return NOERROR;
  const DWORD flags = qxbytes::getU32(bar->data, CDBAR_FLAGS);
  if (flags & kSectionTitleFormula) return NOERROR;
  const DWORD offset = (flags & CDBAR_FLAG_COLORWORD) ? CDBAR_TITLE : CDBAR_PLAIN_TITLE;
  DWORD end = bar->length;
  while (end > offset && qxbytes::getU8(bar->data, end - 1) == 0) --end;
  if (end <= offset) return NOERROR;
  const bool lines = r->newline_on_paragraph != 0;
  STATUS st = *lineOpen && lines ? plainLineEnd(r) : NOERROR;
  if (st == NOERROR) st = plainText(r, reinterpret_cast<const BYTE*>(bar->data), offset, end);
  if (st == NOERROR && lines) st = plainLineEnd(r);
  *lineOpen = !lines;
  *titled = true;
  return st;
}

/* The plain-text walk: text and alternate texts, no markup. It reads the
 * records through a cursor of its own. */
STATUS plainWalk(xmlproperties_info* r, STATUS* flushStatus) {
  const DWORD last = lastOrdinal(r);
  const flushPoint flushAt = walkFlushPoint(r);
  // A paragraph record ends the paragraph before it: the one that begins
  // the text has none to end, and writing its line end would put an empty
  // line ahead of the text.
  // A section's title ends its own line, so the paragraph after it
  // begins without another.
  bool begun = false, lineOpen = false;
  for (record_storage* node = r->current_record; node != nullptr && node->record_number <= last;
       node = xmlblocks::next(node)) {
    STATUS st = NOERROR;
    bool flush = false;
    if (node->signature == SIG_CDGRAPHIC) {
      st = plainAltText(r, node);
      begun = lineOpen = true;
    } else if (node->signature == SIG_CDBAR) {
      bool titled = false;
      st = plainSectionTitle(r, node, &lineOpen, &titled);
      if (titled) begun = lineOpen;
      flush = true;
    } else if (isText(node->signature)) {
      st = plainRun(r, node);
      flush = true;
      begun = lineOpen = true;
    } else if (node->signature == SIG_CDPARAGRAPH) {
      if (r->newline_on_paragraph && begun) {
        st = plainLineEnd(r);
        lineOpen = false;
      }
      flush = true;
      begun = true;
    }
    if (st != NOERROR) return st;
    if (flush) {
      STATUS fs = NOERROR;
      const flushResult f = flushRule(r, flushAt, &fs);
      if (f == kFull) return ERR_MEMORY;
      if (f == kFailed) {
        *flushStatus = fs;
        return NOERROR;
      }
    }
  }
  return NOERROR;
}

/* ---- the end of a level-0 walk ---- */

bool documentEndDue(const xmlproperties_info* r) {
  const DWORD bits = r->encoder_bits;
  // A calendar's plain-text description is no document: it closes no
  // page's markup.
  const bool kind = (bits & (XMLENC_CSV | XMLENC_JSON)) && r->collection != nullptr;
  const bool markup = r->markup_mode != XML_MODE_TEXT;
  const bool whole = !(r->flags_a & XMLA_FRAGMENT) || (r->flags_e & kPassThrough);
  return kind && markup && whole && !r->bare_fragment;
}

STATUS closeSynthesizedTable(xmlproperties_info* r) {
  if (!r->table_opened) return NOERROR;
  if (r->synthesized_row) {
    STATUS st = AppendXMLText(r, "</tr>", 5);
    if (st != NOERROR) return st;
  }
  return AppendXMLText(r, "</table>", 8);
}

/* The counts of the causes logged once. */
void logRepeats(xmlproperties_info* r) {
  if (r->nesting_limit_hits == 1)
    AddInLogMessageText("%s: Constructs nested deeper than %d levels are not rendered", ENGERR_LIMIT,
                        programName(r), XML_NESTING_LIMIT);
  if (r->nesting_limit_hits > 1)
    AddInLogMessageText("%s: Constructs nested deeper than %d levels are not rendered: %lu in all", ENGERR_LIMIT,
                        programName(r), XML_NESTING_LIMIT, (unsigned long)r->nesting_limit_hits);
  r->nesting_limit_hits = 0;
  for (WORD cause = 0; cause < r->passover_causes; ++cause) logPassedOver(r, cause);
  r->passover_causes = 0;
  r->no_end_after = 0;
  r->hotspot_look_from = 0;
  r->hotspot_look_stop = nullptr;
}

}  // namespace

void ForgetXMLLookAheads(xmlproperties_info* r) {
  if (r == nullptr) return;
  r->no_end_after = 0;
  r->hotspot_look_from = 0;
  r->hotspot_look_stop = nullptr;
  ReleaseXMLTableIndex(r);
}

namespace {

STATUS endOfWalk(xmlproperties_info* r, int mode, STATUS flushStatus) {
  logRepeats(r);
  PopXMLStack(r, 0, "*", 1, 0, 0, 0, 0);
  STATUS result = flushStatus;
  if (mode == 0) {
    STATUS st = closeSynthesizedTable(r);
    if (st == NOERROR && documentEndDue(r)) {
      st = AppendXMLText(r, "</body></html>", 14);
    } else if (st == NOERROR && r->markup_mode == XML_MODE_XHTML && r->zip == nullptr &&
               !(r->flags_e & XMLE_PAGE_LINKS) && !r->bare_fragment) {
      // An XHTML document is XML: what it opened it closes. (An EPUB page
      // is made whole by its chapter writer.)
      st = AppendXMLText(r, "</body></html>", 14);
    }
    if (st != NOERROR) logFull(r);
    st = FlushXMLOutput(r, 1);
    if (result == NOERROR) result = st;
  }
  // What the buffer could not take is dropped: no entry outlives the run.
  FreeXMLStacks(r);
  ReleaseXMLStyleTexts(r);
  if (r->item != nullptr && r->item->evaluation_note == r->item->note) r->item->evaluation_note = NULLHANDLE;
  return result;
}

}  // namespace

STATUS ProcessXMLStream(xmlproperties_info* r, WORD endSig, WORD level, int mode) {
  if (r == nullptr || r->session == nullptr || r->buffer == nullptr || r->capacity == 0) return ERR_BAD_ARGUMENT;
  // Read once per walk: the calls for cell and hotspot content, one per
  // cell, keep the level of the walk that encloses them.
  if (level == 0) debug_level = CheckDebugLevel();
  trace("PrXMLStr - IN");
  if (level > 8 && debug_level > 2) AddInLogMessageText("PrXMLStr - Nesting deep at %d", NOERROR, (int)level);
  if (level >= XML_NESTING_LIMIT) {
    // Logged once when the walk ends, with the count.
    ++r->nesting_limit_hits;
    return ENGERR_LIMIT;
  }
  reset_shift(r, 2, 0);
  const WORD textEnd = MeasureXMLText(r);
  r->write_position = r->buffer + textEnd;
  // No NUL lies before the end just measured: the measures that follow
  // (the nested walk's, the text run's) begin there. A renderer that
  // shortens text written before its own lowers the mark.
  if (textEnd > r->known_length && textEnd < r->capacity && r->buffer[textEnd] == '\0') r->known_length = textEnd;
  STATUS status = NOERROR;
  if (level == 0) {
    if (r->item != nullptr && r->item->evaluation_note == NULLHANDLE) r->item->evaluation_note = r->item->note;
    if (r->flags_e & kRestoreCSSRefs) status = PreLoadCSSFromXMLStream(r);
    if (r->table_opened) {
      const WORD length = MeasureXMLText(r);
      if (length > 8 && memcmp(r->buffer + length - 8, "</table>", 8) == 0) {
        memset(r->buffer + length - 8, 0, 8);
        if (r->known_length > length - 8) r->known_length = (WORD)(length - 8);
        r->write_position = r->buffer + length - 8;
      }
    }
  }

  if (level == 0 && mode == 2) {
    trace("PrXMLStr - Step 2");
    STATUS st = closeSynthesizedTable(r);
    if (st == NOERROR) st = FlushXMLOutput(r, 1);
    // Closed after the final flush: the closing tags stay in the buffer.
    if (st == NOERROR) PopXMLStack(r, 0, "*", 1, 0, 0, 0, 0);
    FreeXMLStacks(r);
    ReleaseXMLStyleTexts(r);
    return st;
  }

  if (r->markup_mode == XML_MODE_TEXT) {
    if (level > 0) return NOERROR;
    STATUS flushStatus = NOERROR;
    STATUS st = plainWalk(r, &flushStatus);
    if (st == ERR_MEMORY) {
      logFull(r);
      return st;
    }
    if (flushStatus != NOERROR)
      AddInLogMessageText("%s: Delivering the rendered text failed; the rendering stops", flushStatus,
                          programName(r));
    return endOfWalk(r, mode, flushStatus);
  }

  bool noLeadingBreak = false;
  if (level == 0) ProcessXMLHead(r);
  status = NOERROR;

  STATUS flushStatus = NOERROR;
  const flushPoint flushAt = walkFlushPoint(r);
  const flushResult first = flushRule(r, flushAt, &flushStatus);
  if (first == kFull) {
    if (level == 0) logFull(r);
    ReleaseXMLStyleTexts(r);
    return ERR_MEMORY;
  }
  // An anchor an enclosing construct opened (a link hotspot's).
  const bool enclosingAnchor = level > 0 && closingstack::anchorOpen(r);
  // The walk's end is set before it starts and stays.
  const DWORD last = lastOrdinal(r);
  // Only a step that stops the walk sets status: it is NOERROR in the loop.
  while (first == kGoOn && r->current_record != nullptr && r->current_record->record_number <= last) {
    trace("PrXMLStr - Step 5");
    const step s = dispatch(r, endSig, level, enclosingAnchor, &noLeadingBreak, &status);
    if (s == kStop && status == ERR_MEMORY) {
      if (level == 0) logFull(r);
      return status;
    }
    if (s == kStop) {
      // A flush that failed: the rendering ends with its status.
      flushStatus = status;
      if (level == 0)
        AddInLogMessageText("%s: Delivering the rendered output failed; the rendering stops", flushStatus,
                            programName(r));
      break;
    }
    if (s == kReturn) {
      if (level == 0) logRepeats(r);
      return NOERROR;
    }
    const flushResult f = flushRule(r, flushAt, &flushStatus);
    if (f == kFull) {
      if (level == 0) logFull(r);
      return ERR_MEMORY;
    }
    if (f == kFailed) {
      if (level == 0)
        AddInLogMessageText("%s: Delivering the rendered output failed; the rendering stops", flushStatus,
                            programName(r));
      break;
    }
  }
  if (level > 0) return flushStatus;
  return endOfWalk(r, mode, flushStatus);
}
