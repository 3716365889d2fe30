/*
 * Tests of table rows and cells and of tabbed and caption tables as the
 * stream walker renders them: covered rows and spans, header and body
 * sections, data tables, cell backgrounds, colours and empty cells, the
 * tab strip, tab and caption header rows and the rows' display styles.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/render/table_markup.h"
#include "engine/render/xmltable.h"
#include "engine/render/xmltablecells.h"
#include "engine/session/qxtext.h"
#include "platform/standin/addin.h"
#include "platform/standin/nsfnote.h"
#include "qxplenimar/collection.h"
#include "support/design_notes.h"
#include "table_fixture.h"

namespace render_table_cells_test {

namespace {

using qxcdkit::Cell;
using qxcdkit::HostImage;
using qxcdkit::Pab;
using qxcdkit::PreTable;
using qxcdkit::RecordBuilder;

size_t count(const std::string& text, const std::string& what) { return qxrender::countOf(text, what); }

// The defaults give an uncovered cell of one row and one column with no flags. Row and column are
// bytes, as in the cell record, so callers cast their loop counters and a row past 255 has to be
// wrapped by the caller.
Cell cell(BYTE row, BYTE column, BYTE flags = 0, BYTE rowSpan = 1, BYTE columnSpan = 1) {
  return qxrender::tableCell(row, column, flags, rowSpan, columnSpan);
}

/* A cell background resource (a named image resource) with its name. */
HostImage backgroundResource(const std::string& name, DWORD flags = 0) {
  // Builds the record as the fixed part, eight zero bytes and then the name. The name has no NUL
  // after it, so its extent comes from CDRESOURCE_LENGTH1 alone, which counts the name and not the
  // eight bytes before it.
  HostImage r(SIG_CDRESOURCE_FF78, CDRESOURCE_SIZE);
  r.u32(CDRESOURCE_FLAGS, flags);
  r.u16(CDRESOURCE_TYPE, CDRESOURCE_TYPE_NAMEDELEMENT).u16(CDRESOURCE_CLASS, 19).u16(CDRESOURCE_LENGTH1,
                                                                                        (WORD)name.size());
  const BYTE replica[8] = {};
  r.append(replica, sizeof replica).append(name);
  return r;
}

class TableCellsTest : public qxrender::TableRenderFixture {
 protected:
  // Starts the chain of a test with the definition of paragraph style 1. It has to come before any
  // content, because content() refers to style 1 by its number.
  static RecordBuilder body() {
    RecordBuilder b;
    Pab p;
    p.id = 1;
    b.pabDefinition(p);
    return b;
  }
  static void content(RecordBuilder& b, const std::string& text) { b.pabReference(1).text(text).paragraph(); }
  /* A table of rows x columns plain cells holding "r<row>c<column>". */
  static void grid(RecordBuilder& b, int rows, int columns) {
    // Cells are added row by row, the order in which the walker meets them in a table. grid(b, 2,
    // 2) gives r0c0, r0c1, r1c0, r1c1, each cell record followed at once by its own content.
    for (int row = 0; row < rows; ++row)
      for (int column = 0; column < columns; ++column) {
        b.cell(cell((BYTE)row, (BYTE)column));
        content(b, "r" + std::to_string(row) + "c" + std::to_string(column));
      }
  }
};

/* ---- rows and cells ---- */

TEST_F(TableCellsTest, ARowWhoseCellsAreAllCoveredIsAnEmptyRow) {
  // The chain holds the covered cells in row 0 and the two anchors, each two rows high, in row 1.
  // The page turns this round: the anchors appear in the first row written and the row left
  // without cells comes after them.
  RecordBuilder b = body();
  b.tableBegin();
  b.cell(cell(0, 0, 0x08));
  b.cell(cell(0, 1, 0x08));
  b.cell(cell(1, 0, 0, 2, 1));
  content(b, "A");
  b.cell(cell(1, 1, 0, 2, 1));
  content(b, "B");
  b.tableEnd();
  const std::string html = walk(b);
  EXPECT_EQ(2u, count(html, "<td")) << html;
  EXPECT_EQ(2u, count(html, "rowspan='2'")) << html;
  // The second row is written although it has no cell of its own. Without it the table would have
  // one row while both cells claim rowspan='2'.
  EXPECT_NE(std::string::npos, html.find("</tr><tr></tr></table>")) << html;
  EXPECT_LT(html.find("A"), html.find("B"));
  EXPECT_EQ(0, r->table_depth);
}

TEST_F(TableCellsTest, ATwoByTwoSpanRendersOnceAtItsTopLeftWithTheAnchorsContent) {
  // The table is two rows by three columns. The anchor is the record at row 1, column 1, and
  // covers columns 0 and 1 of both rows, so three of the six cell records carry no content and
  // must give no cell tag.
  RecordBuilder b = body();
  b.tableBegin();
  // Cells above the anchor's row are covered vertically, those beside it
  // horizontally.
  b.cell(cell(0, 0, 0x08));
  b.cell(cell(0, 1, 0x08));
  b.cell(cell(0, 2));
  content(b, "right");
  b.cell(cell(1, 0, 0x04));
  b.cell(cell(1, 1, 0, 2, 2));
  content(b, "anchor");
  b.cell(cell(1, 2));
  content(b, "below");
  b.tableEnd();
  const std::string html = walk(b);
  EXPECT_EQ(3u, count(html, "<td")) << html;
  EXPECT_EQ(1u, count(html, "colspan='2' rowspan='2'")) << html;
  EXPECT_EQ(1u, count(html, "anchor")) << html;
  const size_t span = html.find("rowspan='2'");
  EXPECT_LT(span, html.find("anchor"));
  // In the chain "right" is recorded in row 0, before the anchor in row 1. The page must reverse
  // them, because the span starts at column 0 of the first row, to the left of "right".
  EXPECT_LT(html.find("anchor"), html.find("right")) << "the span stands first in its row";
  EXPECT_LT(html.find("right"), html.find("below"));
  EXPECT_EQ(2u, count(html, "<tr")) << html;
}

