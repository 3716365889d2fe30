/* The table generator: the records of a table without and with options,
 * cell borders, column settings, nested tables, paragraph ids and a table
 * hidden by a formula. */
#include "engine/construct/tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/construct/generator_fixture.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/formula.h"
#include "platform/standin/osmem.h"

namespace construct_tables_test {

namespace {

using qxcdkit::HostImage;
using qxrecords::hostRecord;

// Drives the table generator with column widths and texts set in the session and table properties
// set in process, then reads the records it wrote. A test fills texts first, calls columns() to
// publish them, and calls table() last, because the session holds pointers into the strings. Two
// switches outside the session also steer the generator, for adjustable width and for hiding by
// formula. They keep their value between tests on the same thread, so the fixture clears them
// before and after each one.
class TableTest : public qxconstructtest::GeneratorFixture {
 protected:
  void SetUp() override {
    GeneratorFixture::SetUp();
    global_adjustable_table = 0;
    global_hideformula_table = 0;
  }
  void TearDown() override {
    global_adjustable_table = 0;
    global_hideformula_table = 0;
    for (auto& t : texts) t.clear();
    GeneratorFixture::TearDown();
  }
  /* Columns of the given width; texts[c] (when not empty) as property
   * texts. */
  void columns(int count, WORD width, WORD tableWidth = 8640) {
    _internal_SESS* s = session->internal;
    s->table_width[1] = tableWidth;
    // The loop runs over the full array, so a narrower table does not inherit widths, fit flags or
    // texts from a wider one before it.
    for (int c = 0; c < QX_TABLE_COLUMNS_MAX; c++) {
      s->column_width[1][c] = c < count ? width : 0;
      s->column_fixed[1][c] = 0;
      // The session gets a pointer into the string, not a copy. Changing texts afterwards may move
      // the buffer, so columns() has to be called again.
      s->table_column_text[c] = c < count && !texts[c].empty() ? texts[c].data() : nullptr;
    }
  }
  STATUS table(WORD cols, WORD rows, const char* properties) {
    // Process only borrows the text, which therefore has to live until GenerateTable returns.
    process->text1 = const_cast<char*>(properties);
    return GenerateTable(cols, rows, process.get());
  }
  std::string texts[QX_TABLE_COLUMNS_MAX];
};

TEST_F(TableTest, WithoutPropertyTextAndWithAdjustableColumns) {
  for (DWORD adjustable : {0u, 1u}) {
    SCOPED_TRACE(adjustable);
    global_adjustable_table = adjustable;
    // Both rounds write to the same chain; the records of this round start here.
    size_t from = written().size();
    columns(2, 1440);
    ASSERT_EQ(NOERROR, table(2, 2, nullptr));
    auto n = written();
    std::vector<record_storage*> mine(n.begin() + from, n.end());
    ASSERT_GE(mine.size(), 2u);
    EXPECT_EQ(SIG_CDPARAGRAPH, mine[0]->signature);
    EXPECT_EQ(SIG_CDTABLEBEGIN, mine[1]->signature);
    HostImage begin(SIG_CDTABLEBEGIN, CDTABLEBEGIN_SIZE);
    begin.u16(CDTABLEBEGIN_LEFTMARGIN, 1440).u16(CDTABLEBEGIN_HORIZSPACE, 40).u16(CDTABLEBEGIN_VERTSPACE, 60);
    // Bit 0x0002 is set in both rounds, and adjustable columns add 0x0001.
    begin.u16(CDTABLEBEGIN_FLAGS, adjustable ? 0x0003 : 0x0002);
    // The whole record is compared, so an unexpected value in a field not named above fails as
    // well.
    EXPECT_EQ(hostRecord(begin), bytesOf(mine[1]));
    int cells = 0;
    for (record_storage* r : mine) {
      EXPECT_NE(SIG_CDPRETABLEBEGIN, r->signature);
      EXPECT_NE(SIG_CDBEGIN, r->signature);
      if (r->signature != SIG_CDTABLECELL) continue;
      ++cells;
      EXPECT_EQ(0x55, qxp::getU8(r->data, CDTABLECELL_BORDER));
      // The same single border on four sides in two forms: 0x55 is the value 1 in four two-bit
      // fields, 0x1111 the value 1 in four four-bit fields.
      EXPECT_EQ(0x1111, qxp::getU16(r->data, CDTABLECELL_V42BORDER));
      // An adjustable column stores its share of the table width on a scale of 28800: 1440 * 28800
      // / 8640 = 4800. A fixed column stores 0.
      EXPECT_EQ(adjustable ? 1440 * 28800 / 8640 : 0, qxp::getU16(r->data, CDTABLECELL_FRACTWIDTH));
    }
    EXPECT_EQ(4, cells);
    // No definition before the table begin: the first one is column 0's.
    EXPECT_EQ(SIG_CDTABLEEND, mine[mine.size() - 4]->signature);
  }
}

TEST_F(TableTest, RightMarginAloneWritesThePreTableParagraph) {
  columns(1, 1440);
  // One margin property is enough to put a paragraph definition, its reference and a pre-table
  // record in front of the table.
  ASSERT_EQ(NOERROR, table(1, 1, "TableMarginRight=2"));
  auto sig = writtenSignatures();
  ASSERT_GE(sig.size(), 5u);
  EXPECT_EQ(SIG_CDPABDEFINITION, sig[1]);
  EXPECT_EQ(SIG_CDPABREFERENCE, sig[2]);
  EXPECT_EQ(SIG_CDPRETABLEBEGIN, sig[3]);
  record_storage* pre = first(SIG_CDPABDEFINITION);
  EXPECT_EQ(1440, qxp::getU16(pre->data, CDPABDEFINITION_LEFTMARGIN));
  EXPECT_EQ(1440, qxp::getU16(pre->data, CDPABDEFINITION_FIRSTLINELEFT));
  EXPECT_EQ(0, qxp::getU16(pre->data, CDPABDEFINITION_RIGHTMARGIN));
  EXPECT_EQ(1440, qxp::getU16(pre->data, CDPABDEFINITION_LEFTOFFSET));
  EXPECT_EQ(100, qxp::getU16(pre->data, CDPABDEFINITION_RIGHTPERCENT));
  EXPECT_EQ(0x0494, qxp::getU16(pre->data, CDPABDEFINITION_FLAGS2));
  // The paragraph after the table names the pre-table definition.
  auto refs = all(SIG_CDPABREFERENCE);
  EXPECT_EQ(qxp::getU16(pre->data, CDPABDEFINITION_PABID), qxp::getU16(refs.back()->data, CDPABREFERENCE_PABID));
}

// The first letter belongs to the third field from the low end, and the last letter given fills
// the sides left over. SD is thus 1 there and 2 elsewhere: 0x2122 in four-bit fields, and 10 01 10
// 10 in two-bit fields, which is 0x9A. Four letters set four sides, upper or lower case.
TEST_F(TableTest, CellBorderValues) {
  struct {
    const char* value;
    BYTE border;
    WORD v42;
  } cases[] = {{"SD", 0x9A, 0x2122}, {"N", 0, 0}, {"S", 0x55, 0x1111}, {"9", 0x55, 0x9999},
               {"", 0, 0},          {"dsns", 0x64, 0x1210}, {"x9", 0, 0x9099}};
  for (const auto& c : cases) {
    // The results start with all bits set, so an expected 0 shows that the function wrote it.
    BYTE border = 0xFF;
    WORD v42 = 0xFFFF;
    DecodeCellBorder(c.value, 0x55, &border, &v42);
    EXPECT_EQ(c.border, border) << c.value;
    EXPECT_EQ(c.v42, v42) << c.value;
  }
  columns(1, 1440);
  ASSERT_EQ(NOERROR, table(1, 1, "CellBorder=SD"));
  record_storage* cell = first(SIG_CDTABLECELL);
  EXPECT_EQ(0x9A, qxp::getU8(cell->data, CDTABLECELL_BORDER));
  EXPECT_EQ(0x2122, qxp::getU16(cell->data, CDTABLECELL_V42BORDER));
}

TEST_F(TableTest, FitFlagOfColumn33SetsBit1) {
  columns(34, 100);
  session->internal->column_fixed[1][33] = 1;
  ASSERT_EQ(NOERROR, table(34, 1, "ColumnSpacing=0.5"));
  record_storage* pre = first(SIG_CDPRETABLEBEGIN);
  ASSERT_NE(nullptr, pre);
  // Columns count from 0 and each sizing word holds 32 of them. Column 33 is bit 33 - 32 = 1 of
  // this word, which is 0x2, and the other word stays empty.
  EXPECT_EQ(0x2u, qxp::getU32(pre->data, CDPRETABLEBEGIN_SIZING1));
  EXPECT_EQ(0u, qxp::getU32(pre->data, CDPRETABLEBEGIN_SIZING2));
  EXPECT_EQ(34, qxp::getU8(pre->data, CDPRETABLEBEGIN_COLUMNS));
  // Lengths in properties are inches and fields hold 1440 to the inch, so 0.5 becomes 720.
  EXPECT_EQ(720, qxp::getU16(first(SIG_CDTABLEBEGIN)->data, CDTABLEBEGIN_V4HORIZSPACE));
}

TEST_F(TableTest, ColumnTextsColoursAndAlignment) {
  texts[0] = "CellColor=BLACK VertAlign=Bottom";
  texts[1] = "Text='b' CellColor=RED VertAlign=CenterX";
  columns(3, 1440);
  ASSERT_EQ(NOERROR, table(3, 2, nullptr));
  auto cells = all(SIG_CDTABLECELL);
  ASSERT_EQ(6u, cells.size());
  // Cells are written row by row, so column c of a row is at row * 3 + c. The column texts apply
  // to both rows.
  for (int row = 0; row < 2; row++) {
    const char* c0 = cells[row * 3]->data;
    const char* c1 = cells[row * 3 + 1]->data;
    const char* c2 = cells[row * 3 + 2]->data;
    // Bit 0x02 is on every cell here and 0x01 says a colour was given; 0x80 is bottom alignment
    // and 0x20 is centre. Black needs the 0x01 bit, because its palette entry 0 looks the same as
    // the uncoloured third column.
    EXPECT_EQ(0x02 | 0x01 | 0x80, qxp::getU8(c0, CDTABLECELL_FLAGS));
    EXPECT_EQ(0, qxp::getU16(c0, CDTABLECELL_BACKCOLOR));  // black is palette entry 0
    EXPECT_EQ(0x02 | 0x01 | 0x20, qxp::getU8(c1, CDTABLECELL_FLAGS));
    EXPECT_EQ(0x02, qxp::getU8(c2, CDTABLECELL_FLAGS));
    EXPECT_NE(0, qxp::getU16(c1, CDTABLECELL_BACKCOLOR));
    EXPECT_EQ(0, qxp::getU16(c2, CDTABLECELL_BACKCOLOR));
  }
  // Black has a zero RGB: no cell colour record; red writes one per row.
  auto colors = all(SIG_CDTABLECELL_COLOR);
  ASSERT_EQ(2u, colors.size());
  EXPECT_EQ(255, qxp::getU8(colors[0]->data, CDCOLOR_VALUE + COLOR_VALUE_RED));
  // A column text without Text= is the text of every cell of its column.
  std::vector<std::string> runs;
  // Text runs have no closing null, so the characters are taken by the record length.
  for (record_storage* t : all(SIG_CDTEXT)) runs.emplace_back(t->data + CDTEXT_TEXT, t->length - CDTEXT_TEXT);
  int whole = 0, b = 0;
  for (const auto& r : runs) {
    whole += r == texts[0];
    b += r == "b";
  }
  // The first column's whole property text appears once in each of the two rows, while Text='b'
  // reduces the second column's to its value.
  EXPECT_EQ(2, whole);
  EXPECT_EQ(2, b);
}

TEST_F(TableTest, RowOptionsOfTheFirstColumn) {
  texts[0] = "Text=x RowHeight=0.5 TabLabel='Tab one' RowName=r1 CellHTMLClass=c";
  columns(2, 1440);
  ASSERT_EQ(NOERROR, table(2, 2, nullptr));
  auto heights = all(SIG_CDTABLEROWHEIGHT);
  // The options stand only in the first column's text, yet they act on whole rows: one height
  // record for each of the two rows.
  ASSERT_EQ(2u, heights.size());
  EXPECT_EQ(720, qxp::getU16(heights[0]->data, CDTABLEROWHEIGHT_HEIGHT));
  auto labels = all(SIG_CDTABLELABEL);
  // A row with both a tab label and a row name writes two label records, told apart by their
  // flags, 2 and 1. Two rows make four.
  ASSERT_EQ(4u, labels.size());
  EXPECT_STREQ("Tab one", labels[0]->data + CDTABLELABEL_LABEL);
  EXPECT_EQ(2, qxp::getU16(labels[0]->data, CDTABLELABEL_FLAGS));
  EXPECT_EQ(1, qxp::getU16(labels[1]->data, CDTABLELABEL_FLAGS));
  auto ids = all(SIG_CDTABLECELL_IDNAME);
  ASSERT_EQ(2u, ids.size());
  EXPECT_EQ(1, qxp::getU16(ids[0]->data, CDIDNAME_CLASSLENGTH));
  // Cell attribute texts as long as a property value can be.
  texts[0] = "CellHTMLTitle='" + std::string(4095, 't') + "' CellHTMLOther='" + std::string(4095, 'o') + "'";
  // The assignment above gave texts[0] a new buffer, so the session's pointer has to be set again.
  columns(1, 1440);
  ASSERT_EQ(NOERROR, table(1, 1, nullptr));
  record_storage* id = all(SIG_CDTABLECELL_IDNAME).back();
  // Both texts are stored whole, 4095 bytes each. Their sum of 8190 is even, so no pad byte is
  // added.
  EXPECT_EQ(CDIDNAME_TEXT + 2 * 4095u, id->length);
  EXPECT_EQ(0, qxp::getU16(id->data, CD_WORD_LENGTH) & 1);
}

TEST_F(TableTest, NestedTableWritesItsOwnSignatures) {
  HostImage outer(SIG_CDTABLEBEGIN, CDTABLEBEGIN_SIZE);
  auto begin = hostRecord(outer);
  HostImage cellImage(SIG_CDTABLECELL, CDTABLECELL_SIZE);
  cellImage.u16(CDTABLECELL_RIGHTMARGIN, 4000).u8(CDTABLECELL_COLSPAN, 1).u8(CDTABLECELL_ROWSPAN, 1);
  auto cell = hostRecord(cellImage);
  cdoutput_info* out = &process->output;
  // The outer table is written by hand up to its first cell and left open. The generator has to
  // notice this from the output and choose the nested signatures.
  ASSERT_EQ(NOERROR, CopyCDUpdated(reinterpret_cast<const char*>(process->paragraph_template), SIG_CDPARAGRAPH, 2, out));
  ASSERT_EQ(NOERROR, CopyCDUpdated(reinterpret_cast<const char*>(begin.data()), SIG_CDTABLEBEGIN, begin.size(), out));
  ASSERT_EQ(NOERROR, CopyCDUpdated(reinterpret_cast<const char*>(cell.data()), SIG_CDTABLECELL, cell.size(), out));
  columns(2, 1000);
  ASSERT_EQ(NOERROR, table(2, 1, nullptr));
  EXPECT_EQ(1u, all(SIG_CDNESTEDTABLEBEGIN).size());
  EXPECT_EQ(2u, all(SIG_CDNESTEDTABLECELL).size());
  EXPECT_EQ(1u, all(SIG_CDNESTEDTABLEEND).size());
  // The only plain cell is the one written by hand.
  EXPECT_EQ(1u, all(SIG_CDTABLECELL).size());
  // The inner table has closed its own level and left the outer one open.
  EXPECT_EQ(1u, out->level);
}

TEST_F(TableTest, RowCycleWritesATimer) {
  columns(1, 1440);
  ASSERT_EQ(NOERROR, table(1, 1, "RowCycleMilliseconds=3000"));
  record_storage* timer = first(SIG_CDTIMERINFO);
  ASSERT_NE(nullptr, timer);
  HostImage expected(SIG_CDTIMERINFO, CDTIMERINFO_SIZE);
  // The property is already in milliseconds and goes into the record without conversion.
  expected.u32(CDTIMERINFO_INTERVAL, 3000);
  EXPECT_EQ(hostRecord(expected), bytesOf(timer));
}

TEST_F(TableTest, ParagraphIdsFollowTheItemsAndRowsReferToRowZero) {
  // The loaded item already uses ids up to 7.
  qxcdkit::RecordBuilder body;
  qxcdkit::Pab pab;
  pab.id = 7;
  body.paragraph().pabDefinition(pab).pabReference(7).text("old");
  // The body with id 7 is saved to the note and then loaded as the item's cached records, so the
  // generator can see which ids are taken.
  ASSERT_EQ(NOERROR, body.appendToNote(note, "Body"));
  item->internal->cached_records = load();
  loaded.clear();
  columns(3, 1000);
  ASSERT_EQ(NOERROR, table(3, 3, nullptr));
  auto defs = all(SIG_CDPABDEFINITION);
  ASSERT_EQ(3u, defs.size());
  // With 7 the highest id in use, 8 is the next one, and the column definitions start one past it:
  // 9, 10 and 11.
  for (WORD c = 0; c < 3; c++) EXPECT_EQ(8 + 1 + c, qxp::getU16(defs[c]->data, CDPABDEFINITION_PABID));
  // Each row's reference after each cell names its column's row-0 id.
  auto n = written();
  // Holds the column of the last cell seen, or -1 when its reference has already been checked.
  // Only the first reference after a cell is compared, which gives 3 * 3 = 9 checks.
  int column = -1;
  int checked = 0;
  for (record_storage* r : n) {
    if (r->signature == SIG_CDTABLECELL) column = qxp::getU8(r->data, CDTABLECELL_COLUMN);
    if (r->signature == SIG_CDPABREFERENCE && column >= 0) {
      EXPECT_EQ(9 + column, qxp::getU16(r->data, CDPABREFERENCE_PABID));
      ++checked;
      column = -1;
    }
  }
  EXPECT_EQ(9, checked);
  // Row-0 definitions sit inside their cells.
  EXPECT_EQ(1440 + 1000 + 40, qxp::getU16(defs[1]->data, CDPABDEFINITION_LEFTMARGIN));
  // Column 1 starts after the 1440 margin and one column of 1000, and the text is set in by the
  // horizontal space of 40: 2480.
  EXPECT_EQ(1440 + 1000 + 40, qxp::getU16(defs[1]->data, CDPABDEFINITION_FIRSTLINELEFT));
  // The right edge is 1440 + 2000, less the same 40: 3400.
  EXPECT_EQ(1440 + 2000 - 40, qxp::getU16(defs[1]->data, CDPABDEFINITION_RIGHTMARGIN));
  EXPECT_EQ(0x0440, qxp::getU16(defs[1]->data, CDPABDEFINITION_FLAGS2));
  // Only the three bits of the mask are required; the others are left open.
  EXPECT_EQ(0x0086, qxp::getU16(defs[1]->data, CDPABDEFINITION_FLAGS) & 0x0086);
}

// The table width is the divisor of the share calculation, so 0 cannot be used as it stands. With
// 8640 in its place each column gets 2160 * 28800 / 8640 = 7200.
TEST_F(TableTest, ZeroTableWidthCountsAsTheDefault) {
  global_adjustable_table = 1;
  columns(2, 2160, 0);
  ASSERT_EQ(NOERROR, table(2, 1, nullptr));
  for (record_storage* cell : all(SIG_CDTABLECELL))
    EXPECT_EQ(2160 * 28800 / 8640, qxp::getU16(cell->data, CDTABLECELL_FRACTWIDTH));
}

TEST_F(TableTest, HideFormulaHidesEveryDefinition) {
  FORMULAHANDLE handle = NULLHANDLE;
  WORD length = 0;
  const char text[] = "@True";
  ASSERT_EQ(NOERROR, NSFFormulaCompile(nullptr, 0, text, sizeof text - 1, &handle, &length, nullptr, nullptr, nullptr,
                                       nullptr, nullptr));
  // The compiled formula is reached only through its locked handle. It is copied out before the
  // unlock and the free, and the session keeps the length separately because the bytes are not a C
  // string.
  memcpy(session->scratch_text, OSLockObject(handle), length);
  OSUnlockObject(handle);
  OSMemFree(handle);
  session->scratch_text_length = length;
  global_hideformula_table = 1;
  columns(2, 1440);
  ASSERT_EQ(NOERROR, table(2, 2, "TableMarginLeft=1"));
  auto n = written();
  int defs = 0;
  for (size_t i = 0; i < n.size(); i++) {
    if (n[i]->signature != SIG_CDPABDEFINITION) continue;
    ++defs;
    // A definition hidden by formula needs both the 0x0800 flag and a CDPABHIDE record right
    // behind it that names the same paragraph id and carries the formula.
    EXPECT_TRUE(qxp::getU16(n[i]->data, CDPABDEFINITION_FLAGS) & 0x0800);
    ASSERT_LT(i + 1, n.size());
    ASSERT_EQ(SIG_CDPABHIDE, n[i + 1]->signature);
    EXPECT_EQ(qxp::getU16(n[i]->data, CDPABDEFINITION_PABID), qxp::getU16(n[i + 1]->data, CDPABHIDE_PABID));
    EXPECT_EQ(0, memcmp(session->scratch_text, n[i + 1]->data + CDPABHIDE_FORMULA, length));
  }
  // One definition for the left margin in front of the table and one for each of the two columns.
  // The second row refers to those of row 0 and adds none.
  EXPECT_EQ(3, defs);
  EXPECT_EQ(1u, process->last_generated_set);
  // An empty length leaves no formula in the session once this test is done.
  session->scratch_text_length = 0;
}

TEST_F(TableTest, LongTableNameAndBorderImageAreSizedByTheirData) {
  std::string name(4000, 'n');
  std::string path(4000, 'p');
  std::string props = "TableName='" + name + "' BorderStyle=IMAGE BorderImage='" + name + "' BorderServer='" +
                      path + "' BorderFilePath='" + path + "' BorderReplica=0123456789ABCDEF";
  columns(1, 1440);
  ASSERT_EQ(NOERROR, table(1, 1, props.c_str()));
  record_storage* pre = first(SIG_CDPRETABLEBEGIN);
  ASSERT_NE(nullptr, pre);
  EXPECT_EQ(CDPRETABLEBEGIN_NAME + 4000u, pre->length);
  record_storage* href = first(SIG_CDRESOURCE_FF5B);
  ASSERT_EQ(10, qxp::getU16(first(SIG_CDBORDERINFO)->data, CDBORDERINFO_STYLE));
  ASSERT_NE(nullptr, href);
  // 28 fixed bytes, 8 for the replica identifier and three texts of 4000 make 12036.
  EXPECT_EQ(36u + 3 * 4000, href->length);
  EXPECT_EQ(0x0Cu, qxp::getU32(href->data, CDRESOURCE_FLAGS));
  EXPECT_EQ(4000, qxp::getU16(href->data, CDRESOURCE_SERVERHINT));
  // The data holds server and path first, 4000 bytes each, so the identifier starts at 8000 and
  // the image name after its 8 bytes, at 8008.
  EXPECT_EQ(0x89ABCDEFu, qxp::getU32(href->data, CDRESOURCE_DATA + 8000));
  EXPECT_EQ(0x01234567u, qxp::getU32(href->data, CDRESOURCE_DATA + 8004));
  EXPECT_EQ('n', href->data[CDRESOURCE_DATA + 8008]);
  record_storage* id = first(SIG_CDIDNAME);
  ASSERT_NE(nullptr, id);
  // The table name is also written as an HTML name record, again at full length.
  EXPECT_EQ(CDIDNAME_TEXT + 4000u, id->length);
}

TEST_F(TableTest, SwitchesBelongToTheThreadThatSetThem) {
  // Another thread's table append must not change how this thread's table
  // is sized, nor see its hide formula.
  global_adjustable_table = 1;
  global_hideformula_table = 1;
  // 9 is a value the switches never have here, so a 0 afterwards proves that the other thread read
  // them.
  DWORD seen[2] = {9, 9};
  std::thread other([&]() {
    seen[0] = global_adjustable_table;
    seen[1] = global_hideformula_table;
    global_adjustable_table = 0;
  });
  // The join makes the other thread's writes to seen visible here; reading the array earlier would
  // be a data race.
  other.join();
  EXPECT_EQ(0u, seen[0]);
  EXPECT_EQ(0u, seen[1]);
  // The other thread set its own switch to 0, and this thread's value is unchanged.
  EXPECT_EQ(1u, global_adjustable_table);
}

TEST_F(TableTest, WithoutItsScratchBlockOnlyTheParagraphIsWritten) {
  columns(1, 1440);
  qxp::failNextAllocations(1);
  EXPECT_EQ(ERR_MEMORY, table(1, 1, nullptr));
  // Ends the forced failure, so allocations in the checks and in TearDown work again.
  qxp::failNextAllocations(0);
  // The opening paragraph is written before the scratch block is requested, so it remains when the
  // request fails, and no half-built table follows it.
  EXPECT_EQ(std::vector<WORD>({SIG_CDPARAGRAPH}), writtenSignatures());
}

TEST_F(TableTest, ShapesBeyondTheRecordsAreRefused) {
  columns(1, 1440);
  // The two 32-bit sizing words have room for 64 columns, so 65 is the first count that does not
  // fit. A table without rows is refused too, both times before the opening paragraph.
  EXPECT_EQ(ERR_BAD_ARGUMENT, table(65, 1, nullptr));
  EXPECT_EQ(ERR_BAD_ARGUMENT, table(1, 0, nullptr));
  EXPECT_TRUE(written().empty());
}

}  // namespace

}  // namespace construct_tables_test
