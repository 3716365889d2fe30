/*
 * The add-in task calls (status lines, defaults, stop requests, idle delay)
 * and the start-up calls of a task program.
 */
#include "platform/standin/addin_task.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/standin/names.h"
#include "platform/standin/nsfnote.h"
#include "platform/standin/osenv.h"
#include "platform/status.h"

namespace {

std::mutex gMutex;
std::string gStatusText;
std::map<HSTATUSLINE, std::string> gLines;  // line -> its text
HSTATUSLINE gNextLine = 1;
HSTATUSLINE gDefaultLine = 0;
HMODULE gModule = 0;
bool gDefaultsMade = false;
long gIdleOverride = -1;
bool gIdleOverrideRead = false;
std::map<std::string, STATUS> gFailures;
std::set<std::string> gEnvironmentFailuresUsed;

/* A stop request raised inside this process, also when its file cannot be
 * written. Lock-free, so a signal handler may set it. */
std::atomic<int> gStopRaised{0};
static_assert(std::atomic<int>::is_always_lock_free);

/* The data directory as the signal-safe raiser writes into it: set before
 * any handler can need it and changed only with the two stop signals
 * blocked in the changing thread. */
char gStopDirectory[MAXPATH + 1];
std::atomic<int> gStopDirectoryReady{0};

const char kStopPrefix[] = "qxstop.";

void arm_stop_directory() {
  std::string dir = qxp::dataDirectory();
  if (dir.size() > MAXPATH - 32) return;  // no room for the name: the in-process flag stands alone
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &previous);
  gStopDirectoryReady.store(0);
  memcpy(gStopDirectory, dir.c_str(), dir.size() + 1);
  gStopDirectoryReady.store(1);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

bool stop_file_exists() {
  struct stat info;
  return stat(qxp::stopRequestPath(getpid()).c_str(), &info) == 0;
}

bool stop_requested() { return gStopRaised.load() != 0 || stop_file_exists(); }

/* The test gate: a point where a test holds a task program in the middle of
 * its work, to act on it there whatever the machine's speed. Inert unless
 * the environment variable QX_TEST_PAUSE names a file that exists: then the
 * first AddInShouldTerminate of the process made between notes, once a note
 * has been closed and none is open, creates "<file>.reached" and waits while
 * the file exists and no stop request is raised. */
void pause_for_test() {
  static std::atomic<bool> used{false};
  if (used.load(std::memory_order_relaxed)) return;
  const char *gate = getenv("QX_TEST_PAUSE");
  if (gate == nullptr || *gate == '\0') {
    used.store(true);
    return;
  }
  if (qxp::notesClosed() == 0 || qxp::liveNoteCount() != 0 || used.exchange(true)) return;
  struct stat info;
  if (stat(gate, &info) != 0) return;
  const std::string reached = std::string(gate) + ".reached";
  const int fd = open(reached.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
  while (stat(gate, &info) == 0 && !stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

/* One-shot failure of a start-up call: set by a test, or named in
 * QX_FAIL_STARTUP ("<call>:<status>") for a program in its own process. */
STATUS planned_failure(const char *name) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto found = gFailures.find(name);
  if (found != gFailures.end()) {
    STATUS status = found->second;
    gFailures.erase(found);
    return status;
  }
  const char *plan = getenv("QX_FAIL_STARTUP");
  if (plan == nullptr || gEnvironmentFailuresUsed.count(name)) return NOERROR;
  const char *colon = strchr(plan, ':');
  if (colon == nullptr || std::string(plan, colon - plan) != name) return NOERROR;
  gEnvironmentFailuresUsed.insert(name);
  return (STATUS)strtoul(colon + 1, nullptr, 0);
}

long idle_override() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gIdleOverrideRead) {
    gIdleOverrideRead = true;
    const char *text = getenv("QX_IDLE_DELAY_MS");
    if (text != nullptr && *text != '\0' && gIdleOverride < 0) gIdleOverride = atol(text);
  }
  return gIdleOverride;
}

void copy_message(STATUS status, char *buffer, WORD length) {
  if (buffer == nullptr || length == 0) return;
  char text[256];
  OSLoadString(NULLHANDLE, status, text, sizeof text);
  snprintf(buffer, length, "%s", text);
}

}  // namespace

HSTATUSLINE AddInCreateStatusLine(const char *taskName) {
  std::lock_guard<std::mutex> lock(gMutex);
  HSTATUSLINE line = gNextLine++;
  gLines[line] = "";
  (void)taskName;
  return line;
}

void AddInDeleteStatusLine(HSTATUSLINE line) {
  std::lock_guard<std::mutex> lock(gMutex);
  gLines.erase(line);
  if (line == gDefaultLine) gDefaultLine = 0;
}

void AddInQueryDefaults(HMODULE *module, HSTATUSLINE *line) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gDefaultsMade) {
    // The server gives every task a line of its own before the task runs.
    gDefaultsMade = true;
    gModule = 1;
    gDefaultLine = gNextLine++;
    gLines[gDefaultLine] = "";
  }
  if (module) *module = gModule;
  if (line) *line = gDefaultLine;
}

