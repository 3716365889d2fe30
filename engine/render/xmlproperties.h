/*
 * The renderer's conversion properties and run state (xmlproperties_info):
 * one pool block per rendering run, or the one the session keeps for
 * CacheContext=. It has two areas: a per-run area that a reset zeroes (walk
 * state, side buffers, sink state, paragraph tables) and an option area that
 * a reset keeps (output buffer, options, directories, flag words, fonts).
 *
 * This is the renderer's declared header: the record engine fills the walk
 * fields (input chain, current and end record, pieces and sub-definition
 * switches, paragraph-definition table, style-name list, replica
 * information, target type); the chunk export entry points, the option
 * reader, the encoders and the output sink are declared here.
 */
#pragma once

#include <cstdio>

#include "engine/session/record_chain.h"
#include "platform/global.h"
#include "platform/nsfdb.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtchunk.h"

class OmbryCollection;
class OmbryRTItem;
struct record_storage;
struct xmlstack_info;
struct zipstorage;
struct _CSSSRuleHeader;

/* Size of the output buffer the entry points allocate and of one flush. */
#define XML_BUFFER_SIZE QX_SEGMENT_SIZE
/* The stdio buffer of a MIME spill file. */
constexpr size_t kSpillBufferSize = 65536;
#define XML_SIDE_BUFFER_SIZE 4096
#define XML_FAMILY_NAME_ROOM 128
#define XML_FAMILY_VALUE_ROOM 512
#define XML_FACE_GIVEN_ROOM 33
#define XML_FACE_WRITTEN_ROOM 128
#define XML_SPAN_MEMO_ROOM 160
#define XML_SPAN_MEMO_ENTRIES 8
#define XML_PATH_SIZE 256
#define XML_STYLE_NAMES_MAX 256
/* The table of paragraph definitions the record engine fills: pointers in
 * slots 1 to 2047 (slot 0 stays NULL). */
#define XML_PABDEF_TABLE_SLOTS 2048
/* Table depths whose cells keep an empty flag; deeper tables share the last. */
#define XML_TABLE_DEPTH_MAX 64
/* Deepest hotspot nesting that is counted. */
#define XML_HOTSPOT_DEPTH_MAX 49
/* Names of an attachment hotspot: at most 255 stored bytes, and room
 * for any escape of them. */
#define XML_ATTACHMENT_NAME_SIZE 256
#define XML_ATTACHMENT_ESCAPED_SIZE 1536
/* The note of a disabled button or action, written after the text. */
#define XML_DISABLED_NOTE_SIZE 132

/* Markup modes. */
#define XML_MODE_TEXT 0
#define XML_MODE_HTML 2
#define XML_MODE_XHTML 4

/* Flag word A. */
#define XMLA_FORCE_PARAGRAPHS 0x1
#define XMLA_FRAGMENT 0x2
#define XMLA_OWN_IMAGE_DB 0x4
#define XMLA_STANDARD_FONT_TAGS 0x8
#define XMLA_RAISE_LINK_DOC 0x10
#define XMLA_RAISE_LINK_URL 0x20
#define XMLA_PRESERVE_SPACES 0x40
#define XMLA_WAI 0x200
#define XMLA_NEWLINES_CRLF 0x400
#define XMLA_NEWLINES_NL 0x800
#define XMLA_TRANSLATION 0x1000
#define XMLA_OUTPUT_TO_EVENT 0x2000
#define XMLA_CSS_BORDERS 0x4000
#define XMLA_URL_HOTSPOTS 0x8000
/* Flag word B. */
#define XMLB_STYLES_INLINE 0x1
#define XMLB_TABBED_TABLES_CSS 0x100
#define XMLB_RESPECT_HIDDEN 0x2000
#define XMLB_DOCLINKS_RELATIVE 0x4000
#define XMLB_URL_ENCODE_NAMES 0x8000
/* Flag word C. */
#define XMLC_OUTPUT_ALL_TO_EVENT 0x1
#define XMLC_XML_ENTITIES 0x800
/* Flag word D. */
#define XMLD_LOG_IMPROVEMENTS 0x8000
/* Flag word E. */
#define XMLE_SEE_ATTACHED 0x80
#define XMLE_XPAGE 0x100
#define XMLE_PAGE_LINKS 0x200
/* Flag word F. */
#define XMLF_RENDER_BEGIN 0x10
#define XMLF_WRAP_MAIL_FIELDS 0x4000
/* Flag word G. */
#define XMLG_RESOURCES_TO_DISK 0x8

