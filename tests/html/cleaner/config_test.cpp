/*
 * Writes small configuration texts to a file, has ParseConfigFile read them, and checks the global
 * switches that come out, then the ones AdjustConfig derives from them. The switches are shared by
 * the whole process and keep their values from one read to the next, so the order of reads within
 * a test matters; the fixture puts back those it has saved. The second half calls the report
 * functions on a lexer and compares its counters and the text written to a memory stream.
 */
#include <climits>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "tests/html/cleaner/cleaner_fixture.h"

namespace qxcleaner {
namespace cleaner_config_test {
namespace {

class ConfigTest : public CleanerTest {
 protected:
  /* Reads a configuration file with this text; what it wrote to standard
   * error comes back. */
  std::string read(const std::string& text) {
    // Tests run as parallel processes, here and in other checkouts: one file each.
    std::string path = ::testing::TempDir() + "/markweave." + std::to_string(getpid()) + ".cfg";
    // Opening for writing empties the file, so each read sees its own text only. Options it does
    // not name keep their values.
    FILE* f = fopen(path.c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
    ::testing::internal::CaptureStderr();
    ParseConfigFile(path.c_str());
    remove(path.c_str());
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(ConfigTest, Numbers) {
  read("wrap: 72\n");
  EXPECT_EQ(72, wraplen);
  read("wrap:0\n");
  EXPECT_EQ(0, wraplen);
  // A width of 0 is stored as it is. AdjustConfig then turns it into INT_MAX, so that no line
  // reaches the limit.
  AdjustConfig();
  EXPECT_EQ(INT_MAX, wraplen);
  wraplen = 68;
  // Option names are case-sensitive: "Wrap" is unknown, and the 68 set by hand stays.
  read("Wrap: 72\n");
  EXPECT_EQ(68, wraplen);
  // A number too large for an int ends at INT_MAX instead of wrapping round.
  read("wrap: 99999999999999999999\n");
  EXPECT_EQ(INT_MAX, wraplen);
  // A value without digits is reported, and the option is set to 0 all the same.
  EXPECT_EQ("Warning - missing or malformed argument for option: tab-size\n", read("tab-size: x\n"));
  EXPECT_EQ(0, tabsize);
}

TEST_F(ConfigTest, WordsAndBooleans) {
  // One word can set two switches: auto turns on both IndentContent and SmartIndent. The markup
  // option is stored reversed, so no gives OnlyErrors 1.
  read("indent: auto\nmarkup: no\n");
  EXPECT_EQ(1, IndentContent);
  EXPECT_EQ(1, SmartIndent);
  EXPECT_EQ(1, OnlyErrors);
  read("doctype: strict\n");
  EXPECT_EQ(2, doctype_mode);
  // A quoted value is taken as the identifier itself, stored without its quotes, and the mode
  // becomes 4.
  read("doctype: \"-//W3C//DTD HTML 4.01//EN\"\n");
  EXPECT_EQ(4, doctype_mode);
  EXPECT_STREQ("-//W3C//DTD HTML 4.01//EN", doctype_str);
  read("char-encoding: Latin1\n");
  EXPECT_EQ(ENC_LATIN1, CharEncoding);
  // Compared as a difference, because the counter may already hold errors from earlier reads.
  int before = optionerrors;
  EXPECT_EQ("Warning - missing or malformed argument for option: clean\n", read("clean: maybe\n"));
  EXPECT_EQ(before + 1, optionerrors);
  read("// a comment\nalt-text: \"an  image\"\nquiet: no\n");
  EXPECT_STREQ("an  image", alt_text);
  EXPECT_EQ(0, Quiet);
  // Quiet is not among the switches the fixture saves, so it is set back by hand.
  Quiet = 1;
}

TEST_F(ConfigTest, NewTagsOverContinuationLines) {
  // A line that starts with a blank continues the value above it, so baz is a third name. The wrap
  // line starts in the first column and ends the list.
  read("new-inline-tags: foo, bar\n baz\nwrap: 50\n");
  for (const char* name : {"foo", "bar", "baz"}) {
    _tagdef* tag = LookupTag(name);
    ASSERT_NE(nullptr, tag) << name;
    EXPECT_EQ(0x140010u, tag->model);
  }
  EXPECT_EQ(50, wraplen);
}

TEST_F(ConfigTest, LongValuesStayInTheirBuffers) {
  std::string longKey(500, 'k');
  std::string longName(5000, 'n');
  std::string longString(20000, 's');
  // Each value is longer than its buffer and is cut: 5000 characters to 254, 20000 to 8190, the
  // tag name to 1022. The wrap line at the end shows that the rest of a long line is skipped and
  // not read as another option.
  read(longKey + ": 1\nslide-style: " + longName + "\nalt-text: " + longString + "\nnew-pre-tags: " +
       std::string(3000, 't') + "\nwrap: 40\n");
  EXPECT_EQ(254u, std::string(slide_style).size());
  EXPECT_EQ(8190u, std::string(alt_text).size());
  EXPECT_NE(nullptr, LookupTag(std::string(1022, 't').c_str()));
  EXPECT_EQ(40, wraplen);
}

TEST_F(ConfigTest, AKeyIsKnownAfterTheTableWasFreed) {
  // No InitConfig follows, so reading has to work from an option table that was freed.
  FreeConfig();
  read("wrap: 33\n");
  EXPECT_EQ(33, wraplen);
}

TEST_F(ConfigTest, AMissingFileIsReported) {
  EXPECT_EQ("Can't open \"/nonexistent/x.cfg\"\n", [] {
    ::testing::internal::CaptureStderr();
    ParseConfigFile("/nonexistent/x.cfg");
    return ::testing::internal::GetCapturedStderr();
  }());
}

TEST_F(ConfigTest, AdjustConfigDerivesSwitches) {
  xHTML = 1;
  UpperCaseTags = 1;
  HideEndTags = 1;
  QuoteAmpersand = 0;
  AdjustConfig();
  EXPECT_EQ(1, XmlOut);
  EXPECT_EQ(0, UpperCaseTags);
  EXPECT_EQ(1, QuoteAmpersand);
  EXPECT_EQ(0, HideEndTags);
  xHTML = 0;
  // Set back by hand, as the first AdjustConfig left it at 1 and the check below would otherwise
  // prove nothing about XmlTags.
  XmlOut = 0;
  XmlTags = 1;
  AdjustConfig();
  EXPECT_EQ(1, XmlOut);
  EXPECT_EQ(1, XmlPIs);
  XmlTags = 0;
  Word2000 = 1;
  // With Word2000 on, AdjustConfig also defines tags such as o:p.
  AdjustConfig();
  ASSERT_NE(nullptr, LookupTag("o:p"));
}

TEST_F(ConfigTest, EveryFailedAllocationIsSurvived) {
  // Frees the option table so that building it again also falls under the failing allocations.
  FreeConfig();
  // Moves the failure one allocation further each time and ends at the first read that gets
  // through without one. There is nothing to compare: the test passes if no round crashes.
  for (long n = 1; n < 400; ++n) {
    markweave_fail_allocation = n;
    markweave_out_of_memory = 0;
    read("new-blocklevel-tags: a b\nalt-text: x\nslide-style: y\ndoctype: \"z\"\n");
    // Taken before both globals are reset, since the reset wipes the result. The failure is
    // switched off before FreeConfig so that it cannot reach into the cleaning up.
    bool failed = markweave_out_of_memory != 0;
    markweave_fail_allocation = 0;
    markweave_out_of_memory = 0;
    FreeConfig();
    if (!failed) break;
  }
}

/* ---- Reporters ---- */

using ReporterTest = CleanerTest;

TEST_F(ReporterTest, ErrorsStopCountingAtSeven) {
  // Ten reports raise warning_count to 10, while error_count stops at 7. Both belong to the lexer,
  // so the second one below starts from zero; there kind 5 counts as error and warning, kind 4 as
  // a warning only.
  for (int i = 0; i < 10; ++i) ReportError(lexer, nullptr, nullptr, 11);
  EXPECT_EQ(7, lexer->error_count);
  EXPECT_EQ(10, lexer->warning_count);
  _lexer* other = NewLexer(nullptr);
  ReportAttrError(other, nullptr, "x", 5);
  EXPECT_EQ(1, other->error_count);
  ReportAttrError(other, nullptr, "x", 4);
  EXPECT_EQ(1, other->error_count);
  EXPECT_EQ(2, other->warning_count);
  FreeLexer(other);
}

TEST_F(ReporterTest, MessagesWithADiagnosticStream) {
  char* text = nullptr;
  size_t size = 0;
  // text and size are brought up to date only by fflush or fclose, and text may move as it grows.
  // So each check flushes first and keeps an offset, not a pointer.
  FILE* out = open_memstream(&text, &size);
  lexer->diag_out = out;
  lexer->token_line = 3;
  lexer->token_column = 9;
  ShowWarnings = 1;
  _node* td = element("td");
  td->type = type_start;
  _node* table = element("table");
  struct Case {
    int kind;
    std::string text;
  } warnings[] = {
      {1, "line 3 column 9 - Warning: missing </table>\n"},
      {2, "line 3 column 9 - Warning: missing </table> before <td>\n"},
      {6, "line 3 column 9 - Warning: <td> isn't allowed in <table> elements\n"},
      {8, "line 3 column 9 - Warning: unexpected </td> in <table>\n"},
      {11, "line 3 column 9 - \n"},
      {15, "line 3 column 9 - Warning: replacing element <table> by <td>\n"},
      {33, "line 3 column 9 - Warning: too many td elements in <table>\n"},
  };
  for (const Case& c : warnings) {
    // Both counters go back to zero so that each case is the first warning of its lexer, the one
    // that gets written.
    lexer->warning_count = 0;
    lexer->error_count = 0;
    fflush(out);
    size_t before = size;
    ReportWarning(lexer, table, td, c.kind);
    fflush(out);
    EXPECT_EQ(c.text, std::string(text + before, size - before)) << c.kind;
  }
  struct AttrCase {
    int kind;
    const char* value;
    std::string text;
  } attrs[] = {
      {1, "foo", "line 3 column 9 - Warning: unknown attribute \"foo\"\n"},
      {2, "summary", "line 3 column 9 - Warning: <td> lacks \"summary\" attribute\n"},
      {5, "", "line 3 column 9 - Error: <td> missing '>' for end of tag\n"},
      {7, "face", "line 3 column 9 - Warning: <td> repeated attribute \"face\"\n"},
  };
  for (const AttrCase& c : attrs) {
    fflush(out);
    size_t before = size;
    ReportAttrError(lexer, td, c.value, c.kind);
    fflush(out);
    EXPECT_EQ(c.text, std::string(text + before, size - before)) << c.kind;
  }
  fflush(out);
  size_t before = size;
  ReportEncodingError(lexer, 1, 129);
  ReportEntityError(lexer, 2, "&foo", 0);
  fflush(out);
  EXPECT_EQ(
      "line 3 column 9 - Warning: replacing illegal character code 129\n"
      "line 3 column 9 - Warning: unescaped & or unknown entity \"&foo\"\n",
      std::string(text + before, size - before));
  EXPECT_EQ(1u, lexer->char_problems);

  before = size;
  // Bits 2 and 4 select the LAYER and NOBR advice, written in that order. The access bits add no
  // text here but are cleared by the summary.
  lexer->layout_problems = 2 | 4;
  lexer->access_problems = 0x30;
  ErrorSummary(lexer);
  fflush(out);
  EXPECT_EQ(0u, lexer->access_problems);
  EXPECT_EQ(
      "The Cascading Style Sheets (CSS) Positioning mechanism\n"
      "is recommended in preference to the proprietary <LAYER>\n"
      "element due to limited vendor support for LAYER.\n\n"
      "You are recommended to use CSS to control line wrapping.\n"
      "Use \"white-space: nowrap\" to inhibit wrapping in place\n"
      "of inserting <NOBR>...</NOBR> into the markup.\n\n",
      std::string(text + before, size - before));
  lexer->diag_out = nullptr;
  // Closing must come before free, because fclose still writes to the buffer.
  fclose(out);
  free(text);
  FreeNode(td);
  FreeNode(table);
}

TEST_F(ReporterTest, OnlyTheFirstWarningIsWritten) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  lexer->diag_out = out;
  ShowWarnings = 1;
  ReportWarning(lexer, nullptr, nullptr, 22);
  ReportWarning(lexer, nullptr, nullptr, 23);
  // Closing completes text and size, which are read below. The second warning is counted but
  // leaves no line, and the position is that of a lexer which has read nothing yet.
  fclose(out);
  EXPECT_EQ("line 1 column 1 - Warning: content occurs after end of body\n", std::string(text, size));
  EXPECT_EQ(2, lexer->warning_count);
  free(text);
}

}  // namespace
}  // namespace cleaner_config_test
}  // namespace qxcleaner
