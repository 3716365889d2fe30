/*
 * Paragraph and table properties at the record: the paragraph style text,
 * the hide-when formula (read and set), the paragraph-definition id, the
 * style name, the table's fit to the window (read and set), a cell's edges,
 * the extreme margins, the cell colour, row labels (read and set), the
 * pass-through HTML markers inside a target, and the expansion of short
 * paragraph definitions to the full form.
 *
 * Reads answer the first record that has what they look for (the done
 * flag) and leave the answer in the session's result places; the edits
 * change the record in place or write records of their own and tell the
 * record step to write nothing more for the record.
 */
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/construct/generators.h"
#include "engine/records/boundary_edits.h"
#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"
#include "engine/records/table_field_actions.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/record_chain.h"
#include "engine/session/bytes.h"
#include "engine/session/qxtext.h"
#include "platform/cdrecords.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

using qxbytes::getU16;
using qxbytes::getU8;
using qxbytes::putU16;
using qxbytes::putU32;
using qxbytes::putU8;

// Set in a definition whose paragraphs are hidden by a formula; the formula itself stands in a
// separate hide record.
constexpr WORD kHideIf = 0x0800;
constexpr WORD kExtendedForm = 0x8000;
constexpr WORD kFitToWindow = 0x0001;
constexpr DWORD kPreTableFit = 0x00000001;
constexpr DWORD kPreTableForce = 0x00000040;
constexpr BYTE kCellHasColor = 0x01;
constexpr DWORD kLabelMost = 127;
/* A reference's id lands here above the paragraph-id base when its
 * definition is fetched anew. */
constexpr WORD kFetchedIdOffset = 1000;
/* The search flags with which a hidden paragraph's own definition is
 * fetched: from the current record, back, then forward. */
constexpr WORD kFetchFlags = QX_PABSEARCH_BACKWARD | QX_PABSEARCH_FROM_CURRENT | QX_PABSEARCH_FIRST;
// One byte each for signature and length, then two paragraph ids at offsets 2 and 4.
constexpr size_t kFormulaReferenceSize = 6;
// The fractional width that stands for the whole table: a cell with 14400 takes half of it.
constexpr double kFullRelativeWidth = 28800.0;

bool isTableBegin(WORD s) { return s == SIG_CDTABLEBEGIN || s == SIG_CDNESTEDTABLEBEGIN; }
bool isTableCell(WORD s) { return s == SIG_CDTABLECELL || s == SIG_CDNESTEDTABLECELL; }
bool isTableEnd(WORD s) { return s == SIG_CDTABLEEND || s == SIG_CDNESTEDTABLEEND; }

void markModified(chunkprocess_info* p) { p->output.item->Modified = 1; }

// Keeps an index inside the per-level arrays. A negative depth uses slot 0, and tables nested
// deeper than the last level share its slot.
DWORD levelIndex(LONG depth) {
  if (depth < 0) return 0;
  return depth > QX_WRITER_MAX_LEVEL ? QX_WRITER_MAX_LEVEL : (DWORD)depth;
}

/* A definition of any stored length as a zero-padded full copy. */
void fullCopy(BYTE* to, const char* record, DWORD length) {
  // Cleared first so that fields beyond a short record read as 0; a longer record is cut at the
  // full size.
  memset(to, 0, QX_PABDEF_HOST_SIZE);
  memcpy(to, record, length < QX_PABDEF_HOST_SIZE ? length : QX_PABDEF_HOST_SIZE);
}