/* Encoder bits. */
#define XMLENC_QP 0x1
#define XMLENC_JSON 0x8
#define XMLENC_BASE64 0x10
#define XMLENC_CSV 0x20
#define XMLENC_CSV_LIMIT 0x40
#define XMLENC_ICS 0x200
#define XMLENC_ICS_NO_IMAGES 0x800
#define XMLENC_FORMULA 0x1000
/* The bits that make a flush call ProcessHTMLEncoding. */
#define XMLENC_ENCODING_BITS 0x123f

/* The CSV size limit of one field. */
#define XML_CSV_FIELD_LIMIT 32666

/* Walker tables. */
#define XML_LIST_DEPTH_MAX 49
#define XML_TABLE_LEVELS 9
/* Causes of constructs left out a walk keeps apart, and records it names
 * for each in its one log line. */
#define XML_PASSOVER_CAUSES 8
#define XML_PASSOVER_NAMED 8
#define XML_BORDER_CLASSES 20
#define XML_TABLE_COLUMNS 64
#define XML_CELL_BACKGROUND_SIZE 20
#define XML_CLASSES_MAX 2048
#define XML_SHARED_STYLES_MAX 1023
/* Paragraph tables (xmlparagraph.h). */
#define XML_REFERENCED_PABDEFS_MAX 2048
#define XML_HIDE_TABLE_MAX 511
#define XML_LIST_DEFINITIONS_MAX 512

/* What the opening of a span is made from but for the face name
 * (xml_font.cpp), laid out without gaps so that two compare bytewise. */
struct xmlspan_source {
  BYTE font[4];
  BYTE base[4];
  BYTE colour[6];   /* the colour record's value, when there is one */
  BYTE has_colour;
  BYTE alone;       /* only where the decorations ask */
  BYTE direction;   /* 2 right to left, 1 left to right after it, 0 */
  BYTE no_underline;
  BYTE forcing;     /* bits: face 1, size 2, colour 4 */
  BYTE style_only;  /* the declarations alone, without the span's tag */
  WORD css3;
  WORD unused;
  DWORD flags_c;
  DWORD flags_e;
  DWORD flags_f;
  NLS_PINFO charset;
  const char* brace_open;
  const char* brace_close;
};

struct xmlproperties_info {
  /* ======== per-run area: zeroed by ResetXMLProperties ======== */
  LSXLsiSession* session;

  /* walk state (filled by the record engine) */
  record_storage* input_records;  /* the records collected for the render */
  /* The image offset counted back last for a graphic without a stored
   * address: the next one's count stops there. Cleared at each walk. */
  image_offset_memo image_offset;
  record_storage* current_record;
  record_storage* end_record;
  LONG pieces;         /* render the markup action in pieces */
  LONG subdefinition;  /* the render was given a sub-definition */

  /* zip target */
  zipstorage* zip;
  char* zip_entry;
  LONG zip_new_entry;

