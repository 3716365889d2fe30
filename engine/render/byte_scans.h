/*
 * Byte scans of the renderer that run on the processor's vector path
 * (AVX2, SSE2 or plain loops), with the path a parameter so that each can
 * be run and compared with the others. Every path gives the same answer;
 * the renderer passes the process's path (ProcessVectorPath).
 */
#pragma once

#include "engine/session/vector_path.h"
#include "platform/global.h"

/* Whether the n bytes at text are all printable ASCII (0x20 to 0x7E),
 * tab, LF or CR: such text translates to itself in every character set
 * that keeps ASCII. */
bool PlainAsciiOn(VectorPath path, const char* text, DWORD n);

/* The first byte from p on (before end) that a URL cannot take into an
 * href as it stands ("&", a quote, "<", ">", "\\", a blank), or end. */
const char* NextHrefSpecialOn(VectorPath path, const char* p, const char* end);
