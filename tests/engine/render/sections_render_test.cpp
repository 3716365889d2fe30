/*
 * Tests of collapsible sections (the header, content division and closing
 * that the hotspot renderer and the stream walker write, and the plain
 * layout) and of horizontal rules: bodies built with the record builder and
 * walked as a run walks them.
 */
#include <string>
#include <vector>

#include "engine/construct/colors.h"
#include "engine/render/xmlhotspot.h"
#include "platform/standin/addin.h"
#include "render_fixture.h"

namespace render_sections_render_test {

namespace {

using qxcdkit::Font;
using qxcdkit::Pab;
using qxcdkit::RecordBuilder;
using qxrender::RenderFixture;

// Counts non-overlapping matches, since each search resumes behind the previous hit. The part must
// not be empty: an empty one matches at every position without moving forward, and the loop would
// not end.
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

/* "<div" openings against "</div>" closings. */
void expectBalancedDivisions(const std::string& html) {
  // Counting "<div" without the closing bracket catches openings with attributes too. Only the
  // totals are compared, so tests that care about nesting check positions as well.
  EXPECT_EQ(count(html, "<div"), count(html, "</div>")) << html;
}

// Its id() is the decimal tail of the header class that the tests expect, and colour index 2 is
// the fallback colour when a bar has no colour record.
const Font kTitleFont{1, 0, 2, 10};  /* face 1, colour index 2 */

// Holds a session and run state r from the base fixture and resets them through options(). The
// usual path is options(), then a body from sectionBody() or walkerSection(), then walk(), whose
// returned text is searched. Some tests load records themselves and call a single renderer
// function, setting up by hand the state a walk would have left.
class SectionRenderTest : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    // The lambda keeps a pointer to this fixture, so TearDown must replace it before the object
    // goes away.
    qxp::setLogCapture([this](const std::string& line) { log.push_back(line); });
    qxp::setLogToStderr(false);
    // Starts each test from an empty option string. The base SetUp has to run first, because
    // options() works on r and session.
    options("");
  }
  void TearDown() override {
    qxp::setLogCapture({});
    qxp::setLogToStderr(true);
    // option_copy points into optionText, whose memory belongs to the string, so it is detached
    // before the property cleanup runs. options() does the same.
    r->option_copy = nullptr;
    session->CleanupXMLProperties(r);
    RenderFixture::TearDown();
  }
  // Puts the run state back to a fresh start under a new option string. Anything a test stored in
  // r, such as a hotspot depth or a section bar, is lost, so call this before setting such fields.
  void options(const char* properties, const char* kind = "HTML") {
    r->option_copy = nullptr;
    session->CleanupXMLProperties(r);
    // The output buffer and the item outlive the reset. Their pointers are saved here because the
    // memset below would wipe them.
    char* buffer = r->buffer;
    OmbryRTItem* keptItem = r->item;
    memset(static_cast<void*>(r), 0, sizeof *r);
    r->buffer = buffer;
    r->capacity = XML_BUFFER_SIZE;
    session->PreprocessXMLProperties(r, 0, 0, kind, properties, 0, 0, nullptr);
    r->session = session.get();
    r->item = keptItem;
    optionText = properties;
    // Gives the run a writable, zero-terminated copy of the options. The pointer stays good only
    // until optionText is assigned again, which is why options() clears it before anything else.
    r->option_copy = &optionText[0];
    clearOut();
  }
  /* The body between "<body>" and the end of the output. */
  std::string walk(const RecordBuilder& b) {
    clearOut();
    load(b);
    r->section_counter = 0;  // run state, as each rendering starts it
    EXPECT_EQ(NOERROR, ProcessXMLStream(r, 0, 0, 0));
    const std::string all = out();
    const size_t at = all.find("<body");
    // Skips the whole body tag with its attributes. If there is no body tag, open is 0 and the
    // full output is returned, so a failed search still shows everything in the test message.
    const size_t open = at == std::string::npos ? 0 : all.find('>', at) + 1;
    return all.substr(open);
  }
  // Looks through every line captured since SetUp. The log is not emptied between walks, so a
  // match may come from an earlier walk in the same test.
  bool logged(const std::string& part) const {
    for (const std::string& line : log)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  /* A paragraph "before", a section hotspot with the bar (and the records
   * the caller adds after it), a paragraph "inside", the end, "after". */
  static RecordBuilder sectionBody(DWORD flags, const std::string& title, void (*extra)(RecordBuilder&) = nullptr) {
    // The records come out as definition 0, reference 1, text 2, paragraph 3, reference 4, hotspot
    // 5 and bar 6. Kind 12 sends the hotspot to the section renderer, unlike the kind 0 used in
    // walkerSection().
    RecordBuilder b;
    b.pabDefinition(Pab{}).pabReference(1).text("before").paragraph();
    b.pabReference(1).hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 12, 0).bar(flags, title, kTitleFont);
    // Runs directly after the bar, so a colour or data flags record added here is the bar's
    // immediate neighbour.
    if (extra != nullptr) extra(b);
    b.pabReference(1).text("inside").paragraph().hotspotEnd(SIG_CDV4HOTSPOTEND);
    b.pabReference(1).text("after");
    return b;
  }
  /* The bar met by the walker itself: a hotspot of no kind of its own
   * hands its paragraph to a nested walk, which meets the bar, the content
   * and the section end at hotspot depth 1. */
  std::string walkerSection(DWORD flags, const std::string& title, void (*extra)(RecordBuilder&) = nullptr) {
    RecordBuilder b;
    b.pabDefinition(Pab{}).pabReference(1).text("before").paragraph();
    // The paragraph reference stands inside the hotspot here, not in front of it as in
    // sectionBody(), so the bar belongs to the paragraph that the nested walk handles.
    b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 0, 0).pabReference(1).bar(flags, title, kTitleFont);
    if (extra != nullptr) extra(b);
    b.text("inside").paragraph().hotspotEnd(SIG_CDV4HOTSPOTEND);
    b.pabReference(1).text("after");
    return walk(b);
  }
  // Asks the colour code itself for the CSS form, so expectations follow the palette and do not
  // repeat its values.
  std::string paletteColour(BYTE index) {
    char text[COLOR_STRING_ROOM] = "";
    CalculateColorString(index, text, COLOR_FORM_CSS);
    return text;
  }
  std::vector<std::string> log;
  std::string optionText;
};

