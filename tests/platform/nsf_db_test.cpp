/*
 * Tests of database handles, paths, header information, replica ids and
 * special notes.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/nsf_fixture.h"
#include "platform/standin/handles.h"
#include "platform/standin/nsfobject.h"
#include "platform/standin/osenv.h"
#include "platform/standin/osmem.h"
#include "platform/status.h"
#include "support/test_env.h"

namespace platform_nsf_db_test {

using qxtest::NsfTest;

namespace {

// Checks the database layer of the platform code through its C-style calls, comparing the status
// and output of each call with the expected ones. Most tests start from db_, the fixture's open
// database at uniquePath(), and reach further files through names relative to the test data
// directory. Those files stay on disk between steps, so a test that closes or replaces db_ has to
// leave the member null or validly open. Two tests fork a child, one to lose root's rights and one
// to be killed in the middle of a create, and judge the result in the parent. The last tests issue
// many reads and writes to bring the UNID index and the write-ahead log into play.
struct PathCase {
  const char* name;
  std::string path;
  STATUS expected;
};

class DbPathTest : public NsfTest, public ::testing::WithParamInterface<PathCase> {};

// Runs once for each PathCase. notes.ini is written first because the notADatabase case needs an
// existing file that is refused for its content, not for being absent.
TEST_P(DbPathTest, OpenGivesStatus) {
  qxtest::writeNotesIni({"Key=Value"});  // a file in the data directory that is not a database
  // Starting from 123 shows that a refused open sets the handle to NULLHANDLE instead of leaving
  // the caller's old value in place.
  DBHANDLE db = 123;
  EXPECT_EQ(GetParam().expected, NSFDbOpen(GetParam().path.c_str(), &db)) << GetParam().path;
  EXPECT_EQ(NULLHANDLE, db);
}

// The parent cases reach the same refusal by different routes: "t/../../x.nsf" goes down one
// folder and up two, ending one above the data directory; "Mail01/Acme!!../x.nsf" hides the step
// up behind a server name; "..\x.nsf" needs the backslash to count as a separator. The name field
// becomes the test's suffix, so it may hold only letters, digits and underscores and must be
// unique.
INSTANTIATE_TEST_SUITE_P(
    Refused, DbPathTest,
    ::testing::Values(PathCase{"parent", "../x.nsf", ERR_PATH_OUTSIDE},
                      PathCase{"absolute", "/etc/passwd", ERR_PATH_OUTSIDE},
                      PathCase{"deepParent", "t/../../x.nsf", ERR_PATH_OUTSIDE},
                      PathCase{"serverParent", "Mail01/Acme!!../x.nsf", ERR_PATH_OUTSIDE},
                      PathCase{"backslashParent", "..\\x.nsf", ERR_PATH_OUTSIDE},
                      PathCase{"missing", "t/never-made.nsf", ERR_NOEXIST},
                      PathCase{"empty", "", ERR_BAD_ARGUMENT},
                      PathCase{"tooLong", std::string(MAXPATH + 1, 'a'), ERR_BAD_ARGUMENT},
                      PathCase{"notADatabase", "notes.ini", ERR_NOT_DATABASE}),
    [](const auto& info) { return std::string(info.param.name); });

// The second call names a database that exists, so the null output is the only ground for refusing
// it.
TEST_F(NsfTest, NullPathAndNullOutputAreRefused) {
  DBHANDLE db;
  EXPECT_EQ(ERR_BAD_ARGUMENT, NSFDbOpen(nullptr, &db));
  EXPECT_EQ(ERR_BAD_ARGUMENT, NSFDbOpen(uniquePath().c_str(), nullptr));
}

TEST_F(NsfTest, SymbolicLinkOutOfTheDataDirectoryIsRefused) {
  std::string link = qxtest::dataDir() + "/etc-link";
  // symlink() fails if the name is already taken, so a link from an earlier run has to go first.
  // remove() deletes the link itself, not the /etc it points to.
  std::filesystem::remove(link);
  ASSERT_EQ(0, symlink("/etc", link.c_str()));
  DBHANDLE db;
  // The path holds no ".." and is relative, so a check of its text alone would pass it; the
  // refusal depends on resolving the link.
  EXPECT_EQ(ERR_PATH_OUTSIDE, NSFDbOpen("etc-link/passwd", &db));
}

// A folder this process may not search is a refused access, not a path out
// of the data directory. Root searches every folder: the open is then tried
// in a child that runs as nobody.
TEST_F(NsfTest, AFolderThatMayNotBeSearchedIsRefusedAccessNotCalledOutside) {
  // The process id in the name keeps test processes that share a data directory from shutting each
  // other's folder.
  const std::string shut = qxtest::dataDir() + "/shut-" + std::to_string(getpid());
  std::filesystem::create_directories(shut);
  ASSERT_EQ(0, chmod(shut.c_str(), 0));
  const std::string name = "shut-" + std::to_string(getpid()) + "/x.nsf";
  // Result code shared by both branches: 0 is the wanted ERR_NO_ACCESS, 1 is ERR_PATH_OUTSIDE, 2
  // is another status, and 100 means the child could not give up root. The child can hand back
  // only an exit code, hence numbers instead of the STATUS.
  int outcome = -1;
  if (geteuid() != 0) {
    DBHANDLE db = NULLHANDLE;
    const STATUS st = NSFDbOpen(name.c_str(), &db);
    outcome = st == ERR_NO_ACCESS ? 0 : st == ERR_PATH_OUTSIDE ? 1 : 2;
  } else {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The order matters: groups and group id go first, because once the user id is no longer
      // root the process may not change them. The setres calls replace the saved ids too, so root
      // cannot be taken back.
      if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
        _exit(100);
      DBHANDLE db = NULLHANDLE;
      const STATUS st = NSFDbOpen(name.c_str(), &db);
      // _exit ends the child without running exit handlers or flushing stdio buffers copied from
      // the parent, and keeps it from running on into the remaining tests.
      _exit(st == ERR_NO_ACCESS ? 0 : st == ERR_PATH_OUTSIDE ? 1 : 2);
    }
    int wstatus = 0;
    ASSERT_EQ(child, waitpid(child, &wstatus, 0));
    ASSERT_TRUE(WIFEXITED(wstatus));
    outcome = WEXITSTATUS(wstatus);
  }
  // Search and read permission must come back before remove_all, which otherwise could not enter
  // the folder when the test runs as an ordinary user. The skip and the final check come after
  // this, so neither leaves the shut folder behind.
  chmod(shut.c_str(), 0700);
  std::filesystem::remove_all(shut);
  if (outcome == 100) GTEST_SKIP() << "running as root, and this process cannot become nobody to be refused";
  EXPECT_EQ(0, outcome) << "1: called outside the data directory, 2: another status";
}

TEST_F(NsfTest, PathFormsOpenTheSameDatabase) {
  std::string rel = uniquePath();
  std::string abs = qxtest::dataDir() + "/" + rel;
  // Relative, absolute, with a server name before "!!", and with a blank server name: all four
  // must lead to one file.
  for (const std::string& path : {rel, abs, "Mail01/Acme!!" + rel, " !!" + rel}) {
    DBHANDLE db;
    ASSERT_EQ(NOERROR, NSFDbOpen(path.c_str(), &db)) << path;
    char canonical[MAXPATH], expanded[MAXPATH];
    ASSERT_EQ(NOERROR, NSFDbPathGet(db, canonical, expanded));
    // The expected path is canonicalized as well, so the comparison still holds when the data
    // directory itself is reached through a symbolic link.
    EXPECT_EQ(std::filesystem::weakly_canonical(abs).string(), expanded);
    EXPECT_NE(std::string::npos, std::string(canonical).find(rel)) << canonical;
    EXPECT_EQ(NOERROR, NSFDbClose(db));
  }
}

TEST_F(NsfTest, DoubleCloseAndWrongKindHandlesGiveStatus) {
  DBHANDLE db;
  ASSERT_EQ(NOERROR, NSFDbOpen(uniquePath().c_str(), &db));
  EXPECT_EQ(NOERROR, NSFDbClose(db));
  // The second close must get a status, and so must a create through the stale handle: a closed
  // handle has to be recognized as such, not followed.
  EXPECT_EQ(ERR_BAD_HANDLE, NSFDbClose(db));
  NOTEHANDLE note;
  EXPECT_EQ(ERR_BAD_HANDLE, NSFNoteCreate(db, &note));

  // A note handle, a memory handle and an ID table are not databases, and a
  // database is not a note.
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
  DHANDLE mem;
  ASSERT_EQ(NOERROR, OSMemAlloc(0, 16, &mem));
  DBREPLICAINFO info;
  EXPECT_EQ(ERR_BAD_HANDLE, NSFDbReplicaInfoGet(note, &info));
  EXPECT_EQ(ERR_BAD_HANDLE, NSFDbReplicaInfoGet(mem, &info));
  // A refused close must leave the object alone. The note proves it: NSFDbClose(note) fails below,
  // and NSFNoteClose(note) right after still returns NOERROR.
  EXPECT_EQ(ERR_BAD_HANDLE, NSFNoteClose(db_));
  EXPECT_EQ(ERR_BAD_HANDLE, NSFDbClose(note));
  EXPECT_EQ(ERR_BAD_HANDLE, NSFNoteUpdate(mem, 0));
  EXPECT_EQ(NOERROR, NSFNoteClose(note));
  EXPECT_EQ(ERR_BAD_HANDLE, NSFNoteClose(note));
  EXPECT_EQ(ERR_BAD_HANDLE, NSFNoteUpdate(note, 0));
  OSMemFree(mem);
}

TEST_F(NsfTest, ReopenedHandleIsIndependent) {
  DBHANDLE second;
  ASSERT_EQ(NOERROR, NSFDbReopen(db_, &second));
  EXPECT_NE(db_, second);
  NOTEID id = addDocument(db_, "seen by both");
  EXPECT_EQ(NOERROR, NSFDbClose(db_));
  // The handle is closed, so the member is cleared to keep any later use from closing it a second
  // time.
  db_ = NULLHANDLE;
  // The note was added through db_, which is closed by now; reading it here shows that the second
  // handle neither depends on the first one staying open nor misses its writes.
  EXPECT_EQ("seen by both", subjectOf(second, id));
  EXPECT_EQ(NOERROR, NSFDbClose(second));
}

TEST_F(NsfTest, CreateRefusesAnExistingFileAndOnlyReplacesDatabases) {
  EXPECT_EQ(ERR_EXISTS, qxp::createDatabase(uniquePath().c_str(), "again", nullptr));
  EXPECT_EQ(ERR_EXISTS, NSFDbCreate(uniquePath().c_str(), 0, FALSE));
  qxtest::writeNotesIni({"Key=Value"});
  // TRUE asks for replacement, but that covers databases only. The file is checked for afterwards
  // because a refused create or delete must not have removed it.
  EXPECT_EQ(ERR_CREATE, NSFDbCreate("notes.ini", 0, TRUE));
  EXPECT_EQ(ERR_NOT_DATABASE, NSFDbDelete("notes.ini"));
  EXPECT_TRUE(std::filesystem::exists(qxtest::dataDir() + "/notes.ini"));

  NOTEID id = addDocument(db_, "old");
  // The old handle is closed before the file is replaced, and db_ is then opened on the new one.
  // The note id from the old database must find nothing there, which shows that the contents were
  // really discarded.
  NSFDbClose(db_);
  ASSERT_EQ(NOERROR, NSFDbCreate(uniquePath().c_str(), 0, TRUE));
  ASSERT_EQ(NOERROR, NSFDbOpen(uniquePath().c_str(), &db_));
  NOTEHANDLE note;
  EXPECT_EQ(ERR_NOEXIST, NSFNoteOpen(db_, id, 0, &note));
}

/* The child stops inside the schema transaction of a create; the parent
 * kills it there. */
