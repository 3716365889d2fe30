/*
 * Text written in another character set, for tests that read mail, pages
 * and files in that set back.
 */
#pragma once

#include <string>
#include <vector>

namespace qxtest {

/* A character set mail, pages and files commonly come in, by the name they
 * label it with, and a text (UTF-8) that set holds. */
struct CharsetText {
  const char* set;
  const char* text;
};

/* Every set the readers must know, each with its text: the one table of the
 * tests that read mail parts, encoded words, mailboxes and pages. */
const std::vector<CharsetText>& CommonCharsetTexts();

/* The UTF-8 text in the named set, written by ICU itself; ISO-8859-16,
 * which ICU's data may lack, by hand for the letters the tests use
 * (Ș ț ă). A set ICU cannot write fails the calling test. */
std::string TextInCharset(const std::string& utf8Text, const char* set);

}  // namespace qxtest
