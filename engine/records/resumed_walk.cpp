/*
 * The resumed walk (resumed_walk.h): an append of another item at the end
 * of an item whose records are held writes on in the loaded chain.
 */
#include "engine/records/resumed_walk.h"

#include <cstring>

#include "engine/records/operation_codes.h"
#include "engine/records/walk_internal.h"
#include "engine/session/cd_record_table.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "platform/cdrecords.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

/* The records whose writing depends on, or changes, more than the record
 * itself and the paragraph ids: tables (levels, cells, margins fitted) and
 * the records a writer may leave out. */
bool writtenOnlyAsItStands(WORD s) {
  return !IsTableRecord(s) && s != SIG_CDLAYOUT && s != SIG_CDLARGEPARAGRAPH;
}

/* Node flags a rewritten node would not carry. */
constexpr WORD kFlagsNotRewritten =
    RECORD_FLAG_BEFORE_REFERENCE | RECORD_FLAG_MARKED | RECORD_FLAG_OWNS_TEXT | RECORD_FLAG_OPAQUE;
/* The walk's own limits: a longer or lower record ends it. */
constexpr DWORD kLongestRecord = kWalkLongestRecord;
constexpr WORD kLowestSignature = kWalkLowestSignature;

/* The number of nodes of a chain the writer would give back node for node,
 * numbered from 1 as the writer numbers them; 0 for any other. Two
 * paragraph references in a row (the writer joins them) and a chain ending
 * in one (the first new reference would join it) are others. */
DWORD takeableCount(const bodycontext_info* context) {
  DWORD n = 0;
  WORD previous = 0;
  for (const record_storage* node = context->first_record; node != nullptr; node = node->next) {
    ++n;
    const WORD s = (WORD)node->signature;
    if (node->record_number != n || RecordExtra(node) != nullptr || (node->flags & kFlagsNotRewritten) != 0 ||
        node->data == nullptr || node->length == 0 || node->length > kLongestRecord || s < kLowestSignature ||
        !writtenOnlyAsItStands(s) || (s == SIG_CDPABREFERENCE && previous == SIG_CDPABREFERENCE))
      return 0;
    previous = s;
  }
  return previous == SIG_CDPABREFERENCE ? 0 : n;
}

/* An append of another item at the end of the whole item. */
bool appendsAtTheEnd(const chunkprocess_info* p, chunkdef_info* oneShot) {
  OmbryRTChunk* chunk = p->chunk;
  if (p->action != QX_OP_APPEND_RTITEM || !p->modifies || oneShot != nullptr || chunk == nullptr ||
      chunk->position_mode != 1 || p->other_chunk != nullptr)
    return false;
  const chunkdef_info* chain = GetChunkDefFromChunk(chunk);
  if (chain != nullptr && (chain->next != nullptr || chain->relation != CHUNK_RELATION_EVERYTHING ||
                           chain->target_type != 0))
    return false;
  const _internal_SESS* s = p->session->internal;
  OmbryRTItem* item = p->output.item;
  return s->append_note != NULLHANDLE && s->append_note != item->note && s->engine_switch == 0;
}

/* Releases the segments of a context's fields: its body items and its
 * segment buffer (as CleanupBodyContext does). */
void releaseSegments(LSXLsiSession* session, bodyitem_info* first, bodyitem_info* current, char* segment,
                     char* readPosition) {
  bodycontext_info segments{};
  segments.first_bodyitem = first;
  segments.current_bodyitem = current;
  segments.segment = segment;
  segments.read_position = readPosition;
  CleanupBodyContext(session, &segments);
}

/* The new records behind the chain's last node, first one first. */
record_storage* firstNewRecord(const resumed_walk_info* walk, cdoutput_info* out) {
  record_storage* first = nullptr;
  for (record_storage* n = walk->context->last_written; n != nullptr; n = n->previous) {
    // Only new records lead back to the chain's last node.
    if (n == out->resumed_last) return first;
    first = n;
  }
  return nullptr;
}

}  // namespace

