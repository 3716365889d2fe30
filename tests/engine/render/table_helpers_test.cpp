/*
 * Tests of the table walking helpers and of the border text of a
 * CDBORDERINFO: bodies built with the record builder, loaded into a chain
 * and searched by position.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "render_fixture.h"
#include "engine/render/xmltable.h"
#include "engine/render/xmlwalk.h"

namespace qxrender {
namespace render_table_helpers_test {
namespace {

using qxcdkit::Border;
using qxcdkit::Cell;
using qxcdkit::Pab;
using qxcdkit::PreTable;
using qxcdkit::RecordBuilder;

// Builds a bare cell whose edges follow from its column at 1440 twips each, so column 2 runs from
// 2880 to 4320. The right edge ignores columnSpan: a cell at column 1 spanning two columns still
// ends at 2880. The edges are WORDs, so a column past 44 would wrap.
Cell cell(BYTE row, BYTE column, BYTE flags = 0, BYTE rowSpan = 1, BYTE columnSpan = 1) {
  Cell c;
  c.row = row;
  c.column = column;
  c.left = (WORD)(column * 1440);
  c.right = (WORD)(column * 1440 + 1440);
  c.flags = flags;
  c.rowSpan = rowSpan;
  c.columnSpan = columnSpan;
  return c;
}

class TableHelpersTest : public RenderFixture {};

/* A 3x3 table whose top-left 2x2 is one span: the covered cells stand at
 * (0,0) (0,1) (1,0) and the anchor at (1,1). Records: 0 begin, then a cell
 * and a text each: cell (r,c) at 1 + 2 * (3r + c); 19 the end. */
RecordBuilder spannedTable() {
  RecordBuilder b;
  b.tableBegin();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Flags 0x04 mark the covered cells in the span's first row, 0x08 those in a later row.
      BYTE flags = 0, rs = 1, cs = 1;
      if (r == 0 && c < 2) flags = 0x04;
      if (r == 1 && c == 0) flags = 0x08;
      // The anchor is the bottom-right cell of its span. Its counts reach up and to the left, so 2
      // and 2 at (1,1) cover rows 0 to 1 and columns 0 to 1.
      if (r == 1 && c == 1) rs = cs = 2;
      b.cell(cell((BYTE)r, (BYTE)c, flags, rs, cs)).text("r" + std::to_string(r) + "c" + std::to_string(c));
    }
  b.tableEnd();
  return b;
}
// Record of a cell in spannedTable: (1,1) is 1 + 2 * 4 = 9, and its text follows at 10.
int cellAt(int r, int c) { return 1 + 2 * (3 * r + c); }

// A nested table lies between the two cells of the outer one, so a search that took the nearest
// cell record would stop at 4.
TEST_F(TableHelpersTest, NextAndPreviousCellsStayInTheirOwnTable) {
  RecordBuilder b;
  b.tableBegin();                                              // 0
  b.cell(cell(0, 0)).text("a");                                // 1, 2
  b.tableBegin(0, 0, SIG_CDNESTEDTABLEBEGIN);                  // 3
  b.cell(cell(0, 0), SIG_CDNESTEDTABLECELL).text("n");         // 4, 5
  b.tableEnd(SIG_CDNESTEDTABLEEND);                            // 6
  b.cell(cell(0, 1)).text("b");                                // 7, 8
  b.tableEnd();                                                // 9
  load(b);
  EXPECT_EQ(at(7), FindNextTableCell(r, at(1)));
  // The last cell has no next cell, and the search answers the table's end record instead of null.
  EXPECT_EQ(at(9), FindNextTableCell(r, at(7)));
  // The nested cell likewise gets the end of its own table, not the outer cell at 7.
  EXPECT_EQ(at(6), FindNextTableCell(r, at(4)));
  // Starting from a record that is no cell gives null, even though a cell follows it.
  EXPECT_EQ(nullptr, FindNextTableCell(r, at(2)));
  // For the first cell the backward search answers the table's begin record.
  EXPECT_EQ(at(0), FindPreviousTableCell(r, at(1), 0));
  EXPECT_EQ(at(1), FindPreviousTableCell(r, at(7), 0));
  // With 0 as the last argument an end record is refused as a starting point; with 1 it leads back
  // to the last cell, past the nested table.
  EXPECT_EQ(nullptr, FindPreviousTableCell(r, at(9), 0));
  EXPECT_EQ(at(7), FindPreviousTableCell(r, at(9), 1));
  // The nested end at 6 comes first and must be passed over.
  EXPECT_EQ(at(9), FindEndOfTable(r, at(1)));
}

