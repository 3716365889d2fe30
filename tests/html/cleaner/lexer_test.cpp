/*
 * Exercises the tokenizer's parts without a whole parse: character references, token constructors,
 * attribute name and script type checks, and the raw content of script and style. The helpers put
 * a stream over a string kept in the fixture, link it to the lexer in both directions, call one
 * function and cut its result out of the lexer's text buffer. Buffer and warning count go on
 * growing within a test, so results are measured from a remembered start and warnings as
 * differences where several inputs share a lexer.
 */
#include <string>
#include <vector>

#include "tests/html/cleaner/cleaner_fixture.h"

namespace qxcleaner {
namespace cleaner_lexer_test {
namespace {

// Feeds ParseEntity one reference at a time. The streams stay alive until TearDown, so a test can
// still look at what was left unread.
class ReferenceTest : public CleanerTest {
 protected:
  /* Reads the reference "&" + rest from a stream in an encoding; the buffer
   * afterwards, and what the stream still holds. */
  std::string resolve(const std::string& rest, int encoding, int mode = mode_mixed) {
    // Kept in the fixture so that the characters are still there when left() reads on after this
    // call has returned.
    text = rest;
    // The encoding is a global switch, not an argument of ParseEntity, so it must be set before
    // the reference is read.
    CharEncoding = encoding;
    _instream* s = OpenInputFromText(text.data(), (uint32_t)text.size());
    s->lexer = lexer;
    lexer->in_stream = s;
    streams.push_back(s);
    // Text of earlier calls stays in the buffer; only what is added from here on belongs to this
    // reference.
    const uint32_t begin = lexer->text_size;
    // ParseEntity expects the ampersand to be in the buffer already and the stream to stand just
    // behind it, which is why the callers' strings leave it out.
    AddCharToLexer(lexer, '&');
    ParseEntity(lexer, mode, true);
    return std::string(lexer->text + begin, lexer->text_size - begin);
  }
  // Drains the stream, so a second call would give an empty string.
  std::string left() {
    std::string out;
    for (int c; (c = ReadChar(lexer->in_stream)) != -1;) out += (char)c;
    return out;
  }
  // The lexer is detached before its streams are freed, so the base class does not release a lexer
  // that points at freed memory.
  void TearDown() override {
    lexer->in_stream = nullptr;
    for (_instream* s : streams) MemFree(s);
    CleanerTest::TearDown();
  }
  std::string text;
  std::vector<_instream*> streams;
};

// The same reference depends on encoding and mode: eacute is the single byte 0x82 in raw but two
// bytes in UTF-8, and code 160 keeps its two bytes only in UTF-8 outside preformatted text. A
// number without its semicolon still resolves, with a warning. Unknown names, surrogates such as
// D800 and codes above 10FFFF stay as written and warn once.
TEST_F(ReferenceTest, NamedAndNumberedReferences) {
  struct Case {
    const char* rest;
    int encoding;
    int mode;
    std::string want;
    int warnings;
  } cases[] = {
      {"nbsp;", ENC_UTF8, mode_mixed, " ", 0},
      {"#160;", ENC_UTF8, mode_mixed, "\xC2\xA0", 0},
      {"#160;", ENC_UTF8, mode_pre, " ", 0},
      {"#160;", ENC_RAW, mode_mixed, " ", 0},
      {"#160;", ENC_LATIN1, mode_mixed, " ", 0},
      {"eacute;", ENC_RAW, mode_mixed, "\x82", 0},
      {"eacute;", ENC_UTF8, mode_mixed, "\xC3\xA9", 0},
      {"#x41;", ENC_UTF8, mode_mixed, "A", 0},
      {"#65", ENC_UTF8, mode_mixed, "A", 1},
      {"foo;", ENC_UTF8, mode_mixed, "&foo;", 1},
      {" b", ENC_UTF8, mode_mixed, "&", 1},
      {"#99999999999999999999;", ENC_UTF8, mode_mixed, "&#99999999999999999999;", 1},
      {"#xD800;", ENC_UTF8, mode_mixed, "&#xD800;", 1},
      {"#x110000;", ENC_UTF8, mode_mixed, "&#x110000;", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rest);
    const int before = lexer->warning_count;
    EXPECT_EQ(c.want, resolve(c.rest, c.encoding, c.mode));
    EXPECT_EQ(c.warnings, lexer->warning_count - before);
  }
}

// With the switch on, the reference resolves to a bare ampersand in the buffer; with it off, all
// five characters are kept.
TEST_F(ReferenceTest, AmpersandKeptEscapedUnlessQuoted) {
  QuoteAmpersand = 1;
  EXPECT_EQ("&", resolve("amp;", ENC_UTF8));
  QuoteAmpersand = 0;
  EXPECT_EQ("&amp;", resolve("amp;", ENC_UTF8));
}

// The semicolon belongs to the reference and is consumed, so reading goes on at the x.
TEST_F(ReferenceTest, SpaceReferenceMarksTheStream) {
  EXPECT_EQ(" ", resolve("nbsp;x", ENC_UTF8));
  EXPECT_EQ(1, lexer->in_stream->space_entity_seen);
  EXPECT_EQ("x", left());
}

// With after_white set, a no-break space adds nothing in mixed mode, but preformatted text keeps
// it as a space.
TEST_F(ReferenceTest, NbspAfterWhiteIsDroppedOnNarrowStreams) {
  lexer->after_white = 1;
  EXPECT_EQ("", resolve("#160;", ENC_LATIN1));
  EXPECT_EQ(" ", resolve("#160;", ENC_LATIN1, mode_pre));
}

// The character that ends the name goes back to the stream; were it swallowed, the tag after the
// name would lose its opening bracket.
TEST_F(ReferenceTest, ReferenceEndsAtTheFirstOtherCharacter) {
  EXPECT_EQ("&foo", resolve("foo<b>", ENC_UTF8));
  EXPECT_EQ("<b>", left());
}

// The exact bytes are left open. What counts is that the code gives one character of at most six
// bytes, none of which could be read as the start of a tag or of another reference.
TEST_F(ReferenceTest, RawCodeBeyondTheFirstPlaneIsOneCharacter) {
  const std::string out = resolve("#x1F600;", ENC_RAW);
  EXPECT_FALSE(out.empty());
  EXPECT_LE(out.size(), 6u);
  EXPECT_EQ(std::string::npos, out.find('<'));
  EXPECT_EQ(std::string::npos, out.find('&'));
}

// A hundred thousand nines exceed any integer type; the value must not wrap round into a valid
// code, so the text has to come back unchanged.
TEST_F(ReferenceTest, LongNamesAndNumbersDoNotOverflow) {
  const std::string name(100000, 'a');
  EXPECT_EQ("&" + name + ";", resolve(name + ";", ENC_UTF8));
  const std::string digits = "#" + std::string(100000, '9') + ";";
  EXPECT_EQ("&" + digits, resolve(digits, ENC_UTF8));
}

// The reference ends at the first space, so only the ampersand that resolve adds is reported; the
// thousand in the stream are still unread.
TEST_F(ReferenceTest, ManyLoneAmpersandsEachCountOnce) {
  std::string rest;
  for (int i = 0; i < 1000; ++i) rest += " &";
  const int before = lexer->warning_count;
  resolve(rest, ENC_UTF8);
  EXPECT_EQ(1, lexer->warning_count - before);
}

class TokenPieceTest : public CleanerTest {};

TEST_F(TokenPieceTest, TagTokenNamesItsSpanAndFindsTheTag) {
  AddStringLiteral(lexer, "xxtable");
  // In "xxtable" the positions 2 up to but not including 7 cover "table"; the end is exclusive.
  lexer->token_start = 2;
  lexer->token_end = 7;
  _node* tag = TagToken(lexer, type_start);
  ASSERT_NE(nullptr, tag);
  EXPECT_STREQ("table", tag->name);
  EXPECT_EQ(tag_table, tag->tag);
  // A tag's name is copied out of the buffer, so its own text span is empty: start and end are
  // both 2. The text token below does span 2 to 7.
  EXPECT_EQ(2u, tag->start);
  EXPECT_EQ(2u, tag->end);
  FreeNode(tag);

  _node* text = TextToken(lexer);
  EXPECT_EQ((unsigned)type_text, text->type);
  EXPECT_EQ(7u, text->end);
  FreeNode(text);

  _node* inferred = InferredTag(lexer, "tr");
  EXPECT_EQ(1, inferred->implicit);
  EXPECT_EQ(tag_tr, inferred->tag);
  FreeNode(inferred);
}

// The variable is a countdown, and 1 makes the next allocation fail. The first call uses it up, so
// it is set again for the second.
TEST_F(TokenPieceTest, ConstructorsReportAFailedAllocation) {
  markweave_fail_allocation = 1;
  EXPECT_EQ(nullptr, CommentToken(lexer));
  markweave_fail_allocation = 1;
  EXPECT_EQ(nullptr, InferredTag(lexer, "p"));
}

// A script without a type counts as JavaScript, and neither the attribute's name nor its value is
// matched by case.
TEST_F(TokenPieceTest, AttributeNamesAndScriptTypes) {
  EXPECT_EQ(1, IsValidAttrName("data-x.y"));
  EXPECT_EQ(0, IsValidAttrName("1x"));
  EXPECT_EQ(0, IsValidAttrName("a\"b"));
  EXPECT_EQ(0, IsValidAttrName(""));

  _node* script = element("script");
  EXPECT_EQ(1, IsJavaScript(script));
  AddAttribute(script, "TYPE", "text/JavaScript");
  EXPECT_EQ(1, IsJavaScript(script));
  FreeNode(script);
  script = element("script");
  AddAttribute(script, "type", "text/vbscript");
  EXPECT_EQ(0, IsJavaScript(script));
  FreeNode(script);
}

}  // namespace
}  // namespace cleaner_lexer_test
}  // namespace qxcleaner

