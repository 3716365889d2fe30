#include "support/output_checkers.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace qxtest {

bool outputCheckersRun() {
  const char* skip = std::getenv("QX_SKIP_OUTPUT_CHECKERS");
  return skip == nullptr || *skip == '\0' || std::string(skip) == "0";
}

namespace {

/* The full path of a program found on PATH, "" when there is none. */
std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  size_t from = 0;
  while (from <= dirs.size()) {
    size_t end = dirs.find(':', from);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = (end > from ? dirs.substr(from, end - from) : ".") + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    from = end + 1;
  }
  return std::string();
}

/* The test program's epubcheck process: books go to it a path a line over
 * a socket (its standard input and output; a write to a process that has
 * ended gives an error, not a signal), each verdict ends in a line of a
 * NUL byte, "status " and the exit status. */
class BookChecker {
 public:
  ~BookChecker() {
    // The end of its input ends it; waiting leaves no process behind. A
    // child the test program forked leaves it alone.
    if (getpid() != owner_) return;
    if (socket_ >= 0) {
      shutdown(socket_, SHUT_WR);
      close(socket_);
    }
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  Outcome check(const std::filesystem::path& book) {
    std::lock_guard<std::mutex> hold(lock_);
    Outcome o;
    const std::string path = std::filesystem::absolute(book).string();
    if (path.find('\n') != std::string::npos) {
      o.err = "a book path with a line break: " + path;
      return o;
    }
    if (socket_ < 0 && !start(&o.err)) return o;
    const std::string line = path + "\n";
    for (size_t sent = 0; sent < line.size();) {
      const ssize_t n = send(socket_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return ended(std::move(o));
      sent += static_cast<size_t>(n);
    }
    static const std::string kMark("\n\0status ", 9);
    for (;;) {
      const size_t mark = pending_.find(kMark);
      const size_t close = mark == std::string::npos ? mark : pending_.find('\n', mark + kMark.size());
      if (close != std::string::npos) {
        o.out = pending_.substr(0, mark);
        o.code = atoi(pending_.c_str() + mark + kMark.size());
        pending_.erase(0, close + 1);
        return o;
      }
      char chunk[8192];
      const ssize_t n = recv(socket_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return ended(std::move(o));
      pending_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  bool start(std::string* why) {
    const std::string jar = onPath("epubcheck");
    const std::string java = onPath("java");
    if (jar.empty() || java.empty()) {
      *why = "no epubcheck or java on PATH";
      return false;
    }
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      *why = std::string("socketpair: ") + strerror(errno);
      return false;
    }
    // Its start-up (reading its schemas) is nearly all of a book's time;
    // the quick compiler alone and one garbage collector thread take about
    // two thirds off its processor time, and it checks the same.
    std::vector<std::string> args = {java, "-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC", "-cp", jar,
                                     QX_EPUBCHECK_BOOKS_SOURCE};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      // Its messages of its own (a failed start) come with the reports.
      dup2(ends[1], 0);
      dup2(ends[1], 1);
      dup2(ends[1], 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(ends[1]);
    if (pid < 0) {
      *why = std::string("fork: ") + strerror(errno);
      close(ends[0]);
      return false;
    }
    pid_ = pid;
    owner_ = getpid();
    socket_ = ends[0];
    return true;
  }

  /* The process ended before its verdict: what it said last is the why. */
  Outcome ended(Outcome o) {
    o.code = -1;
    o.err = "the epubcheck process ended: " + pending_;
    pending_.clear();
    close(socket_);
    socket_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return o;
  }

  std::mutex lock_;
  pid_t pid_ = -1;
  pid_t owner_ = -1;
  int socket_ = -1;
  std::string pending_;
};

}  // namespace

Outcome epubcheck(const std::filesystem::path& book) {
  static BookChecker checker;
  return checker.check(book);
}

}  // namespace qxtest
