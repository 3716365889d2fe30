/*
 * Tests of the text door: character-set names through ICU's aliases and the
 * platform's table, conversion between LMBCS and other sets, whole-character
 * cuts, case folding, safe names and percent-encoding.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/session/charsets.h"
#include "engine/session/qxtext.h"
#include "platform/nls.h"
#include "platform/standin/nsf.h"
#include "support/test_env.h"
#include "support/text_in_charset.h"

namespace session_qxtext_test {

namespace {

using qxtext::Charset;

std::string lmbcs(const std::string& utf8) { return qxtext::Utf8ToLmbcs(utf8); }
std::string utf8(const std::string& text) { return qxtext::LmbcsToUtf8(text); }

using qxtest::TextInCharset;

}  // namespace

TEST(TextCharsets, NamesResolveThroughIcuAndThePlatformTable) {
  struct Case {
    const char* name;
    const char* mime;  // the name written back
    WORD csid;
  } cases[] = {
      {"utf8", "UTF-8", 0xAB},
      {"UTF-8", "UTF-8", 0xAB},
      {"latin1", "ISO-8859-1", 0x20},
      {"koi8-r", "KOI8-R", 0xCEC},
      {"KOI8", "KOI8-R", 0xCEC},
      {"koi8-u", "KOI8-U", 0},
      {"shift_jis", "Shift_JIS", 0x1C},
      {"NECESJIS", "Shift_JIS", 0x1C},
      {"euc-jp", "EUC-JP", 0x17},
      {"iso-2022-jp", "ISO-2022-JP", 0xCCC},
      {"iso-2022-kr", "ISO-2022-KR", 0},
      {"EUC-KR", "EUC-KR", 0xCE7},
      {"iso-8859-2", "ISO-8859-2", 0x21},
      {"ISO88592", "ISO-8859-2", 0x21},
      {"iso-8859-5", "ISO-8859-5", 0x24},
      {"iso-8859-16", "ISO-8859-16", 0},
      {"windows-1250", "windows-1250", 0x50},
      {"cp1251", "windows-1251", 0x51},
      {"ANSI", "windows-1252", 0x52},
      {"windows-1254", "windows-1254", 0},
      {"tis-620", "windows-874", 0x90},
      {"macintosh", "macintosh", 0},
      {"utf-16", "UTF-16", 0},
      {"UNICODE", "UTF-16LE", 0xA0},
      {"GB", "GB18030", 0x1B},
      {"LMBCS", "LMBCS", 0x100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Charset set = qxtext::FindCharset(c.name);
    EXPECT_TRUE(set.known);
    EXPECT_TRUE(set.convertible());
    EXPECT_EQ(c.mime, qxtext::MimeName(set));
    EXPECT_EQ(c.csid, set.csid);
  }
  for (const char* unknown : {"", "x-unknown", "utf-9"}) EXPECT_FALSE(qxtext::FindCharset(unknown).known) << unknown;
  // Named by the platform only: known, and nothing converts it.
  EXPECT_TRUE(qxtext::FindCharset("TCA").known);
  EXPECT_FALSE(qxtext::FindCharset("TCA").convertible());
}

TEST(TextCharsets, TheIdTableKeepsItsNamesAndTheWindowsNumbers) {
  EXPECT_EQ(0x51, CSIDFromString("windows-1251", 7));
  EXPECT_EQ(0x50, CSIDFromString("x-win1250", 7));
  EXPECT_EQ(7, CSIDFromString("iso-2022-kr", 7));  // no platform id: not EUC-KR's
  EXPECT_EQ(7, CSIDFromString("x-unknown", 7));
  EXPECT_EQ(0xD1C, CSIDFromString("ISO88598i", 7));
  EXPECT_EQ(0x1F, qxtext::CharsetOfCsid(0x1F).csid);
  EXPECT_EQ("US-ASCII", qxtext::MimeName(qxtext::CharsetOfCsid(0x1F)));
}

TEST(TextCharsets, AnUnknownNameKeepsTheDefaultAndIsLoggedOnce) {
  qxtest::LogCapture log;
  const Charset set = qxtext::CharsetOrDefault("x-klingon", "UTF-8", "a mail part");
  EXPECT_TRUE(set.utf8());
  ASSERT_EQ(1u, log.lines().size());
  EXPECT_NE(std::string::npos, log.lines()[0].find("x-klingon"));
  qxtext::CharsetOrDefault("koi8-r", "UTF-8", "a mail part");
  EXPECT_EQ(1u, log.lines().size());
}

TEST(TextCharsets, OnlyTheSetsWhoseLineEndsAreAsciiAreAsciiCompatible) {
  for (const char* name : {"utf-8", "koi8-r", "shift_jis", "iso-2022-jp", "windows-1252", "LMBCS"})
    EXPECT_TRUE(qxtext::FindCharset(name).asciiCompatible()) << name;
  for (const char* name : {"utf-16", "UTF-16LE", "utf-32", "ibm-37"})
    EXPECT_FALSE(qxtext::FindCharset(name).asciiCompatible()) << name;
}

TEST(TextConversion, EverySetReadsIntoLmbcsAndBack) {
  struct Case {
    const char* set;
    const char* text;
  } cases[] = {
      {"ISO-8859-2", "Zażółć gęślą"},   {"ISO-8859-5", "Привет мир"},  {"ISO-8859-7", "Καλημέρα"},
      {"ISO-8859-15", "€ œuvre Ÿ"},     {"ISO-8859-16", "Știință"},     {"windows-1254", "İstanbul ğş"},
      {"KOI8-R", "Привет"},             {"KOI8-U", "Привіт ґ"},        {"Shift_JIS", "会議 テスト マボソ"},
      {"EUC-JP", "会議 テスト"},        {"ISO-2022-KR", "안녕하세요"},  {"ISO-2022-JP", "会議"},
      {"TIS-620", "สวัสดี"},           {"macintosh", "Café ∑ ™"},      {"UTF-16", "Привет 会議 café 😀"},
      {"UTF-8", "Grüße 😀 你好"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    const Charset set = qxtext::FindCharset(c.set);
    const std::string bytes = TextInCharset(c.text, c.set);
    const std::string text = qxtext::ToLmbcs(bytes, set);
    EXPECT_EQ(c.text, utf8(text));
    EXPECT_EQ(c.text, qxtext::ToUtf8(bytes, set));
    EXPECT_EQ(c.text, qxtext::ToUtf8(qxtext::FromLmbcs(text, set), set));
  }
}

TEST(TextConversion, ACharacterTheSetLacksBecomesAQuestionMarkOrAReference) {
  const Charset latin1 = qxtext::FindCharset("ISO-8859-1");
  const std::string text = lmbcs("é Ж");
  EXPECT_EQ("\xE9 ?", qxtext::FromLmbcs(text, latin1));
  EXPECT_EQ("\xE9 &#1046;", qxtext::FromLmbcs(text, latin1, qxtext::Unmappable::NumericReference));
}

TEST(TextConversion, LongTextCrossesInPiecesWithoutLosingACharacter) {
  std::string long8;
  for (int i = 0; i < 30000; ++i) long8 += i % 3 == 0 ? "Ж" : i % 3 == 1 ? "会" : "😀";
  const std::string text = lmbcs(long8);
  EXPECT_EQ(long8, utf8(text));
  EXPECT_EQ(30000u, qxtext::CountChars(text));
  const std::u16string units = qxtext::LmbcsToUtf16(text);
  EXPECT_EQ(40000u, units.size()) << "two halves for each character beyond the BMP";
  // The platform may write a character in another group when the one
  // before it has one: the text, not the bytes, comes back.
  EXPECT_EQ(long8, utf8(qxtext::Utf16ToLmbcs(units)));
}

TEST(TextConversion, AFileIsReadAsUtf8Utf16OrWindows1252) {
  struct Case {
    std::string bytes;
    const char* set;
    const char* text;
  } cases[] = {
      {"Первая строка — café 会議", "UTF-8", "Первая строка — café 会議"},
      {"\xEF\xBB\xBF" "café", "UTF-8", "café"},
      {std::string("\xFF\xFE" "c\0\xE9\0", 6), "UTF-16LE", "cé"},
      {std::string("\xFE\xFF\0c\0\xE9", 6), "UTF-16BE", "cé"},
      {"caf\xE9 \x80", "windows-1252", "café €"},
  };
  for (const Case& c : cases) {
    std::string set;
    EXPECT_EQ(c.text, utf8(qxtext::FileTextToLmbcs(c.bytes, &set))) << c.set;
    EXPECT_EQ(c.set, set);
  }
}

/* A setting is read into a room that may end inside a UTF-8 character:
 * that part is left out, and the rest is not taken for windows-1252. */
