/*
 * Tests of the objects written before their note is saved: freed when the
 * note is closed unsaved, kept by the save that refers to them, swept an
 * hour after a process died before its save, and freed by compactObjects;
 * never lost while another process still holds its note open.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/nsf_fixture.h"
#include "platform/standin/osmem.h"
#include "platform/standin/timedate.h"
#include "support/test_env.h"

namespace platform_nsf_pending_object_test {

using qxtest::NsfTest;

namespace {

class PendingObjectTest : public NsfTest {
 protected:
  void SetUp() override {
    NsfTest::SetUp();
    content_ = qxtest::sampleContent(200000, 3);
    file_ = qxtest::dataDir() + "/" + std::to_string(getpid()) + "-pending.bin";
    qxtest::writeFile(file_, content_);
  }
  void TearDown() override {
    qxp::clearTimeOverrides();
    NsfTest::TearDown();
  }

  /* Attaches the sample file to an open note; the object id of the new item. */
  DWORD attach(NOTEHANDLE note, const char* stored = "report.bin") {
    EXPECT_EQ(NOERROR, NSFNoteAttachFile(note, "$FILE", 5, file_.c_str(), stored, ATTACH_DEFLATE));
    return lastObject(note);
  }
  /* Attaches a file large enough to be written at once, ahead of the
   * note's save, with a pending mark. */
  DWORD attachLarge(NOTEHANDLE note, const char* stored = "large.bin") {
    makeLargeFile();
    EXPECT_EQ(NOERROR, NSFNoteAttachFile(note, "$FILE", 5, largeFile_.c_str(), stored, 0));
    return lastObject(note);
  }
  void makeLargeFile() {
    if (!largeFile_.empty()) return;
    largeContent_ = qxtest::sampleContent(1200 * 1024, 5);
    largeFile_ = qxtest::dataDir() + "/" + std::to_string(getpid()) + "-large.bin";
    qxtest::writeFile(largeFile_, largeContent_);
  }
  static DWORD lastObject(NOTEHANDLE note) {
    BLOCKID item{}, last{};
    STATUS st = NSFItemInfo(note, "$FILE", 5, &item, nullptr, nullptr, nullptr);
    while (st == NOERROR) {
      last = item;
      st = NSFItemInfoNext(note, item, "$FILE", 5, &item, nullptr, nullptr, nullptr);
    }
    FILEOBJECT fo{};
    EXPECT_EQ(NOERROR, qxp::attachmentInfo(note, last, &fo, nullptr, 0));
    return fo.Header.RRV;
  }
  bool objectExists(DBHANDLE db, DWORD id) {
    DWORD size = 0;
    return NSFDbGetObjectSize(db, id, 0, &size, nullptr, nullptr) == NOERROR;
  }
  static STATUS collect(const BYTE* bytes, DWORD length, void* param) {
    static_cast<std::string*>(param)->append(reinterpret_cast<const char*>(bytes), length);
    return NOERROR;
  }
  /* The file of the note's first attachment, or "" when it cannot be read. */
  std::string extractedFrom(DBHANDLE db, NOTEID id) {
    NOTEHANDLE note;
    if (NSFNoteOpen(db, id, 0, &note) != NOERROR) return "";
    BLOCKID item;
    std::string out;
    if (NSFItemInfo(note, "$FILE", 5, &item, nullptr, nullptr, nullptr) == NOERROR &&
        NSFNoteExtractWithCallback(note, item, nullptr, 0, collect, &out) != NOERROR)
      out.clear();
    NSFNoteClose(note);
    return out;
  }
  /* Moves the platform clock a day ahead: every mark made so far is stale. */
  static void aDayLater() {
    TIMEDATE t;
    OSCurrentTIMEDATE(&t);
    t.Innards[1] += 1;  // the Julian day sits in the low 24 bits
    qxp::setClockOverride(t);
  }
  /* Opens the database again, which sweeps stale marks. */
  void reopen() {
    NSFDbClose(db_);
    ASSERT_EQ(NOERROR, NSFDbOpen(uniquePath().c_str(), &db_));
  }
  /* A child process attaches a large file to `notes` new notes and is
   * killed before saving any of them; returns their object ids. */
  std::vector<DWORD> attachedByAKilledProcess(int notes) {
    NSFDbClose(db_);
    db_ = NULLHANDLE;
    int fds[2];
    EXPECT_EQ(0, pipe(fds));
    pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      DBHANDLE db;
      if (NSFDbOpen(uniquePath().c_str(), &db) != NOERROR) _exit(2);
      for (int i = 0; i < notes; ++i) {
        NOTEHANDLE note;
        if (NSFNoteCreate(db, &note) != NOERROR) _exit(2);
        DWORD id = attachLarge(note);
        if (write(fds[1], &id, sizeof id) != sizeof id) _exit(3);
      }
      for (;;) pause();
    }
    close(fds[1]);
    std::vector<DWORD> ids(static_cast<size_t>(notes));
    for (DWORD& id : ids) EXPECT_EQ(static_cast<ssize_t>(sizeof id), read(fds[0], &id, sizeof id));
    close(fds[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(NOERROR, NSFDbOpen(uniquePath().c_str(), &db_));
    return ids;
  }
  /* Runs SQL on the database file directly (what an older version left). */
  void rawSql(const char* sql) {
    sqlite3* conn = nullptr;
    std::string path = qxtest::dataDir() + "/" + uniquePath();
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &conn));
    sqlite3_busy_timeout(conn, 30000);
    char* error = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(conn, sql, nullptr, nullptr, &error)) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(conn);
  }

  /* The single number a query on the database file gives. */
  int64_t rawCount(const char* sql) {
    sqlite3* conn = nullptr;
    std::string path = qxtest::dataDir() + "/" + uniquePath();
    EXPECT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &conn));
    sqlite3_busy_timeout(conn, 30000);
    sqlite3_stmt* s = nullptr;
    int64_t n = -1;
    EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(conn, sql, -1, &s, nullptr)) << sqlite3_errmsg(conn);
    if (s != nullptr && sqlite3_step(s) == SQLITE_ROW) n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(conn);
    return n;
  }
  int64_t objectsInFile() { return rawCount("SELECT count(*) FROM objects"); }

  std::string content_;
  std::string file_;
  std::string largeContent_;
  std::string largeFile_;
};

