/*
 * Tests of the CD record table and of the header readers and writers:
 * the table's shape, header kinds and lengths, and walking the real items
 * from their first byte to their last.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "platform/standin/cdrecords.h"
#include "support/fixture_files.h"

namespace platform_cdrecords_test {

namespace {

std::vector<BYTE> readFixture(const std::string& name) { return qxtest::readFixture("cd/" + name); }

// The order matters: kRecords in the walking test holds the expected record counts at the same
// positions, so a fixture added or moved here needs its count added or moved there.
const char* const kFixtures[] = {"AboutDocument.Body.cd", "Main.page.Body.cd", "Profile.form.Body.cd",
                                 "Profile.form.V5ACTIONS.cd"};

TEST(CdRecordTable, HoldsTheWholeConversionTableInOrder) {
  size_t count = 0;
  const CdRecordInfo* table = qxp::cdRecordTable(&count);
  ASSERT_EQ(148u, count);
  // A strict less-than rules out duplicate signatures as well as disorder. The index starts at 1
  // because each row is compared with the one before it.
  for (size_t i = 1; i < count; ++i) EXPECT_LT(table[i - 1].signature, table[i].signature) << i;
  for (size_t i = 0; i < count; ++i) {
    const CdRecordInfo& e = table[i];
    // Addresses are compared, not contents: the lookup has to return the table's own row and not a
    // copy of it.
    EXPECT_EQ(&e, qxp::cdRecordInfo(e.signature));
    EXPECT_NE(nullptr, e.name);
    // Signatures lie in two ranges. A high byte of 0xFF goes with the word header; the others must
    // be below 0x100, and there the signature's value does not tell a byte header from a long one,
    // so both kinds are accepted.
    if (e.signature >= 0xFF00) {
      EXPECT_EQ(CD_HEADER_WORD, e.headerKind) << e.name;
    } else {
      EXPECT_LT(e.signature, 0x100);
      EXPECT_TRUE(e.headerKind == CD_HEADER_BYTE || e.headerKind == CD_HEADER_LONG) << e.name;
    }
  }
}

TEST(CdRecordTable, KnowsHeaderKindsAndNamesOfCommonRecords) {
  struct Case {
    WORD signature;
    const char* name;
    BYTE kind;
    WORD hostSize;
  } cases[] = {
      {SIG_CDTEXT, "CDTEXT", CD_HEADER_WORD, 8},
      {SIG_CDPARAGRAPH, "CDPARAGRAPH", CD_HEADER_BYTE, 2},
      {SIG_CDGRAPHIC, "CDGRAPHIC", CD_HEADER_LONG, 32},
      {SIG_CDIMAGESEGMENT, "CDIMAGESEGMENT", CD_HEADER_LONG, 12},
      {SIG_CDPOSITIONING, "CDPOSITIONING", CD_HEADER_BYTE, 88},
      {SIG_CDACTIONBAR, "CDACTIONBAR", CD_HEADER_BYTE, 28},
      {SIG_CDTABLEEND, "CDTABLEEND", CD_HEADER_BYTE, 8},
      {0xFF87, "CD_FF87", CD_HEADER_WORD, 0},
  };
  for (const Case& c : cases) {
    const CdRecordInfo* info = qxp::cdRecordInfo(c.signature);
    // This check has to be fatal, since the three below read through info.
    ASSERT_NE(nullptr, info) << c.name;
    EXPECT_STREQ(c.name, info->name);
    EXPECT_EQ(c.kind, info->headerKind) << c.name;
    EXPECT_EQ(c.hostSize, info->hostSize) << c.name;
  }
  // Outside the conversion table, yet named.
  EXPECT_EQ(nullptr, qxp::cdRecordInfo(SIG_CDTABLECELL_DATAFLAGS));
  // Names do not depend on the table. This signature has a name of its own, while 0x0058 gets one
  // made of CD_ and its four hex digits.
  EXPECT_STREQ("CDTABLECELL_DATAFLAGS", qxp::cdRecordName(SIG_CDTABLECELL_DATAFLAGS));
  EXPECT_EQ(nullptr, qxp::cdRecordInfo(0x0058));
  EXPECT_STREQ("CD_0058", qxp::cdRecordName(0x0058));
}

TEST(CdRecordHeader, ReadsEachKindAndRefusesWhatDoesNotFit) {
  struct Case {
    const char* what;
    // Numbers are stored low byte first, and a length counts the header too: 0x85, 0xFF is
    // signature 0xFF85, and 0x08, 0x00 is a record of 8 bytes, 4 of them header.
    std::vector<BYTE> bytes;
    // Chooses the reader. The two differ in the long header: the canonical one has the length
    // right after the signature, 6 bytes in all, and the host one has two more bytes between them,
    // 8 in all.
    BOOL host;
    BOOL ok;
    WORD signature;
    DWORD length;
    BYTE kind;
  } cases[] = {
      {"word", {0x85, 0xFF, 0x08, 0x00, 1, 0, 0, 10}, FALSE, TRUE, 0xFF85, 8, CD_HEADER_WORD},
      {"byte", {0x81, 0x02}, FALSE, TRUE, 0x0081, 2, CD_HEADER_BYTE},
      {"long canonical", {0x99, 0x00, 0x06, 0, 0, 0}, FALSE, TRUE, 0x0099, 6, CD_HEADER_LONG},
      {"long host", {0x99, 0x00, 0, 0, 0x08, 0, 0, 0}, TRUE, TRUE, 0x0099, 8, CD_HEADER_LONG},
      {"past the bytes", {0x85, 0xFF, 0x0A, 0x00, 0, 0, 0, 0}, FALSE, FALSE, 0, 0, 0},
      {"below its header", {0x85, 0xFF, 0x02, 0x00}, FALSE, FALSE, 0, 0, 0},
      {"byte length 1", {0x81, 0x01}, FALSE, FALSE, 0, 0, 0},
      {"header cut", {0x99, 0x00, 0x06, 0}, FALSE, FALSE, 0, 0, 0},
      {"one byte", {0x81}, FALSE, FALSE, 0, 0, 0},
  };
  for (const Case& c : cases) {
    WORD signature = 0;
    DWORD length = 0;
    BYTE kind = 0;
    // The vector's size is the limit the reader has to respect. "past the bytes" claims 10 with 8
    // present, "below its header" claims 2 where a word header alone takes 4, and "header cut"
    // offers 4 of the 6 bytes of a long header.
    BOOL ok = c.host ? qxp::cdReadHostHeader(c.bytes.data(), (DWORD)c.bytes.size(), &signature, &length, &kind)
                     : qxp::cdReadCanonicalHeader(c.bytes.data(), (DWORD)c.bytes.size(), &signature, &length,
                                                  &kind);
    EXPECT_EQ(c.ok, ok) << c.what;
    // For a refused row only the answer counts; the zeros in its last three columns are fillers
    // and are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(c.signature, signature) << c.what;
    EXPECT_EQ(c.length, length) << c.what;
    EXPECT_EQ(c.kind, kind) << c.what;
  }
}

TEST(CdRecordHeader, WritesLengthsWhereTheKindKeepsThem) {
  BYTE b[8] = {};
  // 70000 is 0x00011170, too large for a 16-bit length, and appears low byte first as 0x70, 0x11,
  // 0x01, 0x00 after the signature.
  ASSERT_TRUE(qxp::cdWriteCanonicalHeader(b, 0x0099, CD_HEADER_LONG, 70000));
  EXPECT_EQ((std::vector<BYTE>{0x99, 0x00, 0x70, 0x11, 0x01, 0x00}), std::vector<BYTE>(b, b + 6));
  // The buffer still holds 0x70 and 0x11 at offsets 2 and 3 from the call above, so the zeros
  // expected there show that the writer fills the gap itself.
  ASSERT_TRUE(qxp::cdWriteHostHeader(b, 0x0099, CD_HEADER_LONG, 32));
  EXPECT_EQ((std::vector<BYTE>{0x99, 0x00, 0, 0, 32, 0, 0, 0}), std::vector<BYTE>(b, b + 8));
  ASSERT_TRUE(qxp::cdWriteCanonicalHeader(b, 0xFF85, CD_HEADER_WORD, 300));
  EXPECT_EQ((std::vector<BYTE>{0x85, 0xFF, 0x2C, 0x01}), std::vector<BYTE>(b, b + 4));
  // A byte header stores only the low byte of the signature; the length takes the place of the
  // high byte.
  ASSERT_TRUE(qxp::cdWriteCanonicalHeader(b, 0x006B, CD_HEADER_BYTE, 72));
  EXPECT_EQ((std::vector<BYTE>{0x6B, 72}), std::vector<BYTE>(b, b + 2));
  // A byte header cannot say 255 (it would read as a word header) or more.
  EXPECT_FALSE(qxp::cdWriteCanonicalHeader(b, 0x006B, CD_HEADER_BYTE, 255));
  // 0x10000 is one more than a 16-bit length can hold, and the 3 below is less than the word
  // header's own 4 bytes.
  EXPECT_FALSE(qxp::cdWriteCanonicalHeader(b, 0xFF85, CD_HEADER_WORD, 0x10000));
  EXPECT_FALSE(qxp::cdWriteCanonicalHeader(b, 0xFF85, CD_HEADER_WORD, 3));
}

TEST(CdRecordHeader, RealItemsWalkToTheirLastByteWithKnownSignaturesOfTheirTableKind) {
  const size_t kRecords[] = {103, 72, 115, 5};
  for (size_t f = 0; f < std::size(kFixtures); ++f) {
    std::vector<BYTE> item = readFixture(kFixtures[f]);
    ASSERT_FALSE(item.empty()) << kFixtures[f];
    size_t at = 0, records = 0;
    while (at < item.size()) {
      WORD signature;
      DWORD length;
      BYTE kind;
      // Only the bytes left in the item are offered, so a record that claims more than the rest
      // fails here. The check must be fatal because signature and length are not initialized and
      // the loop moves on by length.
      ASSERT_TRUE(qxp::cdReadCanonicalHeader(item.data() + at, (DWORD)(item.size() - at), &signature, &length,
                                             &kind))
          << kFixtures[f] << " at " << at;
      const CdRecordInfo* info = qxp::cdRecordInfo(signature);
      ASSERT_NE(nullptr, info) << kFixtures[f] << " at " << at;
      EXPECT_EQ(info->headerKind, kind) << info->name;
      // Records start at even offsets. An odd length is followed by a pad byte that the length
      // leaves out, so a record of 11 bytes moves the walk on by 12.
      at += length + (length & 1);
      ++records;
    }
    // The loop also ends when the offset passes the end, for example when an odd last record has
    // no pad byte. Equality rules that out.
    EXPECT_EQ(item.size(), at) << kFixtures[f];
    EXPECT_EQ(kRecords[f], records) << kFixtures[f];
  }
}

}  // namespace

TEST(CdRecordTable, KnowsNoSignatureOutsideTheTable) {
  size_t count = 0;
  const CdRecordInfo* table = qxp::cdRecordTable(&count);
  std::set<WORD> known;
  for (size_t i = 0; i < count; ++i) known.insert(table[i].signature);
  // Tries all 512 signatures with a high byte of 0x00 or 0xFF, so the lookup has to answer for
  // exactly the rows of the table and for nothing between them.
  for (unsigned low = 0; low < 256; ++low) {
    for (WORD signature : {(WORD)low, (WORD)(0xFF00 | low)})
      EXPECT_EQ(known.count(signature) != 0, qxp::cdRecordInfo(signature) != nullptr) << std::hex << signature;
  }
  // The last two share the low byte of 0xFF85, so a lookup that ignored the rest of the high byte
  // would be caught here.
  for (WORD signature : {0x0100, 0x1234, 0x8085, 0xFE85}) EXPECT_EQ(nullptr, qxp::cdRecordInfo(signature));
}

}  // namespace platform_cdrecords_test