/* Code 14: the style text of the target's first paragraph. */
void paragraphStyle(const char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  // The first definition or reference decides, and the done flag makes the rest of the walk pass
  // by.
  if (p->done || (signature != SIG_CDPABDEFINITION && signature != SIG_CDPABREFERENCE)) return;
  BYTE definition[QX_PABDEF_HOST_SIZE];
  BYTE* scratch = p->output.scratch_pabdef;
  if (signature == SIG_CDPABDEFINITION) {
    fullCopy(definition, record, length);
  } else {
    if (length < CDPABREFERENCE_SIZE) return;
    const WORD id = getU16(record, CDPABREFERENCE_PABID);
    bodycontext_info** loaded = RTItemLoadedRecords(p->output.item);
    // A reference holds only an id, so its definition is looked for backward from the current
    // record. The nearest one with that id wins.
    bodycontext_info* records = loaded != nullptr ? *loaded : nullptr;
    for (record_storage* n = GetPreviousCDRecord(records, p->current_record); n != nullptr;
         n = GetPreviousCDRecord(records, n)) {
      if (n->signature == SIG_CDPABDEFINITION && n->length >= CDPABDEFINITION_PABID + 2 &&
          getU16(n->data, CDPABDEFINITION_PABID) == id) {
        fullCopy(scratch, n->data, n->length);
        break;
      }
    }
    // When the search finds nothing, the definition the walk already has in its scratch area is
    // used.
    memcpy(definition, scratch, QX_PABDEF_HOST_SIZE);
  }
  char* out = p->session->message3;
  out[0] = '\0';
  // Number 2 is passed on as the switch that leaves out default settings.
  DumpParagraph(nullptr, reinterpret_cast<const char*>(definition), out, (int)p->number2);
  p->done = 1;
}

/* Code 24: the compiled formula of the first hide record. */
void hideFormula(const char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  if (p->done || signature != SIG_CDPABHIDE || length < CDPABHIDE_SIZE) return;
  LSXLsiSession* session = p->session;
  // The formula is what follows the fixed part of the record. It is cut so that the closing zero
  // still fits the buffer.
  DWORD n = length - CDPABHIDE_SIZE;
  if (n > QX_SCRATCH_TEXT_SIZE - 2) n = QX_SCRATCH_TEXT_SIZE - 2;
  memcpy(session->scratch_text, record + CDPABHIDE_SIZE, n);
  session->scratch_text[n] = '\0';
  // The length is kept beside the bytes because a compiled formula is binary and may contain
  // zeros. setHideFormula reads a length of 0 as no formula.
  session->scratch_text_length = (WORD)n;
  p->done = 1;
}

// Only this one bit changes; the other flags keep their values.
void setHideBit(BYTE* definition, bool formula) {
  const WORD flags = getU16(definition, CDPABDEFINITION_FLAGS);
  putU16(definition, CDPABDEFINITION_FLAGS, formula ? (WORD)(flags | kHideIf) : (WORD)(flags & ~kHideIf));
}

STATUS writeDefinition(chunkprocess_info* p, const BYTE* definition) {
  // The length word is used only when it lies between the fixed part and the full size. Anything
  // else is written as a full 92 bytes.
  DWORD n = getU16(definition, CD_WORD_LENGTH);
  if (n < CDPABDEFINITION_SIZE || n > QX_PABDEF_HOST_SIZE) n = QX_PABDEF_HOST_SIZE;
  return CopyCDUpdated(reinterpret_cast<const char*>(definition), SIG_CDPABDEFINITION, n, &p->output);
}

STATUS writeReference(chunkprocess_info* p, char* record) {
  return CopyCDUpdated(record, SIG_CDPABREFERENCE, CDPABREFERENCE_SIZE, &p->output);
}

/* Whether a reference names a definition the walk set aside (or the one
 * the target's first paragraph had). */
bool namesSetAside(chunkprocess_info* p, WORD id) {
  // An old id of 0 means that no first paragraph has been handled yet, so it must not match a
  // reference with id 0.
  if (id == p->old_pab_id && p->old_pab_id != 0) return true;
  _internal_SESS* s = p->session->internal;
  // Bounded by the size of the list as well as by its count, and empty places are skipped.
  for (DWORD i = 0; i < s->saved_record_count && i < QX_SAVED_RECORDS_MAX; ++i) {
    const BYTE* saved = static_cast<const BYTE*>(s->saved_records[i]);
    if (saved != nullptr && getU16(saved, CDPABDEFINITION_PABID) == id) return true;
  }
  return false;
}

/* Code 25: the target's paragraphs hidden by the compiled formula in the
 * scratch text (none: shown again). */
