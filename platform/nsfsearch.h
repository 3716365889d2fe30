/*
 * Note selection of the platform stand-in (NSFSearch).
 *
 * A search walks the database's notes in ascending note id and calls the
 * callback for each note whose class is in the class mask (and, with a since
 * time, that was saved or deleted after it). Deletion stubs are reported only
 * with SEARCH_NOTIFYDELETIONS, with NOTE_CLASS_NOTIFYDELETION added to their
 * class and SE_FDELETED (not SE_FMATCH) in their match flags. The notes are
 * listed before the first callback, so the callback may open, save and
 * delete notes. A non-zero status of the callback ends the search and is
 * returned.
 *
 * Selection formulas are not evaluated by the storage layer: a non-zero
 * formula handle is handed to the evaluator installed with
 * qxp::setSearchFormulaEvaluator; without one the search returns
 * ERR_NOT_SUPPORTED before any callback. With SEARCH_ALL_VERSIONS, notes the
 * formula does not select are reported too, without SE_FMATCH. A view title
 * is not supported (ERR_NOT_SUPPORTED).
 */
#pragma once

#include "platform/nsfnote.h"

typedef DHANDLE FORMULAHANDLE;

#define SEARCH_ALL_VERSIONS 0x0001
#define SEARCH_NOTIFYDELETIONS 0x0010

/* Match flags (SEARCH_MATCH.SERetFlags). */
#define SE_FNOMATCH 0x00
#define SE_FMATCH 0x01
#define SE_FDELETED 0x10

struct GLOBALINSTANCEID {
  TIMEDATE File; /* the UNID's file part */
  TIMEDATE Note; /* last saved (or deleted) */
  NOTEID NoteID;
};

struct SEARCH_MATCH {
  GLOBALINSTANCEID ID;
  ORIGINATORID OriginatorID; /* first 16 bytes: the UNID */
  WORD NoteClass;
  BYTE SERetFlags;
  BYTE Privileges; /* always 0 */
  WORD SummaryLength;
};

/* The summary buffer handed to the callback: always an empty table (no
 * summary items are gathered). */
struct ITEM_TABLE {
  WORD Length; /* of the whole buffer */
  WORD Items;
};

typedef STATUS (*NSFSEARCHPROC)(void* param, SEARCH_MATCH* match, ITEM_TABLE* summary);

/* since and retUntil may be NULL; *retUntil receives the time the search
 * started (pass it as since to a later search for the changes after it). */
STATUS NSFSearch(DBHANDLE hDB, FORMULAHANDLE hFormula, const char* viewTitle, WORD searchFlags,
                 WORD noteClassMask, const TIMEDATE* since, NSFSEARCHPROC proc, void* param, TIMEDATE* retUntil);