  /* walk and paragraph state */
  LONG direction;                 /* right-to-left text met (starts from ForceDirection=) */
  record_storage** pabdef_table;  /* pool block of XML_PABDEF_TABLE_SLOTS pointers */
  WORD pabdef_count;              /* slot 0 NULL, definitions in slots 1..count; slots past it unset */
  record_storage* style_names[XML_STYLE_NAMES_MAX + 1];  /* entry 0 NULL, names in 1..count; entries past it unset */
  WORD style_name_count;
  record_storage** referenced_pabdefs; /* pool block: definitions referenced later, entries 1..count */
  WORD referenced_pabdef_count;
  DBREPLICAINFO replica;          /* read through XMLReplicaInfo */
  DBHANDLE replica_db;            /* the database replica is read from at its next use; 0: read */
  WORD target_type;               /* the chunk's target type for relations 2 and 7 */

  /* stream walker (xmlwalk.h) */
  WORD layer_depth;               /* layer CDBEGINs entered and not yet left */
  WORD layer_owner_level;         /* walk level + 1 of the outermost layer; 0 when none */
  WORD large_paragraph;           /* inside a large paragraph */
  LONG paragraph_end_pending;     /* a CDPARAGRAPH's line break is not yet written */
  LONG opened_note;               /* a database marker opened the item's evaluation note */
  DBHANDLE marker_db;             /* database handle of the last database marker */
  LONG navigation_image_written;  /* the navigation-bar image file was written */
  LONG image_directory_made;      /* the image directory was made or found */
  LONG float_pending;             /* a floated image waits for a clearing break */
  LONG table_opened;              /* a table start was synthesized for a chunk that begins in a table */
  LONG synthesized_row;           /* ... and a row start */
  WORD list_depth;                /* open lists */
  record_storage* list_stack[XML_LIST_DEPTH_MAX + 1];
  record_storage* current_pabdef; /* definition of the current paragraph, or NULL */
  record_storage* pretable_record;
  record_storage* table_begin_record;
  record_storage* table_extension_record;
  BYTE table_fit[XML_TABLE_LEVELS];           /* per table level */
  BYTE table_align_div[XML_TABLE_LEVELS];     /* an alignment div was opened around the table */
  BYTE rowspan_pending[XML_TABLE_LEVELS];
  record_storage* resume_record[XML_TABLE_LEVELS];
  /* tables (xmltablecells.h): per table level 0-8 (0 only for the table
   * start synthesized for a chunk that begins inside a table) */
  WORD table_counter;                             /* tables started in the run */
  WORD table_number[XML_TABLE_LEVELS];
  BYTE table_fixed_layout[XML_TABLE_LEVELS];
  BYTE table_no_border[XML_TABLE_LEVELS];
  SWORD table_border_mode[XML_TABLE_LEVELS];      /* -1, 0 or 1 */
  WORD table_width[XML_TABLE_LEVELS];             /* twips, at most 28800 */
  WORD table_spacing[XML_TABLE_LEVELS][2];        /* inter-cell space, horizontal and vertical; twips */
  BYTE table_tabbed[XML_TABLE_LEVELS];            /* set by the pre-table record for the level */
  BYTE table_caption[XML_TABLE_LEVELS];
  WORD tab_label_count[XML_TABLE_LEVELS];         /* indexed by the pre-table's level */
  WORD tab_label_index[XML_TABLE_LEVELS];
  char cell_background[XML_TABLE_LEVELS][XML_CELL_BACKGROUND_SIZE]; /* of the enclosing cell */
  /* first-row cell widths (twips) of the table at each level, ended by a 0;
   * kept per run so that no rendering reads another's */
  WORD column_widths[XML_TABLE_LEVELS][XML_TABLE_COLUMNS];
  record_storage* current_cell;                   /* the cell being started */
  LONG cell_images_directory_made;                /* the cell-background image directory was made */
  LONG named_styles_loaded;                       /* the run's first named-style load is done */
  LONG scripting_written;                         /* scripting blocks written in the run (bits) */
  /* style texts of the run, released at the end of the walk */
  char* border_class_text[XML_BORDER_CLASSES]; /* pool copies */
  char border_class_key[XML_BORDER_CLASSES][9]; /* the widths' digits, up to two each */
  WORD border_class_count;
  char* class_text[XML_CLASSES_MAX];           /* shared copies in shared_style_text */
  WORD class_pabid[XML_CLASSES_MAX];
  WORD class_count;
  char* shared_style_text[XML_SHARED_STYLES_MAX]; /* pool copies */
  WORD shared_style_count;