TEST_F(TableCellsTest, RowsPastTheTwoHundredFiftySixthCloseTheirCellsAndRows) {
  // A cell's row is a byte: the 257th row is numbered 0 again, and its first
  // cell is not the table's first.
  RecordBuilder b = body();
  b.tableBegin();
  // Rows 0 to 255 keep their number, while 256 and 257 come out as 0 and 1. The text keeps the
  // full count, so r256x can be told apart from r0x although both cells say row 0.
  for (int row = 0; row < 258; ++row) {
    b.cell(cell((BYTE)(row % 256), 0));
    content(b, "r" + std::to_string(row) + "x");
  }
  b.tableEnd();
  const std::string html = walk(b);
  EXPECT_EQ(258u, count(html, "<tr")) << html;
  EXPECT_EQ(258u, count(html, "</tr>"));
  EXPECT_EQ(258u, count(html, "<td"));
  EXPECT_EQ(258u, count(html, "</td>"));
  const size_t last = html.find("r255x"), wrapped = html.find("r256x");
  ASSERT_NE(std::string::npos, wrapped);
  // Looks only at the markup between the last row before the wrap and the first after it. The step
  // from row 255 to row 0 is a change of row like any other, so the cell and row must close and a
  // new row must open there.
  EXPECT_NE(std::string::npos, html.substr(last, wrapped - last).find("</td></tr><tr"));
  EXPECT_NE(std::string::npos, html.find("r257x</span></div></td></tr></table>")) << html.substr(html.size() - 200);
  EXPECT_EQ(0, r->table_depth);
}

TEST_F(TableCellsTest, TarvoTheadOpensTheHeadAndTheFirstPlainRowClosesIt) {
  RecordBuilder b = body();
  b.tableBegin();
  // The attribute goes in the last of the five strings, after the empty ones. Only the cell of row
  // 0 carries it, so rows 1 and 2 are plain and the head has to end between row 0 and row 1.
  b.cell(cell(0, 0)).cellIdName("", "", "", "", "TarvoTHEAD=Yes");
  content(b, "head");
  b.cell(cell(1, 0));
  content(b, "rowone");
  b.cell(cell(2, 0));
  content(b, "rowtwo");
  b.tableEnd();
  const std::string html = walk(b);
  EXPECT_EQ(1u, count(html, "<thead><tr")) << html;
  // Closing the head also opens a body section, and that happens once: row 2 is plain too but must
  // not open a second one. The body is then closed together with the table.
  EXPECT_EQ(1u, count(html, "</tr></thead><tbody><tr")) << html;
  EXPECT_LT(html.find("head"), html.find("</thead>"));
  EXPECT_LT(html.find("</thead>"), html.find("rowone"));
  EXPECT_NE(std::string::npos, html.find("</tbody></table>")) << html;
  // The attribute steers the walker and must not itself reach the page.
  EXPECT_EQ(std::string::npos, html.find("Tarvo")) << html;
}

TEST_F(TableCellsTest, ACellsOwnStyleOfAnyLengthIsWrittenWhole) {
  // Short styles and ones past the small copy the cell writes them from.
  for (const size_t length : {20u, 100u, 505u, 510u, 511u, 512u, 2000u}) {
    // Each filler declaration is named by the length reached so far, so no two are alike and a
    // lost or repeated piece would show. For length 20 the text grows from 10 to 16 to 22 bytes
    // and is cut to "color:red;x10:1;x16:".
    std::string style = "color:red;";
    while (style.size() < length) style += "x" + std::to_string(style.size()) + ":1;";
    style.resize(length);
    if (style.back() == ';') style.back() = 'z';  // the writer adds the ';'
    RecordBuilder b = body();
    b.tableBegin();
    b.cell(cell(0, 0)).cellIdName("", "", style);
    content(b, "styled");
    b.tableEnd();
    // The output gathers over several walks in one test. It is emptied before each length, so that
    // the count of one below is for this cell alone.
    clearOut();
    const std::string html = walk(b);
    const size_t at = html.find(style + ";");
    ASSERT_NE(std::string::npos, at) << length << ": " << html;
    EXPECT_LT(at, html.find("styled")) << length;
    // The style must appear once, not a second time from a partial copy or a repeated attribute.
    EXPECT_EQ(1u, count(html, style)) << length;
  }
}

TEST_F(TableCellsTest, ACellsStyleIsCutAtTheRoomOfTheStyleText) {
  // The author's style and what the cell adds share 4,095 bytes; an id and
  // a class are written before the width.
  for (const size_t length : {4080u, 4094u, 4095u, 4096u, 6000u}) {
    std::string style;
    while (style.size() < length) style += "p" + std::to_string(style.size()) + ":1;";
    style.resize(length);
    if (style.back() == ';') style.back() = 'z';
    RecordBuilder b = body();
    b.tableBegin();
    // The id and the class are given as well, so that the tag shows their place before the width
    // and that they take nothing from the room of the style.
    b.cell(cell(0, 0)).cellIdName("cellid", "cellclass", style);
    content(b, "styled");
    b.tableEnd();
    clearOut();
    const std::string html = walk(b);
    const size_t tag = html.find("<td id=\"cellid\" class=\"cellclass\" width=");
    ASSERT_NE(std::string::npos, tag) << length << ": " << html.substr(0, 200);
    const size_t open = html.find(" style=\"", tag);
    ASSERT_NE(std::string::npos, open) << length;
    // The style is the last attribute, so the quote and the bracket after it end both the value
    // and the tag. The generated declarations contain neither character.
    const size_t close = html.find("\">", open);
    ASSERT_NE(std::string::npos, close) << length;
    // Eight is the length of the text searched for above: a space, "style=" and the opening quote.
    const std::string value = html.substr(open + 8, close - open - 8);
    // The value is full at each length tried. With 4080 bytes the separator takes one more and the
    // cell's own declarations are cut to the remaining 14. With 4095 or more nothing of the cell's
    // own fits.
    EXPECT_EQ(4095u, value.size()) << length;
    const size_t kept = std::min<size_t>(style.size(), 4095);
    EXPECT_EQ(style.substr(0, kept), value.substr(0, kept)) << length;
    // The separator needs a byte after the author's text. At 4094 it is the last byte of the
    // value, and from 4095 on there is no room for it.
    if (style.size() < 4095) EXPECT_EQ(';', value[style.size()]) << length;
    EXPECT_LT(close, html.find("styled")) << length;
  }
}

