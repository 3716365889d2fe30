/*
 * Tests of the printers: lines and wrapping, escaping by encoding, tags and
 * attributes, the text inserted after the body start tag, the HTML layout
 * and the slide show.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "support/test_env.h"
#include "tests/html/cleaner/pass_fixture.h"

namespace qxcleaner {
namespace cleaner_pprint_test {
namespace {

class PrinterTest : public PassTest {
 protected:
  // The mode is passed to the printer as given, and 0 is plain text. afterBody is the text to
  // insert after the body start tag.
  std::string xml(_node* node, unsigned mode = 0, char* afterBody = nullptr) {
    return printed(PPrintXMLTree, parser, node, mode, afterBody);
  }
  std::string html(_node* node) { return printed(PPrintTree, parser, node); }
  /* A lexer of its own with the given text as one text node. */
  _node* textOf(const std::string& bytes, int encoding = ENC_UTF8) {
    // parser and root are both overwritten below, so a node from an earlier call must be printed
    // before textOf is called again.
    release();
    parser = NewLexer(nullptr);
    // The printer also looks at the lexer's encoding: it says how the stored bytes are to be read,
    // while CharEncoding chooses the output. The raw parse test depends on the two being set
    // apart.
    parser->encoding = encoding;
    _node* node = NewNode();
    // A node holds offsets into the lexer's text, not a pointer. Taking text_size before and after
    // the bytes are added brackets them: "a<b&c" gives a range of five bytes.
    node->start = parser->text_size;
    // The loop variable is unsigned so that a byte such as 0xE2 arrives as 226 and not as a
    // negative number where char is signed.
    for (unsigned char c : bytes) AddByte(parser, c);
    node->end = parser->text_size;
    root = node;
    return node;
  }
};

TEST_F(PrinterTest, TextAfterTheBodyTagGoesOnItsOwnLinesOncePerStream) {
  parse("<p>mail</p>");
  // This must be a writable array and not a pointer to a literal: printing writes a zero over its
  // first byte, as the check below shows, and that is how the text is marked as used.
  char note[] = "\n<p>Note</p>";
  _outstream stream{};
  std::vector<char> buffer(4096);
  stream.after_body = note;
  OpenOutputForText(&stream, buffer.data(), (DWORD)buffer.size());
  PPrintXMLTree(&stream, 0, 0, parser, root);
  // The second run prints the same tree to the same stream, so a note that was not used up by the
  // first run would appear twice.
  PPrintXMLTree(&stream, 0, 0, parser, root);
  const std::string out(buffer.data(), stream.length);
  // The first line end follows the body tag and the second is the note's own, which leaves an
  // empty line between them. The note keeps its place at the margin, while the paragraph after it
  // is indented four blanks.
  EXPECT_NE(std::string::npos, out.find("<body>\n\n<p>Note</p>\n    <p>mail</p>\n  </body>")) << out;
  // The first and the last find meet at one position only if the note occurs exactly once.
  EXPECT_EQ(out.find("Note"), out.rfind("Note"));
  EXPECT_EQ('\0', note[0]);
  EXPECT_EQ(nullptr, stream.after_body);
}

TEST_F(PrinterTest, EmptyElementsCloseByTheOutputKind) {
  parse("<p>a<img src=x.gif alt=y></p>");
  // The switch is changed between two prints of one tree, so the ending of an empty element is
  // chosen while printing and is not stored by the parse.
  XmlOut = 1;
  EXPECT_NE(std::string::npos, xml(root).find("<img src=\"x.gif\" alt=\"y\" />"));
  XmlOut = 0;
  EXPECT_NE(std::string::npos, xml(root).find("<img src=\"x.gif\" alt=\"y\">"));
}

// With QuoteAmpersand on, "<" turns into a reference and so does "&"; print_raw passes the same
// bytes through. The line end in both results comes from the flush that closes the last line.
TEST_F(PrinterTest, MarkupCharactersAreEscapedUnlessRaw) {
  _node* text = textOf("a<b&c");
  QuoteAmpersand = 1;
  EXPECT_EQ("a&lt;b&amp;c\n", xml(text));
  EXPECT_EQ("a<b&c\n", xml(text, print_raw));
}

