/*
 * Tests of the chunk's text, paragraph, break and anchor methods, through
 * whole walks over stored bodies: where the records land (before or after
 * the target, as the position mode says), what they are, and the refusals
 * that leave the item unchanged.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/records/body_shape.h"
#include "engine/records/walk_fixture.h"
#include "engine/session/lsxsessi.h"
#include "support/test_env.h"

namespace chunk_chunk_text_test {

namespace {

using qxrecords::shapeOf;
using qxrecords::WalkFixture;

// Most tests compare a whole body as one shape line. In it P is a paragraph break, D, H and R are
// a definition, a hide formula and a reference with the paragraph id, and A is an anchor. Runs
// stand in quotes, with | for a line break and > for a tab, so a record in the wrong place shows
// at once.
class ChunkTextTest : public WalkFixture {
 protected:
  /* A paragraph with definition 3 and two runs in two paragraphs. */
  void storePlain() {
    NSFItemDelete(note, "Body", 4);
    qxcdkit::RecordBuilder b;
    qxcdkit::Pab pab;
    pab.id = 3;
    b.paragraph().pabDefinition(pab).pabReference(3).text("one").paragraph().text("two");
    store(b);
  }
  /* The stored body as a shape line. */
  std::string shape() {
    releaseLoaded();
    bodycontext_info* context = load();
    return context != nullptr ? shapeOf(context) : "(none)";
  }
  /* The first stored record of the signature (with the id, for a
   * paragraph definition), host form; NULL when none. */
  record_storage* firstOf(WORD signature, WORD pabId = 0) {
    // The result points into the loaded records, so read it before the next call of firstOf() or
    // shape(), which both release them. A pabId of 0 accepts any record of the signature.
    releaseLoaded();
    bodycontext_info* context = load();
    for (record_storage* n = GetNextCDRecord(context, nullptr); n != nullptr; n = GetNextCDRecord(context, n))
      if (n->signature == signature &&
          (pabId == 0 || qxp::getU16(n->data, CDPABDEFINITION_PABID) == pabId))
        return n;
    return nullptr;
  }
};

TEST_F(ChunkTextTest, InsertedThenAppendedTextGoesBeforeTheTargetInOrderUntilAParagraphIsAppended) {
  storePlain();
  OmbryRTChunk* c = chunk("Paragraph 2");
  ASSERT_NE(nullptr, c);
  // InsertText switches to writing before the target and leaves that mode set, so the AppendText
  // that follows also lands before the target, behind "A". AppendParagraph is what sets the mode
  // back to 1.
  EXPECT_EQ(NOERROR, c->InsertText("A", 1, nullptr));
  EXPECT_EQ(NOERROR, c->AppendText("B", 1, nullptr));
  EXPECT_EQ("P D3 R3 'one' 'A' D3 R3 'B' D3 R3 P 'two'", shape());
  EXPECT_EQ(0u, c->position_mode);
  EXPECT_EQ(NOERROR, c->AppendParagraph("", nullptr, nullptr, 0));
  EXPECT_EQ(1u, c->position_mode);
}

TEST_F(ChunkTextTest, TextBeforeAParagraphBreakIsClosedByTheScratchDefinitionAndAReferenceBeforeARunItJoinsIt) {
  storePlain();
  OmbryRTChunk* c = chunk("Paragraph 2");
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(NOERROR, c->InsertText("X", 1, nullptr));
  // The target begins with a paragraph break, so "X" ends up in the paragraph before it. The
  // definition and reference after "X" give that text its paragraph style before the break closes
  // it.
  EXPECT_EQ("P D3 R3 'one' 'X' D3 R3 P 'two'", shape());
  // Before a text run it joins the run's paragraph.
  storePlain();
  OmbryRTChunk* run = chunk("Text 2");
  ASSERT_NE(nullptr, run);
  EXPECT_EQ(NOERROR, run->InsertText("X", 1, nullptr));
  EXPECT_EQ("P D3 R3 'one' P 'X' 'two'", shape());
}

