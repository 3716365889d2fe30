/*
 * Tests of the record engine's part of rendering a chunk (code 2419): the
 * renderer context's tables of paragraph definitions and style names, the
 * hand-over of each target bounded by its first and last record, the
 * pieces of a render under a sub-definition with the call that finishes
 * them, the target type, and a walk without a renderer context. The
 * renderer's side is observed through the calls its stand-in keeps.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/records/walk_fixture.h"
#include "engine/render/render_handover.h"
#include "engine/render/xmlproperties.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "platform/nls.h"
#include "support/test_env.h"

namespace {

using qxcdkit::HostImage;
using qxcdkit::Pab;
using qxcdkit::RecordBuilder;
using qxrecords::WalkFixture;

class RenderHandOverTest : public WalkFixture {
 protected:
  void SetUp() override {
    WalkFixture::SetUp();
    ClearRenderHandOverCalls();
    context = std::make_unique<xmlproperties_info>();
    context->session = session.get();
    context->charset = NLS_CS_UTF8;
  }
  void TearDown() override {
    if (rendered != nullptr) rendered->internal->renderer_context = nullptr;
    session->ResetXMLProperties(context.get());
    ClearRenderHandOverCalls();
    WalkFixture::TearDown();
  }
  /* Code 2419 on a chunk of the definition that renders into the context. */
  STATUS render(const char* definition, const char* subDefinition = nullptr) {
    rendered = chunk(definition);
    EXPECT_NE(nullptr, rendered);
    rendered->internal->renderer_context = context.get();
    return rendered->AlterRichText(QX_OP_GENERATE_XML, 0, 0, 0, 0, nullptr, nullptr, subDefinition, nullptr);
  }
  std::vector<render_handover_call> calls() const {
    std::vector<render_handover_call> out;
    for (WORD i = 0; i < RenderHandOverCallCount(); ++i) out.push_back(*RenderHandOverCall(i));
    return out;
  }
  /* The loaded node of a record number. */
  record_storage* node(DWORD number) const {
    for (record_storage* n : nodes(held()))
      if (n->record_number == number) return n;
    return nullptr;
  }
  /* Three tables, each of a begin, a cell, a text and an end, between
   * paragraphs of text: the tables are records 3-6, 9-12 and 15-18. */
  static RecordBuilder threeTables() {
    RecordBuilder b;
    for (int t = 0; t < 3; ++t) {
      b.paragraph().text("before").tableBegin().tableCell(0, 0).text("cell").tableEnd();
    }
    b.paragraph().text("after");
    return b;
  }
  std::unique_ptr<xmlproperties_info> context;
  OmbryRTChunk* rendered = nullptr;
};

TEST_F(RenderHandOverTest, EverythingIsRenderedInOneWholeCall) {
  RecordBuilder b;
  b.pabDefinition(Pab{}).pabReference(1).paragraph().record(
       HostImage(SIG_CDSTYLENAME, CDSTYLENAME_SIZE).u16(CDSTYLENAME_PABID, 1));
  b.text("one").paragraph().text("two");
  store(b);
  SetRenderHandOverAnswer(NOERROR);
  EXPECT_EQ(NOERROR, render("Everything"));
  const auto made = calls();
  ASSERT_EQ(1u, made.size());
  EXPECT_EQ(0, made[0].mode);
  EXPECT_EQ(1, made[0].stream);
  EXPECT_EQ(context.get(), made[0].context);
  EXPECT_EQ(node(1), made[0].current_record);
  EXPECT_EQ(node(7), made[0].end_record);
  EXPECT_EQ(node(1), made[0].input_records);
  EXPECT_EQ(0, made[0].subdefinition);
  EXPECT_EQ(0, made[0].target_type) << "Everything has relation 1";
  EXPECT_EQ(nullptr, context->input_records) << "cleared after the render";

  ASSERT_NE(nullptr, context->pabdef_table);
  EXPECT_EQ(1, context->pabdef_count);
  EXPECT_EQ(nullptr, context->pabdef_table[0]);
  EXPECT_EQ(node(1), context->pabdef_table[1]);
  EXPECT_EQ(1, context->style_name_count);
  EXPECT_EQ(nullptr, context->style_names[0]);
  EXPECT_EQ(node(4), context->style_names[1]);
}

