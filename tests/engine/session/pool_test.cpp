/*
 * Tests of the session's memory pool: size classes, reuse, large blocks,
 * the constant block, release of foreign pointers, free-all and its
 * reports, excess trimming and refused memory.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "platform/standin/osmem.h"
#include "support/test_env.h"

namespace session_pool_test {

namespace {

// Drives the pool through its public calls, then reads the session's own block list and the
// captured log to see what those calls did. Each test gets a fresh fixture, whose SetUp clears
// outside settings before it makes and starts a session. Tests take memory with OmbryAllocatePtr,
// turn the data pointer back into its block with blockOf, and compare totals through blockCount. A
// started session already holds one free block of 65406 bytes, so totals and freed sizes include
// it unless a test empties the pool first.
class PoolTest : public ::testing::Test {
 protected:
  // The ini file and the global switch lie outside the session, so they are reset before it is
  // made; a value left by an earlier test would otherwise still be there when this session starts.
  void SetUp() override {
    qxtest::writeNotesIni({});
    GlobalSuppressMessages = 0;
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
  }
  // The session member is destroyed after TearDown returns, so a refusal still pending is
  // cancelled before the session's destructor runs and before the next test starts.
  void TearDown() override { qxp::failNextAllocations(0); }

  // Walks the list comparing data addresses, so released blocks are found as well as used ones. A
  // block unlocked on release has a null data pointer and can't be found by its old address; a
  // test of that case must hold on to the block itself.
  ombry_allocation* blockOf(void* data) {
    for (ombry_allocation* b = session->internal->pool_list; b != nullptr; b = b->next)
      if (b->data == data) return b;
    return nullptr;
  }
  // Free blocks count as well as blocks in use. The null arguments stand for totals the caller
  // does not want.
  DWORD blockCount() {
    DWORD n = 0;
    OmbryCheckAllocated(session.get(), &n, nullptr, nullptr, nullptr);
    return n;
  }

  std::unique_ptr<LSXLsiSession> session;
};

// A requested size with the size the pool is expected to give its block.
struct CapacityCase {
  DWORD request;
  DWORD capacity;
};

// googletest picks this overload by the parameter's type when it prints a case.
void PrintTo(const CapacityCase& c, std::ostream* os) { *os << c.request << " bytes"; }

class PoolCapacityTest : public PoolTest, public ::testing::WithParamInterface<CapacityCase> {};

TEST_P(PoolCapacityTest, RequestGetsItsClassCapacity) {
  void* p = OmbryAllocatePtr(session.get(), __LINE__, "pool_test", GetParam().request, FALSE);
  ASSERT_NE(p, nullptr);
  ombry_allocation* b = blockOf(p);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->size, GetParam().capacity);
  EXPECT_TRUE(b->InUse());
}

// The sizes sit on both sides of the class limits: 32 still fits the 32-byte class, 33 goes on to
// 128. The largest class is 65406; above it a size is rounded up to a multiple of 16384, so 65407
// becomes 4 x 16384 = 65536 and 70000 becomes 5 x 16384 = 81920.
INSTANTIATE_TEST_SUITE_P(Classes, PoolCapacityTest,
                         ::testing::Values(CapacityCase{2, 32}, CapacityCase{32, 32}, CapacityCase{33, 128},
                                           CapacityCase{256, 256}, CapacityCase{257, 512},
                                           CapacityCase{4096, 4096}, CapacityCase{4097, 6144},
                                           CapacityCase{16384, 16384}, CapacityCase{16385, 32768},
                                           CapacityCase{49152, 49152}, CapacityCase{49153, 65406},
                                           CapacityCase{65406, 65406}, CapacityCase{65407, 65536},
                                           CapacityCase{70000, 81920}));

TEST_F(PoolTest, BlockRecordsItsOwnerAndKind) {
  void* p = OmbryAllocatePtr(session.get(), 321, "averylongsourcefile.cpp", 100, TRUE);
  ombry_allocation* b = blockOf(p);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->line, 321);
  // The tag keeps the first nine characters of the file name.
  EXPECT_STREQ(b->file, "averylong");
  EXPECT_EQ(b->kind, OMBRY_KIND_OSMEMORY);
  EXPECT_EQ(b->use_count, 1u);
  // The loop runs to the block's size, 128, and not to the 100 bytes asked for: a zeroed request
  // has its whole capacity cleared.
  for (DWORD i = 0; i < b->size; ++i) ASSERT_EQ(static_cast<char*>(p)[i], 0);
}

/* The owner's tag is what the format call "%.9s" made of its file name,
 * at every length around the tag's room, for new and reused blocks. */
