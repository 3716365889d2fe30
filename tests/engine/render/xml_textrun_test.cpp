/*
 * Tests of the font markup of a run (span and font-tag styles, forcing,
 * relative sizes, symbol fonts, direction) and of text runs (automatic
 * links, dashes, tabs, runs that share one font markup, characters past the
 * first plane and runs that end inside a character).
 */
#include <pthread.h>

#include <functional>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <strings.h>
#include <vector>

#include "engine/render/xml_chars.h"
#include "engine/render/xmltext.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/qxtext.h"
#include "engine/session/record_fixture.h"
#include "html/cleaner/markweave.h"
#include "platform/standin/nls.h"
#include "qxplenimar/rtchunk.h"
#include "support/char_references.h"
#include "support/output_pins.h"

namespace render_xml_textrun_test {

namespace {

std::string gEvents;
WORD collectText(OmbryRTChunk*, const char* text, WORD length) {
  gEvents.append(text, length);
  return 0;
}

using qxcdkit::Font;
using qxcdkit::RecordBuilder;

const BYTE kWingdings = 20, kWingdings3 = 21, kWebdings = 22, kArial = 23, kSymbol = 24, kQuoted = 25;

/* The font table of the tests' bodies; with renamed, one where some of its
 * ids name other faces and an id no other table holds is named. */
void recordFonts(OmbryRTItem* item, bool renamed = false) {
  RecordBuilder fonts;
  if (renamed) {
    fonts.fontTable({{kWingdings, 0, "Symbol"}, {kWingdings3, 0, "Wingdings 3"}, {kWebdings, 0, "Webdings"},
                     {kArial, 0, "Courier New"}, {kSymbol, 0, "Wingdings 2"}, {kQuoted, 0, "Bob's <Font>"},
                     {77, 0, "Arial"}});
  } else {
    fonts.fontTable({{kWingdings, 0, "Wingdings"}, {kWingdings3, 0, "Wingdings 3"}, {kWebdings, 0, "Webdings"},
                     {kArial, 0, "Arial"}, {kSymbol, 0, "Symbol"}, {kQuoted, 0, "Bob's <Font>"}});
  }
  item->RecordFontFaces(fonts.bytes().data(), (DWORD)fonts.bytes().size());
}

class TextRunTest : public qxrecords::RecordFixture {
 protected:
  void SetUp() override {
    RecordFixture::SetUp();
    recordFonts(item);
    r = static_cast<xmlproperties_info*>(
        OmbryAllocatePtr(session.get(), __LINE__, "test", sizeof(xmlproperties_info), TRUE));
  }
  void TearDown() override {
    FreeXMLStacks(r);
    session->CleanupXMLProperties(r);
    if (r->buffer != nullptr) OmbryDeallocatePtr(session.get(), r->buffer);
    OmbryDeallocatePtr(session.get(), r);
    RecordFixture::TearDown();
  }
  void read(const char* props) {
    FreeXMLStacks(r);
    session->PreprocessXMLProperties(r, 0, 0, "HTML", props, 0, 0, nullptr);
    r->session = session.get();
    r->item = item;
    if (r->buffer == nullptr)
      r->buffer = static_cast<char*>(OmbryAllocatePtr(session.get(), __LINE__, "test", XML_BUFFER_SIZE, TRUE));
    r->capacity = XML_BUFFER_SIZE;
    memset(r->buffer, 0, r->capacity);
    r->write_position = r->buffer;
    const BYTE base[4] = {1, 0, 0, 10};
    memcpy(r->base_font, base, 4);
    memset(r->last_font, 0, 4);
  }
  /* read, on a record with none of the options read before. */
  void readAfresh(const char* props) {
    FreeXMLStacks(r);
    session->CleanupXMLProperties(r);
    char* const buffer = r->buffer;
    memset(static_cast<void*>(r), 0, sizeof *r);
    r->buffer = buffer;
    read(props);
  }
  std::string font(Font f, bool rtl = false) {
    const BYTE id[4] = {f.face, f.attrib, f.color, f.size};
    const size_t before = strlen(r->buffer);
    EXPECT_EQ(NOERROR, CalculateXMLFontString(id, nullptr, nullptr, r, 0, 0, rtl, 0, 0));
    return std::string(r->buffer + before);
  }
  /* Renders the body's runs from the first text record on; with forget,
   * the walk's memory of earlier runs is cleared before each run. After
   * each run, afterRun is given the known length and the flush count the
   * run started with. */
  std::string render(const RecordBuilder& body, int blank = 0, bool forget = false,
                     const std::function<void(DWORD, DWORD)>& afterRun = nullptr) {
    memset(r->buffer, 0, r->capacity);
    r->write_position = r->buffer;
    r->used_length = r->known_length = 0;
    EXPECT_EQ(NOERROR, body.appendToNote(note, "Body"));
    bodycontext_info* context = load();
    std::vector<record_storage*> all = nodes(context);
    r->end_record = all.back();
    for (record_storage* n = all.front(); n != nullptr && n->record_number <= r->end_record->record_number;) {
      if (n->signature != SIG_CDTEXT) {
        n = n->next;
        continue;
      }
      const DWORD known = r->known_length, flushes = r->flush_calls;
      r->current_record = n;
      if (forget) r->alone_run = r->colour_run = nullptr;
      EXPECT_EQ(NOERROR, ProcessXMLText(r, 0, blank));
      if (n == r->current_record) {
        ADD_FAILURE() << "the run did not move on";
        break;
      }
      n = r->current_record;
      if (afterRun) afterRun(known, flushes);
    }
    NSFItemDelete(note, "Body", 4);
    return std::string(r->buffer);
  }
  xmlproperties_info* r = nullptr;
};

const char kNoForcing[] = "ForceFontFace=No ForceFontSize=No ForceFontColor=No MakeURLHotspots=No";

TEST_F(TextRunTest, ForcingOffWritesOnlyWhatDiffers) {
  read(kNoForcing);
  EXPECT_EQ("", font({1, 0, 0, 10}));
  EXPECT_EQ("<strong>", font({1, 0x01, 0, 10}));
  read("ForceFontFace=No ForceFontSize=No ForceFontColor=No WAICompliant=No");
  EXPECT_EQ("<b>", font({1, 0x01, 0, 10}));
}

TEST_F(TextRunTest, ForcingOnPutsSizeAndFamilyInEverySpan) {
  read("");
  const std::string a = font({1, 0, 0, 10});
  EXPECT_NE(std::string::npos, a.find("font-size: 10pt; ")) << a;
  EXPECT_NE(std::string::npos, a.find("font-family: ")) << a;
  EXPECT_EQ(0u, a.find("<span style=\""));
  EXPECT_TRUE(TagOnXMLStack(r, 0, "</span>", 1));
}

TEST_F(TextRunTest, RelativeSizes) {
  read("ForceFontFace=No ForceFontColor=No RelativePtSize=Percent");
  EXPECT_NE(std::string::npos, font({1, 0, 0, 12}).find("font-size: 120%; "));
  read("ForceFontFace=No ForceFontColor=No RelativePtSize=Yes");
  EXPECT_NE(std::string::npos, font({1, 0, 0, 12}).find("font-size: 1.2em; "));
  read(kNoForcing);
  EXPECT_NE(std::string::npos, font({1, 0x10, 0, 10}).find("font-size: 8pt; "));
}

TEST_F(TextRunTest, SymbolFontsTakeTheSymbolFamily) {
  read("ForceFontSize=No ForceFontColor=No SymbolFont=Segoe");
  EXPECT_NE(std::string::npos, font({kWingdings, 0, 0, 10}).find("font-family: Segoe; "));
  EXPECT_EQ(1, r->symbol_kind);
  font({kWingdings3, 0, 0, 10});
  EXPECT_EQ(3, r->symbol_kind);
  font({kWebdings, 0, 0, 10});
  EXPECT_EQ(4, r->symbol_kind);
  EXPECT_NE(std::string::npos, font({kArial, 0, 0, 10}).find("font-family: Arial; "));
  EXPECT_EQ(0, r->symbol_kind);
  read("ForceFontSize=No ForceFontColor=No ReplaceWingdings=No");
  EXPECT_NE(std::string::npos, font({kWingdings, 0, 0, 10}).find("font-family: Wingdings; "));
  EXPECT_EQ(0, r->symbol_kind);
}

/* Runs in turn in faces whose families are written plain, quoted and
 * escaped, and in a face no table knows: each span names its own face's
 * family, however often the faces alternate. */
TEST_F(TextRunTest, AlternatingFacesEachNameTheirOwnFamily) {
  read("ForceFontSize=No ForceFontColor=No");
  const struct {
    BYTE face;
    const char* family;
  } runs[] = {{kArial, "font-family: Arial; "},
              {kQuoted, "font-family: &quot;Bob&#39;s &lt;Font&gt;&quot;; "},
              {kArial, "font-family: Arial; "},
              {77, nullptr},
              {kQuoted, "font-family: &quot;Bob&#39;s &lt;Font&gt;&quot;; "},
              {77, nullptr},
              {kArial, "font-family: Arial; "},
              {kQuoted, "font-family: &quot;Bob&#39;s &lt;Font&gt;&quot;; "}};
  for (int round = 0; round < 2; ++round) {
    for (const auto& run : runs) {
      const std::string markup = font({run.face, 0, 0, 10});
      if (run.family != nullptr) {
        EXPECT_NE(std::string::npos, markup.find(run.family)) << (int)run.face << ": " << markup;
      } else {
        EXPECT_EQ(std::string::npos, markup.find("font-family")) << markup;
      }
    }
  }
}

/* A run's font markup is made at the write position when the buffer has
 * more room behind the text than the message text, else in the message
 * text and copied: both give the same bytes, with the span a changed font
 * closes before the new markup, and nothing left behind the text's end
 * where a span was not worth writing. */
TEST_F(TextRunTest, FontMarkupIsTheSameWhereverItIsMade) {
  const Font runs[] = {{kArial, 0, 0, 12}, {kArial, 0, 0, 12}, {1, 0x01, 0, 10}, {kQuoted, 0x04, 2, 14},
                       {1, 0, 0, 10},      {kWebdings, 0, 0, 10}, {1, 0x10, 0, 10}, {kArial, 0x03, 5, 9}};
  const struct {
    const char* props;
    bool spans;
  } cases[] = {{"ForceFontSize=No ForceFontColor=No", true},
               {kNoForcing, true},
               {"StandardFontTags=Yes ForceFontFace=No ForceFontSize=No ForceFontColor=No", false}};
  for (const auto& c : cases) {
    const char* props = c.props;
    SCOPED_TRACE(props);
    std::string made[2];
    for (int tight = 0; tight < 2; ++tight) {
      read(props);
      for (const Font& run : runs) {
        // Tight: less room behind the text than the message text has.
        r->capacity = tight ? (DWORD)strlen(r->buffer) + 4000 : XML_BUFFER_SIZE;
        made[tight] += font(run) + "|";
        const size_t end = strlen(r->buffer);
        EXPECT_EQ(r->buffer + end, r->write_position);
        for (size_t i = end; i < end + 64; ++i) ASSERT_EQ('\0', r->buffer[i]) << made[tight];
      }
      r->capacity = XML_BUFFER_SIZE;
    }
    EXPECT_EQ(c.spans, made[0].find("</span>") != std::string::npos) << made[0];
    EXPECT_EQ(made[0], made[1]);
  }
}

/* Face names beyond ASCII, among them characters whose LMBCS trail bytes
 * are quotes, braces, backslashes and '<': spans and font tags name each
 * as references, never as platform bytes, so the page is right in every
 * output set. */
TEST_F(TextRunTest, FaceNamesBeyondAsciiLeaveAsReferences) {
  const struct {
    BYTE face;
    const char* name;
  } faces[] = {{40, "微软雅黑"}, {41, "Ελληνικά"}, {42, "Шрифт Пример"}, {43, "Café Noir"},
               {44, "マボソ"},   {45, "㰢 Face"}, {46, "Grüße 😀"}};
  std::vector<qxcdkit::Face> table;
  for (const auto& f : faces) table.push_back({f.face, 0, qxtext::Utf8ToLmbcs(f.name)});
  RecordBuilder fonts;
  fonts.fontTable(table);
  item->RecordFontFaces(fonts.bytes().data(), (DWORD)fonts.bytes().size());
  const struct {
    const char* props;
    const char* before;
    const char* after;
  } styles[] = {{"ForceFontSize=No ForceFontColor=No", "font-family: &quot;", "&quot;; "},
                {"StandardFontTags=Yes ForceFontSize=No ForceFontColor=No", " face='", "'"}};
  for (const auto& style : styles) {
    for (const auto& f : faces) {
      SCOPED_TRACE(std::string(style.props) + " / " + f.name);
      read(style.props);
      const std::string markup = font({f.face, 0, 0, 10});
      for (const char c : markup) ASSERT_TRUE(c >= 0x20 && c < 0x7F) << markup;
      EXPECT_NE(std::string::npos, markup.find(style.before + qxtest::NumericReferences(f.name) + style.after)) << markup;
    }
  }
}

/* An initial font matches a face name without regard to case, by whole
 * character: two letters whose stored bytes differ only in the ASCII case
 * of a trail byte are two names. */
TEST_F(TextRunTest, InitialFontsMatchFaceNamesByCharacterWithoutRegardToCase) {
  const std::string a = qxtext::Utf8ToLmbcs("ア"), di = qxtext::Utf8ToLmbcs("ヂ");
  ASSERT_TRUE(strcasecmp(a.c_str(), di.c_str()) == 0 && a != di) << "the pair no longer shows the fault";
  RecordBuilder fonts;
  fonts.fontTable({{40, 0, a}, {41, 0, di}, {42, 0, qxtext::Utf8ToLmbcs("École")}});
  item->RecordFontFaces(fonts.bytes().data(), (DWORD)fonts.bytes().size());
  const std::string props = "ForceFontSize=No ForceFontColor=No InitialFont1='" + a +
                            "' SubstituteFont1=Verdana InitialFont2='" + qxtext::Utf8ToLmbcs("éCOLE") +
                            "' SubstituteFont2=Georgia";
  const struct {
    BYTE face;
    std::string family;
  } cases[] = {{40, "font-family: Verdana; "},
               {41, "font-family: &quot;" + qxtest::NumericReferences("ヂ") + "&quot;; "},
               {42, "font-family: Georgia; "}};
  for (const auto& c : cases) {
    readAfresh(props.c_str());
    const std::string markup = font({c.face, 0, 0, 10});
    EXPECT_NE(std::string::npos, markup.find(c.family)) << (int)c.face << ": " << markup;
  }
}

TEST_F(TextRunTest, RightToLeftTurnsLaterSpansLeftToRight) {
  read(kNoForcing);
  EXPECT_NE(std::string::npos, font({1, 0, 0, 12}, true).find("direction: rtl;"));
  PopXMLStack(r, 0, "*", 0, 0, 0, 0, 0);
  EXPECT_NE(std::string::npos, font({1, 0, 0, 14}).find("direction: ltr;"));
}

TEST_F(TextRunTest, SuppressedFontsWriteNothing) {
  read("SuppressFonts=all");
  EXPECT_EQ("", font({kArial, 0x01, 5, 24}));
}

TEST_F(TextRunTest, FontTags) {
  read("StandardFontTags=Yes ForceFontFace=No ForceFontSize=No ForceFontColor=No WAICompliant=No");
  EXPECT_EQ("", font({1, 0, 0, 10}));
  EXPECT_EQ("<font size='3'><b>", font({1, 0x01, 0, 12}));
  EXPECT_TRUE(TagOnXMLStack(r, 0, "</font>", 0));
  EXPECT_EQ(3, HTMLSizeFromPointSize(r, 12));
  EXPECT_EQ(7, HTMLSizeFromPointSize(r, 72));
}

TEST_F(TextRunTest, AddressesBecomeLinks) {
  read("MakeURLHotspots=Yes ForceFontFace=No ForceFontSize=No ForceFontColor=No");
  EXPECT_EQ("see <a href=\"http://x.org/a?b=1&amp;c=2\">http://x.org/a?b=1&amp;c=2</a> now",
            render(RecordBuilder().text("see http://x.org/a?b=1&c=2 now")));
  EXPECT_EQ("<a href=\"https://x.org/p\">https://x.org/p</a>: x", render(RecordBuilder().text("https://x.org/p: x")));
  read(kNoForcing);
  EXPECT_EQ("see http://x.org/a now", render(RecordBuilder().text("see http://x.org/a now")));
}

TEST_F(TextRunTest, DashesAndTabs) {
  read(kNoForcing);
  EXPECT_EQ("1&#8210;2", render(RecordBuilder().text("1-2")));
  EXPECT_EQ("a &#8722;5", render(RecordBuilder().text("a -5")));
  EXPECT_EQ("a-b", render(RecordBuilder().text("a-b")));
  EXPECT_EQ("x&#8195;&#8195;y", render(RecordBuilder().text("x\ty")));
  EXPECT_EQ("xy&#8195;&#8195;&#8195;&#8195;z", render(RecordBuilder().text("xy\tz")));
  read("ForceFontFace=No ForceFontSize=No ForceFontColor=No PreserveTabs=No");
  EXPECT_EQ("x y", render(RecordBuilder().text("x\ty")));
}

TEST_F(TextRunTest, TabWidthsAndMailHeaderTabs) {
  read("ForceFontFace=No ForceFontSize=No ForceFontColor=No MakeURLHotspots=No PreserveTabs=2");
  EXPECT_EQ("xy&#8195;&#8195;z", render(RecordBuilder().text("xy\tz")));
  read("ForceFontFace=No ForceFontSize=No ForceFontColor=No PreserveTabs=Yes");
  r->mail_header_section = 1;
  EXPECT_EQ("Subject:&#8195;&#8195;&#8195;&#8195;Hi", render(RecordBuilder().text("Subject:\tHi")));
  EXPECT_EQ("To:&#8195;&#8195;&#8195;&#8195;&#8195;&#8195;Bob", render(RecordBuilder().text("To:\tBob")));
  r->mail_header_section = 0;
}

TEST_F(TextRunTest, ColourRecordsGiveTheirRgb) {
  read(kNoForcing);
  EXPECT_EQ("<span style=\"color: rgb(255,0,0); \">red</span>",
            render(RecordBuilder().text("red").color(255, 0, 0)));
  EXPECT_EQ("<span style=\"color: rgb(0,0,255); \">blue</span>",
            render(RecordBuilder().text("blue", Font{1, 0, 4, 10})));
}

TEST_F(TextRunTest, AdjacentRunsInOneFontShareTheMarkup) {
  read(kNoForcing);
  const Font bold{1, 0x01, 0, 10};
  EXPECT_EQ("<strong>abcd</strong>", render(RecordBuilder().text("ab", bold).text("cd", bold)));
  EXPECT_EQ("<strong>abcd</strong>", render(RecordBuilder().text("ab", bold).text("", bold).text("cd", bold)));
}

TEST_F(TextRunTest, RunsAmongThousandsWriteWhatEachWroteAlone) {
  // The walk remembers what it found around the run before; every run must
  // still come out as it does when looked at afresh.
  const Font plain{1, 0, 0, 10}, bold{1, 0x01, 0, 10}, red{1, 0, 2, 10};
  struct Case {
    const char* name;
    RecordBuilder body;
  } cases[] = {{"empty runs before a cell's end", {}}, {"runs in turns of fonts", {}},
               {"texts and colours after a begin", {}}, {"empty runs then text", {}},
               {"runs before a hotspot end and a rule", {}}};
  for (int i = 0; i < 3000; ++i) cases[0].body.text("", plain);
  cases[0].body.tableCell(0, 1).text("next cell");
  for (int i = 0; i < 600; ++i) cases[1].body.text("ab", i % 3 == 0 ? bold : i % 3 == 1 ? red : plain);
  cases[2].body.begin(SIG_CDV4HOTSPOTBEGIN);
  for (int i = 0; i < 1000; ++i) {
    cases[2].body.text("x", i % 2 ? bold : plain);
    if (i % 7 == 0) cases[2].body.color((BYTE)i, 0, 0);
  }
  cases[2].body.end(SIG_CDV4HOTSPOTBEGIN).text("after");
  for (int i = 0; i < 2000; ++i) cases[3].body.text("", i % 2 ? bold : plain);
  cases[3].body.text("text", bold).text("", plain).pabReference(1).text("", plain);
  for (int i = 0; i < 1000; ++i) cases[4].body.text(i % 100 == 0 ? "t" : "", i % 2 ? bold : plain);
  cases[4].body.hotspotEnd().text("", plain).horizontalRule(0, 100, 10).text("", bold);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    read(kNoForcing);
    const std::string remembered = render(c.body);
    read(kNoForcing);
    EXPECT_EQ(render(c.body, 0, true), remembered);
  }
}

/* Random paragraphs of runs with and without text among the records that
 * end a run's look (references, cells, hotspot ends, rules) and those it
 * passes (colours, begins and ends): only the runs without text are asked
 * whether they stand alone, and each comes out as it does looked at
 * afresh. */
TEST_F(TextRunTest, RandomRunsWriteWhatEachWroteAlone) {
  const Font fonts[] = {{1, 0, 0, 10}, {1, 0x01, 0, 10}, {1, 0x04, 2, 10}, {1, 0x0C, 0, 12}};
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    RecordBuilder body;
    for (int k = 0, n = 20 + (int)(rng() % 200); k < n; ++k) {
      const Font& f = fonts[rng() % 4];
      switch (rng() % 12) {
        case 0: body.pabReference(1); break;
        case 1: body.paragraph(); break;
        case 2: body.tableCell(0, (BYTE)(rng() % 3)); break;
        case 3: body.hotspotEnd(); break;
        case 4: body.horizontalRule(0, 100, 10); break;
        case 5: body.color((BYTE)rng(), 0, 0); break;
        case 6: body.begin(SIG_CDV4HOTSPOTBEGIN); break;
        case 7: body.end(SIG_CDV4HOTSPOTBEGIN); break;
        case 8: body.text("ab", f); break;
        default: body.text("", f); break;
      }
    }
    body.text("", fonts[2]);
    SCOPED_TRACE(round);
    read(kNoForcing);
    const std::string remembered = render(body);
    read(kNoForcing);
    EXPECT_EQ(render(body, 0, true), remembered);
  }
}

