/*
 * Tests of the record engine's part of rendering a chunk (code 2419): the
 * renderer context's tables of paragraph definitions and style names, the
 * hand-over of each target to the stream walker bounded by its first and
 * last record, the pieces of a render under a sub-definition with the call
 * that finishes them, the target type, and a walk without a renderer
 * context.
 *
 * The render is observed through its real output. The context renders
 * plain text, which the walker writes for every text run in its bounds,
 * tables included (in markup the table renderer owns a table's text), and
 * sends each final flush to the chunk's ActOnText event: a whole render
 * delivers its text at the end of its one call, a render in pieces only
 * at the call that finishes it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/records/walk_fixture.h"
#include "engine/render/xmlproperties.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "platform/standin/nls.h"
#include "platform/standin/nsfdb.h"
#include "support/test_env.h"

namespace records_render_handover_test {

namespace {

using qxcdkit::HostImage;
using qxcdkit::Pab;
using qxcdkit::RecordBuilder;
using qxrecords::WalkFixture;

std::vector<std::string> gDelivered;
WORD deliver(OmbryRTChunk*, const char* text, WORD length) {
  gDelivered.emplace_back(text, length);
  return 0;
}

class RenderHandOverTest : public WalkFixture {
 protected:
  void SetUp() override {
    WalkFixture::SetUp();
    gDelivered.clear();
    buffer.assign(XML_BUFFER_SIZE, '\0');
    context = std::make_unique<xmlproperties_info>();
    context->session = session.get();
    context->charset = NLS_CS_UTF8;
    context->buffer = buffer.data();
    context->capacity = XML_BUFFER_SIZE;
    context->write_position = context->buffer;
    context->markup_mode = XML_MODE_TEXT;
    context->flags_a |= XMLA_OUTPUT_TO_EVENT;
    context->flags_c |= XMLC_OUTPUT_ALL_TO_EVENT;
  }
  void TearDown() override {
    if (rendered != nullptr) rendered->internal->renderer_context = nullptr;
    session->ResetXMLProperties(context.get());
    gDelivered.clear();
    WalkFixture::TearDown();
  }
  /* Code 2419 on a chunk of the definition that renders into the context. */
  STATUS render(const char* definition, const char* subDefinition = nullptr) {
    rendered = chunk(definition);
    EXPECT_NE(nullptr, rendered);
    rendered->internal->renderer_context = context.get();
    rendered->internal->ActOnText = deliver;
    context->chunk = rendered;
    return rendered->AlterRichText(QX_OP_GENERATE_XML, 0, 0, 0, 0, nullptr, nullptr, subDefinition, nullptr);
  }
  /* The text still in the output buffer, not yet delivered. */
  std::string pending() const { return std::string(context->buffer, MeasureXMLText(context.get())); }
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
    for (int t = 1; t <= 3; ++t) {
      const std::string n = std::to_string(t);
      b.paragraph().text("<before" + n + ">").tableBegin().tableCell(0, 0).text("<cell" + n + ">").tableEnd();
    }
    b.paragraph().text("<after>");
    return b;
  }
  static int linesWith(const qxtest::LogCapture& log, const std::string& part) {
    int n = 0;
    for (const std::string& line : log.lines()) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
  std::vector<char> buffer;
  std::unique_ptr<xmlproperties_info> context;
  OmbryRTChunk* rendered = nullptr;
};

TEST_F(RenderHandOverTest, EverythingIsRenderedInOneWholeCall) {
  RecordBuilder b;
  b.pabDefinition(Pab{}).pabReference(1).paragraph().record(
       HostImage(SIG_CDSTYLENAME, CDSTYLENAME_SIZE).u16(CDSTYLENAME_PABID, 1));
  b.text("one").paragraph().text("two");
  store(b);
  EXPECT_EQ(NOERROR, render("Everything"));
  // One whole render: the walk delivered the whole text at its end.
  ASSERT_EQ(1u, gDelivered.size());
  EXPECT_EQ("onetwo", gDelivered[0]);
  EXPECT_EQ("", pending());
  EXPECT_EQ(0, context->subdefinition);
  EXPECT_EQ(0, context->target_type) << "Everything has relation 1";
  EXPECT_EQ(nullptr, context->input_records) << "cleared after the render";
  EXPECT_EQ(node(1), context->current_record) << "the walk started at the first record";
  EXPECT_EQ(node(7), context->end_record);

  ASSERT_NE(nullptr, context->pabdef_table);
  EXPECT_EQ(1, context->pabdef_count);
  EXPECT_EQ(nullptr, context->pabdef_table[0]);
  EXPECT_EQ(node(1), context->pabdef_table[1]);
  EXPECT_EQ(1, context->style_name_count);
  EXPECT_EQ(nullptr, context->style_names[0]);
  EXPECT_EQ(node(4), context->style_names[1]);

  // The paragraph tables were prepared from the whole body before the walk.
  ASSERT_NE(nullptr, context->referenced_pabdefs);
  EXPECT_EQ(1, context->referenced_pabdef_count);
  EXPECT_EQ(node(1), context->referenced_pabdefs[1]);
  EXPECT_EQ(1, context->pabid_map_count);
}

