/*
 * The record step's work for the edits and content facts at one record
 * inside a target: removal of hotspots, links and sections, removal and
 * rewriting of fields, paragraph changes, replacement and search inside
 * records other than text runs, and the statistics, digests and element
 * facts of the reading properties.
 *
 * Each takes the record (host form, the data of the walk's current node)
 * with the record step's working values: the record to write, the length to
 * copy (0 drops the record) and the owned pool block that the step frees
 * after the write. A status other than 0 ends the walk.
 */
#pragma once

#include "engine/records/chunkprocess.h"
#include "platform/cdrecords.h"
#include "platform/global.h"

struct bodycontext_info;
struct ombry_allocation;

/* The resource records (CDRESOURCE and its variants that carry links). */
inline bool IsResourceRecord(WORD s) {
  return s == SIG_CDRESOURCE || s == SIG_CDRESOURCE_FF71 || s == SIG_CDRESOURCE_FF78 || s == SIG_CDRESOURCE_FF5A;
}

/* Whether the code reads removal marks (68, 2389-2391, 2430). */
bool UsesRemovalMarks(WORD code);
/* Clears the removal mark on every node of the chain. */
void ClearRemovalMarks(bodycontext_info* records);

/* The record step's working values that an action of the step may change. */
struct record_step_info {
  const char* to_write;     /* the record written at the common exit */
  DWORD to_copy;            /* its length; 0 drops the record */
  ombry_allocation* owned;  /* a block of the step's own, freed after the write */
};

/* The edits below by the operation's code (2364, 2389-2392, 2398, 2399,
 * 2416, 2430). */
STATUS EditRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process, record_step_info* step);

/* 2389 (RemoveHotspots), 2390 (RemoveLinks), 2391 (RemoveSections). */
STATUS RemoveHotspotRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process,
                           record_step_info* step);
/* Frees what RemoveHotspotRecord learned of the walk's envelopes. */
void ForgetEnvelopeEnds(chunkprocess_info* process);
/* 2364 (ChangeParagraph): definitions and references inside the target. */
STATUS ChangeParagraphRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process,
                             record_step_info* step);
/* 2392 and 2399 (replacement: text runs and the texts of other records) and
 * 2398 (find in text runs). */
STATUS ReplaceInRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process,
                       record_step_info* step);
/* 2416 (fields written anew) and 2430 (RemoveFields). */
STATUS FieldRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process, record_step_info* step);
/* 77-83, 85-87, 2304 and 2305: statistics, digests and element facts;
 * 546 from a yes/no probe that has its answer. */
STATUS ContentFactRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process);
