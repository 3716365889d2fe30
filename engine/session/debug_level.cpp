/*
 * The engine's trace level (debug_level), refreshed from notes.ini by the
 * renderers and importers at each entry.
 */
#include "engine/session/debug_level.h"

#include "platform/osenv.h"
#include "qxplenimar/lsxsessi.h"

WORD debug_level;

WORD CheckDebugLevel() {
  long level = OSGetEnvironmentLong("QuilDebug");
  // A negative or oversized setting must not turn into the loudest level.
  if (level < 0) level = 0;
  if (level > 0xFFFF) level = 0xFFFF;
  debug_level = (WORD)level;
  return debug_level;
}
