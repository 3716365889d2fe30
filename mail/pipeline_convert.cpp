/*
 * The conversion of one message's body inside the pipeline's catch-all:
 * preparing the body, the message store for content, the link block to a
 * store copy, and the dispatch to the engine's conversions by program mode.
 *
 * The outcome of every conversion is checked: a failure is logged with the
 * message's UNID and status whatever the debug level, is not counted, and
 * leaves the note unstamped with its rich text.
 */
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/rtitem/scanners.h"
#include "engine/session/attachments.h"
#include "engine/session/platform_access.h"
#include "engine/session/property_strings.h"
#include "engine/session/record_chain.h"
#include "mail/conversion_properties.h"
#include "mail/hold.h"
#include "mail/message_context.h"
#include "mail/pipeline.h"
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

void (*gConversionFault)() = nullptr;

const char kStoredFormFailure[] = "Stored form in email could not be rendered. Contact sender for advice.";

/* This call saved a copy of the message in the message store. */
bool saved_store_copy(const pipeline_state* state) {
  if (!state->msg_stored || state->spec_unid[0] == '-' || state->spec_unid[0] == '\0') return false;
  return strspn(state->spec_unid, "0") != strlen(state->spec_unid);
}

/* A body may be replaced by a link to its store copy only when the copy was
 * saved by this call. */
bool may_replace_body(MessageContext*, const pipeline_state* state) {
  return saved_store_copy(state);
}

/* Writes text and one new line through the item's Everything chunk. */
void write_body_text(OmbryRTItem* item, const char* text, const char* font) {
  OmbryRTChunk* chunk = item->everything_chunk;
  if (chunk == nullptr) return;
  chunk->AppendText(text, (WORD)strlen(text), font);
  chunk->AppendNewLines(1, 0);
  item->Commit();
}

/* A note without a body gets one saying why. */
void fill_missing_body(OmbryRTItem* item, NOTEHANDLE note) {
  char text[256] = "";
  if (NSFItemIsPresent(note, "$AttBytesTruncated", 18)) {
    MyGetEnvironmentString("QUILMailTruncatedMsg", text, 199);
    text[199] = '\0';
    if (text[0] == '\0') strcpy(text, "[Email truncated by replication setting]");
  } else {
    MyGetEnvironmentString("QUILBodyMissingMsg", text, 199);
    text[199] = '\0';
  }
  if (text[0] != '\0') write_body_text(item, text, "Italic 12pt");
}

/* Step 1 of the conversion. 0, or 257 when a stored form that cannot be
 * rendered leaves the message unconverted. */
STATUS prepare_body(MessageContext* context, pipeline_state* state) {
  NOTEHANDLE note = context->note_handle;
  OmbryRTItem* item = state->item;
  const WORD bodyType = GetFieldDatatype(note, "Body");
  const bool textual = bodyType == TYPE_COMPOSITE || bodyType == TYPE_TEXT || bodyType == TYPE_TEXT_LIST;
  const WORD level = context->log_level;
  if (!textual && !state->rendered_form) {
    if (bodyType == TYPE_MIME_PART) {
      item->ConnectMimeBackend(note, "Body", 0, nullptr);
    } else if (bodyType == 0 && item->CreateBackend(note, "Body", 1) == NOERROR) {
      fill_missing_body(item, note);
    }
    return NOERROR;
  }
  if (!textual && state->rendered_form) {
    if (level > 2) AddInLogMessageText("Inside rendered_form (with MIME)", 0);
    return NOERROR;
  }
  if (state->temp_linkonly) {
    if (level > 2) AddInLogMessageText("Inside temp_linkonly", 0);
    return replace_unrendered_stored_form(context, state);
  }
  if (state->rendered_form) {
    if (level > 2) AddInLogMessageText("Inside rendered_form", 0);
    return NOERROR;
  }
  connect_or_replace_body(context, state);
  return NOERROR;
}

}  // namespace

void post_to_message_sink(MessageContext* context, const char* text) {
  if (context->session == nullptr) return;
  strdncpy(context->session->message1, text, sizeof context->session->message1);
  OmbryPostMessage(context->session->message1);
}

