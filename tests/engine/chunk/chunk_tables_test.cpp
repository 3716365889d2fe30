/*
 * Tests of the chunk's table methods: the table a whole walk writes, the
 * column widths, sizing marks and HTML widths the append prepares, the
 * refusals that build nothing, and the row, sort and change methods.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/construct/tables.h"
#include "engine/records/body_shape.h"
#include "engine/records/walk_fixture.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "platform/standin/bytes.h"
#include "platform/standin/osmem.h"
#include "support/fixture_files.h"
#include "support/test_env.h"

namespace chunk_chunk_tables_test {

namespace {

using qxp::getU16;
using qxrecords::shapeOf;
using qxrecords::WalkFixture;

// Each test stores a body, calls a chunk method on it, then reads the stored records back. The
// helpers reload from the note so that a check sees what was written, and the internal session is
// read directly for column widths and string copies that never reach a record.
class ChunkTablesTest : public WalkFixture {
 protected:
  // Deleting the Body item first lets a test call this again between cases and start from the same
  // two paragraphs instead of adding to the last result. The definition with id 3 and its
  // reference appear as D3 R3 in the shape line.
  void storePlain() {
    NSFItemDelete(note, "Body", 4);
    qxcdkit::RecordBuilder b;
    qxcdkit::Pab pab;
    pab.id = 3;
    b.paragraph().pabDefinition(pab).pabReference(3).text("one").paragraph().text("two");
    store(b);
  }
  // The cells are row 0 and row 1 of a single column, holding bare text without the paragraph
  // records that storeCells() puts in each cell.
  void storeTable() {
    NSFItemDelete(note, "Body", 4);
    qxcdkit::RecordBuilder b;
    b.paragraph().text("before").tableBegin().tableCell(0, 0).text("a").tableCell(1, 0).text("b").tableEnd();
    store(b);
  }
  // Drops the loaded records before loading again, so the line is taken from the stored item. A
  // load that gives nothing yields "(none)", which fails a comparison instead of crashing the
  // test.
  std::string shape() {
    releaseLoaded();
    bodycontext_info* context = load();
    return context != nullptr ? shapeOf(context) : "(none)";
  }
  /* The stored records of the signature, host form. */
  std::vector<std::string> recordsOf(WORD signature) {
    std::vector<std::string> out;
    releaseLoaded();
    bodycontext_info* context = load();
    // Passing a null record starts at the first one, and null comes back after the last. Each
    // match is copied with its explicit length, so zero bytes inside a record survive and the
    // strings outlast the next releaseLoaded().
    for (record_storage* n = GetNextCDRecord(context, nullptr); n != nullptr; n = GetNextCDRecord(context, n))
      if (n->signature == signature) out.emplace_back(n->data, (size_t)n->length);
    return out;
  }
  /* A 2x2 table stored the way the platform stores cells: each cell holds
   * a paragraph, a paragraph reference and its own text. */
  void storeCells() {
    // Unlike storePlain() and storeTable(), this does not delete the Body item, so a caller that
    // runs it more than once must delete the item first.
    qxcdkit::RecordBuilder b;
    qxcdkit::Pab pab;
    pab.id = 1;
    b.paragraph().pabDefinition(pab).pabReference(1).text("before").tableBegin();
    for (BYTE r = 0; r < 2; ++r)
      for (BYTE c = 0; c < 2; ++c) {
        const std::string text = "cell r" + std::to_string(r + 1) + "c" + std::to_string(c + 1);
        b.tableCell(r, c).paragraph().pabReference(1).text(text);
      }
    b.tableEnd().paragraph().pabReference(1).text("after the table");
    store(b);
  }
  _internal_SESS* s() { return session->internal; }
  /* Pool blocks in use. */
  DWORD poolBlocks() {
    // The call fills four counters, of which the blocks in use matter here. Taken before and after
    // a refused call, equal counts show that every block the call took was given back.
    DWORD blocks = 0, bytes = 0, inUse = 0, bytesInUse = 0;
    OmbryCheckAllocated(session.get(), &blocks, &bytes, &inUse, &bytesInUse);
    return inUse;
  }
  /* Leaves one free pool block of the size, so that the next request of
   * that size takes no new memory and the one after it does. */
  void warmPool(DWORD size) {
    // A failed ASSERT in a helper leaves the helper alone, not the test that called it, so the
    // failure is recorded and the test goes on.
    void* block = OmbryAllocatePtr(session.get(), __LINE__, "test", size, TRUE);
    ASSERT_NE(nullptr, block);
    OmbryDeallocatePtr(session.get(), block);
  }
};

