/*
 * The handler body that EMHandlerProc runs under the process lock: the
 * open path (notes opened by web clients) and the mail path (a message sent
 * or put into a mail box), which filters the message, holds it for the
 * server task, or converts it in place and writes its journal memo.
 *
 * A message is only dropped (0: QUILSendToBitBucket, or QUILForceRC=0)
 * when it was converted, not held, and its journal memo, when one was due,
 * was written; otherwise the platform gets force_rc, or 725 where force_rc
 * is 0, and the message goes on as it now stands. A hold that could not be
 * written returns its status instead, so the platform does not route a note
 * the task will never find.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "engine/session/platform_access.h"
#include "engine/session/qxtext.h"
#include "mail/em_handler.h"
#include "mail/hold.h"
#include "mail/link_replace.h"
#include "mail/journal_memo.h"
#include "mail/message_context.h"
#include "mail/open_event.h"
#include "mail/pipeline.h"
#include "mail/preload.h"
#include "mail/qx_support.h"
#include "mail/recipient_filters.h"
#include "mail/startup.h"
#include "platform/addin.h"
#include "platform/nsf.h"
#include "platform/osenv.h"
#include "qxplenimar/lsxsessi.h"

namespace {

// Matched whole and without regard to case; the parentheses in the last entry are part of the name
// it has to match.
const char* const kMailForms[] = {"Memo", "Reply", "SimplifiedReply", "Appointment", "Notice", "TaskNotice",
                                  "(ReplyNotice)"};

// A note without a Form item arrives here as an empty string and counts as not mail, so
// filter_message puts it through the stricter tests for other forms.
bool is_mail_form(const char* form) {
  if (form[0] == '\0') return false;
  for (const char* f : kMailForms)
    if (strcasecmp(form, f) == 0) return true;
  return false;
}

// Only the item's existence counts: an item with an empty value is present too.
bool present(NOTEHANDLE note, const char* name) { return NSFItemIsPresent(note, name, (WORD)strlen(name)) != FALSE; }

/* QUILEnabled as a one-digit number, 1 when absent; changes are logged. */
LONG processing_level() {
  // Only one character of the setting is asked for, and the array is cleared first so that text[0]
  // is defined whatever the call does.
  char text[4] = "";
  LONG level = 1;
  // A set value that does not begin with a digit gives 0 and so switches processing off: "3" gives
  // 3, "yes" gives 0, and only an absent key keeps the default 1.
  if (OSGetEnvironmentString("QUILEnabled", text, 1)) level = text[0] >= '0' && text[0] <= '9' ? text[0] - '0' : 0;
  if (debug && level != quil_enabled) {
    // The two levels are known to differ here, so a stored 0 means the new level is above 0.
    if (quil_enabled == 0)
      AddInLogMessageText("%s: Processing enabled", 0, gProgramName);
    else if (level == 0)
      AddInLogMessageText("%s: Processing disabled", 0, gProgramName);
    else
      AddInLogMessageText("%s: Processing level switched to %d", 0, gProgramName, static_cast<int>(level));
  }
  // Stored even when nothing is logged, so the next call compares with the latest reading and one
  // change is reported once.
  quil_enabled = level;
  return level;
}

// Any notification other than EM_BEFORE is shown as "After".
const char* when_text(const EMRECORD* record) { return record->NotificationType == EM_BEFORE ? "Before" : "After"; }

/* The answer of a mail event that leaves the message where it is: force_rc,
 * except that 0 would drop it, so a message that was skipped, held or not
 * converted is passed on with 725. */
STATUS pass_on() { return force_rc == NOERROR ? ERR_EM_CONTINUE : static_cast<STATUS>(force_rc); }

