/*
 * Tests of the stream walker, driven as the record engine drives it: the
 * body is stored with the record builder, loaded into a chain, the record's
 * current and end record point at its first and last record, and
 * ProcessXMLStream runs with level 0 and mode 0 (or 1 and 2 for a chunk in
 * pieces). Plain text, construct nesting, pass-through markers, the flush
 * rule and the walk's failures.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/session/qxtext.h"
#include "engine/render/xmltext.h"
#include "engine/session/charsets.h"
#include "platform/standin/addin.h"
#include "platform/standin/nls.h"
#include "platform/standin/nsfnote.h"
#include "qxplenimar/collection.h"
#include "render_fixture.h"
#include "support/fixture_files.h"

namespace render_stream_walker_test {

namespace {

using qxcdkit::HostImage;
using qxcdkit::RecordBuilder;
using qxrender::RenderFixture;

std::vector<std::string> gEvents;
// The walked record of the run that delivers the events, when a test sets
// it, and the record the walk stood at at each event (0 past the last).
const xmlproperties_info* gWalked = nullptr;
std::vector<DWORD> gEventRecords;
WORD collectText(OmbryRTChunk*, const char* text, WORD length) {
  gEvents.emplace_back(text, length);
  if (gWalked != nullptr)
    gEventRecords.push_back(gWalked->current_record != nullptr ? (DWORD)gWalked->current_record->record_number : 0);
  return 0;
}

HostImage anchorRecord(const std::string& name) {
  HostImage h(SIG_CDANCHOR, 12);
  h.u16(4, (WORD)name.size()).append(name);
  return h;
}

/* Anchors "a0", "a1"... (count of them) put into b; returns what the walk
 * writes for them, its "<body>" first. */
std::string anchorsInto(RecordBuilder& b, int count) {
  std::string expected = "<body>";
  for (int i = 0; i < count; ++i) {
    b.record(anchorRecord("a" + std::to_string(i)));
    expected += "<div id=\"a" + std::to_string(i) + "\"></div>";
  }
  return expected;
}

HostImage altText(const std::string& text) {
  HostImage h(SIG_CDALTTEXT, CDALTTEXT_SIZE);
  h.u16(CDALTTEXT_LENGTH, (WORD)text.size()).append(text);
  return h;
}

class WalkerTest : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    qxp::setLogCapture([this](const std::string& line) { log.push_back(line); });
    qxp::setLogToStderr(false);
    r->flags_e |= 0x80;  // the pass-through switch, which every run's options set
  }
  void TearDown() override {
    qxp::setLogCapture({});
    qxp::setLogToStderr(true);
    RenderFixture::TearDown();
  }
  /* Reads the options of an output kind into the record, as a run does. */
  void options(const char* kind, const char* properties) {
    session->PreprocessXMLProperties(r, 0, 0, kind, properties, 0, 0, nullptr);
    r->session = session.get();
  }
  STATUS walk(const RecordBuilder& body, int mode = 0) {
    load(body);
    return ProcessXMLStream(r, 0, 0, mode);
  }
  bool logged(const std::string& part) const {
    for (const std::string& line : log)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> log;
};

/* ---- plain text ---- */

TEST_F(WalkerTest, PlainTextTabsNulsAndAlternateTexts) {
  options("Plain Text", "");
  RecordBuilder b;
  b.text(std::string("x\ty\0z", 5)).paragraph();
  b.graphic().record(altText("Logo (v2)!")).paragraph();
  ASSERT_EQ(NOERROR, walk(b));
  EXPECT_EQ("x   y\r\nz\r\n[Logo v2]\r\n", out());
}

TEST_F(WalkerTest, PlainTextAlternateTextsKeepLettersOfEveryScript) {
  options("Plain Text", "");
  RecordBuilder b;
  b.graphic().record(altText(qxtext::Utf8ToLmbcs("Grüße Привет 你好 (2)!"))).paragraph();
  ASSERT_EQ(NOERROR, walk(b));
  EXPECT_EQ("[Grüße Привет 你好 2]\r\n", qxtext::LmbcsToUtf8(out()));
}

