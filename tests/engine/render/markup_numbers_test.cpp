/*
 * Tests of the hand-made number texts of the markup: each gives the bytes
 * printf gives for its format, over the edge values and over every value
 * the renderer can hand it (twips, points, palette bytes).
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "engine/render/markup_numbers.h"

namespace render_markup_numbers_test {

namespace {

using namespace markupnumbers;

// The attribute makes the compiler check each call's arguments against its format, which is
// argument 1, with the values starting at argument 2. It stands on a declaration of its own
// because GCC refuses it in this place on a definition.
std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* format, ...) {
  // The longest text asked for here is DBL_MAX with nine decimals: 309 digits, a point and 9
  // digits, 319 bytes and the NUL. A longer one would be cut silently by vsnprintf and spoil the
  // expected value.
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string fixedText(double value, int width, int precision) {
  const text t = fixed(value, width, precision);
  // The string is built from the size, not up to the NUL, so a wrong size or a NUL inside the text
  // shows here as well as in the caller's comparison.
  EXPECT_EQ(t.size, strlen(t.c_str()));
  return std::string(t.bytes, t.size);
}

TEST(MarkupNumbers, DecimalIsPrintfs) {
  // The cast comes before the addition, which would overflow in int. LLONG_MIN has no positive
  // counterpart in long long, so a conversion that simply negates its input fails on it.
  const long long values[] = {0, 1, -1, 9, 10, -10, 255, 65535, INT_MAX, INT_MIN, (long long)INT_MAX + 1,
                              LLONG_MAX, LLONG_MIN};
  for (const long long v : values) {
    char out[32];
    char* end = putDecimal(out, v);
    EXPECT_EQ(printed("%lld", v), std::string(out, end)) << v;
    EXPECT_EQ(printed("%lld", v), decimal(v).c_str()) << v;
  }
  // ASSERT ends the test at the first mismatch, where EXPECT could report two thousand of them.
  for (long long v = -1000; v <= 1000; ++v) {
    char out[32];
    char* end = putDecimal(out, v);
    ASSERT_EQ(printed("%lld", v), std::string(out, end)) << v;
  }
  const unsigned long long unsignedValues[] = {0, 1, 4294967295ull, ULLONG_MAX};
  for (const unsigned long long v : unsignedValues) {
    char out[32];
    char* end = putUnsigned(out, v);
    EXPECT_EQ(printed("%llu", v), std::string(out, end)) << v;
    // The width is a minimum: 1 in 5 gives 00001, while 4294967295 in 5 keeps its ten digits.
    // ULLONG_MAX has exactly 20 digits, so 20 is the width at which its padding just vanishes.
    for (const int width : {0, 1, 5, 8, 20}) {
      end = putUnsignedPadded(out, v, width);
      EXPECT_EQ(printed("%0*llu", width, v), std::string(out, end)) << v << " in " << width;
    }
  }
}

TEST(MarkupNumbers, HexIsPrintfsTwoDigits) {
  // Going past 0xFF shows that two digits are a minimum, not a mask: 5 gives 05 and 0x1FF gives
  // 1ff.
  for (unsigned v = 0; v < 0x200; ++v) {
    char out[32];
    char* end = putHex2(out, v);
    ASSERT_EQ(printed("%02x", v), std::string(out, end)) << v;
  }
  for (const unsigned v : {0x1000u, 0xABCDEFu, UINT_MAX}) {
    char out[32];
    char* end = putHex2(out, v);
    EXPECT_EQ(printed("%02x", v), std::string(out, end)) << v;
  }
}

TEST(MarkupNumbers, ColoursAreThoseOfTheirFormats) {
  const unsigned values[] = {0, 1, 15, 16, 127, 128, 200, 255};
  for (const unsigned red : values)
    for (const unsigned green : values)
      for (const unsigned blue : values) {
        ASSERT_EQ(printed("#%02x%02x%02x", red, green, blue), hexColour(red, green, blue).c_str());
        ASSERT_EQ(printed("rgb(%d,%d,%d)", (int)red, (int)green, (int)blue),
                  rgbColour((int)red, (int)green, (int)blue).c_str());
        // Comparing c_str() alone would miss a wrong size, so the size is checked apart. Each
        // temporary lives to the end of the full expression, so the pointer is still valid when
        // strlen reads it.
        ASSERT_EQ(strlen(rgbColour((int)red, (int)green, (int)blue).c_str()),
                  rgbColour((int)red, (int)green, (int)blue).size);
      }
  // The longest text of this format but for a wider first number: rgb(-1,-2147483648,2147483647)
  // takes 30 bytes and a NUL.
  EXPECT_EQ(printed("rgb(%d,%d,%d)", -1, INT_MIN, INT_MAX), rgbColour(-1, INT_MIN, INT_MAX).c_str());
}

TEST(MarkupNumbers, FixedIsPrintfsAtTheEdges) {
  // Exact ties go to the even digit (0.125 at two places is 0.12, 0.375 is 0.38), while 0.15 has
  // no exact binary form and is no tie. 9.99995 at two places carries into a new digit, 10.00, and
  // -0.00004 at four keeps its sign, -0.0000.
  const double values[] = {0.0, -0.0, 0.5, 1.5, 2.5, -0.5, -2.5, 0.125, 0.375, 1.0 / 32, -1.0 / 32, 0.05, 0.15,
                           0.25, 0.35, -0.001, -0.00004, 9.99995, 99.5, 1e-300, -1e-300, DBL_MIN,
                           std::numeric_limits<double>::denorm_min(), 999999999999.9, 999999999999.9999999,
                           -999999999999.5, 1e12, -1e12, 1e15, 1e300, -1e300, DBL_MAX, HUGE_VAL, -HUGE_VAL,
                           std::nan("")};
  const struct {
    int width, precision;
  } forms[] = {{6, 4}, {4, 2}, {3, 1}, {2, 0}, {0, 0}, {0, 1}, {0, 3}, {0, 5},
               {0, 6}, {1, 6}, {32, 6}, {33, 2}, {10, 7}, {0, 9}};
  for (const auto& f : forms)
    for (const double v : values) {
      const std::string expected = printed("%*.*f", f.width, f.precision, v);
      // The room includes the NUL, so kRoom - 1 bytes is the longest text that is compared whole.
      if (expected.size() >= text::kRoom) {
        // Past the room printf's text is cut.
        EXPECT_EQ(expected.substr(0, text::kRoom - 1), fixedText(v, f.width, f.precision));
        continue;
      }
      EXPECT_EQ(expected, fixedText(v, f.width, f.precision)) << v << " %" << f.width << "." << f.precision << "f";
    }
}

TEST(MarkupNumbers, FixedIsPrintfsForEveryRendererValue) {
  // Cell paddings: twips of a word, in inches through a float.
  for (unsigned v = 0; v <= 0xFFFF; ++v) {
    // The division is done in float and then widened, and both sides get that same rounded value;
    // dividing in double could give other digits.
    const double inches = (double)(float)(v / 1440.0f);
    ASSERT_EQ(printed("%6.4f", inches), fixedText(inches, 6, 4)) << v;
  }
  // Margins and indents: differences of twips, in inches.
  for (long twips = -140000; twips <= 140000; ++twips) {
    const double inches = (double)twips / 1440.0;
    ASSERT_EQ(printed("%4.2f", inches), fixedText(inches, 4, 2)) << twips;
  }
  // Font sizes in tenths of an em, and percentages.
  for (int size = 0; size <= 255; ++size) {
    ASSERT_EQ(printed("%3.1f", size / 10.0), fixedText(size / 10.0, 3, 1)) << size;
    // 0 is padded to a blank and 0, while 255 gives 100, one byte past the width of 2.
    ASSERT_EQ(printed("%2.0f", size * 100.0 / 255.0), fixedText(size * 100.0 / 255.0, 2, 0)) << size;
    ASSERT_EQ(printed("%2.0f", (double)(float)(size / 2.0f)), fixedText((double)(float)(size / 2.0f), 2, 0))
        << size;
  }
}

TEST(MarkupNumbers, FixedRoundsHalvesToEven) {
  // Binary fractions land exactly halfway between two texts.
  for (int j = -3000; j <= 3000; ++j)
    for (const int places : {1, 2, 3, 5, 7, 10})
      for (int precision = 0; precision <= 6; ++precision) {
        // ldexp gives j / 2^places exactly. With an odd j that has exactly that many decimals, the
        // last a 5, so it is a tie at precision places - 1: j = 5 and places = 1 is 2.5, printed
        // as 2 at precision 0.
        const double v = std::ldexp((double)j, -places);
        ASSERT_EQ(printed("%.*f", precision, v), fixedText(v, 0, precision)) << v << " %." << precision << "f";
      }
}

TEST(MarkupNumbers, FixedIsPrintfsForScatteredValues) {
  // The fixed seed gives the same values in every run, so a failure can be repeated.
  std::mt19937_64 random(92);
  for (int i = 0; i < 200000; ++i) {
    // Values of every magnitude the exact way takes, and beyond it.
    const int exponent = (int)(random() % 60) - 45;
    // The top 53 bits over 2^53 make an exact double in [0, 1). With exponents from -45 to 14 the
    // values stay below 16384 in size.
    const double mantissa = (double)(random() >> 11) / (double)(uint64_t{1} << 53);
    const double v = ((random() & 1) ? -1 : 1) * std::ldexp(mantissa, exponent);
    const int precision = (int)(random() % 7);
    const int width = (int)(random() % 12);
    ASSERT_EQ(printed("%*.*f", width, precision, v), fixedText(v, width, precision))
        << v << " %" << width << "." << precision << "f";
  }
}

TEST(MarkupNumbers, JoinIsPrintfsAtEveryRoom) {
  const struct {
    const char *a, *b, *c;
  } cases[] = {{"", "", ""}, {"border:", "2px solid", " black;"}, {"x", "", "yz"}, {"", "a longer piece", ""}};
  // The longest case is 23 bytes, so room 24 is the first that holds it with its NUL; room 0 must
  // write nothing.
  for (const auto& c : cases)
    for (size_t room = 0; room <= 24; ++room) {
      char expected[32], got[32];
      memset(expected, '*', sizeof expected);
      memset(got, '*', sizeof got);
      const int n = snprintf(expected, room, "%s%s%s", c.a, c.b, c.c);
      // snprintf returns the length of the uncut text whatever the room, and join must return the
      // same.
      EXPECT_EQ((size_t)n, join(got, room, {c.a, c.b, c.c})) << room;
      // Both whole arrays are compared, so a byte written past the room shows against the
      // asterisks.
      EXPECT_EQ(0, memcmp(expected, got, sizeof got)) << c.a << c.b << c.c << " in " << room;
    }
}

/* Pieces of every length a copy treats apart (none, a few bytes, a word,
 * two words, more), cut at every room. */
