/*
 * Tests of the chunk definition language: what the parser makes of a text
 * (relations, types, match texts and kinds, ranges, the simple flag), which
 * texts it refuses, the normalised text and its round trip, and the older
 * parser of bare match texts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/session/lsxsessi.h"
#include "qxplenimar/rtchunk.h"

namespace chunk_chunk_definition_test {

namespace {

// Ends are inclusive, and an end of 0 means the level gave no end number. "Text 3" and "Text 3-"
// therefore both compare as {3, 0}, while "Text 3-5" is {3, 5}.
struct Range {
  DWORD start;
  DWORD end;
};

class ChunkDefinitionTest : public ::testing::Test {
 protected:
  void SetUp() override { session = std::make_unique<LSXLsiSession>(); }

  // Every result goes into chains, so a test never releases what it parsed. A refused text adds a
  // null entry. Passing previous makes the parser treat the text as the continuation of that
  // level, which decides whether a leading Row or Column is accepted.
  chunkdef_info* parse(const char* text, DWORD* simple = nullptr, chunkdef_info* previous = nullptr) {
    chunkdef_info* chain = ParseDefinition(session.get(), 0, previous, text, simple);
    chains.push_back(chain);
    return chain;
  }
  // Runs before the fixture's members are destroyed, so the session is still alive while the
  // chains are released.
  void TearDown() override {
    for (chunkdef_info* c : chains) ReleaseChunkDefinition(c);
  }

  /* The normalised text of a chain. */
  std::string normalised(chunkdef_info* chain) {
    // The text comes back as a new[] array that belongs to the caller, hence the copy into a
    // string and the delete[]. A null result becomes "<null>", because building a std::string from
    // a null pointer is undefined.
    char* text = OmbryRTChunk::NormalisedDefinition(chain);
    std::string out = text != nullptr ? text : "<null>";
    delete[] text;
    return out;
  }

  // Only the first number_count entries of starts and ends are read. "Text 1,3,5-7" gives three
  // pairs, and a level with '*' gives an empty vector, which is how the tests tell "all" from "the
  // first".
  static std::vector<Range> ranges(const chunkdef_info* level) {
    std::vector<Range> out;
    for (DWORD i = 0; i < level->number_count; ++i) out.push_back({level->starts[i], level->ends[i]});
    return out;
  }

  std::unique_ptr<LSXLsiSession> session;
  // Each entry is released once in TearDown. A test that gives a chain to another owner must take
  // its entry out first, or the chain would be freed twice.
  std::vector<chunkdef_info*> chains;
};

