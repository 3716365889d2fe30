/*
 * Tests of the target matching: what each relation and type selects, seen
 * through code 2397, which drops the target's records in a modifying walk.
 * The records of a body are numbered from 1; a case lists the numbers of
 * the records it must select.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "engine/records/walk_fixture.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/qxtext.h"
#include "platform/standin/nsfitem.h"

namespace records_target_matching_test {

namespace {

using qxcdkit::RecordBuilder;
using qxrecords::WalkFixture;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // Without the offset column: the writer may add records.
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find_first_not_of(' ');
    const size_t after = at == std::string::npos ? std::string::npos : line.find(' ', at);
    if (after != std::string::npos) out.push_back(line.substr(after));
  }
  return out;
}

class TargetMatchingTest : public WalkFixture {
 protected:
  /* Stores the body, drops the definition's targets and returns the
   * numbers of the records that went. Records must be told apart by their
   * dump lines. */
  std::vector<int> selected(const RecordBuilder& body, const char* definition) {
    clearNote();
    store(body);
    const std::vector<std::string> before = lines(storedBody());
    OmbryRTChunk* c = chunk(definition);
    EXPECT_NE(nullptr, c) << definition;
    if (c == nullptr) return {};
    EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_DROP_TARGET, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr))
        << definition;
    const std::vector<std::string> after = lines(storedBody());
    if (getenv("QX_DUMP")) printf("%s\n", storedBody().c_str());
    // The records that went are those outside the longest common
    // subsequence (the writer may add paragraph records of its own).
    const size_t n = before.size(), m = after.size();
    std::vector<std::vector<int>> common(n + 1, std::vector<int>(m + 1, 0));
    for (size_t i = n; i-- > 0;)
      for (size_t j = m; j-- > 0;)
        common[i][j] = before[i] == after[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    std::vector<int> out;
    droppedTexts.clear();
    size_t i = 0, j = 0;
    while (i < n) {
      if (common[i + 1][j] == common[i][j]) {
        noteText(before[i]);
        out.push_back((int)++i);  // a drop is placed as early as it can be
      } else if (j < m && before[i] == after[j]) {
        ++i, ++j;
      } else if (j < m && common[i][j + 1] >= common[i + 1][j]) {
        ++j;
      } else {
        noteText(before[i]);
        out.push_back((int)++i);
      }
    }
    return out;
  }

  void noteText(const std::string& line) {
    const size_t at = line.find("text=\"");
    if (at != std::string::npos) droppedTexts.push_back(line.substr(at + 6, line.size() - at - 7));
  }
  std::vector<std::string> droppedTexts;

  void clearNote() {
    delete item;
    while (NSFItemDelete(note, "Body", 4) == NOERROR) {
    }
    item = newItem("Body");
    item->IsConnected = 1;
  }

  static std::vector<int> range(int first, int last) {
    std::vector<int> out;
    for (int i = first; i <= last; ++i) out.push_back(i);
    return out;
  }
};


/* A table of rows x columns whose cells hold a text each ("rRcC"). */
void table(RecordBuilder& b, int rows, int columns, WORD margin = 0) {
  b.tableBegin(margin);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) b.tableCell((BYTE)r, (BYTE)c).text("r" + std::to_string(r) + "c" + std::to_string(c) + "m" + std::to_string(margin));
  b.tableEnd();
}

TEST_F(TargetMatchingTest, RowsAndColumnsOfATable) {
  RecordBuilder b;
  b.text("before");
  table(b, 4, 2);  // records 2 .. 19: begin, 16 cell and text records, end
  b.text("after");
  // Row 2 begins at the first cell whose row byte is 1 (record 7); the
  // first cell of the third row ends it and begins row 3; the first cell of
  // the fourth row ends row 3. (The writer numbers the rows that stay
  // anew, so the fourth row's cells come back as row 1.)
  selected(b, "Table 1; Row 2-3");
  EXPECT_EQ((std::vector<std::string>{"r1c0m0", "r1c1m0", "r2c0m0", "r2c1m0"}), droppedTexts);
  // The table end ends the last row and belongs to no row.
  EXPECT_EQ(range(15, 18), selected(b, "Table 1; Row 4"));
  RecordBuilder wide;
  table(wide, 3, 3);  // records 1 .. 20
  // The third cell of the second row, up to the next cell.
  EXPECT_EQ(range(12, 13), selected(wide, "Table 1; Row 2; Column 3"));
}

