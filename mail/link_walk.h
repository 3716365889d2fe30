/*
 * The doclink record walk: how the mail layer rewrites the links of a
 * rich-text field directly on its composite-data records. An optional
 * pre-scan counts the links and spots content that must be left alone;
 * then every record of every item of the field is copied into new item
 * values, holding back (in the reserve) the records of one link construct
 * until it is known whether the construct is replaced. The small record
 * generators write replacement text, paragraph references, URL hotspots and
 * link icons.
 *
 * Records are read in their on-disk form, through byte-offset accessors,
 * and every length is checked against what remains of the value: damaged
 * rich text gives 257 and leaves the note as it was. The new items replace
 * the field only after the whole field was walked without error.
 */
#pragma once

#include "platform/global.h"

struct MessageContext;
struct ombry_qx_allocation;

#define QX_BODY_BUFFER_CAPACITY 65406   /* bytes of one new item value */
#define QX_RESERVE_BLOCK_SIZE 32770     /* bytes of one ordinary reserve block */
#define QX_RESERVE_BLOCK_FILL 32767     /* a block takes records up to this count */
#define QX_CD_LENGTH_MAX 65405          /* longest valid record or value */
#define QX_NOTELINK_SIZE 40             /* replica id, view UNID, note UNID */
#define QX_LINK_TEXT_SIZE 128
#define QX_LINK_ANCHOR_SIZE 512
#define QX_LINK_COMMENT_SIZE 512
#define QX_LINK_SERVER_SIZE 80

/* Icon kinds of a link icon. */
#define QX_ICON_DATABASE 1
#define QX_ICON_VIEW 2
#define QX_ICON_DOCUMENT 3

/* One new value of the rich-text field: the data-type word 1, then
 * records, each padded to an even length. */
struct body_item_buffer {
  BYTE* begin;                 /* the locked memory */
  BYTE* end;                   /* write position */
  DWORD capacity;              /* always 65406 */
  WORD state;                  /* 0 new, 1 memory allocated, 2 locked, 3 finished */
  DHANDLE memory;              /* OSMemAlloc, type 0x8000 */
  BLOCKID block;               /* the finished value: memory and block 0 */
  DWORD length;                /* bytes used */
  body_item_buffer* next;
};

/* One block of the reserve: held records one after another exactly as they
 * will be written, each padded to even length. A record larger than an
 * ordinary block gets a block of its own size, so that it keeps its place
 * among the records held with it. */
struct reserve_block {
  BYTE* held;
  DWORD capacity;
  DWORD used;
  reserve_block* next;
};

/* The walk context of one doclink rewriting of a rich-text field. */
struct linkwalk_info {
  WORD link_type;                      /* the settings record's doclink_type */
  WORD link_number;                    /* links replaced so far */
  body_item_buffer* current_buffer;
  body_item_buffer* first_buffer;
  NOTEHANDLE note;
  LONG link_resolved;                  /* the NOTELINK of the construct is known */
  LONG collecting;                     /* records are being held */
  LONG links_present;                  /* the pre-scan found a link, notice not yet written */
  LONG link_seen;                      /* a link record was met since collecting began */
  LONG stop;                           /* the pre-scan met content that ends it */
  LONG in_file_or_url_hotspot;
  reserve_block* reserve;
  WORD begin_signature;                /* enclosed signature of the CDBEGIN that started collecting */
  WORD first_held_signature;           /* 0 when the reserve is empty */
  char anchor[QX_LINK_ANCHOR_SIZE];
  char server[QX_LINK_SERVER_SIZE];    /* common name of the link's server hint */
  char comment[QX_LINK_COMMENT_SIZE];
  BYTE notelink[QX_NOTELINK_SIZE];     /* on-disk NOTELINK */
  MessageContext* context;
  WORD item_flags;                     /* flags of the field's first item, kept by the new items */
};

/* ---- NOTELINK parts (on-disk form) ---- */
/* The replica id's two words, and the four words of a UNID (file first,
 * then note; for the view at offset 8, for the note at offset 24). */
DWORD notelink_word(const BYTE* notelink, int index);
bool notelink_view_zero(const BYTE* notelink);
bool notelink_note_zero(const BYTE* notelink);

