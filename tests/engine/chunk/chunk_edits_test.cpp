/*
 * The chunk's edit and query methods: their arguments, the scope words of a
 * quick replacement, counting by probes and the answers they hand back.
 */
#include "engine/chunk/chunk_edits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/records/walk_fixture.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/nls.h"

namespace chunk_chunk_edits_test {

namespace {

using qxcdkit::RecordBuilder;
using qxrecords::WalkFixture;

// The counter is static because ControlBreak takes a plain function, which has no fixture object
// to reach. Each test that uses it must set it to 0 first.
class ChunkEditsTest : public WalkFixture {
 protected:
  static int walks;
  static WORD countWalks() {
    ++walks;
    return 0;
  }
  // Builds count tables of one cell, each after a paragraph "before", and a closing paragraph
  // "after". The number of 'cell' runs therefore equals the number of tables.
  static RecordBuilder tables(int count) {
    RecordBuilder b;
    for (int t = 0; t < count; ++t) b.paragraph().text("before").tableBegin().tableCell(0, 0).text("cell").tableEnd();
    b.paragraph().text("after");
    return b;
  }
};

int ChunkEditsTest::walks = 0;

// Words are found as substrings, and only the first TEXT is looked at. In "NONTEXT TEXT" that one
// is part of NONTEXT, so the result is 0x02, while "TEXT NONTEXT" gives 0x03. Null and empty both
// mean TEXT. Case counts: "everything" sets no bit at all.
TEST(ReplaceScopeBitsTest, EachWordSetsItsBitsAndOnlyTheFirstTextCounts) {
  const struct {
    const char* scope;
    DWORD bits;
  } cases[] = {
      {nullptr, 0x01},      {"", 0x01},           {"TEXT", 0x01},        {"NONTEXT", 0x02},
      {"TEXT NONTEXT", 0x03}, {"NONTEXT TEXT", 0x02}, {"everything", 0},     {"EVERYTHING", 0x1F},
      {"FORMULA URL", 0x14}, {"HIDEWHEN", 0x08},   {"URL,TEXT", 0x11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scope != nullptr ? c.scope : "NULL");
    EXPECT_EQ(c.bits, ReplaceScopeBits(c.scope));
  }
}

TEST_F(ChunkEditsTest, AQuickReplacementNeedsBothTexts) {
  store(tables(1));
  // Taken before the calls, to show that a refused replacement leaves the stored records byte for
  // byte as they were.
  const std::string before = storedBody();
  OmbryRTChunk* c = chunk("Everything");
  EXPECT_EQ(20017, c->ReplaceTextQuick(nullptr, 0, "x", 1, nullptr));
  EXPECT_EQ(20017, c->error);
  EXPECT_EQ(20017, c->ReplaceTextQuick("x", 1, nullptr, 0, nullptr));
  EXPECT_EQ(before, storedBody());
}

TEST_F(ChunkEditsTest, AQuickReplacementTakesNoMoreOfATextThanItHolds) {
  RecordBuilder b;
  b.paragraph().text("a cat sat");
  store(b);
  OmbryRTChunk* c = chunk("Everything");
  // The stated 200 is far more than the three letters given. The length is limited to the end of
  // each string, so nothing behind it is read.
  EXPECT_EQ(NOERROR, c->ReplaceTextQuick("cat", 200, "dog", 200, nullptr));
  char text[64];
  NSFItemConvertToText(note, "Body", text, sizeof text, '\n');
  EXPECT_STREQ("a dog sat", text);
  // Lengths shorter than the texts still count.
  EXPECT_EQ(NOERROR, c->ReplaceTextQuick("sat", 1, "rank", 2, "TEXT"));
  NSFItemConvertToText(note, "Body", text, sizeof text, '\n');
  EXPECT_STREQ("a dog raat", text);
}

// In LMBCS a character may take several bytes, and a later byte can have the value of a plain
// letter. The first Japanese character ends in 0x65, which is also 'e', so a bytewise search would
// damage it. Only the real 'e' of "test" may change.
TEST_F(ChunkEditsTest, AQuickReplacementLeavesTheBytesInsideCharactersAlone) {
  auto lmbcs = [](const char* utf8) {
    char out[128];
    const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8, (WORD)strlen(utf8), out, sizeof out);
    // The translated text is taken by its returned length, without relying on a terminator.
    return std::string(out, n);
  };
  const std::string japanese = lmbcs("\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88");  // テキスト
  const std::string cyrillic = lmbcs("\xD0\xB1\xD0\xB0\xD0\xB1\xD1\x83\xD1\x88\xD0\xBA\xD0\xB0");
  const std::string sharp = lmbcs("\xC3\x9F");
  const struct {
    std::string text, search, replacement, expected;
  } cases[] = {
      {japanese + " test", "e", "E", japanese + " tEst"},
      {cyrillic, sharp, "ss", cyrillic},
  };
  for (const auto& k : cases) {
    // Removes the item of the case before, so that each case reads back only its own text.
    NSFItemDelete(note, "Body", 4);
    RecordBuilder b;
    b.paragraph().text(k.text);
    store(b);
    OmbryRTChunk* c = chunk("Everything");
    EXPECT_EQ(NOERROR, c->ReplaceTextQuick(k.search.c_str(), (WORD)k.search.size(), k.replacement.c_str(),
                                           (WORD)k.replacement.size(), nullptr));
    char text[128] = {};
    NSFItemConvertToText(note, "Body", text, sizeof text, '\n');
    EXPECT_EQ(k.expected, std::string(text)) << storedBody();
  }
}

TEST_F(ChunkEditsTest, ChangesWithoutTheirFirstTextDoNothing) {
  store(tables(1));
  OmbryRTChunk* c = chunk("Everything");
  walks = 0;
  ControlBreak = countWalks;
  EXPECT_EQ(NOERROR, c->ChangeParagraph(nullptr, "x", 0));
  EXPECT_EQ(NOERROR, c->ChangeFont(nullptr, "x", 0));
  // Unlike the two changes above, this method reports a missing field name, and treats an empty
  // one in the same way.
  EXPECT_EQ(ERR_NOT_FOUND, c->SwitchRTFieldToNotSaveAsMIME(nullptr));
  EXPECT_EQ(ERR_NOT_FOUND, c->SwitchRTFieldToNotSaveAsMIME(""));
  // ControlBreak is global. Left set, it would go on counting in whatever runs next.
  ControlBreak = nullptr;
  // No walk at all means that the arguments were judged before the records were touched.
  EXPECT_EQ(0, walks);
}

TEST_F(ChunkEditsTest, CountingProbesOncePerTargetAndOnceMore) {
  store(tables(3));
  OmbryRTChunk* c = chunk("Everything");
  const std::string definition = c->definition_text;
  walks = 0;
  ControlBreak = countWalks;
  EXPECT_EQ(3, c->GetCount("Table"));
  ControlBreak = nullptr;
  // The count is found by trying number 1, 2, 3 and so on until one is missing: three tables need
  // three hits and one miss.
  EXPECT_EQ(4, walks);
  EXPECT_EQ(definition, c->definition_text);
  // Counting works through the chunk's own definition, so the level added for it must be gone
  // afterwards, also when the type was unknown, as for "Foo" below.
  EXPECT_EQ(nullptr, c->internal->definition->next);
  EXPECT_EQ(3, c->GetCount("Text Starts 'cell'"));
  EXPECT_EQ(-1, c->GetCount("Foo"));
  EXPECT_EQ(nullptr, c->internal->definition->next);
  EXPECT_EQ(definition, c->definition_text);

  // Counted inside the chunk's own target, whose number stays.
  OmbryRTChunk* inner = chunk("Table 2");
  // Each table holds one cell text, so a count limited to the second table is 1, although the item
  // holds three such cells.
  EXPECT_EQ(1, inner->GetCount("Text"));
  EXPECT_EQ(2u, inner->internal->definition->starts[0]);
  EXPECT_EQ(nullptr, inner->internal->definition->next);
}

TEST_F(ChunkEditsTest, CountingAnItemWithoutTheTypeGivesZeroAndAnOverlongTypeMinusOne) {
  RecordBuilder b;
  b.paragraph().text("no tables");
  store(b);
  OmbryRTChunk* c = chunk("Everything");
  EXPECT_EQ(0, c->GetCount("Table"));
  // -1 means that the question could not be asked, for an overlong, null or unknown type. 0 is a
  // real answer.
  EXPECT_EQ(-1, c->GetCount(std::string(4094, 'T').c_str()));
  EXPECT_EQ(-1, c->GetCount(nullptr));
}

TEST_F(ChunkEditsTest, TheHtmlEditorSwitchCopiesItsAnswerOnlyIntoTheRoomGiven) {
  store(tables(1));
  OmbryRTChunk* c = chunk("Everything");
  memset(session->message1, 'a', 100);
  session->message1[100] = '\0';
  char result[16];
  memset(result, '#', sizeof result);
  // Without fields to switch the message buffer keeps what it held; the
  // answer is cut to the caller's 8 bytes.
  EXPECT_EQ(NOERROR, c->SwitchRTFieldsToHTMLEditor(1, "Option=1", result, 8));
  EXPECT_EQ(std::string(7, 'a'), std::string(result));
  EXPECT_EQ('#', result[8]);
  // The options are lent to the session for the call only and must not stay behind.
  EXPECT_EQ(nullptr, session->internal->link_properties);
}

}  // namespace

}  // namespace chunk_chunk_edits_test
