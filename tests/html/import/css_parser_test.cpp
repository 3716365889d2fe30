/*
 * The style-sheet parser: what it files from the forms it understands, what
 * it skips, the limits on hostile sheets, and linked style-sheet files.
 */
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "tests/html/import/css_fixture.h"

namespace qxcss {
namespace import_css_parser_test {
namespace {

/* The rules a sheet files: "chain {text}" per rule, ids, classes, others. */
std::vector<std::string> parse(const std::string& css) {
  auto import = std::make_unique<htmlimport_info>();
  // The parser reports NOERROR also for sheets whose rules are all refused.
  EXPECT_EQ(NOERROR, ParseAndLoadCSS(import.get(), nullptr, css.data(), css.size()));
  std::vector<std::string> out;
  _CSSSRuleHeader* set = import->rule_sets[0];
  // EXPECT_NE does not leave the function, so the NULL test below is still needed before the lists
  // are read.
  EXPECT_NE(nullptr, set) << "the target set exists after any parse";
  if (set == nullptr) return out;
  // The result follows the lists and their sorting, not the sheet: "p {a:b} div {c:d}" comes out
  // with div first.
  for (const _CSSRules* list : {set->ids, set->classes, set->others})
    for (const _CSSRules* r = list; r != nullptr; r = r->next)
      out.push_back(chain(r->selector) + " {" + (r->stylestr != nullptr ? r->stylestr : "(none)") + "}");
  // The set is deleted by hand, as Doc does it, and only after its texts have been copied into
  // out.
  delete set;
  return out;
}

using Rules = std::vector<std::string>;

// Block texts are kept with their blanks, which explains the merged rows. " color: red " and "
// font-weight: bold " are joined by "; ", giving " color: red ;  font-weight: bold ". When the
// first block already ends in a semicolon, a single blank is added instead, which makes three
// blanks in all.
TEST(CssParser, FilesTheFormsItUnderstands) {
  const struct {
    const char* css;
    Rules rules;
  } cases[] = {
      {"p { color: red }", {"p { color: red }"}},
      {"h1, h2 { font-size: 20pt }", {"h1 { font-size: 20pt }", "h2 { font-size: 20pt }"}},
      {"div p { margin-left: 1in }", {"p < div { margin-left: 1in }"}},
      {"#main{color:red}", {"#main {color:red}"}},
      {"#main {color:red}", {"#main {color:red}"}},
      {".note{x}", {".note {x}"}},
      {"p.note{x}", {"p.note {x}"}},
      {"p { color: red } p { font-weight: bold }", {"p { color: red ;  font-weight: bold }"}},
      {"p { color: red; } p { font-weight: bold }", {"p { color: red;   font-weight: bold }"}},
      {"p:before { content: x }", {"p:before { content: x }"}},
      {"<!-- p {a:b} -->", {"p {a:b}"}},
      {"/* one */ p {a:b} /* two */ div {c:d}", {"div {c:d}", "p {a:b}"}},
      {"@import url(x.css); p {color:red}", {"p {color:red}"}},
      {"@media print { p {color:red} div {color:blue} }", {"div {color:blue}"}},
      {"p {a:b} div {c:d", {"p {a:b}"}},  // an unclosed last rule is dropped
      {"p.a.b {x}", {".b < p {x}"}},
      {"p#a.b {x}", {".b < p {x}"}},
      {"ul  li\n a {x}", {"a < li < ul {x}"}},
      {"P {x} p {y}", {"P {x; y}"}},
      {"{ stray } p {x}", {"p {x}"}},
      {"p {}", {"p {(none)}"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rules, parse(c.css)) << c.css;
}

TEST(CssParser, RefusedSelectorsFileNothingAndLaterRulesLoad) {
  // Each refused selector is followed by "p {y}". Finding that rule alone shows that the refused
  // block was skipped whole and that parsing went on right behind it.
  for (const char* refused : {"a:hover { color: red }", "a > b { color: red }", ".my-class { color: red }",
                              "*{ color: red }", "a[href] { color: red }", "a + b { color: red }",
                              "p::before { x }", "a:link, a:visited { color: red }"}) {
    EXPECT_EQ((Rules{"p {y}"}), parse(std::string(refused) + " p {y}")) << refused;
  }
  /* In a group the accepted selectors keep the block. */
  EXPECT_EQ((Rules{"div {x}", "p {x}"}), parse("p, a:hover, div {x}"));
}

TEST(CssParser, OverlongNamesSelectorsAndChainsAreRefusedWithTheirBlock) {
  // The two lengths stand on either side of the limit: a name of 127 characters is filed and one
  // of 128 is refused. The dot of a class selector does not change this.
  const std::string name128(128, 'a');
  const std::string name127(127, 'a');
  EXPECT_EQ((Rules{"p {y}"}), parse(name128 + " {x} p {y}"));
  EXPECT_EQ((Rules{"p {y}"}), parse("." + name128 + " {x} p {y}"));
  EXPECT_EQ((Rules{name127 + " {x}"}), parse(name127 + " {x}"));
  // 1024 times "div " makes exactly 4096 characters. The text also has far more than the 32
  // compounds allowed below, so either limit is enough to refuse it.
  std::string longSelector;
  while (longSelector.size() < 4096) longSelector += "div ";
  EXPECT_EQ((Rules{"p {y}"}), parse(longSelector + "{x} p {y}"));
  std::string chain32, chain33;
  // 32 compounds are still filed as one rule; chain33 adds the one that is too many.
  for (int k = 0; k < 32; ++k) chain32 += "b ";
  chain33 = chain32 + "b ";
  EXPECT_EQ(1u, parse(chain32 + "{x}").size());
  EXPECT_EQ((Rules{"p {y}"}), parse(chain33 + "{x} p {y}"));
}

TEST(CssParser, ARuleSetStopsAt4096RulesWithOneLogLinePerParse) {
  std::string css;
  // Every class name is different, so no rule merges into another and 50 rules are left over once
  // the set is full.
  for (int k = 0; k < CSS_RULES_MAX + 50; ++k) css += ".c" + std::to_string(k) + " {x}\n";
  auto import = std::make_unique<htmlimport_info>();
  qxtest::LogCapture log;
  ParseAndLoadCSS(import.get(), nullptr, css.data(), css.size());
  // The set is already full, so both p and div are turned away. 13 is the length of the text.
  ParseAndLoadCSS(import.get(), nullptr, "p {x} div {y}", 13);
  int lines = 0;
  for (const std::string& line : log.lines())
    if (line.find("more than 4096 rules") != std::string::npos) ++lines;
  // One line per parse, although the first dropped 50 rules and the second 2.
  EXPECT_EQ(2, lines);
  EXPECT_EQ(CSS_RULES_MAX, countRules(import->rule_sets[0]));
  ParseAndLoadCSS(import.get(), nullptr, ".c1 {z}", 7);  // merging into a filed rule still works
  // The flag has to be the one the parser files with, because selectors that differ only in their
  // flags do not count as equal.
  _selector c1(nullptr, CSS_NEXT_ANCESTOR);
  c1.AddAttribMatch("class", "c1", CSS_MATCH_WORD);
  ASSERT_NE(nullptr, import->rule_sets[0]->FindMatchingCSSRule(&c1, 0));
  EXPECT_STREQ("x; z", import->rule_sets[0]->FindMatchingCSSRule(&c1, 0)->stylestr);
  delete import->rule_sets[0];
}

TEST(CssParser, ReadsTheWholeTextPast64K) {
  // The long comment puts the p rule beyond offset 65535, where a length or position kept in 16
  // bits would lose it.
  std::string css = "/*" + std::string(70000, ' ') + "*/ p {color:red}";
  EXPECT_EQ((Rules{"p {color:red}"}), parse(css));
}

TEST(CssParser, ScanningSteps) {
  const char text[] = "  abc9-x; {a} @media print { p {x} } q";
  // Leaves out the terminating NUL, so text + n is the end that the scanners must not pass.
  const size_t n = sizeof text - 1;
  EXPECT_EQ(text + 2, BypassCSSWhitespace(text, text, n));
  char out[4];
  // The returned position is behind the whole name "abc9", even though the buffer has room for
  // only three characters and the NUL.
  EXPECT_EQ(text + 6, GetCSSIdent(text + 2, text, n, out, sizeof out));
  EXPECT_STREQ("abc", out);  // cut to size - 1
  // No name starts at the hyphen: the position stays where it was and the buffer is emptied.
  EXPECT_EQ(text + 6, GetCSSIdent(text + 6, text, n, out, sizeof out));
  EXPECT_STREQ("", out);
  // A statement ends just behind its semicolon, or, in the next call, behind the closing brace of
  // "{a}". With neither ahead, the skip stops at the end of the text.
  EXPECT_EQ(text + 9, ByPassCSSStatement(text + 6, text, n));
  EXPECT_EQ(text + 13, ByPassCSSStatement(text + 9, text, n));
  EXPECT_EQ(text + n, ByPassCSSStatement(text + n - 1, text, n));
}

TEST(CssParser, BeforeRulesNeverApplyInALookup) {
  Doc doc("<html><body><p>x</p></body></html>");
  doc.css("p:before { color: red }");
  DWORD allocated = 0;
  // The rule is filed, as the p:before row above shows, so it is the lookup that passes over it.
  EXPECT_EQ(nullptr, FindStyleValue(doc.find("p"), "color", &allocated, doc.rules(), nullptr));
}

class StyleSheetFileTest : public ::testing::Test {
 protected:
  void SetUp() override { import = std::make_unique<htmlimport_info>(); }
  // Tests that load nothing leave the slot NULL, which delete accepts, and the path empty, so no
  // file is removed.
  void TearDown() override {
    delete import->rule_sets[0];
    if (!path.empty()) unlink(path.c_str());
  }
  std::string write(const std::string& css) {
    const std::string dir = ::testing::TempDir();
    // The process id keeps test processes that run at the same time from sharing a file.
    path = dir + (dir.back() == '/' ? "" : "/") + "sheet" + std::to_string(getpid()) + ".css";
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(css.data(), 1, css.size(), f);
    fclose(f);
    return path;
  }
  // The link element stands alone, outside any document, and is freed here; the rules it loaded
  // stay in import.
  STATUS load(const char* rel, const char* href) {
    _node* link = element("link", {{"rel", rel}, {"href", href}});
    const STATUS st = ImportHTMLStylesheet(nullptr, import.get(), link, 0);
    FreeNode(link);
    return st;
  }
  std::unique_ptr<htmlimport_info> import;
  std::string path;
};

TEST_F(StyleSheetFileTest, AlternateSheetsAndMissingPathsLoadNothing) {
  // The file x.css does not exist, yet the result is NOERROR, so an alternate sheet is passed over
  // before any file is looked for.
  EXPECT_EQ(NOERROR, load("alternate stylesheet", "x.css"));
  EXPECT_EQ(nullptr, import->rule_sets[0]);
  EXPECT_EQ(ERR_NOEXIST, load("stylesheet", "x.css"));  // no usable base path
  strcpy(import->base_path, "/no/such/dir/");
  // The mixed case is still taken as a style sheet, since the call gets as far as the missing
  // file.
  EXPECT_EQ(ERR_NOEXIST, load("StyleSheet", "x.css"));
}

TEST_F(StyleSheetFileTest, AFileBesideTheBasePathIsCleanedAndParsed) {
  // The comment holds braces that would upset the rules if it were not removed. The long run of
  // blanks lies before the .note rule, and the trailing letters have no block and so file nothing.
  write("/* a comment { } */\tp\t{ color:\tred }\n\ndiv {\n  margin: 0 }\n" + std::string(3000, ' ') +
        ".note {x}" + std::string(2500, 'y'));
  // Keeps the closing slash, because the base path and the file name are put together from the two
  // halves of path.
  const std::string dir = path.substr(0, path.rfind('/') + 1);
  snprintf(import->base_path, sizeof import->base_path, "%s", dir.c_str());
  EXPECT_EQ(NOERROR, load("stylesheet", path.substr(dir.size()).c_str()));
  ASSERT_NE(nullptr, import->rule_sets[0]);
  EXPECT_EQ((std::vector<std::string>{"div", "p"}), keys(import->rule_sets[0]->others));
  // The tab between "color:" and "red" has become a blank, and in the div block below the line
  // break and its indent have shrunk to one.
  EXPECT_STREQ(" color: red ", import->rule_sets[0]->others->next->stylestr);
  EXPECT_STREQ(" margin: 0 ", import->rule_sets[0]->others->stylestr);
  EXPECT_EQ((std::vector<std::string>{"note"}), keys(import->rule_sets[0]->classes));
}

}  // namespace
}  // namespace import_css_parser_test
}  // namespace qxcss
