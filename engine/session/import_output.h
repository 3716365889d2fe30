/*
 * The HTML import context (htmlimport_info) that every step of an import
 * shares, and CopyCDUpdatedToRec, which appends a record to the import's own
 * output chain while the record writer's redirect is set.
 *
 * The writer sits below the HTML import, so the context is declared here.
 * It is one fixed-size record, made zero-filled for each import (by new, or
 * as the data of a session cache segment): nothing in it is allocated per
 * element or per table. It is large (the span grids of nine table levels),
 * so make it on the heap rather than on a small stack.
 */
#pragma once

#include "engine/session/record_arena.h"
#include "platform/global.h"

class LSXLsiSession;
struct record_storage;
struct bodycontext_info;
struct _lexer;
struct _node;   /* the HTML cleaner's parsed node (html/cleaner/markweave.h) */
struct _attval; /* one attribute of a parsed node */
struct _CSSSRuleHeader; /* a CSS rule set (html/import/css_rules.h) */

/* Span analysis of one table level: a grid of 256 rows by 64 columns,
 * row-major. */
struct tablegrid_info {
  BYTE column_span[256][64]; /* at the bottom-right position of a spanned area: its column span */
  BYTE row_span[256][64];    /* there: its row span */
  WORD cell_flags[256][64];  /* CELL_SPAN_ORIGIN, CELL_MERGED_RIGHT, CELL_MERGED_DOWN, CELL_COVERED_ABOVE */
  /* The skeleton's cell records of the level's table by position, so the
   * walk finds a cell's records without searching the chain. */
  _node* indexed_table;
  WORD indexed_rows;
  record_storage* cell_record[256][64];
};

/* Where the nodes and bytes of an import's chain are cut: a large document
 * makes hundreds of thousands of small records, and a heap block each
 * would cost more than their bytes. Released when the import's chain is
 * (or with the context); a context is never copied. */
struct importchain_arena {
  record_arena* arena = nullptr;
  importchain_arena() = default;
  importchain_arena(const importchain_arena&) = delete;
  importchain_arena& operator=(const importchain_arena&) = delete;
  ~importchain_arena() { ReleaseArena(&arena); }
};

#define CELL_SPAN_ORIGIN 0x0002
#define CELL_MERGED_RIGHT 0x0004
#define CELL_MERGED_DOWN 0x0008
/* The position is covered by a cell of an earlier row that spans down to
 * it: the row's own cells take the next free positions (the import's
 * bookkeeping only; never written into a cell record). */
#define CELL_COVERED_ABOVE 0x0100

#define HTMLIMPORT_TABLE_LEVELS 9 /* span grids: levels 1 to 9 */
#define HTMLIMPORT_KIND_LEVELS 8  /* kinds, paragraph ids, end records: levels 1 to 8 */
#define HTMLIMPORT_FACE_CACHE 10
#define HTMLIMPORT_LIST_DEPTH 50
#define HTMLIMPORT_FONT_DEPTH 10
#define HTMLIMPORT_PABIDS 65536
#define HTMLIMPORT_SHARED_SLOTS 131072 /* a power of two, twice the ids */

/* editor_flags */
#define HTMLIMPORT_EDITOR_CKEDITOR 0x0001

