/*
 * Test support: a scratch data directory per test program, notes.ini writing
 * and log capture.
 */
#pragma once

#include <string>
#include <vector>

namespace qxtest {

/* Points the stand-in at a fresh directory under /dev/shm, or under /tmp
 * when that has little room, and silences the standard-error copy of log
 * lines. The directory of the call before is removed at once, the last one
 * at exit. */
void useScratchDataDirectory();
/* Takes the data directory QX_DATA_DIRECTORY names (a parent process's
 * scratch directory), without removing it at exit. */
void useInheritedDataDirectory();
/* Points TMPDIR, TEMP and TMP at a directory of this process's own, named
 * as the scratch directories are (qxtest-<session id>-tmp-...) and removed
 * at exit with whatever the tests and the programs they start left in it. */
void useScratchTemporaryDirectory();
/* Puts /usr/bin first in PATH when it holds python3: the checkers' modules
 * (lxml, html5lib, icalendar, PIL...) are the distribution's packages that
 * scripts/setup installs, and so are tidy, mu and epubcheck. A version
 * manager's python3 earlier in PATH has none of those modules, and its
 * start-up shim costs about a second of processor time per call. */
void preferInstalledCheckers();
/* The scratch data directory. */
std::string dataDir();
/* prefix, this process's id and the running test's name: a name of scratch
 * files no other shard of the same program running beside it uses. */
std::string testTag(const std::string& prefix);
/* Replaces notes.ini with these lines. */
void writeNotesIni(const std::vector<std::string>& lines);
/* Read ("syscr:") or write ("syscw:") calls this thread has made so far,
 * as the kernel counts them; -1 where it does not. */
long long ioCallsOfThisThread(const std::string& counter);

/* Collects log lines while it lives. */
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  const std::vector<std::string>& lines() const { return lines_; }
  bool contains(const std::string& text) const;

 private:
  std::vector<std::string> lines_;
};

}  // namespace qxtest