// Decodes the arguments of one of the three open calls, drops the opens that need no rendering and
// gives the rest to ProcessOpenEvent. The label is the caller's buffer and is extended in place,
// so later log lines carry the note ID and the open flags.
STATUS open_path(EMRECORD* record, MessageContext* context, char* label) {
  // The note handle is an output of the open call, so it can be read only after the call, and only
  // when the call succeeded.
  if (record->Status != NOERROR || record->NotificationType != EM_AFTER) return static_cast<STATUS>(force_rc);
  // Tested before processing_level(), so with rendering off the QUILEnabled setting is not read
  // for opens.
  if (inotes_rendering == 0) {
    if (context->log_level > 3)
      AddInLogMessageText("Skipping in %s because inotes_rendering=%ld", 0, label, static_cast<long>(inotes_rendering));
    return static_cast<STATUS>(force_rc);
  }
  if (processing_level() == 0) return ERR_EM_CONTINUE;
  va_list ap;
  // The arguments are read from a copy, which leaves the record's own list at its start. They have
  // to be taken in the order and with the types of the hooked call, since one wrong step shifts
  // everything after it.
  va_copy(ap, record->Ap);
  const DBHANDLE db = va_arg(ap, DWORD);
  NOTEID noteId = 0;
  DWORD flags = 0;
  NOTEHANDLE* noteOut = nullptr;
  if (record->EId == EM_NSFNOTEOPENBYUNID) {
    (void)va_arg(ap, void*);
    // The flags of this call are 16 bits wide but travel as a wider argument, so the upper half is
    // cut off: 0x12340020 becomes 0x0020.
    flags = va_arg(ap, DWORD) & 0xFFFF;
    noteOut = static_cast<NOTEHANDLE*>(va_arg(ap, void*));
  } else if (record->EId == EM_NSFNOTEOPEN) {
    noteId = va_arg(ap, DWORD);
    flags = va_arg(ap, DWORD) & 0xFFFF;
    noteOut = static_cast<NOTEHANDLE*>(va_arg(ap, void*));
  } else {
    // The extended open has full 32-bit flags, which are kept whole, and two more arguments that
    // must be stepped over to reach the pointer to the handle.
    noteId = va_arg(ap, DWORD);
    flags = va_arg(ap, DWORD);
    (void)va_arg(ap, DWORD);
    (void)va_arg(ap, DWORD);
    noteOut = static_cast<NOTEHANDLE*>(va_arg(ap, void*));
  }
  va_end(ap);
  // An open by UNID carries no note ID, so noteId is still 0 there and is not put in the label.
  if (record->EId != EM_NSFNOTEOPENBYUNID && context->log_level > 0)
    append_label_note_id(label, QX_PROCESS_LABEL_SIZE, noteId);
  // The argument is the address where the open stored its handle; a null address is treated like a
  // null handle.
  const NOTEHANDLE note = noteOut != nullptr ? *noteOut : NULLHANDLE;
  if (note == NULLHANDLE) return ERR_EM_CONTINUE;
  // Either item alone, whatever its value, keeps the note from being rendered.
  for (const char* marker : {"$QUILOverride", "$QUILJournalVersion"}) {
    if (present(note, marker)) {
      if (debug > 1) AddInLogMessageText("%s: Skipped due to presence of %s item", 0, gProgramName, marker);
      return ERR_EM_CONTINUE;
    }
  }
  if (context->log_level > 0) append_label_open_flags(label, QX_PROCESS_LABEL_SIZE, flags);
  // Only the beginning of the label is compared, so the details appended behind the process name
  // do not disturb the test.
  const bool webLabel = strncmp(label, "HTTP", 4) == 0 || strncmp(label, "Traveler", 8) == 0;
  // Both bits are needed: 0x88000 ends the event here, 0x80000 alone does not. As the other two
  // opens have their flags cut to 16 bits, only the extended open can meet this condition.
  if (!webLabel && OSGetEnvironmentLong("QUILInboundOnReplicate") == 0 && (flags & 0x80000) && (flags & 0x8000))
    return ERR_EM_CONTINUE;
  const STATUS st = ProcessOpenEvent(context, db, note, label, web_server, flags);
  // A rendered note answers with the continue status so that the open proceeds as usual; a failure
  // answers with force_rc as configured, even when that is 0.
  return st == NOERROR ? ERR_EM_CONTINUE : static_cast<STATUS>(force_rc);
}

/* The mail path's event: its name in log lines and its arguments. */
struct mail_event {
  const char* name;
  NOTEHANDLE note;
  // The low 16 bits of the call's flags. Their meaning depends on the event: filter_message tests
  // 0x8000 for a mail box update and 0x400 for a sent message.
  WORD flags;
  // Stays null for a mail box update, which passes no such argument.
  BOOL* note_changed;
};

// The debug level is not tested here; each caller does that with its own threshold.
void log_skip(const mail_event& event, const EMRECORD* record, const char* why) {
  AddInLogMessageText("%s: Skipping %s event (%s) (hnote=%ld) because %s", 0, gProgramName, event.name,
                      when_text(record), static_cast<long>(event.note), why);
}

