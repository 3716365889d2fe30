/*
 * Tests of the text stream processor through the codes that hand it text
 * runs: highlighting of matches (2373) and of whole runs (2372), the font
 * change with its filter (2363), find-and-replace in runs (2392, 2399), the
 * font search (2368) and read (13), and the removal of a language tag
 * (2824); also the plain-text replacement and the chunk's HighlightText.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/records/text_stream.h"
#include "engine/records/walk_fixture.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"
#include "platform/standin/nsfitem.h"
#include "platform/standin/osmem.h"
#include "qxplenimar/rtitem.h"
#include "support/test_env.h"

namespace records_text_stream_test {

namespace {

using qxcdkit::Font;
using qxcdkit::HostImage;
using qxcdkit::RecordBuilder;
using qxrecords::WalkFixture;

// The two fonts differ in the attribute byte alone, which is bits 8 to 15 of the font id. The
// tests read it back with (font >> 8) & 0xFF.
constexpr Font kPlain{1, 0, 0, 10};
constexpr Font kBold{1, FONT_ATTRIB_BOLD, 0, 10};

// One stored text run: its font id and its characters, without the record's fixed part.
struct Piece {
  DWORD font;
  std::string text;
  bool operator==(const Piece&) const = default;
};

class TextStreamTest : public WalkFixture {
 protected:
  /* The stored body's text runs, the empty one that ends a rebuilt body
   * left out. */
  std::vector<Piece> runs() const {
    std::vector<Piece> out;
    for (const auto& value : itemValues("Body")) {
      // The first two bytes of an item value come before its records, so the walk starts at 2.
      size_t at = 2;
      while (at + 2 <= value.size()) {
        DWORD length = 0;
        WORD signature = 0;
        const char* record = reinterpret_cast<const char*>(value.data() + at);
        // A record that cannot be read ends the walk of this value only; the loop goes on with the
        // next value.
        if (GetBodyRecord(record, &length, &signature) != NOERROR) break;
        if (signature == SIG_CDTEXT)
          out.push_back({qxp::getU32(record, CDTEXT_FONTID), std::string(record + CDTEXT_TEXT, length - CDTEXT_SIZE)});
        // Records start at even offsets, so an odd length is followed by a pad byte: 13 bytes
        // advance the walk by 14.
        at += length + (length & 1);
      }
    }
    // Just one empty run is dropped, and only at the very end. Empty runs elsewhere stay visible,
    // which the tests of empty replacements depend on.
    if (!out.empty() && out.back().text.empty()) out.pop_back();
    return out;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Piece& r : runs()) out.push_back(r.text);
    return out;
  }
  // Runs one operation on a fresh chunk of the given definition; the item owns that chunk. The
  // meaning of the numbers and texts depends on the code: for a font change t1 is the change and
  // t2 the filter, for a replacement t1 is the new text and t2 the text searched for.
  int alter(const char* definition, WORD code, DWORD n1, DWORD n2, DWORD n3, const char* t1, const char* t2) {
    return chunk(definition)->AlterRichText(code, n1, n2, n3, 0, const_cast<char*>(t1), const_cast<char*>(t2),
                                            nullptr, nullptr);
  }
  // Builds a text effect record that carries a font of its own, to be placed before a text run.
  static HostImage effect(Font font) {
    HostImage e(SIG_CDTEXTEFFECT, CDTEXTEFFECT_SIZE);
    e.u32(CDTEXTEFFECT_FONTID, font.id());
    return e;
  }
  // A language tag record with no content set, as these tests only look at whether the record is
  // present.
  static HostImage tag(WORD signature) { return HostImage(signature, 8); }
};

