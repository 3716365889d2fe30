/*
 * The per-message conversion pipeline (pipeline.h): the main flow of
 * process_one_document, the forms it renders, the saving of the server
 * task's modes and the close-out. The conversion of the body itself, inside
 * the catch-all, is in pipeline_convert.cpp.
 */
#include "mail/pipeline.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "engine/session/design_checks.h"
#include "engine/session/platform_access.h"
#include "engine/session/qxtext.h"
#include "mail/conversion_properties.h"
#include "mail/hold.h"
#include "mail/link_replace.h"
#include "mail/message_context.h"
#include "mail/message_store.h"
#include "mail/pipeline_internal.h"
#include "mail/preload.h"
#include "mail/qx_support.h"
#include "mail/startup.h"
#include "platform/addin.h"
#include "platform/addin_task.h"
#include "platform/compound_text.h"
#include "platform/mail.h"
#include "platform/names.h"
#include "platform/nls.h"
#include "platform/nsf.h"
#include "platform/osenv.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtitem.h"

namespace {

// Takes one message through storing, form rendering, conversion, saving and close-out.
// process_one_document drives the steps in a block that runs once, where a break skips the
// remaining steps and lands in the close-out. The MessageContext brings the note, the mode and the
// handles that last across messages, while a fresh pipeline_state per message records what was
// stored, rendered, converted or aborted. The helpers communicate through those two, so their
// order matters: the store copy precedes the header rewriting, rendering precedes conversion, and
// the temporary body is removed before the note is saved.
const char* const kMailForms[] = {"Memo", "Reply", "SimplifiedReply", "Appointment", "Notice", "TaskNotice",
                                  "(ReplyNotice)"};
// The forms let through when the export format is 2; other notes are skipped there.
const char* const kCalendarForms[] = {"Appointment", "Task", "JournalEntry"};

// The array is taken by reference so that its length is deduced, and a list can grow without a
// count to keep in step. An empty form matches no entry.
template <size_t N>
bool form_in(const char* form, const char* const (&forms)[N]) {
  for (const char* f : forms)
    if (strcasecmp(form, f) == 0) return true;
  return false;
}

/* 1 when the form or the stored form is listed in QUILExcludeForm (logged
 * with the event text). */
bool form_excluded(const MessageContext* context, const char* form, const char* storedForm, NOTEHANDLE note) {
  const PreloadContext* preload = context->preload;
  if (preload == nullptr || (form[0] == '\0' && storedForm[0] == '\0')) return false;
  // Bounded both by the loaded count and by the size of the array.
  for (WORD i = 0; i < preload->exclude_form_count && i < QX_EXCLUDE_FORM_MAX; ++i) {
    const char* entry = preload->exclude_form[i];
    if (entry[0] == '\0') continue;
    const bool byForm = form[0] != '\0' && strcasecmp(entry, form) == 0;
    // The stored form is looked at only when the form itself did not match, so the log names
    // exactly one reason.
    const bool byStored = !byForm && storedForm[0] != '\0' && strcasecmp(entry, storedForm) == 0;
    if (!byForm && !byStored) continue;
    if (debug > 1)
      AddInLogMessageText(byForm ? "%s: Form '%s' is excluded specifically by QUILExcludeForm in AddIn (hnote=%ld)"
                                 : "%s: Stored form '%s' is excluded specifically by QUILExcludeForm in AddIn "
                                   "(hnote=%ld)",
                          0, gProgramName, byForm ? form : storedForm, static_cast<long>(note));
    return true;
  }
  return false;
}

/* Step 8: the message store and the forms of the task's monitor mode.
 * false: go to the close-out. */
bool store_and_forms(MessageContext* context, pipeline_state* state) {
  NOTEHANDLE note = context->note_handle;
  const PreloadContext* preload = context->preload;
  // The caller has checked that preload is set and that the flags are not empty.
  const char* flags = preload->message_store_flags;
  const bool anyFlag = flags[0] == '*' || flags[0] == '+';
  BOOL isSigned = FALSE, isSealed = FALSE;
  NSFNoteIsSignedOrSealed(note, &isSigned, &isSealed);
  state->sealed = isSealed != FALSE;
  // Sealed notes are copied regardless of the flags; signed ones need '1' or a leading '*' or '+'.
  if (isSealed || (isSigned && (anyFlag || strchr(flags, '1') != nullptr))) {
    copy_to_store(context, state, isSealed ? "Encrypted" : "Signed");
  }
  char form[64] = "", storedForm[64] = "";
  NSFItemGetText(note, "Form", form, sizeof form);
  NSFItemGetText(note, "$TITLE", storedForm, sizeof storedForm);
  if (debug > 2) {
    const char* article = NSFItemIsPresent(note, "$Body", 5) ? "a" : "no";
    if (storedForm[0] != '\0')
      AddInLogMessageText("%s: Form is '%s' and there is %s stored form '%s' in AddIn (%s) (hnote=%ld)", 0,
                          gProgramName, form, article, storedForm, context->process_label, static_cast<long>(note));
    else
      AddInLogMessageText("%s: Form is '%s' and there is %s stored form in AddIn (hnote=%ld)", 0, gProgramName, form,
                          article, static_cast<long>(note));
  }
  // The store copy above has already been made by now, so a note skipped for its form may still
  // have its copy in the store.
  if (preload->restrict_to_mail && !form_in(form, kMailForms)) {
    if (debug > 1) {
      char subject[80];
      note_subject_text(note, subject, sizeof subject);
      AddInLogMessageText("%s: Skipping because of '%s' form. Subject=%s", 0, gProgramName, form, subject);
    }
    // The caller's status is still NOERROR at this point, so a skipped note ends as a success,
    // without conversion or saving.
    return false;
  }
  if (strcasecmp(form, "NonDelivery Report") == 0) return false;
  if (form_excluded(context, form, storedForm, note)) return false;
  // Only a note without a form name is stored for its stored form, and only if it was not stored
  // above. With flags "5", an unsigned note with an empty Form and a $TITLE item is copied here.
  if (form[0] == '\0' && has_stored_form(note) && !state->msg_stored &&
      (anyFlag || strchr(flags, '5') != nullptr))
    copy_to_store(context, state, "Stored Form");
  return true;
}

/* Renders the note through a form note into $QXBody. */
void render_through_form(MessageContext* context, pipeline_state* state, NOTEHANDLE formNote) {
  OmbryRTItem* item = state->item;
  if (item->CreateBackend(context->note_handle, "$QXBody", 1) == NOERROR)
    item->RenderNoteBackend(context->note_handle, formNote, context->properties);
  // Success is judged by the connected item, not by the status of the two calls. Later steps read
  // rendered_form to know that the body now comes from $QXBody.
  if (item->IsConnected) state->rendered_form = 1;
}

/* Step 13: a non-mail form is rendered into $QXBody. false: close-out. */
bool render_forms(MessageContext* context, pipeline_state* state, const char* form) {
  NOTEHANDLE note = context->note_handle;
  OmbryRTItem* item = state->item;
  NOTEID formId = 0;
  // The form is looked for in the mail's own database first, then in the custom form databases;
  // the stored form is the last resort.
  if (FormExists(context->session, context->db_handle, form, &formId)) {
    if (strcasecmp(form, "NonDelivery Report") == 0) return false;
    NOTEHANDLE formNote = NULLHANDLE;
    if (NSFNoteOpen(context->db_handle, formId, 0, &formNote) == NOERROR) {
      render_through_form(context, state, formNote);
      NSFNoteClose(formNote);
    }
    // Also reached when the form exists but cannot be opened: the message then goes on to the
    // conversion without a rendering from here.
    return true;
  }
  NOTEHANDLE formNote = NULLHANDLE;
  // On success both the form note and its database are left open for this caller. The note is
  // closed before the database it came from, and both context fields are cleared so that no closed
  // handle stays behind.
  if (CustomFormExists(context, &formNote, form)) {
    render_through_form(context, state, formNote);
    NSFNoteClose(formNote);
    context->form_note = NULLHANDLE;
    if (context->customform_db != NULLHANDLE) NSFDbClose(context->customform_db);
    context->customform_db = NULLHANDLE;
    return true;
  }
  // A stored form is rendered here only if the setting asks for it. Without it the function still
  // returns true and the conversion goes ahead.
  if (context->preload != nullptr && context->preload->render_stored_form && has_stored_form(note)) {
    if (NSFItemIsPresent(note, "$Body", 5)) item->ConnectBackend(note, "$Body", 0);
    if (NSFItemIsPresent(note, "$Body_StoredForm", 16)) item->ConnectBackend(note, "$Body_StoredForm", 0);
    render_stored_form(context, state);
  }
  return true;
}

/* Step 16: the saving of the server task's modes. */
STATUS save_for_task(MessageContext* context, const pipeline_state& state) {
  NOTEHANDLE note = context->note_handle;
  switch (context->program_mode) {
    case QX_MODE_FORWARD: {
      char user[MAXUSERNAME + 1] = "";
      SECKFMGetUserName(user);
      // NSFItemAppendTextList adds to an existing list, so the old recipients have to go first or
      // the forwarded message would reach them too.
      NSFItemDelete(note, "Recipients", 10);
      NSFItemAppendTextList(note, "Recipients", context->send_to, (WORD)strlen(context->send_to), TRUE);
      NSFItemSetText(note, "SendTo", context->send_to, (WORD)strlen(context->send_to));
      NSFItemSetText(note, "From", user, (WORD)strlen(user));
      NSFItemSetText(note, "ForwardedFrom", user, (WORD)strlen(user));
      const STATUS st = MailTransferMessageLocal(note);
      if (st != NOERROR) AddInLogMessageText("%s: Error transfering email to mail.box", st, gProgramName);
      return st;
    }
    case QX_MODE_ARCHIVE: {
      NOTEHANDLE copy = NULLHANDLE;
      // The archive gets a copy, so the open note keeps its own identity and database.
      STATUS st = NSFNoteCopy(note, &copy);
      if (st != NOERROR) return st;
      ORIGINATORID oid{};
      if (NSFDbGenerateOID(context->target_db, &oid) == NOERROR) NSFNoteSetInfo(copy, _NOTE_OID, &oid);
      // With a new originator ID, a note ID of zero and the target database set, the update
      // creates a new note there instead of writing over an existing one.
      const NOTEID none = 0;
      NSFNoteSetInfo(copy, _NOTE_ID, &none);
      NSFNoteSetInfo(copy, _NOTE_DB, &context->target_db);
      st = NSFNoteUpdate(copy, UPDATE_NOCOMMIT);
      // Closed whether or not the update worked; the update's status is what is returned.
      NSFNoteClose(copy);
      return st;
    }
    case QX_MODE_MONITOR:
    case QX_MODE_CONVERT: {
      const SWORD journaling = context->preload != nullptr ? context->preload->journaling_override : 0;
      // With a journaling override the monitor mode leaves the note unsaved and reports success.
      // Convert mode is not affected.
      if (context->program_mode == QX_MODE_MONITOR && journaling != 0) return NOERROR;
      if (context->log_level > 2) AddInLogMessageText("Inside from_addin at %d", 0, __LINE__);
      if (state.aborted) {
        // A note whose conversion was aborted stays as it was, held.
        return NOERROR;
      }
      if (OSGetEnvironmentLong("QUILSendToBitBucket") == 1) {
        if (debug)
          AddInLogMessageText("%s: Not saving email in Message Processor because destined for bit bucket", 0,
                              gProgramName);
        // The note will not be saved, so objects made for it would remain in the database with
        // nothing referring to them.
        free_objects_of_unsaved_note(context, context->db_handle);
        return NOERROR;
      }
      // The forced update writes the note even if it was changed on disk after it was opened.
      const STATUS st = NSFNoteUpdate(note, UPDATE_FORCE);
      // A failure an earlier try of this note logged is not logged again.
      if (st != NOERROR && st != context->known_failure) {
        char subject[256];
        note_subject_text(note, subject, sizeof subject);
        AddInLogMessageText("%s: Unable to update in %s: %s", st, gProgramName, gProgramShort,
                            subject[0] != '\0' ? subject : "<No Subject Found>");
      }
      // The caller must know that the note is still as it was.
      return st;
    }
    default:
      return NOERROR;
  }
}

/* Step 17: the next message-store database of the task. */
void rotate_message_store(MessageContext* context) {
  const PreloadContext* preload = context->preload;
  const WORD count = preload->message_store_count;
  // With a single store, or none, the current handle simply stays in use.
  if (count <= 1) return;
  if (context->log_level > 2) AddInLogMessageText("Inside from_addin and msg_stored at %d", 0, __LINE__);
  // Cleared first, so that if no store is usable the handle stays null, and the store step is then
  // skipped for the next message.
  context->msgstore_db = NULLHANDLE;
  WORD index = context->msgstore_index;
  // Starts after the current store and comes back to it last, so it can be chosen again. With
  // three stores and index 2, the order tried is 0, 1, 2.
  for (WORD tried = 0; tried < count; ++tried) {
    index = static_cast<WORD>(index + 1);
    if (index >= count) index = 0;
    if (preload->message_store_state[index] == 'B' || context->msgstore_dbs[index] == NULLHANDLE) continue;
    context->msgstore_index = index;
    context->msgstore_db = context->msgstore_dbs[index];
    // The replica text has to change together with the handle, as both describe the same store.
    strdncpy(context->msgstore_replica, preload->message_store_replica[index], sizeof context->msgstore_replica);
    return;
  }
}

/* Step 7: the export file of modes 5 with formats 1, 3 and 4. The names are
 * built in buffers of their own, never inside export_dir. */
STATUS open_export_file(MessageContext* context) {
  // Without a directory the export goes to standard output, which the close-out must not close.
  if (context->export_dir[0] == '\0') {
    context->output_file = stdout;
    return NOERROR;
  }
  char unid[40];
  note_unid_text(context->note_handle, unid);
  const char* extension = context->output_format == 1 ? ".eml" : context->output_format == 3 ? ".htm" : ".mht";
  // export_path is kept without the extension; the close-out appends it again when it has to
  // remove the file.
  const int pathLength = snprintf(context->export_path, sizeof context->export_path, "%s%s", context->export_dir, unid);
  std::string fileName = std::string(context->export_dir) + unid + extension;
  // snprintf returns the length it wanted to write, so a result at or above the buffer size means
  // a cut path. The full name is held to MAXPATH separately because it is longer by the extension.
  if (pathLength < 0 || static_cast<size_t>(pathLength) >= sizeof context->export_path ||
      fileName.size() >= MAXPATH) {
    // A cut path is not left in the context, where it could be taken for the name of a real
    // export.
    context->export_path[0] = '\0';
    AddInLogMessageText("%s: Export file name too long in '%s'", ERR_CREATE, gProgramName, context->export_dir);
    return ERR_CREATE;
  }
  // Mode "w" empties an existing file, so exporting a note again replaces its earlier export.
  context->output_file = fopen(fileName.c_str(), "w");
  if (context->output_file == nullptr) {
    AddInLogMessageText("%s: Cannot create export file '%s'", ERR_CREATE, gProgramName, fileName.c_str());
    return ERR_CREATE;
  }
  return NOERROR;
}

}  // namespace

