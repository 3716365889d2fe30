// Lists in the body walk: list types of ul, ol and li, spacing and margins,
// the paragraphs the items share, lists in table cells and the paragraph
// after a nested list.
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/records/record_engine.h"
#include "html/import/walk_records.h"
#include "html/import/walk_steps.h"
#include "tests/html/import/walk_fixture.h"

namespace qximport {
namespace import_list_import_test {
namespace {

// Walks small HTML documents into a chain of records and checks which paragraph definition governs
// a given text. The tests find the text record, go back to the paragraph reference in force and
// look up the definition it names; listKind then reads the list type from that definition's flags.
// Tests that walk several documents take the fixture down and set it up between walks, so that one
// document's state does not reach the next. Several also check that the list depth is back at 0
// after the walk.
constexpr WORD P = SIG_CDPARAGRAPH;
constexpr WORD D = SIG_CDPABDEFINITION;
constexpr WORD R = SIG_CDPABREFERENCE;
constexpr WORD T = SIG_CDTEXT;

/* The list kind a definition holds, by its flags words (the keyword
 * without its sign), or "" for none. */
std::string listKind(const Rec& d) {
  // Each row names the bits that must be set and those that must be clear in the two flags words.
  // In every row the masks together cover 0x1400 of the first word and 0x3802 of the second, so at
  // most one row can match and their order does not matter. Example: 0x0400 with 0x0002 fails
  // BULLET, which wants 0x0002 clear, and gives CHECKED_LIST.
  static const struct {
    const char* name;
    WORD flagsHas, flagsLacks, secondHas, secondLacks;
  } kKinds[] = {
      {"BULLET", 0x0400, 0x1000, 0x0000, 0x3802},           {"NUMBERED_LIST", 0x1000, 0x0400, 0x0000, 0x3802},
      {"CHECKED_LIST", 0x0400, 0x1000, 0x0002, 0x3800},     {"CIRCLE_LIST", 0x0400, 0x1000, 0x0800, 0x3002},
      {"SQUARE_LIST", 0x0400, 0x1000, 0x1000, 0x2802},      {"UNCHECKED_LIST", 0x0400, 0x1000, 0x2000, 0x1802},
      {"LOWER_ALPHA_LIST", 0x1000, 0x0400, 0x1802, 0x2000}, {"LOWER_ROMAN_LIST", 0x1000, 0x0400, 0x1002, 0x2800},
      {"UPPER_ALPHA_LIST", 0x1000, 0x0400, 0x1800, 0x2002}, {"UPPER_ROMAN_LIST", 0x1000, 0x0400, 0x0802, 0x3000},
  };
  const WORD flags = qxp::getU16(d.data.data(), CDPABDEFINITION_FLAGS);
  const WORD second = qxp::getU16(d.data.data(), CDPABDEFINITION_FLAGS2);
  for (const auto& k : kKinds)
    if ((flags & k.flagsHas) == k.flagsHas && !(flags & k.flagsLacks) && (second & k.secondHas) == k.secondHas &&
        !(second & k.secondLacks))
      return k.name;
  // Reached by a plain paragraph, with neither 0x0400 nor 0x1000 set, and also by a combination of
  // bits that no row describes.
  return "";
}

// Reads a 16-bit value at a byte offset without checking the record's length, so the offset must
// belong to the record's own type.
WORD field(const Rec& r, size_t at) { return qxp::getU16(r.data.data(), at); }

class ListTest : public WalkTest {
 protected:
  // Copies the definitions in chain order, so their number shows how many the walk wrote.
  std::vector<Rec> definitions(const std::vector<Rec>& r) {
    std::vector<Rec> out;
    for (const Rec& x : r)
      if (x.signature == D) out.push_back(x);
    return out;
  }
  /* The definition in force for the text record holding the text: the one
   * whose id the nearest reference before it names. */
  const Rec* definitionOf(const std::vector<Rec>& r, const std::string& text) {
    // The whole text of a record has to match, not a part of it: "item 1" does not find "item 10".
    size_t at = 0;
    while (at < r.size() && !(r[at].isText() && r[at].text() == text)) ++at;
    if (at == r.size()) return nullptr;
    while (at > 0 && r[at].signature != R) --at;
    // The walk back also stops at the first record, which need not be a reference; then no
    // definition is known for the text.
    if (r[at].signature != R) return nullptr;
    const WORD id = field(r[at], CDPABREFERENCE_PABID);
    // The whole chain is searched from its start, as a definition may stand well before the
    // reference that uses it again. The pointer returned leads into r and is good only as long as
    // r is unchanged.
    for (size_t i = 0; i < r.size(); ++i)
      if (r[i].signature == D && field(r[i], CDPABDEFINITION_PABID) == id) return &r[i];
    return nullptr;
  }
  std::string kindOf(const std::string& markup, const std::string& text) {
    // A fresh fixture for each case, so that definitions and list depth of the previous markup
    // cannot influence this one.
    TearDown();
    SetUp();
    std::vector<Rec> r = walk("<html><body><p>before</p>" + markup + "</body></html>");
    const Rec* d = definitionOf(r, text);
    // A missing definition gets its own text, so a failure can be told from a definition without a
    // list kind, which gives "".
    return d != nullptr ? listKind(*d) : "(no definition)";
  }
};

// Nested ul lists go from bullet to circle to square and start again with bullet at the fourth
// level. Types also come from the type attribute, from styles, from classes and from the two icon
// addresses, and an li may differ from its list.
TEST_F(ListTest, TypesOfListsAndItems) {
  struct Case {
    const char* markup;
    const char* text;
    const char* kind;
  } cases[] = {
      {"<ul><li>a</li></ul>", "a", "BULLET"},
      {"<ul><li>a<ul><li>b</li></ul></li></ul>", "b", "CIRCLE_LIST"},
      {"<ul><li>a<ul><li>b<ul><li>c</li></ul></li></ul></li></ul>", "c", "SQUARE_LIST"},
      {"<ul><li>a<ul><li>b<ul><li>c<ul><li>d</li></ul></li></ul></li></ul></li></ul>", "d", "BULLET"},
      {"<ol><li>a</li></ol>", "a", "NUMBERED_LIST"},
      {"<ol type=\"i\"><li>a</li></ol>", "a", "LOWER_ROMAN_LIST"},
      {"<ol type=\"A\"><li>a</li></ol>", "a", "UPPER_ALPHA_LIST"},
      {"<ol style=\"list-style-type:upper-roman\"><li>a</li></ol>", "a", "UPPER_ROMAN_LIST"},
      {"<ol style=\"list-style-type:lower-alpha\"><li>a</li></ol>", "a", "LOWER_ALPHA_LIST"},
      {"<ul style=\"list-style-type:square\"><li>a</li></ul>", "a", "SQUARE_LIST"},
      {"<ul class=\"checked\"><li>a</li><li class=\"unchecked\">b</li></ul>", "a", "CHECKED_LIST"},
      {"<ul class=\"checked\"><li>a</li><li class=\"unchecked\">b</li></ul>", "b", "UNCHECKED_LIST"},
      {"<ul style=\"list-style-image:url(/icons/vwicn201.gif)\"><li>a</li></ul>", "a", "CHECKED_LIST"},
      {"<ul style=\"list-style-image:url(/icons/vwicn200.gif)\"><li>a</li></ul>", "a", "UNCHECKED_LIST"},
      // An li's own type.
      {"<ol><li>a</li><li type=\"I\">b</li></ol>", "b", "UPPER_ROMAN_LIST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.markup) + " / " + c.text);
    // The function returns a std::string, so the comparison is by content and not by pointer.
    EXPECT_EQ(c.kind, kindOf(c.markup, c.text));
  }
}

TEST_F(ListTest, APlainListOfTenItemsWritesOneDefinition) {
  std::string markup = "<html><body><p>before</p><ul>";
  for (int i = 0; i < 10; ++i) markup += "<li>item" + std::to_string(i) + "</li>";
  markup += "</ul></body></html>";
  std::vector<Rec> r = walk(markup);
  // Ten items share the one definition; a definition for each item would make ten here.
  ASSERT_EQ(1u, definitions(r).size());
  // The first item's text goes into the list's paragraph: PARA DEF REF item0.
  ASSERT_GE(r.size(), 5u);
  const std::vector<WORD> all = signatures(r);
  // The first T is the text "before"; the list then opens its paragraph, defines it, refers to it
  // and goes straight on to the first item's text, with no empty paragraph between.
  EXPECT_EQ((std::vector<WORD>{T, P, D, R, T}), std::vector<WORD>(all.begin(), all.begin() + 5));
  for (int i = 0; i < 10; ++i) {
    const Rec* d = definitionOf(r, "item" + std::to_string(i));
    ASSERT_NE(nullptr, d) << i;
    EXPECT_EQ("BULLET", listKind(*d));
  }
  EXPECT_EQ(0, import->list_depth);
}

TEST_F(ListTest, VerticalSpacingFromTheListsMargins) {
  struct Case {
    const char* style;
    size_t at;
    WORD expected;
  } cases[] = {
      // DOUBLE and 1.5 spacing as the paragraph keywords set them.
      {"margin-bottom:1.5em", CDPABDEFINITION_SPACEAFTER, 0},
      {"margin-bottom:0.5em", CDPABDEFINITION_SPACEAFTER, 0},
      {"margin-top:1.5em", CDPABDEFINITION_SPACEBEFORE, 0},
  };
  // The keyword parser's own values for DOUBLE and 1.5.
  auto spacing = [&](const char* keyword, size_t at) {
    // Computes the expected value by the other route: the keyword is parsed and applied to a
    // definition, and the field is read back. The test thus holds no spacing numbers of its own.
    TearDown();
    SetUp();
    BYTE d[QX_PABDEF_HOST_SIZE] = {};
    memcpy(d, process->retrieved_pabdef, QX_PABDEF_HOST_SIZE);
    qxp::putU16(d, CD_SIGNATURE, D);
    qxp::putU16(d, CD_WORD_LENGTH, CDPABDEFINITION_SIZE);
    // Clears the flags in both work areas, so that what is applied below comes from the keyword
    // alone.
    for (BYTE* x : {process->paragraph_new, process->paragraph_match}) {
      qxp::putU16(x, CDPABDEFINITION_FLAGS, 0);
      qxp::putU16(x, CDPABDEFINITION_FLAGS2, 0);
    }
    EXPECT_EQ(NOERROR, htmlwalk::parseKeywords(process.get(), keyword));
    htmlwalk::applyWorkArea(process.get(), d);
    return qxp::getU16(d, at);
  };
  const WORD doubleAfter = spacing("Below=DOUBLE", CDPABDEFINITION_SPACEAFTER);
  const WORD halfAfter = spacing("Below='1.5'", CDPABDEFINITION_SPACEAFTER);
  const WORD doubleBefore = spacing("Above=DOUBLE", CDPABDEFINITION_SPACEBEFORE);
  // If the two spacings were equal, the cases for 1.5em and 0.5em could not tell one from the
  // other.
  ASSERT_NE(doubleAfter, halfAfter);
  // The indices follow the order of the table above: a margin of 1.5em must match DOUBLE and one
  // of 0.5em must match 1.5. A row added in between shifts them.
  cases[0].expected = doubleAfter;
  cases[1].expected = halfAfter;
  cases[2].expected = doubleBefore;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    TearDown();
    SetUp();
    std::vector<Rec> r =
        walk(std::string("<html><body><p>before</p><ul style=\"") + c.style + "\"><li>a</li></ul></body></html>");
    const Rec* d = definitionOf(r, "a");
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(c.expected, field(*d, c.at));
  }
}

TEST_F(ListTest, MarginsGrowWithTheNestingAndTheOuterItemContinuesAfterANestedList) {
  std::vector<Rec> r = walk(
      "<html><body><p>before</p><ul><li>outer<ul><li>inner</li></ul></li><li>after</li></ul></body></html>");
  const Rec* outer = definitionOf(r, "outer");
  const Rec* inner = definitionOf(r, "inner");
  // This item follows the nested list, so it shows whether leaving the inner list restores the
  // outer type and offset.
  const Rec* after = definitionOf(r, "after");
  ASSERT_NE(nullptr, outer);
  ASSERT_NE(nullptr, inner);
  ASSERT_NE(nullptr, after);
  // n x 0.25 + 1.25 inches: 1800 twips outside, 2160 one level in.
  EXPECT_EQ(1800, field(*outer, CDPABDEFINITION_LEFTMARGIN));
  // With 1440 twips to the inch, n = 0 gives 1.25 x 1440 = 1800 and n = 1 gives 1.5 x 1440 = 2160.
  EXPECT_EQ(2160, field(*inner, CDPABDEFINITION_LEFTMARGIN));
  EXPECT_EQ("BULLET", listKind(*outer));
  EXPECT_EQ("CIRCLE_LIST", listKind(*inner));
  // After the nested list: the outer type, offset 1.25 inches.
  EXPECT_EQ("BULLET", listKind(*after));
  EXPECT_EQ(1800, field(*after, CDPABDEFINITION_LEFTOFFSET));
  EXPECT_EQ(0, import->list_depth);
}

TEST_F(ListTest, TabStripListsWriteNothing) {
  // As the renderer writes them: after the tabbed table's "ttbl" division,
  // which writes what it writes without the list.
  const std::vector<WORD> alone =
      signatures(walk("<html><body><p>x</p><div id=\"ttbl1\"></div></body></html>"));
  // The second walk needs a fresh fixture, or records and state of the first would spoil the
  // comparison.
  TearDown();
  SetUp();
  std::vector<Rec> r = walk(
      "<html><body><p>x</p><div id=\"ttbl1\"></div><ul class=\"RTTabUL\"><li>tab one</li><li>tab two</li></ul>"
      "</body></html>");
  // Equal signatures in equal order mean that the list added no record of its own.
  EXPECT_EQ(alone, signatures(r));
  // Searches the raw bytes of all records and not just the text records, so a tab's label would be
  // found wherever it was written.
  for (const Rec& t : r) EXPECT_EQ(std::string::npos, t.data.find("tab ")) << t.data;
  EXPECT_EQ(0, import->list_depth);
}

TEST_F(ListTest, ListsDeeperThanTheSlotsKeepEveryTextAndUnwind) {
  // Each list is opened inside the item before it, so all 70 are open at once before the first one
  // closes.
  std::string markup = "<html><body>";
  for (int i = 0; i < 70; ++i) markup += "<ul><li>t" + std::to_string(i);
  for (int i = 0; i < 70; ++i) markup += "</li></ul>";
  markup += "<p>end</p></body></html>";
  std::vector<Rec> r = walk(markup);
  for (int i = 0; i < 70; ++i) EXPECT_NE(nullptr, textOf(r, "t" + std::to_string(i))) << i;
  EXPECT_NE(nullptr, textOf(r, "end"));
  // The levels beyond the slots must be counted down just as they were counted up, or the depth
  // would not return to 0.
  EXPECT_EQ(0, import->list_depth);
  EXPECT_EQ(NOERROR, HTMLImportWalkResult(import));
}

TEST_F(ListTest, EachOfManySeparateListsGivesBackTheParagraphInForceBeforeIt) {
  // Lists one after another, a table amid them: the text after every list
  // is in the paragraph that was in force before the lists, never a list's.
  std::string markup = "<html><body><p style=\"text-align:center\">start</p>";
  for (int i = 0; i < 400; ++i) {
    markup += "<ul><li>item " + std::to_string(i) + "</li></ul>after " + std::to_string(i);
    if (i == 200) markup += "<table><tr><td>cell</td></tr></table>";
  }
  markup += "</body></html>";
  std::vector<Rec> r = walk(markup);
  // Checks a sample, as every lookup scans the chain from its start: 0, 7, 14 and so on to 399.
  // The table follows list 200, so 196 is the last sample before it and 203 the first after it.
  for (int i = 0; i < 400; i += 7) {
    SCOPED_TRACE(i);
    const Rec* item = definitionOf(r, "item " + std::to_string(i));
    const Rec* after = definitionOf(r, "after " + std::to_string(i));
    ASSERT_NE(nullptr, item);
    ASSERT_NE(nullptr, after);
    EXPECT_EQ("BULLET", listKind(*item));
    // The text has a definition, checked above, but one without a list kind: the paragraph has
    // left the list.
    EXPECT_EQ("", listKind(*after));
  }
  EXPECT_EQ(0, import->list_depth);
}

}  // namespace
}  // namespace import_list_import_test
}  // namespace qximport
