/*
 * Tests of paragraphs, lists and the document head as a whole rendering
 * makes them: a body built with the record builder is stored as the note's
 * Body and rendered through GenerateHTML with the options under test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/records/chunkprocess.h"
#include "engine/render/xmlparagraph.h"
#include "engine/render/xmlproperties.h"
#include "engine/session/pool.h"
#include "support/text_canary.h"
#include "engine/session/record_fixture.h"
#include "platform/standin/formula.h"
#include "platform/standin/osmem.h"
#include "qxplenimar/rtchunk.h"
#include "render_fixture.h"
#include "support/output_pins.h"
#include "support/test_env.h"

namespace render_paragraph_render_test {

namespace {

using qxcdkit::Font;
using qxcdkit::HostImage;
using qxcdkit::Pab;
using qxcdkit::RecordBuilder;

/* Flag words of a paragraph definition. */
const WORD kBulleted = 0x0400, kNumbered = 0x1000, kHideWhenRead = 0x0010, kHideInPreview = 0x0040,
           kHideFormula = 0x0800;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

/* A definition with spacing (not in the builder's Pab). */
HostImage spacedDefinition(WORD id, WORD flags, WORD lineSpacing, WORD above, WORD below) {
  HostImage r(SIG_CDPABDEFINITION, CDPABDEFINITION_SIZE);
  r.u16(CDPABDEFINITION_PABID, id)
      .u16(CDPABDEFINITION_LEFTMARGIN, 1440)
      .u16(CDPABDEFINITION_FIRSTLINELEFT, 1440)
      .u16(CDPABDEFINITION_LINESPACING, lineSpacing)
      .u16(CDPABDEFINITION_SPACEBEFORE, above)
      .u16(CDPABDEFINITION_SPACEAFTER, below)
      .u16(CDPABDEFINITION_FLAGS, flags);
  return r;
}

Pab pab(WORD id, WORD flags = 0, WORD left = 1440, WORD first = 1440, WORD flags2 = 0) {
  Pab p;
  p.id = id;
  p.flags = flags;
  p.leftMargin = left;
  p.firstLineLeft = first;
  p.flags2 = flags2;
  return p;
}

/* A compiled formula's bytes. */
std::vector<BYTE> compiled(const char* text) {
  FORMULAHANDLE handle = NULLHANDLE;
  WORD length = 0;
  STATUS error = 0;
  WORD line = 0, column = 0, offset = 0, errorLength = 0;
  EXPECT_EQ(NOERROR, NSFFormulaCompile(nullptr, 0, text, (WORD)strlen(text), &handle, &length, &error, &line,
                                       &column, &offset, &errorLength));
  const BYTE* bytes = static_cast<const BYTE*>(OSLockObject(handle));
  std::vector<BYTE> out(bytes, bytes + length);
  OSUnlockObject(handle);
  OSMemFree(handle);
  return out;
}

class ParagraphRenderTest : public qxrecords::RecordFixture {
 protected:
  void TearDown() override {
    session->CleanupXMLProperties(nullptr);
    qxrecords::RecordFixture::TearDown();
  }
  /* The body rendered as HTML with the properties. */
  std::string render(const RecordBuilder& body, const std::string& properties = "", const char* kind = "HTML") {
    NSFItemDelete(note, "Body", 4);
    EXPECT_EQ(NOERROR, body.appendToNote(note, "Body"));
    OmbryRTChunk chunk(session.get(), item);
    char* text = chunk.GenerateHTML("", kind, properties.c_str(), (WORD)properties.size(), nullptr,
                                    (ActOnTextProc) nullptr, (QueryLinkDataProc) nullptr);
    std::string out = text != nullptr ? text : "";
    if (text != nullptr) OmbryDeallocatePtr(session.get(), text);
    return out;
  }
};

/* ---- paragraph ends and starts ---- */

TEST_F(ParagraphRenderTest, TwoParagraphEndsWriteOneBreakAndAReferenceOpensTheNextBlock) {
  RecordBuilder b;
  b.pabDefinition(pab(1)).pabReference(1).text("one").paragraph().paragraph().pabReference(1).text("two").paragraph();
  const std::string html = render(b, "UsePTags=Yes AllowEmptyDivs=Yes");
  EXPECT_EQ(1u, count(html, "<br>")) << html;
  EXPECT_EQ(2u, count(html, "<p")) << html;
}