bool has_stored_form(NOTEHANDLE note) {
  // One of the three items is enough: a $TITLE alone counts as a stored form.
  return NSFItemIsPresent(note, "$Body", 5) || NSFItemIsPresent(note, "$Body_StoredForm", 16) ||
         NSFItemIsPresent(note, "$TITLE", 6);
}

void render_stored_form(MessageContext* context, pipeline_state* state) {
  NOTEHANDLE note = context->note_handle;
  OmbryRTItem* item = state->item;
  // Set before the first call that can fail and cleared only at the very end, so every failure
  // below leaves it at 1 for the callers to see.
  state->temp_linkonly = 1;
  // Starting from null lets the error path tell a context that was created but not filled, which
  // must be discarded, from one that was never created.
  DHANDLE compound = NULLHANDLE;
  STATUS st = CompoundTextCreate(note, "$QXBody", &compound);
  if (st == NOERROR) st = CompoundTextAddRenderedNote(compound, note, NULLHANDLE, 0);
  if (st == NOERROR) {
    st = CompoundTextClose(compound, nullptr, nullptr, nullptr, 0);
    // A close that fails leaves the context with this function, so it is discarded here.
    if (st != NOERROR) CompoundTextDiscard(compound);
  } else if (compound != NULLHANDLE) {
    CompoundTextDiscard(compound);
  }
  if (st == NOERROR) item->ConnectBackend(note, "$QXBody", 0);
  if (st == NOERROR && item->IsConnected) {
    state->rendered_form = 1;
    state->temp_linkonly = 0;
  }
}

