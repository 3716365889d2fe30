/*
 * The stand-in's own declarations beside platform/composite.h: for tests, tools
 * and the stand-in itself. The product never includes this file.
 */
#pragma once

#include "platform/composite.h"
#include "platform/standin/nsfitem.h"

namespace qxp {
/* The next n OLE calls fail with ERR_GENERAL and change nothing. */
void failNextOLECalls(int n);
}  // namespace qxp
