/*
 * The Extension Manager: registration, records and arguments of the five
 * events, the chain's answer, and no re-entry under a recursion id on the
 * thread that runs it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/standin/em.h"
#include "platform/standin/note_events.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osenv.h"
#include "support/test_env.h"
#include "tests/platform/nsf_fixture.h"

namespace platform_em_test {

namespace {

// What recordingProc noted about one call. An event fills only the fields it has arguments for;
// the others keep the zero, null or false they start with.
struct Seen {
  WORD eid, type;
  STATUS status;
  DWORD db, noteId, flags;
  NOTEHANDLE note;
  bool unidMatches;
};

// The procedures are plain functions called with the event record alone, so they exchange data
// with the tests through these globals. SetUp resets the log, the answer and the open counter, but
// not gUnid.
std::vector<Seen> gSeen;
// What recordingProc returns. ERR_EM_CONTINUE passes the event on to the next procedure; another
// value ends the chain and goes back to whoever raised the event.
STATUS gAnswer = ERR_EM_CONTINUE;
// Has to be set before a note is opened by UNID, because recordingProc compares the event's
// argument with it.
UNID gUnid;
int gNestedOpens = 0;

// Reads the arguments of each event from the variable argument list and stores them. The list has
// no type information, so the order and types of the va_arg calls have to match what the event
// passes.
STATUS recordingProc(EMRECORD* r) {
  Seen s{r->EId, r->NotificationType, r->Status, 0, 0, 0, NULLHANDLE, false};
  switch (r->EId) {
    case EM_NSFNOTEOPEN: {
      s.db = va_arg(r->Ap, DWORD);
      s.noteId = va_arg(r->Ap, DWORD);
      s.flags = va_arg(r->Ap, DWORD);
      // The pointer is followed without a null check. The event therefore has to pass a valid one
      // even when the caller of the open gave none, a case the first test covers.
      s.note = *va_arg(r->Ap, NOTEHANDLE*);
      break;
    }
    case EM_NSFNOTEOPENBYUNID: {
      s.db = va_arg(r->Ap, DWORD);
      const UNID* u = va_arg(r->Ap, const UNID*);
      s.unidMatches = memcmp(u, &gUnid, sizeof(UNID)) == 0;
      s.flags = va_arg(r->Ap, DWORD);
      s.note = *va_arg(r->Ap, NOTEHANDLE*);
      break;
    }
    case EM_NSFNOTEOPENEXTENDED: {
      s.db = va_arg(r->Ap, DWORD);
      s.noteId = va_arg(r->Ap, DWORD);
      s.flags = va_arg(r->Ap, DWORD);
      // Two arguments that are not recorded. They still have to be taken off the list, or the next
      // va_arg would read one of them as the note pointer.
      va_arg(r->Ap, DWORD);
      va_arg(r->Ap, DWORD);
      s.note = *va_arg(r->Ap, NOTEHANDLE*);
      break;
    }
    case EM_NSFNOTEUPDATEMAILBOX:
      s.note = va_arg(r->Ap, DWORD);
      s.flags = va_arg(r->Ap, DWORD);
      break;
    case EM_MAILSENDNOTE: {
      s.note = va_arg(r->Ap, DWORD);
      va_arg(r->Ap, void*);
      s.flags = va_arg(r->Ap, DWORD);
      // Writes through the caller's pointer, to show that a procedure can hand a result back by
      // way of the event's arguments.
      BOOL* changed = va_arg(r->Ap, BOOL*);
      *changed = TRUE;
      break;
    }
  }
  gSeen.push_back(s);
  return gAnswer;
}

bool gReopenOnOtherThread = false;

/* Opens the same note again from inside its open event, on this thread or
 * (once) on another one. */
STATUS reopeningProc(EMRECORD* r) {
  DBHANDLE db = va_arg(r->Ap, DWORD);
  NOTEID id = va_arg(r->Ap, DWORD);
  // Counts how often the procedure is entered, not how many opens succeed.
  ++gNestedOpens;
  auto reopen = [db, id] {
    NOTEHANDLE again = NULLHANDLE;
    if (NSFNoteOpen(db, id, 0, &again) == NOERROR) NSFNoteClose(again);
  };
  if (gReopenOnOtherThread) {
    // Cleared before the thread starts, because that thread's open enters this procedure too and
    // would otherwise start yet another thread. The join keeps the globals free of concurrent use.
    gReopenOnOtherThread = false;
    std::thread(reopen).join();
  } else {
    reopen();
  }
  return ERR_EM_CONTINUE;
}

