/*
 * The directory of the platform stand-in: names.nsf in the data directory,
 * an ordinary database of Person, Group and Server documents, and the
 * conversions of hierarchical names.
 *
 * Documents (told apart by their Form item):
 *   Person: FullName (text list; the first value canonical, e.g.
 *           "CN=Alice Smith/O=Acme"), ShortName, InternetAddress, and any
 *           other item (JobTitle, Department ...).
 *   Group:  ListName, Members (text list), InternetAddress.
 *   Server: ServerName (canonical), SMTPFullHostDomain.
 *
 * Name spaces: "$Users" matches a name against every FullName value (as
 * stored and abbreviated), ShortName, InternetAddress and ListName (as
 * stored and abbreviated), without regard to case, the name being taken as
 * given and canonicalized; "($ServersLookup)" matches ServerName the same
 * way. The process keeps names.nsf open between lookups and opens it again
 * when the file changed (another file put in its place, or written outside
 * its log); changes saved through the platform are seen at once.
 *
 * The lookup buffer is an OSMemAlloc block, laid out by the stand-in:
 *   u32 magic 0x424D414E, u16 name count, u16 item count, u32 total length;
 *   per name: u32 block length (from this field), u16 match count, u16 0;
 *   per match: u32 block length (from this field), then per requested item
 *     in the requested order: u16 value count, then per value u16 length
 *     and the text (LMBCS, no NUL). A missing item has no values.
 * Lock it with OSLockObject and walk it with the NAMELocate calls.
 */
#pragma once

#include "platform/global.h"

#define MAXUSERNAME 256

/* Directory lookup. serverName (may be NULL or empty: the local directory;
 * any server is the local directory here) and flags are accepted and
 * unused. nameSpaces, names and items are packed lists: each entry ends
 * with a NUL. Matches of every name space are listed in name-space order,
 * a document once. ERR_NOEXIST when there is no names.nsf. */
STATUS NAMELookup2(const char* serverName, DWORD flags, WORD numNameSpaces, const char* nameSpaces, WORD numNames,
                   const char* names, WORD numItems, const char* items, DHANDLE* rethBuffer);
/* The block of the name after prevName (the first with NULL), and its
 * match count; NULL after the last. */
const void* NAMELocateNextName2(const void* lookup, const void* prevName, WORD* retNumMatches);
/* The match after prevMatch (the first with NULL) of a name; NULL after
 * the last. */
const void* NAMELocateNextMatch2(const void* lookup, const void* name, const void* prevMatch);
/* Value valueIndex (from 0) of item itemIndex (from 0) of a match into
 * retBuffer, NUL-terminated, cut to bufferLength-1. ERR_ITEM_NOT_FOUND
 * (and an empty text) when the item has no such value. */
STATUS NAMEGetTextItem2(const void* match, WORD itemIndex, WORD valueIndex, char* retBuffer, WORD bufferLength);

/* Hierarchical names. "A/B/C" <-> "CN=A/OU=B/O=C"; a last component of two
 * letters after at least two others is the country (C=); a flat name (no
 * '/' and no '=') or an internet address stays as it is. templateName and
 * flags are accepted and unused. outName gets at most outSize-1 characters
 * and a NUL; ERR_TOO_BIG (empty output) when the result does not fit.
 * retLength (may be NULL) gets the length. */
STATUS DNCanonicalize(DWORD flags, const char* templateName, const char* inName, char* outName, WORD outSize,
                      WORD* retLength);
STATUS DNAbbreviate(DWORD flags, const char* templateName, const char* inName, char* outName, WORD outSize,
                    WORD* retLength);

#define DN_MAX_OU 4
struct DN_COMPONENTS {
  char CN[MAXUSERNAME];
  char OU[DN_MAX_OU][MAXUSERNAME]; /* from the one nearest the common name */
  WORD OUCount;
  char O[MAXUSERNAME];
  char C[MAXUSERNAME];
};
/* Splits a name (canonical or abbreviated) into its components. A flat
 * name is all common name. ERR_BAD_ARGUMENT for an empty name, a component
 * with an unknown key, more than DN_MAX_OU units or a component too long;
 * compSize must be sizeof(DN_COMPONENTS). */
STATUS DNParse(DWORD flags, const char* templateName, const char* inName, DN_COMPONENTS* comp, WORD compSize);

/* The name of the current identity, canonical, into retUserName
 * (MAXUSERNAME bytes): notes.ini ServerName when set (the stand-in is a
 * server's processes), else UserName. ERR_NOT_FOUND (empty text) when
 * neither is set. */
STATUS SECKFMGetUserName(char* retUserName);

/* Profile documents: a document carrying $ProfileName (its name, compared
 * without regard to case) and, for a user's own profile, $ProfileUser.
 * Opens the profile of that name and user (userName NULL or empty: the
 * shared one). ERR_NOT_FOUND when the database holds none; nothing is
 * created (copyProfile is accepted and unused). The open is quiet. */
STATUS NSFProfileOpen(DBHANDLE hDB, const char* profileName, WORD profileNameLength, const char* userName,
                      WORD userNameLength, BOOL copyProfile, NOTEHANDLE* rethNote);
/* Deletes the profile of that name and user (userName NULL or empty: the
 * shared one), as NSFNoteDelete with no flags deletes a note. 1028 when the
 * database holds none. */
STATUS NSFProfileDelete(DBHANDLE hDB, const char* profileName, WORD profileNameLength, const char* userName,
                        WORD userNameLength);

