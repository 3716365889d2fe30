/*
 * Copying a rich-text item over another (CopyRTItem): every record of the
 * source passes the record write path into a new body for the destination,
 * which replaces the destination's item only once it is complete. Doclink
 * exports, attachment and OLE copies come with the full copy; this one
 * copies the records as they are.
 */
#include <cstring>
#include <memory>
#include <new>

#include "engine/records/record_engine.h"
#include "engine/session/item_snapshot.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "engine/session/record_writer.h"
#include "platform/bytes.h"
#include "platform/nsfitem.h"
#include "platform/ods.h"
#include "qxplenimar/rtitem.h"

namespace {

void releaseContext(LSXLsiSession* session, bodycontext_info** context) {
  if (context == nullptr || *context == nullptr) return;
  CleanupBodyContext(session, *context);
  OmbryDeallocatePtr(session, *context);
  *context = nullptr;
}

/* A chain that holds records kept only in stored form, or lost bytes,
 * cannot be copied whole. */
bool damaged(const bodycontext_info* context) {
  if (context->lost_bytes != 0) return true;
  for (const record_storage* n = context->first_record; n != nullptr; n = n->next)
    if ((n->flags & RECORD_FLAG_OPAQUE) != 0) return true;
  return false;
}

STATUS writeRecords(bodycontext_info* source, OmbryRTItem* destination) {
  auto out = std::make_unique<cdoutput_info>();
  memset(out.get(), 0, sizeof *out);
  out->session = destination->session;
  out->item = destination;
  out->note = destination->note;
  qxp::putU16(out->scratch_pabdef, CD_SIGNATURE, SIG_CDPABDEFINITION);
  qxp::putU16(out->scratch_pabdef, CD_WORD_LENGTH, ODSLength(_CDPABDEFINITION));
  STATUS st = CreateBodyItem(out.get());
  for (record_storage* n = GetNextCDRecord(source, nullptr); st == NOERROR && n != nullptr;
       n = GetNextCDRecord(source, n))
    st = CopyCDUpdated(n->data, (WORD)n->signature, (DWORD)n->length, out.get());
  if (st == NOERROR) st = StoreBodyItem(out.get());
  CleanupBodyItems(out.get(), 0);
  return st;
}

}  // namespace

STATUS CopyRTItem(OmbryRTItem* source, OmbryRTItem* destination, int sameNote, int) {
  if (source == nullptr || destination == nullptr || destination->internal == nullptr ||
      destination->session == nullptr || source->note == NULLHANDLE || source->item_name == nullptr ||
      destination->note == NULLHANDLE || destination->item_name == nullptr)
    return ERR_BAD_ARGUMENT;
  LSXLsiSession* session = destination->session;
  WORD type = 0;
  STATUS st = NSFItemInfo(source->note, source->item_name, (WORD)strlen(source->item_name), nullptr, &type,
                          nullptr, nullptr);
  if (st == ERR_ITEM_NOT_FOUND) return ERR_NOT_FOUND;  // nothing to copy: the destination stays
  if (st != NOERROR) return st;
  if (type != TYPE_COMPOSITE) {
    source->error = ENGERR_NOT_RICHTEXT;
    return ERR_GENERAL;
  }
  if (sameNote == 0) destination->MergeFontTables(source->note);  // a failed merge does not stop the copy

  bodycontext_info* records =
      StoreItemsAndRecords(source, 0, 0, nullptr, 0, 0, source->note, source->item_name);
  if (records == nullptr) return ERR_MEMORY;
  if (damaged(records)) {
    releaseContext(source->session != nullptr ? source->session : session, &records);
    return ERR_CD_STRUCTURE;
  }

  bodycontext_info** written = RTItemRecordsBeingWritten(destination);
  releaseContext(session, written);
  st = writeRecords(records, destination);
  releaseContext(source->session != nullptr ? source->session : session, &records);

  if (st == NOERROR) {
    // The former item is put back when the new one cannot be stored.
    ItemSnapshot former;
    STATUS taken = former.Take(destination->note, destination->item_name);
    if (taken != NOERROR && taken != ERR_ITEM_NOT_FOUND) {
      st = taken;
    } else {
      st = NSFItemDelete(destination->note, destination->item_name, (WORD)strlen(destination->item_name));
      if (st == ERR_ITEM_NOT_FOUND) st = NOERROR;
      if (st == NOERROR) st = SaveBodyItems(*written, destination);
      if (st != NOERROR) former.Restore();
    }
  }
  releaseContext(session, written);
  if (st == NOERROR) {
    // Records held from before describe the replaced item.
    releaseContext(session, RTItemLoadedRecords(destination));
  }
  return st;
}
