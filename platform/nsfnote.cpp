/*
 * Notes of the storage layer (see nsfnote.h): loading a stored note into
 * memory, saving it back in one transaction, deleting it to a stub, copies,
 * header members, and the signing stand-ins.
 */
#include "platform/standin/nsfnote.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/idtable.h"
#include "platform/nsf_internal.h"
#include "platform/standin/addin.h"
#include "platform/standin/handles.h"
#include "platform/standin/note_events.h"
#include "platform/standin/nsfitem.h"
#include "platform/standin/osmem.h"

using namespace qxp::nsf;
using qxp::getU16;
using qxp::putU32;

namespace {

// Also the highest id saveNote hands out. A counter past this value makes the save fail with
// ERR_TOO_BIG.
constexpr NOTEID kLastNoteId = 0x7FFFFFFCu;  // the top bit marks categories in view reads
// These codes tell the open observer which entry point was used; loading itself does not depend on
// them.
constexpr WORD kEventOpen = 5;
constexpr WORD kEventOpenByUnid = 10;
constexpr WORD kEventOpenExt = 64;

// Null means nobody is listening. Both pointers are atomic because they can be set while other
// threads open or save notes.
std::atomic<qxp::NoteOpenObserver> gOpenObserver{nullptr};
std::atomic<void (*)()> gCommitHook{nullptr};
// The signature NSFHotSpotSign hands out under test; empty: it refuses.
std::mutex gSignatureMutex;
std::vector<BYTE> gTestSignature;

// A null on either side counts as different, so a note that was never loaded from a file matches
// no database.
bool sameDb(const DbRef& a, const DbRef& b) { return a && b && a->sameFile(*b); }

UNID unidOf(const ORIGINATORID& oid) { return UNID{oid.File, oid.Note}; }

/* The UNID a "$REF" item names (the parent of a response), if any. */
bool parentOf(const NoteRec& note, UNID* parent) {
  // The first well-formed item wins. A "$REF" that is too short or has a count of zero is passed
  // over and the search goes on.
  for (const ItemRec& it : note.items) {
    if (it.type != TYPE_NOTEREF_LIST || !nameMatches(it.name, "$REF", 4)) continue;
    std::string b = itemBytes(it);
    // The value holds a type word at 0, a count word at 2 and the UNIDs from offset 4, so one
    // entry needs 2 + 2 + 16 = 20 bytes.
    if (b.size() >= 2 + 2 + 16 && qxp::getU16(b.data(), 2) >= 1) {
      *parent = getUnid(b.data(), 4);
      return true;
    }
  }
  return false;
}

// Appends the ids of the objects the stored items refer to, without clearing refs first. It reads
// the items table, so it must run before the note's rows there are deleted.
STATUS objectRefs(DbFile& db, NOTEID id, std::vector<DWORD>* refs) {
  Stmt s(db.conn, "SELECT object_id FROM items WHERE note_id = ? AND object_id IS NOT NULL");
  s.bindInt(1, id);
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) refs->push_back(static_cast<DWORD>(s.colInt(0)));
  // The loop also ends on an error. Only SQLITE_DONE means the list is complete, and a partial
  // list must not decide what gets freed.
  return rc == SQLITE_DONE ? NOERROR : sqlStatus(rc, db.conn, "listing a note's objects");
}

/* Whether the note holds the pending object of this id in this file. */
bool heldFor(const NoteRec& note, const DbFile& db, DWORD id) {
  for (const PendingRef& p : note.attached)
    if (p->id == id && p->db->sameFile(db)) return true;
  return false;
}

bool objectExists(DbFile& db, DWORD id) {
  Stmt s(db.conn, "SELECT 1 FROM objects WHERE object_id = ?");
  s.bindInt(1, id);
  return s.step() == SQLITE_ROW;
}

// Runs a statement that yields no rows. Anything but SQLITE_DONE, even a returned row, becomes an
// error status with doing as its context.
STATUS stepDone(Stmt& s, DbFile& db, const char* doing) {
  int rc = s.step();
  return rc == SQLITE_DONE ? NOERROR : sqlStatus(rc, db.conn, doing);
}

