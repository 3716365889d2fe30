/*
 * Batch jobs: the document filter, the search scopes (all and rule) with
 * their callback, the universal-id scope, the view scope with its batches,
 * limits and start count, the timing and summary lines, calendar time
 * zones, and an export job end to end to an mbox file that a mail reader's
 * library reads.
 */
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "engine/mime/mime_headers.h"
#include "mail/hold.h"
#include "mail/pipeline.h"
#include "platform/standin/nif.h"
#include "platform/standin/timedate.h"
#include "platform/standin/viewformat.h"
#include "support/command_run.h"
#include "support/fixture_files.h"
#include "task/task.h"
#include "task/task_fixture.h"
#include "task/task_run.h"

namespace qxtasktest {
namespace task_batch_test {
namespace {

namespace fs = std::filesystem;

/* A summary line of a run that timed itself: the seconds and the rate are
 * the clock's, so a slow machine may not finish in under one second. */
bool hasTimedSummary(const qxtest::LogCapture& log, const std::string& before, const std::string& after) {
  // Matches the part between the two fixed texts, such as " in 0 seconds (0/minute). ", with its
  // leading and trailing blank.
  const std::regex timing(" in [0-9]+ seconds \\([0-9]+/minute\\)\\. ");
  for (const std::string& line : log.lines()) {
    const size_t at = line.find(before);
    if (at == std::string::npos) continue;
    std::smatch m;
    // The match keeps iterators into the searched string, so rest has to be a named variable that
    // outlives m.
    const std::string rest = line.substr(at + before.size());
    // The timing must follow before directly, and after must follow the timing. In " in 0 seconds
    // (0/minute). 2 converted" the match is 26 characters long, so after is compared from position
    // 26; more text may come behind it.
    if (std::regex_search(rest, m, timing) && m.position(0) == 0 && rest.compare(m.length(0), after.size(), after) == 0)
      return true;
  }
  return false;
}

// The kinds differ in the body, the form and the posting time that add() gives them, which are
// what the filter decides by.
enum Kind { kRich, kMime, kPlain, kNoBody, kDraft, kAppointment, kSametime };

// The hook that deletes notes during a conversion is a lambda without captures, so it gets its
// database and note ids from these two globals.
DBHANDLE gDb = NULLHANDLE;
std::vector<NOTEID> gVictims;

// Runs jobs inside this process on the fixture's task, over a database of the test's own. Tests
// fill it with add(), start the job with job(), then compare the counters in task, the captured
// log and the body type each note ended with.
class BatchTest : public TaskFixture {
 protected:
  void SetUp() override {
    TaskFixture::SetUp();
    db = createBox(dbName().c_str());
    task.mailbox_count = 0;
    task.log_level = 1;
    strcpy(task.handled_name, "batch.nsf");
  }
  void TearDown() override {
    // Few tests open an output file, hence the check. The pointer is cleared so that the base
    // class does not meet a closed file.
    if (task.output_file != nullptr) fclose(task.output_file);
    task.output_file = nullptr;
    // The hook outlives the test that set it, and would otherwise fire in the next test's
    // conversions.
    set_conversion_fault_for_tests(nullptr);
    TaskFixture::TearDown();
  }
  static std::string dbName() {
    // Process id and test name together keep tests running side by side, or one after another, out
    // of each other's databases.
    return "batch-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".nsf";
  }

