/*
 * Tests of the base64 service: character values, decoding, length
 * prediction, the line layouts of the buffer, FILE and cache writers, and
 * agreement with the coreutils base64 command.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/session/base64.h"
#include "engine/session/caches.h"
#include "engine/session/lsxsessi.h"
#include "support/test_env.h"

namespace session_base64_test {

namespace {

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

std::string encode(const std::string& data, int mode, int breaks) {
  std::vector<char> out(Base64StreamLengthFromBuffer(data.data(), data.size(), mode, breaks) + 1);
  int n = GenerateBase64StreamFromBuffer(nullptr, out.data(), data.data(), static_cast<int>(data.size()), nullptr,
                                         mode, breaks);
  return std::string(out.data(), n);
}

std::string decode(const std::string& text) {
  std::vector<char> out(text.size() * 3 / 4 + 3);
  int n = B64ToBinaryL(text.data(), out.data(), static_cast<unsigned>(text.size()));
  return std::string(out.data(), n);
}

std::vector<std::string> split(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  size_t at = 0, found;
  while ((found = text.find(end, at)) != std::string::npos) {
    lines.push_back(text.substr(at, found - at));
    at = found + end.size();
  }
  if (at < text.size()) lines.push_back(text.substr(at));
  return lines;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

/* Output of a shell command run on a temporary file holding input. */
std::string runOnFile(const std::string& command, const std::string& input) {
  std::string path = qxtest::dataDir() + "/qx_b64_XXXXXX";
  int fd = mkstemp(path.data());
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fd);
  FILE* p = popen((command + " '" + path + "'").c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << command;
  unlink(path.c_str());
  return out;
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/* The encoding of in, three bytes at a time, each sextet looked up. */
std::string bitByBitEncoding(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    const size_t n = std::min<size_t>(3, in.size() - i);
    uint32_t g = 0;
    for (size_t k = 0; k < 3; ++k) g = (g << 8) | (k < n ? (uint8_t)in[i + k] : 0);
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(g >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

/* The bytes of text, a character at a time: each one of the alphabet adds
 * its six bits, every other byte is passed over. */
std::string characterByCharacterDecoding(const std::string& text) {
  std::string out;
  unsigned acc = 0, bits = 0;
  for (char c : text) {
    const char* at = c != '\0' ? strchr(kAlphabet, c) : nullptr;
    if (at == nullptr) continue;
    acc = (acc << 6 | (unsigned)(at - kAlphabet)) & 0xFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits);
    }
  }
  return out;
}

/* The ways this processor has: the plain tables, and the SSSE3 blocks. */
std::vector<bool> ssse3Ways() {
  std::vector<bool> ways = {false};
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("ssse3")) ways.push_back(true);
#endif
  return ways;
}

}  // namespace

TEST(Base64Alphabet, CharacterValues) {
  struct Case {
    int c;
    unsigned v;
  } cases[] = {{'A', 0},   {'Z', 25},          {'a', 26},          {'z', 51},  {'0', 52},
               {'9', 61},  {'+', 62},          {'/', 63},          {'=', 0xFFFFFFFEu},
               {'-', 0xFFFFFFFFu}, {' ', 0xFFFFFFFFu}, {0x100 + 'B', 1}, {0x80, 0xFFFFFFFFu}};
  for (const Case& c : cases) EXPECT_EQ(cvt_ascii(c.c), c.v) << c.c;
  SetupNewAlphabet();
  EXPECT_EQ(NewAlphabetSetup, 1);
  EXPECT_EQ(std::string(NewAlphabet + 2 * 0xFFF, 2), "//");
  EXPECT_EQ(std::string(NewAlphabet + 2 * 0x041, 2), "BB");
}

/* In a fresh process (the death test's child starts the program again), the
 * pair table is whole before any encoder runs, and two threads that encode
 * first at once get the same text as one alone. */
