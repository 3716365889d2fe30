/*
 * Tests of the property-string readers: name matching, quoting, limits,
 * typed values, repeated properties, removal, colon and CSS values and
 * option words.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "support/piece_mixes.h"
#include "support/test_env.h"

namespace session_property_strings_test {

namespace {

// One text and name with the reader's expected return and value. When found is 0 the value is not
// compared; the destination must then be left as it was.
struct ExtractCase {
  const char* text;
  const char* name;
  int found;
  const char* value;  // expected destination when found
};

// One case has a null text, which must not be streamed as a C string.
void PrintTo(const ExtractCase& c, std::ostream* os) { *os << (c.text ? c.text : "NULL"); }

class ExtractPropertyTest : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractPropertyTest, ReadsTheValue) {
  const ExtractCase& c = GetParam();
  char out[4096];
  // The destination starts with a known word, so a reader that writes to it without finding the
  // property is caught.
  strcpy(out, "untouched");
  EXPECT_EQ(ExtractProperty(c.text, c.name, out), c.found);
  EXPECT_STREQ(out, c.found ? c.value : "untouched");
}

// The cases fix the syntax. A name matches without regard to case, unless a letter, digit or quote
// stands before it: "XCharset=" and "9T=" are passed over, "_T=" and ",T=" are taken. A value
// opened by one of the quotes ' " | ~ runs to the same character or to the end of the text, so
// ~a|b~ gives a|b. A bare value ends at a space, while tabs and line breaks stay in it.
INSTANTIATE_TEST_SUITE_P(
    Syntax, ExtractPropertyTest,
    ::testing::Values(ExtractCase{"XCharset=a Charset=b", "Charset=", 1, "b"},
                      ExtractCase{"Title='A B' x=1", "Title=", 1, "A B"},
                      ExtractCase{"Title=A B", "Title=", 1, "A"},
                      ExtractCase{"title=abc", "TITLE=", 1, "abc"},
                      ExtractCase{"T=|say \"hi\"| U=2", "T=", 1, "say \"hi\""},
                      ExtractCase{"T=~a|b~", "T=", 1, "a|b"},
                      ExtractCase{"T=\"open to the end", "T=", 1, "open to the end"},
                      ExtractCase{"T='' U=1", "T=", 1, ""},
                      ExtractCase{"U=1 T=", "T=", 1, ""},
                      ExtractCase{"T= U=1", "T=", 1, ""},
                      ExtractCase{"T=a\tb\nc d", "T=", 1, "a\tb\nc"},
                      ExtractCase{"_T=1", "T=", 1, "1"},
                      ExtractCase{"x,T=2", "T=", 1, "2"},
                      ExtractCase{"'T=1' 9T=2", "T=", 0, ""},
                      ExtractCase{"A=1", "T=", 0, ""},
                      ExtractCase{"", "T=", 0, ""},
                      ExtractCase{nullptr, "T=", 0, ""},
                      ExtractCase{"T=1", nullptr, 0, ""}));

/* The first occurrence a reader takes, found the plain way: every place of
 * the text compared, without regard to ASCII case, and passed over while the
 * character before it is a letter, a digit or a quote character. */
const char* plainOccurrence(const std::string& text, const std::string& name) {
  // Folds the ASCII letters alone, so the result does not depend on the locale.
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; };
  auto blocks = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '"' || c == '\'' ||
           c == '|' || c == '~';
  };
  // Adding on the left keeps the sum free of unsigned underflow: with a name longer than the text
  // the loop does not run at all.
  for (size_t at = 0; at + name.size() <= text.size(); ++at) {
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = lower(text[at + i]) == lower(name[i]);
    // The result points into the caller's string and holds only while that string is alive and
    // unchanged. At position 0 there is no character before the name to look at.
    if (same && (at == 0 || !blocks(text[at - 1]))) return text.c_str() + at;
  }
  return nullptr;
}

TEST(PropertyStrings, NamesAreFoundWhereverTheTextHoldsThem) {
  // Names inside values, behind blocking characters, overlapping "=" runs,
  // names holding more than one "=": the value read is the one of the first
  // occurrence that no letter, digit or quote stands before.
  struct Case {
    const char* text;
    const char* name;
    const char* value;  // NULL: absent
  };
  // In "A=(B=1) B=2" the bracket does not block, so B= is read inside the other value and gives
  // "1)", up to the space. In "A=xB=1 B=2" the x blocks the first place and the second answers. "T
  // =1 T=2" gives 2, because a space before the equals sign breaks the name.
  for (Case c : {Case{"A=(B=1) B=2", "B=", "1)"}, Case{"A=xB=1 B=2", "B=", "2"}, Case{"B==1", "B=", "=1"},
                 Case{"X=B==2", "B==", "2"}, Case{"a=b=c", "A=B=", "c"}, Case{"A=B=c", "b=", "c"},
                 Case{"=1", "=", "1"}, Case{"x =1", "=", "1"}, Case{"b=1", "aB=", nullptr},
                 Case{"AB=1", "aB=", "1"}, Case{"'B=1 |B=2 ~B=3 \"B=4 (B=5", "B=", "5"},
                 Case{"CacheContext='no' Context=yes", "Context=", "yes"}, Case{"T", "T=", nullptr},
                 Case{"T =1 T=2", "T=", "2"}, Case{"x=1 T", "T=", nullptr}}) {
    char out[4096] = "untouched";
    const int found = ExtractProperty(c.text, c.name, out);
    EXPECT_EQ(found, c.value != nullptr ? 1 : 0) << c.text << " " << c.name;
    EXPECT_STREQ(out, c.value != nullptr ? c.value : "untouched") << c.text << " " << c.name;
  }
}

