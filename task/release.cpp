/*
 * Release of held mail (task.h).
 *
 * A held note carries the router's routing items as the hold set them and
 * their previous values in QUILRoutingState and QUILFailureReason. The
 * release writes the routing items back first and removes the saved ones
 * only when every write went through: a note whose release failed half way
 * is closed unsaved by the monitor and still reads as held on disk, so the
 * next cycle releases it again instead of leaving it neither routed nor
 * held.
 */
#include "task/task.h"

#include <cstring>
#include <strings.h>

#include "mail/hold.h"
#include "mail/message_context.h"
#include "mail/preload.h"
#include "mail/startup.h"
#include "platform/addin.h"
#include "platform/nsf.h"

namespace {

bool has_item(NOTEHANDLE note, const char* name) { return NSFItemIsPresent(note, name, (WORD)strlen(name)) != FALSE; }

/* Deleting an item that is not there is no failure. */
STATUS delete_item(NOTEHANDLE note, const char* name) {
  const STATUS st = NSFItemDelete(note, name, (WORD)strlen(name));
  return st == ERR_ITEM_NOT_FOUND ? NOERROR : st;
}

STATUS set_text(NOTEHANDLE note, const char* name, const char* text) {
  return NSFItemSetText(note, name, text, MAXWORD);
}

void log_failed_write(NOTEHANDLE note, const char* item, STATUS status) {
  char unid[40];
  note_unid_text(note, unid);
  AddInLogMessageText("%s: Could not release email %s: writing %s failed; it stays held", status, gProgramShort,
                      unid, item);
}

}  // namespace

STATUS reset_routing_state(MessageContext* context, NOTEHANDLE note) {
  if (note == NULLHANDLE || !has_item(note, "QUILRoutingState")) return NOERROR;
  const bool removeAll = context != nullptr && context->preload != nullptr && context->preload->conflict_method == 1;
  const char* failed = nullptr;
  STATUS st = NOERROR;
  if (removeAll) {
    for (const char* name : {"RoutingState", "DeadFailureReason", "FailureReason"}) {
      st = delete_item(note, name);
      if (st != NOERROR) {
        failed = name;
        break;
      }
    }
  } else {
    char routingState[101] = "", failureReason[256] = "";
    NSFItemGetText(note, "QUILRoutingState", routingState, sizeof routingState);
    NSFItemGetText(note, "QUILFailureReason", failureReason, sizeof failureReason);
    if ((st = set_text(note, "RoutingState", routingState)) != NOERROR)
      failed = "RoutingState";
    else if ((st = set_text(note, "FailureReason", failureReason)) != NOERROR)
      failed = "FailureReason";
    else if (strcasecmp(routingState, "DEAD") == 0)
      st = set_text(note, "DeadFailureReason", failureReason);
    else
      st = delete_item(note, "DeadFailureReason");
    if (st != NOERROR && failed == nullptr) failed = "DeadFailureReason";
  }
  if (failed == nullptr) {
    if ((st = delete_item(note, "QUILRoutingState")) != NOERROR)
      failed = "QUILRoutingState";
    else if ((st = delete_item(note, "QUILFailureReason")) != NOERROR)
      failed = "QUILFailureReason";
  }
  if (failed != nullptr) log_failed_write(note, failed, st);
  return st;
}

int check_routing_state(MessageContext* context, NOTEHANDLE note) {
  if (note == NULLHANDLE) return 0;
  if (!has_item(note, "QUILRoutingState")) return 0;
  if (has_item(note, "$QUILJournalStatus")) return 0;
  char reason[101] = "";
  if (NSFItemGetText(note, "FailureReason", reason, sizeof reason) == 0 || reason[0] == '\0') return 0;
  if (strcmp(reason, QX_HELD_TEXT) != 0) return 0;
  return reset_routing_state(context, note) == NOERROR ? 1 : 0;
}
