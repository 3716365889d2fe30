/*
 * The style lookup: inline style before rules, the shorthand derivations,
 * the rule lists' early stops, section containers and StyleAttrElem's walk.
 */
#include <string>
#include <vector>

#include "tests/html/import/css_fixture.h"

namespace qxcss {
namespace import_css_lookup_test {
namespace {

/* A property looked up in the parsed declarations, with derivations. */
struct Derived {
  // Holds "(null)" when the lookup gave NULL, so that the table can compare a missing value as
  // ordinary text.
  std::string text;
  // Holds the flag the lookup set, or 9 when there was no value, so a missing value cannot pass
  // for one with flag 0 or 1.
  DWORD allocated;
};

// Parses the declarations, looks the name up and copies the result into a std::string before the
// value and then the list are freed, so the returned Derived depends on neither.
Derived derive(const char* declarations, const char* name) {
  _styleprop* list = CreateProps(nullptr, declarations);
  // 7 is not a flag the table expects, so a lookup that returns a value without setting the flag
  // fails its row.
  DWORD allocated = 7;
  char* value = FindStyleValueInternal(list, name, &allocated, nullptr);
  Derived out{value != nullptr ? value : "(null)", value != nullptr ? allocated : 9};
  if (value != nullptr && allocated) MemFree(value);
  FreeStyleProps(list);
  return out;
}

// Flag 1 goes with text made up for the caller and flag 0 with a stored value handed out whole.
// From "margin: 1in 2in", margin-top gives "1in" with flag 1, while margin itself gives "1in 2in"
// with flag 0. With three values the left side takes the second: "padding: 1px 2px 3px" gives 2px
// for padding-left.
TEST(CssLookup, ShorthandDerivations) {
  const struct {
    const char* style;
    const char* name;
    // The border-top rows show which colours can be picked out of a shorthand: "2px dotted
    // #00ff00" gives "#00ff00" with flag 1, but for "2px dotted blue" the whole text comes back
    // with flag 0.
    const char* value;
    DWORD allocated;  // 9: no value
  } cases[] = {
      {"margin: 1in 2in", "margin-top", "1in", 1},
      {"margin: 1in 2in", "margin-right", "2in", 1},
      {"margin: 1in 2in", "margin-bottom", "1in", 1},
      {"margin: 1in 2in", "margin-left", "2in", 1},
      {"margin: 1in 2in", "margin-xyz", "0in", 1},
      {"margin: 1in 2in", "margin", "1in 2in", 0},
      {"margin-top: 1in", "margin", "(null)", 9},
      {"padding: 1px 2px 3px", "padding-left", "2px", 1},
      {"border: 1px solid #ff0000", "border-width", "1px", 1},
      {"border: 1px solid #ff0000", "border-style", "solid", 1},
      {"border: 1px solid #ff0000", "border-color", "#ff0000", 1},
      {"border: 1px solid red", "border-color", "", 1},
      {"border: solid", "border-width", "1px", 1},
      {"border: solid", "border-style", "(null)", 9},
      {"border: none", "border-width", "none", 1},
      {"border: solid 2pt rgb(1,2,3)", "border-color", "rgb(1,2,3)", 1},
      {"border-top: thin dotted", "border-top-width", "thin", 1},
      {"border-top: thin dotted", "border-top-style", "dotted", 1},
      {"border-top: 2px dotted blue", "border-top-color", "2px dotted blue", 0},
      {"border-top: 2px dotted #00ff00", "border-top-color", "#00ff00", 1},
      {"border-top: solid .5em", "border-top-width", ".5em", 1},
      {"border-top: 3px", "border-top-width", "3px", 0},
      {"border: 4px solid", "border-top-width", "4px", 1},
      {"border: solid", "border-top-width", "solid", 0},  // a one-word side value is taken whole
      {"border-width: 1px 2px", "border-left-width", "2px", 1},
      {"border-width: 1px 2px", "border-bottom-width", "1px", 1},
      {"border-width: 1px 2px", "border-top", "1px", 1},
      {"border-width: 1px 2px", "border-style", "", 1},
      {"border-left-color: red", "border-left", "red", 0},
      {"border-top-style: dashed; border-left-color: red", "border-left", "dashed", 0},
      {"background: url(a.gif) no-repeat red", "background-image", "url(a.gif)", 1},
      {"background: url(a.gif) no-repeat red", "background-repeat", "no-repeat", 1},
      {"background: url(a.gif) no-repeat red", "background-color", "", 1},
      {"background: url(a.gif) no-repeat top left", "background-position", "top left", 1},
      {"background: rgb(1, 2, 3)", "background-color", "rgb(1,2,3)", 1},
      {"background: red", "background-color", "red", 1},
      {"background: red", "background-attachment", "", 1},
      {"background-color: red", "background", "(null)", 9},
      {"text-align: center", "text-align-last", "(null)", 9},
      {"font: 10pt serif", "font-size", "(null)", 9},
      {"color: red", "text-align", "(null)", 9},
      {"", "color", "(null)", 9},
  };
  for (const auto& c : cases) {
    const Derived d = derive(c.style, c.name);
    // One side is a std::string, so this compares characters and not addresses.
    EXPECT_EQ(c.value, d.text) << c.style << " / " << c.name;
    EXPECT_EQ(c.allocated, d.allocated) << c.style << " / " << c.name;
  }
  /* Without a flag pointer nothing is derived. */
  _styleprop* list = CreateProps(nullptr, "margin: 1in");
  // margin-top would have to be cut out of the margin value, and the caller would have no way to
  // learn that the new text must be freed.
  EXPECT_EQ(nullptr, FindStyleValueInternal(list, "margin-top", nullptr, nullptr));
  // A declaration that is stored under the name itself needs no flag pointer. The capitals show
  // that property names are compared without regard to case.
  EXPECT_STREQ("1in", FindStyleValueInternal(list, "MARGIN", nullptr, nullptr));
  FreeStyleProps(list);
}

TEST(CssLookup, InlineStyleBeatsRules) {
  Doc doc("<html><body><p style='color: blue'>a</p><p>b</p></body></html>");
  doc.css("p { color: red }");
  // Starts at 5 so that the 0 expected below can only come from the lookup writing the flag.
  DWORD allocated = 5;
  char* value = FindStyleValue(doc.find("p", 0), "color", &allocated, doc.rules(), nullptr);
  EXPECT_STREQ("blue", value);
  EXPECT_EQ(0u, allocated);
  // The second p has no style attribute, so the same call now falls through to the sheet's p rule.
  value = FindStyleValue(doc.find("p", 1), "color", &allocated, doc.rules(), nullptr);
  EXPECT_STREQ("red", value);
  // Without rule sets only the inline style is left to ask, and this p has none.
  EXPECT_EQ(nullptr, FindStyleValue(doc.find("p", 1), "color", &allocated, nullptr, nullptr));
  /* A text node answers from its element's rules. */
  EXPECT_STREQ("red", FindStyleValue(Doc::textBelow(doc.find("p", 1)), "color", &allocated, doc.rules(), nullptr));
  /* The second set answers when the first does not. */
  _CSSSRuleHeader* second = new _CSSSRuleHeader;
  // The slot takes ownership: the destructor of Doc deletes both rule sets, so the test must not
  // delete this one.
  doc.import->rule_sets[1] = second;
  // Puts the empty set first and the filled one second. Both stay in the slots of doc, so each is
  // still deleted once.
  std::swap(doc.import->rule_sets[0], doc.import->rule_sets[1]);
  EXPECT_STREQ("red", FindStyleValue(doc.find("p", 1), "color", &allocated, doc.import->rule_sets[0],
                                     doc.import->rule_sets[1]));
}

TEST(CssLookup, RulesByIdClassAndElement) {
  Doc doc(
      "<html><body><div class='box'><p id='main' class='note big'>a</p></div>"
      "<p class='notebook'>b</p><span>c</span><h1 class='x'>d</h1></body></html>");
  // The rules overlap on purpose for the first p: it is reached by id, by class, by element name
  // and through its div, each time for a different property.
  doc.css(
      "#main { color: red } .note { margin: 1in } .box #main { font-weight: bold }"
      " div p { text-indent: 5px } span { color: green } p { z-index: 7 } a {x:y} .x { color: blue }");
  DWORD allocated = 0;
  _node* main = doc.find("p", 0);
  _node* notebook = doc.find("p", 1);
  EXPECT_STREQ("red", FindStyleValue(main, "color", &allocated, doc.rules(), nullptr));
  // No rule declares margin-left. It is derived from the "margin: 1in" of the .note rule, which
  // applies because note is one of the two words in the class attribute.
  Value margin(FindStyleValue(main, "margin-left", &allocated, doc.rules(), nullptr), allocated);
  EXPECT_EQ("1in", margin.str());
  // The class notebook only begins with note and is not that word, so the .note rule does not
  // apply.
  EXPECT_EQ(nullptr, FindStyleValue(notebook, "margin", &allocated, doc.rules(), nullptr));
  /* An id rule that needs a class on an ancestor never applies. */
  EXPECT_EQ(nullptr, FindStyleValue(main, "font-weight", &allocated, doc.rules(), nullptr));
  // Rule "div p" needs a div above the p. The first p has one, while the second stands directly in
  // the body and gets nothing below.
  EXPECT_STREQ("5px", FindStyleValue(main, "text-indent", &allocated, doc.rules(), nullptr));
  EXPECT_EQ(nullptr, FindStyleValue(notebook, "text-indent", &allocated, doc.rules(), nullptr));
  EXPECT_STREQ("green", FindStyleValue(doc.find("span"), "color", &allocated, doc.rules(), nullptr));
  // The .x rule names no element, so the class alone is enough for the h1.
  EXPECT_STREQ("blue", FindStyleValue(doc.find("h1"), "color", &allocated, doc.rules(), nullptr));
  EXPECT_EQ(7, FindStyleInt(notebook, "z-index", doc.rules(), nullptr, -1));
  // The span has no z-index, so the caller's default comes back.
  EXPECT_EQ(-1, FindStyleInt(doc.find("span"), "z-index", doc.rules(), nullptr, -1));
  // A NULL node gives 0 and not the default of -1.
  EXPECT_EQ(0, FindStyleInt(nullptr, "z-index", doc.rules(), nullptr, -1));
  EXPECT_EQ(0, FindStyleInt(main, "", doc.rules(), nullptr, -1));
}

TEST(CssLookup, SectionContainersHaveNoStyleOfTheirOwn) {
  Doc doc(
      "<html><body><div class='RTSection'><div class='sctnh-00000012'>t</div>"
      "<div class='sctnc1' style='color: red; margin: 2in'>x</div></div></body></html>");
  DWORD allocated = 0;
  // Document order numbers the outer RTSection div 0, the sctnh title div 1 and the sctnc
  // container div 2.
  _node* section = doc.find("div", 0);
  _node* container = doc.find("div", 2);
  // The ordinary lookup gives nothing although the container's own style attribute says red; only
  // the section lookup below reads it.
  EXPECT_EQ(nullptr, FindStyleValue(container, "color", &allocated, nullptr, nullptr));
  EXPECT_STREQ("red", FindStyleValueInSectionContainer(container, "color", &allocated));
  // Given the outer section, the lookup finds the declarations of the container inside it, and it
  // derives margin-top from "margin: 2in" in the same way.
  EXPECT_STREQ("red", FindStyleValueInSectionContainer(section, "color", &allocated));
  Value top(FindStyleValueInSectionContainer(section, "margin-top", &allocated), allocated);
  EXPECT_EQ("2in", top.str());
  // Neither the title div nor the body leads to the container's style.
  EXPECT_EQ(nullptr, FindStyleValueInSectionContainer(doc.find("div", 1), "color", &allocated));
  EXPECT_EQ(nullptr, FindStyleValueInSectionContainer(doc.find("body"), "color", &allocated));
}

TEST(CssLookup, StyleAttrElemWalksWithinItsBlockOrTable) {
  Doc doc(
      "<html><body><div style='margin-left: 1in' align='center'><table><tr><td>cell</td></tr></table></div>"
      "<div style='color: red'><p align='right'>x <span>y</span> <b>z</b></p></div></body></html>");
  doc.css("p { font-weight: bold }");
  // Both outputs start at 9, a value that none of the checks below expects.
  WORD kind = 9;
  DWORD allocated = 9;
  // The div around this table has both a margin-left and an align attribute, so the NULL expected
  // for the cell shows that the walk reaches neither.
  _node* td = doc.find("td");
  _node* span = doc.find("span");
  _node* text = Doc::textBelow(doc.find("b"));
  {
    // The text is not a b element itself; its parent is. The argument 1 after the kind pointer
    // lets the search go up to it, and the same search with 0 below finds nothing.
    Value v(StyleAttrElem(text, "text-decoration", nullptr, "b", "i", nullptr, nullptr, &kind, 1, &allocated,
                          doc.rules(), nullptr),
            allocated);
    EXPECT_EQ("b", v.str());
    EXPECT_EQ(3, kind);
    EXPECT_EQ(1u, allocated);
  }
  EXPECT_EQ(nullptr, StyleAttrElem(text, "text-decoration", nullptr, "b", nullptr, nullptr, nullptr, &kind, 0,
                                   &allocated, doc.rules(), nullptr));
  // The kind is reset when nothing is found; it still held 3 from the call before.
  EXPECT_EQ(0, kind);
  {
    // The node is the b element itself, so 0 is enough. The kind tells which tag argument matched:
    // 3 for the first, 4 for the second.
    Value v(StyleAttrElem(doc.find("b"), "text-decoration", nullptr, "i", "b", nullptr, nullptr, &kind, 0,
                          &allocated, doc.rules(), nullptr),
            allocated);
    EXPECT_EQ("b", v.str());
    EXPECT_EQ(4, kind);
  }
  /* A td does not inherit from the div around its table. */
  EXPECT_EQ(nullptr, StyleAttrElem(td, "margin-left", "align", nullptr, nullptr, nullptr, nullptr, &kind, 1,
                                   &allocated, doc.rules(), nullptr));
  /* A span inherits from its p and beyond: inline styles first, then rules
   * and attributes. */
  EXPECT_STREQ("red", StyleAttrElem(span, "color", nullptr, nullptr, nullptr, nullptr, nullptr, &kind, 1,
                                    &allocated, doc.rules(), nullptr));
  // Kind 1 marks a value from a CSS declaration, here the one on the div two levels above the
  // span.
  EXPECT_EQ(1, kind);
  EXPECT_STREQ("bold", StyleAttrElem(span, "font-weight", nullptr, nullptr, nullptr, nullptr, nullptr, &kind, 1,
                                     &allocated, doc.rules(), nullptr));
  // Nothing declares text-align, so the align attribute of the p answers, and the kind becomes 2.
  EXPECT_STREQ("right", StyleAttrElem(span, "text-align", "align", nullptr, nullptr, nullptr, nullptr, &kind, 1,
                                      &allocated, doc.rules(), nullptr));
  EXPECT_EQ(2, kind);
  EXPECT_EQ(0u, allocated);
  EXPECT_EQ(nullptr, StyleAttrElem(nullptr, "color", nullptr, nullptr, nullptr, nullptr, nullptr, &kind, 1,
                                   &allocated, doc.rules(), nullptr));
}

// Equal selectors share one filed rule whose text is extended, with "; " put between the blocks
// where the first has no closing semicolon. Without it, "color:#ff0000font-weight:bold" would read
// as a single declaration and the weight would be lost. The rows vary the order, the semicolon and
// the white space.
TEST(CssLookup, ASelectorGivenTwiceKeepsEveryDeclarationOfBothBlocks) {
  const struct {
    const char* css;
  } cases[] = {
      {"p.c1{color:#ff0000} p.c1{font-weight:bold}"},
      {"p.c1{font-weight:bold} p.c1{color:#ff0000}"},
      {"p.c1{color:#ff0000;} p.c1{font-weight:bold}"},
      {"p.c1 { color: #ff0000 }\np.c1 { font-weight: bold }"},
  };
  for (const auto& c : cases) {
    // The checks below do not name the sheet, so the trace adds it to their failure messages.
    SCOPED_TRACE(c.css);
    Doc doc("<html><body><p class='c1'>a</p></body></html>");
    doc.css(c.css);
    DWORD allocated = 0;
    _node* p = doc.find("p");
    Value colour(FindStyleValue(p, "color", &allocated, doc.rules(), nullptr), allocated);
    EXPECT_EQ("#ff0000", colour.str());
    Value weight(FindStyleValue(p, "font-weight", &allocated, doc.rules(), nullptr), allocated);
    EXPECT_EQ("bold", weight.str());
  }
}

}  // namespace
}  // namespace import_css_lookup_test
}  // namespace qxcss