TEST_F(ParagraphRenderTest, AReferenceInsideAParagraphIsIgnored) {
  RecordBuilder b;
  b.pabDefinition(pab(1)).pabReference(1).text("one").text(" more").pabReference(1).text("two").paragraph();
  const std::string html = render(b, "UsePTags=Yes AllowEmptyDivs=Yes");
  EXPECT_EQ(1u, count(html, "<p")) << html;
  EXPECT_NE(std::string::npos, html.find("two"));
}

TEST_F(ParagraphRenderTest, ParagraphsInsideALargeParagraphMakeNoBreaksOrBlocks) {
  RecordBuilder b;
  b.pabDefinition(pab(1));
  b.record(HostImage(SIG_CDLARGEPARAGRAPH, CDLARGEPARAGRAPH_SIZE).u16(CDLARGEPARAGRAPH_VERSION, 1).u16(CDLARGEPARAGRAPH_FLAGS, 1));
  b.pabReference(1).text("one").paragraph().pabReference(1).text("two").paragraph();
  b.record(HostImage(SIG_CDLARGEPARAGRAPH, CDLARGEPARAGRAPH_SIZE).u16(CDLARGEPARAGRAPH_VERSION, 1).u16(CDLARGEPARAGRAPH_FLAGS, 2));
  const std::string html = render(b, "UsePTags=Yes AllowEmptyDivs=Yes");
  EXPECT_EQ(0u, count(html, "<p")) << html;
  EXPECT_EQ(0u, count(html, "<br>")) << html;
  EXPECT_NE(std::string::npos, html.find("two")) << html;
}

TEST_F(ParagraphRenderTest, AHiddenParagraphDisappearsWithItsTextAndClosesTheOpenBlock) {
  RecordBuilder b;
  b.pabDefinition(pab(1, 0, 2880, 2880)).pabDefinition(pab(2, kHideWhenRead, 4320, 4320));
  b.pabReference(1).text("shown").paragraph().pabReference(2).text("secret").paragraph();
  b.pabReference(1).text("after").paragraph();
  const std::string html = render(b);
  EXPECT_EQ(std::string::npos, html.find("secret")) << html;
  const size_t shown = html.find("shown"), after = html.find("after");
  ASSERT_NE(std::string::npos, after) << html;
  EXPECT_NE(std::string::npos, html.find("</div>", shown));
  EXPECT_LT(html.find("</div>", shown), after) << html;
  EXPECT_NE(std::string::npos, html.find("<div style=\"margin-left: 1.00in;\" align='left'>")) << html;
}

TEST_F(ParagraphRenderTest, ATinyFirstParagraphGetsASmallLineHeightAndTheNextANormalOne) {
  RecordBuilder b;
  Font tiny;
  tiny.size = 2;
  b.pabDefinition(pab(1)).pabReference(1).text("small", tiny).paragraph().pabReference(1).text("big").paragraph();
  const std::string html = render(b, "AllowEmptyDivs=Yes");
  const size_t small = html.find("line-height:4px;"), normal = html.find("line-height:normal;");
  ASSERT_NE(std::string::npos, small) << html;
  ASSERT_NE(std::string::npos, normal) << html;
  EXPECT_LT(small, normal);
}

/* What follows a paragraph's first run, up to the next run: a table or
 * hotspot (or the construct of one) within seven records gives its bare
 * block a normal line, in both the inline and the class forms. One body
 * per test: an item renders the body it first loaded. A table is ended
 * right after its begin: a body with a table never ended is refused. */
struct AfterFirstRun {
  const char* name;
  void (*after)(RecordBuilder&);
  bool normal;
};

class BareBlockLineTest : public ParagraphRenderTest, public ::testing::WithParamInterface<AfterFirstRun> {};

