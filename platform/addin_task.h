/*
 * The least of the add-in task calls: the task's status text, and the stop
 * request the server hands a task. The request belongs to one process (the
 * server asks one task to stop): nothing one process sets reaches another,
 * so a server task asked to stop never stops the router's work. Tests set
 * and clear it with qxp::setTerminationRequested.
 */
#pragma once

#include <string>

#include "platform/global.h"

/* Sets the status text of the process's task line (kept, not shown). */
void AddInSetStatusText(const char *text);
/* TRUE once this process has been asked to stop. */
BOOL AddInShouldTerminate(void);

namespace qxp {
void setTerminationRequested(bool requested);
/* The last status text set in this process. */
std::string addInStatusText();
}  // namespace qxp
