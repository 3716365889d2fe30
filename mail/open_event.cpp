/*
 * Rendering of notes opened by web clients (open_event.h). The steps that
 * outgoing mail takes too (the message store, the stored-form treatment,
 * the link block to a store copy) are the pipeline's own.
 */
#include "mail/open_event.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "engine/session/platform_access.h"
#include "mail/conversion_properties.h"
#include "mail/hold.h"
#include "mail/link_replace.h"
#include "mail/message_context.h"
#include "mail/multibyte_sniff.h"
#include "mail/pipeline_internal.h"
#include "mail/preload.h"
#include "mail/qx_support.h"
#include "mail/startup.h"
#include "platform/addin.h"
#include "platform/nsf.h"
#include "platform/osenv.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

// Converts a mail note that a web process has just opened, in memory, so that the client is shown
// MIME. ProcessOpenEvent filters by process label, by NoteIsQuillonexNeeded and by body type, then
// runs ProcessQuillonexLogic and checks the rendering switch. After that it lends the context the
// opened note, its database and a local property buffer, and runs store_before_rendering and then
// render_opened_note. The pipeline_state carries the rich-text item and the flags that tell later
// steps what earlier ones did. The borrowed context fields are put back at the end, and failures
// other than a refusal are logged instead of returned.
const char* const kRenderedForms[] = {"Memo", "Reply", "SimplifiedReply"};

bool rendered_form(const char* form) {
  // Whole names are compared without regard to case: "memo" matches, "Memo2" does not.
  for (const char* f : kRenderedForms)
    if (strcasecmp(form, f) == 0) return true;
  return false;
}

bool ends_with_box(const char* path) {
  const size_t n = strlen(path);
  // The length test comes first so that path + n - 4 cannot point before the string: "a.box" is
  // compared from index 1, while "box" is too short.
  return n >= 4 && strcasecmp(path + n - 4, ".box") == 0;
}

/* Step 1 of the rendering: the message store, as the pipeline does it. */
void store_before_rendering(MessageContext* context, pipeline_state* state) {
  const PreloadContext* preload = context->preload;
  // An empty flag string turns the store off altogether, for sealed notes too.
  if (context->msgstore_db == NULLHANDLE || preload == nullptr || preload->message_store_flags[0] == '\0') return;
  const char* flags = preload->message_store_flags;
  // The wildcards count only as the first character, whereas the digits below are found at any
  // position.
  const bool anyFlag = flags[0] == '*' || flags[0] == '+';
  BOOL isSigned = FALSE, isSealed = FALSE;
  NSFNoteIsSignedOrSealed(context->note_handle, &isSigned, &isSealed);
  state->sealed = isSealed != FALSE;
  // A sealed note is copied whatever the flags are, a signed one only with '1' or a wildcard.
  if (isSealed || (isSigned && (anyFlag || strchr(flags, '1') != nullptr)))
    copy_to_store(context, state, isSealed ? "Encrypted" : "Signed");
  // copy_to_store sets msg_stored on success, so one open makes one copy at most. With flags "15",
  // a signed note that has a stored form is copied as "Signed", and the second copy is tried only
  // if that one failed.
  if (!state->msg_stored && has_stored_form(context->note_handle) && (anyFlag || strchr(flags, '5') != nullptr))
    copy_to_store(context, state, "Stored Form");
}

/* The notice of QUILRenderToMIME, added once: not when the body holds it
 * already. */
void add_render_notice(OmbryRTItem* item) {
  char text[64] = "";
  if (!OSGetEnvironmentString("QUILRenderToMIME", text, 59) || text[0] == '\0') return;
  // Setting the end by hand bounds the text at 59 characters for the string calls below.
  text[59] = '\0';
  const char* quote = nullptr;
  // The probe's definition needs a delimiter that the text does not hold: "Don't reply" takes the
  // double quote. If all four occur in the text, no probe is made and the notice is appended
  // without the test.
  for (const char* q : {"'", "\"", "|", "~"})
    if (strchr(text, q[0]) == nullptr) {
      quote = q;
      break;
    }
  if (quote != nullptr) {
    char definition[96];
    // The longest text gives 5 + 1 + 59 + 1 + 2 = 68 characters, which fits the buffer.
    snprintf(definition, sizeof definition, "Text %s%s%s 1", quote, text, quote);
    OmbryRTChunk* probe = item->DefineChunk(definition);
    const bool present = probe != nullptr && probe->Exists();
    delete probe;
    if (present) return;
  }
  OmbryRTChunk* chunk = item->everything_chunk;
  if (chunk == nullptr) return;
  chunk->AppendNewLines(1, 1);
  chunk->AppendText(text, static_cast<WORD>(strlen(text)), "Bold 8pt Red Default Serif");
  item->Commit();
}