  /* A document of the kind in the job's database; sent (with PostedDate)
   * unless it is a draft or an appointment. */
  NOTEID add(Kind kind, const std::string& subject) {
    // addMemo gives a memo with a rich text body, which is kRich as it stands; the other kinds are
    // made by changing that memo.
    const NOTEID id = addMemo(db, subject, false);
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    if (kind != kDraft && kind != kAppointment) {
      TIMEDATE now;
      OSCurrentTIMEDATE(&now);
      NSFItemSetTime(note, "PostedDate", &now);
    }
    // These three kinds must not keep the rich text: kMime and kPlain get another Body below,
    // kNoBody stays without one. The 4 is the length of the name "Body".
    if (kind == kMime || kind == kPlain || kind == kNoBody) NSFItemDelete(note, "Body", 4);
    if (kind == kMime) {
      const char part[] = "\x02\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00";
      // The 14 bytes contain zeros, so the length comes from sizeof, less the terminating null,
      // and not from strlen.
      NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, part, sizeof part - 1);
    }
    if (kind == kPlain) NSFItemSetText(note, "Body", "Plain words", 11);
    // The filter knows appointments and Sametime notes by their form; the body stays rich text.
    if (kind == kAppointment) setText(note, "Form", "Appointment");
    if (kind == kSametime) setText(note, "Form", "stmeeting");
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
    return id;
  }
  /* A sent memo whose Body is the damaged fixture, its records lost from
   * record 20 on; its UNID text in unid (33 bytes). */
  NOTEID addDamaged(const std::string& subject, char* unid) {
    const NOTEID id = add(kRich, subject);
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    // NSFItemAppend adds an item and replaces none, so without this the intact Body would remain
    // beside the damaged one.
    NSFItemDelete(note, "Body", 4);
    const std::vector<unsigned char> body = qxtest::readFixture("damaged/mid_corrupt.cd");
    EXPECT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, body.data(), (DWORD)body.size()), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    // A universal id as text is 32 hex digits and a null byte; callers pass 40 bytes.
    note_unid_text(note, unid);
    NSFNoteClose(note);
    return id;
  }
  /* A job in the mode and scope over the job's database. */
  STATUS job(SWORD mode, SWORD scope) {
    // In these tests scope 1 is all documents, 2 a rule named in scope_name, 3 a view and 4 the
    // one document in task.unid. The job is given the database by name and not the handle db.
    task.program_mode = mode;
    task.scope = scope;
    return run_job(&task, dbName().c_str());
  }
  WORD bodyOf(NOTEID id) {
    NOTEHANDLE note = NULLHANDLE;
    // OPEN_RAW_MIME keeps a MIME body as it is stored; a plain open may present it as rich text
    // and hide that the note was converted. The 0 for a failed open equals none of the types the
    // tests expect.
    if (NSFNoteOpenExt(db, id, OPEN_RAW_MIME, &note) != NOERROR) return 0;
    const WORD t = bodyType(note);
    NSFNoteClose(note);
    return t;
  }

  DBHANDLE db = NULLHANDLE;
};

TEST_F(BatchTest, TheFilterSkipsByModeAndCountsTheReason) {
  const struct {
    Kind kind;
    SWORD mode;
    const char* include;  // settings field switched on, or ""
    int skipped;
    // The counter that gives the reason, as a pointer to member so that one check serves all rows;
    // null where the document is let through.
    LONG MessageContext::*counter;
  } cases[] = {
      {kMime, QX_MODE_CONVERT, "", 1, &MessageContext::not_richtext_count},
      {kNoBody, QX_MODE_CONVERT, "", 1, &MessageContext::not_richtext_count},
      {kPlain, QX_MODE_CONVERT, "", 0, nullptr},
      {kRich, QX_MODE_LOAD, "", 0, nullptr},
      {kAppointment, QX_MODE_CONVERT, "", 0, nullptr},
      {kMime, QX_MODE_EXPORT, "", 0, nullptr},
      {kDraft, QX_MODE_EXPORT, "", 1, &MessageContext::draft_count},
      {kDraft, QX_MODE_EXPORT, "drafts", 0, nullptr},
      {kAppointment, QX_MODE_EXPORT, "", 1, &MessageContext::calendar_count},
      {kAppointment, QX_MODE_EXPORT, "calendar", 0, nullptr},
      {kSametime, QX_MODE_EXPORT, "", 1, &MessageContext::sametime_count},
      {kSametime, QX_MODE_EXPORT, "sametime", 0, nullptr},
      {kMime, QX_MODE_ARCHIVE, "", 0, nullptr},
  };
  for (const auto& c : cases) {
    // Each row has to start with counters at zero, because the checks below expect exactly 1 or 0.
    resetTask();
    task.program_mode = c.mode;
    PreloadContext* p = CtxPreload_;
    // At most one of the three switches is on in a row, so a document let through owes it to its
    // own switch.
    p->include_draft_msgs = strcmp(c.include, "drafts") == 0;
    p->include_calendar_msgs = strcmp(c.include, "calendar") == 0;
    p->include_sametime_msgs = strcmp(c.include, "sametime") == 0;
    const NOTEID id = add(c.kind, "Case");
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpenExt(db, id, OPEN_RAW_MIME, &note), NOERROR);
    task.note_handle = note;
    const std::string name = std::to_string(c.kind) + "/" + std::to_string(c.mode) + "/" + c.include;
    EXPECT_EQ(filter_out_document(&task, note), c.skipped) << name;
    EXPECT_EQ(task.skipped_count, c.skipped) << name;
    if (c.counter != nullptr) {
      EXPECT_EQ(task.*(c.counter), 1) << name;
    }
    // is_draft is set for a draft that is let through, and stays 0 for a draft that is skipped.
    EXPECT_EQ(task.is_draft, c.kind == kDraft && c.skipped == 0 ? 1 : 0) << name;
    NSFNoteClose(note);
    task.note_handle = NULLHANDLE;
  }
  // The switches sit in the preload context and not in the task, so they are put back here for the
  // tests that follow.
  CtxPreload_->include_draft_msgs = CtxPreload_->include_calendar_msgs = CtxPreload_->include_sametime_msgs = 0;
  // A missing task or note answers "skip", so a caller does not go on with nothing to work on.
  EXPECT_EQ(filter_out_document(nullptr, NULLHANDLE), 1);
  EXPECT_EQ(filter_out_document(&task, NULLHANDLE), 1);
}

