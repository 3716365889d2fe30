/*
 * The cell step of the table walker: covered cells and span anchors, the
 * close of the previous cell, row starts with their sections, and the
 * cell's start tag with its widths, header attributes, borders,
 * background, colour, alignment and spans.
 *
 * A span's markup stands at the span's top-left covered cell, but its
 * attributes and content are the anchor's (the cell that carries the span,
 * at the span's bottom-right): the walk jumps to the anchor and the level's
 * resume record brings it back.
 */
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/construct/colors.h"
#include "engine/mime/mime_related.h"
#include "engine/render/markup_numbers.h"
#include "engine/render/table_markup.h"
#include "engine/render/xml_blocks.h"
#include "engine/render/xmlimages.h"
#include "engine/render/xmlparagraph.h"
#include "engine/render/xmltable.h"
#include "engine/render/xmltablecells.h"
#include "engine/render/xmltext.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/attachments.h"
#include "engine/session/charsets.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "engine/session/qxtext.h"
#include "engine/session/record_chain.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/formula.h"
#include "platform/nsfitem.h"
#include "platform/osmem.h"
#include "platform/timedate.h"
#include "qxplenimar/collection.h"
#include "qxplenimar/rtitem.h"

void FreeXMLTablePendingTexts(xmlproperties_info* r, xmltablecall_info* call, const char* otherTag,
                              const char* captionTag) {
  if (r == nullptr || call == nullptr) return;
  if (call->other_buffer != nullptr) {
    OmbryDeallocatePtr(r->session, call->other_buffer);
    call->other_buffer = nullptr;
    if (debug_level != 0 && otherTag != nullptr)
      AddInLogMessageText("Cleaned up html_other_buffer #%s", NOERROR, otherTag);
  }
  if (captionTag != nullptr && call->caption != nullptr) {
    OmbryDeallocatePtr(r->session, call->caption);
    call->caption = nullptr;
    if (debug_level != 0) AddInLogMessageText("Cleaned up html_caption #%s", NOERROR, captionTag);
  }
}

/* ---- what the cell step and the tabbed-table markup share ---- */

namespace xmltablemarkup {

using xmlblocks::next;
using xmlblocks::previous;
using xmlblocks::u16;
using xmlblocks::u8;

bool TableWriter::writeGathered() {
  const size_t n = gatheredLength;
  gatheredLength = 0;
  if (status != NOERROR || n == 0) return status == NOERROR;
  status = AppendXMLText(r, gathered, (DWORD)n);
  return status == NOERROR;
}

bool TableWriter::release() {
  holding = false;
  return writeGathered();
}

bool TableWriter::putText(const char* text, size_t n) {
  if (status != NOERROR) return false;
  if (holding) {
    if (n <= sizeof gathered - gatheredLength) {
      memcpy(gathered + gatheredLength, text, n);
      gatheredLength += n;
      return true;
    }
    if (!writeGathered()) return false;
  }
  status = AppendXMLText(r, text, (DWORD)n);
  return status == NOERROR;
}

bool TableWriter::put(std::initializer_list<std::string_view> pieces) {
  if (status != NOERROR) return false;
  if (holding) {
    // Joined right where it is gathered; a text that does not fit there is
    // joined again below, after what was gathered is written.
    const size_t room = sizeof gathered - gatheredLength;
    const size_t n = markupnumbers::join(gathered + gatheredLength, room, pieces);
    if (n < room) {
      gatheredLength += n;
      return true;
    }
    if (!writeGathered()) return false;
  }
  // Most tags fit a small text: joined once; only a longer one is joined
  // again at its own size.
  char small[256];
  const size_t n = markupnumbers::join(small, sizeof small, pieces);
  if (n < sizeof small) return putText(small, n);
  std::string text;
  text.reserve(n);
  for (const std::string_view piece : pieces) text.append(piece);
  return putText(text.data(), text.size());
}

bool TableWriter::fmt(const char* format, ...) {
  if (status != NOERROR) return false;
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  // Most attributes fit a small text: format once; only a longer one is
  // formatted again at its own size.
  char small[256];
  const int n = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return put("");
  }
  if ((size_t)n < sizeof small) {
    va_end(again);
    return putText(small, (size_t)n);
  }
  std::string text((size_t)n, '\0');
  vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return putText(text.data(), text.size());
}

bool TableWriter::label(const char* text, WORD length) {
  // The label is written in place: what was gathered goes before it.
  if (!writeGathered()) return false;
  CopyTranslatedText(r, text, length, nullptr, 1, 0, 0);
  r->write_position = r->buffer + MeasureXMLText(r);
  return status == NOERROR;
}

void StyleText::add(std::initializer_list<std::string_view> pieces) {
  const size_t room = sizeof text - length;
  const size_t n = markupnumbers::join(text + length, room, pieces);
  length += n < room ? n : room - 1;
}

void StyleText::measureTrimmed() {
  length = strnlen(text, sizeof text - 1);
  while (length > 0 && text[length - 1] == ' ') text[--length] = '\0';
}

CellFacts readCell(const record_storage* cell) {
  CellFacts c;
  if (cell == nullptr) return c;
  c.row = u8(cell, CDTABLECELL_ROW);
  c.column = u8(cell, CDTABLECELL_COLUMN);
  c.left = u16(cell, CDTABLECELL_LEFTMARGIN);
  c.right = u16(cell, CDTABLECELL_RIGHTMARGIN);
  c.fraction = u16(cell, CDTABLECELL_FRACTWIDTH);
  c.flags = u8(cell, CDTABLECELL_FLAGS);
  c.rowSpan = u8(cell, CDTABLECELL_ROWSPAN);
  c.columnSpan = u8(cell, CDTABLECELL_COLSPAN);
  c.colourIndex = u16(cell, CDTABLECELL_BACKCOLOR);
  XMLCellBorderWidths(cell, c.borders);
  return c;
}

WORD tableLevelIndex(const xmlproperties_info* r) {
  return r->table_depth < XML_TABLE_LEVELS ? r->table_depth : XML_TABLE_LEVELS - 1;
}

BYTE& cellEmpty(xmlproperties_info* r) {
  return r->cell_empty[r->table_depth <= XML_TABLE_DEPTH_MAX ? r->table_depth : XML_TABLE_DEPTH_MAX];
}

record_storage* findInCell(xmlproperties_info* r, record_storage* cell, WORD signature) {
  if (cell == nullptr) return nullptr;
  for (record_storage* n = XMLCellRecordFrom(r, next(cell)); n != nullptr; n = XMLCellRecordFrom(r, next(n)))
    if (n->signature == signature) return n;
  return nullptr;
}

bool isBackgroundResource(const record_storage* n) {
  return (n->signature == SIG_CDRESOURCE_FF78 || n->signature == SIG_CDRESOURCE_FF5A) && n->length >= 36 &&
         u16(n, CDRESOURCE_TYPE) == CDRESOURCE_TYPE_NAMEDELEMENT && u16(n, CDRESOURCE_CLASS) == 19 &&
         u16(n, CDRESOURCE_LENGTH1) != 0;
}

CellRecords readCellRecords(xmlproperties_info* r, record_storage* cell) {
  CellRecords found;
  if (cell == nullptr) return found;
  for (record_storage* n = XMLCellRecordFrom(r, next(cell)); n != nullptr; n = XMLCellRecordFrom(r, next(n))) {
    switch (n->signature) {
      case SIG_CDTABLECELL_IDNAME:
        if (found.idname == nullptr) found.idname = n;
        break;
      case SIG_CDTABLECELL_COLOR:
        if (found.colour == nullptr) found.colour = n;
        break;
      case SIG_CDTABLECELL_DATAFLAGS:
        if (found.headerFlags == 0) found.headerFlags = XMLCellHeaderFlagsOf(n);
        break;
      default:
        if (found.background == nullptr && isBackgroundResource(n)) found.background = n;
        break;
    }
  }
  return found;
}