// U+20AC is not in Latin-1 but has a name, so it prints as that name, or as 8364 when NumEntities
// is on. U+0085 has no name and falls back to its number, 133. U+00E9 fits and becomes the single
// byte E9.
TEST_F(PrinterTest, Latin1OutputNamesOrNumbersWhatItCannotHold) {
  CharEncoding = ENC_LATIN1;
  struct Case {
    const char* utf8;
    int numeric;
    const char* expected;
  } cases[] = {{"\xE2\x82\xAC", 0, "&euro;\n"},
               {"\xC2\x85", 0, "&#133;\n"},
               {"\xE2\x82\xAC", 1, "&#8364;\n"},
               {"\xC3\xA9", 0, "\xE9\n"}};
  for (const Case& c : cases) {
    NumEntities = c.numeric;
    EXPECT_EQ(c.expected, xml(textOf(c.utf8))) << c.expected;
  }
}

// C6 looks like the first byte of a two-byte UTF-8 sequence, but 6F cannot continue one. Decoding
// would damage the pair, so bytes of a raw lexer must come out unchanged for a raw and for a
// Latin-1 output alike.
TEST_F(PrinterTest, TextOfARawParseIsNotReadAsUtf8) {
  CharEncoding = ENC_RAW;
  EXPECT_EQ("\xC6\x6F\n", xml(textOf("\xC6\x6F", ENC_RAW)));
  CharEncoding = ENC_LATIN1;
  EXPECT_EQ("\xC6\x6F\n", xml(textOf("\xC6\x6F", ENC_RAW)));
}

// The range covers "x" and C3, while A9 still lies in the lexer's text just behind it. A decoder
// bounded by the buffer instead of the node would read on and print the whole character.
TEST_F(PrinterTest, TextIsDecodedOnlyWithinItsRange) {
  _node* text = textOf("x\xC3\xA9");
  text->end -= 1;  // the range ends inside the sequence
  const std::string out = xml(text);
  EXPECT_EQ(std::string::npos, out.find("\xC3\xA9"));
  EXPECT_EQ(0u, out.find("x"));
}

// The first four words with their spaces take 19 columns and the fifth would reach 24, over the
// limit of 20. The line breaks at the space after "dddd", and that space is printed on neither
// line.
TEST_F(PrinterTest, LongTextWrapsAtTheLastSpaceAndDropsIt) {
  wraplen = 20;
  EXPECT_EQ("aaaa bbbb cccc dddd\neeee\n", xml(textOf("aaaa bbbb cccc dddd eeee")));
}

// The parser stores a tag's attributes last first, here a then b, and the printer walks the list
// from its end, which restores the order of the source. Code that builds a list by hand must
// expect the same reversal.
TEST_F(PrinterTest, AttributesPrintInSourceOrder) {
  parse("<p b=2 a=1>x</p>");
  EXPECT_NE(std::string::npos, xml(root).find("<p b=\"2\" a=\"1\">x</p>"));
  _node* p = FindBody(root)->first_child;
  // Stored b then a, they print a then b.
  FreeAttrs(p);
  AddAttribute(p, "b", "2");
  AddAttribute(p, "a", "1");
  EXPECT_NE(std::string::npos, xml(root).find("<p a=\"1\" b=\"2\">x</p>"));
}

// Printing a list backwards invites one call per attribute. 300000 of them would need as many
// stack frames, so the test fails by exhausting the stack if the printer recurses.
TEST_F(PrinterTest, AVeryLongAttributeListPrintsWithoutRecursion) {
  parse("<p>x</p>");
  _node* p = FindBody(root)->first_child;
  // tail points at the link to fill next, so each attribute is appended without walking the list
  // again; walking it would make the set-up quadratic.
  _attval** tail = &p->attributes;
  for (int i = 0; i < 300000; ++i) {
    _attval* a = NewAttribute();
    // Name and value are allocated copies because the attribute owns them and they are freed along
    // with it.
    a->name = wstrdup("a");
    a->value = wstrdup("1");
    *tail = a;
    tail = &a->next;
  }
  const std::string out = xml(root);
  EXPECT_NE(std::string::npos, out.find("<p a=\"1\" a=\"1\""));
}

