/*
 * Identifier texts and file routines of the support library.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "mail/qx_support.h"
#include "support/test_env.h"

namespace mail_qx_text_test {

namespace {

// Checks the support library's helpers for identifier texts, base-26 strings, upper casing,
// bounded copies and temporary names, and then its file routines. Expected texts are literals or
// come from snprintf, and buffers filled beforehand with a marker byte show what a call wrote. The
// file tests follow a handle from -1, meaning not open, through create, write and close, which
// sets it back to -1. Failures are read from the returned codes and, for a failed create, from the
// captured log.
TEST(QXText, TimedateTextsPutTheSecondWordFirstInUpperCase) {
  // Eight digits, the colon, eight digits and the NUL need exactly 18 bytes.
  char text[18];
  get_timedate_text(0x0000abcd, 0x00c0ffee, text);
  EXPECT_STREQ(text, "00C0FFEE0000ABCD");
  get_timedate_text_full(0x0000abcd, 0x00c0ffee, text);
  EXPECT_STREQ(text, "00C0FFEE:0000ABCD");
}

// The first flag selects the long form with "OF" and "ON". The second makes an identifier of four
// zero words come out as an empty text instead of 32 zeros.
TEST(QXText, UnidTextInShortAndLongForm) {
  char text[40];
  get_unid_text(0x11111111, 0xaaaaaaaa, 0x2222beef, 0xbbbbbbbb, text, 0, 0);
  EXPECT_STREQ(text, "AAAAAAAA11111111BBBBBBBB2222BEEF");
  get_unid_text(0x11111111, 0xaaaaaaaa, 0x2222beef, 0xbbbbbbbb, text, 1, 1);
  EXPECT_STREQ(text, "OFAAAAAAAA:11111111-ONBBBBBBBB:2222BEEF");
  get_unid_text(0, 0, 0, 0, text, 0, 1);
  EXPECT_STREQ(text, "");
  get_unid_text(0, 0, 0, 0, text, 0, 0);
  EXPECT_STREQ(text, "00000000000000000000000000000000");
}

/* The texts are those of the format calls they stand for, over the edges
 * of every digit. */
TEST(QXText, TimedateAndUnidTextsAreThoseOfTheFormatCalls) {
  // The values sit on the borders where a digit changes its form, such as 9 to A and F to 10, and
  // where the top bit is set.
  const DWORD words[] = {0,          1,          0xF,        0x10,       0x9,        0xA,        0xABCDEF01,
                         0x12345678, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x0F0F0F0F, 0xF0F0F0F0, 0x00C0FFEE};
  for (DWORD first : words) {
    for (DWORD second : words) {
      SCOPED_TRACE(testing::Message() << std::hex << first << " " << second);
      char expected[64], text[64];
      // Refilled before each call, so a missing NUL cannot be hidden by one left over from the
      // call before.
      memset(text, 0x55, sizeof text);
      snprintf(expected, 17, "%.8X%.8X", (unsigned)second, (unsigned)first);
      get_timedate_text(first, second, text);
      EXPECT_STREQ(text, expected);
      memset(text, 0x55, sizeof text);
      snprintf(expected, 18, "%08X:%08X", (unsigned)second, (unsigned)first);
      get_timedate_text_full(first, second, text);
      EXPECT_STREQ(text, expected);
      memset(text, 0x55, sizeof text);
      snprintf(expected, 40, "OF%08X:%08X-ON%08X:%08X", (unsigned)second, (unsigned)first, (unsigned)first,
               (unsigned)second);
      get_unid_text(first, second, second, first, text, 1, 0);
      EXPECT_STREQ(text, expected);
      EXPECT_EQ(text[40], 0x55);  // nothing past the 40 bytes of the long form
      memset(text, 0x55, sizeof text);
      snprintf(expected, 33, "%08X%08X%08X%08X", (unsigned)second, (unsigned)first, (unsigned)first,
               (unsigned)second);
      get_unid_text(first, second, second, first, text, 0, 1);
      // The four words passed are only these two in mirrored order, so the identifier is zero just
      // when both are.
      EXPECT_STREQ(text, first == 0 && second == 0 ? "" : expected);
    }
  }
}

// The letters a to z stand for 0 to 25. 26 is 0 + 1 * 26 and gives "ab", and 676 is 1 * 26 * 26
// and gives "aab". Zero has no digits at all, so its text is empty and the returned length is 0.
TEST(QXText, HashedStringIsBase26LeastSignificantFirst) {
  const struct {
    DWORD number;
    const char* text;
  } cases[] = {{0, ""}, {1, "b"}, {25, "z"}, {26, "ab"}, {27, "bb"}, {26 * 26, "aab"}};
  for (const auto& c : cases) {
    char text[16];
    EXPECT_EQ(get_hashed_string(c.number, text), static_cast<int>(strlen(c.text)));
    EXPECT_STREQ(text, c.text) << c.number;
  }
  char text[16];
  // The largest DWORD lies between 26^6 (308915776) and 26^7 (8031810176), so seven letters are
  // the most a number can need.
  EXPECT_EQ(get_hashed_string(0xFFFFFFFFu, text), 7);
}

