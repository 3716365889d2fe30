/*
 * Tests of the document head on a loaded chain: what the pre-pass leaves in
 * the run's tables for records that a stored body cannot hold.
 */
#include <vector>

#include "engine/render/render_fixture.h"
#include "engine/render/xmlparagraph.h"
#include "platform/formula.h"
#include "platform/osmem.h"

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

}  // namespace

}  // namespace render_document_head_test
