/*
 * notes.ini, the data directory, network paths, the log and status texts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/standin/addin.h"
#include "platform/standin/nls.h"
#include "platform/standin/osenv.h"
#include "platform/status.h"
#include "support/test_env.h"

namespace platform_osenv_test {

// Checks what the platform layer takes from its surroundings and reports back: settings from
// notes.ini, the data directory, network paths, log lines and status texts. The tests share one
// data directory, named by QX_DATA_DIRECTORY, which holds both notes.ini and the log file. A test
// of settings therefore writes its own notes.ini before it reads, and a test that points the
// variable elsewhere has to put it back.
TEST(NotesIni, KeysIgnoreCaseAndPresenceIsToldFromEmptiness) {
  qxtest::writeNotesIni({"QUILDebug=3", "Empty=", "Spaced=a b ", "QUILForceRC=0", "Negative=-12x"});
  EXPECT_EQ(OSGetEnvironmentLong("QuilDebug"), 3);
  EXPECT_EQ(OSGetEnvironmentLong("QUILDEBUG"), 3);
  // The number ends at the first character that is not a digit, so -12x gives -12.
  EXPECT_EQ(OSGetEnvironmentLong("Negative"), -12);

  char buf[64];
  // Old text in the buffer shows that a failed lookup clears it. The text is empty for an absent
  // key and for an empty value alike; only the return value tells them apart.
  strcpy(buf, "junk");
  EXPECT_FALSE(OSGetEnvironmentString("Absent", buf, sizeof buf));
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(OSGetEnvironmentLong("Absent"), 0);
  strcpy(buf, "junk");
  EXPECT_TRUE(OSGetEnvironmentString("Empty", buf, sizeof buf));
  EXPECT_STREQ(buf, "");
  EXPECT_TRUE(OSGetEnvironmentString("spaced", buf, sizeof buf));
  EXPECT_STREQ(buf, "a b ");
  // The size counts the terminator, so 3 leaves room for two characters. A value cut short still
  // counts as found.
  EXPECT_TRUE(OSGetEnvironmentString("Spaced", buf, 3));  // cut to the buffer
  EXPECT_STREQ(buf, "a ");
}

TEST(NotesIni, RewrittenFileIsSeenByTheNextRead) {
  qxtest::writeNotesIni({"QUILDebug=1"});
  EXPECT_EQ(OSGetEnvironmentLong("QUILDebug"), 1);
  // The new content differs from the old in one digit only, so a reader that went by the file's
  // size would miss it.
  qxtest::writeNotesIni({"QUILDebug=2"});
  EXPECT_EQ(OSGetEnvironmentLong("QUILDebug"), 2);
  qxtest::writeNotesIni({});
  EXPECT_EQ(OSGetEnvironmentLong("QUILDebug"), 0);
}

/* An editor may save the file in UTF-16 with a byte order mark, with a
 * UTF-8 mark, or with an old Mac's lone CR line ends: each reads the same. */
