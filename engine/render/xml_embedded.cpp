/*
 * Embedded views and embedded controls of a form, rendered read-only: a
 * view becomes a picture of its column header (one table row, a cell per
 * view column, read from the view design's $ViewFormat), a control a
 * disabled text input, a read-only text area, or the keyword field's
 * inputs for the two choice lists.
 */
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "engine/render/xml_blocks.h"
#include "engine/render/xmlforms.h"
#include "engine/render/xmlhotspot.h"
#include "engine/render/xmltext.h"
#include "engine/render/xmlwalk.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "engine/session/qxtext.h"
#include "platform/cdrecords.h"
#include "platform/nif.h"
#include "platform/nsfdb.h"
#include "platform/nsfitem.h"
#include "platform/nsfnote.h"
#include "platform/ods.h"
#include "platform/osmem.h"
#include "platform/viewformat.h"
#include "qxplenimar/rtitem.h"

using xmlblocks::u16;

namespace {

const WORD kTypeEmbeddedView = 19;
const WORD kTypeEmbeddedControl = 28;
// Longest view name taken, in bytes; the buffer for it has one byte more so that the name stays
// NUL-terminated.
const DWORD kViewNameMax = 131;
const char kViewPattern[] = "-G40n^";

// Bits of the flags field of a CDPLACEHOLDER record, which sizeStyle tests to choose the unit of
// the width and which properties to write.
const DWORD kSizeWidthPercent = 0x1;
const DWORD kSizeScroll = 0x8;
const DWORD kSizeHeightGiven = 0x4000;

void trace(const char* text) {
  if (debug_level > 2) AddInLogMessageText("%s", 0, text);
}

// Sets the write position to the measured end of the text in the buffer, so that a writer working
// from that position continues after what has been appended.
void toEnd(xmlproperties_info* r) { r->write_position = r->buffer + MeasureXMLText(r); }

STATUS put(xmlproperties_info* r, const std::string& text) {
  return AppendXMLText(r, text.data(), (DWORD)text.size());
}

// Gives 0 for a missing node, no data or a record too short for the four bytes, so a flag test on
// a damaged record finds no bit set.
DWORD u32(const record_storage* node, DWORD offset) {
  if (node == nullptr || node->data == nullptr || node->length < offset + 4) return 0;
  return qxbytes::getU32(node->data, offset);
}

/* The records of a hotspot end at its end record, a table end or cell. */
bool endsScan(const record_storage* node) {
  // The end of the chain counts as an end too. Loops that test this first may therefore read the
  // node's signature without a check for null.
  if (node == nullptr) return true;
  switch (node->signature) {
    case SIG_CDHOTSPOTEND:
    case SIG_CDV4HOTSPOTEND:
    case SIG_CDTABLEEND:
    case SIG_CDNESTEDTABLEEND:
    case SIG_CDTABLECELL:
    case SIG_CDNESTEDTABLECELL:
      return true;
    default:
      return false;
  }
}

/* A colour value of the size record that counts: RGB and not "none". */
bool colourUsed(const record_storage* node, DWORD at) {
  // A record cut off before the whole colour value has no usable colour. The length is checked
  // first because the readers would give 0 for the bytes that are not there.
  if (node->length < at + COLOR_VALUE_SIZE) return false;
  const WORD flags = u16(node, at + COLOR_VALUE_FLAGS);
  return (flags & 0x1) && !(flags & 0x8);
}

// Builds one CSS declaration with its closing semicolon, so results can be joined directly: red
// 255 alone with "color" gives "color:rgb(255,0,0);".
std::string rgb(const record_storage* node, DWORD at, const char* property) {
  char text[64];
  snprintf(text, sizeof text, "%s:rgb(%d,%d,%d);", property, xmlblocks::u8(node, at + COLOR_VALUE_RED),
           xmlblocks::u8(node, at + COLOR_VALUE_GREEN), xmlblocks::u8(node, at + COLOR_VALUE_BLUE));
  return text;
}

/* The CSS properties of a size-and-colour record. */
std::string sizeStyle(const record_storage* node) {
  std::string style;
  const DWORD flags = u32(node, CDPLACEHOLDER_FLAGS);
  if (colourUsed(node, CDPLACEHOLDER_TEXTCOLOR)) style += rgb(node, CDPLACEHOLDER_TEXTCOLOR, "color");
  if (colourUsed(node, CDPLACEHOLDER_BACKCOLOR)) style += rgb(node, CDPLACEHOLDER_BACKCOLOR, "background-color");
  const WORD width = u16(node, CDPLACEHOLDER_WIDTH);
  const WORD height = u16(node, CDPLACEHOLDER_HEIGHT);
  char text[64];
  // With the percent bit the width is a percentage: 50 gives "width:50%;", 100 is written as 99,
  // and anything above 100 writes no width. Without it the width is in twips, 1440 to the inch:
  // 2160 gives "width:1.50in;", and values up to 100 are left out.
  if (flags & kSizeWidthPercent) {
    if (width <= 100) {
      snprintf(text, sizeof text, "width:%ld%%;", (long)(width == 100 ? 99 : width));
      style += text;
    }
  } else if (width > 100) {
    snprintf(text, sizeof text, "width:%4.2fin;", width / 1440.0);
    style += text;
  }
  // The height is in twips whatever the unit of the width, and needs both its flag and a value
  // other than 0: 720 gives "height:0.50in;".
  if ((flags & kSizeHeightGiven) && height != 0) {
    snprintf(text, sizeof text, "height:%4.2fin;", height / 1440.0);
    style += text;
  }
  if (flags & kSizeScroll) style += "overflow-y:scroll;";
  return style;
}

/* The text of a text record, escaped at the end of the output. */
void copyText(xmlproperties_info* r, const record_storage* node) {
  // A record that ends at or before its text offset has no text; the check also keeps the length
  // subtraction below from wrapping around.
  if (node->data == nullptr || node->length <= CDTEXT_TEXT) return;
  toEnd(r);
  CopyTranslatedText(r, node->data + CDTEXT_TEXT, (WORD)(node->length - CDTEXT_TEXT), nullptr, 0, 0, 0);
  toEnd(r);
}

/* Messages go into the session's message text and to the message sink. */
void post(LSXLsiSession* session, const char* format, const char* name = nullptr) {
  // The product label fills the first %s of the format and the name the second. A format with only
  // one %s simply leaves the name unused.
  snprintf(session->message1, sizeof session->message1, format, ProductLabel(session), name != nullptr ? name : "");
  OmbryPostMessage(session->message1);
}

STATUS findView(DBHANDLE database, const char* name, NOTEID* id) {
  // The private design note is tried first; only when that look-up fails does the search with the
  // view pattern decide the status and the id.
  if (NIFFindPrivateDesignNote(database, name, NOTE_CLASS_VIEW, id) == NOERROR) return NOERROR;
  return NIFFindDesignNoteExt(database, name, NOTE_CLASS_VIEW, kViewPattern, id, 0);
}

/* Reads one structure of an ODS type when it lies inside the value. */
bool readStructure(const BYTE** at, const BYTE* end, WORD type, BYTE* host) {
  // Works with the stored length of the type, not the size of the host structure. A type of
  // unknown length or too few bytes left returns false with the position unmoved; on success
  // ODSReadMemory has advanced it past the structure.
  const WORD length = ODSLength(type);
  if (length == 0 || *at > end || (size_t)(end - *at) < length) return false;
  void* source = const_cast<BYTE*>(*at);
  ODSReadMemory(&source, type, host, 1);
  *at = static_cast<const BYTE*>(source);
  return true;
}

void copyName(char* destination, const BYTE* source, WORD length) {
  // The room takes whole characters.
  const size_t n = qxtext::CutBytes(std::string_view(reinterpret_cast<const char*>(source), length),
                                    XML_REPORT_NAME_SIZE - 1);
  memcpy(destination, source, n);
  destination[n] = '\0';
}

// Only kIncompatible leads to a message to the user; running out of memory ends without one. In
// both cases the caller frees the columns read so far.
enum formatResult { kRead, kIncompatible, kNoMemory };

/* The columns of a $ViewFormat value (after its type word). */
formatResult readColumns(const BYTE* value, DWORD length, reportcolumn_info** list, DWORD* titleFont) {
  // The value is laid out as the table format, then all the fixed column structures, then the
  // texts of the columns one after another, then the second table format. Two positions therefore
  // run in parallel: one over the structures, one over the texts.
  const BYTE* end = value + length;
  BYTE host[64] = {};
  const BYTE* at = value;
  if (!readStructure(&at, end, _VIEW_FORMAT_HEADER, host)) return kIncompatible;
  // The first byte must be the known version and the second below 16; any other format is refused
  // before its column count is trusted.
  if (qxbytes::getU8(host, 0) != VIEW_FORMAT_VERSION || qxbytes::getU8(host, 1) >= 16) return kIncompatible;
  // The header is also the start of the table format, so reading goes back to the beginning to
  // take the whole structure.
  at = value;
  if (!readStructure(&at, end, _VIEW_TABLE_FORMAT, host)) return kIncompatible;
  const WORD count = qxbytes::getU16(host, 2);
  const WORD columnLength = ODSLength(_VIEW_COLUMN_FORMAT);
  // Checks the room for all column structures at once. This is why the read in the loop needs no
  // check of its own, and why the start of the texts lies inside the value.
  if (columnLength == 0 || (size_t)(end - at) < (size_t)count * columnLength) return kIncompatible;
  const BYTE* variable = at + (size_t)count * columnLength;
  reportcolumn_info* last = nullptr;
  for (WORD i = 0; i < count; ++i) {
    readStructure(&at, end, _VIEW_COLUMN_FORMAT, host);
    const WORD nameLength = qxbytes::getU16(host, 4), titleLength = qxbytes::getU16(host, 6);
    // Each column has four texts stored together; only the first two, name and title, are kept.
    // The sum must still cover all four so that the next column's texts are found: lengths 5, 8,
    // 20 and 0 move on by 33 bytes.
    const size_t all = (size_t)nameLength + titleLength + qxbytes::getU16(host, 8) + qxbytes::getU16(host, 10);
    // A column whose texts run past the value is a damaged format.
    if ((size_t)(end - variable) < all) return kIncompatible;
    reportcolumn_info* column = new (std::nothrow) reportcolumn_info();
    if (column == nullptr) return kNoMemory;
    // The column is linked into the caller's list before the next one is read, so a later failure
    // leaves nothing that the caller cannot free.
    if (last == nullptr) {
      *list = column;
    } else {
      last->next = column;
    }
    last = column;
    copyName(column->item_name, variable, nameLength);
    copyName(column->title, variable + nameLength, titleLength);
    column->width = (WORD)(qxbytes::getU16(host, 12) * 4);
    column->font = qxbytes::getU32(host, 16);
    variable += all;
  }
  // The second table format follows the last column's texts. When it is missing, the whole format
  // is refused although the columns were read.
  at = variable;
  if (!readStructure(&at, end, _VIEW_TABLE_FORMAT2, host)) return kIncompatible;
  *titleFont = qxbytes::getU32(host, 8);
  return kRead;
}

}  // namespace

