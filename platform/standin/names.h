/*
 * The stand-in's own declarations beside platform/names.h: for tests, tools
 * and the stand-in itself. The product never includes this file.
 */
#pragma once

#include "platform/names.h"

namespace qxp {
/* Path of the directory, relative to the data directory. */
constexpr const char* kDirectoryPath = "names.nsf";
/* Closes the directory that lookups keep open (NotesTerm does so); the next
 * lookup opens it again. */
void closeDirectory();
}  // namespace qxp
