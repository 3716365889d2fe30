#include "support/command_run.h"

#include <sys/wait.h>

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
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = readAll(out);
  r.err = readAll(err);
  return r;
}

}  // namespace qxtest
