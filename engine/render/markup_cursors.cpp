/*
 * The markup cursors: three write positions of a conversion record (the
 * attribute and style side buffers, and the output buffer's write
 * position), the small family of writers that write at them, the tag
 * builders, and the room check with the flush that every writer of the
 * output buffer goes through.
 *
 * Writers check room before they write. A side buffer keeps what fits; the
 * output buffer is flushed when the run streams its output, and otherwise a
 * text that does not fit is not written at all and the writer answers 263.
 */
#include <cstdio>
#include <cstring>

#include "engine/render/markup_numbers.h"
#include "engine/render/xmlwalk.h"
#include "platform/status.h"

namespace {

struct area {
  char** cursor;
  char* start;
  char* end; /* one past the buffer */
};

bool cursorArea(xmlproperties_info* r, WORD cursor, area* a) {
  if (r == nullptr) return false;
  switch (cursor) {
    case 1:
      *a = {&r->cursor1, r->side_buffer1, r->side_buffer1 + XML_SIDE_BUFFER_SIZE};
      break;
    case 2:
      *a = {&r->cursor2, r->side_buffer2, r->side_buffer2 + XML_SIDE_BUFFER_SIZE};
      break;
    case 3:
      if (r->buffer == nullptr || r->capacity == 0) return false;
      *a = {&r->write_position, r->buffer, r->buffer + r->capacity};
      break;
    default:
      return false;
  }
  // A cursor not yet set, or outside its buffer, starts at the buffer.
  if (*a->cursor == nullptr || *a->cursor < a->start || *a->cursor >= a->end) *a->cursor = a->start;
  return true;
}

/* The end of the NUL-terminated text at p, never past the buffer. Most
 * often p is at its end already. */
char* textEnd(char* p, const char* end) { return *p == '\0' ? p : p + strnlen(p, (size_t)(end - p - 1)); }

/* Room for n bytes and a NUL at *at. In the output buffer a full buffer is
 * flushed when the run streams, which moves *at to the write position the
 * sink leaves; a stay writer's text then starts there. */
STATUS roomAt(xmlproperties_info* r, WORD cursor, area* a, char** at, size_t n) {
  if ((size_t)(a->end - *at) > n) return NOERROR;
  if (cursor != 3) return ERR_MEMORY;
  STATUS st = EnsureXMLRoom(r, (DWORD)n);
  if (st != NOERROR) return st;
  *at = r->write_position;
  return NOERROR;
}

/* Writes n bytes (and a NUL) at p; a side buffer keeps what fits. */
STATUS writeAt(xmlproperties_info* r, WORD cursor, area* a, char* p, const char* text, size_t n, bool shift) {
  STATUS st = roomAt(r, cursor, a, &p, n);
  if (st != NOERROR) {
    if (cursor == 3) return st;
    n = (size_t)(a->end - p - 1);
  }
  memmove(p, text, n);
  p[n] = '\0';
  if (shift) *a->cursor = p + n;
  else if (cursor == 3) *a->cursor = p;
  return st;
}

STATUS formatAt(xmlproperties_info* r, WORD cursor, bool shift, const char* format, va_list args) {
  area a;
  if (format == nullptr || !cursorArea(r, cursor, &a)) return NOERROR;
  va_list again;
  va_copy(again, args);
  const int n = vsnprintf(nullptr, 0, format, args);
  if (n < 0) {
    va_end(again);
    return NOERROR;
  }
  char* p = *a.cursor;
  STATUS st = roomAt(r, cursor, &a, &p, (size_t)n);
  if (st != NOERROR && cursor == 3) {
    va_end(again);
    return st;
  }
  vsnprintf(p, (size_t)(a.end - p), format, again);
  va_end(again);
  if (shift) *a.cursor = textEnd(p, a.end);
  else if (cursor == 3) *a.cursor = p;
  return st;
}

STATUS catAt(xmlproperties_info* r, WORD cursor, const char* text, bool shift) {
  area a;
  if (text == nullptr || !cursorArea(r, cursor, &a)) return NOERROR;
  char* p = textEnd(*a.cursor, a.end);
  const size_t n = strlen(text);
  STATUS st = roomAt(r, cursor, &a, &p, n);
  if (st != NOERROR && cursor == 3) return st;
  // After a flush the text of the cursor went with it: the append starts
  // at the write position.
  if (!shift && cursor == 3) *a.cursor = p;
  const size_t fits = st == NOERROR ? n : (size_t)(a.end - p - 1);
  memmove(p, text, fits);
  p[fits] = '\0';
  if (shift) *a.cursor = p + fits;
  return st;
}

}  // namespace

