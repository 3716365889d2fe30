/*
 * Platform access helpers shared by the whole engine: opening databases and
 * notes (by note id, universal id or design-element name, optionally as a
 * copy under a new title), creating design notes, evaluating a formula into
 * text, finding a note link by its index, turning a document with a stored
 * form into a plain one, locating a database by replica id, small probes,
 * and the row comparators of the chunk sort action.
 *
 * Failures return the platform's status and post "TARVO: " messages through
 * the session's first message buffer (OmbryPostMessage); the messages said
 * to be suppressible are skipped while GlobalSuppressMessages is set. A NULL
 * session is accepted wherever only a message would need it.
 */
#pragma once

#include <string>

#include "platform/global.h"
#include "platform/nsfnote.h"
#include "platform/ods.h"

class LSXLsiSession;

/* One design-element kind: its name, the $Flags pattern that finds it and the
 * item that holds its body. The table ends with a row without a kind. */
struct design_kind_info {
  const char* kind;
  const char* pattern;
  const char* body_item;
};
extern const design_kind_info design_kind_table[];
/* The row of a kind name (compared without regard to case), or NULL. */
const design_kind_info* LookupDesignKind(const char* kind);

/* Formats a message into the session's first message buffer (an argument may
 * itself live there; the text is cut to the buffer) and hands it to
 * OmbryPostMessage. Without a session a local copy is posted. */
void PostSessionMessage(LSXLsiSession* session, const char* format, ...) __attribute__((format(printf, 2, 3)));

/* The flag pattern that marks a shared field lookup; such lookups search the
 * field class, every other one the form class. */
#define QX_SHARED_FIELD_PATTERN "*"

STATUS OpenDB(LSXLsiSession* session, const char* server, const char* path, DBHANDLE* rethDB);

/* "/" and a database path below the data directory (the directory's own
 * prefix, with or without its leading "/", taken off without regard to
 * case), with "/" only: the path part of a URL naming the database. */
std::string DataRelativeURLPath(const std::string& path);

/* designName NULL or "": open noteID. copyName non-empty: the result is an
 * unsaved copy (note id 0, fresh originator id) titled with the first free
 * name of copyName, copyName1 ... copyName9998; ERR_EXISTS when all are
 * taken. */
STATUS OpenNoteInDB(LSXLsiSession* session, DBHANDLE db, NOTEID noteID, const char* designName, const char* pattern,
                    const char* copyName, NOTEHANDLE* rethNote, DWORD openFlags, BOOL decrypt,
                    const ENCRYPTION_KEY* key);
/* OpenDB then OpenNoteInDB; on any failure both handles are cleared and
 * nothing is left open. */
STATUS OpenNote(LSXLsiSession* session, const char* server, const char* path, NOTEID noteID, const char* designName,
                const char* pattern, const char* copyName, DBHANDLE* rethDB, NOTEHANDLE* rethNote, DWORD openFlags,
                BOOL decrypt, const ENCRYPTION_KEY* key);
STATUS OpenNoteByUNIDInDB(LSXLsiSession* session, DBHANDLE db, const UNID* unid, NOTEHANDLE* rethNote, DWORD openFlags,
                          BOOL decrypt, const ENCRYPTION_KEY* key);
STATUS OpenNoteByUNID(LSXLsiSession* session, const char* server, const char* path, const UNID* unid, DBHANDLE* rethDB,
                      NOTEHANDLE* rethNote, DWORD openFlags, BOOL decrypt, const ENCRYPTION_KEY* key);
/* Closes the note, then the database (either may be NULLHANDLE); 0. */
STATUS CloseNote(DBHANDLE db, NOTEHANDLE note);

/* Creates the design note of a kind of design_kind_table titled title, or
 * with replace deletes itemToClear from the existing one; saves it. Returns
 * the save status, the status of a failed open or create, 259 for an unknown
 * kind, and 0 (after a message) when the element exists and replace is not
 * set. Shared fields are made in the field class, where lookups find them. */