// "is" occurs at 2, inside "This", and at 5, so the ten characters become five runs. The pieces
// between the matches must keep the plain font.
TEST_F(TextStreamTest, HighlightTextSplitsEveryOccurrenceIntoARunOfItsOwn) {
  RecordBuilder b;
  b.paragraph().text("This is it", kPlain);
  store(b);
  OmbryRTChunk* c = chunk("Everything");
  EXPECT_EQ(NOERROR, c->HighlightText("is", 0));
  const std::vector<Piece> r = runs();
  ASSERT_EQ((std::vector<std::string>{"Th", "is", " ", "is", " it"}), texts()) << storedBody();
  EXPECT_EQ(kPlain.id(), r[0].font);
  EXPECT_EQ(kPlain.id(), r[2].font);
  EXPECT_EQ(kPlain.id(), r[4].font);
  // Both matches get the same new font, whose attribute byte is bold alone. The red is not visible
  // in that byte; it is checked through the colour records and the dump below.
  EXPECT_EQ(r[1].font, r[3].font);
  EXPECT_EQ(FONT_ATTRIB_BOLD, (r[1].font >> 8) & 0xFF) << "RED +BOLD";
  // The red comes with a colour envelope around each highlighted piece.
  EXPECT_EQ((std::vector<WORD>{SIG_CDPARAGRAPH, SIG_CDTEXT, SIG_CDBEGIN, SIG_CDTEXT, SIG_CDCOLOR, SIG_CDEND, SIG_CDTEXT,
                               SIG_CDBEGIN, SIG_CDTEXT, SIG_CDCOLOR, SIG_CDEND, SIG_CDTEXT}),
            storedSignatures());
  EXPECT_NE(std::string::npos, storedBody().find("rgb=FF0000")) << storedBody();
}

// A length of 0 takes the whole pattern, and a length above the pattern's is cut to it, so 40 acts
// like 3 for "red". With 3, "redXYZ" searches for "red". With 4, the star in "red*" counts and the
// match runs to the end of the text.
TEST_F(TextStreamTest, HighlightTextTakesItsLengthInCharacters) {
  const struct {
    const char* pattern;
    WORD length;
    std::vector<std::string> texts;
  } cases[] = {
      {"red", 0, {"a ", "red", " and ", "red", "dish"}},
      {"red*", 4, {"a ", "red and reddish"}},
      {"redXYZ", 3, {"a ", "red", " and ", "red", "dish"}},
      {"red", 40, {"a ", "red", " and ", "red", "dish"}},  // more characters than the text has
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    // Deleting by name is repeated until it fails, so that no Body item of the case before is left
    // on the note.
    while (NSFItemDelete(note, "Body", 4) == NOERROR) {
    }
    // The item is replaced as well, so that nothing it loaded from the last body reaches this
    // case. The new one needs IsConnected set again, as the fixture's SetUp does for the first.
    delete item;
    item = newItem("Body");
    item->IsConnected = 1;
    RecordBuilder b;
    b.paragraph().text("a red and reddish");
    store(b);
    OmbryRTChunk* ch = chunk("Everything");
    // Wildcards are set on the chunk before the call, because HighlightText has no argument for
    // them.
    ch->TextWildcards = 1;
    EXPECT_EQ(NOERROR, ch->HighlightText(c.pattern, c.length));
    EXPECT_EQ(c.texts, texts());
  }
}

TEST_F(TextStreamTest, HighlightTextWithoutATextChangesNothing) {
  RecordBuilder b;
  b.paragraph().text("This is it");
  store(b);
  const std::string before = storedBody();
  OmbryRTChunk* c = chunk("Everything");
  // An arbitrary value that the call must leave alone: a missing text is reported through the
  // return value 20017 only, not through the chunk's status.
  c->status = 1234;
  EXPECT_EQ(20017, c->HighlightText(nullptr, 0));
  EXPECT_EQ(1234, c->status);
  EXPECT_EQ(before, storedBody());
}

// The run starts inside a begin and end pair with a blue colour record. After the split each of
// the five pieces needs an envelope of its own, since a colour applies only within its pair.
TEST_F(TextStreamTest, EachOldLookPieceKeepsTheColourEnvelope) {
  RecordBuilder b;
  b.paragraph().begin(SIG_CDTEXT).color(0, 0, 0xFF).text("This is it").end(SIG_CDTEXT);
  store(b);
  EXPECT_EQ(NOERROR, chunk("Everything")->HighlightText("is", 0));
  EXPECT_EQ((std::vector<std::string>{"Th", "is", " ", "is", " it"}), texts());
  const std::vector<WORD> piece{SIG_CDBEGIN, SIG_CDTEXT, SIG_CDCOLOR, SIG_CDEND};
  std::vector<WORD> expected{SIG_CDPARAGRAPH};
  // Five times begin, text, colour, end: three pieces in the old look and two highlighted.
  for (int i = 0; i < 5; ++i) expected.insert(expected.end(), piece.begin(), piece.end());
  expected.push_back(SIG_CDTEXT);  // a rebuilt body ends with a text run
  EXPECT_EQ(expected, storedSignatures()) << storedBody();
  const std::string dump = storedBody();
  size_t blue = 0;
  // Counts the blue colour records in the dump. The two matches carry red instead, so three of the
  // five remain blue.
  for (size_t at = dump.find("rgb=0000FF"); at != std::string::npos; at = dump.find("rgb=0000FF", at + 1)) ++blue;
  EXPECT_EQ(3u, blue) << "the three old-look pieces keep their colour\n" << dump;
}