TEST_F(ChunkTablesTest, BeforeATargetAtTheFirstRecordATableGetsABreakAndAnEmptyRunAfterItNone) {
  storePlain();
  OmbryRTChunk* c = chunk("Paragraph 1");
  ASSERT_NE(nullptr, c);
  // Mode 0 places the table before the target. The second half of the test leaves the mode as
  // chunk() sets it, and there the table lands behind.
  c->position_mode = 0;
  EXPECT_EQ(NOERROR, c->AppendTable(1, 1, 0, nullptr, nullptr));
  const std::string before = shape();
  // Position 0 is required: the added paragraph break and empty run must open the body, ahead of
  // the table that the last check finds after them.
  EXPECT_EQ(0u, before.find("P ''")) << before;
  EXPECT_NE(std::string::npos, before.find("TB")) << before;
  EXPECT_LT(before.find("''"), before.find("TB"));

  storePlain();
  OmbryRTChunk* after = chunk("Paragraph 1");
  ASSERT_NE(nullptr, after);
  EXPECT_EQ(NOERROR, after->AppendTable(1, 1, 0, nullptr, nullptr));
  const std::string behind = shape();
  EXPECT_NE(0u, behind.find("P ''")) << behind;
  // The original paragraph still opens the body with its definition and reference, so an appended
  // table adds nothing in front of its target.
  EXPECT_EQ(0u, behind.find("P D3 R3 'one'")) << behind;
  EXPECT_NE(std::string::npos, behind.find("TB")) << behind;
}

// With a default width of 8640 twips over four columns, a column without its own width gets 8640 /
// 4 = 2160. Inches count 1440 each, so Width=2 gives 2880. Pixels count 15 each by default, so
// 48px gives 720 and 96px gives 1440. PixelMultiplier=48 doubles that, 48 × 30 = 1440, while 0 and
// 1000 leave the default in force. 25% of 8640 is again 2160, so the HTML width is what tells that
// row from the first one.
TEST_F(ChunkTablesTest, ColumnWidthsFollowTheDefaultTableWidthAndEachUnitOfWidth) {
  struct Case {
    const char* setting;
    const char* properties;
    WORD width;
    WORD fit;
    const char* html;  // in the column's cell IDNAME, or NULL for none
  };
  const Case cases[] = {
      {nullptr, nullptr, 2160, 0, nullptr},
      {"Width=2", nullptr, 2880, 0, nullptr},
      {"Width=48px", nullptr, 720, 0, "width='48'"},
      {"Width=25%", nullptr, 2160, 0, "width='25%'"},
      {"Width=-1.5", nullptr, 2160, 1, nullptr},
      {"Width=48px", "PixelMultiplier=0", 720, 0, "width='48'"},
      {"Width=48px", "PixelMultiplier=1000", 720, 0, "width='48'"},
      {"Width=48px", "PixelMultiplier=48", 1440, 0, "width='48'"},
      // A width without a unit takes the table's default unit.
      {"Width=25", "DefaultWidthUnit=%", 2160, 0, "width='25%'"},
      {"Width=96", "DefaultWidthUnit=px", 1440, 0, "width='96'"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.setting != nullptr ? k.setting : "(none)");
    storePlain();
    // All the expected numbers rest on this width, so a changed default stops the test here
    // instead of failing row after row.
    ASSERT_EQ(8640, item->DefaultTableWidth);
    OmbryRTChunk* c = chunk("Paragraph 1");
    ASSERT_NE(nullptr, c);
    // Column 1 alone carries the setting under test. The others mix null and an empty string, and
    // both must count as no setting.
    const char* settings[4] = {k.setting, nullptr, "", nullptr};
    EXPECT_EQ(NOERROR, c->AppendTable(3, 4, 0, k.properties, settings));
    EXPECT_EQ(k.width, s()->column_width[1][0]);
    EXPECT_EQ(k.fit, s()->column_fixed[1][0]);
    // The other columns keep their quarter even when column 1 changes: with Width=2 the row adds
    // up to 2880 + 3 × 2160 = 9360 twips and is not scaled back to 8640.
    for (int col = 1; col < 4; ++col) EXPECT_EQ(2160, s()->column_width[1][col]);
    EXPECT_EQ(1u, recordsOf(SIG_CDTABLEBEGIN).size());
    std::string idNames;
    // The records are joined into one string so that the check does not depend on which of them
    // carries the width, and so that the opposite check covers all of them at once.
    for (const auto& r : recordsOf(SIG_CDTABLECELL_IDNAME)) idNames += r;
    if (k.html != nullptr) {
      EXPECT_NE(std::string::npos, idNames.find(k.html)) << idNames;
    } else {
      EXPECT_EQ(std::string::npos, idNames.find("width=")) << idNames;
    }
    // The column copies went with the method.
    for (int col = 0; col < 20; ++col) EXPECT_EQ(nullptr, s()->table_column_text[col]);
  }
}

