/*
 * Turns UTF-8 text into ASCII markup, taking each character's length from its lead byte.
 */
#include "support/char_references.h"

namespace qxtest {

std::string NumericReferences(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = (unsigned char)utf8[i];
    const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (n == 1) {
      out += utf8[i++];
      continue;
    }
    // For n = 2 the mask is 0x1F: bytes C3 BC give 3, then 3 << 6 | 0x3C = 252.
    unsigned long code = c & (0x7F >> n);
    for (size_t k = 1; k < n && i + k < utf8.size(); ++k) code = (code << 6) | ((unsigned char)utf8[i + k] & 0x3F);
    out += "&#" + std::to_string(code) + ";";
    i += n;
  }
  return out;
}

}  // namespace qxtest
