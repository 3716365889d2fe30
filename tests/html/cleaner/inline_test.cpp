/*
 * Checks how the parser carries inline elements across block boundaries, and the stack that lets
 * it do so. The first half parses short markup and compares the resulting body, written as nested
 * names such as p(b("a")), along with tree integrity and sometimes the warning count. The second
 * half drives the lexer's stack directly: pushes fill it, InlineDup schedules copies of its
 * entries, and InsertedToken hands those out before the deferred token. Those steps share the
 * lexer's depth, base and pending pointers, so their order within a test matters.
 */
#include <string>
#include <vector>

#include "html/cleaner/parser_internal.h"
#include "tests/html/cleaner/parser_fixture.h"

namespace qxcleaner {
namespace cleaner_inline_test {
namespace {

struct Case {
  const char* markup;
  const char* expected;
  int warnings;  /* -1: not checked */
};

class InlineContentTest : public ParserTest {
 protected:
  // The body call has to come first for a case, because the integrity and warning checks read the
  // root and parser that its parse leaves behind.
  void expectBodies(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.markup);
      EXPECT_EQ(c.expected, body(c.markup));
      EXPECT_EQ(1, CheckNodeIntegrity(root));
      // An expected 1 therefore means a warning_count of 2, as for the second b in "<b>x<b>y".
      if (c.warnings >= 0) EXPECT_EQ(c.warnings, parser->warning_count - 1);  // less the inferred title
    }
  }
};

TEST_F(InlineContentTest, InlineElementsRunAcrossBlocks) {
  expectBodies({
      {"<b>one<p>two</p>", "b(\"one\") p(b(\"two\"))", -1},
      {"<font color=red><p>a<p>b", "p(font(\"a\")) p(font(\"b\"))", -1},
      {"<i>a<table><tr><td>b</td></tr></table>", "i(\"a\") table(tr(td(\"b\")))", -1},
      {"<i>a<div>b</div>", "i(\"a\") div(i(\"b\"))", -1},
  });
}

TEST_F(InlineContentTest, ReopenedCopiesKeepTheirAttributes) {
  parse("<font color=red><p>a");
  // The first child of the body is the p; the font inside it is the copy opened there, since the
  // original stood before the p.
  _node* font = FindBody(root)->first_child->first_child;
  ASSERT_NE(nullptr, font);
  EXPECT_EQ(1, font->implicit);
  ASSERT_NE(nullptr, GetAttrByName(font, "color"));
  EXPECT_STREQ("red", GetAttrByName(font, "color")->value);
}

// A second b or i right after open text is taken as a mistyped end tag, so y ends up outside the
// b. Directly nested i elements stay nested with one warning, and big may nest without any.
TEST_F(InlineContentTest, MisnestedEmphasis) {
  expectBodies({
      {"<i><i>b</i></i>", "i(i(\"b\"))", 1},
      {"<b>x<b>y", "b(\"x\") \"y\"", 1},
      {"<p><b>a</i>b</b></p>", "p(b(\"a\") \"b\")", -1},
      {"<p>a</b>b</p>", "p(\"a\" \"b\")", -1},
      {"<big><big>x</big></big>", "big(big(\"x\"))", 0},
  });
}

// A block that cannot stand in a heading or term splits it: the element closes, the block follows,
// and a new element takes the rest. A part left empty is dropped, so "<h1><div>x</div></h1>" has
// no leading h1. In a dt the hr is wrapped in a dd, while a p turns into a br.
TEST_F(InlineContentTest, HeadingsAndTermsSplit) {
  expectBodies({
      {"<h1>Title<hr>more</h1>", "h1(\"Title\") hr h1(\"more\")", -1},
      {"<h1>Title<div>more</div></h1>", "h1(\"Title\") div(h1(\"more\"))", -1},
      {"<h1><div>x</div></h1>", "div(h1(\"x\"))", -1},
      {"<h1>a<h2>b", "h1(\"a\") h2(\"b\")", -1},
      {"<dt>term<hr>more", "dl(dt(\"term\") dd(hr) dt(\"more\"))", -1},
      {"<dl><dt>a<p>b</dl>", "dl(dt(\"a\" br \"b\"))", -1},
  });
}

// An anchor without href vanishes and leaves its content, and so does one left empty because its
// heading moved out.
TEST_F(InlineContentTest, AnchorsAndStrayEndTags) {
  expectBodies({
      {"<a href=x>one<a href=y>two", "a(\"one\" a(\"two\"))", -1},
      {"<a>text</a>", "\"text\"", -1},
      {"<span>a</p>b</span>", "span(\"a\" br br \"b\")", -1},
      {"<a href=x>x<h1>t</h1></a>", "a(\"x\") h1(\"t\")", -1},
      {"<a href=x><h1>t</h1></a>", "h1(\"t\")", -1},
      {"<a><h1>t</h1></a>", "h1(\"t\")", -1},
  });
}

/* ---- The stack itself ---- */

class InlineStackTest : public CleanerTest {
 protected:
  // The fixture owns what this returns and frees it in TearDown, before the base class releases
  // the lexer, so tests must not free these nodes themselves.
  _node* made(const char* name, bool implicit = false) {
    _node* n = element(name);
    n->implicit = implicit;
    nodes.push_back(n);
    return n;
  }
  void TearDown() override {
    for (_node* n : nodes) FreeNode(n);
    CleanerTest::TearDown();
  }
  std::vector<_node*> nodes;
};

// Only b gets in from the first five pushes, giving depth 1, and two fonts make it 3. IsPushed
// goes by element, not by node: a fresh b is found, while i was refused as implicit.
TEST_F(InlineStackTest, PushSkipsInferredRepeatedAndNonInlineElements) {
  PushInline(lexer, made("b"));
  PushInline(lexer, made("b"));             // already there
  PushInline(lexer, made("i", true));       // inferred, a re-opened copy included
  PushInline(lexer, made("div"));           // not inline
  PushInline(lexer, made("object"));        // an object opens a frame instead
  EXPECT_EQ(1, lexer->inline_depth);
  PushInline(lexer, made("font"));
  PushInline(lexer, made("font"));          // fonts add up
  EXPECT_EQ(3, lexer->inline_depth);
  EXPECT_EQ(1, IsPushed(lexer, made("b")));
  EXPECT_EQ(0, IsPushed(lexer, made("i")));
}

// Depth goes 2, 1 after the u, still 1 after the div, 2 with the new i, then 0 for the anchor. A
// null node on the empty stack must leave it at 0.
TEST_F(InlineStackTest, PopTakesTheTopOrEverythingForAnAnchor) {
  PushInline(lexer, made("b"));
  PushInline(lexer, made("i"));
  PopInline(lexer, made("u"));  // any inline end tag pops the top
  EXPECT_EQ(1, lexer->inline_depth);
  PopInline(lexer, made("div"));
  EXPECT_EQ(1, lexer->inline_depth);
  PushInline(lexer, made("i"));
  PopInline(lexer, made("a"));
  EXPECT_EQ(0, lexer->inline_depth);
  PopInline(lexer, nullptr);
  EXPECT_EQ(0, lexer->inline_depth);
}

// The ten pushes past the limit are refused, with one warning for each.
TEST_F(InlineStackTest, TheStackHoldsAtMostItsLimit) {
  for (int i = 0; i < QX_CLEANER_MAX_INLINE + 10; ++i) PushInline(lexer, made("font"));
  EXPECT_EQ(QX_CLEANER_MAX_INLINE, lexer->inline_depth);
  EXPECT_EQ(10, lexer->warning_count);
}

TEST_F(InlineStackTest, ReopeningHandsOutCopiesOfTheFrameThenTheDeferredToken) {
  _node* b = made("b");
  AddAttribute(b, "class", "k");
  PushInline(lexer, b);
  PushInline(lexer, made("i"));
  // InlineDup counts the entries from the base up: one of two here, and both once the base is back
  // at 0.
  lexer->inline_base = 1;  // b lies below the frame
  _node* text = textNode(lexer, "t");
  EXPECT_EQ(1, InlineDup(lexer, text));
  _node* copy = InsertedToken(lexer);
  ASSERT_NE(nullptr, copy);
  EXPECT_STREQ("i", copy->name);
  EXPECT_EQ(1, copy->implicit);
  EXPECT_EQ(type_start, copy->type);
  // The deferred token comes back as the very node passed in, so the test owns it again and frees
  // it.
  EXPECT_EQ(text, InsertedToken(lexer));
  EXPECT_EQ(nullptr, lexer->reopen_next);
  EXPECT_EQ(nullptr, lexer->deferred_text);
  FreeNode(copy);
  FreeNode(text);
  lexer->inline_base = 0;
  EXPECT_EQ(2, InlineDup(lexer, nullptr));
  copy = InsertedToken(lexer);
  EXPECT_STREQ("k", GetAttrByName(copy, "class")->value);
  FreeNode(copy);
  // The copy of i is still pending here, as only that of b was taken; DeferDup drops it.
  DeferDup(lexer);
  EXPECT_EQ(nullptr, lexer->reopen_next);
}

// Three copies of a 300 KB style come to about 900 KB and a fourth would pass 1 MB, so the
// remaining seven attempts open nothing and warn.
TEST_F(InlineStackTest, ReopeningStopsAtTheCopyBudget) {
  _node* font = made("font");
  AddAttribute(font, "style", std::string(300 * 1024, 'x').c_str());
  PushInline(lexer, font);
  int reopened = 0;
  for (int i = 0; i < 10; ++i) {
    if (InlineDup(lexer, nullptr) > 0) {
      ++reopened;
      FreeNode(InsertedToken(lexer));
    }
  }
  EXPECT_EQ(3, reopened);  // 1 MB and nothing read
  EXPECT_EQ(7, lexer->warning_count);
  // Clones past the budget carry no attributes.
  _node* clone = CloneNode(lexer, font);
  EXPECT_EQ(nullptr, clone->attributes);
  FreeNode(clone);
}

// Neither the copy nor the text is taken with InsertedToken, so both are still the lexer's when
// the test ends.
TEST_F(InlineStackTest, FreeingTheLexerReleasesTheHeldToken) {
  PushInline(lexer, made("b"));
  EXPECT_EQ(1, InlineDup(lexer, textNode(lexer, "t")));
  // FreeLexer in TearDown frees the entries and the held text.
}

}  // namespace
}  // namespace cleaner_inline_test
}  // namespace qxcleaner
