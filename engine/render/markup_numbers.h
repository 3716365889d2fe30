/*
 * Numbers as the markup writes them: the texts printf gives for %d, %u,
 * %02x and %W.Pf, made by hand, and texts joined from pieces as "%s%s..."
 * joins them. A page writes hundreds of them (colours, font sizes, cell
 * widths and paddings), and parsing the format string each time cost more
 * than the markup around the number.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace markupnumbers {

/* A number's text, NUL-ended, with its length. */
struct text {
  static constexpr size_t kRoom = 64;
  char bytes[kRoom];
  size_t size = 0;

  operator std::string_view() const { return {bytes, size}; }
  const char* c_str() const { return bytes; }
};

/* Each writes its text at out (no NUL) and returns the end. putDecimal
 * needs 21 bytes, putHex2 17, putFixed text::kRoom. */
char* putDecimal(char* out, long long value);           /* %lld */
char* putUnsigned(char* out, unsigned long long value); /* %llu */
/* %0*llu: zeros in front up to width digits (at most 20). */
char* putUnsignedPadded(char* out, unsigned long long value, int width);
char* putHex2(char* out, unsigned value);               /* %02x */
/* %*.*f of width and precision: exact (the rounding of the value's binary
 * form, ties to even, a minus before a negative zero) for magnitudes below
 * 1e12 and precisions up to 6; others, and widths past 32, are printf's
 * own text, cut to the room. */
char* putFixed(char* out, double value, int width, int precision);

text decimal(long long value);
text fixed(double value, int width, int precision);
/* "#rrggbb" and "rgb(r,g,b)", as "#%02x%02x%02x" and "rgb(%d,%d,%d)". */
text hexColour(unsigned red, unsigned green, unsigned blue);
text rgbColour(int red, int green, int blue);

/* n bytes from from to to, which do not overlap: the short pieces of
 * markup without a call. */
inline void copyPiece(char* to, const char* from, size_t n) {
  if (n > 16) {
    memcpy(to, from, n);
  } else if (n >= 8) {
    uint64_t head, tail;
    memcpy(&head, from, 8);
    memcpy(&tail, from + n - 8, 8);
    memcpy(to, &head, 8);
    memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    memcpy(&head, from, 4);
    memcpy(&tail, from + n - 4, 4);
    memcpy(to, &head, 4);
    memcpy(to + n - 4, &tail, 4);
  } else if (n != 0) {
    // One to three bytes: the first, the middle and the last cover them.
    const char first = from[0], middle = from[n / 2], last = from[n - 1];
    to[0] = first;
    to[n / 2] = middle;
    to[n - 1] = last;
  }
}

/* n bytes from from to to, which do not overlap, as copyPiece copies them;
 * up to 128 bytes (a span's opening, a link's start) also without a call:
 * the first and the last blocks of sixteen that cover them, every load
 * made before the first store. */
inline void copyMarkup(char* to, const char* from, size_t n) {
  if (n <= 16 || n > 128) {
    copyPiece(to, from, n);
    return;
  }
  // Blocks of sixteen held as vectors stay in registers.
  typedef char block __attribute__((vector_size(16)));
  block h0, h1, h2, h3, t0, t1, t2, t3;
  memcpy(&h0, from, 16);
  memcpy(&t0, from + n - 16, 16);
  if (n > 32) {
    memcpy(&h1, from + 16, 16);
    memcpy(&t1, from + n - 32, 16);
    if (n > 64) {
      memcpy(&h2, from + 32, 16);
      memcpy(&h3, from + 48, 16);
      memcpy(&t2, from + n - 48, 16);
      memcpy(&t3, from + n - 64, 16);
      memcpy(to + 32, &h2, 16);
      memcpy(to + 48, &h3, 16);
      memcpy(to + n - 48, &t2, 16);
      memcpy(to + n - 64, &t3, 16);
    }
    memcpy(to + 16, &h1, 16);
    memcpy(to + n - 32, &t1, 16);
  }
  memcpy(to, &h0, 16);
  memcpy(to + n - 16, &t0, 16);
}

/* The pieces one after the other at out, of room bytes: what
 * snprintf(out, room, "%s%s...", ...) leaves there (cut to the room,
 * NUL-ended) and returns, the length of the whole. */
size_t join(char* out, size_t room, std::initializer_list<std::string_view> pieces);

}  // namespace markupnumbers
