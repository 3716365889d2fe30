/*
 * Binding a rich-text item object to an item of a note that is already open
 * (CreateBackend, ConnectBackend, ConnectMimeBackend), to the note another
 * item has open (ConnectBackendInternal and ...Ext), or to the body of a
 * design element that the item opens by name (ConnectFormBody and the
 * connects of each kind), and copying an item between backends.
 *
 * A binding to an open note borrows it: the item never closes it. A design
 * element the item opens itself is owned and closed with the item.
 */
#include <strings.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/records/record_engine.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "platform/addin.h"
#include "platform/nsfdb.h"
#include "platform/nsfitem.h"
#include "platform/osmem.h"
#include "qxplenimar/rtchunk.h"

namespace {

/* Longest item name a backend keeps. */
const size_t kNameMax = 256;
/* Room of the text an item of another type turns into. */
const WORD kConvertedTextRoom = 64830;

/* The text of a TEXT item, all of it (the value behind its type word). */
void wholeText(NOTEHANDLE note, const char* name, std::vector<char>* text) {
  text->clear();
  BLOCKID value{};
  DWORD length = 0;
  WORD type = 0;
  if (NSFItemInfo(note, name, (WORD)strlen(name), nullptr, &type, &value, &length) != NOERROR || length < 2) return;
  const char* bytes = static_cast<const char*>(OSLockObject(value.pool));
  if (bytes == nullptr) return;
  text->assign(bytes + value.block + 2, bytes + value.block + length);
  OSUnlockObject(value.pool);
}

/* Bytes of text from at that one append takes: at most kConvertedTextRoom,
 * ending before a byte that begins a character (a plain ASCII character),
 * at a line end or a blank when one is near. */
size_t pieceLength(const std::vector<char>& text, size_t at) {
  const size_t left = text.size() - at;
  if (left <= kConvertedTextRoom) return left;
  size_t end = at + kConvertedTextRoom;
  for (size_t k = end; k > at + kConvertedTextRoom / 2; --k) {
    const char c = text[k];
    if (c == '\n' || c == ' ') return k + 1 - at;
  }
  while (end > at + 1 && !(text[end] >= 0x20 && text[end] < 0x7F)) --end;
  return end - at;
}

bool nameFits(const char* text) {
  if (text == nullptr) return false;
  size_t n = strnlen(text, kNameMax + 1);
  return n >= 1 && n <= kNameMax;
}

void setText(char*& field, const char* text) {
  if (text == nullptr) text = "";
  size_t n = strlen(text);
  char* copy = new char[n + 1];
  memcpy(copy, text, n + 1);
  delete[] field;
  field = copy;
}

/* A name argument may be one of the item's own texts, which a new binding
 * frees: the backends work on a copy. */
std::string copyOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

/* Releases an earlier binding, so that its handles, records and chunks are
 * not left behind. */
void releaseBinding(OmbryRTItem* item) {
  if (item->note != NULLHANDLE || item->database != NULLHANDLE) item->CleanupTraces();
}

/* The common start of the binds to an open note: the note, its database and
 * note id, the database's path, the item name by the name rule. false when
 * the name does not fit (error word 20012) or there is no note (1028). */
bool borrowNote(OmbryRTItem* item, NOTEHANDLE note, const std::string& name, WORD mode) {
  releaseBinding(item);
  item->IsConnected = 0;
  item->internal->container_mode = mode;
  item->internal->borrowed_handles = 1;
  item->internal->design_element = 0;
  item->internal->design_element_kind = 0;
  setText(item->server, "");
  if (note == NULLHANDLE) {
    item->status = ERR_NOT_FOUND;
    return false;
  }
  item->note = note;
  NSFNoteGetInfo(note, _NOTE_DB, &item->database);
  NSFNoteGetInfo(note, _NOTE_ID, &item->note_id);
  char path[MAXPATH] = {};
  NSFDbPathGet(item->database, path, nullptr);
  setText(item->database_path, path);
  if (!nameFits(name.c_str())) {
    item->error = ENGERR_BAD_NAME;
    return false;
  }
  setText(item->item_name, name.c_str());
  return true;
}

/* Binds the everything chunk to the item with "Everything" parsed afresh,
 * making the chunk when there is none (left unbound when the text does not
 * parse). */
void rebindEverything(OmbryRTItem* item) {
  if (item->everything_chunk == nullptr) {
    item->everything_chunk = new (std::nothrow) OmbryRTChunk(item->session, item);
    if (item->everything_chunk == nullptr) return;
  }
  OmbryRTChunk* chunk = item->everything_chunk;
  DWORD simple = 0;
  chunkdef_info* chain = ParseDefinition(item->session, 0, nullptr, "Everything", &simple);
  chunk->item = chain != nullptr ? item : nullptr;
  chunk->internal->simple = simple;
  chunk->SetDefinition(chain);
}

/* A new everything chunk in place of one that is missing, unbound or (with
 * replace) any old one; NULL while the item is not connected. */
void defineEverything(OmbryRTItem* item, bool replace) {
  OmbryRTChunk* old = item->everything_chunk;
  if (old != nullptr && !replace && old->item == item) return;
  delete old;  // clears the item's pointer
  item->everything_chunk = item->DefineChunk("Everything");
}

STATUS finishBorrowedBind(OmbryRTItem* item, bool replaceChunk) {
  if (item->status != NOERROR) return item->status;
  if (item->error != 0) return ERR_GENERAL;
  defineEverything(item, replaceChunk);
  return NOERROR;
}

void connect(OmbryRTItem* item) {
  item->IsConnected = 1;
  STATUS st = item->InitialFontTable();
  if (st != NOERROR) item->status = st;
}

/* The design-element body connects: name and pattern of each kind. */
std::string xspName(const char* name) {
  std::string text = copyOf(name);
  const size_t n = text.size();
  if (n >= 5 && strcasecmp(text.c_str() + n - 4, ".xsp") == 0) return text;
  return text + ".xsp";
}

}  // namespace