int gCreatePipe = -1;
// Runs in the child as the store's commit hook. It takes no argument, so the pipe end comes in
// through gCreatePipe. One byte tells the parent that the transaction has been reached; the loop
// is there because pause() returns after any handled signal.
void pauseInsideCreate() {
  char c = 'x';
  // Exiting here closes the pipe, so the parent's read gets end of file and its assertion fails
  // instead of waiting.
  if (write(gCreatePipe, &c, 1) != 1) _exit(3);
  for (;;) pause();
}

TEST_F(NsfTest, CreateKilledBeforeItsSchemaIsInLeavesTheNameFree) {
  const std::string path = uniquePath("-killed");
  const std::string abs = qxtest::dataDir() + "/" + path;
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    gCreatePipe = fds[1];
    qxp::setStoreCommitHook(pauseInsideCreate);
    qxp::createDatabase(path.c_str(), "Killed", nullptr);
    _exit(4);  // never reached: the hook pauses
  }
  // The parent has to drop its own write end. While it stayed open, a child that died before the
  // hook would never produce end of file, and the read below would block for good.
  close(fds[1]);
  char c = 0;
  ASSERT_EQ(1, read(fds[0], &c, 1)) << "the child never reached the schema transaction";
  close(fds[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // Death by signal confirms that the child was still paused in the hook; leaving through _exit(3)
  // or _exit(4) would show up as a normal exit.
  ASSERT_TRUE(WIFSIGNALED(status));

  // The interrupted create must not have put a file under the final name, so open and delete both
  // find nothing and a second create succeeds.
  EXPECT_FALSE(std::filesystem::exists(abs));
  DBHANDLE db = NULLHANDLE;
  EXPECT_EQ(ERR_NOEXIST, NSFDbOpen(path.c_str(), &db));
  EXPECT_EQ(ERR_NOEXIST, NSFDbDelete(path.c_str()));
  ASSERT_EQ(NOERROR, qxp::createDatabase(path.c_str(), "Again", &db));
  EXPECT_EQ(NOERROR, NSFDbClose(db));
  EXPECT_EQ(NOERROR, NSFDbDelete(path.c_str()));
}

TEST_F(NsfTest, EmptyFileLeftByACrashIsTakenAsAbsent) {
  const std::string path = uniquePath("-empty");
  const std::string abs = qxtest::dataDir() + "/" + path;
  qxtest::writeFile(abs, "");
  DBHANDLE db = NULLHANDLE;
  EXPECT_EQ(ERR_NOEXIST, NSFDbOpen(path.c_str(), &db));
  // Although open reports the empty file as absent, delete accepts it and removes it, so the
  // leftover can be cleared by name.
  EXPECT_EQ(NOERROR, NSFDbDelete(path.c_str()));
  EXPECT_FALSE(std::filesystem::exists(abs));

  qxtest::writeFile(abs, "");
  // The leftover log does not belong to the new database. Creating, adding a note, closing and
  // reopening shows that its bytes neither block the create nor disturb what is stored afterwards.
  qxtest::writeFile(abs + "-wal", "a log of the create that died");
  ASSERT_EQ(NOERROR, qxp::createDatabase(path.c_str(), "Made over", &db));
  char info[NSF_INFO_SIZE], title[NSF_INFO_SIZE];
  ASSERT_EQ(NOERROR, NSFDbInfoGet(db, info));
  NSFDbInfoParse(info, INFOPARSE_TITLE, title, sizeof title);
  EXPECT_STREQ("Made over", title);
  NOTEID id = addDocument(db, "kept");
  EXPECT_EQ(NOERROR, NSFDbClose(db));
  ASSERT_EQ(NOERROR, NSFDbOpen(path.c_str(), &db));
  EXPECT_EQ("kept", subjectOf(db, id));
  EXPECT_EQ(NOERROR, NSFDbClose(db));

  qxtest::writeFile(abs + "-forced", "");
  EXPECT_EQ(NOERROR, NSFDbCreate((path + "-forced").c_str(), 0, TRUE));
  ASSERT_EQ(NOERROR, NSFDbOpen((path + "-forced").c_str(), &db));
  EXPECT_EQ(NOERROR, NSFDbClose(db));
}

TEST_F(NsfTest, CreateOverAFileThatIsNotADatabaseSaysFileExists) {
  const std::string path = uniquePath("-text");
  const std::string abs = qxtest::dataDir() + "/" + path;
  qxtest::writeFile(abs, "not a database");
  // Two statuses are kept apart: ERR_FILE_EXISTS for something in the way that is not a database,
  // ERR_EXISTS for a database already there. The file is read back below to show that the refusals
  // did not touch its content.
  EXPECT_EQ(ERR_FILE_EXISTS, qxp::createDatabase(path.c_str(), "x", nullptr));
  EXPECT_EQ(ERR_FILE_EXISTS, NSFDbCreate(path.c_str(), 0, FALSE));
  EXPECT_STREQ("File already exists", qxStatusText(ERR_FILE_EXISTS));
  std::ifstream in(abs);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ("not a database", kept);
  // A directory is in the way just the same; an existing database still
  // says so in its own words.
  std::filesystem::create_directories(abs + "-dir");
  EXPECT_EQ(ERR_FILE_EXISTS, qxp::createDatabase((path + "-dir").c_str(), "x", nullptr));
  EXPECT_EQ(ERR_EXISTS, qxp::createDatabase(uniquePath().c_str(), "x", nullptr));
}

TEST_F(NsfTest, DatabaseNamesMustLeaveRoomForTheCompanionFiles) {
  // Past 250 bytes the "-wal" name would pass the file system's 255.
  for (size_t length : {251, 252, 255}) {
    // The folder form shows that the limit is on the last part of the path: for 251 the whole path
    // is 253 bytes, but the name in it is still 251, made of 247 letters and ".nsf".
    for (const std::string& dir : {std::string(), std::string("t/")}) {
      std::string name = dir + std::string(length - 4, 'n') + ".nsf";
      if (name.size() > MAXPATH) continue;  // a path that long is refused as such
      DBHANDLE db = NULLHANDLE;
      EXPECT_EQ(ERR_TOO_BIG, qxp::createDatabase(name.c_str(), "long", &db)) << length;
      EXPECT_EQ(ERR_TOO_BIG, NSFDbCreate(name.c_str(), 0, FALSE)) << length;
      EXPECT_EQ(ERR_TOO_BIG, NSFDbOpen(name.c_str(), &db)) << length;
      EXPECT_FALSE(std::filesystem::exists(qxtest::dataDir() + "/" + name));
    }
  }
}

TEST_F(NsfTest, CreateRefusesAPathThatCannotBeGivenBack) {
  // Each part is short, but the whole path no longer fits NSFDbPathGet's buffers.
  const size_t room = MAXPATH - qxtest::dataDir().size() - 1;
  // Below 250 the second part of the path has fewer than 129 bytes, so no single name is too long
  // and ERR_TOO_BIG can only come from the total. The size_t subtractions also need room to be
  // above 122, or they would wrap.
  ASSERT_LT(room, 250u);
  std::string path = std::string(120, 'd') + "/" + std::string(room - 121, 'f');
  EXPECT_EQ(ERR_TOO_BIG, qxp::createDatabase(path.c_str(), "x", nullptr));
  EXPECT_EQ(ERR_TOO_BIG, NSFDbCreate(path.c_str(), 0, FALSE));
  EXPECT_FALSE(std::filesystem::exists(qxtest::dataDir() + "/" + path));
  // One byte shorter than the refused path: 120 + 1 + (room - 122) = room - 1, so the full path
  // and its terminating zero exactly fill the buffer.
  std::string fits = std::string(120, 'd') + "/" + std::string(room - 122, 'f');
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(NOERROR, qxp::createDatabase(fits.c_str(), "x", &db));
  char canonical[MAXPATH], expanded[MAXPATH];
  EXPECT_EQ(NOERROR, NSFDbPathGet(db, canonical, expanded));
  EXPECT_EQ(NOERROR, NSFDbClose(db));
}

TEST_F(NsfTest, InfoBufferKeepsTitleAndFields) {
  char info[NSF_INFO_SIZE], title[NSF_INFO_SIZE];
  ASSERT_EQ(NOERROR, NSFDbInfoGet(db_, info));
  NSFDbInfoParse(info, INFOPARSE_TITLE, title, sizeof title);
  EXPECT_STREQ("Test database", title);

  // Both fields share one buffer, so changing the title afterwards must keep the category. The set
  // and get that follow replace the buffer's content with what the database stored.
  NSFDbInfoModify(info, INFOPARSE_CATEGORIES, "Mail");
  // Quotes, a semicolon and a comment mark would alter a statement if the title were pasted into
  // SQL text; it must come back unchanged as plain data.
  NSFDbInfoModify(info, INFOPARSE_TITLE, "Quote \" and '; DROP TABLE notes; --");
  ASSERT_EQ(NOERROR, NSFDbInfoSet(db_, info));
  ASSERT_EQ(NOERROR, NSFDbInfoGet(db_, info));
  NSFDbInfoParse(info, INFOPARSE_TITLE, title, sizeof title);
  EXPECT_STREQ("Quote \" and '; DROP TABLE notes; --", title);
  NSFDbInfoParse(info, INFOPARSE_CATEGORIES, title, sizeof title);
  EXPECT_STREQ("Mail", title);
  NSFDbInfoParse(info, INFOPARSE_DESIGN_CLASS, title, sizeof title);
  EXPECT_STREQ("", title);
  // The size counts the terminating zero, so 6 leaves five characters: "Quote".
  NSFDbInfoParse(info, INFOPARSE_TITLE, title, 6);  // cut to fit
  EXPECT_STREQ("Quote", title);

  // A title longer than the buffer is cut, never written past it.
  NSFDbInfoModify(info, INFOPARSE_TITLE, std::string(300, 'T').c_str());
  // The info text fills the buffer up to its last byte, which holds the terminating zero.
  EXPECT_EQ(NSF_INFO_SIZE - 1, static_cast<int>(strlen(info)));
}

TEST_F(NsfTest, DatabaseIdIsTheReplicaIdAndLocatesTheDatabase) {
  DBREPLICAINFO info{};
  info.ID = TIMEDATE{{REPLICA_ID_MAILFILE, 0x0BADCAFE}};
  ASSERT_EQ(NOERROR, NSFDbReplicaInfoSet(db_, &info));
  DBID id;
  ASSERT_EQ(NOERROR, NSFDbIDGet(db_, &id));
  // The literal 0x0E00 pins the value of REPLICA_ID_MAILFILE, so a changed constant fails here
  // even though set and get would still agree with each other.
  EXPECT_EQ(0x0E00u, id.Innards[0]);
  EXPECT_EQ(0x0BADCAFEu, id.Innards[1]);

  char dataDir[MAXPATH];
  OSGetDataDirectory(dataDir);
  DBHANDLE dir;
  // Opening the data directory itself gives a directory handle, which the search by replica id
  // takes as the place to look.
  ASSERT_EQ(NOERROR, NSFDbOpen(dataDir, &dir));
  char path[MAXPATH];
  ASSERT_EQ(NOERROR, NSFDbLocateByReplicaID(dir, &id, path, sizeof path));
  EXPECT_EQ(uniquePath(), path);
  EXPECT_EQ(ERR_TOO_BIG, NSFDbLocateByReplicaID(dir, &id, path, 4));
  // Differs from the stored id only in its last digit, so a match on part of the id would be
  // caught.
  DBID unknown{{0x0E00, 0x0BADCAFF}};
  EXPECT_EQ(ERR_NOEXIST, NSFDbLocateByReplicaID(dir, &unknown, path, sizeof path));
  // A directory handle is not a database.
  NOTEHANDLE note;
  // The handle is valid but of the wrong sort, hence ERR_BAD_ARGUMENT and not the ERR_BAD_HANDLE
  // that a closed handle gives.
  EXPECT_EQ(ERR_BAD_ARGUMENT, NSFNoteCreate(dir, &note));
  EXPECT_EQ(NOERROR, NSFDbClose(dir));
}

TEST_F(NsfTest, SpecialNoteIdsFindTheDesignatedNote) {
  NOTEID icon = addDocument(db_, "icon", NOTE_CLASS_ICON);
  NOTEID second = addDocument(db_, "second icon", NOTE_CLASS_ICON);
  NOTEID found = 0;
  ASSERT_EQ(NOERROR, NSFDbGetSpecialNoteID(db_, SPECIAL_ID_NOTE | NOTE_CLASS_ICON, &found));
  // The first icon note stays the designated one; adding a second does not take its place until
  // setSpecialNoteID says so.
  EXPECT_EQ(icon, found);
  EXPECT_EQ("icon", subjectOf(db_, SPECIAL_ID_NOTE | NOTE_CLASS_ICON));
  EXPECT_EQ("icon", subjectOf(db_, NOTE_ID_SPECIAL | NOTE_CLASS_ICON));

  ASSERT_EQ(NOERROR, qxp::setSpecialNoteID(db_, SPECIAL_ID_NOTE | NOTE_CLASS_ICON, second));
  EXPECT_EQ("second icon", subjectOf(db_, SPECIAL_ID_NOTE | NOTE_CLASS_ICON));
  // Deleting the designated note must not leave the special id pointing at a deletion: the lookup
  // falls back to the remaining icon.
  ASSERT_EQ(NOERROR, NSFNoteDelete(db_, second, 0));
  EXPECT_EQ("icon", subjectOf(db_, SPECIAL_ID_NOTE | NOTE_CLASS_ICON));

  EXPECT_EQ(ERR_NOEXIST, NSFDbGetSpecialNoteID(db_, SPECIAL_ID_NOTE | NOTE_CLASS_FORM, &found));
  // Without the SPECIAL_ID_NOTE flag the argument is a bare class, which is refused before the
  // question of whether such a note exists.
  EXPECT_EQ(ERR_BAD_ARGUMENT, NSFDbGetSpecialNoteID(db_, NOTE_CLASS_FORM, &found));
}

TEST_F(NsfTest, NoteHeadersByIdAndUnid) {
  NOTEID id = addDocument(db_, "header");
  ORIGINATORID oid;
  TIMEDATE modified;
  WORD cls;
  ASSERT_EQ(NOERROR, NSFDbGetNoteInfo(db_, id, &oid, &modified, &cls));
  EXPECT_EQ(NOTE_CLASS_DOCUMENT, cls);
  EXPECT_EQ(1u, oid.Sequence);
  // A UNID is the file and note parts of the originator id; the sequence number is left out, so it
  // does not take part in the lookup.
  UNID unid{oid.File, oid.Note};
  NOTEID byUnid = 0;
  ASSERT_EQ(NOERROR, NSFDbGetNoteInfoByUNID(db_, &unid, &byUnid, nullptr, nullptr, nullptr));
  EXPECT_EQ(id, byUnid);

  ASSERT_EQ(NOERROR, NSFNoteDelete(db_, id, 0));
  ASSERT_EQ(NOERROR, NSFDbGetNoteInfo(db_, id, nullptr, nullptr, &cls));
  // A deleted note still answers with its header: the class keeps its old bits and gains the
  // deletion bit. An id with no note behind it gives ERR_NOEXIST instead.
  EXPECT_EQ(NOTE_CLASS_DOCUMENT | NOTE_CLASS_NOTIFYDELETION, cls);
  EXPECT_EQ(ERR_NOEXIST, NSFDbGetNoteInfo(db_, id + 4000, nullptr, nullptr, &cls));
}

TEST_F(NsfTest, GeneratedOidsAreFresh) {
  ORIGINATORID a, b;
  ASSERT_EQ(NOERROR, NSFDbGenerateOID(db_, &a));
  ASSERT_EQ(NOERROR, NSFDbGenerateOID(db_, &b));
  EXPECT_FALSE(a.File.Innards[0] == b.File.Innards[0] && a.File.Innards[1] == b.File.Innards[1]);
  // A generated id has not been through a note update yet, so its sequence is 0, against 1 for the
  // saved note in the header test.
  EXPECT_EQ(0u, a.Sequence);
}

}  // namespace

}  // namespace platform_nsf_db_test