/* ---- the header and the content division ---- */

TEST_F(SectionRenderTest, StyleZeroWithoutColourTakesTheFontsPaletteColour) {
  // The bar has no colour record, so the class carries 000000 while the background and borders use
  // the font's palette colour. The same bar is then sent through the walker, whose header has no
  // bgcolor attribute but the same class and border style.
  const std::string c = paletteColour(2);
  ASSERT_EQ(0u, c.find("rgb(")) << c;
  const std::string id = std::to_string(kTitleFont.id());
  const std::string html = walk(sectionBody(0x2, "Title"));
  EXPECT_NE(std::string::npos, html.find("<div id='sctn1h' class='sctnh-000000" + id + "' bgcolor='" + c +
                                         "' style=\"border-style:solid; border-color: " + c +
                                         "; padding:1px 2px 2px 1px; border-width:1px 2px 2px 1px;\">"))
      << html;
  EXPECT_NE(std::string::npos, html.find("<div class='sctnc0' id='sctn1c' style=\"border-style:none none solid none; "
                                         "border-color: " + c + "; padding:0px 0 2px 0;"))
      << html;
  EXPECT_NE(std::string::npos, html.find("&#x25BC;</span>Title")) << html;
  expectBalancedDivisions(html);
  // Together the two comparisons place the closing pair, content division and section division,
  // between the inner and the following text.
  EXPECT_LT(html.find("inside"), html.find("</div></div>")) << html;
  EXPECT_LT(html.find("</div></div>"), html.find("after")) << html;
  EXPECT_EQ(1, r->section_counter);
  EXPECT_FALSE(logged("not supported")) << log.size();

  const std::string walker = walkerSection(0x2, "Title");
  EXPECT_NE(std::string::npos, walker.find("class='sctnh-000000" + id + "' style=\"border-style:solid; border-color: " +
                                           c + "; padding:1px 2px 2px 1px;"))
      << walker;
  EXPECT_NE(std::string::npos, walker.find("<span style=\"color:" + c + ";\">&#x25BC;</span>Title")) << walker;
  EXPECT_NE(std::string::npos, walker.find("</div></div>")) << walker;
  // The nested walk met the bar at hotspot depth 1, so slot 1 held it. Closing the section must
  // empty that slot again.
  EXPECT_EQ(nullptr, r->section_bars[1]);
}