TEST(Base64PairTable, IsWholeBeforeTheFirstEncodeAndSharedByThreads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto check = [] {
    bool whole = NewAlphabetSetup == 1;
    for (unsigned v = 0; v < 4096; ++v)
      whole = whole && NewAlphabet[2 * v] == alphabet[v >> 6] && NewAlphabet[2 * v + 1] == alphabet[v & 63];
    const std::string data = randomBytes(3 * 4096, 11);
    std::string a(4 * 4096, '\0'), b(a);
    std::thread first([&] { Base64EncodeRun(reinterpret_cast<const BYTE*>(data.data()), data.size(), &a[0]); });
    std::thread second([&] { Base64EncodeRun(reinterpret_cast<const BYTE*>(data.data()), data.size(), &b[0]); });
    first.join();
    second.join();
    std::string alone(4 * 4096, '\0');
    Base64EncodeRun(reinterpret_cast<const BYTE*>(data.data()), data.size(), &alone[0]);
    std::_Exit(whole && a == alone && b == alone ? 0 : 1);
  };
  // The child starts the program again through the test library, whose own
  // containers are not annotated for the address sanitizer; its container
  // checks would report that library, not this code.
  const char* asan = getenv("ASAN_OPTIONS");
  const std::string before = asan != nullptr ? asan : "";
  setenv("ASAN_OPTIONS", (before + ":detect_container_overflow=0").c_str(), 1);
  EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
  setenv("ASAN_OPTIONS", before.c_str(), 1);
}

/* Sixteen-byte blocks take the vector path and the rest the table: every
 * length around the block edges, and inputs whose sextets hit each range
 * of the alphabet, agree with a plain bit-by-bit encoding. */
TEST(Base64EncodeRun, AgreesWithBitByBitEncodingAtEveryLength) {
  std::string ramp;
  for (int v = 0; v < 64; ++v) ramp += std::string(1, (char)(v << 2)) + (char)(v << 4) + (char)v;  // each sextet
  for (const std::string& source : {randomBytes(300, 7), std::string(300, '\xFF'), std::string(300, '\0'), ramp}) {
    for (size_t n = 0; n <= source.size(); ++n) {
      const std::string data = source.substr(0, n);
      std::string out(4 * ((n + 2) / 3) + 16, '#');
      const size_t k = Base64EncodeRun(reinterpret_cast<const BYTE*>(data.data()), n, &out[0]);
      ASSERT_EQ(out.substr(0, k), bitByBitEncoding(data)) << n;
      EXPECT_EQ(out[k], '#') << n;
    }
  }
}

TEST(B64ToBinaryL, SkipsEverythingOutsideTheAlphabet) {
  struct Case {
    std::string text, bytes;
  } cases[] = {
      {"TWFu", "Man"},
      {"TW \r\nFu", "Man"},
      {" ==TWFu", "Man"},
      {"TQ==", "M"},
      {"TWE=", "Ma"},
      {"T", ""},
      {"", ""},
      // Padding is no end mark: the next group continues the bit stream.
      {"TWE=TWFu", std::string("\x4d\x61\x13\x58\x5b", 5)},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.text), c.bytes) << c.text;
}

TEST(B64ToBinaryL, JunkAnywhereInLongTextChangesNothing) {
  const std::string data = randomBytes(5000, 7);
  const std::string clean = encode(data, QX_B64_CRLF, 1);
  std::mt19937 rng(11);
  const char junk[] = " \t\r\n=-.*\x80\xff";
  for (int round = 0; round < 20; ++round) {
    std::string text = clean;
    for (int k = 0; k < 200; ++k) text.insert(rng() % (text.size() + 1), 1, junk[rng() % (sizeof junk - 1)]);
    ASSERT_EQ(decode(text), data) << round;
  }
}