TEST_F(PoolTest, OwnerTagIsTheFormattedFileNameAtEveryLength) {
  const std::string name = "abcdefghijklmnop";
  // The block is released at the end of each pass, so later passes reuse it with an old tag
  // inside. Round 1 begins with length 1 right after length 12, where "a" has to replace
  // "abcdefghi" without leaving its tail.
  for (int round = 0; round < 2; ++round) {
    for (size_t n = 1; n <= 12; ++n) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", length " << n);
      const std::string file = name.substr(0, n);
      void* p = OmbryAllocatePtr(session.get(), 7, file.c_str(), 300, FALSE);
      ombry_allocation* b = blockOf(p);
      ASSERT_NE(b, nullptr);
      char expected[OMBRY_FILE_TAG_SIZE];
      snprintf(expected, sizeof expected, "%.9s", file.c_str());
      EXPECT_STREQ(b->file, expected);
      OmbryDeallocatePtr(session.get(), p);
    }
  }
}

// Equal sizes may stand side by side, as the two requests of 300 bytes do with 512 each, so the
// check is "not larger than the one before". Starting from UINT32_MAX lets the first block pass.
TEST_F(PoolTest, BlockListStaysInDescendingSizeOrder) {
  for (DWORD n : {300u, 70000u, 40u, 5000u, 300u, 20000u}) OmbryAllocatePtr(session.get(), 1, "t", n, FALSE);
  DWORD previous = UINT32_MAX;
  for (ombry_allocation* b = session->internal->pool_list; b != nullptr; b = b->next) {
    EXPECT_LE(b->size, previous);
    previous = b->size;
  }
}

// Requests of 400 and 300 bytes both belong to the 512-byte class, so the second gets the first
// one's block. Release clears the owner's line but leaves use_count, which goes on counting owners
// over the block's life.
TEST_F(PoolTest, ReleasedClassBlockIsHandedToTheNextOwner) {
  void* p = OmbryAllocatePtr(session.get(), 10, "first", 400, FALSE);
  OmbryDeallocatePtr(session.get(), p);
  ombry_allocation* b = blockOf(p);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->InUse());
  EXPECT_EQ(b->line, 0);

  void* q = OmbryAllocatePtr(session.get(), 20, "second", 300, FALSE);
  EXPECT_EQ(q, p);
  EXPECT_EQ(b->line, 20);
  EXPECT_STREQ(b->file, "second");
  EXPECT_EQ(b->use_count, 2u);
}

TEST_F(PoolTest, FreeBlocksOfASizeAreHandedOutTheLastReleasedFirst) {
  // Class blocks and large blocks alike; then a new block once none is free.
  for (DWORD n : {300u, 5000u, 70000u}) {
    SCOPED_TRACE(n);
    void* blocks[3];
    for (void*& p : blocks) p = OmbryAllocatePtr(session.get(), 1, "t", n, FALSE);
    for (void* p : blocks) OmbryDeallocatePtr(session.get(), p);
    // Counting down from the last index expects the reverse of the release order. After three
    // requests no block of this size is free, which is what the next request relies on to force a
    // new one.
    for (int i = 2; i >= 0; --i) EXPECT_EQ(blocks[i], OmbryAllocatePtr(session.get(), 2, "t", n, FALSE)) << i;
    const DWORD before = blockCount();
    void* fresh = OmbryAllocatePtr(session.get(), 3, "t", n, FALSE);
    for (void* p : blocks) EXPECT_NE(fresh, p);
    EXPECT_EQ(blockCount(), before + 1);
  }
}

