/*
 * Table analysis of the HTML import (table_analysis.h): row and column
 * counts, span placement into the level's grid, the cell finder, column
 * widths and the neighbour cells.
 *
 * The grid is 256 rows by 64 columns. Every span is clipped to the columns
 * and rows left of the grid, counts stop at 255, and no loop reads or
 * writes a position outside the grid, whatever the document says.
 */
#include "html/import/table_analysis.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/session/import_output.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/record_chain.h"
#include "html/cleaner/markweave.h"
#include "html/import/css_style.h"
#include "html/import/css_units.h"
#include "html/import/html_import.h"
#include "html/import/recognisers.h"
#include "html/import/tree_queries.h"
#include "html/import/tree_walk.h"
#include "platform/addin.h"
#include "platform/cdrecords.h"
#include "qxplenimar/lsxsessi.h"

namespace {

using treewalk::isElement;
using treewalk::named;
using treewalk::startNamed;

constexpr int kGridRows = 256;
constexpr int kGridColumns = HTMLIMPORT_GRID_COLUMNS;
constexpr int kCountMax = 255;

bool hasTag(const _node* n, const _tagdef* tag) { return n != nullptr && tag != nullptr && n->tag == tag; }
bool isCellTag(const _node* n) { return hasTag(n, tag_td) || hasTag(n, tag_th); }
bool isCellName(const _node* n) { return startNamed(n, "td") || startNamed(n, "th"); }
bool isRowGroup(const _node* n) { return hasTag(n, tag_tbody) || hasTag(n, tag_thead) || hasTag(n, tag_tfoot); }

/* atoi of an attribute's value; `absent` without the attribute, `empty`
 * for one without a value. */
long attributeNumber(_node* n, const char* name, long absent, long empty) {
  _attval* a = FindAttr(n, name);
  if (a == nullptr) return absent;
  if (a->value == nullptr || a->value[0] == '\0') return empty;
  return atol(a->value);
}

int clampInt(long v, int low, int high) { return v < low ? low : v > high ? high : (int)v; }

BYTE saturate(long v) { return (BYTE)clampInt(v, 0, kCountMax); }

tablegrid_info* currentGrid(htmlimport_info* import) {
  const int level = import->table_level;
  if (level < 1 || level > HTMLIMPORT_TABLE_LEVELS) return nullptr;
  return &import->table_grid[level - 1];
}

/* Level index of the session's width tables, 0 when outside them. */
int widthLevel(const htmlimport_info* import) {
  return import->table_level >= 1 && import->table_level <= QX_TABLE_LEVELS ? import->table_level : 0;
}

bool tabbedAt(const htmlimport_info* import) {
  const int l = import->table_level;
  return l >= 1 && l <= HTMLIMPORT_KIND_LEVELS && import->tabbed_table[l - 1] != 0;
}
bool captionAt(const htmlimport_info* import) {
  const int l = import->table_level;
  return l >= 1 && l <= HTMLIMPORT_KIND_LEVELS && import->caption_table[l - 1] != 0;
}

/* Walks the children of a table, entering one level of row groups (and,
 * for the span analysis, colgroups): the next element to look at. */
struct TableChildren {
  _node* at;
  _node* resume = nullptr;
  bool inGroup = false;
  bool enterColgroups;
  TableChildren(_node* first, bool colgroups) : at(first), enterColgroups(colgroups) {}
  _node* next() {
    for (;;) {
      if (at == nullptr) {
        if (!inGroup) return nullptr;
        inGroup = false;
        at = resume;
        continue;
      }
      _node* n = at;
      at = at->next;
      if (!isElement(n)) continue;
      if (!inGroup && (isRowGroup(n) || (enterColgroups && hasTag(n, tag_colgroup)))) {
        inGroup = true;
        resume = at;
        at = n->first_child;
        continue;
      }
      return n;
    }
  }
};

/* The scan of one row with wide counts: column spans clipped to the
 * columns left of the grid (a cell always counts at least one). */
void scanRow(_node* first, long* minimum, long* maximum, long* columns) {
  *minimum = 0;
  *maximum = 0;
  *columns = 0;
  for (_node* n = first; n != nullptr; n = n->next) {
    if (!isElement(n) || named(n, "table")) continue;
    if (named(n, "tr")) return;
    if (!isCellName(n)) continue;
    long span = 1;
    bool spansRows = false;
    for (_attval* a = n->attributes; a != nullptr; a = a->next) {
      if (a->name == nullptr) continue;
      if (strcasecmp(a->name, "colspan") == 0 && a->value != nullptr) {
        const long v = atol(a->value);
        if (v > 1) span = v;
      } else if (strcasecmp(a->name, "rowspan") == 0 && a->value != nullptr) {
        const long v = atol(a->value);
        if (v == 0) continue;
        const long r = clampInt(v, 1, kCountMax);
        spansRows = true;
        if (*minimum == 0 || r < *minimum) *minimum = r;
        if (r > *maximum) *maximum = r;
      }
    }
    const long left = kGridColumns - *columns;
    *columns += left >= 1 && span > left ? left : (left >= 1 ? span : 1);
    if (!spansRows) *minimum = 1;
  }
  if (*minimum == 0) *minimum = 1;
  if (*maximum == 0) *maximum = 1;
}

/* The columns of rows as their cells land: each cell at the next position
 * no row span from an earlier row covers, so a row that a span pushes
 * along is as wide as the span makes it. Spans are clipped as the grid
 * clips them; positions past the count's limit are not followed. */
class SpanColumns {
 public:
  /* The row's end: its last cell's position after its span. */
  long row(_node* first) {
    long position = 0, end = 0;
    for (_node* n = first; n != nullptr; n = n->next) {
      if (!isElement(n) || named(n, "table")) continue;
      if (named(n, "tr")) break;
      if (!isCellName(n)) continue;
      while (position < kCountMax && covered_[position] > 0) ++position;
      long span = attributeNumber(n, "colspan", 1, 1);
      if (span < 1) span = 1;
      const long left = kGridColumns - position;
      if (left >= 1 && span > left) span = left;
      if (left < 1) span = 1;
      long rows = attributeNumber(n, "rowspan", 1, 1);
      if (rows < 1) rows = 1;
      if (rows > kCountMax) rows = kCountMax;
      for (long c = position; c < position + span && c < kCountMax; ++c)
        if (rows - 1 > next_[c]) next_[c] = rows - 1;
      position += span;
      end = position;
    }
    // The spans of this row start covering with the next one.
    for (long c = 0; c < kCountMax; ++c) {
      if (covered_[c] > 0) --covered_[c];
      if (next_[c] > covered_[c]) covered_[c] = next_[c];
      next_[c] = 0;
    }
    return end;
  }

