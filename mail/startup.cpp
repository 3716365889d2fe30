/*
 * Start-up of the hook library: MainEntryPoint classifies the process by
 * its program name, registers the event handler for the hooks that suit it
 * and creates the process's engine session and settings record. CleanUp
 * undoes the registration and the session.
 */
#include "mail/startup.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "mail/em_handler.h"
#include "mail/preload.h"
#include "mail/process_lock.h"
#include "platform/addin.h"
#include "platform/osenv.h"
#include "qxplenimar/lsxsessi.h"

// Walks one table of hooks both to register and to remove them, and keeps the process-wide
// switches that steer this. The settings are read first, because the kit number and the program
// name together decide whether the process gets a class; without one, start-up ends before it
// touches signals, hooks or session. For an accepted process the rows are tested against the
// program name up to the nameless row, and EMRegister leaves a handle in the row, where removal
// later finds it. The session and the settings record are made only after the registration loop
// has succeeded.
ExtensionHookRow ExtensionHookTable[] = {
    {EM_NSFNOTEOPEN, EM_REG_AFTER, 0, "EM_NSFNOTEOPEN"},
    {EM_NSFNOTEOPENBYUNID, EM_REG_AFTER, 0, "EM_NSFNOTEOPENBYUNID"},
    {EM_NSFNOTEOPENEXTENDED, EM_REG_AFTER, 0, "EM_NSFNOTEOPENEXTENDED"},
    {EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, 0, "EM_NSFNOTEUPDATEMAILBOX"},
    {EM_MAILSENDNOTE, EM_REG_BEFORE, 0, "EM_MAILSENDNOTE"},
    {0, 0, 0, nullptr},
};

LONG gHooksRegistered = 0;
SWORD debug = 0;
SWORD kittype = 0;
LONG force_rc = 0;
char stored_quilclient[256] = "";
// Becomes 1 once the process has a class, before any hook is registered. CleanUp does nothing
// while it is 0.
LONG hooks_accepted = 0;
LONG signal_level = 0;
SWORD inotes_rendering = 0;
// Starts at 1, so a first read that leaves rendering on is no change and logs nothing.
LONG mime_rendering = 1;
LONG quil_enabled = 1;
LONG web_server = 0;
LONG quiljournal_override = 0;
EMHANDLER gHandlerProc = nullptr;
WORD gRecursionID = 0;
LSXLsiSession* gSession_ = nullptr;
PreloadContext* CtxPreload_ = nullptr;
char gProgramName[] = "Quillonex Plenimar";
char gProgramShort[] = "QXPlenimar";
char gStampDate[] = "QuillonexStamp";

// Only the first character counts: "01" turns the switch off and "no" turns it on, while an absent
// setting means off. The old value is compared before it is overwritten, so repeated calls log
// changes only.
void read_inotes_rendering() {
  char value[8];
  const SWORD inotes =
      (OSGetEnvironmentString("QUILiNotesRendering", value, sizeof value) && value[0] != '0') ? 1 : 0;
  if (debug && inotes != inotes_rendering)
    AddInLogMessageText(inotes ? "%s: iNotes MIME rendering enabled" : "%s: iNotes MIME rendering disabled", 0,
                        gProgramName);
  inotes_rendering = inotes;
}

