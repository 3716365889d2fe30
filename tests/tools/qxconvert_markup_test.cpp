/*
 * End-to-end tests of markup that `qxconvert` writes for bodies taken from
 * real applications: lines that AddNewlines= ends keep every byte, a
 * streamed document that ends in a hidden paragraph is a success,
 * pass-through markup after a button stays markup, bare "www." links get a
 * scheme, and face names that hold quotes or CSS cannot leave the style
 * attribute they are written in.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "cdkit/cdkit.h"
#include "platform/standin/formula.h"
#include "platform/standin/osmem.h"
#include "support/command_run.h"
#include "support/fixture_files.h"
#include "support/output_checkers.h"
#include "support/test_env.h"
#include "support/text_canary.h"

namespace tools_qxconvert_markup_test {

namespace {

namespace fs = std::filesystem;

using qxtest::Outcome;
using qxtest::quoted;
using qxtest::readAll;
using qxtest::run;

/* A formula in its compiled form. */
std::vector<BYTE> compiled(const std::string& formula) {
  FORMULAHANDLE handle = NULLHANDLE;
  WORD length = 0;
  STATUS error = NOERROR;
  EXPECT_EQ(NOERROR, NSFFormulaCompile(nullptr, 0, formula.c_str(), (WORD)formula.size(), &handle, &length, &error,
                                       nullptr, nullptr, nullptr, nullptr));
  const BYTE* bytes = static_cast<const BYTE*>(OSLockObject(handle));
  std::vector<BYTE> out(bytes, bytes + length);
  OSUnlockObject(handle);
  OSMemFree(handle);
  return out;
}

class QxconvertMarkupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    work_ = fs::absolute(fs::path(qxtest::dataDir()) / "qxconvert-markup" / info->name());
    fs::remove_all(work_);
    fs::create_directories(work_);
    db_ = std::string("qxconvert-markup-") + info->name() + ".nsf";
    ASSERT_EQ(0, run(work_, std::string(QXDB_PROGRAM) + " create " + db_).code);
  }
  void TearDown() override { fs::remove_all(work_); }
  /* A memo with the records as its Body (and fonts as its $Fonts); its id. */
  std::string putMemo(const std::vector<unsigned char>& body, const std::vector<unsigned char>& fonts = {}) {
    const fs::path file = work_ / "body.cd", fontFile = work_ / "fonts.cd", description = work_ / "memo.txt";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(body.data()), (long)body.size());
    std::ofstream d(description);
    d << "Form text Memo\nSubject text x\nFrom text CN=Alice Smith/O=Acme\n"
      << "SendTo text bob@example.org\nBody richtext-file " << file.string() << "\n";
    if (!fonts.empty()) {
      std::ofstream(fontFile, std::ios::binary).write(reinterpret_cast<const char*>(fonts.data()), (long)fonts.size());
      d << "$Fonts richtext-file " << fontFile.string() << "\n";
    }
    d.close();
    Outcome r = run(work_, std::string(QXDB_PROGRAM) + " put " + db_ + " " + quoted(description.string()));
    EXPECT_EQ(0, r.code) << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }
  Outcome qx(const std::string& command, const std::string& note, const std::string& rest = "") {
    return run(work_, std::string(QXCONVERT_PROGRAM) + " " + command + " " + db_ + " " + note + rest);
  }
  bool have(const std::string& tool) { return run(work_, "command -v " + tool).code == 0; }
  /* A python script over one file; its output. */
  std::string python(const std::string& script, const fs::path& file) {
    const fs::path path = work_ / "script.py";
    std::ofstream(path) << script;
    Outcome r = run(work_, "python3 " + quoted(path.string()) + " " + quoted(file.string()));
    EXPECT_EQ(0, r.code) << r.err;
    return r.out;
  }
  /* The text an HTML5 parser reads from the markup, without its blanks. */
  std::string parsedText(const std::string& html) {
    const fs::path file = work_ / "read.html";
    std::ofstream(file, std::ios::binary) << html;
    return python("import sys, html.parser\n"
                  "class P(html.parser.HTMLParser):\n"
                  "  def __init__(s): super().__init__(); s.t=[]\n"
                  "  def handle_data(s, d): s.t.append(d)\n"
                  "p=P(); p.feed(open(sys.argv[1], encoding='utf-8', errors='replace').read()); p.close()\n"
                  "print(''.join(''.join(p.t).split()))\n",
                  file);
  }
  fs::path work_;
  std::string db_;
};

