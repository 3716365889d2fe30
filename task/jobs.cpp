/*
 * The server task's jobs (task.h): run_job, process_documents and the
 * monitor's walk over one mail box.
 *
 * The monitor releases each held note, converts it with the shared
 * pipeline, marks its journal status and, with QUILSendToBitBucket, deletes
 * it. Mail is never in only one place: a note is deleted only when it was
 * released in this walk, converted, and its journal memo (when due) was
 * written; every other released note is saved for the router. The
 * monitor's own saves are plain updates, so a note the router delivered
 * and deleted meanwhile is never written back (it would be delivered
 * twice). A note that cannot be opened is logged and passed over, so one
 * damaged note holds back no other mail; one that is gone was delivered by
 * the router meanwhile, which is no failure. Each box is walked under an
 * advisory lock: a second task on the same box passes it over.
 *
 * A released note that cannot be saved (a full disk) stays held on disk and
 * is tried again: the failure is logged the first time only, until it
 * changes, and while no save goes through the task waits longer between
 * cycles, doubling up to a minute; the first save that goes through brings
 * the normal cycle back.
 */
#include "task/task.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "engine/session/platform_access.h"
#include "engine/session/property_strings.h"
#include "mail/hold.h"
#include "mail/journal_memo.h"
#include "mail/message_context.h"
#include "mail/pipeline.h"
#include "mail/preload.h"
#include "mail/qx_support.h"
#include "mail/startup.h"
#include "platform/addin.h"
#include "platform/addin_task.h"
#include "platform/idtable.h"
#include "platform/nsf.h"
#include "platform/osenv.h"
#include "platform/timedate.h"
#include "task/box_lock.h"

