/*
 * Journal memos: a new memo in the journal database, addressed to the
 * journal recipient, whose body is the journaled message rendered to MIME
 * with the message itself attached; and the copy of a message's address
 * items to another note.
 */
#pragma once

#include "platform/global.h"

struct MessageContext;

/* Writes the journal memo of message into journalDb. 0 when the memo was
 * saved, or when none is wanted (the message carries $QUILOverride). The
 * memo is saved only when every item write and the conversion succeeded and
 * a journal recipient is known; otherwise it is discarded, the failure is
 * logged with the message's universal id whatever the log level, and the
 * status is returned: 546 the memo note could not be created, 263 no memory
 * for the property buffer, 1028 no journal recipient, else the status of
 * the failed write, conversion or save (257 when the conversion did not
 * run). */
STATUS CreateJournalRecord(MessageContext* context, DBHANDLE journalDb, NOTEHANDLE message);

/* Copies every item named SendTo, CopyTo, BlindCopyTo, EnterSendTo,
 * EnterCopyTo, EnterBlindCopyTo, Principal, Recipients and
 * IntendedRecipient from source to target, in that order; names the source
 * lacks are passed over. Returns 0. */
STATUS copy_envelope_items(NOTEHANDLE source, NOTEHANDLE target);
