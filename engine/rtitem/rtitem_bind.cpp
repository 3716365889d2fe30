/*
 * Binding a rich-text item object to a note it opens itself (Create,
 * Connect, CopyItem), releasing a binding (CleanupTraces) and the handles it
 * owns, the blank rich-text item, chunks on the item, writing held records
 * back (Commit) and saving the note (Save), and the small hooks of the
 * exported interface.
 *
 * An item either owns its note and database (it opened them) and closes
 * them, or borrows them and never closes them. Before an owning item closes
 * its note, every other item that borrowed that note or database is
 * released, so that none works on a closed handle.
 */
#include <cstring>
#include <new>

#include "engine/rtitem/rtitem_internal.h"
#include "engine/rtitem/scanners.h"
#include "engine/session/bytes.h"
#include "engine/session/cd_record_table.h"
#include "engine/session/item_snapshot.h"
#include "engine/session/platform_access.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "engine/session/selection.h"
#include "platform/addin.h"
#include "platform/nsf.h"
#include "platform/osmem.h"
#include "platform/status.h"
#include "qxplenimar/rtchunk.h"

namespace {

/* Longest server, path or item name the item keeps. */
const size_t kNameMax = 256;

bool nameFits(const char* text) {
  if (text == nullptr) return false;
  size_t n = strnlen(text, kNameMax + 1);
  return n >= 1 && n <= kNameMax;
}

char* ownedCopy(const char* text) {
  size_t n = strlen(text);
  char* copy = new char[n + 1];
  memcpy(copy, text, n + 1);
  return copy;
}

void freeNames(OmbryRTItem* item) {
  delete[] item->server;
  delete[] item->database_path;
  delete[] item->item_name;
  item->server = item->database_path = item->item_name = nullptr;
}

/* Stores the three texts by the name rule; false (error word 20012) when the
 * path or the item name does not fit. */
bool storeNames(OmbryRTItem* item, const char* server, const char* path, const char* itemName) {
  freeNames(item);
  item->server = ownedCopy(nameFits(server) ? server : "");
  bool ok = true;
  if (nameFits(path)) {
    item->database_path = ownedCopy(path);
  } else {
    ok = false;
  }
  if (nameFits(itemName)) {
    item->item_name = ownedCopy(itemName);
  } else {
    ok = false;
  }
  if (!ok) item->error = ENGERR_BAD_NAME;
  return ok;
}

/* Posts the platform's text for a status. */
void postStatusText(LSXLsiSession* session, STATUS status) {
  char text[256];
  OSLoadString(0, status, text, sizeof text);
  PostSessionMessage(session, "%s", text);
}

/* Type of the first item of the item's name: NOERROR and *retType, or the
 * lookup's status (546 when there is none). */
STATUS lookUpItem(OmbryRTItem* item, WORD* retType) {
  if (item->note == NULLHANDLE || item->item_name == nullptr) return ERR_BAD_ARGUMENT;
  *retType = 0;
  return NSFItemInfo(item->note, item->item_name, (WORD)strlen(item->item_name), nullptr, retType, nullptr,
                     nullptr);
}

enum class Missing { kLeave, kCreate };

/* The common part of Create and Connect. replace: make the item blank even
 * when it exists. */
STATUS bindOwnNote(OmbryRTItem* item, const char* server, const char* path, NOTEID noteId, const char* itemName,
                   bool replace, Missing missing) {
  // A second binding releases the first, so its handles are not lost.
  if (item->note != NULLHANDLE || item->database != NULLHANDLE) item->CleanupTraces();
  item->status = NOERROR;
  item->error = 0;
  item->IsConnected = 0;
  if (!storeNames(item, server, path, itemName)) return ERR_GENERAL;
  if (item->internal == nullptr) return ERR_MEMORY;

  item->internal->container_mode = 0;
  item->note = NULLHANDLE;
  item->note_id = noteId;
  STATUS status = OpenNote(item->session, item->server, item->database_path, noteId, nullptr, nullptr, nullptr,
                           &item->database, &item->note, 0, item->AutoDecrypt == 1, &item->decryption_key);
  item->status = status;
  if (status != NOERROR) return status;
  item->internal->borrowed_handles = 0;

  WORD type = 0;
  status = lookUpItem(item, &type);
  bool exists = status == NOERROR;
  if (!exists && status != ERR_ITEM_NOT_FOUND) {
    item->status = status;
    return status;
  }
  if (replace || (!exists && missing == Missing::kCreate)) {
    status = item->CreateBlankRichTextItem();
    if (status != NOERROR) {
      item->status = status;
      return status;
    }
    exists = true;
    type = TYPE_COMPOSITE;
  }
  if (exists && type != TYPE_COMPOSITE) {
    // Not rich text: left as it is, and not bound.
    item->error = ENGERR_NOT_RICHTEXT;
    return item->ResultStatus();
  }
  if (exists) {
    item->IsConnected = 1;
    item->status = item->InitialFontTable();
  }
  return item->ResultStatus();
}

/* Releases a context the item held and its pool block. */
void freeContext(OmbryRTItem* item, bodycontext_info* context) {
  if (context == nullptr) return;
  CleanupBodyContext(item->session, context);
  if (item->session != nullptr) OmbryDeallocatePtr(item->session, context);
}

}  // namespace

