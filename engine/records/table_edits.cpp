/*
 * Table and cell edits at the record: table properties from a property
 * string with the row-cycle timer, merging and unmerging cells, cell
 * borders, and the cell background colour.
 *
 * Table records are changed in place, or rebuilt in a pool block of their
 * own when the properties may make them longer, and written at once.
 */
#include <cstdlib>
#include <cstring>

#include "engine/construct/attributes.h"
#include "engine/construct/colors.h"
#include "engine/construct/generators.h"
#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"
#include "engine/records/table_field_actions.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

using qxbytes::getU16;
using qxbytes::getU8;
using qxbytes::putU16;
using qxbytes::putU32;
using qxbytes::putU8;

constexpr const char* kFileTag = "tbledits";
constexpr BYTE kCellHasColor = 0x01;
// Merging sets one of these two bits on each cell of the block except the last, and unmerging
// clears both. A cell that has either bit makes a new merge fail.
constexpr BYTE kCoveredColumn = 0x04;
constexpr BYTE kCoveredRow = 0x08;
/* Room of a rebuilt pre-table record, and what a longer one gets more. */
constexpr DWORD kPreTableRoom = 148;
constexpr DWORD kPreTableGrowth = 50;
constexpr const char* kRowCycle = "RowCycleMilliseconds=";
/* The merged cell's paragraph definition takes an id this far above the
 * writer's. */
constexpr WORD kMergedIdOffset = 1000;

bool isTableBegin(WORD s) { return s == SIG_CDTABLEBEGIN || s == SIG_CDNESTEDTABLEBEGIN; }
bool isTableCell(WORD s) { return s == SIG_CDTABLECELL || s == SIG_CDNESTEDTABLECELL; }
bool isTableEnd(WORD s) { return s == SIG_CDTABLEEND || s == SIG_CDNESTEDTABLEEND; }

void markModified(chunkprocess_info* p) { p->output.item->Modified = 1; }

// The result indexes the writer's per-level arrays, so a level past their end falls back to
// QX_WRITER_MAX_LEVEL instead of reading outside them.
DWORD writerLevel(const cdoutput_info* out) {
  return out->level < QX_WRITER_LEVELS ? out->level : QX_WRITER_MAX_LEVEL;
}

/* A zero-filled pool block of size bytes holding the record. NULL, with
 * the log line, when none can be had. */
ombry_allocation* copyIntoBlock(chunkprocess_info* p, const char* record, DWORD length, DWORD size) {
  ombry_allocation* block = OmbryAllocate(p->session, __LINE__, kFileTag, size, TRUE);
  // A block can come back without data, so both pointers are tested and such a block is handed
  // back before the failure is reported. On success the caller owns the block and must deallocate
  // it.
  if (block == nullptr || block->data == nullptr) {
    AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, __LINE__, kFileTag);
    if (block != nullptr) OmbryDeallocate(p->session, block);
    return nullptr;
  }
  memcpy(block->data, record, length < size ? length : size);
  return block;
}

