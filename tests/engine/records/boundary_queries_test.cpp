/*
 * Tests of the queries that a target's edges answer (existence and record
 * probes, pass-through HTML state, record type, cell place and merging,
 * hotspot membership, margins) and of the rows that the first pass of a
 * row sort collects.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/records/walk_fixture.h"
#include "engine/records/walk_internal.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "support/test_env.h"

namespace records_boundary_queries_test {

namespace {

using qxcdkit::HostImage;
using qxcdkit::RecordBuilder;
using qxrecords::WalkFixture;

// Checks what the target queries report by storing a small hand-built body, resolving a target
// string to a chunk and sending it one operation code. An answer asked for through query() is not
// in the returned status: it lands in the session's internal fields, reached through s, or as text
// in message1 or message3. That state outlives a query, so tests preset it with zeros or "unset"
// before asking. Record numbers start at 1 and follow the builder calls, so changing a builder
// shifts the expected numbers. Two tests near the end call the stop handler directly on a prepared
// process.
class BoundaryQueriesTest : public WalkFixture {
 protected:
  void SetUp() override {
    WalkFixture::SetUp();
    s = session->internal;
  }
  // The status tells only whether the operation worked; the caller then reads the answer from s or
  // the session's messages. number1 carries the sub-request of a code that has one, as
  // QX_PROBE_LAST_RECORD does for QX_OP_PROBE.
  STATUS query(OmbryRTChunk* c, WORD code, DWORD number1 = 0) {
    return c->AlterRichText(code, number1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  }
  /* Three tables, records 3-6, 9-12 and 15-18, between text paragraphs. */
  static RecordBuilder threeTables() {
    RecordBuilder b;
    // Each round adds six records (paragraph, text, table begin, cell, text, table end), so table
    // t begins at record 3 + 6t. The cell's text counts as a text target too, which makes "Text 2"
    // record 5.
    for (int t = 0; t < 3; ++t) b.paragraph().text("before").tableBegin().tableCell(0, 0).text("cell").tableEnd();
    b.paragraph().text("after");
    return b;
  }
  /* A table of one row whose second cell has the flag byte and spans. */
  static RecordBuilder cellTable(BYTE flags, BYTE rowSpan = 1, BYTE columnSpan = 1) {
    RecordBuilder b;
    b.paragraph().text("x").tableBegin().tableCell(2, 0).text("a");
    // The bytes count rows and columns from 0 while the queries answer from 1: row byte 2 and
    // column byte 1 must come back as "3" and "2".
    b.record(HostImage(SIG_CDTABLECELL, CDTABLECELL_SIZE)
                 .u8(CDTABLECELL_ROW, 2)
                 .u8(CDTABLECELL_COLUMN, 1)
                 .u16(CDTABLECELL_RIGHTMARGIN, 1440)
                 .u8(CDTABLECELL_FLAGS, flags)
                 .u8(CDTABLECELL_ROWSPAN, rowSpan)
                 .u8(CDTABLECELL_COLSPAN, columnSpan));
    b.text("b").tableEnd().paragraph().text("y");
    return b;
  }
  // Borrowed from the session and not freed here; it can be read only after the base SetUp has
  // run.
  _internal_SESS* s = nullptr;
};

TEST_F(BoundaryQueriesTest, ExistsStopsTheWalkAtTheTargetsFirstRecord) {
  store(threeTables());
  OmbryRTChunk* c = chunk("Table 2");
  EXPECT_EQ(1, c->Exists());
  EXPECT_EQ(9u, s->target_first_record);
  EXPECT_EQ(0u, s->target_last_record) << "no record after the first was walked";
  EXPECT_EQ(NOERROR, c->status);
  // The body has three tables, so a fourth gives a plain 0.
  EXPECT_EQ(0, chunk("Table 4")->Exists());
}

TEST_F(BoundaryQueriesTest, AProbeForTheLastRecordEndsAtTheLastTarget) {
  store(threeTables());
  OmbryRTChunk* c = chunk("Table *");
  // Cleared so that the numbers checked below can come only from this probe.
  s->target_first_record = s->target_last_record = 0;
  EXPECT_EQ(NOERROR, query(c, QX_OP_PROBE, QX_PROBE_LAST_RECORD));
  EXPECT_EQ(3u, s->target_first_record);
  // The first number belongs to the first table and the last to the third: 18 is the table end of
  // the round that began at 15.
  EXPECT_EQ(18u, s->target_last_record);
  // A target of one record is its own last record.
  s->target_first_record = s->target_last_record = 0;
  EXPECT_EQ(NOERROR, query(chunk("Text 2"), QX_OP_PROBE, QX_PROBE_LAST_RECORD));
  EXPECT_EQ(5u, s->target_first_record);
  EXPECT_EQ(5u, s->target_last_record);
}