void popTableTag(xmlproperties_info* r, const char* tag) { PopXMLStack(r, 0, tag, 1, 1, 0, 1, 0); }

void popSectionTag(xmlproperties_info* r, const char* tag) { PopXMLStack(r, 0, tag, 1, 1, 0, 1, 1); }

namespace {
const recordextra_cell* cellExtra(const record_storage* cell) {
  if (!XMLIsTableCell(cell)) return nullptr;
  return static_cast<const recordextra_cell*>(RecordExtra(cell));
}
}  // namespace

record_storage* pretableOf(const record_storage* cell) {
  const recordextra_cell* e = cellExtra(cell);
  return e != nullptr ? e->pretable : nullptr;
}

record_storage* tableBeginOf(const record_storage* cell) {
  const recordextra_cell* e = cellExtra(cell);
  return e != nullptr ? e->table_begin : nullptr;
}

namespace {

struct Rgb {
  int red = 0, green = 0, blue = 0;
};

/* A colour word of the pre-table record: red in the low byte. */
Rgb colourWord(DWORD word) { return {(int)(word & 0xFF), (int)((word >> 8) & 0xFF), (int)((word >> 16) & 0xFF)}; }

constexpr WORD kColourStyles = 0x0080 | 0x0100 | 0x0200 | 0x0400 | 0x0800 | 0x2000 | 0x4000;

/* Style colour 1 or 2 of a cell of a table with colour styles. */
int styleColour(WORD flags, const CellFacts& c, int columnCount) {
  if ((flags & kColourStyles) == kColourStyles) return 1;
  const bool lastColumn = c.column + 1 == columnCount;
  if (flags & 0x0400) return (c.column % 2) ? 1 : 2;
  if (flags & 0x0800) return (c.row % 2) ? 1 : 2;
  if (flags & 0x0080) return (c.row == 0 || c.column == 0) ? 1 : 2;
  if (flags & 0x0200) return c.column == 0 ? 1 : 2;
  if (flags & 0x0100) return c.row == 0 ? 1 : 2;
  if (flags & 0x2000) return (c.row == 0 || lastColumn) ? 1 : 2;
  if (flags & 0x4000) return lastColumn ? 1 : 2;
  return 2;
}

}  // namespace

void writeCellColour(xmlproperties_info* r, TableWriter& w, record_storage* d, record_storage* colour,
                     const CellFacts& c, StyleText* cellStyle) {
  const bool cellItself = cellStyle != nullptr;
  const bool pageLinks = (r->flags_e & XMLE_PAGE_LINKS) != 0;
  const WORD next = tableLevelIndex(r) + 1 < XML_TABLE_LEVELS ? tableLevelIndex(r) + 1 : XML_TABLE_LEVELS - 1;
  char value[64] = "";  // the plain colour written, for the enclosing-cell background
  char text[256];
  if (colour != nullptr && colour->length >= CDCOLOR_VALUE + COLOR_VALUE_SIZE) {
    const WORD flags = u16(colour, CDCOLOR_VALUE + COLOR_VALUE_FLAGS);
    const Rgb stored{u8(colour, CDCOLOR_VALUE + COLOR_VALUE_RED), u8(colour, CDCOLOR_VALUE + COLOR_VALUE_GREEN),
                     u8(colour, CDCOLOR_VALUE + COLOR_VALUE_BLUE)};
    if ((c.flags & kGradient) && (r->css3 & 0x10) && colour->length >= CDCOLOR_GRADIENT + COLOR_VALUE_SIZE) {
      const Rgb first = (flags & COLOR_VALUE_FLAG_NOCOLOR) ? Rgb{255, 255, 255} : stored;
      const Rgb second{u8(colour, CDCOLOR_GRADIENT + COLOR_VALUE_RED), u8(colour, CDCOLOR_GRADIENT + COLOR_VALUE_GREEN),
                       u8(colour, CDCOLOR_GRADIENT + COLOR_VALUE_BLUE)};
      const char* direction = (c.flags & kGradientLeftToRight) ? (r->paragraph_rtl ? "to left" : "to right")
                                                                : "to bottom";
      if (cellItself) {
        snprintf(text, sizeof text,
                 "background:linear-gradient(%s, rgb(%d,%d,%d), rgb(%d,%d,%d)); background-color:rgb(%d,%d,%d);",
                 direction, first.red, first.green, first.blue, second.red, second.green, second.blue, stored.red,
                 stored.green, stored.blue);
        cellStyle->add(text);
      }
      w.put({" bgcolor=\"", markupnumbers::hexColour(first.red, first.green, first.blue), "\""});
      if (cellItself && (r->flags_d & XMLD_LOG_IMPROVEMENTS)) ++r->clear_break_count;
      if (cellItself) r->cell_background[next][0] = '\0';
      return;
    }
    if (pageLinks) {
      markupnumbers::join(value, sizeof value, {markupnumbers::rgbColour(stored.red, stored.green, stored.blue)});
      if (cellItself) {
        markupnumbers::join(text, sizeof text, {"background:", value, ";"});
        cellStyle->add(text);
      }
    } else {
      markupnumbers::join(value, sizeof value, {markupnumbers::hexColour(stored.red, stored.green, stored.blue)});
      w.put({" bgcolor=\"", value, "\""});
    }
  } else if (c.colourIndex >= 1 && c.colourIndex <= 239) {
    CalculateColorString(c.colourIndex, value, COLOR_FORM_HTML);
    if (pageLinks) {
      if (cellItself) {
        markupnumbers::join(text, sizeof text, {"background:", value, ";"});
        cellStyle->add(text);
      }
    } else {
      w.put({" bgcolor='", value, "'"});
    }
  } else {
    record_storage* begin = tableBeginOf(d);
    record_storage* pretable = pretableOf(d);
    const WORD flags = begin != nullptr ? u16(begin, CDTABLEBEGIN_FLAGS) : 0;
    if ((flags & kColourStyles) && pretable != nullptr) {
      const auto* extra = static_cast<const recordextra_table*>(RecordExtra(begin));
      const int columns = extra != nullptr ? extra->columns : 0;
      const DWORD word = qxbytes::getU32(reinterpret_cast<const BYTE*>(pretable->data),
                                     styleColour(flags, c, columns) == 1 ? CDPRETABLEBEGIN_BODYCOLOR
                                                                         : CDPRETABLEBEGIN_TABLECOLOR);
      const Rgb rgb = pretable->length >= CDPRETABLEBEGIN_TABLECOLOR + 4 ? colourWord(word) : Rgb{};
      if (pageLinks) {
        markupnumbers::join(value, sizeof value, {markupnumbers::rgbColour(rgb.red, rgb.green, rgb.blue)});
        if (cellItself) {
          markupnumbers::join(text, sizeof text, {"background:", value, ";"});
          cellStyle->add(text);
        }
      } else {
        markupnumbers::join(value, sizeof value, {markupnumbers::hexColour(rgb.red, rgb.green, rgb.blue)});
        w.put({" bgcolor=\"", value, "\""});
      }
    }
  }
  if (!cellItself) return;
  const size_t length = strlen(value);
  if (length <= 19) {
    memcpy(r->cell_background[next], value, length + 1);
  } else {
    r->cell_background[next][0] = '\0';
  }
}

}  // namespace xmltablemarkup