// The bytes 0x12, 0xab, 0xff become the lower case digits 12abff in the class, followed by the
// font id. With a colour record the background is written in hash form, not as rgb().
TEST_F(SectionRenderTest, ColourRecordGivesTheHeaderColourAndClass) {
  const std::string html = walk(sectionBody(0x2, "T", [](RecordBuilder& b) { b.color(0x12, 0xab, 0xff); }));
  EXPECT_NE(std::string::npos, html.find("class='sctnh-12abff" + std::to_string(kTitleFont.id()) +
                                         "'  bgcolor='#12abff'"))
      << html;
}

// The top hex digit of the flags selects the style, here 1. With the lines suppressed the header
// ends right after its class, with no style attribute. The two paths differ in the content's top
// padding: 2px from the hotspot renderer, 0 from the walker.
TEST_F(SectionRenderTest, SuppressedSectionLinesLeaveStyleOneWithoutBorders) {
  options("SuppressSectionLines=Yes");
  const std::string header = "<div id='sctn1h' class='sctnh-000000" + std::to_string(kTitleFont.id()) + "'>";
  const std::string html = walk(sectionBody(0x10000002, "T"));
  EXPECT_NE(std::string::npos, html.find(header)) << html;
  EXPECT_NE(std::string::npos,
            html.find("style=\"border-style:none; padding:2px 0 2px 0; border-width:0;margin-bottom:8px;\" >"))
      << html;
  const std::string walker = walkerSection(0x10000002, "T");
  EXPECT_NE(std::string::npos, walker.find(header)) << walker;
  EXPECT_NE(std::string::npos,
            walker.find("style=\"border-style:none; padding:0 0 2px 0; border-width:0;margin-bottom:8px;\" >"))
      << walker;
}

// The title is split at "---" into A, B and C, but the cells come in the order A, C, B: 22%, 53%,
// then 192. Each slice below runs from one cell to the start of the next, so a part written into
// the wrong cell is noticed.
TEST_F(SectionRenderTest, DataFlagsThreeMakeTheMailHeaderOfThreeParts) {
  auto flags = [](RecordBuilder& b) { b.dataFlags(CDDATAFLAGS_ELEMTYPE_SECTION, {3}); };
  for (bool viaHotspot : {true, false}) {
    // walk() resets only the section counter. Without this line the second pass would start with
    // the 1 left by the first, and the check at the end would prove nothing about the walker.
    r->mail_header_section = 0;
    const std::string html = viaHotspot ? walk(sectionBody(0x2, "A---B---C", flags)) : walkerSection(0x2, "A---B---C", flags);
    SCOPED_TRACE(viaHotspot ? "hotspot" : "walker");
    EXPECT_NE(std::string::npos, html.find("<div class='RTSection10' id='sctn1'>")) << html;
    const size_t cell22 = html.find("<td width='22%'");
    const size_t cell53 = html.find("<td width='53%'");
    const size_t cell192 = html.find("<td width='192'");
    ASSERT_NE(std::string::npos, cell22) << html;
    ASSERT_NE(std::string::npos, cell53) << html;
    ASSERT_NE(std::string::npos, cell192) << html;
    const std::string one = html.substr(cell22, cell53 - cell22);
    const std::string three = html.substr(cell53, cell192 - cell53);
    const std::string two = html.substr(cell192, html.find("</table>", cell192) - cell192);
    EXPECT_NE(std::string::npos, one.find(">A")) << one;
    EXPECT_NE(std::string::npos, three.find("'>C</span>")) << three;
    EXPECT_NE(std::string::npos, two.find("<div align='right'>")) << two;
    EXPECT_NE(std::string::npos, two.find("'>B</span>")) << two;
    EXPECT_EQ(1, r->mail_header_section);
    expectBalancedDivisions(html);
  }
}