/* Filters of steps 6 to 18. Returns 0 when the message goes on; otherwise
 * the status the event ends with. */
STATUS filter_message(const EMRECORD* record, MessageContext* context, const mail_event& event, const char* unid,
                      SWORD* journaling) {
  NOTEHANDLE note = event.note;
  const PreloadContext* preload = context->preload;
  // The marker items below answer with ERR_EM_CONTINUE outright, while the later filters answer
  // with this value, which respects a configured force_rc. Because pass_on() replaces 0 by 725, a
  // skip is not mistaken for "goes on" by mail_path.
  const STATUS skip = pass_on();
  char text[256] = "";
  // With conflict_method 0 the mark of the other process is ignored and the message goes on to the
  // next test.
  if (NSFItemGetText(note, "RoutingState", text, sizeof text) > 0 && preload->conflict_method >= 1) {
    if (debug)
      AddInLogMessageText("%s: Delayed processing %s because another process has marked '%s'", 0, gProgramName, unid,
                          text);
    return ERR_EM_CONTINUE;
  }
  // Tested ahead of the settings and the journaling level, so a marked note is left alone however
  // those are set.
  if (present(note, "$QUILOverride")) {
    if (debug > 1) AddInLogMessageText("%s: Skipped %s due to presence of %s item", 0, gProgramName, unid, "$QUILOverride");
    return ERR_EM_CONTINUE;
  }
  if (present(note, "$QUILJournalStatus")) {
    // The buffer may still hold the RoutingState text from above, which would otherwise be logged
    // as this item's value if the read stored nothing.
    text[0] = '\0';
    NSFItemGetText(note, "$QUILJournalStatus", text, sizeof text);
    if (debug)
      AddInLogMessageText("%s: Skipped %s due to presence of %s item (value '%s')", 0, gProgramName, unid,
                          "$QUILJournalStatus", text);
    return ERR_EM_CONTINUE;
  }
  // Each event has its own flag test, because the same bits are not comparable between the two
  // calls.
  if (record->EId == EM_NSFNOTEUPDATEMAILBOX) {
    if (event.flags & 0x8000) {
      if (debug > 3) log_skip(event, record, "deleted");
      return skip;
    }
  } else {
    if (debug > 2) {
      char line[96];
      snprintf(line, sizeof line, "EM_MAILSENDNOTE: UpdateFlags=%x (%s)", event.flags,
               (event.flags & 0x400) ? "true" : "false");
      AddInLogMessageText("%s", 0, line);
      // The line is also posted through the session, from the session's own buffer instead of the
      // local one, which ends with this block.
      if (context->session != nullptr) {
        strdncpy(context->session->message1, line, sizeof context->session->message1);
        OmbryPostMessage(context->session->message1);
      }
    }
    if (event.flags & 0x400) {
      if (debug > 3)
        AddInLogMessageText("%s: Skipping %s event (%s) (hnote=%ld) because UpdateFlags=%ld", 0, gProgramName,
                            event.name, when_text(record), static_cast<long>(note), static_cast<long>(event.flags));
      return skip;
    }
  }
  if (processing_level() == 0) {
    if (debug > 3) log_skip(event, record, "Quillonex disabled");
    return skip;
  }
  // The class has to equal the document class exactly; a value with further bits set is skipped as
  // well.
  WORD noteClass = 0;
  NSFNoteGetInfo(note, _NOTE_CLASS, &noteClass);
  if (noteClass != NOTE_CLASS_DOCUMENT) {
    if (debug > 3) log_skip(event, record, "not NOTE_CLASS_DOCUMENT");
    return skip;
  }
  // The stamp keeps a message that has already been through processing from being taken up again
  // when a later event brings the same note.
  if (present(note, gStampDate)) {
    if (debug > 2) log_skip(event, record, "already stamped");
    return skip;
  }
  *journaling = recompute_journaling_level(context);
  // A MIME body needs no conversion, but with journaling on the message must still go further,
  // since it may have to be held or to get its journal memo.
  if (*journaling == 0 && GetFieldDatatype(note, "Body") == TYPE_MIME_PART) {
    if (debug > 2)
      AddInLogMessageText("%s (%s): OPEN: Quillonex not necessary as %s is already MIME", 0, gProgramName,
                          context->process_label, "Body");
    return skip;
  }
  // The subject is read for the log lines only, when they are written.
  char subject[80] = "";
  // At debug 0 or 1 the subject stays empty, which is why the log lines that print it require a
  // level above 1.
  if (debug > 1) note_subject_text(note, subject, sizeof subject);
  // Mode 0 means that no recipient filter is set, and the recipients are then not examined.
  if (preload->filter_mode != 0 && IncludesActionableAddress(context, note, preload->filter_mode) == 0) {
    if (debug > 1 && subject[0] != '\0')
      AddInLogMessageText("%s: No recipients match filter. Subject=%s", 0, gProgramName, subject);
    return skip;
  }
  char form[64] = "", storedForm[64] = "";
  NSFItemGetText(note, "Form", form, sizeof form);
  NSFItemGetText(note, "$TITLE", storedForm, sizeof storedForm);
  if (debug > 2) {
    const char* article = present(note, "$Body") ? "a" : "no";
    if (storedForm[0] != '\0')
      AddInLogMessageText("%s: Form is '%s' and there is %s stored form '%s' in %s event (%s) (hnote=%ld)", 0,
                          gProgramName, form, article, storedForm, event.name, when_text(record),
                          static_cast<long>(note));
    else
      AddInLogMessageText("%s: Form is '%s' and there is %s stored form in %s event (%s) (hnote=%ld)", 0,
                          gProgramName, form, article, event.name, when_text(record), static_cast<long>(note));
  }
  // Delivery reports are passed on before the exclusion list is read, so they need no entry in it.
  if (strcasecmp(form, "NonDelivery Report") == 0) return skip;
  if (form[0] != '\0' || storedForm[0] != '\0') {
    // The second bound is the size of the table, so a larger count cannot lead the loop past its
    // end.
    for (WORD i = 0; i < preload->exclude_form_count && i < QX_EXCLUDE_FORM_MAX; ++i) {
      const char* entry = preload->exclude_form[i];
      // A blank entry is passed over and does not end the list.
      if (entry[0] == '\0') continue;
      // When an entry matches both names, the form is the one reported; the stored form is then
      // not compared.
      const bool byForm = form[0] != '\0' && strcasecmp(entry, form) == 0;
      if (!byForm && !(storedForm[0] != '\0' && strcasecmp(entry, storedForm) == 0)) continue;
      if (debug >= 2)
        AddInLogMessageText(byForm ? "%s: Form '%s' is excluded specifically by QUILExcludeForm in %s event (%s) "
                                     "(hnote=%ld)"
                                   : "%s: Stored form '%s' is excluded specifically by QUILExcludeForm in %s event "
                                     "(%s) (hnote=%ld)",
                            0, gProgramName, byForm ? form : storedForm, event.name, when_text(record),
                            static_cast<long>(note));
      return skip;
    }
  }
  // Mail forms are finished at this point; the two tests inside concern other forms and notes
  // without a form.
  if (!is_mail_form(form)) {
    if (preload->restrict_to_mail) {
      if (debug > 1) AddInLogMessageText("%s: Skipping '%s' form. Subject=%s", 0, gProgramName, form, subject);
      return skip;
    }
    // One of the three items is enough to count as a stored form.
    const bool storedFormThere = present(note, "$Body") || present(note, "$Body_StoredForm") || present(note, "$TITLE");
    // All four conditions must hold. Without a MIME part, for example, a note with a stored form
    // still goes on to be rendered.
    if (preload->render_stored_form && preload->skip_html_form && storedFormThere &&
        IncludesFieldOfType(note, TYPE_MIME_PART)) {
      if (debug > 1 && subject[0] != '\0')
        AddInLogMessageText("%s: Skipping HTML form. Subject=%s", 0, gProgramName, subject);
      return skip;
    }
  }
  return NOERROR;
}