/* A body that begins with its paragraph record starts with its text, not
 * with an empty line; an empty paragraph after it still shows. */
TEST_F(WalkerTest, PlainTextParagraphsEndLinesBetweenThemNotBeforeTheFirst) {
  options("Plain Text", "");
  RecordBuilder b;
  b.paragraph().text("Hi").paragraph().paragraph().text("there");
  ASSERT_EQ(NOERROR, walk(b));
  EXPECT_EQ("Hi\r\n\r\nthere", out());
}

TEST_F(WalkerTest, PlainTextWithAddNewlinesEndsEveryLineWithALineFeed) {
  options("Plain Text", "AddNewlines=Yes");
  RecordBuilder b;
  b.paragraph().text("Hi").paragraph().text(std::string("there\0again", 11)).paragraph().text("x");
  ASSERT_EQ(NOERROR, walk(b));
  EXPECT_EQ(std::string::npos, out().find('\r')) << out();
  EXPECT_EQ("Hi\nthere\nagain\nx", out().substr(0, out().find_last_not_of('\n') + 1));
}

TEST_F(WalkerTest, PlainTextTabWidthZeroFromAnHTMLFilledCachedRecord) {
  // The cached record keeps the options its HTML call read; a later plain
  // text call only changes the markup mode.
  options("HTML", "PreserveTabs=No CacheContext=Yes");
  r->markup_mode = XMLMarkupModeFromKind("Plain Text");
  RecordBuilder b;
  b.text("x\ty");
  ASSERT_EQ(NOERROR, walk(b));
  EXPECT_EQ("x y", out());
}

TEST_F(WalkerTest, PlainTextAlternateTextReadsNoFurtherThanItsRecord) {
  options("Plain Text", "");
  HostImage damaged(SIG_CDALTTEXT, CDALTTEXT_SIZE);
  damaged.u16(CDALTTEXT_LENGTH, 4000).append("Ok");
  RecordBuilder b;
  b.graphic().record(damaged).text("t");
  ASSERT_EQ(NOERROR, walk(b));
  EXPECT_EQ("[Ok]t", out());
}

TEST_F(WalkerTest, PlainTextKeepsEverythingAfterACharacterStoredWithAZeroByte) {
  // U+5F00 and U+4E00 stored in the UCS-2 group with the zero low byte as it
  // stands, the first as the platform writes it (0xF6 ahead of the high byte):
  // the text after them and the next paragraph are written too.
  options("Plain Text", "");
  RecordBuilder b;
  b.text(std::string("a\x14\x5F\x00" "b\x14\xF6\x4E" "c", 9)).paragraph();
  b.text("\x14\x04\x1F\x14\x04\x40" "end").paragraph();
  ASSERT_EQ(NOERROR, walk(b));
  const std::string text = out();
  EXPECT_EQ(text.size(), strlen(text.c_str()));
  char utf8[128] = {};
  ConvertFromLMBCS(session.get(), text.data(), (WORD)text.size(), utf8, sizeof utf8, NLS_CS_UTF8);
  EXPECT_EQ("a\xE5\xBC\x80" "b\xE4\xB8\x80" "c\r\n\xD0\x9F\xD1\x80" "end\r\n", std::string(utf8));
}

/* ---- records the walker renders ---- */

TEST_F(WalkerTest, AnchorBecomesAnEmptyDivision) {
  RecordBuilder b;
  b.record(anchorRecord("top"));
  HostImage damaged(SIG_CDANCHOR, 12);
  damaged.u16(4, 900).append("x");
  b.record(damaged);
  ASSERT_EQ(NOERROR, walk(b));
  EXPECT_EQ("<body><div id=\"top\"></div><div id=\"x\"></div>", out()) << "a name length past the record reads no further";
}

