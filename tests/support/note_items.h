/*
 * Test support: reading what a note holds under an item name.
 */
#pragma once

#include <vector>

#include "platform/nsf.h"

namespace qxtest {

/* Every value of the name in the note, in order, type word included. */
std::vector<std::vector<BYTE>> ItemValues(NOTEHANDLE note, const char* name);

}  // namespace qxtest