TEST(PropertyStrings, EveryReaderTakesThePlainFirstOccurrence) {
  // Texts made of pieces that hold names, parts of names, "=" runs, quotes
  // and blocking characters, in every order up to four pieces: each name is
  // read where the plain search finds it, and the removal takes that place.
  const char* pieces[] = {"T=", "t", "=", "x", " ", "'", "|", "9", "_", "tT=", "T==", "A=T=", "\""};
  const char* names[] = {"T=", "t=", "T==", "A=T=", "=", "tT="};
  size_t checked = 0;
  qxtest::forEachMix(pieces, 1, 4, [&](std::string text) {
    // The added letter gives a name that ends the mix a value to read, so "T=" becomes "T=v".
    text += "v";
    for (const char* name : names) {
      const char* expected = plainOccurrence(text, name);
      char out[4096] = "untouched";
      // A failed ASSERT here leaves the lambda for this one text, not the whole test.
      ASSERT_EQ(ExtractProperty(text.c_str(), name, out), expected != nullptr ? 1 : 0) << text << " " << name;
      if (expected != nullptr) {
        // The value read starts behind the occurrence the plain search found.
        char reference[4096];
        // The rest of the text is put behind a fresh name at position 0, so the reader's own value
        // rules produce the reference and only the place is in question. For "xT= T=v" the plain
        // search skips the T= behind x and finds the one at index 4; the reference text is then
        // "N=v" and both reads give "v".
        std::string from = std::string("N=") + (expected + strlen(name));
        ASSERT_EQ(ExtractProperty(from.c_str(), "N=", reference), 1);
        ASSERT_STREQ(out, reference) << text << " " << name;
      }
      ++checked;
    }
  });
  // Fails if the mixes yield too few texts, since a loop that hardly ran would otherwise pass.
  EXPECT_GT(checked, 100000u);
}

TEST(PropertyStrings, ATextRewrittenInPlaceIsReadAsItNowStands) {
  // One buffer, the same length, new contents: each read sees the text as
  // it is at the time, also right after a read of the old contents.
  char text[64];
  char out[4096];
  strcpy(text, "Title=one Name=a");
  ASSERT_EQ(ExtractProperty(text, "Name=", out), 1);
  EXPECT_STREQ(out, "a");
  // Both texts have 16 characters at one address, so neither pointer nor length tells them apart.
  // Name= has become Nome= and must no longer be found.
  strcpy(text, "Title=two Nome=b");
  EXPECT_EQ(ExtractProperty(text, "Name=", out), 0);
  ASSERT_EQ(ExtractProperty(text, "Title=", out), 1);
  EXPECT_STREQ(out, "two");
  // Again 16 characters. An equals sign in front does not block a name, so Name= is found inside
  // the value of Title=.
  strcpy(text, "Title=two=Name=c");
  ASSERT_EQ(ExtractProperty(text, "Name=", out), 1);
  EXPECT_STREQ(out, "c");
  // Two texts read in turn.
  const char* first = "A=1 B=2";
  const char* second = "B=3 A=4";
  // Taking turns means that each read follows one of the other text, and the value of B= differs
  // between the two.
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(ExtractProperty(first, "B=", out), 1);
    EXPECT_STREQ(out, "2");
    ASSERT_EQ(ExtractProperty(second, "B=", out), 1);
    EXPECT_STREQ(out, "3");
  }
}

TEST(PropertyStrings, ATextThatStartsLikeTheLastOneIsReadAsItStands) {
  // The text read last is known again by its bytes up to its NUL: a text
  // cut short in the same buffer (its old bytes still behind the NUL), one
  // that goes on past it, and texts about the indexed length.
  char out[4096];
  char text[2100];
  strcpy(text, "A=1 B=2");
  ASSERT_EQ(ExtractProperty(text, "B=", out), 1);
  EXPECT_STREQ(out, "2");
  // Index 3 is the space after "A=1". The bytes of " B=2" stay in the buffer behind the NUL, so a
  // reader that trusted the earlier length would still find B=.
  text[3] = '\0';  // "A=1", " B=2" left behind it
  EXPECT_EQ(ExtractProperty(text, "B=", out), 0);
  ASSERT_EQ(ExtractProperty(text, "A=", out), 1);
  EXPECT_STREQ(out, "1");
  text[3] = ' ';  // "A=1 B=2" again
  ASSERT_EQ(ExtractProperty(text, "B=", out), 1);
  EXPECT_STREQ(out, "2");
  // Copies a single NUL over the first byte; the old text from index 1 on is still there and must
  // not be read.
  strcpy(text, "");
  EXPECT_EQ(ExtractProperty(text, "A=", out), 0);
  strcpy(text, "A=5");
  ASSERT_EQ(ExtractProperty(text, "A=", out), 1);
  EXPECT_STREQ(out, "5");
  for (const size_t length : {1022u, 1023u, 1024u, 1025u, 1026u}) {
    // The parts add up to 4 + (length - 8) + 3 = length - 1 characters, and the digit added to
    // whole makes up the last one.
    const std::string base = "Q=0 " + std::string(length - 8, 'x') + " Z=";
    std::string whole = base + "9";
    ASSERT_EQ(length, whole.size());
    // The whole text returns after each shorter one, so every change of length is tried both ways.
    // Without its last digit Z= is still found, with an empty value; the four characters "Q=0 "
    // hold no Z= at all.
    for (const std::string& t : {whole, base, whole, whole.substr(0, 4), whole}) {
      strcpy(text, t.c_str());
      const int found = ExtractProperty(text, "Z=", out);
      EXPECT_EQ(t.size() > 4 ? 1 : 0, found) << length << " " << t.size();
      if (found) EXPECT_STREQ(t == whole ? "9" : "", out) << length << " " << t.size();
      ASSERT_EQ(ExtractProperty(text, "q=", out), 1);
      EXPECT_STREQ(out, "0");
    }
  }
}

