/*
 * The record write path (CopyCDUpdated): the structure work on each record
 * (paragraph-definition numbering, table levels, cells and margin fitting,
 * hotspots, pass-through HTML, text state) and its append to the item's
 * output chain; or, while an HTML import runs, its hand-over to the import.
 */
#include "engine/session/record_writer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/session/import_output.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/record_arena.h"
#include "engine/session/record_chain.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/nsfnote.h"
#include "qxplenimar/rtitem.h"

DWORD allow_save_with_defects;
WORD cdoutput_previous_signature;

namespace {

using qxbytes::getU16;
using qxbytes::getU8;
using qxbytes::putU16;
using qxbytes::putU8;

constexpr const char* kFileTag = "recwrite";
/* Bytes behind a record that are cleared in the scratch copy, so that the
 * fields of a short record read as zero. */
constexpr DWORD kScratchClear = 128;
/* How far ahead of a shared record, in the lender's arena, its walk asks
 * for memory: a few records of a large body, below a block of the arena. */
constexpr uintptr_t kReadAhead = 3072;
/* Cell flags that keep the margins of the cell's paragraphs as they are. */
constexpr BYTE kCellKeepsMargins = 0x04 | 0x08;
constexpr BYTE kCellBordersInWord = 0x02;
constexpr WORD kPabFittedFlags = 0x0184;

bool isTableBegin(WORD s) { return s == SIG_CDTABLEBEGIN || s == SIG_CDNESTEDTABLEBEGIN; }
bool isTableCell(WORD s) { return s == SIG_CDTABLECELL || s == SIG_CDNESTEDTABLECELL; }
bool isTableEnd(WORD s) { return s == SIG_CDTABLEEND || s == SIG_CDNESTEDTABLEEND; }
bool isResource(WORD s) {
  return s == SIG_CDRESOURCE_FF5A || s == SIG_CDRESOURCE_FF71 || s == SIG_CDRESOURCE_FF78 || s == SIG_CDRESOURCE;
}
bool enclosesText(const char* r) { return getU16(r, CDBEGIN_SIGNATURE) == SIG_CDTEXT; }
bool defectsAllowed() { return allow_save_with_defects == 1; }

/* Fixed size of the byte-header records whose fields the structure work
 * reads and writes (0 for the others). */
DWORD structureFixedSize(WORD s) {
  if (s == SIG_CDPABREFERENCE) return CDPABREFERENCE_SIZE;
  if (isTableBegin(s)) return CDTABLEBEGIN_SIZE;
  if (isTableCell(s)) return CDTABLECELL_SIZE;
  return 0;
}

void post(LSXLsiSession* session, const char* text) {
  snprintf(session->message1, sizeof session->message1, "%s", text);
  OmbryPostMessage(session->message1);
}

STATUS structureFailure(cdoutput_info* out, const char* text) {
  out->error = ENGERR_WRITER;
  post(out->session, text);
  return ERR_CD_STRUCTURE;
}

WORD clampMargin(int value) { return (WORD)(value < 0 ? 0 : (value > 0xFFFF ? 0xFFFF : value)); }

/* Cell geometry of a level: where the paragraphs of the current cell go. */
WORD fitLeft(const cdoutput_info* out, DWORD level) {
  return clampMargin(out->cell_left[level] + out->table_left[level]);
}
WORD fitRight(const cdoutput_info* out, DWORD level) {
  return clampMargin((int)out->cell_right[level] - (int)out->table_left[level]);
}

void setSlotGeometry(BYTE* slot, WORD left, WORD right) {
  putU16(slot, CDPABDEFINITION_LEFTMARGIN, left);
  putU16(slot, CDPABDEFINITION_RIGHTMARGIN, right);
  putU16(slot, CDPABDEFINITION_FIRSTLINELEFT, left);
}

/* A resumed walk (cdoutput_info::resumed): the record of the node being
 * adopted is that node, when it is the chain's next one and the writer
 * leaves it as it stands; a new record is one only once every node of the
 * chain is taken. True when the call is answered here (st: 0, or the
 * divergence); false for a new record, which goes behind the chain. */
bool takeInPlace(cdoutput_info* out, bodycontext_info* context, const char* bytes, WORD signature, DWORD length,
                 const char* shared, STATUS* st) {
  record_storage* last = context->last_written;
  record_storage* expected = last != nullptr ? last->next : context->first_record;
  record_storage* node = out->adopt;
  out->adopt = nullptr;
  if (node == nullptr && expected == nullptr) return false;
  if (node == nullptr || node != expected || node->signature != signature || node->length != length ||
      (shared != node->data && memcmp(node->data, bytes, length) != 0)) {
    *st = QX_WRITER_RESUME_DIVERGED;
    return true;
  }
  context->last_written = node;
  ++out->adopted;
  *st = NOERROR;
  return true;
}

/* A node that the writer appends itself rather than a copy of its record
 * (CopyCDRecordNodeOver), with the arena of its memory, which the output's
 * context takes over with the first node taken. */
struct handover {
  record_storage* node;
  record_arena** arena;
  bool taken;
};

/* Appends a copy of bytes as a new node behind the last node written; or,
 * with shared (the record of a node of the output's lender), a node that
 * names those bytes; or, with given, the given node holding the bytes. */
STATUS appendNode(cdoutput_info* out, bodycontext_info* context, const char* bytes, WORD signature, DWORD length,
                  const char* shared = nullptr, handover* given = nullptr) {
  if (out->resumed != nullptr && context == out->resumed) {
    STATUS st = NOERROR;
    if (takeInPlace(out, context, bytes, signature, length, shared, &st)) return st;
  }
  if (context->last_written != nullptr && context->last_written->record_number >= QX_RECORD_NUMBER_MAX) {
    AddInLogMessageText("More than %ld rich text records written at %d in %s", ERR_TOO_BIG,
                        (long)QX_RECORD_NUMBER_MAX, __LINE__, kFileTag);
    return ERR_TOO_BIG;
  }
  // Node and record are one piece of the chain's arena, freed with the
  // chain; a shared record stays the lender's piece, which the arena keeps
  // once the new chain replaces the lender (the node has no piece of its
  // own to give back).
  record_storage* node =
      given != nullptr ? given->node : NewArenaNode(&context->arena, shared != nullptr ? 0 : length);
  if (node == nullptr) {
    AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, __LINE__, kFileTag);
    return ERR_MEMORY;
  }
  if (given != nullptr) {
    // The node's memory becomes the chain's before the node joins it.
    ArenaTakeOver(&context->arena, given->arena);
    given->taken = true;
    node->next = node->previous = nullptr;
    node->flags = RECORD_FLAG_ARENA_NODE | RECORD_FLAG_OWN_PIECE;
    memmove(node->data, bytes, length);
    if (length & 1) node->data[length] = 0;
  } else if (shared != nullptr) {
    // Its pad byte is zero already.
    node->data = const_cast<char*>(shared);
    out->lent = 1;
  } else {
    memcpy(node->data, bytes, length);
    if (length & 1) node->data[length] = 0;
  }
  ArenaCountRecordBytes(context->arena, length);
  node->signature = signature;
  node->length = length;
  if (out->session->internal->engine_switch) node->flags |= RECORD_FLAG_MARKED;