// The caller owns the returned list and frees it with CleanupReportColumns. NULL stands for each
// failure and also for a view without columns.
reportcolumn_info* GetColumnDataFromView(LSXLsiSession* session, DBHANDLE database, const char* name,
                                         DWORD* titleFont) {
  if (session == nullptr || database == NULLHANDLE || name == nullptr || titleFont == nullptr || name[0] == '\0')
    return nullptr;
  NOTEID id = 0;
  STATUS st = findView(database, name, &id);
  if (st != NOERROR && strchr(name, ';') != nullptr) {
    // Names saved with ';' may stand for views whose names hold ','.
    char* changed = session->message2;
    // The name is changed in a copy in the session's second message text, whose former content is
    // lost.
    snprintf(changed, sizeof session->message2, "%s", name);
    for (char* p = changed; *p != '\0' && st != NOERROR; ++p) {
      if (*p != ';') continue;
      *p = ',';
      // The changes add up from left to right with a look-up after each: "a;b;c" is tried as
      // "a,b;c" and then as "a,b,c", until one is found.
      st = NIFFindDesignNoteExt(database, changed, NOTE_CLASS_VIEW, kViewPattern, &id, 0);
    }
  }
  if (st != NOERROR) {
    post(session, "%s: Unable to find specified view '%s' in database.", name);
    return nullptr;
  }
  NOTEHANDLE note = NULLHANDLE;
  if (NSFNoteOpen(database, id, 0, &note) != NOERROR) {
    post(session, "%s: Unable to find specified view note for '%s' in database.", name);
    return nullptr;
  }
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  if (NSFItemInfo(note, VIEW_FORMAT_ITEM, (WORD)strlen(VIEW_FORMAT_ITEM), &item, &type, &value, &length) != NOERROR ||
      type != TYPE_VIEW_FORMAT) {
    post(session, "%s: Unable to open specified view selection formula.");
    NSFNoteClose(note);
    return nullptr;
  }
  *titleFont = 0;
  reportcolumn_info* list = nullptr;
  formatResult result = kIncompatible;
  const BYTE* base = static_cast<const BYTE*>(OSLockObject(value.pool));
  // The offset of 2 passes over the type word in front of the value. A lock that fails or a value
  // too short leaves the result at incompatible.
  if (base != nullptr && length >= 2) result = readColumns(base + value.block + 2, length - 2, &list, titleFont);
  // The value can be unlocked here because the columns hold copies of their names and titles, not
  // pointers into it.
  if (base != nullptr) OSUnlockObject(value.pool);
  if (result != kRead) {
    CleanupReportColumns(list);
    list = nullptr;
    if (result == kIncompatible) post(session, "%s: View format incompatible.");
  }
  NSFNoteClose(note);
  return list;
}

