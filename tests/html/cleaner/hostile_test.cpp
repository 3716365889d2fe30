/*
 * Hostile markup from mail: each input is parsed on a thread with a small
 * stack, ends, and leaves a sound tree of bounded depth and size that
 * holds every "x" of the input.
 */
#include <pthread.h>

#include <functional>
#include <string>

#include "tests/html/cleaner/parser_fixture.h"
#include "support/sanitizer.h"

namespace qxcleaner {
namespace cleaner_hostile_test {
namespace {

#if QXTEST_ADDRESS_SANITIZER
constexpr size_t kStack = 2u << 20;
#else
constexpr size_t kStack = 512u << 10;
#endif

std::string repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * (size_t)n);
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

long countOf(const std::string& s, char c) {
  long n = 0;
  for (char k : s) n += k == c;
  return n;
}

void* runTask(void* task) {
  (*static_cast<std::function<void()>*>(task))();
  return nullptr;
}

/* Runs the task on a thread with a small stack. */
void onSmallStack(std::function<void()> task) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStack);
  pthread_t thread;
  ASSERT_EQ(0, pthread_create(&thread, &attr, runTask, &task));
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

class HostileTest : public ParserTest {
 protected:
  /* Parses the markup on a small stack and checks the tree it gives; the
   * letters x it holds are those of the input unless said (-1: unchecked). */
  void survive(const std::string& markup, bool xml = false, long xs = -2) {
    if (xs == -2) xs = countOf(markup, 'x');
    onSmallStack([&] { parse(markup, xml); });
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(1, CheckNodeIntegrity(root));
    const TreeMeasure m = measure(parser, root, 'x');
    EXPECT_LE(m.depth, QX_CLEANER_MAX_DEPTH + 8);
    if (xs >= 0) EXPECT_EQ(xs, m.letters);
    // Copies stay within their budget: beyond it, a node per byte of input.
    EXPECT_LE((uint64_t)m.nodes * sizeof(_node), (2u << 20) + sizeof(_node) * (uint64_t)markup.size());
    EXPECT_EQ(0, parser->parse_depth);
  }
};

TEST_F(HostileTest, DeepNesting) {
  survive(repeat("<div>", 200000) + "x");
  survive(repeat("<ul>", 300) + "x" + repeat("</ul>", 300));
  survive(repeat("<table><tr><td>", 50000) + "x");
  survive(repeat("<blockquote><p>", 100000) + "x");
  survive(repeat("<dl><dd>", 100000) + "x");
  survive(repeat("<select><optgroup>", 1000) + "x", false, -1);  // fields drop stray text
  survive(repeat("<frameset><noframes>", 10000) + "x");
  survive(repeat("<span>x", 100000));
  survive(repeat("<a href=y>x", 100000));
  survive(repeat("<e>", 200000) + "x", true);
}

TEST_F(HostileTest, UnclosedInlineElements) {
  survive(repeat("<font>", 100000) + repeat("<p>x", 10000));
  survive("<font style=\"" + std::string(1 << 20, 'a') + "\">" + repeat("<p>x", 10000));
  survive(repeat("<b><i><u><s><em><strong><tt><big><small><sub><sup><code>", 2000) + repeat("<p>x", 5000));
  survive(repeat("<font color=red>x", 5000) + repeat("<div>x</div>", 5000));
}

TEST_F(HostileTest, SplitsThatWouldNestForEver) {
  survive("<h1>" + repeat("<div>x", 100000));
  survive("<h1>" + repeat("<center>", 100000) + "x");
  survive("<h1>a" + repeat("<hr>x", 10000));
  survive("<dt>a" + repeat("<hr>x", 10000));
  survive("<dl>a" + repeat("<center>x", 10000));
  survive("<pre>" + repeat("<div>x", 10000));
}

TEST_F(HostileTest, InferenceThatCouldLoop) {
  survive("<ul><frameset>x");
  survive("<dl><frameset>x");
  survive("<table><frame>x");
  survive(repeat("<frameset></frameset><frame>x", 1000));
  survive("<frameset></frameset><noframes></noframes><frame>x<frame>x");
  survive(repeat("<tbody><caption>x", 1000));
  survive(repeat("<tr><colgroup>x<option>x", 1000));
  survive(repeat("<li><dt><td><tr><th><thead><col>x", 2000));
}

TEST_F(HostileTest, TokenizerExtremes) {
  survive(std::string(1000000, '&'));
  survive(std::string(4u << 20, '<'));
  survive("&#99999999999999999999;&#xD800;&#x110000;x");
  survive("<p>\xFF\xFE\xC3(\xE2\x82x\xF0\x90\x80</p>");
  survive("<a href=\"" + std::string(100000, 'a') + "\"" + repeat(" a=b", 100000) + ">x");
  for (const char* cut : {"<!-- x", "<![CDATA[x", "<a href=\"x", "<script>x", "<p title='x", "<?php x", "<% x",
                          "text</", "<!DOCTYPE html PUBLIC \"x"}) {
    survive(cut, false, -1);
  }
}

TEST_F(HostileTest, EveryFailedAllocationUnwinds) {
  const std::string page =
      "<html><head><title>t</title></head><body><b>a<p>b<i>c</b><table><tr><td>d<ul>e<li>f</table>"
      "<h1>g<div>h</div></h1><dl><dt>i<hr>j</dl><pre>k<div>l</div></pre><select><option>m</select>";
  bool every_one_failed_once = false;
  for (long n = 1; n < 5000 && !every_one_failed_once; ++n) {
    markweave_fail_allocation = n;
    markweave_out_of_memory = 0;
    parse(page);
    if (root != nullptr) EXPECT_EQ(1, CheckNodeIntegrity(root)) << n;
    // Past the parse's last allocation nothing fails any more.
    every_one_failed_once = markweave_fail_allocation > 0;
    release();
  }
  EXPECT_TRUE(every_one_failed_once);
  markweave_fail_allocation = 0;
  markweave_out_of_memory = 0;
}

}  // namespace
}  // namespace cleaner_hostile_test
}  // namespace qxcleaner
