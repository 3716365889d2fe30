/*
 * What the HTML import offers the rest of the engine so far: the attribute
 * lookup over a parsed tree, and the pass-through marking of a rich-text
 * body before the cleaner parses it.
 */
#pragma once

#include "platform/global.h"

struct _node;
struct bodycontext_info;
struct htmlimport_info;

/* The value of the node's first attribute of that name (any case); an
 * empty text for an attribute without a value; NULL for no node or no such
 * attribute. */
char* FindAttrValuePtr(_node* node, const char* name);

/* Turns the text between the import's pass-through markers into literal
 * pass-through HTML in the body's text records. Not built yet: 1103 with a
 * log line, and the body is left as it is. */
STATUS EncodePassthruHTML(bodycontext_info* body, htmlimport_info* import);