/* The default file system of SQLite, counting the syncs of write-ahead
 * logs, while it lives: connections opened meanwhile go through it, and
 * must be closed before it goes. */
class LogSyncCounter {
 public:
  LogSyncCounter() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "qxtest-log-syncs";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.xOpen = open;
    vfs_.pNext = nullptr;
    methods_ = {};
    self_ = this;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~LogSyncCounter() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
    self_ = nullptr;
  }
  int syncs() const { return syncs_; }

 private:
  struct File {
    sqlite3_file base;
    sqlite3_file* real;  // the real file, right behind this one
    bool log;
  };
  static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
  static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    File* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    file->log = (flags & SQLITE_OPEN_WAL) != 0;
    file->base.pMethods = nullptr;
    int rc = self_->real_->xOpen(self_->real_, name, file->real, flags, outFlags);
    if (file->real->pMethods == nullptr) return rc;
    const sqlite3_io_methods* m = file->real->pMethods;
    sqlite3_io_methods& mine = self_->methods_;
    mine = *m;
    mine.xClose = [](sqlite3_file* x) { return real(x)->pMethods->xClose(real(x)); };
    mine.xRead = [](sqlite3_file* x, void* b, int n, sqlite3_int64 o) { return real(x)->pMethods->xRead(real(x), b, n, o); };
    mine.xWrite = [](sqlite3_file* x, const void* b, int n, sqlite3_int64 o) {
      return real(x)->pMethods->xWrite(real(x), b, n, o);
    };
    mine.xTruncate = [](sqlite3_file* x, sqlite3_int64 n) { return real(x)->pMethods->xTruncate(real(x), n); };
    mine.xSync = [](sqlite3_file* x, int flags) {
      if (reinterpret_cast<File*>(x)->log) ++self_->syncs_;
      return real(x)->pMethods->xSync(real(x), flags);
    };
    mine.xFileSize = [](sqlite3_file* x, sqlite3_int64* n) { return real(x)->pMethods->xFileSize(real(x), n); };
    mine.xLock = [](sqlite3_file* x, int l) { return real(x)->pMethods->xLock(real(x), l); };
    mine.xUnlock = [](sqlite3_file* x, int l) { return real(x)->pMethods->xUnlock(real(x), l); };
    mine.xCheckReservedLock = [](sqlite3_file* x, int* r) { return real(x)->pMethods->xCheckReservedLock(real(x), r); };
    mine.xFileControl = [](sqlite3_file* x, int op, void* a) { return real(x)->pMethods->xFileControl(real(x), op, a); };
    mine.xSectorSize = [](sqlite3_file* x) { return real(x)->pMethods->xSectorSize(real(x)); };
    mine.xDeviceCharacteristics = [](sqlite3_file* x) { return real(x)->pMethods->xDeviceCharacteristics(real(x)); };
    mine.xShmMap = [](sqlite3_file* x, int i, int n, int w, void volatile** p) {
      return real(x)->pMethods->xShmMap(real(x), i, n, w, p);
    };
    mine.xShmLock = [](sqlite3_file* x, int o, int n, int f) { return real(x)->pMethods->xShmLock(real(x), o, n, f); };
    mine.xShmBarrier = [](sqlite3_file* x) { real(x)->pMethods->xShmBarrier(real(x)); };
    mine.xShmUnmap = [](sqlite3_file* x, int d) { return real(x)->pMethods->xShmUnmap(real(x), d); };
    mine.xFetch = [](sqlite3_file* x, sqlite3_int64 o, int n, void** p) {
      return real(x)->pMethods->xFetch(real(x), o, n, p);
    };
    mine.xUnfetch = [](sqlite3_file* x, sqlite3_int64 o, void* p) { return real(x)->pMethods->xUnfetch(real(x), o, p); };
    file->base.pMethods = &mine;
    return rc;
  }

  static inline LogSyncCounter* self_ = nullptr;
  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  sqlite3_io_methods methods_{};
  int syncs_ = 0;
};

