/*
 * The session's private working record (_internal_SESS): per-process scratch
 * and state shared by the engine's modules, created and cleared by the
 * session. Each field's finer meaning belongs to the module named beside it.
 */
#pragma once

#include "platform/global.h"
#include "platform/nsfdb.h"
#include "qxplenimar/lsxsessi.h"

class OmbryRTItem;
struct link_matching_info;
struct ombry_allocation;
struct ombry_pool_index;
struct zipstorage;

/* Layout of the 3300-byte substitution table and 4096-byte blind-copy text
 * inside a caller's name-space area. */
#define QX_NAMESPACE_TABLE_SIZE 3300
#define QX_NAMESPACE_BCC_SIZE 4096

#define QX_SAVED_RECORDS_MAX 1000
#define QX_LINK_EVENT_SIZE 124
#define QX_EXPORT_OVERFLOW_SIZE 65408
/* Columns of one table. */
#define QX_TABLE_COLUMNS_MAX 64
/* Table nesting levels of the width tables: 1 to 9 (entry 0 unused). */
#define QX_TABLE_LEVELS 9

/* A number handed from a chunk property setter to the record engine. */
union qx_property_number {
  LONG i;
  float f;
};

struct _internal_SESS {
  NLS_PINFO lmbcs;            /* OSGetLMBCSCLS, for every string call */
  DWORD translate_charset;    /* 0: text leaves the engine untranslated */

  /* Link matching: the cache, its keys and state. */
  link_matching_info* link_cache;
  SWORD link_word;
  char link_server[256];
  char link_dbpath[256];
  char link_view[256];
  char link_reference_formula[64];
  char link_properties_formula[64];
  SWORD link_keyword_count;
  ORIGINATORID link_view_oid;  /* first 16 bytes: the view's universal id */
  LONG link_cache_time;        /* 0: no cache */

  xmlproperties_info* xml_properties;  /* the renderer's cached properties */

  char record_scratch[QX_SEGMENT_SIZE];  /* staging of the record write path */
  char one_seg_buffer[QX_SEGMENT_SIZE];  /* export result that fits one segment */

  SWORD override_color_flags;
  SWORD font_merge_count;
  char font_merge_name1[255];
  char font_merge_name2[255];
  LONG property_slot_a;  /* position-kind chunk property */
  SWORD record_word1;
  SWORD record_word2;
  SWORD append_kind;
  DWORD append_flags;
  char* link_properties;  /* pool copy of the current link or append options */
  /* The hotspot the chunk's hotspot operation prepares (its data stands in
   * the session's scratch text: after its first 16 bytes for hotspots, at
   * its start for image hotspots, with scratch_text_length). */
  WORD hotspot_type;
  DWORD hotspot_flags;
  WORD hotspot_script_kind; /* image hotspots: 1 formula, 3 script, 4 JavaScript */
  DWORD epub_word;
  DWORD formula_reference;   /* computation handles of link matching */
  DWORD formula_properties;
  DWORD formula_options;     /* the option string compiled as a formula */
  DWORD override_color;
  DWORD cell_color;          /* colour word the cell colour property writes */
  WORD cell_color_index;     /* and its palette index (0: none) */
  WORD cell_left;            /* the edges of the cell code 35 looked for (twips) */
  WORD cell_right;

  /* Table widths per nesting level 1 to 9: the HTML import rewrites a
   * level for every table it builds there; the chunk's table append fills
   * level 1 for the table generator. column_fixed marks a column of fixed
   * width (the table prefix's column-sizing bits). Only the first 20
   * columns carry a property text (a pool copy owned by the append). */
  WORD table_width[QX_TABLE_LEVELS + 1];                                /* twips */
  WORD column_width[QX_TABLE_LEVELS + 1][QX_TABLE_COLUMNS_MAX];         /* twips */
  WORD column_fixed[QX_TABLE_LEVELS + 1][QX_TABLE_COLUMNS_MAX];
  char* table_column_text[QX_TABLE_COLUMNS_MAX];   /* or NULL */

  TIMEDATE file_time;
  DBHANDLE link_db;
  DBREPLICAINFO link_db_replica;
  NOTEHANDLE link_note;
  SWORD border_color_index;  /* palette index */
  DWORD border_color;        /* colour word */

  char work_buffer[QX_SEGMENT_SIZE];  /* renderer output work buffer */

  /* Chunk property values handed to the record engine. */
  SWORD property_word;            /* slot B */
  char* property_text;            /* slot C: a pending text value */
  qx_property_number property_number;         /* slot D */
  qx_property_number property_second_number;  /* slot E */
  SWORD property_long;

  LONG engine_switch;        /* set by the record engine around one step */
  DWORD old_memory_model;    /* 1: pool blocks from OSMemAlloc */
  DWORD keep_blocks_locked;  /* 1: released pool blocks stay locked */

  void* saved_records[QX_SAVED_RECORDS_MAX];
  DWORD saved_record_count;

  /* Result places of the record engine's operations: the found counter,
   * the first and last record of a probe's target, and the last
   * paragraph-definition id of an item (set by operation 37, read by the
   * appends). The operation's property string is link_properties. */
  WORD found_count;
  DWORD target_first_record;
  DWORD target_last_record;
  WORD last_pab_id;
  WORD record_type;          /* signature of a target's first record (RecordType) */
  WORD inside_hotspot_count; /* targets met inside a hotspot (InsideHotspot) */

  BYTE link_event[QX_LINK_EVENT_SIZE];  /* replica id, note and view ids, view oid */

  ombry_allocation* constant_block;  /* shared block of one-byte requests */
  OmbryRTChunk* conversion_chunk;    /* chunk a note-to-HTML rendering appends to */
  cachedstuff_info* cache_list;
  zipstorage* zip;
  ombry_allocation* pool_list;      /* every block, in descending order of size */
  ombry_pool_index* pool_index;     /* the pool's lookups: free blocks by size, blocks by address */

  char* namespace_table;
  SWORD namespace_count;
  char internet_domain[258];  /* "xxx": to be determined on next use */
  char* bcc_text;

  char export_overflow[QX_EXPORT_OVERFLOW_SIZE];
  char* export_overflow_position;

  /* Release hooks of objects that modules above this folder hang here. The
   * module that stores the object sets its hook in the same step; the
   * session's destructor calls it (for the zip storage: stop any unzip, then
   * delete; for the link cache: free its memory handles, then delete), and
   * logs one line when an object is left without one. */
  void (*zip_release)(zipstorage* zip);
  void (*link_cache_release)(link_matching_info* cache);

  /* The source of the current append from another item or note (borrowed
   * handles, or opened and closed by the chunk method), its item name and
   * the form a rendered note is shown through. */
  DBHANDLE append_db;
  NOTEHANDLE append_note;
  /* The item object appended (AppendRTItem), for the records it holds in
   * place of its stored item; NULL otherwise. */
  OmbryRTItem* append_item;
  char append_item_name[256];
  char append_form_name[132];
};

/* Makes a cleared working record (everything zero, blocks kept locked). */
_internal_SESS* NewInternalSess();
