/*
 * The least of the add-in task calls: a status text and a stop request,
 * both of this process only.
 */
#include "platform/addin_task.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<bool> gStopRequested{false};
std::mutex gStatusMutex;
std::string gStatusText;

}  // namespace

void AddInSetStatusText(const char *text) {
  std::lock_guard<std::mutex> lock(gStatusMutex);
  gStatusText = text ? text : "";
}

BOOL AddInShouldTerminate(void) { return gStopRequested.load() ? TRUE : FALSE; }

namespace qxp {

void setTerminationRequested(bool requested) { gStopRequested.store(requested); }

std::string addInStatusText() {
  std::lock_guard<std::mutex> lock(gStatusMutex);
  return gStatusText;
}

}  // namespace qxp
