/*
 * Checks how the tokenizer cuts a page into text, tags, comments, declarations and server blocks.
 * Most tests open a text on the fixture's lexer, pull tokens until GetToken returns null, and
 * compare each one written out as a line of markup. A token belongs to the caller, who describes
 * it before freeing it and then clears the lexer's own pointer to it. Other tests read the same
 * random page by two routes and ask for equal results. The last group feeds in huge, broken or
 * cut-off input and checks limits and totals.
 */
#include <random>
#include <string>
#include <vector>

#include "tests/html/cleaner/cleaner_fixture.h"

namespace qxcleaner {
namespace cleaner_tokenizer_test {
namespace {

/* One token as a line: "text", <tag a="v" b>, </tag>, <tag/>, and the
 * other kinds by their markup. Attributes in list order. */
std::string describe(_lexer* lexer, _node* t) {
  // A token's start and end are offsets into the lexer's text, so the token has to be described
  // while the lexer is alive. The text may still be null when nothing has been stored yet.
  const std::string span = lexer->text != nullptr ? std::string(lexer->text + t->start, t->end - t->start) : "";
  switch (t->type) {
    case type_text: return "\"" + span + "\"";
    case type_comment: return "<!--" + span + ">";
    case type_doctype: return "<!DOCTYPE " + span + ">";
    case type_pi: return "<?" + span + ">";
    case type_cdata: return "<![CDATA[" + span + "]]>";
    case type_section: return "<![" + span + "]>";
    case type_asp: return "<%" + span + "%>";
    case type_jste: return "<#" + span + "#>";
    case type_php: return "<?" + span + "?>";
    case type_end: return std::string("</") + t->name + ">";
    default: break;
  }
  std::string out = std::string("<") + t->name;
  auto block = [lexer](_node* n) { return std::string(lexer->text + n->start, n->end - n->start); };
  for (_attval* a = t->attributes; a != nullptr; a = a->next) {
    out += ' ';
    // A server block standing among the attributes has no name or value, so the name and value
    // parts below are printed only when they are set.
    if (a->asp_node != nullptr) out += "<%" + block(a->asp_node) + "%>";
    if (a->php_node != nullptr) out += "<?" + block(a->php_node) + "?>";
    if (a->name != nullptr) out += a->name;
    // The stored quote is printed, which shows what the lexer chose: an unquoted value comes out
    // with double quotes.
    if (a->value != nullptr) out += "=" + std::string(1, (char)a->quote) + a->value + std::string(1, (char)a->quote);
  }
  return out + (t->type == type_startend ? "/>" : ">");
}

// Reads inputs through one lexer that lives for the whole test, so its warning counts add up from
// one input to the next. Tests that care about a count take the difference.
class TokenizerTest : public CleanerTest {
 protected:
  /* Opens the input on the lexer. */
  void open(const std::string& input, int encoding = ENC_UTF8) {
    text = input;
    CharEncoding = encoding;
    _instream* s = OpenInputFromText(text.data(), (uint32_t)text.size());
    s->lexer = lexer;
    lexer->in_stream = s;
    // The state is set back because an earlier input may have ended in the middle of a construct.
    lexer->state = state_content;
    streams.push_back(s);
  }
  /* Every token of the input read in one mode, described. */
  std::vector<std::string> tokens(const std::string& input, int mode = mode_mixed, int encoding = ENC_UTF8) {
    open(input, encoding);
    std::vector<std::string> out;
    while (_node* t = GetToken(lexer, mode)) {
      out.push_back(describe(lexer, t));
      FreeNode(t);
      // The lexer still points at the token just freed. Clearing the pointer keeps it from being
      // used again as the current token.
      lexer->token = nullptr;
    }
    return out;
  }
  void TearDown() override {
    // The lexer is detached first, so it holds no pointer to a stream that is freed here.
    lexer->in_stream = nullptr;
    for (_instream* s : streams) MemFree(s);
    CleanerTest::TearDown();
  }
  std::string text;
  std::vector<_instream*> streams;
};

using Tokens = std::vector<std::string>;

// Mixed mode folds a run of white space into one blank and drops it at the end of the input, while
// pre mode keeps blanks and line ends. A blank from a named no-break space does not fold with the
// one after it, so "x&nbsp; y" keeps two. With markup ignored, a start tag and a reference stay as
// written and only an end tag closes the text.
TEST_F(TokenizerTest, WhiteSpaceFollowsTheMode) {
  struct Case {
    const char* input;
    int mode;
    Tokens want;
  } cases[] = {
      {"a\nb", mode_mixed, {"\"a b\""}},
      {"a\nb", mode_pre, {"\"a\nb\""}},
      {"   a", mode_ignore_white, {"\"a\""}},
      {"a  \t b", mode_mixed, {"\"a b\""}},
      {"a  b", mode_pre, {"\"a  b\""}},
      {"&nbsp;<b>", mode_mixed, {"\" \"", "<b>"}},
      {"&nbsp;", mode_mixed, {"\"\""}},
      {"x&nbsp; y", mode_mixed, {"\"x  y\""}},
      {"a <b>", mode_mixed, {"\"a \"", "<b>"}},
      {"a </b>", mode_ignore_white, {"\"a \"", "</b>"}},
      {"a<b>", mode_ignore_markup, {"\"a<b>\""}},
      {"a&amp;b</x>", mode_ignore_markup, {"\"a&amp;b\"", "</x>"}},
      {"x ", mode_mixed, {"\"x\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.want, tokens(c.input, c.mode));
  }
}

// The raw stream passes carriage returns on, so the tokenizer has to deal with them: a pair counts
// as one line end and not as two blanks.
TEST_F(TokenizerTest, LineEndsOfRawTextStandForASpace) {
  EXPECT_EQ(Tokens{"\"a b\""}, tokens("a\r\nb", mode_mixed, ENC_RAW));
  EXPECT_EQ(Tokens{"\"a b\""}, tokens("a\rb", mode_mixed, ENC_RAW));
  EXPECT_EQ(Tokens{"\"a\nb\""}, tokens("a\r\nb", mode_pre, ENC_RAW));
}

// With QuoteAmpersand on, the reference is decoded to a bare "&"; with it off, the text keeps the
// reference as written. A raw parse stores a character as its LMBCS byte, so eacute becomes 0x82.
TEST_F(TokenizerTest, References) {
  QuoteAmpersand = 1;
  EXPECT_EQ(Tokens{"\"a&b\""}, tokens("a&amp;b"));
  QuoteAmpersand = 0;
  EXPECT_EQ(Tokens{"\"a&amp;b\""}, tokens("a&amp;b"));
  EXPECT_EQ(Tokens{"\"\xC2\xA0\""}, tokens("&#160;"));
  EXPECT_EQ((Tokens{"\" \"", "<b>"}), tokens("&#160;<b>", mode_mixed, ENC_RAW));
  EXPECT_EQ(Tokens{"\"\x82\""}, tokens("&eacute;", mode_mixed, ENC_RAW));
  for (const char* input : {"&foo;", "a & b"}) {
    SCOPED_TRACE(input);
    // The lexer's count runs through the whole test, so each input is measured by the difference.
    const int before = lexer->warning_count;
    EXPECT_EQ(Tokens{"\"" + std::string(input) + "\""}, tokens(input));
    EXPECT_EQ(1, lexer->warning_count - before);
  }
}

/* A name without ";" reads as a browser reads it: in text the longest
 * Latin-1 or markup name that begins it, the rest kept as text; in an
 * attribute's value not before "=" (a query's next field) nor before a
 * letter or digit. "<" that opens no markup is text, and what follows it
 * is read as text is ("<<" leaves the second "<" to open markup). */
TEST_F(TokenizerTest, ReferencesAndAnglesOpeningNoMarkupReadAsABrowserReadsThem) {
  QuoteAmpersand = 1;
  struct Case {
    const char* input;
    Tokens expected;
  } cases[] = {
      {"t&lthe", {"\"t<he\""}},
      {"&copyright", {"\"\xC2\xA9right\""}},
      {"&ampx &lt;", {"\"&x <\""}},
      {"&notit", {"\"\xC2\xACit\""}},
      {"<&copyo:p>", {"\"<\xC2\xA9o:p>\""}},
      {"F<</td>/td>", {"\"F<\"", "</td>", "\"/td>\""}},
      {"a<<<b>", {"\"a<<\"", "<b>"}},
      {"&hellipx", {"\"&hellipx\""}},  // no Latin-1 name begins it
      {"&#xZZ;", {"\"&#xZZ;\""}},
      {"<a href=\"?a=1&copy=2&lt3&reg;=4\">",
       {"<a href=\"?a=1&copy=2&lt3\xC2\xAE=4\">"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.expected, tokens(c.input));
  }
}

/* In a title only an end tag is markup: "<!--" and "<b>" are its text. */
TEST_F(TokenizerTest, ATitlesTextEndsOnlyAtAnEndTag) {
  QuoteAmpersand = 1;
  EXPECT_EQ((Tokens{"\"Def<!--s\"", "</title>"}), tokens("Def<!--s</title>", mode_rcdata));
  EXPECT_EQ((Tokens{"\"a<b>c & d\"", "</title>"}), tokens("a<b>c &amp; d</title>", mode_rcdata));
  EXPECT_EQ((Tokens{"\"a<\"", "</title>"}), tokens("a<</title>", mode_rcdata));
}

// The cases follow the tokenizer's small decisions. A slash after an unquoted value belongs to the
// value of a link but closes a br. A line end directly after a start tag is dropped. In a value, a
// line end in src disappears and a run of blanks in alt becomes one. Attributes are listed last
// first, so y comes before x. A "<" followed by a digit or "</" followed by a blank is text.
TEST_F(TokenizerTest, TagsAndAttributes) {
  QuoteAmpersand = 1;
  struct Case {
    const char* input;
    Tokens want;
  } cases[] = {
      {"<p>\nText", {"<p>", "\"Text\""}},
      {"<P CLASS=X>", {"<p class=\"X\">"}},
      {"<a href=x/>", {"<a href=\"x/\">"}},
      {"<br clear=all/>", {"<br clear=\"all\"/>"}},
      {"<br/>", {"<br/>"}},
      {"<img src=\"a\nb\">", {"<img src=\"ab\">"}},
      {"<img alt='a  b'>", {"<img alt='a b'>"}},
      {"<a x=1 y=2>", {"<a y=\"2\" x=\"1\">"}},
      {"<input disabled>", {"<input disabled>"}},
      {"<p a = \"1\" >x</p >", {"<p a=\"1\">", "\"x\"", "</p>"}},
      {"<td nowrap=\"\">", {"<td nowrap=\"\">"}},
      {"<a title=\"x&amp;y\">", {"<a title=\"x&y\">"}},
      {"<a href=<%= url %>>", {"<a href=\"<%= url %>\">"}},
      {"<a <%x%>>", {"<a <%x%>>"}},
      {"<x-y:z>t</x-y:z>", {"<x-y:z>", "\"t\"", "</x-y:z>"}},
      {"a<1>", {"\"a<1>\""}},
      {"a</ b>", {"\"a</ b>\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.want, tokens(c.input));
  }
}

TEST_F(TokenizerTest, TagNamesAreLoweredUnlessXml) {
  EXPECT_EQ(Tokens{"<table>"}, tokens("<TaBlE>"));
  // With XML tags on, the case of attribute names is kept as well as that of the element.
  XmlTags = 1;
  EXPECT_EQ(Tokens{"<TaBlE Id=\"1\">"}, tokens("<TaBlE Id=1>"));
}

TEST_F(TokenizerTest, ElementsNarrowTheVersions) {
  tokens("<frameset>");
  EXPECT_EQ((unsigned)vers_frames, lexer->versions);
  // Each element only takes versions away from the set, so it has to be filled again before the
  // next check.
  lexer->versions = vers_everything;
  const int before = lexer->warning_count;
  tokens("<blink>x</blink><foo>");
  EXPECT_EQ((unsigned)vers_proprietary, lexer->versions);
  EXPECT_EQ(1, lexer->warning_count - before);  // foo is unknown
}

// The list reads a, c, B, the server block, a, b, A. An attribute is reported once when a later
// one in the list has its name, so three a's give two reports and two b's give one.
TEST_F(TokenizerTest, RepeatedAttributesReportAsThePairwiseCheck) {
  open("<p A=1 b=2 a=3 <%x%> B=4 c=5 a=6>");
  _node* p = GetToken(lexer, mode_mixed);
  ASSERT_NE(nullptr, p);
  int before = lexer->warning_count;
  CheckUniqueAttributes(lexer, p);
  const int linear = lexer->warning_count - before;
  before = lexer->warning_count;
  for (_attval* a = p->attributes; a != nullptr; a = a->next) {
    // The server block has no name to compare, so it is left out of the pairwise check.
    if (a->asp_node == nullptr) CheckUniqueAttribute(lexer, p, a);
  }
  EXPECT_EQ(lexer->warning_count - before, linear);
  EXPECT_EQ(3, linear);  // the later a (list order: a=6 first) twice, B once
  FreeNode(p);
  lexer->token = nullptr;
}

// A "<" inside a tag ends the tag there. It is used up in doing so, and the rest, "b>", is read as
// text.
TEST_F(TokenizerTest, StrayMarkupInATagCountsAnError) {
  EXPECT_EQ((Tokens{"<a href=\"x\">", "\"b>\""}), tokens("<a href=\"x\" <b>"));
  EXPECT_EQ(1, lexer->error_count);
}

// Two hyphens inside a comment are not allowed in its text. With fixing on both are replaced, with
// it off only the second, and the first form counts one warning.
TEST_F(TokenizerTest, Comments) {
  FixComments = 1;
  EXPECT_EQ(Tokens{"<!-- a == b -->"}, tokens("<!-- a -- b -->", mode_ignore_white));
  EXPECT_EQ(1, lexer->warning_count);
  EXPECT_EQ(Tokens{"<!-- a == b -->"}, tokens("<!-- a -- b -->", mode_mixed));
  FixComments = 0;
  EXPECT_EQ(Tokens{"<!-- a -= b -->"}, tokens("<!-- a -- b -->"));
  EXPECT_EQ((Tokens{"\"x\"", "<!--c-->", "\"y\""}), tokens("x<!--c-->y"));
  EXPECT_EQ(Tokens{"<!---->"}, tokens("<!---->"));
}

TEST_F(TokenizerTest, CommentNotesTheLineBreakAfterIt) {
  open("<!--c-->\nx");
  _node* comment = GetToken(lexer, mode_ignore_white);
  ASSERT_NE(nullptr, comment);
  EXPECT_EQ(1, comment->line_break_after);
  FreeNode(comment);
}

// A doctype is kept with its runs of blanks folded, while other declarations leave no token at
// all, so reading goes on at the text behind them.
TEST_F(TokenizerTest, DeclarationsSectionsAndServerBlocks) {
  struct Case {
    const char* input;
    Tokens want;
  } cases[] = {
      {"<!DOCTYPE   html  PUBLIC \"x\">", {"<!DOCTYPE html PUBLIC \"x\">"}},
      {"a<!DOCTYPE html>", {"\"a\"", "<!DOCTYPE html>"}},
      {"<!ELEMENT x>y", {"\"y\""}},
      {"<!>y", {"\"y\""}},
      {"<?xml version=\"1.0\"?>", {"<?xml version=\"1.0\"?>"}},
      {"<?php echo 1; ?>", {"<?php echo 1; ?>"}},
      {"<![CDATA[a<b]]>", {"<![CDATA[a<b]]>"}},
      {"<![CDATA[a]]b]]>", {"<![CDATA[a]b]]>"}},
      {"<![if !IE]>x<![endif]>", {"<![if !IE]>", "\"x\"", "<![endif]>"}},
      {"<% a %>", {"<% a %>"}},
      {"<# a #>", {"<# a #>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.want, tokens(c.input));
  }
}

// In XML mode a ">" alone does not end an instruction, and neither does a "?" without ">" after
// it. Without the mode the first ">" ends it and the rest is text.
TEST_F(TokenizerTest, XmlInstructionsEndOnlyAtQuestionMark) {
  XmlPIs = 1;
  EXPECT_EQ(Tokens{"<?a > b?>"}, tokens("<?a > b?>"));
  // The literal is split in two because "?", "?" and ">" in a row form a trigraph, which a
  // compiler that honours trigraphs would replace by a brace.
  EXPECT_EQ(Tokens{"<?a ?b?" "?>"}, tokens("<?a ?b?" "?>"));
  XmlPIs = 0;
  EXPECT_EQ((Tokens{"<?a >", "\" b?>\""}), tokens("<?a > b?>"));
}

// What is cut off is treated by its kind: a start tag, an open value and a comment still give a
// token, while an end tag, a doctype, a CDATA section and server blocks are dropped.
TEST_F(TokenizerTest, TheEndOfTheInput) {
  struct Case {
    const char* input;
    Tokens want;
  } cases[] = {
      // A "<" or "</" the input ends after is text, with the text before it.
      {"text</", {"\"text</\""}},
      {"text<", {"\"text<\""}},
      {"<", {"\"<\""}},
      {"<p", {"<p>"}},
      {"<a href=\"x", {"<a href=\"x\">"}},
      {"</p", {}},
      {"<!-- open", {"<!-- open>"}},
      {"<!DOCTYPE html", {}},
      {"<![CDATA[x", {}},
      {"<?php x", {}},
      {"<%x", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.want, tokens(c.input));
  }
}

TEST_F(TokenizerTest, ServerBlocksAmongAttributesGoWithTheirAttribute) {
  open("<a <%x%> <?y?>>");
  _node* a = GetToken(lexer, mode_mixed);
  ASSERT_NE(nullptr, a);
  _attval* copy = DupAttrs(a->attributes);
  ASSERT_NE(nullptr, copy);
  // The copy must have a node of its own for the block, with the same range of text. A shared
  // pointer would be freed by both lists.
  EXPECT_NE(a->attributes->php_node, copy->php_node);
  EXPECT_EQ(a->attributes->php_node->end, copy->php_node->end);
  FreeNode(a);  // each list frees its own blocks: no leak, no double free
  for (_attval* next; copy != nullptr; copy = next) {
    // The next link is read before the attribute holding it is freed.
    next = copy->next;
    FreeAttribute(copy);
  }
}

TEST_F(TokenizerTest, PushedBackTokenComesAgain) {
  open("<p>x");
  _node* p = GetToken(lexer, mode_mixed);
  UngetToken(lexer);
  // The same node comes back, not a copy of it, so it is freed only after this second reading.
  EXPECT_EQ(p, GetToken(lexer, mode_mixed));
  FreeNode(p);
  _node* x = GetToken(lexer, mode_mixed);
  ASSERT_NE(nullptr, x);
  EXPECT_EQ((unsigned)type_text, x->type);
  FreeNode(x);
  EXPECT_EQ(nullptr, GetToken(lexer, mode_mixed));
}

/* Text in memory is taken into the lexer's text in runs while there is room
 * for them: read into room reserved for the whole input at once, or into a
 * text that grows as it comes, every page gives the same tokens. */
TEST_F(TokenizerTest, ATextsRoomReservedOrGrownGivesTheSameTokens) {
  // The zero byte needs the string constructor with a count, since a literal would end at it and
  // give an empty piece.
  static const std::string kPieces[] = {"<p class=x>", "</p>", "plain", "words.", " ", "  ", "\t", "&amp;", "&#233;",
                                        "&bogus", "\xC3\xA9", "<!-- c -->", "<b>", "</b>", "\n", "\r\n",
                                        std::string(1, '\0'), "<", "x&y", "<script>a<b</script>", "\xE2\x82",
                                        "<a href='u v'>", "\xFF", "<pre>", "</pre>", "1<2"};
  std::mt19937 random(11);
  for (int round = 0; round < 30; ++round) {
    std::string page;
    const size_t pieces = 2000 + random() % 6000;
    for (size_t i = 0; i < pieces; ++i) page += kPieces[random() % (sizeof kPieces / sizeof *kPieces)];
    SCOPED_TRACE(testing::Message() << "round " << round << ", " << page.size() << " bytes");
    std::vector<std::string> read[2];
    for (int reserved = 0; reserved < 2; ++reserved) {
      CharEncoding = ENC_UTF8;
      _instream* s = OpenInputFromText(page.data(), (uint32_t)page.size());
      _lexer* own = NewLexer(s);
      ASSERT_NE(nullptr, own);
      s->lexer = own;
      own->state = state_content;
      if (reserved) {
        ReserveLexerText(own, page.size() + 1);
        ASSERT_NE(nullptr, own->text);
      }
      // Every seventh token is read in pre mode. The count starts again for each of the two
      // readings, so both change mode at the same tokens.
      for (int mode = 0; _node* t = GetToken(own, (mode++ % 7) == 6 ? mode_pre : mode_mixed);) {
        read[reserved].push_back(describe(own, t));
        FreeNode(t);
        own->token = nullptr;
      }
      // The stream is detached before the lexer is freed and then released by itself, so each
      // object is freed once.
      own->in_stream = nullptr;
      FreeLexer(own);
      MemFree(s);
    }
    // A reading that stopped early in both ways would also compare equal, so a minimum number of
    // tokens is required.
    ASSERT_GT(read[0].size(), 100u);
    ASSERT_TRUE(read[0] == read[1]);
  }
}

/* Text in memory is read in runs (text across single spaces, tag and
 * attribute names, attribute values); a file is read a character at a time.
 * Over random pages, in every mode and with the switches the runs ask, both
 * give the same tokens, at the same places, with the same reports. */
TEST_F(TokenizerTest, RunsReadFromMemoryGiveWhatTheFileGives) {
  static const std::string kPieces[] = {
      "plain", "Words.", " ", "  ", "a b c", " x ", "\t", "\n", "\r\n", "\r", "&amp;", "&#233;", "&bogus", "x&y",
      "&#x41;", "&##65;", "&a#b;", "&nbsp;", "&#32;", "&;",
      "\xC3\xA9", "\xE2\x82", "\xFF", std::string(1, '\0'), "<", "1<2", "<b>", "</b>", "</B >", "</p foo>",
      "<P Class=X>", "<DIV Style=\"Color: Red;  font-size:12pt\">", "<a href='u  v' TITLE=\"A\tB\">",
      "<a href=http://x/y?a=1&b=2>", "<img src=a.gif alt=\"x &lt; y\" />", "<br/>", "<p a=b/>", "<a href=x/>",
      "<p a='\"'>", "<q a=\"'\">", "<p a=\" lead  trail \">", "<p a=\"x\\\ny\">", "<p a=\"<b>\">", "<p a=x\"y>",
      "<x-y:z a.b-c=1 D_E>", "<p title=\"a\nb\r\nc\">", "<p a = 'q' >", "<p a=\"&amp;&lt\">", "<p a=\"\">",
      "<p a='\xC3\xA9 \xFF'>", "<p =x>", "<p a<b>", "<p a=\"v\" b='w' c=u d>", "<!-- c -->", "<!--a--b-->",
      "<!--a b-->", "<pre>", "</pre>", "<script>a<b</script>", "<?php echo 1 ?>", "<% x %>", "<![CDATA[ a ]]>",
      "<!DOCTYPE html>", "<p a=\"very long value with many words in it, to be taken at once\">",
      "averyveryverylongwordthatrunsonandonandonwithoutanyspaceinsideitatallreally"};
  struct Setting {
    int xml_tags, literal, fix_comments;
  } settings[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 0}};
  const int modes[] = {mode_mixed, mode_pre, mode_ignore_white, mode_ignore_markup};
  struct Restore {
    // These two switches are saved when the object is made and put back by its destructor, which
    // also runs when a failed assertion leaves the test early.
    int literal = LiteralAttribs, fix = FixComments;
    ~Restore() { LiteralAttribs = literal, FixComments = fix; }
  } restore;
  std::mt19937 random(29);
  for (int round = 0; round < 36; ++round) {
    std::string page;
    const size_t pieces = 500 + random() % 4000;
    for (size_t i = 0; i < pieces; ++i) page += kPieces[random() % (sizeof kPieces / sizeof *kPieces)];
    // The round modulo 3 picks the switches and modulo 2 decides whether room is reserved, so any
    // six rounds in a row cover each pairing.
    const Setting set = settings[round % 3];
    XmlTags = set.xml_tags;
    LiteralAttribs = set.literal;
    FixComments = set.fix_comments;
    SCOPED_TRACE(testing::Message() << "round " << round << ", " << page.size() << " bytes");
    std::vector<std::string> read[2];
    for (int from_file = 0; from_file < 2; ++from_file) {
      CharEncoding = ENC_UTF8;
      FILE* file = nullptr;
      _instream* s = nullptr;
      if (from_file) {
        file = tmpfile();
        ASSERT_NE(nullptr, file);
        ASSERT_EQ(page.size(), fwrite(page.data(), 1, page.size(), file));
        rewind(file);
        s = OpenInput(file);
      } else {
        s = OpenInputFromText(page.data(), (uint32_t)page.size());
      }
      _lexer* own = NewLexer(s);
      ASSERT_NE(nullptr, own);
      s->lexer = own;
      own->state = state_content;
      // Half the pages read into a text that grows as it comes: runs end
      // where the room does.
      if (round % 2) ReserveLexerText(own, page.size() + 1);
      for (int n = 0;; ++n) {
        if (n % 5 == 4) own->space_owed = 1;  // the tree builder owes a space now and then
        // The mode changes after every three tokens: calls 0 to 2 read mixed, 3 to 5 pre, and
        // after 12 calls it starts over. Modes therefore switch in the middle of elements, where
        // runs and single characters are most likely to part ways.
        _node* t = GetToken(own, modes[(n / 3) % 4]);
        if (t == nullptr) break;
        // Besides the token, the line records where it started, where the stream stands after it
        // and whether white space came before. A run that miscounts columns is caught even when
        // its text is right.
        read[from_file].push_back(describe(own, t) + " @" + std::to_string(own->token_line) + ":" +
                                  std::to_string(own->token_column) + " " + std::to_string(s->curline) + ":" +
                                  std::to_string(s->curcol) + " w" + std::to_string(own->after_white));
        FreeNode(t);
        own->token = nullptr;
      }
      // The last entry holds the totals, so a report that is lost or doubled shows up although the
      // tokens agree.
      read[from_file].push_back("reports " + std::to_string(own->warning_count) + " " +
                                std::to_string(own->error_count) + " read " + std::to_string(s->chars_read));
      own->in_stream = nullptr;
      FreeLexer(own);
      MemFree(s);
      if (file != nullptr) fclose(file);
    }
    ASSERT_GT(read[0].size(), 50u);
    // The sizes are compared first, because the loop below uses one index for both lists.
    ASSERT_EQ(read[1].size(), read[0].size());
    for (size_t i = 0; i < read[0].size(); ++i) ASSERT_EQ(read[1][i], read[0][i]) << "token " << i;
  }
}

/* A tag's first letter read after "<" or "</" starts the tag's name at
 * once when no text comes before it, and is read again after the text
 * otherwise: either way the tokens, the places they start and the stream's
 * place after each stay as they were. */
TEST_F(TokenizerTest, TagsStartAtTheirPlaceWithOrWithoutTextBefore) {
  // The expected text gives each token, the line and column where it starts, and after ">" the
  // place of the stream once it is read. In "x<p>" the letter is put back after the text, so the
  // stream stands at column 3 and the tag starts there. In "x</p>" the whole opening is put back,
  // to column 2. A tab at column 10 moves to the stop at 13, and the "<" behind it makes 14.
  struct Case {
    const char* input;
    int mode;
    const char* expected;
  } cases[] = {
      {"<p>x", mode_mixed,
       "<p>@1:1>1:4 \"x\"@1:4>1:5"},
      {"x<p>", mode_mixed,
       "\"x\"@1:1>1:3 <p>@1:3>1:5"},
      {"</p>", mode_mixed,
       "</p>@1:1>1:5"},
      {"x</p>", mode_mixed,
       "\"x\"@1:1>1:2 </p>@1:2>1:6"},
      {"a\n<B>c</B >\n</p foo>", mode_mixed,
       "\"a \"@1:1>2:2 <b>@2:2>2:4 \"c\"@2:4>2:5 </b>@2:5>2:10 \" \"@2:10>3:1 </p>@3:1>3:9"},
      {"<p><b>\n\n</b></p>", mode_ignore_white,
       "<p>@1:1>1:4 <b>@1:4>2:1 </b>@2:1>3:5 </p>@3:5>3:9"},
      {"  x  </i>\t<i>", mode_pre,
       "\"  x  \"@1:1>1:6 </i>@1:6>1:10 \"   \"@1:10>1:14 <i>@1:14>1:16"},
      {" \n </em><em>", mode_ignore_white,
       "</em>@2:2>2:7 <em>@2:7>2:11"},
      {"<a\nhref=x>y</a\n>", mode_mixed,
       "<a href=\"x\">@1:1>2:8 \"y\"@2:8>2:9 </a>@2:9>3:2"},
  };
  for (const Case& c : cases) {
    open(c.input);
    std::string got;
    while (_node* t = GetToken(lexer, c.mode)) {
      if (!got.empty()) got += ' ';
      got += describe(lexer, t) + "@" + std::to_string(lexer->token_line) + ":" +
             std::to_string(lexer->token_column) + ">" + std::to_string(lexer->in_stream->curline) + ":" +
             std::to_string(lexer->in_stream->curcol);
      FreeNode(t);
      lexer->token = nullptr;
    }
    EXPECT_EQ(c.expected, got) << c.input;
  }
}

// The round number says which allocation fails, so the failure moves step by step through the
// reading of one page.
TEST_F(TokenizerTest, AFailedAllocationEndsTheInput) {
  for (long n = 1; n <= 12; ++n) {
    SCOPED_TRACE(n);
    open("<p class=x>some text<!--c--><b>bold</b>");
    // The failure is set up only after the stream is open, so that it strikes inside the tokenizer
    // and not in the preparation.
    markweave_fail_allocation = n;
    int count = 0;
    while (_node* t = GetToken(lexer, mode_mixed)) {
      FreeNode(t);
      lexer->token = nullptr;
      ++count;
    }
    // The complete page has six tokens: p, its text, the comment, b, "bold" and the end of b. A
    // failure may shorten the list but must not add to it.
    EXPECT_LE(count, 6);
    if (markweave_out_of_memory) {
      // Once memory has run out the lexer has to stay at its end, or a caller's loop might never
      // finish.
      EXPECT_EQ(nullptr, GetToken(lexer, mode_mixed));
    }
    // Both globals are cleared, since they would otherwise carry the failure into the next round
    // and into the tear-down.
    markweave_out_of_memory = 0;
    markweave_fail_allocation = 0;
  }
}

}  // namespace
}  // namespace cleaner_tokenizer_test
}  // namespace qxcleaner

namespace qxcleaner {
namespace cleaner_tokenizer_test {
namespace {

// Feeds in inputs too large or too broken to spell out token by token, and so compares totals. The
// letter x serves as a marker: counting it in text tokens shows whether the content after the
// difficult part was still reached.
class HostileTokenTest : public TokenizerTest {
 protected:
  struct Totals {
    long tokens = 0;
    long xs = 0;           /* "x" bytes in text tokens */
    long attributes = 0;   /* attributes of the last element */
  };
  /* Reads every token of the input, counting what it keeps. */
  Totals readAll(const std::string& input, int mode = mode_mixed, int encoding = ENC_UTF8) {
    open(input, encoding);
    Totals t;
    while (_node* token = GetToken(lexer, mode)) {
      ++t.tokens;
      // A token's range must stay within the text stored so far, and this is checked for every
      // input of this group.
      EXPECT_LE(token->end, lexer->text_size);
      if (token->type == type_text) {
        for (uint32_t i = token->start; i < token->end; ++i) t.xs += lexer->text[i] == 'x';
      }
      if (token->type == type_start || token->type == type_startend) {
        // The count starts over at each element, so the total returned is that of the last one and
        // not a sum.
        t.attributes = 0;
        for (_attval* a = token->attributes; a != nullptr; a = a->next) ++t.attributes;
      }
      FreeNode(token);
      lexer->token = nullptr;
    }
    return t;
  }
  static std::string repeat(const std::string& piece, size_t times) {
    std::string out;
    // The size is known beforehand, so inputs of several megabytes are built without repeated
    // copying.
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
  }
};

// The names all differ, so the repeated-attribute rule plays no part. Attributes over the limit
// are dropped with a warning each, and reading goes on, which the x after the tag proves.
TEST_F(HostileTokenTest, AnElementKeepsABoundedNumberOfAttributes) {
  std::string tag = "<p";
  for (int i = 0; i < 100000; ++i) tag += " a" + std::to_string(i) + "=v";
  tag += ">x";
  const Totals t = readAll(tag);
  EXPECT_EQ(QX_CLEANER_MAX_ATTRIBUTES, t.attributes);
  EXPECT_EQ(1, t.xs);
  EXPECT_GE(lexer->warning_count, 100000 - QX_CLEANER_MAX_ATTRIBUTES);
}

TEST_F(HostileTokenTest, ManyReferencesAndAngleBracketsReadAsText) {
  Totals t = readAll(repeat("&", 1000000) + "x");
  EXPECT_EQ(1, t.xs);
  EXPECT_GE(lexer->warning_count, 1000000);
  // None of these brackets opens a tag, since the last one is followed by a blank. Four million of
  // them have to be taken as text without going back over what was read.
  t = readAll(repeat("<", 4 << 20) + " x");
  EXPECT_EQ(1, t.xs);
  t = readAll(repeat("<", 4 << 20) + "x>x");  // the last "<" opens a tag
  // The first x is the name of the tag and so is not in a text token; only the one after it
  // counts.
  EXPECT_EQ(1, t.xs);
  t = readAll(repeat("<!", 100000) + "x");
  EXPECT_EQ(0, t.xs);  // "<!<!...x" is one declaration that the end cuts off
}

TEST_F(HostileTokenTest, BadNumbersAndBytesKeepTheirText) {
  struct Case {
    std::string input;
    int encoding;
  } cases[] = {
      {"&#99999999999999999999;x", ENC_UTF8},
      {"&#xD800;x", ENC_UTF8},
      {"&#x110000;x", ENC_UTF8},
      {"&#xD800;x", ENC_RAW},
      {"&#x1F600;x", ENC_RAW},
      {"\xC3x\xE2\x82x\xF8\x88\x80\x80\x80x\xFF\xFEx", ENC_UTF8},
      {std::string("a\0<p\0>x\0", 8), ENC_UTF8},
      {std::string("a\0<p\0>x\0", 8), ENC_RAW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Totals t = readAll(c.input, mode_mixed, c.encoding);
    // The bound is a minimum because a number that is not decoded may stay as text and bring an x
    // of its own.
    EXPECT_GE(t.xs, 1);
  }
}

// No particular tokens are asked for: the inputs must only come to an end in each mode, with every
// range inside the text, which readAll checks.
TEST_F(HostileTokenTest, ConstructsCutOffByTheEndOfTheInput) {
  const char* inputs[] = {"<!-- x", "<![CDATA[x", "<p title=\"x", "<p title='x", "<p title=x", "<?x",
                          "<%x", "<#x", "<![x", "<!DOCTYPE x", "<p <", "<p <%", "<p =", "<p a=<%x",
                          "<p a=\"x\\", "</p x", "<", "&#", "&#x", "<!-", "<!--->", "<![CDATA[]]"};
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    for (int mode : {mode_ignore_white, mode_mixed, mode_pre, mode_ignore_markup}) readAll(input, mode);
  }
}

// A value of a mebibyte must remain one attribute, and a comment with 100000 pairs of hyphens one
// token, not one that ends at the first pair.
TEST_F(HostileTokenTest, HugeValuesAndCommentsAreKept) {
  const std::string style(1 << 20, 'x');
  Totals t = readAll("<font style=\"" + style + "\">");
  EXPECT_EQ(1, t.attributes);
  t = readAll("<!--" + repeat("-- x ", 100000) + "-->");
  EXPECT_EQ(1, t.tokens);
}

}  // namespace
}  // namespace cleaner_tokenizer_test
}  // namespace qxcleaner
