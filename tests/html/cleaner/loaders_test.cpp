/*
 * Tests of the document loaders: option words, the checks they run, the
 * remote-image marks, the doclink text, the character-set lookup, failures,
 * and the process-wide state they share (the lock, the switches kept per
 * load, the dictionaries kept for the process).
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/records/chunkprocess.h"
#include "engine/session/import_output.h"
#include "engine/session/lsxsessi.h"
#include "html/cleaner/loaders.h"
#include "html/cleaner/markweave.h"
#include "platform/standin/nsf.h"
#include "qxplenimar/rtitem.h"
#include "support/test_env.h"
#include "tests/html/cleaner/cleaner_fixture.h"

namespace cleaner_loaders_test {

namespace {

using qxcleaner::dump;

/* One load's import context, released with the parse it holds. */
struct Import {
  explicit Import(LSXLsiSession* session = nullptr) { import.session = session; }
  ~Import() { release(); }
  // Sets both pointers to null after freeing, so the destructor can run after an explicit release
  // and the same context can serve another load.
  void release() {
    FreeNode(import.document);
    FreeLexer(import.lexer);
    import.document = nullptr;
    import.lexer = nullptr;
  }
  // Zeroed, so both pointers are null if the object goes away before a load has filled them.
  htmlimport_info import{};
};

// The process id in the name keeps test processes that run at the same time off each other's
// files. Binary mode writes the text byte for byte. The caller removes the file.
std::string writeFile(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + "/" + name + "." + std::to_string(getpid());
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  return path;
}

// Places the word "deep" inside the given number of tables, one in the cell of the other:
// tables(9) has nine levels.
std::string tables(int depth) {
  std::string html = "<html><body>";
  for (int i = 0; i < depth; ++i) html += "<table><tr><td>";
  html += "deep";
  for (int i = 0; i < depth; ++i) html += "</td></tr></table>";
  return html + "</body></html>";
}

/* The printed tree, as the record writer prints a MIME part. The buffer is
 * kept per thread: under the address sanitizer a fresh megabyte is mapped
 * and filled anew on every call, which cost the threads' test most of its
 * time. */
std::string print(_lexer* lexer, _node* root) {
  thread_local std::vector<char> buffer(1 << 20);
  _outstream stream{};
  // Stays in scope until the text has been copied, so the whole print runs under this lexer's run.
  MarkweavePrintRun run(lexer);
  OpenOutputForText(&stream, buffer.data(), (DWORD)buffer.size());
  // The document may be a chain of top-level nodes, so the siblings are printed too.
  for (_node* n = root; n != nullptr; n = n->next) PPrintXMLTree(&stream, 0, 0, lexer, n);
  // The stream's own length bounds the text; the buffer is reused and may still hold a longer
  // earlier print behind it.
  return std::string(buffer.data(), stream.length);
}

// Reads a switch as a finished load left it. The switches are globals, so the lexer's saved set is
// put in force for a moment, the value is read through the pointer, and the set that was in force
// before is put back. The read has to happen between the two PutSwitches calls.
int switchOf(_lexer* lexer, const int* global) {
  markweave_switches now;
  TakeSwitches(&now);
  PutSwitches(&lexer->switches);
  const int value = *global;
  PutSwitches(&now);
  return value;
}

class LoaderTest : public ::testing::Test {
 protected:
  // The base is reset first, because the restore then makes that base the switches in force; the
  // other way round, values of an earlier configuration would stay active.
  void SetUp() override {
    ResetBaseConfig();
    RestoreBaseConfig();
  }
  // Undoes what a test did to the process: a configuration file it read, and an allocation
  // countdown that would otherwise strike in a later test.
  void TearDown() override {
    ResetBaseConfig();
    RestoreBaseConfig();
    markweave_fail_allocation = 0;
  }
};