/* Step 20: the handler's own holds. 1 with *result set when the message
 * was held (or its hold failed). */
bool hold_for_task(MessageContext* context, const EMRECORD* record, const mail_event& event, SWORD journaling,
                   STATUS* result) {
  NOTEHANDLE note = event.note;
  const PreloadContext* preload = context->preload;
  int tag = 0;
  if (journaling != 0) {
    const bool hasFile = present(note, "$FILE");
    const WORD bodyType = GetFieldDatatype(note, "Body");
    // Level 1 is always held, and so is a message with a file at every level. Without a file,
    // level 2 holds only a MIME body and level 3 or higher holds nothing. So level 2 with a rich
    // text body goes on in this process, while level 2 with a MIME body waits for the task.
    const bool exempt = journaling >= 2 && !hasFile && (journaling >= 3 || bodyType != TYPE_MIME_PART);
    if (!exempt) {
      if (debug)
        AddInLogMessageText("%s: Stopped in mbox with override=%d, fileatt=%s datatype=%d", 0, gProgramName,
                            journaling, hasFile ? "True" : "False", bodyType);
      tag = QX_HOLD_TAG_JOURNALING;
    }
  }
  // Considered only when journaling has not claimed the message, so a message is held once, under
  // one tag.
  if (tag == 0 && preload->message_store_count != 0 && preload->message_store_flags[0] != '\0')
    tag = QX_HOLD_TAG_MESSAGE_STORE;
  if (tag == 0) return false;
  // From here on the function returns true even if the hold fails, so the caller stops and hands
  // back the error instead of converting the message.
  const STATUS held = stop_mail_in_mailbox(context, note, tag);
  if (debug > 3)
    AddInLogMessageText("%s: Msg_stored in %s event (%s) (hnote=%ld)", 0, gProgramName, event.name, when_text(record),
                        static_cast<long>(note));
  *result = held != NOERROR ? held : pass_on();
  return true;
}

