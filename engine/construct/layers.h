/*
 * Positioned layers and the start of collapsible sections.
 *
 * A layer is a box with its own position, size, optional background and one
 * paragraph of text, enclosed by CDBEGIN/CDEND naming CDLAYER. A section
 * begin writes the section's paragraph, its hotspot begin, the bar with the
 * title, and the first paragraph of the section's body; GenerateSectionEnd
 * (generators.h) closes it later.
 *
 * Both keep writing after a failed record as far as their construct allows
 * and return the first failing status.
 */
#pragma once

#include "engine/records/chunkprocess.h"
#include "platform/global.h"

/* Background repeat of a layer when BackgroundRepeat= names none. */
#define LAYER_REPEAT_TILE 4

/* A layer with the z-index, the options of properties (may be NULL) and a
 * position text "top;left;width;height" (may be NULL). A hide-when formula
 * the layer append compiled into the session's scratch text hides the
 * layer's paragraph. A failing paragraph reference ends the layer (nothing
 * after it is written). */
STATUS GenerateLayer(WORD zIndex, chunkprocess_info* process, const char* properties, const char* position);

/* The start of a section titled by the operation's first text, with the
 * options of the session's action property string (may be absent).
 * titleFont (a FONTID, may be NULL) is the title's font; defaultRgb
 * (0x00BBGGRR) the colour when none is given. A title too long for one
 * record is refused before the first record (257, chunk error 20017). */
STATUS GenerateSectionBegin(chunkprocess_info* process, const BYTE* titleFont, DWORD defaultRgb);