// The two nested b elements tell the modes apart: the XML load keeps both and infers no html or
// body, while the HTML load merges them into one.
TEST_F(LoaderTest, XmlAndNumericParseAsXmlWithoutPassesAndDoNotLeakIntoTheNextLoad) {
  const std::string path = writeFile("xml.html", "<p><b><b>x</b></b></p>");
  Import xml;
  ASSERT_EQ(NOERROR, LoadAndParseHTML(path.c_str(), "xml numeric", &xml.import));
  EXPECT_EQ("root(p(b(b(\"x\"))))", dump(xml.import.lexer, xml.import.document));
  EXPECT_EQ(1, switchOf(xml.import.lexer, &NumEntities));
  // The option was in force for the load only; the global is back at its base value while the
  // lexer still remembers 1.
  EXPECT_EQ(0, NumEntities);

  Import html;
  ASSERT_EQ(NOERROR, LoadAndParseHTML(path.c_str(), "", &html.import));
  EXPECT_EQ(0, switchOf(html.import.lexer, &NumEntities));
  EXPECT_EQ(0, switchOf(html.import.lexer, &XmlTags));
  // The HTML passes ran: the inner b went.
  EXPECT_NE(std::string::npos, dump(html.import.lexer, html.import.document).find("p(b(\"x\"))"));
  unlink(path.c_str());
}

// Three loads are held at the same time. Each must keep its own switches, and the globals must end
// at their base values, a wrap length of 68 among them.
TEST_F(LoaderTest, SwitchesOfOneLoadStayWithItsLexer) {
  Import xsp;
  ASSERT_EQ(NOERROR, LoadAndParseXSPInline("<xp:view xmlns:xp=\"x\"/>", 0, "", &xsp.import));
  // The XSP loader turns this on by itself, as the option string is empty.
  EXPECT_EQ(1, switchOf(xsp.import.lexer, &xHTML));
  Import wide;
  ASSERT_EQ(NOERROR, LoadAndParseHTMLInline("<p>a</p>", 0, "Wrap=200 CharEncoding=latin1", &wide.import, nullptr));
  EXPECT_EQ(200, switchOf(wide.import.lexer, &wraplen));
  Import plain;
  ASSERT_EQ(NOERROR, LoadAndParseHTMLInline("<p>a</p>", 0, "", &plain.import, nullptr));
  EXPECT_EQ(0, switchOf(plain.import.lexer, &xHTML));
  EXPECT_EQ(68, switchOf(plain.import.lexer, &wraplen));
  EXPECT_EQ(ENC_UTF8, switchOf(plain.import.lexer, &CharEncoding));
  EXPECT_EQ(0, xHTML);
  EXPECT_EQ(68, wraplen);
}

TEST_F(LoaderTest, ConfigurationFileIsTheBaseOfLaterLoads) {
  const std::string path = writeFile("base.cfg", "wrap: 40\nnumeric-entities: yes\n");
  // Changes the base itself, not just the switches of one load, so both loads below start from a
  // wrap length of 40.
  ParseConfigFile(path.c_str());
  Import a;
  ASSERT_EQ(NOERROR, LoadAndParseHTMLInline("<p>a</p>", 0, "Wrap=90", &a.import, nullptr));
  // The option outranks the file, but for this load only: the next one is back at 40, not at 90 or
  // the built-in 68.
  EXPECT_EQ(90, switchOf(a.import.lexer, &wraplen));
  Import b;
  ASSERT_EQ(NOERROR, LoadAndParseHTMLInline("<p>a</p>", 0, "", &b.import, nullptr));
  EXPECT_EQ(40, switchOf(b.import.lexer, &wraplen));
  EXPECT_EQ(1, switchOf(b.import.lexer, &NumEntities));
  unlink(path.c_str());
}

/* The inline load skips a clean-up pass only where it has nothing to do:
 * its tree prints as the parse with every pass run in turn. */
