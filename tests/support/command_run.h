/*
 * Test support: running a command line of the built programs and reading
 * what it wrote.
 */
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qxtest {

struct Outcome {
  int code = -1;  // exit status, -1 when the program did not exit normally
  std::string out, err;
};

/* A whole file's bytes ("" when it cannot be read). */
std::string readAll(const std::filesystem::path& path);
/* The text in single quotes for the shell. */
std::string quoted(const std::string& text);
/* Runs a command line through the shell, its standard output and error
 * caught in files under work; it inherits the scratch data directory. */
Outcome run(const std::filesystem::path& work, const std::string& command);
/* Runs a program with its arguments, without a shell (no quoting to get
 * wrong), its standard output and error caught in files under work (made
 * when missing). */
Outcome runProgram(const std::filesystem::path& work, const std::string& program,
                   const std::vector<std::string>& args);

}  // namespace qxtest