TEST_F(SectionRenderTest, StyleSevenIsRecordedAndClosedLikeTheOthers) {
  RecordBuilder b;
  b.pabDefinition(Pab{}).pabReference(1).text("x").paragraph();
  b.pabReference(1).hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 12, 0).bar(0x70000002, "Seven", kTitleFont);
  load(b);
  // Calls the renderer without a walk, so the test supplies what the walker would: the bar as
  // current record (index 6) and a hotspot depth of 1, which is also the slot the bar is recorded
  // in.
  r->current_record = at(6);
  r->hotspot_depth = 1;
  ASSERT_EQ(NOERROR, ProcessXMLHotspotSection(r, 0, 1));
  EXPECT_EQ(at(6), r->section_bars[1]);
  const std::string header = out();
  EXPECT_NE(std::string::npos, header.find("<div class='RTSection7' id='sctn1'>")) << header;
  EXPECT_NE(std::string::npos, header.find("background:linear-gradient(to right, ")) << header;
  // The body has no hotspot end record, so the section is closed by hand.
  ASSERT_EQ(NOERROR, CloseXMLHotspotSection(r));
  EXPECT_EQ(nullptr, r->section_bars[1]);
  const std::string all = out();
  // "</div></div>" is 12 characters long, so finding it at size minus 12 means that the output
  // ends with it.
  EXPECT_EQ(all.size() - 12, all.rfind("</div></div>")) << all;

  // The walker draws the same style as a table inside the header division, so the table must be
  // closed before the content division opens.
  const std::string walker = walkerSection(0x70000002, "Seven");
  EXPECT_NE(std::string::npos, walker.find("<table class='RTSection7' cellspacing='0'")) << walker;
  EXPECT_NE(std::string::npos, walker.find("</td></tr></table></div><div class='sctnc7'")) << walker;
  expectBalancedDivisions(walker);
}

// Plain functions, not lambdas: the braced list in the test below needs both entries to have one
// type, and two lambdas would have different ones.
void tabStyle(RecordBuilder& b) { b.dataFlags(CDDATAFLAGS_ELEMTYPE_SECTION, {1}); }
void slantedTabStyle(RecordBuilder& b) { b.dataFlags(CDDATAFLAGS_ELEMTYPE_SECTION, {2}); }

TEST_F(SectionRenderTest, StylesEightAndNineWriteOneCellEnd) {
  for (auto extra : {tabStyle, slantedTabStyle}) {
    for (bool viaHotspot : {true, false}) {
      const std::string html = viaHotspot ? walk(sectionBody(0x2, "Tab", extra)) : walkerSection(0x2, "Tab", extra);
      EXPECT_NE(std::string::npos, html.find("&#x25BC;")) << html;
      // Equal totals alone would miss a doubled end tag offset by a missing one elsewhere, so the
      // adjacent pair is ruled out separately.
      EXPECT_EQ(std::string::npos, html.find("</td></td>")) << html;
      EXPECT_EQ(count(html, "<td"), count(html, "</td>")) << html;
      expectBalancedDivisions(html);
    }
  }
}

// One row of the state table: the options and bar flags going in, and the markup they must lead
// to. A null display means the sections are not driven by CSS, so the display and click handler
// checks do not apply.
struct StateCase {
  const char* options;
  DWORD flags;
  const char* display;  /* nullptr: no display declaration */
  // The down-pointing triangle 25BC marks an open section, the right-pointing 25B6 a closed one.
  const char* twisty;
  // Stands between "sctn" and the number in the id of the twisty's span. For example 'e' gives
  // "sctne1c". Only the row with 0x10 alone expects 'e'; ExpandAll opens the content but leaves
  // the letter at 'c'.
  char letter;
};

class SectionStateTest : public SectionRenderTest, public ::testing::WithParamInterface<StateCase> {};