STATUS replace_unrendered_stored_form(MessageContext* context, pipeline_state* state) {
  NOTEHANDLE note = context->note_handle;
  OmbryRTItem* item = state->item;
  if (!may_replace_body(context, state)) {
    // Without a store copy the stored form and the body are all the
    // message has: it goes on as sent.
    char unid[40];
    note_unid_text(note, unid);
    AddInLogMessageText("%s: Stored form in email %s could not be rendered; the email goes on unconverted",
                        ERR_GENERAL, gProgramName, unid);
    return ERR_GENERAL;
  }
  NSFItemDelete(note, "$QXBody", 7);
  NSFItemDelete(note, "Body", 4);
  UnstoreFormInternal(context->session, note, "RemoveFields='Yes' Form='Memo'", FALSE);
  if (item->CreateBackend(note, "Body", 1) == NOERROR) {
    char text[256] = "";
    MyGetEnvironmentString("QUILStoredFormFailure", text, 254);
    text[254] = '\0';
    write_body_text(item, text[0] != '\0' ? text : kStoredFormFailure, "Plain DarkRed 12pt Courier");
  }
  state->msg_stored = 1;
  return NOERROR;
}

STATUS connect_or_replace_body(MessageContext* context, pipeline_state* state) {
  NOTEHANDLE note = context->note_handle;
  OmbryRTItem* item = state->item;
  const WORD level = context->log_level;
  const bool linkOnly = context->preload != nullptr && context->preload->message_store_link_only != 0;
  if (state->msg_stored && (state->sealed || linkOnly)) {
    if (level > 2)
      AddInLogMessageText("Inside msg_store and sealed_flag=%s and linkonly=%s", 0, state->sealed ? "True" : "False",
                          linkOnly ? "True" : "False");
    if (may_replace_body(context, state)) return item->CreateBackend(note, "Body", 1);
  } else if (level > 2) {
    AddInLogMessageText("Inside else to msg_store and sealed_flag", 0);
  }
  return item->ConnectBackend(note, "Body", 0);
}

/* Step 5: content the store flags forbid is copied to the store first. */
void store_forbidden_content(MessageContext* context, pipeline_state* state) {
  const PreloadContext* preload = context->preload;
  if (preload == nullptr || context->msgstore_db == NULLHANDLE || preload->message_store_flags[0] == '\0' ||
      state->msg_stored)
    return;
  if (context->log_level > 2) AddInLogMessageText("DBG: Inside Message Store logic", 0);
  char found[QX_FORBIDDEN_NAME_SIZE] = "";
  if (state->spec_unid[0] != '-' &&
      IncludesForbiddenContent(state->item, preload->message_store_flags, found) == 1) {
    if (context->log_level > 2) AddInLogMessageText("DBG: Inside IncludesForbidden", 0);
    copy_to_store(context, state, found);
  }
  if (state->msg_stored && preload->message_store_link_only && !state->temp_linkonly) {
    if (context->log_level > 2) AddInLogMessageText("DBG: Inside link only", 0);
    if (may_replace_body(context, state)) {
      delete state->item;
      state->item = new OmbryRTItem(context->session);
      if (state->item->CreateBackend(context->note_handle, "Body", 1) != NOERROR)
        AddInLogMessageText("%s: Error recreating message", 0, gProgramName);
    }
  }
}

/* Step 6: the link block to the store copy. Only written whole: without the
 * link its texts would point at nothing. */
