/*
 * The engine session (LSXLsiSession): the one root object per process that
 * every engine operation receives. It owns the live-object lists, the text
 * buffers through which operations hand back results and messages, the
 * memory pool, the named caches and the private working record.
 *
 * This is the exported interface; the working record (_internal_SESS) and the
 * pool, cache and property-string helpers are declared in engine/session/.
 */
#pragma once

#include "platform/global.h"

class OmbryRTItem;
class OmbryRTChunk;
class OmbryCollection;
struct _internal_SESS;
struct xmlproperties_info;
struct chunkdef_info;
struct cachedstuff_info;

/*
 * Per-process state.
 *
 * The hook library is entered from whichever thread of the platform's process
 * delivers an event, and the engine takes no locks of its own. Everything
 * listed here is shared by the whole process and read and written without a
 * lock, so the mail layer must hold one lock around each event it handles
 * (and around start-up and clean-up), never call into the engine outside it,
 * and never keep a pointer into these buffers across events.
 *
 *  - the session object itself (created once, kept by the mail layer or the
 *    server task) with its buffers, pool, caches and live lists;
 *  - the globals declared below: temp_directory and temp_directory_len,
 *    debug_level, GlobalSuppressMessages, global_client_preference and the
 *    two version texts;
 *  - the globals that the later engine modules keep beside their code: the
 *    record writer's allow_save_with_defects, the selection's sorted_IdList
 *    and its count, the link generators' to_doclink / to_popup / to_hint /
 *    to_anchor, the table generator's global_adjustable_table and
 *    global_hideformula_table, the design-element backends'
 *    replacementproperties and the sort comparators' global_IntlFlags;
 *  - the mail layer's own settings record and process flags.
 */
extern char temp_directory[257];  /* the engine's temporary directory, ends in "/" */
extern WORD temp_directory_len;   /* its length; file names are appended there */
extern WORD debug_level;          /* engine trace level (CheckDebugLevel) */
extern WORD GlobalSuppressMessages;     /* 1: no "TARVO: " messages, no pool reports */
extern DWORD global_client_preference;  /* 1 client, 0 web: of the item made or walked last */
extern char version_string_brief[256];  /* product and version, short form */
extern char version_string_long[256];   /* product and version, long form */

/* The product's name, put at the head of engine log lines. */
#define QX_PRODUCT_LABEL "Quillonex Plenimar"
/* The engine's version number. */
#define QX_ENGINE_VERSION 5.54

/*
 * Membership of an item, chunk or collection in one of the session's live
 * lists. The object carries the link as a member; when the object is made it
 * sets object to itself and destroy to a function that deletes it (whose
 * destructor removes the link again), then hands the link to the session's
 * Add... call. The session deletes what is still listed when it is destroyed,
 * without needing the object's class.
 */
template <typename T>
struct ombry_live_link {
  ombry_live_link* next = nullptr;
  T* object = nullptr;
  void (*destroy)(T* object) = nullptr;
};

/* Sizes of the session's fixed buffers. */
#define QX_SCRATCH_TEXT_SIZE 65342
#define QX_ERROR_TEXT_SIZE 512
#define QX_MESSAGE_BUFFER_SIZE 4096
#define QX_PRODUCT_LABEL_SIZE 32
/* One segment: the largest block of the platform's memory handles that the
 * engine uses, and the size of its segment buffers. */
#define QX_SEGMENT_SIZE 65406
/* Longest export that CopyFromOneSegBuffer hands over. */
#define QX_ONE_SEGMENT_COPY_MAX 65404

class LSXLsiSession {
 public:
  LSXLsiSession();
  ~LSXLsiSession();
  LSXLsiSession(const LSXLsiSession&) = delete;
  LSXLsiSession& operator=(const LSXLsiSession&) = delete;

  /* (Re)initialises the working state and reads the memory settings. */
  void InitializeGlobalVariables();
  /* Process start-up after construction: the temporary directory, the product
   * label and the version texts. */
  void StartSession();

  /* Live lists: an add pushes at the head; a remove unlinks wherever the link
   * stands and ignores a link that is not listed. */
  void AddToRTITEMList(ombry_live_link<OmbryRTItem>* link);
  void RemoveFromRTITEMList(ombry_live_link<OmbryRTItem>* link);
  void AddToRTCHUNKList(ombry_live_link<OmbryRTChunk>* link);
  void RemoveFromRTCHUNKList(ombry_live_link<OmbryRTChunk>* link);
  void AddToCOLLList(ombry_live_link<OmbryCollection>* link);
  void RemoveFromCOLLList(ombry_live_link<OmbryCollection>* link);

