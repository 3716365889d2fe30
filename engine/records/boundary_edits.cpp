/*
 * Edits at a target's edges (boundary_edits.h): inserted text, line breaks
 * and tabs, page breaks, paragraphs and anchors; the paragraph restyling and
 * hide-when formula of the paragraph a target starts in; pass-through HTML
 * around a target; and the repair of the paragraph structure after a
 * removed target.
 *
 * Generated records are built on the stack or in the session's first
 * message buffer and go through the record writer like every other record;
 * only the CDPABHIDE, whose size follows the compiled formula, takes a pool
 * block.
 */
#include "engine/records/boundary_edits.h"

#include <cstring>

#include "engine/construct/fonts.h"
#include "engine/construct/generators.h"
#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

using qxbytes::getU16;
using qxbytes::getU8;
using qxbytes::putU16;
using qxbytes::putU32;

// Bit of a definition's flags word that goes with a hide-when formula: set when a formula is
// waiting in the scratch text, cleared by HideFormulaAtStart when the formula is taken away.
constexpr WORD kHideIf = 0x0800;
constexpr WORD kPageBreakFlags = 0x0101;
constexpr DWORD kMostCharacters = 32;

bool isTableBegin(WORD s) { return s == SIG_CDTABLEBEGIN || s == SIG_CDNESTEDTABLEBEGIN; }
bool isTableCell(WORD s) { return s == SIG_CDTABLECELL || s == SIG_CDNESTEDTABLECELL; }
bool isTableEnd(WORD s) { return s == SIG_CDTABLEEND || s == SIG_CDNESTEDTABLEEND; }
bool isHotspotBegin(WORD s) { return s == SIG_CDHOTSPOTBEGIN || s == SIG_CDV4HOTSPOTBEGIN; }
bool isHotspotEnd(WORD s) { return s == SIG_CDHOTSPOTEND || s == SIG_CDV4HOTSPOTEND; }

/* The construct a CDEND closes, or 0 for any other record. */
WORD closedBy(const char* record, WORD signature, DWORD length) {
  // The signature, null and length tests come before the read, so a CDEND without data, or one
  // shorter than CDBEGIN_SIZE, counts as closing nothing.
  return signature == SIG_CDEND && record != nullptr && length >= CDBEGIN_SIZE ? getU16(record, CDBEGIN_SIGNATURE)
                                                                                : (WORD)0;
}

// Both edges of a target call the inserting actions, and this test lets at most one of the two
// calls write. Mode 0 passes at the start, mode 1 at the stop, any other mode at neither. Without
// a chunk the mode counts as 1, so the insertion goes after the target.
bool insertsHere(const chunkprocess_info* p, bool atStart) {
  const DWORD mode = p->chunk != nullptr ? p->chunk->position_mode : 1;
  return atStart ? mode == 0 : mode == 1;
}

void markModified(chunkprocess_info* p) { p->output.item->Modified = 1; }

/* The length a host-form definition states, within what a definition can
 * hold. */
DWORD definitionLength(const BYTE* definition) {
  // A stated length of 0, or one past QX_PABDEF_HOST_SIZE, falls back to QX_PABDEF_HOST_SIZE.
  // Buffers passed here must therefore be that large, even when the definition in them is shorter.
  const DWORD length = getU16(definition, CD_WORD_LENGTH);
  return length < CDPABDEFINITION_SIZE || length > QX_PABDEF_HOST_SIZE ? QX_PABDEF_HOST_SIZE : length;
}

STATUS writeDefinition(chunkprocess_info* p, const BYTE* definition) {
  return CopyCDUpdated(reinterpret_cast<const char*>(definition), SIG_CDPABDEFINITION, definitionLength(definition),
                       &p->output);
}

STATUS writeBreak(chunkprocess_info* p) {
  return CopyCDUpdated(reinterpret_cast<const char*>(p->paragraph_template), SIG_CDPARAGRAPH, CDPARAGRAPH_SIZE,
                       &p->output);
}

STATUS writeReference(chunkprocess_info* p) {
  return CopyCDUpdated(reinterpret_cast<const char*>(p->pabreference_template), SIG_CDPABREFERENCE,
                       CDPABREFERENCE_SIZE, &p->output);
}

// The id stays in the shared template, so a later plain writeReference names the same definition
// until another call replaces it.
STATUS writeReferenceTo(chunkprocess_info* p, WORD pabId) {
  putU16(p->pabreference_template, CDPABREFERENCE_PABID, pabId);
  return writeReference(p);
}