/* AddNewlines=Yes and NL end lines with a line feed: every byte of the
 * document is printed and reads as the document without the option. */
TEST_F(QxconvertMarkupTest, AddNewlinesKeepsTheWholeDocument) {
  const std::string note = putMemo(qxtest::readFixture("cd/AboutDocument.Body.cd"));
  Outcome plain = qx("html", note);
  ASSERT_EQ(0, plain.code) << plain.err;
  for (const char* value : {"Yes", "NL"}) {
    Outcome lines = qx("html", note, std::string(" Body ") + quoted(std::string("AddNewlines=") + value));
    ASSERT_EQ(0, lines.code) << lines.err;
    EXPECT_EQ(std::string::npos, lines.out.find('\0')) << value;
    EXPECT_GT(lines.out.size(), plain.out.size()) << value;
    EXPECT_EQ(parsedText(plain.out), parsedText(lines.out)) << value;
  }
  const fs::path page = work_ / "page.html";
  Outcome exported = qx("exporthtml", note, " " + quoted(page.string()) + " " + quoted("AddNewlines=Yes"));
  ASSERT_EQ(0, exported.code) << exported.err;
  const std::string html = readAll(page);
  EXPECT_EQ(std::string::npos, html.find('\0'));
  EXPECT_EQ(parsedText(plain.out), parsedText(html));
}

/* A body that ends in a table and then a paragraph hidden by its
 * definition: streaming leaves nothing after the last flush, and the
 * document it streamed is whole. */
TEST_F(QxconvertMarkupTest, AStreamedDocumentThatEndsInAHiddenParagraphIsASuccess) {
  // Hidden when read, and hidden by a formula.
  for (const bool byFormula : {false, true}) {
    qxcdkit::Pab hidden;
    hidden.id = 90;
    hidden.flags = byFormula ? 0x0800 : 0x0010;
    for (const bool longText : {false, true}) {
      // With long text before it the document is streamed in pieces.
      std::vector<unsigned char> body;
      if (longText) body = qxtest::readFixture("cd/long-body.cd");
      const std::vector<unsigned char> table = qxtest::readFixture("repro/table-plain.cd");
      body.insert(body.end(), table.begin(), table.end());
      qxcdkit::RecordBuilder b;
      b.paragraph().pabDefinition(hidden);
      if (byFormula) b.pabHide(90, compiled("@True"));
      b.pabReference(90).text("Hidden at the end");
      body.insert(body.end(), b.bytes().begin(), b.bytes().end());
      const std::string note = putMemo(body);
      Outcome streamed = qx("html", note);
      EXPECT_EQ(0, streamed.code) << byFormula << longText << streamed.err;
      EXPECT_EQ("", streamed.err);
      if (longText) EXPECT_NE(std::string::npos, streamed.out.find("Line 1000 "));
      EXPECT_NE(std::string::npos, streamed.out.find("keep me")) << byFormula << longText;
      EXPECT_EQ(std::string::npos, streamed.out.find("Hidden at the end")) << byFormula << longText;
    }
  }
}

/* A designer's comment around a button: the markup after the button is
 * pass-through as well, so the comment closes and the rest shows. */
TEST_F(QxconvertMarkupTest, PassThroughAfterAButtonStaysMarkup) {
  const std::string note = putMemo(qxtest::readFixture("repro/passthru-after-button.cd"));
  Outcome r = qx("html", note);
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_EQ(std::string::npos, r.out.find("--&gt;")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("&lt;/div&gt;")) << r.out;
  const size_t open = r.out.find("<!--");
  ASSERT_NE(std::string::npos, open) << r.out;
  const size_t close = r.out.find("-->", open);
  ASSERT_NE(std::string::npos, close) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Sign In", open)) << "the button stays inside the comment";
  EXPECT_LT(r.out.find("Sign In", open), close);
}