// The element already has two attributes, so an addition made for each attribute, and not once for
// the element, would show up as a second xml:space.
TEST_F(PrinterTest, XmlSpaceIsAddedOnce) {
  parse("<pre a=1 b=2>x</pre>");
  XmlOut = 1;
  XmlSpace = 1;
  const std::string out = xml(root);
  const size_t first = out.find("xml:space");
  ASSERT_NE(std::string::npos, first);
  EXPECT_EQ(first, out.rfind("xml:space"));
}

// The paragraph and the list item hold text and keep it on the line of their tags. The div and the
// list hold elements, which go on lines of their own, two blanks deeper per level: div at 4, p at
// 6, li at 8.
TEST_F(PrinterTest, MixedContentStaysOnTheTagsLineElementChildrenAreIndented) {
  parse("<div><p>a b</p><ul><li>c</li></ul></div>");
  EXPECT_NE(std::string::npos,
            xml(root).find("  <body>\n    <div>\n      <p>a b</p>\n\n      <ul>\n        <li>c</li>\n      </ul>\n"
                           "    </div>\n  </body>"))
      << xml(root);
}

TEST_F(PrinterTest, EveryPrintRunEndsItsLastLineInItsOwnStream) {
  _node* text = textOf("first");
  std::vector<char> one(256), two(256);
  // Both streams are open before either is printed to, so a line that the first run left
  // unfinished would end up in the second stream.
  _outstream a{}, b{};
  OpenOutputForText(&a, one.data(), (DWORD)one.size());
  OpenOutputForText(&b, two.data(), (DWORD)two.size());
  PPrintXMLTree(&a, 0, 0, parser, text);
  // This replaces the lexer that the first node belongs to. The first output is already complete
  // in its own buffer, which is why it can still be compared below.
  _node* second = textOf("second");
  PPrintTree(&b, 0, 0, parser, second);
  EXPECT_EQ("first\n", std::string(one.data(), a.length));
  EXPECT_EQ("second\n", std::string(two.data(), b.length));
}

/* Random text of blanks, words, the five escaped characters, line ends,
 * no-break spaces and characters beyond ASCII. */
std::string randomText(std::mt19937& random, size_t pieces) {
  static const char* const kPieces[] = {" ",  "  ", "word", "a",  "longerword", "<",  ">",  "&",   "\"",
                                        "'",  "\n", "\t", "\xC2\xA0", "\xC3\xA9", "\xE2\x82\xAC", "\xE2\x80\x94",
                                        "x.y", "\xD0\x96", "=", "-"};
  std::string text;
  // The generator's numbers are fixed by the C++ standard for a given seed, and a plain remainder
  // keeps the choice the same on every library, so a failing text can be made again from its seed.
  for (size_t i = 0; i < pieces; ++i) text += kPieces[random() % (sizeof kPieces / sizeof *kPieces)];
  return text;
}

/* The length of the character that starts at text[i]. */
size_t characterLength(const std::string& text, size_t i) {
  const unsigned char c = (unsigned char)text[i];
  // The first byte tells the length: 0xE2 lies between 0xE0 and 0xF0 and gives 3, a plain letter
  // gives 1. This holds only when i stands on the start of a character.
  const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  // A sequence cut off by the end of the text counts only the bytes that are there, so callers
  // never step past the end.
  return std::min(n, text.size() - i);
}

/* Text printed a span at a time takes the runs of plain characters
 * together; printed a character at a time it takes none: both give the same
 * bytes, in every mode, wrap length, indent and output encoding. */