// The rows fix the precedence. ExpandAll shows the content even with 0x100 set; 0x100 wins over
// 0x10, so 0x110 is closed; 0x10 alone is open; and with neither flag the section is closed.
TEST_P(SectionStateTest, FlagsAndOptionsChooseDisplayTwistyAndIdLetter) {
  const StateCase& c = GetParam();
  options(c.options);
  const std::string html = walk(sectionBody(c.flags, "T"));
  if (c.display != nullptr) {
    EXPECT_NE(std::string::npos, html.find(std::string("id='sctn1c' style=\"display:") + c.display + ";")) << html;
    EXPECT_NE(std::string::npos, html.find(std::string("id=\"sctn") + c.letter + "1c\">" + c.twisty + "</span>"))
        << html;
    EXPECT_NE(std::string::npos, html.find("onClick=\"expandCollapseSection(1)\" ")) << html;
  } else {
    EXPECT_EQ(std::string::npos, html.find("display:")) << html;
    EXPECT_NE(std::string::npos, html.find(std::string(c.twisty) + "</span>T")) << html;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sections, SectionStateTest,
    ::testing::Values(StateCase{"", 0x100, nullptr, "&#x25BC;", 'c'},
                      StateCase{"SectionsInCSS=Yes ExpandAll=Yes", 0x100, "block", "&#x25BC;", 'c'},
                      StateCase{"SectionsInCSS=Yes", 0x100, "none", "&#x25B6;", 'c'},
                      StateCase{"SectionsInCSS=Yes", 0x110, "none", "&#x25B6;", 'c'},
                      StateCase{"SectionsInCSS=Yes", 0x10, "block", "&#x25BC;", 'e'},
                      StateCase{"SectionsInCSS=Yes", 0x0, "none", "&#x25B6;", 'c'}));

// The section number is part of the extra class, so section 1 gets expandCollapseSection_1 in
// front of the usual colour and font class.
TEST_F(SectionRenderTest, PseudoJavaScriptPutsTheSectionClassOnTheHeader) {
  options("SectionsInCSS=Yes PseudoJavaScript=Yes");
  const std::string html = walk(sectionBody(0x2, "T"));
  EXPECT_NE(std::string::npos, html.find("<div id='sctn1h' class='expandCollapseSection_1 sctnh-000000")) << html;
}

/* ---- the section division ---- */

TEST_F(SectionRenderTest, AnEmptyParagraphTagBecomesTheSectionDivision) {
  options("UsePTags=Yes");
  const std::string html = walk(sectionBody(0x2, "T"));
  const size_t division = html.find("<div class='RTSection0' id='sctn1'>");
  ASSERT_NE(std::string::npos, division) << html;
  // The paragraph that held only the section is gone, its end tag too.
  const std::string before = html.substr(0, division);
  // Checked up to the division first: equal counts there mean that no paragraph is still open when
  // the section starts. The full count then rules out a stray end tag further on.
  EXPECT_EQ(count(before, "<p"), count(before, "</p>")) << html;
  EXPECT_EQ(count(html, "<p"), count(html, "</p>")) << html;
  expectBalancedDivisions(html);
}

// Here the hotspot starts in the middle of a paragraph that already has text, so the paragraph
// cannot be turned into the section division. Both paragraph modes must keep the text in front and
// stay balanced.
TEST_F(SectionRenderTest, TextBeforeTheSectionKeepsItsParagraph) {
  for (const char* mode : {"UsePTags=Yes", ""}) {
    options(mode);
    RecordBuilder b;
    b.pabDefinition(Pab{}).pabReference(1).text("lead ");
    b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 12, 0).bar(0x2, "T", kTitleFont);
    b.pabReference(1).text("inside").paragraph().hotspotEnd(SIG_CDV4HOTSPOTEND);
    const std::string html = walk(b);
    SCOPED_TRACE(mode);
    EXPECT_NE(std::string::npos, html.find("lead")) << html;
    EXPECT_LT(html.find("lead"), html.find("<div class='RTSection0' id='sctn1'>")) << html;
    expectBalancedDivisions(html);
    EXPECT_EQ(count(html, "<p"), count(html, "</p>")) << html;
  }
}

TEST_F(SectionRenderTest, NestedSectionsBalanceTheirDivisions) {
  RecordBuilder b;
  b.pabDefinition(Pab{}).pabReference(1).text("a").paragraph();
  // Sections are numbered in the order they open: Outer is 1 and Inner is 2, although Inner closes
  // first.
  b.pabReference(1).hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 12, 0).bar(0x2, "Outer", kTitleFont);
  b.pabReference(1).text("b").paragraph();
  b.pabReference(1).hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 12, 0).bar(0x2, "Inner", kTitleFont);
  b.pabReference(1).text("c").paragraph().hotspotEnd(SIG_CDV4HOTSPOTEND);
  b.pabReference(1).text("d").paragraph().hotspotEnd(SIG_CDV4HOTSPOTEND);
  b.pabReference(1).text("e");
  const std::string html = walk(b);
  EXPECT_NE(std::string::npos, html.find("id='sctn2h'")) << html;
  expectBalancedDivisions(html);
  EXPECT_LT(html.find("id='sctn2c'"), html.find(">c")) << html;
  // Both hotspot ends must bring the depth back to 0, while the counter keeps its value of 2
  // because closing does not give numbers back.
  EXPECT_EQ(0, r->hotspot_depth);
  EXPECT_EQ(2, r->section_counter);
}

