/*
 * View and formula selection: a view, the rows of a view under a key, the
 * thread of one document in a view, or a selection formula turned into an ID
 * table of note IDs and, on request, into the process-wide sorted note-ID
 * list that link matching walks; and the refresh of a database's design
 * collection.
 */
#pragma once

#include "platform/global.h"
#include "platform/nif.h"
#include "platform/nsfsearch.h"

class LSXLsiSession;

/*
 * The sorted note-ID list, process-wide and without a lock (one selection
 * and matching pair at a time per process): an array of
 * QX_SORTED_IDLIST_MAX entries made with new[] by ViewSelection, its first
 * sorted_IdList_count entries used, in view order (a formula: ascending). A
 * note may stand more than once. Its reader deletes it with delete[] and
 * resets both; a new selection deletes one that was never read.
 */
#define QX_SORTED_IDLIST_MAX 16350
extern LONG* sorted_IdList;
extern WORD sorted_IdList_count;

/* The key that asks for the thread of one document. */
#define QX_THREAD_KEY "<Thread>"
/* The design flags of views. */
#define QX_VIEW_PATTERN "-G40n^"

/* NSFSearch callback: inserts the note of a matching entry into the ID table
 * whose handle param points to and returns the insert status; other entries
 * give 0. */
STATUS AddIDUnique(void* param, SEARCH_MATCH* match, ITEM_TABLE* summary);

/* Whether a selection is a formula: it begins with "SELECT " (any case) and
 * holds an '@' or a '='. */
bool IsFormulaSelection(const char* selection);

/* Compiles a selection formula followed by an empty text as its last
 * statement (the session's scratch text is the work area); "SELECT @All..."
 * gives no formula (NULLHANDLE) and 0. A failure posts "<label>: Selection
 * formula '<selection>' does not compile" and returns the status (1033 for
 * a formula too long for the scratch text). The caller frees the formula. */
STATUS CompileSelectionFormula(LSXLsiSession* session, const char* selection, FORMULAHANDLE* rethFormula);

/* Posts "<label>: <status text> with formula '<selection>'" for a failed
 * search. */
void PostSearchFailure(LSXLsiSession* session, STATUS status, const char* selection);

/*
 * Selects notes into a new ID table (*rethTable, the caller's to free):
 *   - selection "SELECT ..." holding '@' or '=': the documents the formula
 *     selects ("SELECT @All...": every document);
 *   - otherwise the view of that name: all its rows (key NULL or ""), the
 *     rows of a key (case-insensitive), or with key "<Thread>" and
 *     threadNoteID the rows of that document's thread. A view opened here
 *     stays open as the session's cached view collection; with a key and a
 *     cached collection that collection is read and selection is not looked
 *     at.
 * makeList: the sorted note-ID list is made again, and the view read stops
 * once it holds QX_SORTED_IDLIST_MAX entries. No row for a key or a thread:
 * 0 and an empty table. Failures free the table and return the platform's
 * status (1033 for a formula too long for the scratch buffer); 1028 for
 * missing arguments.
 */
STATUS ViewSelection(LSXLsiSession* session, DBHANDLE db, const char* selection, const char* key,
                     const NOTEID* threadNoteID, DHANDLE* rethTable, BOOL makeList);

/* Brings the design collection of the database up to date: the close status,
 * or the status of a failed open or update. */
STATUS RefreshDesignCollection(DBHANDLE db);

/* The session's cached view collection (0 when none), and its close: link
 * matching closes it when it ends. */
HCOLLECTION GetCachedViewCollection(const LSXLsiSession* session);
void CloseCachedViewCollection(LSXLsiSession* session);