STATUS setHideFormula(char* record, WORD signature, DWORD length, chunkprocess_info* p, record_step_info* work) {
  // Old hide records are dropped, definitions are changed as they pass, and references are pointed
  // at hidden definitions. The first reference of a narrower target sets up the ids that later
  // ones are compared with, so the records must arrive in item order.
  LSXLsiSession* session = p->session;
  const bool formula = session->scratch_text_length != 0;
  const bool everything = p->chunk == nullptr || p->chunk->target_type == 0;
  cdoutput_info* out = &p->output;
  if (signature == SIG_CDPABHIDE || signature == SIG_CDPABFORMULAREF) {
    // The old formula and its links must not be copied, or they would stand beside the new ones.
    work->to_copy = 0;
    return NOERROR;
  }
  if (signature == SIG_CDPABDEFINITION) {
    if (length < CDPABDEFINITION_FLAGS + 2) return NOERROR;
    BYTE* definition = reinterpret_cast<BYTE*>(record);
    if (!everything) {
      // Read before the list grows, so that it is the place this definition takes. With a last id
      // of 10 and an empty list the new id is 12, and the next one set aside gets 13.
      const DWORD count = session->internal->saved_record_count;
      // The unchanged definition has to be set aside before the id and the hide bit are written,
      // because paragraphs outside the target still need it. If that fails, the definition is
      // changed under its own id.
      if (SetAsidePABDefinition(session, record, length, 0) == NOERROR) {
        const WORD id = (WORD)(p->last_pab_id + count + 2);
        putU16(definition, CDPABDEFINITION_PABID, id);
        p->replacement_pab_id = id;
      }
    }
    setHideBit(definition, formula);
    // The definition is written right here, so the record step must not write it a second time.
    work->to_copy = 0;
    markModified(p);
    STATUS st = CopyCDUpdated(record, SIG_CDPABDEFINITION, length, out);
    if (st != NOERROR) return st;
    // The hide record follows its definition and names the definition's id. It is written only
    // when there is a formula and the walk has no hide record yet.
    if (!p->hide_record && formula) return WriteHideRecord(p, getU16(definition, CDPABDEFINITION_PABID));
    return NOERROR;
  }
  if (signature != SIG_CDPABREFERENCE || length < CDPABREFERENCE_SIZE) return NOERROR;

  BYTE* reference = reinterpret_cast<BYTE*>(record);
  const WORD id = getU16(reference, CDPABREFERENCE_PABID);
  // Once a hide record exists, further paragraphs do not repeat the formula. They are tied to it
  // by a link record.
  if (p->hide_record) {
    if (!everything) {
      if (namesSetAside(p, id)) {
        // A paragraph of the definition the target's edit rewrote shares
        // the rewritten definition.
        WORD to = p->replacement_pab_id;
        if (to == 0) to = id == p->old_pab_id ? p->hide_pab_id : (WORD)(id + p->last_pab_id);
        putU16(reference, CDPABREFERENCE_PABID, to);
      } else {
        // The definition lies outside the target, so a copy is hidden instead. The search goes
        // backward from the current record and stops at the first match; without one, the default
        // definition of RetrievePABDEF is used.
        RetrievePABDEF(id, kFetchFlags, p);
        BYTE* fetched = p->retrieved_pabdef;
        // The offset of 1000 keeps these ids apart from the ones counted by the set-aside list.
        // With a last id of 40, paragraph id 7 becomes 1047.
        const WORD to = (WORD)(p->last_pab_id + id + kFetchedIdOffset);
        putU16(fetched, CDPABDEFINITION_PABID, to);
        setHideBit(fetched, formula);
        // The copy is written before the reference, so that the definition is already there when
        // the reference names it.
        STATUS st = writeDefinition(p, fetched);
        if (st != NOERROR) return st;
        putU16(reference, CDPABREFERENCE_PABID, to);
      }
    }
    work->to_copy = 0;
    markModified(p);
    STATUS st = writeReference(p, record);
    if (st != NOERROR) return st;
    const WORD now = getU16(reference, CDPABREFERENCE_PABID);
    // A reference that now names the hidden definition itself needs no link. Any other id gets
    // one: first the id that has the formula, then its own.
    if (formula && now != p->hide_pab_id) {
      BYTE link[kFormulaReferenceSize] = {};
      // This record has a byte-sized signature and length, so the two header bytes are set one by
      // one.
      putU8(link, CD_SIGNATURE, (BYTE)SIG_CDPABFORMULAREF);
      putU8(link, CD_BYTE_LENGTH, (BYTE)kFormulaReferenceSize);
      putU16(link, 2, p->hide_pab_id);
      putU16(link, 4, now);
      st = CopyCDUpdated(reinterpret_cast<const char*>(link), SIG_CDPABFORMULAREF, kFormulaReferenceSize, out);
    }
    return st;
  }
  // On the whole item the definitions were changed under their own ids, so a reference is still
  // right and the record step copies it.
  if (everything) return NOERROR;

  // The first paragraph of the target: its definition, hidden, under a
  // new id.
  BYTE* scratch = out->scratch_pabdef;
  const DWORD level = levelIndex((LONG)out->level);
  // Inside a table the column's own recorded definition is the one in force. The column is checked
  // against the array size, and the signature shows whether a definition was recorded at all.
  if (out->in_table[level] && out->column[level] < QX_WRITER_COLUMNS) {
    const BYTE* column = ColumnSlot(out, level, out->column[level]);
    if (getU16(column, CD_SIGNATURE) == SIG_CDPABDEFINITION) memcpy(scratch, column, QX_PABDEF_HOST_SIZE);
  }
  setHideBit(scratch, formula);
  const WORD to = (WORD)(p->last_pab_id + session->internal->saved_record_count + 2);
  putU16(scratch, CDPABDEFINITION_PABID, to);
  out->pab_counter = to;
  // Kept for the later references, which are linked to this id.
  p->hide_pab_id = to;
  work->to_copy = 0;
  markModified(p);
  STATUS st = writeDefinition(p, scratch);
  if (st != NOERROR) return st;
  // The id the paragraph had before. Later references with the same id are recognised by it in
  // namesSetAside.
  p->old_pab_id = id;
  // The order in the output is definition, hide record, reference, so each record names something
  // already written.
  putU16(reference, CDPABREFERENCE_PABID, to);
  if (formula) {
    st = WriteHideRecord(p, to);
    if (st != NOERROR) return st;
  }
  st = writeReference(p, record);
  // This id was used without adding to the set-aside list, so the base moves up instead. If 12
  // came from base 10 and an empty list, the next id is 11 + 0 + 2 = 13 and not 12 again.
  ++p->last_pab_id;
  return st;
}