TEST(NotesIni, UnicodeFormsAndEveryLineEndReadTheSame) {
  // The server name holds two characters that take two bytes each in UTF-8, so a wrong decoding
  // shows in the value and not only in the line structure.
  const std::string plain = "[Notes]\nQUILDebug=3\nQUILServer=Caf\xC3\xA9 \xD0\x96\nQUILLast=end\n";
  auto withEnds = [](std::string text, const char* end) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string(end) : std::string(1, c);
    return out;
  };
  // UTF-8 text as UTF-16 code units (every character here is in the BMP).
  auto utf16 = [](const std::string& text, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (size_t i = 0; i < text.size();) {
      const unsigned char c = (unsigned char)text[i];
      unsigned unit = c;
      // The lead byte gives the length: from E0 three bytes, from C0 two, below that one. C3 A9
      // becomes 3 << 6 | 29 hex, which is E9.
      if (c >= 0xE0) {
        unit = (c & 0x0F) << 12 | (text[i + 1] & 0x3F) << 6 | (text[i + 2] & 0x3F);
        i += 3;
      } else if (c >= 0xC0) {
        unit = (c & 0x1F) << 6 | (text[i + 1] & 0x3F);
        i += 2;
      } else {
        i += 1;
      }
      const char hi = (char)(unit >> 8), lo = (char)(unit & 0xFF);
      // The braces build a string of exactly two bytes, so the zero high byte of an ASCII
      // character is kept: Q becomes 51 00 in little-endian order.
      out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
  };
  const struct {
    const char* name;
    std::string bytes;
  } forms[] = {
      {"LF", plain},
      {"CR", withEnds(plain, "\r")},
      {"CR LF", withEnds(plain, "\r\n")},
      {"UTF-8 mark", "\xEF\xBB\xBF" + plain},
      {"UTF-16LE", utf16(withEnds(plain, "\r\n"), false)},
      {"UTF-16BE CR", utf16(withEnds(plain, "\r"), true)},
  };
  const std::string path = qxtest::dataDir() + "/notes.ini";
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    {
      // Binary mode keeps the line ends as given, and the block closes the file so that its
      // content is complete before the lookups.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << form.bytes;
    }
    EXPECT_EQ(OSGetEnvironmentLong("QUILDebug"), 3);
    char buf[64];
    EXPECT_TRUE(OSGetEnvironmentString("QUILServer", buf, sizeof buf));
    EXPECT_STREQ(buf, "Caf\xC3\xA9 \xD0\x96");
    // The key on the last line shows that the lines were split right to the end, also where CR is
    // the only line end.
    EXPECT_TRUE(OSGetEnvironmentString("QUILLast", buf, sizeof buf));
    EXPECT_STREQ(buf, "end");
    // A new content is read: the next form must not be mistaken for this one.
    qxtest::writeNotesIni({});
    EXPECT_EQ(OSGetEnvironmentLong("QUILDebug"), 0);
  }
}

TEST(DataDirectory, ComesFromTheEnvironmentWithoutTrailingSlash) {
  char path[MAXPATH];
  WORD len = OSGetDataDirectory(path);
  // The returned length does not count the terminator.
  EXPECT_EQ(std::string(path, len), qxtest::dataDir());
  EXPECT_NE(path[len - 1], '/');
}

TEST(NetPaths, ConstructAndParse) {
  char path[MAXPATH + 1];
  ASSERT_EQ(OSPathNetConstruct(nullptr, "Srv/Org", "mail/a.nsf", path), NOERROR);
  EXPECT_STREQ(path, "Srv/Org!!mail/a.nsf");
  // An empty server drops its separator as well, leaving just the file name.
  ASSERT_EQ(OSPathNetConstruct(nullptr, "", "a.nsf", path), NOERROR);
  EXPECT_STREQ(path, "a.nsf");
  // 300 characters are more than a path may have; the call has to report that and not cut the
  // name.
  std::string tooLong(300, 'x');
  EXPECT_EQ(OSPathNetConstruct(nullptr, "s", tooLong.c_str(), path), ERR_TOO_BIG);

  char port[MAXPATH + 1], server[MAXPATH + 1], file[MAXPATH + 1];
  struct {
    const char* in;
    const char* port;
    const char* server;
    const char* file;
  } cases[] = {
      {"a.nsf", "", "", "a.nsf"},
      {"Srv!!dir/a.nsf", "", "Srv", "dir/a.nsf"},
      {"TCPIP!!Srv!!a.nsf", "TCPIP", "Srv", "a.nsf"},
  };
  // The number of !! separators decides the parts: none means a file only, one puts a server in
  // front, two put a port before the server. Missing parts must be written as empty strings, since
  // the buffers are not cleared here.
  for (const auto& c : cases) {
    ASSERT_EQ(OSPathNetParse(c.in, port, server, file), NOERROR) << c.in;
    EXPECT_STREQ(port, c.port);
    EXPECT_STREQ(server, c.server);
    EXPECT_STREQ(file, c.file);
  }
}