// Relation 2 is what a level gets without a relation word. The place of a word matters: "Text
// Starts 'Dear' 1" keeps relation 2 and gets match kind 2, while "Starts With Text 'Dear'" gets
// relation 7 and the plain kind 1. A missing number counts as 1, as in "Inside Graphic", but a '*'
// in a list clears the numbers before it, so "Table 1,*" has no ranges. A quote that is never
// closed runs to the end of the text.
TEST_F(ChunkDefinitionTest, LevelsOfTheLanguage) {
  const struct {
    const char* text;
    WORD relation;
    WORD type;
    std::vector<Range> ranges;
    WORD kind;
    const char* match;
  } cases[] = {
      {"Inside Section 2", 3, 4, {{2, 0}}, 0, nullptr},
      {"Text Starts 'Dear' 1", 2, 9, {{1, 0}}, 2, "Dear"},
      {"After Table *", 6, 1, {}, 0, nullptr},
      {"Ends With Paragraph 3", 8, 21, {{3, 0}}, 0, nullptr},
      {"Text 1,3,5-7", 2, 9, {{1, 0}, {3, 0}, {5, 7}}, 0, nullptr},
      {"table 2", 2, 1, {{2, 0}}, 0, nullptr},
      {"TABLE 2", 2, 1, {{2, 0}}, 0, nullptr},
      {"Tables 2", 2, 1, {{2, 0}}, 0, nullptr},
      {"Table 2 ", 2, 1, {{2, 0}}, 0, nullptr},
      {"Graphic 1", 2, 15, {{1, 0}}, 0, nullptr},
      {"Inside Graphic", 3, 15, {{1, 0}}, 0, nullptr},
      {"GraphicHotspot 2", 2, 33, {{2, 0}}, 0, nullptr},
      {"ImageHotspot 2", 2, 33, {{2, 0}}, 0, nullptr},
      {"Graphic 2", 2, 15, {{2, 0}}, 0, nullptr},
      {"TextParagraph 1", 2, 40, {{1, 0}}, 0, nullptr},
      {"ParagraphList 1", 2, 36, {{1, 0}}, 0, nullptr},
      {"Contains Doclink 4", 2, 8, {{4, 0}}, 0, nullptr},
      {"Outside Doclink *", 4, 8, {}, 0, nullptr},
      {"Before Record 1", 5, 12, {{1, 0}}, 0, nullptr},
      {"StartsWith Table 2", 7, 1, {{2, 0}}, 0, nullptr},
      {"Start Table 2", 7, 1, {{2, 0}}, 0, nullptr},
      {"HorizontalRule 2", 2, 27, {{2, 0}}, 0, nullptr},
      {"HR 2", 2, 27, {{2, 0}}, 0, nullptr},
      {"Text ID 5", 2, 9, {{5, 0}}, 0, nullptr},
      {"Text 3-", 2, 9, {{3, 0}}, 0, nullptr},
      {"Text 3-5", 2, 9, {{3, 5}}, 0, nullptr},
      {"Text 5-3", 2, 9, {{5, 3}}, 0, nullptr},
      {"Table 1,*", 2, 1, {}, 0, nullptr},
      {"Starts With Text 'Dear'", 7, 9, {{1, 0}}, 1, "Dear"},
      {"Text \"it's\" 2", 2, 9, {{2, 0}}, 1, "it's"},
      {"Text 'say \"hi\"' 2", 2, 9, {{2, 0}}, 1, "say \"hi\""},
      {"Text |a'b\"c| 2", 2, 9, {{2, 0}}, 1, "a'b\"c"},
      {"Text Ends 'Sincerely' 1", 2, 9, {{1, 0}}, 3, "Sincerely"},
      {"Text Substring 'MiXed' 1", 2, 9, {{1, 0}}, 4, "MiXed"},
      {"Field Name 'Subject' 1", 2, 19, {{1, 0}}, 7, "Subject"},
      {"Text Font 'Bold'", 2, 9, {{1, 0}}, 8, "Bold"},
      {"Text NotFont 'Red' 2", 2, 9, {{2, 0}}, 9, "Red"},
      {"Text 'open to the end", 2, 9, {{1, 0}}, 1, "open to the end"},
      {"TaggedText 1", 2, 39, {{1, 0}}, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    chunkdef_info* level = parse(c.text);
    // Has to be an ASSERT, since the lines below read through the pointer. A refused text ends the
    // whole test and leaves the later rows unchecked.
    ASSERT_NE(nullptr, level);
    EXPECT_EQ(nullptr, level->next);
    EXPECT_EQ(c.relation, level->relation);
    EXPECT_EQ(c.type, level->target_type);
    auto got = ranges(level);
    // The sizes must agree before the loop, which indexes both vectors with the same i.
    ASSERT_EQ(c.ranges.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(c.ranges[i].start, got[i].start);
      EXPECT_EQ(c.ranges[i].end, got[i].end);
    }
    EXPECT_EQ(c.kind, level->match_kind);
    // A null match text means that the level had none. When there is one, it is stored without its
    // delimiters and with its case kept, so 'MiXed' is expected as MiXed.
    if (c.match == nullptr) {
      EXPECT_EQ(nullptr, level->match_text);
    } else {
      ASSERT_NE(nullptr, level->match_text);
      EXPECT_STREQ(c.match, level->match_text);
    }
  }
}

TEST_F(ChunkDefinitionTest, SeveralLevelsAndEverything) {
  // The Row level is accepted because a plain Table level comes just before it in the same text.
  // "Row 2" as a whole text is refused.
  chunkdef_info* chain = parse("Table 1; Row 2-3");
  ASSERT_NE(nullptr, chain);
  ASSERT_NE(nullptr, chain->next);
  EXPECT_EQ(1, chain->target_type);
  EXPECT_EQ(5, chain->next->target_type);
  EXPECT_EQ(2u, chain->next->starts[0]);
  EXPECT_EQ(3u, chain->next->ends[0]);

  chain = parse("Everything; Table 1");
  ASSERT_NE(nullptr, chain);
  // Everything has a relation value of its own and carries no ranges, yet another level may follow
  // it and is kept in the chain.
  EXPECT_EQ(CHUNK_RELATION_EVERYTHING, chain->relation);
  EXPECT_EQ(0u, chain->number_count);
  EXPECT_EQ("Everything; Table 1", normalised(chain));

  // Empty levels between ';' are skipped.
  chain = parse("Table 1;; ;Row 2;");
  ASSERT_NE(nullptr, chain);
  // The Row is still checked against Table 1 although two empty pieces lie between them, and the
  // last ';' adds no level.
  EXPECT_EQ("Table 1; Row 2", normalised(chain));
}

// One bad level refuses the whole text: "Inside Table 1; Row 2" gives null and not a chain with
// just the Inside level. Nothing of a refused text reaches the caller, who has only the null to
// test for.
TEST_F(ChunkDefinitionTest, TextsThatDoNotParse) {
  const char* cases[] = {
      "Graphic",                 // no space and not Everything
      "Table",                   //
      "Row 2",                   // a Row level needs a plain Table or Column before it
      "Column 2",                //
      "Inside Table 1; Row 2",   // the Row level follows an Inside level
      "inside table 1;row 2-3",  //
      "Text 'a;b' 1",            // cut at the ';': the second level "b' 1" fails
      "Wibble 1",                // no type keyword
      "Inside ",                 // no type word
      "Starts With",             //
      "",                        //
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(nullptr, parse(text));
  }
  EXPECT_EQ(nullptr, parse(nullptr));
}

// The rule for Row and Column looks at the level before, whether that stands in the same text or
// comes in through the previous argument. This lets a definition be parsed piece by piece.
TEST_F(ChunkDefinitionTest, RowAndColumnFollowAPlainTableOrEachOther) {
  // Neither 0 nor 1, so the check for 1 below can pass only if the parser wrote the flag.
  DWORD simple = 9;
  chunkdef_info* table = parse("Table 1");
  ASSERT_NE(nullptr, table);
  chunkdef_info* row = parse("Row 2", &simple, table);
  ASSERT_NE(nullptr, row);
  EXPECT_EQ(5, row->target_type);
  EXPECT_EQ(1u, simple);
  // A Column may follow a Row, which was itself accepted only because of the table before it.
  EXPECT_NE(nullptr, parse("Column 3", nullptr, row));
  // The passed level serves the first level of the text. Column 3 is then checked against Row 2,
  // its neighbour in the text.
  EXPECT_NE(nullptr, parse("Row 2; Column 3", nullptr, table));

  chunkdef_info* inside = parse("Inside Table 1");
  ASSERT_NE(nullptr, inside);
  // The type is still Table, but the relation is 3 instead of 2, and that alone is enough to
  // refuse the Row.
  EXPECT_EQ(nullptr, parse("Row 2", nullptr, inside));
  chunkdef_info* text = parse("Text 1");
  EXPECT_EQ(nullptr, parse("Column 2", nullptr, text));
}

// The flag is 1 when each level is plain and names a single number. One range, list, '*' or
// relation word anywhere makes it 0, so "Table 1; Row 2-3" fails through its second level. "Text
// 5-3" counts as simple because an end below its start is ignored.
TEST_F(ChunkDefinitionTest, SimpleFlag) {
  const struct {
    const char* text;
    DWORD simple;
  } cases[] = {
      {"Table 1; Row 2", 1},      {"Table 1; Row 2-3", 0}, {"Inside Table 1", 0}, {"Table *", 0},
      {"Text 5-3", 1},            {"Text 1,2", 0},         {"Everything", 0},      {"Text Starts 'x' 2", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DWORD simple = 7;
    ASSERT_NE(nullptr, parse(c.text, &simple));
    EXPECT_EQ(c.simple, simple);
  }
}

// Keywords get one spelling, a missing number is written as 1, and an end below its start is
// dropped: "Text 5-3" becomes "Text 5" although the parsed level holds 5 and 3. The delimiter
// depends on the match text: double quotes normally, single quotes if it holds a double quote, and
// bars if it holds both kinds.
TEST_F(ChunkDefinitionTest, NormalisedTexts) {
  const struct {
    const char* text;
    const char* normalised;
  } cases[] = {
      {"table 1", "Table 1"},
      {"table 1;row 2-3", "Table 1; Row 2-3"},
      {"inside table 1", "Inside Table 1"},
      {"Text 5-3", "Text 5"},
      {"Text 1,3,5-7", "Text 1,3,5-7"},
      {"text starts 'Dear' 1", "Text Starts \"Dear\" 1"},
      {"Starts With Text 'Dear'", "Starts With Text \"Dear\" 1"},
      {"ends paragraph 3", "Ends With Paragraph 3"},
      {"after table *", "After Table *"},
      {"Text ID 5", "Text 5"},
      {"HorizontalRule 2", "HR 2"},
      {"Text substr 'x' 1", "Text Substring \"x\" 1"},
      {"Text 'say \"hi\"' 2", "Text 'say \"hi\"' 2"},
      {"Text |a'b\"c| 2", "Text |a'b\"c| 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    chunkdef_info* chain = parse(c.text);
    ASSERT_NE(nullptr, chain);
    EXPECT_EQ(c.normalised, normalised(chain));
  }
}

/* Every normalised text parses back to the same chain, also a level of the
 * horizontal rule and match texts that hold quotes. */
TEST_F(ChunkDefinitionTest, NormalisedTextsParseBackToTheSameChain) {
  const char* cases[] = {
      "Table 1; Row 2-3; Column 4",
      "Starts With Text 'Dear'",
      "Inside Section *; Text Starts 'x' 2",
      "HorizontalRule 3",
      "Text 'say \"hi\"' 2",
      "Text \"it's\" 1",
      "Text |both ' and \"| 1",
      "Text '' 1",
      "Outside Doclink 1,4-6",
      "Everything; Table 2",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    chunkdef_info* first = parse(text);
    ASSERT_NE(nullptr, first);
    const std::string once = normalised(first);
    chunkdef_info* again = parse(once.c_str());
    ASSERT_NE(nullptr, again) << once;
    // Normalising must be stable: a second pass over its own output may change nothing.
    EXPECT_EQ(once, normalised(again));
    // The loop runs while either chain has a level left, so chains of different length stop at the
    // ASSERT instead of passing unnoticed. The ASSERT also protects the two steps to next.
    for (chunkdef_info *a = first, *b = again; a != nullptr || b != nullptr; a = a->next, b = b->next) {
      ASSERT_TRUE(a != nullptr && b != nullptr);
      EXPECT_EQ(a->relation, b->relation);
      EXPECT_EQ(a->target_type, b->target_type);
      EXPECT_EQ(a->match_kind, b->match_kind);
      // Null and empty count as equal here, so for "Text '' 1" this line does not show which of
      // the two came back.
      EXPECT_STREQ(a->match_text ? a->match_text : "", b->match_text ? b->match_text : "");
      // Comparing the counts is enough, since the numbers themselves appear in the two texts
      // compared above.
      EXPECT_EQ(ranges(a).size(), ranges(b).size());
    }
  }
}

/* The normalised text is not cut at the message buffer's size: a chunk
 * keeps the whole text, so that it parses back. */
TEST_F(ChunkDefinitionTest, LongNormalisedTextsAreKeptWhole) {
  std::string text = "Text '" + std::string(5000, 'x') + "' 1";
  chunkdef_info* chain = parse(text.c_str());
  ASSERT_NE(nullptr, chain);
  const std::string whole = normalised(chain);
  // The 9 extra bytes are the six of Text, space and opening quote, and the three of closing
  // quote, space and 1.
  EXPECT_EQ(5000u + 9u, whole.size());
  EXPECT_NE(nullptr, parse(whole.c_str()));

  OmbryRTChunk chunk(session.get(), nullptr);
  // parse() has just put this chain at the end of chains, so the pop_back must follow before
  // anything else is parsed. Otherwise it would remove the wrong entry.
  chunk.SetDefinition(parse(text.c_str()));
  chains.pop_back();  // the chunk owns it
  EXPECT_EQ(whole, chunk.definition_text);
  char buffer[QX_MESSAGE_BUFFER_SIZE];
  chunk.CalculateDefinition(GetChunkDefFromChunk(&chunk), buffer);
  // Writing into a caller's fixed buffer does cut the text, leaving one byte for the terminator,
  // while definition_text above keeps all of it.
  EXPECT_EQ(QX_MESSAGE_BUFFER_SIZE - 1u, strlen(buffer));
}

TEST_F(ChunkDefinitionTest, LimitsOfTheText) {
  // A definition that does not fit the scratch text is refused, not copied.
  std::string longText = "Text '" + std::string(QX_SCRATCH_TEXT_SIZE, 'y') + "' 1";
  EXPECT_EQ(nullptr, parse(longText.c_str()));
  // With the 9 bytes around the match text this is 11 below the limit, while the refused text
  // above is 9 over it.
  std::string fits = "Text '" + std::string(QX_SCRATCH_TEXT_SIZE - 20, 'y') + "' 1";
  EXPECT_NE(nullptr, parse(fits.c_str()));

  // At most 100 ranges in a level.
  std::string hundred = "Text 1";
  // Starts at 2 because the text already holds the 1, which makes exactly CHUNK_RANGES_MAX
  // numbers.
  for (int i = 2; i <= CHUNK_RANGES_MAX; ++i) hundred += "," + std::to_string(i);
  chunkdef_info* level = parse(hundred.c_str());
  ASSERT_NE(nullptr, level);
  EXPECT_EQ((DWORD)CHUNK_RANGES_MAX, level->number_count);
  // One number too many refuses the whole text; the surplus is not dropped silently.
  EXPECT_EQ(nullptr, parse((hundred + ",101").c_str()));

  // Numbers are read as unsigned values within 32 bits.
  level = parse("Text 99999999999");
  ASSERT_NE(nullptr, level);
  // A number that is too large stops at the highest value. Wrapping around would have given
  // 1215752191, a number that looks valid.
  EXPECT_EQ(0xFFFFFFFFu, level->starts[0]);
}

// This parser differs from ParseDefinition in several ways: the match text is turned to upper
// case, braces also delimit it, the number may stand before it, and a missing number leaves the
// count at 0 where ParseDefinition would supply a 1.
TEST_F(ChunkDefinitionTest, TheOlderParserTakesBareMatchTexts) {
  const struct {
    const char* text;
    WORD type;
    DWORD count;
    const char* match;
  } cases[] = {
      {"Text 'dear sir'", 9, 0, "DEAR SIR"},
      {"Text {hello}", 9, 0, "HELLO"},
      {"Text 2 'abc'  ", 9, 1, "ABC"},
      {"Text 3", 9, 1, nullptr},
      {"Table 2", 1, 1, nullptr},
      {"HR 1", 27, 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DWORD simple = 0;
    chunkdef_info* level = ParseHTMLDefinition(session.get(), 0, nullptr, c.text, &simple);
    // The call does not go through parse(), so the result is recorded here, before the first check
    // that could end the test.
    chains.push_back(level);
    ASSERT_NE(nullptr, level);
    EXPECT_EQ(c.type, level->target_type);
    EXPECT_EQ(c.count, level->number_count);
    // The kind stays 0 even when there is a match text, so for these levels only match_text tells
    // whether one was given.
    EXPECT_EQ(0, level->match_kind);
    if (c.match == nullptr) {
      EXPECT_EQ(nullptr, level->match_text);
    } else {
      ASSERT_NE(nullptr, level->match_text);
      EXPECT_STREQ(c.match, level->match_text);
    }
  }
  // ParseDefinition accepts this text as type 39; the older parser does not know the word.
  EXPECT_EQ(nullptr, ParseHTMLDefinition(session.get(), 0, nullptr, "TaggedText 1", nullptr));
  EXPECT_EQ(nullptr, ParseHTMLDefinition(session.get(), 0, nullptr, "Row 1", nullptr));
}

}  // namespace

}  // namespace chunk_chunk_definition_test