// Just one covered cell of a span may stand for it, otherwise the anchor's content would be
// displayed several times. The other covered cells give null, and a plain cell such as (2,2) is
// its own displayed cell.
TEST_F(TableHelpersTest, ACoveredCellFindsTheAnchorOnlyAtTheSpansTopLeft) {
  load(spannedTable());
  EXPECT_EQ(at(cellAt(1, 1)), FindDisplayedTableCell(r, at(cellAt(0, 0))));
  EXPECT_EQ(nullptr, FindDisplayedTableCell(r, at(cellAt(0, 1))));
  EXPECT_EQ(nullptr, FindDisplayedTableCell(r, at(cellAt(1, 0))));
  EXPECT_EQ(at(cellAt(2, 2)), FindDisplayedTableCell(r, at(cellAt(2, 2))));
  // The second cell is the anchor, the third argument here. Counting its spans back from (1,1)
  // gives row 1 - 2 + 1 = 0 and column 0, so (0,0) starts the span and (0,1) does not.
  EXPECT_EQ(1, CellStartsSpan(r, at(cellAt(0, 0)), at(cellAt(1, 1))));
  EXPECT_EQ(0, CellStartsSpan(r, at(cellAt(0, 1)), at(cellAt(1, 1))));
  // A plain cell with spans of 1 starts itself, while the anchor of the 2x2 span does not, because
  // its top left is (0,0).
  EXPECT_EQ(1, CellStartsSpan(r, at(cellAt(2, 1)), at(cellAt(2, 1))));
  EXPECT_EQ(0, CellStartsSpan(r, at(cellAt(1, 1)), at(cellAt(1, 1))));
}

TEST_F(TableHelpersTest, RowStartsFollowTheRenderedCells) {
  load(spannedTable());
  // A plain first cell: the second cell of its row does not start it.
  EXPECT_EQ(0, CellStartsRow(r, at(cellAt(2, 1))));
  EXPECT_EQ(1, CellStartsRow(r, at(cellAt(2, 0))));
  // Only covered cells and a passed-over row span before it.
  EXPECT_EQ(1, CellStartsRow(r, at(cellAt(1, 2))));
  // The covered cells before (0,2) do not count, not even (0,0), which FindDisplayedTableCell
  // resolves to the anchor.
  EXPECT_EQ(1, CellStartsRow(r, at(cellAt(0, 2))));
  EXPECT_EQ(0, CellStartsRow(r, at(1 + 1)));  // a text record is no cell
}

TEST_F(TableHelpersTest, ARowOfCoveredCellsIsInvisibleUnlessItHoldsTheAnchor) {
  RecordBuilder b;
  b.tableBegin();                                   // 0
  b.cell(cell(0, 0)).text("a");                     // 1, 2
  b.cell(cell(0, 1)).text("b");                     // 3, 4
  b.tableEnd();
  load(b);
  EXPECT_EQ(0, AllRowCellsInvisible(r, at(1)));  // not covered

  // Loading replaces the chain, so the positions from here on count in the 3x3 table.
  load(spannedTable());
  // Row 0 begins with covered cells, but its last cell is a plain one.
  EXPECT_EQ(0, AllRowCellsInvisible(r, at(cellAt(0, 0))));
  // Row 1's first cell is a row-span placeholder; the row holds the anchor.
  EXPECT_EQ(0, AllRowCellsInvisible(r, at(cellAt(1, 0))));

  // Two rows spanned by one 2x1 anchor in one column: the second row is
  // covered vertically throughout.
  RecordBuilder c;
  c.tableBegin();                                   // 0
  c.cell(cell(0, 0, 0x04)).text("x");               // 1, 2
  c.cell(cell(1, 0, 0x08)).text("y");               // 3, 4
  // The anchor in row 2 spans three rows, 0 to 2, of the single column.
  c.cell(cell(2, 0, 0, 3, 1)).text("z");            // 5, 6
  c.tableEnd();
  load(c);
  // Row 1 holds one cell, flagged 0x08, and neither a plain cell nor the anchor, so nothing of the
  // row is to be seen.
  EXPECT_EQ(1, AllRowCellsInvisible(r, at(3)));
}