TEST_F(TableCellsTest, DataTableOneMakesFirstRowHeadersWithIdsAndLaterCellsNameThem) {
  RecordBuilder b = body();
  // The attribute belongs to the table, not to a cell, so its record stands before the table's
  // begin.
  b.idName("", "", "", "", "TarvoDataTable=1").tableBegin();
  grid(b, 2, 2);
  b.tableEnd();
  const std::string html = walk(b);
  // The search text would also match "<thead", so a count of two shows both header cells and that
  // no head section was opened for them.
  EXPECT_EQ(2u, count(html, "<th")) << html;
  EXPECT_NE(std::string::npos, html.find(" id='c1'")) << html;
  EXPECT_NE(std::string::npos, html.find(" id='c2'")) << html;
  EXPECT_NE(std::string::npos, html.find(" headers='c1'")) << html;
  EXPECT_NE(std::string::npos, html.find(" headers='c2'")) << html;
  // The headers attribute refers to a cell by its id, and both ids are written in the first row,
  // before a cell of the second row names them.
  EXPECT_LT(html.find("id='c2'"), html.find("headers='c1'"));
  EXPECT_EQ(2u, count(html, "</th>")) << html;
}

TEST_F(TableCellsTest, AColumnTargetWritesNoRowTags) {
  RecordBuilder b = body();
  b.tableBegin();
  grid(b, 2, 1);
  b.tableEnd();
  // The walk is spelled out as load and ProcessXMLStream here, so that the target type can be set
  // between the two.
  load(b);
  r->target_type = 6;
  EXPECT_EQ(NOERROR, ProcessXMLStream(r, 0, 0, 0));
  const std::string html = out();
  EXPECT_EQ(0u, count(html, "<tr")) << html;
  // The cells themselves are still written, one for each of the two rows; only the row tags are
  // left out.
  EXPECT_EQ(2u, count(html, "<td")) << html;
}

TEST_F(TableCellsTest, AlternatingRowColoursGiveOddRowsColourOne) {
  PreTable pre;
  pre.rows = 6;
  pre.bodyColor = 0x000000FF;   // colour 1: red
  pre.tableColor = 0x0000FF00;  // colour 2: green
  qxcdkit::Table table;
  table.flags = 0x0800;
  RecordBuilder b = body();
  b.preTable(pre).table(table);
  grid(b, 6, 1);
  b.tableEnd();
  const std::string html = walk(b);
  std::vector<std::string> colours;
  // Collects the colours in page order. Nine is the length of the search text up to and including
  // the quote, and seven is the length of a colour such as "#00ff00". The search resumes one
  // character on, so a match is not found twice.
  for (size_t at = html.find("bgcolor=\""); at != std::string::npos; at = html.find("bgcolor=\"", at + 1))
    colours.push_back(html.substr(at + 9, 7));
  // Rows count from 0 here. Rows 0, 2 and 4 take the table colour, green, and rows 1, 3 and 5 take
  // the body colour, red.
  const std::vector<std::string> expected = {"#00ff00", "#ff0000", "#00ff00", "#ff0000", "#00ff00", "#ff0000"};
  EXPECT_EQ(expected, colours) << html;
}

TEST_F(TableCellsTest, AnEmptyCellGetsABreakBeforeItsEnd) {
  RecordBuilder b = body();
  b.tableBegin();
  // This cell is followed directly by the next cell record, so nothing is written between its
  // start and its end. The second cell has content and serves as the contrast: it must not get a
  // break.
  b.cell(cell(0, 0));
  b.cell(cell(0, 1));
  content(b, "full");
  b.tableEnd();
  const std::string html = walk(b);
  EXPECT_EQ(1u, count(html, "<br></td>")) << html;
  EXPECT_LT(html.find("<br></td>"), html.find("full"));
  // The same chain is walked again with the filling turned off, so the option is the only
  // difference between the two pages.
  options("FillEmptyTableCells=No");
  clearOut();
  const std::string without = walk(b);
  EXPECT_EQ(0u, count(without, "<br></td>")) << without;
}

TEST_F(TableCellsTest, CellWidthsAndAutomaticIds) {
  options("AutoTag=All");
  RecordBuilder b = body();
  b.tableBegin();
  grid(b, 1, 2);
  b.tableEnd();
  const std::string html = walk(b);
  // The ids count the table, row and column from 1, while cell records count from 0. The record at
  // row 0, column 1 becomes tbl1_r1_c2.
  EXPECT_NE(std::string::npos, html.find("<tr id='tbl1_r1'>")) << html;
  EXPECT_NE(std::string::npos, html.find(" id='tbl1_r1_c2'")) << html;
  EXPECT_NE(std::string::npos, html.find(" width='95'")) << "96 pixels less the left border: " << html;
}

/* The spacing of a table is its cells' padding, each table its own, when
 * tables of other spacings come between. */
TEST_F(TableCellsTest, EachTablesCellsGetThePaddingOfItsOwnSpacing) {
  struct Spacing {
    WORD horizontal, vertical;
    const char* padding;
  };
  // The spacing is in units of 1440 to the inch, and the vertical value is written first. A
  // horizontal 144 and a vertical 72 give 72/1440 = 0.05 and 144/1440 = 0.1, hence "0.0500in
  // 0.1000in". The third entry checks that a zero is still stated.
  const Spacing kSpacings[] = {{144, 72, "padding: 0.0500in 0.1000in; "},
                               {72, 144, "padding: 0.1000in 0.0500in; "},
                               {144, 0, "padding: 0.0000in 0.1000in; "}};
  RecordBuilder b = body();
  // The order returns to spacing 0 after another one, repeats spacing 2 in direct succession and
  // ends on spacing 1. A padding kept from an earlier table, or kept by table count, would show as
  // a mismatch.
  const int order[] = {0, 1, 0, 2, 2, 1};
  for (const int which : order) {
    qxcdkit::Table t;
    t.horizontalSpace = kSpacings[which].horizontal;
    t.verticalSpace = kSpacings[which].vertical;
    b.table(t);
    grid(b, 1, 2);
    b.tableEnd().pabReference(1).text("between").paragraph();
  }
  const std::string html = walk(b);
  size_t at = 0;
  for (const int which : order) {
    for (int cellOfTable = 0; cellOfTable < 2; ++cellOfTable) {
      // The position moves through the page with the loops, so the paddings are compared in the
      // order of tables and cells. Six tables of two cells give twelve, and the check after the
      // loops rules out a thirteenth.
      at = html.find("padding: ", at);
      ASSERT_NE(std::string::npos, at) << html;
      EXPECT_EQ(kSpacings[which].padding, html.substr(at, strlen(kSpacings[which].padding))) << html;
      ++at;
    }
  }
  EXPECT_EQ(std::string::npos, html.find("padding: ", at)) << html;
}