  record_storage* after = context->last_written;
  if (after == nullptr) {
    after = context->first_record;
    while (after != nullptr && after->next != nullptr) after = after->next;
  }
  if (after == nullptr) {
    context->first_record = node;
    node->record_number = 1;
  } else if (after == out->resumed_last && context == out->resumed) {
    // The chain read stays closed until the walk is committed.
    node->previous = after;
    node->record_number = after->record_number + 1;
  } else {
    after->InsertRecordAfter(node);
    node->record_number = after->record_number + 1;
  }
  context->last_written = node;
  return NOERROR;
}

/* Puts bytes of the writer's own into the segment at the cursor. */
void writeToSegment(cdoutput_info* out, const void* bytes, DWORD length) {
  if (out->segment_start == nullptr) return;
  DWORD used = (DWORD)(out->segment_cursor - out->segment_start);
  if (used + length > out->segment_capacity) return;
  memcpy(out->segment_cursor, bytes, length);
  out->segment_cursor += length;
}

/* The set-aside paragraph definitions of the session (kept by the record
 * engine): index of the one with the PAB id, or -1. */
int findSetAside(_internal_SESS* s, WORD pabId) {
  DWORD count = s->saved_record_count < QX_SAVED_RECORDS_MAX ? s->saved_record_count : QX_SAVED_RECORDS_MAX;
  for (DWORD i = 0; i < count; ++i) {
    if (s->saved_records[i] != nullptr && getU16(s->saved_records[i], CDPABDEFINITION_PABID) == pabId) return (int)i;
  }
  return -1;
}