/* Step 27: the journal memo. The status of the memo, or 0 when none was
 * due; *ran tells whether one was. */
STATUS write_journal(MessageContext* context, DBHANDLE db, NOTEHANDLE note, SWORD journaling, const char* unid,
                     const char* subject, bool* ran) {
  *ran = false;
  // Both conditions are needed; if either is missing, *ran stays false and the caller does not
  // wait for a memo before dropping the message.
  if (journaling == 0 || !quiljournal_override) return NOERROR;
  *ran = true;
  // Set before the memo is begun. filter_message skips a note with this item whatever its value,
  // so an event on the same note is not processed a second time. The lengths given with the texts
  // leave out the terminating null.
  NSFItemSetText(note, "$QUILJournalStatus", "pending", 7);
  context->log_level = static_cast<WORD>(OSGetEnvironmentLong("QUILDebug"));
  // The mode applies while the memo is written and is set back to the monitor mode below, whether
  // the memo succeeded or not.
  context->program_mode = QX_MODE_JOURNAL_RENDERING;
  const STATUS st = CreateJournalRecord(context, db, note);
  if (context->log_level) AddInLogMessageText("%s: Journaled email %s '%s'", st, gProgramName, unid, subject);
  if (st == NOERROR) {
    NSFItemSetText(note, "$QUILJournalStatus", "done", 4);
    // Written only after a successful memo, so a failure does not mark the journal duty as done.
    if (context->preload->mark_journal_complete) NSFItemSetText(note, "$JournalResponsibility", "0", 1);
  } else {
    // "failed" is neither absent nor "pending": the message is not
    // journaled again, and nobody takes it for journaled.
    NSFItemSetText(note, "$QUILJournalStatus", "failed", 6);
    AddInLogMessageText("%s: Journal memo of email %s '%s' could not be written", st, gProgramName, unid, subject);
  }
  context->program_mode = QX_MODE_MONITOR;
  return st;
}

