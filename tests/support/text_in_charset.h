/*
 * Text written in another character set, for tests that read mail, pages
 * and files in that set back.
 */
#pragma once

#include <string>

namespace qxtest {

/* The UTF-8 text in the named set, written by ICU itself; ISO-8859-16,
 * which ICU's data may lack, by hand for the letters the tests use
 * (Ș ț ă). A set ICU cannot write fails the calling test. */
std::string TextInCharset(const std::string& utf8Text, const char* set);

}  // namespace qxtest
