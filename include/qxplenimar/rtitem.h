/*
 * The rich-text item object (OmbryRTItem): binds the engine to one rich-text
 * item, or one MIME body, of one note. Every engine operation on rich text
 * starts from one of these.
 *
 * This header holds the item's fields with their defaults, its registration
 * in the session, the conversions of CD records between their on-disk and
 * host forms, and the font table and style mappings. The private state
 * (_internal_RTITEM) is declared in engine/rtitem/rtitem_internal.h.
 */
#pragma once

#include "platform/global.h"
#include "platform/nsfnote.h"
#include "qxplenimar/lsxsessi.h"

struct _internal_RTITEM;
struct stylemapping_info;

/* The process-wide constant texts that the font-specification fields and
 * ImportExportFile point at until a caller replaces them; never freed. */
extern const char ombry_const_blue[];
extern const char ombry_const_blue_bold[];
extern const char ombry_const_blue_underline[];
extern const char ombry_const_darkgreen_underline[];
extern const char ombry_const_default_cd[];
extern const char ombry_const_highlight[];
extern const char ombry_const_red_bold[];
/* True when text is one of the constant texts above. */
bool OmbryIsConstantText(const char* text);

/* Room FindFaceByID needs for a face name and its NUL. */
#define QX_FACE_NAME_ROOM 33

class OmbryRTItem {
 public:
  /* Sets the defaults, makes the private state, sets the process globals
   * GlobalSuppressMessages and global_client_preference and, with a session,
   * joins the session's live-item list. */
  explicit OmbryRTItem(LSXLsiSession* session);
  /* Frees the owned texts, the style mappings, the conversion buffers and the
   * private state, and leaves the session's list. */
  ~OmbryRTItem();
  OmbryRTItem(const OmbryRTItem&) = delete;
  OmbryRTItem& operator=(const OmbryRTItem&) = delete;

  /* Container mode: 0 a rich-text item of a note, 3 a MIME item; 0 without
   * private state. */
  WORD GetContainerType();
  /* The platform status when there is one, else 257 when the error word is
   * set, else 0. */
  STATUS ResultStatus() const;

  /* ---- CD records between on-disk and host form (cd_convert.cpp) ----
   * The result lives in the item's output buffer until the next conversion
   * in either direction. The length is the whole record, header included; it
   * is updated to the converted length. NULL (length untouched) for a NULL
   * length, a length above 64382, a record shorter than its fixed part or
   * whose header contradicts its signature, or when no buffer can be had. */
  WORD NonCanonicalLength(WORD signature, WORD length);
  WORD CanonicalLength(WORD signature, WORD length);
  char* ConvertFromCanonicalData(const char* record, WORD signature, DWORD* length);
  char* ConvertToCanonicalData(const char* record, WORD signature, DWORD* length);

  /* ---- Font table (font_table.cpp) ---- */
  /* Loads $Fonts of the bound note: 257 when it is not rich text. */
  STATUS InitialFontTable();
  /* Fills the faces behind the 8 built-in ones from a canonical CDFONTTABLE
   * of length bytes (at most 246 faces); NULL keeps only the built-in ones. */
  STATUS RecordFontFaces(const BYTE* fontTable, DWORD length);
  /* 1 and the name without leading blanks (retName takes QX_FACE_NAME_ROOM
   * bytes), or 0 and an empty text when no slot has the id. */
  int FindFaceByID(BYTE faceId, char* retName);
  /* The names of all slots separated by ","; 0 when they do not fit in room
   * bytes (the text is then cut). */
  int ListFontFaces(char* retText, DWORD room);
  /* An RTF font table of the faces; through retWingdings (may be NULL) the
   * RTF number of the Wingdings face. 0 when it does not fit in room. */
  int ListFontFacesAsRTF(char* retText, DWORD room, WORD* retWingdings);
  /* The face id for a name, adding the face to $Fonts when it is new. */
  BYTE AddToFontTable(const char* name, BYTE family);
  /* AddToFontTable with family 0 while connected; 0 otherwise. */
  BYTE DefineFont(const char* name);
  /* Merges a foreign canonical CDFONTTABLE (with its faces, length bytes)
   * into the note's $Fonts and fills the session's face-id translation. */
  STATUS MergeWithCDFONTTABLE(const BYTE* fontTable, WORD unused, DWORD length);
  /* The same with the $Fonts of another open note. */
  STATUS MergeFontTables(NOTEHANDLE sourceNote);
  /* Does nothing. */
  int MapFontTable(void* unused1, void* unused2, void* unused3, void* unused4);

  /* ---- Style mappings (style_mappings.cpp); selector non-zero: the second
   * list, zero: the first ---- */
  stylemapping_info* GetStyleMappingByFontID(DWORD fontId, int selector);
  stylemapping_info* ClearStyleMappings(int selector);
  /* Appends a font-id mapping to the second list; the texts are cut to 127
   * and 31 characters in the copy. */
  void CreateInternalStyleMapping(const char* styleName, const char* fontName, DWORD fontId);

  /* ---- Fields, in order ---- */
  LSXLsiSession* session;               /* owning session; may be NULL */
  ombry_live_link<OmbryRTItem> next_item; /* link of the session's live-item list */
  OmbryRTChunk* everything_chunk;       /* the item's "Everything" chunk */
  char* server;                         /* owned (new[]); "" for the local machine */
  char* database_path;                  /* owned (new[]) */
  char* item_name;                      /* owned (new[]) */
  DBHANDLE database;
  DBHANDLE form_database;               /* attached by the mail layer; never closed here */
  NOTEID note_id;
  NOTEHANDLE note;
  NOTEHANDLE evaluation_note;
  const char* ActionHotspotFont;
  SWORD AutoDecrypt;
  SWORD AutoMergeText;
  SWORD AutoSave;
  SWORD CacheRecords;
  SWORD CacheLinkMatching;
  SWORD ImportNativeImages;
  const char* URLFont;
  const char* HyperlinkFont;
  const char* HighlightFont;
  const char* PermanentPenFont;
  const char* PopUpFont;
  SWORD PermanentPen;
  const char* ImportExportFile;
  SWORD SuppressMessages;
  BYTE default_font_size;
  BYTE default_font_color;
  BYTE default_font_attributes;
  BYTE default_font_face;
  WORD DefaultTableWidth;               /* twips */
  SWORD IsConnected;
  SWORD Modified;
  WORD status;                          /* last platform status */
  WORD error;                           /* engine error word of the last failure */
  ENCRYPTION_KEY decryption_key;        /* not initialised */
  _internal_RTITEM* internal;
};