TEST(B64ToBinaryL, AgreesWithCharacterByCharacterDecodingOnAnyBytes) {
  std::mt19937 rng(13);
  for (int round = 0; round < 300; ++round) {
    // Mostly alphabet characters, so that long runs are decoded whole, with
    // every other byte value mixed in at a rate that varies by round.
    std::string text(rng() % 600, '\0');
    const unsigned strayEvery = 2 + round % 60;
    for (char& c : text)
      c = rng() % strayEvery == 0 ? static_cast<char>(rng() & 0xFF) : alphabet[rng() % 64];
    std::string expected;
    unsigned acc = 0, bits = 0;
    for (char c : text) {
      const unsigned v = cvt_ascii(c);
      if (v > 63) continue;
      acc = (acc << 6 | v) & 0xFFFF;
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        expected += static_cast<char>(acc >> bits);
      }
    }
    ASSERT_EQ(decode(text), expected) << round;
  }
}

TEST(B64ToBinaryL, WritesNothingPastTheDecodedBytes) {
  // Decoded into a buffer of exactly the decoded length followed by guard
  // bytes: long runs are decoded a block at a time, and padding or a line
  // end right behind a block must not let a block store run over.
  const char tails[][8] = {"", "=", "==", "\r\n", "==\r\n", "\r\n\r\n", " \t"};
  for (size_t n = 0; n < 120; ++n) {
    const std::string data = randomBytes(n, static_cast<unsigned>(n));
    for (int breaks = 0; breaks <= 1; ++breaks) {
      for (const char* tail : tails) {
        const std::string text = encode(data, QX_B64_CRLF, breaks) + tail + std::string(24, '\n');
        std::vector<char> out(n + 32, '\x5A');
        const int got = B64ToBinaryL(text.data(), out.data(), static_cast<unsigned>(text.size()));
        ASSERT_EQ(got, static_cast<int>(n));
        ASSERT_EQ(std::string(out.data(), n), data) << n;
        for (size_t g = n; g < out.size(); ++g) ASSERT_EQ(out[g], '\x5A') << "byte " << g << " of " << n;
      }
    }
  }
}

/* Each way of the decoder, from the first character: every byte value
 * alone in text of the alphabet at the places where its steps meet (the
 * 4- and 8-character groups, the 16-character blocks and the 24 a block
 * needs ahead) and the last, at the lengths around them; then random
 * texts with stray bytes. Each is decoded into a buffer of the decoded
 * length with guard bytes behind it. */
TEST(Base64DecodeWith, EveryWayDecodesEveryByteAtTheStepsEdgesAsCharacterByCharacter) {
  std::vector<std::string> texts;
  for (size_t length : {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23, 24, 25, 31, 32, 33, 39, 40, 41, 47, 48, 49, 64, 65,
                        100}) {
    std::string filler;
    for (size_t i = 0; i < length; ++i) filler += kAlphabet[(i * 7 + 3) % 64];
    std::vector<size_t> places = {0, length - 1};
    for (size_t p : {3, 4, 7, 8, 11, 12, 15, 16, 17, 23, 24, 31, 32, 39, 40, 47, 48})
      if (p < length) places.push_back(p);
    for (int b = 0; b < 256; ++b) {
      for (size_t p : places) {
        std::string t = filler;
        t[p] = static_cast<char>(b);
        texts.push_back(t);
      }
    }
  }
  std::mt19937 rng(17);
  for (int round = 0; round < 300; ++round) {
    std::string t(rng() % 300, '\0');
    const unsigned strayEvery = 2 + round % 40;
    for (char& c : t) c = rng() % strayEvery == 0 ? static_cast<char>(rng() & 0xFF) : kAlphabet[rng() % 64];
    texts.push_back(t);
  }
  for (bool ssse3 : ssse3Ways()) {
    for (const std::string& text : texts) {
      const std::string expected = characterByCharacterDecoding(text);
      std::vector<char> out(expected.size() + 16, '\x5A');
      const int got = Base64DecodeWith(ssse3, text.data(), out.data(), static_cast<unsigned>(text.size()));
      const std::string what = std::string(ssse3 ? "ssse3 " : "plain ") + ::testing::PrintToString(text);
      ASSERT_EQ(static_cast<int>(expected.size()), got) << what;
      ASSERT_EQ(expected, std::string(out.data(), expected.size())) << what;
      ASSERT_EQ(std::string(16, '\x5A'), std::string(out.data() + expected.size(), 16)) << what;
    }
  }
}