  /* MIME spill file */
  char spill_name[XML_PATH_SIZE];
  char spill_path[XML_PATH_SIZE];
  /* A MIME part's own folder under the temporary folder, for the files
   * its run writes there (ends in "/"; empty until one is needed). */
  char scratch_directory[XML_PATH_SIZE];
  WORD scratch_refused; /* it could not be made (said once) */

  ORIGINATORID originator;
  WORD pabdef_counter1;
  WORD pabdef_counter2;

  /* output lengths */
  DWORD capacity;      /* of the output buffer */
  WORD used_length;    /* bytes of text in the buffer */
  WORD byte_count;     /* the output's bytes (GenerateXML) */
  WORD known_length;   /* bytes at the buffer's start that are text even when they hold NULs */

  /* markup cursors */
  char side_buffer1[XML_SIDE_BUFFER_SIZE];
  char* cursor1;
  char side_buffer2[XML_SIDE_BUFFER_SIZE];
  char* cursor2;

  char* write_position;
  DWORD flush_calls; /* flushes begun so far (FlushXMLPending, FlushXMLOutput): text is only appended to between two */

  /* output sink */
  WORD spill_counter;
  FILE* spill_file;
  char* spill_buffer; /* spill_file's stdio buffer (kSpillBufferSize), given back when the file is closed */
  FILE* output_file;
  DWORD sink_state;
  DWORD hotspot_state;
  DWORD stack_state;
  /* The output set (target_charset_id its number) the flushes translate to:
   * loaded by the first flush that translates, kept for the run's others
   * and let go with the run's state. */
  NLS_PINFO target_charset;
  WORD target_charset_id;
  /* Whether the output set (its number) writes ASCII as itself, once asked. */
  WORD ascii_kept_charset;
  BYTE ascii_kept_known;
  BYTE ascii_kept;
  BYTE b64_carry[3];         /* bytes of base64 input not yet encoded */
  WORD b64_carry_count;
  WORD b64_column;           /* characters on the current base64 line */
  WORD wrap_column;          /* bytes on the output line that the last wrapped flush left open */
  WORD qp_after_cr;          /* the last quoted-printable flush ended in a CR written as a line end */
  DWORD csv_field_bytes;     /* bytes of the CSV field written so far */
  LONG postscript_pending;   /* the final flush is not the run's last delivery */
  STATUS sink_error;         /* first failed write of the run */

  xmlstack_info* stack1;
  xmlstack_info* stack2;
  xmlstack_info* stack_spares; /* popped entries for the run's next pushes; FreeXMLStacks empties it */

  /* Causes a damaged or hostile body repeats once per record: the first few
   * are logged, the rest counted and logged as one line when the walk ends. */
  DWORD nesting_limit_hits;
  /* Constructs left out, by cause (the construct's name and the status):
   * the first few records of each, and how many in all. */
  struct {
    const char* name;
    STATUS status;
    WORD signature;  /* the first record's */
    DWORD count;
    DWORD records[XML_PASSOVER_NAMED];
  } passovers[XML_PASSOVER_CAUSES];
  WORD passover_causes;
  /* No unmatched end record of this kind follows this record number (a
   * search that found none need not be made again from later on). */
  WORD no_end_signature;
  WORD no_end_construct;
  DWORD no_end_after;
  DWORD no_end_last;
  /* The last look of a hotspot begin for its content or end: from the
   * begin of this record number it passed only what a later begin passes
   * too, and stopped at look_stop (NULL: the chain's end). */
  DWORD hotspot_look_from;
  record_storage* hotspot_look_stop;
  /* The end record and first paragraph reference of each table begin the
   * walk asked about, found in one pass (table_helpers.cpp): the searches
   * inside a cell pass a nested table whole instead of reading it again
   * for every cell around it. Owned; released with the table state. */
  struct xmltable_index* table_index;
  /* Records the walk's look-aheads read (the searches for a construct's
   * end, a hotspot's content, a field's hint, a run's end, a cell's
   * records): what a body of many repeated records costs beyond one read
   * of each. */
  DWORD records_searched;
  /* The last look back from a table begin (table_walker.cpp): the records
   * it met first of each kind and where it stopped; a later look that
   * reaches that begin has the rest of its answer from here. */
  record_storage* look_back_begin;
  record_storage* look_back_idname;
  record_storage* look_back_border;
  record_storage* look_back_stop;