// The attachment's object is synced with the note's save, in one sync of the
// log: attaching a file and saving costs the syncs of the save alone, and
// the object reads back whole from another connection; a note closed
// unsaved still leaves no object.
TEST_F(PendingObjectTest, AnAttachmentIsSyncedWithTheSaveThatStoresIt) {
  NSFDbClose(db_);
  db_ = NULLHANDLE;
  NOTEID id = 0;
  {
    LogSyncCounter counter;
    DBHANDLE db;
    ASSERT_EQ(NOERROR, NSFDbOpen(uniquePath().c_str(), &db));
    auto saveOne = [&](bool withFile, bool save) {
      NOTEHANDLE note;
      EXPECT_EQ(NOERROR, NSFNoteCreate(db, &note));
      EXPECT_EQ(NOERROR, NSFItemSetText(note, "Subject", "spilled", MAXWORD));
      DWORD object = 0;
      if (withFile) {
        EXPECT_EQ(NOERROR, NSFNoteAttachFile(note, "$FILE", 5, file_.c_str(), "part.txt", ATTACH_STREAM_SPILL));
        object = lastObject(note);
      }
      if (save) EXPECT_EQ(NOERROR, NSFNoteUpdate(note, 0));
      NOTEID saved = 0;
      NSFNoteGetInfo(note, _NOTE_ID, &saved);
      NSFNoteClose(note);
      return std::make_pair(saved, object);
    };
    saveOne(false, true);  // the log's first write also syncs its header
    int before = counter.syncs();
    saveOne(false, true);
    const int saveAlone = counter.syncs() - before;
    EXPECT_GT(saveAlone, 0);
    before = counter.syncs();
    const auto [saved, object] = saveOne(true, true);
    id = saved;
    EXPECT_EQ(counter.syncs() - before, saveAlone);
    EXPECT_TRUE(objectExists(db, object));
    DBHANDLE other = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFDbOpen(uniquePath().c_str(), &other));
    EXPECT_EQ(content_, extractedFrom(other, id));
    NSFDbClose(other);
    const DWORD unsaved = saveOne(true, false).second;
    EXPECT_NE(0u, unsaved);
    EXPECT_FALSE(objectExists(db, unsaved));
    NSFDbClose(db);
  }
  ASSERT_EQ(NOERROR, NSFDbOpen(uniquePath().c_str(), &db_));
  EXPECT_EQ(content_, extractedFrom(db_, id));
}

