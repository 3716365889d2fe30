/*
 * Directory look-up of a name's internet address (or another item of its
 * directory entry), for journal memos and the reply-to header rewrites.
 */
#pragma once

#include "platform/global.h"

struct MessageContext;

/* 1 when "$Users" gives a non-empty value of item for name, copied into
 * result (at most resultSize - 1 characters); 0 otherwise (empty name,
 * lookup failure, no match, empty value), with result empty. */
int LookupJournalRecipient(MessageContext *context, const char *name, const char *item, char *result, WORD resultSize);
