/*
 * Column definitions of the iterator export (JSON and CSV): one record per
 * column saying where its value comes from (an item, a special name, a
 * formula, a literal, a chunk of a rich-text item), under which key it is
 * written and how (number, boolean, quoted, rendered). A table holds up to
 * 500 columns; an export keeps four of them (main, parent, response, link).
 *
 * Tables are filled from a definition note (numbered "Main1Name" ...
 * items), from an inline list ("Subject=title, Body[Table 1], ..."), or by
 * discovering the items of a sample document; CheckItemsForTypes marks the
 * columns whose items are rich text or MIME.
 */
#pragma once

#include <cstddef>

#include "platform/formula.h"
#include "platform/global.h"
#include "platform/nsfnote.h"
#include "qxplenimar/lsxsessi.h"

/* Column flags. The values are shared by definitions, tables and the
 * exporter, so they stay fixed. */
#define ITER_TYPECHECKED 0x1      /* the item's type is known */
#define ITER_RICHTEXT 0x2         /* rich text or MIME (bracket columns always) */
#define ITER_EXPORTED 0x4         /* this document's rich text went to its own file */
#define ITER_RENDER 0x8           /* render the chunk named by the chunk definition */
#define ITER_COUNT 0x10           /* count targets of the property's type */
#define ITER_PROPERTY 0x20        /* read a chunk property */
#define ITER_NUMERICPROP 0x40     /* the property is read as a number */
#define ITER_SPECIAL 0x80         /* special name beginning '#' or '!' */
#define ITER_NUMBER 0x100         /* numeric: bounds apply, a missing value is 0 */
#define ITER_QUOTED 0x200         /* numbers always quoted in CSV */
#define ITER_BOOLEAN 0x400        /* values become true or false */
#define ITER_DATE 0x800           /* recorded only */
#define ITER_MIME 0x1000          /* rich text rendered as a JSON MIME object */
#define ITER_HTML 0x2000          /* rich text as XHTML in the Domino flavour */
#define ITER_OPTX 0x4000          /* recorded only */
#define ITER_OPTS 0x8000          /* recorded only */
#define ITER_TEMPLATEVAR 0x10000  /* feeds "$$name", not written as a column */
#define ITER_LITERAL 0x20000      /* the value is the column's literal text */
#define ITER_TIME 0x40000         /* recorded only */

/* Format word of an export: CSV or JSON; the Watson flavour may add plain
 * text or HTML. Only the JSON bit matters to the definitions (keys). */
#define ITER_FORMAT_CSV 1
#define ITER_FORMAT_JSON 2
#define ITER_FORMAT_PLAIN 4
#define ITER_FORMAT_HTML 8

#define ITER_MAX_COLUMNS 500
/* Longest property text, and what a length of 0 or more becomes. */
#define ITER_MAX_PROPERTY_LENGTH 65341
/* Default bounds of a numeric column (outside them no bound applies). */
#define ITER_DEFAULT_MINIMUM (-9999999.1)
#define ITER_DEFAULT_MAXIMUM 9999999.1

/* One column. Texts are owned (new[]) and released by FreeIterItems. */
struct _ITER_ITEM {
  char* name;           /* item, special name, "Formula%d" or the definition's Name */
  HCOMPUTE formula;     /* started computation, 0 when none */
  char* key;            /* output key when it differs from name; NULL: name is the key */
  char* chunk_definition;  /* from the brackets of an item reference */
  char* property;       /* target type or property name after '#', '$' or '%' */
  char* text;           /* literal text; else the default text after ':' (kept, unused) */
  char* end_marker;     /* a property value is cut at this text */
  char* start_marker;   /* a property value begins after this text */
  DWORD max_length;     /* longest property text */
  double minimum;       /* bounds of a numeric column */
  double maximum;
  DWORD flags;          /* ITER_* */
};

/* A column table: the count, then up to 500 columns. */
struct ITER_ITEM {
  WORD count;
  _ITER_ITEM items[ITER_MAX_COLUMNS];
};

/* The four tables of one export and the include-$ flag that an inline list
 * sets (a source beginning '$') and discovery reads. Zeroed together before
 * they are filled. The discovery routine takes this record as its context
 * (the main table comes first). */
struct iterfields_info {
  ITER_ITEM main;
  ITER_ITEM parent;
  ITER_ITEM response;
  ITER_ITEM link;
  int include_dollar;
};

/* Reads the numbered definitions "<prefix><n>Name", "...Type", "...Len" and
 * "...Formula" of a definition note for n = first while n < limit (and n <
 * 500); the first empty Name ends the table. A formula that does not compile
 * drops its definition. 0 with the count stored (count 0 without a note);
 * 1028 when a note is given and the prefix is missing, empty or longer than
 * 8 characters, or count or table is missing; 263 when a text cannot be
 * allocated (the count is then not stored; rows filled stay). */
STATUS ParseIterFieldDefinitions(LSXLsiSession* session, NOTEHANDLE note, const char* prefix, int first, int limit,
                                 WORD format, WORD* count, ITER_ITEM* table);

/* Parses an inline list ("Subject=title, Body[Table 1]{T80}, @Created=made")
 * into the table, after the rows it already holds; a 501st column is
 * ignored. A source beginning '$' sets *includeDollar (when given). 0 with
 * the count stored; 1028 when the list is NULL or empty or count or table is
 * missing; 263 when a text cannot be allocated. */
STATUS ParseIterItemDefinitions(LSXLsiSession* session, WORD format, const char* list, WORD* count, ITER_ITEM* table,
                                int* includeDollar);

/* NSFItemScan routine over a sample note with an iterfields_info as param:
 * adds each item name to the main table, kept sorted (a name sorts after
 * the longer names it begins), once; '$' names only with the include-$
 * flag; rich-text and MIME items marked. 0, or 263 when a name cannot be
 * allocated. */
STATUS ListOfFieldsRoutine(WORD spare, WORD itemFlags, char* name, WORD nameLen, void* value, DWORD valueLen,
                           void* param);

/* Marks the columns not yet type-checked whose items the note holds:
 * ITER_RICHTEXT for rich text and MIME, ITER_TYPECHECKED for any found
 * type. Missing items stay unchecked for the next note. Returns 0. */
STATUS CheckItemsForTypes(NOTEHANDLE note, ITER_ITEM* table);

/* Releases the owned texts of every row, stops the computations and zeroes
 * the table. NULL is ignored. */
void FreeIterItems(ITER_ITEM* table);

/* The column's output key: its key, else its name ("" for neither). */
const char* IterColumnKey(const _ITER_ITEM* column);

/* The key text normalised for the format into out (capacity bytes, cut to
 * fit): letters, digits, '$' and '_' stay, a first other character becomes
 * '$', a later one '_', and a later '[' or '{' ends the key. JSON prefixes a
 * reserved script word with '_'; CSV keeps a first '!' and turns a first
 * digit into '$'. Returns out. */
char* NormaliseIterKey(const char* key, WORD format, char* out, size_t capacity);
