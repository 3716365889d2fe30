/*
 * Titles, categories and order of a collection (titles.cpp, sorting.cpp):
 * the helpers the two files share and the sort step on its own, which the
 * benchmark measures apart from the title computation.
 */
#pragma once

#include "platform/global.h"
#include "qxplenimar/collection.h"

/* The annotation of a one-document entry; NULL for any other entry. */
collannotation_info* CollectionAnnotation(const ombry_collection* entry);

/* Cleans a title or category text for an annotation: at most 63
 * characters, translated into the session's output set (translate) or
 * escaped as HTML text, then cut to the 62 characters a reader sees, between
 * whole characters and whole character references. out holds
 * QX_COLL_TITLE_SIZE bytes. */
void CleanCollectionText(LSXLsiSession* session, const char* text, DWORD length, bool translate, char* out);

/* Puts the annotated entries in order by the sort words of the three
 * values (NULL: ascending, case-insensitive, as text): by title, or with
 * categories by category and by title within each, the entries of no
 * category last in their previous order. Stable. */
void SortCollectionEntries(OmbryCollection* collection, const char* titleSort, const char* category1Sort,
                           const char* category2Sort);
