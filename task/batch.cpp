/*
 * The batch scopes of the task's load, convert, export, archive and forward
 * jobs (task.h): a search over all documents or a selection rule, the one
 * document of a universal id, and the documents of a view in view order;
 * with their counters, progress lines and the timing and summary lines of
 * a job.
 */
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/session/platform_access.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "mail/message_context.h"
#include "mail/pipeline.h"
#include "mail/preload.h"
#include "mail/qx_support.h"
#include "mail/startup.h"
#include "platform/addin.h"
#include "platform/addin_task.h"
#include "platform/formula.h"
#include "platform/nif.h"
#include "platform/nsf.h"
#include "platform/osenv.h"
#include "platform/osmem.h"
#include "platform/timedate.h"
#include "task/task.h"

namespace {

// Runs one batch job over an open database and reports its outcome. run_batch_scope packs the
// caller's arguments into a batch_job and picks a route by context->scope: the search hands
// documents to process_document_by_noteid, the universal id route opens one note itself, and the
// view route reads note ids in batches and takes each through view_entry. The MessageContext is
// the shared state: it carries the current note, the lent job fields and the counters. The job
// fields must be in the context before a document enters the pipeline and are taken out
// afterwards. The search and view routes end in write_job_summary, which turns the counters into
// log lines.
#define QX_SCOPE_ALL 1
#define QX_SCOPE_RULE 2
#define QX_SCOPE_VIEW 3
#define QX_SCOPE_UNID 4

/* The id of a view entry that is not a document (a category). */
const NOTEID kNotADocument = 0x80000000u;

/* One batch job over an open database. */
struct batch_job {
  // Borrowed, like the path and both property pointers: the job copies none of what they point to,
  // so all of it must outlive the run_batch_scope call.
  MessageContext* context;
  DBHANDLE db;
  const char* path;
  char* properties;
  char* extra;
  // Starts as a copy of the caller's time; view_scope replaces it when the first batch of entries
  // arrives.
  TIMEDATE start;
  // In documents; 0 switches the periodic release off, and has to be tested before it is used as a
  // divisor.
  DWORD release_interval;
};

/* QUILMemoryRoundup: documents between two releases of the engine pool's
 * free blocks; 500 when absent or empty, 0 for none. */
DWORD memory_release_interval() {
  char text[11] = "";
  if (!OSGetEnvironmentString("QUILMemoryRoundup", text, 10) || text[0] == '\0') return 500;
  // atoi gives 0 for text that does not begin with a number, so such a value switches the releases
  // off just as 0 or a negative one does.
  const int n = atoi(text);
  return n > 0 ? static_cast<DWORD>(n) : 0;
}

// The format must take two strings, the program name and a, and a %ld as well exactly when n is 0
// or more. The default of -1 selects the form without a number. Text beyond 199 characters is cut.
void set_status(const char* format, const char* a, long n = -1) {
  char text[200];
  if (n < 0)
    snprintf(text, sizeof text, format, gProgramShort, a);
  else
    snprintf(text, sizeof text, format, gProgramShort, a, n);
  AddInSetStatusText(text);
}

// The pipeline functions get only the context, so what they need of the job is lent to them
// through it. Pair each call with leave_pipeline_fields on every way out.
void enter_pipeline_fields(const batch_job& job) {
  MessageContext* context = job.context;
  context->db_handle = job.db;
  context->note_changed = nullptr;
  context->from_addin = 1;
  context->update_event = 0;
  context->properties = job.properties;
  context->extra_properties = job.extra;
}

// Clears the lent pointers and the database handle without freeing them; they still belong to the
// caller of the job.
void leave_pipeline_fields(MessageContext* context) {
  context->db_handle = NULLHANDLE;
  context->properties = nullptr;
  context->extra_properties = nullptr;
}

/* The selection formula of a rule scope: the notes.ini value with SELECT in
 * front unless it has one, and the empty text statement behind. */
std::string rule_formula(const char* value) {
  // "SELECT " is looked for anywhere in the value. Without it, Form = "Memo" becomes SELECT Form =
  // "Memo"; "" once the tail is added.
  std::string formula = stristr(value, "SELECT ") != nullptr ? value : std::string("SELECT ") + value;
  return formula + "; \"\"";
}

// Runs scopes ALL and RULE through one NSFSearch. For ALL the formula handle stays null, which
// selects all documents. A rule that is missing or does not compile returns before the context is
// touched and before a summary is written.
STATUS search_scope(batch_job& job) {
  MessageContext* context = job.context;
  FORMULAHANDLE formula = NULLHANDLE;
  if (context->scope == QX_SCOPE_RULE) {
    char key[160];
    // The scope name completes the notes.ini key: a scope named Sales is read from QUILScopeSales.
    snprintf(key, sizeof key, "%s%s", "QUILScope", context->scope_name);
    char value[133] = "";
    if (!OSGetEnvironmentString(key, value, 132) || value[0] == '\0') {
      AddInLogMessageText("%s: Unable to find '%s' rule in NOTES.INI", 0, gProgramName, key);
      return ERR_ITEM_NOT_FOUND;
    }
    const std::string text = rule_formula(value);
    WORD length = 0;
    STATUS compileError = NOERROR;
    // The narrowing to WORD loses nothing: the value has at most 132 characters, and the added
    // "SELECT " and tail bring it to 143 at the most.
    const STATUS st = NSFFormulaCompile(nullptr, 0, text.c_str(), static_cast<WORD>(text.size()), &formula, &length,
                                        &compileError, nullptr, nullptr, nullptr, nullptr);
    if (st != NOERROR) {
      AddInLogMessageText("%s: Unable to use '%s' rule. '%s' does not compile", 0, gProgramName, key, text.c_str());
      return st;
    }
  }
  enter_pipeline_fields(job);
  // The context travels as the callback's parameter, which is why the job fields were entered just
  // before. The null time argument means no date limit.
  const STATUS st = NSFSearch(job.db, formula, nullptr, SEARCH_ALL_VERSIONS | SEARCH_NOTIFYDELETIONS,
                              NOTE_CLASS_DOCUMENT | NOTE_CLASS_NOTIFYDELETION, nullptr, process_document_by_noteid,
                              context, nullptr);
  leave_pipeline_fields(context);
  context->note_handle = NULLHANDLE;
  // The compiled formula is owned here and must live until the search has returned.
  if (formula != NULLHANDLE) OSMemFree(formula);
  if (st != NOERROR)
    AddInLogMessageText("%s: Unable to process documents in this scope for %s", st, gProgramName, job.path);
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  // Written even when the search failed, so the log still shows how far the job came.
  write_job_summary(context, job.path, TimeDateDifference(&now, &job.start));
  return st;
}

// Handles a single note and ends with a progress line instead of a job summary. The document is
// counted before it is opened, so a note that cannot be opened still appears in document_number as
// well as in the skipped and error counts.
STATUS unid_scope(batch_job& job) {
  MessageContext* context = job.context;
  context->document_number += 1;
  enter_pipeline_fields(job);
  NOTEID noteId = 0;
  NOTEHANDLE note = NULLHANDLE;
  STATUS st = NSFDbGetNoteInfoByUNID(job.db, &context->unid, &noteId, nullptr, nullptr, nullptr);
  // The universal id is first resolved to a note id; the open is tried only if that worked, and
  // either failure ends in the same branch below.
  if (st == NOERROR) st = NSFNoteOpenExt(job.db, noteId, OPEN_RAW_MIME, &note);
  if (st != NOERROR) {
    context->skipped_count += 1;
    context->error_count += 1;
    AddInLogMessageText("%s: Unable to open note by unid.", st, gProgramShort);
    leave_pipeline_fields(context);
    return st;
  }
  context->note_handle = note;
  if (filter_out_document(context, note) == 0) {
    hand_to_pipeline(context, note);
    log_handed_on(context, note);
  }
  // The note is opened and closed in this function, whether or not the filter let it through. The
  // handle in the context is cleared with it so that it cannot be used after the close.
  NSFNoteClose(note);
  context->note_handle = NULLHANDLE;
  leave_pipeline_fields(context);
  log_progress(context);
  return NOERROR;
}

/* The export file an existing-file test looks for, built in a buffer of its
 * own: export_dir is never changed. */
bool export_file_exists(const MessageContext* context, const char* unid) {
  // The directory and the id are joined without a separator, so export_dir has to bring its own
  // trailing slash: "/out/" gives "/out/<unid>.eml". A path too long for the buffer counts as not
  // existing, and the document is then processed.
  char path[MAXPATH];
  const int n = snprintf(path, sizeof path, "%s%s.eml", context->export_dir, unid);
  return n > 0 && static_cast<size_t>(n) < sizeof path && access(path, F_OK) == 0;
}

// 0 means no limit. With max_documents 10 the answer turns true once document_number is 10, so no
// eleventh document is begun.
bool document_limit_reached(const MessageContext* context) {
  return context->max_documents != 0 && context->document_number >= context->max_documents;
}

// start_document is measured against the entries view_entry has passed over so far, not against
// document_number; 0 starts at once.
bool start_reached(const MessageContext* context) {
  return context->start_document == 0 || context->skipped_before_start >= context->start_document;
}

/* One view entry; the pipeline's result (673 ends the batch). *stop is set
 * when the platform asks the task to stop. */
STATUS view_entry(batch_job& job, NOTEID id, DWORD k, DWORD entries, bool* stop) {
  // The tests run from cheap to costly, and those after the open must close the note and clear
  // note_handle before returning. An entry that is passed over returns NOERROR, so the batch goes
  // on, and leaves document_number alone, so it does not use up the document limit.
  MessageContext* context = job.context;
  if (id & kNotADocument) {
    AddInLogMessageText("%s: #%ld is deleted.", 0, gProgramShort, static_cast<long>(k));
    return NOERROR;
  }
  // Asked before anything is opened for this entry, so there is nothing to release on this way
  // out.
  if (task_should_stop()) {
    AddInLogMessageText("%s: Terminated!", ERR_TERMINATE, gProgramShort);
    *stop = true;
    return ERR_TERMINATE;
  }
  ORIGINATORID oid{};
  STATUS st = NSFDbGetNoteInfo(job.db, id, &oid, nullptr, nullptr);
  if (st != NOERROR) {
    AddInLogMessageText("%s: Unable to find #%ldth note with note id 0x%xd.", st, gProgramShort, static_cast<long>(k),
                        id);
    return NOERROR;
  }
  char unid[40];
  get_unid_text(oid.File.Innards[0], oid.File.Innards[1], oid.Note.Innards[0], oid.Note.Innards[1], unid, 0, 0);
  const PreloadContext* preload = context->preload;
  // Tested before the note is opened, so repeating an export costs only the id lookup for
  // documents already written.
  if (preload != nullptr && preload->skip_existing && context->export_dir[0] != '\0' &&
      export_file_exists(context, unid))
    return NOERROR;
  NOTEHANDLE note = NULLHANDLE;
  // OPEN_RAW_MIME keeps a MIME body in its stored form; otherwise the datatype test below could
  // not tell it from rich text.
  st = NSFNoteOpenExt(job.db, id, OPEN_RAW_MIME, &note);
  if (st != NOERROR) {
    AddInLogMessageText("%s: Unable to open #%ldth note with note id 0x%xd.", st, gProgramShort, static_cast<long>(k),
                        id);
    return NOERROR;
  }
  context->note_handle = note;
  const bool mime = GetFieldDatatype(note, "Body") == TYPE_MIME_PART;
  // Modes that sort below QX_MODE_EXPORT leave MIME documents alone, so the numeric order of the
  // mode constants matters here. These documents are not added to skipped_count.
  if (context->program_mode < QX_MODE_EXPORT && mime) {
    NSFNoteClose(note);
    context->note_handle = NULLHANDLE;
    return NOERROR;
  }
  note_unid_of(oid, &context->unid);
  // An empty subject also means "not read yet": the failure branch further down reads it only in
  // that case.
  char subject[81] = "";
  if (context->log_level > 1 || context->report_interval == 1) {
    read_subject_or(note, subject, sizeof subject, "<No Subject Found>");
    AddInLogMessageText("%s:  Loading document %ld from '%s'. Note: 0x%x Subject: %s", 0, gProgramShort,
                        static_cast<long>(context->document_number + 1), job.path, id, subject);
  }
  // In monitor mode a note with neither SendTo nor From is passed over, and counted as skipped.
  // One of the two items is enough to keep it.
  if (context->program_mode == QX_MODE_MONITOR && !NSFItemIsPresent(note, "SendTo", 6) &&
      !NSFItemIsPresent(note, "From", 4)) {
    context->skipped_count += 1;
    NSFNoteClose(note);
    context->note_handle = NULLHANDLE;
    return NOERROR;
  }
  if (filter_out_document(context, note) == 1) {
    if (context->log_level != 0) {
      read_subject_or(note, subject, sizeof subject, "<No Subject Found>");
      AddInLogMessageText(mime ? "%s: Skipped MIME email %s '%s' because recipients filtered out"
                               : "%s: Skipped rich text email %s '%s' because recipients filtered out",
                          0, gProgramName, unid, subject);
    }
    NSFNoteClose(note);
    context->note_handle = NULLHANDLE;
    return NOERROR;
  }
  enter_pipeline_fields(job);
  STATUS result = NOERROR;
  if (start_reached(context)) {
    if (!mime) context->richtext_count += 1;
    result = process_one_document(context);
  } else {
    context->skipped_before_start += 1;
  }
  leave_pipeline_fields(context);
  // A termination is not a failure of the document, so it stays out of the failure counters.
  if (result != NOERROR && result != ERR_TERMINATE) count_failed_note(context, !mime);
  if (result == ERR_TERMINATE) {
    if (context->log_level != 0) AddInLogMessageText("%s: Terminated", 0, gProgramShort);
  } else if (result != NOERROR || context->log_level > 1) {
    if (subject[0] == '\0') read_subject_or(note, subject, sizeof subject, "<No Subject Found>");
    if (result != NOERROR)
      AddInLogMessageText("%s: Failed to process load logic for Note 0x%x '%s'", result, gProgramShort, id, subject);
  }
  // A document that failed in the pipeline moves the number on too, so the limit and the progress
  // lines measure documents tried, not documents that succeeded.
  if (start_reached(context)) context->document_number += 1;
  // The test for 0 must come first, as it guards the modulo. With the default of 500 the pool is
  // trimmed at documents 500, 1000 and so on.
  if (job.release_interval != 0 && context->document_number % job.release_interval == 0 &&
      context->session != nullptr)
    OmbryFreeUpExcess(context->session, 1, 0);
  if ((context->report_interval != 0 && context->document_number % context->report_interval == 0) ||
      context->log_level > 1) {
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    AddInLogMessageText("%s: Loaded %ld documents from '%s' (%d/%d in current batch). %ld seconds elapsed.", 0,
                        gProgramShort, static_cast<long>(context->document_number), job.path, static_cast<int>(k + 1),
                        static_cast<int>(entries), static_cast<long>(TimeDateDifference(&now, &job.start)));
  }
  // Closed only now because the failure message above may still read the subject from the note.
  NSFNoteClose(note);
  context->note_handle = NULLHANDLE;
  // At each full hundred the stop request is polled again in place of the status update. Here only
  // *stop is set, and the document's own result is still returned.
  if (context->document_number % 100 == 0) {
    if (task_should_stop()) *stop = true;
  } else {
    set_status("%s: Loading %s at doc#%ld", context->handled_name, static_cast<long>(context->document_number));
  }
  return result;
}

// Reads the collection batch by batch until the entries, the document limit, the context's status
// or a stop request ends it. From the successful open on, each way out has to close the
// collection.
STATUS view_scope(batch_job& job) {
  MessageContext* context = job.context;
  const bool named = context->view_name[0] != '\0';
  const char* view = named ? context->view_name : "($All)";
  const char* shown = named ? context->view_name : "All Documents";
  NOTEID viewId = 0;
  STATUS st = NIFFindDesignNoteExt(job.db, view, NOTE_CLASS_VIEW, "-G40n^", &viewId, 0);
  if (st != NOERROR) {
    AddInLogMessageText("%s: Unable to open %s view for '%s'", st, gProgramName, shown, job.path);
    return st;
  }
  AddInLogMessageText("%s: Opening the %s view for loading in %s...", 0, gProgramShort, shown, job.path);
  HCOLLECTION collection = 0;
  st = NIFOpenCollection(job.db, job.db, viewId, 0, NULLHANDLE, &collection, nullptr, nullptr, nullptr, nullptr);
  if (st != NOERROR) {
    AddInLogMessageText("%s: Failed to open collection", st, gProgramShort);
    return st;
  }
  COLLECTIONPOSITION position{};
  bool first = true, stop = false;
  STATUS status = NOERROR;
  WORD signals = 0;
  do {
    DHANDLE buffer = NULLHANDLE;
    DWORD entries = 0;
    signals = 0;
    // The position is carried from call to call. After the first batch it stands on the last entry
    // delivered, so one entry is skipped to avoid reading that one twice.
    st = NIFReadEntries(collection, &position, NAVIGATE_NEXT, first ? 0 : 1, NAVIGATE_NEXT, MAXDWORD,
                        READ_MASK_NOTEID, &buffer, nullptr, nullptr, &entries, &signals);
    if (st != NOERROR) {
      AddInLogMessageText("%s: Failed to read collection...", st, gProgramShort);
      NIFCloseCollection(collection);
      return st;
    }
    if (buffer != NULLHANDLE) {
      const auto* ids = static_cast<const BYTE*>(OSLockObject(buffer));
      // Restarts the clock, so the elapsed time and the rate leave out finding and opening the
      // view.
      if (first) OSCurrentTIMEDATE(&job.start);
      AddInLogMessageText("%s: Cycling through batch of %ld documents...", 0, gProgramShort,
                          static_cast<long>(entries));
      for (DWORD k = 0; ids != nullptr && k < entries && context->status < QX_STATUS_STOP &&
                        !document_limit_reached(context);
           ++k) {
        NOTEID id = 0;
        // Only note ids were asked for, so the buffer is a plain row of them: with four-byte ids,
        // entry 2 starts at byte 8. memcpy makes no demand on the buffer's alignment.
        memcpy(&id, ids + k * sizeof(NOTEID), sizeof id);
        status = view_entry(job, id, k, entries, &stop);
        if (status == ERR_TERMINATE || stop) break;
        // Forgets the failure of a single document, which view_entry has already logged, so that
        // it neither ends the batch nor becomes the job's result.
        status = NOERROR;
      }
      OSUnlockObject(buffer);
      OSMemFree(buffer);
    }
    first = false;
  } while (!stop && status != ERR_TERMINATE && (signals & SIGNAL_MORE_TO_DO) && context->status < QX_STATUS_STOP &&
           !document_limit_reached(context));
  // A requested stop counts as a normal end: the summary is still written and the caller sees
  // NOERROR.
  if (status == ERR_TERMINATE) status = NOERROR;
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  write_job_summary(context, job.path, TimeDateDifference(&now, &job.start));
  set_status("%s: Loaded '%s'.", job.path);
  NIFCloseCollection(collection);
  return status;
}

/* ", 2 were errors" and the like: nothing for 0. */
void add_count(std::string* text, LONG count, const char* one, const char* many, const char* after = "") {
  // Also drops a negative count, which the remainder in write_job_summary can be.
  if (count <= 0) return;
  char part[96];
  // A count of 1 takes the singular: 1 gives ", 1 was an error" and 2 gives ", 2 were errors". The
  // text in after follows either form.
  snprintf(part, sizeof part, ", %ld %s%s", static_cast<long>(count), count == 1 ? one : many, after);
  *text += part;
}

}  // namespace

