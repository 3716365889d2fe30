/*
 * Tests of the markup cursors and tag builders, the closing-tag stack with
 * its two guards, line breaks, pass-through HTML and the small shared
 * rules; with the room checks every writer makes.
 */
#include <algorithm>
#include <random>
#include <string>
#include <strings.h>
#include <cstring>
#include <vector>

#include "engine/render/closing_stack.h"
#include "render_fixture.h"

namespace render_markup_cursors_test {

namespace {

using qxrender::RenderFixture;

std::string gEvents;
WORD collectText(OmbryRTChunk*, const char* text, WORD length) {
  gEvents.append(text, length);
  return 0;
}

class CursorTest : public RenderFixture {};

TEST_F(CursorTest, CombineXMLTagSimpleWritesOnlyTheGivenParts) {
  CombineXMLTagSimple(r, "img", "", "width:1px", 1);
  EXPECT_EQ("<img style=\"width:1px\">", out()) << "no slash in HTML, no blank for the empty attributes";
  clearOut();
  r->markup_mode = XML_MODE_XHTML;
  CombineXMLTagSimple(r, "img", "src=\"a\"", nullptr, 1);
  EXPECT_EQ("<img src=\"a\"/>", out());
  clearOut();
  CombineXMLTagSimple(r, "", "src=\"a\"", nullptr, 1);
  EXPECT_EQ("", out()) << "an empty name writes nothing";
}

TEST_F(CursorTest, CombineXMLTagBuildsFromTheSideBuffers) {
  reset_shift(r, 1, 0);
  reset_shift(r, 2, 0);
  CombineXMLTag(r, "x", 2);
  EXPECT_EQ("<x></x>", out());
  clearOut();
  sprintf_shift(r, 1, "class=\"%s\"", "c");
  strcat_shift(r, 2, "color: red; ");
  strcat_shift(r, 2, "margin: 0");
  CombineXMLTag(r, "td", 0);
  EXPECT_EQ("<td class=\"c\" style=\"color: red; margin: 0\">", out());
  clearOut();
  reset_shift(r, 1, 0);
  reset_shift(r, 2, 0);
  CombineXMLTag(r, "br", 1);
  EXPECT_EQ("<br>", out());
  r->markup_mode = XML_MODE_XHTML;
  CombineXMLTag(r, "br", 1);
  AddEndingXMLTag(r, "p");
  EXPECT_EQ("<br><br/></p>", out());
}

TEST_F(CursorTest, StayAndShiftWriters) {
  strcpy_shift(r, 3, "ab");
  strcat_stay(r, 3, "cd");
  EXPECT_EQ(r->buffer + 2, r->write_position) << "stay leaves the cursor";
  strcat_shift(r, 3, "ef");
  EXPECT_EQ("abcdef", out());
  EXPECT_EQ(r->buffer + 6, r->write_position);
  sprintf_stay(r, 3, "%d", 42);
  EXPECT_EQ("abcdef42", out());
  strncpy_shift(r, 3, "xyz", 2);
  EXPECT_EQ("abcdefxy", out()) << "no terminator after a longer text; the buffer's own NUL follows";
  strcat_shift(r, 4, "nothing");
  EXPECT_EQ("abcdefxy", out()) << "cursor 4 selects nothing";
  strcat_shift(r, 3, nullptr);
  EXPECT_EQ("abcdefxy", out());
}

TEST_F(CursorTest, ResetShiftZeroesAtMostTheBuffer) {
  memset(r->buffer, 'x', 100);
  r->write_position = r->buffer + 100;
  reset_shift(r, 3, 70000);
  EXPECT_EQ(r->buffer, r->write_position);
  EXPECT_EQ('\0', r->buffer[0]);
  EXPECT_EQ('x', r->buffer[1]) << "a length past the buffer's writes only a NUL";
  reset_shift(r, 3, 10);
  EXPECT_EQ('\0', r->buffer[9]);
  EXPECT_EQ('x', r->buffer[10]);
}

/* Every reset, of each buffer from wherever its cursor stood, leaves the
 * cursor at the buffer's start and zeroes the length asked (when it is one
 * the buffer allows, else only the first byte), and leaves the other
 * cursors where they were. */
TEST_F(CursorTest, ResetShiftOfEachBufferFromAnyCursor) {
  for (WORD cursor = 1; cursor <= 3; ++cursor) {
    const DWORD limit = cursor == 3 ? XML_BUFFER_SIZE : XML_SIDE_BUFFER_SIZE;
    for (const DWORD length : {DWORD{0}, DWORD{1}, DWORD{7}, limit, limit + 1}) {
      for (int from = 0; from < 4; ++from) {
        char* const start = cursor == 1 ? r->side_buffer1 : cursor == 2 ? r->side_buffer2 : r->buffer;
        char** const at = cursor == 1 ? &r->cursor1 : cursor == 2 ? &r->cursor2 : &r->write_position;
        const size_t size = cursor == 3 ? r->capacity : XML_SIDE_BUFFER_SIZE;
        memset(start, 'x', size);
        r->cursor1 = r->side_buffer1 + 3;
        r->cursor2 = r->side_buffer2 + 5;
        r->write_position = r->buffer + 9;
        r->known_length = r->used_length = 8;
        char* const was[3] = {r->cursor1, r->cursor2, r->write_position};
        *at = from == 0 ? start : from == 1 ? start + 20 : from == 2 ? nullptr : start + size + 4;
        SCOPED_TRACE(testing::Message() << "cursor " << cursor << ", length " << length << ", from " << from);
        EXPECT_EQ(NOERROR, reset_shift(r, cursor, length));
        EXPECT_EQ(start, *at);
        const size_t zeroed = length >= 1 && length <= limit ? std::min<size_t>(length, size) : 1;
        EXPECT_EQ(zeroed, (size_t)std::count(start, start + zeroed, '\0'));
        if (zeroed < size) EXPECT_EQ('x', start[zeroed]);
        for (WORD other = 1; other <= 3; ++other)
          if (other != cursor)
            EXPECT_EQ(was[other - 1], other == 1 ? r->cursor1 : other == 2 ? r->cursor2 : r->write_position);
        EXPECT_EQ(cursor == 3 ? 0u : 8u, (unsigned)r->known_length);
        EXPECT_EQ(cursor == 3 ? 0u : 8u, (unsigned)r->used_length);
      }
    }
  }
}

TEST_F(CursorTest, SideBufferKeepsWhatFits) {
  reset_shift(r, 1, 0);
  const std::string big(5000, 'a');
  EXPECT_EQ(ERR_MEMORY, strcat_shift(r, 1, big.c_str()));
  EXPECT_EQ(XML_SIDE_BUFFER_SIZE - 1, (int)strlen(r->side_buffer1));
  EXPECT_EQ(ERR_MEMORY, sprintf_shift(r, 1, "%s", "more"));
  EXPECT_EQ(XML_SIDE_BUFFER_SIZE - 1, (int)strlen(r->side_buffer1));
}

TEST_F(CursorTest, FullOutputWithoutFlushSizeWritesNothingAnd263) {
  r->capacity = 64;
  const std::string fill(60, 'a');
  ASSERT_EQ(NOERROR, strcat_shift(r, 3, fill.c_str()));
  EXPECT_EQ(ERR_MEMORY, strcat_shift(r, 3, "<b>bold</b>"));
  EXPECT_EQ(ERR_MEMORY, CombineXMLTagSimple(r, "span", "class=\"a\"", nullptr, 0));
  EXPECT_EQ(ERR_MEMORY, sprintf_shift(r, 3, "%s", "12345"));
  AddBRElement(r, 0, 0);
  EXPECT_EQ(fill, out());
  EXPECT_EQ('\0', r->buffer[63]);
}

/* Appends (AppendXMLText and strcat_shift) of every length from none to
 * past the short pieces, of bytes of every value, after every length of
 * text in a small buffer, from a write position at the text's end, inside
 * it or unset: each is the text with the piece behind it, or, without room,
 * the text alone and 263. */
TEST_F(CursorTest, AppendsOfEveryLengthGoAtTheTextsEndOrNotAtAll) {
  std::mt19937 rng(5);
  // Lengths up to and past those appended without a call (128 bytes).
  const DWORD capacity = 144;
  for (int writer = 0; writer < 2; ++writer) {
    for (DWORD had = 0; had < capacity; had += had < 48 ? 1 : 3) {
      for (DWORD n = 0; n <= 136; ++n) {
        for (int from = 0; from < 3; ++from) {
          std::string piece;
          for (DWORD k = 0; k < n; ++k) piece += (char)(1 + rng() % 255);
          const std::string text(had, 'a');
          clearOut();
          r->capacity = capacity;
          memcpy(r->buffer, text.data(), had);
          r->write_position = from == 0 ? r->buffer + had : from == 1 ? r->buffer : nullptr;
          const bool fits = capacity - had > n;
          const STATUS st = writer == 0 ? AppendXMLText(r, piece.data(), n) : strcat_shift(r, 3, piece.c_str());
          SCOPED_TRACE(testing::Message() << writer << " " << had << " " << n << " " << from);
          ASSERT_EQ(fits ? NOERROR : ERR_MEMORY, st);
          ASSERT_EQ(fits ? text + piece : text, out());
          if (fits) EXPECT_EQ(r->buffer + had + n, r->write_position);
          EXPECT_EQ('\0', r->buffer[capacity - 1]);
        }
      }
    }
  }
}

TEST_F(CursorTest, FullOutputWithFlushSizeFlushesToTheEvent) {
  OmbryRTChunk chunk(session.get(), nullptr);
  chunk.internal->ActOnText = collectText;
  r->chunk = &chunk;
  gEvents.clear();
  r->capacity = 64;
  r->flush_size = 8192;
  r->flags_a |= XMLA_OUTPUT_TO_EVENT;
  const std::string fill(60, 'a');
  strcat_shift(r, 3, fill.c_str());
  EXPECT_EQ(NOERROR, strcat_shift(r, 3, "<b>x"));
  EXPECT_EQ(fill, gEvents);
  EXPECT_EQ("<b>x", out());
}

TEST_F(CursorTest, FlushCompletesAnOpenAutomaticLink) {
  OmbryRTChunk chunk(session.get(), nullptr);
  chunk.internal->ActOnText = collectText;
  r->chunk = &chunk;
  gEvents.clear();
  r->flush_size = 80;
  r->flags_a |= XMLA_OUTPUT_TO_EVENT;
  strcat_shift(r, 3, "see <a href=\"");
  r->link_start = r->write_position;
  strcat_shift(r, 3, "http://x.org/a");
  ASSERT_EQ(NOERROR, FlushXMLPending(r));
  EXPECT_EQ("see <a href=\"http://x.org/a\">http://x.org/a</a>", gEvents);
  EXPECT_EQ(nullptr, r->link_start);
  EXPECT_EQ("", out());
}

TEST_F(CursorTest, FlushWithoutDestinationKeepsTheTextOnce) {
  r->flush_size = 80;
  r->flags_a |= XMLA_TRANSLATION;
  strcat_shift(r, 3, "caf\x14\x20\xac");
  const std::string before = out();
  ASSERT_EQ(NOERROR, FlushXMLPending(r));
  ASSERT_EQ(NOERROR, FlushXMLPending(r));
  EXPECT_EQ(before, out()) << "text that stays in the buffer is not translated again";
}

/* ---- closing-tag stack ---- */

class StackTest : public RenderFixture {
 protected:
  void push(std::initializer_list<const char*> tags) {
    for (const char* t : tags) PushXMLStack(r, 0, t);
  }
  std::vector<std::string> stack() const {
    std::vector<std::string> v;
    for (xmlstack_info* e = r->stack1; e != nullptr; e = e->next) v.push_back(e->tag);
    return v;
  }
};

TEST_F(StackTest, PopDownToATag) {
  push({"</span>", "</p>", "</td>"});
  EXPECT_EQ(1, PopXMLStack(r, 0, "</p>", 1, 0, 0, 0, 0));
  EXPECT_EQ("</td></p>", out());
  EXPECT_EQ(std::vector<std::string>{"</span>"}, stack());
}

TEST_F(StackTest, StopBeforeLeavesTheTagOnTop) {
  push({"</span>", "</p>", "</td>"});
  EXPECT_EQ(1, PopXMLStack(r, 0, "</p>", 1, 0, 1, 0, 0));
  EXPECT_EQ("</td>", out());
  EXPECT_EQ((std::vector<std::string>{"</p>", "</span>"}), stack());
  EXPECT_EQ(0, PopXMLStack(r, 0, "</p>", 1, 0, 1, 0, 0)) << "stop-before on the top pops nothing";
}

TEST_F(StackTest, GuardsRefuse) {
  push({"</li>", "</td>"});
  EXPECT_EQ(0, PopXMLStack(r, 0, "</li>", 1, 1, 0, 0, 1)) << "a list close across an open cell";
  EXPECT_EQ(2u, stack().size());
  EXPECT_EQ(0, PopXMLStack(r, 0, "</td>", 1, 1, 0, 1, 0)) << "a cell close without a row or table";
  EXPECT_EQ(0, PopXMLStack(r, 0, "</TD>", 1, 0, 0, 1, 0)) << "the guards compare without case";
  PushXMLStack(r, 0, "</li>");
  EXPECT_EQ(1, PopXMLStack(r, 0, "</li>", 1, 1, 0, 0, 1)) << "the list item above the cell closes";
  EXPECT_EQ("</li>", out());
  PushXMLStack(r, 0, "</tr>");
  PushXMLStack(r, 0, "</td>");
  EXPECT_EQ(1, PopXMLStack(r, 0, "</td>", 1, 1, 0, 1, 0));
  EXPECT_EQ("</li></td>", out());
  EXPECT_EQ(0, PopXMLStack(r, 0, "</ol>", 1, 1, 0, 0, 0)) << "only if present";
  FreeXMLStacks(r);
  PushXMLStack(r, 0, "</p>");
  EXPECT_EQ(0, PopXMLStack(r, 0, "</p>", 1, 0, 0, 1, 0)) << "a block close in table context only inside a table";
}

/* A tag the stack keeps the place of, one it does not, one that only
 * shares a kind's first characters, and texts that are no closing tag:
 * each is found exactly as pushed, and by the guards in any case. */
TEST_F(StackTest, LookupsMatchTheWholeTag) {
  push({"</span>", "</strike>", "</td>", "</sub>", "</x>", "<br>", "</"});
  struct Case {
    const char* tag;
    int anywhere;  // TagOnXMLStack over the whole stack
    int top;       // TagOnXMLStack of the top only
  };
  const Case cases[] = {
      {"</span>", 1, 0}, {"</strike>", 1, 0}, {"</s>", 0, 0},  {"</strong>", 0, 0}, {"</sup>", 0, 0},
      {"</sub>", 1, 0},  {"</td>", 1, 0},     {"</th>", 0, 0}, {"</table>", 0, 0},  {"</TD>", 0, 0},
      {"</Sub>", 0, 0},  {"</x>", 1, 0},      {"</xy>", 0, 0}, {"<br>", 1, 0},      {"</", 1, 1},
      {"<", 0, 0},       {"", 0, 0},          {"</td", 0, 0},  {"</td>>", 0, 0},    {"td>", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.anywhere, TagOnXMLStack(r, 0, c.tag, 0)) << "'" << c.tag << "' anywhere";
    EXPECT_EQ(c.top, TagOnXMLStack(r, 0, c.tag, 1)) << "'" << c.tag << "' on top";
  }
  EXPECT_EQ(1, TagOnXMLStackBefore(r, 0, "</sub>", "</td>", nullptr, nullptr)) << "</sub> is above </td>";
  EXPECT_EQ(0, TagOnXMLStackBefore(r, 0, "</span>", "</strike>", nullptr, nullptr)) << "</strike> is above it";
  // The guards compare without case: "</LI>" above the open cell closes,
  // a list close below it does not.
  PushXMLStack(r, 0, "</LI>");
  EXPECT_EQ(0, PopXMLStack(r, 0, "</ul>", 1, 0, 0, 0, 1)) << "no list close across the open cell";
  EXPECT_EQ(1, PopXMLStack(r, 0, "</LI>", 1, 1, 0, 0, 1));
  EXPECT_EQ("</LI>", out());
  FreeXMLStacks(r);
}

TEST_F(StackTest, AbsentTagPopsAndWritesAll) {
  push({"</span>", "</p>", "</td>"});
  EXPECT_EQ(1, PopXMLStack(r, 0, "</ol>", 1, 0, 0, 0, 0));
  EXPECT_EQ("</td></p></span>", out());
  EXPECT_TRUE(stack().empty());
  EXPECT_EQ(0, PopXMLStack(r, 0, "*", 1, 0, 0, 0, 0));
  push({"</a>", "</b>"});
  EXPECT_EQ(1, PopXMLStack(r, 0, nullptr, 1, 0, 0, 0, 0)) << "NULL pops one entry";
  EXPECT_EQ(std::vector<std::string>{"</a>"}, stack());
}

TEST_F(StackTest, AddNewlinesEndsBlockClosesOnly) {
  r->flags_a |= XMLA_NEWLINES_NL;
  push({"</p>", "</span>"});
  PopXMLStack(r, 0, "*", 1, 0, 0, 0, 0);
  EXPECT_EQ("</span></p>\n", out()) << "a line feed, as the wrapper's own line ends";
}

TEST_F(StackTest, AddNewlinesCrlfEndsBlockClosesWithCrLf) {
  r->flags_a |= XMLA_NEWLINES_CRLF;
  push({"</div>", "</b>"});
  PopXMLStack(r, 0, "*", 1, 0, 0, 0, 0);
  EXPECT_EQ("</b></div>\r\n", out());
}

TEST_F(StackTest, LongTextIsCutAndIdsAreFound) {
  PushXMLStack(r, 0, "</a-very-long-closing-tag>");
  EXPECT_EQ("</a-very-long-closi", stack()[0]);
  PushXMLStackWithID(r, 0, "</div>", 7);
  PushXMLStackWithID(r, 0, "</div>", 0);
  EXPECT_EQ(7, TagOnXMLStackWithID(r, 0, "</div>", 0));
  EXPECT_EQ(0, TagOnXMLStackWithID(r, 0, "</div>", 1));
  EXPECT_EQ(1, TagOnXMLStackBefore(r, 0, "</div>", "</td>", nullptr, nullptr));
  EXPECT_EQ(0, TagOnXMLStackBeforeTag(r, 0, "</a-very-long-closi", "</div>", nullptr));
  PopXMLStack(r, 0, "</a-very-long-closing-tag>", 0, 0, 0, 0, 0);
  EXPECT_TRUE(stack().empty()) << "the full text matches no entry: the whole stack goes";
  EXPECT_EQ("", out()) << "nothing written without the write switch";
}

TEST_F(StackTest, PopsIntoABufferOfGivenRoom) {
  push({"</span>", "</b>", "</i>"});
  char buffer[8] = "";
  EXPECT_EQ(1, PopXMLStackToBuffer(r, 0, "</b>", 1, 1, buffer, sizeof buffer, 0, 0, 0));
  EXPECT_STREQ("</i>", buffer) << "\"</b>\" does not fit: the pop stops before it";
  EXPECT_EQ((std::vector<std::string>{"</b>", "</span>"}), stack());
  xmlstack_info* bottom = r->stack1->next;
  char all[64] = "";
  EXPECT_EQ(bottom, PopXMLStackToPointToBuffer(r, 0, bottom, all, sizeof all));
  EXPECT_STREQ("</b>", all);
}

TEST_F(StackTest, FullOutputLeavesTheEntryOnTheStack) {
  r->capacity = 16;
  strcat_shift(r, 3, "0123456789ab");
  push({"</span>"});
  EXPECT_EQ(0, PopXMLStack(r, 0, "</span>", 1, 1, 0, 0, 0));
  EXPECT_EQ(std::vector<std::string>{"</span>"}, stack());
  EXPECT_EQ("0123456789ab", out());
}

/* Closing a run's font markup in one call does what one pop per run tag
 * did: the same text written (also when the buffer fills part way) and
 * the same entries left, whatever the stack holds. */
TEST_F(StackTest, RunTagsCloseAsOnePopPerTagClosesThem) {
  const std::vector<std::string> tags = {"</font>", "</strong>", "</b>", "</em>", "</i>", "</u>", "</s>",
                                         "</strike>", "</sup>", "</sub>", "</span>", "</p>", "</td>", "</B>",
                                         "</Font>", "</a>", "</bx>", "</li>"};
  const char* const runTags[] = {"</font>", "</strong>", "</b>", "</em>", "</i>",
                                 "</u>",    "</s>",      "</strike>", "</sup>", "</sub>"};
  std::mt19937 rng(92);
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> entries;
    for (size_t k = 0, n = rng() % 10; k < n; ++k) entries.push_back(tags[rng() % tags.size()]);
    // Some rounds leave room for part of what is written only.
    const DWORD capacity = round % 4 == 0 ? (DWORD)(8 + rng() % 40) : XML_BUFFER_SIZE;
    const auto run = [&](bool oneCall) {
      FreeXMLStacks(r);
      clearOut();
      r->capacity = capacity;
      for (const std::string& e : entries) PushXMLStack(r, 0, e.c_str());
      if (oneCall) {
        PopXMLRunTags(r, 0);
      } else {
        for (const char* tag : runTags) PopXMLStack(r, 0, tag, 1, 1, 0, 0, 0);
      }
      std::string result = out() + "|";
      for (const std::string& e : stack()) result += e;
      r->capacity = XML_BUFFER_SIZE;
      return result;
    };
    std::string pushed;
    for (const std::string& e : entries) pushed += e;
    EXPECT_EQ(run(false), run(true)) << pushed << " in " << capacity;
  }
}

/* The end of a text run writes and leaves what the pops it stands for
 * write and leave: one PopXMLStack per run tag (when the run's tags are
 * closed), then one of "</span>"; with the same return, over random
 * stacks, room, write positions and line ends after block closes. */
TEST_F(StackTest, ARunsEndClosesAsItsPopsCloseIt) {
  const std::vector<std::string> tags = {"</font>", "</strong>", "</b>", "</em>", "</i>",  "</u>",
                                         "</s>",    "</strike>", "</sup>", "</sub>", "</span>", "</span>",
                                         "</p>",    "</td>",     "</B>",   "</SPAN>", "</a>",   "</div>"};
  const char* const runTags[] = {"</font>", "</strong>", "</b>", "</em>", "</i>",
                                 "</u>",    "</s>",      "</strike>", "</sup>", "</sub>"};
  std::mt19937 rng(921);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> entries;
    for (size_t k = 0, n = rng() % 8; k < n; ++k) entries.push_back(tags[rng() % tags.size()]);
    const DWORD capacity = round % 4 == 0 ? (DWORD)(8 + rng() % 40) : XML_BUFFER_SIZE;
    const int runTagsToo = (int)(rng() % 2);
    const DWORD lineEnds = round % 5 == 0 ? XMLA_NEWLINES_NL : 0;
    const int position = (int)(rng() % 4);  // the text's end (most), the buffer's start, none
    const auto run = [&](bool oneCall) {
      FreeXMLStacks(r);
      clearOut();
      r->capacity = capacity;
      r->flags_a |= lineEnds;
      memcpy(r->buffer, "text", 4);
      r->write_position = position == 2 ? r->buffer : position == 3 ? nullptr : r->buffer + 4;
      for (const std::string& e : entries) PushXMLStack(r, 0, e.c_str());
      int popped = 0;
      if (oneCall) {
        popped = PopXMLRunEnd(r, 0, runTagsToo);
      } else {
        if (runTagsToo)
          for (const char* tag : runTags) PopXMLStack(r, 0, tag, 1, 1, 0, 0, 0);
        popped = PopXMLStack(r, 0, "</span>", 1, 1, 0, 0, 0);
      }
      std::string result = std::to_string(popped) + "|" + out() + "|" +
                           std::to_string(r->write_position != nullptr ? r->write_position - r->buffer : -1) + "|";
      for (const std::string& e : stack()) result += e;
      r->flags_a &= ~lineEnds;
      r->capacity = XML_BUFFER_SIZE;
      return result;
    };
    std::string pushed;
    for (const std::string& e : entries) pushed += e;
    EXPECT_EQ(run(false), run(true)) << pushed << " in " << capacity << ", run tags " << runTagsToo;
  }
  FreeXMLStacks(r);
  clearOut();
}