/* ---- Record headers ---- */
/* Reads the header of the record at p, with available bytes left in the
 * value: the signature as the walk dispatches on it (a word-header
 * signature whole, the others by their low byte) and the record's length.
 * false when the header does not fit, or the length is below the header,
 * above 65405 or beyond what is available. */
bool read_cd_header(const BYTE* p, DWORD available, WORD* signature, DWORD* length);

/* ---- The walk ---- */
/* Rewrites the links of every item of the name. 0 when the field was
 * rewritten or left alone, else the status of what failed (257 damaged
 * rich text, 263 memory, 970 a link index outside $Links, ...); the note
 * is then unchanged. */
STATUS ProcessRichTextFieldQX(MessageContext* context, NOTEHANDLE note, const char* itemName);
STATUS CheckOneRichTextItemQX(BLOCKID value, DWORD offset, DWORD length, linkwalk_info* walk);
STATUS CheckOneCDRecordQX(const BYTE* record, WORD signature, DWORD length, linkwalk_info* walk);
STATUS ProcessOneRichTextItemQX(NOTEHANDLE note, BLOCKID value, DWORD offset, DWORD length, linkwalk_info* walk);
STATUS ProcessOneCDRecordQX(const BYTE* record, WORD signature, DWORD length, linkwalk_info* walk);

/* ---- Output buffers ---- */
/* Finishes the current buffer (if any) and chains a new one. 0 or 263. */
STATUS CreateBodyItemQX(linkwalk_info* walk);
/* Records the current buffer's value and unlocks it. */
STATUS StoreBodyItemQX(linkwalk_info* walk);
/* Replaces the items of the name by one item per buffer, in order; when
 * an append fails the former items are put back. 0 or the status. */
STATUS AppendBodyItemsQX(linkwalk_info* walk, const char* itemName);
/* Frees every buffer's memory and gives the descriptors back. */
void ReleaseBodyItemsQX(linkwalk_info* walk);
/* Copies length bytes (one record, or held records) into the output,
 * padded to even; starts a new buffer when they do not fit. 263 when they
 * would not fit into an empty buffer. */
STATUS CopyCDUpdatedQX(const BYTE* record, DWORD length, linkwalk_info* walk);

/* ---- Reserve ---- */
/* Holds a record. 263 when no block can be had (the record is then
 * written as if not held). */
STATUS StoreCDInReserve(const BYTE* record, DWORD length, WORD signature, linkwalk_info* walk);
/* Writes every held record in order, empties the reserve, clears
 * link_resolved. */
STATUS RestoreCDFromReserve(linkwalk_info* walk);
/* Empties the reserve without writing (an emptied ordinary block may stay
 * in it for the next construct). */
void DiscardReserve(linkwalk_info* walk);
/* Empties the reserve and frees all its memory: the end of a walk. */
void ReleaseReserve(linkwalk_info* walk);

/* ---- Generators (each writes through CopyCDUpdatedQX) ---- */
/* One text run: pad zero bytes after the text; the link style is
 * underlined blue, the notice style the typewriter face. */
STATUS GenerateCDTextQX(const char* text, linkwalk_info* walk, WORD pad, int linkStyle, int noticeStyle);
/* With newParagraph a paragraph record, then a paragraph reference. */
STATUS GenerateCDPabRefQX(linkwalk_info* walk, WORD pabId, int newParagraph);
/* An empty run, a URL hotspot around the text as a link-style run (the
 * link icon of the kind when the text is empty), the hotspot's end, an
 * empty run. */
STATUS GenerateURLHotspotQX(const char* text, const char* url, linkwalk_info* walk, WORD iconKind);
/* The link icon of the kind as image records. */
STATUS GenerateCDGraphicQX(linkwalk_info* walk, WORD imageType, WORD iconKind);

/* The GIF image of a link icon into out (room bytes) and its alternative
 * text; the image's length, 0 when it does not fit. Kinds other than 1 and
 * 2 are the document icon. */
DWORD link_icon_image(WORD iconKind, BYTE* out, DWORD room, const char** name);
