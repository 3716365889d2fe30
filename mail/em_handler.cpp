/*
 * The registered procedure: one event at a time per process.
 */
#include "mail/em_handler.h"

#include "mail/process_lock.h"

extern "C" STATUS EMHandlerProc(EMRECORD* record) {
  QXProcessLockGuard lock;
  return run_em_event_handler(record);
}