// Columns 0 to 31 have their bits in sizing1 and columns 32 and up in sizing2, lowest bit first.
// The same struct is changed and appended four times, giving records 0 to 3.
TEST_F(TableHelpersTest, AllColumnsFixedTestsOneBitPerColumnInTwoWords) {
  RecordBuilder b;
  PreTable p;
  p.columns = 40;
  p.sizing1 = 0xFFFFFFFF;
  // 40 columns need 32 bits of the first word and 8 of the second, hence 0xFF. Bits above the last
  // column are not needed for a yes.
  p.sizing2 = 0xFF;
  b.preTable(p);
  p.sizing2 = 0x7F;  // column 39 not fixed
  b.preTable(p);
  // With no columns there is none that is not fixed, so the answer is 1.
  p.columns = 0;
  p.sizing1 = p.sizing2 = 0;
  b.preTable(p);
  p.columns = 40;
  // Bit 0 is clear, so column 0 is not fixed, and the full second word cannot make up for it.
  p.sizing1 = 0xFFFFFFFE;
  p.sizing2 = 0xFFFFFFFF;
  b.preTable(p);
  load(b);
  EXPECT_EQ(1, AllColumnsFixedInPretable(at(0)));
  EXPECT_EQ(0, AllColumnsFixedInPretable(at(1)));
  EXPECT_EQ(1, AllColumnsFixedInPretable(at(2)));
  EXPECT_EQ(0, AllColumnsFixedInPretable(at(3)));
  EXPECT_EQ(0, AllColumnsFixedInPretable(nullptr));
}

// The search is given the record after the cell, here 2, 5, 8 and 13, and must stay within that
// cell while stepping over tables nested in it.
TEST_F(TableHelpersTest, HeaderFlagsComeFromTheCellsOwnDataFlags) {
  RecordBuilder b;
  b.tableBegin();                                          // 0
  // A zero word ahead of the 0x2 must not end the search for the flags.
  b.cell(cell(0, 0)).cellDataFlags({0x0, 0x2});            // 1, 2
  b.tableBegin(0, 0, SIG_CDNESTEDTABLEBEGIN);              // 3
  b.cell(cell(0, 0), SIG_CDNESTEDTABLECELL).cellDataFlags({0x1});  // 4, 5
  b.tableEnd(SIG_CDNESTEDTABLEEND);                        // 6
  b.cell(cell(0, 1));                                      // 7
  b.tableBegin(0, 0, SIG_CDNESTEDTABLEBEGIN);              // 8
  b.cell(cell(0, 0), SIG_CDNESTEDTABLECELL).cellDataFlags({0x1});  // 9, 10
  b.tableEnd(SIG_CDNESTEDTABLEEND);                        // 11
  b.cell(cell(0, 2)).cellDataFlags({0x1}, 128);            // 12, 13: not a cell's flags
  b.tableEnd();
  load(b);
  EXPECT_EQ(0x2u, CellIsHeader(at(2)));
  EXPECT_EQ(0x1u, CellIsHeader(at(5)));
  EXPECT_EQ(0u, CellIsHeader(at(8)));  // the nested cell's flags are not the outer cell's
  EXPECT_EQ(0u, CellIsHeader(at(13)));
}

// The outer cell's flags come after ten nested tables, so the nesting has to be followed to its
// full depth in both forms of CellIsHeader, with r and without.
TEST_F(TableHelpersTest, HeaderFlagsAfterTablesNestedDeeperThanEightLevels) {
  RecordBuilder b;
  b.tableBegin();                                          // 0
  b.cell(cell(0, 0));                                      // 1
  for (int i = 0; i < 10; ++i)                             // 2 .. 21
    b.tableBegin(0, 0, SIG_CDNESTEDTABLEBEGIN).cell(cell(0, 0), SIG_CDNESTEDTABLECELL);
  for (int i = 0; i < 10; ++i) b.tableEnd(SIG_CDNESTEDTABLEEND);  // 22 .. 31
  // Written after all nested ends, so it belongs to the cell at 1. A count that lost track of the
  // depth would miss it or give it to a nested cell.
  b.cellDataFlags({0x2});                                  // 32, the outer cell's own
  b.tableEnd();
  load(b);
  EXPECT_EQ(0x2u, CellIsHeader(r, at(2)));
  EXPECT_EQ(0x2u, CellIsHeader(at(2)));
}