// A small attachment's object is written by the note's save, in its
// transaction: before the save the file holds nothing of it, yet the open
// note (and any object read by its id) reads it whole; after the save the
// file holds exactly one object, under the id the item named all along.
TEST_F(PendingObjectTest, AnAttachmentIsWrittenInTheTransactionOfItsNotesSave) {
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Subject", "with a file", MAXWORD));
  const DWORD object = attach(note);
  EXPECT_EQ(0, objectsInFile());
  EXPECT_EQ(0, rawCount("SELECT count(*) FROM pending"));
  BLOCKID item;
  ASSERT_EQ(NOERROR, NSFItemInfo(note, "$FILE", 5, &item, nullptr, nullptr, nullptr));
  std::string before;
  ASSERT_EQ(NOERROR, NSFNoteExtractWithCallback(note, item, nullptr, 0, collect, &before));
  EXPECT_TRUE(before == content_);
  DWORD stored = 0;
  ASSERT_EQ(NOERROR, NSFDbGetObjectSize(db_, object, OBJECT_FILE, &stored, nullptr, nullptr));
  DHANDLE bytes = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbReadObject(db_, object, 0, 0xFFFFFFFFu, &bytes));
  DWORD size = 0;
  OSMemGetSize(bytes, &size);
  EXPECT_EQ(stored, size);
  OSMemFree(bytes);
  // Freeing it by its id would break the note's save.
  EXPECT_EQ(ERR_BAD_ARGUMENT, NSFDbFreeObject(db_, object));

  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  EXPECT_EQ(1, objectsInFile());
  EXPECT_EQ(object, static_cast<DWORD>(rawCount("SELECT object_id FROM items WHERE object_id IS NOT NULL")));
  EXPECT_EQ(object, static_cast<DWORD>(rawCount("SELECT object_id FROM objects")));
  EXPECT_EQ(object, lastObject(note));
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  // Saved again unchanged: still the one object.
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  EXPECT_EQ(1, objectsInFile());
  NSFNoteClose(note);
  EXPECT_TRUE(extractedFrom(db_, id) == content_);
  EXPECT_EQ(1, objectsInFile());
}

// A process killed inside its save's transaction, or before any save,
// leaves nothing of its notes' small attachments in the file.
TEST_F(PendingObjectTest, AProcessKilledBeforeOrInsideItsSaveLeavesNoObject) {
  for (bool insideSave : {false, true}) {
    SCOPED_TRACE(insideSave ? "inside the save" : "before the save");
    NSFDbClose(db_);
    db_ = NULLHANDLE;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DBHANDLE db;
      NOTEHANDLE note;
      if (NSFDbOpen(uniquePath().c_str(), &db) != NOERROR || NSFNoteCreate(db, &note) != NOERROR) _exit(2);
      attach(note, "one.bin");
      attach(note, "two.bin");
      if (insideSave) {
        qxp::setStoreCommitHook([] { _exit(0); });
        NSFNoteUpdate(note, 0);
        _exit(5);  // the hook never ran
      }
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(0, objectsInFile());
    EXPECT_EQ(0, rawCount("SELECT count(*) FROM pending"));
    EXPECT_EQ(0, rawCount("SELECT count(*) FROM notes"));
    ASSERT_EQ(NOERROR, NSFDbOpen(uniquePath().c_str(), &db_));
  }
}

