/*
 * The body walk of the HTML import: paragraph machinery and record helpers
 * that its element steps share (block elements, lists, tables, pre blocks,
 * sections). Internal to the HTML import.
 */
#include "html/import/walk_records.h"

#include <strings.h>

#include <cstring>

#include "engine/construct/attributes.h"
#include "engine/records/chunkprocess.h"
#include "engine/records/record_engine.h"
#include "engine/session/import_output.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/record_chain.h"
#include "html/cleaner/markweave.h"
#include "html/import/body_walk.h"
#include "html/import/import_chain.h"
#include "html/import/paragraph_settings.h"
#include "html/import/tree_queries.h"
#include "html/import/tree_walk.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtitem.h"

namespace htmlwalk {

using qxbytes::getU16;
using qxbytes::putU16;
using treewalk::isElement;
using treewalk::named;
using treewalk::startNamed;

// Turns the walk's formatting decisions into paragraph, reference, definition, text and border
// records and writes them to the operation's output. A definition usually starts as a copy of the
// operation's retrieved one, may take on keywords parsed into the work area, gets its id in
// placeDefinition and is then named by references written from the reference template. The current
// paragraph id lives in that template, so it must be set before a reference is written. The record
// writers return nothing: they hand their status to NoteImportStatus, and the walk goes on.
const char* programName(chunkprocess_info* process, htmlimport_info* import) {
  LSXLsiSession* s = import->session != nullptr ? import->session : (process ? process->session : nullptr);
  return ProductLabel(s);
}

// The import's own session wins over the operation's. The result is NULL when neither has one, so
// callers test it before they use the scratch text.
LSXLsiSession* sessionOf(chunkprocess_info* process, htmlimport_info* import) {
  return import->session != nullptr ? import->session : (process ? process->session : nullptr);
}

// Tags are compared by address, and a NULL tag matches nothing, not even a node whose own tag is
// NULL.
bool hasTag(const _node* n, const _tagdef* tag) { return n != nullptr && tag != nullptr && n->tag == tag; }

bool headingName(const _node* n) {
  if (n == nullptr || n->name == nullptr) return false;
  const char* s = n->name;
  // The tests run left to right and stop at the terminator of a short name. "h2" passes, "hr"
  // fails at the second character and "h10" at the third.
  return (s[0] == 'h' || s[0] == 'H') && s[1] >= '1' && s[1] <= '6' && s[2] == '\0';
}

/* p and h1 to h6 carry the cleaner's line-break content bit. */
bool paragraphOrHeading(const _node* n) {
  return isElement(n) && n->tag != nullptr && (n->tag->model & model_linebreak) != 0;
}

// n must not be NULL. Any earlier sibling, text included, makes the answer false.
bool firstChildOfBody(const _node* n) { return n->prev == nullptr && startNamed(n->parent, "body"); }

/* The class attribute, NULL when absent or empty. */
const char* classOf(_node* n) {
  const char* c = FindAttrValuePtr(n, "class");
  return c != nullptr && c[0] != '\0' ? c : nullptr;
}

bool isTextRecord(const record_storage* r) {
  return r != nullptr && (r->signature == SIG_CDTEXT || r->signature == SIG_CDTEXT_FFE4);
}

/* The record at the insertion point: where the next record follows. */
record_storage* atInsertionPoint(htmlimport_info* import) {
  // While insert_after is set, records go into the middle of the chain; otherwise they follow its
  // end. The result is NULL for an empty chain.
  return import->insert_after != nullptr ? import->insert_after : import->last_record;
}

/* ---- Records ---- */

BYTE* fontTemplate(chunkprocess_info* process) {
  // NULL without an operation, which is the same value writeEmptyText passes to ask for the
  // default font.
  return process != nullptr ? RTItemLastTextRun(process->output.item) : nullptr;
}

WORD currentPabId(chunkprocess_info* process) { return getU16(process->pabreference_template, CDPABREFERENCE_PABID); }
void setCurrentPabId(chunkprocess_info* process, WORD id) {
  putU16(process->pabreference_template, CDPABREFERENCE_PABID, id);
  // The wanted id is kept equal to the template's, so both change together here.
  process->wanted_pab_id = id;
}

void writeRecord(chunkprocess_info* process, htmlimport_info* import, const void* record, WORD signature,
                 DWORD length) {
  // A failed copy is only noted on the import. Callers that must know whether the record was
  // written look at the chain, as placeDefinition does.
  NoteImportStatus(import,
                   CopyCDUpdated(static_cast<const char*>(record), signature, length, &process->output));
}

void writeParagraphRecord(chunkprocess_info* process, htmlimport_info* import) {
  writeRecord(process, import, process->paragraph_template, SIG_CDPARAGRAPH, CDPARAGRAPH_SIZE);
}

void writeReference(chunkprocess_info* process, htmlimport_info* import) {
  writeRecord(process, import, process->pabreference_template, SIG_CDPABREFERENCE, CDPABREFERENCE_SIZE);
}

void writeDefinition(chunkprocess_info* process, htmlimport_info* import, const BYTE* definition) {
  WORD length = getU16(definition, CD_WORD_LENGTH);
  // The length comes from the definition's own header. One outside the range from the base size to
  // the host buffer size falls back to the base size, so the copy never reads past a buffer of
  // QX_PABDEF_HOST_SIZE bytes.
  if (length < CDPABDEFINITION_SIZE || length > QX_PABDEF_HOST_SIZE) length = CDPABDEFINITION_SIZE;
  writeRecord(process, import, definition, SIG_CDPABDEFINITION, length);
}

/* An empty text record in the font template (or, with defaultFont, in the
 * import's default font). */
void writeEmptyText(chunkprocess_info* process, htmlimport_info* import, bool defaultFont) {
  NoteImportStatus(import, GenerateCDTextToRec("", 0, defaultFont ? nullptr : fontTemplate(process), 0, import));
}

void writeLineBreak(chunkprocess_info* process, htmlimport_info* import) {
  // A line break is a text of one NUL byte. Its length of 1 has to be passed explicitly, since as
  // a C string it would count as empty.
  static const char nul[1] = {'\0'};
  NoteImportStatus(import, GenerateCDTextToRec(nul, 1, fontTemplate(process), 0, import));
}

/* CDPARAGRAPH, CDPABREFERENCE of the current id, an empty text record. */
void writeParagraphBreak(chunkprocess_info* process, htmlimport_info* import) {
  // The order matters: the paragraph record opens the new paragraph, the reference gives it its
  // settings, and the empty text gives it a font.
  writeParagraphRecord(process, import);
  writeReference(process, import);
  writeEmptyText(process, import);
  import->run_length = 0;
}

/* A copy of the operation's current definition, its id still to be given. */
void copyCurrentSettings(chunkprocess_info* process, BYTE* copy) {
  // The whole host-size buffer is copied whatever length the header states, so the destination
  // must hold QX_PABDEF_HOST_SIZE bytes.
  memcpy(copy, process->retrieved_pabdef, QX_PABDEF_HOST_SIZE);
  // Signature and length are put right in the copy only; the operation's retrieved definition
  // stays as it is.
  if (getU16(copy, CD_SIGNATURE) != SIG_CDPABDEFINITION) putU16(copy, CD_SIGNATURE, SIG_CDPABDEFINITION);
  const WORD length = getU16(copy, CD_WORD_LENGTH);
  if (length < CDPABDEFINITION_SIZE || length > QX_PABDEF_HOST_SIZE) putU16(copy, CD_WORD_LENGTH, CDPABDEFINITION_SIZE);
  putU16(copy, CDPABDEFINITION_PABID, 0);
}

WORD nextPabId(chunkprocess_info* process, htmlimport_info* import) {
  // This must come first, because the next id is worked out from last_pab_id.
  SetLastPABID(process);
  return ImportNextPabId(import, &process->last_pab_id);
}

/* A copy of the operation's current definition under the next free id. */
void copyCurrentDefinition(chunkprocess_info* process, htmlimport_info* import, BYTE* copy) {
  copyCurrentSettings(process, copy);
  putU16(copy, CDPABDEFINITION_PABID, nextPabId(process, import));
}

WORD placeDefinition(chunkprocess_info* process, htmlimport_info* import, BYTE* definition) {
  WORD length = getU16(definition, CD_WORD_LENGTH);
  if (length < CDPABDEFINITION_SIZE || length > QX_PABDEF_HOST_SIZE) length = CDPABDEFINITION_SIZE;
  /* Only at the chain's end outside tables: what follows comes after the
   * shared definition, and no cell step removes it or edits it in place. */
  const record_storage* at = atInsertionPoint(import);
  // An empty chain counts as its end. The same flag later decides whether a newly written
  // definition may be offered for sharing.
  const bool shareable = import->table_level == 0 && (at == nullptr || at->next == nullptr);
  if (shareable) {
    const WORD id = ImportSharedDefinition(import, definition, length);
    // Zero means that no shared definition fits. No new id has been taken up to here, so sharing
    // uses none up.
    if (id != 0) {
      putU16(definition, CDPABDEFINITION_PABID, id);
      return id;
    }
  }
  const WORD id = nextPabId(process, import);
  putU16(definition, CDPABDEFINITION_PABID, id);
  writeDefinition(process, import, definition);
  // The latest record is checked because a failed write is only noted: an id whose definition
  // never reached the chain must not be offered to later paragraphs.
  if (shareable && import->latest_record != nullptr && import->latest_record->signature == SIG_CDPABDEFINITION)
    ImportShareDefinition(import, id);
  return id;
}

/* Inside a table the cell supplies the first inch of indent. */
void reduceCellOffsets(BYTE* definition) {
  // Definitions of the base size or shorter are left alone; only the longer form has its offsets
  // adjusted.
  if (getU16(definition, CD_WORD_LENGTH) <= CDPABDEFINITION_SIZE) return;
  for (size_t at : {(size_t)CDPABDEFINITION_LEFTOFFSET, (size_t)CDPABDEFINITION_FIRSTOFFSET}) {
    const WORD v = getU16(definition, at);
    // The test before the subtraction keeps the unsigned value from wrapping. An offset of 2160
    // becomes 720, 1440 becomes 0, and 1000 stays.
    if (v >= kCellOffset) putU16(definition, at, (WORD)(v - kCellOffset));
  }
}

/* ---- The paragraph keyword work area ---- */

void resetWorkArea(chunkprocess_info* process, bool masks) {
  for (BYTE* d : {process->paragraph_new, process->paragraph_match}) {
    putU16(d, CDPABDEFINITION_FLAGS, 0);
    putU16(d, CDPABDEFINITION_FLAGS2, 0);
  }
  // Without masks only the flags words are cleared, and the add and remove masks of the last parse
  // stay in force.
  if (!masks) return;
  process->flags_add = 0;
  process->flags_remove = 0;
  process->flags2_add = 0;
  process->flags2_remove = 0;
  process->flags3_add = 4;
  process->flags3_remove = 0;
}

void resetBlockWorkArea(chunkprocess_info* process, htmlimport_info* import) {
  resetWorkArea(process, true);
  // Set after the reset, which would otherwise clear it again.
  if (import->table_level > 0) process->flags_add = 134;
}

STATUS parseKeywords(chunkprocess_info* process, const char* keywords) {
  OmbryRTItem* item = process->output.item;
  if (item == nullptr) return ERR_BAD_ARGUMENT;
  // All results land in the operation's fields, where applyWorkArea picks them up. A later parse
  // works on the same fields, hence the reset between blocks.
  return item->ParseParagraphString(
      keywords, "", reinterpret_cast<char*>(process->paragraph_new), reinterpret_cast<char*>(process->paragraph_match),
      &process->flags_add, &process->flags_remove, &process->flags2_add, &process->flags2_remove, &process->flags3_add,
      &process->flags3_remove, process->list_wanted, process->list_unwanted, &process->shift_left_offset,
      &process->shift_right_offset, &process->shift_left_percent, &process->shift_right_percent, process->was_set);
}

void applyWorkArea(chunkprocess_info* process, BYTE* definition) {
  // Reads what parseKeywords left behind, so it belongs after a parse or a reset. Of the list and
  // was-set arrays only the first entry is passed on.
  UpdateParagraph(reinterpret_cast<char*>(definition), reinterpret_cast<char*>(process->paragraph_new),
                  process->flags_add, process->flags_remove, process->flags2_add, process->flags2_remove,
                  process->flags3_add, process->flags3_remove, process->list_wanted[0], process->list_unwanted[0],
                  process->shift_left_offset, process->shift_right_offset, process->shift_left_percent,
                  process->shift_right_percent, process->was_set[0], 1, 1);
}

/* The element's paragraph keywords parsed into the work area: true when
 * there were any. */
bool elementKeywords(chunkprocess_info* process, htmlimport_info* import, _node* node) {
  LSXLsiSession* session = sessionOf(process, import);
  if (session == nullptr) return false;
  // The scratch text is shared by the whole session, and writeBorder fills it too, so the keywords
  // must be parsed before anything else uses it.
  CalculateParagraphSettingFromHTML(import, node, session->scratch_text, kKeywordRoom);
  if (session->scratch_text[0] == '\0') return false;
  NoteImportStatus(import, parseKeywords(process, session->scratch_text));
  // True says that keywords were found, not that they parsed: a parse error is noted on the import
  // only.
  return true;
}

/* A CDBORDERINFO from the element's border keywords, when it has any. */
void writeBorder(chunkprocess_info* process, htmlimport_info* import, _node* node) {
  LSXLsiSession* session = sessionOf(process, import);
  if (session == nullptr) return;
  CalculateBorderSettingFromHTML(import, node, session->scratch_text, kKeywordRoom, 1);
  if (session->scratch_text[0] == '\0') return;
  BYTE record[CDBORDERINFO_SIZE] = {};
  // Signature and length go in before the keywords are applied, so the function that fills the
  // record gets one with a complete header.
  putU16(record, CD_SIGNATURE, SIG_CDBORDERINFO);
  putU16(record, CD_WORD_LENGTH, CDBORDERINFO_SIZE);
  NoteImportStatus(import, ApplyPropertiesToBorderRecord(session, SIG_CDBORDERINFO, record, session->scratch_text, 0));
  writeRecord(process, import, record, SIG_CDBORDERINFO, CDBORDERINFO_SIZE);
}

void removeFromChain(htmlimport_info* import, record_storage* node) {
  // Read before the node is freed. The end, latest and insertion pointers step back to this
  // neighbour, while the chain's start steps forward.
  record_storage* before = node->previous;
  if (import->first_record == node) import->first_record = node->next;
  if (import->last_record == node) import->last_record = before;
  if (import->latest_record == node) import->latest_record = before;
  if (import->insert_after == node) import->insert_after = before;
  /* Records the walk remembers: a list's definition may be the one a cell
   * block replaces. */
  for (record_storage*& r : import->list_pabdef)
    if (r == node) r = nullptr;
  for (record_storage*& r : import->table_end_record)
    if (r == node) r = nullptr;
  for (record_storage** r : {&import->current_cell, &import->current_cell_pabdef, &import->cell_colour_record})
    if (*r == node) *r = nullptr;
  // Must come before ConsumeRecord, as must all the pointer updates above: after it the node may
  // no longer be touched.
  ForgetImportRecord(import, node);
  ConsumeRecord(node);
}

bool isCellRecord(const record_storage* r) {
  return r->signature == SIG_CDTABLECELL || r->signature == SIG_CDNESTEDTABLECELL;
}

void endBlock(chunkprocess_info* process, htmlimport_info* import, _node* node) {
  // Zero is left alignment. It is set in the current definition itself, so it also holds for later
  // copies when this function returns early.
  putU16(process->retrieved_pabdef, CDPABDEFINITION_JUSTIFY, 0);
  resetBlockWorkArea(process, import);
  _node* next = node->next;
  // named() accepts NULL, so a block without a previous sibling needs no test of its own.
  if (next == nullptr || named(next, "table") || named(node->prev, "table")) return;
  if (import->word2000_source && hasTag(node, tag_div) && startNamed(node->first_child, "p")) return;
  if (paragraphOrHeading(next) || (hasTag(next, tag_br) && paragraphOrHeading(next->next))) return;
  writeParagraphRecord(process, import);
  BYTE definition[QX_PABDEF_HOST_SIZE];
  copyCurrentSettings(process, definition);
  // The id becomes current before the reference is written, because writeReference copies the
  // template. A shared definition works the same way, with its existing id.
  setCurrentPabId(process, placeDefinition(process, import, definition));
  writeReference(process, import);
  writeEmptyText(process, import, true);
  import->run_length = 0;
}

}  // namespace htmlwalk
