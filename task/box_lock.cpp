/*
 * The mail-box lock (box_lock.h). The lock file is a separate file: the
 * database's own file is never opened here, because closing any descriptor
 * of it would drop the storage layer's record locks in this process.
 */
#include "task/box_lock.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/nsfdb.h"

bool MailBoxLock::lockPath(DBHANDLE db, char* path, size_t size, const char* suffix) {
  char expanded[MAXPATH] = "";
  if (NSFDbPathGet(db, nullptr, expanded) != NOERROR || expanded[0] == '\0') return false;
  const int n = snprintf(path, size, "%s%s", expanded, suffix);
  return n > 0 && static_cast<size_t>(n) < size;
}

MailBoxLock::Result MailBoxLock::acquire(DBHANDLE db) { return acquireFile(db, ".lock"); }

MailBoxLock::Result MailBoxLock::acquireMonitor(DBHANDLE db) { return acquireFile(db, ".monitor.lock"); }

bool MailBoxLock::monitorRuns(const char* path) {
  DBHANDLE db = NULLHANDLE;
  if (path == nullptr || NSFDbOpen(path, &db) != NOERROR) return false;
  MailBoxLock probe;
  const bool held = probe.acquireMonitor(db) == kHeldElsewhere;
  probe.release();
  NSFDbClose(db);
  return held;
}

MailBoxLock::Result MailBoxLock::acquireFile(DBHANDLE db, const char* suffix) {
  release();
  char path[MAXPATH + 16];
  if (!lockPath(db, path, sizeof path, suffix)) return kUnavailable;
  const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return kUnavailable;
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const bool busy = errno == EWOULDBLOCK;
    close(fd);
    return busy ? kHeldElsewhere : kUnavailable;
  }
  fd_ = fd;
  return kLocked;
}

void MailBoxLock::release() {
  if (fd_ < 0) return;
  // Closing the only descriptor drops the lock; the file stays for the
  // next walk.
  close(fd_);
  fd_ = -1;
}