 private:
  long covered_[kCountMax] = {};  // rows still covered below, by position
  long next_[kCountMax] = {};     // the same for spans of the row being read
};

/* The table's counts with wide numbers; rows stop growing once past the
 * grid's limit. */
void countTable(htmlimport_info* import, _node* first, long* rowsOut, long* columnsOut) {
  long columns = 1, rows = 0, filler = 0;
  SpanColumns spans;
  const bool tabbed =
      first != nullptr && (IsTabRow(import, first, nullptr, nullptr) || IsTabInsideRow(import, first, nullptr));
  const bool caption = !tabbed && first != nullptr && IsCaptionRow(import, first, nullptr, nullptr);
  TableChildren children(first, false);
  for (_node* n = children.next(); n != nullptr; n = children.next()) {
    if (hasTag(n, tag_table) || hasTag(n, tag_colgroup) || !named(n, "tr")) continue;
    if (tabbed && IsTabRow(import, n, nullptr, nullptr)) continue;
    if (caption && IsCaptionRow(import, n, nullptr, nullptr)) continue;
    _node* only = n->first_child != nullptr && n->first_child == n->last_child ? n->first_child : nullptr;
    if (filler > 0 && only != nullptr && isElement(only) && only->first_child == nullptr) {
      --filler;
      spans.row(n->first_child);  // still a row the spans above reach into
      continue;
    }
    long minimum, maximum, rowColumns;
    scanRow(n->first_child, &minimum, &maximum, &rowColumns);
    const long pushed = spans.row(n->first_child);
    if (pushed > rowColumns) rowColumns = pushed;
    /* A row span takes no more rows than the count has left. */
    const long left = kCountMax - rows;
    rows += left >= 1 && minimum > left ? left : minimum;
    if (minimum > 0) filler = minimum - 1;
    if (rowColumns > columns) columns = rowColumns;
  }
  *rowsOut = rows;
  *columnsOut = columns;
}

const char* programName(htmlimport_info* import) {
  LSXLsiSession* s = import != nullptr ? import->session : nullptr;
  return ProductLabel(s);
}

/* The element's width text: its CSS width, else its width attribute (a
 * pool-free copy into out); empty when it has neither. */
void widthText(htmlimport_info* import, _node* n, char* out, size_t size) {
  out[0] = '\0';
  DWORD allocated = 0;
  char* css = FindStyleValue(n, "width", &allocated, import->rule_sets[0], import->rule_sets[1]);
  const char* text = css != nullptr ? css : FindAttrValuePtr(n, "width");
  if (text != nullptr) {
    strncpy(out, text, size - 1);
    out[size - 1] = '\0';
  }
  if (css != nullptr && allocated) MemFree(css);
}

WORD twipsOf(double v) {
  if (!(v > 0)) return 0;
  return v >= 65535.0 ? (WORD)65535 : (WORD)v;
}

/* A column's width from its width text: true when the text set it. */
bool columnWidthFromText(htmlimport_info* import, const char* text, WORD tableWidth, BYTE columns, WORD* width) {
  if (text[0] < '0' || text[0] > '9') return false;
  if (strchr(text, '%') != nullptr) {
    *width = twipsOf(atof(text) / 100.0 * tableWidth);
  } else {
    const float inches = CalculatedMarginFloat(import, text, 6.0f / (float)(columns != 0 ? columns : 1));
    *width = twipsOf((double)inches * 1440.0);
  }
  return true;
}

/* The grid position of a cell by the placement rules, or false when the
 * node is no cell of a row of a table. */
/* The first position from `from` on in the row that no cell of an earlier
 * row covers (from itself without the level's grid or past it). */
long freeColumn(const tablegrid_info* grid, long row, long from) {
  if (grid == nullptr || row < 0 || row >= kGridRows) return from;
  while (from >= 0 && from < kGridColumns && (grid->cell_flags[row][from] & CELL_COVERED_ABOVE) != 0) ++from;
  return from;
}

bool locateCell(_node* node, htmlimport_info* import, int skipTabRows, int skipCaptionRows, long* rowOut,
                long* columnOut, _node** tableOut) {
  _node* row = nullptr;
  if (isCellName(node))
    row = node->parent;
  else if (startNamed(node, "tr"))
    row = node;
  if (!startNamed(row, "tr")) return false;
  _node* table = row->parent;
  if (table != nullptr && isElement(table) && !named(table, "table")) table = table->parent;
  if (!startNamed(table, "table")) return false;

  long r = 0;
  for (_node* n = row->parent->first_child; n != nullptr && n != row; n = n->next) {
    if (!startNamed(n, "tr")) continue;
    if (skipTabRows && IsTabRow(import, n, nullptr, nullptr)) continue;
    if (skipCaptionRows && IsCaptionRow(import, n, nullptr, nullptr)) continue;
    ++r;
  }
  tablegrid_info* grid = currentGrid(import);
  const long gridRow = r;
  long column = 0;
  _node* cell = node;
  if (node == row) {
    column = 1;
    cell = row->first_child;
  } else {
    /* The cells before it, each at the next position that no cell of an
     * earlier row covers, then its own such position. */
    _node* n = row->first_child;
    for (; n != nullptr && n != node; n = n->next) {
      if (!isCellName(n)) continue;
      column = freeColumn(grid, gridRow, column);
      column += 1;
      if (FindAttr(n, "colspan") != nullptr) column += attributeNumber(n, "colspan", 1, 0) - 1;
      if (column > 0x7FFF) column = 0x7FFF;
      if (column < 0) column = 0;
    }
    if (n == nullptr) return false;
    column = freeColumn(grid, gridRow, column);
  }

  const long shift = 0;
  if (cell != nullptr && isElement(cell)) {
    /* Spans as the placement clips them. */
    if (FindAttr(cell, "colspan") != nullptr) {
      const long cs = attributeNumber(cell, "colspan", 1, 1);
      const long left = kGridColumns - (column + shift);
      if (cs > 1) column += left > 1 ? (cs < left ? cs : left) - 1 : 0;
    }
    if (FindAttr(cell, "rowspan") != nullptr) {
      const long rs = attributeNumber(cell, "rowspan", 1, 1);
      const long left = kGridRows - r < kCountMax ? kGridRows - r : kCountMax;
      if (rs > 1) r += left > 1 ? (rs < left ? rs : left) - 1 : 0;
    }
  }
  /* A row span ends with the table's last row, as the grid's does. */
  if (grid != nullptr && grid->indexed_table == table && gridRow < grid->indexed_rows && r >= grid->indexed_rows)
    r = grid->indexed_rows - 1;
  *rowOut = r;
  *columnOut = column + shift;
  *tableOut = table;
  return true;
}

bool isCellSignature(WORD s) { return s == SIG_CDTABLECELL || s == SIG_CDNESTEDTABLECELL; }
bool isTableEndSignature(WORD s) { return s == SIG_CDTABLEEND || s == SIG_CDNESTEDTABLEEND; }

/* The last record of the cell whose record is `cell`. */
record_storage* lastOfCell(record_storage* cell) {
  record_storage* r = cell;
  while (r->next != nullptr && !isCellSignature((WORD)r->next->signature) &&
         !isTableEndSignature((WORD)r->next->signature))
    r = r->next;
  return r;
}

/* The search of the chain from the table's prefix record, for a table the
 * level's index does not hold. */
record_storage* searchChainForCell(record_storage* from, long row, long column) {
  int depth = 0;
  for (record_storage* r = from; r != nullptr; r = r->next) {
    const WORD s = (WORD)r->signature;
    if (s == SIG_CDTABLEBEGIN || s == SIG_CDNESTEDTABLEBEGIN) {
      ++depth;
    } else if (isTableEndSignature(s)) {
      if (--depth <= 0) return nullptr;
    } else if (depth == 1 && isCellSignature(s) && r->length >= CDTABLECELL_SIZE && r->data != nullptr &&
               (BYTE)r->data[CDTABLECELL_ROW] == row && (BYTE)r->data[CDTABLECELL_COLUMN] == column) {
      return r;
    }
  }
  return nullptr;
}

/* The row of a node (the node or its nearest tr ancestor, a cell met
 * first) and the cell of that row the node is or lies in. */
bool rowAndCell(_node* node, _node** rowOut, _node** cellOut) {
  _node* cell = nullptr;
  for (_node* n = node; n != nullptr; n = n->parent) {
    if (hasTag(n, tag_tr)) {
      *rowOut = n;
      *cellOut = cell;
      return cell != nullptr;
    }
    if (isCellTag(n)) cell = n;
  }
  return false;
}

_node* sideways(_node* node, bool right) {
  for (_node* n = node; n != nullptr; n = n->parent) {
    if (hasTag(n, tag_tr)) return nullptr;
    if (!isCellTag(n)) continue;
    _node* sibling = right ? n->next : n->prev;
    if (isCellTag(sibling)) return sibling;
    return n == node ? nullptr : n;
  }
  return nullptr;
}

_node* vertical(_node* node, bool below) {
  _node* row = nullptr;
  _node* cell = nullptr;
  if (!rowAndCell(node, &row, &cell)) {
    /* No cell of the row holds the node (or there is no row). */
    return nullptr;
  }
  _node* other = below ? row->next : row->prev;
  if (!hasTag(other, tag_tr)) return nullptr;
  long ordinal = 0;
  for (_node* n = row->first_child; n != nullptr; n = n->next) {
    if (isCellTag(n)) ++ordinal;
    if (n == cell) break;
  }
  for (_node* n = other->first_child; n != nullptr; n = n->next)
    if (isCellTag(n) && --ordinal == 0) return n;
  return nullptr;
}

}  // namespace