// Each helper is asked once with nullptr in place of r and once with r, and both must agree for
// every record, including cells, references and ends, which begin no table.
TEST_F(TableHelpersTest, TheIndexedEndsAndReferencesAreTheCountedOnes) {
  RecordBuilder b;
  b.tableBegin();                                          // 0
  b.cell(cell(0, 0));                                      // 1
  b.tableBegin(0, 0, SIG_CDNESTEDTABLEBEGIN);              // 2
  b.cell(cell(0, 0), SIG_CDNESTEDTABLECELL).pabReference(1);  // 3, 4
  b.tableEnd(SIG_CDNESTEDTABLEEND);                        // 5
  b.tableBegin(0, 0, SIG_CDNESTEDTABLEBEGIN);              // 6
  b.cell(cell(0, 0), SIG_CDNESTEDTABLECELL);               // 7
  // Ends the nested table at 6 with the outer kind of end record: an end closes the innermost open
  // table whatever its signature.
  b.tableEnd();                                            // 8, ends 6
  b.tableEnd();                                            // 9, ends 0
  b.tableEnd();                                            // 10, a stray end
  b.tableBegin();                                          // 11, never ended
  b.cell(cell(0, 0)).pabReference(2);                      // 12, 13
  load(b);
  for (int i = 0; i <= 13; ++i) {
    EXPECT_EQ(MatchingTableEnd(nullptr, at(i)), MatchingTableEnd(r, at(i))) << "record " << i;
    EXPECT_EQ(FirstReferenceInTable(nullptr, at(i)), FirstReferenceInTable(r, at(i))) << "record " << i;
  }
  EXPECT_EQ(at(9), MatchingTableEnd(r, at(0)));
  EXPECT_EQ(at(5), MatchingTableEnd(r, at(2)));
  EXPECT_EQ(at(8), MatchingTableEnd(r, at(6)));
  // A table without an end gives null, yet its first reference is still found at 13.
  EXPECT_EQ(nullptr, MatchingTableEnd(r, at(11)));
  // A reference inside a nested table counts for the outer table too.
  EXPECT_EQ(at(4), FirstReferenceInTable(r, at(0)));
  // The table at 6 ends at 8 without a reference, and the later one at 13 must not be taken for
  // it.
  EXPECT_EQ(nullptr, FirstReferenceInTable(r, at(6)));
  EXPECT_EQ(at(13), FirstReferenceInTable(r, at(11)));
  // The first begin's pass found every later one.
  EXPECT_EQ(1u, XMLTableIndexPasses(r));
}

TEST_F(TableHelpersTest, AnIndexAskedFirstAboutALaterTableAnswersEveryTableAsTheCountedSearch) {
  // Tables one after the other, some nested two deep, more than the index
  // first has room for; the first question is about a table near the end,
  // so that a second pass meets the later tables again.
  RecordBuilder b;
  // Counts the records as they are appended, because at() needs each begin's position: 2 for a
  // begin and its cell, 4 for a nested table, 1 for a reference and 1 for the end.
  int records = 0;
  std::vector<int> begins;
  for (int t = 0; t < 12; ++t) {
    begins.push_back(records);
    b.tableBegin().cell(cell(0, 0));
    records += 2;
    // True for t = 1, 4, 7 and 10, which makes 12 + 4 = 16 begins.
    if (t % 3 == 1) {
      begins.push_back(records);
      b.tableBegin(0, 0, SIG_CDNESTEDTABLEBEGIN).cell(cell(0, 0), SIG_CDNESTEDTABLECELL).pabReference((WORD)t);
      b.tableEnd(SIG_CDNESTEDTABLEEND);
      records += 4;
    }
    if (t % 2 == 0) {
      b.pabReference((WORD)(t + 20));
      ++records;
    }
    b.tableEnd();
    ++records;
  }
  load(b);
  // Entry 13 of 16 is the outer table of t = 10, at record 47, so the first pass leaves everything
  // before it unindexed.
  const int late = begins[begins.size() - 3];
  EXPECT_EQ(MatchingTableEnd(nullptr, at(late)), MatchingTableEnd(r, at(late)));
  EXPECT_EQ(1u, XMLTableIndexPasses(r));
  // The first begin asked is record 0, which sets off the second pass; the later begins are
  // answered from what it found.
  for (const int i : begins) {
    EXPECT_EQ(MatchingTableEnd(nullptr, at(i)), MatchingTableEnd(r, at(i))) << "record " << i;
    // Tables such as t = 3 hold no reference, and there both answers are null.
    EXPECT_EQ(FirstReferenceInTable(nullptr, at(i)), FirstReferenceInTable(r, at(i))) << "record " << i;
    EXPECT_NE(nullptr, MatchingTableEnd(r, at(i))) << "record " << i;
  }
  // The first begin's pass found every later one, the late ones again.
  EXPECT_EQ(2u, XMLTableIndexPasses(r));
}