void removeSetAside(LSXLsiSession* session, int index) {
  _internal_SESS* s = session->internal;
  OmbryDeallocatePtr(session, s->saved_records[index]);
  for (DWORD i = (DWORD)index; i + 1 < s->saved_record_count; ++i) s->saved_records[i] = s->saved_records[i + 1];
  s->saved_records[s->saved_record_count - 1] = nullptr;
  --s->saved_record_count;
}

void pabDefinition(cdoutput_info* out, BYTE* r) {
  const DWORD L = out->level;
  WORD id = getU16(r, CDPABDEFINITION_PABID);
  if (out->pending_pab != 0) {
    id = out->pending_pab;
    out->pending_pab = 0;
  } else if (id == 0) {
    id = ++out->pab_counter;
  }
  putU16(r, CDPABDEFINITION_PABID, id);

  if (out->in_table[L] && (!out->margin_fitting || out->exact_fit[L])) {
    const bool exact = out->exact_fit[L] != 0;
    const WORD left = fitLeft(out, L);
    const WORD right = fitRight(out, L);
    if (!out->cell_flagged[L] && !out->cell_spans[L]) {
      WORD margin = getU16(r, CDPABDEFINITION_LEFTMARGIN);
      WORD first = getU16(r, CDPABDEFINITION_FIRSTLINELEFT);
      putU16(r, CDPABDEFINITION_LEFTMARGIN, exact || margin < left ? left : margin);
      putU16(r, CDPABDEFINITION_FIRSTLINELEFT, exact || first < left ? left : first);
    }
    if (!out->cell_flagged[L]) {
      WORD margin = getU16(r, CDPABDEFINITION_RIGHTMARGIN);
      putU16(r, CDPABDEFINITION_RIGHTMARGIN, exact || margin > right ? right : margin);
    }
    putU16(r, CDPABDEFINITION_FLAGS, getU16(r, CDPABDEFINITION_FLAGS) | kPabFittedFlags);
  }
  out->pab_counter = id;

  if (out->in_table[L] && out->cell_started[L]) {
    const WORD column = out->column[L];
    // Columns beyond the slots keep no copy.
    if (out->row[L] == 0 && column < QX_WRITER_COLUMNS) {
      BYTE* slot = WritableColumnSlot(out, L, column);
      memcpy(slot, r, QX_PABDEF_HOST_SIZE);
      if (!(out->margin_fitting && !out->exact_fit[L])) setSlotGeometry(slot, fitLeft(out, L), fitRight(out, L));
    }
    out->cell_started[L] = 0;
  }

  int index;
  while ((index = findSetAside(out->session->internal, id)) >= 0) removeSetAside(out->session, index);
}

