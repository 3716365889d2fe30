/*
 * What the mail pipeline and the event handler call of parts of the system
 * that are not built yet: the rendering of notes opened by web clients, the
 * doclink rewriting of a body and its pre-scan, the
 * chunk's doclinks and number properties, and the HTML and iCalendar
 * exports of an item.
 *
 * Each says in the log what is missing and answers honestly: 1103 where the
 * work cannot be done, never a result it did not produce. The doclink
 * rewriting leaves the links as they are (nothing to rewrite is not a
 * failure: the message converts with its links unchanged), and says so once
 * per process.
 */
#pragma once

#include <cstdio>

#include "platform/global.h"

struct MessageContext;
class OmbryRTChunk;
class OmbryRTItem;

/* Renders a note opened by a web client; 0 when it was rendered. */
STATUS ProcessOpenEvent(MessageContext* context, DBHANDLE db, NOTEHANDLE note, const char* label, LONG webServer,
                        DWORD openFlags);

/* Rewrites the doclinks of the note's body; sets the context's pre-scan
 * fields (links_found, skip_conversion, has_storage_links,
 * has_notes_bitmaps). Returns 0: the links are left as they are and the
 * pre-scan fields stay clear. */
STATUS replace_links_in_note(MessageContext* context, NOTEHANDLE note);

/* A chunk property as a number (the chunk's GetPropertyNumber). While the
 * chunk cannot read its properties every body counts as complex: 1 for
 * "ComplexText", 0 for any other name. */
double ChunkGetPropertyNumber(OmbryRTChunk* chunk, const char* name);

/* The item exported as an HTML file (the item's GenerateHTMLForRTItem). */
STATUS GenerateHTMLForRTItem(OmbryRTItem* item, WORD piece, const char* format, const char* properties, FILE* file);

