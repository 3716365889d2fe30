/*
 * The line wrappers' byte maps on every vector path the processor has, each
 * run from the first byte: every byte value at the places where the paths'
 * steps meet (the 16-, 32- and 64-byte stretches and the last bytes) and
 * random texts, each map compared with one written byte by byte from the
 * table of what each byte is.
 */
#include "engine/render/line_marks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/session/vector_path.h"
#include "support/vector_paths.h"

namespace render_line_marks_test {

namespace {

using qxtest::PathName;
using qxtest::PathsOfThisProcessor;

bool in(char c, const std::string& set) { return set.find(c) != std::string::npos; }

/* A map of the text's bytes, a bit each, from a test of each byte and its
 * neighbours (none before the first or after the last). */
template <class Test>
std::vector<uint64_t> mapOf(const std::string& t, Test test) {
  std::vector<uint64_t> map((t.size() + 63) / 64, 0);
  for (size_t i = 0; i < t.size(); ++i) {
    const char before = i > 0 ? t[i - 1] : '\0', after = i + 1 < t.size() ? t[i + 1] : '\0';
    if (test(t[i], before, after)) map[i / 64] |= uint64_t{1} << (i % 64);
  }
  return map;
}

std::vector<uint64_t> words(const uint64_t* map, size_t n) { return std::vector<uint64_t>(map, map + (n + 63) / 64); }

/* The texts: every byte value alone among plain letters at the places
 * where the steps of the paths meet, in texts of lengths around them. */
std::vector<std::string> texts() {
  std::vector<std::string> all =
      qxtest::EveryByteAtPlaces({1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 129, 257}, {15, 16, 31, 32, 63, 64});
  // Random texts of every byte, and dense in the bytes with a rule (the
  // NUL among them).
  const std::string ruled(" \t\r\n<>/;&\"'\0=", 13);
  for (std::string& t : qxtest::RandomTextsOf(5, 200, 700, ruled))
    all.push_back(std::move(t));
  return all;
}

TEST(LineMarksTest, TheMarkupWrappersMapsAreThoseOfTheByteTableOnEveryPath) {
  const auto text = [](char c, char, char) { return in(c, std::string("\n\r<&;")); };
  const auto blank = [](char c, char, char) { return c == ' ' || c == '\t'; };
  const auto tag = [](char c, char, char) { return in(c, std::string("\n\r \t\"'>")); };
  const auto quote = [](char c, char, char) { return c == '"' || c == '\''; };
  const auto wordEnd = [](char c, char, char) { return in(c, std::string("\n\r \t<")); };
  const std::vector<std::string> all = texts();
  for (VectorPath path : PathsOfThisProcessor()) {
    for (const std::string& t : all) {
      // Maps over 64-byte words the text's length fills, past them garbage
      // that a path must not read as its own.
      std::vector<uint64_t> x(t.size() / 64 + 2, 0xA5A5A5A5A5A5A5A5ull), b = x, g = x, q = x, e = x;
      outputsink::markNeutralOn(path, t.data(), (long)t.size(), x.data(), b.data(), g.data(), q.data(), e.data());
      const std::string what = std::string(PathName(path)) + " " + ::testing::PrintToString(t);
      ASSERT_EQ(mapOf(t, text), words(x.data(), t.size())) << what;
      ASSERT_EQ(mapOf(t, blank), words(b.data(), t.size())) << what;
      ASSERT_EQ(mapOf(t, tag), words(g.data(), t.size())) << what;
      ASSERT_EQ(mapOf(t, quote), words(q.data(), t.size())) << what;
      ASSERT_EQ(mapOf(t, wordEnd), words(e.data(), t.size())) << what;
    }
  }
}

TEST(LineMarksTest, TheEncodedTextWrappersMapsAreThoseOfTheByteTableOnEveryPath) {
  const auto space = [](char c, char, char) { return c == ' '; };
  const auto line = [](char c, char, char) { return c == '\0' || c == '\r' || c == '\n'; };
  const auto angle = [](char c, char, char) { return c == '<' || c == '>'; };
  const auto tagPlace = [](char c, char before, char after) {
    return c == '>' || (c == ' ' && (before == '>' || after == '<'));
  };
  const auto closeSetter = [](char c, char before, char) {
    return c == ' ' || c == '>' || (c == '/' && before == '<');
  };
  auto marks = std::make_unique<outputsink::scan_marks>();
  const std::vector<std::string> all = texts();
  for (VectorPath path : PathsOfThisProcessor()) {
    for (bool qp : {false, true}) {
      const auto rule = [qp](char c, char, char) { return in(c, std::string("\n<>/; ")) || (qp && c == '\0'); };
      const auto breaks = [qp](char c, char, char) { return in(c, std::string("\n<>; ")) || (qp && c == '\0'); };
      for (const std::string& t : all) {
        // Garbage in the words the text fills and one past them.
        const size_t used = (t.size() / 64 + 1) * sizeof(uint64_t);
        for (uint64_t* map : {marks->marks, marks->lineMarks, marks->spaceMarks, marks->angleMarks, marks->tagPlaces,
                              marks->closeSetters, marks->breakMarks})
          memset(map, 0xA5, used);
        const bool anyLine = outputsink::markSpecialsOn(path, t.data(), (long)t.size(), qp, marks.get());
        const std::string what = std::string(PathName(path)) + (qp ? " qp " : " ") + ::testing::PrintToString(t);
        const std::vector<uint64_t> lines = mapOf(t, line);
        bool expectLine = false;
        for (uint64_t w : lines) expectLine |= w != 0;
        ASSERT_EQ(expectLine, anyLine) << what;
        ASSERT_EQ(mapOf(t, rule), words(marks->marks, t.size())) << what;
        ASSERT_EQ(lines, words(marks->lineMarks, t.size())) << what;
        ASSERT_EQ(mapOf(t, space), words(marks->spaceMarks, t.size())) << what;
        ASSERT_EQ(mapOf(t, angle), words(marks->angleMarks, t.size())) << what;
        ASSERT_EQ(mapOf(t, tagPlace), words(marks->tagPlaces, t.size())) << what;
        ASSERT_EQ(mapOf(t, closeSetter), words(marks->closeSetters, t.size())) << what;
        ASSERT_EQ(mapOf(t, breaks), words(marks->breakMarks, t.size())) << what;
      }
    }
  }
}

}  // namespace

}  // namespace render_line_marks_test