/* Runs reader on two threads at once, each over its own text whose
 * Charset= it must answer, and expects no wrong answer on either. */
template <class Reader>
void expectSideBySide(Reader reader) {
  // Each thread counts into its own variable, and both are read after the joins, so the counters
  // need no lock.
  int wrongA = 0, wrongB = 0;
  std::thread a(reader, "Title=x Charset=utf-8 Z=1", "utf-8", &wrongA);
  std::thread b(reader, "Charset=iso-8859-1 Title=y", "iso-8859-1", &wrongB);
  a.join();
  b.join();
  EXPECT_EQ(wrongA, 0);
  EXPECT_EQ(wrongB, 0);
}

TEST(PropertyStrings, ThreadsReadTheirOwnTextsSideBySide) {
  // The hook reads its options on several threads at once.
  auto reader = [](const char* text, const char* expected, int* wrong) {
    char out[4096];
    // Wrong answers are counted instead of asserted, which leaves the verdict to the main thread
    // after both have finished.
    for (int i = 0; i < 5000; ++i) {
      if (ExtractProperty(text, "Charset=", out) != 1 || strcmp(out, expected) != 0) ++*wrong;
    }
  };
  expectSideBySide(reader);
}

TEST(PropertyStrings, LongTextsAreReadWhole) {
  // Texts around and far past a thousand characters, the name at their end.
  for (size_t filler : {1000u, 1015u, 1016u, 1017u, 1020u, 1030u, 5000u}) {
    std::string text = std::string(filler, 'x') + " Y=9 Z=last";
    char out[4096];
    ASSERT_EQ(ExtractProperty(text.c_str(), "Z=", out), 1) << filler;
    EXPECT_STREQ(out, "last");
    EXPECT_EQ(ExtractProperty(text.c_str(), "W=", out), 0) << filler;
    // Changes the last character alone, at the same address and length; the next read has to show
    // it.
    text.back() = 'T';
    ASSERT_EQ(ExtractProperty(text.c_str(), "z=", out), 1) << filler;
    EXPECT_STREQ(out, "lasT");
  }
}

TEST(PropertyStrings, LongValuesAreCutToTheLimit) {
  std::string text = "V=" + std::string(5000, 'v') + " W=1";
  char out[4096];
  // ExtractProperty takes no size, so its destination must have room for 4096 bytes: at most 4095
  // characters and the NUL.
  EXPECT_EQ(ExtractProperty(text.c_str(), "V=", out), 1);
  EXPECT_EQ(strlen(out), 4095u);

  char small[6];
  // The limit given to ExtractProperty_s counts characters without the NUL, so a limit of 5 needs
  // a buffer of 6.
  EXPECT_EQ(ExtractProperty_s("V='abcdefgh'", "V=", small, 5), 1);
  EXPECT_STREQ(small, "abcde");
}

TEST(PropertyStrings, StristrFindsWordsWithoutRegardToCase) {
  const char* text = "Hello World";
  // The result is a pointer into the searched text. An empty word matches at its start, and a null
  // on either side gives null.
  EXPECT_EQ(stristr(text, "WORLD"), text + 6);
  EXPECT_EQ(stristr(text, ""), text);
  EXPECT_EQ(stristr(text, "xyz"), nullptr);
  EXPECT_EQ(stristr("", "a"), nullptr);
  EXPECT_EQ(stristr(nullptr, "a"), nullptr);
  EXPECT_EQ(stristr(text, nullptr), nullptr);
}

TEST(PropertyStrings, BooleanReaderChangesTheDefaultOnlyForYesAndNo) {
  struct Case {
    const char* text;
    BOOL def;
    BOOL expected;
  };
  char scratch[4096];
  // Yes turns a zero default into 1 but leaves a nonzero one as it is, so 7 stays 7; No gives 0
  // whatever the default was. Other words, an empty value and an absent name keep the default.
  for (Case c : {Case{"B=yes", 0, 1}, Case{"B=No", 1, 0}, Case{"B=No", 7, 0}, Case{"B=Yes", 7, 7},
                 Case{"B=maybe", 0, 0}, Case{"B=maybe", 5, 5}, Case{"B=", 1, 1}, Case{"", 1, 1}})
    EXPECT_EQ(ExtractPropertyBOOL(c.text, "B=", scratch, c.def), c.expected) << c.text << " " << c.def;
  EXPECT_EQ(ExtractPropertyBOOL("B=yes", "B=", nullptr, 0), 0);  // no scratch: the default
}

