/*
 * Border, paragraph and cell-border property texts made from an element's
 * attributes and CSS, and the safety of document values inside them.
 */
#include <string>

#include "html/import/css_units.h"
#include "html/import/paragraph_settings.h"
#include "html/import/tree_queries.h"
#include "tests/html/import/deep_chain.h"
#include "tests/html/import/import_fixture.h"

namespace qximport {
namespace import_paragraph_settings_test {
namespace {

// Runs the setting calculators on small loaded documents and compares the property text they
// write. A test loads markup, picks an element by tag name and position, and passes it to border()
// or paragraph(), which return the output buffer as a string. The cell border and properties
// string tests call their functions directly, since they also check return values or choose the
// buffer's exact size. The last test works on the nodes of DeepChain instead.
class ParagraphSettings : public ImportTest {
 protected:
  std::string border(_node* node, int leaveOutZero) {
    // Starting from "junk" exposes a calculator that appends to the buffer or leaves it untouched:
    // an element without settings must still give an empty string.
    char out[1024] = "junk";
    CalculateBorderSettingFromHTML(import, node, out, sizeof out, leaveOutZero);
    return out;
  }
  std::string paragraph(_node* node, size_t size = 1024) {
    char out[1024] = "junk";
    CalculateParagraphSettingFromHTML(import, node, out, size);
    return out;
  }
  static int count(const std::string& text, const std::string& word) {
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
  }
};

TEST_F(ParagraphSettings, ImageSpacingAttributesGiveBothOuterMargins) {
  load("<p><img src=a.gif hspace=10><img src=b.gif vspace=5><img src=c.gif style='margin-left: 20px'></p>");
  EXPECT_EQ(border(find("img", 0), 1), "OuterLeft='10' OuterRight='10'");
  EXPECT_EQ(border(find("img", 1), 1), "OuterTop='5' OuterBottom='5'");
  // A CSS margin names one side, so no OuterRight joins it, unlike hspace, which stands for both
  // sides.
  EXPECT_EQ(border(find("img", 2), 1), "OuterLeft='20'");
}

TEST_F(ParagraphSettings, BorderAttributeGivesFourThicknessesAndSolid) {
  load("<table border=1><tr><td>a</td></tr></table><table><tr><td>b</td></tr></table>");
  EXPECT_EQ(border(find("table", 0), 0),
            "BorderThicknessBottom='1' BorderThicknessTop='1' BorderThicknessLeft='1' BorderThicknessRight='1' "
            "BorderStyle='SOLID'");
  EXPECT_EQ(border(find("table", 1), 0),
            "BorderThicknessBottom='0' BorderThicknessTop='0' BorderThicknessLeft='0' BorderThicknessRight='0' "
            "BorderStyle='SOLID'");
  // With leaveOutZero set, four zero thicknesses take BorderStyle with them, so nothing is left to
  // write.
  EXPECT_EQ(border(find("table", 1), 1), "");
}

TEST_F(ParagraphSettings, WidthsOfTwelveBelowAndRightMakeADropShadow) {
  load("<div style='border-bottom-width: 12px; border-right-width: 12px'>a</div>"
       "<div style='border-bottom-width: 12px; border-right-width: 2px'>b</div>");
  EXPECT_EQ(border(find("div", 0), 0), "BorderEffects='DROP_SHADOW' BorderStyle='none'");
  const std::string plain = border(find("div", 1), 0);
  EXPECT_NE(plain.find("BorderThicknessBottom='12px' BorderStyle='SOLID'"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("DROP_SHADOW"), std::string::npos) << plain;
}

TEST_F(ParagraphSettings, SpaceBelowByKeywordOrInches) {
  load("<p style='margin-bottom: 1.5em'>a</p><p style='margin-bottom: 0.2in'>b</p>"
       "<p style='margin-bottom: 0.1in'>c</p><p style='margin-bottom: 0.5em'>d</p>");
  // The measure decides the form: 1.5em gives the bare keyword DOUBLE, 0.2in and 0.5em give the
  // quoted '1.5', and 0.1in gives no word.
  EXPECT_EQ(count(paragraph(find("p", 0)), "Below=DOUBLE"), 1);
  EXPECT_EQ(count(paragraph(find("p", 1)), "Below='1.5'"), 1);
  EXPECT_EQ(count(paragraph(find("p", 2)), "Below"), 0);
  EXPECT_EQ(count(paragraph(find("p", 3)), "Below='1.5'"), 1);
}

TEST_F(ParagraphSettings, TopLevelPlainParagraph) {
  load("<body><p>text</p></body>");
  EXPECT_EQ(paragraph(find("p")),
            "-LIST_TYPE Above='double' Justify='left' -RTL LeftMargin='1.00in' LeftMarginOffset='1.00in' "
            "LeftMarginFirst='1.00in' FirstLeftMarginOffset='1.00in' RightMarginPercent='100%'");
}

TEST_F(ParagraphSettings, CellBorderColourIsTheColourAlone) {
  load("<table><tr><td style='border-color: rgb(1,2,3) solid'>a</td></tr></table>"
       "<table><tr><td style='border-color: #00ff00 dashed; border-style: dashed'>b</td></tr></table>");
  char text[256] = "";
  EXPECT_EQ(CalculateCellBorderSettingFromHTML(import, find("table", 0), text, sizeof text), 0);
  // The word solid in border-color is dropped from the colour. The return value is 0 although text
  // was written; it is 1 for the second table, which adds a style.
  EXPECT_STREQ(text, "CellBorderColor='rgb(1,2,3)'");
  char both[256] = "";
  EXPECT_EQ(CalculateCellBorderSettingFromHTML(import, find("table", 1), both, sizeof both), 1);
  EXPECT_STREQ(both, "CellBorderColor='#00ff00' CellBorderStyle='solid'");
}

TEST_F(ParagraphSettings, DocumentValuesCannotInjectKeywords) {
  load("<p align=\"left' RightMarginPercent='5\">a</p>"
       "<p align=\"a'b&quot;c|d~e\">b</p>"
       "<div style=\"border-style: dotted' BorderColor='red; border-width: 1px\">c</div>");
  const std::string injected = paragraph(find("p", 0));
  // The value holds an apostrophe, so it is wrapped in double quotes and the keyword in it stays
  // part of Justify's value.
  EXPECT_NE(injected.find("Justify=\"left' RightMarginPercent='5\""), std::string::npos) << injected;
  const std::string unquotable = paragraph(find("p", 1));
  EXPECT_EQ(unquotable.find("Justify"), std::string::npos) << unquotable;
  const std::string style = border(find("div"), 0);
  // The value arrives cut at its space, as dotted', and its apostrophe calls for double quotes.
  EXPECT_NE(style.find("BorderStyle=\"dotted'\""), std::string::npos) << style;
  EXPECT_EQ(style.find("BorderColor='red"), std::string::npos) << style;
}

TEST_F(ParagraphSettings, WordsThatDoNotFitAreLeftOut) {
  load("<body><p>text</p></body>");
  // Room for the first three words only; the longer ones after are left out
  // while "-RTL" still fits.
  const std::string cut = paragraph(find("p"), 48);
  // The text is 45 characters, 46 with its terminator. The next word, LeftMargin='1.00in' with a
  // space before it, needs 20 more and would pass 48.
  EXPECT_EQ(cut, "-LIST_TYPE Above='double' Justify='left' -RTL");
  EXPECT_EQ(paragraph(find("p"), 1), "");
}

TEST_F(ParagraphSettings, PropertiesStringQuotesEachValueWithADelimiterItLacks) {
  load("<p style=\"color: red; font-family: O'Brien Sans\">x</p>"
       "<p style='font-family: a\"b&#39;c'>y</p>"
       "<p style=\"font-family: &quot;it's&quot; |~; color: blue\">z</p>");
  // The null pointer ends the list. No paragraph here sets margin-left, so that name adds no word.
  const char* names[] = {"color", "font-family", "margin-left", nullptr};
  char out[256] = "";
  EXPECT_EQ(CreatePropertiesStringFromArgs(find("p", 0), names, nullptr, nullptr, out, sizeof out), nullptr);
  EXPECT_STREQ(out, "color='red' font-family=\"O'Brien Sans\" ");
  out[0] = '\0';
  CreatePropertiesStringFromArgs(find("p", 1), names, nullptr, nullptr, out, sizeof out);
  // Both quote characters occur in the value, so | is taken as the delimiter.
  EXPECT_STREQ(out, "font-family=|a\"b'c| ");
  // A value holding every delimiter cannot be quoted: left out.
  out[0] = '\0';
  CreatePropertiesStringFromArgs(find("p", 2), names, nullptr, nullptr, out, sizeof out);
  EXPECT_STREQ(out, "color='blue' ");
}

TEST_F(ParagraphSettings, PropertiesStringLeavesOutAWordThatDoesNotFit) {
  load("<p style='font-family: a-very-long-family-name; color: red'>x</p>");
  const char* names[] = {"font-family", "color", nullptr};
  char out[20] = "";
  CreatePropertiesStringFromArgs(find("p"), names, nullptr, nullptr, out, sizeof out);
  // The font-family word and its space need 38 bytes and are skipped, yet the later color word, 12
  // bytes and a terminator, still fits in 20.
  EXPECT_STREQ(out, "color='red' ");
  char exact[13] = "";  // "color='red' " and its terminator
  const char* colour[] = {"color", nullptr};
  CreatePropertiesStringFromArgs(find("p"), colour, nullptr, nullptr, exact, sizeof exact);
  EXPECT_STREQ(exact, "color='red' ");
  char tight[12] = "";
  CreatePropertiesStringFromArgs(find("p"), colour, nullptr, nullptr, tight, sizeof tight);
  // One byte too few for the word, its space and the terminator: the whole word goes, rather than
  // being cut.
  EXPECT_STREQ(tight, "");
}

TEST_F(DeepChain, SettingsAreAnsweredOnASmallStack) {
  _node* top = &nodes[0];
  _node* text = &nodes.back();
  // What counts is that both calls return within the small stack; a walk that recursed once per
  // node could run out of it.
  onSmallStack([&] {
    EXPECT_EQ(CumulativeMarginFloat(import, text, "margin-left", 2, 0), 0.0f);
    char words[64] = "";
    EXPECT_EQ(CalculateCellBorderSettingFromHTML(import, top, words, sizeof words), 0);
  });
}

}  // namespace
}  // namespace import_paragraph_settings_test
}  // namespace qximport