/* Code 2413: the table's records changed by the property string in text 1. */
STATUS changeTable(char* record, WORD signature, DWORD length, chunkprocess_info* p, record_step_info* work) {
  // A missing text counts as an empty property string, so the calls below get a valid pointer.
  const char* properties = p->text1 != nullptr ? p->text1 : "";
  LSXLsiSession* session = p->session;
  cdoutput_info* out = &p->output;
  if (signature == SIG_CDPRETABLEBEGIN || isTableBegin(signature)) {
    const bool pre = signature == SIG_CDPRETABLEBEGIN;
    // A pre-table record can grow while its properties are applied, so its block is larger than
    // the record: 100 bytes get 148, and 200 bytes get 250. A table begin gets its own length, or
    // CDTABLEBEGIN_SIZE if it is shorter.
    DWORD size = pre ? (length > kPreTableRoom ? length + kPreTableGrowth : kPreTableRoom)
                     : (length > CDTABLEBEGIN_SIZE ? length : (DWORD)CDTABLEBEGIN_SIZE);
    ombry_allocation* block = copyIntoBlock(p, record, length, size);
    if (block == nullptr) return ERR_MEMORY;
    BYTE* copy = static_cast<BYTE*>(block->data);
    STATUS st = ApplyPropertiesToTableRecord(session, p, signature, copy, size, properties, 0);
    if (st == NOERROR) {
      DWORD written = length;
      if (pre) {
        // The record's own header says how long the properties made it.
        written = getU16(copy, CD_WORD_LENGTH);
        // A length below the fixed part or beyond the block cannot be right, so the incoming
        // length is used instead. That one never exceeds size, which keeps the write below inside
        // the block.
        if (written < CDPRETABLEBEGIN_SIZE || written > size) written = length;
      }
      st = CopyCDUpdated(reinterpret_cast<const char*>(copy), signature, written, out);
    }
    OmbryDeallocate(session, block);
    markModified(p);
    // The changed copy has been written above. Leaving to_copy as it was would put the unchanged
    // record into the output as well.
    work->to_copy = 0;
    return st;
  }
  char value[QX_MESSAGE_BUFFER_SIZE] = {};
  if (signature == SIG_CDTIMERINFO) {
    // An existing timer is changed in place, provided it is long enough to hold the four interval
    // bytes. Without the property in the string the record passes unchanged and the item is not
    // marked modified.
    if (length >= CDTIMERINFO_INTERVAL + 4 && ExtractProperty_s(properties, kRowCycle, value, sizeof value - 1)) {
      putU32(record, CDTIMERINFO_INTERVAL, (DWORD)atol(value));
      markModified(p);
    }
    return NOERROR;
  }
  // What remains is the table without a timer: one is added at the table's end record if the
  // property asks for it.
  if (!isTableEnd(signature)) return NOERROR;
  const record_storage* node = p->current_record;
  const record_storage* before = node != nullptr ? node->previous : nullptr;
  const record_storage* twoBefore = before != nullptr ? before->previous : nullptr;
  // A timer in either of the two records before the table end has already been handled in place,
  // so a second one must not be added. With fewer than two records before it, nothing is added
  // either.
  if (before == nullptr || twoBefore == nullptr || before->signature == SIG_CDTIMERINFO ||
      twoBefore->signature == SIG_CDTIMERINFO)
    return NOERROR;
  if (!ExtractProperty_s(properties, kRowCycle, value, sizeof value - 1)) return NOERROR;
  BYTE timer[CDTIMERINFO_SIZE] = {};
  putU8(timer, CD_SIGNATURE, (BYTE)SIG_CDTIMERINFO);
  putU8(timer, CD_BYTE_LENGTH, CDTIMERINFO_SIZE);
  putU32(timer, CDTIMERINFO_INTERVAL, (DWORD)atol(value));
  markModified(p);
  // The timer goes out now while to_copy keeps its value, so it lands directly ahead of the table
  // end record, which the step still copies.
  return CopyCDUpdated(reinterpret_cast<const char*>(timer), SIG_CDTIMERINFO, CDTIMERINFO_SIZE, out);
}

/* Code 2405: the cells of rows number 1 to 3 and columns number 2 to 4
 * (1-based) become one. */