/* findInCell and the one pass of readCellRecords against a plain search
 * with the table tests of xmltable.h, from every record of random chains of
 * cells, nested tables (some not ended), colours, ID names, data flags,
 * background images, runs and paragraphs. */
TEST_F(TableCellsTest, TheCellSearchesFindWhatAPlainSearchOfTheCellFinds) {
  // The reference search starts at the record after the one given and ends at the next cell or
  // table end. The test is a parameter, so the same walk serves signatures, backgrounds and header
  // flags.
  const auto plainSearch = [this](record_storage* cell, auto matches) -> record_storage* {
    for (record_storage* n = cell != nullptr ? NextReadableRecord(cell) : nullptr; n != nullptr;
         n = NextReadableRecord(n)) {
      if (XMLIsTableBegin(n)) {
        // A nested table is stepped over as a whole: n becomes its end record and the loop goes on
        // after that, so its cells neither match nor end the search. A nested table without an end
        // takes in the rest of the chain, and nothing can be found.
        n = MatchingTableEnd(r, n);
        if (n == nullptr) return nullptr;
      } else if (XMLIsTableEnd(n) || XMLIsTableCell(n)) {
        return nullptr;
      } else if (matches(n)) {
        return n;
      }
    }
    return nullptr;
  };
  const auto bySignature = [&](record_storage* cell, WORD signature) {
    return plainSearch(cell, [signature](const record_storage* n) { return n->signature == signature; });
  };
  const WORD kSought[] = {SIG_CDTABLECELL_COLOR, SIG_CDTABLECELL_IDNAME, SIG_CDTEXT, SIG_CDPARAGRAPH,
                          SIG_CDPABREFERENCE};
  // The fixed seed makes the chains repeat from run to run, so the chain number in a failure
  // message can be looked up again.
  std::mt19937 random(20261216);
  size_t found = 0, compared = 0, headers = 0, backgrounds = 0;
  for (int chain = 0; chain < 150; ++chain) {
    RecordBuilder b = body();
    // Gives 5 to 44 records. Begins and ends are drawn independently, so a chain may hold tables
    // that are not ended and ends that have no begin.
    const int records = 5 + (int)(random() % 40);
    for (int i = 0; i < records; ++i) {
      switch (random() % 15) {
        case 0: b.tableBegin(); break;
        case 1: b.tableBegin(0, 0, SIG_CDNESTEDTABLEBEGIN); break;
        case 2:
        // Two of the fifteen draws lead here, so plain cells come up more often than the other
        // records and many searches end at a neighbouring cell.
        case 3: b.tableCell(0, (BYTE)(random() % 3)); break;
        case 4: b.tableCell(0, 0, 0, 1440, SIG_CDNESTEDTABLECELL); break;
        case 5: b.tableEnd(); break;
        case 6: b.tableEnd(SIG_CDNESTEDTABLEEND); break;
        case 7: b.cellColor(1, 2, 3); break;
        case 8: b.cellIdName("c" + std::to_string(i)); break;
        case 9: b.text("t"); break;
        case 10: b.paragraph(); break;
        case 11: b.pabReference(1); break;
        // Flags of no header, of a header, and of another element.
        case 12: b.cellDataFlags({0x0, (DWORD)(random() % 3)}, random() % 4 ? 131 : 128); break;
        case 13: b.record(backgroundResource(random() % 2 ? "bg" : "")); break;
        default: b.text("u"); break;
      }
    }
    load(b);
    // The searches start from each readable record, not just from cells, so starts inside nested
    // tables and on table ends are compared too. From the last record on, nothing can be found.
    for (record_storage* n = at(0); n != nullptr; n = NextReadableRecord(n)) {
      for (const WORD signature : kSought) {
        record_storage* expected = bySignature(n, signature);
        // Compares the record pointers, so a record of the right kind but from another cell does
        // not pass.
        ASSERT_EQ(expected, xmltablemarkup::findInCell(r, n, signature))
            << "chain " << chain << ", from record " << n->record_number << ", signature " << signature;
        found += expected != nullptr;
        ++compared;
      }
      const xmltablemarkup::CellRecords one = xmltablemarkup::readCellRecords(r, n);
      const std::string where = "chain " + std::to_string(chain) + ", from record " + std::to_string(n->record_number);
      EXPECT_EQ(bySignature(n, SIG_CDTABLECELL_IDNAME), one.idname) << where;
      EXPECT_EQ(bySignature(n, SIG_CDTABLECELL_COLOR), one.colour) << where;
      // The expected answer uses the code's own isBackgroundResource. This checks which record is
      // found, and leaves open what counts as a background.
      record_storage* background = plainSearch(n, xmltablemarkup::isBackgroundResource);
      EXPECT_EQ(background, one.background) << where;
      // A record whose flags come out as 0 does not match, so the search goes on past it to a
      // later one in the same cell that does mark a header.
      record_storage* header = plainSearch(n, [](const record_storage* m) { return XMLCellHeaderFlagsOf(m) != 0; });
      const DWORD flags = header != nullptr ? XMLCellHeaderFlagsOf(header) : 0;
      EXPECT_EQ(flags, one.headerFlags) << where;
      // CellIsHeader is given the record after the start, not the start itself. From the last
      // record of a chain that is null, and the answer must then be 0.
      EXPECT_EQ(flags, CellIsHeader(r, NextReadableRecord(n))) << where;
      headers += flags != 0;
      backgrounds += background != nullptr;
    }
  }
  // The chains hold both answers often.
  EXPECT_GT(found, compared / 10);
  EXPECT_LT(found, compared - compared / 10);
  EXPECT_GT(headers, 100u);
  EXPECT_GT(backgrounds, 100u);
}

