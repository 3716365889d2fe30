/*
 * Journal memos (journal_memo.h).
 *
 * A memo that is saved counts as the message's journal record, so it is
 * saved only whole: every item written, the message rendered into it, and a
 * recipient to deliver it to. Anything less is discarded and reported, and
 * the caller marks the message's journaling as failed.
 */
#include "mail/journal_memo.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/session/qxtext.h"
#include "mail/journal_lookup.h"
#include "mail/message_context.h"
#include "mail/pipeline.h"
#include "mail/hold.h"
#include "mail/preload.h"
#include "mail/qx_support.h"
#include "mail/startup.h"
#include "platform/addin.h"
#include "platform/nsf.h"
#include "platform/osenv.h"
#include "platform/status.h"
#include "qxplenimar/lsxsessi.h"

namespace {

/* The memo note could not be created. */
const STATUS kMemoNotCreated = 546;

const char* const kEnvelopeItems[] = {"SendTo",      "CopyTo",           "BlindCopyTo", "EnterSendTo",      "EnterCopyTo",
                                      "EnterBlindCopyTo", "Principal",   "Recipients",  "IntendedRecipient"};
const char* const kAddressItems[] = {"SendTo", "CopyTo", "BlindCopyTo", "INetSendTo", "INetCopyTo", "INetBlindCopyTo"};

/* Copies every item of the name; the first failed copy's status. */
STATUS copy_items_named(NOTEHANDLE source, NOTEHANDLE target, const char* name) {
  const WORD length = static_cast<WORD>(strlen(name));
  BLOCKID item{};
  STATUS st = NSFItemInfo(source, name, length, &item, nullptr, nullptr, nullptr);
  while (st == NOERROR) {
    const STATUS copied = NSFItemCopy(target, item);
    if (copied != NOERROR) return copied;
    BLOCKID next{};
    st = NSFItemInfoNext(source, item, name, length, &next, nullptr, nullptr, nullptr);
    item = next;
  }
  return NOERROR;
}

/* The memo's writes, keeping the first failure. */
struct memo_writer {
  NOTEHANDLE memo;
  STATUS failed = NOERROR;
  const char* failed_item = "";

  void keep(STATUS st, const char* item) {
    if (st != NOERROR && failed == NOERROR) {
      failed = st;
      failed_item = item;
    }
  }
  void text(const char* item, const char* value) {
    keep(NSFItemSetText(memo, item, value, static_cast<WORD>(strlen(value))), item);
  }
};

/* The directory key of the journal recipient: QUILJournalingRecipient, or
 * the message's IntendedRecipient, or its Recipients joined by ','. */
void recipient_key(NOTEHANDLE message, char* key, WORD size) {
  key[0] = '\0';
  MyGetEnvironmentString("QUILJournalingRecipient", key, static_cast<WORD>(size - 1));
  key[size - 1] = '\0';
  if (key[0] == '\0') NSFItemGetText(message, "IntendedRecipient", key, size);
  if (key[0] == '\0') NSFItemConvertToText(message, "Recipients", key, size, ',');
}

/* Fills the context's send_to with the journal recipient (empty when none
 * is known). */
void find_journal_recipient(MessageContext* context, NOTEHANDLE message) {
  if (context->journal_item[0] == '\0')
    OSGetEnvironmentString("QUILJournalingItem", context->journal_item, sizeof context->journal_item - 1);
  context->send_to[0] = '\0';
  char key[131];
  recipient_key(message, key, sizeof key);
  if (context->journal_item[0] != '\0' &&
      LookupJournalRecipient(context, key, context->journal_item, context->send_to, sizeof context->send_to))
    return;
  context->send_to[0] = '\0';
  MyGetEnvironmentString("QUILJournalingRecipient", context->send_to, sizeof context->send_to - 1);
  context->send_to[sizeof context->send_to - 1] = '\0';
}

STATUS discard(MessageContext* context, NOTEHANDLE memo, NOTEHANDLE message, STATUS status, const char* why) {
  NSFNoteClose(memo);
  char unid[40];
  note_unid_text(message, unid);
  AddInLogMessageText("%s: Journal memo of email %s discarded: %s", status, gProgramName, unid, why);
  return status;
}

/* The message rendered into the memo by the pipeline in journal rendering
 * mode; 0 only when a conversion ran and succeeded. */
STATUS render_into_memo(MessageContext* context, DBHANDLE journalDb, NOTEHANDLE message, NOTEHANDLE memo,
                        char* properties) {
  const NOTEHANDLE previousNote = context->note_handle;
  context->db_handle = journalDb;
  context->note_changed = nullptr;
  context->from_addin = 1;
  context->update_event = 0;
  context->properties = properties;
  context->note_handle = message;
  context->journal_note = memo;
  context->program_mode = QX_MODE_JOURNAL_RENDERING;
  const LONG convertedBefore = context->converted_count;
  STATUS st = process_one_document(context);
  if (st == NOERROR && context->converted_count == convertedBefore) st = ERR_GENERAL;
  context->db_handle = NULLHANDLE;
  context->journal_note = NULLHANDLE;
  context->properties = nullptr;
  context->note_handle = previousNote;
  return st;
}

}  // namespace

