// Text runs of the HTML import and their fonts: sizes, faces, colours,
// highlights, direction, headings, and the font rules shared with spans.
#include "tests/html/import/walk_fixture.h"

namespace qximport {
namespace import_text_import_test {
namespace {

// Runs small HTML bodies through the import's parse and body walk, then checks the records that
// come out: text records with their face, attribute, colour and size bytes, and the begin, colour
// and end records around coloured runs. The fixture starts from face 1 and size 10, so a font of
// 1, 0, 0, 10 means no style took effect. Walks append to one record chain, so a test that walks
// more than once calls TearDown and SetUp in between. The last two tests call the size and span
// font functions directly.
TEST_F(WalkTest, FontElementFaceAroundASizedOne) {
  std::vector<Rec> r = walk("<body><p><font face=\"Arial\"><font size=\"5\">x</font></font></p></body>");
  const Rec* x = textOf(r, "x");
  ASSERT_NE(nullptr, x);
  EXPECT_EQ(item->DefineFont("Arial"), x->font(FONTID_FACE));
  EXPECT_EQ(18, x->font(FONTID_SIZE));
}

TEST_F(WalkTest, CssFontSizesInPoints) {
  struct Case {
    const char* size;
    // The fixture sets 15 twips to a pixel, which is 0.75 points: 12px gives 9, and 13px gives
    // 9.75, rounded to 10. 150% is taken of the base size 10, and a pica is 12 points, so 1.5pc is
    // 18.
    BYTE points;
  } cases[] = {{"12px", 9}, {"13px", 10}, {"0.1em", 2}, {"150%", 15}, {"1.5pc", 18}, {"11pt", 11}, {"x-large", 18}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The framework has already run SetUp once, so each case first tears that down. Without the
    // reset the chain would keep the first case's "x", and textOf, which returns the first match,
    // would read that record again.
    TearDown();
    SetUp();
    std::vector<Rec> r = walk(std::string("<body><p><span style=\"font-size:") + c.size + "\">x</span></p></body>");
    ASSERT_NE(nullptr, textOf(r, "x"));
    EXPECT_EQ(c.points, textOf(r, "x")->font(FONTID_SIZE));
  }
}

TEST_F(WalkTest, InvalidCssFontSizesKeepTheSizeInForce) {
  struct Case {
    const char* style;
    // The enclosing size is 14 and not the base 10, so a result of 14 shows that the size in force
    // was kept and not replaced by the default.
    BYTE points;
  } cases[] = {
      // Invalid in CSS: the enclosing 14pt stays.
      {"font-size:", 14},
      {"font-size: ", 14},
      {"font-size:-5px", 14},
      {"font-size:-2pt", 14},
      {"font-size:-1em", 14},
      {"font-size:#12", 14},
      // No number a browser reads: ignored too.
      {"font-size:NaNpx", 14},
      {"font-size:nanpt", 14},
      {"font-size:px", 14},
      {"font-size:abc12px", 14},
      {"font-size:infpx", 14},
      {"font-size:12px 3px", 14},
      {"font-size:calc(10px + 2pt)", 14},
      {"font-size:inherit", 14},
      // calc() of one length is that length.
      {"font-size:calc(13px)", 10},
      {"font-size:CALC( 11pt )", 11},
      {"font-size:12pt !important", 12},
      // Valid, and kept as written.
      {"font-size:0", 0},
      {"font-size:0pt", 0},
      {"font-size:11pt", 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    TearDown();
    SetUp();
    // The 14pt sits on the div, two levels above the span, so it has to be inherited through the
    // paragraph to reach the text.
    std::vector<Rec> r = walk(std::string("<body><div style=\"font-size:14pt\"><p><span style=\"") + c.style +
                              "\">x</span></p></div></body>");
    ASSERT_NE(nullptr, textOf(r, "x"));
    EXPECT_EQ(c.points, textOf(r, "x")->font(FONTID_SIZE));
  }
}

TEST_F(WalkTest, HighlightWrapsTheRunWithAColourRecord) {
  std::vector<Rec> r = walk("<body><p><span style=\"background-color:#FFFFC2\">x</span></p></body>");
  // The colour record follows the text it applies to and stands before the end record, so the
  // order matters as much as the set of signatures.
  ASSERT_EQ((std::vector<WORD>{SIG_CDBEGIN, SIG_CDTEXT, SIG_CDCOLOR, SIG_CDEND}), signatures(r));
  // The word at offset 4 of the begin record names the kind of record being wrapped, here the text
  // record.
  EXPECT_EQ(SIG_CDTEXT, qxp::getU16(r[0].data.data(), 4));
  EXPECT_EQ(0x8000, qxp::getU16(r[2].data.data(), CDCOLOR_VALUE + COLOR_VALUE_FLAGS));
  TearDown();
  SetUp();
  r = walk("<body><p><span style=\"background-color:#123456\">x</span></p></body>");
  // Another background colour gives no wrapping records at all, just the plain text record.
  EXPECT_EQ((std::vector<WORD>{SIG_CDTEXT}), signatures(r));
}

TEST_F(WalkTest, TextColourAndLinkColour) {
  std::vector<Rec> r = walk("<body><p><span style=\"color:#ff0000\">red</span><a href=\"http://x/\">link</a></p></body>");
  // Guards the fixed indexes below: four records for the coloured span and at least one for the
  // link.
  ASSERT_GE(r.size(), 5u);
  const std::vector<WORD> all = signatures(r);
  EXPECT_EQ((std::vector<WORD>{SIG_CDBEGIN, SIG_CDTEXT, SIG_CDCOLOR, SIG_CDEND}),
            std::vector<WORD>(all.begin(), all.begin() + 4));
  const char* colour = r[2].data.data();
  // A text colour carries flag 0x0001 in its value, where the highlight above carries 0x8000. The
  // begin, text, colour, end order is the same for both, so the flags tell them apart.
  EXPECT_EQ(0x0001, qxp::getU16(colour, CDCOLOR_VALUE + COLOR_VALUE_FLAGS));
  EXPECT_EQ(0xFF, qxp::getU8(colour, CDCOLOR_VALUE + COLOR_VALUE_RED));
  EXPECT_EQ(0x00, qxp::getU8(colour, CDCOLOR_VALUE + COLOR_VALUE_GREEN));
  // A link text without a colour of its own: index 4, underlined.
  const Rec* link = textOf(r, "link");
  ASSERT_NE(nullptr, link);
  EXPECT_EQ(4, link->font(FONTID_COLOR));
  // Tests the underline bit alone, so other attributes on the link would not fail this.
  EXPECT_TRUE(link->font(FONTID_ATTRIB) & 0x04);
}

TEST_F(WalkTest, RightToLeftParagraphWritesBidirectionalText) {
  std::vector<Rec> r = walk("<body><p>a</p><p dir=\"rtl\">b</p></body>");
  const std::vector<Rec> runs = texts(r);
  // Points into runs, which is a named copy and so outlives the loop.
  const Rec* b = nullptr;
  for (const Rec& t : runs)
    if (t.text() == "b") b = &t;
  ASSERT_NE(nullptr, b);
  // Direction shows in the record's signature. Since textOf accepts both text signatures, the
  // signature has to be compared explicitly.
  EXPECT_EQ(SIG_CDTEXT_FFE4, b->signature);
  EXPECT_EQ(SIG_CDTEXT, textOf(r, "a")->signature);
}

TEST_F(WalkTest, ElementsOfWeightStyleAndFamily) {
  struct Case {
    const char* markup;
    BYTE face;
    // Attribute bits add up: italic 0x02 and underline 0x04 give 0x06 for the nested i and u.
    BYTE attrib;
  } cases[] = {
      {"<var>x</var>", 0, 0x02},
      {"<b>x</b>", 1, 0x01},
      {"<i><u>x</u></i>", 1, 0x06},
      {"<code>x</code>", 4, 0},
      {"<sup>x</sup>", 1, 0x10},
      {"<span style=\"font-family:Courier\">x</span>", 4, 0},
      {"<span style=\"text-decoration:line-through\">x</span>", 1, 0x08},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    TearDown();
    SetUp();
    std::vector<Rec> r = walk(std::string("<body><p>") + c.markup + "</p></body>");
    ASSERT_NE(nullptr, textOf(r, "x"));
    EXPECT_EQ(c.face, textOf(r, "x")->font(FONTID_FACE));
    EXPECT_EQ(c.attrib, textOf(r, "x")->font(FONTID_ATTRIB));
  }
}

TEST_F(WalkTest, HeadingWithAStyleSheetIsBoldAtItsSize) {
  std::vector<Rec> r = walk("<html><head><style>p{color:black}</style></head><body><h2>x</h2><p>y</p></body></html>");
  // Proves the head walk loaded the style sheet. Without this check the test could pass without
  // covering a heading in a styled document.
  ASSERT_NE(nullptr, import->rule_sets[0]);
  ASSERT_NE(nullptr, textOf(r, "x"));
  // 16 is the second entry of the fixture's heading sizes, matching h2. The paragraph below stays
  // at the base 10, so the heading's font does not leak into it.
  EXPECT_EQ(16, textOf(r, "x")->font(FONTID_SIZE));
  EXPECT_TRUE(textOf(r, "x")->font(FONTID_ATTRIB) & 0x01);
  ASSERT_NE(nullptr, textOf(r, "y"));
  EXPECT_EQ(10, textOf(r, "y")->font(FONTID_SIZE));
}

TEST_F(WalkTest, OneSpaceBetweenSpansIsWrittenOnce) {
  std::vector<Rec> r = walk("<body><p><span>a</span> <span>b</span></p></body>");
  std::vector<std::string> got;
  for (const Rec& t : texts(r)) got.push_back(t.text());
  // The space between the spans joins the end of the first run, and the second run starts without
  // one.
  EXPECT_EQ((std::vector<std::string>{"a ", "b"}), got);
}

TEST_F(WalkTest, HtmlFontSizes) {
  struct Case {
    WORD size;
    // A digit here means an absolute size, while '+' and '-' step from the current size.
    char sign;
    BYTE current;
    // Sizes come from the fixture's table 8, 10, 12, 14, 18, 24, 32. Size 3 is its third entry,
    // 12; sizes 0 and 9 fall outside it and leave the current 10. Two steps up from 12 reach 18,
    // five steps down stop at 8, and one step up from 9, which is not in the table, gives 10.
    BYTE points;
  } cases[] = {{3, '3', 10, 12}, {0, '0', 10, 10}, {9, '9', 10, 10},
               {2, '+', 12, 18}, {5, '-', 12, 8},  {1, '+', 9, 10}};
  for (const Case& c : cases)
    EXPECT_EQ(c.points, PointSizeFromHTMLSize(import, c.size, c.sign, c.current)) << c.sign << c.size;
}

TEST_F(WalkTest, SpanFonts) {
  parse("<body><p><span id=\"a\" style=\"font-family:'Arial Black', sans-serif\">a</span>"
        "<span id=\"b\" style=\"font-family:'Arial Black'; font-size:1.5pc\">b</span>"
        "<span id=\"c\" style=\"font-size:11px; color:#00ff00\"><em>c</em></span><span id=\"d\">d</span></p></body>");
  // Junk values, so that bytes the call should set cannot look right by accident.
  BYTE font[4] = {9, 9, 9, 9};
  BYTE colour[COLOR_VALUE_SIZE] = {1, 2, 3, 4, 5, 6};
  // Defined once, then taken from the cache.
  CalculateFontIDFromSpan(process.get(), import, element("span", 0), font, colour, 1);
  const BYTE black = item->DefineFont("Arial Black");
  EXPECT_EQ(black, font[FONTID_FACE]);
  // The calls in this test share one context, so their order matters: this one fills the face
  // cache and the next must find the name there.
  EXPECT_EQ(1, import->face_cache_count);
  // The colour output is optional, so null is passed for it here.
  CalculateFontIDFromSpan(process.get(), import, element("span", 1), font, nullptr, 1);
  EXPECT_EQ(black, font[FONTID_FACE]);
  EXPECT_EQ(18, font[FONTID_SIZE]);
  EXPECT_EQ(1, import->face_cache_count);
  // 11px is 8 points; a first child em is italic; the colour fills the value.
  CalculateFontIDFromSpan(process.get(), import, element("span", 2), font, colour, 1);
  EXPECT_EQ(8, font[FONTID_SIZE]);
  EXPECT_EQ(0x02, font[FONTID_ATTRIB]);
  EXPECT_EQ(0x0001, qxp::getU16(colour, COLOR_VALUE_FLAGS));
  EXPECT_EQ(0xFF, colour[COLOR_VALUE_GREEN]);
  // Reset without any style.
  CalculateFontIDFromSpan(process.get(), import, element("span", 3), font, colour, 1);
  // The previous call left italic and size 8 in the font and green in the colour. None of it may
  // carry over to a span without style.
  EXPECT_EQ((std::vector<BYTE>{1, 0, 0, 10}), std::vector<BYTE>(font, font + 4));
  EXPECT_EQ(std::vector<BYTE>(COLOR_VALUE_SIZE, 0), std::vector<BYTE>(colour, colour + COLOR_VALUE_SIZE));
  // Nothing without an element.
  CalculateFontIDFromSpan(process.get(), import, nullptr, font, colour, 1);
}

}  // namespace
}  // namespace import_text_import_test
}  // namespace qximport
