/*
 * Checks how input bytes become characters and how characters become output bytes, along with the
 * string helpers and conversion tables used on the way. The fixture opens a text in memory and
 * links stream and lexer both ways, so that bad bytes are counted on that lexer while ReadChar
 * delivers characters until -1. CharEncoding has to be set before a stream is opened, for input
 * and output alike. Streams opened through the fixture are collected and freed at the end of the
 * test. The table tests stand alone and need no stream.
 */
#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/html/cleaner/cleaner_fixture.h"

namespace qxcleaner {
namespace cleaner_streams_test {
namespace {

class StreamTest : public CleanerTest {
 protected:
  /* Opens a memory stream in an encoding, with the lexer attached. */
  _instream* open(const std::string& bytes, int encoding) {
    // The bytes are kept in the fixture so that they outlast this call. The next open overwrites
    // them, so a test finishes with one stream before it opens another.
    text = bytes;
    CharEncoding = encoding;
    _instream* s = OpenInputFromText(text.data(), (uint32_t)text.size());
    s->lexer = lexer;
    lexer->in_stream = s;
    streams.push_back(s);
    return s;
  }
  static std::vector<int> readAll(_instream* s) {
    std::vector<int> out;
    for (int c; (c = ReadChar(s)) != -1;) out.push_back(c);
    return out;
  }
  void TearDown() override {
    // The lexer lets go of its stream before the streams are freed, so that the base class does
    // not meet a dangling pointer when it tears the lexer down.
    lexer->in_stream = nullptr;
    for (_instream* s : streams) MemFree(s);
    CleanerTest::TearDown();
  }
  std::string text;
  std::vector<_instream*> streams;
};

// Columns count from 1. After "a" the column is 2, and the stops are four apart, so the tab yields
// three blanks and leaves the column at 5.
TEST_F(StreamTest, TabMovesToTheNextStop) {
  _instream* s = open("a\tb", ENC_LATIN1);
  EXPECT_EQ('a', ReadChar(s));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(' ', ReadChar(s));
  EXPECT_EQ(5, s->curcol);
  EXPECT_EQ('b', ReadChar(s));
}

TEST_F(StreamTest, TabSizeBelowOneCountsAsOne) {
  // A size of zero would leave no next stop to move to, so a tab then gives a single blank.
  tabsize = 0;
  _instream* s = open("a\tb", ENC_LATIN1);
  EXPECT_EQ((std::vector<int>{'a', ' ', 'b'}), readAll(s));
}

// A lone carriage return vanishes and joins its neighbours, while raw input keeps it and leaves
// its meaning to the tokenizer.
TEST_F(StreamTest, CarriageReturnsAreDroppedExceptRaw) {
  EXPECT_EQ((std::vector<int>{'x', '\n', 'y'}), readAll(open("x\r\ny", ENC_LATIN1)));
  EXPECT_EQ((std::vector<int>{'x', 'y'}), readAll(open("x\ry", ENC_UTF8)));
  EXPECT_EQ((std::vector<int>{'x', '\r', 'y'}), readAll(open("x\ry", ENC_RAW)));
}

TEST_F(StreamTest, Windows1252CodesAreMappedAndCounted) {
  EXPECT_EQ((std::vector<int>{0x201C}), readAll(open("\x93", ENC_LATIN1)));
  EXPECT_EQ(1, lexer->warning_count);
  // 0x81 has no character in Windows-1252, so it is dropped, yet it still counts. The lexer is
  // shared by both streams, which is why the total is 2.
  EXPECT_TRUE(readAll(open("\x81", ENC_LATIN1)).empty());
  EXPECT_EQ(2, lexer->warning_count);
}

TEST_F(StreamTest, Utf8Decoding) {
  // One replacement character stands for a whole bad sequence: F4 90 80 80 would decode to
  // 0x110000, just over the limit, and gives a single 0xFFFD.
  struct Case {
    const char* bytes;
    std::vector<int> chars;
  } cases[] = {
      {"\xC3\xA9", {0xE9}},
      {"a\xC3", {'a'}},                           // the text ends inside a sequence
      {"\xC3\x41", {0xFFFD, 'A'}},                // a non-continuation byte ends it and is read next
      {"\xC0\xAF", {0xFFFD}},                     // overlong
      {"\xED\xA0\x80", {0xFFFD}},                 // surrogate
      {"\xF4\x90\x80\x80", {0xFFFD}},             // above U+10FFFF
      {"\xF8\x88\x80\x80\x80x", {0xFFFD, 'x'}},   // five-byte form
      {"\xF0\x9F\x98\x80", {0x1F600}},
      {"\x93", {0x201C}},                         // a stray continuation byte keeps the Windows-1252 reading
  };
  for (const Case& c : cases) EXPECT_EQ(c.chars, readAll(open(c.bytes, ENC_UTF8))) << c.bytes;
}

TEST_F(StreamTest, ByteFFAndTheEndOfAFileReadAsAKeptSpace) {
  _instream* s = open("a\xFF", ENC_LATIN1);
  EXPECT_EQ('a', ReadChar(s));
  EXPECT_EQ(' ', ReadChar(s));
  EXPECT_EQ(1, s->space_entity_seen);
  EXPECT_EQ(-1, ReadChar(s));

  FILE* f = tmpfile();
  fputs("a", f);
  rewind(f);
  CharEncoding = ENC_LATIN1;
  _instream* fs = OpenInput(f);
  // Adding the stream by hand lets TearDown free it; the file stays the test's own to close. At
  // its end a file gives one more space before -1, which a text in memory does not.
  streams.push_back(fs);
  EXPECT_EQ((std::vector<int>{'a', ' '}), readAll(fs));
  fclose(f);
}

TEST_F(StreamTest, UngetNewlineKeepsTheLineCount) {
  _instream* s = open("\nx", ENC_LATIN1);
  int before = s->curline;
  EXPECT_EQ('\n', ReadChar(s));
  // Pushing a line end back has to undo the line count as well, or reading it again would count
  // the line twice.
  UngetChar('\n', s);
  EXPECT_EQ('\n', ReadChar(s));
  EXPECT_EQ(before + 1, s->curline);
  EXPECT_EQ(1, s->curcol);
}

// After the escape sequence the bytes belong to a two-byte set and are marked by bit seven: "0" is
// 0x30 and reads as 0xB0, "!" is 0x21 and reads as 0xA1. Writing clears the bit again.
TEST_F(StreamTest, Iso2022SetsAndClearsBitSeven) {
  _instream* s = open("\x1b$B0!", ENC_ISO2022);
  EXPECT_EQ((std::vector<int>{27, '$', 'B', 0xB0, 0xA1}), readAll(s));

  char buffer[32] = {};
  _outstream out{};
  CharEncoding = ENC_ISO2022;
  ASSERT_NE(nullptr, OpenOutputForText(&out, buffer, sizeof buffer));
  for (unsigned c : {27u, unsigned('$'), unsigned('B'), 0xB0u, 0xA1u}) outc(c, &out);
  EXPECT_EQ(std::string("\x1b$B0!"), std::string(buffer, out.length));
}

// On a Latin-1 stream outc keeps only the low byte, so 0x20AC becomes AC. Turning such a character
// into a reference has to happen earlier, in the printer.
TEST_F(StreamTest, OutcWritesTheStreamsEncoding) {
  struct Case {
    int encoding;
    unsigned c;
    std::string bytes;
  } cases[] = {
      {ENC_UTF8, 0x20AC, "\xE2\x82\xAC"},
      {ENC_LATIN1, 0x20AC, "\xAC"},
      {ENC_UTF8, 0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {ENC_UTF8, 0x110000, "\xEF\xBF\xBD"},  // no five-byte forms
      {ENC_UTF8, 0xD800, "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    char buffer[16] = {};
    _outstream out{};
    CharEncoding = c.encoding;
    ASSERT_NE(nullptr, OpenOutputForText(&out, buffer, sizeof buffer));
    outc(c.c, &out);
    EXPECT_EQ(c.bytes, std::string(buffer, out.length)) << c.c;
  }
  _outstream none{};
  char buffer[4];
  EXPECT_EQ(nullptr, OpenOutputForText(&none, buffer, 0));
  Ombry_putc('x', &none);  // neither file nor buffer: nothing
  EXPECT_EQ(0u, none.length);
}

TEST_F(StreamTest, Utf8OnTextBuffers) {
  unsigned c = 0;
  const unsigned char bytes[] = {0xC3, 0xA9, 0xE2, 0x82};
  // The result is the number of bytes after the first one, so a complete two-byte sequence returns
  // 1 and a lone first byte 0.
  EXPECT_EQ(1, GetUTF8(bytes, bytes + 2, &c));
  EXPECT_EQ(0xE9u, c);
  // A sequence cut by the text's end is not read past it.
  EXPECT_EQ(1, GetUTF8(bytes + 2, bytes + 4, &c));
  EXPECT_EQ(0xFFFDu, c);
  EXPECT_EQ(0, GetUTF8(bytes, bytes + 1, &c));
  EXPECT_EQ(0xFFFDu, c);
  char out[8];
  EXPECT_EQ(out + 4, PutUTF8(out, 0x1F600));
  // 0x200000 is beyond Unicode, so the three bytes written are those of the replacement character.
  EXPECT_EQ(out + 3, PutUTF8(out, 0x200000));
}

TEST_F(StreamTest, StringFunctions) {
  EXPECT_EQ(0, wstrncmp("abcd", "abxy", 2));
  EXPECT_EQ(-1, wstrncmp("abcd", "abxy", 3));
  EXPECT_EQ(1, wsubstr("Hello World", "WORLD"));
  EXPECT_EQ(0, wsubstr("Hello", "World"));
  EXPECT_EQ(0, wstrcasecmp("ABC", "abc"));
  char* d = wstrndup("abcdef", 3);
  EXPECT_STREQ("abc", d);
  MemFree(d);
  EXPECT_EQ(nullptr, wstrndup("x", -1));
}

TEST(ConversionTables, Windows1252MatchesTheSystemConverter) {
  iconv_t cd = iconv_open("UTF-32LE", "CP1252");
  ASSERT_NE((iconv_t)-1, cd);
  for (int b = 0x80; b < 0xA0; ++b) {
    char in = (char)b;
    uint32_t out = 0;
    char* ip = &in;
    char* op = reinterpret_cast<char*>(&out);
    size_t il = 1, ol = 4;
    // The converter is set back to its initial state before each byte, so that one that failed
    // does not affect the next.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Bytes without a character make the conversion fail, and the table marks them with 0.
    unsigned expected = iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 ? 0 : out;
    EXPECT_EQ(expected, Win2Unicode[b - 0x80]) << b;
  }
  iconv_close(cd);
}

TEST(ConversionTables, MacRomanSpotChecks) {
  for (unsigned b = 0; b < 0x80; ++b) EXPECT_EQ(b, Mac2Unicode[b]);
  EXPECT_EQ(0xC4u, Mac2Unicode[0x80]);
  EXPECT_EQ(0x20ACu, Mac2Unicode[0xDB]);
  EXPECT_EQ(0xF8FFu, Mac2Unicode[0xF0]);
  EXPECT_EQ(0x3A9u, Mac2Unicode[0xBD]);
  EXPECT_EQ(0x2013u, Mac2Unicode[0xD0]);
  EXPECT_EQ(0x2C7u, Mac2Unicode[0xFF]);
}

}  // namespace
}  // namespace cleaner_streams_test
}  // namespace qxcleaner
