/*
 * A hook library for tests of the platform side: its MainEntryPoint
 * registers one procedure for the five mail and open events, which writes
 * one line per event to testhook.log in the data directory and answers with
 * notes.ini TestHookAnswer (read for every event; 725 when absent).
 *
 * Per event the line holds the record (event, notification, status), the
 * arguments read in their order, the Subject read through the note handle
 * (so the handle is usable here), and whether the procedure was entered
 * again on its own thread. Mail events mark the note (item TestHookSeen);
 * 83 also sets the caller's note-changed flag. Open events open the same
 * note again from inside, which must not call this procedure again on the
 * same thread. Entry and exit lines tell whether events overlapped. With
 * TestHookConflict=1 the hook saves the note of a 164 through a handle of
 * its own first, so that the router's save finds it changed.
 */
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/standin/em.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osenv.h"

namespace {

WORD gRecursion = 0;
HEMREGISTRATION gHandles[5];
int gRegistered = 0;
std::atomic<int> gInside{0};
thread_local int tDepth = 0;

void record(const std::string& line) {
  std::string path = qxp::dataDirectory() + "/testhook.log";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  std::string text = line + "\n";
  ssize_t n = write(fd, text.data(), text.size());
  (void)n;
  close(fd);
}

std::string subjectOf(NOTEHANDLE note) {
  char buf[256] = "";
  if (note == NULLHANDLE) return "(none)";
  NSFItemGetText(note, "Subject", buf, sizeof buf);
  return buf;
}

void reopen(DBHANDLE db, NOTEID id, const UNID* unid) {
  NOTEHANDLE again = NULLHANDLE;
  STATUS st = unid ? NSFNoteOpenByUNID(db, unid, 0, &again) : NSFNoteOpen(db, id, 0, &again);
  if (st == NOERROR) NSFNoteClose(again);
}

STATUS hook(EMRECORD* r) {
  long tid = static_cast<long>(syscall(SYS_gettid));
  bool overlap = gInside.fetch_add(1) != 0;
  ++tDepth;
  char head[160];
  snprintf(head, sizeof head, "event=%u type=%u status=%u tid=%ld depth=%d overlap=%d", r->EId, r->NotificationType,
           r->Status, tid, tDepth, overlap ? 1 : 0);
  std::string line = head;
  STATUS answer = OSGetEnvironmentString("TestHookAnswer", nullptr, 0) ? (STATUS)OSGetEnvironmentLong("TestHookAnswer")
                                                                         : ERR_EM_CONTINUE;
  char args[200] = "";
  switch (r->EId) {
    case EM_NSFNOTEOPEN:
    case EM_NSFNOTEOPENEXTENDED: {
      DBHANDLE db = va_arg(r->Ap, DWORD);
      NOTEID id = va_arg(r->Ap, DWORD);
      DWORD flags = va_arg(r->Ap, DWORD);
      if (r->EId == EM_NSFNOTEOPENEXTENDED) {
        va_arg(r->Ap, DWORD);
        va_arg(r->Ap, DWORD);
      }
      NOTEHANDLE note = *va_arg(r->Ap, NOTEHANDLE*);
      snprintf(args, sizeof args, " note=%X flags=%X subject=%s", id, flags, subjectOf(note).c_str());
      reopen(db, id, nullptr);
      break;
    }
    case EM_NSFNOTEOPENBYUNID: {
      DBHANDLE db = va_arg(r->Ap, DWORD);
      const UNID* unid = va_arg(r->Ap, const UNID*);
      DWORD flags = va_arg(r->Ap, DWORD);
      NOTEHANDLE note = *va_arg(r->Ap, NOTEHANDLE*);
      snprintf(args, sizeof args, " unid=%.8X flags=%X subject=%s", unid ? unid->Note.Innards[0] : 0, flags,
               subjectOf(note).c_str());
      if (unid) reopen(db, 0, unid);
      break;
    }
    case EM_NSFNOTEUPDATEMAILBOX: {
      NOTEHANDLE note = va_arg(r->Ap, DWORD);
      DWORD flags = va_arg(r->Ap, DWORD);
      snprintf(args, sizeof args, " flags=%X subject=%s", flags, subjectOf(note).c_str());
      NSFItemSetText(note, "TestHookSeen", "164", 3);
      if (OSGetEnvironmentLong("TestHookConflict") == 1) {
        // Another writer saves the note first, as a second process would.
        DBHANDLE db = NULLHANDLE;
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_DB, &db);
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NOTEHANDLE other = NULLHANDLE;
        if (NSFNoteOpen(db, id, 0, &other) == NOERROR) {
          NSFItemSetText(other, "TestHookConflict", "1", 1);
          NSFNoteUpdate(other, 0);
          NSFNoteClose(other);
        }
      }
      break;
    }
    case EM_MAILSENDNOTE: {
      NOTEHANDLE note = va_arg(r->Ap, DWORD);
      va_arg(r->Ap, void*);
      DWORD flags = va_arg(r->Ap, DWORD);
      BOOL* changed = va_arg(r->Ap, BOOL*);
      snprintf(args, sizeof args, " flags=%X subject=%s", flags, subjectOf(note).c_str());
      NSFItemSetText(note, "TestHookSeen", "83", 2);
      if (changed) *changed = TRUE;
      break;
    }
  }
  usleep(200);  // long enough for events that are not kept apart to meet
  --tDepth;
  gInside.fetch_sub(1);
  record(line + args + " answer=" + std::to_string(answer));
  return answer;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) STATUS MainEntryPoint() {
  if (gRecursion) return NOERROR;
  // The name the process runs under, as the platform's libraries see it.
  char exe[1024];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  exe[n > 0 ? n : 0] = '\0';
  const char* base = strrchr(exe, '/');
  printf("testhook: process %s\n", base ? base + 1 : exe);
  fflush(stdout);
  STATUS st = EMCreateRecursionID(&gRecursion);
  const WORD after[] = {EM_NSFNOTEOPEN, EM_NSFNOTEOPENBYUNID, EM_NSFNOTEOPENEXTENDED};
  const WORD before[] = {EM_NSFNOTEUPDATEMAILBOX, EM_MAILSENDNOTE};
  for (WORD e : after)
    if (st == NOERROR && (st = EMRegister(e, EM_REG_AFTER, hook, gRecursion, &gHandles[gRegistered])) == NOERROR)
      ++gRegistered;
  for (WORD e : before)
    if (st == NOERROR && (st = EMRegister(e, EM_REG_BEFORE, hook, gRecursion, &gHandles[gRegistered])) == NOERROR)
      ++gRegistered;
  return st;
}

/* Deregisters every row (tests that load the library into their own
 * process). */
extern "C" __attribute__((visibility("default"))) STATUS CleanUp() {
  STATUS st = NOERROR;
  while (gRegistered > 0) {
    STATUS s = EMDeregister(gHandles[--gRegistered]);
    if (st == NOERROR) st = s;
  }
  return st;
}
