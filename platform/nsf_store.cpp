/*
 * The storage layer's file access: resolving database paths inside the data
 * directory, opening and creating the SQLite files (built under a temporary
 * name and put in place whole), statements, transactions, and the canonical
 * forms of TIMEDATE and UNID.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/nsf_internal.h"
#include "platform/standin/addin.h"
#include "platform/standin/handles.h"
#include "platform/standin/osenv.h"
#include "platform/standin/timedate.h"

namespace fs = std::filesystem;

namespace qxp::nsf {

/* ---- canonical forms ---- */

std::string timeBlob(const TIMEDATE& t) {
  std::string b(8, '\0');
  putTimeDate(b.data(), 0, t);
  return b;
}

TIMEDATE timeFromBlob(const void* p, int bytes) {
  if (p == nullptr || bytes < 8) return TIMEDATE{{0, 0}};
  return getTimeDate(p, 0);
}

std::string unidBlob(const UNID& u) {
  std::string b(16, '\0');
  putUnid(b.data(), 0, u);
  return b;
}

UNID unidFromBlob(const void* p, int bytes) {
  if (p == nullptr || bytes < 16) return UNID{};
  return getUnid(p, 0);
}

TIMEDATE now() {
  TIMEDATE t;
  OSCurrentTIMEDATE(&t);
  return t;
}

int64_t pendingClock() {
  TIMEDATE t = now();
  return static_cast<int64_t>(t.Innards[1] & 0xFFFFFF) * 86400 + t.Innards[0] / 100;
}

uint64_t randomBits() {
  uint64_t v = 0;
  size_t got = 0;
  while (got < sizeof v) {
    ssize_t n = getrandom(reinterpret_cast<char*>(&v) + got, sizeof v - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // No kernel randomness: fall back to clock, pid and a counter; still unique per process.
      static std::atomic<uint64_t> counter{0};
      timespec ts;
      clock_gettime(CLOCK_REALTIME, &ts);
      v ^= (static_cast<uint64_t>(ts.tv_nsec) << 20) ^ static_cast<uint64_t>(ts.tv_sec) ^
           (static_cast<uint64_t>(getpid()) << 40) ^ (++counter * 0x9E3779B97F4A7C15ull);
      break;
    }
  }
  return v;
}

UNID newUnid() {
  uint64_t r = randomBits();
  UNID u;
  u.File.Innards[0] = static_cast<DWORD>(r);
  u.File.Innards[1] = static_cast<DWORD>(r >> 32);
  u.Note = now();
  return u;
}

/* ---- statements ---- */

namespace {

/* Statements once prepared wait here, reset, for the next use of the same
 * text on the same connection: parsing the SQL again for every note saved
 * cost more than the save. A statement in use is out of the cache, so two
 * live uses of one text get two statements. */
struct SqlHash {
  using is_transparent = void;
  size_t operator()(std::string_view sql) const { return std::hash<std::string_view>()(sql); }
};

/* A connection's idle statements by text; looked up without copying the
 * text, and emptied lists are kept, so a note open allocates nothing here. */
struct IdleStatements {
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>, SqlHash, std::equal_to<>> byText;
  size_t count = 0;
};

struct StatementCache {
  std::mutex mutex;
  std::unordered_map<sqlite3*, IdleStatements> idle;
};

StatementCache& statementCache() {
  static StatementCache* cache = new StatementCache;  // outlives every connection
  return *cache;
}

// Statements kept per connection; texts beyond it are finalised after use.
constexpr size_t kIdleStatementsMax = 256;

}  // namespace

int closeConnection(sqlite3* db) {
  if (!db) return SQLITE_OK;
  StatementCache& cache = statementCache();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto it = cache.idle.find(db);
    if (it != cache.idle.end()) {
      for (auto& entry : it->second.byText)
        for (sqlite3_stmt* stmt : entry.second) sqlite3_finalize(stmt);
      cache.idle.erase(it);
    }
  }
  return sqlite3_close_v2(db);
}

Stmt::Stmt(sqlite3* db, const char* sql) : db_(db) { takeIdle(sql); }

Stmt::Stmt(sqlite3* db, const char* sql, sqlite3_stmt** kept) : db_(db), kept_(kept) {
  if (kept_ == nullptr) {
    takeIdle(sql);
  } else if (*kept_ != nullptr) {
    stmt_ = *kept_;
    *kept_ = nullptr;
  } else {
    prepareRc_ = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
  }
}