STATUS EnsureXMLRoom(xmlproperties_info* r, DWORD n) {
  if (r == nullptr || r->buffer == nullptr || r->capacity == 0) return ERR_MEMORY;
  char* const end = r->buffer + r->capacity;
  if (r->write_position == nullptr || r->write_position < r->buffer || r->write_position >= end)
    r->write_position = r->buffer + MeasureXMLText(r);
  r->write_position = textEnd(r->write_position, end);
  if ((DWORD)(end - r->write_position) > n) return NOERROR;
  if (r->flush_size == 0) return ERR_MEMORY;
  STATUS st = FlushXMLPending(r);
  if (st != NOERROR) return st;
  r->write_position = textEnd(r->buffer + MeasureXMLText(r), end);
  return (DWORD)(end - r->write_position) > n ? NOERROR : ERR_MEMORY;
}

namespace {

/* AppendXMLText past its common case: a long text, or a write position
 * that is not the text's end or has no room behind it. Kept apart so that
 * the common case saves no registers. */
__attribute__((noinline)) STATUS appendLong(xmlproperties_info* r, const char* text, DWORD n) {
  char* p = r != nullptr && r->buffer != nullptr ? r->write_position : nullptr;
  if (p != nullptr && p >= r->buffer && p < r->buffer + r->capacity && *p == '\0' &&
      (DWORD)(r->buffer + r->capacity - p) > n) {
    memcpy(p, text, n);
    r->write_position = p + n;
    r->write_position[0] = '\0';
    return NOERROR;
  }
  STATUS st = EnsureXMLRoom(r, n);
  if (st != NOERROR) return st;
  memcpy(r->write_position, text, n);
  r->write_position += n;
  *r->write_position = '\0';
  return NOERROR;
}

}  // namespace

STATUS AppendXMLText(xmlproperties_info* r, const char* text, DWORD n) {
  // Mostly a tag, a span's opening or a few characters, at a write
  // position that is the text's end with room behind it: what EnsureXMLRoom
  // finds then without a flush.
  if (n <= 128 && r != nullptr && r->buffer != nullptr) {
    char* p = r->write_position;
    if (p != nullptr && p >= r->buffer && p < r->buffer + r->capacity && *p == '\0' &&
        (DWORD)(r->buffer + r->capacity - p) > n) {
      markupnumbers::copyMarkup(p, text, n);
      p[n] = '\0';
      r->write_position = p + n;
      return NOERROR;
    }
  }
  return appendLong(r, text, n);
}

STATUS CloseXMLAutoLink(xmlproperties_info* r) {
  if (r == nullptr || r->link_start == nullptr || r->buffer == nullptr) return NOERROR;
  char* const end = r->buffer + r->capacity;
  char* start = r->link_start;
  r->link_start = nullptr;
  if (start < r->buffer || start >= end) return NOERROR;
  char* p = textEnd(r->write_position != nullptr && r->write_position >= r->buffer && r->write_position < end
                        ? r->write_position
                        : r->buffer,
                    end);
  if (start > p) return NOERROR;
  const size_t address = (size_t)(p - start);
  // The address is written once more as the link's text; without room for
  // it the link gets no text rather than overrunning the buffer.
  const size_t whole = 2 + address + 4;
  if ((size_t)(end - p) > whole) {
    memcpy(p, "\">", 2);
    memmove(p + 2, start, address);
    memcpy(p + 2 + address, "</a>", 5);
    r->write_position = p + whole;
    return NOERROR;
  }
  if ((size_t)(end - p) > 6) {
    memcpy(p, "\"></a>", 7);
    r->write_position = p + 6;
    return NOERROR;
  }
  return ERR_MEMORY;
}

