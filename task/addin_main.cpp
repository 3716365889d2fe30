/*
 * The task body: start-up (status line, signals, settings record, engine
 * session, options, message store), the once-a-second main loop that
 * dispatches the jobs, and the cleanup every path ends in.
 */
#include <signal.h>
#include <strings.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/mime/ics_export.h"
#include "engine/mime/mime_headers.h"
#include "engine/mime/mime_related.h"
#include "mail/message_context.h"
#include "mail/preload.h"
#include "mail/qx_support.h"
#include "mail/startup.h"
#include "platform/addin.h"
#include "platform/addin_task.h"
#include "platform/nsfdb.h"
#include "platform/osenv.h"
#include "qxplenimar/lsxsessi.h"
#include "task/task.h"

namespace {

const char kBannerNotice[] = "held mail is released and converted to MIME, and batch jobs run over databases";

/* The outcome of the last run, for the program's exit status. */
std::atomic<int> gExitStatus{0};

/* The signal that asked the task to stop, for the line that says why it
 * stopped; 0 when none did. */
volatile sig_atomic_t gStopSignal = 0;

/* SIGTERM and SIGINT ask the task to stop: the request is seen after the
 * note in hand and ends the task through its cleanup. */
void stop_signal_handler(int signalNumber) { gStopSignal = signalNumber; }

}  // namespace

bool task_should_stop() {
  // The platform is asked first: the signal is read after the call returns.
  const bool asked = AddInShouldTerminate();
  return asked || gStopSignal != 0;
}

