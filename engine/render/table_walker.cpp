/*
 * The table walker: renders the table-structure records of one table level
 * (pre-table, ID-name, border, table begin, cells, table end) into table,
 * caption and colgroup markup, and hands the content of every cell back to
 * the stream walker. Rows and cells are the cell step's (xmltablecells.h).
 *
 * All table state lives per nesting level in the conversion record, so any
 * call continues the table at the current level; a call keeps only the
 * pending texts of the table it starts (xmltablecall_info). Tables nested
 * deeper than the last level share its entries; the nesting itself is
 * bounded by the stream walker (XML_NESTING_LIMIT).
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/render/markup_numbers.h"
#include "engine/render/xml_blocks.h"
#include "engine/render/xml_chars.h"
#include "engine/render/xmlparagraph.h"
#include "engine/render/xmltable.h"
#include "engine/render/xmltablecells.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "engine/session/record_chain.h"
#include "platform/addin.h"
#include "platform/cdrecords.h"

using xmlblocks::isTextRun;
using xmlblocks::next;
using xmlblocks::previous;
using xmlblocks::u16;
using xmlblocks::u8;

using xmlblocks::lastOrdinal;

namespace {

/* Option bits read here (set by the option reader). */
constexpr DWORD kEncapsulateTable = 0x2;  /* flag word B */
constexpr DWORD kHideFullPercent = 0x8;   /* flag word B */
constexpr DWORD kSectionsInCSS = 0x200;   /* flag word B */
constexpr DWORD kFillEmptyCells = 0x8;    /* flag word C */
constexpr DWORD kSparseTable = 0x1;       /* flag word D */
constexpr DWORD kAutoTagTables = 0x2;     /* flag word D */
// Tested in flag word D next to kSparseTable. It matters just for sparse output, where
// synthesizedStart drops the full width unless this bit is set.
constexpr DWORD kSparseKeepsWidth = 0x2000;
constexpr DWORD kCaptionTablesCSS = 0x1;  /* flag word E */
constexpr DWORD kExpandAll = 0x1000;      /* flag word F */

// In twips, like the cell margins. recordFirstRow cuts a wider row to this value, which pixels()
// turns into 1920.
constexpr WORD kMaxTableWidth = 28800;
constexpr WORD kLastLevel = XML_TABLE_LEVELS - 1;

// Depth 0 is outside any table, so the first table opened by a begin record uses entry 1. Entry 0
// serves the synthesized start. Use this index, not the raw depth, for the per-level arrays.
WORD levelIndex(WORD depth) { return depth < XML_TABLE_LEVELS ? depth : kLastLevel; }
WORD level(const xmlproperties_info* r) { return levelIndex(r->table_depth); }

bool cssBorders(const xmlproperties_info* r) { return (r->flags_a & XMLA_CSS_BORDERS) != 0; }
bool fontTags(const xmlproperties_info* r) { return (r->flags_a & XMLA_STANDARD_FONT_TAGS) != 0; }
bool sparse(const xmlproperties_info* r) { return (r->flags_d & kSparseTable) != 0; }
bool pageLinks(const xmlproperties_info* r) { return (r->flags_e & XMLE_PAGE_LINKS) != 0; }
bool logImprovements(const xmlproperties_info* r) { return (r->flags_d & XMLD_LOG_IMPROVEMENTS) != 0; }

// Built from two 16-bit reads, low half first: halves 0x0041 and 0x0001 give 0x00010041.
DWORD u32(const record_storage* n, DWORD offset) {
  return (DWORD)u16(n, offset) | ((DWORD)u16(n, offset + 2) << 16);
}

const char* label(const xmlproperties_info* r) {
  return ProductLabel(r->session);
}

// Rounds down: 1440 twips give 96 pixels, and 1450 give 96 as well.
unsigned pixels(unsigned twips) { return (WORD)(twips / 15); }

/* ---- writing ---- */

/* Writes at the write position; after the first failure nothing more is
 * written and status keeps it. */
struct Out {
  xmlproperties_info* r;
  // Sticky: once a write fails, the later puts do nothing. A step can therefore write many pieces
  // and test status once before it commits state or returns.
  STATUS status = NOERROR;
  void put(const char* text) {
    if (status == NOERROR) status = strcat_shift(r, 3, text);
  }
  void put(const std::string& text) { put(text.c_str()); }
  // The formatted text is cut at 511 characters. The ID-name attributes and the style text built
  // by tableStart have no such bound and go through put(std::string) instead.
  void fmt(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    put(text);
  }
  /* The pieces one after the other, as fmt("%s%s...") would write them. */
  void put(std::initializer_list<std::string_view> pieces) {
    char text[512];
    markupnumbers::join(text, sizeof text, pieces);
    put(text);
  }
};

/* Text for an attribute value between single quotes, as the element
 * attributes are escaped, with "'" as "&#39;". Multi-byte characters are
 * copied whole. */
std::string attributeText(xmlproperties_info* r, const char* text, WORD length) {
  std::string out;
  for (WORD i = 0; i < length;) {
    const WORD n = XMLCharLength(r, reinterpret_cast<const BYTE*>(text + i), (DWORD)(length - i));
    // A character of several bytes skips the switch, so a later byte of it that happens to equal a
    // quote or an angle bracket is not taken for one.
    if (n > 1) {
      out.append(text + i, n);
      i = (WORD)(i + n);
      continue;
    }
    switch (text[i]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\r':
      case '\n':
      // The result is written as a C string. A zero byte left in it would end the output there and
      // lose the closing quote, so it becomes a blank like the line ends.
      case '\0': out += ' '; break;
      default:
        if (XMLCharCutShort(r, reinterpret_cast<const BYTE*>(text + i), (DWORD)(length - i)))
          out += XML_CUT_CHARACTER;
        else
          out += text[i];
        break;
    }
    ++i;
  }
  return out;
}

/* The caption: raw by design, but no element can break out of it. */
std::string captionText(const char* text) {
  // Just the angle brackets are replaced. Ampersands pass unchanged, so a character reference
  // typed in the caption stays one.
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '<') out += "&lt;";
    else if (*p == '>') out += "&gt;";
    else out += *p;
  }
  return out;
}