TEST_F(ChunkTablesTest, ShapesAndWidthsOutOfRangeBuildNothingAndLeaveNoCopyBehind) {
  storePlain();
  const std::string before = storedBody();
  OmbryRTChunk* c = chunk("Paragraph 1");
  ASSERT_NE(nullptr, c);
  // The three calls have no row, one row more than 255, and one column more than 64. The body is
  // compared once after them, so none may have written a record.
  EXPECT_EQ(ENGERR_GENERAL, c->AppendTable(0, 3, 0, nullptr, nullptr));
  EXPECT_EQ(ENGERR_GENERAL, c->AppendTable(256, 3, 0, nullptr, nullptr));
  EXPECT_EQ(ENGERR_GENERAL, c->AppendTable(3, 65, 0, nullptr, nullptr));
  EXPECT_EQ(before, storedBody());

  // 46 inches is 66240 twips: the 16-bit width would wrap to 704.
  const DWORD blocks = poolBlocks();
  // The bad width stands in column 2 behind a valid setting for column 1, so a copy of the first
  // string that outlived the refusal would show in the block count and in the column slots.
  const char* settings[2] = {"CellColor=red", "Width=46"};
  EXPECT_EQ(ENGERR_GENERAL, c->AppendTable(2, 2, 0, nullptr, settings));
  EXPECT_EQ(ENGERR_GENERAL, c->error);
  EXPECT_EQ(before, storedBody());
  EXPECT_EQ(blocks, poolBlocks());
  for (int col = 0; col < 20; ++col) EXPECT_EQ(nullptr, s()->table_column_text[col]);
}

TEST_F(ChunkTablesTest, AColumnStringThatCannotBeCopiedReturns263AndFreesTheCopiesMade) {
  storePlain();
  const std::string before = storedBody();
  OmbryRTChunk* c = chunk("Paragraph 1");
  ASSERT_NE(nullptr, c);
  // Both strings are 14 + 3000 = 3014 characters long, so both copies ask for the same block size.
  // That lets one warmed block serve the first copy and none serve the second.
  const std::string long1 = "CellColor=red " + std::string(3000, 'x');
  const std::string long2 = "CellColor=red " + std::string(3000, 'y');
  const char* settings[3] = {long1.c_str(), long2.c_str(), nullptr};
  // The warmed size has to match what the copy asks for, here 3014 + 62 = 3076 bytes. With another
  // size the first copy would need new memory and fail itself, and the test would no longer show
  // that an earlier copy is freed.
  warmPool((DWORD)long1.size() + 62);
  // Counted after warming, when the warmed block is already free again, so the number has to come
  // out the same once the call has released its first copy.
  const DWORD blocks = poolBlocks();
  qxp::failNextAllocations(1);  // the first copy reuses the free block, the second fails
  EXPECT_EQ(ERR_MEMORY, c->AppendTable(1, 3, 0, nullptr, settings));
  // Clears a failure that was not used up, so that it cannot hit the allocations made while the
  // body is read back.
  qxp::failNextAllocations(0);
  EXPECT_EQ(blocks, poolBlocks());
  EXPECT_EQ(before, storedBody());
}

