/*
 * Database objects and file attachments (see nsfobject.h): the objects
 * table, attaching disk files (stored or deflated with zlib), extraction of
 * the file bytes to a callback or a file, and the pending marks that keep an
 * object written ahead of its note's save from leaking.
 */
#include "platform/standin/nsfobject.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <tuple>

#include "platform/nls.h"
#include "platform/nsf_internal.h"
#include "platform/standin/addin.h"
#include "platform/standin/osmem.h"
#include "platform/standin/timedate.h"

using namespace qxp::nsf;

namespace {

constexpr size_t kPiece = 65536;  // bytes per read and per callback
constexpr WORD kAttachFlags = ITEM_SIGN | ITEM_SEAL | ITEM_SUMMARY;
constexpr size_t kStoredNameMax = MAXPATH;

STATUS objectSize(DbFile& db, DWORD id, DWORD* size, WORD* cls, WORD* priv) {
  if (PendingRef held = unsavedObject(db, id)) {
    if (std::shared_ptr<const HeldBytes> bytes = held->unsavedBytes()) {
      if (size) *size = static_cast<DWORD>(bytes->size());
      if (cls) *cls = NOTE_CLASS_DOCUMENT;
      if (priv) *priv = 0;
      return NOERROR;
    }
  }
  Stmt s(db.conn, "SELECT length(data), class, privileges FROM objects WHERE object_id = ?");
  s.bindInt(1, id);
  int rc = s.step();
  if (rc == SQLITE_DONE) return ERR_NOEXIST;
  if (rc != SQLITE_ROW) return sqlStatus(rc, db.conn, "reading an object's size");
  if (size) *size = static_cast<DWORD>(s.colInt(0));
  if (cls) *cls = static_cast<WORD>(s.colInt(1));
  if (priv) *priv = static_cast<WORD>(s.colInt(2));
  return NOERROR;
}

/* Reads ranges of one object through one open blob. A blob walks its row's
 * overflow pages from the start when it is opened, so a blob per piece
 * makes streaming a large object quadratic; one blob walks them once. */
class ObjectReader {
 public:
  ObjectReader(DbFile& db, DWORD id) : db_(db), id_(id) {}
  ~ObjectReader() {
    std::lock_guard<std::recursive_mutex> lock(db_.mutex);
    if (blob_ != nullptr) sqlite3_blob_close(blob_);
  }
  ObjectReader(const ObjectReader&) = delete;
  ObjectReader& operator=(const ObjectReader&) = delete;

  STATUS read(DWORD offset, DWORD length, void* to) {
    std::lock_guard<std::recursive_mutex> lock(db_.mutex);
    if (blob_ == nullptr) {
      const int rc = sqlite3_blob_open(db_.conn, "main", "objects", "data", id_, 0, &blob_);
      if (rc != SQLITE_OK) {
        sqlite3_blob_close(blob_);
        blob_ = nullptr;
        return (rc & 0xFF) == SQLITE_ERROR ? ERR_NOEXIST : sqlStatus(rc, db_.conn, "opening an object");
      }
    }
    if (static_cast<uint64_t>(offset) + length > static_cast<uint64_t>(sqlite3_blob_bytes(blob_)))
      return ERR_BAD_ARGUMENT;
    // A row changed under an open blob reads as SQLITE_ABORT: a failure, never mixed bytes.
    const int rc = length ? sqlite3_blob_read(blob_, to, static_cast<int>(length), static_cast<int>(offset)) : SQLITE_OK;
    return rc == SQLITE_OK ? NOERROR : sqlStatus(rc, db_.conn, "reading an object");
  }

