/*
 * The collection's iterator export (JSON and CSV): what its modules share.
 *
 *   iter_fields.cpp   column definitions (definition note, inline lists,
 *                     discovery from a sample document, type check)
 *   iter_export.cpp   the driver: options, output file or buffer or event,
 *                     log file, discovery scan, document loop, repeat modes,
 *                     the bounded output and its flushing
 *   iter_values.cpp   the value of one column for one row
 *   iter_json.cpp     JSON framing, value writer, Watson units, ReplaceIterVars
 *   iter_csv.cpp      CSV header block, header row, rows, value writer
 *
 * One export is one iterexport_info, made and released by the driver; nothing
 * survives the call but the collection's callbacks, Status, Error and
 * ProgressCount.
 */
#pragma once

#include <cstdio>

#include "platform/formula.h"
#include "platform/global.h"
#include "platform/nsfitem.h"
#include "qxplenimar/collection.h"

/* ---- Format word ---- */
#define ITER_FORMAT_CSV 1
#define ITER_FORMAT_JSON 2
#define ITER_FORMAT_PLAIN 4 /* Watson: answer units as plain text */
#define ITER_FORMAT_HTML 8  /* Watson: answer units as HTML */

/* ---- Column flags (stored with definitions; values are fixed) ---- */
#define ITER_TYPECHECKED 0x1u
#define ITER_RICHTEXT 0x2u
#define ITER_EXPORTED 0x4u
#define ITER_RENDER 0x8u
#define ITER_COUNT 0x10u
#define ITER_PROPERTY 0x20u
#define ITER_NUMERICPROP 0x40u
#define ITER_SPECIAL 0x80u
#define ITER_NUMBER 0x100u
#define ITER_QUOTED 0x200u
#define ITER_BOOLEAN 0x400u
#define ITER_DATE 0x800u /* recorded only */
#define ITER_MIME 0x1000u
#define ITER_HTML 0x2000u
#define ITER_OPTX 0x4000u /* recorded only */
#define ITER_OPTS 0x8000u /* recorded only */
#define ITER_TEMPLATEVAR 0x10000u
#define ITER_LITERAL 0x20000u
#define ITER_TIME 0x40000u /* recorded only */

#define ITER_MAX_COLUMNS 500
#define ITER_MAX_TEXT 65341         /* longest value or property text */
#define ITER_BUFFER_SIZE 65406      /* the output buffer */
#define ITER_BUFFER_GUARD 61311     /* a stream export adds no document beyond this */
#define ITER_FLUSH_COLUMN_AT 8193   /* flush after a column from this many bytes on */
#define ITER_MIN_NUMBER (-9999999.1)
#define ITER_MAX_NUMBER 9999999.1
#define ITER_MAX_REPEATED 10        /* RepeatItems= */
#define ITER_VALUE_NODE_TEXT 128    /* 127 characters and a NUL */
#define ITER_DIRECTORY_SIZE 256     /* output directory: at most 255 characters */
#define ITER_PATH_SIZE 1100

/* ---- Column definitions ---- */

/* One column. Owned texts are new[]; formula is a running computation
 * (NSFComputeStop when released). */
struct _ITER_ITEM {
  char* name;         /* item, special name, "Formula%d", or the definition's Name */
  HCOMPUTE formula;   /* 0 when none */
  char* key;          /* output key when it differs from name; NULL: name is the key */
  char* chunkdef;     /* chunk definition from the brackets */
  char* property;     /* target-type or property name after '#', '$' or '%' */
  char* text;         /* literal text, or the default text after ':' */
  char* endmarker;    /* a property value is cut at this text */
  char* startmarker;  /* a property value begins after this text */
  DWORD maxlength;    /* longest property text */
  double minimum;     /* numeric bounds, default ITER_MIN_NUMBER / ITER_MAX_NUMBER */
  double maximum;
  DWORD flags;        /* ITER_* */
};

/* A column table. */
struct ITER_ITEM {
  WORD count;
  _ITER_ITEM items[ITER_MAX_COLUMNS];
};

/* The four tables of a run, zeroed together, with the include-$ flag that
 * ParseIterItemDefinitions sets and ListOfFieldsRoutine reads. */
struct ITER_TABLES {
  ITER_ITEM Main;     /* prefix "Main" */
  ITER_ITEM Parent;   /* "Prnt" */
  ITER_ITEM Response; /* "Resp" */
  ITER_ITEM Link;     /* "Link" */
  int IncludeDollar;
};

/* ---- Values handed from the column code to the writers ---- */