TEST_F(TextRunTest, CharactersPastTheFirstPlaneAndCutCharacters) {
  read(kNoForcing);
  EXPECT_EQ("a&#128512;b", render(RecordBuilder().text("a\x14\xd8\x3d\x14\xf6\xde" "b")));
  EXPECT_EQ("a&#65533;b", render(RecordBuilder().text("a\x14\xd8\x3d" "b")));
  // A run that ends inside a character is read no further than it holds.
  EXPECT_EQ("a&#65533;", render(RecordBuilder().text("a\x14\x20")));
  // A run whose last byte starts a longer character: the character is cut,
  // and the next run's first letter stays its own.
  for (const char* group : {"\x02", "\x10", "\x14"}) {
    SCOPED_TRACE((int)group[0]);
    const std::string html = render(RecordBuilder().text(std::string("a") + group).text("Zeta"));
    EXPECT_EQ(std::string::npos, html.find(group[0])) << html;
    EXPECT_NE(std::string::npos, html.find("a&#65533;")) << html;
    EXPECT_NE(std::string::npos, html.find("Zeta")) << html;
  }
}

/* Texts that end in each byte there is, alone and after a letter or a
 * group byte, in a plain and a symbol face: the digest of what they have
 * always given, so that a last byte read otherwise (as more than itself, or
 * past the text) shows. */
