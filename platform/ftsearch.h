/*
 * Full-text search of the platform stand-in.
 *
 * There is no index: FTSearch reads the documents of the database and
 * matches the query against their words. The words of a document are those
 * of its text and text-list items (each entry on its own) and of the text
 * records (CDTEXT) of its rich-text items, LMBCS decoded, folded to lower
 * case; a word is a run of letters and digits. Matching ignores case.
 *
 * Query: terms joined by AND (also written '&', or nothing: "a b" is "a AND
 * b") and OR (also '|'); AND binds tighter than OR. A term is a word, a word
 * with a trailing '*' (any word that begins with it), or a "quoted phrase"
 * (its words next to each other within one item or list entry). A bare term
 * such as e-mail that holds several words is taken as a phrase. Operators
 * are case-insensitive. Brackets, NOT and other syntax give ERR_FT_QUERY,
 * as does a query without terms.
 *
 * Results: with FT_SEARCH_RET_IDTABLE (required) an ID table of the matching
 * documents' note ids, which the caller frees (IDDestroyTable or OSMemFree);
 * NULLHANDLE when nothing matches (the status is still NOERROR). A refining
 * ID table restricts the search to its ids, a collection to the documents of
 * its view, and a non-zero limit to that many hits (lowest note ids first).
 *
 * Search handles: FTOpenSearch gives a small handle that FTSearch only
 * checks; FTCloseSearch frees it. Callers that never close it leave a few
 * bytes per search until the process ends.
 */
#pragma once

#include "platform/global.h"

#define FT_SEARCH_RET_IDTABLE 0x00000010u

#define ERR_FT_QUERY 1130 /* the full-text query is not understood */

STATUS FTOpenSearch(DHANDLE* rethSearch);
STATUS FTCloseSearch(DHANDLE hSearch);
/* phSearch: the handle from FTOpenSearch. hCollection and hRefineIDTable may
 * be 0. retNumDocs and rethStrings (always set to NULLHANDLE) may be NULL. */
STATUS FTSearch(DBHANDLE hDB, DHANDLE* phSearch, HCOLLECTION hCollection, const char* query, DWORD options,
                WORD limit, DHANDLE hRefineIDTable, DWORD* retNumDocs, DHANDLE* rethStrings,
                DHANDLE* rethResults);