void make_attachment_name(const char* subject, SWORD outputFormat, char* output) {
  // A null subject is treated as an empty one and gives "Email" plus the extension.
  make_attachment_name(std::string_view(subject != nullptr ? subject : ""), outputFormat, output);
}

// Cuts the text to the permitted number of characters, replaces what is not allowed and adds the
// extension for the format. Within the length limit, "Q3: plan?" with format 3 becomes "Q3_
// plan_.htm".
void make_attachment_name(std::string_view text, SWORD outputFormat, char* output) {
  // Formats other than 3 and 4 fall back to ".eml".
  const char* extension = outputFormat == 3 ? ".htm" : outputFormat == 4 ? ".mht" : ".eml";
  // By character: a letter or digit of any script stays (the name is the
  // platform's text, like every attachment name of a note), any other
  // character but a blank or '-' becomes '_', and a control character
  // anywhere makes the name "Email".
  const std::string_view cut = text.substr(0, qxtext::CutChars(text, QX_ATTACHMENT_NAME_CHARS));
  bool control = false;
  for (size_t at = 0; at < cut.size();) {
    const size_t n = qxtext::CharBytes(cut.data() + at, cut.size() - at);
    const unsigned char c = static_cast<unsigned char>(cut[at]);
    // Only a character of one byte can be a control character here; a low byte inside a longer
    // character is passed over with it.
    if (n == 1 && (c < 0x20 || c == 0x7F)) control = true;
    at += n;
  }
  std::string name = qxtext::CStringForm(qxtext::KeepLettersAndDigits(cut, " -"));
  // Trailing blanks go by character (a trail byte may be a blank).
  const std::string_view kept = qxtext::TrimBlanks(name);
  // The new length is counted from the start of name, so leading blanks stay: if the kept part
  // begins at offset 2 and has 2 bytes, the name is cut to 4. The length is worked out before the
  // resize, while the view into name still holds.
  name.resize(kept.empty() ? 0 : (size_t)(kept.data() - name.data()) + kept.size());
  // The control flag covers only the part that survived the cut; a control character further on
  // has no effect.
  if (name.empty() || control) name = "Email";
  snprintf(output, QX_ATTACHMENT_NAME_SIZE, "%s%s", name.c_str(), extension);
}