void AddInSetDefaults(HMODULE module, HSTATUSLINE line) {
  std::lock_guard<std::mutex> lock(gMutex);
  gDefaultsMade = true;
  gModule = module;
  gDefaultLine = gLines.count(line) ? line : 0;
}

void AddInSetStatusText(const char *text) {
  std::lock_guard<std::mutex> lock(gMutex);
  gStatusText = text ? text : "";
  auto found = gLines.find(gDefaultLine);
  if (found != gLines.end()) found->second = gStatusText;
}

BOOL AddInShouldTerminate(void) {
  pause_for_test();
  return stop_requested() ? TRUE : FALSE;
}

STATUS AddInIdleDelay(DWORD milliseconds) {
  long length = idle_override();
  if (length < 0) length = (long)milliseconds;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(length);
  for (;;) {
    if (stop_requested()) return ERR_TERMINATE;
    auto now = std::chrono::steady_clock::now();
    if (now >= end) return NOERROR;
    auto slice = std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(10));
    std::this_thread::sleep_for(slice);
  }
}

STATUS NotesInitExtended(int argc, char *argv[]) {
  if (STATUS failure = planned_failure("NotesInitExtended")) return failure;
  char directory[MAXPATH + 1];
  if (OSGetDataDirectory(directory) == 0) return ERR_NO_DATA_DIRECTORY;
  arm_stop_directory();
  return NOERROR;
}

STATUS NotesSDKMAINCommandLineBegin(int argc, char *argv[], int *retArgc, char ***retArgv) {
  if (STATUS failure = planned_failure("NotesSDKMAINCommandLineBegin")) return failure;
  if (retArgc) *retArgc = argc;
  if (retArgv) *retArgv = argv;
  return NOERROR;
}

STATUS NotesSDKMAINInit(void *mainProc, int argc, char *argv[], DWORD reserved1, DWORD reserved2) {
  return planned_failure("NotesSDKMAINInit");
}

void NotesSDKMAINCommandLineEnd(void) {}

int NotesSDKMAINInitError(STATUS status, char *buffer, WORD length) {
  copy_message(status, buffer, length);
  return (int)ERR(status);
}

int NotesSDKMAINError(STATUS status, char *buffer, WORD length) {
  copy_message(status, buffer, length);
  return buffer != nullptr && length > 0 ? (int)strlen(buffer) : 0;
}

void NotesTerm(void) { qxp::closeDirectory(); }

STATUS AddInSDKInit(int argc, char *argv[]) {
  if (STATUS failure = planned_failure("AddInSDKInit")) return failure;
  arm_stop_directory();
  // A request left by an earlier process of the same id is not this task's.
  qxp::removeStopRequest();
  return NOERROR;
}

STATUS NotesInitModule(HMODULE *module, void *reserved1, void *reserved2) {
  if (STATUS failure = planned_failure("NotesInitModule")) return failure;
  std::lock_guard<std::mutex> lock(gMutex);
  if (gModule == 0) gModule = 1;
  if (module) *module = gModule;
  return NOERROR;
}

STATUS AddInSDKTerm(STATUS status) {
  qxp::removeStopRequest();
  return status;
}

namespace qxp {

std::string stopRequestPath(long pid) { return dataDirectory() + "/" + kStopPrefix + std::to_string(pid); }

void raiseStopRequest() {
  gStopRaised.store(1);
  if (gStopDirectoryReady.load() == 0) return;
  // Only calls that are safe inside a signal handler from here on.
  char path[MAXPATH + 64];
  size_t at = 0;
  for (const char *c = gStopDirectory; *c != '\0' && at < MAXPATH; ++c) path[at++] = *c;
  path[at++] = '/';
  for (const char *c = kStopPrefix; *c != '\0'; ++c) path[at++] = *c;
  char digits[24];
  int n = 0;
  unsigned long pid = (unsigned long)getpid();
  do {
    digits[n++] = (char)('0' + pid % 10);
    pid /= 10;
  } while (pid != 0 && n < 23);
  while (n > 0) path[at++] = digits[--n];
  path[at] = '\0';
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

void removeStopRequest() {
  gStopRaised.store(0);
  unlink(stopRequestPath(getpid()).c_str());
}

void setTerminationRequested(bool requested) {
  if (!requested) {
    removeStopRequest();
    return;
  }
  arm_stop_directory();
  raiseStopRequest();
}

std::string addInStatusText() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gStatusText;
}

void setIdleDelayOverride(long milliseconds) {
  std::lock_guard<std::mutex> lock(gMutex);
  gIdleOverrideRead = true;
  gIdleOverride = milliseconds;
}

void failStartupCall(const std::string &name, STATUS status) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (status == NOERROR) {
    gFailures.erase(name);
  } else {
    gFailures[name] = status;
  }
}

}  // namespace qxp
