/*
 * The working record of one chunk operation (chunkprocess_info): the record
 * writer it carries, the operation's arguments, the fields the generators
 * read and fill, and the state of the record walk (ProcessChunk and the
 * target matching).
 *
 * Also the two pieces of session state that the record engine keeps for
 * the writer: the set-aside paragraph definitions (definitions an edit made
 * obsolete or deleted, written again when a reference names them) and the
 * record-marking switch (every node the writer makes while it is on gets
 * flag 4).
 */
#pragma once

#include "engine/construct/fonts.h"
#include "engine/session/record_chain.h"
#include "engine/session/record_writer.h"
#include "platform/cdrecords.h"
#include "platform/global.h"
#include "qxplenimar/rtitem.h"

class OmbryRTChunk;
class OmbryRTItem;
struct attachmentchain_info;
struct bodycontext_info;
struct chunkdef_info;
struct htmlimport_info;
struct link_matching_info;
struct md5hash_info;
struct mimeimage_info;
struct paragraph_pass;
struct envelope_ends;
struct sortitem_info;

#define QX_CHUNK_RECORD_SCRATCH 4096
/* Table levels of the per-level cell edges (1 to 9; entry 0 unused). */
#define QX_CELL_EDGE_LEVELS 10
/* Open CDBEGIN records the walk keeps track of. */
#define QX_BEGIN_STACK_MAX 50

/* Actions that steer the writer's switches. */
#define QX_ACTION_MERGE_BORDERS 2355
#define QX_ACTION_FIT_MARGINS_1 2356
#define QX_ACTION_FIT_MARGINS_2 2357

/* Made zeroed by StartChunkProcess (it is large: keep it on the heap). */
struct chunkprocess_info {
  WORD leading;         /* the one word in front of the writer */
  cdoutput_info output; /* the record writer of the operation */
  LSXLsiSession* session;
  OmbryRTChunk* chunk;
  DWORD action;
  LONG number1;
  LONG number2;
  LONG number3;
  LONG number4;
  char* text1;
  char* text2;
  const char* properties;                          /* the property slot read by AppendChunk */
  BYTE paragraph_template[CDPARAGRAPH_SIZE];       /* a CDPARAGRAPH */
  BYTE pabreference_template[CDPABREFERENCE_SIZE]; /* a CDPABREFERENCE; generators set its id */
  WORD last_pab_id;                                /* the walk's last paragraph-definition id */
  WORD last_generated_pab;                         /* last generated paragraph id ... */
  DWORD last_generated_set;                        /* ... and whether it is set */
  LONG table_level;                                /* the walk's table level */
  record_storage* current_record;                  /* the record the walk is at */
  /* The node at which the current text run starts: the CDBEGIN naming
   * 0xFF85 that encloses its text, or a text-effect record; NULL when no run
   * is held. */
  record_storage* text_run_start;
  fontspec_info font_spec[2]; /* the working font specification pair */
  fontspec_mask font_mask[2];
  htmlimport_info* import; /* the HTML import the operation runs in, or NULL */
  char record_scratch[QX_CHUNK_RECORD_SCRATCH];