/* The item's text font template as a CDTEXT header. */
void itemFont(chunkprocess_info* p, BYTE prefix[CDTEXT_SIZE]) {
  memcpy(prefix, RTItemTextTemplate(p->output.item), CDTEXT_SIZE);
  // The template is copied whole, then signature and length are set again, so the prefix describes
  // a bare header whatever the template states there.
  putU16(prefix, CD_SIGNATURE, SIG_CDTEXT);
  putU16(prefix, CD_WORD_LENGTH, CDTEXT_SIZE);
}

/* The item's font, with the operation's font specification applied when
 * the permanent pen is on or the operation brought a font of its own. The
 * specification may set the session's text colour. */
void textFont(chunkprocess_info* p, BYTE prefix[CDTEXT_SIZE], bool fontGiven) {
  itemFont(p, prefix);
  if (!p->output.item->PermanentPen && !fontGiven) return;
  _internal_SESS* s = p->session->internal;
  // The flags pass through a local WORD because the session keeps them signed while
  // ApplyFontOverride takes a pointer to unsigned ones; they are stored back after the call.
  WORD colorFlags = (WORD)s->override_color_flags;
  ApplyFontOverride(prefix + CDTEXT_FONTID, &s->override_color, &colorFlags, &p->font_spec[0], &p->font_mask[0]);
  s->override_color_flags = (SWORD)colorFlags;
}

// Zero characters in the given font. The prefix may be null, as AnchorAtTarget passes it.
STATUS emptyRun(chunkprocess_info* p, const BYTE* prefix) { return GenerateCDText("", 0, prefix, &p->output); }

/* The text in the font, inside a colour envelope when the session's text
 * colour is set. stopOnFailure: a failed text write ends the sequence. */
STATUS writeText(chunkprocess_info* p, const char* text, DWORD length, const BYTE* prefix, bool stopOnFailure) {
  _internal_SESS* s = p->session->internal;
  // Read once before anything is written, so the begin and the end of the envelope depend on the
  // same answer. A colour value of 0 means that none is set.
  const bool colored = s->override_color != 0;
  cdoutput_info* out = &p->output;
  if (colored) (void)GenerateCDBegin(SIG_CDTEXT, 0, out);
  STATUS st = GenerateCDText(text, text != nullptr ? length : 0, prefix, out);
  if (st != NOERROR && stopOnFailure) return st;
  if (colored) {
    (void)GenerateCDColorValue((BYTE)SIG_CDCOLOR, s->override_color, (WORD)s->override_color_flags, out);
    // With a colour set, the status returned is that of the closing record and replaces the status
    // of the text write.
    st = GenerateCDEnd(SIG_CDTEXT, 0, out);
  }
  return st;
}

/* The scratch definition (when one was taken since the walk began) and a
 * reference: the inserted text gets a paragraph of its own. */
STATUS closeParagraph(chunkprocess_info* p, bool breakFirst) {
  // The break and the definition are written on a best-effort basis; only the status of the
  // reference reaches the caller.
  if (breakFirst) (void)writeBreak(p);
  if (p->pab_seen) (void)writeDefinition(p, p->output.scratch_pabdef);
  return writeReference(p);
}

}  // namespace

const BYTE* RecordedColumnDefinition(const cdoutput_info* out) {
  // Nesting deeper than the writer has levels for is read at the deepest level, which keeps the
  // array indexes in range.
  const DWORD level = out->level < QX_WRITER_LEVELS ? out->level : QX_WRITER_MAX_LEVEL;
  if (!out->in_table[level]) return nullptr;
  const WORD column = out->column[level];
  if (column >= QX_WRITER_COLUMNS) return nullptr;
  const BYTE* slot = ColumnSlot(out, level, column);
  // A slot counts as filled only when it begins with the signature of a paragraph definition;
  // anything else means that nothing was recorded for this column.
  return getU16(slot, CD_SIGNATURE) == SIG_CDPABDEFINITION ? slot : nullptr;
}

