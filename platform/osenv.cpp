/*
 * notes.ini, the data directory and network paths (see osenv.h).
 */
#include "platform/standin/osenv.h"

#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace qxp {

std::string dataDirectory() {
  const char* named = getenv(QX_DATA_DIRECTORY_VARIABLE);
  std::string dir;
  if (named && *named) {
    dir = named;
  } else {
    const char* home = getenv("HOME");
    dir = (home && *home) ? std::string(home) + "/.qxplenimar/data" : std::string("./qxdata");
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string notesIniPath() { return dataDirectory() + "/notes.ini"; }

}  // namespace qxp

namespace {

bool sameKey(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

/* The settings of notes.ini as last read: the Key=Value pairs in file
 * order, and what identifies the file's content (path, inode, size and
 * modification time). The file is read again only when one of these
 * changed, so a renderer that refreshes its debug level at every call does
 * not open the file each time. Lookups may come from several threads.
 *
 * A renderer asks for a dozen keys per page, and a stat of the file for
 * each was a tenth of an export's time. So the data directory and the file
 * are watched (inotify): the kernel queues an event inside the writer's own
 * call, before it returns, and a lookup that finds no event queued knows
 * the file is as last read without looking at it. Where a watch cannot be
 * had or tells nothing reliable (no directory, a linked notes.ini, a
 * network or user-space file system, the watch limit reached), every
 * lookup looks at the file as before. */
struct Watch {
  int fd = -1;
  std::string directory;  // watched for notes.ini made, replaced or removed
  int directoryWatch = -1;
  int fileWatch = -1;     // the file read last, for writes through any name
  bool fresh = false;     // no event since the file was last looked at
};

struct Settings {
  std::mutex lock;
  std::string path;
  ino_t inode = 0;
  off_t size = -1;
  struct timespec modified = {};
  std::vector<std::pair<std::string, std::string>> pairs;
  bool absent = false;  // the last look found no file
  Watch watch;
};

Settings& settings() {
  static Settings s;
  return s;
}

bool sameStamp(const Settings& s, const std::string& path, const struct stat& info) {
  return s.path == path && s.inode == info.st_ino && s.size == info.st_size &&
         s.modified.tv_sec == info.st_mtim.tv_sec && s.modified.tv_nsec == info.st_mtim.tv_nsec;
}

/* UTF-16 text (without its byte order mark) as UTF-8; a lone surrogate
 * becomes '?'. */
std::string utf16ToUtf8(const std::string& bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size() / 2);
  auto unit = [&](size_t i) -> unsigned {
    const unsigned a = (unsigned char)bytes[i], b = (unsigned char)bytes[i + 1];
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    unsigned c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = '?';
    }
    if (c < 0x80) {
      out += (char)c;
    } else if (c < 0x800) {
      out += (char)(0xC0 | c >> 6);
      out += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += (char)(0xE0 | c >> 12);
      out += (char)(0x80 | (c >> 6 & 0x3F));
      out += (char)(0x80 | (c & 0x3F));
    } else {
      out += (char)(0xF0 | c >> 18);
      out += (char)(0x80 | (c >> 12 & 0x3F));
      out += (char)(0x80 | (c >> 6 & 0x3F));
      out += (char)(0x80 | (c & 0x3F));
    }
  }
  return out;
}

/* The file's text as 8-bit text: an editor may have saved it in UTF-16
 * (with its byte order mark) or with a UTF-8 mark, and settings are read
 * the same from each. */
std::string settingsText(std::string bytes) {
  if (bytes.size() >= 2 && (unsigned char)bytes[0] == 0xFF && (unsigned char)bytes[1] == 0xFE)
    return utf16ToUtf8(bytes.substr(2), false);
  if (bytes.size() >= 2 && (unsigned char)bytes[0] == 0xFE && (unsigned char)bytes[1] == 0xFF)
    return utf16ToUtf8(bytes.substr(2), true);
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  return bytes;
}

void reload(Settings& s, const std::string& path, const struct stat& info) {
  s.pairs.clear();
  s.path.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string text = settingsText(std::move(bytes));
  // Lines end in LF, CR LF or a lone CR (as an old editor writes them).
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end;
    if (at < text.size() && text[at] == '\r') ++at;
    if (at < text.size() && text[at] == '\n') ++at;
    size_t eq = line.find('=');
    if (eq == std::string::npos || line[0] == '[') continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    size_t start = key.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    key.erase(0, start);
    s.pairs.emplace_back(key, line.substr(eq + 1));
  }
  s.path = path;
  s.inode = info.st_ino;
  s.size = info.st_size;
  s.modified = info.st_mtim;
}