STATUS copy_envelope_items(NOTEHANDLE source, NOTEHANDLE target) {
  // A copy that fails ends that name only; the others are still copied.
  for (const char* name : kEnvelopeItems) copy_items_named(source, target, name);
  return NOERROR;
}

STATUS CreateJournalRecord(MessageContext* context, DBHANDLE journalDb, NOTEHANDLE message) {
  if (context == nullptr || message == NULLHANDLE) return ERR_BAD_ARGUMENT;
  if (NSFItemIsPresent(message, "$QUILOverride", 13)) {
    if (context->log_level >= 2)
      AddInLogMessageText("%s: Did not create new journal due to presence of %s item", 0, gProgramName,
                          "$QUILOverride");
    return NOERROR;
  }
  NOTEHANDLE memo = NULLHANDLE;
  const STATUS created = NSFNoteCreate(journalDb, &memo);
  if (created != NOERROR) {
    char reason[200] = "";
    OSLoadString(0, created, reason, sizeof reason);
    if (context->session != nullptr) {
      snprintf(context->session->message1, sizeof context->session->message1, "Journal: %s", reason);
      OmbryPostMessage(context->session->message1);
    }
    char unid[40];
    note_unid_text(message, unid);
    AddInLogMessageText("%s: Journal memo of email %s could not be created", created, gProgramName, unid);
    return kMemoNotCreated;
  }

  memo_writer w{memo};
  w.text("Form", "Memo");
  // Several router threads may journal at once: the texts live on the heap
  // of this call.
  std::vector<char> text(0xFFFF, '\0');
  qxtext::ItemTextWhole(message, "Subject", text.data(), (WORD)text.size());
  w.text("Subject", text[0] != '\0' ? text.data() : "No Subject");

  find_journal_recipient(context, message);
  if (context->send_to[0] == '\0') return discard(context, memo, message, ERR_NOT_FOUND, "no journal recipient");

  for (const char* name : kAddressItems) w.keep(copy_items_named(message, memo, name), name);
  if (!NSFItemIsPresent(message, "SendTo", 6)) w.text("SendTo", context->send_to);
  w.text("Recipients", context->send_to);
  w.text("IntendedRecipient", context->send_to);
  w.text("$QUILOverride", "Yes");
  qxtext::ItemTextWhole(message, "From", text.data(), (WORD)text.size());
  w.text("From", text.data());
  w.text("$JournalResponsibility", "0");
  if (w.failed != NOERROR) return discard(context, memo, message, w.failed, w.failed_item);

  ombry_qx_allocation* block = OmbryQXAllocate(context, __LINE__, "journal", QX_PROPERTY_BUFFER_SIZE);
  if (block == nullptr || block->data == nullptr) {
    AddInLogMessageText("%s: Failed to allocate space for properties", ERR_MEMORY, gProgramName);
    if (block != nullptr) OmbryQXDeallocate(context, block);
    return discard(context, memo, message, ERR_MEMORY, "no memory for its properties");
  }
  memset(block->data, 0, QX_PROPERTY_BUFFER_SIZE);
  const STATUS rendered = render_into_memo(context, journalDb, message, memo, static_cast<char*>(block->data));
  OmbryQXDeallocate(context, block);
  if (rendered != NOERROR) return discard(context, memo, message, rendered, "the message was not rendered into it");

  w.text("$QUILJournalVersion", QX_MAIL_VERSION);
  w.text("MS-Journal-Report", " ");
  w.text("$JournalResponsibility", "0");
  if (w.failed != NOERROR) return discard(context, memo, message, w.failed, w.failed_item);
  const STATUS saved = NSFNoteUpdate(memo, UPDATE_FORCE);
  if (saved != NOERROR) return discard(context, memo, message, saved, "it could not be saved");
  NSFNoteClose(memo);
  return NOERROR;
}
