/*
 * The record chain of a rich-text item in memory and its stored segments.
 *
 * While the engine works on a rich-text item, the item's CD records live as
 * a doubly linked chain of record_storage nodes, each holding one record in
 * host form. A bodycontext_info describes one item being read or rebuilt:
 * its note, its name, its stored segments (bodyitem_info) and the chain.
 *
 * This module loads an item of a note into a context (StoreItemsAndRecords),
 * walks the chain, decodes canonical record headers, opens and closes the
 * segments that the record writer fills (CreateBodyItem, StoreBodyItem),
 * writes a context back into its note (SaveBodyItems) and releases it all.
 *
 * Memory: the context and body items are session pool blocks. The nodes
 * that loading and the record writer make, their data and extra blocks are
 * cut from the context's arena (record_arena.h) and go back all at once when
 * the chain is released. A loaded record whose host form equals its stored
 * bytes keeps its data in the context's segment copy, which is freed with
 * the chain as well; its pad byte there is zero too. Nodes that other makers
 * link in (callers) are made with new / new[], or NewRecordNode, and freed
 * one by one. Any kind is released with ReleaseRecordNode, never with
 * delete: for an arena node it frees only what was given to the node later
 * (data with flag 2); its memory stays with the arena. So an arena node lives
 * no longer than its chain: a caller that keeps a record beyond that, or
 * links it into another context, copies it into a node of its own.
 */
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/global.h"
#include "platform/nsfitem.h"
#include "qxplenimar/lsxsessi.h"

class OmbryRTItem;
struct cdoutput_info;
struct record_arena;
struct _lexer;
struct _node;

/* Node flags. */
#define RECORD_FLAG_BEFORE_REFERENCE 0x0001 /* marked by the writer ahead of a paragraph reference */
/* The same bit on the nodes a walk reads: marked by an edit ahead of the
 * walk, the node is dropped when the walk reaches it. A walk that reads
 * the mark clears the bit on its chain first (ClearRemovalMarks), so that
 * a writer's mark on a chain an item caches is not taken for a removal. */
#define RECORD_FLAG_REMOVE RECORD_FLAG_BEFORE_REFERENCE
#define RECORD_FLAG_OWNS_DATA 0x0002        /* data is the node's own new[] block */
#define RECORD_FLAG_MARKED 0x0004           /* made while the session's record-marking switch was on */
#define RECORD_FLAG_OWNS_TEXT 0x0008        /* the text extra block owns its text */
#define RECORD_FLAG_OPAQUE 0x0010           /* a stored record that could not be converted (below) */
#define RECORD_FLAG_ARENA_NODE 0x0020       /* the node (and data without flag 2) is the arena's */
#define RECORD_FLAG_EXTRA_SLOT 0x0040       /* made with a slot for an extra block (below) */

/* Signature of an opaque node. A stored record that cannot be converted to
 * host form is kept as it was stored: its node holds the canonical bytes
 * (length and all), has this signature (no record has it) and the opaque
 * flag, and carries no extra block. GetNextCDRecord and GetPreviousCDRecord
 * pass over it, so no walker reads it as a host-form record; the save
 * writes its bytes back unchanged. */
#define QX_SIG_OPAQUE 0x0000

/* Largest length and record number a node holds. No record is longer than
 * a segment; a chain of more records than this is refused when loaded. */
#define QX_RECORD_LENGTH_MAX 0x1FFFF
#define QX_RECORD_NUMBER_MAX 0x7FFFFF

/* One record of the chain. */
struct record_storage {
  // Inline: the load makes one node per record.
  record_storage()
      : signature(0), flags(0), length(0), record_number(0), data(nullptr), next(nullptr), previous(nullptr) {}
  /* Frees nothing: owned blocks go with ReleaseRecordNode. */
  ~record_storage();
  record_storage(const record_storage&) = delete;
  record_storage& operator=(const record_storage&) = delete;

  /* Links node directly after / before this one. */
  void InsertRecordAfter(record_storage* node);
  void InsertRecordBefore(record_storage* node);

  /* Makes this scratch node, made with room for a record right behind it,
   * into a record of that signature and length: its record number goes up
   * by 1, flags become 2, data points behind the node and its first `clear`
   * bytes are zeroed. Returns this. Builders of large records fill one and
   * hand it to CopyCDUpdatedToRec, which copies it; it never enters a
   * chain. */
  record_storage* CreateRecordData(WORD signature, DWORD length, WORD clear);

