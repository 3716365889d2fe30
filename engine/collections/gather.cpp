/*
 * Gathering documents into a collection: by view, formula or full-text
 * query (through the selection pass), from an ID table, one document by key
 * or by open note, and the documents the collection's documents link to;
 * and the per-candidate step of the selection passes with its search
 * callback. Every call registers the database it reads in a slot first and
 * either leaves the handle it opened to that slot or closes it.
 */
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/collections/collections.h"
#include "engine/records/record_engine.h"
#include "engine/session/platform_access.h"
#include "engine/session/property_strings.h"
#include "engine/session/selection.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/nsf.h"
#include "platform/osenv.h"
#include "platform/osmem.h"
#include "qxplenimar/collection.h"

namespace {

/* Bytes of one stored link. */
#define QX_NOTELINK_SIZE 40

bool empty(const char* text) { return text == nullptr || text[0] == '\0'; }

char* copyText(const char* text) {
  const size_t n = strlen(text);
  char* copy = new char[n + 1];
  memcpy(copy, text, n + 1);
  return copy;
}

/* A note id written in hexadecimal, optionally behind a two-letter prefix
 * that begins with 'N' ("NT0000123A"). */
NOTEID noteIDFromText(const char* text) {
  if (text[0] == 'N') text += text[1] != '\0' ? 2 : 1;
  return (NOTEID)strtoul(text, nullptr, 16);
}

/* A message (formatted in the session's second buffer), posted and logged. */
void postAndLog(const char* text) {
  OmbryPostMessage(text);
  AddInLogMessageText("%s", NOERROR, text);
}

UNID unidOfNote(NOTEHANDLE note) {
  ORIGINATORID oid{};
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  UNID unid{};
  unid.File = oid.File;
  unid.Note = oid.Note;
  return unid;
}

/* Appends a plain one-document entry; true when it joined the list. */
bool appendEntry(OmbryCollection* collection, const NOTELINK* link, WORD indent) {
  ombry_collection* entry = new ombry_collection(collection, link, 0);
  if (entry->Flags == 0) {
    delete entry;
    return false;
  }
  entry->IndentLevel = indent;
  return true;
}

NOTELINK readStoredLink(const BYTE* at) {
  NOTELINK link{};
  link.File.Innards[0] = qxbytes::getU32(at, 0);
  link.File.Innards[1] = qxbytes::getU32(at, 4);
  link.View.File.Innards[0] = qxbytes::getU32(at, 8);
  link.View.File.Innards[1] = qxbytes::getU32(at, 12);
  link.View.Note.Innards[0] = qxbytes::getU32(at, 16);
  link.View.Note.Innards[1] = qxbytes::getU32(at, 20);
  link.Note.File.Innards[0] = qxbytes::getU32(at, 24);
  link.Note.File.Innards[1] = qxbytes::getU32(at, 28);
  link.Note.Note.Innards[0] = qxbytes::getU32(at, 32);
  link.Note.Note.Innards[1] = qxbytes::getU32(at, 36);
  return link;
}

}  // namespace

/* Makes the slot of the database's replica id current, appending one (with
 * the database's server and path) when there is none. 0 when all slots are
 * taken, or the replica id cannot be read (Status then holds its status). */
static int registerDatabase(OmbryCollection* collection, DBHANDLE db) {
  TIMEDATE replica{};
  STATUS st = NSFDbIDGet(db, &replica);
  if (st != NOERROR) {
    collection->Status = st;
    return 0;
  }
  if (collection->GetAvailableDatabase(&replica, 0)) return 1;
  if (!collection->MakeDatabaseAvailable(&replica)) return 0;
  char canonical[MAXPATH + 1], server[MAXPATH + 1], file[MAXPATH + 1];
  if (NSFDbPathGet(db, canonical, nullptr) == NOERROR && OSPathNetParse(canonical, nullptr, server, file) == NOERROR) {
    const WORD slot = collection->CurrentDatabase;
    delete[] collection->DatabaseServer[slot];
    delete[] collection->DatabasePath[slot];
    collection->DatabaseServer[slot] = copyText(server);
    collection->DatabasePath[slot] = copyText(file);
  }
  return 1;
}