STATUS OmbryRTItem::CreateBackend(NOTEHANDLE noteHandle, const char* itemName, int force) {
  if (internal == nullptr) return ERR_MEMORY;
  const std::string name = copyOf(itemName);
  if (!borrowNote(this, noteHandle, name, 0)) return ResultStatus();
  WORD type = GetFieldDatatype(note, item_name);
  if (force != 0 || type == 0) {
    STATUS st = CreateBlankRichTextItem();
    if (st != NOERROR) {
      status = st;
      return st;
    }
    type = TYPE_COMPOSITE;
  }
  if (type != TYPE_COMPOSITE) {
    // Another type is not rich text: its bytes would be read as records.
    error = ENGERR_NOT_RICHTEXT;
    return ResultStatus();
  }
  connect(this);
  return finishBorrowedBind(this, false);
}

STATUS OmbryRTItem::ConnectBackend(NOTEHANDLE noteHandle, const char* itemName, int create) {
  if (internal == nullptr) return ERR_MEMORY;
  const std::string name = copyOf(itemName);
  if (!borrowNote(this, noteHandle, name, 0)) return ResultStatus();
  const WORD type = GetFieldDatatype(note, item_name);
  if (type == 0) {
    if (create != 0) {
      STATUS st = CreateBlankRichTextItem();
      if (st == NOERROR) {
        connect(this);
      } else {
        status = st;
      }
    }
  } else if (type == TYPE_COMPOSITE) {
    connect(this);
  } else if (type == TYPE_MIME_PART) {
    STATUS st = ConvertFromMIMEBackend(note, name.c_str(), "", 0, 0, nullptr);
    if (st != NOERROR) {
      status = st;
      return st;
    }
    if (GetFieldDatatype(note, item_name) != TYPE_COMPOSITE) return NOERROR;
    connect(this);
  } else {
    return ConnectBackendInternal(this, name.c_str());
  }
  return finishBorrowedBind(this, false);
}

STATUS OmbryRTItem::ConnectMimeBackend(NOTEHANDLE noteHandle, const char* itemName, DWORD, const char*) {
  if (internal == nullptr) return ERR_MEMORY;
  const std::string name = copyOf(itemName);
  if (!borrowNote(this, noteHandle, name, 3)) return ResultStatus();
  if (GetFieldDatatype(note, item_name) == TYPE_MIME_PART) connect(this);
  return finishBorrowedBind(this, true);
}

