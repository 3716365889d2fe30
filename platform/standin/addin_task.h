/*
 * The stand-in's own declarations beside platform/addin_task.h: for tests, tools
 * and the stand-in itself. The product never includes this file.
 */
#pragma once

#include <string>

#include "platform/addin_task.h"

namespace qxp {
/* Raises (true) or withdraws (false) this process's stop request. */
void setTerminationRequested(bool requested);
/* Raises this process's stop request; async-signal-safe. */
void raiseStopRequest();
/* Removes any stop request for this process id (one an earlier process of
 * the same id left behind, or this process's own at exit). */
void removeStopRequest();
/* The path of the stop-request file of a process. */
std::string stopRequestPath(long pid);
/* The last status text set in this process. */
std::string addInStatusText();
/* Idle delays take this many milliseconds instead of what is asked; a
 * negative value restores the asked length. QX_IDLE_DELAY_MS sets it for a
 * program run in its own process. */
void setIdleDelayOverride(long milliseconds);
/* The next call of the named start-up function returns status (0: none). */
void failStartupCall(const std::string &name, STATUS status);
}  // namespace qxp
