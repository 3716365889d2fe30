#include "support/text_in_charset.h"

#include <gtest/gtest.h>

#include <unicode/ucnv.h>

namespace qxtest {

std::string TextInCharset(const std::string& utf8Text, const char* set) {
  if (std::string(set) == "ISO-8859-16") {
    std::string out;
    for (size_t i = 0; i < utf8Text.size(); ++i) {
      const std::string two = utf8Text.substr(i, 2);
      if (two == "Ș") out += '\xAA', ++i;
      else if (two == "ț") out += '\xFE', ++i;
      else if (two == "ă") out += '\xE3', ++i;
      else out += utf8Text[i];
    }
    return out;
  }
  UErrorCode e = U_ZERO_ERROR;
  std::string out(utf8Text.size() * 4 + 16, '\0');
  const int32_t n = ucnv_convert(set, "UTF-8", out.data(), (int32_t)out.size(), utf8Text.data(),
                                 (int32_t)utf8Text.size(), &e);
  EXPECT_TRUE(U_SUCCESS(e)) << set;
  out.resize(n > 0 ? (size_t)n : 0);
  return out;
}

}  // namespace qxtest