void FindTDsPerTR(_node* first, BYTE* minimumRowSpan, BYTE* maximumRowSpan, BYTE* columns) {
  long minimum, maximum, count;
  scanRow(first, &minimum, &maximum, &count);
  *minimumRowSpan = saturate(minimum);
  *maximumRowSpan = saturate(maximum);
  *columns = saturate(count);
}

void CountParsedRowsAndColumns(htmlimport_info* import, _node* first, BYTE* rows, BYTE* columns) {
  long r, c;
  countTable(import, first, &r, &c);
  *rows = saturate(r);
  *columns = saturate(c);
}

int TableFitsImportGrid(htmlimport_info* import, _node* first) {
  long rows, columns;
  countTable(import, first, &rows, &columns);
  /* The count stops at the limit: a table at it may have had more rows. */
  long trs = 0;
  TableChildren children(first, false);
  for (_node* n = children.next(); n != nullptr; n = children.next())
    if (named(n, "tr")) ++trs;
  if (columns <= HTMLIMPORT_GRID_COLUMNS && rows <= HTMLIMPORT_GRID_ROWS && trs <= HTMLIMPORT_GRID_ROWS) return 1;
  AddInLogMessageText("%s: HTML import: a table of more than %d columns or %d rows is imported as paragraphs",
                      NOERROR, programName(import), HTMLIMPORT_GRID_COLUMNS, HTMLIMPORT_GRID_ROWS);
  return 0;
}

