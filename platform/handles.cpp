/*
 * The stand-in's handle table (see handles.h).
 */
#include "platform/handles.h"

#include <mutex>
#include <unordered_map>

namespace qxp {
namespace {

struct Entry {
  HandleKind kind;
  std::shared_ptr<void> object;
};

struct Table {
  std::mutex mutex;
  std::unordered_map<DWORD, Entry> entries;
  DWORD next = 1;
};

Table& table() {
  static Table* t = new Table;  // never destroyed: handles may be freed during exit
  return *t;
}

}  // namespace

DWORD registerHandle(HandleKind kind, std::shared_ptr<void> object) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  DWORD id;
  do {
    id = t.next++;
    if (t.next == 0) t.next = 1;
  } while (id == 0 || t.entries.count(id));
  t.entries.emplace(id, Entry{kind, std::move(object)});
  return id;
}

std::shared_ptr<void> lookupHandle(DWORD id, HandleKind kind) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.entries.find(id);
  if (it == t.entries.end() || it->second.kind != kind) return nullptr;
  return it->second.object;
}

STATUS releaseHandle(DWORD id, HandleKind kind) {
  std::shared_ptr<void> doomed;  // destroyed after the lock is dropped
  Table& t = table();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.entries.find(id);
    if (it == t.entries.end() || it->second.kind != kind) return ERR_BAD_HANDLE;
    doomed = std::move(it->second.object);
    t.entries.erase(it);
  }
  return NOERROR;
}

HandleKind handleKind(DWORD id) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.entries.find(id);
  return it == t.entries.end() ? HandleKind::None : it->second.kind;
}

size_t liveHandleCount(HandleKind kind) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  size_t n = 0;
  for (const auto& [id, e] : t.entries)
    if (e.kind == kind) ++n;
  return n;
}

}  // namespace qxp