namespace {

/* Whether the writer recorded any column definition at its table level. */
bool columnDefinitionsRecorded(const cdoutput_info* out) {
  const DWORD level = out->level < QX_WRITER_LEVELS ? out->level : QX_WRITER_MAX_LEVEL;
  if (!out->in_table[level]) return false;
  // All columns of the level are searched, not just the current one, because
  // RestyleParagraphAtStart chooses its numbering by whether the table has any recorded
  // definition.
  for (WORD column = 0; column < QX_WRITER_COLUMNS; ++column)
    if (getU16(ColumnSlot(out, level, column), CD_SIGNATURE) == SIG_CDPABDEFINITION) return true;
  return false;
}

/* A table cell at the target's start sets the writer's cell position. */
void noteCell(chunkprocess_info* p, const char* record, WORD signature, DWORD length) {
  // RecordedColumnDefinition later looks up the column stored here. A record that is no cell, or
  // is too short to hold the column byte, leaves the position as it was.
  if (!isTableCell(signature) || record == nullptr || length <= CDTABLECELL_COLUMN) return;
  cdoutput_info* out = &p->output;
  const DWORD level = out->level < QX_WRITER_LEVELS ? out->level : QX_WRITER_MAX_LEVEL;
  out->column[level] = getU8(record, CDTABLECELL_COLUMN);
  out->row[level] = getU8(record, CDTABLECELL_ROW);
}

}  // namespace

void UpdateWithParagraphSettings(chunkprocess_info* p, BYTE* definition) {
  // The definition is changed in place. Index 0 of the lists and of was_set holds the settings to
  // apply; index 1 holds those that RestyleParagraphAtStart compares with before it applies them.
  UpdateParagraph(reinterpret_cast<char*>(definition), reinterpret_cast<char*>(p->paragraph_new), p->flags_add,
                  p->flags_remove, p->flags2_add, p->flags2_remove, p->flags3_add, p->flags3_remove, p->list_wanted[0],
                  p->list_unwanted[0], p->shift_left_offset, p->shift_right_offset, p->shift_left_percent,
                  p->shift_right_percent, p->was_set[0], p->set_implied, 0);
}

namespace {

/* A CDPABHIDE naming the definition, with the compiled formula that waits
 * in the session's scratch text. 263 without a pool block; 257 with error
 * 20017 for a formula the record cannot hold. */
STATUS writeHideRecord(chunkprocess_info* p, WORD pabId) {
  LSXLsiSession* session = p->session;
  const DWORD formulaLength = session->scratch_text_length;
  const DWORD length = CDPABHIDE_SIZE + formulaLength;
  // The total is checked as a DWORD before it is narrowed to the record's 16-bit length. The
  // second test also catches a formula length so large that the sum would wrap to a small number.
  if (length > CD_RECORD_MAX || formulaLength > QX_SCRATCH_TEXT_SIZE) {
    if (p->chunk != nullptr) p->chunk->error = ENGERR_GENERAL;
    return ERR_GENERAL;
  }
  // The block is rounded up to an even size while the record keeps its exact length: a record of
  // 45 bytes gets a block of 46 and still states 45.
  auto* block = static_cast<BYTE*>(OmbryAllocatePtr(session, __LINE__, __FILE__, (length + 1) & ~1u, TRUE));
  if (block == nullptr) return ERR_MEMORY;
  putU16(block, CD_SIGNATURE, SIG_CDPABHIDE);
  putU16(block, CD_WORD_LENGTH, (WORD)length);
  putU16(block, CDPABHIDE_PABID, pabId);
  memcpy(block + CDPABHIDE_SIZE, session->scratch_text, formulaLength);
  // The process notes the id and the hide record before the write, so both are set even when the
  // write then fails.
  p->hide_pab_id = pabId;
  p->hide_record = 1;
  const STATUS st = CopyCDUpdated(reinterpret_cast<const char*>(block), SIG_CDPABHIDE, length, &p->output);
  OmbryDeallocatePtr(session, block);
  return st;
}

/* Drops the record the writer took last when it has the signature (and,
 * when given, the length), keeping the writer's view of what it wrote last
 * in step. */
bool dropLastWritten(chunkprocess_info* p, WORD signature, DWORD length) {
  bodycontext_info** slot = RTItemRecordsBeingWritten(p->output.item);
  bodycontext_info* context = slot != nullptr ? *slot : nullptr;
  record_storage* last = context != nullptr ? context->last_written : nullptr;
  // Only the very last record can be dropped, and a length of 0 accepts any length. When nothing
  // matches, chain and writer state stay untouched.
  if (last == nullptr || last->signature != signature || (length != 0 && last->length != length)) return false;
  // The neighbours are read before ConsumeRecord takes the node; if the dropped node was the first
  // one, the list's head moves on to its successor.
  record_storage* before = last->previous;
  if (context->first_record == last) context->first_record = last->next;
  ConsumeRecord(last);
  context->last_written = before;
  cdoutput_info* out = &p->output;
  cdoutput_previous_signature = before != nullptr ? before->signature : 0;
  if (before == nullptr) {
    out->text_state = QX_TEXT_STATE_OTHER;
  } else if (before->signature == SIG_CDTEXT) {
    // A run no longer than its header holds no characters, so the writer is told that an empty run
    // came last instead of text.
    out->text_state = before->length <= CDTEXT_SIZE ? QX_TEXT_STATE_EMPTY : QX_TEXT_STATE_TEXT;
  } else if (before->signature == SIG_CDEND && closedBy(before->data, before->signature, before->length) == SIG_CDTEXT) {
    out->text_state = QX_TEXT_STATE_GROUP_END;
  } else {
    out->text_state = QX_TEXT_STATE_OTHER;
  }
  return true;
}

}  // namespace