TEST_F(WalkerTest, EmptyConstructPairIsSkipped) {
  RecordBuilder b;
  b.begin(SIG_CDTEXT).end(SIG_CDTEXT).record(anchorRecord("a"));
  ASSERT_EQ(NOERROR, walk(b));
  EXPECT_EQ("<body><div id=\"a\"></div>", out());

  clearOut();
  r->current_record = at(0);
  EXPECT_EQ(NOERROR, ProcessXMLStream(r, SIG_CDTEXT, 1, 0));
  EXPECT_EQ("", out()) << "at a deeper level the pair ends the walk";
  EXPECT_EQ(at(2), r->current_record);
}

TEST_F(WalkerTest, ConstructContentIsWalkedOneLevelDeeper) {
  RecordBuilder b;
  b.begin(SIG_CDANCHOR).record(anchorRecord("in")).end(SIG_CDANCHOR).record(anchorRecord("out"));
  ASSERT_EQ(NOERROR, walk(b));
  EXPECT_EQ("<body><div id=\"in\"></div><div id=\"out\"></div>", out());
}

TEST_F(WalkerTest, BracketedRunIsPassThroughMarkup) {
  RecordBuilder b;
  b.text("[<b>bold</b>]").text("[<i>no end").text("[<]");
  ASSERT_EQ(NOERROR, walk(b));
  const std::string o = out();
  EXPECT_EQ(6u, o.find("<b>bold</b>")) << "after <body>: " << o;
  EXPECT_NE(std::string::npos, o.find("[&lt;i&gt;no end")) << "without the closing bracket it is text: " << o;
  EXPECT_NE(std::string::npos, o.find("[&lt;]")) << "a record of 12 bytes or less is text: " << o;
}

TEST_F(WalkerTest, LongBracketedRunIsCopiedWhole) {
  const std::string inner = "<p>" + std::string(5000, 'x') + "</p>";
  RecordBuilder b;
  b.text("[" + inner + "]");
  ASSERT_EQ(NOERROR, walk(b));
  EXPECT_EQ("<body>" + inner, out());
}

TEST_F(WalkerTest, AttributeMarkupBreaksBeforeATable) {
  r->flags_a |= XMLA_STANDARD_FONT_TAGS;
  RecordBuilder b;
  b.record(anchorRecord("a")).tableBegin().tableCell(0, 0).tableEnd();
  b.record(anchorRecord("b")).record(anchorRecord("c"));
  // A break already there is not doubled.
  ASSERT_EQ(NOERROR, walk(b));
  std::string o = out();
  EXPECT_EQ(0u, o.find("<body><div id=\"a\"></div><br><table")) << o;
  EXPECT_NE(std::string::npos, o.find("</table><div id=\"b\"></div><div id=\"c\"></div>")) << o;
  clearOut();
  strcpy(r->buffer, "<br>");
  r->current_record = at(1);
  // One level down, where no head is written before the table.
  ASSERT_EQ(NOERROR, ProcessXMLStream(r, 0, 1, 0));
  o = out();
  EXPECT_EQ(0u, o.find("<br><table")) << o;
  EXPECT_NE(std::string::npos, o.find("</table><div id=\"b\"></div><div id=\"c\"></div>")) << o;
}

TEST_F(WalkerTest, PageLinksModeWrapsTextInAParagraph) {
  r->markup_mode = XML_MODE_XHTML;
  r->flags_e |= XMLE_PAGE_LINKS;
  RecordBuilder b;
  b.text("words");
  ASSERT_EQ(NOERROR, walk(b));
  const std::string o = out();
  EXPECT_EQ(6u, o.find("<p>")) << "after <body>: " << o;
  EXPECT_NE(std::string::npos, o.find("words")) << o;
  EXPECT_EQ(o.size() - 4, o.rfind("</p>")) << o;
}

/* ---- markers ---- */

