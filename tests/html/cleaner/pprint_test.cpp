/*
 * Tests of the printers: lines and wrapping, escaping by encoding, tags and
 * attributes, the text inserted after the body start tag, the HTML layout
 * and the slide show.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/test_env.h"
#include "tests/html/cleaner/pass_fixture.h"

namespace qxcleaner {
namespace cleaner_pprint_test {
namespace {

class PrinterTest : public PassTest {
 protected:
  std::string xml(_node* node, unsigned mode = 0, char* afterBody = nullptr) {
    return printed(PPrintXMLTree, parser, node, mode, afterBody);
  }
  std::string html(_node* node) { return printed(PPrintTree, parser, node); }
  /* A lexer of its own with the given text as one text node. */
  _node* textOf(const std::string& bytes, int encoding = ENC_UTF8) {
    release();
    parser = NewLexer(nullptr);
    parser->encoding = encoding;
    _node* node = NewNode();
    node->start = parser->text_size;
    for (unsigned char c : bytes) AddByte(parser, c);
    node->end = parser->text_size;
    root = node;
    return node;
  }
};

TEST_F(PrinterTest, TextAfterTheBodyTagGoesOnItsOwnLinesOncePerStream) {
  parse("<p>mail</p>");
  char note[] = "\n<p>Note</p>";
  _outstream stream{};
  std::vector<char> buffer(4096);
  stream.after_body = note;
  OpenOutputForText(&stream, buffer.data(), (DWORD)buffer.size());
  PPrintXMLTree(&stream, 0, 0, parser, root);
  PPrintXMLTree(&stream, 0, 0, parser, root);
  const std::string out(buffer.data(), stream.length);
  EXPECT_NE(std::string::npos, out.find("<body>\n\n<p>Note</p>\n    <p>mail</p>\n  </body>")) << out;
  EXPECT_EQ(out.find("Note"), out.rfind("Note"));
  EXPECT_EQ('\0', note[0]);
  EXPECT_EQ(nullptr, stream.after_body);
}

TEST_F(PrinterTest, EmptyElementsCloseByTheOutputKind) {
  parse("<p>a<img src=x.gif alt=y></p>");
  XmlOut = 1;
  EXPECT_NE(std::string::npos, xml(root).find("<img src=\"x.gif\" alt=\"y\" />"));
  XmlOut = 0;
  EXPECT_NE(std::string::npos, xml(root).find("<img src=\"x.gif\" alt=\"y\">"));
}

TEST_F(PrinterTest, MarkupCharactersAreEscapedUnlessRaw) {
  _node* text = textOf("a<b&c");
  QuoteAmpersand = 1;
  EXPECT_EQ("a&lt;b&amp;c\n", xml(text));
  EXPECT_EQ("a<b&c\n", xml(text, print_raw));
}

TEST_F(PrinterTest, Latin1OutputNamesOrNumbersWhatItCannotHold) {
  CharEncoding = ENC_LATIN1;
  struct Case {
    const char* utf8;
    int numeric;
    const char* expected;
  } cases[] = {{"\xE2\x82\xAC", 0, "&euro;\n"},
               {"\xC2\x85", 0, "&#133;\n"},
               {"\xE2\x82\xAC", 1, "&#8364;\n"},
               {"\xC3\xA9", 0, "\xE9\n"}};
  for (const Case& c : cases) {
    NumEntities = c.numeric;
    EXPECT_EQ(c.expected, xml(textOf(c.utf8))) << c.expected;
  }
}

TEST_F(PrinterTest, TextOfARawParseIsNotReadAsUtf8) {
  CharEncoding = ENC_RAW;
  EXPECT_EQ("\xC6\x6F\n", xml(textOf("\xC6\x6F", ENC_RAW)));
  CharEncoding = ENC_LATIN1;
  EXPECT_EQ("\xC6\x6F\n", xml(textOf("\xC6\x6F", ENC_RAW)));
}

TEST_F(PrinterTest, TextIsDecodedOnlyWithinItsRange) {
  _node* text = textOf("x\xC3\xA9");
  text->end -= 1;  // the range ends inside the sequence
  const std::string out = xml(text);
  EXPECT_EQ(std::string::npos, out.find("\xC3\xA9"));
  EXPECT_EQ(0u, out.find("x"));
}

TEST_F(PrinterTest, LongTextWrapsAtTheLastSpaceAndDropsIt) {
  wraplen = 20;
  EXPECT_EQ("aaaa bbbb cccc dddd\neeee\n", xml(textOf("aaaa bbbb cccc dddd eeee")));
}

TEST_F(PrinterTest, AttributesPrintInSourceOrder) {
  parse("<p b=2 a=1>x</p>");
  EXPECT_NE(std::string::npos, xml(root).find("<p b=\"2\" a=\"1\">x</p>"));
  _node* p = FindBody(root)->first_child;
  // Stored b then a, they print a then b.
  FreeAttrs(p);
  AddAttribute(p, "b", "2");
  AddAttribute(p, "a", "1");
  EXPECT_NE(std::string::npos, xml(root).find("<p a=\"1\" b=\"2\">x</p>"));
}