STATUS TextAtTarget(char* record, WORD signature, DWORD length, chunkprocess_info* p, bool atStart) {
  if (!insertsHere(p, atStart)) return NOERROR;
  markModified(p);
  BYTE prefix[CDTEXT_SIZE];
  textFont(p, prefix, p->text2 != nullptr);
  const DWORD textLength = (DWORD)p->number2;
  if (atStart) {
    // The text goes in first, and a failure here returns before any paragraph records are written.
    STATUS st = writeText(p, p->text1, textLength, prefix, true);
    if (st != NOERROR) return st;
    // Text in front of a run, a hotspot edge or one of the listed construct ends shares that
    // paragraph and needs nothing more. Before any other record a paragraph reference follows the
    // text, and before a table begin or end a break precedes that reference.
    const WORD closed = closedBy(record, signature, length);
    if (signature == SIG_CDTEXT || isHotspotBegin(signature) || isHotspotEnd(signature) || closed == SIG_CDTEXT ||
        isHotspotBegin(closed) || closed == SIG_CDPRETABLEBEGIN || closed == SIG_CDTABLEBEGIN)
      return st;
    return closeParagraph(p, isTableBegin(signature) || isTableEnd(signature));
  }

  // After the target: the text follows its last record, which for a region
  // that ends where the next construct begins is the node before the
  // current one.
  const char* edge = record;
  WORD edgeSignature = signature;
  DWORD edgeLength = length;
  const chunkdef_info* level = p->current_level;
  record_storage* node = p->current_record;
  if (p->inside && level != nullptr &&
      (level->relation == CHUNK_RELATION_INSIDE || level->relation == CHUNK_RELATION_OUTSIDE ||
       level->relation == CHUNK_RELATION_BEFORE) &&
      node != nullptr && node->previous != nullptr) {
    edge = node->previous->data;
    edgeSignature = node->previous->signature;
    edgeLength = node->previous->length;
  }
  // Computed from the edge chosen above and not from the record passed in, since the two differ
  // when the region ends where the next construct begins.
  const WORD closed = closedBy(edge, edgeSignature, edgeLength);
  // The order is the reverse of the start case: the paragraph records come first and the text
  // after them, because the text follows the target. Table cells and table ends need no new
  // paragraph here, and only a table begin gets a break.
  if (!(edgeSignature == SIG_CDTEXT || isTableCell(edgeSignature) || isTableEnd(edgeSignature) ||
        isHotspotBegin(edgeSignature) || isHotspotEnd(edgeSignature) || closed == SIG_CDTEXT ||
        closed == SIG_CDTABLEBEGIN || closed == SIG_CDTABLEEND || isHotspotBegin(closed) || isHotspotEnd(closed)))
    (void)closeParagraph(p, isTableBegin(edgeSignature));
  // A failed text write does not stop the sequence here, so an opened colour envelope still gets
  // its end record.
  return writeText(p, p->text1, textLength, prefix, false);
}