bool BeginResumedWalk(chunkprocess_info* p, chunkdef_info* oneShot, resumed_walk_info* walk) {
  walk->on = false;
  if (!appendsAtTheEnd(p, oneShot)) return false;
  OmbryRTItem* item = p->output.item;
  cdoutput_info* out = &p->output;
  bodycontext_info** loaded = RTItemLoadedRecords(item);
  bodycontext_info** written = RTItemRecordsBeingWritten(item);
  bodycontext_info* context = loaded != nullptr ? *loaded : nullptr;
  if (context == nullptr || written == nullptr || *written != nullptr || !context->made_by_writer ||
      context->arena == nullptr || context->first_record == nullptr || context->lexer != nullptr ||
      context->first_root != nullptr || context->lost_bytes != 0 || context->current_record != nullptr ||
      context->text_cursor != nullptr || item->GetContainerType() == 3 || RTItemDesignElementKind(item) == 1 ||
      out->redirect != nullptr || out->mark_on_reference != 0)
    return false;
  const DWORD count = takeableCount(context);
  if (count == 0) return false;

  walk->context = context;
  walk->count = count;
  walk->last_written = context->last_written;
  walk->first_bodyitem = context->first_bodyitem;
  walk->current_bodyitem = context->current_bodyitem;
  walk->segment = context->segment;
  walk->read_position = context->read_position;
  walk->value_length = context->value_length;
  const BYTE* run = RTItemLastTextRun(item);
  if (run != nullptr) memcpy(walk->text_run, run, CDTEXT_SIZE);
  walk->auto_merge = item->AutoMergeText;
  walk->modified = item->Modified;
  walk->pending_text = RTItemTakePendingText(item) != 0;
  if (walk->pending_text) RTItemMarkPendingText(item);
  walk->previous_signature = cdoutput_previous_signature;

  record_storage* last = context->first_record;
  while (last->next != nullptr) last = last->next;
  context->first_bodyitem = context->current_bodyitem = nullptr;
  context->segment = context->read_position = nullptr;
  context->value_length = 0;
  context->last_written = nullptr;
  *written = context;
  out->resumed = context;
  out->resumed_last = last;
  out->adopt = nullptr;
  out->adopted = 0;
  walk->on = true;
  return true;
}

STATUS CommitResumedWalk(chunkprocess_info* p, resumed_walk_info* walk) {
  cdoutput_info* out = &p->output;
  if (out->adopted != walk->count) return QX_WRITER_RESUME_DIVERGED;
  record_storage* first = firstNewRecord(walk, out);
  if (first != nullptr) out->resumed_last->next = first;
  releaseSegments(p->session, walk->first_bodyitem, walk->current_bodyitem, walk->segment, walk->read_position);
  out->resumed = nullptr;
  out->resumed_last = nullptr;
  walk->on = false;
  return NOERROR;
}

void UndoResumedWalk(chunkprocess_info* p, resumed_walk_info* walk) {
  cdoutput_info* out = &p->output;
  bodycontext_info* context = walk->context;
  for (record_storage* n = firstNewRecord(walk, out); n != nullptr;) {
    record_storage* next = n->next;
    n->next = n->previous = nullptr;
    ReleaseRecordNode(n);
    n = next;
  }
  CleanupBodyItems(out, 0);
  releaseSegments(p->session, context->first_bodyitem, context->current_bodyitem, context->segment,
                  context->read_position);
  context->first_bodyitem = walk->first_bodyitem;
  context->current_bodyitem = walk->current_bodyitem;
  context->segment = walk->segment;
  context->read_position = walk->read_position;
  context->value_length = walk->value_length;
  context->last_written = walk->last_written;
  bodycontext_info** written = RTItemRecordsBeingWritten(out->item);
  if (written != nullptr) *written = nullptr;
  out->resumed = nullptr;
  out->resumed_last = nullptr;
  out->adopt = nullptr;
  walk->on = false;
}

void RestoreAfterDivergedWalk(OmbryRTItem* item, const resumed_walk_info* walk) {
  BYTE* run = RTItemLastTextRun(item);
  if (run != nullptr) memcpy(run, walk->text_run, CDTEXT_SIZE);
  item->AutoMergeText = walk->auto_merge;
  item->Modified = walk->modified;
  RTItemTakePendingText(item);
  if (walk->pending_text) RTItemMarkPendingText(item);
  cdoutput_previous_signature = walk->previous_signature;
}
