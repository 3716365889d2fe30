/*
 * Link and popup generators: popup hotspots, URL links, document links
 * built from the link strings a chunk carries, and the hypertext links of
 * link matching. Each begin operation writes everything up to and including
 * the link's display text; its full operation adds the hotspot end.
 *
 * A record longer than the write path takes (CD_RECORD_MAX) is refused
 * before the construct's first record: 257, with the chunk's error word
 * 20017. The result is otherwise the first failing status; later records
 * are still written so that the groups opened close.
 */
#pragma once

#include "engine/records/chunkprocess.h"
#include "platform/global.h"

/* The doclink generator's results for the record engine: to_doclink holds
 * 'Y' for the replica id, the view UNID and the note UNID it parsed; the
 * three texts are those it wrote (the chunk's link strings or constant
 * texts, valid while the chunk's strings stay as they are). */
extern char to_doclink[3];
extern const char* to_popup;
extern const char* to_hint;
extern const char* to_anchor;

/* Link kinds of a chunk. */
#define LINK_KIND_ICON 1
#define LINK_KIND_TEXT 3
#define LINK_KIND_URL 4

/* Shown when a doclink has no popup text. */
#define DOCLINK_DEFAULT_POPUP "Click here to view..."

STATUS GeneratePopupBeginFromReference(const char* reference, const char* popup, const char* properties,
                                       chunkprocess_info* process, int beginOnly);
STATUS GeneratePopupFromReference(const char* reference, const char* popup, const char* properties,
                                  chunkprocess_info* process);
/* Lengths of 0 take the whole text (the display text not with noDisplay). */
STATUS GenerateURLBeginFromReference(const char* display, DWORD displayLength, const char* url, DWORD urlLength,
                                     chunkprocess_info* process, int noDisplay);
STATUS GenerateURLFromReference(const char* display, DWORD displayLength, const char* url, DWORD urlLength,
                                chunkprocess_info* process);
/* A link from the chunk's link strings and link kind; the hotspot flag opens
 * a hotspot also for an icon link. */
STATUS GenerateLinkBeginFromEventData(const char* display, DWORD displayLength, chunkprocess_info* process,
                                      DWORD unused, int hotspot);
STATUS GenerateLinkFromEventData(const char* display, DWORD displayLength, chunkprocess_info* process, int hotspot);
/* The link of one link-matching hit to a note of the session's link
 * database. */
STATUS GenerateHyperlinksFromNoteID(const char* matched, const char* display, NOTEID noteId, const char* properties,
                                    chunkprocess_info* process);
/* A link for every row of the link database's view whose key is matched. */
STATUS GenerateHyperlinksFromReference(const char* viewName, const char* matched, const char* display,
                                       chunkprocess_info* process);
