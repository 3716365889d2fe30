/*
 * ID tables (see idtable.h): a sorted set of DWORDs kept in one OSMemAlloc
 * block, so the platform's memory calls free it too.
 */
#include "platform/idtable.h"

#include <cstring>

#include "platform/standin/bytes.h"
#include "platform/standin/osmem.h"

namespace {

// Keeps the ids in ascending order without repeats in a growable array behind a fixed header, so
// lookups use binary search while inserting and deleting shift the tail. Calls on an existing
// table lock the block through Locked, which checks the header first, and lowerBound finds the
// position of an id. The progress of IDScan is stored in the header too, so a table supports one
// walk at a time.
constexpr DWORD kMagic = 0x44495851;  // "QXID"
constexpr size_t kMagicAt = 0;
constexpr size_t kCountAt = 4;
constexpr size_t kCapacityAt = 8;
// A separate flag says whether kLastIdAt is in use, because 0 can itself be a stored id.
constexpr size_t kScanStateAt = 12;
constexpr size_t kLastIdAt = 16;
constexpr size_t kHeaderSize = 20;
constexpr DWORD kInitialCapacity = 64;

/* A locked table; unlocked when it goes. */
class Locked {
 public:
  // p(), count() and id() may be used only when status() is NOERROR. A block that is not a table
  // gives ERR_BAD_ARGUMENT and stays locked until the destructor runs.
  explicit Locked(DHANDLE h) : h_(h) {
    DWORD size = 0;
    if (OSMemGetSize(h, &size) != NOERROR) {
      status_ = ERR_BAD_HANDLE;
      return;
    }
    p_ = static_cast<BYTE*>(OSLockObject(h));
    if (p_ == nullptr) {
      status_ = ERR_BAD_HANDLE;
    } else if (size < kHeaderSize || qxp::getU32(p_, kMagicAt) != kMagic ||
               kHeaderSize + 4ull * qxp::getU32(p_, kCapacityAt) > size ||
               qxp::getU32(p_, kCountAt) > qxp::getU32(p_, kCapacityAt)) {
      status_ = ERR_BAD_ARGUMENT;
    }
  }
  ~Locked() { unlock(); }
  void unlock() {
    if (p_) OSUnlockObject(h_);
    p_ = nullptr;
  }
  STATUS status() const { return status_; }
  BYTE* p() const { return p_; }
  DWORD count() const { return qxp::getU32(p_, kCountAt); }
  DWORD id(DWORD i) const { return qxp::getU32(p_, kHeaderSize + 4 * i); }
  /* First index whose id is >= id. */
  DWORD lowerBound(DWORD id) const {
    // For 25 in 10, 20, 30 both lo and hi end at 2, the place of 30. For 40 the result is count(),
    // so callers test the index before reading.
    DWORD lo = 0, hi = count();
    while (lo < hi) {
      DWORD mid = lo + (hi - lo) / 2;
      if (this->id(mid) < id)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }

 private:
  DHANDLE h_;
  BYTE* p_ = nullptr;
  STATUS status_ = NOERROR;
};

}  // namespace

STATUS IDCreateTable(DWORD alignment, DHANDLE* rethTable) {
  if (rethTable == nullptr) return ERR_BAD_ARGUMENT;
  *rethTable = NULLHANDLE;
  if (alignment != 0 && alignment != 4) return ERR_BAD_ARGUMENT;
  DHANDLE h;
  STATUS st = OSMemAlloc(0, kHeaderSize + 4 * kInitialCapacity, &h);
  if (st != NOERROR) return st;
  BYTE* p = static_cast<BYTE*>(OSLockObject(h));
  memset(p, 0, kHeaderSize);
  qxp::putU32(p, kMagicAt, kMagic);
  qxp::putU32(p, kCapacityAt, kInitialCapacity);
  OSUnlockObject(h);
  *rethTable = h;
  return NOERROR;
}

STATUS IDDestroyTable(DHANDLE hTable) {
  {
    // The inner scope ends the lock before the memory is freed.
    Locked t(hTable);
    if (t.status() != NOERROR) return t.status();
  }
  return OSMemFree(hTable);
}

STATUS IDInsert(DHANDLE hTable, DWORD id, BOOL* retfInserted) {
  if (retfInserted) *retfInserted = FALSE;
  Locked t(hTable);
  if (t.status() != NOERROR) return t.status();
  DWORD count = t.count();
  DWORD at = t.lowerBound(id);
  if (at < count && t.id(at) == id) return NOERROR;
  if (count >= IDTABLE_MAX_ENTRIES) return ERR_MEMORY;
  DWORD capacity = qxp::getU32(t.p(), kCapacityAt);
  if (count == capacity) {
    // Capacity is below the maximum here, so the table really grows, from 64 to 128 at first, and
    // the call at the end finds room without growing again.
    DWORD grown = capacity * 2 > IDTABLE_MAX_ENTRIES ? IDTABLE_MAX_ENTRIES : capacity * 2;
    t.unlock();  // a block must be unlocked to be resized
    STATUS st = OSMemRealloc(hTable, kHeaderSize + 4 * grown);
    if (st != NOERROR) return st;
    Locked again(hTable);
    if (again.status() != NOERROR) return again.status();
    // Written only after the block has grown, since Locked refuses a capacity the block cannot
    // hold.
    qxp::putU32(again.p(), kCapacityAt, grown);
    again.unlock();
    return IDInsert(hTable, id, retfInserted);
  }
  BYTE* base = t.p() + kHeaderSize;
  // For 20 into 10, 30 the position is 1: one id moves from offset 4 to 8, and 20 goes to 4. The
  // ranges can overlap, hence memmove.
  memmove(base + 4 * (at + 1), base + 4 * at, 4 * static_cast<size_t>(count - at));
  qxp::putU32(base, 4 * at, id);
  qxp::putU32(t.p(), kCountAt, count + 1);
  if (retfInserted) *retfInserted = TRUE;
  return NOERROR;
}

STATUS IDDelete(DHANDLE hTable, DWORD id, BOOL* retfDeleted) {
  if (retfDeleted) *retfDeleted = FALSE;
  Locked t(hTable);
  if (t.status() != NOERROR) return t.status();
  DWORD count = t.count();
  DWORD at = t.lowerBound(id);
  if (at >= count || t.id(at) != id) return NOERROR;
  BYTE* base = t.p() + kHeaderSize;
  memmove(base + 4 * at, base + 4 * (at + 1), 4 * static_cast<size_t>(count - at - 1));
  qxp::putU32(t.p(), kCountAt, count - 1);
  if (retfDeleted) *retfDeleted = TRUE;
  return NOERROR;
}

STATUS IDDeleteAll(DHANDLE hTable) {
  Locked t(hTable);
  if (t.status() != NOERROR) return t.status();
  qxp::putU32(t.p(), kCountAt, 0);
  // Makes the next IDScan start afresh, whatever its fFirst.
  qxp::putU32(t.p(), kScanStateAt, 0);
  return NOERROR;
}

BOOL IDScan(DHANDLE hTable, BOOL fFirst, DWORD* retID) {
  Locked t(hTable);
  if (t.status() != NOERROR) return FALSE;
  DWORD at;
  if (fFirst || qxp::getU32(t.p(), kScanStateAt) == 0) {
    at = 0;
  } else {
    // The next id above the last one returned, so changes during a walk are safe.
    DWORD last = qxp::getU32(t.p(), kLastIdAt);
    // last + 1 would wrap to 0 and start the walk over.
    if (last == 0xFFFFFFFFu) return FALSE;
    // If 20 was returned last and then deleted from 10, 20, 30, the search for 21 still finds 30.
    at = t.lowerBound(last + 1);
  }
  if (at >= t.count()) return FALSE;
  DWORD id = t.id(at);
  qxp::putU32(t.p(), kScanStateAt, 1);
  qxp::putU32(t.p(), kLastIdAt, id);
  if (retID) *retID = id;
  return TRUE;
}

// An unusable handle gives 0, the same as an empty table.
DWORD IDEntries(DHANDLE hTable) {
  Locked t(hTable);
  return t.status() == NOERROR ? t.count() : 0;
}

BOOL IDIsPresent(DHANDLE hTable, DWORD id) {
  Locked t(hTable);
  if (t.status() != NOERROR) return FALSE;
  DWORD at = t.lowerBound(id);
  return at < t.count() && t.id(at) == id;
}
