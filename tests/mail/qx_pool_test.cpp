/*
 * The QX pool of a message context.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "mail/message_context.h"
#include "mail/qx_support.h"
#include "platform/standin/osmem.h"
#include "support/test_env.h"

namespace mail_qx_pool_test {

namespace {

// Exercises the pool of memory blocks that hangs off a MessageContext as the linked list qx_pool.
// The tests take blocks with OmbryQXAllocate, give them back by block or by data pointer, and read
// the list, the block's fields or the log to see the outcome. A block given back stays in the list
// without an owner and can be handed out again, until OmbryQXDeallocateAndFreeAll empties the
// list. The fixture zeroes the context first and frees the pool afterwards, so a test may leave
// blocks allocated.
class QXPoolTest : public ::testing::Test {
 protected:
  // Zero bytes leave qx_pool null, which is the empty list that sizes() and the first allocation
  // start from.
  void SetUp() override { memset(context.get(), 0, sizeof(MessageContext)); }
  // Must run while the context still exists, because the blocks are reached through it. Some tests
  // have emptied the pool by then, so the call also has to accept a null list.
  void TearDown() override { OmbryQXDeallocateAndFreeAll(context.get()); }

  // Walks from the head, so the vector shows the order of the list. Blocks that were given back
  // are counted too.
  std::vector<DWORD> sizes() const {
    std::vector<DWORD> out;
    for (auto* b = context->qx_pool; b != nullptr; b = b->next) out.push_back(b->size);
    return out;
  }

  std::unique_ptr<MessageContext> context = std::make_unique<MessageContext>();
};

TEST_F(QXPoolTest, AGivenBackBlockIsHandedOutAgain) {
  ombry_qx_allocation* first = OmbryQXAllocate(context.get(), 10, "QXServer", 100);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->data, nullptr);
  memset(first->data, 0xAB, 100);
  OmbryQXDeallocate(context.get(), first);
  EXPECT_EQ(first->data, nullptr);
  EXPECT_STREQ(first->owner_file, "");
  ombry_qx_allocation* second = OmbryQXAllocate(context.get(), 20, "QXServer", 100);
  // The same address shows that the list entry was reused and not replaced. Its use count goes
  // from 1 to 2 and the owner line from 10 to 20.
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->use_count, 2);
  EXPECT_EQ(second->owner_line, 20);
}

TEST_F(QXPoolTest, SizesAreEvenAndCappedAndLargerRequestsAreRefused) {
  ombry_qx_allocation* odd = OmbryQXAllocate(context.get(), 1, "unit", 99);
  ASSERT_NE(odd, nullptr);
  // The odd request of 99 is rounded up to the next even size.
  EXPECT_EQ(odd->size, 100u);
  ombry_qx_allocation* largest = OmbryQXAllocate(context.get(), 2, "unit", QX_POOL_BLOCK_MAX);
  ASSERT_NE(largest, nullptr);
  EXPECT_EQ(largest->size, 65374u);
  // A block smaller than the request would be written past its end.
  EXPECT_EQ(OmbryQXAllocate(context.get(), 3, "unit", QX_POOL_BLOCK_MAX + 1), nullptr);
  EXPECT_EQ(OmbryQXAllocate(context.get(), 3, "unit", 70000), nullptr);
  // The two refused requests must not leave an entry behind; only the blocks of 100 and 65374
  // bytes remain.
  EXPECT_EQ(sizes().size(), 2u);
}

TEST_F(QXPoolTest, BlocksStayInOrderOfSizeAndASmallerRequestBecomesTheHead) {
  OmbryQXAllocate(context.get(), 1, "u", 500);
  OmbryQXAllocate(context.get(), 1, "u", 2000);
  OmbryQXAllocate(context.get(), 1, "u", 1000);
  OmbryQXAllocate(context.get(), 1, "u", 1000);
  OmbryQXAllocate(context.get(), 1, "u", 40);
  // No block was given back, so each of the five requests adds one. 1000 is inserted between 500
  // and 2000, its equal stands beside it, and 40 goes in front of the old head.
  EXPECT_EQ(sizes(), (std::vector<DWORD>{40, 500, 1000, 1000, 2000}));
  OmbryQXDeallocateAndFreeAll(context.get());
  EXPECT_EQ(context->qx_pool, nullptr);
}

TEST_F(QXPoolTest, FirstFreeBlockLargeEnoughIsTaken) {
  ombry_qx_allocation* small = OmbryQXAllocate(context.get(), 1, "u", 64);
  ombry_qx_allocation* big = OmbryQXAllocate(context.get(), 1, "u", 4096);
  OmbryQXDeallocate(context.get(), small);
  OmbryQXDeallocate(context.get(), big);
  // The free block of 64 bytes comes first in the list but is too small for 100, so the search
  // moves on to 4096. The request for 10 then stops at 64.
  EXPECT_EQ(OmbryQXAllocate(context.get(), 1, "u", 100), big);
  EXPECT_EQ(OmbryQXAllocate(context.get(), 1, "u", 10), small);
}

TEST_F(QXPoolTest, DeallocateByPointerFindsItsBlockAndIgnoresOthers) {
  ombry_qx_allocation* block = OmbryQXAllocate(context.get(), 1, "u", 32);
  int elsewhere = 0;
  OmbryQXDeallocatePtr(context.get(), &elsewhere);
  OmbryQXDeallocatePtr(context.get(), nullptr);
  // The owner still being set shows that neither the foreign pointer nor the null one released
  // this block.
  EXPECT_STREQ(block->owner_file, "u");
  OmbryQXDeallocatePtr(context.get(), block->data);
  EXPECT_STREQ(block->owner_file, "");
  OmbryQXDeallocate(context.get(), nullptr);
}

TEST_F(QXPoolTest, FreeAllLogsEveryBlockStillOwnedAndReturnsTheMemory) {
  // Counted before the first allocation, so the comparison at the end covers what the pool took in
  // between.
  const size_t before = qxp::liveMemoryBlocks();
  OmbryQXAllocate(context.get(), 4242, "QXServer_long_unit_name", 100);
  ombry_qx_allocation* given = OmbryQXAllocate(context.get(), 7, "QXLib", 300);
  OmbryQXDeallocate(context.get(), given);
  context->log_level = 3;
  qxtest::LogCapture log;
  OmbryQXDeallocateAndFreeAll(context.get());
  ASSERT_EQ(log.lines().size(), 2u);
  // The owner name appears cut to its first nine characters. The block given back gets no such
  // line, yet it still counts in the totals: 2 uses over 2 blocks make 1.00.
  EXPECT_EQ(log.lines()[0], "OmbryQXDeallocate all: Freeing item of size 100 allocated at line 4242 in file QXServer_");
  EXPECT_EQ(log.lines()[1], "OmbryQXDeallocate all: Total_usage=2, total_blocks=2, average=1.00");
  EXPECT_EQ(context->qx_pool, nullptr);
  EXPECT_EQ(qxp::liveMemoryBlocks(), before);
}

// When the memory request fails, the caller gets null but the new entry stays at the head with
// size 0 and its owner. Freeing the pool must cope with such an entry and still report it.
TEST_F(QXPoolTest, ABlockWithoutMemoryStaysOwnedAndIsLoggedWithSizeZero) {
  qxp::failNextAllocations(1);
  EXPECT_EQ(OmbryQXAllocate(context.get(), 12, "QXLib", 80), nullptr);
  ASSERT_NE(context->qx_pool, nullptr);
  EXPECT_EQ(context->qx_pool->size, 0u);
  EXPECT_STREQ(context->qx_pool->owner_file, "QXLib");
  qxtest::LogCapture log;
  OmbryQXDeallocateAndFreeAll(context.get());
  EXPECT_TRUE(log.contains("OmbryQXDeallocate all: Freeing item of size 0 allocated at line 12 in file QXLib"));
}

TEST_F(QXPoolTest, NoContextNoBlock) { EXPECT_EQ(OmbryQXAllocate(nullptr, 1, "u", 10), nullptr); }

TEST_F(QXPoolTest, UsageReportCountsBytesBlocksAndUse) {
  ombry_qx_allocation* a = OmbryQXAllocate(context.get(), 1, "u", 100);
  OmbryQXDeallocate(context.get(), a);
  OmbryQXAllocate(context.get(), 1, "u", 100);
  OmbryQXAllocate(context.get(), 1, "u", 50);
  ombry_qx_allocation* c = OmbryQXAllocate(context.get(), 1, "u", 200);
  OmbryQXDeallocate(context.get(), c);
  qxtest::LogCapture log;
  OmbryQXCheckAllocated(context.get());
  ASSERT_EQ(log.lines().size(), 1u);
  // The blocks are 100, 50 and 200 bytes, 350 in all. The 200 were given back, so the named ones
  // hold 150. The first block was used twice, which makes 2 + 1 + 1 = 4 uses, and 4 / 3 gives
  // 1.33.
  EXPECT_EQ(log.lines()[0],
            "Ombry QX Allocated: Total_bytes=350 Total_named_bytes=150 Total_usage=4 (max=2 with 100 bytes), "
            "total_blocks=3 total_named_blocks=2, average=1.33");
}

}  // namespace

}  // namespace mail_qx_pool_test