// Replaces the whole file, so this setting is the only one in it afterwards.
void writeSetting(long value) {
  std::ofstream out(qxtest::dataDir() + "/notes.ini", std::ios::binary | std::ios::trunc);
  out << "[Notes]\nQUILSnapshot=" << value << "\n";
}

// Results of the latest settingsProc call. The -1 values show a test that the procedure has not
// run.
struct SettingsSeen {
  long first = -1, afterChange = -1;
  long long readsOfLaterLookups = -1;
};
SettingsSeen gSettings;

/* Looks a setting up many times, changes notes.ini, and looks again. */
STATUS settingsProc(EMRECORD*) {
  gSettings.first = OSGetEnvironmentLong("QUILSnapshot");
  // A count's own reads of the counts file, after taking its value.
  const long long idle = qxtest::ioCallsOfThisThread("syscr:");
  // Two counts in a row show what taking a count costs, so that this can be subtracted later.
  const long long before = qxtest::ioCallsOfThisThread("syscr:");
  const long long ownReads = before - idle;
  char text[64];
  for (int i = 0; i < 20; ++i) {
    OSGetEnvironmentLong("QUILSnapshot");
    // A name that is not in the file has to be as cheap to look up as one that is.
    OSGetEnvironmentString("QUILAbsent", text, sizeof text);
  }
  // If a count costs 2 reads, idle could be 100 and before 102. With free lookups the final count
  // is then 104, and 104 - 102 - 2 gives 0. Anything above that was spent by the 40 lookups.
  gSettings.readsOfLaterLookups = qxtest::ioCallsOfThisThread("syscr:") - before - ownReads;
  // Changes the file while the event is still running; the lookup after it is expected to give the
  // old value.
  writeSetting(gSettings.first + 1);
  gSettings.afterChange = OSGetEnvironmentLong("QUILSnapshot");
  return ERR_EM_CONTINUE;
}

// Each test gets its own recursion id, and reg() registers under it and remembers the handle for
// TearDown. A test that deregisters its handles itself has to clear handles_ as well.
class EmTest : public qxtest::NsfTest {
 protected:
  void SetUp() override {
    NsfTest::SetUp();
    gSeen.clear();
    gAnswer = ERR_EM_CONTINUE;
    gNestedOpens = 0;
    ASSERT_EQ(EMCreateRecursionID(&recursion_), NOERROR);
  }
  void TearDown() override {
    // A registration left in place would go on calling its procedure during the tests that follow.
    for (auto h : handles_) EMDeregister(h);
    NsfTest::TearDown();
  }
  // Registers recordingProc unless told otherwise. The ASSERT leaves only this helper, so after a
  // failure the test itself goes on without the handle.
  void reg(WORD eid, DWORD flags, EMHANDLER proc = recordingProc) {
    HEMREGISTRATION h = 0;
    ASSERT_EQ(EMRegister(eid, flags, proc, recursion_, &h), NOERROR);
    handles_.push_back(h);
  }
  WORD recursion_ = 0;
  std::vector<HEMREGISTRATION> handles_;
};

}  // namespace

