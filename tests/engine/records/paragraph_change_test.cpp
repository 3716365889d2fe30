/*
 * ChangeParagraph at the records (code 2364): definitions changed in place
 * on the whole item; on a narrower target new definitions under new ids so
 * that paragraphs outside keep their look; every definition the walk passes
 * written in its full length; a full set-aside list.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/records/body_shape.h"
#include "engine/records/record_edits.h"
#include "engine/records/walk_fixture.h"
#include "engine/session/lsxsessi.h"
#include "support/test_env.h"

namespace records_paragraph_change_test {

namespace {

using qxcdkit::Pab;
using qxcdkit::RecordBuilder;
using qxrecords::WalkFixture;

struct Definition {
  WORD id;
  WORD left;
  DWORD length;
  bool operator==(const Definition&) const = default;
};

class ParagraphChangeTest : public WalkFixture {
 protected:
  void TearDown() override {
    ClearSetAsidePABDefinitions(session.get());
    WalkFixture::TearDown();
  }
  std::string shape() {
    releaseLoaded();
    bodycontext_info* context = load();
    return context != nullptr ? qxrecords::shapeOf(context) : "(none)";
  }
  /* The stored definitions in order: id, left margin, length. */
  std::vector<Definition> definitions() {
    releaseLoaded();
    std::vector<Definition> out;
    bodycontext_info* context = load();
    for (record_storage* n = GetNextCDRecord(context, nullptr); n != nullptr; n = n->next)
      if (n->signature == SIG_CDPABDEFINITION)
        out.push_back({qxp::getU16(n->data, CDPABDEFINITION_PABID), qxp::getU16(n->data, CDPABDEFINITION_LEFTMARGIN),
                       (DWORD)n->length});
    return out;
  }
  /* Three paragraphs of definition 1 (left margin one inch). */
  void storeThree() {
    RecordBuilder b;
    Pab pab;
    pab.id = 1;
    b.paragraph().pabDefinition(pab).pabReference(1).text("one").paragraph().pabReference(1).text("two");
    b.paragraph().pabReference(1).text("three");
    store(b);
  }
};

TEST_F(ParagraphChangeTest, OnEverythingMatchingDefinitionsChangeInPlaceAndNothingIsAdded) {
  storeThree();
  const std::string before = shape();
  EXPECT_EQ(NOERROR, chunk("Everything")->ChangeParagraph("LEFTMARGIN=2", nullptr, 0));
  EXPECT_EQ(before, shape());
  EXPECT_EQ((std::vector<Definition>{{1, 2880, QX_PABDEF_HOST_SIZE}}), definitions());
}

TEST_F(ParagraphChangeTest, OnANarrowerTargetOnlyItsParagraphGetsTheChangedDefinition) {
  storeThree();
  EXPECT_EQ(NOERROR, chunk("Paragraph 2")->ChangeParagraph("LEFTMARGIN=2", nullptr, 0));
  const std::string after = shape();
  // A new definition just before the target's reference, under the item's
  // highest id + 2; the paragraph after the target names the old one, which
  // is written again before it.
  EXPECT_NE(std::string::npos, after.find("D3 R3 'two'")) << after;
  EXPECT_NE(std::string::npos, after.find("D1 R1 'three'")) << after;
  const std::vector<Definition> d = definitions();
  ASSERT_EQ(3u, d.size()) << after;
  EXPECT_EQ(1440, d[0].left);
  EXPECT_EQ(3, d[1].id);
  EXPECT_EQ(2880, d[1].left);
  EXPECT_EQ(1440, d[2].left);
}

TEST_F(ParagraphChangeTest, ADefinitionThatDoesNotMatchIsStillWrittenInFull) {
  RecordBuilder b;
  Pab pab;
  pab.id = 1;
  b.paragraph().pabDefinition(pab).pabReference(1).text("one");
  store(b);
  ASSERT_LT(definitions()[0].length, (DWORD)QX_PABDEF_HOST_SIZE);
  // Only paragraphs with a left margin of five inches are to change.
  EXPECT_EQ(NOERROR, chunk("Everything")->ChangeParagraph("LEFTMARGIN=2", "LEFTMARGIN=5", 0));
  EXPECT_EQ((std::vector<Definition>{{1, 1440, QX_PABDEF_HOST_SIZE}}), definitions());
}

