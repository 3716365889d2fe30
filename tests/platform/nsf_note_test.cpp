/*
 * Tests of notes: saving and reopening, multi-segment items, conflicts,
 * deletion stubs, copies between databases, responses, and the crash and
 * concurrency guarantees of saves (forked processes).
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "platform/nsf_fixture.h"
#include "platform/standin/osmem.h"

namespace platform_nsf_note_test {

using qxtest::NsfTest;
using qxtest::valueBytes;

namespace {

// Follows notes through saving, reopening, copying and deletion, mostly reading them back through
// a new handle so that the checks see what was stored and not what the old handle held. Where a
// test forks, the child opens the database by path and does not use the parent's handle; it
// reports through a pipe or its exit code and leaves by _exit, so the test framework's cleanup
// does not run twice. Observers, signatures and forced failures are switched off again before a
// test ends, and the commit hook is set only in a child.
std::string composite(const std::string& records) {
  std::string v(2, '\0');
  // Sets the low byte of the type word; the high byte stays zero.
  v[0] = TYPE_COMPOSITE;
  return v + records;
}

TEST_F(NsfTest, ThreeSegmentBodyKeepsItsOrderAndWalkEndsWith546) {
  // The zero byte in the first segment would cut it to 5 bytes if values were handled as C
  // strings, and 40000 is more than a signed 16-bit length can hold.
  const std::string segments[] = {std::string("first\0seg", 9), "second segment", std::string(40000, 'x')};
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, segments[i].data(),
                                     static_cast<DWORD>(segments[i].size())));
    // An item of another name after each segment makes the walk by name skip over something.
    ASSERT_EQ(NOERROR, NSFItemSetText(note, ("Other" + std::to_string(i)).c_str(), "x", 1));
  }
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  NOTEID id;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  NSFNoteClose(note);

  ASSERT_EQ(NOERROR, NSFNoteOpen(db_, id, OPEN_MARK_READ, &note));
  BLOCKID item, value;
  WORD type;
  DWORD length;
  ASSERT_EQ(NOERROR, NSFItemInfo(note, "body", 4, &item, &type, &value, &length));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(TYPE_COMPOSITE, type);
    EXPECT_EQ(composite(segments[i]), valueBytes(value, length)) << "segment " << i;
    // The same variable is the starting point and the result. Steps 0 and 1 find the next segment;
    // step 2 finds none, and its outputs are not read again.
    STATUS st = NSFItemInfoNext(note, item, "Body", 4, &item, &type, &value, &length);
    EXPECT_EQ(i < 2 ? NOERROR : ERR_ITEM_NOT_FOUND, st);
  }
  // Walking every item: 3 Body and 3 others, in the order appended.
  std::vector<std::string> names;
  STATUS st = NSFItemInfo(note, nullptr, 0, &item, nullptr, nullptr, nullptr);
  while (st == NOERROR) {
    char name[64];
    NSFItemQuery(note, item, name, sizeof name, nullptr, nullptr, nullptr, nullptr, nullptr);
    names.push_back(name);
    st = NSFItemInfoNext(note, item, nullptr, 0, &item, nullptr, nullptr, nullptr);
  }
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, st);
  EXPECT_EQ((std::vector<std::string>{"Body", "Other0", "Body", "Other1", "Body", "Other2"}), names);
  NSFNoteClose(note);
}

TEST_F(NsfTest, HostileNamesAndValuesAreStoredAsGiven) {
  // Quotes, a statement end and, in the value, the bytes 0x01 and 0xff: spliced into a statement
  // as text, they would break the save or alter the tables. The note count at the end shows that
  // the one note is still there.
  const std::string name = "na\"me'; DROP TABLE notes; --";
  const std::string value = "\"; DROP TABLE notes; --' \\ \x01\xff";
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
  ASSERT_EQ(NOERROR, NSFItemAppend(note, ITEM_SUMMARY, name.data(), static_cast<WORD>(name.size()), TYPE_TEXT,
                                   value.data(), static_cast<DWORD>(value.size())));
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  NOTEID id;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  NSFNoteClose(note);

  ASSERT_EQ(NOERROR, NSFNoteOpen(db_, id, 0, &note));
  BLOCKID item, v;
  DWORD length;
  ASSERT_EQ(NOERROR, NSFItemInfo(note, nullptr, 0, &item, nullptr, &v, &length));
  char got[128];
  WORD gotLen;
  NSFItemQuery(note, item, got, sizeof got, &gotLen, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(name, std::string(got, gotLen));
  // The first two bytes are the type word, which was not part of the value appended.
  EXPECT_EQ(value, valueBytes(v, length).substr(2));
  NSFNoteClose(note);
  DWORD count = 0;
  ASSERT_EQ(NOERROR, qxp::countNotes(db_, NOTE_CLASS_ALL, &count));
  EXPECT_EQ(1u, count);
}

TEST_F(NsfTest, SaveGivesIdsAndSequencesAndReplacesTheStoredItems) {
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
  // Starts at 1, so that reading 0 proves the call wrote it: a note has no id until its first
  // save.
  NOTEID id = 1;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  EXPECT_EQ(0u, id);
  ORIGINATORID before;
  NSFNoteGetInfo(note, _NOTE_OID, &before);
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "A", "1", 1));
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  // Note ids are multiples of 4, and 0 is kept for unsaved notes.
  EXPECT_EQ(0u, id % 4);
  EXPECT_NE(0u, id);
  ASSERT_EQ(NOERROR, NSFItemDelete(note, "A", 1));
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "B", "2", 1));
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  ORIGINATORID after;
  NSFNoteGetInfo(note, _NOTE_OID, &after);
  // Comparing sizeof(UNID) bytes covers File and Note, the part that identifies the note. It is
  // fixed before the first save and survives both, while Sequence counts the saves and stands at
  // 2.
  EXPECT_EQ(0, memcmp(&before, &after, sizeof(UNID)));
  EXPECT_EQ(2u, after.Sequence);
  NSFNoteClose(note);

  ASSERT_EQ(NOERROR, NSFNoteOpen(db_, id, 0, &note));
  // A save replaces the stored set of items, so A, deleted in memory between the saves, must be
  // gone from the store as well.
  EXPECT_FALSE(NSFItemIsPresent(note, "A", 1));
  EXPECT_TRUE(NSFItemIsPresent(note, "B", 1));
  NSFNoteClose(note);
}

TEST_F(NsfTest, StaleCopiesConflictUnlessForced) {
  NOTEID id = addDocument(db_, "v1");
  NOTEHANDLE a, b;
  ASSERT_EQ(NOERROR, NSFNoteOpen(db_, id, 0, &a));
  // Both handles are opened at the same stored state. Once a is saved, b is one save behind, which
  // is what makes its own save a conflict.
  ASSERT_EQ(NOERROR, NSFNoteOpen(db_, id, 0, &b));
  ASSERT_EQ(NOERROR, NSFItemSetText(a, "Subject", "from a", MAXWORD));
  ASSERT_EQ(NOERROR, NSFNoteUpdate(a, 0));
  ASSERT_EQ(NOERROR, NSFItemSetText(b, "Subject", "from b", MAXWORD));
  EXPECT_EQ(ERR_CONFLICT, NSFNoteUpdate(b, 0));
  EXPECT_EQ("from a", subjectOf(db_, id));
  // The same stale handle can still be saved by force, and its text then replaces the one from a.
  EXPECT_EQ(NOERROR, NSFNoteUpdate(b, UPDATE_FORCE));
  EXPECT_EQ("from b", subjectOf(db_, id));

  ASSERT_EQ(NOERROR, NSFNoteDelete(db_, id, 0));
  // Handle a is still open from before the deletion. Saving it must not bring the note back, and
  // opening or deleting the note again gives the same status.
  EXPECT_EQ(ERR_NOTE_DELETED, NSFNoteUpdate(a, UPDATE_NOCOMMIT));
  NOTEHANDLE c;
  EXPECT_EQ(ERR_NOTE_DELETED, NSFNoteOpen(db_, id, 0, &c));
  EXPECT_EQ(ERR_NOTE_DELETED, NSFNoteDelete(db_, id, 0));
  NSFNoteClose(a);
  NSFNoteClose(b);
}

TEST_F(NsfTest, DeleteLeavesAStubUnlessAskedNotTo) {
  NOTEID stubbed = addDocument(db_, "stub");
  NOTEID gone = addDocument(db_, "gone");
  ASSERT_EQ(NOERROR, NSFNoteDelete(db_, stubbed, UPDATE_FORCE));
  ASSERT_EQ(NOERROR, NSFNoteDelete(db_, gone, UPDATE_NOSTUB));
  WORD cls;
  // A stub still answers for its id, whereas a note deleted with UPDATE_NOSTUB is unknown to the
  // database.
  EXPECT_EQ(NOERROR, NSFDbGetNoteInfo(db_, stubbed, nullptr, nullptr, &cls));
  EXPECT_EQ(ERR_NOEXIST, NSFDbGetNoteInfo(db_, gone, nullptr, nullptr, &cls));
  EXPECT_EQ(ERR_NOEXIST, NSFNoteDelete(db_, gone, 0));
  // A new note never takes an old id.
  NOTEID fresh = addDocument(db_, "fresh");
  // The deleted note was the last one added and left no stub, so an id derived from the highest
  // note still stored would be given out twice.
  EXPECT_GT(fresh, gone);
}

TEST_F(NsfTest, CopyWithNewOidSavesAsNewNoteInAnotherDatabase) {
  // The suffix gives the second database its own path. TearDown closes only db_, so the test
  // closes this one itself.
  DBHANDLE store = createDb("_store");
  NOTEID id = addDocument(db_, "original");
  NOTEHANDLE note, copy;
  ASSERT_EQ(NOERROR, NSFNoteOpen(db_, id, 0, &note));
  ASSERT_EQ(NOERROR, NSFNoteCopy(note, &copy));
  // The source is closed before the copy is used, so the copy has to stand on its own.
  NSFNoteClose(note);
  ORIGINATORID oid;
  // Three settings turn the copy into a new note of the other database: a fresh OID, an id of 0 so
  // that the save assigns one, and the target database handle. Keeping the old OID would leave it
  // with the identity of the original.
  ASSERT_EQ(NOERROR, NSFDbGenerateOID(store, &oid));
  NOTEID zero = 0;
  NSFNoteSetInfo(copy, _NOTE_OID, &oid);
  NSFNoteSetInfo(copy, _NOTE_ID, &zero);
  NSFNoteSetInfo(copy, _NOTE_DB, &store);
  ASSERT_EQ(NOERROR, NSFNoteUpdate(copy, UPDATE_FORCE));
  NOTEID copyId;
  NSFNoteGetInfo(copy, _NOTE_ID, &copyId);
  DBHANDLE owner;
  NSFNoteGetInfo(copy, _NOTE_DB, &owner);
  EXPECT_EQ(store, owner);
  NSFNoteClose(copy);
  EXPECT_EQ("original", subjectOf(store, copyId));
  EXPECT_EQ("original", subjectOf(db_, id));
  UNID unid{oid.File, oid.Note};
  // The new identity exists in store only; the source database must not know it.
  EXPECT_EQ(ERR_NOEXIST, NSFDbGetNoteInfoByUNID(db_, &unid, nullptr, nullptr, nullptr, nullptr));

  NOTEID viaCopyNote = 0;
  WORD cls = 0;
  // The same result in a single call, which also reports the new id and the note class.
  ASSERT_EQ(NOERROR, NSFDbCopyNote(db_, nullptr, nullptr, id, store, nullptr, nullptr, &viaCopyNote, &cls));
  EXPECT_EQ("original", subjectOf(store, viaCopyNote));
  EXPECT_EQ(NOTE_CLASS_DOCUMENT, cls);
  NSFDbClose(store);
}

TEST_F(NsfTest, ResponsesAndParentFollowTheRefItem) {
  NOTEID parent = addDocument(db_, "parent");
  ORIGINATORID parentOid;
  NSFDbGetNoteInfo(db_, parent, &parentOid, nullptr, nullptr);
  NOTEID children[2];
  for (NOTEID& child : children) {
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
    // A count word of 1 followed by the parent's 16-byte UNID: File at offsets 2 and 6, Note at 10
    // and 14. The type word is not included, as the append adds it.
    BYTE ref[2 + 16];
    qxp::putU16(ref, 0, 1);
    qxp::putU32(ref, 2, parentOid.File.Innards[0]);
    qxp::putU32(ref, 6, parentOid.File.Innards[1]);
    qxp::putU32(ref, 10, parentOid.Note.Innards[0]);
    qxp::putU32(ref, 14, parentOid.Note.Innards[1]);
    ASSERT_EQ(NOERROR, NSFItemAppend(note, ITEM_SUMMARY, "$REF", 4, TYPE_NOTEREF_LIST, ref, sizeof ref));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NSFNoteGetInfo(note, _NOTE_ID, &child);
    NOTEID up = 0;
    // The parent's id is worked out from the UNID in $REF, and is available on the handle that was
    // just saved.
    NSFNoteGetInfo(note, _NOTE_PARENT_NOTEID, &up);
    EXPECT_EQ(parent, up);
    NSFNoteClose(note);
  }
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteOpenExt(db_, parent, OPEN_RESPONSE_ID_TABLE | OPEN_RAW_MIME, &note));
  DHANDLE table = 0;
  DWORD count = 0;
  NSFNoteGetInfo(note, _NOTE_RESPONSES, &table);
  NSFNoteGetInfo(note, _NOTE_RESPONSE_COUNT, &count);
  EXPECT_EQ(2u, count);
  DWORD first = 0;
  // TRUE starts the scan at the beginning. An id table runs in ascending order, so the child saved
  // first comes out first.
  ASSERT_TRUE(IDScan(table, TRUE, &first));
  EXPECT_EQ(children[0], first);
  NSFNoteClose(note);
}

TEST_F(NsfTest, OpenObserverSeesEveryOpen) {
  // The observer captures nothing and reaches the list as a static. That outlives the test, so it
  // is cleared in case the test is repeated in the same process.
  static std::vector<std::pair<WORD, STATUS>> seen;
  seen.clear();
  qxp::setNoteOpenObserver([](WORD event, DBHANDLE, NOTEID, const UNID*, DWORD, NOTEHANDLE*, STATUS st) {
    seen.emplace_back(event, st);
  });
  // Creating and saving a note must not count as an open: the expected list has no entry for this
  // call.
  NOTEID id = addDocument(db_, "observed");
  ORIGINATORID oid;
  NSFDbGetNoteInfo(db_, id, &oid, nullptr, nullptr);
  UNID unid{oid.File, oid.Note};
  NOTEHANDLE a, b, c;
  EXPECT_EQ(NOERROR, NSFNoteOpen(db_, id, 0, &a));
  EXPECT_EQ(NOERROR, NSFNoteOpenByUNID(db_, &unid, 0, &b));
  // An id that was not given out. The failed open has to reach the observer too, with its status.
  EXPECT_EQ(ERR_NOEXIST, NSFNoteOpenExt(db_, id + 400, OPEN_RAW_MIME, &c));
  qxp::setNoteOpenObserver(nullptr);
  NSFNoteClose(a);
  NSFNoteClose(b);
  // Each way of opening reports its own event number: 5 for NSFNoteOpen, 10 for NSFNoteOpenByUNID
  // and 64 for NSFNoteOpenExt.
  EXPECT_EQ((std::vector<std::pair<WORD, STATUS>>{{5, NOERROR}, {10, NOERROR}, {64, ERR_NOEXIST}}), seen);
}

TEST_F(NsfTest, SigningAndEncryptionStandInsAreHarmless) {
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
  // Both start as TRUE, so the checks show that the call clears them.
  BOOL isSigned = TRUE, sealed = TRUE;
  EXPECT_FALSE(NSFNoteIsSignedOrSealed(note, &isSigned, &sealed));
  EXPECT_FALSE(isSigned);
  EXPECT_FALSE(sealed);
  EXPECT_EQ(NOERROR, NSFNoteDecrypt(note, 0, nullptr));
  EXPECT_EQ(NOERROR, NSFNoteUnsign(note));
  EXPECT_EQ(NOERROR, NSFNoteLSCompile(db_, note, 0));
  DWORD len = 7;
  EXPECT_EQ(ERR_NOT_SUPPORTED, NSFHotSpotSign(db_, note, "data", 4, nullptr, 0, &len));
  EXPECT_EQ(0u, len);
  // The test hook hands out a fixed signature, only where it fits.
  qxp::setHotSpotSignature("SIG!", 4);
  char signature[8] = {};
  // A room of 3 is one byte short for the signature; the call reports that and a length of 0, not
  // a cut signature.
  EXPECT_EQ(ERR_TOO_BIG, NSFHotSpotSign(db_, note, "data", 4, signature, 3, &len));
  EXPECT_EQ(0u, len);
  EXPECT_EQ(NOERROR, NSFHotSpotSign(db_, note, "data", 4, signature, sizeof signature, &len));
  EXPECT_EQ(4u, len);
  EXPECT_STREQ("SIG!", signature);
  // Back to the default, or later tests in this process would be handed the signature as well.
  qxp::setHotSpotSignature(nullptr, 0);
  EXPECT_EQ(ERR_NOT_SUPPORTED, NSFHotSpotSign(db_, note, "data", 4, signature, sizeof signature, &len));
  NSFNoteClose(note);
  // Even a call that does nothing checks its handle, so a closed note is refused.
  EXPECT_EQ(ERR_BAD_HANDLE, NSFNoteDecrypt(note, 0, nullptr));
}

TEST_F(NsfTest, FailedOpensAndCopiesLeakNothing) {
  NOTEID id = addDocument(db_, "leak check");
  NOTEHANDLE note, copy;
  ASSERT_EQ(NOERROR, NSFNoteOpen(db_, id, 0, &note));
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Second", "2", 1));
  // Counted with the note open and both items in memory, so these blocks belong to the baseline.
  size_t blocks = qxp::liveMemoryBlocks();
  size_t notes = qxp::liveNoteCount();
  // Starts at 99, so that NULLHANDLE below proves a failed open resets the handle.
  NOTEHANDLE failed = 99;
  qxp::failNextAllocations(1);
  EXPECT_EQ(ERR_MEMORY, NSFNoteOpen(db_, id, 0, &failed));
  EXPECT_EQ(NULLHANDLE, failed);
  qxp::failNextAllocations(1);  // the copy of the first item
  EXPECT_EQ(ERR_MEMORY, NSFNoteCopy(note, &copy));
  // Drops any failure still pending, so it cannot hit a later allocation.
  qxp::failNextAllocations(0);
  EXPECT_EQ(blocks, qxp::liveMemoryBlocks());
  EXPECT_EQ(notes, qxp::liveNoteCount());
  NSFNoteClose(note);
  // Closing the note frees one block for each of its two items, Subject and Second.
  EXPECT_EQ(blocks - 2, qxp::liveMemoryBlocks());
}

/* The child pauses inside the save's transaction; the parent kills it there. */
int gPipe = -1;
// The hook takes no arguments, so the pipe comes through gPipe. The byte goes out before the pause
// and tells the parent that the save has reached the transaction. The loop is needed because pause
// returns after a handled signal.
void pauseInsideTransaction() {
  char c = 'x';
  if (write(gPipe, &c, 1) != 1) _exit(3);
  for (;;) pause();
}

