/*
 * The stand-in's own declarations beside platform/compound_text.h: for tests, tools
 * and the stand-in itself. The product never includes this file.
 */
#pragma once

#include "platform/compound_text.h"

namespace qxp {

/* The calls that tests can make fail. */
enum class CompoundTextCall { Create, AddRenderedNote, Close, AddText };

/* Test hook: the next call of that kind fails with status (0 clears it)
 * and does nothing else. */
void failNextCompoundText(CompoundTextCall call, STATUS status);

}  // namespace qxp