TEST_F(LoaderTest, InlineLoadGivesTheTreeOfEveryPassRun) {
  // The inputs give the passes different work: doubled emphasis, a div around a single p, lists
  // used to indent, table sections, trailing breaks, and one ordinary mail in which little needs
  // to change.
  const char* const inputs[] = {
      "<p><b><b>x</b></b> <i>y<i>z</i></i></p>",
      "<div><p>x</p></div><div class=c><p>y</p></div>",
      "<ul><ul><li>x</ul></ul><ol><ol><ol><li>y</ol></ol></ol>",
      "<table><tbody><tr><td>x</td></tr></tbody><tfoot><tr><td>y</td></tr></tfoot></table>",
      "<table><tr><td>x<br></td><td><div><span><br></span></div></td></tr></table>",
      "<ul><li>a<br></ul><p>b<br> <p>c</p><br>",
      "<p>x</p><p><font><br></font></p>",
      "<div class=mail><p>Hello <b>team</b>,<br>text</p><blockquote><blockquote>q</blockquote></blockquote></div>",
  };
  for (const char* html : inputs) {
    Import loaded;
    ASSERT_EQ(NOERROR, LoadAndParseHTMLInline(html, 0, "", &loaded.import, nullptr)) << html;
    const std::string expected = [&] {
      // The parser is called directly here, so nothing else selects UTF-8 for it.
      CharEncoding = ENC_UTF8;
      _instream* stream = OpenInputFromText(html, 0);
      _lexer* lexer = NewLexer(stream);
      stream->lexer = lexer;
      _node* root = ParseDocument(lexer);
      // These passes all run here, whether or not the input needs them, and their order matters
      // because they work on the same tree.
      NestedEmphasis(root);
      NestedDivP(root);
      List2BQ(root);
      BQ2Div(root);
      CleanTGROUP(root);
      StripTrailingBR(lexer, root);
      // The dump needs both tree and lexer, so it is taken before they are freed.
      const std::string shown = dump(lexer, FindBody(root));
      FreeNode(root);
      FreeLexer(lexer);
      MemFree(stream);
      // Takes back the encoding set above, so that the load of the next input starts from the base
      // again.
      RestoreBaseConfig();
      return shown;
    }();
    EXPECT_EQ(expected, dump(loaded.import.lexer, FindBody(loaded.import.document))) << html;
  }
}

// The limit lies between eight and nine levels. A refused load returns an error but still leaves
// its tree in the context, which Import then frees.
TEST_F(LoaderTest, NineNestedTablesAreRefusedEightAreNot) {
  LSXLsiSession session;
  session.StartSession();
  {
    // The block ends the log capture, and frees the refused tree, before the load that has to
    // succeed.
    qxtest::LogCapture log;
    Import nine(&session);
    EXPECT_EQ(ERR_RENDER_REFUSED, LoadAndParseHTMLInline(tables(9).c_str(), 0, "", &nine.import, nullptr));
    EXPECT_TRUE(log.contains(": HTML import aborted due to unsupported deeply nested tables"));
    EXPECT_NE(nullptr, nine.import.document);  // the tree stays for the caller
  }
  Import eight(&session);
  EXPECT_EQ(NOERROR, LoadAndParseHTMLInline(tables(8).c_str(), 0, "", &eight.import, nullptr));
  // Eight levels exceed a limit of 7. A limit of 0 reports nothing even for this tree, so 0 turns
  // the check off.
  EXPECT_EQ(1, IncludesDeepNestedTable(FindBody(eight.import.document), 7, 0));
  EXPECT_EQ(0, IncludesDeepNestedTable(FindBody(eight.import.document), 0, 0));
}

// Runs loads against a real note, because the loaders record their finding about remote images as
// items on it.
class RemoteImageTest : public LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    // Clears away a database left by an earlier run, which could otherwise get in the way of
    // creating it.
    NSFDbDelete("images.nsf");
    ASSERT_EQ(NOERROR, qxp::createDatabase("images.nsf", "Images", &db));
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
    session.StartSession();
  }
  // The note is closed before the database that it belongs to.
  void TearDown() override {
    NSFNoteClose(note);
    NSFDbClose(db);
    LoaderTest::TearDown();
  }
  bool has(const char* item) { return NSFItemIsPresent(note, item, (WORD)strlen(item)) != 0; }
  // Loads markup as if it were bound for the fixture's note, which the loader reaches through
  // process, its output and the item. The parse is freed on return, so only the items written to
  // the note remain to be checked.
  STATUS loadInline(const char* html) {
    OmbryRTItem item(&session);
    item.note = note;
    chunkprocess_info process{};
    process.output.item = &item;
    Import parse(&session);
    const STATUS st = LoadAndParseHTMLInline(html, 0, "", &parse.import, &process);
    // The note belongs to the fixture; the item lets go of it before it is destroyed.
    item.note = NULLHANDLE;
    return st;
  }
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  LSXLsiSession session;
};