TEST(MarkupNumbers, JoinIsPrintfsForPiecesOfEveryLength) {
  std::mt19937 random(7);
  std::string text(48, ' ');
  for (char& c : text) c = (char)('a' + random() % 26);
  for (int i = 0; i < 4000; ++i) {
    std::string pieces[3];
    // Three pieces of at most 40 bytes and a NUL take 121 bytes, within the 128 of the arrays;
    // rooms up to 99 cut some of them.
    for (std::string& p : pieces) p = text.substr(0, random() % 41);
    const size_t room = random() % 100;
    char expected[128], got[128];
    memset(expected, '*', sizeof expected);
    memset(got, '*', sizeof got);
    const int n = snprintf(expected, room, "%s%s%s", pieces[0].c_str(), pieces[1].c_str(), pieces[2].c_str());
    ASSERT_EQ((size_t)n, join(got, room, {pieces[0], pieces[1], pieces[2]})) << room;
    ASSERT_EQ(0, memcmp(expected, got, sizeof got))
        << pieces[0] << "|" << pieces[1] << "|" << pieces[2] << " in " << room;
  }
}

/* A piece copy writes the n bytes memcpy writes and no other, for every
 * length a copy treats apart (none, one to three bytes, a word, two words,
 * one to eight blocks of sixteen, more) at every alignment of its source and
 * destination. */