/* ---- the style text (side buffer 2) ---- */

void styleReset(xmlproperties_info* r) { reset_shift(r, 2, 0); }
bool styleEmpty(const xmlproperties_info* r) { return r->side_buffer2[0] == '\0'; }
void styleAdd(xmlproperties_info* r, const char* text) { strcat_stay(r, 2, text); }

/* ---- pending texts of the call ---- */

char* poolText(xmlproperties_info* r, const char* text, size_t length) {
  // One byte more than the length, for the terminator. The copy belongs to the call record until
  // it is given back to the pool. A null result is turned into ERR_MEMORY by the callers.
  char* copy = static_cast<char*>(OmbryAllocatePtr(r->session, __LINE__, "rtproc5", (DWORD)length + 1, TRUE));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

void trimTrailingBlanks(char* text) {
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) text[--n] = '\0';
}

/* The ID-name step: the record's other attributes become the call's other
 * text (replacing one; only when none exists with onlyWhenNone), its
 * Caption= value the caption. 0, or 263. */
STATUS idNameStep(xmlproperties_info* r, xmltablecall_info* call, record_storage* idname, bool onlyWhenNone,
                  const char* tag) {
  const char* other = nullptr;
  WORD length = 0;
  call->idname = idname;
  // Without readable other text the call keeps whatever texts it already holds; just the record
  // itself is noted.
  if (!GetXMLIDNameText(idname, XMLIDNAME_OTHER, &other, &length)) return NOERROR;
  if (length != 0 && !(onlyWhenNone && call->other_buffer != nullptr)) {
    // The old other text goes first, since the pointer is overwritten on the next line.
    FreeXMLTablePendingTexts(r, call, tag, nullptr);
    call->other_buffer = poolText(r, other, length);
    if (call->other_buffer == nullptr) return ERR_MEMORY;
    char value[QX_PROPERTY_VALUE_MAX + 1];
    // The caption is taken out of the text as well as copied. Other text of Caption=Sales and
    // align=left leaves just align=left, so that the caption is not written as an attribute of the
    // table tag.
    if (ExtractProperty(call->other_buffer, "Caption=", value) && value[0] != '\0') {
      if (call->caption != nullptr) OmbryDeallocatePtr(r->session, call->caption);
      call->caption = poolText(r, value, strlen(value));
      if (call->caption == nullptr) return ERR_MEMORY;
      EliminateProperty(call->other_buffer, "Caption=");
    }
    trimTrailingBlanks(call->other_buffer);
    // With nothing left the buffer is released and the pointer set to null, which is how otherHas
    // and the onlyWhenNone test recognize that there is no other text.
    if (call->other_buffer[0] == '\0') {
      OmbryDeallocatePtr(r->session, call->other_buffer);
      call->other_buffer = nullptr;
    }
  }
  call->idname = idname;
  return NOERROR;
}

// A substring search that ignores case. Callers pass the name with its equals sign, so the bare
// word in a value does not count as the attribute.
bool otherHas(const xmltablecall_info* call, const char* name) {
  return call->other_buffer != nullptr && stristr(call->other_buffer, name) != nullptr;
}

/* ---- looks at the records around the table begin ---- */

/* Records before a table that render nothing. */
bool rendersNothing(const record_storage* n) {
  switch (n->signature) {
    case 0xFF68:
    case SIG_CDPARAGRAPH:
    case SIG_CDPABDEFINITION:
    case SIG_CDSTYLENAME:
    case 188:
    case SIG_CDBORDERINFO:
    case SIG_CDPRETABLEBEGIN:
    case SIG_CDTABLEDATAEXTENSION:
    case SIG_CDIDNAME:
    case SIG_CDBEGIN:
    case SIG_CDEND: return true;
    // A text run no longer than its fixed part holds no characters, so it counts as nothing
    // rendered. One more byte makes it visible content.
    default: return isTextRun(n) && n->length <= CDTEXT_SIZE;
  }
}

/* What the first row of a table tells: the column widths of the level
 * (stored), the table's width and whether a first-row cell is covered. */
struct FirstRow {
  // 0 when the first row has no cell or its margins leave no width. tableStart then writes no
  // pixel width.
  WORD width = 0;
  bool covered = false;
};

FirstRow recordFirstRow(xmlproperties_info* r, record_storage* begin, WORD* widths) {
  FirstRow f;
  // widths may be null when the caller wants just the table's width. Otherwise the entries are
  // cleared first, because an earlier table of the same level may have filled more columns.
  if (widths != nullptr) memset(widths, 0, XML_TABLE_COLUMNS * sizeof(WORD));
  // Start values no cell has to beat: without a cell right stays below left and the width stays 0.
  unsigned left = 0xFFFF, right = 0;
  for (record_storage* n = next(begin); n != nullptr; n = next(n)) {
    ++r->records_searched;
    if (XMLIsTableBegin(n)) {
      // Cells of a nested table must not count here. The scan jumps to the nested table's end
      // record, and the loop step goes on behind it.
      n = MatchingTableEnd(r, n);
      if (n == nullptr) break;
    } else if (XMLIsTableEnd(n)) {
      break;
    } else if (XMLIsTableCell(n)) {
      // The first cell of a later row ends the scan, so the cost depends on the first row and not
      // on the whole table.
      if (u8(n, CDTABLECELL_ROW) != 0) break;
      const BYTE column = u8(n, CDTABLECELL_COLUMN);
      const WORD l = u16(n, CDTABLECELL_LEFTMARGIN), rt = u16(n, CDTABLECELL_RIGHTMARGIN);
      if (widths != nullptr && column < XML_TABLE_COLUMNS) {
        // Margins 1440 and 4320 give 2880. A right margin at or before the left one gives 0
        // instead of a wrapped WORD.
        widths[column] = rt > l ? (WORD)(rt - l) : 0;
        // The colgroup loop in tableStart stops at the first 0, so the entry after the latest cell
        // marks the end. If the cells are in columns 0 and 2, entry 1 stays 0 and just column 0 is
        // described.
        if (column + 1 < XML_TABLE_COLUMNS) widths[column + 1] = 0;
      }
      if (u8(n, CDTABLECELL_FLAGS) & 0x04) f.covered = true;
      if (l < left) left = l;
      if (rt > right) right = rt;
    }
  }
  // Measured from the leftmost to the rightmost margin, not as a sum of columns. Margins 0 and
  // 30000 give the cap of 28800.
  if (right > left) f.width = (WORD)(right - left > kMaxTableWidth ? kMaxTableWidth : right - left);
  return f;
}