/* Each way of the encoder, from the first byte: every byte value at the
 * places where its 12-byte steps meet, at the lengths around the 16 bytes
 * a step reads, agrees with the bit-by-bit encoding and writes nothing
 * behind it. */
TEST(Base64EncodeRunWith, EveryWayEncodesEveryByteAtTheStepsEdgesBitByBit) {
  for (bool ssse3 : ssse3Ways()) {
    for (size_t length : {1, 2, 3, 11, 12, 13, 15, 16, 17, 23, 24, 25, 27, 28, 29, 40, 41, 52, 53}) {
      std::vector<size_t> places = {0, length - 1};
      for (size_t p : {2, 3, 11, 12, 13, 15, 16, 23, 24, 27, 28, 35, 36})
        if (p < length) places.push_back(p);
      for (int b = 0; b < 256; ++b) {
        for (size_t p : places) {
          std::string data(length, '\x5C');
          data[p] = static_cast<char>(b);
          const std::string expected = bitByBitEncoding(data);
          std::string out(expected.size() + 16, '#');
          const size_t k = Base64EncodeRunWith(ssse3, reinterpret_cast<const BYTE*>(data.data()), length, &out[0]);
          ASSERT_EQ(expected, out.substr(0, k)) << (ssse3 ? "ssse3 " : "plain ") << length << " bytes, " << b
                                                 << " at " << p;
          ASSERT_EQ(std::string(16, '#'), out.substr(k)) << (ssse3 ? "ssse3 " : "plain ") << length;
        }
      }
    }
  }
}

TEST(Base64Writer, SmallInputsAndPadding) {
  EXPECT_EQ(encode("Man", QX_B64_CRLF, 1), "TWFu\r\n");
  EXPECT_EQ(encode("Man", QX_B64_CRLF, 0), "TWFu");
  EXPECT_EQ(encode("M", QX_B64_LF, 0), "TQ==");
  EXPECT_EQ(encode("Ma", QX_B64_LF, 0), "TWE=");

  char out[16];
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(GenerateBase64StreamFromBuffer(nullptr, out, "Man", 3, f, QX_B64_CRLF, 1), 0);
  rewind(f);
  char back[16] = {};
  EXPECT_EQ(fread(back, 1, sizeof back, f), 6u);
  EXPECT_STREQ(back, "TWFu\r\n");
  fclose(f);

  EXPECT_EQ(GenerateBase64StreamFromBuffer(nullptr, nullptr, "Man", 3, nullptr, 0, 1), 0);
  EXPECT_EQ(GenerateBase64StreamFromBuffer(nullptr, out, nullptr, 3, nullptr, 0, 1), 0);
  EXPECT_EQ(GenerateBase64StreamFromBuffer(nullptr, out, "Man", 0, nullptr, 0, 1), 0);
  EXPECT_EQ(GenerateBase64StreamFromBuffer(nullptr, out, "Man", -1, nullptr, 0, 1), 0);
}

TEST(Base64Writer, FullLineBoundaries) {
  const std::string a57 = randomBytes(57, 1), a58 = randomBytes(58, 1);
  const std::string one = encode(a57, QX_B64_CRLF, 1);
  ASSERT_EQ(one.size(), 78u);
  EXPECT_EQ(one.substr(76), "\r\n");
  EXPECT_EQ(one.find('\r'), 76u);
  const std::string two = encode(a58, QX_B64_CRLF, 1);
  ASSERT_EQ(two.size(), 84u);
  EXPECT_EQ(two.substr(0, 78), one);
  EXPECT_EQ(two.substr(80), "==\r\n");
}