  /* The four numbers share one 64-bit word, so that a node of the many
   * small records of a large chain costs 32 bytes. */
  uint64_t signature : 16;     /* 0xFFnn, or the low byte of long- and byte-header records */
  uint64_t flags : 8;          /* RECORD_FLAG_* */
  uint64_t length : 17;        /* host-form length, header included (at most QX_RECORD_LENGTH_MAX) */
  uint64_t record_number : 23; /* 1-based position when loaded (at most QX_RECORD_NUMBER_MAX);
                                  makers of new nodes set theirs */
  char* data;                  /* host-form record; one zero byte more when the length is odd */
  record_storage* next;
  record_storage* previous;
};

/* The node after / before a node of a chain, passing over opaque nodes
 * (no walker reads those as records); NULL at the chain's end. Inline: the
 * renderer's table searches step through every record of the rows. */
inline record_storage* NextReadableRecord(const record_storage* n) {
  record_storage* next = n != nullptr ? n->next : nullptr;
  while (next != nullptr && (next->flags & RECORD_FLAG_OPAQUE)) next = next->next;
  return next;
}
inline record_storage* PreviousReadableRecord(const record_storage* n) {
  record_storage* previous = n != nullptr ? n->previous : nullptr;
  while (previous != nullptr && (previous->flags & RECORD_FLAG_OPAQUE)) previous = previous->previous;
  return previous;
}

/*
 * A node's extra block: a per-type block below, or NULL. Few nodes carry one
 * (loading gives them to the records that need them), so the pointer is not
 * a member: a node made with room for it (flag 0x40) keeps it in a slot
 * right in front of itself, of the same piece of memory. Loading asks that
 * room for the records that may get a block, NewRecordNode always makes it;
 * any other node (the writer's, new record_storage, a scratch node) has
 * none, and its extra reads as NULL.
 *
 * The extra of an arena node is a piece of its arena (loading cuts them),
 * freed with the chain. Other nodes' extras are plain blocks made with new,
 * which ReleaseRecordNode frees by the node's signature.
 */
#define QX_RECORD_EXTRA_SLOT sizeof(void*)

/* The node's extra block, or NULL (none, or no slot for one). */
inline void* RecordExtra(const record_storage* node) {
  if (!(node->flags & RECORD_FLAG_EXTRA_SLOT)) return nullptr;
  void* extra;
  memcpy(&extra, reinterpret_cast<const char*>(node) - QX_RECORD_EXTRA_SLOT, sizeof extra);
  return extra;
}

/* Gives the node its extra block (NULL: none). False, and nothing written,
 * when the node was made without a slot and extra is not NULL. */
inline bool SetRecordExtra(record_storage* node, void* extra) {
  if (!(node->flags & RECORD_FLAG_EXTRA_SLOT)) return extra == nullptr;
  memcpy(reinterpret_cast<char*>(node) - QX_RECORD_EXTRA_SLOT, &extra, sizeof extra);
  return true;
}

/* Extra blocks attached on load. */
struct recordextra_text { /* CDTEXT */
  char* text;             /* entity copy (owned, flag 8) or a pointer into the node's data */
  DWORD length;
  DWORD spare;
};
struct recordextra_table { /* CDTABLEBEGIN and the nested begin */
  WORD rows;
  WORD columns;
};
struct recordextra_cell {   /* CDTABLECELL and the nested cell, met inside a table */
  record_storage* pretable; /* the table's CDPRETABLEBEGIN node, or NULL */
  record_storage* table_begin;
};
struct recordextra_image { /* CDGRAPHIC and CDBITMAPHEADER: the image address */
  DWORD offset;
  WORD segment;
};
struct recordextra_stored { /* a record stored short of its fixed part (cdStoredShortLength) */
  DWORD length;             /* as stored; the node holds the whole fixed part */
};

/* One stored segment: an item of the note with the body's name. A zeroed
 * session pool block. */
struct bodyitem_info {
  char* position;
  char* start;        /* pool block: the loaded value (type word first) or the writer's buffer */
  DWORD length;       /* loaded: the value length with its type word; written: bytes used */
  WORD index;         /* 0 for the first segment */
  DWORD first_record; /* record numbers of the segment's first and last record */
  DWORD last_record;
  bodyitem_info* next;
};