TEST_F(TableHelpersTest, AHiddenTableIsPassedOnlyWhenHiddenParagraphsAreRespected) {
  RecordBuilder b;
  b.tableBegin();                                          // 0
  b.cell(cell(0, 0)).pabReference(3).text("secret");       // 1, 2, 3
  b.tableEnd();                                            // 4
  b.paragraph();                                           // 5
  load(b);
  r->current_record = at(0);
  record_storage* current = at(0);
  // The position is passed by address and moves only when the answer is 1.
  EXPECT_EQ(0, TableAllHidden(r, &current));
  EXPECT_EQ(at(0), current);

  r->flags_b |= XMLB_RESPECT_HIDDEN;
  EXPECT_EQ(0, TableAllHidden(r, &current));  // paragraph 3 is not hidden
  EXPECT_EQ(at(0), current);
  // Puts paragraph 3 on the list of hidden ids, after which the table has nothing to show.
  r->hidden_ids[r->hidden_count++] = 3;
  // The position now stands on the record behind the table's end, where a walk can go on.
  EXPECT_EQ(1, TableAllHidden(r, &current));
  EXPECT_EQ(at(5), current);

  RecordBuilder none;
  none.tableBegin().cell(cell(0, 0)).tableEnd().paragraph();
  load(none);
  current = at(0);
  EXPECT_EQ(1, TableAllHidden(r, &current));  // no paragraph at all
  EXPECT_EQ(at(3), current);
}

// Useless means that the paragraph adds nothing a reader would see. Each case sets one definition
// and asks at the cell; the offsets 20 and 21 are the two sides of the limit, and in the default
// margin case an offset of 300 makes no difference.
TEST_F(TableHelpersTest, AFirstCellParagraphWithoutIndentOrAlignmentIsUseless) {
  struct Case {
    const char* what;
    WORD justify, flags, flags2, offset;
    int expected;
  } cases[] = {
      {"offset of 20 twips", 0, 0, 0x0404, 20, 1},
      {"offset of 21 twips", 0, 0, 0x0404, 21, 0},
      {"default margin", 0, 0, 0x0500, 300, 1},
      {"centred", 3, 0, 0x0500, 0, 0},
      {"bulleted", 0, 0x0400, 0x0500, 0, 0},
      {"no extended margins", 0, 0, 0x0104, 0, 0},
      {"percentage 0", 0, 0, 0x0408, 100, 1},
  };
  for (const Case& c : cases) {
    Pab d;
    d.id = 4;
    d.justify = c.justify;
    d.flags = c.flags;
    d.flags2 = c.flags2;
    d.pieces = 1;
    d.margins[0] = c.offset;
    // Records: 0 begin, 1 cell, 2 definition, 3 reference, 4 text, 5 end.
    RecordBuilder b;
    b.tableBegin().cell(cell(0, 0)).pabDefinition(d).pabReference(4).text("x").tableEnd();
    load(b);
    EXPECT_EQ(c.expected, FirstTablecellParagraphUseless(r, at(1))) << c.what;
    // Record 2 is the definition, and a record that is no cell gives 0.
    EXPECT_EQ(0, FirstTablecellParagraphUseless(r, at(2))) << c.what;
  }
  // The reference's definition stands before the table.
  Pab d;
  d.id = 5;
  d.justify = 1;
  RecordBuilder b;
  b.pabDefinition(d).tableBegin().cell(cell(0, 0)).pabReference(5).text("x").tableEnd();
  load(b);
  // The definition is record 0 here, so the cell is at 2. Its justify of 1 must be found although
  // it stands outside the table.
  EXPECT_EQ(0, FirstTablecellParagraphUseless(r, at(2)));
  RecordBuilder e;
  e.tableBegin().cell(cell(0, 0)).text("x").tableEnd();
  load(e);
  // A cell with text but no paragraph reference has nothing to keep either.
  EXPECT_EQ(1, FirstTablecellParagraphUseless(r, at(1)));
}