namespace platform_nsf_db_test {

/* Enough lookups by UNID in one read snapshot to have the handle index
 * every UNID; notes written after that, through the same handle or another
 * one, must still be found, and a UNID no note has must not be. */
TEST_F(NsfTest, LookupsByUnidSeeEveryWriteAfterManyReads) {
  DBHANDLE other = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen(uniquePath().c_str(), &other));
  std::vector<std::pair<NOTEID, UNID>> notes;
  // ASSERT_EQ leaves only this lambda, not the test, when it fails; the pair is then not recorded.
  auto add = [&](DBHANDLE where, const std::string& subject) {
    NOTEID id = addDocument(where, subject);
    ORIGINATORID oid{};
    ASSERT_EQ(NOERROR, NSFDbGetNoteInfo(where, id, &oid, nullptr, nullptr));
    notes.emplace_back(id, UNID{oid.File, oid.Note});
  };
  for (int i = 0; i < 150; ++i) add(db_, "note " + std::to_string(i));
  struct Case {
    const char* writer;
    bool sameHandle;
  };
  const Case cases[] = {{"same handle", true}, {"other handle", false}, {"same handle again", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer);
    // Two passes over 150 notes make 300 lookups before the first write; each case adds a note, so
    // the later ones make 302 and 304.
    for (int round = 0; round < 2; ++round) {
      for (auto& [id, unid] : notes) {
        NOTEID found = 0;
        ASSERT_EQ(NOERROR, NSFDbGetNoteInfoByUNID(db_, &unid, &found, nullptr, nullptr, nullptr));
        ASSERT_EQ(id, found);
      }
    }
    // The write may go through either handle, but the lookups always use db_, so the "other
    // handle" case checks that db_ notices a change it did not make itself.
    add(c.sameHandle ? db_ : other, std::string("added through the ") + c.writer);
    NOTEID found = 0;
    ASSERT_EQ(NOERROR, NSFDbGetNoteInfoByUNID(db_, &notes.back().second, &found, nullptr, nullptr, nullptr));
    EXPECT_EQ(notes.back().first, found);

    UNID absent = notes.back().second;
    // Flipping bits in one word of the newest UNID gives one that no note is expected to have, yet
    // close to an existing one.
    absent.Note.Innards[0] ^= 0x5A5A5A5Au;
    EXPECT_EQ(ERR_NOEXIST, NSFDbGetNoteInfoByUNID(db_, &absent, &found, nullptr, nullptr, nullptr));

    // A deletion after many reads shows in the class read by UNID.
    for (auto& [id, unid] : notes) NSFDbGetNoteInfoByUNID(db_, &unid, &found, nullptr, nullptr, nullptr);
    // The pointer difference is the case number, so the victims are notes 10, 50 and 90, all from
    // the first 150. They stay in the list, and later rounds still expect to find them, because a
    // deletion keeps both id and UNID.
    const auto victim = notes[10 + 40 * (&c - cases)];
    ASSERT_EQ(NOERROR, NSFNoteDelete(c.sameHandle ? db_ : other, victim.first, 0));
    WORD cls = 0;
    ASSERT_EQ(NOERROR, NSFDbGetNoteInfoByUNID(db_, &victim.second, &found, nullptr, nullptr, &cls));
    EXPECT_EQ(victim.first, found);
    EXPECT_EQ(NOTE_CLASS_DOCUMENT | NOTE_CLASS_NOTIFYDELETION, cls);
  }
  NSFDbClose(other);
}

