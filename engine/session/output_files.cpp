/*
 * Files the exports write under an output folder (output_files.h).
 *
 * O_NOFOLLOW guards only the last name of a path: the folders are walked
 * with openat from the output folder, each with O_DIRECTORY | O_NOFOLLOW,
 * and the file is removed and made relative to the last of them, so no
 * name of the path below the output folder is ever resolved through a link.
 */
#include "engine/session/output_files.h"
#include "engine/session/scratch_names.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/addin.h"
#include "qxplenimar/lsxsessi.h"

namespace {

/* The names of the path below root, when it lies below root. */
bool namesBelow(const char* root, const char* path, std::vector<std::string>* names) {
  if (root == nullptr || root[0] == '\0' || path == nullptr) return false;
  std::string r = root;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  const std::string p = path;
  if (p.compare(0, r.size(), r) != 0) return false;
  if (r != "/" && (p.size() <= r.size() || p[r.size()] != '/')) return false;
  size_t at = r.size();
  while (at < p.size()) {
    while (at < p.size() && p[at] == '/') ++at;
    const size_t end = p.find('/', at);
    const std::string name = p.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!name.empty() && name != ".") names->push_back(name);
    if (end == std::string::npos) break;
    at = end;
  }
  // A path ending in '/' names a folder: every name is a folder's.
  if (!names->empty() && p.back() == '/') names->push_back("");
  return !names->empty();
}

/* Opens the folder name of the folder at, without following a link; makes
 * it when missing and make is set. -1 with errno set. */
int openFolder(int at, const std::string& name, bool make) {
  if (name == "..") {
    errno = EACCES;  // would leave the output folder
    return -1;
  }
  int fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && make) {
    if (mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
    fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  return fd;
}

/* The folder of the file's last name, walked from root; the file's own
 * folder as given when the path does not lie below root. -1 with errno;
 * *failed names the folder that failed. */
int fileFolder(const char* root, const char* path, std::string* last, std::string* failed) {
  std::vector<std::string> names;
  if (!namesBelow(root, path, &names)) {
    const char* slash = strrchr(path, '/');
    *last = slash != nullptr ? slash + 1 : path;
    const std::string folder = slash == nullptr ? "." : slash == path ? "/" : std::string(path, slash - path);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) *failed = folder;
    return fd;
  }
  int fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *failed = root;
    return -1;
  }
  std::string walked = root;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    walked += "/" + names[i];
    const int next = openFolder(fd, names[i], true);
    const int saved = errno;
    close(fd);
    if (next < 0) {
      *failed = walked;
      errno = saved;
      return -1;
    }
    fd = next;
  }
  *last = names.back();
  return fd;
}

}  // namespace

int CreateOutputFile(const char* root, const char* path, mode_t mode) {
  if (path == nullptr || path[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  std::string name, failed;
  const int folder = fileFolder(root, path, &name, &failed);
  if (folder < 0) return -1;
  if (name.empty() || name == "." || name == "..") {
    close(folder);
    errno = EISDIR;
    return -1;
  }
  // Only a file or a link goes: a folder, device or pipe at the name stays
  // and the file is not made.
  bool nameFree = false;
  struct stat there {};
  if (fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
    nameFree = errno == ENOENT;
  } else if (S_ISREG(there.st_mode) || S_ISLNK(there.st_mode)) {
    nameFree = unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
  } else {
    errno = S_ISDIR(there.st_mode) ? EISDIR : EEXIST;
  }
  const int fd =
      nameFree ? openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode) : -1;
  const int saved = errno;
  close(folder);
  errno = saved;
  return fd;
}

FILE* CreateOutputStream(const char* root, const char* path, mode_t mode) {
  const int fd = CreateOutputFile(root, path, mode);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) close(fd);
  return file;
}

int OutputFoldersSafe(const char* root, const char* path) {
  std::vector<std::string> names;
  if (!namesBelow(root, path, &names)) return 1;
  std::string name, failed;
  const int fd = fileFolder(root, path, &name, &failed);
  if (fd >= 0) {
    close(fd);
    return 1;
  }
  const int error = errno;
  if (error == ELOOP || error == ENOTDIR) {
    AddInLogMessageText("Not writing '%s': the folder '%s' is a symbolic link or not a folder", NOERROR, path,
                        failed.c_str());
  } else {
    AddInLogMessageText("Not writing '%s': the folder '%s' cannot be opened or made (error %d)", NOERROR, path,
                        failed.c_str(), error);
  }
  return 0;
}

int OutputFolderSafe(const char* folder) {
  if (folder == nullptr || folder[0] == '\0') return 1;
  std::string f = folder;
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  const size_t slash = f.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : f.substr(0, slash);
  const std::string name = slash == std::string::npos ? f : f.substr(slash + 1);
  return OutputFoldersSafe(parent.c_str(), (parent + "/" + name + "/").c_str());
}

namespace {

/* The path a symbolic link at path leads to, followed link by link (a
 * relative link read from its own folder); path itself when it is no link.
 * A link that leads nowhere gives the path it names, where the file is made. */
std::string followedPath(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::vector<char> text(PATH_MAX + 1);
    const ssize_t n = readlink(path.c_str(), text.data(), PATH_MAX);
    if (n <= 0) return path;
    std::string next(text.data(), static_cast<size_t>(n));
    if (next[0] != '/') {
      const size_t slash = path.find_last_of('/');
      if (slash != std::string::npos) next = path.substr(0, slash + 1) + next;
    }
    path = next;
  }
  return path;
}

std::atomic<unsigned> targetSerial{0};

}  // namespace