void Stmt::takeIdle(const char* sql) {
  sqlite3* db = db_;
  StatementCache& cache = statementCache();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto it = cache.idle.find(db);
    if (it != cache.idle.end()) {
      auto found = it->second.byText.find(std::string_view(sql));
      if (found != it->second.byText.end() && !found->second.empty()) {
        stmt_ = found->second.back();
        found->second.pop_back();
        --it->second.count;
        return;
      }
    }
  }
  prepareRc_ = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
}

Stmt::~Stmt() {
  if (!stmt_) return;
  // Bindings made in place must not outlive this statement's user.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  if (kept_ != nullptr) {
    if (*kept_ == nullptr) {
      *kept_ = stmt_;
      return;
    }
    sqlite3_finalize(stmt_);
    return;
  }
  StatementCache& cache = statementCache();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    IdleStatements& idle = cache.idle[db_];
    if (idle.count < kIdleStatementsMax) {
      const char* sql = sqlite3_sql(stmt_);
      auto found = idle.byText.find(std::string_view(sql));
      if (found == idle.byText.end()) found = idle.byText.emplace(sql, std::vector<sqlite3_stmt*>()).first;
      found->second.push_back(stmt_);
      ++idle.count;
      return;
    }
  }
  sqlite3_finalize(stmt_);
}

