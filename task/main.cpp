/*
 * The program's entry: starts the platform's runtime, runs the add-in and
 * shuts the runtime down again. A failure to start is shown on standard
 * error, since the server's log may not be there yet, with its status, and
 * ends the program with exit status 1: the status itself does not fit an
 * exit status (the shell keeps only its low 8 bits, so 512 would read as
 * success).
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/addin_task.h"
#include "task/task.h"

namespace {

/* The task's command line, for --help and -h. */
const char kHelp[] =
    "Usage: qxcorvale [OPTION...] [DATABASE...]\n"
    "The server task: with no action option it monitors the mail boxes for held\n"
    "mail; with one it runs a batch job over the databases named after it.\n"
    "  -dir:DIR           output directory of an export (made when missing)\n"
    "  -bcc:ADDRESS       blind-copy address\n"
    "  -fmt:FORMAT        export format: mbox, eml, ics, htm or mht\n"
    "  -jrn:N             journal header level (0 to 3)\n"
    "  -sendto:ADDRESS    address that -forward sends to\n"
    "  -targetdb:DB       database that -archive copies into\n"
    "  -scope:WORD [NAME] documents of a batch job: all, rule NAME, view NAME,\n"
    "                     folder NAME or unid UNID (before the action option)\n"
    "  -archive           copy the documents into the -targetdb: database\n"
    "  -convert           convert the documents\n"
    "  -export            export the documents (to standard output or -dir:)\n"
    "  -forward           forward the documents to the -sendto: address\n"
    "  -load              load the files named after it\n"
    "  -mbox [MAILBOX]    monitor one mail box (default MAIL.BOX)\n"
    "  -dTEXT             monitor mode; the pipeline's output goes to TEXT\n"
    "  -vVIEW             view or folder of a view-scope job\n"
    "  -start:N           start after N documents\n"
    "  -skip:existing     skip documents whose export file exists\n"
    "  -max:N             at most N documents (100 when N is left out)\n"
    "  -rN                report progress every N documents\n"
    "  -h, --help         this text (the task does not start)\n"
    "Options are read in order; case does not matter. The data directory is\n"
    "QX_DATA_DIRECTORY, else $HOME/.qxplenimar/data; the task logs to log.txt\n"
    "there. Exit status: 0 after a run; 1 when the task could not start, or when\n"
    "a batch job or a note of one failed or no job could run; 2 when the command\n"
    "line is wrong (an unknown option, or one placed where it is not used).\n";

bool asksForHelp(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) return true;
  return false;
}

/* A failed start: its text and status on standard error, unless the
 * platform has shown it already. */
int failedStart(STATUS status, const char* text) {
  if ((status & STS_DISPLAYED) == 0)
    fprintf(stderr, "qxcorvale: cannot start: %s (status %u)\n", text[0] != '\0' ? text : "failure",
            (unsigned)ERR(status));
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (asksForHelp(argc, argv)) {
    errno = 0;
    fputs(kHelp, stdout);
    if (fflush(stdout) == 0 && !ferror(stdout)) return 0;
    fprintf(stderr, "qxcorvale: --help: cannot write standard output: %s\n", strerror(errno != 0 ? errno : EIO));
    return 1;
  }
  char message[256] = "";
  STATUS status = NotesInitExtended(argc, argv);
  if (status != NOERROR) {
    NotesSDKMAINInitError(status, message, 255);
    return failedStart(status, message);
  }
  status = NotesSDKMAINCommandLineBegin(argc, argv, &argc, &argv);
  if (status != NOERROR) {
    NotesSDKMAINInitError(status, message, 255);
    NotesTerm();
    return failedStart(status, message);
  }
  status = NotesSDKMAINInit(reinterpret_cast<void*>(&main), argc, argv, 0, 0);
  if (status != NOERROR) {
    NotesSDKMAINInitError(status, message, 255);
    NotesSDKMAINCommandLineEnd();
    NotesTerm();
    return failedStart(status, message);
  }
  status = NotesMain(argc, argv);
  if (status != NOERROR) NotesSDKMAINError(status, message, 255);
  NotesSDKMAINCommandLineEnd();
  NotesTerm();
  return status == NOERROR ? task_exit_status() : failedStart(status, message);
}