// Runs in a fixed order: decode, filter, hold, convert, write the memo, release memory, choose the
// answer. The filters and holds can end the event before the property buffer exists, and the
// answer comes last because it depends on how both the conversion and the memo ended.
STATUS mail_path(EMRECORD* record, MessageContext* context, char* label) {
  // The level the event's handler read from the settings just now.
  debug = static_cast<SWORD>(context->log_level);
  // The note has to be changed before the platform acts on it, so the notification after the call
  // is only passed on.
  if (record->NotificationType != EM_BEFORE) return pass_on();
  const char* eventName = record->EId == EM_NSFNOTEUPDATEMAILBOX ? "NSFNoteUpdateMailBox" : "MailSendNote";
  if (mime_rendering == 0 && inotes_rendering == 1) {
    if (context->log_level > 0)
      AddInLogMessageText("(%s) Skipping in %s because mime_rendering=%ld and inotes_rendering=%ld", 0, label,
                          eventName, static_cast<long>(mime_rendering), static_cast<long>(inotes_rendering));
    return pass_on();
  }
  mail_event event{eventName, NULLHANDLE, 0, nullptr};
  va_list ap;
  // Here the first argument is the note handle itself, not a database handle as in the open calls.
  // A sent message has one pointer more in front of its flags than a mail box update.
  va_copy(ap, record->Ap);
  event.note = va_arg(ap, DWORD);
  if (record->EId == EM_NSFNOTEUPDATEMAILBOX) {
    event.flags = static_cast<WORD>(va_arg(ap, DWORD) & 0xFFFF);
  } else {
    (void)va_arg(ap, void*);
    event.flags = static_cast<WORD>(va_arg(ap, DWORD) & 0xFFFF);
    event.note_changed = static_cast<BOOL*>(va_arg(ap, void*));
  }
  va_end(ap);
  NOTEHANDLE note = event.note;
  if (note == NULLHANDLE) return ERR_EM_CONTINUE;
  if (debug > 2)
    AddInLogMessageText("%s: Trapping %s event (%s) #2 (hnote=%ld)", 0, gProgramName, eventName, when_text(record),
                        static_cast<long>(note));
  char unid[40] = "";
  note_unid_text(note, unid);
  // Copied before filtering because filter_message prints this label. It is copied again further
  // down, when the label may have gained the note ID.
  strdncpy(context->process_label, label, QX_PROCESS_LABEL_SIZE);

  SWORD journaling = 0;
  const STATUS filtered = filter_message(record, context, event, unid, &journaling);
  if (filtered != NOERROR) return filtered;

  DBHANDLE db = NULLHANDLE;
  // The event does not pass the database, so it is taken from the note.
  NSFNoteGetInfo(note, _NOTE_DB, &db);
  NOTEID noteId = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &noteId);
  if (context->log_level > 0) append_label_note_id(label, QX_PROCESS_LABEL_SIZE, noteId);

  STATUS result = NOERROR;
  if (hold_for_task(context, record, event, journaling, &result)) return result;

  // Only the value 1 switches this on; other numbers count as off.
  const bool bitBucket = OSGetEnvironmentLong("QUILSendToBitBucket") == 1;
  if (bitBucket && debug > 2)
    AddInLogMessageText("%s: send to bit bucket in %s event (%s) (hnote=%ld)", 0, gProgramName, eventName,
                        when_text(record), static_cast<long>(note));

  ombry_qx_allocation* buffer = OmbryQXAllocate(context, __LINE__, "EMHandler", QX_PROPERTY_BUFFER_SIZE);
  if (buffer == nullptr) {
    AddInLogMessageText("%s: Failed to allocate space for properties", ERR_MEMORY, gProgramName);
    OmbryQXDeallocateAndFreeAll(context);
    return ERR_MEMORY;
  }
  // Zeroed so that the buffer starts as an empty string to which property words can be appended.
  memset(buffer->data, 0, QX_PROPERTY_BUFFER_SIZE);

  // Read anew so that the memo decision rests on the level at conversion time, not on the one seen
  // by the filters.
  journaling = recompute_journaling_level(context);
  char subject[80] = "";
  note_subject_text(note, subject, sizeof subject);
  if (debug > 1 && subject[0] != '\0') {
    char from[256] = "";
    // The sender is fetched only when the longer line is to be written. The shorter format has no
    // place for it, and the extra argument is then ignored.
    if (debug > 2) qxtext::ItemTextWhole(note, "From", from, sizeof from);
    AddInLogMessageText(debug > 2 ? "%s: Processing mail. Subject: %s From: %s" : "%s: Processing mail. Subject: %s",
                        0, gProgramName, subject, from);
  }

  // The context borrows these handles and pointers for the conversion only; they are cleared again
  // right after it.
  context->db_handle = db;
  context->note_handle = note;
  context->note_changed = event.note_changed;
  context->from_addin = 0;
  context->update_event = record->EId == EM_NSFNOTEUPDATEMAILBOX ? 1 : 0;
  context->program_mode = QX_MODE_MONITOR;
  strdncpy(context->process_label, label, QX_PROCESS_LABEL_SIZE);
  context->properties = static_cast<char*>(buffer->data);

  const bool alreadyMime = GetFieldDatatype(note, "Body") == TYPE_MIME_PART;
  // A status of 0 alone does not prove a conversion, so the counter is compared too: 4 before and
  // 4 after means the message was left as it was, 5 after means it was converted.
  const LONG convertedBefore = context->converted_count;
  STATUS status = NOERROR;
  if (!alreadyMime) {
    if (debug) AddInLogMessageText("%s: Processing rich text email %s '%s'...", 0, gProgramName, unid, subject);
    status = process_one_document(context);
  }
  // A body that is MIME already counts as converted, so it can be dropped although the pipeline
  // did not run.
  const bool converted = alreadyMime || (status == NOERROR && context->converted_count > convertedBefore);

  // Cleared before the buffer is released, so the context keeps no pointer into freed memory. The
  // memo below gets the database and the note as arguments instead.
  context->db_handle = NULLHANDLE;
  context->note_handle = NULLHANDLE;
  context->note_changed = nullptr;
  context->properties = nullptr;
  context->program_mode = QX_MODE_MONITOR;

  // The pipeline can hold a message itself, which shows as a general error together with this
  // item. The same error without the item is an ordinary failure, and the memo is then still
  // written if due.
  const bool heldByPipeline = status == ERR_GENERAL && present(note, "QUILRoutingState");
  bool journalDue = false;
  STATUS journal = NOERROR;
  // A held message gets no memo here, because its processing is not finished.
  if (!heldByPipeline) {
    journal = write_journal(context, db, note, journaling, unid, subject, &journalDue);
    if (debug > 1) AddInLogMessageText("%s: Processed mail. Subject=%s", journalDue ? journal : status, gProgramName, subject);
  }

  OmbryQXDeallocate(context, buffer);
  if (context->session != nullptr) OmbryQXDeallocateAndFreeAll(context);

  // A hold that could not be written: the platform must not route the note
  // as if it had been handled.
  if (context->hold_status != NOERROR) return context->hold_status;
  // A configured nonzero answer settles the event at this point, unless the bit bucket is on. The
  // bit bucket goes on to the tests below and can drop the message even then.
  if (!bitBucket && force_rc != NOERROR) return static_cast<STATUS>(force_rc);
  // The first matching reason wins. A held message is usually not converted either, so the hold is
  // tested first to give the more exact reason.
  const char* keep = heldByPipeline                 ? "it is held for processing"
                     : !converted                   ? "it was not converted"
                     : journalDue && journal != 0   ? "its journal memo was not written"
                                                    : nullptr;
  if (keep != nullptr) {
    if (bitBucket)
      AddInLogMessageText("%s: Email %s '%s' is not sent to the bit bucket because %s", 0, gProgramName, unid,
                          subject, keep);
    else
      AddInLogMessageText("%s: Email %s '%s' is passed on in spite of QUILForceRC=0 because %s", 0, gProgramName,
                          unid, subject, keep);
    return pass_on();
  }
  if (context->log_level && bitBucket)
    AddInLogMessageText("%s: Sending email to bit bucket in Extension Manager", 0, gProgramName);
  // Dropped: the note is never saved, and its link files' objects go too.
  if (bitBucket) free_objects_of_unsaved_note(context, db);
  // Returning 0 instead of the continue status is what drops the message.
  return NOERROR;
}

}  // namespace

