/*
 * The real items kept as files under tests/fixtures/. A test that reads one
 * fails at once, naming the path, when the file is missing or empty, so no
 * test goes on with an empty item (a loop that grows a buffer by a fixture's
 * size would never end).
 */
#pragma once

#include <string>
#include <vector>

namespace qxtest {

/* The path of a fixture file ("cd/Main.page.Body.cd"). Throws
 * std::runtime_error naming the path when it is missing or empty; the test
 * stops there and reports it. */
std::string fixturePath(const std::string& name);

/* The bytes of a fixture file; the same failure as fixturePath. */
std::vector<unsigned char> readFixture(const std::string& name);

/* The bytes of any file that must hold data; throws std::runtime_error
 * naming the path when it is missing, unreadable or empty. */
std::vector<unsigned char> readNonEmptyFile(const std::string& path);

}  // namespace qxtest
