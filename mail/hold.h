/*
 * Holding mail in the router's mail box for the server task, and the first
 * step of the conversion pipeline (ProcessQuillonexLogic), which limits link
 * processing to configured databases, decides whether a message is held and
 * otherwise rewrites its doclinks.
 *
 * A held note carries RoutingState "HOLD" (or "DEAD"), FailureReason with
 * the held text, and the values those two items had before in
 * QUILRoutingState and QUILFailureReason. The server task recognises the
 * hold by the held text and restores the saved values when it releases the
 * note.
 */
#pragma once

#include "platform/global.h"

struct MessageContext;

/* What the server task compares FailureReason with. */
#define QX_HELD_TEXT "Quillonex Plenimar - Held for processing"

/* Hold tags: which rule held the message (shown in the log line). */
#define QX_HOLD_TAG_PROGRAM_MODE 1135
#define QX_HOLD_TAG_JOURNALING 1589
#define QX_HOLD_TAG_MESSAGE_STORE 1608

/* Holds the note unless it is held already or needs no holding (a MIME body
 * while journaling is off). The saved items are written first and every
 * write is checked: when one fails, the note's routing items are put back
 * as they were and the failing status is returned. 0 otherwise. */
STATUS stop_mail_in_mailbox(MessageContext* context, NOTEHANDLE note, int tag);

/* The argument record of ProcessQuillonexLogic, passed by value. */
struct quillonexlogic_args {
  DBHANDLE db;
  NOTEHANDLE note;
  const char* label;
  BOOL* note_changed;       /* may be NULL */
  LONG from_addin;
  LONG open_event;          /* 1 for a note opened by a web client */
  MessageContext* context;
};

/* 1: go on converting; 0: the message was held, skipped or failed. A hold
 * whose writes failed leaves its status in the context's hold_status. */
int ProcessQuillonexLogic(quillonexlogic_args args);

/* The journaling level for this message, recomputed from notes.ini and
 * stored in the settings record: QUILJournalingOverride when journaling is
 * available in the process and QUILJournaling is non-zero, else 0. */
SWORD recompute_journaling_level(MessageContext* context);

/* Helpers of the mail layer's log lines. */
/* The note's universal id as 32 upper-case hex digits (33 bytes). */
void note_unid_text(NOTEHANDLE note, char* output);
/* The note's subject, at most size - 1 bytes ("" without one); its length
 * (the text may hold a zero trail byte). */
WORD note_subject_text(NOTEHANDLE note, char* output, WORD size);
/* Logs the three "[INF]" lines of a catastrophic error. */
void log_catastrophic_details(NOTEHANDLE note);
