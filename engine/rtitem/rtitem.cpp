/*
 * The rich-text item object: construction with its defaults, registration
 * in the session, destruction, the private state, the item's two
 * conversion buffers and the release of its work state.
 */
#include <strings.h>

#include <atomic>
#include <cstring>
#include <new>

#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/nsfitem.h"
#include "platform/nsfnote.h"
#include "qxplenimar/rtchunk.h"

// Builds, empties and destroys the rich-text item object and gives other code access to its
// private state. The constructor fills in the defaults, the text templates and the built-in faces,
// then links the item into its session's list. The destructor releases the work state, then the
// handles and chunks, and the private state only after them, because those steps still read it.
// The work state (buffers, record contexts, style mappings, face count) can also be released
// alone, leaving an item that can be used again. A record chain is checked here for damage too,
// and is loaded and cached first where none is held.
const char ombry_const_blue[] = "BLUE";
const char ombry_const_blue_bold[] = "BLUE +BOLD";
const char ombry_const_blue_underline[] = "BLUE +UNDERLINE";
const char ombry_const_darkgreen_underline[] = "DARKGREEN +UNDERLINE";
const char ombry_const_default_cd[] = "default.cd";
const char ombry_const_highlight[] = "Highlight";
const char ombry_const_red_bold[] = "RED +BOLD";

// Compares addresses, not characters: a heap copy that reads "BLUE" is not a constant and still
// has to be freed.
bool OmbryIsConstantText(const char* text) {
  return text == ombry_const_blue || text == ombry_const_blue_bold || text == ombry_const_blue_underline ||
         text == ombry_const_darkgreen_underline || text == ombry_const_default_cd ||
         text == ombry_const_highlight || text == ombry_const_red_bold;
}

namespace {

struct BuiltinFace {
  BYTE id;
  const char* name;
};

// The position in the table is not the face id, and ids repeat: slot 3 has id 4, slot 4 has id 3,
// and slot 5 (COURIER) has id 4 again. Look a face up by its id field, not by its index.
const BuiltinFace kBuiltinFaces[RTITEM_BUILTIN_FACES] = {
    {0, "Default Serif"},     {1, "Default Sans Serif"}, {2, "Default MultiLingual"}, {4, "Default Monospace"},
    {3, "Default User Interface"}, {4, "COURIER"},        {0, "Roman"},                {1, "Swiss"},
};

// The constructor hands this to the session's list as the way to destroy the item.
void destroyItem(OmbryRTItem* item) { delete item; }

/* Frees the record contexts the item holds (a context held twice, as when
 * the rebuilt records became the cached ones, is freed once). */
void freeRecordContexts(LSXLsiSession* session, _internal_RTITEM* internal) {
  // Holds the addresses of the fields rather than their values, so that the loop can clear each
  // field as it goes.
  bodycontext_info** held[] = {&internal->cached_records, &internal->records_being_written,
                               &internal->html_context1, &internal->html_context2};
  bodycontext_info* freed[4] = {};
  int count = 0;
  for (bodycontext_info** slot : held) {
    bodycontext_info* context = *slot;
    *slot = nullptr;
    // If cached_records and records_being_written point to the same context, the first pass frees
    // it and the second finds it in freed, so it only clears the field.
    bool seen = false;
    for (int i = 0; i < count; ++i) seen = seen || freed[i] == context;
    if (context == nullptr || seen) continue;
    freed[count++] = context;
    CleanupBodyContext(session, context);
    if (session != nullptr) OmbryDeallocatePtr(session, context);
  }
}

// The font and file name fields start out pointing at the static constants, which must not reach
// delete[]. Any other text stored in them has to come from new[].
void freeText(const char* text) {
  if (text != nullptr && !OmbryIsConstantText(text)) delete[] text;
}

// A set block means that data points into that pool block and must not be deleted itself. Without
// a block, data is heap memory or null, and delete[] accepts both.
void freeBuffer(LSXLsiSession* session, rtitem_buffer& buffer) {
  if (buffer.block != nullptr) {
    OmbryDeallocate(session, buffer.block);
  } else {
    delete[] buffer.data;
  }
  buffer.block = nullptr;
  buffer.data = nullptr;
}

/* A conversion buffer from the session's pool; an item made without a
 * session takes heap memory instead, so that its conversions still work. */
char* buffer(OmbryRTItem* item, rtitem_buffer& b) {
  // The buffer is allocated once and then shared by every later call, so a result left in it lasts
  // only until the next user writes there.
  if (b.data != nullptr) return b.data;
  if (item->session != nullptr) {
    ombry_allocation* block =
        OmbryAllocate(item->session, __LINE__, "rtitem", CD_CONVERSION_BUFFER_SIZE, FALSE);
    // Nothing is stored in b on failure, so the next call tries the allocation again.
    if (block == nullptr || block->data == nullptr) return nullptr;
    b.block = block;
    b.data = static_cast<char*>(block->data);
  } else {
    b.data = new (std::nothrow) char[CD_CONVERSION_BUFFER_SIZE];
  }
  return b.data;
}

}  // namespace

