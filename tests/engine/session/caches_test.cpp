/*
 * Tests of the session's named caches: segmenting of appends, whole stores,
 * reading back, names, translation and freeing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/caches.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "platform/standin/nls.h"
#include "platform/standin/osmem.h"
#include "support/test_env.h"

namespace session_caches_test {

namespace {

// Drives a fresh session in each test through its cache calls and checks both the stored bytes and
// the segments that hold them. CopyToCachedStuff with kind 0 appends to the cache's last open
// segment and splits what does not fit; kinds 2 and 3 stand for whole stores. Segments of all
// names share the list at session->internal->cache_list, so a lookup has to skip other caches'
// segments. segmentsUsed walks one name's segments in order and shows a split that the total
// length would hide.
class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    session = std::make_unique<LSXLsiSession>();
  }

  std::vector<DWORD> segmentsUsed(const char* name) {
    std::vector<DWORD> used;
    for (cachedstuff_info* seg = session->GetNextCache(name, nullptr); seg != nullptr;
         seg = session->GetNextCache(name, seg))
      used.push_back(seg->used);
    return used;
  }

  // Since 65406 is 16 more than a multiple of 26, the second segment of X begins with 'q', so a
  // copy that started over at the front of the data would not compare equal.
  static std::vector<char> pattern(size_t n) {
    std::vector<char> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = (char)('a' + i % 26);
    return bytes;
  }

  std::unique_ptr<LSXLsiSession> session;
};

// The segment size depends on the cache's name: 65406 bytes for X, which leaves 34594 of 100000
// for a second segment, and 16351 for ActOnText, which leaves 3649 of 20000.
TEST_F(CacheTest, AppendsFillSegmentsOfTheCachesSize) {
  struct Case {
    const char* name;
    size_t length;
    std::vector<DWORD> segments;
  };
  for (const Case& c : {Case{"X", 100000, {65406, 34594}}, Case{"ActOnText", 20000, {16351, 3649}}}) {
    SCOPED_TRACE(c.name);
    std::vector<char> data = pattern(c.length);
    EXPECT_EQ(session->CopyToCachedStuff((DWORD)c.length, c.name, data.data(), 0), c.length);
    EXPECT_EQ(segmentsUsed(c.name), c.segments);
    EXPECT_EQ(session->LengthOfCachedStuff(c.name), c.length);
    std::vector<char> back(c.length);
    EXPECT_EQ(session->CopyFromCachedStuff((DWORD)c.length, c.name, back.data()), c.length);
    EXPECT_EQ(back, data);
  }
}

TEST_F(CacheTest, LaterAppendsContinueInTheLastOpenSegment) {
  session->CopyToCachedStuff(3, "X", "abc", 0);
  session->CopyToCachedStuff(3, "Y", "123", 0);  // interleaved segment of another cache
  session->CopyToCachedStuff(3, "X", "def", 0);
  EXPECT_EQ(segmentsUsed("X"), std::vector<DWORD>{6});
  char out[8] = {};
  EXPECT_EQ(session->CopyFromCachedStuff(sizeof out, "X", out), 6u);
  EXPECT_STREQ(out, "abcdef");
}

// A store of kind 3 takes a segment of its own and leaves both it and the one before it closed.
// Ten digits and the NUL make 11 used bytes, so H has a length of 15, and the later "zz" cannot
// join either segment.
TEST_F(CacheTest, WholeStoreClosesEarlierSegmentsAndCountsItsNul) {
  session->CopyToCachedStuff(4, "H", "head", 0);
  EXPECT_EQ(session->CopyToCachedStuff(10, "H", "0123456789", 3), 10u);
  EXPECT_EQ(session->LengthOfCachedStuff("H"), 4u + 11u);
  cachedstuff_info* first = session->GetNextCache("H", nullptr);
  cachedstuff_info* whole = session->GetNextCache("H", first);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(first->closed, 1);
  EXPECT_EQ(whole->kind, 3);
  EXPECT_EQ(whole->closed, 1);
  EXPECT_STREQ(whole->data, "0123456789");

  session->CopyToCachedStuff(2, "H", "zz", 0);  // starts a new segment
  EXPECT_EQ(segmentsUsed("H"), (std::vector<DWORD>{4, 11, 2}));
}

// The limit falls inside the second segment, 4594 bytes after the first one's 65406, so the last
// piece has to be shortened. The extra '#' shows that no NUL is written past the limit.
TEST_F(CacheTest, CopyFromStopsAtTheLimit) {
  std::vector<char> data = pattern(100000);
  session->CopyToCachedStuff(100000, "X", data.data(), 0);
  std::vector<char> out(70000 + 1, '#');
  EXPECT_EQ(session->CopyFromCachedStuff(70000, "X", out.data()), 70000u);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 70000, data.begin()));
  EXPECT_EQ(out[70000], '#');
}

// If names were cut at 15 characters, the sibling's text would land in the same cache and the
// 15-letter name would find it. Both appends to the full name must still meet in one segment.
TEST_F(CacheTest, LongNamesAreKeptWhole) {
  const char* sixteen = "ABCDEFGHIJKLMNOP";
  const char* sibling = "ABCDEFGHIJKLMNOQ";  // differs at character 16
  session->CopyToCachedStuff(3, sixteen, "one", 0);
  session->CopyToCachedStuff(3, sixteen, "two", 0);
  session->CopyToCachedStuff(5, sibling, "three", 0);
  EXPECT_EQ(session->LengthOfCachedStuff(sixteen), 6u);
  EXPECT_EQ(session->LengthOfCachedStuff(sibling), 5u);
  EXPECT_EQ(segmentsUsed(sixteen), std::vector<DWORD>{6});
  char out[8] = {};
  session->CopyFromCachedStuff(sizeof out, sixteen, out);
  EXPECT_STREQ(out, "onetwo");
  EXPECT_EQ(session->LengthOfCachedStuff("ABCDEFGHIJKLMNO"), 0u);  // the cut name is another name
}

// A failed append is not rolled back: the caller learns of the loss only from the count, here
// 65406 of the 70000 bytes asked for.
TEST_F(CacheTest, RefusedSegmentMemoryEndsTheAppendWithWhatWasStored) {
  std::vector<char> data = pattern(70000);
  qxp::failNextAllocations(1);  // the first segment reuses the pool's free block; the second is refused
  EXPECT_EQ(session->CopyToCachedStuff(70000, "X", data.data(), 0), 65406u);
  qxp::failNextAllocations(0);
  EXPECT_EQ(segmentsUsed("X"), std::vector<DWORD>{65406});
  EXPECT_EQ(session->internal->cache_list->next, nullptr);  // nothing left of the refused segment
}

TEST_F(CacheTest, BadArgumentsGiveNothing) {
  EXPECT_EQ(session->CopyToCachedStuff(3, nullptr, "abc", 0), 0u);
  EXPECT_EQ(session->CopyToCachedStuff(3, "X", nullptr, 0), 0u);
  EXPECT_EQ(session->CopyToCachedStuff(0, "X", "abc", 0), 0u);
  EXPECT_EQ(session->CachedStuffExists("X"), 0);
  EXPECT_EQ(session->CachedStuffExists(""), 0);
  EXPECT_EQ(session->CachedStuffExists(nullptr), 0);
  EXPECT_EQ(session->LengthOfCachedStuff(nullptr), 0u);
  EXPECT_EQ(session->GetNextCache(nullptr, nullptr), nullptr);
  char out[4];
  EXPECT_EQ(session->CopyFromCachedStuff(0, "X", out), 0u);
  EXPECT_EQ(session->CopyFromCachedStuff(4, "X", nullptr), 0u);
  EXPECT_EQ(session->GetCacheBuffer(0, "X"), nullptr);
  session->CleanUpPartialCachedStuff(nullptr);
}

// The pool's in-use count ties the list to its memory: two short caches take 2 blocks, and 0 at
// the end shows that the segments were given back and not merely unlinked.
TEST_F(CacheTest, CleanUpFreesOneCacheOrAll) {
  session->CopyToCachedStuff(3, "A", "aaa", 0);
  session->CopyToCachedStuff(3, "B", "bbb", 0);
  DWORD inUse = 0;
  OmbryCheckAllocated(session.get(), nullptr, nullptr, &inUse, nullptr);
  EXPECT_EQ(inUse, 2u);

  session->CleanUpCachedStuff("A");
  EXPECT_EQ(session->CachedStuffExists("A"), 0);
  EXPECT_EQ(session->CachedStuffExists("B"), 1);
  session->CleanUpCachedStuff();
  EXPECT_EQ(session->internal->cache_list, nullptr);
  OmbryCheckAllocated(session.get(), nullptr, nullptr, &inUse, nullptr);
  EXPECT_EQ(inUse, 0u);
}

// The removed segment stands between two others, so the list has to be joined again from A's
// segment to C's.
TEST_F(CacheTest, CleanUpPartialUnlinksOneSegment) {
  session->CopyToCachedStuff(3, "A", "aaa", 0);
  cachedstuff_info* b = session->CreateCachedStuff(10, "B");
  session->CopyToCachedStuff(3, "C", "ccc", 0);
  session->CleanUpPartialCachedStuff(b);
  EXPECT_EQ(session->CachedStuffExists("B"), 0);
  EXPECT_EQ(session->internal->cache_list->next, session->GetNextCache("C", nullptr));
}

TEST_F(CacheTest, GetCacheBufferFindsRoomOrMakesIt) {
  cachedstuff_info* seg = session->GetCacheBuffer(100, "ActOnText");
  ASSERT_NE(seg, nullptr);
  EXPECT_EQ(seg->capacity, 16351u);
  EXPECT_EQ(session->GetCacheBuffer(200, "ActOnText"), seg);
  // Leaves 16351 - 16300 = 51 bytes, too few for the 200 asked for next, so the call has to return
  // another segment.
  seg->used = 16300;
  cachedstuff_info* next = session->GetCacheBuffer(200, "ActOnText");
  EXPECT_NE(next, seg);
  // A request larger than a segment still gets all the room it asks for.
  cachedstuff_info* big = session->GetCacheBuffer(100000, "Big");
  ASSERT_NE(big, nullptr);
  EXPECT_GE(big->capacity, 100000u);
}

TEST_F(CacheTest, TranslateFromCachedStuffWritesTheTargetCharacterSet) {
  // "caf" and e-acute (LMBCS group 1: 0x82), then plain text.
  const char lmbcs[] = "caf\x82 ok";
  session->CopyToCachedStuff(sizeof lmbcs - 1, "T", lmbcs, 0);
  char out[32];
  memset(out, '#', sizeof out);
  DWORD n = session->TranslateFromCachedStuff(sizeof out, "T", out, NLS_CS_UTF8);
  EXPECT_EQ(std::string(out, n), "caf\xc3\xa9 ok");
  EXPECT_EQ(out[n], '\0');

  // Four bytes hold "caf" but not the two-byte e acute after it, so only the first three are
  // compared.
  char small[4];
  n = session->TranslateFromCachedStuff(sizeof small, "T", small, NLS_CS_UTF8);
  EXPECT_LE(n, sizeof small);
  EXPECT_EQ(std::string(small, 3), "caf");
}

// Group bytes 0x02 and 0x10 lie on either side of the limit and give 0 and 1. The last text begins
// with 0x14, which is above three as a number and must still give 0.
TEST_F(CacheTest, MultibyteCharactersAreFoundOnlyAboveGroupThree) {
  struct Case {
    const char* text;
    int expected;
  };
  for (const Case& c : {Case{"plain", 0}, Case{"a\x02\xa4z", 0}, Case{"a\x10\x80\x80z", 1}, Case{"\x14\x20\xac", 0}}) {
    // Without this the 0x10 character of the third text would still be in M when the 0x14 text is
    // tested, and the answer would be 1.
    session->CleanUpCachedStuff();
    session->CopyToCachedStuff((DWORD)strlen(c.text), "M", c.text, 0);
    EXPECT_EQ(session->MultibyteCharactersInCachedStuff("M", 0), c.expected) << c.text;
  }
  EXPECT_EQ(session->MultibyteCharactersInCachedStuff("", 1), 0);
}

// The 0x10 character is stored with kind 2, so a second argument of 0 passes over its segment and
// 1 includes it.
TEST_F(CacheTest, WholeStoredSegmentsCountOnlyWhenAllKindsAreAsked) {
  session->CopyToCachedStuff(4, "M", "a\x10\x80\x80", 2);
  EXPECT_EQ(session->MultibyteCharactersInCachedStuff("M", 0), 0);
  EXPECT_EQ(session->MultibyteCharactersInCachedStuff("M", 1), 1);
}

}  // namespace

}  // namespace session_caches_test
