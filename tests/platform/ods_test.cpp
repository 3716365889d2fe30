/*
 * Tests of ODS conversion: canonical layouts of the registered types,
 * pointer advance, unknown types and types added at run time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/standin/bytes.h"
#include "platform/standin/ods.h"

namespace platform_ods_test {

namespace {

// Exercises the conversion calls on basic types and structures, then the registry of types behind
// them. Reads take canonical bytes into host structures and writes do the reverse; only the
// canonical pointer advances, by record size times count. registerOdsType adds or replaces the
// entry that later calls find by type number. Registered types outlive the test that adds them, so
// each test here that registers uses numbers of its own.
TEST(OdsTest, CanonicalSizes) {
  EXPECT_EQ(2, ODSLength(_WORD));
  EXPECT_EQ(4, ODSLength(_DWORD));
  EXPECT_EQ(8, ODSLength(_DBID));
  EXPECT_EQ(40, ODSLength(_NOTELINK));
  EXPECT_EQ(36, ODSLength(_FILEOBJECT));
  EXPECT_EQ(20, ODSLength(_MIME_PART));
  EXPECT_EQ(0, ODSLength(0xFFF0));
}

TEST(OdsTest, MimePartFieldsSitAtTheirCanonicalOffsets) {
  // Zeroing matters: fields not set below must compare equal after the round trip.
  MIME_PART m{};
  m.wVersion = 2;
  m.dwFlags = 0x0A0B0C0D;
  m.cPartType = 2;
  m.wByteCount = 0x1234;
  m.wBoundaryLen = 7;
  m.wHeadersLen = 0x55;
  // Four bytes longer than the 20-byte record and filled with EE, so a write past the end is
  // visible.
  BYTE out[24];
  memset(out, 0xEE, sizeof out);
  void* p = out;
  ODSWriteMemory(&p, _MIME_PART, &m, 1);
  EXPECT_EQ(out + 20, p);
  EXPECT_EQ(0xEE, out[20]);  // nothing written past the record
  EXPECT_EQ(2, qxp::getU16(out, 0));
  // The DWORD follows the first WORD directly at offset 2, with no alignment gap, which is why it
  // is read with getU32 and not through a structure.
  EXPECT_EQ(0x0A0B0C0Du, qxp::getU32(out, 2));
  EXPECT_EQ(2, out[6]);
  EXPECT_EQ(0x1234, qxp::getU16(out, 8));
  EXPECT_EQ(7, qxp::getU16(out, 10));
  EXPECT_EQ(0x55, qxp::getU16(out, 12));
  MIME_PART back{};
  void* q = out;
  ODSReadMemory(&q, _MIME_PART, &back, 1);
  EXPECT_EQ(out + 20, q);
  EXPECT_EQ(0, memcmp(&m, &back, sizeof m));
}

TEST(OdsTest, NoteLinksAndFileObjectsRoundTrip) {
  // The DWORDs are numbered in order, ten to a link: 8 bytes of replica id, then two 16-byte
  // UNIDs, 40 in all. Offset 24 is therefore the seventh DWORD and must hold 7.
  NOTELINK links[2] = {{{{1, 2}}, {{{3, 4}}, {{5, 6}}}, {{{7, 8}}, {{9, 10}}}},
                       {{{11, 12}}, {{{13, 14}}, {{15, 16}}}, {{{17, 18}}, {{19, 20}}}}};
  BYTE buf[80];
  void* p = buf;
  ODSWriteMemory(&p, _NOTELINK, links, 2);
  EXPECT_EQ(buf + 80, p);
  EXPECT_EQ(1u, qxp::getU32(buf, 0));    // replica id first
  EXPECT_EQ(7u, qxp::getU32(buf, 24));   // then view UNID, then note UNID
  EXPECT_EQ(11u, qxp::getU32(buf, 40));  // the second link
  NOTELINK back[2];
  void* q = buf;
  ODSReadMemory(&q, _NOTELINK, back, 2);
  EXPECT_EQ(0, memcmp(links, back, sizeof links));

  FILEOBJECT fo{};
  fo.Header.ObjectType = 0;
  fo.Header.RRV = 0x01020304;
  fo.FileNameLength = 9;
  fo.HostType = 0x0600;
  fo.CompressionType = 1;
  fo.FileSize = 123456;
  fo.FileModified = TIMEDATE{{5, 6}};
  BYTE raw[36];
  p = raw;
  ODSWriteMemory(&p, _FILEOBJECT, &fo, 1);
  // RRV comes right after the 2-byte object type, so it too sits at an unaligned offset.
  EXPECT_EQ(0x01020304u, qxp::getU32(raw, 2));
  EXPECT_EQ(123456u, qxp::getU32(raw, 16));
  FILEOBJECT fb{};
  q = raw;
  ODSReadMemory(&q, _FILEOBJECT, &fb, 1);
  EXPECT_EQ(0, memcmp(&fo, &fb, sizeof fo));
}

TEST(OdsTest, WordsAdvanceAndUnknownTypesTouchNothing) {
  BYTE src[] = {0x34, 0x12, 0x78, 0x56};
  WORD words[2];
  void* p = src;
  ODSReadMemory(&p, _WORD, words, 2);
  EXPECT_EQ(src + 4, p);
  // The low byte comes first in canonical form: 34 12 reads as 0x1234.
  EXPECT_EQ(0x1234, words[0]);
  EXPECT_EQ(0x5678, words[1]);
  WORD untouched = 0xAAAA;
  p = src;
  // An unknown type has length 0, so there is no distance to advance and nothing to store.
  ODSReadMemory(&p, 0xFFF0, &untouched, 1);
  EXPECT_EQ(src, p);
  EXPECT_EQ(0xAAAA, untouched);
  ODSReadMemory(nullptr, _WORD, words, 1);  // no crash
}

TEST(OdsTest, TypesCanBeAddedAtRunTime) {
  // A 3-byte canonical record held as 4 host bytes (a pad byte after the first).
  auto toHost = [](const void* from, void* to) {
    const BYTE* f = static_cast<const BYTE*>(from);
    BYTE* t = static_cast<BYTE*>(to);
    t[0] = f[0];
    // The converter writes the pad byte itself, so the host record does not depend on what the
    // buffer held before.
    t[1] = 0;
    t[2] = f[1];
    t[3] = f[2];
  };
  auto toCanonical = [](const void* from, void* to) {
    const BYTE* f = static_cast<const BYTE*>(from);
    BYTE* t = static_cast<BYTE*>(to);
    t[0] = f[0];
    t[1] = f[2];
    t[2] = f[3];
  };
  ASSERT_EQ(NOERROR, qxp::registerOdsType(900, 3, 4, toHost, toCanonical));
  // A canonical size of 0 is refused; ODSLength uses 0 to say that a type is unknown.
  EXPECT_EQ(ERR_BAD_ARGUMENT, qxp::registerOdsType(901, 0, 4, toHost, toCanonical));
  EXPECT_EQ(3, ODSLength(900));
  EXPECT_EQ(4, qxp::odsHostSize(900));
  BYTE canonical[6] = {1, 2, 3, 4, 5, 6}, host[8], again[6];
  void* p = canonical;
  ODSReadMemory(&p, 900, host, 2);
  EXPECT_EQ(canonical + 6, p);
  // The second record starts at host byte 4, one host size along. Its canonical bytes 4 5 6 become
  // 4 0 5 6, which puts the 5 at index 6.
  EXPECT_EQ(4, host[4]);
  EXPECT_EQ(5, host[6]);
  p = again;
  ODSWriteMemory(&p, 900, host, 2);
  EXPECT_EQ(0, memcmp(canonical, again, 6));
}

TEST(OdsTest, EntriesStayValidWhenATypeIsRegisteredAgain) {
  auto first = [](const void* from, void* to) { memcpy(to, from, 2); };
  // Swaps the two bytes where the first converter copies them, so the result tells which one ran.
  auto second = [](const void* from, void* to) {
    const BYTE* f = static_cast<const BYTE*>(from);
    BYTE* t = static_cast<BYTE*>(to);
    t[0] = f[1];
    t[1] = f[0];
  };
  // Relies on no other test in the same process having registered 903.
  EXPECT_EQ(nullptr, qxp::odsTypeInfo(903));
  ASSERT_EQ(NOERROR, qxp::registerOdsType(903, 2, 2, first, first));
  const qxp::OdsTypeInfo* before = qxp::odsTypeInfo(903);
  ASSERT_NE(nullptr, before);
  // Taken between the two registrations, so the change seen below comes from replacing an entry,
  // not from adding one.
  const unsigned generation = qxp::odsGeneration();

  ASSERT_EQ(NOERROR, qxp::registerOdsType(903, 2, 2, second, second));
  EXPECT_NE(generation, qxp::odsGeneration());
  const qxp::OdsTypeInfo* after = qxp::odsTypeInfo(903);
  ASSERT_NE(nullptr, after);
  // The cast turns the captureless lambda into a plain function pointer, which can be compared
  // with the stored one.
  EXPECT_EQ(static_cast<qxp::OdsConvertFn>(second), after->toHost);
  // A converter that looked the type up before still holds a whole entry.
  EXPECT_EQ(static_cast<qxp::OdsConvertFn>(first), before->toHost);
  EXPECT_EQ(2, before->canonicalSize);

  BYTE canonical[2] = {1, 2}, host[2] = {};
  void* p = canonical;
  // A conversion started now goes through the new entry, so 1 2 arrives as 2 1.
  ODSReadMemory(&p, 903, host, 1);
  EXPECT_EQ(2, host[0]);
  EXPECT_EQ(1, host[1]);
}

TEST(OdsTest, ConversionsRunWhileTypesAreAdded) {
  // Readers take no lock: conversions on several threads meet registrations
  // on another and always see a whole entry, old or new.
  std::atomic<bool> stop{false};
  // The readers only count mismatches here; the total is checked on the main thread after they
  // have been joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      // Bytes 0 and 1 give wVersion 7, the next four are the flags, and byte 6 is the part type
      // 25. The bytes not listed are zero.
      BYTE canonical[ODS_MIME_PART_SIZE] = {7, 0, 1, 2, 3, 4, 25}, again[ODS_MIME_PART_SIZE];
      while (!stop.load()) {
        MIME_PART m{};
        void* p = canonical;
        ODSReadMemory(&p, _MIME_PART, &m, 1);
        p = again;
        ODSWriteMemory(&p, _MIME_PART, &m, 1);
        if (m.wVersion != 7 || m.cPartType != 25 || memcmp(canonical, again, sizeof again) != 0) ++wrong;
      }
    });
  }
  auto copy = [](const void* from, void* to) { memcpy(to, from, 4); };
  // 600 new types keep the registry changing while the readers look up _MIME_PART.
  for (WORD type = 2000; type < 2600; ++type) ASSERT_EQ(NOERROR, qxp::registerOdsType(type, 4, 4, copy, copy));
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_EQ(4, ODSLength(2599));
}

}  // namespace

}  // namespace platform_ods_test
