/*
 * The table generator: a whole new table written into the output of a chunk
 * operation (the paragraph that carries it, the pre-table records, the
 * table begin, every cell with its paragraph and content, the table end).
 *
 * The table's shape comes from the session's table area (table width,
 * column widths, fit flags and column property texts, lsxsessi.h) and from
 * the two switches below, which the chunk's table append sets for the one
 * action it raises; the table-wide options come from the action's first
 * text.
 */
#pragma once

#include "engine/records/chunkprocess.h"
#include "platform/global.h"

/* Set by the table append around the action it raises, read by the
 * generator in that action: columns sized relative to the table width, and
 * a compiled HideFormula= waiting in the session's scratch text. One value
 * per thread, because the platform calls the engine from several threads
 * and each append raises its action on its own thread. */
extern thread_local DWORD global_adjustable_table;
extern thread_local DWORD global_hideformula_table;

/* The width a table of width 0 is given (the item's default). */
#define TABLE_DEFAULT_WIDTH 8640
/* Largest table the records can describe. */
#define TABLE_COLUMNS_MAX 64
#define TABLE_ROWS_MAX 255

/* Writes a table of columns x rows. 0; 263 without memory; 551 for a shape
 * beyond 1..64 columns and 1..255 rows (nothing written); otherwise the
 * first failing status of the write path. */
STATUS GenerateTable(WORD columns, WORD rows, chunkprocess_info* process);

/* The border byte and V4.2 border word of a CellBorder= value (up to four
 * characters for top, bottom, left and right). templateByte is the cell
 * template's byte, whose sides a digit 3 to 9 keeps. */
void DecodeCellBorder(const char* value, BYTE templateByte, BYTE* borderByte, WORD* v42Borders);
