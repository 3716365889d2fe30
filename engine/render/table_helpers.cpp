/*
 * Tests and searches over the record chain that the table walker and the
 * stream walker use to move between the cells of one table (xmltable.h).
 */
#include "engine/render/xml_blocks.h"
#include "engine/render/xmltable.h"
#include "engine/render/xmlwalk.h"
#include "platform/cdrecords.h"

using namespace xmlblocks;

bool XMLIsTableCell(const record_storage* n) {
  return n != nullptr && (n->signature == SIG_CDTABLECELL || n->signature == SIG_CDNESTEDTABLECELL);
}
bool XMLIsTableBegin(const record_storage* n) {
  return n != nullptr && (n->signature == SIG_CDTABLEBEGIN || n->signature == SIG_CDNESTEDTABLEBEGIN);
}
bool XMLIsTableEnd(const record_storage* n) {
  return n != nullptr && (n->signature == SIG_CDTABLEEND || n->signature == SIG_CDNESTEDTABLEEND);
}

void XMLCellBorderWidths(const record_storage* cell, int w[4]) {
  if (u8(cell, CDTABLECELL_FLAGS) & 0x02) {
    const WORD v = u16(cell, CDTABLECELL_V42BORDER);
    w[0] = v & 0xF;
    w[1] = (v >> 4) & 0xF;
    w[2] = (v >> 8) & 0xF;
    w[3] = (v >> 12) & 0xF;
  } else {
    const BYTE b = u8(cell, CDTABLECELL_BORDER);
    w[0] = b & 0x3;
    w[1] = (b >> 2) & 0x3;
    w[2] = (b >> 4) & 0x3;
    w[3] = (b >> 6) & 0x3;
  }
}

/* Not built yet: the answers below say "none". */
record_storage* FindNextTableCell(xmlproperties_info*, record_storage*) { return nullptr; }
record_storage* FindPreviousTableCell(xmlproperties_info*, record_storage*, int) { return nullptr; }
record_storage* FindEndOfTable(xmlproperties_info*, record_storage*) { return nullptr; }
record_storage* FindDisplayedTableCell(xmlproperties_info*, record_storage*) { return nullptr; }
int CellStartsSpan(xmlproperties_info*, record_storage*, record_storage*) { return 0; }
int CellStartsRow(xmlproperties_info*, record_storage*) { return 0; }
int AllRowCellsInvisible(xmlproperties_info*, record_storage*) { return 0; }
int AllColumnsFixedInPretable(const record_storage*) { return 0; }
DWORD CellIsHeader(record_storage*) { return 0; }
int TableAllHidden(xmlproperties_info*, record_storage**) { return 0; }