namespace {

using namespace xmltablemarkup;
using xmlblocks::next;
using xmlblocks::previous;
using xmlblocks::u16;
using xmlblocks::u8;

const char* programName(const xmlproperties_info* r) {
  return ProductLabel(r->session);
}

bool otherHas(const xmltablecall_info* call, const char* name) {
  return call->other_buffer != nullptr && stristr(call->other_buffer, name) != nullptr;
}

/* ---- step 4: the starting cell ---- */

void emptyRow(xmlproperties_info* r, TableWriter& w) {
  popTableTag(r, "</td>");
  popTableTag(r, "</tr>");
  w.put("<tr></tr>");
}

/* Moves from the current record to the first cell that starts a span or is
 * a plain cell, D its displayed cell. false when the table ended first:
 * the pending texts are freed and the current record is on the table end
 * (or past the table). */
struct ExitTags {
  const char* noNextOther;  /* no next cell */
  const char* noNextCaption;
  const char* endOther;  /* the table end reached */
  const char* endCaption;
};

bool findStartingCell(xmlproperties_info* r, xmltablecall_info* call, TableWriter& w, bool emptyRows,
                      record_storage** displayed, const ExitTags& tags) {
  record_storage* current = r->current_record;
  int rememberedRow = -1;
  if (emptyRows && XMLIsTableCell(current) && u8(current, CDTABLECELL_COLUMN) == 0)
    rememberedRow = u8(current, CDTABLECELL_ROW);
  // A caller that knows the current cell's displayed cell hands it in:
  // finding it for a covered cell scans the rows below.
  record_storage* d = *displayed != nullptr ? *displayed : FindDisplayedTableCell(r, current);
  while (!CellStartsSpan(r, r->current_record, d)) {
    record_storage* following = FindNextTableCell(r, r->current_record);
    if (following == nullptr) {
      r->current_record = FindEndOfTable(r, r->current_record);
      FreeXMLTablePendingTexts(r, call, tags.noNextOther, tags.noNextCaption);
      return false;
    }
    if (rememberedRow >= 0 &&
        ((XMLIsTableCell(following) && u8(following, CDTABLECELL_COLUMN) == 0 &&
          u8(following, CDTABLECELL_ROW) == rememberedRow + 1) ||
         XMLIsTableEnd(following)))
      emptyRow(r, w);
    r->current_record = following;
    if (XMLIsTableEnd(following)) {
      FreeXMLTablePendingTexts(r, call, tags.endOther, tags.endCaption);
      return false;
    }
    d = FindDisplayedTableCell(r, following);
  }
  *displayed = d;
  return true;
}

/* ---- step 5: the close of the previous cell ---- */

/* Is a cell of this table open? Row and column are bytes, so after 256 rows
 * a cell at "row 0, column 0" is not the table's first. */
bool cellOpen(xmlproperties_info* r) {
  return TagOnXMLStackBefore(r, 0, "</td>", "</table>", nullptr, nullptr) ||
         TagOnXMLStackBefore(r, 0, "</th>", "</table>", nullptr, nullptr);
}

void closePreviousCell(xmlproperties_info* r, const CellFacts& start) {
  if (start.flags & (kCoveredHorizontally | kCoveredVertically)) return;
  if (start.row == 0 && start.column == 0 && !cellOpen(r)) return;
  for (;;) {
    const bool ul = TagOnXMLStackBefore(r, 0, "</ul>", "</td>", "</th>", nullptr);
    const bool ol = TagOnXMLStackBefore(r, 0, "</ol>", "</td>", "</th>", nullptr);
    if (!ul && !ol) break;
    if (!PopXMLStack(r, 0, ol ? "</ol>" : "</ul>", 1, 1, 0, 0, 0)) break;
    PopXMLListLevel(r);
  }
  if ((r->flags_c & kFillEmptyCells) && cellEmpty(r)) {
    AddBRElement(r, 1, 0);
    cellEmpty(r) = 0;
  }
  if (TagOnXMLStackBefore(r, 0, "</th>", "</td>", nullptr, nullptr)) {
    popTableTag(r, "</th>");
  } else {
    popTableTag(r, "</td>");
  }
}

/* ---- steps 8 and 9: the ID-name record of a cell ---- */

/* Replaces the call's other-attributes text with that of a cell's ID-name
 * record. 263 without memory. */
STATUS takeOtherAttributes(xmlproperties_info* r, xmltablecall_info* call, record_storage* idname, const char* tag) {
  const char* text = nullptr;
  WORD length = 0;
  if (!GetXMLIDNameText(idname, XMLIDNAME_OTHER, &text, &length) || length == 0) return NOERROR;
  FreeXMLTablePendingTexts(r, call, tag, nullptr);
  char* copy = static_cast<char*>(OmbryAllocatePtr(r->session, __LINE__, "rtproc5", (DWORD)length + 1, TRUE));
  if (copy == nullptr) return ERR_MEMORY;
  memcpy(copy, text, length);
  copy[length] = '\0';
  call->other_buffer = copy;
  return NOERROR;
}

/* Reads and removes a Yes/No pseudo-attribute of the other attributes. */
bool takeSwitch(xmltablecall_info* call, const char* name) {
  if (call->other_buffer == nullptr) return false;
  char value[QX_PROPERTY_VALUE_MAX + 1];
  if (!ExtractProperty(call->other_buffer, name, value)) return false;
  while (EliminateProperty(call->other_buffer, name)) {
  }
  return strcasecmp(value, "Yes") == 0;
}

void trimOther(xmlproperties_info* r, xmltablecall_info* call) {
  if (call->other_buffer == nullptr) return;
  size_t n = strlen(call->other_buffer);
  while (n > 0 && call->other_buffer[n - 1] == ' ') call->other_buffer[--n] = '\0';
  if (n == 0) {
    OmbryDeallocatePtr(r->session, call->other_buffer);
    call->other_buffer = nullptr;
  }
}

const char* verticalAlign(BYTE flags) {
  return (flags & kBottomAligned) ? "bottom" : (flags & kVerticallyCentred) ? "middle" : "top";
}

/* ---- step 8: the row start ---- */

WORD minimumRowHeight(const xmltablecall_info* call, const record_storage* start) {
  const record_storage* pretable = pretableOf(start);
  if (pretable == nullptr || pretable->length < CDPRETABLEBEGIN_MINROWHEIGHT + 2) return 0;
  if (otherHas(call, "height=")) return 0;
  return (WORD)pixels(u16(pretable, CDPRETABLEBEGIN_MINROWHEIGHT));
}

/* idname: the ID-name record of d, or NULL; headerFlags: its data flags
 * (CellIsHeader). */
STATUS rowStart(xmlproperties_info* r, xmltablecall_info* call, TableWriter& w, record_storage* start,
                record_storage* d, record_storage* idname, DWORD headerFlags) {
  const WORD L = tableLevelIndex(r);
  bool thead = false, tfoot = false, tbody = false;
  if (idname != nullptr) {
    STATUS st = takeOtherAttributes(r, call, idname, "3");
    if (st != NOERROR) return st;
    thead = takeSwitch(call, "TarvoTHEAD=");
    tfoot = takeSwitch(call, "TarvoTFOOT=");
    tbody = takeSwitch(call, "TarvoTBODY=");
    trimOther(r, call);
  }
  if (u8(start, CDTABLECELL_ROW) != 0 || TagOnXMLStackBefore(r, 0, "</tr>", "</table>", nullptr, nullptr))
    popTableTag(r, "</tr>");
  if (thead) {
    if (w.put("<thead>")) PushXMLStack(r, 0, "</thead>");
  } else if (tfoot) {
    popSectionTag(r, "</thead>");
    if (w.put("<tfoot>")) PushXMLStack(r, 0, "</tfoot>");
  } else if (tbody) {
    popSectionTag(r, "</thead>");
    popSectionTag(r, "</tfoot>");
    popSectionTag(r, "</tbody>");
    if (w.put("<tbody>")) PushXMLStack(r, 0, "</tbody>");
  }

  STATUS st = WriteXMLTableHeaderRow(r, w, start, d);
  if (st != NOERROR) return st;

  // The header section by the data flags. The "<thead>" that TarvoTHEAD=
  // opened for this very row stays open.
  call->row_header_flags = headerFlags;
  const bool theadOpen = TagOnXMLStackBefore(r, 0, "</thead>", "</table>", nullptr, nullptr);
  if (!theadOpen && (headerFlags & 0x1)) {
    if (w.put("<thead>")) PushXMLStack(r, 0, "</thead>");
  } else if (theadOpen && !(headerFlags & 0x1) && !thead) {
    popSectionTag(r, "</thead>");
    if (w.put("<tbody>")) PushXMLStack(r, 0, "</tbody>");
  }

  w.put("<tr");
  call->row_flags = u8(d, CDTABLECELL_FLAGS);
  const int row = u8(start, CDTABLECELL_ROW) + 1;
  const char* valign = verticalAlign(call->row_flags);
  if (r->flags_d & kAutoTagRows) {
    if (L <= 1) {
      w.put({" id='tbl", markupnumbers::decimal(r->table_number[L]), "_r", markupnumbers::decimal(row), "'"});
    } else {
      w.put({" id='n", markupnumbers::decimal(L), "tbl", markupnumbers::decimal(r->table_number[L]), "_r",
             markupnumbers::decimal(row), "'"});
    }
  } else {
    const WORD minHeight = minimumRowHeight(call, start);
    if ((r->table_tabbed[L] && (r->flags_b & XMLB_TABBED_TABLES_CSS)) || r->table_caption[L]) {
      if (w.status == NOERROR) w.status = WriteXMLTabbedRowAttributes(r, w, start, d, valign, minHeight);
    } else if (minHeight != 0) {
      w.put({" style='min-height:", markupnumbers::decimal(minHeight), "px;vertical-align:", valign, ";'"});
    } else {
      w.put({" style='vertical-align:", valign, ";'"});
    }
  }
  if (w.put(">")) PushXMLStack(r, 0, "</tr>");
  return w.status;
}

/* ---- step 13: width and alignment from the cell's first paragraph ---- */

/* The definition of a reference's mapped id, searched backwards. */
record_storage* definitionBefore(xmlproperties_info* r, record_storage* reference) {
  const WORD id = ConvertPABIDToMapping(r, u16(reference, CDPABREFERENCE_PABID));
  for (record_storage* p = previous(reference); p != nullptr; p = previous(p))
    if (p->signature == SIG_CDPABDEFINITION && ConvertPABIDToMapping(r, u16(p, CDPABDEFINITION_PABID)) == id)
      return p;
  return nullptr;
}

/* The nearest cell before the record at its own nesting level. */
record_storage* enclosingCell(record_storage* node) {
  int depth = 0;
  for (record_storage* p = previous(node); p != nullptr; p = previous(p)) {
    if (XMLIsTableEnd(p)) {
      ++depth;
    } else if (XMLIsTableBegin(p)) {
      if (depth == 0) return nullptr;
      --depth;
    } else if (depth == 0 && XMLIsTableCell(p)) {
      return p;
    }
  }
  return nullptr;
}

/* ---- step 18: the background image ---- */

/* Longest image name, after the replacements, that a cell's background
 * takes (the style text holds 4,096 bytes, a path 256). */
constexpr size_t kImageNameMax = 200;

/* The name of a background resource: its stored text, or the text of its
 * formula's result. status receives a failed formula start. */
std::string resourceName(xmlproperties_info* r, const record_storage* resource, STATUS* status) {
  const WORD nameLength = u16(resource, CDRESOURCE_LENGTH1);
  const DWORD at = 36u + u16(resource, CDRESOURCE_SERVERHINT) + u16(resource, CDRESOURCE_FILEHINT);
  // A name that does not fit in its record is not there.
  if (resource->data == nullptr || at + nameLength > resource->length) return {};
  const char* stored = resource->data + at;
  if (!(qxbytes::getU32(reinterpret_cast<const BYTE*>(resource->data), CDRESOURCE_FLAGS) & CDRESOURCE_FLAG_FORMULA))
    return std::string(stored, strnlen(stored, nameLength));

  std::string formula(stored, nameLength);
  formula.push_back('\0');
  WORD length = nameLength;
  if (r->formula_true & XML_FORMULA_GATE) {
    const char* item = r->item != nullptr ? r->item->item_name : nullptr;
    // Revision may lengthen the formula: it works in the session's scratch text.
    if (nameLength < sizeof r->session->scratch_text) {
      memcpy(r->session->scratch_text, formula.data(), nameLength + 1u);
      length = ReviseCompiledFormula(item, r->formula_true, 0, r->session->scratch_text, nameLength);
      formula.assign(r->session->scratch_text, length);
      formula.push_back('\0');
    }
  }
  std::string name;
  HCOMPUTE compute = 0;
  const STATUS started = NSFComputeStart(0, formula.data(), &compute);
  if (started != NOERROR) {
    *status = started;
    return {};
  }
  DHANDLE result = NULLHANDLE;
  WORD resultLength = 0;
  BOOL matches = FALSE, deleted = FALSE;
  const NOTEHANDLE note = r->item != nullptr ? r->item->evaluation_note : NULLHANDLE;
  if (NSFComputeEvaluate(compute, note, &result, &resultLength, nullptr, &matches, &deleted) == NOERROR &&
      result != NULLHANDLE) {
    const BYTE* value = static_cast<const BYTE*>(OSLockObject(result));
    if (value != nullptr && resultLength >= 2) {
      const WORD type = qxbytes::getU16(value, 0);
      char text[256] = "";
      if (type == TYPE_TEXT) {
        name.assign(reinterpret_cast<const char*>(value) + 2, resultLength - 2u);
      } else if (type == TYPE_TEXT_LIST) {
        std::string joined(QX_SCRATCH_TEXT_SIZE, '\0');
        const WORD n = ExtractTextList(value + 2, joined.data(), ";", (WORD)joined.size());
        joined.resize(n < joined.size() ? n : 0);
        name = joined;
      } else if (type == TYPE_NUMBER && resultLength >= 10) {
        snprintf(text, sizeof text, "%g", qxbytes::getF64(value, 2));
        name = text;
      } else if (type == TYPE_NUMBER_RANGE && resultLength >= 14 && qxbytes::getU16(value, 2) > 0) {
        snprintf(text, sizeof text, "%g", qxbytes::getF64(value, 6));
        name = text;
      } else if (type == TYPE_TIME && resultLength >= 10) {
        TIMEDATE td;
        td.Innards[0] = qxbytes::getU32(value, 2);
        td.Innards[1] = qxbytes::getU32(value, 6);
        WORD n = 0;
        if (ConvertTIMEDATEToText(nullptr, nullptr, &td, text, 80, &n) == NOERROR) name.assign(text, n);
      } else if (type == TYPE_TIME_RANGE && resultLength >= 6) {
        const WORD times = qxbytes::getU16(value, 2), pairs = qxbytes::getU16(value, 4);
        DWORD at2 = 6;
        for (WORD i = 0; i < times && at2 + 8 <= resultLength; ++i, at2 += 8) {
          TIMEDATE td;
          td.Innards[0] = qxbytes::getU32(value, at2);
          td.Innards[1] = qxbytes::getU32(value, at2 + 4);
          WORD n = 0;
          if (ConvertTIMEDATEToText(nullptr, nullptr, &td, text, 80, &n) != NOERROR) continue;
          if (!name.empty()) name += ';';
          name.append(text, n);
        }
        for (WORD i = 0; i < pairs && at2 + 16 <= resultLength; ++i, at2 += 16) {
          TIMEDATE_PAIR pair;
          pair.Lower.Innards[0] = qxbytes::getU32(value, at2);
          pair.Lower.Innards[1] = qxbytes::getU32(value, at2 + 4);
          pair.Upper.Innards[0] = qxbytes::getU32(value, at2 + 8);
          pair.Upper.Innards[1] = qxbytes::getU32(value, at2 + 12);
          WORD n = 0;
          if (ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, text, 163, &n) != NOERROR) continue;
          if (!name.empty()) name += ';';
          name.append(text, n);
        }
      }
    }
    OSUnlockObject(result);
    OSMemFree(result);
  }
  NSFComputeStop(compute);
  return name;
}

