/*
 * The record step's property actions (property_actions.h): the dispatch to
 * the reads, the writes and the hotspot and link actions, and the helpers
 * they share.
 */
#include "engine/records/property_actions.h"

#include <cstring>

#include "engine/records/operation_codes.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

using qxbytes::getU16;

namespace {

// Sends a write action to one of three handlers and cleans up after it when it fails. The handlers
// build larger records through the helpers below, which bound text lengths and tie a new pool
// block to the step. That block stays in step->owned on success, so the record to write remains
// valid after the handler returns.
constexpr const char* kFileTag = "property_actions";

}  // namespace

STATUS PropertyRecordAction(char* record, WORD signature, DWORD length, chunkprocess_info* process,
                            record_step_info* step) {
  STATUS status = NOERROR;
  switch (process->action) {
    case QX_OP_TARGET_PROPERTIES_WRITE:
    case QX_OP_HTML_VALUE_WRITE:
      status = TargetPropertyWrite(record, signature, length, process, step);
      break;
    case QX_OP_FILE_NAME:
    case QX_OP_LINK_IDS:
    case QX_OP_URL_WRITE:
    case QX_OP_FILE_DATES:
    case QX_OP_FILE_SIZE:
    case QX_OP_STORED_SIZE:
      status = LinkPropertyAction(record, signature, length, process, step);
      break;
    default:
      status = HotspotPropertyAction(record, signature, length, process, step);
      break;
  }
  // A step that ends here writes nothing: its block goes back at once.
  if (status != NOERROR && step->owned != nullptr) {
    OmbryDeallocate(process->session, step->owned);
    // Cleared so that nothing later frees the same block again.
    step->owned = nullptr;
  }
  return status;
}

int IdNameSlot(LONG attribute) {
  // Slots in record order: id, class, style, title, other, name.
  static const int kSlotOf[] = {4, 5, 0, 1, 2, 3};
  // Attribute 2 gives slot 0 and attribute 1 gives slot 5; 0 fails the range test and gets slot 4.
  return attribute >= 1 && attribute <= 5 ? kSlotOf[attribute] : 4;
}

int IdNameTexts(const char* record, DWORD length, DWORD offsets[QX_IDNAME_TEXTS], DWORD lengths[QX_IDNAME_TEXTS]) {
  if (record == nullptr || length < CDIDNAME_SIZE) return 0;
  // The texts lie back to back, so lengths 3, 0 and 5 start at +0, +3 and +3. Both arrays are
  // filled even when the result is 0, so callers must test it before using them.
  DWORD at = CDIDNAME_TEXT;
  for (int i = 0; i < QX_IDNAME_TEXTS; ++i) {
    offsets[i] = at;
    lengths[i] = getU16(record, CDIDNAME_IDLENGTH + 2 * i);
    at += lengths[i];
  }
  return at <= length ? 1 : 0;
}

DWORD TextWithin(DWORD offset, DWORD length, DWORD recordLength) {
  // Subtracting after the first test cannot wrap, as offset + length could. Offset 10 and length 6
  // in a 12-byte record give 0, since only 2 bytes remain.
  if (offset > recordLength || length > recordLength - offset) return 0;
  return length;
}

void CopyToMessage(char* buffer, const char* text, DWORD n) {
  if (text == nullptr) n = 0;
  if (n > QX_MESSAGE_BUFFER_SIZE - 1) n = QX_MESSAGE_BUFFER_SIZE - 1;
  // memmove allows the text to overlap the buffer.
  if (n != 0) memmove(buffer, text, n);
  buffer[n] = '\0';
}

WORD InnermostConstruct(const chunkprocess_info* p) {
  // A depth beyond the stack's capacity gives 0 instead of reading past the array.
  return p->begin_depth > 0 && p->begin_depth <= QX_BEGIN_STACK_MAX ? p->begin_stack[p->begin_depth - 1] : 0;
}

STATUS RefuseRecord(chunkprocess_info* p) {
  if (p->chunk != nullptr) p->chunk->error = ENGERR_GENERAL;
  return ERR_GENERAL;
}

BYTE* OwnedRecordBlock(chunkprocess_info* p, record_step_info* step, DWORD length, int line) {
  // A step owns one block at most, so pointers into an earlier one end here.
  if (step->owned != nullptr) {
    OmbryDeallocate(p->session, step->owned);
    step->owned = nullptr;
  }
  // Rounds 7 up to 8 and leaves 8 as it is.
  ombry_allocation* block = OmbryAllocate(p->session, line, kFileTag, (length + 1) & ~1u, TRUE);
  if (block == nullptr || block->data == nullptr) {
    if (block != nullptr) OmbryDeallocate(p->session, block);
    AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, line, kFileTag);
    return nullptr;
  }
  step->owned = block;
  return static_cast<BYTE*>(block->data);
}

void MarkItemModified(chunkprocess_info* p) {
  if (p->output.item != nullptr) p->output.item->Modified = 1;
}