TEST_F(PrinterTest, TextPrintsAsItDoesACharacterAtATime) {
  const unsigned modes[] = {0, print_pre, print_comment, print_attr_value, print_nowrap, print_raw,
                            print_nowrap | print_pre, print_nowrap | print_attr_value};
  // The first value stands for no wrapping, and the check further down tests for it by number. At
  // 3, almost every word is longer than the line, which exercises lines that have no place to
  // break.
  const int wraps[] = {0xFFFFFF, 68, 20, 3};
  const int encodings[] = {ENC_UTF8, ENC_LATIN1, ENC_ASCII, ENC_RAW, ENC_MAC};
  std::mt19937 random(92);
  // 400 pieces of at most 10 bytes make at most 4000 bytes of input, so a mebibyte leaves ample
  // room for references, line ends and indents.
  std::vector<char> one(1 << 20), two(1 << 20);
  for (int round = 0; round < 6; ++round) {
    std::string bytes = randomText(random, 400);
    // Odd rounds lose their line ends because the second comparison below skips texts that contain
    // one; without these rounds it would never run.
    if (round % 2 == 1) bytes.erase(std::remove(bytes.begin(), bytes.end(), '\n'), bytes.end());
    _node* node = textOf(bytes);
    for (unsigned mode : modes) {
      for (int wrap : wraps) {
        for (int encoding : encodings) {
          for (unsigned indent : {0u, 5u}) {
            SCOPED_TRACE(testing::Message() << "round " << round << " mode " << mode << " wrap " << wrap
                                            << " encoding " << encoding << " indent " << indent);
            // The switch is set before the streams are opened, since opening takes the stream's
            // encoding from it.
            CharEncoding = encoding;
            wraplen = wrap;
            _outstream whole{}, single{};
            OpenOutputForText(&whole, one.data(), (DWORD)one.size());
            OpenOutputForText(&single, two.data(), (DWORD)two.size());
            PPrintText(&whole, mode, indent, parser, node->start, node->end);
            // The printer keeps the last line back until it is flushed. Without this call the end
            // of the text would be missing from the comparison.
            PCondFlushLine(&whole, indent);
            // i is an offset into the lexer's text, and subtracting the node's start turns it into
            // an index into bytes.
            for (uint32_t i = node->start; i < node->end;) {
              // The step is a whole character, never a byte: half a sequence handed to the printer
              // would decode as a broken one and differ for a reason that is not under test.
              const uint32_t n = (uint32_t)characterLength(bytes, i - node->start);
              PPrintText(&single, mode, indent, parser, i, i + n);
              i += n;
            }
            PCondFlushLine(&single, indent);
            ASSERT_EQ(std::string(two.data(), single.length), std::string(one.data(), whole.length));
            if (wrap != 0xFFFFFF || bytes.find('\n') != std::string::npos) continue;
            // Without wrapping, each character is what PPrintChar makes it,
            // and the line's last wrap point the same: the line is wrapped
            // there as it is written, when shorter lines are asked for.
            OpenOutputForText(&whole, one.data(), (DWORD)one.size());
            // The stream was opened again on the same buffer, so its length counts this second
            // print alone.
            PPrintText(&whole, mode, indent, parser, node->start, node->end);
            // The limit is lowered only after the text has been collected. The flush must then
            // break the line at the last wrap point recorded along the way, which makes that
            // hidden state visible in the output.
            wraplen = 10;
            PCondFlushLine(&whole, indent);
            wraplen = wrap;
            _outstream chars{};
            OpenOutputForText(&chars, two.data(), (DWORD)two.size());
            for (size_t i = 0; i < bytes.size();) {
              unsigned c = (unsigned char)bytes[i];
              const size_t n = characterLength(bytes, i);
              // Only sequences of several bytes need decoding; for a single byte c already holds
              // the value.
              if (n > 1) GetUTF8((const unsigned char*)bytes.data() + i, (const unsigned char*)bytes.data() + i + n, &c);
              // PPrintChar takes no stream: the characters gather in the current line and reach
              // the second buffer only with the flush below.
              PPrintChar(parser, c, mode);
              i += n;
            }
            wraplen = 10;
            PCondFlushLine(&chars, indent);
            ASSERT_EQ(std::string(two.data(), chars.length), std::string(one.data(), whole.length));
          }
        }
      }
    }
  }
}

/* A tree's lines are collected and written in large pieces; written to a
 * stream of ISO-2022 (which takes no runs: no escape in the text, so its
 * bytes are the same) they go a byte at a time. Both give the same bytes,
 * to a file and into memory, over outputs many times the collecting
 * buffer's size and indentation deeper than a piece of blanks. */