TEST_P(BareBlockLineTest, ATableOrHotspotSoonAfterTheFirstRunGivesANormalLine) {
  const AfterFirstRun& c = GetParam();
  RecordBuilder b;
  // The first block's line is normal anyway: the second one tells.
  b.pabDefinition(pab(1)).pabReference(1).text("zero").paragraph().pabReference(1).text("first");
  c.after(b);
  b.paragraph();
  for (const char* props : {"AllowEmptyDivs=Yes", "AllowEmptyDivs=Yes MoveStylesInline=No"}) {
    const std::string html = render(b, props);
    const size_t first = html.find("first");
    ASSERT_NE(std::string::npos, first) << props << ": " << html;
    const size_t div = html.rfind("<div", first);
    ASSERT_NE(std::string::npos, div) << props << ": " << html;
    const std::string normalOpening = "<div style=\"line-height:normal;\"";
    const bool normal = html.compare(div, normalOpening.size(), normalOpening) == 0;
    EXPECT_EQ(c.normal, normal) << props << ": " << html.substr(div, first - div);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Records, BareBlockLineTest,
    ::testing::Values(
        AfterFirstRun{"HotspotBegin", [](RecordBuilder& b) { b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 1, 0); }, true},
        AfterFirstRun{"HotspotConstruct", [](RecordBuilder& b) { b.begin(SIG_CDV4HOTSPOTBEGIN); }, true},
        AfterFirstRun{"TableBegin", [](RecordBuilder& b) { b.tableBegin().tableEnd(); }, true},
        AfterFirstRun{"PreTableBegin", [](RecordBuilder& b) { b.preTableBegin(1, 1); }, true},
        AfterFirstRun{"PreTableConstruct", [](RecordBuilder& b) { b.begin(SIG_CDPRETABLEBEGIN); }, true},
        AfterFirstRun{"PreTableConstructEnd", [](RecordBuilder& b) { b.end(SIG_CDPRETABLEBEGIN); }, true},
        AfterFirstRun{"HotspotConstructEnd", [](RecordBuilder& b) { b.end(SIG_CDV4HOTSPOTBEGIN); }, true},
        AfterFirstRun{"TextConstruct", [](RecordBuilder& b) { b.begin(SIG_CDTEXT); }, false},
        AfterFirstRun{"ARunFirst", [](RecordBuilder& b) { b.text(" more").tableBegin().tableEnd(); }, false},
        AfterFirstRun{"SixRecordsFirst",
                      [](RecordBuilder& b) {
                        for (int i = 0; i < 6; ++i) b.color(0, 0, 0);
                        b.tableBegin().tableEnd();
                      },
                      true},
        AfterFirstRun{"SevenRecordsFirst",
                      [](RecordBuilder& b) {
                        for (int i = 0; i < 7; ++i) b.color(0, 0, 0);
                        b.tableBegin().tableEnd();
                      },
                      false}),
    [](const ::testing::TestParamInfo<AfterFirstRun>& info) { return std::string(info.param.name); });

/* The opening of each paragraph of a body where one paragraph, between
 * two without, has a border: the border goes into that paragraph's style
 * alone, and the paragraphs around it open as paragraphs without one do. */
TEST_F(ParagraphRenderTest, OnlyTheParagraphWithABorderOpensWithItsStyle) {
  RecordBuilder b;
  qxcdkit::Border border;
  border.widths[0] = border.widths[1] = border.widths[2] = border.widths[3] = 2;
  b.pabDefinition(pab(1)).pabReference(1).text("zero").paragraph();
  b.pabReference(1).text("plain").paragraph();
  b.pabReference(1).borderInfo(border).text("boxed").paragraph();
  b.pabReference(1).text("after").paragraph();
  for (const char* props : {"", "AllowEmptyDivs=Yes", "AllowEmptyDivs=Yes MoveStylesInline=No"}) {
    const std::string html = render(b, props);
    // From the paragraph's "<div" to its text.
    auto opening = [&](const char* text) {
      const size_t at = html.find(text);
      const size_t div = at == std::string::npos ? std::string::npos : html.rfind("<div", at);
      if (div == std::string::npos) return std::string();
      return html.substr(div, html.find('>', div) + 1 - div);
    };
    EXPECT_EQ("<div align='left'>", opening("plain")) << props << ": " << html;
    EXPECT_EQ("<div style=\" border-style:solid;border-width: 2px 2px 2px 2px;\" align='left'>", opening("boxed"))
        << props << ": " << html;
    EXPECT_EQ("<div align='left'>", opening("after")) << props << ": " << html;
  }
}