 private:
  DbFile& db_;
  DWORD id_;
  sqlite3_blob* blob_ = nullptr;
};

/* Reads a range of an object (the caller has checked it). */
STATUS readRange(DbFile& db, DWORD id, DWORD offset, DWORD length, void* to) {
  if (PendingRef held = unsavedObject(db, id)) {
    if (std::shared_ptr<const HeldBytes> bytes = held->unsavedBytes()) {
      if (static_cast<uint64_t>(offset) + length > bytes->size()) return ERR_BAD_ARGUMENT;
      if (length) memcpy(to, bytes->data() + offset, length);
      return NOERROR;
    }
  }
  ObjectReader reader(db, id);
  return reader.read(offset, length, to);
}

bool isReferenced(DbFile& db, DWORD id) {
  Stmt s(db.conn, "SELECT 1 FROM items WHERE object_id = ? LIMIT 1");
  s.bindInt(1, id);
  return s.step() == SQLITE_ROW;
}

/* ---- pending objects ---- */

constexpr int64_t kPendingMaxAge = 3600;  // a mark this old was left by a process that died

/* Objects held by PendingObjects of this process, by file. */
struct LiveObjects {
  std::mutex mutex;
  std::map<std::tuple<dev_t, ino_t, DWORD>, int> held;
};

LiveObjects& liveObjects() {
  static LiveObjects* live = new LiveObjects;  // never destroyed: notes may close during exit
  return *live;
}

bool heldHere(const DbFile& db, DWORD id) {
  LiveObjects& live = liveObjects();
  std::lock_guard<std::mutex> lock(live.mutex);
  return live.held.count({db.dev, db.ino, id}) != 0;
}

/* Held objects of this process by file and reserved id. An entry goes
 * with its object, under the mutex, so a lookup never meets a dead one. */
struct HeldObjects {
  std::mutex mutex;
  std::map<std::tuple<dev_t, ino_t, DWORD>, PendingObject*> byId;
};

HeldObjects& heldObjects() {
  static HeldObjects* held = new HeldObjects;  // never destroyed: notes may close during exit
  return *held;
}

/* Counts the forks this process descends through: ids a parent reserved
 * are its own, and a child takes its own block. */
std::atomic<unsigned> gForkGeneration{1};

unsigned forkGeneration() {
  static const bool registered = [] {
    pthread_atfork(nullptr, nullptr, [] { gForkGeneration.fetch_add(1); });
    return true;
  }();
  (void)registered;
  return gForkGeneration.load();
}

/* Ids taken from a file's sequence at once: one small commit per block. */
constexpr DWORD kReservedIdBlock = 64;

/* The ids this process took and has not handed out yet, per file (device,
 * inode and replica id: a file made anew in the place of another is
 * another file). A block taken before a fork is the parent's. */
struct ReservedIds {
  DWORD next = 0;
  DWORD end = 0;
  unsigned generation = 0;
};

struct ReservedBlocks {
  std::mutex mutex;
  std::map<std::tuple<dev_t, ino_t, std::string>, ReservedIds> byFile;
};

ReservedBlocks& reservedBlocks() {
  static ReservedBlocks* blocks = new ReservedBlocks;  // never destroyed: notes may be saved during exit
  return *blocks;
}

/* Frees one object if it still carries a pending mark (a mark made at
 * maxMarked or before only, when maxMarked >= 0). Inside the caller's write
 * transaction; *freed tells whether the object went, and what it was when
 * info is given. */
STATUS freeIfPending(DbFile& db, DWORD id, int64_t maxMarked, bool* freed, qxp::FreedObject* info = nullptr) {
  *freed = false;
  if (info) {
    Stmt s(db.conn,
           "SELECT length(o.data), p.note_unid, p.marked FROM objects o JOIN pending p ON p.object_id = o.object_id"
           " WHERE o.object_id = ?");
    s.bindInt(1, id);
    if (s.step() == SQLITE_ROW) {
      info->id = id;
      info->size = static_cast<DWORD>(s.colInt(0));
      info->pending = true;
      info->forNote = !s.colNull(1) && s.colBytes(1) == 16;
      if (info->forNote) info->note = unidFromBlob(s.colBlob(1), s.colBytes(1));
      int64_t age = pendingClock() - s.colInt(2);
      info->ageSeconds = static_cast<DWORD>(age > 0 ? age : 0);
    }
  }
  Stmt del(db.conn,
           "DELETE FROM objects WHERE object_id = ?1"
           " AND EXISTS (SELECT 1 FROM pending WHERE object_id = ?1 AND (?2 < 0 OR marked <= ?2))"
           " AND NOT EXISTS (SELECT 1 FROM items WHERE object_id = ?1)");
  del.bindInt(1, id).bindInt(2, maxMarked);
  int rc = del.step();
  if (rc != SQLITE_DONE) return sqlStatus(rc, db.conn, "freeing an unsaved object");
  *freed = sqlite3_changes(db.conn) != 0;
  Stmt unmark(db.conn, "DELETE FROM pending WHERE object_id = ?1 AND (?2 < 0 OR marked <= ?2)");
  unmark.bindInt(1, id).bindInt(2, maxMarked);
  rc = unmark.step();
  return rc == SQLITE_DONE ? NOERROR : sqlStatus(rc, db.conn, "clearing a pending mark");
}

/* Creates the pending table in a file made before it existed. */
STATUS ensurePendingTable(DbFile& db) {
  Stmt s(db.conn, kPendingSchema);
  int rc = s.step();
  return rc == SQLITE_DONE ? NOERROR : sqlStatus(rc, db.conn, "adding the pending table");
}

bool hasPendingTable(DbFile& db) {
  Stmt s(db.conn, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'pending'");
  return s.step() == SQLITE_ROW;
}

TIMEDATE fromUnixTime(time_t t) {
  struct tm parts;
  TIMEDATE zero{{0, 0}};
  if (gmtime_r(&t, &parts) == nullptr) return zero;
  TIME tm{};
  tm.year = parts.tm_year + 1900;
  tm.month = parts.tm_mon + 1;
  tm.day = parts.tm_mday;
  tm.hour = parts.tm_hour;
  tm.minute = parts.tm_min;
  tm.second = parts.tm_sec;
  tm.zone = 0;
  tm.dst = 0;
  if (TimeLocalToGM(&tm)) return zero;
  return tm.GM;
}

/* Reads a file to attach, whole. It is opened without blocking and checked
 * on the open descriptor, so a FIFO or device named by mistake (or swapped
 * in after a check) is refused instead of waited on; the size is what was
 * read, not what stat says (files under /proc say 0). */
struct FileBytes {
  std::unique_ptr<char[]> data;  // not cleared: every byte kept was read into it
  size_t size = 0;
};

STATUS readFileToAttach(const char* fileName, FileBytes* bytes, struct stat* info) {
  int fd = open(fileName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // A file that is there but may not be read is not called missing.
  if (fd < 0) return errno == EACCES || errno == EPERM ? ERR_NO_ACCESS : ERR_NOEXIST;
  STATUS st = NOERROR;
  const size_t cap = static_cast<size_t>(OBJECT_SIZE_MAX) + 1;  // one byte more tells "too big"
  if (fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
    st = ERR_NOEXIST;
  } else if (static_cast<uint64_t>(info->st_size) > OBJECT_SIZE_MAX) {
    st = ERR_TOO_BIG;
  } else {
    size_t have = 0, room = static_cast<size_t>(info->st_size) + 1;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[room]);
    if (!buffer) st = ERR_MEMORY;
    while (st == NOERROR) {
      if (have == room) {
        if (have >= cap) {
          st = ERR_TOO_BIG;
          break;
        }
        const size_t grown = have * 2 < cap ? have * 2 : cap;
        std::unique_ptr<char[]> larger(new (std::nothrow) char[grown]);
        if (!larger) {
          st = ERR_MEMORY;
          break;
        }
        memcpy(larger.get(), buffer.get(), have);
        buffer = std::move(larger);
        room = grown;
      }
      ssize_t n = read(fd, buffer.get() + have, room - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        st = ERR_NOEXIST;
        break;
      }
      if (n == 0) break;
      have += static_cast<size_t>(n);
    }
    if (st == NOERROR) {
      bytes->data = std::move(buffer);
      bytes->size = have;
    }
  }
  close(fd);
  return st;
}

/* An attachment item of an open note, copied out under the note's lock. */
struct Attachment {
  FILEOBJECT object{};
  std::string name;
  DbRef db;
  std::shared_ptr<const HeldBytes> unsaved;  // the bytes of a held object no save stored yet
};

STATUS findAttachment(NOTEHANDLE hNote, BLOCKID item, Attachment* out) {
  NoteRef note = noteOfHandle(hNote);
  if (!note) return ERR_BAD_HANDLE;
  std::lock_guard<std::mutex> lock(note->mutex);
  int at = itemIndex(*note, hNote, item);
  if (at < 0) return ERR_BAD_ARGUMENT;
  const ItemRec& it = note->items[at];
  std::string bytes = itemBytes(it);
  if (bytes.size() < 2 + ODS_FILEOBJECT_SIZE || qxp::getU16(bytes.data(), 0) != TYPE_OBJECT) return ERR_BAD_ARGUMENT;
  void* p = bytes.data() + 2;
  ODSReadMemory(&p, _FILEOBJECT, &out->object, 1);
  size_t nameLen = out->object.FileNameLength;
  if (2 + ODS_FILEOBJECT_SIZE + nameLen > bytes.size()) return ERR_BAD_ARGUMENT;
  out->name.assign(bytes.data() + 2 + ODS_FILEOBJECT_SIZE, nameLen);
  out->db = it.objectDb ? it.objectDb : note->db;
  return out->db ? NOERROR : ERR_BAD_ARGUMENT;
}

/* Streams the stored bytes of an object in pieces. */
template <typename Fn>
STATUS readPieces(const Attachment& a, DWORD size, Fn fn) {
  if (a.unsaved) {
    if (size > a.unsaved->size()) return ERR_GENERAL;
    const BYTE* p = reinterpret_cast<const BYTE*>(a.unsaved->data());
    for (DWORD at = 0; at < size;) {
      DWORD n = size - at < kPiece ? size - at : static_cast<DWORD>(kPiece);
      STATUS st = fn(p + at, n);
      if (st != NOERROR) return st;
      at += n;
    }
    return NOERROR;
  }
  DbFile& db = *a.db;
  const DWORD id = a.object.Header.RRV;
  std::vector<BYTE> buf(kPiece);
  ObjectReader reader(db, id);
  for (DWORD at = 0; at < size;) {
    DWORD n = size - at < kPiece ? size - at : static_cast<DWORD>(kPiece);
    STATUS st = reader.read(at, n, buf.data());
    if (st != NOERROR) return st;
    if ((st = fn(buf.data(), n)) != NOERROR) return st;
    at += n;
  }
  return NOERROR;
}

/* The test hook's largest piece handed to a callback; 0: as read. */
std::atomic<DWORD> handOutLimit{0};

/* Hands bytes to the callback, in pieces no larger than the hook allows. */
STATUS handOut(const BYTE* p, DWORD n, NOTEEXTRACTCALLBACK callback, void* param) {
  const DWORD limit = handOutLimit.load();
  if (limit == 0) return callback(p, n, param);
  for (DWORD at = 0; at < n; at += limit) {
    STATUS st = callback(p + at, n - at < limit ? n - at : limit, param);
    if (st != NOERROR) return st;
  }
  return NOERROR;
}

STATUS extractRaw(const Attachment& a, DWORD stored, NOTEEXTRACTCALLBACK callback, void* param) {
  DWORD want = a.object.FileSize;
  DWORD give = stored < want ? stored : want;
  STATUS st = readPieces(a, give,
                         [&](const BYTE* p, DWORD n) { return handOut(p, n, callback, param); });
  if (st != NOERROR) return st;
  return give == want ? NOERROR : ERR_GENERAL;
}

/* Inflates the stored bytes; *badStream is set when the bytes are not a
 * compressed stream at all (nothing was handed out yet). */
STATUS extractInflated(const Attachment& a, DWORD stored, NOTEEXTRACTCALLBACK callback, void* param,
                       bool* badStream) {
  *badStream = false;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return ERR_MEMORY;
  std::vector<BYTE> out(kPiece);
  uint64_t total = 0;
  bool ended = false;
  STATUS st = readPieces(a, stored, [&](const BYTE* p, DWORD n) -> STATUS {
    if (ended) return NOERROR;  // bytes after the stream end are ignored
    z.next_in = const_cast<BYTE*>(p);
    z.avail_in = n;
    while (z.avail_in > 0 && !ended) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      int rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR) {
        *badStream = total == 0 && rc != Z_MEM_ERROR;
        return rc == Z_MEM_ERROR ? ERR_MEMORY : ERR_GENERAL;
      }
      size_t produced = out.size() - z.avail_out;
      if (total + produced > a.object.FileSize) return ERR_GENERAL;  // more than the file holds
      if (produced) {
        total += produced;
        STATUS cb = handOut(out.data(), static_cast<DWORD>(produced), callback, param);
        if (cb != NOERROR) return cb;
      }
      if (rc == Z_STREAM_END) ended = true;
      else if (rc == Z_BUF_ERROR && produced == 0) break;
    }
    return NOERROR;
  });
  inflateEnd(&z);
  if (st != NOERROR) return st;
  return ended && total == a.object.FileSize ? NOERROR : ERR_GENERAL;
}

