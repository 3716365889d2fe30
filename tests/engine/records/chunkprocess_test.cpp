/*
 * Tests of the chunk operation's working record: its start (writer, switches
 * by action, templates, first segment), the set-aside paragraph definitions
 * and the record-marking switch.
 */
#include "engine/records/chunkprocess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/records/operation_codes.h"
#include "engine/records/property_actions.h"
#include "engine/records/record_edits.h"
#include "engine/records/table_field_actions.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "platform/standin/bytes.h"
#include "platform/standin/ods.h"

namespace records_chunkprocess_test {

namespace {

using qxcdkit::HostImage;

// These tests need only a session and an item, not a stored note. The item is made with the
// session's pointer, so it is deleted before the session goes.
class ChunkProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = std::make_unique<LSXLsiSession>();
    item = new OmbryRTItem(session.get());
    // A made-up handle that is never opened; it only has to be recognised again in the writer.
    item->note = 1234;
  }
  void TearDown() override {
    delete item;
    session.reset();
  }
  std::unique_ptr<LSXLsiSession> session;
  OmbryRTItem* item = nullptr;
};

// Two of the writer's switches follow the action. 2355 turns on border merging, 2356 and 2357 turn
// on margin fitting, and 49 leaves both off.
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
    // The scratch definition has its header ready from the start: the signature in the first word
    // and the stored length in the second.
    EXPECT_EQ(SIG_CDPABDEFINITION, qxp::getU16(out.scratch_pabdef, 0));
    EXPECT_EQ(ODSLength(_CDPABDEFINITION), qxp::getU16(out.scratch_pabdef, 2));
    EXPECT_EQ(0, process->number1);
    EXPECT_EQ(c.action, process->action);
    // These short records hold the signature in byte 0 and the whole length in byte 1. The break
    // is 2 bytes, and the reference is 4, which leaves a word for the paragraph id.
    EXPECT_EQ(0x81, process->paragraph_template[0]);
    EXPECT_EQ(2, process->paragraph_template[1]);
    EXPECT_EQ(0x83, process->pabreference_template[0]);
    EXPECT_EQ(4, process->pabreference_template[1]);
    ASSERT_NE(nullptr, out.segment_start);
    // The cursor at the start of the segment means that nothing has been written yet.
    EXPECT_EQ(out.segment_start, out.segment_cursor);
    EXPECT_EQ((DWORD)QX_WRITER_SEGMENT_SIZE, out.segment_capacity);
    ASSERT_NE(nullptr, item->internal->records_being_written);
  }
  EXPECT_EQ(ERR_BAD_ARGUMENT, StartChunkProcess(nullptr, session.get(), item, 0));
}

/* Writes a table with a nested one, leaving both open, and answers what
 * a reader of the writer's column slots then sees at every level and column,
 * with the written records. */
std::vector<BYTE> writeTablesAndReadSlots(chunkprocess_info* p, const std::vector<BYTE>& columns) {
  // The walk goes through CopyCDUpdated just as an action's records would, so the writer fills its
  // slots itself and the test only reads them.
  cdoutput_info* out = &p->output;
  auto write = [out](const HostImage& image) {
    std::vector<BYTE> r = image.bytes();
    // The high byte of the signature tells the header's form: 0xFF means a length in a word of its
    // own, otherwise the length shares the first word with the signature.
    const BYTE kind = (image.signature() & 0xFF00) == 0xFF00 ? CD_HEADER_WORD : CD_HEADER_BYTE;
    qxp::cdWriteHostHeader(r.data(), image.signature(), kind, (DWORD)r.size());
    EXPECT_EQ(NOERROR, CopyCDUpdated(reinterpret_cast<const char*>(r.data()), image.signature(), (DWORD)r.size(), out));
  };
  // One helper serves outer and nested cells, which differ only in their signature. Each cell is
  // 1440 wide and spans one column.
  auto cell = [&](WORD signature, BYTE row, BYTE column, WORD left) {
    write(HostImage(signature, CDTABLECELL_SIZE)
              .u8(CDTABLECELL_ROW, row)
              .u8(CDTABLECELL_COLUMN, column)
              .u16(CDTABLECELL_LEFTMARGIN, left)
              .u16(CDTABLECELL_RIGHTMARGIN, (WORD)(left + 1440))
              .u8(CDTABLECELL_COLSPAN, 1));
  };
  auto definition = [&](WORD left) {
    write(HostImage(SIG_CDPABDEFINITION, CDPABDEFINITION_SIZE)
              .u16(CDPABDEFINITION_LEFTMARGIN, left)
              .u16(CDPABDEFINITION_FIRSTLINELEFT, left)
              .u16(CDPABDEFINITION_RIGHTMARGIN, (WORD)(left + 720)));
  };
  write(HostImage(SIG_CDPARAGRAPH, CDPARAGRAPH_SIZE));
  write(HostImage(SIG_CDTABLEBEGIN, CDTABLEBEGIN_SIZE).u16(CDTABLEBEGIN_V4HORIZSPACE, 360));
  // Margins depend on the column, so slots that were mixed up would differ: column 3 has its cell
  // at 4320 and its definition at 300.
  for (BYTE c : columns) {
    cell(SIG_CDTABLECELL, 0, c, (WORD)(c * 1440));
    definition((WORD)(c * 100));
  }
  // The nested table opens inside the last outer cell. Its column 1 appears in two rows, and the
  // one definition comes after the second.
  write(HostImage(SIG_CDNESTEDTABLEBEGIN, CDTABLEBEGIN_SIZE));
  cell(SIG_CDNESTEDTABLECELL, 0, 1, 200);
  cell(SIG_CDNESTEDTABLECELL, 1, 1, 200);
  definition(50);
  std::vector<BYTE> seen;
  // Slots that were never written are read as well, since those are where old bytes would show.
  for (DWORD level = 0; level < QX_WRITER_LEVELS; ++level)
    for (WORD column = 0; column < QX_WRITER_COLUMNS; ++column) {
      const BYTE* slot = ColumnSlot(out, level, column);
      seen.insert(seen.end(), slot, slot + QX_PABDEF_HOST_SIZE);
    }
  // The written records are added after the slots, so a slot that is read correctly but used
  // wrongly while writing also makes a difference.
  bodycontext_info* written = out->item->internal->records_being_written;
  for (record_storage* n = GetNextCDRecord(written, nullptr); n != nullptr; n = GetNextCDRecord(written, n))
    seen.insert(seen.end(), n->data, n->data + n->length);
  return seen;
}

