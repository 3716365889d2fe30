/*
 * Tests of an XHTML page as XML readers take it: the check that a page is
 * well-formed XML, and a page broken by pass-through markup made
 * well-formed with every text, link and image kept.
 */
#include "engine/mime/xhtml_page.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "export_fixture.h"
#include "support/output_checkers.h"

namespace qxexport {
namespace mime_xhtml_page_test {
namespace {

bool wellFormed(const std::string& text) { return XhtmlIsWellFormed(text.data(), text.size()); }

/* An independent reader: the XML parser of Python, when it is there. */
void expectXmlReaderTakes(const std::string& page) {
  // Without the checkers or python3 this returns quietly, so a pass on such a machine says nothing
  // about the external parser.
  if (!qxtest::outputCheckersRun() || !have("python3")) return;
  const fs::path file = fs::absolute(fs::path(qxtest::dataDir()) / "xhtml-page-check.xhtml");
  // The stream is a temporary that closes at the end of this statement, so the page is completely
  // on disk before the parser opens it.
  std::ofstream(file, std::ios::binary) << page;
  int status = 0;
  // A page that is not well-formed makes E.parse raise, which ends Python with a non-zero status.
  // The redirection brings the traceback into the failure message.
  const std::string said = shell("python3 -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' " +
                                     file.string() + " 2>&1",
                                 &status);
  EXPECT_EQ(0, status) << said << page;
  // Reached after a failed check too, because EXPECT_EQ does not leave the function.
  fs::remove(file);
}

// The table sets documents apart from fragments: a second html root or text after the root is
// refused, while sibling p elements with text between them pass, and so does an empty string.
TEST(XhtmlPageTest, TheCheckTellsWellFormedPagesFromBrokenOnes) {
  const struct {
    const char* what;
    // A hexadecimal escape in a literal runs on through all hexadecimal digits that follow. The
    // control byte case therefore goes on with 'z', as a letter such as 'b' would become part of
    // the escape.
    std::string page;
    bool wellFormed;
  } cases[] = {
      {"the renderer's page", "<html><body><p>a &amp; b &#241; &#x41;</p><br /></body></html>", true},
      {"a prolog", "<?xml version=\"1.0\"?>\n<!DOCTYPE html PUBLIC \"x\" \"y\">\n<html/>\n", true},
      {"comments, single quotes, CDATA",
       "<html><!-- c - d --><body a='1' b=\"2\"><![CDATA[<x> & ]]></body></html>", true},
      {"UTF-8 text", "<html>caf\xC3\xA9 \xE6\x97\xA5</html>", true},
      {"an attribute twice", "<html><table border=\"1\" border=\"0\"></table></html>", false},
      {"an unquoted attribute", "<html><table border=1></table></html>", false},
      {"a stray end tag", "<html><div></div></div></html>", false},
      {"an end tag out of order", "<html><b><i>x</b></i></html>", false},
      {"an element left open", "<html><head><meta name=\"x\"></html>", false},
      {"an HTML entity", "<html>a&nbsp;b</html>", false},
      {"a bare ampersand", "<html>R&D</html>", false},
      {"a '<' in a value", "<html><a title=\"a<b\">x</a></html>", false},
      {"two roots", "<html></html><html></html>", false},
      {"text after the root", "<html></html>tail", false},
      {"'--' in a comment", "<html><!-- a -- b --></html>", false},
      {"a control byte", std::string("<html>a\x01z</html>"), false},
      {"a byte that is no UTF-8", "<html>caf\xE9</html>", false},
      {"']]>' in text", "<html>a ]]> b</html>", false},
      {"a comment left open", "<html><!-- a </html>", false},
      {"nothing: an empty fragment", "", true},
      {"a reference to no character", "<html>&#0;</html>", false},
      {"a fragment of elements and text", "<p>a</p>text &amp; more<br /><p>b</p>", true},
      {"a fragment with a stray end tag", "<p>a</p></div><p>b</p>", false},
      {"a fragment with an element left open", "<p>a<br></p>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.wellFormed, wellFormed(c.page)) << c.what << ": " << c.page;
}

// Each page must first fail the check, then be converted, pass the check, and still show the
// listed pieces. The pieces are given as the writer puts them out, with attributes quoted,
// entities turned into numeric references and empty elements closed.
TEST(XhtmlPageTest, ABrokenPageIsMadeXmlWithEveryTextLinkAndImageKept) {
  const struct {
    const char* what;
    std::string page;
    // The order is that of the result, not of the source: a meta found late in the body or behind
    // a table is expected ahead of the text that preceded it.
    std::vector<std::string> kept;  // in this order
  } cases[] = {
      {"an attribute twice, unquoted first",
       "<html><body><p>a</p><table border=1 border=\"0\"><tr><td>cell</td></tr></table><p>b</p></body></html>",
       {"<table border=\"1\">", "cell", "b"}},
      {"a stray end tag",
       "<html><body><div align='left'><!-- <b>hidden</b> --></div></div><p>after</p></body></html>",
       {"<div align=\"left\">", "<!-- <b>hidden</b> -->", "after"}},
      {"a head and an open meta in the body",
       "<html><body><span>Before.</span><head><title></title><meta name=\"c\" content=\"t\"><br /><span>After: "
       "this must survive.</span></body></html>",
       {"<meta name=\"c\" content=\"t\" />", "Before.", "After: this must survive."}},
      {"HTML entities and a bare ampersand",
       "<html><body><p>a&nbsp;b &eacute;t&eacute; &lt;x&gt;</p><p>R&D</p></body></html>",
       {"a&#160;b &#233;t&#233; &lt;x&gt;", "R&amp;D"}},
      {"links and images",
       "<html><body><a href=\"page.html?a=1&b=2\">link</a><img src=\"i.gif\" alt=\"pic\"><br>end</body></html>",
       {"<a href=\"page.html?a=1&amp;b=2\">link</a>", "<img src=\"i.gif\" alt=\"pic\" />", "<br />end"}},
      {"a prolog kept",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html><body><p>x<p>y</body></html>",
       {"<?xml version=\"1.0\" encoding=\"utf-8\"?>", "x", "y"}},
      {"characters beyond ASCII", "<html><body><p>caf\xC3\xA9 \xE6\x97\xA5 & co</p></body></html>",
       {"caf&#233; &#26085; &amp; co"}},
      {"a fragment stays a fragment",
       "<p>a<br>b</p><table border=1 border=2><tr><td>c</td></tr></table><head><meta name=\"m\"></head>tail",
       {"<meta name=\"m\" />", "<p>a<br />b</p><table border=\"1\">", "c", "tail"}},
      {"a comment with dashes", "<html><body><!-- a -- b --><p>c</p></body></html>",
       {"<!-- a == b -->", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A page that is already well-formed would prove nothing about the repair, so such a case
    // stops the test.
    ASSERT_FALSE(wellFormed(c.page)) << c.page;
    std::string made;
    ASSERT_TRUE(MakeXhtmlWellFormed(c.page, &made)) << c.page;
    EXPECT_TRUE(wellFormed(made)) << made;
    // A fragment gets no document tags.
    if (c.page.compare(0, 5, "<html") != 0 && c.page.compare(0, 5, "<?xml") != 0)
      EXPECT_EQ(std::string::npos, made.find("<body")) << made;
    // Each search starts behind the previous piece, so pieces that are all present but in the
    // wrong order fail as well.
    size_t at = 0;
    for (const std::string& piece : c.kept) {
      const size_t found = made.find(piece, at);
      ASSERT_NE(std::string::npos, found) << piece << "\n" << made;
      at = found + piece.size();
    }
    // Fragments are left out because an XML parser wants exactly one root element, and a fragment
    // may have several or bare text beside them.
    if (made.find("<html") != std::string::npos) expectXmlReaderTakes(made);
  }
}

// Deep nesting and a long page: the check and the writer walk without
// recursion, and every paragraph is kept.
TEST(XhtmlPageTest, DeepAndLongPagesAreMadeXmlWhole) {
  std::string deep = "<html><body>";
  for (int i = 0; i < 5000; ++i) deep += "<span>";
  // The reference is already correct here and has to come through unchanged. Escaping it a second
  // time would give "&amp;amp;", and the search below would miss it.
  deep += "core &amp; heart";
  for (int i = 0; i < 5000; ++i) deep += "</span>";
  // The spans are balanced, 5000 opened and 5000 closed, so this stray end tag is what breaks the
  // deep page.
  deep += "</div></body></html>";
  std::string longPage = "<html><body>";
  // Each paragraph needs two repairs, the bare ampersand and the open br, so the long page asks
  // for 40000 of them.
  for (int i = 0; i < 20000; ++i) longPage += "<p>line " + std::to_string(i) + " R&D<br></p>";
  longPage += "</body></html>";
  // Pointers avoid copying the large pages and let the loop tell by address which page it holds.
  for (const std::string* page : {&deep, &longPage}) {
    std::string made;
    ASSERT_TRUE(MakeXhtmlWellFormed(*page, &made));
    EXPECT_TRUE(wellFormed(made));
    if (page == &deep) {
      EXPECT_NE(std::string::npos, made.find("core &amp; heart"));
    } else {
      // The first, a middle and the last paragraph stand for the rest, so a result cut off at some
      // length is noticed.
      for (int i : {0, 9999, 19999})
        EXPECT_NE(std::string::npos, made.find("line " + std::to_string(i) + " R&amp;D<br />")) << i;
    }
  }
}

// Tables nested deeper than the cleaner reads: a broken page of them is
// not made XML, and nothing is given for it (the export then fails).
TEST(XhtmlPageTest, APageTheCleanerDoesNotReadIsRefused) {
  std::string page = "<html><body>";
  for (int i = 0; i < 10; ++i) page += "<table><tr><td>";
  // The repeated class attribute is the defect of this page; the ten nested tables around it are
  // balanced.
  page += "<span class=\"a\" class=\"b\">deep</span>";
  for (int i = 0; i < 10; ++i) page += "</td></tr></table>";
  page += "</body></html>";
  ASSERT_FALSE(wellFormed(page));
  // The string starts non-empty so that the last check proves the refusal clears the output, and
  // does not merely leave it untouched.
  std::string made = "left over";
  EXPECT_FALSE(MakeXhtmlWellFormed(page, &made));
  EXPECT_TRUE(made.empty()) << made;
}

}  // namespace
}  // namespace mime_xhtml_page_test
}  // namespace qxexport