void CleanupReportColumns(reportcolumn_info* columns) {
  while (columns != nullptr) {
    // The link is read before the column that holds it is deleted. An empty list is accepted.
    reportcolumn_info* next = columns->next;
    delete columns;
    columns = next;
  }
}

// Returns without output when the current record is not an embedded view hotspot with a name. The
// columns and the view record are both looked up before the first markup is written, so a view
// that cannot be found leaves no open div.
STATUS ProcessXMLEmbeddedView(xmlproperties_info* r, WORD) {
  trace("ProcessXMLEmbeddedView - IN");
  if (r == nullptr || r->session == nullptr || r->buffer == nullptr) return NOERROR;
  record_storage* begin = r->current_record;
  if (begin == nullptr || begin->signature != SIG_CDV4HOTSPOTBEGIN ||
      u16(begin, HOTSPOTBEGIN_TYPE) != kTypeEmbeddedView || u16(begin, HOTSPOTBEGIN_DATALENGTH) == 0)
    return NOERROR;
  char name[kViewNameMax + 1] = {};
  DWORD n = u16(begin, HOTSPOTBEGIN_DATALENGTH);
  if (n > kViewNameMax) n = kViewNameMax;
  // The stored length is held to what the record really has: a name said to be 40 bytes in a
  // record with 12 after the header is read as 12.
  if (begin->length < HOTSPOTBEGIN_SIZE + n) n = begin->length > HOTSPOTBEGIN_SIZE ? begin->length - HOTSPOTBEGIN_SIZE : 0;
  if (n > 0) memcpy(name, begin->data + HOTSPOTBEGIN_SIZE, n);

  DWORD titleFont = 0;  // the rendering keeps the columns' look of its own
  reportcolumn_info* columns =
      GetColumnDataFromView(r->session, r->item != nullptr ? r->item->database : NULLHANDLE, name, &titleFont);
  if (columns == nullptr) return ERR_NOT_FOUND;
  record_storage* view = xmlblocks::next(begin);
  while (!endsScan(view) && view->signature != SIG_CDEMBEDDEDVIEW) view = xmlblocks::next(view);
  if (endsScan(view)) {
    CleanupReportColumns(columns);
    return NOERROR;
  }

  toEnd(r);
  put(r, "<div");
  bool styleOpen = false;
  // Starts again from the hotspot's begin, since text, size and border records may lie on either
  // side of the view record. styleOpen tells whether a style attribute still waits for its closing
  // quote: a size record followed by a border gives one style with both.
  for (record_storage* node = xmlblocks::next(begin); !endsScan(node); node = xmlblocks::next(node)) {
    if (xmlblocks::isText(node)) {
      // A value attribute never goes inside an open style.
      put(r, styleOpen ? "\" value=\"" : " value=\"");
      styleOpen = false;
      copyText(r, node);
      put(r, "\"");
    } else if (node->signature == SIG_CDPLACEHOLDER) {
      // Left open: a border after it adds to the same style.
      if (!styleOpen) put(r, " style=\"");
      styleOpen = true;
      put(r, sizeStyle(node));
    } else if (node->signature == SIG_CDBORDERINFO) {
      // The border's CSS comes back in the session's second message text. It is emptied on
      // failure, so that what was left there does not get into the style.
      if (CalculateXMLBorderString(node, r, 0) != NOERROR) r->session->message2[0] = '\0';
      if (!styleOpen) put(r, " style=\"");
      styleOpen = true;
      put(r, r->session->message2);
    }
  }
  put(r, styleOpen ? "\">" : ">");
  put(r, "<table style='border:none;padding:0;border-spacing:0;width:100%;border-collapse:collapse;'><tr>");
  const char* const cell = "<td width='%d' style='border-right:1px solid grey;border-bottom:2px solid grey;' "
                           "bgcolor='#e0ffbf'>";
  char text[160];
  if (u32(view, CDEMBEDDEDVIEW_FLAGS) & 0x100) {
    snprintf(text, sizeof text, cell, 10);
    put(r, std::string(text) + (r->nbsp != nullptr ? r->nbsp : "&nbsp;") + "</td>");
  }
  reportcolumn_info* column = columns;
  // Only the walking pointer skips the first column; the list's head stays in place for the
  // cleanup, which must free that column too.
  if (u16(view, CDEMBEDDEDVIEW_SKIPFIRST) != 0) column = column->next;
  for (; column != nullptr; column = column->next) {
    snprintf(text, sizeof text, cell, (int)column->width);
    put(r, text);
    // The title comes from the view's design and is escaped, so that a "<" in it cannot start a
    // tag.
    AppendXMLEscaped(r, column->title, (DWORD)strlen(column->title), 0);
    put(r, "</td>");
  }
  put(r, "</tr></table>");
  CleanupReportColumns(columns);
  put(r, "</div>");
  toEnd(r);
  trace("ProcessXMLEmbeddedView - OUT");
  return NOERROR;
}