STATUS FlushXMLPending(xmlproperties_info* r) {
  if (r == nullptr || r->buffer == nullptr) return ERR_BAD_ARGUMENT;
  ++r->flush_calls;
  CloseXMLAutoLink(r);
  // A sink with no destination keeps the text where it is: flushing it
  // again would translate and wrap the same text twice.
  if (!XMLFlushDelivers(r, 0)) return NOERROR;
  return FlushXMLOutput(r, 0);
}

STATUS strcat_stay(xmlproperties_info* r, WORD cursor, const char* text) { return catAt(r, cursor, text, false); }

STATUS strcat_shift(xmlproperties_info* r, WORD cursor, const char* text) {
  // Mostly the output buffer's write position is the text's end with room
  // behind it: what catAt finds then.
  if (cursor == 3 && text != nullptr && r != nullptr && r->buffer != nullptr) {
    char* p = r->write_position;
    char* const end = r->buffer + r->capacity;
    if (p != nullptr && p >= r->buffer && p < end && *p == '\0') {
      const size_t n = strlen(text);
      if ((size_t)(end - p) > n) {
        memmove(p, text, n);
        p[n] = '\0';
        r->write_position = p + n;
        return NOERROR;
      }
    }
  }
  return catAt(r, cursor, text, true);
}

STATUS strcpy_stay(xmlproperties_info* r, WORD cursor, const char* text) {
  area a;
  if (text == nullptr || !cursorArea(r, cursor, &a)) return NOERROR;
  return writeAt(r, cursor, &a, *a.cursor, text, strlen(text), false);
}

STATUS strcpy_shift(xmlproperties_info* r, WORD cursor, const char* text) {
  area a;
  if (text == nullptr || !cursorArea(r, cursor, &a)) return NOERROR;
  return writeAt(r, cursor, &a, *a.cursor, text, strlen(text), true);
}

namespace {

/* strncpy at the cursor: n bytes, zero-padded after a shorter text and
 * without a terminator after a longer one (the byte after them is that of
 * the buffer, never past it). */
STATUS ncpyAt(xmlproperties_info* r, WORD cursor, const char* text, WORD n, bool shift) {
  area a;
  if (text == nullptr || !cursorArea(r, cursor, &a)) return NOERROR;
  char* p = *a.cursor;
  STATUS st = roomAt(r, cursor, &a, &p, n);
  size_t count = n;
  if (st != NOERROR) {
    if (cursor == 3) return st;
    count = (size_t)(a.end - p - 1);
  }
  strncpy(p, text, count);
  if (shift) *a.cursor = textEnd(p, a.end);
  else if (cursor == 3) *a.cursor = p;
  return st;
}

}  // namespace

STATUS strncpy_stay(xmlproperties_info* r, WORD cursor, const char* text, WORD n) {
  return ncpyAt(r, cursor, text, n, false);
}

STATUS strncpy_shift(xmlproperties_info* r, WORD cursor, const char* text, WORD n) {
  return ncpyAt(r, cursor, text, n, true);
}

STATUS sprintf_stay(xmlproperties_info* r, WORD cursor, const char* format, ...) {
  va_list args;
  va_start(args, format);
  STATUS st = formatAt(r, cursor, false, format, args);
  va_end(args);
  return st;
}

