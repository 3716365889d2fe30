/*
 * Memory handles and text lists of the stand-in.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/standin/bytes.h"
#include "platform/standin/handles.h"
#include "platform/standin/osmem.h"

namespace platform_osmem_test {

// Follows memory blocks through allocate, lock, unlock, resize and free, then the text lists kept
// in such blocks, and last the handle table underneath. A block is reached only through the
// pointer that a lock returns, and it must be unlocked before it can be resized, which adding to a
// list may need. A handle belongs to one kind, and calls meant for another kind refuse it without
// touching it.
TEST(MemoryHandles, AllocateLockWriteFree) {
  DHANDLE h = 0;
  ASSERT_EQ(OSMemAlloc(MEM_SHARE, 65406, &h), NOERROR);
  // Zero stands for no handle, so a successful allocation must not return it.
  ASSERT_NE(h, 0u);
  char* p = static_cast<char*>(OSLockObject(h));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0);  // blocks start zeroed
  strcpy(p, "kept");
  EXPECT_TRUE(OSUnlockObject(h));
  // Locks again instead of using the old pointer, which counts only while the block is locked.
  EXPECT_STREQ(static_cast<char*>(OSLockObject(h)), "kept");
  OSUnlockObject(h);
  DWORD size = 0;
  EXPECT_EQ(OSMemGetSize(h, &size), NOERROR);
  EXPECT_EQ(size, 65406u);
  EXPECT_EQ(OSMemFree(h), NOERROR);
}

TEST(MemoryHandles, MisuseGivesStatusNotCrash) {
  DHANDLE h = 0;
  ASSERT_EQ(OSMemAlloc(0, 16, &h), NOERROR);
  EXPECT_EQ(OSMemFree(h), NOERROR);
  EXPECT_EQ(OSMemFree(h), ERR_BAD_HANDLE);        // double free
  EXPECT_EQ(OSLockObject(h), nullptr);            // stale handle
  EXPECT_FALSE(OSUnlockObject(h));
  EXPECT_EQ(OSMemFree(0), ERR_BAD_HANDLE);
  // An id that was never handed out is refused just like a freed one.
  EXPECT_EQ(OSMemFree(0xFFFFFFF0u), ERR_BAD_HANDLE);

  MEMHANDLE m = 0;
  // Blocks from OSMemoryAllocate are a kind of their own, with their own lock, unlock and free
  // calls.
  ASSERT_EQ(OSMemoryAllocate(MEM_SHARE, 32, &m), NOERROR);
  EXPECT_EQ(OSMemFree(m), ERR_BAD_HANDLE);        // wrong kind is refused
  EXPECT_EQ(OSLockObject(m), nullptr);
  EXPECT_NE(OSMemoryLock(m), nullptr);
  EXPECT_TRUE(OSMemoryUnlock(m));
  EXPECT_FALSE(OSMemoryUnlock(m));                // not locked any more
  EXPECT_EQ(OSMemoryFree(m), NOERROR);
  EXPECT_EQ(OSMemoryFree(m), ERR_BAD_HANDLE);
}

TEST(MemoryHandles, InjectedFailureReturnsOutOfMemoryAndNoHandle) {
  // Compared as a difference, since other blocks may be alive in the process.
  size_t before = qxp::liveMemoryBlocks();
  // Both kinds of allocation draw on the same count: the first failure goes to OSMemAlloc, the
  // second to OSMemoryAllocate.
  qxp::failNextAllocations(2);
  // Starts non-zero to show that a failed call clears the handle.
  DHANDLE h = 1234;
  EXPECT_EQ(OSMemAlloc(MEM_SHARE, 100, &h), ERR_MEMORY);
  EXPECT_EQ(h, 0u);
  MEMHANDLE m = 99;
  EXPECT_EQ(OSMemoryAllocate(MEM_SHARE, 100, &m), ERR_MEMORY);
  EXPECT_EQ(m, 0u);
  EXPECT_EQ(qxp::liveMemoryBlocks(), before);
  // Only the requested number fail.
  ASSERT_EQ(OSMemAlloc(MEM_SHARE, 100, &h), NOERROR);
  OSMemFree(h);
}

TEST(MemoryHandles, ReallocKeepsContentAndRefusesLockedBlock) {
  DHANDLE h = 0;
  ASSERT_EQ(OSMemAlloc(0, 4, &h), NOERROR);
  // The lock is kept on purpose, so that the resize on the next line meets a locked block.
  memcpy(OSLockObject(h), "abcd", 4);
  EXPECT_NE(OSMemRealloc(h, 8), NOERROR);  // locked blocks do not move
  OSUnlockObject(h);
  ASSERT_EQ(OSMemRealloc(h, 8), NOERROR);
  // The four bytes gained by growing from 4 to 8 must be zero.
  EXPECT_EQ(memcmp(OSLockObject(h), "abcd\0\0\0\0", 8), 0);
  OSUnlockObject(h);
  OSMemFree(h);
}

TEST(MemoryHandles, BlocksKeepTheirBytesAcrossSizesAndMoves) {
  // Sizes on both sides of what a block holds in itself, grown and shrunk.
  for (DWORD size : {1u, 63u, 64u, 65u, 300u}) {
    std::string bytes(size, '\0');
    for (DWORD i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    DHANDLE h = 0;
    ASSERT_EQ(qxp::memAllocCopy(bytes.data(), size, &h), NOERROR);
    EXPECT_EQ(memcmp(OSLockObject(h), bytes.data(), size), 0) << size;
    OSUnlockObject(h);
    // Grows first, then returns to the old size. From 1 byte it goes to 73 and back, crossing the
    // 64-byte mark both ways; on the way back the loop over grown bytes has nothing to check.
    for (DWORD next : {size * 3 + 70, size}) {
      ASSERT_EQ(OSMemRealloc(h, next), NOERROR);
      const BYTE* p = static_cast<const BYTE*>(OSLockObject(h));
      EXPECT_EQ(memcmp(p, bytes.data(), size), 0) << size << " to " << next;
      for (DWORD i = size; i < next; ++i) ASSERT_EQ(p[i], 0) << "grown bytes start zeroed";
      OSUnlockObject(h);
    }
    OSMemFree(h);
  }
}

TEST(TextLists, AddEntriesAndReadThemBack) {
  for (BOOL prefix : {FALSE, TRUE}) {
    DHANDLE h = 0;
    void* list = nullptr;
    WORD size = 0;
    ASSERT_EQ(ListAllocate(0, 0, prefix, &h, &list, &size), NOERROR);
    // An empty list is just its 2-byte entry count; the prefix puts a 2-byte type word in front.
    EXPECT_EQ(size, prefix ? 4 : 2);
    if (prefix) {
      EXPECT_EQ(qxp::getU16(list, 0), TYPE_TEXT_LIST);
    }
    // The list pointer came with the block locked, and a locked block cannot be resized for new
    // entries.
    OSUnlockObject(h);
    ASSERT_EQ(ListAddEntry(h, prefix, &size, 0, "beta", 4), NOERROR);
    ASSERT_EQ(ListAddEntry(h, prefix, &size, 0, "alpha", 5), NOERROR);  // insert in front
    ASSERT_EQ(ListAddEntry(h, prefix, &size, 2, "", 0), NOERROR);       // empty entry at the end
    // Only three entries exist, so position 9 leaves a gap and is refused; size must stay as it
    // was for the comparison below.
    EXPECT_EQ(ListAddEntry(h, prefix, &size, 9, "x", 1), ERR_BAD_ARGUMENT);
    list = OSLockObject(h);
    EXPECT_EQ(ListGetNumEntries(list, prefix), 3);
    // Each entry costs a 2-byte length and its text: 2 + 3 x 2 + 9 = 17 bytes without the prefix,
    // 19 with it.
    EXPECT_EQ(ListGetSize(list, prefix), size);
    const char* expected[] = {"alpha", "beta", ""};
    for (WORD i = 0; i < 3; ++i) {
      char* text = nullptr;
      WORD len = 0;
      ASSERT_EQ(ListGetText(list, prefix, i, &text, &len), NOERROR);
      EXPECT_EQ(std::string(text, len), expected[i]);
    }
    // Index 3 is one past the last entry.
    EXPECT_EQ(ListGetText(list, prefix, 3, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
    OSUnlockObject(h);
    OSMemFree(h);
  }
}

TEST(TextLists, FullListRefusesEntry) {
  DHANDLE h = 0;
  WORD size = 0;
  ASSERT_EQ(ListAllocate(0, 0, TRUE, &h, nullptr, &size), NOERROR);
  std::string chunk(1000, 'x');
  STATUS st = NOERROR;
  WORD count = 0;
  while ((st = ListAddEntry(h, TRUE, &size, count, chunk.data(), (WORD)chunk.size())) == NOERROR) ++count;
  EXPECT_EQ(st, ERR_LIST_FULL);
  // With the 4-byte header, 65 entries take 65134 bytes; one more would make 66136, beyond what a
  // WORD can count.
  EXPECT_EQ(count, 65);  // 65 x 1002 bytes fit in 64 KB with the headers
  void* list = OSLockObject(h);
  EXPECT_EQ(ListGetNumEntries(list, TRUE), count);  // the refused entry left the list intact
  EXPECT_EQ(ListGetSize(list, TRUE), size);
  OSUnlockObject(h);
  // A small entry still fits.
  EXPECT_EQ(ListAddEntry(h, TRUE, &size, count, "y", 1), NOERROR);
  OSMemFree(h);
}

TEST(Handles, KindsAreKeptApart) {
  DHANDLE h = 0;
  ASSERT_EQ(OSMemAlloc(0, 1, &h), NOERROR);
  EXPECT_EQ(qxp::handleKind(h), qxp::HandleKind::MemBlock);
  // Releasing under the wrong kind must fail and also leave the handle alive, as the next check
  // shows.
  EXPECT_EQ(qxp::releaseHandle(h, qxp::HandleKind::Note), ERR_BAD_HANDLE);
  EXPECT_EQ(qxp::handleKind(h), qxp::HandleKind::MemBlock);
  OSMemFree(h);
  EXPECT_EQ(qxp::handleKind(h), qxp::HandleKind::None);
}

TEST(Handles, LongLivedAndPassingIdsStayFoundAndNeverReturn) {
  // Ids that stay while thousands of later ones come and go share places in
  // the table with them; released out of order, every other id must still
  // be found, and no id is handed out twice.
  struct Held {
    DWORD id;
    int value;
  };
  auto add = [](int value) {
    // The value is stored with the id, so a lookup that lands on another object is noticed.
    return Held{qxp::registerHandle(qxp::HandleKind::Compute, std::make_shared<int>(value)), value};
  };
  std::vector<Held> old, window, released;
  std::set<DWORD> seen;
  for (int i = 0; i < 600; ++i) old.push_back(add(i));
  for (int i = 0; i < 6000; ++i) {
    window.push_back(add(100000 + i));
    if (window.size() > 300) {
      // Multiplying by a large prime scatters the releases over the window, yet the order is the
      // same on each run.
      const size_t k = (static_cast<size_t>(i) * 7919u) % window.size();
      ASSERT_EQ(qxp::releaseHandle(window[k].id, qxp::HandleKind::Compute), NOERROR);
      released.push_back(window[k]);
      window.erase(window.begin() + static_cast<long>(k));
    }
  }
  // Releasing every second long-lived id leaves gaps between those that must still be found.
  for (size_t k = 0; k < old.size(); k += 2) {
    ASSERT_EQ(qxp::releaseHandle(old[k].id, qxp::HandleKind::Compute), NOERROR);
    released.push_back(old[k]);
  }
  for (const Held& h : released) {
    // The set is shared with the loop below, so an id is checked against both the released and the
    // living ones, 6600 in all.
    EXPECT_TRUE(seen.insert(h.id).second) << "id " << h.id << " handed out twice";
    EXPECT_EQ(qxp::lookupHandle(h.id, qxp::HandleKind::Compute), nullptr) << h.value;
    EXPECT_EQ(qxp::releaseHandle(h.id, qxp::HandleKind::Compute), ERR_BAD_HANDLE);
  }
  for (size_t k = 1; k < old.size(); k += 2) window.push_back(old[k]);
  for (const Held& h : window) {
    EXPECT_TRUE(seen.insert(h.id).second) << "id " << h.id << " handed out twice";
    auto found = qxp::lookupHandleAs<int>(h.id, qxp::HandleKind::Compute);
    ASSERT_NE(found, nullptr) << h.value;
    EXPECT_EQ(*found, h.value);
    // A successful release also shows that the id was still live, and it leaves nothing behind for
    // other tests.
    EXPECT_EQ(qxp::releaseHandle(h.id, qxp::HandleKind::Compute), NOERROR);
  }
}

}  // namespace platform_osmem_test
