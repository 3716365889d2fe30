/*
 * The record step's work for a graphic's properties and storage: its size,
 * unit, ratio, pixel flag, format, storage kind and stored position read at
 * the first graphic of the target; its size and pixel flag set on every
 * graphic; a unique name for it; its image moved between inline records and
 * a CD storage attachment; and its image bytes written into a zip entry.
 */
#pragma once

#include "engine/records/chunkprocess.h"
#include "engine/records/record_edits.h"
#include "platform/global.h"

/* Codes 29-32, 39, 40, 50-53, 56, 67, 68 and 73. The record is the
 * current node's data; a status other than 0 ends the walk. 1028 refuses
 * a name, reference or segment that does not lie within its record (or a
 * name longer than a message buffer), the record unchanged. */
STATUS GraphicPropertyAction(char* record, WORD signature, DWORD length, chunkprocess_info* process,
                             record_step_info* step);