/* Code 34: the table's fit to the window (number 2 on or off). */
void setTableFit(char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  // Works on one record at a time: the begin records get the flags and reset the level's state,
  // the cells are laid out from that state, and the end record clears it.
  const bool on = p->number2 != 0;
  OmbryRTItem* item = p->output.item;
  const bool force = item->internal != nullptr && item->internal->ForceToWindow != 0;
  if (signature == SIG_CDPRETABLEBEGIN && length >= CDPRETABLEBEGIN_FLAGS + 4) {
    DWORD flags = qxbytes::getU32(record, CDPRETABLEBEGIN_FLAGS);
    if (on) {
      flags |= kPreTableFit;
      if (force) flags |= kPreTableForce;
    } else {
      // Turning the fit off clears the force bit too, whatever the item says.
      flags &= ~(kPreTableFit | kPreTableForce);
    }
    putU32(record, CDPRETABLEBEGIN_FLAGS, flags);
    markModified(p);
    return;
  }
  if (isTableBegin(signature) && length >= CDTABLEBEGIN_FLAGS + 2) {
    const DWORD level = levelIndex(p->input_table_depth);
    // Cells are laid out anew only on a level with this marker, and without force their margins
    // stay as they are.
    p->fit_marker[level] = force ? 1 : 0;
    p->running_right_edge[level] = 0;
    const WORD flags = getU16(record, CDTABLEBEGIN_FLAGS);
    putU16(record, CDTABLEBEGIN_FLAGS, on ? (WORD)(flags | kFitToWindow) : (WORD)(flags & ~kFitToWindow));
    markModified(p);
    return;
  }
  if (isTableCell(signature) && length >= CDTABLECELL_SIZE) {
    const DWORD level = levelIndex(p->input_table_depth);
    if (!p->fit_marker[level]) return;
    // A cell of 7200 is a quarter of the table. With a default width of 9360 it gets 2340, so a
    // first cell starting at 1440 ends at 3780.
    const double share = getU16(record, CDTABLECELL_FRACTWIDTH) / kFullRelativeWidth;
    const double width = std::rint(share * (double)item->DefaultTableWidth);
    WORD left = getU16(record, CDTABLECELL_LEFTMARGIN);
    // Only the first column keeps its own left margin. Later cells start where the one before
    // ended, which leaves no gaps or overlaps in the row.
    if (getU8(record, CDTABLECELL_COLUMN) != 0) left = p->running_right_edge[level];
    const double right = left + width;
    // The sum can exceed a 16-bit field, so it is held at the limit instead of wrapping round to a
    // small margin.
    const WORD edge = right > 0xFFFF ? (WORD)0xFFFF : right < 0 ? (WORD)0 : (WORD)right;
    putU16(record, CDTABLECELL_LEFTMARGIN, left);
    putU16(record, CDTABLECELL_RIGHTMARGIN, edge);
    p->running_right_edge[level] = edge;
    markModified(p);
    return;
  }
  // At the end record the depth is one less than the table's own, so one is added to reach the
  // slot used by its cells.
  if (isTableEnd(signature)) p->fit_marker[levelIndex(p->input_table_depth + 1)] = 0;
}

