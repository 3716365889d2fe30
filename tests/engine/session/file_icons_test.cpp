/*
 * Tests of the built-in attachment icons and the caption font choice.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/session/file_icons.h"
#include "engine/session/lsxsessi.h"
#include "support/test_env.h"

namespace session_file_icons_test {

namespace {

// Returns the image text behind "KEY,", or null when no entry has the key. The comma test keeps a
// key from matching a longer one that starts with it, such as TIF and TIFF. The result points into
// the table itself, so tests can compare addresses.
const char* iconOf(const char* key) {
  size_t n = strlen(key);
  for (int i = 0; icon_array_[i] != nullptr; ++i)
    if (strncmp(icon_array_[i], key, n) == 0 && icon_array_[i][n] == ',') return icon_array_[i] + n + 1;
  return nullptr;
}

/* Decodes standard base64; empty on a bad character. */
std::string decodeBase64(const char* text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int bits = 0, value = 0;
  for (const char* p = text; *p && *p != '='; ++p) {
    size_t at = alphabet.find(*p);
    if (at == std::string::npos) return "";
    // Each character adds six bits, and a byte is taken out once eight are there. "R0" gives 17
    // and 52, together 1140 in 12 bits; shifted right by 4 that is 71, the letter G, and four bits
    // wait for the next character.
    value = (value << 6) | (int)at;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back((char)((value >> bits) & 0xFF));
    }
  }
  return out;
}

TEST(FileIcons, TableHoldsFiftyTwoGifImages) {
  int count = 0;
  for (; icon_array_[count] != nullptr; ++count) {
    const char* comma = strchr(icon_array_[count], ',');
    ASSERT_NE(comma, nullptr);
    std::string gif = decodeBase64(comma + 1);
    // Thirteen bytes are the signature and the screen descriptor of a GIF, so the reads below stay
    // inside the image.
    ASSERT_GE(gif.size(), 13u) << icon_array_[count];
    EXPECT_EQ(gif.substr(0, 6), "GIF87a");
    // The width is stored low byte first. The casts keep a byte above 127 from turning negative
    // before the two are joined.
    EXPECT_EQ((unsigned char)gif[6] | ((unsigned char)gif[7] << 8), 32);
    // A semicolon is the GIF trailer, so an image cut short in the table is noticed.
    EXPECT_EQ(gif.back(), ';');
  }
  EXPECT_EQ(count, QX_FILE_ICON_COUNT);
  EXPECT_EQ(strncmp(icon_array_[0], "DEFAULT,", 8), 0);
}

TEST(FileIcons, IconIsChosenByTheLastExtension) {
  struct Case {
    const char* name;
    const char* key;
  };
  // Only the part behind the last dot counts, in any case of letters. "x.D" gets the default
  // because a key has to match as a whole, not just by its first letter.
  for (Case c : {Case{"report.pdf", "PDF"}, Case{"REPORT.PDF", "PDF"}, Case{"x.tar.zip", "ZIP"},
                 Case{"notes.Docx", "DOCX"}, Case{"noextension", "DEFAULT"}, Case{"dot.", "DEFAULT"},
                 Case{"x.abcdefghijk", "DEFAULT"}, Case{"x.unknown", "DEFAULT"}, Case{"x.D", "DEFAULT"},
                 Case{"x.c", "C"}, Case{nullptr, "DEFAULT"}})
    EXPECT_EQ(FileIconByExtension(c.name), iconOf(c.key)) << (c.name ? c.name : "NULL");
}

TEST(FileIcons, SharedImagesAreTheSame) {
  // The texts are compared here, since each key has an entry of its own and the addresses differ.
  EXPECT_STREQ(iconOf("DOCX"), iconOf("DOTM"));
  EXPECT_STREQ(iconOf("HTML"), iconOf("XHTML"));
  EXPECT_STREQ(iconOf("TIF"), iconOf("TIFF"));
  EXPECT_STRNE(iconOf("PDF"), iconOf("ZIP"));
  EXPECT_STRNE(iconOf("DEFAULT"), iconOf("PDF"));
}

class IconFontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    session = std::make_unique<LSXLsiSession>();
  }
  std::unique_ptr<LSXLsiSession> session;
};

TEST_F(IconFontTest, PointSizeIsKeptWithinItsRange) {
  struct Case {
    const char* properties;
    DWORD size;
  };
  // A size outside 8 to 72 is moved to the nearer limit, so 100 becomes 72 and 5 becomes 8. A text
  // that is no number, a 0 or a missing property gives the default of 12 instead.
  for (Case c : {Case{"IconPtSize=100", 72}, Case{"IconPtSize=5", 8}, Case{"IconPtSize=abc", 12},
                 Case{"IconPtSize=0", 12}, Case{"IconPtSize=20", 20}, Case{"", 12}}) {
    char font[64] = "";
    DWORD size = 0;
    EXPECT_EQ(IconFont(session.get(), "caption", c.properties, 1, font, &size), 1);
    EXPECT_EQ(size, c.size) << c.properties;
  }
}

TEST_F(IconFontTest, ConfiguredFontAndSizeComeFromNotesIni) {
  // The session already exists when these settings are written, so they have to be read when the
  // font is asked for. The properties passed in the second call take precedence over them.
  qxtest::writeNotesIni({"QUILIconFont=/fonts/mine.ttf", "QUILIconPtSize=9"});
  char font[64] = "";
  DWORD size = 0;
  IconFont(session.get(), "caption", "", 1, font, &size);
  EXPECT_STREQ(font, "/fonts/mine.ttf");
  EXPECT_EQ(size, 9u);
  IconFont(session.get(), "caption", "IconFont=/opt/other.ttf IconPtSize=30", 1, font, &size);
  EXPECT_STREQ(font, "/opt/other.ttf");
  EXPECT_EQ(size, 30u);
}

TEST_F(IconFontTest, ScriptOfTheCaptionPicksTheFont) {
  struct Case {
    const char* caption;
    int readOptions;
    const char* font;
  };
  // A lead byte in the caption picks the font, also when plain letters come before it. With
  // readOptions 0 the size stays untouched, and so does the font of a plain caption. With 1 the
  // defaults are filled in: size 12, and arialuni for plain text.
  for (Case c : {Case{"\x10\xa4\xa2", 0, "c:\\windows\\fonts\\meiryo.ttc"},
                 Case{"ab\x11\xb0\xa1", 0, "c:\\windows\\fonts\\batang.ttc"},
                 Case{"\x13\xb0\xa1", 1, "c:\\windows\\fonts\\msyh.ttf"},
                 Case{"\x02\xa4", 0, "c:\\windows\\fonts\\arialuni.ttf"},
                 Case{"plain", 1, "c:\\windows\\fonts\\arialuni.ttf"}, Case{"plain", 0, "unchanged"}}) {
    char font[64] = "unchanged";
    DWORD size = 99;
    IconFont(session.get(), c.caption, nullptr, c.readOptions, font, &size);
    EXPECT_STREQ(font, c.font) << c.caption;
    EXPECT_EQ(size, c.readOptions ? 12u : 99u);
  }
}

TEST_F(IconFontTest, LongFontPathsAreCutAndMissingOutputsRefused) {
  // The path of 100 characters is cut to 63 and a terminator, which is what the 64-byte buffer
  // holds. A null font or size pointer is refused with 0.
  std::string props = "IconFont=" + std::string(100, 'f');
  char font[64];
  DWORD size;
  EXPECT_EQ(IconFont(session.get(), nullptr, props.c_str(), 1, font, &size), 1);
  EXPECT_EQ(strlen(font), 63u);
  EXPECT_EQ(IconFont(session.get(), nullptr, nullptr, 1, nullptr, &size), 0);
  EXPECT_EQ(IconFont(session.get(), nullptr, nullptr, 1, font, nullptr), 0);
}

}  // namespace

}  // namespace session_file_icons_test
