/*
 * The monitor: which mail boxes a job walks, what it does with held and
 * unheld notes, journal status, the bit bucket, notes it cannot open, stop
 * requests, the monitor's own saves and the lock on a box.
 */
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "mail/pipeline.h"
#include "platform/standin/addin_task.h"
#include "platform/standin/nsfitem.h"
#include "support/fixture_files.h"
#include "support/note_items.h"
#include "task/box_lock.h"
#include "task/task.h"
#include "task/task_fixture.h"

namespace qxtasktest {
namespace task_monitor_test {
namespace {

// The tests share the fixture's task and its box, which is mail.box. With an empty job name, a
// mailbox_count of 0 makes run_job walk mail.box at once, so most tests set it first to do without
// the probing cycle.
class MonitorTest : public TaskFixture {};

TEST_F(MonitorTest, WithoutNumberedBoxesTheFirstCycleDisablesMailOneAndTheSecondWalksMailBox) {
  const NOTEID id = addMemo(box, "Quarterly report");
  // The probe of the numbered boxes is logged at the debug level.
  task.log_level = 4;
  qxtest::LogCapture log;
  EXPECT_EQ(run_job(&task, ""), NOERROR);
  EXPECT_TRUE(log.contains("Quillonex Corvale: Unable to open 'mail1.box'. Disabling this mailbox"));
  EXPECT_EQ(task.mailbox_count, 0);
  EXPECT_TRUE(look(box, id).held());
  EXPECT_EQ(run_job(&task, ""), NOERROR);
  const Stored s = look(box, id);
  EXPECT_TRUE(s.releasedAndConverted());
  EXPECT_TRUE(s.hasRoutingState);
  EXPECT_EQ(s.routingState, "");
  EXPECT_EQ(s.failureReason, "");
  EXPECT_FALSE(s.hasDeadFailureReason);
}

// The probe tries mail1.box, mail2.box and so on until one does not open. Here the fourth is
// missing, so the count settles at 3.
TEST_F(MonitorTest, ThreeNumberedBoxesEndTheFirstCycleAtTheFourthAndAreWalkedAfterwards) {
  std::vector<std::pair<DBHANDLE, NOTEID>> held;
  for (const char* path : {"mail1.box", "mail2.box", "mail3.box"}) {
    DBHANDLE db = createBox(path);
    held.emplace_back(db, addMemo(db, std::string("In ") + path));
  }
  const NOTEID inMailBox = addMemo(box, "Never walked");
  task.log_level = 4;
  qxtest::LogCapture log;
  run_job(&task, "");
  EXPECT_TRUE(log.contains("Quillonex Corvale: Unable to open 'mail4.box'. Disabling this mailbox"));
  EXPECT_EQ(task.mailbox_count, 3);
  // Numbered boxes are walked in the probing cycle itself, unlike mail.box, which has to wait for
  // the next one.
  for (const auto& [db, id] : held) EXPECT_TRUE(look(db, id).releasedAndConverted());
  const NOTEID later = addMemo(boxes[2], "Later");
  run_job(&task, "");
  EXPECT_TRUE(look(boxes[2], later).releasedAndConverted());
  // With a count above 0 the plain mail.box is left out, so its memo is still held after both
  // cycles.
  EXPECT_TRUE(look(box, inMailBox).held());
}

// A job name as short as "x.db" counts as no name at all: although the mode is convert and this
// test creates no such database, run_job returns NOERROR and walks mail.box as it does for an
// empty name.
TEST_F(MonitorTest, AFourCharacterJobNameWalksTheMailBoxesInMonitorMode) {
  task.mailbox_count = 0;
  task.program_mode = QX_MODE_CONVERT;
  const NOTEID id = addMemo(box, "Short name");
  EXPECT_EQ(run_job(&task, "x.db"), NOERROR);
  EXPECT_TRUE(look(box, id).releasedAndConverted());
}

TEST_F(MonitorTest, ABoxNamedInConvertModeIsMonitored) {
  task.program_mode = QX_MODE_CONVERT;
  const NOTEID id = addMemo(box, "Named box");
  qxtest::LogCapture log;
  EXPECT_EQ(run_job(&task, "mail.box"), NOERROR);
  EXPECT_TRUE(log.contains("Quillonex Corvale: Switching off Load mode for 'mail.box'"));
  // The switch is written into the task itself, so the task is still in monitor mode after run_job
  // returns.
  EXPECT_EQ(task.program_mode, QX_MODE_MONITOR);
  EXPECT_TRUE(look(box, id).releasedAndConverted());
}

// A missing database gives a different status on each road: run_job in monitor mode returns
// QX_STATUS_NO_MAILBOX, while process_documents in convert mode passes on ERR_NOEXIST and logs the
// name.
TEST_F(MonitorTest, AMissingNamedBoxInMonitorModeIsReportedAsMissing) {
  EXPECT_EQ(run_job(&task, "nothere.box"), QX_STATUS_NO_MAILBOX);
  task.program_mode = QX_MODE_CONVERT;
  qxtest::LogCapture log;
  EXPECT_EQ(process_documents(&task, "nothere.nsf", nullptr), ERR_NOEXIST);
  EXPECT_TRUE(log.contains("QXCorvale: Failed to load nothere.nsf."));
}

TEST_F(MonitorTest, OnlyABoxWithNotesButNoHeldMailAddsAnIdleDelay) {
  task.log_level = 4;
  task.mailbox_count = 0;
  // A delay of 200 ms is long enough to measure. The check below asks for at least 190 ms, which
  // leaves 10 ms for timer rounding.
  qxp::setIdleDelayOverride(200);
  const char* delay = "Quillonex Corvale: Adding a delay in Monitor process because no documents were processed";
  {
    qxtest::LogCapture log;
    run_job(&task, "");
    EXPECT_FALSE(log.contains("QXCorvale: Running on"));
    EXPECT_FALSE(log.contains(delay));
  }
  // One note that is not held makes the box non-empty but gives the monitor nothing to process,
  // the one case of the three that must wait.
  addMemo(box, "Routed normally", false);
  {
    qxtest::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    run_job(&task, "");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
    EXPECT_TRUE(log.contains("QXCorvale: Running on 'mail.box' with 1 documents"));
    EXPECT_TRUE(log.contains(delay));
  }
  // The box now has the unheld note and a held one; a single processed note is enough to leave the
  // delay out.
  addMemo(box, "Held");
  {
    qxtest::LogCapture log;
    run_job(&task, "");
    EXPECT_FALSE(log.contains(delay));
  }
  // The override is set apart from the task object, so the test puts it back itself.
  qxp::setIdleDelayOverride(-1);
}

TEST_F(MonitorTest, UnheldNotesAreLeftAsTheyAre) {
  const NOTEID id = addMemo(box, "Routed normally", false);
  task.mailbox_count = 0;
  run_job(&task, "");
  const Stored s = look(box, id);
  // A body still in rich text and an empty version show that the note was neither converted nor
  // stamped.
  EXPECT_EQ(s.bodyType, TYPE_COMPOSITE);
  EXPECT_EQ(s.version, "");
}

TEST_F(MonitorTest, AFailedConversionIsLoggedTwiceAndTheReleasedNoteSaved) {
  task.mailbox_count = 0;
  const NOTEID id = addMemo(box, "Cannot convert");
  qxtest::LogCapture log;
  // Makes the next write of the MIME_Version item fail with ERR_IO, which breaks the conversion of
  // a note that is otherwise sound.
  qxp::failNextItemWrite("MIME_Version", ERR_IO);
  run_job(&task, "");
  // Disarms the failure, so that it cannot reach a later write if the walk did not use it up.
  qxp::failNextItemWrite("", NOERROR);
  EXPECT_TRUE(log.contains("QXCorvale: Failed to process for Note 0x"));
  EXPECT_TRUE(log.contains("'Cannot convert', but saved anyway"));
  EXPECT_TRUE(log.contains("Quillonex Corvale: Failed to process email "));
  const Stored s = look(box, id);
  // The release is saved even though the conversion failed: mail that cannot be converted still
  // goes out, in its rich text form.
  EXPECT_FALSE(s.savedItems);
  EXPECT_EQ(s.bodyType, TYPE_COMPOSITE);
  EXPECT_EQ(s.version, "");
}

TEST_F(MonitorTest, AHeldNoteWithAJournalStatusStaysHeld) {
  task.mailbox_count = 0;
  const NOTEID id = addMemo(box, "Journaled before");
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NSFNoteOpenExt(box, id, 0, &note), NOERROR);
  // The memo is held like any other apart from this item, so the status alone is what keeps the
  // monitor from releasing it.
  NSFItemSetText(note, "$QUILJournalStatus", "done", 4);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NSFNoteClose(note);
  run_job(&task, "");
  EXPECT_TRUE(look(box, id).held());
}

/* Sees the journal status of the note under conversion. */
DBHANDLE gBox = NULLHANDLE;
// The hooks below are lambdas without captures and reach the test's data through these globals.
// This one points at the task's handle instead of copying it, because the note is opened only
// later, during run_job.
NOTEHANDLE* gConverting = nullptr;
std::string gStatusDuringConversion;
// The note in gBox that a hook deletes in the middle of a conversion, playing the router.
NOTEID gVictim = 0;
WORD gDeleteFlags = 0;

// The status goes from "pending", set before the conversion, to "failed" once the journal memo
// cannot be made. No QUILJournalingRecipient is given here; JournalTaskTest gives one and ends at
// "done". The failed journal does not hold up the message, which is still released and converted.
TEST_F(MonitorTest, AJournaledMessageIsPendingDuringConversionAndFailedBehindTheMissingJournal) {
  taskIni({"QUILJournaling=1", "QUILJournalingOverride=1", "QUILMarkJournalComplete=1"});
  task.log_level = 0;
  task.mailbox_count = 0;
  const NOTEID id = addMemo(box, "Journal me");
  gConverting = &task.note_handle;
  // The hook runs inside the conversion, the only time at which "pending" can be seen, since
  // run_job has replaced it by the time it returns.
  set_conversion_fault_for_tests([] {
    char status[16] = "";
    NSFItemGetText(*gConverting, "$QUILJournalStatus", status, sizeof status);
    gStatusDuringConversion = status;
  });
  qxtest::LogCapture log;
  run_job(&task, "");
  EXPECT_EQ(gStatusDuringConversion, "pending");
  const Stored s = look(box, id);
  EXPECT_EQ(s.journalStatus, "failed");
  EXPECT_FALSE(s.savedItems);
  EXPECT_EQ(s.bodyType, TYPE_MIME_PART);
  EXPECT_EQ(s.journalResponsibility, "");
  // Logged even with the log level off.
  EXPECT_TRUE(log.contains("Quillonex Corvale: Journal memo of email "));
}

TEST_F(MonitorTest, JournalingSwitchedOffOnceStaysOffUntilRestart) {
  taskIni({"QUILJournaling=0", "QUILJournalingOverride=1"});
  task.mailbox_count = 0;
  const NOTEID first = addMemo(box, "Off");
  run_job(&task, "");
  EXPECT_EQ(look(box, first).journalStatus, "");
  // The settings now ask for journaling, but the same task object runs on and keeps what it found
  // in the first cycle. The second memo is therefore converted without a journal status.
  qxtest::writeNotesIni({"KitType=2", "ServerName=CN=mail1/O=Acme", "QUILDebug=2", "QUILJournaling=1",
                         "QUILJournalingOverride=1"});
  const NOTEID second = addMemo(box, "Still off");
  run_job(&task, "");
  const Stored s = look(box, second);
  EXPECT_TRUE(s.releasedAndConverted());
  EXPECT_EQ(s.journalStatus, "");
}

TEST_F(MonitorTest, TheBitBucketTakesOnlyReleasedAndConvertedMessages) {
  taskIni({"QUILSendToBitBucket=1"});
  task.mailbox_count = 0;
  const NOTEID unheld = addMemo(box, "Being delivered", false);
  const NOTEID failing = addMemo(box, "Fails");
  // Must be added after the failing memo: the armed failure strikes one write, that of the first
  // held note to be converted.
  const NOTEID converted = addMemo(box, "Converts");
  qxtest::LogCapture log;
  // The first held note's conversion fails; the second converts.
  qxp::failNextItemWrite("MIME_Version", ERR_IO);
  run_job(&task, "");
  qxp::failNextItemWrite("", NOERROR);
  const Stored u = look(box, unheld);
  EXPECT_EQ(u.open, NOERROR);
  EXPECT_EQ(u.bodyType, TYPE_COMPOSITE);
  const Stored f = look(box, failing);
  EXPECT_EQ(f.open, NOERROR);
  EXPECT_FALSE(f.savedItems);  // released and saved for the router
  EXPECT_EQ(f.bodyType, TYPE_COMPOSITE);
  // Only this note is deleted. The unheld one and the one whose conversion failed still open, as
  // the router has yet to deliver them.
  EXPECT_EQ(look(box, converted).open, ERR_NOTE_DELETED);
  EXPECT_TRUE(log.contains("Quillonex Corvale: Sending email to bit bucket in Message Processor"));
}

TEST_F(MonitorTest, TheMonitorsOwnSaveDoesNotWriteBackANoteDeliveredMeanwhile) {
  // Journaling leaves the save to the monitor; the router delivers and
  // deletes the note while it is converted.
  taskIni({"QUILJournaling=1", "QUILJournalingOverride=1"});
  task.mailbox_count = 0;
  const NOTEID id = addMemo(box, "Delivered meanwhile");
  gBox = box;
  gVictim = id;
  set_conversion_fault_for_tests([] { NSFNoteDelete(gBox, gVictim, 0); });
  qxtest::LogCapture log;
  run_job(&task, "");
  // Had the monitor saved its open copy regardless, the deleted note could have come back and been
  // delivered a second time.
  EXPECT_EQ(look(box, id).open, ERR_NOTE_DELETED);
  EXPECT_TRUE(log.contains("was taken over by another process; left to it"));
}

TEST_F(MonitorTest, ANoteDeliveredDuringTheWalkIsNoFailureAndIsNamedAtDebugLevelOnly) {
  // While the first note converts, the second is delivered by the router
  // and deleted, without or with a deletion stub: the rest is released.
  for (const WORD flags : {(WORD)UPDATE_NOSTUB, (WORD)0}) {
    for (const WORD level : {(WORD)2, (WORD)3}) {
      SCOPED_TRACE(std::to_string(flags) + " at level " + std::to_string(level));
      // Each of the four rounds (two kinds of deletion, two log levels) starts from a fresh task,
      // so error_count covers one round only.
      resetTask();
      task.mailbox_count = 0;
      task.log_level = level;
      const NOTEID first = addMemo(box, "First");
      const NOTEID gone = addMemo(box, "Gone");
      const NOTEID last = addMemo(box, "Last");
      gBox = box;
      gVictim = gone;
      gDeleteFlags = flags;
      set_conversion_fault_for_tests([] { NSFNoteDelete(gBox, gVictim, gDeleteFlags); });
      qxtest::LogCapture log;
      run_job(&task, "");
      EXPECT_TRUE(look(box, first).releasedAndConverted());
      EXPECT_TRUE(look(box, last).releasedAndConverted());
      EXPECT_EQ(task.error_count, 0);
      char line[96];
      snprintf(line, sizeof line, "QXCorvale: Note 0x%x in 'mail.box' is gone: the router delivered it meanwhile",
               (unsigned)gone);
      // At level 2 the line must be absent and at level 3 present; the comparison checks both with
      // one expectation.
      EXPECT_EQ(log.contains(line), level > 2);
      for (const std::string& l : log.lines()) EXPECT_EQ(l.find("Unable to open note"), std::string::npos) << l;
    }
  }
}

TEST_F(MonitorTest, AHeldMessageWithADamagedRecordIsReleasedWholeWithItsRichTextAndSaysWhere) {
  task.mailbox_count = 0;
  const NOTEID id = addMemo(box, "Damaged figures");
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NSFNoteOpenExt(box, id, 0, &note), NOERROR);
  // The memo's own body goes first, so that the damaged one is the only Body item and the byte
  // comparison below has exactly one value to look at.
  NSFItemDelete(note, "Body", 4);
  const std::vector<unsigned char> body = qxtest::readFixture("damaged/mid_corrupt.cd");
  ASSERT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, body.data(), (DWORD)body.size()), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  char unid[40];
  note_unid_text(note, unid);
  NSFNoteClose(note);
  qxtest::LogCapture log;
  run_job(&task, "");
  // Released for the router, unconverted and unstamped, every byte kept.
  const Stored s = look(box, id);
  EXPECT_EQ(s.open, NOERROR);
  EXPECT_FALSE(s.savedItems);
  EXPECT_EQ(s.failureReason, "");
  EXPECT_EQ(s.bodyType, TYPE_COMPOSITE);
  EXPECT_EQ(s.version, "");
  ASSERT_EQ(NSFNoteOpenExt(box, id, 0, &note), NOERROR);
  const std::vector<std::string> values = qxtest::ItemValueBytes(note, "Body");
  NSFNoteClose(note);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0], std::string(body.begin(), body.end()));
  // Record 20 and byte 442 are where the damage lies in mid_corrupt.cd; if the fixture changes,
  // these numbers change with it.
  const std::string line = std::string("Quillonex Corvale: Email ") + unid +
                           " left unconverted: its rich text is damaged at record 20 (byte 442 of Body)";
  int named = 0;
  // Adds 1 for each log line that has the text, so a message reported twice fails the test as
  // surely as one not reported.
  for (const std::string& l : log.lines()) named += l.find(line) != std::string::npos;
  EXPECT_EQ(named, 1);
  EXPECT_TRUE(log.contains("'Damaged figures', but saved anyway"));
}

