/*
 * Text of the rich text as HTML: escaping LMBCS text (and the evaluated
 * results of compiled formulas) into markup, text runs with their tabs,
 * dashes, line breaks and automatic links, the font markup of a run, and the
 * revision of compiled formulas for rendering outside an editor.
 *
 * Every writer here checks the room left in its destination before it
 * writes and stops between whole escapes; in the output buffer it flushes
 * when the run has a flush size, and otherwise ends with 263.
 */
#pragma once

#include "engine/render/xmlproperties.h"

struct stylemapping_info;

/* The largest compiled formula the renderer evaluates or revises: the
 * session's scratch text less its NUL. */
#define XML_FORMULA_MAX (QX_SCRATCH_TEXT_SIZE - 1)

/* ---- text escaping (xml_escape.cpp) ---- */

/* Escapes length bytes of LMBCS text (or, with formula set, the evaluated
 * result of the compiled formula text points at) and appends the result to
 * the NUL-terminated destination. mapping is accepted and not used (tab
 * width and space preservation come from the options). singleLine drops CR
 * and LF and keeps a NUL from becoming a line feed reference; allSpaces
 * makes every space the non-breaking-space text; raw copies "&" and spaces
 * unescaped; streaming lets the buffer be flushed on the way. The
 * destination is the output buffer, a side buffer, or one of the session's
 * message or scratch texts; its room is that of the area it lies in.
 * 0; 263 when the room ran out (what fits is written, cut between whole
 * escapes); a flush's status when a flush failed. */
STATUS CopyTranslatedTextToBuffer(xmlproperties_info* record, const char* text, WORD length,
                                  stylemapping_info* mapping, char* destination, int singleLine, int allSpaces,
                                  int formula, int raw, int streaming);
/* Evaluates length bytes of compiled formula (revised by the formula-true
 * bits) against note and leaves its text in the session's scratch text
 * (numbers "%g", times, text and text lists joined by ";"; other types
 * give an empty text), with its length in textLength. 0, or the status of
 * the compilation or evaluation that failed (the scratch text is then
 * empty). */
STATUS EvaluateXMLFormula(xmlproperties_info* record, const char* formula, WORD length, NOTEHANDLE note,
                          WORD* textLength);
/* CopyTranslatedTextToBuffer at the write position with raw 0 and streaming
 * 1; the write position then moves past the result. Returns the record. */
xmlproperties_info* CopyTranslatedText(xmlproperties_info* record, const char* text, WORD length,
                                       stylemapping_info* mapping, int singleLine, int allSpaces, int formula);
/* The session-level escaping (no conversion record): appends the escaped
 * text to the NUL-terminated destination, whose buffer holds room bytes in
 * all. newline drops CR and LF; space makes every space "&#160;". The last
 * two arguments are ignored. 0; 263 when the text was cut to fit (between
 * whole escapes; the destination stays NUL-terminated). */
STATUS CopyTranslatedTextToBufferXML(LSXLsiSession* session, const char* text, WORD length, char* destination,
                                     DWORD room, int newline, int space, int unused1, int unused2);

/* ---- text runs (xml_textrun.cpp) ---- */

/* Renders the text run at the current record with the runs that follow it
 * in the same font; the current record moves past them. blankParagraph:
 * the run opens a paragraph whose text is blank to its end. 0, or 263 when
 * the output buffer is full and cannot be flushed. */
STATUS ProcessXMLText(xmlproperties_info* record, WORD endSignature, int blankParagraph);

/* ---- font markup (xml_font.cpp) ---- */

/* The markup that opens the font of a run (font: the 4 FONTID bytes face,
 * attributes, colour index, point size; colour and background: host-form
 * COLOR_VALUEs or NULL). Pushes the matching closing tags. buildOnly leaves
 * the markup in the session's third message text; styleOnly builds the CSS
 * properties alone. sizeFlag is accepted and not used. 0, or 263 when the
 * markup does not fit at the write position. */
STATUS CalculateXMLFontString(const BYTE* font, const BYTE* colour, const BYTE* background,
                              xmlproperties_info* record, int buildOnly, int sizeFlag, int rightToLeft, int alone,
                              int styleOnly);

/* ---- formula revision (xml_formula.cpp) ---- */

/* Revision bits of ReviseCompiledFormula (the formula-true bits). */
#define XML_FORMULA_NEWDOC 0x0002
#define XML_FORMULA_LOADED 0x0004
#define XML_FORMULA_RECALC 0x0008
#define XML_FORMULA_MAILED 0x0010
#define XML_FORMULA_SAVED 0x0020
#define XML_FORMULA_THISNAME 0x0080
#define XML_FORMULA_GATE 0x00BF

/* Rewrites the compiled formula in buffer (length bytes) so that the
 * editing-context functions answer by the bits and @ThisName / @ThisValue
 * name the field name, and recompiles it. The buffer must hold
 * QX_SCRATCH_TEXT_SIZE bytes; a revised formula longer than that leaves the
 * formula as it was. Returns the length the buffer holds afterwards. */
WORD ReviseCompiledFormula(const char* name, DWORD bits, int selection, char* buffer, WORD length);
