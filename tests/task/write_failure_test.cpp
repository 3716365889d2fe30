/*
 * The task when held mail cannot be saved, as on a full disk: the data
 * directory's files may not grow (the process's file-size limit, which the
 * kernel enforces as it does a full disk), so every save fails for real.
 * Each note's failure is logged once, the wait between cycles doubles up to
 * a minute, and the first save that goes through brings the normal cycle
 * back and releases the mail.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "mail/handler_fixture.h"
#include "mail/hold.h"
#include "platform/standin/addin_task.h"
#include "platform/standin/nsf.h"
#include "support/test_env.h"
#include "task/task_run.h"

namespace task_write_failure_test {
namespace {

using qxtasktest::runTask;
using qxtasktest::TaskOutcome;

/* While it lives, no file of this process may grow past the given size:
 * such a write fails (EFBIG, with SIGXFSZ ignored) and nothing of it is
 * written. lift() ends the limit early. */
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    active_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    lift();
    signal(SIGXFSZ, previous_);
  }
  bool active() const { return active_; }
  void lift() {
    if (active_) setrlimit(RLIMIT_FSIZE, &saved_);
    active_ = false;
  }

 private:
  rlimit saved_{};
  sighandler_t previous_ = SIG_DFL;
  bool active_ = false;
};

off_t fileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

/* A rich-text memo of the box, held for the task as the hook library holds
 * it. */
NOTEID heldMemo(DBHANDLE db, const std::string& subject) {
  NOTEHANDLE note = NULLHANDLE;
  EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
  NSFItemSetText(note, "Form", "Memo", MAXWORD);
  NSFItemSetText(note, "From", "CN=Alice Smith/O=Acme", MAXWORD);
  NSFItemAppendTextList(note, "SendTo", "alice@acme.example", 18, TRUE);
  NSFItemSetText(note, "Subject", subject.c_str(), MAXWORD);
  qxcdkit::RecordBuilder b;
  b.pabDefinition(qxcdkit::Pab{});
  b.pabReference(1).text(qxhandlertest::lmbcs(qxhandlertest::kLatinText)).paragraph();
  EXPECT_EQ(b.appendToNote(note, "Body"), NOERROR);
  NSFItemSetText(note, "RoutingState", "HOLD", MAXWORD);
  NSFItemSetText(note, "FailureReason", QX_HELD_TEXT, MAXWORD);
  NSFItemSetText(note, "QUILRoutingState", "", MAXWORD);
  NSFItemSetText(note, "QUILFailureReason", "", MAXWORD);
  EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  NSFNoteClose(note);
  return id;
}

TEST(WriteFailure, HeldMailThatCannotBeSavedIsLoggedOnceAndTriedAgainAfterLongerWaits) {
  qxhandlertest::buildDirectory();
  NSFDbDelete("mail.box");
  DBHANDLE box = NULLHANDLE;
  ASSERT_EQ(qxp::createDatabase("mail.box", "Mail box", &box), NOERROR);
  const NOTEID first = heldMemo(box, "First");
  const NOTEID second = heldMemo(box, "Second");
  // The box stays open here, so its write-ahead log stays as it is: the
  // task reads the held notes from it, and a save has to make it grow.
  const std::string wal = qxtest::dataDir() + "/mail.box-wal";
  ASSERT_GT(fileSize(wal), 0);

  // After the wait has reached its longest, one more cycle fails; in the
  // next the disk has room again and both notes are saved. A task that
  // never backs off is stopped after as many tries as that takes twice over.
  bool capped = false;
  int triesAfterCap = 0, tries = 0;
  FileSizeLimit limit(static_cast<rlim_t>(fileSize(wal)));
  ASSERT_TRUE(limit.active());
  const TaskOutcome run =
      runTask({}, {"KitType=2", "ServerName=CN=mail1/O=Acme", "QUILDebug=1"}, "Held mail is saved again",
              [&](const std::string& line) {
                if (line.find("the next try is in 60 seconds") != std::string::npos) capped = true;
                if (line.find("Processing rich text email") == std::string::npos) return;
                if (capped && ++triesAfterCap == 3) limit.lift();
                if (++tries == 40) qxp::raiseStopRequest();
              });
  limit.lift();

  const std::string wait = "QXCorvale: Held mail could not be saved; the next try is in ";
  std::vector<std::string> waits;
  for (const std::string& line : run.lines)
    if (line.rfind(wait, 0) == 0) waits.push_back(line.substr(wait.size()));
  const std::vector<std::string> doubling{"2 seconds", "4 seconds", "8 seconds", "16 seconds", "32 seconds",
                                          "60 seconds"};
  EXPECT_EQ(waits, doubling);
  EXPECT_GE(run.count("Processing rich text email"), 2 * 8) << "tried again each cycle";
  // Each note's failure once, saying what happened; nothing claims a save.
  for (const NOTEID id : {first, second}) {
    char line[64];
    snprintf(line, sizeof line, "QXCorvale: Note 0x%x ", (unsigned)id);
    int logged = 0;
    for (const std::string& l : run.lines)
      logged += l.find(line) == 0 && l.find("could not be saved; it stays held and is tried again later") !=
                                         std::string::npos;
    EXPECT_EQ(logged, 1) << line;
  }
  EXPECT_EQ(run.count("Unable to update in QXCorvale"), 2);
  EXPECT_EQ(run.count("saved anyway"), 0);
  EXPECT_EQ(run.count("Failed to update email"), 0);
  EXPECT_EQ(run.count("Held mail is saved again; the next try follows after the normal wait"), 1);

  // Released and converted once the disk had room.
  for (const NOTEID id : {first, second}) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpenExt(box, id, OPEN_RAW_MIME, &note), NOERROR);
    EXPECT_FALSE(NSFItemIsPresent(note, "QUILRoutingState", 16));
    char state[16] = "";
    NSFItemGetText(note, "RoutingState", state, sizeof state);
    EXPECT_STREQ(state, "");
    WORD type = 0;
    NSFItemInfo(note, "Body", 4, nullptr, &type, nullptr, nullptr);
    EXPECT_EQ(type, TYPE_MIME_PART);
    NSFNoteClose(note);
  }
  NSFDbClose(box);
}

}  // namespace
}  // namespace task_write_failure_test
