/*
 * notes.ini, the data directory and network paths (see osenv.h).
 */
#include "platform/osenv.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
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
 * not open the file each time. Lookups may come from several threads. */
struct Settings {
  std::mutex lock;
  std::string path;
  ino_t inode = 0;
  off_t size = -1;
  struct timespec modified = {};
  std::vector<std::pair<std::string, std::string>> pairs;
};

Settings& settings() {
  static Settings s;
  return s;
}

bool sameStamp(const Settings& s, const std::string& path, const struct stat& info) {
  return s.path == path && s.inode == info.st_ino && s.size == info.st_size &&
         s.modified.tv_sec == info.st_mtim.tv_sec && s.modified.tv_nsec == info.st_mtim.tv_nsec;
}

void reload(Settings& s, const std::string& path, const struct stat& info) {
  s.pairs.clear();
  s.path.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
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

/* The value of a key as stored, or nothing when the key is absent. */
std::optional<std::string> lookup(const char* name) {
  if (name == nullptr || *name == '\0') return std::nullopt;
  const std::string path = qxp::notesIniPath();
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  Settings& s = settings();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!sameStamp(s, path, info)) reload(s, path, info);
  for (const auto& pair : s.pairs)
    if (sameKey(pair.first, name)) return pair.second;
  return std::nullopt;
}

}  // namespace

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