/* "MaxToAdd=" of the options, then lowered to the room c->MaxDocs leaves. */
static void applyMaxToAdd(OmbryCollection* c, const char* options) {
  char value[QX_PROPERTY_VALUE_MAX + 1];
  if (ExtractProperty(options, "MaxToAdd=", value) && value[0] != '\0') {
    const unsigned long long parsed = strtoull(value, nullptr, 10);
    c->MaxToAdd = parsed > 0xFFFFFFFFull ? 0xFFFFFFFFu : (DWORD)parsed;
  }
  // Only when the collection holds documents and the sum does not wrap.
  if ((DWORD)(c->MaxToAdd + c->DocumentCount) <= c->MaxToAdd) return;
  char local[QX_MESSAGE_BUFFER_SIZE];
  char* text = c->Session != nullptr ? c->Session->message2 : local;
  if (c->DocumentCount >= c->MaxDocs) {
    CollectionFormat(text, QX_MESSAGE_BUFFER_SIZE, "Collection already has %lu documents set in MaxDocs property",
                     (unsigned long)c->MaxDocs);
    postAndLog(text);
  } else if (c->DocumentCount + c->MaxToAdd >= c->MaxDocs) {
    c->MaxToAdd = c->MaxDocs - c->DocumentCount;
    CollectionFormat(text, QX_MESSAGE_BUFFER_SIZE, "Adjusting MaxToAdd to %lu due to your MaxDocs limit of %lu",
                     (unsigned long)c->MaxToAdd, (unsigned long)c->MaxDocs);
    postAndLog(text);
  }
}

/* The handle a call opened goes to its slot when the call added documents
 * and the slot has none; true when it was kept. */
static bool keepHandle(OmbryCollection* collection, WORD slot, DBHANDLE db, DWORD added) {
  DBHANDLE& kept = collection->DatabaseHandle[slot];
  if (added == 0 || kept != NULLHANDLE) return false;
  kept = db;
  return true;
}

/* One selection pass of a gathering call. */
struct gather_pass {
  const char* selection;
  const char* key;
  const DWORD* noteID;
  int fullText;
  bool viewOptions; /* "SkipInitial=" read, and "MaxToAdd=" after the open */
};

/*
 * Opens the database (db NULLHANDLE: by server and path; otherwise the
 * caller's handle), registers it, applies the options and runs the pass. A
 * handle that added documents to a slot without one stays there; any other
 * handle opened here is closed, the caller's is left to the caller.
 */
static DWORD gather(OmbryCollection* c, const char* server, const char* path, DBHANDLE db, const gather_pass& pass,
                    const char* options) {
  const bool owned = db == NULLHANDLE;
  if (!pass.viewOptions) applyMaxToAdd(c, options);
  if (owned) {
    STATUS st = OpenDB(c->Session, server, path, &db);
    if (st != NOERROR) {
      c->Status = st;
      return 0;
    }
  }
  if (!registerDatabase(c, db)) {
    if (owned) NSFDbClose(db);
    return 0;
  }
  const WORD slot = c->CurrentDatabase;
  if (pass.viewOptions) {
    applyMaxToAdd(c, options);
    char value[QX_PROPERTY_VALUE_MAX + 1];
    if (ExtractProperty(options, "SkipInitial=", value) && value[0] != '\0')
      c->SkipInitial = (DWORD)strtoul(value, nullptr, 10);
  }
  const DWORD before = c->DocumentCount;
  ViewSelectionToCollection(c->Session, c, db, pass.selection, pass.key, pass.noteID, pass.fullText, options);
  const DWORD added = c->DocumentCount - before;
  if (!keepHandle(c, slot, db, added) && owned) NSFDbClose(db);
  return added;
}

DWORD OmbryCollection::AddByView(const char* server, const char* path, const char* view, const char* key,
                                 const char* options) {
  if (empty(path) || empty(view)) return 0;
  if (strlen(view) > 3 && strncasecmp(view, "FT:", 3) == 0)
    return gather(this, server, path, NULLHANDLE, {view + 3, key, nullptr, TRUE, true}, options);
  if (key != nullptr && strlen(key) > 3 && strncasecmp(key, "ID:", 3) == 0) {
    const DWORD root = noteIDFromText(key + 3);
    return gather(this, server, path, NULLHANDLE, {view, QX_THREAD_KEY, &root, FALSE, true}, options);
  }
  return gather(this, server, path, NULLHANDLE, {view, empty(key) ? nullptr : key, nullptr, FALSE, true}, options);
}