TEST_F(PoolTest, ALargeRequestPassesOverSizesWhoseBlocksAreAllTaken) {
  // Both blocks are in use at first. Releasing one and taking it again leaves a size that once had
  // a free block and now has none; the search has to go past it to the larger free block.
  void* small = OmbryAllocatePtr(session.get(), 1, "t", 70000, FALSE);  // 81920
  void* big = OmbryAllocatePtr(session.get(), 1, "t", 100000, FALSE);   // 114688
  // The 81920 block was free once and is taken again: its size has no free block.
  OmbryDeallocatePtr(session.get(), small);
  EXPECT_EQ(small, OmbryAllocatePtr(session.get(), 2, "t", 70000, FALSE));
  OmbryDeallocatePtr(session.get(), big);
  EXPECT_EQ(big, OmbryAllocatePtr(session.get(), 3, "t", 66000, FALSE)) << "65536 <= 114688 <= 2 x 65536";
  // Past twice the request a free block is not taken.
  void* huge = OmbryAllocatePtr(session.get(), 4, "t", 140000, FALSE);  // 147456
  OmbryDeallocatePtr(session.get(), huge);
  // 65407 rounds to 65536, and twice that is 131072, less than the 147456 bytes of the free block.
  // The next request, of the block's own size, shows that it was still there to be taken.
  EXPECT_NE(huge, OmbryAllocatePtr(session.get(), 5, "t", 65407, FALSE)) << "65536 x 2 < 147456";
  EXPECT_EQ(huge, OmbryAllocatePtr(session.get(), 6, "t", 140000, FALSE));
}

TEST_F(PoolTest, ReleasedBlocksAreFoundAndReusedAmongThousands) {
  // A large item's load holds a segment copy and a record of each segment:
  // thousands of blocks, most larger than the small ones asked for later.
  constexpr int kPairs = 2000;
  std::vector<void*> large, small;
  for (int i = 0; i < kPairs; ++i) {
    large.push_back(OmbryAllocatePtr(session.get(), 1, "segments", 5000, FALSE));
    small.push_back(OmbryAllocatePtr(session.get(), 2, "records", 40, TRUE));
    ASSERT_NE(large.back(), nullptr);
    ASSERT_NE(small.back(), nullptr);
  }
  const DWORD blocks = blockCount();
  DWORD inUse = 0;
  OmbryCheckAllocated(session.get(), nullptr, nullptr, &inUse, nullptr);
  // The session's first 65406-byte block is free and so is missing from this figure, while
  // blockCount includes it.
  EXPECT_EQ(inUse, 2u * kPairs);

  // Every block is found by its address, whatever its place in the list.
  for (int i = 0; i < kPairs; i += 2) {
    // Releasing the even pairs alone leaves used and free blocks mixed through the list: 1000
    // pairs, or 2000 blocks, go back and 2000 stay in use.
    OmbryDeallocatePtr(session.get(), small[i]);
    OmbryDeallocatePtr(session.get(), large[i]);
  }
  OmbryCheckAllocated(session.get(), nullptr, nullptr, &inUse, nullptr);
  EXPECT_EQ(inUse, (DWORD)kPairs);
  for (int i = 0; i < kPairs; ++i) EXPECT_EQ(blockOf(small[i])->InUse(), i % 2 == 1) << i;

  // The released blocks serve the next requests of their classes: no block is made.
  std::vector<void*> again;
  // The sizes differ from the first round but stay in the same classes: 4700 needs 6144 bytes as
  // 5000 did, and 100 needs 128 as 40 did. A use_count of 2 on each block then shows that it was
  // reused and not made anew.
  for (int i = 0; i < kPairs; i += 2) {
    again.push_back(OmbryAllocatePtr(session.get(), 3, "segments", 4700, FALSE));
    again.push_back(OmbryAllocatePtr(session.get(), 4, "records", 100, FALSE));
  }
  EXPECT_EQ(blockCount(), blocks);
  OmbryCheckAllocated(session.get(), nullptr, nullptr, &inUse, nullptr);
  EXPECT_EQ(inUse, 2u * kPairs);
  for (void* p : again) {
    ombry_allocation* b = blockOf(p);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->use_count, 2u);
  }
}