  /* ---- The record walk: set by ProcessChunk and the target matching ---- */
  OmbryRTChunk* other_chunk;     /* the second chunk of the operation, or NULL */
  DWORD modifies;                /* 1: the operation rewrites the item */
  DWORD record_number;           /* of the record being walked, 1 for the first; 0 before */
  DWORD current_record_number;   /* copy of it around the matching */
  WORD previous_signature;       /* of the record before the current one */
  WORD handled_signature;        /* of the record handled last (the next one's previous) */
  WORD sort_row_count;
  sortitem_info* sort_rows;      /* session pool, with pool copies of the keys */
  DWORD target_first_record;     /* the probe's results, for a removal */
  DWORD target_last_record;
  LONG hotspot_depth;            /* open hotspots among the records read */
  LONG layer_depth;              /* open layers */
  LONG begin_depth;              /* open CDBEGIN records, at most QX_BEGIN_STACK_MAX */
  LONG input_table_depth;        /* open tables among the records read */
  WORD large_paragraph;          /* set and cleared by 0xFF68 records */
  WORD begin_stack[QX_BEGIN_STACK_MAX]; /* construct signature of each open CDBEGIN */
  DWORD pretable;                /* between a CDPRETABLEBEGIN and its table begin */
  DWORD table_underflow;         /* a table end met with no table open */
  DWORD done;                    /* an action has changed or found something */
  DWORD inside;                  /* the walk is inside a target */
  DWORD pending_copy;            /* first record not yet written by a modifying walk; 0 none */
  record_storage* pending_node;  /* its node, so that writing the pending records starts there */
  chunkdef_info* first_level;    /* the walk list */
  chunkdef_info* outer_level;    /* the level matched last */
  chunkdef_info* current_level;  /* the next level to match; NULL once all matched */
  DWORD pab_seen;                /* a paragraph definition became the scratch one */
  /* What the paragraph and pass-through edits at a target's edge leave for
   * the per-record actions and the next targets. */
  WORD hide_pab_id;              /* code 25: the id of the hidden paragraph's new definition */
  WORD old_pab_id;               /* code 25: the id it replaces */
  DWORD hide_record;             /* code 25: a CDPABHIDE was written */
  WORD restyled_pab_id;          /* code 2364: the id a set-aside definition's successor took */
  DWORD closed_passthru;         /* code 48: pass-through HTML was closed at a start */
  /* Appends at a target's edge: the record range of the next append (0:
   * the whole source), the next kept row of a sort replay, and the table
   * depth of a row append's target. */
  DWORD append_first_record;
  DWORD append_last_record;
  WORD replay_index;
  LONG target_table_depth;
  LONG text_wildcards;           /* the chunk's options for this operation */
  LONG set_implied;
  DWORD record_consumed;         /* the matching handled the current record */
  DWORD matching_off;            /* the one target of a simple definition is over */
  DWORD start_flag;              /* 1 while the record at which a target starts is handled */
  DWORD skip_through;            /* records numbered up to it are dropped at the record step */
  /* RemoveHotspots: the record last asked for the nearest CDBEGIN before
   * it, and that CDBEGIN (NULL: none), so a forward walk reads each record
   * back once instead of back to the start at every record. */
  const record_storage* envelope_probe;
  const record_storage* envelope_begin;
  /* RemoveHotspots, RemoveLinks and RemoveSections: which CDEND closes each
   * envelope, found once for the walk (hotspot_removal.cpp; freed by
   * ForgetEnvelopeEnds). */
  envelope_ends* envelope_ends;
  /* Code 2419: the first record of the first target (the first-record slot)
   * and the first record of the target being walked. */
  record_storage* first_record;
  record_storage* target_first_node;
  /* Code 2419: the paragraph tables' pass over the body, learned by the
   * table fill before the walk (the walk's own; freed with it). */
  paragraph_pass* learned_paragraphs;
  WORD current_pab_id;           /* id of the last paragraph reference walked */
  WORD wanted_pab_id;            /* id the last RetrievePABDEF looked for; 4095 any */
  BYTE retrieved_pabdef[QX_PABDEF_HOST_SIZE]; /* what RetrievePABDEF found */
  /* The paragraph settings of ParseParagraphString (codes 2364, 2417, 2442). */
  BYTE paragraph_new[QX_PABDEF_HOST_SIZE];
  BYTE paragraph_match[QX_PABDEF_HOST_SIZE];
  WORD flags_add;
  WORD flags_remove;
  WORD flags2_add;
  WORD flags2_remove;
  WORD flags3_add;
  WORD flags3_remove;
  DWORD list_wanted[2];
  DWORD list_unwanted[2];
  LONG shift_left_offset;
  LONG shift_right_offset;
  LONG shift_left_percent;
  LONG shift_right_percent;
  DWORD was_set[2][QX_PARAGRAPH_WASSET_SLOTS];
  char wiki_open[3];             /* link delimiters of WikiDelimiters= */
  char wiki_close[3];
  md5hash_info* digest;          /* codes 80 and 81; session pool */
  link_matching_info* link_cache; /* the session's, for link and wiki matching */
  /* Code 36: the least left and the greatest right margin met in the
   * target (twips; 0 none yet), answered at the target's stop. */
  WORD min_left_margin;
  WORD max_right_margin;
  DWORD list_paragraphs;          /* 1 while the HTML import builds list paragraphs */
  /* The walks over an item's stored values (attachment removal, the cell
   * search): the record wanted, and the file names that records outside a
   * removed range still name (kept). */
  DWORD wanted_record;
  void* kept_files;
  /* The HTML rewrite of attachment links (AlterParsedHTML): its mode, the
   * chain mode 1 collects the links into, the attachment mode 3 links, and
   * the old and new names of mode 5. Mode 6 sets done when it rewrote a
   * reference. */
  WORD rewrite_mode;
  attachmentchain_info** rewrite_chain;
  attachmentchain_info* rewrite_attachment;
  const char* rewrite_old_name;
  const char* rewrite_new_name;
  /* Mode 2: the attachment whose links go. Mode 6: the message's inline
   * images and the directory their files are written to. */
  const char* rewrite_name;
  mimeimage_info* rewrite_images;
  const char* rewrite_directory;
  /* Code 2437: the property records the per-record action met in the
   * target (alt text, caption, graphic IDNAME, border, layer IDNAME), and a
   * CDBEGIN it opened for the graphic, which the stop closes. */
  DWORD alt_text_mark;
  DWORD caption_mark;
  DWORD graphic_idname_mark;
  DWORD border_mark;
  DWORD layer_idname_mark;
  DWORD open_graphic_begin;
  /* Codes 2436 and 2414: one flag per entry of each type's property list,
   * set when the property has been reported, so each is reported once. */
  DWORD graphic_reported[17];
  DWORD section_reported[17];
  DWORD layer_reported[17];
  DWORD hr_reported[12];
  DWORD imagemap_reported[1];
  DWORD graphichotspot_reported[8];
  DWORD table_reported[29];
  /* Code 2437 on a URL link: its target frame and ID-name were written. */
  DWORD link_frame_written;
  DWORD link_idname_written;
  /* A CD file's append: what its paragraph ids are moved up by. */
  WORD file_pab_shift;

