/*
 * The procedure that the library registers for every hook, and the
 * handler body it runs.
 */
#pragma once

#include "platform/em.h"

extern "C" {
/* Registered for every row of the hook table: holds the process lock while
 * the handler body runs, so no two events of the process overlap. */
STATUS EMHandlerProc(EMRECORD* record);
}

/* The handler body, run under the process lock: decides what an event does
 * and returns the status for the platform. */
STATUS run_em_event_handler(EMRECORD* record);