TEST_F(BatchTest, AConvertJobOverAllSkipsTheMimeMemoAndConvertsTheOthers) {
  // The order matters: the log lines checked below number the documents 1 to 3 as they were added.
  const NOTEID mime = add(kMime, "Mime");
  const NOTEID plain = add(kPlain, "Plain");
  const NOTEID rich = add(kRich, "Rich");
  task.report_interval = 1;
  qxtest::LogCapture log;
  EXPECT_EQ(job(QX_MODE_CONVERT, 1), NOERROR);
  EXPECT_EQ(bodyOf(plain), TYPE_MIME_PART);
  EXPECT_EQ(bodyOf(rich), TYPE_MIME_PART);
  // document_number counts the skipped document too: 2 converted and 1 skipped make 3.
  EXPECT_EQ(task.document_number, 3u);
  EXPECT_EQ(task.richtext_count, 2);
  EXPECT_EQ(task.not_richtext_count, 1);
  const std::string path = dbName();
  // Report interval 1: a line per document handed on, a progress line per
  // document opened.
  EXPECT_TRUE(log.contains("QXCorvale:  Converted document 2. Subject: Plain"));
  EXPECT_TRUE(log.contains("QXCorvale:  Converted document 3. Subject: Rich"));
  EXPECT_FALSE(log.contains("Subject: Mime"));
  // After the first document, the MIME memo, nothing is converted and 1 is skipped; after the
  // third it is 2 and 1.
  EXPECT_TRUE(log.contains("QXCorvale: 1 documents checked so far, of which 0 were converted and 1 skipped."));
  EXPECT_TRUE(log.contains("QXCorvale: 3 documents checked so far, of which 2 were converted and 1 skipped."));
  EXPECT_TRUE(hasTimedSummary(log, "QXCorvale: DB '" + path + "'. 3 documents processed",
                              "2 converted from rich text. 1 were skipped."));
  // The breakdown accounts for the one skipped document by its reason, taken from
  // not_richtext_count.
  EXPECT_TRUE(log.contains("QXCorvale: DB '" + path + "': Of 1 skipped, 1 was already in MIME"));
  (void)mime;
}

/* A note whose body lost records is not converted: it keeps its rich
 * text, and the summary counts it skipped as an error, not converted. */
TEST_F(BatchTest, AConvertJobCountsADamagedBodyAsAFailureAndKeepsItsRichText) {
  // An intact note beside the damaged one shows that the failure stays with its note and the job
  // goes on.
  const NOTEID rich = add(kRich, "Rich");
  char unid[40];
  const NOTEID damaged = addDamaged("Damaged", unid);
  qxtest::LogCapture log;
  EXPECT_EQ(job(QX_MODE_CONVERT, 1), NOERROR);
  EXPECT_EQ(bodyOf(rich), TYPE_MIME_PART);
  // The original rich text must survive, since a MIME body made from part of the records would
  // lose the rest for good.
  EXPECT_EQ(bodyOf(damaged), TYPE_COMPOSITE);
  EXPECT_EQ(task.richtext_count, 1);
  // The damaged note raises error_count and not richtext_count, so the summary reads 2 processed,
  // 1 converted, 1 skipped.
  EXPECT_EQ(task.error_count, 1);
  EXPECT_TRUE(hasTimedSummary(log, "QXCorvale: DB '" + dbName() + "'. 2 documents processed",
                              "1 converted from rich text. 1 were skipped."));
  EXPECT_TRUE(log.contains("QXCorvale: DB '" + dbName() + "': Of 1 skipped, 1 was an error"));
}

