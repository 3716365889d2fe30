/*
 * The process lock (see process_lock.h).
 */
#include "mail/process_lock.h"

std::recursive_mutex& qx_process_lock() {
  // Made on first use and never destroyed, so a hook still running while
  // the process exits finds it intact.
  static auto* lock = new std::recursive_mutex;
  return *lock;
}