namespace {

bool batch_mode(const MessageContext* context) {
  return context->program_mode >= QX_MODE_LOAD && context->program_mode <= QX_MODE_FORWARD;
}

/* The line that says why the task stops: an operator or a signal asked it
 * to, or processing was switched off. */
void log_stop_request() {
  const int signalNumber = gStopSignal;
  if (signalNumber == SIGTERM || signalNumber == SIGINT)
    AddInLogMessageText("%s: Stopping: %s received", 0, gProgramShort, signalNumber == SIGTERM ? "SIGTERM" : "SIGINT");
  else
    AddInLogMessageText("%s: Stopping: a stop request was raised", 0, gProgramShort);
}

void install_signal_handlers(LONG level) {
  if (level <= 0) return;
  install_qx_signal_handlers(level);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = stop_signal_handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

const char* mode_label(SWORD mode) {
  switch (mode) {
    case QX_MODE_MONITOR:
      return "Monitor process";
    case QX_MODE_JOURNAL:
      return "Journal process";
    case QX_MODE_LOAD:
      return "Load process";
    case QX_MODE_CONVERT:
      return "Convert process";
    case QX_MODE_REPORT:
      return "Report process";
    case QX_MODE_EXPORT:
      return "Export process";
    case QX_MODE_ARCHIVE:
      return "Archive process";
    case QX_MODE_FORWARD:
      return "Forward process";
    default:
      return "Unknown process";
  }
}

/* The processing level of QUILEnabled (1 when absent), with its log lines;
 * 0 means the task is to shut down. */
long read_enabled_level() {
  char text[3] = "";
  long level = OSGetEnvironmentString("QUILEnabled", text, 3) ? atoi(text) : 1;
  if (debug != 0) {
    if (level == 0 && quil_enabled > 0) {
      AddInLogMessageText("%s: Processing disabled", 0, gProgramShort);
    } else if (level != 0 && quil_enabled == 0) {
      AddInLogMessageText("%s: Processing enabled", 0, gProgramShort);
    } else if (level != 0 && level != quil_enabled) {
      AddInLogMessageText("%s: Processing level switched to %d", 0, gProgramShort, static_cast<int>(level));
    }
  }
  quil_enabled = level;
  return level;
}

/* A job of a calendar export runs twice: first without its file, so that
 * the pipeline collects the calendar's time zones, then with it. */
bool calendar_export(const MessageContext* context) {
  return context->program_mode == QX_MODE_EXPORT && context->output_format == 2;
}

void log_single_process_job(MessageContext* context, const TaskState* state) {
  if (debug > 3)
    AddInLogMessageText("%s: 1) About to run_job with no multiprocessing in process '%s' with filename '%s'", 0,
                        gProgramShort, context->handled_name, state->job_name);
}

/* The export file of one job of several: each database gets its own, as a
 * single job does. */
bool per_job_export_file(const MessageContext* context, const TaskState* state) {
  return context->program_mode == QX_MODE_EXPORT && !state->single_job &&
         (context->output_format == 0 || context->output_format == 2);
}

/* Ends the export file of a job: what could not be written fails the job. */
void close_job_export_file(MessageContext* context, TaskState* state) {
  FILE* file = context->output_file;
  if (file == nullptr) return;
  context->output_file = nullptr;
  const bool failed = file == stdout ? fflush(file) != 0 || ferror(file) : fclose(file) != 0;
  if (failed) {
    AddInLogMessageText("%s: Writing the export of '%s' failed: %s", 0, gProgramShort, state->job_name,
                        strerror(errno));
    state->failed = 1;
  }
}

void run_single_process_job(MessageContext* context, TaskState* state) {
  const bool ownFile = per_job_export_file(context, state);
  if (ownFile) open_job_export_file(context, state->job_name);
  if (!calendar_export(context)) log_single_process_job(context, state);
  run_task_job(context, state);
  if (ownFile) close_job_export_file(context, state);
}

/* The next database of a batch job from the command line; false when there
 * is none, or the word is an option or too short to be a database. */
bool take_next_job_name(TaskState* state) {
  if (state->next_argument <= 0 || state->next_argument >= state->argc) return false;
  const char* word = state->argv[state->next_argument];
  if (word == nullptr || word[0] == '-' || strlen(word) < 4 || strlen(word) >= sizeof state->job_name) return false;
  memcpy(state->job_name, word, strlen(word) + 1);
  ++state->next_argument;
  return true;
}

void main_loop(MessageContext* context, TaskState* state, PreloadContext* record) {
  while (context->status < QX_STATUS_STOP) {
    state->multi_process = record->multi_process;
    if (task_should_stop()) {
      log_stop_request();
      break;
    }
    if (read_enabled_level() == 0) {
      AddInLogMessageText("%s: Stopping: processing is switched off (QUILEnabled=0)", 0, gProgramShort);
      break;
    }
    if (state->multi_process == 0) {
      if (context->program_mode == QX_MODE_MONITOR || context->program_mode == QX_MODE_JOURNAL) {
        state->job_name[0] = '\0';
      } else if (!take_next_job_name(state)) {
        if (state->jobs_run == 0)
          AddInLogMessageText("%s: No database to process: name one after %s", 0, gProgramShort,
                              mode_label(context->program_mode));
        break;
      }
      run_single_process_job(context, state);
    } else if (state->multi_process == 1 && !state->single_job) {
      if (!run_manager_cycle(context, state)) break;
    } else if (state->single_job) {
      if (!run_child_cycle(context, state)) break;
    }
    if (context->status >= QX_STATUS_STOP) break;
    // Longer after held mail could not be saved (a full disk).
    if (AddInIdleDelay(context->retry_delay != 0 ? context->retry_delay : QX_CYCLE_DELAY) != NOERROR) {
      log_stop_request();
      break;
    }
  }
}

void free_settings_and_session(MessageContext* context) {
  if (context->status >= QX_STATUS_STOP) AddInLogMessageText("%s: Cleanup initiated.", 0, gProgramShort);
  const WORD stores = CtxPreload_ != nullptr ? CtxPreload_->message_store_count : 0;
  for (WORD i = 0; i < stores && i < QX_MSGSTORE_MAX; ++i) {
    if (context->msgstore_dbs[i] != NULLHANDLE) NSFDbClose(context->msgstore_dbs[i]);
    context->msgstore_dbs[i] = NULLHANDLE;
  }
  if (context->customform_db != NULLHANDLE) NSFDbClose(context->customform_db);
  context->customform_db = NULLHANDLE;
  delete CtxPreload_;
  CtxPreload_ = nullptr;
  context->preload = nullptr;
  if (gSession_ != nullptr) {
    OmbryQXDeallocateAndFreeAll(context);
    delete gSession_;
    gSession_ = nullptr;
    context->session = nullptr;
  }
}

void cleanup(MessageContext* context, TaskState* state) {
  // Standard output stays open for the program's own messages.
  close_job_export_file(context, state);
  try {
    free_settings_and_session(context);
  } catch (...) {
    AddInLogMessageText("%s: Failure during cleanup. Aborted.", 0, gProgramShort);
    CtxPreload_ = nullptr;
    gSession_ = nullptr;
  }
  if (context->target_db != NULLHANDLE) NSFDbClose(context->target_db);
  context->target_db = NULLHANDLE;

  if (context->program_mode == QX_MODE_MONITOR) {
    if (state->single_job) {
      AddInLogMessageText("%s: Monitor process %s shutdown", 0, gProgramShort, context->handled_name);
    } else {
      AddInLogMessageText("%s: Monitor manager shutdown", 0, gProgramShort);
    }
  } else if (state->single_job) {
    AddInLogMessageText("%s: Shutdown after %s completed", 0, gProgramShort, context->handled_name);
  } else {
    AddInLogMessageText("%s: Shutdown", 0, gProgramShort);
  }
  AddInDeleteStatusLine(state->status_line);
}

/* Start-up steps after the status line and the signals; false when the task
 * is to go straight to its cleanup. */
bool start_up(MessageContext* context, TaskState* state, int argc, char* argv[]) {
  if (debug != 0) AddInLogMessageText("%s AddIn %s: %s", 0, gProgramName, QX_TASK_VERSION, kBannerNotice);
  snprintf(stored_quilclient, sizeof stored_quilclient, "%s", "AddIn");
  memset(context, 0, sizeof *context);
  gSession_ = nullptr;
  quil_enabled = 1;

  if (CtxPreload_ == nullptr) {
    auto* record = new (std::nothrow) PreloadContext;
    if (record == nullptr) return false;
    InitializePreloadContext(record, 1);
    CtxPreload_ = record;
  }
  context->msgstore_index = 0;
  context->mailbox_count = QX_MAILBOX_MAX;
  context->preload = CtxPreload_;

  state->multi_process = OSGetEnvironmentLong("QUILMultiProcess");
  if (state->multi_process == 0) AddInLogMessageText("%s: Program started", 0, gProgramShort);

  context->msgstore_db = NULLHANDLE;
  context->log_level = static_cast<WORD>(debug);
  snprintf(context->process_label, sizeof context->process_label, "%s", "AddIn");
  char text[64];
  snprintf(text, sizeof text, "%s: Ready.", gProgramShort);
  AddInSetStatusText(text);

  auto* session = new (std::nothrow) LSXLsiSession;
  if (session == nullptr) {
    AddInLogMessageText("%s: Aborting because OmbrySession could not be created", 0, gProgramName);
    return false;
  }
  session->StartSession();
  context->session = session;
  gSession_ = session;
  session->SetQXNameSpace(nullptr);
  // Spill files of a task killed while it converted: never another live
  // process's (children of a manager share the folder).
  const int stale = MimeRemoveStaleSpillFiles(nullptr);
  if (stale > 0)
    AddInLogMessageText("%s: Removed %d temporary files left by ended processes", 0, gProgramShort, stale);

  if (argc >= 2) {
    state->exit_code = read_task_options(context, state, argc, argv);
    if (state->exit_code != 0) return false;
  }
  if (!state->label_set)
    snprintf(context->handled_name, sizeof context->handled_name, "%s", mode_label(context->program_mode));

  if (state->multi_process == 1 && context->program_mode == QX_MODE_MONITOR && !state->single_job)
    start_monitor_manager(context, state);
  if ((state->multi_process == 0 || state->single_job) && context->program_mode == QX_MODE_MONITOR)
    open_message_stores(context, CtxPreload_);
  return true;
}

}  // namespace

void open_message_stores(MessageContext* context, PreloadContext* record) {
  if (record->message_store_count == 0) return;
  const WORD count = record->message_store_count < QX_MSGSTORE_MAX ? record->message_store_count : QX_MSGSTORE_MAX;
  int opened = 0;
  for (WORD i = 0; i < count; ++i) {
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen(record->message_store_path[i], &db) != NOERROR) {
      context->msgstore_dbs[i] = NULLHANDLE;
      record->message_store_state[i] = 'B';
      continue;
    }
    context->msgstore_dbs[i] = db;
    context->msgstore_index = i;
    context->msgstore_db = db;
    memcpy(context->msgstore_replica, record->message_store_replica[i], sizeof context->msgstore_replica);
    ++opened;
  }
  if (opened == 0) {
    AddInLogMessageText("%s: No valid Message Store databases available. Feature disabled.", 0, gProgramShort);
    record->message_store_count = 0;
  }
}

