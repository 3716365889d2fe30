/*
 * The Extension Manager of the platform stand-in: a per-process registry of
 * hook procedures, and the raising of the events the hook library asks for.
 *
 * A procedure is registered for one event, before or after the platform's
 * own work, under a recursion id. Raising an event builds an EMRECORD and
 * calls each procedure registered for that event and notification in
 * registration order. A procedure is never re-entered under its recursion id
 * on a thread that is already running a procedure of that id: an open inside
 * an open hook does not call the hook again there (other threads are not
 * held back). Calls are made without any lock of the stand-in held, so hooks
 * may open, save and delete notes and register or deregister freely.
 *
 * Arguments travel as a va_list in the record, in this order (integers are
 * passed as DWORD, since a WORD cannot travel through "...": read them with
 * va_arg(ap, DWORD)):
 *   EM_NSFNOTEOPEN (5)          DBHANDLE, NOTEID, DWORD open flags (16-bit),
 *                               NOTEHANDLE* (the opened note; NULLHANDLE
 *                               inside it when the open failed)
 *   EM_NSFNOTEOPENBYUNID (10)   DBHANDLE, const UNID*, DWORD open flags
 *                               (16-bit), NOTEHANDLE*
 *   EM_NSFNOTEOPENEXTENDED (64) DBHANDLE, NOTEID, DWORD open flags, DWORD 0,
 *                               DWORD 0 (the two unused arguments),
 *                               NOTEHANDLE*
 *   EM_NSFNOTEUPDATEMAILBOX (164) NOTEHANDLE, DWORD update flags
 *   EM_MAILSENDNOTE (83)        NOTEHANDLE, void* (unused, NULL), DWORD mail
 *                               flags, BOOL* note-changed flag (the hook may
 *                               set it)
 * Each procedure gets its own copy of the list, so each reads from the
 * first argument. The record lives only during the call.
 *
 * Open events are raised after NSFNoteOpen (5), NSFNoteOpenByUNID (10) and
 * NSFNoteOpenExt (64), with the open's status in the record, only while at
 * least one procedure is registered and never for the platform's own reads
 * (QuietNoteOpens, note_events.h). The mail-box update (164) and the mail
 * send (83) are raised, before the platform's work, by the router's and the
 * client's side (qxp::raiseMailBoxUpdate, qxp::raiseMailSend); what the
 * router then does with the note is its own business (tools/routersim).
 */
#pragma once

#include <cstdarg>
#include <vector>

#include "platform/global.h"

#define EM_NSFNOTEOPEN 5
#define EM_NSFNOTEOPENBYUNID 10
#define EM_NSFNOTEOPENEXTENDED 64
#define EM_MAILSENDNOTE 83
#define EM_NSFNOTEUPDATEMAILBOX 164

/* Registration flags. */
#define EM_REG_BEFORE 0x0001
#define EM_REG_AFTER 0x0002

/* Notification type in the record. */
#define EM_BEFORE 0
#define EM_AFTER 1

typedef DWORD HEMREGISTRATION;

struct EMRECORD {
  WORD EId;               /* event id */
  WORD NotificationType;  /* EM_BEFORE or EM_AFTER */
  STATUS Status;          /* status of the platform's operation (after-events) */
  va_list Ap;             /* the event's arguments, see above */
};

typedef STATUS (*EMHANDLER)(EMRECORD* record);

/* A fresh recursion id (never 0). */
STATUS EMCreateRecursionID(WORD* retRecursionID);
/* Registers proc for eventId; flags EM_REG_BEFORE and/or EM_REG_AFTER.
 * ERR_BAD_ARGUMENT for a null proc or output, no flag, or a recursion id
 * EMCreateRecursionID never gave. */
STATUS EMRegister(WORD eventId, DWORD flags, EMHANDLER proc, WORD recursionID, HEMREGISTRATION* retHandle);
/* Removes a registration; ERR_BAD_HANDLE for an unknown or removed one. */
STATUS EMDeregister(HEMREGISTRATION handle);

