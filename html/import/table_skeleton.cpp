/*
 * Table skeletons of the HTML import (table_skeleton.h): the records of one
 * table written into the import's chain before its cells' content, and the
 * cell image-reference and id-name records.
 *
 * Every cell record written is kept in the level's index by row and column,
 * so the walk finds a cell's records in constant time however many cells
 * the table has.
 */
#include "html/import/table_skeleton.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "engine/construct/attributes.h"
#include "engine/construct/colors.h"
#include "engine/construct/generators.h"
#include "engine/construct/tables.h"
#include "engine/records/chunkprocess.h"
#include "engine/records/record_engine.h"
#include "engine/session/debug_level.h"
#include "engine/session/import_output.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/property_strings.h"
#include "html/cleaner/markweave.h"
#include "html/import/body_walk.h"
#include "html/import/css_style.h"
#include "html/import/css_units.h"
#include "html/import/html_import.h"
#include "html/import/import_chain.h"
#include "html/import/paragraph_settings.h"
#include "html/import/recognisers.h"
#include "html/import/table_analysis.h"
#include "html/import/text_import.h"
#include "html/import/tree_queries.h"
#include "html/import/tree_walk.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtitem.h"

namespace {

using qxbytes::getU16;
using qxbytes::putU16;
using qxbytes::putU32;
using qxbytes::putU8;
using treewalk::startNamed;

// Layout widths and margins here are twips, 1440 to the inch, so the default table is 12 inches
// wide (12 * 1440 = 17280) and the default left margin is one inch.
constexpr WORD kDefaultTableWidth = 17280;
constexpr WORD kDefaultLeftMargin = 1440;
// Added after each column's width when the running left edges advance, so the next cell starts 45
// twips past the end of the one before.
constexpr WORD kCellGap = 45;
constexpr WORD kCellParagraphFlags = 0x0186;
constexpr WORD kCellParagraphFlags2 = 0x8494;
constexpr WORD kCellParagraphFlags2Fit = 0x8794;
constexpr WORD kCellOffset = 1440;
constexpr size_t kBorderTextSize = 2048;
// The extra 256 bytes are space for properties that lengthen the record: the option parser is told
// the whole buffer size, and the final length is read back from the header.
constexpr size_t kPreTableRoom = CDPRETABLEBEGIN_NAME + 256;

WORD clampTwips(double v) {
  // Written as a negated comparison so that NaN gives 0 along with zero and negative values.
  // Fractions are cut off, so callers that want rounding add 0.5 and floor first.
  if (!(v > 0)) return 0;
  return v >= 65535.0 ? (WORD)65535 : (WORD)v;
}
WORD clampWord(DWORD v) { return v > 0xFFFF ? (WORD)0xFFFF : (WORD)v; }


/* The option's value into out (4096 bytes): true when present. */
bool option(const char* options, const char* name, char* out) {
  return options != nullptr && ExtractProperty(options, name, out) != 0;
}

BYTE* fontTemplate(chunkprocess_info* process) {
  return process != nullptr ? RTItemLastTextRun(process->output.item) : nullptr;
}

// With insert_after set, new records go into the middle of the chain behind it; when it is null
// they go behind the last record.
record_storage* insertionPoint(htmlimport_info* import) {
  return import->insert_after != nullptr ? import->insert_after : import->last_record;
}

/* The per-level kinds, paragraph ids and end records hold levels 1 to 8;
 * a deeper level keeps them here for the one table. */
struct KindSlots {
  // These members are the fallback storage for a level outside the arrays. The pointers below may
  // refer to them, so a copied KindSlots would still point into the object it was copied from.
  int tabbed = 0, caption = 0;
  WORD pabid = 0;
  record_storage* end = nullptr;
  int* tabbedAt;
  int* captionAt;
  WORD* pabidAt;
  record_storage** endAt;
  KindSlots(htmlimport_info* import, int level) {
    // Levels count from 1 and the arrays from 0, hence level - 1 below. The range test has to come
    // first, because level 0 would index before the arrays.
    const bool inside = level >= 1 && level <= HTMLIMPORT_KIND_LEVELS;
    tabbedAt = inside ? &import->tabbed_table[level - 1] : &tabbed;
    captionAt = inside ? &import->caption_table[level - 1] : &caption;
    pabidAt = inside ? &import->table_pabid[level - 1] : &pabid;
    endAt = inside ? &import->table_end_record[level - 1] : &end;
  }
};

/* Writes records in order, keeping the status of the last one and the
 * first failure for the log. */
struct Writer {
  htmlimport_info* import;
  STATUS last = NOERROR;
  STATUS put(const void* record, WORD signature, DWORD length) {
    last = CopyCDUpdatedToRec(static_cast<const char*>(record), signature, length, import);
    return last;
  }
  void paragraph() {
    BYTE r[CDPARAGRAPH_SIZE] = {};
    putU8(r, CD_SIGNATURE, (BYTE)SIG_CDPARAGRAPH);
    putU8(r, CD_BYTE_LENGTH, CDPARAGRAPH_SIZE);
    put(r, SIG_CDPARAGRAPH, CDPARAGRAPH_SIZE);
  }
  // Makes the text that follows use the paragraph definition with this id. The definition must
  // already be in the chain, so callers write it first.
  void reference(WORD id) {
    BYTE r[CDPABREFERENCE_SIZE] = {};
    putU8(r, CD_SIGNATURE, (BYTE)SIG_CDPABREFERENCE);
    putU8(r, CD_BYTE_LENGTH, CDPABREFERENCE_SIZE);
    putU16(r, CDPABREFERENCE_PABID, id);
    put(r, SIG_CDPABREFERENCE, CDPABREFERENCE_SIZE);
  }
  void emptyText(chunkprocess_info* process) { last = GenerateCDTextToRec("", 0, fontTemplate(process), 0, import); }
};

// The current id is kept in two places, the reference template and wanted_pab_id. Both are set
// together so that they cannot disagree.
void setCurrentPabId(chunkprocess_info* process, WORD id) {
  putU16(process->pabreference_template, CDPABREFERENCE_PABID, id);
  process->wanted_pab_id = id;
}

/* The sides of "CellBorder=" (top, bottom, left, right: 0 none, 1 single,
 * 2 double) as the cell's border byte and border word. A character that
 * names no setting takes the side before it; a first one leaves every side
 * without a border. */
void decodeCellBorder(const char* value, BYTE* borderByte, WORD* borderWord) {
  // "1" ends after one character and the other sides copy the one before, so all four become 1:
  // the byte is 0x55 and the word 0x1111.
  int sides[4] = {0, 0, 0, 0};
  bool ended = false;
  for (int i = 0; i < 4; ++i) {
    // Once the terminator has been seen, value is not read again, so a string shorter than four
    // characters is never read past its end.
    const char c = ended ? '\0' : value[i];
    if (c == '\0') ended = true;
    int side;
    if (c == '0' || c == 'N' || c == 'n')
      side = 0;
    else if (c == '1' || c == 'S' || c == 's')
      side = 1;
    else if (c == '2' || c == 'D' || c == 'd')
      side = 2;
    else if (i == 0)
      break;
    else
      side = sides[i - 1];
    sides[i] = side;
  }
  // The byte packs two bits per side and the word four bits, both in the order left, right, top,
  // bottom from the low end. "12" gives top 1 and the rest 2: byte 0x9A, word 0x2122.
  const int top = sides[0], bottom = sides[1], left = sides[2], right = sides[3];
  *borderByte = (BYTE)(left | right << 2 | top << 4 | bottom << 6);
  *borderWord = (WORD)(left | right << 4 | top << 8 | bottom << 12);
}

/* The left margin a paragraph definition gives a table in it. */
WORD marginOfDefinition(const record_storage* d) {
  // A field past the end of a short record reads as 0, which the tests below treat as a flag that
  // is not set or a margin that is not given.
  auto word = [&](size_t at) -> WORD {
    return d->data != nullptr && d->length >= at + 2 ? getU16(d->data, at) : 0;
  };
  // The order of the tests is the priority: the first-line offset wins over the left offset, then
  // two flags force the default margin, and the plain margins count last, first line before left.
  const WORD flags2 = word(CDPABDEFINITION_FLAGS2);
  if (flags2 & 0x0010) return word(CDPABDEFINITION_FIRSTOFFSET);
  if (flags2 & 0x0004) return word(CDPABDEFINITION_LEFTOFFSET);
  if (flags2 & (0x0100 | 0x0200)) return kDefaultLeftMargin;
  const WORD first = word(CDPABDEFINITION_FIRSTLINELEFT);
  return first != 0 ? first : word(CDPABDEFINITION_LEFTMARGIN);
}

/* Left margin from the definition the reference at the entry point names. */
WORD entryLeftMargin(htmlimport_info* import, const record_storage* entry) {
  if (entry == nullptr || entry->signature != SIG_CDPABREFERENCE || entry->data == nullptr ||
      entry->length < CDPABREFERENCE_SIZE)
    return kDefaultLeftMargin;
  // The reference holds just an id, so the definition has to be looked up. An id without a
  // definition falls back to the default margin, like an entry that is no reference at all.
  const record_storage* d = ImportDefinitionById(import, getU16(entry->data, CDPABREFERENCE_PABID));
  return d != nullptr ? marginOfDefinition(d) : kDefaultLeftMargin;
}

/* A percentage width inside a cell or paragraph before the entry point:
 * true and the width when the nearest cell or definition has room. */
bool widthFromEnclosing(const record_storage* from, double percent, WORD* width) {
  // Walks backwards, so the first usable record is the closest one before the table. 50 percent
  // between margins 1440 and 10080 gives 0.5 * 8640 = 4320 twips.
  for (const record_storage* r = from; r != nullptr; r = r->previous) {
    if (r->data == nullptr) continue;
    if ((r->signature == SIG_CDTABLECELL || r->signature == SIG_CDNESTEDTABLECELL) &&
        r->length >= CDTABLECELL_RIGHTMARGIN + 2) {
      const WORD left = getU16(r->data, CDTABLECELL_LEFTMARGIN), right = getU16(r->data, CDTABLECELL_RIGHTMARGIN);
      // A cell without room ends the search, because going on would measure the table against
      // something outside that cell. A definition without room, below, is just skipped.
      if (right <= left) return false;
      *width = clampTwips(percent / 100.0 * (right - left));
      return true;
    }
    if (r->signature == SIG_CDPABDEFINITION && r->length >= CDPABDEFINITION_RIGHTMARGIN + 2) {
      const WORD left = getU16(r->data, CDPABDEFINITION_LEFTMARGIN);
      const WORD right = getU16(r->data, CDPABDEFINITION_RIGHTMARGIN);
      if (right <= left) continue;
      *width = clampTwips(percent / 100.0 * (right - left));
      return true;
    }
  }
  return false;
}

/* Space from an option in inches, else an attribute in pixels (x 20). */
WORD cellSpace(const char* options, const char* name, _node* node, const char* attribute, char* value) {
  // The option beats the attribute even when it yields 0. "0.1" inch becomes 144 twips after
  // rounding.
  if (option(options, name, value)) return clampTwips(std::floor(atof(value) * 1440.0 + 0.5));
  const char* a = FindAttrValuePtr(node, attribute);
  if (a != nullptr) {
    const long v = atol(a);
    // The pixel count is limited before it is multiplied, so the product stays well inside 32
    // bits. 2 pixels give 40 twips; anything from 3277 pixels up is held at 65535.
    return v <= 0 ? 0 : clampWord((DWORD)(v > 0xFFFF ? 0xFFFF : v) * 20);
  }
  return 0;
}

/* The table's alignment flag from its align attribute or its parent. */
WORD alignmentOf(_node* node) {
  const char* align = FindAttrValuePtr(node, "align");
  // An align attribute on the table itself settles the matter: with a value such as "left" the
  // result is 0 and the parent is not asked.
  if (align != nullptr) {
    if (strcasecmp(align, "center") == 0) return 0x1000;
    if (strcasecmp(align, "right") == 0) return 0x0020;
    return 0;
  }
  _node* parent = node->parent;
  if (startNamed(parent, "center")) return 0x1000;
  if (startNamed(parent, "div")) {
    const char* divAlign = FindAttrValuePtr(parent, "align");
    if (divAlign != nullptr && strcasecmp(divAlign, "center") == 0) return 0x1000;
    if (divAlign != nullptr && strcasecmp(divAlign, "right") == 0) return 0x0020;
  }
  return 0;
}

/* What the widths step settles. */
struct Widths {
  bool fixed = false;
};

// Starts from equal default columns, then applies the table's own width, then limits it to the
// enclosing table. The caller must run FindWidthsPerTable afterwards to bring the columns in line
// with that width.
Widths settleWidths(htmlimport_info* import, _internal_SESS* s, int level, _node* node, WORD columns,
                    record_storage* entry, char* value) {
  Widths w;
  s->table_width[level] = kDefaultTableWidth;
  for (WORD c = 0; c < columns && c < QX_TABLE_COLUMNS_MAX; ++c) {
    // The division needs columns to be nonzero, which GenerateSparseTable checks before calling.
    // Five columns get 17280 / 5 = 3456 twips each.
    s->column_width[level][c] = (WORD)(kDefaultTableWidth / columns);
    s->column_fixed[level][c] = 0;
  }
  value[0] = '\0';
  {
    DWORD allocated = 0;
    // A style width takes precedence over the width attribute. The text is copied into value
    // before the style string is freed, because text may point into that string.
    char* css = FindStyleValue(node, "width", &allocated, import->rule_sets[0], import->rule_sets[1]);
    const char* text = css != nullptr ? css : FindAttrValuePtr(node, "width");
    if (text != nullptr) {
      strncpy(value, text, 255);
      value[255] = '\0';
    }
    if (css != nullptr && allocated) MemFree(css);
  }
  if (value[0] != '\0') {
    // A width without a percent sign is turned into inches and then twips. A percentage is
    // resolved only for a nested table with something to measure against; otherwise the default
    // width stays and fixed remains false.
    if (strchr(value, '%') == nullptr) {
      w.fixed = true;
      s->table_width[level] = clampTwips((double)CalculatedMarginFloat(import, value, 12.0f) * 1440.0);
    } else if (level > 1 && entry != nullptr) {
      WORD width = 0;
      if (widthFromEnclosing(entry, atof(value), &width)) {
        s->table_width[level] = width;
        w.fixed = true;
      }
    }
    // The flag is global and is only ever set here, not cleared. Further on it changes the
    // pre-table flags, the fractional cell widths, the paragraph flags and whether an aligned
    // table is shifted.
    if (strcasecmp(value, "100%") == 0) global_adjustable_table = 1;
  }
  // A nested table may not be wider than the one around it, so the enclosing level's table_width
  // has to be settled before this runs. Being cut down counts as having a fixed width.
  if (level > 1 && s->table_width[level] > s->table_width[level - 1]) {
    s->table_width[level] = s->table_width[level - 1];
    w.fixed = true;
  }
  return w;
}

}  // namespace

