/*
 * The matcher against an independent implementation: 2,000 generated
 * documents and selectors in the subset the style-sheet scan accepts
 * (element names, one id or one class per compound, descendant chains of
 * up to four compounds). Each selector is parsed into a rule; the elements
 * the rule matches, in document order, must be those that python3's
 * lxml.html with cssselect selects from the same document.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "tests/html/import/css_fixture.h"

namespace qxcss {
namespace import_css_crosscheck_test {
namespace {

// The generator picks from these lists with literal counts, pick(8) for ids and classes, pick(2)
// for blocks and pick(4) for inlines, so a list that changes length needs its count changed too.
const char* const kIds[] = {"alpha", "bravo", "delta", "echo", "golf", "hotel", "kilo", "lima"};
const char* const kClasses[] = {"red", "blue", "note", "wide", "tall", "main", "side", "grey"};
const char* const kBlocks[] = {"div", "blockquote"};
const char* const kInlines[] = {"span", "b", "em", "strong"};

// A candidate counts only if it can import both modules, which the shell's exit status 0 shows.
// The fixed path is tried before the one found through PATH; an empty result makes the test skip.
std::string pythonWithCssSelect() {
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    const std::string command = std::string(candidate) + " -c 'import lxml.html, cssselect' 2>/dev/null";
    if (std::system(command.c_str()) == 0) return candidate;
  }
  return "";
}

// One random sequence with a fixed seed runs through all the cases, so a failing case number can
// be reproduced. Adding or removing a single draw changes every case after it.
struct Generator {
  std::mt19937 random{20261214};
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }
  bool chance(int percent) { return pick(100) < percent; }

  /* One element (and its subtree) below parent, serialised into html.
   * Blocks hold anything, p and inline elements only inline elements, so
   * that an HTML parser keeps the tree as written. */
  void grow(_node* parent, bool inlineOnly, int depth, int* count, std::string* html) {
    // At depth 6 or with 24 elements in the document nothing more is added; otherwise there are 0
    // to 3 children. The loop tests the count again because the recursive calls raise it too.
    const int children = depth >= 6 || *count >= 24 ? 0 : pick(4);
    for (int k = 0; k < children && *count < 24; ++k) {
      const char* name;
      if (inlineOnly) {
        name = kInlines[pick(4)];
      } else {
        const int kind = pick(3);
        name = kind == 0 ? kBlocks[pick(2)] : kind == 1 ? "p" : kInlines[pick(4)];
      }
      // Only div and blockquote pass false on. Once p or an inline element is entered, everything
      // below it stays inline.
      const bool holdsInline = inlineOnly || strcmp(name, "p") == 0 || (strcmp(name, "div") != 0 && strcmp(name, "blockquote") != 0);
      std::vector<std::pair<const char*, const char*>> attributes;
      // The number is taken before the children are grown, so data-n runs in document order from
      // 0. The attribute list keeps a bare pointer into this string, which must live until the tag
      // is written.
      const std::string n = std::to_string((*count)++);
      std::string cls;
      attributes.push_back({"data-n", n.c_str()});
      const char* id = chance(30) ? kIds[pick(8)] : nullptr;
      if (id != nullptr) attributes.push_back({"id", id});
      if (chance(45)) {
        cls = kClasses[pick(8)];
        if (chance(40)) {
          const char* second = kClasses[pick(8)];
          // A second class equal to the first is dropped, so "red" twice stays "red".
          if (cls != second) cls += std::string(" ") + second;
        }
        attributes.push_back({"class", cls.c_str()});
      }
      _node* node = element(name, attributes, parent);
      *html += std::string("<") + name;
      for (const auto& a : attributes) *html += std::string(" ") + a.first + "=\"" + a.second + "\"";
      *html += ">";
      // The text goes only into the html, not into the node tree; no generated selector depends on
      // text.
      if (chance(50)) *html += "t";
      grow(node, holdsInline, depth + 1, count, html);
      *html += std::string("</") + name + ">";
    }
  }

  // A bare element name comes up in three of seven draws, the other four forms in one each. The
  // upper-case and mixed-case names check that element names match whatever their case.
  std::string compound() {
    static const char* const kNames[] = {"div", "p", "span", "b", "em", "strong", "blockquote", "DIV", "P", "Span"};
    switch (pick(7)) {
      case 0:
      case 5:
      case 6:
        return kNames[pick(10)];
      case 1:
        return std::string(kNames[pick(10)]) + "#" + kIds[pick(8)];
      case 2:
        return std::string(kNames[pick(10)]) + "." + kClasses[pick(8)];
      case 3:
        return std::string("#") + kIds[pick(8)];
      default:
        return std::string(".") + kClasses[pick(8)];
    }
  }

  std::string selector() {
    static const char* const kGaps[] = {" ", "  ", "\n", " \t "};
    std::string out = compound();
    const int more = pick(10);  // up to three more compounds, shorter chains more often
    // A draw of 0 to 3 adds no compound, 4 to 6 one, 7 or 8 two, and 9 three. Each gap is white
    // space of some kind, so each means a descendant.
    for (int k = more < 4 ? 0 : more < 7 ? 1 : more < 9 ? 2 : 3; k > 0; --k) out += kGaps[pick(4)] + compound();
    return out;
  }
};

// Only the characters the generator can produce are escaped. A newline in a selector's gap must
// become \n, because the script reads one case per line.
std::string jsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\', out += c;
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out + "\"";
}