TEST_F(EmTest, OpensRaiseAfterEventsOnlyWhileRegistered) {
  NOTEID id = addDocument(db_, "one");
  NOTEHANDLE note;
  ASSERT_EQ(NSFNoteOpen(db_, id, 0, &note), NOERROR);
  NSFNoteClose(note);
  EXPECT_TRUE(gSeen.empty());

  reg(EM_NSFNOTEOPEN, EM_REG_AFTER);
  reg(EM_NSFNOTEOPENBYUNID, EM_REG_AFTER);
  reg(EM_NSFNOTEOPENEXTENDED, EM_REG_AFTER);
  ASSERT_EQ(NSFNoteOpen(db_, id, 0x0100, &note), NOERROR);
  ORIGINATORID oid;
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  // The UNID consists of the File and Note parts of the originator id. It is filled before the
  // next open, as recordingProc compares against it.
  gUnid = UNID{oid.File, oid.Note};
  NSFNoteClose(note);
  ASSERT_EQ(NSFNoteOpenByUNID(db_, &gUnid, 0x0020, &note), NOERROR);
  NSFNoteClose(note);
  // Together the flags are 0x88000, which does not fit in 16 bits, so a shortened value would be
  // noticed.
  ASSERT_EQ(NSFNoteOpenExt(db_, id, 0x80000 | 0x8000, &note), NOERROR);
  NSFNoteClose(note);
  // Three opens give exactly three events, so an open by UNID or an extended open does not raise
  // the plain open event as well.
  ASSERT_EQ(gSeen.size(), 3u);
  EXPECT_EQ(gSeen[0].eid, EM_NSFNOTEOPEN);
  EXPECT_EQ(gSeen[0].type, EM_AFTER);
  EXPECT_EQ(gSeen[0].status, NOERROR);
  EXPECT_EQ(gSeen[0].db, db_);
  EXPECT_EQ(gSeen[0].noteId, id);
  EXPECT_EQ(gSeen[0].flags, 0x0100u);
  EXPECT_NE(gSeen[0].note, NULLHANDLE);
  EXPECT_EQ(gSeen[1].eid, EM_NSFNOTEOPENBYUNID);
  EXPECT_TRUE(gSeen[1].unidMatches);
  EXPECT_EQ(gSeen[1].flags, 0x0020u);
  EXPECT_EQ(gSeen[2].eid, EM_NSFNOTEOPENEXTENDED);
  EXPECT_EQ(gSeen[2].flags, 0x88000u);
  EXPECT_EQ(gSeen[2].noteId, id);

  // A failed open is reported with its status.
  gSeen.clear();
  EXPECT_NE(NSFNoteOpen(db_, 0x7FF0, 0, &note), NOERROR);
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_NE(gSeen[0].status, NOERROR);
  EXPECT_EQ(gSeen[0].note, NULLHANDLE);
  gSeen.clear();
  EXPECT_EQ(NSFNoteOpen(db_, id, 0, nullptr), ERR_BAD_ARGUMENT);  // no place for the note
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(gSeen[0].status, ERR_BAD_ARGUMENT);
  EXPECT_EQ(gSeen[0].note, NULLHANDLE);

  // Quiet opens and a deregistered hook raise nothing.
  gSeen.clear();
  {
    // The hooks are still registered here; only the lifetime of this object keeps the opens quiet.
    qxp::QuietNoteOpens quiet;
    ASSERT_EQ(NSFNoteOpen(db_, id, 0, &note), NOERROR);
    NSFNoteClose(note);
  }
  for (auto h : handles_) EXPECT_EQ(EMDeregister(h), NOERROR);
  EXPECT_EQ(EMDeregister(handles_[0]), ERR_BAD_HANDLE);
  // The handles are gone already, so TearDown must not deregister them again.
  handles_.clear();
  ASSERT_EQ(NSFNoteOpen(db_, id, 0, &note), NOERROR);
  NSFNoteClose(note);
  EXPECT_TRUE(gSeen.empty());
}

TEST_F(EmTest, MailEventsAreRaisedBeforeAndTheChainAnswers) {
  NOTEID id = addDocument(db_, "mail");
  NOTEHANDLE note;
  ASSERT_EQ(NSFNoteOpen(db_, id, 0, &note), NOERROR);
  EXPECT_EQ(qxp::raiseMailBoxUpdate(note, 3), ERR_EM_CONTINUE);  // nothing registered
  reg(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE);
  reg(EM_MAILSENDNOTE, EM_REG_BEFORE);
  EXPECT_EQ(qxp::raiseMailBoxUpdate(note, 3), ERR_EM_CONTINUE);
  BOOL changed = FALSE;
  gAnswer = 0;
  // The 0 set as the answer differs from ERR_EM_CONTINUE and has to come back to the caller as it
  // is.
  EXPECT_EQ(qxp::raiseMailSend(note, 0x10, &changed), 0);
  EXPECT_TRUE(changed);
  ASSERT_EQ(gSeen.size(), 2u);
  EXPECT_EQ(gSeen[0].eid, EM_NSFNOTEUPDATEMAILBOX);
  EXPECT_EQ(gSeen[0].type, EM_BEFORE);
  EXPECT_EQ(gSeen[0].note, note);
  EXPECT_EQ(gSeen[0].flags, 3u);
  EXPECT_EQ(gSeen[1].eid, EM_MAILSENDNOTE);
  EXPECT_EQ(gSeen[1].flags, 0x10u);
  // A refusal ends the chain: the second procedure is not called.
  gSeen.clear();
  gAnswer = 257;
  reg(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE);
  EXPECT_EQ(qxp::raiseMailBoxUpdate(note, 0), 257);
  EXPECT_EQ(gSeen.size(), 1u);
  // An after-registration does not see a before-event.
  gSeen.clear();
  for (auto h : handles_) EMDeregister(h);
  handles_.clear();
  reg(EM_NSFNOTEUPDATEMAILBOX, EM_REG_AFTER);
  EXPECT_EQ(qxp::raiseMailBoxUpdate(note, 0), ERR_EM_CONTINUE);
  EXPECT_TRUE(gSeen.empty());
  NSFNoteClose(note);
}

