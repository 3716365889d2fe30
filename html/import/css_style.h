/*
 * The style-sheet parser and the style lookup of the HTML import: CSS text
 * into the rule model (css_rules.h), and the value of a property on a node
 * of the parsed tree from its style attribute, the rules, shorthands and
 * enclosing elements.
 *
 * Returned values are either stored inside a cached property list
 * (*allocated 0; valid while the node or rule lives) or a new cleaner
 * allocation (*allocated 1) that the caller frees with MemFree.
 */
#pragma once

#include <cstddef>

#include "platform/global.h"

struct _node;
struct _styleprop;
struct _CSSSRuleHeader;
struct htmlimport_info;
struct xmlproperties_info;

/* ---- Parser ---- */

/* Files the rules of the text into the import's first rule set, or, with no
 * import context, into the renderer's; the target set exists afterwards.
 * Reads the whole length. Returns 0. */
STATUS ParseAndLoadCSS(htmlimport_info* import, xmlproperties_info* properties, const char* text, size_t length);

/* Loads the style sheet a link element names (an entry of the session's
 * open archive, or a file beside the base path). 0 when read or nothing to
 * read, 259 without a path or file, 263 without memory. */
STATUS ImportHTMLStylesheet(void* unused, htmlimport_info* import, _node* link, int unused2);

/* Scanning steps over text [start, start + length): each returns the new
 * position. */
const char* BypassCSSWhitespace(const char* position, const char* start, size_t length);
/* Copies the identifier there (a letter, then letters and digits; at most
 * size - 1 characters, empty when no letter starts it) and passes it. */
const char* GetCSSIdent(const char* position, const char* start, size_t length, char* out, size_t size);
/* Passes an at-rule's body: through the first ";" or, when a "{" comes
 * first, through the first "}" after it. */
const char* ByPassCSSStatement(const char* position, const char* start, size_t length);

/* ---- Lookup ---- */

/* The property's value on the node: its style attribute, then the rule
 * sets. NULL when not found, and for a section-container div. */
char* FindStyleValue(_node* node, const char* name, DWORD* allocated, _CSSSRuleHeader* rules,
                     _CSSSRuleHeader* rules2);
/* The value as an integer (leading digits); the default when not found, 0
 * for a missing node or name. */
int FindStyleInt(_node* node, const char* name, _CSSSRuleHeader* rules, _CSSSRuleHeader* rules2, int dflt);
/* The value in one list; derived from shorthands when allocated is given. */
char* FindStyleValueInternal(_styleprop* list, const char* name, DWORD* allocated, void* unused);
/* The value given by the rules of the node (or its nearest element). */
char* FindStyleValueFromCSSRules(_node* node, const char* name, DWORD* allocated, _CSSSRuleHeader* rules,
                                 _CSSSRuleHeader* rules2);
/* A property of the inline style of the section container of the node. */
char* FindStyleValueInSectionContainer(_node* node, const char* name, DWORD* allocated);

/* StyleAttrElem kinds. */
#define STYLE_FOUND_CSS 1
#define STYLE_FOUND_ATTRIBUTE 2
#define STYLE_FOUND_ELEMENT1 3 /* to 6 for element names 1 to 4 */

/* CSS value of property, value of attribute, or a copy of the first of the
 * four element names that the node (and, with walk, its ancestors within
 * the same block or table) bears; kind says which, 0 with NULL. */
char* StyleAttrElem(_node* node, const char* property, const char* attribute, const char* element1,
                    const char* element2, const char* element3, const char* element4, WORD* kind, int walk,
                    DWORD* allocated, _CSSSRuleHeader* rules, _CSSSRuleHeader* rules2);
