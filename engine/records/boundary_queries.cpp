/*
 * The queries that a target's edges answer, and the rows that the first
 * pass of a row sort collects.
 *
 * Most queries look at the record at which a target starts (whether it
 * exists, whether pass-through HTML is open there, the record's kind, a
 * cell's place in its table); the margins of a target are answered at its
 * stop, after the record step has seen all of it. Answers go to the
 * session's result places, where the property readers take them.
 */
#include <cstdio>
#include <cstring>

#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"
#include "engine/records/walk_internal.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "engine/session/pool.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "qxplenimar/rtchunk.h"

namespace {

constexpr const char* kFileTag = "bndquery";
/* Flags of a table cell: its column, or its row and column, are shared
 * with a merged neighbour, so its own bytes do not tell its place. */
constexpr BYTE kCellMergedColumn = 0x04;
constexpr BYTE kCellMergedRow = 0x08;
/* Twips per inch. */
constexpr double kTwipsPerInch = 1440.0;
/* The number of MaxRightMargin among the margin queries. */
constexpr LONG kMaxRightMargin = 2604;
/* The most rows one sort collects (the count is 16-bit). */
constexpr WORD kMostSortRows = 0xFFFF;

bool isCell(WORD s) { return s == SIG_CDTABLECELL || s == SIG_CDNESTEDTABLECELL; }

/* A byte of the record, 0 past its end. */
BYTE byteAt(const char* record, DWORD length, DWORD offset) {
  return offset < length ? qxbytes::getU8(record, offset) : (BYTE)0;
}

void answer(char* buffer, const char* text) { snprintf(buffer, QX_MESSAGE_BUFFER_SIZE, "%s", text); }

/* Code 47: whether the nearest pass-through mark at or before the target's
 * first record opens pass-through HTML. Ends the walk. */
STATUS passthruState(chunkprocess_info* process) {
  const char* state = "FALSE";
  for (const record_storage* n = process->current_record; n != nullptr; n = n->previous) {
    if (n->signature == SIG_CDHTMLBEGIN) {
      state = "TRUE";
      break;
    }
    if (n->signature == SIG_CDHTMLEND) break;
  }
  answer(process->session->message1, state);
  return ERR_ITEM_NOT_FOUND;
}

/* The place of a merged cell, found by walking its table: 1-based row in
 * number 1, column in number 2. The walk's own position is kept. */
STATUS retrieveCell(chunkprocess_info* process) {
  const DWORD recordNumber = process->record_number;
  const DWORD currentNumber = process->current_record_number;
  record_storage* current = process->current_record;
  const WORD previous = process->previous_signature;
  const WORD handled = process->handled_signature;
  const STATUS status = RetrieveTargetCell(recordNumber, process);
  process->record_number = recordNumber;
  process->current_record_number = currentNumber;
  process->current_record = current;
  process->previous_signature = previous;
  process->handled_signature = handled;
  return status;
}

/* Codes 2601 to 2603 at a target that starts at a table cell. */
STATUS cellQuery(const char* record, DWORD length, chunkprocess_info* process) {
  char* out = process->session->message3;
  const BYTE flags = byteAt(record, length, CDTABLECELL_FLAGS);
  switch (process->action) {
    case QX_OP_CELL_IS_MERGED: {
      const bool merged = (flags & (kCellMergedColumn | kCellMergedRow)) != 0 ||
                          byteAt(record, length, CDTABLECELL_ROWSPAN) > 1 ||
                          byteAt(record, length, CDTABLECELL_COLSPAN) > 1;
      answer(out, merged ? "TRUE" : "FALSE");
      return NOERROR;
    }
    case QX_OP_TARGET_COLUMN:
      if (!(flags & (kCellMergedColumn | kCellMergedRow))) {
        snprintf(out, QX_MESSAGE_BUFFER_SIZE, "%d", byteAt(record, length, CDTABLECELL_COLUMN) + 1);
        return NOERROR;
      }
      break;
    default:  // QX_OP_TARGET_ROW
      if (!(flags & kCellMergedRow)) {
        snprintf(out, QX_MESSAGE_BUFFER_SIZE, "%d", byteAt(record, length, CDTABLECELL_ROW) + 1);
        return NOERROR;
      }
      break;
  }
  // A merged cell's own bytes do not say where it stands: no answer unless
  // its table tells.
  const STATUS status = retrieveCell(process);
  if (status != NOERROR) return status;
  snprintf(out, QX_MESSAGE_BUFFER_SIZE, "%d",
           (int)(process->action == QX_OP_TARGET_COLUMN ? process->number2 : process->number1));
  return NOERROR;
}

}  // namespace

STATUS AnswerQueryAtStart(const char* record, WORD signature, DWORD length, chunkprocess_info* process) {
  _internal_SESS* s = process->session->internal;
  switch (process->action) {
    case QX_OP_PROBE:
      // A probe for existence leaves the mark of a reading operation.
      if (process->number1 == QX_PROBE_EXISTS && process->chunk != nullptr) process->chunk->status = ERR_NO_CHANGE;
      return NOERROR;
    case QX_OP_PASSTHRU_STATE:
      return passthruState(process);
    case QX_OP_RECORD_TYPE:
      if (s->record_type == 0) s->record_type = signature;
      return NOERROR;
    case QX_OP_CELL_IS_MERGED:
    case QX_OP_TARGET_COLUMN:
    case QX_OP_TARGET_ROW:
      return isCell(signature) ? cellQuery(record, length, process) : (STATUS)NOERROR;
    case QX_OP_INSIDE_HOTSPOT:
      if (process->hotspot_depth > 0) ++s->inside_hotspot_count;
      return NOERROR;
    default:
      return NOERROR;
  }
}

STATUS AnswerMarginQuery(chunkprocess_info* process) {
  const WORD margin = process->number1 == kMaxRightMargin ? process->max_right_margin : process->min_left_margin;
  snprintf(process->session->message3, QX_MESSAGE_BUFFER_SIZE, "%5.3f", margin / kTwipsPerInch);
  return NOERROR;
}

STATUS StartSortRow(chunkprocess_info* process) {
  LSXLsiSession* session = process->session;
  const WORD count = process->sort_rows != nullptr ? process->sort_row_count : (WORD)0;
  if (count == kMostSortRows) return ERR_MEMORY;
  auto* rows = static_cast<sortitem_info*>(
      OmbryAllocatePtr(session, __LINE__, kFileTag, ((DWORD)count + 1) * sizeof(sortitem_info), TRUE));
  if (rows == nullptr) {
    // The rows collected so far stay.
    AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, __LINE__, kFileTag);
    return ERR_MEMORY;
  }
  if (count != 0) {
    memcpy(static_cast<void*>(rows), process->sort_rows, count * sizeof(sortitem_info));
    OmbryDeallocatePtr(session, process->sort_rows);
  }
  sortitem_info& row = rows[count];
  row.first_record = row.last_record = process->record_number;
  row.key = "";
  row.key_length = 0;
  row.pinned = 0;
  process->sort_rows = rows;
  process->sort_row_count = (WORD)(count + 1);
  process->done = 0;
  return NOERROR;
}

STATUS StopSortRow(chunkprocess_info* process) {
  if (process->sort_rows != nullptr && process->sort_row_count > 0)
    process->sort_rows[process->sort_row_count - 1].last_record = process->record_number;
  return NOERROR;
}