/* Where the text's first "|" stands, its length when it has none; found by
 * whole character: a trail byte of the platform's set may be "|" or "\". */
size_t barAt(const std::string& name) {
  for (size_t at = 0; at < name.size(); at += qxtext::CharBytes(name.data() + at, name.size() - at))
    if (name[at] == '|') return at;
  return name.size();
}

/* Replaces "\" and "/" with "_" and cuts the text at its first "|". */
std::string flattened(const std::string& name) {
  std::string out;
  const size_t end = barAt(name);
  for (size_t at = 0, n = 0; at < end; at += n) {
    n = qxtext::CharBytes(name.data() + at, end - at);
    out.append(name[at] == '\\' || name[at] == '/' ? "_" : name.substr(at, n));
  }
  return out;
}

/* The name in a url(): percent-encoded UTF-8 for every character beyond
 * ASCII, and for the ASCII characters that would end a url(), a
 * declaration or an attribute value; the other ASCII characters as they
 * stand. */
std::string urlSafe(const std::string& name) { return qxtext::PercentEncode(name, "!#$%&*+,/:=?@[]^`{|}"); }

/* Writes the image of the resource to the file, trying the databases of a
 * collection render as the run names them. */
STATUS writeImageFile(xmlproperties_info* r, const std::string& name, const std::string& path) {
  const char* server = r->item != nullptr && r->item->server != nullptr ? r->item->server : "";
  const char* dbPath = r->item != nullptr && r->item->database_path != nullptr ? r->item->database_path : "";
  OmbryCollection* collection = r->collection;
  const WORD number = r->database_number;
  if (collection == nullptr || number == 0 || number > collection->DatabaseCount)
    return GenerateXMLImageResourceFile(r, server, dbPath, name.c_str(), path.c_str());
  // Lookups that fail in one database of the collection are expected: their
  // messages are kept quiet, and the process's setting comes back after.
  const WORD suppressed = GlobalSuppressMessages;
  GlobalSuppressMessages = 1;
  auto tryDb = [&](WORD i) {
    return GenerateXMLImageResourceFile(r, collection->DatabaseServer[i] ? collection->DatabaseServer[i] : "",
                                        collection->DatabasePath[i] ? collection->DatabasePath[i] : "", name.c_str(),
                                        path.c_str());
  };
  STATUS st = tryDb((WORD)(number - 1));
  if (st != NOERROR) st = GenerateXMLImageResourceFile(r, server, dbPath, name.c_str(), path.c_str());
  for (WORD i = 0; st != NOERROR && i < collection->DatabaseCount && i < QX_COLLECTION_DATABASES; ++i)
    if (i != number - 1) st = tryDb(i);
  GlobalSuppressMessages = suppressed;
  return st;
}

