/*
 * The platform's own LMBCS bytes for the characters where ICU's LMBCS-1
 * encoder picks another group.
 *
 * Both byte forms decode to the same character, but the renderer finds named
 * HTML entities by comparing LMBCS bytes, so text we write must carry the
 * platform's form for these characters. Generated from the renderer's entity
 * table by encoding each character with ICU and keeping the rows that differ;
 * sorted by code for binary search. ICU's form is given in each comment.
 */
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "platform/standin/nls.h"

namespace qxp {
namespace {

struct PreferredBytes {
  uint16_t code;
  BYTE bytes[3];
  BYTE length;
};

constexpr PreferredBytes kPreferred[] = {
  {0x0152, {0x01, 0x40}, 2},  // OElig; ICU: 04 8C
  {0x0153, {0x01, 0x41}, 2},  // oelig; ICU: 04 9C
  {0x0178, {0x01, 0x42}, 2},  // Yuml; ICU: 08 9F
  {0x03C6, {0x02, 0x6D}, 2},  // phi; ICU: 02 F3
  {0x2013, {0x01, 0x29}, 2},  // ndash; ICU: 03 96
  {0x2014, {0x01, 0x2A}, 2},  // mdash; ICU: 03 97
  {0x2018, {0x01, 0x2B}, 2},  // lsquo; ICU: 03 91
  {0x2019, {0x01, 0x2C}, 2},  // rsquo; ICU: 03 92
  {0x201A, {0x01, 0x37}, 2},  // sbquo; ICU: 03 82
  {0x201C, {0x01, 0x26}, 2},  // ldquo; ICU: 03 93
  {0x201D, {0x01, 0x38}, 2},  // rdquo; ICU: 03 94
  {0x201E, {0x01, 0x36}, 2},  // bdquo; ICU: 03 84
  {0x2020, {0x01, 0x70}, 2},  // dagger; ICU: 03 86
  {0x2021, {0x01, 0x71}, 2},  // Dagger; ICU: 03 87
  {0x2022, {0x01, 0x07}, 2},  // bull; ICU: 03 95
  {0x2026, {0x01, 0x28}, 2},  // hellip; ICU: 03 85
  {0x2030, {0x02, 0x7A}, 2},  // permil; ICU: 03 89
  {0x2032, {0x02, 0x69}, 2},  // prime; ICU: 10 81 8C
  {0x2033, {0x02, 0x6A}, 2},  // Prime; ICU: 10 81 8D
  {0x2039, {0x01, 0x2E}, 2},  // lsaquo; ICU: 03 8B
  {0x203A, {0x01, 0x2F}, 2},  // rsaquo; ICU: 03 9B
  {0x203E, {0x02, 0x09}, 2},  // oline; ICU: 14 20 3E
  {0x2044, {0x02, 0x78}, 2},  // frasl; ICU: 14 20 44
  {0x20AC, {0x14, 0x20, 0xAC}, 3},  // euro; ICU: 03 80
  {0x2122, {0x01, 0x76}, 2},  // trade; ICU: 03 99
  {0x2190, {0x01, 0x1B}, 2},  // larr; ICU: 10 81 A9
  {0x2191, {0x01, 0x18}, 2},  // uarr; ICU: 10 81 AA
  {0x2192, {0x01, 0x1A}, 2},  // rarr; ICU: 10 81 A8
  {0x2193, {0x01, 0x19}, 2},  // darr; ICU: 10 81 AB
  {0x21D2, {0x02, 0x1A}, 2},  // rArr; ICU: 10 81 CB
  {0x21D4, {0x02, 0x1D}, 2},  // hArr; ICU: 10 81 CC
  {0x2200, {0x02, 0x66}, 2},  // forall; ICU: 10 81 CD
  {0x2202, {0x02, 0x50}, 2},  // part; ICU: 10 81 DD
  {0x2203, {0x02, 0x67}, 2},  // exist; ICU: 10 81 CE
  {0x2207, {0x02, 0x41}, 2},  // nabla; ICU: 10 81 DE
  {0x2208, {0x02, 0x5C}, 2},  // isin; ICU: 10 81 B8
  {0x220B, {0x02, 0x5B}, 2},  // ni; ICU: 10 81 B9
  {0x221A, {0x02, 0x7B}, 2},  // radic; ICU: 10 81 E3
  {0x221D, {0x02, 0x6C}, 2},  // prop; ICU: 10 81 E5
  {0x221E, {0x02, 0x6B}, 2},  // infin; ICU: 10 81 87
  {0x2220, {0x02, 0x40}, 2},  // ang; ICU: 10 81 DA
  {0x2229, {0x02, 0x6F}, 2},  // cap; ICU: 10 81 BF
  {0x222A, {0x02, 0x6E}, 2},  // cup; ICU: 10 81 BE
  {0x222B, {0x02, 0x65}, 2},  // int; ICU: 10 81 E7
  {0x2260, {0x02, 0x76}, 2},  // ne; ICU: 10 81 82
  {0x2261, {0x02, 0x70}, 2},  // equiv; ICU: 10 81 DF
  {0x2282, {0x02, 0x7E}, 2},  // sub; ICU: 10 81 BC
  {0x2283, {0x02, 0x7F}, 2},  // sup; ICU: 10 81 BD
  {0x2286, {0x02, 0x5E}, 2},  // sube; ICU: 10 81 BA
  {0x2287, {0x02, 0x5F}, 2},  // supe; ICU: 10 81 BB
  {0x2660, {0x01, 0x06}, 2},  // spades; ICU: 11 A2 BC
  {0x2663, {0x01, 0x05}, 2},  // clubs; ICU: 11 A2 C0
  {0x2665, {0x01, 0x03}, 2},  // hearts; ICU: 11 A2 BE
};

constexpr uint16_t kFirstCode = kPreferred[0].code;
constexpr uint16_t kLastCode = kPreferred[std::size(kPreferred) - 1].code;

}  // namespace

int lmbcsPreferredBytes(uint32_t code, BYTE out[3]) {
  if (code < kFirstCode || code > kLastCode) return 0;  // the common case: one compare pair
  const PreferredBytes* end = std::end(kPreferred);
  const PreferredBytes* it =
      std::lower_bound(std::begin(kPreferred), end, code, [](const PreferredBytes& p, uint32_t c) { return p.code < c; });
  if (it == end || it->code != code) return 0;
  for (int i = 0; i < it->length; ++i) out[i] = it->bytes[i];
  return it->length;
}

size_t lmbcsPreferredCount() { return std::size(kPreferred); }

}  // namespace qxp