TEST_F(PoolTest, ListStaysLinkedBothWaysInSizeOrderAsBlocksComeAndGo) {
  // Follows the next links and checks that each previous link names the block just visited, with
  // null at the head. A link missed on insert or removal shows up here even where the forward walk
  // still looks right.
  auto checkList = [&] {
    DWORD previousSize = UINT32_MAX;
    ombry_allocation* before = nullptr;
    for (ombry_allocation* b = session->internal->pool_list; b != nullptr; b = b->next) {
      EXPECT_LE(b->size, previousSize);
      EXPECT_EQ(b->previous, before);
      previousSize = b->size;
      before = b;
    }
  };
  std::vector<void*> kept;
  for (DWORD n : {300u, 70000u, 40u, 5000u, 300u, 20000u, 40u, 90000u, 5000u, 70000u}) {
    void* p = OmbryAllocatePtr(session.get(), 1, "t", n, FALSE);
    ASSERT_NE(p, nullptr);
    kept.push_back(p);
  }
  checkList();
  // Release some, trim the free ones away, and grow again.
  for (size_t i = 0; i < kept.size(); i += 3) OmbryDeallocatePtr(session.get(), kept[i]);
  // The forced trim takes out free blocks from several places of the list, the session's first
  // block among them. Afterwards the number of blocks equals the number in use.
  OmbryFreeUpExcess(session.get(), 1, 0);
  checkList();
  DWORD inUse = 0, blocks = 0;
  OmbryCheckAllocated(session.get(), &blocks, nullptr, &inUse, nullptr);
  EXPECT_EQ(blocks, inUse);
  // 100000 bytes need a block of 114688, larger than those left in the list, so one insert happens
  // at the head; the others go further down.
  for (DWORD n : {40u, 300u, 100000u, 70000u}) ASSERT_NE(OmbryAllocatePtr(session.get(), 2, "t", n, FALSE), nullptr);
  checkList();
  // A freed pointer is no longer found as a block, and a released block is
  // released once.
  void* p = OmbryAllocatePtr(session.get(), 3, "t", 300, FALSE);
  OmbryDeallocatePtr(session.get(), p);
  // If the second release queued the block again, the next two requests would both receive p and
  // two owners would share one piece of memory.
  OmbryDeallocatePtr(session.get(), p);
  EXPECT_EQ(OmbryAllocatePtr(session.get(), 4, "t", 300, FALSE), p);
  EXPECT_NE(OmbryAllocatePtr(session.get(), 5, "t", 300, FALSE), p);
}

// A request of one byte has room for a terminating NUL alone, so its owners can share a single
// block holding the empty string. Releasing it neither removes the block nor clears
// constant_block; use_count tells how often it was handed out.
TEST_F(PoolTest, OneByteRequestsShareTheConstantBlock) {
  ombry_allocation* a = OmbryAllocate(session.get(), 1, "t", 1, FALSE);
  ombry_allocation* b = OmbryAllocate(session.get(), 2, "t", 1, FALSE);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->use_count, 2u);
  EXPECT_EQ(a->kind, OMBRY_KIND_CONSTANT);
  EXPECT_STREQ(static_cast<char*>(a->data), "");
  DWORD blocks = blockCount();
  OmbryDeallocatePtr(session.get(), a->data);
  EXPECT_EQ(blockCount(), blocks);
  EXPECT_EQ(session->internal->constant_block, a);
}

TEST_F(PoolTest, ReleasedLargeBlockServesRequestsUpToHalfItsSize) {
  void* big = OmbryAllocatePtr(session.get(), 1, "t", 70000, FALSE);
  ASSERT_EQ(blockOf(big)->size, 81920u);
  OmbryDeallocatePtr(session.get(), big);

  // 45000 bytes belong to the 49152-byte class. The free block of 81920 would hold them and is
  // less than twice the request, yet class requests do not draw on large blocks.
  void* medium = OmbryAllocatePtr(session.get(), 1, "t", 45000, FALSE);  // a class request
  EXPECT_NE(medium, big);
  EXPECT_EQ(blockOf(medium)->size, 49152u);

  void* large = OmbryAllocatePtr(session.get(), 1, "t", 65407, FALSE);  // 65536 <= 81920 <= 2 x 65536
  EXPECT_EQ(large, big);
}

