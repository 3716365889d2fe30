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

/* Quoted-printable's copy of the run of bytes it writes as they are
 * (printable ASCII but "=" and "F") from t[i] on, before L, to out from
 * *n (advanced), as much as the room bytes of out take; an "=" of the text
 * on the way (not one before a line end) may be written as its escape
 * "=3D". Returns where it stopped: L, a byte it does not copy, or where
 * the room ran out (*full when that byte would have been copied). Bytes
 * of out from *n up to room may be written over; none past it. */
DWORD CopyQpPlainRunOn(VectorPath path, const BYTE* t, DWORD i, DWORD L, char* out, DWORD* n, DWORD room,
                       bool* full);

/* The first byte of s (n bytes) from run on, before end, that the text
 * writer cannot copy as it stands where no address starts: printable ASCII
 * but '"', "&", "-", "<" and ">", and a blank when blanksPlain; with
 * singleBlanks also a blank that another byte but a blank follows. end
 * when there is none. The behind bytes before s are text and may be read. */
DWORD PlainTextEndOn(VectorPath path, const char* s, DWORD run, DWORD end, DWORD n, bool blanksPlain,
                     bool singleBlanks, DWORD behind);
