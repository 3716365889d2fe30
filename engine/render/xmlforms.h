/*
 * Form content: text fields and keyword fields, embedded views and
 * embedded controls, layout regions and layers (declared with the other
 * construct renderers in xmlwalk.h and xmlhotspot.h), and what they share.
 *
 * Texts taken from a note (field names, hints, choices, view column
 * titles) are escaped before they go into markup.
 */
#pragma once

#include "engine/render/xmlproperties.h"

struct record_storage;

/* ---- shared (xml_fields.cpp) ---- */

/* Appends length bytes of text at the end of the output, the markup
 * characters escaped: '&', '<', '>' always, '"' and '\'' too when
 * attribute is set. Other bytes are kept for the output's translation.
 * 0, or 263 when the output cannot take it. */
STATUS AppendXMLEscaped(xmlproperties_info* record, const char* text, DWORD length, int attribute);

/* ---- keyword fields (xml_fields.cpp) ---- */

/* Modes of ProcessXMLKeyword with a record: the selected choices as text
 * inputs without labels; the selected choices' check boxes with every
 * label; every check box with its label, one a line. */
#define XML_KEYWORD_SELECTED_TEXT 0
#define XML_KEYWORD_SELECTED_BOXES 1
#define XML_KEYWORD_ALL_BOXES 2

/* ---- embedded views (xml_embedded.cpp) ---- */

#define XML_REPORT_NAME_SIZE 64

/* One column of a view, in view order. */
struct reportcolumn_info {
  char item_name[XML_REPORT_NAME_SIZE]; /* at most 63 bytes, NUL-terminated */
  char title[XML_REPORT_NAME_SIZE];
  WORD width;  /* display width times 4 */
  DWORD font;  /* FONTID */
  reportcolumn_info* next;
};

/* The columns of the named view of the database, or NULL (a message is
 * posted through the session when the view or its format cannot be read;
 * a view without columns gives NULL too). *titleFont gets the view's
 * title font. */
reportcolumn_info* GetColumnDataFromView(LSXLsiSession* session, DBHANDLE database, const char* name,
                                         DWORD* titleFont);
void CleanupReportColumns(reportcolumn_info* columns);