struct Background {
  std::string css;        /* goes into the style text */
  std::string attribute;  /* written where the border step says */
};

/* Step 18, from the cell's background resource (NULL: none). status
 * receives a failed image write or formula start. Few cells have one: kept
 * out of the cell step's code. */
__attribute__((noinline, cold)) Background cellBackground(xmlproperties_info* r, record_storage* resource,
                                                          STATUS* status) {
  Background b;
  if ((r->flags_a & XMLA_STANDARD_FONT_TAGS) || resource == nullptr) return b;

  // A background that cannot be had costs the cell its background, never
  // its content: the failure is logged, not handed on.
  STATUS named = NOERROR;
  std::string name = resourceName(r, resource, &named);
  const std::string stored = name.substr(0, barAt(name));
  if (named != NOERROR) {
    AddInLogMessageText("%s: The formula that names the background image of a table cell does not evaluate; the "
                        "cell is written without its background",
                        named, programName(r));
    return b;
  }
  const bool pageLinks = (r->flags_e & XMLE_PAGE_LINKS) != 0;
  const bool toDisk = r->image_handling == 2 && (r->flags_g & XMLG_RESOURCES_TO_DISK) && !pageLinks;
  if (!toDisk) name = flattened(name);
  const std::string flat = flattened(name);
  if (flat.empty() || flat == "." || flat == ".." || flat.size() > kImageNameMax) {
    AddInLogMessageText("%s: The background image name of a table cell is empty, a directory or too long; the "
                        "cell is written without its background",
                        ERR_NOT_FOUND, programName(r));
    return b;
  }
  auto unavailable = [&](STATUS why) {
    AddInLogMessageText("%s: The background image '%s' of a table cell cannot be had; the cell is written without "
                        "its background",
                        why, programName(r), flat.c_str());
    return b;
  };
  // A message cites the image by a part the writer makes only when it
  // finds the resource; the book of one item carries only those found.
  const bool itemBook = pageLinks && r->collection == nullptr;
  if ((r->mime_part && !pageLinks && !(r->flags_e & kWebServer)) || itemBook) {
    bool opened = false;
    const DBHANDLE db = MimeImageResourceDatabase(r->session, r->item, r->collection, resource, flat, &opened);
    if (opened) NSFDbClose(db);
    if (db == NULLHANDLE) return unavailable(ERR_NOT_FOUND);
  }
  // A collection's book stores the resource from the database its folder
  // names, under the name the record gives.
  if (pageLinks && r->collection != nullptr) {
    if (!XMLCollectionBookHoldsResource(r, stored.c_str())) return unavailable(ERR_NOT_FOUND);
    name = XMLCollectionBookResourceName(stored.c_str());
  }
  if (toDisk) {
    const char* directory = r->image_directory != nullptr ? r->image_directory : "";
    if (!r->cell_images_directory_made && directory[0] != '\0') {
      MakeDirectoryIfNecessary(directory);
      r->cell_images_directory_made = 1;
    }
    // The file system's name is UTF-8, and the page names the file by its
    // percent-encoded UTF-8 form.
    std::string file = qxtext::SafeFileName(flat);
    if (file.find('.') == std::string::npos) file += ".gif";
    const std::string path = directory[0] != '\0' ? std::string(directory) + "/" + file : file;
    if (path.size() >= XML_PATH_SIZE) {
      AddInLogMessageText("%s: The path of a table cell's background image is too long; the cell is written "
                          "without its background",
                          ERR_NOT_FOUND, programName(r));
      return b;
    }
    if (debug_level != 0)
      AddInLogMessageText("DBG: Saving image resource '%s' to '%s'", NOERROR, name.c_str(),
                          qxtext::Utf8ToLmbcs(path).c_str());  // a log line's text is LMBCS
    const STATUS written = writeImageFile(r, name, path);
    if (written != NOERROR) return unavailable(written);
    name = qxtext::PercentEncodeUtf8(file);
  }
  const std::string safe = urlSafe(name);
  char text[XML_SIDE_BUFFER_SIZE];
  if (pageLinks) {
    if (r->database_number != 0) {
      snprintf(text, sizeof text, "background-image: url(imageres/db%d/%s);", (int)r->database_number, safe.c_str());
    } else {
      snprintf(text, sizeof text, "background-image: url(imageres/%s);", safe.c_str());
    }
    b.css = text;
  } else if (r->flags_e & kWebServer) {
    std::string dbPath = r->item != nullptr && r->item->database_path != nullptr ? r->item->database_path : "";
    for (char& c : dbPath)
      if (c == '\\') c = '/';
    b.css = "background-image: url(/" + dbPath + "/" + safe + ");";
    b.attribute = " background=\"/" + dbPath + "/" + safe + "\"";
    if (debug_level > 2) {
      AddInLogMessageText("background_image_str is '%s'", NOERROR, b.css.c_str());
      AddInLogMessageText("background_image_str2 is '%s'", NOERROR, b.attribute.c_str());
    }
  } else if (r->mime_part) {
    b.css = "background-image: url(cid:" + safe + ");";
    b.attribute = " background=\"cid:" + safe + "\"";
  } else if (r->image_url != nullptr && r->image_url[0] != '\0') {
    b.css = std::string("background-image: url(") + r->image_url + "/" + safe + ");";
    b.attribute = std::string(" background=\"") + r->image_url + "/" + safe + "\"";
  } else {
    b.css = "background-image: url(" + safe + ");";
    b.attribute = " background=\"" + safe + "\"";
  }
  record_storage* after = next(resource);
  if (after != nullptr && after->signature == SIG_CDCELLBACKGROUNDDATA) {
    const BYTE repeat = u8(after, CDCELLBACKGROUNDDATA_REPEAT);
    b.css += repeat == 4 || repeat == 5 ? "background-repeat:repeat;"
             : repeat == 2              ? "background-repeat:repeat-y;"
             : repeat == 3              ? "background-repeat:repeat-x;"
                                        : "background-repeat:no-repeat;";
    b.css += repeat == 6 ? "background-position:center;" : "background-position:left top;";
    if (repeat == 5) b.css += "background-size:100%;";
  } else {
    b.css += "background-repeat:repeat;";
  }
  return b;
}