TEST(PropertyStrings, FlagReadersSetAndClearTheirBits) {
  char s[4096];
  // The fourth argument holds the bits to change and the fifth the flags to start from. Yes adds
  // 0x10 to 0x01 and gives 0x11, No takes it out of 0x11 and leaves 0x01, and another word changes
  // nothing.
  EXPECT_EQ(ExtractPropertyWFlagsBOOL("F=Yes", "F=", s, 0x10, 0x01), 0x11);
  EXPECT_EQ(ExtractPropertyWFlagsBOOL("F=no", "F=", s, 0x10, 0x11), 0x01);
  EXPECT_EQ(ExtractPropertyWFlagsBOOL("F=other", "F=", s, 0x10, 0x11), 0x11);
  EXPECT_EQ(ExtractPropertyDWFlagsBOOL("F=Yes", "F=", s, 0x10000, 1), 0x10001u);

  EXPECT_EQ(ExtractPropertyWFlags("F=On", "F=", s, 0x4, 0, "On", "Off"), 0x4);
  EXPECT_EQ(ExtractPropertyWFlags("F=Off", "F=", s, 0x4, 0x5, "On", "Off"), 0x1);
  EXPECT_EQ(ExtractPropertyWFlags("F=Other", "F=", s, 0x4, 0x5, "On", "Off"), 0x5);
  // With neither word given, a value that is not yes clears the bits: 0x5 without 0x4 is 0x1. With
  // both words given, as on the line before, an unknown value leaves the flags alone.
  EXPECT_EQ(ExtractPropertyWFlags("F=Other", "F=", s, 0x4, 0x5, nullptr, nullptr), 0x1);
  EXPECT_EQ(ExtractPropertyWFlags("F=", "F=", s, 0x4, 0x5, nullptr, nullptr), 0x5);

  // The DWORD reader treats an empty value differently from the WORD reader above: without words
  // it clears the bits and gives 0x1, where the other keeps 0x5. Naming either word, as the next
  // call does with "Off", is enough to keep the flags.
  EXPECT_EQ(ExtractPropertyDWFlags("F=", "F=", s, 0x4, 0x5, nullptr, nullptr), 0x1u);
  EXPECT_EQ(ExtractPropertyDWFlags("F=", "F=", s, 0x4, 0x5, nullptr, "Off"), 0x5u);
  EXPECT_EQ(ExtractPropertyDWFlags("G=1", "F=", s, 0x4, 0x5, nullptr, nullptr), 0x5u);
  EXPECT_EQ(ExtractPropertyDWFlags("F=yes", "F=", s, 0x4, 0x1, nullptr, nullptr), 0x5u);
}

// The fields are wider than WORD and DWORD so that one type serves both readers and can hold
// 4000000000 without a sign problem.
struct NumberCase {
  const char* text;
  long long minimum;
  long long maximum;
  long long def;
  long long expected;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.text; }

class WordReaderTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(WordReaderTest, ClampsTheNumberAsWritten) {
  const NumberCase& c = GetParam();
  char s[4096];
  // The limits are narrowed to WORD here, so a case must keep them within 0 to 65535; the number
  // under test stays in the text at full length.
  EXPECT_EQ(ExtractPropertyWORD(c.text, "N=", s, (WORD)c.minimum, (WORD)c.maximum, (WORD)c.def), c.expected);
}

// The clamp has to come before the value is narrowed: 65537 cut to 16 bits would be 1, a valid
// answer, where 100 is expected. Text without digits counts as 0 and is raised to the minimum of
// 1, while an empty or absent value gives the default of 7.
INSTANTIATE_TEST_SUITE_P(Words, WordReaderTest,
                         ::testing::Values(NumberCase{"N=50", 1, 100, 7, 50}, NumberCase{"N=70000", 1, 100, 7, 100},
                                           NumberCase{"N=65537", 1, 100, 7, 100}, NumberCase{"N=-5", 1, 100, 7, 1},
                                           NumberCase{"N=100", 1, 100, 7, 100}, NumberCase{"N=1", 1, 100, 7, 1},
                                           NumberCase{"N=abc", 1, 100, 7, 1}, NumberCase{"N=", 1, 100, 7, 7},
                                           NumberCase{"M=5", 1, 100, 7, 7},
                                           NumberCase{"N=99999999999999", 0, 65535, 7, 65535}));

class DwordReaderTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(DwordReaderTest, ClampsTheNumberAsWritten) {
  const NumberCase& c = GetParam();
  char s[4096];
  EXPECT_EQ(ExtractPropertyDWORD(c.text, "N=", s, (DWORD)c.minimum, (DWORD)c.maximum, (DWORD)c.def), c.expected);
}

// The same at 32 bits: 4294967297 would wrap to 1 and 5000000000 to 705032704, both inside their
// ranges, but the upper limits are expected. A negative number goes to the minimum and not, as a
// huge unsigned value, to the maximum.
INSTANTIATE_TEST_SUITE_P(Dwords, DwordReaderTest,
                         ::testing::Values(NumberCase{"N=70000", 1, 100000, 7, 70000},
                                           NumberCase{"N=4294967297", 1, 100, 7, 100},
                                           NumberCase{"N=-5", 10, 100, 7, 10},
                                           NumberCase{"N=5000000000", 0, 4000000000LL, 7, 4000000000LL},
                                           NumberCase{"N=", 1, 100, 7, 7}));

TEST(PropertyStrings, IterativeReaderFindsTheOccurrenceWithThePrefix) {
  const char* text = "Font=Arial:10 Font='Times:12 bold' Font=Courier:8";
  char out[64];
  EXPECT_EQ(ExtractIterativeProperty(text, "Font=", nullptr, nullptr, out, sizeof out), 1);
  EXPECT_STREQ(out, "Arial:10");
  // The prefix is compared without regard to case and picks the second Font=, whose quotes are
  // taken off first. With a null prefix, as in the first call, the first occurrence is taken.
  EXPECT_EQ(ExtractIterativeProperty(text, "Font=", "times", nullptr, out, sizeof out), 1);
  EXPECT_STREQ(out, "Times:12 bold");
  EXPECT_EQ(ExtractIterativeProperty(text, "Font=", "Courier", ":8", out, sizeof out), 1);
  EXPECT_STREQ(out, "Courier:8");
  // Both texts have to match the same occurrence. Courier fits the prefix but has no ":9", so the
  // call fails after it has looked at the last value.
  EXPECT_EQ(ExtractIterativeProperty(text, "Font=", "Courier", ":9", out, sizeof out), 0);
  EXPECT_STREQ(out, "Courier:8");  // the last value examined
  EXPECT_EQ(ExtractIterativeProperty(text, "Font=", "Verdana", nullptr, out, sizeof out), 0);
}

