/*
 * Rules of the iterator export's column values that the writers and the
 * tests use beside the column code (iter_export.h declares the column entry
 * points): the boolean and number rules, special names, template variable
 * names and the repair of invalid UTF-8.
 */
#pragma once

#include <cstddef>

#include "engine/collections/iter_export.h"

/* The boolean rule of a text: 1 true, 0 false. property: the rule of chunk
 * property values (f the first of 'f', 'n' or '0'; t of 't', 'y' or "pos"). */
int IterTextIsTrue(const char* text, size_t length, int property);

/* The number rule: the value held within the column's bounds when they
 * differ and lie inside +-9999999.0; each adjustment is logged in the
 * export's log file. info may be NULL (nothing logged). */
double IterBoundNumber(iterexport_info* info, const _ITER_ITEM* column, double value);

/* A number into out (room bytes) as the shortest text that reads back as
 * the same number, a whole number as its digits; 0 for NaN and infinities
 * (out then holds "null"), else 1. */
int IterFormatNumber(double value, char* out, size_t room);

/* The value of a special name ("#DBName", "#DBPath...", "#DBFullPath...",
 * "#UNID...", "#Responses") into out (room bytes). Returns 1 with a value, 0
 * for a special name that has none. */
int IterSpecialValue(DBHANDLE db, const char* name, const char* unidText, char* out, size_t room);

/* The template variable of a column: "$$" and its name (its key without a
 * name); the name as it is when it already begins "$$". out has room bytes. */
void IterTemplateVariable(const _ITER_ITEM* column, char* out, size_t room);

/* Replaces every invalid UTF-8 sequence of text (length bytes, room bytes of
 * storage) by U+FFFD, keeping the text NUL-terminated and within room (cut
 * between whole characters). Returns the new length. */
size_t IterRepairUTF8(char* text, size_t length, size_t room);

/* LMBCS text (an item's name or value) as the export writes it, into out
 * (room bytes, NUL-terminated): translated into the output character set
 * when there is one (JSON: UTF-8, repaired), else as HTML text. Every text
 * of the platform passes here once on its way out. Returns the bytes. */
DWORD IterTranslateText(const iterexport_info* info, const char* text, DWORD length, char* out, DWORD room);
