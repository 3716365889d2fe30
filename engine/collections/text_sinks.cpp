/*
 * Two text sinks in the collection's ActOnText form: one collects rendered
 * pieces in the session's cache "ActOnText" (read back and cleaned up by
 * whoever installed it), the other in the session's fixed overflow area,
 * without allocating.
 */
#include <cstring>

#include "engine/session/lsxsessi.h"
#include "qxplenimar/collection.h"

namespace {

/* Most bytes the overflow area holds; a position past it marks it full. */
constexpr size_t kOverflowFill = 65340;
constexpr size_t kOverflowFull = 65342;
static_assert(kOverflowFull < QX_EXPORT_OVERFLOW_SIZE, "the full mark lies inside the area");

}  // namespace

WORD ActOnTextGenerateMIME(OmbryCollection* collection, const char* text, WORD length) {
  if (collection == nullptr || collection->Session == nullptr || text == nullptr) return 0;
  collection->Session->CopyToCachedStuff(length, "ActOnText", text, 0);
  return 0;
}

WORD OverflowActOnText(OmbryCollection* collection, const char* text, WORD length) {
  if (text == nullptr || length == 0 || collection == nullptr || collection->Session == nullptr) return 0;
  _internal_SESS* state = collection->Session->internal;
  if (state == nullptr) return 0;
  char* start = state->export_overflow;
  if (state->export_overflow_position == nullptr) state->export_overflow_position = start;
  char* at = state->export_overflow_position;
  const bool inside = at >= start && at < start + kOverflowFill + 1;
  if (inside && (size_t)(at - start) + length <= kOverflowFill) {
    // A JSON string's opening quote, escaped, is left out at the start.
    if (at == start && length > 1 && text[0] == '\\' && text[1] == '"') {
      text += 2;
      length -= 2;
    }
    memcpy(at, text, length);
    at += length;
    *at = '\0';
    state->export_overflow_position = at;
  } else {
    state->export_overflow_position = start + kOverflowFull;
  }
  return 0;
}
