/*
 * Tests of the keys of a row sort: one sort row per table row, pinned
 * title rows, keys from the sort column only, nested tables, the key
 * length limit and tab labels; and whole sorts through SortByRow.
 */
#include <string>
#include <vector>

#include "engine/records/table_field_fixture.h"
#include "engine/session/platform_access.h"

namespace records_sort_keys_test {

namespace {

using qxcdkit::RecordBuilder;
using qxrecords::TableFieldFixture;

// Tables are built from plain lists of cell texts, and the sort is looked at in two ways: the rows
// and keys collected in the chunk, and the order of the stored table after a complete sort.
class SortKeysTest : public TableFieldFixture {
 protected:
  /* A table of rows of the given cell texts ("" an empty cell; "@nested"
   * a nested table of two rows; "#label" a tab label then no text). */
  void storeRows(const std::vector<std::vector<std::string>>& rows) {
    RecordBuilder b;
    // The texts before and after the table must never turn up as keys or add a row.
    b.paragraph().text("before").tableBegin();
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t c = 0; c < rows[r].size(); ++c) {
        // The row number is stored in a byte, so in the test with 300 rows row 256 is stored as 0
        // again. Columns are 1440 twips wide: the second runs from 1440 to 2880.
        b.tableCell((BYTE)r, (BYTE)c, (WORD)(c * 1440), (WORD)(c * 1440 + 1440));
        const std::string& text = rows[r][c];
        if (text == "@nested") {
          b.tableBegin(0, 0, SIG_CDNESTEDTABLEBEGIN);
          // Nested cells carry their own signature; their row numbers 0 and 1 belong to the inner
          // table and must not be taken for rows of the outer one.
          b.tableCell(0, 0, 0, 720, SIG_CDNESTEDTABLECELL).text("n0");
          b.tableCell(1, 0, 0, 720, SIG_CDNESTEDTABLECELL).text("n1");
          b.tableEnd(SIG_CDNESTEDTABLEEND);
        } else if (!text.empty() && text[0] == '#') {
          // The mark is cut off, so "#beta" stores the label "beta" and no text record.
          b.tableLabel(text.substr(1));
        } else if (!text.empty()) {
          b.text(text);
        }
      }
    b.tableEnd().paragraph().text("after");
    storeBody(b);
  }
  /* Collects the rows of column (1-based) into the chunk. */
  void collect(OmbryRTChunk* table, WORD column, DWORD pin, DWORD titles, const char* kind = "TEXT") {
    // Callers count columns from 1 as the engine's users do, the operation from 0, so column 3 is
    // passed as 2.
    ASSERT_EQ(NOERROR, alter(table, QX_OP_SORT_COLLECT, (DWORD)column - 1, pin, titles, 0, nullptr, kind));
  }
  std::vector<sortitem_info> rowsOf(OmbryRTChunk* table) {
    const _internal_RTCHUNK* i = table->internal;
    return std::vector<sortitem_info>(i->sort_rows, i->sort_rows + i->sort_row_count);
  }
  // The key is read by its length, so an empty key gives "" and no closing zero is relied on.
  static std::string keyOf(const sortitem_info& r) { return std::string(r.key, r.key_length); }
  /* The first text of each row of the stored table, top to bottom. */
  std::vector<std::string> firstTexts() {
    std::vector<std::string> out;
    // Records loaded before the sort still show the old order, so they are released and the stored
    // body is read anew.
    releaseLoaded();
    bodycontext_info* context = load();
    bool fresh = false;
    for (record_storage* n = GetNextCDRecord(context, nullptr); n != nullptr; n = GetNextCDRecord(context, n)) {
      // A cell in column 0 starts a row, and the flag stays up until a text is found. Nested cells
      // have another signature and do not count.
      if (n->signature == SIG_CDTABLECELL && n->data[CDTABLECELL_COLUMN] == 0) fresh = true;
      // Empty text records are passed over. If the first cell of a row has no text, the text of
      // the next cell stands for that row, so this gives the first text of a row and not strictly
      // that of its first column.
      if (fresh && n->signature == SIG_CDTEXT && n->length > CDTEXT_SIZE) {
        out.emplace_back(n->data + CDTEXT_SIZE, n->length - CDTEXT_SIZE);
        fresh = false;
      }
    }
    return out;
  }
};

TEST_F(SortKeysTest, ThreeHundredRowsGiveThreeHundredSortRows) {
  std::vector<std::vector<std::string>> rows;
  // 300 is above the 256 values of a byte, so rows cannot be told apart by the stored row number
  // alone.
  for (int r = 0; r < 300; ++r) rows.push_back({"k" + std::to_string(r)});
  storeRows(rows);
  OmbryRTChunk* table = chunk("Table 1");
  collect(table, 1, 0, 0);
  const auto sorted = rowsOf(table);
  ASSERT_EQ(300u, sorted.size());
  EXPECT_EQ("k0", keyOf(sorted[0]));
  EXPECT_EQ("k299", keyOf(sorted[299]));
  // The sort moves rows as ranges of records, so the ranges must join without gap or overlap: each
  // begins one record after the previous one ends.
  for (size_t i = 1; i < sorted.size(); ++i) EXPECT_EQ(sorted[i - 1].last_record + 1, sorted[i].first_record);
}

TEST_F(SortKeysTest, TitleRowsArePinnedAndTheFirstKeyIsEmpty) {
  storeRows({{"Title"}, {"Sub"}, {"c"}, {"a"}});
  OmbryRTChunk* table = chunk("Table 1");
  // Column 1, pinning switched on, two title rows.
  collect(table, 1, 1, 2);
  const auto rows = rowsOf(table);
  ASSERT_EQ(4u, rows.size());
  EXPECT_TRUE(rows[0].pinned);
  EXPECT_TRUE(rows[1].pinned);
  EXPECT_FALSE(rows[2].pinned);
  // The first title's text is not taken as a key, the second's is. Both rows are pinned, so
  // neither key decides their place.
  EXPECT_EQ("", keyOf(rows[0]));
  EXPECT_EQ("Sub", keyOf(rows[1]));
  EXPECT_EQ("c", keyOf(rows[2]));
}

TEST_F(SortKeysTest, KeysComeFromTheSortColumnOnly) {
  // The column asked for and one expected key for each of the three rows. A row whose cell is
  // empty still has its entry, with an empty key; otherwise the keys of later rows would move up
  // by one.
  struct Case {
    WORD column;
    std::vector<std::string> keys;
  };
  // Row 1 has an empty third cell, row 2 an empty first cell.
  for (const Case& k : {Case{3, {"r0c2", "", "r2c2"}}, Case{1, {"r0c0", "r1c0", ""}}}) {
    storeRows({{"r0c0", "r0c1", "r0c2"}, {"r1c0", "r1c1", ""}, {"", "r2c1", "r2c2"}});
    OmbryRTChunk* table = chunk("Table 1");
    collect(table, k.column, 0, 0);
    const auto rows = rowsOf(table);
    ASSERT_EQ(3u, rows.size());
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(k.keys[i], keyOf(rows[i])) << k.column << " row " << i;
  }
}

TEST_F(SortKeysTest, ANestedTableMakesNoRowsAndALongTextIsCut) {
  const std::string longText(2000, 'z');
  storeRows({{"@nested", "x"}, {longText, "y"}});
  OmbryRTChunk* table = chunk("Table 1");
  collect(table, 1, 0, 0);
  const auto rows = rowsOf(table);
  ASSERT_EQ(2u, rows.size());
  // The outer cell takes its key from the first text inside it, even if that lies in the nested
  // table, but stops there: "n1" is not appended.
  EXPECT_EQ("n0", keyOf(rows[0]));
  // A key holds at most 1023 characters, so 2000 are cut to that and the row is still collected.
  EXPECT_EQ(std::string(1023, 'z'), keyOf(rows[1]));
}

TEST_F(SortKeysTest, TabLabelsAreTheKeysWhenAsked) {
  storeRows({{"#beta", "x"}, {"#alpha", "y"}});
  OmbryRTChunk* table = chunk("Table 1");
  // The kind decides the source of the key. The first cells hold only labels, and the texts "x"
  // and "y" of the second column must not replace them.
  collect(table, 1, 0, 0, "TabLabel");
  const auto rows = rowsOf(table);
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("beta", keyOf(rows[0]));
  EXPECT_EQ("alpha", keyOf(rows[1]));
}

TEST_F(SortKeysTest, SortByRowOrdersTwentyRowsKeepingTitlesAndEqualKeys) {
  std::vector<std::vector<std::string>> rows = {{"Title", "t"}};
  std::vector<std::string> expected = {"Title"};
  // Keys cycle c, a, b; the second column tells equal keys apart.
  const char* keys[] = {"c", "a", "b"};
  // Nineteen rows: c for r = 0, 3, ... 18, seven times, and a and b six times each. The second
  // cell records r, the original position.
  for (int r = 0; r < 19; ++r) rows.push_back({keys[r % 3], std::to_string(r)});
  storeRows(rows);
  OmbryRTChunk* table = chunk("Table 1");
  ASSERT_EQ(NOERROR, table->SortByRow(1, 1, 0, 0, nullptr)) << table->status;
  const std::vector<std::string> texts = firstTexts();
  ASSERT_EQ(20u, texts.size()) << shape();
  EXPECT_EQ("Title", texts[0]);
  // The comparison starts at 2 because index 0 is the title, which stays on top although "Title"
  // takes no part in the order, and index 1 has no sorted row before it.
  for (size_t i = 2; i < texts.size(); ++i) EXPECT_LE(texts[i - 1], texts[i]) << i;
  // Equal keys keep their order: the second column rises within a key.
  releaseLoaded();
  bodycontext_info* context = load();
  std::vector<std::string> seconds;
  for (record_storage* n = GetNextCDRecord(context, nullptr); n != nullptr; n = GetNextCDRecord(context, n))
    if (n->signature == SIG_CDTABLECELL && n->data[CDTABLECELL_COLUMN] == 1) {
      // The builder puts the text directly behind its cell record, so the next record is the
      // cell's text.
      record_storage* t = GetNextCDRecord(context, n);
      seconds.emplace_back(t->data + CDTEXT_SIZE, t->length - CDTEXT_SIZE);
    }
  ASSERT_EQ(20u, seconds.size());
  // Among the a rows the numbers must read 1, 4, 7, 10, 13, 16. They are compared as integers,
  // since as strings "10" would come before "4".
  for (size_t i = 2; i < 20; ++i)
    if (texts[i] == texts[i - 1]) EXPECT_LT(std::stoi(seconds[i - 1]), std::stoi(seconds[i]));
}

TEST_F(SortKeysTest, TargetKeysFromSectionsButtonsAndText) {
  RecordBuilder b;
  // The section's title is in its bar and differs from the text inside, so the test can tell which
  // of the two became the key.
  b.paragraph().text("start").hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 12, 0).bar(0, "Section title").text("inside");
  b.hotspotEnd().paragraph().hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 3, 0).button("Press me").hotspotEnd();
  storeBody(b);
  struct Case {
    const char* definition;
    const char* kind;
    const char* key;
  };
  for (const Case k : {Case{"Section 1", "SECTION", "Section title"}, Case{"Button 1", "BUTTON", "Press me"},
                       Case{"Text 1", "TEXT", "start"}}) {
    OmbryRTChunk* c = chunk(k.definition);
    ASSERT_NE(nullptr, c) << k.definition;
    // On a target that is no table the operation gives a single sort row, the target itself with
    // its key. The kind must suit the target, as each of the three cases pairs them.
    ASSERT_EQ(NOERROR, alter(c, QX_OP_SORT_ROWS, 0, 0, 0, 0, nullptr, k.kind)) << k.definition;
    const auto rows = rowsOf(c);
    ASSERT_EQ(1u, rows.size()) << k.definition;
    EXPECT_EQ(k.key, keyOf(rows[0])) << k.definition;
  }
}

}  // namespace

}  // namespace records_sort_keys_test