// Object ids taken ahead of a save are never given twice: not to two
// handles of the file, nor to a child process that opens the file after its
// parent took a block of them. Each note's save stores its own object.
TEST_F(PendingObjectTest, ReservedObjectIdsAreNeverGivenTwice) {
  DBHANDLE other;
  ASSERT_EQ(NOERROR, NSFDbOpen(uniquePath().c_str(), &other));
  NOTEHANDLE mine, theirs;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &mine));
  ASSERT_EQ(NOERROR, NSFNoteCreate(other, &theirs));
  const DWORD a = attach(mine, "a.bin");
  const DWORD b = attach(theirs, "b.bin");
  EXPECT_NE(a, b);
  int ids[2];
  ASSERT_EQ(0, pipe(ids));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ids[0]);
    DBHANDLE db;
    NOTEHANDLE note;
    if (NSFDbOpen(uniquePath().c_str(), &db) != NOERROR || NSFNoteCreate(db, &note) != NOERROR) _exit(2);
    DWORD object = attach(note, "child.bin");
    if (NSFNoteUpdate(note, 0) != NOERROR) _exit(4);
    if (write(ids[1], &object, sizeof object) != sizeof object) _exit(3);
    _exit(0);
  }
  close(ids[1]);
  DWORD fromChild = 0;
  ASSERT_EQ(static_cast<ssize_t>(sizeof fromChild), read(ids[0], &fromChild, sizeof fromChild));
  close(ids[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(0, WEXITSTATUS(status));
  const DWORD c = attach(mine, "c.bin");
  EXPECT_NE(fromChild, a);
  EXPECT_NE(fromChild, b);
  EXPECT_NE(fromChild, c);
  EXPECT_NE(c, a);
  ASSERT_EQ(NOERROR, NSFNoteUpdate(mine, 0));
  ASSERT_EQ(NOERROR, NSFNoteUpdate(theirs, 0));
  EXPECT_EQ(4, objectsInFile());
  NOTEID mineId = 0, theirsId = 0;
  NSFNoteGetInfo(mine, _NOTE_ID, &mineId);
  NSFNoteGetInfo(theirs, _NOTE_ID, &theirsId);
  NSFNoteClose(mine);
  NSFNoteClose(theirs);
  NSFDbClose(other);
  EXPECT_TRUE(extractedFrom(db_, mineId) == content_);
  EXPECT_TRUE(extractedFrom(db_, theirsId) == content_);
}

// Two items of a note naming one attachment's object store it once; an
// id found taken by another object is never referred to: the save is
// refused and stores nothing.
TEST_F(PendingObjectTest, AHeldObjectIsStoredOnceAndNeverInThePlaceOfAnother) {
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
  const DWORD object = attach(note);
  BLOCKID item;
  ASSERT_EQ(NOERROR, NSFItemInfo(note, "$FILE", 5, &item, nullptr, nullptr, nullptr));
  ASSERT_EQ(NOERROR, NSFItemCopy(note, item));
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  EXPECT_EQ(1, objectsInFile());
  EXPECT_EQ(2, rawCount(("SELECT count(*) FROM items WHERE object_id = " + std::to_string(object)).c_str()));
  NSFNoteClose(note);

  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Subject", "never stored", MAXWORD));
  const DWORD taken = attach(note);
  rawSql(("INSERT INTO objects(object_id, class, privileges, data) VALUES (" + std::to_string(taken) +
          ", 1, 0, x'00')")
             .c_str());
  {
    qxtest::LogCapture log;
    EXPECT_EQ(ERR_CONFLICT, NSFNoteUpdate(note, 0));
    EXPECT_TRUE(log.contains("is taken"));
  }
  NSFNoteClose(note);
  EXPECT_EQ(0, rawCount(("SELECT count(*) FROM items WHERE object_id = " + std::to_string(taken)).c_str()));
  EXPECT_EQ(1, rawCount("SELECT count(*) FROM notes"));
}

TEST_F(PendingObjectTest, ObjectsOfANoteClosedUnsavedAreFreed) {
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
  DWORD first = attach(note, "one.bin");
  DWORD second = attach(note, "two.bin");
  EXPECT_TRUE(objectExists(db_, first));
  EXPECT_TRUE(objectExists(db_, second));
  ASSERT_EQ(NOERROR, NSFNoteClose(note));
  EXPECT_FALSE(objectExists(db_, first));
  EXPECT_FALSE(objectExists(db_, second));
}

TEST_F(PendingObjectTest, ObjectsOfASaveRefusedAsAConflictAreFreedOnClose) {
  NOTEID id = addDocument(db_, "stored");
  NOTEHANDLE mine, theirs;
  ASSERT_EQ(NOERROR, NSFNoteOpen(db_, id, 0, &mine));
  ASSERT_EQ(NOERROR, NSFNoteOpen(db_, id, 0, &theirs));
  ASSERT_EQ(NOERROR, NSFItemSetText(theirs, "Subject", "changed first", MAXWORD));
  ASSERT_EQ(NOERROR, NSFNoteUpdate(theirs, 0));
  DWORD object = attach(mine);
  EXPECT_EQ(ERR_CONFLICT, NSFNoteUpdate(mine, 0));
  NSFNoteClose(mine);
  NSFNoteClose(theirs);
  EXPECT_FALSE(objectExists(db_, object));
  EXPECT_EQ("changed first", subjectOf(db_, id));
}

TEST_F(PendingObjectTest, SavedObjectsStayAndOutliveTheAgeRule) {
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
  DWORD object = attach(note);
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  NOTEID id;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  NSFNoteClose(note);

  // An object the engine builds itself is pending until a save refers to it.
  DWORD built = 0;
  ASSERT_EQ(NOERROR, NSFDbAllocObject(db_, 5, NOTE_CLASS_DOCUMENT, 0, &built));
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
  std::string value(2 + ODS_FILEOBJECT_SIZE, '\0');
  qxp::putU16(value.data(), 0, TYPE_OBJECT);
  qxp::putU32(value.data(), 4, built);
  qxp::putU16(value.data(), 8, 5);
  value += "built";
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "$FILE", 5, TYPE_OBJECT, value.data() + 2,
                                   static_cast<DWORD>(value.size() - 2)));
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  NSFNoteClose(note);
  DWORD unreferenced = 0;
  ASSERT_EQ(NOERROR, NSFDbAllocObject(db_, 5, NOTE_CLASS_DOCUMENT, 0, &unreferenced));

  aDayLater();
  reopen();
  EXPECT_TRUE(objectExists(db_, object));
  EXPECT_TRUE(extractedFrom(db_, id) == content_);
  EXPECT_TRUE(objectExists(db_, built));
  EXPECT_FALSE(objectExists(db_, unreferenced));  // nothing ever referred to it
  // The report of the handle's first compact names what its open swept.
  qxp::CompactReport report;
  ASSERT_EQ(NOERROR, qxp::compactObjects(db_, TRUE, &report));
  ASSERT_EQ(1u, report.freed.size());
  EXPECT_EQ(unreferenced, report.freed[0].id);
  EXPECT_TRUE(report.freed[0].pending);
  EXPECT_FALSE(report.freed[0].forNote);
  EXPECT_GE(report.freed[0].ageSeconds, 86400u);
  ASSERT_EQ(NOERROR, qxp::compactObjects(db_, TRUE, &report));
  EXPECT_TRUE(report.freed.empty());
  EXPECT_TRUE(objectExists(db_, object));
}

