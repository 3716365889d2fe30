/*
 * Holding mail for the server task (stop_mail_in_mailbox) and the link
 * logic that decides about holding before a conversion
 * (ProcessQuillonexLogic); see hold.h.
 */
#include "mail/hold.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "engine/session/item_snapshot.h"
#include "engine/session/platform_access.h"
#include "engine/session/qxtext.h"
#include "mail/message_context.h"
#include "mail/link_replace.h"
#include "mail/preload.h"
#include "mail/qx_support.h"
#include "mail/startup.h"
#include "platform/addin.h"
#include "platform/nsf.h"
#include "platform/osenv.h"

namespace {

/* The routing items a hold touches; all of them are put back when one of
 * its writes fails. */
const char* const kHoldItems[] = {"QUILRoutingState", "QUILFailureReason", "RoutingState",
                                  "FailureReason",    "DeadFailureReason", "$KeepPrivate"};

bool body_is_mime(NOTEHANDLE note) { return GetFieldDatatype(note, "Body") == TYPE_MIME_PART; }

/* A delete of an absent item counts as done. */
STATUS delete_item(NOTEHANDLE note, const char* name) {
  // An item that is not there is already in the state the caller wants. Were ERR_ITEM_NOT_FOUND
  // passed on, write_hold_items would stop at $KeepPrivate for a note that never had one.
  const STATUS st = NSFItemDelete(note, name, (WORD)strlen(name));
  return st == ERR_ITEM_NOT_FOUND ? (STATUS)NOERROR : st;
}

STATUS set_text(NOTEHANDLE note, const char* name, const char* text) {
  return NSFItemSetText(note, name, text, (WORD)strlen(text));
}

/* The hold's writes, saved items first: 0 or the first failing status. */
STATUS write_hold_items(NOTEHANDLE note, const char* routingState, const char* failureReason, bool dead) {
  // Each step runs only while st is still NOERROR, so the first failure stops the rest and is what
  // the caller gets. The held text goes into FailureReason last: a note shows it only once the
  // saved values and the routing state are in place.
  STATUS st = set_text(note, "QUILRoutingState", routingState);
  if (st == NOERROR) st = set_text(note, "QUILFailureReason", failureReason);
  if (st == NOERROR) st = delete_item(note, "$KeepPrivate");
  if (st == NOERROR) st = set_text(note, "RoutingState", dead ? "DEAD" : "HOLD");
  if (st == NOERROR) st = dead ? set_text(note, "DeadFailureReason", QX_HELD_TEXT) : delete_item(note, "DeadFailureReason");
  if (st == NOERROR) st = set_text(note, "FailureReason", QX_HELD_TEXT);
  return st;
}

/* 1 when the entry names the database: it stands at the start of the path
 * or right after a separator, at its first occurrence. */
bool limit_entry_matches(const char* path, const char* entry) {
  // The start-of-path test comes first because at[-1] would otherwise read before the string. With
  // the path "mail/team.nsf", the entry "team" matches since '/' stands before it, while "eam"
  // does not, since 't' does. Nothing checks what follows the entry, so a directory or the
  // beginning of a file name is enough. Case counts.
  const char* at = strstr(path, entry);
  if (at == nullptr) return false;
  return at == path || at[-1] == '\\' || at[-1] == '/';
}

/* 1 when the note's database may be processed by the QUILLimitToDB<n>
 * keys (none set: every database); 0 after logging why not. */
int database_allowed(NOTEHANDLE note) {
  char entry[256];
  MyGetEnvironmentString("QUILLimitToDB1", entry, 255);
  entry[255] = '\0';
  // The first key alone tells whether a limit exists; without it the database path is never asked
  // for.
  if (entry[0] == '\0') return 1;
  DBHANDLE db = NULLHANDLE;
  NSFNoteGetInfo(note, _NOTE_DB, &db);
  char canonical[MAXPATH] = "", expanded[MAXPATH] = "";
  const STATUS st = NSFDbPathGet(db, canonical, expanded);
  // Once a limit is set, a database whose path cannot be read is refused rather than let through.
  if (st != NOERROR) {
    if (debug > 1) AddInLogMessageText("%s: Skipped because error with database and limited dbs", st, gProgramName);
    return 0;
  }
  for (int n = 1; n <= 99; ++n) {
    char key[32];
    snprintf(key, sizeof key, "QUILLimitToDB%d", n);
    entry[0] = '\0';
    MyGetEnvironmentString(key, entry, 255);
    entry[255] = '\0';
    // The first empty key ends the list, so the numbers must run without a gap: with keys 1, 2 and
    // 4 set, key 4 is never read.
    if (entry[0] == '\0') break;
    if (limit_entry_matches(canonical, entry)) {
      if (debug > 1) AddInLogMessageText("%s: Allowed '%s' because one of limited dbs", 0, gProgramName, canonical);
      return 1;
    }
  }
  if (debug > 1) AddInLogMessageText("%s: skipped '%s' because not one of limited dbs", 0, gProgramName, canonical);
  return 0;
}

}  // namespace