enum itervalue_kind : WORD {
  ITER_VALUE_EMPTY = 0, /* no value, or an empty text */
  ITER_VALUE_TEXT,      /* Text/Length, in the output character set (CSV without Charset=: HTML text) */
  ITER_VALUE_LIST,      /* Entries texts in Text, each EntryLengths[i] bytes and a NUL after it */
  ITER_VALUE_NUMBER,    /* Numbers[0 .. NumberCount-1] (a number range may hold several) */
  ITER_VALUE_BOOLEAN,   /* Boolean 0 or 1 */
  ITER_VALUE_LITERAL,   /* Text written as it stands */
  ITER_VALUE_RENDERED,  /* the renderer wrote the value straight to the output */
  ITER_VALUE_MIME       /* a MIME rendering went to the output file; nothing more */
};

struct itervalue_info {
  WORD Kind;              /* itervalue_kind */
  WORD ItemType;          /* the source item's platform type; 0 for formulas, literals, specials */
  int Missing;            /* the source gave no value (EMPTY, or a boolean/number default) */
  int FromRichText;       /* a rich-text column's value (counts, properties, file names, text renderings) */
  const char* Text;
  DWORD Length;
  DWORD Entries;
  const DWORD* EntryLengths;
  const double* Numbers;
  DWORD NumberCount;
  int Boolean;
};

/* One value of a repeated column (RepeatBy=Item). */
struct itervalue_node {
  char Text[ITER_VALUE_NODE_TEXT];
  itervalue_node* Next;
};

/* ---- The state of one export ---- */

enum iter_flavour : WORD {
  ITER_JSON_DEFAULT = 0,
  ITER_JSON_CLOUDANT,
  ITER_JSON_DOMINO,
  ITER_JSON_MONGODB,
  ITER_JSON_WATSON
};

enum iter_repeat : WORD {
  ITER_REPEAT_NONE = 0,
  ITER_REPEAT_CHUNK,
  ITER_REPEAT_ITEM,
  ITER_REPEAT_RESPONSE,   /* RepeatBy=Response or IncludeRelated=Response */
  ITER_REPEAT_ATTACHMENTS
};

enum iter_rtfiles : WORD { ITER_RTFILES_NO = 0, ITER_RTFILES_HTML, ITER_RTFILES_MHT };

/* What the current row of RepeatBy=attachments stands for. */
enum iter_rowkind : WORD {
  ITER_ROW_PLAIN = 0,
  ITER_ROW_ATTACHMENT,     /* RowFileName: the attachment's reported name */
  ITER_ROW_RTFILE,         /* RowFileName: "<UNID>_<item>.htm"; RowColumn: its main column */
  ITER_ROW_NOATTACHMENTS   /* IncludeNoAttachments=Yes, nothing to list */
};

/* Flush points (IterFlush). */
#define ITER_FLUSH_POINT 0  /* an ordinary flush point: events get pieces of PieceSize or more */
#define ITER_FLUSH_COLUMN 1 /* after a column: only from ITER_FLUSH_COLUMN_AT bytes on */
#define ITER_FLUSH_ANY 2    /* before a rendering straight to the output, and at the end: any amount */

struct iterexport_info {
  /* The run */
  OmbryCollection* Collection;
  LSXLsiSession* Session;
  WORD Format;               /* ITER_FORMAT_* */
  WORD Flavour;              /* iter_flavour (JSON) */
  const char* Options;       /* the caller's options, NUL-terminated */
  const char* RichTextFormat;/* renderer format of rendered chunks ("HTML", "XHTML"); never NULL */
  int PlainText;             /* rich text renders as "Plain Text" ("Fmt" of a definition note) */
  char* RenderOptions;       /* "JSON='Yes' " or "CSV='Yes' ", the caller's options, additions */
  DWORD RenderOptionsSize;   /* bytes of the block; columns append and cut back to strlen */
  char* FileOptions;         /* IterFileRenderOptions: RenderOptionsSize bytes */
  int DebugLevel;
  NOTEHANDLE DefinitionNote; /* DirectHandle=, 0 when none */
  const char* Kind;          /* "CSV" or "JSON" in messages */

  /* Paths (empty texts when none). Directories end in '/'. */
  int ToFile;
  int OutputInTemp;          /* the output file is made in the temporary directory */
  int DirectoryIsTemp;       /* OutputDirectory is the temporary directory */
  char OutputPath[ITER_PATH_SIZE];
  char OutputDirectory[ITER_PATH_SIZE];
  char FilesDirectory[ITER_PATH_SIZE];
  char AttachmentDirectory[ITER_PATH_SIZE];