TEST_F(BoundaryQueriesTest, GetLastTargetMovesToTheLastTable) {
  store(threeTables());
  OmbryRTChunk* c = chunk("Table 1");
  EXPECT_EQ(1, c->GetLastTarget());
  EXPECT_STREQ("Table 3", c->definition_text);

  RecordBuilder plain;
  plain.paragraph().text("no tables");
  // Deletes until the call fails, because a note can hold several items of one name; the 4 is the
  // length of "Body".
  while (NSFItemDelete(note, "Body", 4) == NOERROR) {
  }
  store(plain);
  // The pointer is about to be reused, so the old item object is deleted first or it would leak.
  delete item;
  item = newItem("Body");
  item->IsConnected = 1;
  OmbryRTChunk* none = chunk("Table 1");
  EXPECT_EQ(0, none->GetLastTarget());
  // With no table to move to, the definition is still rewritten, to number 0.
  EXPECT_STREQ("Table 0", none->definition_text);
}

TEST_F(BoundaryQueriesTest, PassthruHTMLAnswersFromTheNearestMark) {
  // The marks are not texts, so "two" stays the third text in every case. With both marks the
  // order is begin, "<b>", end, "two": searching back from the target meets the end first.
  const struct {
    const char* name;
    bool endBetween;
    bool begin;
    const char* answer;
  } cases[] = {
      {"begin before the target", false, true, "TRUE"},
      {"an end nearer than the begin", true, true, "FALSE"},
      {"no mark at all", false, false, "FALSE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    while (NSFItemDelete(note, "Body", 4) == NOERROR) {
    }
    delete item;
    item = newItem("Body");
    item->IsConnected = 1;
    RecordBuilder b;
    b.paragraph().text("one");
    if (c.begin) b.record(HostImage(SIG_CDHTMLBEGIN, CDHTMLBEGIN_SIZE));
    b.text("<b>");
    if (c.endBetween) b.record(HostImage(SIG_CDHTMLEND, CDHTMLBEGIN_SIZE));
    b.text("two");
    store(b);
    // A value that matches no expected answer makes a query that writes nothing fail, instead of
    // passing on the text of the round before.
    strcpy(session->message1, "unset");
    EXPECT_EQ(NOERROR, query(chunk("Text 3"), QX_OP_PASSTHRU_STATE));
    EXPECT_STREQ(c.answer, session->message1);
  }
}

