/*
 * The edits of the record step by operation code (record_edits.h), and the
 * removal mark that some of them leave on the walk's nodes.
 */
#include "engine/records/record_edits.h"

#include "engine/records/operation_codes.h"
#include "engine/session/record_chain.h"

// Selects the operations whose walk depends on RECORD_FLAG_REMOVE. This list is separate from the
// switch in EditRecord: the graphic storage write is here but has no case there, so a new marking
// operation may need both.
bool UsesRemovalMarks(WORD code) {
  return code == QX_OP_REMOVE_HOTSPOTS || code == QX_OP_REMOVE_LINKS || code == QX_OP_REMOVE_SECTIONS ||
         code == QX_OP_REMOVE_FIELDS || code == QX_OP_GRAPHIC_STORAGE_WRITE;
}

// Only the removal bit is cleared; the nodes' other flags stay. A null context or an empty chain
// is accepted and changes nothing.
void ClearRemovalMarks(bodycontext_info* records) {
  if (records == nullptr) return;
  for (record_storage* n = records->first_record; n != nullptr; n = n->next) n->flags &= (WORD)~RECORD_FLAG_REMOVE;
}

// Codes that share a case are told apart by the handler through process->action; QX_OP_FIND, for
// example, makes ReplaceInRecord search without touching step. An unlisted code succeeds with step
// as the caller set it.
STATUS EditRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process, record_step_info* step) {
  switch (process->action) {
    case QX_OP_REMOVE_HOTSPOTS:
    case QX_OP_REMOVE_LINKS:
    case QX_OP_REMOVE_SECTIONS:
      return RemoveHotspotRecord(record, signature, length, process, step);
    case QX_OP_CHANGE_PARAGRAPH:
      return ChangeParagraphRecord(record, signature, length, process, step);
    case QX_OP_REPLACE_TEXT_QUICK:
    case QX_OP_FIND_REPLACE:
    case QX_OP_FIND:
      return ReplaceInRecord(record, signature, length, process, step);
    case QX_OP_FIELD_REWRITE:
    case QX_OP_REMOVE_FIELDS:
      return FieldRecord(record, signature, length, process, step);
    default:
      return NOERROR;
  }
}
