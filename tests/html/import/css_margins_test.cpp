/*
 * Margins summed over a node's ancestors, or the nearest one, as the
 * paragraph settings read them.
 */
#include "html/import/css_units.h"
#include "tests/html/import/import_fixture.h"

namespace qximport {
namespace import_css_margins_test {
namespace {

class CssMargins : public ImportTest {};

TEST_F(CssMargins, CumulativeMarginSumsOrTakesTheNearest) {
  load("<div style='margin-left: 1in'><ul style='margin-left: 0.5in'><li>x</li></ul></div>"
       "<div style='margin-left: 1in'><table><tr><td><p style='margin-left: 10%'>y</p><p>z</p></td></tr></table></div>");
  _node* li = find("li");
  EXPECT_NEAR(CumulativeMarginFloat(import, li, "margin-left", 2, 0), 1.5, 1e-5);
  EXPECT_NEAR(CumulativeMarginFloat(import, li, "margin-left", 0, 0), 0.5, 1e-5);
  EXPECT_NEAR(CumulativeMarginFloat(import, li, "margin-left", 1, 0), 1.0, 1e-5);  // its own value is not added
  EXPECT_EQ(CumulativeMarginFloat(import, nullptr, "margin-left", 2, 0), 0.0f);
  _node* percent = find("p", 0);
  EXPECT_NEAR(CumulativeMarginFloat(import, percent, "margin-left", 0, 0), 0.75, 1e-5);
  // A cell without a value: the nearest value stops there; the sum goes on
  // past it unless told to stop.
  _node* plain = find("p", 1);
  EXPECT_EQ(CumulativeMarginFloat(import, plain, "margin-left", 0, 0), 0.0f);
  EXPECT_NEAR(CumulativeMarginFloat(import, plain, "margin-left", 2, 0), 1.0, 1e-5);
  EXPECT_EQ(CumulativeMarginFloat(import, plain, "margin-left", 2, 1), 0.0f);
}

}  // namespace
}  // namespace import_css_margins_test
}  // namespace qximport