// Finds the note by UNID when unid is given, otherwise by id after mapNoteId has translated it.
// The result is a complete note without a handle: openNote registers it, while NSFDbCopyNote uses
// it directly. On failure *out is left untouched.
STATUS loadNote(const DbRef& db, NOTEID id, const UNID* unid, NoteRef* out) {
  std::lock_guard<std::recursive_mutex> lock(db->mutex);
  Reading reading(*db);  // one snapshot for the header and the items
  if (reading.status() != NOERROR) return reading.status();
  sqlite3* conn = reading.conn();
  NoteRow row;
  STATUS st = unid ? NOERROR : mapNoteId(*db, id, &id, conn);
  if (st == NOERROR) st = readNoteRow(*db, id, unid, &row, conn);
  if (st != NOERROR) {
    reading.fail();
    return st;
  }
  // A stub still has its row, so it gets its own error, distinct from that of a note that was not
  // found.
  if (row.deleted) return ERR_NOTE_DELETED;
  auto note = std::make_shared<NoteRec>();
  note->db = db;
  note->id = row.id;
  note->oid = oidOfRow(row);
  note->noteClass = row.noteClass;
  note->flags = row.flags;
  note->modified = row.modified;
  note->added = row.added;
  note->accessed = now();
  // The sequence and file noted here are what saveNote later compares with the stored row to
  // detect that someone else saved in between.
  note->loadedSeq = row.seq;
  note->loadedFrom = db;
  note->items.reserve(12);  // most notes; a small block the allocator keeps at hand
  // A prepared statement belongs to the connection it was made on, so the cached slot is passed
  // only when this read runs on the reader connection.
  Stmt s(conn, "SELECT name, flags, type, value FROM items WHERE note_id = ? ORDER BY ordinal",
         conn == db->reader ? &db->readerStmts[DbFile::kItemsOfNote] : nullptr);
  s.bindInt(1, row.id);
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    WORD type = static_cast<WORD>(s.colInt(2));
    int n = s.colBytes(3);
    const void* p = s.colBlob(3);
    // A value starts with its own type word, which must agree with the type column. Fewer than two
    // bytes cannot even hold that word. One bad item fails the whole load, so a later save cannot
    // store the note without it.
    if (n < 2 || p == nullptr || getU16(p, 0) != type) {
      AddInLogMessageText("Database storage: note %lu of %s has a damaged item", ERR_GENERAL,
                          static_cast<unsigned long>(row.id), db->relPath.c_str());
      return ERR_GENERAL;
    }
    DHANDLE block;
    st = makeRawValueBlock(p, static_cast<DWORD>(n), &block);
    // Returning here leaks nothing: the blocks already added belong to the note, whose destructor
    // frees them.
    if (st != NOERROR) return st;
    // An object value carries only an id, which means something only within one file. The item
    // therefore remembers that file, and saveNote can tell when the object has to be copied.
    addItem(*note, s.colString(0), static_cast<WORD>(s.colInt(1)), type, block, static_cast<DWORD>(n),
            type == TYPE_OBJECT ? db : DbRef());
  }
  if (rc != SQLITE_DONE) {
    reading.fail();
    return sqlStatus(rc, conn, "reading a note's items");
  }
  *out = std::move(note);
  return NOERROR;
}

/* One item as it will be written. */
struct OutItem {
  std::string name;
  WORD flags;
  WORD type;
  std::string bytes;
  // Zero means the item has no object.
  DWORD objectId;
  size_t index;            // in note.items
  bool moved = false;      // its object was copied into the target
  std::string objectData;  // the object to copy, read before the transaction
  WORD objectClass = 0;
  WORD objectPrivileges = 0;
};