// Writes the skeleton in chain order: opening paragraph, pre-table block, table start, the cells
// row by row with their own paragraph definitions, table end, and a closing paragraph. The caller
// must already have raised the table level and filled its span grid, since the cell loop reads
// spans and merge flags from there.
SWORD GenerateSparseTable(WORD columns, WORD rows, htmlimport_info* import, chunkprocess_info* process, _node* node,
                          WORD depth) {
  if (import == nullptr || process == nullptr || node == nullptr || import->session == nullptr ||
      import->session->internal == nullptr)
    return (SWORD)ERR_BAD_ARGUMENT;
  const int level = import->table_level;
  // Zero columns is refused here because the default column width is found by dividing by the
  // count.
  if (level < 1 || level > QX_TABLE_LEVELS || columns == 0) return (SWORD)ERR_BAD_ARGUMENT;
  LSXLsiSession* session = import->session;
  _internal_SESS* s = session->internal;
  /* The grid holds 64 columns and 256 rows; the walk imports a larger
   * table as paragraphs, so nothing past them is written. */
  if (columns > QX_TABLE_COLUMNS_MAX) columns = QX_TABLE_COLUMNS_MAX;
  // A cell record stores its row in one byte, so 256 rows, numbered 0 to 255, is also the most
  // that cells can name.
  if (rows > 256) rows = 256;
  // A level deeper than the stored grids has none. Its cells are then written with span 1 and no
  // merge flags, and are not indexed.
  tablegrid_info* grid = level <= HTMLIMPORT_TABLE_LEVELS ? &import->table_grid[level - 1] : nullptr;
  KindSlots kinds(import, level);
  const bool nested = level > 1;
  const char* options = import->options;
  // This is a session buffer shared by the option lookups below, so a value must be used before
  // the next lookup overwrites it.
  char* value = session->message3;
  Writer out{import};
  // Taken before anything is written, so that it names the record the table follows and not one of
  // the table's own. The margin and percentage lookups start from it.
  record_storage* entry = insertionPoint(import);

  /* Widths. */
  const Widths widths = settleWidths(import, s, level, node, columns, entry, value);
  char label[TAB_LABEL_SIZE] = {};
  _node* labelNode = nullptr;
  _node* first = node->first_child;
  const bool tabbed = first != nullptr && (IsTabRow(import, first, label, &labelNode) ||
                                           IsTabInsideRow(import, first, label));
  // Tested only when the table is not tabbed, so the two kinds exclude each other and the viewer
  // type set later is unambiguous.
  const bool caption = !tabbed && first != nullptr && IsCaptionRow(import, first, label, &labelNode);
  *kinds.tabbedAt = tabbed ? 1 : 0;
  *kinds.captionAt = caption ? 1 : 0;
  // Must follow settleWidths, because a fixed-width table's columns are scaled to the table width
  // settled there.
  FindWidthsPerTable(import, node, (BYTE)columns);
  const WORD tableWidth = s->table_width[level];

  /* Opening paragraph. */
  bool joined = false;
  // An empty text record right after a paragraph reference means the enclosing block has just
  // opened a paragraph with nothing in it. The table then takes over that paragraph instead of
  // adding a blank one above itself.
  record_storage* at = import->insert_after;
  _node* parent = node->parent;
  if (at != nullptr && (at->signature == SIG_CDTEXT || at->signature == SIG_CDTEXT_FFE4) &&
      at->length == HTMLIMPORT_TEXT_PREFIX && at->previous != nullptr &&
      at->previous->signature == SIG_CDPABREFERENCE &&
      (startNamed(parent, "div") || startNamed(parent, "p") || startNamed(parent, "center") ||
       startNamed(parent, "ol") || startNamed(parent, "ul"))) {
    joined = true;
    import->insert_after = at->previous;
    // The entry moves back to the reference, which is the record type entryLeftMargin needs to
    // find the paragraph's margin.
    entry = at->previous;
  }
  if (!joined) {
    // The id comes from the PABID option, else the current heading, else the level's remembered
    // paragraph, else 1. An option that is not a number reads as 0 and is turned into 1.
    WORD id = 0;
    if (option(options, "PABID=", value) && value[0] != '\0') {
      id = (WORD)atoi(value);
      if (id == 0) id = 1;
    } else if (import->heading_pabid != 0) {
      id = import->heading_pabid;
    } else if (*kinds.pabidAt != 0) {
      id = *kinds.pabidAt;
    } else {
      id = 1;
    }
    out.paragraph();
    out.reference(id);
  }

  /* Prefix block. */
  std::unique_ptr<char[]> borderText(new (std::nothrow) char[kBorderTextSize]);
  if (borderText == nullptr) return (SWORD)ERR_MEMORY;
  CalculateBorderSettingFromHTML(import, node, borderText.get(), kBorderTextSize, 0);
  // Decides whether the pre-table record is wrapped in a begin and end pair. The same flag guards
  // both ends, so they stay balanced; the pre-table record itself is written either way.
  const bool group = tabbed || joined || borderText[0] != '\0';
  if (group) out.last = GenerateCDBeginToRec(SIG_CDPRETABLEBEGIN, 1, import);

  WORD leftMargin = entryLeftMargin(import, entry);
  {
    BYTE pre[kPreTableRoom] = {};
    putU16(pre, CD_SIGNATURE, SIG_CDPRETABLEBEGIN);
    putU16(pre, CD_WORD_LENGTH, CDPRETABLEBEGIN_SIZE);
    // The count is one byte, so 256 rows are stored as 255; a plain cast would store 0.
    putU8(pre, CDPRETABLEBEGIN_ROWS, (BYTE)(rows > 255 ? 255 : rows));
    putU8(pre, CDPRETABLEBEGIN_COLUMNS, (BYTE)columns);
    DWORD pretableFlags = global_adjustable_table ? 1 : 0;
    // One bit per fixed-width column: columns 0 to 31 in the first word, 32 to 63 in the second.
    // Column 35 sets bit 3 of sizing2.
    DWORD sizing1 = 0, sizing2 = 0;
    for (WORD c = 0; c < columns && c < QX_TABLE_COLUMNS_MAX; ++c)
      if (s->column_fixed[level][c]) (c < 32 ? sizing1 : sizing2) |= (DWORD)1 << (c % 32);
    putU32(pre, CDPRETABLEBEGIN_FLAGS, pretableFlags);
    putU32(pre, CDPRETABLEBEGIN_SIZING1, sizing1);
    putU32(pre, CDPRETABLEBEGIN_SIZING2, sizing2);
    if (options != nullptr)
      ApplyPropertiesToTableRecord(session, process, SIG_CDPRETABLEBEGIN, pre, sizeof pre, options, 1);
    // Set after the options have been applied, so the recognised tab or caption kind wins over a
    // viewer type they may have put there.
    if (tabbed) putU8(pre, CDPRETABLEBEGIN_VIEWERTYPE, 4);
    if (caption) putU8(pre, CDPRETABLEBEGIN_VIEWERTYPE, 8);
    if (option(options, "TableMarginLeft=", value))
      leftMargin = clampTwips(atof(value) * 1440.0);
    if (option(options, "TableWidth=", value) && strncasecmp(value, "FIT", 3) == 0 &&
        strcasecmp(value, "FIT_TO_WINDOW") == 0) {
      // The flags are read back from the record, not taken from the local variable, because the
      // options may have changed them in the meantime.
      pretableFlags = qxbytes::getU32(pre, CDPRETABLEBEGIN_FLAGS) | 1;
      putU32(pre, CDPRETABLEBEGIN_FLAGS, pretableFlags);
      if (!widths.fixed || tableWidth == 0) leftMargin = 1080;
    }
    // Applied options can lengthen the record and update its header. A length outside the buffer
    // or below the fixed part is replaced by the fixed size.
    WORD length = getU16(pre, CD_WORD_LENGTH);
    if (length < CDPRETABLEBEGIN_SIZE || length > sizeof pre) length = CDPRETABLEBEGIN_SIZE;
    out.put(pre, SIG_CDPRETABLEBEGIN, length);
    // The node keeps the first pre-table record written for it; a later pass does not replace it.
    if (node->cd_record == nullptr && out.last == NOERROR) node->cd_record = import->latest_record;
  }
  /* Width: the fixed width, else what the margins leave. */
  WORD width;
  // This width serves only the alignment shift further down. With a left margin of 1440,
  // TableMarginRight=7.5 gives 10800 - 1440 = 9360, and without the option it is 12240 - 1440 =
  // 10800.
  if (widths.fixed && tableWidth != 0)
    width = tableWidth;
  else if (option(options, "TableMarginRight=", value))
    width = clampTwips(atof(value) * 1440.0 - leftMargin);
  else
    width = leftMargin < 12240 ? (WORD)(12240 - leftMargin) : 0;
  // A table fitted to the window gets 17280, which is over the 15839 limit of the alignment shift,
  // so its cells stay where the left margin puts them.
  if (option(options, "TableWidth=", value) && strcasecmp(value, "FIT_TO_WINDOW") == 0 &&
      (!widths.fixed || tableWidth == 0))
    width = kDefaultTableWidth;

  if (group) {
    // The extension record carries the font of the tab or caption label, so it is written only
    // when a recogniser handed back the node holding that label.
    if (labelNode != nullptr) {
      BYTE ext[CDTABLEDATAEXTENSION_GENERATED_SIZE] = {};
      putU16(ext, CD_SIGNATURE, SIG_CDTABLEDATAEXTENSION);
      putU16(ext, CD_WORD_LENGTH, CDTABLEDATAEXTENSION_GENERATED_SIZE);
      putU16(ext, CDTABLEDATAEXTENSION_FONTLENGTH, 14);
      CalculateFontIDFromSpan(process, import, labelNode, ext + CDTABLEDATAEXTENSION_TABFONT,
                              ext + CDTABLEDATAEXTENSION_TABFONTCOLOR, 1);
      out.put(ext, SIG_CDTABLEDATAEXTENSION, CDTABLEDATAEXTENSION_GENERATED_SIZE);
    }
    CalculateBorderSettingFromHTML(import, node, borderText.get(), kBorderTextSize, 0);
    // Only the presence of these options matters here; the values left in the buffer are not used.
    // They call for a border record even when the HTML gives no border.
    const bool borderOptions = options != nullptr && (option(options, "BorderColor=", value) ||
                                                      option(options, "BorderEffects=", value) ||
                                                      stristr(options, "BorderThickness") != nullptr);
    if (borderText[0] != '\0' || borderOptions) {
      BYTE border[CDBORDERINFO_SIZE] = {};
      putU16(border, CD_SIGNATURE, SIG_CDBORDERINFO);
      putU16(border, CD_WORD_LENGTH, CDBORDERINFO_SIZE);
      if (options != nullptr) ApplyPropertiesToBorderRecord(session, SIG_CDBORDERINFO, border, options, 1);
      import->result = (SWORD)ApplyPropertiesToBorderRecord(session, SIG_CDBORDERINFO, border, borderText.get(), 0);
      out.put(border, SIG_CDBORDERINFO, CDBORDERINFO_SIZE);
    }
    out.last = GenerateCDEnd(SIG_CDPRETABLEBEGIN, 1, &process->output);
  }

  /* Table start. */
  WORD horizontal2 = cellSpace(options, "cellspacing=", node, "cellspacing", value);
  WORD vertical2 = cellSpace(options, "cellpadding=", node, "cellpadding", value);
  // The table start has a single spacing for all cells, so the first cell's style stands for the
  // whole table. Its padding-top replaces the vertical spacing and its padding-right the
  // horizontal one, when given.
  _node* firstCell = FindTagRecursively(node->first_child, "td", "th", nullptr, nullptr);
  if (firstCell != nullptr) {
    for (int side = 0; side < 2; ++side) {
      WORD kind = 0;
      DWORD allocated = 0;
      char* padding = StyleAttrElem(firstCell, side == 0 ? "padding-top" : "padding-right", nullptr, nullptr, nullptr,
                                    nullptr, nullptr, &kind, 0, &allocated, import->rule_sets[0],
                                    import->rule_sets[1]);
      if (padding != nullptr) {
        const WORD twips = clampTwips(std::floor((double)CalculatedMarginFloat(import, padding, 0.0f) * 1440.0 + 0.5));
        (side == 0 ? vertical2 : horizontal2) = twips;
        if (allocated) MemFree(padding);
      }
    }
  }
  const WORD beginSignature = nested ? SIG_CDNESTEDTABLEBEGIN : SIG_CDTABLEBEGIN;
  WORD tableFlags = 0x0002;
  if (options == nullptr || global_adjustable_table) tableFlags |= 0x0001;
  if (tabbed || caption) tableFlags |= 0x0040;
  const WORD alignment = alignmentOf(node);
  tableFlags |= alignment;
  {
    BYTE begin[CDTABLEBEGIN_SIZE] = {};
    putU8(begin, CD_SIGNATURE, (BYTE)beginSignature);
    putU8(begin, CD_BYTE_LENGTH, CDTABLEBEGIN_SIZE);
    putU16(begin, CDTABLEBEGIN_LEFTMARGIN, leftMargin);
    // The main spacing fields have minimums of 40 and 60, while the V4 fields keep the value as
    // found. A cellspacing of 1 gives 20 twips, stored as 40 here and as 20 in the V4 field.
    putU16(begin, CDTABLEBEGIN_HORIZSPACE, horizontal2 > 40 ? horizontal2 : 40);
    putU16(begin, CDTABLEBEGIN_VERTSPACE, vertical2 > 60 ? vertical2 : 60);
    putU16(begin, CDTABLEBEGIN_V4HORIZSPACE, horizontal2);
    putU16(begin, CDTABLEBEGIN_V4VERTSPACE, vertical2);
    putU16(begin, CDTABLEBEGIN_FLAGS, tableFlags);
    if (options != nullptr)
      ApplyPropertiesToTableRecord(session, process, beginSignature, begin, CDTABLEBEGIN_SIZE, options, 1);
    /* Cells of an aligned top-level table move; the start record keeps
     * the margin it was written with. */
    if (!global_adjustable_table && level == 1 && alignment != 0 && (DWORD)width + leftMargin <= 15839) {
      // The condition above keeps width below 15840, so neither subtraction can wrap. Width 8640
      // with margin 1440 is moved to 1440 + 7200 / 2 = 5040 when centred and to 15840 - 8640 =
      // 7200 when right-aligned.
      if (alignment == 0x1000)
        leftMargin = (WORD)(leftMargin + (15840 - width) / 2);
      else
        leftMargin = (WORD)(15840 - width);
      if (leftMargin < kDefaultLeftMargin) leftMargin = kDefaultLeftMargin;
    }
    out.put(begin, beginSignature, CDTABLEBEGIN_SIZE);
  }

  /* Cell borders, the same for every cell. */
  SetLastPABID(process);
  BYTE borderByte = 0;
  WORD borderWord = 0;
  if (option(options, "CellBorder=", value)) decodeCellBorder(value, &borderByte, &borderWord);

  /* Cells. */
  const WORD cellSignature = nested ? SIG_CDNESTEDTABLECELL : SIG_CDTABLECELL;
  // Cell positions use the spacing as found, not the minimum of 40 written to the table start.
  const WORD space = horizontal2;
  WORD cellRgb = 0;
  DWORD cellColour = 0;
  bool haveCellColour = false;
  // A colour value of 0 counts as no colour, so no colour record is written for it.
  if (option(options, "CellColor=", value) && ParseColorString(value, &cellRgb, &cellColour) == NOERROR &&
      cellColour != 0)
    haveCellColour = true;
  // The index is cleared before the first cell is written, so that no pointer left by an earlier
  // table at this level can be found. The node and row count tell whose cells it now holds.
  if (grid != nullptr) {
    grid->indexed_table = node;
    grid->indexed_rows = rows;
    for (WORD r = 0; r < rows; ++r) memset(grid->cell_record[r], 0, sizeof grid->cell_record[r]);
  }
  const bool preBlock = startNamed(node, "pre");
  for (WORD r = 0; r < rows; ++r) {
    // p is the left edge of the current column. q stays behind while cells are flagged as merged
    // to the right. With 2000-twip columns from 1440 and column 0 flagged, column 1 has p = 3485
    // but q = 1440.
    DWORD p = leftMargin, q = leftMargin;
    for (WORD c = 0; c < columns; ++c) {
      const WORD w = s->column_width[level][c];
      // The column's share of the table on a scale of 28800, used only for an adjustable table. A
      // 3456 column in a 17280 table gets 5760. The product of a 16-bit width and 28800 still fits
      // in 32 bits.
      const WORD fraction =
          global_adjustable_table && tableWidth != 0 ? clampWord((DWORD)w * 28800u / tableWidth) : 0;
      const BYTE columnSpan = grid != nullptr ? grid->column_span[r][c] : 0;
      const BYTE rowSpan = grid != nullptr ? grid->row_span[r][c] : 0;
      const WORD flags = grid != nullptr ? grid->cell_flags[r][c] : 0;
      const WORD left = clampWord(space + p);
      // A cell with a column span starts its paragraph at q, so its text can use the columns
      // merged into it; the cell record itself keeps its own column's left edge.
      const WORD start = clampWord(space + (columnSpan != 0 ? q : p));
      const WORD right = clampWord(space + p + w);
      if (level < QX_CELL_EDGE_LEVELS) process->cell_right_edge[level] = right;
      p += (DWORD)w + kCellGap;
      if ((flags & CELL_MERGED_RIGHT) == 0) q += (DWORD)w + kCellGap;

      BYTE cell[CDTABLECELL_SIZE] = {};
      putU8(cell, CD_SIGNATURE, (BYTE)cellSignature);
      putU8(cell, CD_BYTE_LENGTH, CDTABLECELL_SIZE);
      putU8(cell, CDTABLECELL_ROW, (BYTE)r);
      putU8(cell, CDTABLECELL_COLUMN, (BYTE)c);
      putU16(cell, CDTABLECELL_LEFTMARGIN, left);
      putU16(cell, CDTABLECELL_RIGHTMARGIN, right);
      putU16(cell, CDTABLECELL_FRACTWIDTH, fraction);
      putU8(cell, CDTABLECELL_BORDER, borderByte);
      // Only the two merge bits pass from the grid to the record; other grid flags must not leak
      // into this byte.
      putU8(cell, CDTABLECELL_FLAGS, (BYTE)(0x02 | (flags & (CELL_MERGED_RIGHT | CELL_MERGED_DOWN))));
      putU16(cell, CDTABLECELL_V42BORDER, borderWord);
      // A grid entry of 0 means no span was recorded and is written as 1.
      putU8(cell, CDTABLECELL_ROWSPAN, rowSpan != 0 ? rowSpan : 1);
      putU8(cell, CDTABLECELL_COLSPAN, columnSpan != 0 ? columnSpan : 1);
      // latest_record is this cell only if the write succeeded, so a failed write leaves the index
      // entry null. Cells covered by a merge are indexed as well, as each has its own record.
      if (out.put(cell, cellSignature, CDTABLECELL_SIZE) == NOERROR && grid != nullptr && r < 256 &&
          c < HTMLIMPORT_GRID_COLUMNS)
        grid->cell_record[r][c] = import->latest_record;
      out.paragraph();

      BYTE definition[CDPABDEFINITION_PIECE3_END] = {};
      putU16(definition, CD_SIGNATURE, SIG_CDPABDEFINITION);
      putU16(definition, CD_WORD_LENGTH, CDPABDEFINITION_PIECE3_END);
      // Each cell gets its own paragraph definition under a new id, because its margins depend on
      // its column and spans. The definition goes out before the reference that names it.
      const WORD id = ImportNextPabId(import, &process->last_pab_id);
      putU16(definition, CDPABDEFINITION_PABID, id);
      putU16(definition, CDPABDEFINITION_LEFTMARGIN, start);
      putU16(definition, CDPABDEFINITION_FIRSTLINELEFT, start);
      putU16(definition, CDPABDEFINITION_RIGHTMARGIN, right);
      putU16(definition, CDPABDEFINITION_FLAGS, kCellParagraphFlags);
      putU16(definition, CDPABDEFINITION_FLAGS2, global_adjustable_table ? kCellParagraphFlags2Fit : kCellParagraphFlags2);
      putU16(definition, CDPABDEFINITION_RIGHTPERCENT, 100);
      putU32(definition, CDPABDEFINITION_EXTENSION, 1);
      putU32(definition, CDPABDEFINITION_EXTENSIONFLAGS, 4);
      out.put(definition, SIG_CDPABDEFINITION, CDPABDEFINITION_PIECE3_END);
      out.reference(id);

      // A column with its own text in the session gets just the cell and its paragraph here; the
      // empty text, the pre content and the colour record are all skipped for it.
      if (c < QX_TABLE_COLUMNS_MAX && s->table_column_text[c] != nullptr) continue;
      out.emptyText(process);
      // The node may be a pre element instead of a table. Its children are then walked at once,
      // inside the cell just opened, one depth further down.
      if (preBlock && node->first_child != nullptr) RecurseOnParsedHTML(process, import, node->first_child, depth + 1);
      if (haveCellColour) out.last = GenerateCDColorValue((BYTE)SIG_CDTABLECELL_COLOR, cellColour, 0x0001, &process->output);
    }
  }

  /* Closing. */
  const WORD endSignature = nested ? SIG_CDNESTEDTABLEEND : SIG_CDTABLEEND;
  {
    BYTE end[CDTABLEEND_SIZE] = {};
    putU8(end, CD_SIGNATURE, (BYTE)endSignature);
    if (debug_level > 2)
      AddInLogMessageText("%s: Sig=%ld Len=%ld sizeof=%ld", NOERROR, nested ? "NestedTableEnd" : "TableEnd",
                          (long)end[CD_SIGNATURE], (long)end[CD_BYTE_LENGTH], (long)CDTABLEEND_SIZE);
    putU8(end, CD_BYTE_LENGTH, CDTABLEEND_SIZE);
    out.put(end, endSignature, CDTABLEEND_SIZE);
  }
  // The signature is checked because, if the end record could not be written, latest_record would
  // still be something earlier in the chain.
  if (import->latest_record != nullptr && (import->latest_record->signature == SIG_CDTABLEEND ||
                                           import->latest_record->signature == SIG_CDNESTEDTABLEEND))
    *kinds.endAt = import->latest_record;
  out.paragraph();
  if (nested) {
    // After a nested table the surrounding paragraph resumes. Its definition is searched
    // backwards, and offsets of at least 1440 are reduced by 1440 (2160 becomes 720) in a copy
    // with a new id, so the definition already in the chain stays as it is.
    const STATUS st = RetrievePABDEF(*kinds.pabidAt, QX_PABSEARCH_BACKWARD, process);
    import->result = (SWORD)st;
    const WORD id = ImportNextPabId(import, &process->last_pab_id);
    BYTE* d = process->retrieved_pabdef;
    const WORD length = getU16(d, CD_WORD_LENGTH);
    // The length is tested first: it must reach past the basic definition for the offsets to be
    // present, and must not exceed the host size, which is also the size of the local copy.
    if (st == NOERROR && length > CDPABDEFINITION_SIZE && length <= QX_PABDEF_HOST_SIZE &&
        (getU16(d, CDPABDEFINITION_LEFTOFFSET) >= kCellOffset || getU16(d, CDPABDEFINITION_FIRSTOFFSET) >= kCellOffset)) {
      for (size_t offset : {(size_t)CDPABDEFINITION_LEFTOFFSET, (size_t)CDPABDEFINITION_FIRSTOFFSET}) {
        const WORD v = getU16(d, offset);
        if (v >= kCellOffset) putU16(d, offset, (WORD)(v - kCellOffset));
      }
      BYTE copy[QX_PABDEF_HOST_SIZE];
      memcpy(copy, d, length);
      putU16(copy, CD_SIGNATURE, SIG_CDPABDEFINITION);
      putU16(copy, CDPABDEFINITION_PABID, id);
      out.put(copy, SIG_CDPABDEFINITION, length);
      *kinds.pabidAt = id;
      setCurrentPabId(process, id);
    }
  }
  // Reads the level's slot at this point because the nested branch may just have put a new id
  // there. The empty text after it gives the content following the table a run to continue from.
  out.reference(*kinds.pabidAt);
  out.emptyText(process);
  return (SWORD)out.last;
}