// The script prints a line for every case, an empty one when nothing matches, so that output line
// k belongs to case k. Elements without data-n are left out.
const char kScript[] =
    "import json, sys\n"
    "import lxml.html\n"
    "from lxml.cssselect import CSSSelector\n"
    "for line in open(sys.argv[1]):\n"
    "    case = json.loads(line)\n"
    "    root = lxml.html.document_fromstring('<html><body>' + case['html'] + '</body></html>')\n"
    "    found = [e.get('data-n') for e in CSSSelector(case['sel'], translator='html')(root)]\n"
    "    print(' '.join(n for n in found if n is not None))\n";

TEST(CssCrossCheck, MatchesWhatLxmlWithCssSelectSelects) {
  const std::string python = pythonWithCssSelect();
  if (python.empty()) GTEST_SKIP() << "python3 with lxml and cssselect is not installed (scripts/setup)";
  /* The vocabulary keeps words apart ignoring case, none inside another. */
  for (const auto* list : {kIds, kClasses})
    for (int a = 0; a < 8; ++a)
      for (int b = 0; b < 8; ++b)
        if (a != b) ASSERT_EQ(nullptr, strcasestr(list[a], list[b]));

  const int kCases = 2000;
  Generator gen;
  std::vector<std::string> ours;
  std::vector<std::string> selectors;
  const std::string dir = ::testing::TempDir() + (::testing::TempDir().back() == '/' ? "" : "/");
  // The process id keeps test processes running at the same time from sharing files.
  const std::string casesPath = dir + "css_cases" + std::to_string(getpid()) + ".json";
  const std::string scriptPath = dir + "css_select" + std::to_string(getpid()) + ".py";
  FILE* cases = fopen(casesPath.c_str(), "w");
  ASSERT_NE(nullptr, cases);
  int matchedSome = 0;
  // The import state takes megabytes: one block serves every case, made
  // afresh in place for each (a new block per case costs the sanitized run
  // minutes of page faults).
  auto import = std::make_unique<htmlimport_info>();
  for (int k = 0; k < kCases; ++k) {
    _node* root = NewNode();
    root->type = type_root;
    // The html and body nodes mirror the wrapper the script puts around each case. They carry no
    // data-n, so neither side lists them.
    _node* body = element("body", {}, element("html", {}, root));
    std::string html;
    int count = 0;
    gen.grow(body, false, 0, &count, &html);
    const std::string sel = gen.selector();
    selectors.push_back(sel);

    const std::string css = sel + " { color: red }";
    ParseAndLoadCSS(import.get(), nullptr, css.data(), css.size());
    EXPECT_EQ(1, countRules(import->rule_sets[0])) << sel;
    // The single rule sits in one of three lists, and the first that isn't empty gives it. Without
    // a rule the case finds nothing.
    const _CSSRules* rule = import->rule_sets[0]->ids != nullptr       ? import->rule_sets[0]->ids
                            : import->rule_sets[0]->classes != nullptr ? import->rule_sets[0]->classes
                                                                       : import->rule_sets[0]->others;
    std::vector<_node*> all;
    Doc::collect(root, &all);
    std::string found;
    for (_node* n : all) {
      if (rule == nullptr || !rule->MatchCSSRules(n, 0, 0, 0)) continue;
      // The numbers are joined by single spaces as the script joins them, so the two results
      // compare as plain strings.
      for (_attval* a = n->attributes; a != nullptr; a = a->next)
        if (strcmp(a->name, "data-n") == 0) found += (found.empty() ? "" : " ") + std::string(a->value);
    }
    if (!found.empty()) ++matchedSome;
    ours.push_back(found);
    fprintf(cases, "{\"html\": %s, \"sel\": %s}\n", jsonText(html).c_str(), jsonText(sel).c_str());
    delete import->rule_sets[0];
    FreeNode(root);
    import->~htmlimport_info();
    // The block must hold a live object again before the next case, and also at the end, when the
    // unique_ptr destroys it.
    new (import.get()) htmlimport_info();
  }
  // Closing writes out what is still buffered, which must happen before python reads the file.
  fclose(cases);
  FILE* script = fopen(scriptPath.c_str(), "w");
  ASSERT_NE(nullptr, script);
  fputs(kScript, script);
  fclose(script);

  const std::string command = python + " " + scriptPath + " " + casesPath;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, pipe);
  std::vector<std::string> theirs;
  // A case has at most 24 elements, numbered 0 to 23, so the longest line is 61 characters and its
  // newline.
  char line[8192];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    theirs.push_back(text);
  }
  // pclose waits for python to end, so the files are removed only after it has read them.
  EXPECT_EQ(0, pclose(pipe));
  unlink(casesPath.c_str());
  unlink(scriptPath.c_str());
  // A script that stops early gives fewer lines; ending here keeps the comparison from reading
  // past them.
  ASSERT_EQ((size_t)kCases, theirs.size());
  // Every difference is counted, but only the first ten are printed.
  int differ = 0;
  for (int k = 0; k < kCases; ++k)
    if (ours[k] != theirs[k] && ++differ <= 10)
      ADD_FAILURE() << "case " << k << " selector '" << selectors[k] << "': ours [" << ours[k] << "] lxml ["
                    << theirs[k] << "]";
  EXPECT_EQ(0, differ);
  // With 2,000 cases more than 250 must match something, or two empty results could agree
  // throughout.
  EXPECT_GT(matchedSome, kCases / 8) << "the cases exercise matches, not only misses";
}

}  // namespace
}  // namespace import_css_crosscheck_test
}  // namespace qxcss