/* A link whose text group is begun in a table cell and never ended: the
 * paragraph after the table comes out of every single-note output. */
TEST_F(QxconvertMarkupTest, ATextGroupLeftOpenInACellKeepsTheTextAfterTheTable) {
  const std::string note = putMemo(qxtest::readFixture("repro/link-open-in-cell.cd"));
  const fs::path book = work_ / "open.epub", page = work_ / "open.html";
  const struct {
    const char* command;
    std::string rest;
    fs::path file;
  } cases[] = {{"html", "", {}}, {"mime", "", {}}, {"exporthtml", " " + quoted(page.string()), page},
               {"epub", " " + quoted(book.string()), book}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Outcome r = qx(c.command, note, c.rest);
    ASSERT_EQ(0, r.code) << r.err;
    std::string text = r.out;
    if (c.file == book) text = run(work_, "unzip -p " + quoted(book.string())).out;
    else if (!c.file.empty()) text = readAll(c.file);
    EXPECT_NE(std::string::npos, text.find("keep me")) << text;
    EXPECT_NE(std::string::npos, text.find("KEEPTAIL")) << text;
  }
}

/* With RestoreCSSRefs= a paragraph with a named style is written as the
 * style names it: an element ("h2"), a class ("note"), or both ("p.warn");
 * a bracketed name and one that is no safe selector give no markup, and
 * without the option nothing changes. */
TEST_F(QxconvertMarkupTest, NamedStylesBecomeElementsAndClasses) {
  const std::string note = putMemo(qxtest::readFixture("repro/named-styles.cd"));
  Outcome named = qx("html", note, " Body " + quoted("RestoreCSSRefs=Yes StandardFontTags=No"));
  ASSERT_EQ(0, named.code) << named.err;
  const std::string& h = named.out;
  const size_t heading = h.find("<h2");
  ASSERT_NE(std::string::npos, heading) << h;
  EXPECT_LT(heading, h.find("Heading styled")) << h;
  EXPECT_LT(h.find("Heading styled"), h.find("</h2>")) << h;
  const size_t note_ = h.find("<div class=\"note\"");
  ASSERT_NE(std::string::npos, note_) << h;
  EXPECT_LT(note_, h.find("Note styled")) << h;
  const size_t warn = h.find("<p class=\"warn\"");
  ASSERT_NE(std::string::npos, warn) << h;
  EXPECT_LT(warn, h.find("Warn styled")) << h;
  EXPECT_LT(h.find("Warn styled"), h.find("</p>")) << h;
  EXPECT_EQ(h.find("<h2"), h.rfind("<h2")) << "one paragraph has the style: " << h;
  EXPECT_EQ(std::string::npos, h.find("class=\"[")) << h;
  Outcome plain = qx("html", note, " Body StandardFontTags=No");
  ASSERT_EQ(0, plain.code) << plain.err;
  EXPECT_EQ(std::string::npos, plain.out.find("<h2")) << plain.out;
  EXPECT_EQ(std::string::npos, plain.out.find("class=")) << plain.out;
}

/* A named style's class beyond ASCII is a class like any other: written by
 * numeric references, right in any output set, never in the platform's
 * bytes; a class whose stored form has group bytes (Cyrillic, CJK) is
 * kept too. */
