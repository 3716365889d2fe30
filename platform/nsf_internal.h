/*
 * Internals of the storage layer shared by its source files (not for use
 * outside platform/nsf*.cpp): the open database file with its SQLite
 * connection, statements and transactions, the in-memory note and its items,
 * and the canonical forms of TIMEDATE and UNID.
 *
 * Schema of a database file (all integers little-endian where stored as
 * bytes; TIMEDATE blobs are 8 bytes: Innards[0], Innards[1]; UNID blobs are
 * 16 bytes: File then Note):
 *   header(one = 1, magic, format, replica_id, replica_flags,
 *          cutoff_interval, cutoff, info, next_note_id, created)
 *   special(idx PRIMARY KEY, note_id)
 *   notes(note_id PRIMARY KEY, unid UNIQUE, seq, seq_time, class, flags,
 *         modified, added, deleted, parent_unid)
 *   items(note_id, ordinal, name, flags, type, value, object_id)
 *         value = type word + canonical value; object_id set for TYPE_OBJECT
 *   objects(object_id PRIMARY KEY AUTOINCREMENT, class, privileges, data)
 *   pending(object_id PRIMARY KEY, note_unid, marked)
 *         an object written ahead of the save of the note that will refer
 *         to it; marked in seconds (see pendingClock), note_unid NULL for
 *         NSFDbAllocObject. Files made before this table existed gain it
 *         when next opened.
 */
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/global.h"
#include "platform/standin/bytes.h"
#include "platform/standin/nsfdb.h"
#include "platform/standin/nsfobject.h"

namespace qxp::nsf {

constexpr const char* kMagic = "QuillonexPlenimar-NSF";
constexpr int kFormat = 1;
constexpr int kBusyTimeoutMs = 30000;
constexpr size_t kNameMax = 250;  // last part of a database path, so "-wal" still fits 255
constexpr DWORD kFirstNoteId = 4;
constexpr DWORD kNoteIdStep = 4;
constexpr const char* kPendingSchema =
    "CREATE TABLE IF NOT EXISTS pending(object_id INTEGER PRIMARY KEY, note_unid BLOB, marked INTEGER NOT NULL)";
/* The live notes by class, in note id order: the first note of a class
 * (a special note id without a designated note) is one index step away
 * instead of a scan of every note. */
constexpr const char* kClassIndexSchema =
    "CREATE INDEX IF NOT EXISTS notes_class ON notes((class & 32767), note_id) WHERE deleted = 0";

/* The header row: what an open checks (magic, format, replica id), and
 * the replica information of NSFDbReplicaInfoGet. One text for both, so
 * that the statement the open prepared is the one the replica read takes
 * from the connection's idle statements. */
constexpr const char* kHeaderQuery =
    "SELECT magic, format, replica_id, replica_flags, cutoff_interval, cutoff FROM header WHERE one = 1";

/* ---- canonical forms ---- */

inline void putTimeDate(void* p, size_t at, const TIMEDATE& t) {
  putU32(p, at, t.Innards[0]);
  putU32(p, at + 4, t.Innards[1]);
}
inline TIMEDATE getTimeDate(const void* p, size_t at) { return TIMEDATE{{getU32(p, at), getU32(p, at + 4)}}; }
inline void putUnid(void* p, size_t at, const UNID& u) {
  putTimeDate(p, at, u.File);
  putTimeDate(p, at + 8, u.Note);
}
inline UNID getUnid(const void* p, size_t at) { return UNID{getTimeDate(p, at), getTimeDate(p, at + 8)}; }

std::string timeBlob(const TIMEDATE& t);
TIMEDATE timeFromBlob(const void* p, int bytes);
std::string unidBlob(const UNID& u);
UNID unidFromBlob(const void* p, int bytes);

TIMEDATE now();
/* 64 random bits from the kernel (safe after fork). */
uint64_t randomBits();
UNID newUnid();

/* ---- SQLite access ---- */

/* A prepared statement; every value goes in through a bind. */
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql);
  /* A statement kept in *kept between uses (null: the shared idle cache).
   * The slot belongs to this connection; it is empty while the statement is
   * in use, so a second live use prepares its own. */
  Stmt(sqlite3* db, const char* sql, sqlite3_stmt** kept);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  int prepareCode() const { return prepareRc_; }
  Stmt& bindInt(int index, int64_t value);
  Stmt& bindBlob(int index, const void* data, size_t size);
  Stmt& bindBlob(int index, const std::string& data) { return bindBlob(index, data.data(), data.size()); }
  /* Binds without a copy: data must stay as it is until the statement is
   * stepped or reset (large objects, copied once less). */
  Stmt& bindBlobInPlace(int index, const void* data, size_t size);
  Stmt& bindNull(int index);
  /* SQLITE_ROW, SQLITE_DONE or an error code. */
  int step();
  void reset();

  int64_t colInt(int col) const;
  const void* colBlob(int col) const;
  int colBytes(int col) const;
  bool colNull(int col) const;
  std::string colString(int col) const;

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3_stmt** kept_ = nullptr;
  int prepareRc_ = SQLITE_OK;
  void takeIdle(const char* sql);
};

