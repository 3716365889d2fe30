/*
 * Start-up of the hook library: the process globals, the entry point that
 * the platform calls once per process, the table of Extension Manager hooks
 * and their registration, the exported clean-up, the program-name helpers
 * and the signal handler.
 *
 * Every global here is per process. Start-up and CleanUp run under the
 * process lock (process_lock.h), as does every event, so the globals and the
 * objects they point to are never used by two threads at once.
 */
#pragma once

#include "platform/em.h"
#include "platform/global.h"

class LSXLsiSession;
struct PreloadContext;

/* One row of the hook table; a row without a name ends the table. */
struct ExtensionHookRow {
  WORD event_id;
  WORD flags;                   /* EM_REG_BEFORE or EM_REG_AFTER */
  HEMREGISTRATION handle;       /* filled by EMRegister */
  const char* name;
};

extern ExtensionHookRow ExtensionHookTable[];

extern LONG gHooksRegistered;
extern SWORD debug;             /* QUILDebug; re-read by the handler per mail event */
extern SWORD kittype;           /* 1 client, 2 server */
extern LONG force_rc;           /* QUILForceRC, 725 when absent */
extern char stored_quilclient[256];
extern LONG hooks_accepted;
extern LONG signal_level;
extern SWORD inotes_rendering;
extern LONG mime_rendering;
extern LONG quil_enabled;
extern LONG web_server;
extern LONG quiljournal_override;
extern EMHANDLER gHandlerProc;
extern WORD gRecursionID;
extern LSXLsiSession* gSession_;
extern PreloadContext* CtxPreload_;
extern char gProgramName[];
extern char gProgramShort[];
extern char gStampDate[];

/* The mail layer's version, shown in its banner. */
#define QX_MAIL_VERSION "4.3"

extern "C" {
/* Entered by the platform once per process after loading the library.
 * Returns 0, or the status of the recursion id or of the first failing
 * registration. */
STATUS MainEntryPoint(void);
/* Deregisters the hooks and deletes the session; called by no part of the
 * system, kept for the host. */
void CleanUp(void);
}

/* The type of MainEntryPoint, for hosts that load the library. */
typedef STATUS (*QXMainEntryProc)(void);

int ValidRegisterEntry(int row);
STATUS RegisterEntry(int row);
STATUS DeregisterEntry(int row);

/* The process class for a program name on a kit, or NULL when the process
 * is left alone. */
const char* classify_process(const char* programName, SWORD kitType);

/* The target of /proc/<pid>/exe, at most size - 1 characters; 1, or 0 with
 * an empty buffer when the link cannot be read. */
int QXGetProcessName(char* buffer, int size);
int GetNameOfProcess(char* buffer, int size);
/* The part of path after its last '\\' and then after its last '/'. */
const char* QXFindNameWithoutPath(const char* path);

/* Reads QUILiNotesRendering into inotes_rendering (not "0": on), logging
 * a change when debug is set. */
void read_inotes_rendering();

/* The handler installed for the signals QUILSignalHandling names. */
void QXSignalHandler(int signalNumber);
/* Installs QXSignalHandler for the signals of a QUILSignalHandling level,
 * remembering the action each had before. */
void install_qx_signal_handlers(LONG level);