TEST_F(ChunkTablesTest, AHideFormulaIsCompiledForTheTablesParagraphsOrRefusesTheTable) {
  storePlain();
  const std::string before = storedBody();
  OmbryRTChunk* c = chunk("Paragraph 1");
  ASSERT_NE(nullptr, c);
  // The unclosed @If( does not compile. The method returns ERR_GENERAL while the chunk's error
  // field holds ENGERR_GENERAL, so a caller must not expect the two to be equal.
  EXPECT_EQ(ERR_GENERAL, c->AppendTable(2, 2, 0, "HideFormula=\"@If(\"", nullptr));
  EXPECT_EQ(ENGERR_GENERAL, c->error);
  EXPECT_EQ(before, storedBody());
  // The session outlives the call, so a refused formula must leave neither a compiled table
  // formula nor scratch text behind for the next method to pick up.
  EXPECT_EQ(0u, global_hideformula_table);
  EXPECT_EQ(0, session->scratch_text_length);

  // The same chunk is used again after the refusal, which shows that a failed compile does not
  // stop later calls.
  EXPECT_EQ(NOERROR, c->AppendTable(2, 2, 0, "HideFormula=\"@True\"", nullptr));
  EXPECT_EQ(0u, global_hideformula_table);
  EXPECT_FALSE(recordsOf(SIG_CDPABHIDE).empty()) << shape();
}

TEST_F(ChunkTablesTest, RowsSortsAndChangesAfterTheirArgumentChecks) {
  storePlain();
  OmbryRTChunk* text = chunk("Text 1");
  ASSERT_NE(nullptr, text);
  // A text chunk is no table, and each method answers with its own number: 20016 for a row and
  // 20020 for a sort.
  EXPECT_EQ(20016, text->AppendRow(0, 0, nullptr));
  EXPECT_EQ(20016, text->error);
  EXPECT_EQ(20020, text->SortByRow(1, 1, 0, 0, nullptr));

  storeTable();
  const std::string before = storedBody();
  OmbryRTChunk* table = chunk("Table 1");
  ASSERT_NE(nullptr, table);
  const char* settings[20] = {"CellColor=red"};
  // Null properties with a length, and a string with length 0, both count as no change: the call
  // succeeds and the body stays as it was.
  EXPECT_EQ(NOERROR, table->ChangeTable(nullptr, 4));
  EXPECT_EQ(NOERROR, table->ChangeTable("TableWidth=5in", 0));
  EXPECT_EQ(before, storedBody()) << "an empty change changes nothing";
  // The array is writable, so a terminator put into it by the method would show in the comparison
  // below. Length 14 covers "TableWidth=5in" and leaves " junk" outside.
  char properties[] = "TableWidth=5in junk";
  EXPECT_EQ(NOERROR, table->ChangeTable(properties, 14));
  // The caller's string stays whole.
  EXPECT_STREQ("TableWidth=5in junk", properties);
  EXPECT_EQ(NOERROR, table->AppendRow(0, 0, settings));
  for (int col = 0; col < 20; ++col) EXPECT_EQ(nullptr, s()->table_column_text[col]);
  // One row of the two is a title row: nothing to sort.
  EXPECT_EQ(NOERROR, table->SortByRow(1, 1, 0, 0, "SecondaryCol2=1 SecondaryReverse2=Yes"));
}

TEST_F(ChunkTablesTest, ARowSettingThatCannotBeCopiedReturns263AndWritesNothing) {
  storeTable();
  const std::string before = storedBody();
  OmbryRTChunk* table = chunk("Table 1");
  ASSERT_NE(nullptr, table);
  const std::string long1 = "CellColor=red " + std::string(3000, 'x');
  const std::string long2 = "CellColor=red " + std::string(3000, 'y');
  const char* settings[20] = {long1.c_str(), long2.c_str()};
  // The size here is the string and its terminator, 3014 + 1 = 3015 bytes, and not the larger
  // block of the AppendTable test. It must follow the size that AppendRow asks for, or the wrong
  // copy fails.
  warmPool((DWORD)long1.size() + 1);
  const DWORD blocks = poolBlocks();
  qxp::failNextAllocations(1);
  EXPECT_EQ(ERR_MEMORY, table->AppendRow(0, 1, settings));
  qxp::failNextAllocations(0);
  EXPECT_EQ(blocks, poolBlocks());
  EXPECT_EQ(before, storedBody());
}

