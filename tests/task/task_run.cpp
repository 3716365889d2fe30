/*
 * Drives the server task for tests in three ways: inside this process with its log lines caught,
 * as a child process watched through files and its exit status, and through the option reader
 * alone on zeroed structures. The in-process run sets global overrides and removes them before it
 * returns. A child's log is a file shared by successive runs, so its length is noted before the
 * spawn and only later text is reported. Collecting the child's exit marks it as done, which keeps
 * the destructor from killing a process that is no longer ours.
 */
#include "task/task_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/standin/addin.h"
#include "platform/standin/addin_task.h"
#include "platform/standin/nsfdb.h"
#include "support/command_run.h"
#include "support/test_env.h"

extern char** environ;

namespace qxtasktest {

// Compares whole lines, unlike count and index, which look for the text anywhere in a line.
bool TaskOutcome::has(const std::string& line) const {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

// Counts lines, not occurrences: a line that holds the text twice adds 1.
int TaskOutcome::count(const std::string& text) const {
  int n = 0;
  for (const std::string& l : lines)
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

int TaskOutcome::index(const std::string& text) const {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

TaskOutcome runTask(const std::vector<std::string>& words, const std::vector<std::string>& notesIni,
                    const std::string& stopAt, const std::function<void(const std::string&)>& onLine) {
  // Written before the start-up, so the task finds these lines when it reads its settings.
  qxtest::writeNotesIni(notesIni);
  qxp::setIdleDelayOverride(2);
  TaskOutcome outcome;
  // The line is stored first, then shown to onLine, and only then checked against stopAt, so
  // onLine sees the stopping line before the request is raised.
  qxp::setLogCapture([&](const std::string& line) {
    outcome.lines.push_back(line);
    if (onLine) onLine(line);
    if (!stopAt.empty() && line.find(stopAt) != std::string::npos) qxp::raiseStopRequest();
  });
  std::vector<std::string> all{"qxcorvale"};
  all.insert(all.end(), words.begin(), words.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of all, which must not change from here on. The closing
  // null is not part of argc: one word gives argc 2 and three entries in argv.
  for (std::string& w : all) argv.push_back(w.data());
  argv.push_back(nullptr);
  // As the program's start-up does: the platform's add-in calls around
  // AddInMain withdraw this process's stop requests before and after.
  AddInSDKInit(static_cast<int>(all.size()), argv.data());
  AddInSDKTerm(AddInMain(0, static_cast<int>(all.size()), argv.data()));
  // The capture refers to locals of this function, so it has to be removed before they go out of
  // scope.
  qxp::setLogCapture({});
  qxp::setIdleDelayOverride(-1);
  outcome.status_text = qxp::addInStatusText();
  return outcome;
}

namespace {

std::string logFile() { return qxtest::dataDir() + "/log.txt"; }

int gProgramRuns = 0;

}  // namespace

Program::Program(const std::vector<std::string>& words, const std::vector<std::string>& environment,
                 const std::string& argv0) {
  // Measured before the spawn, so that even the child's first line lies after this offset.
  logStart_ = qxtest::readAll(logFile()).size();
  err_ = qxtest::dataDir() + "/program.err." + std::to_string(gProgramRuns);
  // The increment comes with the second name, so both files of a run share a number: the first run
  // gets program.err.0 and program.out.0. Several programs in one test thus keep separate output.
  out_ = qxtest::dataDir() + "/program.out." + std::to_string(gProgramRuns++);
  std::vector<std::string> args{argv0.empty() ? QXCORVALE_PROGRAM : argv0};
  args.insert(args.end(), words.begin(), words.end());
  std::vector<std::string> env{"QX_IDLE_DELAY_MS=5"};
  env.insert(env.end(), environment.begin(), environment.end());
  for (char** e = environ; *e != nullptr; ++e) {
    // Inherited values of these two variables are left out so that they can't compete with the
    // ones set here. The compared lengths include the equals sign, so a longer name with the same
    // beginning is kept.
    if (strncmp(*e, "QX_IDLE_DELAY_MS=", 17) != 0 && strncmp(*e, "QX_FAIL_STARTUP=", 16) != 0) env.push_back(*e);
  }
  std::vector<char*> argv, envp;
  // Pointers are taken only once args and env are complete, since adding a string could move the
  // others.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // The program's real path is started even when argv0 is given; that changes only the name the
  // child sees. A failed spawn leaves pid_ at -1.
  if (posix_spawn(&pid, QXCORVALE_PROGRAM, &actions, nullptr, argv.data(), envp.data()) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
}

Program::~Program() {
  // A child already collected is left alone, because the system may have given its pid to another
  // process. Otherwise the waitpid after the kill removes the zombie.
  if (pid_ > 0 && !done_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// Relies on the log only growing while this object is in use: with 500 bytes at the start and 620
// now, the last 120 are returned.
std::string Program::log() const { return qxtest::readAll(logFile()).substr(logStart_); }

bool Program::waitForLog(const std::string& text, int pollMilliseconds) const {
  // Only a bound against a hang: a loaded machine may take long to get there.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (std::chrono::steady_clock::now() < end) {
    if (log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMilliseconds));
  }
  return false;
}

// 24000 rounds of 10 ms make the 240 s bound. The exit can be collected only once, so call this
// while neither it nor ended has done so.
int Program::wait() {
  for (int i = 0; i < 24000; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      done_ = true;
      if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -2;
}

// The code is written only by the call that collects the exit; later calls return true and leave
// it untouched, so the caller should keep the first value.
bool Program::ended(int* code) {
  int status = 0;
  if (done_) return true;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
  done_ = true;
  if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
  *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

std::string Program::out() const { return qxtest::readAll(out_); }
std::string Program::err() const { return qxtest::readAll(err_); }

unsigned long long Program::caughtSignals() const {
  // A program that ends while its status is read gives a read error
  // (ESRCH), which a stream would throw: it has no handlers left.
  const std::string path = "/proc/" + std::to_string(pid_) + "/status";
  FILE* status = fopen(path.c_str(), "r");
  if (status == nullptr) return 0;
  unsigned long long caught = 0;
  char line[256];
  while (fgets(line, sizeof line, status) != nullptr)
    if (strncmp(line, "SigCgt:", 7) == 0) {
      // Skips the 7 characters of the label; strtoull passes over the white space and reads the
      // hexadecimal mask, in which signal n is bit n - 1.
      caught = strtoull(line + 7, nullptr, 16);
      break;
    }
  fclose(status);
  return caught;
}

void OptionsFixture::SetUp() {
  qxtest::writeNotesIni({});
  set_task_program_names();
  memset(&context, 0, sizeof context);
  memset(&preload, 0, sizeof preload);
  memset(&state, 0, sizeof state);
  // Set after the memset, which would otherwise clear the pointer again; fresh has to repeat this
  // for the same reason.
  context.preload = &preload;
  qxp::setLogCapture([this](const std::string& line) { log.push_back(line); });
}

void OptionsFixture::TearDown() {
  // The capture holds this fixture's pointer, so it is removed before the fixture goes away.
  qxp::setLogCapture({});
  // Closes an output file that the options opened, but leaves stdout, which the rest of the test
  // process still needs.
  if (context.output_file != nullptr && context.output_file != stdout) fclose(context.output_file);
  if (context.target_db != NULLHANDLE) NSFDbClose(context.target_db);
}

void OptionsFixture::fresh() {
  memset(&context, 0, sizeof context);
  memset(&state, 0, sizeof state);
  context.preload = &preload;
  log.clear();
}

int OptionsFixture::read(const std::vector<std::string>& words) {
  // The words and pointers are members because state.argv still refers to them after the return;
  // the next read replaces them.
  words_ = {"qxcorvale"};
  words_.insert(words_.end(), words.begin(), words.end());
  argv_.clear();
  for (std::string& w : words_) argv_.push_back(w.data());
  argv_.push_back(nullptr);
  state.argc = static_cast<int>(words_.size());
  state.argv = argv_.data();
  return read_task_options(&context, &state, state.argc, argv_.data());
}

}  // namespace qxtasktest
