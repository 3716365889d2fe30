/*
 * The stand-in's own declarations beside platform/addin.h: for tests, tools
 * and the stand-in itself. The product never includes this file.
 */
#pragma once

#include <functional>
#include <string>

#include "platform/addin.h"

namespace qxp {
/* Receives each log line (without time stamp or newline). Pass an empty
 * function to stop capturing. */
void setLogCapture(std::function<void(const std::string&)> sink);
/* Turns the standard-error copy of log lines on or off (on by default). */
void setLogToStderr(bool on);
/* Turns the log file on or off (on by default). */
void setLogToFile(bool on);
}  // namespace qxp
