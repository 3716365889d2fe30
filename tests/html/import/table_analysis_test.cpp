// The table analysis: row and column counts, span placement, the cell
// finder, column widths, the neighbour cells, and the grid's limits.
#include <cstring>
#include <deque>
#include <string>

#include "tests/html/import/table_fixture.h"

namespace qximport {
namespace import_table_analysis_test {
namespace {

std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST_F(TableTest, CountsRowsAndColumns) {
  struct Case {
    const char* markup;
    int rows, columns;
  } cases[] = {
      // A row whose cells all span two rows, then a row of one empty cell:
      // the second row is absorbed.
      {"<table><tr><td rowspan=2>a</td><td rowspan=2>b</td></tr><tr><td></td></tr></table>", 2, 2},
      // A colspan of 0 counts one column.
      {"<table><tr><td colspan=0>a</td><td>b</td></tr></table>", 1, 2},
      {"<table><tr><td colspan=3>a</td></tr><tr><td>b</td></tr></table>", 2, 3},
      // Rows of a thead and a tbody both count.
      {"<table><thead><tr><td>h</td></tr></thead><tbody><tr><td>x</td><td>y</td></tr></tbody></table>", 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    TearDown();
    SetUp();
    measure(std::string("<html><body>") + c.markup + "</body></html>");
    EXPECT_EQ(c.rows, rows);
    EXPECT_EQ(c.columns, columns);
  }
}

TEST_F(TableTest, ATableWithoutRowsHasNoRowsAndOneColumn) {
  CountParsedRowsAndColumns(import, nullptr, &rows, &columns);
  EXPECT_EQ(0, rows);
  EXPECT_EQ(1, columns);
}

TEST_F(TableTest, ColspanZeroIsASpanOfOne) {
  measure("<body><table><tr><td colspan=0>a</td><td>b</td></tr></table></body>");
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(0, grid().cell_flags[0][c]);
    EXPECT_EQ(0, grid().column_span[0][c]);
  }
}

TEST_F(TableTest, SpanAreaAtTheTopLeftOfThreeByThree) {
  _node* table = measure(
      "<body><table><tr><td colspan=2 rowspan=2>A</td><td>B</td></tr><tr><td>C</td></tr>"
      "<tr><td>D</td><td>E</td><td>F</td></tr></table></body>");
  ASSERT_NE(nullptr, table);
  EXPECT_EQ(3, rows);
  EXPECT_EQ(3, columns);
  EXPECT_EQ(CELL_SPAN_ORIGIN | CELL_MERGED_DOWN, grid().cell_flags[0][0]);
  EXPECT_EQ(CELL_MERGED_DOWN, grid().cell_flags[0][1]);
  // Row 1's first two positions are covered by the span from row 0.
  EXPECT_EQ(CELL_MERGED_RIGHT | CELL_COVERED_ABOVE, grid().cell_flags[1][0]);
  EXPECT_EQ(CELL_COVERED_ABOVE, grid().cell_flags[1][1]);
  EXPECT_EQ(0, grid().cell_flags[1][2]);
  EXPECT_EQ(2, grid().column_span[1][1]);
  EXPECT_EQ(2, grid().row_span[1][1]);
  BYTE row = 99, column = 99;
  EXPECT_EQ(nullptr, FindRelevantTableCell(element("td", 0), import, &row, &column, 0, 0));
  EXPECT_EQ(1, row);
  EXPECT_EQ(1, column);
  // Every other cell at the position a browser gives it: B after the span
  // in its row, C past the covered positions of row 1, D to F in row 2.
  const struct {
    int td;
    BYTE row, column;
  } places[] = {{1, 0, 2}, {2, 1, 2}, {3, 2, 0}, {4, 2, 1}, {5, 2, 2}};
  for (const auto& p : places) {
    SCOPED_TRACE(p.td);
    FindRelevantTableCell(element("td", p.td), import, &row, &column, 0, 0);
    EXPECT_EQ(p.row, row);
    EXPECT_EQ(p.column, column);
  }
}

TEST_F(TableTest, CellsAfterRowSpansTakeThePositionsTheSpansLeaveFree) {
  // A rowspan in the middle column and a colspan+rowspan area further down.
  measure("<body><table><tr><td>a</td><td rowspan=3>b</td><td>c</td></tr><tr><td>d</td><td>e</td></tr>"
          "<tr><td colspan=1>f</td><td>g</td></tr><tr><td colspan=2 rowspan=2>h</td><td>i</td></tr>"
          "<tr><td>j</td></tr></table></body>");
  const struct {
    int td;
    BYTE row, column;
  } places[] = {{0, 0, 0}, {1, 2, 1}, {2, 0, 2}, {3, 1, 0}, {4, 1, 2}, {5, 2, 0},
                {6, 2, 2}, {7, 4, 1}, {8, 3, 2}, {9, 4, 2}};
  BYTE row = 99, column = 99;
  for (const auto& p : places) {
    SCOPED_TRACE(p.td);
    FindRelevantTableCell(element("td", p.td), import, &row, &column, 0, 0);
    EXPECT_EQ(p.row, row);
    EXPECT_EQ(p.column, column);
  }
}

TEST_F(TableTest, CellFinderPositions) {
  struct Case {
    const char* markup;
    int td; /* which td */
    int row, column;
  } cases[] = {
      // A rowspan at (0,0) moves the next row's first cell to column 1.
      {"<table><tr><td rowspan=2>A</td><td>B</td></tr><tr><td>C</td></tr></table>", 2, 1, 1},
      {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>", 3, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    TearDown();
    SetUp();
    measure(std::string("<body>") + c.markup + "</body>");
    BYTE row = 99, column = 99;
    FindRelevantTableCell(element("td", c.td), import, &row, &column, 0, 0);
    EXPECT_EQ(c.row, row);
    EXPECT_EQ(c.column, column);
  }
}

/* A tree built by hand: the cleaner keeps no row groups, but the analysis
 * is asked about any tree. */
class HandTree {
 public:
  _node* add(const char* name, _tagdef* tag, _node* parent) {
    nodes_.emplace_back();
    _node* n = &nodes_.back();
    n->name = const_cast<char*>(name);
    n->type = type_start;
    n->tag = tag;
    n->parent = parent;
    if (parent != nullptr) {
      n->prev = parent->last_child;
      if (parent->last_child != nullptr) parent->last_child->next = n;
      else parent->first_child = n;
      parent->last_child = n;
    }
    return n;
  }

 private:
  std::deque<_node> nodes_;
};

TEST_F(TableTest, ARowOfATbodyAfterATheadIsRowZeroOfItsGroup) {
  parse("<body><table><tr><td>x</td></tr></table></body>");  // the cleaner's tags
  HandTree t;
  _node* table = t.add("table", tag_table, nullptr);
  _node* thead = t.add("thead", tag_thead, table);
  t.add("td", tag_td, t.add("tr", tag_tr, thead));
  _node* tbody = t.add("tbody", tag_tbody, table);
  _node* cell = t.add("td", tag_td, t.add("tr", tag_tr, tbody));
  CountParsedRowsAndColumns(import, table->first_child, &rows, &columns);
  EXPECT_EQ(2, rows);
  import->table_level = 1;
  ClearTableLevel(import, 1);
  CheckParsedRowsAndColumnsForSpans(import, table->first_child);
  BYTE row = 99, column = 99;
  FindRelevantTableCell(cell, import, &row, &column, 0, 0);
  EXPECT_EQ(0, row);
  EXPECT_EQ(0, column);
}

TEST_F(TableTest, ColumnWidths) {
  struct Case {
    const char* markup;
    WORD first, second;
  } cases[] = {
      // Cells of 96 pixels in a 480-pixel table scale by 2.5.
      {"<table width=\"480\"><tr><td width=\"96\">a</td><td width=\"96\">b</td></tr></table>", 3600, 3600},
      // col elements for every column end the work before the scaling.
      {"<table width=\"480\"><colgroup><col width=\"96\"><col width=\"96\"></colgroup>"
       "<tr><td>a</td><td>b</td></tr></table>",
       1440, 1440},
      // Within 1 % of the table's width: kept.
      {"<table width=\"480\"><tr><td width=\"240\">a</td><td width=\"237\">b</td></tr></table>", 3600, 3555},
      // Percentages of the table's width; a table without a fixed width is
      // not scaled.
      {"<table width=\"50%\"><tr><td width=\"25%\">a</td><td width=\"25%\">b</td></tr></table>", 1800, 1800},
      // A cell with a colspan ends its row without completing it.
      {"<table><tr><td colspan=2 width=\"96\">a</td></tr><tr><td width=\"96\">b</td><td>c</td></tr></table>", 1440,
       3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    TearDown();
    SetUp();
    _node* table = measure(std::string("<body>") + c.markup + "</body>");
    ASSERT_NE(nullptr, table);
    widths()->table_width[1] = 7200;
    FindWidthsPerTable(import, table, columns);
    EXPECT_EQ(c.first, widths()->column_width[1][0]);
    EXPECT_EQ(c.second, widths()->column_width[1][1]);
    EXPECT_EQ(0, widths()->column_fixed[1][0]);
  }
}

TEST_F(TableTest, ColumnWidthSumDoesNotWrapAndZeroSumIsLeftAlone) {
  // Three columns of 30000 twips sum past 16 bits: scaled to 7200 together.
  _node* table = measure(
      "<body><table width=\"480\"><tr><td width=\"2000\">a</td><td width=\"2000\">b</td>"
      "<td width=\"2000\">c</td></tr></table></body>");
  ASSERT_NE(nullptr, table);
  widths()->table_width[1] = 7200;
  FindWidthsPerTable(import, table, columns);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(2400, widths()->column_width[1][c]) << c;

  TearDown();
  SetUp();
  table = measure(
      "<body><table width=\"480\"><tr><td width=\"0%\">a</td><td width=\"0%\">b</td></tr></table></body>");
  ASSERT_NE(nullptr, table);
  widths()->table_width[1] = 7200;
  FindWidthsPerTable(import, table, columns);
  EXPECT_EQ(0, widths()->column_width[1][0]);
  EXPECT_EQ(0, widths()->column_width[1][1]);
}

TEST_F(TableTest, WidthsAreKeptPerLevel) {
  _node* table = measure("<body><table><tr><td>a</td><td>b</td></tr></table></body>");
  widths()->table_width[1] = 8000;
  widths()->column_width[2][0] = 1234;
  FindWidthsPerTable(import, table, columns);
  EXPECT_EQ(4000, widths()->column_width[1][0]);
  EXPECT_EQ(1234, widths()->column_width[2][0]);
}

TEST_F(TableTest, NeighbourCells) {
  parse("<body><table><tr><td>a</td><td><b>b</b></td></tr><tr><td>c</td></tr></table></body>");
  _node* a = element("td", 0);
  _node* b = element("td", 1);
  _node* c = element("td", 2);
  _node* bold = element("b");
  EXPECT_EQ(nullptr, FindTDAbove(a));
  EXPECT_EQ(a, FindTDAbove(c));
  EXPECT_EQ(c, FindTDBelow(a));
  EXPECT_EQ(nullptr, FindTDBelow(b));  // the row below has one cell
  EXPECT_EQ(b, FindTDToRight(a));
  EXPECT_EQ(nullptr, FindTDToLeft(a));
  EXPECT_EQ(a, FindTDToLeft(b));
  EXPECT_EQ(nullptr, FindTDToRight(b));
  // A node inside the last cell: the cell itself.
  EXPECT_EQ(b, FindTDToRight(bold));
  EXPECT_EQ(nullptr, FindTDAbove(bold));
  EXPECT_EQ(nullptr, FindTDAbove(element("tr")));
}

TEST_F(TableTest, CellByPosition) {
  parse("<body><table><tr><td colspan=2>a</td><td>b</td></tr><tr><td>c</td></tr></table></body>");
  _node* table = element("table");
  EXPECT_EQ(element("td", 0), FindRelevantTDNode(table, nullptr, 1, 1));
  EXPECT_EQ(element("td", 0), FindRelevantTDNode(table, nullptr, 1, 2));
  EXPECT_EQ(element("td", 1), FindRelevantTDNode(table, nullptr, 1, 3));
  EXPECT_EQ(element("td", 2), FindRelevantTDNode(table, nullptr, 2, 1));
  EXPECT_EQ(nullptr, FindRelevantTDNode(table, nullptr, 2, 2));
  EXPECT_EQ(nullptr, FindRelevantTDNode(table, nullptr, 3, 1));
  EXPECT_EQ(nullptr, FindRelevantTDNode(element("td"), nullptr, 1, 1));
}

TEST_F(TableTest, GridLimits) {
  struct Case {
    std::string markup;
    int fits;
  } cases[] = {
      {"<table><tr>" + repeat("<td>x</td>", 64) + "</tr></table>", 1},
      {"<table><tr>" + repeat("<td>x</td>", 65) + "</tr></table>", 0},
      {"<table><tr>" + repeat("<td>x</td>", 1000) + "</tr></table>", 0},
      {"<table>" + repeat("<tr><td>x</td></tr>", 255) + "</table>", 1},
      {"<table>" + repeat("<tr><td>x</td></tr>", 300) + "</table>", 0},
      // A huge colspan is clipped to the grid.
      {"<table><tr><td colspan=10000>x</td></tr></table>", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup.substr(0, 60));
    TearDown();
    SetUp();
    _node* table = measure("<body>" + c.markup + "</body>");
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(c.fits, TableFitsImportGrid(import, firstOf(table)));
  }
}

TEST_F(TableTest, CountsStopAtTheirLimitInsteadOfWrapping) {
  measure("<body><table><tr>" + repeat("<td>x</td>", 300) + "</tr></table></body>");
  EXPECT_EQ(255, columns);
  TearDown();
  SetUp();
  measure("<body><table>" + repeat("<tr><td>x</td></tr>", 300) + "</table></body>");
  EXPECT_EQ(255, rows);
}

TEST_F(TableTest, HugeSpansStayInsideTheGrid) {
  _node* table = measure("<body><table><tr><td>a</td><td colspan=\"10000\" rowspan=\"00002\">b</td></tr>"
                         "<tr><td>c</td></tr></table></body>");
  ASSERT_NE(nullptr, table);
  EXPECT_EQ(64, columns);
  EXPECT_EQ(63, grid().column_span[1][63]);
  EXPECT_EQ(2, grid().row_span[1][63]);
  EXPECT_EQ(CELL_SPAN_ORIGIN | CELL_MERGED_DOWN, grid().cell_flags[0][1]);
  // A row span past the grid's rows is clipped to them.
  _attval* span = FindAttr(element("td", 1), "rowspan");
  ASSERT_NE(nullptr, span);
  strcpy(span->value, "10000");
  ClearTableLevel(import, 1);
  CheckParsedRowsAndColumnsForSpans(import, table->first_child);
  EXPECT_EQ(255, grid().row_span[254][63]);
  EXPECT_EQ(63, grid().column_span[254][63]);
  EXPECT_EQ(CELL_MERGED_DOWN | CELL_COVERED_ABOVE, grid().cell_flags[253][63]);
  EXPECT_EQ(0, grid().cell_flags[255][63]);
  BYTE row = 0, column = 0;
  FindRelevantTableCell(element("td", 1), import, &row, &column, 0, 0);
  EXPECT_EQ(254, row);
  EXPECT_EQ(63, column);
}

}  // namespace
}  // namespace import_table_analysis_test
}  // namespace qximport