namespace {

char kHtmExtraProperties[] = QX_HTM_EXTRA_PROPERTIES;

/* 1104 or 1105: another process saved or deleted the note after we opened
 * it (the router delivered it, or another task took it). */
bool taken_over(STATUS status) { return status == ERR_NOTE_DELETED || status == ERR_CONFLICT; }

/* A note the search listed that could not be opened because it is no
 * longer there (no such note, or only its deletion stub). */
bool gone(DBHANDLE db, NOTEID noteId, STATUS opened) {
  if (opened != ERR_NOEXIST && opened != ERR_NOTE_DELETED) return false;
  WORD noteClass = 0;
  const STATUS st = NSFDbGetNoteInfo(db, noteId, nullptr, nullptr, &noteClass);
  return st == ERR_NOEXIST || (st == NOERROR && (noteClass & NOTE_CLASS_NOTIFYDELETION) != 0);
}

/* The failure logged for the note by an earlier try, 0 when none. */
STATUS logged_failure(const MessageContext* context, const char* unid) {
  for (WORD i = 0; i < context->failed_note_count && i < QX_FAILED_NOTES_MAX; ++i)
    if (strcmp(context->failed_notes[i].unid, unid) == 0) return context->failed_notes[i].status;
  return NOERROR;
}

void forget_failure(MessageContext* context, const char* unid) {
  for (WORD i = 0; i < context->failed_note_count && i < QX_FAILED_NOTES_MAX; ++i) {
    if (strcmp(context->failed_notes[i].unid, unid) != 0) continue;
    context->failed_notes[i] = context->failed_notes[context->failed_note_count - 1];
    context->failed_note_count -= 1;
    return;
  }
}

/* Remembers the failure as logged for the note; a full table remembers
 * nothing more, and the note's failures are logged each time. */
void remember_failure(MessageContext* context, const char* unid, STATUS status) {
  for (WORD i = 0; i < context->failed_note_count && i < QX_FAILED_NOTES_MAX; ++i) {
    if (strcmp(context->failed_notes[i].unid, unid) == 0) {
      context->failed_notes[i].status = status;
      return;
    }
  }
  if (context->failed_note_count >= QX_FAILED_NOTES_MAX) return;
  qx_failed_note& entry = context->failed_notes[context->failed_note_count++];
  snprintf(entry.unid, sizeof entry.unid, "%s", unid);
  entry.status = status;
}

/* A save of the monitor's own. Returns the status; a take-over is logged
 * here and counts as done. A failure is left to save_failed. */
STATUS monitor_save(NOTEHANDLE note, NOTEID noteId, const char* unid) {
  const STATUS st = NSFNoteUpdate(note, 0);
  if (st == NOERROR) return NOERROR;
  if (taken_over(st)) {
    char subject[81];
    read_subject_or(note, subject, sizeof subject, "<No Subject Found>");
    AddInLogMessageText("%s: Note 0x%x %s '%s' was taken over by another process; left to it", st, gProgramShort,
                        noteId, unid, subject);
    return NOERROR;
  }
  return st;
}

/* A released note whose save failed: nothing of the release is on disk, so
 * it stays held and the next cycle tries it again. Logged once per note
 * until the failure changes; counted for the cycle's wait. */
void save_failed(MessageContext* context, NOTEHANDLE note, NOTEID noteId, const char* unid, STATUS status) {
  context->saves_failed += 1;
  if (logged_failure(context, unid) == status) return;
  remember_failure(context, unid, status);
  char subject[81];
  read_subject_or(note, subject, sizeof subject, "<No Subject Found>");
  AddInLogMessageText("%s: Note 0x%x %s '%s' could not be saved; it stays held and is tried again later", status,
                      gProgramShort, noteId, unid, subject);
}

/* A released note that went to disk. */
void save_done(MessageContext* context, const char* unid) {
  context->saves_done += 1;
  forget_failure(context, unid);
}

/* Decides the journaling switches for one released message (they only
 * ever go off for the rest of the process). */
bool journaling_due(MessageContext* context) {
  PreloadContext* preload = context->preload;
  if (preload == nullptr) return false;
  if (OSGetEnvironmentLong("QUILJournaling") == 0 || preload->journaling_override <= 0)
    preload->journaling_override = 0;
  if (preload->sametime_override <= 0) preload->sametime_override = 0;
  return preload->journaling_override != 0 && context->program_mode == QX_MODE_MONITOR;
}

/* Outcome of one released message. */
struct release_result {
  bool converted = false;     /* the pipeline returned 0 and counted a conversion */
  bool journal_failed = false;
  bool saved = false;         /* the monitor itself saved the note */
  bool save_failed = false;   /* a save of the note failed: it stays held on disk */
};

/* The journal memo of a released message and its status item. */
void journal_released(MessageContext* context, DBHANDLE db, NOTEHANDLE note, NOTEID noteId, release_result* out) {
  context->program_mode = QX_MODE_JOURNAL_RENDERING;
  char status[9] = "";
  NSFItemGetText(note, "$QUILJournalStatus", status, sizeof status);
  char unid[40], subject[81];
  note_unid_text(note, unid);
  read_subject_or(note, subject, sizeof subject, "<No Subject Found>");
  if (strcasecmp(status, "pending") == 0) {
    const STATUS st = CreateJournalRecord(context, db, note);
    if (context->log_level != 0) AddInLogMessageText("%s: Journaled email %s '%s'", st, gProgramName, unid, subject);
    if (st == NOERROR) {
      NSFItemSetText(note, "$QUILJournalStatus", "done", 4);
      if (context->preload->mark_journal_complete) NSFItemSetText(note, "$JournalResponsibility", "0", 1);
    } else {
      // "failed" is neither absent nor "pending": the message is not
      // journaled again, and nobody takes it for journaled.
      NSFItemSetText(note, "$QUILJournalStatus", "failed", 6);
      AddInLogMessageText("%s: Journal memo of email %s '%s' could not be written", st, gProgramName, unid, subject);
      out->journal_failed = true;
    }
  } else if (context->log_level != 0) {
    AddInLogMessageText("%s: Attempt to journal previously journaled email %s '%s'", 0, gProgramShort, unid, subject);
  }
  const STATUS saved = monitor_save(note, noteId, unid);
  if (saved == NOERROR) {
    out->saved = true;
    save_done(context, unid);
  } else {
    out->save_failed = true;
    save_failed(context, note, noteId, unid, saved);
  }
  context->program_mode = QX_MODE_MONITOR;
}

/* Converts one note that check_routing_state has just released. */
release_result process_released(MessageContext* context, DBHANDLE db, NOTEHANDLE note, NOTEID noteId,
                                char* properties, char* extraProperties) {
  release_result out;
  char unid[40];
  note_unid_text(note, unid);
  if (context->log_level != 0) {
    char subject[81];
    read_subject_or(note, subject, sizeof subject, "");
    AddInLogMessageText(GetFieldDatatype(note, "Body") == TYPE_MIME_PART ? "%s: Processing MIME email %s '%s'..."
                                                                         : "%s: Processing rich text email %s '%s'...",
                        0, gProgramName, unid, subject);
  }
  context->db_handle = db;
  context->note_changed = nullptr;
  context->from_addin = 1;
  context->update_event = 0;
  context->program_mode = QX_MODE_MONITOR;
  context->properties = properties;
  context->extra_properties = extraProperties;
  const bool journaling = journaling_due(context);
  if (journaling) NSFItemSetText(note, "$QUILJournalStatus", "pending", 7);

  const LONG convertedBefore = context->converted_count;
  // The pipeline does not log again a save failure an earlier try logged.
  context->known_failure = logged_failure(context, unid);
  const STATUS result = process_one_document(context);
  context->known_failure = NOERROR;
  context->db_handle = NULLHANDLE;
  context->properties = nullptr;
  context->extra_properties = nullptr;
  out.converted = result == NOERROR && context->converted_count > convertedBefore;

  char subject[81] = "";
  if (context->log_level > 1 || result != NOERROR) read_subject_or(note, subject, sizeof subject, "<No Subject Found>");
  const SWORD journalingOverride = context->preload != nullptr ? context->preload->journaling_override : 0;
  if (result == NOERROR || journalingOverride != 0) {
    // Saved by the pipeline (or, while journaling, by the journal step).
    if (context->log_level > 1)
      AddInLogMessageText("%s: Processed and saved Note 0x%x '%s'", result, gProgramShort, noteId, subject);
    if (result == NOERROR && journalingOverride == 0 && OSGetEnvironmentLong("QUILSendToBitBucket") != 1)
      save_done(context, unid);
  } else if (context->program_mode == QX_MODE_MONITOR) {
    const STATUS saved = monitor_save(note, noteId, unid);
    if (saved == NOERROR) {
      out.saved = true;
      save_done(context, unid);
      if (!context->skip_conversion)
        AddInLogMessageText("%s: Failed to process for Note 0x%x '%s', but saved anyway", result, gProgramShort,
                            noteId, subject);
      if (context->log_level != 0)
        AddInLogMessageText("%s: Failed to process email %s '%s'", result, gProgramName, unid, subject);
    } else {
      out.save_failed = true;
      save_failed(context, note, noteId, unid, saved);
    }
  }
  if (journaling && context->program_mode == QX_MODE_MONITOR) journal_released(context, db, note, noteId, &out);
  context->program_mode = QX_MODE_MONITOR;
  return out;
}

/* The walk over one open mail box. */
STATUS monitor_mailbox(MessageContext* context, DBHANDLE db, const char* path, char* properties,
                       char* extraProperties) {
  const PreloadContext* preload = context->preload;
  const bool multiProcess = preload != nullptr && preload->multi_process != 0;
  char line[160];
  if (multiProcess)
    snprintf(line, sizeof line, "%s: Monitoring %s", gProgramShort, context->handled_name);
  else
    snprintf(line, sizeof line, "%s: Monitoring", gProgramShort);
  AddInSetStatusText(line);

  MailBoxLock lock;
  switch (lock.acquire(db)) {
    case MailBoxLock::kLocked:
      break;
    case MailBoxLock::kHeldElsewhere:
      if (context->log_level != 0)
        AddInLogMessageText("%s: Passing over '%s' because another process is monitoring it", 0, gProgramShort,
                            path);
      return NOERROR;
    case MailBoxLock::kUnavailable:
      AddInLogMessageText("%s: Could not lock '%s'; monitoring it unlocked", 0, gProgramShort, path);
      break;
  }

  DHANDLE table = NULLHANDLE;
  STATUS status = IDCreateTable(sizeof(NOTEID), &table);
  if (status != NOERROR) return status;
  status = NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, AddIDUniqueQX, &table, nullptr);
  context->document_number = 0;
  const DWORD count = IDEntries(table);
  if (status != NOERROR || count == 0) {
    IDDestroyTable(table);
    return status;
  }
  if (context->log_level > 3)
    AddInLogMessageText("%s: Running on '%s' with %d documents", 0, gProgramShort, path, static_cast<int>(count));