STATUS BreaksOrTabsAtTarget(chunkprocess_info* p, bool atStart) {
  if (!insertsHere(p, atStart)) return NOERROR;
  markModified(p);
  char characters[kMostCharacters];
  // The count is capped at the size of the stack buffer: 5 writes 5 characters, 40 writes 32. A
  // negative number becomes a very large DWORD and is capped at 32 as well.
  const DWORD count = (DWORD)p->number1 < kMostCharacters ? (DWORD)p->number1 : kMostCharacters;
  // A line break is a zero byte inside the text run, a tab is '\t'. The whole buffer is filled and
  // count decides how much of it is written.
  memset(characters, p->action == QX_OP_APPEND_TABS ? '\t' : '\0', sizeof characters);
  BYTE prefix[CDTEXT_SIZE];
  textFont(p, prefix, false);
  STATUS st = GenerateCDText(characters, count, prefix, &p->output);
  if (p->action == QX_OP_APPEND_NEWLINES && p->number2 != 0) {
    (void)writeBreak(p);
    // When a new paragraph is asked for, the status of this reference replaces that of the text.
    st = writeReference(p);
  }
  return st;
}

STATUS PageBreakAtTarget(chunkprocess_info* p, bool atStart) {
  if (!insertsHere(p, atStart)) return NOERROR;
  markModified(p);
  // The sequence is break, definition, reference, empty run, break: the first break ends the
  // paragraph before, and the last one ends the paragraph that carries the page break.
  STATUS st = writeBreak(p);
  if (st != NOERROR) return st;

  // Walks that are not primed with the item's highest id learn it here, so
  // that the new definition never takes an id the item already uses.
  if (p->last_pab_id == 0) SetLastPABID(p);
  BYTE definition[CDPABDEFINITION_SIZE] = {};
  // Incremented before use, so a highest id of 7 gives the new definition 8 and leaves 8 as the
  // highest.
  const WORD pabId = ++p->last_pab_id;
  putU16(definition, CD_SIGNATURE, SIG_CDPABDEFINITION);
  putU16(definition, CD_WORD_LENGTH, CDPABDEFINITION_SIZE);
  putU16(definition, CDPABDEFINITION_PABID, pabId);
  // Margins are in twips, 1440 to the inch: the left margin and first line stand at one inch, and
  // the default tab interval of 720 is half an inch.
  putU16(definition, CDPABDEFINITION_LEFTMARGIN, 1440);
  putU16(definition, CDPABDEFINITION_RIGHTMARGIN, 0);
  putU16(definition, CDPABDEFINITION_FIRSTLINELEFT, 1440);
  putU16(definition, CDPABDEFINITION_TABS, 0);
  putU16(definition, CDPABDEFINITION_TAB, 720);
  putU16(definition, CDPABDEFINITION_FLAGS, kPageBreakFlags);
  putU16(definition, CDPABDEFINITION_FLAGS2, 0);
  (void)CopyCDUpdated(reinterpret_cast<const char*>(definition), SIG_CDPABDEFINITION, CDPABDEFINITION_SIZE,
                      &p->output);
  st = writeReferenceTo(p, pabId);
  if (st != NOERROR) return st;
  BYTE prefix[CDTEXT_SIZE];
  itemFont(p, prefix);
  (void)emptyRun(p, prefix);
  return writeBreak(p);
}

STATUS ParagraphAtTarget(chunkprocess_info* p, bool atStart) {
  if (!insertsHere(p, atStart)) return NOERROR;
  markModified(p);
  STATUS st;
  const bool current = p->current_record != nullptr;
  // At the start of the walk's first record no paragraph precedes the new one, so the break is
  // held back and written at the end. With record number 1 the order is definition, reference,
  // run, break; with record number 5 it is break, definition, reference, run.
  if (!atStart || (current && p->record_number > 1)) {
    st = writeBreak(p);
    if (st != NOERROR) return st;
  }

  LSXLsiSession* session = p->session;
  // The settings are applied to a copy in the message buffer, so the scratch definition still
  // describes the surrounding paragraph afterwards. All QX_PABDEF_HOST_SIZE bytes are copied
  // because the definition may be longer than its fixed part.
  BYTE* copy = reinterpret_cast<BYTE*>(session->message1);
  memcpy(copy, p->output.scratch_pabdef, QX_PABDEF_HOST_SIZE);
  const WORD pabId = ++p->last_pab_id;
  putU16(copy, CDPABDEFINITION_PABID, pabId);
  UpdateWithParagraphSettings(p, copy);
  const bool hidden = session->scratch_text_length != 0;
  // Set after the paragraph settings have been applied, so that the flags they remove cannot take
  // the hide flag away again.
  if (hidden) putU16(copy, CDPABDEFINITION_FLAGS, getU16(copy, CDPABDEFINITION_FLAGS) | kHideIf);
  st = writeDefinition(p, copy);
  if (hidden) {
    st = writeHideRecord(p, pabId);
    // writeHideRecord gives these two codes before it writes anything of the record, and the
    // paragraph is then abandoned without its reference.
    if (st == ERR_MEMORY || st == ERR_GENERAL) return st;
  }
  st = writeReferenceTo(p, pabId);
  if (st != NOERROR) return st;

  BYTE prefix[CDTEXT_SIZE];
  textFont(p, prefix, p->text2 != nullptr);
  st = emptyRun(p, prefix);
  if (st != NOERROR) return st;
  if (atStart && current && p->record_number == 1) st = writeBreak(p);
  return st;
}

