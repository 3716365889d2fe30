/*
 * The stand-in's own declarations beside platform/em.h: for tests, tools
 * and the stand-in itself. The product never includes this file.
 */
#pragma once

#include <cstdarg>
#include <vector>

#include "platform/em.h"

namespace qxp {

/* Raises an event: calls each procedure registered for (eventId,
 * notificationType) with a record carrying status and the arguments that
 * follow, in the order listed in platform/em.h. The status is taken as a
 * DWORD: the last named parameter of a variadic function must not be one
 * that is promoted. A procedure that returns anything
 * but ERR_EM_CONTINUE ends the chain and its status is returned; with no
 * procedure, or when all continue, the result is ERR_EM_CONTINUE. */
STATUS raiseEvent(WORD eventId, WORD notificationType, DWORD status, ...);

/* The router's side: raises EM_NSFNOTEUPDATEMAILBOX before storing a note
 * in a mail box. The result is the hooks' answer (ERR_EM_CONTINUE: store
 * the note as it now stands; 0: the message is taken, drop it; any other:
 * refused). */
STATUS raiseMailBoxUpdate(NOTEHANDLE hNote, WORD updateFlags);
/* The client's side: raises EM_MAILSENDNOTE before sending a note.
 * *retNoteChanged (may be NULL) is set when a hook says it changed the
 * note. The result is the hooks' answer, as above. */
STATUS raiseMailSend(NOTEHANDLE hNote, WORD mailFlags, BOOL* retNoteChanged);

/* Number of live registrations (tests). */
size_t emRegistrationCount();

/* The live registrations in registration order (the router lists them). */
struct EMRegistrationRow {
  WORD eventId;
  DWORD flags;
  WORD recursionId;
};
std::vector<EMRegistrationRow> emRegistrations();

/* Test hook: the next n EMRegister calls fail with ERR_GENERAL. */
void failNextEMRegistrations(int n);

}  // namespace qxp