TEST_F(TargetMatchingTest, CellsOfANestedTableAreNoRowsOfTheOuterTable) {
  RecordBuilder b;
  b.tableBegin(0);                                // 1
  b.tableCell(0, 0).text("a");                    // 2, 3
  b.tableCell(1, 0).text("b");                    // 4, 5
  b.tableBegin(0, 0, SIG_CDNESTEDTABLEBEGIN);     // 6
  b.tableCell(0, 0, 0, 1440, SIG_CDNESTEDTABLECELL).text("n1");  // 7, 8
  b.tableCell(1, 0, 0, 1440, SIG_CDNESTEDTABLECELL).text("n2");  // 9, 10
  b.tableEnd(SIG_CDNESTEDTABLEEND);               // 11
  b.text("c");                                    // 12
  b.tableCell(2, 0).text("d");                    // 13, 14
  b.tableEnd();                                   // 15
  // Row 2 holds the nested table; its cells neither end the row nor begin
  // one (the outer table's third row comes back renumbered).
  selected(b, "Table 1; Row 2");
  EXPECT_EQ((std::vector<std::string>{"b", "n1", "n2", "c"}), droppedTexts);
  // Targets are numbered as their begin records appear: table 2 is the
  // nested one.
  EXPECT_EQ(range(6, 11), selected(b, "Table 2"));
}

TEST_F(TargetMatchingTest, InsideATableBeginsAfterItsStructure) {
  RecordBuilder b;
  b.text("x");                 // 1
  table(b, 1, 2);              // 2 .. 7
  b.text("y");                 // 8
  EXPECT_EQ(range(4, 6), selected(b, "Inside Table 1"));
}

TEST_F(TargetMatchingTest, TablesThatBeginWithAPreTableBeginCountOnce) {
  RecordBuilder b;
  b.preTableBegin(1, 1);
  table(b, 1, 1, 10);  // 1 .. 5
  b.text("between");   // 6
  b.preTableBegin(1, 1);
  table(b, 1, 1, 20);  // 7 .. 11
  b.text("after");     // 12
  EXPECT_EQ(range(7, 11), selected(b, "Table 2"));
}

TEST_F(TargetMatchingTest, RegionsBeforeAfterStartingAndEndingWithATarget) {
  RecordBuilder tables;
  for (int i = 1; i <= 9; ++i) tables.text("t" + std::to_string(i));
  table(tables, 1, 1, 1);  // 10 .. 13
  tables.text("u1");       // 14
  table(tables, 1, 1, 2);  // 15 .. 18
  tables.text("u2");       // 19
  EXPECT_EQ(range(1, 9), selected(tables, "Before Table 1"));
  EXPECT_EQ(range(15, 19), selected(tables, "Starts With Table 2"));
  EXPECT_EQ(range(1, 13), selected(tables, "Ends With Table 1"));
  EXPECT_EQ(std::vector<int>{}, selected(tables, "Before Record 1"));
  RecordBuilder paragraphs;
  paragraphs.paragraph().text("p1").paragraph().text("p2");
  EXPECT_EQ(std::vector<int>{}, selected(paragraphs, "Before Paragraph 1"));

  RecordBuilder links;
  links.text("a").link2(1).text("b").link2(2).text("c");
  EXPECT_EQ(range(3, 5), selected(links, "After Doclink 1"));
  EXPECT_EQ((std::vector<int>{1, 3, 5}), selected(links, "Outside Doclink *"));
  EXPECT_EQ((std::vector<int>{2, 4}), selected(links, "Doclink *"));
}

TEST_F(TargetMatchingTest, ARegionThatRunsToTheEndTakesEveryLaterTarget) {
  // Once inside a region with no end, later tables, cells, doclinks and
  // paragraphs (targets of other definitions) neither end it nor begin
  // another: everything to the body's end goes.
  RecordBuilder b;
  b.text("a");               // 1
  table(b, 1, 1, 1);         // 2 .. 5
  b.text("b").link2(1);      // 6, 7
  table(b, 2, 2, 2);         // 8 .. 17
  b.paragraph().text("c");   // 18, 19
  b.link2(2).text("d");      // 20, 21
  EXPECT_EQ(range(2, 21), selected(b, "Starts With Table 1"));
  EXPECT_EQ(range(8, 21), selected(b, "Starts With Table 2"));
  EXPECT_EQ(range(8, 21), selected(b, "After Doclink 1"));
  EXPECT_EQ(range(21, 21), selected(b, "After Doclink 2"));
}

TEST_F(TargetMatchingTest, NumberRangesOfDoclinks) {
  RecordBuilder b;
  for (WORD i = 1; i <= 7; ++i) b.text("t" + std::to_string(i)).link2(i);  // doclink i is record 2i
  EXPECT_EQ((std::vector<int>{4, 10, 12}), selected(b, "Doclink 2,5-6"));
  EXPECT_EQ((std::vector<int>{10}), selected(b, "Doclink 5-3"));
}

