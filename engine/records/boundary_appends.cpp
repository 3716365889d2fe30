/*
 * Content from elsewhere at a target's edges (boundary_edits.h): imported
 * files and HTML, another chunk's, item's or design element's records, a
 * probed table row, and the kept rows of a row sort.
 *
 * The record copying (AppendChunk) and the importers are not built yet.
 * These actions do their own part (position, walk position, append range,
 * table depths) and reach the missing work through seams that log what is
 * missing and return 1103, so that an edit that needs them fails instead of
 * reporting content it never wrote.
 */
#include <cstring>

#include "engine/construct/seams.h"
#include "engine/records/boundary_edits.h"
#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "platform/addin.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

/* HTML source kinds of code 2448 (number 1). */
constexpr LONG kHTMLFile = 1;
constexpr LONG kHTMLText = 3;
constexpr LONG kHTMLBody = 4;

bool insertsHere(const chunkprocess_info* p, bool atStart) {
  const DWORD mode = p->chunk != nullptr ? p->chunk->position_mode : 1;
  return atStart ? mode == 0 : mode == 1;
}

const char* programName(const chunkprocess_info* p) {
  LSXLsiSession* session = p->session;
  return session != nullptr && session->product_label[0] != '\0' ? session->product_label : QX_PRODUCT_LABEL;
}

/* The importers of files at a target (images, text files, HTML files,
 * import filters, raw CD files) are not built yet. */
STATUS FileImportNotBuilt(chunkprocess_info* p) {
  AddInLogMessageText("%s: Importing the file %s into rich text is not supported by this build (no file import)",
                      ERR_NOT_SUPPORTED, programName(p), p->text1 != nullptr ? p->text1 : "");
  return ERR_NOT_SUPPORTED;
}

/* The HTML import into rich text is not built yet. */
STATUS HTMLImportNotBuilt(chunkprocess_info* p, const char* source) {
  AddInLogMessageText("%s: Importing HTML from %s into rich text is not supported by this build (no HTML import)",
                      ERR_NOT_SUPPORTED, programName(p), source);
  return ERR_NOT_SUPPORTED;
}

/* AppendChunk with the walk's record number and node kept: the append
 * reads the source's records with the operation's own walk fields. */
STATUS appendKeepingPosition(chunkprocess_info* p, WORD pabBase) {
  const DWORD number = p->record_number;
  record_storage* node = p->current_record;
  const STATUS st = AppendChunk(p, pabBase);
  p->record_number = number;
  p->current_record = node;
  p->output.item->Modified = 1;
  return st;
}

}  // namespace

STATUS FileImportAtTarget(chunkprocess_info* p, bool atStart) {
  if (!insertsHere(p, atStart)) return NOERROR;
  return FileImportNotBuilt(p);
}

STATUS HTMLImportAtTarget(chunkprocess_info* p, bool atStart) {
  if (!insertsHere(p, atStart)) return NOERROR;
  STATUS st = NOERROR;
  switch (p->number1) {
    case kHTMLFile:
      st = HTMLImportNotBuilt(p, "a file");
      break;
    case kHTMLText:
      st = HTMLImportNotBuilt(p, "text");
      break;
    case kHTMLBody:
      st = HTMLImportNotBuilt(p, "the item's HTML body");
      break;
    default:
      break;  // nothing to import
  }
  OmbryRTChunk* chunk = p->chunk;
  if (st == NOERROR || (chunk != nullptr && chunk->error != 0)) {
    p->output.item->Modified = 1;
  } else if (chunk != nullptr) {
    chunk->error = ENGERR_OPERATION;
  }
  return st;
}

STATUS SourceAppendAtTarget(chunkprocess_info* p, bool atStart) {
  if (!insertsHere(p, atStart)) return NOERROR;
  // An appended item may open with the paragraph definition in force here.
  if (p->action == QX_OP_APPEND_RTITEM && p->number2 != 0)
    memcpy(p->retrieved_pabdef, p->output.scratch_pabdef, QX_PABDEF_HOST_SIZE);
  return appendKeepingPosition(p, (WORD)p->number1);
}

STATUS RowAppendAtTarget(char* record, WORD signature, DWORD length, chunkprocess_info* p, bool atStart) {
  (void)record;
  (void)length;
  _internal_SESS* s = p->session->internal;
  const LONG depth = p->input_table_depth;
  if (atStart) {
    const bool table = p->chunk != nullptr && p->chunk->target_type == 1;
    p->target_table_depth = table ? (depth > 0 ? depth - 1 : 0) : depth;
    if (!insertsHere(p, true) || p->target_table_depth != depth) return NOERROR;
  } else {
    if (!insertsHere(p, false) || p->done != 0) return NOERROR;
    const bool tableEnd = signature == SIG_CDTABLEEND || signature == SIG_CDNESTEDTABLEEND;
    if (p->target_table_depth != (tableEnd ? depth + 1 : depth)) return NOERROR;
  }
  p->append_first_record = s->target_first_record;
  p->append_last_record = s->target_last_record;
  return appendKeepingPosition(p, 0);
}

STATUS SortedRowAtStart(chunkprocess_info* p) {
  if (p->sort_rows == nullptr || p->replay_index >= p->sort_row_count) return NOERROR;
  p->append_first_record = p->sort_rows[p->replay_index].first_record;
  p->append_last_record = p->sort_rows[p->replay_index].last_record;
  ++p->replay_index;
  return appendKeepingPosition(p, 0);
}
