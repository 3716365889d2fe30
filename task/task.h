/*
 * The server task qxcorvale: its process globals, the state that its main
 * loop keeps for the run, and the calls between the task's frame (start-up,
 * options, main loop, multi-process mode) and its jobs (mail-box monitoring,
 * release of held mail, batch jobs over databases).
 *
 * The task is one process with one thread. Its MessageContext lives for the
 * whole run; the process globals it shares with the mail layer (debug,
 * stored_quilclient, gSession_, CtxPreload_, gProgramName, gProgramShort,
 * quil_enabled, signal_level) are declared in mail/startup.h.
 */
#pragma once

#include "mail/message_context.h"
#include "mail/preload.h"
#include "platform/addin_task.h"
#include "platform/global.h"
#include "platform/nsfsearch.h"

/* A mail box that does not exist: process_documents in monitor mode turns
 * the open statuses 259 and 546 into this. */
#define QX_STATUS_NO_MAILBOX 11721

/* The numbered mail boxes "mail1.box" to "mail10.box". */
#define QX_MAILBOX_MAX 10

/* Longest job name (database or file of a job) the task keeps; longer
 * command-line words are refused. */
#define QX_JOB_NAME_SIZE 256

/* The extra properties a named job with the htm format hands the pipeline. */
#define QX_HTM_EXTRA_PROPERTIES \
  " FormulaTrue=none ImageMD5AsName=YES AttachmentHandling=DISK ImageHandling=DISK ImageResourceToDisk=Yes "

/* The version shown in the task's banner. */
#define QX_TASK_VERSION "4.3"

/* What AddInMain keeps for the task's run besides the context. */
struct TaskState {
  char job_name[QX_JOB_NAME_SIZE];   /* database or file of the current job; empty for mail-box monitoring */
  int next_argument;                 /* index of the next database name on the command line; 0 = none */
  int single_job;                    /* one action option followed by one word, or -mbox */
  int label_set;                     /* handled_name was set from a name */
  LONG multi_process;                /* QUILMultiProcess at start, then the settings record's value */
  int children[QX_MAILBOX_MAX];      /* child process ids; 0 free, -1 a failed fork */
  WORD child_count;
  HSTATUSLINE status_line;
  int argc;
  char** argv;
  int name_word;                     /* the word being read is the name after -scope: or -mbox */
  int exit_code;                     /* of a command line that stopped the task: QX_EXIT_USAGE or QX_EXIT_FAILED */
  int failed;                        /* a batch job failed, or a note of one */
  int jobs_run;                      /* batch jobs run */
};

/* Exit statuses of a batch run: a job or a note of one failed, or nothing
 * could be done; the command line is wrong. */
#define QX_EXIT_FAILED 1
#define QX_EXIT_USAGE 2

/* ---- The frame (task/addin_main.cpp, task/options.cpp, task/program.cpp) ---- */

extern "C" {
/* The task body; always 0 (its outcome is task_exit_status()). */
STATUS AddInMain(HMODULE module, int argc, char* argv[]);
/* Start of the add-in: returns a 16-bit platform status. */
STATUS NotesMain(int argc, char* argv[]);
}

/* Gives the process globals gProgramName and gProgramShort the task's
 * names ("Quillonex Corvale", "QXCorvale"); AddInMain does it first. */
void set_task_program_names();

/* Whether the task is to stop: the platform asks it to, or SIGTERM or
 * SIGINT arrived (with QUILSignalHandling). Checked after the note in hand. */
bool task_should_stop();

/* Reads the command line into the context and the task state; 0 when the
 * task may run, else the option error has been logged and the task ends
 * without running a job: QX_EXIT_USAGE for a wrong command line,
 * QX_EXIT_FAILED when its work cannot be done. */
int read_task_options(MessageContext* context, TaskState* state, int argc, char* argv[]);

/* The exit status of the last run of AddInMain in this process: 0; for a
 * batch run QX_EXIT_FAILED when a job or a note failed or no job ran; and
 * QX_EXIT_USAGE or QX_EXIT_FAILED when the command line stopped it. */
int task_exit_status();

/* Opens the export file of an mbox or ics job into the context (closing
 * the one before): the job's name with the format's extension in the
 * export directory, else standard output; other formats open none. */
void open_job_export_file(MessageContext* context, const char* job);

/* Opens the configured message-store databases of the settings record into
 * the context: the last one that opens is the current message store; one
 * that does not open is marked 'B'; with none open the feature is switched
 * off for the run. */
void open_message_stores(MessageContext* context, PreloadContext* record);

/* Runs the job of the task state's job name; a calendar export runs twice
 * (first without its file, to collect the time zones) and is ended. A
 * batch job that failed, or one of whose notes failed, marks the state
 * failed. */
void run_task_job(MessageContext* context, TaskState* state);

/* Ends a calendar export after its two runs: frees the collected time
 * zones and closes the calendar in the output file. */
