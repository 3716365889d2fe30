/*
 * Runs commands for tests and hands back the exit code and both output streams. The child writes
 * to the files stdout and stderr under the work directory, which are read back once it has ended,
 * so a later run in the same directory overwrites them. The shell variant needs that directory to
 * exist already.
 */
#include "support/command_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace qxtest {

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

Outcome run(const std::filesystem::path& work, const std::string& command) {
  const std::filesystem::path out = work / "stdout", err = work / "stderr";
  const int status = std::system((command + " > " + quoted(out) + " 2> " + quoted(err)).c_str());
  Outcome r;
  // The result is a wait status, not an exit code, so it has to be unpacked.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = readAll(out);
  r.err = readAll(err);
  return r;
}

Outcome runProgram(const std::filesystem::path& work, const std::string& program,
                   const std::vector<std::string>& args) {
  std::filesystem::create_directories(work);
  const std::filesystem::path out = work / "stdout", err = work / "stderr";
  Outcome r;
  // The child's freopen flushes what the parent's stdout still buffers:
  // flushed here, it is not printed twice.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (freopen(out.c_str(), "w", stdout) == nullptr || freopen(err.c_str(), "w", stderr) == nullptr) _exit(127);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(program.c_str(), argv.data());
    // Reached only when execvp fails; _exit skips the exit handlers and buffers copied from the
    // parent.
    _exit(127);
  }
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
  r.out = readAll(out);
  r.err = readAll(err);
  return r;
}

}  // namespace qxtest
