// The table skeletons: the records of a table written before its content,
// their widths, flags, borders and spans, nested tables, pre blocks, the
// cell index, and the cell image-reference and id-name records.
#include <string>
#include <vector>

#include "engine/records/chunkprocess.h"
#include "html/import/import_chain.h"
#include "platform/standin/bytes.h"
#include "tests/html/import/table_fixture.h"

namespace qximport {
namespace import_table_skeleton_test {
namespace {

using Lines = std::vector<std::string>;

// No attributes at all, so whatever borders, widths or flags a test finds with this markup come
// from the option text or the defaults. Each of the four cells is one td, and td order equals cell
// order.
const char* const kTwoByTwo =
    "<body><table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table></body>";
// A covers rows 0 and 1 and columns 0 and 1, so six td elements fill a 3 by 3 grid: A at (0,0), B
// at (0,2), C at (1,2), then D, E and F in row 2. The tests number the tds 0 to 5 but the cell
// records 0 to 8, row by row.
const char* const kSpanThreeByThree =
    "<body><table><tr><td colspan=2 rowspan=2>A</td><td>B</td></tr><tr><td>C</td></tr>"
    "<tr><td>D</td><td>E</td><td>F</td></tr></table></body>";

// The offset counts from the start of the record with its header, and the record must be long
// enough for the read.
WORD cellWord(const record_storage* r, size_t at) { return qxp::getU16(r->data, at); }
BYTE cellByte(const record_storage* r, size_t at) { return qxp::getU8(r->data, at); }

TEST_F(TableTest, PlainTwoByTwoSkeleton) {
  skeleton(kTwoByTwo);
  EXPECT_EQ(NOERROR, status);
  // Builds the five lines one cell gives: cell, paragraph, definition, reference, empty text. The
  // definition and the reference take the same pab, so a cell whose reference names another cell's
  // definition fails. The first-line margin equals the left one.
  auto cell = [](int row, int column, int left, int right, int pab) {
    char text[4][160];
    snprintf(text[0], sizeof text[0],
             "CDTABLECELL            00A4 B    18  row=%d column=%d left=%d right=%d flags=0x02", row, column, left,
             right);
    snprintf(text[1], sizeof text[1],
             "CDPABDEFINITION        FF82 W    90  pab=%d justify=0 left=%d right=%d first=%d flags=0x0186 "
             "flags2=0x8494 pieces=3",
             pab, left, right, left);
    snprintf(text[2], sizeof text[2], "CDPABREFERENCE         0083 B     4  pab=%d", pab);
    return Lines{text[0], "CDPARAGRAPH            0081 B     2", text[1], text[2],
                 "CDTEXT                 FF85 W     8  font=1.0.0.10 text=\"\""};
  };
  Lines expected = {
      "CDPARAGRAPH            0081 B     2",
      "CDPABREFERENCE         0083 B     4  pab=1",
      "CDBEGIN                00DD B     6  version=1 of=CDPRETABLEBEGIN(0xFFFB)",
      "CDPRETABLEBEGIN        FFFB W    44  rows=2 columns=2 flags=0x00000000",
      "CDBORDERINFO           FFFC W    58",
      "CDEND                  00DE B     6  version=1 of=CDPRETABLEBEGIN(0xFFFB)",
      "CDTABLEBEGIN           00A3 B    14  left=1440 flags=0x0002",
  };
  // Margins follow from columns of 8640 with 45 between them: 1440 + 8640 = 10080, then 10080 + 45
  // = 10125 and 10125 + 8640 = 18765. Both rows repeat them, while the pab number goes on counting
  // from 1 to 4.
  for (const Lines& c : {cell(0, 0, 1440, 10080, 1), cell(0, 1, 10125, 18765, 2), cell(1, 0, 1440, 10080, 3),
                         cell(1, 1, 10125, 18765, 4)})
    expected.insert(expected.end(), c.begin(), c.end());
  // The closing paragraph goes back to pab 1, the number measure() puts in the template reference
  // when it holds 0, and not to the last cell's pab 4.
  for (const char* tail : {"CDTABLEEND             00A5 B     6", "CDPARAGRAPH            0081 B     2",
                           "CDPABREFERENCE         0083 B     4  pab=1",
                           "CDTEXT                 FF85 W     8  font=1.0.0.10 text=\"\""})
    expected.push_back(tail);
  // Comparing the whole list also catches an extra, missing or misplaced record.
  EXPECT_EQ(expected, dumpLines());

  // Spaces of the table start; columns of 8640; no borders; the table node
  // points at its prefix record, the level at its end record.
  record_storage* begin = recordsOf(SIG_CDTABLEBEGIN)[0];
  EXPECT_EQ(40, cellWord(begin, CDTABLEBEGIN_HORIZSPACE));
  EXPECT_EQ(60, cellWord(begin, CDTABLEBEGIN_VERTSPACE));
  EXPECT_EQ(0, cellWord(begin, CDTABLEBEGIN_V4HORIZSPACE));
  EXPECT_EQ(0, cellWord(begin, CDTABLEBEGIN_V4VERTSPACE));
  // Column widths are indexed by the level itself, so level 1 is entry 1. The end record below
  // uses level - 1, so level 1 is entry 0 there.
  EXPECT_EQ(8640, widths()->column_width[1][0]);
  EXPECT_EQ(8640, widths()->column_width[1][1]);
  for (record_storage* c : recordsOf(SIG_CDTABLECELL)) {
    EXPECT_EQ(0, cellByte(c, CDTABLECELL_BORDER));
    EXPECT_EQ(0, cellWord(c, CDTABLECELL_V42BORDER));
    EXPECT_EQ(1, cellByte(c, CDTABLECELL_ROWSPAN));
    EXPECT_EQ(1, cellByte(c, CDTABLECELL_COLSPAN));
  }
  // The same record object is meant, not an equal one: FindRelevantTableCell gives null for a
  // table whose cd_record is cleared.
  EXPECT_EQ(recordsOf(SIG_CDPRETABLEBEGIN)[0], element("table")->cd_record);
  EXPECT_EQ(recordsOf(SIG_CDTABLEEND)[0], import->table_end_record[0]);
  // One definition for each of the four cells, numbered from 1.
  EXPECT_EQ(4, process->last_pab_id);
}

TEST_F(TableTest, FullWidthTable) {
  skeleton("<body><table width=\"100%\"><tr><td>a</td><td>b</td></tr></table></body>");
  // This is a global and not part of the import, so the fixture's TearDown sets it back to 0;
  // otherwise the value would carry over into the next test.
  EXPECT_EQ(1u, global_adjustable_table);
  EXPECT_EQ(Lines{"CDPRETABLEBEGIN        FFFB W    44  rows=1 columns=2 flags=0x00000001"},
            linesWith("CDPRETABLEBEGIN "));
  // Against the plain table, the full width adds 0x01 here and in the record before the table, and
  // turns the definitions' flags2 from 0x8494 into 0x8794.
  EXPECT_EQ(Lines{"CDTABLEBEGIN           00A3 B    14  left=1440 flags=0x0003"}, linesWith("CDTABLEBEGIN "));
  for (record_storage* c : recordsOf(SIG_CDTABLECELL)) EXPECT_EQ(14400, cellWord(c, CDTABLECELL_FRACTWIDTH));
  for (const std::string& l : linesWith("CDPABDEFINITION")) EXPECT_NE(std::string::npos, l.find("flags2=0x8794")) << l;
}

TEST_F(TableTest, CentredFixedWidthTableMovesItsCells) {
  skeleton("<body><table width=\"480\" align=\"center\"><tr><td>a</td></tr></table></body>");
  // Centring adds 0x1000 to the flags, but the table's own left margin stays 1440; the shift is in
  // the cells alone.
  EXPECT_EQ(Lines{"CDTABLEBEGIN           00A3 B    14  left=1440 flags=0x1002"}, linesWith("CDTABLEBEGIN "));
  record_storage* cell = recordsOf(SIG_CDTABLECELL)[0];
  // The width of 480 becomes 480 * 15 = 7200. The cell starts at 5760, which is 4320 to the right
  // of the usual 1440, and ends at 5760 + 7200 = 12960.
  EXPECT_EQ(5760, cellWord(cell, CDTABLECELL_LEFTMARGIN));
  EXPECT_EQ(5760 + 7200, cellWord(cell, CDTABLECELL_RIGHTMARGIN));
}

// The byte holds two bits a side and the word four, in the same order. The four characters go to
// the word's bits 8, 12, 0 and 4 in turn. For DSsN, D gives 2 at bit 8, S gives 1 at bit 12, s
// gives 1 at bit 0 and N gives 0: 0x1201, or 0x61 in the byte. A leading X clears all four sides,
// while an x in second place reads as single.
TEST_F(TableTest, CellBorders) {
  struct Case {
    const char* options;
    BYTE border;
    WORD word;
  } cases[] = {
      {"CellBorder='1111'", 0x55, 0x1111},  // what the walk passes for border="1"
      {"CellBorder='1002'", 0x18, 0x0120},
      {"CellBorder='X111'", 0x00, 0x0000},
      {"CellBorder='1x00'", 0x50, 0x1100},  // top and bottom single
      {"CellBorder='DSsN'", 0x61, 0x1201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // All cases share one test object, so each starts from a new import. The pair runs in this
    // order because the framework has already called SetUp and will call TearDown once more at the
    // end.
    TearDown();
    SetUp();
    skeleton(kTwoByTwo, c.options);
    for (record_storage* r : recordsOf(SIG_CDTABLECELL)) {
      EXPECT_EQ(c.border, cellByte(r, CDTABLECELL_BORDER));
      EXPECT_EQ(c.word, cellWord(r, CDTABLECELL_V42BORDER));
    }
  }
}

TEST_F(TableTest, SpanAreaCells) {
  skeleton(kSpanThreeByThree);
  const Lines cells = linesWith("CDTABLECELL");
  // Stops the test here if the count is off, since the lines below index the list.
  ASSERT_EQ(9u, cells.size());
  // Column widths 5760; the cell at (1,0) is merged right: the area's
  // paragraphs start at its first column.
  EXPECT_EQ("CDTABLECELL            00A4 B    18  row=0 column=0 left=1440 right=7200 flags=0x0A", cells[0]);
  // Second column: 7200 + 45 = 7245, and 7245 + 5760 = 13005. Both cells in the area's upper row
  // carry 0x08, the cell left of the bottom-right one carries 0x04, and the bottom-right one has
  // neither.
  EXPECT_EQ("CDTABLECELL            00A4 B    18  row=0 column=1 left=7245 right=13005 flags=0x0A", cells[1]);
  EXPECT_EQ("CDTABLECELL            00A4 B    18  row=1 column=0 left=1440 right=7200 flags=0x06", cells[3]);
  EXPECT_EQ("CDTABLECELL            00A4 B    18  row=1 column=1 left=7245 right=13005 flags=0x02", cells[4]);
  std::vector<record_storage*> records = recordsOf(SIG_CDTABLECELL);
  // Record 4 is row 1, column 1 (1 * 3 + 1). The span counts sit on the bottom-right cell of the
  // area, not on the top-left one where the markup has its td. The other eight cells keep 1, the
  // covered ones too.
  EXPECT_EQ(2, cellByte(records[4], CDTABLECELL_ROWSPAN));
  EXPECT_EQ(2, cellByte(records[4], CDTABLECELL_COLSPAN));
  for (int i : {0, 1, 2, 3, 5, 6, 7, 8}) {
    EXPECT_EQ(1, cellByte(records[i], CDTABLECELL_ROWSPAN)) << i;
    EXPECT_EQ(1, cellByte(records[i], CDTABLECELL_COLSPAN)) << i;
  }
  // The bottom-right cell's paragraph starts where the area does.
  const Lines definitions = linesWith("CDPABDEFINITION");
  // There is one definition per cell, so index 4 is the same cell. Its record says left=7245, but
  // its text has to run over the whole area, from 1440 to 13005.
  EXPECT_NE(std::string::npos, definitions[4].find("left=1440 right=13005")) << definitions[4];
}

TEST_F(TableTest, CellFinderUsesTheIndexAndAgreesWithTheChainSearch) {
  skeleton(kSpanThreeByThree);
  std::vector<record_storage*> found;
  // Collected first, while the index is in use, so that the later search without it has something
  // to be compared with.
  for (int n = 0; n < 6; ++n) found.push_back(FindRelevantTableCell(element("td", n), import, nullptr, nullptr, 0, 0));
  // The span cell goes to (1,1); its content after the cell's empty text.
  record_storage* spanCell = recordsOf(SIG_CDTABLECELL)[4];
  // Four steps on from the cell record: paragraph, definition, reference, text. A skeleton cell
  // has exactly these, so the finder's result is the place after which content is inserted.
  EXPECT_EQ(spanCell->next->next->next->next, found[0]);
  EXPECT_EQ(SIG_CDTEXT, found[0]->signature);
  // The next td of that row is the cell after the span: (0,2).
  EXPECT_EQ(recordsOf(SIG_CDTABLECELL)[2]->next->next->next->next, found[1]);
  // The last td, F, is at (2,2), which is record 2 * 3 + 2 = 8.
  EXPECT_EQ(recordsOf(SIG_CDTABLECELL)[8]->next->next->next->next, found[5]);
  // The search of the chain gives the same records.
  import->table_grid[0].indexed_table = nullptr;
  // With indexed_table cleared, the finder can't rely on the index for this table.
  for (int n = 0; n < 6; ++n)
    EXPECT_EQ(found[n], FindRelevantTableCell(element("td", n), import, nullptr, nullptr, 0, 0)) << n;
  // A table without a skeleton has no cells.
  element("table")->cd_record = nullptr;
  // Null is the answer a caller must expect when the table has no prefix record.
  EXPECT_EQ(nullptr, FindRelevantTableCell(element("td", 0), import, nullptr, nullptr, 0, 0));
}

TEST_F(TableTest, TableJoiningItsDivParagraphGoesBeforeTheEmptyText) {
  parse("<body><div><table><tr><td>a</td></tr></table></div></body>");
  // The record by hand: signature byte, length byte, then the pab number 7 with its low byte
  // first. Seven is not a number the skeleton would give here, so the first line shows that this
  // reference was kept.
  BYTE reference[CDPABREFERENCE_SIZE] = {(BYTE)SIG_CDPABREFERENCE, CDPABREFERENCE_SIZE, 7, 0};
  ASSERT_EQ(NOERROR, CopyCDUpdatedToRec(reinterpret_cast<const char*>(reference), SIG_CDPABREFERENCE,
                                        CDPABREFERENCE_SIZE, import));
  // The chain now ends as an opened but still empty paragraph does: a reference and an empty text,
  // with the insertion point on that text.
  ASSERT_EQ(NOERROR, GenerateCDTextToRec("", 0, nullptr, 0, import));
  record_storage* emptyText = import->latest_record;
  import->insert_after = emptyText;
  _node* table = element("table");
  // The steps of measure() by hand and in the same order, since measure() would parse again.
  // Counting comes before the level is cleared, and the spans are checked last.
  CountParsedRowsAndColumns(import, firstOf(table), &rows, &columns);
  import->table_level = 1;
  ClearTableLevel(import, 1);
  CheckParsedRowsAndColumnsForSpans(import, table->first_child);
  generate(table, "");
  const Lines lines = dumpLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ("CDPABREFERENCE         0083 B     4  pab=7", lines[0]);
  // The plain skeleton begins with a paragraph and a reference of its own. Here the table uses
  // those already there, so its begin record follows the reference directly.
  EXPECT_EQ("CDBEGIN                00DD B     6  version=1 of=CDPRETABLEBEGIN(0xFFFB)", lines[1]);
  // The empty text is still the last record, so the whole table went in before it.
  EXPECT_EQ(emptyText, import->last_record);
  EXPECT_EQ(1u, linesWith("CDPARAGRAPH").size() - 1);  // only the cell's and the closing one
}

TEST_F(TableTest, NestedTableUsesNestedRecordsAndStaysInsideItsParent) {
  // The outer width is 480 * 15 = 7200. The inner table asks for 900 * 15 = 13500, more than its
  // parent has, and is held to 7200.
  _node* outer = skeleton(
      "<body><table width=\"480\"><tr><td>a<table width=\"900\"><tr><td>x</td><td>y</td></tr></table></td>"
      "</tr></table></body>");
  ASSERT_NE(nullptr, outer);
  EXPECT_EQ(7200, widths()->table_width[1]);
  _node* inner = element("table", 1);
  import->insert_after = FindRelevantTableCell(element("td", 0), import, nullptr, nullptr, 0, 0);
  ASSERT_NE(nullptr, import->insert_after);
  // Finding the outer cell comes before this, while the level is still 1. From here the level is
  // 2, whose paragraph number and end record are in entry 1 of their arrays.
  CountParsedRowsAndColumns(import, firstOf(inner), &rows, &columns);
  import->table_level = 2;
  import->table_pabid[1] = 1;
  ClearTableLevel(import, 2);
  CheckParsedRowsAndColumnsForSpans(import, inner->first_child);
  generate(inner, "");
  EXPECT_EQ(7200, widths()->table_width[2]);
  EXPECT_EQ(1u, recordsOf(SIG_CDNESTEDTABLEBEGIN).size());
  EXPECT_EQ(2u, recordsOf(SIG_CDNESTEDTABLECELL).size());
  EXPECT_EQ(1u, recordsOf(SIG_CDNESTEDTABLEEND).size());
  EXPECT_EQ(recordsOf(SIG_CDNESTEDTABLEEND)[0], import->table_end_record[1]);
  // The inner table lies inside the outer cell, before the outer end.
  bool inside = false;
  // The loop ends at the outer table's end record, so a nested end beyond it would not count as
  // inside.
  for (record_storage* r = recordsOf(SIG_CDTABLECELL)[0]; r != nullptr && r->signature != SIG_CDTABLEEND; r = r->next)
    inside = inside || r->signature == SIG_CDNESTEDTABLEEND;
  EXPECT_TRUE(inside);
  // The outer table's cell is still found after the inner one is done.
  import->table_level = 1;
  // The level must be back at 1 first, as it is when the walk leaves the inner table.
  EXPECT_NE(nullptr, FindRelevantTableCell(element("td", 0), import, nullptr, nullptr, 0, 0));
}

TEST_F(TableTest, PreBlockIsAOneCellTableWithItsColour) {
  // Black gives no colour record, just as a missing colour does.
  struct Case {
    const char* options;
    bool colour;
  } cases[] = {{"CellColor='#ff0000'", true}, {"CellColor='#000000'", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    TearDown();
    SetUp();
    parse("<body><pre>one line</pre></body>");
    _node* pre = element("pre");
    ASSERT_NE(nullptr, pre);
    import->table_level = 1;
    ClearTableLevel(import, 1);
    // A pre has no rows or cells to count, so the one-cell size is set directly and the span check
    // is left out.
    rows = columns = 1;
    generate(pre, c.options);
    EXPECT_EQ(1u, recordsOf(SIG_CDTABLECELL).size());
    // No walk runs in this test, so the text can only come from the generator: for a pre it writes
    // the content as well as the cell.
    const Lines texts = linesWith("one line");
    EXPECT_EQ(1u, texts.size());
    const std::vector<record_storage*> colours = recordsOf(SIG_CDTABLECELL_COLOR);
    // The size is asserted before the first entry is read.
    ASSERT_EQ(c.colour ? 1u : 0u, colours.size());
    if (c.colour) {
      // After the content, before the table end.
      EXPECT_EQ(SIG_CDTABLEEND, colours[0]->next->signature);
      EXPECT_EQ(Lines{"CDTABLECELL_COLOR      00D3 B     8  color flags=0x0001 rgb=FF0000"},
                linesWith("CDTABLECELL_COLOR"));
    }
  }
}

// The row count is a byte, so 255 is the largest it can hold; 64 columns is the width the walk
// tests also take as the limit. That makes 255 * 64 = 16320 cells.
TEST_F(TableTest, LargestTableThatFitsIsWrittenWhole) {
  std::string markup = "<body><table>";
  for (int r = 0; r < 255; ++r) {
    markup += "<tr>";
    for (int c = 0; c < 64; ++c) markup += "<td>x</td>";
    markup += "</tr>";
  }
  skeleton(markup + "</table></body>");
  EXPECT_EQ(255, rows);
  EXPECT_EQ(64, columns);
  EXPECT_EQ(NOERROR, status);
  const std::vector<record_storage*> cells = recordsOf(SIG_CDTABLECELL);
  ASSERT_EQ(255u * 64u, cells.size());
  // Rows and columns count from 0, so the last cell is (254, 63).
  EXPECT_EQ(254, cellByte(cells.back(), CDTABLECELL_ROW));
  EXPECT_EQ(63, cellByte(cells.back(), CDTABLECELL_COLUMN));
  // The last td, number 16319, must still lead to the last cell's empty text, four records on.
  EXPECT_EQ(cells.back()->next->next->next->next,
            FindRelevantTableCell(element("td", 255 * 64 - 1), import, nullptr, nullptr, 0, 0));
}

TEST_F(TableTest, CellImageReferenceAndStyleRecords) {
  ASSERT_EQ(NOERROR, GenerateCellImageReference(import, "part1.abc", 9));
  ASSERT_EQ(NOERROR, GenerateCellStyleIdName(import, "background: url(x.png);", 23));
  const std::vector<record_storage*> resources = recordsOf(SIG_CDRESOURCE_FF78);
  ASSERT_EQ(1u, resources.size());
  const record_storage* r = resources[0];
  // 9 + 36 = 45, raised to 46 to keep the length even.
  EXPECT_EQ(46u, r->length);  // 9 + 36, even
  EXPECT_EQ(CDRESOURCE_TYPE_NAMEDELEMENT, cellWord(r, CDRESOURCE_TYPE));
  EXPECT_EQ(19, cellWord(r, CDRESOURCE_CLASS));
  EXPECT_EQ(9, cellWord(r, CDRESOURCE_LENGTH1));
  EXPECT_EQ("part1.abc", std::string(r->data + 36, 9));
  const std::vector<record_storage*> names = recordsOf(SIG_CDTABLECELL_IDNAME);
  ASSERT_EQ(1u, names.size());
  EXPECT_EQ(50u, names[0]->length);  // 26 + 23 + a zero byte
  EXPECT_EQ(23, cellWord(names[0], CDIDNAME_STYLELENGTH));
  // With these lengths at 0 the style is the only text, so it starts right at the text offset.
  for (size_t at : {CDIDNAME_IDLENGTH, CDIDNAME_CLASSLENGTH, CDIDNAME_TITLELENGTH, CDIDNAME_OTHERLENGTH,
                    CDIDNAME_NAMELENGTH})
    EXPECT_EQ(0, cellWord(names[0], at));
  EXPECT_EQ("background: url(x.png);", std::string(names[0]->data + CDIDNAME_TEXT, 23));
  // Offset 49 is 26 + 23, the byte after the style and the last of the 50.
  EXPECT_EQ(0, names[0]->data[49]);

  // A text too long for one record writes nothing.
  const std::string huge(CD_RECORD_MAX, 'n');
  // The text alone is as long as the largest record, so with the fixed part in front it can't fit.
  EXPECT_EQ(ERR_GENERAL, GenerateCellImageReference(import, huge.data(), huge.size()));
  EXPECT_EQ(ERR_GENERAL, GenerateCellStyleIdName(import, huge.data(), huge.size()));
  // Still the two records from the first half, one line each.
  EXPECT_EQ(2u, dumpLines().size());
}

}  // namespace
}  // namespace import_table_skeleton_test
}  // namespace qximport
