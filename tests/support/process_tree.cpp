#include "support/process_tree.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/standin/addin_task.h"

namespace qxtest {

namespace {

/* The parent of a process from its stat line, -1 when it cannot be read.
   A process that ends while it is read gives a read error (ESRCH), which a
   stream would throw: the C file calls take it as a process that is gone. */
int parentOf(int pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* stat = fopen(path.c_str(), "r");
  if (stat == nullptr) return -1;
  char line[1024];
  const bool read = fgets(line, sizeof line, stat) != nullptr;
  fclose(stat);
  if (!read) return -1;
  // The name in parentheses may hold blanks: the fields follow its last ')'.
  const char* close = strrchr(line, ')');
  if (close == nullptr) return -1;
  char state = '\0';
  int parent = -1;
  if (sscanf(close + 1, " %c %d", &state, &parent) != 2) return -1;
  // A child that has ended and waits to be reaped is not live.
  return state == 'Z' ? -1 : parent;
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
  // Read with the C calls for the same reason as the stat line: a process
  // that ends mid-read gives what was read so far.
  const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  std::string bytes;
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  char chunk[4096];
  size_t n = 0;
  while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, n);
  fclose(file);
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
