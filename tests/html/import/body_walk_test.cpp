// The body walk: paragraphs of block elements, line breaks, font elements,
// headings, rules, every construct, and trees deeper than the
// walk recurses.
#include <pthread.h>

#include <functional>
#include <regex>
#include <set>

#include "engine/session/qxtext.h"
#include "platform/standin/osmem.h"
#include "support/test_env.h"
#include "tests/html/import/deep_chain.h"
#include "tests/html/import/walk_fixture.h"

namespace qximport {
namespace import_body_walk_test {
namespace {

constexpr WORD P = SIG_CDPARAGRAPH;
constexpr WORD D = SIG_CDPABDEFINITION;
constexpr WORD R = SIG_CDPABREFERENCE;
constexpr WORD T = SIG_CDTEXT;

WORD referenceId(const Rec& r) { return qxp::getU16(r.data.data(), CDPABREFERENCE_PABID); }
WORD definitionId(const Rec& r) { return qxp::getU16(r.data.data(), CDPABDEFINITION_PABID); }

TEST_F(WalkTest, FirstParagraphsOfTheBody) {
  struct Case {
    const char* markup;
    std::vector<WORD> records;
    int firstBlockOpen;
  } cases[] = {
      // Without attributes the first p opens nothing.
      {"<p>Hello</p>", {T}, 0},
      // An empty first p produces nothing.
      {"<p></p>", {}, 0},
      // With a style it opens its paragraph without a CDPARAGRAPH.
      {"<p style=\"text-align:center\">Hello</p>", {D, R, T, T}, 1},
      // A following p with attributes gets a CDPARAGRAPH first.
      {"<p>One</p><p align=\"center\">Two</p>", {T, P, D, R, T, T}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    TearDown();
    SetUp();
    EXPECT_EQ(c.records, signatures(walk(std::string("<html><body>") + c.markup + "</body></html>")));
    EXPECT_EQ(c.firstBlockOpen, import->first_block_open);
  }
}

TEST_F(WalkTest, DivAroundALoneParagraphOpensNothingAndItsEndBreaksBeforeWhatFollows) {
  std::vector<Rec> r = walk("<body><div id=\"d\"><p>One</p></div>Two</body>");
  ASSERT_EQ((std::vector<WORD>{T, P, D, R, T, T}), signatures(r));
  EXPECT_EQ("One", r[0].text());
  EXPECT_EQ(referenceId(r[3]), definitionId(r[2]));
  // The empty text after the break is in the import's default font.
  EXPECT_EQ(1, r[4].font(FONTID_FACE));
  EXPECT_EQ(10, r[4].font(FONTID_SIZE));
  EXPECT_EQ("Two", r[5].text());
}

TEST_F(WalkTest, LineBreaks) {
  // Amid text: one NUL byte.
  std::vector<Rec> r = walk("<body><p>One<br>Two</p></body>");
  ASSERT_EQ((std::vector<WORD>{T, T, T}), signatures(r));
  EXPECT_EQ(std::string(1, '\0'), r[1].text());
  // Last in a div after text: nothing.
  TearDown();
  SetUp();
  r = walk("<body><div>One<br></div><div>Two</div></body>");
  EXPECT_EQ(2u, texts(r).size());
  for (const Rec& t : texts(r)) EXPECT_NE(std::string(1, '\0'), t.text());
}

TEST_F(WalkTest, LineBreakAfterSixteenThousandBytesBreaksTheParagraph) {
  const std::string longText(16001, 'x');
  std::vector<Rec> r = walk("<body><p>" + longText + "<br>tail</p></body>");
  ASSERT_EQ((std::vector<WORD>{T, P, R, T, T}), signatures(r));
  EXPECT_EQ(longText, r[0].text());
  EXPECT_EQ("tail", r[4].text());
  EXPECT_EQ(24, import->run_length);
}

TEST_F(WalkTest, FontFaceUsesTheFirstFamilyAndAnEleventhFaceStillGetsItsId) {
  std::string markup = "<body><p><font face=\"Arial, Helvetica\">a</font>";
  for (int i = 0; i < 10; ++i) markup += "<font face=\"Face" + std::to_string(i) + "\">f" + std::to_string(i) + "</font>";
  markup += "</p></body>";
  std::vector<Rec> r = walk(markup);
  const BYTE arial = item->DefineFont("Arial");
  ASSERT_NE(nullptr, textOf(r, "a"));
  EXPECT_EQ(arial, textOf(r, "a")->font(FONTID_FACE));
  EXPECT_STREQ("Arial", import->face_cache_names[0]);
  EXPECT_EQ(10, import->face_cache_count);
  // The eleventh distinct face is not cached, yet gets the item's id.
  const Rec* eleventh = textOf(r, "f9");
  ASSERT_NE(nullptr, eleventh);
  EXPECT_EQ(item->DefineFont("Face9"), eleventh->font(FONTID_FACE));
  EXPECT_NE(arial, eleventh->font(FONTID_FACE));
}

/* Face names beyond ASCII, given by a font element, a font-family
 * declaration and the font shorthand, are stored in the font table as the
 * platform's text of the same characters; a name longer than a face holds
 * is cut at a whole character. */
TEST_F(WalkTest, FaceNamesBeyondAsciiAreStoredAsTheirCharacters) {
  const std::string longName = "Шрифт Пример Длинный";  // 36 bytes of LMBCS
  const struct {
    std::string markup;
    std::string stored;
  } cases[] = {
      {"<font face=\"微软雅黑, serif\">x</font>", "微软雅黑"},
      {"<span style=\"font-family: 'Ελληνικά', serif\">x</span>", "Ελληνικά"},
      {"<span style=\"font: 12pt 'Café Noir'\">x</span>", "Café Noir"},
      {"<span style=\"font-family: マボソ\">x</span>", "マボソ"},
      {"<font face=\"" + longName + "\">x</font>", "Шрифт Пример Дли"},
      // More bytes of the page than a face holds, but few enough of the
      // platform's: the name is cut where it is stored, not before.
      {"<font face=\"Grüße Søren café Łódź Ära\">x</font>", "Grüße Søren café Łódź Ära"},
      {"<span style=\"font-family: 'Grüße Søren café Łódź Ära', serif\">x</span>", "Grüße Søren café Łódź Ära"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.markup);
    TearDown();
    SetUp();
    std::vector<Rec> r = walk("<html><head><meta charset=\"utf-8\"></head><body><p>" + c.markup + "</p></body></html>");
    const Rec* x = textOf(r, "x");
    ASSERT_NE(nullptr, x);
    char name[QX_FACE_NAME_ROOM] = "";
    ASSERT_NE(0, item->FindFaceByID(x->font(FONTID_FACE), name));
    EXPECT_EQ(c.stored, qxtext::LmbcsToUtf8(name));
  }
}

TEST_F(WalkTest, NestedFontsRestoreTheOuterFontAndFinallyTheDefault) {
  std::vector<Rec> r = walk("<body><p><font size=\"5\">a<font size=\"2\">b</font>c</font>d</p></body>");
  EXPECT_EQ(18, textOf(r, "a")->font(FONTID_SIZE));
  EXPECT_EQ(10, textOf(r, "b")->font(FONTID_SIZE));
  EXPECT_EQ(18, textOf(r, "c")->font(FONTID_SIZE));
  EXPECT_EQ(10, textOf(r, "d")->font(FONTID_SIZE));
  EXPECT_EQ(0, import->font_depth);
  EXPECT_EQ(import->font_stack[0], qxp::getU32(RTItemTextTemplate(item), CDTEXT_FONTID));
}

TEST_F(WalkTest, HorizontalRules) {
  std::vector<Rec> r = walk("<body>a<hr class=\"RTSectionRule\">b<hr>c</body>");
  ASSERT_EQ((std::vector<WORD>{T, T, T, SIG_CDHORIZONTALRULE, T, T}), signatures(r));
  EXPECT_EQ("", r[2].text());
  EXPECT_EQ("", r[4].text());
  const char* rule = r[3].data.data();
  EXPECT_EQ(16u, r[3].data.size());
  EXPECT_EQ(13u, qxp::getU32(rule, CDHORIZONTALRULE_FLAGS));
  EXPECT_EQ(100, qxp::getU16(rule, CDHORIZONTALRULE_WIDTH));
  EXPECT_EQ(25, qxp::getU16(rule, CDHORIZONTALRULE_HEIGHT));
  EXPECT_EQ(0xFFFF, qxp::getU16(rule, CDHORIZONTALRULE_COLOR));
  EXPECT_EQ(0xFFFF, qxp::getU16(rule, CDHORIZONTALRULE_GRADIENT));
}

TEST_F(WalkTest, CommentsProcessingInstructionsAndScriptsContributeNothing) {
  std::vector<Rec> r = walk("<body><p>a<!-- hidden --><?pi hidden?><script>hidden()</script>b</p></body>");
  for (const Rec& t : texts(r)) EXPECT_EQ(std::string::npos, t.text().find("hidden")) << t.text();
  EXPECT_NE(nullptr, textOf(r, "a"));
  EXPECT_NE(nullptr, textOf(r, "b"));
}

/* An unclosed comment inside script or style text is the script's own
 * text: the body after the element is imported whole. */
TEST_F(WalkTest, AnUnclosedCommentInScriptOrStyleKeepsTheBody) {
  const char* pages[] = {
      "<!DOCTYPE html><html><head><script>var u = \"a<!--b\";</script></head><body><p>Body text kept</p></body></html>",
      "<html><head><style><!-- p{color:red} </style></head><body><p>Body text kept</p></body></html>",
      "<html><body><script>x = '<!--';</script><p>Body text kept</p></body></html>",
  };
  for (const char* page : pages) {
    SCOPED_TRACE(page);
    TearDown();
    SetUp();
    std::vector<Rec> r = walk(page);
    EXPECT_NE(nullptr, textOf(r, "Body text kept"));
    for (const Rec& t : texts(r)) EXPECT_EQ(std::string::npos, t.text().find("<!--")) << t.text();
  }
}

TEST_F(WalkTest, StyleTextInTheBodyAddsRulesAndTheTextAfterItIsImported) {
  // The parser moves style elements to the head: make one in the body by hand.
  const std::string css = "span{font-weight:bold}";
  parse("<html><body><div>" + css + "</div><span>one</span></body></html>");
  _node* style = element("div");
  ASSERT_NE(nullptr, style);
  style->tag = tag_style;
  MarkweaveHold hold;
  RecurseOnParsedHTML(process.get(), import, FindBody(import->document), 1);
  std::vector<Rec> r = chain();
  ASSERT_NE(nullptr, import->rule_sets[0]);
  ASSERT_NE(nullptr, textOf(r, "one"));
  EXPECT_TRUE(textOf(r, "one")->font(FONTID_ATTRIB) & 0x01);
  EXPECT_EQ(nullptr, textOf(r, css));
}

TEST_F(WalkTest, ConsecutiveHeadingsKeepTheFirstOnesParagraphId) {
  std::vector<Rec> r = walk("<body><h1>A</h1><h2>B</h2>tail</body>");
  // h1: PARA DEF REF, A; h2: PARA REF, B (its paragraph is set as h1's,
  // so it shares h1's definition); break: PARA REF empty; tail.
  ASSERT_EQ((std::vector<WORD>{P, D, R, T, P, R, T, P, R, T, T}), signatures(r));
  EXPECT_EQ(1, referenceId(r[8]));
  EXPECT_EQ(definitionId(r[1]), referenceId(r[5]));
  // Without style sheets the headings are bold at their sizes.
  EXPECT_EQ(20, r[3].font(FONTID_SIZE));
  EXPECT_TRUE(r[3].font(FONTID_ATTRIB) & 0x01);
  EXPECT_EQ(16, r[6].font(FONTID_SIZE));
  // The text after them is not.
  EXPECT_EQ(10, r[10].font(FONTID_SIZE));
  EXPECT_FALSE(r[10].font(FONTID_ATTRIB) & 0x01);
}

TEST_F(WalkTest, EveryConstructImportsWithItsTextAndNoSeam) {
  struct Case {
    const char* markup;
    std::vector<std::string> texts;
  } cases[] = {
      {"<p><a href=\"http://x/\">link</a> and <a name=\"n\">anchor</a></p>", {"link", " and ", "anchor"}},
      {"<p><img src=\"a.gif\">after</p>", {"after"}},
      {"<p><textarea>typed</textarea>after</p>", {"typed", "after"}},
      {"<div style=\"position:absolute\">layer</div>", {"layer"}},
      {"<p><span class=\"NotesPassthruHTML\">raw</span></p>", {"raw"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    TearDown();
    SetUp();
    qxtest::LogCapture log;
    std::vector<Rec> r = walk(std::string("<html><body>") + c.markup + "</body></html>");
    std::vector<std::string> got;
    for (const Rec& t : texts(r)) got.push_back(t.text());
    EXPECT_EQ(c.texts, got);
    EXPECT_FALSE(log.contains("not built"));
    EXPECT_EQ(NOERROR, HTMLImportWalkResult(import));
  }
}

/* The classes of the renderer's tab label lists and section headers pass
 * over only the renderer's own markup: on a page's own blocks and lists
 * they are page text. */
TEST_F(WalkTest, TabListAndSectionHeaderClassesOnAPagesOwnBlocksKeepTheirText) {
  struct Case {
    const char* markup;
    std::vector<std::string> texts;
  } cases[] = {
      {"<ul class=\"RTTabUL\"><li>Own list</li></ul><p>after</p>", {"Own list", "after"}},
      {"<div class=\"RTTabUL\">Own division</div><p>after</p>", {"Own division", "after"}},
      {"<div id=\"other\"></div><ul class=\"RTTabUL\"><li>Behind a division</li></ul>", {"Behind a division"}},
      {"<p class=\"sctnh-000000\">Own header</p><p>after</p>", {"Own header", "after"}},
      {"<div class=\"big sctnh-ff0000 wide\">Styled header</div>", {"Styled header"}},
      // The renderer's list of labels before its tabbed table.
      {"<div id=\"ttbl1\"></div><ul class=\"RTTabUL\" id=\"tabnav\"><li id=\"tab1\"><a href=\"#ttbl1\">Tab A</a>"
       "</li></ul><p>after</p>",
       {"after"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    TearDown();
    SetUp();
    std::vector<Rec> r = walk(std::string("<html><body>") + c.markup + "</body></html>");
    std::vector<std::string> got;
    for (const Rec& t : texts(r))
      if (!t.text().empty()) got.push_back(t.text());
    EXPECT_EQ(c.texts, got);
  }
}

TEST_F(WalkTest, ConstructsWithoutWorkAreNotReported) {
  qxtest::LogCapture log;
  walk("<body bgcolor=\"transparent\"><p><a>plain</a><img alt=\"x\">"
       "<span class=\"other\">s</span></p><div style=\"position:absolute;visibility:hidden\">h</div></body>");
  EXPECT_FALSE(log.contains("not built"));
  EXPECT_EQ(NOERROR, HTMLImportWalkResult(import));
}

TEST_F(WalkTest, ARecordLostForWantOfMemoryIsReportedWhateverFollows) {
  // A text of this length is translated in a pool block of the largest
  // class, which is the one allocation made to fail.
  std::string longText;
  for (int i = 0; i < 16340; ++i) longText += "\xC3\xA9";
  parse("<body><p>" + longText + "<br>tail</p></body>");
  qxp::failNextAllocations(1);
  MarkweaveHold hold;
  RecurseOnParsedHTML(process.get(), import, FindBody(import->document), 1);
  qxp::failNextAllocations(0);
  std::vector<Rec> r = chain();
  EXPECT_EQ(nullptr, textOf(r, longText));
  EXPECT_NE(nullptr, textOf(r, "tail"));
  EXPECT_EQ(NOERROR, import->result);
  EXPECT_EQ(ERR_MEMORY, HTMLImportWalkResult(import));
}

TEST_F(WalkTest, LongTextNodeIsWrittenWholeInRunsCutBetweenCharacters) {
  // 100,000 CJK characters: three bytes each in LMBCS as in UTF-8.
  std::string longText;
  for (int i = 0; i < 100000; ++i) longText += "\xE4\xB8\xAD";
  std::vector<Rec> r = walk("<body><p>" + longText + "</p></body>");
  std::string joined;
  size_t runs = 0;
  for (const Rec& t : texts(r)) {
    ++runs;
    EXPECT_LE(t.text().size(), (size_t)HTMLIMPORT_TEXT_RUN);
    EXPECT_EQ(0u, t.text().size() % 3) << "cut inside a character";
    joined += t.text();
  }
  EXPECT_GT(runs, 4u);
  EXPECT_EQ(300000u, joined.size());
  EXPECT_EQ(NOERROR, HTMLImportWalkResult(import));
}

TEST_F(WalkTest, AChainAMillionDeepImportsItsTextOnASmallStack) {
  parse("<body><p>deep text</p><p>second</p></body>");
  _node* deep = element("p")->first_child;
  _node* second = element("p", 1)->first_child;
  ASSERT_NE(nullptr, deep);
  constexpr size_t kDepth = 1000000;
  std::vector<_node> nodes(kDepth + 2);
  for (size_t i = 0; i <= kDepth; ++i) {
    _node& n = nodes[i];
    n.type = type_start;
    n.name = const_cast<char*>("b");
    n.tag = tag_b;
    if (i > 0) {
      n.parent = &nodes[i - 1];
      nodes[i - 1].first_child = nodes[i - 1].last_child = &n;
    }
  }
  _node& text = nodes[kDepth + 1];
  text.type = type_text;
  text.start = deep->start;
  text.end = deep->end;
  text.parent = &nodes[kDepth];
  nodes[kDepth].first_child = nodes[kDepth].last_child = &text;
  // A sibling below the cut is reached too, in document order.
  _node after{};
  after.type = type_text;
  after.start = second->start;
  after.end = second->end;
  after.parent = &nodes[600];
  nodes[600].last_child->next = &after;
  after.prev = nodes[600].last_child;
  nodes[600].last_child = &after;
  qxtest::LogCapture log;
  onSmallStack([&] { RecurseOnParsedHTML(process.get(), import, &nodes[0], 1); }, 512 * 1024);
  std::vector<Rec> r = chain();
  ASSERT_EQ(2u, texts(r).size());
  EXPECT_EQ("deep text", texts(r)[0].text());
  EXPECT_TRUE(texts(r)[0].font(FONTID_ATTRIB) & 0x01);
  EXPECT_EQ("second", texts(r)[1].text());
  int reported = 0;
  for (const std::string& line : log.lines()) reported += line.find("imported as text only") != std::string::npos;
  EXPECT_EQ(1, reported);
}

TEST(LayerElements, PositionedOrNot) {
  struct Case {
    const char* style;
    int useRules;
    int layer;
  } cases[] = {
      {"position:static", 0, 1}, {"z-index:999", 0, 0}, {"z-index:998", 0, 1}, {"left:10px", 0, 1},
      {"color:red", 0, 0},       {"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    htmlimport_info import{};
    _attval style{};
    style.name = const_cast<char*>("style");
    style.value = const_cast<char*>(c.style);
    _node div{};
    div.type = type_start;
    div.name = const_cast<char*>("div");
    div.attributes = &style;
    EXPECT_EQ(c.layer, HasLayerElements(&import, &div, c.useRules));
    FreeStyleProps(div.style_cache);
  }
}

/* The source's text as a browser's innerText gives it: every start and end
 * of a block element is a line break; other tags go; runs of breaks and
 * blanks around them become one break. */
std::string innerText(const std::string& markup) {
  static const std::regex block("</?(p|div|blockquote|center|ul|ol|li|dl|dt|dd|table|tr|td|th|h[1-6])\\b[^>]*>",
                                std::regex::icase);
  std::string text = std::regex_replace(markup, block, "\n");
  text = std::regex_replace(text, std::regex("<[^>]*>"), "");
  text = std::regex_replace(text, std::regex("[ \n]*\n[ \n]*"), "\n");
  const size_t first = text.find_first_not_of('\n');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of('\n') - first + 1);
}

/* The imported text read the same way: a paragraph, a cell and a line
 * break are each a break. */
std::string importedText(const std::vector<Rec>& records) {
  std::string text;
  for (const Rec& r : records) {
    if (r.signature == SIG_CDPARAGRAPH || r.signature == SIG_CDTABLECELL || r.signature == SIG_CDNESTEDTABLECELL ||
        r.signature == SIG_CDTABLEEND || r.signature == SIG_CDNESTEDTABLEEND)
      text += '\n';
    else if (r.isText())
      for (char c : r.text()) text += c == '\0' ? '\n' : c;
  }
  text = std::regex_replace(text, std::regex("[ \n]*\n[ \n]*"), "\n");
  const size_t first = text.find_first_not_of('\n');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of('\n') - first + 1);
}

TEST_F(WalkTest, EveryBlockBoundaryBetweenTwoTextsIsAParagraphBreak) {
  const char* shapes[] = {
      "<p>a</p><div><p>b</p></div>",
      "<div>a</div><div><div>b</div></div>",
      "<div>a</div><div><div><div>b</div></div></div>",
      "<p>a</p><blockquote><p>b</p></blockquote>",
      "<blockquote><div>a</div><div>b</div></blockquote>",
      "<div>a<div>b</div>c</div>",
      "a<div>b</div>c",
      "<div><div>a</div></div><p>b</p>",
      "<div><span>a</span><p>b</p></div>",
      "<p>a</p><ul><li>b</li><li><p>c</p></li></ul>",
      "<ul><li><div>a</div><div>b</div></li></ul>",
      "<ul><li><p>a</p><p>b</p></li><li>c</li></ul>",
      "<h1>a</h1><div><h2>b</h2></div>",
      "<div><h3>a</h3>b</div>",
      "<div>a<h4>b</h4></div>",
      "<table><tr><td><p>a</p><div><p>b</p></div></td><td><div>c</div>d</td></tr></table>",
      "<table><tr><td><div>a<div>b</div></div></td></tr></table>",
      "<div dir=\"ltr\">a<div><br></div><div>b</div><div><div>c</div></div></div>",
      "<div class=\"WordSection1\"><p class=\"MsoNormal\">a</p><p class=\"MsoNormal\">b</p></div>",
      "<p>a <b>b</b> c</p><div><p><i>d</i></p></div>",
      "<div><a href=\"http://x/\">a</a></div><div><div><a href=\"http://y/\">b</a></div></div>",
  };
  for (const char* shape : shapes) {
    SCOPED_TRACE(shape);
    TearDown();
    SetUp();
    EXPECT_EQ(innerText(shape), importedText(walk(std::string("<html><body>") + shape + "</body></html>")));
  }
}

TEST_F(WalkTest, ABlockOpeningACellTakesTheCellsParagraphWithNoEmptyLineAboveIt) {
  const char* cells[] = {
      "<p class=\"MsoNormal\">cell one</p>",
      "<div style=\"color:red\">cell one</div>",
      "<p align=\"center\" class=\"x\">cell one</p>",
      "<h2>cell one</h2>",
      "<div><h2>cell one</h2></div>",
      "<div><h3 style=\"color:red\">cell one</h3></div>",
  };
  for (const char* cell : cells) {
    SCOPED_TRACE(cell);
    TearDown();
    SetUp();
    std::vector<Rec> r = walk(std::string("<html><body><table border=\"1\"><tr><td>") + cell +
                              "</td><td><p class=\"MsoNormal\">cell two</p></td></tr></table></body></html>");
    // From each cell record to its text: only the cell's own paragraph, and
    // every reference in the cells names a definition the chain holds.
    std::set<WORD> defined;
    for (const Rec& rec : r)
      if (rec.signature == D) defined.insert(definitionId(rec));
    int cellsSeen = 0;
    bool inCells = false;
    for (size_t k = 0; k < r.size(); ++k) {
      if (r[k].signature == SIG_CDTABLEEND) inCells = false;
      if (r[k].signature == R && inCells) EXPECT_TRUE(defined.count(referenceId(r[k]))) << "record " << k;
      if (r[k].signature != SIG_CDTABLECELL) continue;
      inCells = true;
      ++cellsSeen;
      size_t at = k + 1;
      int breaks = 0;
      while (at < r.size() && !(r[at].isText() && !r[at].text().empty())) breaks += r[at++].signature == P;
      ASSERT_LT(at, r.size());
      EXPECT_EQ(cellsSeen == 1 ? "cell one" : "cell two", r[at].text());
      EXPECT_LE(breaks, 1) << "the cell's own paragraph only";
    }
    EXPECT_EQ(2, cellsSeen);
  }
}

}  // namespace
}  // namespace import_body_walk_test
}  // namespace qximport