/* The border survey over the cells of the table's own level. */
void surveyBorders(xmlproperties_info* r, record_storage* begin, bool* allSingle, bool* noBorder) {
  *allSingle = *noBorder = true;
  // Both answers start true and can just be lowered, so a table without cells reports both.
  for (record_storage* n = next(begin); n != nullptr; n = next(n)) {
    ++r->records_searched;
    if (XMLIsTableBegin(n)) {
      n = MatchingTableEnd(r, n);
      if (n == nullptr) break;
    } else if (XMLIsTableEnd(n)) {
      break;
    } else if (XMLIsTableCell(n)) {
      int w[4];
      XMLCellBorderWidths(n, w);
      // Widths 1, 1, 1, 0 clear both flags: the 0 shows that not all sides are single, and the 1s
      // show that there is a border.
      for (int side : w) {
        if (side != 1) *allSingle = false;
        if (side != 0) *noBorder = false;
      }
    }
  }
}

/* The top border width of a cell. */
int topBorder(const record_storage* cell) {
  int w[4];
  XMLCellBorderWidths(cell, w);
  return w[2];
}

/* Fit and spacing of level L from the table begin and the pre-table. */
void fitAndSpacing(xmlproperties_info* r, WORD L, const record_storage* begin, const record_storage* pretable) {
  r->table_spacing[L][0] = u16(begin, CDTABLEBEGIN_V4HORIZSPACE);
  r->table_spacing[L][1] = u16(begin, CDTABLEBEGIN_V4VERTSPACE);
  // Fixed and not fitted is the default. The begin record's bit turns both round. The pre-table
  // path changes just the fit, so a table can be fitted and fixed at once, and callers must test
  // the two separately.
  r->table_fixed_layout[L] = 1;
  r->table_fit[L] = 0;
  if (u16(begin, CDTABLEBEGIN_FLAGS) & 0x0001) {
    r->table_fit[L] = 1;
    r->table_fixed_layout[L] = 0;
  } else if (pretable != nullptr && (u32(pretable, CDPRETABLEBEGIN_FLAGS) & 0x0041)) {
    r->table_fit[L] = AllColumnsFixedInPretable(pretable) ? 0 : 1;
  }
}

/* The margin attributes of a border record. */
void marginAttributes(xmlproperties_info* r, Out& out, const record_storage* border) {
  if (pageLinks(r) || border == nullptr) return;
  const unsigned top = u16(border, CDBORDERINFO_OUTERTOP), bottom = u16(border, CDBORDERINFO_OUTERBOTTOM);
  const unsigned left = u16(border, CDBORDERINFO_OUTERLEFT), right = u16(border, CDBORDERINFO_OUTERRIGHT);
  // One attribute serves both sides, so the larger margin wins: top 3 and bottom 8 give 8. Nothing
  // is written when both are 0.
  if (top + bottom != 0) out.fmt(" vspace=\"%u\"", top > bottom ? top : bottom);
  if (left + right != 0) out.fmt(" hspace=\"%u\"", left > right ? left : right);
}

/* " cellspacing='0'" and " cellpadding='0'" unless the author gave them. */
void noSpacing(xmlproperties_info* r, Out& out, const xmltablecall_info* call, bool toStyle) {
  // toStyle also adds the matching declarations to side buffer 2. synthesizedStart passes false
  // because it writes its style attribute directly and not from that buffer.
  if (!otherHas(call, "cellspacing=")) {
    out.put(" cellspacing='0'");
    if (toStyle) styleAdd(r, "border-spacing:0;");
  }
  if (!otherHas(call, "cellpadding=")) {
    out.put(" cellpadding='0'");
    if (toStyle) styleAdd(r, "padding:none;");
  }
}

/* The border text of the table's border record, or "" without one. */
std::string borderText(xmlproperties_info* r, record_storage* border) {
  if (border == nullptr) return "";
  // The result arrives in the session's message2 buffer. Returning a std::string copies it at
  // once, so later use of that buffer cannot change the text.
  CalculateXMLBorderString(border, r, 0);
  return r->session->message2;
}

/* The ID-name attributes of the table (id, name, class, title); its style
 * text goes into the style text when it fits. */
struct Attributes {
  bool hasId = false;
  bool authorStyle = false;
  std::string style;
};

void idNameAttributes(xmlproperties_info* r, Out& out, record_storage* idname, Attributes* a) {
  if (idname == nullptr) return;
  const char* text[6] = {};
  WORD length[6] = {};
  // All six texts are read before the first attribute is written. A record that fails on a later
  // one thus adds nothing at all, rather than half its attributes.
  for (int i = 0; i < 6; ++i)
    if (!GetXMLIDNameText(idname, static_cast<XMLIDNameText>(i), &text[i], &length[i])) {
      AddInLogMessageText("%s: A table's id and name record is damaged; its attributes are not written", NOERROR,
                          label(r));
      return;
    }
  if (length[XMLIDNAME_ID] != 0) {
    out.put(" id='" + attributeText(r, text[XMLIDNAME_ID], length[XMLIDNAME_ID]) + "'");
    // Keeps tableStart and synthesizedStart from adding a generated id to the same tag.
    a->hasId = true;
  }
  if (length[XMLIDNAME_NAME] != 0)
    out.put(" name='" + attributeText(r, text[XMLIDNAME_NAME], length[XMLIDNAME_NAME]) + "'");
  if (length[XMLIDNAME_CLASS] != 0)
    out.put(" class='" + attributeText(r, text[XMLIDNAME_CLASS], length[XMLIDNAME_CLASS]) + "'");
  if (length[XMLIDNAME_STYLE] != 0) {
    std::string style(text[XMLIDNAME_STYLE], length[XMLIDNAME_STYLE]);
    // Cut at an embedded zero byte, since the style buffer is handled as a C string from here on.
    style.resize(strnlen(style.c_str(), style.size()));
    while (!style.empty() && (style.back() == ' ' || style.back() == '\t')) style.pop_back();
    // Closed with a semicolon so that tableStart can append its own declarations: color:red
    // becomes color:red; and width:100%; can follow.
    if (!style.empty() && style.back() != ';') style += ';';
    const size_t used = strlen(r->side_buffer2);
    // Strictly less, which leaves one byte for the terminator. A text that does not fit is left
    // out whole, because a cut declaration could change its meaning.
    if (!style.empty() && used + style.size() < XML_SIDE_BUFFER_SIZE) {
      styleAdd(r, style.c_str());
      // Set just when the text really went into the buffer. authorNames relies on this: a style
      // that was left out must not suppress the default declarations.
      a->authorStyle = true;
      a->style = style;
    } else if (!style.empty()) {
      AddInLogMessageText("%s: A table's style text of %u bytes does not fit its style attribute and is left out",
                          NOERROR, label(r), (unsigned)style.size());
    }
  }
  if (length[XMLIDNAME_TITLE] != 0)
    out.put(" title='" + attributeText(r, text[XMLIDNAME_TITLE], length[XMLIDNAME_TITLE]) + "'");
}