// Two runs share one envelope here. Rewriting the envelope for the match in the second run must
// not lose the first run, which has no match.
TEST_F(TextStreamTest, AnEnvelopeWithSeveralTextsKeepsEveryOne) {
  RecordBuilder b;
  b.paragraph().begin(SIG_CDTEXT).color(0, 0, 0xFF).text("one is ").text("two is").end(SIG_CDTEXT);
  store(b);
  EXPECT_EQ(NOERROR, chunk("Everything")->HighlightText("two", 0));
  EXPECT_EQ((std::vector<std::string>{"one is ", "two", " is"}), texts()) << storedBody();

  char font[] = "+ITALIC";
  // A second operation on the body that the first one rebuilt: the font change has to reach the
  // runs in the new envelopes too, and must neither join nor drop pieces.
  EXPECT_EQ(NOERROR, alter("Everything", QX_OP_CHANGE_FONT, 0, 0, 0, font, nullptr));
  for (const Piece& r : runs()) EXPECT_TRUE((r.font >> 8) & FONT_ATTRIB_ITALIC) << r.text;
  EXPECT_EQ((std::vector<std::string>{"one is ", "two", " is"}), texts());
}

// The last text is the filter: a run changes only if its font has what the filter names.
// "+UNDERLINE" fits neither run, and the body must then be the same to the last record; "+BOLD"
// fits the second run only.
TEST_F(TextStreamTest, ChangeFontChangesOnlyTheRunsThatPassTheFilter) {
  RecordBuilder b;
  b.paragraph().text("plain", kPlain).text("bold", kBold);
  store(b);
  const std::string before = storedBody();
  // A filter that no run passes leaves the body as it was.
  EXPECT_EQ(NOERROR, alter("Everything", QX_OP_CHANGE_FONT, 0, 0, 0, "+ITALIC", "+UNDERLINE"));
  EXPECT_EQ(before, storedBody());

  EXPECT_EQ(NOERROR, alter("Everything", QX_OP_CHANGE_FONT, 0, 0, 0, "+ITALIC", "+BOLD"));
  const std::vector<Piece> r = runs();
  ASSERT_EQ(2u, r.size());
  EXPECT_EQ(kPlain.id(), r[0].font);
  // The change adds to the attributes the run already has, so italic joins bold instead of
  // replacing it.
  EXPECT_EQ((DWORD)(FONT_ATTRIB_BOLD | FONT_ATTRIB_ITALIC), (r[1].font >> 8) & 0xFF);
  EXPECT_EQ(1, item->Modified);
}

TEST_F(TextStreamTest, ATextEffectCarriesTheChangedFont) {
  RecordBuilder b;
  Font shadow = kPlain;
  shadow.attrib = FONT_ATTRIB_SHADOW;
  // The effect record says shadow while the run after it says plain, so the result shows which of
  // the two fonts the change started from.
  b.paragraph().record(effect(shadow)).text("shade", kPlain);
  store(b);
  EXPECT_EQ(NOERROR, alter("Everything", QX_OP_CHANGE_FONT, 0, 0, 0, "+BOLD", nullptr));
  EXPECT_EQ((std::vector<WORD>{SIG_CDPARAGRAPH, SIG_CDTEXTEFFECT, SIG_CDTEXT}), storedSignatures()) << storedBody();
  const std::vector<Piece> r = runs();
  ASSERT_EQ(1u, r.size());
  // Had the change started from the run's own font, only bold would be set. Shadow and bold
  // together show that the effect's font was taken and written into the run.
  EXPECT_EQ((DWORD)(FONT_ATTRIB_SHADOW | FONT_ATTRIB_BOLD), (r[0].font >> 8) & 0xFF) << "the effect's font, changed";
}