/* Closes a connection with the statements its Stmt uses left prepared. */
int closeConnection(sqlite3* db);

/* Maps an SQLite result code to a status word (and logs real failures). */
STATUS sqlStatus(int rc, sqlite3* db, const char* doing);

/* A stored note header (the notes table). */
struct NoteRow {
  NOTEID id = 0;
  UNID unid{};
  int64_t seq = 0;
  TIMEDATE seqTime{};
  WORD noteClass = 0;
  WORD flags = 0;
  TIMEDATE modified{};
  TIMEDATE added{};
  bool deleted = false;
};

/* The note ids of a read snapshot by UNID, in memory: a lookup by UNID is
 * then one probe instead of a descent of the UNID index, whose leaves a
 * walk over many notes finds out of the page cache. Built only once a
 * snapshot has served enough lookups to pay for reading every UNID (a
 * share of the notes the last build held, so changing snapshots never
 * rebuild it more than a few times per note looked up), and dropped with
 * the snapshot. It keeps 32 bits of each UNID's hash, not the UNID: about
 * 11-21 bytes per note. A hit names a candidate whose row the caller
 * reads anyway, and checks. */
class UnidIndex {
 public:
  bool valid() const { return valid_; }
  /* Counts a lookup in the snapshot; true when the index should be built. */
  bool due() { return !valid_ && ++lookups_ >= threshold(); }
  /* Reads every note's UNID and id in conn's open transaction; false (and
   * no index) when the read fails. */
  bool build(sqlite3* conn);
  /* 0 when no note has the UNID; otherwise the id of a note that may have
   * it (almost always the one; the caller compares the row's UNID). */
  NOTEID find(const UNID& unid) const;
  void drop();

 private:
  struct Entry {
    uint32_t tag = 0;  // the high half of the UNID's hash
    NOTEID id = 0;     // 0: empty (no note has id 0)
  };
  std::vector<Entry> entries_;  // open addressing, a power of two long
  bool valid_ = false;
  size_t lookups_ = 0;
  size_t lastBuilt_ = 0;  // notes of the last build
  size_t threshold() const { return lastBuilt_ / 8 > 64 ? lastBuilt_ / 8 : 64; }
};

/* An open database file or directory. One SQLite connection, used under
 * the recursive mutex. */