  OmbryRTChunk* chunk;
  OmbryRTItem* item;
  OmbryCollection* collection;

  WORD* pabid_map1;       /* in referenced_pabdefs' block: source ids of the id map */
  WORD* pabid_map2;       /* in referenced_pabdefs' block: the id standing for each */
  WORD pabid_map_count;
  WORD* pabid_map_slots;  /* in referenced_pabdefs' block: index + 1 of each source id in the map by its hash, 0 free */
  WORD pabid_map_mask;    /* slots - 1 (a power of two, at least twice the pairs) */
  /* hide tables and list definitions, filled by the document head */
  WORD hide_formula_ids[XML_HIDE_TABLE_MAX];
  LONG hide_formula_results[XML_HIDE_TABLE_MAX]; /* nonzero: the formula hides */
  WORD hide_formula_count;
  WORD hide_flag_ids[XML_HIDE_TABLE_MAX];        /* definitions with a hide-when formula in use */
  WORD hide_flag_count;
  WORD hidden_ids[XML_HIDE_TABLE_MAX];           /* paragraphs the walker hides */
  WORD hidden_count;
  record_storage* list_definitions[XML_LIST_DEFINITIONS_MAX];

  /* text runs and font markup (xmltext.h) */
  BYTE base_font[4];          /* FONTID of the page's default text, set with the document head */
  BYTE last_font[4];          /* FONTID last given to the font markup */
  WORD symbol_kind;           /* 0, or 1-5: Wingdings, Wingdings 2, Wingdings 3, Webdings, Symbol */
  /* The font-family value of a span written last, by the face name it was
   * made from (empty: none kept), so that a run in the same face as the
   * one before does not make it again. */
  char family_name[XML_FAMILY_NAME_ROOM];
  char family_value[XML_FAMILY_VALUE_ROOM];
  NLS_PINFO family_charset; /* the set the name's characters were read in */
  /* The face name the font markup looked up last, as the font table gave
   * it, and what it was written as with the symbol-font kind it gave: a
   * body's runs mostly share one face. face_form is 0 (none kept) or 1,
   * plus 2 for font tags and 4 for ReplaceWingdings=. */
  char face_given[XML_FACE_GIVEN_ROOM];
  char face_written[XML_FACE_WRITTEN_ROOM];
  WORD face_symbol_kind;
  BYTE face_form;
  /* The openings of the spans made last with what they were made from: a
   * body's paragraphs mostly open spans in a few fonts again and again
   * (xml_font.cpp). The face substitutions, read with the options, stay as
   * they were when the entries were made, as for face_written. */
  struct {
    xmlspan_source source;
    char face_given[XML_FACE_GIVEN_ROOM]; /* as the font table gave it, where the span names it */
    uint64_t face_table; /* the FaceTableStamp of that table, or 0 where face_given is "" */
    WORD symbol_kind;
    WORD length;
    BYTE pushed;  /* the span's closing tag went on the stack */
    char text[XML_SPAN_MEMO_ROOM];
  } span_memo[XML_SPAN_MEMO_ENTRIES];
  BYTE span_memo_count; /* entries kept */
  BYTE span_memo_next;  /* the entry a new one replaces once all are kept */
  LONG no_underline;          /* the hotspot asks for "text-decoration: none" */
  char named_style_element[40]; /* the element of the current paragraph's named style, or "" */
  char named_style_class[40];   /* its class, or "" */
  LONG named_style_current;     /* a named style opened the current paragraph */
  LONG named_style_has_font;  /* the current paragraph's named style sets the font */
  BYTE named_style_font[4];
  LONG computed_text;         /* the run's text is the formula result in the session's scratch text */
  char* link_start;           /* where the address of an open automatic link begins, or NULL */
  LONG mail_header_section;   /* inside a mail-header section */
  WORD table_depth;
  BYTE cell_empty[XML_TABLE_DEPTH_MAX + 1];  /* per depth: the current cell has no text yet */
  char disabled_action_note[XML_DISABLED_NOTE_SIZE];
  /* What the run walk last learnt (xml_textrun.cpp), so that a run among
   * thousands in one paragraph does not look at all its neighbours again:
   * the run last asked about, whether text lies before it in its
   * paragraph, and the record its look forward stopped at (a text, a
   * table, hotspot end or rule, the next reference, or NULL at the end);
   * and the run of the last colour look, the record before its texts and
   * the colour it found. */
  const record_storage* alone_run;
  DWORD alone_run_number;
  LONG alone_text_before;
  LONG alone_forward_known;
  const record_storage* alone_stop;
  LONG alone_blocked;
  const record_storage* colour_run;
  DWORD colour_run_number;
  const record_storage* colour_head;
  const BYTE* colour_found;