/* An export writes no file for a note whose body lost records, counts it
 * skipped as an error and not as exported, and fails the run. */
TEST_F(BatchTest, AnExportWritesNoFileForADamagedBodyAndCountsItFailed) {
  char goodUnid[40], damagedUnid[40];
  const NOTEID good = add(kRich, "Good");
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NSFNoteOpen(db, good, 0, &note), NOERROR);
  // An exported .eml file is named after the note's universal id, so the ids are taken now to look
  // for the files later.
  note_unid_text(note, goodUnid);
  NSFNoteClose(note);
  addDamaged("Damaged", damagedUnid);
  const fs::path out = fs::path(qxtest::dataDir()) / ("eml-" + std::to_string(getpid()));
  // A file left from an earlier run could pass for one written by this run.
  fs::remove_all(out);
  Program program({"-scope:all", "-fmt:eml", "-dir:" + out.string() + "/", "-export", dbName()}, {});
  const int code = program.wait();
  const std::string log = program.log();
  // Unlike the convert job above, which returns NOERROR, the program ends with 1 although the good
  // note was exported.
  EXPECT_EQ(1, code) << log;
  // Of 2 documents 1 was skipped, so 1 counts as exported.
  EXPECT_NE(log.find("DB '" + dbName() + "'. 1 documents exported"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(out / (std::string(goodUnid) + ".eml"))) << log;
  EXPECT_FALSE(fs::exists(out / (std::string(damagedUnid) + ".eml"))) << log;
  // Record 20 is where the records of the fixture file break off, so this number goes with that
  // file.
  EXPECT_NE(log.find(std::string("Email ") + damagedUnid + " left unconverted: its rich text is damaged at record 20"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("1 converted from rich text. 1 were skipped."), std::string::npos) << log;
  EXPECT_NE(log.find("Of 1 skipped, 1 was an error"), std::string::npos) << log;
  fs::remove_all(out);
}

TEST_F(BatchTest, ASearchExportCountsOpenFailuresDraftsAndDeletionStubs) {
  add(kRich, "First");
  gDb = db;
  // These two are added right after the first memo, so they are still ahead when its conversion
  // sets off the hook.
  gVictims = {add(kRich, "Vanishes 1"), add(kRich, "Vanishes 2")};
  add(kDraft, "Draft");
  for (int i = 0; i < 6; ++i) {
    const NOTEID gone = add(kRich, "Deleted " + std::to_string(i));
    // Deleted in the ordinary way, a note leaves a stub, which the search still comes across and
    // counts as marked for deletion.
    ASSERT_EQ(NSFNoteDelete(db, gone, 0), NOERROR);
  }
  // While the first converts, two of the others disappear without a stub.
  set_conversion_fault_for_tests([] {
    // UPDATE_NOSTUB removes the note without a trace. The search has already found it, so the job
    // fails to open it and counts an error.
    for (NOTEID id : gVictims) NSFNoteDelete(gDb, id, UPDATE_NOSTUB);
  });
  // An export within this process needs an open file to write to; TearDown closes it.
  task.output_file = tmpfile();
  qxtest::LogCapture log;
  EXPECT_EQ(job(QX_MODE_EXPORT, 1), NOERROR);
  // 2 vanished, 1 draft and 6 stubs make 9; with the first memo that is 10 documents.
  EXPECT_EQ(task.skipped_count, 9);
  EXPECT_EQ(task.document_number, 10u);
  EXPECT_TRUE(log.contains("QXCorvale: DB '" + dbName() +
                           "': Of 9 skipped, 2 were errors, 1 was a draft, 6 were marked for deletion"));
  // "unexplained" would appear if the counted reasons came to less than the 9 skipped.
  EXPECT_FALSE(log.contains("unexplained"));
  char line[96];
  // The first victim was the second document added, hence #2.
  snprintf(line, sizeof line, "QXCorvale: Unable to open #2th note with note id 0x%xd.", (unsigned)gVictims[0]);
  EXPECT_TRUE(log.contains(line));
}

TEST_F(BatchTest, TimeTextsRatesAndTheBreakdownOfASummary) {
  // Times around the changes of format: up to 119 seconds as plain seconds, then minutes (125 is 2
  // times 60 plus 5), and with hours 3725, which is 3600 plus 2 times 60 plus 5.
  const struct {
    LONG seconds;
    const char* text;
  } times[] = {{0, "0 seconds"}, {90, "90 seconds"}, {119, "119 seconds"}, {125, "2:05 MM:SS"},
               {3599, "59:59 MM:SS"}, {3725, "1:02:05 HH:MM:SS"}};
  for (const auto& t : times) {
    char text[48];
    format_job_time(t.seconds, text, sizeof text);
    EXPECT_STREQ(text, t.text) << t.seconds;
  }
  // The summary is written from counters set by hand, so no job has to run and the numbers are
  // exact.
  task.document_number = 90;
  task.richtext_count = 80;
  task.program_mode = QX_MODE_EXPORT;
  {
    qxtest::LogCapture log;
    // 90 documents in 90 seconds are 60 a minute.
    write_job_summary(&task, "a.nsf", 90);
    EXPECT_TRUE(log.contains("QXCorvale: DB 'a.nsf'. 90 documents exported in 90 seconds (60/minute). 80 converted "
                             "from rich text."));
  }
  task.program_mode = QX_MODE_CONVERT;
  // The reasons below add up to 1 + 2 + 1 + 3 + 1 = 8, so 4 of the 12 are reported as unexplained.
  task.skipped_count = 12;
  task.error_count = 1;
  task.calendar_count = 2;
  task.sametime_count = 1;
  task.not_richtext_count = 3;
  task.deleted_count = 1;
  {
    qxtest::LogCapture log;
    // With 0 seconds the rate is given as 0, as there is no time to divide by.
    write_job_summary(&task, "a.nsf", 0);
    EXPECT_TRUE(log.contains("QXCorvale: DB 'a.nsf'. 90 documents processed in 0 seconds (0/minute). 80 converted "
                             "from rich text. 12 were skipped."));
    EXPECT_TRUE(log.contains("QXCorvale: DB 'a.nsf': Of 12 skipped, 1 was an error, 2 were calendar items, 1 was a "
                             "Sametime item, 3 were already in MIME, 1 was marked for deletion, 4 were unexplained"));
  }
  task.program_mode = QX_MODE_EXPORT;
  {
    // An export counts what it wrote, not what it passed over.
    qxtest::LogCapture log;
    // 90 documents less the 12 skipped are 78 exported, while the same counters in convert mode
    // gave 90 processed.
    write_job_summary(&task, "a.nsf", 0);
    EXPECT_TRUE(log.contains("QXCorvale: DB 'a.nsf'. 78 documents exported in 0 seconds (0/minute). 80 converted "
                             "from rich text. 12 were skipped."));
  }
}

TEST_F(BatchTest, ARuleScopeSelectsByItsFormulaAndABadRuleEndsOnlyItsJob) {
  const NOTEID sent = add(kRich, "Sent");
  const NOTEID draft = add(kDraft, "Draft");
  strcpy(task.scope_name, "Sent");
  // A rule may be written with or without its leading "select"; both must pick out the same
  // document.
  for (const char* rule : {"@IsAvailable(PostedDate)", "select @IsAvailable(PostedDate)"}) {
    resetTask();
    task.mailbox_count = 0;
    strcpy(task.scope_name, "Sent");
    taskIni({std::string("QUILScopeSent=") + rule});
    task.mailbox_count = 0;
    // Name and count are set again after the ini is loaded, so the job starts with them whatever
    // the loading leaves in the task.
    strcpy(task.scope_name, "Sent");
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, sent, 0, &note), NOERROR);
    // Back to rich text for the next round.
    NSFNoteClose(note);
    qxtest::LogCapture log;
    EXPECT_EQ(job(QX_MODE_CONVERT, 2), NOERROR) << rule;
    // The draft lacks PostedDate, so the rule selects one document of two. A selected document
    // counts even if the filter then skips it as MIME.
    EXPECT_EQ(task.document_number, 1u) << rule;
    EXPECT_EQ(bodyOf(draft), TYPE_COMPOSITE) << rule;
  }
  EXPECT_EQ(bodyOf(sent), TYPE_MIME_PART);

  resetTask();
  task.mailbox_count = 0;
  strcpy(task.scope_name, "Sent");
  // The closing parenthesis is left out on purpose. The expected message shows the whole formula
  // the rule becomes, with SELECT in front and an empty string behind.
  taskIni({"QUILScopeSent=@IsAvailable(PostedDate"});
  strcpy(task.scope_name, "Sent");
  task.mailbox_count = 0;
  qxtest::LogCapture log;
  EXPECT_NE(job(QX_MODE_LOAD, 2), NOERROR);
  EXPECT_TRUE(log.contains("Quillonex Corvale: Unable to use 'QUILScopeSent' rule. 'SELECT @IsAvailable(PostedDate; "
                           "\"\"' does not compile"));
  // The job reports its error by its return value and leaves task.status alone, so the task itself
  // can go on.
  EXPECT_EQ(task.status, 0);

  // A rule that is not in the ini has an error of its own, apart from one that does not compile.
  strcpy(task.scope_name, "Missing");
  qxtest::LogCapture missing;
  EXPECT_EQ(job(QX_MODE_LOAD, 2), ERR_ITEM_NOT_FOUND);
  EXPECT_TRUE(missing.contains("Quillonex Corvale: Unable to find 'QUILScopeMissing' rule in NOTES.INI"));
}