TEST(PropertyStrings, IterativeReaderKeepsToItsDestination) {
  std::string text = "P=" + std::string(300, 'x') + " P=ab";
  char out[16];
  memset(out, '#', sizeof out);
  // This size includes the NUL, unlike the limit of ExtractProperty_s: 8 leaves seven characters,
  // and the byte at index 8 must keep its mark. The prefix is still matched although the value is
  // cut.
  EXPECT_EQ(ExtractIterativeProperty(text.c_str(), "P=", "x", nullptr, out, 8), 1);
  EXPECT_EQ(strlen(out), 7u);
  EXPECT_EQ(out[8], '#');
  EXPECT_EQ(ExtractIterativeProperty(text.c_str(), "P=", nullptr, nullptr, out, 0), 0);
}

TEST(PropertyStrings, EliminatePropertyRemovesTheFirstOccurrence) {
  struct Case {
    const char* text;
    const char* name;
    int result;
    const char* after;
  };
  // A bare value is cut out and the rest moves up. A quoted or empty value with text behind it is
  // overwritten with spaces, so "B='x y'" leaves seven blanks between its two neighbouring spaces
  // and the text keeps its length. At the end of the text the spaces before it go too. An unclosed
  // value loses its name but keeps the quote and what follows. A quote in front does not block the
  // name here, though a letter does.
  for (Case c : {Case{"A=1 B=2 C=3", "B=", 1, "A=1 C=3"}, Case{"A=1 B=\"x y\"", "B=", 1, "A=1"},
                 Case{"A=1 B='x y' C=3", "B=", 1, "A=1         C=3"}, Case{"A=1 B=", "B=", 1, "A=1"},
                 Case{"A=1 B= C=3", "B=", 1, "A=1    C=3"}, Case{"B=2", "B=", 1, ""},
                 Case{"A=1 B='open", "B=", 1, "A=1   'open"}, Case{"AB=1", "B=", 0, "AB=1"},
                 Case{"'B=1", "B=", 1, "'"}}) {
    char text[64];
    strcpy(text, c.text);
    EXPECT_EQ(EliminateProperty(text, c.name), c.result) << c.text;
    EXPECT_STREQ(text, c.after) << c.text;
  }
}

TEST(PropertyStrings, EliminatePropertyZeroFillsTheFreedTail) {
  char text[16] = "A=1 B=2 C=3";
  EliminateProperty(text, "B=");
  // The text had 11 characters and has 7 after the removal, so indexes 7 to 10 are the ones given
  // up. Bytes from 11 on were zero from the start and would prove nothing.
  for (size_t i = strlen(text); i < 11; ++i) EXPECT_EQ(text[i], '\0') << i;
}

TEST(PropertyStrings, SemiExtractPropertyCutsInPlace) {
  char quoted[] = "A='x y' B=2";
  char saved = 'z';
  // The value is ended by a NUL written over the character behind it, and that character is handed
  // back in saved so that the caller can put it back. The text must therefore be a writable array,
  // not a literal.
  char* v = SemiExtractProperty(quoted, "a=", &saved);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "x y");
  EXPECT_EQ(saved, '\'');

  char plain[] = "A=12 B=2";
  v = SemiExtractProperty(plain, "A=", &saved);
  EXPECT_STREQ(v, "12");
  EXPECT_EQ(saved, ' ');

  char atEnd[] = "B=2 A=12";
  // A bare value that runs to the end of the text has no character behind it to cut at, and the
  // call returns null. saved still shows the space from the call before.
  EXPECT_EQ(SemiExtractProperty(atEnd, "A=", &saved), nullptr);
  EXPECT_EQ(saved, ' ');

  char unclosed[] = "A='xy";
  // With an opening quote the end of the text does serve as the end of the value, and saved is
  // then the NUL itself.
  v = SemiExtractProperty(unclosed, "A=", &saved);
  EXPECT_STREQ(v, "xy");
  EXPECT_EQ(saved, '\0');

  EXPECT_EQ(SemiExtractProperty(plain, "Q=", &saved), nullptr);
  EXPECT_EQ(saved, '\0');
  // Without a place for the cut character the call gives null.
  EXPECT_EQ(SemiExtractProperty(plain, "A=", nullptr), nullptr);
}