STATUS extract(NOTEHANDLE hNote, BLOCKID item, DWORD flags, NOTEEXTRACTCALLBACK callback, void* param) {
  if (callback == nullptr) return ERR_BAD_ARGUMENT;
  Attachment a;
  STATUS st = findAttachment(hNote, item, &a);
  if (st != NOERROR) return st;
  DWORD stored = 0;
  if (PendingRef held = unsavedObject(*a.db, a.object.Header.RRV)) a.unsaved = held->unsavedBytes();
  if (a.unsaved) {
    stored = static_cast<DWORD>(a.unsaved->size());
  } else {
    std::lock_guard<std::recursive_mutex> lock(a.db->mutex);
    st = objectSize(*a.db, a.object.Header.RRV, &stored, nullptr, nullptr);
  }
  if (st != NOERROR) return st;
  switch (a.object.CompressionType) {
    case COMPRESS_NONE:
      return extractRaw(a, stored, callback, param);
    case COMPRESS_DEFLATE: {
      bool badStream = false;
      st = extractInflated(a, stored, callback, param, &badStream);
      if (st != NOERROR && badStream && (flags & EXTRACT_RAW_IF_NOT_COMPRESSED))
        return extractRaw(a, stored, callback, param);
      return st;
    }
    default:
      return ERR_NOT_SUPPORTED;
  }
}

STATUS writeToFile(const BYTE* bytes, DWORD length, void* param) {
  return fwrite(bytes, 1, length, static_cast<FILE*>(param)) == length ? NOERROR : ERR_IO;
}

STATUS extractToFile(NOTEHANDLE hNote, BLOCKID item, const char* fileName, DWORD flags) {
  if (fileName == nullptr || *fileName == '\0') return ERR_BAD_ARGUMENT;
  Attachment probe;
  STATUS st = findAttachment(hNote, item, &probe);  // before the file is touched
  if (st != NOERROR) return st;
  FILE* f = fopen(fileName, "wb");
  if (f == nullptr) return ERR_CREATE;
  st = extract(hNote, item, flags, writeToFile, f);
  if (fclose(f) != 0 && st == NOERROR) st = ERR_IO;
  if (st != NOERROR) remove(fileName);  // no partial file that looks complete
  return st;
}

}  // namespace

