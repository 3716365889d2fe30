/*
 * The platform log (AddInLogMessageText).
 *
 * A line is formatted like printf; a non-zero status appends ": " and the
 * status's text. The line goes, in one append, to "log.txt" in the data
 * directory (with a time stamp in front) and to standard error. Tests can
 * capture lines instead of (or besides) writing them.
 */
#pragma once

#include <functional>
#include <string>

#include "platform/global.h"

#define QX_LOG_FILE_NAME "log.txt"

/* Called as AddInLogMessageText(format, status, ...). A STATUS is promoted
 * when it is the last named parameter before "...", and va_start after such
 * a parameter is undefined; so the call goes to a function whose last named
 * parameter is a DWORD. Callers write the platform's call as it stands and
 * keep printf's format checks. */
void qxAddInLogMessageText(const char* format, DWORD status, ...) __attribute__((format(printf, 1, 3)));
#define AddInLogMessageText(format, status, ...) \
  qxAddInLogMessageText((format), (DWORD)(status) __VA_OPT__(, ) __VA_ARGS__)