STATUS OmbryRTItem::ConnectBackendInternal(OmbryRTItem* other, const char* itemName) {
  return ConnectBackendInternalExt(other, itemName, 0);
}

STATUS OmbryRTItem::ConnectBackendInternalExt(OmbryRTItem* other, const char* itemName, WORD mode) {
  if (internal == nullptr) return ERR_MEMORY;
  if (mode != 0 && mode != 3) {
    // An unknown mode binds nothing and changes nothing.
    IsConnected = 0;
    status = ERR_GENERAL;
    return ERR_GENERAL;
  }
  if (other == nullptr || other->note == NULLHANDLE) {
    IsConnected = 0;
    status = ERR_NOEXIST;
    return ERR_NOEXIST;
  }
  const std::string name = copyOf(itemName);
  const NOTEHANDLE otherNote = other->note;
  const DBHANDLE otherDb = other->database;
  const NOTEID otherId = other->note_id;
  if (other != this) releaseBinding(this);
  note = otherNote;
  database = otherDb;
  note_id = otherId;
  setText(server, "");
  char path[MAXPATH] = {};
  NSFDbPathGet(database, path, nullptr);
  setText(database_path, path);
  internal->container_mode = mode;
  internal->borrowed_handles = 1;
  IsConnected = 0;
  if (!nameFits(name.c_str())) {
    error = ENGERR_BAD_NAME;
    return ResultStatus();
  }
  if (item_name == nullptr || strcmp(item_name, name.c_str()) != 0) setText(item_name, name.c_str());
  internal->design_element_kind = 0;
  if (strncasecmp(item_name, "$Body", 5) == 0) {
    internal->design_element = 1;
  } else if (strcasecmp(item_name, "$ImageData") == 0) {
    internal->design_element = 1;
    internal->design_element_kind = 1;
  } else {
    internal->design_element = 0;
  }

  const WORD type = GetFieldDatatype(note, item_name);
  if (type == 0) return ResultStatus();

  std::vector<char> text;
  bool haveText = false;
  if ((type == TYPE_COMPOSITE && mode == 0) || (type == TYPE_MIME_PART && mode == 3)) {
    IsConnected = 1;
  } else if (type == TYPE_MIME_PART) {
    STATUS st = ConvertFromMIMEBackend(note, item_name, "", 0, 0, nullptr);
    if (st != NOERROR) status = st;
    if (st != ERR_RENDER_REFUSED && GetFieldDatatype(note, item_name) == TYPE_COMPOSITE) IsConnected = 1;
  } else if (mode == 0) {
    // Another type becomes rich text holding its value as text.
    if (type == TYPE_TEXT) {
      // A text item is taken whole, however long: it is the message.
      wholeText(note, item_name, &text);
    } else {
      text.assign(kConvertedTextRoom + 1, '\0');
      text.resize(NSFItemConvertToText(note, item_name, text.data(), (WORD)text.size(), ','));
    }
    STATUS st = CreateBlankRichTextItem();
    if (st == NOERROR) {
      IsConnected = 1;
      haveText = true;
    } else {
      status = st;
    }
  }
  if (IsConnected == 0) {
    const long now = (long)GetFieldDatatype(note, item_name);
    PostSessionMessage(session, "Cannot connect to item of type %ld.  Not rich text", now);
    AddInLogMessageText("%s: Cannot connect to item of type %ld.  Not rich text", NOERROR, ProductLabel(session), now);
    return ResultStatus();
  }
  if (mode != 0) return ResultStatus();
  STATUS st = InitialFontTable();
  if (st != NOERROR) status = st;
  rebindEverything(this);
  if (haveText && !text.empty()) {
    if (everything_chunk == nullptr || everything_chunk->item != this) {
      status = ERR_MEMORY;
      return status;
    }
    // Appended in pieces that each fit one append, cut where a character
    // begins.
    for (size_t at = 0; at < text.size();) {
      size_t n = pieceLength(text, at);
      st = everything_chunk->AppendText(text.data() + at, (WORD)n, nullptr);
      if (st != NOERROR) {
        status = st;
        return st;
      }
      at += n;
    }
    return NOERROR;
  }
  return ResultStatus();
}