/* Steps 7.3 to 7.11: prepare the body and convert it in memory. Returns
 * the last status. */
STATUS render_opened_note(MessageContext* context, pipeline_state* state, const char* label) {
  NOTEHANDLE note = context->note_handle;
  OmbryRTItem* item = state->item;
  STATUS st = NOERROR;
  // render_stored_form sets temp_linkonly when it starts and clears it only on success. The
  // branches below rely on that: a failed rendering is replaced, a successful one has already
  // connected the item, and with neither the note's own body is connected.
  if (context->preload->render_stored_form && has_stored_form(note)) render_stored_form(context, state);
  if (state->temp_linkonly) {
    st = replace_unrendered_stored_form(context, state);
    if (st != NOERROR) return st;
  } else if (!state->rendered_form) {
    st = connect_or_replace_body(context, state);
  }
  // Errors other than a refusal do not matter as long as the item is connected, since there is
  // then a body to convert; hence the reset of the status below.
  if (st == ERR_RENDER_REFUSED || !item->IsConnected) return st;
  st = NOERROR;
  if (debug) {
    char subject[256] = "", line[320];
    note_subject_text(note, subject, sizeof subject);
    if (subject[0] != '\0') {
      snprintf(line, sizeof line, "Quillonex: Converting %s email (open) '%s'", "outbound", subject);
      AddInLogMessageText("%s", 0, line);
      post_to_message_sink(context, line);
    } else {
      post_to_message_sink(context, "Quillonex: Converting email (open)");
    }
  }
  store_forbidden_content(context, state);
  // The item is fetched from the state again because the step above was handed the state, not this
  // local pointer.
  item = state->item;
  if (item == nullptr || !item->IsConnected) return NOERROR;
  write_store_link_block(context, state);

  // Changed in memory only: the web process renders from the note and
  // discards it, so the conversion must not save it.
  append_property_text(context, " Quillonex='Yes' Overwrite='Yes' ForceSave='No' OverrideSave='Yes' ");
  // The fixed part takes 13 characters and the terminator one, so 16 extra bytes hold a label of
  // full size.
  char words[QX_PROCESS_LABEL_SIZE + 16];
  snprintf(words, sizeof words, " ProcName='%s' ", label);
  append_property_text(context, words);
  // The notice goes in before the character-set test and the conversion, so that it is part of the
  // converted body.
  add_render_notice(item);

  char header[QX_CONVERSION_HEADER_SIZE];
  // The property text and the MIME header must name the same character set, so both are chosen in
  // the same branch. With the flag at 0, the fifth counted character decides for UTF-8.
  if (DetectedMultibyteCharactersFromCDRecords(item, QX_MULTIBYTE_STRICT_FLAG)) {
    append_property_text(context, " charset='UTF-8' ContentTransferEncoding='quoted-printable'");
    snprintf(header, sizeof header,
             "Content-Transfer-Encoding: quoted-printable\nContent-type: text/html; charset=%s  \n"
             "Content-Disposition: inline",
             "UTF-8");
  } else {
    append_property_text(context, " charset='iso-8859-1' ");
    snprintf(header, sizeof header, "Content-type: text/html; charset=%s  \nContent-Disposition: inline",
             "iso-8859-1");
  }
  // The length is measured after the last append; text added below this line would not reach the
  // conversion.
  const char* p = context->properties;
  const WORD length = static_cast<WORD>(strlen(p));
  st = item->ConvertToMIME("Body", header, nullptr, "HTML", p, length, p, length, nullptr, context->link_file_count,
                           nullptr);
  // A successful call is not yet a successful conversion: the item's own result is asked as well.
  if (st == NOERROR) st = item->ResultStatus();
  if (st == NOERROR && debug > 2) post_to_message_sink(context, "Converted to MIME by Quillonex (open)");
  if (st != NOERROR) {
    char unid[40];
    note_unid_text(note, unid);
    AddInLogMessageText("%s: Rendering of opened email %s to MIME failed; it is shown as stored", st, gProgramName,
                        unid);
  }
  return st;
}

}  // namespace

