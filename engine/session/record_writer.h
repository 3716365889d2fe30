/*
 * The record write path: CopyCDUpdated, the one way by which a CD record
 * enters a rich-text body being rebuilt, and the writer's state
 * (cdoutput_info).
 *
 * Besides appending the record to the item's output chain, the writer keeps
 * the paragraph-definition numbering consistent, tracks tables nested up to
 * 8 deep with their cells, fits paragraph margins into cells, tracks
 * hotspots and pass-through HTML, and refuses rich text whose structure
 * would be broken. While an HTML import runs, every record goes to the
 * import's own chain instead (import_output.h).
 *
 * Text runs are never merged: the writer clears the item's AutoMergeText at
 * every record, as it always has.
 */
#pragma once

#include <cstring>

#include "platform/global.h"
#include "qxplenimar/lsxsessi.h"

class OmbryRTItem;
struct record_storage;
struct bodycontext_info;
struct htmlimport_info;
struct record_arena;

#define QX_WRITER_LEVELS 9 /* table levels 0..8 */
#define QX_WRITER_MAX_LEVEL 8
#define QX_WRITER_COLUMNS 64 /* column slots per level */
#define QX_WRITER_BORDER_COLUMNS 30
#define QX_WRITER_HANDLES 125
#define QX_PABDEF_HOST_SIZE 92 /* a host-form paragraph definition with all its pieces */
/* Room kept free in a segment: a record that would pass it starts a new one. */
#define QX_WRITER_SEGMENT_RESERVE 16384

/* One entry of the writer's table of memory handles. */
struct cdoutput_handle {
  DHANDLE handle;
  DWORD size;
  DWORD spare;
};

/* The writer's state. Its owner makes it zeroed, sets the fields marked
 * owner, and calls CreateBodyItem before the first record. Arrays of
 * QX_WRITER_LEVELS hold one entry per table level. */
struct cdoutput_info {
  LSXLsiSession* session; /* owner */
  char* segment_start;    /* set by CreateBodyItem; the cursor moves only for the */
  char* segment_cursor;   /* bytes that the writer puts into the segment itself */
  DWORD segment_capacity;
  DHANDLE memory_handle; /* freed by CleanupBodyItems */
  OmbryRTItem* item;     /* owner: its records-being-written context is the output */
  DWORD level;           /* table nesting level 0..8 */
  WORD pab_counter;      /* last PAB id given out (owner may preset it) */
  WORD pending_pab;      /* given to the next definition or reference, then cleared */
  WORD table_pab[QX_WRITER_LEVELS];
  WORD column[QX_WRITER_LEVELS];
  WORD row[QX_WRITER_LEVELS];
  WORD saved_pab;   /* for the next paragraph reference */
  WORD hotspot_pab; /* noted at a hotspot begin */
  /* The first paragraph definition written in each column of the first row;
   * its margins hold the geometry of the column's latest cell. Read and
   * written through ColumnSlot and WritableColumnSlot: a level whose bit in
   * slot_levels is clear reads as all zero, and its slots are cleared when
   * first written. A walk that makes no table thus never clears them. */
  BYTE column_slots[QX_WRITER_LEVELS][QX_WRITER_COLUMNS][QX_PABDEF_HOST_SIZE];
  WORD slot_levels; /* bit L: column_slots[L] was cleared and holds what was written */
  WORD table_left[QX_WRITER_LEVELS];
  WORD cell_left[QX_WRITER_LEVELS];
  WORD cell_right[QX_WRITER_LEVELS];
  DWORD cell_flagged[QX_WRITER_LEVELS]; /* cell flag 0x4 or 0x8 */
  DWORD cell_spans[QX_WRITER_LEVELS];   /* spans two columns or more */
  WORD bottom_border[QX_WRITER_BORDER_COLUMNS];
  DWORD border_merging; /* set by the record engine */
  DWORD in_table[QX_WRITER_LEVELS];
  DWORD hotspot_open;
  DWORD html_open; /* pass-through HTML */
  DWORD no_cell[QX_WRITER_LEVELS];
  DWORD cell_started[QX_WRITER_LEVELS]; /* no paragraph definition recorded for the cell yet */
  DWORD exact_fit[QX_WRITER_LEVELS];    /* set by the record engine */
  WORD last_reference[QX_WRITER_LEVELS];
  DWORD link_inside;
  DWORD file_hotspot;    /* opened by CDHOTSPOTBEGIN */
  DWORD file_hotspot_v4; /* opened by CDV4HOTSPOTBEGIN */
  DWORD popup_inside;
  DWORD color_group_open; /* a CDBEGIN enclosing CDTEXT was written */
  DWORD table_ended;      /* read and cleared by the record engine */
  BYTE text_state;        /* QX_TEXT_STATE_* */
  BYTE row_counter[QX_WRITER_LEVELS];
  NOTEHANDLE note; /* owner; names the note in the cell message */
  cdoutput_handle handles[QX_WRITER_HANDLES];
  WORD handle_count;
  WORD error; /* 20022 after a structure failure */
  DWORD merge_pending;
  DWORD margin_fitting; /* set by the record engine */
  char* merge_position;
  record_storage* merge_node;
  BYTE scratch_pabdef[QX_PABDEF_HOST_SIZE]; /* owner: signature 0xFF82, its length */
  DWORD mark_on_reference;                  /* set by the HTML importer */
  BYTE saved_pabdef[QX_WRITER_LEVELS][QX_PABDEF_HOST_SIZE];
  DWORD scratch_companion;
  DWORD saved_companion[QX_WRITER_LEVELS];
  htmlimport_info* redirect; /* while set, records go to the import's chain */
  /* Set by the record engine: the chain being rewritten, whose records
   * CopyCDRecordNode may share rather than copy (NULL: every record is
   * copied). lent: a written node shares a record of it, so the new
   * chain's arena must keep the lender's pieces (ArenaKeep). */
  bodycontext_info* lender;
  DWORD lent;
  /* Set by the record engine when the walk writes on in the chain it reads
   * (the item's loaded chain, which is also the output context) instead of
   * writing it anew: each record CopyCDRecordNode writes as it stands is
   * the chain's next node, taken in place (adopt names it during the call),
   * and new records go after resumed_last, linked to it only backwards, so
   * that walks of the loaded chain see it as it was until the walk is
   * committed. A record the writer would drop, change or put elsewhere
   * makes the write return QX_WRITER_RESUME_DIVERGED: the walk is undone
   * and made again as a rewrite. adopted counts the nodes taken. */
  bodycontext_info* resumed;
  record_storage* resumed_last;
  record_storage* adopt;
  DWORD adopted;
};

