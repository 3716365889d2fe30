/*
 * The searches over an item's stored values: the next record that begins a
 * target, and the merged cell that covers a table cell.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/records/walk_fixture.h"
#include "engine/session/lsxsessi.h"

namespace records_target_search_test {

namespace {

using qxcdkit::HostImage;
using qxcdkit::RecordBuilder;
using qxrecords::WalkFixture;

// Runs RetrieveTargetCell and FindNextTarget directly on a stored body. Record numbers count from
// 1 over that body, so adding a record to a test moves the numbers it expects after that point.
class TargetSearchTest : public WalkFixture {
 protected:
  // Row and column are the zero-based bytes of the record, while the searches answer from 1:
  // cell(0, 1) comes back as row 1, column 2. Spans left at 0 mean the cell covers no others.
  static HostImage cell(BYTE row, BYTE column, BYTE flags = 0, BYTE rowSpan = 0, BYTE columnSpan = 0) {
    HostImage c(SIG_CDTABLECELL, CDTABLECELL_SIZE);
    c.u8(CDTABLECELL_ROW, row).u8(CDTABLECELL_COLUMN, column).u8(CDTABLECELL_FLAGS, flags);
    c.u8(CDTABLECELL_ROWSPAN, rowSpan).u8(CDTABLECELL_COLSPAN, columnSpan);
    return c;
  }
  /* A 2 x 2 table merged into one cell: the span sits on its last cell.
   * Records: table begin at first, the cells at first + 1, + 3, + 5, + 7. */
  static void mergedTable(RecordBuilder& b) {
    b.tableBegin();
    b.record(cell(0, 0, 0x0C)).text("a");
    b.record(cell(0, 1, 0x0C)).text("b");
    b.record(cell(1, 0, 0x0C)).text("c");
    // The 2 x 2 span reaches up and left from here, so row 2, column 2 is the answer expected for
    // the three cells before it too.
    b.record(cell(1, 1, 0, 2, 2)).text("d");
    b.tableEnd();
  }

  // Fills numbers with the covering cell's row and column, then the row and column of the cell at
  // recordNumber. They are copied whatever the status, so check the returned status first.
  STATUS retrieve(DWORD recordNumber, LONG numbers[4]) {
    chunkprocess_info process{};
    InitChunkProcess(&process, session.get(), item, QX_OP_TARGET_ROW);
    const STATUS st = RetrieveTargetCell(recordNumber, &process);
    numbers[0] = process.number1;
    numbers[1] = process.number2;
    numbers[2] = process.number3;
    numbers[3] = process.number4;
    error = process.output.error;
    return st;
  }
  // Kept from the last retrieve call, because the process structure that held it is local to that
  // call.
  WORD error = 0;
};

TEST_F(TargetSearchTest, TheCoveredCellOfAMergeGetsTheCellThatCoversIt) {
  RecordBuilder b;
  b.paragraph().text("x");  // records 1 and 2
  mergedTable(b);           // 3 to 12
  store(b);
  LONG n[4];
  // The table begins at record 3, so its cells are records 4, 6, 8 and 10.
  EXPECT_EQ(NOERROR, retrieve(4, n));
  EXPECT_EQ((std::vector<LONG>{2, 2, 1, 1}), std::vector<LONG>(n, n + 4));
  EXPECT_EQ(NOERROR, retrieve(6, n));
  EXPECT_EQ((std::vector<LONG>{2, 2, 1, 2}), std::vector<LONG>(n, n + 4));
  EXPECT_EQ(NOERROR, retrieve(10, n));  // the covering cell covers itself
  EXPECT_EQ((std::vector<LONG>{2, 2, 2, 2}), std::vector<LONG>(n, n + 4));
}