namespace qxcleaner {
namespace cleaner_lexer_test {
namespace {

class ScriptContentTest : public CleanerTest {
 protected:
  /* The content GetCDATA reads for a container, or "(none)". */
  std::string read(const char* name, const std::string& input, const char* type = nullptr) {
    text = input;
    CharEncoding = ENC_UTF8;
    MemFree(stream);  // the stream of an earlier read
    stream = OpenInputFromText(text.data(), (uint32_t)text.size());
    stream->lexer = lexer;
    lexer->in_stream = stream;
    _node* container = element(name);
    if (type != nullptr) AddAttribute(container, "type", type);
    _node* node = GetCDATA(lexer, container);
    // The node holds only offsets into the lexer's text, so the content is copied out here. An
    // empty container yields no node at all.
    std::string out = node == nullptr ? "(none)" : std::string(lexer->text + node->start, node->end - node->start);
    FreeNode(node);
    // Cleared so that the lexer keeps no pointer to the node just freed.
    lexer->token = nullptr;
    FreeNode(container);
    return out;
  }
  void TearDown() override {
    lexer->in_stream = nullptr;
    MemFree(stream);
    CleanerTest::TearDown();
  }
  std::string text;
  _instream* stream = nullptr;
};

// The end tag matches in either case and is not part of the content; with nothing before it there
// is no node.
TEST_F(ScriptContentTest, ContentUpToItsOwnEndTag) {
  EXPECT_EQ("if (a<b) {}", read("script", "if (a<b) {}</script>x"));
  EXPECT_EQ(0, lexer->warning_count);
  EXPECT_EQ("x", read("style", "x</STYLE>"));
  EXPECT_EQ("(none)", read("script", "</script>"));
}

// Only the container's full name ends the content: "</scriptx" runs on past it and "</scr" breaks
// off early, so both stay as text.
TEST_F(ScriptContentTest, EndTagsOfOthersStayAsTheyStand) {
  EXPECT_EQ("x = '</b>';", read("script", "x = '</b>';</script>"));
  EXPECT_GE(lexer->warning_count, 1);
  EXPECT_EQ("x = '</b>';", read("script", "x = '</b>';</script>", "text/vbscript"));
  EXPECT_EQ("a</scriptx>b", read("script", "a</scriptx>b</script>"));
  EXPECT_EQ("a</scr", read("script", "a</scr</script>"));
}

TEST_F(ScriptContentTest, OwnEndTagEndsItWithWhiteSpaceOrSlash) {
  EXPECT_EQ("a", read("script", "a</script >b"));
  EXPECT_EQ("a", read("script", "a</SCRIPT\ttype=x>b"));
  EXPECT_EQ("a", read("style", "a</style/>b"));
}

/* Script and style text is kept byte for byte: comments and "<!" are the
 * script's own text, and an unclosed comment does not reach past the end
 * tag. */
TEST_F(ScriptContentTest, CommentsAndDeclarationsAreKeptAsText) {
  // In the second row the comment is still open at the end tag, yet the content stops there with
  // "<!--a", and "b-->" is left in the stream.
  const struct {
    const char* name;
    const char* input;
    const char* content;
  } cases[] = {
      {"script", "<!--x--></script>", "<!--x-->"},
      {"script", "<!--a</script>b-->", "<!--a"},
      {"script", "var u = \"a<!--b\";</script><p>Body", "var u = \"a<!--b\";"},
      {"style", "<!-- p{color:red} </style><p>x", "<!-- p{color:red} "},
      {"script", "a<!b</script>", "a<!b"},
      {"script", "<!x</script>", "<!x"},
      {"script", "s = \"<!DOCTYPE html>\"</script>", "s = \"<!DOCTYPE html>\""},
      {"script", "<![CDATA[ x ]]></script>", "<![CDATA[ x ]]>"},
      {"script", "a<!-b</script>", "a<!-b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.content, read(c.name, c.input));
  }
}

// Input that stops before the end tag must give a warning, wherever the cut falls, even in the
// middle of the tag's name.
TEST_F(ScriptContentTest, CutOffInputEndsTheContent) {
  for (const char* input : {"a", "<!--never", "a<", "x</scr"}) {
    SCOPED_TRACE(input);
    const int before = lexer->warning_count;
    read("script", input);
    EXPECT_GE(lexer->warning_count - before, 1);
  }
  // What was read before the cut is still returned as content.
  EXPECT_EQ("<!--x", read("script", "<!--x"));
}

}  // namespace
}  // namespace cleaner_lexer_test
}  // namespace qxcleaner