// Asked before a default declaration is added. The defaults come after the author's text and would
// override it, as the later of two equal CSS properties wins.
bool authorNames(const Attributes& a, const char* property) {
  return a.authorStyle && CSSPropertyExists(a.style.c_str(), property);
}

/* Walks back from the record before the table begin for its ID-name and
 * border records and its pre-table record. */
STATUS lookBack(xmlproperties_info* r, xmltablecall_info* call, record_storage* begin, bool forIdAndBorder) {
  // The nearest ID-name and border records and where the look stops. A
  // look that reaches the begin of the last look goes on as that one did:
  // tables nested in a row of empty cells are not looked past again each.
  record_storage *idname = nullptr, *border = nullptr, *stop = nullptr;
  // tableStart may look twice for one table, first for the ID-name and border records and later
  // just for the pre-table. The second look then takes the stored answer and walks nothing.
  const bool again = begin == r->look_back_begin;
  if (again) {
    idname = r->look_back_idname;
    border = r->look_back_border;
    stop = r->look_back_stop;
  }
  for (record_storage* p = again ? nullptr : previous(begin); p != nullptr; p = previous(p)) {
    ++r->records_searched;
    // Text or a paragraph reference separates the table from what stands before it, so records
    // further back belong to something else. A pre-table record ends the look as its result.
    if (p->signature == SIG_CDPRETABLEBEGIN || p->signature == SIG_CDPABREFERENCE || isTextRun(p)) {
      stop = p;
      break;
    }
    // What this look found itself is nearer to the table and stays; the stored records fill just
    // the gaps.
    if (p == r->look_back_begin) {
      if (idname == nullptr) idname = r->look_back_idname;
      if (border == nullptr) border = r->look_back_border;
      stop = r->look_back_stop;
      break;
    }
    if (p->signature == SIG_CDIDNAME && idname == nullptr) {
      idname = p;
    } else if (p->signature == SIG_CDBORDERINFO && border == nullptr) {
      border = p;
    }
  }
  // Stored even when nothing was found, so that an empty result is not searched for again either.
  r->look_back_begin = begin;
  r->look_back_idname = idname;
  r->look_back_border = border;
  r->look_back_stop = stop;
  if (forIdAndBorder) {
    // A record the caller already met while walking forward has priority over one found by looking
    // back.
    if (idname != nullptr && call->idname == nullptr) {
      STATUS st = idNameStep(r, call, idname, true, "1");
      if (st != NOERROR) return st;
    }
    if (border != nullptr && call->border == nullptr) {
      call->border = border;
      if (logImprovements(r)) ++r->clear_break_count;
    }
  }
  // This runs for both kinds of look. When the stop is something else or the start of the chain,
  // pretable_record keeps its value.
  if (stop != nullptr && stop->signature == SIG_CDPRETABLEBEGIN) r->pretable_record = stop;
  return NOERROR;
}

/* ---- the steps ---- */

STATUS preTableStep(xmlproperties_info* r, record_storage* pre) {
  const WORD own = r->table_depth;
  // The table begin has not yet raised the depth, so the flags are filed one level deeper, where
  // tableStart reads them after its increment.
  const WORD L = levelIndex((WORD)(own + 1));
  const BYTE viewer = u8(pre, CDPRETABLEBEGIN_VIEWERTYPE);
  const DWORD flags = u32(pre, CDPRETABLEBEGIN_FLAGS);
  r->pretable_record = pre;
  r->table_caption[L] = viewer == 8;
  r->table_tabbed[L] = viewer == 4 || (viewer == 5 && ((flags & 0x0080) || (r->flags_f & kExpandAll)));
  if (u32(pre, CDPRETABLEBEGIN_SIZING1) != 0 || u32(pre, CDPRETABLEBEGIN_SIZING2) != 0) {
    r->table_fixed_layout[L] = 1;
    if (logImprovements(r)) ++r->clear_break_count;
  }
  // The tab strip gets the level around the table, not the table's own. It may move the current
  // record itself, which is why ProcessXMLTable steps on just when the record is unchanged.
  if ((r->table_tabbed[L] && (r->flags_b & XMLB_TABBED_TABLES_CSS)) ||
      (r->table_caption[L] && (r->flags_e & kCaptionTablesCSS)))
    return ProcessXMLTabStrip(r, pre, levelIndex(own));
  if (r->table_tabbed[L] && logImprovements(r)) ++r->clear_break_count;
  return NOERROR;
}

