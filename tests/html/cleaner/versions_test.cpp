/*
 * Checks how the cleaner recognises the HTML version in a doctype, works out the version the
 * content conforms to, and writes the doctype, namespace, XML declaration and generator mark to
 * match. Versions are bit masks: lexer->versions holds those the content still fits,
 * doctype_version the one declared. The tests set these fields and the global doctype_mode by
 * hand, call one fixing function and read the result back from the tree and the lexer's buffer.
 * Warnings are judged by the lexer's running count.
 */
#include <string>

#include "tests/html/cleaner/cleaner_fixture.h"

namespace qxcleaner {
namespace cleaner_versions_test {
namespace {

// Builds doctypes and small documents and keeps their top nodes in a list that is freed at
// teardown. A node from doctype() that gets linked into a document must be taken off that list,
// because the root then frees it as well.
class VersionTest : public CleanerTest {
 protected:
  /* A doctype node over text appended to the buffer. */
  _node* doctype(const std::string& text) {
    _node* node = textNode(lexer, text.c_str());
    node->type = type_doctype;
    nodes.push_back(node);
    return node;
  }
  /* root(html(head(title) body(...))) with the given body children. */
  _node* document() {
    _node* root = NewNode();
    root->type = type_root;
    _node* html = element("html");
    InsertNodeAtEnd(root, html);
    _node* head = element("head");
    InsertNodeAtEnd(html, head);
    InsertNodeAtEnd(head, element("title"));
    InsertNodeAtEnd(html, element("body"));
    // Only the root is listed, as freeing it takes the whole tree along.
    nodes.push_back(root);
    return root;
  }
  // Reads the span through the lexer at the time of the call. Node positions are offsets, so they
  // stay valid when the buffer moves as it grows.
  std::string text(_node* node) { return std::string(lexer->text + node->start, node->end - node->start); }
  void TearDown() override {
    for (_node* n : nodes) FreeNode(n);
    CleanerTest::TearDown();
  }
  std::vector<_node*> nodes;
};

TEST_F(VersionTest, DoctypesNameTheirVersion) {
  // The expected numbers are single bits: 1 for HTML 2.0, 2 for 3.2, 4 for strict 4.01, 8 for
  // transitional and 16 for frameset, with 0 for not recognised. The organisation must fit the
  // version: 3.2 is found under W3C but not under IETF. A missing closing quote is tolerated,
  // while a root name other than html gives 0.
  struct Case {
    const char* text;
    unsigned version;
    int warnings;
  } cases[] = {
      {"html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"", 4, 0},
      {"html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://x\"", 8, 0},
      {"html PUBLIC \"-//W3C//DTD HTML 4.0 Frameset//EN\"", 16, 0},
      {"html PUBLIC \"-//IETF//DTD HTML 2.0//EN\"", 1, 0},
      {"html PUBLIC \"-//IETF//DTD HTML 3.2//EN\"", 0, 0},
      {"html PUBLIC \"-//W3C//DTD HTML 4.01", 4, 0},
      {"html SYSTEM \"about:legacy-compat\"", 0, 0},
      {"html", 0, 0},
      {"svg PUBLIC \"-//W3C//DTD HTML 4.01//EN\"", 0, 0},
      {"html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\"", 0, 0},
      {"html public \"-//W3C//DTD HTML 3.2//EN\"", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The lexer is shared by all cases, so only the difference belongs to this one.
    const int before = lexer->warning_count;
    EXPECT_EQ(c.version, FindGivenVersion(lexer, doctype(c.text)));
    EXPECT_EQ(c.warnings, lexer->warning_count - before);
  }
}

TEST_F(VersionTest, LowerCaseKeywordIsCorrectedInTheBuffer) {
  _node* d = doctype("html public \"-//W3C//DTD HTML 3.2//EN\"");
  EXPECT_EQ(2u, FindGivenVersion(lexer, d));
  // Both spellings have six letters, so the correction fits in place and the node's span stays
  // right.
  EXPECT_EQ("html PUBLIC \"-//W3C//DTD HTML 3.2//EN\"", text(d));
  EXPECT_EQ(0, lexer->doctype_bad);
  // A missing keyword marks the doctype as bad, whereas wrong case above did not.
  FindGivenVersion(lexer, doctype("html \"-//W3C//DTD HTML 3.2//EN\""));
  EXPECT_EQ(1, lexer->doctype_bad);
}

TEST_F(VersionTest, DoctypeIsReadWithinItsSpan) {
  /* The span stops before the quote; the buffer goes on behind it. */
  _node* d = doctype("html PUBLIC x");
  AddStringLiteral(lexer, "\"-//W3C//DTD HTML 4.01//EN\"");
  // Reading past the span would find the strict identifier and answer 4 instead of 0.
  EXPECT_EQ(0u, FindGivenVersion(lexer, d));
  _node* shorter = doctype("html");
  AddStringLiteral(lexer, " PUBLIC");
  EXPECT_EQ(0u, FindGivenVersion(lexer, shorter));
  EXPECT_EQ(1, CheckDocTypeKeyWords(lexer, doctype("html public")) == 0);
  // Only four characters may be read, too few for the six-letter keyword, so nothing is found.
  EXPECT_EQ(0, FindBadSubString("PUBLIC", "publ", 4));
  EXPECT_EQ(1, FindBadSubString("PUBLIC", "x Public", 8));
  // The first occurrence decides: it is in the right case, so the lower-case one after it is not
  // reported.
  EXPECT_EQ(0, FindBadSubString("PUBLIC", "x PUBLIC public", 15));
}

TEST_F(VersionTest, VersionOfTheContent) {
  lexer->versions = vers_html32 | vers_html40_loose | vers_proprietary;
  // Of the versions left in the mask, 3.2 is chosen ahead of transitional 4.01.
  EXPECT_EQ((unsigned)vers_html32, HTMLVersion(lexer));
  EXPECT_STREQ("HTML 3.2", HTMLVersionName(lexer));
  lexer->has_xmlns = 1;
  EXPECT_STREQ("XHTML 1.0 Transitional", HTMLVersionName(lexer));
  lexer->has_xmlns = 0;
  // A declared version that the content fits wins over the 3.2 chosen before, and without a
  // warning.
  lexer->doctype_version = vers_html40_loose;
  EXPECT_STREQ("HTML 4.01 Transitional", HTMLVersionName(lexer));
  EXPECT_EQ(0, lexer->warning_count);
  // Frameset is not in the mask, so the answer falls back to the content's own version and the
  // mismatch costs one warning.
  lexer->doctype_version = vers_frames;
  EXPECT_EQ((unsigned)vers_html32, ApparentVersion(lexer));
  EXPECT_EQ(1, lexer->warning_count);
  // With only the proprietary bit left there is no standard version to name, hence null.
  lexer->versions = vers_proprietary;
  lexer->doctype_version = 0;
  EXPECT_EQ(nullptr, HTMLVersionName(lexer));
}

TEST_F(VersionTest, FixDocTypeWritesTheContentsVersion) {
  doctype_mode = 1;
  // The full mask yields 2.0. Once 2.0 and strict are masked out the choice is 3.2, and frameset
  // is written when it alone is left.
  struct Case {
    unsigned versions;
    const char* want;
  } cases[] = {
      {vers_everything, "html PUBLIC \"-//IETF//DTD HTML 2.0//EN\""},
      {vers_everything & ~(unsigned)(vers_html20 | vers_html40_strict), "html PUBLIC \"-//W3C//DTD HTML 3.2//EN\""},
      {vers_frames, "html PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    lexer->versions = c.versions;
    // Each case needs a fresh document, since the call adds a doctype to it.
    _node* root = document();
    FixDocType(lexer, root);
    ASSERT_NE(nullptr, FindDocType(root));
    EXPECT_EQ(FindDocType(root), root->first_child);
    EXPECT_EQ(c.want, text(FindDocType(root)));
    EXPECT_EQ(1, CheckNodeIntegrity(root));
  }
}

TEST_F(VersionTest, FixDocTypeByMode) {
  _node* root = document();
  _node* d = doctype("html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"");
  // The root is about to own d; left on the list, it would be freed twice.
  nodes.pop_back();
  InsertNodeAtStart(root, d);
  // Set by hand because nothing here parses the doctype to find its version.
  lexer->doctype_version = vers_html40_strict;
  lexer->versions = vers_html40_strict | vers_html40_loose;

  doctype_mode = 1;  // a doctype the content conforms to stays
  FixDocType(lexer, root);
  EXPECT_EQ(d, FindDocType(root));
  EXPECT_EQ("html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"", text(d));

  lexer->versions = vers_html40_loose;  // one it does not is rewritten in place
  FixDocType(lexer, root);
  EXPECT_EQ(d, FindDocType(root));
  EXPECT_EQ("html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"", text(d));

  doctype_mode = 4;
  // In this call the string is written as it stands after PUBLIC, so it brings its own quotes.
  doctype_str = wstrdup("\"-//ACME//DTD X//EN\"");
  FixDocType(lexer, root);
  EXPECT_EQ("html PUBLIC \"-//ACME//DTD X//EN\"", text(FindDocType(root)));
  MemFree(doctype_str);
  doctype_str = nullptr;

  doctype_mode = 3;
  FixDocType(lexer, root);
  EXPECT_EQ("html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"", text(FindDocType(root)));

  // Mode 0 takes the doctype out, and the links around it must close up again.
  doctype_mode = 0;
  FixDocType(lexer, root);
  EXPECT_EQ(nullptr, FindDocType(root));
  EXPECT_EQ(1, CheckNodeIntegrity(root));
}

TEST_F(VersionTest, FixDocTypeLeavesXmlOutputAlone) {
  doctype_mode = 1;
  XmlOut = 1;
  // The bad mark accounts for the one warning, although no doctype is written.
  lexer->doctype_bad = 1;
  _node* root = document();
  FixDocType(lexer, root);
  EXPECT_EQ(nullptr, FindDocType(root));
  EXPECT_EQ(1, lexer->warning_count);
}

TEST_F(VersionTest, XmlStyleHtmlGetsTheXhtmlNamespaceNotADtd) {
  doctype_mode = 2;
  lexer->has_xmlns = 1;
  _node* root = document();
  _node* html = FindHTML(root);
  // The namespace is already the right one, so it is kept and no warning is due.
  AddAttribute(html, "xmlns", "http://www.w3.org/1999/xhtml");
  FixDocType(lexer, root);
  EXPECT_EQ(nullptr, FindDocType(root));
  EXPECT_STREQ("http://www.w3.org/1999/xhtml", GetAttrByName(html, "xmlns")->value);
  EXPECT_EQ(0, lexer->warning_count);
}

TEST_F(VersionTest, XhtmlDoctype) {
  doctype_mode = 1;
  // The strict address has 49 characters; two quotes and an indent of four make 55, which fits
  // into 68.
  wraplen = 68;
  // The full mask gives strict here, where FixDocType settles on HTML 2.0.
  lexer->versions = vers_everything;
  _node* root = document();
  SetXHTMLDocType(lexer, root);
  EXPECT_EQ(
      "html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\"\n"
      "    \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\"",
      text(FindDocType(root)));
  // document() sets no attributes, so the namespace was added by the call.
  EXPECT_STREQ("http://www.w3.org/1999/xhtml", GetAttrByName(FindHTML(root), "xmlns")->value);

  wraplen = 50;  // too narrow for the indent
  lexer->versions = vers_html40_loose;
  SetXHTMLDocType(lexer, root);
  EXPECT_EQ(
      "html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"\n"
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\"",
      text(FindDocType(root)));

  doctype_mode = 4;  // no string of its own: as in the automatic mode
  SetXHTMLDocType(lexer, root);
  EXPECT_NE(std::string::npos, text(FindDocType(root)).find("XHTML 1.0 Transitional"));
  // Unlike in FixDocType, the quotes are supplied by the call. No address is known for such a
  // string, so an empty one follows.
  doctype_str = wstrdup("-//ACME//X");
  SetXHTMLDocType(lexer, root);
  EXPECT_EQ("html PUBLIC \"-//ACME//X\"\n    \"\"", text(FindDocType(root)));
  MemFree(doctype_str);
  doctype_str = nullptr;

  doctype_mode = 0;
  SetXHTMLDocType(lexer, root);
  EXPECT_EQ(nullptr, FindDocType(root));
}

TEST_F(VersionTest, NamespaceMismatchIsReportedAndFixed) {
  _node* root = document();
  _node* html = FindHTML(root);
  AddAttribute(html, "xmlns", "urn:other");
  FixHTMLNameSpace(lexer, root, "urn:x");
  EXPECT_STREQ("urn:x", GetAttrByName(html, "xmlns")->value);
  EXPECT_EQ(1, lexer->warning_count);
  // The value now matches, so a second call reports nothing.
  FixHTMLNameSpace(lexer, root, "urn:x");
  EXPECT_EQ(1, lexer->warning_count);
}

TEST_F(VersionTest, XmlDeclarationIsAddedOnce) {
  _node* root = document();
  // The result tells whether a declaration was already there: 0 when this call adds it, 1 when it
  // finds one.
  EXPECT_EQ(0, FixXMLPI(lexer, root));
  EXPECT_EQ(1, FixXMLPI(lexer, root));
  EXPECT_EQ((unsigned)type_pi, root->first_child->type);
  EXPECT_EQ("xml version=\"1.0\"", text(root->first_child));
  EXPECT_EQ((unsigned)type_pi, root->first_child->type);
  EXPECT_NE((unsigned)type_pi, root->first_child->next->type);
}

TEST_F(VersionTest, GeneratorMarkIsAddedOnce) {
  _node* root = document();
  // Here 1 means added, the reverse of FixXMLPI.
  EXPECT_EQ(1, AddGenerator(lexer, root));
  EXPECT_EQ(0, AddGenerator(lexer, root));
  // The mark goes in front of the title, as the first child of head.
  _node* meta = FindHEAD(root)->first_child;
  EXPECT_EQ(tag_meta, meta->tag);
  EXPECT_STREQ("content", meta->attributes->name);
  // Just the first 24 characters are compared, so the rest of the text may change.
  EXPECT_EQ(0, strncmp(meta->attributes->value, "Mark-weave, see https://", 24));
  EXPECT_STREQ("generator", meta->attributes->next->value);
  _node* bare = NewNode();
  bare->type = type_root;
  // Without a head there is nowhere to put the mark, so 0 can also mean that none exists.
  EXPECT_EQ(0, AddGenerator(lexer, bare));
  FreeNode(bare);
}

}  // namespace
}  // namespace cleaner_versions_test
}  // namespace qxcleaner
