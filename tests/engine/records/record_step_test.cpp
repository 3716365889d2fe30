/*
 * Tests of the walk's step for one record (Process_OneCDRecord) on its own:
 * the counters it keeps for the target matching (tables, CDBEGIN records,
 * hotspots, layers, large paragraphs), the paragraph state it takes from
 * the records, and the pending-copy mark of a modifying walk.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/records/walk_fixture.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"

namespace records_record_step_test {

namespace {

using qxp::getU16;
using qxp::putU16;
using qxrecords::WalkFixture;

class RecordStepTest : public WalkFixture {
 protected:
  void SetUp() override {
    WalkFixture::SetUp();
    process = std::make_unique<chunkprocess_info>();
    ASSERT_EQ(NOERROR, InitChunkProcess(process.get(), session.get(), item, QX_OP_GET_TEXT));
    process->chunk = chunk("Table 1");
    process->matching_off = 1;  // the counters alone
  }

  STATUS step(WORD signature, std::vector<char> record) {
    return Process_OneCDRecord(record.data(), signature, (DWORD)record.size(), process.get());
  }
  static std::vector<char> bracket(WORD signature, WORD construct) {
    std::vector<char> r(CDBEGIN_SIZE, 0);
    r[0] = (char)signature;
    r[1] = CDBEGIN_SIZE;
    putU16(r.data(), CDBEGIN_SIGNATURE, construct);
    return r;
  }
  static std::vector<char> bytes(WORD signature, size_t size) {
    std::vector<char> r(size, 0);
    putU16(r.data(), 0, signature);
    putU16(r.data(), 2, (WORD)size);
    return r;
  }

  std::unique_ptr<chunkprocess_info> process;
};

TEST_F(RecordStepTest, TablesAndTheirUnderflow) {
  EXPECT_EQ(NOERROR, step(SIG_CDPRETABLEBEGIN, bytes(SIG_CDPRETABLEBEGIN, 8)));
  EXPECT_EQ(1, process->input_table_depth);
  EXPECT_EQ(1u, process->pretable);
  EXPECT_EQ(NOERROR, step(SIG_CDTABLEBEGIN, std::vector<char>(4)));  // the pre-table began it already
  EXPECT_EQ(1, process->input_table_depth);
  EXPECT_EQ(0u, process->pretable);
  EXPECT_EQ(NOERROR, step(SIG_CDNESTEDTABLEBEGIN, std::vector<char>(4)));
  EXPECT_EQ(2, process->input_table_depth);
  step(SIG_CDNESTEDTABLEEND, std::vector<char>(4));
  step(SIG_CDTABLEEND, std::vector<char>(4));
  EXPECT_EQ(0, process->input_table_depth);
  EXPECT_EQ(0u, process->table_underflow);
  step(SIG_CDTABLEEND, std::vector<char>(4));
  EXPECT_EQ(1u, process->table_underflow);
  EXPECT_EQ(0, process->input_table_depth);
  EXPECT_EQ(6u, process->record_number);
}

TEST_F(RecordStepTest, BeginStackHotspotsAndLayers) {
  step(SIG_CDBEGIN, bracket(SIG_CDBEGIN, SIG_CDV4HOTSPOTBEGIN));
  EXPECT_EQ(1, process->begin_depth);
  EXPECT_EQ(1, process->hotspot_depth);
  // Inside a V4 hotspot's CDBEGIN the hotspot records themselves do not count.
  step(SIG_CDV4HOTSPOTBEGIN, bytes(SIG_CDV4HOTSPOTBEGIN, 16));
  EXPECT_EQ(1, process->hotspot_depth);
  step(SIG_CDV4HOTSPOTEND, std::vector<char>{(char)0xAE, 2});
  EXPECT_EQ(1, process->hotspot_depth);
  step(SIG_CDEND, bracket(SIG_CDEND, SIG_CDV4HOTSPOTEND));
  EXPECT_EQ(0, process->hotspot_depth);
  EXPECT_EQ(0, process->begin_depth);

  step(SIG_CDHOTSPOTBEGIN, bytes(SIG_CDHOTSPOTBEGIN, 16));
  EXPECT_EQ(1, process->hotspot_depth);
  step(SIG_CDHOTSPOTEND, std::vector<char>{(char)0xAA, 2});
  EXPECT_EQ(0, process->hotspot_depth);

  step(SIG_CDBEGIN, bracket(SIG_CDBEGIN, SIG_CDLAYER));
  EXPECT_EQ(1, process->layer_depth);
  step(SIG_CDEND, bracket(SIG_CDEND, SIG_CDLAYER));
  EXPECT_EQ(0, process->layer_depth);

  // At most 50 open CDBEGIN records are kept; a CDEND never goes below 0.
  for (int i = 0; i < 60; ++i) step(SIG_CDBEGIN, bracket(SIG_CDBEGIN, SIG_CDTEXT));
  EXPECT_EQ(QX_BEGIN_STACK_MAX, process->begin_depth);
  for (int i = 0; i < 60; ++i) step(SIG_CDEND, bracket(SIG_CDEND, SIG_CDTEXT));
  EXPECT_EQ(0, process->begin_depth);
  // A record too short to name its construct reads as naming none.
  EXPECT_EQ(NOERROR, step(SIG_CDBEGIN, std::vector<char>{(char)0xDD, 2}));
}

/* The flags of a large paragraph are its u16 at byte 6, not its version. */
TEST_F(RecordStepTest, LargeParagraphFlagsAreReadAtByteSix) {
  std::vector<char> r = bytes(SIG_CDLARGEPARAGRAPH, CDLARGEPARAGRAPH_SIZE);
  putU16(r.data(), CDLARGEPARAGRAPH_VERSION, 1);
  step(SIG_CDLARGEPARAGRAPH, r);
  EXPECT_EQ(0, process->large_paragraph);
  putU16(r.data(), CDLARGEPARAGRAPH_FLAGS, 0x0001);
  step(SIG_CDLARGEPARAGRAPH, r);
  EXPECT_EQ(1, process->large_paragraph);
  putU16(r.data(), CDLARGEPARAGRAPH_VERSION, 2);
  putU16(r.data(), CDLARGEPARAGRAPH_FLAGS, 0);
  step(SIG_CDLARGEPARAGRAPH, r);
  EXPECT_EQ(1, process->large_paragraph);
  putU16(r.data(), CDLARGEPARAGRAPH_FLAGS, 0x0002);
  step(SIG_CDLARGEPARAGRAPH, r);
  EXPECT_EQ(0, process->large_paragraph);
  EXPECT_EQ(NOERROR, step(SIG_CDLARGEPARAGRAPH, bytes(SIG_CDLARGEPARAGRAPH, 6)));  // too short: ignored
}