namespace qxp::nsf {

STATUS readObjectWhole(DbFile& db, DWORD id, std::string* data, WORD* noteClass, WORD* privileges) {
  if (PendingRef held = unsavedObject(db, id)) {
    if (std::shared_ptr<const HeldBytes> bytes = held->unsavedBytes()) {
      data->assign(bytes->data(), bytes->size());
      if (noteClass) *noteClass = NOTE_CLASS_DOCUMENT;
      if (privileges) *privileges = 0;
      return NOERROR;
    }
  }
  std::lock_guard<std::recursive_mutex> lock(db.mutex);
  Stmt s(db.conn, "SELECT data, class, privileges FROM objects WHERE object_id = ?");
  s.bindInt(1, id);
  int rc = s.step();
  if (rc == SQLITE_DONE) return ERR_NOEXIST;
  if (rc != SQLITE_ROW) return sqlStatus(rc, db.conn, "reading an object");
  *data = s.colString(0);
  if (noteClass) *noteClass = static_cast<WORD>(s.colInt(1));
  if (privileges) *privileges = static_cast<WORD>(s.colInt(2));
  return NOERROR;
}

/* While it lives, commits of the connection leave the log unsynced, when the
 * file keeps a write-ahead log: such a commit is whole or absent after a
 * crash, and the next synced commit on the file (which syncs the whole log)
 * makes it durable too. Outside a transaction only. */
class UnsyncedCommits {
 public:
  explicit UnsyncedCommits(sqlite3* conn) : conn_(conn) {
    Stmt mode(conn_, "PRAGMA journal_mode");
    if (mode.step() != SQLITE_ROW || mode.colString(0) != "wal") return;
    Stmt normal(conn_, "PRAGMA synchronous=NORMAL");
    active_ = normal.step() == SQLITE_DONE;
  }
  ~UnsyncedCommits() {
    if (!active_) return;
    Stmt full(conn_, "PRAGMA synchronous=FULL");
    full.step();
  }
  UnsyncedCommits(const UnsyncedCommits&) = delete;
  UnsyncedCommits& operator=(const UnsyncedCommits&) = delete;

 private:
  sqlite3* conn_;
  bool active_ = false;
};

STATUS insertObject(DbFile& db, const std::string& data, WORD noteClass, WORD privileges, DWORD* retId) {
  return insertObject(db, data.data(), data.size(), noteClass, privileges, retId);
}

STATUS insertObject(DbFile& db, const void* data, size_t size, WORD noteClass, WORD privileges, DWORD* retId) {
  Stmt s(db.conn, "INSERT INTO objects(class, privileges, data) VALUES (?, ?, ?)");
  s.bindInt(1, noteClass).bindInt(2, privileges).bindBlobInPlace(3, data, size);
  int rc = s.step();
  if (rc != SQLITE_DONE) return sqlStatus(rc, db.conn, "adding an object");
  *retId = static_cast<DWORD>(sqlite3_last_insert_rowid(db.conn));
  return NOERROR;
}

STATUS freeUnreferencedObjects(DbFile& db, const std::vector<DWORD>& candidates) {
  std::set<DWORD> unique(candidates.begin(), candidates.end());
  Stmt s(db.conn,
         "DELETE FROM objects WHERE object_id = ? AND NOT EXISTS (SELECT 1 FROM items WHERE object_id = ?)");
  for (DWORD id : unique) {
    s.reset();
    s.bindInt(1, id).bindInt(2, id);
    int rc = s.step();
    if (rc != SQLITE_DONE) return sqlStatus(rc, db.conn, "freeing an object");
    if (sqlite3_changes(db.conn) != 0) {
      STATUS st = clearPending(db, id);  // a detached attachment that was never saved
      if (st != NOERROR) return st;
    }
  }
  return NOERROR;
}

STATUS insertObjectAs(DbFile& db, DWORD id, std::string_view data, WORD noteClass, WORD privileges) {
  Stmt s(db.conn, "INSERT INTO objects(object_id, class, privileges, data) VALUES (?, ?, ?, ?)");
  s.bindInt(1, id).bindInt(2, noteClass).bindInt(3, privileges).bindBlobInPlace(4, data.data(), data.size());
  int rc = s.step();
  return rc == SQLITE_DONE ? NOERROR : sqlStatus(rc, db.conn, "adding an object");
}

STATUS reserveObjectId(DbFile& db, DWORD* id) {
  const unsigned generation = forkGeneration();
  ReservedBlocks& blocks = reservedBlocks();
  {
    std::lock_guard<std::mutex> lock(blocks.mutex);
    ReservedIds& mine = blocks.byFile[{db.dev, db.ino, db.replicaId}];
    if (mine.generation == generation && mine.next < mine.end) {
      *id = mine.next++;
      return NOERROR;
    }
  }
  // A new block. The blocks' lock is not held across the commit (another
  // file's attach need not wait): two threads may take a block each, and
  // the later one wins, the other's ids staying unused.
  std::lock_guard<std::recursive_mutex> lock(db.mutex);
  int64_t base = 0;
  {
    // Unsynced: a save that uses one of the ids commits after this in the
    // same log, and its sync makes this durable too; a crash before any
    // later sync loses the block with every use of it.
    UnsyncedCommits unsynced(db.conn);
    Txn txn(db, true);
    STATUS st = txn.status();
    if (st != NOERROR) return st;
    // The next id the table would give: past the sequence and every row.
    Stmt last(db.conn,
              "SELECT max(ifnull((SELECT seq FROM sqlite_sequence WHERE name = 'objects'), 0),"
              " ifnull((SELECT max(object_id) FROM objects), 0))");
    int rc = last.step();
    if (rc != SQLITE_ROW) return sqlStatus(rc, db.conn, "reserving object ids");
    base = last.colInt(0);
    const int64_t end = base + kReservedIdBlock;
    if (end > static_cast<int64_t>(0xFFFFFFFFu)) return ERR_TOO_BIG;
    Stmt bump(db.conn, "UPDATE sqlite_sequence SET seq = ? WHERE name = 'objects'");
    bump.bindInt(1, end);
    if ((rc = bump.step()) != SQLITE_DONE) return sqlStatus(rc, db.conn, "reserving object ids");
    if (sqlite3_changes(db.conn) == 0) {
      Stmt first(db.conn, "INSERT INTO sqlite_sequence(name, seq) VALUES ('objects', ?)");
      first.bindInt(1, end);
      if ((rc = first.step()) != SQLITE_DONE) return sqlStatus(rc, db.conn, "reserving object ids");
    }
    if ((st = txn.commit()) != NOERROR) return st;
  }
  std::lock_guard<std::mutex> guard(blocks.mutex);
  ReservedIds& mine = blocks.byFile[{db.dev, db.ino, db.replicaId}];
  mine.next = static_cast<DWORD>(base + 1);
  mine.end = static_cast<DWORD>(base + kReservedIdBlock + 1);
  mine.generation = generation;
  *id = mine.next++;
  return NOERROR;
}

bool storedAs(DbFile& db, DWORD id, std::string_view data) {
  Stmt s(db.conn, "SELECT data = ? FROM objects WHERE object_id = ?");
  s.bindBlobInPlace(1, data.data(), data.size()).bindInt(2, id);
  return s.step() == SQLITE_ROW && s.colInt(0) == 1;
}

PendingRef unsavedObject(const DbFile& db, DWORD id) {
  HeldObjects& heldAll = heldObjects();
  std::lock_guard<std::mutex> lock(heldAll.mutex);
  if (heldAll.byId.empty()) return nullptr;
  auto it = heldAll.byId.find({db.dev, db.ino, id});
  if (it == heldAll.byId.end()) return nullptr;
  PendingRef held = it->second->weak_from_this().lock();
  return held && held->unsavedBytes() ? held : nullptr;
}

PendingObject::PendingObject(DbRef file, DWORD objectId) : db(std::move(file)), id(objectId), held(false) {
  LiveObjects& live = liveObjects();
  std::lock_guard<std::mutex> lock(live.mutex);
  ++live.held[{db->dev, db->ino, id}];
}

PendingObject::PendingObject(DbRef file, DWORD objectId, std::shared_ptr<const HeldBytes> bytes)
    : db(std::move(file)), id(objectId), held(true), bytes_(std::move(bytes)) {
  HeldObjects& heldAll = heldObjects();
  std::lock_guard<std::mutex> lock(heldAll.mutex);
  heldAll.byId[{db->dev, db->ino, id}] = this;
}

std::shared_ptr<const HeldBytes> PendingObject::unsavedBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

void PendingObject::dropBytes() {
  std::shared_ptr<const HeldBytes> gone;
  std::lock_guard<std::mutex> lock(mutex_);
  gone.swap(bytes_);
}

void PendingObject::replaceBytes(std::shared_ptr<const HeldBytes> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bytes_) bytes_ = std::move(bytes);
}

