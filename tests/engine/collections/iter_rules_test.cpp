/*
 * Tests of the iterator export's value rules that stand alone: booleans,
 * numbers and their bounds, special names, template variables, the JSON
 * escaping of values and templates, the outer object name, template
 * substitution and UTF-8 repair.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/collections/iter_json.h"
#include "engine/collections/iter_values.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/nsf.h"
#include "support/test_env.h"

namespace collections_iter_rules_test {

namespace {

// Returns the escaped bytes by the count the export reports, not up to a terminator, so results
// can be compared byte for byte. The 512 bytes are ample for the short texts used here; cut-off
// input would go unnoticed, because the consumed count is not asked for.
std::string escapeValue(const std::string& text, int keepAmpersand = 1) {
  char out[512];
  const size_t n = IterJSONEscapeValue(text.data(), text.size(), out, sizeof out, keepAmpersand, nullptr);
  return std::string(out, n);
}

// Without the property flag the earlier marker decides: "atf" has its t at index 1 before the f at
// 2 and is true, "fat" starts with f and is false. Text with no marker at all, such as "zzz",
// counts as true, but empty text is false.
TEST(IterRules, BooleanTextRule) {
  struct Case {
    const char* text;
    int property;
    int expected;
  };
  const Case cases[] = {
      {"", 0, 0},      {"1", 0, 1},     {"T", 0, 1},     {"y", 0, 1},        {"0", 0, 0},
      {"F", 0, 0},     {"n", 0, 0},     {"YES", 0, 1},   {"is true", 0, 1},  {"Maybe", 0, 1},
      {"Off", 0, 0},   {"No", 0, 0},    {"false", 0, 0}, {"atf", 0, 1},      {"fat", 0, 0},
      {"zzz", 0, 1},   {"certain", 0, 1},
      // Properties: f is the first of f, n or 0; t the first of t, y or pos.
      {"0", 1, 0},     {"a0", 1, 0},    {"pos", 1, 1},   {"xn", 1, 0},       {"zzz", 1, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IterTextIsTrue(c.text, strlen(c.text), c.property), c.expected) << c.text << " property " << c.property;
}

TEST(IterRules, NumbersHeldWithinBoundsThatApply) {
  _ITER_ITEM integer{};
  integer.minimum = 0;
  integer.maximum = ITER_MAX_NUMBER;
  integer.flags = ITER_NUMBER;
  EXPECT_EQ(IterBoundNumber(nullptr, &integer, -5), 0);
  EXPECT_EQ(IterBoundNumber(nullptr, &integer, 20000000), 20000000);  // the default maximum never applies

  // The default minimum is no real bound either: -20000000 comes back unchanged.
  _ITER_ITEM plain{};
  plain.minimum = ITER_MIN_NUMBER;
  plain.maximum = ITER_MAX_NUMBER;
  EXPECT_EQ(IterBoundNumber(nullptr, &plain, -20000000), -20000000);

  // Bounds other than the defaults hold even with no flag set: 250 is cut to 100, while 50 lies
  // inside and stays.
  _ITER_ITEM range{};
  range.minimum = 0;
  range.maximum = 100;
  EXPECT_EQ(IterBoundNumber(nullptr, &range, 250), 100);
  EXPECT_EQ(IterBoundNumber(nullptr, &range, 50), 50);

  // The return value tells whether the number was finite. A value JSON cannot express still leaves
  // usable text in the buffer, the literal null, so a caller may write the buffer out in both
  // cases.
  char text[32];
  EXPECT_EQ(IterFormatNumber(2.5, text, sizeof text), 1);
  EXPECT_STREQ(text, "2.5");
  EXPECT_EQ(IterFormatNumber(NAN, text, sizeof text), 0);
  EXPECT_STREQ(text, "null");
  EXPECT_EQ(IterFormatNumber(-INFINITY, text, sizeof text), 0);
}

// Some expectations follow from the double itself: 9007199254740993 is 2^53 + 1, which a double
// cannot hold, so the literal is already 9007199254740992 before formatting. Shortest does not
// mean exponent form at the first chance: 1e15 is written out in full, 1e21 is not.
TEST(IterRules, NumbersAreTheShortestTextThatReadsBackAsTheSameNumber) {
  struct {
    double value;
    const char* text;
  } const cases[] = {
      {123456789.0, "123456789"},  {1234567.89, "1234567.89"}, {-20000000.0, "-20000000"},
      {0.000012345678, "1.2345678e-05"}, {0.1, "0.1"},      {1e15, "1000000000000000"},
      {9007199254740993.0, "9007199254740992"}, {0.0, "0"}, {2.5, "2.5"},          {-1.0, "-1"},
      {1e21, "1e+21"},             {123.456, "123.456"},       {1.0 / 3.0, "0.3333333333333333"},
  };
  for (const auto& c : cases) {
    char text[64];
    EXPECT_EQ(IterFormatNumber(c.value, text, sizeof text), 1) << c.text;
    EXPECT_STREQ(text, c.text);
  }
  // Every value reads back exactly, also those "%g" cut to six digits.
  const double values[] = {0.99999949, 9.9999951, 12345.65, 99999.95,  123456.5, 999999.5, 3.0000004,
                           589.74,     346.6,     -999999.6, 0.0001234, 6.02214076e23, -4.9e-324, 1.7976931348623157e308};
  // The comparison is exact on purpose. Cut to six digits, 0.99999949 would become 0.999999 and
  // read back as another number. The last two values are the smallest subnormal, negated, and the
  // largest finite double.
  for (double v : values) {
    char text[64];
    ASSERT_EQ(IterFormatNumber(v, text, sizeof text), 1);
    EXPECT_EQ(strtod(text, nullptr), v) << text;
  }
}

// The name wins over the key, and the key serves only when the name is null. A name that already
// begins with "$$" does not get the prefix a second time. One item is reused, so each step changes
// just the field under test.
TEST(IterRules, TemplateVariableNames) {
  char name[] = "Subject", key[] = "title", dollars[] = "$$Body";
  char out[64];
  _ITER_ITEM column{};
  column.name = name;
  IterTemplateVariable(&column, out, sizeof out);
  EXPECT_STREQ(out, "$$Subject");
  column.name = dollars;
  IterTemplateVariable(&column, out, sizeof out);
  EXPECT_STREQ(out, "$$Body");
  column.name = nullptr;
  column.key = key;
  IterTemplateVariable(&column, out, sizeof out);
  EXPECT_STREQ(out, "$$title");
}

// A newline becomes markup, and the slash inside that inserted "<br />" stays bare while a slash
// from the input is written as "\/".
TEST(IterJSONText, ValuesAreEscapedForAJSONString) {
  EXPECT_EQ(escapeValue("a\nb/c"), "a<br />b\\/c");
  EXPECT_EQ(escapeValue("q\"b\\"), "q\\\"b\\\\");
  // The explicit length of 8 carries the text past its NUL byte. NUL and tab each turn into a
  // space; the carriage return and the two control bytes at the end leave nothing behind.
  EXPECT_EQ(escapeValue(std::string("x\0y\tz\r\x01\x0c", 8)), "x y z");
  // Control bytes JSON forbids raw are written as \u00XX.
  EXPECT_EQ(escapeValue("\x0b\x0e\x1f"), "\\u000b\\u000e\\u001f");
  // A text holding "];[" stays one text.
  EXPECT_EQ(escapeValue("a];[b"), "a];[b");
  EXPECT_EQ(escapeValue("R&D", 1), "R&D");
  EXPECT_EQ(escapeValue("R&D", 0), "R&amp;D");
  EXPECT_EQ(escapeValue("\xc3\xa9"), "\xc3\xa9");
}

// After "ab" the newline needs the six bytes of "<br />", 2 + 6 = 8, which equals the buffer size
// and is still refused, so one byte stays free. The escape is left out whole rather than cut, and
// the consumed count of 2 lets a caller resume at the newline.
TEST(IterJSONText, EscapingStopsBeforeAnEscapeThatDoesNotFit) {
  char out[8];
  size_t consumed = 0;
  const size_t n = IterJSONEscapeValue("ab\ncd", 5, out, sizeof out, 1, &consumed);
  EXPECT_EQ(std::string(out, n), "ab");
  EXPECT_EQ(consumed, 2u);
}

// Templates differ from values: here a tab is kept as the escape "\t" and a newline becomes "<br>"
// without a slash. In the second call, with the last argument 1, a NUL byte inside the given
// length comes out as the escape "\n".
TEST(IterJSONText, TemplatesAreEscapedOnce) {
  char out[64];
  size_t n = IterEscapeTemplate("a\nb\t\"c\"/", 8, out, sizeof out, 0);
  EXPECT_EQ(std::string(out, n), "a<br>b\\t\\\"c\\\"\\/");
  n = IterEscapeTemplate(std::string("a\0b", 3).c_str(), 3, out, sizeof out, 1);
  EXPECT_EQ(std::string(out, n), "a\\nb");
}

// Leading digits and blanks are dropped, as are underscores, quotes and slashes, while a hyphen
// and later digits stay. When nothing is left, as with "123", the default name is used.
TEST(IterJSONText, ObjectName) {
  struct Case {
    const char* option;
    const char* expected;
  };
  const Case cases[] = {{"9 lives", "lives"},     {"123", "tarvo-results"},      {nullptr, "tarvo-results"},
                        {"", "tarvo-results"},    {"my_docs-2", "mydocs-2"},     {"\"x\"/y", "xy"}};
  char out[QX_ITER_OBJECT_NAME_SIZE];
  for (const Case& c : cases) {
    IterJSONObjectName(c.option, out);
    EXPECT_STREQ(out, c.expected) << (c.option ? c.option : "(null)");
  }
  IterJSONObjectName(std::string(100, 'a').c_str(), out);
  EXPECT_EQ(strlen(out), 63u);
}

// Each bad byte gets its own three-byte replacement, so the unfinished pair E2 82 yields two. The
// repair is done in place and the text grows from 7 to 13 bytes, hence the separate room argument.
TEST(IterRules, InvalidUTF8IsReplaced) {
  char text[32] = "a\xff" "b\xc3\xa9\xe2\x82";
  size_t n = IterRepairUTF8(text, strlen(text), sizeof text);
  EXPECT_EQ(std::string(text, n), "a\xEF\xBF\xBD" "b\xc3\xa9\xEF\xBF\xBD\xEF\xBF\xBD");
  char valid[] = "plain \xc3\xa9";
  EXPECT_EQ(IterRepairUTF8(valid, strlen(valid), sizeof valid), strlen("plain \xc3\xa9"));
  // Overlong forms and surrogates are not characters.
  char overlong[16] = "\xc0\xaf\xed\xa0\x80";
  // None of the five bytes is accepted, so the result is 5 * 3 = 15 bytes, which with a terminator
  // just fills the 16 of the array.
  n = IterRepairUTF8(overlong, strlen(overlong), sizeof overlong);
  EXPECT_EQ(std::string(overlong, n), std::string(15, 'x').replace(0, 15, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"));
  // The repaired text never passes its room.
  char tight[4] = {'\xff', '\xff', '\xff', 0};
  // Three replacements would need nine bytes; only the bound is checked, not which bytes remain.
  n = IterRepairUTF8(tight, 3, sizeof tight);
  EXPECT_LE(n, 3u);
}

// Gives each test a started session, a fresh database and one unsaved note. The process id and
// test name in the file name keep parallel runs apart. TearDown also runs when SetUp stops at a
// failed assertion, which is why both handles are checked; the note is closed before its database.
class IterNoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    name = "iterrules-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".nsf";
    NSFDbDelete(name.c_str());
    ASSERT_EQ(qxp::createDatabase(name.c_str(), "Iter", &db), NOERROR);
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
  }
  void TearDown() override {
    if (note != NULLHANDLE) NSFNoteClose(note);
    if (db != NULLHANDLE) NSFDbClose(db);
    NSFDbDelete(name.c_str());
  }
  std::unique_ptr<LSXLsiSession> session;
  std::string name;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
};

// The cases show that "#DBPathX" is answered like "#DBPath" and that lower-case "#unid" is
// accepted. An unknown name returns 0 and also empties the buffer, which still held "-1" from the
// call before.
TEST_F(IterNoteTest, SpecialNames) {
  char out[300];
  EXPECT_EQ(IterSpecialValue(db, "#DBName", "ABC", out, sizeof out), 1);
  EXPECT_EQ(std::string(out), name);
  ASSERT_EQ(IterSpecialValue(db, "#DBPath", "ABC", out, sizeof out), 1);
  const std::string path = out;
  EXPECT_EQ(IterSpecialValue(db, "#DBPathX", "ABC", out, sizeof out), 1);
  EXPECT_EQ(std::string(out), path);
  EXPECT_EQ(IterSpecialValue(db, "#DBFullPath", "ABC", out, sizeof out), 1);
  EXPECT_NE(std::string(out).find(name), std::string::npos);
  EXPECT_EQ(IterSpecialValue(db, "#unid", "ABC", out, sizeof out), 1);
  EXPECT_STREQ(out, "ABC");
  EXPECT_EQ(IterSpecialValue(db, "#Responses", "ABC", out, sizeof out), 1);
  EXPECT_STREQ(out, "-1");
  EXPECT_EQ(IterSpecialValue(db, "#Whatever", "ABC", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
}

// "$$Subject" finds the item Subject and its quotes are escaped, while "$$Body" finds the item
// stored with the dollars and its markup goes in as it is. A lone "$$" stays, and a variable with
// no item becomes empty text.
TEST_F(IterNoteTest, TemplateTokensAreReplaced) {
  ASSERT_EQ(NSFItemSetText(note, "Subject", "Hello \"you\"", MAXWORD), NOERROR);
  ASSERT_EQ(NSFItemSetText(note, "$$Body", "<p>x</p>", MAXWORD), NOERROR);
  char text[256] = "A $$Subject, $$ and $$Body; $$Missing.";
  const WORD n = ReplaceIterVars(session.get(), note, text, sizeof text, ITER_FORMAT_JSON, 0);
  EXPECT_STREQ(text, "A Hello \\\"you\\\", $$ and <p>x</p>; .");
  EXPECT_EQ(n, strlen(text));
  // HTML format: the item's text as it is.
  char html[256] = "<h1>$$Subject</h1>";
  ReplaceIterVars(session.get(), note, html, sizeof html, ITER_FORMAT_JSON | ITER_FORMAT_HTML, 0);
  EXPECT_STREQ(html, "<h1>Hello \"you\"</h1>");
  // No note: the text stays.
  char kept[64] = "$$Subject";
  EXPECT_EQ(ReplaceIterVars(session.get(), NULLHANDLE, kept, sizeof kept, ITER_FORMAT_JSON, 0), 9);
  EXPECT_EQ(ReplaceIterVars(session.get(), note, nullptr, 10, ITER_FORMAT_JSON, 0), 0);
}

// The value is shortened, not the text after it: 3 bytes of "ab ", 25 of the value's 100 and 3 of
// " cd" make 31, leaving one byte of the 32 for the terminator.
TEST_F(IterNoteTest, ReplacedValuesStayBelowTheCapacity) {
  ASSERT_EQ(NSFItemSetText(note, "Subject", std::string(100, 's').c_str(), MAXWORD), NOERROR);
  char text[32] = "ab $$Subject cd";
  const WORD n = ReplaceIterVars(session.get(), note, text, sizeof text, ITER_FORMAT_JSON, 0);
  EXPECT_EQ(n, 31);
  EXPECT_EQ(std::string(text), "ab " + std::string(25, 's') + " cd");
}

}  // namespace

}  // namespace collections_iter_rules_test
