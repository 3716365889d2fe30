/*
 * Formats into a stack buffer first, and again straight into the string only when the text is
 * longer.
 */
#include "engine/session/sprintf.h"

#include <cstdarg>
#include <cstdio>

std::string Sprintf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  char small[1024];
  va_list copy;
  // The first vsnprintf uses up its list, so args stays fresh for a second pass.
  va_copy(copy, args);
  const int n = vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  std::string out;
  if (n < (int)sizeof small) {
    out.assign(small, n < 0 ? 0 : n);
  } else {
    out.resize(n + 1);
    vsnprintf(out.data(), n + 1, fmt, args);
    out.resize(n);
  }
  va_end(args);
  return out;
}
