/*
 * The record engine's declared interface: the record walk that carries out
 * every chunk operation (ProcessChunk) with its per-record step, the target
 * matching and boundary calls it makes, the table of codes that rewrite the
 * item, and the paragraph-definition services that the walk, the appends
 * and the generators share.
 *
 * One walk runs per operation: reading operations walk without writing;
 * modifying operations walk and write the whole item anew through the
 * record writer (CopyCDUpdated). Records outside a target are written in
 * bulk (the pending-copy mark), at the next target's start or after the
 * walk. Status 546 from an action ends the walk as a success; 1298 is the
 * mark left on the chunk after a reading operation, which the chunk's
 * funnel clears.
 */
#pragma once

#include "engine/records/chunkprocess.h"
#include "platform/global.h"

class OmbryRTChunk;
struct chunkdef_info;

/* Whether a code rewrites the item: one 12-byte row per code 2351 to 2449
 * (row code - 2351) and 2801 to 2829 (row code - 2702). Only the modifies
 * flag is read. */
struct action_parameter_info {
  WORD code;
  WORD zero;
  DWORD modifies;
  DWORD extra;
};
#define QX_ACTION_TABLE_ROWS 128
extern const action_parameter_info action_parameter_table[QX_ACTION_TABLE_ROWS];

/* 1 when the code (with its first number) rewrites the item, else 0. */
int ActionModifies(WORD code, DWORD number1);

/* A host's interrupt hook, asked at records 1, 101, 201 ... of every walk;
 * a non-zero answer stops the walk with 257. NULL at load. */
extern WORD (*ControlBreak)(void);

/* The work of an operation code that is not built yet, or NULL. */
const char* NotBuiltWork(WORD code);
/* For such a code: 1103 and a log line naming the missing work; else 0. */
STATUS AnswerNotBuilt(OmbryRTChunk* chunk, WORD code);
/* Tests of an operation's boundary work whose record work is not built:
 * lifts the mark of that one code (0 puts every mark back). */
void LiftNotBuiltMarkForTests(WORD code);

/* Runs one operation on the chunk's item: 0, 1026 for a row sort without
 * two rows or a key, 1028 without a chunk or item, 257 for an interrupt or
 * an invalid record in a modifying walk, or the status of the step that
 * failed; 1103 for a code whose work is not built (nothing is loaded or
 * written). oneShot, when given, is a chain of levels that narrows the
 * chunk's definition for this walk only (not owned). Called by the chunk's
 * funnel. */
STATUS ProcessChunk(OmbryRTChunk* chunk, NOTEHANDLE note, const char* itemName, WORD code, DWORD number1,
                    DWORD number2, DWORD number3, DWORD number4, char* text1, char* text2, DWORD unused,
                    chunkdef_info* oneShot, OmbryRTChunk* other);
/* The walk's step for one record: 0 to go on, anything else ends the walk. */
STATUS Process_OneCDRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process);
/* Unlinks a node from its chain, frees it with what it owns, and returns the
 * node that followed it (NULL at the end). */
record_storage* ConsumeRecord(record_storage* node);

/* Decides where targets begin and end at one record and calls the boundary
 * and record steps below. */
STATUS CheckStartStop(char* record, WORD signature, DWORD length, chunkprocess_info* process);
/* One row of target_parameter_table per target type 1 to 46 (row type - 1):
 * the records that begin, continue and end a target of the type and the
 * tests that select one. Unused slots of the arrays are 0. */
struct target_parameter_info {
  WORD begin[4];          /* signatures that can begin a target */
  WORD begin_count;
  WORD constructs[4];     /* constructs of a CDBEGIN that can begin one */
  WORD construct_count;
  BYTE number_byte;       /* Row 2, Column 3: the begin record's byte plus 1 numbers it; 0 counted */
  WORD selector[4];       /* allowed hotspot types (word at byte 4) */
  WORD selector_count;
  DWORD forbidden_bits;   /* of the hotspot flags (u32 at byte 8) */
  DWORD required_bits;
  const char* end_texts[2];
  WORD ends[7];           /* signatures that can end a target (a CDEND: its construct) */
  WORD end_count;
  WORD continuation[8];   /* the container's structure, skipped by an Inside level */
  WORD continuation_count;
  WORD one_record;        /* a target is complete in its begin record */
  WORD end_excluded;      /* the record that ends a target is not part of it */
};
#define QX_TARGET_TYPES 46
extern const target_parameter_info target_parameter_table[QX_TARGET_TYPES];