/* The writer's column slots are not cleared with the rest of the record:
 * a record handed over full of old bytes, or used for a walk before,
 * must read and write exactly as a fresh one. */
TEST_F(ChunkProcessTest, ARecordOfOldBytesWritesAndReadsItsColumnSlotsAsAFreshOne) {
  // The runs go from four columns to one, then to two far apart, then to none, so that later runs
  // meet slots which an earlier one filled and they do not.
  const std::vector<std::vector<BYTE>> runs = {{0, 1, 2, 3}, {2}, {0, 63}, {}};
  auto run = [&](chunkprocess_info* p, const std::vector<BYTE>& columns) {
    EXPECT_EQ(NOERROR, StartChunkProcess(p, session.get(), item, 0));
    std::vector<BYTE> seen = writeTablesAndReadSlots(p, columns);
    CleanupBodyItems(&p->output, 0);
    // A reference to the item's own pointer, so that setting it to null reaches the item and the
    // next run starts without a chain.
    bodycontext_info*& written = item->internal->records_being_written;
    CleanupBodyContext(session.get(), written);
    OmbryDeallocatePtr(session.get(), written);
    written = nullptr;
    return seen;
  };
  auto used = std::make_unique<chunkprocess_info>();
  // The fill covers pointers and counts too, so the start has to set them without first using what
  // it finds there.
  memset(used.get(), 0xA5, sizeof *used);
  for (const auto& columns : runs) {
    SCOPED_TRACE(columns.size());
    auto fresh = std::make_unique<chunkprocess_info>();
    // The expected bytes come from a new record in each run, while the used one goes through all
    // the runs in turn.
    const std::vector<BYTE> expected = run(fresh.get(), columns);
    // Each run leaves its tables open: the next one starts on their slots.
    EXPECT_EQ(expected, run(used.get(), columns));
  }
  // Nothing outside the slots and the record scratch is left as it was.
  auto dirty = std::make_unique<chunkprocess_info>();
  auto clean = std::make_unique<chunkprocess_info>();
  memset(dirty.get(), 0x5A, sizeof *dirty);
  // Only the initialising step is compared. StartChunkProcess also sets up a segment, whose
  // address would differ between the two records.
  ASSERT_EQ(NOERROR, InitChunkProcess(dirty.get(), session.get(), item, 0));
  ASSERT_EQ(NOERROR, InitChunkProcess(clean.get(), session.get(), item, 0));
  // The slots and the scratch may keep old bytes, so they are blanked here. Everything else must
  // already be equal byte for byte.
  memset(dirty->output.column_slots, 0, sizeof dirty->output.column_slots);
  memset(dirty->record_scratch, 0, sizeof dirty->record_scratch);
  memset(clean->record_scratch, 0, sizeof clean->record_scratch);
  EXPECT_EQ(0, memcmp(dirty.get(), clean.get(), sizeof *dirty));
}

/* The record scratch is not cleared at the start: every record an action
 * builds there is the same whatever bytes the scratch held before. */