TEST(PropertyStrings, ColonPropertiesReadHeaderStyleValues) {
  struct Case {
    const char* text;
    const char* name;
    int whole;
    int found;
    const char* value;
  };
  // With whole set, the text is one header line: the name has to start it, the colon has to follow
  // at once, and the value runs to the end with leading spaces dropped and trailing ones kept.
  // With whole at 0 the name may stand further on, spaces may precede the colon, and the value
  // stops before the next colon without its trailing spaces. An occurrence that no colon follows
  // is passed over, as in "Subject is Subject: x".
  for (Case c : {Case{"Subject: Hello there", "subject", 1, 1, "Hello there"},
                 Case{"Subject:  a: b ", "Subject", 1, 1, "a: b "},
                 Case{"X-Subject: a", "Subject", 1, 0, ""},
                 Case{"Subject :a", "Subject", 1, 0, ""},
                 Case{"Subject:", "Subject", 1, 0, ""},
                 Case{"To: a@b Subject : Hi there  : more", "subject", 0, 1, "Hi there"},
                 Case{"Subject is Subject: x", "Subject", 0, 1, "x"},
                 Case{"No colon here", "colon", 0, 0, ""},
                 Case{"", "A", 0, 0, ""}}) {
    char out[64] = "untouched";
    EXPECT_EQ(ExtractColonProperty(c.text, c.name, c.whole, out), c.found) << c.text;
    // After a miss the content of out is not compared, so these cases promise nothing about it.
    if (c.found) {
      EXPECT_STREQ(out, c.value) << c.text;
    }
  }
}

TEST(PropertyStrings, ColonPropertyKeepsToItsDestination) {
  char out[8];
  memset(out, '#', sizeof out);
  // The size counts the NUL, so 5 gives four characters and index 5 keeps its mark.
  EXPECT_EQ(ExtractColonProperty_s("Name: abcdefghij", "Name", 1, out, 5), 1);
  EXPECT_STREQ(out, "abcd");
  EXPECT_EQ(out[5], '#');
  EXPECT_EQ(ExtractColonProperty_s("Name: abcdefghij", "Name", 1, out, 0), 0);
  // With a size of 0 not even a NUL is written: the 'a' from the call before is still there.
  EXPECT_EQ(out[0], 'a');
}

TEST(PropertyStrings, CssDeclarationsAreFoundByWholeName) {
  const char* style = "border-color: red; color :blue;width:10px";
  char out[32];
  EXPECT_EQ(CSSPropertyExists(style, "color"), 1);
  // The name inside "border-color" is passed over because it is not the whole name, and a space
  // before the colon is allowed. A value runs to the semicolon or the end and keeps a leading
  // space, as " red" shows.
  EXPECT_EQ(ExtractCSSProperty(style, "color", out, sizeof out), 1);
  EXPECT_STREQ(out, "blue");
  EXPECT_EQ(ExtractCSSProperty(style, "border-color", out, sizeof out), 1);
  EXPECT_STREQ(out, " red");
  EXPECT_EQ(ExtractCSSProperty(style, "width", out, sizeof out), 1);
  EXPECT_STREQ(out, "10px");
  EXPECT_EQ(CSSPropertyExists("colorful: x", "color"), 0);
  EXPECT_EQ(CSSPropertyExists("height: 1px", "color"), 0);
  // The size includes the NUL, so 3 leaves "bl".
  EXPECT_EQ(ExtractCSSProperty(style, "color", out, 3), 1);
  EXPECT_STREQ(out, "bl");
}

TEST(PropertyStrings, ExtractFlagFindsStandAloneWords) {
  const char* list = "indent,xml";
  // Seven is the place right after the comma. Further on in a list a word needs a break on both
  // sides: "asxml" fails before it and "xmls" after it. The underscore in "my_xml" counts as part
  // of a word, although it does not block a property name.
  EXPECT_EQ(ExtractFlag(list, "xml"), list + 7);
  EXPECT_EQ(ExtractFlag("asxml", "xml"), nullptr);
  const char* first = "xmlfoo";
  EXPECT_EQ(ExtractFlag(first, "xml"), first);  // at the start a word is taken as it stands
  const char* upper = "clean UPPER";
  EXPECT_EQ(ExtractFlag(upper, "upper"), upper + 6);
  EXPECT_EQ(ExtractFlag("my_xml", "xml"), nullptr);
  EXPECT_EQ(ExtractFlag("x xmls", "xml"), nullptr);
  EXPECT_EQ(ExtractFlag(nullptr, "xml"), nullptr);
}

TEST(PropertyStrings, AllocatedValueIsAPoolCopy) {
  qxtest::writeNotesIni({});
  // The session is not started here; the pool serves the copy all the same.
  auto session = std::make_unique<LSXLsiSession>();
  char* v = OmbryAllocatePtrExtractProperty(session.get(), 12, "props", "Dir='/a b' X=1", "Dir=");
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "/a b");
  // An empty value gives null just as an absent name does, so a caller can't tell the two apart by
  // the result.
  EXPECT_EQ(OmbryAllocatePtrExtractProperty(session.get(), 12, "props", "Dir='' X=1", "Dir="), nullptr);
  EXPECT_EQ(OmbryAllocatePtrExtractProperty(session.get(), 12, "props", "X=1", "Dir="), nullptr);
  EXPECT_EQ(OmbryDeallocatePtr(session.get(), v), 0);
}

/* What one name reads through every reader of PropertyTextReader, as
 * text: the plain readers' answers give the same text. */
template <class Extract, class YesNo, class Bit, class Word, class Pool>
std::string answersOf(const char* name, Extract extract, YesNo yesNo, Bit bit, Word word, Pool pool) {
  char value[4096] = "untouched";
  // The value is appended after extract has returned, so it shows what that call wrote, or
  // "untouched" if the name was not found.
  std::string out = std::to_string(extract(name, value)) + "[" + value + "]";
  strcpy(value, "untouched");
  out += " " + std::to_string(yesNo(name, value, 0)) + std::to_string(yesNo(name, value, 1));
  // The bits 0x6 overlap the starting flags 0x3 in part, which makes the three outcomes differ:
  // set gives 0x7, clear gives 0x1 and no change gives 0x3.
  out += " " + std::to_string(bit(name, value, 0x6u, 0x3u)) + "[" + value + "]";
  // Giving one word and leaving the other null, first one way and then the other, brings out the
  // rules for half-named flags.
  out += " " + std::to_string(word(name, value, 0x6u, 0x3u, "On", nullptr));
  out += " " + std::to_string(word(name, value, 0x6u, 0x3u, nullptr, "Off"));
  char* copy = pool(name);
  out += std::string(" ") + (copy != nullptr ? copy : "NULL");
  return out;
}