TEST_F(NsfTest, ProcessKilledDuringSaveLeavesTheNoteAsItWas) {
  NOTEID id = addDocument(db_, "before");
  // Closed before the fork, so that the child does not inherit an open database connection.
  NSFDbClose(db_);
  db_ = NULLHANDLE;
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    gPipe = fds[1];
    DBHANDLE db;
    NOTEHANDLE note;
    if (NSFDbOpen(uniquePath().c_str(), &db) != NOERROR || NSFNoteOpen(db, id, 0, &note) != NOERROR) _exit(2);
    NSFItemSetText(note, "Subject", "after", MAXWORD);
    // With 50 more items the save has many changes to undo, and a partly stored one would show as
    // a leftover Extra item.
    for (int i = 0; i < 50; ++i) NSFItemSetText(note, ("Extra" + std::to_string(i)).c_str(), "x", 1);
    qxp::setStoreCommitHook(pauseInsideTransaction);
    NSFNoteUpdate(note, 0);
    _exit(4);  // never reached: the hook pauses
  }
  // The parent must give up its own write end. Otherwise the read below would wait forever if the
  // child ended early, instead of returning 0.
  close(fds[1]);
  char c = 0;
  ASSERT_EQ(1, read(fds[0], &c, 1)) << "the child never reached the transaction";
  close(fds[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // Confirms that the child was killed and did not leave through one of its own exit codes.
  ASSERT_TRUE(WIFSIGNALED(status));

  // Reopened into db_, so that TearDown closes it as usual.
  ASSERT_EQ(NOERROR, NSFDbOpen(uniquePath().c_str(), &db_));
  EXPECT_EQ("before", subjectOf(db_, id));
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteOpen(db_, id, 0, &note));
  EXPECT_FALSE(NSFItemIsPresent(note, "Extra0", 6));
  // The database is writable again: the dead writer's lock went with it.
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Subject", "later", MAXWORD));
  EXPECT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  NSFNoteClose(note);
  EXPECT_EQ("later", subjectOf(db_, id));
}