TEST_F(EmTest, AProcedureIsNotReenteredOnItsOwnThread) {
  NOTEID id = addDocument(db_, "nested");
  reg(EM_NSFNOTEOPEN, EM_REG_AFTER, reopeningProc);
  NOTEHANDLE note;
  ASSERT_EQ(NSFNoteOpen(db_, id, 0, &note), NOERROR);
  NSFNoteClose(note);
  // The outer open enters the procedure once. The open it makes itself succeeds or fails without
  // entering it again.
  EXPECT_EQ(gNestedOpens, 1);
  // Another thread is not held back by this thread's running procedure.
  gNestedOpens = 0;
  gReopenOnOtherThread = true;
  ASSERT_EQ(NSFNoteOpen(db_, id, 0, &note), NOERROR);
  NSFNoteClose(note);
  // One entry is for the outer open and one for the open on the other thread. That second call
  // opens the note once more on its own thread, where it is held back in turn.
  EXPECT_EQ(gNestedOpens, 2);
}

// An event's procedure sees notes.ini as it stood at the event's first
// lookup, and its later lookups cost no system call; the change it made
// is seen at once outside the event and by the next event.
TEST_F(EmTest, AnEventSeesTheSettingsAsTheyStoodAtItsFirstLookup) {
  // A negative count means that the system offers no such numbers, and the reads could then not be
  // checked.
  if (qxtest::ioCallsOfThisThread("syscr:") < 0) GTEST_SKIP() << "no per-thread I/O counts here";
  writeSetting(1);
  EXPECT_EQ(1, OSGetEnvironmentLong("QUILSnapshot"));
  reg(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, settingsProc);
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
  // The file goes from 1 to 2 during this event, which still sees 1 after the change. The lookup
  // outside then gives 2, and the second event repeats the pattern with 2 and 3.
  EXPECT_EQ(ERR_EM_CONTINUE, qxp::raiseMailBoxUpdate(note, 0));
  EXPECT_EQ(1, gSettings.first);
  EXPECT_EQ(0, gSettings.readsOfLaterLookups);
  EXPECT_EQ(1, gSettings.afterChange);
  EXPECT_EQ(2, OSGetEnvironmentLong("QUILSnapshot"));
  EXPECT_EQ(ERR_EM_CONTINUE, qxp::raiseMailBoxUpdate(note, 0));
  EXPECT_EQ(2, gSettings.first);
  EXPECT_EQ(2, gSettings.afterChange);
  EXPECT_EQ(3, OSGetEnvironmentLong("QUILSnapshot"));
  // Outside an event every lookup looks at the file.
  writeSetting(7);
  EXPECT_EQ(7, OSGetEnvironmentLong("QUILSnapshot"));
  NSFNoteClose(note);
  // Takes the file away so that its setting does not reach later tests.
  std::remove((qxtest::dataDir() + "/notes.ini").c_str());
}

TEST_F(EmTest, BadRegistrationsAndForcedFailures) {
  HEMREGISTRATION h;
  // Four refusals, each with one bad argument: no procedure, no before or after flag, a recursion
  // id of 0, and an id that this test did not create.
  EXPECT_EQ(EMRegister(EM_NSFNOTEOPEN, EM_REG_AFTER, nullptr, recursion_, &h), ERR_BAD_ARGUMENT);
  EXPECT_EQ(EMRegister(EM_NSFNOTEOPEN, 0, recordingProc, recursion_, &h), ERR_BAD_ARGUMENT);
  EXPECT_EQ(EMRegister(EM_NSFNOTEOPEN, EM_REG_AFTER, recordingProc, 0, &h), ERR_BAD_ARGUMENT);
  EXPECT_EQ(EMRegister(EM_NSFNOTEOPEN, EM_REG_AFTER, recordingProc, 60000, &h), ERR_BAD_ARGUMENT);
  size_t before = qxp::emRegistrationCount();
  qxp::failNextEMRegistrations(1);
  EXPECT_EQ(EMRegister(EM_NSFNOTEOPEN, EM_REG_AFTER, recordingProc, recursion_, &h), ERR_GENERAL);
  // Compared with the count taken before and not with a fixed number, so registrations made
  // elsewhere do not matter.
  EXPECT_EQ(qxp::emRegistrationCount(), before);
  reg(EM_NSFNOTEOPEN, EM_REG_AFTER);
  EXPECT_EQ(qxp::emRegistrationCount(), before + 1);
}

}  // namespace platform_em_test