  /* The one-segment result buffer of an export; NULL without working state. */
  char* GetOneSegBuffer();
  /* Copies length bytes of it to destination: 1, or 0 (nothing copied) without
   * working state, with no destination, or with length 0 or above 65404. */
  int CopyFromOneSegBuffer(WORD length, char* destination);

  /* The conversion name space of the MIME address lookup: a caller's area
   * with a 3300-byte substitution table and a 4096-byte blind-copy text. */
  void SetQXNameSpace(char* area);
  void UnsetQXNameSpace();
  void ClearQXNameSpace();

  /* Pool allocation tagged with the caller's line and file. */
  void* OmbryAllocPtr(int line, const char* file, DWORD size, BOOL zeroFill);
  int OmbryDeallocPtr(void* data);

  /* Named caches (engine/session/caches.h gives the segment record). */
  cachedstuff_info* CreateCachedStuff(DWORD capacity, const char* name);
  DWORD CopyToCachedStuff(DWORD length, const char* name, const void* data, WORD kind);
  DWORD LengthOfCachedStuff(const char* name);
  int CachedStuffExists(const char* name);
  cachedstuff_info* GetNextCache(const char* name, cachedstuff_info* after);
  DWORD CopyFromCachedStuff(DWORD limit, const char* name, void* destination);
  DWORD TranslateFromCachedStuff(DWORD limit, const char* name, void* destination, WORD csid);
  int MultibyteCharactersInCachedStuff(const char* name, int allKinds);
  DWORD CopyFromCachedStuffToField(NOTEHANDLE note, const char* name, const char* itemName);
  cachedstuff_info* GetCacheBuffer(DWORD size, const char* name);
  void CleanUpCachedStuff(const char* name = nullptr);
  void CleanUpPartialCachedStuff(cachedstuff_info* segment);

  /* Renderer properties; defined with the renderer. */
  void PreprocessXMLProperties(xmlproperties_info* record, int unused, int mimePartMode, const char* outputKind,
                               const char* properties, WORD propertiesLength, LONG toFile, const char* outputFile);
  void ResetXMLProperties(xmlproperties_info* record);
  void CleanupXMLProperties(xmlproperties_info* record = nullptr);
  /* Creation of a whole design element; defined with the item's form code. */
  OmbryRTItem* CreateDesignElement(const char* kind, const char* server, const char* path, const char* name,
                                   const char* options);

  /* Fields, in order. Callers read and borrow the buffers directly. */
  double engine_version = QX_ENGINE_VERSION;
  WORD status = 0;               /* status word of the last export run (renderer options) */
  WORD scratch_text_length = 0;
  char scratch_text[QX_SCRATCH_TEXT_SIZE] = {};  /* text results of operations */
  char error_text[QX_ERROR_TEXT_SIZE] = {};      /* last error reported to a caller */
  char message1[QX_MESSAGE_BUFFER_SIZE] = {};    /* last posted message; pool reports */
  char message2[QX_MESSAGE_BUFFER_SIZE] = {};    /* work text of MIME, mail layer, exports */
  char message3[QX_MESSAGE_BUFFER_SIZE] = {};    /* work text of renderer; "TRUE"/"FALSE" */
  char product_label[QX_PRODUCT_LABEL_SIZE] = {};
  DWORD render_count1 = 0;
  DWORD render_count2 = 0;
  ombry_live_link<OmbryRTItem>* rtitem_list = nullptr;
  ombry_live_link<OmbryRTChunk>* rtchunk_list = nullptr;
  ombry_live_link<OmbryCollection>* coll_list = nullptr;
  _internal_SESS* internal = nullptr;
};

/* The label that starts the engine's log messages: the session's own, or
 * the product's when there is no session or it has none. */
inline const char* ProductLabel(const LSXLsiSession* session) {
  return session != nullptr && session->product_label[0] != '\0' ? session->product_label : QX_PRODUCT_LABEL;
}

/* The engine's message sink: returns its argument and does nothing else.
 * Messages are written into a session buffer first; readers take them there. */
const char* OmbryPostMessage(const char* text);

/* The first level of a chunk's definition chain, or NULL; defined with the
 * chunk, whose private record it reads. */
chunkdef_info* GetChunkDefFromChunk(OmbryRTChunk* chunk);
