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

void AddInLogMessageText(const char* format, STATUS status, ...)
    __attribute__((format(printf, 1, 3)));