TEST_F(WalkerTest, NoteMarkerOnlyInACollectionRun) {
  RecordBuilder b;
  b.text("[<!--$hNote=1234-->]");
  load(b);
  const NOTEHANDLE context = note + 1000;  // some note other than the item's
  item->evaluation_note = context;
  ASSERT_EQ(NOERROR, ProcessXMLStream(r, 0, 0, 0));
  EXPECT_EQ("<body><!--$hNote=1234-->", out());
  EXPECT_EQ(context, item->evaluation_note) << "mail text cannot switch the note";

  OmbryCollection collection(session.get());
  r->collection = &collection;
  clearOut();
  r->current_record = at(0);
  ASSERT_EQ(NOERROR, ProcessXMLStream(r, 0, 0, 0));
  EXPECT_EQ("<body><!--$hNote=1234-->", out());
  EXPECT_EQ(1234u, item->evaluation_note);
  r->collection = nullptr;
}

TEST_F(WalkerTest, DatabaseMarkerOpensANoteOfTheCollectionOnly) {
  NOTEHANDLE other = NULLHANDLE;
  RecordBuilder none;
  load(none.text("-"));
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &other));
  ASSERT_EQ(NOERROR, NSFNoteUpdate(other, 0));
  ORIGINATORID oid{};
  NSFNoteGetInfo(other, _NOTE_OID, &oid);
  NSFNoteClose(other);
  char unid[33];
  snprintf(unid, sizeof unid, "%.8X%.8X%.8X%.8X", oid.File.Innards[1], oid.File.Innards[0], oid.Note.Innards[1],
           oid.Note.Innards[0]);
  const std::string marker = "[<!--$hDB=" + std::to_string(db) + "$unid=" + unid +
                             "--><a name='capsuleDoc1'></a><div id='capsuleDoc1'></div>]";
  RecordBuilder b;
  b.text(marker);
  const std::string written = "<body>" + marker.substr(1, marker.size() - 2);

  load(b);
  ASSERT_EQ(NOERROR, ProcessXMLStream(r, 0, 0, 0));
  EXPECT_EQ(written, out());
  EXPECT_EQ(0, r->opened_note) << "not in a mail rendering";

  OmbryCollection collection(session.get());
  r->collection = &collection;
  clearOut();
  r->current_record = at(0);
  ASSERT_EQ(NOERROR, ProcessXMLStream(r, 0, 0, 0));
  EXPECT_EQ(0, r->opened_note) << "not for a database the collection does not hold";

  collection.DatabaseHandle[1] = db;
  snprintf(r->base_path, sizeof r->base_path, "%s", tempDir.c_str());
  clearOut();
  r->current_record = at(0);
  ASSERT_EQ(NOERROR, ProcessXMLStream(r, 0, 0, 0));
  EXPECT_EQ(written, out());
  EXPECT_EQ(1, r->opened_note);
  EXPECT_NE(NULLHANDLE, item->evaluation_note);
  EXPECT_NE(note, item->evaluation_note);
  EXPECT_TRUE(std::filesystem::exists(tempDir + "/capsulenavbar.jpg")) << "the navigation image goes to the base path";
  {
    // The 95 by 24 navigation bar the mail exports carry, not a placeholder.
    std::ifstream in(tempDir + "/capsulenavbar.jpg", std::ios::binary);
    const std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int width = 0, height = 0;
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
      const unsigned char m = (unsigned char)jpeg[i + 1];
      if ((unsigned char)jpeg[i] == 0xFF && (m == 0xC0 || m == 0xC1 || m == 0xC2)) {
        height = (unsigned char)jpeg[i + 5] * 256 + (unsigned char)jpeg[i + 6];
        width = (unsigned char)jpeg[i + 7] * 256 + (unsigned char)jpeg[i + 8];
        break;
      }
    }
    EXPECT_EQ(95, width);
    EXPECT_EQ(24, height);
  }
  NSFNoteClose(item->evaluation_note);
  item->evaluation_note = NULLHANDLE;
  r->opened_note = 0;

  RecordBuilder noUnid;
  noUnid.text("[<!--$hDB=" + std::to_string(db) + "--><b>this is not a unid at all</b>]");
  load(noUnid);
  clearOut();
  ASSERT_EQ(NOERROR, ProcessXMLStream(r, 0, 0, 0));
  EXPECT_EQ(0, r->opened_note) << "a marker without $unid= and 32 digits is text";
  r->collection = nullptr;
  collection.DatabaseHandle[1] = NULLHANDLE;
}

