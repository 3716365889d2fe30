/*
 * The stand-in's handle table (see handles.h).
 */
#include "platform/standin/handles.h"

#include <mutex>
#include <vector>

namespace qxp {
namespace {

struct Entry {
  DWORD id = 0;  // 0: a free slot
  HandleKind kind = HandleKind::None;
  std::shared_ptr<void> object;
};

/* Live ids in open addressing: registering or releasing one allocates
 * nothing (an opened note registers a block for each of its items). Ids are
 * spread over the slots by a multiplicative hash, so that the consecutive
 * ids of one note do not make one long run. At most half the slots are
 * taken; a release moves later entries of its run back, so lookups never
 * step over holes. */
struct Table {
  std::mutex mutex;
  std::vector<Entry> slots = std::vector<Entry>(size_t{1} << kFirstBits);
  int shift = 32 - kFirstBits;
  size_t live = 0;
  DWORD next = 1;

  static constexpr int kFirstBits = 10;

  size_t mask() const { return slots.size() - 1; }
  size_t home(DWORD id) const { return static_cast<DWORD>(id * 2654435769u) >> shift; }

  Entry* find(DWORD id) {
    if (id == 0) return nullptr;
    for (size_t at = home(id);; at = (at + 1) & mask()) {
      Entry& e = slots[at];
      if (e.id == id) return &e;
      if (e.id == 0) return nullptr;
    }
  }

  void insert(Entry&& entry) {
    size_t at = home(entry.id);
    while (slots[at].id != 0) at = (at + 1) & mask();
    slots[at] = std::move(entry);
  }

  void add(DWORD id, HandleKind kind, std::shared_ptr<void>&& object) {
    if (2 * (live + 1) > slots.size()) {
      std::vector<Entry> old(slots.size() * 2);
      old.swap(slots);
      --shift;
      for (Entry& e : old)
        if (e.id != 0) insert(std::move(e));
    }
    insert(Entry{id, kind, std::move(object)});
    ++live;
  }

  /* Empties the slot of e, keeping every later entry of its run reachable. */
  void remove(Entry* e) {
    size_t hole = static_cast<size_t>(e - slots.data());
    slots[hole] = Entry();
    --live;
    for (size_t at = (hole + 1) & mask(); slots[at].id != 0; at = (at + 1) & mask()) {
      const size_t home = this->home(slots[at].id);
      // The entry may fill the hole when its home does not lie after the
      // hole on the way round to it.
      const bool homeBetween = hole <= at ? (home > hole && home <= at) : (home > hole || home <= at);
      if (homeBetween) continue;
      slots[hole] = std::move(slots[at]);
      slots[at] = Entry();
      hole = at;
    }
  }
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
  } while (id == 0 || t.find(id) != nullptr);
  t.add(id, kind, std::move(object));
  return id;
}

std::shared_ptr<void> lookupHandle(DWORD id, HandleKind kind) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  const Entry* e = t.find(id);
  if (e == nullptr || e->kind != kind) return nullptr;
  return e->object;
}

STATUS releaseHandle(DWORD id, HandleKind kind) {
  std::shared_ptr<void> doomed;  // destroyed after the lock is dropped
  Table& t = table();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    Entry* e = t.find(id);
    if (e == nullptr || e->kind != kind) return ERR_BAD_HANDLE;
    doomed = std::move(e->object);
    t.remove(e);
  }
  return NOERROR;
}

HandleKind handleKind(DWORD id) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  const Entry* e = t.find(id);
  return e == nullptr ? HandleKind::None : e->kind;
}

size_t liveHandleCount(HandleKind kind) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  size_t n = 0;
  for (const Entry& e : t.slots)
    if (e.id != 0 && e.kind == kind) ++n;
  return n;
}

}  // namespace qxp