TEST_F(TextStreamTest, SectionTitlesAndButtonsChangeOnlyWhenAsked) {
  RecordBuilder b;
  HostImage button(SIG_CDBUTTON, CDBUTTON_SIZE);
  // The label follows the fixed part of the button record, whose font is separate from that of the
  // text run before it.
  button.u32(CDBUTTON_FONTID, kPlain.id()).append("Go");
  b.paragraph().text("x").record(button);
  store(b);
  // Reads the font of the first button in the stored body by the same walk as runs(). It gives 0
  // when there is none, which fails the bold check below.
  auto buttonFont = [this] {
    for (const auto& value : itemValues("Body")) {
      size_t at = 2;
      while (at + 2 <= value.size()) {
        DWORD length = 0;
        WORD signature = 0;
        const char* record = reinterpret_cast<const char*>(value.data() + at);
        if (GetBodyRecord(record, &length, &signature) != NOERROR) break;
        if (signature == SIG_CDBUTTON) return qxp::getU32(record, CDBUTTON_FONTID);
        at += length + (length & 1);
      }
    }
    // The cast makes this return agree in type with the one in the loop, as a lambda without a
    // declared return type requires.
    return (DWORD)0;
  };
  EXPECT_EQ(NOERROR, alter("Everything", QX_OP_CHANGE_FONT, 0, 0, 0, "+BOLD", nullptr));
  EXPECT_EQ(kPlain.id(), buttonFont());
  // The first number is what asks for it: with 0 the button kept its font, with 1 the same change
  // reaches it.
  EXPECT_EQ(NOERROR, alter("Everything", QX_OP_CHANGE_FONT, 1, 0, 0, "+BOLD", nullptr));
  EXPECT_EQ((DWORD)FONT_ATTRIB_BOLD, (buttonFont() >> 8) & 0xFF);
}

// The match is replaced by a run with no characters instead of being dropped, so three runs are
// left. The text that matched is reported in message1.
TEST_F(TextStreamTest, ReplaceInRunsLeavesAnEmptyRunForAnEmptyReplacement) {
  RecordBuilder b;
  b.paragraph().text("a cat b");
  store(b);
  EXPECT_EQ(NOERROR, alter("Everything", QX_OP_REPLACE_TEXT_QUICK, 0, 3, 0x01, "", "cat"));
  EXPECT_EQ((std::vector<std::string>{"a ", "", " b"}), texts()) << storedBody();
  EXPECT_STREQ("cat", session->message1);
}

// For QX_OP_REPLACE_TEXT_QUICK the first number limits the replacement: 0 takes it whole, 2 makes
// "do" of "dog", and 40 stops at its end. QX_OP_FIND_REPLACE with 0 cuts it to the length of the
// match instead, so "donkey" becomes "don" in place of "cat". The star in "c*t" takes the nearest
// t, otherwise one match would run to the last "cat".
TEST_F(TextStreamTest, ReplaceInRuns) {
  const struct {
    WORD code;
    DWORD number1;
    const char* replacement;
    const char* search;
    std::vector<std::string> texts;
  } cases[] = {
      {QX_OP_REPLACE_TEXT_QUICK, 0, "dog", "cat", {"a ", "dog", " and a ", "dog"}},
      {QX_OP_REPLACE_TEXT_QUICK, 2, "dog", "cat", {"a ", "do", " and a ", "do"}},
      {QX_OP_REPLACE_TEXT_QUICK, 40, "dog", "cat", {"a ", "dog", " and a ", "dog"}},  // not past the text
      {QX_OP_REPLACE_TEXT_QUICK, 0, "X", "c*t", {"a ", "X", " and a ", "X"}},  // the shortest span
      {QX_OP_FIND_REPLACE, 0, "donkey", "cat", {"a ", "don", " and a ", "don"}},  // as long as the match
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.replacement) + " " + std::to_string(c.number1));
    // As in the highlighting cases, the note's Body and the item are both made anew, so that each
    // case starts from the same text.
    while (NSFItemDelete(note, "Body", 4) == NOERROR) {
    }
    delete item;
    item = newItem("Body");
    item->IsConnected = 1;
    RecordBuilder b;
    b.paragraph().text("a cat and a cat");
    store(b);
    OmbryRTChunk* ch = chunk("Everything");
    ch->TextWildcards = 1;
    // The second number is the length of the search text and the third, 0x01, the scope bit that
    // lets the operation into text runs.
    EXPECT_EQ(NOERROR, ch->AlterRichText(c.code, c.number1, (DWORD)strlen(c.search), 0x01, 0,
                                         const_cast<char*>(c.replacement), const_cast<char*>(c.search), nullptr,
                                         nullptr));
    EXPECT_EQ(c.texts, texts());
  }
}