// Builds the tag stack by hand: three entries from before the section, then a list, an item and a
// paragraph inside it. The close must unwind the inner three in reverse order, write the section's
// own two division ends and leave the older entries alone.
TEST_F(SectionRenderTest, ClosingPopsListsAndParagraphsInsideButNeverACellOrWhatWasOpenBefore) {
  RecordBuilder b;
  b.bar(0x2, "T", kTitleFont);
  load(b);
  r->hotspot_depth = 2;
  r->section_bars[2] = at(0);
  PushXMLStack(r, 0, "</div>");  // a layer around the cell
  PushXMLStack(r, 0, "</td>");
  PushXMLStack(r, 0, "</div>");  // the layer's own division, opened before the section
  // The stack height when the section began, which is the floor for unwinding. The three tags
  // pushed so far lie below it.
  r->section_stack_size[2] = 3;
  PushXMLStack(r, 0, "</ul>");
  // Pushing the end tag directly does not count the list, so the depth is set to match. The close
  // must bring it back to 0 when it pops the "</ul>".
  r->list_depth = 1;
  PushXMLStack(r, 0, "</li>");
  PushXMLStack(r, 0, "</p>");
  ASSERT_EQ(NOERROR, CloseXMLHotspotSection(r));
  EXPECT_EQ("</p></li></ul></div></div>", out());
  EXPECT_EQ(0, r->list_depth);
  EXPECT_EQ(nullptr, r->section_bars[2]);
  // A last argument of 1 asks for the tag on top of the stack, 0 for the tag at any level. So the
  // layer's division is still on top and the cell still lies below it.
  EXPECT_TRUE(TagOnXMLStack(r, 0, "</div>", 1));
  EXPECT_TRUE(TagOnXMLStack(r, 0, "</td>", 0));

  // Without a recorded size, what lies above the cell is closed, not the cell.
  clearOut();
  r->section_bars[2] = at(0);
  PushXMLStack(r, 0, "</p>");
  ASSERT_EQ(NOERROR, CloseXMLHotspotSection(r));
  // The paragraph and the layer's division are popped down to the cell, then the section's own two
  // ends follow, which makes three division ends. The cell is on top afterwards.
  EXPECT_EQ("</p></div></div></div>", out());
  EXPECT_TRUE(TagOnXMLStack(r, 0, "</td>", 1));
}

/* ---- titles ---- */

TEST_F(SectionRenderTest, ShortBarsHaveAnEmptyTitle) {
  struct Case {
    DWORD flags;
    DWORD length;  /* of the record as the renderer gets it */
  } cases[] = {{0x2, 10}, {0x2, 12}, {0x04000002, 13}, {0x04000002, 14}};
  for (const Case& c : cases) {
    RecordBuilder b;
    b.pabDefinition(Pab{}).pabReference(1).hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 12, 0);
    // The bytes of 0x5858 are "XX", like the title's, so anything read beyond the shortened length
    // shows up as an X in the output.
    b.bar(c.flags, "XXXXXXXX", kTitleFont, 0x5858).pabReference(1).text("in").hotspotEnd(SIG_CDV4HOTSPOTEND);
    clearOut();
    load(b);
    r->section_counter = 0;
    // A damaged record: its length word says less than the bytes behind it.
    ASSERT_EQ(SIG_CDBAR, at(3)->signature);
    // Shortened only after loading, on the loaded record itself. For the same reason the stream is
    // processed directly: walk() would load the body again and undo the change.
    at(3)->length = c.length;
    ASSERT_EQ(NOERROR, ProcessXMLStream(r, 0, 0, 0));
    const std::string html = out();
    EXPECT_EQ(std::string::npos, html.find('X')) << c.length << html;
    EXPECT_NE(std::string::npos, html.find("id='sctn1h'")) << c.length << html;
    expectBalancedDivisions(html.substr(html.find("<body")));
  }
}

TEST_F(SectionRenderTest, LongTitlesAreCutAtAWholeEntity) {
  // Each & is written as the five characters "&amp;", so the full title would need 15000
  // characters and must be cut to stay below 4096.
  const std::string title(3000, '&');
  const std::string html = walk(sectionBody(0x2, title));
  // The twisty entity and its end tag are 8 + 7 = 15 characters, so start is the first character
  // of the title.
  const size_t start = html.find("&#x25BC;</span>") + 15;
  const std::string rendered = html.substr(start, html.find('<', start) - start);
  EXPECT_GT(rendered.size(), 3000u);
  EXPECT_LT(rendered.size(), 4096u);
  EXPECT_EQ(count(rendered, "&"), count(rendered, "&amp;")) << rendered.substr(rendered.size() - 20);
  // With five characters for each entity, any remainder would mean that the cut fell inside one.
  EXPECT_EQ(rendered.size() % 5, 0u);
}

// Bit 0x4000 hides the title. The span is still written, with a non-breaking space in it.
TEST_F(SectionRenderTest, HiddenTitleWritesTheNonBreakingSpaceInstead) {
  const std::string html = walk(sectionBody(0x4002, "Secret"));
  EXPECT_EQ(std::string::npos, html.find("Secret")) << html;
  EXPECT_NE(std::string::npos, html.find(";\">&nbsp;</span>")) << html;
}

