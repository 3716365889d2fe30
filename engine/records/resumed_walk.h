/*
 * A walk that appends at the end of an item whose records are held, and
 * writes on in its loaded chain instead of writing the chain anew
 * (cdoutput_info::resumed). Rewriting the chain to add a few records at its
 * end makes a second set of nodes for the whole chain, held beside the old
 * one until the walk ends: for a page joined from many pieces that second
 * set is the peak of its memory. Here the old nodes, which the rewrite
 * would give back record for record, become the output's, and the new
 * records follow them.
 *
 * Only for an append of another item at the end of an item's Everything
 * target, on a chain the writer made and would give back as it stands; any
 * other walk, and any record the writer would treat otherwise (found during
 * the walk), takes the rewrite.
 */
#pragma once

#include "engine/records/chunkprocess.h"
#include "engine/session/record_chain.h"

struct chunkdef_info;

/* What a resumed walk changed, to be committed or undone. */
struct resumed_walk_info {
  bool on;
  bodycontext_info* context;       /* the loaded chain, also the output */
  record_storage* last_written;    /* the chain's own mark, put back when undone */
  DWORD count;                     /* nodes of the chain */
  /* The chain's segments, set aside: the writer starts its own. */
  bodyitem_info* first_bodyitem;
  bodyitem_info* current_bodyitem;
  char* segment;
  char* read_position;
  DWORD value_length;
  /* Item and writer state a diverged walk gives back before the rewrite. */
  BYTE text_run[CDTEXT_SIZE];
  SWORD auto_merge;
  SWORD modified;
  bool pending_text;
  WORD previous_signature;
};

/* Before the walk (after the operation is prepared, before the writer's
 * first segment): whether the walk of process resumes its item's loaded
 * chain; if so the output context is that chain. */
bool BeginResumedWalk(chunkprocess_info* process, chunkdef_info* oneShot, resumed_walk_info* walk);

/* After a walk that went through: the new records join the chain, whose
 * old segments go. QX_WRITER_RESUME_DIVERGED when a node of the chain was
 * not taken (the walk is then undone by the caller). */
STATUS CommitResumedWalk(chunkprocess_info* process, resumed_walk_info* walk);

/* After a walk that failed or diverged: the chain as it was, the new
 * records and segments released. */
void UndoResumedWalk(chunkprocess_info* process, resumed_walk_info* walk);

/* Before the rewrite that follows a diverged walk: the item's and writer's
 * state as the walk found it. */
void RestoreAfterDivergedWalk(OmbryRTItem* item, const resumed_walk_info* walk);
