/*
 * Document selection of the task's batch jobs (task.h): the filter that
 * decides per document whether it goes through the pipeline, with its skip
 * counters; the search callback of the all and rule scopes; and the time
 * zones of an iCalendar export.
 */
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "engine/mime/mime_headers.h"
#include "engine/session/platform_access.h"
#include "engine/session/qxtext.h"
#include "mail/message_context.h"
#include "mail/pipeline.h"
#include "mail/preload.h"
#include "mail/qx_support.h"
#include "mail/startup.h"
#include "platform/addin.h"
#include "platform/nsf.h"
#include "task/task.h"

namespace {

// Both lists are compared by form_in as whole names without regard to case, so "(ReplyNotice)"
// matches only with its parentheses.
const char* const kCalendarForms[] = {"Task", "Appointment", "Notice", "TaskNotice", "(ReplyNotice)"};
const char* const kSametimeForms[] = {"STMeeting", "STOnlineDialog"};

// The array length N is deduced from the list passed in, so a form name can be added to a list
// without changing a count.
template <size_t N>
bool form_in(const char* form, const char* const (&forms)[N]) {
  for (const char* f : forms)
    if (strcasecmp(form, f) == 0) return true;
  return false;
}

// Plain text and text lists pass here as well as composite bodies; a MIME body does not.
bool body_is_richtext(NOTEHANDLE note) {
  const WORD type = GetFieldDatatype(note, "Body");
  return type == TYPE_COMPOSITE || type == TYPE_TEXT || type == TYPE_TEXT_LIST;
}

// The reason is one of the context's own counters. Raising it together with skipped_count keeps
// the total in step with its breakdown.
void skip(LONG* reason, MessageContext* context) {
  *reason += 1;
  context->skipped_count += 1;
}

}  // namespace

void note_unid_of(const ORIGINATORID& oid, UNIVERSALNOTEID* unid) {
  unid->File = oid.File;
  unid->Note = oid.Note;
}

void read_subject_or(NOTEHANDLE note, char* subject, WORD size, const char* missing) {
  subject[0] = '\0';
  if (qxtext::ItemTextWhole(note, "Subject", subject, size) == 0 || subject[0] == '\0') strdncpy(subject, missing, size);
}

void log_handed_on(MessageContext* context, NOTEHANDLE note) {
  // The subject is read only once a line is sure to be written: at log level 2 or above, or with a
  // report interval of 1.
  if (context->log_level <= 1 && context->report_interval != 1) return;
  char subject[81];
  read_subject_or(note, subject, sizeof subject, "<No Subject Found>");
  AddInLogMessageText("%s:  %s document %ld. Subject: %s", 0, gProgramShort,
                      context->program_mode == QX_MODE_CONVERT ? "Converted" : "Processed",
                      static_cast<long>(context->document_number), subject);
}

void log_progress(MessageContext* context) {
  // The zero test must come first, since the remainder would otherwise divide by zero. With an
  // interval of 100, document 200 writes a line and document 250 does not.
  if (context->report_interval == 0 || context->document_number % context->report_interval != 0) return;
  AddInLogMessageText("%s: %ld documents checked so far, of which %ld were converted and %ld skipped.", 0,
                      gProgramShort, static_cast<long>(context->document_number),
                      static_cast<long>(context->converted_count), static_cast<long>(context->skipped_count));
}

void count_failed_note(MessageContext* context, bool richText) {
  context->skipped_count += 1;
  context->error_count += 1;
  if (richText && context->richtext_count > 0) context->richtext_count -= 1;
}

// Here everything but a MIME body counts as rich text, which is wider than body_is_richtext. The
// count goes up before the pipeline runs, so count_failed_note has to take it back on failure.
// ERR_TERMINATE is not held against the note and leaves the counters alone.
void hand_to_pipeline(MessageContext* context, NOTEHANDLE note) {
  const bool richText = GetFieldDatatype(note, "Body") != TYPE_MIME_PART;
  if (richText) context->richtext_count += 1;
  const STATUS status = process_one_document(context);
  if (status != NOERROR && status != ERR_TERMINATE) count_failed_note(context, richText);
}