TEST_F(BatchTest, TheUniversalIdScopeHandlesItsOneDocument) {
  add(kRich, "Other");
  const NOTEID wanted = add(kRich, "Wanted");
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NSFNoteOpen(db, wanted, 0, &note), NOERROR);
  ORIGINATORID oid{};
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  NSFNoteClose(note);
  // The File and Note parts of the originator id together form the universal id, so both have to
  // be copied.
  task.unid.File = oid.File;
  task.unid.Note = oid.Note;
  EXPECT_EQ(job(QX_MODE_CONVERT, 4), NOERROR);
  EXPECT_EQ(task.document_number, 1u);
  EXPECT_EQ(bodyOf(wanted), TYPE_MIME_PART);

  // Flipping one bit gives an id that no document in this database has.
  task.unid.Note.Innards[0] ^= 1;
  qxtest::LogCapture log;
  EXPECT_NE(job(QX_MODE_CONVERT, 4), NOERROR);
  // A document that cannot be opened counts both as an error and as skipped.
  EXPECT_EQ(task.error_count, 1);
  EXPECT_EQ(task.skipped_count, 1);
  EXPECT_TRUE(log.contains("QXCorvale: Unable to open note by unid."));
}

// Adds a view over 12 memos and a cap of 5 entries per read, so a job has to read three times. The
// ids are kept in the order of adding.
class ViewScopeTest : public BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    for (int i = 0; i < 12; ++i) ids.push_back(add(kRich, "View " + std::to_string(i)));
    ASSERT_EQ(qxp::createView(db, "($All)", nullptr, nullptr, nullptr), NOERROR);
    qxp::setViewReadCap(5);
  }
  void TearDown() override {
    // The cap is set outside the fixture's objects and would hold for later tests as well; 0 takes
    // it away.
    qxp::setViewReadCap(0);
    BatchTest::TearDown();
  }
  int converted() {
    int n = 0;
    // Each comparison adds 1 or 0. A note that cannot be opened gives type 0 and so does not
    // count.
    for (NOTEID id : ids) n += bodyOf(id) == TYPE_MIME_PART;
    return n;
  }
  std::vector<NOTEID> ids;
};

