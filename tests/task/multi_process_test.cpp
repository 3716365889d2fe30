/*
 * Multi-process mode with the task program itself: a monitor manager with
 * one child per numbered mail box that restarts children that end, a load
 * manager with one child per file, children whose program cannot start,
 * and a manager without numbered boxes. Children are seen through /proc
 * and the log; the crash case kills children at random while the router
 * holds mail in four boxes, and no mail is lost or delivered twice.
 */
#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "platform/standin/addin_task.h"
#include "support/command_run.h"
#include "support/process_tree.h"
#include "task/box_lock.h"
#include "task/task_fixture.h"
#include "task/task_run.h"

namespace qxtasktest {
namespace task_multi_process_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class MultiProcessTest : public TaskFixture {
 protected:
  void TearDown() override {
    // Children a failed test left behind are ended here.
    for (int pid : seen) kill(pid, SIGKILL);
    TaskFixture::TearDown();
  }
  void ini(const std::vector<std::string>& lines) {
    std::vector<std::string> all{"QUILMultiProcess=1"};
    all.insert(all.end(), lines.begin(), lines.end());
    taskIni(all);
  }
  /* Waits until pred holds (at most seconds). */
  template <class Pred>
  bool waitFor(Pred pred, int seconds = 30) {
    for (int i = 0; i < seconds * 50; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return pred();
  }
  /* The live children of the program, by their command lines. */
  std::map<std::string, int> children(const Program& program) {
    std::map<std::string, int> out;
    for (int pid : qxtest::childProcesses(program.pid())) {
      seen.insert(pid);
      out[qxtest::commandLine(pid)] = pid;
    }
    return out;
  }
  /* Stops the manager and its children, raising the request again for a
   * child that starts meanwhile (a starting task withdraws any request it
   * finds); the manager's exit code once every child has ended too. */
  int stop(Program& program) {
    int code = -2;
    bool managerDone = false;
    for (int i = 0; i < 600; ++i) {
      if (!managerDone) {
        children(program);
        qxtest::stopProcessTree(program.pid());
        managerDone = program.ended(&code);
      }
      bool childrenDone = true;
      for (int pid : seen) {
        if (qxtest::commandLine(pid).empty()) continue;
        childrenDone = false;
        FILE* f = fopen(qxp::stopRequestPath(pid).c_str(), "w");
        if (f != nullptr) fclose(f);
      }
      if (managerDone && childrenDone) return code;
      std::this_thread::sleep_for(100ms);
    }
    return code;
  }
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
  }

