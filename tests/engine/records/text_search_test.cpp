/*
 * Tests of the engine's text matcher: plain, whole-word and wildcard
 * searches, the relations of MatchStringInBuffer and the expansion of
 * replacement templates.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/records/text_search.h"
#include "platform/standin/nls.h"

namespace records_text_search_test {

namespace {

/* The text in the platform's character set. */
std::string lmbcs(const char* utf8) {
  // The result is built from the returned length, because out is not used as a terminated string.
  // The length passed in leaves the terminator of utf8 out, so the texts hold no trailing zero
  // byte. The output has 256 bytes, which bounds what a test can pass here.
  char out[256];
  const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8, (WORD)strlen(utf8), out, sizeof out);
  return std::string(out, n);
}

// An offset of -1 stands for no match; the length is in bytes, so a multi-byte character counts
// for more than one.
struct Found {
  int offset;
  WORD length;
};

// The order of the fields matters: the tables below fill them by position, so {0, 1, 0} turns on
// case sensitivity alone and {1, 0, 1} is wildcards with whole words.
struct Options {
  int wildcards = 0;
  int caseSensitive = 0;
  int wholeWords = 0;
};

Found search(const std::string& text, const std::string& pattern, Options o) {
  // No expected length in these tests is 0xEEEE, so a search that reports a match without setting
  // the length fails the comparison.
  WORD length = 0xEEEE;
  // Text and pattern go in with explicit sizes, taken from the strings, so the matcher is not
  // given a terminator to rely on.
  const int offset = SearchBuffer(text.data(), (WORD)text.size(), pattern.data(), (WORD)pattern.size(), o.wildcards,
                                  o.caseSensitive, 1, o.wholeWords, 0, &length, OSGetLMBCSCLS());
  return {offset, length};
}