TEST(MarkupNumbers, PieceCopyIsMemcpys) {
  const struct {
    const char* name;
    void (*copy)(char*, const char*, size_t);
    size_t longest;
  } kCopies[] = {{"copyPiece", copyPiece, 40}, {"copyMarkup", copyMarkup, 140}};
  char from[160];
  // 37 is odd, so the 160 bytes all differ and a byte copied from the wrong place shows. None
  // equals the '*' filler, which would first come at i = 181, so a byte left unwritten shows too.
  for (size_t i = 0; i < sizeof from; ++i) from[i] = (char)(i * 37 + 1);
  for (const auto& c : kCopies)
    for (size_t n = 0; n <= c.longest; ++n)
      for (size_t source = 0; source < 8; ++source)
        for (size_t target = 0; target < 8; ++target) {
          // The furthest write ends at 7 + 140 = 147, which leaves at least 13 filler bytes to
          // reveal a copy that runs over.
          char expected[160], got[160];
          memset(expected, '*', sizeof expected);
          memset(got, '*', sizeof got);
          memcpy(expected + target, from + source, n);
          c.copy(got + target, from + source, n);
          ASSERT_EQ(0, memcmp(expected, got, sizeof got))
              << c.name << ": " << n << " bytes from " << source << " to " << target;
        }
}

}  // namespace

}  // namespace render_markup_numbers_test
