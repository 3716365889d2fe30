/*
 * Multi-process mode (task.h): a monitor manager that runs one copy of the
 * task per numbered mail box and restarts any that ends, a load manager
 * that runs one copy per file of a load job and waits for them, and the
 * cycle of such a copy.
 *
 * Copies run the task's own executable (/proc/self/exe), never a program
 * found on the path under the task's name: a task started by its bare name
 * from outside the path still starts its children, and no other program of
 * that name is run. The first command-line word stays the child's argv[0].
 * A forked copy whose program cannot be started says so and ends at once,
 * so it never runs on as a second manager.
 */
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mail/message_context.h"
#include "mail/startup.h"
#include "platform/addin.h"
#include "platform/addin_task.h"
#include "platform/nsfdb.h"
#include "task/box_lock.h"
#include "task/task.h"

namespace {

const char kOwnExecutable[] = "/proc/self/exe";
pid_t spawn_monitor(const TaskState* state, const char* box, const char* failure);

/* The environment variable that names a monitor child's manager. */
const char kManagerVariable[] = "QX_TASK_MANAGER";
/* A box slot whose box another process (a child of an ended manager) still
 * monitors: its child is started once that process is gone. */
const int kBoxStillMonitored = -2;

/* The manager that started this process as a monitor child; 0 for none. */
pid_t own_manager() {
  static const pid_t manager = [] {
    const char* text = getenv(kManagerVariable);
    return text != nullptr ? static_cast<pid_t>(atol(text)) : 0;
  }();
  return manager;
}

/* A monitor child whose manager ended (killed, say) is adopted by another
 * process: it must not run on unmanaged, beside the next manager's set. */
bool manager_gone() { return own_manager() > 0 && getppid() != own_manager(); }

/* Starts the monitor of box k + 1, unless a process still monitors that
 * box; its slot holds the child's id, or kBoxStillMonitored. */
pid_t start_box_monitor(MessageContext* context, const TaskState* state, const char* box, const char* failure) {
  if (MailBoxLock::monitorRuns(box)) {
    if (context->log_level > 0)
      AddInLogMessageText("%s: Not starting a process for %s: another process still monitors it", 0, gProgramShort,
                          box);
    return kBoxStillMonitored;
  }
  return spawn_monitor(state, box, failure);
}

const char* program_word(const TaskState* state) {
  return state->argc > 0 && state->argv != nullptr && state->argv[0] != nullptr ? state->argv[0] : "qxcorvale";
}

void box_name(int number, char* name, size_t size) { snprintf(name, size, "mail%d.box", number); }

void set_status(const char* format, int number = -1) {
  char text[128];
  if (number < 0)
    snprintf(text, sizeof text, format, gProgramShort);
  else
    snprintf(text, sizeof text, format, gProgramShort, number);
  AddInSetStatusText(text);
}

/* In a forked child: becomes the task with these arguments, or returns when
 * the program cannot be started. */
void exec_task(const TaskState* state, const char* a, const char* b, const char* c = nullptr) {
  char* argv[5];
  int n = 0;
  argv[n++] = const_cast<char*>(program_word(state));
  argv[n++] = const_cast<char*>(a);
  argv[n++] = const_cast<char*>(b);
  if (c != nullptr) argv[n++] = const_cast<char*>(c);
  argv[n] = nullptr;
  execv(kOwnExecutable, argv);
}

/* Forks a monitor child for the box; its process id (-1 when fork failed).
 * failure is the child's line when its program does not start. */
pid_t spawn_monitor(const TaskState* state, const char* box, const char* failure) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The child learns who its manager is, to stop when the manager is gone.
    char manager[24];
    snprintf(manager, sizeof manager, "%ld", static_cast<long>(getppid()));
    setenv(kManagerVariable, manager, 1);
    exec_task(state, "-mbox", box);
    AddInLogMessageText(failure, 0, gProgramShort, box);
    _exit(1);
  }
  return pid;
}

}  // namespace

void start_monitor_manager(MessageContext* context, TaskState* state) {
  AddInLogMessageText("%s: Program started", 0, gProgramShort);
  for (int k = 1; k <= QX_MAILBOX_MAX; ++k) {
    char box[16];
    box_name(k, box, sizeof box);
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen(box, &db) != NOERROR) break;
    NSFDbClose(db);
    state->children[k - 1] = start_box_monitor(context, state, box, "%s: Failed to spawn process to monitor %s");
    state->child_count = static_cast<WORD>(state->child_count + 1);
  }
  if (state->child_count == 0) {
    // No numbered mail box: this process monitors "mail.box" itself, as a
    // single process would.
    snprintf(state->job_name, sizeof state->job_name, "%s", "mail.box");
    snprintf(context->handled_name, sizeof context->handled_name, "%s", "mail.box");
    state->single_job = 1;
    state->label_set = 1;
    return;
  }
  set_status("%s: Managing monitors");
}