STATUS pabReference(cdoutput_info* out, bodycontext_info* context, BYTE* r) {
  const DWORD L = out->level;
  WORD id;
  if (out->pending_pab != 0) {
    id = out->pending_pab;
    out->pending_pab = 0;
    out->saved_pab = 0;
  } else if (out->saved_pab != 0) {
    id = out->saved_pab;
    out->saved_pab = 0;
  } else {
    id = getU16(r, CDPABREFERENCE_PABID);
    if (id == 0) {
      if (out->pab_counter == 0) out->pab_counter = 1;
      id = out->pab_counter;
    }
  }
  putU16(r, CDPABREFERENCE_PABID, id);
  if (out->in_table[L]) out->last_reference[L] = id;
  putU8(r, CD_SIGNATURE, (BYTE)SIG_CDPABREFERENCE);

  int index = findSetAside(out->session->internal, id);
  if (index >= 0) {
    // The definition the reference names was set aside: it comes back first.
    const char* definition = static_cast<const char*>(out->session->internal->saved_records[index]);
    DWORD length = getU16(definition, CD_WORD_LENGTH);
    if (length < CD_WSIG_SIZE || length > QX_PABDEF_HOST_SIZE) length = QX_PABDEF_HOST_SIZE;
    STATUS st = appendNode(out, context, definition, SIG_CDPABDEFINITION, length);
    if (st != NOERROR) return st;
    writeToSegment(out, definition, length);
    removeSetAside(out->session, index);
  }
  return NOERROR;
}

STATUS tableBegin(cdoutput_info* out, bodycontext_info* context, BYTE* r) {
  const DWORD L = out->level;
  memcpy(out->saved_pabdef[L], out->scratch_pabdef, QX_PABDEF_HOST_SIZE);
  out->saved_companion[L] = out->scratch_companion;
  out->in_table[L] = 1;
  out->no_cell[L] = 1;
  out->cell_started[L] = 0;
  out->row_counter[L] = 0;
  out->row[L] = 0;
  out->column[L] = 0;
  out->table_pab[L] = out->pab_counter;
  // The V4 inter-cell space: where a cell's paragraphs start inside it.
  out->table_left[L] = getU16(r, CDTABLEBEGIN_V4HORIZSPACE);

  const WORD previous = cdoutput_previous_signature;
  if (previous != SIG_CDPARAGRAPH && previous != SIG_CDEND && previous != SIG_CDPRETABLEBEGIN) {
    // A table starts a paragraph. The break goes into the chain as well, so
    // that the saved body carries it.
    static const char kParagraph[CDPARAGRAPH_SIZE] = {(char)SIG_CDPARAGRAPH, CDPARAGRAPH_SIZE};
    writeToSegment(out, kParagraph, CDPARAGRAPH_SIZE);
    STATUS st = appendNode(out, context, kParagraph, SIG_CDPARAGRAPH, CDPARAGRAPH_SIZE);
    if (st != NOERROR) return st;
    cdoutput_previous_signature = SIG_CDPARAGRAPH;
  }
  return NOERROR;
}

void mergeBorders(cdoutput_info* out, BYTE* r, WORD column) {
  const bool inWord = (getU8(r, CDTABLECELL_FLAGS) & kCellBordersInWord) != 0;
  WORD left, right, top, bottom;
  if (inWord) {
    WORD w = getU16(r, CDTABLECELL_V42BORDER);
    left = w & 0xF;
    right = (w >> 4) & 0xF;
    top = (w >> 8) & 0xF;
    bottom = (w >> 12) & 0xF;
  } else {
    BYTE b = getU8(r, CDTABLECELL_BORDER);
    left = b & 3;
    right = (b >> 2) & 3;
    top = (b >> 4) & 3;
    bottom = (b >> 6) & 3;
  }
  if (out->row_counter[out->level] > 0 && top != out->bottom_border[column]) {
    top = out->bottom_border[column];
    if (inWord) {
      putU16(r, CDTABLECELL_V42BORDER,
             (WORD)((left & 0xF) | ((right & 0xF) << 4) | ((top & 0xF) << 8) | ((bottom & 0xF) << 12)));
    } else {
      putU8(r, CDTABLECELL_BORDER, (BYTE)((left & 3) | ((right & 3) << 2) | ((top & 3) << 4) | ((bottom & 3) << 6)));
    }
  }
  out->bottom_border[column] = bottom;
}

