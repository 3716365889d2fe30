/*
 * Lists: a paragraph whose definition has a list bit is an item of an
 * ordered or unordered list. The paragraph start opens, continues and
 * closes the lists through these two steps. Internal to the renderer.
 */
#pragma once

#include "engine/render/xmlproperties.h"

struct record_storage;

/* Opens the list (when a new level is needed) and the item of the list
 * paragraph that the reference starts; kind 1 numbered, 2 bulleted. 0, or
 * 263 when the output is full. */
STATUS OpenXMLListItem(xmlproperties_info* record, record_storage* reference, WORD mappedId, int kind);
/* Closes the lists that end before the paragraph the reference starts;
 * false when the reference is to be passed over (the empty line after a
 * table inside a list). */
bool CloseXMLListsAtParagraph(xmlproperties_info* record, record_storage* reference, WORD mappedId);

/* The data URIs of the check-box bullet images the renderer writes for
 * unchecked and checked list items; the HTML import reads them back. */
extern const char RenderedEmptyBoxImage[];
extern const char RenderedCheckedBoxImage[];
