/*
 * Table analysis of the HTML import: the rows and columns a rich-text
 * table needs for an HTML table, where each HTML cell lands in that grid
 * once the spans of earlier cells have taken their places, the width of
 * each column, and the neighbour cells the walk asks for shared borders.
 *
 * Results go to the import context (one span grid per table level) and to
 * the session's per-level width tables. The grid holds 256 rows of 64
 * columns: spans are clipped to it, and TableFitsImportGrid tells the walk
 * when a table is too large to be imported as a table at all.
 */
#pragma once

#include "platform/global.h"

struct _node;
struct htmlimport_info;
struct record_storage;

/* Largest table the import builds as a table; a larger one is imported as
 * paragraphs. */
#define HTMLIMPORT_GRID_COLUMNS 64
#define HTMLIMPORT_GRID_ROWS 255

/* Rows and columns of the table whose first child (or the node after a
 * leading colgroup) is `first`: rows from 0, columns from 1. Both stop at
 * 255 instead of wrapping. */
void CountParsedRowsAndColumns(htmlimport_info* import, _node* first, BYTE* rows, BYTE* columns);

/* One row's cells from `first`: the smallest and largest row span (1 when
 * none) and the column count with column spans (both stop at 255). */
void FindTDsPerTR(_node* first, BYTE* minimumRowSpan, BYTE* maximumRowSpan, BYTE* columns);

/* 1 when the table whose first child is `first` fits the grid (at most 64
 * columns and 255 rows); else 0 after one log line saying the table is
 * imported without its table structure. */
int TableFitsImportGrid(htmlimport_info* import, _node* first);

/* Fills the span grid of the current table level (which the caller has
 * raised and cleared) from the table whose first child is `first`. Spans
 * are clipped to the columns and rows left in the grid. */
void CheckParsedRowsAndColumnsForSpans(htmlimport_info* import, _node* first);

/* For a td or th (or a tr) node: with row or column given, its 0-based grid
 * position (bottom-right of its area) goes there and the result is NULL;
 * with both NULL, the last record of that cell in the import chain, or
 * NULL when the skeleton has no such cell. */
record_storage* FindRelevantTableCell(_node* node, htmlimport_info* import, BYTE* row, BYTE* column, int skipTabRows,
                                      int skipCaptionRows);

/* Fills column_width (and column_fixed) of the current level for the table
 * node, from its col elements, else its first row that settles every
 * column; a fixed-width table's columns are scaled to its width. */
void FindWidthsPerTable(htmlimport_info* import, _node* table, BYTE columns);

/* The td or th covering the 1-based row and column of the table, or NULL. */
_node* FindRelevantTDNode(_node* table, void* unused, BYTE row, BYTE column);

/* The neighbouring cell of a cell (or of a node inside one), or NULL. */
_node* FindTDToRight(_node* node);
_node* FindTDToLeft(_node* node);
_node* FindTDAbove(_node* node);
_node* FindTDBelow(_node* node);

/* Clears the span grid and cell index of a table level (1 to 9). */
void ClearTableLevel(htmlimport_info* import, int level);
