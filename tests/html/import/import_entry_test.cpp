/*
 * Tests of the HTML import's entry points, its set-up and clean-up, the
 * chain and its flush, and the head walk: HTML in, the records the
 * operation's writer receives out, and the items of the note.
 */
#include <gtest/gtest.h>

#include <unicode/ucnv.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/records/chunkprocess.h"
#include "engine/records/operation_codes.h"
#include "engine/records/walk_fixture.h"
#include "engine/rtitem/scanners.h"
#include "engine/session/import_output.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "html/cleaner/loaders.h"
#include "html/cleaner/markweave.h"
#include "html/import/css_rules.h"
#include "html/import/import_chain.h"
#include "html/import/import_entry.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nls.h"
#include "platform/standin/nsf.h"
#include "qxplenimar/rtchunk.h"
#include "support/fixture_files.h"
#include "support/note_items.h"
#include "support/test_env.h"

namespace import_import_entry_test {

namespace {

namespace fs = std::filesystem;

// One record copied out of the operation's list. The bytes are a copy, so a Written stays readable
// after the pool nodes are released; the test that compares two runs cleans the first run's
// records away and still reads them.
struct Written {
  WORD signature;
  // The whole record with its header: the signature word at 0, the length word at 2. The CDTEXT_
  // and other offsets therefore count from the start of this string.
  std::string data;
  /* The record's own length (the writer's node may hold a pad byte more). */
  WORD length() const { return qxp::getU16(data.data(), 2); }
  // Gives the text behind the header, empty for a record that has nothing there. It goes by the
  // record's own length and so leaves the pad byte out: "Hello" makes a record of 13 bytes, 8 of
  // them header, and 13 - 8 = 5 characters are taken even when the node holds 14.
  std::string text() const {
    return data.size() > CDTEXT_TEXT ? data.substr(CDTEXT_TEXT, length() - CDTEXT_TEXT) : std::string();
  }
  // Meant for text records, with `at` from 0 to 3; nothing checks the index or the signature here.
  // The cast keeps a byte above 127 from turning negative in a comparison.
  BYTE font(int at) const { return (BYTE)data[CDTEXT_FONTID + at]; }
};

// Gives each test a chunk process started on the fixture's item. All imports of one test write to
// that same operation and their records add up, so a test that imports several times notes
// written().size() first and looks only at what follows.
class ImportEntryTest : public qxrecords::WalkFixture {
 protected:
  // The base goes first, because the session and the item the process is started on come from it.
  // One test also calls this by hand to start anew between its cases.
  void SetUp() override {
    WalkFixture::SetUp();
    process = std::make_unique<chunkprocess_info>();
    ASSERT_EQ(NOERROR, StartChunkProcess(process.get(), session.get(), item, 0));
  }
  // The reverse order of SetUp: the process goes before the base takes down the session and the
  // item it was started with.
  void TearDown() override {
    process.reset();
    WalkFixture::TearDown();
  }

  /* What the operation's writer received. */
  std::vector<Written> written() {
    std::vector<Written> out;
    // The size comes from the node and not from the record's length word, so a pad byte is copied
    // along; Written::length gives the size without it.
    for (record_storage* n : nodes(item->internal->records_being_written))
      out.push_back(Written{(WORD)n->signature, std::string(n->data, n->length)});
    return out;
  }
  // Keeps the records with visible text, in their order. Both signatures count, since text written
  // right to left carries SIG_CDTEXT_FFE4; records with empty text are dropped so that the tests
  // can count runs.
  static std::vector<Written> texts(const std::vector<Written>& records) {
    std::vector<Written> out;
    for (const Written& r : records)
      if ((r.signature == SIG_CDTEXT || r.signature == SIG_CDTEXT_FFE4) && !r.text().empty()) out.push_back(r);
    return out;
  }

  // Runs parsing and processing in one call. It hands over no context, so a test that wants to
  // look into the context afterwards calls the entry point itself with one of its own.
  STATUS inlineImport(const std::string& html, const char* options = "") {
    return GenerateCDRecordsFromHTMLInline(html.c_str(), (DWORD)html.size(), options, process.get(), nullptr,
                                           HTMLIMPORT_PHASE_ALL);
  }

  /* A context set up for the source, its redirect ended again. */
  std::unique_ptr<htmlimport_info> setUp(const char* options, int source) {
    // The context lives on the heap because the process keeps its address as the output's
    // redirect; returning the pointer moves the ownership but not the object. The redirect is
    // still in place on return, so the caller must call EndHTMLImport before the context goes.
    auto import = std::make_unique<htmlimport_info>();
    import->session = session.get();
    // EXPECT and not ASSERT: a fatal assertion returns without a value and does not compile in a
    // function that returns one.
    EXPECT_EQ(NOERROR, SetUpHTMLImport(process.get(), import.get(), options, source));
    return import;
  }

