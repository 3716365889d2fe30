/*
 * The MIME writer's free functions: the default output callback of the
 * piece entry points, and the test faults of the writer.
 */
#pragma once

#include "platform/global.h"

class OmbryRTChunk;

/* Appends the text to the session cache "ActOnText" (kind 0) when the chunk
 * and its session exist; 0. */
WORD ActOnGenerateMIMEForRTItem(OmbryRTChunk* chunk, const char* text, WORD length);

/* Tests only: the n-th next part-item append (n > 0), or the n-th next
 * rendering, of note output fails as if the platform refused it; 0 turns
 * the fault off. */
void SetMimeWriterFaultsForTests(int failPartAppend, int failRendering);