TEST_F(TextRunTest, EveryLastByteOfATextIsWrittenAsItAlwaysWas) {
  qxtest::OutputPins pins("EveryLastByteOfATextIsWrittenAsItAlwaysWas.pins", "every last byte");
  std::string all;
  for (const char* props : {"ForceFontFace=No ForceFontSize=No ForceFontColor=No",
                            "ForceFontSize=No ForceFontColor=No UseXMLEntities=Yes PreserveSpaces=No"}) {
    read(props);
    for (int last = 0; last < 256; ++last) {
      for (const char* before : {"", "a", "\x14", "\x01", "a\x14\x04"}) {
        RecordBuilder body;
        body.text(std::string(before) + (char)last, Font{last % 2 ? kWingdings : (BYTE)1, 0, 0, 10});
        all += render(body) + "|";
      }
      pins.add(all);
      all.clear();
    }
  }
  EXPECT_TRUE(pins.same(12608386981838043149ull));
}

TEST_F(TextRunTest, ARunWithoutRoomEndsWith263) {
  read(kNoForcing);
  r->capacity = 8;
  EXPECT_EQ(NOERROR, RecordBuilder().text("a&b&c").appendToNote(note, "Body"));
  bodycontext_info* context = load();
  r->current_record = nodes(context).front();
  while (r->current_record->signature != SIG_CDTEXT) r->current_record = r->current_record->next;
  r->end_record = nodes(context).back();
  EXPECT_EQ(ERR_MEMORY, ProcessXMLText(r, 0, 0));
  EXPECT_EQ("a&amp;b", std::string(r->buffer));
}

/* A run writes where MeasureXMLText finds the text's end, whatever the
 * known prefix holds (NULs among its bytes) and whatever follows it, and
 * however near the buffer's end it lies: over random buffers. */
TEST_F(TextRunTest, ARunStartsWhereTheTextIsMeasuredToEnd) {
  read(kNoForcing);
  EXPECT_EQ(NOERROR, RecordBuilder().text("abc").appendToNote(note, "Body"));
  bodycontext_info* context = load();
  record_storage* first = nodes(context).front();
  while (first->signature != SIG_CDTEXT) first = first->next;
  r->end_record = nodes(context).back();
  std::mt19937 rng(41);
  for (int round = 0; round < 3000; ++round) {
    const DWORD capacity = round % 3 == 0 ? (DWORD)(2 + rng() % 24) : (DWORD)(24 + rng() % 200);
    memset(r->buffer, 0, XML_BUFFER_SIZE);
    r->capacity = capacity;
    const DWORD known = rng() % (capacity + 2);
    const DWORD written = rng() % capacity;
    for (DWORD i = 0; i < written; ++i) r->buffer[i] = rng() % 5 == 0 ? '\0' : (char)('d' + rng() % 20);
    r->known_length = (WORD)known;
    r->write_position = r->buffer + rng() % capacity;
    const std::string before(r->buffer, capacity);
    const WORD end = MeasureXMLText(r);
    r->current_record = first;
    const STATUS st = ProcessXMLText(r, 0, 0);
    SCOPED_TRACE(testing::Message() << "capacity " << capacity << ", known " << known << ", end " << end);
    ASSERT_EQ(0, memcmp(before.data(), r->buffer, end));
    if (st == NOERROR) {
      ASSERT_EQ(0, memcmp(r->buffer + end, "abc", 3));
      EXPECT_EQ(r->buffer + end + 3, r->write_position);
    }
  }
  r->capacity = XML_BUFFER_SIZE;
}

TEST_F(TextRunTest, BlankParagraphsGiveOneLineBreak) {
  read(kNoForcing);
  EXPECT_EQ("&nbsp;<br>", render(RecordBuilder().pabReference(1).text("  ").paragraph(), 1));
  EXPECT_EQ("<br>", render(RecordBuilder().pabReference(1).text("  "), 1));
  EXPECT_EQ("a<br>b", render(RecordBuilder().text(std::string("a\0b", 3))));
}

TEST_F(TextRunTest, SymbolFontTextShowsItsPictures) {
  read("ForceFontSize=No ForceFontColor=No SymbolFont=Segoe");
  // The check mark is the font's "\xfc" (u with diaeresis), LMBCS 0x81.
  const std::string out = render(RecordBuilder().text("\x81\x22 ", Font{kWingdings, 0, 0, 10}));
  EXPECT_EQ("<span style=\"font-family: Segoe; \">&#x2714;&#x2702;&nbsp;</span>", out);
  read("ForceFontSize=No ForceFontColor=No UseXMLEntities=Yes");
  // The font's 0x80 is the euro sign's code, which LMBCS stores in three bytes.
  EXPECT_NE(std::string::npos,
            render(RecordBuilder().text("\x14\x20\xac", Font{kWingdings, 0, 0, 10})).find("&#x1F10B;"));
}

