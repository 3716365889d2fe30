/*
 * Views and design-note lookup of the platform stand-in: collections (view
 * indexes) opened, read, searched by key and refreshed, and design notes
 * found by title and design flags.
 *
 * Collections. NIFOpenCollection builds the index of a view (viewformat.h):
 * the documents its selection formula selects, in the order of its first
 * sorted column (ascending or descending; ties by note id; no sorted column:
 * note id order). Sort keys: numbers before times before texts, missing
 * values first; texts by the root collation, case-insensitive but
 * accent-sensitive, then case. A text list sorts by its first entry.
 * Responses (a $REF item naming the parent's UNID) follow their parent,
 * sorted among themselves, one indent level deeper, unless the view is
 * flat (VIEW_TABLE_FLAT); a response whose parent is not in the view
 * stands at the top level. A first sorted column flagged VCF1_CATEGORY
 * puts a category row (note id 0x80000000 | n, zero UNID, level 0) before
 * each run of top-level rows with keys equal without regard to case; those
 * rows move one level down. Other views have no category rows. The index is a
 * snapshot: NIFUpdateCollection builds it again. The design collection
 * (view note id NOTE_ID_SPECIAL | NOTE_CLASS_DESIGN, or SPECIAL_ID_NOTE |
 * NOTE_CLASS_DESIGN) lists every shared design note by $TITLE.
 *
 * Positions. COLLECTIONPOSITION.Row is the 1-based row number; Row 0 stands
 * before the first row, so a zeroed position reads from the first row.
 * NIFReadEntries first moves SkipCount times with the skip navigator, then
 * returns rows from where it stands (the first row when that is Row 0) with
 * the return navigator, and leaves the position on the last row returned
 * (or skipped to). A skip that runs out of rows returns nothing.
 *   NAVIGATE_NEXT            the next row in view order
 *   NAVIGATE_ALL_DESCENDANTS the next row while it lies in the subtree of
 *                            the anchor: the row the position stood on when
 *                            the first read with this navigator began
 *                            (Anchor, kept in the position for later reads;
 *                            Row 0 anchors the whole view). The anchor itself
 *                            is returned when a read starts on it.
 * A read with NAVIGATE_NEXT alone clears Anchor.
 * Rows per read: at most ReturnCount, at most what fits in 65535 bytes, and
 * at most the cap set with qxp::setViewReadCap. SIGNAL_MORE_TO_DO is set
 * when a read stopped at those limits before ReturnCount while its
 * navigator had more rows to give; a read that reaches ReturnCount does not
 * set it. Row layout, in this order for the mask bits given:
 * READ_MASK_NOTEID u32 note id, READ_MASK_NOTEUNID 16-byte UNID (File
 * Innards[0], [1], Note Innards[0], [1]), READ_MASK_INDENTLEVELS u32 with the
 * indent level in its low 16 bits. Other mask bits give ERR_NOT_SUPPORTED.
 * The buffer is a new OSMemAlloc block (NULLHANDLE when no row is returned).
 *
 * NIFFindByName matches the first sorted column's text keys exactly,
 * without regard to case with FIND_CASE_INSENSITIVE (accents always count).
 * Only top-level rows are compared; the position is that of the first match
 * and the count covers every matching row and the responses under them, so
 * reading that many rows with NAVIGATE_NEXT gives each of them. ERR_NOT_FOUND
 * (1028) when no row matches; ERR_BAD_ARGUMENT for a view without a sorted
 * column.
 *
 * Collection handles are 16 bits wide. A closed handle's number is given out
 * again only after every other number has been used, so a stale handle is
 * caught (ERR_BAD_HANDLE) for a long while but not forever.
 *
 * Design lookup. A design note matches a name when its $TITLE (text or text
 * list), or one of the aliases separated by '|' (blanks around them
 * dropped), equals the name without regard to case. Shared design notes
 * have exactly the class asked for; private ones (the stand-in's single
 * user owns them all) carry NOTE_CLASS_PRIVATE as well. The lowest note id
 * wins when several match. ERR_NOT_FOUND (1028) when none does.
 *
 * Design-flag patterns (NIFFindDesignNoteExt) test the letters of $Flags
 * (case counts; a missing $Flags is ""). A pattern is a run of clauses, each
 * an operator and the letters up to the next operator:
 *   '+' letters  at least one of them is present (no letters: true)
 *   '-' letters  none of them is present
 *   '*' letters  all of them are present (no letters: true)
 * A leading '(' is ignored, and letters before the first operator count as a
 * '+' clause. A note matches when every clause holds; an empty or NULL
 * pattern matches every note.
 */
