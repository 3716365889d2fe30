/*
 * The paragraph tables of a rendering and the rules shared by paragraphs,
 * lists and the document head.
 *
 * Before each walk the record engine calls ConsolidateParagraphForXML: it
 * lists the paragraph definitions that later paragraphs reference and maps
 * every group of definitions that format alike to one PAB id, so that one
 * class stands for the group. Every renderer names a paragraph's class and
 * tests its visibility through the mapped id (ConvertPABIDToMapping). The
 * document head fills the hide tables and registers the list definitions
 * (AddToOrderedList); the paragraph start looks them up.
 *
 * The element attributes of a CDIDNAME record (CalculateXMLIDName) and the
 * indentation of nested list items (HandleSpecialListNesting) are written at
 * the write position.
 *
 * The tables live in the per-run area of xmlproperties_info (see there).
 */
#pragma once

#include <cstddef>

#include "engine/render/xmlproperties.h"

struct chunkprocess_info;
struct record_storage;

/* ---- paragraph-definition tables (pabdef_tables.cpp) ---- */

/* Lists the referenced definitions of the chunk's whole body in
 * referenced_pabdefs[1..count] (entry 0 stays NULL) and builds the id map;
 * the hide-formula count is 0 afterwards. 0, or 263 without memory (the
 * tables are then empty, so every id maps to itself). Declared in
 * xmlwalk.h as well, for the record engine. */
STATUS ConsolidateParagraphForXML(chunkprocess_info* process, xmlproperties_info* record);
/* Gives the referenced-definition list and the id map back to the pool
 * (the reset of a run). */
void ReleaseXMLParagraphTables(xmlproperties_info* record);
/* The id that stands for id's group: the target of the first pair whose
 * source is id, else id itself. One lookup only. */
WORD ConvertPABIDToMapping(xmlproperties_info* record, WORD id);
/* 1 when id is the target of a pair. */
int PABIDIsMapped(xmlproperties_info* record, WORD id);
/* 1 when id is in the hide-formula table; the index of its first entry
 * goes through index when given. */
int PABIDHasHideFormula(xmlproperties_info* record, WORD id, WORD* index);
/* 1 when id is in the hide-flag table, respectively the hidden list. */
int PABIDHasHideFlag(xmlproperties_info* record, WORD id);
int PABIDIsHidden(xmlproperties_info* record, WORD id);
/* Bounded appends to the head's tables (at most XML_HIDE_TABLE_MAX
 * entries each): 1 when appended, 0 when the table is full. They do not
 * look for the id first. */
int AddPABIDHideFormula(xmlproperties_info* record, WORD id, LONG hides);
int AddPABIDHideFlag(xmlproperties_info* record, WORD id);
int AddPABIDHidden(xmlproperties_info* record, WORD id);
/* Entry index (1..count) of the referenced-definition list, or NULL. */
record_storage* ReferencedPabdef(xmlproperties_info* record, WORD index);
/* The shared pool copy of text (byte-wise equal texts share one copy);
 * a new copy is made when none exists. A static empty text when the pool
 * is full (XML_SHARED_STYLES_MAX texts) or the copy fails. */
char* FindSharedPabdef(xmlproperties_info* record, const char* text);
/* Merges equivalent definitions in the body itself: references, hide
 * records, formula references and style names of a merged definition take
 * its group's id. 0, or 263 without memory (nothing is changed). */
STATUS ConsolidateParagraphForSpace(chunkprocess_info* process);

/* ---- element attributes (idname.cpp) ---- */

/* The six texts of a CDIDNAME record (0xFF7A, or 0xFF7B for cells). */
enum XMLIDNameText { XMLIDNAME_ID, XMLIDNAME_CLASS, XMLIDNAME_STYLE, XMLIDNAME_TITLE, XMLIDNAME_OTHER, XMLIDNAME_NAME };
/* Points text at one text of the record (not terminated) and its length.
 * 0 when the record is missing, too short, or its texts run past its end
 * (such a record has no attributes); else 1. */
int GetXMLIDNameText(const record_storage* idname, XMLIDNameText which, const char** text, WORD* length);
/* Appends the record's attributes at the write position (id, name, class,
 * style, title, then the other attributes; pseudo-attributes removed unless
 * AutoQuoteHTMLParams= quotes them). replacement stands for the record's
 * other-attributes text when given (it is changed in place). With a style
 * buffer (room bytes, NUL-terminated text) the style text is appended
 * there, as far as it fits, instead of written as an attribute. 0, or 263
 * when a pool copy cannot be had or the output buffer is full. */
STATUS CalculateXMLIDName(record_storage* idname, xmlproperties_info* record, char* replacement, char* styleBuffer,
                          size_t styleRoom);

/* ---- list rules (list_rules.cpp) ---- */

/* Writes the indentation of a list item into the style attribute being
 * built at the write position (opening " style=\"" itself when the text
 * there is empty). 0 when written (or the class text already holds
 * "padding-left" and "margin-left"), 1028 when the paragraph is no list
 * item or no reference is given. */
STATUS HandleSpecialListNesting(xmlproperties_info* record, record_storage* reference, const char* classText);
/* Registers a list definition in the run's list-definition table (once;
 * beyond XML_LIST_DEFINITIONS_MAX definitions nothing happens). */
void AddToOrderedList(xmlproperties_info* record, record_storage* definition);
/* The registered definition of the mapped id when it is a numbered
 * (respectively bulleted) list definition, else NULL. */
record_storage* OrderedList(xmlproperties_info* record, WORD id);
record_storage* UnorderedList(xmlproperties_info* record, WORD id);
/* Opens a list level on the list stack: the depth grows by one and the
 * definition becomes the top entry, up to XML_LIST_DEPTH_MAX; at that
 * depth the depth and the top entry stay and nothing is stored. 1 when the
 * depth grew. */
int PushXMLListLevel(xmlproperties_info* record, record_storage* definition);
/* Closes the top list level: its entry is cleared and the depth lowered
 * (never below 0). */
void PopXMLListLevel(xmlproperties_info* record);
/* The spacing declarations of a list paragraph's definition (line spacing
 * at 8, spacing above at 10 and below at 12); with onlyWhenSpaced nothing
 * when all three are 0. "line-height: 200%; " for
 * line spacing 2, "line-height: 150%; " for other nonzero line spacing;
 * "margin-top: 1em; " for spacing above 2, "margin-top: 0.5em; " for other
 * nonzero values, "margin-top: 0em; " for 0 with usePTags; the same with
 * "margin-bottom: " for spacing below. Appended to out (room bytes,
 * NUL-terminated) as far as it fits; returns the characters appended. */
size_t AppendXMLListSpacing(const record_storage* definition, int usePTags, int onlyWhenSpaced, char* out,
                            size_t room);