STATUS OmbryRTItem::ConnectFormBody(const char* serverName, const char* path, const char* name, const char* copyAs,
                                    const char* pattern, const char* itemName) {
  if (internal == nullptr) return ERR_MEMORY;
  const std::string serverText = copyOf(serverName), pathText = copyOf(path), nameText = copyOf(name),
                    copyText = copyOf(copyAs), patternText = copyOf(pattern), itemText = copyOf(itemName);
  releaseBinding(this);
  IsConnected = 0;
  error = 0;
  status = NOERROR;
  setText(server, serverText.c_str());
  setText(database_path, pathText.c_str());
  internal->design_element = 1;
  if (!nameFits(itemText.c_str())) {
    error = ENGERR_BAD_NAME;
    return ENGERR_BAD_NAME;
  }
  setText(item_name, itemText.c_str());
  internal->design_element_kind = strcasecmp(item_name, "$ImageData") == 0 ? 1 : 0;
  internal->container_mode = 0;
  STATUS st = OpenNote(session, server, database_path, 0, nameText.c_str(), patternText.c_str(),
                       copyText.empty() ? nullptr : copyText.c_str(), &database, &note, 0, AutoDecrypt == 1,
                       &decryption_key);
  status = st;
  if (st != NOERROR) return st;
  internal->borrowed_handles = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &note_id);
  if (GetFieldDatatype(note, item_name) == 0) st = CreateBlankRichTextItem();
  if (st != NOERROR) {
    status = st;
    return st;
  }
  IsConnected = 1;
  status = InitialFontTable();
  return status;
}

STATUS OmbryRTItem::ConnectForm(const char* s, const char* p, const char* n, const char* c) {
  return ConnectFormBody(s, p, n, c, "-U-W", "$Body");
}
STATUS OmbryRTItem::ConnectSubform(const char* s, const char* p, const char* n, const char* c) {
  return ConnectFormBody(s, p, n, c, "+U", "$Body");
}
STATUS OmbryRTItem::ConnectPage(const char* s, const char* p, const char* n, const char* c) {
  return ConnectFormBody(s, p, n, c, "(+-*W", "$Body");
}
STATUS OmbryRTItem::ConnectFrameSet(const char* s, const char* p, const char* n, const char* c) {
  return ConnectFormBody(s, p, n, c, "(+-*#", "$FrameSet");
}
STATUS OmbryRTItem::ConnectSharedField(const char* s, const char* p, const char* n, const char* c) {
  return ConnectFormBody(s, p, n, c, QX_SHARED_FIELD_PATTERN, "$Body");
}
STATUS OmbryRTItem::ConnectXPage(const char* s, const char* p, const char* n, const char* c) {
  return ConnectFormBody(s, p, xspName(n).c_str(), c, "*gK", "$FileData");
}
STATUS OmbryRTItem::ConnectCustomControl(const char* s, const char* p, const char* n, const char* c) {
  return ConnectFormBody(s, p, xspName(n).c_str(), c, "*g;", "$FileData");
}
STATUS OmbryRTItem::ConnectFileResource(const char* s, const char* p, const char* n, const char* c) {
  return ConnectFormBody(s, p, n, c, "(+g=-/*", "$FileData");
}
STATUS OmbryRTItem::ConnectImageResource(const char* s, const char* p, const char* n, const char* c) {
  return ConnectFormBody(s, p, n, c, "+i", "$ImageData");
}