namespace {

#define QX_KIT_CLIENT 1
#define QX_KIT_SERVER 2
#define QX_PROGRAM_NAME_SIZE 1024

const char banner_notice[] = "rich-text mail is converted to MIME as it leaves this process";

/* A notes.ini number given as text of at most four characters. */
LONG env_decimal(const char* key, LONG absent) {
  // Room for four characters and the terminator. Text that is no number reads as 0 through atol,
  // while absent is returned only when the key is not found.
  char text[5];
  if (!OSGetEnvironmentString(key, text, sizeof text)) return absent;
  return atol(text);
}

/* QUILForceRC, 725 when absent. The answer 0 makes the router delete the
 * message, so a value that is not a decimal number of at most four
 * characters (empty, a word, a typo) counts as absent and is logged once,
 * instead of being read as 0. */
LONG read_force_rc() {
  // Larger than the four characters accepted, so that an overlong value can be recognised and
  // shown in the log instead of passing as a shorter number.
  char text[64] = "";
  if (!OSGetEnvironmentString("QUILForceRC", text, sizeof text)) return ERR_EM_CONTINUE;
  const char* digits = text[0] == '-' ? text + 1 : text;
  const size_t length = strlen(text);
  // The sign counts towards the four characters: "-725" passes and gives -725, "-7250" has five
  // and is refused, and a lone "-" fails because no digit follows it.
  bool number = digits[0] != '\0' && length <= 4;
  for (const char* c = digits; number && *c != '\0'; ++c) number = *c >= '0' && *c <= '9';
  if (number) return atol(text);
  AddInLogMessageText("%s: QUILForceRC='%s' is not a number; taken as absent (%d)", 0, gProgramName, text,
                      static_cast<int>(ERR_EM_CONTINUE));
  return ERR_EM_CONTINUE;
}

bool contains(const char* text, const char* part) { return strstr(text, part) != nullptr; }

/* The program name of this process, read afresh. */
void current_program_name(char* buffer, int size, const char** name) {
  // The name returned points into buffer, so the caller must keep buffer alive as long as it uses
  // the name.
  QXGetProcessName(buffer, size);
  *name = QXFindNameWithoutPath(buffer);
}

void read_rendering_switches(const char* programName) {
  char value[8];
  read_inotes_rendering();

  // Needs kittype to be set already: a client kit turns rendering off whatever the setting says.
  // Otherwise only a value that begins with 0 does so, and an absent setting leaves rendering on.
  const bool off = (OSGetEnvironmentString("QUILOutboundRendering", value, sizeof value) && value[0] == '0') ||
                   kittype == QX_KIT_CLIENT;
  if (off) {
    if (mime_rendering == 1)
      AddInLogMessageText("%s: Outbound MIME rendering disabled%s", 0, gProgramName,
                          kittype == QX_KIT_CLIENT ? " on client" : "");
    mime_rendering = 0;
  } else {
    if (mime_rendering == 0) AddInLogMessageText("%s: Outbound MIME rendering enabled", 0, gProgramName);
    mime_rendering = 1;
  }
}

void show_banner(const char* programName) {
  if (!debug) return;
  char local[QX_MESSAGE_BUFFER_SIZE];
  if (contains(programName, "lnotes")) {
    // Start-up shows the banner before it creates the session, so on that path the local buffer is
    // used. Either buffer must hold QX_MESSAGE_BUFFER_SIZE bytes, the limit given to snprintf.
    char* text = gSession_ != nullptr ? gSession_->message1 : local;
    snprintf(text, QX_MESSAGE_BUFFER_SIZE, "%s %s: %s", gProgramName, QX_MAIL_VERSION, banner_notice);
    OmbryPostMessage(text);
  } else if (debug > 1) {
    AddInLogMessageText("%s %s: %s", 0, gProgramName, QX_MAIL_VERSION, banner_notice);
  }
}

void make_settings_record() {
  if (CtxPreload_ != nullptr) return;
  auto* record = new (std::nothrow) PreloadContext;
  if (record == nullptr) return;
  // The record is initialised before the global points to it, so CtxPreload_ is either null or a
  // finished record. When memory runs out it stays null and start-up still reports success.
  InitializePreloadContext(record, 1);
  CtxPreload_ = record;
}

}  // namespace

