/*
 * Tests of table and cell edits at the record: merging and unmerging
 * cells, borders from a four-character text, the cell colour written once
 * per cell, and the row-cycle timer of a table change.
 */
#include <string>
#include <vector>

#include "engine/records/table_field_fixture.h"

namespace records_table_edits_test {

namespace {

using qxcdkit::Cell;
using qxcdkit::Pab;
using qxcdkit::RecordBuilder;
using qxrecords::TableFieldFixture;

// Edits are started on a chunk and judged by the raw bytes of the stored records, since a merge or
// a border shows up as flags, spans and nibbles that a rendered shape would hide.
class TableEditsTest : public TableFieldFixture {
 protected:
  /* A 2 x 2 table; cell (r, c) spans twips c*2000+100 to c*2000+1900 and
   * holds the text "rc". */
  void storeGrid(BYTE border = 0, WORD borderWord = 0) {
    RecordBuilder b;
    Pab pab;
    pab.id = 1;
    // Style 1 is defined ahead of the table and referenced in every cell, so a merge meets cells
    // that already have a paragraph style of their own.
    b.paragraph().pabDefinition(pab).pabReference(1).text("before").tableBegin();
    for (BYTE r = 0; r < 2; ++r)
      for (BYTE col = 0; col < 2; ++col) {
        Cell cell;
        cell.row = r;
        cell.column = col;
        // For column 1 this gives 2100 to 3900; the gap of 200 twips between the columns makes
        // every edge value distinct.
        cell.left = (WORD)(col * 2000 + 100);
        cell.right = (WORD)(col * 2000 + 1900);
        cell.border = border;
        cell.borderV42 = borderWord;
        b.cell(cell).paragraph().pabReference(1).text(std::to_string(r) + std::to_string(col));
      }
    b.tableEnd().paragraph().pabReference(1).text("after");
    storeBody(b);
  }
  // Outer cells only, row by row: index 0 is (0,0), 1 is (0,1), 2 is (1,0) and 3 is (1,1). Nested
  // cells have another signature and are fetched separately.
  std::vector<std::string> cells() { return recordsOf(SIG_CDTABLECELL); }
  // The mask 0x0C used below picks the two bits that mark a cell covered by a merge; 0x01 is the
  // bit for a coloured cell.
  static BYTE flagsOf(const std::string& c) { return (BYTE)c[CDTABLECELL_FLAGS]; }
  static BYTE rowSpan(const std::string& c) { return (BYTE)c[CDTABLECELL_ROWSPAN]; }
  static BYTE columnSpan(const std::string& c) { return (BYTE)c[CDTABLECELL_COLSPAN]; }
};

TEST_F(TableEditsTest, MergingTwoByTwoCoversThreeCellsAndSpansTheLast) {
  storeGrid();
  OmbryRTChunk* table = chunk("Table 1");
  // First row, first column, last row, last column, counted from 1.
  ASSERT_EQ(NOERROR, alter(table, QX_OP_MERGE_CELLS, 1, 1, 2, 2)) << table->status;
  const auto c = cells();
  ASSERT_EQ(4u, c.size());
  // The merged cell lives in the last cell of the range, (1,1). Cells of the rows above it carry
  // 0x08, and the cell to its left in the same row carries 0x04.
  EXPECT_EQ(0x08, flagsOf(c[0]) & 0x0C);
  EXPECT_EQ(0x08, flagsOf(c[1]) & 0x0C);
  EXPECT_EQ(0x04, flagsOf(c[2]) & 0x0C);
  EXPECT_EQ(0x00, flagsOf(c[3]) & 0x0C);
  // The spans are on the last cell, which has no cover bits: it reaches back over two rows and two
  // columns.
  EXPECT_EQ(2, rowSpan(c[3]));
  EXPECT_EQ(2, columnSpan(c[3]));
  // The merged cell's content continues under a definition from the left
  // edge of the first cell to the right edge of the last.
  releaseLoaded();
  bodycontext_info* context = load();
  record_storage* n = GetNextCDRecord(context, nullptr);
  // Counts only cell records, since the comparison of the signature comes first; the walk stops at
  // the fourth, the one that holds the merged content.
  int seen = 0;
  while (n != nullptr && !(n->signature == SIG_CDTABLECELL && ++seen == 4)) n = GetNextCDRecord(context, n);
  ASSERT_NE(nullptr, n);
  n = GetNextCDRecord(context, n);
  ASSERT_NE(nullptr, n);
  EXPECT_EQ(SIG_CDPARAGRAPH, n->signature);
  n = GetNextCDRecord(context, n);
  ASSERT_NE(nullptr, n);
  ASSERT_EQ(SIG_CDPABDEFINITION, n->signature) << shape();
  const WORD id = qxp::getU16(n->data, CDPABDEFINITION_PABID);
  // 100 is the left edge of column 0 and 3900 the right edge of column 1, so the text may use the
  // whole merged width and not just its own column's.
  EXPECT_EQ(100, qxp::getU16(n->data, CDPABDEFINITION_LEFTMARGIN));
  EXPECT_EQ(3900, qxp::getU16(n->data, CDPABDEFINITION_RIGHTMARGIN));
  n = GetNextCDRecord(context, n);
  ASSERT_NE(nullptr, n);
  ASSERT_EQ(SIG_CDPABREFERENCE, n->signature);
  // The reference must name the new definition; with the old style 1 the margins above would have
  // no effect on this text.
  EXPECT_EQ(id, qxp::getU16(n->data, CDPABREFERENCE_PABID));
  n = GetNextCDRecord(context, n);
  ASSERT_NE(nullptr, n);
  EXPECT_EQ(SIG_CDTEXT, n->signature) << "the cell's own paragraph start is gone: " << shape();
}

TEST_F(TableEditsTest, MergingOuterCellsLeavesTheCellsOfATableNestedInThemAlone) {
  RecordBuilder b;
  Pab pab;
  pab.id = 1;
  b.paragraph().pabDefinition(pab).pabReference(1).text("before").tableBegin();
  for (BYTE r = 0; r < 2; ++r)
    for (BYTE col = 0; col < 2; ++col) {
      Cell cell;
      cell.row = r;
      cell.column = col;
      cell.left = (WORD)(col * 2000 + 100);
      cell.right = (WORD)(col * 2000 + 1900);
      b.cell(cell).paragraph().pabReference(1).text("outer" + std::to_string(r) + std::to_string(col));
      // The nested table sits in (0,0), a cell the merge covers, so its records are in the middle
      // of the range being edited.
      if (r == 0 && col == 0) {
        b.tableBegin(0, 0, SIG_CDNESTEDTABLEBEGIN);
        for (BYTE nr = 0; nr < 2; ++nr)
          for (BYTE nc = 0; nc < 2; ++nc) {
            // The inner cells use the same row and column numbers as the outer ones, 0 and 1. An
            // edit that went by the numbers without regard to nesting would change them too.
            Cell inner;
            inner.row = nr;
            inner.column = nc;
            // The second inner column runs from 1000 to 1800, within the outer cell's 100 to 1900.
            inner.left = (WORD)(nc * 900 + 100);
            inner.right = (WORD)(nc * 900 + 900);
            b.cell(inner, SIG_CDNESTEDTABLECELL).paragraph().pabReference(1).text("inner" + std::to_string(nr) +
                                                                                   std::to_string(nc));
          }
        b.tableEnd(SIG_CDNESTEDTABLEEND);
      }
    }
  b.tableEnd().paragraph().pabReference(1).text("after");
  storeBody(b);
  const std::vector<std::string> nestedBefore = recordsOf(SIG_CDNESTEDTABLECELL);
  // Guards the later comparison, which would also hold for two empty lists.
  ASSERT_EQ(4u, nestedBefore.size());
  OmbryRTChunk* table = chunk("Table 1");
  ASSERT_EQ(NOERROR, alter(table, QX_OP_MERGE_CELLS, 1, 1, 2, 2)) << table->status;
  const auto c = cells();
  ASSERT_EQ(4u, c.size());
  EXPECT_EQ(0x08, flagsOf(c[0]) & 0x0C);
  EXPECT_EQ(2, rowSpan(c[3]));
  EXPECT_EQ(2, columnSpan(c[3]));
  // Every byte of the nested cells must be as before: flags, spans and edges.
  EXPECT_EQ(nestedBefore, recordsOf(SIG_CDNESTEDTABLECELL));
  const std::string body = storedBody();
  // The cell around them is covered, but its content is kept in the body and not deleted.
  for (const char* text : {"inner00", "inner01", "inner10", "inner11"}) EXPECT_NE(std::string::npos, body.find(text));
}

TEST_F(TableEditsTest, AOneCellRangeSpansOneByOneWithoutCover) {
  storeGrid();
  OmbryRTChunk* table = chunk("Table 1");
  // Row 2, column 1 becomes index 2 in the list, which shows that the row comes before the column
  // in the arguments.
  ASSERT_EQ(NOERROR, alter(table, QX_OP_MERGE_CELLS, 2, 1, 2, 1));
  const auto c = cells();
  ASSERT_EQ(4u, c.size());
  EXPECT_EQ(0, flagsOf(c[2]) & 0x0C);
  EXPECT_EQ(1, rowSpan(c[2]));
  EXPECT_EQ(1, columnSpan(c[2]));
}

TEST_F(TableEditsTest, ARangeTouchingAMergedCellIsRefusedAndTheItemStays) {
  storeGrid();
  OmbryRTChunk* table = chunk("Table 1");
  ASSERT_EQ(NOERROR, alter(table, QX_OP_MERGE_CELLS, 1, 1, 2, 2));
  // Both refused edits below are compared with this state, so a refusal must leave no half-made
  // change in the item.
  const std::string merged = storedBody();
  // The range is the merged cell itself. Even one cell that takes part in a merge is enough for a
  // refusal.
  EXPECT_EQ(ERR_GENERAL, alter(table, QX_OP_MERGE_CELLS, 2, 2, 2, 2));
  EXPECT_EQ(merged, storedBody());
  // A range outside the table merges nothing: no merge was completed.
  EXPECT_EQ(ERR_GENERAL, alter(table, QX_OP_MERGE_CELLS, 5, 5, 6, 6));
  EXPECT_EQ(merged, storedBody());
  // Unmerged again, every cell stands alone.
  ASSERT_EQ(NOERROR, alter(table, QX_OP_UNMERGE_CELLS, 0));
  for (const std::string& c : cells()) {
    // Unmerging clears the cover bits and brings the spans back to 1, not to 0.
    EXPECT_EQ(0, flagsOf(c) & 0x0C);
    EXPECT_EQ(1, rowSpan(c));
    EXPECT_EQ(1, columnSpan(c));
  }
}

TEST_F(TableEditsTest, BordersFromTheFourCharacterText) {
  struct Case {
    const char* text;
    // Four bits a side, from the top: bottom, top, right, left. "N1 2" has top N, bottom 1, left
    // blank, right 2 and gives 1, 0, 2, 0 = 0x1020. A character that is no digit, or is missing,
    // gives 0 here whatever the old value was.
    WORD word;
    // Two bits a side in the same order. For "N1 2" bottom becomes 1 and right 2, while top and
    // left keep their old 3: 01 11 10 11 = 0x7B. "1" changes the top alone: 11 01 11 11 = 0xDF.
    BYTE byte;
  };
  // Old byte 0xFF (3 a side); text order top, bottom, left, right.
  for (const Case k : {Case{"N1 2", 0x1020, 0x7B}, Case{"2222", 0x2222, 0xAA}, Case{"1", 0x0100, 0xDF},
                       Case{"0000", 0x0000, 0x00}, Case{"9x3N", 0x0903, 0xFF}}) {
    // Stored anew for each case, because sides that the text leaves out keep their old value in
    // the byte; the result of the previous case would distort the next.
    storeGrid(0xFF, 0xFFFF);
    OmbryRTChunk* table = chunk("Table 1");
    ASSERT_EQ(NOERROR, alter(table, QX_OP_CELL_BORDERS, 0, 0, 0, 0, k.text));
    for (const std::string& c : cells()) {
      // The older value was 0xFFFF, so the zeros show that the word is written afresh and not
      // combined with what stood there.
      EXPECT_EQ(k.word, qxp::getU16(c.data(), CDTABLECELL_V42BORDER)) << k.text;
      EXPECT_EQ(k.byte, (BYTE)c[CDTABLECELL_BORDER]) << k.text;
    }
  }
}

TEST_F(TableEditsTest, ACellColourIsWrittenOncePerCellAndNotBeforeTheFirst) {
  storeGrid();
  ASSERT_EQ(NOERROR, alter(chunk("Table 1"), QX_OP_CELL_COLOR_WRITE, 2606, 0, 0, 0, "#102030"));
  const auto colors = recordsOf(SIG_CDTABLECELL_COLOR);
  // Four cells, four colour records, although each cell also holds a paragraph, a style reference
  // and a text.
  ASSERT_EQ(4u, colors.size()) << shape();
  for (const std::string& c : colors) {
    EXPECT_EQ(0x10, (BYTE)c[CDCOLOR_VALUE + COLOR_VALUE_RED]);
    EXPECT_EQ(0x30, (BYTE)c[CDCOLOR_VALUE + COLOR_VALUE_BLUE]);
  }
  const std::vector<WORD> s = signatures();
  size_t firstCell = 0;
  while (firstCell < s.size() && s[firstCell] != SIG_CDTABLECELL) ++firstCell;
  // A colour record belongs to the cell it stands in; one before the first cell would have no cell
  // to colour.
  for (size_t i = 0; i < firstCell; ++i) EXPECT_NE(SIG_CDTABLECELL_COLOR, s[i]);
  // The last colour closes the last cell, before the table's end.
  size_t end = 0;
  while (end < s.size() && s[end] != SIG_CDTABLEEND) ++end;
  // If the end were missing, the index below would run past the list.
  ASSERT_LT(end, s.size());
  EXPECT_EQ(SIG_CDTABLECELL_COLOR, s[end - 1]);
  // Each cell must also carry the flag, besides the record with the exact colour.
  for (const std::string& c : cells()) EXPECT_EQ(0x01, flagsOf(c) & 0x01);

  // Coloured again, the existing records change and none is added.
  ASSERT_EQ(NOERROR, alter(chunk("Table 1"), QX_OP_CELL_COLOR_WRITE, 2606, 0, 0, 0, "#405060"));
  const auto again = recordsOf(SIG_CDTABLECELL_COLOR);
  ASSERT_EQ(4u, again.size()) << shape();
  // Red changed from 0x10 to 0x40 in each record, so the records were rewritten in place.
  for (const std::string& c : again) EXPECT_EQ(0x40, (BYTE)c[CDCOLOR_VALUE + COLOR_VALUE_RED]);

  // A target that starts at the first cell: nothing before it, the last
  // cell's colour once.
  storeGrid();
  // This target begins directly at a cell and not at the records before the table, so the first
  // cell met must not be taken as the end of a previous one.
  ASSERT_EQ(NOERROR, alter(chunk("Table 1; Row 1-2"), QX_OP_CELL_COLOR_WRITE, 2606, 0, 0, 0, "#102030"));
  EXPECT_EQ(4u, recordsOf(SIG_CDTABLECELL_COLOR).size()) << shape();
}

TEST_F(TableEditsTest, ATimerBeforeTheTableEndIsChangedAndNoneAdded) {
  RecordBuilder b;
  qxcdkit::HostImage timer(SIG_CDTIMERINFO, CDTIMERINFO_SIZE);
  timer.u32(CDTIMERINFO_INTERVAL, 100);
  // The timer is placed after the last cell's text, directly before the table's end, where the
  // second half of this test expects a new one as well.
  b.paragraph().text("x").preTableBegin(1, 1).tableBegin().tableCell(0, 0).text("a").record(timer).tableEnd();
  storeBody(b);
  OmbryRTChunk* table = chunk("Table 1");
  const char* change = "RowCycleMilliseconds=500";
  ASSERT_EQ(NOERROR, table->ChangeTable(change, (WORD)strlen(change)));
  auto timers = recordsOf(SIG_CDTIMERINFO);
  ASSERT_EQ(1u, timers.size()) << shape();
  // 500 replaces the stored 100, and the count of 1 above rules out a second timer beside the old
  // one.
  EXPECT_EQ(500u, qxp::getU32(timers[0].data(), CDTIMERINFO_INTERVAL));

  // A table without one gets one before its end.
  RecordBuilder plain;
  plain.paragraph().text("x").preTableBegin(1, 1).tableBegin().tableCell(0, 0).text("a").tableEnd();
  storeBody(plain);
  // The chunk is fetched again because the body has been replaced; the earlier one was resolved
  // against the first table.
  ASSERT_EQ(NOERROR, chunk("Table 1")->ChangeTable(change, (WORD)strlen(change)));
  timers = recordsOf(SIG_CDTIMERINFO);
  ASSERT_EQ(1u, timers.size()) << shape();
  EXPECT_EQ(500u, qxp::getU32(timers[0].data(), CDTIMERINFO_INTERVAL));
  const std::vector<WORD> s = signatures();
  // The position matters as much as the value: the record right after the timer has to be the
  // table's end.
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == SIG_CDTIMERINFO) EXPECT_EQ(SIG_CDTABLEEND, s[i + 1]);
}

TEST_F(TableEditsTest, TablePropertiesMayLengthenThePreTableRecord) {
  RecordBuilder b;
  b.paragraph().text("x").preTableBegin(1, 1).tableBegin().tableCell(0, 0).text("a").tableEnd();
  storeBody(b);
  // Three settings that end up in two records: the name and the least row height in the prefix,
  // and the width in the table begin.
  const char* change = "TableName=Prices MinRowHeight=0.5 TableWidth=FIT";
  ASSERT_EQ(NOERROR, chunk("Table 1")->ChangeTable(change, (WORD)strlen(change)));
  const auto pre = recordsOf(SIG_CDPRETABLEBEGIN);
  ASSERT_EQ(1u, pre.size()) << shape();
  // The name is appended to the fixed part, so the record grows by the 6 letters of "Prices", with
  // no closing zero.
  ASSERT_EQ((size_t)CDPRETABLEBEGIN_NAME + 6, pre[0].size());
  EXPECT_EQ("Prices", pre[0].substr(CDPRETABLEBEGIN_NAME));
  // Half an inch at 1440 twips to the inch.
  EXPECT_EQ(720, qxp::getU16(pre[0].data(), CDPRETABLEBEGIN_MINROWHEIGHT));
  const auto begins = recordsOf(SIG_CDTABLEBEGIN);
  ASSERT_EQ(1u, begins.size());
  // Only that some flag is set is checked, not which one.
  EXPECT_NE(0, qxp::getU16(begins[0].data(), CDTABLEBEGIN_FLAGS));
  // The cell behind the lengthened record must still be found, as it would not be if the following
  // records were read from the wrong place.
  EXPECT_EQ(1u, recordsOf(SIG_CDTABLECELL).size());
}

}  // namespace

}  // namespace records_table_edits_test