// Writes the whole note into note.db. The stored row is looked up by UNID: if found, its items are
// replaced, otherwise a new row with a new id is added. The note in memory changes only after the
// commit, so a failed save leaves it as it was. The caller must keep other threads off the note:
// NSFNoteUpdate holds its mutex, and NSFDbCopyNote works on a note nobody else can reach.
STATUS saveNote(NoteRec& note, WORD updateFlags) {
  DbRef db = note.db;
  if (!db || db->directory) return ERR_BAD_ARGUMENT;

  // Everything is read and prepared before the transaction, so it stays short.
  std::vector<OutItem> out;
  out.reserve(note.items.size());
  for (size_t i = 0; i < note.items.size(); ++i) {
    const ItemRec& it = note.items[i];
    OutItem o;
    o.name = it.name;
    o.flags = it.flags;
    o.bytes = itemBytes(it);
    // A value block someone freed behind the note's back.
    if (o.bytes.size() != it.length || o.bytes.size() < 2) return ERR_BAD_HANDLE;
    // The type column is filled from the value's own first word, so the two agree when loadNote
    // compares them.
    o.type = getU16(o.bytes.data(), 0);
    o.objectId = objectIdOfValue(reinterpret_cast<const BYTE*>(o.bytes.data()), it.length);
    o.index = i;
    // The object lives in another file, because the note was pointed at a different database after
    // it was loaded. Its data is fetched here and inserted under a new id inside the transaction.
    if (o.objectId && it.objectDb && !sameDb(it.objectDb, db)) {
      STATUS st = readObjectWhole(*it.objectDb, o.objectId, &o.objectData, &o.objectClass, &o.objectPrivileges);
      if (st != NOERROR) return st;
      o.moved = true;
    }
    out.push_back(std::move(o));
  }
  UNID parent;
  bool hasParent = parentOf(note, &parent);
  // One stamp serves the sequence time, the modified time and, for a new row, the added time, so
  // they are equal in the file and in memory.
  TIMEDATE stamp = now();

  std::lock_guard<std::recursive_mutex> lock(db->mutex);
  Txn txn(*db, true);
  if (txn.status() != NOERROR) return txn.status();
  UNID unid = unidOf(note.oid);
  NoteRow row;
  // The UNID decides, not note.id, since ids differ from file to file. ERR_NOEXIST is the normal
  // answer for a new note.
  STATUS st = readNoteRow(*db, 0, &unid, &row);
  if (st != NOERROR && st != ERR_NOEXIST) return st;
  bool exists = st == NOERROR;
  NOTEID noteId;
  int64_t newSeq;
  TIMEDATE added = stamp;
  std::vector<DWORD> candidates;
  if (exists) {
    // Stored sequences start at 1, so -1 matches none. A note that was not loaded from this file
    // can replace an existing one only with UPDATE_FORCE.
    int64_t expected = sameDb(note.loadedFrom, db) ? note.loadedSeq : -1;
    // With UPDATE_FORCE even a stub is overwritten, and the UPDATE below sets deleted back to 0.
    if (!(updateFlags & UPDATE_FORCE)) {
      if (row.deleted) return ERR_NOTE_DELETED;
      if (row.seq != expected) return ERR_CONFLICT;
    }
    noteId = row.id;
    // Goes past both numbers: stored 7 and memory 4 give 8, stored 3 and memory 9 give 10. The
    // note's sequence thus never steps back.
    newSeq = std::max<int64_t>(row.seq, note.oid.Sequence) + 1;
    added = row.added;
    // Collected before the old items go. The objects among them that the new items no longer use
    // are to be freed at the end.
    st = objectRefs(*db, noteId, &candidates);
    if (st != NOERROR) return st;
    Stmt del(db->conn, "DELETE FROM items WHERE note_id = ?");
    del.bindInt(1, noteId);
    if ((st = stepDone(del, *db, "replacing a note's items")) != NOERROR) return st;
    Stmt upd(db->conn,
             "UPDATE notes SET seq = ?, seq_time = ?, class = ?, flags = ?, modified = ?, deleted = 0,"
             " parent_unid = ? WHERE note_id = ?");
    upd.bindInt(1, newSeq).bindBlob(2, timeBlob(stamp)).bindInt(3, note.noteClass).bindInt(4, note.flags);
    upd.bindBlob(5, timeBlob(stamp));
    if (hasParent)
      upd.bindBlob(6, unidBlob(parent));
    else
      upd.bindNull(6);
    upd.bindInt(7, noteId);
    if ((st = stepDone(upd, *db, "saving a note")) != NOERROR) return st;
  } else {
    Stmt next(db->conn, "SELECT next_note_id FROM header WHERE one = 1");
    if (next.step() != SQLITE_ROW) return ERR_NOT_DATABASE;
    int64_t candidate = next.colInt(0);
    // Adjusted before the counter is written back, so the counter leaves the range too: a counter
    // of 0x8000 gives this note 0x10000 and stores 0x10000 + kNoteIdStep.
    if (candidate >= 0x8000 && candidate <= 0xFFFF) candidate = 0x10000;  // room of the special ids
    if (candidate > kLastNoteId) return ERR_TOO_BIG;
    noteId = static_cast<NOTEID>(candidate);
    Stmt bump(db->conn, "UPDATE header SET next_note_id = ? WHERE one = 1");
    bump.bindInt(1, candidate + kNoteIdStep);
    if ((st = stepDone(bump, *db, "allocating a note id")) != NOERROR) return st;
    // A note from NSFNoteCreate has sequence 0 and is stored with 1. One copied from another file
    // with sequence 4 is stored with 5.
    newSeq = static_cast<int64_t>(note.oid.Sequence) + 1;
    Stmt ins(db->conn,
             "INSERT INTO notes(note_id, unid, seq, seq_time, class, flags, modified, added, deleted, parent_unid)"
             " VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?)");
    ins.bindInt(1, noteId).bindBlob(2, unidBlob(unid)).bindInt(3, newSeq).bindBlob(4, timeBlob(stamp));
    ins.bindInt(5, note.noteClass).bindInt(6, note.flags).bindBlob(7, timeBlob(stamp)).bindBlob(8, timeBlob(added));
    if (hasParent)
      ins.bindBlob(9, unidBlob(parent));
    else
      ins.bindNull(9);
    if ((st = stepDone(ins, *db, "adding a note")) != NOERROR) return st;
  }

  std::vector<PendingRef> stored;  // held objects this save writes, refers to or drops
  Stmt item(db->conn,
            "INSERT INTO items(note_id, ordinal, name, flags, type, value, object_id) VALUES (?, ?, ?, ?, ?, ?, ?)");
  for (size_t i = 0; i < out.size(); ++i) {
    OutItem& o = out[i];
    if (o.moved) {
      DWORD newId;
      st = insertObject(*db, o.objectData, o.objectClass, o.objectPrivileges, &newId);
      if (st != NOERROR) return st;
      // The object id sits at offset 4 of the value. Only the outgoing bytes are patched here; the
      // block in memory follows after the commit.
      putU32(o.bytes.data(), 4, newId);
      o.objectId = newId;
    }
    if (o.objectId && !o.moved) {
      // The value already names the id taken when the object was attached, so the bytes must be
      // stored under exactly that id.
      if (PendingRef held = unsavedObject(*db, o.objectId)) {
        // Attached since the last save: written now, with the note.
        std::shared_ptr<const HeldBytes> bytes = held->unsavedBytes();
        if (!bytes) return ERR_NOEXIST;
        if (!objectExists(*db, o.objectId)) {
          if ((st = insertObjectAs(*db, o.objectId, bytes->view(), NOTE_CLASS_DOCUMENT, 0)) != NOERROR) return st;
        } else if (!storedAs(*db, o.objectId, bytes->view())) {
          // Another object under the id taken for it: never refer to that one.
          AddInLogMessageText("Database storage: the id %lu of an attachment being saved in %s is taken",
                              ERR_CONFLICT, static_cast<unsigned long>(o.objectId), db->relPath.c_str());
          return ERR_CONFLICT;
        }
        // Only noted for now. The bytes are dropped after the commit, so that a failed save can be
        // tried again.
        stored.push_back(std::move(held));
      } else {
        if (heldFor(note, *db, o.objectId) && !objectExists(*db, o.objectId)) {
          // Swept as left over (its mark outlived the age rule): refuse rather
          // than store a reference to nothing.
          AddInLogMessageText("Database storage: the attachment object %lu of a note being saved in %s is gone",
                              ERR_NOEXIST, static_cast<unsigned long>(o.objectId), db->relPath.c_str());
          return ERR_NOEXIST;
        }
        // Referred to from now on: no longer the sweep's.
        if ((st = clearPending(*db, o.objectId)) != NOERROR) return st;
      }
    }
    item.reset();
    // The position in the note becomes the ordinal, by which loadNote sorts, so the items come
    // back in the same order.
    item.bindInt(1, noteId).bindInt(2, static_cast<int64_t>(i)).bindBlob(3, o.name).bindInt(4, o.flags);
    item.bindInt(5, o.type).bindBlob(6, o.bytes);
    // Items without an object store NULL, which objectRefs filters out.
    if (o.objectId)
      item.bindInt(7, o.objectId);
    else
      item.bindNull(7);
    if ((st = stepDone(item, *db, "saving an item")) != NOERROR) return st;
  }
  for (const auto& [fileDb, id] : note.pendingFrees) {
    // This transaction covers one file only, so objects noted for a different file are passed
    // over.
    if (!sameDb(fileDb, db)) continue;
    candidates.push_back(id);
    // Detached before any save stored it: dropped with this save.
    if (PendingRef held = unsavedObject(*db, id)) stored.push_back(std::move(held));
  }
  // Must follow the inserts: an object that the note still uses has its new reference by now and
  // is kept.
  st = freeUnreferencedObjects(*db, candidates);
  if (st != NOERROR) return st;
  // The hook runs at the last point before the commit, with all rows written and the database
  // mutex still held.
  runCommitHook();
  st = txn.commit();
  if (st != NOERROR) return st;

  // Saved: the memory copy now mirrors the stored note.
  note.id = noteId;
  note.oid.Sequence = static_cast<DWORD>(newSeq);
  note.oid.SequenceTime = stamp;
  note.modified = stamp;
  note.added = added;
  // With the new sequence and file recorded, the next save of this same note passes the conflict
  // check.
  note.loadedSeq = newSeq;
  note.loadedFrom = db;
  note.pendingFrees.clear();
  for (const PendingRef& held : stored) held->dropBytes();
  // Copied objects now have ids in the target file. The values in memory take over those ids and
  // that file, otherwise the next save would copy the objects once more.
  for (const OutItem& o : out) {
    if (!o.moved) continue;
    ItemRec& it = note.items[o.index];
    BYTE* p = static_cast<BYTE*>(OSLockObject(it.value));
    if (p) {
      putU32(p, 4, o.objectId);
      OSUnlockObject(it.value);
    }
    it.objectDb = db;
  }
  return NOERROR;
}