// The first match wins, so the order matters: on a server kit a name with both "router" and
// "server" is a Router. "http" and "notes2" are accepted on whatever kit, the other names only on
// their own. A server name containing "st" in either case fails the Server test but can still
// match a later one.
const char* classify_process(const char* name, SWORD kitType) {
  const bool server = kitType == QX_KIT_SERVER;
  const bool client = kitType == QX_KIT_CLIENT;
  if (server && contains(name, "router")) return "Router";
  if (server && contains(name, "server") && strcasestr(name, "st") == nullptr) return "Server";
  if (contains(name, "http")) return "HTTP";
  if (server && contains(name, "traveler")) return "Traveler";
  if (contains(name, "notes2")) return "Xpages";
  if (client && contains(name, "lnotes")) return "Client";
  return nullptr;
}

int QXGetProcessName(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  char link[64];
  snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(getpid()));
  // readlink writes no terminator; the size less one keeps a byte free for the one added below.
  const ssize_t n = readlink(link, buffer, static_cast<size_t>(size - 1));
  if (n < 0) {
    buffer[0] = '\0';
    return 0;
  }
  buffer[n] = '\0';
  return 1;
}

int GetNameOfProcess(char* buffer, int size) { return QXGetProcessName(buffer, size); }

// Returns a pointer into path, not a copy. For "a\b/router" the first step leaves "b/router" and
// the second "router"; a path without separators comes back whole.
const char* QXFindNameWithoutPath(const char* path) {
  const char* name = path;
  if (const char* backslash = strrchr(name, '\\')) name = backslash + 1;
  if (const char* slash = strrchr(name, '/')) name = slash + 1;
  return name;
}

int ValidRegisterEntry(int row) {
  // Recomputed on each call as a side effect. It ends as 0 only for a name that contains "lnotes"
  // and none of "http", "traveler", "notes2" or "server".
  web_server = 1;
  const ExtensionHookRow& entry = ExtensionHookTable[row];
  if (entry.name == nullptr) return 0;
  char buffer[QX_PROGRAM_NAME_SIZE];
  const char* name = nullptr;
  current_program_name(buffer, sizeof buffer, &name);

  int valid;
  // These processes take the three note-open hooks as well as the two mail hooks; every other
  // process takes the mail hooks alone.
  if (contains(name, "http") || contains(name, "traveler") || contains(name, "notes2")) {
    valid = entry.event_id == EM_NSFNOTEOPEN || entry.event_id == EM_NSFNOTEOPENBYUNID ||
            entry.event_id == EM_NSFNOTEOPENEXTENDED || entry.event_id == EM_NSFNOTEUPDATEMAILBOX ||
            entry.event_id == EM_MAILSENDNOTE;
  } else {
    valid = entry.event_id == EM_NSFNOTEUPDATEMAILBOX || entry.event_id == EM_MAILSENDNOTE;
    if (contains(name, "lnotes") && !contains(name, "server")) web_server = 0;
  }
  if (valid && debug > 2) AddInLogMessageText("Registering %s in process %s", 0, entry.name, name);
  return valid;
}

STATUS RegisterEntry(int row) {
  // A row that does not suit the process counts as success, so the start-up loop goes on to the
  // next row.
  if (!ValidRegisterEntry(row)) return NOERROR;
  ExtensionHookRow& entry = ExtensionHookTable[row];
  return EMRegister(entry.event_id, entry.flags, gHandlerProc, gRecursionID, &entry.handle);
}

STATUS DeregisterEntry(int row) {
  if (!ValidRegisterEntry(row)) return NOERROR;
  ExtensionHookRow& entry = ExtensionHookTable[row];
  // A row that a failed start-up never reached has nothing to undo.
  if (entry.handle == 0) return NOERROR;
  const STATUS st = EMDeregister(entry.handle);
  // Cleared only on success, so a failed removal keeps its handle for another try and a removed
  // row is not deregistered twice.
  if (st == NOERROR) entry.handle = 0;
  return st;
}