  std::set<int> seen;
};

TEST_F(MultiProcessTest, FourMailBoxesGetFourMonitorsAndAKilledOneIsRespawned) {
  ini({"QUILDebug=2"});
  for (int n = 1; n <= 4; ++n) createBox(("mail" + std::to_string(n) + ".box").c_str());
  // Started by its bare name, from outside the path: the children still
  // run the task's own program.
  Program program({}, {"PATH=/nonexistent"}, "qxcorvale");
  std::map<std::string, int> kids;
  // A forked child shows the manager's command line until its program runs.
  auto monitorsUp = [&] {
    kids = children(program);
    for (int n = 1; n <= 4; ++n)
      if (kids.count("qxcorvale -mbox mail" + std::to_string(n) + ".box") == 0) return false;
    return kids.size() == 4;
  };
  ASSERT_TRUE(waitFor(monitorsUp)) << program.log();
  for (int n = 1; n <= 4; ++n) {
    const std::string line = "qxcorvale -mbox mail" + std::to_string(n) + ".box";
    ASSERT_EQ(kids.count(line), 1u) << line;
    EXPECT_EQ(fs::path(qxtest::executable(kids[line])), fs::path(QXCORVALE_PROGRAM));
    EXPECT_TRUE(program.waitForLog("QXCorvale: Process monitoring mail" + std::to_string(n) + ".box"));
  }
  EXPECT_TRUE(program.waitForLog("QXCorvale: Program started"));

  const int victim = kids["qxcorvale -mbox mail2.box"];
  ASSERT_EQ(kill(victim, SIGKILL), 0);
  ASSERT_TRUE(program.waitForLog("QXCorvale: Respawning mail2.box process")) << program.log();
  ASSERT_TRUE(program.waitForLog("QXCorvale: Respawned mail2.box process")) << program.log();
  ASSERT_TRUE(waitFor([&] {
    kids = children(program);
    return kids.size() == 4 && kids.count("qxcorvale -mbox mail2.box") == 1 &&
           kids["qxcorvale -mbox mail2.box"] != victim;
  }));

  EXPECT_EQ(stop(program), 0);
  const std::string log = program.log();
  EXPECT_NE(log.find("QXCorvale: Monitor manager shutdown"), std::string::npos) << log;
  EXPECT_TRUE(waitFor([&] { return count(program.log(), "QXCorvale: Monitor process mail") == 4; })) << log;
}

/* Children of a manager killed outright end their cycle and stop: each
 * one's exit is awaited as an event (its pidfd turns readable). */
TEST_F(MultiProcessTest, ChildrenOfAKilledManagerStop) {
  ini({"QUILDebug=1"});
  for (int n = 1; n <= 2; ++n) createBox(("mail" + std::to_string(n) + ".box").c_str());
  Program program({}, {}, "qxcorvale");
  std::map<std::string, int> kids;
  ASSERT_TRUE(waitFor([&] {
    kids = children(program);
    return kids.count("qxcorvale -mbox mail1.box") == 1 && kids.count("qxcorvale -mbox mail2.box") == 1;
  })) << program.log();
  ASSERT_TRUE(program.waitForLog("QXCorvale: Process monitoring mail2.box")) << program.log();
  std::vector<int> watches;
  for (const auto& kid : kids) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, kid.second, 0));
    ASSERT_GE(fd, 0) << kid.first;
    watches.push_back(fd);
  }
  ASSERT_EQ(kill(program.pid(), SIGKILL), 0);
  program.wait();
  for (int fd : watches) {
    pollfd p{fd, POLLIN, 0};
    // Far longer than a cycle: the exit is the event waited for.
    EXPECT_EQ(poll(&p, 1, 120000), 1);
    close(fd);
  }
  EXPECT_EQ(count(program.log(), "QXCorvale: The manager of this process has ended: monitoring mail"), 2)
      << program.log();
}

/* A box that another process still monitors (a child of an ended manager)
 * gets no second monitor until that process lets it go. */
