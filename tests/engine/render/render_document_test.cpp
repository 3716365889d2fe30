/*
 * A rich-text body rendered end to end as an HTML document, checked from
 * outside: HTML Tidy must find no errors, and Python's html.parser (through
 * support/check_html.py) counts the elements and reads the text back. The
 * body is the one a mail holds: a bold paragraph in a face of the note's
 * font table, a red monospace one, a bulleted list of three items and a
 * paragraph hidden when read.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/session/pool.h"
#include "engine/session/record_fixture.h"
#include "platform/standin/nsfitem.h"
#include "qxplenimar/rtchunk.h"
#include "support/test_env.h"

namespace render_render_document_test {

namespace {

using qxcdkit::Font;
using qxcdkit::Pab;
using qxcdkit::RecordBuilder;

// SetUp stores Verdana in the note's font table under kVerdana, and the bold run names its face by
// that number alone, so both must use this constant.
const BYTE kVerdana = 5, kMonospace = 4, kRed = 2, kBold = 0x01;
// The paragraphs' texts in body order, joined by single blanks as the script's words line gives
// them. The hidden paragraph is left out, so an exact compare also fails when its text leaks into
// the page.
const char kVisibleText[] =
    "Bold words in Verdana Red monospace words First item of three Second item of three Third item of three";

/* What check_html.py reported. */
struct HtmlReport {
  // A tag the script did not report has no entry here, so readers ask count() before at(), which
  // would throw.
  std::map<std::string, int> starts;
  std::vector<std::string> unbalanced;
  std::string words;
  // The raw value from std::system. It stays -1 until the script has been run, and 0 is the one
  // value taken as success.
  int status = -1;
};

std::string readFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so a missing report shows up as failed
  // expectations further on, not as an error here.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

HtmlReport checkHtml(const std::string& path, bool qp) {
  HtmlReport report;
  const std::string out = path + ".report";
  // The single quotes let the paths hold blanks but not a single quote. Standard error goes into
  // the report as well, so a Python traceback appears in the message when the status is not 0.
  const std::string command = std::string("python3 '") + CHECK_HTML_SCRIPT + "' " + (qp ? "--qp " : "") + "'" +
                              path + "' > '" + out + "' 2>&1";
  report.status = std::system(command.c_str());
  std::istringstream lines(readFile(out));
  for (std::string line; std::getline(lines, line);) {
    // The numbers cut off the prefix with its blank: "tag ul 1" leaves "ul 1" after 4 characters,
    // which makes starts["ul"] 1. The other two prefixes are 11 and 6 characters long.
    if (line.rfind("tag ", 0) == 0) {
      std::istringstream fields(line.substr(4));
      std::string name;
      int n = 0;
      fields >> name >> n;
      report.starts[name] = n;
    } else if (line.rfind("unbalanced ", 0) == 0) {
      report.unbalanced.push_back(line.substr(11));
    } else if (line.rfind("words ", 0) == 0) {
      report.words = line.substr(6);
    }
  }
  return report;
}