/* What a level's column slots read as before anything is written to them. */
inline constexpr BYTE kUnwrittenColumnSlot[QX_PABDEF_HOST_SIZE] = {};

/* The slot of a level's column, to read. */
inline const BYTE* ColumnSlot(const cdoutput_info* out, DWORD level, WORD column) {
  return (out->slot_levels >> level) & 1 ? out->column_slots[level][column] : kUnwrittenColumnSlot;
}
/* The slot of a level's column, to write: the level's slots are cleared
 * first when they read as unwritten. */
inline BYTE* WritableColumnSlot(cdoutput_info* out, DWORD level, WORD column) {
  if (!((out->slot_levels >> level) & 1)) {
    memset(out->column_slots[level], 0, sizeof out->column_slots[level]);
    out->slot_levels |= (WORD)(1u << level);
  }
  return out->column_slots[level][column];
}
/* A level's slots read as unwritten again (its table ended). */
inline void ForgetColumnSlots(cdoutput_info* out, DWORD level) { out->slot_levels &= (WORD)~(1u << level); }

/* A resumed walk met a record it cannot take in place (see resumed). */
#define QX_WRITER_RESUME_DIVERGED 0x3E5D

/* Text states. */
#define QX_TEXT_STATE_OTHER 0
#define QX_TEXT_STATE_EMPTY 1
#define QX_TEXT_STATE_TEXT 2
#define QX_TEXT_STATE_GROUP_END 3

/* 1 while the record engine repairs rich text: the structure checks are
 * skipped and every record is taken. */
extern DWORD allow_save_with_defects;
/* The signature of the last record the writer took, or 0x0081 after it put
 * a paragraph break in itself. One value for the process: two writers must
 * not interleave records. */
extern WORD cdoutput_previous_signature;

/* Takes a host-form record (copied; the caller keeps its buffer): 0 taken or
 * dropped, 263 out of memory, 1027 structure failure (error word 20022),
 * 551 for a missing writer, item or session or a length beyond one segment,
 * or the status of a segment roll-over. A paragraph reference, table begin
 * or table cell keeps its length in header and node: one shorter than its
 * fixed part (or beyond a byte header) is refused with 1027, even while
 * defects are allowed. */
STATUS CopyCDUpdated(const char* record, WORD signature, DWORD length, cdoutput_info* output);

/* CopyCDUpdated of a node's record, for the records of the chain being
 * rewritten as they stand (each node at most once per walk). When the
 * output lends from the node's chain and the writer leaves the record as it
 * is, the new node shares the node's bytes instead of a copy: a large body
 * rewritten for a few changed records then moves none of its text. */
STATUS CopyCDRecordNode(const record_storage* node, cdoutput_info* output);

/* CopyCDUpdated of length bytes (at most the node's room) of the record of
 * an unlinked node of another chain, whose memory (*arena) the output may
 * take over: a record the writer keeps is then that node itself, its bytes
 * updated in place, rather than a copy, and *arena goes to the output's
 * context with the first node taken (ArenaTakeOver; *arena becomes NULL).
 * *taken says whether the node now belongs to the output's chain; a node
 * not taken stays the caller's. An import's finished chain thus enters the
 * item without a second whole copy of it. The node must be a piece of
 * *arena; one without its own room, or with an extra block or owned data,
 * is copied. */
STATUS CopyCDRecordNodeOver(record_storage* node, DWORD length, record_arena** arena, cdoutput_info* output,
                            bool* taken);

/* The chain a rewrite of the context may share records with: the context
 * when its records are all in its arena (a chain the writer made) and its
 * arena may lend, else NULL. */
bodycontext_info* RecordLender(bodycontext_info* context);