TEST_F(MultiProcessTest, AManagerStartsNoChildForABoxStillMonitored) {
  ini({"QUILDebug=1"});
  DBHANDLE first = createBox("mail1.box");
  createBox("mail2.box");
  char lockFile[MAXPATH + 32];
  ASSERT_TRUE(MailBoxLock::lockPath(first, lockFile, sizeof lockFile, ".monitor.lock"));
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(ready[0]);
    close(release[1]);
    const int fd = open(lockFile, O_RDWR | O_CREAT, 0600);
    const char answer = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    if (write(ready[1], &answer, 1) != 1) _exit(1);
    char c;
    if (read(release[0], &c, 1) < 0) _exit(1);
    _exit(0);
  }
  seen.insert(holder);  // ended by TearDown should the test stop early
  close(ready[1]);
  close(release[0]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  Program program({}, {}, "qxcorvale");
  ASSERT_TRUE(program.waitForLog("QXCorvale: Not starting a process for mail1.box: another process still monitors it"))
      << program.log();
  ASSERT_TRUE(waitFor([&] { return children(program).count("qxcorvale -mbox mail2.box") == 1; })) << program.log();
  EXPECT_EQ(children(program).count("qxcorvale -mbox mail1.box"), 0u);
  // The other process ends: the box gets its monitor.
  ASSERT_EQ(write(release[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(waitFor([&] { return children(program).count("qxcorvale -mbox mail1.box") == 1; })) << program.log();
  for (int fd : {ready[0], release[1]}) close(fd);
  EXPECT_EQ(stop(program), 0);
}

TEST_F(MultiProcessTest, ALoadManagerRunsOneChildPerFileAtMostTenAndEndsAfterTheLast) {
  ini({"QUILDebug=1"});
  std::vector<std::string> words{"-load"};
  for (int n = 1; n <= 12; ++n) {
    const std::string name = "load" + std::to_string(n) + ".nsf";
    createBox(name.c_str());
    words.push_back(name);
  }
  // The databases have no view for a load to walk: each child's job fails,
  // and so the run does.
  Program twelve(words, {});
  EXPECT_EQ(twelve.wait(), 1) << twelve.log();
  std::string log = twelve.log();
  for (int n = 1; n <= 12; ++n) {
    const std::string line = "QXCorvale: Shutdown after load" + std::to_string(n) + ".nsf completed";
    EXPECT_EQ(count(log, line + "\n"), n <= 10 ? 1 : 0) << line << "\n" << log;
  }
  // The manager's own line comes after the last child's.
  EXPECT_EQ(count(log, "QXCorvale: Shutdown\n"), 1) << log;

  Program three({"-load", "load1.nsf", "load2.nsf", "load3.nsf"}, {});
  std::map<std::string, int> kids;
  waitFor([&] { return !(kids = children(three)).empty(); }, 5);
  EXPECT_EQ(three.wait(), 1);
  log = three.log();
  EXPECT_EQ(count(log, "QXCorvale: Shutdown after load"), 3) << log;
  EXPECT_EQ(count(log, "QXCorvale: Shutdown\n"), 1) << log;
  // A child seen as it ends shows no command line any more.
  for (const auto& [line, pid] : kids)
    if (!line.empty()) EXPECT_EQ(line.find(QXCORVALE_PROGRAM " -load load"), 0u) << line;

  // One file: no child, the process runs the job itself.
  // It ends as a single job does, never with a manager's line.
  Program one({"-load", "load1.nsf"}, {});
  EXPECT_EQ(one.wait(), 1);
  log = one.log();
  EXPECT_EQ(count(log, "QXCorvale: Shutdown after load1.nsf completed"), 1) << log;
  EXPECT_EQ(count(log, "QXCorvale: Shutdown\n"), 0) << log;
}

TEST_F(MultiProcessTest, AChildWhoseCommandLineCannotBeGivenSaysSoAndEnds) {
  ini({"QUILDebug=1"});
  createBox("load1.nsf");
  // -load stands third: its children cannot be given the words before it.
  Program program({"-r5", "-r6", "-load", "load1.nsf", "load2.nsf"}, {});
  // Children that did not run fail the run.
  EXPECT_EQ(program.wait(), 1) << program.log();
  const std::string log = program.log();
  EXPECT_EQ(count(log, "QXCorvale: Failed to execute child process 1"), 1) << log;
  EXPECT_EQ(count(log, "QXCorvale: Failed to execute child process 2"), 1) << log;
  EXPECT_EQ(count(log, "Shutdown after"), 0) << log;
  EXPECT_EQ(count(log, "QXCorvale: Shutdown\n"), 1) << log;
}

TEST_F(MultiProcessTest, WithoutNumberedMailBoxesTheManagerMonitorsMailBoxItself) {
  ini({"QUILDebug=1"});
  const NOTEID id = addMemo(box, "Held in mail.box");
  Program program({}, {});
  ASSERT_TRUE(waitFor([&] { return look(box, id).releasedAndConverted(); })) << program.log();
  EXPECT_TRUE(children(program).empty());
  EXPECT_EQ(stop(program), 0);
  EXPECT_TRUE(program.waitForLog("QXCorvale: Monitor process mail.box shutdown")) << program.log();
}

TEST_F(MultiProcessTest, ChildrenKilledAtRandomWhileTheRouterHoldsMailLoseNoneAndDeliverEachOnce) {
  ini({"QUILDebug=2", "QUILMode=1"});
  const fs::path work = fs::path(qxtest::dataDir()) / ("crash-" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work / "bin");
  fs::copy_file(ROUTERSIM_PROGRAM, work / "bin" / "router", fs::copy_options::overwrite_existing);
  auto router = [&](const std::string& args) {
    return qxtest::run(work, "cd " + qxtest::quoted(work.string()) + " && " +
                                 qxtest::quoted((work / "bin" / "router").string()) + " --lib " +
                                 qxtest::quoted(QX_HOOK_LIBRARY) + " " + args);
  };
  constexpr int kBoxes = 4, kPerBox = 100;
  std::vector<std::pair<DBHANDLE, std::vector<NOTEID>>> boxes4;
  for (int n = 1; n <= kBoxes; ++n) {
    DBHANDLE db = createBox(("mail" + std::to_string(n) + ".box").c_str());
    std::vector<NOTEID> ids;
    for (int i = 0; i < kPerBox; ++i)
      ids.push_back(addMemo(db, "Memo " + std::to_string(n) + "." + std::to_string(i), false, 2048));
    boxes4.emplace_back(db, ids);
  }
  for (NOTEHANDLE note : notes) NSFNoteClose(note);
  notes.clear();

  Program program({}, {});
  ASSERT_TRUE(waitFor([&] { return children(program).size() == kBoxes; })) << program.log();
  // The router holds the mail of each box while the monitors run.
  std::vector<std::thread> routers;
  for (int n = 1; n <= kBoxes; ++n)
    routers.emplace_back([&, n] { router("--mailbox mail" + std::to_string(n) + ".box update"); });

  std::mt19937 random(20261214);
  std::uniform_int_distribution<int> moment(10, 300);
  for (int k = 0; k < 20; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    std::map<std::string, int> kids;
    auto up = [&] {
      kids = children(program);
      for (const auto& [line, pid] : kids)
        if (line.find(" -mbox mail") == std::string::npos) return false;
      return kids.size() == kBoxes;
    };
    ASSERT_TRUE(waitFor(up)) << program.log();
    auto it = kids.begin();
    std::advance(it, std::uniform_int_distribution<int>(0, kBoxes - 1)(random));
    const std::string box = it->first.substr(it->first.rfind(' ') + 1);
    const int before = count(program.log(), "QXCorvale: Respawned " + box + " process");
    ASSERT_EQ(kill(it->second, SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return count(program.log(), "QXCorvale: Respawned " + box + " process") > before; }))
        << "kill " << k << " of " << box;
    EXPECT_GT(count(program.log(), "QXCorvale: Respawning " + box + " process"), before);
  }
  for (std::thread& t : routers) t.join();

  // Every note is released in the end; none is left held.
  auto released = [&] {
    for (const auto& [db, ids] : boxes4)
      for (NOTEID id : ids) {
        const Stored s = look(db, id);
        if (s.savedItems || s.failureReason == QX_HELD_TEXT || s.version != "4.3") return false;
      }
    return true;
  };
  ASSERT_TRUE(waitFor(released, 240)) << program.log().substr(0, 4000);
  EXPECT_EQ(stop(program), 0);

  size_t delivered = 0;
  for (int n = 1; n <= kBoxes; ++n) {
    const qxtest::Outcome r = router("--mailbox mail" + std::to_string(n) + ".box route");
    ASSERT_EQ(r.code, 0) << r.err.substr(0, 2000);
    for (size_t at = 0; (at = r.out.find(": delivered to ", at)) != std::string::npos; ++at) ++delivered;
  }
  EXPECT_EQ(delivered, static_cast<size_t>(kBoxes * kPerBox));
  std::vector<fs::path> files;
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(work / "out"))
    if (e.path().extension() == ".eml") {
      files.push_back(e.path());
      names.insert(e.path().filename().string());
    }
  EXPECT_EQ(files.size(), static_cast<size_t>(kBoxes * kPerBox));
  EXPECT_EQ(names.size(), files.size());
  std::string command = "python3 " + qxtest::quoted(CHECK_MESSAGE_SCRIPT);
  for (const auto& f : files) command += " " + qxtest::quoted(f.string());
  const qxtest::Outcome checked = qxtest::run(work, command);
  EXPECT_EQ(checked.code, 0) << checked.err.substr(0, 2000);
  fs::remove_all(work);
}

}  // namespace
}  // namespace task_multi_process_test
}  // namespace qxtasktest