  /* Output: text in the output character set */
  char* Buffer;
  DWORD BufferSize;          /* ITER_BUFFER_SIZE */
  DWORD Used;                /* bytes of Buffer in use */
  DWORD Flushed;             /* bytes already handed on (file or event) */
  int OwnBuffer;
  FILE* Output;              /* file exports: the output (Watson: the per-document file while open) */
  FILE* MainOutput;          /* Watson: the main output while a per-document file is open */
  int ToEvent;               /* OutputToEvent= */
  DWORD PieceSize;           /* OutputToEvent=n: 2048 .. 64382; 0 any */
  int Full;                  /* a buffer export ran out of room: the current document is dropped */
  int WriteErrno;            /* file exports: the system's reason of the first write that failed, 0 none */
  int Closing;               /* the closing is written: a buffer export may use its reserve */
  DWORD DocumentMark;        /* IterMark() where the current document's output began */
  WORD OutputCSID;           /* 171 for JSON; Charset= for CSV; 0 none (HTML text) */

  /* Framing */
  char Separator[12];        /* CSV: at most 11 characters; JSON "," */
  char Indent[8];            /* "\n    " with PrettyPrint=, else "" */
  char ObjectName[64];       /* JSON outer name */
  int PendingSeparator;      /* a column was written in this row */
  DWORD ObjectsWritten;      /* JSON objects (or CSV rows) written so far */

  /* Switches of the options */
  int Single, UNIDAsFolder, AddBOM, MD5AsName, PrettyPrint;
  WORD ISODate;              /* 0 .. 7 */
  char DirectPrint[256];     /* DirectPrint= value, empty when none */
  int IncludeResponses;      /* IncludeRelated= holds "Response" */
  int IncludeParent;         /* IncludeRelated= holds "Parent": parent columns read the document's parent */
  char RestrictForm[132];    /* RestrictRelatedToForm= */
  WORD RepeatMode;           /* iter_repeat */
  char RepeatChunk[128];
  char RepeatBody[64];
  WORD RepeatItems;          /* 1 .. 10 */
  int RepeatAtLeastOnce, IncludeNoAttachments, IncludeHash, IncludeRepeatInfo, RichTextEvent;
  DWORD ReportInterval;
  int IncludeUNID, IncludeParentUNID;
  WORD RTFieldsToFiles;      /* iter_rtfiles */
  char LinkExtension[12];    /* ".ext", empty when none */
  char LinkURLDirectory[133];
  int IncludeLink;           /* IncludeLink= or LinkURLDirectory= given: LINKPATH */
  int SkipExtracts, AllItems, FieldTitles, SkipAttachmentOnlyFields;
  int RaiseErrorOnBufferLimit, RaiseErrorOnFieldSizeLimit;
  char HREFBase[256];

  /* Counters */
  DWORD Checked, Visited, Exported, RowsWritten;

  /* The current document */
  ombry_collection* Entry;
  DBHANDLE Database;
  NOTEHANDLE Note;
  NOTEID NoteID;
  char UNIDText[33];
  NOTEHANDLE ParentNote;     /* IncludeRelated=Parent: the document's parent, 0 when none */
  DHANDLE ResponseTable;     /* 0 when none */
  NOTEID ResponseID;
  NOTEHANDLE ResponseNote;   /* the current response, 0 when none */
  DWORD ResponseCount;

  /* Rows */
  DWORD Row;                 /* from 1 */
  DWORD RowCount;
  WORD RowKind;              /* iter_rowkind */
  char RowFileName[512];     /* attachment rows: reported name; rich-text file rows: file name */
  WORD RowColumn;            /* rich-text file rows: the main column */
  BLOCKID AttachmentItem;    /* attachment rows: the $FILE item */
  DWORD AttachmentCount;
  DWORD RichTextFileCount;
  DWORD RepeatContinuation;  /* RepeatBy=Item: rows written after the first pass */
  itervalue_node* RepeatValues[ITER_MAX_REPEATED];
  itervalue_node* RepeatCursor[ITER_MAX_REPEATED];

  /* Columns */
  ITER_TABLES* Tables;       /* owned by the driver */

  /* Watson templates (iter_json.cpp; pool blocks, NULL when not used) */
  char* WatsonBody;
  char* WatsonRow;
  char* WatsonWork;

  /* Times */
  TIMEDATE Start, IntervalStart, Now;
};

/* ---- Column definitions (iter_fields.cpp) ---- */
STATUS ParseIterFieldDefinitions(LSXLsiSession* session, NOTEHANDLE note, const char* prefix, WORD first,
                                 WORD limit, WORD format, WORD* count, ITER_ITEM* table);
STATUS ParseIterItemDefinitions(LSXLsiSession* session, WORD format, const char* list, WORD* count,
                                ITER_ITEM* table, int* includeDollar);
/* NSFItemScan callback; param is the run's ITER_TABLES (main table filled). */
STATUS ListOfFieldsRoutine(WORD spare, WORD itemFlags, char* name, WORD nameLength, void* value, DWORD valueLength,
                           void* param);
