/*
 * What a batch run of the task program says it did: its exit status, the
 * files it wrote and the messages of a command line it refuses. Each case
 * runs qxcorvale in its own process over two small databases of sent
 * memos; also the line that says why a task stopped, and the log of a
 * missing mail.box.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/standin/timedate.h"
#include "support/command_run.h"
#include "task/task.h"
#include "task/task_fixture.h"
#include "task/task_run.h"

namespace qxtasktest {
namespace task_batch_outcome_test {
namespace {

namespace fs = std::filesystem;

// Each test starts from an empty work directory and two databases of three sent memos, filled in
// this process. task() then starts the program through a shell, and the checks look at what it
// left behind: exit code, stderr, files under work and the part of log.txt written since that run
// began.
class BatchOutcomeTest : public TaskFixture {
 protected:
  void SetUp() override {
    TaskFixture::SetUp();
    work = fs::path(qxtest::dataDir()) / "outcome";
    fs::remove_all(work);
    fs::create_directories(work);
    for (const char* name : {"first.nsf", "second.nsf"}) {
      DBHANDLE db = createBox(name);
      // Three memos per database is the number the checks on mbox separators and "3 documents
      // exported" rest on, so a change here has to be made there too.
      for (int i = 0; i < 3; ++i) sent(db, std::string(name) + " memo " + std::to_string(i));
    }
    // Closed handles leave the list at once, so that nothing uses them again and the databases are
    // not held by open notes while the program works on them.
    for (NOTEHANDLE n : notes) NSFNoteClose(n);
    notes.clear();
    qxtest::writeNotesIni({"QUILDebug=1"});
  }
  void TearDown() override {
    fs::remove_all(work);
    TaskFixture::TearDown();
  }
  /* A sent memo (with its posting time, so no draft). */
  void sent(DBHANDLE db, const std::string& subject) {
    const NOTEID id = addMemo(db, subject, false);
    NOTEHANDLE note = NULLHANDLE;
    // ASSERT_EQ in a helper returns from the helper alone: after a failed open the test is marked
    // as failed but still goes on.
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    NSFItemSetTime(note, "PostedDate", &now);
    // The posting time is so far set on the open note; the update writes it to the database, where
    // the other process can see it.
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
  }
  /* The program with the words (OUT stands for the output directory), its
   * standard output going where the redirection says. */
  qxtest::Outcome task(const std::string& words, const std::string& redirect = "") {
    std::string line = words;
    // The search starts over from the beginning after each replacement, so several OUTs are
    // handled, but the directory put in must not contain OUT itself.
    for (size_t at; (at = line.find("OUT")) != std::string::npos;) line.replace(at, 3, (work / "out").string());
    // log.txt keeps growing from run to run; its size just before the start marks where this run's
    // text begins.
    logStart = qxtest::readAll(fs::path(qxtest::dataDir()) / "log.txt").size();
    // The words go in unquoted, so the shell splits them into arguments; the program path and the
    // default output file are quoted. That default, work/stdout, is where a test finds an export
    // made without -dir.
    return qxtest::run(work, "{ QX_IDLE_DELAY_MS=5 " + qxtest::quoted(QXCORVALE_PROGRAM) + " " + line + " " +
                                 (redirect.empty() ? "> " + qxtest::quoted((work / "stdout").string()) : redirect) +
                                 "; }");
  }
  // substr throws when logStart lies beyond the end, so log.txt must not shrink between task() and
  // this call.
  std::string log() const { return qxtest::readAll(fs::path(qxtest::dataDir()) / "log.txt").substr(logStart); }
  // Counts matches that do not overlap, moving on by the length of the match; for that reason what
  // must not be empty.
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
  }

  fs::path work;
  // Size in bytes of log.txt when the latest task() began.
  size_t logStart = 0;
};

struct Case {
  const char* name;
  const char* words;
  // In this table 0 is a run that did its work, 1 a run that failed on its way and 2 a command
  // line refused before any work.
  int code;
  const char* logged;                  /* a line the log holds; "" for none */
  std::vector<const char*> files;      /* under OUT: an mbox of the three memos, or a calendar */
};