PendingObject::~PendingObject() {
  if (held) {
    // Nothing of it is in the file unless a save stored it, and then that
    // save refers to it.
    HeldObjects& heldAll = heldObjects();
    std::lock_guard<std::mutex> lock(heldAll.mutex);
    auto it = heldAll.byId.find({db->dev, db->ino, id});
    if (it != heldAll.byId.end() && it->second == this) heldAll.byId.erase(it);
    return;
  }
  {
    LiveObjects& live = liveObjects();
    std::lock_guard<std::mutex> lock(live.mutex);
    auto it = live.held.find({db->dev, db->ino, id});
    if (it != live.held.end() && --it->second == 0) live.held.erase(it);
  }
  // The last note holding it is gone: unless a save stored a reference and
  // cleared the mark, nothing will ever refer to the object.
  std::lock_guard<std::recursive_mutex> lock(db->mutex);
  {
    Stmt s(db->conn, "SELECT 1 FROM pending WHERE object_id = ?");
    s.bindInt(1, id);
    if (s.step() != SQLITE_ROW) return;  // saved, or already swept
  }
  Txn txn(*db, true);
  bool freed = false;
  STATUS st = txn.status();
  if (st == NOERROR) st = freeIfPending(*db, id, -1, &freed);
  if (st == NOERROR) st = txn.commit();
  if (st != NOERROR)
    AddInLogMessageText("Database storage: the object %lu of a note closed unsaved stays in %s until it is swept", st,
                        static_cast<unsigned long>(id), db->relPath.c_str());
}

STATUS markPending(DbFile& db, DWORD id, const UNID* note) {
  Stmt s(db.conn, "INSERT OR REPLACE INTO pending(object_id, note_unid, marked) VALUES (?, ?, ?)");
  s.bindInt(1, id);
  if (note)
    s.bindBlob(2, unidBlob(*note));
  else
    s.bindNull(2);
  s.bindInt(3, pendingClock());
  int rc = s.step();
  return rc == SQLITE_DONE ? NOERROR : sqlStatus(rc, db.conn, "marking an object pending");
}

STATUS clearPending(DbFile& db, DWORD id) {
  Stmt s(db.conn, "DELETE FROM pending WHERE object_id = ?");
  s.bindInt(1, id);
  int rc = s.step();
  return rc == SQLITE_DONE ? NOERROR : sqlStatus(rc, db.conn, "clearing a pending mark");
}

void sweepPendingObjects(DbFile& db) {
  std::lock_guard<std::recursive_mutex> lock(db.mutex);
  const int64_t cutoff = pendingClock() - kPendingMaxAge - 1;  // marks more than an hour old
  std::vector<DWORD> stale;
  {
    Stmt s(db.conn, "SELECT object_id FROM pending WHERE marked <= ?");
    if (s.prepareCode() != SQLITE_OK) {
      // A file made before pending marks existed: it has none yet.
      if (!hasPendingTable(db)) ensurePendingTable(db);
      return;
    }
    s.bindInt(1, cutoff);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
      DWORD id = static_cast<DWORD>(s.colInt(0));
      if (!heldHere(db, id)) stale.push_back(id);
    }
    if (rc != SQLITE_DONE) {
      sqlStatus(rc, db.conn, "looking for stale pending objects");
      return;
    }
  }
  if (stale.empty()) return;
  Txn txn(db, true);
  STATUS st = txn.status();
  std::vector<qxp::FreedObject> swept;
  for (DWORD id : stale) {
    bool freed = false;
    qxp::FreedObject info;
    if (st == NOERROR) st = freeIfPending(db, id, cutoff, &freed, &info);
    if (freed) swept.push_back(info);
  }
  if (st == NOERROR) st = txn.commit();
  if (st != NOERROR) {
    AddInLogMessageText("Database storage: objects left unsaved in %s could not be freed now", st, db.relPath.c_str());
  } else if (!swept.empty()) {
    AddInLogMessageText("Database storage: freed %lu object(s) of notes never saved in %s", NOERROR,
                        static_cast<unsigned long>(swept.size()), db.relPath.c_str());
    db.sweptAtOpen = std::move(swept);
  }
}

}  // namespace qxp::nsf

