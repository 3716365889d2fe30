/*
 * Target boundaries: ProcessStartChunk at the first record of a target and
 * ProcessStopChunk at the record that ends it (or at the end of the walk).
 *
 * The common rules of both stand here: the start marks that a target
 * starts and, in a modifying walk, first writes the records that the walk
 * read and has not written yet, so that whatever the operation puts before
 * the target lands in its place. The operations' own work at the edges
 * comes with their modules (boundary_edits.h for the edits), reached through
 * the switches below; a code without such work does nothing here.
 */
#include "engine/records/boundary_edits.h"
#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"
#include "engine/records/walk_internal.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

/* The records from the pending-copy mark up to the one before the current
 * record, each written as it stands. A failed write is returned at once and
 * the mark stays, so that no record is lost or written twice. */
STATUS writePendingRecords(chunkprocess_info* process) {
  bodycontext_info** loaded = RTItemLoadedRecords(process->output.item);
  bodycontext_info* records = loaded != nullptr ? *loaded : nullptr;
  DWORD number = 0;
  WORD previous = 0;
  record_storage* node = GetNextCDRecord(records, nullptr);
  // Start at the node of the pending mark when it is still the record the
  // mark counted, so that each target's start does not reread the chain.
  record_storage* mark = process->pending_node;
  if (mark != nullptr && mark->record_number == process->pending_copy && process->pending_copy > 1) {
    node = mark;
    number = process->pending_copy - 1;
    previous = mark->previous != nullptr ? mark->previous->signature : 0;
  }
  for (; node != nullptr; node = node->next) {
    ++number;
    if (number >= process->record_number) break;
    previous = node->signature;
    if (number < process->pending_copy) continue;
    STATUS st = CopyCDRecordNode(node, &process->output);
    if (st != NOERROR) return st;
  }
  process->pending_copy = 0;
  process->pending_node = nullptr;
  process->previous_signature = previous;
  return NOERROR;
}

}  // namespace

STATUS ProcessStartChunk(char* record, WORD signature, DWORD length, chunkprocess_info* process) {
  if (process == nullptr) return ERR_BAD_ARGUMENT;
  process->start_flag = 1;
  if (process->modifies && process->pending_copy != 0 && process->pending_copy < process->record_number) {
    STATUS st = writePendingRecords(process);
    if (st != NOERROR) return st;
  }
  switch (process->action) {
    case QX_OP_APPEND_TEXT:
      return TextAtTarget(record, signature, length, process, true);
    case QX_OP_APPEND_NEWLINES:
    case QX_OP_APPEND_TABS:
      return BreaksOrTabsAtTarget(process, true);
    case QX_OP_APPEND_PAGE_BREAK:
      return PageBreakAtTarget(process, true);
    case QX_OP_APPEND_PARAGRAPH:
      return ParagraphAtTarget(process, true);
    case QX_OP_APPEND_ANCHOR:
      return AnchorAtTarget(process, true);
    case QX_OP_CHANGE_PARAGRAPH:
      return RestyleParagraphAtStart(record, signature, length, process);
    case QX_OP_HIDE_FORMULA_WRITE:
      return HideFormulaAtStart(record, signature, length, process);
    case QX_OP_PASSTHRU_WRITE:
      return PassthruAtTarget(record, signature, length, process, true);
    case QX_OP_CLEAR_MARK:
      return ClearMarkAtStart(process);
    case QX_OP_APPEND_TABLE:
    case QX_OP_TABLE:
      return TableAtTarget(process, true);
    case QX_OP_HTML_VALUE_WRITE:
      return TableAttributesAtStart(record, signature, length, process);
    case QX_OP_CELL_COLOR_WRITE:
      return CellColorAtTarget(process, true);
    case QX_OP_ROW_LABEL_WRITE:
      return RowLabelAtTarget(process, true);
    case QX_OP_APPEND_LINK:
      return LinkAtTarget(process, true);
    case QX_OP_WRAP_IN_LINK:
    case QX_OP_WRAP_IN_LINK_2:
      return LinkWrapAtTarget(process, true);
    case QX_OP_WRAP_IN_SECTION:
      return SectionWrapAtTarget(process, true);
    case QX_OP_APPEND_HOTSPOT:
      return HotspotAtTarget(process, true);
    case QX_OP_FIELD:
    case QX_OP_APPEND_LAYER:
    case QX_OP_APPEND_GRAPHIC_REFERENCE:
    case QX_OP_RESOURCE:
      return ElementAtTarget(process, true);
    case QX_OP_APPEND_FILE_ATTACHMENT:
      return FileAttachmentAtTarget(process, true);
    case QX_OP_APPEND_IMPORT:
      return FileImportAtTarget(process, true);
    case QX_OP_APPEND_HTML:
      return HTMLImportAtTarget(process, true);
    case QX_OP_APPEND_RTCHUNK:
    case QX_OP_APPEND_RTITEM:
    case QX_OP_APPEND_SUBFORM:
    case QX_OP_APPEND_FORM_BODY:
    case QX_OP_APPEND_PAGE_BODY:
      return SourceAppendAtTarget(process, true);
    case QX_OP_APPEND_ROW:
      return RowAppendAtTarget(record, signature, length, process, true);
    case QX_OP_SORT_REPLAY:
      return SortedRowAtStart(process);
    case QX_OP_PROBE:
    case QX_OP_PASSTHRU_STATE:
    case QX_OP_RECORD_TYPE:
    case QX_OP_CELL_IS_MERGED:
    case QX_OP_TARGET_COLUMN:
    case QX_OP_TARGET_ROW:
    case QX_OP_INSIDE_HOTSPOT:
      return AnswerQueryAtStart(record, signature, length, process);
    case QX_OP_SORT_ROWS:
      return StartSortRow(process);
    case QX_OP_GENERATE_XML:
      StartRendererTarget(process);
      return NOERROR;
    default:
      return NOERROR;
  }
}