/* ---- the plain layout ---- */

TEST_F(SectionRenderTest, OpenAndCloseTagsAreWrittenVerbatimAroundTheTitle) {
  // The tag values contain angle brackets and are quoted in the option string. They must come out
  // unescaped, with the title between them only when SectionIncludeTitle is set; otherwise the two
  // tags touch. The section is counted in this layout too.
  options("QuillonexSections=No SectionOpenTag='<details><summary>' SectionCloseTag='</summary>' "
          "SectionIncludeTitle=Yes");
  const std::string html = walk(sectionBody(0x2, "Plain"));
  EXPECT_NE(std::string::npos, html.find("<details><summary>Plain</summary>")) << html;
  EXPECT_EQ(std::string::npos, html.find("RTSection")) << html;
  EXPECT_EQ(1, r->section_counter);

  options("QuillonexSections=No SectionOpenTag='<details>' SectionCloseTag='</details>'");
  const std::string untitled = walk(sectionBody(0x2, "Plain"));
  EXPECT_NE(std::string::npos, untitled.find("<details></details>")) << untitled;
}

TEST_F(SectionRenderTest, PlainLayoutWritesARuleAndHeading) {
  options("QuillonexSections=No SectionIncludeTitle=Yes");
  EXPECT_NE(std::string::npos, walk(sectionBody(0x2, "Head")).find("<hr /><h3>Head</h3>"));
  options("QuillonexSections=No");
  const std::string html = walk(sectionBody(0x2, "Head"));
  EXPECT_NE(std::string::npos, html.find("<hr />")) << html;
  EXPECT_EQ(std::string::npos, html.find("Head")) << html;
}

// Both a linked expand heading and a linked collapse heading are written, each with the title.
// Flag 0x100 starts the content hidden, and its division must stay open until the section end,
// after the inner text.
TEST_F(SectionRenderTest, PlainCSSLayoutLinksBothHeadingsAndClosesTheContentAtTheEnd) {
  options("QuillonexSections=No SectionsInCSS=Yes LocalDominoSymbols=No");
  const std::string html = walk(sectionBody(0x100, "Head"));
  EXPECT_NE(std::string::npos, html.find("<a href=\"#\" onclick=\"expandCollapseSection(1)\">\n<h3><img "
                                         "src='/icons/expand.gif' alt='expand section' border='0'>\nHead"))
      << html;
  EXPECT_NE(std::string::npos, html.find("collapse.gif' alt='collapse section' border='0'>\nHead</h3></a>\n"))
      << html;
  EXPECT_NE(std::string::npos, html.find("style=\"display:none;\">")) << html;
  expectBalancedDivisions(html);
  EXPECT_LT(html.find("inside"), html.rfind("</div>")) << html;
}

/* ---- horizontal rules ---- */

struct RuleCase {
  const char* options;
  const char* kind;
  // 0x4 makes the width a percentage, 0x8 adds noshade.
  DWORD flags;
  // A percentage with flag 0x4, otherwise a length at 15 units to the pixel: 2880 gives 192 and
  // 1440 gives 96.
  WORD width;
  const char* expected;
};

class RuleRenderTest : public SectionRenderTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(RuleRenderTest, RuleMarkup) {
  const RuleCase& c = GetParam();
  options(c.options, c.kind);
  RecordBuilder b;
  // The height of 45 is converted in the same way, 45 / 15 = 3 pixels, and is not affected by the
  // percentage flag.
  b.horizontalRule(c.flags, c.width, 45);
  load(b);
  ASSERT_EQ(NOERROR, ProcessXMLHorizontalRule(r));
  EXPECT_EQ(c.expected, out());
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RuleRenderTest,
    ::testing::Values(RuleCase{"", "HTML", 0x4, 50, "<hr style=\"width: 50%;height: 3px;\">"},
                      RuleCase{"StandardFontTags=Yes", "HTML", 0x4, 50, "<hr width=\"50%\" size=\"3\">"},
                      RuleCase{"", "HTML", 0x0, 2880, "<hr style=\"width: 192px;height: 3px;\">"},
                      RuleCase{"StandardFontTags=Yes", "HTML", 0x0, 2880, "<hr width=\"192\" size=\"3\">"},
                      RuleCase{"", "XHTML", 0x0, 2880, "<hr style=\"width: 192px;height: 3px;\" />"},
                      RuleCase{"StandardFontTags=Yes", "HTML", 0x8, 1440,
                               "<hr width=\"96\" size=\"3\" noshade='noshade'>"}));