TEST(Base64Writer, PredictedLengths) {
  const std::string a57 = randomBytes(57, 2), a58 = randomBytes(58, 2);
  struct Case {
    const std::string* data;
    int mode, breaks, length;
  } cases[] = {{&a57, 0, 1, 78}, {&a58, 0, 1, 84}, {&a57, 1, 1, 77}, {&a58, 1, 1, 82},
               {&a57, 0, 0, 76}, {&a58, 0, 0, 80}, {&a57, 7, 1, 77}, {&a57, 1, 0, 76}};
  for (const Case& c : cases)
    EXPECT_EQ(Base64StreamLengthFromBuffer(c.data->data(), c.data->size(), c.mode, c.breaks), c.length)
        << c.data->size() << " mode " << c.mode << " breaks " << c.breaks;
  EXPECT_EQ(Base64StreamLengthFromBuffer(nullptr, 5, 0, 1), 0);
  EXPECT_EQ(Base64StreamLengthFromBuffer("abc", 0, 0, 1), 0);
}

TEST(Base64Writer, PredictionIsExactInEveryModeSoBuffersNeverOverrun) {
  // Bytes of 0xFF encode to "/", which mode 3 doubles.
  std::string slashy = randomBytes(400, 3);
  for (size_t i = 0; i < slashy.size(); i += 5) slashy[i] = '\xff', slashy[i + 1] = '\xff', slashy[i + 2] = '\xff';
  for (const std::string& base : {randomBytes(400, 4), slashy, std::string(400, '\xff')})
    for (size_t n : {1, 2, 3, 53, 54, 55, 56, 57, 58, 108, 114, 162, 171, 400})
      for (int mode : {0, 1, 2, 3})
        for (int breaks : {0, 1}) {
          const int predicted = Base64StreamLengthFromBuffer(base.data(), n, mode, breaks);
          std::vector<char> out(predicted + 1 + 16, '#');
          const int written =
              GenerateBase64StreamFromBuffer(nullptr, out.data(), base.data(), static_cast<int>(n), nullptr, mode, breaks);
          EXPECT_EQ(written, predicted) << n << " mode " << mode << " breaks " << breaks;
          EXPECT_EQ(out[predicted], '\0');
          for (size_t i = predicted + 1; i < out.size(); ++i) ASSERT_EQ(out[i], '#');
        }
}

TEST(Base64Writer, FoldedLinesOfModeTwo) {
  const std::string data = randomBytes(200, 5);  // three full lines of 54 bytes and 38 more
  const std::string text = encode(data, QX_B64_FOLDED, 1);
  const std::vector<std::string> lines = split(text, "\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].size(), 72u);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(lines[i].size(), 73u);
    EXPECT_EQ(lines[i][0], ' ');
  }
  EXPECT_EQ(lines[3][0], ' ');
  EXPECT_EQ(text.back(), '\n');  // the last line has no space after its LF
  EXPECT_EQ(decode(text), data);
}

TEST(Base64Writer, JSONModeIsModeZeroEscaped) {
  std::string data = randomBytes(300, 6);
  data[0] = data[1] = data[2] = '\xff';
  for (int breaks : {0, 1}) {
    const std::string json = encode(data, QX_B64_JSON, breaks);
    EXPECT_EQ(json.find_first_of("\r\n"), std::string::npos);
    const std::string plain = replaceAll(replaceAll(replaceAll(json, "\\/", "/"), "\\r", "\r"), "\\n", "\n");
    EXPECT_EQ(plain, encode(data, QX_B64_CRLF, breaks));
  }
}

TEST(Base64Writer, AgreesWithCoreutils) {
  for (size_t n : {1, 2, 3, 4, 56, 57, 58, 113, 114, 115, 171, 1000, 4095, 65543, 200001}) {
    const std::string data = randomBytes(n, static_cast<unsigned>(n));
    const std::string theirs = runOnFile("base64 -w 76", data);
    EXPECT_EQ(encode(data, QX_B64_LF, 1), theirs) << n;
    EXPECT_EQ(encode(data, QX_B64_CRLF, 1), replaceAll(theirs, "\n", "\r\n")) << n;
    EXPECT_EQ(decode(theirs), runOnFile("base64 -d", theirs)) << n;
    EXPECT_EQ(decode(encode(data, QX_B64_CRLF, 1)), data) << n;
  }
}

