/*
 * The advisory lock a monitor holds on a mail box while it walks it, so two
 * task processes never release and convert the same held note. The lock is
 * an flock on a file beside the box: the kernel drops it when the process
 * ends in any way, so a killed task never keeps its box locked.
 */
#pragma once

#include "platform/global.h"

class MailBoxLock {
 public:
  enum Result { kLocked, kHeldElsewhere, kUnavailable };

  MailBoxLock() = default;
  MailBoxLock(const MailBoxLock&) = delete;
  MailBoxLock& operator=(const MailBoxLock&) = delete;
  ~MailBoxLock() { release(); }

  /* Takes the lock of the open database without waiting. kUnavailable when
   * the lock file cannot be opened (the caller decides whether to go on). */
  Result acquire(DBHANDLE db);
  /* The same for the lock a monitor child holds on its box for as long as
   * it runs (a file of its own, ".monitor.lock"): a manager that finds it
   * held starts no second child for the box. */
  Result acquireMonitor(DBHANDLE db);
  /* Whether a process holds the monitor lock of the named database: the
   * lock is tried and let go at once. false when it cannot be told. */
  static bool monitorRuns(const char* path);
  void release();

  /* The lock file of a database file: its absolute path and ".lock" (or
   * the suffix given). */
  static bool lockPath(DBHANDLE db, char* path, size_t size, const char* suffix = ".lock");

 private:
  Result acquireFile(DBHANDLE db, const char* suffix);

  int fd_ = -1;
};