/* ---- border texts ---- */

class BorderStringTest : public RenderFixture {
 protected:
  // Loads the border as the single record 0 and returns a copy of the text left in
  // session->message2, which the next call overwrites. The css3 value chooses between the old and
  // the new form of the text.
  std::string border(const Border& b, WORD css3) {
    RecordBuilder body;
    body.borderInfo(b);
    load(body);
    r->css3 = css3;
    EXPECT_EQ(NOERROR, CalculateXMLBorderString(at(0), r, 0));
    return session->message2;
  }
};

TEST_F(BorderStringTest, TheFormsOfStyleColourWidthsAndMargins) {
  Border solid;
  EXPECT_EQ(" border-style:solid;border-width:1px;", border(solid, 0));
  // With css3 at 31 the four widths are written out even when they are equal.
  EXPECT_EQ(" border-style:solid;border-width: 1px 1px 1px 1px;", border(solid, 31));

  Border shadow;
  shadow.style = 0;
  shadow.flags = 0x0001;
  // Without css3 the shadow is imitated by a grey border whose right and bottom sides are 5 wider:
  // 1 + 5 = 6.
  EXPECT_EQ(" border-style:inset;border-color:rgb(211,211,211);border-width: 1px 6px 6px 1px;", border(shadow, 0));
  EXPECT_EQ(" border-style:inset;box-shadow: 6px 6px 4px #888888;border-width: 1px 1px 1px 1px;",
            border(shadow, 31));
  // Widths of 12 are not widened for the shadow, so all sides stay equal and the short form is
  // used.
  shadow.widths[0] = shadow.widths[1] = shadow.widths[2] = shadow.widths[3] = 12;
  EXPECT_EQ(" border-style:inset;border-color:rgb(211,211,211);border-width:12px;", border(shadow, 0));

  Border twoSides;
  twoSides.style = 2;
  // The record's order is top, left, bottom, right, while CSS wants top, right, bottom, left. A
  // side of width 0 also gets the style none.
  twoSides.widths[0] = 2;  // top, left, bottom, right
  twoSides.widths[1] = 0;
  twoSides.widths[2] = 2;
  twoSides.widths[3] = 0;
  EXPECT_EQ(" border-style:double none double none;border-width: 2px 0px 2px 0px;", border(twoSides, 0));

  Border coloured;
  coloured.style = 8;
  coloured.rgb = true;
  coloured.red = 10;
  coloured.green = 20;
  coloured.blue = 30;
  coloured.outer[0] = coloured.outer[1] = coloured.outer[2] = coloured.outer[3] = 5;
  EXPECT_EQ(" border-style:dashed;border-color:rgb(10,20,30);border-width:1px;margin:5px;", border(coloured, 0));
  // Index 1 is the left side, which CSS puts last, and index 3 is the right side, which it puts
  // second. Unequal sides need the long form.
  coloured.outer[1] = 0;
  coloured.inner[3] = 2;
  EXPECT_EQ(" border-style:dashed;border-color:rgb(10,20,30);border-width:1px;margin: 5px 5px 5px 0px;"
            "padding: 0px 2px 0px 0px;",
            border(coloured, 0));

  // Without a border record the call still succeeds and leaves a single blank.
  EXPECT_EQ(NOERROR, CalculateXMLBorderString(nullptr, r, 0));
  EXPECT_STREQ(" ", session->message2);
}

}  // namespace
}  // namespace render_table_helpers_test
}  // namespace qxrender
