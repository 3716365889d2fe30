/*
 * Tests of the chunk operation's working record: its start (writer, switches
 * by action, templates, first segment), the set-aside paragraph definitions
 * and the record-marking switch.
 */
#include "engine/records/chunkprocess.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "platform/bytes.h"
#include "platform/ods.h"

namespace records_chunkprocess_test {

namespace {

class ChunkProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = std::make_unique<LSXLsiSession>();
    item = new OmbryRTItem(session.get());
    item->note = 1234;
  }
  void TearDown() override {
    delete item;
    session.reset();
  }
  std::unique_ptr<LSXLsiSession> session;
  OmbryRTItem* item = nullptr;
};

TEST_F(ChunkProcessTest, StartFillsTheWriterAndSetsItsSwitchesByAction) {
  const struct {
    DWORD action;
    DWORD marginFitting;
    DWORD borderMerging;
  } cases[] = {{2355, 0, 1}, {2356, 1, 0}, {2357, 1, 0}, {49, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    auto process = std::make_unique<chunkprocess_info>();
    process->number1 = 99;  // stale values are cleared
    ASSERT_EQ(NOERROR, StartChunkProcess(process.get(), session.get(), item, c.action));
    const cdoutput_info& out = process->output;
    EXPECT_EQ(session.get(), out.session);
    EXPECT_EQ(item, out.item);
    EXPECT_EQ(1234u, out.note);
    EXPECT_EQ(c.marginFitting, out.margin_fitting);
    EXPECT_EQ(c.borderMerging, out.border_merging);
    EXPECT_EQ(SIG_CDPABDEFINITION, qxp::getU16(out.scratch_pabdef, 0));
    EXPECT_EQ(ODSLength(_CDPABDEFINITION), qxp::getU16(out.scratch_pabdef, 2));
    EXPECT_EQ(0, process->number1);
    EXPECT_EQ(c.action, process->action);
    EXPECT_EQ(0x81, process->paragraph_template[0]);
    EXPECT_EQ(2, process->paragraph_template[1]);
    EXPECT_EQ(0x83, process->pabreference_template[0]);
    EXPECT_EQ(4, process->pabreference_template[1]);
    ASSERT_NE(nullptr, out.segment_start);
    EXPECT_EQ(out.segment_start, out.segment_cursor);
    EXPECT_EQ((DWORD)QX_WRITER_SEGMENT_SIZE, out.segment_capacity);
    ASSERT_NE(nullptr, item->internal->records_being_written);
  }
  EXPECT_EQ(ERR_BAD_ARGUMENT, StartChunkProcess(nullptr, session.get(), item, 0));
}

TEST_F(ChunkProcessTest, SetAsideListHoldsAThousandDefinitions) {
  BYTE definition[QX_PABDEF_HOST_SIZE] = {};
  for (int i = 0; i < QX_SAVED_RECORDS_MAX; ++i) {
    qxp::putU16(definition, CDPABDEFINITION_PABID, (WORD)(i + 1));
    ASSERT_EQ(NOERROR,
              SetAsidePABDefinition(session.get(), reinterpret_cast<const char*>(definition), sizeof definition, 0));
  }
  EXPECT_EQ(7, qxp::getU16(session->internal->saved_records[6], CDPABDEFINITION_PABID));
  EXPECT_EQ(ERR_TOO_BIG,
            SetAsidePABDefinition(session.get(), reinterpret_cast<const char*>(definition), sizeof definition, 0));
  EXPECT_STREQ("TARVO: Unable to save additional obsoleted PAB definitions.", session->message1);
  EXPECT_EQ(ERR_TOO_BIG,
            SetAsidePABDefinition(session.get(), reinterpret_cast<const char*>(definition), sizeof definition, 1));
  EXPECT_STREQ("TARVO: Unable to save additional deleted PAB definitions.", session->message1);

  ClearSetAsidePABDefinitions(session.get());
  EXPECT_EQ(0u, session->internal->saved_record_count);
  EXPECT_EQ(nullptr, session->internal->saved_records[0]);
}

TEST_F(ChunkProcessTest, RecordMarkingSwitchTurnsOnAndOff) {
  SetRecordMarking(session.get(), 5);
  EXPECT_EQ(1, session->internal->engine_switch);
  SetRecordMarking(session.get(), 0);
  EXPECT_EQ(0, session->internal->engine_switch);
}

}  // namespace

}  // namespace records_chunkprocess_test