/* ---- failures ---- */

TEST_F(WalkerTest, RendererFailureSkipsTheConstructAndGoesOn) {
  RecordBuilder b;
  b.record(anchorRecord("before"));
  // An embedded view of a view the database does not hold.
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 19, 0, "Missing").embeddedView().record(anchorRecord("region"));
  b.hotspotEnd(SIG_CDV4HOTSPOTEND);
  // And another.
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 19, 0, "Also missing").embeddedView().record(anchorRecord("view"));
  b.hotspotEnd(SIG_CDV4HOTSPOTEND);
  b.record(anchorRecord("after"));
  ASSERT_EQ(NOERROR, walk(b));
  EXPECT_EQ("<body><div id=\"before\"></div><div id=\"after\"></div>", out());
  // Both named, in one line of their cause.
  EXPECT_TRUE(logged("The hotspot at record 2"));
  EXPECT_TRUE(logged("and 1 more of the same (records 6)"));
}

/* Text and tables that stand inside a button's hotspot, after its face, or
 * inside an embedded view or control that cannot be rendered, or inside a
 * hotspot computed without a formula, closed or not, are the document's:
 * they are rendered after the button, or in place of the view or control
 * (named in the log), or as they stand. */
TEST_F(WalkerTest, ContentInsideAButtonOrAnUnreadableViewIsRendered) {
  const struct {
    const char* name;
    void (*build)(RecordBuilder&);
    const char* also;  // what else the output holds, or the log names
  } cases[] = {
      {"text after a button's face",
       [](RecordBuilder& b) {
         b.hotspotBegin(SIG_CDHOTSPOTBEGIN, 3, 0x18).button("Go").backgroundColor(0xF7, 0xF7, 0xF7);
         b.paragraph().text("inside").paragraph().hotspotEnd(SIG_CDHOTSPOTEND);
       },
       "Go<i> (disabled)</i>"},
      {"text in a V4 button",
       [](RecordBuilder& b) {
         b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 3, 0x18).button("Go").text("inside").hotspotEnd(SIG_CDV4HOTSPOTEND);
       },
       "Go<i> (disabled)</i>"},
      {"a table in a button",
       [](RecordBuilder& b) {
         b.hotspotBegin(SIG_CDHOTSPOTBEGIN, 3, 0x18).button("Go").tableBegin().tableCell(0, 0).text("inside");
         b.tableEnd().hotspotEnd(SIG_CDHOTSPOTEND);
       },
       "Go<i> (disabled)</i>"},
      {"text in a view that cannot be read",
       [](RecordBuilder& b) {
         b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 19, 0, "Missing").embeddedView().paragraph().text("inside");
         b.paragraph().hotspotEnd(SIG_CDV4HOTSPOTEND).end(SIG_CDV4HOTSPOTEND);
       },
       "The embedded view at record 2 (signature 0xFFAD) is left out of the rendering"},
      {"text in a control that cannot be rendered",
       [](RecordBuilder& b) {
         // A choice control without its keyword record.
         b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 28, 0).embeddedControl(2).paragraph().text("inside");
         b.paragraph().hotspotEnd(SIG_CDV4HOTSPOTEND).end(SIG_CDV4HOTSPOTEND);
       },
       "The embedded control at record 2 (signature 0xFFAD) is left out of the rendering"},
      {"text in a hotspot computed without a formula",
       [](RecordBuilder& b) {
         b.hotspotBegin(SIG_CDHOTSPOTBEGIN, 1, 0x40000).text("inside").hotspotEnd(SIG_CDHOTSPOTEND);
       },
       "id=\"before\""},
      {"text after a control never closed",
       [](RecordBuilder& b) { b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 28, 0).paragraph().text("inside").paragraph(); },
       "id=\"before\""},
      {"text after a control never closed in a cell",
       [](RecordBuilder& b) {
         b.tableBegin().tableCell(0, 0).hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 28, 0).paragraph().text("inside");
         b.paragraph().tableEnd();
       },
       "id=\"before\""},
      {"text in such a hotspot never closed",
       [](RecordBuilder& b) { b.hotspotBegin(SIG_CDHOTSPOTBEGIN, 1, 0x40000).text("inside").paragraph(); },
       "id=\"before\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    RecordBuilder b;
    b.record(anchorRecord("before"));
    c.build(b);
    b.text(" after");
    clearOut();
    ASSERT_EQ(NOERROR, walk(b));
    const std::string html = out();
    const size_t inside = html.find("inside");
    EXPECT_NE(std::string::npos, inside) << html;
    EXPECT_LT(inside, html.find(" after")) << html;
    EXPECT_TRUE(html.find(c.also) < inside || logged(c.also)) << html;
  }
}

