/*
 * Tests of the closing-tag stack's entries that go back as they were: pops
 * followed by pushes of the same tags, with the changes that end that in
 * between, give the entries a push makes anew.
 */
#include <random>
#include <string>
#include <vector>

#include "engine/render/closing_stack.h"
#include "render_fixture.h"

namespace render_closing_stack_test {

namespace {

using qxrender::RenderFixture;
using qxrender::stackEntries;

class RestoreTest : public RenderFixture {};

/* Random stacks are popped in every way and the popped tags pushed again
 * in the order they go back, with now and then a push of another tag, a
 * pop or push of the second stack, or a pop of more: once with the tags as
 * literals (an entry may go back as it was), once as copies (every entry
 * is made anew), and once with the run's tags pushed by their kind, as the
 * font markup pushes them. All give the same entries and output; and
 * whether an anchor or a span is open is answered inline as the stack
 * answers it. */
TEST_F(RestoreTest, EntriesPushedAgainAfterPopsAreThoseAPushMakes) {
  static const char* const literals[] = {"</div>", "</span>", "</p>",      "</b>",  "</i>",   "</font>",
                                         "</td>",  "</tr>",   "</table>",  "</li>", "</ul>",  "</a>",
                                         "</sup>", "</u>",    "</strong>", "</TD>", "</Div>", "</x>"};
  const size_t count = sizeof literals / sizeof literals[0];
  const std::vector<std::string> copies(literals, literals + count);
  const auto index = [&](const char* tag) {
    for (size_t i = 0; i < count; ++i)
      if (copies[i] == tag) return i;
    return count;
  };
  const struct {
    const char* tag;
    int kind;
  } kinds[] = {{"</span>", closingstack::kSpanKind}, {"</b>", closingstack::kBKind},
               {"</i>", closingstack::kIKind},       {"</font>", closingstack::kFontKind},
               {"</sup>", closingstack::kSupKind},   {"</u>", closingstack::kUKind},
               {"</strong>", closingstack::kStrongKind}};
  enum Way { kCopies, kLiterals, kKinds };
  std::mt19937 rng(1843);
  for (int round = 0; round < 400; ++round) {
    const unsigned seed = (unsigned)rng();
    const auto run = [&](Way way) {
      std::mt19937 g(seed);
      const auto text = [&](size_t i) { return way != kCopies ? literals[i] : copies[i].c_str(); };
      // A push on the main stack, by kind where the way asks it.
      const auto push = [&](size_t i) {
        for (const auto& k : kinds)
          if (way == kKinds && copies[i] == k.tag) {
            closingstack::pushKind(r, k.kind);
            return;
          }
        PushXMLStack(r, 0, text(i));
      };
      FreeXMLStacks(r);
      clearOut();
      std::string trace;
      const auto note = [&](const std::string& what) {
        // The inline answer about an open anchor is the stack's own.
        EXPECT_EQ(closingstack::anchorOpen(r), TagOnXMLStack(r, 0, "</a>", 0) != 0) << what;
        EXPECT_EQ(closingstack::spanOpen(r), TagOnXMLStack(r, 0, "</span>", 0) != 0) << what;
        trace += what + "\n  " + stackEntries(r->stack1) + "\n  " + stackEntries(r->stack2) + "\n  " + out() + "\n";
      };
      for (size_t k = 0, n = 1 + g() % 8; k < n; ++k) push(g() % count);
      for (size_t k = 0, n = g() % 3; k < n; ++k) PushXMLStack(r, 1, text(g() % count));
      for (int cycle = 0; cycle < 6; ++cycle) {
        // The tags of the stack, to push again those the pops take.
        std::vector<size_t> before;
        for (const xmlstack_info* e = r->stack1; e != nullptr; e = e->next) before.push_back(index(e->tag));
        const xmlstack_info* top = r->stack1;
        switch (g() % 6) {
          case 0:
            PopXMLStack(r, 0, top != nullptr ? text(index(top->tag)) : text(0), 1, 1, 0, 0, 0);
            break;
          case 1:
            PopXMLStack(r, 0, text(g() % count), (int)(g() % 2), 0, 0, 0, 0);
            break;
          case 2:
            PopXMLRunEnd(r, 0, 1);
            break;
          case 3:
            PopXMLRunTags(r, 0);
            break;
          case 4: {
            xmlstack_info* to = r->stack1;
            for (size_t down = g() % 4; to != nullptr && down > 0; --down) to = to->next;
            char closes[64] = "";
            PopXMLStackToPointToBuffer(r, 0, to, closes, sizeof closes);
            trace += closes;
            break;
          }
          default: {
            char closes[64] = "";
            PopXMLStackToBuffer(r, 0, text(g() % count), 1, 1, closes, sizeof closes, 0, 0, 0);
            trace += closes;
            break;
          }
        }
        note("popped");
        size_t left = 0;
        for (const xmlstack_info* e = r->stack1; e != nullptr; e = e->next) ++left;
        // The popped tags, pushed again from the lowest.
        for (size_t i = before.size() - left; i-- > 0;) {
          switch (g() % 10) {
            case 0:
              push(g() % count);
              note("pushed another");
              break;
            case 1:
              PopXMLStack(r, 1, nullptr, 1, 0, 0, 0, 0);
              note("popped the second");
              break;
            case 2:
              PushXMLStack(r, 1, text(g() % count));
              note("pushed the second");
              break;
            case 3:
              PopXMLStack(r, 0, nullptr, 1, 0, 0, 0, 0);
              note("popped one more");
              break;
            default:
              break;
          }
          if (before[i] < count) {
            const WORD id = (WORD)(g() % 3);
            if (id != 0) {
              PushXMLStackWithID(r, 0, text(before[i]), id);
            } else {
              push(before[i]);
            }
          }
          note("pushed again");
        }
      }
      return trace;
    };
    const std::string copied = run(kCopies);
    ASSERT_EQ(copied, run(kLiterals)) << "round " << round;
    ASSERT_EQ(copied, run(kKinds)) << "round " << round;
  }
  FreeXMLStacks(r);
  clearOut();
}

}  // namespace

}  // namespace render_closing_stack_test