/* The in-memory UNID index keeps only part of each UNID's hash. Two UNIDs
 * of one 64-bit hash (the same file part times the mixing constant, xored
 * with the note part) share slot and tag: each must still find its own
 * note, and the absent one none. */
TEST_F(NsfTest, LookupsByUnidTellApartUnidsTheIndexCannot) {
  // The cast comes before the shift, since shifting a 32-bit value by 32 is undefined. timedate is
  // the exact inverse, low word first.
  auto wide = [](const TIMEDATE& t) { return t.Innards[0] | (uint64_t)t.Innards[1] << 32; };
  auto timedate = [](uint64_t v) { return TIMEDATE{{(DWORD)v, (DWORD)(v >> 32)}}; };
  const UNID a{timedate(0x0123456789ABCDEFull), timedate(0x1111222233334444ull)};
  const uint64_t mixed = wide(a.File) * 0x9E3779B97F4A7C15ull ^ wide(a.Note);
  const uint64_t otherFile = wide(a.File) + 1;
  // Solves the hash for the note part: with otherFile * K ^ note = mixed, note must be otherFile *
  // K ^ mixed. The products wrap at 64 bits, as unsigned arithmetic does.
  const UNID twin{timedate(otherFile), timedate((otherFile * 0x9E3779B97F4A7C15ull) ^ mixed)};
  // Saves a note under a chosen UNID. It uses EXPECT_EQ because the lambda returns a value, and
  // ASSERT_EQ would need a plain return.
  auto addWithUnid = [&](const UNID& unid) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFNoteCreate(db_, &note));
    ORIGINATORID oid{};
    // The whole originator id is read first so that only the file and note parts change and its
    // other fields are written back as they were. This has to happen before NSFNoteUpdate stores
    // the note.
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    oid.File = unid.File;
    oid.Note = unid.Note;
    NSFNoteSetInfo(note, _NOTE_OID, &oid);
    EXPECT_EQ(NOERROR, NSFItemSetText(note, "Subject", "twin", MAXWORD));
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
  };
  const NOTEID first = addWithUnid(a);
  std::vector<UNID> others;
  for (int i = 0; i < 100; ++i) {
    const NOTEID id = addDocument(db_, "note " + std::to_string(i));
    ORIGINATORID oid{};
    ASSERT_EQ(NOERROR, NSFDbGetNoteInfo(db_, id, &oid, nullptr, nullptr));
    others.push_back(UNID{oid.File, oid.Note});
  }
  // Enough lookups in one snapshot that the index is built.
  NOTEID found = 0;
  for (int round = 0; round < 2; ++round)
    for (const UNID& u : others) ASSERT_EQ(NOERROR, NSFDbGetNoteInfoByUNID(db_, &u, &found, nullptr, nullptr, nullptr));
  EXPECT_EQ(NOERROR, NSFDbGetNoteInfoByUNID(db_, &a, &found, nullptr, nullptr, nullptr));
  EXPECT_EQ(first, found);
  // Only the first note is stored, and its entry matches the twin's hash completely. ERR_NOEXIST
  // therefore depends on comparing the full UNID with the stored one.
  EXPECT_EQ(ERR_NOEXIST, NSFDbGetNoteInfoByUNID(db_, &twin, &found, nullptr, nullptr, nullptr));

  const NOTEID second = addWithUnid(twin);
  for (int round = 0; round < 2; ++round)
    for (const UNID& u : others) ASSERT_EQ(NOERROR, NSFDbGetNoteInfoByUNID(db_, &u, &found, nullptr, nullptr, nullptr));
  // Going from one twin to the other and back checks that finding either does not spoil the next
  // lookup of the other. found is reset each time so that an earlier result cannot pass.
  for (const auto& [unid, id] : {std::pair{twin, second}, std::pair{a, first}, std::pair{twin, second}}) {
    found = 0;
    EXPECT_EQ(NOERROR, NSFDbGetNoteInfoByUNID(db_, &unid, &found, nullptr, nullptr, nullptr));
    EXPECT_EQ(id, found);
  }
}