// Justify 0, 1 and 3 give left, right and center, and 2 writes no attribute. Bit 0x4000 in flags2
// swaps left and right: 0 becomes right and 1 becomes left.
TEST_F(SectionRenderTest, RuleTakesTheAlignmentOfItsParagraph) {
  struct Case {
    WORD justify;
    WORD flags2;
    const char* align;
  } cases[] = {{1, 0, " align='right'"}, {3, 0, " align='center'"}, {0, 0, " align='left'"},
               {0, 0x4000, " align='right'"}, {1, 0x4000, " align='left'"}, {2, 0, ""}};
  for (const Case& c : cases) {
    Pab pab;
    pab.justify = c.justify;
    pab.flags2 = c.flags2;
    RecordBuilder b;
    b.pabDefinition(pab).pabReference(1).horizontalRule(0, 1440, 15);
    load(b);
    clearOut();
    // The rule is the third record, behind the paragraph definition and reference, so it is made
    // current by hand.
    r->current_record = at(2);
    ASSERT_EQ(NOERROR, ProcessXMLHorizontalRule(r));
    EXPECT_EQ(std::string("<hr") + c.align + " style=\"width: 96px;height: 1px;\">", out()) << c.justify;
  }
}

// The colour comes from the record behind the rule. Flag 0x1 gives a plain background; 0x3 asks
// for a gradient, which also needs a colour record that holds two colours.
TEST_F(SectionRenderTest, RuleColours) {
  RecordBuilder b;
  b.horizontalRule(0x1, 1440, 15).color(10, 20, 30);
  load(b);
  ASSERT_EQ(NOERROR, ProcessXMLHorizontalRule(r));
  EXPECT_EQ("<hr style=\"background-color:rgb(10,20,30);width: 96px;height: 1px;\">", out());

  RecordBuilder g;
  g.horizontalRule(0x3, 1440, 15).gradientColor(0x0011, 1, 2, 3, 4, 5, 6);
  load(g);
  clearOut();
  ASSERT_EQ(NOERROR, ProcessXMLHorizontalRule(r));
  EXPECT_EQ("<hr style=\"background:linear-gradient(to bottom, rgb(1,2,3), rgb(4,5,6));width: 96px;height: 1px;\">",
            out());

  RecordBuilder w;
  // Compared with 0x0011 above, the extra bit 0x4 replaces the first colour with white, while the
  // second is kept.
  w.horizontalRule(0x3, 1440, 15).gradientColor(0x0015, 1, 2, 3, 4, 5, 6);
  load(w);
  clearOut();
  ASSERT_EQ(NOERROR, ProcessXMLHorizontalRule(r));
  EXPECT_NE(std::string::npos, out().find("rgb(255,255,255), rgb(4,5,6)")) << out();

  // A gradient flag on a colour record too short for the second colour.
  RecordBuilder s;
  // The bytes are the flag word 0x0011 with its low byte first, one colour 7, 8, 9 and a single
  // byte more. With no room for a second colour, the rule falls back to the plain background.
  s.horizontalRule(0x3, 1440, 15).raw(SIG_CDCOLOR, {0x11, 0, 7, 8, 9, 0});
  load(s);
  clearOut();
  ASSERT_EQ(NOERROR, ProcessXMLHorizontalRule(r));
  EXPECT_EQ("<hr style=\"background-color:rgb(7,8,9);width: 96px;height: 1px;\">", out());
}

TEST_F(SectionRenderTest, TheWalkerRendersARuleBetweenParagraphs) {
  RecordBuilder b;
  // The rule follows a finished paragraph, yet it takes that paragraph's left alignment, an
  // attribute missing when a rule is rendered without any paragraph. Width 100 is a percentage
  // because of 0x4, and height 30 is 30 / 15 = 2 pixels.
  b.pabDefinition(Pab{}).pabReference(1).text("a").paragraph().horizontalRule(0x4, 100, 30).pabReference(1).text("b");
  const std::string html = walk(b);
  EXPECT_NE(std::string::npos, html.find("<hr align='left' style=\"width: 100%;height: 2px;\">")) << html;
  EXPECT_LT(html.find("<hr"), html.find(">b")) << html;
}

}  // namespace

}  // namespace render_sections_render_test
