/*
 * Helpers that the files of the record walk share among themselves; other
 * folders use record_engine.h.
 */
#pragma once

#include "engine/records/chunkprocess.h"
#include "engine/records/operation_codes.h"
#include "engine/render/xmlproperties.h"
#include "qxplenimar/rtchunk.h"

class OmbryRTChunk;
struct bodycontext_info;
struct chunkdef_info;

/* Records longer than this end a modifying walk as damage. */
constexpr DWORD kWalkLongestRecord = 65536;
/* Signatures below this are no rich-text records. */
constexpr WORD kWalkLowestSignature = 82;

/* Inside a target with no level left to descend to, under levels that
 * never end one (a whole-body chunk, as every rendering walks): no record
 * descends, climbs, stops or restarts, so CheckStartStop has nothing to
 * test. Inline: the walk asks it at every record. */
inline bool WalkHasNothingToMatch(const chunkprocess_info* p) {
  if (p->current_level != nullptr || !p->inside) return false;
  for (const chunkdef_info* o = p->outer_level; o != nullptr; o = o->walk_previous) {
    if (o->relation != CHUNK_RELATION_EVERYTHING && o->relation != CHUNK_RELATION_AFTER &&
        o->relation != CHUNK_RELATION_STARTS_WITH)
      return false;
  }
  return true;
}

/* Code 2419's record step inside a target: the renderer context (when the
 * chunk has one) learns where the walk stands, and the target its first
 * record. */
__attribute__((always_inline)) inline void MarkRendererRecord(chunkprocess_info* process, record_storage* node) {
  // Without a renderer context (the code sent by a host on its own) there
  // is nothing to hand the records to.
  if (process->chunk == nullptr || process->chunk->internal == nullptr ||
      process->chunk->internal->renderer_context == nullptr)
    return;
  if (process->first_record == nullptr) process->first_record = node;
  if (process->start_flag || process->target_first_node == nullptr) process->target_first_node = node;
  process->chunk->internal->renderer_context->current_record = node;
}

/* ProcessChunkRecord of code 2419 in a walk that does not modify, which
 * the walk takes inline: a record passed over (skip_through) is not
 * marked. */
__attribute__((always_inline)) inline void HandRecordToRenderer(chunkprocess_info* process) {
  record_storage* node = process->current_record;
  const DWORD number = node != nullptr ? node->record_number : process->record_number;
  if (process->skip_through == 0 || number > process->skip_through) {
    process->skip_through = 0;
    MarkRendererRecord(process, node);
  }
  process->start_flag = 0;
}

/* The rendering walk from the current record on, once it does not modify
 * and no target starts or stops in the rest: each record gets what the
 * walk's loop and the record step (Process_OneCDRecord) give it, without
 * asking again what cannot change; once the target's first record is
 * known, only what is read after the walk is kept (not where the records
 * stand among tables, constructs and paragraphs). Returns the first
 * failing status, with current_record at that record; 0 at the chain's
 * end or at a record of length 0. */
STATUS HandOverTheRest(chunkprocess_info* process);

/* ProcessChunk without the answer to codes whose work is not built: the
 * walk itself, for the halves of such codes that are built. */
STATUS WalkChunk(OmbryRTChunk* chunk, NOTEHANDLE note, const char* itemName, WORD code, DWORD number1,
                 DWORD number2, DWORD number3, DWORD number4, char* text1, char* text2, DWORD unused,
                 chunkdef_info* oneShot, OmbryRTChunk* other);

/* Parses the font texts of the Font and NotFont levels of the walk (the
 * chunk's levels and the one-shot levels) into their font specifications. */
void ParseLevelFonts(chunkprocess_info* process, chunkdef_info* oneShot);
/* The operation's font specification for the codes that write or filter by
 * a font; the status of the parse for FontInUse, else 0. */
STATUS PrepareOperationFont(chunkprocess_info* process);
/* An empty text run in the item's last text font, written so that a
 * rebuilt body ends with text. */
STATUS WriteClosingTextRun(chunkprocess_info* process);

/* ---- Code 2419: the hand-over to the HTML renderer (render_handover.cpp).
 * Each does nothing when the chunk has no renderer context. ---- */
/* Before the walk: a sub-definition renders the targets in pieces. */
void SetRendererPieces(chunkprocess_info* process, chunkdef_info* oneShot);
/* Before the walk: the item's paragraph definitions and style names into
 * the renderer context's tables. 0, or 263 without a pool block. */
STATUS FillRendererTables(chunkprocess_info* process, bodycontext_info* records);
/* At a target's start: the record step keeps the target's first record. */
void StartRendererTarget(chunkprocess_info* process);
/* At a target's stop: renders the target from its first to its last
 * record; the renderer's status. */
STATUS HandOverTargetToRenderer(chunkprocess_info* process);
/* After the walk: finishes the output of a render in pieces. */
STATUS FinishRendererPieces(chunkprocess_info* process);
/* When the walk ends: what the table fill learned for the hand-overs goes. */
void ForgetRendererPass(chunkprocess_info* process);

/* ---- Queries at a target's edges and the rows of a sort
 * (boundary_queries.cpp) ---- */
/* Codes 1, 47, 2330, 2601-2603 and 2615 at the target's first record;
 * 546 when the answer ends the walk. */
STATUS AnswerQueryAtStart(const char* record, WORD signature, DWORD length, chunkprocess_info* process);
/* Code 36 at the target's stop: the margin in inches in the third buffer. */
STATUS AnswerMarginQuery(chunkprocess_info* process);
/* Code 2: a new sort row at the target's start (263 without a pool block;
 * the rows collected stay), its last record at the stop. */
STATUS StartSortRow(chunkprocess_info* process);
STATUS StopSortRow(chunkprocess_info* process);

/* ---- Reads of a target's text and scripts (record_actions.cpp) ---- */
/* Codes 1, 9, 10, 13 and 61 to 64 at one record inside the target; toCopy
 * is the record step's length to copy. 546 from the probe ends the walk. */
STATUS ProbeAndTextAction(char* record, WORD signature, DWORD length, chunkprocess_info* process, DWORD* toCopy);

/* Code 76 at one record: the attachment's archive entry name, left in the
 * session's first and second message buffers. */
STATUS AttachmentEntryName(const char* record, WORD signature, DWORD length, chunkprocess_info* process);

/* Code 2366 at one record inside the target (removal_actions.cpp): toCopy
 * becomes 0 for a record that goes. */
STATUS RemoveTargetRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process, DWORD* toCopy);