TEST(Base64Writer, FileSinkWritesTheBufferText) {
  const std::string data = randomBytes(10000, 8);
  for (int mode : {0, 1, 2, 3}) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(GenerateBase64StreamFromBuffer(nullptr, nullptr, data.data(), 10000, f, mode, 1), 0);
    rewind(f);
    std::string written(20000, '\0');
    written.resize(fread(written.data(), 1, written.size(), f));
    fclose(f);
    EXPECT_EQ(written, encode(data, mode, 1)) << mode;
  }
}

class Base64CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    session = std::make_unique<LSXLsiSession>();
  }
  std::string cached(const char* name) {
    std::string text(session->LengthOfCachedStuff(name), '\0');
    text.resize(session->CopyFromCachedStuff(text.size(), name, text.data()));
    return text;
  }
  std::unique_ptr<LSXLsiSession> session;
};

TEST_F(Base64CacheTest, CacheHoldsSeventySixCharacterLinesInEveryMode) {
  const std::string data = randomBytes(100000, 9);  // several staging rounds
  struct Case {
    int mode, breaks, sameAsMode;
  } cases[] = {{0, 1, 0}, {1, 1, 1}, {2, 1, 1}, {3, 1, 1}, {0, 0, 0}};
  for (const Case& c : cases) {
    const std::string expected = encode(data, c.sameAsMode, c.breaks);
    EXPECT_EQ(GenerateBase64StreamFromBufferToCache(session.get(), data.data(), data.size(), "b64", c.mode, c.breaks),
              static_cast<int>(expected.size()));
    EXPECT_EQ(cached("b64"), expected) << c.mode;
    session->CleanUpCachedStuff("b64");
  }
  EXPECT_EQ(GenerateBase64StreamFromBufferToCache(session.get(), nullptr, 5, "b64", 0, 1), 0);
  EXPECT_EQ(GenerateBase64StreamFromBufferToCache(session.get(), "abc", 0, "b64", 0, 1), 0);
  EXPECT_EQ(session->CachedStuffExists("b64"), 0);
}

TEST(IncludeBase64Stream, LaysOutExistingTextInLines) {
  const std::string text = encode(randomBytes(120, 10), QX_B64_LF, 0);  // 160 characters
  char out[1024];
  EXPECT_EQ(IncludeBase64Stream(nullptr, out, text.data(), text.size(), nullptr, QX_B64_LF, 1), 163);
  EXPECT_EQ(std::string(out), text.substr(0, 76) + "\n" + text.substr(76, 76) + "\n" + text.substr(152) + "\n");
  IncludeBase64Stream(nullptr, out, text.data(), text.size(), nullptr, QX_B64_FOLDED, 1);
  EXPECT_EQ(std::string(out), text.substr(0, 72) + "\n " + text.substr(72, 72) + "\n " + text.substr(144) + "\n ");
  IncludeBase64Stream(nullptr, out, text.data(), text.size(), nullptr, QX_B64_JSON, 1);
  const std::string crlf = text.substr(0, 76) + "\r\n" + text.substr(76, 76) + "\r\n" + text.substr(152) + "\r\n";
  EXPECT_EQ(std::string(out), replaceAll(replaceAll(crlf, "/", "\\/"), "\r\n", "\\r\\n"));
  EXPECT_EQ(IncludeBase64Stream(nullptr, out, text.data(), text.size(), nullptr, QX_B64_CRLF, 0), 160);
  EXPECT_EQ(std::string(out), text);
  EXPECT_EQ(IncludeBase64Stream(nullptr, out, nullptr, 10, nullptr, QX_B64_LF, 1), 0);
}

}  // namespace session_base64_test