struct DbFile {
  std::recursive_mutex mutex;
  sqlite3* conn = nullptr;
  bool directory = false;
  std::string absPath;  // absolute path
  std::string relPath;  // relative to the data directory
  std::string server;   // server part given to NSFDbOpen
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<qxp::FreedObject> sweptAtOpen;  // stale pending objects freed when opened
  // The second connection note reads go through (see Reading), and the
  // read snapshot it keeps between reads with the log header it began at.
  sqlite3* reader = nullptr;
  sqlite3_file* readerFile = nullptr;  // its database file (log header reads)
  bool readerTried = false;
  bool readerKeeps = false;  // the file is in WAL mode: snapshots can be kept
  bool readerHeld = false;
  unsigned char heldHeader[48] = {};
  // The reader's statements of note opens, kept prepared (see readNoteRow
  // and loadNote), and the last note header read in the held snapshot: an
  // open that follows a header read of the same note reads it only once.
  enum { kRowByUnid, kRowById, kItemsOfNote, kReaderStatements };
  sqlite3_stmt* readerStmts[kReaderStatements] = {};
  NoteRow heldRow;
  bool heldRowValid = false;
  UnidIndex heldUnids;  // of the held snapshot
  std::string replicaId;  // as read when opened: with dev and ino, which file this is
  /* The reader's snapshot is gone: what was read in it goes too. */
  void dropSnapshotCopies() {
    heldRowValid = false;
    heldUnids.drop();
  }
  ~DbFile();
  bool sameFile(const DbFile& other) const { return !directory && dev == other.dev && ino == other.ino; }
};
typedef std::shared_ptr<DbFile> DbRef;

/* Opens a path as NSFDbOpen does. */
STATUS openDbFile(const char* pathName, DbRef* ret);
/* A second connection to the same file or directory. */
STATUS reopenDbFile(const DbFile& db, DbRef* ret);
/* The database of a handle; directories refused unless allowDirectory. */
STATUS dbOfHandle(DBHANDLE h, DbRef* ret, bool allowDirectory = false);
/* Resolves a path (see nsfdb.h); server may be NULL. */
STATUS resolvePath(const char* pathName, std::string* abs, std::string* rel, std::string* server);

/* A transaction: BEGIN IMMEDIATE (write) or BEGIN (read); rolled back unless
 * committed. */
class Txn {
 public:
  Txn(DbFile& db, bool write);
  ~Txn();
  STATUS status() const { return status_; }
  STATUS commit();

 private:
  DbFile& db_;
  bool open_ = false;
  STATUS status_ = NOERROR;
};

/* A read of the stored state as it is now, for note opens and note
 * headers, on the database's reader connection (the main one when no reader
 * opens). Between reads the reader keeps its read transaction, and the next
 * read takes it over only while the log header shows no commit by anyone
 * since it began: a read always sees the latest state, without two lock
 * calls per read. Taken under db.mutex; its statements run on conn(). */
class Reading {
 public:
  explicit Reading(DbFile& db);
  ~Reading();
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  STATUS status() const { return status_; }
  sqlite3* conn() const { return conn_; }
  /* The reads failed: the transaction ends with this reading. */
  void fail() { failed_ = true; }

 private:
  DbFile& db_;
  sqlite3* conn_ = nullptr;
  STATUS status_ = NOERROR;
  bool began_ = false;  // this reading began a transaction
  bool failed_ = false;
  bool headerBefore_ = false;
  unsigned char before_[48] = {};
};

/* What every commit to a file changes, by any connection or process: the
 * header of its write-ahead log index. Two equal stamps of one open file
 * mean that nothing was committed between them. */
struct CommitStamp {
  unsigned char header[48] = {};
  bool operator==(const CommitStamp& other) const { return memcmp(header, other.header, sizeof header) == 0; }
};

/* The file's commit stamp as its reader connection has the log index
 * mapped; false when there is none to take (no reader, a file not in WAL
 * mode, a writer between the header's two copies). Takes db.mutex. */
bool commitStampOf(DbFile& db, CommitStamp* out);

/* Seconds on the platform clock (it follows qxp::setClockOverride), the
 * time scale of pending marks. */
int64_t pendingClock();

