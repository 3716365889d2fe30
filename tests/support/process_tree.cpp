#include "support/process_tree.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/standin/addin_task.h"

namespace qxtest {

namespace {

/* The parent of a process from its stat line, -1 when it cannot be read. */
int parentOf(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  // The name in parentheses may hold blanks: the fields follow its last ')'.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  int parent = -1;
  rest >> state >> parent;
  // A child that has ended and waits to be reaped is not live.
  return state == "Z" ? -1 : parent;
}

}  // namespace

std::vector<int> childProcesses(int pid) {
  std::vector<int> children;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long id = strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0') continue;
    if (parentOf(static_cast<int>(id)) == pid) children.push_back(static_cast<int>(id));
  }
  closedir(proc);
  return children;
}

std::string commandLine(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  for (char& c : bytes)
    if (c == '\0') c = ' ';
  return bytes;
}

std::string executable(int pid) {
  char path[4096];
  const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

void stopProcessTree(int pid) {
  std::vector<int> all = childProcesses(pid);
  all.push_back(pid);
  for (int p : all) {
    FILE* f = fopen(qxp::stopRequestPath(p).c_str(), "w");
    if (f != nullptr) fclose(f);
  }
}

}  // namespace qxtest