TEST_F(RemoteImageTest, InlineLoadMarksOrClearsDelayedImages) {
  // The scheme is in capitals on purpose: it has to count as remote all the same.
  const char* html = "<p><img src=\"HTTPS://x/y.gif\"></p>";
  ASSERT_EQ(NOERROR, loadInline(html));
  NUMBER number = 0;
  ASSERT_TRUE(NSFItemGetNumber(note, "$DelayedImages", &number));
  EXPECT_EQ(17, number);

  // With this item on the note, the same markup must not only go unmarked but also lose the mark
  // left by the first load.
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "$DelayedImagesOK", "ok", 2));
  ASSERT_EQ(NOERROR, loadInline(html));
  EXPECT_FALSE(has("$DelayedImages"));

  // Local images mark nothing.
  NSFItemDelete(note, "$DelayedImagesOK", 16);
  // The permission item is gone by now, so a missing mark can only come from the sources
  // themselves. "httpx" begins like a web address but has no "://" after the scheme.
  ASSERT_EQ(NOERROR, loadInline("<img src=\"cid:x\"><img src=\"httpx\">"));
  EXPECT_FALSE(has("$DelayedImages"));
}

// The counterpart of the inline load: the note starts out marked, and loading from a file removes
// the mark and writes the permission, even though the image is remote.
TEST_F(RemoteImageTest, FileLoadAllowsTheImages) {
  const NUMBER delayed = 17;
  NSFItemSetNumber(note, "$DelayedImages", &delayed);
  const std::string path = writeFile("remote.html", "<body><div><img src=\"http://x/y.gif\"></div></body>");
  Import parse(&session);
  parse.import.target_note = note;
  ASSERT_EQ(NOERROR, LoadAndParseHTML(path.c_str(), "", &parse.import));
  // Zeroed, so the text compares as a proper string whatever length is written.
  char ok[8] = {};
  NSFItemGetText(note, "$DelayedImagesOK", ok, sizeof ok);
  EXPECT_STREQ("ok", ok);
  EXPECT_FALSE(has("$DelayedImages"));
  unlink(path.c_str());
}

// Surrounding quotes are taken off, 70 characters are cut to 64, and "Link" stands in when neither
// source has a text. A single quote has no partner to go with it and is kept as the text.
TEST_F(LoaderTest, DoclinkTextFromNotesIniOrOptions) {
  struct Case {
    std::string ini;
    const char* options;
    std::string expected;
  } const cases[] = {
      {"QuillonexDocLinkText=\"Open\"", "", "Open"},
      {"QuillonexDocLinkText=" + std::string(70, 'x'), "", std::string(64, 'x')},
      {"", "DoclinkText=See", "See"},
      {"", "", "Link"},
      {"QuillonexDocLinkText=\"", "", "\""},
  };
  for (const Case& c : cases) {
    // An empty ini field means a notes.ini without any line, not one with an empty line.
    qxtest::writeNotesIni(c.ini.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.ini});
    char text[QX_DOCLINK_TEXT_SIZE];
    MarkweaveDoclinkText(c.options, text);
    EXPECT_EQ(c.expected, text) << c.ini << " " << c.options;
  }
  // Leaves no setting behind for the load below or for later tests.
  qxtest::writeNotesIni({});
  // The copy lives only while the load runs.
  LSXLsiSession session;
  session.StartSession();
  Import parse(&session);
  ASSERT_EQ(NOERROR, LoadAndParseHTMLInline("<a href=x>y</a>", 0, "DoclinkText=See", &parse.import, nullptr));
  EXPECT_EQ(nullptr, parse.import.doclink_text);
}