STATUS run_em_event_handler(EMRECORD* record) {
  // Without the session and the preloaded settings nothing below can work, so the event is passed
  // on untouched.
  if (record == nullptr || gSession_ == nullptr || CtxPreload_ == nullptr) return ERR_EM_CONTINUE;
  MessageContext context;
  // Its tables are written before they are read, entry by entry.
  memset(&context, 0, QX_MESSAGE_CONTEXT_CLEARED);
  context.session = gSession_;
  context.preload = CtxPreload_;
  context.log_level = static_cast<WORD>(OSGetEnvironmentLong("QUILDebug"));
  char label[QX_PROCESS_LABEL_SIZE];
  // Built after log_level is set, because the level is one of its inputs.
  make_process_label(label, sizeof label, stored_quilclient, record->EId, context.log_level);
  switch (record->EId) {
    case EM_NSFNOTEOPEN:
    case EM_NSFNOTEOPENBYUNID:
    case EM_NSFNOTEOPENEXTENDED: {
      const STATUS st = open_path(record, &context, label);
      // Released after the status has been taken, so every early return inside open_path is
      // covered by this one call.
      OmbryQXDeallocateAndFreeAll(&context);
      return st;
    }
    case EM_MAILSENDNOTE:
    case EM_NSFNOTEUPDATEMAILBOX: {
      const STATUS st = mail_path(record, &context, label);
      // Whatever path ended the event, the message's pool goes with it.
      OmbryQXDeallocateAndFreeAll(&context);
      return st;
    }
    default:
      // Events outside these two groups get the configured answer unchanged, without the
      // replacement of 0 that pass_on() makes.
      return static_cast<STATUS>(force_rc);
  }
}