int start_load_manager(MessageContext* context, TaskState* state, int loadIndex) {
  for (int k = 0; k < QX_MAILBOX_MAX && loadIndex + 1 + k < state->argc; ++k) {
    const char* file = state->argv[loadIndex + 1 + k];
    const pid_t pid = fork();
    if (pid == 0) {
      if (loadIndex == 1)
        exec_task(state, "-load", file);
      else if (loadIndex == 2)
        exec_task(state, state->argv[1], "-load", file);
      char text[128];
      snprintf(text, sizeof text, "%s: Failed to execute child process %d", gProgramShort, state->child_count + 1);
      AddInSetStatusText(text);
      AddInLogMessageText("%s", 0, text);
      _exit(1);
    }
    state->children[k] = pid;
    state->child_count = static_cast<WORD>(state->child_count + 1);
  }
  if (state->child_count > 0) set_status("%s: Managing %d load processes", state->child_count);
  return state->child_count;
}

bool run_manager_cycle(MessageContext* context, TaskState* state) {
  int alive = 0;
  const bool monitors = context->program_mode == QX_MODE_MONITOR;
  for (int k = 0; k < state->child_count && k < QX_MAILBOX_MAX; ++k) {
    const pid_t pid = state->children[k];
    char box[16];
    box_name(k + 1, box, sizeof box);
    if (pid == kBoxStillMonitored && monitors) {
      // Started as soon as the other process lets the box go.
      if (MailBoxLock::monitorRuns(box)) {
        ++alive;
        continue;
      }
      state->children[k] = spawn_monitor(state, box, "%s: Failed to spawn process to monitor %s");
      if (state->children[k] > 0) ++alive;
      continue;
    }
    if (pid <= 0) continue;
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == 0) {
      ++alive;
      if (context->log_level > 2)
        AddInLogMessageText("%s: %s process still alive", 0, gProgramShort, monitors ? box : state->job_name);
      continue;
    }
    state->children[k] = 0;
    if (!monitors) {
      // A load child's outcome is the run's: its exit status says it.
      state->jobs_run += 1;
      if (ended != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) state->failed = 1;
      continue;
    }
    snprintf(state->job_name, sizeof state->job_name, "%s", box);
    if (context->log_level > 1) AddInLogMessageText("%s: Respawning %s process", 0, gProgramShort, box);
    const pid_t child = start_box_monitor(context, state, box, "%s: Failed to respawn %s process");
    state->children[k] = child;
    if (child == kBoxStillMonitored) {
      ++alive;
      continue;
    }
    if (child < 0) {
      AddInLogMessageText("%s: Failed to respawn %s process", 0, gProgramShort, box);
      continue;
    }
    if (context->log_level > 1) AddInLogMessageText("%s: Respawned %s process", 0, gProgramShort, box);
    ++alive;
  }
  if (AddInIdleDelay(1000) != NOERROR || alive == 0) return false;
  if (!monitors) {
    char text[128];
    snprintf(text, sizeof text, "%s: Managing %d load process%s", gProgramShort, alive, alive > 1 ? "es" : "");
    AddInSetStatusText(text);
  }
  return true;
}

bool run_child_cycle(MessageContext* context, TaskState* state) {
  const bool monitor = context->program_mode == QX_MODE_MONITOR;
  const char* box = state->job_name[0] != '\0' ? state->job_name : context->handled_name;
  if (monitor && own_manager() > 0) {
    // Held for the process's life: the kernel drops it however it ends.
    static MailBoxLock* life = nullptr;
    if (life == nullptr) {
      DBHANDLE db = NULLHANDLE;
      if (NSFDbOpen(box, &db) == NOERROR) {
        life = new MailBoxLock;
        const MailBoxLock::Result taken = life->acquireMonitor(db);
        NSFDbClose(db);
        if (taken == MailBoxLock::kHeldElsewhere) {
          AddInLogMessageText("%s: Another process monitors %s already: this one stops", 0, gProgramShort, box);
          delete life;
          life = nullptr;
          return false;
        }
      }
    }
  }
  if (manager_gone()) {
    AddInLogMessageText("%s: The manager of this process has ended: monitoring %s stops", 0, gProgramShort, box);
    return false;
  }
  if (debug > 3)
    AddInLogMessageText("%s: About to run_job in %s child process '%s' with filename '%s'", 0, gProgramShort,
                        monitor ? "MBOX" : "LOAD", context->handled_name, state->job_name);
  run_task_job(context, state);
  if (monitor && manager_gone()) {
    AddInLogMessageText("%s: The manager of this process has ended: monitoring %s stops", 0, gProgramShort, box);
    return false;
  }
  return monitor;
}