STATUS tableCell(cdoutput_info* out, BYTE* r) {
  const DWORD L = out->level;
  if (!out->in_table[L]) {
    if (defectsAllowed()) return NOERROR;
    LSXLsiSession* session = out->session;
    out->error = ENGERR_WRITER;
    ORIGINATORID oid{};
    NSFNoteGetInfo(out->note != NULLHANDLE ? out->note : out->item->note, _NOTE_OID, &oid);
    snprintf(session->message1, sizeof session->message1,
             "%s: Table cell outside of table. UNID %.8lX%.8lX%.8lX%.8lX.  Operation failed!", ProductLabel(session),
             (unsigned long)oid.File.Innards[1], (unsigned long)oid.File.Innards[0], (unsigned long)oid.Note.Innards[1],
             (unsigned long)oid.Note.Innards[0]);
    AddInLogMessageText("%s", NOERROR, session->message1);
    OmbryPostMessage(session->message1);
    return ERR_CD_STRUCTURE;
  }
  const WORD column = getU8(r, CDTABLECELL_COLUMN);
  if (out->no_cell[L]) {
    out->row_counter[L] = 0;
  } else if (column == 0) {
    ++out->row_counter[L];
  }
  putU8(r, CDTABLECELL_ROW, out->row_counter[L]);

  out->cell_flagged[L] = (getU8(r, CDTABLECELL_FLAGS) & kCellKeepsMargins) ? 1 : 0;
  out->cell_spans[L] = getU8(r, CDTABLECELL_COLSPAN) >= 2 ? 1 : 0;
  out->cell_left[L] = getU16(r, CDTABLECELL_LEFTMARGIN);
  out->cell_right[L] = getU16(r, CDTABLECELL_RIGHTMARGIN);
  // A column byte goes up to 255; only the first 64 columns have slots.
  if (column < QX_WRITER_COLUMNS)
    setSlotGeometry(WritableColumnSlot(out, L, column), fitLeft(out, L), fitRight(out, L));
  out->column[L] = column;
  out->row[L] = out->row_counter[L];
  out->no_cell[L] = 0;
  out->cell_started[L] = 1;
  out->last_reference[L] = 0;

  if (out->border_merging && column < QX_WRITER_BORDER_COLUMNS) mergeBorders(out, r, column);
  return NOERROR;
}

STATUS tableEnd(cdoutput_info* out) {
  const DWORD L = out->level;
  if (out->in_table[L]) {
    // Only a level that holds a table has a definition saved to restore.
    memcpy(out->scratch_pabdef, out->saved_pabdef[L], QX_PABDEF_HOST_SIZE);
    out->scratch_companion = out->saved_companion[L];
  }
  if (out->in_table[L] && out->no_cell[L]) {
    if (!defectsAllowed())
      return structureFailure(out, "TARVO: Table must contain at least one cell. Operation failed!");
  } else if (out->in_table[L]) {
    out->in_table[L] = 0;
    out->no_cell[L] = 0;
    out->cell_started[L] = 0;
    out->last_reference[L] = 0;
    out->table_ended = 1;
  } else if (!defectsAllowed()) {
    return structureFailure(out, "TARVO: Table end outside of table.  Operation failed!");
  }
  return NOERROR;
}

STATUS hotspotBegin(cdoutput_info* out, const BYTE* r, WORD signature) {
  const WORD type = getU16(r, HOTSPOTBEGIN_TYPE);
  if (type == 12 || (type & 0x0D) != 0) {
    out->hotspot_open = 1;
    out->hotspot_pab = out->pab_counter <= 1 ? out->pab_counter : (WORD)(out->pab_counter - 1);
  }
  if (type == 11) out->link_inside = 1;
  if (type == 4 || type == 10) {
    const bool nested =
        signature == SIG_CDHOTSPOTBEGIN ? (out->file_hotspot || out->file_hotspot_v4) : out->file_hotspot_v4;
    if (nested && !defectsAllowed())
      return structureFailure(out, "TARVO: Non-nestable file hotspot.  Operation failed!");
    if (signature == SIG_CDHOTSPOTBEGIN) {
      out->file_hotspot = 1;
    } else {
      out->file_hotspot_v4 = 1;
    }
  }
  if (type == 1 || type == 22) out->popup_inside = 1;
  return NOERROR;
}