TEST(TextSearchTest, Searches) {
  // The literal is split before "c" because c is a hex digit: written in one piece, the escape
  // \xB1 would swallow it.
  const std::string multiByte = lmbcs("a\xCE\xB1" "c");  // a, Greek alpha, c
  // If alpha took a single byte, the multi-byte case below would only repeat the case of "xabc"
  // and prove nothing about stepping over a whole character.
  ASSERT_GT(multiByte.size(), 3u) << "alpha takes more than one byte";
  const struct {
    const char* name;
    std::string text;
    std::string pattern;
    Options options;
    int offset;
    WORD length;  // checked when found
  } cases[] = {
      {"plain, case folded", "Say HELLO", "hello", {}, 4, 5},
      {"case kept", "Say HELLO", "hello", {0, 1, 0}, -1, 0},
      {"whole word after a word that ends with it", "concat cat", "cat", {0, 0, 1}, 7, 3},
      {"whole word followed by two letters", "a catsx", "cat", {0, 0, 1}, -1, 0},
      {"whole word followed by a last letter", "a cats", "cat", {0, 0, 1}, -1, 0},
      {"whole word at the end", "a cat", "cat", {0, 0, 1}, 2, 3},
      {"whole word at the start", "cat a", "cat", {0, 0, 1}, 0, 3},
      {"wildcards off: '?' is a character", "abc a?c", "a?c", {}, 4, 3},
      {"wildcards off: only the literal text", "abc", "a?c", {}, -1, 0},
      {"'?' any character", "xabc", "a?c", {1, 0, 0}, 1, 3},
      {"'?' a multi-byte character", multiByte, "a?c", {1, 0, 0}, 0, (WORD)multiByte.size()},
      {"star to the end", "xxabyyy", "ab*", {1, 0, 0}, 2, 5},
      {"star with a tail", "abXbc", "a*c", {1, 0, 0}, 0, 5},
      {"star alone", "some text", "*", {1, 0, 0}, 0, 9},
      {"star tail folds case when case is off", "abc", "a*C", {1, 0, 0}, 0, 3},
      {"star tail keeps case when case is on", "abc", "a*C", {1, 1, 0}, -1, 0},
      {"star head keeps case when case is on", "Abc abc", "a*c", {1, 1, 0}, 4, 3},
      {"star tail whole words", "ab cdx cd", "a*cd", {1, 0, 1}, 0, 9},
      {"empty pattern", "abc", "", {}, -1, 0},
      {"empty text", "", "a", {}, -1, 0},
      {"pattern longer than the text", "ab", "abc", {}, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Found f = search(c.text, c.pattern, c.options);
    EXPECT_EQ(c.offset, f.offset);
    // The length is compared only for an expected match. The zeros in the -1 rows are fillers,
    // since a failed search leaves another value there.
    if (c.offset >= 0) EXPECT_EQ(c.length, f.length);
  }
}

// Multi-byte characters can contain bytes that equal an ASCII letter or a whole shorter character.
// The expected -1 answers hold only if the matcher steps from character to character instead of
// from byte to byte, in the plain search, at the star's head and in the star's tail.
TEST(TextSearchTest, AMatchStartsOnlyWhereACharacterStarts) {
  const std::string te = lmbcs("\xE3\x83\x86");  // katakana TE
  const std::string japanese = lmbcs("\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88");
  // The space and the t come before the e, so the only true match lies at japanese.size() + 2. A
  // search by bytes would stop earlier, inside the Japanese text.
  const std::string mixed = japanese + " test";
  const std::string cyrillic = lmbcs("\xD0\xB1\xD0\xB0\xD0\xB1\xD1\x83\xD1\x88\xD0\xBA\xD0\xB0");
  const std::string sharp = lmbcs("\xC3\x9F");  // sharp s
  // Some byte of each non-ASCII text is a byte of the pattern.
  ASSERT_NE(std::string::npos, japanese.find('e'));
  // This keeps the case meaningful: without the pattern's bytes inside the text, -1 would be the
  // answer of a byte-wise search too.
  ASSERT_NE(std::string::npos, cyrillic.find(sharp));
  const struct {
    const char* name;
    std::string text;
    std::string pattern;
    Options options;
    int offset;
  } cases[] = {
      {"an ASCII letter inside Japanese", japanese, "e", {}, -1},
      {"the ASCII word after Japanese", mixed, "e", {}, (int)japanese.size() + 2},
      {"a Latin-1 letter inside Cyrillic", cyrillic, sharp, {}, -1},
      {"a star search inside Japanese", japanese, "e*", {1, 0, 0}, -1},
      {"a star tail inside Japanese", "a" + japanese, "a*e", {1, 0, 0}, -1},
      {"a whole word after a Japanese letter", japanese + "test", "test", {0, 0, 1}, -1},
      {"the Japanese character itself", mixed, te, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the offset is compared here, as the table holds no lengths.
    EXPECT_EQ(c.offset, search(c.text, c.pattern, c.options).offset);
  }
}

// The helper starts the length at 0xEEEE, so reading 3 shows that SearchBuffer stores the
// pattern's length even when it finds nothing. Callers cannot tell a match from the length; the
// offset decides.
TEST(TextSearchTest, NoMatchLeavesThePatternLength) {
  EXPECT_EQ((Found{-1, 3}).length, search("xyz", "abc", {}).length);
}

TEST(TextSearchTest, ACharacterCutByTheTextsEndIsNotReadPastIt) {
  // A lead byte as the text's last byte: the text ends inside a character.
  const std::string alpha = lmbcs("\xCE\xB1");
  // With two bytes, alpha[0] alone is a character without its second half, which is what the text
  // below must end in.
  ASSERT_EQ(2u, alpha.size());
  // Exactly the text's bytes, so that the address sanitizer sees a read past them.
  std::unique_ptr<char[]> text(new char[3]);
  // Two letters and no terminator: the third byte is filled next, and the block ends right after
  // it.
  memcpy(text.get(), "ab", 2);
  text[2] = alpha[0];
  WORD length = 0;
  // The '?' takes the cut character and nothing is left for the x, so there is no match.
  EXPECT_EQ(-1, SearchBuffer(text.get(), 3, "b?x", 3, 1, 0, 1, 0, 0, &length, OSGetLMBCSCLS()));
  // Here the pattern ends with the '?': the match starts at the b, offset 1, and covers two bytes,
  // the b and the lone lead byte.
  EXPECT_EQ(1, SearchBuffer(text.get(), 3, "b?", 2, 1, 0, 1, 0, 0, &length, OSGetLMBCSCLS()));
  EXPECT_EQ(2, length);
  // The whole-word check has to look at what follows "ab", which is the cut character. Whether
  // that counts as a letter is left open, so both answers pass; the point is that the look ahead
  // stays inside the three bytes.
  const int wholeWord = SearchBuffer(text.get(), 3, "ab", 2, 0, 0, 1, 1, 0, &length, OSGetLMBCSCLS());
  EXPECT_TRUE(wholeWord == 0 || wholeWord == -1);
}

// Runs one relation with wildcards, case sensitivity and whole words off, and gives the yes or no
// answer, dropping the match length.
int match(const std::string& text, const std::string& pattern, WORD mode) {
  WORD length = 0;
  return MatchStringInBuffer(text.data(), (WORD)text.size(), pattern.data(), (WORD)pattern.size(), mode, 0, 0, 1, 0,
                             0, &length, OSGetLMBCSCLS());
}

// The relation is judged on the match that the search finds first. In "ab ab" that is the one at
// 0, which ends at 2 and not at 5, so QX_MATCH_ENDS answers 0 although the text does end in "ab".
// Mode 8 answers 1 even though the pattern does not occur.
TEST(TextSearchTest, Relations) {
  const struct {
    std::string text;
    std::string pattern;
    WORD mode;
    int answer;
  } cases[] = {
      {"abc", "x", QX_MATCH_ANY, 1},       {"abc", "abc", QX_MATCH_EQUALS, 1}, {"abcd", "abc", QX_MATCH_EQUALS, 0},
      {"abc", "ab", QX_MATCH_STARTS, 1},   {"xab", "ab", QX_MATCH_STARTS, 0},  {"xab", "ab", QX_MATCH_ENDS, 1},
      {"ab ab", "ab", QX_MATCH_ENDS, 0},   {"xaby", "ab", QX_MATCH_CONTAINS, 1},
      {"xy", "ab", QX_MATCH_CONTAINS, 0},  {"xy", "ab", 8, 1},
      // An empty pattern matches at 0 with length 0.
      {"abc", "", QX_MATCH_STARTS, 1},     {"abc", "", QX_MATCH_CONTAINS, 1},  {"abc", "", QX_MATCH_EQUALS, 0},
      {"", "", QX_MATCH_EQUALS, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.pattern + " / " + std::to_string(c.mode));
    EXPECT_EQ(c.answer, match(c.text, c.pattern, c.mode));
  }
}

TEST(TextSearchTest, TheRelationAnyLeavesTheMatchLengthAlone) {
  // 77 is longer than the text, so it cannot be mistaken for a match length. It survives the first
  // call, and the second call, with a relation that does search, replaces it with 1.
  WORD length = 77;
  EXPECT_EQ(1, MatchStringInBuffer("abc", 3, "b", 1, QX_MATCH_ANY, 0, 0, 1, 0, 0, &length, OSGetLMBCSCLS()));
  EXPECT_EQ(77, length);
  EXPECT_EQ(1, MatchStringInBuffer("abc", 3, "b", 1, QX_MATCH_CONTAINS, 0, 0, 1, 0, 0, &length, OSGetLMBCSCLS()));
  EXPECT_EQ(1, length);
}

// Expands a template against the fixed text "ab-cd". $0 stands for the whole text and $1 for "ab",
// as given by the two pairs in ranges.
std::string expand(const char* pattern, DWORD size = 64, DWORD* written = nullptr) {
  const LONG ranges[] = {0, 5, 0, 2};
  // The fill of Z makes a missing terminator visible: the c_str() at the end would then carry Zs
  // into the result.
  std::string out(size, 'Z');
  const DWORD n = GenerateBufferFromRegexPattern(out.data(), size, "ab-cd", 0, 0, ranges, 1, pattern);
  if (written != nullptr) *written = n;
  return std::string(out.c_str());
}

// A reference that names no range, such as $2 or $-1, stays as written, and so do a lone $ and an
// escaped \$1. A null or empty template gives the whole matched text.
TEST(TextSearchTest, Templates) {
  const struct {
    const char* pattern;
    const char* result;
  } cases[] = {
      {"$1-$0", "ab-ab-cd"}, {"\\$1", "\\$1"},   {"x$", "x$"},   {nullptr, "ab-cd"}, {"", "ab-cd"},
      {"$2", "$2"},          {"$-1", "$-1"},     {"[$1]", "[ab]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern != nullptr ? c.pattern : "(null)");
    DWORD n = 0;
    EXPECT_EQ(c.result, expand(c.pattern, 64, &n));
    // The returned count leaves out the terminator.
    EXPECT_EQ(strlen(c.result), n);
  }
}

TEST(TextSearchTest, ATemplateNeverWritesPastTheOutput) {
  std::string out(8, 'Z');
  const LONG ranges[] = {0, 5, 0, 2};
  // Six bytes hold one "ab-cd" and its terminator. The second $0 no longer fits, so the answer is
  // 5 and the output stops there.
  const DWORD n = GenerateBufferFromRegexPattern(out.data(), 6, "ab-cd", 0, 0, ranges, 1, "$0$0$0");
  EXPECT_EQ(5u, n);
  // The length 8 is given because the expected bytes contain a zero. The two Zs after it show that
  // nothing was written from offset 6 on.
  EXPECT_EQ(std::string("ab-cd\0ZZ", 8), out);
  EXPECT_EQ(0u, GenerateBufferFromRegexPattern(out.data(), 0, "ab-cd", 0, 0, ranges, 1, "$0"));
}

}  // namespace

}  // namespace records_text_search_test