TEST_F(PendingObjectTest, CopiesKeepTheObjectAliveUntilTheLastIsClosed) {
  NOTEHANDLE note, copy, other;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
  DWORD object = attach(note);
  ASSERT_EQ(NOERROR, NSFNoteCopy(note, &copy));
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &other));
  BLOCKID item;
  ASSERT_EQ(NOERROR, NSFItemInfo(note, "$FILE", 5, &item, nullptr, nullptr, nullptr));
  ASSERT_EQ(NOERROR, NSFItemCopy(other, item));
  NSFNoteClose(note);
  EXPECT_TRUE(objectExists(db_, object));
  NSFNoteClose(copy);
  EXPECT_TRUE(objectExists(db_, object));  // the note with the copied item still holds it
  ASSERT_EQ(NOERROR, NSFNoteUpdate(other, 0));
  NOTEID id;
  NSFNoteGetInfo(other, _NOTE_ID, &id);
  NSFNoteClose(other);
  EXPECT_TRUE(objectExists(db_, object));
  EXPECT_TRUE(extractedFrom(db_, id) == content_);
}

TEST_F(PendingObjectTest, DetachingAnUnsavedAttachmentFreesItWithTheSave) {
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
  DWORD object = attach(note);
  BLOCKID item;
  ASSERT_EQ(NOERROR, NSFItemInfo(note, "$FILE", 5, &item, nullptr, nullptr, nullptr));
  ASSERT_EQ(NOERROR, NSFNoteDetachFile(note, item));
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  EXPECT_FALSE(objectExists(db_, object));
  qxp::CompactReport report;
  ASSERT_EQ(NOERROR, qxp::compactObjects(db_, TRUE, &report));
  EXPECT_TRUE(report.freed.empty());
  EXPECT_EQ(0u, report.keptPending);  // its mark went with it
  NSFNoteClose(note);
}

