/*
 * The stand-in's own declarations beside platform/osenv.h: for tests, tools
 * and the stand-in itself. The product never includes this file.
 */
#pragma once

#include <string>

#include "platform/osenv.h"

namespace qxp {
/* While one lives on a thread, that thread's settings lookups look at
 * notes.ini at their first lookup only and take every later value from what
 * was read then (or since, by another thread): a lookup costs no system
 * call. An Extension Manager event runs its procedures inside one, so an
 * event sees the settings as they stood when it first looked; the next
 * event sees every change made meanwhile. Nested ones count as one. */
class SettingsSnapshot {
 public:
  SettingsSnapshot();
  ~SettingsSnapshot();
  SettingsSnapshot(const SettingsSnapshot&) = delete;
  SettingsSnapshot& operator=(const SettingsSnapshot&) = delete;
};
/* The data directory as a string (no trailing '/'). */
std::string dataDirectory();
/* Path of notes.ini in the data directory. */
std::string notesIniPath();
}  // namespace qxp