// Shared by the three open calls. The flags do not influence the load; they are only passed on to
// the observer.
STATUS openNote(WORD event, DBHANDLE hDB, NOTEID noteID, const UNID* unid, DWORD flags, NOTEHANDLE* rethNote) {
  STATUS st;
  if (rethNote == nullptr) {
    st = ERR_BAD_ARGUMENT;
  } else {
    *rethNote = NULLHANDLE;
    DbRef db;
    st = dbOfHandle(hDB, &db);
    NoteRef note;
    if (st == NOERROR) st = loadNote(db, noteID, unid, &note);
    if (st == NOERROR) {
      // Set before the note is registered, because from then on other threads can reach it through
      // the handle.
      note->dbHandle = hDB;
      *rethNote = registerNote(note);
    }
  }
  // Loaded once into a local, so a concurrent change cannot turn it null between the test and the
  // call. Failed opens are reported too, and rethNote may then be null.
  auto observer = gOpenObserver.load();
  if (observer && !qxp::noteOpensAreQuiet()) observer(event, hDB, unid ? 0 : noteID, unid, flags, rethNote, st);
  return st;
}

// Builds the table of response ids on first use and keeps it in the note, so later responses do
// not show up in it. The note owns the table: its destructor frees it, as does a change of
// database in NSFNoteSetInfo.
DHANDLE responsesOf(NoteRec& note) {
  if (note.responses) return note.responses;
  DHANDLE table;
  // A failure is not remembered, so the next call tries again.
  if (IDCreateTable(4, &table) != NOERROR) return NULLHANDLE;
  // A note with id 0 gets an empty table.
  if (note.db && !note.db->directory && note.id != 0) {
    std::lock_guard<std::recursive_mutex> lock(note.db->mutex);
    Stmt s(note.db->conn, "SELECT note_id FROM notes WHERE parent_unid = ? AND deleted = 0 ORDER BY note_id");
    s.bindBlob(1, unidBlob(unidOf(note.oid)));
    while (s.step() == SQLITE_ROW) IDInsert(table, static_cast<DWORD>(s.colInt(0)), nullptr);
  }
  note.responses = table;
  return table;
}