// An unknown set name does not fail the load either; of these options only raw changes the
// encoding. The two bytes in the markup are one letter in UTF-8.
TEST_F(LoaderTest, EveryCharsetButRawIsParsedAsUtf8) {
  struct Case {
    const char* options;
    int encoding;
  } const cases[] = {{"Charset=koi8-r", ENC_UTF8},     {"Charset=latin1", ENC_UTF8},
                     {"Charset=US-ASCII", ENC_UTF8},   {"CharEncoding=latin1", ENC_UTF8},
                     {"CharEncoding=koi8-r", ENC_UTF8}, {"Charset=utf-8 CharEncoding=latin1", ENC_UTF8},
                     {"Charset=x-no-such-set", ENC_UTF8}, {"CharEncoding=raw", ENC_RAW}};
  for (const Case& c : cases) {
    Import parse;
    ASSERT_EQ(NOERROR, LoadAndParseHTMLInline("<p>\xc3\xa9</p>", 0, c.options, &parse.import, nullptr));
    EXPECT_EQ(c.encoding, parse.import.lexer->encoding) << c.options;
  }
}

// Only the http-equiv form counts; a meta that merely has the name Content-Type is passed over, as
// is one for another header.
TEST_F(LoaderTest, CharsetFromMetaHttpEquivOnly) {
  struct Case {
    const char* html;
    int found;
    const char* charset;
  } const cases[] = {
      {"<head><meta http-equiv=Content-Type content=\"text/html; charset=iso-8859-2\"></head>", 1, "iso-8859-2"},
      {"<head><meta name=Content-Type content=\"text/html; charset=iso-8859-2\"></head>", 0, ""},
      {"<head><meta http-equiv=refresh content=\"5\"></head>", 0, ""},
      {"<p>no head</p>", 0, ""},
  };
  for (const Case& c : cases) {
    Import parse;
    ASSERT_EQ(NOERROR, LoadAndParseHTMLInline(c.html, 0, "", &parse.import, nullptr));
    // Filled beforehand, so the check shows that a failed search empties the buffer instead of
    // leaving it alone. It has room for 32 characters and the terminator.
    char out[33] = "junk";
    EXPECT_EQ(c.found, FindCharsetFromMeta(parse.import.document, out)) << c.html;
    EXPECT_STREQ(c.charset, out);
  }
}