TEST_F(RecordStepTest, ParagraphStateAndTheLastTextRun) {
  // A loaded definition longer than the scratch one is copied only so far.
  std::vector<char> d = bytes(SIG_CDPABDEFINITION, 120);
  putU16(d.data(), CDPABDEFINITION_PABID, 6);
  for (size_t i = QX_PABDEF_HOST_SIZE; i < d.size(); ++i) d[i] = 0x55;
  process->pab_seen = 0;
  step(SIG_CDPABDEFINITION, d);
  EXPECT_EQ(6, getU16(process->output.scratch_pabdef, CDPABDEFINITION_PABID));
  EXPECT_EQ(QX_PABDEF_HOST_SIZE, getU16(process->output.scratch_pabdef, CD_WORD_LENGTH));
  EXPECT_EQ(1u, process->pab_seen);

  // A shorter one clears the extension pieces it does not have.
  putU16(process->output.scratch_pabdef, CDPABDEFINITION_LEFTOFFSET, 999);
  step(SIG_CDPABDEFINITION, bytes(SIG_CDPABDEFINITION, CDPABDEFINITION_SIZE));
  EXPECT_EQ(0, getU16(process->output.scratch_pabdef, CDPABDEFINITION_LEFTOFFSET));
  EXPECT_EQ(CDPABDEFINITION_SIZE, getU16(process->output.scratch_pabdef, CD_WORD_LENGTH));

  step(SIG_CDPABREFERENCE, std::vector<char>{(char)0x83, 4, 7, 0});
  EXPECT_EQ(7, process->current_pab_id);

  std::vector<char> text = bytes(SIG_CDTEXT, CDTEXT_SIZE + 3);
  qxp::putU32(text.data(), CDTEXT_FONTID, qxcdkit::Font{4, 1, 2, 12}.id());
  step(SIG_CDTEXT, text);
  EXPECT_EQ((qxcdkit::Font{4, 1, 2, 12}.id()), qxp::getU32(RTItemTextTemplate(item), CDTEXT_FONTID));
}

TEST_F(RecordStepTest, AModifyingWalkMarksTheFirstRecordNotWritten) {
  process->modifies = 1;
  step(SIG_CDPARAGRAPH, std::vector<char>{(char)0x81, 2});
  step(SIG_CDTEXT, bytes(SIG_CDTEXT, CDTEXT_SIZE));
  EXPECT_EQ(1u, process->pending_copy);
  process->modifies = 0;
  process->pending_copy = 0;
  step(SIG_CDPARAGRAPH, std::vector<char>{(char)0x81, 2});
  EXPECT_EQ(0u, process->pending_copy);
}

}  // namespace

}  // namespace records_record_step_test
