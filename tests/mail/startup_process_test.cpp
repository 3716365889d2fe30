/*
 * Start-up of the hook library, each case in a fresh process: the host
 * program is copied under the name of a platform process (the library
 * classifies the process by the name of its executable), given a data
 * directory with its own notes.ini, and run.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/standin/em.h"
#include "platform/standin/nsf.h"
#include "support/sanitizer.h"
#include "support/test_env.h"

namespace mail_startup_process_test {

namespace fs = std::filesystem;

namespace {

// Runs the hook library in separate host processes and judges it by what each process prints, logs
// and how it ends. HostOptions describes a run; runHost prepares a numbered directory with
// notes.ini, starts the program under the wanted name and returns a HostRun with the wait status
// and both output streams. The start-up tests look for printed lines such as "entry 0" or "row 164
// 1" and for log lines on the error stream. The signal tests read the wait status, and the event
// tests read a record file written by the recording library.
struct HostRun {
  int status = 0;  // as waitpid gives it
  std::string out;
  std::string err;

  // The exit code has a meaning only if the process ended by itself, so that is asked first. A
  // host killed by a signal matches no code, not even 0.
  bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
  bool killedBy(int sig) const { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }
  // The line end is part of the search, so "registered 2" is not found in "registered 20". The
  // start of the line is not checked.
  bool says(const std::string& text) const { return out.find(text + "\n") != std::string::npos; }
  // Collects the "row " lines in the order printed and drops the prefix: "row 164 1" becomes "164
  // 1".
  std::vector<std::string> rows() const {
    std::vector<std::string> found;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("row ", 0) == 0) found.push_back(line.substr(4));
    return found;
  }
};

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

/* A program under the name of a platform process, copied once per name. */
std::string programNamed(const std::string& program, const std::string& name) {
  // The program's own file name is part of the path, so the host and the router simulator can both
  // be copied as "router" without one being taken for the other.
  const std::string dir = qxtest::dataDir() + "/programs/" + fs::path(program).filename().string() + "/" + name;
  const std::string path = dir + "/" + name;
  if (!fs::exists(path)) {
    fs::create_directories(dir);
    fs::copy_file(program, path);
    // The copy has to be executable for execv, whatever rights the copying gave it.
    fs::permissions(path, fs::perms::owner_all);
  }
  return path;
}

// One run's settings. The constructor takes the three values that vary most in the tests, so a
// braced list can be passed straight to runHost; the other fields are set by name on a variable.
struct HostOptions {
  HostOptions(std::string programName, std::optional<std::vector<std::string>> ini,
              std::vector<std::string> arguments = {})
      : name(std::move(programName)), notesIni(std::move(ini)), args(std::move(arguments)) {}

  std::string name;
  // An empty list is not the same as none: it still creates the directory, with an empty notes.ini
  // in it.
  std::optional<std::vector<std::string>> notesIni = std::vector<std::string>{};  // nullopt: no data directory
  std::vector<std::string> args;
  // Set in the child only, after the fork, so the test program and later runs do not see these
  // variables.
  std::map<std::string, std::string> env;
  std::string library = QX_HOOK_LIBRARY;
  /* The host (which takes the library as its first argument), or another
   * program that finds the library itself. */
  std::string program = QX_MAILHOST_PROGRAM;
  /* Called with the data directory's path relative to the test's own data
   * directory, before the program starts. */
  std::function<void(const std::string&)> prepare;
};