/* ---- step 19: borders ---- */

/* The declarations of a cell's border-class text (the text after its "{"),
 * ended with ";". */
std::string borderDeclarations(xmlproperties_info* r, const CellFacts& c) {
  const int top = c.borders[2], right = c.borders[1], bottom = c.borders[3], left = c.borders[0];
  char key[24];
  markupnumbers::join(key, sizeof key,
                      {markupnumbers::decimal(top & 0xF), markupnumbers::decimal(right & 0xF),
                       markupnumbers::decimal(bottom & 0xF), markupnumbers::decimal(left & 0xF)});
  std::string text;
  for (WORD i = 0; i < r->border_class_count && i < XML_BORDER_CLASSES; ++i) {
    if (strcmp(r->border_class_key[i], key) != 0 || r->border_class_text[i] == nullptr) continue;
    const char* brace = strchr(r->border_class_text[i], '{');
    text = brace != nullptr ? brace + 1 : r->border_class_text[i];
    break;
  }
  if (text.empty()) {
    // A key the head did not keep (past its twenty): the cell's own.
    char part[64];
    if (left == right && right == top && top == bottom) {
      if (top == 0) {
        text = "border:none";
      } else {
        snprintf(part, sizeof part, "border:%dpx solid black", top);
        text = part;
      }
    } else {
      auto side = [&](const char* on, const char* off, int width) {
        if (width) {
          snprintf(part, sizeof part, on, width);
          text += part;
        } else {
          text += off;
        }
      };
      side("border-top:%dpx solid black; ", "border-top:none; ", top);
      side("border-left:%dpx solid black; ", "border-left:none; ", left);
      side("border-right: %dpx solid black; ", "border-right:none; ", right);
      side("border-bottom: %dpx solid black; ", "border-bottom:none; ", bottom);
    }
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == ';')) text.pop_back();
  return text + ";";
}

/* The cell spacing as a padding declaration, or "". */
struct paddingText {
  char text[64] = "";
  const char* c_str() const { return text; }
};
paddingText padding(xmlproperties_info* r) {
  const WORD L = tableLevelIndex(r);
  const WORD h = r->table_spacing[L][0], v = r->table_spacing[L][1];
  paddingText p;
  if (h == 0 && v == 0) return p;
  // The cells of a table share its spacing: the thread keeps the text of
  // the last spacing it wrote, which is no spacing at first.
  thread_local WORD lastH = 0, lastV = 0;
  thread_local paddingText last;
  if (h == lastH && v == lastV) return last;
  // Inches as a float gives them, to four places.
  markupnumbers::join(p.text, sizeof p.text,
                      {"padding: ", markupnumbers::fixed((double)(float)(v / 1440.0f), 6, 4), "in ",
                       markupnumbers::fixed((double)(float)(h / 1440.0f), 6, 4), "in; "});
  lastH = h;
  lastV = v;
  last = p;
  return p;
}

/* Step 19 for a table whose cells' borders differ (border mode -1): the
 * cell's own border declarations or border class. Kept out of the cell
 * step's code. */
__attribute__((noinline, cold)) void cellOwnBorders(xmlproperties_info* r, xmltablecall_info* call, TableWriter& w,
                                                    const CellFacts& c, const char* styleWord, const char* colour,
                                                    bool threeD, StyleText& style) {
  const WORD L = tableLevelIndex(r);
  char text[256];
  const int left = c.borders[0], right = c.borders[1], top = c.borders[2], bottom = c.borders[3];
  if (!(r->flags_a & XMLA_CSS_BORDERS) || (r->flags_d & kSparseTable) || r->table_no_border[L] ||
      otherHas(call, "class="))
    return;
  if (threeD) {
    std::string s;
    if (left == right && right == top && top == bottom) {
      if (top == 0) {
        s = "border: none; ";
      } else {
        markupnumbers::join(text, sizeof text,
                            {"border: ", markupnumbers::decimal(top), "px ", styleWord, " ", colour, "; "});
        s = text;
      }
    } else {
      const struct {
        const char* name;
        int width;
      } sides[] = {{"border-top", top}, {"border-left", left}, {"border-right", right}, {"border-bottom", bottom}};
      for (const auto& side : sides) {
        if (side.width) {
          markupnumbers::join(text, sizeof text,
                              {side.name, ": ", markupnumbers::decimal(side.width), "px ", styleWord, " ", colour,
                               "; "});
        } else {
          markupnumbers::join(text, sizeof text, {side.name, ": none; "});
        }
        s += text;
      }
      s.pop_back();
    }
    style.add(s.c_str());
    style.add(padding(r).c_str());
  } else if (r->flags_b & XMLB_STYLES_INLINE) {
    style.add(borderDeclarations(r, c).c_str());
  } else {
    w.put({" class='brdr", markupnumbers::decimal(top), markupnumbers::decimal(right), markupnumbers::decimal(bottom),
           markupnumbers::decimal(left), "'"});
  }
}

void cellBorders(xmlproperties_info* r, xmltablecall_info* call, TableWriter& w, record_storage* d,
                 const CellFacts& c, const Background& bg, StyleText& style, bool* threeD) {
  const WORD L = tableLevelIndex(r);
  record_storage* begin = tableBeginOf(d);
  record_storage* pretable = pretableOf(d);
  const WORD beginFlags = begin != nullptr ? u16(begin, CDTABLEBEGIN_FLAGS) : 0;
  const bool colourGiven = pretable != nullptr && pretable->length >= CDPRETABLEBEGIN_BORDERCOLOR + COLOR_VALUE_SIZE &&
                           (u16(pretable, CDPRETABLEBEGIN_BORDERCOLOR + COLOR_VALUE_FLAGS) & 0x0001);
  *threeD = (beginFlags & (0x0004 | 0x0008)) || colourGiven;
  const char* styleWord = (beginFlags & 0x0008) ? "ridge" : (beginFlags & 0x0004) ? "groove" : "solid";
  char colour[16] = "black";
  if (r->table_tabbed[L]) {
    strcpy(colour, "transparent");
  } else if (colourGiven) {
    markupnumbers::join(colour, sizeof colour,
                        {markupnumbers::hexColour(u8(pretable, CDPRETABLEBEGIN_BORDERCOLOR + COLOR_VALUE_RED),
                                                  u8(pretable, CDPRETABLEBEGIN_BORDERCOLOR + COLOR_VALUE_GREEN),
                                                  u8(pretable, CDPRETABLEBEGIN_BORDERCOLOR + COLOR_VALUE_BLUE))});
  }
  const int left = c.borders[0];
  const SWORD mode = r->table_border_mode[L];
  if (!bg.css.empty()) style.add(bg.css.c_str());
  if (mode == -1) {
    cellOwnBorders(r, call, w, c, styleWord, colour, *threeD, style);
    return;
  }
  const int width = left;
  if (*threeD) {
    w.put(bg.attribute.c_str());
    if (width != 0) {
      style.add({"border:", markupnumbers::decimal(width), "px ", styleWord, " ", colour, ";"});
    } else {
      style.add("border:none;");
    }
    style.add(padding(r).c_str());
  } else if (r->flags_a & XMLA_STANDARD_FONT_TAGS) {
    w.put({" border=\"", markupnumbers::decimal(width), "\""});
  } else if (width != 0) {
    style.add({"border:", markupnumbers::decimal(width), "px solid black;"});
  } else {
    style.add("border:none;");
  }
}