TEST_F(TableCellsTest, ACellBorderPastTheHeadsTwentyKeysGetsItsOwnDeclarations) {
  RecordBuilder b = body();
  b.tableBegin();
  for (int i = 0; i < 21; ++i) {
    Cell c = cell(0, (BYTE)i);
    // The values run from 1 to 21. The first, 1, sets the left border alone, and the last, 21 or
    // 0x15, is 0x10 + 0x04 + 0x01: top, right and left, with no bottom.
    c.border = (BYTE)(i + 1);  // each cell a different combination
    b.cell(c);
    content(b, "c");
  }
  b.tableEnd();
  const std::string html = walk(b);
  EXPECT_NE(std::string::npos, html.find("style=\"border-top:none; border-left:1px solid black; border-right:none; "
                                         "border-bottom:none;\""))
      << html;
  // The twenty-first: left, right and top 1, bottom 0.
  EXPECT_NE(std::string::npos, html.find("style=\"border-top:1px solid black; border-left:1px solid black; "
                                         "border-right: 1px solid black; border-bottom:none;\""))
      << html;
  // Each cell carries its declarations in its own style, so the head must define no border
  // classes.
  EXPECT_EQ(std::string::npos, html.find("td.brdr")) << html;
}

TEST_F(TableCellsTest, WithoutInlineStylesCellsNameBorderClassesThatTheHeadDefines) {
  options("MoveStylesInline=No");
  RecordBuilder b = body();
  Cell c = cell(0, 0);
  c.border = 0x15;  // no bottom border: the cells are not all single
  b.tableBegin().cell(c);
  content(b, "x");
  b.tableEnd();
  const std::string html = walk(b);
  // The first digit of the class name is the top width and the third the bottom width. 0x15 has no
  // bottom border, which gives the 0 in 1101.
  EXPECT_NE(std::string::npos, html.find("td.brdr1101 {border-top:1px solid black; border-left:1px solid black; "
                                         "border-right: 1px solid black; border-bottom:none}"))
      << html;
  // The rule must stand inside the head's style element, so that the class the cell names is
  // defined.
  EXPECT_LT(html.find("td.brdr1101"), html.find("</style>")) << html;
  EXPECT_NE(std::string::npos, html.find(" class='brdr1101'")) << html;
}

/* A top border of 10 and one of 1 share the first four digits of their
 * keys ("10000" and "1000"): each cell still gets its own widths, inline
 * and as a class the head defines. */
TEST_F(TableCellsTest, BorderKeysThatShareTheirFirstDigitsKeepTheirOwnWidths) {
  for (const char* props : {"", "MoveStylesInline=No"}) {
    options(props);
    RecordBuilder b = body();
    Cell thin = cell(0, 0);
    thin.border = 0x10;  // top 1, the rest 0
    Cell wide = cell(0, 1);
    wide.flags = 0x02;  // the newer border word
    // In the older byte the right border starts at 0x04 and the top at 0x10, so a side has two
    // bits and cannot hold 10. The newer word has the room, and the flag set above makes the cell
    // use it.
    wide.borderV42 = 10 << 8;  // top 10, the rest 0
    b.tableBegin().cell(thin);
    content(b, "thin");
    b.cell(wide);
    content(b, "wide");
    b.tableEnd();
    const std::string html = walk(b);
    const std::string wideDeclarations = "border-top:10px solid black; border-left:none; border-right:none; "
                                         "border-bottom:none";
    const std::string thinDeclarations = "border-top:1px solid black; border-left:none; border-right:none; "
                                         "border-bottom:none";
    if (props[0] == '\0') {
      EXPECT_NE(std::string::npos, html.find("style=\"" + thinDeclarations + ";\"")) << html;
      EXPECT_NE(std::string::npos, html.find("style=\"" + wideDeclarations + ";\"")) << html;
    } else {
      // The widths are written into the key as decimal digits, so keys differ in length: top 1
      // gives 1000 and top 10 gives 10000. A comparison of four digits would take them for the
      // same key and give both cells one width.
      EXPECT_NE(std::string::npos, html.find("td.brdr1000 {" + thinDeclarations + "}")) << html;
      EXPECT_NE(std::string::npos, html.find("td.brdr10000 {" + wideDeclarations + "}")) << html;
      EXPECT_NE(std::string::npos, html.find(" class='brdr1000'")) << html;
      EXPECT_NE(std::string::npos, html.find(" class='brdr10000'")) << html;
    }
  }
}

/* ---- cell backgrounds ---- */

TEST_F(TableCellsTest, ABackgroundNameLosesItsTailAtTheBarAndItsBackslashes) {
  RecordBuilder b = body();
  b.tableBegin().cell(cell(0, 0));
  // The resource record must stand between the cell record and the next cell, since that is the
  // range searched for a background. The name a\b|c is cut at the bar to a\b, and the backslash
  // then becomes an underscore: a_b.
  b.record(backgroundResource("a\\b|c")).cellBackground(4);
  content(b, "x");
  b.tableEnd();
  const std::string html = walk(b);
  EXPECT_NE(std::string::npos, html.find("background-image: url(a_b);background-repeat:repeat;"
                                         "background-position:left top;"))
      << html;
  EXPECT_EQ(std::string::npos, html.find("|c")) << html;
}

TEST_F(TableCellsTest, BackgroundNamesCannotEndTheUrlOrTheAttribute) {
  options("CSSBorders=No");
  RecordBuilder b = body();
  b.tableBegin().cell(cell(0, 0));
  // The name holds an apostrophe, brackets and a semicolon, which could end the url() or the
  // declaration, and a double quote and angle brackets, which could end the attribute or start a
  // tag. Each becomes its percent code, such as %27 for the apostrophe, while letters and digits
  // stay.
  b.record(backgroundResource("x'y (1);z\"<q>"));
  content(b, "x");
  b.tableEnd();
  const std::string html = walk(b);
  EXPECT_NE(std::string::npos, html.find("url(x%27y%20%281%29%3Bz%22%3Cq%3E)")) << html;
  EXPECT_EQ(std::string::npos, html.find("<q>")) << html;
}

