/*
 * Target start and stop matching (CheckStartStop): decides at each record
 * of a walk whether the chunk's target begins or ends there.
 *
 * This build matches "Everything" levels only: the walk descends past them
 * at the first record and the target then runs to the end of the walk,
 * where the driver closes it. A level of any other relation matches
 * nothing, so an operation on such a chunk walks without a target (a
 * modifying one stores the item unchanged through the tail copy). The begin
 * and end tests of the target types come with their own module.
 */
#include "engine/records/record_engine.h"
#include "qxplenimar/rtchunk.h"

namespace {

/* The walk moves past level: its target (or region) holds the walk's
 * position, and the next level waits. */
void descend(chunkprocess_info* process, chunkdef_info* level) {
  process->outer_level = level;
  process->current_level = level->walk_next;
  level->closed = 0;
  level->container = 0;
  if (process->current_level != nullptr) process->current_level->counter = 0;
}

}  // namespace

STATUS CheckStartStop(char* record, WORD signature, DWORD length, chunkprocess_info* process) {
  if (process == nullptr) return ERR_BAD_ARGUMENT;
  chunkdef_info* level = process->current_level;
  while (level != nullptr && level->closed == 0 && level->relation == CHUNK_RELATION_EVERYTHING) {
    descend(process, level);
    level = process->current_level;
  }
  if (process->current_level == nullptr && !process->inside) {
    process->inside = 1;
    return ProcessStartChunk(record, signature, length, process);
  }
  return NOERROR;
}