TEST(Log, StatusTextIsAppendedOnlyForNonZeroStatus) {
  qxtest::LogCapture capture;
  // The status stands between the format and its arguments. Zero adds nothing to the line; any
  // other value adds a colon, a blank and the status text.
  AddInLogMessageText("%s: converted %d notes", 0, "Quillonex", 4);
  AddInLogMessageText("%s: lookup failed", ERR_NOT_FOUND, "Quillonex");
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(capture.lines()[0], "Quillonex: converted 4 notes");
  EXPECT_EQ(capture.lines()[1], std::string("Quillonex: lookup failed: ") + qxStatusText(ERR_NOT_FOUND));
}

TEST(Log, LinesAreAppendedToTheLogFile) {
  AddInLogMessageText("first line %d", 0, 1);
  AddInLogMessageText("second line", ERR_MEMORY);
  std::ifstream in(qxtest::dataDir() + "/" QX_LOG_FILE_NAME);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  // The file is appended to and may hold lines of earlier tests, so the two lines are searched for
  // and the whole content is not compared.
  size_t a = text.find("first line 1\n");
  size_t b = text.find(std::string("second line: ") + qxStatusText(ERR_MEMORY) + "\n");
  EXPECT_NE(a, std::string::npos);
  // Needed besides the order check: npos is the largest size_t, so a missing second line would
  // still count as coming after the first.
  EXPECT_NE(b, std::string::npos);
  EXPECT_LT(a, b);
}

/* Subjects and names reach the log in the platform set; the file and the
 * captured lines hold them in UTF-8. */
TEST(Log, TextOfThePlatformSetIsWrittenInUtf8) {
  const std::string utf8 = "Renée · Привет 会议 Σ €";
  char lmbcs[256];
  const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(), (WORD)utf8.size(), lmbcs, sizeof lmbcs);
  ASSERT_GT(n, 0);
  // Makes sure that the two encodings differ for this text; otherwise the test would pass without
  // any conversion in the log.
  ASSERT_NE(std::string(lmbcs, n), utf8);
  qxtest::LogCapture capture;
  AddInLogMessageText("Subject: %s", 0, std::string(lmbcs, n).c_str());
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0], "Subject: " + utf8);
  std::ifstream in(qxtest::dataDir() + "/" QX_LOG_FILE_NAME);
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_NE(all.str().find("Subject: " + utf8 + "\n"), std::string::npos);
}

TEST(StatusTexts, ErrorPartIsUsedAndBufferIsRespected) {
  char buf[128];
  WORD n = OSLoadString(0, ERR_NOT_FOUND, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), qxStatusText(ERR_NOT_FOUND));
  // The displayed bit and other high bits do not change the text.
  OSLoadString(0, ERR_NOT_FOUND | STS_DISPLAYED, buf, sizeof buf);
  EXPECT_STREQ(buf, qxStatusText(ERR_NOT_FOUND));
  // A buffer of 4 takes three characters and the terminator, and the count returned is that of the
  // cut text.
  EXPECT_EQ(OSLoadString(0, ERR_NOT_FOUND, buf, 4), 3);
  EXPECT_EQ(strlen(buf), 3u);
  for (STATUS s : {0, 257, 259, 263, 264, 269, 270, 546, 551, 673, 725, 772, 970, 1027, 1028, 1033, 1173,
                   1283, 1298, 1540, 14409})
    EXPECT_EQ(std::string(qxStatusText(s)).find("Platform error"), std::string::npos) << s;
  // A code without a text of its own still yields one that contains its number.
  EXPECT_NE(std::string(qxStatusText(4000)).find("4000"), std::string::npos);
}

TEST(DataDirectory, MissingDirectoryYieldsNoText) {
  std::string saved = qxtest::dataDir();
  setenv("QX_DATA_DIRECTORY", (saved + "/not-there").c_str(), 1);
  char path[MAXPATH];
  strcpy(path, "junk");
  WORD len = OSGetDataDirectory(path);
  // Restored before the checks, because later tests in this process find their files through this
  // variable.
  setenv("QX_DATA_DIRECTORY", saved.c_str(), 1);
  EXPECT_EQ(len, 0);
  EXPECT_STREQ(path, "");
}

}  // namespace platform_osenv_test
