/*
 * The process lock of the mail layer.
 *
 * The platform calls the hooks from several threads at once, while the
 * engine session, the settings record and the process globals are one per
 * process and unlocked. Every event holds this lock while its handler runs,
 * and so do start-up and CleanUp. It is recursive: a call that comes back
 * into the library on a thread that already holds it (a hook that raises
 * another event there, CleanUp from inside an event) goes on instead of
 * waiting for itself.
 */
#pragma once

#include <mutex>

std::recursive_mutex& qx_process_lock();

/* Holds the process lock for its own lifetime. */
class QXProcessLockGuard {
 public:
  QXProcessLockGuard() : guard_(qx_process_lock()) {}

 private:
  std::lock_guard<std::recursive_mutex> guard_;
};