/* Closes the block that is open before the table. */
void closeBlockBefore(xmlproperties_info* r, record_storage* begin, bool hidden) {
  record_storage* preceding = previous(begin);
  // Passes over records without output to find what really stands before the table. If that is a
  // paragraph reference, the block is treated differently below.
  while (preceding != nullptr && rendersNothing(preceding)) {
    if (preceding->signature == SIG_CDPRETABLEBEGIN) r->pretable_record = preceding;
    preceding = previous(preceding);
  }
  const bool afterReference = preceding != nullptr && preceding->signature == SIG_CDPABREFERENCE;
  if (TagOnXMLStack(r, 0, "</div>", 0)) {
    // An open div is kept in three cases: a tabbed table drawn with CSS, a section div found on
    // the stack, and a preceding paragraph reference. In the remaining cases it is closed here.
    if ((r->flags_b & XMLB_TABBED_TABLES_CSS) && r->table_tabbed[level(r)]) return;
    if ((r->flags_b & kSectionsInCSS) && TagOnXMLStackWithID(r, 0, "</div>", 1) != 0) return;
    if (afterReference) return;
    PopXMLStack(r, 0, "</div>", 1, 1, 0, 0, 1);
  } else if (TagOnXMLStack(r, 0, "</p>", 0)) {
    if (afterReference) {
      // The paragraph break before the table becomes a line break. A hidden table gets none, since
      // no table follows it.
      if (!hidden) AddBRElement(r, 1, 0);
      r->cell_empty[r->table_depth <= XML_TABLE_DEPTH_MAX ? r->table_depth : XML_TABLE_DEPTH_MAX] = 0;
    }
    PopXMLStack(r, 0, "</p>", 1, 1, 0, 0, 0);
  }
}

