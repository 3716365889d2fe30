/*
 * What the collection subsystem's modules call of each other: the gathering
 * context and per-candidate step (gather.cpp), the selection engine behind
 * the view, formula and full-text gathering (selection.cpp), and the small
 * text helpers every module uses for bounded messages and UNID texts
 * (collection.cpp).
 */
#pragma once

#include <cstddef>

#include "platform/global.h"
#include "platform/nsfsearch.h"
#include "platform/ods.h"
#include "qxplenimar/collection.h"

/* The context of one gathering pass: built zeroed on the selection's stack
 * and handed to AddIDToCollection for every candidate. */
struct collgather_info {
  OmbryCollection* Collection;
  DBHANDLE Database;
  NOTELINK Link;  /* replica ID, zero view UNID, candidate's note UNID */
  DWORD StartCount;
  DWORD SkipLeft;
  DWORD ReportInterval;  /* post progress every this many documents; 0 none */
  DWORD AllowDuplicates;
};

/* ---- gather.cpp ---- */
/* One candidate: the limits, the skip count, the duplicate test and the
 * append. noteId 0: the context's link already holds the UNID. 0, 20032 (a
 * limit is reached), 257 (interrupted) or the status of a note that could
 * not be opened. */
STATUS AddIDToCollection(collgather_info* context, NOTEID noteId, WORD indentLevel);
/* NSFSearch callback over a collgather_info: a matching note is handed to
 * AddIDToCollection; other entries give 0. */
STATUS AddIDUniqueToCollection(void* context, SEARCH_MATCH* match, ITEM_TABLE* summary);

/* ---- selection.cpp ---- */
/* Finds the candidates of a full-text query, a "SELECT" formula, a view
 * (by UNID, name or friendly name; under a key, or the thread "<Thread>" of
 * *noteId) and hands each to AddIDToCollection; with "LateBinding=Yes" a
 * view becomes one view-backed entry. Returns 0, 20032 (a limit ended a view
 * pass), 257, 1028 (an empty view under late binding) or a platform status. */
STATUS ViewSelectionToCollection(LSXLsiSession* session, OmbryCollection* collection, DBHANDLE db,
                                 const char* selection, const char* key, const DWORD* noteId, int fullText,
                                 const char* options);

/* ---- collection.cpp: helpers ---- */
/* Appends a built entry at the end of the collection's list and enters it in
 * the duplicate index (one-document and view-backed entries). The caller
 * adds the entry's documents to DocumentCount. */
void AppendCollectionEntry(OmbryCollection* collection, ombry_collection* entry);
/* The first entry with this replica ID and note UNID; NULL when none. */
ombry_collection* FindCollectionEntry(OmbryCollection* collection, const TIMEDATE* replicaId,
                                      const UNIVERSALNOTEID* unid);
/* The 32-digit upper-case text of a UNID into out (33 bytes). */
void CollectionUnidText(const UNIVERSALNOTEID* unid, char* out);
/* Reads the text form of a UNID (32 characters; groups of 8 taken with the C
 * library's hexadecimal conversion). */
UNIVERSALNOTEID CollectionUnidFromText(const char* text);
/* snprintf into a fixed buffer, cutting the text (never past the buffer);
 * returns out. */
char* CollectionFormat(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
