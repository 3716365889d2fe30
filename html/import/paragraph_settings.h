/*
 * An element's HTML attributes and CSS as the property texts the record
 * generators read: border words for ApplyPropertiesToBorderRecord,
 * paragraph keywords for ParseParagraphString, and the cell-border words of
 * a table for ApplyPropertiesToTableRecord.
 *
 * Each writes into a caller's buffer of `size` bytes (terminator included);
 * a word that does not fit is left out. Values taken from the document are
 * quoted with a delimiter they do not hold; a value holding every delimiter
 * is left out.
 */
#pragma once

#include <cstddef>

#include "platform/global.h"

struct _node;
struct htmlimport_info;

/* Empties out, then writes the border, border effects, outer margins
 * (images) and padding words. With leaveOutZero, thicknesses beginning
 * with "0" are left out. */
void CalculateBorderSettingFromHTML(htmlimport_info* import, _node* node, char* out, size_t size, int leaveOutZero);

/* Empties out, then writes the paragraph keywords. */
void CalculateParagraphSettingFromHTML(htmlimport_info* import, _node* node, char* out, size_t size);

/* Appends CellBorderColor= and CellBorderStyle= read from the first cells
 * at or below the node; 1 when the text then holds both. */
int CalculateCellBorderSettingFromHTML(htmlimport_info* import, _node* node, char* text, size_t size);