// Overwrites the first slots and sets the count back to the built-in faces, so faces added behind
// them are no longer read.
void RTItemSetBuiltinFaces(_internal_RTITEM* internal) {
  for (int i = 0; i < RTITEM_BUILTIN_FACES; ++i) {
    rtitem_face& slot = internal->faces[i];
    memset(&slot, 0, sizeof slot);
    slot.face = kBuiltinFaces[i].id;
    strncpy(slot.name, kBuiltinFaces[i].name, sizeof slot.name);
  }
  internal->face_count = RTITEM_BUILTIN_FACES;
  RTItemFacesChanged(internal);
}

void RTItemFacesChanged(_internal_RTITEM* internal) {
  // One count for the process, so that a stamp names one table of one item
  // even where another item takes the same address later; items on other
  // threads take theirs at the same time.
  static std::atomic<uint64_t> stamps{0};
  // fetch_add returns the value before the addition, so the first stamp is 1. Relaxed order is
  // enough, as the stamps only have to differ and no other data is published through them.
  internal->faces_stamp = stamps.fetch_add(1, std::memory_order_relaxed) + 1;
}

char* RTItemOutputBuffer(OmbryRTItem* item) {
  return item->internal ? buffer(item, item->internal->output) : nullptr;
}

// Separate from the output buffer, so text held in one survives a write to the other. Returns null
// without private state or when the allocation fails.
char* RTItemScratchBuffer(OmbryRTItem* item) {
  return item->internal ? buffer(item, item->internal->scratch) : nullptr;
}

_internal_RTITEM::_internal_RTITEM() { InitializeVariables(); }

_internal_RTITEM::~_internal_RTITEM() { CleanUpAttachmentChain(); }

// Only assigns and frees nothing: run on a state that already holds buffers or contexts, it would
// lose them.
void _internal_RTITEM::InitializeVariables() {
  container_mode = 0;
  borrowed_handles = 0;
  output = rtitem_buffer{nullptr, nullptr};
  scratch = rtitem_buffer{nullptr, nullptr};
  cached_records = nullptr;
  records_being_written = nullptr;
  html_context1 = nullptr;
  html_context2 = nullptr;
  // Only slots below face_count are read, and the count grows only over
  // slots just written; but a reset of the work state sets it to the
  // built-in faces, which stay clear until they are set.
  memset(faces, 0, sizeof faces[0] * RTITEM_BUILTIN_FACES);
  face_count = 0;
  RTItemFacesChanged(this);
  style_mappings1 = nullptr;
  style_mappings2 = nullptr;
  ForceToWindow = 0;
  memset(cdtext_template, 0, sizeof cdtext_template);
  memset(cdtext_template2, 0, sizeof cdtext_template2);
  design_element = 0;
  design_element_kind = 0;
  pending_text = 0;
  // This value and the record loading option below hold only for a bare state; the item's
  // constructor replaces them with 0 and 1.
  client_preference = 1;
  record_loading_option = 0;
  render_held = 0;
  attachment_chain = nullptr;
  attachment_chain_release = nullptr;
}

// Clearing the pointer makes a second call harmless. The release function itself stays set.
void _internal_RTITEM::CleanUpAttachmentChain() {
  if (attachment_chain != nullptr && attachment_chain_release != nullptr) attachment_chain_release(attachment_chain);
  attachment_chain = nullptr;
}