TEST_F(ParagraphRenderTest, WithUsePTagsBlocksAreParagraphElements) {
  RecordBuilder b;
  b.pabDefinition(pab(1, 0, 2880, 2880)).pabReference(1).text("one").paragraph().pabReference(1).text("two");
  const std::string html = render(b, "UsePTags=Yes");
  EXPECT_NE(std::string::npos, html.find("<p style=\"margin-left: 1.00in;\"")) << html;
  EXPECT_EQ(std::string::npos, html.find("<div")) << html;
}

/* ---- run fonts ---- */

/* A body whose runs repeat a few fonts, where a font string made before
 * must not stand for the next one: the same face with another size or
 * colour (its own or a colour record's), fonts switching and coming back
 * inside a paragraph, bold and italic ending, a right-to-left run, and a
 * table cell rendered between paragraphs in the same fonts. */
RecordBuilder repeatedFontsBody() {
  const Font plain{1, 0, 0, 10}, larger{1, 0, 0, 12}, coloured{1, 0, 2, 10}, bold{1, 1, 0, 10}, italic{1, 2, 0, 10},
      small{4, 0, 0, 8};
  RecordBuilder b;
  b.pabDefinition(pab(1));
  for (int twice = 0; twice < 2; ++twice) {
    b.pabReference(1).text("a", plain).text("b", larger).text("c", plain).text("d", coloured).paragraph();
    b.pabReference(1).text("e", plain).color(255, 0, 0).text("f", plain).color(0, 0, 255).text("g", plain);
    b.paragraph();
    b.pabReference(1).text("h", bold).text("i", plain).text("j", italic).text("k", bold).text("l", plain);
    b.paragraph();
    b.preTableBegin(1, 1).tableBegin();
    HostImage cell(SIG_CDTABLECELL, CDTABLECELL_SIZE);
    cell.u16(CDTABLECELL_RIGHTMARGIN, 1440);
    b.record(cell).pabReference(1).text("m", plain).text("n", small).text("o", larger).tableEnd();
    b.pabReference(1).text("p", small).text("q", plain, SIG_CDTEXT_FFE4).text("r", plain).paragraph();
  }
  return b;
}

struct FontOptions {
  const char* name;
  const char* properties;
  uint64_t digest; /* of the rendering as it has always been */
};

class RepeatedFontsTest : public ParagraphRenderTest, public ::testing::WithParamInterface<FontOptions> {};

/* Each run's markup is what it has always been (a digest of the whole),
 * also where the font string of a run before would have fitted. */
TEST_P(RepeatedFontsTest, EachRunWritesItsOwnFont) {
  const std::string html = render(repeatedFontsBody(), GetParam().properties);
  qxtest::OutputPins pins("RepeatedFontsTest.pins", GetParam().name);
  pins.add(html);
  EXPECT_TRUE(pins.same(GetParam().digest));
}

INSTANTIATE_TEST_SUITE_P(
    Options, RepeatedFontsTest,
    ::testing::Values(FontOptions{"Defaults", "", 1805300199243869851ull},
                      FontOptions{"NoForcing", "ForceFontFace=No ForceFontSize=No ForceFontColor=No", 13071877388417549195ull},
                      FontOptions{"RelativeSizes", "RelativePtSize=Yes UseCurlyBracesInline=Yes", 13870368639297659791ull},
                      FontOptions{"FontTags", "StandardFontTags=Yes", 3274410809416954157ull}),
    [](const ::testing::TestParamInfo<FontOptions>& info) { return std::string(info.param.name); });

/* ---- lists ---- */

TEST_F(ParagraphRenderTest, NumberedParagraphsOfOneDefinitionAreItemsOfOneList) {
  RecordBuilder b;
  b.pabDefinition(pab(1, kNumbered));
  for (const char* t : {"a", "b", "c"}) b.pabReference(1).text(t).paragraph();
  const std::string html = render(b);
  EXPECT_EQ(1u, count(html, "<ol")) << html;
  EXPECT_EQ(3u, count(html, "<li")) << html;
  EXPECT_EQ(3u, count(html, "</li>")) << html;
  EXPECT_EQ(1u, count(html, "</ol>")) << html;
}

