#include <string>
#include <vector>

#include "tests/html/cleaner/parser_fixture.h"

namespace qxcleaner {
namespace cleaner_parser_test {
namespace {

struct Case {
  const char* markup;
  const char* expected;
};

class DocumentTest : public ParserTest {
 protected:
  /* Markup in, the body's children out; every tree must be sound. */
  void expectBodies(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.markup);
      EXPECT_EQ(c.expected, body(c.markup));
      EXPECT_EQ(1, CheckNodeIntegrity(root));
    }
  }
};

TEST_F(DocumentTest, TextAloneGetsTheWholeStructureAndOneReport) {
  parse("Hello");
  EXPECT_EQ("root(html(head(title) body(\"Hello\")))", tree());
  EXPECT_EQ(1, parser->warning_count);
  EXPECT_EQ(0, parser->error_count);
}

/* A walk may free each part of the tree it is done with: what stays is
 * whole, and the pool, whose blocks go with their last node, may be cut from
 * again (its blocks then stay until it goes). */
TEST_F(DocumentTest, ATreeFreedPartByPartAsItIsWalkedKeepsTheRestWhole) {
  std::string markup = "<body>";
  for (int i = 0; i < 3000; ++i) markup += "<p>para " + std::to_string(i) + " <b>bold</b></p>";
  parse(markup);
  _node* body = FindBody(root);
  ASSERT_NE(nullptr, body);
  int walked = 0;
  for (_node* node = body->first_child; node != nullptr; node = node->next, ++walked)
    if (node->prev != nullptr && node->prev->prev != nullptr) FreeWalkedNode(parser, node->prev->prev);
  EXPECT_EQ(3000, walked);
  EXPECT_EQ("p(\"para 2998 \" b(\"bold\")) p(\"para 2999 \" b(\"bold\"))", dump(parser, body->first_child));
  EXPECT_EQ(1, CheckNodeIntegrity(root));
  {
    NodePoolScope pooled(parser);
    for (int i = 0; i < 600; ++i) {
      _node* extra = NewNode();
      ASSERT_NE(nullptr, extra);
      InsertNodeAtEnd(body, extra);
    }
    FreeWalkedNode(parser, body->first_child);
  }
  EXPECT_EQ(1, CheckNodeIntegrity(root));
}

/* The room a node keeps for the tag it had before the parse coerced it is
 * the import's once the parse is over: no node keeps a coercion. */
TEST_F(DocumentTest, NoNodeKeepsItsCoercionOnceTheParseIsOver) {
  parse("<body><dir><li>a</dir><xmp>x</xmp>after</br><menu><li>b</menu></body>");
  EXPECT_EQ("html(head(title) body(ul(li(\"a\")) pre(\"x\") \"after\" br ul(li(\"b\"))))",
            dump(parser, root->first_child));
  for (_node* n = root; n != nullptr;) {
    EXPECT_EQ(nullptr, n->cd_record) << (n->name != nullptr ? n->name : "(text)");
    if (n->first_child != nullptr) {
      n = n->first_child;
      continue;
    }
    while (n != nullptr && n->next == nullptr) n = n->parent;
    if (n != nullptr) n = n->next;
  }
}

TEST_F(DocumentTest, AnHtmlWithAnEmptyHeadHasNoBody) {
  parse("<html><head></head></html>");
  EXPECT_EQ("root(html(head(title)))", tree());
  EXPECT_EQ(nullptr, FindBody(root));
}

TEST_F(DocumentTest, TheDoctypeAndCommentsStayBeforeTheHtml) {
  parse("<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><!-- c --><!DOCTYPE again><p>x");
  ASSERT_NE(nullptr, FindDocType(root));
  EXPECT_EQ(type_comment, root->first_child->next->type);
  EXPECT_EQ(root->last_child, FindHTML(root));
  EXPECT_EQ("? ? html(head(title) body(p(\"x\")))", dump(parser, root->first_child));
}

TEST_F(DocumentTest, ATitleInTheBodyMovesToTheHeadWithOneReport) {
  parse("<body>");
  const int alone = parser->warning_count;
  parse("<body><title>t</title>");
  EXPECT_EQ("head(title title(\"t\")) body", dump(parser, FindHTML(root)->first_child));
  EXPECT_EQ(alone + 1, parser->warning_count);
}

TEST_F(DocumentTest, FramesetsAndNoframes) {
  parse("<frameset><frame src=a></frameset><frameset></frameset>");
  EXPECT_EQ(1, parser->error_count);  // the repeated frameset
  EXPECT_NE(0u, parser->access_problems & 0x10);
  // Without a frameset, noframes starts the body.
  EXPECT_EQ("\"x\"", body("<noframes>x"));
  // Content after a frameset goes into its noframes, inside a body.
  parse("<frameset><frame src=a></frameset>text");
  EXPECT_EQ("html(head(title) frameset(frame noframes(body(\"text\"))))", dump(parser, FindHTML(root)));
}

TEST_F(DocumentTest, StrayFramesEndNothing) {
  // A frame after the frameset would otherwise bounce between the html
  // element and a noframes for ever; in a body it would end the body and
  // lose what follows.
  parse("<frameset></frameset><noframes></noframes><frame>a");
  EXPECT_EQ(1, CheckNodeIntegrity(root));
  EXPECT_EQ(1, measure(parser, root, 'a').letters);
  EXPECT_EQ("\"a\" \"b\"", body("a<frame>b"));
}

TEST_F(DocumentTest, BlocksAndText) {
  expectBodies({
                         {"<p></p>", ""},
                         {"<pre>\nx</pre>", "pre(\"x\")"},
                         {"<pre>a<p>b</pre>", "pre(\"a\" br \"b\")"},
                         {"<pre>a<div>b</div>c</pre>", "pre(\"a\") div(\"b\") pre(\"c\")"},
                         {"<pre>a<li>b</pre>", "pre(\"a\") ul(li(\"b\"))"},
                         {"<div>a</div>b", "div(\"a\") \"b\""},
                         {"<div>a</p>b</div>", "div(\"a\" br br \"b\")"},
                         {"<blockquote><div>a</blockquote>b", "blockquote(div(\"a\")) \"b\""},
                         {"<p>a<p>b", "p(\"a\") p(\"b\")"},
                         {"<div><li>a</div>", "div(ul(li(\"a\")))"},
                         {"<div><td>a</div>", "div(table(tr(td(\"a\"))))"},
                         {"<form><form>x</form></form>", "form(form(\"x\"))"},
                     });
}

TEST_F(DocumentTest, AnEmptyParagraphIsTwoBreaksWhenKept) {
  DropEmptyParas = 0;
  EXPECT_EQ("br br", body("<p></p>"));
}

TEST_F(DocumentTest, SpacesAtElementEdges) {
  expectBodies({
                         {"<p>a<b> x</b></p>", "p(\"a \" b(\"x\"))"},
                         {"<p><b> x</b></p>", "p(b(\"x\"))"},
                         {"<p>a <b> x</b></p>", "p(\"a \" b(\"x\"))"},
                         {"<span style=\"font-family: monospace\"> x </span>", "span(\" x \")"},
                         {"<table><tr><td>&nbsp;</td></tr></table>", "table(tr(td(\"\")))"},
                         {"<p>a <br>b</p>", "p(\"a \" br \"b\")"},
                     });
}

TEST_F(DocumentTest, AMovedSpaceNeverOverwritesAnotherText) {
  // The space before "x" is not where the text before the b ends: it gets
  // a text node of its own, and "a" keeps its letters.
  parse("<p>a<!-- c --><b> x</b></p>");
  _node* p = FindBody(root)->first_child;
  EXPECT_EQ("p(\"a\" ? \" \" b(\"x\"))", dump(parser, p));
  EXPECT_EQ("a", text(p->first_child));
}

TEST_F(DocumentTest, NoBreakSpacesAtTheEndOfUtf8Text) {
  parse("<p>voil\xC3\xA0</p><p>x&#160;</p><table><tr><td>&#160;</td></tr></table>");
  _node* p = FindBody(root)->first_child;
  EXPECT_EQ("voil\xC3\xA0", text(p->first_child));
  EXPECT_EQ("x", text(p->next->first_child));
  // A cell keeps a no-break space that is its only text.
  _node* td = p->next->next->first_child->first_child;
  EXPECT_EQ("\xC2\xA0", text(td->first_child));
}

TEST_F(DocumentTest, XmlKeepsSpacesWhereAskedTo) {
  parse("<doc><a xml:space=\"preserve\"> b </a><c> d </c><xsl:text>e</xsl:text></doc>", true);
  EXPECT_EQ("root(doc(a(\" b \") c(\"d\") xsl:text \"e\"))", tree());
  parse("<a>x</b></a>", true);
  EXPECT_EQ(1, parser->error_count);
  EXPECT_EQ("root(a(\"x\"))", tree());
}

TEST_F(DocumentTest, EnclosedBodyTextAfterABlockTakesTheReopenedInline) {
  // The text is pushed back for the p while the b waits to be re-opened:
  // the b comes first, then the text, once each.
  EncloseBodyText = 1;
  EXPECT_EQ("b(\"x\") p(b(\"y\"))", body("<b>x<div></div>y"));
}

/* ---- Helpers on hand-built trees ---- */

class HelperTest : public CleanerTest {};

TEST_F(HelperTest, AddClassAppendsOrAdds) {
  _node* ul = element("ul");
  AddClass(ul, "noindent");
  EXPECT_STREQ("noindent", GetAttrByName(ul, "class")->value);
  AddClass(ul, "more");
  EXPECT_STREQ("noindent more", GetAttrByName(ul, "class")->value);
  _node* bare = element("ol");
  AddAttribute(bare, "class", nullptr);
  AddClass(bare, "x");
  EXPECT_STREQ("x", GetAttrByName(bare, "class")->value);
  AddClass(nullptr, "x");
  FreeNode(ul);
  FreeNode(bare);
}

TEST_F(HelperTest, CanPruneKeepsWhatCarriesMeaning) {
  struct {
    const char* name;
    const char* attribute;
    bool prunable;
  } cases[] = {{"b", nullptr, true},  {"a", "href", false}, {"td", nullptr, false}, {"object", nullptr, false},
               {"div", "id", false},  {"i", "name", false}, {"ul", nullptr, true}};
  for (const auto& c : cases) {
    _node* n = element(c.name);
    if (c.attribute != nullptr) AddAttribute(n, c.attribute, "v");
    EXPECT_EQ(c.prunable, CanPrune(n) == 1) << c.name;
    FreeNode(n);
  }
  _node* div = element("div");
  _node* span = element("span");
  InsertNodeAtEnd(div, span);
  EXPECT_EQ(0, CanPrune(span));  // a lone span of a div may carry style
  EXPECT_EQ(0, CanPrune(div));
  FreeNode(div);
}

/* White space is kept in the preformatted elements by any case of their
 * names, in a tag defined as preformatted, and where xml:space asks for it;
 * names that only start alike keep none. */
TEST_F(HelperTest, WhiteSpaceIsKeptByNameTagOrAttribute) {
  DefinePreTag("listing2");
  struct {
    const char* name;
    const char* space; /* xml:space, or none */
    int kept;
  } cases[] = {{"pre", nullptr, 1},      {"PRE", nullptr, 1},          {"Script", nullptr, 1},
               {"STYLE", nullptr, 1},    {"xsl:text", nullptr, 1},     {"XSL:Text", nullptr, 1},
               {"listing2", nullptr, 1}, {"p", nullptr, 0},            {"s", nullptr, 0},
               {"prex", nullptr, 0},     {"styles", nullptr, 0},       {"x", nullptr, 0},
               {"xsl:texts", nullptr, 0}, {"\xC3\xA9pre", nullptr, 0}, {"div", "preserve", 1},
               {"pre", "default", 0},    {"", nullptr, 0},             {"textarea", nullptr, 0}};
  for (const auto& c : cases) {
    _node* n = element(c.name);
    if (c.space != nullptr) AddAttribute(n, "xml:space", c.space);
    EXPECT_EQ(c.kept, XMLPreserveWhiteSpace(n)) << c.name;
    FreeNode(n);
  }
}

TEST_F(HelperTest, MisplacedHeadContentWithoutAHeadIsDropped) {
  _node* html = element("html");
  _node* body = element("body");
  InsertNodeAtEnd(html, body);
  MoveToHead(lexer, body, element("meta"));
  EXPECT_EQ("html(body)", dump(lexer, html));
  EXPECT_EQ(2, lexer->warning_count);  // not allowed here, then dropped
  FreeNode(html);
}

TEST_F(HelperTest, ContentMovedOutOfATableWithoutOneIsFreed) {
  _node* tr = element("tr");
  EXPECT_EQ(0, MoveBeforeTable(lexer, tr, textNode(lexer, "x")));
  EXPECT_EQ(1, lexer->warning_count);
  FreeNode(tr);
}

TEST_F(HelperTest, TrailingSpaceRules) {
  struct {
    const char* element;
    const char* text;
    int encoding;
    int keep;
    const char* left;
    int owed;
  } cases[] = {
      {"p", "a ", ENC_UTF8, 0, "a", 1},
      {"p", "a ", ENC_UTF8, 1, "a ", 0},
      {"br", "a ", ENC_UTF8, 0, "a ", 0},
      {"td", " ", ENC_UTF8, 0, " ", 0},
      {"td", "a ", ENC_UTF8, 0, "a", 0},
      {"p", "a\xC2\xA0", ENC_UTF8, 0, "a", 1},
      {"td", "\xC2\xA0", ENC_UTF8, 0, "\xC2\xA0", 0},
      {"p", "voil\xC3\xA0", ENC_UTF8, 0, "voil\xC3\xA0", 0},
      {"p", "\xA0", ENC_RAW, 0, "\xA0", 0},  // an LMBCS letter
      {"p", "a ", ENC_RAW, 0, "a", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.element) + " [" + c.text + "]");
    lexer->encoding = c.encoding;
    lexer->space_owed = 0;
    _node* e = element(c.element);
    _node* t = NewNode();
    t->start = lexer->text_size;
    for (const char* p = c.text; *p != '\0'; ++p) AddByte(lexer, (unsigned char)*p);
    t->end = lexer->text_size;
    InsertNodeAtEnd(e, t);
    TrimTrailingSpace(lexer, e, t, c.keep);
    EXPECT_EQ(c.left, std::string(lexer->text + t->start, t->end - t->start));
    EXPECT_EQ(c.owed, lexer->space_owed);
    FreeNode(e);
  }
}

TEST_F(HelperTest, ATextLeftEmptyAtTheEndIsRemoved) {
  _node* p = element("p");
  _node* t = textNode(lexer, " ");
  InsertNodeAtEnd(p, t);
  TrimTrailingSpace(lexer, p, t, 0);
  EXPECT_EQ("p", dump(lexer, p));
  FreeNode(p);
}

}  // namespace
}  // namespace cleaner_parser_test
}  // namespace qxcleaner