/* CopyCDUpdated, and CopyCDRecordNode with shared (the record itself, which
 * the structure work leaves as it is): only the record's head, which is all
 * that work reads of it, goes into the scratch copy. */
STATUS writeRecord(const char* record, WORD signature, DWORD length, cdoutput_info* out, const char* shared,
                   handover* given = nullptr) {
  if (out == nullptr) return ERR_BAD_ARGUMENT;
  if (out->redirect != nullptr) return CopyCDUpdatedToRec(record, signature, length, out->redirect);

  LSXLsiSession* session = out->session;
  OmbryRTItem* item = out->item;
  if (session == nullptr || session->internal == nullptr || item == nullptr || item->internal == nullptr ||
      record == nullptr || length < CD_BSIG_SIZE || length > QX_SEGMENT_SIZE)
    return ERR_BAD_ARGUMENT;

  // The structure work reads and writes the fixed fields of these records,
  // and their header must give the length their node keeps: a shorter one
  // cannot be framed, a longer one keeps its bytes (fields of a newer
  // version). Refused before anything changes.
  const DWORD fixed = structureFixedSize(signature);
  if (fixed != 0 && (length < fixed || length > CD_BYTE_LENGTH_MAX)) {
    out->error = ENGERR_WRITER;
    snprintf(session->message1, sizeof session->message1,
             "%s: Rich text record of type %u has length %lu where %lu to %u bytes are needed.  Operation failed!",
             ProductLabel(session), (unsigned)signature, (unsigned long)length, (unsigned long)fixed,
             (unsigned)CD_BYTE_LENGTH_MAX);
    AddInLogMessageText("%s", ERR_CD_STRUCTURE, session->message1);
    OmbryPostMessage(session->message1);
    return ERR_CD_STRUCTURE;
  }

  // Text runs are never merged; the option reads 0 once a record passed.
  item->AutoMergeText = 0;

  BYTE* r = reinterpret_cast<BYTE*>(session->internal->record_scratch);
  const DWORD copied = shared != nullptr && length > kScratchClear ? kScratchClear : length;
  memmove(r, record, copied);
  DWORD clear = QX_SEGMENT_SIZE - copied < kScratchClear ? QX_SEGMENT_SIZE - copied : kScratchClear;
  memset(r + copied, 0, clear);
  const char* rc = reinterpret_cast<const char*>(r);
  if (fixed != 0) putU8(r, CD_BYTE_LENGTH, (BYTE)length);

  if (isTableBegin(signature) && out->level < QX_WRITER_MAX_LEVEL) ++out->level;

  // Records that are not written at all.
  if (signature == SIG_CDTEXT && length == CDTEXT_SIZE && out->text_state == QX_TEXT_STATE_EMPTY) return NOERROR;
  if (signature == SIG_CDLARGEPARAGRAPH && RTItemRecordLoadingOption(item)) return NOERROR;
  if (RTItemDesignElementKind(item) == 1 &&
      (signature == SIG_CDPABREFERENCE || signature == SIG_CDPABDEFINITION || signature == SIG_CDTEXT ||
       signature == SIG_CDTEXTEFFECT || ((signature == SIG_CDBEGIN || signature == SIG_CDEND) && enclosesText(rc))))
    return NOERROR;

  bodycontext_info* context = *RTItemRecordsBeingWritten(item);
  if (out->segment_start == nullptr || context == nullptr) {
    STATUS st = CreateBodyItem(out);
    if (st != NOERROR) return st;
    context = *RTItemRecordsBeingWritten(item);
  }

  if (signature == SIG_CDPABREFERENCE) {
    if (out->mark_on_reference)
      for (record_storage* n = context->last_written; n != nullptr; n = n->previous)
        n->flags |= RECORD_FLAG_BEFORE_REFERENCE;
    record_storage* last = context->last_written;
    if (last != nullptr && last->signature == SIG_CDPABREFERENCE && last->data != nullptr &&
        last->length >= CDPABREFERENCE_SIZE) {
      // Two references in a row: the later one wins, in the earlier node.
      // An id of 0 names the last definition given out, as it does below.
      WORD id = getU16(r, CDPABREFERENCE_PABID);
      if (id == 0) id = out->pab_counter != 0 ? out->pab_counter : 1;
      if (getU16(last->data, CDPABREFERENCE_PABID) != id) putU16(last->data, CDPABREFERENCE_PABID, id);
      return NOERROR;
    }
  }

  if ((DWORD)(out->segment_cursor - out->segment_start) + length > out->segment_capacity - QX_WRITER_SEGMENT_RESERVE) {
    STATUS st = StoreBodyItem(out);
    if (st == NOERROR) st = CreateBodyItem(out);
    if (st != NOERROR) return st;
  }

  // Inside a table that has no cell yet only a cell (or a deeper table) may
  // come. Checked before the structure work, which for other records
  // neither opens nor fills a table, so that a refused record leaves no trace.
  const DWORD L = out->level;
  if (!defectsAllowed() && out->in_table[L] && out->no_cell[L] && !isTableBegin(signature) && !isTableCell(signature) &&
      !isTableEnd(signature))
    return structureFailure(out, "TARVO: Invalid table format.  Operation failed!");

  STATUS st = NOERROR;
  if (signature == SIG_CDPARAGRAPH) {
    out->table_ended = 0;
  } else if (signature == SIG_CDPABDEFINITION) {
    pabDefinition(out, r);
  } else if (signature == SIG_CDPABREFERENCE) {
    st = pabReference(out, context, r);
  } else if (isTableBegin(signature)) {
    st = tableBegin(out, context, r);
  } else if (isTableCell(signature)) {
    st = tableCell(out, r);
  } else if (isTableEnd(signature)) {
    st = tableEnd(out);
  } else if (signature == SIG_CDHOTSPOTBEGIN || signature == SIG_CDV4HOTSPOTBEGIN) {
    st = hotspotBegin(out, r, signature);
  } else if (signature == SIG_CDHOTSPOTEND || signature == SIG_CDV4HOTSPOTEND) {
    out->link_inside = out->file_hotspot = out->file_hotspot_v4 = out->popup_inside = 0;
    out->hotspot_open = 0;
  } else if (isResource(signature)) {
    const WORD type = getU16(r, CDRESOURCE_TYPE);
    if (type == CDRESOURCE_TYPE_URL || type == CDRESOURCE_TYPE_NOTELINK) out->link_inside = 1;
  } else if (signature == SIG_CDHTMLBEGIN) {
    out->html_open = 1;
  } else if (signature == SIG_CDHTMLEND) {
    out->html_open = 0;
  } else if (signature == SIG_CDLAYOUT && out->in_table[out->level] && !defectsAllowed()) {
    st = structureFailure(out, "TARVO: Layout region cannot be inside table.  Operation failed!");
  }
  if (st != NOERROR) return st;

  if (signature == SIG_CDTEXT) {
    if (length < CDTEXT_SIZE + 1) {
      out->text_state = QX_TEXT_STATE_EMPTY;
      if (out->color_group_open) RTItemMarkPendingText(item);
    } else {
      out->text_state = QX_TEXT_STATE_TEXT;
    }
  } else if (signature == SIG_CDEND && enclosesText(rc)) {
    out->text_state = QX_TEXT_STATE_GROUP_END;
    out->color_group_open = 0;
  } else if (signature == SIG_CDBEGIN && enclosesText(rc)) {
    out->color_group_open = 1;
  } else {
    out->text_state = QX_TEXT_STATE_OTHER;
  }

  if (isTableEnd(signature) && L > 0) {
    ForgetColumnSlots(out, L);
    out->in_table[L] = 0;
    out->no_cell[L] = 0;
    out->cell_started[L] = 0;
    --out->level;
  }

  out->merge_pending = 0;
  out->merge_position = nullptr;
  out->merge_node = nullptr;
  st = appendNode(out, context, rc, signature, length, shared, given);
  if (st != NOERROR) return st;
  cdoutput_previous_signature = signature;
  return NOERROR;
}

