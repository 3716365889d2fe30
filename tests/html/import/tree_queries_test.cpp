/*
 * Tree queries over parsed markup, their quoting of document values into
 * property texts, and their walks over a chain far deeper than a small
 * thread stack could recurse through.
 */
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/mime/mime_input.h"
#include "html/import/tree_queries.h"
#include "tests/html/import/deep_chain.h"
#include "tests/html/import/import_fixture.h"

namespace qximport {
namespace import_tree_queries_test {
namespace {

// Checks the lookups the import makes on a parsed node tree: attributes, ancestors, tags below a
// node, and texts after a given node or position. Most tests load a scrap of markup, pick nodes by
// name and document order with find or by content with findText, and compare node pointers, so a
// match with the right name in the wrong place still fails. A few use hand-built nodes or structs.
// The last test repeats the searches on a very deep chain with a small stack, which recursion over
// the levels would exhaust.
class TreeQueries : public ImportTest {};

TEST_F(TreeQueries, AttributeWithoutValueGivesEmptyTextNotNull) {
  load("<p><input type=checkbox checked name=x></p>");
  _node* input = find("input");
  ASSERT_NE(input, nullptr);
  ASSERT_NE(FindAttrValuePtr(input, "CHECKED"), nullptr);
  // An attribute written without a value gives empty text, while a missing one gives null, so a
  // caller can tell the two apart. Names match in any letter case.
  EXPECT_STREQ(FindAttrValuePtr(input, "checked"), "");
  EXPECT_STREQ(FindAttrValuePtr(input, "Name"), "x");
  EXPECT_EQ(FindAttrValuePtr(input, "value"), nullptr);
  EXPECT_EQ(FindAttrValuePtr(nullptr, "name"), nullptr);
  ASSERT_NE(FindAttr(input, "TYPE"), nullptr);
  EXPECT_STREQ(FindAttr(input, "TYPE")->value, "checkbox");
}

TEST_F(TreeQueries, OnlyAttributeIsGivesCallersAnswerForNoAttributes) {
  load("<p>a</p><p class=x>b</p><p class=x id=y>c</p>");
  // The third argument comes back unchanged when the element has no attributes, which is why two
  // different values are tried.
  EXPECT_EQ(OnlyAttributeIs(find("p", 0), "class", 7), 7);
  EXPECT_EQ(OnlyAttributeIs(find("p", 0), "class", -1), -1);
  EXPECT_EQ(OnlyAttributeIs(find("p", 1), "CLASS", 7), 1);
  EXPECT_EQ(OnlyAttributeIs(find("p", 1), "id", 7), 0);
  // The class is there, but the id beside it means it is not the sole attribute, so the answer is
  // 0.
  EXPECT_EQ(OnlyAttributeIs(find("p", 2), "class", 7), 0);
  // A null element gives 0 and not the caller's answer.
  EXPECT_EQ(OnlyAttributeIs(nullptr, "class", 7), 0);
}

TEST_F(TreeQueries, AttributeFromEnclosingElements) {
  load("<table bgcolor=red><tr><td><span>x</span></td></tr></table><div><b>y</b></div>");
  _node* span = find("span");
  // The last two arguments name the ancestors that may supply the value. The td has no bgcolor, so
  // the climb goes on to the table.
  EXPECT_STREQ(FindAttrValueIncludingParentsPtr(span, "bgcolor", "td", "table"), "red");
  // With the table not named, its colour is not taken even though it encloses the span.
  EXPECT_EQ(FindAttrValueIncludingParentsPtr(span, "bgcolor", "td", nullptr), nullptr);
  EXPECT_EQ(FindAttrValueIncludingParentsPtr(find("b"), "bgcolor", "td", "table"), nullptr);
}

TEST_F(TreeQueries, AncestorsByName) {
  load("<ul><li><ul><li><b>x</b></li></ul></li></ul>");
  _node* b = find("b");
  EXPECT_EQ(FindAncestorTag(b, "ul", nullptr), find("ul", 1));
  // Either name may match and the nearest ancestor wins: no ol exists, so the inner li is found.
  EXPECT_EQ(FindAncestorTag(b, "ol", "LI"), find("li", 1));
  EXPECT_EQ(FindAncestorTag(b, "", nullptr), nullptr);
  // Both names are counted together: two ul and two li make 4.
  EXPECT_EQ(CountAncestorTags(b, "ul", "li"), 4);
  // A null first name ends the count at 0, although two li ancestors match the second.
  EXPECT_EQ(CountAncestorTags(b, nullptr, "li"), 0);
  EXPECT_EQ(EnclosingTag(b, "ul"), find("ul", 1));
  EXPECT_EQ(EnclosingTag(b, "table"), nullptr);
}

TEST_F(TreeQueries, FindFirstTagDepthOneSeesOnlyTheNodeAndItsChildren) {
  load("<div><p><b>x</b></p><b>y</b></div>");
  _node* div = find("div");
  // The third argument is the depth limit and the fourth picks depth first (1) or breadth first
  // (0). A limit of 0 still tests the start node itself.
  EXPECT_EQ(FindFirstTag(div, tag_div, 0, 1), div);
  // The b inside the paragraph comes first in the document but lies two levels down, so a limit of
  // 1 skips it and finds the direct child.
  EXPECT_EQ(FindFirstTag(div, tag_b, 1, 1), find("b", 1));
  EXPECT_EQ(FindFirstTag(div, tag_b, 1, 0), find("b", 1));
  EXPECT_EQ(FindFirstTag(div, tag_i, 1, 1), nullptr);
  EXPECT_EQ(FindFirstTag(div, tag_b, 0, 1), nullptr);
}

TEST_F(TreeQueries, FindFirstTagDepthFirstOrBreadthFirst) {
  load("<div><p><span><b>deep</b></span></p><span>x</span><b>near</b></div>");
  _node* div = find("div");
  // The deep b is exactly three levels down (p, span, b), so a limit of 3 just includes it.
  EXPECT_EQ(FindFirstTag(div, tag_b, 3, 1), find("b", 0));  // document order
  EXPECT_EQ(FindFirstTag(div, tag_b, 3, 0), find("b", 1));  // children before grandchildren
  EXPECT_EQ(FindFirstTag(div, tag_b, 2, 1), find("b", 1));  // the deep one is out of reach
}

TEST_F(TreeQueries, FindTagRecursivelyPastTheOnlyMatchGivesNull) {
  load("<div><p>a</p></div><div><span><p>b</p></span><b>c</b></div>");
  _node* first = find("div");
  int passed = 0;
  // The start is the first div, and the search also covers its following siblings. The later p and
  // b are found in the second div that way.
  EXPECT_EQ(FindTagRecursively(first, "p", nullptr, nullptr, nullptr), find("p", 0));
  EXPECT_EQ(FindTagRecursively(first, "x", "B", nullptr, nullptr), find("b"));
  // With a node to search after, matches up to and including that node are skipped, and passed is
  // set to 1 once it has been met.
  EXPECT_EQ(FindTagRecursively(first, "p", nullptr, find("p", 0), &passed), find("p", 1));
  EXPECT_EQ(passed, 1);
  // Cleared so that the 1 below comes from the next call and is not left over.
  passed = 0;
  EXPECT_EQ(FindTagRecursively(first, "b", nullptr, find("b"), &passed), nullptr);
  // Null together with passed at 1 means the given node was met and nothing matched after it.
  EXPECT_EQ(passed, 1);
  // Siblings come before descendants.
  EXPECT_EQ(FindTagRecursively(first, "div", "b", nullptr, nullptr), first);
}

TEST_F(TreeQueries, FindTagWithAttributeValueEqualOrContaining) {
  load("<div><tr id=a></tr><img src='icons/FolderP.gif'><img src=x.gif alt=TableTab></div>");
  _node* div = find("div");
  EXPECT_EQ(FindTagWithAttributeValue(nullptr, div, "img", "alt", "tabletab", 0), find("img", 1));
  // A last argument of 1 accepts the value as a part of the attribute, in any letter case:
  // "folderp" lies inside icons/FolderP.gif. With 0 the whole value must match.
  EXPECT_EQ(FindTagWithAttributeValue(nullptr, div, "img", "src", "folderp", 1), find("img", 0));
  EXPECT_EQ(FindTagWithAttributeValue(nullptr, div, "img", "src", "folderp", 0), nullptr);
}

TEST_F(TreeQueries, FindTextBelowSkipsTextsEndingAtOrBeforeThePosition) {
  load("<div>one<b>two</b>three</div>");
  _node* div = find("div");
  _node* one = findText("one");
  _node* two = findText("two");
  _node* three = findText("three");
  EXPECT_EQ(FindTextBelow(div, nullptr, 0), one);
  // A text ending exactly at the position counts as already consumed, so the search moves on to
  // "two".
  EXPECT_EQ(FindTextBelow(div, nullptr, one->end), two);
  EXPECT_EQ(FindTextBelow(div, nullptr, two->end), three);
  EXPECT_EQ(FindTextBelow(div, nullptr, three->end), nullptr);
  EXPECT_EQ(FindTextBelow(div, one, 0), two);
  // The start node is itself a candidate, unless it is also the node to search after, as in the
  // next check.
  EXPECT_EQ(FindTextBelow(three, nullptr, 0), three);
  EXPECT_EQ(FindTextBelow(three, three, 0), nullptr);
}

TEST_F(TreeQueries, NonBlankTextsAndMatchingStrings) {
  load("<div><b> </b>   <i>abc</i>xyz</div>");
  _node* div = find("div");
  _node* abc = findText("abc");
  // Both the blank text inside b and the spaces after it are skipped.
  EXPECT_EQ(FindNonBlankTextBelow(parser, div, nullptr, 0), abc);
  EXPECT_EQ(FindNonBlankTextBelow(parser, div, abc, 0), findText("xyz"));
  // This compares the first text that is not blank and does not search on for a match. To reach
  // "xyz", the last check has to pass abc as the node to search after.
  EXPECT_EQ(FirstNonBlankTextNodeMatchingString(parser, div, nullptr, "abc", 0), abc);
  EXPECT_EQ(FirstNonBlankTextNodeMatchingString(parser, div, nullptr, "ab", 1), abc);
  EXPECT_EQ(FirstNonBlankTextNodeMatchingString(parser, div, nullptr, "ab", 0), nullptr);  // abc comes first
  EXPECT_EQ(FirstNonBlankTextNodeMatchingString(parser, div, nullptr, "abd", 0), nullptr);
  EXPECT_EQ(FirstNonBlankTextNodeMatchingString(parser, div, abc, "xyz", 0), findText("xyz"));
}

TEST_F(TreeQueries, CopyTranslatedTextNodeDefaultsForElementsAndBlankTexts) {
  load("<p>x</p>");
  import->lexer = lexer;  // hand-built texts below
  _node* hello = qxcleaner::textNode(lexer, "  Hello  ");
  _node* blanks = qxcleaner::textNode(lexer, " \r\n ");
  _node* element = qxcleaner::element("p");
  char out[32];
  // The result is the length of the text written, here the default's 4. A null default writes
  // empty text and gives 0.
  EXPECT_EQ(CopyTranslatedTextNode(import, element, out, sizeof out, "none", 0, 0), 4);
  EXPECT_STREQ(out, "none");
  EXPECT_EQ(CopyTranslatedTextNode(import, element, out, sizeof out, nullptr, 0, 0), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(CopyTranslatedTextNode(import, hello, out, sizeof out, "none", 1, 0), 5);
  EXPECT_STREQ(out, "Hello");
  CopyTranslatedTextNode(import, hello, out, sizeof out, "none", 0, 0);
  EXPECT_STREQ(out, "  Hello  ");
  // Skipping 3 characters drops the two leading spaces and the H.
  CopyTranslatedTextNode(import, hello, out, sizeof out, "none", 0, 3);
  EXPECT_STREQ(out, "ello  ");
  // The text is 9 characters long, so a skip of 9 is ignored and the whole text is copied.
  CopyTranslatedTextNode(import, hello, out, sizeof out, "none", 0, 9);  // not below the length: no skip
  EXPECT_STREQ(out, "  Hello  ");
  // The size counts the terminator: a buffer of 4 holds "Hel" and the null.
  CopyTranslatedTextNode(import, hello, out, 4, "none", 1, 0);
  EXPECT_STREQ(out, "Hel");
  CopyTranslatedTextNode(import, blanks, out, sizeof out, "blank", 1, 0);
  EXPECT_STREQ(out, "blank");
  // These nodes were built by hand and are not linked into the loaded document, so the test frees
  // them itself.
  FreeNode(hello);
  FreeNode(blanks);
  FreeNode(element);
}

TEST_F(TreeQueries, ImageAttachmentByContentIdOrSecondName) {
  // The list is built back to front because each entry needs the address of the next. Empty braces
  // leave the unset fields zero or null.
  mimeimage_info third{};
  third.from_file = 1;
  third.second_name = const_cast<char*>("pic.png");
  mimeimage_info second{};
  second.from_file = 1;
  second.content_id = const_cast<char*>("part2@x");
  second.next = &third;
  mimeimage_info first{};
  first.content_id = const_cast<char*>("part2@x");  // not from a file
  first.next = &second;
  // The first entry has the same content id but is passed over because from_file is 0.
  EXPECT_EQ(ImageAttachmentFromPackets(&first, "part2@x"), &second);
  EXPECT_EQ(ImageAttachmentFromPackets(&first, "pic.png"), &third);
  // Unlike the tag and attribute lookups, this comparison respects letter case.
  EXPECT_EQ(ImageAttachmentFromPackets(&first, "PIC.PNG"), nullptr);
  EXPECT_EQ(ImageAttachmentFromPackets(&first, ""), nullptr);
  EXPECT_EQ(ImageAttachmentFromPackets(&first, nullptr), nullptr);
}

TEST_F(TreeQueries, StubsReportSuccess) {
  // Null is passed for every argument, so a function here that starts to read its arguments needs
  // this test changed with it.
  EXPECT_EQ(ProcessStartNode(nullptr, nullptr, nullptr, nullptr), NOERROR);
  EXPECT_EQ(ProcessStopNode(nullptr, nullptr, nullptr, nullptr), NOERROR);
  EXPECT_EQ(ProcessNode(nullptr, nullptr, nullptr, nullptr), NOERROR);
  EXPECT_EQ(ImportHTMLStream(nullptr, nullptr, nullptr, nullptr), NOERROR);
  EXPECT_EQ(ImportHTMLTable(nullptr, nullptr, nullptr, nullptr), NOERROR);
  EXPECT_EQ(ClassIncludesFont(nullptr, nullptr), 0);
}

TEST_F(DeepChain, QueriesAreAnsweredOnASmallStack) {
  _node* top = &nodes[0];
  _node* b = &nodes[kDepth];
  _node* text = &nodes.back();
  onSmallStack([&] {
    int passed = 0;
    EXPECT_EQ(FindTagRecursively(top, "b", nullptr, nullptr, nullptr), b);
    EXPECT_EQ(FindTagRecursively(top, "b", nullptr, b, &passed), nullptr);
    EXPECT_EQ(FindTagWithAttributeValue(nullptr, top, "b", "id", "BOTTOM", 0), b);
    // The bottom lies deeper than the largest limit tried, 0xFFFF, so both search orders give up.
    // Started 100 nodes above b, the same limit reaches it.
    EXPECT_EQ(FindFirstTag(top, tag_b, 0xFFFF, 1), nullptr);  // out of reach
    EXPECT_EQ(FindFirstTag(top, tag_b, 0xFFFF, 0), nullptr);
    EXPECT_EQ(FindFirstTag(&nodes[kDepth - 100], tag_b, 0xFFFF, 0), b);
    EXPECT_EQ(FindTextBelow(top, nullptr, 0), text);
    EXPECT_EQ(FindNonBlankTextBelow(lexer, top, nullptr, 0), text);
    EXPECT_EQ(FirstNonBlankTextNodeMatchingString(lexer, top, nullptr, "deep", 1), text);
    EXPECT_EQ(FindAncestorTag(text, "html", nullptr), nullptr);
    EXPECT_EQ(EnclosingTag(text, "span"), nullptr);
    // The count stops at 0x7FFF (32767), although the chain goes deeper than 0xFFFF levels, so a
    // result this large is a ceiling and not an exact number.
    EXPECT_EQ(CountAncestorTags(text, "div", nullptr), 0x7FFF);
  });
}

}  // namespace
}  // namespace import_tree_queries_test
}  // namespace qximport