STATUS mergeCells(char* record, WORD signature, DWORD length, chunkprocess_info* p, record_step_info* work) {
  // Only the target table's own cells merge: a table nested in one of
  // them keeps its cells and its content as they are.
  if (isTableCell(signature) && p->merge_table_level == 0) p->merge_table_level = p->input_table_depth;
  // The first cell met fixes the depth of the target table. From then on records at another depth
  // pass untouched, which also keeps a nested table's paragraph records out of the skipping below.
  if (p->merge_table_level != 0 && p->input_table_depth != p->merge_table_level) return NOERROR;
  if (!isTableCell(signature)) {
    // merge_skip is set once the merged cell has been written with its own paragraph, definition
    // and reference. The paragraph records that followed the cell in the input are then dropped,
    // up to and including its first CDPABREFERENCE, while text and other records stay.
    if (!p->merge_skip) return NOERROR;
    // The merged cell's content continues under its new definition.
    if (signature == SIG_CDPARAGRAPH) work->to_copy = 0;
    if (signature == SIG_CDPABREFERENCE) {
      work->to_copy = 0;
      p->merge_skip = 0;
    }
    return NOERROR;
  }
  // A new cell of the target table ends the skipping even if the merged cell had no CDPABREFERENCE
  // to end it.
  p->merge_skip = 0;
  if (length < CDTABLECELL_SIZE) return NOERROR;
  // The record counts rows and columns from 0 and the request counts from 1, so a stored row 0 is
  // compared as row 1.
  const LONG row = getU8(record, CDTABLECELL_ROW) + 1;
  const LONG column = getU8(record, CDTABLECELL_COLUMN) + 1;
  const LONG firstRow = p->number1, firstColumn = p->number2, lastRow = p->number3, lastColumn = p->number4;
  if (row < firstRow || row > lastRow || column < firstColumn || column > lastColumn) return NOERROR;
  BYTE flags = getU8(record, CDTABLECELL_FLAGS);
  // A cell that already belongs to a merge cannot take part in another. The error ends the walk,
  // though cells of the block met earlier have been changed by then.
  if ((flags & (kCoveredColumn | kCoveredRow)) || getU8(record, CDTABLECELL_ROWSPAN) > 1 ||
      getU8(record, CDTABLECELL_COLSPAN) > 1)
    return ERR_GENERAL;

  flags &= (BYTE) ~(kCoveredColumn | kCoveredRow);
  const bool last = row == lastRow && column == lastColumn;
  // The last cell of the block carries the merge and the others are marked as covered. For rows 1
  // to 2 and columns 1 to 2, cells (1,1) and (1,2) get kCoveredRow, (2,1) gets kCoveredColumn and
  // (2,2) gets neither.
  if (row < lastRow) flags |= kCoveredRow;
  else if (!last) flags |= kCoveredColumn;
  putU8(record, CDTABLECELL_FLAGS, flags);
  markModified(p);

  cdoutput_info* out = &p->output;
  const DWORD level = writerLevel(out);
  const WORD offset = out->table_left[level];
  BYTE* area = p->retrieved_pabdef;
  // The first cell supplies the paragraph definition and its left margin, the last cell the right
  // margin and the id. The definition waits in retrieved_pabdef between these calls, so nothing
  // else may overwrite that area during the merge.
  if (row == firstRow && column == firstColumn) {
    const DWORD slot = (DWORD)(column - 1) < QX_WRITER_COLUMNS ? (DWORD)(column - 1) : 0;
    const BYTE* recorded = ColumnSlot(out, level, (WORD)slot);
    // The column's slot may hold no definition yet, which its signature shows. The writer's
    // scratch definition is then the base.
    memcpy(area, getU16(recorded, CD_SIGNATURE) == SIG_CDPABDEFINITION ? recorded : out->scratch_pabdef,
           QX_PABDEF_HOST_SIZE);
    const WORD left = (WORD)(getU16(record, CDTABLECELL_LEFTMARGIN) + offset);
    putU16(area, CDPABDEFINITION_LEFTMARGIN, left);
    putU16(area, CDPABDEFINITION_FIRSTLINELEFT, left);
  }
  if (!last) {
    putU8(record, CDTABLECELL_ROWSPAN, 1);
    putU8(record, CDTABLECELL_COLSPAN, 1);
    return NOERROR;
  }

  p->merge_skip = 1;
  const WORD right = getU16(record, CDTABLECELL_RIGHTMARGIN);
  // The values are unsigned words, so a right margin at or below the offset gives 0 instead of
  // wrapping: 5000 less 1440 gives 3560, while 1000 gives 0.
  putU16(area, CDPABDEFINITION_RIGHTMARGIN, right > offset ? (WORD)(right - offset) : (WORD)0);
  // The definition and the reference written below must share this id, or the merged cell's text
  // would not find its definition. With a counter of 12 and column 4 it is 12 + 3 + 1000 = 1015.
  const WORD id = (WORD)(out->pab_counter + (column - 1) + kMergedIdOffset);
  putU16(area, CDPABDEFINITION_PABID, id);
  // Both ends count: rows 1 to 3 give a span of 3, and so do columns 2 to 4.
  putU8(record, CDTABLECELL_ROWSPAN, (BYTE)(lastRow - firstRow + 1));
  putU8(record, CDTABLECELL_COLSPAN, (BYTE)(lastColumn - firstColumn + 1));
  p->done = 1;
  // The cell is written here because its paragraph, definition and reference must follow it at
  // once, in that order. The step must therefore not copy it again.
  work->to_copy = 0;
  STATUS st = CopyCDUpdated(record, signature, length, out);
  if (st != NOERROR) return st;
  st = CopyCDUpdated(reinterpret_cast<const char*>(p->paragraph_template), SIG_CDPARAGRAPH, CDPARAGRAPH_SIZE, out);
  if (st != NOERROR) return st;
  DWORD areaLength = getU16(area, CD_WORD_LENGTH);
  // A header length outside the valid range is replaced by the full host size, so the write stays
  // within the area.
  if (areaLength < CDPABDEFINITION_SIZE || areaLength > QX_PABDEF_HOST_SIZE) areaLength = QX_PABDEF_HOST_SIZE;
  st = CopyCDUpdated(reinterpret_cast<const char*>(area), SIG_CDPABDEFINITION, areaLength, out);
  if (st != NOERROR) return st;
  BYTE* reference = p->pabreference_template;
  const WORD kept = getU16(reference, CDPABREFERENCE_PABID);
  putU16(reference, CDPABREFERENCE_PABID, id);
  st = CopyCDUpdated(reinterpret_cast<const char*>(reference), SIG_CDPABREFERENCE, CDPABREFERENCE_SIZE, out);
  // The template stays with the walk, so its own id is put back whether or not the write
  // succeeded.
  putU16(reference, CDPABREFERENCE_PABID, kept);
  return st;
}

