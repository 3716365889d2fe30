/*
 * The record actions that make and rewrite links inside a target:
 *   2386  link matching: the cached keywords found in text runs become
 *         links, popups, highlights, insertions or a keyword list;
 *   2362  the doclinks of the target get a new replica id, view or note
 *         UNID, popup, hint server or anchor;
 *   2385  every occurrence of a search text becomes a doclink;
 *   2387, 2388  the colour envelopes inside a target wrapped in one link
 *         go (the link itself is written at the target's edges);
 *   2816  wiki-delimited text runs become URL links, search and help
 *         links, file hotspots or doclinks to the documents they name.
 *
 * Also the process globals these actions leave for the link generators and
 * the chunk: the keyword being matched, its matched text and source note
 * (delimited, delimited2, delimited_NoteID) and the criteria a doclink must
 * meet to be rewritten (from_doclink and its texts). Nothing in the engine
 * sets the criteria, so every link is rewritten. All of them are put back
 * when an operation ends, whatever its outcome.
 */
#pragma once

#include <string>

#include "engine/records/chunkprocess.h"
#include "platform/global.h"

#define QX_DELIMITED_SIZE 81

extern char delimited[QX_DELIMITED_SIZE];
extern char delimited2[QX_DELIMITED_SIZE];
extern NOTEID delimited_NoteID;
/* 'Y' in [0] to [5]: the link's replica id, view UNID, note UNID, popup,
 * hint server and anchor must equal the stored ones to be rewritten. */
extern char from_doclink[6];
extern const char* from_popup;
extern const char* from_hint;
extern const char* from_anchor;

/* Puts the keyword globals and the criteria back to their load values. */
void ResetLinkGlobals();

/* The record step of the codes above (ProcessChunkRecord). *toCopy: 0 when
 * the record is not to be written where it stands. A non-zero status ends
 * the walk. */
STATUS LinkRecordAction(char* record, WORD signature, DWORD length, chunkprocess_info* process, DWORD* toCopy);

/* The branches, one per code family. */
STATUS LinkMatchingRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process, DWORD* toCopy);
STATUS DoclinkRewriteRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process, DWORD* toCopy);
STATUS TextToDoclinksRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process, DWORD* toCopy);
STATUS WrappedLinkRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process, DWORD* toCopy);
STATUS WikiLinkRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process, DWORD* toCopy);

/* Shared by the branches. */

/* A property value between the first of ', ", | and ~ it does not hold;
 * a value holding all four has its apostrophes turned into blanks and is
 * put between apostrophes. */
std::string QuotedPropertyValue(const std::string& value);

/* The text-envelope bookkeeping of 2386 and 2816 for a record that is not
 * rewritten: a text run is written inside the pending envelope, the records
 * that open and close an envelope are held back. Sets *toCopy to 0 for the
 * records it takes. */
STATUS TextEnvelopeRecord(const char* record, WORD signature, DWORD length, chunkprocess_info* process,
                          DWORD* toCopy);