TEST(TextConversion, ASettingIsUtf8LessACharacterItsRoomCut) {
  struct Case {
    std::string bytes;
    size_t room;
    std::string text;  // UTF-8
  } cases[] = {
      {"Segoe UI", 64, "Segoe UI"},
      {"Шрифт 微软雅黑", 64, "Шрифт 微软雅黑"},
      {"a\xC3\xA9\xC3", 4, "aé"},
      {"\xE5\xBE\xAE\xE8\xBD", 5, "微"},
      {"x\xF0\x9F\x98", 4, "x"},
      {"Caf\xE9", 64, "Café"},            // not UTF-8: windows-1252
      {"Caf\xE9", 4, "Caf"},              // filling its room: a character cut
      {"\x93q\x94 \xC3", 6, "“q” Ã"},  // not UTF-8 before the cut either
      {"", 64, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, utf8(qxtext::SettingToLmbcs(c.bytes, c.room))) << c.text;
}

/* An item's text in a fixed room keeps the whole characters that fit (the
 * platform's call cuts at a byte), and a zero trail byte does not end it. */
TEST(TextItems, AnItemTextIsCutBetweenWholeCharactersInAFixedRoom) {
  const std::string path = "session/TextItems.nsf";
  NSFDbDelete(path.c_str());
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NOERROR, qxp::createDatabase(path.c_str(), "Items", &db));
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
  const std::string cjk = lmbcs("a微软雅黑");
  ASSERT_EQ(13u, cjk.size());
  const std::string zero("b\x14\x4E\x00" "c", 5);
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Subject", cjk.data(), (WORD)cjk.size()));
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Zero", zero.data(), (WORD)zero.size()));
  struct Case {
    const char* item;
    WORD size;
    std::string text;  // UTF-8
  } cases[] = {
      {"Subject", 64, "a微软雅黑"}, {"Subject", 13, "a微软雅"}, {"Subject", 5, "a微"},
      {"Subject", 4, "a"},          {"Subject", 2, "a"},        {"Subject", 1, ""},
      {"Zero", 64, "b一c"},         {"Missing", 64, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.item) + " " + std::to_string(c.size));
    std::vector<char> out(c.size + 8, '#');
    const WORD n = qxtext::ItemTextWhole(note, c.item, out.data(), c.size);
    EXPECT_EQ(strlen(out.data()), n);
    EXPECT_LT(n, c.size);
    EXPECT_EQ(c.text, utf8(std::string(out.data(), n)));
    EXPECT_EQ('#', out[c.size]);  // nothing past the room
  }
  NSFNoteClose(note);
  NSFDbClose(db);
}