/* Code 2393: one border side from its character. */
BYTE sideWidth(char c) {
  if (c == '1') return 1;
  if (c == '2') return 2;
  if (c >= '0' && c <= '9') return (BYTE)(c - '0');
  return 0;
}

/* Code 2393: borders of every cell from text 1 (top, bottom, left, right). */
void cellBorders(char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  // The 16-bit border word lies at CDTABLECELL_V42BORDER, so a record too short to hold it is left
  // alone.
  if (!isTableCell(signature) || p->text1 == nullptr || length < CDTABLECELL_V42BORDER + 2) return;
  char sides[4] = {'?', '?', '?', '?'};  // past the text: unknown
  const size_t n = strnlen(p->text1, 4);
  memcpy(sides, p->text1, n);
  // Shifts of the word's 4-bit and the byte's 2-bit fields, in text order.
  constexpr int kWordShift[4] = {8, 12, 0, 4};
  // Example: text "1203" means top 1, bottom 2, left 0, right 3. The word becomes 0x0100 | 0x2000
  // | 0x0030 = 0x2130. The byte has no room for 3, so the right side keeps its old two bits: an
  // old byte of 0x04 becomes 0x10 | 0x80 | 0x04 = 0x94.
  constexpr int kByteShift[4] = {4, 6, 0, 2};
  const BYTE old = getU8(record, CDTABLECELL_BORDER);
  WORD word = 0;
  BYTE byte = 0;
  for (int i = 0; i < 4; ++i) {
    word |= (WORD)((sideWidth(sides[i]) & 0x0F) << kWordShift[i]);
    BYTE two = (BYTE)((old >> kByteShift[i]) & 0x03);
    // Any other character, including the '?' of a side the text does not reach, keeps the old two
    // bits here but counts as 0 in the word, unless it is a digit.
    if (sides[i] == '0' || sides[i] == '1' || sides[i] == '2') two = (BYTE)(sides[i] - '0');
    byte |= (BYTE)(two << kByteShift[i]);
  }
  putU16(record, CDTABLECELL_V42BORDER, word);
  putU8(record, CDTABLECELL_BORDER, byte);
  markModified(p);
}

/* Whether the cell before the record already closes with a colour record
 * (which the walk changes in place). */
bool previousCellColored(const record_storage* node) {
  // The search runs backwards through the input records and stops at the nearest cell or table
  // boundary, so a colour record of an earlier cell is not mistaken for this one's.
  for (const record_storage* n = node != nullptr ? node->previous : nullptr; n != nullptr; n = n->previous) {
    if (n->signature == SIG_CDTABLECELL_COLOR) return true;
    if (isTableCell(n->signature) || isTableBegin(n->signature) || isTableEnd(n->signature)) return false;
  }
  return false;
}