/* Set in a forked child: the watch it inherited is its parent's, whose
 * events it must not take; it makes one of its own. */
std::atomic<bool> forked{false};

void noteFork() { forked.store(true, std::memory_order_relaxed); }

void closeWatch(Watch& w) {
  if (w.fd >= 0) close(w.fd);
  w = Watch{};
}

/* A file system whose changes may not reach this machine's watches. */
bool remoteFileSystem(const std::string& directory) {
  struct statfs fs;
  if (statfs(directory.c_str(), &fs) != 0) return true;
  switch ((unsigned long)fs.f_type) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE
    case 0x00C36400:  // Ceph
    case 0x01021997:  // 9p
    case 0x5346414F:  // AFS
      return true;
    default:
      return false;
  }
}

/* Watches the directory of path (made again after a fork or for another
 * path); false when it cannot be watched. */
bool watchDirectory(Watch& w, const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  static const bool registered = pthread_atfork(nullptr, nullptr, noteFork) == 0;
  if (!registered) return false;
  if (forked.exchange(false, std::memory_order_relaxed)) closeWatch(w);
  if (w.fd >= 0 && w.directory == directory) return true;
  closeWatch(w);
  if (remoteFileSystem(directory)) return false;
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return false;
  // Names made, removed and moved only: notes.ini's own writes reach the
  // file's watch, and the databases beside it, written all the time, would
  // fill the queue with events that each lookup reads and passes over.
  const uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  const int wd = inotify_add_watch(fd, directory.c_str(), mask);
  if (wd < 0) {
    close(fd);
    return false;
  }
  w.fd = fd;
  w.directoryWatch = wd;
  w.directory = directory;
  return true;
}

/* Takes every queued event; false when one may concern notes.ini (or the
 * queue overflowed), which must then be looked at again. A directory
 * removed or moved away ends the watch (*lost): it tells nothing more. */
bool drainEvents(Watch& w, bool* lost) {
  bool unchanged = true;
  alignas(struct inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = read(w.fd, buffer, sizeof buffer);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) unchanged = false, *lost = true;
      return unchanged;
    }
    for (ssize_t at = 0; at < n;) {
      struct inotify_event event;
      memcpy(&event, buffer + at, sizeof event);
      const char* eventName = buffer + at + sizeof event;
      // Anything but another file of the directory counts.
      const bool other = event.len != 0 && strcmp(eventName, "notes.ini") != 0 && event.wd != w.fileWatch;
      if (!other) unchanged = false;
      if (event.wd == w.directoryWatch && (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0)
        *lost = true;
      at += (ssize_t)(sizeof event + event.len);
    }
  }
}

/* The SettingsSnapshots open on this thread, and whether a lookup inside
 * them has looked at the file. */
thread_local int tSnapshotDepth = 0;
thread_local bool tSnapshotLooked = false;

std::optional<std::string> valueOf(const Settings& s, const char* name) {
  if (s.absent) return std::nullopt;
  for (const auto& pair : s.pairs)
    if (sameKey(pair.first, name)) return pair.second;
  return std::nullopt;
}