// Bytes from 0x80 up can be parts of a multi-byte character, so changing them would damage the
// text.
TEST(QXText, UpperCaseTouchesOnlyAsciiLetters) {
  char text[] = "abc-xyz \x82\xe9 Q";
  to_upper_case(text);
  EXPECT_STREQ(text, "ABC-XYZ \x82\xe9 Q");
}

TEST(QXText, BoundedCopyAlwaysEndsInANul) {
  char dest[6];
  memset(dest, 'x', sizeof dest);
  strdncpy(dest, "abcdefgh", sizeof dest);
  EXPECT_STREQ(dest, "abcde");
  strdncpy(dest, "ab", sizeof dest);
  EXPECT_STREQ(dest, "ab");
  // A character that does not fit whole stays out (\u30bd is three bytes
  // in the platform's set, its last one "\").
  strdncpy(dest, "abc\x10\x83\x5C", sizeof dest);
  // Five bytes are usable beside the NUL. After "abc" only two are left for the three-byte
  // character; after "ab" there are three, and it fits exactly.
  EXPECT_STREQ(dest, "abc");
  strdncpy(dest, "ab\x10\x83\x5C", sizeof dest);
  EXPECT_STREQ(dest, "ab\x10\x83\x5C");
  // No room at all: nothing is written, not even a NUL.
  char guard[2] = {'g', 'h'};
  strdncpy(guard, "abc", 0);
  EXPECT_EQ(guard[0], 'g');
}

TEST(QXText, UniqueTempStringsStayWithinTheirBuffer) {
  char text[256];
  const int len = create_unique_temp_string("/tmp/qx", "link", 7, ".ndl", text);
  EXPECT_EQ(len, static_cast<int>(strlen(text)));
  EXPECT_EQ(std::string(text).rfind("/tmp/qxlink7_", 0), 0u);
  EXPECT_EQ(std::string(text).substr(len - 4), ".ndl");
  // The fixed start has 13 characters and the extension 4, which leaves at least 8 for the part
  // that makes the name unique.
  EXPECT_GE(len, 13 + 8 + 4);

  // A prefix of 250 and "middle" already pass the 255 usable characters. The returned length must
  // be that of the shortened text, not of the text that was wanted.
  const std::string longPrefix(250, 'p');
  memset(text, 0, sizeof text);
  const int cut = create_unique_temp_string(longPrefix.c_str(), "middle", 1, ".ndl", text);
  EXPECT_LE(cut, 255);
  EXPECT_EQ(cut, static_cast<int>(strlen(text)));
}

TEST(QXFiles, CreateWriteCloseAndDelete) {
  const std::string path = qxtest::dataDir() + "/qxfile.txt";
  int fh = 0;
  QXInitFileHandle(&fh);
  EXPECT_EQ(fh, -1);
  // Closing a handle that was never opened counts as success, so a caller may close without asking
  // first.
  EXPECT_EQ(QXFileClose(&fh), NOERROR);
  ASSERT_EQ(QXFileCreate(&fh, path.c_str()), NOERROR);
  EXPECT_EQ(QXFileWrite(fh, "first line\n"), NOERROR);
  EXPECT_EQ(QXFileWrite(fh, "second"), NOERROR);
  EXPECT_EQ(QXFileClose(&fh), NOERROR);
  EXPECT_EQ(fh, -1);
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  // The two writes follow each other directly; no line end is added between or after them.
  EXPECT_EQ(all.str(), "first line\nsecond");
  EXPECT_EQ(QXFileDelete(path.c_str()), NOERROR);
  // The file is already gone at the second call, which shows that the first one really removed it.
  EXPECT_EQ(QXFileDelete(path.c_str()), ERR_IO);
  EXPECT_EQ(QXFileWrite(-1, "x"), ERR_IO);
}

TEST(QXFiles, AFileThatCannotBeCreatedIsLogged) {
  qxtest::LogCapture log;
  // Starts at a plausible descriptor number, so the later -1 proves that a failed create resets
  // the handle. Otherwise a caller's close could hit a descriptor that belongs to someone else.
  int fh = 5;
  EXPECT_EQ(QXFileCreate(&fh, "/no/such/directory/file.txt"), ERR_CREATE);
  EXPECT_EQ(fh, -1);
  EXPECT_TRUE(log.contains("Quillonex Plenimar: Cannot open temporary file '/no/such/directory/file.txt'"));
  // Error 2 is ENOENT. The line ends with the name of the running program, so this check depends
  // on the test binary being called qxtest_mail.
  EXPECT_TRUE(log.contains("Quillonex Plenimar: fopen-error no: 2 str: No such file or directory process: qxtest_mail"));
}

}  // namespace

}  // namespace mail_qx_text_test
