/*
 * The body walk of the HTML import: the parsed body, element by element,
 * into CD records in the import's chain (paragraphs, line breaks, font
 * elements, headings, rules), handing text, links, images, inputs, layers,
 * lists and tables to their importers; and the layer test it asks at every
 * div.
 *
 * The walk goes down by recursion to a fixed depth and imports anything
 * deeper as text in document order by a loop, so a hand-built tree of any
 * depth is walked on a small stack.
 */
#pragma once

#include "platform/global.h"

struct _node;
struct chunkprocess_info;
struct htmlimport_info;

/* Deepest level the walk handles element by element; below it only the
 * text is imported (once, with a log line). */
#define HTMLIMPORT_WALK_DEPTH 512

/* Walks `first`, its following siblings and their subtrees (depth 1 for
 * the body). Each step's status goes to import->result; a 263 (no memory)
 * from any step stays there whatever later steps return. */
void RecurseOnParsedHTML(chunkprocess_info* process, htmlimport_info* import, _node* first, WORD depth);

/* Records a step's status in import->result; a 263 also in walk_status,
 * which then keeps it. */
void NoteImportStatus(htmlimport_info* import, STATUS status);

/* What the walk reports: walk_status when set (263 once a record was
 * lost), else result. ProcessParsedHTML returns it in place of result, and
 * ahead of the warnings-only 1, so a lost record is never reported as
 * success. */
STATUS HTMLImportWalkResult(const htmlimport_info* import);

/* 1 when CSS positions the element (a z-index other than 999, or any of
 * position, left, top, bottom, right), else 0. With useRuleSets the
 * import's rule sets count too; otherwise only the style attribute. */
int HasLayerElements(htmlimport_info* import, _node* element, int useRuleSets);