/* The value of a key as stored, or nothing when the key is absent. */
std::optional<std::string> lookup(const char* name) {
  if (name == nullptr || *name == '\0') return std::nullopt;
  Settings& s = settings();
  if (tSnapshotDepth > 0 && tSnapshotLooked) {
    std::lock_guard<std::mutex> guard(s.lock);
    return valueOf(s, name);
  }
  const std::string path = qxp::notesIniPath();
  std::lock_guard<std::mutex> guard(s.lock);
  if (tSnapshotDepth > 0) tSnapshotLooked = true;
  Watch& w = s.watch;
  bool watched = watchDirectory(w, path);
  bool lost = false;
  if (watched && !drainEvents(w, &lost)) w.fresh = false;
  if (lost) {
    closeWatch(w);
    watched = watchDirectory(w, path);
  }
  if (!watched || s.path != path) w.fresh = false;
  if (!w.fresh) {
    // The watches stand before the file is looked at: a change after the
    // look is an event for the next lookup. (A watch is never taken off:
    // that queues an event of its own. Watching the same file again gives
    // the same watch.)
    struct stat link;
    const bool plain = lstat(path.c_str(), &link) == 0 && S_ISREG(link.st_mode) && link.st_nlink == 1;
    w.fileWatch = -1;
    if (watched && plain)
      w.fileWatch = inotify_add_watch(w.fd, path.c_str(), IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF |
                                                              IN_MOVE_SELF | IN_DONT_FOLLOW);
    struct stat info;
    s.absent = stat(path.c_str(), &info) != 0;
    if (s.absent) {
      s.pairs.clear();
      s.path = path;
      s.inode = 0;
      s.size = -1;
    } else if (!sameStamp(s, path, info)) {
      reload(s, path, info);
    }
    // Trusted until the next event when nothing else can change the file
    // unseen: no file at all, or a plain file of one name, watched.
    w.fresh = watched && (s.absent || (plain && w.fileWatch >= 0));
  }
  return valueOf(s, name);
}

}  // namespace

namespace qxp {

SettingsSnapshot::SettingsSnapshot() {
  if (tSnapshotDepth++ == 0) tSnapshotLooked = false;
}

SettingsSnapshot::~SettingsSnapshot() { --tSnapshotDepth; }

}  // namespace qxp

BOOL OSGetEnvironmentString(const char* name, char* retValue, WORD bufferLength) {
  auto value = lookup(name);
  if (retValue && bufferLength > 0) {
    size_t n = value ? value->size() : 0;
    if (n > (size_t)bufferLength - 1) n = (size_t)bufferLength - 1;
    if (n) memcpy(retValue, value->data(), n);
    retValue[n] = '\0';
  }
  return value ? TRUE : FALSE;
}

long OSGetEnvironmentLong(const char* name) {
  auto value = lookup(name);
  if (!value) return 0;
  return strtol(value->c_str(), nullptr, 10);
}

WORD OSGetDataDirectory(char* retPathName) {
  std::string dir = qxp::dataDirectory();
  struct stat info;
  if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) dir.clear();  // no data directory: no text
  if (dir.size() > MAXPATH - 1) dir.resize(MAXPATH - 1);
  if (retPathName) memcpy(retPathName, dir.c_str(), dir.size() + 1);
  return (WORD)dir.size();
}

STATUS OSPathNetConstruct(const char* portName, const char* serverName, const char* fileName, char* retPathName) {
  if (retPathName == nullptr || fileName == nullptr) return ERR_BAD_ARGUMENT;
  std::string path;
  if (serverName && *serverName) path = std::string(serverName) + "!!";
  path += fileName;
  if (path.size() > MAXPATH) {
    retPathName[0] = '\0';
    return ERR_TOO_BIG;
  }
  memcpy(retPathName, path.c_str(), path.size() + 1);
  return NOERROR;
}

STATUS OSPathNetParse(const char* pathName, char* retPortName, char* retServerName, char* retFileName) {
  if (pathName == nullptr) return ERR_BAD_ARGUMENT;
  std::string path = pathName, port, server, file;
  size_t first = path.find("!!");
  if (first == std::string::npos) {
    file = path;
  } else {
    size_t second = path.find("!!", first + 2);
    if (second == std::string::npos) {
      server = path.substr(0, first);
      file = path.substr(first + 2);
    } else {
      port = path.substr(0, first);
      server = path.substr(first + 2, second - first - 2);
      file = path.substr(second + 2);
    }
  }
  if (port.size() > MAXPATH || server.size() > MAXPATH || file.size() > MAXPATH) return ERR_TOO_BIG;
  if (retPortName) memcpy(retPortName, port.c_str(), port.size() + 1);
  if (retServerName) memcpy(retServerName, server.c_str(), server.size() + 1);
  if (retFileName) memcpy(retFileName, file.c_str(), file.size() + 1);
  return NOERROR;
}