/* tidy's exit status: 0 clean, 1 warnings, 2 errors. */
int tidy(const std::string& path, std::string* messages) {
  const std::string out = path + ".tidy";
  const int status = std::system(("tidy -e -q '" + path + "' > '" + out + "' 2>&1").c_str());
  *messages = readFile(out);
  // std::system returns a wait status, not the exit code, so it has to be unpacked. A run that did
  // not exit normally gives -1, which expectDocument refuses, as it does the shell's 127 for a
  // command not found.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The session, note, item and scratch directory come from RecordFixture. SetUp fills the note with
// one body, each test renders it another way, and expectDocument holds both results to the same
// checks.
class RenderDocumentTest : public qxrecords::RecordFixture {
 protected:
  void SetUp() override {
    qxrecords::RecordFixture::SetUp();
    std::vector<BYTE> fonts = qxcdkit::fontTableValue({{kVerdana, 0x22, "Verdana"}});
    // The font table is in the note before InitialFontTable is called on the item at the end of
    // SetUp.
    ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "$Fonts", 6, TYPE_COMPOSITE, fonts.data(), (DWORD)fonts.size()));
    RecordBuilder b;
    Pab plain;
    plain.id = 1;
    Pab indented = plain;
    indented.id = 2;
    indented.leftMargin = indented.firstLineLeft = 2160;
    Pab bullets = plain;
    bullets.id = 3;
    // This flag word and the one of the hidden paragraph are, besides the ids, all that sets these
    // two definitions apart from the plain one.
    bullets.flags = 0x0400;
    Pab hidden = plain;
    hidden.id = 4;
    hidden.flags = 0x0010;
    Font bold{kVerdana, kBold, 0, 10};
    Font red{kMonospace, 0, kRed, 12};
    b.pabDefinition(plain).pabReference(1).text("Bold words in Verdana", bold).paragraph();
    b.pabDefinition(indented).pabReference(2).text("Red monospace words", red).paragraph();
    b.pabDefinition(bullets);
    // The three items refer to one definition and follow each other directly, which is why a
    // single ul with three li is expected.
    for (const char* item : {"First item of three", "Second item of three", "Third item of three"})
      b.pabReference(3).text(item).paragraph();
    b.pabDefinition(hidden).pabReference(4).text("Hidden when read").paragraph();
    ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
    item->InitialFontTable();
  }
  void TearDown() override {
    session->CleanupXMLProperties(nullptr);
    qxrecords::RecordFixture::TearDown();
  }
  std::string save(const std::string& name, const std::string& text) {
    const std::string path = tempDir + "/" + name;
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before a shell command opens it.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The path is what the outside tools read, while decoded is the HTML as plain text for the
  // searches. With qp the file is still encoded and the script decodes it.
  void expectDocument(const std::string& path, const std::string& decoded, bool qp) {
    std::string messages;
    const int status = tidy(path, &messages);
    EXPECT_TRUE(status == 0 || status == 1) << "tidy " << status << ":\n" << messages << "\n" << decoded;
    const HtmlReport report = checkHtml(path, qp);
    ASSERT_EQ(0, report.status) << readFile(path + ".report");
    EXPECT_EQ(1, report.starts.count("ul") ? report.starts.at("ul") : 0) << decoded;
    EXPECT_EQ(3, report.starts.count("li") ? report.starts.at("li") : 0) << decoded;
    // The message is built only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(report.unbalanced.empty()) << report.unbalanced.front() << " in " << decoded;
    EXPECT_EQ(kVisibleText, report.words) << decoded;
    // This searches the source itself, so the hidden paragraph may not survive in an attribute or
    // a comment either, where the parser's words would not show it.
    EXPECT_EQ(std::string::npos, decoded.find("Hidden")) << decoded;
    EXPECT_NE(std::string::npos, decoded.find("color: rgb(255,0,0)")) << decoded;
    const size_t strong = decoded.find("<strong>");
    ASSERT_NE(std::string::npos, strong) << decoded;
    // "<strong>" has 8 characters, so the text must follow the first such tag at once: a tag at
    // 100 needs the words at 108, with no other element between.
    EXPECT_EQ(strong + 8, decoded.find("Bold words in Verdana")) << decoded;
  }
};

TEST_F(RenderDocumentTest, GenerateHTMLMakesADocumentThatTidyAndAParserAccept) {
  OmbryRTChunk chunk(session.get(), item);
  char* text = chunk.GenerateHTML("", "HTML", "", 0, nullptr, (ActOnTextProc) nullptr, (QueryLinkDataProc) nullptr);
  ASSERT_NE(nullptr, text);
  // Copied first, because the next line gives the returned text back to the session.
  const std::string html = text;
  OmbryDeallocatePtr(session.get(), text);
  EXPECT_EQ(std::string::npos, html.find("<style")) << html;
  expectDocument(save("document.html", html), html, false);
}

TEST_F(RenderDocumentTest, AMimePartInQuotedPrintableDecodesToTheSameDocument) {
  OmbryRTChunk chunk(session.get(), item);
  std::vector<char> buffer(16384);
  // Goes in as the room the call may use, below the 16384 bytes really there, and comes back as
  // the length of the part. The part is cut to that length and not read up to a terminator.
  DWORD size = 6146;
  char spill[256] = "";
  DWORD icons[4] = {};
  LONG carried = 0;
  const char props[] = "ContentTransferEncoding=quoted-printable Charset=utf-8";
  chunk.GenerateHTMLToMime(0, 0, "HTML", props, (WORD)strlen(props), buffer.data(), &size, 2, spill, nullptr,
                           nullptr, nullptr, nullptr, nullptr, icons, &carried, nullptr, nullptr, 0);
  EXPECT_STREQ("", spill) << "the part stays in the caller's buffer";
  ASSERT_GT(size, 0u);
  ASSERT_LT(size, 6147u);
  const std::string part(buffer.data(), size);
  const std::string path = save("part.qp", part);
  // Decoded for tidy and for the text checks.
  ASSERT_EQ(0, std::system(("python3 -c 'import quopri,sys; sys.stdout.buffer.write(quopri.decodestring("
                            "open(sys.argv[1],\"rb\").read()))' '" + path + "' > '" + path + ".html'")
                               .c_str()));
  expectDocument(path + ".html", readFile(path + ".html"), false);
  // The script now reads the encoded part and decodes it itself, so the words are checked through
  // both ways of decoding.
  const HtmlReport report = checkHtml(path, true);
  EXPECT_EQ(kVisibleText, report.words);
}

}  // namespace

}  // namespace render_render_document_test