TEST_F(PoolTest, LargeRequestPrefersAnExactSizeAndElseTheSmallestFit) {
  void* a = OmbryAllocatePtr(session.get(), 1, "t", 100000, FALSE);  // 114688
  void* b = OmbryAllocatePtr(session.get(), 1, "t", 90000, FALSE);   // 98304
  void* c = OmbryAllocatePtr(session.get(), 1, "t", 70000, FALSE);   // 81920
  OmbryDeallocatePtr(session.get(), a);
  OmbryDeallocatePtr(session.get(), b);
  OmbryDeallocatePtr(session.get(), c);
  // 98000 rounds up to 6 x 16384 = 98304, the exact size of b. The block a is free and big enough
  // too, and c was released last, so neither list position nor release order decides here.
  EXPECT_EQ(OmbryAllocatePtr(session.get(), 1, "t", 98000, FALSE), b);  // exact after rounding
  EXPECT_EQ(OmbryAllocatePtr(session.get(), 1, "t", 66000, FALSE), c);  // smallest that fits
}

TEST_F(PoolTest, DirectClassAllocationNeverHandsOutLessThanAsked) {
  // Calls OmbryAllocate directly, which returns the block and not its data pointer, with a size
  // above the largest class of 65406.
  ombry_allocation* b = OmbryAllocate(session.get(), 1, "t", 100000, FALSE);
  ASSERT_NE(b, nullptr);
  EXPECT_GE(b->size, 100000u);
}

TEST_F(PoolTest, RequestsThatOverflowWhenRoundedAreRefused) {
  qxtest::LogCapture log;
  EXPECT_EQ(OmbryAllocatePtr(session.get(), 5, "t", 0xFFFFFFF0u, FALSE), nullptr);
  EXPECT_EQ(OmbryAllocatePtr(session.get(), 5, "t", 4294967251u, FALSE), nullptr);
  // The highest multiple of 16384 that fits in 32 bits is 0xFFFFC000, so this is the smallest size
  // whose rounding passes the end of the range. A wrapped result would be a tiny block for a huge
  // request.
  EXPECT_EQ(OmbryAllocatePtr(session.get(), 5, "t", 0xFFFFC001u, FALSE), nullptr);
  EXPECT_TRUE(log.contains("Tarvo: Memory allocation error at 5 in t"));
}

// A missing session, file name or size gives null, and releasing null returns 0.
TEST_F(PoolTest, MissingArgumentsGiveNull) {
  EXPECT_EQ(OmbryAllocatePtr(nullptr, 1, "t", 10, FALSE), nullptr);
  EXPECT_EQ(OmbryAllocatePtr(session.get(), 1, nullptr, 10, FALSE), nullptr);
  EXPECT_EQ(OmbryAllocatePtr(session.get(), 1, "t", 0, FALSE), nullptr);
  EXPECT_EQ(OmbryDeallocatePtr(session.get(), nullptr), 0);
  EXPECT_EQ(OmbryDeallocate(session.get(), nullptr), 0);
}

TEST_F(PoolTest, RefusedPlatformMemoryLogsAndReturnsNull) {
  qxtest::LogCapture log;
  DWORD blocks = blockCount();
  qxp::failNextAllocations(1);
  EXPECT_EQ(OmbryAllocatePtr(session.get(), 77, "callerfile", 300, FALSE), nullptr);
  EXPECT_TRUE(log.contains("Quillonex Plenimar: Unable to allocate 512 bytes of memory"));
  EXPECT_TRUE(log.contains("Tarvo: Memory allocation error at 77 in callerfile"));
  EXPECT_STREQ(session->message1, "Tarvo: Memory allocation error");
  EXPECT_EQ(blockCount(), blocks);  // the refused block is not kept

  // The pool works again once the platform gives memory.
  EXPECT_NE(OmbryAllocatePtr(session.get(), 78, "callerfile", 300, FALSE), nullptr);
}

