/*
 * The record step of Remove (code 2366): every record of the target is
 * dropped, except the container of an Inside target (a table's begin, cells
 * and end stay, emptied). A paragraph definition that goes is set aside
 * first, so that a paragraph after the target that refers to it still finds
 * it (the writer writes it back before that reference); inside a table cell
 * whose first definition is still to come it is also kept in the writer's
 * store for the cell's column, so that the emptied cell keeps a definition.
 * The attachments the target names were detached before the walk.
 */
#include <cstring>

#include "engine/records/record_engine.h"
#include "engine/records/walk_internal.h"
#include "qxplenimar/rtchunk.h"

STATUS RemoveTargetRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process, DWORD* toCopy) {
  if (signature == SIG_CDPABDEFINITION) {
    // With the set-aside list full the definition is written as it stands:
    // dropping it would leave later references without their definition.
    if (SetAsidePABDefinition(process->session, record, length, 1) == ERR_TOO_BIG) return NOERROR;
  }

  const chunkdef_info* level = process->first_level;
  if (level != nullptr && level->relation == CHUNK_RELATION_INSIDE && level->target_type >= 1 &&
      level->target_type <= QX_TARGET_TYPES) {
    const target_parameter_info& row = target_parameter_table[level->target_type - 1];
    if (WORDInArray(row.continuation, row.continuation_count, signature)) return NOERROR;
  }

  *toCopy = 0;
  if (signature == SIG_CDPABDEFINITION) {
    cdoutput_info* out = &process->output;
    const DWORD L = out->level < QX_WRITER_LEVELS ? out->level : QX_WRITER_MAX_LEVEL;
    const WORD column = out->column[L];
    if (out->in_table[L] && column < QX_WRITER_COLUMNS && out->cell_started[L]) {
      BYTE* slot = WritableColumnSlot(out, L, column);
      memset(slot, 0, QX_PABDEF_HOST_SIZE);
      memcpy(slot, record, length < QX_PABDEF_HOST_SIZE ? length : QX_PABDEF_HOST_SIZE);
      out->cell_started[L] = 0;
    }
  }
  return NOERROR;
}