/* Runs in one symbol face one after the other, and again after a run in
 * another face, each show the font's pictures; the run in the other face
 * shows its own characters. */
TEST_F(TextRunTest, SymbolFontRunsOneAfterAnotherEachShowTheirPictures) {
  read("ForceFontColor=No SymbolFont=Segoe");
  const std::string out = render(RecordBuilder()
                                     .text("\x81", Font{kWingdings, 0, 0, 10})
                                     .text("\x81", Font{kWingdings, 0, 0, 12})
                                     .text("\x81", Font{1, 0, 0, 10})
                                     .text("\x81", Font{kWingdings, 0, 0, 14})
                                     .text("\x81", Font{kWingdings, 0, 0, 16}));
  const auto count = [&out](const std::string& piece) {
    size_t n = 0;
    for (size_t at = out.find(piece); at != std::string::npos; at = out.find(piece, at + piece.size())) ++n;
    return n;
  };
  EXPECT_EQ(4u, count("&#x2714;")) << out;
  EXPECT_EQ(4u, count("font-family: Segoe; ")) << out;
  EXPECT_EQ(1u, count("&uuml;")) << out;
}

/* The Unicode character of a Windows-1252 code; 0 where the code has none. */
unsigned windows1252(unsigned code) {
  static const unsigned short kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                           0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  return code >= 0x80 && code < 0xA0 ? kHigh[code - 0x80] : code;
}

/* The character as the document stores it: in LMBCS. */
std::string storedCharacter(unsigned unicode) {
  const BYTE unit[2] = {(BYTE)(unicode & 0xFF), (BYTE)(unicode >> 8)};
  BYTE out[8];
  WORD size = sizeof out;
  EXPECT_EQ(NLS_SUCCESS,
            NLS_translate(unit, 2, out, &size, NLS_SOURCEISUNICODE | NLS_TARGETISLMBCS | NLS_NONULLTERMINATE, 0));
  return std::string(reinterpret_cast<const char*>(out), size);
}

/* A symbol font's character is its code in the font, whatever bytes LMBCS
 * stores it in: Word's list bullet in Symbol (0xB7) is a bullet, the
 * Wingdings check mark (0xFC) a check mark, Symbol 0xB3 "greater or equal". */
TEST_F(TextRunTest, SymbolFontsReadEveryCharacterByItsCodeInTheFont) {
  read("ForceFontSize=No ForceFontColor=No SymbolFont=Segoe");
  struct {
    BYTE face;
    int kind;
  } const fonts[] = {{kSymbol, SYMBOL_FONT_SYMBOL}, {kWingdings, SYMBOL_FONT_WINGDINGS}};
  int compared = 0;
  for (const auto& f : fonts) {
    for (unsigned code = 0x21; code <= 0xFF; ++code) {
      const unsigned unicode = windows1252(code);
      const char* glyph = lookupSymbolReplacement((int)code, f.kind, 1);
      if (unicode == 0 || glyph == nullptr) continue;
      const std::string out = render(RecordBuilder().text(storedCharacter(unicode), Font{f.face, 0, 0, 10}));
      const size_t open = out.find("\">");
      ASSERT_NE(std::string::npos, open) << out;
      std::string text = out.substr(open + 2);
      if (text.size() >= 7 && text.compare(text.size() - 7, 7, "</span>") == 0) text.resize(text.size() - 7);
      EXPECT_EQ(glyph, text) << "font " << f.kind << " code 0x" << std::hex << code;
      ++compared;
    }
  }
  EXPECT_GT(compared, 300);
}

TEST_F(TextRunTest, TheDisabledActionNoteFollowsTheText) {
  read(kNoForcing);
  strcpy(r->disabled_action_note, " (disabled)");
  EXPECT_EQ("go<i> (disabled)</i>", render(RecordBuilder().text("go")));
  EXPECT_EQ('\0', r->disabled_action_note[0]);
}

TEST_F(TextRunTest, ALongRunFlushesWithItsLinkCompletedFirst) {
  read("ForceFontFace=No ForceFontSize=No ForceFontColor=No MakeURLHotspots=Yes");
  OmbryRTChunk chunk(session.get(), nullptr);
  chunk.internal->ActOnText = collectText;
  r->chunk = &chunk;
  gEvents.clear();
  r->flush_size = 200;
  r->flags_a |= XMLA_OUTPUT_TO_EVENT;
  std::string text;
  for (int i = 0; i < 20; ++i) text += "word http://x.org/p" + std::to_string(i) + " ";
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    const std::string url = "http://x.org/p" + std::to_string(i);
    expected += "word <a href=\"" + url + "\">" + url + "</a> ";
  }
  expected.replace(expected.size() - 1, 1, "&nbsp;");  // the run's last space is kept
  const std::string rest = render(RecordBuilder().text(text));
  EXPECT_FALSE(gEvents.empty());
  EXPECT_LE(gEvents.size(), expected.size());
  EXPECT_EQ(expected, gEvents + rest);
  r->chunk = nullptr;
}

std::vector<std::string> gPieces;
WORD collectPiece(OmbryRTChunk*, const char* text, WORD length) {
  gPieces.emplace_back(text, length);
  return 0;
}

TEST_F(TextRunTest, PlainTextFlushesRightAfterTheByteThatPassesTheFlushPoint) {
  read("ForceFontFace=No ForceFontSize=No ForceFontColor=No PreserveSpaces=No");
  OmbryRTChunk chunk(session.get(), nullptr);
  chunk.internal->ActOnText = collectPiece;
  r->chunk = &chunk;
  r->flush_size = 200;
  r->flags_a |= XMLA_OUTPUT_TO_EVENT;
  const DWORD point = XMLFlushPoint(r);
  std::string text;
  for (int i = 0; i < 40; ++i) text += "Paragraph " + std::to_string(i) + " of a memo, plain words. ";
  gPieces.clear();
  const std::string rest = render(RecordBuilder().text(text));
  ASSERT_GE(gPieces.size(), 3u);
  std::string all;
  for (const std::string& piece : gPieces) {
    // The run's first look flushes the buffer, empty here, before its text.
    if (!piece.empty()) EXPECT_EQ(point + 1, piece.size()) << piece;
    all += piece;
  }
  EXPECT_EQ(text, all + rest);
  r->chunk = nullptr;
}

TEST_F(TextRunTest, TabsAfterPlainTextCountTheColumnsItTook) {
  // Each row: the text before the tab, and the em spaces the tab takes.
  const struct {
    const char* props;
    std::string before;
    int ems;
  } kCases[] = {
      {"PreserveTabs=Yes", "x", 2},  {"PreserveTabs=Yes", "xy", 4},     {"PreserveTabs=Yes", "abcd", 2},
      {"PreserveTabs=8", "abcdefghij", 6}, {"PreserveTabs=8", "a b c d e", 7}, {"PreserveTabs=Yes", "a&b", 3},
  };
  for (const auto& c : kCases) {
    read((std::string("ForceFontFace=No ForceFontSize=No ForceFontColor=No MakeURLHotspots=No ") + c.props).c_str());
    const std::string out = render(RecordBuilder().text(c.before + "\tz"));
    const size_t first = out.find("&#8195;");
    ASSERT_NE(std::string::npos, first) << c.before;
    int ems = 0;
    for (size_t p = first; out.compare(p, 7, "&#8195;") == 0; p += 7) ++ems;
    EXPECT_EQ(c.ems, ems) << c.props << " " << c.before << ": " << out;
  }
}

/* Text with the letters an address may start with, address schemes whole
 * and cut short, single and double blanks and blanks at a run's end, in
 * random runs and fonts, rendered under each option that changes what is
 * written as it stands, with a small flush point: the digests are those of
 * the output the per-byte path has always given, so a byte written
 * otherwise by the copy of plain text (a link lost or a blank not kept)
 * shows. */
TEST_F(TextRunTest, PlainTextCopiedAtOnceKeepsItsBytes) {
  static const char* const kPieces[] = {
      "h",  "H", "m", "M", "s", "S", "ht", "ma", "sk", "http://x.org/a", "HTTPS://y.org", "https:/", "mailto:a@b.c",
      "Mailto", "skype:me", "SKYPE:", "http", " ", "  ", "word", "swim", "math", "hush", "-", "\t", ".", "&", "x"};
  const struct {
    const char* props;
    uint64_t expected;
  } cases[] = {
      {"MakeURLHotspots=Yes PreserveSpaces=Yes", 15329832703002886808ull},
      {"MakeURLHotspots=Yes PreserveSpaces=No", 7744925098872509732ull},
      {"MakeURLHotspots=No PreserveSpaces=Yes", 8038184986272672617ull},
      {"MakeURLHotspots=No PreserveSpaces=No PreserveTabs=Yes", 16801297889619040953ull},
  };
  OmbryRTChunk chunk(session.get(), nullptr);
  chunk.internal->ActOnText = collectPiece;
  for (const auto& c : cases) {
    std::mt19937 rng(31);
    qxtest::OutputPins pins("PlainTextCopiedAtOnceKeepsItsBytes.pins", c.props);
    std::string all;
    for (int round = 0; round < 40; ++round) {
      read((std::string("ForceFontFace=No ForceFontSize=No ForceFontColor=No ") + c.props).c_str());
      r->chunk = &chunk;
      r->flush_size = (WORD)(60 + rng() % 200);
      r->flags_a |= XMLA_OUTPUT_TO_EVENT;
      gPieces.clear();
      RecordBuilder body;
      for (int run = 0, runs = 1 + (int)(rng() % 4); run < runs; ++run) {
        std::string text;
        for (size_t k = 0, n = 1 + rng() % 60; k < n; ++k) text += kPieces[rng() % (sizeof kPieces / sizeof *kPieces)];
        Font f;
        f.face = rng() % 3 == 0 ? 4 : 1;
        body.text(text, f);
      }
      const std::string rest = render(body);
      for (const std::string& piece : gPieces) all += piece + "|";
      all += rest + "#";
      r->chunk = nullptr;
      pins.add(all);
      all.clear();
    }
    EXPECT_TRUE(pins.same(c.expected));
  }
}

