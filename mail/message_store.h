/*
 * The message-store copy: a message is copied as received into a
 * message-store database (whole when signed or sealed, else item by item
 * with its attachment objects), readable only by its sender and
 * recipients, before the converted message links to it.
 */
#pragma once

#include "platform/global.h"

struct MessageContext;

/* The copy's UNID text: 32 hex digits and a NUL, or "-". */
#define QX_STORE_UNID_SIZE 33
#define QX_COPY_PIECE_SIZE 16000

/* Copies the note into storeDb when the message-store test says so.
 * unidOut ("-" when no copy was saved, else the copy's UNID) is set only
 * after a successful save. kind (may be NULL) gets the test's kind. Returns
 * 0, the creation's or the save's status, or the reader list's status (the
 * copy is then not saved). */
STATUS copy_document_to_database(MessageContext *context, NOTEHANDLE note, DBHANDLE storeDb, int trace, char *unidOut,
                                 const char *reason, SWORD *kind);
/* Copies the note's items into copy ($FILE items with their objects;
 * $Readers left out). Returns 0. */
STATUS copy_all_items(MessageContext *context, NOTEHANDLE note, DBHANDLE targetDb, NOTEHANDLE copy);
/* Copies one $FILE item (its value block, valueLength bytes, type word
 * first) and its object from sourceDb into copy in targetDb. Returns 0
 * (also for a host type that is not copied) or a status; on failure copy
 * holds no part of the item. */
STATUS copy_file_object(DBHANDLE sourceDb, DBHANDLE targetDb, NOTEHANDLE copy, BLOCKID value, DWORD valueLength);
/* Builds the copy's $Readers from the note's sender and recipients. Returns
 * 0, or a status when the list could not be built or holds no name (the
 * copy must then not be saved). */
STATUS copy_all_names_to_readers(MessageContext *context, NOTEHANDLE note, NOTEHANDLE copy);
/* Resolves name in the directory and adds readers to copy; with resolve
 * the resolved name replaces name (size MAXUSERNAME+1) and departments
 * (may be NULL, 1024 bytes) gets the departments of a special job title.
 * Returns 0 when found, 1028 when not, or the lookup's status. */
STATUS lookup_name_to_readers(MessageContext *context, NOTEHANDLE copy, char *name, char *departments, int resolve);