TEST_F(ChunkTextTest, FortyLineBreaksAreThirtyTwoAndNoTextOrNoTabsAnEmptyRun) {
  storePlain();
  OmbryRTChunk* c = chunk("Text 1");
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(NOERROR, c->AppendNewLines(40, 1));
  EXPECT_EQ("P D3 R3 'one' '" + std::string(32, '|') + "' P R3 P 'two'", shape());

  storePlain();
  // The chunk made for the first body is used on each newly stored one. It names its target by
  // "Text 1", which exists again after every storePlain().
  EXPECT_EQ(NOERROR, c->AppendText("", 0, nullptr));
  EXPECT_EQ("P D3 R3 'one' '' P 'two'", shape());
  storePlain();
  EXPECT_EQ(NOERROR, c->AppendTabs(3));
  EXPECT_EQ("P D3 R3 'one' '>>>' P 'two'", shape());
  storePlain();
  EXPECT_EQ(NOERROR, c->AppendTabs(0));
  EXPECT_EQ("P D3 R3 'one' '' P 'two'", shape());
}

TEST_F(ChunkTextTest, APageBreakIsANewParagraphOnANewPageWithAFreshId) {
  storePlain();
  OmbryRTChunk* c = chunk("Text *");
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(NOERROR, c->AppendPageBreak());
  // The ids follow the item's highest, one per break.
  EXPECT_EQ("P D3 R3 'one' P D4 R4 '' P P 'two' P D5 R5 '' P ''", shape());
  record_storage* definition = firstOf(SIG_CDPABDEFINITION, 4);
  ASSERT_NE(nullptr, definition);
  EXPECT_EQ(72u, definition->length);
  EXPECT_EQ(0x0101, qxp::getU16(definition->data, CDPABDEFINITION_FLAGS));
  EXPECT_EQ(0, qxp::getU16(definition->data, CDPABDEFINITION_FLAGS2));
  // The margins are in twips at 1440 to the inch. The first line has the same value as the left
  // margin, so it is not indented. No tab stops are set, and the tab interval is half an inch.
  EXPECT_EQ(1440, qxp::getU16(definition->data, CDPABDEFINITION_LEFTMARGIN));
  EXPECT_EQ(1440, qxp::getU16(definition->data, CDPABDEFINITION_FIRSTLINELEFT));
  EXPECT_EQ(0, qxp::getU16(definition->data, CDPABDEFINITION_TABS));
  EXPECT_EQ(720, qxp::getU16(definition->data, CDPABDEFINITION_TAB));
}

TEST_F(ChunkTextTest, AParagraphWithAFormulaThatDoesNotCompileChangesNothing) {
  storePlain();
  const std::string before = storedBody();
  // With automatic saving on, a call that went through could reach the note. The update count of 0
  // below shows that the refusal comes before any save.
  item->AutoSave = 1;
  OmbryRTChunk* c = chunk("Text 1");
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(ERR_GENERAL, c->AppendParagraph("", nullptr, "@If(", 4));
  EXPECT_EQ(ERR_GENERAL, c->status);
  EXPECT_EQ(before, storedBody());
  EXPECT_EQ(0, updates);
  EXPECT_EQ(0, session->scratch_text_length);
}

TEST_F(ChunkTextTest, ACompiledFormulaNoRecordCanHoldIsRefusedBeforeTheWalk) {
  storePlain();
  const std::string before = storedBody();
  OmbryRTChunk* c = chunk("Text 1");
  ASSERT_NE(nullptr, c);
  // The text is 64400 + 2 quotes = 64402 characters, which still fits the 16-bit length argument.
  // The refusal therefore concerns the compiled formula and not a length that wrapped.
  const std::string formula = "\"" + std::string(64400, 'a') + "\"";
  EXPECT_EQ(ERR_GENERAL, c->AppendParagraph("", nullptr, formula.c_str(), (WORD)formula.size()));
  EXPECT_EQ(ENGERR_GENERAL, c->error);
  EXPECT_EQ(before, storedBody());
  EXPECT_EQ(0, session->scratch_text_length);
}