/* The options that change which bytes of a text are plain, each with what
 * two blanks between letters become under it; and bytes with a rule of
 * their own, each with what it is written as. */
const struct {
  const char* props;
  const char* doubled;
} kPlainOptions[] = {
    {"MakeURLHotspots=No PreserveSpaces=No", "  "},
    {"MakeURLHotspots=Yes PreserveSpaces=No", "  "},
    {"MakeURLHotspots=No PreserveSpaces=Yes", "&nbsp;&nbsp;"},
    {"MakeURLHotspots=Yes PreserveSpaces=Yes", "&nbsp;&nbsp;"},
};
const struct {
  char byte;
  const char* written;
} kRuleBytes[] = {{'&', "&amp;"}, {'<', "&lt;"}, {'"', "&quot;"}};

/* A stretch of plain text shorter than 16 bytes after a byte with a rule
 * of its own (or at a text's start) is written as it stands up to its first
 * byte with a rule, however many bytes of the text lie before it: every
 * length of the text before and of the stretch, with blanks single and
 * doubled, under each option that changes which bytes are plain. */
TEST_F(TextRunTest, ShortPlainStretchesAfterARuleKeepTheirBytes) {
  static const char kPlain[] = "Smash the 9 hot ham, sir.";
  for (const auto& c : kPlainOptions) {
    read((std::string("ForceFontFace=No ForceFontSize=No ForceFontColor=No ") + c.props).c_str());
    for (size_t before = 0; before <= 20; ++before) {
      for (size_t stretch = 1; stretch <= 17; ++stretch) {
        for (const bool doubled : {false, true}) {
          const auto& rule = kRuleBytes[(before + stretch) % 3];
          // The text before the rule, the stretch, and a second rule that
          // ends it: the text's last byte, or one before it, or none.
          std::string text(kPlain, kPlain + before % sizeof kPlain), expected = text;
          while (text.size() < before) text += 'x', expected += 'x';
          text += rule.byte;
          expected += rule.written;
          std::string tail = std::string(kPlain).substr(0, stretch);
          if (tail.back() == ' ') tail.back() = 'y';
          std::string written = tail;
          if (doubled && stretch >= 3) {
            tail.replace(1, 2, "  ");
            written = tail.substr(0, 1) + c.doubled + tail.substr(3);
          }
          text += tail;
          expected += written;
          if (stretch % 3 != 0) {
            text += rule.byte;
            expected += rule.written;
          }
          if (stretch % 3 == 1) {
            text += "z";
            expected += "z";
          }
          SCOPED_TRACE(testing::Message() << c.props << ": \"" << text << "\"");
          EXPECT_EQ(expected, render(RecordBuilder().text(text)));
        }
      }
    }
  }
}

/* A stretch of plain text of 32 bytes or more is written as it stands up
 * to its first byte with a rule, wherever that falls (in a whole 32 bytes,
 * in the last bytes after them, at the text's last byte), and so is one
 * with two blanks at any place in it; after a rule or at the text's start,
 * under each option that changes which bytes are plain. */
TEST_F(TextRunTest, LongPlainStretchesKeepTheirBytesWhereverARuleFalls) {
  static const char kPlain[] = "Smash the 9 hot ham, sir. ";
  static const char kLetters[] = "Smashthe9hothamsir.";
  const auto repeated = [](const char* pattern, size_t n) {
    std::string s;
    while (s.size() < n) s += pattern[s.size() % strlen(pattern)];
    return s;
  };
  for (const auto& c : kPlainOptions) {
    read((std::string("ForceFontFace=No ForceFontSize=No ForceFontColor=No ") + c.props).c_str());
    for (const std::string before : {"", "&x"}) {
      const std::string beforeWritten = before.empty() ? "" : "&amp;x";
      for (size_t length = 31; length <= 99; ++length) {
        for (size_t at = 0; at < length; ++at) {
          const auto& rule = kRuleBytes[(length + at) % 3];
          // A rule at at in text whose blanks are single; its last byte
          // not a blank, which a kept blank at the end would make no-break.
          std::string plain = repeated(kPlain, length);
          if (plain.back() == ' ') plain.back() = 'y';
          std::string text = before + plain, expected = beforeWritten + plain;
          text[before.size() + at] = rule.byte;
          expected.replace(beforeWritten.size() + at, 1, rule.written);
          SCOPED_TRACE(testing::Message() << c.props << ": \"" << text << "\"");
          EXPECT_EQ(expected, render(RecordBuilder().text(text)));
          // Two blanks among letters.
          if (at == 0 || at + 2 >= length) continue;
          std::string letters = repeated(kLetters, length);
          text = before + letters;
          text.replace(before.size() + at, 2, "  ");
          expected = beforeWritten + letters.substr(0, at) + c.doubled + letters.substr(at + 2);
          EXPECT_EQ(expected, render(RecordBuilder().text(text))) << c.props << ": \"" << text << "\"";
        }
      }
    }
  }
}

/* A hyphen among plain text is written as itself, a minus sign before a
 * digit, a figure dash between two digits: wherever it falls in a short or
 * long stretch (first, last, after a rule, two in a row), with digits or
 * letters around it, under each option that changes which bytes are plain. */
TEST_F(TextRunTest, HyphensAmongPlainTextFollowTheirRule) {
  static const char kLetters[] = "Smashthe9hothamsir.";
  const auto hyphen = [](const std::string& t, size_t at) {
    const bool digitAfter = at + 1 < t.size() && isdigit((unsigned char)t[at + 1]);
    if (at >= 1 && isdigit((unsigned char)t[at - 1]) && digitAfter) return std::string("&#8210;");
    return std::string(digitAfter ? "&#8722;" : "-");
  };
  const struct {
    const char* before;
    const char* written;
  } kBefore[] = {{"", ""}, {"&", "&amp;"}, {"2", "2"}};
  for (const auto& c : kPlainOptions) {
    read((std::string("ForceFontFace=No ForceFontSize=No ForceFontColor=No ") + c.props).c_str());
    for (const auto& b : kBefore) {
      for (const size_t length : {1, 2, 5, 15, 16, 17, 31, 32, 33, 40, 64, 70}) {
        for (size_t at = 0; at < length; ++at) {
          for (const char* around : {"xy", "7y", "x7", "-y", "x-", "--"}) {
            std::string plain;
            while (plain.size() < length) plain += kLetters[plain.size() % (sizeof kLetters - 1)];
            plain[at] = '-';
            if (at > 0) plain[at - 1] = around[0];
            if (at + 1 < length) plain[at + 1] = around[1];
            const std::string text = std::string(b.before) + plain;
            std::string expected = b.written;
            for (size_t k = strlen(b.before); k < text.size(); ++k)
              expected += text[k] == '-' ? hyphen(text, k) : std::string(1, text[k]);
            SCOPED_TRACE(testing::Message() << c.props << ": \"" << text << "\"");
            EXPECT_EQ(expected, render(RecordBuilder().text(text)));
          }
        }
      }
    }
  }
}

/* The trade mark sign (stored as 0x01 0x76) is written as a reader reads
 * it under every option: a name or a numeric reference, never the
 * platform's bytes; a symbol font's bytes likewise. */
TEST_F(TextRunTest, TheTradeMarkSignIsAReferenceUnderEveryOption) {
  Font symbol;
  symbol.face = kSymbol;
  auto either = [](const std::string& html, const std::string& a, const std::string& b) {
    return html.find(a) != std::string::npos || html.find(b) != std::string::npos;
  };
  for (const char* props : {"", "ExtendedSpecialCharacters=No", "ExtendedSpecialCharacters=No UseXMLEntities=Yes",
                            "ExtendedSpecialCharacters=No MakeURLHotspots=No"}) {
    read((std::string("ForceFontFace=No ForceFontSize=No ForceFontColor=No ") + props).c_str());
    const std::string html = render(RecordBuilder().text("A\x01\x76" "B").text("C\xA9" "D", symbol));
    EXPECT_EQ(std::string::npos, html.find_first_of(std::string("\x01\xA9", 2))) << props << ": " << html;
    EXPECT_TRUE(either(html, "A&trade;B", "A&#8482;B")) << props << ": " << html;
  }
}

/* Characters beyond ASCII (CJK, Cyrillic, Latin letters with and without
 * their group byte, characters with entity names, the euro and trade mark
 * signs, a no-break space, surrogate pairs whole and halved, unknown and
 * cut characters) among blanks, tabs, addresses and line breaks, in random
 * runs and fonts (a symbol font among them), under each option that
 * changes how such a character is written, with a small flush point: the
 * digests are those of the output the per-character path has always given,
 * flushed pieces and all, so a character written otherwise or a flush moved
 * by the writing of several characters at once shows. */
