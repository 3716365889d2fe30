/*
 * Recognisers of the renderer's exported section, tab and caption markup,
 * on markup of the shapes the renderer writes.
 */
#include <cstring>
#include <string>

#include "engine/session/qxtext.h"
#include "html/import/recognisers.h"
#include "tests/html/import/import_fixture.h"

namespace qximport {
namespace import_recognisers_test {
namespace {

// Asks each recogniser whether a small piece of markup has the shape it looks for, and checks the
// answer of 1 or 0 along with the titles, labels, colours and nodes handed back. Most tests load a
// document and pick the element by tag and position, counting nested elements in document order;
// the attribute test builds its nodes by hand. Near misses stand beside the matches, to fix where
// each shape ends.
class Recognisers : public ImportTest {};

TEST_F(Recognisers, ExpandedSectionGivesColourFontAndTitleAfterTwistie) {
  load("<div><div class='sctnh-ff000012'>&#x25BC;Quarterly figures</div><div class='sctnc1'>body</div></div>");
  char first[SECTION_TITLE_PART_SIZE] = "x", title[SECTION_TITLE_SIZE] = "", third[SECTION_TITLE_PART_SIZE] = "x";
  DWORD font = 0, rgb = 0;
  EXPECT_EQ(IsSectionDiv(import, find("div"), first, title, third, &font, &rgb), 1);
  // The class packs six hex digits of colour and then the font size: ff000012 is ff0000 and 12.
  // The result keeps red in the lowest byte, so the digits come back in reverse byte order.
  EXPECT_EQ(rgb, 0x000000FFu);  // red
  EXPECT_EQ(font, 12u);
  EXPECT_STREQ(title, "Quarterly figures");
  // Without the title output the expanded shape is not taken.
  EXPECT_EQ(IsSectionDiv(import, find("div"), nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(Recognisers, TwistieAloneInSpanTakesTheNextText) {
  load("<div><div class='sctnh-0000ff15'><span>&#x25B6;</span> <b>Next title</b></div></div>");
  char title[SECTION_TITLE_SIZE] = "";
  DWORD font = 0, rgb = 0;
  EXPECT_EQ(IsSectionDiv(import, find("div"), nullptr, title, nullptr, &font, &rgb), 1);
  // The twistie and the blank after its span are both passed over, and the title comes from inside
  // the b element.
  EXPECT_STREQ(title, "Next title");
  EXPECT_EQ(font, 15u);
  EXPECT_EQ(rgb, 0x00FF0000u);  // blue
}

TEST_F(Recognisers, CollapsedSectionTableTakesTheCellsAfterTheImage) {
  load("<div><table><tr><td><img src='/icons/_a_collapse.gif'></td><td>One</td><td>Two</td><td>Three</td>"
       "</tr></table></div>");
  char first[SECTION_TITLE_PART_SIZE] = "", title[SECTION_TITLE_SIZE] = "", third[SECTION_TITLE_PART_SIZE] = "";
  EXPECT_EQ(IsSectionDiv(import, find("div"), first, title, third, nullptr, nullptr), 1);
  EXPECT_STREQ(first, "One");
  // The title is the second cell after the image; the first and third go to the outputs on either
  // side of it.
  EXPECT_STREQ(title, "Two");
  EXPECT_STREQ(third, "Three");
  // The table itself stands for its div; with no outputs only the collapsed
  // shapes answer.
  EXPECT_EQ(IsSectionDiv(import, find("table"), nullptr, nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(Recognisers, CollapsedSectionDivTakesTheTextAfterTheImage) {
  // The image source says nothing here, so the alt text is what marks the section as collapsed.
  load("<div><div><img alt='Inactive - section collapsed' src=x.gif> Closed part</div></div>");
  char first[SECTION_TITLE_PART_SIZE] = "x", title[SECTION_TITLE_SIZE] = "", third[SECTION_TITLE_PART_SIZE] = "x";
  EXPECT_EQ(IsSectionDiv(import, find("div"), first, title, third, nullptr, nullptr), 1);
  // Both buffers began as "x": this shape has no such parts and must empty them rather than leave
  // old text standing.
  EXPECT_STREQ(first, "");
  EXPECT_STREQ(third, "");
  // The blank between the image and the words belongs to the same text node and is kept.
  EXPECT_STREQ(title, " Closed part");
}

TEST_F(Recognisers, PlainDivIsNoSection) {
  load("<div><div class='note'>text</div><p>more</p></div>");
  char title[SECTION_TITLE_SIZE] = "";
  EXPECT_EQ(IsSectionDiv(import, find("div"), nullptr, title, nullptr, nullptr, nullptr), 0);
  // The node passed here is the text inside the inner div, not an element, and must be answered
  // with 0 as well.
  EXPECT_EQ(IsSectionDiv(import, find("div", 1)->first_child, nullptr, title, nullptr, nullptr, nullptr), 0);
}

TEST_F(Recognisers, SectionContainerByClassPrefix) {
  load("<div class='sctnc3'>a</div><div class='Sctnc3'>b</div><p class='sctnc3'>c</p><div>d</div>");
  // Tag and class must both fit: the prefix is matched by case, so Sctnc3 fails, as do a p with
  // the right class and a div without one. A null node gives 0.
  EXPECT_EQ(IsSectionContainerDiv(find("div", 0)), 1);
  EXPECT_EQ(IsSectionContainerDiv(find("div", 1)), 0);
  EXPECT_EQ(IsSectionContainerDiv(find("p")), 0);
  EXPECT_EQ(IsSectionContainerDiv(find("div", 2)), 0);
  EXPECT_EQ(IsSectionContainerDiv(nullptr), 0);
}

TEST_F(Recognisers, OnlyLeftToRightAndLeftAlignAreDefaultAttributes) {
  struct Case {
    const char* name;
    const char* value;
    int expected;
  };
  // A missing or empty value counts as the default. Names and values are compared by case, so
  // ALIGN and Left are refused.
  const Case cases[] = {
      {"dir", "ltr", 1}, {"align", "left", 1}, {"dir", nullptr, 1}, {"align", "", 1}, {"align", "center", 0},
      {"ALIGN", "left", 0}, {"dir", "rtl", 0}, {"class", "x", 0},   {"align", "Left", 0},
  };
  for (const Case& c : cases) {
    _node* p = qxcleaner::element("p");
    // Each case stands second, behind a dir=ltr that would pass alone, so a recogniser that
    // stopped at the first attribute would wrongly accept the cases expecting 0.
    _attval* dir = NewAttribute();
    dir->name = wstrdup("dir");
    dir->value = wstrdup("ltr");
    _attval* a = NewAttribute();
    a->name = wstrdup(c.name);
    a->value = c.value != nullptr ? wstrdup(c.value) : nullptr;
    dir->next = a;
    p->attributes = dir;
    EXPECT_EQ(OnlyDefaultParaAttributes(p), c.expected) << c.name << "=" << (c.value ? c.value : "(none)");
    FreeNode(p);
  }
  _node* bare = qxcleaner::element("p");
  EXPECT_EQ(OnlyDefaultParaAttributes(bare), 1);
  FreeNode(bare);
}

TEST_F(Recognisers, RowWithTabIdAndTitleGivesItsLabel) {
  load("<table><tr id='ttbl1row2' title='Overview'><td>x</td></tr></table>"
       "<table><tr id='TTBL1ROW3' title=''><td>y</td></tr></table>"
       "<table><tr id='table1' title='Other'><td>z</td></tr></table>");
  char label[TAB_LABEL_SIZE] = "";
  EXPECT_EQ(IsTabInsideRow(import, find("table", 0), label), 1);
  EXPECT_STREQ(label, "Overview");
  EXPECT_EQ(IsTabInsideRow(import, find("tr", 0), nullptr), 1);
  // This row has an empty title, and the next an id that does not begin with ttbl: a title or an
  // id alone is not enough.
  EXPECT_EQ(IsTabInsideRow(import, find("table", 1), label), 0);
  EXPECT_EQ(IsTabInsideRow(import, find("table", 2), label), 0);
}

/* A title longer than the label's room keeps the whole characters that
 * fit: none is cut in the middle. */
TEST_F(Recognisers, ALongRowTitleIsCutAtAWholeCharacter) {
  const struct {
    const char* one;  // UTF-8
    // The division rounds down to whole characters. One of three bytes would give 42, filling 126
    // bytes and leaving the last one unused.
    size_t kept;      // characters that fit in 127 bytes of the platform's set
  } cases[] = {{"\xE4\xBC\x9A", 127 / qxtext::Utf8ToLmbcs("\xE4\xBC\x9A").size()},
               {"\xD0\x96", 127 / qxtext::Utf8ToLmbcs("\xD0\x96").size()},
               {"\xC3\xA9", 127 / qxtext::Utf8ToLmbcs("\xC3\xA9").size()}};
  for (const auto& c : cases) {
    std::string title, kept;
    // Two hundred characters overrun the label even at one byte each.
    for (int i = 0; i < 200; ++i) title += c.one;
    for (size_t i = 0; i < c.kept; ++i) kept += c.one;
    load("<table><tr id='ttbl1row1' title='" + title + "'><td>x</td></tr></table>");
    char label[TAB_LABEL_SIZE] = "";
    ASSERT_EQ(IsTabInsideRow(import, find("table", 0), label), 1);
    EXPECT_EQ(kept, qxtext::LmbcsToUtf8(label)) << c.one;
  }
}

TEST_F(Recognisers, CaptionRowByCaseSensitiveClassWord) {
  load("<table><tr class='x RTCapTblH'><td><table><tr><td><span>Caption A</span></td></tr></table></td></tr>"
       "<tr><td>body</td></tr></table>"
       "<table><tr class='rtcaptblh'><td><table><tr><td>Caption B</td></tr></table></td></tr></table>");
  char caption[TAB_LABEL_SIZE] = "";
  _node* span = nullptr;
  EXPECT_EQ(IsCaptionRow(import, find("table", 0), caption, &span), 1);
  EXPECT_STREQ(caption, "Caption A");
  EXPECT_EQ(span, find("span"));
  EXPECT_EQ(IsCaptionRow(import, find("tr", 0), nullptr, nullptr), 1);
  // Index 2 is the second outer table, since the nested one counts as 1. Its class differs from
  // the wanted word in case alone.
  EXPECT_EQ(IsCaptionRow(import, find("table", 2), caption, &span), 0);
  // The variable still pointed at the first caption's span, so a failed search has to reset it.
  EXPECT_EQ(span, nullptr);
}

TEST_F(Recognisers, TabStripNeedsALabelAfterItsFontMarker) {
  load("<table><tr><td><font size=4>&#x25BA;</font></td></tr></table>"
       "<table><tr><td><font size=4>&#x25BA;</font>First tab</td></tr></table>"
       "<table><tr><td><img src='/icons/folderp.gif'>Second tab</td></tr></table>");
  char label[TAB_LABEL_SIZE] = "";
  // The marker is there but no text follows it, and a strip without a label is refused.
  EXPECT_EQ(IsTableRepresentingTab(import, find("table", 0), label), 0);
  EXPECT_EQ(IsTableRepresentingTab(import, find("table", 1), label), 1);
  EXPECT_STREQ(label, "First tab");
  // A folder image serves as the marker in place of the font element, with the label again taken
  // from the text behind it.
  EXPECT_EQ(IsTableRepresentingTab(import, find("table", 2), label), 1);
  EXPECT_STREQ(label, "Second tab");
}

TEST_F(Recognisers, TabRowHoldsAStripInItsCell) {
  load("<table><tr><td><table><tr><td><span><font size=4>&#x25BA;</font>Tab A</span></td></tr></table></td></tr>"
       "<tr><td>row</td></tr></table>");
  char label[TAB_LABEL_SIZE] = "";
  _node* span = nullptr;
  EXPECT_EQ(IsTabRow(import, find("table", 0), label, &span), 1);
  EXPECT_STREQ(label, "Tab A");
  EXPECT_EQ(span, find("span"));
  // Row 0 is the outer row and row 1 the one inside the strip, so this is the plain second row.
  EXPECT_EQ(IsTabRow(import, find("tr", 2), label, &span), 0);
}

}  // namespace
}  // namespace import_recognisers_test
}  // namespace qximport
