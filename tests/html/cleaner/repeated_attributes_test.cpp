#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/html/cleaner/cleaner_fixture.h"

namespace qxcleaner {
namespace cleaner_repeated_attributes_test {
namespace {

class RepeatedAttributesTest : public CleanerTest {
 protected:
  /* The "repeated attribute" reports of a parse of html, in order. */
  std::vector<std::string> repeats(const std::string& html) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    _instream* stream = OpenInputFromText(html.data(), (uint32_t)html.size());
    _lexer* parsing = NewLexer(stream);
    stream->lexer = parsing;
    parsing->diag_out = out;
    FreeNode(ParseDocument(parsing));
    FreeLexer(parsing);
    MemFree(stream);
    fclose(out);
    std::vector<std::string> found;
    const std::string all(text, size);
    free(text);
    for (size_t at = 0; (at = all.find("repeated attribute \"", at)) != std::string::npos;) {
      at += 20;
      found.push_back(all.substr(at, all.find('"', at) - at));
    }
    return found;
  }
};

// Short lists are compared pair by pair, long ones through a set of names:
// both report the same attributes, ignoring case, in list order (the
// parser lists a tag's attributes last first).
TEST_F(RepeatedAttributesTest, ShortAndLongListsReportAlike) {
  ShowWarnings = 1;
  std::string padding;
  for (int i = 0; i < 20; ++i) padding += " data-k" + std::to_string(i) + "=v";
  struct Case {
    const char* head;
    const char* tail;
    std::vector<std::string> expected;
  } cases[] = {{"<p title=1 id=2 Title=3 ID=4 lang=5", ">x", {"id", "title"}},
               {"<p title=1 id=2", " Title=3 ID=4 lang=5>x", {"id", "title"}},
               {"<p lang=1 title=2 lang=3 LANG=4", ">x", {"lang", "lang"}},
               {"<p title=1 id=2 lang=3", ">x", {}}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, repeats(std::string(c.head) + c.tail)) << c.head << c.tail;
    EXPECT_EQ(c.expected, repeats(std::string(c.head) + padding + c.tail)) << c.head << "..." << c.tail;
  }
}

}  // namespace
}  // namespace cleaner_repeated_attributes_test
}  // namespace qxcleaner