/* 1 when a target of the level's type that the level accepts begins at the
 * record (the walk's current node); oneRecord, written on success only,
 * says whether the target is complete in it. Moves the level's counter. */
int MatchInitiator(chunkdef_info* level, const char* record, WORD signature, WORD previous, DWORD* oneRecord,
                   chunkprocess_info* process);
/* 1 when the level's current target ends at the record; endExcluded (cleared
 * first) says the record is not part of it. began: MatchInitiator of the
 * same level has just accepted the record. */
int MatchTerminator(chunkdef_info* level, const char* record, WORD signature, WORD previous, DWORD* endExcluded,
                    int began, chunkprocess_info* process);
/* 1 when key is among the first count entries of array (NULL: 0). */
int WORDInArray(const WORD* array, WORD count, WORD key);
int EqualsValidHotspotBegin(WORD signature);
int EqualsValidHotspotEnd(WORD signature);
int EqualsValidHotspotSignature(WORD signature);

/* At the first record of a target: writes the records still pending before
 * it (a modifying walk), then does the operation's work before the target. */
STATUS ProcessStartChunk(char* record, WORD signature, DWORD length, chunkprocess_info* process);
/* At the record that ends a target (at the end of the walk, the item's last
 * text-run header): the operation's work after the target. */
STATUS ProcessStopChunk(char* record, WORD signature, DWORD length, chunkprocess_info* process);
/* Each record inside a target: the operation's action, then, in a
 * modifying walk, the record is written (unchanged unless the action
 * changed or dropped it). */
STATUS ProcessChunkRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process);

/* ---- Paragraph definitions (host form, QX_PABDEF_HOST_SIZE bytes) ---- */

/* The id that stands for any paragraph definition. */
#define QX_PABID_ANY 4095
/* Search flags of RetrievePABDEF. */
#define QX_PABSEARCH_BACKWARD 0x1
#define QX_PABSEARCH_FORWARD 0x2
#define QX_PABSEARCH_FROM_CURRENT 0x4
#define QX_PABSEARCH_FIRST 0x8

/* Raises the walk's last paragraph-definition id to the highest id among
 * the item's loaded records; never lowers it. */
void SetLastPABID(chunkprocess_info* process);
/* Finds a paragraph definition of the id (QX_PABID_ANY: the highest id) in
 * the item's loaded records and leaves it, or the default definition, in
 * the operation's retrieved-definition area. Returns 0. */
STATUS RetrievePABDEF(WORD pabId, WORD flags, chunkprocess_info* process);
/* Writes a definition as a paragraph keyword string that
 * OmbryRTItem::ParseParagraphString reads back (attributeForm NULL), or as
 * lower-case attributes (any other value); onlyNonDefault leaves out the
 * entries at their default. The output takes QX_MESSAGE_BUFFER_SIZE bytes. */
void DumpParagraph(const void* attributeForm, const char* definition, char* output, int onlyNonDefault);
/* 1 when two definitions are the same apart from their ids and the unused
 * tab slots, and neither is hidden by a formula; else 0. With equalLength,
 * definitions of different lengths differ. Works in the session's first and
 * second message buffers. */
int CompareParagraphs(LSXLsiSession* session, const char* a, const char* b, int equalLength);

/* List kinds of the paragraph settings (masks of 11 bits). */
#define QX_LIST_ANY 0x001
#define QX_LIST_BULLET 0x002
#define QX_LIST_NUMBERED 0x004

/* 1 when the candidate has every attribute that the was-set row
 * (QX_PARAGRAPH_WASSET_SLOTS entries) marks, as the match definition holds
 * it; list kinds are tested against the wanted and unwanted masks. */
int MatchParagraph(const char* candidate, const char* match, DWORD listWanted, DWORD listUnwanted,
                   const DWORD* wasSet);
/* Changes the target as the new values, masks, list kinds and shifts ask.
 * With the implied flag, also adds the changes that keep the margin forms
 * and list indents consistent, recording them in the new values and the
 * was-set row for the following paragraphs. The extension flag marks a
 * layer's definition. The record grows to 84 or 92 bytes as needed. */
void UpdateParagraph(char* target, char* newValues, WORD flagsAdd, WORD flagsRemove, WORD flags2Add,
                     WORD flags2Remove, WORD flags3Add, WORD flags3Remove, DWORD listSet, DWORD listRemove,
                     LONG shiftLeftOffset, LONG shiftRightOffset, LONG shiftLeftPercent, LONG shiftRightPercent,
                     DWORD* wasSet, int implied, int extension);