DWORD OmbryCollection::AddByFormula(const char* server, const char* path, const char* formula, const char* options) {
  if (empty(path)) return 0;
  return gather(this, server, path, NULLHANDLE,
                {empty(formula) ? "SELECT @All" : formula, nullptr, nullptr, FALSE, false}, options);
}

DWORD OmbryCollection::AddByFormulaInternal(DBHANDLE db, const char* formula, const char* options) {
  if (db == NULLHANDLE) return 0;
  // A handle kept in the slot is the collection's from now on; otherwise the caller keeps it.
  return gather(this, nullptr, nullptr, db, {empty(formula) ? "SELECT @All" : formula, nullptr, nullptr, FALSE, false},
                options);
}

DWORD OmbryCollection::AddByFTSearch(const char* server, const char* path, const char* query, const char* options) {
  if (empty(path) || empty(query)) return 0;
  return gather(this, server, path, NULLHANDLE, {query, nullptr, nullptr, TRUE, false}, options);
}

DWORD OmbryCollection::AddIDTable(DBHANDLE db, DHANDLE table) {
  if (db == NULLHANDLE) return 0;
  DBHANDLE own = NULLHANDLE;
  if (NSFDbReopen(db, &own) != NOERROR) return 0;
  if (!registerDatabase(this, own) || table == NULLHANDLE) {
    NSFDbClose(own);
    return 0;
  }
  const WORD slot = CurrentDatabase;
  NOTELINK link{};
  NSFDbIDGet(own, &link.File);
  const DWORD before = DocumentCount;
  DWORD id = 0;
  for (BOOL more = IDScan(table, TRUE, &id); more; more = IDScan(table, FALSE, &id)) {
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(own, id, 0, &note) != NOERROR) {
      NSFDbClose(own);
      own = NULLHANDLE;
      break;
    }
    link.Note = unidOfNote(note);
    NSFNoteClose(note);
    if (ExistsInCollection(&link.Note) == nullptr) appendEntry(this, &link, 0);
  }
  const DWORD added = DocumentCount - before;
  if (own != NULLHANDLE && !keepHandle(this, slot, own, added)) NSFDbClose(own);
  return added;
}

int OmbryCollection::AddDoc(const char* server, const char* path, const char* key) {
  if (empty(path) || key == nullptr) return 0;
  DBHANDLE db = NULLHANDLE;
  STATUS st = OpenDB(Session, server, path, &db);
  if (st != NOERROR) {
    Status = st;
    AddInLogMessageText("Failed to open database %.*s on %.*s", st, MAXPATH, path, MAXPATH,
                        empty(server) ? "Local" : server);
    return 0;
  }
  if (!registerDatabase(this, db)) {
    NSFDbClose(db);
    return 0;
  }
  NOTELINK link{};
  NSFDbIDGet(db, &link.File);
  if (strlen(key) == 32) {
    link.Note = CollectionUnidFromText(key);
  } else {
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(db, noteIDFromText(key), 0, &note) != NOERROR) {
      NSFDbClose(db);
      return 0;
    }
    link.Note = unidOfNote(note);
    NSFNoteClose(note);
  }
  int made = 0;
  if (ExistsInCollection(&link.Note) == nullptr) made = appendEntry(this, &link, 0) ? 1 : 0;
  NSFDbClose(db);
  return made;
}

int OmbryCollection::AddDocBackend(NOTEHANDLE note) {
  if (note == NULLHANDLE) {
    Status = Error = QX_COLL_ERR_NULL_NOTE;
    return 0;
  }
  DBHANDLE db = NULLHANDLE;
  NSFNoteGetInfo(note, _NOTE_DB, &db);
  if (!registerDatabase(this, db)) return 0;
  NOTELINK link{};
  NSFDbIDGet(db, &link.File);
  link.Note = unidOfNote(note);
  if (ExistsInCollection(&link.Note) != nullptr) return 0;
  return appendEntry(this, &link, 0) ? 1 : 0;
}