TEST_F(WalkerTest, NestingStopsAtTheLimitAndTheRestIsRendered) {
  RecordBuilder b;
  for (int i = 0; i < 300; ++i) b.begin(SIG_CDANCHOR);
  b.record(anchorRecord("deep"));
  for (int i = 0; i < 300; ++i) b.end(SIG_CDANCHOR);
  b.record(anchorRecord("after"));
  ASSERT_EQ(NOERROR, walk(b));
  EXPECT_EQ("<body><div id=\"after\"></div>", out());
  EXPECT_TRUE(logged("nested deeper than 256"));
}

TEST_F(WalkerTest, UnmatchedBeginsPastTheLimitLogACountNotALineEach) {
  RecordBuilder b;
  b.record(anchorRecord("before"));
  for (int i = 0; i < 3000; ++i) b.begin(SIG_CDANCHOR);
  b.record(anchorRecord("deep"));
  ASSERT_EQ(NOERROR, walk(b));
  EXPECT_EQ(0u, out().find("<body><div id=\"before\"></div>"));
  size_t limitLines = 0, passOverLines = 0;
  for (const std::string& line : log) {
    if (line.find("nested deeper than 256") != std::string::npos) ++limitLines;
    if (line.find("left out of the rendering") != std::string::npos) ++passOverLines;
  }
  // One line for each cause, with its count and the first records named.
  EXPECT_EQ(1u, limitLines);
  EXPECT_EQ(1u, passOverLines);
  EXPECT_EQ(2u, log.size());
  EXPECT_TRUE(logged("Constructs nested deeper than 256 levels are not rendered: "));
  EXPECT_TRUE(logged("more of the same (records "));
}

TEST_F(WalkerTest, BodyLargerThanTheBufferWithoutFlushSizeEndsWith263) {
  r->capacity = 700;
  RecordBuilder b;
  for (int i = 0; i < 40; ++i) b.record(anchorRecord("anchor" + std::to_string(i)));
  EXPECT_EQ(ERR_MEMORY, walk(b));
  EXPECT_LE(MeasureXMLText(r), 700u - 1);
  EXPECT_TRUE(logged("does not fit the output buffer"));
}

/* Without a flush size the walk keeps 500 characters of the buffer in
 * reserve: it ends after the step that takes the text past the rest. */
TEST_F(WalkerTest, WithoutFlushSizeTheWalkEndsAfterTheStepThatPassesTheReserve) {
  r->capacity = 700;
  RecordBuilder b;
  for (int i = 0; i < 20; ++i) b.record(anchorRecord("anchor" + std::to_string(i % 10)));
  EXPECT_EQ(ERR_MEMORY, walk(b));
  // "<body>" and 24 characters an anchor: 198 after the eighth, 222 after the ninth.
  EXPECT_EQ(222u, MeasureXMLText(r));
  EXPECT_TRUE(logged("does not fit the output buffer"));
}

TEST_F(WalkerTest, OutputToEventFlushesInTheMiddleOfTheWalk) {
  options("HTML", "OutputToEvent=50");
  ASSERT_EQ(80u, r->flush_size);
  OmbryRTChunk chunk(session.get(), nullptr);
  chunk.internal->ActOnText = collectText;
  r->chunk = &chunk;
  gEvents.clear();
  RecordBuilder b;
  const std::string expected = anchorsInto(b, 10);
  ASSERT_EQ(NOERROR, walk(b));
  std::string all;
  for (const std::string& e : gEvents) all += e;
  EXPECT_GE(gEvents.size(), 2u) << "flushed before the end";
  EXPECT_EQ(expected, all + out());
  r->chunk = nullptr;
}