// Below two minutes plain seconds are shown, so 119 stays "119 seconds"; 125 gives "2:05 MM:SS"
// and 3725 gives "1:02:05 HH:MM:SS".
void format_job_time(LONG seconds, char* text, size_t size) {
  if (seconds < 120)
    snprintf(text, size, "%ld seconds", static_cast<long>(seconds));
  else if (seconds < 3600)
    snprintf(text, size, "%ld:%02ld MM:SS", static_cast<long>(seconds / 60), static_cast<long>(seconds % 60));
  else
    snprintf(text, size, "%ld:%02ld:%02ld HH:MM:SS", static_cast<long>(seconds / 3600),
             static_cast<long>(seconds % 3600 / 60), static_cast<long>(seconds % 60));
}

void write_job_summary(MessageContext* context, const char* path, LONG seconds) {
  char time[48];
  format_job_time(seconds, time, sizeof time);
  // Documents per minute, rounded down: 250 documents in 100 seconds give 150000 / 1000 = 150. A
  // job under one second reports 0 instead of dividing by zero, and the 64-bit product cannot
  // overflow.
  const long rate = seconds < 1 ? 0 : static_cast<long>(static_cast<long long>(context->document_number) * 600 /
                                                        (static_cast<long long>(seconds) * 10));
  const char* verb = context->program_mode == QX_MODE_EXPORT ? "exported" : "processed";
  // An export counts what it wrote: a note passed over or refused is
  // among the skipped, not among the exported.
  const LONG counted = context->program_mode == QX_MODE_EXPORT && context->skipped_count >= 0 &&
                                   (DWORD)context->skipped_count <= context->document_number
                           ? context->document_number - context->skipped_count
                           : context->document_number;
  if (context->skipped_count == 0) {
    AddInLogMessageText("%s: DB '%s'. %ld documents %s in %s (%ld/minute). %ld converted from rich text.", 0,
                        gProgramShort, path, static_cast<long>(counted), verb, time, rate,
                        static_cast<long>(context->richtext_count));
    return;
  }
  AddInLogMessageText("%s: DB '%s'. %ld documents %s in %s (%ld/minute). %ld converted from rich text. %ld were "
                      "skipped.",
                      0, gProgramShort, path, static_cast<long>(counted), verb, time, rate,
                      static_cast<long>(context->richtext_count), static_cast<long>(context->skipped_count));
  char head[MAXPATH + 64];
  snprintf(head, sizeof head, "DB '%s': Of %ld skipped", path, static_cast<long>(context->skipped_count));
  std::string text = head;
  add_count(&text, context->error_count, "was an error", "were errors");
  add_count(&text, context->draft_count, "was a draft", "were drafts");
  add_count(&text, context->calendar_count, "was a calendar item", "were calendar items");
  add_count(&text, context->sametime_count, "was a Sametime item", "were Sametime items");
  add_count(&text, context->not_richtext_count, "was", "were", " already in MIME");
  add_count(&text, context->deleted_count, "was", "were", " marked for deletion");
  // What no named reason accounts for: 10 skipped with 2 errors and 3 drafts leave ", 5 were
  // unexplained".
  const LONG rest = context->skipped_count - context->error_count - context->draft_count - context->calendar_count -
                    context->sametime_count - context->not_richtext_count - context->deleted_count;
  add_count(&text, rest, "was", "were", " unexplained");
  AddInLogMessageText("%s: %s", 0, gProgramShort, text.c_str());
}

// jobStart is dereferenced at once and must not be null. The release interval is read here once,
// so a change to notes.ini takes effect with the next job.
STATUS run_batch_scope(MessageContext* context, DBHANDLE db, const char* path, char* properties,
                       char* extraProperties, const TIMEDATE* jobStart) {
  batch_job job{context, db, path, properties, extraProperties, *jobStart, memory_release_interval()};
  set_status("%s: Loading %s", context->handled_name);
  // Only this counter is reset here; document_number and the counters for the single reasons keep
  // what the context brought along.
  context->skipped_count = 0;
  switch (context->scope) {
    case QX_SCOPE_ALL:
    case QX_SCOPE_RULE:
      return search_scope(job);
    case QX_SCOPE_UNID:
      return unid_scope(job);
    // Takes QX_SCOPE_VIEW and any value not listed above.
    default:
      return view_scope(job);
  }
}