// Returns 0 when there is no "$REF", no usable database, or the parent is missing or only a stub.
NOTEID parentNoteId(NoteRec& note) {
  UNID parent;
  if (!parentOf(note, &parent) || !note.db || note.db->directory) return 0;
  NoteRow row;
  if (readNoteRow(*note.db, 0, &parent, &row) != NOERROR || row.deleted) return 0;
  return row.id;
}

// Gives the number of bytes NSFNoteGetInfo clears and may write for a member, so it must match the
// types used in the switch there. Zero marks an unknown member. _NOTE_PRIVILEGES has a size but no
// case there, so it reads as 0.
size_t memberSize(WORD member) {
  switch (member) {
    case _NOTE_DB:
    case _NOTE_ID:
    case _NOTE_PARENT_NOTEID:
    case _NOTE_RESPONSE_COUNT:
    case _NOTE_RESPONSES:
      return 4;
    case _NOTE_OID:
      return sizeof(ORIGINATORID);
    case _NOTE_CLASS:
    case _NOTE_PRIVILEGES:
    case _NOTE_FLAGS:
      return 2;
    case _NOTE_MODIFIED:
    case _NOTE_ACCESSED:
    case _NOTE_ADDED_TO_FILE:
      return sizeof(TIMEDATE);
    default:
      return 0;
  }
}

}  // namespace

namespace qxp::nsf {

void runCommitHook() {
  void (*hook)() = gCommitHook.load();
  if (hook) hook();
}

// The note owns its value blocks and its response table. Abandoned loads and copies rely on this
// for their cleanup.
NoteRec::~NoteRec() {
  for (ItemRec& it : items) freeItem(it);
  if (responses) OSMemFree(responses);
}

// The returned reference keeps the note alive while a call works on it, even if another thread
// closes the handle meanwhile.
NoteRef noteOfHandle(NOTEHANDLE h) { return lookupHandleAs<NoteRec>(h, HandleKind::Note); }

NOTEHANDLE registerNote(NoteRef note) { return registerHandle(HandleKind::Note, std::move(note)); }

}  // namespace qxp::nsf

STATUS NSFNoteOpen(DBHANDLE hDB, NOTEID noteID, WORD openFlags, NOTEHANDLE* rethNote) {
  return openNote(kEventOpen, hDB, noteID, nullptr, openFlags, rethNote);
}

STATUS NSFNoteOpenExt(DBHANDLE hDB, NOTEID noteID, DWORD openFlags, NOTEHANDLE* rethNote) {
  return openNote(kEventOpenExt, hDB, noteID, nullptr, openFlags, rethNote);
}

STATUS NSFNoteOpenByUNID(DBHANDLE hDB, const UNID* unid, WORD openFlags, NOTEHANDLE* rethNote) {
  // Must be caught here, since openNote takes a null UNID as an open by id. The observer is not
  // told of this failure.
  if (unid == nullptr) {
    if (rethNote) *rethNote = NULLHANDLE;
    return ERR_BAD_ARGUMENT;
  }
  return openNote(kEventOpenByUnid, hDB, 0, unid, openFlags, rethNote);
}

