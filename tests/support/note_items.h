/*
 * Test support: reading what a note holds under an item name, and the
 * HTML of a MIME part as printed.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/standin/nsf.h"

namespace qxtest {

/* Every value of the name in the note, in order, type word included. */
std::vector<std::vector<BYTE>> ItemValues(NOTEHANDLE note, const char* name);

/* The same values without their type words, as byte strings. */
std::vector<std::string> ItemValueBytes(NOTEHANDLE note, const char* name);

/* HTML as the cleaner printed it into a MIME part, with each line break and
 * the indent after it made one blank and none left after "=": an attribute
 * wrapped onto the next line reads as written. */
std::string UnwrappedHTML(const std::string& printed);

}  // namespace qxtest
