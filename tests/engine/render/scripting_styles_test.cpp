/*
 * Tests of the scripting functions of the document head, the named
 * paragraph styles loaded as style rules, and the tab strip of a tabbed
 * table, each called on its own.
 */
#include <string>
#include <vector>

#include "engine/construct/colors.h"
#include "engine/render/render_fixture.h"
#include "engine/render/xmltablecells.h"
#include "engine/session/qxtext.h"
#include "html/import/css_rules.h"
#include "html/import/css_style.h"

namespace render_scripting_styles_test {

namespace {

using qxcdkit::HostImage;
using qxcdkit::RecordBuilder;

// Counts matches that do not overlap, as the search goes on behind each one. The text sought must
// not be empty, or the position would not advance and the loop would not end.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The renderer's options are spread over several flag words, so a bit has its meaning only in the
// word named beside it: flags_b, flags_e and flags_f.
constexpr DWORD kSectionsCSS = 0x200;  /* flag word B */
constexpr DWORD kCaptionsCSS = 0x1;    /* flag word E */
constexpr DWORD kPseudo = 0x800;       /* flag word F */

class ScriptingFunctionsTest : public qxrender::RenderFixture {
 protected:
  // Empties the output but leaves the record's marks and flags as they are, so a second call in
  // one test behaves like a later piece of the same run.
  std::string scripts() {
    clearOut();
    AddScriptingFunctions(r, 0);
    return out();
  }
};

TEST_F(ScriptingFunctionsTest, ATabbedTableAloneGetsTheTabStylesThenOneScriptWithSwitchTab) {
  // The marks say what the document holds: in these tests entry 0 goes with tabbed tables, 1 with
  // caption tables and 2 with sections. A test sets the mark together with the matching option
  // flag.
  r->document_marks[0] = 1;
  r->flags_b |= XMLB_TABBED_TABLES_CSS;
  const std::string s = scripts();
  EXPECT_EQ(0u, s.find("\n<style type=\"text/css\">\nul#tabnav {\nfont: bold 11px verdana, arial, sans-serif;\n")) << s;
  EXPECT_NE(std::string::npos, s.find("#tabnav a:hover {\nbackground: #fff;\n}\n</style>\n\n<script "
                                      "type=\"text/javascript\">\n<!--\nfunction switchTab(numberOfTabs, tbl, i){\n"))
      << s;
  EXPECT_EQ(1u, count(s, "<script"));
  EXPECT_EQ(0u, count(s, "expandCollapseSection"));
  EXPECT_EQ(0u, count(s, "switchCaption"));
  EXPECT_NE(std::string::npos, s.find("style.color='#000000';\n }\n}\n//-->\n</script>\n")) << s;
  // "</script>\n" has 10 characters, so its first occurrence must end exactly where the output
  // ends: nothing follows the script.
  EXPECT_EQ(s.size(), s.find("</script>\n") + 10);
}

TEST_F(ScriptingFunctionsTest, PseudoJavaScriptKeepsTheStyleBlockAndWritesNoScript) {
  r->document_marks[0] = 1;
  r->flags_b |= XMLB_TABBED_TABLES_CSS;
  r->flags_f |= kPseudo;
  const std::string s = scripts();
  EXPECT_NE(std::string::npos, s.find("ul#tabnav {")) << s;
  EXPECT_EQ(0u, count(s, "<script")) << s;
  // Looks for the bare word too, so that a function body written without its script tag would be
  // noticed.
  EXPECT_EQ(0u, count(s, "function")) << s;
}

TEST_F(ScriptingFunctionsTest, ASectionAndACaptionTableShareOneScriptInThatOrder) {
  r->document_marks[1] = 1;
  r->document_marks[2] = 1;
  r->flags_b |= kSectionsCSS;
  r->flags_e |= kCaptionsCSS;
  const std::string s = scripts();
  EXPECT_EQ(1u, count(s, "<script")) << s;
  EXPECT_EQ(1u, count(s, "</script>")) << s;
  const size_t section = s.find("function expandCollapseSection(i){");
  const size_t caption = s.find("function switchCaption(numberOfCaptions, tbl, i){");
  // Both positions are asserted before they are compared, since a missing caption function would
  // give npos, the largest value, and pass the order check.
  ASSERT_NE(std::string::npos, section) << s;
  ASSERT_NE(std::string::npos, caption) << s;
  EXPECT_LT(section, caption);
  EXPECT_NE(std::string::npos, s.find("style.background='#c0c0c0';")) << s;
  EXPECT_NE(std::string::npos, s.find("style.background='#f0f0f0';")) << s;
  EXPECT_EQ(0u, count(s, "ul#tabnav"));
}

TEST_F(ScriptingFunctionsTest, ASectionHeaderOptionStandsForTheFunctionAndAloneOpensNoScript) {
  char options[] = "SectionCSSHeader='<script src=\"s.js\"></script>'";
  // The record borrows the local array, so the pointer is taken back before the array goes out of
  // scope and the fixture tears the record down.
  r->option_copy = options;
  r->document_marks[2] = 1;
  r->flags_b |= kSectionsCSS;
  const std::string s = scripts();
  r->option_copy = nullptr;
  // The whole output is compared: the option's text appears without its quotes, and no script
  // element is opened for a function that was replaced.
  EXPECT_EQ("<script src=\"s.js\"></script>", s);
}

TEST_F(ScriptingFunctionsTest, TheSelectedTabTextColourOptionShowsInItsLine) {
  char colour[] = "#123456";
  r->tab_colors[5] = colour;
  r->document_marks[0] = 1;
  r->flags_b |= XMLB_TABBED_TABLES_CSS;
  const std::string s = scripts();
  r->tab_colors[5] = nullptr;
  EXPECT_NE(std::string::npos, s.find("  document.getElementById('t'+tbl+'link'+i).style.color='#123456';\n")) << s;
  // The selected tab's background has its own setting and keeps its default when just the text
  // colour is changed.
  EXPECT_NE(std::string::npos, s.find("  document.getElementById('t'+tbl+'link'+i).style.background='#f7f7f7';\n"));
}

TEST_F(ScriptingFunctionsTest, EachBlockIsWrittenOncePerRunAndNotWithoutItsOption) {
  r->document_marks[0] = r->document_marks[1] = r->document_marks[2] = 1;
  // This call writes nothing and must not count as having written the blocks, or the next one,
  // made after the option is set, would come back empty.
  EXPECT_EQ("", scripts()) << "no option asks for them";
  r->flags_b |= XMLB_TABBED_TABLES_CSS;
  EXPECT_NE("", scripts());
  EXPECT_EQ("", scripts()) << "a later piece of the same run";
}

/* ---- named styles ---- */

class NamedStylesTest : public qxrender::RenderFixture {
 protected:
  void TearDown() override {
    // The rules hang on the record, so they are deleted before the base class gives the record
    // back to the session.
    DeleteXMLStyleRules(r);
    qxrender::RenderFixture::TearDown();
  }
  // Builds one style name record. With a colour index the record grows by four bytes for a font
  // id, flag 1 is set, and the index becomes the id's third byte; -1 leaves the font out.
  static HostImage style(WORD pabId, const std::string& name, int colourIndex = -1) {
    HostImage s(SIG_CDSTYLENAME, colourIndex >= 0 ? CDSTYLENAME_SIZE + 4 : CDSTYLENAME_SIZE);
    s.u16(CDSTYLENAME_PABID, pabId).put(CDSTYLENAME_NAME, name.data(), name.size());
    if (colourIndex >= 0) s.u32(CDSTYLENAME_FLAGS, 1).u8(CDSTYLENAME_FONTID + 2, (BYTE)colourIndex);
    return s;
  }
  // Walks the "others" chain alone. Named styles land there even when they have a class, unlike
  // style sheet rules with a class, which the last test finds under "classes".
  std::vector<const _CSSRules*> rules() const {
    std::vector<const _CSSRules*> out;
    if (r->style_rules == nullptr) return out;
    for (const _CSSRules* rule = r->style_rules->others; rule != nullptr; rule = rule->next) out.push_back(rule);
    return out;
  }
};

TEST_F(NamedStylesTest, NamesBecomeSelectorsOnlyWhenTheyMakeSafeElementsAndClasses) {
  // A name splits at its dot: "p.word" gives element p and class word, ".word" a class alone,
  // "Heading1" an element alone. Where rule is false the last two fields are not looked at.
  struct Case {
    std::string name;
    bool rule;
    std::string element;
    std::string cls;
  };
  const Case cases[] = {
      {".word", true, "", "word"},
      {"p.word", true, "p", "word"},
      {"Heading1", true, "Heading1", ""},
      {"[x", false, "", ""},
      {"Heading 1", false, "", ""},
      {"p.a\"b", false, "", ""},
      {"a<b", false, "", ""},
      {"p.x'onmouseover", false, "", ""},
      {"1p", false, "", ""},
      {".", false, "", ""},
      // A class name is text: letters of any script, whatever their trail
      // bytes, and never a mark that is only a trail byte.
      {"p." + qxtext::Utf8ToLmbcs("見出し"), true, "p", qxtext::Utf8ToLmbcs("見出し")},
      {"." + qxtext::Utf8ToLmbcs("Заголовок"), true, "", qxtext::Utf8ToLmbcs("Заголовок")},
      {"." + qxtext::Utf8ToLmbcs("マボソ"), true, "", qxtext::Utf8ToLmbcs("マボソ")},
      {"." + qxtext::Utf8ToLmbcs("a\xE3\xB0\xA2"), true, "", qxtext::Utf8ToLmbcs("a\xE3\xB0\xA2")},  // '"' trail
      {"." + qxtext::Utf8ToLmbcs("Über Schrift"), false, "", ""},
  };
  for (const Case& c : cases) {
    RecordBuilder b;
    b.record(style(3, c.name));
    load(b);
    DeleteXMLStyleRules(r);
    // Every case uses id 3, and a repeated call within a run adds only ids it does not have yet.
    // Without this reset a later case would find its id taken and add nothing.
    r->named_styles_loaded = 0;
    EXPECT_EQ(NOERROR, PreLoadCSSFromXMLStream(r));
    const auto made = rules();
    // An assertion, because made[0] is read below for the cases that expect a rule.
    ASSERT_EQ(c.rule ? 1u : 0u, made.size()) << c.name;
    if (!c.rule) continue;
    EXPECT_EQ(c.element, CSSRuleElement(made[0])) << c.name;
    const char* cls = CSSRuleClass(made[0]);
    // A rule without a class gives a null pointer here, which stands for the empty class of
    // "Heading1".
    EXPECT_EQ(c.cls, cls != nullptr ? cls : "") << c.name;
    EXPECT_EQ(3, made[0]->pabid);
  }
}

TEST_F(NamedStylesTest, TheFontColourComesFromThePaletteUpToIndex239) {
  RecordBuilder b;
  // Index 5 lies inside the palette range, 240 is the first index past it, and the third style has
  // no font at all.
  b.record(style(1, "p.low", 5)).record(style(2, "p.high", 240)).record(style(3, "p.none"));
  load(b);
  PreLoadCSSFromXMLStream(r);
  const auto made = rules();
  ASSERT_EQ(3u, made.size());
  for (const _CSSRules* rule : made) {
    if (rule->pabid == 1) {
      EXPECT_EQ(RGB_TABLE[5], rule->rgbcolor);
      // The font id keeps the colour index in bits 16 to 23, the byte that style() fills.
      EXPECT_EQ(5u, (rule->fontid >> 16) & 0xFF);
    } else {
      // An index past the range and a missing font end alike, with colour 0, and the rule itself
      // is still made.
      EXPECT_EQ(0u, rule->rgbcolor) << rule->pabid;
    }
  }
}

TEST_F(NamedStylesTest, ANameWithoutItsEndInTheRecordMakesNoRule) {
  RecordBuilder b;
  b.record(style(1, "pxxxxxxx"));
  load(b);
  // A record cut short inside its name: the chain node says so.
  record_storage* node = at(0);
  const auto kept = node->length;
  // The name has 8 characters and the shortened length leaves 6 of them, so the record ends before
  // any terminator. The real length is put back right after the call, before the fixture releases
  // the chain.
  node->length = CDSTYLENAME_NAME + 6;
  PreLoadCSSFromXMLStream(r);
  node->length = kept;
  EXPECT_TRUE(rules().empty());
}

TEST_F(NamedStylesTest, ARunDropsTheNamedStylesOfAnEarlierRunAndLaterPiecesAddOnlyNewIds) {
  // What an earlier document left in a session-cached record.
  r->style_rules = new _CSSSRuleHeader;
  auto* stale = new _CSSRules;
  stale->AddSelector("p", "old", 0);
  // The same id as "p.new" below: if the old rule were kept, that id would count as known and the
  // new style would not be added.
  stale->pabid = 1;
  stale->named_style = 1;
  r->style_rules->AddRuleToOther(stale);
  auto* sheet = new _CSSRules;  // a style sheet's rule stays
  sheet->AddSelector("h1", nullptr, 0);
  r->style_rules->AddRuleToOther(sheet);

  RecordBuilder b;
  b.record(style(1, "p.new")).record(style(2, "p.two"));
  load(b);
  PreLoadCSSFromXMLStream(r);
  PreLoadCSSFromXMLStream(r);  // the next piece of the same run
  const auto made = rules();
  // The sheet's rule and the two new styles. A second call that added its ids again would make
  // five, and a first call that dropped every old rule would leave two.
  ASSERT_EQ(3u, made.size());
  int named = 0;
  for (const _CSSRules* rule : made) {
    if (!rule->named_style) continue;
    ++named;
    EXPECT_STRNE("old", CSSRuleClass(rule));
  }
  EXPECT_EQ(2, named);
}

/* ---- the tab strip ---- */

class TabStripTest : public qxrender::RenderFixture {
 protected:
  /* A tabbed table of three rows, each labelled, one nested label skipped. */
  void tabbedTable(BYTE viewer = 4) {
    // Viewer type 4 makes the tests' tabbed table and 8 their caption table. The pre-table record
    // comes first in the body, so at(0) hands the strip the table's very start.
    qxcdkit::PreTable pre;
    pre.viewerType = viewer;
    pre.rows = 3;
    RecordBuilder b;
    b.preTable(pre).tableBegin();
    const char* labels[] = {"One", "Two", "Three"};
    for (BYTE row = 0; row < 3; ++row) {
      qxcdkit::Cell c;
      c.row = row;
      b.cell(c).tableLabel(labels[row]).text("cell");
      // The second row holds a nested table with a label of its own, written with the nested
      // signatures. If it were counted, the strip would have four tabs instead of three.
      if (row == 1) b.tableBegin(0, 0, SIG_CDNESTEDTABLEBEGIN).tableCell(0, 0, 0, 1440, SIG_CDNESTEDTABLECELL)
                       .tableLabel("Nested").tableEnd(SIG_CDNESTEDTABLEEND);
    }
    b.tableEnd();
    load(b);
  }
};

TEST_F(TabStripTest, ThreeLabelsMakeThreeTabsTheFirstSelected) {
  tabbedTable();
  r->flags_b |= XMLB_TABBED_TABLES_CSS;
  r->table_tabbed[1] = 1;
  // The first link already carries the total in switchTab(3, 1, 1), so the labels have to be
  // counted before any tab is written. The arguments are the number of tabs, the table and the
  // tab.
  EXPECT_EQ(NOERROR, ProcessXMLTabStrip(r, at(0), 0));
  const std::string s = out();
  EXPECT_EQ(
      "<div id=\"ttbl1\"></div><ul class=\"RTTabUL\" id=\"tabnav\">"
      "<li id=\"tab1\"><a href=\"#ttbl1\" id='t1link1' onClick=\"switchTab(3, 1, 1)\" \n"
      "style=\"color:#000000;background:#f7f7f7\">One</a></li>\n"
      "<li id=\"tab2\"><a href=\"#ttbl1\" id='t1link2' onClick=\"switchTab(3, 1, 2)\" \n"
      "style=\"color:#0e0e0e;background:#e0e0e0;\">Two</a></li>\n"
      "<li id=\"tab3\"><a href=\"#ttbl1\" id='t1link3' onClick=\"switchTab(3, 1, 3)\" \n"
      "style=\"color:#0e0e0e;background:#e0e0e0;\">Three</a></li>\n</ul>",
      s);
  // The count is found in entry 0 although the table was flagged in entry 1, so the two arrays are
  // not read with the same index.
  EXPECT_EQ(3, r->tab_label_count[0]);
}

TEST_F(TabStripTest, PseudoJavaScriptWithExpandAllHidesTheStripAndUsesClasses) {
  tabbedTable();
  r->flags_b |= XMLB_TABBED_TABLES_CSS;
  r->flags_f |= kPseudo | 0x1000;
  r->table_tabbed[1] = 1;
  ProcessXMLTabStrip(r, at(0), 0);
  const std::string s = out();
  EXPECT_EQ(0u, s.find("<div id=\"ttbl1\"></div><ul class=\"RTTabUL\" style='display:none;' id=\"tabnav\">")) << s;
  // The class name carries the arguments the onClick call would have had: switchTab(3, 1, 2) for
  // the second tab becomes switchTab_3_1_2.
  EXPECT_NE(std::string::npos, s.find("class=\"switchTab_3_1_2\"")) << s;
  EXPECT_EQ(0u, count(s, "onClick"));
}

TEST_F(TabStripTest, ACaptionTableCountsItsLabelsAndWritesNoStrip) {
  tabbedTable(8);
  r->flags_e |= kCaptionsCSS;
  r->table_caption[1] = 1;
  ProcessXMLTabStrip(r, at(0), 0);
  EXPECT_EQ("", out());
  // The labels are counted even though no strip is written, and the nested one is again left out.
  EXPECT_EQ(3, r->tab_label_count[0]);
}

TEST_F(TabStripTest, ALabelWithoutItsEndIsReadWithinItsRecord) {
  qxcdkit::PreTable pre;
  pre.viewerType = 4;
  RecordBuilder b;
  // The label is 140 characters long, and the false leaves out its end, so its reader has just the
  // record's length to stop at.
  b.preTable(pre).tableBegin().tableCell(0, 0).tableLabel(std::string(140, 'x'), 0x0002, false).tableEnd();
  load(b);
  r->flags_b |= XMLB_TABBED_TABLES_CSS;
  r->table_tabbed[1] = 1;
  ProcessXMLTabStrip(r, at(0), 0);
  // The closing tag must follow directly on at least 127 x characters. A byte taken from behind
  // the label would stand between them and break the match.
  EXPECT_NE(std::string::npos, out().find(std::string(127, 'x') + "</a></li>")) << out();
}

/* UseStyleSheet= text parsed without an import context lands in the
 * renderer's rule set, beside the named styles. */
TEST_F(NamedStylesTest, StyleSheetRulesLandInTheRenderersRuleSet) {
  EXPECT_EQ(NOERROR, ParseAndLoadCSS(nullptr, r, "", 0));
  ASSERT_NE(nullptr, r->style_rules) << "an empty sheet still makes the set";
  // The blanks put "#main" at offset 70,044, beyond what a 16-bit length can count, so a reader
  // limited to 64K would miss the last rule.
  const std::string css = "p.note { color: red } h1 { font-size: 20pt }" + std::string(70000, ' ') + "#main {x}";
  EXPECT_EQ(NOERROR, ParseAndLoadCSS(nullptr, r, css.data(), css.size()));
  // The selector decides the list: one with a class goes to classes, a bare element to others and
  // an id to ids. The text between the braces is kept as written, with its blanks.
  ASSERT_NE(nullptr, r->style_rules->classes);
  EXPECT_STREQ(" color: red ", r->style_rules->classes->stylestr);
  EXPECT_STREQ("h1", CSSRuleElement(r->style_rules->others));
  ASSERT_NE(nullptr, r->style_rules->ids) << "the whole text is read, past 64K";
  EXPECT_STREQ("x", r->style_rules->ids->stylestr);
}

}  // namespace

}  // namespace render_scripting_styles_test