  // Binary mode keeps line ends and bytes beyond ASCII as given. The stream is a temporary and
  // closes at the end of its statement, so the file is complete before its path is returned.
  std::string writeFile(const std::string& name, const std::string& text) {
    const fs::path path = fs::path(tempDir) / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  /* A text item's value (a list joined with ";"). */
  std::string itemText(const char* name) {
    // Zeroed, so that a value of no length reads as an empty string. The size leaves ample room
    // for the titles, which the import cuts at 1024 bytes.
    char text[4096] = {};
    NSFItemConvertToText(note, name, text, sizeof text, ';');
    return text;
  }
  /* The stored rich text's text. */
  std::string bodyText() {
    // The call hands back a buffer that belongs to the caller, hence the delete[] below; a null
    // buffer reads as empty text. The text comes from the note and not from the operation, so the
    // item must be committed first.
    char* buffer = nullptr;
    DWORD length = 0;
    EXPECT_EQ(NOERROR, RetrieveAllText(note, "Body", &buffer, &length, 0, 0, 0, 0));
    std::string text = buffer != nullptr ? buffer : "";
    delete[] buffer;
    return text;
  }


  // Owned by the fixture and replaced in the middle of a test where a second run has to start with
  // nothing written.
  std::unique_ptr<chunkprocess_info> process;
};

TEST_F(ImportEntryTest, AParagraphOfTextFlushesOneTextRecordInTheDefaultFont) {
  ASSERT_EQ(NOERROR, inlineImport("<html><body><p>Hello</p></body></html>"));
  const std::vector<Written> records = written();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(SIG_CDTEXT, records[0].signature);
  // 8 bytes of header and 5 letters; the length word leaves out the pad byte.
  EXPECT_EQ(13, records[0].length());
  // The last of the four font bytes is the size in points, 10 when no BasePtSize is given.
  // Comparing them as vectors shows all four in one failure message.
  EXPECT_EQ((std::vector<BYTE>{1, 0, 0, 10}),
            (std::vector<BYTE>{records[0].font(0), records[0].font(1), records[0].font(2), records[0].font(3)}));
  EXPECT_EQ("Hello", records[0].text());
  // The call had a context of its own that ended with it, so neither pointer may still lead there;
  // a later write would otherwise go to a chain that is gone.
  EXPECT_EQ(nullptr, process->output.redirect);
  EXPECT_EQ(nullptr, process->import);
  EXPECT_EQ(0, item->AutoMergeText) << "the import leaves the item's text runs unmerged";
}

// Runs the same import again and again, failing the first allocation, then the second, and so on.
// The loop ends with the first round whose armed failure was never reached: that import needed
// fewer than n allocations and ran through undisturbed.
TEST_F(ImportEntryTest, EachFailedPoolAllocationEndsTheImportWithNothingLeftBehind) {
  // The page mixes a title, style rules, a class, an inline style, a heading, breaks, a rule and a
  // font element, so that the failures fall into many different steps of the import.
  const std::string html =
      "<html><head><title>Failing</title><style>p { color: red } .b { font-weight: bold }</style></head>"
      "<body><h1>Heading</h1><p>Some <span class=\"b\">bold</span> text</p><hr><p style=\"font-size:12px\">"
      "more<br>lines</p><font face=\"Arial\" size=\"5\">sized</font></body></html>";
  bool completed = false;
  for (long n = 1; n < 20000 && !completed; ++n) {
    SCOPED_TRACE(n);
    // Records of earlier rounds stay in the operation, so growth against this count tells whether
    // this round flushed any.
    const size_t before = written().size();
    DWORD blocks = 0, bytes = 0, inUse = 0, bytesInUse = 0;
    OmbryCheckAllocated(session.get(), &blocks, &bytes, &inUse, &bytesInUse);
    // Armed directly before the import and disarmed directly after it, so that the failure cannot
    // strike the bookkeeping of the test. Whether it struck is asked before disarming, while this
    // round's setting still holds.
    SetPoolAllocationFailureForTests(n);
    const STATUS st = inlineImport(html);
    completed = !PoolAllocationFailedForTests();
    SetPoolAllocationFailureForTests(0);
    EXPECT_EQ(nullptr, process->output.redirect);
    EXPECT_EQ(nullptr, process->import);
    // A failure may fail the import or be worked around (a face not
    // defined falls back to the default font); either way nothing is left.
    if (completed) EXPECT_EQ(NOERROR, st);
    // Flushed records take pool blocks rightly, so the count of blocks in use is comparable only
    // for a round that wrote nothing.
    if (written().size() == before) {
      // Nothing was flushed: every block the import took went back.
      DWORD inUseAfter = 0;
      OmbryCheckAllocated(session.get(), &blocks, &bytes, &inUseAfter, &bytesInUse);
      EXPECT_EQ(inUse, inUseAfter);
    }
  }
  // Without this the test would pass when the loop runs out at 20000 with an import that never got
  // through.
  EXPECT_TRUE(completed);
}

TEST_F(ImportEntryTest, BasePointSizeIsTakenAsEightBitsAndKeptWithinEightToSixteen) {
  // 0 stands for the default of 10. 5 is raised to 8 and 17 lowered to 16. 300 keeps its low eight
  // bits, 300 - 256 = 44, and that is lowered to 16 as well.
  const struct {
    const char* value;
    BYTE points;
  } cases[] = {{"0", 10}, {"5", 8}, {"12", 12}, {"17", 16}, {"300", 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string options = std::string("BasePtSize=") + c.value;
    auto import = setUp(options.c_str(), HTMLIMPORT_SOURCE_INLINE);
    EXPECT_EQ(c.points, import->base_point_size);
    // The size is the top byte of the font id, so the first font on the stack must carry the same
    // value as the option.
    EXPECT_EQ(c.points, (BYTE)(import->font_stack[0] >> 24));
    // Needed in every round: the context dies at the end of the loop body and the process would
    // keep its address as the redirect.
    EndHTMLImport(process.get(), import.get());
  }
  // The import's text takes the size.
  ASSERT_EQ(NOERROR, inlineImport("<p>Big</p>", "BasePtSize=14"));
  // The rounds above only set contexts up and ended them, so the one text record is that of this
  // import.
  ASSERT_EQ(1u, texts(written()).size());
  EXPECT_EQ(14, texts(written())[0].font(FONTID_SIZE));
}

TEST_F(ImportEntryTest, OptionsOfEachSourceHaveTheirDefaults) {
  // Without the option, doclinks are resolved for inline text and not for a file or a body. A
  // value given overrides the default of its source in either direction, and its case does not
  // matter: Yes and YES both switch it on.
  const struct {
    int source;
    const char* options;
    int doclinks;
  } cases[] = {
      {HTMLIMPORT_SOURCE_INLINE, "", 1},          {HTMLIMPORT_SOURCE_FILE, "", 0},
      {HTMLIMPORT_SOURCE_BODY, "", 0},            {HTMLIMPORT_SOURCE_INLINE, "ResolveDoclinks=no", 0},
      {HTMLIMPORT_SOURCE_FILE, "ResolveDoclinks=Yes", 1}, {HTMLIMPORT_SOURCE_FILE, "ResolveDoclinks=No", 0},
      {HTMLIMPORT_SOURCE_BODY, "ResolveDoclinks=YES", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.source) + " " + c.options);
    auto import = setUp(c.options, c.source);
    EXPECT_EQ(c.doclinks, import->resolve_doclinks);
    EXPECT_EQ(1, import->auto_attach_files);
    EXPECT_STREQ("/images/", import->resource_prefix);
    EXPECT_STREQ("$SXIV", import->image_view);
    EXPECT_EQ(process.get()->output.redirect, import.get()) << "records go to the chain from the set-up on";
    EndHTMLImport(process.get(), import.get());
    EXPECT_EQ(nullptr, process->output.redirect);
    // Ending releases what the context holds but leaves the struct to its owner, which is why its
    // fields can still be read here.
    EXPECT_EQ(nullptr, import->resource_prefix);
  }
}

TEST_F(ImportEntryTest, OverlongBasePathAndImageViewAreIgnoredWithALogLine) {
  qxtest::LogCapture log;
  // Each value is one character over its limit, 512 against 511 and 132 against 131, so an
  // off-by-one in either check shows.
  const std::string options = "BasePathname=" + std::string(512, 'b') + " ImageView=" + std::string(132, 'v');
  auto import = setUp(options.c_str(), HTMLIMPORT_SOURCE_INLINE);
  EXPECT_STREQ("$SXIV", import->image_view);
  EXPECT_EQ(std::string(item->database_path), import->base_path) << "the database's path stays";
  EXPECT_TRUE(log.contains("BasePathname= longer than 511 characters ignored"));
  EXPECT_TRUE(log.contains("ImageView= longer than 131 characters ignored"));
  // Ended before the second set-up, which puts another context into the same redirect.
  EndHTMLImport(process.get(), import.get());

  // The quotes around the path are taken off and its backslashes become slashes, while a name
  // without quotes is taken as it is.
  auto fits = setUp("BasePathname='C:\\web\\site' ImageView=Images", HTMLIMPORT_SOURCE_INLINE);
  EXPECT_STREQ("C:/web/site", fits->base_path);
  EXPECT_STREQ("Images", fits->image_view);
  EndHTMLImport(process.get(), fits.get());
}

// The failed open is no error of the set-up. The item's database serves as the resource database
// and no path is kept for it, yet the name given still stands in front of the image view.
TEST_F(ImportEntryTest, AResourceDatabaseThatDoesNotOpenLeavesTheItemsDatabase) {
  auto import = setUp("DBResource=/missing.nsf", HTMLIMPORT_SOURCE_INLINE);
  EXPECT_EQ(item->database, import->resource_db);
  EXPECT_EQ(nullptr, import->resource_db_path);
  EXPECT_STREQ("/missing.nsf/$SXIV", import->image_view);
  DBREPLICAINFO replica{};
  ASSERT_EQ(NOERROR, NSFDbReplicaInfoGet(item->database, &replica));
  // The text takes 27 bytes: 10 for "ReplicaID=", 16 hex digits and the closing NUL.
  char expected[32];
  // The second half of the id is printed first. The precision pads each half to eight digits,
  // without which a half with leading zeros would come out shorter and not match.
  snprintf(expected, sizeof expected, "ReplicaID=%.8lx%.8lx", (unsigned long)replica.ID.Innards[1],
           (unsigned long)replica.ID.Innards[0]);
  EXPECT_STREQ(expected, import->resource_replica);
  EndHTMLImport(process.get(), import.get());
}

TEST_F(ImportEntryTest, AFileImportsBasePathIsItsDirectory) {
  // The path is cut behind its last separator, whichever of the two kinds that is: "/srv/a\b.htm"
  // keeps "/srv/a\". A bare file name leaves an empty base. The separators stay as they are,
  // unlike those of a BasePathname option.
  const struct {
    const char* path;
    const char* base;
  } cases[] = {{"C:\\dir\\page.htm", "C:\\dir\\"}, {"/srv/page.htm", "/srv/"}, {"page.htm", ""},
               {"/srv/a\\b.htm", "/srv/a\\"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    htmlimport_info import{};
    HTMLImportFileBasePath(&import, c.path);
    EXPECT_STREQ(c.base, import.base_path);
  }
}

// Three ways of having no HTML, a file that does not exist, an empty text and a null source, end
// in the same status and the same chunk error.
TEST_F(ImportEntryTest, MissingHtmlIs259WithChunkError20029AndWritesNothing) {
  ASSERT_EQ(NOERROR, item->CreateBlankRichTextItem());
  OmbryRTChunk* chunk = item->DefineChunk("Everything");
  ASSERT_NE(nullptr, chunk);
  const std::string missing = tempDir + "/no-such-page.htm";
  struct {
    const char* kind;
    const char* source;
  } cases[] = {{"FILE", missing.c_str()}, {"IN", ""}, {"BodyContext", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Cleared for each case, so that an error left by the case before cannot make this one pass.
    chunk->error = 0;
    EXPECT_EQ(ERR_NOEXIST, chunk->AppendHTML(c.kind, c.source, ""));
    EXPECT_EQ(ENGERR_IMPORT_FILE, chunk->error);
  }
  item->Commit();
  // What the item stores when nothing was imported: none of the three failed calls may add a
  // record to it.
  EXPECT_EQ(std::vector<WORD>({SIG_CDPABDEFINITION, SIG_CDPABREFERENCE, SIG_CDTEXT}),
            storedSignatures());
  // The chunk returned by DefineChunk belongs to the caller.
  delete chunk;
}

// Two imports into one chunk land one behind the other. NONE and URL are accepted and give no
// error, whereas a kind that is not known gives ERR_NOT_FOUND.
TEST_F(ImportEntryTest, AppendHtmlImportsAfterWhatTheItemHoldsAndRefusesUnknownKinds) {
  ASSERT_EQ(NOERROR, item->CreateBlankRichTextItem());
  OmbryRTChunk* chunk = item->DefineChunk("Everything");
  ASSERT_NE(nullptr, chunk);
  const std::string page = writeFile("page.htm", "<p>From a file</p>");
  EXPECT_EQ(NOERROR, chunk->AppendHTML("FILE", page.c_str(), ""));
  EXPECT_EQ(NOERROR, chunk->AppendHTML("inline", "<p>From text</p>", ""));
  EXPECT_EQ(NOERROR, chunk->AppendHTML("NONE", "<p>nothing</p>", ""));
  EXPECT_EQ(NOERROR, chunk->AppendHTML("URL", "http://example.invalid/", ""));
  EXPECT_EQ(ERR_NOT_FOUND, chunk->AppendHTML("XML", "<p>x</p>", ""));
  // The unknown kind is reported by its status alone and leaves the chunk usable.
  EXPECT_EQ(0, chunk->error);
  // bodyText reads the note, so the records have to be stored before the checks below.
  item->Commit();
  const std::string body = bodyText();
  EXPECT_NE(std::string::npos, body.find("From a file"));
  EXPECT_NE(std::string::npos, body.find("From text"));
  EXPECT_EQ(std::string::npos, body.find("nothing"));
  EXPECT_LT(body.find("From a file"), body.find("From text"));
  delete chunk;
}

TEST_F(ImportEntryTest, AFailedImportFailsTheChunkWith20014) {
  ASSERT_EQ(NOERROR, item->CreateBlankRichTextItem());
  OmbryRTChunk* chunk = item->DefineChunk("Everything");
  ASSERT_NE(nullptr, chunk);
  qxtest::LogCapture log;
  // The second frameset counts as an error with the cleaner, which fails the import as a whole.
  // The caller gets ERR_GENERAL, while the chunk notes ENGERR_OPERATION.
  EXPECT_EQ(ERR_GENERAL, chunk->AppendHTML("IN", "<frameset></frameset><frameset></frameset><p>text</p>", ""));
  EXPECT_EQ(ENGERR_OPERATION, chunk->error);
  // The chunk now carries an error, so the second half of the test goes on with a new one.
  delete chunk;
  // Every construct of a document imports: nothing is reported not built.
  chunk = item->DefineChunk("Everything");
  ASSERT_NE(nullptr, chunk);
  EXPECT_EQ(NOERROR, chunk->AppendHTML("IN", "<p>first<textarea>typed</textarea>second</p>", ""));
  EXPECT_FALSE(log.contains("not built"));
  delete chunk;
}

TEST_F(ImportEntryTest, WarningsOnlyImportAndGiveZero) {
  // A missing end tag is a warning, not an error.
  const std::string html = "<html><body><p>one <b>bold</p><p>two</p></body></html>";
  ASSERT_EQ(NOERROR, inlineImport(html));
  const std::vector<Written> runs = texts(written());
  ASSERT_FALSE(runs.empty());
  // The run ends where the bold text begins, since a text record has a single font; the space
  // before the element belongs to the first run.
  EXPECT_EQ("one ", runs[0].text());
  EXPECT_EQ(0, item->AutoMergeText);
}

// Splits an import into its two phases and parses another page in between. The second phase must
// go by the counts kept with its own parse: if it read shared totals, the faulty table page would
// decide whether this one imports.
TEST_F(ImportEntryTest, ProcessingReadsTheParsesOwnCountsWhateverWasLoadedBetween) {
  htmlimport_info import{};
  import.session = session.get();
  const std::string html = "<p>Kept</p>";
  // The length is given as 0 here for a text that ends in a NUL; inlineImport passes the size
  // instead.
  ASSERT_EQ(NOERROR, GenerateCDRecordsFromHTMLInline(html.c_str(), 0, "", process.get(), &import,
                                                     HTMLIMPORT_PHASE_PARSE));
  ASSERT_NE(nullptr, import.document) << "phase 1 keeps its parse";
  EXPECT_EQ(nullptr, process->output.redirect);
  EXPECT_TRUE(written().empty());
  {
    // Another load in between: an error-laden one, which resets the totals.
    htmlimport_info other{};
    other.session = session.get();
    // Covers the direct use of the cleaner, the freeing included, and ends with this block before
    // the second phase is called.
    MarkweaveHold hold;
    LoadAndParseHTMLInline("<table><tr><td>x</table></td></p>", 0, "", &other, nullptr);
    // No entry point ends this parse, so its tree and its lexer are freed by hand.
    FreeNode(other.document);
    FreeLexer(other.lexer);
  }
  // No HTML is passed: the second phase works on the document the first one left in the context,
  // and releases it together with the options.
  ASSERT_EQ(NOERROR, GenerateCDRecordsFromHTMLInline(nullptr, 0, "", process.get(), &import,
                                                     HTMLIMPORT_PHASE_PROCESS));
  ASSERT_EQ(1u, texts(written()).size());
  EXPECT_EQ("Kept", texts(written())[0].text());
  EXPECT_EQ(nullptr, import.document);
  EXPECT_EQ(nullptr, import.options);
}

// Nine tables, each in a cell of the one before, are refused already in the parse phase. The
// context must then hold no document, lexer or options, so that nothing is left to process or to
// free.
TEST_F(ImportEntryTest, APhaseOneThatRefusesDeepTablesKeepsNothing) {
  std::string html;
  for (int i = 0; i < 9; ++i) html += "<table><tr><td>";
  html += "deep";
  for (int i = 0; i < 9; ++i) html += "</td></tr></table>";
  htmlimport_info import{};
  import.session = session.get();
  qxtest::LogCapture log;
  EXPECT_EQ(ERR_RENDER_REFUSED, GenerateCDRecordsFromHTMLInline(html.c_str(), 0, "", process.get(), &import,
                                                                HTMLIMPORT_PHASE_PARSE));
  EXPECT_TRUE(log.contains("HTML import aborted due to unsupported deeply nested tables"));
  EXPECT_EQ(nullptr, import.document);
  EXPECT_EQ(nullptr, import.lexer);
  EXPECT_EQ(nullptr, import.options);
  EXPECT_EQ(nullptr, process->output.redirect);
  EXPECT_TRUE(written().empty());
  // Through the record engine the chunk learns the status.
  ASSERT_EQ(NOERROR, item->CreateBlankRichTextItem());
  OmbryRTChunk* chunk = item->DefineChunk("Everything");
  ASSERT_NE(nullptr, chunk);
  EXPECT_EQ(ERR_RENDER_REFUSED, chunk->AppendHTML("IN", html.c_str(), ""));
  // The chunk takes the status itself here, unlike an import that fails on errors of the page,
  // where it takes ENGERR_OPERATION.
  EXPECT_EQ(ERR_RENDER_REFUSED, chunk->error);
  delete chunk;
}

/* What each reference of the written records stands for: the justification
 * of the first definition of its id, as the renderer reads them. */
std::vector<WORD> referencedJustifications(const std::vector<Written>& records) {
  // Filled in a pass of its own before any reference is looked up, so the order of definitions and
  // references does not matter. emplace keeps the entry already there: a second definition of an
  // id changes nothing.
  std::map<WORD, WORD> justify;
  for (const Written& r : records)
    if (r.signature == SIG_CDPABDEFINITION)
      justify.emplace(qxp::getU16(r.data.data(), CDPABDEFINITION_PABID),
                      qxp::getU16(r.data.data(), CDPABDEFINITION_JUSTIFY));
  std::vector<WORD> out;
  for (const Written& r : records)
    if (r.signature == SIG_CDPABREFERENCE) {
      auto it = justify.find(qxp::getU16(r.data.data(), CDPABREFERENCE_PABID));
      // A reference to an id that no record defines gives 0xFFFF, which matches none of the
      // expected values and so shows up in the comparison.
      out.push_back(it != justify.end() ? it->second : 0xFFFF);
    }
  return out;
}

size_t definitionCount(const std::vector<Written>& records) {
  size_t n = 0;
  // The comparison adds 1 or 0.
  for (const Written& r : records) n += r.signature == SIG_CDPABDEFINITION;
  return n;
}

// In the first case b and d share the centred definition, c and e the right-aligned one: two
// definitions for four references.
TEST_F(ImportEntryTest, ParagraphsOfEqualSettingsShareOneDefinition) {
  struct Case {
    const char* body;
    size_t definitions;          /* written, the import's starting one included */
    std::vector<WORD> justified; /* per reference, 0 left, 1 right, 3 centre */
  } cases[] = {
      {"<p>a</p><p align=\"center\">b</p><p align=\"right\">c</p><p align=\"center\">d</p><p align=\"right\">e</p>",
       2, {3, 1, 3, 1}},
      // The second h2 takes the first one's definition.
      {"<p>a</p><h2>b</h2><p>c</p><h2>d</h2>", 2, {0, 0, 0}},
      // The blockquote's indented definition and the one after it, once each.
      {"<blockquote><p>a</p></blockquote><p>b</p><blockquote><p>c</p></blockquote><p>d</p>", 3,
       {0, 0, 0, 0, 0, 0, 0, 0}},
      // In a cell a paragraph keeps a definition of its own (the cell's
      // steps edit and replace them in place); around the table they share.
      {"<p align=\"center\">x</p><table><tr><td>a<p align=\"center\">b</p></td></tr></table><p align=\"center\">y</p>",
       3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Each case gets a new session, item and process. Definitions and ids of the case before would
    // otherwise still be there and change the counts. The calls stay paired, as the framework's
    // own SetUp came before and its TearDown comes after.
    TearDown();
    SetUp();
    ASSERT_EQ(NOERROR, inlineImport(std::string("<html><body>") + c.body + "</body></html>"));
    const std::vector<Written> records = written();
    EXPECT_EQ(c.definitions, definitionCount(records));
    // An empty list means that for this case only the number of definitions is compared.
    if (!c.justified.empty()) EXPECT_EQ(c.justified, referencedJustifications(records));
  }
}

TEST_F(ImportEntryTest, TheParagraphsPastSixtyFiveThousandKeepTheirOwnAlignment) {
  // 70,000 paragraphs centred, right- and left-aligned in turn: once each
  // had a definition of its own and the ids wrapped past 65,535, so that
  // later paragraphs took the settings of the first ones.
  constexpr int kParagraphs = 70000;
  // Used in parallel with kJustify below: paragraph i takes entry i % 3 of both, so the two must
  // keep the same order.
  static const char* const kParagraph[] = {"<p align=\"center\">c</p>", "<p align=\"right\">r</p>",
                                           "<p align=\"left\">l</p>"};
  static const WORD kJustify[] = {3, 1, 0};
  std::string html = "<html><body><p>start</p>";
  for (int i = 0; i < kParagraphs; ++i) html += kParagraph[i % 3];
  html += "</body></html>";
  ASSERT_EQ(NOERROR, inlineImport(html));
  const std::vector<WORD> justified = referencedJustifications(written());
  // The starting paragraph adds no reference, so the count is that of the aligned ones. It has to
  // be fatal, because the loop below indexes the list by paragraph.
  ASSERT_EQ((size_t)kParagraphs, justified.size());
  // For the last paragraph i is 69999, which divides by three without remainder, so it must be
  // centred. The assertion is fatal to stop at the first wrong paragraph and not print thousands
  // of them.
  for (int i = 0; i < kParagraphs; ++i) ASSERT_EQ(kJustify[i % 3], justified[(size_t)i]) << "paragraph " << i + 1;
}

// 6 tables x 200 rows x 60 cells are 72,000 definitions, past the 65,535 that ids of 16 bits
// allow; five tables would make 60,000. The paragraph before the tables must not be written
// either.
TEST_F(ImportEntryTest, ADocumentNeedingMoreParagraphIdsThanABodyHoldsIsRefusedWhole) {
  // Every table cell has a definition of its own: six tables of 200 rows
  // by 60 cells need more ids than there are.
  std::string row = "<tr>";
  for (int c = 0; c < 60; ++c) row += "<td>x</td>";
  row += "</tr>";
  std::string table = "<table>";
  for (int r = 0; r < 200; ++r) table += row;
  table += "</table>";
  std::string html = "<html><body><p>kept?</p>";
  for (int t = 0; t < 6; ++t) html += table;
  html += "</body></html>";
  qxtest::LogCapture log;
  EXPECT_EQ(ERR_TOO_BIG, inlineImport(html));
  EXPECT_TRUE(written().empty()) << "nothing of a refused import is written";
  EXPECT_TRUE(log.contains("more than 65535 paragraph definitions"));
  EXPECT_EQ(nullptr, process->output.redirect);
}

/* The body walk frees each child of the body two places behind it. What
 * the walk reads of earlier nodes (the table, heading or span just before,
 * and that span's text) must still be there: the records are those of a
 * walk that frees nothing, which an image map anywhere in the document
 * asks for. */
TEST_F(ImportEntryTest, BodyChildrenFreedAsTheWalkGoesGiveTheRecordsOfAWalkThatFreesNone) {
  // Puts next to each other the kinds of children whose handling looks back: a table behind a
  // table, a heading behind a heading, spans with text between them, then lists, preformatted text
  // and the rest.
  const std::string piece =
      "<table><tr><td>one</td></tr></table><table><tr><td>two</td><td>three</td></tr></table>"
      "<h1>Head</h1><h2>Sub</h2><span>span</span> <span>after</span> <font color=red>red</font> text"
      "<ul><li>item<li>next</ul><ol><li>first</ol><p>para <b>bold</b></p><div>div</div><pre>pre\n x</pre>"
      "<dl><dt>term<dd>def</dl><blockquote>quote</blockquote><center>mid</center><hr>\n";
  std::string body;
  // The repetition gives the walk many children to free, each piece following the end of another.
  for (int i = 0; i < 150; ++i) body += piece;
  struct Run {
    std::vector<Written> records;
    int freed;
  };
  // Imports one page and then brings the operation back to its start, so that both runs begin
  // alike and their records can be compared one by one.
  auto run = [&](const std::string& html) {
    Run r{};
    auto import = std::make_unique<htmlimport_info>();
    import->session = session.get();
    // The context is the test's own, so that free_walked can still be read when the import is
    // over.
    EXPECT_EQ(NOERROR, GenerateCDRecordsFromHTMLInline(html.c_str(), (DWORD)html.size(), "", process.get(),
                                                       import.get(), HTMLIMPORT_PHASE_ALL));
    r.freed = import->free_walked;
    // Taken before the clean-up below releases the nodes these copies are made from.
    r.records = written();
    // The next run starts as this one did: a new operation, nothing written.
    CleanupBodyItems(&process->output, 0);
    // The address of the item's own pointer to its records, which is why the contents are released
    // first, then the block, and the pointer is set to null last: the next process finds an item
    // without records.
    bodycontext_info** records = RTItemRecordsBeingWritten(item);
    CleanupBodyContext(session.get(), *records);
    OmbryDeallocatePtr(session.get(), *records);
    *records = nullptr;
    // The process belongs to the operation just cleaned up, so a new one is started on the same
    // session and item.
    process = std::make_unique<chunkprocess_info>();
    EXPECT_EQ(NOERROR, StartChunkProcess(process.get(), session.get(), item, 0));
    return r;
  };
  const Run freeing = run("<html><body>" + body + "</body></html>");
  // The empty map has no effect but to switch the freeing off. It leaves no record of its own, or
  // the counts below would differ.
  const Run whole = run("<html><body><map name=\"m\"></map>" + body + "</body></html>");
  EXPECT_EQ(1, freeing.freed);
  EXPECT_EQ(0, whole.freed);
  // Fatal, since the loop reads both lists by the same index.
  ASSERT_EQ(whole.records.size(), freeing.records.size());
  for (size_t i = 0; i < whole.records.size(); ++i) {
    EXPECT_EQ(whole.records[i].signature, freeing.records[i].signature) << "record " << i;
    EXPECT_EQ(whole.records[i].data, freeing.records[i].data) << "record " << i;
  }
}

TEST_F(ImportEntryTest, ErrorsCountedByTheCleanerImportNothingAndGive257) {
  // A second frameset is an error of the cleaner's.
  EXPECT_EQ(ERR_GENERAL, inlineImport("<frameset></frameset><frameset></frameset><p>text</p>"));
  // The status is not enough: the text behind the framesets must not have reached the writer.
  EXPECT_TRUE(written().empty());
  EXPECT_EQ(nullptr, process->output.redirect);
}

/* ---- The chain and its flush ---- */

class ImportChainTest : public ImportEntryTest {
 protected:
  /* A parse of an empty body with the context redirecting the writer. */
  void SetUp() override {
    ImportEntryTest::SetUp();
    import.session = session.get();
    import.base_point_size = 12;
    // Held for the parse alone and given back when SetUp returns.
    MarkweaveHold hold;
    ASSERT_EQ(NOERROR, LoadAndParseHTMLInline("<html><body></body></html>", 0, "indent", &import, process.get()));
    // Set by hand and not by SetUpHTMLImport, so the context holds the few values given here and
    // no defaults from options. The base size of 12 is what the default font of the tests below
    // shows.
    process->output.redirect = &import;
  }
  void TearDown() override {
    // Ends the redirect while the session still exists; the context is a member and outlives this
    // call, but what it took from the session must go first.
    EndHTMLImport(process.get(), &import);
    ImportEntryTest::TearDown();
  }
  // The smallest record the chain can take: zeros with the signature and the length filled in. The
  // length must be at least 4 for this header and at most 65535, as it is stored in a word.
  static std::string record(WORD signature, size_t length) {
    std::string r(length, '\0');
    qxp::putU16(r.data(), 0, signature);
    qxp::putU16(r.data(), 2, (WORD)length);
    return r;
  }
  // Follows the links from the front, so it shows the order in the chain and not the order of
  // writing; the two differ once an insertion point is set.
  std::vector<WORD> chain() const {
    std::vector<WORD> out;
    for (record_storage* n = import.first_record; n != nullptr; n = n->next) out.push_back((WORD)n->signature);
    return out;
  }
  // The process holds the address of this member as its redirect from SetUp to TearDown.
  htmlimport_info import{};
};

TEST_F(ImportChainTest, AnOddRecordIsPaddedAndFlushedEven) {
  const std::string odd = record(0xFFC1, 7);
  ASSERT_EQ(NOERROR, CopyCDUpdatedToRec(odd.data(), 0xFFC1, 7, &import));
  EXPECT_EQ(7u, import.first_record->length);
  // The byte behind the record is the pad. The chain still counts 7 bytes, and the flush is what
  // writes 8.
  EXPECT_EQ(0, import.first_record->data[7]);
  EXPECT_EQ(import.first_record, import.latest_record);
  ASSERT_LE(ProcessParsedHTML("indent", process.get(), &import), 1) << "0, or 1 for warnings only";
  const std::vector<Written> out = written();
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(8u, out[0].data.size());
  EXPECT_EQ(nullptr, import.first_record) << "the flush releases the chain";
}

// Begin, B and End are written behind A while Z already stands at the end. The insertion point
// moves on to each new record; if it stayed at A, the three would come out in reverse.
TEST_F(ImportChainTest, RecordsWrittenAtAnInsertionPointKeepTheirOrderThere) {
  ASSERT_EQ(NOERROR, GenerateCDTextToRec("A", 1, nullptr, 0, &import));
  record_storage* a = import.latest_record;
  ASSERT_EQ(NOERROR, GenerateCDTextToRec("Z", 1, nullptr, 0, &import));
  import.insert_after = a;
  ASSERT_EQ(NOERROR, GenerateCDBeginToRec(SIG_CDTEXT, 0, &import));
  ASSERT_EQ(NOERROR, GenerateCDTextToRec("B", 1, nullptr, 0, &import));
  ASSERT_EQ(NOERROR, GenerateCDEndToRec(SIG_CDTEXT, 0, &import));
  EXPECT_EQ(std::vector<WORD>({SIG_CDTEXT, SIG_CDBEGIN, SIG_CDTEXT, SIG_CDEND, SIG_CDTEXT}), chain());
  // latest_record is the record written last, wherever it stands; last_record is the end of the
  // chain. They part while an insertion point is set and meet again when writing goes on at the
  // end.
  EXPECT_EQ(import.latest_record, import.insert_after);
  EXPECT_EQ("Z", std::string(import.last_record->data + CDTEXT_TEXT, 1)) << "the chain's end stays its end";
  import.insert_after = nullptr;
  ASSERT_EQ(NOERROR, GenerateCDTextToRec("end", 3, nullptr, 0, &import));
  EXPECT_EQ(import.latest_record, import.last_record);
  ASSERT_LE(ProcessParsedHTML("indent", process.get(), &import), 1) << "0, or 1 for warnings only";
  std::string order;
  for (const Written& w : texts(written())) order += w.text();
  EXPECT_EQ("ABZend", order);
}

TEST_F(ImportChainTest, TextRecordsTakeTheDirectionAndTheDefaultFont) {
  // Laid out like the header of a text record; its bytes 4 to 7 are the font the new record takes,
  // the last being 18 points or 0x12.
  const BYTE prefix[8] = {0x85, 0xFF, 8, 0, 4, 0x01, 2, 18};
  ASSERT_EQ(NOERROR, GenerateCDTextToRec("with", 4, prefix, 0, &import));
  import.right_to_left = 1;
  ASSERT_EQ(NOERROR, GenerateCDTextToRec("rtl", 3, nullptr, 0, &import));
  import.right_to_left = 0;
  // No text at all still makes a record, one of 8 bytes that is header alone.
  ASSERT_EQ(NOERROR, GenerateCDTextToRec(nullptr, 0, nullptr, 0, &import));
  record_storage* n = import.first_record;
  EXPECT_EQ(SIG_CDTEXT, n->signature);
  EXPECT_EQ(std::string("\x04\x01\x02\x12", 4), std::string(n->data + CDTEXT_FONTID, 4));
  n = n->next;
  EXPECT_EQ(SIG_CDTEXT_FFE4, n->signature);
  // The signature stands in the node and again in the record's bytes, and both must say the same.
  EXPECT_EQ(SIG_CDTEXT_FFE4, qxp::getU16(n->data, 0));
  // 8 bytes of header and the 3 of "rtl".
  EXPECT_EQ(11u, n->length);
  // Without a prefix the default font is used, with the context's base size of 12, or 0x0C, as its
  // last byte.
  EXPECT_EQ(std::string("\x01\x00\x00\x0C", 4), std::string(n->data + CDTEXT_FONTID, 4));
  n = n->next;
  EXPECT_EQ(8u, n->length);
  EXPECT_EQ(8, qxp::getU16(n->data, 2));
  // Each record counts its text and 20 more towards the run length, the empty one included: 24 +
  // 23 + 20 = 67.
  EXPECT_EQ(4 + 20 + 3 + 20 + 0 + 20, import.run_length);
}

TEST_F(ImportChainTest, AScratchRecordBecomesARecordBehindItsNode) {
  // Room for a node and 64 bytes directly behind it, aligned for the node because it is
  // constructed in place.
  alignas(record_storage) char area[sizeof(record_storage) + 64];
  auto* scratch = new (area) record_storage;
  // A pattern other than zero, so that the checks can tell which bytes CreateRecordData clears:
  // the 16 asked for and not the one after them.
  memset(reinterpret_cast<char*>(scratch + 1), 0x55, 64);
  record_storage* r = scratch->CreateRecordData(0xFFC9, 16, 16);
  EXPECT_EQ(scratch, r);
  EXPECT_EQ(1u, r->record_number);
  EXPECT_EQ(0xFFC9u, r->signature);
  EXPECT_EQ(16u, r->length);
  EXPECT_EQ(RECORD_FLAG_OWNS_DATA, r->flags);
  EXPECT_EQ(reinterpret_cast<char*>(scratch + 1), r->data);
  EXPECT_EQ(std::string(16, '\0'), std::string(r->data, 16));
  EXPECT_EQ(0x55, (BYTE)r->data[16]) << "only the bytes asked for are cleared";
  // The new data is all zeros, so the header has to be written before the record can go into a
  // chain.
  qxp::putU16(r->data, 0, 0xFFC9);
  qxp::putU16(r->data, 2, 16);
  ASSERT_EQ(NOERROR, CopyCDUpdatedToRec(r->data, (WORD)r->signature, (DWORD)r->length, &import));
  EXPECT_NE(r, import.first_record) << "the chain holds a copy";
  // The node was constructed in an array on the stack: its destructor is called by hand and
  // nothing may delete it.
  r->~record_storage();
}

/* ---- The head walk ---- */

std::string lmbcs(const std::string& utf8);

// Adds nothing to the fixture; it gives the tests of the head walk a suite name of their own.
class HeadWalkTest : public ImportEntryTest {};

TEST_F(HeadWalkTest, OnlyCssStyleElementsContributeRules) {
  const struct {
    const char* head;
    bool red;
  } cases[] = {
      {"<style>p { color: red }</style>", true},
      {"<style type=\"text/css\">p { color: red }</style>", true},
      {"<style type=\"text/javascript\">p { color: red }</style>", false},
      {"<link rel=\"stylesheet\" href=\"red.css\">", false},
      {"<script>p { color: red }</script>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    // The cases share one operation, so each looks only at the records behind this mark; a colour
    // record of the first case would otherwise count for the others too.
    const size_t before = written().size();
    ASSERT_EQ(NOERROR, inlineImport(std::string("<html><head>") + c.head + "</head><body><p>text</p></body></html>"));
    const std::vector<Written> all = written();
    const std::vector<Written> now(all.begin() + (long)before, all.end());
    const std::vector<Written> runs = texts(now);
    ASSERT_EQ(1u, runs.size()) << "head content is never imported as text";
    EXPECT_EQ("text", runs[0].text());
    bool coloured = false;
    // A colour record among the new ones is the sign that the rule for p was taken over. The
    // linked sheet is not fetched, so its case expects none.
    for (const Written& w : now) coloured = coloured || w.signature == SIG_CDCOLOR;
    EXPECT_EQ(c.red, coloured);
  }
}

TEST_F(HeadWalkTest, TheTitleGoesToTitleFieldCutBetweenCharactersAt1024Bytes) {
  std::string title(2000, 't');
  ASSERT_EQ(NOERROR, inlineImport("<html><head><title>" + title + "</title></head><body></body></html>",
                                  "TitleField=PageTitle"));
  EXPECT_EQ(title.substr(0, 1024), itemText("PageTitle"));
  // A two-byte character across the 1024th byte is left out whole.
  std::string accented = std::string(1023, 'a') + "\xC3\xA9" + "b";
  ASSERT_EQ(NOERROR, inlineImport("<html><head><title>" + accented + "</title></head><body></body></html>",
                                  "TitleField=PageTitle"));
  EXPECT_EQ(std::string(1023, 'a'), itemText("PageTitle"));
  // Text beyond ASCII is stored in the platform's set, cut between whole
  // characters.
  std::string accents;
  // 1200 bytes in all. The cut at 1024 falls between characters here and leaves 512 of them.
  for (int k = 0; k < 600; ++k) accents += "\xC3\xA9";
  ASSERT_EQ(NOERROR, inlineImport("<html><head><title>" + accents + "</title></head><body></body></html>",
                                  "TitleField=PageTitle"));
  EXPECT_EQ(lmbcs(accents.substr(0, 1024)), itemText("PageTitle"));
  // The value must be this title alone: a title replaces the one stored before, where a second
  // entry would show up behind a semicolon.
  ASSERT_EQ(NOERROR, inlineImport("<html><head><title>\xD0\x9F\xD1\x80\xD0\xB8\xE4\xBC\x9A</title></head>"
                                  "<body></body></html>",
                                  "TitleField=PageTitle"));
  EXPECT_EQ(lmbcs("\xD0\x9F\xD1\x80\xD0\xB8\xE4\xBC\x9A"), itemText("PageTitle"));
  // An empty title writes an empty item; without TitleField= nothing.
  ASSERT_EQ(NOERROR, inlineImport("<html><head><title></title></head><body></body></html>", "TitleField=Empty"));
  EXPECT_TRUE(NSFItemIsPresent(note, "Empty", 5));
  EXPECT_EQ("", itemText("Empty"));
  ASSERT_EQ(NOERROR, inlineImport("<html><head><title>Unstored</title></head><body></body></html>"));
  EXPECT_FALSE(NSFItemIsPresent(note, "Unstored", 8));
}

// The first import lacks the option and must leave the note as it is. With it, the entries are
// added behind the old one. KEYWORDS reaches the item keywords, so the case of the name does not
// matter.
TEST_F(HeadWalkTest, MetaElementsAreStoredOnlyWhenAskedKeepingTheNotesEntries) {
  // MAXWORD as the length says that the text ends at its NUL.
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "keywords", "old", MAXWORD));
  const std::string html =
      "<html><head><meta name=\"keywords\" content=\"red\"><meta name=\"author\" content=\"Ann\">"
      "<meta name=\"KEYWORDS\" content=\"blue\"><meta name=\"empty\"></head><body></body></html>";
  ASSERT_EQ(NOERROR, inlineImport(html));
  EXPECT_EQ("old", itemText("keywords"));
  EXPECT_FALSE(NSFItemIsPresent(note, "author", 6));
  ASSERT_EQ(NOERROR, inlineImport(html, "StoreMetaData=yes"));
  EXPECT_EQ("old;red;blue", itemText("keywords")) << "the note's own entry is kept";
  EXPECT_EQ("Ann", itemText("author"));
  ASSERT_EQ(NOERROR, inlineImport(html, "StoreMetaData=yes"));
  EXPECT_EQ("old;red;blue", itemText("keywords")) << "the same page read again adds nothing";
  EXPECT_EQ("Ann", itemText("author"));
  ASSERT_EQ(NOERROR, inlineImport("<html><head><meta name=\"author\" content=\"J\xC3\xB6rg \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\">"
                                  "</head><body></body></html>",
                                  "StoreMetaData=yes"));
  // A new value for a name already stored is added behind the first one instead of replacing it.
  EXPECT_EQ("Ann;" + lmbcs("J\xC3\xB6rg \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"), itemText("author"));
  EXPECT_FALSE(NSFItemIsPresent(note, "empty", 5)) << "a meta without content is not stored";
}

TEST_F(HeadWalkTest, AMetaElementChangesNoItemButTextTheNoteMayGain) {
  // The page names the item: it never reaches the rich text being written,
  // the platform's own items, another type of item or a guarded one.
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "$Title", "kept", MAXWORD));
  // From here on the note gets items that differ from plain text in one respect each: a readers
  // item, a protected and a signed one, a number and a composite.
  ASSERT_EQ(NOERROR, NSFItemAppend(note, ITEM_SUMMARY | ITEM_READERS, "DocReaders", 10, TYPE_TEXT, "Ann", 3));
  ASSERT_EQ(NOERROR, NSFItemAppend(note, ITEM_SUMMARY | ITEM_PROTECTED, "Guarded", 7, TYPE_TEXT, "kept", 4));
  ASSERT_EQ(NOERROR, NSFItemAppend(note, ITEM_SUMMARY | ITEM_SIGN, "Signed", 6, TYPE_TEXT, "kept", 4));
  const NUMBER count = 7;
  ASSERT_EQ(NOERROR, NSFItemSetNumber(note, "Count", &count));
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "SendTo", "Ann", MAXWORD));
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Form", "Memo", MAXWORD));
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Notes", 5, TYPE_COMPOSITE, "\0\0", 2));
  struct Case {
    const char* name;
    bool present;  // the note had the item before the import
  };
  // Names the note lacks must stay absent, and those it has must keep their values. "body" and
  // "sendto" show that a different case does not get round the refusal.
  const Case cases[] = {
      {"Body", false},  {"body", false},    {"$Title", true}, {"$Readers", false}, {"DocReaders", true},
      {"Guarded", true}, {"Signed", true}, {"Count", true},  {"Notes", true},     {"$Fonts", false},
      // A page never addresses the note: no recipient, sender or form is added.
      {"SendTo", true},  {"sendto", true}, {"BlindCopyTo", false}, {"INetCopyTo", false}, {"From", false},
      {"Form", true},    {"ReplyTo", false}, {"Principal", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared as raw values, so that a change of type or an added entry shows even where the
    // converted text would look alike.
    const std::vector<std::vector<BYTE>> before = itemValues(c.name);
    // A new capture for each name, so the line looked for below cannot come from an earlier case.
    qxtest::LogCapture log;
    ASSERT_EQ(NOERROR, inlineImport(std::string("<html><head><meta name=\"") + c.name +
                                        "\" content=\"page\"></head><body><p>text</p></body></html>",
                                    "StoreMetaData=Yes"));
    EXPECT_EQ(before, itemValues(c.name));
    EXPECT_EQ(c.present, NSFItemIsPresent(note, c.name, (WORD)strlen(c.name)));
    EXPECT_TRUE(log.contains(std::string("The meta element \"") + c.name + "\" is not stored"));
  }
  // A name with a line break is logged on one line.
  qxtest::LogCapture log;
  // The reference stands for a line feed. The leading $ gets the name refused, and the line break
  // appears as a question mark in the log line.
  ASSERT_EQ(NOERROR, inlineImport("<html><head><meta name=\"$a&#10;b\" content=\"page\"></head></html>",
                                  "StoreMetaData=Yes"));
  EXPECT_TRUE(log.contains("The meta element \"$a?b\" is not stored"));
}

// Without a head and a body the head walk sees the same nodes as the body walk. One text record
// proves that the head walk took no text of its own.
TEST_F(HeadWalkTest, ATreeWithoutAHeadImportsItsTextOnce) {
  // An XML parse recognises no element: both walks start at the root.
  htmlimport_info import{};
  import.session = session.get();
  {
    MarkweaveHold hold;
    ASSERT_EQ(NOERROR, LoadAndParseHTMLInline("<doc><para>Only once</para></doc>", 0, "xml", &import,
                                              process.get()));
  }
  // Called here because the page was loaded directly with the cleaner's xml option, which the
  // inline entry point was not used for.
  ASSERT_EQ(NOERROR, SetUpHTMLImport(process.get(), &import, "", HTMLIMPORT_SOURCE_INLINE));
  ASSERT_LE(ProcessParsedHTML("indent", process.get(), &import), 1) << "0, or 1 for warnings only";
  EndHTMLImport(process.get(), &import);
  const std::vector<Written> runs = texts(written());
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ("Only once", runs[0].text());
}

/* ---- Text beyond ASCII ---- */

/* UTF-8 text in the platform's set, as every text item and run holds it. */
std::string lmbcs(const std::string& utf8) {
  NLS_PINFO info = 0;
  EXPECT_EQ(NLS_SUCCESS, NLS_load_charset(NLS_CS_UTF8, &info));
  // Twice the input and two bytes more. The size goes through a word, so the input must stay at
  // 32,766 bytes or less: one more makes 65,536, which wraps to 0.
  std::string out(utf8.size() * 2 + 2, '\0');
  // On the way in the room in the buffer, on the way out the bytes written, by which the string is
  // cut below.
  WORD size = (WORD)out.size();
  EXPECT_EQ(NLS_SUCCESS, NLS_translate(reinterpret_cast<const BYTE*>(utf8.data()), (WORD)utf8.size(),
                                       reinterpret_cast<BYTE*>(&out[0]), &size, NLS_TARGETISLMBCS, info));
  NLS_unload_charset(info);
  out.resize(size);
  return out;
}

/* UTF-8 text in another character set, by the converter library. */
std::string encodedIn(const char* set, const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  // The room is an estimate. When it does not suffice the converter reports an error and returns
  // the length it would need, so the result counts only on success; a failure gives an empty
  // string, which the caller checks for.
  std::string out(utf8.size() * 4 + 16, '\0');
  const int32_t n = ucnv_convert(set, "UTF-8", &out[0], (int32_t)out.size(), utf8.data(), (int32_t)utf8.size(),
                                 &status);
  EXPECT_TRUE(U_SUCCESS(status)) << set;
  out.resize(U_SUCCESS(status) ? (size_t)n : 0);
  return out;
}

/* The text of the non-empty text records written since `from`, runs
 * joined; each line break a NUL. */
std::string textSince(const std::vector<Written>& all, size_t from) {
  // Empty records add nothing and paragraphs are joined without a separator, so "after" and "next"
  // of two paragraphs read "afternext".
  std::string text;
  for (size_t k = from; k < all.size(); ++k)
    if (all[k].signature == SIG_CDTEXT || all[k].signature == SIG_CDTEXT_FFE4) text += all[k].text();
  return text;
}

TEST_F(ImportEntryTest, PreformattedTextIsTranslatedLikeParagraphText) {
  const size_t before = written().size();
  ASSERT_EQ(NOERROR, inlineImport("<html><body><p>P: caf\xC3\xA9 \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82</p>"
                                  "<pre>PRE: caf\xC3\xA9 \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n"
                                  "\xE4\xBC\x9A\xE8\xAE\xAE end</pre></body></html>"));
  const std::vector<Written> all = written();
  const std::vector<Written> runs = texts(std::vector<Written>(all.begin() + (long)before, all.end()));
  const std::string cafe = lmbcs("caf\xC3\xA9 \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  bool paragraph = false;
  std::string pre;
  for (const Written& w : runs) {
    if (w.text() == "P: " + cafe) paragraph = true;
    // Collects from the run that begins with "PRE: " to the last one, as the preformatted text may
    // be split into several runs.
    if (w.text().rfind("PRE: ", 0) == 0 || !pre.empty()) pre += w.text();
  }
  EXPECT_TRUE(paragraph);
  // The line feed of the source is a NUL in the stored text, and the space before "end" is kept.
  EXPECT_EQ("PRE: " + cafe + std::string(1, '\0') + lmbcs("\xE4\xBC\x9A\xE8\xAE\xAE") + " end", pre);
}

// For each set the page names it in one of two kinds of meta element or not at all, with and
// without the option: 5 combinations for each of 6 sets, as the one that names it nowhere is
// skipped.
TEST_F(ImportEntryTest, PagesInOtherSetsAreReadInTheSetTheOptionOrTheirMetaElementNames) {
  const struct {
    const char* set;
    const char* utf8;
  } sets[] = {
      {"latin1", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln, na\xC3\xAFve fa\xC3\xA7" "ade \xC2\xBD \xC2\xA9"},
      {"windows-1252", "\xE2\x80\x9EGr\xC3\xBC\xC3\x9F" "e\xE2\x80\x9C \xE2\x80\x93 5 \xE2\x82\xAC \xE2\x80\x99s"},
      {"cp1251", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80 \xD1\x91\xD0\xB6"},
      {"koi8-r", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80 \xD1\x91\xD0\xB6"},
      {"shift_jis", "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\xE4\xB8\x96\xE7\x95\x8C "
                    "\xE3\x82\xAB\xE3\x82\xBF\xE3\x82\xAB\xE3\x83\x8A"},
      {"gb2312", "\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C \xE4\xB8\xAD\xE6\x96\x87"},
  };
  enum Meta { kHttpEquiv, kCharset, kNone };
  for (const auto& set : sets) {
    // The converter's own name for the set writes the page's bytes.
    const std::string page = encodedIn(std::string(set.set) == "latin1" ? "ISO-8859-1" : set.set, set.utf8);
    // An empty page means the converter does not know the set; the comparisons below would then
    // say nothing.
    ASSERT_FALSE(page.empty()) << set.set;
    for (Meta meta : {kHttpEquiv, kCharset, kNone}) {
      for (bool withOption : {false, true}) {
        if (meta == kNone && !withOption) continue;  // nothing says the set: read as UTF-8
        std::string head;
        if (meta == kHttpEquiv)
          head = std::string("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=") + set.set + "\">";
        else if (meta == kCharset)
          head = std::string("<meta charset=\"") + set.set + "\">";
        // The same bytes stand in the title, in the paragraph and in the image's alternate text,
        // since each reaches its record or item by a way of its own.
        const std::string html = "<html><head>" + head + "<title>" + page + "</title></head><body><p>" + page +
                                 "</p><img src=\"data:image/gif;base64,R0lGODlhBAADAIEAAP////8AAAAA/wAAACH5BAEAAAAALAAAAAAEAAMAAAIEDHxnVgA7\" alt=\"" +
                                 page + "\"></body></html>";
        const std::string options = std::string("TitleField=PageTitle") + (withOption ? " CharEncoding=" : "") +
                                    (withOption ? set.set : "");
        SCOPED_TRACE(std::string(set.set) + (meta == kHttpEquiv ? " http-equiv" : meta == kCharset ? " charset" : "") +
                     (withOption ? " with the option" : ""));
        const size_t before = written().size();
        inlineImport(html, options.c_str());
        const std::vector<Written> all = written();
        const std::string expected = lmbcs(set.utf8);
        // at(0) throws when no text was written, which fails the test in place of a read past the
        // end.
        EXPECT_EQ(expected, texts(std::vector<Written>(all.begin() + (long)before, all.end())).at(0).text());
        EXPECT_EQ(expected, itemText("PageTitle"));
        bool alt = false;
        for (size_t k = before; k < all.size(); ++k)
          if (all[k].signature == SIG_CDALTTEXT)
            alt = all[k].data.substr(CDALTTEXT_TEXT, qxp::getU16(all[k].data.data(), CDALTTEXT_LENGTH)) == expected;
        EXPECT_TRUE(alt) << "the image's alternate text";
      }
    }
  }
}

TEST_F(ImportEntryTest, AnOutlookPageInWindows1252KeepsItsUmlautsAndQuotes) {
  const std::vector<unsigned char> bytes = qxtest::readFixture("import/import-outlook-1252.html");
  const std::string html(bytes.begin(), bytes.end());
  // Windows-1252 has its curly quotes, dash and euro sign between 0x80 and 0x9F, where ISO 8859-1
  // has control codes. The phrases must come out under both options, so latin1 has to be read as
  // the larger set.
  for (const char* options : {"", "CharEncoding=latin1"}) {
    SCOPED_TRACE(options);
    const size_t before = written().size();
    inlineImport(html, options);
    const std::string text = textSince(written(), before);
    for (const char* phrase : {"Hallo J\xC3\xB6rg,",
                               "anbei die \xE2\x80\x9EZahlen\xE2\x80\x9C f\xC3\xBCr Q3 \xE2\x80\x93 Preis 12 "
                               "\xE2\x82\xAC. Stra\xC3\x9F" "e & Co.",
                               "Gru\xC3\x9F", "Mit freundlichen Gr\xC3\xBC\xC3\x9F" "en", "Zelle B1 \xC3\xA9\xC3\xA8"}) {
      EXPECT_NE(std::string::npos, text.find(lmbcs(phrase))) << phrase;
    }
  }
}

/* ---- Hostile input ---- */

bool logged(const qxtest::LogCapture& log, const char* words) {
  for (const std::string& line : log.lines())
    if (line.find(words) != std::string::npos) return true;
  return false;
}

/* A page read as a browser reads it: without a declaration, UTF-8 when its
 * bytes are, else windows-1252; a page whose bytes are not all characters
 * of the set read says so in one log line, with the set and the count. */
TEST_F(ImportEntryTest, PagesWhoseBytesAreNotTheirSetAreReadAsABrowserReadsThemAndLogged) {
  // The counts follow the bytes: three beyond ASCII in the first body, four in the second. In the
  // declared UTF-8 page 0xE9 opens a sequence that the space does not continue, so that one byte
  // becomes U+FFFD.
  const struct {
    const char* head;
    std::string body;
    const char* text;     // UTF-8
    const char* logLine;  // words of the one line logged, or NULL for none
  } cases[] = {
      {"", "Gr\xFC\xDF" "e aus K\xF6ln", "Grüße aus Köln",
       "no character set declared; the page is read as windows-1252 (bytes not UTF-8: 3; replaced: 0)"},
      {"", "\x93Zitat\x94 \x96 5 \x80", "“Zitat” – 5 €",
       "no character set declared; the page is read as windows-1252 (bytes not UTF-8: 4; replaced: 0)"},
      {"", "Привет 会議 café", "Привет 会議 café", nullptr},
      {"<meta charset=\"utf-8\">", "caf\xE9 ok", "caf\xEF\xBF\xBD ok",
       "the page is read as UTF-8 (bytes replaced: 1)"},
      {"<meta charset=\"x-no-such-set\">", "K\xF6ln", "Köln",
       "unknown character set 'x-no-such-set'; the page is read as windows-1252 (bytes not UTF-8: 1;"},
      {"<meta charset=\"koi8-r\">", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    qxtest::LogCapture log;
    const size_t before = written().size();
    ASSERT_EQ(NOERROR, inlineImport("<html><head>" + std::string(c.head) + "</head><body><p>" + c.body +
                                    "</p></body></html>"));
    EXPECT_EQ(lmbcs(c.text), textSince(written(), before));
    int lines = 0;
    // Counts the import's lines, as a page must be reported once or not at all; the wording is
    // checked separately.
    for (const std::string& line : log.lines()) lines += line.find("HTML import") != std::string::npos;
    EXPECT_EQ(c.logLine != nullptr ? 1 : 0, lines);
    if (c.logLine != nullptr) EXPECT_TRUE(logged(log, c.logLine)) << (log.lines().empty() ? "" : log.lines()[0]);
  }
}

TEST_F(ImportEntryTest, ALinkAddressNoRecordHoldsIsLeftOutWithItsTextKept) {
  // 19 characters stand before the filling, so the shortest address has 64,373. A record's length
  // is a word and its header needs room as well, which is why 65,019 is too long even though it is
  // below 65,535.
  for (size_t length : {64354u, 65000u, 200000u}) {
    SCOPED_TRACE(length);
    qxtest::LogCapture log;
    const size_t before = written().size();
    const std::string html = "<html><body><p>before <a href=\"http://example.com/" + std::string(length, 'a') +
                             "\">link text</a> after</p><p>next</p></body></html>";
    ASSERT_EQ(NOERROR, inlineImport(html));
    const std::vector<Written> all = written();
    EXPECT_EQ("before link text afternext", textSince(all, before));
    for (size_t k = before; k < all.size(); ++k) {
      // Neither part of the link may remain, since a hotspot begun without its resource would
      // enclose the text with nothing behind it.
      EXPECT_NE(SIG_CDV4HOTSPOTBEGIN, all[k].signature);
      EXPECT_NE(SIG_CDRESOURCE, all[k].signature);
    }
    EXPECT_TRUE(logged(log, "link address")) << "the link left out is logged";
  }
  // An address that fits is still a link.
  const size_t before = written().size();
  ASSERT_EQ(NOERROR, inlineImport("<html><body><p><a href=\"http://example.com/" + std::string(60000, 'a') +
                                  "\">link text</a></p></body></html>"));
  const std::vector<Written> all = written();
  bool resource = false;
  for (size_t k = before; k < all.size(); ++k) resource = resource || all[k].signature == SIG_CDRESOURCE;
  EXPECT_TRUE(resource);
}

TEST_F(ImportEntryTest, AnInlineImageWhoseDataIsNoImageKeepsTheTextAroundIt) {
  const std::vector<unsigned char> bytes = qxtest::readFixture("import/import-bad-image.html");
  qxtest::LogCapture log;
  const size_t before = written().size();
  ASSERT_EQ(NOERROR, inlineImport(std::string(bytes.begin(), bytes.end())));
  // Both spaces around the image stay, one from either side.
  EXPECT_EQ("before  after", textSince(written(), before));
  EXPECT_TRUE(logged(log, "unrecognised image data"));
  // The reason logged must be the data itself and not a failed allocation.
  EXPECT_FALSE(logged(log, "memory"));
  // With an alternate text, the text takes the image's place.
  const size_t second = written().size();
  ASSERT_EQ(NOERROR, inlineImport("<html><body><p>before <img alt=\"Logo\" src=\"data:image/png;base64,AAAA\"> after"
                                  "</p></body></html>"));
  EXPECT_EQ("before Logo after", textSince(written(), second));
}

/* A cut image the graphic writer cannot read is left out wherever it
 * stands, last in the page too, said so in the log, its alternate text in
 * its place. */
TEST_F(ImportEntryTest, ACutImageIsLeftOutAndSaidWhereverItStands) {
  const std::string cut = "data:image/jpeg;base64,/9j/2wBDAAEBAQEBAQEBAQEBAQEq";
  // The image stands last in an unclosed paragraph, then last with an alternate text, then between
  // two texts. In every case the import succeeds and the text around the image is whole.
  const struct {
    std::string page;
    const char* text;
  } cases[] = {{"<p>a <img src=\"" + cut + "\">", "a "},
               {"<p>a <img src=\"" + cut + "\" alt=\"Cut\"></p>", "a Cut"},
               {"<p>a <img src=\"" + cut + "\"> b</p>", "a  b"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    qxtest::LogCapture log;
    const size_t before = written().size();
    EXPECT_EQ(NOERROR, inlineImport(c.page));
    EXPECT_EQ(c.text, textSince(written(), before));
    EXPECT_TRUE(logged(log, "cannot read"));
  }
}

/* A page the import fails on for its errors names the first and where it
 * is, not the status alone. */
TEST_F(ImportEntryTest, AFailureOnThePagesErrorsNamesTheFirstAndItsPlace) {
  qxtest::LogCapture log;
  EXPECT_EQ(ERR_GENERAL, inlineImport("<html><body>\n<p>one</p>\n<p title=\"x>two</p>\n<p>three</p></body></html>"));
  EXPECT_TRUE(logged(log, "the page has 1 error; the first at line 2 column 11")) << log.lines().size();
  EXPECT_TRUE(logged(log, "missing quote mark"));
}

/* ---- Tables ---- */

/* The text of each cell written since `from`, by row and column. */
std::map<std::pair<int, int>, std::string> cellTexts(const std::vector<Written>& all, size_t from) {
  // An entry comes into being with the first text record of a cell, an empty one included, so a
  // cell without any text record is absent from the map. Cells of several tables with the same row
  // and column would run together, so it suits pages with a single table.
  std::map<std::pair<int, int>, std::string> out;
  // -1 means outside any cell; text before the first cell or after the table's end is left out.
  std::pair<int, int> at{-1, -1};
  for (size_t k = from; k < all.size(); ++k) {
    if (all[k].signature == SIG_CDTABLECELL)
      at = {(BYTE)all[k].data[CDTABLECELL_ROW], (BYTE)all[k].data[CDTABLECELL_COLUMN]};
    else if (all[k].signature == SIG_CDTABLEEND)
      at = {-1, -1};
    else if ((all[k].signature == SIG_CDTEXT || all[k].signature == SIG_CDTEXT_FFE4) && at.first >= 0)
      out[at] += all[k].text();
  }
  return out;
}

TEST_F(ImportEntryTest, ACellSpanningRowsAndColumnsLeavesEveryOtherCellInItsPlace) {
  const std::vector<unsigned char> bytes = qxtest::readFixture("import/import-rowspan-colspan.html");
  const size_t before = written().size();
  ASSERT_EQ(NOERROR, inlineImport(std::string(bytes.begin(), bytes.end())));
  // The span's text in its bottom-right cell, where the table keeps a
  // spanned area's content; the others where a browser shows them.
  const std::map<std::pair<int, int>, std::string> expected = {
      {{0, 0}, "A1"}, {{0, 1}, "A2"}, {{0, 2}, "A3"}, {{1, 0}, ""},      {{1, 1}, ""},
      {{1, 2}, "Agent"}, {{2, 0}, ""}, {{2, 1}, "Big"}, {{2, 2}, "Method"}};
  EXPECT_EQ(expected, cellTexts(written(), before));
}

/* Cells that row spans from above push along, past the columns of the
 * widest row read alone, each land in a column of their own. */
TEST_F(ImportEntryTest, CellsPushedAlongByRowSpansEachLandInTheirOwnColumn) {
  const std::vector<unsigned char> bytes = qxtest::readFixture("import/import-rowspan-push.html");
  const size_t before = written().size();
  ASSERT_EQ(NOERROR, inlineImport(std::string(bytes.begin(), bytes.end())));
  // All 25 places of the five by five table are listed, so a cell that is lost, doubled or moved
  // shows. A spanned column again has its text in the lowest row: "H" at row 4 under the empty
  // cells of rows 2 and 3.
  const std::map<std::pair<int, int>, std::string> expected = {
      {{0, 0}, ""},  {{0, 1}, "B"}, {{0, 2}, "C"}, {{0, 3}, ""},  {{0, 4}, ""},
      {{1, 0}, "A"}, {{1, 1}, "D"}, {{1, 2}, "E"}, {{1, 3}, "F"}, {{1, 4}, ""},
      {{2, 0}, "G"}, {{2, 1}, ""},  {{2, 2}, "I"}, {{2, 3}, ""},  {{2, 4}, ""},
      {{3, 0}, "J"}, {{3, 1}, ""},  {{3, 2}, "K"}, {{3, 3}, "L"}, {{3, 4}, "M"},
      {{4, 0}, "N"}, {{4, 1}, "H"}, {{4, 2}, ""},  {{4, 3}, "O"}, {{4, 4}, "P"}};
  EXPECT_EQ(expected, cellTexts(written(), before));
}

/* A row span that reaches past the table's last row ends there, as in a
 * browser: its text stays in its own column instead of landing in another
 * cell or after the table. */
TEST_F(ImportEntryTest, ARowSpanPastTheLastRowEndsWithTheTable) {
  using Cells = std::map<std::pair<int, int>, std::string>;
  // The span of 3 in a table of two rows covers rows 0 and 1, so A stands in row 1. The span of 5
  // that starts in the last row covers that row alone and C stays where it is. The span of 9 ends
  // with row 2, where B stands.
  const struct {
    const char* html;
    Cells cells;
  } cases[] = {
      {"<table border=1><tr><td rowspan=3>A</td><td>B</td></tr><tr><td>C</td></tr></table>",
       {{{0, 0}, ""}, {{0, 1}, "B"}, {{1, 0}, "A"}, {{1, 1}, "C"}}},
      {"<table border=1><tr><td>A</td><td>B</td></tr><tr><td rowspan=5>C</td><td>D</td></tr></table>",
       {{{0, 0}, "A"}, {{0, 1}, "B"}, {{1, 0}, "C"}, {{1, 1}, "D"}}},
      {"<table border=1><tr><td>A</td><td rowspan=9>B</td></tr><tr><td>C</td></tr><tr><td>D</td></tr></table>",
       {{{0, 0}, "A"}, {{0, 1}, ""}, {{1, 0}, "C"}, {{1, 1}, ""}, {{2, 0}, "D"}, {{2, 1}, "B"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    const size_t before = written().size();
    ASSERT_EQ(NOERROR, inlineImport(std::string("<html><body>") + c.html + "</body></html>"));
    EXPECT_EQ(c.cells, cellTexts(written(), before));
  }
}

// The font size alone must not make a nested table a tab header. Counting the table records shows
// whether one was swallowed: three for the fixture, two for the short page.
TEST_F(ImportEntryTest, ASizeFourFontInNestedTablesIsPageTextNotATabLabel) {
  const std::vector<unsigned char> bytes = qxtest::readFixture("import/import-tabnest-font4.html");
  const std::string fixture(bytes.begin(), bytes.end());
  const std::string outlook = "<html><body><table><tr><td><table><tr><td><font size=\"4\">x</font>Label</td></tr>"
                              "</table></td></tr></table></body></html>";
  for (const std::string& html : {fixture, outlook}) {
    SCOPED_TRACE(html);
    const size_t before = written().size();
    ASSERT_EQ(NOERROR, inlineImport(html));
    const std::vector<Written> all = written();
    const std::string text = textSince(all, before);
    EXPECT_NE(std::string::npos, text.find(html == fixture ? "Historie" : "Label")) << text;
    int tables = 0;
    for (size_t k = before; k < all.size(); ++k)
      tables += all[k].signature == SIG_CDTABLEBEGIN || all[k].signature == SIG_CDNESTEDTABLEBEGIN;
    EXPECT_EQ(html == fixture ? 3 : 2, tables) << "every table kept";
  }
  // The renderer's own tab header row is still read as one: its label, no
  // table of its own.
  const size_t before = written().size();
  // Here the row carries the class of a tab header. The inner table becomes the label and one
  // table is left, the outer one with the content.
  ASSERT_EQ(NOERROR, inlineImport(
                         "<html><body><table><tr class=\"RTTabTR\"><td><div><table><tr><td><span><font size=\"4\">"
                         "&#x2302;</font>First tab</span></td></tr></table></div></td></tr><tr><td>Content</td></tr>"
                         "</table></body></html>"));
  const std::vector<Written> all = written();
  int tables = 0;
  for (size_t k = before; k < all.size(); ++k)
    tables += all[k].signature == SIG_CDTABLEBEGIN || all[k].signature == SIG_CDNESTEDTABLEBEGIN;
  EXPECT_EQ(1, tables);
  EXPECT_NE(std::string::npos, textSince(all, before).find("Content"));
}

TEST_F(ImportEntryTest, AFileIsReadInTheSetItsMetaElementDeclares) {
  const std::string path = qxtest::fixturePath("import/import-latin1-meta.html");
  const std::string greeting = lmbcs("Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln - na\xC3\xAFve fa\xC3\xA7" "ade \xC2\xBD \xC2\xA9");
  // The second round names the same set in the option as well, which must not translate the text
  // twice.
  for (const char* options : {"TitleField=PageTitle", "TitleField=PageTitle CharEncoding=latin1"}) {
    SCOPED_TRACE(options);
    const size_t before = written().size();
    ASSERT_EQ(NOERROR, GenerateCDRecordsFromHTMLFile(path.c_str(), options, process.get()));
    const std::string text = textSince(written(), before);
    EXPECT_NE(std::string::npos, text.find(greeting)) << text;
    EXPECT_EQ(greeting, itemText("PageTitle"));
  }
}

}  // namespace

}  // namespace import_import_entry_test