// Returns 1 with *formNote and context->customform_db both open, and the caller must close them.
// On 0 the database handle opened here has been closed again.
int CustomFormExists(MessageContext* context, NOTEHANDLE* formNote, const char* form) {
  if (formNote == nullptr || context == nullptr || context->preload == nullptr) return 0;
  PreloadContext* preload = context->preload;
  bool any = false;
  for (WORD i = 0; i < preload->custom_form_db_count && i < QX_CUSTOMFORM_DB_MAX; ++i) {
    // This points into the shared preload data, not at a copy, so clearing the path below also
    // holds for later messages.
    char* path = preload->custom_form_db[i];
    if (path[0] == '\0') continue;
    // Counts databases that are configured, even one that then fails to open, and only decides
    // whether the closing log line is written.
    any = true;
    if (NSFDbOpen(path, &context->customform_db) != NOERROR) {
      // Not tried again in this process.
      context->customform_db = NULLHANDLE;
      path[0] = '\0';
      continue;
    }
    NOTEID formId = 0;
    if (FormExists(context->session, context->customform_db, form, &formId)) {
      if (NSFNoteOpen(context->customform_db, formId, 0, formNote) == NOERROR) {
        context->form_note = *formNote;
        if (context->log_level > 2)
          AddInLogMessageText("%s: Opened form '%s' in Custom Form db '%s'", 0, gProgramName, form, path);
        return 1;
      }
      // A form that exists but does not open is no final failure: the database is closed and the
      // next one is tried.
      if (context->log_level > 1)
        AddInLogMessageText("%s: Could not open form '%s' which exists in Custom Form db '%s'", 0, gProgramName, form,
                            path);
    } else if (context->log_level > 1) {
      AddInLogMessageText("%s: No form '%s' exists in Custom Form db '%s'", 0, gProgramName, form, path);
    }
    NSFDbClose(context->customform_db);
    context->customform_db = NULLHANDLE;
  }
  if (any && context->log_level > 2) AddInLogMessageText("%s: No form '%s' found in Custom Form dbs", 0, gProgramName, form);
  return 0;
}

