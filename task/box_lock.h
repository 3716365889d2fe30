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
  void release();

  /* The lock file of a database file: its absolute path and ".lock". */
  static bool lockPath(DBHANDLE db, char* path, size_t size);

 private:
  int fd_ = -1;
};