// Asks the same questions in two ways, so that tests can compare the two texts for equality. plain
// calls the free functions, which get the text anew at every call; through asks one
// PropertyTextReader that the test made beforehand. The session is there for the pool copies.
struct TextReaders {
  std::unique_ptr<LSXLsiSession> session = std::make_unique<LSXLsiSession>();

  std::string plain(const char* text, const char* name) {
    return answersOf(
        name, [&](const char* n, char* v) { return ExtractProperty(text, n, v); },
        [&](const char* n, char* v, BOOL d) { return ExtractPropertyBOOL(text, n, v, d); },
        [&](const char* n, char* v, DWORD b, DWORD c) { return ExtractPropertyDWFlagsBOOL(text, n, v, b, c); },
        [&](const char* n, char* v, DWORD b, DWORD c, const char* on, const char* off) {
          return ExtractPropertyDWFlags(text, n, v, b, c, on, off);
        },
        [&](const char* n) { return pooled(OmbryAllocatePtrExtractProperty(session.get(), 1, "t", text, n)); });
  }
  // The reader comes by reference, so what it has learned from earlier names is still in use for
  // the next one. Names are made into PropertyName at run time, as a name from outside the program
  // would be.
  std::string through(PropertyTextReader& reader, const char* name) {
    return answersOf(
        name, [&](const char* n, char* v) { return reader.Extract(PropertyName::Of(n), v); },
        [&](const char* n, char* v, BOOL d) { return reader.ExtractBOOL(PropertyName::Of(n), v, d); },
        [&](const char* n, char* v, DWORD b, DWORD c) {
          return reader.ExtractDWFlagsBOOL(PropertyName::Of(n), v, b, c);
        },
        [&](const char* n, char* v, DWORD b, DWORD c, const char* on, const char* off) {
          return reader.ExtractDWFlags(PropertyName::Of(n), v, b, c, on, off);
        },
        [&](const char* n) { return pooled(reader.AllocatePtrExtract(session.get(), 1, "t", PropertyName::Of(n))); });
  }
  /* The pool copy's text, the copy freed. */
  char* pooled(char* copy) {
    if (copy == nullptr) return nullptr;
    // The text is copied before the block is released, because the pool may hand that block to the
    // next request. The returned pointer is good until the next call of pooled, and answersOf
    // appends it at once.
    kept = copy;
    OmbryDeallocatePtr(session.get(), copy);
    return kept.data();
  }
  std::string kept;
};

TEST(PropertyTextReader, ReadsEveryNameAsThePlainReadersDo) {
  // Each text is read three times in turn, the third reader asking in the
  // other order; answers whose values are cut to a reader's room come from
  // the same places as whole ones.
  qxtest::writeNotesIni({});
  TextReaders readers;
  const char* pieces[] = {"T=", "t", "Yes", " ", "'", "No", "=", "x", "On", "tT=", "Off", "A=T=", "0123456789ab"};
  const char* names[] = {"T=", "t=", "tT=", "A=T=", "=", "TT=", "T="};
  size_t checked = 0;
  qxtest::forEachMix(pieces, 1, 3, [&](std::string text) {
    std::vector<std::string> expected;
    // The expected answers are gathered before a PropertyTextReader exists for this text, so it
    // can't influence them.
    for (const char* name : names) expected.push_back(readers.plain(text.c_str(), name));
    for (int round = 0; round < 3; ++round) {
      PropertyTextReader reader(text.c_str());
      for (size_t k = 0; k < std::size(names); ++k) {
        // The last round runs from the end of the list to its start. "T=" stands at both ends, so
        // each round also asks for one name twice.
        const size_t i = round < 2 ? k : std::size(names) - 1 - k;
        ASSERT_EQ(readers.through(reader, names[i]), expected[i]) << text << " " << names[i] << " " << round;
        ++checked;
      }
    }
  });
  EXPECT_GT(checked, 30000u);
}

TEST(PropertyTextReader, ReadsTextsAsTheyStandWhenEachReaderStarts) {
  // Texts in one buffer rewritten between readers, a reader inside another
  // on the same thread, a reader told the text may change, names and texts
  // too long to keep, and NULL: each reads as the plain readers do.
  qxtest::writeNotesIni({});
  TextReaders readers;
  // With its equals sign this name has 71 characters, and the last entry of names has 60, so long
  // names are tried both present and absent.
  const std::string longName = std::string(70, 'N') + "=";
  const std::string longText = "A=1 " + std::string(3000, 'x') + " B=Yes " + longName + "v";
  const std::string names[] = {"A=", "B=", "C=", longName, "B=", std::string(59, 'c') + "="};
  char buffer[4096];
  // The first two texts have nine characters each and differ only in content, and the first
  // returns later, after others were read. The long text needs 3083 bytes and its NUL, which the
  // buffer holds.
  const char* texts[] = {"A=1 B=Yes", "A=2 B=No ", "A=1 B=Yes", "A=1 B=Yes C='x y'", "A=1", "", longText.c_str(),
                         "B=Yes", "A=1 B=Yes", nullptr};
  for (const char* text : texts) {
    if (text != nullptr) strcpy(buffer, text);
    // The null case passes null itself; the buffer would still hold the text before it.
    const char* read = text != nullptr ? buffer : nullptr;
    for (bool keep : {true, false, true}) {
      PropertyTextReader outer(read, keep);
      for (const std::string& name : names) {
        ASSERT_EQ(readers.through(outer, name.c_str()), readers.plain(read, name.c_str())) << (text ? text : "NULL");
        // The inner reader starts while the outer one is still being asked, so the outer one must
        // go on giving right answers after another reader has worked on the same thread.
        PropertyTextReader inner(read);
        ASSERT_EQ(readers.through(inner, name.c_str()), readers.plain(read, name.c_str())) << (text ? text : "NULL");
      }
    }
  }
}