void run_task_job(MessageContext* context, TaskState* state) {
  STATUS status = NOERROR;
  if (!calendar_export(context)) {
    status = run_job(context, state->job_name);
  } else {
    FILE* file = context->output_file;
    context->output_file = nullptr;
    run_job(context, state->job_name);
    context->output_file = file;
    if (state->multi_process == 0) log_single_process_job(context, state);
    status = run_job(context, state->job_name);
    end_calendar_export(context);
  }
  if (!batch_mode(context)) return;
  state->jobs_run += 1;
  // An mbox or calendar export with no file to write to writes nothing.
  const bool noFile = context->program_mode == QX_MODE_EXPORT &&
                      (context->output_format == 0 || context->output_format == 2) && context->output_file == nullptr;
  if (status != NOERROR || context->error_count > 0 || noFile) state->failed = 1;
  if (context->output_file != nullptr && (fflush(context->output_file) != 0 || ferror(context->output_file))) {
    AddInLogMessageText("%s: Writing the export of '%s' failed: %s", 0, gProgramShort, state->job_name,
                        strerror(errno));
    state->failed = 1;
  }
}

int task_exit_status() { return gExitStatus.load(); }

void end_calendar_export(MessageContext* context) {
  if (context->ics_timezones != nullptr)
    CleanupTimeZones(context->session, static_cast<timezone_ics_info*>(context->ics_timezones));
  context->ics_timezones = nullptr;
  if (context->output_file != nullptr) {
    // No note opened the calendar: the file is still one, and says why
    // it holds nothing.
    if (context->ics_first != 0) {
      ExportEmptyICSHeader(context->output_file);
      context->ics_first = 0;
      AddInLogMessageText("%s: No calendar note was exported: %ld notes skipped, %ld of them calendar notes "
                          "(QUILIncludeCalendarMsgs=0)",
                          0, gProgramShort, (long)context->skipped_count, (long)context->calendar_count);
    }
    fwrite("END:VCALENDAR\n", 1, 14, context->output_file);
    fflush(context->output_file);
  }
}