TEST_F(ViewScopeTest, BatchesOfTheReadCapAreWalkedInTurn) {
  qxtest::LogCapture log;
  EXPECT_EQ(job(QX_MODE_CONVERT, 3), NOERROR);
  EXPECT_EQ(task.document_number, 12u);
  EXPECT_EQ(converted(), 12);
  // Compares whole lines, so a batch of 5 is not mixed up with a line that merely contains the
  // same words.
  auto count = [&](const std::string& line) { return std::count(log.lines().begin(), log.lines().end(), line); };
  // 12 documents at 5 a read come as 5, 5 and 2.
  EXPECT_EQ(count("QXCorvale: Cycling through batch of 5 documents..."), 2);
  EXPECT_EQ(count("QXCorvale: Cycling through batch of 2 documents..."), 1);
  EXPECT_TRUE(log.contains("QXCorvale: Opening the All Documents view for loading in " + dbName() + "..."));
  EXPECT_EQ(qxp::addInStatusText(), "QXCorvale: Loaded '" + dbName() + "'.");
}

TEST_F(ViewScopeTest, MaxStopsAcrossBatchesAndStartPassesOverTheFirstDocuments) {
  // 7 is more than one batch of 5, so the limit has to hold across reads: 5 from the first batch
  // and 2 from the second.
  task.max_documents = 7;
  EXPECT_EQ(job(QX_MODE_CONVERT, 3), NOERROR);
  EXPECT_EQ(task.document_number, 7u);
  EXPECT_EQ(converted(), 7);

  // The task starts anew but the notes do not: the 7 converted above stay MIME.
  resetTask();
  task.mailbox_count = 0;
  task.start_document = 2;
  EXPECT_EQ(job(QX_MODE_CONVERT, 3), NOERROR);
  // The rest, less the two passed over; the second passed over counts.
  EXPECT_EQ(task.skipped_before_start, 2u);
  // 7 were converted before and 5 are left; 2 of those are passed over and 3 converted, which
  // makes 10. document_number is the second one passed over plus these 3, so 4.
  EXPECT_EQ(converted(), 10);
  EXPECT_EQ(task.document_number, 4u);
}