void write_store_link_block(MessageContext* context, pipeline_state* state) {
  if (!state->msg_stored || state->spec_unid[0] == '-') return;
  if (context->log_level > 2) AddInLogMessageText("DBG: spec_unid=%s", 0, state->spec_unid);
  if (state->spec_unid[0] == '\0') note_unid_text(context->note_handle, state->spec_unid);
  OmbryRTItem* item = state->item;
  OmbryRTChunk* chunk = item->DefineChunk("Text 1");
  if (chunk == nullptr) return;
  char server[128] = "";
  MyGetEnvironmentString("QUILMessageStoreServer", server, 127);
  server[127] = '\0';
  chunk->position_mode = 1;
  const WORD linked = chunk->AppendLink("", 0, context->msgstore_replica, "00000000000000000000000000000000",
                                      state->spec_unid, "Link to Quillonex Message Store", 31, server,
                                      (WORD)strlen(server), "", 0);
  if (linked != NOERROR) {
    char unid[40];
    note_unid_text(context->note_handle, unid);
    AddInLogMessageText("%s: No link to the message-store copy %s in email %s", linked, gProgramName,
                        state->spec_unid, unid);
    delete chunk;
    return;
  }
  SWORD kind = state->store_kind;
  if (kind == 1 && !OSGetEnvironmentString("QUILMessageStoreMixedText1", state->scratch, 3)) kind = 2;
  const char* keyBase = kind == 2 ? "QUILMessageStoreText" : "QUILMessageStoreMixedText";
  char key[48], text[256];
  chunk->position_mode = 0;
  snprintf(key, sizeof key, "%s1", keyBase);
  if (OSGetEnvironmentString(key, text, 255)) {
    chunk->AppendNewLines(1, 0);
    for (int n = 10; n >= 1; --n) {
      snprintf(key, sizeof key, "%s%d", keyBase, n);
      text[0] = '\0';
      if (MyGetEnvironmentString(key, text, 255) == 0) continue;
      text[255] = '\0';
      chunk->AppendText(text, (WORD)strlen(text), "Plain Black 10pt Courier");
    }
  }
  chunk->AppendNewLines(1, 0);
  char closing[300] = "";
  MyGetEnvironmentString("QUILMessageStoreLinkMsg", closing, 199);
  closing[199] = '\0';
  if (closing[0] == '\0') strcpy(closing, "Original message copied to Quillonex Message Store");
  if (state->reason[0] != '\0') snprintf(closing + strlen(closing), 80, " (%s)", state->reason);
  strcat(closing, ": ");
  chunk->AppendText(closing, (WORD)strlen(closing), "+Bold +Italic DarkRed 10pt");
  chunk->position_mode = 1;
  item->Commit();
  delete chunk;
}