/* One item being read or rebuilt. A zeroed session pool block that belongs
 * to whoever made it (the item object keeps its own in _internal_RTITEM). */
struct bodycontext_info {
  NOTEHANDLE note;
  const char* item_name;       /* not owned; the loader points it at name_copy */
  BLOCKID value_block;         /* of the current segment */
  BLOCKID item_block;          /* of the current segment */
  BLOCKID previous_item_block; /* for the next-item lookup */
  DWORD value_length;          /* current segment with its type word; the writer's capacity */
  WORD data_type;              /* of the first segment */
  char* read_position;         /* into the current segment copy, or the writer's buffer */
  char* segment;               /* the current segment copy (a body item's block) */
  DWORD record_length;
  WORD record_signature;
  DWORD unread;         /* bytes of the current segment not yet read */
  DWORD made_by_writer; /* 1 when CreateBodyItem made the context */
  DWORD spare;
  record_storage* last_written; /* kept by the record writer */
  _lexer* lexer;                /* the HTML cleaner's lexer of a parsed MIME body */
  _node* first_root;            /* first root of its parsed trees (chained as siblings) */
  DWORD plain_as_html;          /* 1: the trees are a text/plain part's HTML form, committed in its place */
  bodyitem_info* first_bodyitem;
  bodyitem_info* current_bodyitem;
  record_storage* first_record;      /* head of the chain */
  record_storage* current_record;    /* where the HTML cleaner's body input stands ... */
  char* text_cursor;                 /* ... and its next text byte in that record (NULL: none) */
  char name_copy[ITEM_NAME_MAX + 1]; /* the loaded item's name, so item_name cannot dangle */
  record_arena* arena;               /* memory of the loaded nodes; freed with the chain */
  DWORD lost_bytes;                  /* stored bytes from damaged headers on, which no node holds */
  DWORD damaged_record;              /* number of the first record the load could not frame (0: none) */
  DWORD damaged_offset;              /* its byte in the item's records, type words not counted */
};

/* State of one load, handed to the per-record step. */
#define QX_LOAD_TABLE_DEPTH 9
/* The offset word CalculateImageOffsetWord gave last: the node, the first
 * record number of its body item, and the sum before the cut to a word. */
struct image_offset_memo {
  const record_storage* node;
  DWORD first;
  DWORD sum;
};

struct storerecords_info {
  LSXLsiSession* session;
  OmbryRTItem* item;
  int drop_text_color;
  int text_pointer;
  int entity;
  DWORD records_met;
  bodycontext_info* context;
  record_storage* current;
  DWORD depth; /* table depth 0..9 */
  record_storage* table_begin[QX_LOAD_TABLE_DEPTH + 1];
  record_storage* pretable[QX_LOAD_TABLE_DEPTH + 1];
  record_storage* pending_pretable;
  /* The segment being read. */
  const char* segment_start;
  DWORD segment_length; /* with its type word */
  const char* read_position;
  /* The last CDGRAPHIC's offset word: the next one's sum goes back to it
   * only, not to the body item's first record. */
  image_offset_memo image_offset;
};

/* Status of the per-record step for a record that could not be converted to
 * host form: it is kept as an opaque node and the walk goes on. */
#define QX_RECORD_KEPT_OPAQUE 0xFFFF

/* Walking: the record after node (the first for NULL) and the one before
 * it, passing over opaque nodes; NULL at the chain's ends. Inline: each
 * message's walks step through every record of its body several times. */
inline record_storage* GetNextCDRecord(bodycontext_info* context, record_storage* node) {
  if (context == nullptr) return nullptr;
  record_storage* next = node == nullptr ? context->first_record : node->next;
  while (next != nullptr && (next->flags & RECORD_FLAG_OPAQUE)) next = next->next;
  return next;
}
inline record_storage* GetPreviousCDRecord(bodycontext_info* context, record_storage* node) {
  if (context == nullptr || node == nullptr) return nullptr;
  record_storage* previous = node->previous;
  while (previous != nullptr && (previous->flags & RECORD_FLAG_OPAQUE)) previous = previous->previous;
  return previous;
}