STATUS OmbryRTItem::ConnectFormBodyInDB(DBHANDLE, const char* name, const char* copyAs, const char* pattern,
                                        const char* itemName) {
  if (internal == nullptr) return ERR_MEMORY;
  const std::string nameText = copyOf(name), copyText = copyOf(copyAs), patternText = copyOf(pattern),
                    itemText = copyOf(itemName);
  IsConnected = 0;
  internal->design_element = 1;
  if (!nameFits(itemText.c_str())) {
    error = ENGERR_BAD_NAME;
    return ENGERR_BAD_NAME;
  }
  if (database == NULLHANDLE) {
    status = ERR_BAD_HANDLE;
    return status;
  }
  // The design note replaces the note held so far; the database stays, as
  // a handle of the item's own so that the item may close the two together.
  RTItemReleaseWorkState(this);
  RTItemDeleteChunks(this);
  if (internal->borrowed_handles != 0) {
    DBHANDLE own = NULLHANDLE;
    STATUS st = NSFDbReopen(database, &own);
    if (st != NOERROR) {
      status = st;
      return st;
    }
    database = own;
    note = NULLHANDLE;
    internal->borrowed_handles = 0;
  } else if (note != NULLHANDLE) {
    NSFNoteClose(note);
    note = NULLHANDLE;
  }
  setText(item_name, itemText.c_str());
  internal->design_element_kind = strcasecmp(item_name, "$ImageData") == 0 ? 1 : 0;
  internal->container_mode = 0;
  STATUS st = OpenNoteInDB(session, database, note_id, nameText.c_str(), patternText.c_str(),
                           copyText.empty() ? nullptr : copyText.c_str(), &note, 0, AutoDecrypt == 1,
                           &decryption_key);
  status = st;
  if (st != NOERROR) return st;
  NSFNoteGetInfo(note, _NOTE_ID, &note_id);
  if (GetFieldDatatype(note, item_name) == 0) st = CreateBlankRichTextItem();
  if (st != NOERROR) {
    status = st;
    return st;
  }
  IsConnected = 1;
  status = InitialFontTable();
  return status;
}

STATUS OmbryRTItem::CopyBackend(NOTEHANDLE destination, const char* itemName, int create) {
  if (destination == NULLHANDLE || itemName == nullptr || itemName[0] == '\0') return ERR_NOT_FOUND;
  // An existing item is kept unless the caller asked for the copy.
  if (create == 0 && GetFieldDatatype(destination, itemName) != 0) return NOERROR;
  OmbryRTItem* target = new (std::nothrow) OmbryRTItem(session);
  if (target == nullptr || target->internal == nullptr) {
    delete target;
    return ERR_GENERAL;
  }
  // Bound without replacing: the old item goes only once the copy is stored.
  // The binding makes a blank item where there was none; a failed copy
  // takes it away again, so the destination stays as it was.
  const bool present = GetFieldDatatype(destination, itemName) != 0;
  STATUS st = target->CreateBackend(destination, itemName, 0);
  if (st == NOERROR && target->IsConnected == 0) st = ERR_GENERAL;
  if (st == NOERROR) {
    const bool sameNote = target->database == database && target->note == note;
    st = CopyRTItem(this, target, sameNote ? 1 : 0, 0);
    if (st == ERR_NO_CHANGE) st = NOERROR;
    if (st == NOERROR) {
      target->Modified = 1;
      if (target->AutoSave == 1 || (sameNote && AutoSave == 1)) st = NSFNoteUpdate(destination, UPDATE_FORCE);
    }
  }
  delete target;
  if (st != NOERROR && !present && GetFieldDatatype(destination, itemName) != 0)
    NSFItemDelete(destination, itemName, (WORD)strlen(itemName));
  return st;
}

STATUS OmbryRTItem::CopyFromBackend(NOTEHANDLE source, const char* itemName, DWORD) {
  if (source == NULLHANDLE || itemName == nullptr || itemName[0] == '\0') return ERR_NOT_FOUND;
  if (note == NULLHANDLE || item_name == nullptr) return ERR_GENERAL;
  OmbryRTItem* from = new (std::nothrow) OmbryRTItem(session);
  if (from == nullptr || from->internal == nullptr) {
    delete from;
    return ERR_GENERAL;
  }
  STATUS st = from->ConnectBackend(source, itemName, 0);
  if (st == NOERROR && from->IsConnected == 0) st = ERR_GENERAL;
  if (st == NOERROR) {
    const bool sameNote = from->database == database && from->note == note;
    st = CopyRTItem(from, this, sameNote ? 1 : 0, 0);
    if (st == ERR_NO_CHANGE) st = NOERROR;
    if (st == NOERROR) Modified = 1;
  }
  delete from;
  return st;
}
