/*
 * The hand-made number texts of the markup (markup_numbers.h).
 */
#include "engine/render/markup_numbers.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace markupnumbers {

namespace {

const char kHexDigits[] = "0123456789abcdef";

/* "00" to "99", one after the other. */
struct digit_pairs {
  char pairs[200] = {};
  constexpr digit_pairs() {
    for (int i = 0; i < 100; ++i) {
      pairs[2 * i] = (char)('0' + i / 10);
      pairs[2 * i + 1] = (char)('0' + i % 10);
    }
  }
};
constexpr digit_pairs kDigitPairs;
constexpr uint64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
constexpr int kExactPrecision = 6;
constexpr int kExactWidth = 32;
constexpr double kExactBelow = 1e12;

/* printf's own text for what the exact way leaves out, cut to the room. */
char* printed(char* out, double value, int width, int precision) {
  const int n = snprintf(out, text::kRoom, "%*.*f", width, precision, value);
  if (n < 0) return out;
  return out + ((size_t)n < text::kRoom ? (size_t)n : text::kRoom - 1);
}

}  // namespace

char* putDecimal(char* out, long long value) {
  // Sizes, widths and colour parts: mostly one or two digits, two of them
  // read from a table of all pairs.
  if (value >= 0 && value < 100) {
    const unsigned v = (unsigned)value;
    if (v < 10) {
      *out = (char)('0' + v);
      return out + 1;
    }
    memcpy(out, kDigitPairs.pairs + 2 * v, 2);
    return out + 2;
  }
  return std::to_chars(out, out + 21, value).ptr;
}

char* putUnsigned(char* out, unsigned long long value) { return std::to_chars(out, out + 21, value).ptr; }

char* putUnsignedPadded(char* out, unsigned long long value, int width) {
  char digits[21];
  const int n = (int)(putUnsigned(digits, value) - digits);
  for (int i = n; i < width && i < 20; ++i) *out++ = '0';
  memcpy(out, digits, (size_t)n);
  return out + n;
}

char* putHex2(char* out, unsigned value) {
  if (value > 0xFF) return std::to_chars(out, out + 17, value, 16).ptr;
  out[0] = kHexDigits[value >> 4];
  out[1] = kHexDigits[value & 0xF];
  return out + 2;
}

char* putFixed(char* out, double value, int width, int precision) {
  if (!(value > -kExactBelow && value < kExactBelow) || precision < 0 || precision > kExactPrecision || width < 0 ||
      width > kExactWidth)
    return printed(out, value, width, precision);
  // The value is mantissa * 2^-shift exactly; scaled by 10^precision and
  // rounded to the nearest whole number, ties to the even one.
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int biased = (int)((bits >> 52) & 0x7FF);
  uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  int shift = 1074;
  if (biased != 0) {
    mantissa |= uint64_t{1} << 52;
    shift = 1075 - biased;  // at least 1: the value is below 2^52
  }
  const unsigned __int128 scaled = (unsigned __int128)mantissa * kPowersOfTen[precision];
  uint64_t whole = 0;
  if (shift < 128) {
    // Below 1e12 * 10^6 the rounded number fits 64 bits; past 127 places
    // the scaled value is far below one half.
    const unsigned __int128 q = scaled >> shift;
    const unsigned __int128 rest = scaled - (q << shift);
    const unsigned __int128 half = (unsigned __int128)1 << (shift - 1);
    whole = (uint64_t)q;
    if (rest > half || (rest == half && (whole & 1) != 0)) ++whole;
  }
  char digits[text::kRoom];
  char* p = digits;
  if (negative) *p++ = '-';
  const uint64_t unit = kPowersOfTen[precision];
  p = std::to_chars(p, digits + sizeof digits, whole / unit).ptr;
  if (precision > 0) {
    *p++ = '.';
    uint64_t fraction = whole % unit;
    for (int i = precision - 1; i >= 0; --i) {
      p[i] = (char)('0' + fraction % 10);
      fraction /= 10;
    }
    p += precision;
  }
  const size_t n = (size_t)(p - digits);
  const size_t pad = (size_t)width > n ? (size_t)width - n : 0;
  memset(out, ' ', pad);
  memcpy(out + pad, digits, n);
  return out + pad + n;
}

text decimal(long long value) {
  text t;
  t.size = (size_t)(putDecimal(t.bytes, value) - t.bytes);
  t.bytes[t.size] = '\0';
  return t;
}

text fixed(double value, int width, int precision) {
  text t;
  t.size = (size_t)(putFixed(t.bytes, value, width, precision) - t.bytes);
  t.bytes[t.size] = '\0';
  return t;
}

text hexColour(unsigned red, unsigned green, unsigned blue) {
  text t;
  char* p = t.bytes;
  *p++ = '#';
  p = putHex2(p, red);
  p = putHex2(p, green);
  p = putHex2(p, blue);
  *p = '\0';
  t.size = (size_t)(p - t.bytes);
  return t;
}

text rgbColour(int red, int green, int blue) {
  text t;
  char* p = t.bytes;
  memcpy(p, "rgb(", 4);
  p = putDecimal(p + 4, red);
  *p++ = ',';
  p = putDecimal(p, green);
  *p++ = ',';
  p = putDecimal(p, blue);
  *p++ = ')';
  *p = '\0';
  t.size = (size_t)(p - t.bytes);
  return t;
}

size_t join(char* out, size_t room, std::initializer_list<std::string_view> pieces) {
  size_t whole = 0;
  for (const std::string_view piece : pieces) {
    if (room > 0 && whole < room - 1) {
      const size_t n = piece.size() < room - 1 - whole ? piece.size() : room - 1 - whole;
      // The pieces are short markup: copied without a call each.
      copyMarkup(out + whole, piece.data(), n);
    }
    whole += piece.size();
  }
  if (room > 0) out[whole < room - 1 ? whole : room - 1] = '\0';
  return whole;
}

}  // namespace markupnumbers