Stmt& Stmt::bindInt(int index, int64_t value) {
  if (stmt_) sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Stmt& Stmt::bindBlob(int index, const void* data, size_t size) {
  // A zero-length blob must still be a blob, not NULL.
  static const char empty = 0;
  if (stmt_) sqlite3_bind_blob64(stmt_, index, size ? data : &empty, size, SQLITE_TRANSIENT);
  return *this;
}

Stmt& Stmt::bindBlobInPlace(int index, const void* data, size_t size) {
  static const char empty = 0;
  if (stmt_) sqlite3_bind_blob64(stmt_, index, size ? data : &empty, size, SQLITE_STATIC);
  return *this;
}

Stmt& Stmt::bindNull(int index) {
  if (stmt_) sqlite3_bind_null(stmt_, index);
  return *this;
}

int Stmt::step() {
  if (stmt_ == nullptr) return prepareRc_ == SQLITE_OK ? SQLITE_MISUSE : prepareRc_;
  return sqlite3_step(stmt_);
}

void Stmt::reset() {
  if (stmt_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

int64_t Stmt::colInt(int col) const { return sqlite3_column_int64(stmt_, col); }
const void* Stmt::colBlob(int col) const { return sqlite3_column_blob(stmt_, col); }
int Stmt::colBytes(int col) const { return sqlite3_column_bytes(stmt_, col); }
bool Stmt::colNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
std::string Stmt::colString(int col) const {
  const void* p = sqlite3_column_blob(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

STATUS sqlStatus(int rc, sqlite3* db, const char* doing) {
  int primary = rc & 0xFF;
  if (primary == SQLITE_OK || primary == SQLITE_ROW || primary == SQLITE_DONE) return NOERROR;
  STATUS st;
  switch (primary) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_SCHEMA:
      st = ERR_NOT_DATABASE;
      break;
    case SQLITE_NOMEM:
      st = ERR_MEMORY;
      break;
    case SQLITE_CANTOPEN:
      st = ERR_NOEXIST;
      break;
    case SQLITE_TOOBIG:
      st = ERR_TOO_BIG;
      break;
    default:
      st = ERR_IO;
      break;
  }
  AddInLogMessageText("Database storage: %s failed (SQLite %d: %s)", st, doing ? doing : "access", rc,
                      db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  return st;
}

/* ---- transactions ---- */

Txn::Txn(DbFile& db, bool write) : db_(db) {
  if (write && db_.reader != nullptr && db_.readerHeld) {
    // The reader's kept snapshot is out of date once this commits, and the
    // log cannot be checkpointed past it: a run of writes would each find
    // the whole log still there and walk it again. It goes first.
    db_.readerHeld = false;
    db_.dropSnapshotCopies();
    Stmt end(db_.reader, "COMMIT");
    end.step();
  }
  Stmt s(db_.conn, write ? "BEGIN IMMEDIATE" : "BEGIN");
  int rc = s.step();
  if (rc == SQLITE_DONE) {
    open_ = true;
  } else {
    status_ = sqlStatus(rc, db_.conn, "starting a transaction");
  }
}

Txn::~Txn() {
  if (open_) {
    Stmt s(db_.conn, "ROLLBACK");
    s.step();
  }
}

STATUS Txn::commit() {
  if (!open_) return status_ ? status_ : ERR_IO;
  Stmt s(db_.conn, "COMMIT");
  int rc = s.step();
  if (rc != SQLITE_DONE) {
    status_ = sqlStatus(rc, db_.conn, "committing");
    return status_;
  }
  open_ = false;
  return NOERROR;
}

/* ---- paths ---- */

namespace {

bool startsWithDir(const std::string& path, const std::string& dir) {
  if (path == dir) return true;
  if (dir == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

}  // namespace

STATUS resolvePath(const char* pathName, std::string* abs, std::string* rel, std::string* server) {
  if (pathName == nullptr) return ERR_BAD_ARGUMENT;
  size_t len = strlen(pathName);
  if (len == 0 || len > MAXPATH) return ERR_BAD_ARGUMENT;
  char serverPart[MAXPATH + 1] = "";
  char filePart[MAXPATH + 1] = "";
  if (OSPathNetParse(pathName, nullptr, serverPart, filePart) != NOERROR) return ERR_BAD_ARGUMENT;
  std::string file = filePart;
  if (file.empty()) return ERR_BAD_ARGUMENT;
  for (char& c : file)
    if (c == '\\') c = '/';
  // The companion files ("-wal", "-shm") must still fit the file system's
  // 255-byte names.
  size_t lastSlash = file.find_last_of('/');
  if (file.size() - (lastSlash == std::string::npos ? 0 : lastSlash + 1) > kNameMax) return ERR_TOO_BIG;

  std::error_code ec;
  fs::path base = fs::weakly_canonical(fs::absolute(fs::path(dataDirectory()), ec), ec);
  if (ec) return ERR_IO;
  fs::path candidate = fs::path(file).is_absolute() ? fs::path(file) : base / file;
  fs::path resolved = fs::weakly_canonical(candidate, ec);
  // A folder on the way that this process may not search hides where the
  // path leads: that is a refused access, not a path leaving the directory.
  if (ec) return ec == std::errc::permission_denied ? ERR_NO_ACCESS : ERR_PATH_OUTSIDE;
  std::string baseText = base.string();
  std::string resolvedText = resolved.string();
  while (resolvedText.size() > 1 && resolvedText.back() == '/') resolvedText.pop_back();
  if (!startsWithDir(resolvedText, baseText)) return ERR_PATH_OUTSIDE;
  if (abs) *abs = resolvedText;
  if (rel) {
    if (resolvedText == baseText)
      rel->clear();
    else
      *rel = resolvedText.substr(baseText == "/" ? 1 : baseText.size() + 1);
  }
  if (server) *server = serverPart;
  return NOERROR;
}

/* ---- database files ---- */

DbFile::~DbFile() {
  if (reader != nullptr && readerHeld) {
    Stmt end(reader, "COMMIT");
    end.step();
  }
  for (sqlite3_stmt*& kept : readerStmts) {
    sqlite3_finalize(kept);
    kept = nullptr;
  }
  closeConnection(reader);
  closeConnection(conn);
}

namespace {

/* Before the first connection: nothing reads SQLite's memory statistics,
 * and keeping them takes a process-wide lock on every allocation of every
 * connection. Settable only before SQLite starts (if something else in the
 * process started it, they stay on). */
void configureSqlite() {
  static std::once_flag configured;
  std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

/* Opens a connection; it serialises its own calls unless the caller does
 * (threading = SQLITE_OPEN_NOMUTEX). */
STATUS connect(const std::string& abs, int flags, sqlite3** ret, int threading = SQLITE_OPEN_FULLMUTEX) {
  configureSqlite();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(abs.c_str(), &db, flags | threading, nullptr);
  if (rc != SQLITE_OK) {
    STATUS st = (rc & 0xFF) == SQLITE_CANTOPEN ? ERR_NOEXIST : sqlStatus(rc, db, "opening a database");
    sqlite3_close_v2(db);
    return st;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  *ret = db;
  return NOERROR;
}

/* Checks that the connection is one of our databases and sets the
 * per-connection settings. */
STATUS prepareConnection(sqlite3* db, std::string* replicaId = nullptr) {
  {
    Stmt s(db, "PRAGMA synchronous=FULL");
    s.step();
  }
  Stmt s(db, kHeaderQuery);
  if (s.prepareCode() != SQLITE_OK) {
    int rc = s.prepareCode() & 0xFF;
    // A file that is not SQLite, or SQLite without our header table.
    if (rc == SQLITE_NOTADB || rc == SQLITE_ERROR || rc == SQLITE_CORRUPT) return ERR_NOT_DATABASE;
    return sqlStatus(s.prepareCode(), db, "reading the database header");
  }
  int rc = s.step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? ERR_NOT_DATABASE : sqlStatus(rc, db, "reading the database header");
  if (s.colString(0) != kMagic || s.colInt(1) != kFormat) return ERR_NOT_DATABASE;
  if (replicaId) *replicaId = s.colString(2);
  return NOERROR;
}

STATUS openResolved(const std::string& abs, const std::string& rel, const std::string& server, DbRef* ret) {
  struct stat st;
  if (stat(abs.c_str(), &st) != 0) return ERR_NOEXIST;
  auto db = std::make_shared<DbFile>();
  db->absPath = abs;
  db->relPath = rel;
  db->server = server;
  db->dev = st.st_dev;
  db->ino = st.st_ino;
  if (S_ISDIR(st.st_mode)) {
    db->directory = true;
    *ret = db;
    return NOERROR;
  }
  if (!S_ISREG(st.st_mode)) return ERR_NOT_DATABASE;
  if (st.st_size == 0) return ERR_NOEXIST;  // left by a create that was killed: no database
  // SQLite says only that it cannot open the file: a file that is there
  // but may not be read is told apart from one that is missing.
  if (access(abs.c_str(), R_OK) != 0 && (errno == EACCES || errno == EPERM)) return ERR_NO_ACCESS;
  STATUS s = connect(abs, SQLITE_OPEN_READWRITE, &db->conn);
  if (s != NOERROR) return s;
  s = prepareConnection(db->conn, &db->replicaId);
  if (s != NOERROR) return s;
  {
    // A file made before the class index gets it now; without it lookups
    // are only slower, so a failure here is no failure of the open.
    Stmt index(db->conn, kClassIndexSchema);
    index.step();
  }
  sweepPendingObjects(*db);
  *ret = db;
  return NOERROR;
}

constexpr size_t kLogHeaderBytes = 48;
constexpr int kLogIndexRegion = 32768;

/* The header of the write-ahead log's index, as a connection in WAL mode
 * has it mapped: every commit, by any connection or process, changes it.
 * False when there is none to read or a writer is between its two copies. */
bool logHeader(sqlite3_file* file, unsigned char* out) {
  if (file == nullptr || file->pMethods == nullptr || file->pMethods->iVersion < 2 ||
      file->pMethods->xShmMap == nullptr)
    return false;
  void volatile* region = nullptr;
  if (file->pMethods->xShmMap(file, 0, kLogIndexRegion, 0, &region) != SQLITE_OK || region == nullptr) return false;
  const volatile unsigned char* p = static_cast<const volatile unsigned char*>(region);
  unsigned char second[kLogHeaderBytes];
  for (size_t i = 0; i < kLogHeaderBytes; ++i) out[i] = p[i];
  __atomic_thread_fence(__ATOMIC_ACQUIRE);
  for (size_t i = 0; i < kLogHeaderBytes; ++i) second[i] = p[kLogHeaderBytes + i];
  return memcmp(out, second, kLogHeaderBytes) == 0;
}

/* Opens the reader connection of a database once; false when it does not
 * open (reads then use the main connection). */
bool openReader(DbFile& db) {
  if (db.reader != nullptr) return true;
  if (db.readerTried || db.directory) return false;
  db.readerTried = true;
  // Used only under db.mutex: SQLite's own lock on every call is not needed.
  if (connect(db.absPath, SQLITE_OPEN_READWRITE, &db.reader, SQLITE_OPEN_NOMUTEX) != NOERROR) return false;
  Stmt mode(db.reader, "PRAGMA journal_mode");
  db.readerKeeps = mode.step() == SQLITE_ROW && mode.colString(0) == "wal";
  // The connection's file lives as long as the connection.
  if (sqlite3_file_control(db.reader, "main", SQLITE_FCNTL_FILE_POINTER, &db.readerFile) != SQLITE_OK)
    db.readerFile = nullptr;
  return true;
}

}  // namespace

Reading::Reading(DbFile& db) : db_(db) {
  conn_ = openReader(db) ? db.reader : db.conn;
  if (conn_ == db.reader && db.readerHeld) {
    unsigned char now[kLogHeaderBytes];
    if (logHeader(db.readerFile, now) && memcmp(now, db.heldHeader, kLogHeaderBytes) == 0) return;  // still the latest
    db.readerHeld = false;
    Stmt end(conn_, "COMMIT");
    end.step();
  }
  db.dropSnapshotCopies();  // read in a snapshot that is gone
  // The header before the transaction begins: if it is the same once the
  // reads are done, the snapshot they saw is the state it names.
  headerBefore_ = conn_ == db.reader && db.readerKeeps && logHeader(db.readerFile, before_);
  Stmt begin(conn_, "BEGIN");
  int rc = begin.step();
  if (rc == SQLITE_DONE)
    began_ = true;
  else
    status_ = sqlStatus(rc, conn_, "starting a transaction");
}

Reading::~Reading() {
  if (!began_) {
    if (failed_ && db_.readerHeld) {
      db_.readerHeld = false;
      db_.dropSnapshotCopies();
      Stmt end(conn_, "COMMIT");
      end.step();
    }
    return;
  }
  unsigned char after[kLogHeaderBytes];
  if (!failed_ && headerBefore_ && logHeader(db_.readerFile, after) && memcmp(after, before_, kLogHeaderBytes) == 0) {
    memcpy(db_.heldHeader, before_, kLogHeaderBytes);
    db_.readerHeld = true;
    return;
  }
  db_.dropSnapshotCopies();
  Stmt end(conn_, "COMMIT");
  end.step();
}

bool commitStampOf(DbFile& db, CommitStamp* out) {
  std::lock_guard<std::recursive_mutex> lock(db.mutex);
  if (!openReader(db) || !db.readerKeeps) return false;
  return logHeader(db.readerFile, out->header);
}

STATUS openDbFile(const char* pathName, DbRef* ret) {
  std::string abs, rel, server;
  STATUS s = resolvePath(pathName, &abs, &rel, &server);
  if (s != NOERROR) return s;
  return openResolved(abs, rel, server, ret);
}

STATUS reopenDbFile(const DbFile& db, DbRef* ret) { return openResolved(db.absPath, db.relPath, db.server, ret); }

STATUS dbOfHandle(DBHANDLE h, DbRef* ret, bool allowDirectory) {
  auto db = lookupHandleAs<DbFile>(h, HandleKind::Database);
  if (!db) return ERR_BAD_HANDLE;
  if (db->directory && !allowDirectory) return ERR_BAD_ARGUMENT;
  *ret = std::move(db);
  return NOERROR;
}

}  // namespace qxp::nsf

namespace {

using namespace qxp::nsf;

const char* const kSchema[] = {
    "CREATE TABLE header(one INTEGER PRIMARY KEY CHECK (one = 1), magic TEXT NOT NULL, format INTEGER NOT NULL,"
    " replica_id BLOB NOT NULL, replica_flags INTEGER NOT NULL, cutoff_interval INTEGER NOT NULL,"
    " cutoff BLOB NOT NULL, info BLOB NOT NULL, next_note_id INTEGER NOT NULL, created BLOB NOT NULL)",
    "CREATE TABLE special(idx INTEGER PRIMARY KEY, note_id INTEGER NOT NULL)",
    "CREATE TABLE notes(note_id INTEGER PRIMARY KEY, unid BLOB NOT NULL UNIQUE, seq INTEGER NOT NULL,"
    " seq_time BLOB NOT NULL, class INTEGER NOT NULL, flags INTEGER NOT NULL, modified BLOB NOT NULL,"
    " added BLOB NOT NULL, deleted INTEGER NOT NULL, parent_unid BLOB)",
    "CREATE INDEX notes_parent ON notes(parent_unid) WHERE parent_unid IS NOT NULL",
    kClassIndexSchema,
    "CREATE TABLE items(note_id INTEGER NOT NULL, ordinal INTEGER NOT NULL, name BLOB NOT NULL,"
    " flags INTEGER NOT NULL, type INTEGER NOT NULL, value BLOB NOT NULL, object_id INTEGER,"
    " PRIMARY KEY (note_id, ordinal)) WITHOUT ROWID",
    "CREATE INDEX items_object ON items(object_id) WHERE object_id IS NOT NULL",
    "CREATE TABLE objects(object_id INTEGER PRIMARY KEY AUTOINCREMENT, class INTEGER NOT NULL,"
    " privileges INTEGER NOT NULL, data BLOB NOT NULL)",
    kPendingSchema,
};

STATUS writeSchema(sqlite3* conn, const char* title) {
  {
    Stmt wal(conn, "PRAGMA journal_mode=WAL");
    int rc = wal.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return sqlStatus(rc, conn, "setting WAL mode");
  }
  DbFile tmp;  // borrows the connection for the transaction helper
  tmp.conn = conn;
  STATUS st;
  {
    Txn txn(tmp, true);
    st = txn.status();
    for (const char* sql : kSchema) {
      if (st != NOERROR) break;
      Stmt s(conn, sql);
      int rc = s.step();
      if (rc != SQLITE_DONE) st = sqlStatus(rc, conn, "creating the schema");
    }
    if (st == NOERROR) {
      uint64_t r = randomBits();
      TIMEDATE replica{{static_cast<DWORD>(r), static_cast<DWORD>(r >> 32)}};
      char info[NSF_INFO_SIZE] = "";
      NSFDbInfoModify(info, INFOPARSE_TITLE, title ? title : "");
      Stmt s(conn,
             "INSERT INTO header(one, magic, format, replica_id, replica_flags, cutoff_interval, cutoff, info,"
             " next_note_id, created) VALUES (1, ?, ?, ?, 0, 0, ?, ?, ?, ?)");
      s.bindBlob(1, kMagic, strlen(kMagic)).bindInt(2, kFormat).bindBlob(3, timeBlob(replica));
      s.bindBlob(4, timeBlob(TIMEDATE{{0, 0}})).bindBlob(5, info, strlen(info));
      s.bindInt(6, kFirstNoteId).bindBlob(7, timeBlob(now()));
      int rc = s.step();
      if (rc != SQLITE_DONE) st = sqlStatus(rc, conn, "writing the database header");
    }
    if (st == NOERROR) runCommitHook();
    if (st == NOERROR) st = txn.commit();
  }
  tmp.conn = nullptr;
  return st;
}

void removeDatabaseFiles(const std::string& abs) {
  unlink(abs.c_str());
  unlink((abs + "-wal").c_str());
  unlink((abs + "-shm").c_str());
  unlink((abs + "-journal").c_str());
}

/* What stands at a database path before a create. */
enum class Existing { None, Leftover, Database, Other };

Existing existingAt(const std::string& abs) {
  struct stat info;
  if (lstat(abs.c_str(), &info) != 0) return errno == ENOENT ? Existing::None : Existing::Other;
  if (!S_ISREG(info.st_mode)) return Existing::Other;
  if (info.st_size == 0) return Existing::Leftover;  // a create killed before its schema was in
  sqlite3* conn = nullptr;
  if (connect(abs, SQLITE_OPEN_READWRITE, &conn) != NOERROR) return Existing::Other;
  STATUS st = prepareConnection(conn);
  closeConnection(conn);
  return st == NOERROR ? Existing::Database : Existing::Other;
}

STATUS existsStatus(Existing e) { return e == Existing::Database ? ERR_EXISTS : ERR_FILE_EXISTS; }

void syncDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

constexpr const char* kBuildPrefix = ".qxcreate-";

/* Removes what creates killed long ago left in dir (a build lasts seconds). */
void removeStaleBuilds(const std::string& dir) {
  std::error_code ec;
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.compare(0, strlen(kBuildPrefix), kBuildPrefix) != 0 || !it->is_regular_file(ec)) continue;
    auto written = fs::last_write_time(it->path(), ec);
    if (!ec && written < cutoff) fs::remove(it->path(), ec);
    ec.clear();
  }
}

/* Builds a complete database file under a temporary name in dir. */
STATUS buildDatabaseFile(const std::string& dir, const char* title, std::string* temp) {
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    char name[32];
    snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(randomBits()));
    *temp = dir + "/" + kBuildPrefix + name;
    fd = open(temp->c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return ERR_CREATE;
  }
  if (fd < 0) return ERR_CREATE;
  close(fd);
  configureSqlite();
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(temp->c_str(), &conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(conn);
    removeDatabaseFiles(*temp);
    return ERR_CREATE;
  }
  sqlite3_busy_timeout(conn, kBusyTimeoutMs);
  STATUS st = writeSchema(conn, title);
  // The last connection checkpoints and removes its -wal: the file stands alone.
  if (closeConnection(conn) != SQLITE_OK && st == NOERROR) st = ERR_CREATE;
  if (st == NOERROR) {
    int f = open(temp->c_str(), O_RDONLY | O_CLOEXEC);
    if (f < 0 || fsync(f) != 0) st = ERR_CREATE;
    if (f >= 0) close(f);
  }
  if (st != NOERROR) {
    removeDatabaseFiles(*temp);
    return st == ERR_MEMORY ? st : ERR_CREATE;
  }
  return NOERROR;
}

}  // namespace

namespace qxp {

STATUS createDatabase(const char* pathName, const char* title, DBHANDLE* rethDB) {
  if (rethDB) *rethDB = NULLHANDLE;
  std::string abs, rel, server;
  STATUS st = nsf::resolvePath(pathName, &abs, &rel, &server);
  if (st != NOERROR) return st;
  if (rel.empty()) return ERR_BAD_ARGUMENT;  // the data directory itself
  // A database whose path NSFDbPathGet could not hand back is of no use.
  std::string canonical = server.empty() ? rel : server + "!!" + rel;
  if (abs.size() >= MAXPATH || canonical.size() >= MAXPATH) return ERR_TOO_BIG;
  Existing before = existingAt(abs);
  if (before == Existing::Database || before == Existing::Other) return existsStatus(before);
  std::string dir = fs::path(abs).parent_path().string();
  std::error_code ec;
  fs::create_directories(dir, ec);
  removeStaleBuilds(dir);

  // Built aside and put in place whole once its schema is committed, so a
  // create that is killed never leaves a file that blocks the name.
  std::string temp;
  st = buildDatabaseFile(dir, title, &temp);
  if (st != NOERROR) return st;
  // link() refuses to replace, so of two processes creating one name, one wins.
  if (link(temp.c_str(), abs.c_str()) != 0) {
    int err = errno;
    Existing now = err == EEXIST ? existingAt(abs) : Existing::Other;
    if (now == Existing::Leftover) {
      unlink((abs + "-wal").c_str());  // never let a dead create's log replay into the new file
      unlink((abs + "-shm").c_str());
      unlink((abs + "-journal").c_str());
      if (rename(temp.c_str(), abs.c_str()) != 0) now = Existing::Other;
    }
    if (now != Existing::Leftover) {
      removeDatabaseFiles(temp);
      return err == EEXIST ? existsStatus(now) : ERR_CREATE;
    }
  } else {
    unlink(temp.c_str());
  }
  syncDirectory(dir);
  if (rethDB == nullptr) return NOERROR;
  return NSFDbOpen(pathName, rethDB);
}

}  // namespace qxp

STATUS NSFDbCreate(const char* pathName, WORD dbClass, BOOL forceCreation) {
  if (forceCreation) {
    std::string abs;
    STATUS st = qxp::nsf::resolvePath(pathName, &abs, nullptr, nullptr);
    if (st != NOERROR) return st;
    // Only one of our databases is replaced, never another file.
    Existing e = existingAt(abs);
    if (e == Existing::Other) return ERR_CREATE;
    if (e == Existing::Database) removeDatabaseFiles(abs);
  }
  return qxp::createDatabase(pathName, "", nullptr);
}

STATUS NSFDbDelete(const char* pathName) {
  std::string abs;
  STATUS st = qxp::nsf::resolvePath(pathName, &abs, nullptr, nullptr);
  if (st != NOERROR) return st;
  if (existingAt(abs) == Existing::Leftover) {  // a create killed early: nothing to keep
    removeDatabaseFiles(abs);
    return NOERROR;
  }
  {
    // Only one of our databases is removed, never another file.
    qxp::nsf::DbRef existing;
    st = qxp::nsf::openDbFile(pathName, &existing);
    if (st != NOERROR) return st;
    if (existing->directory) return ERR_BAD_ARGUMENT;
  }
  if (unlink(abs.c_str()) != 0) return ERR_IO;
  unlink((abs + "-wal").c_str());
  unlink((abs + "-shm").c_str());
  return NOERROR;
}