void copy_to_store(MessageContext* context, pipeline_state* state, const char* reason) {
  strdncpy(state->reason, reason, sizeof state->reason);
  copy_document_to_database(context, context->note_handle, context->msgstore_db, 0, state->spec_unid, reason,
                            &state->store_kind);
  // The copy routine reports through spec_unid: a first character of '-' means that there is no
  // stored copy, and the message does not count as stored.
  state->msg_stored = state->spec_unid[0] != '-';
}

STATUS process_one_document(MessageContext* context) {
  if (context == nullptr) return ERR_GENERAL;
  pipeline_state state;
  STATUS status = NOERROR;
  NOTEHANDLE note = context->note_handle;

  if (context->properties != nullptr) {
    memset(context->properties, 0, 100);
    if (context->extra_properties != nullptr) {
      // The copy stops 100 bytes short of the buffer's end, so that zeroing 100 bytes after the
      // text stays inside the buffer.
      strdncpy(context->properties, context->extra_properties, QX_PROPERTY_BUFFER_SIZE - 100);
      memset(context->properties + strlen(context->properties), 0, 100);
    }
  }
  if (context->log_level > 2) {
    char user[MAXUSERNAME + 1] = "";
    const bool known = SECKFMGetUserName(user) == NOERROR && user[0] != '\0';
    AddInLogMessageText("DBG: Inside %s as effective user '%s'", 0, context->from_addin ? "Corvale" : "ExtMgr",
                        known ? user : "Not available");
  }
  if (context->log_level > 1) AddInLogMessageText("About to ProcessQuillonexLogic", 0);

  // Starts at zero for each message, before the first step that may make objects for the note.
  context->made_object_count = 0;
  quillonexlogic_args args{context->db_handle, note, context->process_label, context->note_changed,
                           context->from_addin, 0, context};
  // Runs once; the loop exists so that a break at any step still passes the close-out, which
  // deletes the item and closes the export file.
  do {
    if (!ProcessQuillonexLogic(args)) {
      if (context->log_level > 1) AddInLogMessageText("Returned 'False' from ProcessQuillonexLogic", 0);
      status = ERR_GENERAL;
      break;
    }
    // Outbound rendering switch.
    const bool off = (OSGetEnvironmentString("QUILOutboundRendering", state.scratch, sizeof state.scratch - 1) &&
                      state.scratch[0] == '0') ||
                     (kittype == 1 && !context->from_addin);
    // mime_rendering still holds the answer from the message before, so a line is logged only when
    // the switch changes, not for every message.
    if (off && mime_rendering)
      AddInLogMessageText("%s: Outbound MIME rendering disabled%s", 0, gProgramName,
                          kittype == 1 ? " on client" : "");
    else if (!off && !mime_rendering)
      AddInLogMessageText("%s: Outbound MIME rendering enabled", 0, gProgramName);
    mime_rendering = off ? 0 : 1;
    // Switched off, the message ends with NOERROR: it is neither converted nor saved by the steps
    // below.
    if (off) {
      if (debug) AddInLogMessageText("%s: Skipping because Outbound MIME rendering disabled", 0, gProgramName);
      break;
    }
    if (debug > 2) AddInLogMessageText("%s: Processing because Outbound MIME rendering enabled", 0, gProgramName);

    // Made for the first message of a context and reused afterwards. The journaling override is
    // read only at that moment.
    if (context->session == nullptr) {
      context->session = new LSXLsiSession;
      context->session->StartSession();
      gSession_ = context->session;
      quiljournal_override = OSGetEnvironmentLong("QUILJournalingOverride") > 0 ? 1 : 0;
    }
    gSession_ = context->session;
    context->session->SetQXNameSpace(nullptr);

    if (context->program_mode != QX_MODE_EXPORT) context->is_draft = 0;
    // Only the formats that write a file per note open one here; formats 0 and 2 are left out, and
    // the close-out tests for the same three.
    if (context->program_mode == QX_MODE_EXPORT &&
        (context->output_format == 1 || context->output_format == 3 || context->output_format == 4)) {
      status = open_export_file(context);
      if (status != NOERROR) break;
    }

    // The call stands last because it copies notes and reads preload without testing it; the
    // conditions before it must all hold first.
    if (context->from_addin && context->program_mode == QX_MODE_MONITOR && context->msgstore_db != NULLHANDLE &&
        context->preload != nullptr && context->preload->message_store_flags[0] != '\0' &&
        !store_and_forms(context, &state))
      break;

    // Done after the store step, so that a stored copy keeps the header items as they arrived.
    if (!context->from_addin || context->program_mode == QX_MODE_MONITOR) rewrite_header_items(context, note);

    if (state.msg_stored && state.spec_unid[0] == '-') state.msg_stored = 0;

    // Created before the forms are looked at, since render_forms connects this item to the
    // rendered body.
    state.item = new OmbryRTItem(context->session);
    context->customform_db = NULLHANDLE;

    char form[64] = "";
    NSFItemGetText(note, "Form", form, sizeof form);
    if (context->program_mode == QX_MODE_EXPORT && context->output_format == 2 && !form_in(form, kCalendarForms)) {
      if (debug > 1) {
        char subject[80];
        note_subject_text(note, subject, sizeof subject);
        AddInLogMessageText("%s: Skipping '%s' form as not related to ICS. Subject=%s", 0, gProgramName, form,
                            subject);
      }
      break;
    }
    // A "Memo" goes straight to the conversion, while a form such as "Invoice", or an empty one,
    // is first passed to render_forms. Format 2 skips the rendering.
    if (!form_in(form, kMailForms) && !(context->program_mode == QX_MODE_EXPORT && context->output_format == 2) &&
        !render_forms(context, &state, form))
      break;

    if (context->log_level > 1) AddInLogMessageText("About to enter Try", 0);
    status = convert_in_catch_all(context, &state);

    // The rendering was only a source for the conversion; it is deleted before save_for_task so
    // that the saved note does not carry it.
    if (NSFItemIsPresent(note, "$QXBody", 7)) {
      if (context->log_level > 2) AddInLogMessageText("Cleaning up $QXBody at %d", 0, __LINE__);
      NSFItemDelete(note, "$QXBody", 7);
      // The stored form goes only with a body converted from its rendering:
      // an unconverted message still needs it to be read.
      if (state.converted) UnstoreFormInternal(context->session, note, "RemoveFields='Yes' Form='Memo'", FALSE);
    }

    if (context->from_addin) {
      const STATUS saved = save_for_task(context, state);
      // A failed save outranks a conversion error, but a good save does not hide one. After an
      // abort the conversion's own status stands.
      if (!state.aborted && (status == NOERROR || saved != NOERROR)) status = saved;
      // The rotation moves on only after a message was really stored, which spreads the copies
      // over the databases.
      if (state.msg_stored && context->preload != nullptr) rotate_message_store(context);
    }
  } while (false);

  // Close-out.
  if (context->program_mode == QX_MODE_EXPORT && context->output_format == 0 && context->output_file != nullptr)
    fputs("\n", context->output_file);
  // The chunk is deleted before the item it was taken from. Both may still be null after an early
  // break, which delete accepts.
  delete state.chunk;
  state.chunk = nullptr;
  delete state.item;
  state.item = nullptr;
  if (context->program_mode == QX_MODE_EXPORT &&
      (context->output_format == 1 || context->output_format == 3 || context->output_format == 4)) {
    if (context->output_file != nullptr && context->output_file != stdout) {
      // Buffered output may reach the disk only at the close, so a write error can first show here
      // and must count as a failed export.
      const bool closed = fclose(context->output_file) == 0;
      if (!closed && status == NOERROR) status = ERR_IO;
      // A note that failed leaves no file: what it holds would pass for the
      // note's export.
      if (status != NOERROR && context->export_path[0] != '\0') {
        // Must give the same extension as open_export_file, because export_path was stored without
        // it.
        const char* extension =
            context->output_format == 1 ? ".eml" : context->output_format == 3 ? ".htm" : ".mht";
        unlink((std::string(context->export_path) + extension).c_str());
      }
    }
    // Cleared for standard output too, so that the next message does not find a closed or foreign
    // stream in the context.
    context->output_file = nullptr;
  }
  if (context->log_level > 2) AddInLogMessageText("At close: %d", 0, status);
  // Only the server task counts documents and may be asked to stop; a stop
  // request never ends a message of the hook library.
  if (context->from_addin && context->document_number % 100 == 0) {
    // Asked at every hundredth document and only after the clean-up above, so a stop leaves
    // nothing of this message open. ERR_TERMINATE then takes the place of the message's own
    // status.
    if (AddInShouldTerminate()) return ERR_TERMINATE;
    char line[160];
    snprintf(line, sizeof line, "%s: Loading %s at doc#%ld", gProgramShort, context->handled_name,
             static_cast<long>(context->document_number));
    AddInSetStatusText(line);
  }
  return status;
}
