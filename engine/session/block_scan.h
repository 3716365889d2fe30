/*
 * The first byte a 16-byte test marks, in a stretch of 16 bytes or more.
 *
 * The byte scans of URLs and text runs test 16 bytes at once. What is left
 * after the last whole block is not stepped through byte by byte: the 16
 * bytes that end at the stretch's end are tested once more, and the marks
 * of those already passed are dropped.
 */
#pragma once

#include <cstddef>

/* The first position from at on, before end, that marks holds, or end:
 * marks(p) answers a bit for each of the 16 bytes from p (bit i for byte
 * p + i). The 16 bytes before end must be readable: end - 16 is at least
 * the start of the caller's stretch. */
template <class Marks>
inline size_t FirstMarkedIn16s(size_t at, size_t end, Marks marks) {
  for (; end - at >= 16; at += 16)
    if (const unsigned m = marks(at) & 0xFFFFu) return at + (size_t)__builtin_ctz(m);
  if (at == end) return end;
  const size_t last = end - 16;
  const unsigned m = (marks(last) & 0xFFFFu) >> (at - last);
  return m != 0 ? at + (size_t)__builtin_ctz(m) : end;
}