namespace {

/* The body as an HTML file; the outcome is the item's status. */
STATUS export_html(OmbryRTItem* item, const char* format, const char* properties, FILE* file) {
  // A page is read as it is written: the mail part's transfer encoding
  // would put "=3D" into every attribute.
  std::vector<char> page(properties, properties + (properties != nullptr ? strlen(properties) : 0));
  page.push_back('\0');
  while (EliminateProperty(page.data(), "ContentTransferEncoding=")) {
  }
  item->GenerateHTMLForRTItem(0xFFFF, format, page.data(), 0, nullptr, nullptr, nullptr, nullptr, file, nullptr,
                              nullptr);
  return item->ResultStatus();
}

/* The outcome of one engine call: counted when it succeeded, logged at
 * every level with the UNID when not. */
STATUS conversion_outcome(MessageContext* context, pipeline_state* state, STATUS returned) {
  STATUS st = returned;
  if (st == NOERROR && state->item != nullptr) st = state->item->ResultStatus();
  if (st == NOERROR) {
    ++context->converted_count;
    state->converted = 1;
    return NOERROR;
  }
  char unid[40];
  note_unid_text(context->note_handle, unid);
  AddInLogMessageText("%s: Conversion of email %s to MIME failed; the email goes on unconverted", st, gProgramName,
                      unid);
  return st;
}

const char* or_null(const char* text) { return text[0] != '\0' ? text : nullptr; }

STATUS convert_to_mime(MessageContext* context, OmbryRTItem* item, const char* name, const char* first,
                       const char* second, const char* format) {
  const char* p = context->properties;
  return item->ConvertToMIME(name, or_null(first), second != nullptr ? or_null(second) : nullptr, format, p, 0, p, 0,
                             nullptr, context->link_file_count, context->output_file);
}

/* Renders the whole message into the "ActOnText" cache. The writer's
 * output passes through a buffer of one segment on its way to the cache;
 * without one the writer refuses the buffer form. */
STATUS render_to_cache(MessageContext* context, OmbryRTItem* item, const conversion_headers& h) {
  std::vector<char> passage(QX_SEGMENT_SIZE, '\0');
  DWORD length = QX_SEGMENT_SIZE;
  const char* p = context->properties;
  return item->GenerateMIMEForRTItem(0, or_null(h.html), nullptr, "HTML", p, 0, p, 0, passage.data(), &length,
                                     nullptr, nullptr, nullptr, nullptr);
}

/* Renders the item into the "ActOnText" cache and attaches it (with the
 * journal header at envelope level 2 and above) to the journal memo. */
STATUS attach_rendering_to_journal(MessageContext* context, pipeline_state* state, const conversion_headers& h,
                                   const char* attachmentName) {
  LSXLsiSession* session = context->session;
  OmbryRTItem* item = state->item;
  const SWORD envelope = context->preload->journaling_with_envelope;
  if (envelope > 1) session->CreateCachedStuff(0, "JournalHeader");
  STATUS st = render_to_cache(context, item, h);
  if (st == NOERROR && envelope > 1)
    st = CreateAttachmentBackendFromCache(session, context->db_handle, context->journal_note, context->note_handle,
                                          "JournalHeader.txt", const_cast<char*>("JournalHeader"));
  if (st == NOERROR)
    st = CreateAttachmentBackendFromCache(session, context->db_handle, context->journal_note, context->note_handle,
                                          attachmentName, const_cast<char*>("ActOnText"));
  if (context->log_level > 2) AddInLogMessageText("DBG: finished with CreateAttachmentBackendFromCache", st);
  return st;
}

/* The journal memo of mode 11: its Body gets the rendered message. */
STATUS convert_journal_memo(MessageContext* context, pipeline_state* state, const conversion_headers& h,
                            const char* attachmentName, int alreadyMime) {
  STATUS st = attach_rendering_to_journal(context, state, h, attachmentName);
  if (st != NOERROR) return conversion_outcome(context, state, st);
  append_envelope_words(context, attachmentName, 1, alreadyMime);
  OmbryRTItem memo(context->session);
  st = memo.CreateBackend(context->journal_note, "Body", 1);
  if (st == NOERROR)
    st = convert_to_mime(context, &memo, "Body", h.message, h.report, "HTML");
  if (st == NOERROR) st = memo.ResultStatus();
  return conversion_outcome(context, state, st);
}

/* The export of mode 5 with a journal envelope. */
STATUS convert_enveloped_export(MessageContext* context, pipeline_state* state, const conversion_headers& h,
                                const char* attachmentName) {
  LSXLsiSession* session = context->session;
  session->CreateCachedStuff(0, "JournalHeader");
  STATUS st = render_to_cache(context, state->item, h);
  if (st == NOERROR) {
    append_envelope_words(context, attachmentName, 0, state->item->GetContainerType() == 3);
    OmbryRTItem body(session);
    st = body.CreateBackend(context->note_handle, "Body", 0);
    if (st == NOERROR) st = convert_to_mime(context, &body, "Body", h.message, h.report, "HTML");
    if (st == NOERROR) st = body.ResultStatus();
  }
  session->CleanUpCachedStuff("JournalHeader");
  return conversion_outcome(context, state, st);
}

STATUS convert_mime_container(MessageContext* context, pipeline_state* state, const char* attachmentName) {
  conversion_headers h{};
  const SWORD envelope = context->preload->journaling_with_envelope;
  OmbryRTItem* item = state->item;
  const char* p = context->properties;
  if (context->program_mode == QX_MODE_EXPORT) {
    prepare_mime_body_conversion(context, attachmentName, envelope ? 1 : 0, &h);
    if (envelope) return convert_enveloped_export(context, state, h, attachmentName);
    append_charset_word(context, h.charset);
    if (context->output_format == 3)
      return conversion_outcome(context, state, export_html(item, "XHTML", p, context->output_file));
    DWORD length = 0;
    return conversion_outcome(context, state,
                              item->GenerateMIMEForRTItem(-1, or_null(h.html), nullptr, "HTML", p, 0, p, 0, nullptr,
                                                          &length, nullptr, nullptr, context->output_file, nullptr,
                                                          nullptr));
  }
  // Mode 11: the journal memo of a message that is already MIME.
  prepare_mime_body_conversion(context, attachmentName, 1, &h);
  append_charset_word(context, h.charset);
  return convert_journal_memo(context, state, h, attachmentName, 1);
}

STATUS convert_html(MessageContext* context, pipeline_state* state, const char* attachmentName) {
  if (context->log_level > 2) AddInLogMessageText("DBG: about to convert in first part", 0);
  conversion_headers h{};
  prepare_html_conversion(context, state->item, attachmentName, &h);
  const char* outputName = context->output_file == nullptr ? "Body"
                           : context->output_file == stdout ? ""
                           : context->output_format == 1    ? "<stdout>.eml"
                                                            : "<stdout>.htm";
  if (context->log_level > 2) AddInLogMessageText("DBG: output_name=%s", 0, outputName);
  OmbryRTItem* item = state->item;
  const char* p = context->properties;
  const bool includePlain = context->preload->include_plain_text != 0;
  STATUS st;
  switch (context->program_mode) {
    case QX_MODE_JOURNAL_RENDERING:
      st = convert_journal_memo(context, state, h, attachmentName, 0);
      break;
    case QX_MODE_EXPORT:
      if (context->preload->journaling_with_envelope) {
        st = convert_enveloped_export(context, state, h, attachmentName);
      } else if (context->output_format == 2) {
        int header = context->ics_first != 0 ? 1 : 0;
        st = conversion_outcome(context, state,
                                item->GenerateICSForRTItem("HTML", p, (WORD)(p != nullptr ? strlen(p) : 0), nullptr, 0, nullptr, nullptr,
                                                           context->output_file, &header,
                                                           static_cast<timezone_ics_info*>(context->ics_timezones), 0));
        context->ics_first = 0;
      } else if (context->output_format == 3) {
        st = conversion_outcome(context, state, export_html(item, "HTML", p, context->output_file));
      } else {
        DWORD length = 0;
        st = conversion_outcome(context, state,
                                item->GenerateMIMEForRTItem(-1, or_null(h.html), includePlain ? or_null(h.plain) : nullptr,
                                                            "HTML", p, 0, p, 0, nullptr, &length, nullptr, nullptr,
                                                            context->output_file, nullptr, nullptr));
        context->session->CleanUpCachedStuff("ActOnText");
      }
      break;
    default:
      st = conversion_outcome(context, state,
                              convert_to_mime(context, item, outputName, h.html, includePlain ? h.plain : nullptr,
                                              "HTML"));
      break;
  }
  if (st == NOERROR && debug > 1) {
    post_to_message_sink(context, "Converted to MIME by Quillonex Plenimar");
    if (debug > 2) AddInLogMessageText("Converted to MIME by Quillonex Plenimar", 0);
  }
  return st;
}

STATUS convert_plain(MessageContext* context, pipeline_state* state) {
  if (context->log_level > 2) AddInLogMessageText("DBG: about to convert in second part", 0);
  conversion_headers h{};
  prepare_plain_conversion(context, state->item, &h);
  const STATUS st =
      conversion_outcome(context, state, convert_to_mime(context, state->item, "Body", h.plain, nullptr, "Plain Text"));
  if (st == NOERROR) {
    post_to_message_sink(context, "Converted to MIME by Quillonex");
    if (context->log_level > 2) AddInLogMessageText("Converted to MIME by Quillonex Plenimar", 0);
  }
  return st;
}

/* Whether the body holds more than plain text in one font. A body whose
 * chunk cannot tell (no chunk, or a read that failed) counts as complex:
 * the HTML conversion keeps everything. */
bool body_is_complex(OmbryRTChunk* chunk) {
  if (chunk == nullptr) return true;
  const double complex = chunk->GetPropertyNumber("ComplexText");
  return chunk->status != NOERROR || complex > 0;
}

/* Step 7: the dispatch by program mode and body; subject is the note's. */
STATUS dispatch(MessageContext* context, pipeline_state* state, std::string_view subject) {
  OmbryRTItem* item = state->item;
  const SWORD mode = context->program_mode;
  // Only the journal and the export name a rendering as an attachment.
  char attachmentName[QX_ATTACHMENT_NAME_SIZE] = "";
  if (mode != QX_MODE_MONITOR) make_attachment_name(subject, context->output_format, attachmentName);
  const bool mimeContainer = item->GetContainerType() == 3;
  if (mimeContainer && (mode == QX_MODE_EXPORT || mode == QX_MODE_JOURNAL_RENDERING))
    return convert_mime_container(context, state, attachmentName);
  if (mimeContainer && mode == QX_MODE_MONITOR) return NOERROR;
  if (mode == QX_MODE_MONITOR && context->preload->detect_plain_text) {
    // The test is of the whole body: the item's Everything chunk.
    if (state->chunk == nullptr && item->everything_chunk == nullptr) state->chunk = item->DefineChunk("Everything");
    OmbryRTChunk* whole = state->chunk != nullptr ? state->chunk : item->everything_chunk;
    if (!body_is_complex(whole)) return convert_plain(context, state);
  }
  return convert_html(context, state, attachmentName);
}

/* A rich-text body that cannot be read whole is not converted: the
 * conversion would carry only the records before the damage, and report
 * success. The records are loaded where the conversion reads them, so they
 * are read once. 0, or ERR_CD_STRUCTURE with its one log line. */
STATUS check_body_whole(MessageContext* context, OmbryRTItem* item) {
  if (item->GetContainerType() == 3 || item->item_name == nullptr) return NOERROR;
  if (GetFieldDatatype(item->note, item->item_name) != TYPE_COMPOSITE) return NOERROR;
  bodycontext_info** held = RTItemLoadedRecords(item);
  if (held == nullptr) return NOERROR;
  if (*held == nullptr) *held = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
  // The decision every export and edit asks; the line is the mail log's.
  const ChainWholeness w = ChainWholenessOf(*held, ChainRoad::kOutput);
  if (w.whole) return NOERROR;
  char unid[40];
  note_unid_text(context->note_handle, unid);
  AddInLogMessageText("%s: Email %s left unconverted: its rich text is damaged at record %lu (byte %lu of %s)%s%s",
                      ERR_CD_STRUCTURE, gProgramName, unid, static_cast<unsigned long>(w.record),
                      static_cast<unsigned long>(w.offset), item->item_name, w.cause != nullptr ? ": " : "",
                      w.cause != nullptr ? w.cause : "");
  return ERR_CD_STRUCTURE;
}

STATUS convert_body(MessageContext* context, pipeline_state* state) {
  NOTEHANDLE note = context->note_handle;
  STATUS st = prepare_body(context, state);
  if (st != NOERROR) return st;
  if (gConversionFault != nullptr) {
    void (*fault)() = gConversionFault;
    gConversionFault = nullptr;
    fault();
  }
  build_conversion_properties(context);
  OmbryRTItem* item = state->item;
  if (!item->IsConnected) {
    if (context->log_level > 2) AddInLogMessageText("RTItem object not connected at %d", 0, __LINE__);
    if (context->log_level) AddInLogMessageText("%s: RTItem object not connected", 0, gProgramName);
    post_to_message_sink(context, "Not converted to MIME by Quillonex");
    if (debug > 2) AddInLogMessageText("Not converted to MIME by Quillonex", 0);
  } else {
    // The subject names the log line and an attachment (see dispatch).
    char subject[256] = "";
    WORD subjectLength = 0;
    if (debug > 1 || context->program_mode != QX_MODE_MONITOR)
      subjectLength = note_subject_text(note, subject, sizeof subject);
    if (debug > 1) {
      char line[300];
      snprintf(line, sizeof line, subject[0] != '\0' ? "Quillonex: Converting email '%s'" : "Quillonex: Converting email",
               subject);
      post_to_message_sink(context, line);
      if (subject[0] != '\0') AddInLogMessageText("%s", 0, line);
    }
    st = check_body_whole(context, item);
    if (st == NOERROR) {
      store_forbidden_content(context, state);
      write_store_link_block(context, state);
      if (context->log_level > 2) AddInLogMessageText("DBG: about to convert", 0);
      st = dispatch(context, state, std::string_view(subject, subjectLength < sizeof subject ? subjectLength : 0));
    }
  }
  if (context->customform_db != NULLHANDLE) {
    NSFDbClose(context->customform_db);
    context->customform_db = NULLHANDLE;
  }
  // The version stamp says the message was handled: never on a failure.
  if (st == NOERROR && (context->from_addin || context->update_event) && context->program_mode == QX_MODE_MONITOR)
    NSFItemSetText(note, "$QUILVersion", QX_MAIL_VERSION, (WORD)strlen(QX_MAIL_VERSION));
  delete state->chunk;
  state->chunk = nullptr;
  delete state->item;
  state->item = nullptr;
  if (context->log_level > 2) AddInLogMessageText("Exiting Try at %d", 0, __LINE__);
  return st;
}

}  // namespace

void set_conversion_fault_for_tests(void (*fault)()) { gConversionFault = fault; }

STATUS convert_in_catch_all(MessageContext* context, pipeline_state* state) {
  try {
    return convert_body(context, state);
  } catch (...) {
    state->aborted = 1;
    state->converted = 0;
    context->status = QX_STATUS_STOP;
    if (context->from_addin)
      AddInLogMessageText("%s: Catastrophic error while rendering email. Process handling %s aborted.", ERR_GENERAL,
                          gProgramName, context->handled_name);
    else
      AddInLogMessageText("%s: Catastrophic error while rendering email. Process aborted.", ERR_GENERAL,
                          gProgramName);
    log_catastrophic_details(context->note_handle);
    GlobalSuppressMessages = 1;
    try {
      delete state->chunk;
      delete state->item;
    } catch (...) {
      AddInLogMessageText("[INF]Unable to clean up rich text item", 0);
    }
    state->chunk = nullptr;
    state->item = nullptr;
    return ERR_GENERAL;
  }
}