struct htmlimport_info {
  LSXLsiSession* session;      /* scratch buffers receive option values; pool copies */
  _lexer* lexer;               /* the parse's lexer; text nodes index its text buffer */
  _node* document;             /* root of the parsed tree */
  _attval* current_attribute;  /* attribute cursor of the head, XPages and body walks */
  _node* current_node;         /* node cursor; the anchor importer's link text node */
  int face_cache_index;        /* scratch index into the face cache */
  record_storage* insert_after; /* insertion point of the chain; NULL appends at the end */
  record_storage* last_record;  /* the import's output chain */
  record_storage* first_record;
  record_storage* latest_record; /* node most recently put into the chain */
  importchain_arena chain_memory; /* the chain's nodes made by CopyCDUpdatedToRec and the text emitters */
  WORD charset_csid;             /* of the parsed text (default 171, UTF-8) */
  WORD editor_flags;             /* HTMLIMPORT_EDITOR_CKEDITOR */
  int in_pre;
  int resolve_local_resources;
  int resolve_doclinks;
  int in_passthru;
  int auto_attach_files;
  int suppress_black_background;
  int icon_supplied;   /* the open file hotspot already has its icon */
  int allow_zero_size; /* a bare 0 is a valid size */
  int right_to_left;
  int word2000_source; /* set by the inline loader for a Word 2000 export */
  int editor_flavour;
  SWORD html_border_width;
  int table_level; /* 0 outside tables */
  NOTEHANDLE target_note; /* marked by the loaders when the document holds remote images */
  char* options;          /* pool copy of the operation's property string */
  DWORD heading_fonts[6]; /* FONTIDs of h1 to h6 */
  char icon_font[64];
  DWORD icon_point_size;
  char* blank_alt_text;
  int in_style;
  int cell_border_set;
  int first_block_open;
  SWORD result; /* status of the most recent walk step */
  double paper_colour_index;
  char face_cache_names[HTMLIMPORT_FACE_CACHE][33];
  BYTE face_cache_ids[HTMLIMPORT_FACE_CACHE];
  WORD face_cache_count;
  BYTE table_rows;
  BYTE table_columns;
  tablegrid_info table_grid[HTMLIMPORT_TABLE_LEVELS]; /* levels 1 to 9 at 0 to 8 */
  int caption_table[HTMLIMPORT_KIND_LEVELS];
  int tabbed_table[HTMLIMPORT_KIND_LEVELS];
  WORD table_pabid[HTMLIMPORT_KIND_LEVELS];
  record_storage* table_end_record[HTMLIMPORT_KIND_LEVELS];
  char base_path[512];
  char image_view[132];
  record_storage* list_pabdef[HTMLIMPORT_LIST_DEPTH];
  WORD list_depth;
  int preserve_image_notes;
  int skip_children;
  int in_head;
  int in_link;
  int skip_next_image;
  int heading_font_fixed;
  int page_break_pending;
  DWORD heading_saved_font; /* FONTID */
  DWORD heading_saved_colour;
  WORD heading_pabid;
  DWORD heading_saved_rgb;
  int link_text_taken;
  int list_paragraph_open;
  SWORD border_width;
  char font_colour[64];
  char* resource_prefix;  /* pool copy (LocalResourcePrefix=, default "/images/") */
  char* resource_db_path; /* pool copy of DBResource= while that database is open */
  char resource_replica[28];
  DBHANDLE resource_db;
  DBHANDLE xsp_target_db;
  int xsp_overwrite;
  void* xsp_source_replica;
  void* xsp_target_dbid;
  void* xsp_target_replica;
  _CSSSRuleHeader* rule_sets[2]; /* only the first is filled; lookups pass both */
  void* paper_colour_data;
  DWORD paper_colour_length;
  WORD base_paragraph_id;
  BYTE base_point_size;
  BYTE html_font_sizes[7];
  DWORD font_stack[HTMLIMPORT_FONT_DEPTH]; /* FONTIDs; entry 0 the default font */
  DWORD font_rgb_stack[HTMLIMPORT_FONT_DEPTH];
  WORD font_depth;
  int run_length;
  WORD heading_point_size;
  float pixel_twips;
  float em_inches;
  float cm_inches;
  float mm_inches;
  float pt_inches;
  char default_view_unid[33];
  char* passthru_start; /* pass-through markers (pool copies, held by the body loader) */
  char* passthru_end;
  char* doclink_text;   /* pool copy, held by the inline loader */
  record_storage* current_cell;
  record_storage* current_cell_pabdef;
  record_storage* scratch_record;
  record_storage* cell_colour_record;
  bodycontext_info* source_body;
  bodycontext_info* source_body_2;
  /* Read by the link and image generators. */
  const char* link_font;          /* font text of link display texts, or NULL / "" */
  record_storage* current_record; /* image maps: the record after which a map is looked for */
  record_storage* second_current_record;
  /* The body walk: a status later steps do not overwrite (263 once a record
   * was lost for want of memory, else 1103 once the document used a
   * construct the import does not build yet), and whether text below the
   * walk's deepest level was reported. */
  SWORD walk_status;
  int deep_text_reported;
  /* A block element started or ended since the last text: text that would
   * continue a paragraph already holding text starts a new one instead. */
  int block_boundary;
  /* Edits of the chain other than appending at its end (a record linked in
   * before its end, a record removed): a search that remembers where it
   * started is still right while the count stands. */
  DWORD chain_edits;
  /* The last search for the definition in force before a list: where it
   * started, what it found, and the count of edits then. */
  record_storage* list_base_from;
  record_storage* list_base_found;
  DWORD list_base_edits;
  /* The chain's paragraph definitions by id (kept by the chain's linking
   * and removal), so that no step walks the chain back for one; and the
   * ids of definitions that later paragraphs of equal settings share, by
   * the definition's bytes (open addressing, 0 a free slot). */
  record_storage* pabdef_by_id[HTMLIMPORT_PABIDS];
  WORD shared_pabdef_ids[HTMLIMPORT_SHARED_SLOTS];
  DWORD shared_pabdef_count;
  /* The document needs more paragraph ids than a body holds: the import
   * is refused whole. */
  int pabids_exhausted;
  /* 1: the body walk frees each child of the body two places behind the
   * one it walks (the tree goes after the walk in any case, and nothing
   * looks further back than a previous sibling and its contents). */
  int free_walked;
};

/* The chain's definition of the id, or NULL. */
record_storage* ImportDefinitionById(htmlimport_info* import, WORD id);
/* Forgets a node that leaves the chain (a definition the index names). */
void ForgetImportRecord(htmlimport_info* import, const record_storage* node);
/* The next paragraph id of the counter; past 65,535 none is left: the
 * import is marked refused (one log line) and 65,535 comes back, so the
 * walk runs on without numbering anything twice. */
WORD ImportNextPabId(htmlimport_info* import, WORD* counter);
/* The id of an earlier definition of the chain with the same bytes as
 * definition (its id aside), or 0. */
WORD ImportSharedDefinition(htmlimport_info* import, const BYTE* definition, DWORD length);
/* Offers the definition just linked under id to later paragraphs. */
void ImportShareDefinition(htmlimport_info* import, WORD id);

/* Appends a copy of the host-form record (a node of the context's chain
 * memory, the copy its own piece, a zero byte more when the length is odd) after the insertion point, which it then
 * becomes, or at the chain's end; the copy becomes latest_record, and
 * first_record and last_record stay the chain's real ends. 0; 263 when
 * memory runs out ("Out of memory" logged; the record is lost); 551 for a
 * missing context or record, or a record longer than a node holds; 1033
 * behind a node of the largest record number. */
STATUS CopyCDUpdatedToRec(const char* record, WORD signature, DWORD length, htmlimport_info* import);
/* Links a node made elsewhere into the chain as CopyCDUpdatedToRec links
 * its copies (the node is the chain's afterwards); 0, or 1033 as above (the
 * node is then not linked and stays the caller's). */
STATUS LinkRecordIntoImport(htmlimport_info* import, record_storage* node);