TEST_F(RenderHandOverTest, ASubDefinitionRendersEachTargetAsAPieceThenFinishes) {
  store(threeTables());
  SetRenderHandOverAnswer(NOERROR);
  EXPECT_EQ(NOERROR, render("Everything", "Table *"));
  const auto made = calls();
  ASSERT_EQ(4u, made.size());
  const DWORD bounds[3][2] = {{3, 6}, {9, 12}, {15, 18}};
  for (int t = 0; t < 3; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(1, made[t].mode);
    EXPECT_EQ(1, made[t].stream);
    EXPECT_EQ(node(bounds[t][0]), made[t].current_record);
    EXPECT_EQ(node(bounds[t][1]), made[t].end_record);
    EXPECT_EQ(node(3), made[t].input_records) << "the first record of the first target";
    EXPECT_EQ(1, made[t].subdefinition);
  }
  EXPECT_EQ(2, made[3].mode);
  EXPECT_EQ(1, made[3].stream) << "the output character set loads";
  EXPECT_EQ(1, context->pieces);
}

TEST_F(RenderHandOverTest, WithoutItsCharacterSetThePiecesAreNotFinished) {
  store(threeTables());
  SetRenderHandOverAnswer(NOERROR);
  context->charset = 0x7777;
  qxtest::LogCapture log;
  EXPECT_EQ(NOERROR, render("Everything", "Table *"));
  const auto made = calls();
  ASSERT_EQ(4u, made.size());
  EXPECT_EQ(2, made[3].mode);
  EXPECT_EQ(0, made[3].stream) << "only the paragraph tables are prepared";
  EXPECT_TRUE(log.contains("cannot be loaded"));
}

TEST_F(RenderHandOverTest, APlainLevelGivesTheRendererItsTargetType) {
  store(threeTables());
  SetRenderHandOverAnswer(NOERROR);
  EXPECT_EQ(NOERROR, render("Table 2"));
  const auto made = calls();
  ASSERT_EQ(1u, made.size());
  EXPECT_EQ(0, made[0].mode);
  EXPECT_EQ(1, made[0].target_type);
  EXPECT_EQ(node(9), made[0].current_record);
  EXPECT_EQ(node(12), made[0].end_record);
}

TEST_F(RenderHandOverTest, TheStandInReportsThatTheRendererIsNotBuilt) {
  store(threeTables());
  qxtest::LogCapture log;
  EXPECT_EQ(ERR_NOT_SUPPORTED, render("Everything", "Table *"));
  EXPECT_EQ(ERR_NOT_SUPPORTED, rendered->status);
  EXPECT_TRUE(log.contains("ProcessXMLStream"));
  // The first piece's failure ends the walk; the output is still finished.
  const auto made = calls();
  ASSERT_EQ(2u, made.size());
  EXPECT_EQ(1, made[0].mode);
  EXPECT_EQ(2, made[1].mode);
}

TEST_F(RenderHandOverTest, WithoutARendererContextNothingIsHandedOver) {
  store(threeTables());
  OmbryRTChunk* c = chunk("Everything");
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_GENERATE_XML, 0, 0, 0, 0, nullptr, nullptr, "Table *", nullptr));
  EXPECT_EQ(0, RenderHandOverCallCount());
}

/* The table holds pointers: 2047 of them need more than the 8192 bytes
 * that would hold 2047 four-byte entries. */
TEST_F(RenderHandOverTest, TheDefinitionTableHoldsAtMost2047Definitions) {
  RecordBuilder b;
  for (WORD id = 1; id <= 2100; ++id) {
    Pab pab;
    pab.id = id;
    b.pabDefinition(pab);
  }
  b.pabReference(1).text("x");
  store(b);
  SetRenderHandOverAnswer(NOERROR);
  EXPECT_EQ(NOERROR, render("Everything"));
  EXPECT_EQ(2047, context->pabdef_count);
  ASSERT_NE(nullptr, context->pabdef_table);
  DWORD capacity = 0;
  for (ombry_allocation* block = session->internal->pool_list; block != nullptr; block = block->next)
    if (block->data == context->pabdef_table) capacity = block->size;
  EXPECT_GE(capacity, XML_PABDEF_TABLE_SLOTS * sizeof(record_storage*));
  EXPECT_EQ(nullptr, context->pabdef_table[0]);
  EXPECT_EQ(node(1), context->pabdef_table[1]);
  EXPECT_EQ(node(2047), context->pabdef_table[2047]);
  EXPECT_EQ(0, context->style_name_count);

  // A second render fills the tables afresh.
  ClearRenderHandOverCalls();
  SetRenderHandOverAnswer(NOERROR);
  EXPECT_EQ(NOERROR, rendered->AlterRichText(QX_OP_GENERATE_XML, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(2047, context->pabdef_count);
}

}  // namespace