TEST_F(ParagraphRenderTest, ASmallerFirstLineMarginClosesTheDeeperLists) {
  RecordBuilder b;
  b.pabDefinition(pab(1, kNumbered, 1440, 1440)).pabDefinition(pab(2, kNumbered, 2160, 2160));
  b.pabReference(1).text("outer").paragraph().pabReference(2).text("inner1").paragraph();
  b.pabReference(2).text("inner2").paragraph().pabReference(1).text("back").paragraph();
  const std::string html = render(b);
  EXPECT_EQ(2u, count(html, "<ol")) << html;
  EXPECT_NE(std::string::npos, html.find("inner2</span></li></ol></li><li")) << html;
  EXPECT_EQ(2u, count(html, "</ol>")) << html;
}

TEST_F(ParagraphRenderTest, ListsNestedPastTheListStackAreStillWrittenAndClosed) {
  RecordBuilder b;
  const int lists = XML_LIST_DEPTH_MAX + 6;
  for (int i = 0; i < lists; ++i) {
    b.pabDefinition(pab((WORD)(i + 1), kNumbered, 1440, (WORD)(1440 + 100 * i)));
    b.pabReference((WORD)(i + 1)).text("level").paragraph();
  }
  const std::string html = render(b);
  EXPECT_EQ((size_t)lists, count(html, "<ol")) << html.substr(0, 300);
  EXPECT_EQ((size_t)lists, count(html, "</ol>"));
  EXPECT_EQ((size_t)lists, count(html, "</li>"));
}

TEST_F(ParagraphRenderTest, ABlankBulletedParagraphIsAnItemWithoutABullet) {
  RecordBuilder b;
  b.pabDefinition(pab(1, kBulleted)).pabReference(1).text("one").paragraph().pabReference(1).text("   ").paragraph();
  b.pabReference(1).text("three").paragraph();
  const std::string html = render(b);
  EXPECT_NE(std::string::npos, html.find("<li style=\"list-style-type: none;\">")) << html;
}

TEST_F(ParagraphRenderTest, UpperRomanNumberingGivesTypeI) {
  RecordBuilder b;
  b.pabDefinition(pab(1, kNumbered, 1440, 1440, 0x0002 | 0x0800)).pabReference(1).text("one").paragraph();
  const std::string html = render(b);
  EXPECT_NE(std::string::npos, html.find("<ol type=\"I\"")) << html;
}

TEST_F(ParagraphRenderTest, WithStandardFontTagsListsAndItemsCarryTypesAndNoStyles) {
  RecordBuilder b;
  b.pabDefinition(pab(1, kNumbered)).pabReference(1).text("one").paragraph().pabReference(1).text("two").paragraph();
  const std::string html = render(b, "StandardFontTags=Yes");
  EXPECT_NE(std::string::npos, html.find("<ol type=\"1\">")) << html;
  EXPECT_NE(std::string::npos, html.find("<li type=\"1\">")) << html;
  EXPECT_EQ(std::string::npos, html.find("style=")) << html;
}

TEST_F(ParagraphRenderTest, AListClassOfOneAndAHalfSpacingHas150PercentLineHeight) {
  RecordBuilder b;
  b.record(spacedDefinition(1, kBulleted, 1, 0, 0)).pabReference(1).text("one").paragraph();
  const std::string html = render(b, "MoveStylesInline=No");
  EXPECT_NE(std::string::npos, html.find("line-height: 150%")) << html;
  EXPECT_EQ(std::string::npos, html.find("line-height: 15%")) << html;
}

/* ---- the document head ---- */

TEST_F(ParagraphRenderTest, WithoutDefinitionsThereIsNoStyleBlockButABody) {
  RecordBuilder b;
  b.text("plain").paragraph();
  for (const char* props : {"", "MoveStylesInline=No"}) {
    const std::string html = render(b, props);
    EXPECT_EQ(std::string::npos, html.find("<style")) << props << ": " << html;
    EXPECT_NE(std::string::npos, html.find("<body>")) << props << ": " << html;
  }
}

TEST_F(ParagraphRenderTest, WithClassesTheHeadHoldsTheRulesAndBlocksNameThem) {
  RecordBuilder b;
  b.pabDefinition(pab(3, 0, 2880, 2880)).pabReference(3).text("one").paragraph();
  const std::string html = render(b, "MoveStylesInline=No");
  EXPECT_NE(std::string::npos, html.find("<style type=\"text/css\">div.pabid3 {margin-left: 1.00in; }</style><body>"))
      << html;
  EXPECT_NE(std::string::npos, html.find("<div class=\"pabid3\"><span")) << html;
}

