/*
 * The library's signal handler (QUILSignalHandling).
 *
 * A fault (SIGSEGV, SIGFPE, SIGILL) cannot be survived: returning runs the
 * faulting instruction again forever. The handler writes one line to
 * standard error with write(2) (the platform's log is not safe inside a
 * signal handler), restores the default action and raises the signal
 * again, so the process ends by it as it would have without the handler.
 *
 * SIGINT, SIGTERM and SIGABRT belong to the host process: the handler
 * passes them on to the action that was installed before it (the host's
 * own handler, or the default action, raised again), so the platform's
 * process can still be stopped.
 */
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "mail/startup.h"

namespace {

struct SavedAction {
  bool installed = false;
  struct sigaction previous;
};

SavedAction saved[NSIG];

const char* fault_name(int signalNumber) {
  switch (signalNumber) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    default:
      return "signal";
  }
}

/* Appends text at *at within the line; async-signal-safe. */
void put(char* line, size_t room, size_t* at, const char* text) {
  while (*text != '\0' && *at + 1 < room) line[(*at)++] = *text++;
}

void put_number(char* line, size_t room, size_t* at, int number) {
  char digits[12];
  int n = 0;
  unsigned value = number < 0 ? 0u : static_cast<unsigned>(number);
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && n < 11);
  while (n > 0 && *at + 1 < room) line[(*at)++] = digits[--n];
}

void die_by_signal(int signalNumber) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
  raise(signalNumber);
}

void end_on_fault(int signalNumber) {
  char line[160];
  size_t at = 0;
  put(line, sizeof line, &at, gProgramName);
  put(line, sizeof line, &at, ": Caught ");
  put(line, sizeof line, &at, fault_name(signalNumber));
  put(line, sizeof line, &at, " (signal ");
  put_number(line, sizeof line, &at, signalNumber);
  put(line, sizeof line, &at, "), the process ends\n");
  ssize_t ignored = write(STDERR_FILENO, line, at);
  (void)ignored;
  die_by_signal(signalNumber);
}

void pass_on(int signalNumber, siginfo_t* info, void* context) {
  const struct sigaction& previous = saved[signalNumber].previous;
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction != nullptr) {
      previous.sa_sigaction(signalNumber, info, context);
      return;
    }
  } else if (previous.sa_handler == SIG_IGN) {
    return;
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != nullptr) {
    previous.sa_handler(signalNumber);
    return;
  }
  die_by_signal(signalNumber);
}

void dispatch(int signalNumber, siginfo_t* info, void* context) {
  switch (signalNumber) {
    case SIGSEGV:
    case SIGFPE:
    case SIGILL:
      end_on_fault(signalNumber);
      return;
    case SIGINT:
    case SIGTERM:
    case SIGABRT:
      pass_on(signalNumber, info, context);
      return;
    default:
      return;  // not one of ours: stays installed and ignored
  }
}

void signal_action(int signalNumber, siginfo_t* info, void* context) { dispatch(signalNumber, info, context); }

void install(int signalNumber) {
  if (saved[signalNumber].installed) return;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = signal_action;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (sigaction(signalNumber, &action, &saved[signalNumber].previous) == 0) saved[signalNumber].installed = true;
}

}  // namespace

void QXSignalHandler(int signalNumber) {
  if (signalNumber <= 0 || signalNumber >= NSIG) return;
  dispatch(signalNumber, nullptr, nullptr);
}

void install_qx_signal_handlers(LONG level) {
  if (level <= 0) return;
  install(SIGABRT);
  install(SIGFPE);
  install(SIGILL);
  install(SIGINT);
  install(SIGTERM);
  if (level > 1) install(SIGSEGV);
}