void ClearTableLevel(htmlimport_info* import, int level) {
  if (level < 1 || level > HTMLIMPORT_TABLE_LEVELS) return;
  memset(&import->table_grid[level - 1], 0, sizeof import->table_grid[level - 1]);
}

void CheckParsedRowsAndColumnsForSpans(htmlimport_info* import, _node* first) {
  tablegrid_info* grid = currentGrid(import);
  if (grid == nullptr) return;
  int row = 0;
  TableChildren children(first, true);
  for (_node* tr = children.next(); tr != nullptr && row < kGridRows; tr = children.next()) {
    if (!hasTag(tr, tag_tr)) continue;
    long logical = 0;
    for (_node* cell = tr->first_child; cell != nullptr; cell = cell->next) {
      if (!isCellTag(cell)) continue;
      long cs = attributeNumber(cell, "colspan", 1, 1);
      if (cs < 1) cs = 1;
      long rs = attributeNumber(cell, "rowspan", 1, 1);
      if (rs < 1) rs = 1;
      /* A cell takes the next position no cell of an earlier row covers. */
      logical = freeColumn(grid, row, logical);
      if ((cs > 1 || rs > 1) && logical < kGridColumns) {
        const long c0 = logical;
        if (c0 < kGridColumns) {
          /* The area stays inside the grid. */
          if (cs > kGridColumns - c0) cs = kGridColumns - c0;
          if (rs > kGridRows - row) rs = kGridRows - row;
          if (rs > kCountMax) rs = kCountMax;
          /* Nor past the table's last row (a browser ends it there too). */
          if (row < import->table_rows && rs > import->table_rows - row) rs = import->table_rows - row;
          grid->cell_flags[row][c0] |= CELL_SPAN_ORIGIN;
          grid->column_span[row + rs - 1][c0 + cs - 1] = (BYTE)cs;
          grid->row_span[row + rs - 1][c0 + cs - 1] = (BYTE)rs;
          for (long c = c0; c <= c0 + cs - 2; ++c)
            for (long r = row; r <= row + rs - 1; ++r)
              if ((grid->cell_flags[r][c] & CELL_MERGED_DOWN) == 0) grid->cell_flags[r][c] |= CELL_MERGED_RIGHT;
          if (rs > 1)
            for (long c = c0; c <= c0 + cs - 1; ++c)
              for (long r = row; r <= row + rs - 2; ++r)
                grid->cell_flags[r][c] = (WORD)((grid->cell_flags[r][c] | CELL_MERGED_DOWN) & ~CELL_MERGED_RIGHT);
          for (long r = row + 1; r <= row + rs - 1; ++r)
            for (long c = c0; c <= c0 + cs - 1; ++c) grid->cell_flags[r][c] |= CELL_COVERED_ABOVE;
        }
      }
      logical += cs;
      if (logical > 0x7FFF) logical = 0x7FFF;
    }
    ++row;
  }
}