TEST_F(ParagraphRenderTest, InlineStylesWriteNoStyleBlock) {
  RecordBuilder b;
  b.pabDefinition(pab(3, 0, 2880, 2880)).pabReference(3).text("one").paragraph();
  const std::string html = render(b);
  EXPECT_EQ(std::string::npos, html.find("<style")) << html;
  EXPECT_EQ(std::string::npos, html.find("</style>")) << html;
  EXPECT_NE(std::string::npos, html.find("<body><div style=\"margin-left: 1.00in;\"><span")) << html;
}

TEST_F(ParagraphRenderTest, AHideWhenFormulaThatGivesOneHidesItsParagraphs) {
  RecordBuilder b;
  b.pabDefinition(pab(1)).pabDefinition(pab(2, kHideFormula, 2880, 2880)).pabHide(2, compiled("1"));
  b.pabReference(1).text("shown").paragraph().pabReference(2).text("secret").paragraph();
  b.pabReference(1).text("after").paragraph();
  EXPECT_EQ(std::string::npos, render(b).find("secret"));
  EXPECT_NE(std::string::npos, render(b, "RespectHiddenFormulas=No").find("secret"));
}

TEST_F(ParagraphRenderTest, AFormulaReferenceAmongManyDefinitionsHidesByItsSourcesFormula) {
  // Definition 41 is hidden by the formula of definition 40, which a
  // reference names; the reference lies far back, behind definitions
  // without one, and the definitions between it and 41 look past it.
  const int kPlain = 30;
  for (const int at : {0, 15, kPlain}) {
    RecordBuilder b;
    for (int id = 1; id <= kPlain; ++id) {
      if (id - 1 == at) b.record(HostImage(SIG_CDPABFORMULAREF, 6).u16(2, 40).u16(4, 41));
      b.pabDefinition(pab((WORD)id)).pabReference((WORD)id).text("plain " + std::to_string(id)).paragraph();
    }
    if (at == kPlain) b.record(HostImage(SIG_CDPABFORMULAREF, 6).u16(2, 40).u16(4, 41));
    b.pabDefinition(pab(40, kHideFormula, 2880, 2880)).pabHide(40, compiled("1"));
    b.pabDefinition(pab(41, kHideFormula, 4320, 4320));
    b.pabReference(41).text("secret").paragraph().pabReference(1).text("after").paragraph();
    const std::string html = render(b);
    EXPECT_EQ(std::string::npos, html.find("secret")) << at;
    EXPECT_NE(std::string::npos, html.find("plain 30")) << at;
    EXPECT_NE(std::string::npos, html.find("after")) << at;
  }
}

TEST_F(ParagraphRenderTest, AHideWhenFormulaThatGivesZeroShowsItsParagraphs) {
  RecordBuilder b;
  b.pabDefinition(pab(1)).pabDefinition(pab(2, kHideFormula, 2880, 2880)).pabHide(2, compiled("0"));
  b.pabReference(1).text("shown").paragraph().pabReference(2).text("visible").paragraph();
  EXPECT_NE(std::string::npos, render(b).find("visible"));
}

TEST_F(ParagraphRenderTest, PreviewModeHidesByThePreviewFlagInstead) {
  RecordBuilder b;
  b.pabDefinition(pab(1)).pabDefinition(pab(2, kHideWhenRead, 2880, 2880));
  b.pabDefinition(pab(3, kHideInPreview, 4320, 4320));
  b.pabReference(1).text("shown").paragraph().pabReference(2).text("readhidden").paragraph();
  b.pabReference(3).text("previewhidden").paragraph();
  const std::string normal = render(b), preview = render(b, "PreviewMode=Yes");
  EXPECT_EQ(std::string::npos, normal.find("readhidden")) << normal;
  EXPECT_NE(std::string::npos, normal.find("previewhidden")) << normal;
  EXPECT_NE(std::string::npos, preview.find("readhidden")) << preview;
  EXPECT_EQ(std::string::npos, preview.find("previewhidden")) << preview;
}

TEST_F(ParagraphRenderTest, ABulletedListAfterABulletImageDoesNotInheritIt) {
  RecordBuilder b;
  b.pabDefinition(pab(1, kBulleted, 1440, 1440)).pabReference(1).text("one").paragraph();
  b.pabDefinition(pab(2, kBulleted, 1440, 1440, 0x0800)).pabReference(2).text("two").paragraph();
  const std::string html = render(b, "MoveStylesInline=No CSSBulletGraphic=dot.gif");
  EXPECT_NE(std::string::npos, html.find("list-style-image: url('dot.gif')")) << html;
  EXPECT_NE(std::string::npos, html.find("list-style-type: circle; list-style-image: url('')")) << html;
}