  /* doclinks (xmldoclink.h) */
  DWORD broken_icon_written;      /* the broken-link icon file was written */
  LONG icons_directory_made;      /* the "icons" directory under the image directory exists */
  DWORD link_icons_unwritten;     /* bit per link icon whose file is not where its source points */

  /* paragraphs, lists and the document head (xmlwalk.h) */
  WORD current_pabdef_index;   /* in the referenced-definition list; 0 none */
  WORD previous_pabdef_index;
  WORD last_paragraph_id;      /* mapped PAB id of the last paragraph start */
  WORD style_name_index;       /* of the current paragraph's CDSTYLENAME; 0 none */
  LONG paragraph_rtl;          /* the current paragraph reads right to left */
  LONG small_line_height;      /* a block got the line height of a tiny font */
  LONG document_marks[3];      /* the chunk holds a tabbed table, a caption table, a collapsible section */

  /* hotspots (xmlhotspot.h) */
  WORD hotspot_depth;                                    /* enclosing hotspots and sections, 0 to 49 */
  record_storage* section_bars[XML_HOTSPOT_DEPTH_MAX + 1]; /* the CDBAR of the section at each depth */
  LONG anchor_written;                                   /* the hotspot wrote an anchor's target and ids */
  LONG attachment_hotspot_open;                          /* a file hotspot's markup is open */
  WORD section_counter;                                  /* sections of the document */
  WORD section_stack_size[XML_HOTSPOT_DEPTH_MAX + 1];    /* closing-tag entries below each section's content */

  /* attachment hotspots (xmlimages.h): the names of the attachment being
   * rendered, as stored and escaped for markup (an escaped name may need
   * several bytes per stored one) */
  char attachment_file_name[XML_ATTACHMENT_NAME_SIZE];
  char attachment_file_escaped[XML_ATTACHMENT_ESCAPED_SIZE];
  char attachment_display_name[XML_ATTACHMENT_NAME_SIZE];
  char attachment_display_escaped[XML_ATTACHMENT_ESCAPED_SIZE];
  WORD attachment_counter;        /* attachment icon parts of the run, the first 1 */
  LONG attachment_directory_made; /* AttachmentDirectory= was made (1) or failed (-1) in the run */

