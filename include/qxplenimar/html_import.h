/*
 * What hosts may call of the HTML import beside the chunk's HTML appends:
 * one CSS rule as rich-text settings (the rule's font as a FONTID, its
 * paragraph as the keywords the paragraph parser reads; the rule model is
 * html/import/css_rules.h), and the marking of bracketed pass-through HTML
 * in a rich-text body.
 */
#pragma once

#include <cstddef>

#include "platform/global.h"

struct chunkprocess_info;
struct htmlimport_info;
struct _CSSRules;
struct bodycontext_info;

/* Changes the parts of fontId (face, attributes, colour, point size) that
 * the rule sets; *rgb receives the colour a "color" declaration gives
 * (rewritten to the palette colour chosen for it). 1 when any part was
 * set, else 0; 0 at once without a rule, a first selector or a FONTID. The
 * import context gives the heading fonts, the base size and the face
 * cache; the operation's item defines new faces. */
int CalculateFontSettingFromCSSStyle(htmlimport_info* import, chunkprocess_info* process, _CSSRules* rule,
                                     BYTE* fontId, DWORD* rgb);

/* Empties out (size bytes, terminator included), then writes the rule's
 * paragraph keywords, each after a blank; a keyword that does not fit is
 * left out. Nothing without a rule. */
void CalculateParagraphSettingFromCSSStyle(htmlimport_info* import, _CSSRules* rule, char* out, size_t size);

/* Turns each two-byte text record "[<" outside a pass-through run into a
 * CDHTMLBEGIN and the start delimiter followed by "<", and each ">]" inside
 * one into ">" and the end delimiter followed by a CDHTMLEND; a run still
 * open at the end of the body is ended. NULL delimiters give
 * "<!--DelimitedStart-->" and "<!--DelimitedEnd-->". 0, or 263 when memory
 * runs out. The first argument is not used. */
STATUS MarkDelimitedHTML(void* unused, bodycontext_info* body, const char* startDelimiter, const char* endDelimiter);