/* The stack's answers for every closing tag it keeps track of, in lower,
 * upper and mixed case, and for texts that only look like one (cut short,
 * longer, not closing, empty), match a walk of the entries. */
TEST_F(StackTest, EveryTagIsFoundAsAWalkOfTheEntriesFindsIt) {
  const std::vector<std::string> tags = {
      "</td>", "</th>", "</tr>", "</table>", "</thead>", "</ul>", "</ol>", "</li>", "</div>", "</p>",
      "</font>", "</strong>", "</b>", "</em>", "</i>", "</u>", "</s>", "</strike>", "</sup>", "</sub>",
      "</TD>", "</Table>", "</DIV>", "</Li>", "</P>", "</SUB>", "</span>", "</a>", "</tdx>", "</t>", "</",
      "<", "", "<td>", "</td", "</strongx>", "</s >", "</pre>", "</tbody>"};
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    FreeXMLStacks(r);
    std::vector<std::string> entries;
    for (size_t k = 0, n = rng() % 8; k < n; ++k) {
      entries.insert(entries.begin(), tags[rng() % tags.size()]);
      PushXMLStack(r, 0, entries.front().c_str());
    }
    const auto onStack = [&](const std::string& t, bool anyCase) {
      for (const std::string& e : entries)
        if ((anyCase ? strcasecmp(e.c_str(), t.c_str()) : strcmp(e.c_str(), t.c_str())) == 0) return true;
      return false;
    };
    for (const std::string& t : tags) {
      SCOPED_TRACE("\"" + t + "\" in round " + std::to_string(round));
      EXPECT_EQ(onStack(t, false) ? 1 : 0, TagOnXMLStack(r, 0, t.c_str(), 0));
      // Before a cell: found nearer the top than the first "</td>".
      int before = 0;
      for (const std::string& e : entries) {
        if (e == t) {
          before = 1;
          break;
        }
        if (e == "</td>") break;
      }
      EXPECT_EQ(before, TagOnXMLStackBefore(r, 0, t.c_str(), "</td>", nullptr, nullptr));
      // A cell close in table context only with a row or table open, in any case.
      if (strcasecmp(t.c_str(), "</td>") == 0 && !entries.empty()) {
        const bool refused = !onStack("</tr>", true) && !onStack("</table>", true);
        const size_t size = entries.size();
        const int popped = PopXMLStack(r, 0, t.c_str(), 0, 0, 0, 1, 0);
        EXPECT_EQ(refused ? 0 : 1, popped);
        if (popped) {
          // Put back what the pop took.
          FreeXMLStacks(r);
          for (auto e = entries.rbegin(); e != entries.rend(); ++e) PushXMLStack(r, 0, e->c_str());
        }
        EXPECT_EQ(size, entries.size());
      }
    }
  }
}