  /* ---- The append of another source's records (AppendChunk) ---- */
  WORD append_pab_shift;            /* 0: paragraph ids kept; else new ids move up by it */
  DBHANDLE append_db;               /* the source's database and note: links, files, OLE */
  NOTEHANDLE append_note;
  bodycontext_info* append_source;  /* the chain being appended */
  /* The paragraph-id pairs of this append (source id, target id): pool
   * blocks that grow as needed, freed when the append ends. */
  WORD* map_PABID_from;
  WORD* map_PABID_to;
  DWORD map_PABID_count;
  DWORD map_PABID_capacity;
  WORD begin_signature;             /* construct of the last CDBEGIN written */
  DWORD field_generated;            /* the open field group's field is written */
  /* A new row from column settings: the cell's first paragraph break,
   * reference and text run still to come, the nested-table counter and the
   * cell's column. */
  BYTE copy_paragraph;
  BYTE copy_reference;
  BYTE copy_text;
  SWORD nested_tables;
  WORD current_column;

  /* ---- Paragraph, table and field work at the record ---- */
  WORD replacement_pab_id;       /* code 25: the new id of a definition inside the target */
  DWORD merge_skip;              /* code 2405: the merged cell's old paragraph start is dropped */
  LONG merge_table_level;        /* code 2405: the table depth of the target table; 0 until its first cell */
  LONG fit_marker[QX_WRITER_LEVELS];      /* code 34: per table level, the item fits tables to the window */
  WORD running_right_edge[QX_WRITER_LEVELS]; /* code 34: per table level, the last cell's right edge */
  LONG sort_table_level;         /* code 11: the table depth of the sorted table; 0 until its first cell */
  WORD sort_row;                 /* codes 2 and 11: the row and column of the cell walked last */
  WORD sort_column;
  WORD sort_row_room;            /* code 11: rows the sort array has room for */
  DWORD pending_field;           /* code 71: a marked extended field waits for its CDFIELD */
  DWORD field_kept_through;      /* code 88: records of a field that stays as it is, up to this number */

  /* The right edge (twips) of the last cell the HTML import's table
   * skeleton wrote, per table level 1 to 9. */
  WORD cell_right_edge[QX_CELL_EDGE_LEVELS];
};

/* Zeroes the record (the writer's column slots read as unwritten instead:
 * see cdoutput_info::column_slots), fills the writer's session, item, note
 * and scratch paragraph definition, and sets the writer's switches for the
 * action; 0, or 551 for a missing argument. Nothing is written: a reading walk needs
 * no output segment. */
STATUS InitChunkProcess(chunkprocess_info* process, LSXLsiSession* session, OmbryRTItem* item, DWORD action);
/* InitChunkProcess, then the first output segment (CreateBodyItem), for
 * work that writes. The status of CreateBodyItem; 551 for a missing
 * argument. */
STATUS StartChunkProcess(chunkprocess_info* process, LSXLsiSession* session, OmbryRTItem* item, DWORD action);

/* Sets a 92-byte copy of a host-form paragraph definition aside (deleted
 * non-zero: the edit deleted it, else made it obsolete). When the list is
 * full the definition is not kept and the matching "TARVO: Unable to save
 * additional ... PAB definitions." message is posted: ERR_TOO_BIG. */
STATUS SetAsidePABDefinition(LSXLsiSession* session, const char* definition, DWORD length, int deleted);
/* Drops every set-aside definition (the end of an operation). */
void ClearSetAsidePABDefinitions(LSXLsiSession* session);

/* The record-marking switch. */
void SetRecordMarking(LSXLsiSession* session, int on);
