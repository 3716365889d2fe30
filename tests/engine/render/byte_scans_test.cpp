/*
 * The renderer's byte scans on every vector path the processor has, each
 * run from the first byte: every byte value at the places where the paths'
 * steps meet (16, 32, 128 and 256 bytes, and the last bytes), and random
 * texts, each answer compared with the table of what each byte is.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/render/byte_scans.h"
#include "engine/session/vector_path.h"

namespace render_byte_scans_test {

namespace {

std::vector<VectorPath> pathsOfThisProcessor() {
  std::vector<VectorPath> paths = {kVectorScalar};
#if defined(__x86_64__)
  if (__builtin_cpu_supports("sse2")) paths.push_back(kVectorSse2);
  if (__builtin_cpu_supports("avx2")) paths.push_back(kVectorAvx2);
#endif
  return paths;
}

const char* pathName(VectorPath p) { return p == kVectorAvx2 ? "avx2" : p == kVectorSse2 ? "sse2" : "scalar"; }

bool plainAsciiByte(unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r'; }
bool hrefSpecialByte(char c) { return c == '&' || c == '"' || c == '<' || c == '>' || c == '\\' || c == ' '; }

/* Every byte value alone among plain letters at the places where the
 * steps of the paths meet, in texts of lengths around them; then random
 * texts of every byte and of mostly plain ones. */
std::vector<std::string> texts() {
  std::vector<std::string> all;
  for (size_t length : {1, 15, 16, 17, 31, 32, 33, 127, 128, 129, 255, 256, 257, 300, 520}) {
    std::vector<size_t> places = {0, length - 1};
    for (size_t p : {15, 16, 31, 32, 127, 128, 255, 256, 257, 511})
      if (p < length) places.push_back(p);
    for (int b = 0; b < 256; ++b) {
      for (size_t p : places) {
        std::string t(length, 'x');
        t[p] = (char)b;
        all.push_back(t);
      }
    }
  }
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::string t(1 + rng() % 900, 'a');
    for (char& c : t) c = round % 2 ? (char)rng() : (char)(rng() % 200 == 0 ? rng() : 0x20 + rng() % 0x5F);
    all.push_back(t);
  }
  return all;
}

TEST(ByteScansTest, PlainAsciiIsThatOfTheByteTableOnEveryPath) {
  const std::vector<std::string> all = texts();
  for (VectorPath path : pathsOfThisProcessor()) {
    for (const std::string& t : all) {
      bool expected = true;
      for (char c : t) expected = expected && plainAsciiByte((unsigned char)c);
      ASSERT_EQ(expected, PlainAsciiOn(path, t.data(), (DWORD)t.size()))
          << pathName(path) << " " << ::testing::PrintToString(t);
    }
  }
}

TEST(ByteScansTest, TheFirstByteAnHrefCannotTakeIsThatOfTheByteTableOnEveryPath) {
  const std::vector<std::string> all = texts();
  for (VectorPath path : pathsOfThisProcessor()) {
    for (const std::string& t : all) {
      // From the first byte and from starts near the steps' ends.
      for (size_t from : {0, 1, 15, 17}) {
        if (from > t.size()) continue;
        size_t want = from;
        while (want < t.size() && !hrefSpecialByte(t[want])) ++want;
        ASSERT_EQ(want, (size_t)(NextHrefSpecialOn(path, t.data() + from, t.data() + t.size()) - t.data()))
            << pathName(path) << " from " << from << " " << ::testing::PrintToString(t);
      }
    }
  }
}

}  // namespace

}  // namespace render_byte_scans_test