  /* ======== option area: kept by ResetXMLProperties ======== */
  WORD clear_break_count;
  char* option_copy;
  char* buffer;
  WORD line_length;
  /* the length quoted-printable text is wrapped at before it is encoded,
   * when that is longer than the encoding's lines may be (line_length is
   * then the encoding's limit); 0 when the text is not wrapped itself */
  WORD markup_line_length;
  DWORD flush_size;
  LONG force_font_size;
  LONG force_font_face;
  LONG force_font_color;
  WORD charset;
  WORD tab_width;
  WORD markup_mode;
  LONG mime_part;
  WORD capsule;
  LONG originator_given;
  WORD image_handling;
  WORD attachment_handling;
  WORD caller_word;
  char* image_url;
  char* attachment_url;
  char* inplace_image_url;
  char* inplace_attachment_url;
  char* image_directory;
  char* attachment_directory;
  char* default_subdirectory;
  char* resource_db_path;
  char* attachment_graphic;
  char link_extension[64];
  LONG attachment_text_in_link;
  LONG attachment_no_image_in_link;
  char* link_url_directory;
  char* bullet_graphics[4];
  char* open_strings[5];
  const char* brace_open;
  const char* brace_close;
  char* tab_colors[6];
  char* export_stylesheet;
  char* blank_alt;
  char* file_names_field;
  char* see_attached;
  char* collection_prefix;
  void* image_list;
  WORD font_sizes[6];
  DBHANDLE image_db;
  DWORD flags_a;
  /* Generation=Fragment given by the caller: the body's markup alone,
   * without <html> and <body> (XMLA_FRAGMENT is every mode's preset). */
  int bare_fragment;
  DWORD flags_b;
  DWORD flags_c;
  DWORD flags_d;
  DWORD flags_e;
  DWORD flags_f;
  DWORD flags_g;
  WORD css3;
  DWORD encoder_bits;
  DWORD formula_true;
  LONG special_output;
  DWORD data_images;
  WORD database_number;
  char initial_fonts[5][32];
  char substitute_fonts[6][64];  /* slots 1 to 5, then the symbol font */
  LONG local_symbols;
  DWORD link_icon_flags[4];
  LONG carried_value;
  LONG mime_entry;
  LONG note_to_close;
  char base_path[XML_PATH_SIZE];
  _CSSSRuleHeader* style_rules;
  const char* nbsp;
  LONG newline_on_paragraph;
  /* Entries at the head of stack_spares popped off stack1 one after the other, each may go back as it was */
  DWORD stack_restorable;
  /* The id map read by id for the ids below the count, copied from its hash when the map is built; 0 without a map */
  WORD pabid_map_direct_count;
  WORD pabid_map_direct[128];
  /* The mapped id of each listed definition, entries 1..count of referenced_pabdefs; in the list's block */
  WORD* referenced_pabdef_mapped;
};

/* ---- options (xml_options.cpp) ---- */

/* The markup mode of an output kind: 2 for "HTML" and kinds beginning
 * "HTML 4.01", 4 for "XHTML" and "XHTML 1.0...", 0 for "Plain Text" and
 * "Passthrough", 2 for anything else. */
WORD XMLMarkupModeFromKind(const char* outputKind);
/* A directory option in URL form, in place: a drive-letter path becomes a
 * file URL, one trailing '\' or '/' goes, every '\' becomes '/'. room is
 * the text's buffer size; 0 when the result would not fit (text unchanged),
 * else 1. scratch takes room bytes. */
int URLizePath(char* path, char* scratch, size_t room);

/* The replica information of the rendered item's database (xml_options.cpp):
 * read from replica_db at its first use after the record engine named the
 * database, since most renderings never ask for it; as it stands when the
 * database could not be read. */
const DBREPLICAINFO& XMLReplicaInfo(xmlproperties_info* record);

/* ---- output (output_sink.cpp, output_encoders.cpp) ---- */

/* Translates the buffer text from LMBCS into the output character set. 0,
 * or the status of a character set that cannot be loaded (nothing is then
 * translated, the flush must deliver nothing). */
