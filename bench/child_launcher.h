/*
 * Child processes measured one at a time: each is started by a launcher
 * forked first thing, while the benchmark is small (a child's peak resident
 * set counts the pages it shares with the process that forked it, and the
 * benchmark grows as it writes its documents). Requests go down one pipe (a
 * count, then each argument's length and bytes), outcomes up the other. A
 * child's standard output is thrown away.
 */
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qxbench {

/* What one child cost. */
struct ChildOutcome {
  int status = -1;
  long maxrssKB = 0;
  double seconds = 0;     /* elapsed */
  double cpuSeconds = 0;  /* user + system */
};

namespace launcher_detail {

inline double seconds(const timeval& t) { return (double)t.tv_sec + (double)t.tv_usec * 1e-6; }

inline ChildOutcome spawnAndWait(const std::vector<std::string>& args) {
  ChildOutcome out;
  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t pid = fork();
  if (pid < 0) return out;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  rusage usage{};
  if (wait4(pid, &out.status, 0, &usage) != pid) return out;
  clock_gettime(CLOCK_MONOTONIC, &end);
  out.maxrssKB = usage.ru_maxrss;
  out.seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) * 1e-9;
  out.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return out;
}

inline bool readAll(int fd, void* to, size_t n) {
  for (char* p = static_cast<char*>(to); n > 0;) {
    const ssize_t got = read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= (size_t)got;
  }
  return true;
}

inline bool writeAll(int fd, const void* from, size_t n) {
  for (const char* p = static_cast<const char*>(from); n > 0;) {
    const ssize_t put = write(fd, p, n);
    if (put <= 0) return false;
    p += put;
    n -= (size_t)put;
  }
  return true;
}

struct Pipes {
  int request = -1;
  int reply = -1;
};

inline Pipes& pipes() {
  static Pipes p;
  return p;
}

[[noreturn]] inline void serveLaunches(int requests, int replies) {
  for (;;) {
    uint32_t count = 0;
    if (!readAll(requests, &count, sizeof count)) _exit(0);
    std::vector<std::string> args(count);
    for (std::string& a : args) {
      uint32_t length = 0;
      if (!readAll(requests, &length, sizeof length)) _exit(1);
      a.resize(length);
      if (length && !readAll(requests, a.data(), length)) _exit(1);
    }
    const ChildOutcome out = spawnAndWait(args);
    if (!writeAll(replies, &out, sizeof out)) _exit(1);
  }
}

}  // namespace launcher_detail

/* Forks the launcher; call it before the benchmark grows. */
inline bool startLauncher() {
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(down[1]);
    close(up[0]);
    launcher_detail::serveLaunches(down[0], up[1]);
  }
  close(down[0]);
  close(up[1]);
  launcher_detail::pipes().request = down[1];
  launcher_detail::pipes().reply = up[0];
  return true;
}

/* Runs the program (args[0], a path) with the arguments through the
 * launcher; status -1 when it could not be asked. */
inline ChildOutcome runChild(const std::vector<std::string>& args) {
  using namespace launcher_detail;
  ChildOutcome out;
  const uint32_t count = (uint32_t)args.size();
  bool sent = writeAll(pipes().request, &count, sizeof count);
  for (const std::string& a : args) {
    const uint32_t length = (uint32_t)a.size();
    sent = sent && writeAll(pipes().request, &length, sizeof length) && writeAll(pipes().request, a.data(), a.size());
  }
  if (!sent || !readAll(pipes().reply, &out, sizeof out)) out.status = -1;
  return out;
}

}  // namespace qxbench