TEST(TextCharacters, TrailBytesThatLookLikeAsciiBelongToTheirCharacter) {
  // Characters whose LMBCS trail bytes are ASCII punctuation or NUL.
  for (const char* s : {"マ", "ボ", "ソ", "㰢"}) {
    const std::string c = lmbcs(s);
    ASSERT_EQ(3u, c.size()) << s;
    EXPECT_EQ(3u, qxtext::CharBytes(c.data(), c.size())) << s;
    const std::string two = c + c;
    EXPECT_EQ(3u, qxtext::CutBytes(two, 5)) << s;
    EXPECT_EQ(3u, qxtext::CutChars(two, 1)) << s;
  }
}

/* A counted text ends at its first NUL character; a zero trail byte (一
 * kept as 14 4E 00) is part of its character. */
TEST(TextCharacters, TheTextBeforeANulKeepsACharacterWithAZeroTrailByte) {
  const std::string zero("\x14\x4E\x00", 3);
  struct Case {
    std::string text;
    size_t bytes;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {std::string("ab\0c", 4), 2},
      {"a" + zero + "b", 5},
      {"a" + zero + std::string("\0b", 2), 4},
      {zero, 3},
      {std::string("\x14\x4E", 2), 2},  // a character cut by the end
  };
  for (const Case& c : cases) EXPECT_EQ(c.bytes, qxtext::BytesBeforeNul(c.text)) << utf8(c.text);
}

/* Padding NULs that end a counted text go; a zero trail byte at the end
 * stays with its character, and a NUL character inside stays. */