// Names written in the program are keyed when it is built, as at run time;
// only letters and digits followed by one "=" are keyed at all.
static_assert(PropertyName("FontSize=").key == PropertyName::Of("fONTsIZE=").key);
// The key covers the whole word, so a name that ends another one has a key of its own.
static_assert(PropertyName("FontSize=").key != PropertyName("Size=").key);
static_assert(PropertyName("Font1=").key != 0 && PropertyName("0=").key != 0);
// A key of 0 marks a name that is not keyed: here for a hyphen, for a second equals sign and for a
// missing word.
static_assert(PropertyName("A-B=").key == 0 && PropertyName("A==").key == 0 && PropertyName("=").key == 0);
static_assert(PropertyName("A").key == 0 && PropertyName("").key == 0 && PropertyName::Of(nullptr).key == 0);

/* Two different words of letters and digits with one key. */
std::pair<std::string, std::string> wordsOfOneKey() {
  // Maps each key to the first word that had it, so a second word with the same key is noticed at
  // once.
  std::unordered_map<uint32_t, std::string> seen;
  const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (size_t i = 0;; ++i) {
    std::string word;
    // Writes i as four digits in base 36, lowest first: 0 gives "aaaa" and 37 gives "bbaa".
    // Different numbers below 36^4 = 1679616 give different words.
    for (size_t k = i; word.size() < 4; k /= 36) word += letters[k % 36];
    // emplace leaves an existing entry as it is and returns its place, so at refers to the earlier
    // word when added is false.
    const auto [at, added] = seen.emplace(PropertyWordKey(word.data(), word.size()), word);
    if (!added) return {at->second, word};
  }
}

TEST(PropertyTextReader, FindsNamesAmongNamesLikeThemAsThePlainReadersDo) {
  // The table's edges: names inside, before and after longer words, case,
  // repeats whose first is blocked, empty values and a name at the end,
  // damaged texts, words of one key, and texts with as many places as the
  // table keeps and one more.
  qxtest::writeNotesIni({});
  TextReaders readers;
  const auto [one, other] = wordsOfOneKey();
  std::string full, over;
  // Makes 32 names, P0= to P31=, each with its own number as value. The text built from it adds
  // Size= as the 33rd, while P32= is asked for below and is in neither.
  for (int i = 0; i < 32; ++i) full += "P" + std::to_string(i) + "=" + std::to_string(i) + " ";
  over = full + "Size=last";
  // The literal with \x80 is written in two parts because the F of Font would otherwise be read as
  // one more hex digit.
  const std::string texts[] = {
      "FontSize=12 Size=3 Font=Arial Font1=x",
      "Size=3 FontSize=12",
      "fontsize=yes SIZE=No",
      "'Size=1' Size=2",
      "|Size=1 ~Size=2 \"Size=3 Size=4",
      "xSize=1 _Size=2",
      "X-Size=1 Size=2",
      "Size= Font='' Font1=",
      "Font='a b' Size=7 Font=",
      "Size=",
      "Size",
      "=Size= ==Size==1",
      "Size=='x' Font1='unclosed Size=9",
      "\xE9Size=1 \x80" "Font=2",
      "0=zero 00=two Size0=s",
      one + "=first " + other + "=second",
      other + "=second " + one + "=first " + one + "=again",
      full,
      over,
  };
  const std::string names[] = {"Size=", "FontSize=", "Font=", "Font1=", "size=", "SIZE=", "0=",
                               "00=",   "Size0=",    "P0=",   "P31=",   "P32=", one + "=", other + "=",
                               "X-Size=", "=",       "Size==", ""};
  for (const std::string& text : texts) {
    // One reader serves all the names of a text, so a wrong entry kept for one name could spoil
    // the answer for a later one; the plain readers give the reference each time.
    PropertyTextReader reader(text.c_str());
    for (const std::string& name : names)
      EXPECT_EQ(readers.through(reader, name.c_str()), readers.plain(text.c_str(), name.c_str()))
          << text << " " << name;
  }
}

TEST(PropertyTextReader, ThreadsReadTheirOwnTextsSideBySide) {
  auto reader = [](const char* text, const char* expected, int* wrong) {
    char out[4096];
    for (int i = 0; i < 2000; ++i) {
      PropertyTextReader texts(text);
      // Charset= is read last because out then holds its value for the comparison. One thread's
      // text has the two names in the opposite order, so places found in the other thread's text
      // would give wrong answers.
      if (texts.Extract("Title=", out) != 1 || texts.Extract("Charset=", out) != 1 || strcmp(out, expected) != 0)
        ++*wrong;
    }
  };
  expectSideBySide(reader);
}

}  // namespace

}  // namespace session_property_strings_test
