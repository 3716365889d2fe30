/*
 * The add-in task calls and the start-up of a task program.
 *
 * Status lines: a task has one default status line; AddInSetStatusText sets
 * the text of the current default line (kept, not shown; tests read the
 * latest text with qxp::addInStatusText).
 *
 * Stop requests: the server asks one task process to stop. The request is a
 * file in the data directory named by the process id ("qxstop.<pid>"), so an
 * operator or a test can raise it from outside, and it belongs to that
 * process alone: the router simulator and every other process look only for
 * their own. qxp::raiseStopRequest raises one from inside the process and is
 * safe to call from a signal handler.
 *
 * Program start-up (NotesInitExtended ... NotesTerm): NotesInitExtended
 * checks that the data directory exists. Tests make any one of these calls
 * fail with qxp::failStartupCall, or, for a program run in its own process,
 * with the environment variable QX_FAIL_STARTUP="<call name>:<status>".
 */
#pragma once

#include <string>

#include "platform/global.h"

/* A module (the task program) and a status line. */
typedef DWORD HMODULE;
typedef DWORD HSTATUSLINE;

/* Creates a status line for the named task; 0 when none can be made. */
HSTATUSLINE AddInCreateStatusLine(const char *taskName);
/* Deletes a status line; the default line becomes none when it is deleted. */
void AddInDeleteStatusLine(HSTATUSLINE line);
/* The module and the default status line of the process. */
void AddInQueryDefaults(HMODULE *module, HSTATUSLINE *line);
/* Makes the line the default one for the module. */
void AddInSetDefaults(HMODULE module, HSTATUSLINE line);
/* Sets the text of the default status line (kept, not shown). */
void AddInSetStatusText(const char *text);
/* TRUE once a stop request for this process exists. */
BOOL AddInShouldTerminate(void);
/* Sleeps for the given milliseconds (tests shorten it); returns non-zero at
 * once, or as soon as one is raised, when a stop request exists, else 0. */
STATUS AddInIdleDelay(DWORD milliseconds);

/* Start-up of a task program. Each returns 0 or a status. */
STATUS NotesInitExtended(int argc, char *argv[]);
STATUS NotesSDKMAINCommandLineBegin(int argc, char *argv[], int *retArgc, char ***retArgv);
STATUS NotesSDKMAINInit(void *mainProc, int argc, char *argv[], DWORD reserved1, DWORD reserved2);
void NotesSDKMAINCommandLineEnd(void);
/* The message of a start-up failure (at most length - 1 characters) and the
 * value the program returns for it: the status's error code. */
int NotesSDKMAINInitError(STATUS status, char *buffer, WORD length);
/* The message of a failure of the task body (at most length - 1
 * characters); returns its length. */
int NotesSDKMAINError(STATUS status, char *buffer, WORD length);
void NotesTerm(void);
STATUS AddInSDKInit(int argc, char *argv[]);
STATUS NotesInitModule(HMODULE *module, void *reserved1, void *reserved2);
/* Ends the add-in; returns the status it is given. */
STATUS AddInSDKTerm(STATUS status);