/* Code 36: the least left and the greatest right margin, 0 for none. */
void extremeMargins(const char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  WORD left = 0;
  WORD right = 0;
  if (isTableCell(signature) && length >= CDTABLECELL_RIGHTMARGIN + 2) {
    left = getU16(record, CDTABLECELL_LEFTMARGIN);
    right = getU16(record, CDTABLECELL_RIGHTMARGIN);
  } else if (signature == SIG_CDPABDEFINITION && length >= CDPABDEFINITION_RIGHTMARGIN + 2) {
    left = getU16(record, CDPABDEFINITION_LEFTMARGIN);
    right = getU16(record, CDPABDEFINITION_RIGHTMARGIN);
  } else {
    return;
  }
  // There is no done flag here, since every record may move the limits. A margin of 0 is passed
  // over, and a minimum of 0 means none yet: lefts of 1440, 0 and 720 leave 720.
  if (right != 0 && right > p->max_right_margin) p->max_right_margin = right;
  if (left != 0 && (p->min_left_margin == 0 || left < p->min_left_margin)) p->min_left_margin = left;
}

/* Code 38: the first cell's colour index, and the RGB of a cell colour. */
void cellColor(const char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  _internal_SESS* s = p->session->internal;
  if (isTableCell(signature) && length >= CDTABLECELL_SIZE) {
    // Only the first cell counts, with or without a colour. Without the colour flag the session's
    // index stays as it was.
    if (p->done) return;
    p->done = 1;
    if (getU8(record, CDTABLECELL_FLAGS) & kCellHasColor) s->cell_color_index = getU16(record, CDTABLECELL_BACKCOLOR);
    return;
  }
  // The cell before it has already set the done flag, so a colour is also taken while the stored
  // one is still 0. The first non-zero colour then stays.
  if (signature == SIG_CDTABLECELL_COLOR && length >= CDCOLOR_SIZE && (s->cell_color == 0 || !p->done)) {
    p->done = 1;
    const BYTE* value = reinterpret_cast<const BYTE*>(record) + CDCOLOR_VALUE;
    // Red goes in the lowest byte: red 255, green 128 and blue 0 give 0x000080FF.
    s->cell_color = (DWORD)value[COLOR_VALUE_BLUE] << 16 | (DWORD)value[COLOR_VALUE_GREEN] << 8 |
                    value[COLOR_VALUE_RED];
  }
}

/* A label within its record: at most 127 characters. */
DWORD labelLength(const char* record, DWORD length) {
  if (length <= CDTABLELABEL_LABEL) return 0;
  DWORD room = length - CDTABLELABEL_LABEL;
  if (room > kLabelMost) room = kLabelMost;
  // The search for the closing zero stops at the end of the record, so a label that fills its
  // field needs no terminator.
  return (DWORD)strnlen(record + CDTABLELABEL_LABEL, room);
}

/* Text 1 as a label: at most number 2 bytes, its own length and 127, cut
 * after its last whole character. */
DWORD newLabelLength(const chunkprocess_info* p) {
  // No text, or a number 2 of 0 or less, gives an empty label.
  if (p->text1 == nullptr || p->number2 <= 0) return 0;
  const size_t given = strnlen(p->text1, (size_t)p->number2);
  // Cutting at a plain byte count could split a multi-byte character, so the cut is left to a
  // routine that respects them.
  return (DWORD)qxtext::CutBytes(std::string_view(p->text1, given), kLabelMost);
}