/* ---- the rare steps of the start tag, kept out of the cell step's code ---- */

/* Step 9: the other attributes of the cell's ID-name record replace the
 * call's; TarvoTH= asks for a header cell. 263 without memory. */
__attribute__((noinline, cold)) STATUS cellIdNameStep(xmlproperties_info* r, xmltablecall_info* call,
                                                      record_storage* idname, bool* headerByAuthor,
                                                      WORD* authorIdLength) {
  STATUS st = takeOtherAttributes(r, call, idname, nullptr);
  if (st != NOERROR) return st;
  *headerByAuthor = takeSwitch(call, "TarvoTH=");
  trimOther(r, call);
  const char* id = nullptr;
  GetXMLIDNameText(idname, XMLIDNAME_ID, &id, authorIdLength);
  return NOERROR;
}

/* Step 12 for a cell that spans columns whose first is of known width: the
 * widths of its columns summed, as pixels or as percent of the table.
 * false when they sum to nothing. */
__attribute__((noinline, cold)) bool spannedWidth(xmlproperties_info* r, record_storage* d, const CellFacts& c,
                                                  int firstColumn, WORD tableWidth, unsigned* widthPixels,
                                                  float* percent) {
  const WORD L = tableLevelIndex(r);
  record_storage* begin = tableBeginOf(d);
  record_storage* pretable = pretableOf(d);
  const bool asPercent = (begin != nullptr && (u16(begin, CDTABLEBEGIN_FLAGS) & 0x0001)) ||
                         (pretable != nullptr && (u16(pretable, CDPRETABLEBEGIN_FLAGS) & 0x0001));
  *widthPixels = 0;
  *percent = 0;
  unsigned sum = 0;
  for (int i = firstColumn; i < firstColumn + c.columnSpan && i < XML_TABLE_COLUMNS; ++i) {
    const WORD entry = r->column_widths[L][i];
    if (entry == 0) break;
    if (asPercent) {
      sum += tableWidth != 0 ? (unsigned)entry * 100u / tableWidth : 0u;
    } else {
      sum += pixels(entry);
    }
  }
  if (asPercent) {
    *percent = (float)sum;
  } else {
    *widthPixels = sum;
  }
  return sum != 0;
}

/* Step 13 for a cell whose width is not known yet: width and alignment
 * from its first paragraph before its ID-name record. */
__attribute__((noinline, cold)) void paragraphWidth(xmlproperties_info* r, record_storage* d,
                                                    const record_storage* idname, unsigned* widthPixels,
                                                    WORD* alignment) {
  for (record_storage* n = XMLCellRecordFrom(r, next(d)); n != nullptr && n != idname;
       n = XMLCellRecordFrom(r, next(n))) {
    if (n->signature != SIG_CDPABDEFINITION && n->signature != SIG_CDPABREFERENCE) continue;
    record_storage* definition = n->signature == SIG_CDPABDEFINITION ? n : definitionBefore(r, n);
    if (definition == nullptr) continue;
    const WORD leftMargin = u16(definition, 14), rightMargin = u16(definition, 16);
    long twips;
    if (leftMargin >= rightMargin) {
      record_storage* enclosing = enclosingCell(definition);
      twips = (enclosing != nullptr ? (long)u16(enclosing, CDTABLECELL_RIGHTMARGIN) : 1440L) - leftMargin;
    } else {
      twips = (long)rightMargin - leftMargin;
    }
    *widthPixels = pixels(twips);
    *alignment = u16(definition, CDPABDEFINITION_JUSTIFY);
    return;
  }
}

/* Step 13: the ID-name record's attributes, written in place after what
 * was gathered; its style text starts the cell's. */
__attribute__((noinline, cold)) void cellIdNameAttributes(xmlproperties_info* r, xmltablecall_info* call,
                                                          TableWriter& w, record_storage* idname, StyleText& style) {
  w.release();
  if (w.status == NOERROR)
    w.status = CalculateXMLIDName(idname, r, call->other_buffer, style.text, sizeof style.text);
  style.measureTrimmed();
  if (!style.empty() && style.text[style.length - 1] != ';') style.add(";");
  w.hold();
}

/* Step 16: the attributes of a data table's cell (kind 1-4). Whether the
 * cell has an id after them. */
__attribute__((noinline, cold)) bool dataTableAttributes(xmltablecall_info* call, TableWriter& w, const CellFacts& c,
                                                         WORD kind, bool hasId) {
  if (kind == 1) {
    if (c.row == 0) {
      if (!hasId && !otherHas(call, "id=")) {
        w.put({" id='c", markupnumbers::decimal(c.column + 1), "'"});
        hasId = true;
      }
    } else if (!otherHas(call, "headers=")) {
      w.put({" headers='c", markupnumbers::decimal(c.column + 1), "'"});
    }
  } else if (kind == 2) {
    if (c.row == 0 && !otherHas(call, "scope=")) w.put(" scope='col'");
  } else if (kind == 3) {
    if (c.column == 0 && !otherHas(call, "scope=")) w.put(" scope='row'");
  } else if (kind == 4) {
    if (c.column == 0) {
      if (!hasId && !otherHas(call, "id=")) {
        w.put({" id='r", markupnumbers::decimal(c.row + 1), "'"});
        hasId = true;
      }
    } else if (!otherHas(call, "headers=")) {
      w.put({" headers='r", markupnumbers::decimal(c.row + 1), "'"});
    }
  }
  return hasId;
}

/* Step 17: the automatic id of a cell. */
__attribute__((noinline, cold)) void automaticCellId(xmlproperties_info* r, TableWriter& w, const CellFacts& c) {
  const WORD L = tableLevelIndex(r);
  if (L <= 1) {
    w.put({" id='tbl", markupnumbers::decimal(r->table_number[L]), "_r", markupnumbers::decimal(c.row + 1), "_c",
           markupnumbers::decimal(c.column + 1), "'"});
  } else {
    w.put({" id='n", markupnumbers::decimal(L), "tbl", markupnumbers::decimal(r->table_number[L]), "_r",
           markupnumbers::decimal(c.row + 1), "_c", markupnumbers::decimal(c.column + 1), "'"});
  }
}

}  // namespace