/* Where the load of the context stopped at a damaged record: its number
 * (the records before it stored, plus one) and the byte at which it starts,
 * counted over the item's records as they are stored, across its segments,
 * without their type words. false, with both 0, when the load lost nothing. */
bool ChainDamage(const bodycontext_info* context, DWORD* retRecord, DWORD* retOffset);

/* Which road asks: an output (a render, an export, a conversion) is made
 * from the walk of the records; an edit writes them back as they stand. */
enum class ChainRoad { kOutput, kEdit };
/* Whether every text of a loaded chain can be written: the load lost no
 * record, and, for an output, its tables balance (a table begun and never
 * ended, or an end that closes no table, would leave what follows it
 * unwritten; an edit keeps such records as they are, and the repairs
 * mend them). */
struct ChainWholeness {
  bool whole = true;
  DWORD record = 0;              /* the record at fault, counted as ChainDamage does */
  DWORD offset = 0;              /* the byte at which it starts */
  const char* cause = nullptr;   /* NULL for records the load lost, else what is wrong there */
};
ChainWholeness ChainWholenessOf(const bodycontext_info* context, ChainRoad road);

/* Decodes the header of the canonical record at record: 0, or 546 for a
 * zero length or signature. The length is the whole record as announced;
 * the caller checks it against the bytes it holds. */
STATUS GetBodyRecord(const char* record, DWORD* retLength, WORD* retSignature);

/* Loads the item (the item object's own note and item, or the given ones)
 * into context, or into a new zeroed pool context. NULL for a missing item,
 * note or name, or when no context can be had; otherwise the context, even
 * when loading stopped part way. passThrough is not read. */
bodycontext_info* StoreItemsAndRecords(OmbryRTItem* item, int dropTextColor, DWORD passThrough,
                                       bodycontext_info* context, int textPointer, int entity, NOTEHANDLE note,
                                       const char* itemName);
STATUS StoreBodyRecords(OmbryRTItem* item, int dropTextColor, DWORD passThrough, int textPointer, int entity,
                        bodycontext_info* context);
/* One canonical record of length bytes (at most what the segment holds). 0,
 * 263, or QX_RECORD_KEPT_OPAQUE when it cannot be converted. */
STATUS StoreBodyRecords_OneCDRecord(const char* record, WORD signature, DWORD length, storerecords_info* walk);

/* The record writer's segments. */
#define QX_WRITER_SEGMENT_SIZE 64382
STATUS CreateBodyItem(cdoutput_info* output);
STATUS StoreBodyItem(cdoutput_info* output);
/* Frees the writer's table of memory handles from firstIndex on, then its
 * own memory handle. */
STATUS CleanupBodyItems(cdoutput_info* output, WORD firstIndex);

/* Writes the context into its note as items of its name. The caller has
 * deleted the old items. On failure nothing this call appended stays in the
 * note, the records stay in the context, and the first failing status is
 * returned. */
#define QX_SAVE_ITEM_LIMIT 49022 /* bytes of one rich-text item, type word included */
STATUS SaveBodyItems(bodycontext_info* context, OmbryRTItem* item);

/* True when a walk reads the chain as it would read the same records saved
 * into the note and loaded again: no record is one to which loading gives a
 * stored address or a link to its table (images, tables), none is opaque,
 * no node carries an extra block and no stored bytes were lost. A reader
 * may then walk the chain in place of the stored item. */
bool ChainReadsAsLoaded(const bodycontext_info* context);

/* Frees the chain (its arena last) and the body items; the context block
 * stays. */
STATUS ReleaseItemsRecords(LSXLsiSession* session, bodycontext_info* context);
STATUS CleanupBodyContext(LSXLsiSession* session, bodycontext_info* context);
/* Frees one unlinked node with its extra block and owned data; of an arena
 * node only the blocks that are not the arena's. */
void ReleaseRecordNode(record_storage* node);

/* 2 plus the lengths (rounded up to even) of the records from node back to
 * the first record of bodyItem: the offset, inside the stored value, of the
 * record after node. The item is not used. With memo, a walk back that
 * meets the node asked last (of the same body item) adds its sum instead of
 * reading on, and the memo then holds node: a chain's load asks at each of
 * its graphics in order, and reads each record back once. */
WORD CalculateImageOffsetWord(OmbryRTItem* item, bodyitem_info* bodyItem, record_storage* node,
                              image_offset_memo* memo = nullptr);

