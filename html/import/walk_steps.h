/*
 * Element steps of the HTML import's body walk that live beside it: lists
 * (ul, ol, li), tables with their rows and cells, pre blocks (one-cell
 * tables) and the collapsible sections of exported markup. The walk's
 * dispatch calls them at an element's start and end. Internal to the HTML
 * import.
 */
#pragma once

#include "platform/global.h"

struct _node;
struct chunkprocess_info;
struct htmlimport_info;

namespace htmlwalk {

/* What the start of an element asks of the rest of the visit. */
enum Visit : int {
  kVisitOn,      /* walk the children, then the end processing */
  kVisitUnnamed, /* walk the children only, as for an unnamed element */
  kVisitPass,    /* neither: go on with the next sibling */
  kVisitLeave,   /* leave the sibling list: no later sibling is visited */
};

/* Deepest list whose definition the walk keeps: deeper lists stay at this
 * depth. */
constexpr WORD kListSlots = 49;

/* ul and ol: the list's paragraph, or nothing for an exported tab strip
 * (kVisitPass). */
Visit ImportListStart(chunkprocess_info* process, htmlimport_info* import, _node* node);
/* li: the item's paragraph (the first item uses its list's). */
void ImportListItem(chunkprocess_info* process, htmlimport_info* import, _node* node);
/* The end of ul and ol: the paragraph that follows the list. */
void ImportListEnd(chunkprocess_info* process, htmlimport_info* import, _node* node);

/* table: measures it and writes its skeleton; kVisitPass for a table passed
 * over (empty, or exported tab or section markup) or imported as
 * paragraphs (larger than the grid, or nested too deep). depth is the
 * walk's depth at the table. */
Visit ImportTableStart(chunkprocess_info* process, htmlimport_info* import, _node* node, WORD depth);
void ImportTableEnd(chunkprocess_info* process, htmlimport_info* import, _node* node);
/* tr: kVisitPass for an exported tab row. */
Visit ImportTableRow(chunkprocess_info* process, htmlimport_info* import, _node* node);
/* td and th: moves the insertion point into the skeleton's cell and sets
 * its borders, alignment, colour, scope and label; kVisitLeave for the
 * cells of a tab or caption row. */
Visit ImportTableCell(chunkprocess_info* process, htmlimport_info* import, _node* node);

/* pre: a one-cell table holding the pre's content (the children imported
 * already), or, where tables cannot nest deeper, monospace paragraphs.
 * depth is the walk's depth at the pre. */
Visit ImportPreStart(chunkprocess_info* process, htmlimport_info* import, _node* node, WORD depth);
void ImportPreEnd(chunkprocess_info* process, htmlimport_info* import, _node* node);

/* What a div's section start did. */
enum SectionStart : int {
  kNoSection,      /* IsSectionDiv does not recognise the div */
  kSectionDone,    /* the section is open; the div needs nothing more */
  kSectionAsBlock, /* the section is open; the div goes on as a block */
};
/* A div that IsSectionDiv recognises opens a collapsible section whose
 * body the div's children fill; the div's record pointer then marks it. */
SectionStart ImportSectionStart(chunkprocess_info* process, htmlimport_info* import, _node* node);
/* The end of a div that opened a section: the section's end. (A div of
 * the exported section classes that opened none closes nothing, so that
 * every section end has its start.) */
void ImportSectionEnd(chunkprocess_info* process, htmlimport_info* import, _node* node);

}  // namespace htmlwalk
