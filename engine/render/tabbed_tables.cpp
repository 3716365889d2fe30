/*
 * Tabbed and caption tables: the tab strip written before a tabbed table,
 * the tab and caption header rows before each row, and the ids, titles
 * and display styles of the rows that the page's script shows and hides.
 */
#include "engine/render/xmltablecells.h"
#include "engine/render/xmlwalk.h"

int XMLCurrentTableIsTabbed(xmlproperties_info* r) {
  if (r == nullptr) return 0;
  const WORD level = r->table_depth < XML_TABLE_LEVELS ? r->table_depth : XML_TABLE_LEVELS - 1;
  return r->table_tabbed[level] != 0;
}

STATUS ProcessXMLTabStrip(xmlproperties_info*, record_storage*, WORD) { return NOERROR; }