TEST_F(PendingObjectTest, ObjectsOfAKilledProcessAreSweptAnHourLater) {
  std::vector<DWORD> left = attachedByAKilledProcess(2);
  // Young marks may belong to a process still at work: left alone.
  reopen();
  for (DWORD id : left) EXPECT_TRUE(objectExists(db_, id));
  qxp::CompactReport report;
  ASSERT_EQ(NOERROR, qxp::compactObjects(db_, FALSE, &report));
  EXPECT_TRUE(report.freed.empty());
  EXPECT_EQ(2u, report.keptPending);

  aDayLater();
  {
    qxtest::LogCapture log;
    reopen();
    EXPECT_TRUE(log.contains("freed 2 object(s) of notes never saved"));
  }
  for (DWORD id : left) EXPECT_FALSE(objectExists(db_, id));
}

TEST_F(PendingObjectTest, CompactReportsAndFreesWhatIsLeftOver) {
  std::vector<DWORD> left = attachedByAKilledProcess(2);
  // An object an open note of this process holds is never freed, --all or not.
  NOTEHANDLE mine;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &mine));
  DWORD held = attachLarge(mine);
  // One an older version leaked: no reference and no mark.
  DWORD legacy = 0;
  ASSERT_EQ(NOERROR, NSFDbAllocObject(db_, 100, NOTE_CLASS_DOCUMENT, 0, &legacy));
  rawSql(("DELETE FROM pending WHERE object_id = " + std::to_string(legacy)).c_str());

  qxp::CompactReport report;
  ASSERT_EQ(NOERROR, qxp::compactObjects(db_, FALSE, &report));
  ASSERT_EQ(1u, report.freed.size());
  EXPECT_EQ(legacy, report.freed[0].id);
  EXPECT_FALSE(report.freed[0].pending);
  EXPECT_EQ(100u, report.freed[0].size);
  EXPECT_EQ(3u, report.keptPending);

  ASSERT_EQ(NOERROR, qxp::compactObjects(db_, TRUE, &report));
  ASSERT_EQ(2u, report.freed.size());
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(left[i], report.freed[i].id);
    EXPECT_TRUE(report.freed[i].pending);
    EXPECT_TRUE(report.freed[i].forNote);
    EXPECT_GT(report.freed[i].size, 0u);
    EXPECT_FALSE(objectExists(db_, left[i]));
  }
  EXPECT_EQ(1u, report.keptPending);
  EXPECT_TRUE(objectExists(db_, held));
  ASSERT_EQ(NOERROR, NSFNoteUpdate(mine, 0));
  NOTEID id;
  NSFNoteGetInfo(mine, _NOTE_ID, &id);
  NSFNoteClose(mine);
  EXPECT_TRUE(extractedFrom(db_, id) == largeContent_);
}