TEST_F(QxconvertMarkupTest, NamedStyleClassesBeyondAsciiAreWrittenByReference) {
  const struct {
    const char* name;  // UTF-8
    const char* written;
  } cases[] = {
      {"p.Gr\xC3\xBC\xC3\x9F" "e", "<p class=\"Gr&#252;&#223;e\""},
      {"p.\xD0\x97\xD0\xB0\xD0\xB3", "<p class=\"&#1047;&#1072;&#1075;\""},
      {"div.\xE4\xBC\x9A\xE8\xAE\xAE", "<div class=\"&#20250;&#35758;\""},
  };
  for (const auto& c : cases) {
    const std::string name = qxtest::PlatformLmbcs(c.name);
    qxcdkit::Pab plain, styled;
    styled.id = 2;
    qxcdkit::HostImage style(SIG_CDSTYLENAME, CDSTYLENAME_SIZE + 4);
    style.u16(CDSTYLENAME_PABID, 2).put(CDSTYLENAME_NAME, name.data(), name.size());
    qxcdkit::RecordBuilder b;
    b.pabDefinition(plain).pabDefinition(styled).record(style);
    b.pabReference(2).text("Styled words").paragraph();
    const std::string note = putMemo(b.bytes());
    for (const char* set : {"UTF-8", "windows-1251"}) {
      Outcome named = qx("html", note, " Body " + quoted(std::string("RestoreCSSRefs=Yes Charset=") + set));
      ASSERT_EQ(0, named.code) << named.err;
      EXPECT_NE(std::string::npos, named.out.find(c.written)) << c.name << " " << set << ": " << named.out;
      for (unsigned char ch : named.out) ASSERT_LT(ch, 0x80) << c.name << " " << set << ": " << named.out;
    }
  }
}

/* Both books show what the page shows: a named style's element holds its
 * text in the text's own font, pass-through lists keep their numbering,
 * an image map is found by its name, and two images the book lacks leave
 * their alternate texts apart. epubcheck finds no error in either book. */
TEST_F(QxconvertMarkupTest, BothBooksShowWhatThePageShows) {
  const qxcdkit::Font heading{4, 1, 2, 14};  // monospace, bold, red, 14 pt
  qxcdkit::Pab plain, styled;
  styled.id = 2;
  qxcdkit::HostImage style(SIG_CDSTYLENAME, CDSTYLENAME_SIZE + 4);
  style.u32(CDSTYLENAME_FLAGS, 1).u16(CDSTYLENAME_PABID, 2).put(CDSTYLENAME_NAME, "h2", 2);
  style.u32(CDSTYLENAME_FONTID, heading.id());
  qxcdkit::RecordBuilder named;
  named.pabDefinition(plain).pabDefinition(styled).record(style);
  named.pabReference(1).text("Plain words").paragraph();
  named.pabReference(2).text("Heading styled", heading).paragraph();
  named.pabReference(1).text("After the heading").paragraph();
  const std::string gif = "R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAkQBADs=";
  qxcdkit::RecordBuilder markup;
  markup.record(qxcdkit::HostImage(SIG_CDHTMLBEGIN, CDHTMLBEGIN_SIZE));
  markup.text("<img src=\"data:image/gif;base64," + gif + "\" usemap=\"#m\" alt=\"Map\"><map name=\"m\">"
              "<area shape=\"rect\" coords=\"0,0,1,1\" href=\"http://example.org/\"></map>"
              "<p>a <img src=\"red.png\" alt=\"Red\"><img src=\"blue.png\" alt=\"Blue\"> b</p>");
  markup.record(qxcdkit::HostImage(SIG_CDHTMLEND, CDHTMLBEGIN_SIZE)).paragraph();
  std::vector<unsigned char> body = named.bytes();
  const std::vector<unsigned char> lists = qxtest::readFixture("repro/passthru-list-types.cd");
  body.insert(body.end(), lists.begin(), lists.end());
  body.insert(body.end(), markup.bytes().begin(), markup.bytes().end());
  const std::string note = putMemo(body);
  const std::string options = "RestoreCSSRefs=Yes";
  Outcome html = qx("html", note, " Body " + quoted(options));
  ASSERT_EQ(0, html.code) << html.err;

  const fs::path single = work_ / "single.epub", collection = work_ / "collection.epub";
  const struct {
    const char* road;
    fs::path book;
    Outcome written;
  } books[] = {{"single", single, qx("epub", note, " " + quoted(single.string()) + " " + quoted(options))},
               {"collection", collection,
                run(work_, std::string(QXCONVERT_PROGRAM) + " collect " + db_ + " epub " +
                               quoted(collection.string()) + " " + quoted(options))}};
  const bool check = qxtest::outputCheckersRun();
  for (const auto& b : books) {
    SCOPED_TRACE(b.road);
    ASSERT_EQ(0, b.written.code) << b.written.err;
    const std::string pages = python(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "sys.stdout.write(''.join(z.read(n).decode('utf-8') for n in z.namelist()\n"
        "                 if n.endswith(('.html', '.xhtml')) and 'title' not in n and 'nav' not in n))\n",
        b.book);
    for (const std::string* page : {&std::as_const(html.out), &pages}) {
      const size_t open = page->find("<h2"), close = page->find("</h2>");
      ASSERT_NE(std::string::npos, open) << *page;
      ASSERT_NE(std::string::npos, close) << *page;
      const std::string inside = page->substr(open, close - open);
      for (const char* shown : {"Heading", "font-family: monospace", "color: rgb(255,0,0)", "<strong>"})
        EXPECT_NE(std::string::npos, inside.find(shown)) << shown << "\n" << *page;
      EXPECT_EQ(std::string::npos, inside.find("<p")) << *page;
    }
    for (const char* shown : {"list-style-type: upper-alpha;", "list-style-type: upper-roman;",
                              "list-style-type: lower-alpha;", "id=\"m\"><area", "usemap=\"#m\"", "a Red Blue b",
                              "Plain words", "After the heading"})
      EXPECT_NE(std::string::npos, pages.find(shown)) << shown << "\n" << pages;
    for (const char* gone : {"red.png", "blue.png", "RedBlue"})
      EXPECT_EQ(std::string::npos, pages.find(gone)) << gone << "\n" << pages;
    if (!check || !have("epubcheck") || !have("java")) continue;
    Outcome verdict = qxtest::epubcheck(b.book);
    EXPECT_EQ(0, verdict.code) << verdict.out << verdict.err;
    EXPECT_EQ(std::string::npos, (verdict.out + verdict.err).find("ERROR")) << verdict.out << verdict.err;
  }
}