extern "C" STATUS MainEntryPoint(void) {
  QXProcessLockGuard lock;
  if (gHooksRegistered) return NOERROR;
  // Set before the work begins, so a later call returns NOERROR at once, whatever the outcome of
  // the first.
  gHooksRegistered = 1;

  debug = static_cast<SWORD>(OSGetEnvironmentLong("QUILDebug"));
  kittype = static_cast<SWORD>(OSGetEnvironmentLong("KitType"));
  force_rc = read_force_rc();

  char buffer[QX_PROGRAM_NAME_SIZE];
  const char* programName = nullptr;
  current_program_name(buffer, sizeof buffer, &programName);
  if (debug > 1) AddInLogMessageText("%s: Extension-Manager Init for '%s'...", 0, gProgramName, programName);

  snprintf(stored_quilclient, sizeof stored_quilclient, "%s", "NONE");
  const char* processClass = classify_process(programName, kittype);
  if (processClass == nullptr) {
    hooks_accepted = 0;
    if (debug > 1)
      AddInLogMessageText("%s: Extension-Manager for '%s' excluded on %s", 0, gProgramName, programName,
                          kittype == QX_KIT_SERVER   ? "server"
                          : kittype == QX_KIT_CLIENT ? "client"
                                                     : "unrecognized");
    return NOERROR;
  }
  snprintf(stored_quilclient, sizeof stored_quilclient, "%s", processClass);

  // Read only after the process has been accepted, so an excluded host keeps its own signal
  // actions.
  signal_level = env_decimal("QUILSignalHandling", 0);
  if (signal_level > 0) install_qx_signal_handlers(signal_level);

  read_rendering_switches(programName);
  show_banner(programName);
  hooks_accepted = 1;

  char dataDirectory[MAXPATH + 1] = "";
  if (OSGetDataDirectory(dataDirectory) == 0 || dataDirectory[0] == '\0') {
    AddInLogMessageText("%s: Cannot read Notes directory location", 0, gProgramName);
    return NOERROR;
  }

  // The handler and the recursion id must both be in place before the loop, since RegisterEntry
  // passes them to EMRegister for each row.
  gHandlerProc = EMHandlerProc;
  STATUS st = EMCreateRecursionID(&gRecursionID);
  if (debug > 1 || st != NOERROR)
    AddInLogMessageText("%s: Recursion id is %ld", st, gProgramName, static_cast<long>(gRecursionID));
  // Stops at the first failing row and keeps its status for the return. Rows registered before it
  // hold their handles, which CleanUp can still use.
  for (int row = 0; st == NOERROR && ExtensionHookTable[row].name != nullptr; ++row) st = RegisterEntry(row);
  if (st != NOERROR) {
    AddInLogMessageText("%s: General Error Initializing Extension Manager", st, gProgramName);
    return st;
  }
  if (debug > 1) AddInLogMessageText("%s: Extension-Manager Init for '%s' successful", 0, gProgramName, programName);

  if (gSession_ == nullptr) {
    LSXLsiSession* session = new (std::nothrow) LSXLsiSession;
    if (session == nullptr) return NOERROR;
    session->StartSession();
    gSession_ = session;
    quiljournal_override = 0;
    // Decided only when the session is created: the setting must be above 0, the kit a server and
    // the program a router or server.
    if (OSGetEnvironmentLong("QUILJournalingOverride") > 0 && kittype == QX_KIT_SERVER &&
        (contains(programName, "router") || contains(programName, "server")))
      quiljournal_override = 1;
  }
  gSession_->SetQXNameSpace(nullptr);
  make_settings_record();
  return NOERROR;
}

extern "C" void CleanUp(void) {
  QXProcessLockGuard lock;
  if (!hooks_accepted) return;
  // Hooks go before the session, so that no event arrives through them after the session is
  // deleted. Rows with no handle are skipped, which lets this run after a partial start-up.
  for (int row = 0; ExtensionHookTable[row].name != nullptr; ++row) DeregisterEntry(row);
  delete gSession_;
  gSession_ = nullptr;
}