STATUS CheckItemsForTypes(NOTEHANDLE note, ITER_ITEM* table);
/* Frees every owned text, stops every formula, sets count 0. */
void ReleaseIterItems(ITER_ITEM* table);

/* ---- Column values (iter_values.cpp) ---- */
/* Writes every column of the main, response, parent and link tables for
 * info->Row. 1 when the row was written; 0 when RepeatBy=Item has no value
 * left for this row (nothing is written and the document's rows end). */
int IterWriteColumns(iterexport_info* info);

/* Whether every rich-text item the row's columns read is whole: a body the
 * load could not read whole would be written cut, as if whole. 0, or the
 * status of the first damaged one (named in the log). */
STATUS IterRichTextWhole(iterexport_info* info);
/* RepeatBy=Item: the first pass over the repeated columns of the document;
 * fills RepeatValues/RepeatCursor and returns the row count. */
DWORD IterRepeatItemsRowCount(iterexport_info* info);
void IterReleaseRepeatValues(iterexport_info* info);

/* ---- JSON (iter_json.cpp) ---- */
void IterJSONOpening(iterexport_info* info);
/* Object separator, "{", head members, repeat members of info->Row. */
void IterJSONRowHead(iterexport_info* info);
/* The row's end (Watson units included); counts ObjectsWritten. */
void IterJSONRowEnd(iterexport_info* info);
void IterJSONClosing(iterexport_info* info);
/* Writes the pending separator, indent, quoted key and colon of a column. */
void IterJSONBeginColumn(iterexport_info* info, const _ITER_ITEM* column);
void IterJSONWriteValue(iterexport_info* info, const _ITER_ITEM* column, const itervalue_info* value);
/* Watson with a definition note: loads "FormatBody" and "FormatIteration". */
void IterWatsonLoadTemplates(iterexport_info* info);
void IterWatsonRelease(iterexport_info* info);
WORD ReplaceIterVars(LSXLsiSession* session, NOTEHANDLE note, char* text, WORD capacity, WORD format,
                     int plainText);

/* ---- CSV (iter_csv.cpp) ---- */
/* FieldTitles=Yes: the header row. */
void IterCSVHeaderRow(iterexport_info* info);
/* Repeat, hash, UNID, parent UNID and link path fields of info->Row. */
void IterCSVRowHead(iterexport_info* info);
void IterCSVRowEnd(iterexport_info* info);
/* Writes the pending separator of a column (sets PendingSeparator). */
void IterCSVBeginColumn(iterexport_info* info);
void IterCSVWriteValue(iterexport_info* info, const _ITER_ITEM* column, const itervalue_info* value);

/* ---- Output, log and files (iter_export.cpp) ---- */
/* Appends to the output. File and event exports flush when the buffer is
 * full; a buffer export that runs out of room sets Full, writes nothing and
 * returns 0 (the driver then drops the current document). 1 when written. */
int IterWrite(iterexport_info* info, const char* text, DWORD length);
int IterWriteText(iterexport_info* info, const char* text);
int IterPrintf(iterexport_info* info, const char* format, ...) __attribute__((format(printf, 2, 3)));
void IterFlush(iterexport_info* info, int point);
/* The render options for a rich-text field written to a file of its own
 * (ExportToHTML, ExportToMIME): the current render options without the
 * leading "JSON='Yes' " or "CSV='Yes' " and without the CSV fragment switch,
 * so the file is a whole HTML page or message, not an escaped value. */
const char* IterFileRenderOptions(iterexport_info* info);
/* Hands whatever the buffer holds to the file or the event at once (a
 * buffer export keeps it). */
void IterHandOn(iterexport_info* info);
/* Position of the output so far (bytes handed on plus bytes in the buffer). */
DWORD IterMark(const iterexport_info* info);
/* Removes what was written after mark; 0 when that text was already handed on. */
int IterCutBack(iterexport_info* info, DWORD mark);
/* A line in the export's log file (when open with a non-zero level). */
void IterLog(iterexport_info* info, const char* format, ...) __attribute__((format(printf, 2, 3)));
/* Formats into the session's first message buffer, posts and logs it. */
void IterNotice(iterexport_info* info, STATUS status, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
/* A file-name component safe to put under a directory: no separators, no
 * "..", no control characters; empty becomes "_". */
void IterSafeFileComponent(const char* name, char* out, size_t size);
/* Creates path exclusively without following links; on a clash the next free
 * name ("name-1.ext", ...) is taken, written back into path and logged.
 * Returns the open file ("wb"), or NULL. */
FILE* IterCreateFileExclusive(iterexport_info* info, char* path, size_t pathSize);
