/*
 * JSON output of the iterator export: the outer wrapper of each flavour
 * (default, Cloudant, Domino, MongoDB, Watson, Single), one complete object
 * per row with the document's head members, the column value writer and
 * its escaping, the Watson answer units and the template substitution
 * ReplaceIterVars.
 *
 * Every row is one whole object: in the modes that give a document several
 * rows (attachments, responses, RepeatBy=Item) each row repeats the
 * document's head members, so every element of the array reads alone.
 */
#pragma once

#include <cstddef>

#include "platform/global.h"

struct iterexport_info;
struct itervalue_info;
struct _ITER_ITEM;
class LSXLsiSession;

/* Outer object name: at most 63 characters and a NUL. */
#define QX_ITER_OBJECT_NAME_SIZE 64
/* Capacity the export hands to ReplaceIterVars. */
#define QX_ITER_TEMPLATE_CAPACITY 65341

/* The outer name from ObjectName= (NULL or empty: the default): letters,
 * digits and '-' kept, everything up to the first letter dropped, at most 63
 * characters; "tarvo-results" when nothing is left. */
void IterJSONObjectName(const char* option, char* out);

/* Escapes n bytes of a value for a JSON string into out (room bytes, NUL
 * included), stopping before an escape that does not fit: NUL and TAB
 * become a blank, CR and 1 to 8 and 12 are dropped, LF becomes "<br />",
 * 11 and 14 to 31 become \u00XX, '"', '/' and '\' are preceded by '\', and
 * '&' becomes "&amp;" unless keepAmpersand. Returns the bytes written;
 * *consumed (optional) the bytes of text taken. */
size_t IterJSONEscapeValue(const char* text, size_t n, char* out, size_t room, int keepAmpersand, size_t* consumed);

/* The opening of the output (DirectPrint= header, byte-order mark, the
 * flavour's wrapper) into the export's buffer. */
STATUS IterJSONOpening(iterexport_info* info);
/* The start of one row: the object separator from the export's second row
 * on, "{", the head members of the document and the repeat members of the
 * mode (row from 1 of rowCount). */
STATUS IterJSONRowStart(iterexport_info* info, int row, int rowCount);
/* The end of one row: the Watson answer units (with a definition note),
 * then "}". */
STATUS IterJSONRowEnd(iterexport_info* info, int row, int rowCount);
/* The closing of the output. */
STATUS IterJSONClosing(iterexport_info* info);

/* Writes a column's value after its member key (the JSON writer). */
STATUS IterJSONWriteValue(iterexport_info* info, const _ITER_ITEM* column, const itervalue_info* value);

/* Watson: loads "FormatBody" and "FormatIteration" of the definition note;
 * FreeIterWatson releases them. */
STATUS LoadIterWatsonTemplates(iterexport_info* info, NOTEHANDLE definition);
void FreeIterWatson(iterexport_info* info);

/* Replaces each "$$name" token of text (NUL-terminated, capacity bytes of
 * storage) by the note's value of it; returns the new length (the length
 * unchanged when the text fills the capacity or no note is given; 0 for
 * NULL text). format: the export's format word; plainText: rich text as
 * plain text. */
WORD ReplaceIterVars(LSXLsiSession* session, NOTEHANDLE note, char* text, WORD capacity, WORD format, int plainText);
