// Margins that CSS gives below zero: the imported paragraph's margins stop
// at the page's left edge instead of wrapping round to the far right.
#include "tests/html/import/walk_fixture.h"

namespace qximport {
namespace import_negative_margins_test {
namespace {

/* The four left margins of every paragraph definition of the chain. */
std::vector<WORD> leftMargins(const std::vector<Rec>& records) {
  std::vector<WORD> out;
  for (const Rec& r : records) {
    if (r.signature != SIG_CDPABDEFINITION) continue;
    for (size_t at : {(size_t)CDPABDEFINITION_LEFTMARGIN, (size_t)CDPABDEFINITION_FIRSTLINELEFT,
                      (size_t)CDPABDEFINITION_LEFTOFFSET, (size_t)CDPABDEFINITION_FIRSTOFFSET})
      if (at + 2 <= r.data.size()) out.push_back(qxp::getU16(r.data.data(), at));
  }
  return out;
}

TEST_F(WalkTest, ANegativeLeftMarginImportsAsZero) {
  const std::vector<Rec> r = walk("<html><body><p style='margin-left:-1.5in'>shifted</p></body></html>");
  const std::vector<WORD> margins = leftMargins(r);
  ASSERT_FALSE(margins.empty());
  for (WORD m : margins) EXPECT_EQ(0, m);
}

TEST_F(WalkTest, ANegativeMarginInsideATableStaysOnThePage) {
  // As a mail program writes it for text in a table cell.
  const std::vector<Rec> r = walk(
      "<html><body><table><tr><td><p style='margin-left:-5.4pt'>cell text</p></td></tr></table></body></html>");
  const std::vector<WORD> margins = leftMargins(r);
  ASSERT_FALSE(margins.empty());
  // At most a page's width: 22.75 inches.
  for (WORD m : margins) EXPECT_LE(m, 32760);
}

}  // namespace
}  // namespace import_negative_margins_test
}  // namespace qximport