// The third number is a set of scope bits, and only bit 0x01 covers text runs. 0x1E sets the four
// bits above it and still changes nothing, while 0x03 works because bit 0x01 is among its bits.
TEST_F(TextStreamTest, OnlyTheTextRunScopeReachesTheRuns) {
  RecordBuilder b;
  b.paragraph().text("a cat");
  store(b);
  for (DWORD bits : {0x00u, 0x02u, 0x04u, 0x08u, 0x10u, 0x1Eu}) {
    SCOPED_TRACE(bits);
    EXPECT_EQ(NOERROR, alter("Everything", QX_OP_REPLACE_TEXT_QUICK, 0, 3, bits, "dog", "cat"));
    EXPECT_EQ(NOERROR, alter("Everything", QX_OP_FIND_REPLACE, 0, 3, bits, "dog", "cat"));
    // Checked after both operations in each round, so the next round starts from the unchanged
    // text.
    EXPECT_EQ((std::vector<std::string>{"a cat"}), texts());
  }
  EXPECT_EQ(NOERROR, alter("Everything", QX_OP_REPLACE_TEXT_QUICK, 3, 3, 0x03, "dog", "cat"));
  EXPECT_EQ((std::vector<std::string>{"a ", "dog"}), texts());
}

TEST_F(TextStreamTest, FontInUseAnswersAtTheFirstRunInTheFont) {
  RecordBuilder b;
  b.paragraph().text("plain", kPlain).text("bold", kBold).text("bold too", kBold);
  store(b);
  // The answer buffer is set to "0" before each search, so that a "1" can only come from the
  // search itself and not from the one before.
  strcpy(session->message1, "0");
  EXPECT_EQ(NOERROR, alter("Everything", QX_OP_FONT_IN_USE, 0, 0, 0, "+BOLD", nullptr));
  EXPECT_STREQ("1", session->message1);
  strcpy(session->message1, "0");
  EXPECT_EQ(NOERROR, alter("Everything", QX_OP_FONT_IN_USE, 0, 0, 0, "+ITALIC", nullptr));
  EXPECT_STREQ("0", session->message1);
}

// The first number selects which property of the font is described, here the text attributes, and
// the description arrives in message3. The buffer is emptied first so that an old text cannot
// pass.
TEST_F(TextStreamTest, TheFontOfTheFirstRunIsDescribed) {
  RecordBuilder b;
  b.paragraph().text("bold", kBold).text("plain", kPlain);
  store(b);
  session->message3[0] = '\0';
  EXPECT_EQ(NOERROR, alter("Everything", QX_OP_FONT, FONT_PROPERTY_TEXTATTRIBUTES, 0, 0, nullptr, nullptr));
  const std::string font = session->message3;
  EXPECT_NE(std::string::npos, font.find("Bold")) << font;
  // back() below is undefined on an empty string, so the test stops here if nothing was described.
  ASSERT_FALSE(font.empty());
  // The description must not end in a separating blank.
  EXPECT_NE(' ', font.back());
}

// Only removal is supported. A tag with a value, "fr", is refused with a log line and the body
// stays as it was; a null tag takes out both tag records but leaves the begin and end pair around
// the run.
TEST_F(TextStreamTest, AnEmptyLanguageTagRemovesTheRunsTag) {
  RecordBuilder b;
  b.paragraph().begin(SIG_CDTEXT).record(tag(SIG_CDTAGGEDTEXTBEGIN)).text("bonjour").record(tag(SIG_CDTAGGEDTEXTEND));
  b.end(SIG_CDTEXT);
  store(b);
  const std::string before = storedBody();
  {
    // The capture lives only in this block, so the log check covers the refused call and not the
    // removal after it.
    qxtest::LogCapture log;
    EXPECT_EQ(ERR_NOT_SUPPORTED, alter("Everything", QX_OP_LANGUAGE_TAG, 0, 0, 0, "fr", nullptr));
    EXPECT_TRUE(log.contains("language tag"));
    EXPECT_EQ(before, storedBody());
  }
  EXPECT_EQ(NOERROR, alter("Everything", QX_OP_LANGUAGE_TAG, 0, 0, 0, nullptr, nullptr));
  EXPECT_EQ((std::vector<WORD>{SIG_CDPARAGRAPH, SIG_CDBEGIN, SIG_CDTEXT, SIG_CDEND, SIG_CDTEXT}), storedSignatures())
      << storedBody();
}

