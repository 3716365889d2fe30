/*
 * Margins of a node summed over its ancestors (or the nearest one), read
 * through the style lookup. Followed upward in a loop: a document's tree
 * may be deeper than any stack.
 */
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/session/import_output.h"
#include "html/cleaner/markweave.h"
#include "html/import/css_style.h"
#include "html/import/css_units.h"

namespace {

/* Inches that one percent of a margin counts for. */
constexpr double kInchesPerPercent = 0.075;

bool isCell(const _node* node) {
  return node->name != nullptr && (wstrcasecmp(node->name, "td") == 0 || wstrcasecmp(node->name, "th") == 0);
}

}  // namespace

float CumulativeMarginFloat(htmlimport_info* import, _node* node, const char* property, WORD depth, int stopAtCell) {
  /* Depth only tells 0, 1 and "2 or more" apart, so it stops counting at 2
   * (a u16 would wrap on a deep tree). */
  _CSSSRuleHeader* rules = import != nullptr ? import->rule_sets[0] : nullptr;
  _CSSSRuleHeader* rules2 = import != nullptr ? import->rule_sets[1] : nullptr;
  unsigned level = depth > 2 ? 2 : depth;
  double sum = 0;
  for (_node* n = node; n != nullptr; n = n->parent) {
    WORD kind = 0;
    DWORD allocated = 0;
    char* value = StyleAttrElem(n, property, nullptr, nullptr, nullptr, nullptr, nullptr, &kind, 0, &allocated,
                                rules, rules2);
    if (value != nullptr) {
      double margin;
      if (strchr(value, '%') != nullptr) {
        margin = strtod(value, nullptr) * kInchesPerPercent;
        if (!std::isfinite(margin) || std::fabs(margin) > FLT_MAX) margin = 0;
      } else {
        margin = CalculatedMarginFloat(import, value, 0.0f);
      }
      if (allocated) MemFree(value);
      if (level == 0) return (float)(sum + margin);
      if (level == 1) {
        level = 2;
        continue;
      }
      sum += margin;
      if (std::fabs(sum) > FLT_MAX) sum = 0;
      continue;
    }
    if (isCell(n)) {
      if (level == 0 || stopAtCell) break;
      if (level < 2) ++level;
    }
  }
  return (float)sum;
}
