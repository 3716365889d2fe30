/*
 * A host process for start-up tests: loads a hook library the way the
 * platform does (OSLoadLibrary, then its MainEntryPoint), reports what
 * start-up did, then does what the remaining arguments ask.
 *
 *   qxmailhost <library> [--host-handlers] [action...]
 *
 * Report lines (stdout): "entry <status>", "registered <count>", one
 * "row <event> <flags>" per live registration of the process's Extension
 * Manager, in registration order,
 * "class <process class>", "session yes|no", "settings yes|no",
 * "force_rc <n>", then inotes_rendering, mime_rendering, web_server,
 * quiljournal_override and signal_level with their values.
 *
 * Actions: again (enter once more), cleanup (CleanUp), raise <event>
 * <before|after>, threads <threads> <events> (mail-box updates raised from
 * that many threads), segv, fpe, ill (real faults), int, term, abrt
 * (raised; "survived <signal>" when the process goes on).
 * --host-handlers installs handlers of the host's own for SIGINT, SIGTERM
 * and SIGABRT before the library is entered; they print
 * "host handler <signal>" and exit with status 3.
 *
 * Run it under a name of the platform's processes (router, http, ...):
 * the library classifies the process by that name.
 */
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/osmodule.h"
#include "platform/standin/em.h"

namespace {

void* gLibrary = nullptr;

template <typename T>
T* symbol(const char* name) {
  return static_cast<T*>(dlsym(gLibrary, name));
}

void report() {
  printf("registered %zu\n", qxp::emRegistrationCount());
  for (const auto& row : qxp::emRegistrations())
    printf("row %u %u\n", static_cast<unsigned>(row.eventId), static_cast<unsigned>(row.flags));
  if (auto* cls = symbol<char>("stored_quilclient")) printf("class %s\n", cls);
  if (auto* session = symbol<void*>("gSession_")) printf("session %s\n", *session ? "yes" : "no");
  if (auto* settings = symbol<void*>("CtxPreload_")) printf("settings %s\n", *settings ? "yes" : "no");
  if (auto* rc = symbol<LONG>("force_rc")) printf("force_rc %ld\n", static_cast<long>(*rc));
  if (auto* flag = symbol<short>("inotes_rendering")) printf("inotes_rendering %d\n", *flag);
  for (const char* name : {"mime_rendering", "web_server", "quiljournal_override", "signal_level"})
    if (auto* value = symbol<LONG>(name)) printf("%s %ld\n", name, static_cast<long>(*value));
  fflush(stdout);
}

void hostHandler(int signalNumber) {
  char line[64];
  const int n = snprintf(line, sizeof line, "host handler %d\n", signalNumber);
  ssize_t ignored = write(STDOUT_FILENO, line, static_cast<size_t>(n));
  (void)ignored;
  _exit(3);
}

STATUS raise_event(WORD event, WORD type) {
  NOTEHANDLE note = NULLHANDLE;
  BOOL changed = FALSE;
  UNID unid{};
  switch (event) {
    case EM_NSFNOTEOPEN:
      return qxp::raiseEvent(event, type, NOERROR, DWORD{0}, DWORD{0}, DWORD{0}, &note);
    case EM_NSFNOTEOPENBYUNID:
      return qxp::raiseEvent(event, type, NOERROR, DWORD{0}, &unid, DWORD{0}, &note);
    case EM_NSFNOTEOPENEXTENDED:
      return qxp::raiseEvent(event, type, NOERROR, DWORD{0}, DWORD{0}, DWORD{0}, DWORD{0}, DWORD{0}, &note);
    case EM_MAILSENDNOTE:
      return qxp::raiseEvent(event, type, NOERROR, DWORD{0}, static_cast<void*>(nullptr), DWORD{0}, &changed);
    default:
      return qxp::raiseEvent(event, type, NOERROR, DWORD{0}, DWORD{0});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <library> [--host-handlers] [action...]\n", argv[0]);
    return 2;
  }
  // A platform process starts with the system's handling of the stop
  // signals; one started from a background shell inherits SIGINT ignored,
  // and the library would pass the signal on to that.
  for (int sig : {SIGINT, SIGTERM, SIGABRT}) signal(sig, SIG_DFL);
  int next = 2;
  if (next < argc && strcmp(argv[next], "--host-handlers") == 0) {
    for (int sig : {SIGINT, SIGTERM, SIGABRT}) signal(sig, hostHandler);
    ++next;
  }

  DHANDLE module = NULLHANDLE;
  void* entry = nullptr;
  if (OSLoadLibrary(argv[1], 0, &module, &entry) != NOERROR || entry == nullptr) {
    fprintf(stderr, "cannot load %s\n", argv[1]);
    return 2;
  }
  gLibrary = dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD);
  auto mainEntry = reinterpret_cast<STATUS (*)(void)>(entry);
  printf("entry %u\n", static_cast<unsigned>(mainEntry()));
  report();

  for (int i = next; i < argc; ++i) {
    const std::string action = argv[i];
    if (action == "again") {
      printf("again %u\n", static_cast<unsigned>(mainEntry()));
      report();
    } else if (action == "cleanup") {
      if (auto* cleanUp = reinterpret_cast<void (*)(void)>(dlsym(gLibrary, "CleanUp"))) cleanUp();
      printf("cleaned up\n");
      report();
    } else if (action == "raise" && i + 2 < argc) {
      const WORD event = static_cast<WORD>(atoi(argv[i + 1]));
      const WORD type = strcmp(argv[i + 2], "after") == 0 ? EM_AFTER : EM_BEFORE;
      i += 2;
      printf("raised %u %u\n", event, static_cast<unsigned>(raise_event(event, type)));
    } else if (action == "threads" && i + 2 < argc) {
      const int threads = atoi(argv[i + 1]);
      const int events = atoi(argv[i + 2]);
      i += 2;
      std::vector<std::thread> pool;
      for (int t = 0; t < threads; ++t)
        pool.emplace_back([t, threads, events] {
          for (int e = t; e < events; e += threads) qxp::raiseMailBoxUpdate(NULLHANDLE, 0);
        });
      for (auto& th : pool) th.join();
      printf("threads done\n");
    } else if (action == "segv") {
      fflush(stdout);
      volatile int* nowhere = nullptr;
      *nowhere = 1;
    } else if (action == "fpe") {
      fflush(stdout);
      volatile int zero = 0;
      volatile int dividend = 7;
      volatile int result = dividend / zero;
      (void)result;
    } else if (action == "ill") {
      fflush(stdout);
      __builtin_trap();
    } else if (action == "int" || action == "term" || action == "abrt") {
      fflush(stdout);
      const int sig = action == "int" ? SIGINT : action == "term" ? SIGTERM : SIGABRT;
      raise(sig);
      printf("survived %d\n", sig);
    } else {
      fprintf(stderr, "unknown action %s\n", action.c_str());
      return 2;
    }
    fflush(stdout);
  }
  return 0;
}