// Attributes go straight to the output while the CSS declarations gather in side buffer 2, which
// is written as one style attribute just before the tag is closed. New declarations must be added
// before that point, and nothing else may use the buffer in between.
STATUS tableStart(xmlproperties_info* r, xmltablecall_info* call, bool* opened) {
  record_storage* begin = r->current_record;
  call->begin_met = 1;
  record_storage* after = begin;
  // The hidden test comes before any level state changes. A hidden table takes no number and no
  // depth, and the walk goes on at the record that TableAllHidden left in after.
  const bool hidden = TableAllHidden(r, &after) != 0;
  closeBlockBefore(r, begin, hidden);
  if (hidden) {
    r->current_record = after;
    return NOERROR;
  }

  ++r->table_depth;
  *opened = true;
  // Taken after the increment: the table's own entry, which the cells and tableEnd use as well.
  const WORD L = level(r);
  ++r->table_counter;
  // The counter runs on through nested tables, so the number is kept per level and the outer table
  // still has its own afterwards.
  r->table_number[L] = r->table_counter;
  styleReset(r);

  const FirstRow first = recordFirstRow(r, begin, r->column_widths[L]);
  Out out{r};
  const WORD beginFlags = u16(begin, CDTABLEBEGIN_FLAGS);
  r->table_align_div[L] = 0;
  if ((beginFlags & 0x0020) && !pageLinks(r)) {
    out.put("<div align='right'>");
    // Remembered for tableEnd, which has to close this div after the table.
    r->table_align_div[L] = 1;
  } else if (beginFlags & 0x1000) {
    out.put(pageLinks(r) ? "<div style='margin-left:auto;margin-right:auto;width: 94%;'>" : "<div align='center'>");
    r->table_align_div[L] = 1;
  }
  // Pushed before the table tag, so that the stack closes the table first and the div around it
  // second.
  if (r->table_align_div[L]) PushXMLStack(r, 0, "</div>");

  Attributes a;
  out.put("<table");
  if (r->table_caption[L]) {
    out.fmt(" class='RTCapTbl' id='ctbl%d'", (int)r->table_number[L]);
    a.hasId = true;
  }
  if (call->idname == nullptr || call->border == nullptr) {
    STATUS st = lookBack(r, call, begin, true);
    if (st != NOERROR) return st;
  }
  idNameAttributes(r, out, call->idname, &a);
  // The id holds the running number and, for nested tables, the depth: the third table of the
  // document at depth 2 gets n2tbl3.
  if (!a.hasId && (r->flags_d & kAutoTagTables)) {
    if (r->table_depth == 1) out.fmt(" id='tbl%d'", (int)r->table_number[L]);
    else out.fmt(" id='n%dtbl%d'", (int)r->table_depth, (int)r->table_number[L]);
  }
  call->data_table_kind = 0;
  if (otherHas(call, "TarvoDataTable=")) {
    char value[QX_PROPERTY_VALUE_MAX + 1] = "";
    ExtractProperty(call->other_buffer, "TarvoDataTable=", value);
    const long kind = strtol(value, nullptr, 10);
    // Kinds 0 to 4 are accepted. 3 stays 3, while 7, a negative number or text that is no number
    // gives 0.
    call->data_table_kind = (WORD)(kind >= 0 && kind <= 4 ? kind : 0);
    // The property is a setting and not an attribute, so each occurrence is removed before the
    // rest is written into the tag.
    while (EliminateProperty(call->other_buffer, "TarvoDataTable=")) {
    }
    trimTrailingBlanks(call->other_buffer);
  }
  if (call->other_buffer != nullptr && call->other_buffer[0] != '\0') out.put(std::string(" ") + call->other_buffer);
  // The result needs no test: without the request for ID-name and border records this look returns
  // NOERROR on each path.
  if (r->pretable_record == nullptr) lookBack(r, call, begin, false);
  const record_storage* pre = r->pretable_record;

  fitAndSpacing(r, L, begin, pre);
  const bool fit = r->table_fit[L] != 0;
  const bool fixed = r->table_fixed_layout[L] != 0;
  if (fit && !(r->flags_b & kHideFullPercent) && !otherHas(call, "width=")) {
    if (fontTags(r)) out.put(" width='100%'");
    else if (!authorNames(a, "width")) styleAdd(r, "width:100%;");
  }
  r->table_width[L] = first.width;

  bool allSingle = true, noBorder = false;
  // The survey visits each cell of the table, so it runs just when CSS borders need it. Otherwise
  // the start values stand: all sides single and not borderless.
  if (cssBorders(r) && !sparse(r)) {
    surveyBorders(r, begin, &allSingle, &noBorder);
    // 0 means no border at the cells and -1 a mixed or undecided one. The branch for single
    // borders below raises -1 to 1.
    r->table_border_mode[L] = noBorder ? 0 : -1;
  } else {
    r->table_border_mode[L] = 0;
  }
  r->table_no_border[L] = noBorder;

  if (first.width != 0 && !fit) {
    if (fontTags(r)) {
      out.put(" width='100%'");
    } else if (!authorNames(a, "width")) {
      char text[32];
      // Pixels from twips: a first row 4320 twips wide gives width:288px;.
      markupnumbers::join(text, sizeof text, {"width:", markupnumbers::decimal(pixels(first.width)), "px;"});
      styleAdd(r, text);
    }
  }

  std::string border;
  bool complete = false, caseB = false;
  // The simple case: no border attribute from the author, not sparse, and no cell side that
  // differs from width 1. An author's border attribute or mixed sides lead to the second branch
  // when CSS borders are on.
  if (!otherHas(call, "border=") && !sparse(r) && allSingle) {
    if (cssBorders(r)) {
      noSpacing(r, out, call, true);
      border = borderText(r, call->border);
      if (noBorder) {
        if (pageLinks(r) && !authorNames(a, "width")) styleAdd(r, "border:none;");
        else out.put(" border='0'");
      } else {
        r->table_border_mode[L] = 1;
      }
      marginAttributes(r, out, call->border);
      complete = true;
    } else {
      record_storage* firstCell = next(begin);
      // Without CSS borders one number has to serve the whole table, so the top border of the
      // first cell stands for it, or 1 when the table does not begin with a cell.
      out.fmt(" border='%d'", XMLIsTableCell(firstCell) ? topBorder(firstCell) : 1);
    }
  } else if (cssBorders(r) && !sparse(r)) {
    noSpacing(r, out, call, true);
    border = borderText(r, call->border);
    const bool styled = call->border != nullptr && u16(call->border, CDBORDERINFO_STYLE) != 0;
    // Added before the border text that follows below. In CSS the later declaration wins, so a
    // border set there still replaces this one.
    if (noBorder || (!allSingle && !styled)) styleAdd(r, "border:none;");
    complete = caseB = true;
  }
  if (complete) {
    if (!noBorder || !border.empty()) {
      if (call->border == nullptr && !authorNames(a, "border-collapse")) styleAdd(r, "border-collapse:collapse;");
      // Left out when a first-row cell is covered: with fixed layout a browser takes the column
      // widths from the first row, which such a cell does not show fully.
      if (fixed && !first.covered && !authorNames(a, "table-layout")) styleAdd(r, "table-layout:fixed;");
      if (!authorNames(a, "border")) styleAdd(r, border.c_str());
    } else if (fixed && !first.covered && !authorNames(a, "table-layout")) {
      styleAdd(r, "table-layout:fixed;");
    }
    // The other branch has already written its margins, so this is limited to the second one to
    // avoid writing them twice.
    if (caseB) marginAttributes(r, out, call->border);
  }

  if (beginFlags & 0x0010) {
    out.put(" dir='rtl'");
    // Once a right-to-left table has set this, a table without the bit states ltr explicitly
    // instead of inheriting the direction.
    r->direction = 1;
  } else if (r->direction) {
    out.put(" dir='ltr'");
  }

  if (!styleEmpty(r)) {
    // Built whole before it is written: the write may move the side buffer.
    const char* const style = r->side_buffer2;
    const size_t length = strlen(style);
    const bool apostrophe = memchr(style, '\'', length) != nullptr;
    // Double quotes are used just when the text holds an apostrophe, and its own double quotes are
    // then escaped. The declaration content:'a' keeps its apostrophes inside double quotes.
    const char q = apostrophe ? '"' : '\'';
    std::string text;
    // 9 is the blank, the word style and the equals sign, 7 characters, plus the two quotes.
    // Escaped quotes may make the text grow beyond it.
    text.reserve(length + 9);
    text += " style=";
    text += q;
    if (apostrophe) {
      for (size_t i = 0; i < length; ++i) {
        if (style[i] == '"') {
          text += "&quot;";
        } else {
          text += style[i];
        }
      }
    } else {
      text.append(style, length);
    }
    text += q;
    out.put(text);
    // Emptied at once, so that the table's declarations do not run into the style of its first row
    // or cell.
    styleReset(r);
  }
  out.put(">");
  if (out.status != NOERROR) return out.status;
  PushXMLStack(r, 0, "</table>");
  r->current_record = next(begin);
  // The other text is now part of the tag and must not reach a nested table. The caption is held
  // separately and released below, once it is written.
  FreeXMLTablePendingTexts(r, call, nullptr, nullptr);
  if (call->caption != nullptr) {
    out.put("<caption>" + captionText(call->caption) + "</caption>");
    OmbryDeallocatePtr(r->session, call->caption);
    call->caption = nullptr;
  }

  const WORD* widths = r->column_widths[L];
  // A missing width for column 0 means there is no usable column list, and the group is left out.
  if (widths[0] != 0) {
    const bool percent = (beginFlags & 0x0001) || (u32(pre, CDPRETABLEBEGIN_FLAGS) & 0x0001);
    out.put("<colgroup>");
    for (int c = 0; c < XML_TABLE_COLUMNS && widths[c] != 0; ++c) {
      if (percent) {
        // Whole percent, rounded down: 1440 of 4320 gives 33, so three equal columns add up to 99.
        // A table width of 0 gives 0 instead of a division by zero.
        const unsigned share = first.width != 0 ? (unsigned)widths[c] * 100u / first.width : 0;
        out.put({"<col style=\"width:", markupnumbers::decimal(share), "%;\" />"});
      } else {
        out.put({"<col style=\"width:", markupnumbers::decimal(pixels(widths[c])), "px;\" />"});
      }
    }
    out.put("</colgroup>");
  }
  return out.status;
}