/* A name in the platform's set keeps its characters whole: the trail
 * bytes of \u30bd ("\\") and U+3C22 ("<" and a quote) are neither a
 * separator nor a character to encode, and the url() names each character
 * by its percent-encoded UTF-8 form, never by the platform's bytes. */
TEST_F(TableCellsTest, BackgroundNamesKeepTheirCharactersWhole) {
  options("CSSBorders=No");
  RecordBuilder b = body();
  b.tableBegin().cell(cell(0, 0));
  // The bytes 10 83 5C are one character and 14 3C 22 another. Read byte by byte, 5C would turn
  // into an underscore and 22 into %22. Read whole, they become E3 82 BD and E3 B0 A2 in UTF-8.
  b.record(backgroundResource("\x10\x83\x5C\x14\x3C\x22 x.gif"));
  content(b, "x");
  b.tableEnd();
  const std::string html = walk(b);
  EXPECT_NE(std::string::npos, html.find("url(%E3%82%BD%E3%B0%A2%20x.gif)")) << html;
}

TEST_F(TableCellsTest, ABackgroundNameThatIsEmptyOrADirectoryOrTooLongGivesNoBackground) {
  // The first name is empty once the tail from the bar is cut off, the next two name directories,
  // and the last is 300 characters long.
  for (const std::string& name : {std::string("|x"), std::string(".."), std::string("."), std::string(300, 'n')}) {
    // The log is emptied for each name, so that the line looked for below was written for this
    // one.
    log.clear();
    clearOut();
    RecordBuilder b = body();
    b.tableBegin().cell(cell(0, 0));
    b.record(backgroundResource(name));
    content(b, "x");
    b.tableEnd();
    const std::string html = walk(b);
    EXPECT_EQ(std::string::npos, html.find("background-image")) << name << ": " << html;
    EXPECT_TRUE(logged("written without its background")) << name;
    EXPECT_NE(std::string::npos, html.find(">x")) << "the cell stays: " << html;
  }
}

/* A background that cannot be had - a resource no database holds, a name
 * whose formula does not evaluate - costs the cell its background only:
 * the table and the cell's content stay, nothing points at a missing
 * image, and one line says so. */
TEST_F(TableCellsTest, ABackgroundThatCannotBeHadLeavesTheCellWithItsContent) {
  struct row {
    const char* what;
    std::string properties;
    int mime;
    DWORD flagsE;
    bool formula;
  };
  const std::string directory = tempDir + "cellimages";
  const std::string disk = "ImageHandling=DISK ImageResourceToDisk=Yes ImageDirectory=" + directory;
  // Each row pairs a way of rendering with a kind of background, a resource or a formula. The mime
  // value 1 is used for messages and the flag 0x200 for books; rows with neither render a page or
  // write images to disk.
  const row rows[] = {
      {"a resource on disk", disk, 0, 0, false},
      {"a resource of a message", "", 1, 0, false},
      {"a resource of a book", "", 0, 0x200, false},
      {"a formula of a page", "", 0, 0, true},
      {"a formula of a message", "", 1, 0, true},
      {"a formula on disk", disk, 0, 0, true},
      {"a formula of a book", "", 0, 0x200, true},
  };
  for (const row& t : rows) {
    log.clear();
    clearOut();
    // The properties are processed directly here, so that each row can give its own mime value.
    session->PreprocessXMLProperties(r, 0, t.mime, "HTML", t.properties.c_str(), 0, 0, nullptr);
    r->session = session.get();
    r->flags_e |= 0x80 | t.flagsE;
    RecordBuilder b = body();
    b.tableBegin().cell(cell(0, 0));
    // A formula that does not compile: the bytes of no compiled formula.
    b.record(t.formula ? backgroundResource("\x01\x02garbage", CDRESOURCE_FLAG_FORMULA) : backgroundResource("logo"));
    content(b, "kept");
    b.tableEnd();
    const std::string html = walk(b);
    EXPECT_NE(std::string::npos, html.find(">kept")) << t.what << ": " << html;
    EXPECT_NE(std::string::npos, html.find("</table>")) << t.what << ": " << html;
    EXPECT_EQ(std::string::npos, html.find("background-image")) << t.what << ": " << html;
    EXPECT_EQ(std::string::npos, html.find("logo")) << t.what << ": " << html;
    // Counts the lines instead of just looking for one: the loss of a background must be reported
    // once, not again for each attempt to get it.
    int lines = 0;
    for (const std::string& line : log) lines += line.find("written without its background") != std::string::npos;
    EXPECT_EQ(1, lines) << t.what;
  }
  // With images going to disk, a failed background must not leave a file behind under the name it
  // would have had.
  EXPECT_FALSE(std::filesystem::exists(directory + "/logo.gif"));
}

TEST_F(TableCellsTest, ABackgroundOnDiskIsWrittenFromTheFirstDatabaseThatHoldsIt) {
  const std::string directory = tempDir + "cellimages";
  options(("ImageHandling=DISK ImageResourceToDisk=Yes ImageDirectory=" + directory).c_str());
  RecordBuilder b = body();
  b.tableBegin().cell(cell(0, 0));
  b.record(backgroundResource("logo"));
  content(b, "x");
  b.tableEnd();
  load(b);
  // The image resource lives in the item's own database only.
  ASSERT_NE(0u, qxtest::saveImageResource(db, "logo", qxtest::tinyGif()));

  // Rendering for a collection: its databases are tried first, quietly,
  // and the process's message setting comes back after them.
  OmbryCollection collection(session.get());
  collection.DatabaseCount = 2;
  r->collection = &collection;
  r->database_number = 2;
  // The setting belongs to the whole process, so the test keeps its value and puts it back. It is
  // set to 0 before the walk, which gives the check after the walk a known value to compare with.
  const WORD before = GlobalSuppressMessages;
  GlobalSuppressMessages = 0;
  EXPECT_EQ(NOERROR, ProcessXMLStream(r, 0, 0, 0));
  EXPECT_EQ(0, GlobalSuppressMessages);
  GlobalSuppressMessages = before;
  // The collection is a local object, so the pointer to it is removed as soon as the walk is done.
  r->collection = nullptr;
  // The page names the file without its directory, and with the .gif added to the resource's name.
  EXPECT_NE(std::string::npos, out().find("url(logo.gif)")) << out();
  std::ifstream written(directory + "/logo.gif", std::ios::binary);
  // The file must hold the image byte for byte. It is opened in binary mode, so that no platform
  // changes line ends while reading.
  EXPECT_EQ(std::string(qxtest::tinyGif().begin(), qxtest::tinyGif().end()),
            std::string(std::istreambuf_iterator<char>(written), std::istreambuf_iterator<char>()));
}