record_storage* FindRelevantTableCell(_node* node, htmlimport_info* import, BYTE* row, BYTE* column, int skipTabRows,
                                      int skipCaptionRows) {
  long r = 0, c = 0;
  _node* table = nullptr;
  if (node == nullptr || import == nullptr) return nullptr;
  if (!locateCell(node, import, skipTabRows, skipCaptionRows, &r, &c, &table)) return nullptr;
  if (row != nullptr || column != nullptr) {
    if (row != nullptr) *row = saturate(r);
    if (column != nullptr) *column = saturate(c);
    return nullptr;
  }
  if (table->cd_record == nullptr || r >= kGridRows || c >= kGridColumns) return nullptr;
  tablegrid_info* grid = currentGrid(import);
  record_storage* cell = nullptr;
  if (grid != nullptr && grid->indexed_table == table)
    cell = r < grid->indexed_rows ? grid->cell_record[r][c] : nullptr;
  else
    cell = searchChainForCell(table->cd_record, r, c);
  return cell != nullptr ? lastOfCell(cell) : nullptr;
}

void FindWidthsPerTable(htmlimport_info* import, _node* table, BYTE columns) {
  LSXLsiSession* session = import->session;
  const int level = widthLevel(import);
  if (session == nullptr || session->internal == nullptr || level == 0 || columns == 0) return;
  _internal_SESS* s = session->internal;
  const int count = columns < kGridColumns ? columns : kGridColumns;
  WORD* widths = s->column_width[level];
  WORD* fixed = s->column_fixed[level];
  const WORD tableWidth = s->table_width[level];
  _node* covering[kGridColumns] = {};
  bool set[kGridColumns] = {};
  char text[256];

  _node* colgroup = nullptr;
  if (startNamed(table, "table"))
    for (_node* n = table->first_child; n != nullptr && colgroup == nullptr; n = n->next)
      if (hasTag(n, tag_colgroup)) colgroup = n;

  widthText(import, table, text, sizeof text);
  const bool fixedTable = text[0] != '\0' && strchr(text, '%') == nullptr;

  for (int c = 0; c < count; ++c) {
    widths[c] = (WORD)(tableWidth / columns);
    fixed[c] = 0;
  }

  if (colgroup != nullptr) {
    _node* first = colgroup->first_child;
    if (!hasTag(first, tag_col) && FindAttr(colgroup, "span") != nullptr) {
      const long span = attributeNumber(colgroup, "span", 0, 0);
      for (long c = 0; c < count && c < span; ++c) covering[c] = colgroup;
    } else {
      int next = 0;
      for (_node* n = first; n != nullptr && next < count; n = n->next) {
        if (!hasTag(n, tag_col)) continue;
        long span = FindAttr(n, "span") != nullptr ? attributeNumber(n, "span", 1, 0) : 1;
        for (long k = 0; k < span && next < count; ++k) covering[next++] = n;
      }
    }
    for (int c = 0; c < count && covering[c] != nullptr; ++c) {
      widthText(import, covering[c], text, sizeof text);
      if (columnWidthFromText(import, text, tableWidth, columns, &widths[c])) set[c] = true;
    }
    bool all = true;
    for (int c = 0; c < count; ++c) all = all && set[c];
    if (all) return;
  }

  auto allSet = [&] {
    for (int c = 0; c < count; ++c)
      if (!set[c]) return false;
    return true;
  };
  const bool tabbed = tabbedAt(import), caption = captionAt(import);
  _node* firstRow = FindTagRecursively(table != nullptr ? table->first_child : nullptr, "tr", nullptr, nullptr, nullptr);
  for (_node* tr = firstRow; tr != nullptr; tr = tr->next) {
    if (!startNamed(tr, "tr")) continue;
    if (tabbed && IsTabRow(import, tr, nullptr, nullptr)) continue;
    if (caption && IsCaptionRow(import, tr, nullptr, nullptr)) continue;
    _node* firstCell = FindTagRecursively(tr->first_child, "td", "th", nullptr, nullptr);
    bool complete = true;
    long lastColumn = 0;
    for (_node* cell = firstCell; cell != nullptr && lastColumn < kGridColumns; cell = cell->next) {
      if (!isCellName(cell)) continue;
      BYTE found = 65;
      FindRelevantTableCell(cell, import, nullptr, &found, tabbed ? 1 : 0, caption ? 1 : 0);
      if (found >= 65) break;
      lastColumn = found;
      if (attributeNumber(cell, "colspan", 1, 1) > 1) {
        complete = false;
        break;
      }
      if (found < count && !set[found]) {
        widthText(import, cell, text, sizeof text);
        if (columnWidthFromText(import, text, tableWidth, columns, &widths[found])) set[found] = true;
      }
    }
    if (complete && allSet()) break;
  }

  if (!fixedTable) return;
  /* Summed in 32 bits: 64 columns of up to 65535 twips. */
  DWORD sum = 0;
  for (int c = 0; c < count; ++c) sum += widths[c];
  if (sum == 0) return;
  const double factor = sum == tableWidth ? 1.0 : (double)tableWidth / (double)sum;
  if (factor < 0.99 || factor > 1.01)
    for (int c = 0; c < count; ++c) widths[c] = twipsOf((double)widths[c] * factor);
}

_node* FindRelevantTDNode(_node* table, void* /*unused*/, BYTE row, BYTE column) {
  if (!hasTag(table, tag_table)) return nullptr;
  _node* rows = table->first_child;
  if (rows != nullptr && isElement(rows) && !named(rows, "tr")) rows = rows->first_child;
  long sum = 0;
  for (_node* tr = rows; tr != nullptr; tr = tr->next) {
    if (!startNamed(tr, "tr")) continue;
    long minimum, maximum, count;
    scanRow(tr->first_child, &minimum, &maximum, &count);
    sum += minimum;
    if (sum < row) continue;
    long n = 0;
    for (_node* cell = tr->first_child; cell != nullptr; cell = cell->next) {
      if (!isCellName(cell)) continue;
      n += 1;
      if (FindAttr(cell, "colspan") != nullptr) n += attributeNumber(cell, "colspan", 1, 0) - 1;
      if (n >= column) return cell;
    }
    return nullptr;
  }
  return nullptr;
}

_node* FindTDToRight(_node* node) { return sideways(node, true); }
_node* FindTDToLeft(_node* node) { return sideways(node, false); }
_node* FindTDAbove(_node* node) { return vertical(node, false); }
_node* FindTDBelow(_node* node) { return vertical(node, true); }
