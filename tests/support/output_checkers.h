/*
 * Test support: the independent checkers (epubcheck, tidy, mu, the Python
 * checkers) that read what the code under test wrote.
 */
#pragma once

#include <string>

namespace qxtest {

/* Whether the independent checkers run: not when QX_SKIP_OUTPUT_CHECKERS
 * is set, as scripts/test --sanitize sets it. The sanitized tree writes the
 * same output the plain tree's run has had checked already; there only the
 * code under test has something left to show (every step that writes the
 * output still runs there). */
bool outputCheckersRun();

/* The command line that runs epubcheck, the book to follow. Its start-up
 * (reading its schemas) is nearly all of its time; the quick compiler alone
 * and one garbage collector thread take about two thirds off its processor
 * time, and it checks the same. */
std::string epubcheckCommand();

}  // namespace qxtest