int OpenOutputTarget(const char* path, OutputTarget* target) {
  *target = OutputTarget();
  if (path == nullptr || path[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  struct stat there {};
  const bool exists = stat(path, &there) == 0;
  if (exists && S_ISDIR(there.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  if (exists && !S_ISREG(there.st_mode)) {
    target->fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    target->path = path;
    return target->fd < 0 ? -1 : 0;
  }
  target->path = followedPath(path);
  // Made with O_EXCL under a name of this process's own, so the umask gives
  // the mode without touching the process-wide mask.
  for (int tries = 0; tries < 100 && target->fd < 0; ++tries) {
    char suffix[64];
    snprintf(suffix, sizeof suffix, ".qx-%ld-%u", static_cast<long>(getpid()), targetSerial.fetch_add(1));
    target->temp = target->path + suffix;
    target->fd = open(target->temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (target->fd < 0 && errno != EEXIST) break;
  }
  if (target->fd < 0) {
    target->temp.clear();
    return -1;
  }
  if (exists && fchmod(target->fd, there.st_mode & 07777) != 0) {
    const int saved = errno;
    close(target->fd);
    unlink(target->temp.c_str());
    *target = OutputTarget();
    errno = saved;
    return -1;
  }
  return 0;
}

namespace {

/* An unnamed file of the engine's temporary folder (its name removed as
 * soon as it is made, so nothing is left there whatever happens): -1 with
 * errno set. */
int unnamedTemporaryFile() {
  std::string folder = temp_directory[0] != '\0' ? temp_directory : "";
  if (folder.empty()) {
    const char* env = getenv("TMPDIR");
    folder = env != nullptr && env[0] != '\0' ? env : "/tmp";
  }
  if (folder.back() != '/') folder += '/';
  std::string name = ScratchPattern(folder.c_str(), "qxspool");
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

/* Copies the whole of from (read from its start) into to: false at an
 * error. */
bool copyAll(int from, int to) {
  if (lseek(from, 0, SEEK_SET) != 0) return false;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t got = read(from, buffer.data(), buffer.size());
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t at = 0; at < got;) {
      const ssize_t put = write(to, buffer.data() + at, static_cast<size_t>(got - at));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      at += put;
    }
  }
}

}  // namespace

int OpenSeekableOutputTarget(const char* path, OutputTarget* target) {
  if (OpenOutputTarget(path, target) != 0) return -1;
  if (!target->temp.empty() || lseek(target->fd, 0, SEEK_CUR) >= 0) return 0;
  const int spool = unnamedTemporaryFile();
  const int again = spool >= 0 ? dup(spool) : -1;
  if (again < 0) {
    const int saved = errno;
    if (spool >= 0) close(spool);
    close(target->fd);
    *target = OutputTarget();
    errno = saved;
    return -1;
  }
  fcntl(again, F_SETFD, FD_CLOEXEC);
  target->place = target->fd;
  target->fd = spool;
  target->spool = again;
  return 0;
}

FILE* OpenOutputTargetStream(const char* path, OutputTarget* target) {
  if (OpenOutputTarget(path, target) != 0) return nullptr;
  FILE* file = fdopen(target->fd, "wb");
  if (file == nullptr) {
    const int saved = errno;
    close(target->fd);
    target->fd = -1;
    FinishOutputTarget(target, false);
    errno = saved;
  }
  return file;
}

FILE* OpenSpooledOutputStream(int place, OutputTarget* target) {
  *target = OutputTarget();
  const int spool = unnamedTemporaryFile();
  const int again = spool >= 0 ? dup(spool) : -1;
  const int to = again >= 0 ? fcntl(place, F_DUPFD_CLOEXEC, 0) : -1;
  FILE* file = to >= 0 ? fdopen(spool, "wb") : nullptr;
  if (file == nullptr) {
    const int saved = errno;
    if (spool >= 0) close(spool);
    if (again >= 0) close(again);
    if (to >= 0) close(to);
    errno = saved;
    return nullptr;
  }
  fcntl(again, F_SETFD, FD_CLOEXEC);
  target->fd = spool;
  target->spool = again;
  target->place = to;
  target->path = "standard output";
  return file;
}

int FinishOutputTarget(OutputTarget* target, bool keep) {
  target->fd = -1;
  if (target->place >= 0) {
    bool copied = !keep || copyAll(target->spool, target->place);
    int error = copied ? 0 : errno;
    close(target->spool);
    if (close(target->place) != 0 && keep && copied) {
      copied = false;
      error = errno;
    }
    target->spool = target->place = -1;
    if (copied) return 0;
    errno = error;
    return -1;
  }
  if (target->temp.empty()) return 0;
  const std::string temp = target->temp;
  target->temp.clear();
  if (keep && rename(temp.c_str(), target->path.c_str()) == 0) return 0;
  const int saved = errno;
  unlink(temp.c_str());
  errno = saved;
  return keep ? -1 : 0;
}

namespace {

/* Removes one entry of a walk, folders after what is in them; the walk
 * goes on past an entry that will not go. */
int removeEntry(const char* path, const struct stat*, int kind, struct FTW*) {
  if (kind == FTW_DP)
    rmdir(path);
  else
    unlink(path);
  return 0;
}

}  // namespace

int RemoveFolderTree(const char* path) {
  if (path == nullptr || path[0] == '\0') return -1;
  struct stat there {};
  if (lstat(path, &there) != 0) return errno == ENOENT ? 0 : -1;
  if (!S_ISDIR(there.st_mode)) return unlink(path);
  nftw(path, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  return lstat(path, &there) == 0 ? -1 : 0;
}

void RemoveLinkAt(const char* path) {
  struct stat st;
  if (path != nullptr && lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) unlink(path);
}