/* An entry holds the text pushed, cut to 19 characters, and its length,
 * whether the tag is a literal, a copy of one elsewhere, in another case
 * or no tag the stack tracks; a pop writes that text back. */
TEST_F(StackTest, AnEntryHoldsThePushedTextAndItsLength) {
  const char* const literals[] = {"</td>",  "</th>",     "</tr>", "</table>", "</thead>", "</ul>",   "</ol>",
                                  "</li>",  "</div>",    "</p>",  "</span>",  "</a>",     "</font>", "</strong>",
                                  "</b>",   "</em>",     "</i>",  "</u>",     "</s>",     "</strike>", "</sup>",
                                  "</sub>", "</TD>",     "</Strong>", "</x>", "</strongest>", "", "</",
                                  "</an-entry-longer-than-its-room>"};
  for (const char* literal : literals) {
    const std::string copy = literal;
    const std::string held = copy.substr(0, XML_STACK_TAG_SIZE - 1);
    for (const char* tag : {literal, copy.c_str()}) {
      SCOPED_TRACE("\"" + copy + (tag == literal ? "\" as a literal" : "\" as a copy"));
      FreeXMLStacks(r);
      clearOut();
      PushXMLStack(r, 0, "</span>");
      PushXMLStackWithID(r, 0, tag, 3);
      const xmlstack_info* e = r->stack1;
      ASSERT_NE(nullptr, e);
      EXPECT_EQ(held, std::string(e->tag));
      EXPECT_EQ(held.size(), (size_t)e->length);
      EXPECT_EQ(3, e->id);
      EXPECT_EQ(1, PopXMLStack(r, 0, nullptr, 1, 0, 0, 0, 0));
      EXPECT_EQ(held, out());
      char buffer[32] = "";
      PushXMLStack(r, 0, tag);
      EXPECT_EQ(1, PopXMLStackToBuffer(r, 0, nullptr, 1, 0, buffer, sizeof buffer, 0, 0, 0));
      EXPECT_EQ(held, std::string(buffer));
      EXPECT_EQ(std::vector<std::string>{"</span>"}, stack());
    }
  }
  FreeXMLStacks(r);
}