TEST(TextCharacters, TrailingNulsGoButNotAZeroTrailByte) {
  const std::string zero("\x14\x4E\x00", 3);
  struct Case {
    std::string text;
    size_t bytes;
  } cases[] = {
      {"", 0},
      {std::string("\0\0", 2), 0},
      {std::string("ab\0\0", 4), 2},
      {std::string("a\0b", 3), 3},
      {zero, 3},
      {"a" + zero, 4},
      {"a" + zero + std::string("\0\0", 2), 4},
      {zero + zero, 6},
  };
  for (const Case& c : cases) EXPECT_EQ(c.bytes, qxtext::BytesBeforeTrailingNuls(c.text)) << utf8(c.text);
}

/* An ASCII mark is found only where a character starts; blanks are
 * trimmed by character, so a blank trail byte stays. */
TEST(TextCharacters, MarksAndBlanksAreFoundByCharacter) {
  const std::string zero("\x14\x4E\x00", 3);
  const std::string lt("\x14\x32\x3C", 3);     // a trail byte '<'
  const std::string blank("\x14\x4E\x20", 3);  // a trail byte ' '
  const size_t none = std::string::npos;
  struct Case {
    std::string text;
    char mark;
    size_t from, at;
  } cases[] = {
      {"a<b", '<', 0, 1},
      {lt + "x<y", '<', 0, 4},
      {lt + lt, '<', 0, none},
      {zero + "@" + zero + "@", '@', 0, 3},
      {zero + "@" + zero + "@", '@', 4, 7},
      {zero + "x", '\0', 0, none},
      {"a" + std::string(1, '\0') + "b", '\0', 0, 1},
      {"", '<', 0, none},
  };
  for (const Case& c : cases) EXPECT_EQ(c.at, qxtext::FindAscii(c.text, c.mark, c.from)) << utf8(c.text);
  struct Last {
    std::string text;
    char mark;
    size_t at;
  } lasts[] = {
      {"a<b<", '<', 3},
      {"a<b" + lt, '<', 1},
      {lt + lt, '<', none},
      {zero + "@" + zero, '@', 3},
      {"", '<', none},
  };
  for (const Last& c : lasts) EXPECT_EQ(c.at, qxtext::FindLastAscii(c.text, c.mark)) << utf8(c.text);
  struct Trim {
    std::string text, trimmed;
  } trims[] = {
      {"  ab  ", "ab"},
      {"   ", ""},
      {" " + blank + " ", blank},
      {" " + blank + blank, blank + blank},
      {zero + " ", zero},
  };
  for (const Trim& t : trims) EXPECT_EQ(t.trimmed, std::string(qxtext::TrimBlanks(t.text))) << utf8(t.text);
}

/* A C string carries the text up to its first NUL character, and a
 * character stored with a zero trail byte in a form without one. */
TEST(TextCharacters, TheCStringFormKeepsEveryCharacter) {
  const std::string zero("\x14\x4E\x00", 3);
  const struct {
    std::string text;
    std::string utf8;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {zero, "\xE4\xB8\x80"},
      {"a" + zero + lmbcs(" \xD0\x96 \xE3\x83\x9E") + zero, "a\xE4\xB8\x80 \xD0\x96 \xE3\x83\x9E\xE4\xB8\x80"},
      {"a" + zero + std::string("\0b", 2), "a\xE4\xB8\x80"},
      {std::string("a\0", 2) + zero, "a"},
  };
  for (const auto& c : cases) {
    const std::string form = qxtext::CStringForm(c.text);
    EXPECT_EQ(std::string::npos, form.find('\0')) << c.utf8;
    EXPECT_EQ(c.utf8, utf8(form));
  }
}

/* Letters and digits of every script stay whole, whatever their trail
 * bytes; every other character, however many bytes, is one replacement. */