TEST_F(ParagraphRenderTest, AFragmentHasNeitherHtmlNorBody) {
  RecordBuilder b;
  b.paragraph().text("First").paragraph().text("Second");
  // A document opens with <html><body>; an XHTML one also closes both.
  const struct {
    const char* kind;
    const char* properties;
    bool document;
  } cases[] = {
      {"HTML", "", true},
      {"HTML", "Generation=Document", true},
      {"HTML", "Generation=Fragment", false},
      {"HTML", "Generation='fragment'", false},
      {"XHTML", "", true},
      {"XHTML", "Generation=Document", true},
      {"XHTML", "Generation=Fragment", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.properties);
    const std::string out = render(b, c.properties, c.kind);
    EXPECT_EQ(c.document, out.rfind("<html><body>", 0) == 0) << out;
    if (c.document && std::string(c.kind) == "XHTML") {
      EXPECT_EQ(out.size() - 14, out.rfind("</body></html>")) << out;
    }
    if (!c.document) {
      for (const char* tag : {"<html", "<head", "<body", "<style", "</body", "</html"})
        EXPECT_EQ(std::string::npos, out.find(tag)) << tag << " in " << out;
    }
    EXPECT_NE(std::string::npos, out.find("First")) << out;
    EXPECT_NE(std::string::npos, out.find("Second")) << out;
  }
}

/* The output set changes no byte of a rendered page: every character
 * beyond ASCII leaves as its numeric reference in any set. */
TEST_F(ParagraphRenderTest, ThePageIsTheSameInEveryOutputSet) {
  RecordBuilder b;
  b.paragraph().text(qxtest::PlatformLmbcs("Привет caf\u00e9 \u4f1a\u8b70 \u2013 \u20ac")).paragraph();
  const std::string plain = render(b);
  EXPECT_NE(std::string::npos, plain.find("&#1055;")) << plain;
  for (const char* properties : {"Charset=UTF-8", "Charset=ISO-8859-1", "Charset=Windows-1251", "Charset=Shift_JIS",
                                 "CharsetNum=0", "CharsetNum=1251", "Charset=UTF-8 CharsetNum=0"}) {
    SCOPED_TRACE(properties);
    EXPECT_EQ(plain, render(b, properties));
  }
}

TEST_F(ParagraphRenderTest, ABulletImageTooLongForTheClassIsLeftOut) {
  RecordBuilder b;
  b.pabDefinition(pab(1, kBulleted, 1440, 1440)).pabReference(1).text("one").paragraph();
  const std::string url(4090, 'u');
  const std::string html = render(b, "MoveStylesInline=No CSSBulletGraphic=" + url);
  EXPECT_NE(std::string::npos, html.find("list-style-type: disc; ")) << html.substr(0, 400);
  EXPECT_EQ(std::string::npos, html.find("uuuuuuuu")) << html.substr(0, 400);
}

/* ---- block openings near a full buffer ---- */

std::string gFlushed;
WORD collectFlushed(OmbryRTChunk*, const char* text, WORD length) {
  gFlushed.append(text, length);
  return 0;
}