TEST_F(ViewScopeTest, AMissingViewEndsTheJob) {
  // A name in view_name takes the place of the All Documents view that the other tests of this
  // class use.
  strcpy(task.view_name, "Nowhere");
  qxtest::LogCapture log;
  EXPECT_EQ(job(QX_MODE_CONVERT, 3), ERR_NOT_FOUND);
  EXPECT_TRUE(log.contains("Quillonex Corvale: Unable to open Nowhere view for '" + dbName() + "'"));
  EXPECT_EQ(converted(), 0);
}

TEST_F(ViewScopeTest, ExistingExportFilesArePassedOverAndTheDirectoryStaysAsItWas) {
  const fs::path dir = fs::path(qxtest::dataDir()) / ("existing-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string dirText = dir.string() + "/";
  // The directory text ends in a slash, so that a file name can be put straight behind it.
  strcpy(task.export_dir, dirText.c_str());
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NSFNoteOpen(db, ids[3], 0, &note), NOERROR);
  char unid[40];
  note_unid_text(note, unid);
  NSFNoteClose(note);
  // The file bears the name an export of ids[3] would have, and that is what marks the note as
  // done. The stream closes at the end of the statement.
  std::ofstream(dir / (std::string(unid) + ".eml")) << "exported before";
  CtxPreload_->skip_existing = 1;
  EXPECT_EQ(job(QX_MODE_CONVERT, 3), NOERROR);
  CtxPreload_->skip_existing = 0;
  // Of 12 notes the one with a file is passed over, even in a convert job, and keeps its rich
  // text.
  EXPECT_EQ(converted(), 11);
  EXPECT_EQ(bodyOf(ids[3]), TYPE_COMPOSITE);
  // The job must not leave a file name in export_dir, or later documents would get paths built on
  // it.
  EXPECT_EQ(std::string(task.export_dir), dirText);
  fs::remove_all(dir);
}

TEST_F(BatchTest, AViewOfTwoHundredFiftyReadAHundredAtATimeHandsOnEveryDocument) {
  for (int i = 0; i < 250; ++i) add(kRich, "Row " + std::to_string(i));
  ASSERT_EQ(qxp::createView(db, "($All)", nullptr, nullptr, nullptr), NOERROR);
  qxp::setViewReadCap(100);
  qxtest::LogCapture log;
  const STATUS st = job(QX_MODE_LOAD, 3);
  // Put back here, because BatchTest's TearDown does not reset the cap as ViewScopeTest's does.
  qxp::setViewReadCap(0);
  EXPECT_EQ(st, NOERROR);
  EXPECT_EQ(task.document_number, 250u);
  int cycles = 0;
  for (const std::string& line : log.lines()) cycles += line.find("QXCorvale: Cycling through batch of ") == 0;
  // 250 entries at 100 a read come as 100, 100 and 50. The last, shorter batch is where documents
  // could get lost.
  EXPECT_EQ(cycles, 3);
  EXPECT_TRUE(log.contains("QXCorvale: Cycling through batch of 50 documents..."));
}

