/*
 * The CSS rule model: filing order of the three lists, the search for an
 * equal rule, conditions, chains, pseudo-element markers, declaration
 * texts, the limits, and matching on a very deep tree with a small stack.
 */
#include <pthread.h>

#include <string>
#include <vector>

#include "tests/html/import/css_fixture.h"

namespace qxcss {
namespace import_css_rules_test {
namespace {

// Builds a rule with one compound and flags 0. The caller owns it until a set accepts it through
// AddRule; the tests delete only rules that were refused.
_CSSRules* ruleFor(const char* element, const char* id = nullptr, const char* cls = nullptr) {
  auto* rule = new _CSSRules;
  rule->selector = new _selector(element, 0);
  if (id != nullptr) EXPECT_EQ(1, rule->selector->AddAttribMatch("id", id, CSS_MATCH_EQUALS));
  if (cls != nullptr) EXPECT_EQ(1, rule->selector->AddAttribMatch("class", cls, CSS_MATCH_WORD));
  return rule;
}

TEST(CssRuleModel, OtherListOrderIgnoresCaseAndPutsNamelessRulesSecond) {
  {
    _CSSSRuleHeader set;
    _CSSRules* p = ruleFor("p");
    _CSSRules* bigP = ruleFor("P");
    set.AddRule(p);
    set.AddRule(ruleFor("div"));
    // Comes after div has been filed ahead of p, so p is no longer the first entry. The new P
    // equals it without regard to case and goes in front of it.
    set.AddRule(bigP);
    set.AddRule(ruleFor("a"));
    EXPECT_EQ((std::vector<std::string>{"a", "div", "P", "p"}), keys(set.others));
  }
  {
    _CSSSRuleHeader set;
    _CSSRules* p = ruleFor("p");
    set.AddRule(p);
    set.AddRule(ruleFor("P"));
    EXPECT_EQ((std::vector<std::string>{"p", "P"}), keys(set.others));
    EXPECT_EQ(p, set.others);  // an equal first entry keeps its place
  }
  {
    _CSSSRuleHeader set;
    set.AddRule(ruleFor("a"));
    set.AddRule(ruleFor("b"));
    auto* nameless = new _CSSRules;
    nameless->selector = new _selector(nullptr, 0);
    // A condition on lang is neither an id nor a class, so this rule goes to the third list
    // although it names no element.
    ASSERT_EQ(1, nameless->selector->AddAttribMatch("lang", "en", CSS_MATCH_PREFIX));
    set.AddRule(nameless);
    // The list is now a, the nameless rule, b: a rule without an element name goes right behind
    // the first entry.
    EXPECT_EQ(nameless, set.others->next);
  }
}

TEST(CssRuleModel, IdListOrderPutsAnEqualNewKeyBeforeTheOld) {
  _CSSSRuleHeader set;
  _CSSRules* oldB = ruleFor(nullptr, "b");
  _CSSRules* a = ruleFor(nullptr, "a");
  _CSSRules* newB = ruleFor(nullptr, "b");
  set.AddRule(oldB);
  set.AddRule(a);
  // The list is a, b at this point. The new b goes before the old one, which gives a, new b, old
  // b.
  set.AddRule(newB);
  ASSERT_EQ((std::vector<std::string>{"a", "b", "b"}), keys(set.ids));
  EXPECT_EQ(a, set.ids);
  EXPECT_EQ(newB, set.ids->next);
  EXPECT_EQ(oldB, set.ids->next->next);
  _CSSRules* secondA = ruleFor(nullptr, "a");
  // An equal key does not displace the first entry, so the second a lands behind the first and in
  // front of both b rules.
  set.AddRule(secondA);
  EXPECT_EQ(a, set.ids);
  EXPECT_EQ(secondA, set.ids->next);
  EXPECT_EQ(newB, secondA->next);
  // AddRule does not merge: rules with equal keys stay separate and each one counts.
  EXPECT_EQ(4u, set.count);
}

TEST(CssRuleModel, RulesGoToTheListOfTheirFirstCondition) {
  _CSSSRuleHeader set;
  set.AddRule(ruleFor("p", nullptr, "note"));
  set.AddRule(ruleFor(nullptr, "main"));
  set.AddRule(ruleFor("div"));
  auto* empty = new _CSSRules;
  set.AddRule(empty);  // no selector: refused, the caller keeps it
  // The class rule is listed as p and not as note, because keys prefers the element name when
  // there is one.
  EXPECT_EQ((std::vector<std::string>{"p"}), keys(set.classes));
  EXPECT_EQ((std::vector<std::string>{"main"}), keys(set.ids));
  EXPECT_EQ((std::vector<std::string>{"div"}), keys(set.others));
  // The refused rule is not counted.
  EXPECT_EQ(3u, set.count);
  delete empty;
}

TEST(CssRuleModel, FindMatchingCSSRuleWalksTheSortedLists) {
  _CSSSRuleHeader set;
  for (const char* id : {"a", "b", "c"}) set.AddRule(ruleFor(nullptr, id));
  set.AddRule(ruleFor("p", nullptr, "note"));
  set.AddRule(ruleFor("div"));
  // P and DIV are written in capitals although the filed rules use small letters, so finding them
  // shows that element names are compared without regard to case.
  _selector c(nullptr, 0), bb(nullptr, 0), note("P", 0), div("DIV", 0), classless(nullptr, 0), span("span", 0);
  c.AddAttribMatch("id", "c", CSS_MATCH_EQUALS);
  bb.AddAttribMatch("id", "bb", CSS_MATCH_EQUALS);
  note.AddAttribMatch("class", "note", CSS_MATCH_WORD);
  classless.AddAttribMatch("title", nullptr, CSS_MATCH_PRESENT);
  ASSERT_NE(nullptr, set.FindMatchingCSSRule(&c, 0));
  EXPECT_STREQ("c", set.FindMatchingCSSRule(&c, 0)->selector->attribs->value);
  // bb sorts between the filed b and c, so the walk meets a larger key without having met an equal
  // one.
  EXPECT_EQ(nullptr, set.FindMatchingCSSRule(&bb, 0));
  EXPECT_EQ(set.classes, set.FindMatchingCSSRule(&note, 0));
  EXPECT_EQ(set.others, set.FindMatchingCSSRule(&div, 0));
  // A selector with only a title condition belongs with the third list, where nothing equals it.
  EXPECT_EQ(nullptr, set.FindMatchingCSSRule(&classless, 0));
  EXPECT_EQ(nullptr, set.FindMatchingCSSRule(&span, 0));
  EXPECT_EQ(nullptr, set.FindMatchingCSSRule(nullptr, 0));
}

TEST(CssRuleModel, MatchExactlyComparesEveryCompound) {
  // Builds a subject with an optional ancestor. Both compounds get the same flags, but only the
  // subject gets the before marker.
  auto make = [](const char* subject, const char* ancestor, WORD flags, bool before) {
    auto* s = new _selector(subject, flags);
    if (before) s->AddAttribMatch("before", nullptr, CSS_MATCH_BEFORE);
    if (ancestor != nullptr) s->next = new _selector(ancestor, flags);
    return s;
  };
  struct Case {
    const char *a1, *a2;
    WORD fa;
    bool pa;
    const char *b1, *b2;
    WORD fb;
    bool pb;
    // With ignore set, pseudo-element markers are left out of the comparison. The last two rows
    // differ only in this: a marked p against a plain p gives 0 without it and 1 with it.
    int ignore, same;
  } cases[] = {
      {"p", "div", 2, false, "P", "DIV", 2, false, 0, 1},  {"p", "div", 2, false, "p", "span", 2, false, 0, 0},
      {"p", "div", 2, false, "p", nullptr, 2, false, 0, 0}, {"p", nullptr, 2, false, "p", nullptr, 0, false, 0, 0},
      {"p", nullptr, 2, true, "p", nullptr, 2, false, 0, 0}, {"p", nullptr, 2, true, "p", nullptr, 2, false, 1, 1},
  };
  for (const Case& c : cases) {
    _selector* a = make(c.a1, c.a2, c.fa, c.pa);
    _selector* b = make(c.b1, c.b2, c.fb, c.pb);
    EXPECT_EQ(c.same, a->MatchExactly(b, c.ignore)) << c.a1 << " " << (c.a2 ? c.a2 : "") << " / " << c.b1;
    // The ancestor goes first, while s->next can still be read.
    for (_selector* s : {a, b}) {
      delete s->next;
      delete s;
    }
  }
}

// A refused condition returns 0 and must leave the selector as it was, which the check for an
// empty list after the refusals confirms.
TEST(CssRuleModel, AddAttribMatchRefusesIncompleteConditions) {
  _selector s("p", 0);
  EXPECT_EQ(0, s.AddAttribMatch(nullptr, "x", CSS_MATCH_EQUALS));
  EXPECT_EQ(0, s.AddAttribMatch("", "x", CSS_MATCH_EQUALS));
  EXPECT_EQ(0, s.AddAttribMatch("class", "", CSS_MATCH_WORD));
  // A prefix condition needs a value to compare with, unlike the presence condition further down.
  EXPECT_EQ(0, s.AddAttribMatch("lang", nullptr, CSS_MATCH_PREFIX));
  // 0 and 7 are not accepted as condition kinds.
  EXPECT_EQ(0, s.AddAttribMatch("x", "y", 0));
  EXPECT_EQ(0, s.AddAttribMatch("x", "y", 7));
  EXPECT_EQ(nullptr, s.attribs);
  EXPECT_EQ(1, s.AddAttribMatch("id", "", CSS_MATCH_EQUALS));
  EXPECT_EQ(1, s.AddAttribMatch("title", "ignored", CSS_MATCH_PRESENT));
  EXPECT_EQ(nullptr, s.attribs->value);  // kind 1 keeps no value
  EXPECT_EQ(1, s.AddAttribMatch("after", nullptr, CSS_MATCH_AFTER));
  // Pseudo-element markers are kept in a list of their own, apart from the attribute conditions.
  EXPECT_STREQ("after", s.pseudos->name);
}

// One condition, and the single attribute of the p element it is tried on.
struct ConditionCase {
  const char* name;
  const char* value;
  WORD kind;
  const char* attribute;
  const char* attributeValue;  // NULL: written bare
  int matches;
};

TEST(CssRuleModel, ConditionsAgainstAttributes) {
  // Class words are compared with case, so Note does not match note, while ids and lang prefixes
  // ignore it. A prefix must end at the end of the value or at a hyphen: en matches en-US but not
  // english.
  const ConditionCase cases[] = {
      {"class", "note", CSS_MATCH_WORD, "class", "note big", 1},
      {"class", "note", CSS_MATCH_WORD, "class", "big note", 1},
      {"class", "note", CSS_MATCH_WORD, "class", "notebook", 0},
      {"class", "note", CSS_MATCH_WORD, "class", "notebook note", 0},  // the first occurrence decides
      {"class", "note", CSS_MATCH_WORD, "CLASS", "note", 1},
      {"class", "note", CSS_MATCH_WORD, "class", "Note", 0},
      {"class", "note", CSS_MATCH_WORD, "class", nullptr, 0},
      {"lang", "en", CSS_MATCH_PREFIX, "lang", "en", 1},
      {"lang", "en", CSS_MATCH_PREFIX, "lang", "en-US", 1},
      {"lang", "en", CSS_MATCH_PREFIX, "lang", "EN-us", 1},
      {"lang", "en", CSS_MATCH_PREFIX, "lang", "english", 0},
      {"id", "Main", CSS_MATCH_EQUALS, "id", "main", 1},
      {"id", "main", CSS_MATCH_EQUALS, "id", "mainly", 0},
      {"id", "", CSS_MATCH_EQUALS, "id", nullptr, 1},
      {"title", nullptr, CSS_MATCH_PRESENT, "title", nullptr, 1},
      {"title", nullptr, CSS_MATCH_PRESENT, "alt", "x", 0},
  };
  for (const ConditionCase& c : cases) {
    _node* node = element("p", {{c.attribute, c.attributeValue}});
    // The element name fits in every row, so only the condition decides the result.
    _selector s("p", 0);
    ASSERT_EQ(1, s.AddAttribMatch(c.name, c.value, c.kind));
    EXPECT_EQ(c.matches, s.MatchSelector(node, 0, 0, 0))
        << c.name << " " << (c.value ? c.value : "") << " on " << (c.attributeValue ? c.attributeValue : "(bare)");
    FreeNode(node);
  }
}

TEST(CssRuleModel, IdConditionPassesOverAttributesOfAnotherLength) {
  // The value longer has six characters and main has four, so the first id is passed over and the
  // search goes on to the second, whose name is in capitals.
  _node* node = element("p", {{"id", "longer"}, {"ID", "main"}});
  _selector s("p", 0);
  s.AddAttribMatch("id", "main", CSS_MATCH_EQUALS);
  EXPECT_EQ(1, s.MatchSelector(node, 0, 0, 0));
  // The second argument makes the match treat the element as having no id, so the condition fails
  // although the attribute is there.
  EXPECT_EQ(0, s.MatchSelector(node, 1, 0, 0));  // no-id
  FreeNode(node);
}

TEST(CssRuleModel, CompoundWithTwoConditionsNeedsBoth) {
  _node* both = element("p", {{"id", "a"}, {"class", "x"}});
  _node* onlyId = element("p", {{"id", "a"}});
  _node* onlyClass = element("p", {{"class", "x"}});
  _selector s("p", 0);
  s.AddAttribMatch("id", "a", CSS_MATCH_EQUALS);
  s.AddAttribMatch("class", "x", CSS_MATCH_WORD);
  EXPECT_EQ(1, s.MatchSelector(both, 0, 0, 0));
  EXPECT_EQ(0, s.MatchSelector(onlyId, 0, 0, 0));
  EXPECT_EQ(0, s.MatchSelector(onlyClass, 0, 0, 0));
  // The third argument does the same for classes: the id still fits, but the class condition can
  // no longer be met.
  EXPECT_EQ(0, s.MatchSelector(both, 0, 1, 0));  // no-class
  for (_node* n : {both, onlyId, onlyClass}) FreeNode(n);
}

TEST(CssRuleModel, DescendantChainsRootAndPseudoElements) {
  // The tree is root, div, span, p, with a second p directly below the root.
  _node* root = NewNode();
  root->type = type_root;
  _node* div = element("div", {}, root);
  _node* span = element("span", {}, div);
  _node* p = element("p", {}, span);
  _node* lone = element("p", {}, root);

  _CSSRules rule;
  // The flag of a compound says where the next one is looked for. With CSS_NEXT_ANCESTOR the div
  // may stand at any level above, so the span in between does no harm; the lone p has no div above
  // it.
  rule.selector = new _selector("p", CSS_NEXT_ANCESTOR);
  rule.selector->next = new _selector("div", CSS_NEXT_ANCESTOR);
  EXPECT_EQ(1, rule.MatchCSSRules(p, 0, 0, 0));
  EXPECT_EQ(0, rule.MatchCSSRules(lone, 0, 0, 0));

  _CSSRules child;  // bit 0: the parent only
  child.selector = new _selector("p", CSS_NEXT_PARENT);
  child.selector->next = new _selector("div", 0);
  // The parent of p is the span. The div one level higher does not count here, while the span in
  // the next rule does.
  EXPECT_EQ(0, child.MatchCSSRules(p, 0, 0, 0));
  _CSSRules parent;
  parent.selector = new _selector("p", CSS_NEXT_PARENT);
  parent.selector->next = new _selector("span", 0);
  EXPECT_EQ(1, parent.MatchCSSRules(p, 0, 0, 0));
  EXPECT_EQ(0, parent.MatchCSSRules(root, 0, 0, 0));

  _selector named("div", 0);
  EXPECT_EQ(0, named.MatchSelector(root, 0, 0, 0));  // the root has no element name
  _selector nothing(nullptr, 0);
  EXPECT_EQ(0, nothing.MatchSelector(p, 0, 0, 0));  // no name, no condition: matches nothing

  _CSSRules before;
  before.selector = new _selector("p", CSS_NEXT_ANCESTOR);
  before.selector->AddAttribMatch("before", nullptr, CSS_MATCH_BEFORE);
  // The last argument asks for rules that carry the before marker. Without it a marked rule does
  // not match even though its element fits.
  EXPECT_EQ(0, before.MatchCSSRules(p, 0, 0, 0));
  EXPECT_EQ(1, before.MatchCSSRules(p, 0, 0, 1));
  // The div fits as an ancestor but has no marker yet, so the longer chain fails until the marker
  // is added below.
  before.selector->next = new _selector("div", CSS_NEXT_ANCESTOR);
  EXPECT_EQ(0, before.MatchCSSRules(p, 0, 0, 1));  // every compound needs its marker
  before.selector->next->AddAttribMatch("before", nullptr, CSS_MATCH_BEFORE);
  EXPECT_EQ(1, before.MatchCSSRules(p, 0, 0, 1));

  _CSSRules noSelector;
  // A rule without a selector sets no conditions, so it fits any element tag.
  EXPECT_EQ(1, noSelector.MatchCSSRules(p, 0, 0, 0));
  _node* text = NewNode();
  EXPECT_EQ(0, noSelector.MatchCSSRules(text, 0, 0, 0));  // only start and empty-element tags
  FreeNode(text);
  FreeNode(root);
  (void)lone;
}

TEST(CssRuleModel, DeclarationTextsAndTheirLimits) {
  _CSSRules rule;
  // The lengths passed along are those of the texts: 9 here and 14 for the appended one.
  rule.AddStylestr("color:red", 9);
  EXPECT_EQ(0, rule.AppendStylestr("font-size:10pt", 14));
  EXPECT_STREQ("color:red; font-size:10pt", rule.stylestr);
  // One character over the 4096 that a block may have. Appending it returns 1, setting it has no
  // effect, and the earlier text survives both.
  const std::string big(4097, 'x');
  EXPECT_EQ(1, rule.AppendStylestr(big.c_str(), (WORD)big.size()));
  rule.AddStylestr(big.c_str(), (WORD)big.size());
  EXPECT_STREQ("color:red; font-size:10pt", rule.stylestr);
  // A length of 0 is refused with the same result as a block that is too long.
  EXPECT_EQ(1, rule.AppendStylestr("x", 0));
  /* A text that already ends its last declaration takes one blank. */
  _CSSRules ended;
  ended.AddStylestr("color:red; ", 11);
  EXPECT_EQ(0, ended.AppendStylestr("font-weight:bold", 16));
  EXPECT_STREQ("color:red;  font-weight:bold", ended.stylestr);

  _CSSRules fresh;
  // With no text yet, the block is taken as it is, without a separator in front.
  EXPECT_EQ(0, fresh.AppendStylestr("a:b", 3));
  EXPECT_STREQ("a:b", fresh.stylestr);

  /* Merges stop before the text passes 65534 characters; the text stays. */
  _CSSRules grown;
  const std::string block(4096, 'y');
  // A sixteenth block would make 61468 + 2 + 4096 = 65566 characters, past the limit of 65534, so
  // the loop ends with 15 merged.
  int merged = 0;
  while (grown.AppendStylestr(block.c_str(), (WORD)block.size()) == 0) ++merged;
  EXPECT_EQ(15, merged);  // 15 blocks and 14 "; ": 61468 characters
  EXPECT_EQ(15u * 4096 + 28, strlen(grown.stylestr));
  // 61468 + 2 + 4000 = 65470 still fits. The next 100 characters would make 65572, and the result
  // 2 tells a full rule from a refused block, which gives 1.
  EXPECT_EQ(0, grown.AppendStylestr(block.c_str(), 4000));
  EXPECT_EQ(2, grown.AppendStylestr(block.c_str(), 100));
  EXPECT_EQ(61468u + 2 + 4000, strlen(grown.stylestr));
}

TEST(CssRuleModel, ARuleSetHoldsAtMost4096Rules) {
  _CSSSRuleHeader set;
  // Odd rounds file into the id list and even ones into the third, so the limit is seen to hold
  // for the whole set and not for each list.
  for (int k = 0; k < CSS_RULES_MAX + 10; ++k) set.AddRule(ruleFor("p", k % 2 ? "id" : nullptr));
  EXPECT_EQ((DWORD)CSS_RULES_MAX, set.count);
  EXPECT_EQ(10u, set.dropped);
  EXPECT_EQ(CSS_RULES_MAX, countRules(&set));
}

/* A chain a million elements deep, matched on a 256 KB stack. */
struct DeepTree {
  // Builds root, div.top, then b and span in turn, and a single p at the bottom. With an even
  // depth the element directly above the p is a span.
  explicit DeepTree(int depth) {
    root = NewNode();
    root->type = type_root;
    _node* at = element("div", {{"class", "top"}}, root);
    // Each new element becomes the parent of the next, so every node has at most one child.
    for (int k = 0; k < depth; ++k) at = element(k % 2 ? "span" : "b", {}, at);
    leaf = element("p", {}, at);
  }
  // Climbs from the leaf over the parent links until it has freed the root, so the root pointer is
  // not needed here.
  ~DeepTree() {
    /* Bottom up, so that no free recurses. */
    for (_node* n = leaf; n != nullptr;) {
      // Read before the node is freed, since the climb goes on from it.
      _node* parent = n->parent;
      // Each parent has this one child, so clearing both pointers detaches it, and the parent is a
      // childless node when its own turn comes.
      if (parent != nullptr) parent->first_child = parent->last_child = nullptr;
      n->parent = nullptr;
      FreeNode(n);
      n = parent;
    }
  }
  _node* root = nullptr;
  _node* leaf = nullptr;
};

// Thread body: matches one long selector twice, first so that it fits and then so that it cannot,
// and returns both results in one number.
void* matchDeep(void* arg) {
  auto* tree = static_cast<DeepTree*>(arg);
  _CSSRules rule;
  rule.selector = new _selector("p", CSS_NEXT_ANCESTOR);
  _selector* at = rule.selector;
  /* 32 compounds, the last one met only at the top of the tree. */
  for (int k = 0; k < CSS_COMPOUNDS_MAX - 2; ++k) at = at->next = new _selector(k % 2 ? "b" : "span", CSS_NEXT_ANCESTOR);
  // Together with the p and the 30 names between, this makes 32 compounds. Those 30 fit right
  // above the leaf, so the search for the class then has to climb nearly the whole tree.
  at->next = new _selector(nullptr, CSS_NEXT_ANCESTOR);
  at->next->AddAttribMatch("class", "top", CSS_MATCH_WORD);
  // Static because the pointer is read after the thread has ended, when its stack is gone.
  static int result;
  result = rule.MatchCSSRules(tree->leaf, 0, 0, 0);
  at->next->attribs->value[0] = 'x';  // now nothing fits: every ancestor is tried
  // The first match counts in the units and the second in the tens, so 1 means a match followed by
  // none, while 11 would mean that both matched.
  result += 10 * rule.MatchCSSRules(tree->leaf, 0, 0, 0);
  return &result;
}

TEST(CssRuleModel, MatchingWalksAMillionLevelsOnASmallStack) {
  // Built before the thread starts and alive until after it is joined, since the thread only
  // borrows the pointer.
  DeepTree tree(1000000);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 256 KB spread over a million levels is about a quarter of a byte for each, so a match that
  // called itself once per level would run out of stack.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(0, pthread_create(&thread, &attr, matchDeep, &tree));
  void* out = nullptr;
  pthread_join(thread, &out);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(1, *static_cast<int*>(out));
}

}  // namespace
}  // namespace import_css_rules_test
}  // namespace qxcss