void end_calendar_export(MessageContext* context);

/* ---- The jobs (task/jobs.cpp) ---- */

/* Runs one job: the named database, or the mail boxes when the name has
 * four characters or fewer. The caller ignores the result. */
STATUS run_job(MessageContext* context, const char* jobName);

/* Processes one database: monitoring in program mode 0, a batch scope in
 * the others. 0, the status that ended the job, or QX_STATUS_NO_MAILBOX. */
STATUS process_documents(MessageContext* context, const char* path, const char* extraProperties);

/* ---- Release of held mail (task/release.cpp) ---- */

/* 1 when the open note was held for the task and has now been released in
 * memory (its routing items are back), else 0: the note was not held, or
 * its release could not be written and it keeps its saved items, so that a
 * later cycle tries again. */
int check_routing_state(MessageContext* context, NOTEHANDLE note);

/* Restores the routing items of a held note from the saved ones (or removes
 * them under QUILConflictMethod 1), and only then deletes the saved items.
 * The first failed write is logged and returned, the saved items staying;
 * 0 also for a note without saved items. */
STATUS reset_routing_state(MessageContext* context, NOTEHANDLE note);

/* ---- Document selection (task/selection.cpp) ---- */

/* The monitor's search callback: adds each matching note id to the ID
 * table whose handle param points at. */
STATUS AddIDUniqueQX(void* param, SEARCH_MATCH* match, ITEM_TABLE* summary);

/* 1 when the document is to be skipped (its reason counted in the
 * context), 0 when it goes through the pipeline: in the load and convert
 * modes only rich-text bodies go through; an export passes over calendar
 * and Sametime items unless they are included, and over drafts (no
 * PostedDate) unless drafts are included, in which case is_draft is set. */
int filter_out_document(MessageContext* context, NOTEHANDLE note);

/* The search callback of the all and rule scopes (param: the context, with
 * the database in db_handle): counts deletion stubs, opens each matching
 * note, filters it and hands it to the pipeline. Always 0, so the search
 * runs to its end. */
STATUS process_document_by_noteid(void* param, SEARCH_MATCH* match, ITEM_TABLE* summary);

/* Adds the time zone of the context's note (StartTimeZone, the text after
 * its last '=') to the context's calendar time zones unless one of that
 * name is there. 0. */
STATUS AddToICSTimeZones(MessageContext* context);

/* Helpers of the selection shared with the batch scopes. */
void note_unid_of(const ORIGINATORID& oid, UNIVERSALNOTEID* unid);
/* The Subject (size - 1 characters at most), or missing. */
void read_subject_or(NOTEHANDLE note, char* subject, WORD size, const char* missing);
/* Counts a rich-text body and runs the pipeline on the context's note; a
 * note the pipeline failed on is counted as failed. */
void hand_to_pipeline(MessageContext* context, NOTEHANDLE note);
/* A note the pipeline failed on (nothing of it written): counted among the
 * skipped as an error, and no longer as converted from rich text. */
void count_failed_note(MessageContext* context, bool richText);
/* The line of a document handed on (log level above 1 or report interval
 * 1) and the progress line of every report interval. */
void log_handed_on(MessageContext* context, NOTEHANDLE note);
void log_progress(MessageContext* context);

/* ---- Batch scopes (task/batch.cpp) ---- */

/* Runs the batch scope of the context's scope over an open database with
 * the job's property buffer and extra properties; jobStart is the time the
 * job started. The search's status, the universal-id scope's last status,
 * or 0 / the read error of the view scope. */
STATUS run_batch_scope(MessageContext* context, DBHANDLE db, const char* path, char* properties,
                       char* extraProperties, const TIMEDATE* jobStart);

/* "90 seconds", "2:05 MM:SS" or "1:02:05 HH:MM:SS". */
void format_job_time(LONG seconds, char* text, size_t size);
/* The timing and summary lines of a search or view job that took the
 * given seconds, with the breakdown of its skipped documents. */
void write_job_summary(MessageContext* context, const char* path, LONG seconds);

/* ---- Multi-process mode (task/multi_process.cpp) ---- */

/* The monitor manager: one child per numbered mail box that opens, started
 * with -mbox and the box name. Without any box it monitors "mail.box"
 * itself, as the single process does. */
void start_monitor_manager(MessageContext* context, TaskState* state);
/* The load manager: one child per file after -load (at most ten); loadIndex
 * is the position of -load on the command line. Returns the number of
 * children started. */
int start_load_manager(MessageContext* context, TaskState* state, int loadIndex);
/* One cycle of a child process: its single job. false when the main loop
 * ends (a batch child after its job). */
bool run_child_cycle(MessageContext* context, TaskState* state);
/* One cycle of a manager: reaps ended children, restarts ended monitors,
 * waits a second. false when the main loop ends: no child is alive, or the
 * platform asked the task to stop. */
bool run_manager_cycle(MessageContext* context, TaskState* state);