TEST_F(TargetMatchingTest, TextMatchKinds) {
  RecordBuilder b;
  b.text("Dear Sir").text("Other").text("Dear").text("dEAR");
  const struct {
    const char* definition;
    std::vector<int> records;
  } cases[] = {
      {"Text Starts 'dear' *", {1, 3, 4}},
      {"Text 'Dear' *", {3, 4}},
      {"Text Substring 'ear' *", {1, 3, 4}},
      {"Text Ends 'sir' *", {1}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.records, selected(b, c.definition)) << c.definition;
}

TEST_F(TargetMatchingTest, TextMatchKindsFoldCaseByCharacter) {
  const auto L = [](const char* utf8) { return qxtext::Utf8ToLmbcs(utf8); };
  RecordBuilder b;
  b.text(L("Привет мир")).text(L("École")).text(L("ÿ")).text(L("abc マボ"));
  const struct {
    std::string definition;
    std::vector<int> records;
  } cases[] = {
      {"Text '" + L("привет мир") + "' *", {1}},
      {"Text Starts '" + L("école") + "' *", {2}},
      {"Text '" + L("Ÿ") + "' *", {3}},
      {"Text Substring '" + L("ИР") + "' *", {1}},
      {"Text Ends '" + L("ボ") + "' *", {4}},
      {"Text Ends '" + L("c マ") + "' *", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.records, selected(b, c.definition.c_str())) << qxtext::LmbcsToUtf8(c.definition);
}

TEST_F(TargetMatchingTest, TextRunsOfSections) {
  RecordBuilder b;
  for (int s = 1; s <= 4; ++s) {
    b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 12, 0).text("s" + std::to_string(s) + "a").text("s" + std::to_string(s) + "b");
    b.hotspotEnd();
  }  // section s spans records 4s-3 .. 4s
  EXPECT_EQ((std::vector<int>{2}), selected(b, "Section *; Text 1"));
  EXPECT_EQ((std::vector<int>{2, 6, 10}), selected(b, "Section 1-3; Text 1"));
}

TEST_F(TargetMatchingTest, AHotspotInsideABracketEndsAtTheBracketsEnd) {
  RecordBuilder b;
  b.text("x");                                          // 1
  b.begin(SIG_CDV4HOTSPOTBEGIN);                        // 2
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 12, 0);          // 3
  b.text("in");                                         // 4
  b.hotspotEnd();                                       // 5: inside the bracket
  b.text("still");                                      // 6
  b.end(SIG_CDV4HOTSPOTEND);                            // 7
  b.text("y");                                          // 8
  EXPECT_EQ(range(2, 7), selected(b, "Section 1"));
}

TEST_F(TargetMatchingTest, AnXMLLevelEndsWithTheRunThatClosesIt) {
  RecordBuilder b;
  b.paragraph().text("a").text("<xml>").text("b").text("x <!-- /XML").text("c");
  EXPECT_EQ(range(2, 5), selected(b, "XML 1"));
  RecordBuilder c;
  c.paragraph().text("a").text("b </Xml>").text("c");
  EXPECT_EQ(range(2, 3), selected(c, "XML 1"));
}

TEST_F(TargetMatchingTest, StylizedTextRunsOverOneFont) {
  RecordBuilder b;
  const qxcdkit::Font one{1, 0, 0, 10};
  const qxcdkit::Font two{4, 1, 2, 12};
  b.text("a", one).text("b", one).text("c", two).paragraph().text("d", one);
  EXPECT_EQ(range(1, 2), selected(b, "StylizedText 1"));
  // A run in another font begins the next target; the first record that is
  // no text run ends it and belongs to it.
  EXPECT_EQ(range(1, 4), selected(b, "StylizedText 1-2"));
}

TEST_F(TargetMatchingTest, EveryParagraphAndEveryGraphicIsATarget) {
  RecordBuilder p;
  p.paragraph().text("one").paragraph().text("two").paragraph().text("three");
  EXPECT_EQ(range(1, 6), selected(p, "Paragraph *"));
  EXPECT_EQ(range(3, 4), selected(p, "Paragraph 2"));
  RecordBuilder g;
  g.text("x").graphic(10, 10).graphic(20, 20).graphic(30, 30).text("y");
  EXPECT_EQ(range(2, 4), selected(g, "Graphic *"));
  EXPECT_EQ((std::vector<int>{3}), selected(g, "Graphic 2"));
}

TEST_F(TargetMatchingTest, EndsWithAParagraphRunsThroughTheParagraphItNames) {
  RecordBuilder p;
  for (int i = 1; i <= 5; ++i) p.paragraph().text("p" + std::to_string(i));
  EXPECT_EQ(range(1, 6), selected(p, "Ends With Paragraph 3"));
  EXPECT_EQ(range(1, 4), selected(p, "Before Paragraph 3"));
}

TEST_F(TargetMatchingTest, ANameThatReachesPastItsRecordMatchesNothing) {
  RecordBuilder good;
  good.text("x").idName("box").text("y");
  RecordBuilder bad;
  bad.text("x");
  // An identifier length far beyond the record.
  qxcdkit::HostImage name(SIG_CDIDNAME, CDIDNAME_SIZE + 3);
  name.u16(CDIDNAME_IDLENGTH, 3000).put(CDIDNAME_SIZE, "box", 3);
  bad.record(name).text("y");
  EXPECT_EQ((std::vector<int>{1}), selected(good, "Text ID 'box' 1"));
  EXPECT_EQ(std::vector<int>{}, selected(bad, "Text ID 'box' 1"));
}

}  // namespace

}  // namespace records_target_matching_test