namespace {

/* A record whose text comes from the document, built in a block sized for
 * it: the header, the fields `fill` sets, the text at textAt and a zero
 * byte to an even length. 257 when it would pass the largest record. */
STATUS writeTextRecord(htmlimport_info* import, WORD signature, size_t textAt, const char* text, size_t length,
                       void (*fill)(BYTE* record, WORD length)) {
  if (import == nullptr || (text == nullptr && length != 0)) return ERR_BAD_ARGUMENT;
  // Tested before the sum below, so that a huge length cannot wrap around and pass as a small
  // total.
  if (length > CD_RECORD_MAX) return ERR_GENERAL;
  // Rounds up to an even size. With the text at offset 12, five characters make 17 and are stored
  // as 18, while four make exactly 16 and get no padding.
  const size_t total = (textAt + length + 1) & ~(size_t)1;
  if (total > CD_RECORD_MAX) return ERR_GENERAL;
  // The block is zeroed on allocation, which supplies the padding byte and leaves fields that fill
  // does not set at 0.
  std::unique_ptr<BYTE[]> record(new (std::nothrow) BYTE[total]());
  if (record == nullptr) return ERR_MEMORY;
  BYTE* r = record.get();
  putU16(r, CD_SIGNATURE, signature);
  putU16(r, CD_WORD_LENGTH, (WORD)total);
  fill(r, (WORD)length);
  if (length != 0) memcpy(r + textAt, text, length);
  return CopyCDUpdatedToRec(reinterpret_cast<const char*>(r), signature, total, import);
}

}  // namespace

// The name is stored by length without a terminator, so the length field set here is what tells a
// reader where it ends. The lambda captures nothing, as it must to convert to the plain function
// pointer.
STATUS GenerateCellImageReference(htmlimport_info* import, const char* name, size_t length) {
  return writeTextRecord(import, SIG_CDRESOURCE_FF78, CDRESOURCE_NAMEDELEMENT_NAME, name, length, [](BYTE* r, WORD n) {
    putU16(r, CDRESOURCE_TYPE, CDRESOURCE_TYPE_NAMEDELEMENT);
    putU16(r, CDRESOURCE_CLASS, CDRESOURCE_CLASS_IMAGE);
    putU16(r, CDRESOURCE_LENGTH1, n);
  });
}

// Only the style length is filled in. The record's other fields stay 0, and the style text starts
// directly at the text offset.
STATUS GenerateCellStyleIdName(htmlimport_info* import, const char* style, size_t length) {
  return writeTextRecord(import, SIG_CDTABLECELL_IDNAME, CDIDNAME_TEXT, style, length,
                         [](BYTE* r, WORD n) { putU16(r, CDIDNAME_STYLELENGTH, n); });
}
