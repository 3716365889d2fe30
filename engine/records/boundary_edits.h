/*
 * The work of the editing operations at a target's edges, called from
 * ProcessStartChunk (atStart true, before the target's first record is
 * handled) and ProcessStopChunk (atStart false, after its last record).
 *
 * The inserting actions write only where the chunk's position mode puts
 * them: at the start when it is 0 (before the target), at the stop when it
 * is 1 (after). Each returns the status of its last write unless a step
 * that must succeed failed; every action that writes or changes records
 * marks the item modified, also when a write failed.
 *
 * record, signature and length are those of the record at the edge: the
 * target's first record at the start, the record at which it ends at the
 * stop (at the end of the walk, the item's text-run header).
 */
#pragma once

#include "engine/records/chunkprocess.h"
#include "platform/global.h"

/* Longest anchor name: the CDANCHOR is built in a message buffer. */
#define QX_ANCHOR_NAME_MAX (QX_MESSAGE_BUFFER_SIZE - 12)

/* ---- Text, breaks, paragraphs and anchors (boundary_edits.cpp) ---- */

/* Code 2361: text 1 (number 2 bytes) in the text font. */
STATUS TextAtTarget(char* record, WORD signature, DWORD length, chunkprocess_info* process, bool atStart);
/* Codes 2354 and 2360: up to 32 line breaks or tabs; for 2354 with number
 * 2, then a new paragraph. */
STATUS BreaksOrTabsAtTarget(chunkprocess_info* process, bool atStart);
/* Code 2409: a paragraph that starts on a new page. */
STATUS PageBreakAtTarget(chunkprocess_info* process, bool atStart);
/* Code 2417: an empty paragraph with a definition made from the scratch one
 * by the operation's paragraph settings, hidden by the compiled formula
 * waiting in the session's scratch text when there is one. */
STATUS ParagraphAtTarget(chunkprocess_info* process, bool atStart);
/* Code 2351: a CDANCHOR named by text 1 (number 2 bytes) with an empty run. */
STATUS AnchorAtTarget(chunkprocess_info* process, bool atStart);
/* Code 2364 at the start: restyles the paragraph the target starts in. */
STATUS RestyleParagraphAtStart(char* record, WORD signature, DWORD length, chunkprocess_info* process);
/* Code 25 at the start: sets or removes the hide-when formula of the
 * paragraph the target starts in. */
STATUS HideFormulaAtStart(char* record, WORD signature, DWORD length, chunkprocess_info* process);
/* Code 48: pass-through HTML on (number 1 not 0) or off around the target. */
STATUS PassthruAtTarget(char* record, WORD signature, DWORD length, chunkprocess_info* process, bool atStart);
/* Code 54 at the start: clears the mark (flag 4) of the target's first node. */
STATUS ClearMarkAtStart(chunkprocess_info* process);
/* Code 2366 at the stop: the paragraph break and reference that keep the
 * rich text whole after the removed target. */
STATUS RepairAfterRemovalAtStop(char* record, WORD signature, DWORD length, chunkprocess_info* process);

/* ---- Content from elsewhere (boundary_appends.cpp) ---- */

/* Code 2352: a file imported at the target. */
STATUS FileImportAtTarget(chunkprocess_info* process, bool atStart);
/* Code 2448: HTML imported at the target. */
STATUS HTMLImportAtTarget(chunkprocess_info* process, bool atStart);
/* Codes 2356, 2357, 2358, 2808 and 2809: another chunk, item or design
 * element body appended at the target. */
STATUS SourceAppendAtTarget(chunkprocess_info* process, bool atStart);
/* Code 2355: the probed row appended at the target. */
STATUS RowAppendAtTarget(char* record, WORD signature, DWORD length, chunkprocess_info* process, bool atStart);
/* Code 2396 at the start of each target row: the next kept row in its
 * place. */
STATUS SortedRowAtStart(chunkprocess_info* process);