/* Records whose bytes the structure work leaves as they are: all but the
 * paragraph definitions and those with a fixed part it fills in. */
bool leftAsIs(WORD signature) { return signature != SIG_CDPABDEFINITION && structureFixedSize(signature) == 0; }

/* A node whose record is a piece of its chain's arena (or of one the arena
 * keeps), which nothing else frees. */
bool lendable(const record_storage* node) {
  const WORD flags = (WORD)node->flags;
  return node->data != nullptr &&
         (flags & (RECORD_FLAG_ARENA_NODE | RECORD_FLAG_OWNS_DATA | RECORD_FLAG_OPAQUE)) == RECORD_FLAG_ARENA_NODE;
}

}  // namespace

STATUS CopyCDUpdated(const char* record, WORD signature, DWORD length, cdoutput_info* out) {
  return writeRecord(record, signature, length, out, nullptr);
}

STATUS CopyCDRecordNode(const record_storage* node, cdoutput_info* out) {
  if (node == nullptr) return ERR_BAD_ARGUMENT;
  const WORD signature = node->signature;
  if (out != nullptr && out->resumed != nullptr && out->redirect == nullptr) {
    // The node itself, when the writer takes it as it stands.
    out->adopt = const_cast<record_storage*>(node);
    STATUS st = writeRecord(node->data, signature, node->length, out, leftAsIs(signature) ? node->data : nullptr);
    if (out->adopt != nullptr && st == NOERROR) st = QX_WRITER_RESUME_DIVERGED;  // dropped
    out->adopt = nullptr;
    return st;
  }
  const bool share = out != nullptr && out->lender != nullptr && out->redirect == nullptr && leftAsIs(signature) &&
                     lendable(node);
  if (share) {
    // The lender's records lie in its arena in the order of its chain, and
    // a walk reads a few lines of each: those of the records a little
    // further on are asked for now, so that in a body larger than the
    // cache the walk does not wait on memory at each record in turn.
    // (Only an address: nothing is read there.)
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(node->data) + kReadAhead));
  }
  return writeRecord(node->data, signature, node->length, out, share ? node->data : nullptr);
}