DWORD OmbryCollection::AddLinked(const char*) {
  if (DocumentCount >= MaxDocs || FirstEntry == nullptr) return 0;
  const DWORD start = DocumentCount;
  auto roomLeft = [&] { return DocumentCount < MaxDocs && DocumentCount - start < MaxToAdd; };
  // Entries appended here lie ahead of the walk, so their links are followed too.
  for (ombry_collection* entry = FirstEntry; entry != nullptr && roomLeft(); entry = entry->Next) {
    if (!GetAvailableDatabase(&entry->Link.File, 1)) continue;
    const DBHANDLE db = DatabaseHandle[CurrentDatabase];
    if (db == NULLHANDLE) continue;
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpenByUNID(db, &entry->Link.Note, 0, &note) != NOERROR) continue;
    BLOCKID value{};
    DWORD length = 0;
    if (NSFItemInfo(note, "$Links", 6, nullptr, nullptr, &value, &length) != NOERROR) {
      NSFNoteClose(note);
      continue;
    }
    const BYTE* bytes = static_cast<const BYTE*>(OSLockObject(value.pool));
    // The type word, the count word, then the links: only those the value holds.
    DWORD count = 0;
    if (bytes != nullptr && length >= 4) {
      bytes += value.block;
      count = qxbytes::getU16(bytes, 2);
      if (count > (length - 4) / QX_NOTELINK_SIZE) count = (length - 4) / QX_NOTELINK_SIZE;
    }
    for (DWORD i = 0; i < count && roomLeft(); ++i) {
      NOTELINK link = readStoredLink(bytes + 4 + QX_NOTELINK_SIZE * i);
      const WORD current = CurrentDatabase;
      DBHANDLE linked = NULLHANDLE;
      if (MakeDatabaseAvailable(&link.File) && GetAvailableDatabase(&link.File, 1))
        linked = DatabaseHandle[CurrentDatabase];
      CurrentDatabase = current;
      if (linked == NULLHANDLE || FindCollectionEntry(this, &link.File, &link.Note) != nullptr) continue;
      ombry_collection* added = new ombry_collection(this, &link, 1);
      if (added->Flags == 0) {
        delete added;
        continue;
      }
      static_cast<collannotation_info*>(added->Source)->LinkedFrom = entry;
    }
    if (bytes != nullptr) OSUnlockObject(value.pool);
    NSFNoteClose(note);
  }
  return DocumentCount - start;
}

STATUS AddIDToCollection(collgather_info* context, NOTEID noteID, WORD indent) {
  OmbryCollection* collection = context->Collection;
  if (collection->DocumentCount - context->StartCount >= collection->MaxToAdd ||
      collection->DocumentCount >= collection->MaxDocs)
    return QX_COLL_ERR_LIMIT;
  ++collection->ProgressCount;
  if (context->SkipLeft > 0) {
    --context->SkipLeft;
    return NOERROR;
  }
  STATUS status = NOERROR;
  if (noteID != 0) {
    NOTEHANDLE note = NULLHANDLE;
    status = NSFNoteOpen(context->Database, noteID, 0, &note);
    if (status == NOERROR) {
      context->Link.Note = unidOfNote(note);
      NSFNoteClose(note);
    }
  }
  if (status == NOERROR && (context->AllowDuplicates || collection->ExistsInCollection(&context->Link.Note) == nullptr))
    appendEntry(collection, &context->Link, indent);
  if (context->ReportInterval != 0 && collection->DocumentCount % context->ReportInterval == 0)
    PostSessionMessage(collection->Session, "Collection now has %lu entries", (unsigned long)collection->DocumentCount);
  if (ControlBreak != nullptr && ControlBreak() != 0) {
    PostSessionMessage(collection->Session, "TARVO: Interrupted by user!");
    return ERR_GENERAL;
  }
  return status;
}

STATUS AddIDUniqueToCollection(void* param, SEARCH_MATCH* match, ITEM_TABLE*) {
  if (param == nullptr || match == nullptr || (match->SERetFlags & SE_FMATCH) == 0) return NOERROR;
  collgather_info* context = static_cast<collgather_info*>(param);
  context->Link.Note.File = match->OriginatorID.File;
  context->Link.Note.Note = match->OriginatorID.Note;
  return AddIDToCollection(context, 0, 0);
}