/* A tag before its stops is answered alike for literals (which the stack
 * mostly knows by their address) and for copies of them elsewhere, as a
 * walk of the entries answers: the tag found before any stop. */
TEST_F(StackTest, TagBeforeStopsIsAWalkForLiteralsAndCopies) {
  const char* const literals[] = {"</div>", "</p>", "</ol>", "</ul>", "</li>", "</td>", "</table>",
                                  "</span>", "</b>", "</x>"};
  const size_t count = sizeof literals / sizeof literals[0];
  std::vector<std::string> copies(literals, literals + count);
  std::mt19937 rng(41);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> entries;  // top first
    FreeXMLStacks(r);
    for (size_t k = 0, n = rng() % 8; k < n; ++k) {
      entries.insert(entries.begin(), copies[rng() % count]);
      PushXMLStack(r, 0, entries.front().c_str());
    }
    for (int question = 0; question < 20; ++question) {
      size_t picked[4];
      for (size_t& p : picked) p = rng() % count;
      const size_t stops = rng() % 4;
      const char* literal[4] = {literals[picked[0]], nullptr, nullptr, nullptr};
      const char* copy[4] = {copies[picked[0]].c_str(), nullptr, nullptr, nullptr};
      for (size_t i = 1; i <= stops; ++i) {
        literal[i] = literals[picked[i]];
        copy[i] = copies[picked[i]].c_str();
      }
      int walked = 0;
      for (const std::string& e : entries) {
        if (e == literal[0]) {
          walked = 1;
          break;
        }
        bool stop = false;
        for (size_t i = 1; i <= stops; ++i) stop = stop || e == literal[i];
        if (stop) break;
      }
      std::string asked = literal[0];
      for (size_t i = 1; i <= stops; ++i) asked += std::string(" ") + literal[i];
      EXPECT_EQ(walked, TagOnXMLStackBefore(r, 0, literal[0], literal[1], literal[2], literal[3])) << asked;
      EXPECT_EQ(walked, TagOnXMLStackBefore(r, 0, copy[0], copy[1], copy[2], copy[3])) << asked << " (copies)";
    }
  }
  FreeXMLStacks(r);
}