TEST_F(NsfTest, TwoProcessesAddingAtOnceLoseNothing) {
  constexpr int kPerProcess = 500;
  NSFDbClose(db_);
  db_ = NULLHANDLE;
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    // The child ends inside this branch, so it does not go on to fork the second child.
    if (children[p] == 0) {
      DBHANDLE db;
      if (NSFDbOpen(uniquePath().c_str(), &db) != NOERROR) _exit(2);
      for (int i = 0; i < kPerProcess; ++i) {
        NOTEHANDLE note;
        // Subjects such as 0-17 and 1-17 differ between the processes, so the number of distinct
        // subjects equals the number of notes.
        std::string subject = std::to_string(p) + "-" + std::to_string(i);
        if (NSFNoteCreate(db, &note) != NOERROR) _exit(3);
        NSFItemSetText(note, "Subject", subject.c_str(), MAXWORD);
        NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, subject.data(), static_cast<DWORD>(subject.size()));
        // Both children write to the same database at once. A save that meets the other writer has
        // to wait and succeed, because a failure ends the child with code 4.
        if (NSFNoteUpdate(note, 0) != NOERROR) _exit(4);
        NSFNoteClose(note);
      }
      NSFDbClose(db);
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
  }
  ASSERT_EQ(NOERROR, NSFDbOpen(uniquePath().c_str(), &db_));
  std::set<std::string> subjects;
  // The search callback captures nothing, so what it needs travels through its param pointer.
  struct Walk {
    NsfTest* self;
    DBHANDLE db;
    std::set<std::string>* subjects;
  } walk{this, db_, &subjects};
  ASSERT_EQ(NOERROR, NSFSearch(db_, 0, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
                               [](void* param, SEARCH_MATCH* m, ITEM_TABLE*) -> STATUS {
                                 auto* w = static_cast<Walk*>(param);
                                 NOTEHANDLE note;
                                 STATUS st = NSFNoteOpen(w->db, m->ID.NoteID, 0, &note);
                                 // A status other than NOERROR ends the search and fails the
                                 // assertion around it.
                                 if (st != NOERROR) return st;
                                 char buf[32];
                                 // The length argument is evaluated before the string is built, so
                                 // buf is already filled when it is copied.
                                 w->subjects->insert(std::string(buf, NSFItemGetText(note, "Subject", buf, sizeof buf)));
                                 return NSFNoteClose(note);
                               },
                               &walk, nullptr));
  // 2 * 500 = 1000 subjects; a lost or overwritten note would make the set smaller.
  EXPECT_EQ(2u * kPerProcess, subjects.size());
}