class ParagraphFlushTest : public qxrender::RenderFixture {
 protected:
  void TearDown() override {
    if (item != nullptr) *RTItemLoadedRecords(item) = nullptr;
    ReleaseXMLParagraphTables(r);
    ReleaseXMLStyleTexts(r);
    RenderFixture::TearDown();
  }
  /* The body walked with the options, the buffer of capacity bytes
   * flushed to an event when full: every byte the walk wrote. */
  std::string walkAll(const RecordBuilder& body, const std::string& properties, DWORD capacity) {
    // A fresh record for every walk, as the fixture makes it: no state of
    // the walk before carries over.
    FreeXMLStacks(r);
    char* const buffer = r->buffer;
    memset(r, 0, sizeof *r);
    r->buffer = buffer;
    r->capacity = XML_BUFFER_SIZE;
    r->item = item;
    clearOut();
    session->PreprocessXMLProperties(r, 0, 0, "HTML", properties.c_str(), 0, 0, nullptr);
    r->session = session.get();
    r->flags_e |= 0x80;
    r->capacity = capacity;
    OmbryRTChunk chunk(session.get(), nullptr);
    chunk.internal->ActOnText = collectFlushed;
    r->chunk = &chunk;
    gFlushed.clear();
    load(body);
    // The definitions' tables, as the record engine makes them for a run.
    *RTItemLoadedRecords(item) = context;
    chunkprocess_info process{};
    process.session = session.get();
    process.output.item = item;
    EXPECT_EQ(NOERROR, ConsolidateParagraphForXML(&process, r));
    const STATUS st = ProcessXMLStream(r, 0, 0, 0);
    *RTItemLoadedRecords(item) = nullptr;
    ReleaseXMLParagraphTables(r);
    ReleaseXMLStyleTexts(r);
    r->chunk = nullptr;
    std::string all = gFlushed + out();
    r->capacity = XML_BUFFER_SIZE;
    EXPECT_EQ(NOERROR, st) << properties << " in " << capacity;
    return all;
  }
};

/* A paragraph's bare opening goes in as one append when it fits and in
 * its pieces when the buffer fills on the way: with the buffer full at
 * every point of the openings the same bytes are written as with room for
 * all. Paragraphs of every alignment, right to left or not, small line
 * heights and the element of UsePTags=. */
TEST_F(ParagraphFlushTest, OpeningsWriteTheSameBytesWhereverTheBufferFills) {
  std::mt19937 rng(92);
  RecordBuilder b;
  for (WORD id = 1; id <= 10; ++id) {
    qxcdkit::Pab p = pab(id, 0, 0, 0, id > 5 ? 0x4000 : 0);
    p.justify = (WORD)((id - 1) % 5);
    b.pabDefinition(p);
  }
  for (int i = 0; i < 60; ++i) {
    Font font;
    font.size = (BYTE)(rng() % 3 == 0 ? 1 + rng() % 3 : 10);
    b.pabReference((WORD)(1 + rng() % 10)).text("p" + std::to_string(i), font).paragraph();
  }
  for (const std::string props :
       {"AllowEmptyDivs=Yes OutputToEvent=Yes", "AllowEmptyDivs=Yes UsePTags=Yes OutputToEvent=Yes"}) {
    const std::string whole = walkAll(b, props, XML_BUFFER_SIZE);
    ASSERT_NE(std::string::npos, whole.find(" align='justify'>")) << whole;
    ASSERT_NE(std::string::npos, whole.find(" align='right'>")) << whole;
    for (DWORD capacity = 120; capacity < 220; ++capacity)
      EXPECT_EQ(whole, walkAll(b, props, capacity)) << props << " in " << capacity;
  }
}

/* Definitions that format alike but for the direction share one id: a
 * paragraph takes the last of them before it, whether that one has the id
 * the paragraph names or another id of the group. */
TEST_F(ParagraphFlushTest, AParagraphTakesTheLastDefinitionOfItsGroupBeforeIt) {
  struct Case {
    WORD firstRightToLeft, secondRightToLeft;  // flag words 2 of the definitions 1 and 2, in that order
    bool twoFirst;                              // the definition of id 2 stands first
    const char* alignment;                      // of both paragraphs
  } const cases[] = {
      {0, 0x4000, false, " align='right'>"},
      {0x4000, 0, false, " align='left'>"},
      {0, 0x4000, true, " align='left'>"},
      {0x4000, 0, true, " align='right'>"},
  };
  for (const Case& c : cases) {
    RecordBuilder b;
    const Pab one = pab(1, 0, 1440, 1440, c.firstRightToLeft), two = pab(2, 0, 1440, 1440, c.secondRightToLeft);
    b.pabDefinition(c.twoFirst ? two : one).pabDefinition(c.twoFirst ? one : two);
    b.pabReference(2).text("two").paragraph().pabReference(1).text("one").paragraph();
    const std::string html = walkAll(b, "AllowEmptyDivs=Yes OutputToEvent=Yes", XML_BUFFER_SIZE);
    EXPECT_EQ(2u, count(html, c.alignment)) << c.alignment << " " << c.twoFirst << ": " << html;
  }
}

}  // namespace

}  // namespace render_paragraph_render_test