  LONG processed = 0;
  NOTEID noteId = 0;
  for (BOOL first = TRUE; context->status < QX_STATUS_STOP && IDScan(table, first, &noteId); first = FALSE) {
    NOTEHANDLE note = NULLHANDLE;
    const STATUS opened = NSFNoteOpenExt(db, noteId, OPEN_RAW_MIME, &note);
    if (opened != NOERROR && gone(db, noteId, opened)) {
      if (context->log_level > 2)
        AddInLogMessageText("%s: Note 0x%x in '%s' is gone: the router delivered it meanwhile", 0, gProgramShort,
                            noteId, path);
    } else if (opened != NOERROR) {
      // One note that cannot be opened must not hold back the mail behind
      // it: it is counted and passed over.
      context->error_count += 1;
      AddInLogMessageText("%s: Unable to open note 0x%x in '%s'; passed over", opened, gProgramShort, noteId, path);
    } else {
      context->note_handle = note;
      if (context->log_level > 2) make_task_label(context->process_label, sizeof context->process_label, noteId, context->log_level);
      bool deletable = false;
      if (check_routing_state(context, note)) {
        const release_result r = process_released(context, db, note, noteId, properties, extraProperties);
        processed += 1;
        // Read as the pipeline reads it, so the two agree on who saves.
        if (OSGetEnvironmentLong("QUILSendToBitBucket") == 1) {
          deletable = r.converted && !r.journal_failed;
          if (!deletable && !r.saved && !r.save_failed) {
            char unid[40];
            note_unid_text(note, unid);
            const STATUS saved = monitor_save(note, noteId, unid);
            if (saved == NOERROR)
              save_done(context, unid);
            else
              save_failed(context, note, noteId, unid, saved);
          }
        }
      }
      char unid[40] = "";
      if (deletable) note_unid_text(note, unid);
      NSFNoteClose(note);
      context->note_handle = NULLHANDLE;
      if (deletable) {
        const STATUS st = NSFNoteDelete(db, noteId, UPDATE_FORCE);
        if (st != NOERROR) {
          // Still held on disk: tried again, and logged once.
          context->saves_failed += 1;
          if (logged_failure(context, unid) != st)
            AddInLogMessageText("%s: Unable to send note 0x%x to the bit bucket", st, gProgramShort, noteId);
          remember_failure(context, unid, st);
        } else {
          save_done(context, unid);
          if (context->log_level != 0)
            AddInLogMessageText("%s: Sending email to bit bucket in Message Processor", 0, gProgramName);
        }
      }
    }
    context->document_number += 1;
    if (task_should_stop()) break;
  }
  IDDestroyTable(table);