OmbryRTItem::OmbryRTItem(LSXLsiSession* owner)
    : session(owner),
      everything_chunk(nullptr),
      server(nullptr),
      database_path(nullptr),
      item_name(nullptr),
      database(NULLHANDLE),
      form_database(NULLHANDLE),
      note_id(0),
      note(NULLHANDLE),
      evaluation_note(NULLHANDLE),
      ActionHotspotFont(ombry_const_darkgreen_underline),
      AutoDecrypt(1),
      AutoMergeText(0),
      AutoSave(0),
      CacheRecords(0),
      CacheLinkMatching(1),
      ImportNativeImages(1),
      URLFont(ombry_const_blue_underline),
      HyperlinkFont(ombry_const_blue_underline),
      HighlightFont(ombry_const_red_bold),
      PermanentPenFont(ombry_const_blue_bold),
      PopUpFont(ombry_const_highlight),
      PermanentPen(0),
      ImportExportFile(ombry_const_default_cd),
      SuppressMessages(1),
      default_font_size(10),
      default_font_color(0),
      default_font_attributes(0),
      default_font_face(1),
      DefaultTableWidth(8640),
      IsConnected(0),
      Modified(0),
      status(0),
      error(0),
      internal(new _internal_RTITEM) {
  // The text template: a CDTEXT header and the default font.
  BYTE* t = internal->cdtext_template;
  // The font bytes come from the default_font_* members, so these must be initialised before this
  // body runs: face 1, size 10, no attributes, color 0.
  qxbytes::putU16(t, CD_SIGNATURE, SIG_CDTEXT);
  qxbytes::putU16(t, CD_WORD_LENGTH, CDTEXT_SIZE);
  t[CDTEXT_FONTID + FONTID_FACE] = default_font_face;
  t[CDTEXT_FONTID + FONTID_ATTRIB] = default_font_attributes;
  t[CDTEXT_FONTID + FONTID_COLOR] = default_font_color;
  t[CDTEXT_FONTID + FONTID_SIZE] = default_font_size;
  memcpy(internal->cdtext_template2, t, CDTEXT_SIZE);
  internal->client_preference = 0;
  RTItemSetBuiltinFaces(internal);
  internal->record_loading_option = 1;

  // These two are global, so each new item overwrites what the one before it set.
  GlobalSuppressMessages = (WORD)SuppressMessages;
  global_client_preference = internal->client_preference;

  // The link is a member of the item, so the list entry lives only as long as the item and the
  // destructor has to take it out. It is added last, when the item is complete.
  next_item.object = this;
  next_item.destroy = destroyItem;
  if (session != nullptr) session->AddToRTITEMList(&next_item);
}

// Shared by the destructor and CleanupTraces. Cached records are freed without being written, so
// changes not yet committed are lost here.
void RTItemReleaseWorkState(OmbryRTItem* item) {
  _internal_RTITEM* internal = item->internal;
  if (internal == nullptr) return;
  item->ClearStyleMappings(0);
  item->ClearStyleMappings(1);
  freeBuffer(item->session, internal->output);
  freeBuffer(item->session, internal->scratch);
  freeRecordContexts(item->session, internal);
  // Slots past the built-in faces keep their old bytes but are no longer read. The new stamp marks
  // the table as changed.
  internal->face_count = RTITEM_BUILTIN_FACES;
  RTItemFacesChanged(internal);
}

OmbryRTItem::~OmbryRTItem() {
  delete[] server;
  delete[] database_path;
  delete[] item_name;
  server = database_path = item_name = nullptr;
  RTItemReleaseWorkState(this);
  freeText(ActionHotspotFont);
  freeText(URLFont);
  freeText(HyperlinkFont);
  freeText(HighlightFont);
  freeText(PermanentPenFont);
  freeText(PopUpFont);
  freeText(ImportExportFile);
  ActionHotspotFont = URLFont = HyperlinkFont = HighlightFont = PermanentPenFont = PopUpFont = nullptr;
  ImportExportFile = nullptr;
  // Releases the items that borrowed this one's note before it is closed.
  RTItemReleaseHandles(this);
  // Has to be deleted here by itself, because RTItemDeleteChunks skips the chunk that
  // everything_chunk points to.
  delete everything_chunk;  // its destructor clears the pointer
  everything_chunk = nullptr;
  RTItemDeleteChunks(this);
  // Must come after RTItemReleaseHandles, which reads borrowed_handles and, without private state,
  // would take the handles as owned and close them.
  delete internal;
  internal = nullptr;
  evaluation_note = NULLHANDLE;
  if (session != nullptr) session->RemoveFromRTITEMList(&next_item);
}

WORD OmbryRTItem::GetContainerType() { return internal ? internal->container_mode : 0; }

// The status wins over the error word. An error word alone, such as ENGERR_NOT_RICHTEXT, comes
// back as ERR_GENERAL, so the exact cause has to be read from the error field.
STATUS OmbryRTItem::ResultStatus() const {
  if (status != 0) return status;
  return error != 0 ? ERR_GENERAL : NOERROR;
}

