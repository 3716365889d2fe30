/*
 * A handler body for tests: records the entry and exit of every event in
 * the file named by QX_EVENT_RECORD, one line each, and passes the event
 * on with 725. It dwells a little inside so that events that are not kept
 * apart would overlap, and writes "overlap" when one enters while another
 * is inside.
 */
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "mail/em_handler.h"

namespace {

std::atomic<int> gInside{0};

int record_file() {
  static const int fd = [] {
    const char* path = getenv("QX_EVENT_RECORD");
    return path != nullptr ? open(path, O_WRONLY | O_CREAT | O_APPEND, 0600) : -1;
  }();
  return fd;
}

void write_line(const char* what, WORD event) {
  char line[96];
  const int n = snprintf(line, sizeof line, "%s %u %ld\n", what, static_cast<unsigned>(event),
                         static_cast<long>(syscall(SYS_gettid)));
  if (record_file() >= 0 && write(record_file(), line, static_cast<size_t>(n)) < 0) return;
}

}  // namespace

STATUS run_em_event_handler(EMRECORD* record) {
  const WORD event = record != nullptr ? record->EId : 0;
  write_line("enter", event);
  if (gInside.fetch_add(1) != 0) write_line("overlap", event);
  usleep(300);
  gInside.fetch_sub(1);
  write_line("exit", event);
  return ERR_EM_CONTINUE;
}