STATUS ProcessStopChunk(char* record, WORD signature, DWORD length, chunkprocess_info* process) {
  if (process == nullptr) return ERR_BAD_ARGUMENT;
  switch (process->action) {
    case QX_OP_APPEND_TEXT:
      return TextAtTarget(record, signature, length, process, false);
    case QX_OP_APPEND_NEWLINES:
    case QX_OP_APPEND_TABS:
      return BreaksOrTabsAtTarget(process, false);
    case QX_OP_APPEND_PAGE_BREAK:
      return PageBreakAtTarget(process, false);
    case QX_OP_APPEND_PARAGRAPH:
      return ParagraphAtTarget(process, false);
    case QX_OP_APPEND_ANCHOR:
      return AnchorAtTarget(process, false);
    case QX_OP_PASSTHRU_WRITE:
      return PassthruAtTarget(record, signature, length, process, false);
    case QX_OP_REMOVE:
      return RepairAfterRemovalAtStop(record, signature, length, process);
    case QX_OP_APPEND_TABLE:
    case QX_OP_TABLE:
      return TableAtTarget(process, false);
    case QX_OP_HTML_VALUE_WRITE:
      return CellIdNameAtStop(process);
    case QX_OP_CELL_COLOR_WRITE:
      return CellColorAtTarget(process, false);
    case QX_OP_ROW_LABEL_WRITE:
      return RowLabelAtTarget(process, false);
    case QX_OP_APPEND_LINK:
      return LinkAtTarget(process, false);
    case QX_OP_WRAP_IN_LINK:
    case QX_OP_WRAP_IN_LINK_2:
      return LinkWrapAtTarget(process, false);
    case QX_OP_WRAP_IN_SECTION:
      return SectionWrapAtTarget(process, false);
    case QX_OP_APPEND_HOTSPOT:
      return HotspotAtTarget(process, false);
    case QX_OP_SET_IMAGE_HOTSPOT:
      return ImageHotspotAtStop(process);
    case QX_OP_FIELD:
    case QX_OP_APPEND_LAYER:
    case QX_OP_APPEND_GRAPHIC_REFERENCE:
    case QX_OP_RESOURCE:
      return ElementAtTarget(process, false);
    case QX_OP_APPEND_FILE_ATTACHMENT:
      return FileAttachmentAtTarget(process, false);
    case QX_OP_TARGET_PROPERTIES_WRITE:
      return TargetAttributesAtStop(process);
    case QX_OP_APPEND_IMPORT:
      return FileImportAtTarget(process, false);
    case QX_OP_APPEND_HTML:
      return HTMLImportAtTarget(process, false);
    case QX_OP_APPEND_RTCHUNK:
    case QX_OP_APPEND_RTITEM:
    case QX_OP_APPEND_SUBFORM:
    case QX_OP_APPEND_FORM_BODY:
    case QX_OP_APPEND_PAGE_BODY:
      return SourceAppendAtTarget(process, false);
    case QX_OP_APPEND_ROW:
      return RowAppendAtTarget(record, signature, length, process, false);
    case QX_OP_SORT_ROWS:
      return StopSortRow(process);
    case QX_OP_MARGINS:
      return AnswerMarginQuery(process);
    case QX_OP_GENERATE_XML:
      return HandOverTargetToRenderer(process);
    default:
      return NOERROR;
  }
}
