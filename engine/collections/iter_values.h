/*
 * Column values of the iterator export: where one column's value of the
 * current row comes from (special names, literals, formulas, items of every
 * type, rich text rendered, counted or queried), what a missing value gives,
 * the boolean and number rules, template variables and the values spread
 * over rows by RepeatBy=Item.
 *
 * A value is handed to the writer of the export's format as an
 * itervalue_info: the JSON writer (iter_json.h) or the CSV writer. Lists keep
 * their entries apart (NUL-separated) so that no writer ever has to split a
 * text to find them.
 */
#pragma once

#include <cstddef>

#include "platform/global.h"

struct iterexport_info;
struct _ITER_ITEM;
class LSXLsiSession;

/* Kinds of value a column hands to the writer. */
#define ITERVAL_TEXT 1      /* one text, escaped by the writer */
#define ITERVAL_LIST 2      /* Entries texts, each NUL-terminated, one after the other */
#define ITERVAL_NUMBER 3    /* Text holds "%g"; Finite 0 for NaN and infinities */
#define ITERVAL_BOOLEAN 4   /* Text holds "true" or "false" */
#define ITERVAL_LITERAL 5   /* the column's literal text, written as it stands */
#define ITERVAL_RENDERED 6  /* the renderer wrote the value straight to the output */
#define ITERVAL_MIME 7      /* the MIME rendering went to the file; nothing more */
#define ITERVAL_COUNT 8     /* a count of targets: a bare number */

/* One value of one column, as the writers receive it. Text points into the
 * session's scratch area or the export's own storage; it lives until the
 * next column. */
struct itervalue_info {
  int Kind;
  WORD ItemType;     /* platform type of the source; 0 for formulas, literals, specials */
  const char* Text;  /* NUL-terminated (a list: its first entry) */
  DWORD Length;      /* bytes of Text (a list: all entries with their NULs) */
  WORD Entries;      /* entries of a list; 1 otherwise */
  int Finite;        /* numbers: 0 for NaN and infinities */
  int KeepAmpersand; /* text and text-list items: '&' stays as it is in JSON */
  int Empty;         /* the source gave an empty text */
};

/* One value of a column spread over rows (RepeatBy=Item). */
#define QX_ITERVALUE_TEXT_SIZE 128
struct itervalue_node {
  char Text[QX_ITERVALUE_TEXT_SIZE];
  itervalue_node* Next;
};

/* ---- The column ---- */

/* Computes and writes column index (from 0) of table (its number over all
 * tables, from 1, in columnNumber) for the current row of the export: the
 * pending separator, the JSON member key, the value through the writer of
 * the format, the repeat position, and the buffer flush. Missing values
 * follow the column's type. A failure inside a rich-text step is caught,
 * logged and marks the document (DocumentFailure 42); the column then has no
 * value and the row goes on. Returns 0 or a status the export must end on
 * (263 when memory runs out). */
STATUS WriteIterColumn(iterexport_info* info, _ITER_ITEM* column, WORD columnNumber, int mainTable);

/* Frees every repeat chain of the export (RepeatBy=Item). */
void FreeIterRepeatValues(iterexport_info* info);

/* ---- Rules (also used by the writers and tests) ---- */

/* The boolean rule of a text: 1 true, 0 false. property: the rule of chunk
 * property values (f: 'f', 'n' or '0'; t: 't', 'y' or "pos"). */
int IterTextIsTrue(const char* text, size_t length, int property);

/* The number rule: the value held within the column's bounds when they
 * differ and lie inside +-9999999.0; each adjustment is logged in the export's
 * log file. info may be NULL (nothing logged). */
double IterBoundNumber(iterexport_info* info, const _ITER_ITEM* column, double value);

/* "%g" of a number into out (room bytes); 0 for NaN and infinities (out then
 * holds "null"), else 1. */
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

/* Makes a file-name component of a name: path separators, "..", control
 * characters and the characters the platforms forbid become '_'; an empty
 * result is "_". out has room bytes. */
void IterSafeFileComponent(const char* name, char* out, size_t room);