/* A popped entry stays with the run for its next push, however it was
 * popped; freeing the stacks leaves the record holding none. */
TEST_F(StackTest, PoppedEntriesServeTheRunsNextPushesUntilTheStacksAreFreed) {
  const auto kept = [this] {
    std::vector<const xmlstack_info*> v;
    for (const xmlstack_info* e = r->stack_spares; e != nullptr; e = e->next) v.push_back(e);
    return v;
  };
  push({"</div>", "</span>", "</b>"});
  PushXMLStack(r, 1, "</td>");
  const xmlstack_info* bold = r->stack1;
  PopXMLStack(r, 0, "</span>", 1, 1, 0, 0, 0);
  PopXMLStackToPointToBuffer(r, 1, nullptr, nullptr, 0);
  EXPECT_EQ(3u, kept().size());
  EXPECT_EQ("</b></span>", out());
  PushXMLStack(r, 0, "</x>");
  ASSERT_EQ(2u, kept().size());
  PushXMLStack(r, 0, "</i>");
  PushXMLStack(r, 0, "</u>");
  EXPECT_TRUE(kept().empty());
  PushXMLStack(r, 0, "</em>");
  EXPECT_EQ((std::vector<std::string>{"</em>", "</u>", "</i>", "</x>", "</div>"}), stack());
  bool reused = false;
  for (const xmlstack_info* e = r->stack1; e != nullptr; e = e->next) reused = reused || e == bold;
  EXPECT_TRUE(reused) << "a popped entry serves a later push";
  PopXMLRunTags(r, 0);
  EXPECT_EQ(3u, kept().size());
  FreeXMLStacks(r);
  EXPECT_EQ(nullptr, r->stack1);
  EXPECT_EQ(nullptr, r->stack2);
  EXPECT_TRUE(kept().empty());
}

