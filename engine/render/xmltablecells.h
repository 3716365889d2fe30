/*
 * Rows and cells of the table walker, the markup of tabbed and caption
 * tables, and the two services of the document head that go with them: the
 * client-side scripting functions and the named paragraph styles.
 *
 * The table walker (ProcessXMLTable) keeps the state of one call in an
 * xmltablecall_info and the state of each table level in the conversion
 * record (xmlproperties.h); the steps declared here read and write both.
 */
#pragma once

#include "engine/render/xmlproperties.h"

struct record_storage;

/* State of one call of the table walker, shared by its steps. */
struct xmltablecall_info {
  char* other_buffer;        /* the other-attributes text of the table's or a cell's ID-name record (pool), or NULL */
  char* caption;             /* the table's caption text (pool), or NULL */
  record_storage* idname;    /* the table's ID-name record */
  record_storage* border;    /* the table's border record */
  LONG begin_met;            /* this call met the table begin */
  WORD data_table_kind;      /* TarvoDataTable= of the table started in this call: 0-4 */
  BYTE row_flags;            /* flag byte of the current row's first cell */
  DWORD row_header_flags;    /* header flags of the current row's first cell */
};

/* Frees the call's pending texts. With a non-zero debug level each text
 * freed is logged as "Cleaned up html_other_buffer #" or "Cleaned up
 * html_caption #" followed by the tag (captionTag NULL: the caption is
 * left alone). */
void FreeXMLTablePendingTexts(xmlproperties_info* record, xmltablecall_info* call, const char* otherTag,
                              const char* captionTag);

/* The cell step of the table walker at the cell record that is current
 * (after the walker's resume check and any synthesized table start): skips
 * the cells that spans cover, closes the previous cell, opens the row when
 * the cell starts one (with its sections and the tab or caption header
 * row) and writes the cell's start tag. The current record is left on the
 * record whose content the walker renders next, on the next cell, or on the
 * table end (the stream walker then closes the table). 0; 263 when the
 * output or a pool block fails; 257 without a current record; or the
 * status of a failed background-image or formula step (the start tag is
 * completed first). */
STATUS ProcessXMLTableCell(xmlproperties_info* record, xmltablecall_info* call, WORD endSignature, WORD level);

/* The tab strip and label counting of the pre-table record of a tabbed
 * table (TabbedTablesInCSS=) or a caption table (CaptionTablesInCSS=);
 * the pre-table step has set the tabbed and caption flags of level + 1,
 * level being the pre-table's own table level. 0, or 263. */
STATUS ProcessXMLTabStrip(xmlproperties_info* record, record_storage* pretable, WORD level);

/* Whether the table at the current table level is a tabbed table. */
int XMLCurrentTableIsTabbed(xmlproperties_info* record);

/* The style block and the functions switchTab, expandCollapseSection and
 * switchCaption that the document's tabbed tables, sections and caption
 * tables use, at the write position. The head calls it right after
 * "<body>"; each block is written at most once per run. The second
 * argument is not used. */
void AddScriptingFunctions(xmlproperties_info* record, int unused);

/* Loads the named paragraph styles (CDSTYLENAME records from the current
 * record on) as rules of the run's style rule set: the run's first call
 * drops the named-style rules an earlier run left; later calls add only
 * paragraph ids not yet there. 0. (Declared in xmlwalk.h too.) */
STATUS PreLoadCSSFromXMLStream(xmlproperties_info* record);

/* Writes the named image resource of a database (server, path) to a file
 * (GenerateGraphicFileFromImageResource): 0, or its status. */
STATUS GenerateXMLImageResourceFile(xmlproperties_info* record, const char* server, const char* dbPath,
                                    const char* name, const char* filePath);
