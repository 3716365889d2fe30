/*
 * Small readers over the records of one image that the graphic actions
 * share: the node after a node (past opaque ones), the image resource a
 * segment-less image header refers to, and where a graphic lies in the
 * stored item. Names are read only within their record.
 */
#pragma once

#include "engine/session/record_chain.h"
#include "platform/cdrecords.h"
#include "platform/global.h"

/* A record of an image's run that has no name of its own. */
#define SIG_CDIMAGE_FF87 0xFF87

/* A CDRESOURCE (any variant) of type 3 and class 19: an image resource. */
bool IsImageResource(const record_storage* node);
/* Bit 0x1 of an image resource's flags: its name is a formula. */
bool ImageResourceIsFormula(const record_storage* node);
/* The name of an image resource (not NUL-ended). false when the node is
 * no image resource or the name does not lie within the record. */
bool ImageResourceName(const record_storage* node, const char** name, WORD* length);

/* The stored position (offset, stored item number) of a CDGRAPHIC or
 * CDBITMAPHEADER node as the loader gave it; NULL when it has none. */
const recordextra_image* ImagePosition(const record_storage* node);