/* A background named beyond ASCII goes to disk under its name in UTF-8,
 * the page names the file by its percent-encoded UTF-8 form, and a line
 * that names an image that cannot be had names it in UTF-8: never in the
 * platform's bytes. */
TEST_F(TableCellsTest, ABackgroundOnDiskAndItsLogLinesNameTheImageInUtf8) {
  const std::string directory = tempDir + "cellnames";
  options(("ImageHandling=DISK ImageResourceToDisk=Yes ImageDirectory=" + directory).c_str());
  const std::string held = qxtext::Utf8ToLmbcs("\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xE3\x82\xBD");  // Отчёт ソ
  const std::string missing = qxtext::Utf8ToLmbcs("caf\xC3\xA9");                                    // café
  RecordBuilder b = body();
  b.tableBegin().cell(cell(0, 0));
  b.record(backgroundResource(held));
  content(b, "x");
  b.cell(cell(0, 1));
  b.record(backgroundResource(missing));
  content(b, "y");
  b.tableEnd();
  load(b);
  // Only the first name is stored. The second has no resource, so one chain shows both the file
  // written to disk and the log line about a missing image.
  ASSERT_NE(0u, qxtest::saveImageResource(db, held.c_str(), qxtest::tinyGif()));
  log.clear();
  EXPECT_EQ(NOERROR, ProcessXMLStream(r, 0, 0, 0));
  EXPECT_NE(std::string::npos, out().find("url(%D0%9E%D1%82%D1%87%D1%91%D1%82%20%E3%82%BD.gif)")) << out();
  // On disk the name stands in plain UTF-8 with its space, while the url() above has the same
  // bytes percent-encoded, with %20 for the space.
  EXPECT_TRUE(std::filesystem::exists(directory + "/\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xE3\x82\xBD.gif"));
  bool named = false;
  for (const std::string& line : log) named = named || line.find("'caf\xC3\xA9'") != std::string::npos;
  std::string lines;
  for (const std::string& line : log) lines += line + "\n";
  EXPECT_TRUE(named) << "no line names the missing image in UTF-8:\n" << lines;
}

/* ---- tabbed and caption tables ---- */

class TabbedTablesTest : public TableCellsTest {
 protected:
  /* A tabbed (viewer 4) or caption (8) table of three rows, labelled. */
  static RecordBuilder labelled(BYTE viewer, bool labels = true) {
    PreTable pre;
    pre.viewerType = viewer;
    pre.rows = 3;
    RecordBuilder b = body();
    // The record with the viewer type and row count comes before the table's begin, because the
    // walker needs it to know how to render the rows.
    b.preTable(pre).tableBegin();
    const char* names[] = {"First", "Second", "Third"};
    for (BYTE row = 0; row < 3; ++row) {
      b.cell(cell(row, 0));
      // The label follows the cell of its row and stands before the content. Each row has a single
      // cell, so rows, labels and contents match one to one.
      if (labels) b.tableLabel(names[row]);
      content(b, std::string("row") + std::to_string(row + 1));
    }
    b.tableEnd();
    return b;
  }
};

TEST_F(TabbedTablesTest, TabsInCssWriteTheStripAndRowsThatTheScriptSwitches) {
  options("TabbedTablesInCSS=Yes");
  const std::string html = walk(labelled(4));
  EXPECT_NE(std::string::npos, html.find("<div id=\"ttbl1\"></div><ul class=\"RTTabUL\" id=\"tabnav\">")) << html;
  // The first number of switchTab is the count of rows, 3. The table and the tab are both 1 here,
  // as this is the first tab of the first table.
  EXPECT_NE(std::string::npos, html.find("onClick=\"switchTab(3, 1, 1)\" \nstyle=\"color:#000000;background:#f7f7f7\">"
                                         "First</a></li>"))
      << html;
  EXPECT_NE(std::string::npos, html.find("<li id=\"tab3\">")) << html;
  EXPECT_NE(std::string::npos, html.find("<tr title=\"First\" id='ttbl1row1' style=\"display:block;")) << html;
  // The rows not selected are written in full and just hidden, so the script can switch by
  // changing their display style through the row's id.
  EXPECT_NE(std::string::npos, html.find("<tr title=\"Second\" id='ttbl1row2' style=\"display:none;")) << html;
  EXPECT_NE(std::string::npos, html.find("<tr title=\"Third\" id='ttbl1row3' style=\"display:none;")) << html;
  EXPECT_NE(std::string::npos, html.find("function switchTab(")) << "the head's script: " << html;
  // The strip takes the place of the header rows, so no row may carry their class.
  EXPECT_EQ(std::string::npos, html.find("RTTabTR")) << html;
}

/* A row label is read up to its NUL character: a character stored with a
 * zero trail byte (一 as 14 4E 00) stays, and so does what follows it. */
TEST_F(TabbedTablesTest, ALabelKeepsACharacterStoredWithAZeroTrailByte) {
  options("TabbedTablesInCSS=Yes");
  PreTable pre;
  pre.viewerType = 4;
  pre.rows = 1;
  RecordBuilder b = body();
  b.preTable(pre).tableBegin();
  // The length of 8 is given because the text holds a zero byte: A, the three bytes 14 4E 00 and
  // the four letters of Tail. Without it the string would end before the zero.
  b.cell(cell(0, 0)).tableLabel(std::string("A\x14\x4E\x00" "Tail", 8));
  content(b, "row1");
  b.tableEnd();
  const std::string html = walk(b);
  bool whole = false;
  // U+4E00 is 19968 in decimal. The character may be written as UTF-8 or as a numeric reference,
  // and each spelling is accepted, since the test is about the label staying whole.
  for (const char* one : {"\xE4\xB8\x80", "&#19968;", "&#x4E00;", "&#x4e00;"})
    whole = whole || html.find(std::string("A") + one + "Tail</a></li>") != std::string::npos;
  EXPECT_TRUE(whole) << html;
}