extern "C" STATUS AddInMain(HMODULE module, int argc, char* argv[]) {
  set_task_program_names();
  debug = static_cast<SWORD>(OSGetEnvironmentLong("QUILDebug"));

  TaskState state;
  memset(&state, 0, sizeof state);
  state.argc = argc;
  state.argv = argv;
  HMODULE defaultModule = 0;
  HSTATUSLINE defaultLine = 0;
  AddInQueryDefaults(&defaultModule, &defaultLine);
  AddInDeleteStatusLine(defaultLine);
  state.status_line = AddInCreateStatusLine("Quillonex");
  AddInSetDefaults(defaultModule, state.status_line);

  gStopSignal = 0;
  gExitStatus.store(0);
  signal_level = OSGetEnvironmentLong("QUILSignalHandling");
  install_signal_handlers(signal_level);

  auto* context = new (std::nothrow) MessageContext;
  if (context == nullptr) {
    AddInDeleteStatusLine(state.status_line);
    gExitStatus.store(QX_EXIT_FAILED);
    return NOERROR;
  }
  if (start_up(context, &state, argc, argv)) main_loop(context, &state, CtxPreload_);
  const bool batch = batch_mode(context);
  cleanup(context, &state);
  delete context;
  if (state.exit_code != 0)
    gExitStatus.store(state.exit_code);
  else if (batch && (state.failed || state.jobs_run == 0))
    gExitStatus.store(QX_EXIT_FAILED);
  return NOERROR;
}