STATUS sprintf_shift(xmlproperties_info* r, WORD cursor, const char* format, ...) {
  va_list args;
  va_start(args, format);
  STATUS st = formatAt(r, cursor, true, format, args);
  va_end(args);
  return st;
}

STATUS resetXMLCursorArea(xmlproperties_info* r, WORD cursor, DWORD length) {
  area a;
  if (!cursorArea(r, cursor, &a)) return NOERROR;
  const DWORD size = (DWORD)(a.end - a.start);
  const DWORD limit = cursor == 3 ? XML_BUFFER_SIZE : XML_SIDE_BUFFER_SIZE;
  *a.cursor = a.start;
  if (length >= 1 && length <= limit) {
    memset(a.start, 0, length < size ? length : size);
  } else {
    a.start[0] = '\0';
  }
  if (cursor == 3) {
    r->used_length = 0;
    r->known_length = 0;
  }
  return NOERROR;
}

STATUS CombineXMLTagSimple(xmlproperties_info* r, const char* name, const char* attributes, const char* style,
                           LONG selfClosing) {
  if (r == nullptr || name == nullptr || name[0] == '\0') return NOERROR;
  const bool hasAttributes = attributes != nullptr && attributes[0] != '\0';
  const bool hasStyle = style != nullptr && style[0] != '\0';
  const bool slash = selfClosing && r->markup_mode != XML_MODE_HTML;
  const std::initializer_list<std::string_view> pieces = {"<",
                                                          name,
                                                          hasAttributes ? " " : "",
                                                          hasAttributes ? attributes : "",
                                                          hasStyle ? " style=\"" : "",
                                                          hasStyle ? style : "",
                                                          hasStyle ? "\"" : "",
                                                          slash ? "/>" : ">"};
  size_t n = 0;
  for (const std::string_view piece : pieces) n += piece.size();
  STATUS st = EnsureXMLRoom(r, (DWORD)n);
  if (st != NOERROR) return st;
  markupnumbers::join(r->write_position, n + 1, pieces);
  r->write_position += n;
  return NOERROR;
}

STATUS CombineXMLTag(xmlproperties_info* r, const char* name, WORD kind) {
  if (r == nullptr || name == nullptr || name[0] == '\0') return NOERROR;
  // The side buffers always end inside themselves.
  r->side_buffer1[XML_SIDE_BUFFER_SIZE - 1] = '\0';
  r->side_buffer2[XML_SIDE_BUFFER_SIZE - 1] = '\0';
  const char* attributes = r->side_buffer1;
  const char* style = r->side_buffer2;
  const bool hasAttributes = attributes[0] != '\0';
  const bool hasStyle = style[0] != '\0';
  const char* close = kind == 1 ? (r->markup_mode == XML_MODE_HTML ? ">" : "/>") : ">";
  const bool empty = kind == 2;
  const std::initializer_list<std::string_view> pieces = {"<",
                                                          name,
                                                          hasAttributes ? " " : "",
                                                          attributes,
                                                          hasStyle ? " style=\"" : "",
                                                          style,
                                                          hasStyle ? "\"" : "",
                                                          close,
                                                          empty ? "</" : "",
                                                          empty ? name : "",
                                                          empty ? ">" : ""};
  size_t n = 0;
  for (const std::string_view piece : pieces) n += piece.size();
  STATUS st = EnsureXMLRoom(r, (DWORD)n);
  if (st != NOERROR) return st;
  markupnumbers::join(r->write_position, n + 1, pieces);
  r->write_position += n;
  return NOERROR;
}

STATUS AddEndingXMLTag(xmlproperties_info* r, const char* name) {
  if (r == nullptr || name == nullptr || name[0] == '\0') return NOERROR;
  const size_t n = strlen(name) + 3;
  STATUS st = EnsureXMLRoom(r, (DWORD)n);
  if (st != NOERROR) return st;
  markupnumbers::join(r->write_position, n + 1, {"</", name, ">"});
  r->write_position += n;
  return NOERROR;
}