TEST_F(PrinterTest, TreeLinesWrittenInPiecesAreTheBytesWrittenOneByOne) {
  std::mt19937 random(7);
  std::string page = "<html><body>";
  for (int i = 0; i < 600; ++i) {
    page += "<div class=\"c" + std::to_string(i) + "\"><p title=\"" + randomText(random, 5) + "\">";
    page += randomText(random, 150) + "</p>";
    // Every third block adds preformatted text and a comment, whose line ends and blanks are laid
    // out by other rules than those of a paragraph.
    if (i % 3 == 0) page += "<pre>" + randomText(random, 30) + "</pre><!-- " + randomText(random, 4) + " -->";
    if (i % 100 == 99) {
      // The divs are left open as they are written and closed a hundred at a time, so the nesting
      // reaches 100 levels. At 3 blanks a level that is an indentation of about 300.
      for (int k = 0; k < 100; ++k) page += "</div>";
    }
  }
  page += "</body></html>";
  for (int wrap : {68, 0xFFFFFF, 12}) {
    for (int indent : {0, 3}) {
      SCOPED_TRACE(testing::Message() << "wrap " << wrap << " indent " << indent);
      CharEncoding = ENC_RAW;
      // The page is parsed once for each setting and the one tree is printed three times, so
      // repairs the parser makes to the random markup cannot cause a difference.
      parse(page);
      ASSERT_NE(nullptr, root);
      wraplen = wrap;
      IndentContent = indent != 0;
      spaces = indent;
      std::string outputs[3];
      // The first output is the reference written byte by byte. The other two are raw, one to a
      // file and one into memory.
      const int streamEncodings[3] = {ENC_ISO2022, ENC_RAW, ENC_RAW};
      for (int k = 0; k < 3; ++k) {
        _outstream stream{};
        stream.encoding = streamEncodings[k];
        std::vector<char> memory;
        FILE* file = nullptr;
        if (k < 2) {
          file = tmpfile();
          ASSERT_NE(nullptr, file);
          stream.file = file;
        } else {
          memory.resize(16 << 20);
          OpenOutputForText(&stream, memory.data(), (DWORD)memory.size());
          // Opening for text sets the stream's encoding from CharEncoding, so the wanted one has
          // to be put in after it.
          stream.encoding = streamEncodings[k];
        }
        // Printing covers one node and its children, so the siblings that follow the root need
        // calls of their own.
        for (_node* n = root; n != nullptr; n = n->next) PPrintXMLTree(&stream, 0, 0, parser, n);
        if (file != nullptr) {
          fflush(file);
          rewind(file);
          // The result is kept in an int so that a byte 0xFF in the output is not taken for the
          // end of the file.
          for (int c; (c = fgetc(file)) != EOF;) outputs[k] += (char)c;
          fclose(file);
        } else {
          outputs[k].assign(memory.data(), stream.length);
        }
      }
      // This guards against an empty agreement: three short or empty outputs would also be equal.
      ASSERT_GT(outputs[0].size(), 200000u);
      // The comparison is made inside EXPECT_TRUE so that a failure reports two sizes and not two
      // outputs of hundreds of kilobytes.
      EXPECT_TRUE(outputs[0] == outputs[1]) << outputs[0].size() << " bytes against " << outputs[1].size();
      EXPECT_TRUE(outputs[0] == outputs[2]) << outputs[0].size() << " bytes against " << outputs[2].size();
    }
  }
}

// The span of such a node excludes its markers, so the printer has to write them back. Inside the
// CDATA section "<" stays as it is, although in ordinary text it would be escaped.
TEST_F(PrinterTest, SpecialNodesKeepTheirMarkers) {
  parse("<!DOCTYPE html><!-- c --><p>x<![CDATA[a<b]]></p>", true);
  const std::string out = xml(root);
  EXPECT_NE(std::string::npos, out.find("<!DOCTYPE html>")) << out;
  EXPECT_NE(std::string::npos, out.find("<!-- c -->")) << out;
  EXPECT_NE(std::string::npos, out.find("<![CDATA[a<b]]>")) << out;
}

