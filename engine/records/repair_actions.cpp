/*
 * The repairs at the record: the check and the repair of images
 * (VerifyGraphics 2823, FixupGraphics 2822) and the repair of table
 * structure (Fixup 2828).
 *
 * The image check and repair of one image is the graphic stream
 * processor's, called at each CDGRAPHIC; the repair also drops the image
 * records whose owner is missing (orphans) with the run of image data that
 * follows them. The table repair drops a table prefix that no cell follows,
 * cells outside a table, table ends that close nothing and table data
 * extensions outside a table prefix.
 *
 * Records ahead of the current one are dropped by raising the walk's
 * skip-through number; each repair counts 1 in the session's first target
 * position counter, which the chunk method returns. The walk runs with
 * defects allowed, so the writer lets the faults through until they go.
 */
#include "engine/records/graphic_records.h"
#include "engine/records/image_record_actions.h"
#include "engine/records/operation_codes.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/record_writer.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"

namespace {

WORD constructOf(const record_storage* n) {
  return n->data != nullptr && n->length >= CDBEGIN_SIZE ? qxbytes::getU16(n->data, CDBEGIN_SIGNATURE) : (WORD)0;
}

void countRepair(chunkprocess_info* p) { ++p->session->internal->target_first_record; }

/* Drops the records after from while they pass the test and lie past the
 * skip-through number. */
template <typename Test>
void dropRunAfter(chunkprocess_info* p, record_storage* from, Test inRun) {
  for (record_storage* n = NextReadableRecord(from); n != nullptr && inRun(n) && n->record_number > p->skip_through;
       n = NextReadableRecord(n))
    p->skip_through = (DWORD)n->record_number;
}

/* ---- images ---- */

bool isImageData(WORD s) {
  return s == SIG_CDWINMETAHEADER || s == SIG_CDWINMETASEG || s == SIG_CDBITMAPHEADER || s == SIG_CDBITMAPSEGMENT ||
         s == SIG_CDCOLORTABLE || s == SIG_CDPATTERNTABLE || s == SIG_CDIMAGEHEADER || s == SIG_CDIMAGESEGMENT;
}

template <typename... W>
bool oneOf(const record_storage* n, W... signatures) {
  return n != nullptr && ((n->signature == signatures) || ...);
}

/* Whether an image record's owner is missing, judged by the record before
 * it; false for records that are no image data. */
bool isOrphan(WORD signature, const record_storage* before) {
  switch (signature) {
    case SIG_CDIMAGEHEADER:
    case SIG_CDWINMETAHEADER:
      // A header that opens the chain has nothing to miss.
      return before != nullptr && before->signature != SIG_CDGRAPHIC;
    case SIG_CDWINMETASEG:
    case SIG_CDBITMAPHEADER:
      return !oneOf(before, SIG_CDGRAPHIC, SIG_CDWINMETAHEADER, SIG_CDWINMETASEG);
    case SIG_CDBITMAPSEGMENT:
      return !oneOf(before, SIG_CDGRAPHIC, SIG_CDBITMAPHEADER, SIG_CDWINMETASEG);
    case SIG_CDCOLORTABLE:
      return !oneOf(before, SIG_CDBITMAPSEGMENT, SIG_CDBITMAPHEADER);
    case SIG_CDPATTERNTABLE:
      return !oneOf(before, SIG_CDBITMAPHEADER, SIG_CDBITMAPSEGMENT, SIG_CDCOLORTABLE);
    default:
      return false;
  }
}

STATUS repairGraphics(char* record, WORD signature, DWORD length, chunkprocess_info* p, record_step_info* step) {
  if (signature == SIG_CDGRAPHIC) {
    step->to_copy = 0;
    const STATUS status = ProcessGraphicStream(record, signature, length, p);
    if (status == ERR_GENERAL) {
      // An image that cannot be repaired is left as it stands: the
      // processor wrote none of it (or, for an image it split, the part
      // before this graphic), and its records follow this graphic.
      if (p->skip_through == 0) step->to_copy = length;
      return NOERROR;
    }
    // A write or memory failure ends the walk rather than leave a body
    // with part of an image.
    return status;
  }
  record_storage* node = p->current_record;
  if (node == nullptr || !isOrphan(signature, PreviousReadableRecord(node))) return NOERROR;
  step->to_copy = 0;
  countRepair(p);
  if (signature == SIG_CDWINMETASEG)
    dropRunAfter(p, node, [](const record_storage* n) { return n->signature == SIG_CDWINMETASEG; });
  else
    dropRunAfter(p, node, [](const record_storage* n) { return isImageData((WORD)n->signature); });
  return NOERROR;
}

/* ---- tables ---- */

bool isCell(WORD s) { return s == SIG_CDTABLECELL || s == SIG_CDNESTEDTABLECELL; }
bool isTableEnd(WORD s) { return s == SIG_CDTABLEEND || s == SIG_CDNESTEDTABLEEND; }
bool isParagraphRecord(WORD s) {
  return s == SIG_CDPARAGRAPH || s == SIG_CDPABDEFINITION || s == SIG_CDPABREFERENCE;
}
bool isPrefixBracket(const record_storage* n) {
  return (n->signature == SIG_CDBEGIN || n->signature == SIG_CDEND) && constructOf(n) == SIG_CDPRETABLEBEGIN;
}

/* Rule 1: a table prefix that a table end or a paragraph follows before
 * any cell goes, with what lies between. */
void prefixWithoutCells(record_storage* node, chunkprocess_info* p, record_step_info* step) {
  for (record_storage* n = NextReadableRecord(node); n != nullptr; n = NextReadableRecord(n)) {
    const WORD s = (WORD)n->signature;
    if (isCell(s)) return;
    if (isTableEnd(s)) {
      p->skip_through = (DWORD)n->record_number;
    } else if (isParagraphRecord(s)) {
      const record_storage* before = PreviousReadableRecord(n);
      if (before != node) p->skip_through = (DWORD)before->record_number;
    } else {
      continue;
    }
    step->to_copy = 0;
    countRepair(p);
    return;
  }
}

/* Rule 2: a cell outside any table the writer holds open. */
void cellOutsideTable(const char* record, DWORD length, chunkprocess_info* p, record_step_info* step) {
  const LONG depth = p->input_table_depth;
  const cdoutput_info* out = &p->output;
  const DWORD level = depth > QX_WRITER_MAX_LEVEL ? QX_WRITER_MAX_LEVEL : (DWORD)(depth > 0 ? depth : 0);
  if (depth > 0 && out->in_table[level]) return;
  bool drop = depth <= 0;
  if (!drop && out->no_cell[level]) {
    // The row and column bytes follow the record's header.
    const BYTE row = length > CDTABLECELL_ROW ? qxbytes::getU8(record, CDTABLECELL_ROW) : 0;
    const BYTE column = length > CDTABLECELL_COLUMN ? qxbytes::getU8(record, CDTABLECELL_COLUMN) : 0;
    drop = row != 0 || column != 0;
  }
  if (!drop) return;
  step->to_copy = 0;
  countRepair(p);
}

STATUS repairTables(char* record, WORD signature, DWORD length, chunkprocess_info* p, record_step_info* step) {
  record_storage* node = p->current_record;
  if (node == nullptr) return NOERROR;
  if (signature == SIG_CDPRETABLEBEGIN || signature == SIG_CDTABLEBEGIN || signature == SIG_CDTABLEDATAEXTENSION ||
      isPrefixBracket(node))
    prefixWithoutCells(node, p, step);
  if (isCell(signature)) cellOutsideTable(record, length, p, step);
  if (isTableEnd(signature) && p->table_underflow != 0) {
    p->table_underflow = 0;
    step->to_copy = 0;
    countRepair(p);
  }
  if (signature == SIG_CDTABLEDATAEXTENSION) {
    const record_storage* before = PreviousReadableRecord(node);
    if (p->input_table_depth == 0 || before == nullptr || before->signature != SIG_CDPRETABLEBEGIN) {
      step->to_copy = 0;
      countRepair(p);
      dropRunAfter(p, node, [](const record_storage* n) {
        return n->signature == SIG_CDBORDERINFO || (n->signature == SIG_CDEND && constructOf(n) == SIG_CDPRETABLEBEGIN);
      });
    }
  }
  return NOERROR;
}

}  // namespace

STATUS RepairRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process, record_step_info* step) {
  if (process == nullptr || step == nullptr || record == nullptr) return ERR_BAD_ARGUMENT;
  switch (process->action) {
    case QX_OP_VERIFY_GRAPHICS:
      if (signature != SIG_CDGRAPHIC) return NOERROR;
      step->to_copy = 0;
      return ProcessGraphicStream(record, signature, length, process);
    case QX_OP_FIXUP_GRAPHICS:
      return repairGraphics(record, signature, length, process, step);
    case QX_OP_FIXUP:
      return repairTables(record, signature, length, process, step);
    default:
      return NOERROR;
  }
}