TEST_F(ChunkTextTest, AParagraphWithAFormulaIsHiddenByACDPABHIDENamingItsDefinition) {
  storePlain();
  OmbryRTChunk* c = chunk("Text 1");
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(NOERROR, c->AppendParagraph("", nullptr, "1", 1));
  // The hide record stands between the definition it names and the reference. The definition
  // carries the bit 0x0800 as well, and the second half of the test finds that bit clear when
  // there is no formula.
  EXPECT_EQ("P D3 R3 'one' P D4 H4 R4 '' P 'two'", shape());
  record_storage* definition = firstOf(SIG_CDPABDEFINITION, 4);
  ASSERT_NE(nullptr, definition);
  EXPECT_NE(0, qxp::getU16(definition->data, CDPABDEFINITION_FLAGS) & 0x0800);

  // Without a formula the paragraph is not hidden; its settings shape it.
  storePlain();
  // The formula length is 0, so the text "ignored" is not compiled. LEFTMARGIN=2 is in inches and
  // becomes 2 × 1440 = 2880.
  EXPECT_EQ(NOERROR, c->InsertParagraph("LEFTMARGIN=2", nullptr, "ignored", 0));
  EXPECT_EQ("P D3 R3 P D4 R4 '' 'one' P 'two'", shape());
  record_storage* inserted = firstOf(SIG_CDPABDEFINITION, 4);
  ASSERT_NE(nullptr, inserted);
  EXPECT_EQ(0, qxp::getU16(inserted->data, CDPABDEFINITION_FLAGS) & 0x0800);
  EXPECT_EQ(2880, qxp::getU16(inserted->data, CDPABDEFINITION_LEFTMARGIN));
}

TEST_F(ChunkTextTest, AParagraphInsertedBeforeTheFirstRecordEndsWithABreak) {
  qxcdkit::RecordBuilder b;
  // This body opens with a run and has no paragraph record before it, so the inserted definition
  // becomes the first record. The break after the new empty run keeps 'one' from joining the new
  // paragraph.
  b.text("one").paragraph().text("two");
  store(b);
  OmbryRTChunk* c = chunk("Text 1");
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(NOERROR, c->InsertParagraph("", nullptr, nullptr, 0));
  const std::string s = shape();
  EXPECT_EQ(0u, s.find("D")) << s;
  EXPECT_NE(std::string::npos, s.find(" '' P 'one' P 'two'")) << s;
}

TEST_F(ChunkTextTest, AnAnchorGoesBeforeItsEmptyRunWhenInsertedAndAfterItWhenAppended) {
  storePlain();
  OmbryRTChunk* c = chunk("Text 2");
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(NOERROR, c->AppendAnchor("intro", 5));
  EXPECT_EQ("P D3 R3 'one' P 'two' '' A18 ''", shape());  // a body ends with a text run
  record_storage* anchor = firstOf(SIG_CDANCHOR);
  ASSERT_NE(nullptr, anchor);
  // The name length is at offset 4 and the name starts at 12. Five characters end at 12 + 5 = 17,
  // and the zero byte at offset 17 brings the record to the even length of 18.
  EXPECT_EQ(5, qxp::getU16(anchor->data, 4));
  EXPECT_EQ(0, memcmp(anchor->data + 12, "intro", 5));
  EXPECT_EQ(0, anchor->data[17]);

  storePlain();
  c->position_mode = 0;
  EXPECT_EQ(NOERROR, c->AppendAnchor("intro", 5));
  EXPECT_EQ("P D3 R3 'one' P A18 '' 'two'", shape());
}

TEST_F(ChunkTextTest, AnAnchorNameLongerThanItsBufferIsRefused) {
  storePlain();
  const std::string before = storedBody();
  OmbryRTChunk* c = chunk("Text 1");
  ASSERT_NE(nullptr, c);
  // One character over the limit. The longest accepted name has 4084, and 12 + 4084 = 4096 is the
  // record length checked at the end; being even, it needs no extra byte.
  const std::string name(4085, 'n');
  EXPECT_EQ(ERR_GENERAL, c->AppendAnchor(name.c_str(), (WORD)name.size()));
  EXPECT_EQ(ENGERR_GENERAL, c->error);
  EXPECT_EQ(before, storedBody());
  // The longest name that fits is written.
  EXPECT_EQ(NOERROR, c->AppendAnchor(name.c_str(), 4084));
  record_storage* anchor = firstOf(SIG_CDANCHOR);
  ASSERT_NE(nullptr, anchor);
  EXPECT_EQ(4096u, anchor->length);
}

}  // namespace

}  // namespace chunk_chunk_text_test
