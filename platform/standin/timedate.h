/*
 * The stand-in's own declarations beside platform/timedate.h: for tests, tools
 * and the stand-in itself. The product never includes this file.
 */
#pragma once

#include "platform/timedate.h"

namespace qxp {
/* Test hooks: fix the process's zone (TIME.zone convention) and DST, and the
 * clock ("now" as a TIMEDATE); clearOverrides returns to the real ones. */
void setTimeZoneOverride(int zone, int dst);
void setClockOverride(const TIMEDATE& now);
void clearTimeOverrides();
}  // namespace qxp