  if (processed == 0) {
    if (context->log_level > 3)
      AddInLogMessageText("%s: Adding a delay in %s because no documents were processed", 0, gProgramName,
                          context->handled_name);
    AddInIdleDelay(1000);
  }
  return NOERROR;
}

}  // namespace

STATUS AddIDUniqueQX(void* param, SEARCH_MATCH* match, ITEM_TABLE* summary) {
  if (param == nullptr || match == nullptr || !(match->SERetFlags & SE_FMATCH)) return NOERROR;
  const DHANDLE table = *static_cast<DHANDLE*>(param);
  BOOL inserted = FALSE;
  const STATUS st = IDInsert(table, match->ID.NoteID, &inserted);
  return st != NOERROR ? static_cast<STATUS>(st & ERR_MASK) : NOERROR;
}

STATUS process_documents(MessageContext* context, const char* path, const char* extraProperties) {
  context->document_number = 0;
  // Each database's summary counts its own conversions.
  context->richtext_count = 0;
  context->draft_count = 0;
  context->calendar_count = 0;
  context->sametime_count = 0;
  context->not_richtext_count = 0;
  context->deleted_count = 0;
  context->error_count = 0;
  TIMEDATE jobStart{};
  if (context->program_mode > QX_MODE_JOURNAL) OSCurrentTIMEDATE(&jobStart);

  DBHANDLE db = NULLHANDLE;
  STATUS status = NSFDbOpen(path, &db);
  if (status != NOERROR) {
    if (context->program_mode == QX_MODE_MONITOR)
      return status == ERR_NOEXIST || status == ERR_ITEM_NOT_FOUND ? QX_STATUS_NO_MAILBOX : status;
    AddInLogMessageText("%s: Failed to load %s.", status, gProgramShort, path);
    return status;
  }
  ombry_qx_allocation* block = OmbryQXAllocate(context, __LINE__, "jobs", QX_PROPERTY_BUFFER_SIZE);
  if (block == nullptr || block->data == nullptr) {
    AddInLogMessageText("%s: Failed to allocate space for properties", 0, gProgramName);
    if (block != nullptr) OmbryQXDeallocate(context, block);
    NSFDbClose(db);
    return ERR_MEMORY;
  }
  char* properties = static_cast<char*>(block->data);
  memset(properties, 0, QX_PROPERTY_BUFFER_SIZE);
  if (context->program_mode != QX_MODE_MONITOR && stristr(path, ".box") != nullptr) {
    AddInLogMessageText("%s: Switching off Load mode for '%s' because it is a mail.box", 0, gProgramName, path);
    context->program_mode = QX_MODE_MONITOR;
  }
  // The pipeline takes the extra properties as writable text; it only
  // reads them.
  char* extra = const_cast<char*>(extraProperties);
  if (context->program_mode == QX_MODE_MONITOR)
    status = monitor_mailbox(context, db, path, properties, extra);
  else
    status = run_batch_scope(context, db, path, properties, extra, &jobStart);
  OmbryQXDeallocate(context, block);
  NSFDbClose(db);
  return status;
}

