/*
 * The record step of every operation (ProcessChunkRecord): each record that
 * lies inside a target passes here. Its frame stands here: records up to
 * the skip-through number are dropped at entry; the operation's action then
 * works on the record; the common exit writes the record into the rebuilt
 * body of a modifying operation (unchanged, changed in place, replaced, or
 * not at all) and frees a replacement block the action made.
 *
 * The actions themselves come with their modules: a code without an action
 * goes straight to the common exit, so a modifying walk copies the target's
 * records unchanged and a reading walk does nothing with them.
 */
#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

STATUS ProcessChunkRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process) {
  if (process == nullptr) return ERR_BAD_ARGUMENT;
  const char* toWrite = record;
  DWORD toCopy = length;
  STATUS status = NOERROR;
  ombry_allocation* owned = nullptr;

  const record_storage* node = process->current_record;
  const DWORD number = node != nullptr ? node->record_number : process->record_number;
  if (process->skip_through != 0 && number <= process->skip_through) {
    toCopy = 0;
  } else {
    process->skip_through = 0;
    // The actions of the codes come with their modules.
  }

  // Common exit.
  process->start_flag = 0;
  if (process->modifies) {
    if (toCopy != 0) {
      LSXLsiSession* session = process->session;
      const bool keepMark = (process->action == QX_OP_LINK_MATCHING || process->action == QX_OP_WIKI_MATCHING) &&
                            node != nullptr && toWrite == node->data && (node->flags & RECORD_FLAG_MARKED);
      if (keepMark) SetRecordMarking(session, 1);
      status = CopyCDUpdated(toWrite, signature, toCopy, &process->output);
      if (keepMark) SetRecordMarking(session, 0);
    } else if (process->action != QX_OP_HIGHLIGHT && process->action != QX_OP_HIGHLIGHT_TEXT) {
      process->output.item->Modified = 1;
    }
  }
  if (owned != nullptr) OmbryDeallocate(process->session, owned);
  return status;
}