/* Code 2394: every cell of the target gets the session's cell colour. */
STATUS cellColor(char* record, WORD signature, DWORD length, chunkprocess_info* p, record_step_info* work) {
  _internal_SESS* s = p->session->internal;
  const DWORD rgb = s->cell_color;
  const WORD index = s->cell_color_index;
  // An indexed colour fits into the cell record itself. An RGB value without an index needs a
  // separate colour record, which stands at the end of the cell's content.
  const bool rgbOnly = rgb != 0 && index == 0;
  STATUS st = NOERROR;
  if (isTableCell(signature) && length >= CDTABLECELL_SIZE) {
    const bool firstCell = getU8(record, CDTABLECELL_ROW) == 0 && getU8(record, CDTABLECELL_COLUMN) == 0;
    // A cell's end shows only when the next cell or the table end arrives, so the colour record
    // written here belongs to the cell before. The first cell has none before it, and the last
    // cell is served at the table end.
    if (!p->start_flag && rgbOnly && !firstCell) {
      // The colour of the cell before closes its content; a cell coloured
      // already keeps its one record.
      if (!previousCellColored(p->current_record))
        st = GenerateCDColorValue((BYTE)SIG_CDTABLECELL_COLOR, rgb, 0, &p->output);
    } else {
      p->done = 0;
    }
    putU16(record, CDTABLECELL_BACKCOLOR, index);
    putU8(record, CDTABLECELL_FLAGS, (BYTE)(getU8(record, CDTABLECELL_FLAGS) | kCellHasColor));
    if (rgb == 0) p->done = 1;
    markModified(p);
    return st;
  }
  if (signature == SIG_CDTABLECELL_COLOR) {
    p->done = 1;
    markModified(p);
    // With an index, or with no RGB value, the cell record says all, so an old colour record is
    // dropped. One too short to hold a colour is dropped too.
    if (index != 0 || rgb == 0 || length < CDCOLOR_SIZE) {
      work->to_copy = 0;
      return NOERROR;
    }
    // The lowest byte of the value is red: 0x00332211 is stored as red 0x11, green 0x22 and blue
    // 0x33.
    putU8(record, CDCOLOR_VALUE + COLOR_VALUE_RED, (BYTE)(rgb & 0xFF));
    putU8(record, CDCOLOR_VALUE + COLOR_VALUE_GREEN, (BYTE)((rgb >> 8) & 0xFF));
    putU8(record, CDCOLOR_VALUE + COLOR_VALUE_BLUE, (BYTE)((rgb >> 16) & 0xFF));
    putU8(record, CDCOLOR_VALUE + COLOR_VALUE_BLUE + 1, 0);
    return NOERROR;
  }
  // No further cell follows to trigger the write for the last one, so its colour record goes out
  // ahead of the table end, unless that cell had one already.
  if (isTableEnd(signature) && !p->start_flag && rgbOnly) {
    p->done = 1;
    markModified(p);
    if (previousCellColored(p->current_record)) return NOERROR;
    return GenerateCDColorValue((BYTE)SIG_CDTABLECELL_COLOR, rgb, 0, &p->output);
  }
  return NOERROR;
}

}  // namespace

STATUS PrepareCellColor(chunkprocess_info* p) {
  // Without a text the session keeps the colour it already has.
  if (p->text1 == nullptr || p->text1[0] == '\0') return NOERROR;
  _internal_SESS* s = p->session->internal;
  WORD index = 0;
  DWORD rgb = 0;
  const STATUS st = ParseColorString(p->text1, &index, &rgb);
  // The results are parsed into locals first, so a text that fails leaves the session's colour
  // unchanged.
  if (st != NOERROR) return st;
  s->cell_color_index = index;
  s->cell_color = rgb;
  return NOERROR;
}

STATUS TableEditAction(char* record, WORD signature, DWORD length, chunkprocess_info* p, record_step_info* work) {
  switch (p->action) {
    case QX_OP_CHANGE_TABLE:
      return changeTable(record, signature, length, p, work);
    case QX_OP_MERGE_CELLS:
      return mergeCells(record, signature, length, p, work);
    case QX_OP_UNMERGE_CELLS:
      if (isTableCell(signature) && length >= CDTABLECELL_SIZE) {
        // Only the two covered bits go and the rest stay: flags 0x0D become 0x01, so a coloured
        // cell remains marked as coloured.
        putU8(record, CDTABLECELL_FLAGS,
              (BYTE)(getU8(record, CDTABLECELL_FLAGS) & ~(kCoveredColumn | kCoveredRow)));
        putU8(record, CDTABLECELL_ROWSPAN, 1);
        putU8(record, CDTABLECELL_COLSPAN, 1);
        markModified(p);
      }
      return NOERROR;
    case QX_OP_CELL_BORDERS:
      cellBorders(record, signature, length, p);
      return NOERROR;
    case QX_OP_CELL_COLOR_WRITE:
      return cellColor(record, signature, length, p, work);
    default:
      return NOERROR;
  }
}

STATUS TableAndFieldAction(char* record, WORD signature, DWORD length, chunkprocess_info* p, record_step_info* work) {
  switch (p->action) {
    case QX_OP_CHANGE_TABLE:
    case QX_OP_MERGE_CELLS:
    case QX_OP_UNMERGE_CELLS:
    case QX_OP_CELL_BORDERS:
    case QX_OP_CELL_COLOR_WRITE:
      return TableEditAction(record, signature, length, p, work);
    case QX_OP_SORT_COLLECT:
    case QX_OP_SORT_ROWS:
      return SortKeyAction(record, signature, length, p);
    case QX_OP_RENDERED_NOTE:
    case QX_OP_APPEND_ROW:
      return FieldRenderAction(record, signature, length, p, work);
    case QX_OP_HTML_EDITOR:
    case QX_OP_NOT_SAVE_AS_MIME:
      return FieldEditorAction(record, signature, length, p, work);
    default:
      // An action code not listed above goes to the paragraph properties, so a new table or field
      // code needs its own case here, and a table edit also one in TableEditAction.
      return ParagraphPropertyAction(record, signature, length, p, work);
  }
}