TEST_F(TargetSearchTest, APlainCellLeavesTheCoveringNumbersZero) {
  RecordBuilder b;
  b.paragraph().tableBegin().record(cell(0, 0)).text("a").record(cell(0, 1)).text("b").tableEnd();
  mergedTable(b);  // a later table's span does not reach back
  store(b);
  LONG n[4];
  // Record 5 is the second cell: paragraph 1, table begin 2, cell 3, text 4, cell 5.
  EXPECT_EQ(NOERROR, retrieve(5, n));
  EXPECT_EQ((std::vector<LONG>{0, 0, 1, 2}), std::vector<LONG>(n, n + 4));
}

TEST_F(TargetSearchTest, CellsPastRecord65535AreFound) {
  RecordBuilder b;
  for (int i = 0; i < 70000; ++i) b.paragraph();
  mergedTable(b);
  store(b);
  LONG n[4];
  // The table begins at record 70001 and its first cell follows. Cut to 16 bits, 70002 would
  // become 4466, which is a paragraph.
  EXPECT_EQ(NOERROR, retrieve(70002, n));
  EXPECT_EQ((std::vector<LONG>{2, 2, 1, 1}), std::vector<LONG>(n, n + 4));
}

TEST_F(TargetSearchTest, AValueThatIsNotRichTextStopsTheCellSearch) {
  RecordBuilder b;
  // The table is left without an end and its cell without a span, so the search for a covering
  // cell has to go on into the next value.
  b.paragraph().tableBegin().record(cell(0, 0, 0x0C)).text("a");
  store(b);
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_TEXT, "text", 4));
  LONG n[4];
  EXPECT_EQ(ERR_GENERAL, retrieve(3, n));
  EXPECT_EQ(20026, error);
}

TEST_F(TargetSearchTest, TheTargetQueriesOfAMergedCellAnswerWithTheCoveringCell) {
  RecordBuilder b;
  b.paragraph().text("x");
  mergedTable(b);
  store(b);
  for (WORD code : {QX_OP_TARGET_ROW, QX_OP_TARGET_COLUMN}) {
    SCOPED_TRACE(code);
    // A marker that shows the answer was written by this call and not left by the previous code.
    strcpy(session->message3, "unset");
    // The first cell's own row and column are both 1, so only the covering cell can give 2.
    EXPECT_EQ(NOERROR, chunk("Table 1; Column 1")->AlterRichText(code, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("2", session->message3);
  }
}

TEST_F(TargetSearchTest, FindNextTargetNamesTheNextTargetAndItsRecordNumber) {
  RecordBuilder b;
  b.paragraph().text("");                                           // 1, 2 (an empty run begins nothing)
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 2, 0x10, "").hotspotEnd();   // 3, 4
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 11, 0x1000, "").hotspotEnd();  // 5, 6
  b.text("words");                                                  // 7
  b.tableBegin().tableCell(0, 0).tableEnd();                        // 8, 9, 10
  b.field("F", 1);                                                  // 11
  store(b);
  OmbryRTChunk* c = chunk("Everything");
  _internal_SESS* s = session->internal;
  const struct {
    int inside;
    DWORD first, last;
    WORD type;
    DWORD record;
  } cases[] = {
      {0, 0, 0, 17, 3},   // ActionHotspot
      {0, 3, 3, 31, 5},   // URLLink
      {0, 0, 5, 9, 7},    // Text
      {1, 7, 0, 1, 8},    // Table, no upper end
      {1, 7, 8, 0, 0},    // nothing strictly between 7 and 8
      {0, 0, 10, 46, 11},  // RTField (data type 1)
      {0, 0, 11, 0, 0},
  };
  // With inside 0 the search starts after last; with inside 1 it looks strictly between first and
  // last, where a last of 0 sets no limit. Type 0 means that nothing was found.
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.inside << " " << k.first << " " << k.last);
    // Cleared so that a record number from the case before cannot pass for a result; the cases
    // that find nothing expect it to stay 0.
    s->target_first_record = 0;
    EXPECT_EQ(k.type, FindNextTarget(c, k.inside, k.first, k.last));
    EXPECT_EQ(k.record, s->target_first_record);
  }
}

}  // namespace

}  // namespace records_target_search_test
