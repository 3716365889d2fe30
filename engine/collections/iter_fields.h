/*
 * What the column definitions and the CSV writer of the iterator export add
 * to its shared declarations (iter_export.h): the output key of a column and
 * its normalisation, and which columns have a CSV field.
 */
#pragma once

#include <cstddef>

#include "engine/collections/iter_export.h"

/* The column's output key: its key, else its name ("" for neither). */
const char* IterColumnKey(const _ITER_ITEM* column);

/* The key text normalised for the format into out (capacity bytes, cut to
 * fit): letters, digits, '$' and '_' stay, a first other character becomes
 * '$', a later one '_', and a later '[' or '{' ends the key. JSON prefixes a
 * reserved script word with '_'; CSV keeps a first '!' and turns a first
 * digit into '$'. Returns out. */
char* NormaliseIterKey(const char* key, WORD format, char* out, size_t capacity);

/* Whether a CSV field was settled for the column, and that it has none. Set
 * by IterCSVColumnHasField, never by the definitions. */
#define ITER_CSV_SETTLED 0x100000u
#define ITER_CSV_NOFIELD 0x80000u

/* 1 when the column has a title and a field in every CSV row, 0 when it has
 * neither: template-variable columns, and in RepeatBy=attachments the
 * rich-text main columns (their rich text is a row of its own). The answer
 * for a main column in attachment mode is settled the first time it is
 * asked (header or first row), so that a column found to be rich text only
 * in a later document does not shift the rows. */
int IterCSVColumnHasField(iterexport_info* info, _ITER_ITEM* column, int mainTable);