STATUS CopyCDRecordNodeOver(record_storage* node, DWORD length, record_arena** arena, cdoutput_info* out,
                            bool* taken) {
  if (taken != nullptr) *taken = false;
  if (node == nullptr || taken == nullptr) return ERR_BAD_ARGUMENT;
  const WORD signature = node->signature;
  const DWORD room = node->length + (node->length & 1);
  const WORD plain = RECORD_FLAG_ARENA_NODE | RECORD_FLAG_OWN_PIECE | RECORD_FLAG_BEFORE_REFERENCE | RECORD_FLAG_MARKED;
  const bool own = ((WORD)node->flags & (RECORD_FLAG_ARENA_NODE | RECORD_FLAG_OWN_PIECE)) ==
                   (RECORD_FLAG_ARENA_NODE | RECORD_FLAG_OWN_PIECE);
  if (out == nullptr || out->redirect != nullptr || out->resumed != nullptr || arena == nullptr ||
      node->data == nullptr || !own || ((WORD)node->flags & ~plain) != 0 || length > room)
    return writeRecord(node->data, signature, length, out, nullptr);
  handover given{node, arena, false};
  const STATUS st = writeRecord(node->data, signature, length, out, nullptr, &given);
  *taken = given.taken;
  return st;
}

bodycontext_info* RecordLender(bodycontext_info* context) {
  return context != nullptr && context->made_by_writer && ArenaMayLend(context->arena) ? context : nullptr;
}