TEST_F(TextRunTest, CharactersBeyondAsciiWrittenAtOnceKeepTheirBytes) {
  static const std::string kPieces[] = {
      "\x14\x5b\xcc", "\x14\x65\x87\x14\x67\x2c", "\x14\x04\x3e\x14\x04\x41\x14\x04\x42", "\x14\x04\x30",
      "\x82", "caf\x82", "\x01\x82", "\xb8", "\x01\xb8", "\x14\x20\xac", "\x01\x76", "\xff", "\x05\xe0",
      "\x14\xd8\x3d\x14\xf6\xde", "\x14\xd8\x3d", "\x14\xf6\xde", "\x13\xff\xfe", std::string("\x12\x00\x41", 3),
      " ", "  ", "\t", "-", "&", "<", "word", "http://x.org/a", std::string("\0", 1), "\x07", "\x8a\x85"};
  const struct {
    const char* props;
    uint64_t expected;
  } cases[] = {
      {"MakeURLHotspots=No PreserveSpaces=Yes", 13229993828846162828ull},
      {"MakeURLHotspots=Yes PreserveSpaces=No PreserveTabs=Yes", 12782143536454586288ull},
      {"MakeURLHotspots=No UseXMLEntities=Yes PreserveTabs=8", 3110581977464532935ull},
      {"MakeURLHotspots=No ExtendedSpecialCharacters=No", 3135591301022169812ull},
  };
  OmbryRTChunk chunk(session.get(), nullptr);
  chunk.internal->ActOnText = collectPiece;
  for (const auto& c : cases) {
    std::mt19937 rng(47);
    qxtest::OutputPins pins("CharactersBeyondAsciiWrittenAtOnceKeepTheirBytes.pins", c.props);
    std::string all;
    for (int round = 0; round < 40; ++round) {
      read((std::string("ForceFontFace=No ForceFontSize=No ForceFontColor=No ") + c.props).c_str());
      r->chunk = &chunk;
      r->flush_size = (WORD)(60 + rng() % 200);
      r->flags_a |= XMLA_OUTPUT_TO_EVENT;
      gPieces.clear();
      RecordBuilder body;
      for (int run = 0, runs = 1 + (int)(rng() % 4); run < runs; ++run) {
        std::string text;
        for (size_t k = 0, n = 1 + rng() % 60; k < n; ++k) {
          // Mostly characters beyond ASCII, in stretches.
          const size_t pick = rng() % 3 != 0 ? rng() % 18 : rng() % (sizeof kPieces / sizeof *kPieces);
          text += kPieces[pick];
        }
        if (rng() % 5 == 0) text += "\x14\x20";  // a run cut inside a character
        Font f;
        const unsigned face = rng() % 6;
        f.face = face == 0 ? 4 : face == 1 ? kSymbol : 1;
        body.text(text, f);
      }
      const std::string rest = render(body);
      for (const std::string& piece : gPieces) all += piece + "|";
      all += rest + "#";
      r->chunk = nullptr;
      pins.add(all);
      all.clear();
    }
    EXPECT_TRUE(pins.same(c.expected));
  }
}

/* Random runs in fonts that change, repeat or come back, over texts of
 * plain words, bytes that are escaped, characters beyond ASCII, NULs,
 * addresses and tabs, flushed now and then: after each run the write
 * position and the known prefix stand where the text ends, looked for from
 * the known prefix the run found, as long as the run made no flush. */
TEST_F(TextRunTest, EachRunEndsWhereItsTextEnds) {
  static const std::string kPieces[] = {
      "word ", "plain words, ", "a&b", "<x>", "\"q\"", "1-2", "-x", "  ", "\t", "\x14\x65\x87", "\x82",
      "\x14\xd8\x3d\x14\xf6\xde", "\x14\x20", std::string("\0", 1), "http://x.org/a ", "mailto:a@b.c ", "\xff"};
  const Font fonts[] = {{1, 0, 0, 10}, {1, 0x01, 0, 10}, {1, 0x04, 2, 10}, {4, 0, 0, 12}, {kSymbol, 0, 0, 10}};
  OmbryRTChunk chunk(session.get(), nullptr);
  chunk.internal->ActOnText = collectPiece;
  for (const char* props : {"MakeURLHotspots=Yes PreserveSpaces=Yes", "MakeURLHotspots=No PreserveTabs=Yes",
                            "MakeURLHotspots=Yes UseXMLEntities=Yes"}) {
    std::mt19937 rng(53);
    for (int round = 0; round < 40; ++round) {
      read((std::string("ForceFontFace=No ForceFontSize=No ForceFontColor=No ") + props).c_str());
      r->chunk = &chunk;
      const bool flushing = round % 2 == 0;
      if (flushing) {
        r->flush_size = (WORD)(60 + rng() % 300);
        r->flags_a |= XMLA_OUTPUT_TO_EVENT;
      }
      RecordBuilder body;
      for (int run = 0, runs = 2 + (int)(rng() % 12); run < runs; ++run) {
        std::string text;
        for (size_t k = 0, n = rng() % 12; k < n; ++k) text += kPieces[rng() % (sizeof kPieces / sizeof *kPieces)];
        if (rng() % 6 == 0) body.color((BYTE)rng(), 0, 0);
        body.text(text, fonts[rng() % 3 == 0 ? 0 : rng() % 5]);
        if (rng() % 8 == 0) body.paragraph().pabReference(1);
      }
      gPieces.clear();
      render(body, 0, false, [&](DWORD known, DWORD flushes) {
        if (r->flush_calls != flushes) return;
        const size_t end = known + strnlen(r->buffer + known, r->capacity - known);
        SCOPED_TRACE(testing::Message() << props << ", round " << round);
        ASSERT_EQ(r->buffer + end, r->write_position);
        EXPECT_EQ(end, r->known_length);
      });
      r->chunk = nullptr;
    }
  }
}

/* The font markup of runs in random faces, attributes, colours, sizes,
 * colour records and directions, alone or not, some as a style alone (as a
 * form's fields ask), with an open span closed now
 * and then as a paragraph's end closes it, under each option that changes
 * what a span or font tag holds. Returns the markup of each run with the
 * symbol kind, direction and improvement count it leaves; with forget, the
 * markup's memory of the spans it made before is cleared before each run. */
std::string fontRuns(xmlproperties_info* r, unsigned seed, bool forget) {
  static const BYTE kFaces[] = {1, 1, 1, 4, kArial, kArial, kQuoted, kWingdings, kWingdings3, kWebdings, kSymbol, 77};
  static const BYTE kAttributes[] = {0,    0,    0,    0,    0x01, 0x01, 0x02, 0x03, 0x04,
                                     0x08, 0x0C, 0x10, 0x20, 0x80, 0x90, 0xA0, 0xB0};
  static const BYTE kColours[] = {0, 0, 0, 2, 4, 17, 200, 255};
  static const BYTE kSizes[] = {10, 10, 10, 12, 8, 36};
  static const BYTE kRecords[][6] = {{0x00, 0x01, 255, 0, 0, 0}, {0x00, 0x01, 0, 0, 0, 0},    {0x00, 0x00, 9, 9, 9, 0},
                                     {0x02, 0x00, 0, 0, 0, 0},   {0x05, 0x00, 0, 128, 64, 0}, {0x08, 0x00, 0, 0, 0, 0},
                                     {0x10, 0x00, 1, 2, 3, 0}};
  std::mt19937 rng(seed);
  std::string out;
  r->clear_break_count = 0;
  recordFonts(r->item);
  for (int run = 0; run < 300; ++run) {
    // The same ids in another item's font table, amid runs in one font.
    if (run % 10 == 5) recordFonts(r->item, run % 20 == 5);
    if (run % 40 == 0) {
      // As a new body starts.
      memset(r->buffer, 0, r->capacity);
      r->write_position = r->buffer;
      r->direction = 0;
    }
    if (rng() % 3 == 0) {
      const size_t before = strlen(r->buffer);
      PopXMLStack(r, 0, "*", 0, 0, 0, 0, 0);
      out += std::string(r->buffer + before) + "/";
    }
    // Each font mostly again and again, as a body's paragraphs give them;
    // some stretches right to left in one font.
    const bool stretch = (run / 10) % 6 == 2;
    std::mt19937 pick(stretch || rng() % 4 != 0 ? run / 20 : rng());
    const BYTE font[4] = {kFaces[pick() % sizeof kFaces], kAttributes[pick() % sizeof kAttributes],
                          kColours[pick() % sizeof kColours], kSizes[pick() % sizeof kSizes]};
    const BYTE* colour = !stretch && rng() % 4 == 0 ? kRecords[rng() % 7] : nullptr;
    const BYTE* background = rng() % 12 == 0 ? kRecords[rng() % 7] : nullptr;
    const bool rtl = stretch && rng() % 2 == 0, alone = rng() % 4 == 0, styleOnly = rng() % 10 == 0;
    r->no_underline = rng() % 8 == 0;
    if (rng() % 8 == 0) r->direction = 0;
    // Now and then another option, as another body's may be.
    switch (rng() % 64) {
      case 0: r->force_font_face = !r->force_font_face; break;
      case 1: r->force_font_size = !r->force_font_size; break;
      case 2: r->force_font_color = !r->force_font_color; break;
      case 3: r->flags_e ^= 0x400; break;
      case 4: r->flags_c ^= 0x1000u << (rng() % 4); break;
      case 5: r->css3 ^= 0x3; break;
      case 6: r->flags_f ^= 0x2000; break;
      case 7:
        r->brace_open = r->brace_open != nullptr && r->brace_open[0] == '{' ? "" : "{";
        r->brace_close = r->brace_open[0] == '{' ? "}" : "";
        break;
      case 8: r->base_font[FONTID_SIZE] = r->base_font[FONTID_SIZE] == 10 ? 12 : 10; break;
      case 9: r->base_font[FONTID_FACE] = r->base_font[FONTID_FACE] == 1 ? kArial : 1; break;
      case 10: r->base_font[FONTID_ATTRIB] ^= 0x01; break;
      case 11: r->base_font[FONTID_COLOR] = r->base_font[FONTID_COLOR] == 0 ? 2 : 0; break;
      case 12: r->flags_d ^= XMLD_LOG_IMPROVEMENTS; break;
      default: break;
    }
    if (forget) r->span_memo_count = 0;
    const size_t before = strlen(r->buffer);
    EXPECT_EQ(NOERROR, CalculateXMLFontString(font, colour, background, r, 0, 0, rtl, alone, styleOnly));
    // The markup and any closing tags go in at the write position with no
    // NUL among them: a text run takes the write position for the end.
    EXPECT_EQ(r->buffer + strlen(r->buffer), r->write_position) << "run " << run;
    out += std::string(r->buffer + before) + "|" + std::to_string(r->symbol_kind) + std::to_string(r->direction) +
           std::to_string(r->clear_break_count) + "\n";
  }
  return out;
}

