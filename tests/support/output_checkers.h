/*
 * Test support: the independent checkers (epubcheck, tidy, mu, the Python
 * checkers) that read what the code under test wrote.
 */
#pragma once

#include <filesystem>
#include <string>

#include "support/command_run.h"

namespace qxtest {

/* Whether the independent checkers run: not when QX_SKIP_OUTPUT_CHECKERS
 * is set, as scripts/test --sanitize sets it. The sanitized tree writes the
 * same output the plain tree's run has had checked already; there only the
 * code under test has something left to show (every step that writes the
 * output still runs there). */
bool outputCheckersRun();

/* epubcheck's verdict on a book: its exit status in code and its report
 * (both of its streams) in out, as a run of epubcheck on it alone gives them.
 * One Java process checks every book a test program asks about
 * (support/epubcheck_books.java), started at the first: each further book
 * costs a fraction of a start. A process that ends or cannot start gives
 * code -1 and says why in err. */
Outcome epubcheck(const std::filesystem::path& book);

}  // namespace qxtest
