/*
 * The session's keyword cache of link matching (link_matching_info): the
 * keywords gathered from the documents of a view, in up to ten platform
 * text lists, with the note each came from and the initial letter of each.
 * The item's LinkMatching builds and keeps it; the record engine's
 * link-matching action reads it. One per session, held in _internal_SESS.
 */
#pragma once

#include "platform/global.h"

class LSXLsiSession;
class OmbryRTChunk;
struct _internal_SESS;

#define QX_LINK_LISTS 10
/* The most keywords one cache holds: the initial-letter array and the
 * note-ID block have room for this many. */
#define QX_LINK_KEYWORDS_MAX 16350
#define QX_LINK_ID_BLOCK_SIZE 65406
#define QX_LINK_KEYWORD_CHARS 80

/* Match modes. */
#define QX_LINK_MATCH_WORD 1
#define QX_LINK_MATCH_STARTS 2
#define QX_LINK_MATCH_ENDS 3
#define QX_LINK_MATCH_SUBSTR 4

struct link_matching_info {
  /* Stores the session; every handle, pointer, length and slot zero. */
  explicit link_matching_info(LSXLsiSession* session);
  /* Frees the lists (up to the first empty handle), the note-ID block, and
   * gives the initial-letter array and the matched flags back to the pool. */
  ~link_matching_info();
  link_matching_info(const link_matching_info&) = delete;
  link_matching_info& operator=(const link_matching_info&) = delete;

  /* Frees the lists and the note-ID block; the record stays. */
  void Empty();

  LSXLsiSession* session;
  DHANDLE lists[QX_LINK_LISTS];
  DHANDLE id_block;
  NOTEID* note_ids;       /* locked id_block: entry k is the source of keyword k */
  DWORD* matched;         /* pool: one flag per keyword, made for each run */
  WORD shortest;          /* length of the shortest keyword */
  WORD match_mode;        /* QX_LINK_MATCH_* */
  LONG single_match;
  LONG replace_extra;
  WORD letter_slots[26];  /* filled by the record engine */
  char* initials;         /* pool, QX_LINK_KEYWORDS_MAX bytes: lower-case first letter or 0 */
  ORIGINATORID view_oid;  /* the link view's identity when the keywords were gathered */
};

/* The session's release hook of its cache: deletes it. */
void ReleaseLinkMatchingCache(link_matching_info* cache);

/*
 * Reads the keywords of the notes of the sorted note-ID list (each note
 * once, at most QX_SORTED_IDLIST_MAX entries) into the cache, whose
 * initial-letter array and note-ID block are made: the reference item's
 * values, or with referenceCompute the running reference formula's result.
 * Keywords are cut to QX_LINK_KEYWORD_CHARS characters; shorter than
 * minLength, or with wordBoundaries not beginning and ending with an ASCII
 * letter or digit, they are skipped. Gathering ends with a message at
 * QX_LINK_KEYWORDS_MAX keywords or when the tenth list is full; what was
 * gathered is kept. *retCount: the keywords; the status of a failed list
 * operation; without a keyword the first list is made, empty.
 * chunkRules: the chunk's harvest: a value loses its trailing blanks, tabs
 * and line feeds and gives nothing unless longer than minLength; a keyword
 * loses them after its cut; the word boundaries are tested on the whole
 * value between grave accents.
 */
STATUS GatherLinkKeywords(LSXLsiSession* session, link_matching_info* cache, DBHANDLE db, const char* reference,
                          DWORD referenceCompute, WORD minLength, BOOL wordBoundaries, const char* modeName,
                          WORD* retCount, BOOL chunkRules = FALSE);

/* The method name of a mode code, and the mode run (*retMode): 2386 and
 * "LinkMatching" for every code outside 2801 to 2806. */
const char* LinkMatchingMode(WORD code, WORD* retMode);
/* A reference, result or properties text that is a formula: it begins with
 * '"', '@' or '('. */
BOOL IsLinkFormulaText(const char* text);
/* Compiles the formula and starts a computation of it (*retCompute); the
 * compile status otherwise. */
STATUS StartLinkFormula(const char* text, DWORD* retCompute);
/* Stops a started computation and clears its handle. */
void StopLinkFormula(DWORD* compute);
/* Clears the session's cache keys and build time. */
void ForgetLinkCacheKeys(_internal_SESS* s);
/* Deletes the session's cache and clears its pointer and keyword count. */
void DeleteLinkCache(_internal_SESS* s);
/* Closes the session's link database, if open. */
void CloseLinkDatabase(_internal_SESS* s);
/* Deletes the sorted note-ID list of the last view selection. */
void DropSortedIdList();

/* The local time's year, month, day and hour as one number (never 0), the
 * session's link-matching build time: two times of the same hour of the
 * same day give the same number. */
LONG LinkCacheHourStamp();

/*
 * Test seam of the record engine's link-matching action: while set, each
 * pass of LinkMatching calls it in place of the chunk operation. It stands
 * for the action: it sets the chunk's changed-in-last-pass flag when the
 * pass changed something and, for KeywordMatching, writes into result.
 * NULL restores the record engine.
 */
typedef STATUS (*link_matching_pass)(OmbryRTChunk* chunk, WORD mode, char* propertiesFormula, char* result);
void SetLinkMatchingPassForTests(link_matching_pass pass);
/* The stand-in set, or NULL. */
link_matching_pass GetLinkMatchingPassForTests();
