/*
 * Table skeletons of the HTML import: the complete record structure of one
 * HTML table (or of a pre block, a one-cell table) written into the
 * import's chain before any cell content exists, one cell per grid
 * position with its own paragraph definition; and the two cell records
 * whose text comes from the document (a cell's image reference and its
 * id-name style), built in blocks sized for their text.
 */
#pragma once

#include "platform/global.h"

struct _node;
struct chunkprocess_info;
struct htmlimport_info;

/* Writes the skeleton of the table (or pre) node at the current table
 * level: the opening paragraph, the prefix block, the table start, every
 * cell of the level's span grid, the table end and the paragraph after it.
 * Reads the import's options for CellBorder=, CellColor=,
 * TableMarginLeft=, PABID= and the table properties; a pre's content is
 * walked into its one cell. The status of the last record (0, or 263 when
 * memory ran out). */
SWORD GenerateSparseTable(WORD columns, WORD rows, htmlimport_info* import, chunkprocess_info* process, _node* node,
                          WORD depth);

/* A cell image reference (0xFF78) naming an image part of the message
 * into the chain: 0; 257 when the record would pass the largest record
 * (nothing written); 263 without memory. */
STATUS GenerateCellImageReference(htmlimport_info* import, const char* name, size_t length);

/* A cell id-name record (0xFF7B) holding only a style text into the
 * chain: statuses as above. */
STATUS GenerateCellStyleIdName(htmlimport_info* import, const char* style, size_t length);