// A line end is added after the break and inside the two pre tags, but the two blanks before "y"
// stay exactly two: indenting preformatted text would change what it shows.
TEST_F(PrinterTest, HtmlLayoutPutsBlocksOnLinesAndKeepsPreformattedText) {
  parse("<p>a <b>b</b><br>c</p><pre>x\n  y</pre>");
  const std::string out = html(root);
  EXPECT_NE(std::string::npos, out.find("<p>a <b>b</b><br>\nc</p>")) << out;
  EXPECT_NE(std::string::npos, out.find("<pre>\nx\n  y\n</pre>")) << out;
  EXPECT_NE(std::string::npos, out.find("</html>\n")) << out;
}

TEST_F(PrinterTest, HtmlCleanPrintsFontsAsTheirText) {
  parse("<p>a <font color=red>b</font></p>");
  // The switch goes on after the parse, so it is the printer that leaves out the font tags and
  // keeps their content.
  MakeClean = 1;
  EXPECT_NE(std::string::npos, html(root).find("<p>a b</p>"));
}

/* ---- Slides ---- */

class SlideTest : public PrinterTest {
 protected:
  void SetUp() override {
    PrinterTest::SetUp();
    std::string pattern = qxtest::dataDir() + "/qx_slides_XXXXXX";
    // mkdtemp writes the final name over the six X characters in place, so it needs the string's
    // own storage, and the result is read back from pattern.
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    dir = pattern;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    PrinterTest::TearDown();
  }
  // A file that does not exist reads as an empty string. A check that something is absent
  // therefore proves little unless another check finds text in the same slide.
  std::string read(const std::string& name) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string dir;
};

// Two headings make three slides, since what comes before the first h2 is a slide of its own. The
// first slide links forward and the last one back.
TEST_F(SlideTest, EachH2StartsASlideInTheGivenDirectory) {
  parse("<p>intro</p><h2>one</h2><p>a</p><h2>two</h2><p>b</p>");
  BurstSlides = 1;
  std::ofstream(dir + "/slide4.html") << "stale";
  std::ofstream(dir + "/slide5.html") << "stale";
  // Left-over slides are removed from the number after the last new one up to the first gap. With
  // three slides written, 4 and 5 go, 6 is missing, and so 7 is left alone.
  std::ofstream(dir + "/slide7.html") << "kept";
  ASSERT_EQ(NOERROR, CreateSlides(parser, root, dir.c_str()));
  const std::string first = read("slide1.html"), second = read("slide2.html"), third = read("slide3.html");
  EXPECT_NE(std::string::npos, first.find("intro"));
  EXPECT_EQ(std::string::npos, first.find("<h2>"));
  EXPECT_NE(std::string::npos, first.find("slide2.html"));
  EXPECT_NE(std::string::npos, second.find("<h2>one</h2>")) << second;
  // A slide stops before the heading that opens the next one.
  EXPECT_EQ(std::string::npos, second.find("two"));
  EXPECT_NE(std::string::npos, third.find("<h2>two</h2>"));
  EXPECT_NE(std::string::npos, third.find("previous</a>"));
  EXPECT_NE(std::string::npos, first.find("Page-Enter"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/slide4.html"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/slide5.html"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/slide7.html"));
}

TEST_F(SlideTest, ALinkUnderASlidesNameIsReplacedNotFollowed) {
  parse("<p>intro</p>");
  std::ofstream(dir + "/target") << "precious";
  // slide1.html is a link when the slides are made. Writing through it would overwrite the target,
  // so the test asks that the target keeps its text and that the name becomes an ordinary file.
  std::filesystem::create_symlink(dir + "/target", dir + "/slide1.html");
  EXPECT_EQ(NOERROR, CreateSlides(parser, root, dir.c_str()));
  EXPECT_EQ("precious", read("target"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir + "/slide1.html"));
  EXPECT_NE(std::string::npos, read("slide1.html").find("intro"));
  // Without a directory nothing can be created, and the call returns an error.
  EXPECT_EQ(ERR_CREATE, CreateSlides(parser, root, nullptr));
}

}  // namespace
}  // namespace cleaner_pprint_test
}  // namespace qxcleaner