TEST_F(PoolTest, OldMemoryModelUsesTheFirstAllocator) {
  // The switch is set after the session started, so it governs the blocks made from here on. No
  // 512-byte block is free, so the request does reach the allocator under test.
  session->internal->old_memory_model = 1;
  qxtest::LogCapture log;
  qxp::failNextAllocations(1);
  EXPECT_EQ(OmbryAllocatePtr(session.get(), 1, "t", 300, FALSE), nullptr);
  EXPECT_TRUE(log.contains("Quillonex Plenimar: Unable to allocate 512 bytes of memory."));
  void* p = OmbryAllocatePtr(session.get(), 1, "t", 300, FALSE);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(blockOf(p)->kind, OMBRY_KIND_OSMEMALLOC);
}

TEST_F(PoolTest, ReleasedBlocksAreUnlockedWhenAsked) {
  session->internal->keep_blocks_locked = 0;
  void* p = OmbryAllocatePtr(session.get(), 1, "t", 300, FALSE);
  ombry_allocation* b = blockOf(p);
  ASSERT_NE(b, nullptr);
  // The block pointer was taken before the release because blockOf can't find a block once its
  // data is null. The next request of the class locks it again and fills in data.
  OmbryDeallocate(session.get(), b);
  EXPECT_EQ(b->data, nullptr);
  void* q = OmbryAllocatePtr(session.get(), 2, "t", 300, FALSE);  // relocked on reuse
  EXPECT_EQ(q, b->data);
  EXPECT_NE(q, nullptr);
}

TEST_F(PoolTest, PointerInsideABlockIsReportedAndNothingIsFreed) {
  OmbryDeallocateAndFreeAll(session.get(), 0);  // only the block below is left to relate to
  char* p = static_cast<char*>(OmbryAllocatePtr(session.get(), 42, "owner.cpp", 1000, FALSE));
  ASSERT_NE(p, nullptr);
  qxtest::LogCapture log;
  // Ten bytes past the start is no block's address, so the release is refused. The report names
  // the block around it with its capacity, 1024 for a request of 1000, and its owner, who keeps
  // the memory.
  EXPECT_EQ(OmbryDeallocatePtr(session.get(), p + 10), 0);

  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0], "Attempted to deallocate a pointer not allocated through system.");
  EXPECT_EQ(log.lines()[1], "1) Might be related to item of size 1024 allocated at line 42 in file owner.cpp");
  EXPECT_TRUE(blockOf(p)->InUse());
}

TEST_F(PoolTest, FreeAllWithCheckKeepsAPoolThatHasNothingInUse) {
  DWORD blocks = blockCount();
  ASSERT_GT(blocks, 0u);
  // The second argument asks for a check first: with no block in use the call leaves the pool as
  // it was.
  OmbryDeallocateAndFreeAll(session.get(), 1);
  EXPECT_EQ(blockCount(), blocks);
}

TEST_F(PoolTest, FreeAllReportsBlocksStillInUse) {
  OmbryAllocatePtr(session.get(), 55, "leaky", 2000, FALSE);
  // The constant block is in use too, yet the log has a line for the 2048-byte block alone. It
  // goes away all the same, and constant_block is cleared so that it can't point at freed memory.
  OmbryAllocate(session.get(), 56, "leaky", 1, FALSE);
  qxtest::LogCapture log;
  OmbryDeallocateAndFreeAll(session.get(), 1);
  EXPECT_EQ(blockCount(), 0u);
  EXPECT_EQ(session->internal->constant_block, nullptr);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "OmbryDeallocate all: Freeing item of size 2048 allocated at line 55 in file leaky");
  // rfind with position 0 tests for a prefix, so text after these totals does not matter. 67454 is
  // 65406 for the session's first block plus 2048 for the leaked one.
  EXPECT_EQ(std::string(session->message1).rfind("OmbryDeallocate all: Total_size=67454 Total_usage=2", 0), 0u);
}

TEST_F(PoolTest, FreeAllIsSilentWhileMessagesAreSuppressed) {
  OmbryAllocatePtr(session.get(), 55, "leaky", 2000, FALSE);
  GlobalSuppressMessages = 1;
  qxtest::LogCapture log;
  // A zero second argument frees the pool without first asking whether blocks are in use.
  OmbryDeallocateAndFreeAll(session.get(), 0);
  GlobalSuppressMessages = 0;
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(blockCount(), 0u);
}

