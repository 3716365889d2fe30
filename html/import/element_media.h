/*
 * Element importers of the HTML import's body walk for pictures and form
 * controls: an img (or Word's v:imagedata) into image records, with its
 * client-side image map as hotspot areas; and an input or textarea into an
 * embedded edit control. Internal to the HTML import.
 *
 * Both write into the import's chain at its insertion point (the record
 * writer's redirect), never straight into the item.
 */
#pragma once

#include "platform/global.h"

struct _node;
struct chunkprocess_info;
struct htmlimport_info;

/* One img or v:imagedata element. The src is resolved against, in order:
 * the session's open zip archive, a data: URL, the platform's link and
 * attachment icons, image resources, local files, the decoded MIME images
 * of the chunk, attachment URLs, image notes, the images of the rich text
 * the HTML was rendered from; anything else becomes an image by
 * reference. Then a usemap naming a map of the document adds its areas.
 * 0 when nothing was written (no src); else the status of the last
 * writing step (257 unknown image data, 259 file not found, 263 no
 * memory, the lookups' statuses). Image notes named by the src are
 * deleted only in an import with an editor flavour and without
 * PreserveImageNotes=Yes, each deletion logged. */
SWORD ImportHTMLGraphic(chunkprocess_info* process, htmlimport_info* import, _node* element, WORD depth);

/* One input or textarea element as an embedded edit control (hotspot type
 * 28) holding its value as text: single-line, multi-line (textarea) or
 * password. The hotspot is opened and closed within the call. 0 and
 * nothing written for a node that is neither; else the status of the
 * hotspot's end. The level is not used. */
STATUS ImportHTMLInput(chunkprocess_info* process, htmlimport_info* import, _node* element, WORD level);

/* The most bytes of a textarea's or value's text the control takes (the
 * text is cut between characters). */
#define HTMLIMPORT_INPUT_TEXT_MAX 4095