TEST_F(PrinterTest, AVeryLongAttributeListPrintsWithoutRecursion) {
  parse("<p>x</p>");
  _node* p = FindBody(root)->first_child;
  _attval** tail = &p->attributes;
  for (int i = 0; i < 300000; ++i) {
    _attval* a = NewAttribute();
    a->name = wstrdup("a");
    a->value = wstrdup("1");
    *tail = a;
    tail = &a->next;
  }
  const std::string out = xml(root);
  EXPECT_NE(std::string::npos, out.find("<p a=\"1\" a=\"1\""));
}

TEST_F(PrinterTest, XmlSpaceIsAddedOnce) {
  parse("<pre a=1 b=2>x</pre>");
  XmlOut = 1;
  XmlSpace = 1;
  const std::string out = xml(root);
  const size_t first = out.find("xml:space");
  ASSERT_NE(std::string::npos, first);
  EXPECT_EQ(first, out.rfind("xml:space"));
}

TEST_F(PrinterTest, MixedContentStaysOnTheTagsLineElementChildrenAreIndented) {
  parse("<div><p>a b</p><ul><li>c</li></ul></div>");
  EXPECT_NE(std::string::npos,
            xml(root).find("  <body>\n    <div>\n      <p>a b</p>\n\n      <ul>\n        <li>c</li>\n      </ul>\n"
                           "    </div>\n  </body>"))
      << xml(root);
}

TEST_F(PrinterTest, EveryPrintRunEndsItsLastLineInItsOwnStream) {
  _node* text = textOf("first");
  std::vector<char> one(256), two(256);
  _outstream a{}, b{};
  OpenOutputForText(&a, one.data(), (DWORD)one.size());
  OpenOutputForText(&b, two.data(), (DWORD)two.size());
  PPrintXMLTree(&a, 0, 0, parser, text);
  _node* second = textOf("second");
  PPrintTree(&b, 0, 0, parser, second);
  EXPECT_EQ("first\n", std::string(one.data(), a.length));
  EXPECT_EQ("second\n", std::string(two.data(), b.length));
}

TEST_F(PrinterTest, SpecialNodesKeepTheirMarkers) {
  parse("<!DOCTYPE html><!-- c --><p>x<![CDATA[a<b]]></p>", true);
  const std::string out = xml(root);
  EXPECT_NE(std::string::npos, out.find("<!DOCTYPE html>")) << out;
  EXPECT_NE(std::string::npos, out.find("<!-- c -->")) << out;
  EXPECT_NE(std::string::npos, out.find("<![CDATA[a<b]]>")) << out;
}

TEST_F(PrinterTest, HtmlLayoutPutsBlocksOnLinesAndKeepsPreformattedText) {
  parse("<p>a <b>b</b><br>c</p><pre>x\n  y</pre>");
  const std::string out = html(root);
  EXPECT_NE(std::string::npos, out.find("<p>a <b>b</b><br>\nc</p>")) << out;
  EXPECT_NE(std::string::npos, out.find("<pre>\nx\n  y\n</pre>")) << out;
  EXPECT_NE(std::string::npos, out.find("</html>\n")) << out;
}

TEST_F(PrinterTest, HtmlCleanPrintsFontsAsTheirText) {
  parse("<p>a <font color=red>b</font></p>");
  MakeClean = 1;
  EXPECT_NE(std::string::npos, html(root).find("<p>a b</p>"));
}

/* ---- Slides ---- */

class SlideTest : public PrinterTest {
 protected:
  void SetUp() override {
    PrinterTest::SetUp();
    std::string pattern = qxtest::dataDir() + "/qx_slides_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    dir = pattern;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    PrinterTest::TearDown();
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string dir;
};

TEST_F(SlideTest, EachH2StartsASlideInTheGivenDirectory) {
  parse("<p>intro</p><h2>one</h2><p>a</p><h2>two</h2><p>b</p>");
  BurstSlides = 1;
  std::ofstream(dir + "/slide4.html") << "stale";
  std::ofstream(dir + "/slide5.html") << "stale";
  std::ofstream(dir + "/slide7.html") << "kept";
  ASSERT_EQ(NOERROR, CreateSlides(parser, root, dir.c_str()));
  const std::string first = read("slide1.html"), second = read("slide2.html"), third = read("slide3.html");
  EXPECT_NE(std::string::npos, first.find("intro"));
  EXPECT_EQ(std::string::npos, first.find("<h2>"));
  EXPECT_NE(std::string::npos, first.find("slide2.html"));
  EXPECT_NE(std::string::npos, second.find("<h2>one</h2>")) << second;
  EXPECT_EQ(std::string::npos, second.find("two"));
  EXPECT_NE(std::string::npos, third.find("<h2>two</h2>"));
  EXPECT_NE(std::string::npos, third.find("previous</a>"));
  EXPECT_NE(std::string::npos, first.find("Page-Enter"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/slide4.html"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/slide5.html"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/slide7.html"));
}

TEST_F(SlideTest, ALinkUnderASlidesNameIsReplacedNotFollowed) {
  parse("<p>intro</p>");
  std::ofstream(dir + "/target") << "precious";
  std::filesystem::create_symlink(dir + "/target", dir + "/slide1.html");
  EXPECT_EQ(NOERROR, CreateSlides(parser, root, dir.c_str()));
  EXPECT_EQ("precious", read("target"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir + "/slide1.html"));
  EXPECT_NE(std::string::npos, read("slide1.html").find("intro"));
  EXPECT_EQ(ERR_CREATE, CreateSlides(parser, root, nullptr));
}

}  // namespace
}  // namespace cleaner_pprint_test
}  // namespace qxcleaner