void note_unid_text(NOTEHANDLE note, char* output) {
  // The id is made of four 32-bit values, two from File and two from Note, at eight hex digits
  // each: 4 x 8 = 32 digits, plus the closing NUL.
  ORIGINATORID oid{};
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  get_unid_text(oid.File.Innards[0], oid.File.Innards[1], oid.Note.Innards[0], oid.Note.Innards[1], output, 0, 0);
}

WORD note_subject_text(NOTEHANDLE note, char* output, WORD size) {
  // With size 0 there is no room even for the NUL that the next line writes.
  if (size == 0) return 0;
  output[0] = '\0';
  return qxtext::ItemTextWhole(note, "Subject", output, size);
}

void log_catastrophic_details(NOTEHANDLE note) {
  char text[256];
  text[0] = '\0';
  qxtext::ItemTextWhole(note, "From", text, sizeof text);
  AddInLogMessageText("[INF]From: %s", 0, text[0] != '\0' ? text : "<Unknown sender>");
  // The buffer that held the sender is used again; note_subject_text empties it first, so a
  // missing subject cannot show the sender's name.
  note_subject_text(note, text, sizeof text);
  AddInLogMessageText("[INF]Subject: %s", 0, text[0] != '\0' ? text : "<Unknown subject>");
  char unid[40];
  note_unid_text(note, unid);
  AddInLogMessageText("[INF]UNID: %s", 0, unid);
}

SWORD recompute_journaling_level(MessageContext* context) {
  SWORD level = 0;
  // Both conditions must hold before the override is read. With QUILJournaling=1 and
  // QUILJournalingOverride=2 the level is 2; with QUILJournaling=0 it is 0 whatever the override
  // says.
  if (quiljournal_override && OSGetEnvironmentLong("QUILJournaling") != 0)
    level = static_cast<SWORD>(OSGetEnvironmentLong("QUILJournalingOverride"));
  // A level of 0 is stored too, which clears an earlier one. stop_mail_in_mailbox and
  // ProcessQuillonexLogic read the level from this record and do not compute it themselves, so it
  // has to be current before they run.
  if (context != nullptr && context->preload != nullptr) context->preload->journaling_override = level;
  return level;
}

STATUS stop_mail_in_mailbox(MessageContext* context, NOTEHANDLE note, int tag) {
  if (context == nullptr || note == NULLHANDLE) return NOERROR;
  const bool dead = context->preload != nullptr && context->preload->use_dead_msgs != 0;
  char routingState[99] = "", failureReason[255] = "";
  NSFItemGetText(note, "RoutingState", routingState, sizeof routingState);
  NSFItemGetText(note, "FailureReason", failureReason, sizeof failureReason);
  // A second hold would copy "HOLD" and the held text into the saved items and lose the values the
  // note had before. Both items must match, ignoring case, for the note to count as held.
  if (strcasecmp(failureReason, QX_HELD_TEXT) == 0 && strcasecmp(routingState, dead ? "DEAD" : "HOLD") == 0)
    return NOERROR;
  const SWORD journaling = context->preload != nullptr ? context->preload->journaling_override : 0;
  // NOERROR here means that no hold was needed, not that one was made. Without a preload record
  // the level counts as 0, so a MIME note is left alone.
  if (journaling == 0 && body_is_mime(note)) return NOERROR;

  char unid[40], subject[80];
  note_unid_text(note, unid);
  note_subject_text(note, subject, sizeof subject);
  if (context->log_level)
    AddInLogMessageText(body_is_mime(note) ? "%s: Holding MIME email %s '%s' for processing [%d]"
                                           : "%s: Holding rich text email %s '%s' for processing [%d]",
                        0, gProgramName, unid, subject, tag);

  // A hold is all or nothing: the task must find the saved items whenever it
  // finds the held text, so every item is put back when a write fails.
  ItemSnapshot before[sizeof kHoldItems / sizeof kHoldItems[0]];
  // All snapshots are taken before the first write, so a failure here can return at once with
  // nothing to put back. An absent item is accepted, because a note need not carry all of these
  // items.
  for (size_t i = 0; i < sizeof kHoldItems / sizeof kHoldItems[0]; ++i) {
    const STATUS taken = before[i].Take(note, kHoldItems[i]);
    if (taken != NOERROR && taken != ERR_ITEM_NOT_FOUND) {
      AddInLogMessageText("%s: Cannot hold email %s '%s' for processing: its routing items cannot be read", taken,
                          gProgramName, unid, subject);
      return taken;
    }
  }
  const STATUS st = write_hold_items(note, routingState, failureReason, dead);
  if (st == NOERROR) return NOERROR;
  STATUS restored = NOERROR;
  // The loop goes on after a failed restore so that the other items still get their chance. The
  // first restore failure is kept for the log only; the caller receives the write's status.
  for (const ItemSnapshot& item : before) {
    const STATUS r = item.Restore();
    if (restored == NOERROR) restored = r;
  }
  AddInLogMessageText("%s: Cannot hold email %s '%s' for processing; its routing items are left as they were", st,
                      gProgramName, unid, subject);
  if (restored != NOERROR)
    AddInLogMessageText("%s: Routing items of email %s could not all be put back", restored, gProgramName, unid);
  return st;
}

