/*
 * The record step of ChangeParagraph (2364): the paragraph definitions and
 * references inside the target.
 *
 * On the whole item (Everything) a matching definition is changed under
 * its own id, so every paragraph that uses it changes. On a narrower target
 * only the target's paragraphs may change: a matching definition is first
 * set aside unchanged (the writer writes it back before a later reference
 * outside the target that still names it) and changed under a new id, and
 * the target's references are renumbered to the new ids. A paragraph whose
 * definition lies before the target gets a changed copy of it written just
 * before its reference.
 *
 * New ids count from the walk's last paragraph-definition id (the highest
 * in the item): the base + the place in the set-aside list + 2. A full list
 * (1000 definitions) keeps nothing more: the definition is changed under
 * its own id, with the message the list posts.
 */
#include <cstring>

#include "engine/records/boundary_edits.h"
#include "engine/records/record_edits.h"
#include "engine/records/record_engine.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

using qxbytes::getU16;
using qxbytes::getU8;
using qxbytes::putU16;

bool isTableCell(WORD s) { return s == SIG_CDTABLECELL || s == SIG_CDNESTEDTABLECELL; }

DWORD writerLevel(const cdoutput_info* out) { return out->level < QX_WRITER_LEVELS ? out->level : QX_WRITER_MAX_LEVEL; }

bool matches(chunkprocess_info* p, const BYTE* definition) {
  return MatchParagraph(reinterpret_cast<const char*>(definition), reinterpret_cast<const char*>(p->paragraph_match),
                        p->list_wanted[1], p->list_unwanted[1], p->was_set[1]) == 1;
}

/* Sets the unchanged definition aside and gives it a new id; false (the id
 * stays) when the list is full or no memory is had. */
bool setAsideUnderNewId(chunkprocess_info* p, BYTE* definition) {
  _internal_SESS* s = p->session->internal;
  const DWORD count = s->saved_record_count;
  if (SetAsidePABDefinition(p->session, reinterpret_cast<const char*>(definition), QX_PABDEF_HOST_SIZE, 0) !=
      NOERROR)
    return false;
  putU16(definition, CDPABDEFINITION_PABID, (WORD)(p->last_pab_id + count + 2));
  return true;
}

void change(chunkprocess_info* p, BYTE* definition) {
  UpdateWithParagraphSettings(p, definition);
  p->output.item->Modified = 1;
  p->restyled_pab_id = getU16(definition, CDPABDEFINITION_PABID);
}

/* A definition becomes the scratch one, in its full length. */
void takeDefinition(chunkprocess_info* p, const char* record, DWORD length, record_step_info* step) {
  BYTE* scratch = p->output.scratch_pabdef;
  memset(scratch, 0, QX_PABDEF_HOST_SIZE);
  memcpy(scratch, record, length < QX_PABDEF_HOST_SIZE ? length : QX_PABDEF_HOST_SIZE);
  putU16(scratch, CD_WORD_LENGTH, QX_PABDEF_HOST_SIZE);
  p->pab_seen = 1;
  step->to_write = reinterpret_cast<const char*>(scratch);
  step->to_copy = QX_PABDEF_HOST_SIZE;
  if (!matches(p, scratch)) return;
  if (p->chunk->target_type != 0) (void)setAsideUnderNewId(p, scratch);
  change(p, scratch);
}

/* A reference inside a narrower target: renumbered to the new id of a
 * definition set aside in this walk, or given a changed copy of the
 * definition it uses when none of the target's definitions replaced it. */
STATUS renumberReference(chunkprocess_info* p, const char* record, DWORD length, record_step_info* step) {
  if (length < CDPABREFERENCE_SIZE) return NOERROR;
  // The reference is written from a copy: the loaded record stays as it was.
  BYTE* reference = reinterpret_cast<BYTE*>(p->record_scratch);
  memcpy(reference, record, CDPABREFERENCE_SIZE);
  step->to_write = reinterpret_cast<const char*>(reference);
  step->to_copy = CDPABREFERENCE_SIZE;

  _internal_SESS* s = p->session->internal;
  const WORD id = getU16(record, CDPABREFERENCE_PABID);
  for (DWORD i = 0; i < s->saved_record_count && i < QX_SAVED_RECORDS_MAX; ++i) {
    if (s->saved_records[i] == nullptr || getU16(s->saved_records[i], CDPABDEFINITION_PABID) != id) continue;
    const WORD renumbered = (WORD)(p->last_pab_id + i + 2);
    putU16(reference, CDPABREFERENCE_PABID, renumbered);
    p->restyled_pab_id = renumbered;
    break;
  }
  if (p->restyled_pab_id != 0) return NOERROR;

  cdoutput_info* out = &p->output;
  BYTE* scratch = out->scratch_pabdef;
  if (out->in_table[writerLevel(out)]) {
    if (const BYTE* recorded = RecordedColumnDefinition(out); recorded != nullptr)
      memcpy(scratch, recorded, QX_PABDEF_HOST_SIZE);
  }
  if (setAsideUnderNewId(p, scratch)) putU16(reference, CDPABREFERENCE_PABID, getU16(scratch, CDPABDEFINITION_PABID));
  if (matches(p, scratch)) change(p, scratch);
  DWORD definitionLength = getU16(scratch, CD_WORD_LENGTH);
  if (definitionLength < CDPABDEFINITION_SIZE || definitionLength > QX_PABDEF_HOST_SIZE)
    definitionLength = QX_PABDEF_HOST_SIZE;
  return CopyCDUpdated(reinterpret_cast<const char*>(scratch), SIG_CDPABDEFINITION, definitionLength, out);
}

}  // namespace

STATUS ChangeParagraphRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process,
                             record_step_info* step) {
  if (process->chunk == nullptr) return NOERROR;
  if (isTableCell(signature) && length > CDTABLECELL_COLUMN) {
    cdoutput_info* out = &process->output;
    const DWORD level = writerLevel(out);
    out->column[level] = getU8(record, CDTABLECELL_COLUMN);
    out->row[level] = getU8(record, CDTABLECELL_ROW);
    process->restyled_pab_id = 0;
    return NOERROR;
  }
  if (signature == SIG_CDPABDEFINITION && length >= CDPABDEFINITION_PABID + 2) {
    takeDefinition(process, record, length, step);
    return NOERROR;
  }
  if (signature == SIG_CDPABREFERENCE && process->chunk->target_type != 0)
    return renumberReference(process, record, length, step);
  return NOERROR;
}
