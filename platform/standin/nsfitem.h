/*
 * The stand-in's own declarations beside platform/nsfitem.h: for tests, tools
 * and the stand-in itself. The product never includes this file.
 */
#pragma once

#include "platform/nsfitem.h"
#include "platform/standin/nsfnote.h"

namespace qxp {
/* Test hook: the next write of an item of this name (any case) through
 * NSFItemAppend, NSFItemSetText, NSFItemSetNumber, NSFItemSetTime or the
 * text-list setters fails with status, leaving the note as it was. An empty name
 * clears the hook. */
void failNextItemWrite(const char* name, STATUS status);
}  // namespace qxp