/* Runs the store commit hook (tests). */
void runCommitHook();

/* ---- stored note headers (nsfdb.cpp) ---- */

/* Maps SPECIAL_ID_NOTE | class and NOTE_ID_SPECIAL | class to the designated
 * note id; other ids are returned as they are. */
STATUS mapNoteId(DbFile& db, NOTEID id, NOTEID* ret, sqlite3* conn = nullptr);
/* The stored header of a note by id (unid null) or by UNID; ERR_NOEXIST.
 * conn: the connection to read on (null: the main one). */
STATUS readNoteRow(DbFile& db, NOTEID id, const UNID* unid, NoteRow* row, sqlite3* conn = nullptr);
ORIGINATORID oidOfRow(const NoteRow& row);

/* ---- notes and items in memory ---- */

struct ItemRec {
  DWORD serial = 0;
  std::string name;
  WORD flags = 0;
  WORD type = 0;
  DHANDLE value = NULLHANDLE;  // OSMemAlloc block: type word + value
  DWORD length = 0;            // bytes used, type word included
  DbRef objectDb;              // database an object value refers into
};

struct PendingObject;
typedef std::shared_ptr<PendingObject> PendingRef;

struct NoteRec {
  std::mutex mutex;
  DbRef db;  // where the next save goes
  DBHANDLE dbHandle = NULLHANDLE;
  NOTEID id = 0;
  ORIGINATORID oid{};
  WORD noteClass = NOTE_CLASS_DOCUMENT;
  WORD flags = 0;
  TIMEDATE modified{};
  TIMEDATE accessed{};
  TIMEDATE added{};
  int64_t loadedSeq = -1;  // stored sequence when loaded; -1 when not loaded
  DbRef loadedFrom;        // database loadedSeq refers to
  std::vector<ItemRec> items;
  DWORD nextSerial = 1;
  std::vector<std::pair<DbRef, DWORD>> pendingFrees;  // detached objects
  std::vector<PendingRef> attached;  // objects written for this note, shared with its copies
  DHANDLE responses = NULLHANDLE;
  ~NoteRec();
};
typedef std::shared_ptr<NoteRec> NoteRef;

/* The note of a handle, or null. */
NoteRef noteOfHandle(NOTEHANDLE h);
/* Registers a note and returns its handle. */
NOTEHANDLE registerNote(NoteRef note);

/* Makes a value block holding type word + bytes; ERR_MEMORY on failure. */
STATUS makeValueBlock(WORD type, const void* value, DWORD valueLen, DHANDLE* ret);
/* Makes a value block holding exactly these bytes (type word included). */
STATUS makeRawValueBlock(const void* bytes, DWORD len, DHANDLE* ret);
/* Appends an item record; takes the block over. */
ItemRec& addItem(NoteRec& note, std::string name, WORD flags, WORD type, DHANDLE value, DWORD length, DbRef objectDb);
void freeItem(ItemRec& item);
/* Index of an item BLOCKID of this note handle, or -1. */
int itemIndex(const NoteRec& note, NOTEHANDLE h, BLOCKID item);
BLOCKID itemBlockId(NOTEHANDLE h, const ItemRec& item);
bool nameMatches(const std::string& itemName, const char* name, size_t nameLen);
STATUS checkName(const char* name, size_t nameLen);
/* The item's bytes (type word included), copied. */
std::string itemBytes(const ItemRec& item);
/* Object id of a TYPE_OBJECT value, or 0. */
DWORD objectIdOfValue(const BYTE* value, DWORD len);

/* ---- objects (nsfobject.cpp) ---- */

/* Reads a whole object with its class and privileges. */
STATUS readObjectWhole(DbFile& db, DWORD id, std::string* data, WORD* noteClass, WORD* privileges);
/* Adds an object (inside the caller's write transaction); its id in *retId. */
STATUS insertObject(DbFile& db, const std::string& data, WORD noteClass, WORD privileges, DWORD* retId);
STATUS insertObject(DbFile& db, const void* data, size_t size, WORD noteClass, WORD privileges, DWORD* retId);
/* Deletes those of the objects that no stored item refers to any more
 * (inside the caller's write transaction). */