// A chain of tests, each of which returns 0 as soon as it rules the note out. It reads the note
// and the database path and changes neither.
int NoteIsQuillonexNeeded(DBHANDLE db, NOTEHANDLE note, const char* label, int unused, LONG webServer, int one) {
  (void)unused;
  (void)webServer;
  (void)one;
  if (db == NULLHANDLE || note == NULLHANDLE) {
    if (debug > 3)
      AddInLogMessageText(db == NULLHANDLE ? "Quillonex (%s) hDB is null" : "Quillonex (%s) hNote is null", 0, label);
    return 0;
  }
  WORD noteClass = 0;
  NSFNoteGetInfo(note, _NOTE_CLASS, &noteClass);
  // A bit test, so a document note that carries further class bits still passes.
  if ((noteClass & NOTE_CLASS_DOCUMENT) == 0) {
    if (debug > 3) AddInLogMessageText("Quillonex (%s) wClass=%ld", 0, label, static_cast<long>(noteClass));
    return 0;
  }
  if (NSFItemIsPresent(note, "$QUILOverride", 13)) {
    if (debug > 1) AddInLogMessageText("%s: Skipped due to presence of %s item", 0, gProgramName, "$QUILOverride");
    return 0;
  }
  char canonical[MAXPATH] = "", expanded[MAXPATH] = "";
  const STATUS st = NSFDbPathGet(db, canonical, expanded);
  if (st != NOERROR) {
    if (debug > 1) AddInLogMessageText("(%s) Unable to get path", st, label);
    return 0;
  }
  if (canonical[0] == '~') {
    if (debug > 1) AddInLogMessageText("(%s) path starts with ~ '%s'", 0, label, canonical);
    return 0;
  }
  // The length rule also drops an empty path: "abc" is excluded, "a.nsf" passes.
  if (strlen(canonical) <= 3 || ends_with_box(canonical)) {
    if (debug > 1) AddInLogMessageText("Quillonex Plenimar exclusion from '%s'", 0, canonical);
    return 0;
  }
  char form[64] = "", from[256] = "";
  NSFItemGetText(note, "Form", form, sizeof form);
  NSFItemGetText(note, "From", from, sizeof from);
  // An empty form is let through here and is decided by the From item in the next test.
  if (form[0] != '\0' && !rendered_form(form)) {
    if (debug > 3) AddInLogMessageText("(%s) Quillonex not needed for form '%s'", 0, label, form);
    return 0;
  }
  if (form[0] == '\0' && from[0] == '\0') {
    if (debug > 3) AddInLogMessageText("(%s) Quillonex not needed for document with no form or From item", 0, label);
    return 0;
  }
  if (debug > 3) {
    if (form[0] != '\0')
      AddInLogMessageText("(%s) Quillonex made it with From='%s' and wClass=%ld", 0, label, from,
                          static_cast<long>(noteClass));
    AddInLogMessageText("Quillonex needed. Ready to process for %s", 0, label);
  }
  return 1;
}

