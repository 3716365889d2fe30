/*
 * Holds one sample text per character set and turns UTF-8 text into the bytes of a named set. ICU
 * converts for all sets but one, which is written letter by letter here.
 */
#include "support/text_in_charset.h"

#include <gtest/gtest.h>

#include <unicode/ucnv.h>

namespace qxtest {

const std::vector<CharsetText>& CommonCharsetTexts() {
  static const std::vector<CharsetText> all = {
      {"ISO-8859-1", "Grüße café"},
      {"ISO-8859-2", "Zażółć gęślą jaźń"},
      {"ISO-8859-3", "Ħamrun ġurnata"},
      {"ISO-8859-4", "Ķekava ļoti ŗ"},
      {"ISO-8859-5", "Привет мир"},
      {"ISO-8859-6", "مرحبا"},
      {"ISO-8859-7", "Καλημέρα"},
      {"ISO-8859-8", "שלום"},
      {"ISO-8859-10", "Þórður ŋ ŧ"},
      {"ISO-8859-13", "Ąžuolas ė"},
      {"ISO-8859-15", "€ œuvre Ÿ"},
      {"ISO-8859-16", "Știință ț"},
      {"windows-1250", "Zażółć „cytat”"},
      {"windows-1251", "Привет — мир"},
      {"windows-1252", "café € “Zitat”"},
      {"windows-1253", "Καλημέρα"},
      {"windows-1254", "İstanbul ğüşçö"},
      {"windows-1256", "مرحبا"},
      {"windows-1257", "Ąžuolas ė"},
      {"windows-1258", "Đô ư ơ"},
      {"KOI8-R", "Привет мир"},
      {"KOI8-U", "Привіт ґанок"},
      {"Shift_JIS", "会議のお知らせ マボソ"},
      {"EUC-JP", "会議のお知らせ"},
      {"ISO-2022-JP", "会議のお知らせ"},
      {"ISO-2022-KR", "안녕하세요"},
      {"EUC-KR", "안녕하세요"},
      {"GB2312", "会议室"},
      {"Big5", "會議室"},
      {"TIS-620", "สวัสดีครับ"},
      {"macintosh", "Café ∑ ™"},
      {"UTF-8", "Grüße Привет 会议 😀"},
      {"UTF-16", "Привет 会議 会议 café"},
  };
  return all;
}

std::string TextInCharset(const std::string& utf8Text, const char* set) {
  if (std::string(set) == "ISO-8859-16") {
    std::string out;
    for (size_t i = 0; i < utf8Text.size(); ++i) {
      // Each of these letters takes two bytes in UTF-8, so a match skips the second as well: ț (C8
      // 9B) becomes the single byte FE. Other bytes are copied unchanged, which suits ASCII only.
      const std::string two = utf8Text.substr(i, 2);
      if (two == "Ș") out += '\xAA', ++i;
      else if (two == "ț") out += '\xFE', ++i;
      else if (two == "ă") out += '\xE3', ++i;
      else out += utf8Text[i];
    }
    return out;
  }
  UErrorCode e = U_ZERO_ERROR;
  // The fixed 16 bytes leave even a short text room for a byte-order mark or escape sequences: 10
  // bytes in give 56 of room.
  std::string out(utf8Text.size() * 4 + 16, '\0');
  const int32_t n = ucnv_convert(set, "UTF-8", out.data(), (int32_t)out.size(), utf8Text.data(),
                                 (int32_t)utf8Text.size(), &e);
  EXPECT_TRUE(U_SUCCESS(e)) << set;
  // A failure is recorded without ending the test, so the caller still gets a string, empty when
  // no length came back.
  out.resize(n > 0 ? (size_t)n : 0);
  return out;
}

}  // namespace qxtest