/* A URL hotspot stored as "www.example.com" links to the web site, not to
 * a relative path, in every output. */
TEST_F(QxconvertMarkupTest, ALinkToABareWebHostGetsItsScheme) {
  qxcdkit::RecordBuilder b;
  b.text("See ").urlLink("www.example.com/start", "our site").text(" and ").urlLink("http://x.org/", "x").paragraph();
  const std::string note = putMemo(b.bytes());
  Outcome html = qx("html", note);
  ASSERT_EQ(0, html.code) << html.err;
  EXPECT_NE(std::string::npos, html.out.find("href=\"http://www.example.com/start\"")) << html.out;
  EXPECT_EQ(std::string::npos, html.out.find("href=\"www.")) << html.out;
  EXPECT_NE(std::string::npos, html.out.find("href=\"http://x.org/\"")) << html.out;
  Outcome mime = qx("mime", note);
  ASSERT_EQ(0, mime.code) << mime.err;
  EXPECT_NE(std::string::npos, mime.out.find("http://www.example.com/start")) << mime.out;
  EXPECT_EQ(std::string::npos, mime.out.find("\"www.example.com")) << mime.out;
}

/* Pass-through markup from a web page in an EPUB chapter: keyword values
 * in lower case, images without a source give their alternate text, empty
 * declarations go, and relative links to pages that are not in the book
 * keep their text only. */
TEST_F(QxconvertMarkupTest, AnEPubChapterCleansPassThroughMarkup) {
  qxcdkit::RecordBuilder link;
  link.text("See ").urlLink("www.example.com", "the site").paragraph();
  std::vector<unsigned char> body = qxtest::readFixture("repro/passthru-epub-cleanup.cd");
  body.insert(body.end(), link.bytes().begin(), link.bytes().end());
  const std::string note = putMemo(body);
  const fs::path book = work_ / "book.epub";
  Outcome r = qx("epub", note, " " + quoted(book.string()));
  ASSERT_EQ(0, r.code) << r.err;
  const std::string chapter = python(
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "sys.stdout.write(''.join(z.read(n).decode('utf-8') for n in z.namelist() if n.endswith('.html')))\n",
      book);
  for (const char* gone : {"LEFT", "TOP", "DISC", "src=\"\"", "display:", "href=\"index.js\"", "href=\"/\"",
                           "href=\"page.html\"", "href=\"www."})
    EXPECT_EQ(std::string::npos, chapter.find(gone)) << gone << "\n" << chapter;
  for (const char* kept : {"No picture here", "Nor here", "color:red", "Script page", "Home page", "Other page",
                           "href=\"#top\"", "href=\"http://example.org/\"", "href=\"http://www.example.com\""})
    EXPECT_NE(std::string::npos, chapter.find(kept)) << kept << "\n" << chapter;
}