void RTItemReleaseHandles(OmbryRTItem* item) {
  const bool owned = item->internal == nullptr || item->internal->borrowed_handles == 0;
  if (owned && (item->note != NULLHANDLE || item->database != NULLHANDLE)) {
    if (item->session != nullptr) {
      for (ombry_live_link<OmbryRTItem>* link = item->session->rtitem_list; link != nullptr; link = link->next) {
        OmbryRTItem* other = link->object;
        if (other == nullptr || other == item || other->internal == nullptr) continue;
        if (other->internal->borrowed_handles == 0) continue;
        bool sameNote = item->note != NULLHANDLE && other->note == item->note;
        bool sameDb = item->database != NULLHANDLE && other->database == item->database;
        if (sameNote || sameDb) other->CleanupTraces();
      }
    }
    if (item->note != NULLHANDLE) NSFNoteClose(item->note);
    if (item->database != NULLHANDLE) NSFDbClose(item->database);
  }
  item->note = NULLHANDLE;
  item->database = NULLHANDLE;
}

void RTItemDeleteChunks(OmbryRTItem* item) {
  if (item->session == nullptr) return;
  // A deletion changes the list, so the walk starts again from its head.
  bool found = true;
  while (found) {
    found = false;
    for (ombry_live_link<OmbryRTChunk>* link = item->session->rtchunk_list; link != nullptr; link = link->next) {
      OmbryRTChunk* chunk = link->object;
      if (chunk == nullptr || chunk->item != item || chunk == item->everything_chunk) continue;
      delete chunk;
      found = true;
      break;
    }
  }
}

STATUS OmbryRTItem::Create(const char* serverName, const char* path, NOTEID noteId, const char* itemName,
                           int replace, const char*) {
  return bindOwnNote(this, serverName, path, noteId, itemName, replace != 0, Missing::kCreate);
}

STATUS OmbryRTItem::Connect(const char* serverName, const char* path, NOTEID noteId, const char* itemName,
                            int create, const char*) {
  return bindOwnNote(this, serverName, path, noteId, itemName, false, create != 0 ? Missing::kCreate : Missing::kLeave);
}

STATUS OmbryRTItem::CopyItem(const char*, const char* path, NOTEID noteId, const char* itemName, int) {
  if (path == nullptr || path[0] == '\0' || itemName == nullptr || itemName[0] == '\0') return ENGERR_BAD_NAME;
  note_id = noteId;
  if (internal != nullptr) internal->container_mode = 0;
  // The handles held so far are released, not dropped.
  RTItemReleaseHandles(this);
  STATUS st = OpenNote(session, server, database_path, noteId, nullptr, nullptr, nullptr, &database, &note, 0,
                       AutoDecrypt == 1, &decryption_key);
  if (internal != nullptr) internal->borrowed_handles = 0;
  IsConnected = 0;
  status = st;
  return ResultStatus();
}

OmbryRTChunk* OmbryRTItem::DefineChunk(const char* definition) {
  if (IsConnected == 0) return nullptr;
  OmbryRTChunk* chunk = new (std::nothrow) OmbryRTChunk(session, this);
  if (chunk == nullptr) return nullptr;
  DWORD simple = 0;
  chunkdef_info* chain = ParseDefinition(session, 0, nullptr, definition, &simple);
  if (chain == nullptr) {
    delete chunk;
    return nullptr;
  }
  chunk->internal->simple = simple;
  if (chunk->SetDefinition(chain) != NOERROR) {
    delete chunk;
    return nullptr;
  }
  return chunk;
}