/* Code 42: the rows of the target's table get text 1 as their label. */
STATUS setRowLabel(char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  // Rows of tables nested in the target, or of tables around it, lie at another depth and are left
  // alone.
  if (p->input_table_depth != p->target_table_depth) return NOERROR;
  if (signature == SIG_CDTABLELABEL) {
    if (p->done || length < CDTABLELABEL_LABEL + CDTABLELABEL_LABEL_SIZE) return NOERROR;
    const DWORD n = newLabelLength(p);
    // The whole field is cleared first, so nothing of a longer old label stays behind a shorter
    // new one.
    memset(record + CDTABLELABEL_LABEL, 0, CDTABLELABEL_LABEL_SIZE);
    if (n != 0) memcpy(record + CDTABLELABEL_LABEL, p->text1, n);
    p->done = 1;
    markModified(p);
    return NOERROR;
  }
  if (!isTableCell(signature) || length <= CDTABLECELL_COLUMN) return NOERROR;
  const BYTE column = getU8(record, CDTABLECELL_COLUMN);
  if (column == 0) {
    // Column 0 begins a new row, so the question whether the row has a label is open again.
    p->done = 0;
    return NOERROR;
  }
  // Reaching column 1 with the flag still clear means that no label came after the first cell. One
  // is generated now, ahead of this cell, which the record step has yet to write.
  if (column != 1 || p->done) return NOERROR;
  p->done = 1;
  markModified(p);
  return GenerateTabLabel(0, p->text1, (WORD)newLabelLength(p), &p->output);
}

/* Code 48: pass-through markers inside the target. */
void passthruMarkers(WORD signature, chunkprocess_info* p, record_step_info* work) {
  if (signature != SIG_CDHTMLBEGIN && signature != SIG_CDHTMLEND) return;
  // With number 1 at 0 all markers are dropped, and the output state remembers which kind came
  // last.
  if (p->number1 == 0) {
    p->output.html_open = signature == SIG_CDHTMLBEGIN ? 1 : 0;
    work->to_copy = 0;
    return;
  }
  const record_storage* node = p->current_record;
  // Otherwise a begin marker stays only as the very first record and an end marker only as the
  // very last. Inner pairs vanish and one outer pair is left.
  if (signature == SIG_CDHTMLBEGIN && !(node != nullptr && node->record_number == 1)) work->to_copy = 0;
  if (signature == SIG_CDHTMLEND && !(node != nullptr && node->next == nullptr)) work->to_copy = 0;
}

/* Code 69: a short definition in the full 92-byte form. */
void expandDefinition(const char* record, WORD signature, DWORD length, chunkprocess_info* p,
                      record_step_info* work) {
  // A definition already in full length needs nothing, and one shorter than its header cannot be
  // read.
  if (signature != SIG_CDPABDEFINITION || length >= QX_PABDEF_HOST_SIZE || length < CD_WSIG_SIZE) return;
  // Built in the scratch area, so the loaded record keeps its short form and its own length.
  BYTE* expanded = reinterpret_cast<BYTE*>(p->record_scratch);
  fullCopy(expanded, record, length);
  // The copy brought the old length word with it, which would make readers stop before the added
  // fields.
  putU16(expanded, CD_WORD_LENGTH, QX_PABDEF_HOST_SIZE);
  putU16(expanded, CDPABDEFINITION_FLAGS2, (WORD)(getU16(expanded, CDPABDEFINITION_FLAGS2) | kExtendedForm));
  putU32(expanded, CDPABDEFINITION_EXTENSION, 1);
  putU32(expanded, CDPABDEFINITION_EXTENSIONFLAGS, 4);
  work->to_write = p->record_scratch;
  work->to_copy = QX_PABDEF_HOST_SIZE;
}

}  // namespace

