// Tables, pre blocks and sections in the body walk: the walk's settings of
// the skeleton's cells (borders, scope, colours, images, labels), the
// paragraph after a table, pre blocks as one-cell tables, collapsible
// sections, and documents whose tables, lists and pre blocks pass the
// model's limits.
#include <algorithm>
#include <string>

#include "engine/construct/tables.h"
#include "html/import/walk_steps.h"
#include "support/test_env.h"
#include "tests/html/import/walk_fixture.h"

namespace qximport {
namespace import_table_walk_test {
namespace {

// Short names so that the order checks can list a run of records on one line, such as P, R, T, P,
// R, T, T after a table.
constexpr WORD P = SIG_CDPARAGRAPH;
constexpr WORD D = SIG_CDPABDEFINITION;
constexpr WORD R = SIG_CDPABREFERENCE;
constexpr WORD T = SIG_CDTEXT;

// The data is a string of char, which may be signed; without the cast a border of 0xAA would
// compare as a negative number.
BYTE byteAt(const Rec& r, size_t at) { return (BYTE)r.data[at]; }
WORD wordAt(const Rec& r, size_t at) { return qxp::getU16(r.data.data(), at); }

// Cells of nested tables count too, so the cell numbers used below run through the records in
// order whatever the depth.
bool isCell(const Rec& r) { return r.signature == SIG_CDTABLECELL || r.signature == SIG_CDNESTEDTABLECELL; }

class TableWalkTest : public WalkTest {
 protected:
  // Puts a paragraph in front so that the markup under test never starts the document. Its records
  // are part of the result, so the tests look for signatures or texts instead of fixed positions.
  std::vector<Rec> body(const std::string& markup) {
    return walk("<html><body><p>before</p>" + markup + "</body></html>");
  }
  static std::vector<Rec> cells(const std::vector<Rec>& r) {
    std::vector<Rec> out;
    for (const Rec& x : r)
      if (isCell(x)) out.push_back(x);
    return out;
  }
  static size_t count(const std::vector<Rec>& r, WORD signature) {
    return (size_t)std::count_if(r.begin(), r.end(), [&](const Rec& x) { return x.signature == signature; });
  }
  /* The records from the n-th cell record to the next cell or table end. */
  static std::vector<Rec> cellRecords(const std::vector<Rec>& r, size_t n) {
    // Stays empty when there are fewer than n + 1 cells, so callers that read the first record
    // assert first.
    std::vector<Rec> out;
    size_t seen = 0;
    for (size_t i = 0; i < r.size(); ++i) {
      // The counter moves only on cell records, because the second condition is not evaluated for
      // others. With n = 1 the first cell makes seen 1 and is skipped, and the second one matches.
      if (!isCell(r[i]) || seen++ != n) continue;
      out.push_back(r[i]);
      // The next cell of either kind also ends the run, so for a cell that holds a nested table
      // only the records before the first inner cell are returned.
      for (size_t j = i + 1; j < r.size() && !isCell(r[j]) && r[j].signature != SIG_CDTABLEEND &&
                             r[j].signature != SIG_CDNESTEDTABLEEND;
           ++j)
        out.push_back(r[j]);
      break;
    }
    return out;
  }
  // Gives the first match as a pointer into the list passed in, so that list has to outlive the
  // pointer. Where the result is used further, the tests keep the cell's records in a variable.
  static const Rec* find(const std::vector<Rec>& r, WORD signature) {
    for (const Rec& x : r)
      if (x.signature == signature) return &x;
    return nullptr;
  }
};

TEST_F(TableWalkTest, AnEmptyTableWritesNothing) {
  std::vector<Rec> r = body("<table></table><p>after</p>");
  EXPECT_EQ(0u, count(r, SIG_CDPRETABLEBEGIN));
  EXPECT_EQ(0u, count(r, SIG_CDTABLEBEGIN));
  EXPECT_NE(nullptr, textOf(r, "after"));
  // The level must be back at 0 even though no record was written, or later tables would count as
  // nested.
  EXPECT_EQ(0, import->table_level);
}

// The attribute's number goes to all four sides: 2 gives 0x2222 in the word and, with two bits a
// side, 0xAA in the byte. An empty attribute counts as 1, while a missing one gives no border.
TEST_F(TableWalkTest, BorderAttributeGivesTheCellBorders) {
  struct Case {
    const char* border;
    BYTE oldBorder;
    WORD word;
  } cases[] = {
      {"border=\"2\"", 0xAA, 0x2222},
      {"border=\"\"", 0x55, 0x1111},
      {"border=\"1\"", 0x55, 0x1111},
      {"", 0x00, 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.border);
    // Each case needs a new import; the chain of the last one would otherwise still be there.
    TearDown();
    SetUp();
    std::vector<Rec> r = body(std::string("<table ") + c.border + "><tr><td>a</td><td>b</td></tr></table>");
    ASSERT_EQ(2u, cells(r).size());
    for (const Rec& cell : cells(r)) {
      EXPECT_EQ(c.oldBorder, byteAt(cell, CDTABLECELL_BORDER));
      EXPECT_EQ(c.word, wordAt(cell, CDTABLECELL_V42BORDER));
    }
  }
}

TEST_F(TableWalkTest, ANoneBorderTakesTheNeighboursFacingWidth) {
  std::vector<Rec> r = body(
      "<table><tr><td style=\"border-bottom-width:3px\">a</td></tr>"
      "<tr><td style=\"border-top:none\">b</td></tr></table>");
  ASSERT_EQ(2u, cells(r).size());
  // Bits 8 to 11 hold the top side. The second cell asks for none there, but the cell above has a
  // bottom side of 3, and that value is taken.
  EXPECT_EQ(3, (wordAt(cells(r)[1], CDTABLECELL_V42BORDER) >> 8) & 0xF);
}

TEST_F(TableWalkTest, HeaderCellsWriteTheirScope) {
  std::vector<Rec> r = body(
      "<table><tr><th scope=\"row col\">a</th><th scope=\"row\">b</th><th>c</th><td>d</td></tr></table>");
  // Bit 1 stands for row and bit 0 for col, so both together give 3. A header without a scope
  // gives 1, the same as col.
  const DWORD expected[] = {3, 2, 1};
  for (size_t n = 0; n < 3; ++n) {
    std::vector<Rec> cell = cellRecords(r, n);
    const Rec* flags = find(cell, SIG_CDTABLECELL_DATAFLAGS);
    ASSERT_NE(nullptr, flags) << n;
    EXPECT_EQ(expected[n], qxp::getU32(flags->data.data(), CDDATAFLAGS_FLAGS));
    // The second value is the same whatever the scope.
    EXPECT_EQ(0x0026FF7Bu, qxp::getU32(flags->data.data(), CDDATAFLAGS_FLAGS + 4));
  }
  // A plain td gets no such record.
  EXPECT_EQ(nullptr, find(cellRecords(r, 3), SIG_CDTABLECELL_DATAFLAGS));
  // The content goes before the data flags.
  std::vector<Rec> first = cellRecords(r, 0);
  size_t text = 0, flags = 0;
  for (size_t i = 0; i < first.size(); ++i) {
    if (first[i].isText() && first[i].text() == "a") text = i;
    if (first[i].signature == SIG_CDTABLECELL_DATAFLAGS) flags = i;
  }
  EXPECT_LT(text, flags);
}

TEST_F(TableWalkTest, GradientBackgroundSetsTheFlagsAndBothColours) {
  std::vector<Rec> r =
      body("<table><tr><td style=\"background: linear-gradient(to bottom, #ff0000, #0000ff)\">a</td>"
           "<td style=\"background: linear-gradient(to right, #00ff00, #ffffff)\">b</td></tr></table>");
  std::vector<Rec> first = cellRecords(r, 0);
  ASSERT_FALSE(first.empty());
  // The mask keeps the three bits this test is about, since the flags byte carries others too,
  // such as 0x02 in a plain skeleton.
  EXPECT_EQ(0x11, byteAt(first[0], CDTABLECELL_FLAGS) & 0x51);  // colour, gradient, top to bottom
  const Rec* colour = find(first, SIG_CDTABLECELL_COLOR);
  ASSERT_NE(nullptr, colour);
  // A single colour makes this record 8 bytes long; the second colour adds a value of 6.
  ASSERT_EQ(14u, colour->data.size());
  // The first value carries 0x0010 on top of 0x0001, and the second only 0x0001. The second value
  // is read at the same offsets plus the size of one value.
  EXPECT_EQ(0x0011, wordAt(*colour, CDCOLOR_VALUE + COLOR_VALUE_FLAGS));
  EXPECT_EQ(0xFF, byteAt(*colour, CDCOLOR_VALUE + COLOR_VALUE_RED));
  EXPECT_EQ(0x00, byteAt(*colour, CDCOLOR_VALUE + COLOR_VALUE_BLUE));
  EXPECT_EQ(0x0001, wordAt(*colour, CDCOLOR_VALUE + COLOR_VALUE_SIZE + COLOR_VALUE_FLAGS));
  EXPECT_EQ(0x00, byteAt(*colour, CDCOLOR_VALUE + COLOR_VALUE_SIZE + COLOR_VALUE_RED));
  EXPECT_EQ(0xFF, byteAt(*colour, CDCOLOR_VALUE + COLOR_VALUE_SIZE + COLOR_VALUE_BLUE));
  // Left to right: the direction flag 0x40.
  std::vector<Rec> second = cellRecords(r, 1);
  // Same bits as in the first cell plus 0x40, so only the direction differs.
  EXPECT_EQ(0x51, byteAt(second[0], CDTABLECELL_FLAGS) & 0x51);
}

// The kind of address decides the record. An image that is a message part goes by name into a
// resource record, while any other address is kept as style text in the id-name record.
TEST_F(TableWalkTest, CellImagesFromMessagePartsAndStyles) {
  std::vector<Rec> r = body(
      "<table><tr><td style=\"background-image:url(cid:part1.abc@example)\">a</td>"
      "<td style=\"background-image:url(/images/tile.gif); background-repeat:no-repeat\">b</td></tr></table>");
  const std::vector<Rec> first = cellRecords(r, 0), second = cellRecords(r, 1);
  const Rec* image = find(first, SIG_CDRESOURCE_FF78);
  ASSERT_NE(nullptr, image);
  const std::string name = "part1.abc@example";
  // The name loses its cid: prefix, which leaves 17 characters. Its length is at offset 12 and the
  // name itself starts at offset 36.
  EXPECT_EQ(name.size(), wordAt(*image, 12));
  EXPECT_EQ(name, image->data.substr(36, name.size()));
  const Rec* style = find(second, SIG_CDTABLECELL_IDNAME);
  ASSERT_NE(nullptr, style);
  // The image and its repeat setting come from two properties and are written as one background
  // text.
  EXPECT_NE(std::string::npos, style->data.find("background: url(/images/tile.gif) no-repeat;"));
}

TEST_F(TableWalkTest, SuppressBlackBackgroundDropsBlack) {
  for (int suppress : {0, 1}) {
    SCOPED_TRACE(suppress);
    TearDown();
    SetUp();
    import->suppress_black_background = suppress;
    // The setting is made after SetUp and before this walk, so that it is in force when the cells
    // are coloured.
    std::vector<Rec> r = body("<table><tr><td bgcolor=\"#000000\">a</td><td bgcolor=\"#ff0000\">b</td></tr></table>");
    // Black is written when the setting is 0 and dropped when it is 1. The red cell keeps its
    // colour in both runs, so the setting does not remove colours in general.
    EXPECT_EQ(suppress == 0, find(cellRecords(r, 0), SIG_CDTABLECELL_COLOR) != nullptr);
    EXPECT_NE(nullptr, find(cellRecords(r, 1), SIG_CDTABLECELL_COLOR));
  }
}

TEST_F(TableWalkTest, APreIsAOneCellTableWalkedOnce) {
  std::vector<Rec> r = body("<pre>one\r\ntwo</pre><p>after</p>");
  ASSERT_EQ(1u, cells(r).size());
  EXPECT_EQ(1u, count(r, SIG_CDTABLEBEGIN));
  // The content is spread over several text records, so they are joined before the search.
  std::string inside;
  for (const Rec& x : cellRecords(r, 0))
    if (x.isText()) inside += x.text();
  EXPECT_NE(std::string::npos, inside.find("one"));
  EXPECT_NE(std::string::npos, inside.find("two"));
  // Its line end: NUL bytes, in the monospace face.
  EXPECT_NE(std::string::npos, inside.find('\0'));
  for (const Rec& x : cellRecords(r, 0))
    if (x.isText() && x.text() == "one") EXPECT_EQ(4, x.font(FONTID_FACE));
  // Nothing of it outside the cell.
  size_t ones = 0;
  for (const Rec& x : r) ones += x.isText() && x.text().find("one") != std::string::npos;
  // The generator writes the content of a pre itself. A count of 2 would mean that the walk had
  // gone through the children again.
  EXPECT_EQ(1u, ones);
  // Both must be back at 0, or the text after the block would still be treated as part of it.
  EXPECT_EQ(0, import->in_pre);
  EXPECT_EQ(0, import->table_level);
}

TEST_F(TableWalkTest, AfterAnOutermostTableAParagraphBreakUnlessAParagraphFollows) {
  // The tail is bare text with no element that would open a paragraph for it.
  std::vector<Rec> r = body("<table><tr><td>a</td></tr></table>tail");
  size_t end = 0;
  for (size_t i = 0; i < r.size(); ++i)
    if (r[i].signature == SIG_CDTABLEEND) end = i;
  // The generator's closing paragraph, then the walk's break before "tail".
  const std::vector<WORD> all = signatures(r);
  // Guards the ranges below, which reach eight records from the table end.
  ASSERT_GE(all.size(), end + 8);
  EXPECT_EQ((std::vector<WORD>{SIG_CDTABLEEND, P, R, T, P, R, T, T}),
            std::vector<WORD>(all.begin() + end, all.begin() + end + 8));
  // The break names the paragraph in force at the table's start.
  EXPECT_EQ(qxp::getU16(r[end + 2].data.data(), CDPABREFERENCE_PABID),
            qxp::getU16(r[end + 5].data.data(), CDPABREFERENCE_PABID));

  // A p after the table opens its own paragraph: no break before it.
  TearDown();
  SetUp();
  r = body("<table><tr><td>a</td></tr></table><p>tail</p>");
  const std::vector<WORD> withP = signatures(r);
  // Without a table end this gives the size of the list, so the assertion below fails before a
  // range runs past the end.
  end = std::find(withP.begin(), withP.end(), (WORD)SIG_CDTABLEEND) - withP.begin();
  ASSERT_GE(withP.size(), end + 6);
  // Right after the closing text comes the p's own paragraph with a definition. A break would have
  // shown up as one more P, R and T in between.
  EXPECT_EQ((std::vector<WORD>{SIG_CDTABLEEND, P, R, T, P, D}),
            std::vector<WORD>(withP.begin() + end, withP.begin() + end + 6));
}

// The first row holds only a nested table whose span begins with an arrow sign. Such a row is
// taken as a tab: its text becomes a label without the arrow, and the row gives no cells of its
// own.
TEST_F(TableWalkTest, TabRowsWriteNothingAndTheirLabelGoesToTheNextRowsFirstCell) {
  std::vector<Rec> r = body(
      "<table><tr><td><table><tr><td><span><font size=4>&#x25BA;</font>Tab A</span></td></tr></table></td></tr>"
      "<tr><td>first</td><td>second</td></tr></table>");
  EXPECT_EQ(nullptr, textOf(r, "Tab A"));
  const Rec* label = find(r, SIG_CDTABLELABEL);
  ASSERT_NE(nullptr, label);
  // Builds the string up to the first zero byte, so the label has to be ended by one.
  EXPECT_EQ("Tab A", std::string(label->data.data() + CDTABLELABEL_LABEL));
  // In the cell that holds "first".
  bool inFirst = false;
  for (size_t n = 0; n < cells(r).size(); ++n) {
    std::vector<Rec> cell = cellRecords(r, n);
    // Judged only for the cell that has the label record, which must also hold the text of the
    // next row's first td.
    if (find(cell, SIG_CDTABLELABEL) != nullptr) inFirst = textOf(cell, "first") != nullptr;
  }
  EXPECT_TRUE(inFirst);
}

TEST_F(TableWalkTest, AHeadingInACellPushedAlongByARowSpanUpdatesItsOwnCellsDefinition) {
  // The row span pushes the heading's td to a third column: the table has
  // it, and the heading takes that cell's definition; the cell before it
  // keeps its own text only.
  std::vector<Rec> r = body(
      "<table><tr><td rowspan=\"2\">1</td><td>2</td></tr><tr><td>held</td><td><h2 style=\"text-align:center\">"
      "Head</h2></td></tr></table>");
  std::vector<Rec> held, heading;
  // The cells are found by their text because their numbers depend on how the row span moves them.
  for (size_t n = 0; n < cells(r).size(); ++n) {
    if (textOf(cellRecords(r, n), "held") != nullptr) held = cellRecords(r, n);
    if (textOf(cellRecords(r, n), "Head") != nullptr) heading = cellRecords(r, n);
  }
  ASSERT_FALSE(held.empty());
  ASSERT_FALSE(heading.empty());
  EXPECT_EQ(nullptr, textOf(held, "Head"));
  EXPECT_EQ(nullptr, textOf(heading, "held"));
  const Rec* cell = find(heading, SIG_CDTABLECELL);
  ASSERT_NE(nullptr, cell);
  // The span takes (1,0), so "held" goes to (1,1) and the heading to (1,2). Row 0 has only two
  // tds, so the third column exists just because of this push.
  EXPECT_EQ(1, byteAt(*cell, CDTABLECELL_ROW));
  EXPECT_EQ(2, byteAt(*cell, CDTABLECELL_COLUMN));
  const Rec* definition = find(heading, D);
  ASSERT_NE(nullptr, definition);
  // The centring went into the definition the skeleton had written for this cell; a plain cell has
  // 0 here.
  EXPECT_EQ(3, wordAt(*definition, CDPABDEFINITION_JUSTIFY));
  // No definition of its own: the skeleton's six only.
  EXPECT_EQ(6u, cells(r).size());
  // Two rows of three cells with one definition each. A seventh would mean that the heading had
  // added its own.
  EXPECT_EQ(6u, count(r, D));
  // The heading's font.
  EXPECT_EQ(16, textOf(heading, "Head")->font(FONTID_SIZE));
}

TEST_F(TableWalkTest, AListStartingACellReusesTheCellsDefinition) {
  std::vector<Rec> r = body("<table><tr><td><ul><li>one</li><li>two</li></ul></td></tr></table>");
  std::vector<Rec> cell = cellRecords(r, 0);
  // Both items share the one definition the skeleton made; the list changes it in place instead of
  // writing another.
  EXPECT_EQ(1u, count(cell, D));
  EXPECT_NE(nullptr, textOf(cell, "one"));
  EXPECT_NE(nullptr, textOf(cell, "two"));
  // The cell's definition became the list's (a bullet).
  EXPECT_TRUE(wordAt(*find(cell, D), CDPABDEFINITION_FLAGS) & 0x0400);
}

TEST_F(TableWalkTest, ASectionJoinsTitleAndSubjectAndTakesTheGradientColour) {
  // Must exist before the walk starts, since the test checks at the end what was logged during it.
  qxtest::LogCapture log;
  // The section is made from a div whose class starts with RTSection and whose table holds the
  // collapse image, the title and the subject.
  std::vector<Rec> r = body(
      "<div class=\"RTSectionX\"><table><tr>"
      "<td style=\"background: linear-gradient(to right, #ff8000, #ffffff)\"><img src='/icons/_a_collapse.gif'></td>"
      "<td>Title</td><td>Subject</td></tr></table><div>inside</div></div><p>after</p>");
  const Rec* bar = find(r, SIG_CDBAR);
  ASSERT_NE(nullptr, bar);
  // The second and third cells are joined with three hyphens to make the bar's title.
  EXPECT_NE(std::string::npos, bar->data.find("Title---Subject"));
  const Rec* colour = nullptr;
  // Takes the first colour record behind the bar. The addresses can be compared because both
  // belong to the same list.
  for (size_t i = 0; i < r.size(); ++i)
    if (&r[i] > bar && r[i].signature == SIG_CDCOLOR && colour == nullptr) colour = &r[i];
  ASSERT_NE(nullptr, colour);
  // The section uses the gradient's first colour, ff8000, and not the white it ends in.
  EXPECT_EQ(0xFF, byteAt(*colour, CDCOLOR_VALUE + COLOR_VALUE_RED));
  EXPECT_EQ(0x80, byteAt(*colour, CDCOLOR_VALUE + COLOR_VALUE_GREEN));
  EXPECT_EQ(0x00, byteAt(*colour, CDCOLOR_VALUE + COLOR_VALUE_BLUE));
  // The title table is no content; the body is inside the section, whose
  // end follows it.
  EXPECT_EQ(0u, count(r, SIG_CDTABLEBEGIN));
  EXPECT_EQ(nullptr, textOf(r, "Title"));
  size_t inside = 0, end = 0, begin = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    if (r[i].signature == SIG_CDV4HOTSPOTBEGIN) begin = i;
    if (r[i].isText() && r[i].text() == "inside") inside = i;
    if (r[i].signature == SIG_CDV4HOTSPOTEND) end = i;
  }
  // The body must lie between the begin and end records, since only what is between them folds
  // with the section.
  EXPECT_LT(begin, inside);
  EXPECT_LT(inside, end);
  EXPECT_EQ(1u, count(r, SIG_CDV4HOTSPOTEND));
  EXPECT_FALSE(log.contains("not built"));
}

// Keywords are passed on as text of the form Name='value', so a quote inside a value could end it
// early and let the rest read as a keyword of its own.
TEST_F(TableWalkTest, KeywordValuesFromTheDocumentStayOneValue) {
  // A colour text and a class text that try to add keywords of their own.
  std::vector<Rec> r = body(
      "<pre style=\"background-color:red' TableWidth='FIT_TO_WINDOW\">x</pre>"
      "<div class=\"RTSection' BorderColor='#0000ff\"><table><tr><td><img src='/icons/_a_collapse.gif'></td>"
      "<td>T</td><td>S</td></tr></table></div>");
  const Rec* pretable = find(r, SIG_CDPRETABLEBEGIN);
  ASSERT_NE(nullptr, pretable);
  // This is the bit a table of width 100% sets, so it would be on if the colour text had got its
  // TableWidth through.
  EXPECT_EQ(0, wordAt(*pretable, CDPRETABLEBEGIN_FLAGS) & 0x01);  // no fit-to-window flag
  // The odd values must not cost the constructs themselves: the text and the section bar are still
  // written.
  EXPECT_NE(nullptr, textOf(r, "x"));
  EXPECT_NE(nullptr, find(r, SIG_CDBAR));
}

TEST_F(TableWalkTest, BuiltConstructsKeepTheirTextAndReportNothing) {
  struct Case {
    const char* markup;
    std::vector<std::string> texts;
  } cases[] = {
      {"<ul><li>One</li><li>Two</li></ul>", {"One", "Two"}},
      {"<table><tr><td>Cell</td><td>More</td></tr></table>", {"Cell", "More"}},
      {"<pre>code</pre>", {"code"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    TearDown();
    SetUp();
    qxtest::LogCapture log;
    // Calls walk() directly, because body() would add "before" to the texts compared below.
    std::vector<Rec> r = walk(std::string("<html><body>") + c.markup + "</body></html>");
    std::vector<std::string> got;
    for (const Rec& t : texts(r)) got.push_back(t.text());
    // An exact match, so a text written twice or one too many fails as well.
    EXPECT_EQ(c.texts, got);
    EXPECT_FALSE(log.contains("not built"));
    EXPECT_EQ(NOERROR, HTMLImportWalkResult(import));
  }
}

/* ---- Documents past the model's limits ---- */

struct Hostile {
  const char* name;
  std::string markup;
  // Samples to look for and not the full list; they are taken from the start, from the middle or
  // near the limit, and from past it.
  std::vector<std::string> texts;
};

std::vector<Hostile> hostileDocuments() {
  std::vector<Hostile> out;
  // Both spans are far larger than the byte a cell record has for them.
  out.push_back({"spans of 10000", "<table><tr><td colspan=\"10000\">wide</td><td rowspan=\"10000\">tall</td></tr>"
                                   "<tr><td>below</td></tr></table>",
                 {"wide", "tall", "below"}});
  {
    std::string m = "<table><tr>";
    // Only 64 columns fit, so c500 and c999 have no column of their own and must still be
    // imported.
    for (int c = 0; c < 1000; ++c) m += "<td>c" + std::to_string(c) + "</td>";
    m += "</tr></table>";
    out.push_back({"1000 columns", m, {"c0", "c500", "c999"}});
  }
  {
    std::string m = "<table>";
    // Row 254 is the last that a count of 255 allows; r299 lies past it.
    for (int row = 0; row < 300; ++row) m += "<tr><td>r" + std::to_string(row) + "</td></tr>";
    m += "</table>";
    out.push_back({"300 rows", m, {"r0", "r254", "r299"}});
  }
  {
    std::string m;
    // Each item stays open while the next list starts inside it. The second loop closes them all,
    // so the depth really reaches 70.
    for (int i = 0; i < 70; ++i) m += "<ul><li>l" + std::to_string(i);
    for (int i = 0; i < 70; ++i) m += "</li></ul>";
    out.push_back({"70 nested lists", m, {"l0", "l49", "l69"}});
  }
  {
    std::string m;
    // Each pre opens inside the one before, and every one would be a table level of its own.
    for (int i = 0; i < 20; ++i) m += "<pre>p" + std::to_string(i) + " ";
    for (int i = 0; i < 20; ++i) m += "</pre>";
    out.push_back({"pre in pre 20 deep", m, {"p0", "p8", "p19"}});
  }
  {
    std::string m;
    // Each table starts inside the open cell of the last one, and the pre adds one more level at
    // the bottom.
    for (int i = 0; i < 8; ++i) m += "<table><tr><td>t" + std::to_string(i);
    m += "<pre>innermost</pre>";
    for (int i = 0; i < 8; ++i) m += "</td></tr></table>";
    out.push_back({"tables eight deep with a pre", m, {"t0", "t7", "innermost"}});
  }
  return out;
}

TEST_F(TableWalkTest, DocumentsPastTheLimitsImportEveryText) {
  for (const Hostile& h : hostileDocuments()) {
    SCOPED_TRACE(h.name);
    TearDown();
    SetUp();
    std::vector<Rec> r = walk("<html><body>" + h.markup + "<p>end</p></body></html>");
    std::string all;
    // The separator keeps a sample from matching across the end of one text and the start of the
    // next.
    for (const Rec& t : texts(r)) all += t.text() + "|";
    for (const std::string& text : h.texts) EXPECT_NE(std::string::npos, all.find(text)) << text;
    EXPECT_NE(nullptr, textOf(r, "end"));
    // Levels that were refused must be counted down as carefully as those that were built; an
    // uneven count would leave one of these above or below 0.
    EXPECT_EQ(0, import->table_level);
    EXPECT_EQ(0, import->list_depth);
    EXPECT_EQ(0, import->in_pre);
    // Every cell record lies within the grid, its span too.
    for (const Rec& cell : cells(r)) {
      EXPECT_LT(byteAt(cell, CDTABLECELL_COLUMN), 64);
      // The counts sit on the bottom-right cell of an area, which therefore reaches back to the
      // left and up. At column 1 a span of 2 covers columns 1 and 0, and a 3 would start before
      // the grid.
      EXPECT_LE(byteAt(cell, CDTABLECELL_COLSPAN), byteAt(cell, CDTABLECELL_COLUMN) + 1);
      EXPECT_LE(byteAt(cell, CDTABLECELL_ROWSPAN), byteAt(cell, CDTABLECELL_ROW) + 1);
    }
    // Tables and their ends balance.
    EXPECT_EQ(count(r, SIG_CDTABLEBEGIN) + count(r, SIG_CDNESTEDTABLEBEGIN),
              count(r, SIG_CDTABLEEND) + count(r, SIG_CDNESTEDTABLEEND));
    // Unlike the plain constructs above, these documents need not end with NOERROR; only running
    // out of memory is ruled out.
    EXPECT_NE(ERR_MEMORY, HTMLImportWalkResult(import));
  }
}

}  // namespace
}  // namespace import_table_walk_test
}  // namespace qximport