STATUS NSFDbAllocObject(DBHANDLE hDB, DWORD size, WORD noteClass, WORD privileges, DWORD* retObjectID) {
  if (retObjectID == nullptr) return ERR_BAD_ARGUMENT;
  *retObjectID = 0;
  if (size > OBJECT_SIZE_MAX) return ERR_TOO_BIG;
  DbRef db;
  STATUS st = dbOfHandle(hDB, &db);
  if (st != NOERROR) return st;
  std::lock_guard<std::recursive_mutex> lock(db->mutex);
  Txn txn(*db, true);
  if ((st = txn.status()) != NOERROR) return st;
  Stmt s(db->conn, "INSERT INTO objects(class, privileges, data) VALUES (?, ?, zeroblob(?))");
  s.bindInt(1, noteClass).bindInt(2, privileges).bindInt(3, size);
  int rc = s.step();
  if (rc != SQLITE_DONE) return sqlStatus(rc, db->conn, "allocating an object");
  DWORD id = static_cast<DWORD>(sqlite3_last_insert_rowid(db->conn));
  // No note is known yet: a save that refers to it clears the mark, else the
  // sweep of stale marks frees it.
  if ((st = markPending(*db, id, nullptr)) != NOERROR) return st;
  if ((st = txn.commit()) != NOERROR) return st;
  *retObjectID = id;
  return NOERROR;
}

STATUS NSFDbWriteObject(DBHANDLE hDB, DWORD objectID, DHANDLE hBuffer, DWORD offset, DWORD length) {
  DbRef db;
  STATUS st = dbOfHandle(hDB, &db);
  if (st != NOERROR) return st;
  DWORD bufferSize = 0;
  if (OSMemGetSize(hBuffer, &bufferSize) != NOERROR) return ERR_BAD_HANDLE;
  if (length > bufferSize) return ERR_BAD_ARGUMENT;
  const void* data = OSLockObject(hBuffer);
  if (data == nullptr) return ERR_BAD_HANDLE;
  if (PendingRef held = unsavedObject(*db, objectID)) {
    // An object held for a note's save: changed in memory, stored by the save.
    std::shared_ptr<const HeldBytes> bytes = held->unsavedBytes();
    if (bytes) {
      if (static_cast<uint64_t>(offset) + length > bytes->size()) {
        st = ERR_BAD_ARGUMENT;
      } else {
        std::unique_ptr<char[]> changed(new (std::nothrow) char[bytes->size() + 1]);
        if (!changed) {
          st = ERR_MEMORY;
        } else {
          memcpy(changed.get(), bytes->data(), bytes->size());
          if (length) memcpy(changed.get() + offset, data, length);
          held->replaceBytes(std::make_shared<const HeldBytes>(std::move(changed), bytes->size()));
        }
      }
      OSUnlockObject(hBuffer);
      return st;
    }
  }
  {
    std::lock_guard<std::recursive_mutex> lock(db->mutex);
    Txn txn(*db, true);
    st = txn.status();
    sqlite3_blob* blob = nullptr;
    if (st == NOERROR) {
      int rc = sqlite3_blob_open(db->conn, "main", "objects", "data", objectID, 1, &blob);
      if (rc != SQLITE_OK)
        st = (rc & 0xFF) == SQLITE_ERROR ? ERR_NOEXIST : sqlStatus(rc, db->conn, "opening an object");
      else if (static_cast<uint64_t>(offset) + length > static_cast<uint64_t>(sqlite3_blob_bytes(blob)))
        st = ERR_BAD_ARGUMENT;
      else if (length && (rc = sqlite3_blob_write(blob, data, static_cast<int>(length), static_cast<int>(offset))) !=
                             SQLITE_OK)
        st = sqlStatus(rc, db->conn, "writing an object");
      sqlite3_blob_close(blob);
    }
    if (st == NOERROR) st = txn.commit();
  }
  OSUnlockObject(hBuffer);
  return st;
}

STATUS NSFDbReadObject(DBHANDLE hDB, DWORD objectID, DWORD offset, DWORD length, DHANDLE* rethBuffer) {
  if (rethBuffer == nullptr) return ERR_BAD_ARGUMENT;
  *rethBuffer = NULLHANDLE;
  DbRef db;
  STATUS st = dbOfHandle(hDB, &db);
  if (st != NOERROR) return st;
  DWORD size;
  {
    std::lock_guard<std::recursive_mutex> lock(db->mutex);
    st = objectSize(*db, objectID, &size, nullptr, nullptr);
  }
  if (st != NOERROR) return st;
  if (offset > size) return ERR_BAD_ARGUMENT;
  if (length == 0xFFFFFFFFu) length = size - offset;
  if (length > size - offset) return ERR_BAD_ARGUMENT;
  DHANDLE h;
  if ((st = OSMemAlloc(0, length, &h)) != NOERROR) return st;
  void* p = OSLockObject(h);
  st = readRange(*db, objectID, offset, length, p);
  OSUnlockObject(h);
  if (st != NOERROR) {
    OSMemFree(h);
    return st;
  }
  *rethBuffer = h;
  return NOERROR;
}

STATUS NSFDbFreeObject(DBHANDLE hDB, DWORD objectID) {
  DbRef db;
  STATUS st = dbOfHandle(hDB, &db);
  if (st != NOERROR) return st;
  std::lock_guard<std::recursive_mutex> lock(db->mutex);
  // A stored note still refers to it, or an open note will with its save:
  // freeing it would break that note.
  if (unsavedObject(*db, objectID) || isReferenced(*db, objectID)) return ERR_BAD_ARGUMENT;
  Stmt s(db->conn, "DELETE FROM objects WHERE object_id = ?");
  s.bindInt(1, objectID);
  int rc = s.step();
  if (rc != SQLITE_DONE) return sqlStatus(rc, db->conn, "freeing an object");
  if (sqlite3_changes(db->conn) == 0) return ERR_NOEXIST;
  clearPending(*db, objectID);
  return NOERROR;
}