/* The item's private state as the record chain and writer see it. */
bodycontext_info** RTItemRecordsBeingWritten(OmbryRTItem* item) {
  return (item != nullptr && item->internal != nullptr) ? &item->internal->records_being_written : nullptr;
}

// Needs an item with private state; unlike its neighbours it does not check.
const BYTE* RTItemTextTemplate(OmbryRTItem* item) { return item->internal->cdtext_template; }

// Gives write access to the same bytes that RTItemTextTemplate returns, so a change made here also
// goes into the text record of the next blank item.
BYTE* RTItemLastTextRun(OmbryRTItem* item) {
  return (item != nullptr && item->internal != nullptr) ? item->internal->cdtext_template : nullptr;
}

bodycontext_info** RTItemLoadedRecords(OmbryRTItem* item) {
  return (item != nullptr && item->internal != nullptr) ? &item->internal->cached_records : nullptr;
}

// A missing item, or one that is not TYPE_COMPOSITE, has no records to damage and counts as whole.
// Records loaded for the check stay in cached_records, where a later Commit finds and writes them.
STATUS RTItemRecordsWhole(OmbryRTItem* item, ChainRoad road) {
  if (item == nullptr || item->internal == nullptr || item->GetContainerType() == 3) return NOERROR;
  bodycontext_info** held = RTItemLoadedRecords(item);
  if (*held == nullptr) {
    if (item->note == NULLHANDLE || item->item_name == nullptr) return NOERROR;
    WORD type = 0;
    if (NSFItemInfo(item->note, item->item_name, (WORD)strlen(item->item_name), nullptr, &type, nullptr, nullptr) !=
            NOERROR ||
        type != TYPE_COMPOSITE)
      return NOERROR;
    *held = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
  }
  return ChainRecordsWhole(item->session, *held,
                           road == ChainRoad::kEdit ? "it is not rewritten" : "no output is made from it", road);
}

STATUS ChainRecordsWhole(LSXLsiSession* session, const bodycontext_info* chain, const char* refused,
                         ChainRoad road) {
  const ChainWholeness w = ChainWholenessOf(chain, road);
  if (w.whole) return NOERROR;
  NOTEID id = 0;
  // Without a note the id stays 0, and the message says NoteID=0.
  if (chain->note != NULLHANDLE) NSFNoteGetInfo(chain->note, _NOTE_ID, &id);
  AddInLogMessageText("%s: Rich text item %s in NoteID=%ld is damaged at record %lu (byte %lu)%s%s: %s, as it would "
                      "be cut there",
                      ERR_CD_STRUCTURE, ProductLabel(session), chain->item_name ? chain->item_name : "", (long)id,
                      (unsigned long)w.record, (unsigned long)w.offset, w.cause != nullptr ? ", " : "",
                      w.cause != nullptr ? w.cause : "", refused);
  return ERR_CD_STRUCTURE;
}

// Lends the cached chain only if it still belongs to the item's present note and name; "BODY" and
// "Body" count as the same name. The item keeps ownership, so the caller must not free the result.
bodycontext_info* RTItemHeldToRender(OmbryRTItem* item) {
  if (item == nullptr || item->internal == nullptr || item->internal->render_held != 1 || item->CacheRecords != 1)
    return nullptr;
  bodycontext_info* held = item->internal->cached_records;
  if (held == nullptr || held->note != item->note || item->item_name == nullptr || held->item_name == nullptr ||
      strcasecmp(held->item_name, item->item_name) != 0 || !ChainReadsAsLoaded(held))
    return nullptr;
  return held;
}

// A 0 can mean either the stored preference or an item without private state.
DWORD RTItemClientPreference(OmbryRTItem* item) {
  return (item != nullptr && item->internal != nullptr) ? item->internal->client_preference : 0;
}

DWORD RTItemRecordLoadingOption(OmbryRTItem* item) {
  return (item != nullptr && item->internal != nullptr) ? item->internal->record_loading_option : 0;
}

WORD RTItemDesignElementKind(OmbryRTItem* item) {
  return (item != nullptr && item->internal != nullptr) ? item->internal->design_element_kind : 0;
}

void RTItemMarkPendingText(OmbryRTItem* item) {
  if (item != nullptr && item->internal != nullptr) item->internal->pending_text = 1;
}

// Reading clears the flag, so several marks in a row are reported once and the next call returns
// 0.
DWORD RTItemTakePendingText(OmbryRTItem* item) {
  if (item == nullptr || item->internal == nullptr) return 0;
  const DWORD pending = item->internal->pending_text;
  item->internal->pending_text = 0;
  return pending;
}