TEST_F(PendingObjectTest, SaveRefusesAnAttachmentWhoseObjectWasSwept) {
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
  DWORD object = attachLarge(note);
  // Another process, an hour on, took the note for dead and freed its object.
  rawSql(("DELETE FROM objects WHERE object_id = " + std::to_string(object)).c_str());
  EXPECT_EQ(ERR_NOEXIST, NSFNoteUpdate(note, 0));
  NSFNoteClose(note);
}

TEST_F(PendingObjectTest, FileMadeBeforePendingMarksGainsThemWhenOpened) {
  NSFDbClose(db_);
  db_ = NULLHANDLE;
  rawSql("DROP TABLE pending");
  ASSERT_EQ(NOERROR, NSFDbOpen(uniquePath().c_str(), &db_));
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
  DWORD object = attach(note);
  NSFNoteClose(note);
  EXPECT_FALSE(objectExists(db_, object));
}

/* The router and the task write one database at once: while one process
 * holds an attachment for a note it has not saved yet, another opens the
 * database, sweeps and compacts, and nothing of the first is lost. Small
 * attachments wait in the first process's memory (the file holds nothing
 * of them), large ones in the file under a pending mark. */
TEST_F(PendingObjectTest, AnotherProcessSweepingAndCompactingLosesNothingOfAnUnsavedNote) {
  struct Case {
    bool large;
    DWORD keptInFile;
  };
  for (const Case& c : {Case{false, 0}, Case{true, 2}}) {
    SCOPED_TRACE(c.large ? "large" : "small");
    NSFDbClose(db_);
    db_ = NULLHANDLE;
    makeLargeFile();  // before the fork: the child's copy of the test knows it
    int attached[2], go[2], saved[2];
    ASSERT_EQ(0, pipe(attached));
    ASSERT_EQ(0, pipe(go));
    ASSERT_EQ(0, pipe(saved));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DBHANDLE db;
      NOTEHANDLE note;
      if (NSFDbOpen(uniquePath().c_str(), &db) != NOERROR || NSFNoteCreate(db, &note) != NOERROR) _exit(2);
      if (NSFItemSetText(note, "Subject", "attached first", MAXWORD) != NOERROR) _exit(2);
      if (c.large) {
        attachLarge(note, "one.bin");
        attachLarge(note, "two.bin");
      } else {
        attach(note, "one.bin");
        attach(note, "two.bin");
      }
      char ch = 'a';
      if (write(attached[1], &ch, 1) != 1 || read(go[0], &ch, 1) != 1) _exit(3);
      if (NSFNoteUpdate(note, 0) != NOERROR) _exit(4);
      NOTEID id = 0;
      NSFNoteGetInfo(note, _NOTE_ID, &id);
      NSFNoteClose(note);
      if (write(saved[1], &id, sizeof id) != sizeof id) _exit(3);
      NSFDbClose(db);
      _exit(0);
    }
    char ch = 0;
    ASSERT_EQ(1, read(attached[0], &ch, 1));
    ASSERT_EQ(NOERROR, NSFDbOpen(uniquePath().c_str(), &db_));  // sweeps
    qxp::CompactReport report;
    ASSERT_EQ(NOERROR, qxp::compactObjects(db_, FALSE, &report));
    EXPECT_TRUE(report.freed.empty());
    EXPECT_EQ(c.keptInFile, report.keptPending);
    ASSERT_EQ(1, write(go[1], "s", 1));
    NOTEID id = 0;
    ASSERT_EQ(static_cast<ssize_t>(sizeof id), read(saved[0], &id, sizeof id));
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));
    for (int fd : {attached[0], attached[1], go[0], go[1], saved[0], saved[1]}) close(fd);

    const std::string& content = c.large ? largeContent_ : content_;
    EXPECT_EQ("attached first", subjectOf(db_, id));
    EXPECT_TRUE(extractedFrom(db_, id) == content);
    ASSERT_EQ(NOERROR, qxp::compactObjects(db_, TRUE, &report));
    EXPECT_TRUE(report.freed.empty());
    EXPECT_EQ(0u, report.keptPending);
    EXPECT_TRUE(extractedFrom(db_, id) == content);
  }
}

}  // namespace

}  // namespace platform_nsf_pending_object_test