TEST(TextCharacters, NamesKeepLettersAndDigitsOfEveryScript) {
  const struct {
    const char* utf8;
    const char* kept;
  } cases[] = {
      {"Journal \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "Journal \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"Q3: sales/costs?", "Q3_ sales_costs_"},
      {"\xE2\x82\xAC" "5 \xE2\x80\x9Cq\xE2\x80\x9D-x", "_5 _q_-x"},
      {"\xE3\x83\x9E\xE3\x83\x9C\xE3\x82\xBD \xE4\xBC\x9A\xE8\xAD\xB0", "\xE3\x83\x9E\xE3\x83\x9C\xE3\x82\xBD \xE4\xBC\x9A\xE8\xAD\xB0"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x81 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "caf\xC3\xA9 _ \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.kept, qxtext::LmbcsToUtf8(qxtext::KeepLettersAndDigits(qxtext::Utf8ToLmbcs(c.utf8), " -"))) << c.utf8;
  // 一 stored with a zero trail byte is a letter like any other.
  const std::string zero("\x14\x4E\x00", 3);
  EXPECT_EQ("a" + zero, qxtext::KeepLettersAndDigits("a" + zero, ""));
}

TEST(TextCharacters, CutsKeepWholeCharacters) {
  struct Case {
    const char* text;
    size_t room;       // LMBCS bytes
    const char* kept;  // by bytes
    size_t chars;
    const char* keptChars;  // by characters
  } cases[] = {
      {"abc", 2, "ab", 2, "ab"},
      {"aЖb", 2, "a", 2, "aЖ"},
      {"aЖb", 3, "aЖ", 1, "a"},
      {"a会b", 3, "a", 2, "a会"},
      {"a😀b", 4, "a", 2, "a😀"},
      {"a😀b", 6, "a", 3, "a😀b"},
      {"a😀b", 7, "a😀", 9, "a😀b"},
      {"Привет", 7, "При", 3, "При"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = lmbcs(c.text);
    EXPECT_EQ(c.kept, utf8(text.substr(0, qxtext::CutBytes(text, c.room))));
    EXPECT_EQ(c.keptChars, utf8(text.substr(0, qxtext::CutChars(text, c.chars))));
    const std::string u8 = c.text;
    EXPECT_EQ(c.keptChars, u8.substr(0, qxtext::CutCharsUtf8(u8, c.chars)));
  }
}

TEST(TextCharacters, CaseIsFoldedByCharacter) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"привет", "Привет", true}, {"école", "École", true}, {"ÿ", "Ÿ", true},   {"ΣΟΦΙΑ", "σοφια", true},
      {"abc", "ABC", true},       {"abc", "abd", false},     {"abc", "ab", false}, {"ä", "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.equal, qxtext::EqualNoCase(lmbcs(c.a), lmbcs(c.b))) << c.a << " " << c.b;
    size_t matched = 0;
    const std::string text = lmbcs(std::string(c.b) + "x");
    EXPECT_EQ(c.equal, qxtext::StartsNoCase(text, lmbcs(c.a), &matched)) << c.a;
    if (c.equal) EXPECT_EQ(text.size() - 1, matched);
  }
  EXPECT_EQ("привет", utf8(qxtext::FoldCase(lmbcs("ПРИВЕТ"))));
}

TEST(TextNames, SafeNamesKeepLettersAndReplaceOnlyWhatIsForbidden) {
  struct Case {
    const char* name;
    const char* safe;
  } cases[] = {
      {"Отчёт café.txt", "Отчёт café.txt"},
      {"Journal Привет", "Journal Привет"},
      {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
      {"会議.pdf", "会議.pdf"},
      {"tab\there", "tab_here"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.safe, qxtext::SafeFileName(lmbcs(c.name))) << c.name;
  EXPECT_EQ("caf\xC3\xA9", qxtext::SafeFileNameUtf8("caf\xE9"));
  EXPECT_EQ("отчёт.pdf", utf8(qxtext::PathNameToLmbcs("/tmp/x/отчёт.pdf")));
  EXPECT_EQ("a.pdf", utf8(qxtext::PathNameToLmbcs("C:\\x\\a.pdf")));
}

TEST(TextNames, UrlTextIsPercentEncodedAsUtf8) {
  EXPECT_EQ("caf%C3%A9", qxtext::PercentEncode(lmbcs("café")));
  EXPECT_EQ("my%20anchor%20%C3%BC", qxtext::PercentEncode(lmbcs("my anchor ü")));
  EXPECT_EQ("a/b%3Fc", qxtext::PercentEncode(lmbcs("a/b?c"), "/"));
  EXPECT_EQ("%D0%96-._~", qxtext::PercentEncodeUtf8("Ж-._~"));
}

/* Decoding undoes the encoder for every byte; a '%' without two hex digits
 * after it (also at the very end) is text, not an escape. */
TEST(TextNames, PercentDecodingUndoesTheEncoderAndKeepsBareSigns) {
  std::string every;
  for (int c = 0; c < 256; ++c) every += (char)c;
  EXPECT_EQ(every, qxtext::PercentDecoded(qxtext::PercentEncodeUtf8(every)));
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"%41%6a", "Aj"}, {"100%", "100%"}, {"%4", "%4"}, {"a%4g", "a%4g"}, {"%%41", "%A"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(c.out, qxtext::PercentDecoded(c.in)) << c.in;
}

}  // namespace session_qxtext_test
