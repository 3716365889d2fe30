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
/* The recorded definition of the current cell's column at the writer's
 * table level, or NULL. A column byte reaches 255; only 64 have slots. */
const BYTE* RecordedColumnDefinition(const cdoutput_info* out);
/* The paragraph settings of the operation's first keyword string (codes
 * 2364, 2417, 2442) applied to a definition. */
void UpdateWithParagraphSettings(chunkprocess_info* process, BYTE* definition);
/* Code 2364 at the start: restyles the paragraph the target starts in. */
STATUS RestyleParagraphAtStart(char* record, WORD signature, DWORD length, chunkprocess_info* process);
/* Code 25 at the start: sets or removes the hide-when formula of the
 * paragraph the target starts in. */
STATUS HideFormulaAtStart(char* record, WORD signature, DWORD length, chunkprocess_info* process);
/* A CDPABHIDE naming the definition, with the compiled formula in the
 * session's scratch text; the operation notes that its hide record is
 * written. 263 without a pool block, 257 for a formula too long. */
STATUS WriteHideRecord(chunkprocess_info* process, WORD pabId);
/* Code 48: pass-through HTML on (number 1 not 0) or off around the target. */
STATUS PassthruAtTarget(char* record, WORD signature, DWORD length, chunkprocess_info* process, bool atStart);
/* Code 54 at the start: clears the mark (flag 4) of the target's first node. */
STATUS ClearMarkAtStart(chunkprocess_info* process);
/* Code 2366 at the stop: the paragraph break and reference that keep the
 * rich text whole after the removed target. */
STATUS RepairAfterRemovalAtStop(char* record, WORD signature, DWORD length, chunkprocess_info* process);

/* ---- Tables, links, hotspots, fields, layers, graphics (boundary_construct.cpp) ---- */

/* Codes 2359 and 2443: a table of number 1 columns and number 2 rows
 * (2443 without a hide-when formula), with the first-record guard. */
STATUS TableAtTarget(chunkprocess_info* process, bool atStart);
/* Code 2422 at the start: a CDBEGIN for a table target's pre-table record
 * and a blank CDPRETABLEBEGIN work record in the session's scratch text. */
STATUS TableAttributesAtStart(char* record, WORD signature, DWORD length, chunkprocess_info* process);
/* Code 2422 at the stop: a cell IDNAME carrying text 2 as the attribute
 * number 1 names, behind a row or column target. */
STATUS CellIdNameAtStop(chunkprocess_info* process);
/* Code 2394: the session's cell colour, once, behind the target. */
STATUS CellColorAtTarget(chunkprocess_info* process, bool atStart);
/* Code 42: a row label of text 1 (number 2 bytes, at most 127), once. */
STATUS RowLabelAtTarget(chunkprocess_info* process, bool atStart);
/* Code 2353: the link prepared on the chunk, with text 1 displayed. */
STATUS LinkAtTarget(chunkprocess_info* process, bool atStart);
/* Codes 2387 and 2388: the target wrapped in the chunk's link. */
STATUS LinkWrapAtTarget(chunkprocess_info* process, bool atStart);
/* Code 2404: the target wrapped in a collapsible section. */
STATUS SectionWrapAtTarget(chunkprocess_info* process, bool atStart);
/* Code 2423: the hotspot the chunk prepared in the session. */
STATUS HotspotAtTarget(chunkprocess_info* process, bool atStart);
/* Code 2447 at the stop: one image-map area, once. */
STATUS ImageHotspotAtStop(chunkprocess_info* process);
/* Codes 2411 (field), 2442 (layer), 2438 (storage link) and 2424 (image
 * resource), with the first-record guard. */
STATUS ElementAtTarget(chunkprocess_info* process, bool atStart);
/* Code 2812: text 1 attached (under a name the note does not hold yet,
 * unless AlreadyAttached=Yes) and shown as a file hotspot. 257 with error
 * 20017 when no free name is found. */
STATUS FileAttachmentAtTarget(chunkprocess_info* process, bool atStart);
/* Code 2437 at the stop: the attribute records of text 1 behind a graphic,
 * section or layer (number 1 its target type). */
STATUS TargetAttributesAtStop(chunkprocess_info* process);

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

/* CaptionFont= of the properties applied to a caption record (32-byte
 * fixed part at record): its FONTID, and its colour from the font's. */
void ApplyCaptionFont(chunkprocess_info* process, const char* properties, BYTE* record);