TEST_F(MonitorTest, AStopRequestEndsTheWalkAfterTheNoteInHand) {
  task.mailbox_count = 0;
  const NOTEID first = addMemo(box, "First");
  const NOTEID second = addMemo(box, "Second");
  // The request is already there before the walk begins, yet the first memo is still converted:
  // the walk looks for it after a note, not before.
  qxp::setTerminationRequested(true);
  run_job(&task, "");
  qxp::setTerminationRequested(false);
  EXPECT_TRUE(look(box, first).releasedAndConverted());
  EXPECT_TRUE(look(box, second).held());
}

TEST_F(MonitorTest, ABoxLockedByAnotherProcessIsPassedOverUntilThatProcessDies) {
  task.mailbox_count = 0;
  const NOTEID id = addMemo(box, "Locked");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The lock has to belong to another process, so a forked child takes it and reports 'y'
    // through the pipe if it succeeded.
    MailBoxLock lock;
    const char answer = lock.acquire(box) == MailBoxLock::kLocked ? 'y' : 'n';
    if (write(ready[1], &answer, 1) != 1) _exit(1);
    // Keeps the child alive, and with it the lock, until the parent kills it.
    pause();
    _exit(0);
  }
  char answer = 0;
  // Blocks until the child has answered, so that run_job cannot reach the box before the lock is
  // taken.
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  qxtest::LogCapture log;
  run_job(&task, "");
  EXPECT_TRUE(log.contains("QXCorvale: Passing over 'mail.box' because another process is monitoring it"));
  EXPECT_TRUE(look(box, id).held());
  // Killed outright, the other task leaves no lock behind.
  kill(child, SIGKILL);
  // Waits until the child is really gone; without this the second run_job could still meet its
  // lock.
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  run_job(&task, "");
  EXPECT_TRUE(look(box, id).releasedAndConverted());
}

