/*
 * Rendering of notes opened by web clients: when iNotes rendering is on,
 * the web server's and the mobile-sync server's opens of rich-text mail in
 * user mail files are caught after the platform opened the note, and the
 * opened note is converted in memory (its doclinks rewritten, its body
 * turned into MIME), so that the web client shows what outgoing mail would
 * carry. Nothing is saved to the database except message-store copies.
 */
#pragma once

#include "platform/global.h"

struct MessageContext;

/* 1 when the opened note is mail of a user's mail file that is to be
 * rendered: a document without $QUILOverride, in a database whose path
 * does not begin with '~', is longer than 3 characters and does not end
 * in ".box", with the form Memo, Reply or SimplifiedReply (or no form and
 * a From item). The fourth and sixth arguments are 0 and 1 in every call. */
int NoteIsQuillonexNeeded(DBHANDLE db, NOTEHANDLE note, const char* label, int unused, LONG webServer, int one);

/* Renders the opened note in memory for a web process ("HTTP" or
 * "Traveler" label). label (256 bytes) is overwritten with the process
 * class before the link rewriting. Returns 14409 when the body could not
 * be prepared for that reason, else 0. */
STATUS ProcessOpenEvent(MessageContext* context, DBHANDLE db, NOTEHANDLE note, char* label, LONG webServer,
                        DWORD openFlags);