// Creates the note in memory only. It gets its UNID now, but its row and note id come with the
// first save.
STATUS NSFNoteCreate(DBHANDLE hDB, NOTEHANDLE* rethNote) {
  if (rethNote == nullptr) return ERR_BAD_ARGUMENT;
  *rethNote = NULLHANDLE;
  DbRef db;
  STATUS st = dbOfHandle(hDB, &db);
  if (st != NOERROR) return st;
  auto note = std::make_shared<NoteRec>();
  note->db = db;
  note->dbHandle = hDB;
  UNID u = newUnid();
  note->oid.File = u.File;
  note->oid.Note = u.Note;
  note->oid.Sequence = 0;
  note->oid.SequenceTime = u.Note;
  note->modified = u.Note;
  note->accessed = u.Note;
  *rethNote = registerNote(note);
  return NOERROR;
}

// Copies the item values into blocks of their own, but keeps the UNID, the id and the loaded
// sequence. Both notes thus stand for the same stored note: once one is saved, an unforced save of
// the other fails with ERR_CONFLICT. The response table is not taken over, since two destructors
// would free it.
STATUS NSFNoteCopy(NOTEHANDLE hSrc, NOTEHANDLE* rethDst) {
  if (rethDst == nullptr) return ERR_BAD_ARGUMENT;
  *rethDst = NULLHANDLE;
  NoteRef src = noteOfHandle(hSrc);
  if (!src) return ERR_BAD_HANDLE;
  auto copy = std::make_shared<NoteRec>();
  std::lock_guard<std::mutex> lock(src->mutex);
  copy->db = src->db;
  copy->dbHandle = src->dbHandle;
  copy->id = src->id;
  copy->oid = src->oid;
  copy->noteClass = src->noteClass;
  copy->flags = src->flags;
  copy->modified = src->modified;
  copy->accessed = src->accessed;
  copy->added = src->added;
  copy->loadedSeq = src->loadedSeq;
  copy->loadedFrom = src->loadedFrom;
  copy->attached = src->attached;  // an unsaved attachment's object lives while either note does
  for (const ItemRec& it : src->items) {
    std::string bytes = itemBytes(it);
    DHANDLE block;
    STATUS st = makeRawValueBlock(bytes.data(), static_cast<DWORD>(bytes.size()), &block);
    if (st != NOERROR) return st;  // the copy frees what it already holds
    addItem(*copy, it.name, it.flags, it.type, block, it.length, it.objectDb);
  }
  *rethDst = registerNote(copy);
  return NOERROR;
}

STATUS NSFNoteUpdate(NOTEHANDLE hNote, WORD updateFlags) {
  NoteRef note = noteOfHandle(hNote);
  if (!note) return ERR_BAD_HANDLE;
  // Held for the whole save. The note's mutex is taken first and the database's inside saveNote;
  // keep that order to avoid deadlocks.
  std::lock_guard<std::mutex> lock(note->mutex);
  return saveNote(*note, updateFlags);
}

namespace {
std::atomic<unsigned long> gNotesClosed{0};
}  // namespace

STATUS NSFNoteClose(NOTEHANDLE hNote) {
  // Only a successful release is counted, so closing a bad handle does not change the number.
  const STATUS status = qxp::releaseHandle(hNote, qxp::HandleKind::Note);
  if (status == NOERROR) gNotesClosed.fetch_add(1, std::memory_order_relaxed);
  return status;
}

// Removes the items, then the row or its content, the special entry and the unused objects, all in
// one transaction. Notes already open in memory are not touched.
STATUS NSFNoteDelete(DBHANDLE hDB, NOTEID noteID, WORD updateFlags) {
  DbRef db;
  STATUS st = dbOfHandle(hDB, &db);
  if (st != NOERROR) return st;
  std::lock_guard<std::recursive_mutex> lock(db->mutex);
  Txn txn(*db, true);
  if (txn.status() != NOERROR) return txn.status();
  if ((st = mapNoteId(*db, noteID, &noteID)) != NOERROR) return st;
  NoteRow row;
  if ((st = readNoteRow(*db, noteID, nullptr, &row)) != NOERROR) return st;
  // A stub cannot be deleted again, not even with UPDATE_NOSTUB.
  if (row.deleted) return ERR_NOTE_DELETED;
  std::vector<DWORD> refs;
  if ((st = objectRefs(*db, noteID, &refs)) != NOERROR) return st;
  Stmt items(db->conn, "DELETE FROM items WHERE note_id = ?");
  items.bindInt(1, noteID);
  if ((st = stepDone(items, *db, "deleting a note's items")) != NOERROR) return st;
  // Without a stub no trace of the UNID remains in notes, so saving a copy that is still open adds
  // the note again under a new id. With a stub that save fails with ERR_NOTE_DELETED unless
  // forced.
  if (updateFlags & UPDATE_NOSTUB) {
    Stmt del(db->conn, "DELETE FROM notes WHERE note_id = ?");
    del.bindInt(1, noteID);
    st = stepDone(del, *db, "deleting a note");
  } else {
    TIMEDATE stamp = now();
    Stmt stub(db->conn,
              "UPDATE notes SET deleted = 1, seq = seq + 1, seq_time = ?, modified = ?, parent_unid = NULL"
              " WHERE note_id = ?");
    stub.bindBlob(1, timeBlob(stamp)).bindBlob(2, timeBlob(stamp)).bindInt(3, noteID);
    st = stepDone(stub, *db, "leaving a deletion stub");
  }
  if (st != NOERROR) return st;
  Stmt special(db->conn, "DELETE FROM special WHERE note_id = ?");
  special.bindInt(1, noteID);
  if ((st = stepDone(special, *db, "clearing a special note")) != NOERROR) return st;
  if ((st = freeUnreferencedObjects(*db, refs)) != NOERROR) return st;
  runCommitHook();
  return txn.commit();
}

