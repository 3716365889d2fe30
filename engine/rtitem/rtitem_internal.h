/*
 * The private state of a rich-text item (_internal_RTITEM) and the style
 * mapping record (stylemapping_info).
 */
#pragma once

#include "engine/session/record_chain.h"
#include "platform/cdrecords.h"
#include "platform/global.h"
#include "qxplenimar/rtitem.h"

struct ombry_allocation;
struct bodycontext_info;
struct attachmentchain_info;

/* Face table of an item: the 8 built-in faces, then those of $Fonts. */
#define RTITEM_FACE_SLOTS 255
#define RTITEM_BUILTIN_FACES 8
#define RTITEM_FONTS_FACES_MAX 246
/* Face ids given to new faces; 255 marks "no target" in a merge. */
#define RTITEM_FIRST_NEW_FACE 5
#define RTITEM_LAST_NEW_FACE 254
#define RTITEM_NO_FACE 255

/* One slot of the face table (memory only; $Fonts holds CDFACE entries). */
struct rtitem_face {
  BYTE face;
  BYTE family;
  char name[CDFACE_NAME_SIZE]; /* not terminated when 32 bytes long */
};

/* A conversion buffer of the item: a pool block, or heap memory for an item
 * without a session (block NULL, data set). */
struct rtitem_buffer {
  ombry_allocation* block;
  char* data;
};

struct _internal_RTITEM {
  _internal_RTITEM();
  ~_internal_RTITEM();
  _internal_RTITEM(const _internal_RTITEM&) = delete;
  _internal_RTITEM& operator=(const _internal_RTITEM&) = delete;

  /* Zeroes every field. */
  void InitializeVariables();
  /* Frees the attachment chain through its release hook and leaves it NULL. */
  void CleanUpAttachmentChain();

  WORD container_mode;       /* 0 rich text of a note, 3 MIME item */
  DWORD borrowed_handles;    /* 1: note and database belong to the caller */
  rtitem_buffer output;      /* first conversion buffer: results of both directions */
  rtitem_buffer scratch;     /* second buffer: host copy while writing, new $Fonts */
  bodycontext_info* cached_records;
  bodycontext_info* records_being_written;
  bodycontext_info* html_context1;
  bodycontext_info* html_context2;
  rtitem_face faces[RTITEM_FACE_SLOTS];
  WORD face_count;
  /* Taken anew (RTItemFacesChanged) whenever the slots or their count
   * change: what FaceTableStamp gives. */
  uint64_t faces_stamp;
  stylemapping_info* style_mappings1;
  stylemapping_info* style_mappings2;
  WORD ForceToWindow;
  BYTE cdtext_template[CDTEXT_SIZE];
  BYTE cdtext_template2[CDTEXT_SIZE];
  DWORD design_element;
  WORD design_element_kind;
  DWORD pending_text;
  DWORD client_preference;   /* 0 web, 1 client */
  DWORD record_loading_option;
  /* 1: the writers render the records the item holds as they stand, with
   * no commit and reload first, when that reads the same (RTItemHeldToRender).
   * For an item whose stored form nobody reads. */
  DWORD render_held;
  attachmentchain_info* attachment_chain;
  /* Set by the module that builds the attachment chain: frees a whole chain. */
  void (*attachment_chain_release)(attachmentchain_info* chain);
};

/* Style mapping flags. */
#define STYLEMAPPING_ELEMENT 0x0001
#define STYLEMAPPING_PARAGRAPH 0x0002
#define STYLEMAPPING_FONTFILTER 0x0004
#define STYLEMAPPING_FONTID 0x0010

#define STYLEMAPPING_STYLE_SIZE 128
#define STYLEMAPPING_FONT_SIZE 32

/* One style mapping, made zeroed by CreateInternalStyleMapping (new, or one
 * that a clear on the same thread kept). The renderer's makers add
 * their own fields (font filter, paragraph pattern, element name, style and
 * tag texts) between the key and the style name. */
struct stylemapping_info {
  DWORD key; /* a FONTID */
  char style_name[STYLEMAPPING_STYLE_SIZE];
  char font_name[STYLEMAPPING_FONT_SIZE]; /* the end tag of a font-id mapping */
  WORD flags;
  stylemapping_info* next;
};

/* The built-in faces, in slot order. */
void RTItemSetBuiltinFaces(_internal_RTITEM* internal);
/* Gives the face table a stamp no table of the process had before. */
void RTItemFacesChanged(_internal_RTITEM* internal);

/* RTItemOutputBuffer and RTItemScratchBuffer, the item's two conversion
 * buffers (allocated on first use), are declared with the record chain. */

/* The records the item holds, when its owner asked for them to be rendered
 * as they stand (render_held), CacheRecords is 1, they are the records of
 * the item's own note and name, and they read as they would once committed
 * and loaded again (ChainReadsAsLoaded); otherwise NULL, and a writer
 * commits and loads as usual. */
bodycontext_info* RTItemHeldToRender(OmbryRTItem* item);

/* Frees the style mappings, both conversion buffers and the record contexts
 * the item holds, and resets the face count to the built-in faces. */
void RTItemReleaseWorkState(OmbryRTItem* item);
/* When the item owns its handles: releases (CleanupTraces) every other live
 * item of the session that borrowed its note or database, then closes the
 * note and the database. Both handles are cleared in any case. */
void RTItemReleaseHandles(OmbryRTItem* item);
/* Deletes every chunk of the session's live-chunk list bound to the item,
 * except its everything chunk. */
void RTItemDeleteChunks(OmbryRTItem* item);

/* The hide-when mode flags of a render pass from FormulaTrue= of a property
 * string: 0 when absent, else 1 with the bits of each word it names. */
DWORD RenderHideWhenFlags(const char* properties);