TEST_F(ParagraphChangeTest, WithTheSetAsideListFullADefinitionChangesUnderItsOwnId) {
  storeThree();
  OmbryRTChunk* c = chunk("Paragraph 2");
  chunkprocess_info process{};
  ASSERT_EQ(NOERROR, InitChunkProcess(&process, session.get(), item, QX_OP_CHANGE_PARAGRAPH));
  process.chunk = c;
  process.last_pab_id = 1;
  ASSERT_EQ(NOERROR, item->ParseParagraphString(
                         "LEFTMARGIN=2", nullptr, reinterpret_cast<char*>(process.paragraph_new),
                         reinterpret_cast<char*>(process.paragraph_match), &process.flags_add, &process.flags_remove,
                         &process.flags2_add, &process.flags2_remove, &process.flags3_add, &process.flags3_remove,
                         process.list_wanted, process.list_unwanted, &process.shift_left_offset,
                         &process.shift_right_offset, &process.shift_left_percent, &process.shift_right_percent,
                         process.was_set));
  std::vector<BYTE> definition(CDPABDEFINITION_PIECE1_END, 0);
  qxp::putU16(definition.data(), CD_SIGNATURE, SIG_CDPABDEFINITION);
  qxp::putU16(definition.data(), CD_WORD_LENGTH, (WORD)definition.size());
  qxp::putU16(definition.data(), CDPABDEFINITION_PABID, 9);
  qxp::putU16(definition.data(), CDPABDEFINITION_LEFTMARGIN, 1440);
  for (int i = 0; i < QX_SAVED_RECORDS_MAX; ++i)
    ASSERT_EQ(NOERROR, SetAsidePABDefinition(session.get(), reinterpret_cast<const char*>(definition.data()),
                                             definition.size(), 0));
  char* record = reinterpret_cast<char*>(definition.data());
  record_step_info step{record, (DWORD)definition.size(), nullptr};
  EXPECT_EQ(NOERROR, ChangeParagraphRecord(record, SIG_CDPABDEFINITION, (DWORD)definition.size(), &process, &step));
  EXPECT_STREQ("TARVO: Unable to save additional obsoleted PAB definitions.", session->message1);
  ASSERT_EQ(QX_PABDEF_HOST_SIZE, step.to_copy);
  EXPECT_EQ(9, qxp::getU16(step.to_write, CDPABDEFINITION_PABID));
  EXPECT_EQ(2880, qxp::getU16(step.to_write, CDPABDEFINITION_LEFTMARGIN));
  EXPECT_EQ(9, process.restyled_pab_id);
}

/* What an operation leaves in the session goes when it ends, also when it
 * fails: the set-aside definitions, the record-marking switch and the font
 * override's colour. */
TEST_F(ParagraphChangeTest, AnOperationThatFailsLeavesNothingInTheSession) {
  storeThree();
  _internal_SESS* s = session->internal;
  static int records;
  records = 0;
  // The walk is interrupted at record 101, after the paragraph of the
  // target was changed.
  RecordBuilder b;
  for (int i = 0; i < 60; ++i) b.paragraph().pabReference(1).text("more");
  store(b);
  ControlBreak = [] { return (WORD)(++records > 1 ? 1 : 0); };
  SetRecordMarking(session.get(), 1);
  s->override_color = 0x123456;
  s->override_color_flags = 1;
  EXPECT_EQ(ERR_GENERAL, chunk("Paragraph 2")->ChangeParagraph("LEFTMARGIN=2", nullptr, 0));
  ControlBreak = nullptr;
  EXPECT_EQ(2, records);
  EXPECT_EQ(0u, s->saved_record_count);
  EXPECT_EQ(0, s->engine_switch);
  EXPECT_EQ(0u, s->override_color);
  EXPECT_EQ(0, s->override_color_flags);
}

}  // namespace

}  // namespace records_paragraph_change_test
