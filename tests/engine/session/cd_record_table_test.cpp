/*
 * Tests of the engine's table of CD record kinds and its header codecs,
 * against the platform stand-in's own table, which its tools and the test
 * builders write records by.
 */
#include "engine/session/cd_record_table.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/standin/cdrecords.h"

namespace session_cd_record_table_test {
namespace {

TEST(CdRecordTable, KnowsEverySignatureTheStandInKnowsAndNoOther) {
  size_t count = 0;
  const CdRecordInfo* table = qxp::cdRecordTable(&count);
  ASSERT_EQ(148u, count);
  size_t known = 0;
  // The counter is wider than a WORD, which would wrap from 0xFFFF to 0 and keep the loop from
  // ending.
  for (unsigned s = 0; s <= 0xFFFF; ++s) {
    const WORD signature = (WORD)s;
    const CdRecordInfo* theirs = qxp::cdRecordInfo(signature);
    const cd_record_kind* ours = CdRecordKind(signature);
    ASSERT_EQ(theirs == nullptr, ours == nullptr) << std::hex << s;
    if (ours == nullptr) continue;
    ++known;
    EXPECT_EQ(theirs->headerKind, ours->headerKind) << std::hex << s;
    EXPECT_EQ(theirs->odsType, ours->odsType) << std::hex << s;
    EXPECT_EQ(theirs->hostSize, ours->hostSize) << std::hex << s;
    EXPECT_EQ(qxp::cdStoredShortLength(signature), CdStoredShortLength(signature)) << std::hex << s;
  }
  // Equality means that the 148 table rows are reached by 148 different signatures, with no
  // duplicate row hidden behind another.
  EXPECT_EQ(count, known);
  (void)table;
}

/* Headers of every kind, written and read by both sides, at lengths around
 * each kind's limits and at random, agree byte for byte. */
TEST(CdRecordTable, HeaderCodecsAgreeWithTheStandIns) {
  // The fixed seed repeats the same lengths and signatures on each run, so a failure can be
  // reproduced.
  std::mt19937 random(7);
  const BYTE kinds[] = {CD_HEADER_BYTE, CD_HEADER_WORD, CD_HEADER_LONG, 0, 4};
  std::vector<DWORD> lengths = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 253, 254, 255, 256, 0xFFFE, 0xFFFF, 0x10000};
  for (int i = 0; i < 200; ++i) lengths.push_back(random() % 0x20000);
  for (BYTE kind : kinds) {
    for (bool host : {false, true}) {
      EXPECT_EQ(qxp::cdHeaderSize(kind, host), CdHeaderSize(kind, host));
      for (DWORD length : lengths) {
        const WORD signature = (WORD)((kind == CD_HEADER_WORD ? 0xFF00 : 0) | (random() & 0xFF));
        // Both buffers start with the same filler, so the comparison also covers bytes past the
        // header and what a refused write leaves behind.
        BYTE mine[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
        BYTE theirs[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
        const bool wrote = host ? WriteHostCdHeader(mine, signature, kind, length)
                                : WriteCanonicalCdHeader(mine, signature, kind, length);
        const bool they = host ? qxp::cdWriteHostHeader(theirs, signature, kind, length)
                               : qxp::cdWriteCanonicalHeader(theirs, signature, kind, length);
        ASSERT_EQ(they, wrote) << (int)kind << " " << length;
        ASSERT_EQ(0, memcmp(mine, theirs, sizeof mine)) << (int)kind << " " << length;
        // These are claimed sizes, not the size of the 8-byte buffer: with 0xFFFFFFFF a reader
        // that went beyond the header would leave the array. The outputs start out equal, so they
        // must also agree after a refused read.
        for (DWORD avail : {0u, 1u, 2u, 5u, 8u, length, length + 1, 0xFFFFFFFFu}) {
          WORD s1 = 1, s2 = 1;
          DWORD l1 = 1, l2 = 1;
          BYTE k1 = 9, k2 = 9;
          const bool read = host ? ReadHostCdHeader(mine, avail, &s1, &l1, &k1)
                                 : ReadCanonicalCdHeader(mine, avail, &s1, &l1, &k1);
          const bool theyRead = host ? qxp::cdReadHostHeader(mine, avail, &s2, &l2, &k2)
                                     : qxp::cdReadCanonicalHeader(mine, avail, &s2, &l2, &k2);
          ASSERT_EQ(theyRead, read) << (int)kind << " " << length << " " << avail;
          EXPECT_EQ(s2, s1);
          EXPECT_EQ(l2, l1);
          EXPECT_EQ(k2, k1);
        }
      }
    }
  }
}

// Going through all 65536 values also catches a signature outside the seven listed that is wrongly
// taken for a table record.
TEST(CdRecordTable, TableRecordsAreTheFrameOfATable) {
  for (unsigned s = 0; s <= 0xFFFF; ++s) {
    const bool frame = s == SIG_CDPRETABLEBEGIN || s == SIG_CDTABLEBEGIN || s == SIG_CDNESTEDTABLEBEGIN ||
                       s == SIG_CDTABLECELL || s == SIG_CDNESTEDTABLECELL || s == SIG_CDTABLEEND ||
                       s == SIG_CDNESTEDTABLEEND;
    EXPECT_EQ(frame, IsTableRecord((WORD)s)) << std::hex << s;
  }
}

}  // namespace
}  // namespace session_cd_record_table_test