void NSFNoteGetInfo(NOTEHANDLE hNote, WORD member, void* retValue) {
  if (retValue == nullptr) return;
  size_t size = memberSize(member);
  if (size == 0) return;
  // The function returns no status, so the result is cleared before the handle is looked up: a bad
  // handle reads as zeros. For an unknown member the buffer is left alone.
  memset(retValue, 0, size);
  NoteRef note = noteOfHandle(hNote);
  if (!note) return;
  std::lock_guard<std::mutex> lock(note->mutex);
  switch (member) {
    case _NOTE_DB:
      *static_cast<DBHANDLE*>(retValue) = note->dbHandle;
      break;
    case _NOTE_ID:
      *static_cast<NOTEID*>(retValue) = note->id;
      break;
    case _NOTE_OID:
      *static_cast<ORIGINATORID*>(retValue) = note->oid;
      break;
    case _NOTE_CLASS:
      *static_cast<WORD*>(retValue) = note->noteClass;
      break;
    case _NOTE_MODIFIED:
      *static_cast<TIMEDATE*>(retValue) = note->modified;
      break;
    case _NOTE_FLAGS:
      *static_cast<WORD*>(retValue) = note->flags;
      break;
    case _NOTE_ACCESSED:
      *static_cast<TIMEDATE*>(retValue) = note->accessed;
      break;
    case _NOTE_ADDED_TO_FILE:
      *static_cast<TIMEDATE*>(retValue) = note->added;
      break;
    case _NOTE_PARENT_NOTEID:
      *static_cast<NOTEID*>(retValue) = parentNoteId(*note);
      break;
    case _NOTE_RESPONSE_COUNT:
      *static_cast<DWORD*>(retValue) = IDEntries(responsesOf(*note));
      break;
    // The caller gets the note's own table, not a copy, and must not free it.
    case _NOTE_RESPONSES:
      *static_cast<DHANDLE*>(retValue) = responsesOf(*note);
      break;
    default:
      break;
  }
}

void NSFNoteSetInfo(NOTEHANDLE hNote, WORD member, const void* value) {
  if (value == nullptr) return;
  NoteRef note = noteOfHandle(hNote);
  if (!note) return;
  DbRef db;
  // The handle is resolved before the note is locked or changed, so a bad one leaves the note as
  // it was.
  if (member == _NOTE_DB && dbOfHandle(*static_cast<const DBHANDLE*>(value), &db) != NOERROR) return;
  std::lock_guard<std::mutex> lock(note->mutex);
  switch (member) {
    // The note's loadedFrom and its items' objectDb keep naming the old file. That difference is
    // how saveNote knows to copy the objects and to treat an existing note in the new file as a
    // conflict.
    case _NOTE_DB:
      note->db = db;
      note->dbHandle = *static_cast<const DBHANDLE*>(value);
      // The cached ids belong to the old file; the next request builds the table from the new one.
      if (note->responses) {
        OSMemFree(note->responses);
        note->responses = NULLHANDLE;
      }
      break;
    case _NOTE_ID:
      // Does not choose the note a save writes to: saveNote goes by UNID and then overwrites this
      // id with the stored one.
      note->id = *static_cast<const NOTEID*>(value);
      break;
    case _NOTE_OID:
      // Decides which stored note the next save replaces, since the UNID is part of it. Its
      // sequence also feeds the new sequence number.
      note->oid = *static_cast<const ORIGINATORID*>(value);
      break;
    case _NOTE_CLASS:
      note->noteClass = *static_cast<const WORD*>(value);
      break;
    case _NOTE_MODIFIED:
      note->modified = *static_cast<const TIMEDATE*>(value);
      break;
    case _NOTE_FLAGS:
      note->flags = *static_cast<const WORD*>(value);
      break;
    default:
      break;
  }
}

