/*
 * What the mail pipeline and the event handler call of parts of the system
 * that are not built yet: the journal memo.
 *
 * Each says in the log what is missing and answers honestly: 1103 where the
 * work cannot be done, never a result it did not produce.
 */
#pragma once

#include <cstdio>

#include "platform/global.h"

struct MessageContext;
class OmbryRTChunk;
class OmbryRTItem;

/* Writes the journal memo of a message into the journal database. */
STATUS CreateJournalRecord(MessageContext* context, DBHANDLE journalDb, NOTEHANDLE message);