TEST_F(TabbedTablesTest, ExpandAllShowsEveryRowAndPseudoHidesTheStrip) {
  options("TabbedTablesInCSS=Yes ExpandAll=Yes");
  std::string html = walk(labelled(4));
  EXPECT_EQ(3u, count(html, "style=\"display:block;")) << html;
  // In this mode the strip is there but hidden, and the call becomes a class name with the same
  // three numbers: switchTab(3, 1, 1) turns into switchTab_3_1_1.
  options("UseJavaScript=Pseudo ExpandAll=Yes");
  clearOut();
  html = walk(labelled(4));
  EXPECT_NE(std::string::npos, html.find("<ul class=\"RTTabUL\" style='display:none;' id=\"tabnav\">")) << html;
  EXPECT_NE(std::string::npos, html.find("class=\"switchTab_3_1_1\"")) << html;
}

TEST_F(TabbedTablesTest, ATabHeaderRowWithoutALabelSaysSoOrTakesTheBlankLabel) {
  std::string html = walk(labelled(4, false));
  // Without the CSS option each row of the table gets a header row of its own, so three rows give
  // three of them, even with no labels to show.
  EXPECT_EQ(3u, count(html, "<tr class='RTTabTR'")) << html;
  EXPECT_NE(std::string::npos, html.find("&lt;No&nbsp;tab&nbsp;label&gt;&nbsp;</span></td></tr></table></div></td></tr>"))
      << html;
  EXPECT_NE(std::string::npos, html.find("bgcolor='#ffffff'>")) << html;
  char blank[] = "BlankTabLabel='(none)'";
  // The record keeps a pointer to this local array, which therefore has to last through the walk
  // and is taken out again straight after it.
  r->option_copy = blank;
  clearOut();
  html = walk(labelled(4, false));
  r->option_copy = nullptr;
  EXPECT_EQ(3u, count(html, "(none)&nbsp;</span>")) << html;
}

TEST_F(TabbedTablesTest, InXhtmlPageLinksTheHeaderRowsStateTheirBackgroundAsCss) {
  options("");
  // The mode and the flag are set after options(), so that processing the properties does not undo
  // them.
  r->markup_mode = XML_MODE_XHTML;
  r->flags_e |= XMLE_PAGE_LINKS;
  std::string html = walk(labelled(4));
  EXPECT_NE(std::string::npos, html.find("<td width='100%' style='border: none; background:rgb(255,255,255);' >"))
      << html;
  EXPECT_EQ(std::string::npos, html.find("bgcolor")) << html;
  clearOut();
  // A caption table states the same background in the style of the table inside its header row,
  // where a tabbed table states it on the cell.
  html = walk(labelled(8));
  EXPECT_NE(std::string::npos, html.find("style=\"border:1px solid #000000;width:100%;background:rgb(255,255,255);\" "))
      << html;
  EXPECT_EQ(std::string::npos, html.find("bgcolor")) << html;
}

TEST_F(TabbedTablesTest, ACaptionTableInAColouredCellTakesItsBackground) {
  PreTable pre;
  pre.viewerType = 8;
  RecordBuilder b = body();
  Cell outer = cell(0, 0);
  outer.backgroundColor = 4;  // a palette colour
  b.tableBegin().cell(outer);
  content(b, "outer");
  b.preTable(pre).table(qxcdkit::Table{}, SIG_CDNESTEDTABLEBEGIN);
  b.cell(cell(0, 0), SIG_CDNESTEDTABLECELL).tableLabel("Bar");
  content(b, "inner");
  b.tableEnd(SIG_CDNESTEDTABLEEND).tableEnd();
  const std::string html = walk(b);
  // The outer cell is written first, so the first bgcolor on the page is its own. The value is
  // read from the page and not spelled out, which keeps the test independent of how a palette
  // entry becomes a colour.
  const size_t colour = html.find("bgcolor='#");
  ASSERT_NE(std::string::npos, colour) << html;
  const std::string value = html.substr(colour + 9, 7);
  // The nested table is the second on the page and this is its first bar, hence ctblh2_1. Its
  // header must repeat the outer cell's colour.
  EXPECT_NE(std::string::npos, html.find("<tr class='RTCapTblH' id='ctblh2_1' style='vertical-align:top;'><td><table "
                                         "style=\"border:1px solid #000000;width:100%;\" bgcolor='" +
                                         value + "' "))
      << html;
  EXPECT_NE(std::string::npos, html.find("Bar</span>")) << html;
}

TEST_F(TabbedTablesTest, ACaptionTableNumbersItsBarsWithItsOwnNumberAfterANestedTable) {
  options("CaptionTablesInCSS=Yes");
  PreTable pre;
  pre.viewerType = 8;
  pre.rows = 2;
  RecordBuilder b = body();
  b.preTable(pre).tableBegin();
  b.cell(cell(0, 0)).tableLabel("One");
  content(b, "first");
  // The nested table sits in the first row's cell, before the second label. By the time the bar
  // "Two" is written another table has been counted, and the bar must still use the number of the
  // table it belongs to.
  b.tableBegin(0, 0, SIG_CDNESTEDTABLEBEGIN).cell(cell(0, 0), SIG_CDNESTEDTABLECELL);
  content(b, "nested");
  b.tableEnd(SIG_CDNESTEDTABLEEND);
  b.cell(cell(1, 0)).tableLabel("Two");
  content(b, "second");
  b.tableEnd();
  const std::string html = walk(b);
  EXPECT_NE(std::string::npos, html.find("<table class='RTCapTbl' id='ctbl1'")) << html;
  EXPECT_NE(std::string::npos, html.find("id='ctblh1_2'")) << html;
  // The numbers are the count of rows, the table and the row: 2, 1, 2. A middle number of 2 would
  // mean that the nested table's number was used, and the call would not reach the row ctbl1row2.
  EXPECT_NE(std::string::npos, html.find("switchCaption(2,1,2)")) << html;
  EXPECT_NE(std::string::npos, html.find("id='ctbl1row2' style=\"display:none;")) << html;
  EXPECT_NE(std::string::npos, html.find("function switchCaption(")) << html;
}

}  // namespace

}  // namespace render_table_cells_test
