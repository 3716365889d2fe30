/*
 * Which operation codes rewrite the item: action_parameter_table for the
 * edit codes 2351 to 2449 and 2801 to 2829, and the fixed rules for the
 * others (ActionModifies).
 */
#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"

namespace {

constexpr WORD kFirstEdit = 2351;
constexpr WORD kLastEdit = 2449;
constexpr WORD kFirstLater = 2801;
constexpr WORD kLastLater = 2829;
// The first later code takes the row right after the last edit code: 2449 sits in row 98, 2801 -
// 2702 gives row 99, and 2829 ends the table at row 127.
constexpr int kLaterRow = 2702; /* row of a later code: code - 2702 */

// A code in either range that is missing here counts as modifying, so a new read-only edit has to
// be added.
constexpr WORD kReadingEdits[] = {2365, 2367, 2368, 2369, 2370, 2371, 2398, 2400, 2401, 2402, 2403, 2407,
                                  2408, 2414, 2418, 2419, 2420, 2421, 2427, 2431, 2432, 2435, 2436, 2444,
                                  2804, 2818, 2823, 2825, 2826};

constexpr bool reads(WORD code) {
  for (WORD c : kReadingEdits)
    if (c == code) return true;
  return false;
}

constexpr WORD codeOfRow(int row) {
  // The inverse of the index arithmetic in ActionModifies; both must change together. Row 98 gives
  // 2449, row 99 gives 99 + 2702 = 2801.
  return row < kLastEdit - kFirstEdit + 1 ? (WORD)(kFirstEdit + row) : (WORD)(row + kLaterRow);
}

constexpr action_parameter_info row(int index) {
  const WORD code = codeOfRow(index);
  return action_parameter_info{code, 0, reads(code) ? 0u : 1u, 0};
}

/* Codes outside the two ranges that rewrite the item. */
constexpr WORD kModifyingQueries[] = {4,  6,  8,  10, 17, 21, 23, 25, 30, 32, 34, 40,
                                      42, 44, 48, 49, 54, 55, 68, 69, 71, 72, 88};

}  // namespace

#define QX_ROW2(i) row(i), row((i) + 1)
#define QX_ROW8(i) QX_ROW2(i), QX_ROW2((i) + 2), QX_ROW2((i) + 4), QX_ROW2((i) + 6)
#define QX_ROW32(i) QX_ROW8(i), QX_ROW8((i) + 8), QX_ROW8((i) + 16), QX_ROW8((i) + 24)
// Four blocks of 32 give rows 0 to 127, matching the 99 edit codes plus 29 later ones; a wider
// range needs more rows here.
const action_parameter_info action_parameter_table[QX_ACTION_TABLE_ROWS] = {QX_ROW32(0), QX_ROW32(32), QX_ROW32(64),
                                                                           QX_ROW32(96)};
#undef QX_ROW32
#undef QX_ROW8
#undef QX_ROW2

int ActionModifies(WORD code, DWORD number1) {
  // Tested first because number1 decides these two cases, while the lookups below see only the
  // code.
  if ((code == QX_OP_LINK_MATCHING && number1 == QX_LINKS_KEYWORD_LIST) ||
      (code == QX_OP_LINK_MATCHING_SETUP && number1 == QX_LINKS_READ_ONLY_SETUP))
    return 0;
  if ((code >= 2301 && code <= 2348) || (code >= 2601 && code <= 2657)) return 0;
  if (code >= kFirstEdit && code <= kLastEdit) return (int)action_parameter_table[code - kFirstEdit].modifies;
  if (code >= kFirstLater && code <= kLastLater) return (int)action_parameter_table[code - kLaterRow].modifies;
  for (WORD c : kModifyingQueries)
    if (c == code) return 1;
  // Codes in neither range nor list, such as 2350 or 2450, count as not modifying.
  return 0;
}