TEST_F(BoundaryQueriesTest, ACellsPlaceComesFromItsOwnBytesWhenNotMerged) {
  store(cellTable(0));
  const struct {
    WORD code;
    const char* answer;
  } cases[] = {{QX_OP_TARGET_COLUMN, "2"}, {QX_OP_TARGET_ROW, "3"}, {QX_OP_CELL_IS_MERGED, "FALSE"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    strcpy(session->message3, "unset");
    EXPECT_EQ(NOERROR, query(chunk("Table 1; Column 2"), c.code));
    EXPECT_STREQ(c.answer, session->message3);
  }
  // A plain cell in column 0 answers 1 without recounting its table.
  strcpy(session->message3, "unset");
  EXPECT_EQ(NOERROR, query(chunk("Table 1; Column 1"), QX_OP_TARGET_COLUMN));
  EXPECT_STREQ("1", session->message3);
}

TEST_F(BoundaryQueriesTest, AMergedCellIsReportedAndItsPlaceIsNotGuessed) {
  // Each row sets a single sign of merging, a flag bit or a span above 1, so every sign must be
  // enough by itself.
  const struct {
    BYTE flags, rowSpan, columnSpan;
  } merged[] = {{0x04, 1, 1}, {0x08, 1, 1}, {0, 2, 1}, {0, 1, 2}};
  for (const auto& m : merged) {
    // The casts print numbers; a BYTE sent to the stream would come out as a character.
    SCOPED_TRACE(testing::Message() << (int)m.flags << " " << (int)m.rowSpan << " " << (int)m.columnSpan);
    while (NSFItemDelete(note, "Body", 4) == NOERROR) {
    }
    delete item;
    item = newItem("Body");
    item->IsConnected = 1;
    store(cellTable(m.flags, m.rowSpan, m.columnSpan));
    strcpy(session->message3, "unset");
    EXPECT_EQ(NOERROR, query(chunk("Table 1; Column 2"), QX_OP_CELL_IS_MERGED));
    EXPECT_STREQ("TRUE", session->message3);
  }

  // Its row and column come from the cell that covers it; here none does.
  while (NSFItemDelete(note, "Body", 4) == NOERROR) {
  }
  delete item;
  item = newItem("Body");
  item->IsConnected = 1;
  store(cellTable(0x08));
  for (WORD code : {QX_OP_TARGET_COLUMN, QX_OP_TARGET_ROW}) {
    SCOPED_TRACE(code);
    strcpy(session->message3, "unset");
    EXPECT_EQ(NOERROR, query(chunk("Table 1; Column 2"), code));
    // Real places count from 1, so "0" can only mean that the place is unknown.
    EXPECT_STREQ("0", session->message3);
  }
  // A column merge alone still tells the row.
  while (NSFItemDelete(note, "Body", 4) == NOERROR) {
  }
  delete item;
  item = newItem("Body");
  item->IsConnected = 1;
  store(cellTable(0x04));
  EXPECT_EQ(NOERROR, query(chunk("Table 1; Column 2"), QX_OP_TARGET_ROW));
  EXPECT_STREQ("3", session->message3);
}

TEST_F(BoundaryQueriesTest, RecordTypeAndInsideHotspotCountFromTheTargetsStart) {
  RecordBuilder b;
  b.paragraph().text("one").urlLink("http://x", "inside").text("two");
  store(b);
  // Zero stands for no type found yet, which lets the query fill the field in; the second call
  // starts from a value other than zero and must leave it alone.
  s->record_type = 0;
  EXPECT_EQ(NOERROR, query(chunk("Text *"), QX_OP_RECORD_TYPE));
  EXPECT_EQ(SIG_CDTEXT, s->record_type);
  s->record_type = 129;
  EXPECT_EQ(NOERROR, query(chunk("Text *"), QX_OP_RECORD_TYPE));
  EXPECT_EQ(129, s->record_type) << "a type already found stays";

  s->inside_hotspot_count = 0;
  EXPECT_EQ(NOERROR, query(chunk("Text *"), QX_OP_INSIDE_HOTSPOT));
  // Only "inside" lies within the link; "one" before it and "two" after it must not be counted.
  EXPECT_EQ(1, s->inside_hotspot_count);
}

TEST_F(BoundaryQueriesTest, TheMarginsAreWrittenInInches) {
  auto process = std::make_unique<chunkprocess_info>();
  ASSERT_EQ(NOERROR, InitChunkProcess(process.get(), session.get(), item, QX_OP_MARGINS));
  // Set after InitChunkProcess, in units of 1440 to the inch: 8640 / 1440 gives "6.000" and 720 /
  // 1440 gives "0.500". number1 picks the margin, 2604 for the right and 2605 for the left.
  process->max_right_margin = 8640;
  process->min_left_margin = 720;
  process->number1 = 2604;
  BYTE header[CDTEXT_SIZE] = {};
  EXPECT_EQ(NOERROR, ProcessStopChunk(reinterpret_cast<char*>(header), SIG_CDTEXT, CDTEXT_SIZE, process.get()));
  EXPECT_STREQ("6.000", session->message3);
  process->number1 = 2605;
  EXPECT_EQ(NOERROR, ProcessStopChunk(reinterpret_cast<char*>(header), SIG_CDTEXT, CDTEXT_SIZE, process.get()));
  EXPECT_STREQ("0.500", session->message3);
}

TEST_F(BoundaryQueriesTest, ASortCollectsOneRowPerTarget) {
  store(threeTables());
  OmbryRTChunk* c = chunk("Table *");
  // The rows' keys are not built yet: the walk itself collects the rows.
  EXPECT_EQ(NOERROR, WalkChunk(c, note, "Body", QX_OP_SORT_ROWS, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr));
  ASSERT_EQ(3, c->internal->sort_row_count);
  ASSERT_NE(nullptr, c->internal->sort_rows);
  const DWORD firsts[] = {3, 9, 15};
  for (int i = 0; i < 3; ++i) {
    const sortitem_info& row = c->internal->sort_rows[i];
    EXPECT_EQ(firsts[i], row.first_record);
    // A table here spans four records, so its last is at least first + 3, for example 6 for the
    // table at 3. The check is a lower bound, not an exact end.
    EXPECT_GE(row.last_record, firsts[i] + 3);
    EXPECT_STREQ("", row.key);
    EXPECT_EQ(0, row.key_length);
    EXPECT_EQ(0u, row.pinned);
  }
}

TEST_F(BoundaryQueriesTest, WithoutARowTheStopOfASortChangesNothing) {
  auto process = std::make_unique<chunkprocess_info>();
  ASSERT_EQ(NOERROR, InitChunkProcess(process.get(), session.get(), item, QX_OP_SORT_ROWS));
  // A record number alone, with no row started before it, must not make the stop handler allocate
  // or count a row.
  process->record_number = 7;
  BYTE header[CDTEXT_SIZE] = {};
  EXPECT_EQ(NOERROR, ProcessStopChunk(reinterpret_cast<char*>(header), SIG_CDTEXT, CDTEXT_SIZE, process.get()));
  EXPECT_EQ(nullptr, process->sort_rows);
  EXPECT_EQ(0, process->sort_row_count);
}

}  // namespace

}  // namespace records_boundary_queries_test