namespace {

/* After a cycle: the wait before the next one. It doubles, up to a minute,
 * while released notes fail to be saved and none is saved, and is back to
 * the normal second once one is; each change is logged. */
void settle_retry_delay(MessageContext* context) {
  const DWORD before = context->retry_delay;
  if (context->saves_done > 0) {
    context->retry_delay = 0;
    if (before != 0)
      AddInLogMessageText("%s: Held mail is saved again; the next try follows after the normal wait", 0,
                          gProgramShort);
    return;
  }
  if (context->saves_failed == 0) return;
  const DWORD doubled = (before != 0 ? before : QX_CYCLE_DELAY) * 2;
  context->retry_delay = doubled < QX_RETRY_DELAY_MAX ? doubled : QX_RETRY_DELAY_MAX;
  if (context->retry_delay != before)
    AddInLogMessageText("%s: Held mail could not be saved; the next try is in %lu seconds", 0, gProgramShort,
                        static_cast<unsigned long>(context->retry_delay / 1000));
}

/* mail.box could not be opened and that was logged. */
std::atomic<bool> gMailBoxMissingLogged{false};

/* The boxes or the database of one job. */
STATUS run_boxes(MessageContext* context, const char* jobName) {
  if (jobName == nullptr) jobName = "";
  if (debug > 3)
    AddInLogMessageText("%s: In run_job in child process '%s' with filename '%s'", 0, gProgramName,
                        context->handled_name, jobName);
  if (strlen(jobName) > 4) {
    if (context->program_mode != QX_MODE_MONITOR && stristr(jobName, ".box") != nullptr) {
      AddInLogMessageText("%s: Switching off Load mode for '%s'", 0, gProgramName, jobName);
      context->program_mode = QX_MODE_MONITOR;
    }
    context->ics_first = 1;
    return process_documents(context, jobName, context->output_format == 3 ? kHtmExtraProperties : nullptr);
  }
  if (context->mailbox_count > 0) {
    for (WORD n = 1; n <= context->mailbox_count && context->status < QX_STATUS_STOP; ++n) {
      char box[16];
      snprintf(box, sizeof box, "mail%u.box", static_cast<unsigned>(n));
      const STATUS result = process_documents(context, box, nullptr);
      if (result == NOERROR) continue;
      // Most servers have no numbered boxes: the probe that finds the first
      // missing one is no news, except to someone debugging.
      if (result == QX_STATUS_NO_MAILBOX) {
        if (context->log_level > 3)
          AddInLogMessageText("%s: Unable to open '%s'. %s", 0, gProgramName, box, "Disabling this mailbox");
      } else if (context->log_level != 0) {
        AddInLogMessageText("%s: Unable to open '%s'. %s", result, gProgramName, box, "Unknown reason");
      }
      if (result == QX_STATUS_NO_MAILBOX) context->mailbox_count = static_cast<WORD>(n - 1);
      break;
    }
    return NOERROR;
  }
  const STATUS result = process_documents(context, "mail.box", nullptr);
  // Without mail.box no held mail is ever released: said once, and again
  // after it was back.
  if (result == NOERROR) {
    gMailBoxMissingLogged.store(false);
  } else if (!gMailBoxMissingLogged.exchange(true)) {
    if (result == QX_STATUS_NO_MAILBOX)
      AddInLogMessageText("%s: Unable to open 'mail.box': it does not exist; no held mail can be released", 0,
                          gProgramShort);
    else
      AddInLogMessageText("%s: Unable to open 'mail.box'; no held mail can be released", result, gProgramShort);
  }
  return NOERROR;
}

}  // namespace

STATUS run_job(MessageContext* context, const char* jobName) {
  context->saves_failed = 0;
  context->saves_done = 0;
  const STATUS status = run_boxes(context, jobName);
  settle_retry_delay(context);
  return status;
}