STATUS freeUnreferencedObjects(DbFile& db, const std::vector<DWORD>& candidates);

/* The object of an attachment whose note is not saved yet
 * (NSFNoteAttachFile), shared by the note and its copies.
 *
 * Most are held: the bytes stay in memory under an id reserved in the file,
 * and the save that first stores a reference to the id writes them in its
 * own transaction (then they are dropped). Until then the object is read
 * from memory, by that id, through every object read of the process; a
 * note closed unsaved leaves nothing in the file.
 *
 * A large one is written at once, in its own transaction, with a pending
 * mark that the save storing a reference clears. When the last open note
 * holding it goes, the object is freed if it is still pending; while one
 * lives, the sweep of stale marks leaves its object alone. */
/* The bytes of an object held in memory, in the buffer they were read or
 * packed into: taken over as it is, never copied to be held. */
class HeldBytes {
 public:
  HeldBytes(std::unique_ptr<char[]> buffer, size_t size) : buffer_(std::move(buffer)), size_(size) {}
  const char* data() const { return buffer_.get(); }
  size_t size() const { return size_; }
  std::string_view view() const { return {buffer_.get(), size_}; }

 private:
  std::unique_ptr<char[]> buffer_;
  size_t size_;
};

struct PendingObject : std::enable_shared_from_this<PendingObject> {
  PendingObject(DbRef db, DWORD id);  // written, with a pending mark
  PendingObject(DbRef db, DWORD id, std::shared_ptr<const HeldBytes> bytes);  // held
  ~PendingObject();
  PendingObject(const PendingObject&) = delete;
  PendingObject& operator=(const PendingObject&) = delete;
  const DbRef db;
  const DWORD id;
  const bool held;
  /* The held bytes while no save has stored them, else null. */
  std::shared_ptr<const HeldBytes> unsavedBytes() const;
  /* A save stored the bytes, or dropped the attachment before it was ever
   * stored (its transaction committed): no longer held. */
  void dropBytes();
  /* Replaces the held bytes (an object write before the save). */
  void replaceBytes(std::shared_ptr<const HeldBytes> bytes);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const HeldBytes> bytes_;
};

/* The held object of this id in this file that no save has stored yet, or
 * null. */
PendingRef unsavedObject(const DbFile& db, DWORD id);
/* Takes an object id from the file's sequence for an object to be written
 * by a later save: no other connection or process is ever given it. The
 * process takes ids a block at a time per file (one small commit per
 * block, whichever connection of the file asks). */
STATUS reserveObjectId(DbFile& db, DWORD* id);
/* Whether the file holds exactly these bytes under the id (a save of a copy
 * of the note stored them already). */
bool storedAs(DbFile& db, DWORD id, std::string_view data);
/* Adds an object under a reserved id (inside the caller's write transaction). */
STATUS insertObjectAs(DbFile& db, DWORD id, std::string_view data, WORD noteClass, WORD privileges);

/* Marks an object pending for a note (null: none), inside the caller's write
 * transaction. */
STATUS markPending(DbFile& db, DWORD id, const UNID* note);
/* Clears the mark of an object a saved item refers to (caller's write
 * transaction). */
STATUS clearPending(DbFile& db, DWORD id);
/* Makes sure an older file has the pending table and frees the objects whose
 * marks are older than an hour (a process killed before its save), except
 * those an open note of this process holds. Failures are logged only. */
void sweepPendingObjects(DbFile& db);

/* The status with which the test hook fails this write of an item of the
 * name (qxp::failNextItemWrite), else NOERROR. */
STATUS hookedWriteFailure(const char* name, size_t nameLen);

}  // namespace qxp::nsf