STATUS CreateDesignNote(LSXLsiSession* session, const char* kind, const char* server, const char* path,
                        const char* title, const char* pattern, const char* itemToClear, BOOL replace);

/*
 * Evaluates a formula on a note into text at destination (capacity bytes,
 * NUL included). hCompute non-zero: that computation is used and left
 * running; otherwise formula is compiled (or, precompiled, started as it is;
 * formulaLength 0 means NUL-terminated). append: the text goes after the
 * text already in destination. Returns 0; 1028 for missing arguments; the
 * status of a failed compile, start or evaluation (destination unchanged);
 * 1033 when the value, or its text, does not fit (destination then holds
 * what it held before, cut at the write position).
 */
STATUS CopyComputedValueToBuffer(LSXLsiSession* session, NOTEHANDLE note, const char* formula, WORD formulaLength,
                                 DWORD hCompute, WORD* retType, char* destination, DWORD capacity, BOOL append,
                                 WORD isoLayout, BOOL precompiled);

/* The link'th link (from 0) across the note's $Links items, or when those
 * are not chosen or absent across its $FormLinks items, into *retLink. 257
 * for missing arguments or an index beyond the last link; the lookup status
 * when the chosen items are absent. */
STATUS GetNotelinkUsingLinkID(NOTEHANDLE note, NOTELINK* retLink, WORD linkIndex, BOOL useLinks, BOOL useFormLinks);

/* Removes the stored form from a document (options: RemoveFields=Yes,
 * Form=name); keepMailFields spares the mail fields. Returns the status of
 * the last item operation, a delete of an absent item counting as 0. */
STATUS UnstoreFormInternal(LSXLsiSession* session, NOTEHANDLE note, const char* options, BOOL keepMailFields);

/* The path of the local database with the replica id into path (256 bytes);
 * when it cannot be found, path receives "__" and the id's two words (second
 * first) as 16 upper-case hexadecimal digits and ".nsf", and the failing
 * status is returned. 257 for NULL arguments. */
#define QX_REPLICA_PATH_SIZE 256
STATUS FindFilepathFromReplica(LSXLsiSession* session, TIMEDATE replicaID, char* path);

/* Type word of the first item of the name; 0 when absent. */
WORD GetFieldDatatype(NOTEHANDLE note, const char* itemName);
/* 1 when any item of the note has that type, else 0. */
int IncludesFieldOfType(NOTEHANDLE note, WORD dataType);
/* 1 when every character up to the end of text, or of its first length
 * characters (0: the whole text), is a hexadecimal digit; 1 for "". */
int IsAllHex(const char* text, DWORD length);

/* Loads a shared library (OSLoadLibrary; its entry point is not kept). 1028
 * for a NULL handle pointer or an empty name; a library that cannot be loaded
 * gives the platform's status and a zero handle. */
STATUS LoadModuleForLibrary(const char* libraryName, DHANDLE* rethModule);

/* One row of the chunk sort action (kept in a session pool block). */
struct sortitem_info {
  DWORD first_record;
  DWORD last_record;
  const char* key; /* never NULL: a static empty text until set */
  WORD key_length;
  DWORD pinned; /* not 0: keeps its place at the top */
};

/* IntlTextCompare flags of the sort comparators (1 accents matter, 2 case
 * matters); 0x100: numerically equal keys are ordered as texts. */
#define QX_SORT_NUMBERS_AS_TEXT 0x0100
extern DWORD global_IntlFlags;

/* qsort comparators over sortitem_info rows: pinned rows first, in record
 * order; the others by key (text or number, ascending or reversed), equal
 * keys in record order. */
int cmpsort(const void* a, const void* b);
int cmpsortr(const void* a, const void* b);
int cmpsortn(const void* a, const void* b);
int cmpsortnr(const void* a, const void* b);

/* Sample bindings for scripts: twice the low 16 bits of number; and a text
 * callback that posts "Inside ActOnIterText" and returns 0. */
LONG SampleForVOvarScript(LONG number);
int ActOnIterText(void* unused);