/* ---- Attachments that removed rich text names (attachment_removal.cpp) ---- */

/* Detaches the files and deletes the OLE objects that the records of the
 * item name, before the item is replaced. Looks at the first value of the
 * item only when it is longer than 120 bytes. 0, or 257 with error 20026 in
 * the item's status when a later value of the name is not rich text, or a
 * platform failure. */
STATUS RemoveAttachmentsFromItem(OmbryRTItem* item);
/* The same for the records of the operation's probed range (its target
 * first and last record), before the Remove walk; a file that a hotspot
 * outside the range still names stays. Clears the chunk's status. */
STATUS RemoveAttachmentsFromChunk(OmbryRTChunk* chunk, chunkprocess_info* process);
/* The per-record step of both, over one stored record (on-disk form); a
 * non-zero status ends the walk over that value. */
STATUS RemoveAttachments_OneCDRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process);
/* Detaches every attachment whose name is longer than the suffix and ends
 * with it (without regard to case). 0, 1028 for an empty suffix, or the
 * first failure (a failed attachment is not tried again). */
STATUS RemoveAttachmentByLastPart(NOTEHANDLE note, const char* suffix);

/* ---- Searches over an item's stored values (target_search.cpp) ---- */

/* The place of a cell inside its table: numbers 1 and 2 get the 1-based row
 * and column of the merged cell that covers the cell at the record number
 * (0 when none does), numbers 3 and 4 the cell's own. 0, 257 with error
 * 20026 when a value of the item is not rich text, or a platform failure. */
STATUS RetrieveTargetCell(DWORD recordNumber, chunkprocess_info* process);
STATUS RetrieveTargetCell_OneCDRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process);
/* The target type of the first record that begins a target: with the flag,
 * after first and before last (no end for 0); without it, after last. Its
 * record number goes to the session's first target position counter. 0 when
 * there is none, or on an error. */
WORD FindNextTarget(OmbryRTChunk* chunk, int inside, DWORD first, DWORD last);

/* ---- Copies of whole items (item_copy.cpp) ---- */

/* Replaces the destination item's rich text with a copy of every record of
 * the source item's items (item_copy.cpp). Between notes (sameNote 0) the
 * source's faces are merged into the destination's $Fonts first, and the
 * files and OLE objects the records name are copied along; a doclink gets
 * a self-contained export after it. 1028 when the source note has no such
 * item, 257 (error 20026 on the source) when it is not rich text, 1027 for
 * a record that does not convert, 257 for a stored value whose records do
 * not frame; on any failure the destination item stays as it was. Once
 * the new item is stored, the files and objects that only the replaced
 * item named are detached. The destination note is changed in memory
 * only. */
STATUS CopyRTItem(OmbryRTItem* source, OmbryRTItem* destination, int sameNote, int unused);

/* ---- Appends of other sources' records (chunk_append.cpp) ---- */

/* Appends the records of the source the operation's action names (another
 * chunk's target, an item of the session's source note, a form, page or
 * subform body, an image resource, a rendered note's form, or rows of the
 * chunk's own item) to the operation's output; pabBase not 0 moves new
 * paragraph ids above it. 0 (also for an action that names no source);
 * 1028 without a chunk; the status of an open, a merge or the record step
 * that failed. The operation's record number and current record are kept;
 * the face translation is empty afterwards. */
STATUS AppendChunk(chunkprocess_info* process, WORD pabBase);
/* One source record made valid in the target and written: 0 (also for a
 * record left out), 546 past the source range or for an attachment or OLE
 * object the source note does not hold, 257 for a record read past its
 * length or a row that cannot be appended, or the failing status. */
STATUS AppendChunk_OneCDRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process);
/* Where a record type carries its FONTID (0: it has none). */
DWORD FontIDOffset(WORD signature);
/* The record's FONTID, or 0 for a type without one; the caller makes sure
 * the record holds it. */
DWORD RecordWithFontID(WORD signature, const char* record);
void UpdateRecordWithFontID(WORD signature, char* record, DWORD fontId);

/* The text of one field's value (field_values.cpp) into the session's
 * scratch text: the note's item of the field's name or its default
 * formula's result, in the field's number, time and list formats; with
 * store, a computed value is appended to the note. 0 (the text may be
 * empty), 257 without a CDFIELD or for one whose lengths pass its end. */
STATUS ComputeFieldValueToFormulaString(chunkprocess_info* process, NOTEHANDLE note, record_storage* field,
                                        record_storage* extField, record_storage* ext2Field,
                                        record_storage* control, int store);