const char* const kFontOptions[] = {"",
                                    kNoForcing,
                                    "ForceFontFace=No ForceFontColor=No RelativePtSize=Percent",
                                    "ForceFontColor=No RelativePtSize=Yes UseCurlyBracesInline=Yes",
                                    "ReplaceWingdings=No WAICompliant=No",
                                    "SymbolFont=Segoe SubstituteFont1=Verdana InitialFont1=Arial",
                                    "SuppressFonts=face ForceFontColor=No CSS3=no",
                                    "SuppressFonts=size,color CSS3=rgba,text LogImprovements=Yes",
                                    "SuppressFonts=attr ForceFontSize=No",
                                    "StandardFontTags=Yes ForceFontFace=No WAICompliant=No",
                                    "StandardFontTags=Yes"};

/* Every run's font markup, and what it leaves, is the same as when the
 * markup remembers nothing of the runs before, and is what it has always
 * been (digests of the output). */
TEST_F(TextRunTest, FontMarkupOfRepeatedFontsKeepsItsBytes) {
  qxtest::OutputPins pins("FontMarkupOfRepeatedFontsKeepsItsBytes.pins", "every font option");
  for (size_t i = 0; i < sizeof kFontOptions / sizeof *kFontOptions; ++i) {
    SCOPED_TRACE(kFontOptions[i]);
    readAfresh(kFontOptions[i]);
    const std::string kept = fontRuns(r, 11 + (unsigned)i, false);
    readAfresh(kFontOptions[i]);
    EXPECT_EQ(fontRuns(r, 11 + (unsigned)i, true), kept);
    pins.add(kept + "#");
  }
  recordFonts(item);
  EXPECT_TRUE(pins.same(9348299396440348825ull));
  // A span in the same font again writes its text shadow again, and counts it.
  readAfresh("LogImprovements=Yes");
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(std::string::npos, font({1, 0x90, 0, 10}).find("text-shadow: 1px 0px 1px")) << i;
    PopXMLStack(r, 0, "*", 0, 0, 0, 0, 0);
  }
  EXPECT_EQ(3, r->clear_break_count);
}

/* Runs in fonts that change, repeat or come back (bold, italic, colour
 * records, other faces and sizes, so that spans and font tags close and
 * open), over texts with NULs, escaped bytes and addresses, each under a
 * flush point small enough that a run's font markup may flush, in span and
 * font-tag styles: the digests are those of the output (flushed pieces and
 * all) from before a run took its write position for the end of its font
 * markup, so a run that finds its text's end elsewhere shows. */
TEST_F(TextRunTest, FontMarkupFlushedOrNotEndsWhereTheTextEnds) {
  static const std::string kPieces[] = {"word ", "a&b", "<x>", "  ", "\t", std::string("\0", 1),
                                        "http://x.org/a ", "\x14\x65\x87", "-x"};
  const Font fonts[] = {{1, 0, 0, 10},  {1, 0x01, 0, 10}, {1, 0x02, 2, 12}, {4, 0x03, 0, 12},
                        {4, 0x10, 0, 8}, {1, 0x20, 0, 10}, {kArial, 0x04, 4, 36}};
  const struct {
    const char* props;
    uint64_t expected;
  } cases[] = {
      {"ForceFontFace=No ForceFontSize=No ForceFontColor=No MakeURLHotspots=Yes", 13222159661019129011ull},
      {"MakeURLHotspots=No PreserveSpaces=Yes", 12296931362938095142ull},
      {"StandardFontTags=Yes ForceFontFace=No MakeURLHotspots=Yes", 2730451163370407143ull},
      {"StandardFontTags=Yes AddNewlines=Yes", 16021826257997777699ull},
  };
  OmbryRTChunk chunk(session.get(), nullptr);
  chunk.internal->ActOnText = collectPiece;
  for (const auto& c : cases) {
    std::mt19937 rng(59);
    qxtest::OutputPins pins("FontMarkupFlushedOrNotEndsWhereTheTextEnds.pins", c.props);
    std::string all;
    for (int round = 0; round < 40; ++round) {
      read(c.props);
      r->chunk = &chunk;
      // Every second round flushes, at points from within a first run's
      // markup to past several runs.
      if (round % 2 == 0) {
        r->flush_size = (WORD)(20 + rng() % 200);
        r->flags_a |= XMLA_OUTPUT_TO_EVENT;
      }
      gPieces.clear();
      RecordBuilder body;
      for (int run = 0, runs = 2 + (int)(rng() % 10); run < runs; ++run) {
        std::string text;
        for (size_t k = 0, n = rng() % 8; k < n; ++k) text += kPieces[rng() % (sizeof kPieces / sizeof *kPieces)];
        if (rng() % 5 == 0) body.color((BYTE)rng(), 0, 0);
        body.text(text, fonts[rng() % (sizeof fonts / sizeof *fonts)]);
      }
      const std::string rest = render(body);
      for (const std::string& piece : gPieces) all += piece + "|";
      all += rest + "#";
      r->chunk = nullptr;
      pins.add(all);
      all.clear();
    }
    EXPECT_TRUE(pins.same(c.expected));
  }
}

/* A span made again in a face an item's font table names: the name comes
 * from the table of the item rendered now, also where the item before it
 * had the same face id under another name and the new item takes the old
 * one's place in memory, and where the table is loaded anew. */
TEST_F(TextRunTest, AKeptSpanNamesTheFaceAsTheCurrentTableDoes) {
  read("ForceFontSize=No ForceFontColor=No");
  const struct {
    bool renamed;
    const char* family;
  } steps[] = {{false, "font-family: Arial; "},       {true, "font-family: Courier New; "},
               {true, "font-family: Courier New; "}, {false, "font-family: Arial; "},
               {false, "font-family: Arial; "},       {true, "font-family: Courier New; "}};
  for (const auto& step : steps) {
    // Each step another item, made where the one before was given back.
    OmbryRTItem* other = new OmbryRTItem(session.get());
    recordFonts(other, step.renamed);
    r->item = other;
    for (int again = 0; again < 2; ++again) {
      const std::string markup = font({kArial, 0, 0, 10});
      EXPECT_NE(std::string::npos, markup.find(step.family)) << step.family << " " << again << ": " << markup;
      PopXMLStack(r, 0, "*", 0, 0, 0, 0, 0);
    }
    // The same item with its table loaded anew.
    recordFonts(other, !step.renamed);
    const std::string markup = font({kArial, 0, 0, 10});
    EXPECT_NE(std::string::npos, markup.find(step.renamed ? "font-family: Arial; " : "font-family: Courier New; "))
        << markup;
    PopXMLStack(r, 0, "*", 0, 0, 0, 0, 0);
    r->item = nullptr;
    EXPECT_EQ(std::string::npos, font({kArial, 0, 0, 10}).find("font-family")) << "no item, no face name";
    PopXMLStack(r, 0, "*", 0, 0, 0, 0, 0);
    delete other;
  }
  r->item = item;
}

/* A run's bold, italic, superscript and subscript tags are closed and
 * opened by what the stack holds before it: tags the run before left open,
 * none where its end closed them, tags under a link, tags another
 * renderer opened; in b and strong styles and with the attributes
 * suppressed. */
