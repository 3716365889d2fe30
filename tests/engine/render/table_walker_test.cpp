/*
 * Tests of the table walker: the table start (attributes, widths, borders,
 * caption, column group), hidden tables, deep nesting, the table start
 * synthesized for a chunk that begins inside a table, and the escaping of
 * the author's texts. Bodies are built with the record builder and walked
 * by the stream walker as the record engine drives it.
 */
#include <string>
#include <vector>

#include "engine/render/xmltable.h"
#include "platform/standin/addin.h"
#include "table_fixture.h"

namespace render_table_walker_test {

namespace {

using qxcdkit::Border;
using qxcdkit::Cell;
using qxcdkit::Pab;
using qxcdkit::PreTable;
using qxcdkit::RecordBuilder;

size_t count(const std::string& text, const std::string& what) { return qxrender::countOf(text, what); }

// A plain cell of row spans and column spans of 1 whose width the tests choose: at width 400,
// column 63 runs from 25200 to 25600.
Cell cell(BYTE row, BYTE column, WORD width = 1440) { return qxrender::tableCell(row, column, 0, 1, 1, width); }

const WORD kHideWhenRead = 0x0010;

class TableWalkerTest : public qxrender::TableRenderFixture {
 protected:
  // Hides the fixture's walk to empty the output first. Without that, a second walk in one test
  // would also return the first one's markup, and a search could succeed on old text.
  std::string walk(const RecordBuilder& body) {
    clearOut();
    return TableRenderFixture::walk(body);
  }
  /* A one-row table of the given cells, each holding a paragraph. */
  static void row(RecordBuilder& b, int cells, WORD width = 1440, WORD signature = SIG_CDTABLECELL) {
    // Appends cells of row 0 only; the caller writes the table's begin and end. Paragraph 1 must
    // be defined, so bodies start from withDefinitions().
    for (int c = 0; c < cells; ++c)
      b.cell(cell(0, (BYTE)c, width), signature).pabReference(1).text("c" + std::to_string(c)).paragraph();
  }
};

// Starts a body with paragraph 1, which is shown, and paragraph 2, which is hidden when read. They
// take records 0 and 1, so what a test adds begins at record 2.
RecordBuilder withDefinitions() {
  RecordBuilder b;
  Pab shown;
  shown.id = 1;
  Pab hidden;
  hidden.id = 2;
  hidden.flags = kHideWhenRead;
  b.pabDefinition(shown).pabDefinition(hidden);
  return b;
}

TEST_F(TableWalkerTest, AHiddenTableOrOneWithoutParagraphsWritesNoTableMarkup) {
  RecordBuilder b = withDefinitions();
  b.pabReference(1).text("before").paragraph();
  // The table's one paragraph is hidden, and the next table has a cell but no paragraph. Both are
  // to vanish together with their text, while the walk goes on to the text after them.
  b.tableBegin().cell(cell(0, 0)).pabReference(2).text("secret").paragraph().tableEnd();
  b.tableBegin().cell(cell(0, 0)).tableEnd();
  b.pabReference(1).text("after").paragraph();
  const std::string html = walk(b);
  EXPECT_EQ(std::string::npos, html.find("<table")) << html;
  EXPECT_EQ(std::string::npos, html.find("secret")) << html;
  EXPECT_NE(std::string::npos, html.find("after")) << html;
  // A skipped table must not leave the depth raised.
  EXPECT_EQ(0, r->table_depth);
}

TEST_F(TableWalkerTest, ATableNestedNineDeepSharesTheLastLevelButHasItsOwnNumber) {
  options("AutoTag=Table");
  RecordBuilder b = withDefinitions();
  b.tableBegin();
  // The begin above opens level 1 and each turn opens one more, up to level 9. The cell of level 1
  // takes the plain signature, those below it the nested one.
  for (int depth = 1; depth < 9; ++depth) {
    b.cell(cell(0, 0), depth == 1 ? SIG_CDTABLECELL : SIG_CDNESTEDTABLECELL).pabReference(1).text("d").paragraph();
    b.tableBegin(0, 0, SIG_CDNESTEDTABLEBEGIN);
  }
  b.cell(cell(0, 0), SIG_CDNESTEDTABLECELL).pabReference(1).text("deepest").paragraph();
  // Eight nested ends close levels 9 to 2, and the plain end closes level 1.
  for (int depth = 9; depth > 1; --depth) b.tableEnd(SIG_CDNESTEDTABLEEND);
  b.tableEnd();
  const std::string html = walk(b);
  EXPECT_NE(std::string::npos, html.find(" id='tbl1'")) << html;
  EXPECT_NE(std::string::npos, html.find(" id='n8tbl8'")) << html;
  EXPECT_NE(std::string::npos, html.find(" id='n9tbl9'")) << html;
  // The last slot of table_number serves level 9 as well as the level above it. It goes on
  // counting, so the ids tbl8 and tbl9 stay distinct.
  EXPECT_EQ(9, r->table_number[XML_TABLE_LEVELS - 1]);
  EXPECT_EQ(9u, count(html, "<table"));
  EXPECT_EQ(9u, count(html, "</table>"));
  EXPECT_NE(std::string::npos, html.find("deepest")) << html;
  EXPECT_EQ(0, r->table_depth);
}

// The walker gives up descending at its limit, but each table it has opened must still be closed,
// and the text behind the whole nest must still be written.
TEST_F(TableWalkerTest, TablesNestedPastTheWalkersLimitStopThereAndStayBalanced) {
  RecordBuilder b = withDefinitions();
  const int kDepth = 200;
  for (int depth = 0; depth < kDepth; ++depth) {
    b.tableBegin(0, 0, depth == 0 ? SIG_CDTABLEBEGIN : SIG_CDNESTEDTABLEBEGIN);
    b.cell(cell(0, 0), depth == 0 ? SIG_CDTABLECELL : SIG_CDNESTEDTABLECELL).pabReference(1).text("x").paragraph();
  }
  // The ends run from the innermost table outwards, so the plain end comes last.
  for (int depth = kDepth - 1; depth >= 0; --depth) b.tableEnd(depth == 0 ? SIG_CDTABLEEND : SIG_CDNESTEDTABLEEND);
  b.pabReference(1).text("after").paragraph();
  const std::string html = walk(b);
  EXPECT_TRUE(logged("nested deeper than 256"));
  // Fewer than 200 opening tags show that the walk did stop early; the equal counts below show
  // that it unwound.
  EXPECT_LT(count(html, "<table"), (size_t)kDepth);
  EXPECT_EQ(count(html, "<table"), count(html, "</table>")) << html.substr(0, 400);
  EXPECT_NE(std::string::npos, html.find("after"));
  EXPECT_EQ(0, r->table_depth);
}

TEST_F(TableWalkerTest, EachDocumentHeadStartsTheTableNumbersAgain) {
  options("AutoTag=Table");
  RecordBuilder b = withDefinitions();
  b.tableBegin();
  row(b, 1);
  b.tableEnd().tableBegin();
  row(b, 1);
  b.tableEnd();
  std::string html = walk(b);
  EXPECT_NE(std::string::npos, html.find(" id='tbl2'")) << html;
  // Walks the same body again. Had the numbers run on, its tables would be tbl3 and tbl4.
  html = walk(b);
  EXPECT_NE(std::string::npos, html.find(" id='tbl1'")) << html;
  EXPECT_EQ(std::string::npos, html.find(" id='tbl3'")) << html;
}

TEST_F(TableWalkerTest, TheFirstRowRecordsAtMost64ColumnsAndTheWidthIsCapped) {
  RecordBuilder b = withDefinitions();
  b.tableBegin();
  // 70 cells of 400 twips.
  row(b, 70, 400);  // 28,000 twips in all
  b.tableEnd();
  walk(b);
  // Index 63 is the 64th and last column recorded at level 1. The table's width still counts all
  // 70 columns: 70 * 400 = 28000.
  EXPECT_EQ(400, r->column_widths[1][63]);
  EXPECT_EQ(28000, r->table_width[1]);

  RecordBuilder wide = withDefinitions();
  wide.tableBegin();
  Cell c = cell(0, 0);
  c.left = 0;
  // 30000 twips is above the cap, so the width becomes 28800, which at 15 twips to the pixel is
  // 1920px.
  c.right = 30000;
  wide.cell(c).pabReference(1).text("wide").paragraph().tableEnd();
  const std::string html = walk(wide);
  EXPECT_EQ(28800, r->table_width[1]);
  EXPECT_NE(std::string::npos, html.find("width:1920px;")) << html;
}

TEST_F(TableWalkerTest, ColumnGroupOfTwoCellsAndNoneWithoutWidths) {
  RecordBuilder b = withDefinitions();
  b.tableBegin();
  row(b, 2);
  b.tableEnd();
  std::string html = walk(b);
  // 1440 twips / 15 = 96px for each column.
  EXPECT_NE(std::string::npos,
            html.find("<colgroup><col style=\"width:96px;\" /><col style=\"width:96px;\" /></colgroup>"))
      << html;

  RecordBuilder none = withDefinitions();
  none.tableBegin();
  // A width of 0 puts both edges of each cell at 0, so there is nothing to write a column group
  // from.
  row(none, 2, 0);
  none.tableEnd();
  html = walk(none);
  EXPECT_NE(std::string::npos, html.find("<table")) << html;
  EXPECT_EQ(std::string::npos, html.find("<colgroup>")) << html;

  // Percentages of a fitting table; a table of width 0 gives 0.
  RecordBuilder fit = withDefinitions();
  fit.table(qxcdkit::Table{0, 0, 0, 0x0001});
  // Four cells of 720 twips make 2880 in all, and 720 / 2880 gives 25% for each.
  row(fit, 4, 720);
  fit.tableEnd();
  html = walk(fit);
  EXPECT_NE(std::string::npos, html.find("<col style=\"width:25%;\" />")) << html;
}

TEST_F(TableWalkerTest, DataTableKindIsReadAndNeverWritten) {
  RecordBuilder b = withDefinitions();
  // The fifth text holds the other attributes. The TarvoDataTable item is taken out of it, while
  // the summary beside it passes through to the tag.
  b.idName("", "", "", "", "TarvoDataTable=7 summary='s'");
  b.tableBegin();
  row(b, 2);
  b.tableEnd();
  const std::string html = walk(b);
  EXPECT_EQ(std::string::npos, html.find("TarvoDataTable")) << html;
  EXPECT_NE(std::string::npos, html.find(" summary='s'")) << html;
  EXPECT_EQ(std::string::npos, html.find("<th")) << html;
}

TEST_F(TableWalkerTest, LongOtherAttributesAreWrittenWhole) {
  RecordBuilder b = withDefinitions();
  // The value alone is 2000 bytes. The search below includes the blanks on both sides, so a
  // shortened attribute would not match.
  const std::string summary = "summary='" + std::string(2000, 's') + "'";
  b.idName("", "", "", "", summary);
  b.tableBegin();
  row(b, 1);
  b.tableEnd();
  const std::string html = walk(b);
  EXPECT_NE(std::string::npos, html.find(" " + summary + " ")) << html.substr(0, 200);
}

TEST_F(TableWalkerTest, AnAuthorStyleWithAnApostropheIsQuotedWithDoubleQuotes) {
  RecordBuilder b = withDefinitions();
  // The two blanks at the end of the style are dropped and a semicolon is added, so that further
  // declarations can follow.
  b.idName("t1", "grid", "font-family:'Arial'  ", "Totals");
  b.tableBegin();
  row(b, 1);
  b.tableEnd();
  const std::string html = walk(b);
  EXPECT_NE(std::string::npos, html.find(" style=\"font-family:'Arial';")) << html;
  EXPECT_NE(std::string::npos, html.find("<table id='t1' class='grid'")) << html;
  EXPECT_NE(std::string::npos, html.find(" title='Totals'")) << html;
}

// A style without an apostrophe is put in single quotes, where double quotes may stand as they
// are. One with an apostrophe is put in double quotes, and its own double quotes become &quot;.
TEST_F(TableWalkerTest, AnAuthorStyleIsQuotedByWhatItHolds) {
  // Over 1500 bytes long, to show that the choice of quotes and the whole text hold for a long
  // style too.
  const std::string longStyle = "font-family:'A" + std::string(1500, 'b') + "'";
  const struct {
    std::string style;
    std::string written;  // the start of the style attribute
  } cases[] = {
      {"color:red", " style='color:red;"},
      {"content:\"x\"", " style='content:\"x\";"},
      {"font-family:'A';content:\"x\"", " style=\"font-family:'A';content:&quot;x&quot;;"},
      {"a:'\"\"'", " style=\"a:'&quot;&quot;';"},
      {longStyle, " style=\"" + longStyle + ";"},
  };
  for (const auto& c : cases) {
    RecordBuilder b = withDefinitions();
    b.idName("t1", "", c.style);
    b.tableBegin();
    row(b, 1);
    b.tableEnd();
    clearOut();
    const std::string html = walk(b);
    // The cellpadding attribute in front ties the match to the table's own tag, not to a style on
    // a cell.
    EXPECT_NE(std::string::npos, html.find("cellpadding='0'" + c.written)) << c.style << "\n" << html.substr(0, 300);
  }
}

TEST_F(TableWalkerTest, WithoutCssBordersABeginNotFollowedByACellGetsBorderOne) {
  options("CSSBorders=No");
  RecordBuilder b = withDefinitions();
  // A paragraph stands between the begin and the first cell, so there is no cell right after the
  // begin to take a width from, and the border falls back to 1.
  b.tableBegin().paragraph();
  row(b, 1);
  b.tableEnd();
  std::string html = walk(b);
  EXPECT_NE(std::string::npos, html.find(" border='1'")) << html;

  RecordBuilder thick = withDefinitions();
  thick.tableBegin();
  Cell c = cell(0, 0);
  // With flags 0x02 the width is taken from borderV42 and not from the 0x55 in border, which would
  // give 1.
  c.flags = 0x02;
  c.borderV42 = 0x0300;  // top 3
  thick.cell(c).pabReference(1).text("x").paragraph().tableEnd();
  html = walk(thick);
  EXPECT_NE(std::string::npos, html.find(" border='3'")) << html;
}

TEST_F(TableWalkerTest, CssBordersTakeTheBorderRecordsText) {
  RecordBuilder b = withDefinitions();
  Border border;
  border.style = 2;
  border.widths[0] = border.widths[1] = border.widths[2] = border.widths[3] = 3;
  // An outer margin at the top, which comes out as the vspace attribute.
  border.outer[0] = 4;
  // The border record stands directly before the table it belongs to.
  b.borderInfo(border).tableBegin();
  row(b, 1);
  b.tableEnd();
  const std::string html = walk(b);
  EXPECT_NE(std::string::npos, html.find(" cellspacing='0' cellpadding='0'")) << html;
  EXPECT_NE(std::string::npos, html.find("border-style:double;")) << html;
  EXPECT_NE(std::string::npos, html.find(" vspace=\"4\"")) << html;
  // A table with a border text of its own is not given collapsed borders.
  EXPECT_EQ(std::string::npos, html.find("border-collapse:collapse;")) << html;
}

TEST_F(TableWalkerTest, AChunkStartingMidRowGetsASynthesizedTableAndRow) {
  options("EncapsulateTable=Yes");
  RecordBuilder b = withDefinitions();
  b.tableBegin();                                                    // 2
  b.cell(cell(0, 0)).pabReference(1).text("first").paragraph();      // 3-6
  b.cell(cell(0, 1)).pabReference(1).text("second").paragraph();     // 7-10
  b.tableEnd();                                                      // 11
  // Loads and walks by hand, because the starting record has to be moved between the two steps.
  load(b);
  // Record 7 is the second cell of the row: two definitions, the begin at 2 and four records for
  // the first cell come before it. The walker meets neither the begin nor the row's start and has
  // to write both itself.
  r->current_record = at(7);
  ASSERT_EQ(NOERROR, ProcessXMLStream(r, 0, 0, 0));
  const std::string html = out();
  EXPECT_NE(std::string::npos, html.find("<table")) << html;
  // The synthesized table carries the number 0, as no table begin has been counted yet.
  EXPECT_NE(std::string::npos, html.find(" id='tbl0'")) << html;
  EXPECT_LT(html.find(" id='tbl0'"), html.find("<tr>")) << html;
  EXPECT_EQ(std::string::npos, html.find("first")) << html;
  // Searched from the second cell's text onwards, so the closing tags must come after it. If that
  // text were absent, the search would fail as well.
  EXPECT_NE(std::string::npos, html.find("</tr></table>", html.find("second"))) << html;
}

/* ---- the author's texts cannot break out of their places ---- */

TEST_F(TableWalkerTest, IdNameTextsAndTheCaptionAreEscaped) {
  RecordBuilder b = withDefinitions();
  // Each text holds a character that could end its place: an apostrophe or a quote in an
  // attribute, an angle bracket in markup.
  b.idName("a' onclick='x", "c<l", "", "t\"i", "Caption=<b>Sums</b>", "n'm");
  b.tableBegin();
  row(b, 1);
  b.tableEnd();
  const std::string html = walk(b);
  // The apostrophes become &#39;, so the onclick stays part of the id's value and does not turn
  // into an attribute.
  EXPECT_NE(std::string::npos, html.find(" id='a&#39; onclick=&#39;x'")) << html;
  EXPECT_NE(std::string::npos, html.find(" name='n&#39;m'")) << html;
  EXPECT_NE(std::string::npos, html.find(" class='c&lt;l'")) << html;
  EXPECT_NE(std::string::npos, html.find(" title='t&quot;i'")) << html;
  // The Caption item of the other attributes becomes an element of its own, with its tags shown as
  // text.
  EXPECT_NE(std::string::npos, html.find("<caption>&lt;b&gt;Sums&lt;/b&gt;</caption>")) << html;
}

TEST_F(TableWalkerTest, AStyleTooLongForTheStyleTextIsLeftOutWhole) {
  RecordBuilder b = withDefinitions();
  std::string style;
  while (style.size() < 5000) style += "color:red;";
  // The loop adds 10 bytes at a time and ends at exactly 5000, the size that the log line names.
  b.idName("big", "", style);
  b.tableBegin();
  row(b, 1);
  b.tableEnd();
  const std::string html = walk(b);
  // Not even the beginning of the style may appear, since a cut could fall inside a declaration.
  // The table's other attributes are still written.
  EXPECT_EQ(std::string::npos, html.find("color:red")) << html.substr(0, 300);
  EXPECT_NE(std::string::npos, html.find("<table id='big'")) << html.substr(0, 300);
  EXPECT_TRUE(logged("style text of 5000 bytes does not fit"));
}

TEST_F(TableWalkerTest, ADamagedIdNameRecordGivesNoAttributes) {
  RecordBuilder b = withDefinitions();
  qxcdkit::HostImage damaged(SIG_CDIDNAME, CDIDNAME_SIZE);
  // The record claims an id of 400 bytes, but five follow. Reading by that length would run past
  // the record's end.
  damaged.u16(CDIDNAME_IDLENGTH, 400).append("short");
  b.record(damaged).tableBegin();
  row(b, 1);
  b.tableEnd();
  const std::string html = walk(b);
  EXPECT_NE(std::string::npos, html.find("<table")) << html;
  // The record is dropped as a whole, so the bytes that are there are not used either. The table
  // itself is still written, and the log tells why it has no id.
  EXPECT_EQ(std::string::npos, html.find("short")) << html;
  EXPECT_TRUE(logged("id and name record is damaged"));
}

}  // namespace

}  // namespace render_table_walker_test