/* After each step the walk flushes text past the flush point; text that
 * only reaches it stays (until a writer passes it). A point past the
 * buffer's end flushes nothing before the walk's end. "<body>" and 19
 * characters an anchor: 63 after the third anchor. */
TEST_F(WalkerTest, TheWalkFlushesAfterTheStepThatPassesTheFlushPoint) {
  const struct {
    DWORD flushSize;  // point: (size + 4) / 4 * 3
    DWORD capacity;
    size_t firstLength;  // of the first text flushed, at the fourth anchor; 0 for none
  } cases[] = {
      {80, XML_BUFFER_SIZE, 72},  // point 63: the walk leaves it; the fourth anchor's writing passes it
      {76, XML_BUFFER_SIZE, 63},  // point 60: flushed after the third anchor's step
      {400, 300, 0},              // point 303, past the buffer's 300
  };
  OmbryRTChunk chunk(session.get(), nullptr);
  chunk.internal->ActOnText = collectText;
  gWalked = r;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flushSize);
    restart("HTML", "OutputToEvent=50");
    r->flags_e |= 0x80;
    r->session = session.get();
    clearOut();
    r->capacity = c.capacity;
    r->flush_size = c.flushSize;
    r->chunk = &chunk;
    gEvents.clear();
    gEventRecords.clear();
    RecordBuilder b;
    const std::string expected = anchorsInto(b, 6);
    ASSERT_EQ(NOERROR, walk(b));
    std::string all;
    for (const std::string& e : gEvents) all += e;
    EXPECT_EQ(expected, all + out());
    if (c.firstLength == 0) {
      EXPECT_TRUE(gEvents.empty());
    } else {
      ASSERT_FALSE(gEvents.empty());
      EXPECT_EQ(4u, gEventRecords[0]);
      EXPECT_EQ(c.firstLength, gEvents[0].size());
    }
    r->chunk = nullptr;
  }
  gWalked = nullptr;
}

TEST_F(WalkerTest, FailingFlushEndsTheWalkWithItsStatus) {
  const std::string path = tempDir + "readonly.txt";
  FILE* created = fopen(path.c_str(), "w");
  ASSERT_NE(nullptr, created);
  fclose(created);
  r->output_file = fopen(path.c_str(), "r");
  ASSERT_NE(nullptr, r->output_file);
  r->flush_size = 80;
  RecordBuilder b;
  for (int i = 0; i < 10; ++i) b.record(anchorRecord("a" + std::to_string(i)));
  EXPECT_EQ(ERR_IO, walk(b));
  EXPECT_TRUE(logged("Delivering the rendered output failed"));
  EXPECT_NE(at(9), r->current_record) << "the walk stopped before the last record";
  fclose(r->output_file);
  r->output_file = nullptr;
}

/* ---- pieces ---- */

TEST_F(WalkerTest, PiecesContinueASynthesizedTable) {
  strcpy(r->buffer, "x</table>");
  r->table_opened = 1;
  r->synthesized_row = 1;
  RecordBuilder b;
  b.record(anchorRecord("p"));
  ASSERT_EQ(NOERROR, walk(b, 1));
  EXPECT_EQ("x<body><div id=\"p\"></div>", out()) << "the piece goes on inside the table";
  ASSERT_EQ(NOERROR, ProcessXMLStream(r, 0, 0, 2));
  EXPECT_EQ("x<body><div id=\"p\"></div></tr></table>", out());
}