STATUS NSFDbGetObjectSize(DBHANDLE hDB, DWORD objectID, WORD objectType, DWORD* retSize, WORD* retClass,
                          WORD* retPrivileges) {
  DbRef db;
  STATUS st = dbOfHandle(hDB, &db);
  if (st != NOERROR) return st;
  std::lock_guard<std::recursive_mutex> lock(db->mutex);
  return objectSize(*db, objectID, retSize, retClass, retPrivileges);
}

/* An attached object of this size or more checkpoints the log after its
 * commit: a megabyte is 256 pages of a log that checkpoints at 1,000. */
constexpr size_t kCheckpointedObjectBytes = 1 << 20;

namespace {

/* Where the last part of an LMBCS path begins. The path is read by whole
 * characters: a trail byte of a double-byte character may be 0x5C or 0x2F,
 * which is no separator there. */
size_t lastPathPart(const std::string& path) {
  const std::string padded = path + std::string(3, '\0');  // a cut group reads no further
  const NLS_PINFO lmbcs = OSGetLMBCSCLS();
  size_t start = 0;
  for (size_t at = 0; at < path.size();) {
    WORD n = 1;
    if (NLS_string_bytes(reinterpret_cast<const BYTE*>(padded.data() + at), 1, &n, lmbcs) != NLS_SUCCESS || n == 0)
      n = 1;
    if (n == 1 && (path[at] == '/' || path[at] == '\\')) start = at + 1;
    at += n;
  }
  return start;
}

}  // namespace

