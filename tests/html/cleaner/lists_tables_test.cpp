/*
 * Checks the trees the parser builds from lists, tables and form fields whose markup is incomplete
 * or misplaced. Most cases pair a piece of markup with the expected body: required parents and
 * cells are added, and content that may not stand between table rows moves in front of the table.
 * A few tests look at what that notation cannot show, namely attributes put on inferred elements
 * and the parser's count of misplaced form ends.
 */
#include <string>
#include <vector>

#include "tests/html/cleaner/parser_fixture.h"

namespace qxcleaner {
namespace cleaner_lists_tables_test {
namespace {

struct Case {
  const char* markup;
  const char* expected;
};

class ListsTablesTest : public ParserTest {
 protected:
  // The body call parses the case and leaves its tree in root, so the integrity check must follow
  // it.
  void expectBodies(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.markup);
      EXPECT_EQ(c.expected, body(c.markup));
      EXPECT_EQ(1, CheckNodeIntegrity(root));
    }
  }
};

// Loose text gets an item of its own. A list directly inside a list joins the item before it, or a
// new item where there is none, as with "<ul><ol>". The old dir and menu become ul. A center
// cannot stand in a dl, so it cuts that list in two and the dd after it opens the second one.
TEST_F(ListsTablesTest, Lists) {
  expectBodies({
      {"<ul>text</ul>", "ul(li(\"text\"))"},
      {"<ul><li>a<ul><li>b</ul></ul>", "ul(li(\"a\" ul(li(\"b\"))))"},
      {"<ul><li>a</li><ol><li>b</ol></ul>", "ul(li(\"a\" ol(li(\"b\"))))"},
      {"<ul><ol><li>b</ol></ul>", "ul(li(ol(li(\"b\"))))"},
      {"<dir><li>a</dir>", "ul(li(\"a\"))"},
      {"<menu><li>a", "ul(li(\"a\"))"},
      {"<ul><li>a<li>b</ul>", "ul(li(\"a\") li(\"b\"))"},
      {"<li>a", "ul(li(\"a\"))"},
      {"<ul><li>a</b>b</ul>", "ul(li(\"a\" \"b\"))"},
      {"<dl>term</dl>", "dl(dt(\"term\"))"},
      {"<dl><dt>a<dd>b<b>c</b></dl>", "dl(dt(\"a\") dd(\"b\" b(\"c\")))"},
      {"<dl><dt>a<center>b</center><dd>c</dl>", "dl(dt(\"a\")) center(\"b\") dl(dd(\"c\"))"},
      {"<dd>x", "dl(dd(\"x\"))"},
  });
}

TEST_F(ListsTablesTest, AnInferredItemCarriesNoBullet) {
  parse("<ul>text</ul><li>x");
  _node* ul = FindBody(root)->first_child;
  ASSERT_NE(nullptr, GetAttrByName(ul->first_child, "style"));
  EXPECT_STREQ("list-style: none", GetAttrByName(ul->first_child, "style")->value);
  // The li outside any list is wrapped in a second ul, which follows the first as its sibling.
  _node* stray = ul->next;  // a stray item gets an unindented list
  ASSERT_NE(nullptr, GetAttrByName(stray, "class"));
  EXPECT_STREQ("noindent", GetAttrByName(stray, "class")->value);
}

// A cell without a row gets one, and an empty row gets an empty cell. Text or a div between cells
// moves before the table, even when the div is closed by "</td>" instead of its own end tag. An li
// inside a cell gets a list there, but an li after the rows ends the table.
TEST_F(ListsTablesTest, Tables) {
  expectBodies({
      {"<table>x<tr><td>1</table>", "\"x\" table(tr(td(\"1\")))"},
      {"<table><td>1</td></table>", "table(tr(td(\"1\")))"},
      {"<table><tr></tr></table>", "table(tr(td))"},
      {"<table><tr><td>1<td>2<tr><td>3</table>", "table(tr(td(\"1\") td(\"2\")) tr(td(\"3\")))"},
      {"<table><tbody><tr><td>1</tbody><tbody><td>2</table>", "table(tbody(tr(td(\"1\"))) tbody(tr(td(\"2\"))))"},
      {"<table><colgroup><col><col></colgroup><tr><td>1</table>", "table(colgroup(col col) tr(td(\"1\")))"},
      {"<table><caption>c</caption><tr><td>1</table>", "table(caption(\"c\") tr(td(\"1\")))"},
      {"<table><tr><div>x</div><td>1</table>", "div(\"x\") table(tr(td(\"1\")))"},
      {"<table><tr><div>x</td><td>1</table>", "div(\"x\") table(tr(td(\"1\")))"},
      {"<table><tbody>x<tr><td>1</table>", "\"x\" table(tbody(tr(td(\"1\"))))"},
      {"<table><tr><td><li>a</td></tr></table>", "table(tr(td(ul(li(\"a\")))))"},
      {"<table><tr><td>1</td></tr><li>x", "table(tr(td(\"1\"))) ul(li(\"x\"))"},
      {"<td>x", "table(tr(td(\"x\")))"},
      {"<table><tr><td>a<table><tr><td>b</table>c</table>", "table(tr(td(\"a\" table(tr(td(\"b\"))) \"c\")))"},
  });
}

/* The body's and the page's end inside a table are ignored, as a browser
 * ignores them: the table goes on, and text in a row still goes before. */
TEST_F(ListsTablesTest, TheBodysEndInsideATableIsIgnored) {
  expectBodies({
      {"<table><tr><td>1</td></body>x</tr><tr><td>2</table>", "\"x\" table(tr(td(\"1\")) tr(td(\"2\")))"},
      {"<table></html><tr><td>1</td></tr></table>", "table(tr(td(\"1\")))"},
      {"<table><tbody></body><tr><td>1</td></tr></tbody></table>", "table(tbody(tr(td(\"1\"))))"},
  });
}

/* The end of an element that is not open, between a table's rows, is
 * ignored as a browser ignores it: the table goes on, and text after it
 * still goes before the table. The end of an element the table is in
 * still ends the table. */
TEST_F(ListsTablesTest, AnEndOfNothingOpenInsideATableIsIgnored) {
  expectBodies({
      {"<table><tr><td>1</td></tr></span>x<tr><td>2</table>y", "\"x\" table(tr(td(\"1\")) tr(td(\"2\"))) \"y\""},
      {"<table><tr><td>1</td></tr></b></h2>x</table>", "\"x\" table(tr(td(\"1\")))"},
      {"<table></p><tr><td>1</td></tr></table>", "table(tr(td(\"1\")))"},
      {"<div><table><tr><td>1</td></tr></div>x", "div(table(tr(td(\"1\")))) \"x\""},
  });
}

// Other blocks take an open b along with them, but a cell does not: y in the second cell is plain.
TEST_F(ListsTablesTest, InlineElementsOpenInACellStayInIt) {
  EXPECT_EQ("table(tr(td(b(\"x\")) td(\"y\")))", body("<table><tr><td><b>x<td>y</table>"));
}

// A select drops a p together with its text, and an option outside a select leaves only its text.
// A form in a row is put into an added cell, so the td that follows must start a table of its own
// inside that form.
TEST_F(ListsTablesTest, Fields) {
  expectBodies({
      {"<select><p>x</select>", "select"},
      {"<select><option>a<option>b</select>", "select(option(\"a\") option(\"b\"))"},
      {"<select><optgroup><option>a<optgroup><option>b</optgroup></select>",
       "select(optgroup(option(\"a\") optgroup(option(\"b\"))))"},
      {"<textarea>a\n b</textarea>", "textarea(\"a\n b\")"},
      {"<form><input name=a></form>", "form(input)"},
      {"<table><tr><form><td>x</table>", "table(tr(td(form(table(tr(td(\"x\")))))))"},
      {"<option>x", "\"x\""},
  });
}

// The same stray end tag is judged by where it stands: inside a list item it is absorbed, while
// directly in a table it raises form_problems.
TEST_F(ListsTablesTest, MisplacedFormEndTagsAreCounted) {
  parse("<ul><li>a</form></ul>");
  EXPECT_EQ(0u, parser->form_problems);  // the item's block took it
  parse("<table></form><tr><td>1</table>");
  EXPECT_EQ(1u, parser->form_problems);
}

}  // namespace
}  // namespace cleaner_lists_tables_test
}  // namespace qxcleaner