TEST_F(MonitorTest, TheSearchCallbackCollectsMatchesOnly) {
  DHANDLE table = NULLHANDLE;
  ASSERT_EQ(IDCreateTable(4, &table), NOERROR);
  SEARCH_MATCH match{};
  match.ID.NoteID = 0x10;
  match.SERetFlags = SE_FMATCH;
  EXPECT_EQ(AddIDUniqueQX(&table, &match, nullptr), NOERROR);
  // The same match a second time returns NOERROR and adds nothing, which is why the table has one
  // entry at the end.
  EXPECT_EQ(AddIDUniqueQX(&table, &match, nullptr), NOERROR);
  match.ID.NoteID = 0x14;
  // A deleted note is passed over without an error: 0x14 never enters the table and the search
  // would go on.
  match.SERetFlags = SE_FDELETED;
  EXPECT_EQ(AddIDUniqueQX(&table, &match, nullptr), NOERROR);
  EXPECT_EQ(IDEntries(table), 1u);
  EXPECT_TRUE(IDIsPresent(table, 0x10));
  IDDestroyTable(table);
  // A failed insert stops the search with its status, top bits cleared.
  DHANDLE bad = 0x7777;
  // Back to a match, as otherwise the callback would skip the note and return NOERROR without
  // trying the bad table handle.
  match.SERetFlags = SE_FMATCH;
  EXPECT_EQ(AddIDUniqueQX(&bad, &match, nullptr), ERR_BAD_HANDLE);
}

}  // namespace
}  // namespace task_monitor_test
}  // namespace qxtasktest
