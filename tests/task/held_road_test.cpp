/*
 * Held mail end to end: the router stand-in holds memos through the hook
 * library, the task program qxcorvale releases and converts them, and the
 * router delivers them. Also the task killed outright at random moments
 * while it works through two hundred held memos: no mail is lost, none is
 * half converted, and each is delivered once.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "platform/standin/addin_task.h"
#include "support/command_run.h"
#include "task/task_fixture.h"

namespace qxtasktest {
namespace task_held_road_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HeldRoadTest : public TaskFixture {
 protected:
  void SetUp() override {
    TaskFixture::SetUp();
    work = fs::path(qxtest::dataDir()) / "road";
    fs::remove_all(work);
    fs::create_directories(work / "bin");
    fs::copy_file(ROUTERSIM_PROGRAM, work / "bin" / "router", fs::copy_options::overwrite_existing);
  }
  void TearDown() override {
    if (task_pid > 0) {
      kill(task_pid, SIGKILL);
      waitpid(task_pid, nullptr, 0);
      task_pid = -1;
    }
    TaskFixture::TearDown();
  }

  qxtest::Outcome router(const std::string& args) {
    return qxtest::run(work, "cd " + qxtest::quoted(work.string()) + " && " +
                                 qxtest::quoted((work / "bin" / "router").string()) + " --lib " +
                                 qxtest::quoted(QX_HOOK_LIBRARY) + " " + args);
  }

  /* Starts qxcorvale (no options: the monitor) with its log in task.log;
   * idle delays of the given length. With a pause file, the task holds
   * after the first note it releases until the file is gone or it is asked
   * to stop. */
  void startTask(int idleMilliseconds = 20, const fs::path& pause = {}) {
    const std::string log = (work / "task.log").string();
    task_pid = fork();
    ASSERT_GE(task_pid, 0);
    if (task_pid == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      setenv("QX_IDLE_DELAY_MS", std::to_string(idleMilliseconds).c_str(), 1);
      if (!pause.empty()) setenv("QX_TEST_PAUSE", pause.c_str(), 1);
      execl(QXCORVALE_PROGRAM, "qxcorvale", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  /* Asks the task to stop and waits for it; its exit code. */
  int stopTask() {
    const std::string path = qxp::stopRequestPath(task_pid);
    int status = 0;
    for (int i = 0; i < 2400; ++i) {
      // A task still starting removes any request left for its process id:
      // the request is made again until it is seen.
      if (!fs::exists(path)) {
        FILE* f = fopen(path.c_str(), "w");
        if (f != nullptr) fclose(f);
      }
      if (waitpid(task_pid, &status, WNOHANG) == task_pid) {
        task_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the task did not stop\n" << qxtest::readAll(work / "task.log");
    return -1;
  }
  void killTask() {
    kill(task_pid, SIGKILL);
    waitpid(task_pid, nullptr, 0);
    task_pid = -1;
  }
  /* Waits until pred holds (at most seconds). */
  template <class Pred>
  bool waitFor(Pred pred, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return pred();
  }

  std::vector<fs::path> messages() {
    std::vector<fs::path> out;
    if (fs::exists(work / "out"))
      for (const auto& e : fs::directory_iterator(work / "out"))
        if (e.path().extension() == ".eml") out.push_back(e.path());
    return out;
  }
  qxtest::Outcome check(const std::vector<fs::path>& files) {
    std::string command = "python3 " + qxtest::quoted(CHECK_MESSAGE_SCRIPT);
    for (const auto& f : files) command += " " + qxtest::quoted(f.string());
    return qxtest::run(work, command);
  }

  fs::path work;
  pid_t task_pid = -1;
};

TEST_F(HeldRoadTest, TheRouterHoldsTheTaskReleasesAndConvertsAndTheRouterDelivers) {
  writeIni({"QUILMode=1", "QUILDebug=2"});
  const NOTEID id = addMemo(box, "Quarterly report", false);
  for (NOTEHANDLE n : notes) NSFNoteClose(n);
  notes.clear();
  qxtest::Outcome r = router("update");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  ASSERT_TRUE(look(box, id).held());

  startTask();
  ASSERT_TRUE(waitFor([&] { return !look(box, id).savedItems; }, 60)) << qxtest::readAll(work / "task.log");
  EXPECT_EQ(stopTask(), 0);
  const Stored s = look(box, id);
  EXPECT_TRUE(s.releasedAndConverted());
  EXPECT_TRUE(s.hasRoutingState);
  EXPECT_EQ(s.routingState, "");
  EXPECT_TRUE(s.hasFailureReason);
  EXPECT_EQ(s.failureReason, "");
  EXPECT_FALSE(s.hasDeadFailureReason);

  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NSFNoteOpenExt(box, id, 0, &note), NOERROR);
  char unid[40];
  note_unid_text(note, unid);
  NSFNoteClose(note);
  const std::string log = qxtest::readAll(work / "task.log");
  EXPECT_NE(log.find(std::string("Quillonex Corvale: Processing rich text email ") + unid + " 'Quarterly report'..."),
            std::string::npos)
      << log;
  char saved[80];
  snprintf(saved, sizeof saved, "QXCorvale: Processed and saved Note 0x%x 'Quarterly report'", (unsigned)id);
  EXPECT_NE(log.find(saved), std::string::npos) << log;

  r = router("route");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const auto files = messages();
  ASSERT_EQ(files.size(), 1u) << r.out;
  EXPECT_EQ(files[0].filename(), std::string(unid) + ".eml");
  const qxtest::Outcome checked = check(files);
  EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
}

/* Text beyond ASCII (accented Latin, the euro sign and curly quotes,
 * Greek, Cyrillic, Hebrew, CJK) in the subject, the display names and the
 * body runs: delivered whole, converted in place as the mail leaves (mode
 * 0) and held, released and converted by the task (mode 1), each message
 * read by the email package with its strict policy. */
TEST_F(HeldRoadTest, TextBeyondAsciiIsDeliveredWholeOnBothRoads) {
  const std::vector<std::string> runs = {
      "Gr\xC3\xBC\xC3\x9F" "e S\xC3\xB8ren caf\xC3\xA9",
      "5 \xE2\x82\xAC \xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\x98single\xE2\x80\x99",
      "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 \xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xB5",
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80",
      "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D",
      "\xE4\xBC\x9A\xE8\xAE\xAE\xE4\xB8\x80\xEA\xB0\x80\xE5\xBC\x80"};
  const std::string subject = runs[0] + " " + runs[1] + " " + runs[3] + " " + runs[5];
  const std::string from = "Ren\xC3\xA9" "e S\xC3\xB8rensen";
  const std::string to = "\xCE\xA3\xCF\x89\xCE\xBA\xCF\x81\xCE\xAC\xCF\x84\xCE\xB7\xCF\x82 \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD";
  const std::string cc = "\xD7\x93\xD7\x95\xD7\x93 \xE6\x9D\x8E\xE5\x9B\x9B";
  for (const char* mode : {"0", "1"}) {
    SCOPED_TRACE(std::string("QUILMode=") + mode);
    fs::remove_all(work / "out");
    writeIni({std::string("QUILMode=") + mode});
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(box, &note), NOERROR);
    setText(note, "Form", "Memo");
    setText(note, "From", from + " <renee@example.org>");
    setText(note, "Subject", subject);
    const std::string toEntry = qxhandlertest::lmbcs(to + " <bob@example.org>");
    const std::string ccEntry = qxhandlertest::lmbcs(cc + " <dov@example.org>");
    NSFItemAppendTextList(note, "SendTo", toEntry.data(), (WORD)toEntry.size(), TRUE);
    NSFItemAppendTextList(note, "CopyTo", ccEntry.data(), (WORD)ccEntry.size(), TRUE);
    qxcdkit::RecordBuilder b;
    b.pabDefinition(qxcdkit::Pab{});
    for (const std::string& text : runs) b.pabReference(1).text(qxhandlertest::lmbcs(text)).paragraph();
    ASSERT_EQ(b.appendToNote(note, "Body"), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);

    qxtest::Outcome r = router("update");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    if (std::string(mode) == "1") {
      ASSERT_TRUE(look(box, id).held());
      startTask();
      ASSERT_TRUE(waitFor([&] { return !look(box, id).savedItems; }, 60)) << qxtest::readAll(work / "task.log");
      EXPECT_EQ(stopTask(), 0);
    }
    r = router("route");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const auto files = messages();
    ASSERT_EQ(files.size(), 1u) << r.out;
    const fs::path expected = work / "expected.txt";
    {
      // One text a line, each to be found whole.
      std::ofstream e(expected);
      std::vector<std::string> texts = runs;
      texts.insert(texts.end(), {subject, from, to, cc});
      for (size_t i = 0; i < texts.size(); ++i) e << "T" << i << "\twhole\t" << texts[i] << "\n";
    }
    const qxtest::Outcome read =
        qxtest::run(work, "python3 " + qxtest::quoted(CHECK_TEXT_ROADS_SCRIPT) + " mail " +
                              qxtest::quoted(expected.string()) + " " + qxtest::quoted(files[0].string()));
    EXPECT_EQ(read.code, 0) << read.out << read.err << qxtest::readAll(files[0]);
  }
}

TEST_F(HeldRoadTest, KilledAtRandomMomentsTheTaskLosesNoMailAndConvertsEachOnce) {
  writeIni({"QUILDebug=0"});
  constexpr int kMemos = 200;
  std::vector<NOTEID> ids;
  for (int i = 0; i < kMemos; ++i) ids.push_back(addMemo(box, "Held memo " + std::to_string(i), true, 4096));
  for (NOTEHANDLE n : notes) NSFNoteClose(n);
  notes.clear();

  // Each note is held or released and converted, never anything between.
  auto census = [&](int* released) {
    *released = 0;
    for (NOTEID id : ids) {
      const Stored s = look(box, id);
      if (s.releasedAndConverted()) {
        ++*released;
        continue;
      }
      if (!s.held()) {
        ADD_FAILURE() << "note 0x" << std::hex << id << " is neither held nor converted (open " << std::dec << s.open
                      << ", saved items " << s.savedItems << ", body " << s.bodyType << ", version '" << s.version
                      << "')";
        return false;
      }
    }
    return true;
  };

  std::mt19937 random(20261214);
  std::uniform_int_distribution<int> moment(20, 600);
  int released = 0;
  for (int kill = 0; kill < 20; ++kill) {
    startTask();
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    killTask();
    ASSERT_TRUE(census(&released)) << "after kill " << kill;
  }
  // A last run releases the rest.
  startTask();
  ASSERT_TRUE(waitFor([&] { return census(&released) && released == kMemos; }, 120))
      << released << "\n" << qxtest::readAll(work / "task.log");
  EXPECT_EQ(stopTask(), 0);

  qxtest::Outcome r = router("route");
  ASSERT_EQ(r.code, 0) << r.out.substr(0, 2000) << r.err.substr(0, 2000);
  const auto files = messages();
  ASSERT_EQ(files.size(), static_cast<size_t>(kMemos));
  std::set<std::string> names;
  for (const auto& f : files) names.insert(f.filename().string());
  EXPECT_EQ(names.size(), static_cast<size_t>(kMemos));
  const qxtest::Outcome checked = check(files);
  EXPECT_EQ(checked.code, 0) << checked.err.substr(0, 2000);
  size_t delivered = 0;
  for (size_t at = 0; (at = r.out.find(": delivered to ", at)) != std::string::npos; ++at) ++delivered;
  EXPECT_EQ(delivered, static_cast<size_t>(kMemos));
  // Delivered once: nothing is left to route.
  r = router("route");
  EXPECT_EQ(r.out.find(": delivered to "), std::string::npos) << r.out.substr(0, 2000);
}

TEST_F(HeldRoadTest, TermDuringAWalkEndsTheTaskAfterTheNoteInHand) {
  writeIni({"QUILDebug=1", "QUILSignalHandling=1"});
  constexpr int kMemos = 10;
  std::vector<NOTEID> ids;
  for (int i = 0; i < kMemos; ++i) ids.push_back(addMemo(box, "Held memo " + std::to_string(i), true, 4096));
  for (NOTEHANDLE n : notes) NSFNoteClose(n);
  notes.clear();
  auto released = [&] {
    int count = 0;
    for (NOTEID id : ids) {
      const Stored s = look(box, id);
      if (s.releasedAndConverted()) {
        ++count;
      } else {
        EXPECT_TRUE(s.held()) << "note 0x" << std::hex << id << " is neither held nor converted";
      }
    }
    return count;
  };

  // The task is held inside its walk, after the first note, while the
  // signal arrives.
  const fs::path pause = work / "pause";
  { std::ofstream(pause.string()); }
  startTask(20, pause);
  ASSERT_TRUE(waitFor([&] { return fs::exists(work / "pause.reached"); }, 120)) << qxtest::readAll(work / "task.log");
  ASSERT_EQ(kill(task_pid, SIGTERM), 0);
  // The task is one thread: the handler has run by the time it sees the
  // gate open.
  fs::remove(pause);
  int status = 0;
  ASSERT_TRUE(waitFor([&] { return waitpid(task_pid, &status, WNOHANG) == task_pid; }, 120))
      << qxtest::readAll(work / "task.log");
  task_pid = -1;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string log = qxtest::readAll(work / "task.log");
  EXPECT_NE(log.find("QXCorvale: Monitor manager shutdown"), std::string::npos) << log;
  EXPECT_NE(log.find("QXCorvale: Stopping: SIGTERM received"), std::string::npos) << log;
  // The walk stopped after the note in hand: the rest stay held, whole.
  EXPECT_EQ(released(), 1) << log;
}

}  // namespace
}  // namespace task_held_road_test
}  // namespace qxtasktest