// The rows run in order over the same two databases, so what a converting row changes stays
// changed for the rows after it.
TEST_F(BatchOutcomeTest, EachRunSaysTrulyWhatItDid) {
  const Case cases[] = {
      {"an mbox export of two databases writes one file per database",
       "-scope:all -fmt:mbox -dir:OUT -export first.nsf second.nsf", 0,
       "QXCorvale: DB 'second.nsf'. 3 documents exported", {"first.mbox", "second.mbox"}},
      {"an option after the one database of an export is used, and the export written",
       "-scope:all -fmt:mbox -dir:OUT -export first.nsf -r1", 0, "QXCorvale: DB 'first.nsf'. 3 documents exported",
       {"first.mbox"}},
      {"a calendar export of two databases writes one file per database",
       "-scope:all -fmt:ics -dir:OUT -export first.nsf second.nsf", 0, "", {"first.ics", "second.ics"}},
      {"a database that does not exist fails the run", "-scope:all -convert missing.nsf", 1,
       "QXCorvale: Failed to load missing.nsf.", {}},
      {"of two databases one missing fails the run", "-scope:all -convert first.nsf missing.nsf", 1,
       "QXCorvale: Failed to load missing.nsf.", {}},
      {"an action without a database does nothing and fails", "-scope:all -convert", 1,
       "QXCorvale: No database to process: name one after Convert process", {}},
      {"an export without a scope is a wrong command line", "-fmt:eml -dir:OUT -export first.nsf", 2,
       "QXCorvale: -scope parameter required and must appear before -export", {}},
      {"a word that is no scope names itself and the scopes", "-scope:bogus -export first.nsf", 2,
       "QXCorvale: -scope:bogus is not a scope; use -scope:all, -scope:rule NAME, -scope:view NAME, "
       "-scope:folder NAME or -scope:unid UNID",
       {}},
      {"a scope after the action names that action", "-scope:all -export first.nsf -scope:view", 2,
       "QXCorvale: -scope: must appear before -export", {}},
      {"a format that is none names every format", "-fmt:pdf -scope:all -export first.nsf", 2,
       "QXCorvale: -fmt:pdf is not a format; use -fmt:mbox, -fmt:eml, -fmt:ics, -fmt:htm or -fmt:mht", {}},
      {"a word with '-' that is no option is named", "-scope:all -bogus -convert first.nsf", 2,
       "QXCorvale: '-bogus' is not an option; qxcorvale --help lists them", {}},
      {"the format after -export would name no file", "-scope:all -dir:OUT -export -fmt:mbox first.nsf", 2,
       "QXCorvale: -fmt:mbox must appear before -export", {}},
      {"an option between the databases would drop the ones after it",
       "-scope:all -convert first.nsf -r1 second.nsf", 2,
       "QXCorvale: -r1 stands between the databases of -convert, and 'second.nsf' after it would not be processed; "
       "options go before -convert",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With the directory gone, a file found below was written by this run and not by an earlier
    // row, and the program has to make the directory itself.
    fs::remove_all(work / "out");
    const qxtest::Outcome r = task(c.words);
    const std::string text = log();
    EXPECT_EQ(r.code, c.code) << text << r.err;
    if (c.logged[0] != '\0') EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    EXPECT_EQ(count(text, "to MIME failed"), 0) << text;
    for (const char* file : c.files) {
      const std::string written = qxtest::readAll(work / "out" / file);
      // An mbox starts each message with a line beginning "From ". The newline put in front lets
      // the separator at the very start of the file match too, so three memos give 3.
      if (fs::path(file).extension() == ".mbox")
        EXPECT_EQ(count("\n" + written, "\nFrom "), 3) << file << "\n" << text;
      else
        EXPECT_TRUE(written.size() >= 14 && written.compare(written.size() - 14, 14, "END:VCALENDAR\n") == 0)
            << file << "\n" << written << "\n" << text;
    }
    // A refused command line must not have got as far as a summary line for a database.
    if (c.code == 2) EXPECT_EQ(count(text, "documents exported") + count(text, "documents processed"), 0) << text;
  }
}

/* A calendar export whose notes are all skipped is still a calendar (its
 * opening lines and its end), and the run says what it skipped. */
TEST_F(BatchOutcomeTest, ACalendarOfSkippedNotesIsStillACalendarAndSaysWhy) {
  {
    DBHANDLE db = createBox("calendar.nsf");
    const NOTEID id = addMemo(db, "Quarterly figures", false);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    // MAXWORD as the length tells the API that the text ends at its null byte. Changing the form
    // turns the memo into a calendar note, but one without the items of a real appointment.
    NSFItemSetText(note, "Form", "Appointment", MAXWORD);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
    for (NOTEHANDLE n : notes) NSFNoteClose(n);
    notes.clear();
  }
  const qxtest::Outcome r = task("-scope:all -fmt:ics -dir:OUT -export calendar.nsf");
  // Skipping its one note does not make the run a failure.
  EXPECT_EQ(r.code, 0) << log() << r.err;
  const std::string written = qxtest::readAll(work / "out" / "calendar.ics");
  // rfind with position 0 can match at the very start alone, which makes it a test for a prefix.
  EXPECT_EQ(written.rfind("BEGIN:VCALENDAR\nVERSION:2\nPRODID:-//", 0), 0u) << written;
  EXPECT_EQ(count(written, "BEGIN:VCALENDAR"), 1) << written;
  EXPECT_EQ(count(written, "BEGIN:VEVENT"), 0) << written;
  // "END:VCALENDAR\n" is 14 characters long; the size is tested first because size() - 14 would
  // wrap around on a shorter text.
  EXPECT_TRUE(written.size() >= 14 && written.compare(written.size() - 14, 14, "END:VCALENDAR\n") == 0) << written;
  EXPECT_NE(r.err.find("No calendar note was exported: 1 notes skipped, 1 of them calendar notes"),
            std::string::npos)
      << r.err << log();
}

TEST_F(BatchOutcomeTest, ADirectoryThatCannotBeMadeFailsTheRunAndSaysWhy) {
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the program starts. A path below a plain file cannot be created, which gives the system's text
  // "Not a directory".
  std::ofstream(work / "plain-file") << "a file, not a directory";
  const qxtest::Outcome r = task("-dir:" + (work / "plain-file" / "out").string() + " -scope:all -fmt:eml -export first.nsf");
  EXPECT_EQ(r.code, 1) << log();
  EXPECT_NE(log().find("QXCorvale: Could not access or create -dir:directory '" + (work / "plain-file" / "out").string() +
                       "': Not a directory"),
            std::string::npos)
      << log();
}

TEST_F(BatchOutcomeTest, AnExportToAFullDeviceFailsTheRun) {
  // Every write to /dev/full fails with "No space left on device"; on a system without it there is
  // nothing to test with.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Without -dir the export goes to standard output, so the redirection alone decides which device
  // it meets.
  const qxtest::Outcome r = task("-scope:all -fmt:mbox -export first.nsf", "> /dev/full");
  EXPECT_EQ(r.code, 1) << log();
  EXPECT_NE(log().find("QXCorvale: Writing the export of 'first.nsf' failed: No space left on device"),
            std::string::npos)
      << log();
}

TEST_F(BatchOutcomeTest, ARunThatWorksExitsZeroAndItsExportReadsBack) {
  const qxtest::Outcome r = task("-scope:all -fmt:mbox -export first.nsf");
  EXPECT_EQ(r.code, 0) << log();
  EXPECT_EQ(count("\n" + qxtest::readAll(work / "stdout"), "\nFrom "), 3) << log();
}

// The task runs in this process: it makes and frees its own session, so
// these run without the fixture's.
TEST(TaskStop, TheLogSaysWhyTheTaskStopped) {
  // Switched off: said at every log level.
  TaskOutcome run = runTask({}, {"QUILEnabled=0"});
  EXPECT_EQ(1, run.count("QXCorvale: Stopping: processing is switched off (QUILEnabled=0)"));
  // Asked to stop once it has started.
  run = runTask({}, {"QUILDebug=0"}, "QXCorvale: Program started");
  EXPECT_EQ(1, run.count("QXCorvale: Stopping: a stop request was raised"));
  // The shutdown line has to be the last one, so a stop on request still goes through the normal
  // end of the task.
  EXPECT_EQ("QXCorvale: Monitor manager shutdown", run.lines.back());
}

TEST(TaskStop, AMissingMailBoxIsAnErrorAndTheNumberedBoxesAreProbedQuietly) {
  // Boxes left by other tests would hide the message. The results are ignored, since a box that is
  // not there is just what is wanted.
  NSFDbDelete("mail.box");
  for (int n = 1; n <= 10; ++n) NSFDbDelete(("mail" + std::to_string(n) + ".box").c_str());
  // The first cycle probes mail1.box, the next walks mail.box.
  const TaskOutcome run = runTask({}, {"QUILDebug=1"}, "no held mail can be released");
  EXPECT_EQ(1, run.count("QXCorvale: Unable to open 'mail.box': it does not exist; no held mail can be released"));
  // A missing numbered box is normal, so its probe must leave no error line even at this log
  // level.
  EXPECT_EQ(0, run.count("Unable to open 'mail1.box'"));
}

}  // namespace
}  // namespace task_batch_outcome_test
}  // namespace qxtasktest