/* A read leaves its snapshot kept for the next read. Writes after it must
 * still let the write-ahead log be checkpointed: were the snapshot kept,
 * the log would grow with every write, and every later commit would walk
 * all of it again. */
TEST_F(NsfTest, WritesAfterAReadLetTheLogBeCheckpointed) {
  const NOTEID id = addDocument(db_, "read first");
  const std::string log = qxtest::dataDir() + "/" + uniquePath() + "-wal";
  for (int i = 0; i < 200; ++i) {
    // Reads at 0, 50, 100 and 150, so every kept snapshot is followed by 50 writes that have to
    // get past it.
    if (i % 50 == 0) EXPECT_EQ("read first", subjectOf(db_, id));
    DWORD object = 0;
    ASSERT_EQ(NOERROR, NSFDbAllocObject(db_, 65536, NOTE_CLASS_DOCUMENT, 0, &object));
  }
  // 200 objects of 16 pages each are 3,200 pages; a log checkpointed at
  // 1,000 pages stays near 4 MB.
  std::error_code error;
  const auto size = std::filesystem::file_size(log, error);
  ASSERT_FALSE(error) << log;
  // The limit is 6 MiB, or 6,291,456 bytes: above the roughly 4 MB of a checkpointed log, and well
  // below the 13,107,200 bytes that 200 objects of 65,536 would add to one that only grows.
  EXPECT_LT(size, 6u << 20);
}

}  // namespace platform_nsf_db_test
