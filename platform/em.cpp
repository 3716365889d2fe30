/*
 * The Extension Manager registry and event raising (see em.h).
 */
#include "platform/standin/em.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/standin/note_events.h"
#include "platform/standin/nsfnote.h"
#include "platform/standin/osenv.h"

namespace {

// Keeps a process-wide list of hook procedures and calls the matching ones when an event is
// raised. EMRegister accepts only recursion ids already handed out by EMCreateRecursionID, and the
// list and id counters change under gMutex. Registering and deregistering also switch the
// note-open observer on or off, which turns finished opens into after-events. raiseEvent works
// from a copy of the matching entries, so procedures run without gMutex held.
struct Registration {
  HEMREGISTRATION handle;
  WORD eventId;
  DWORD flags;
  EMHANDLER proc;
  WORD recursionId;
};

std::mutex gMutex;
std::vector<Registration> gRegistrations;
HEMREGISTRATION gNextHandle = 1;
WORD gNextRecursionId = 1;
// The sign selects the mode: a positive n fails the next n registrations, a negative one counts up
// towards zero and fails only the registration that finds -1.
std::atomic<int> gFailRegistrations{0};
bool gEnvFailureRead = false;

/* Recursion ids whose procedure is running on this thread. */
thread_local std::vector<WORD> tRunning;

bool runningHere(WORD id) {
  for (WORD r : tRunning)
    if (r == id) return true;
  return false;
}

// Argument order and types must match what procedures read with va_arg, hence the casts to DWORD.
void openObserver(WORD eventId, DBHANDLE hDB, NOTEID noteID, const UNID* unid, DWORD openFlags,
                  NOTEHANDLE* rethNote, STATUS status) {
  NOTEHANDLE none = NULLHANDLE;
  if (rethNote == nullptr) rethNote = &none;  // a refused open still reports a place for the note
  switch (eventId) {
    case EM_NSFNOTEOPEN:
      qxp::raiseEvent(eventId, EM_AFTER, status, (DWORD)hDB, (DWORD)noteID, (DWORD)(openFlags & 0xFFFF), rethNote);
      break;
    case EM_NSFNOTEOPENBYUNID:
      qxp::raiseEvent(eventId, EM_AFTER, status, (DWORD)hDB, unid, (DWORD)(openFlags & 0xFFFF), rethNote);
      break;
    case EM_NSFNOTEOPENEXTENDED:
      qxp::raiseEvent(eventId, EM_AFTER, status, (DWORD)hDB, (DWORD)noteID, openFlags, (DWORD)0, (DWORD)0, rethNote);
      break;
    default:
      break;
  }
}

/* Opens are observed only while something is registered (called with gMutex held). */
void updateObserver() { qxp::setNoteOpenObserver(gRegistrations.empty() ? nullptr : openObserver); }

/* A failure asked for through QX_FAIL_EM_REGISTER=n (the n-th registration of
 * the process fails), for start-up tests that run in a fresh process. */
void readEnvFailure() {
  // Runs under gMutex from EMRegister, so the variable is read once, at the first registration
  // whose arguments pass, and a finished countdown is not armed again.
  if (gEnvFailureRead) return;
  gEnvFailureRead = true;
  const char* value = getenv("QX_FAIL_EM_REGISTER");
  if (value == nullptr || *value == '\0') return;
  long n = strtol(value, nullptr, 10);
  if (n > 0) gFailRegistrations.store(-(int)n);
}

}  // namespace

STATUS EMCreateRecursionID(WORD* retRecursionID) {
  if (retRecursionID == nullptr) return ERR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> lock(gMutex);
  if (gNextRecursionId == 0) return ERR_GENERAL;  // all 65535 given out
  *retRecursionID = gNextRecursionId++;
  return NOERROR;
}

STATUS EMRegister(WORD eventId, DWORD flags, EMHANDLER proc, WORD recursionID, HEMREGISTRATION* retHandle) {
  if (retHandle) *retHandle = 0;
  if (proc == nullptr || retHandle == nullptr || (flags & (EM_REG_BEFORE | EM_REG_AFTER)) == 0)
    return ERR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> lock(gMutex);
  if (recursionID == 0 || recursionID >= gNextRecursionId) return ERR_BAD_ARGUMENT;
  readEnvFailure();
  int fail = gFailRegistrations.load();
  if (fail > 0) {
    gFailRegistrations.store(fail - 1);
    return ERR_GENERAL;
  }
  // With n = 3 the count starts at -3; two registrations succeed, leaving -2 and then -1, and the
  // third resets it to 0 and fails.
  if (fail < 0) {  // countdown to the n-th registration
    gFailRegistrations.store(fail == -1 ? 0 : fail + 1);
    if (fail == -1) return ERR_GENERAL;
  }
  Registration r{gNextHandle++, eventId, flags, proc, recursionID};
  gRegistrations.push_back(r);
  *retHandle = r.handle;
  updateObserver();
  return NOERROR;
}