/* The table start of a chunk that begins inside a table. */
STATUS synthesizedStart(xmlproperties_info* r, xmltablecall_info* call, record_storage* cell) {
  // The begin record lies before the cell this chunk starts with, so it is searched backwards.
  // Without one nothing is written and the cell is handled as usual.
  record_storage* begin = previous(cell);
  while (begin != nullptr && !XMLIsTableBegin(begin)) begin = previous(begin);
  if (begin == nullptr) return NOERROR;
  auto stopsLook = [](const record_storage* p) {
    return p->signature == SIG_CDPRETABLEBEGIN || p->signature == SIG_CDBEGIN || p->signature == SIG_CDEND ||
           isTextRun(p);
  };
  if (call->border == nullptr)
    for (record_storage* p = previous(begin); p != nullptr && !stopsLook(p); p = previous(p))
      if (p->signature == SIG_CDBORDERINFO) {
        call->border = p;
        break;
      }
  if (call->idname == nullptr && call->other_buffer == nullptr)
    for (record_storage* p = previous(begin); p != nullptr && !stopsLook(p); p = previous(p))
      if (p->signature == SIG_CDIDNAME) {
        STATUS st = idNameStep(r, call, p, false, "2");
        if (st != NOERROR) return st;
        break;
      }

  // cellStep comes here just at depth 0, and the depth is not raised, so entry 0 holds this
  // table's fit and spacing.
  const WORD L = 0;
  styleReset(r);
  Out out{r};
  Attributes a;
  out.put("<table");
  idNameAttributes(r, out, call->idname, &a);
  styleReset(r);
  // Number 0 cannot clash with a counted table, since tableStart raises the counter before it uses
  // it.
  if (!a.hasId) out.put(" id='tbl0'");
  if (call->other_buffer != nullptr && call->other_buffer[0] != '\0') out.put(std::string(" ") + call->other_buffer);

  record_storage* before = previous(begin);
  // Here just the record directly before the begin counts as the pre-table, unlike in lookBack.
  const record_storage* pre = before != nullptr && before->signature == SIG_CDPRETABLEBEGIN ? before : nullptr;
  if (pre != nullptr) r->pretable_record = before;
  fitAndSpacing(r, L, begin, pre);
  // No colgroup is written for a continued table, so the widths are not stored; just the covered
  // flag is used below.
  const FirstRow first = recordFirstRow(r, begin, nullptr);
  const bool sparseNoWidth = sparse(r) && !(r->flags_d & kSparseKeepsWidth);
  if (r->table_fit[L] && fontTags(r) && !otherHas(call, "width=") && !(r->flags_b & kHideFullPercent) &&
      !sparseNoWidth)
    out.put(" width='100%'");

  if (!otherHas(call, "border=") && !sparse(r) && !cssBorders(r)) {
    record_storage* following = next(cell);
    out.fmt(" border='%d'", XMLIsTableCell(following) ? topBorder(following) : 1);
  } else if (cssBorders(r) && !sparse(r)) {
    noSpacing(r, out, call, false);
    const std::string border = borderText(r, call->border);
    out.fmt(" style='%sborder-collapse: separate; %s%s%s'", r->brace_open != nullptr ? r->brace_open : "",
            r->table_fixed_layout[L] && !first.covered ? "table-layout: fixed; " : "",
            r->brace_close != nullptr ? r->brace_close : "", border.c_str());
    marginAttributes(r, out, call->border);
  }
  out.put(">");
  if (out.status != NOERROR) return out.status;
  // Stops cellStep from starting the table again at the next cell.
  r->table_opened = 1;
  // A column other than 0 means the chunk begins in the middle of a row, so the row is opened here
  // and the fact noted in synthesized_row.
  if (u8(cell, CDTABLECELL_COLUMN) != 0) {
    out.put("<tr>");
    r->synthesized_row = 1;
  }
  FreeXMLTablePendingTexts(r, call, "2", nullptr);
  return out.status;
}

/* The cell step: resume, the synthesized start, then the rows and cells. */
STATUS cellStep(xmlproperties_info* r, xmltablecall_info* call, WORD endSig, WORD walkLevel, bool* redispatch) {
  const WORD L = level(r);
  *redispatch = false;
  // A cell put aside earlier is taken up again. Both the record and the pending mark are cleared,
  // so this happens once.
  if (r->resume_record[L] != nullptr && r->rowspan_pending[L]) {
    r->current_record = r->resume_record[L];
    r->resume_record[L] = nullptr;
    r->rowspan_pending[L] = 0;
    // The place to resume may hold another kind of record. The caller then dispatches on it anew
    // and must not step past it.
    if (!XMLIsTableCell(r->current_record)) {
      *redispatch = true;
      return NOERROR;
    }
  }
  styleReset(r);
  // Applies just to a chunk that meets a cell without a table begin in this call, outside any
  // counted table, and with none started before.
  if (!call->begin_met && (r->flags_b & kEncapsulateTable) && !r->table_opened && r->table_depth == 0) {
    STATUS st = synthesizedStart(r, call, r->current_record);
    if (st != NOERROR) return st;
  }
  return ProcessXMLTableCell(r, call, endSig, walkLevel);
}

/* Closes the lists left open inside the table. */
void closeTableLists(xmlproperties_info* r) {
  for (;;) {
    // Lists are looked for just up to the nearest table or row tag on the stack, so a list that
    // surrounds the table stays open.
    const bool ul = TagOnXMLStackBeforeTag(r, 0, "</ul>", "</table>", "</tr>") != 0;
    const bool ol = TagOnXMLStackBeforeTag(r, 0, "</ol>", "</table>", "</tr>") != 0;
    if (!ul && !ol) return;
    // A pop that fails ends the loop, since the same tag would otherwise be found again without
    // end. The list level is lowered just after a pop that worked.
    if (!PopXMLStack(r, 0, ol ? "</ol>" : "</ul>", 1, 1, 0, 0, 0)) return;
    PopXMLListLevel(r);
  }
}

/* The table end. true when the walker returns (it always does). */
STATUS tableEnd(xmlproperties_info* r, bool* resumed) {
  const WORD L = level(r);
  *resumed = false;
  // A pending cell comes before the end: the table stays open, its depth is kept, and the walk
  // returns to the stored record.
  if (r->resume_record[L] != nullptr && r->rowspan_pending[L]) {
    r->current_record = r->resume_record[L];
    r->resume_record[L] = nullptr;
    r->rowspan_pending[L] = 0;
    *resumed = true;
    return NOERROR;
  }
  closeTableLists(r);
  // A reference, so the test and the clearing below reach the same entry. This array is limited by
  // XML_TABLE_DEPTH_MAX and not by levelIndex.
  BYTE& empty = r->cell_empty[r->table_depth <= XML_TABLE_DEPTH_MAX ? r->table_depth : XML_TABLE_DEPTH_MAX];
  if ((r->flags_c & kFillEmptyCells) && empty) {
    AddBRElement(r, 1, 0);
    empty = 0;
  }
  PopXMLStack(r, 0, "</table>", 1, 1, 0, 1, 0);
  // Table first, then its div, the reverse of the order in which tableStart pushed them. L was
  // taken before the depth is lowered and still names this table.
  if (r->table_align_div[L]) PopXMLStack(r, 0, "</div>", 1, 1, 0, 0, 0);
  // A synthesized start leaves the depth at 0, and a WORD lowered from 0 would wrap to 65535.
  if (r->table_depth > 0) --r->table_depth;
  r->current_record = next(r->current_record);
  return NOERROR;
}

