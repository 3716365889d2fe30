/*
 * Tests of the common rules at a target's start: in a modifying walk the
 * records read and not yet written are written first, and a write that
 * fails ends the walk at once with the mark kept.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/records/walk_fixture.h"
#include "engine/session/lsxsessi.h"

namespace records_boundary_actions_test {

namespace {

using qxrecords::WalkFixture;

class BoundaryActionsTest : public WalkFixture {
 protected:
  /* A working record of a modifying walk standing at record current of the
   * stored body, with records from mark on not yet written. */
  std::unique_ptr<chunkprocess_info> walkAt(DWORD current, DWORD mark) {
    auto process = std::make_unique<chunkprocess_info>();
    EXPECT_EQ(NOERROR, StartChunkProcess(process.get(), session.get(), item, QX_OP_FONT_ONLY));
    bodycontext_info** loaded = RTItemLoadedRecords(item);
    if (*loaded != nullptr) {  // an earlier walk's records go first
      CleanupBodyContext(session.get(), *loaded);
      OmbryDeallocatePtr(session.get(), *loaded);
    }
    *loaded = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
    process->modifies = 1;
    process->record_number = current;
    process->pending_copy = mark;
    process->current_record = nodes(held())[current - 1];
    return process;
  }
  void dropWritten() {
    bodycontext_info** written = RTItemRecordsBeingWritten(item);
    CleanupBodyContext(session.get(), *written);
    OmbryDeallocatePtr(session.get(), *written);
    *written = nullptr;
  }
};

TEST_F(BoundaryActionsTest, TheStartWritesThePendingRecordsFirst) {
  qxcdkit::RecordBuilder b;
  b.paragraph().text("one").paragraph().text("two").paragraph();
  store(b);
  auto process = walkAt(5, 2);
  record_storage* current = process->current_record;
  EXPECT_EQ(NOERROR, ProcessStartChunk(current->data, current->signature, current->length, process.get()));
  EXPECT_EQ(0u, process->pending_copy);
  EXPECT_EQ(1u, process->start_flag);
  EXPECT_EQ(SIG_CDTEXT, process->previous_signature);
  EXPECT_EQ((std::vector<WORD>{SIG_CDTEXT, SIG_CDPARAGRAPH, SIG_CDTEXT}), signatures(*RTItemRecordsBeingWritten(item)));
  EXPECT_EQ(current, process->current_record);
  dropWritten();
}

TEST_F(BoundaryActionsTest, AFailedWriteOfPendingRecordsEndsTheStartAtOnce) {
  // A table cell outside a table is refused by the writer.
  qxcdkit::RecordBuilder b;
  b.paragraph().text("one").tableCell(0, 0).text("two").paragraph();
  store(b);
  auto process = walkAt(5, 2);
  record_storage* current = process->current_record;
  EXPECT_EQ(ERR_CD_STRUCTURE, ProcessStartChunk(current->data, current->signature, current->length, process.get()));
  EXPECT_EQ(2u, process->pending_copy);  // the mark stays
  dropWritten();

  // In a reading walk nothing is written.
  auto reading = walkAt(5, 2);
  reading->modifies = 0;
  current = reading->current_record;
  EXPECT_EQ(NOERROR, ProcessStartChunk(current->data, current->signature, current->length, reading.get()));
  EXPECT_EQ(2u, reading->pending_copy);
  dropWritten();
}

}  // namespace

}  // namespace records_boundary_actions_test