// A control with a keyword record is handed to ProcessXMLKeyword for types 1 and 2; the others
// become a single input or, for type 0 with the area flag, a textarea.
STATUS ProcessXMLEmbeddedCtl(xmlproperties_info* r, WORD) {
  trace("ProcessXMLEmbeddedCtl - IN");
  if (r == nullptr || r->session == nullptr || r->buffer == nullptr) return NOERROR;
  record_storage* begin = r->current_record;
  if (begin == nullptr || begin->signature != SIG_CDV4HOTSPOTBEGIN ||
      u16(begin, HOTSPOTBEGIN_TYPE) != kTypeEmbeddedControl)
    return NOERROR;
  record_storage* keyword = nullptr;
  record_storage* control = xmlblocks::next(begin);
  // Only a keyword record before the control record counts, and the last one when there are
  // several.
  for (; !endsScan(control) && control->signature != SIG_CDEMBEDDEDCTL; control = xmlblocks::next(control))
    if (control->signature == SIG_CDKEYWORD) keyword = control;
  if (endsScan(control)) return NOERROR;
  const WORD type = u16(control, CDEMBEDDEDCTL_TYPE);
  const bool area = (u32(control, CDEMBEDDEDCTL_FLAGS) & 0x1) != 0;
  if ((type == 1 || type == 2) && keyword != nullptr) {
    // Type 1 shows the selected text. Type 2 shows boxes: all of them with the area flag,
    // otherwise only the selected ones.
    const WORD mode = type == 1 ? XML_KEYWORD_SELECTED_TEXT : area ? XML_KEYWORD_ALL_BOXES : XML_KEYWORD_SELECTED_BOXES;
    ProcessXMLKeyword(r, keyword, mode);
    return NOERROR;
  }
  // Types 1 and 2 arrive here only without a keyword record, which they cannot do without; type 3
  // is the reverse and is refused when it has one. Nothing has been written yet at this point.
  if (type > 3 || type == 1 || type == 2 || (type == 3 && keyword != nullptr)) return ERR_GENERAL;
  const bool textArea = type == 0 && area;
  toEnd(r);
  put(r, textArea ? "<textarea readonly=\"readonly\" rows=\"1\" cols=\"60\"" : "<input type=\"text\" disabled=\"disabled\"");
  for (record_storage* node = xmlblocks::next(begin); !endsScan(node); node = xmlblocks::next(node)) {
    // An input carries its text in the value attribute. A textarea has no such attribute, so its
    // text is left for the second pass.
    if (xmlblocks::isText(node) && !textArea) {
      put(r, " value=\"");
      copyText(r, node);
      put(r, "\"");
    } else if (node->signature == SIG_CDPLACEHOLDER) {
      put(r, " style=\"" + sizeStyle(node) + "\"");
    }
  }
  if (textArea) {
    put(r, ">");
    // The text is the content of the textarea and must come after the ">", while a size record
    // with more attributes may follow the text in the chain. Hence the second walk over the same
    // records.
    for (record_storage* node = xmlblocks::next(begin); !endsScan(node); node = xmlblocks::next(node))
      if (xmlblocks::isText(node)) copyText(r, node);
    put(r, "</textarea>");
  } else {
    put(r, " />");
  }
  toEnd(r);
  trace("ProcessXMLEmbeddedCtl - OUT");
  return NOERROR;
}