BOOL NSFNoteIsSignedOrSealed(NOTEHANDLE hNote, BOOL* retfSigned, BOOL* retfSealed) {
  // Nothing is really signed or sealed here; the mark items stand in.
  const BOOL isSigned = noteOfHandle(hNote) && NSFItemIsPresent(hNote, ITEM_NAME_STANDIN_SIGNED, sizeof(ITEM_NAME_STANDIN_SIGNED) - 1);
  const BOOL isSealed = noteOfHandle(hNote) && NSFItemIsPresent(hNote, ITEM_NAME_STANDIN_SEALED, sizeof(ITEM_NAME_STANDIN_SEALED) - 1);
  if (retfSigned) *retfSigned = isSigned;
  if (retfSealed) *retfSealed = isSealed;
  return isSigned || isSealed;
}

// Checks only the handle; the note, the flags and the key are not used.
STATUS NSFNoteDecrypt(NOTEHANDLE hNote, WORD decryptFlags, const ENCRYPTION_KEY* key) {
  return noteOfHandle(hNote) ? NOERROR : ERR_BAD_HANDLE;
}

STATUS NSFNoteUnsign(NOTEHANDLE hNote) { return noteOfHandle(hNote) ? NOERROR : ERR_BAD_HANDLE; }

// Compiles nothing: it only checks the two handles, the database first.
STATUS NSFNoteLSCompile(DBHANDLE hDB, NOTEHANDLE hNote, DWORD flags) {
  DbRef db;
  STATUS st = dbOfHandle(hDB, &db);
  if (st != NOERROR) return st;
  return noteOfHandle(hNote) ? NOERROR : ERR_BAD_HANDLE;
}

STATUS NSFHotSpotSign(DBHANDLE hDB, NOTEHANDLE hNote, const char* data, DWORD dataLength, char* retSignature,
                      DWORD maxSignatureLength, DWORD* retSignatureLength) {
  if (retSignatureLength) *retSignatureLength = 0;
  std::lock_guard<std::mutex> lock(gSignatureMutex);
  if (gTestSignature.empty()) return ERR_NOT_SUPPORTED;
  // A null buffer is reported like one that is too small. With a signature of 64 bytes and room
  // for 40, nothing is written and the returned length stays 0.
  if (retSignature == nullptr || gTestSignature.size() > maxSignatureLength) return ERR_TOO_BIG;
  memcpy(retSignature, gTestSignature.data(), gTestSignature.size());
  if (retSignatureLength) *retSignatureLength = (DWORD)gTestSignature.size();
  return NOERROR;
}

// Loads the note from the source and saves that same memory copy into the target. It keeps its
// UNID, so copying twice replaces the first copy instead of adding another. The database and
// replica ids are not used.
STATUS NSFDbCopyNote(DBHANDLE hSrcDB, const DBID* srcDbID, const DBID* srcReplicaID, NOTEID srcNoteID,
                     DBHANDLE hDstDB, const DBID* dstDbID, const DBID* dstReplicaID, NOTEID* retDstNoteID,
                     WORD* retNoteClass) {
  if (retDstNoteID) *retDstNoteID = 0;
  if (retNoteClass) *retNoteClass = 0;
  DbRef src, dst;
  STATUS st = dbOfHandle(hSrcDB, &src);
  if (st == NOERROR) st = dbOfHandle(hDstDB, &dst);
  if (st != NOERROR) return st;
  NoteRef note;
  st = loadNote(src, srcNoteID, nullptr, &note);
  if (st != NOERROR) return st;
  // Only the target changes here; the items still name the source file, which makes saveNote copy
  // their objects across.
  note->db = dst;
  note->dbHandle = hDstDB;
  // Forced, because the note was loaded from another file: if the target already has it, an
  // unforced save would end in ERR_CONFLICT.
  st = saveNote(*note, UPDATE_FORCE);
  if (st != NOERROR) return st;
  // After the save this is the id in the target file, not srcNoteID.
  if (retDstNoteID) *retDstNoteID = note->id;
  if (retNoteClass) *retNoteClass = note->noteClass;
  return NOERROR;
}

namespace qxp {

void setNoteOpenObserver(NoteOpenObserver observer) { gOpenObserver.store(observer); }

// Null removes the hook. It is called by saves and deletions alike, just before they commit.
void setStoreCommitHook(void (*hook)()) { gCommitHook.store(hook); }

// The bytes are copied, so the caller may free them afterwards. Null or a length of 0 makes
// NSFHotSpotSign refuse again.
void setHotSpotSignature(const void* bytes, DWORD length) {
  std::lock_guard<std::mutex> lock(gSignatureMutex);
  if (bytes == nullptr || length == 0) {
    gTestSignature.clear();
  } else {
    const BYTE* b = static_cast<const BYTE*>(bytes);
    gTestSignature.assign(b, b + length);
  }
}

size_t liveNoteCount() { return liveHandleCount(HandleKind::Note); }

// A running total that is never reset. Relaxed order is enough, as no other data depends on it.
unsigned long notesClosed() { return gNotesClosed.load(std::memory_order_relaxed); }

}  // namespace qxp
