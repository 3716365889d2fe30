/*
 * Clearing a block that is mostly clear already: whatever the block holds,
 * every byte of it ends up zero and nothing around it is written, on every
 * vector path the processor has.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/session/zero_fill.h"
#include "support/vector_paths.h"

namespace session_zero_fill_test {

namespace {

constexpr unsigned char kGuard = 0xA5;
constexpr size_t kGuardBytes = 16;

/* The block at its place between two guards, cleared; false when a byte of
 * it is left or a guard byte changed. */
::testing::AssertionResult clearsExactly(VectorPath path, std::vector<unsigned char> bytes, size_t offset = 0) {
  std::vector<unsigned char> space(offset + kGuardBytes + bytes.size() + kGuardBytes, kGuard);
  unsigned char* block = space.data() + offset + kGuardBytes;
  if (!bytes.empty()) memcpy(block, bytes.data(), bytes.size());
  ZeroFillOn(path, block, bytes.size());
  for (size_t i = 0; i < space.size(); ++i) {
    const bool inside = i >= offset + kGuardBytes && i < offset + kGuardBytes + bytes.size();
    if (i < offset) continue;
    if (inside && space[i] != 0)
      return ::testing::AssertionFailure() << qxtest::PathName(path) << ": byte " << (i - offset - kGuardBytes)
                                           << " left";
    if (!inside && space[i] != kGuard)
      return ::testing::AssertionFailure() << qxtest::PathName(path) << ": a guard byte was written";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

/* One byte other than zero at every position of blocks around the piece
 * size and its multiples, at every alignment of the block. */
TEST(ZeroFill, OneByteAtEveryPositionIsCleared) {
  for (VectorPath path : qxtest::PathsOfThisProcessor()) {
    for (size_t size : {0, 1, 2, 7, 8, 9, 70, 255, 256, 257, 511, 512, 513, 1025}) {
      for (size_t offset : {0, 1, 3, 8}) {
        SCOPED_TRACE(testing::Message() << size << " bytes at offset " << offset);
        ASSERT_TRUE(clearsExactly(path, std::vector<unsigned char>(size, 0), offset));
        for (size_t at = 0; at < size; ++at) {
          std::vector<unsigned char> bytes(size, 0);
          bytes[at] = static_cast<unsigned char>(1 + at % 255);
          ASSERT_TRUE(clearsExactly(path, bytes, offset)) << "the byte at " << at;
        }
      }
    }
  }
}

/* Every byte value alone where the pieces meet, in blocks of the lengths
 * around them: a path that reads a piece as clear by a test of some bits
 * only, or steps past a piece's edge, leaves it. */
TEST(ZeroFill, EveryByteValueAtThePiecesEdgesIsCleared) {
  for (VectorPath path : qxtest::PathsOfThisProcessor()) {
    for (size_t size : {31, 32, 33, 255, 256, 257, 511, 512, 513, 767, 768, 769}) {
      for (size_t at : {0, 31, 32, 255, 256, 511, 512, 767}) {
        if (at >= size) continue;
        for (int b = 1; b < 256; ++b) {
          std::vector<unsigned char> bytes(size, 0);
          bytes[at] = static_cast<unsigned char>(b);
          bytes[size - 1] |= static_cast<unsigned char>(b & 0x81);  // the last byte too, in half of them
          ASSERT_TRUE(clearsExactly(path, bytes, 1)) << size << " bytes, " << b << " at " << at;
        }
      }
    }
  }
}

/* Blocks as the engine hands them out: all set, set in runs and islands,
 * and random, at the sizes of its blocks. */
TEST(ZeroFill, BlocksOfEveryKindAreCleared) {
  for (VectorPath path : qxtest::PathsOfThisProcessor()) {
    std::mt19937 random(92);
    for (size_t size : {16384, 58768, 64382, 65406}) {
      SCOPED_TRACE(testing::Message() << qxtest::PathName(path) << ", " << size << " bytes");
      EXPECT_TRUE(clearsExactly(path, std::vector<unsigned char>(size, 0xFF)));
      std::vector<unsigned char> runs(size, 0);
      for (size_t at = 100; at < size; at += 3000)
        for (size_t i = at; i < at + 700 && i < size; ++i) runs[i] = 0x20;
      EXPECT_TRUE(clearsExactly(path, runs));
      std::vector<unsigned char> islands(size, 0);
      for (size_t at = 255; at < size; at += 511) islands[at] = 1;
      islands[size - 1] = 1;
      EXPECT_TRUE(clearsExactly(path, islands));
      std::vector<unsigned char> noise(size);
      for (auto& b : noise) b = static_cast<unsigned char>(random() % 4 == 0 ? random() : 0);
      EXPECT_TRUE(clearsExactly(path, noise, 5));
    }
  }
}

/* ZeroFill itself, on the process's path. */
TEST(ZeroFill, TheProcessPathClearsABlock) {
  std::vector<unsigned char> block(70000, 0);
  for (size_t at = 3; at < block.size(); at += 777) block[at] = 0x80;
  ZeroFill(block.data(), block.size());
  EXPECT_EQ(std::vector<unsigned char>(block.size(), 0), block);
}

}  // namespace session_zero_fill_test