TEST_F(PoolTest, FreeUpExcessKeepsAModestPoolUnlessForced) {
  void* used = OmbryAllocatePtr(session.get(), 1, "t", 300, FALSE);
  void* spare = OmbryAllocatePtr(session.get(), 1, "t", 5000, FALSE);
  OmbryDeallocatePtr(session.get(), spare);
  DWORD blocks = blockCount();

  OmbryFreeUpExcess(session.get(), 0, 4096);
  EXPECT_EQ(blockCount(), blocks);

  // The first argument forces the trim. Two blocks are free, the session's 65406 bytes and the
  // 6144 given for 5000, which makes the 71550 bytes of the message; the block in use stays.
  OmbryFreeUpExcess(session.get(), 1, 4096);
  DWORD inUse = 0;
  OmbryCheckAllocated(session.get(), &blocks, nullptr, &inUse, nullptr);
  EXPECT_EQ(blocks, 1u);
  EXPECT_EQ(inUse, 1u);
  EXPECT_NE(blockOf(used), nullptr);
  EXPECT_EQ(std::string(session->message1), "OmbryFreeUpExcess: Total size freed=71550 of total blocks freed=2");
}

TEST_F(PoolTest, FreeUpExcessFreesAllFreeBlocksOnceTooManyBytesAreKept) {
  struct Case {
    int freeBlocks;
    DWORD blocksAfter;
  };
  // Each 70000-byte request takes an 81920-byte block; the pool also holds
  // its first 65406-byte block.
  for (Case c : {Case{10, 11}, Case{30, 0}}) {
    SCOPED_TRACE(c.freeBlocks);
    OmbryDeallocateAndFreeAll(session.get(), 0);
    // Emptying the pool also removed the session's first block, so one of the same size is put
    // back to make both cases start alike.
    OmbryDeallocatePtr(session.get(), OmbryAllocatePtr(session.get(), 1, "t", 65406, FALSE));
    std::vector<void*> blocks;
    // All blocks are taken before the first is released; taking and releasing one at a time would
    // reuse a single block. Ten of them with the first block make 884606 free bytes, which are
    // kept, and thirty make 2523006, which are all freed.
    for (int i = 0; i < c.freeBlocks; ++i) blocks.push_back(OmbryAllocatePtr(session.get(), 1, "t", 70000, FALSE));
    for (void* b : blocks) OmbryDeallocatePtr(session.get(), b);
    OmbryFreeUpExcess(session.get(), 0, 0);
    EXPECT_EQ(blockCount(), c.blocksAfter);
  }
}

TEST_F(PoolTest, CheckAllocatedAndLogNamedAllocatedDescribeBlocksInUse) {
  OmbryAllocatePtr(session.get(), 7, "named", 100, FALSE);
  DWORD blocks = 0, bytes = 0, inUse = 0, bytesInUse = 0;
  OmbryCheckAllocated(session.get(), &blocks, &bytes, &inUse, &bytesInUse);
  EXPECT_EQ(blocks, 2u);
  EXPECT_EQ(bytes, 65406u + 128u);
  EXPECT_EQ(inUse, 1u);
  EXPECT_EQ(bytesInUse, 128u);

  qxtest::LogCapture log;
  // The free 65406-byte block comes first in the size order but gets no line; the used block of
  // 128 bytes stands second.
  OmbryLogNamedAllocated(session.get());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "Named ptr to item (#2) of size 128 allocated at line 7 in file named");
}

TEST_F(PoolTest, AllocatePtrAndCopyMakesANulTerminatedCopy) {
  char* copy = OmbryAllocatePtrAndCopy(session.get(), 1, "t", "abcdef", 3);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "abc");
  char* whole = OmbryAllocatePtrAndCopy(session.get(), 1, "t", "abcdef", 0);
  EXPECT_STREQ(whole, "abcdef");
  // An empty text needs one byte for its NUL, so the copy is the shared constant block. A length
  // of 0 means the whole text, as the call before shows.
  char* empty = OmbryAllocatePtrAndCopy(session.get(), 1, "t", "", 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty, session->internal->constant_block->data);
  EXPECT_EQ(OmbryAllocatePtrAndCopy(session.get(), 1, "t", nullptr, 0), nullptr);
}

}  // namespace

}  // namespace session_pool_test
