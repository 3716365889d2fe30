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
#include "support/vector_paths.h"

namespace render_byte_scans_test {

namespace {

using qxtest::PathName;
using qxtest::PathsOfThisProcessor;

bool plainAsciiByte(unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r'; }
bool hrefSpecialByte(char c) { return c == '&' || c == '"' || c == '<' || c == '>' || c == '\\' || c == ' '; }
/* Bytes quoted-printable writes as they are: printable ASCII but "=" and
 * "F" (which may begin "From "). */
bool qpPlainByte(unsigned char c) { return c >= 0x20 && c <= 0x7E && c != '=' && c != 'F'; }
/* Bytes the text writer copies as they stand where no address starts. */
bool textPlainByte(unsigned char c) {
  return c > 0x20 && c < 0x7F && c != '"' && c != '&' && c != '-' && c != '<' && c != '>';
}

/* Every byte value alone among plain letters at the places where the
 * steps of the paths meet, in texts of lengths around them; then random
 * texts of every byte and of mostly plain ones. */
std::vector<std::string> texts() {
  std::vector<std::string> all =
      qxtest::EveryByteAtPlaces({1, 15, 16, 17, 31, 32, 33, 127, 128, 129, 255, 256, 257, 300, 520},
                                {15, 16, 31, 32, 127, 128, 255, 256, 257, 511});
  for (std::string& t : qxtest::RandomTexts(11, 300, 900, [](std::mt19937& rng) {
         return rng() % 200 == 0 ? rng() : 0x20 + rng() % 0x5F;
       }))
    all.push_back(std::move(t));
  return all;
}

TEST(ByteScansTest, PlainAsciiIsThatOfTheByteTableOnEveryPath) {
  const std::vector<std::string> all = texts();
  for (VectorPath path : PathsOfThisProcessor()) {
    for (const std::string& t : all) {
      bool expected = true;
      for (char c : t) expected = expected && plainAsciiByte((unsigned char)c);
      ASSERT_EQ(expected, PlainAsciiOn(path, t.data(), (DWORD)t.size()))
          << PathName(path) << " " << ::testing::PrintToString(t);
    }
  }
}

TEST(ByteScansTest, TheFirstByteAnHrefCannotTakeIsThatOfTheByteTableOnEveryPath) {
  const std::vector<std::string> all = texts();
  for (VectorPath path : PathsOfThisProcessor()) {
    for (const std::string& t : all) {
      // From the first byte and from starts near the steps' ends.
      for (size_t from : {0, 1, 15, 17}) {
        if (from > t.size()) continue;
        size_t want = from;
        while (want < t.size() && !hrefSpecialByte(t[want])) ++want;
        ASSERT_EQ(want, (size_t)(NextHrefSpecialOn(path, t.data() + from, t.data() + t.size()) - t.data()))
            << PathName(path) << " from " << from << " " << ::testing::PrintToString(t);
      }
    }
  }
}

/* Quoted-printable's text, as far as room bytes take it, written by the
 * encoder's steps: the plain runs by CopyQpPlainRunOn on path, and between
 * them each other byte as its escape ("=" and two hex digits; an "=" of
 * the text as "=3D"). Without a path, byte by byte from the table. Each
 * run is checked: it writes what the table gives for the bytes it passed,
 * stops only where the table or the room says, and writes nothing past
 * the room. "|" and where the text stopped follow the encoded text. */
std::string qpText(const VectorPath* path, const std::string& text, DWORD room, DWORD before) {
  const BYTE* t = reinterpret_cast<const BYTE*>(text.data());
  const DWORD L = (DWORD)text.size();
  std::vector<char> out(room + 64, '\xA5');
  DWORD n = before, i = 0;
  const auto escape = [&](BYTE c) {
    if (room - n < 3) return false;
    static const char hex[] = "0123456789ABCDEF";
    out[n] = '=';
    out[n + 1] = hex[c >> 4];
    out[n + 2] = hex[c & 0xF];
    n += 3;
    return true;
  };
  while (i < L) {
    if (path != nullptr) {
      const DWORD from = i, start = n;
      bool full = false;
      i = CopyQpPlainRunOn(*path, t, from, L, out.data(), &n, room, &full);
      std::string expected;
      for (DWORD j = from; j < i; ++j) {
        if (t[j] == '=') {
          // Only an "=" of the text: one before a line end is the wrapper's.
          EXPECT_FALSE(j + 1 < L && (t[j + 1] == '\r' || t[j + 1] == '\n')) << "the \"=\" at " << j;
          expected += "=3D";
        } else {
          EXPECT_TRUE(qpPlainByte(t[j])) << "the byte at " << j;
          expected += (char)t[j];
        }
      }
      EXPECT_EQ(expected, std::string(out.data() + start, n - start)) << "the run from " << from;
      EXPECT_LE(n, room);
      EXPECT_EQ(std::string(64, '\xA5'), std::string(out.data() + room, 64)) << "written past the room";
      EXPECT_EQ(full, i < L && qpPlainByte(t[i])) << "stopped at " << i << " with " << n << " of " << room;
      if (i < L && qpPlainByte(t[i])) EXPECT_EQ(room, n) << "stopped early at " << i;
      if (full || i >= L) break;
    } else if (qpPlainByte(t[i])) {
      if (room - n < 1) break;
      out[n++] = (char)t[i];
      ++i;
      continue;
    }
    if (!escape(t[i])) break;
    ++i;
  }
  return std::string(out.data() + before, n - before) + "|" + std::to_string(i);
}

TEST(ByteScansTest, QuotedPrintablesPlainRunsAreThoseOfTheByteTableOnEveryPath) {
  std::vector<std::string> all = qxtest::EveryByteAtPlaces({1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 97, 129},
                                                           {15, 16, 31, 32, 33, 63, 64, 65, 96});
  // Dense in the bytes with a rule: "=" (most of them of the text), "F",
  // line ends and bytes past ASCII.
  const std::string ruled("ab=====F\r\n \x80\t\x7F");
  for (std::string& t : qxtest::RandomTextsOf(23, 400, 300, ruled))
    all.push_back(std::move(t));
  const std::vector<VectorPath> paths = PathsOfThisProcessor();
  for (const std::string& t : all) {
    const DWORD L = (DWORD)t.size();
    // Room for all of it, and rooms that end inside the text: just short
    // of it, and near the block sizes of the paths, from the buffer's
    // start and behind text.
    const struct {
      DWORD room, before;
    } rooms[] = {{3 * L + 140, 0}, {L > 0 ? L - 1 : 0, 0}, {34, 5}, {66, 0}};
    for (const auto& r : rooms) {
      if (r.before > r.room) continue;
      const std::string expected = qpText(nullptr, t, r.room, r.before);
      for (VectorPath path : paths) {
        const std::string what = std::string(PathName(path)) + ", room " + std::to_string(r.room) + " behind " +
                                 std::to_string(r.before) + ": " + ::testing::PrintToString(t);
        ASSERT_EQ(expected, qpText(&path, t, r.room, r.before)) << what;
        ASSERT_FALSE(::testing::Test::HasFailure()) << what;
      }
    }
  }
}

TEST(ByteScansTest, TheTextWritersPlainEndIsThatOfTheByteTableOnEveryPath) {
  std::vector<std::string> all = qxtest::EveryByteAtPlaces({1, 2, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 100},
                                                           {14, 15, 16, 17, 30, 31, 32, 33, 63, 64});
  const std::string ruled("ab  -\"&<>x\x80\x7F\t", 14);
  for (std::string& t : qxtest::RandomTextsOf(29, 300, 200, ruled))
    all.push_back(std::move(t));
  for (VectorPath path : PathsOfThisProcessor()) {
    for (const std::string& t : all) {
      const DWORD n = (DWORD)t.size();
      for (DWORD behind : {0u, 16u}) {
        // The text behind its bytes, none of them plain: a path that keeps
        // a mark of one of them stops before the text.
        std::vector<char> bytes(behind, '<');
        bytes.insert(bytes.end(), t.begin(), t.end());
        const char* s = bytes.data() + behind;
        for (int flags = 0; flags < 4; ++flags) {
          const bool blanksPlain = flags & 1, singleBlanks = flags & 2;
          for (DWORD run : {0u, 1u, 15u, 17u}) {
            for (DWORD end : {n, n - 1, 33u, 16u}) {
              if (run > end || end > n) continue;
              DWORD want = run;
              while (want < end && (textPlainByte((BYTE)s[want]) || (blanksPlain && s[want] == ' ') ||
                                    (singleBlanks && s[want] == ' ' && want + 1 < n && s[want + 1] != ' ')))
                ++want;
              ASSERT_EQ(want, PlainTextEndOn(path, s, run, end, n, blanksPlain, singleBlanks, behind))
                  << PathName(path) << " flags " << flags << " from " << run << " to " << end << " behind " << behind
                  << ": " << ::testing::PrintToString(t);
            }
          }
        }
      }
    }
  }
}

}  // namespace

}  // namespace render_byte_scans_test