/* The two guards find table structure and the tag they guard in any case,
 * over stacks holding tags in lower, upper and mixed case, as a walk of
 * the entries finds them. */
TEST_F(StackTest, GuardsAnswerAsAWalkOfTheEntriesInAnyCase) {
  const std::vector<std::string> tags = {"</td>", "</TD>", "</th>", "</Tr>", "</tr>", "</table>", "</TABLE>",
                                         "</li>", "</LI>", "</ul>", "</Ol>", "</div>", "</Div>", "</p>",
                                         "</P>",  "</span>", "</b>", "</x>", "</tdx>"};
  const std::vector<std::string> guarded = {"</td>", "</TH>", "</tr>", "</Li>", "</ul>", "</OL>", "</div>",
                                            "</p>",  "</b>", "</x>"};
  std::mt19937 rng(29);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> entries;  // top first
    for (size_t k = 0, n = rng() % 9; k < n; ++k) entries.push_back(tags[rng() % tags.size()]);
    // The height of the topmost entry holding the tag in any case, 0: none.
    const auto at = [&](const char* tag) -> size_t {
      for (size_t i = 0; i < entries.size(); ++i)
        if (strcasecmp(entries[i].c_str(), tag) == 0) return entries.size() - i;
      return 0;
    };
    const auto is = [](const std::string& t, std::initializer_list<const char*> any) {
      for (const char* a : any)
        if (strcasecmp(t.c_str(), a) == 0) return true;
      return false;
    };
    for (const std::string& t : guarded) {
      const size_t structure = std::max({at("</td>"), at("</th>"), at("</tr>"), at("</table>")});
      bool tableRefuses = false;
      if (is(t, {"</td>", "</th>"})) tableRefuses = at("</tr>") == 0 && at("</table>") == 0;
      if (is(t, {"</tr>"})) tableRefuses = at("</table>") == 0;
      if (is(t, {"</li>", "</div>", "</p>"})) tableRefuses = structure == 0;
      const bool cellRefuses = is(t, {"</li>", "</ul>", "</ol>", "</div>", "</p>"}) && structure > at(t.c_str());
      for (int guard = 1; guard <= 2; ++guard) {
        FreeXMLStacks(r);
        for (auto e = entries.rbegin(); e != entries.rend(); ++e) PushXMLStack(r, 0, e->c_str());
        const bool refused = guard == 1 ? tableRefuses : cellRefuses;
        const int expected = entries.empty() || refused ? 0 : 1;
        EXPECT_EQ(expected, PopXMLStack(r, 0, t.c_str(), 0, 0, 0, guard == 1, guard == 2))
            << t << (guard == 1 ? " in table context" : " at a cell boundary") << " in round " << round;
      }
    }
  }
  FreeXMLStacks(r);
}

/* A pop writes each entry's text as AppendXMLText appends it: the same
 * buffer, write position and status wherever the text ends, whatever room
 * is left, and with the write position at the text's end or elsewhere. */
TEST_F(StackTest, PoppedTextsGoInAsAppendsPutThem) {
  const std::vector<std::string> tags = {"</span>", "</b>", "</strike>", "</td>", "</x>", "</a-tag-of-many-chars>",
                                         "</p>", "</font>"};
  std::mt19937 rng(17);
  for (int round = 0; round < 600; ++round) {
    std::vector<std::string> entries;  // top first
    for (size_t k = 0, n = 1 + rng() % 6; k < n; ++k) entries.push_back(tags[rng() % tags.size()]);
    const DWORD capacity = (DWORD)(4 + rng() % 60);
    const std::string before(rng() % capacity, 'w');
    const int position = (int)(rng() % 3);  // the text's end, the buffer's start, past the end
    const auto run = [&](bool pop) {
      FreeXMLStacks(r);
      clearOut();
      r->capacity = capacity;
      memcpy(r->buffer, before.data(), before.size());
      r->write_position = r->buffer + (position == 0 ? before.size() : position == 1 ? 0 : capacity);
      std::string result;
      if (pop) {
        for (auto e = entries.rbegin(); e != entries.rend(); ++e) PushXMLStack(r, 0, e->c_str());
        result = std::to_string(PopXMLStack(r, 0, "*", 1, 0, 0, 0, 0)) + "|" + std::to_string(stack().size());
      } else {
        size_t left = entries.size();
        for (const std::string& e : entries) {
          if (AppendXMLText(r, e.c_str(), (DWORD)std::min<size_t>(e.size(), XML_STACK_TAG_SIZE - 1)) != NOERROR) break;
          --left;
        }
        result = std::to_string(left < entries.size() ? 1 : 0) + "|" + std::to_string(left);
      }
      result += "|" + std::string(r->buffer, capacity) + "|" + std::to_string(r->write_position - r->buffer);
      r->capacity = XML_BUFFER_SIZE;
      return result;
    };
    const std::string popped = run(true), appended = run(false);
    EXPECT_EQ(appended, popped) << "round " << round << " in " << capacity;
  }
  FreeXMLStacks(r);
  clearOut();
}