// Called record by record. State such as the done flag, the margins and the ids lives in the
// process between calls, so one walk must keep the same process and action throughout.
STATUS ParagraphPropertyAction(char* record, WORD signature, DWORD length, chunkprocess_info* p,
                               record_step_info* work) {
  LSXLsiSession* session = p->session;
  _internal_SESS* s = session->internal;
  switch (p->action) {
    case QX_OP_PARAGRAPH_STYLE:
      paragraphStyle(record, signature, length, p);
      return NOERROR;
    case QX_OP_HIDE_FORMULA:
      hideFormula(record, signature, length, p);
      return NOERROR;
    case QX_OP_HIDE_FORMULA_WRITE:
      return setHideFormula(record, signature, length, p, work);
    case QX_OP_PABID: {
      if (p->done) return NOERROR;
      // Each of the three kinds keeps the id at its own offset. An offset of 0 means that the
      // record has no id to give.
      DWORD at = 0;
      if (signature == SIG_CDPABDEFINITION) at = CDPABDEFINITION_PABID;
      if (signature == SIG_CDPABREFERENCE) at = CDPABREFERENCE_PABID;
      if (signature == SIG_CDSTYLENAME) at = CDSTYLENAME_PABID;
      if (at == 0 || length < at + 2) return NOERROR;
      s->last_pab_id = getU16(record, at);
      p->done = 1;
      return NOERROR;
    }
    case QX_OP_STYLE_NAME: {
      if (p->done || signature != SIG_CDSTYLENAME || length < CDSTYLENAME_NAME) return NOERROR;
      // The name ends at a zero or at the end of the record, and it is cut to leave room for the
      // closing zero.
      DWORD n = (DWORD)strnlen(record + CDSTYLENAME_NAME, length - CDSTYLENAME_NAME);
      if (n > QX_MESSAGE_BUFFER_SIZE - 1) n = QX_MESSAGE_BUFFER_SIZE - 1;
      memcpy(session->message1, record + CDSTYLENAME_NAME, n);
      session->message1[n] = '\0';
      p->done = 1;
      return NOERROR;
    }
    case QX_OP_TABLE_FIT:
      // Nested tables have another signature and are not asked; the first outer table gives the
      // answer.
      if (p->done || signature != SIG_CDTABLEBEGIN || length < CDTABLEBEGIN_FLAGS + 2) return NOERROR;
      snprintf(session->message1, QX_MESSAGE_BUFFER_SIZE, "%s",
               (getU16(record, CDTABLEBEGIN_FLAGS) & kFitToWindow) ? "TRUE" : "FALSE");
      p->done = 1;
      return NOERROR;
    case QX_OP_TABLE_FIT_WRITE:
      setTableFit(record, signature, length, p);
      return NOERROR;
    case QX_OP_CELL_EXTENTS:
      if (!isTableCell(signature) || length < CDTABLECELL_RIGHTMARGIN + 2) return NOERROR;
      // A range whose end lies before its start selects no cell.
      if (p->number3 < p->number1 || p->number4 < p->number2) return NOERROR;
      // Numbers 1 and 2 count from 1 and the record counts from 0, so row 1 and column 1 match a
      // stored 0 and 0. The done flag is not set, so a later cell at the same place replaces the
      // result.
      if (getU8(record, CDTABLECELL_ROW) + 1 == p->number1 && getU8(record, CDTABLECELL_COLUMN) + 1 == p->number2) {
        s->cell_left = getU16(record, CDTABLECELL_LEFTMARGIN);
        s->cell_right = getU16(record, CDTABLECELL_RIGHTMARGIN);
      }
      return NOERROR;
    case QX_OP_MARGINS:
      extremeMargins(record, signature, length, p);
      return NOERROR;
    case QX_OP_CELL_COLOR:
      cellColor(record, signature, length, p);
      return NOERROR;
    case QX_OP_ROW_LABEL: {
      if (p->done || signature != SIG_CDTABLELABEL) return NOERROR;
      // A record too short to hold a label gives 0, and the answer is then an empty text.
      const DWORD n = labelLength(record, length);
      memcpy(session->message1, record + CDTABLELABEL_LABEL, n);
      session->message1[n] = '\0';
      p->done = 1;
      return NOERROR;
    }
    case QX_OP_ROW_LABEL_WRITE:
      return setRowLabel(record, signature, length, p);
    case QX_OP_PASSTHRU_WRITE:
      passthruMarkers(signature, p, work);
      return NOERROR;
    case QX_OP_EXPAND_PABDEFS:
      expandDefinition(record, signature, length, p, work);
      return NOERROR;
    default:
      return NOERROR;
  }
}