STATUS ProcessHTMLTranslation(xmlproperties_info* record, int final);
/* Applies the output's one encoding in place. 0, or 263 / the load status. */
STATUS ProcessHTMLEncoding(xmlproperties_info* record, int final);
/* Wraps the buffer text and hands it to its destination. 0, 263 without a
 * pool block, 270 for a failed write, or the zip writer's status. */
STATUS ProcessHTMLOutput(xmlproperties_info* record, int final);
/* Gives back the stdio buffer of a spill file just closed (spill_buffer,
 * then null); the thread keeps one for its next spill file. */
void ReleaseXMLSpillBuffer(xmlproperties_info* record);
/* Base64 of the carried bytes and length bytes of text into out (room for
 * 4 * ((length + 5) / 3) characters); keeps the 0-2 bytes that do not make
 * a whole group unless final ends the run's deliveries. Returns the
 * characters written. */
DWORD EncodeXMLBase64(xmlproperties_info* record, const BYTE* text, DWORD length, int final, char* out);
/* The three steps of a flush, as the options ask for them. */
STATUS FlushXMLOutput(xmlproperties_info* record, int final);
/* 1 when a flush hands the text to a destination (zip entry, file, spill
 * file, event), 0 when the sink would keep it in the buffer. */
int XMLFlushDelivers(const xmlproperties_info* record, int final);
/* Adds data to the record's zip entry (opening it first, closing it after,
 * without compression, as asked). 0, or 270 with a log line when the zip
 * writer fails. */
STATUS WriteXMLZipEntry(zipstorage* zip, const char* entryName, const char* data, DWORD length, int openNew,
                        int close, int storeOnly);
/* Releases the output character set that the run's flushes loaded. */
void ReleaseXMLTargetCharset(xmlproperties_info* record);
/* The text length the sink and the encoders work with: the known prefix
 * and the NUL-terminated text behind it. */
WORD MeasureXMLText(xmlproperties_info* record);
/* Whether the write position rests on a NUL past the known prefix and
 * before end (an address in the buffer, or the buffer's end): the text
 * ends there or before it. */
inline bool XMLTextEndsBefore(const xmlproperties_info* record, const char* end) {
  const char* p = record->write_position;
  // The measure stops at the first NUL at or after the known prefix, so a
  // NUL at the write position, past that prefix, ends it there or earlier.
  return p != nullptr && p >= record->buffer + record->known_length && p < end && *p == '\0';
}
/* Whether the write position rests on a NUL past the known prefix: the
 * text ends there or before it. */
inline bool XMLWriteAtTextEnd(const xmlproperties_info* record) {
  return XMLTextEndsBefore(record, record->buffer + record->capacity);
}
/* A cheap bound that MeasureXMLText never exceeds: the write position when
 * it rests on the text's NUL, else the measure itself. Lets a check that
 * only asks "past the flush point?" skip the scan of the whole buffer.
 * Inline: asked after every piece a run writes, it mostly answers from a
 * few loads. */
inline WORD XMLTextBound(xmlproperties_info* record) {
  if (XMLWriteAtTextEnd(record)) {
    const size_t n = (size_t)(record->write_position - record->buffer);
    return (WORD)(n > 65535 ? 65535 : n);
  }
  return MeasureXMLText(record);
}

/* ---- entry points (export_entry.cpp) ---- */

/* Closes the run's spill file and attaches it to the chunk's note as $FILE
 * under its spill name; deletes the file when attached, else keeps it and
 * logs. The name goes to spillName (256 bytes) and to the "ActOnText" cache
 * when that exists. 0, or the failed close's or attach's status. */
STATUS AttachXMLSpillFile(OmbryRTChunk* chunk, xmlproperties_info* record, char* spillName);

/* Deletes the style rule set of a record and clears it. */
void DeleteXMLStyleRules(xmlproperties_info* record);