TEST_F(WalkerTest, HeadEmptiesTheStackAndTheFinishingCallClosesIt) {
  PushXMLStack(r, 0, "</span>");
  RecordBuilder b;
  b.record(anchorRecord("e"));
  ASSERT_EQ(NOERROR, walk(b, 1));
  EXPECT_EQ("<body><div id=\"e\"></div>", out()) << "the head empties the stack without writing it";
  EXPECT_EQ(nullptr, r->stack1);
  PushXMLStack(r, 0, "</p>");
  ASSERT_EQ(NOERROR, ProcessXMLStream(r, 0, 0, 2));
  EXPECT_EQ("<body><div id=\"e\"></div></p>", out()) << "closed after the final flush, so it stays in the buffer";
  EXPECT_EQ(nullptr, r->stack1);
}

}  // namespace

namespace {

class RealItemTest : public qxrender::RenderFixture {};

TEST_F(RealItemTest, EveryRealItemWalksInEveryMarkupMode) {
  qxp::setLogToStderr(false);
  const char* const items[] = {"cd/AboutDocument.Body.cd", "cd/Main.page.Body.cd", "cd/Profile.form.Body.cd",
                               "cd/Profile.form.V5ACTIONS.cd"};
  for (const char* name : items) {
    const std::vector<unsigned char> bytes = qxtest::readFixture(name);
    qxcdkit::RecordBuilder b;
    b.bytesAsIs(std::vector<BYTE>(bytes.begin(), bytes.end()));
    for (const char* kind : {"HTML", "XHTML", "Plain Text"}) {
      restart(kind, "");
      clearOut();
      load(b);
      EXPECT_EQ(NOERROR, ProcessXMLStream(r, 0, 0, 0)) << name << " " << kind;
      const WORD length = MeasureXMLText(r);
      EXPECT_EQ(nullptr, r->stack1) << name << " " << kind;
      if (std::string(name).find(".Body.") != std::string::npos) {
        EXPECT_GT(length, 20u) << name << " " << kind << ": " << out();
      }
      EXPECT_EQ(length, strlen(r->buffer)) << "no NUL inside the text";
    }
  }
  session->CleanupXMLProperties(r);
  qxp::setLogToStderr(true);
}

/* The flush rule answers most steps itself (the text short of the flush
 * point): over the real items and flush sizes from tiny to larger than the
 * output, what the events deliver and what stays is the whole walk's text. */
TEST_F(RealItemTest, EveryFlushSizeDeliversTheTextOfTheWalkWithoutFlushes) {
  qxp::setLogToStderr(false);
  const char* const items[] = {"cd/AboutDocument.Body.cd", "cd/Main.page.Body.cd", "cd/Profile.form.Body.cd"};
  const auto walkWith = [this](const qxcdkit::RecordBuilder& b, const char* properties, size_t* events) {
    restart("HTML", properties);
    r->session = session.get();
    OmbryRTChunk chunk(session.get(), nullptr);
    chunk.internal->ActOnText = collectText;
    r->chunk = &chunk;
    gEvents.clear();
    clearOut();
    load(b);
    EXPECT_EQ(NOERROR, ProcessXMLStream(r, 0, 0, 0)) << properties;
    r->chunk = nullptr;
    std::string all;
    for (const std::string& e : gEvents) all += e;
    *events = gEvents.size();
    return all + out();
  };
  for (const char* name : items) {
    const std::vector<unsigned char> bytes = qxtest::readFixture(name);
    qxcdkit::RecordBuilder b;
    b.bytesAsIs(std::vector<BYTE>(bytes.begin(), bytes.end()));
    size_t events = 0;
    const std::string whole = walkWith(b, "", &events);
    ASSERT_EQ(0u, events) << name;
    ASSERT_GT(whole.size(), 1000u) << name;
    for (const int size : {40, 50, 64, 97, 128, 200, 333, 512, 1000, 2048, 4096, 100000}) {
      const std::string properties = "OutputToEvent=" + std::to_string(size);
      EXPECT_EQ(whole, walkWith(b, properties.c_str(), &events)) << name << " " << properties;
      if ((size_t)size * 2 < whole.size()) EXPECT_GE(events, 2u) << name << " " << properties;
    }
  }
  session->CleanupXMLProperties(r);
  qxp::setLogToStderr(true);
}

}  // namespace

}  // namespace render_stream_walker_test