// The split makes two runs of "a cat", yet the tag's begin and end records must each be there
// exactly once: a lost one would leave the pair open, and a second one would double it.
TEST_F(TextStreamTest, ARewrittenRunKeepsItsLanguageTag) {
  RecordBuilder b;
  b.paragraph().begin(SIG_CDTEXT).record(tag(SIG_CDTAGGEDTEXTBEGIN)).text("a cat").record(tag(SIG_CDTAGGEDTEXTEND));
  b.end(SIG_CDTEXT);
  store(b);
  EXPECT_EQ(NOERROR, chunk("Everything")->HighlightText("cat", 0));
  const std::vector<WORD> s = storedSignatures();
  EXPECT_EQ(1, std::count(s.begin(), s.end(), SIG_CDTAGGEDTEXTBEGIN)) << storedBody();
  EXPECT_EQ(1, std::count(s.begin(), s.end(), SIG_CDTAGGEDTEXTEND)) << storedBody();
  EXPECT_EQ((std::vector<std::string>{"a ", "cat"}), texts());
}

/* A piece that cannot be written stops the run: the operation fails
 * instead of storing the body without that piece. */
TEST_F(TextStreamTest, AFailedWriteStopsTheRun) {
  RecordBuilder b;
  // The 5000 letters before the match make that piece's allocation larger than 5000 bytes, so it
  // can be told apart by its size in the log.
  b.paragraph().text(std::string(5000, 'a') + "is" + std::string(20, 'b'));
  store(b);
  const std::string before = storedBody();
  char text[] = "is";
  // A walk that writes the body first: the blocks every such walk takes are
  // then at hand in the pool, and the next block asked of the platform is
  // the one for the text before the match.
  char absent[] = "zz";
  EXPECT_EQ(NOERROR, chunk("Everything")->AlterRichText(QX_OP_HIGHLIGHT_TEXT, 0, 2, 0, 0, nullptr, absent, nullptr,
                                                        nullptr));
  qxtest::LogCapture log;
  // Exactly one allocation fails, the next one. The log capture starts just before it, so its
  // lines belong to the failing run.
  qxp::failNextAllocations(1);
  EXPECT_EQ(ERR_MEMORY, chunk("Everything")->AlterRichText(QX_OP_HIGHLIGHT_TEXT, 0, 2, 0, 0, nullptr, text, nullptr,
                                                           nullptr));
  // Clears a failure that was not used up, so that it cannot hit the checks below or a later test.
  qxp::failNextAllocations(0);
  bool pieceFailed = false;
  for (const std::string& line : log.lines()) {
    const size_t at = line.find("allocate ");
    // "allocate " has nine characters, so the number read starts right behind it. A failed
    // allocation of 5000 bytes or more can only be the long piece; a smaller one would mean the
    // test hit some other step.
    if (at != std::string::npos) pieceFailed |= atol(line.c_str() + at + 9) >= 5000;
  }
  EXPECT_TRUE(pieceFailed) << "the text before the match is the allocation that failed" << ::testing::PrintToString(log.lines());
  EXPECT_EQ(before, storedBody());
}

// Both runs contain "cat", but the chunk covers only the second one. The first must stay whole as
// "a cat", while the second splits into "the " and "cat".
TEST_F(TextStreamTest, ARunOnlyInsideTheTargetIsTaken) {
  RecordBuilder b;
  b.paragraph().text("a cat").paragraph().text("the cat");
  store(b);
  EXPECT_EQ(NOERROR, alter("Text 2", QX_OP_HIGHLIGHT_TEXT, 0, 3, 0, nullptr, "cat"));
  EXPECT_EQ((std::vector<std::string>{"a cat", "the ", "cat"}), texts()) << storedBody();
}