TEST_F(ChunkTablesTest, AnAppendedRowKeepsEveryRecordWholeWithOrWithoutColumnSettings) {
  // The remaining slots of the array are null, so column 2 gets text while column 1 goes without a
  // setting, which puts both paths into one row.
  const char* some[20] = {nullptr, "Text=new"};
  const char* const* cases[] = {nullptr, some};
  for (const char* const* settings : cases) {
    SCOPED_TRACE(settings == nullptr ? "no settings" : "settings for column 2 only");
    // storeCells() adds to what is there, so the second case needs the first case's table gone.
    NSFItemDelete(note, "Body", 4);
    storeCells();
    OmbryRTChunk* table = chunk("Table 1");
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(NOERROR, table->AppendRow(0, 1, const_cast<char**>(settings)));
    const std::string body = storedBody();
    EXPECT_NE(std::string::npos, body.find("after the table")) << body;
    // Every stored record reads whole, up to the last one.
    const std::vector<WORD> signatures = storedSignatures();
    ASSERT_FALSE(signatures.empty());
    int cells = 0;
    for (WORD sig : signatures) cells += sig == SIG_CDTABLECELL;
    // The stored table has 2 × 2 = 4 cells and one new row brings 2 more. A record with a wrong
    // length would throw off the reading of those behind it and so this count.
    EXPECT_EQ(6, cells) << body;
    std::vector<std::string> texts = recordsOf(SIG_CDTEXT);
    int empty = 0, fresh = 0;
    for (const std::string& t : texts) {
      ASSERT_GE(t.size(), (size_t)CDTEXT_SIZE);
      // The length word inside each run must agree with the length the walk read. A run of exactly
      // CDTEXT_SIZE bytes has a header and no text, which is how the empty ones are counted.
      EXPECT_EQ(t.size(), (size_t)getU16(t.data(), CD_WORD_LENGTH));
      empty += t.size() == CDTEXT_SIZE;
      fresh += t.compare(CDTEXT_SIZE, std::string::npos, "new") == 0;
    }
    // Both new cells get an empty run without settings. With them, column 1 stays empty and column
    // 2 gets "new", so one of each is expected.
    EXPECT_EQ(settings == nullptr ? 2 : 1, empty) << body;
    EXPECT_EQ(settings == nullptr ? 0 : 1, fresh) << body;
  }
}

TEST_F(ChunkTablesTest, SortingATableWithACellOverTwoRowsIsRefusedAndChangesNothing) {
  NSFItemDelete(note, "Body", 4);
  // The file holds the item's value: its type word, then the records.
  std::vector<unsigned char> bytes = qxtest::readFixture("repro/table-merged-sort.cd");
  ASSERT_GT(bytes.size(), 2u);
  ASSERT_EQ(TYPE_COMPOSITE, qxp::getU16(bytes.data(), 0));
  // The builder takes records alone, so the two bytes of the type word must go, or the first
  // record would be read from the wrong place.
  bytes.erase(bytes.begin(), bytes.begin() + 2);
  store(qxcdkit::RecordBuilder().bytesAsIs(bytes));
  // Proves that the records were stored through to the text behind the table. Without it, a body
  // that was cut short could be refused for another reason and the test would still pass.
  ASSERT_NE(std::string::npos, storedBody().find("after")) << storedBody();
  const std::string before = storedBody();
  OmbryRTChunk* table = chunk("Table 1");
  ASSERT_NE(nullptr, table);
  EXPECT_EQ(ERR_GENERAL, table->SortByRow(1, 1, 0, 0, nullptr));
  EXPECT_EQ(ENGERR_GENERAL, table->error);
  EXPECT_EQ(before, storedBody());
}

}  // namespace

}  // namespace chunk_chunk_tables_test
