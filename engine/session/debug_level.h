/*
 * The engine's trace level, read from notes.ini.
 */
#pragma once

#include "platform/global.h"

/* notes.ini QuilDebug (0 when absent, kept within 0..65535), also stored in
 * the process global debug_level. */
WORD CheckDebugLevel();