STATUS NSFNoteAttachFile(NOTEHANDLE hNote, const char* itemName, WORD itemNameLength, const char* fileName,
                         const char* origPathName, WORD encodingType) {
  STATUS st = checkName(itemName, itemNameLength);
  if (st != NOERROR) return st;
  if (fileName == nullptr || *fileName == '\0') return ERR_BAD_ARGUMENT;
  WORD compression = encodingType & 0x00FF;
  if (compression != 0 && compression != ATTACH_DEFLATE) return ERR_BAD_ARGUMENT;
  WORD host = (encodingType & HOST_MASK) == ATTACH_STREAM_SPILL ? HOST_STREAM : HOST_FILE;
  std::string stored = origPathName && *origPathName ? origPathName : fileName;
  stored.erase(0, lastPathPart(stored));
  // "." and ".." would name a directory to whoever writes the file out.
  if (stored.empty() || stored.size() > kStoredNameMax || stored == "." || stored == "..") return ERR_BAD_ARGUMENT;

  NoteRef note = noteOfHandle(hNote);
  if (!note) return ERR_BAD_HANDLE;
  DbRef db;
  UNID noteUnid;
  {
    std::lock_guard<std::mutex> lock(note->mutex);
    db = note->db;
    noteUnid = UNID{note->oid.File, note->oid.Note};
  }
  if (!db || db->directory) return ERR_BAD_ARGUMENT;

  struct stat info;
  FileBytes bytes;
  st = readFileToAttach(fileName, &bytes, &info);
  if (st != NOERROR) return st;
  const DWORD fileSize = static_cast<DWORD>(bytes.size);
  const size_t size = bytes.size;
  // The compressed form goes into a buffer that is not cleared first: every
  // byte used is written by the compressor.
  const char* data = bytes.data.get();
  size_t dataSize = size;
  std::unique_ptr<Bytef[]> packed;
  if (compression == ATTACH_DEFLATE) {
    uLongf bound = compressBound(static_cast<uLong>(size));
    packed.reset(new (std::nothrow) Bytef[bound]);
    if (!packed || compress2(packed.get(), &bound, reinterpret_cast<const Bytef*>(data), static_cast<uLong>(size),
                             Z_DEFAULT_COMPRESSION) != Z_OK)
      return ERR_MEMORY;
    if (bound < size) {
      data = reinterpret_cast<const char*>(packed.get());
      dataSize = bound;
    } else {
      // Deflating did not make it smaller (a small or already compressed
      // file): stored as it is, since a reader takes a compressed object
      // that is not smaller than its file for a damaged one.
      compression = 0;
      packed.reset();
    }
  }

  DWORD objectId = 0;
  PendingRef pending;
  if (dataSize < kCheckpointedObjectBytes) {
    // The object goes with the note's save, in its transaction: one commit
    // and one sync for both, and nothing in the file if the save never
    // comes. Its id is fixed now, so readers of the open note find it.
    if ((st = reserveObjectId(*db, &objectId)) != NOERROR) return st;
    // The file's bytes are held in the buffer they were read into; packed
    // ones are copied out of the compressor's larger buffer.
    std::unique_ptr<char[]> buffer;
    if (packed) {
      buffer.reset(new (std::nothrow) char[dataSize + 1]);
      if (!buffer) return ERR_MEMORY;
      memcpy(buffer.get(), data, dataSize);
      packed.reset();
      bytes.data.reset();
    } else {
      buffer = std::move(bytes.data);
    }
    pending =
        std::make_shared<PendingObject>(db, objectId, std::make_shared<const HeldBytes>(std::move(buffer), dataSize));
  }
  // A large object is written now, so that a note does not hold it in
  // memory until its save: it carries a pending mark until then, so that
  // it is freed if that save never comes. Without the save the object is of
  // no use, so its commit does not sync the log: the save's sync makes both
  // durable at once, and a crash before it loses the object with its mark
  // or leaves both.
  if (!pending) {
    std::lock_guard<std::recursive_mutex> lock(db->mutex);
    UnsyncedCommits unsynced(db->conn);
    Txn txn(*db, true);
    st = txn.status();
    if (st == NOERROR) st = insertObject(*db, data, dataSize, NOTE_CLASS_DOCUMENT, 0, &objectId);
    if (st == NOERROR) st = markPending(*db, objectId, &noteUnid);
    if (st == NOERROR) st = txn.commit();
    // A large object's pages are copied from the log into the file now, by
    // the attach that wrote them: left in the log, they would be copied by
    // whichever commit next passes the log's limit, an unrelated small
    // message's, and an attach's cost would depend on how full the log was.
    if (st == NOERROR && dataSize >= kCheckpointedObjectBytes)
      sqlite3_wal_checkpoint_v2(db->conn, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  if (st != NOERROR) return st;
  if (!pending) pending = std::make_shared<PendingObject>(db, objectId);  // frees the object on any failure below

  FILEOBJECT fo{};
  fo.Header.ObjectType = OBJECT_FILE;
  fo.Header.RRV = objectId;
  fo.FileNameLength = static_cast<WORD>(stored.size());
  fo.HostType = host;
  fo.CompressionType = compression == ATTACH_DEFLATE ? COMPRESS_DEFLATE : COMPRESS_NONE;
  fo.FileSize = fileSize;
  fo.FileCreated = fromUnixTime(info.st_ctime);
  fo.FileModified = fromUnixTime(info.st_mtime);
  std::string value(2 + ODS_FILEOBJECT_SIZE, '\0');
  qxp::putU16(value.data(), 0, TYPE_OBJECT);
  void* p = value.data() + 2;
  ODSWriteMemory(&p, _FILEOBJECT, &fo, 1);
  value += stored;

  DHANDLE block;
  st = makeRawValueBlock(value.data(), static_cast<DWORD>(value.size()), &block);
  if (st != NOERROR) return st;
  std::lock_guard<std::mutex> lock(note->mutex);
  addItem(*note, std::string(itemName, itemNameLength), kAttachFlags, TYPE_OBJECT, block,
          static_cast<DWORD>(value.size()), db);
  note->attached.push_back(std::move(pending));
  return NOERROR;
}

STATUS NSFNoteExtractFile(NOTEHANDLE hNote, BLOCKID item, const char* fileName, const ENCRYPTION_KEY* key) {
  return extractToFile(hNote, item, fileName, 0);
}

STATUS NSFNoteExtractFileExt(NOTEHANDLE hNote, BLOCKID item, const char* fileName, const ENCRYPTION_KEY* key,
                             DWORD flags) {
  return extractToFile(hNote, item, fileName, flags);
}

STATUS NSFNoteExtractWithCallback(NOTEHANDLE hNote, BLOCKID item, const ENCRYPTION_KEY* key, WORD flags,
                                  NOTEEXTRACTCALLBACK callback, void* param) {
  return extract(hNote, item, flags, callback, param);
}

STATUS NSFNoteDetachFile(NOTEHANDLE hNote, BLOCKID item) {
  NoteRef note = noteOfHandle(hNote);
  if (!note) return ERR_BAD_HANDLE;
  std::lock_guard<std::mutex> lock(note->mutex);
  int at = itemIndex(*note, hNote, item);
  if (at < 0) return ERR_BAD_ARGUMENT;
  ItemRec& it = note->items[at];
  std::string bytes = itemBytes(it);
  DWORD objectId = objectIdOfValue(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
  if (objectId == 0) return ERR_BAD_ARGUMENT;
  note->pendingFrees.emplace_back(it.objectDb ? it.objectDb : note->db, objectId);
  freeItem(it);
  note->items.erase(note->items.begin() + at);
  return NOERROR;
}

namespace qxp {

void setExtractPieceLimit(DWORD bytes) { handOutLimit.store(bytes); }

STATUS attachmentInfo(NOTEHANDLE hNote, BLOCKID item, FILEOBJECT* retObject, char* retName, WORD nameBufLen) {
  if (retName && nameBufLen) retName[0] = '\0';
  Attachment a;
  STATUS st = findAttachment(hNote, item, &a);
  if (st != NOERROR) return st;
  if (retObject) *retObject = a.object;
  if (retName && nameBufLen) {
    size_t n = a.name.size() < static_cast<size_t>(nameBufLen - 1) ? a.name.size() : nameBufLen - 1u;
    memcpy(retName, a.name.data(), n);
    retName[n] = '\0';
  }
  return NOERROR;
}

STATUS compactObjects(DBHANDLE hDB, BOOL all, CompactReport* report) {
  if (report == nullptr) return ERR_BAD_ARGUMENT;
  *report = CompactReport();
  DbRef db;
  STATUS st = dbOfHandle(hDB, &db);
  if (st != NOERROR) return st;
  std::lock_guard<std::recursive_mutex> lock(db->mutex);
  if (!hasPendingTable(*db) && (st = ensurePendingTable(*db)) != NOERROR) return st;
  const int64_t clock = pendingClock();
  const int64_t cutoff = clock - kPendingMaxAge - 1;
  Txn txn(*db, true);
  if ((st = txn.status()) != NOERROR) return st;
  std::vector<FreedObject> doomed;
  {
    Stmt s(db->conn,
           "SELECT o.object_id, length(o.data), p.object_id IS NOT NULL, p.note_unid, p.marked FROM objects o"
           " LEFT JOIN pending p ON p.object_id = o.object_id"
           " WHERE NOT EXISTS (SELECT 1 FROM items i WHERE i.object_id = o.object_id) ORDER BY o.object_id");
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
      FreedObject f;
      f.id = static_cast<DWORD>(s.colInt(0));
      f.size = static_cast<DWORD>(s.colInt(1));
      f.pending = s.colInt(2) != 0;
      if (f.pending) {
        int64_t marked = s.colInt(4);
        f.forNote = !s.colNull(3) && s.colBytes(3) == 16;
        if (f.forNote) f.note = unidFromBlob(s.colBlob(3), s.colBytes(3));
        f.ageSeconds = static_cast<DWORD>(clock > marked ? clock - marked : 0);
        if ((!all && marked > cutoff) || heldHere(*db, f.id)) {
          ++report->keptPending;
          continue;
        }
      }
      doomed.push_back(f);
    }
    if (rc != SQLITE_DONE) return sqlStatus(rc, db->conn, "looking for orphaned objects");
  }
  Stmt del(db->conn, "DELETE FROM objects WHERE object_id = ?");
  for (const FreedObject& f : doomed) {
    del.reset();
    del.bindInt(1, f.id);
    int rc = del.step();
    if (rc != SQLITE_DONE) return sqlStatus(rc, db->conn, "freeing an orphaned object");
    if ((st = clearPending(*db, f.id)) != NOERROR) return st;
  }
  Stmt dangling(db->conn,
                "DELETE FROM pending WHERE NOT EXISTS (SELECT 1 FROM objects o WHERE o.object_id = pending.object_id)");
  int rc = dangling.step();
  if (rc != SQLITE_DONE) return sqlStatus(rc, db->conn, "dropping marks of freed objects");
  if ((st = txn.commit()) != NOERROR) return st;
  // What the open of this handle already swept is reported too.
  report->freed = db->sweptAtOpen;
  db->sweptAtOpen.clear();
  report->freed.insert(report->freed.end(), doomed.begin(), doomed.end());
  return NOERROR;
}

}  // namespace qxp