/* Pushes and pops of literals, which the stack mostly answers from the top
 * entry, leave what the same calls with copies of the texts leave (those
 * are looked at byte by byte): the same returns, text written, write
 * position and entries, and the same answers to whether each tag is on
 * the stack or on its top, over random stacks, arguments and room, with and
 * without line ends after block closes. Whether a block close is open is
 * answered as a walk of the entries answers it, and which one a paragraph
 * start pops as TagOnXMLStackBefore answers it. A paragraph block's push
 * and pop by kind leave what the calls with its text leave. */
TEST_F(StackTest, LiteralsArePushedAndPoppedAsCopiesAre) {
  const char* const literals[] = {"</span>", "</div>", "</p>", "</li>", "</ul>", "</ol>", "</td>", "</tr>",
                                  "</table>", "</b>", "</font>", "</a>", "</sub>", "</TD>", "</Div>", "</x>"};
  const size_t count = sizeof literals / sizeof literals[0];
  const std::vector<std::string> copies(literals, literals + count);
  struct Op {
    bool push, top;
    size_t tag;
    WORD selector, id;
    int write, onlyIfPresent, stopBefore, tableContext, cellBoundary;
  };
  std::mt19937 rng(73);
  for (int round = 0; round < 600; ++round) {
    std::vector<Op> ops;
    for (size_t k = 0, n = 1 + rng() % 24; k < n; ++k) {
      Op op;
      op.push = rng() % 5 < 2;
      op.top = rng() % 2 == 0;  // a pop of the top entry's tag
      op.tag = rng() % count;
      op.selector = (WORD)(rng() % 5 == 0);
      op.id = (WORD)(rng() % 3);
      op.write = rng() % 4 != 0;
      op.onlyIfPresent = rng() % 4 != 0;
      op.stopBefore = rng() % 6 == 0;
      op.tableContext = rng() % 6 == 0;
      op.cellBoundary = rng() % 2;
      ops.push_back(op);
    }
    const DWORD capacity = round % 3 == 0 ? (DWORD)(8 + rng() % 56) : XML_BUFFER_SIZE;
    const bool newlines = round % 5 == 0;
    const auto run = [&](bool literal) {
      FreeXMLStacks(r);
      r->capacity = XML_BUFFER_SIZE;
      clearOut();
      r->capacity = capacity;
      if (newlines) r->flags_a |= XMLA_NEWLINES_NL;
      std::string trace;
      for (const Op& op : ops) {
        size_t tag = op.tag;
        const xmlstack_info* top = op.selector == 0 ? r->stack1 : r->stack2;
        if (!op.push && op.top && top != nullptr)
          for (size_t i = 0; i < count; ++i)
            if (copies[i] == top->tag) tag = i;
        const char* text = literal ? literals[tag] : copies[tag].c_str();
        // The literal run makes a paragraph block's push and pop by kind,
        // as a paragraph's start does.
        const int kind = tag == 1 ? closingstack::kDivKind : tag == 2 ? closingstack::kPKind : -1;
        const bool byKind = literal && kind >= 0 && op.selector == 0;
        if (op.push) {
          const xmlstack_info* e = op.id != 0 ? PushXMLStackWithID(r, op.selector, text, op.id)
                                   : byKind   ? closingstack::pushKind(r, kind)
                                              : PushXMLStack(r, op.selector, text);
          trace += e == (op.selector == 0 ? r->stack1 : r->stack2) ? "pushed" : "not pushed";
        } else if (byKind && op.write && op.onlyIfPresent && !op.stopBefore && !op.tableContext) {
          trace += std::to_string(closingstack::popKind(r, kind, op.cellBoundary));
        } else {
          trace += std::to_string(PopXMLStack(r, op.selector, text, op.write, op.onlyIfPresent, op.stopBefore,
                                              op.tableContext, op.cellBoundary));
        }
        // A block or list close is on the stack as a walk of its entries finds one.
        for (WORD selector : {0, 1}) {
          const xmlstack_info* stack = selector == 0 ? r->stack1 : r->stack2;
          int block = 0;
          for (const xmlstack_info* e = stack; e != nullptr; e = e->next)
            for (const char* t : {"</div>", "</p>", "</li>", "</ol>", "</ul>"}) block |= strcmp(e->tag, t) == 0;
          EXPECT_EQ(block, BlockTagOnXMLStack(r, selector)) << qxrender::stackEntries(stack);
          // The block close a paragraph start pops, as the two questions it
          // stands for answer.
          const int div = TagOnXMLStackBefore(r, selector, literals[1], "</p>", "</ol>", "</ul>");
          const int p = TagOnXMLStackBefore(r, selector, copies[2].c_str(), "</div>", "</ol>", "</ul>");
          EXPECT_EQ(div ? 1 : p ? 2 : 0, ParagraphBlockOnXMLStack(r, selector)) << qxrender::stackEntries(stack);
        }
        for (size_t i = 0; i < count; ++i) {
          const char* asked = literal ? literals[i] : copies[i].c_str();
          trace += std::to_string(TagOnXMLStack(r, op.selector, asked, 1)) +
                   std::to_string(TagOnXMLStack(r, op.selector, asked, 0));
        }
        trace += " " + copies[tag] + "\n  " + qxrender::stackEntries(r->stack1) + "\n  " + qxrender::stackEntries(r->stack2) + "\n  " + out() +
                 "|" + std::to_string(r->write_position - r->buffer) + "\n";
      }
      size_t kept = 0;
      for (const xmlstack_info* e = r->stack_spares; e != nullptr; e = e->next) ++kept;
      trace += "kept " + std::to_string(kept);
      r->flags_a &= ~XMLA_NEWLINES_NL;
      r->capacity = XML_BUFFER_SIZE;
      return trace;
    };
    const std::string copied = run(false), literal = run(true);
    ASSERT_EQ(copied, literal) << "round " << round << " in " << capacity;
  }
  FreeXMLStacks(r);
  clearOut();
}

/* ---- line breaks and pass-through HTML ---- */

class BreakTest : public RenderFixture {};

TEST_F(BreakTest, FormsOfTheBreak) {
  AddBRElement(r, 0, 1);
  EXPECT_EQ("<br style=\"line-height:1px;\">", out());
  clearOut();
  r->markup_mode = XML_MODE_XHTML;
  AddBRElement(r, 0, 0);
  EXPECT_EQ("<br />", out());
}