int filter_out_document(MessageContext* context, NOTEHANDLE note) {
  if (context == nullptr || note == NULLHANDLE) return 1;
  char form[81] = "";
  NSFItemGetText(note, "Form", form, sizeof form);
  // Either sign is enough: the CalendarDateTime item (16 is the length of that name) or one of the
  // calendar forms.
  const bool calendarLike = NSFItemIsPresent(note, "CalendarDateTime", 16) || form_in(form, kCalendarForms);
  const PreloadContext* preload = context->preload;
  const bool includeDrafts = preload != nullptr && preload->include_draft_msgs != 0;
  const bool includeCalendar = preload != nullptr && preload->include_calendar_msgs != 0;
  const bool includeSametime = preload != nullptr && preload->include_sametime_msgs != 0;

  if (context->program_mode < QX_MODE_EXPORT && !body_is_richtext(note)) {
    skip(&context->not_richtext_count, context);
    return 1;
  }
  // From here on the tests concern exports only; a document in another mode that got past the body
  // test goes through.
  if (context->program_mode != QX_MODE_EXPORT) return 0;
  if (calendarLike && !includeCalendar) {
    skip(&context->calendar_count, context);
    return 1;
  }
  if (form_in(form, kSametimeForms) && !includeSametime) {
    skip(&context->sametime_count, context);
    return 1;
  }
  // Sent mail carries its posting time; what lacks it is a draft. The note
  // asked about is the one tested.
  char posted[4096] = "";
  if (NSFItemConvertToText(note, "PostedDate", posted, sizeof posted, ',') > 0 && posted[0] != '\0') return 0;
  // A calendar document that gets this far is included by the settings, so a missing PostedDate
  // does not make it a draft.
  if (calendarLike) return 0;
  if (includeDrafts) {
    context->is_draft = 1;
    return 0;
  }
  skip(&context->draft_count, context);
  return 1;
}

STATUS process_document_by_noteid(void* param, SEARCH_MATCH* match, ITEM_TABLE* summary) {
  auto* context = static_cast<MessageContext*>(param);
  if (context == nullptr || match == nullptr) return NOERROR;
  // The filter only ever sets this flag, so it is cleared for each match; otherwise one draft
  // would mark the documents after it.
  context->is_draft = 0;
  // Deletion stubs are dealt with before the match test and never opened. Only those with the
  // notify-deletion class are counted, as both skipped and deleted.
  if (match->SERetFlags & SE_FDELETED) {
    if (match->NoteClass & NOTE_CLASS_NOTIFYDELETION) {
      context->document_number += 1;
      context->skipped_count += 1;
      context->deleted_count += 1;
    }
    return NOERROR;
  }
  if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
  context->document_number += 1;
  const NOTEID noteId = match->ID.NoteID;
  NOTEHANDLE note = NULLHANDLE;
  const STATUS opened = NSFNoteOpenExt(context->db_handle, noteId, OPEN_RAW_MIME, &note);
  // The failure is counted and logged, but NOERROR is returned so that one unreadable note does
  // not end the search.
  if (opened != NOERROR) {
    context->skipped_count += 1;
    context->error_count += 1;
    AddInLogMessageText("%s: Unable to open #%ldth note with note id 0x%xd.", opened, gProgramShort,
                        static_cast<long>(context->document_number), noteId);
    return NOERROR;
  }
  // The pipeline is given only the context, so the handle and the universal id must be in place
  // before hand_to_pipeline.
  context->note_handle = note;
  note_unid_of(match->OriginatorID, &context->unid);
  if (filter_out_document(context, note) == 0) {
    hand_to_pipeline(context, note);
    log_handed_on(context, note);
  }
  log_progress(context);
  NSFNoteClose(note);
  // Cleared once the note is closed, so that the context does not keep a handle to a closed note.
  context->note_handle = NULLHANDLE;
  return NOERROR;
}

STATUS AddToICSTimeZones(MessageContext* context) {
  if (context == nullptr || context->note_handle == NULLHANDLE) return NOERROR;
  // The zone's record names it as every TZID line does (UTF-8, whole
  // characters): a zone already in the chain is not added again.
  auto* head = static_cast<timezone_ics_info*>(context->ics_timezones);
  if (FindICSTimeZone(context->note_handle, head) != nullptr) return NOERROR;
  timezone_ics_info* entry = GenerateICSTimeZone(context->session, context->db_handle, context->note_handle);
  if (entry == nullptr) return NOERROR;
  // The new zone goes in front of the chain: with A already there, adding B gives B, then A. An
  // empty chain needs no case of its own, as next then becomes null.
  entry->next = head;
  context->ics_timezones = entry;
  return NOERROR;
}
