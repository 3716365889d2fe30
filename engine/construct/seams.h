/*
 * Services the generators call that belong to parts of the engine not built
 * yet: the HTML import's conversion of one text node, and the record
 * engine's append of another source's records (an image resource made
 * in-line) and of a raw CD file. Each logs what is missing and returns 1103, so a generator that
 * needs one fails honestly instead of writing something else.
 */
#pragma once

#include "platform/global.h"

struct chunkprocess_info;
struct htmlimport_info;
struct _node;

/* Converts the text of one parsed text node into CD text records. */
STATUS ImportHTMLText(chunkprocess_info* process, htmlimport_info* import, _node* node);
/* Appends the records the operation's action selects (pabBase shifts
 * copied paragraph ids when not 0). */
STATUS AppendChunk(chunkprocess_info* process, WORD pabBase);
/* Appends the records of a raw CD file (an import filter's output). */
STATUS AppendImportFile(const char* path, chunkprocess_info* process);