TEST_F(BreakTest, EveryFormOfTheBreak) {
  const struct {
    WORD mode;
    bool fontTags, floatPending;
    LONG clear, tight;
    const char* text;
  } cases[] = {
      {XML_MODE_HTML, false, false, 0, 0, "<br>"},
      {XML_MODE_HTML, false, false, 0, 1, "<br style=\"line-height:1px;\">"},
      {XML_MODE_XHTML, false, false, 0, 0, "<br />"},
      {XML_MODE_XHTML, false, false, 0, 1, "<br style=\"line-height:1px;\" />"},
      {XML_MODE_HTML, false, true, 0, 1, "<br style=\"line-height:1px;\">"},
      {XML_MODE_HTML, false, false, 1, 0, "<br>"},
      {XML_MODE_HTML, false, true, 1, 0, "<br style=\"clear:both;\">"},
      {XML_MODE_HTML, false, true, 1, 1, "<br style=\"clear:both;line-height:1px;\">"},
      {XML_MODE_XHTML, false, true, 1, 0, "<br style=\"clear:both;\"/>"},
      {XML_MODE_XHTML, false, true, 1, 1, "<br style=\"clear:both;line-height:1px;\"/>"},
      {XML_MODE_HTML, true, true, 1, 1, "<br clear=\"all\">"},
      {XML_MODE_XHTML, true, true, 1, 0, "<br clear=\"all\"/>"},
      {XML_MODE_HTML, true, false, 0, 1, "<br style=\"line-height:1px;\">"},
  };
  for (const auto& c : cases) {
    clearOut();
    r->markup_mode = c.mode;
    r->flags_a = c.fontTags ? (r->flags_a | XMLA_STANDARD_FONT_TAGS) : (r->flags_a & ~(DWORD)XMLA_STANDARD_FONT_TAGS);
    r->float_pending = c.floatPending;
    AddBRElement(r, c.clear, c.tight);
    EXPECT_EQ(c.text, out()) << c.text;
    EXPECT_EQ(c.floatPending && !c.clear, r->float_pending != 0) << c.text;
  }
}

TEST_F(BreakTest, FirstClearingBreakAfterAFloat) {
  r->float_pending = 1;
  r->flags_d |= XMLD_LOG_IMPROVEMENTS;
  AddBRElement(r, 0, 0);
  EXPECT_EQ("<br>", out()) << "a break that may not clear leaves the float pending";
  EXPECT_EQ(1, r->float_pending);
  AddBRElement(r, 1, 0);
  AddBRElement(r, 1, 0);
  EXPECT_EQ("<br><br style=\"clear:both;\"><br>", out());
  EXPECT_EQ(1, r->clear_break_count);
  clearOut();
  r->float_pending = 1;
  r->flags_a |= XMLA_STANDARD_FONT_TAGS;
  AddBRElement(r, 1, 0);
  EXPECT_EQ("<br clear=\"all\">", out());
}

TEST_F(BreakTest, PassThroughCopiesUnescaped) {
  qxcdkit::RecordBuilder b;
  b.record(qxcdkit::HostImage(SIG_CDHTMLBEGIN, CDHTMLBEGIN_SIZE))
      .text(std::string("<b>a\0b</b>x\0,", 13))
      .text("\x14\x20\xac")
      .record(qxcdkit::HostImage(SIG_CDHTMLEND, CDHTMLBEGIN_SIZE))
      .paragraph();
  load(b);
  EXPECT_EQ(NOERROR, ProcessXMLPassthruHTML(r, 0));
  EXPECT_EQ("<b>a b</b>x,&euro;", out())
      << "a NUL between words is a blank, else dropped; the euro sign as all other text writes it";
  EXPECT_EQ(SIG_CDHTMLEND, r->current_record->signature);

  clearOut();
  r->flags_a |= XMLA_NEWLINES_NL;
  r->current_record = at(0);
  ProcessXMLPassthruHTML(r, 0);
  EXPECT_EQ("<b>a b</b>x\n,&euro;", out()) << "AddNewlines= puts its line end there";
}

TEST_F(BreakTest, PassThroughLeavesTheLastRecordOfTheChain) {
  qxcdkit::RecordBuilder b;
  b.record(qxcdkit::HostImage(SIG_CDHTMLBEGIN, CDHTMLBEGIN_SIZE)).text("kept").text("last");
  load(b);
  ProcessXMLPassthruHTML(r, 0);
  EXPECT_EQ("kept", out());
  EXPECT_EQ(at(2), r->current_record);
}

/* ---- shared rules ---- */

class RulesTest : public RenderFixture {};

TEST_F(RulesTest, HTMLSizeFromPointSize) {
  static const WORD kLimits[6] = {8, 10, 12, 14, 18, 24};
  for (WORD i = 0; i < 6; ++i) r->font_sizes[i] = kLimits[i];
  const struct {
    BYTE points;
    WORD size;
  } cases[] = {{6, 1}, {8, 1}, {9, 2}, {10, 2}, {12, 3}, {14, 4}, {18, 5}, {24, 6}, {25, 7}, {72, 7}};
  for (const auto& c : cases) EXPECT_EQ(c.size, HTMLSizeFromPointSize(r, c.points)) << (int)c.points;
}

TEST_F(RulesTest, BlankParagraphs) {
  EXPECT_EQ(1, OnlySpacesAndTabs(" \t ", 3));
  EXPECT_EQ(1, OnlySpacesAndTabs("", 0));
  EXPECT_EQ(0, OnlySpacesAndTabs(" x", 2));
  qxcdkit::RecordBuilder b;
  b.pabReference(1).text("  \t").color(1, 2, 3).begin(SIG_CDTEXT).text(" ").end(SIG_CDTEXT).paragraph();
  b.pabReference(1).text(" ").graphic().paragraph();
  b.text(" ").text("x");
  load(b);
  EXPECT_EQ(1, OnlySpacesAndTabsToEndOfParagraph(at(0)));
  EXPECT_EQ(0, OnlySpacesAndTabsToEndOfParagraph(at(7))) << "an image is content";
  EXPECT_EQ(0, OnlySpacesAndTabsToEndOfParagraph(at(11)));
  EXPECT_EQ(1, OnlySpacesAndTabsToEndOfParagraph(nullptr));
  EXPECT_EQ(1, EndSignatureMatchesBeginning(SIG_CDV4HOTSPOTBEGIN, SIG_CDV4HOTSPOTEND));
  EXPECT_EQ(1, EndSignatureMatchesBeginning(SIG_CDLAYER, SIG_CDLAYER));
  EXPECT_EQ(0, EndSignatureMatchesBeginning(SIG_CDV4HOTSPOTEND, SIG_CDV4HOTSPOTBEGIN));
}

}  // namespace

}  // namespace render_markup_cursors_test