/* A layer with a background colour holds its text inside its box, as the
 * same layer without one does. */
TEST_F(QxconvertMarkupTest, LayerTextStaysInItsBox) {
  using qxcdkit::Length;
  for (const bool coloured : {false, true}) {
    qxcdkit::Pab pab;
    pab.id = 5;
    qxcdkit::RecordBuilder b;
    b.text("Before").paragraph();
    b.begin(SIG_CDLAYER).layer().positioning(1, 3, Length{10, 2}, Length{10, 2}).boxSize(Length{200, 2}, Length{100, 2});
    if (coloured) b.backgroundColor(200, 0, 0);
    b.paragraph().pabDefinition(pab).pabReference(5).text("Inside the layer").end(SIG_CDLAYER);
    b.text("After").paragraph();
    const std::string note = putMemo(b.bytes());
    Outcome r = qx("html", note);
    ASSERT_EQ(0, r.code) << r.err;
    const size_t box = r.out.find("<div style=\"position: absolute;");
    ASSERT_NE(std::string::npos, box) << r.out;
    const size_t inside = r.out.find("Inside the layer");
    ASSERT_NE(std::string::npos, inside) << r.out;
    EXPECT_LT(box, inside) << r.out;
    EXPECT_EQ(std::string::npos, r.out.substr(box, inside - box).find("</div>")) << coloured << "\n" << r.out;
    if (coloured) EXPECT_NE(std::string::npos, r.out.find("background-color: rgb(200,0,0)")) << r.out;
  }
}

/* A button made without a label font (size 0) shows its label and its
 * "(disabled)" note at the default size. */
TEST_F(QxconvertMarkupTest, AButtonWithoutALabelSizeShowsItsLabel) {
  qxcdkit::Font zero;
  zero.size = 0;
  qxcdkit::RecordBuilder b;
  b.text("Press ").begin(SIG_CDV4HOTSPOTBEGIN).hotspotBegin(SIG_CDHOTSPOTBEGIN, 3, 0x18).button("Sign In", zero);
  b.hotspotEnd(SIG_CDHOTSPOTEND).end(SIG_CDV4HOTSPOTEND).text(" here").paragraph();
  const std::string note = putMemo(b.bytes());
  for (const char* options : {"", " Body ForceFontSize=Yes"}) {
    Outcome r = qx("html", note, options);
    ASSERT_EQ(0, r.code) << r.err;
    const size_t label = r.out.find("Sign In");
    ASSERT_NE(std::string::npos, label) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("font-size: 0pt")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("size='0'")) << r.out;
  }
}

/* A word longer than a mail line: the 7-bit HTML part would have to cut it
 * with a hard line end (a blank to the reader), so the part goes
 * quoted-printable and the word reads back whole. Text with words of
 * ordinary length stays 7-bit. */