STATUS ProcessXMLTableCell(xmlproperties_info* r, xmltablecall_info* call, WORD, WORD) {
  if (r == nullptr || call == nullptr) return ERR_GENERAL;
  if (r->current_record == nullptr) return ERR_GENERAL;
  const WORD L = tableLevelIndex(r);
  TableWriter w(r);
  reset_shift(r, 2, 0);

  // Step 4: the starting cell and its displayed cell.
  r->current_cell = r->current_record;
  record_storage* d = nullptr;
  if (!findStartingCell(r, call, w, true, &d, {"2a", "2a", "2b", "2b"})) return w.status;
  record_storage* start = r->current_record;

  // Step 5: the previous cell.
  const record_storage* const firstStart = start;
  const CellFacts startFacts = readCell(start);
  closePreviousCell(r, startFacts);
  if ((startFacts.flags & kCoveredVertically) && r->resume_record[L] == nullptr) {
    r->resume_record[L] = FindNextTableCell(r, start);
    r->rowspan_pending[L] = 0;
  }

  // Step 6: the displayed cell again.
  r->current_cell = nullptr;
  d = r->current_record == start ? d : FindDisplayedTableCell(r, r->current_record);
  if (d == nullptr) {
    if (XMLIsTableCell(r->current_record) && u8(r->current_record, CDTABLECELL_COLUMN) == 0 &&
        AllRowCellsInvisible(r, r->current_record))
      emptyRow(r, w);
    r->current_record = FindNextTableCell(r, r->current_record);
    return w.status;
  }
  if (!findStartingCell(r, call, w, false, &d, {"2c", "2c", "d", "2d"})) return w.status;
  start = r->current_record;
  r->current_cell = start;

  // Step 7: the jump to the anchor.
  if (d != r->current_record) {
    record_storage* following = FindNextTableCell(r, start);
    r->resume_record[L] = following != nullptr ? following : FindEndOfTable(r, start);
    r->rowspan_pending[L] = 0;
    r->current_record = d;
  }

  // Mostly the walk stays on the first starting cell and displays it.
  const CellFacts s = start == firstStart ? startFacts : readCell(start);
  const CellFacts c = d == start ? s : readCell(d);

  // The cell's records, read once: the row start and the start tag both
  // ask them.
  const CellRecords cell = readCellRecords(r, d);
  const DWORD headerFlags = cell.headerFlags;
  record_storage* const idname = cell.idname;

  // Step 8: the row start.
  if (CellStartsRow(r, start) && r->target_type != 6) {
    STATUS st = rowStart(r, call, w, start, d, idname, headerFlags);
    if (st != NOERROR) return st;
  }

  // Step 9: the cell's ID-name record.
  bool headerByAuthor = false;
  WORD authorIdLength = 0;
  if (idname != nullptr) {
    STATUS st = cellIdNameStep(r, call, idname, &headerByAuthor, &authorIdLength);
    if (st != NOERROR) return st;
  }
  const WORD kind = call->data_table_kind;

  // Step 10.
  if (TagOnXMLStackBefore(r, 0, "</td>", "</tr>", nullptr, nullptr)) {
    PopXMLStack(r, 0, "</td>", 1, 1, 0, 0, 0);
  } else if (TagOnXMLStackBefore(r, 0, "</th>", "</tr>", nullptr, nullptr)) {
    PopXMLStack(r, 0, "</th>", 1, 1, 0, 0, 0);
  }
  reset_shift(r, 2, 0);

  // Step 11: the start tag, gathered and written whole; its style text
  // gathered apart, to go into its style attribute at its end.
  StyleText style;
  w.hold();
  const bool header = headerByAuthor || headerFlags != 0 || ((kind == 1 || kind == 2) && s.row == 0) ||
                      ((kind == 3 || kind == 4) && s.column == 0);
  if (header) {
    w.put("<th");
    if (headerFlags & 0x2) {
      w.put(" scope=\"row\"");
    } else if (headerFlags & 0x1) {
      w.put(" scope=\"col\"");
    }
  } else {
    w.put("<td");
  }
  cellEmpty(r) = 1;

  // Step 12: the width values.
  const bool fit = r->table_fit[L] != 0;
  const WORD tableWidth = r->table_width[L];
  const long span = (long)c.right - (long)c.left;
  auto basePixels = [&]() {
    unsigned px = span > 0 ? pixels(span) : 0;
    if ((unsigned)c.borders[0] < px) px -= (unsigned)c.borders[0];
    return px;
  };
  auto basePercent = [&]() -> float {
    if (fit && tableWidth != 0) return (float)span * 100.0f / (float)tableWidth;
    if (fit && c.fraction != 0) return (float)c.fraction * 100.0f / 28800.0f;
    return 0.0f;
  };
  unsigned widthPixels = basePixels();
  float percent = basePercent();
  bool known = c.columnSpan < 2;
  const int firstColumn = c.column - (c.columnSpan > 0 ? c.columnSpan : 1) + 1;
  if (c.columnSpan >= 2 && firstColumn >= 0 && firstColumn < XML_TABLE_COLUMNS &&
      r->column_widths[L][firstColumn] != 0)
    known = spannedWidth(r, d, c, firstColumn, tableWidth, &widthPixels, &percent);

  // Step 13: width and alignment from the first paragraph before the
  // ID-name record; the ID-name record's attributes.
  WORD alignment = 0;
  if (!known) paragraphWidth(r, d, idname, &widthPixels, &alignment);
  if (idname != nullptr) cellIdNameAttributes(r, call, w, idname, style);

  // Step 14.
  if (c.rowSpan == 1 && c.columnSpan == 1) {
    widthPixels = basePixels();
    percent = basePercent();
  }

  // Step 15: the width.
  const bool pageLinks = (r->flags_e & XMLE_PAGE_LINKS) != 0;
  const bool sparseNoWidth = (r->flags_d & kSparseTable) && !(r->flags_d & kSparseKeepsWidth);
  if (!otherHas(call, "width=") && !sparseNoWidth) {
    record_storage* pretable = pretableOf(d);
    bool fixed = false;
    if (fit && pretable != nullptr && c.column < XML_TABLE_COLUMNS) {
      const DWORD word = qxbytes::getU32(reinterpret_cast<const BYTE*>(pretable->data),
                                     c.column < 32 ? CDPRETABLEBEGIN_SIZING1 : CDPRETABLEBEGIN_SIZING2);
      fixed = pretable->length >= CDPRETABLEBEGIN_SIZING2 + 4 && (word & (1u << (c.column % 32))) != 0;
    }
    char text[64];
    if (pageLinks) {
      if (fit && !fixed && percent > 0) {
        markupnumbers::join(text, sizeof text, {"width:", markupnumbers::fixed((double)percent, 2, 0), "%;"});
      } else {
        markupnumbers::join(text, sizeof text, {"width:", markupnumbers::decimal(widthPixels), "px;"});
      }
      style.add(text);
    } else if (fit && !fixed && percent > 0) {
      w.put({" width='", markupnumbers::fixed((double)percent, 2, 0), "%'"});
    } else {
      w.put({" width='", markupnumbers::decimal(widthPixels), "'"});
    }
  }

  // Step 16: data-table attributes.
  bool hasId = authorIdLength != 0;
  if (kind != 0) hasId = dataTableAttributes(call, w, c, kind, hasId);

  // Step 17: the automatic id.
  if ((r->flags_d & kAutoTagCells) && !hasId) automaticCellId(r, w, c);

  // Steps 18 and 19: background and borders.
  STATUS failed = NOERROR;
  const Background bg = cell.background != nullptr ? cellBackground(r, cell.background, &failed) : Background{};
  bool threeD = false;
  cellBorders(r, call, w, d, c, bg, style, &threeD);

  // Step 20: the alignment.
  if (alignment >= 1 && alignment <= 3 && !otherHas(call, "align=") && !(r->flags_d & kSparseTable) &&
      !(r->flags_a & XMLA_FORCE_PARAGRAPHS))
    w.put({" align='", alignment == 1 ? "right" : alignment == 2 ? "justify" : "center", "'"});

  // Step 21: the colour.
  if (!otherHas(call, "bgcolor=") && !(r->flags_d & kSparseTable)) writeCellColour(r, w, d, cell.colour, c, &style);

  // Step 22: the vertical alignment.
  if (c.column != 0 && c.flags != call->row_flags && !otherHas(call, "valign=") && !(r->flags_d & kSparseTable))
    w.put({" valign='", verticalAlign(c.flags), "'"});

  // Step 23: the spans.
  if (c.columnSpan > 1) w.put({" colspan='", markupnumbers::decimal(c.columnSpan), "'"});
  if (c.rowSpan > 1) {
    w.put({" rowspan='", markupnumbers::decimal(c.rowSpan), "'"});
    r->rowspan_pending[L] = 1;
  }

  // Step 24: the padding.
  if (!threeD) style.add(padding(r).c_str());

  // Steps 25 and 26: the style text and the tag's end; the tag goes out.
  if (!style.empty()) {
    w.put({" style=\"", r->brace_open != nullptr ? r->brace_open : "", style.view(),
           r->brace_close != nullptr ? r->brace_close : "", "\">"});
  } else {
    w.put(">");
  }
  const bool ended = w.release();
  if (ended) PushXMLStack(r, 0, header ? "</th>" : "</td>");
  FreeXMLTablePendingTexts(r, call, nullptr, nullptr);
  if (w.status != NOERROR) return w.status;
  // The walker goes on with the cell's content.
  r->current_record = next(r->current_record);
  return failed;
}