// The label is both input and output: its prefix selects the process, then the buffer is
// overwritten, so it must hold QX_PROCESS_LABEL_SIZE bytes.
STATUS ProcessOpenEvent(MessageContext* context, DBHANDLE db, NOTEHANDLE note, char* label, LONG webServer,
                        DWORD openFlags) {
  (void)openFlags;
  if (context == nullptr || context->preload == nullptr || label == nullptr) return NOERROR;
  // Read at every open, so a changed setting takes effect without a restart of the process.
  debug = static_cast<SWORD>(OSGetEnvironmentLong("QUILDebug"));
  if (strncmp(label, "HTTP", 4) != 0 && strncmp(label, "Traveler", 8) != 0) {
    if (debug) AddInLogMessageText("%s: Open event caught for unknown reason", 0, gProgramName);
    return NOERROR;
  }
  if (!NoteIsQuillonexNeeded(db, note, label, 0, webServer, 1)) {
    if (debug > 3) AddInLogMessageText("Quillonex (%s): OPEN: Quillonex not necessary for this document", 0, label);
    return NOERROR;
  }
  if (debug > 2) AddInLogMessageText("Quillonex (%s): OPEN: Quillonex is necessary", 0, label);
  if (GetFieldDatatype(note, "Body") == TYPE_MIME_PART) {
    if (debug > 1)
      AddInLogMessageText("Quillonex (%s): OPEN: Quillonex not necessary as %s is already MIME", 0, label, "Body");
    return NOERROR;
  }
  context->log_level = static_cast<WORD>(OSGetEnvironmentLong("QUILDebug"));
  // This must precede the call below, because the arguments carry the pointer to this same buffer.
  strdncpy(label, stored_quilclient, QX_PROCESS_LABEL_SIZE);
  const quillonexlogic_args args{db, note, label, nullptr, 0, 1, context};
  context->made_object_count = 0;
  if (!ProcessQuillonexLogic(args)) {
    if (context->log_level > 2) AddInLogMessageText("Returned 'False' from ProcessQuillonexLogic 2", 0);
    // Once ProcessQuillonexLogic has been called, each return from here on first frees the objects
    // made for the note.
    free_objects_of_unsaved_note(context, db);
    return NOERROR;
  }
  read_inotes_rendering();
  if (!inotes_rendering) {
    if (context->log_level > 2) AddInLogMessageText("Skipped because !inotes_rendering", 0);
    free_objects_of_unsaved_note(context, db);
    return NOERROR;
  }

  // One session serves the whole process; it is made at the first open that gets this far and
  // kept.
  if (gSession_ == nullptr) {
    gSession_ = new LSXLsiSession;
    gSession_->StartSession();
  }
  if (context->session == nullptr) context->session = gSession_;
  context->session->SetQXNameSpace(nullptr);
  // The pipeline's steps read the note, its database and the property
  // buffer from the context.
  std::vector<char> properties(QX_PROPERTY_BUFFER_SIZE, '\0');
  // The context outlives this call but the vector does not, so its own pointer and handles are
  // kept here and restored before the return.
  char* const ownProperties = context->properties;
  const DBHANDLE ownDb = context->db_handle;
  const NOTEHANDLE ownNote = context->note_handle;
  context->properties = properties.data();
  context->db_handle = db;
  context->note_handle = note;
  char mimeProperties[256] = "";
  MyGetEnvironmentString("QUILMIMEProperties", mimeProperties, 255);
  mimeProperties[255] = '\0';
  append_property_text(context, mimeProperties);

  pipeline_state state;
  state.item = new OmbryRTItem(context->session);
  STATUS st = NOERROR;
  // Runs before the rendering changes the body, so the copy does not hold the converted form.
  store_before_rendering(context, &state);
  try {
    st = render_opened_note(context, &state, label);
  } catch (...) {
    AddInLogMessageText("%s: Catastrophic error in ProcessOpenEvent. Process aborted.", ERR_GENERAL, gProgramName);
    log_catastrophic_details(note);
    // An aborted conversion is not reported to the caller; the log holds the only trace.
    st = NOERROR;
  }
  // A separate try block, so that an exception while deleting cannot skip the freeing and
  // restoring below.
  try {
    delete state.chunk;
    delete state.item;
  } catch (...) {
    AddInLogMessageText("[INF]Unable to clean up rich text item", 0);
  }
  // The web process renders from the note and closes it unsaved: the link
  // files' objects would stay in the database, referred to by no note.
  free_objects_of_unsaved_note(context, db);
  context->properties = ownProperties;
  context->db_handle = ownDb;
  context->note_handle = ownNote;
  return st == ERR_RENDER_REFUSED ? (STATUS)ERR_RENDER_REFUSED : (STATUS)NOERROR;
}