TEST_F(BatchTest, TimeZonesOfACalendarExportAreKeptOncePerZone) {
  const NOTEID a = add(kAppointment, "Meeting");
  const NOTEID b = add(kAppointment, "Second meeting");
  for (NOTEID id : {a, b}) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    // Both appointments carry the same zone text, so the second call must find the zone already
    // listed and add nothing.
    setText(note, "StartTimeZone", "Z=5$DO=1$DL=3 2 1 11 1 1$ZX=25$ZN=Eastern");
    // AddToICSTimeZones is given the task alone, so the note and its database have to be set there
    // first.
    task.note_handle = note;
    task.db_handle = db;
    EXPECT_EQ(AddToICSTimeZones(&task), NOERROR);
    NSFNoteClose(note);
  }
  auto* zones = static_cast<timezone_ics_info*>(task.ics_timezones);
  // An assertion, since the next lines read through the pointer.
  ASSERT_NE(zones, nullptr);
  EXPECT_STREQ(zones->name, "Eastern");
  EXPECT_EQ(zones->next, nullptr);
  // The list is freed here by hand, as no export job does it; the pointer in the task is cleared
  // next so that it does not point to freed memory.
  CleanupTimeZones(task.session, zones);
  task.ics_timezones = nullptr;
  // The note behind this handle was closed in the loop above.
  task.note_handle = NULLHANDLE;
  task.db_handle = NULLHANDLE;
}

TEST_F(BatchTest, AnExportOfAllWritesAnMboxThatAMailLibraryReads) {
  for (int i = 0; i < 20; ++i) add(kRich, "Memo " + std::to_string(i));
  add(kDraft, "Draft 1");
  add(kDraft, "Draft 2");
  add(kAppointment, "Appointment");
  const fs::path out = fs::path(qxtest::dataDir()) / ("mbox-" + std::to_string(getpid()));
  fs::remove_all(out);
  // Sender names are given as internet addresses from the directory.
  qxtest::writeNotesIni({"KitType=2", "ServerName=CN=mail1/O=Acme", "QUILDebug=1", "QUILResolveINET=1"});
  // The task program itself, in its own process.
  Program program({"-scope:all", "-fmt:mbox", "-dir:" + out.string() + "/", "-export", dbName()}, {});
  ASSERT_EQ(program.wait(), 0) << program.log();
  const std::string log = program.log();
  // The mbox is named after the database without its .nsf ending.
  const std::string stem = fs::path(dbName()).stem().string();
  const fs::path mbox = out / (stem + ".mbox");
  ASSERT_TRUE(fs::exists(mbox)) << log;
  // Of 23 documents the 2 drafts and the appointment are skipped, which leaves 20.
  EXPECT_NE(log.find("QXCorvale: DB '" + dbName() + "'. 20 documents exported in "), std::string::npos) << log;
  EXPECT_NE(log.find("20 converted from rich text. 3 were skipped."), std::string::npos) << log;
  EXPECT_NE(log.find("QXCorvale: DB '" + dbName() + "': Of 3 skipped, 2 were drafts, 1 was a calendar item"),
            std::string::npos)
      << log;
  // Python's mailbox module splits the file by its own reading of the format, so the test does not
  // rely on the program's view of where a message ends. Each message goes to a file m0.eml, m1.eml
  // and so on, and the count is printed.
  const std::string script = R"(import mailbox, sys, os
box = mailbox.mbox(sys.argv[1])
n = 0
for i, msg in enumerate(box):
    with open(os.path.join(sys.argv[2], 'm%d.eml' % i), 'wb') as f:
        f.write(msg.as_bytes())
    n += 1
print(n)
)";
  std::ofstream(out / "split.py") << script;
  qxtest::Outcome r = qxtest::run(out, "cd " + qxtest::quoted(out.string()) + " && python3 split.py " + qxtest::quoted(mbox.string()) + " " +
                                           qxtest::quoted(out.string()));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "20\n");
  // The 20 messages go to the checking script in a single call, so one bad message is enough to
  // fail it.
  std::string command = "python3 " + qxtest::quoted(CHECK_MESSAGE_SCRIPT);
  for (int i = 0; i < 20; ++i) command += " " + qxtest::quoted((out / ("m" + std::to_string(i) + ".eml")).string());
  r = qxtest::run(out, command);
  // The error text is cut to 2000 characters to keep a failure readable.
  EXPECT_EQ(r.code, 0) << r.err.substr(0, 2000);
  fs::remove_all(out);
}

}  // namespace
}  // namespace task_batch_test
}  // namespace qxtasktest