void OmbryRTItem::Commit() {
  if (internal == nullptr || internal->cached_records == nullptr) return;
  bodycontext_info* records = internal->cached_records;
  STATUS st = ERR_BAD_ARGUMENT;
  if (records->lost_bytes != 0) {
    st = SaveBodyItems(records, this);  // refused before the stored item is touched
  } else if (note != NULLHANDLE && item_name != nullptr) {
    // The stored item is copied first, so that a failed save puts it back
    // instead of leaving the note without it.
    ItemSnapshot former;
    st = former.Take(note, item_name);
    if (st == NOERROR) st = NSFItemDelete(note, item_name, (WORD)strlen(item_name));
    // An item that is already gone leaves nothing to delete.
    if (st == ERR_ITEM_NOT_FOUND) st = NOERROR;
    if (st == NOERROR) {
      st = SaveBodyItems(records, this);
      if (st != NOERROR && !former.Empty()) former.Restore();
    }
  }
  if (st != NOERROR) {
    // The records stay held, so that nothing is lost and a later Commit or
    // Save can try again; Save returns the failure.
    status = st;
    AddInLogMessageText("%s: Unable to write the rich text of item %s back into its note", st,
                        ProductLabel(session), item_name != nullptr ? item_name : "");
    return;
  }
  status = NOERROR;
  internal->cached_records = nullptr;
  if (internal->records_being_written == records) internal->records_being_written = nullptr;
  freeContext(this, records);
}

STATUS OmbryRTItem::Save() {
  if (internal != nullptr && internal->cached_records != nullptr && CacheRecords == 1) {
    Commit();
    // Records still held: the commit failed and the note would lose them.
    if (internal->cached_records != nullptr) return status != NOERROR ? status : (STATUS)ERR_GENERAL;
  }
  const bool designElement = internal != nullptr && internal->design_element != 0;
  if (designElement) {
    NSFNoteUnsign(note);
    STATUS compiled = NSFNoteLSCompile(database, note, 0);
    if (compiled != NOERROR) postStatusText(session, compiled);
  }
  STATUS st = NSFNoteUpdate(note, UPDATE_FORCE);
  if (st != NOERROR) {
    postStatusText(session, st);
    status = st;
    return st;
  }
  NSFNoteGetInfo(note, _NOTE_ID, &note_id);
  if (designElement) RefreshDesignCollection(database);
  status = NOERROR;
  return NOERROR;
}

void OmbryRTItem::CleanupTraces() {
  IsConnected = 0;
  delete[] server;
  delete[] database_path;
  server = database_path = nullptr;
  RTItemReleaseWorkState(this);
  delete[] item_name;
  item_name = nullptr;
  RTItemReleaseHandles(this);
  if (everything_chunk != nullptr) {
    OmbryRTChunk* chunk = everything_chunk;
    chunk->item = nullptr;
    if (chunk->internal != nullptr) {
      ReleaseChunkDefinition(chunk->internal->definition);
      chunk->internal->definition = nullptr;
    }
    delete[] chunk->definition_text;
    delete[] chunk->saved_definition;
    chunk->definition_text = chunk->saved_definition = nullptr;
    for (WORD slot = 1; slot <= RTCHUNK_EVENT_SLOTS; ++slot) chunk->CleanupEventRetString(slot);
  } else {
    everything_chunk = DefineChunk("Everything");  // NULL: the item is unconnected now
  }
  RTItemDeleteChunks(this);
}