/* Reads keep their snapshot between calls: each must still see every
 * commit made since, by this handle, another handle or another process. */
TEST_F(NsfTest, EveryReadSeesTheCommitsMadeSinceTheLastOne) {
  const NOTEID id = addDocument(db_, "one");
  // This read matters for what follows: it gives db_ a state it could wrongly hold on to.
  ASSERT_EQ("one", subjectOf(db_, id));
  auto setSubject = [&](DBHANDLE db, const char* subject) {
    NOTEHANDLE note;
    // A failed ASSERT leaves only the lambda, not the test, so the check after each call is still
    // needed.
    ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &note));
    NSFItemSetText(note, "Subject", subject, MAXWORD);
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NSFNoteClose(note);
  };
  setSubject(db_, "two");
  EXPECT_EQ("two", subjectOf(db_, id));

  DBHANDLE other;
  ASSERT_EQ(NOERROR, NSFDbOpen(uniquePath().c_str(), &other));
  EXPECT_EQ("two", subjectOf(other, id));
  // Written through one handle and read through the other, which has already read "two" as its
  // latest state.
  setSubject(other, "three");
  EXPECT_EQ("three", subjectOf(db_, id));

  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    DBHANDLE db;
    NOTEHANDLE note;
    if (NSFDbOpen(uniquePath().c_str(), &db) != NOERROR || NSFNoteOpen(db, id, 0, &note) != NOERROR) _exit(2);
    NSFItemSetText(note, "Subject", "four", MAXWORD);
    if (NSFNoteUpdate(note, 0) != NOERROR) _exit(3);
    NSFNoteClose(note);
    if (NSFNoteCreate(db, &note) != NOERROR) _exit(4);
    NSFItemSetText(note, "Subject", "five", MAXWORD);
    if (NSFNoteUpdate(note, 0) != NOERROR) _exit(5);
    NOTEID added = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &added);
    // The parent cannot know the new id, so the child sends it. By then both of its saves are
    // done.
    if (write(fds[1], &added, sizeof added) != (ssize_t)sizeof added) _exit(6);
    _exit(0);  // connections left open, as a killed process leaves them
  }
  close(fds[1]);
  NOTEID added = 0;
  ASSERT_EQ((ssize_t)sizeof added, read(fds[0], &added, sizeof added));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(0, WEXITSTATUS(status));
  // db_ was open the whole time and must pick up the change made by the other process without
  // being reopened.
  EXPECT_EQ("four", subjectOf(db_, id));
  ORIGINATORID oid{};
  // A note that did not exist at the last read through db_ must be found as well.
  EXPECT_EQ(NOERROR, NSFDbGetNoteInfo(db_, added, &oid, nullptr, nullptr));
  EXPECT_EQ("five", subjectOf(db_, added));

  // Deletions count as commits too: removed through other, the note must be refused through db_.
  ASSERT_EQ(NOERROR, NSFNoteDelete(other, id, 0));
  NOTEHANDLE note;
  EXPECT_EQ(ERR_NOTE_DELETED, NSFNoteOpen(db_, id, 0, &note));
  NSFDbClose(other);
}

}  // namespace

}  // namespace platform_nsf_note_test