TEST_F(LoaderTest, FailuresBeforeTheParse) {
  LSXLsiSession session;
  session.StartSession();
  Import parse(&session);
  // Zeroed, which makes it a body without content.
  bodycontext_info body{};
  // Marking without both markers: bad options, said so, nothing parsed.
  struct Case {
    const char* options;
    const char* missing;
  };
  // The value of the option matches in any case. With both markers absent the start is the one
  // reported, and a marker given as empty quotes counts as absent.
  const Case cases[] = {
      {"MarkPassthruHTML=Yes PassthruHTMLStart=<<", "PassthruHTMLEnd="},
      {"MarkPassthruHTML=Yes PassthruHTMLEnd=>>", "PassthruHTMLStart="},
      {"MarkPassthruHTML=YES", "PassthruHTMLStart="},
      {"MarkPassthruHTML=Yes PassthruHTMLStart=<< PassthruHTMLEnd=\"\"", "PassthruHTMLEnd="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // The options field takes a writable pointer, so the text is copied into a string that lives
    // until the load has returned.
    std::string options = c.options;
    parse.import.options = options.data();
    qxtest::LogCapture log;
    EXPECT_EQ(ERR_BAD_ARGUMENT, LoadAndParseHTMLFromBodyContext(&body, 0, "", &parse.import));
    EXPECT_TRUE(log.contains(std::string("MarkPassthruHTML=Yes needs PassthruHTMLStart= and PassthruHTMLEnd=; ") +
                             c.missing + " is missing"));
    // A null lexer shows that the load gave up before it began to parse.
    EXPECT_EQ(nullptr, parse.import.lexer);
    EXPECT_EQ(nullptr, parse.import.passthru_start);
    EXPECT_EQ(nullptr, parse.import.passthru_end);
  }

  // Both markers: the marking runs over the (empty) body, and the markers
  // are released after it.
  char both[] = "MarkPassthruHTML=yes PassthruHTMLStart=<< PassthruHTMLEnd=>>";
  parse.import.options = both;
  // The result is not checked, since this case is only about the markers being released.
  LoadAndParseHTMLFromBodyContext(&body, 0, "", &parse.import);
  EXPECT_EQ(nullptr, parse.import.passthru_start);
  EXPECT_EQ(nullptr, parse.import.passthru_end);
  // Drops whatever the empty body gave, so that the null lexer checked at the end speaks for the
  // failing calls alone.
  parse.release();

  // Removes the marking options, so the calls below fail for their missing source and nothing
  // else.
  parse.import.options = nullptr;
  EXPECT_EQ(ERR_NOEXIST, LoadAndParseHTMLFromBodyContext(nullptr, 0, "", &parse.import));
  EXPECT_EQ(ERR_NOEXIST, LoadAndParseHTMLInline(nullptr, 0, "", &parse.import, nullptr));
  EXPECT_EQ(ERR_NOEXIST, LoadAndParseHTML("/nonexistent/x.html", "", &parse.import));
  EXPECT_EQ(ERR_NOEXIST, LoadAndParseXSP("/nonexistent/x.xsp", "", &parse.import));
  EXPECT_EQ(ERR_NOEXIST, LoadAndParseXSPInline(nullptr, 0, "", &parse.import));
  EXPECT_EQ(nullptr, parse.import.lexer);
}

// Fails the first allocation of a load, then the second, and so on. If a load needs 3 allocations,
// n = 4 leaves the countdown at 1, which shows that nothing failed and ends the loop. A new Import
// for each round frees whatever the broken load left behind.
TEST_F(LoaderTest, EveryFailedAllocationGivesOutOfMemoryAndLeaksNothing) {
  LSXLsiSession session;
  session.StartSession();
  // Holds a little of everything, so that the failures fall in the parser, the clean-up passes and
  // the handling of attributes and references alike.
  const std::string html = "<html><head><title>t</title></head><body><center><font color=red size=+1>"
                           "<b><b>x</b></b></font></center><ul><li>a<br></ul><table><tbody><tr><td rowspan=4>c"
                           "</td></tr></tbody></table>&amp;&eacute;<!-- c --></body></html>";
  bool succeeded = false;
  for (long n = 1; n < 5000 && !succeeded; ++n) {
    Import parse(&session);
    markweave_fail_allocation = n;
    const STATUS st = LoadAndParseHTMLInline(html.c_str(), 0, "clean", &parse.import, nullptr);
    succeeded = markweave_fail_allocation > 0;  // the countdown never reached this allocation
    // Switched off before the checks and the release, so that nothing outside the load can fail.
    markweave_fail_allocation = 0;
    if (succeeded) {
      EXPECT_EQ(NOERROR, st);
    } else {
      EXPECT_EQ(ERR_MEMORY, st) << "allocation " << n;
    }
  }
  // Fails if 5000 rounds were not enough to get past the last allocation.
  EXPECT_TRUE(succeeded);
}

// The table has three rows. From the first row a span of 5 can cover only 3 and is cut to that; a
// span of 1 says nothing and is removed; the 2 in the second row just fits. The inline loader
// leaves 5 and 1 as they were.
TEST_F(LoaderTest, RowSpansAreFittedByTheFileLoaderOnly) {
  const std::string html =
      "<table><tr><td rowspan=5>a</td><td rowspan=1>b</td><td>c</td></tr><tr><td rowspan=2>d</td></tr>"
      "<tr><td>e</td></tr></table>";
  const std::string path = writeFile("rows.html", html);
  Import file;
  ASSERT_EQ(NOERROR, LoadAndParseHTML(path.c_str(), "", &file.import));
  const std::string printed = print(file.import.lexer, file.import.document);
  EXPECT_NE(std::string::npos, printed.find("<td rowspan=\"3\">a</td>")) << printed;
  EXPECT_NE(std::string::npos, printed.find("<td>b</td>")) << printed;
  EXPECT_NE(std::string::npos, printed.find("<td rowspan=\"2\">d</td>")) << printed;

  Import inlined;
  ASSERT_EQ(NOERROR, LoadAndParseHTMLInline(html.c_str(), 0, "", &inlined.import, nullptr));
  const std::string kept = print(inlined.import.lexer, inlined.import.document);
  EXPECT_NE(std::string::npos, kept.find("<td rowspan=\"5\">a</td>")) << kept;
  EXPECT_NE(std::string::npos, kept.find("<td rowspan=\"1\">b</td>")) << kept;
  unlink(path.c_str());
}

// A tree must print from what its lexer holds. The second load, with a wrap length of 10 and the
// same tags, would change the printed text if the first tree still leaned on global state.
TEST_F(LoaderTest, TreePrintsAfterTheRunEndedAndOtherLoadsDefinedTags) {
  Import first;
  ASSERT_EQ(NOERROR, LoadAndParseHTMLInline("<p>one<br>two</p><p>three</p>", 0, "asxhtml", &first.import, nullptr));
  const std::string before = print(first.import.lexer, first.import.document);
  // Ends the run that built the first tree, which is printed once more further down.
  DeInitMarkweave();
  Import second;
  ASSERT_EQ(NOERROR, LoadAndParseHTMLInline("<p>three</p>", 0, "Wrap=10", &second.import, nullptr));
  DeInitMarkweave();
  EXPECT_EQ(before, print(first.import.lexer, first.import.document));
  EXPECT_NE(std::string::npos, before.find("<p>three</p>")) << before;
}

TEST_F(LoaderTest, TwoThreadsLoadAndPrintAsOne) {
  const std::string a = "<html><body><h1>A</h1><p>one <b>two</b> &amp; three<br><img src=x.gif></p></body></html>";
  const std::string b = "<table><tr><td>b1<td>b2</table><ul><li>x<li>y</ul>\xc3\xa9";
  // One full load, print and release. An empty result stands for a failed load.
  auto once = [](const std::string& html, const char* options) {
    // Too large for a thread's stack; one per thread, cleared for each load
    // (a fresh one is mapped and filled anew each time under the sanitizer).
    thread_local auto context = std::make_unique<htmlimport_info>();
    htmlimport_info& import = *context;
    // The context outlives the call, so it still holds pointers to the tree and lexer freed last
    // time; they must be gone before the next load.
    memset(&import, 0, sizeof import);
    std::string out;
    if (LoadAndParseHTMLInline(html.c_str(), 0, options, &import, nullptr) == NOERROR)
      out = print(import.lexer, import.document);
    // Runs after a failed load too, which may have left part of a tree.
    FreeNode(import.document);
    FreeLexer(import.lexer);
    return out;
  };
  // Worked out on one thread before the others start, so these are the undisturbed results to
  // compare with.
  const std::string expectedA = once(a, "asxhtml numeric Charset=latin1");
  const std::string expectedB = once(b, "clean Wrap=20");
  // Had the load failed here, its empty result would match equally failed loads in the threads and
  // the test would pass for nothing.
  ASSERT_FALSE(expectedA.empty());
  ASSERT_FALSE(expectedB.empty());
  // Each thread counts in a slot of its own and the slots are read only after both joins, so no
  // lock is needed. The two option sets differ in output form, wrap length and clean-up, so a
  // switch slipping from one thread to the other would show in the text.
  int mismatches[2] = {0, 0};
  std::thread ta([&] {
    for (int i = 0; i < 1000; ++i) mismatches[0] += once(a, "asxhtml numeric Charset=latin1") != expectedA;
  });
  std::thread tb([&] {
    for (int i = 0; i < 1000; ++i) mismatches[1] += once(b, "clean Wrap=20") != expectedB;
  });
  ta.join();
  tb.join();
  EXPECT_EQ(0, mismatches[0]);
  EXPECT_EQ(0, mismatches[1]);
}

}  // namespace

}  // namespace cleaner_loaders_test
