/*
 * Tests of the clean-up passes: the passes every load runs, the row spans
 * of the file loader, the style passes of the option word clean, and the
 * passes for Word 2000 documents.
 */
#include <cstring>

#include "tests/html/cleaner/pass_fixture.h"

namespace qxcleaner {
namespace cleaner_clean_test {
namespace {

// Each helper starts from a new tree, so a test may call several in a row. always and cleaned
// return the body as one line for comparison. handBody returns the empty body node, and the test
// then runs single passes on root itself. The tree and its text belong together: text nodes are
// ranges in the buffer of parser, so both are replaced at the same time.
class CleanPassTest : public PassTest {
 protected:
  /* Parses, runs the passes every HTML load runs, and shows the body. */
  std::string always(const std::string& markup) {
    parse(markup);
    NestedEmphasis(root);
    List2BQ(root);
    // Must follow List2BQ: a list that turns into a blockquote there is picked up here and ends as
    // an indented div.
    BQ2Div(root);
    CleanTGROUP(root);
    StripTrailingBR(parser, root);
    EXPECT_TRUE(CheckNodeIntegrity(root));
    return bodyShown();
  }
  /* Parses and runs the style passes. */
  std::string cleaned(const std::string& markup) {
    parse(markup);
    CleanTree(parser, root);
    EXPECT_TRUE(CheckNodeIntegrity(root));
    return bodyShown();
  }
  /* A body of the given elements, built by hand. */
  _node* handBody() {
    // Comes before the two assignments below, which overwrite the pointers to an earlier tree and
    // its lexer.
    release();
    parser = NewLexer(nullptr);
    root = NewNode();
    root->type = type_root;
    _node* html = element("html");
    _node* body = element("body");
    InsertNodeAtEnd(root, html);
    InsertNodeAtEnd(html, element("head"));
    InsertNodeAtEnd(html, body);
    return body;
  }
};

// The b inside a b goes and its text moves up, while the b inside an i stays because the tags
// differ. The texts "a" and "b" remain two nodes, since this pass does not join them.
TEST_F(CleanPassTest, NestedEmphasisCollapsesOnlyTheSameTag) {
  _node* body = handBody();
  _node* outer = element("b");
  _node* inner = element("b");
  InsertNodeAtEnd(body, outer);
  InsertNodeAtEnd(outer, textNode(parser, "a"));
  InsertNodeAtEnd(outer, inner);
  InsertNodeAtEnd(inner, textNode(parser, "b"));
  _node* italic = element("i");
  _node* bold = element("b");
  InsertNodeAtEnd(body, italic);
  InsertNodeAtEnd(italic, bold);
  InsertNodeAtEnd(bold, textNode(parser, "c"));
  NestedEmphasis(root);
  EXPECT_TRUE(CheckNodeIntegrity(root));
  EXPECT_EQ("b(\"a\" \"b\") i(b(\"c\"))", bodyShown());
}

// One break goes from the end of each container. A paragraph or span left empty by that goes too,
// so <p><br></p> vanishes whole. Of two breaks at the end of the body one is left, and a break
// between two texts is not touched.
TEST_F(CleanPassTest, TrailingBreaksLoseOneLevel) {
  EXPECT_EQ("p(\"x\")", always("<p>x</p><p><br></p>"));
  EXPECT_EQ("p(\"x\") br", always("<p>x</p><br><br>"));
  EXPECT_EQ("table(tr(td(\"a\") td(\"b\")))", always("<table><tr><td>a<span><br></span></td><td>b</td></table>"));
  EXPECT_EQ("table(tr(td(\"a\")))", always("<table><tr><td>a<br></td></table>"));
  EXPECT_EQ("ul(li(\"a\" br \"b\"))", always("<ul><li>a<br>b<br></ul>"));
}

// The thead and tbody elements disappear and their rows become children of the table in the same
// order.
TEST_F(CleanPassTest, RowGroupsGiveWayToTheirRows) {
  EXPECT_EQ("table(tr(td(\"a\")) tr(td(\"b\")))",
            always("<table><thead><tr><td>a</thead><tbody><tr><td>b</tbody></table>"));
}

TEST_F(CleanPassTest, ImplicitQuotationsInsideEachOtherBecomeOneIndentedDiv) {
  _node* body = handBody();
  _node* outer = element("blockquote");
  _node* inner = element("blockquote");
  // The flag is set by hand on both quotations. Two levels at 2em each give the 4em expected
  // below, on a single div.
  outer->implicit = inner->implicit = 1;
  InsertNodeAtEnd(body, outer);
  InsertNodeAtEnd(outer, inner);
  _node* p = element("p");
  InsertNodeAtEnd(inner, p);
  InsertNodeAtEnd(p, textNode(parser, "q"));
  BQ2Div(root);
  EXPECT_TRUE(CheckNodeIntegrity(root));
  EXPECT_EQ("div[style=margin-left: 4em](p(\"q\"))", bodyShown());
}

// The item must be the inferred kind, which is why implicit is set by hand. List2BQ drops the
// item, moves its text up and leaves a blockquote. BQ2Div then makes the div of it, with 2em for
// the one level.
TEST_F(CleanPassTest, AListHoldingOnlyAnInferredItemBecomesAQuotation) {
  _node* body = handBody();
  _node* list = element("ul");
  _node* item = element("li");
  item->implicit = 1;
  InsertNodeAtEnd(body, list);
  InsertNodeAtEnd(list, item);
  InsertNodeAtEnd(item, textNode(parser, "x"));
  List2BQ(root);
  EXPECT_EQ("blockquote(\"x\")", bodyShown());
  BQ2Div(root);
  EXPECT_EQ("div[style=margin-left: 2em](\"x\")", bodyShown());
}

TEST_F(CleanPassTest, RowSpansAreCutToTheRowsLeft) {
  // The cell stands in the first of three rows, so 3 is the largest span that fits: 3 stays and 5
  // is cut to 3. For 0 and 1 the attribute goes altogether. The last two values are a number too
  // long for any integer type and the largest 32-bit int, where adding a row index would overflow.
  struct Case {
    const char* span;
    const char* expected;
  } cases[] = {
      {"1", "td(\"a\")"},
      {"0", "td(\"a\")"},
      {"3", "td[rowspan=3](\"a\")"},
      {"5", "td[rowspan=3](\"a\")"},
      {"99999999999999999999", "td[rowspan=3](\"a\")"},
      {"2147483647", "td[rowspan=3](\"a\")"},
  };
  for (const Case& c : cases) {
    parse(std::string("<table><tr><td rowspan=") + c.span + ">a</td></tr><tr><td>b</td></tr><tr><td>c</td></tr></table>");
    CleanTGROUP(root);
    CleanRowSpan(parser, root);
    const std::string shown = bodyShown();
    // A find result of 0 means that the dump begins with the expected text. That covers the whole
    // first row with its closing bracket and leaves the other rows out of the comparison.
    EXPECT_EQ(0u, shown.find(std::string("table(tr(") + c.expected + ")")) << c.span << ": " << shown;
  }
  // In the last row a span of 2 has one row left: the attribute goes.
  parse("<table><tr><td>a</td></tr><tr><td rowspan=2>b</td></tr></table>");
  CleanRowSpan(parser, root);
  EXPECT_EQ("table(tr(td(\"a\")) tr(td(\"b\")))", bodyShown());
}

// The pass works on the node it is given and that node's siblings, and does not search downwards.
// Called with root it leaves the form alone. Called with the first child of the body it meets the
// form, and the paragraph takes the form's place.
TEST_F(CleanPassTest, FormAndInputGoOnlyAmongTheGivenSiblings) {
  parse("<form><p>x<input name=a></p></form>");
  CleanFormAndInput(parser, root);
  EXPECT_NE(std::string::npos, bodyShown().find("form"));
  _node* body = FindBody(root);
  CleanFormAndInput(parser, body->first_child);
  EXPECT_EQ(0u, bodyShown().find("p("));
}

/* ---- Style passes ---- */

TEST_F(CleanPassTest, CenterBecomesACenteredDiv) {
  EXPECT_EQ("div[style=text-align: center](\"x\")", cleaned("<center>x</center>"));
}

TEST_F(CleanPassTest, FontAttributesMoveToTheirBlock) {
  EXPECT_EQ("p[style=color: red](\"x\")", cleaned("<p><font color=red>x</font></p>"));
  EXPECT_EQ("p[style=font-size: 120%](\"x\")", cleaned("<p><font size=+1>x</font></p>"));
  EXPECT_EQ("p(\"x\")", cleaned("<p><font size=3>x</font></p>"));
  // A size of 6 around the whole paragraph turns the paragraph into a heading instead of giving it
  // a font-size. Size 3 in the line above adds no style at all.
  EXPECT_EQ("h1(\"x\")", cleaned("<p><font size=6>x</font></p>"));
  // The outer font fills the paragraph, so its face moves up to the p. The inner one covers just
  // "b", and with "a " beside it there is no block to take the colour, so it becomes a span.
  EXPECT_EQ("p[style=font-family: Arial](\"a \" span[style=color: blue](\"b\"))",
            cleaned("<p><font face=Arial>a <font color=blue>b</font></font></p>"));
  EXPECT_EQ("p[style=font-weight: bold](\"x\")", cleaned("<p><b>x</b></p>"));
  EXPECT_EQ("div[style=text-align: right](\"x\")", cleaned("<div align=RIGHT>x</div>"));
}

TEST_F(CleanPassTest, AdjacentSpansWithEqualAttributesMerge) {
  // Texts apart in the buffer are joined into a copy.
  EXPECT_EQ("p(span[class=x](\"ab\") \" c\")", cleaned("<p><span class=x>a</span><span class=x>b</span> c</p>"));
  EXPECT_EQ("p(span[class=x](\"a\") span[class=y](\"b\"))", cleaned("<p><span class=x>a</span><span class=y>b</span></p>"));
  // Texts that follow each other in the buffer are extended in place.
  _node* body = handBody();
  _node* first = element("span");
  _node* second = element("span");
  InsertNodeAtEnd(body, first);
  InsertNodeAtEnd(body, second);
  InsertNodeAtEnd(first, textNode(parser, "one"));
  InsertNodeAtEnd(second, textNode(parser, "two"));
  // Noted before the pass, because joining by copy would append to the buffer. textNode puts "two"
  // directly behind "one", at 0 to 3 and 3 to 6, so moving the end of the first node to 6 is
  // enough and the size stays equal.
  const uint32_t size = parser->text_size;
  CleanTree(parser, root);
  EXPECT_EQ("span(\"onetwo\")", bodyShown());
  EXPECT_EQ(size, parser->text_size);
}

// The blank between </span> and <b> is a text node of its own. It is taken into the span's text,
// which becomes "b ", and the node goes.
TEST_F(CleanPassTest, ASpaceAfterASpanJoinsItsText) {
  EXPECT_EQ("p(\"a\" span[class=x](\"b \") b(\"d\"))", cleaned("<p>a<span class=x>b</span> <b>d</b></p>"));
}

// A declaration is cut from its name through its semicolon, and the blanks on both sides stay,
// hence the two spaces before width. If nothing is left, the style attribute remains with an empty
// value. The prefix counts only at the start of a property name, so a-moz is kept.
TEST_F(CleanPassTest, MozillaDeclarationsAreStripped) {
  EXPECT_EQ("p[style=color: red;  width: 5px](\"x\")",
            cleaned("<p style=\"color: red; -moz-border-radius: 3px; width: 5px\">x</p>"));
  EXPECT_EQ("p[style=](\"x\")", cleaned("<p style=\"-moz-opacity: 0.5\">x</p>"));
  EXPECT_EQ("p[style=a-moz: 1](\"x\")", cleaned("<p style=\"a-moz: 1\">x</p>"));
}

TEST_F(CleanPassTest, ListInTheOnlyItemOfAListIsRaised) {
  EXPECT_EQ("ul(li(\"a\") li(\"b\"))", cleaned("<ul><li><ul><li>a</li><li>b</li></ul></li></ul>"));
  // Behind another list it moves into that list's last item.
  EXPECT_EQ("ul(li(\"x\" ul(li(\"a\"))))", cleaned("<ul><li>x</li></ul><ul><li><ul><li>a</li></ul></li></ul>"));
}

TEST_F(CleanPassTest, ClassesAreSharedNewestFirstAndCountOnAcrossDocuments) {
  // With this switch on, styles become class names on the elements and rules in the style element,
  // in place of style attributes.
  MakeClean = 1;
  cleaned("<p><font color=red>a</font></p><p><font color=red>b</font></p><div><b>c</b></div>");
  const std::string body = bodyShown();
  const size_t first = body.find("p[class=c");
  // Has to stop the test on a miss, since the next line uses first as an offset into the string.
  ASSERT_NE(std::string::npos, first) << body;
  // The count runs on across documents, so the number depends on what ran before and is read from
  // the result. "p[class=c" is 9 characters long, and atoi stops at the closing bracket.
  const int n = atoi(body.c_str() + first + 9);
  EXPECT_EQ("p[class=c" + std::to_string(n) + "](\"a\") p[class=c" + std::to_string(n) + "](\"b\") div[class=c" +
                std::to_string(n + 1) + "](\"c\")",
            body);
  // The rule made last is written first. Both paragraphs share one rule because tag and style are
  // the same.
  EXPECT_EQ(" div.c" + std::to_string(n + 1) + " {font-weight: bold}\n p.c" + std::to_string(n) + " {color: red}\n",
            styleText());
  cleaned("<p><font color=red>a</font></p>");
  // The second document repeats the red paragraph but gets a new number, n + 2, as rules are not
  // carried over from the first.
  EXPECT_EQ("p[class=c" + std::to_string(n + 2) + "](\"a\")", bodyShown());
}

TEST_F(CleanPassTest, ClassRulesJoinAClassAlreadyThere) {
  MakeClean = 1;
  // The new class is added behind the old one with a space. Its number is left out of the
  // comparison because it depends on earlier tests.
  EXPECT_EQ(0u, cleaned("<p class=k><font color=red>a</font></p>").find("p[class=k c"));
}

// The three colour attributes move into rules and leave the body with no attributes. The change is
// also recorded as bit 0x10 in layout_problems.
TEST_F(CleanPassTest, BodyColoursBecomeRulesOfTheStyleElement) {
  MakeClean = 1;
  cleaned("<body bgcolor=white text=black link=blue>x</body>");
  EXPECT_EQ(" body {\n  background-color: white;\n  color: black;\n }\n :link { color: blue }\n", styleText());
  EXPECT_EQ(nullptr, FindBody(root)->attributes);
  EXPECT_TRUE(parser->layout_problems & 0x10);
}

TEST_F(CleanPassTest, ManyStylesFindTheirRulesByHash) {
  std::vector<std::string> names;
  // The first round creates 3000 rules, the second asks for the same ones and must get the same
  // names back.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 3000; ++i) {
      const std::string style = "width: " + std::to_string(i) + "px";
      const char* found = FindStyle(lexer, i % 2 ? "p" : "div", style.c_str());
      ASSERT_NE(nullptr, found);
      if (round == 0) names.push_back(found);
      EXPECT_EQ(names[i], found);
    }
  }
  // Counted before the last check, which asks for "width: 1px" on a div. The loop made that style
  // only for p, 1 being odd, so the call adds a rule.
  int rules = 0;
  for (_style* s = lexer->styles; s != nullptr; s = s->next) ++rules;
  EXPECT_EQ(3000, rules);
  EXPECT_STRNE(FindStyle(lexer, "p", "width: 1px"), FindStyle(lexer, "div", "width: 1px"));
}

// CreateProps adds to the list it is given and returns its head, which can change because names
// are kept in order; the caller must go on with the returned pointer. A name already in the list
// keeps its value, so b: 3 and a: 9 are ignored. Quotes protect the semicolon in 'x;y', and the
// blank after it stays part of the value. Text without a colon yields no property.
TEST(StylePropertyTest, DeclarationsAreSortedAndTheFirstValueWins) {
  _styleprop* props = CreateProps(nullptr, "b: 2; a: 1; b: 3");
  char* text = CreatePropString(props);
  EXPECT_STREQ("a: 1; b: 2", text);
  MemFree(text);
  props = CreateProps(props, " c :'x;y' ; a: 9");
  text = CreatePropString(props);
  EXPECT_STREQ("a: 1; b: 2; c: 'x;y' ", text);
  MemFree(text);
  FreeStyleProps(props);
  EXPECT_EQ(nullptr, CreateProps(nullptr, "no colon"));
}

// Signed sizes are powers of 1.2 upwards and 0.8 downwards, cut to whole percent: +3 is 1.728 and
// gives 172%, -2 is 0.64 and gives 64%. At +9, or without a digit as in -x, a word is used
// instead. Size 3 and empty input give an empty string.
TEST(StylePropertyTest, FontSizesNameTheirPercentages) {
  struct Case {
    const char* size;
    const char* name;
  } cases[] = {{"0", "60%"},  {"2", "80%"},    {"3", ""},      {"6", "200%"},  {"-2", "64%"},  {"-6", "26%"},
               {"-x", "smaller"}, {"+1", "120%"}, {"+3", "172%"}, {"+6", "298%"}, {"+9", "larger"}, {"", ""}};
  for (const Case& c : cases) {
    char buffer[16];
    FontSize2Name(c.size, buffer, sizeof buffer);
    EXPECT_STREQ(c.name, buffer) << c.size;
  }
  // Room for three characters and the terminator, so "298%" loses its percent sign.
  char small[4];
  FontSize2Name("+6", small, sizeof small);
  EXPECT_STREQ("298", small);
}

TEST_F(CleanPassTest, LongFontValuesAreCutToThePropertyBuffer) {
  const std::string face(5000, 'f');
  cleaned("<p><font face=\"" + face + "\" color=\"" + face + "\">x</font></p>");
  _attval* style = GetAttrByName(FindBody(root)->first_child, "style");
  ASSERT_NE(nullptr, style);
  // Two properties go into this style, font-family and color, each held to one property buffer, so
  // twice the size is the upper bound.
  EXPECT_LE(strlen(style->value), 2u * QX_CLEANER_PROPERTY_SIZE);
  EXPECT_NE(nullptr, strstr(style->value, "font-family: fff"));
}

// The font element goes but its text stays as a separate node beside "a ". A center element leaves
// a break behind its text, so the line still ends there.
TEST_F(CleanPassTest, DroppedFontsLeaveTheirText) {
  DropFontTags = 1;
  EXPECT_EQ("p(\"a \" \"b\")", cleaned("<p>a <font color=red>b</font></p>"));
  EXPECT_EQ("\"x\" br", cleaned("<center>x</center>"));
}

/* ---- Word 2000 ---- */

TEST_F(CleanPassTest, ConditionalSectionsArePrunedToTheirEndif) {
  _node* body = handBody();
  // A section is a text node given another type, so its words can be read from the buffer like any
  // text.
  auto section = [&](const char* text) {
    _node* n = textNode(parser, text);
    n->type = type_section;
    return n;
  };
  // The sections nest: the first endif closes "if vml" and the second closes "if gte mso 9".
  // Stopping at the first one would leave an endif behind. "if !vml" has no endif after it, and
  // one section remains of the last two, which makes two children with the kept text.
  InsertNodeAtEnd(body, section("if gte mso 9"));
  InsertNodeAtEnd(body, textNode(parser, "a"));
  InsertNodeAtEnd(body, section("if vml"));
  InsertNodeAtEnd(body, textNode(parser, "b"));
  InsertNodeAtEnd(body, section("endif"));
  InsertNodeAtEnd(body, section("endif"));
  InsertNodeAtEnd(body, textNode(parser, "kept"));
  InsertNodeAtEnd(body, section("if !vml"));
  InsertNodeAtEnd(body, section("other"));
  DropSections(parser, root);
  EXPECT_TRUE(CheckNodeIntegrity(root));
  EXPECT_EQ(2, [&] {
    int n = 0;
    for (_node* c = body->first_child; c != nullptr; c = c->next) ++n;
    return n;
  }());
  EXPECT_EQ("kept", text(body->first_child));
  EXPECT_EQ(type_section, body->last_child->type);
}

TEST_F(CleanPassTest, Word2000ParagraphsBecomeListsAndCode) {
  parse("<html xmlns:o=\"urn:x\"><head><meta name=a content=b></head><body>"
        "<p class=MsoListBullet lang=en>one</p><p class=MsoListBullet>two</p>"
        "<p class=Code>x&nbsp;y</p><p><span>s</span></p></body></html>");
  // Asked before the clean-up, which removes the attributes of the html element, xmlns:o among
  // them.
  ASSERT_EQ(1, IsWord2000(root));
  CleanWord2000(parser, root);
  EXPECT_TRUE(CheckNodeIntegrity(root));
  // The two bullet paragraphs end in one shared list and keep class but lose lang. The Code
  // paragraph becomes a pre, where the non-breaking space turns into a plain one and a newline is
  // added as a text of its own. The span goes and leaves its text.
  EXPECT_EQ("ul(li[class=MsoListBullet](\"one\") li[class=MsoListBullet](\"two\")) pre(\"x y\" \"\n\") p(\"s\")",
            bodyShown());
  EXPECT_EQ(nullptr, FindHTML(root)->attributes);
}

TEST_F(CleanPassTest, EmphasisBecomesLogical) {
  parse("<p><i>a</i><b>b</b></p>");
  EmFromI(root);
  EXPECT_EQ("p(em(\"a\") strong(\"b\"))", bodyShown());
}

}  // namespace
}  // namespace cleaner_clean_test
}  // namespace qxcleaner