// Covers the chunk's own methods, which take the arguments in another order than AlterRichText:
// the search text and its length come first, then the replacement and its length, then the scope
// by name.
TEST_F(TextStreamTest, TheChunksEditMethodsReachTheRuns) {
  RecordBuilder b;
  b.paragraph().text("a cat b", kPlain);
  store(b);
  const std::string before = storedBody();
  OmbryRTChunk* c = chunk("Everything");
  EXPECT_EQ(NOERROR, c->ChangeFont("+ITALIC", "+UNDERLINE", 0));
  EXPECT_EQ(before, storedBody()) << "no run uses the filter's font";
  EXPECT_EQ(NOERROR, c->ReplaceTextQuick("cat", 3, "dog", 3, "NONTEXT"));
  EXPECT_EQ(before, storedBody()) << "no record but the run holds the text";
  // Both lengths are far beyond their texts and must be cut to them. A null scope reaches the text
  // runs, which "NONTEXT" above did not.
  EXPECT_EQ(NOERROR, c->ReplaceTextQuick("cat", 40, "", 40, nullptr));
  EXPECT_EQ((std::vector<std::string>{"a ", "", " b"}), texts()) << storedBody();
  EXPECT_EQ(NOERROR, c->Highlight(0));
  // Highlight takes no search text, so it changes the runs as a whole: the three pieces stay, and
  // the empty one in the middle turns bold too.
  for (const Piece& r : runs()) EXPECT_EQ((DWORD)FONT_ATTRIB_BOLD, (r.font >> 8) & 0xFF) << r.text;
}

class ReplaceTextInBufferTest : public WalkFixture {
 protected:
  /* A working record for the replacement alone. */
  int replace(const std::string& text, const char* search, const char* replacement, WORD code = 2392) {
    // The empty braces zero the fields that are not set below, so wildcards are off unless a test
    // fills a record of its own.
    chunkprocess_info process{};
    process.session = session.get();
    process.chunk = chunk("Everything");
    process.action = code;
    process.text1 = const_cast<char*>(replacement);
    process.text2 = const_cast<char*>(search);
    // A length of 0 makes the search use the whole of text2.
    process.number2 = 0;
    // The answer is the length of the new text, which is left in the session's message2, or -1
    // when it does not fit.
    return ReplaceTextInBuffer(text.data(), (WORD)text.size(), &process);
  }
};

TEST_F(ReplaceTextInBufferTest, ReplacesEveryMatch) {
  // Both matches are replaced, and as "cat" and "dog" are equally long, the result keeps the 15
  // characters of the text.
  EXPECT_EQ(15, replace("see a cat, cat!", "cat", "dog"));
  EXPECT_STREQ("see a dog, dog!", session->message2);
  EXPECT_STREQ("cat", session->message1);
  // A null replacement deletes the matches: 12 characters less two times three leaves 6.
  EXPECT_EQ(6, replace("a cat, a cat", "cat", nullptr));
  EXPECT_STREQ("a , a ", session->message2);
  // Without a match the text is still copied to message2, and its own length is the answer.
  EXPECT_EQ(5, replace("a dog", "cat", "x"));
  EXPECT_STREQ("a dog", session->message2);
}

TEST_F(ReplaceTextInBufferTest, AResultThatDoesNotFitChangesNothing) {
  strcpy(session->message2, "kept");
  const std::string text(2000, 'a');
  const std::string longer(3, 'b');
  // 2000 matches of one letter, each replaced by three, would need 6000 characters, more than the
  // 4095 that fit. The earlier content of message2 must survive, so no partial result may be left
  // there.
  EXPECT_EQ(-1, replace(text, "a", longer.c_str()));
  EXPECT_STREQ("kept", session->message2);
  // Exactly what the buffer holds does fit.
  EXPECT_EQ(4095, replace(std::string(4095, 'a'), "b", "c"));
}

// The pattern "x*y" matches the whole text of 5002 characters. The new text is the single "-",
// which fits easily, but the matched text is also copied to message1 and must be cut to 4095
// characters there.
TEST_F(ReplaceTextInBufferTest, AMatchTextIsCutToTheFirstMessageBuffer) {
  std::string text = "x" + std::string(5000, 'a') + "y";
  chunkprocess_info process{};
  process.session = session.get();
  process.chunk = chunk("Everything");
  process.action = QX_OP_REPLACE_TEXT_QUICK;
  // Set on the record directly, which is why this test does not go through replace().
  process.text_wildcards = 1;
  process.text1 = const_cast<char*>("-");
  process.text2 = const_cast<char*>("x*y");
  EXPECT_EQ(1, ReplaceTextInBuffer(text.data(), (WORD)text.size(), &process));
  EXPECT_EQ(4095u, strlen(session->message1));
}

}  // namespace

}  // namespace records_text_stream_test
