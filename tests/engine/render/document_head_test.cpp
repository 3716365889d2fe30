/*
 * Tests of the document head on a loaded chain: what the pre-pass leaves in
 * the run's tables for records that a stored body cannot hold.
 */
#include <vector>

#include "engine/render/render_fixture.h"
#include "engine/render/xmlparagraph.h"
#include "platform/standin/formula.h"
#include "platform/standin/osmem.h"

namespace render_document_head_test {

namespace {

using qxcdkit::Pab;
using qxcdkit::RecordBuilder;

class DocumentHeadTest : public qxrender::RenderFixture {};

TEST_F(DocumentHeadTest, AHideFormulaLongerThanTheScratchTextDoesNotHide) {
  Pab hidden;
  hidden.id = 2;
  hidden.flags = 0x0800;
  RecordBuilder b;
  b.pabDefinition(hidden).pabHide(2, {0, 0}).pabReference(2).text("visible").paragraph();
  load(b);
  r->flags_b |= XMLB_RESPECT_HIDDEN;
  record_storage* hide = at(1);
  ASSERT_EQ(SIG_CDPABHIDE, hide->signature);
  // A record as long as a chain node can hold: its formula does not fit.
  std::vector<char> big(QX_SCRATCH_TEXT_SIZE + 40, 'x');
  memcpy(big.data(), hide->data, CDPABHIDE_SIZE);
  char* kept = hide->data;
  const auto keptLength = hide->length;
  hide->data = big.data();
  hide->length = big.size();
  qxtest::LogCapture log;
  EXPECT_EQ(NOERROR, ProcessXMLHead(r));
  hide->data = kept;
  hide->length = keptLength;
  EXPECT_TRUE(log.contains("too long to evaluate"));
  EXPECT_EQ(1, r->hide_formula_count);
  EXPECT_EQ(0, r->hide_formula_results[0]);
  EXPECT_EQ(0, r->hidden_count);
  EXPECT_EQ('\0', session->error_text[0]) << "nothing was written past the scratch text";
  ReleaseXMLStyleTexts(r);
}

TEST_F(DocumentHeadTest, TheTwentyFirstCellBorderGetsNoText) {
  RecordBuilder b;
  b.preTableBegin(1, 21).tableBegin();
  for (int i = 0; i < 21; ++i) {
    // Each cell a different combination of 2-bit widths.
    qxcdkit::HostImage cell(SIG_CDTABLECELL, CDTABLECELL_SIZE);
    cell.u8(CDTABLECELL_COLUMN, (BYTE)i).u16(CDTABLECELL_RIGHTMARGIN, 1440).u8(CDTABLECELL_BORDER, (BYTE)(i + 1));
    b.record(cell).text("cell");
  }
  b.tableEnd();
  load(b);
  r->flags_a |= XMLA_CSS_BORDERS;
  EXPECT_EQ(NOERROR, ProcessXMLHead(r));
  EXPECT_EQ(20, r->border_class_count);
  EXPECT_STREQ("td.brdr0001 {border-top:none; border-left:1px solid black; border-right:none; border-bottom:none",
               r->border_class_text[0]);
  EXPECT_STREQ("td.brdr0002 {border-top:none; border-left:2px solid black; border-right:none; border-bottom:none",
               r->border_class_text[1]);
  ReleaseXMLStyleTexts(r);
}

/* Cells with the four-bit widths of the newer border word: a width of 10
 * or more writes two digits into the class name, all of which name the
 * rule, as they name the cell's class. */
TEST_F(DocumentHeadTest, ACellBorderOfTwoDigitWidthsNamesItsClassByTheirDigits) {
  struct Case {
    int top, right, bottom, left;
    const char* text;
  };
  const Case cases[] = {
      {10, 0, 0, 0, "td.brdr10000 {border-top:10px solid black; border-left:none; border-right:none; border-bottom:none"},
      {0, 11, 0, 0, "td.brdr01100 {border-top:none; border-left:none; border-right: 11px solid black; border-bottom:none"},
      {0, 0, 12, 3,
       "td.brdr00123 {border-top:none; border-left:3px solid black; border-right:none; border-bottom: 12px solid black"},
      {15, 15, 15, 15, "td.brdr15151515 {border:15px solid black"},
  };
  RecordBuilder b;
  b.preTableBegin(1, 4).tableBegin();
  BYTE column = 0;
  for (const Case& c : cases) {
    qxcdkit::HostImage cell(SIG_CDTABLECELL, CDTABLECELL_SIZE);
    cell.u8(CDTABLECELL_COLUMN, column++).u16(CDTABLECELL_RIGHTMARGIN, 1440).u8(CDTABLECELL_FLAGS, 0x02);
    cell.u16(CDTABLECELL_V42BORDER, (WORD)(c.left | c.right << 4 | c.top << 8 | c.bottom << 12));
    b.record(cell).text("cell");
  }
  b.tableEnd();
  load(b);
  r->flags_a |= XMLA_CSS_BORDERS;
  EXPECT_EQ(NOERROR, ProcessXMLHead(r));
  ASSERT_EQ(4, r->border_class_count);
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(cases[i].text, r->border_class_text[i]) << "cell " << i;
  ReleaseXMLStyleTexts(r);
}

/* What the head's later passes act on lies on both sides of a paragraph
 * hidden by its flags, whose text holds font records and a text construct:
 * each cell still gets its border text, each visible definition its class
 * and each font its style mapping. */
TEST_F(DocumentHeadTest, ThePassesActOnWhatSurroundsAHiddenParagraph) {
  Pab hidden, indented, spaced;
  hidden.id = 2;
  hidden.flags = 0x8000;  // hidden from readers
  indented.id = 3;
  indented.leftMargin = indented.firstLineLeft = 2880;
  spaced.id = 4;
  spaced.leftMargin = spaced.firstLineLeft = 4320;
  const qxcdkit::Font before{1, 0, 0, 12}, inside{1, 1, 2, 14}, after{1, 0, 3, 18};
  RecordBuilder b;
  b.pabDefinition(indented).pabReference(3).text("before", before).paragraph();
  b.preTableBegin(1, 1).tableBegin();
  qxcdkit::HostImage cell(SIG_CDTABLECELL, CDTABLECELL_SIZE);
  cell.u16(CDTABLECELL_RIGHTMARGIN, 1440).u8(CDTABLECELL_BORDER, 0x05);
  b.record(cell).text("cell", before).tableEnd();
  b.pabDefinition(hidden).pabReference(2);
  b.begin(SIG_CDTEXT).text("hidden", inside).end(SIG_CDTEXT).paragraph();
  b.pabDefinition(spaced).pabReference(4).text("after", after).paragraph();
  b.preTableBegin(1, 1).tableBegin();
  qxcdkit::HostImage second(SIG_CDTABLECELL, CDTABLECELL_SIZE);
  second.u16(CDTABLECELL_RIGHTMARGIN, 1440).u8(CDTABLECELL_BORDER, 0x50);
  b.record(second).text("last", after).tableEnd();
  load(b);
  r->flags_a |= XMLA_CSS_BORDERS;
  r->flags_b |= XMLB_RESPECT_HIDDEN;
  EXPECT_EQ(NOERROR, ProcessXMLHead(r));
  EXPECT_EQ(1, r->hidden_count);
  EXPECT_TRUE(PABIDIsHidden(r, 2));
  ASSERT_EQ(2, r->class_count) << "the hidden definition gets no class";
  EXPECT_EQ(3, r->class_pabid[0]);
  EXPECT_STREQ("margin-left: 1.00in; ", r->class_text[0]);
  EXPECT_EQ(4, r->class_pabid[1]);
  EXPECT_STREQ("margin-left: 2.00in; ", r->class_text[1]);
  ASSERT_EQ(2, r->border_class_count);
  EXPECT_STREQ("td.brdr0101 {border-top:none; border-left:1px solid black; border-right: 1px solid black; "
               "border-bottom:none",
               r->border_class_text[0]);
  EXPECT_STREQ("td.brdr1010 {border-top:1px solid black; border-left:none; border-right:none; "
               "border-bottom: 1px solid black",
               r->border_class_text[1]);
  for (const qxcdkit::Font& f : {before, inside, after})
    EXPECT_NE(nullptr, item->GetStyleMappingByFontID(f.id(), 1)) << "font of size " << (int)f.size;
  ReleaseXMLStyleTexts(r);
}

/* Runs of many fonts, each met again and again and in turns with others
 * (more than the pass keeps of those it found): every font gets its style
 * mapping. */
TEST_F(DocumentHeadTest, EveryFontOfRunsInTurnsGetsItsStyleMapping) {
  std::vector<qxcdkit::Font> fonts;
  for (BYTE i = 0; i < 12; ++i) fonts.push_back(qxcdkit::Font{(BYTE)(1 + i % 4), (BYTE)(i / 4), 0, (BYTE)(8 + i)});
  Pab plain;
  plain.id = 1;
  RecordBuilder b;
  b.pabDefinition(plain);
  for (size_t round = 0; round < fonts.size(); ++round) {
    b.pabReference(1);
    for (size_t k = 0; k <= round; ++k) b.text("r" + std::to_string(k), fonts[k]).text("again", fonts[round]);
    b.paragraph();
  }
  load(b);
  EXPECT_EQ(NOERROR, ProcessXMLHead(r));
  for (const qxcdkit::Font& f : fonts)
    EXPECT_NE(nullptr, item->GetStyleMappingByFontID(f.id(), 1)) << "font of size " << (int)f.size;
  ReleaseXMLStyleTexts(r);
}

/* A definition hidden by the formula of another through a paragraph
 * formula reference: the search for the reference reaches before the
 * walk's start and past its end, so a walk over part of the chain finds one
 * that lies outside it; without one the definition shows. */
TEST_F(DocumentHeadTest, AFormulaReferenceOutsideTheWalkStillHidesItsDefinition) {
  enum Place { kNone, kBeforeTheWalk, kInTheWalk, kAfterTheWalk };
  struct Case {
    const char* name;
    Place place;
    bool walkStartsLater, walkEndsEarlier, hidden;
  };
  const Case kCases[] = {
      {"no reference, whole chain", kNone, false, false, false},
      {"no reference, part of the chain", kNone, true, true, false},
      {"in the walk, whole chain", kInTheWalk, false, false, true},
      {"in the walk, part of the chain", kInTheWalk, true, true, true},
      {"before the walk", kBeforeTheWalk, true, false, true},
      {"after the walk", kAfterTheWalk, false, true, true},
  };
  FORMULAHANDLE handle = NULLHANDLE;
  WORD length = 0, line = 0, column = 0, offset = 0, errorLength = 0;
  STATUS error = 0;
  ASSERT_EQ(NOERROR, NSFFormulaCompile(nullptr, 0, "1", 1, &handle, &length, &error, &line, &column, &offset,
                                       &errorLength));
  const BYTE* bytes = static_cast<const BYTE*>(OSLockObject(handle));
  const std::vector<BYTE> hides(bytes, bytes + length);
  OSUnlockObject(handle);
  OSMemFree(handle);
  const qxcdkit::HostImage reference =
      qxcdkit::HostImage(SIG_CDPABFORMULAREF, 6).u16(2, 40).u16(4, 41);
  for (const Case& c : kCases) {
    Pab plain, source, destination;
    plain.id = 1;
    source.id = 40;
    source.flags = destination.flags = 0x0800;
    destination.id = 41;
    destination.leftMargin = destination.firstLineLeft = 2880;
    RecordBuilder b;
    if (c.place == kBeforeTheWalk) b.record(reference);
    b.pabDefinition(plain).pabReference(1).text("lead").paragraph();
    b.pabDefinition(source).pabHide(40, hides);
    if (c.place == kInTheWalk) b.record(reference);
    b.pabDefinition(destination);
    const int destinationAt = (c.place == kBeforeTheWalk ? 1 : 0) + 6 + (c.place == kInTheWalk ? 1 : 0);
    if (c.place == kAfterTheWalk) b.record(reference);
    b.pabReference(41).text("secret").paragraph().pabReference(1).text("after").paragraph();
    load(b);
    ASSERT_EQ(SIG_CDPABDEFINITION, at(destinationAt)->signature) << c.name;
    if (c.walkStartsLater) r->current_record = at(c.place == kBeforeTheWalk ? 1 : 2);
    if (c.walkEndsEarlier) r->end_record = at(destinationAt);
    r->flags_b |= XMLB_RESPECT_HIDDEN;
    EXPECT_EQ(NOERROR, ProcessXMLHead(r)) << c.name;
    EXPECT_EQ(c.hidden, PABIDIsHidden(r, 41) != 0) << c.name;
    ReleaseXMLStyleTexts(r);
    r->hidden_count = 0;
    r->hide_formula_count = 0;
    r->hide_flag_count = 0;
  }
}

}  // namespace

}  // namespace render_document_head_test