STATUS EMDeregister(HEMREGISTRATION handle) {
  std::lock_guard<std::mutex> lock(gMutex);
  for (auto it = gRegistrations.begin(); it != gRegistrations.end(); ++it) {
    if (it->handle == handle) {
      gRegistrations.erase(it);
      updateObserver();
      return NOERROR;
    }
  }
  return ERR_BAD_HANDLE;
}

namespace qxp {

// status is a DWORD because va_start needs a last named parameter that default argument promotion
// leaves unchanged.
STATUS raiseEvent(WORD eventId, WORD notificationType, DWORD status, ...) {
  DWORD wanted = notificationType == EM_BEFORE ? EM_REG_BEFORE : EM_REG_AFTER;
  std::vector<Registration> targets;
  {
    // The lock covers only the copying; a procedure that registers or deregisters takes gMutex
    // itself and would deadlock otherwise. Procedures added during the event wait for the next
    // one.
    std::lock_guard<std::mutex> lock(gMutex);
    for (const auto& r : gRegistrations)
      if (r.eventId == eventId && (r.flags & wanted)) targets.push_back(r);
  }
  STATUS result = ERR_EM_CONTINUE;
  va_list args;
  va_start(args, status);
  for (const auto& r : targets) {
    if (runningHere(r.recursionId)) continue;
    {
      // Deregistered by an earlier procedure of this event: skip it.
      std::lock_guard<std::mutex> lock(gMutex);
      bool live = false;
      for (const auto& g : gRegistrations)
        if (g.handle == r.handle) live = true;
      if (!live) continue;
    }
    EMRECORD record;
    record.EId = eventId;
    record.NotificationType = notificationType;
    record.Status = (STATUS)status;
    // Reading arguments advances a va_list, so each procedure gets a fresh copy, paired with the
    // va_end after the call.
    va_copy(record.Ap, args);
    // Marks the id as running for events raised inside the procedure; nested calls push and pop in
    // stack order.
    tRunning.push_back(r.recursionId);
    STATUS st;
    {
      // One look at notes.ini per event: its procedures' many lookups then
      // cost no system call each.
      SettingsSnapshot settings;
      st = r.proc(&record);
    }
    tRunning.pop_back();
    va_end(record.Ap);
    // The first status other than ERR_EM_CONTINUE ends the event, and later procedures are not
    // called.
    if (st != ERR_EM_CONTINUE) {
      result = st;
      break;
    }
  }
  va_end(args);
  return result;
}

STATUS raiseMailBoxUpdate(NOTEHANDLE hNote, WORD updateFlags) {
  return raiseEvent(EM_NSFNOTEUPDATEMAILBOX, EM_BEFORE, NOERROR, (DWORD)hNote, (DWORD)updateFlags);
}

STATUS raiseMailSend(NOTEHANDLE hNote, WORD mailFlags, BOOL* retNoteChanged) {
  // Procedures write through a pointer to this local, so the caller's output may be null and reads
  // FALSE when no procedure sets it.
  BOOL changed = FALSE;
  STATUS st = raiseEvent(EM_MAILSENDNOTE, EM_BEFORE, NOERROR, (DWORD)hNote, (void*)nullptr, (DWORD)mailFlags, &changed);
  if (retNoteChanged) *retNoteChanged = changed;
  return st;
}

size_t emRegistrationCount() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gRegistrations.size();
}

std::vector<EMRegistrationRow> emRegistrations() {
  std::lock_guard<std::mutex> lock(gMutex);
  std::vector<EMRegistrationRow> rows;
  for (const auto& r : gRegistrations) rows.push_back({r.eventId, r.flags, r.recursionId});
  return rows;
}

// Negative input becomes 0, since a negative count would start the countdown mode; 0 also cancels
// a pending failure.
void failNextEMRegistrations(int n) { gFailRegistrations.store(n > 0 ? n : 0); }

}  // namespace qxp