TEST_F(ChunkProcessTest, RecordsBuiltInTheScratchDoNotDependOnWhatItHeld) {
  const std::string url = "http://odd.example/x";  // odd length: the record ends between words
  const std::string anchorText = "mark";
  const auto hotspot = [&] {
    HostImage h(SIG_CDV4HOTSPOTBEGIN, HOTSPOTBEGIN_SIZE);
    // The data length of 6 is that of "old.ex", so the record is complete before its link is
    // rewritten.
    h.u16(HOTSPOTBEGIN_TYPE, 11).u32(HOTSPOTBEGIN_FLAGS, 0x1008).u16(HOTSPOTBEGIN_DATALENGTH, 6).append("old.ex");
    return h;
  }();
  const auto anchor = [&] {
    HostImage h(SIG_CDANCHOR, 12);
    h.u16(4, 3).append("abc");
    return h;
  }();
  const auto shortDefinition = [&] {
    // At 40 bytes this definition is shorter than a full one, so expanding it has to fill in bytes
    // that are not in the source.
    HostImage h(SIG_CDPABDEFINITION, 40);
    h.u16(CDPABDEFINITION_PABID, 3);
    return h;
  }();
  struct Case {
    const char* name;
    DWORD action;
    LONG number1, number2;
    const char* text;
    const HostImage* record;
  } cases[] = {
      {"url", QX_OP_URL_WRITE, 2341, 0, url.c_str(), &hotspot},
      {"anchor", QX_OP_ANCHOR_TEXT_WRITE, 0, (LONG)anchorText.size(), anchorText.c_str(), &anchor},
      {"definition", QX_OP_EXPAND_PABDEFS, 0, 0, nullptr, &shortDefinition},
  };
  auto built = [&](const Case& c, int fill) {
    auto p = std::make_unique<chunkprocess_info>();
    // The fill comes before the initialising step, which leaves the scratch alone, so the action
    // builds its record over these bytes.
    memset(p.get(), fill, sizeof *p);
    EXPECT_EQ(NOERROR, InitChunkProcess(p.get(), session.get(), item, c.action));
    p->number1 = c.number1;
    p->number2 = c.number2;
    p->text1 = const_cast<char*>(c.text);
    // Each run works on its own copy, so nothing an action does to its input can carry over to the
    // next fill.
    std::vector<char> record(c.record->bytes().begin(), c.record->bytes().end());
    record_step_info step{record.data(), (DWORD)record.size(), nullptr};
    STATUS st = NOERROR;
    if (c.action == QX_OP_EXPAND_PABDEFS) {
      st = ParagraphPropertyAction(record.data(), c.record->signature(), (DWORD)record.size(), p.get(), &step);
    } else if (c.action == QX_OP_URL_WRITE) {
      st = LinkPropertyAction(record.data(), c.record->signature(), (DWORD)record.size(), p.get(), &step);
    } else {
      st = HotspotPropertyAction(record.data(), c.record->signature(), (DWORD)record.size(), p.get(), &step);
    }
    EXPECT_EQ(NOERROR, st);
    // The writer takes to_copy bytes and pads an odd record itself.
    EXPECT_EQ(p->record_scratch, step.to_write) << "built in the scratch";
    // The result is copied out because the scratch is part of the process record, which is gone
    // when this function returns.
    return std::string(step.to_write, step.to_copy);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fresh = built(c, 0);
    ASSERT_FALSE(fresh.empty());
    // The record built over zeroes is the measure; three other fills must give the same bytes and
    // the same length.
    for (const int fill : {0xA5, 0xFF, 0x01}) EXPECT_EQ(fresh, built(c, fill)) << fill;
  }
}

TEST_F(ChunkProcessTest, SetAsideListHoldsAThousandDefinitions) {
  BYTE definition[QX_PABDEF_HOST_SIZE] = {};
  for (int i = 0; i < QX_SAVED_RECORDS_MAX; ++i) {
    // Each definition gets its own id, counted from 1, so that entry 6 can be recognised by its id
    // 7.
    qxp::putU16(definition, CDPABDEFINITION_PABID, (WORD)(i + 1));
    ASSERT_EQ(NOERROR,
              SetAsidePABDefinition(session.get(), reinterpret_cast<const char*>(definition), sizeof definition, 0));
  }
  EXPECT_EQ(7, qxp::getU16(session->internal->saved_records[6], CDPABDEFINITION_PABID));
  // Both calls find the same full list. The last argument changes the message only: 0 speaks of
  // obsoleted definitions and 1 of deleted ones.
  EXPECT_EQ(ERR_TOO_BIG,
            SetAsidePABDefinition(session.get(), reinterpret_cast<const char*>(definition), sizeof definition, 0));
  EXPECT_STREQ("TARVO: Unable to save additional obsoleted PAB definitions.", session->message1);
  EXPECT_EQ(ERR_TOO_BIG,
            SetAsidePABDefinition(session.get(), reinterpret_cast<const char*>(definition), sizeof definition, 1));
  EXPECT_STREQ("TARVO: Unable to save additional deleted PAB definitions.", session->message1);

  ClearSetAsidePABDefinitions(session.get());
  EXPECT_EQ(0u, session->internal->saved_record_count);
  // Clearing also empties the entries themselves, so no pointer to a released definition is left
  // behind the zero count.
  EXPECT_EQ(nullptr, session->internal->saved_records[0]);
}

TEST_F(ChunkProcessTest, RecordMarkingSwitchTurnsOnAndOff) {
  // The switch is stored as 0 or 1, so a setting of 5 reads back as 1.
  SetRecordMarking(session.get(), 5);
  EXPECT_EQ(1, session->internal->engine_switch);
  SetRecordMarking(session.get(), 0);
  EXPECT_EQ(0, session->internal->engine_switch);
}

}  // namespace

}  // namespace records_chunkprocess_test