int ProcessQuillonexLogic(quillonexlogic_args args) {
  MessageContext* context = args.context;
  if (context == nullptr) return 0;
  // Cleared first, so that a status from an earlier hold is not taken for this message's when the
  // function returns early.
  context->hold_status = NOERROR;
  // Read before database_allowed, whose log lines depend on it.
  debug = static_cast<SWORD>(OSGetEnvironmentLong("QUILDebug"));
  if (!database_allowed(args.note)) return 0;

  // Calls from the add-in and for open events keep this mode, so they are never held here and go
  // straight to the link step.
  SWORD mode = QX_MODE_MONITOR;
  if (!args.from_addin && !args.open_event) {
    const PreloadContext* preload = context->preload;
    const SWORD journaling = preload != nullptr ? preload->journaling_override : 0;
    if (journaling != 0) {
      const bool hasFile = NSFItemIsPresent(args.note, "$FILE", 5) != FALSE;
      const WORD bodyType = GetFieldDatatype(args.note, "Body");
      // Level 1 holds every message, level 2 holds those with a MIME body or a $FILE item, and any
      // other non-zero level only those with $FILE. A rich text note without $FILE at level 2
      // therefore stays in monitor mode, and neither the message stores nor QUILMode are consulted
      // for it.
      if (journaling == 1 || hasFile || (journaling == 2 && bodyType == TYPE_MIME_PART)) {
        mode = QX_MODE_JOURNAL;
        if (debug)
          AddInLogMessageText("%s: Stopped in mbox with override=%d, fileatt=%s datatype=%d", 0, gProgramName,
                              journaling, hasFile ? "True" : "False", bodyType);
      }
    } else if (preload != nullptr && preload->message_store_count != 0) {
      mode = QX_MODE_JOURNAL;
      if (debug) AddInLogMessageText("%s: Setting gProgramMode to 1 at %d", 0, gProgramName, 1123);
    } else {
      // Reached only with journaling off and no message stores. Any value other than
      // QX_MODE_MONITOR leads to the hold below.
      mode = static_cast<SWORD>(OSGetEnvironmentLong("QUILMode"));
      if (mode != 0 && debug) AddInLogMessageText("%s: Setting gProgramMode to %d at %d", 0, gProgramName, mode, 1130);
    }
  }
  if (mode != QX_MODE_MONITOR) {
    // The caller gets 0 whether or not the hold succeeded; only hold_status tells the two apart.
    context->hold_status = stop_mail_in_mailbox(context, args.note, QX_HOLD_TAG_PROGRAM_MODE);
    if (debug > 1)
      AddInLogMessageText("%s: Stopped for processing by Corvale in '%s'", 0, gProgramName,
                          args.label != nullptr ? args.label : "");
    return 0;
  }

  // These are reset before the link step because skip_conversion is tested after it, and a value
  // left in the context would skip this message.
  context->skip_conversion = 0;
  context->has_notes_bitmaps = 0;
  context->has_storage_links = 0;
  try {
    const STATUS st = replace_links_in_note(context, args.note);
    if (context->log_level >= 2)
      AddInLogMessageText("After replace_links_in_note with skip_note=%d", st, context->skip_conversion);
  } catch (...) {
    if (context->from_addin)
      AddInLogMessageText("%s: Catastrophic error while processing email. Process handling %s aborted.", ERR_GENERAL,
                          gProgramName, context->handled_name);
    else
      AddInLogMessageText("%s: Catastrophic error while processing email. Process aborted.", ERR_GENERAL,
                          gProgramName);
    log_catastrophic_details(args.note);
    // The message counts as skipped only if skip_conversion was set before the exception was
    // thrown.
    if (context->skip_conversion) ++context->skipped_count;
    return 0;
  }
  if (context->skip_conversion) {
    ++context->skipped_count;
    return 0;
  }
  if (args.note_changed != nullptr) *args.note_changed = TRUE;
  return 1;
}