TEST_F(TextRunTest, AttributeTagsCloseAndOpenAsTheStackHoldsThem) {
  enum Before { kNothing, kRunEnd, kLinkOpen, kItalicOpen, kBoldOpen };
  struct Run {
    BYTE attributes;
    Before before;
  };
  const struct {
    const char* props;
    std::vector<Run> runs;
    const char* expected;
  } cases[] = {
      {kNoForcing, {{0x01, kNothing}, {0x00, kNothing}, {0x03, kRunEnd}, {0x01, kNothing}, {0x00, kRunEnd}},
       "<strong></strong><strong><em></em></strong>"},
      {kNoForcing, {{0x03, kNothing}, {0x01, kLinkOpen}, {0x00, kNothing}, {0x02, kItalicOpen}, {0x00, kNothing}},
       "<strong><em></a></em></strong></i>"},
      {kNoForcing, {{0x10, kNothing}, {0x20, kNothing}, {0x00, kNothing}, {0x10, kRunEnd}, {0x00, kRunEnd}},
       "<span style=\"font-size: 8pt; \"><sup><span style=\"font-size: 8pt; \"></span></sup><sub></sub></span>"
       "<span style=\"font-size: 8pt; \"><sup></sup></span>"},
      {kNoForcing, {{0x01, kBoldOpen}, {0x00, kNothing}, {0x01, kNothing}, {0x00, kLinkOpen}, {0x02, kNothing}},
       "</b><strong></a></strong><em>"},
      {"ForceFontFace=No ForceFontSize=No ForceFontColor=No WAICompliant=Yes",
       {{0x03, kNothing}, {0x01, kNothing}, {0x00, kNothing}, {0x03, kBoldOpen}, {0x00, kRunEnd}},
       "<strong><em></em></strong><em></em></b>"},
      {"ForceFontFace=No ForceFontSize=No ForceFontColor=No SuppressFonts=attr",
       {{0x03, kNothing}, {0x00, kNothing}, {0x11, kItalicOpen}, {0x00, kNothing}},
       "<span style=\"font-size: 8pt; \">"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.props);
    readAfresh(c.props);
    std::string out;
    for (const Run& run : c.runs) {
      switch (run.before) {
        case kNothing: break;
        case kRunEnd: PopXMLRunEnd(r, 0, 1); break;
        case kLinkOpen: PushXMLStack(r, 0, "</a>"); break;
        case kItalicOpen: PushXMLStack(r, 0, "</i>"); break;
        case kBoldOpen: PushXMLStack(r, 0, "</b>"); break;
      }
      out += font({1, run.attributes, 0, 10}) + "|";
    }
    PopXMLStack(r, 0, "*", 0, 0, 0, 0, 0);
    EXPECT_EQ(c.expected, std::string(r->buffer)) << out;
  }
}

/* Address schemes in either case, and each of their bytes changed to
 * bytes that differ from it only in the case bit, to control bytes, to
 * bytes past ASCII and to a NUL, in texts long enough to hold a link and
 * one byte too short: a link is made exactly where strncasecmp finds the
 * scheme at the text's start, as the scheme test always did. */
TEST_F(TextRunTest, AddressSchemesAreFoundAsACaseBlindCompareFindsThem) {
  read("MakeURLHotspots=Yes ForceFontFace=No ForceFontSize=No ForceFontColor=No");
  static const char* const kSchemes[] = {"http://", "https://", "mailto:", "skype:"};
  int links = 0, cases = 0;
  for (const char* scheme : kSchemes) {
    const size_t n = strlen(scheme);
    for (size_t at = 0; at <= n; ++at) {
      std::vector<int> changes = {-1};
      if (at < n) {
        const BYTE b = (BYTE)scheme[at];
        for (int c : {b ^ 0x20, b & 0x1F, b | 0x80, 0, (b ^ 0x20) & 0x1F, b + 1, int{'I'}, int{'K'}, int{'T'}, int{'A'}})
          if ((BYTE)c != b) changes.push_back((BYTE)c);
      }
      for (int change : changes) {
        for (const char* tail : {"x.org/ab", "x.org/a", "Ab"}) {
          std::string text = std::string(scheme) + tail;
          if (change >= 0) text[at] = (char)change;
          // Upper case throughout now and then.
          if (cases++ % 4 == 1)
            for (char& c : text) c = (char)toupper((unsigned char)c);
          // The scheme test looks at texts of ten bytes and more, eleven
          // for a mail or call address.
          bool expected = false;
          for (const char* other : kSchemes)
            expected = expected || (text.size() >= (other[0] == 'h' ? 10u : 11u) &&
                                    strncasecmp(text.c_str(), other, strlen(other)) == 0);
          const std::string out = render(RecordBuilder().text(text));
          const bool linked = out.rfind("<a href=\"", 0) == 0;
          EXPECT_EQ(expected, linked) << "text " << testing::PrintToString(text) << " gave " << out;
          links += linked ? 1 : 0;
        }
      }
    }
  }
  EXPECT_GT(links, 20);
}

/* An address's scheme is found wherever it starts in a text: at every
 * place in texts short and long, after colons that end no scheme and
 * near the text's end, where too few bytes are left for one; with spaces
 * kept or not. The digests are those of the search that looked back from
 * every colon. */
TEST_F(TextRunTest, SchemesAreFoundAtEveryPlaceAmongOtherColons) {
  static const char* const kSchemes[] = {"http://", "HTTPS://", "mailto:", "Skype:", "http:/", "memo:", ":"};
  static const char* const kBefore[] = {"", "a", "Note: ", "to::", "ps:  ", "mailto:a b ", "http://x "};
  const struct {
    const char* props;
    uint64_t expected;
  } cases[] = {
      {"MakeURLHotspots=Yes PreserveSpaces=No", 16099396510683390114ull},
      {"MakeURLHotspots=Yes PreserveSpaces=Yes", 4581172388629919682ull},
  };
  for (const auto& c : cases) {
    read((std::string("ForceFontFace=No ForceFontSize=No ForceFontColor=No ") + c.props).c_str());
    qxtest::OutputPins pins("SchemesAreFoundAtEveryPlaceAmongOtherColons.pins", c.props);
    std::string all;
    for (const char* before : kBefore) {
      for (const char* scheme : kSchemes) {
        for (size_t at = 0; at <= 40; ++at) {
          for (size_t after : {0, 2, 3, 4, 9, 20, 29, 30, 31, 40, 70}) {
            std::string text(at, 'x');
            text.replace(0, std::min(at, strlen(before)), before, std::min(at, strlen(before)));
            text += scheme;
            text += std::string(after, 'y');
            all += render(RecordBuilder().text(text)) + "#";
          }
        }
        pins.add(all);
        all.clear();
      }
    }
    EXPECT_TRUE(pins.same(c.expected));
  }
}

/* An address's scheme is found where it starts when the buffer's flush
 * point falls before, inside or just after it, or after the colon of
 * another word: the look for plain bytes ends at the flush point, and a
 * scheme's colon may lie past it. Texts with plain stretches long and
 * short before the scheme, each flushed at every third place of its
 * first 80 bytes. The digests are those of the search that looked for the first
 * scheme of the whole text before it wrote any of it. */
TEST_F(TextRunTest, SchemesNearTheFlushPointAreFoundWhereTheyStart) {
  static const char* const kBefore[] = {"Plain words of a long memo, then ", "A note: ", "x-y: ", "ab ",
                                        "Forty bytes of plain words and no rule: "};
  static const char* const kSchemes[] = {"http://x.org/a b", "HTTPS://y.org", "mailto:a@b.c d", "skype:me x",
                                         "memo: http:/ hm", "hash: smash"};
  const struct {
    const char* props;
    uint64_t expected;
  } cases[] = {
      {"MakeURLHotspots=Yes PreserveSpaces=No", 6742324384080507389ull},
      {"MakeURLHotspots=Yes PreserveSpaces=Yes", 6742324384080507389ull},
  };
  OmbryRTChunk chunk(session.get(), nullptr);
  chunk.internal->ActOnText = collectPiece;
  for (const auto& c : cases) {
    qxtest::OutputPins pins("SchemesNearTheFlushPointAreFoundWhereTheyStart.pins", c.props);
    std::string all;
    size_t flushed = 0;
    for (const char* before : kBefore) {
      for (const char* scheme : kSchemes) {
        const std::string text = std::string(before) + scheme + " and after it more plain words.";
        // Flush points, (size + 4) / 4 * 3, from 6 to 81, and none.
        for (WORD size = 0; size <= 104; size += 4) {
          read((std::string("ForceFontFace=No ForceFontSize=No ForceFontColor=No ") + c.props).c_str());
          r->chunk = &chunk;
          r->flush_size = size;
          r->flags_a |= XMLA_OUTPUT_TO_EVENT;
          gPieces.clear();
          const std::string rest = render(RecordBuilder().text(text));
          for (const std::string& piece : gPieces) all += piece + "|";
          flushed += gPieces.size();
          all += rest + "#";
          r->chunk = nullptr;
        }
        pins.add(all);
        all.clear();
      }
    }
    EXPECT_GT(flushed, 1000u);
    EXPECT_NE(std::string::npos, pins.all().find("<a href=\"mailto:a@b.c\">mailto:a@b.c</a>"));
    EXPECT_TRUE(pins.same(c.expected));
  }
}

// The hook is called on threads the host starts, some with small stacks,
// which hold the thread's static storage as well: the per-thread tables of
// the text writer must not live there.
TEST_F(TextRunTest, TextBeyondAsciiRendersOnAThreadWithASmallStack) {
  read("ForceFontFace=No ForceFontSize=No ForceFontColor=No MakeURLHotspots=No");
  RecordBuilder body;
  Font f;
  f.face = 4;
  body.text("caf\x82 \x14\x5b\xcc\x14\x65\x87 \x14\x04\x3e", f);
  std::string out;
  std::function<void()> work = [&] { out = render(body); };
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 128 * 1024);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        (*static_cast<std::function<void()>*>(argument))();
        return nullptr;
      },
      &work);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(0, started) << "a thread with a 128 KB stack cannot start";
  pthread_join(thread, nullptr);
  EXPECT_NE(std::string::npos, out.find("caf&eacute;")) << out;
  EXPECT_NE(std::string::npos, out.find("&#23500;&#25991;")) << out;
}

}  // namespace

}  // namespace render_xml_textrun_test