#pragma once

#include "platform/viewformat.h"

#ifndef MAXDWORD
#define MAXDWORD 0xFFFFFFFFu
#endif

struct COLLECTIONPOSITION {
  DWORD Row;    /* 1 = first row; 0 = before the first row */
  DWORD Anchor; /* descendant walks: the anchor row; 0 = none */
  WORD Level;   /* indent level of Row, set by reads and NIFFindByName */
  WORD Spare;
};

/* Navigators. */
#define NAVIGATE_CURRENT 0
#define NAVIGATE_NEXT 1
#define NAVIGATE_ALL_DESCENDANTS 17

/* Return masks. */
#define READ_MASK_NOTEID 0x00000001u
#define READ_MASK_NOTEUNID 0x00000002u
#define READ_MASK_INDENTLEVELS 0x00000080u

/* Signal flags. */
#define SIGNAL_MORE_TO_DO 0x0020

/* Find flags. */
#define FIND_CASE_INSENSITIVE 0x0002

/* Opens the collection of view note viewNoteID: the design is read from
 * hViewDB, the documents from hDataDB (the engine passes one database as
 * both; the collection keeps a handle of its own on it). openFlags (0 and 4
 * are passed) and hUnreadList are accepted and not used. Optional outputs:
 * rethViewNote (the open view note; the caller closes it), retViewUNID,
 * rethCollapsedList and rethSelectedList (empty ID tables owned by the
 * collection, freed when it closes). ERR_BAD_ARGUMENT when the note is not a
 * view; ERR_FORMULA_* / ERR_VIEW_FORMAT when its design is damaged. */
STATUS NIFOpenCollection(DBHANDLE hViewDB, DBHANDLE hDataDB, NOTEID viewNoteID, WORD openFlags,
                         DHANDLE hUnreadList, HCOLLECTION* rethCollection, NOTEHANDLE* rethViewNote,
                         UNID* retViewUNID, DHANDLE* rethCollapsedList, DHANDLE* rethSelectedList);
STATUS NIFCloseCollection(HCOLLECTION hCollection);
/* Builds the index again from the stored notes. */
STATUS NIFUpdateCollection(HCOLLECTION hCollection);
/* Outputs other than the position may be NULL. */
STATUS NIFReadEntries(HCOLLECTION hCollection, COLLECTIONPOSITION* indexPos, WORD skipNavigator,
                      DWORD skipCount, WORD returnNavigator, DWORD returnCount, DWORD returnMask,
                      DHANDLE* rethBuffer, WORD* retBufferLength, DWORD* retNumEntriesSkipped,
                      DWORD* retNumEntriesReturned, WORD* retSignalFlags);
/* name: LMBCS, NUL-terminated. retNumMatches may be NULL. */
STATUS NIFFindByName(HCOLLECTION hCollection, const char* name, WORD findFlags, COLLECTIONPOSITION* retIndexPos,
                     DWORD* retNumMatches);

/* Design notes by title within a class (and, for Ext, a flag pattern). The
 * options argument of Ext is not used. */
STATUS NIFFindDesignNote(DBHANDLE hDB, const char* name, WORD noteClass, NOTEID* retNoteID);
STATUS NIFFindDesignNoteExt(DBHANDLE hDB, const char* name, WORD noteClass, const char* flagsPattern,
                            NOTEID* retNoteID, DWORD options);
STATUS NIFFindPrivateDesignNote(DBHANDLE hDB, const char* name, WORD noteClass, NOTEID* retNoteID);