TEST_F(QxconvertMarkupTest, AWordLongerThanAMailLineSendsThePartQuotedPrintable) {
  std::string word;
  for (int i = 0; i < 150; ++i) word += "abcdefghij";
  const fs::path message = work_ / "message.eml";
  const char* reader =
      "import sys, email, email.policy\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "print('long' if any(len(l.rstrip(b'\\r')) > 998 for l in data.split(b'\\n')) else 'short')\n"
      "m = email.message_from_bytes(data, policy=email.policy.default)\n"
      "for p in m.walk():\n"
      "  if p.get_content_type() == 'text/html':\n"
      "    print(p['Content-Transfer-Encoding'] or '7bit')\n"
      "    print(p.get_content())\n";
  qxcdkit::RecordBuilder longWord;
  longWord.text("Before " + word + " after").paragraph();
  Outcome r = qx("mime", putMemo(longWord.bytes()));
  ASSERT_EQ(0, r.code) << r.err;
  std::ofstream(message, std::ios::binary) << r.out;
  const std::string read = python(reader, message);
  EXPECT_EQ(0u, read.find("short\nquoted-printable\n")) << read;
  EXPECT_NE(std::string::npos, read.find(">Before " + word + " after<")) << read;

  qxcdkit::RecordBuilder words;
  words.text("Only words of an ordinary length here").paragraph();
  r = qx("mime", putMemo(words.bytes()));
  ASSERT_EQ(0, r.code) << r.err;
  std::ofstream(message, std::ios::binary) << r.out;
  EXPECT_EQ(0u, python(reader, message).find("short\n7bit\n"));
}

/* Face names that hold quotes, CSS or markup stay one font-family value of
 * the style attribute (and one face value of <font>), as an HTML5 parser
 * reads the page. */
TEST_F(QxconvertMarkupTest, FontNamesStayInsideTheirAttribute) {
  const std::vector<std::string> names = {"X\" onmouseover=\"alert(1)", "A;color:red;B", "O'Brien <Sans>",
                                          "Back\\slash & Co", "Times New Roman"};
  std::vector<qxcdkit::Face> faces;
  qxcdkit::RecordBuilder b;
  for (size_t i = 0; i < names.size(); ++i) {
    faces.push_back({(BYTE)(30 + i), 0, names[i]});
    qxcdkit::Font f;
    f.face = (BYTE)(30 + i);
    b.text("Run " + std::to_string(i), f).paragraph();
  }
  qxcdkit::RecordBuilder fonts;
  fonts.fontTable(faces);
  const std::string note = putMemo(b.bytes(), fonts.bytes());
  // The family of the style's font-family: a CSS string read back, or the
  // name as it stands.
  const char* reader =
      "import sys, html.parser\n"
      "Q, B = chr(34), chr(92)\n"
      "def family(style):\n"
      "  v = style[style.find('font-family: ') + 13:]\n"
      "  if not v.startswith(Q): return v[:v.find(';')]\n"
      "  out, j = '', 1\n"
      "  while v[j] != Q:\n"
      "    if v[j] == B: j += 1\n"
      "    out += v[j]; j += 1\n"
      "  return out\n"
      "class P(html.parser.HTMLParser):\n"
      "  def handle_starttag(s, tag, attrs):\n"
      "    names = [a for a, v in attrs]\n"
      "    if tag == 'span':\n"
      "      if names != ['style']: print('BAD', attrs)\n"
      "      print('span', family(dict(attrs)['style']))\n"
      "    if tag == 'font':\n"
      "      if set(names) - {'color', 'size', 'face', 'dir'}: print('BAD', attrs)\n"
      "      print('font', dict(attrs).get('face'))\n"
      "p=P(); p.feed(open(sys.argv[1], encoding='utf-8').read()); p.close()\n";
  Outcome html = qx("html", note);
  ASSERT_EQ(0, html.code) << html.err;
  const fs::path page = work_ / "page.html";
  std::ofstream(page, std::ios::binary) << html.out;
  const std::string spans = python(reader, page);
  for (const std::string& name : names)
    EXPECT_NE(std::string::npos, spans.find("span " + name + "\n")) << name << "\n" << spans << html.out;
  EXPECT_EQ(std::string::npos, spans.find("BAD")) << spans;

  Outcome tags = qx("html", note, " Body StandardFontTags=Yes");
  ASSERT_EQ(0, tags.code) << tags.err;
  std::ofstream(page, std::ios::binary) << tags.out;
  const std::string fontTags = python(reader, page);
  for (const std::string& name : names)
    EXPECT_NE(std::string::npos, fontTags.find(" " + name + "\n")) << name << "\n" << fontTags << tags.out;
  EXPECT_EQ(std::string::npos, fontTags.find("BAD")) << fontTags;
}

}  // namespace

}  // namespace tools_qxconvert_markup_test