STATUS OmbryRTItem::CreateBlankRichTextItem() {
  if (note == NULLHANDLE || item_name == nullptr || internal == nullptr) return ERR_BAD_ARGUMENT;
  const WORD pabSize = ODSLength(_CDPABDEFINITION);
  const WORD referenceSize = ODSLength(_CDPABREFERENCE);
  const WORD textSize = ODSLength(_CDTEXT);
  const WORD margins = 6 * 2;  // the six margin words behind the fixed part
  const DWORD pabLength = pabSize + margins;
  const DWORD valueLength = 2 + pabLength + (pabLength & 1) + referenceSize + (referenceSize & 1) + textSize;

  DHANDLE block = NULLHANDLE;
  STATUS st = OSMemAlloc(0, valueLength, &block);
  if (st != NOERROR) return st;
  char* value = static_cast<char*>(OSLockObject(block));
  if (value == nullptr) {
    OSMemFree(block);
    return ERR_MEMORY;
  }
  memset(value, 0, valueLength);
  qxbytes::putU16(value, 0, TYPE_COMPOSITE);
  void* out = value + 2;

  BYTE pab[QX_PARAGRAPH_RECORD_SIZE] = {};
  WriteHostCdHeader(pab, SIG_CDPABDEFINITION, CD_HEADER_WORD, pabLength);
  qxbytes::putU16(pab, CDPABDEFINITION_PABID, 1);
  qxbytes::putU16(pab, CDPABDEFINITION_LEFTMARGIN, 1440);
  qxbytes::putU16(pab, CDPABDEFINITION_FIRSTLINELEFT, 1440);
  qxbytes::putU16(pab, CDPABDEFINITION_TAB, 720);
  qxbytes::putU16(pab, CDPABDEFINITION_FLAGS, 0x0100);
  qxbytes::putU16(pab, CDPABDEFINITION_FLAGS2, 0x0494);
  ODSWriteMemory(&out, _CDPABDEFINITION, pab, 1);
  const WORD marginWords[6] = {1440, 0, 1440, 0, 0, 100};
  for (WORD word : marginWords) {
    qxbytes::putU16(out, 0, word);
    out = static_cast<char*>(out) + 2;
  }
  out = static_cast<char*>(out) + (pabLength & 1);

  BYTE reference[CDPABREFERENCE_SIZE] = {};
  WriteHostCdHeader(reference, SIG_CDPABREFERENCE, CD_HEADER_BYTE, referenceSize);
  qxbytes::putU16(reference, CDPABREFERENCE_PABID, 1);
  ODSWriteMemory(&out, _CDPABREFERENCE, reference, 1);
  out = static_cast<char*>(out) + (referenceSize & 1);

  ODSWriteMemory(&out, _CDTEXT, internal->cdtext_template, 1);
  OSUnlockObject(block);

  const WORD nameLength = (WORD)strlen(item_name);
  st = NSFItemDelete(note, item_name, nameLength);
  if (st == ERR_ITEM_NOT_FOUND) st = NOERROR;
  if (st == NOERROR) st = NSFItemAppendByBLOCKID(note, 0, item_name, nameLength, BLOCKID{block, 0}, valueLength, nullptr);
  OSMemFree(block);
  return st;
}

void OmbryRTItem::ReconnectBackendInternal() {
  delete everything_chunk;
  everything_chunk = nullptr;
  IsConnected = 0;
  WORD type = 0;
  STATUS st = lookUpItem(this, &type);
  bool richText = st == NOERROR && type == TYPE_COMPOSITE;
  if (st == ERR_ITEM_NOT_FOUND) richText = CreateBlankRichTextItem() == NOERROR;
  if (!richText) return;
  IsConnected = 1;
  InitialFontTable();
  OmbryRTChunk* chunk = new (std::nothrow) OmbryRTChunk(session, this);
  if (chunk == nullptr) return;
  DWORD simple = 0;
  chunkdef_info* chain = ParseDefinition(session, 0, nullptr, "Everything", &simple);
  if (chain == nullptr) chunk->item = nullptr;  // kept, but unbound
  chunk->internal->simple = simple;
  chunk->SetDefinition(chain);
  everything_chunk = chunk;
}

STATUS OmbryRTItem::CalculateRTItemCRC(char* retText, WORD sizeDigits, WORD checksumDigits) {
  if (IsConnected != 0 && note != NULLHANDLE && item_name != nullptr)
    return CalculateCRC(note, item_name, retText, sizeDigits, checksumDigits);
  if (retText != nullptr) retText[0] = '\0';
  return NOERROR;
}

WORD OmbryRTItem::CleanupArgBuffer(WORD value) { return value; }
STATUS OmbryRTItem::CreateFileResourceRichTextItem(const char*, const char*) { return NOERROR; }
STATUS OmbryRTItem::ConvertFromHTML(const char*, const char*, const char*, const char*, DWORD) { return NOERROR; }
STATUS OmbryRTItem::ReplaceTextInFileResource(const char*, const char*) { return NOERROR; }
STATUS OmbryRTItem::RemoveFileImageFromMime(const char*) { return NOERROR; }
const char* OmbryRTItem::AddFileImageToMime(const char*) { return "/icons/fileatt.gif"; }
