/*
 * Questions about a message's recipients: the recipient filter that decides
 * whether a message is processed at all (the settings record's filter
 * mode), and the message-store test that decides whether, and with which
 * mix of internal and external recipients, a message concerns the message
 * store.
 */
#pragma once

#include "platform/global.h"

struct MessageContext;

/* Kinds of the message-store test. */
#define QX_MSGSTORE_KIND_NONE 0
#define QX_MSGSTORE_KIND_MIXED 1
#define QX_MSGSTORE_KIND_INTERNAL 2

/* 1 when the message passes the filter of filterMode, else 0. */
int IncludesActionableAddress(MessageContext *context, NOTEHANDLE note, SWORD filterMode);
/* 1 when the message concerns the message store, else 0. kind (may be
 * NULL) is written only when message-store domains are configured. */
int IncludesMessageStoreDomain(MessageContext *context, NOTEHANDLE note, SWORD *kind);
/* Looks a name up in the directory and sets *internal / *external for its
 * person entries and group members. Returns the lookup's status. */
STATUS CheckMessageStoreDomainsInGroup(MessageContext *context, const char *groupName, int *internal, int *external);
/* 1 when the editing formula is true for the note; no caller. */
int check_is_doc_being_edited(NOTEHANDLE note);

/* 1 when a domain part looks like an internet domain (filter modes 1, 3);
 * trailing '>', blank and quotes are cut first. */
int looks_like_internet_domain(const char *domain);
