/*
 * The table walker and what it shares with the cell step and the stream
 * walker: the border text of a CDBORDERINFO and the small tests and searches
 * over the record chain that move between the cells of one table.
 *
 * The searches only read the chain (TableAllHidden may move the walk
 * position); they stay within the records' lengths and return NULL or 0 for
 * anything that is not the record they expect.
 */
#pragma once

#include "engine/render/xmlproperties.h"
#include "engine/session/record_chain.h"
#include "platform/cdrecords.h"

/* ProcessXMLTable (xmlwalk.h) renders the table-structure records of one
 * table level from the current record.
 *
 * CalculateXMLBorderString (xmlwalk.h) writes one line of CSS for a
 * CDBORDERINFO record into the session's second scratch text (message2),
 * starting with one blank; with NULL the text is a single blank. Always 0. */

/* The next cell or end record of the same table after cell, nested tables
 * skipped; NULL when cell is not a cell or the chain ends. */
record_storage* FindNextTableCell(xmlproperties_info* record, record_storage* cell);
/* The previous cell or begin record of the same table before node, nested
 * tables skipped; node must be a cell, or an end record when acceptEnd is
 * set. NULL otherwise or when the chain begins. */
record_storage* FindPreviousTableCell(xmlproperties_info* record, record_storage* node, int acceptEnd);
/* The end record of the cell's table; NULL when none follows. */
record_storage* FindEndOfTable(xmlproperties_info* record, record_storage* cell);
/* The cell itself when it is not covered; for a covered cell the span
 * anchor whose span starts at the cell's position; NULL when the table ends
 * first. */
record_storage* FindDisplayedTableCell(xmlproperties_info* record, record_storage* cell);
/* 1 when candidate is cell itself with no span, or carries a span that
 * starts at cell's position. */
int CellStartsSpan(xmlproperties_info* record, record_storage* cell, record_storage* candidate);
/* 1 when the cell starts a rendered row. */
int CellStartsRow(xmlproperties_info* record, record_storage* cell);
/* 1 when the row of a covered column-0 cell holds no rendered cell. */
int AllRowCellsInvisible(xmlproperties_info* record, record_storage* cell);
/* 1 when the sizing bit of every column of the CDPRETABLEBEGIN is set (a
 * table of no columns too); 0 when one is clear or pretable is NULL. */
int AllColumnsFixedInPretable(const record_storage* pretable);
/* The header flags (0x1 column, 0x2 row header) of the cell whose records
 * begin at afterCell (the record after the cell): the first that
 * XMLCellHeaderFlagsOf finds among them; 0 when none. Nested tables are
 * passed whole. */
DWORD CellIsHeader(xmlproperties_info* record, record_storage* afterCell);
/* The header flags one record of a cell gives: of a table cell's
 * CDTABLECELL_DATAFLAGS, its first flags word with 0x1 or 0x2 set; 0 for
 * any other record. */
DWORD XMLCellHeaderFlagsOf(const record_storage* node);
inline DWORD CellIsHeader(record_storage* afterCell) { return CellIsHeader(nullptr, afterCell); }
/* With RespectHiddenFormulas=: 1 when every paragraph of the table at
 * *current (its begin record) is hidden, or it has none; *current then
 * moves to the record after the table's end. Else 0. */
int TableAllHidden(xmlproperties_info* record, record_storage** current);
/* FirstTablecellParagraphUseless is declared in xmlwalk.h: 1 when the cell's
 * first paragraph needs no paragraph element. */

/* The head's reset of the table state before the walk: nesting level,
 * table counter, and per level the table number, tabbed and caption flags;
 * the walk's table index and look-back goes too. */
void ResetXMLTableState(xmlproperties_info* record);

/* The end record that closes the table at begin (a begin record): the first
 * end after it where the count of begins and ends met returns to zero; NULL
 * when the chain ends first. With a record, the answer comes from the
 * walk's index, which one pass to the chain's end fills for every begin it
 * meets; without one, the records are counted again. */
record_storage* MatchingTableEnd(xmlproperties_info* record, record_storage* begin);
/* The first CDPABREFERENCE after begin, at any depth, that comes before the
 * table's end; NULL when there is none. From the same index. */
record_storage* FirstReferenceInTable(xmlproperties_info* record, record_storage* begin);
/* Frees the walk's table index (the record's field may be NULL). */
void ReleaseXMLTableIndex(xmlproperties_info* record);
/* How many passes filled the walk's table index since it was made: one
 * for a walk that meets its tables in order. */
DWORD XMLTableIndexPasses(const xmlproperties_info* record);

/* The four border widths of a cell: the V4.2 word when its flag 0x02 is
 * set, else the old byte. Order: left, right, top, bottom. */
void XMLCellBorderWidths(const record_storage* cell, int widths[4]);
/* A table cell record (top level or nested). Inline: the table searches
 * ask them of every record they pass. */
inline bool XMLIsTableCell(const record_storage* node) {
  return node != nullptr && (node->signature == SIG_CDTABLECELL || node->signature == SIG_CDNESTEDTABLECELL);
}
inline bool XMLIsTableBegin(const record_storage* node) {
  return node != nullptr && (node->signature == SIG_CDTABLEBEGIN || node->signature == SIG_CDNESTEDTABLEBEGIN);
}
inline bool XMLIsTableEnd(const record_storage* node) {
  return node != nullptr && (node->signature == SIG_CDTABLEEND || node->signature == SIG_CDNESTEDTABLEEND);
}

/* The first record from node on (node itself included) that is one of a
 * cell's records: a nested table is passed whole, its end too; NULL at the
 * cell's end (a cell or a table end) or the chain's. Each record read
 * counts as searched. The searches over one cell step with it:
 * for (n = XMLCellRecordFrom(r, next(cell)); n; n = XMLCellRecordFrom(r, next(n))). */
inline record_storage* XMLCellRecordFrom(xmlproperties_info* record, record_storage* node) {
  for (record_storage* n = node; n != nullptr; n = NextReadableRecord(n)) {
    if (record != nullptr) ++record->records_searched;
    switch (n->signature) {
      case SIG_CDTABLEBEGIN:
      case SIG_CDNESTEDTABLEBEGIN:
        n = MatchingTableEnd(record, n);
        if (n == nullptr) return nullptr;
        break;
      case SIG_CDTABLEEND:
      case SIG_CDNESTEDTABLEEND:
      case SIG_CDTABLECELL:
      case SIG_CDNESTEDTABLECELL: return nullptr;
      default: return n;
    }
  }
  return nullptr;
}