// Records listed here go to the stream walker; the caller skips each other kind that has no case
// of its own, one record at a time.
bool isCellContent(WORD signature) {
  switch (signature) {
    case SIG_CDPARAGRAPH:
    case SIG_CDPABREFERENCE:
    case 153:
    case SIG_CDSTYLENAME:
    case SIG_CDBEGIN:
    case 0xFF7E:
    case SIG_CDPABDEFINITION:
    case SIG_CDTEXT:
    case 0xFF91:
    case 0xFF92:
    case 0xFFA9:
    case 0xFFAD:
    case SIG_CDTEXT_FFE4: return true;
    default: return false;
  }
}

}  // namespace

STATUS ProcessXMLTable(xmlproperties_info* r, WORD endSig, WORD walkLevel) {
  if (r == nullptr || r->session == nullptr) return ERR_BAD_ARGUMENT;
  xmltablecall_info call{};
  STATUS st = NOERROR;
  bool opened = false;  // this call started a table that is still open
  // Tells a table this call left open from the tables that surround it, which belong to the
  // callers.
  const WORD depthOnEntry = r->table_depth;
  while (st == NOERROR) {
    record_storage* n = r->current_record;
    // The end of the chain or of the range is not an error: the loop ends with NOERROR, and the
    // table may be continued by a later call.
    if (n == nullptr || n->record_number > lastOrdinal(r)) break;
    switch (n->signature) {
      case SIG_CDEND:
        r->current_record = next(n);
        // Each way out of the loop has to release the pending texts, as the call record that holds
        // them ends with the function.
        FreeXMLTablePendingTexts(r, &call, "2g", "2g");
        return NOERROR;
      case SIG_CDPRETABLEBEGIN:
        st = preTableStep(r, n);
        // The tab strip may already have moved on. Stepping without this test would lose a record.
        if (r->current_record == n) r->current_record = next(n);
        break;
      case SIG_CDBORDERINFO:
        call.border = n;
        r->current_record = next(n);
        break;
      case SIG_CDIDNAME:
        // After the table begin the tag is already written, so a later ID-name record is passed
        // over.
        if (!call.begin_met) st = idNameStep(r, &call, n, false, "1");
        r->current_record = next(n);
        break;
      case SIG_CDTABLEBEGIN:
      case SIG_CDNESTEDTABLEBEGIN:
        st = tableStart(r, &call, &opened);
        break;
      case SIG_CDTABLECELL:
      case SIG_CDNESTEDTABLECELL: {
        bool redispatch = false;
        st = cellStep(r, &call, endSig, walkLevel, &redispatch);
        // A step that did not move on would meet the same cell again.
        if (st == NOERROR && !redispatch && r->current_record == n) r->current_record = next(n);
        break;
      }
      case SIG_CDTABLEEND:
      case SIG_CDNESTEDTABLEEND: {
        bool resumed = false;
        st = tableEnd(r, &resumed);
        if (resumed) {
          // The return leaves the current record at the resumed place, where the next call picks
          // it up.
          FreeXMLTablePendingTexts(r, &call, "2e", "2e");
          return NOERROR;
        }
        FreeXMLTablePendingTexts(r, &call, "4", "4");
        return st;
      }
      default:
        if (!isCellContent(n->signature)) {
          r->current_record = next(n);
          break;
        }
        // The level is raised by one for each table between two stream walks, which is what lets
        // the stream walker bound the nesting.
        st = ProcessXMLStream(r, endSig, (WORD)(walkLevel + 1), 0);
        // Content that was not consumed is stepped over, as the loop would otherwise meet the same
        // record without end.
        if (st == NOERROR && r->current_record == n) r->current_record = next(n);
        if (endSig != 0 && endSig != 0xFFAD && walkLevel != 0 && r->current_record != nullptr) {
          // The content walk may have passed the end record the caller waits for. If the record
          // just behind is that end, control goes back now instead of reading on into what follows
          // it.
          const record_storage* before = previous(r->current_record);
          if (before != nullptr && before->signature == SIG_CDEND &&
              EndSignatureMatchesBeginning(endSig, xmlblocks::constructOf(before))) {
            FreeXMLTablePendingTexts(r, &call, "2f", "2f");
            return NOERROR;
          }
        }
        break;
    }
  }
  if (st != NOERROR && opened && r->table_depth > depthOnEntry) {
    // The table is left unfinished: close it here, so that the markup and
    // the nesting level stay balanced for what follows.
    const WORD L = level(r);
    // The same order as in tableEnd: the table, its div, then the depth.
    PopXMLStack(r, 0, "</table>", 1, 1, 0, 1, 0);
    if (r->table_align_div[L]) PopXMLStack(r, 0, "</div>", 1, 1, 0, 0, 0);
    --r->table_depth;
  }
  FreeXMLTablePendingTexts(r, &call, "4", "4");
  return st;
}

void ResetXMLTableState(xmlproperties_info* r) {
  if (r == nullptr) return;
  ReleaseXMLTableIndex(r);
  r->table_depth = 0;
  // Numbering starts anew, so the next table gets number 1.
  r->table_counter = 0;
  memset(r->table_number, 0, sizeof r->table_number);
  // These two flags are set by a pre-table record and just read by the table start. A value left
  // over would turn a later table without such a record into a tabbed or caption table.
  memset(r->table_tabbed, 0, sizeof r->table_tabbed);
  memset(r->table_caption, 0, sizeof r->table_caption);
}