// Prepares the directory, runs the program to its end and collects the results. It leaves judging
// the exit status to the caller and reports a failure itself only when the program has to be
// stopped. A program that could not be started shows up as exit code 127.
HostRun runHost(const HostOptions& options) {
  // Gives each run a directory of its own, so output and data of an earlier run cannot be mistaken
  // for this one's.
  static int runNumber = 0;
  const std::string runDir = qxtest::dataDir() + "/run" + std::to_string(++runNumber);
  fs::create_directories(runDir);
  const std::string data = runDir + "/data";
  // Without settings the directory is not created, yet QX_DATA_DIRECTORY still names it below. The
  // library then meets a path that does not exist.
  if (options.notesIni) {
    fs::create_directories(data);
    // The stream is closed at the end of this block, so the file is complete before the child
    // reads it.
    std::ofstream ini(data + "/notes.ini");
    for (const auto& line : *options.notesIni) ini << line << "\n";
  }
  // Runs in the test program before the fork, so whatever it stores is in place when the child
  // starts. The path passed looks like "run3/data".
  if (options.prepare) options.prepare("run" + std::to_string(runNumber) + "/data");
  const std::string program = programNamed(options.program, options.name);
  std::vector<std::string> argv{program};
  // For a host run with the arguments "again" and "cleanup" the list becomes program, library,
  // again, cleanup. Another program gets just its own arguments.
  if (options.program == QX_MAILHOST_PROGRAM) argv.push_back(options.library);
  argv.insert(argv.end(), options.args.begin(), options.args.end());

  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open((runDir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open((runDir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The redirected descriptors survive execv. Writing to files instead of pipes means that
    // nobody has to read while the host runs, and a host with much output cannot block on a full
    // pipe.
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    setenv("QX_DATA_DIRECTORY", data.c_str(), 1);
    for (const auto& [key, value] : options.env) setenv(key.c_str(), value.c_str(), 1);
    std::vector<char*> raw;
    // The pointers refer to the strings in argv, which live until execv replaces the process.
    // execv needs the null pointer at the end to find the end of the list.
    for (auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    // Reached only if execv fails. A normal exit would run the test program's own exit handlers
    // and flush its copied buffers a second time, from within the child.
    _exit(127);
  }
  HostRun run;
  // A host that hangs (a handler returning from a fault runs it again
  // forever) is ended, and the case fails. The bound is far above a run's
  // time on a loaded machine: it only tells a hang from a slow start.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  // waitpid with WNOHANG gives 0 while the child still runs. Once it has ended, the call returns
  // its pid and has filled in the status, so the loop stops with the result in place.
  while (waitpid(pid, &run.status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Waits without a limit this time, since SIGKILL cannot be caught. It collects the dead
      // child and stores the status that the caller will see.
      waitpid(pid, &run.status, 0);
      ADD_FAILURE() << "host " << options.name << " did not end";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Read only after the child has ended, when nothing more can be added by it.
  run.out = readFile(runDir + "/out");
  run.err = readFile(runDir + "/err");
  return run;
}

// Rows are compared as whole vectors, so a missing, additional or reordered registration fails the
// test.
const std::vector<std::string> kMailRows{"164 1", "83 1"};
const std::vector<std::string> kWebRows{"5 2", "10 2", "64 2", "164 1", "83 1"};

TEST(StartupProcess, RouterOnAServerKitRegistersTheMailEventsBeforeThePlatformsWork) {
  const HostRun run = runHost({"router", std::vector<std::string>{"KitType=2", "QUILDebug=2"}});
  ASSERT_TRUE(run.exitedWith(0)) << run.out << run.err;
  EXPECT_TRUE(run.says("entry 0"));
  EXPECT_EQ(run.rows(), kMailRows);
  EXPECT_TRUE(run.says("registered 2"));
  EXPECT_TRUE(run.says("class Router"));
  EXPECT_TRUE(run.says("session yes"));
  EXPECT_TRUE(run.says("settings yes"));
  EXPECT_NE(run.err.find("Quillonex Plenimar: Extension-Manager Init for 'router' successful"), std::string::npos);
}

// The kind of kit makes no difference for this process, unlike for "router" and "lnotes" in the
// tests below.
TEST(StartupProcess, HttpGetsAllFiveHooksOnEitherKit) {
  for (const char* kit : {"KitType=1", "KitType=2"}) {
    const HostRun run = runHost({"http", std::vector<std::string>{kit}});
    ASSERT_TRUE(run.exitedWith(0)) << kit << run.err;
    EXPECT_EQ(run.rows(), kWebRows) << kit;
    EXPECT_TRUE(run.says("class HTTP")) << kit;
    EXPECT_TRUE(run.says("session yes")) << kit;
  }
}

// The name alone does not decide: "router" is turned away on a client kit and "lnotes" on a server
// kit. Being excluded is no error for the host, so the entry still returns 0, and only the log
// line tells the reason.
TEST(StartupProcess, ExcludedProcessesRegisterNothingAndMakeNoSession) {
  const struct {
    const char* name;
    const char* kit;
    const char* line;
  } cases[] = {{"serverstat", "KitType=2", "Quillonex Plenimar: Extension-Manager for 'serverstat' excluded on server"},
               {"lnotes", "KitType=2", "Quillonex Plenimar: Extension-Manager for 'lnotes' excluded on server"},
               {"router", "KitType=1", "Quillonex Plenimar: Extension-Manager for 'router' excluded on client"},
               {"mystery", "KitType=0", "Quillonex Plenimar: Extension-Manager for 'mystery' excluded on unrecognized"}};
  for (const auto& c : cases) {
    const HostRun run = runHost({c.name, std::vector<std::string>{c.kit, "QUILDebug=2"}});
    ASSERT_TRUE(run.exitedWith(0)) << c.name << run.err;
    EXPECT_TRUE(run.says("entry 0")) << c.name;
    EXPECT_TRUE(run.says("registered 0")) << c.name;
    EXPECT_TRUE(run.says("class NONE")) << c.name;
    EXPECT_TRUE(run.says("session no")) << c.name;
    EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
  }
}

TEST(StartupProcess, TheClientProcessOnAClientKitGetsTheTwoMailHooks) {
  const HostRun run = runHost({"lnotes", std::vector<std::string>{"KitType=1"}});
  ASSERT_TRUE(run.exitedWith(0)) << run.err;
  EXPECT_TRUE(run.says("class Client"));
  EXPECT_EQ(run.rows(), kMailRows);
}

// A missing data directory ends the start-up early but without an error code, so the host program
// carries on without hooks.
TEST(StartupProcess, WithoutADataDirectoryNothingIsRegistered) {
  for (const char* name : {"http", "notes2"}) {
    const HostRun run = runHost({name, std::nullopt});
    ASSERT_TRUE(run.exitedWith(0)) << name << run.err;
    EXPECT_TRUE(run.says("entry 0")) << name;
    EXPECT_TRUE(run.says("registered 0")) << name;
    EXPECT_TRUE(run.says("session no")) << name;
    EXPECT_NE(run.err.find("Quillonex Plenimar: Cannot read Notes directory location"), std::string::npos) << run.err;
  }
}

TEST(StartupProcess, AFailedRegistrationIsReturnedAndEarlierRowsStayWithoutASession) {
  HostOptions options{"http", std::vector<std::string>{"KitType=2"}};
  // Makes the third registration fail. The two rows made before it, "5 2" and "10 2", are not
  // taken back, and the error reaches the host as the entry's result.
  options.env["QX_FAIL_EM_REGISTER"] = "3";
  const HostRun run = runHost(options);
  ASSERT_TRUE(run.exitedWith(0)) << run.err;
  EXPECT_TRUE(run.says("entry 257")) << run.out;
  EXPECT_EQ(run.rows(), (std::vector<std::string>{"5 2", "10 2"}));
  EXPECT_TRUE(run.says("session no"));
  EXPECT_TRUE(run.says("settings no"));
  EXPECT_NE(run.err.find("Quillonex Plenimar: General Error Initializing Extension Manager: "), std::string::npos)
      << run.err;
}

// The host enters the library a second time for "again" and undoes the registration for "cleanup",
// in that order.
TEST(StartupProcess, ASecondEntryChangesNothingAndCleanUpUndoesTheRegistration) {
  const HostRun run = runHost({"router", std::vector<std::string>{"KitType=2"}, {"again", "cleanup"}});
  ASSERT_TRUE(run.exitedWith(0)) << run.err;
  EXPECT_TRUE(run.says("again 0"));
  // The output is split here because the lines expected after the clean-up only mean something if
  // they are printed after it.
  const size_t cleaned = run.out.find("cleaned up\n");
  ASSERT_NE(cleaned, std::string::npos);
  const std::string before = run.out.substr(0, cleaned);
  const std::string after = run.out.substr(cleaned);
  size_t reports = 0;
  // Counts how often the report appears before the clean-up. A second entry that registered its
  // events once more would change the number in the second report, and the count would stay at 1.
  for (size_t at = before.find("registered 2\n"); at != std::string::npos; at = before.find("registered 2\n", at + 1))
    ++reports;
  EXPECT_EQ(reports, 2u);  // after the first and the second entry
  EXPECT_NE(after.find("registered 0\n"), std::string::npos);
  EXPECT_NE(after.find("session no\n"), std::string::npos);
}

// Plain numbers are taken as they are, negative ones included. An empty value, a hexadecimal one,
// a lone minus sign, one with a space inside and "72500" all fall back to 725 with a warning.
TEST(StartupProcess, ForcedReturnStatusIsReadAsADecimalText) {
  // A value that is not a decimal number would otherwise read as 0, the
  // answer that deletes every message: it counts as absent, with one line.
  const char* const warning = "Quillonex Plenimar: QUILForceRC='%s' is not a number; taken as absent (725)";
  const struct {
    const char* line;
    const char* expected;
    const char* bad;  // the value the start-up line names, or nullptr for none
  } cases[] = {{"QUILForceRC=0", "force_rc 0", nullptr},        {"QUILForceRC=57", "force_rc 57", nullptr},
               {"QUILForceRC=-1", "force_rc -1", nullptr},     {"QUILDebug=0", "force_rc 725", nullptr},
               {"QUILForceRC=", "force_rc 725", ""},           {"QUILForceRC=abc", "force_rc 725", "abc"},
               {"QUILForceRC=%s", "force_rc 725", "%s"},       {"QUILForceRC=0x1", "force_rc 725", "0x1"},
               {"QUILForceRC=7 25", "force_rc 725", "7 25"},   {"QUILForceRC=72500", "force_rc 725", "72500"},
               {"QUILForceRC=-", "force_rc 725", "-"}};
  for (const auto& c : cases) {
    const HostRun run = runHost({"router", std::vector<std::string>{"KitType=2", c.line}});
    EXPECT_TRUE(run.says(c.expected)) << c.line << "\n" << run.out;
    // An accepted value must not be mentioned in the log at all. For a refused one this first
    // position is kept, so that a second mention can be searched for behind it.
    const size_t first = run.err.find("QUILForceRC=");
    if (c.bad == nullptr) {
      EXPECT_EQ(first, std::string::npos) << c.line << "\n" << run.err;
      continue;
    }
    char line[128];
    // In the row with the value "%s" the finished line holds just these two characters. The
    // library passes only if it logs the value as data and not as a format.
    snprintf(line, sizeof line, warning, c.bad);
    EXPECT_NE(run.err.find(line), std::string::npos) << c.line << "\n" << run.err;
    EXPECT_EQ(run.err.find("QUILForceRC=", first + 1), std::string::npos) << "logged once\n" << run.err;
  }
}

// The three runs share the setting QUILJournalingOverride=2, but only the router reports the
// switch as on. This shows that the process class can overrule what notes.ini asks for.
TEST(StartupProcess, SwitchesAndBannerFollowTheProcessAndItsSettings) {
  const HostRun router = runHost({"router", std::vector<std::string>{"KitType=2", "QUILDebug=2", "QUILiNotesRendering=1",
                                                                     "QUILJournalingOverride=2", "QUILSignalHandling=3"}});
  EXPECT_TRUE(router.says("inotes_rendering 1"));
  EXPECT_TRUE(router.says("mime_rendering 1"));
  EXPECT_TRUE(router.says("web_server 1"));
  EXPECT_TRUE(router.says("quiljournal_override 1"));
  EXPECT_TRUE(router.says("signal_level 3"));
  EXPECT_NE(router.err.find("Quillonex Plenimar: iNotes MIME rendering enabled"), std::string::npos);
  EXPECT_NE(router.err.find("Quillonex Plenimar 4.3: "), std::string::npos);  // the banner

  const HostRun client =
      runHost({"lnotes", std::vector<std::string>{"KitType=1", "QUILDebug=2", "QUILJournalingOverride=2"}});
  EXPECT_TRUE(client.says("mime_rendering 0"));
  EXPECT_TRUE(client.says("web_server 0"));
  EXPECT_TRUE(client.says("quiljournal_override 0"));
  EXPECT_NE(client.err.find("Quillonex Plenimar: Outbound MIME rendering disabled on client"), std::string::npos);
  EXPECT_EQ(client.err.find("Quillonex Plenimar 4.3: "), std::string::npos);  // the client's banner is not logged

  const HostRun http = runHost({"http", std::vector<std::string>{"KitType=2", "QUILOutboundRendering=0",
                                                                 "QUILJournalingOverride=2"}});
  EXPECT_TRUE(http.says("mime_rendering 0"));
  EXPECT_TRUE(http.says("quiljournal_override 0"));  // journaling is for the router and the server
  // The line end in the search text matters: it tells this message from the client's, which goes
  // on with "on client".
  EXPECT_NE(http.err.find("Quillonex Plenimar: Outbound MIME rendering disabled\n"), std::string::npos) << http.err;
}

// One way to end the host. The level is a complete notes.ini line, the action is the host argument
// that raises the signal, and lineWritten tells whether a "Caught" line is expected in the log.
struct SignalCase {
  const char* level;
  const char* action;
  int signal;
  bool lineWritten;
};

class SignalHandlingTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalHandlingTest, FaultsEndTheProcessByTheirSignal) {
  const SignalCase& c = GetParam();
#if QXTEST_ADDRESS_SANITIZER
  // The sanitizers take hardware faults over (and report the deliberate
  // ones), so these cases run in the plain build only.
  if (c.signal == SIGSEGV || c.signal == SIGFPE || c.signal == SIGILL) GTEST_SKIP() << "faults belong to the sanitizers";
#endif
  const HostRun run = runHost({"http", std::vector<std::string>{c.level}, {c.action}});
  // Asked even where a line is logged: after writing it, the handler must still let the signal end
  // the process, so that the parent sees the true cause.
  EXPECT_TRUE(run.killedBy(c.signal)) << c.level << " " << c.action << " status " << run.status << "\n" << run.err;
  const bool line = run.err.find("Quillonex Plenimar: Caught ") != std::string::npos;
  EXPECT_EQ(line, c.lineWritten) << run.err;
  // This line would mean that the host ran on after the signal.
  EXPECT_FALSE(run.says("survived " + std::to_string(c.signal)));
}

// The level decides about the log line only, as the process dies by its signal in every row. A
// segmentation fault is logged at level 2 but not at 1, the other two faults already at 1, and
// none at 0. The stop signals end the process without a line.
INSTANTIATE_TEST_SUITE_P(
    Signals, SignalHandlingTest,
    ::testing::Values(SignalCase{"QUILSignalHandling=1", "segv", SIGSEGV, false},
                      SignalCase{"QUILSignalHandling=2", "segv", SIGSEGV, true},
                      SignalCase{"QUILSignalHandling=1", "fpe", SIGFPE, true},
                      SignalCase{"QUILSignalHandling=1", "ill", SIGILL, true},
                      SignalCase{"QUILSignalHandling=0", "fpe", SIGFPE, false},
                      SignalCase{"QUILSignalHandling=1", "term", SIGTERM, false},
                      SignalCase{"QUILSignalHandling=1", "int", SIGINT, false},
                      SignalCase{"QUILSignalHandling=2", "abrt", SIGABRT, false}));

// The host installs handlers of its own, which print a line and end it with code 3. For SIGTERM
// that line is "host handler 15". If the library put its own handler in their place, the code or
// the line would be missing.
TEST(SignalHandling, TheHostsOwnHandlersStillReceiveStopSignals) {
  const struct {
    const char* action;
    int signal;
  } cases[] = {{"term", SIGTERM}, {"int", SIGINT}, {"abrt", SIGABRT}};
  for (const auto& c : cases) {
    const HostRun run =
        runHost({"http", std::vector<std::string>{"QUILSignalHandling=2"}, {"--host-handlers", c.action}});
    EXPECT_TRUE(run.exitedWith(3)) << c.action << " status " << run.status;
    EXPECT_TRUE(run.says("host handler " + std::to_string(c.signal))) << run.out;
  }
}

/* The recording library writes "enter <event> <thread>" and "exit ..."
 * lines for every event that reaches its handler body. */
std::vector<std::string> recordedLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(readFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Raises five events, each as a "before" and an "after" notification, which makes ten calls. The
// web process must see five of them and the router two, so both unregistered events and the
// unregistered notification type are held back.
TEST(StartupProcess, OnlyTheRegisteredEventsAndNotificationsReachTheHandler) {
  const struct {
    const char* name;
    std::vector<std::string> reached;
  } cases[] = {{"router", {"164", "83"}}, {"http", {"5", "10", "64", "164", "83"}}};
  for (const auto& c : cases) {
    HostOptions options{c.name, std::vector<std::string>{"KitType=2"}};
    options.library = QX_RECORDING_LIBRARY;
    const std::string record = qxtest::dataDir() + "/record-" + c.name;
    options.env["QX_EVENT_RECORD"] = record;
    for (const char* event : {"5", "10", "64", "164", "83"})
      for (const char* type : {"before", "after"}) options.args.insert(options.args.end(), {"raise", event, type});
    const HostRun run = runHost(options);
    ASSERT_TRUE(run.exitedWith(0)) << run.err;
    std::vector<std::string> entered;
    // "enter " has six characters, so the cut starts behind it and runs to the next space: "enter
    // 164 7" gives "164".
    for (const auto& line : recordedLines(record))
      if (line.rfind("enter ", 0) == 0) entered.push_back(line.substr(6, line.find(' ', 6) - 6));
    EXPECT_EQ(entered, c.reached) << c.name;
  }
}

// The host raises 800 events in all, spread over eight threads. Each leaves an enter line and an
// exit line in the record, hence 1600 lines.
TEST(StartupProcess, EventsFromEightThreadsNeverOverlap) {
  HostOptions options{"router", std::vector<std::string>{"KitType=2"}, {"threads", "8", "800"}};
  options.library = QX_RECORDING_LIBRARY;
  const std::string record = qxtest::dataDir() + "/record-threads";
  options.env["QX_EVENT_RECORD"] = record;
  const HostRun run = runHost(options);
  ASSERT_TRUE(run.exitedWith(0)) << run.err;
  const auto lines = recordedLines(record);
  // Must stop the test on a mismatch, because the loop below reads the lines in pairs and would
  // run past the end of an odd number.
  ASSERT_EQ(lines.size(), 1600u);
  std::set<std::string> threads;
  for (size_t i = 0; i < lines.size(); i += 2) {
    ASSERT_EQ(lines[i].rfind("enter 164 ", 0), 0u) << i << ": " << lines[i];
    // From position 5 on, the enter line holds the event and the thread, so "enter 164 7" has to
    // be followed by "exit 164 7". If a second thread got in between, its enter line would stand
    // here instead.
    ASSERT_EQ(lines[i + 1], "exit" + lines[i].substr(5)) << i;  // the same thread leaves before another enters
    // Skips the ten characters of "enter 164 " and keeps the thread.
    threads.insert(lines[i].substr(10));
  }
  EXPECT_GT(threads.size(), 1u);  // the events did come from several threads
}

}  // namespace

namespace {

/* A mail box of count memos in the data directory at dataPath. */
void makeMailBox(const std::string& dataPath, int count) {
  const std::string path = dataPath + "/mail.box";
  DBHANDLE db = NULLHANDLE;
  // A failed assertion leaves only this function, and the test goes on to start the program. The
  // failure is still recorded, so the test cannot pass on a half-made mail box.
  ASSERT_EQ(qxp::createDatabase(path.c_str(), "mail box", &db), NOERROR);
  for (int i = 0; i < count; ++i) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    const std::string subject = "Memo " + std::to_string(i);
    NSFItemSetText(note, "Form", "Memo", 4);
    NSFItemSetText(note, "Subject", subject.data(), static_cast<WORD>(subject.size()));
    // Stores the note in the database. Closing the handle alone would drop the items set above.
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
  }
  // Closed before the router program starts, since that is another process opening the same file.
  NSFDbClose(db);
}

// Uses the router simulator in place of the host. It gets the library through "--lib", because
// runHost adds the library path only for the host program.
TEST(StartupProcess, EveryMailEventOfTheRouterIsHandledAndTheNoteStored) {
  HostOptions options{"router", std::vector<std::string>{"KitType=2"}};
  options.program = ROUTERSIM_PROGRAM;
  options.args = {"--lib", QX_HOOK_LIBRARY, "update"};
  options.prepare = [](const std::string& data) { makeMailBox(data, 3); };
  const HostRun run = runHost(options);
  ASSERT_TRUE(run.exitedWith(0)) << run.out << run.err;
  const std::string all = run.out + run.err;
  size_t stored = 0;
  // Counts the reports over both streams together. Three memos were put into the mail box, so
  // three are expected, and an event that kept its note from being stored would lower the number.
  for (size_t at = all.find(": stored"); at != std::string::npos; at = all.find(": stored", at + 1)) ++stored;
  EXPECT_EQ(stored, 3u) << all;
  EXPECT_EQ(all.find("not built yet"), std::string::npos) << all;
}

// Makes the same check as the host's thread test, but here the events come from a program updating
// 800 stored memos. One event for each memo, with two lines apiece, gives the 1600 lines.
TEST(StartupProcess, TheRouterRaisingEightHundredEventsFromEightThreadsNeverOverlapsThem) {
  HostOptions options{"router", std::vector<std::string>{"KitType=2"}};
  options.program = ROUTERSIM_PROGRAM;
  options.args = {"--lib", QX_RECORDING_LIBRARY, "--threads", "8", "update"};
  const std::string record = qxtest::dataDir() + "/record-routersim";
  options.env["QX_EVENT_RECORD"] = record;
  options.prepare = [](const std::string& data) { makeMailBox(data, 800); };
  const HostRun run = runHost(options);
  ASSERT_TRUE(run.exitedWith(0)) << run.out << run.err;
  const auto lines = recordedLines(record);
  ASSERT_EQ(lines.size(), 1600u);
  std::set<std::string> threads;
  for (size_t i = 0; i < lines.size(); i += 2) {
    ASSERT_EQ(lines[i].rfind("enter 164 ", 0), 0u) << i << ": " << lines[i];
    ASSERT_EQ(lines[i + 1], "exit" + lines[i].substr(5)) << i;
    threads.insert(lines[i].substr(10));
  }
  // With a single thread the pairs above would match in any case, so the result counts only if
  // several took part.
  EXPECT_GT(threads.size(), 1u);
}

}  // namespace

}  // namespace mail_startup_process_test