TEST_F(RenderHandOverTest, EverythingRendersTheTextAroundAndInsideTablesOnce) {
  store(threeTables());
  EXPECT_EQ(NOERROR, render("Everything"));
  ASSERT_EQ(1u, gDelivered.size());
  EXPECT_EQ("<before1><cell1><before2><cell2><before3><cell3><after>", gDelivered[0]);
}

TEST_F(RenderHandOverTest, ASubDefinitionRendersEachTargetAsAPieceThenFinishes) {
  store(threeTables());
  qxtest::LogCapture log;
  EXPECT_EQ(NOERROR, render("Everything", "Table *"));
  // Each table was walked within its own first and last record: its text
  // once, nothing between the tables. The pieces were not finished one by
  // one; the finishing call delivered them together.
  ASSERT_EQ(1u, gDelivered.size());
  EXPECT_EQ("<cell1><cell2><cell3>", gDelivered[0]);
  EXPECT_EQ("", pending());
  EXPECT_EQ(node(15), context->current_record) << "the last piece started at its table's first record";
  EXPECT_EQ(node(18), context->end_record) << "and ended at its last";
  EXPECT_EQ(1, context->pieces);
  EXPECT_EQ(0, linesWith(log, "ConsolidateParagraphForXML"));
  EXPECT_FALSE(log.contains("cannot be loaded"));
}

TEST_F(RenderHandOverTest, WithoutItsCharacterSetThePiecesAreNotFinished) {
  store(threeTables());
  context->charset = 0x7777;
  qxtest::LogCapture log;
  // The pieces rendered; the finish is not made, and the status is the
  // paragraph tables' own.
  EXPECT_EQ(NOERROR, render("Everything", "Table *"));
  EXPECT_TRUE(gDelivered.empty());
  EXPECT_EQ("<cell1><cell2><cell3>", pending());
  EXPECT_TRUE(log.contains("cannot be loaded"));
}

TEST_F(RenderHandOverTest, APlainLevelGivesTheRendererItsTargetType) {
  store(threeTables());
  EXPECT_EQ(NOERROR, render("Table 2"));
  ASSERT_EQ(1u, gDelivered.size());
  EXPECT_EQ("<cell2>", gDelivered[0]);
  EXPECT_EQ(1, context->target_type);
  EXPECT_EQ(node(9), context->current_record);
  EXPECT_EQ(node(12), context->end_record);
}

TEST_F(RenderHandOverTest, ABodyWithoutDefinitionsPreparesEmptyTablesAndRendersAll) {
  store(threeTables());
  qxtest::LogCapture log;
  EXPECT_EQ(NOERROR, render("Everything"));
  EXPECT_EQ(NOERROR, rendered->status);
  EXPECT_EQ(0, linesWith(log, "ConsolidateParagraphForXML"));
  EXPECT_EQ(nullptr, context->referenced_pabdefs);
  EXPECT_EQ(0, context->pabid_map_count);
  ASSERT_EQ(1u, gDelivered.size());
}

TEST_F(RenderHandOverTest, TheWalkersFailureIsTheOperationsStatus) {
  store(threeTables());
  context->buffer = nullptr;  // nothing to render into
  EXPECT_EQ(ERR_BAD_ARGUMENT, render("Everything", "Table *"));
  EXPECT_TRUE(gDelivered.empty());
}

TEST_F(RenderHandOverTest, WithoutARendererContextNothingIsHandedOver) {
  store(threeTables());
  OmbryRTChunk* c = chunk("Everything");
  qxtest::LogCapture log;
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_GENERATE_XML, 0, 0, 0, 0, nullptr, nullptr, "Table *", nullptr));
  EXPECT_FALSE(log.contains("ConsolidateParagraphForXML"));
  EXPECT_EQ("", pending());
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
  EXPECT_EQ(NOERROR, rendered->AlterRichText(QX_OP_GENERATE_XML, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(2047, context->pabdef_count);
  ASSERT_EQ(2u, gDelivered.size());
  EXPECT_EQ("x", gDelivered[1]);
}

/* The database's replica information as it stands when the render asks
 * for it, read anew for each render; without a database named, the
 * context's own stands. */
TEST_F(RenderHandOverTest, TheReplicaInformationIsTheDatabasesOfEachRender) {
  store(threeTables());
  context->replica.ID.Innards[0] = 7;
  EXPECT_EQ(7u, XMLReplicaInfo(context.get()).ID.Innards[0]);
  DBREPLICAINFO info{};
  ASSERT_EQ(NOERROR, NSFDbReplicaInfoGet(db, &info));
  info.ID.Innards[0] = 0x1234;
  ASSERT_EQ(NOERROR, NSFDbReplicaInfoSet(db, &info));
  EXPECT_EQ(NOERROR, render("Everything"));
  EXPECT_EQ(0x1234u, XMLReplicaInfo(context.get()).ID.Innards[0]);
  info.ID.Innards[0] = 0x5678;
  ASSERT_EQ(NOERROR, NSFDbReplicaInfoSet(db, &info));
  EXPECT_EQ(0x1234u, XMLReplicaInfo(context.get()).ID.Innards[0]) << "read once per render";
  EXPECT_EQ(NOERROR, rendered->AlterRichText(QX_OP_GENERATE_XML, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0x5678u, XMLReplicaInfo(context.get()).ID.Innards[0]);
  EXPECT_EQ(0x5678u, XMLReplicaInfo(context.get()).ID.Innards[0]);
}

}  // namespace

}  // namespace records_render_handover_test