STATUS AnchorAtTarget(chunkprocess_info* p, bool atStart) {
  if (!insertsHere(p, atStart)) return NOERROR;
  const DWORD nameLength = (DWORD)p->number2;
  // An empty name is accepted, even with a null pointer; a null pointer with a length is not. The
  // check comes before the item is marked, so a refused anchor leaves the item unmodified.
  if (nameLength > QX_ANCHOR_NAME_MAX || (p->text1 == nullptr && nameLength != 0)) {
    if (p->chunk != nullptr) p->chunk->error = ENGERR_GENERAL;
    return ERR_GENERAL;
  }
  markModified(p);
  BYTE* anchor = reinterpret_cast<BYTE*>(p->session->message1);
  // The fixed part takes 12 bytes and the name is padded to an even size: a name of 5 bytes gives
  // 12 + 6 = 18, one of 4 gives 16. The record's name length stays unpadded, and the clearing
  // below makes the pad byte zero.
  const DWORD length = 12 + ((nameLength + 1) & ~1u);
  memset(anchor, 0, length);
  putU16(anchor, CD_SIGNATURE, SIG_CDANCHOR);
  putU16(anchor, CD_WORD_LENGTH, (WORD)length);
  putU16(anchor, 4, (WORD)nameLength);
  if (nameLength != 0) memcpy(anchor + 12, p->text1, nameLength);
  const char* bytes = reinterpret_cast<const char*>(anchor);
  // The empty run lies between anchor and target on both sides: anchor, run, target at the start,
  // and target, run, anchor at the stop.
  if (atStart) {
    (void)CopyCDUpdated(bytes, SIG_CDANCHOR, length, &p->output);
    return emptyRun(p, nullptr);
  }
  (void)emptyRun(p, nullptr);
  return CopyCDUpdated(bytes, SIG_CDANCHOR, length, &p->output);
}

STATUS RestyleParagraphAtStart(char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  // Comes before the early returns, so the writer's cell position is kept up to date even when
  // nothing is restyled.
  noteCell(p, record, signature, length);
  if (p->chunk == nullptr || p->chunk->target_type == 0) return NOERROR;
  markModified(p);
  // No definition is put in front of these records. The item is already marked modified by then,
  // so these returns count as a change too.
  if (signature == SIG_CDPABDEFINITION || signature == SIG_CDPABREFERENCE || signature == SIG_CDPARAGRAPH ||
      isTableCell(signature))
    return NOERROR;

  cdoutput_info* out = &p->output;
  BYTE* scratch = out->scratch_pabdef;
  const DWORD level = out->level < QX_WRITER_LEVELS ? out->level : QX_WRITER_MAX_LEVEL;
  // This is the id under which the old definition is set aside. With a counter of 5 and a table
  // value of 2, recorded column definitions give 5 + 2 + 1 = 8 and leave the counter at 5;
  // otherwise the id is 5 and the counter moves to 6.
  if (columnDefinitionsRecorded(out)) {
    putU16(scratch, CDPABDEFINITION_PABID, (WORD)(out->pab_counter + out->table_pab[level] + 1));
  } else {
    putU16(scratch, CDPABDEFINITION_PABID, out->pab_counter++);
  }

  // The old definition is kept for the references that still name its id;
  // a full list keeps none more and the definition keeps its id.
  const DWORD count = p->session->internal->saved_record_count;
  if (SetAsidePABDefinition(p->session, reinterpret_cast<const char*>(scratch), definitionLength(scratch), 0) ==
      NOERROR) {
    // Uses the count read before the old definition was set aside, so it does not matter whether
    // that call raises it. A highest id of 10 and 3 saved records give 15.
    const WORD restyled = (WORD)(p->last_pab_id + count + 2);
    putU16(scratch, CDPABDEFINITION_PABID, restyled);
    p->restyled_pab_id = restyled;
  }

  // A paragraph that does not match keeps its settings, but its definition and reference are still
  // written below.
  if (MatchParagraph(reinterpret_cast<const char*>(scratch), reinterpret_cast<const char*>(p->paragraph_match),
                     p->list_wanted[1], p->list_unwanted[1], p->was_set[1]) == 1)
    UpdateWithParagraphSettings(p, scratch);
  STATUS st = writeDefinition(p, scratch);
  // The id is read back from the scratch definition because it is the restyled one only when the
  // old definition could be set aside.
  if (signature != SIG_CDPABREFERENCE) st = writeReferenceTo(p, getU16(scratch, CDPABDEFINITION_PABID));
  return st;
}