/*
 * The item's private state that the chain and the writer use. The item object
 * sits above this folder, so it defines these accessors (engine/rtitem) and
 * the chain never includes the item's private record.
 */
/* The context the item's writer fills (the records being written); NULL for
 * a NULL item. The slot may be replaced through the returned pointer. */
bodycontext_info** RTItemRecordsBeingWritten(OmbryRTItem* item);
/* The item's CDTEXT template (CDTEXT_SIZE bytes, host form): the header and
 * FONTID of the last text run walked. */
const BYTE* RTItemTextTemplate(OmbryRTItem* item);
/* The same template for the record walk to update; NULL for a NULL item. */
BYTE* RTItemLastTextRun(OmbryRTItem* item);
/* The slot of the item's loaded records (the records the walks read and a
 * modifying walk replaces); NULL for a NULL item. */
bodycontext_info** RTItemLoadedRecords(OmbryRTItem* item);
/* Whether an output may be made from the item's rich text: 0, or
 * ERR_CD_STRUCTURE with one log line naming the note, the record and the
 * byte where the load lost records or a table is left unbalanced (an output
 * made from what was read would be cut there; ChainWholenessOf decides). Loads the records into the item's slot when they are not
 * loaded yet; a MIME container or an item of another type gives 0. */
STATUS RTItemRecordsWhole(OmbryRTItem* item, ChainRoad road = ChainRoad::kOutput);
/* The same decision for records loaded apart from an item (a source read
 * for an append or a copy): 0, or ERR_CD_STRUCTURE with the line naming
 * the note, the record and the byte; refused says what is not done ("no
 * output is made from it"). */
STATUS ChainRecordsWhole(LSXLsiSession* session, const bodycontext_info* chain, const char* refused,
                         ChainRoad road = ChainRoad::kOutput);
/* The item's ClientPreference value (0 web, 1 client). */
DWORD RTItemClientPreference(OmbryRTItem* item);
/* The item's record-loading option (non-zero: large paragraphs stay out of
 * the written records). */
DWORD RTItemRecordLoadingOption(OmbryRTItem* item);
/* The kind of design element whose body the item is (0 none). */
WORD RTItemDesignElementKind(OmbryRTItem* item);
/* Marks that the item has text pending behind an open colour group. */
void RTItemMarkPendingText(OmbryRTItem* item);
/* Whether that mark is set; the mark is cleared. */
DWORD RTItemTakePendingText(OmbryRTItem* item);
/* The item's two conversion buffers (NULL until they can be had). */
char* RTItemOutputBuffer(OmbryRTItem* item);
char* RTItemScratchBuffer(OmbryRTItem* item);
/* Whether the item's conversions, either way, would give this record (of
 * length bytes) back byte for byte; the chain then takes it as it is rather
 * than converting it. */
bool RecordKeepsItsBytes(const char* record, WORD signature, DWORD length);

/* RecordKeepsItsBytes as a table, for the load, which asks it of every
 * record: one entry per signature, 0x00nn at nn and 0xFFnn at 256 + nn. A
 * record of at most CD_RECORD_MAX bytes whose header (of kind header:
 * CD_HEADER_BYTE, _WORD or _LONG) names the signature keeps its bytes when
 * the entry's kind is 0, or is its header's kind and the record is at least
 * least bytes long. The table is built once per process from the
 * platform's ODS conversion, and is never freed. */
struct record_byte_form {
  WORD least;
  BYTE kind; /* 0: any header; CD_HEADER_*; 0xFF: never */
  BYTE spare;
};
const record_byte_form* RecordByteForms();

/* RecordKeepsItsBytes read from RecordByteForms, for a record whose
 * signature is of the form 0x00nn or 0xFFnn; the At form takes the
 * signature's index in the table, for a reader that has it already. */
inline bool RecordFormKeepsBytesAt(const record_byte_form* forms, unsigned index, BYTE header, DWORD length) {
  const record_byte_form form = forms[index];
  return form.kind == 0 || (form.kind == header && length >= form.least);
}
inline bool RecordFormKeepsBytes(const record_byte_form* forms, WORD signature, BYTE header, DWORD length) {
  return RecordFormKeepsBytesAt(forms, (signature >> 8 ? 256u : 0u) + (signature & 0xFFu), header, length);
}
