/*
 * Tests of a table row appended from the chunk's own item: the records a
 * new row keeps, what the column settings put into its cells, the rows
 * that cannot be appended, and the row label and attribute limits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/construct/fonts.h"
#include "engine/construct/generator_fixture.h"
#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"

namespace records_row_append_test {

namespace {

using qxcdkit::RecordBuilder;

// A row is copied from a source to a target: the source is the table in the item "Body", loaded
// record by record, and the target is the process's output, where a table already stands open. The
// helpers named all, first and text then look for what arrived.
class RowAppendTest : public qxconstructtest::GeneratorFixture {
 protected:
  void SetUp() override {
    GeneratorFixture::SetUp();
    qxcdkit::Font arial;
    arial.face = 3;
    arial.size = 14;
    // 1 TB, 2 C, 3 R, 4 'old', 5 C, 6 R, 7 'old2', 8 TE
    RecordBuilder b;
    // Both cells have the same build, cell, style reference, text, so the row to copy is records 2
    // to 7, between the table's begin and its end.
    b.tableBegin().tableCell(0, 0).pabReference(1).text("old", arial).tableCell(0, 1).pabReference(1);
    b.text("old2", arial).tableEnd();
    ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
    *RTItemLoadedRecords(item) = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
    // The target's table is open at the writer.
    RecordBuilder open;
    // This table begin and cell are in the output before a row is appended, so a test that counts
    // or indexes cells finds this one at index 0 and the first appended cell at index 1.
    open.tableBegin().tableCell(0, 0);
    writeAll(open);
  }
  void TearDown() override {
    // The session only borrows these pointers into the strings of this test object, so they are
    // cleared before the base class tears down the rest. Some tests call this by hand in their
    // middle and it runs again at their end, so it must bear repeating.
    for (char*& c : session->internal->table_column_text) c = nullptr;
    GeneratorFixture::TearDown();
  }
  // Builder records cannot go into the output directly: they are stored in a scratch item, loaded
  // from there and copied one at a time. It returns void because the ASSERT macros need a function
  // without a result.
  void writeAll(const RecordBuilder& b) {
    ASSERT_EQ(NOERROR, b.appendToNote(note, "Scratch"));
    OmbryRTItem scratch(session.get());
    ASSERT_EQ(NOERROR, scratch.ConnectBackend(note, "Scratch", 0));
    bodycontext_info* records = StoreItemsAndRecords(&scratch, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
    // Passing null asks for the first record, and null comes back after the last.
    for (record_storage* r = GetNextCDRecord(records, nullptr); r != nullptr; r = GetNextCDRecord(records, r))
      ASSERT_EQ(NOERROR, CopyCDUpdated(r->data, r->signature, r->length, &process->output));
    // First what the context holds, then the context itself; the other way round would read freed
    // memory.
    CleanupBodyContext(session.get(), records);
    OmbryDeallocatePtr(session.get(), records);
    // 7 is the length of the name "Scratch". With the item gone, a later call starts from an empty
    // one and does not copy these records again.
    NSFItemDelete(note, "Scratch", 7);
  }
  // Null means that a column has no settings at all, which differs from an empty string: null
  // leaves the pointer null, "" gives a pointer to an empty text. The range defaults to the whole
  // row that SetUp stores.
  STATUS appendRow(const char* column0, const char* column1 = nullptr, DWORD first = 2, DWORD last = 7) {
    settings[0] = column0 != nullptr ? column0 : "";
    settings[1] = column1 != nullptr ? column1 : "";
    // The pointer is taken only after the string has been assigned, since an assignment may move
    // its buffer.
    session->internal->table_column_text[0] = column0 != nullptr ? settings[0].data() : nullptr;
    session->internal->table_column_text[1] = column1 != nullptr ? settings[1].data() : nullptr;
    process->action = QX_OP_APPEND_ROW;
    process->number3 = 0;
    process->append_first_record = first;
    process->append_last_record = last;
    return AppendChunk(process.get(), 0);
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (record_storage* r : all(SIG_CDTEXT)) out.emplace_back(r->data + CDTEXT_SIZE, r->length - CDTEXT_SIZE);
    return out;
  }
  // The match is on the whole text, so "old" does not find "old2". Null means that no record has
  // exactly this text.
  record_storage* text(const std::string& wanted) {
    for (record_storage* r : all(SIG_CDTEXT))
      if (std::string(r->data + CDTEXT_SIZE, r->length - CDTEXT_SIZE) == wanted) return r;
    return nullptr;
  }
  // Owns the characters that the session's column pointers refer to; it must not change between
  // setting those pointers and the append.
  std::string settings[2];
};

TEST_F(RowAppendTest, ColumnStringWithoutTextPutsTheWholeStringIntoTheCell) {
  EXPECT_EQ(NOERROR, appendRow("abc"));
  EXPECT_NE(nullptr, text("abc"));
  // The string replaces the source cell's text and is not added to it.
  EXPECT_EQ(nullptr, text("old"));
}

TEST_F(RowAppendTest, TextFontWritesTheTextBoldInTheSourceFaceAndSize) {
  EXPECT_EQ(NOERROR, appendRow("Text=Total TextFont=Bold"));
  record_storage* total = text("Total");
  ASSERT_NE(nullptr, total);
  // Face 3 and size 14 come from the source text's font in SetUp; the setting names neither and
  // contributes only the bold attribute.
  EXPECT_EQ(3, qxp::getU8(total->data, CDTEXT_FONTID + FONTID_FACE));
  EXPECT_EQ(14, qxp::getU8(total->data, CDTEXT_FONTID + FONTID_SIZE));
  EXPECT_TRUE(qxp::getU8(total->data, CDTEXT_FONTID + FONTID_ATTRIB) & FONT_ATTRIB_BOLD);
}

TEST_F(RowAppendTest, CellWithoutSettingsIsEmptyInTheSourceFont) {
  EXPECT_EQ(NOERROR, appendRow(nullptr));
  // A text record of just its fixed part holds no characters: the font is kept and the words are
  // dropped.
  for (record_storage* r : all(SIG_CDTEXT)) EXPECT_EQ((DWORD)CDTEXT_SIZE, (DWORD)r->length);
  bool sourceFont = false;
  for (record_storage* r : all(SIG_CDTEXT)) sourceFont |= qxp::getU8(r->data, CDTEXT_FONTID) == 3;
  EXPECT_TRUE(sourceFont);
  // One reference for each source cell, records 3 and 6. The open table's own cell has none, so
  // the count of 2 is due to the appended row alone.
  EXPECT_EQ(2u, all(SIG_CDPABREFERENCE).size()) << "each cell keeps its paragraph style";
}

TEST_F(RowAppendTest, BlackCellColourSetsTheIndexButWritesNoCellColourRecord) {
  EXPECT_EQ(NOERROR, appendRow("Text=x CellColor=Black"));
  std::vector<record_storage*> cells = all(SIG_CDTABLECELL);
  ASSERT_GE(cells.size(), 2u);
  // Index 0 is the cell of the table already open in the output; index 1 is the first cell of the
  // new row.
  EXPECT_TRUE(qxp::getU8(cells[1]->data, CDTABLECELL_FLAGS) & 0x01);
  EXPECT_TRUE(all(SIG_CDTABLECELL_COLOR).empty());
}

TEST_F(RowAppendTest, RowHeightCountsInColumnZeroOnly) {
  EXPECT_EQ(NOERROR, appendRow("Text=x RowHeight=0.5", "Text=y RowHeight=0.25"));
  std::vector<record_storage*> heights = all(SIG_CDTABLEROWHEIGHT);
  // Both columns ask for a height and one record is written. Its value is 0.5 * 1440 = 720 twips;
  // the 0.25 of column 1 would have given 360.
  ASSERT_EQ(1u, heights.size());
  EXPECT_EQ(720, qxp::getU16(heights[0]->data, 2));
}

TEST_F(RowAppendTest, LongTabLabelIsCutTo127Characters) {
  const std::string label(200, 'L');
  EXPECT_EQ(NOERROR, appendRow(("Text=x TabLabel=" + label).c_str()));
  record_storage* r = first(SIG_CDTABLELABEL);
  ASSERT_NE(nullptr, r);
  // The length is counted within the field's own size, so a label without a closing zero fails the
  // check instead of being read past its end.
  EXPECT_EQ(127u, strnlen(r->data + CDTABLELABEL_LABEL, CDTABLELABEL_LABEL_SIZE));
  EXPECT_EQ(2, qxp::getU16(r->data, CDTABLELABEL_FLAGS));
}

TEST_F(RowAppendTest, CellSpanningTwoRowsCannotBeAppended) {
  // The prepared body is not wanted here. Base class setup alone gives a fresh note without the
  // two-column table and without a table open in the output.
  TearDown();
  GeneratorFixture::SetUp();
  qxcdkit::Cell spanning;
  spanning.rowSpan = 2;
  RecordBuilder b;
  b.tableBegin().cell(spanning).text("x").tableEnd();
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  *RTItemLoadedRecords(item) = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
  // The row is records 2 and 3, the cell and its 'x'. The refusal shows in the returned status and
  // also in the chunk's own error field.
  EXPECT_EQ(ERR_GENERAL, appendRow("Text=y", nullptr, 2, 3));
  EXPECT_EQ(ENGERR_GENERAL, chunk->error);
}

TEST_F(RowAppendTest, NestedTablesAreLeftOut) {
  TearDown();
  // Again only the base setup, so this test stores its own body and opens the target table itself
  // further down.
  GeneratorFixture::SetUp();
  // 1 TB, 2 C, 3 R, 4 NTB, 5 NC, 6 'inner', 7 NTE, 8 'outer', 9 TE
  RecordBuilder b;
  b.tableBegin().tableCell(0, 0).pabReference(1).tableBegin(0, 0, SIG_CDNESTEDTABLEBEGIN);
  b.tableCell(0, 0, 0, 1440, SIG_CDNESTEDTABLECELL).text("inner").tableEnd(SIG_CDNESTEDTABLEEND).text("outer");
  b.tableEnd();
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  *RTItemLoadedRecords(item) = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
  RecordBuilder open;
  open.tableBegin().tableCell(0, 0);
  writeAll(open);
  // The range runs from the outer cell to 'outer' and so contains the complete nested table,
  // records 4 to 7; leaving it out is the append's work and not the result of a narrower range.
  EXPECT_EQ(NOERROR, appendRow(nullptr, nullptr, 2, 8));
  EXPECT_TRUE(all(SIG_CDNESTEDTABLEBEGIN).empty());
  EXPECT_TRUE(all(SIG_CDNESTEDTABLECELL).empty());
  EXPECT_EQ(nullptr, text("inner"));
}


TEST_F(RowAppendTest, CellAttributesGoIntoOneIdNameRecord) {
  EXPECT_EQ(NOERROR, appendRow("Text=x CellHTMLID=cid CellHTMLClass=wide"));
  record_storage* r = first(SIG_CDTABLECELL_IDNAME);
  ASSERT_NE(nullptr, r);
  // The two lengths, 3 for "cid" and 4 for "wide". The texts stand one behind the other from byte
  // 26 without a separator, hence 3 + 4 = 7 characters in the last check.
  EXPECT_EQ(3, qxp::getU16(r->data, 4));
  EXPECT_EQ(4, qxp::getU16(r->data, 6));
  EXPECT_EQ("cidwide", std::string(r->data + 26, 7));
}

}  // namespace

}  // namespace records_row_append_test