STATUS HideFormulaAtStart(char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  LSXLsiSession* session = p->session;
  // An empty scratch text is the request to remove the formula; the tests below treat setting and
  // removing differently.
  const bool formula = session->scratch_text_length != 0;
  if (signature == SIG_CDPARAGRAPH) return NOERROR;
  if ((signature == SIG_CDPABFORMULAREF || signature == SIG_CDPABHIDE) && !formula) return NOERROR;
  if (signature == SIG_CDPABDEFINITION && !formula) {
    // Removal edits the target's own record in place, and only if it is long enough to hold the
    // flags word. Nothing is written and no id is used up.
    if (record != nullptr && length >= CDPABDEFINITION_FLAGS + 2) {
      putU16(record, CDPABDEFINITION_FLAGS, getU16(record, CDPABDEFINITION_FLAGS) & (WORD)~kHideIf);
      markModified(p);
    }
    return NOERROR;
  }

  noteCell(p, record, signature, length);
  STATUS st = NOERROR;
  if (signature != SIG_CDPABDEFINITION && !isTableCell(signature)) {
    // The paragraph start written last before the target gives way to the
    // hidden paragraph's own.
    if (signature == SIG_CDTABLEBEGIN) {
      dropLastWritten(p, SIG_CDPARAGRAPH, 0);
    } else if (isHotspotBegin(signature)) {
      // Records can be dropped only from the end, so the empty run goes before the reference in
      // front of it. If the run holds text, its length does not match, it stays last, and the
      // second call drops nothing either.
      dropLastWritten(p, SIG_CDTEXT, CDTEXT_SIZE);
      dropLastWritten(p, SIG_CDPABREFERENCE, 0);
    }

    cdoutput_info* out = &p->output;
    BYTE* scratch = out->scratch_pabdef;
    const BYTE* recorded = RecordedColumnDefinition(out);
    // Inside a table the column's own definition replaces the scratch one, so the hidden paragraph
    // starts from the settings of its cell.
    if (recorded != nullptr) memcpy(scratch, recorded, QX_PABDEF_HOST_SIZE);
    putU16(scratch, CDPABDEFINITION_FLAGS, getU16(scratch, CDPABDEFINITION_FLAGS) | kHideIf);
    if (out->pab_counter == 0) out->pab_counter = 1;
    p->old_pab_id = out->pab_counter;
    if (p->last_pab_id == 0) p->last_pab_id = 2;
    // Counts up from the highest id past the saved records: a highest id of 2 with none saved
    // gives 4. The same id goes into the definition, the hide record and the reference, which ties
    // the three together.
    p->hide_pab_id = (WORD)(p->last_pab_id + session->internal->saved_record_count + 2);
    putU16(scratch, CDPABDEFINITION_PABID, p->hide_pab_id);
    st = writeDefinition(p, scratch);
    // At a reference the record itself tells which definition was in force, so its id replaces the
    // one taken from the counter.
    if (signature == SIG_CDPABREFERENCE && record != nullptr && length >= CDPABREFERENCE_SIZE)
      p->old_pab_id = getU16(record, CDPABREFERENCE_PABID);
    if (formula) {
      st = writeHideRecord(p, p->hide_pab_id);
      // The definition is already written at this point, so the item is marked modified before the
      // failure is returned.
      if (st == ERR_MEMORY || st == ERR_GENERAL) {
        markModified(p);
        return st;
      }
    }
    // A target that starts with a reference gets no second one and no empty run here.
    if (signature != SIG_CDPABREFERENCE) {
      st = writeReferenceTo(p, p->hide_pab_id);
      BYTE prefix[CDTEXT_SIZE];
      itemFont(p, prefix);
      st = emptyRun(p, prefix);
    }
    markModified(p);
  }
  // Also reached when the target starts at a definition or a cell, where nothing was written
  // above. The next id derived from this number therefore differs from the one just used.
  ++p->last_pab_id;
  return st;
}

