/*
 * JSON output of the iterator export: the outer wrapper of each flavour
 * (default, Cloudant, Domino, MongoDB, Watson, Single), one complete object
 * per row with the document's head members, the column value writer and
 * its escaping, the Watson answer units and the template substitution
 * ReplaceIterVars (iter_export.h declares the entry points the driver
 * calls; this header the text work beside them).
 *
 * Every row is one whole object: in the modes that give a document several
 * rows (attachments, responses, RepeatBy=Item) each row repeats the
 * document's head members, so every element of the array reads alone.
 */
#pragma once

#include <cstddef>

#include "engine/collections/iter_export.h"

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

/* Escapes a Watson template for the plain JSON format (see
 * ReplaceIterVars): NUL and LF as a newline escape (plainText) or "<br>",
 * TAB as a tab escape, '"', '/' and '\' preceded by '\', CR, 1 to 8 and 12
 * dropped, other control bytes as \u00XX. Returns the bytes written. */
size_t IterEscapeTemplate(const char* text, size_t n, char* out, size_t room, int plainText);