STATUS PassthruAtTarget(char* record, WORD signature, DWORD length, chunkprocess_info* p, bool atStart) {
  (void)record;
  (void)length;
  BYTE* marker = reinterpret_cast<BYTE*>(p->session->message1);
  // Begin and end markers share one layout, a zeroed record of CDHTMLBEGIN_SIZE bytes that differs
  // only in its signature. The item is marked modified only when a marker is really written.
  auto write = [p, marker](WORD markerSignature) {
    memset(marker, 0, CDHTMLBEGIN_SIZE);
    putU16(marker, CD_SIGNATURE, markerSignature);
    putU16(marker, CD_WORD_LENGTH, CDHTMLBEGIN_SIZE);
    markModified(p);
    return CopyCDUpdated(reinterpret_cast<const char*>(marker), markerSignature, CDHTMLBEGIN_SIZE, &p->output);
  };
  const bool on = p->number1 != 0;
  if (atStart) {
    // Turning on writes no begin if pass-through is already open or the target brings its own
    // begin marker.
    if (on && !p->output.html_open && signature != SIG_CDHTMLBEGIN) return write(SIG_CDHTMLBEGIN);
    if (!on && p->output.html_open && signature != SIG_CDHTMLEND) {
      // Remembered for the stop: only when the start closed an open stretch does the stop open it
      // again, so a target outside pass-through HTML gains no begin marker behind it.
      p->closed_passthru = 1;
      return write(SIG_CDHTMLEND);
    }
    return NOERROR;
  }
  if (on && signature != SIG_CDHTMLEND) return write(SIG_CDHTMLEND);
  if (!on && p->closed_passthru && signature != SIG_CDHTMLBEGIN) return write(SIG_CDHTMLBEGIN);
  return NOERROR;
}

STATUS ClearMarkAtStart(chunkprocess_info* p) {
  // Only the mark bit is cleared; the node's other flags stay, and an edge without a node is no
  // error.
  if (p->current_record != nullptr) p->current_record->flags &= (WORD)~RECORD_FLAG_MARKED;
  return NOERROR;
}

STATUS RepairAfterRemovalAtStop(char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  (void)record;
  (void)length;
  // Here the reference comes before the break, the opposite of the order used further down, and
  // the function ends at once. Nested table begins and version 4 hotspot begins are not matched by
  // this test.
  if (signature == SIG_CDTABLEBEGIN || signature == SIG_CDHOTSPOTBEGIN) {
    (void)writeReference(p);
    return writeBreak(p);
  }
  bool section = false;
  if (signature == SIG_CDHOTSPOTEND) {
    // The construct this end closes: a section when its bar comes before
    // any hotspot begin.
    bodycontext_info** loaded = RTItemLoadedRecords(p->output.item);
    bodycontext_info* records = loaded != nullptr ? *loaded : nullptr;
    // The walk goes backwards from the current record and stops at whichever comes first, a bar or
    // a hotspot begin. If the records run out before either, the end does not count as a
    // section's.
    for (record_storage* n = GetPreviousCDRecord(records, p->current_record); n != nullptr;
         n = GetPreviousCDRecord(records, n)) {
      if (isHotspotBegin(n->signature) || n->signature == SIG_CDV5HOTSPOTBEGIN) break;
      if (n->signature == SIG_CDBAR) {
        section = true;
        break;
      }
    }
  }
  STATUS st = NOERROR;
  if (isTableBegin(signature) || isTableEnd(signature) || section) st = writeBreak(p);
  // A cell, a graphic and the end of a plain hotspot get no reference. So a table end gets break
  // and reference, a text run only the reference, and a table cell neither.
  if (!(isTableCell(signature) || signature == SIG_CDGRAPHIC || (signature == SIG_CDHOTSPOTEND && !section)))
    st = writeReference(p);
  markModified(p);
  return st;
}

STATUS WriteHideRecord(chunkprocess_info* p, WORD pabId) { return writeHideRecord(p, pabId); }
