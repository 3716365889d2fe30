/*
 * Tests of the conversions of single CD records between on-disk and host
 * form: limits, lengths in every header kind, the structured variable parts,
 * records that pass unchanged, random contents of every signature and the
 * real items.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/record_host_form.h"
#include "platform/standin/bytes.h"
#include "platform/standin/ods.h"
#include "support/fixture_files.h"

namespace rtitem_cd_convert_test {

namespace {

using Bytes = std::vector<BYTE>;

// Holds one session and one item for each test. The item returns its results in an output buffer
// of its own that the next conversion overwrites, so toHost and toCanonical hand out copies that
// can be compared after further calls. Tests about the buffer itself call the item directly.
class CdConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = std::make_unique<LSXLsiSession>();
    // The item gets the session as a bare pointer, so the session has to exist first, and TearDown
    // deletes the item before it lets the session go.
    item = new OmbryRTItem(session.get());
  }
  void TearDown() override {
    delete item;
    session.reset();
  }

  /* Canonical -> host; the result copied out, or empty on failure. */
  Bytes toHost(const Bytes& canonical, WORD signature, DWORD* length = nullptr) {
    // The length goes both ways: the size of the input on entry, the size of the result on return.
    DWORD n = (DWORD)canonical.size();
    char* out = item->ConvertFromCanonicalData(reinterpret_cast<const char*>(canonical.data()), signature, &n);
    // Stored before the check for failure, so that a test can see what length a refused conversion
    // left behind.
    if (length) *length = n;
    if (out == nullptr) return {};
    return Bytes(out, out + n);
  }
  // The way back, under the same rules as toHost: a copy on success, empty on failure, and the
  // length reported in both cases.
  Bytes toCanonical(const Bytes& host, WORD signature, DWORD* length = nullptr) {
    DWORD n = (DWORD)host.size();
    char* out = item->ConvertToCanonicalData(reinterpret_cast<const char*>(host.data()), signature, &n);
    if (length) *length = n;
    if (out == nullptr) return {};
    return Bytes(out, out + n);
  }
  /* The first record a builder made (without its pad byte). */
  static Bytes firstRecord(const qxcdkit::RecordBuilder& b) {
    // The builder's bytes may hold several records and a pad byte; the length in the first header
    // says where to cut. If the header can't be read, the length stays 0 and the result is empty,
    // besides the failure noted.
    DWORD length = 0;
    EXPECT_TRUE(qxp::cdReadCanonicalHeader(b.bytes().data(), (DWORD)b.bytes().size(), nullptr, &length, nullptr));
    return Bytes(b.bytes().begin(), b.bytes().begin() + length);
  }

  std::unique_ptr<LSXLsiSession> session;
  OmbryRTItem* item = nullptr;
};

// A CDTEXT record of exactly the given length, filled up with 'x': 64382 bytes are the fixed part
// and 64382 - CDTEXT_SIZE characters. The length must be at least CDTEXT_SIZE, as the subtraction
// is unsigned. Cutting at length drops the pad byte behind an odd one such as 64383.
Bytes textRecord(size_t length) {
  qxcdkit::RecordBuilder b;
  b.text(std::string(length - CDTEXT_SIZE, 'x'));
  return Bytes(b.bytes().begin(), b.bytes().begin() + length);
}

TEST_F(CdConvertTest, TakesRecordsUpTo64382BytesAndRefusesLongerOnes) {
  Bytes longest = textRecord(64382);
  DWORD length = 0;
  // A text record has the same size and layout in both forms, so the input itself serves as the
  // expected result in both directions.
  EXPECT_EQ(longest, toHost(longest, SIG_CDTEXT, &length));
  EXPECT_EQ(64382u, length);
  EXPECT_EQ(longest, toCanonical(longest, SIG_CDTEXT, &length));
  EXPECT_EQ(64382u, length);

  Bytes tooLong = textRecord(64383);
  // Set afresh, since the calls above left 64382 in it. Both refusals below must leave it at
  // 64383, and the second call relies on the first having done so.
  length = 64383;
  EXPECT_EQ(nullptr, item->ConvertFromCanonicalData(reinterpret_cast<const char*>(tooLong.data()), SIG_CDTEXT,
                                                    &length));
  EXPECT_EQ(64383u, length);
  EXPECT_EQ(nullptr,
            item->ConvertToCanonicalData(reinterpret_cast<const char*>(tooLong.data()), SIG_CDTEXT, &length));
  EXPECT_EQ(64383u, length);
  // Without a length pointer the answer is also null, and nothing may be written through the
  // pointer.
  EXPECT_EQ(nullptr, item->ConvertFromCanonicalData(reinterpret_cast<const char*>(tooLong.data()), SIG_CDTEXT,
                                                    nullptr));
}

TEST_F(CdConvertTest, TextReadAndWrittenBackIsTheSameBytes) {
  qxcdkit::RecordBuilder b;
  b.text("Hello, world", {1, 1, 2, 12});
  Bytes canonical = firstRecord(b);
  DWORD length = 0;
  Bytes host = toHost(canonical, SIG_CDTEXT, &length);
  EXPECT_EQ(canonical.size(), length);
  // The four font bytes 1, 1, 2, 12 are read as one little-endian double word: 12 is 0x0C and ends
  // up on top, which gives 0x0C020101.
  EXPECT_EQ(0x0C020101u, qxp::getU32(host.data(), CDTEXT_FONTID));
  EXPECT_EQ(canonical, toCanonical(host, SIG_CDTEXT, &length));
  EXPECT_EQ(canonical.size(), length);
}

TEST_F(CdConvertTest, SignaturesOutsideTheTablePassByteForByte) {
  // Each record carries the header its signature calls for, with its true length: 0x57 has a byte
  // length of 8, 0x00FE a zero byte and then a double word of 9, and the 0xFFnn ones a word length
  // such as 6 for 0xFF01.
  struct Case {
    WORD signature;
    Bytes record;
  } cases[] = {
      {SIG_CDTABLECELL_DATAFLAGS, {0x57, 8, 1, 2, 3, 4, 5, 6}},
      {0x00FE, {0xFE, 0x00, 9, 0, 0, 0, 1, 2, 3}},
      {0xFF01, {0x01, 0xFF, 6, 0, 0xAB, 0xCD}},
      // No host layout is known for these two: they pass both ways.
      {0xFF87, {0x87, 0xFF, 9, 0, 1, 2, 3, 4, 5}},
      {0xFF88, {0x88, 0xFF, 6, 0, 7, 8}},
  };
  for (const Case& c : cases) {
    DWORD length = 0;
    EXPECT_EQ(c.record, toHost(c.record, c.signature, &length)) << std::hex << c.signature;
    EXPECT_EQ(c.record.size(), length);
    EXPECT_EQ(c.record, toCanonical(c.record, c.signature, &length)) << std::hex << c.signature;
    EXPECT_EQ(c.record.size(), length);
  }
}

// The second argument only matters for a signature without a host layout, which gets it back: 500
// in, 500 out. For the others the answer is the size of the fixed part, whatever length is given,
// so CDPABDEFINITION says 72 and 70.
TEST_F(CdConvertTest, FixedAndCanonicalSizesComeFromTheTable) {
  struct Case {
    WORD signature;
    WORD host;
    WORD canonical;
  } cases[] = {
      {SIG_CDTEXT, 8, 8},
      {SIG_CDPABDEFINITION, 72, 70},
      {SIG_CDGRAPHIC, 32, 28},
      {SIG_CDPOSITIONING, 88, 72},
      {SIG_CDIMAGEHEADER2, 20, 20},
      {SIG_CDRESOURCE_FF78, 28, 26},
      {0xFF87, 500, 500},  // passes unchanged: both say the given length
      {0xFF88, 500, 500},
      {SIG_CDTABLECELL_DATAFLAGS, 500, 500},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.host, item->NonCanonicalLength(c.signature, 500)) << std::hex << c.signature;
    EXPECT_EQ(c.canonical, item->CanonicalLength(c.signature, 500)) << std::hex << c.signature;
  }
}

TEST_F(CdConvertTest, ChangedLengthGoesWhereTheHeaderKindKeepsIt) {
  struct Case {
    const char* what;
    qxcdkit::HostImage host;
    // The two offsets differ only for the long header, whose length lies elsewhere in host form;
    // width says how many bytes to read there.
    size_t lengthAt;  // where the length is, in host and canonical form
    size_t canonicalLengthAt;
    int width;
  };
  qxcdkit::HostImage positioning(SIG_CDPOSITIONING, CDPOSITIONING_SIZE);
  positioning.u8(CDPOSITIONING_SCHEME, 1).u32(CDPOSITIONING_ZINDEX, 0x01020304);
  // The four bytes of "tail" behind the fixed part show that what follows it counts in the length:
  // 32 + 4 = 36 bytes in host form, 28 + 4 = 32 in canonical form.
  qxcdkit::HostImage graphic(SIG_CDGRAPHIC, CDGRAPHIC_SIZE);
  graphic.u16(CDGRAPHIC_DESTWIDTH, 100).append("tail");
  Case cases[] = {
      {"long header", graphic, CD_LONG_LENGTH_HOST, CD_LONG_LENGTH, 4},
      {"table end", qxcdkit::HostImage(SIG_CDTABLEEND, CDTABLEEND_SIZE), 1, 1, 1},
      {"nested table end", qxcdkit::HostImage(SIG_CDNESTEDTABLEEND, CDTABLEEND_SIZE), 1, 1, 1},
      {"byte header with a DWORD at 4", positioning, 1, 1, 1},
      {"data flags", qxcdkit::HostImage(SIG_CDDATAFLAGS, 16).u16(CDDATAFLAGS_COUNT, 1), 1, 1, 1},
      {"word header", qxcdkit::HostImage(SIG_CDRESOURCE, CDRESOURCE_SIZE), 2, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes canonical = qxcdkit::toCanonical(c.host);
    WORD signature = c.host.signature();
    WORD H = item->NonCanonicalLength(signature, 0), C = item->CanonicalLength(signature, 0);
    // A type of equal sizes would keep its length, and the checks below would then pass even if
    // the header were never rewritten.
    ASSERT_NE(H, C);
    DWORD hostLength = 0;
    Bytes host = toHost(canonical, signature, &hostLength);
    // Only the fixed part changes size, so the host length is the canonical one plus H - C. The
    // same sum is used for the random records further down.
    ASSERT_EQ(canonical.size() + H - C, hostLength);
    auto read = [&](const Bytes& r, size_t at) {
      return c.width == 4 ? qxp::getU32(r.data(), at) : c.width == 2 ? qxp::getU16(r.data(), at) : r[at];
    };
    EXPECT_EQ(hostLength, read(host, c.lengthAt));
    EXPECT_EQ(canonical.size(), read(canonical, c.canonicalLengthAt));
    // CDPOSITIONING has a byte header and grows from 72 to 88 bytes. Its z-index must arrive whole
    // at its host offset, and not be taken for part of the header.
    if (signature == SIG_CDPOSITIONING) {
      EXPECT_EQ(0x01020304u, qxp::getU32(host.data(), CDPOSITIONING_ZINDEX));
    }
    DWORD back = 0;
    EXPECT_EQ(canonical, toCanonical(host, signature, &back));
    EXPECT_EQ(canonical.size(), back);
  }
}

TEST_F(CdConvertTest, ParagraphDefinitionConvertsOnlyTheExtensionPiecesItHolds) {
  qxcdkit::Pab full;
  full.pieces = 3;
  // Six different words, 0x1111 to 0x6666, so that a piece read from a neighbour's place shows.
  // Checking the first and the last of them covers both ends of the row.
  for (int i = 0; i < 6; ++i) full.margins[i] = (WORD)(0x1111 * (i + 1));
  full.extension = 0xA1A2A3A4;
  full.extensionFlags = 0xB1B2B3B4;
  qxcdkit::RecordBuilder b;
  b.pabDefinition(full);
  Bytes canonical = firstRecord(b);
  // Six words and two double words make 20 bytes of pieces: 70 + 20 = 90 in canonical form and 72
  // + 20 = 92 in host form. The pieces keep their size, only the fixed part grows.
  ASSERT_EQ(90u, canonical.size());
  DWORD length = 0;
  Bytes host = toHost(canonical, SIG_CDPABDEFINITION, &length);
  ASSERT_EQ(92u, length);
  EXPECT_EQ(0x1111, qxp::getU16(host.data(), CDPABDEFINITION_LEFTOFFSET));
  EXPECT_EQ(0x6666, qxp::getU16(host.data(), CDPABDEFINITION_RIGHTPERCENT));
  EXPECT_EQ(0xA1A2A3A4u, qxp::getU32(host.data(), CDPABDEFINITION_EXTENSION));
  EXPECT_EQ(0xB1B2B3B4u, qxp::getU32(host.data(), CDPABDEFINITION_EXTENSIONFLAGS));
  EXPECT_EQ(canonical, toCanonical(host, SIG_CDPABDEFINITION, &length));
  EXPECT_EQ(90u, length);

  // Only the fixed part: the buffer behind the 72 host bytes keeps what the
  // conversion before left there.
  Bytes before = toHost(canonical, SIG_CDPABDEFINITION);
  qxcdkit::RecordBuilder fixedOnly;
  fixedOnly.pabDefinition(qxcdkit::Pab{});
  Bytes small = firstRecord(fixedOnly);
  ASSERT_EQ(70u, small.size());
  length = (DWORD)small.size();
  // Called directly, because toHost would copy only the 72 bytes reported, and the check needs
  // bytes 72 to 91 of the output buffer, which still hold the pieces of the full definition
  // converted just before.
  const BYTE* out = reinterpret_cast<const BYTE*>(
      item->ConvertFromCanonicalData(reinterpret_cast<const char*>(small.data()), SIG_CDPABDEFINITION, &length));
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(72u, length);
  EXPECT_EQ(Bytes(before.begin() + 72, before.end()), Bytes(out + 72, out + 92));
  // The 72 bytes are copied out of the buffer first, so this is an ordinary conversion from
  // outside it.
  EXPECT_EQ(small, toCanonical(Bytes(out, out + 72), SIG_CDPABDEFINITION, &length));
  EXPECT_EQ(70u, length);
}

TEST_F(CdConvertTest, ResourcesRoundTripInEveryForm) {
  // Forty different bytes, none of them zero, so that a link that is shifted, cut short or left
  // unfilled can't compare equal.
  Bytes notelink(40);
  for (int i = 0; i < 40; ++i) notelink[i] = (BYTE)(i + 1);
  struct Case {
    const char* what;
    WORD type;
    DWORD flags;
    Bytes link;
    // The sum of what lies before the name: 28 bytes of fixed part, 5 of "srv01", 3 of "f.n", then
    // the link. With a two byte link the name starts at 28 + 5 + 3 + 2 = 38.
    size_t nameAt;  // host offset of the name
  } cases[] = {
      {"link index and anchor", CDRESOURCE_TYPE_NOTELINK, 0, {3, 0}, 28 + 5 + 3 + 2},
      {"inline note link", CDRESOURCE_TYPE_NOTELINK, CDRESOURCE_FLAG_NOTELINKINLINE, notelink, 28 + 5 + 3 + 40},
      {"named element", CDRESOURCE_TYPE_NAMEDELEMENT, 0, {1, 2, 3, 4, 5, 6, 7, 8}, 28 + 5 + 3 + 8},
      {"URL", CDRESOURCE_TYPE_URL, 0, {}, 28 + 5 + 3},
      {"type 5", 5, CDRESOURCE_FLAG_FORMULA, {}, 28 + 5 + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qxcdkit::RecordBuilder b;
    b.resource(c.type, c.flags, "srv01", "f.n", c.link, "anchor");
    Bytes canonical = firstRecord(b);
    DWORD length = 0;
    Bytes host = toHost(canonical, SIG_CDRESOURCE, &length);
    // The fixed part grows from 26 to 28 bytes and the pieces behind it move as they are, hence
    // always two bytes more, whichever link the record holds.
    ASSERT_EQ(canonical.size() + 2, length);
    EXPECT_EQ("srv01", std::string(host.begin() + 28, host.begin() + 33));
    EXPECT_EQ("anchor", std::string(host.begin() + c.nameAt, host.begin() + c.nameAt + 6));
    EXPECT_EQ(canonical, toCanonical(host, SIG_CDRESOURCE, &length));
    EXPECT_EQ(canonical.size(), length);
  }
}

// A resource whose pieces don't fit is neither refused nor widened: it comes back with its own
// bytes and its own length in both directions. Each case has just the four bytes "abcd" behind the
// fixed part, while its type, flags or lengths ask for more: 500 bytes of name, 60000 of server
// hint, 40 of an inline link or 8 of a replica id.
TEST_F(CdConvertTest, ResourceWhoseLengthsRunPastTheRecordPassesUnchanged) {
  struct Case {
    const char* what;
    WORD type;
    DWORD flags;
    const char* serverHint;
    long length1;
  } cases[] = {
      {"Length1", CDRESOURCE_TYPE_URL, 0, "", 500},
      {"server hint", CDRESOURCE_TYPE_URL, 0, "", 4},  // hint length patched below
      {"inline link", CDRESOURCE_TYPE_NOTELINK, CDRESOURCE_FLAG_NOTELINKINLINE, "", 0},
      {"replica id", CDRESOURCE_TYPE_NAMEDELEMENT, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qxcdkit::RecordBuilder b;
    b.resource(c.type, c.flags, c.serverHint, "", {}, "abcd", c.length1);
    Bytes canonical = firstRecord(b);
    // Patched into the finished record, since the hint given to the builder is empty. The case is
    // picked by its text, so renaming it in the table would silently leave the hint length at what
    // the builder wrote.
    if (std::string(c.what) == "server hint") qxp::putU16(canonical.data(), CDRESOURCE_SERVERHINT, 60000);
    DWORD length = 0;
    EXPECT_EQ(canonical, toHost(canonical, SIG_CDRESOURCE, &length));
    EXPECT_EQ(canonical.size(), length);
    EXPECT_EQ(canonical, toCanonical(canonical, SIG_CDRESOURCE, &length));
    EXPECT_EQ(canonical.size(), length);
  }
}

TEST_F(CdConvertTest, StyleNameReadAndWrittenBackIsUnchanged) {
  // Tails of odd and even length, and none at all, since the bytes behind the fixed part must
  // follow it directly whatever their number: 44 + 3 = 47 canonical bytes give 48 + 3 = 51 in host
  // form.
  for (size_t tail : {0u, 1u, 2u, 3u, 12u}) {
    SCOPED_TRACE(tail);
    qxcdkit::HostImage style(SIG_CDSTYLENAME, CDSTYLENAME_SIZE);
    style.u32(CDSTYLENAME_FLAGS, 0x8).u16(CDSTYLENAME_PABID, 3).put(CDSTYLENAME_NAME, "Heading", 7);
    for (size_t i = 0; i < tail; ++i) style.u8(CDSTYLENAME_SIZE + i, (BYTE)(0xC0 + i));
    Bytes canonical = qxcdkit::toCanonical(style);
    ASSERT_EQ(44 + tail, canonical.size());
    DWORD length = 0;
    Bytes host = toHost(canonical, SIG_CDSTYLENAME, &length);
    ASSERT_EQ(48 + tail, length);
    EXPECT_EQ(48 + tail, host[CD_BYTE_LENGTH]);
    // Compared from byte 2 on, because the signature and the length before it are the header,
    // whose length is checked on its own above. Everything else must match the host image,
    // including bytes that the shorter canonical form doesn't store.
    EXPECT_EQ(Bytes(style.bytes().begin() + 2, style.bytes().end()), Bytes(host.begin() + 2, host.end()));
    EXPECT_EQ(canonical, toCanonical(host, SIG_CDSTYLENAME, &length));
    EXPECT_EQ(44 + tail, length);
  }
}

// Each case breaks one rule: too short for the fixed part in either direction, a header of the
// wrong kind, a signature other than the one asked for, or a host length that no longer fits the
// header. Refusal means a null result with the caller's length as it was. A record too damaged to
// convert is thus told apart from one that passes unchanged.
TEST_F(CdConvertTest, DamagedRecordsAreRefusedWithTheLengthKept) {
  struct Case {
    const char* what;
    WORD signature;
    Bytes record;
    bool host;
  } cases[] = {
      {"shorter than the fixed part", SIG_CDTEXT, {0x85, 0xFF, 6, 0, 1, 0}, false},
      {"host shorter than the fixed part", SIG_CDPABDEFINITION, Bytes(70, 0), true},
      {"byte header for a long signature", SIG_CDGRAPHIC, Bytes(40, 0), false},
      {"another signature in the record", SIG_CDTEXT, {0x86, 0xFF, 8, 0, 1, 0, 0, 10}, false},
      {"word header for a byte signature", SIG_CDTABLEEND, {0xA5, 0xFF, 6, 0, 0, 0}, false},
      {"host length past a byte header", SIG_CDBOXSIZE, Bytes(240, 0), false},
  };
  // These fill in the headers of the zeroed records above by their position in the table, so a
  // case inserted or moved there needs the indexes changed here. The last record's 240 bytes still
  // fit a byte length, but its host form is longer and doesn't.
  cases[1].record[0] = 0x82, cases[1].record[1] = 0xFF;
  cases[2].record[0] = 0x99, cases[2].record[1] = 40;
  cases[5].record[0] = 0x6A, cases[5].record[1] = 240;
  for (const Case& c : cases) {
    DWORD length = (DWORD)c.record.size();
    const char* record = reinterpret_cast<const char*>(c.record.data());
    char* out = c.host ? item->ConvertToCanonicalData(record, c.signature, &length)
                       : item->ConvertFromCanonicalData(record, c.signature, &length);
    EXPECT_EQ(nullptr, out) << c.what;
    EXPECT_EQ(c.record.size(), length) << c.what;
  }
}

/* Three types that real items store two bytes short of the table's fixed
 * part read at that length as their type with the tail zero; any other
 * short length stays refused, and the host form is written whole. */
TEST_F(CdConvertTest, RecordsStoredShortOfTheirFixedPartReadWithTheirTailZero) {
  const struct {
    WORD signature;
    WORD stored;
    WORD whole;
  } cases[] = {{SIG_CDPLACEHOLDER, 62, 64}, {0xFFEC, 270, 272}, {SIG_CDMAPELEMENT, 34, 36}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signature);
    // One byte less and one byte more than the stored length, to show that only this exact length
    // is let through: for CDPLACEHOLDER 62 is read, 61 and 63 are refused.
    for (WORD length : {(WORD)(c.stored - 1), c.stored, (WORD)(c.stored + 1)}) {
      Bytes stored(length);
      // Contents that depend on the position, starting behind the four header bytes: 29 at offset
      // 4, 36 at offset 5. A field moved by the conversion would show.
      for (size_t i = 4; i < stored.size(); ++i) stored[i] = (BYTE)(i * 7 + 1);
      qxp::putU16(stored.data(), 0, c.signature);
      qxp::putU16(stored.data(), 2, length);
      DWORD hostLength = 0;
      const Bytes host = toHost(stored, c.signature, &hostLength);
      if (length != c.stored) {
        EXPECT_TRUE(host.empty()) << length << " bytes: damaged, refused as before";
        EXPECT_EQ(length, hostLength);
        continue;
      }
      ASSERT_EQ(c.whole, hostLength);
      ASSERT_EQ(c.whole, host.size());
      // The header must tell the whole length, not the stored one; a reader that goes by it would
      // otherwise miss the two zero bytes at the end.
      EXPECT_EQ(c.whole, qxp::getU16(host.data(), 2));
      EXPECT_TRUE(std::equal(stored.begin() + 4, stored.end(), host.begin() + 4)) << "the stored fields in place";
      EXPECT_EQ(0, host[c.whole - 2]);
      EXPECT_EQ(0, host[c.whole - 1]);
      DWORD canonicalLength = 0;
      // The way back is not the stored record again: a 62 byte CDPLACEHOLDER is written with 64
      // bytes.
      EXPECT_EQ(c.whole, toCanonical(host, c.signature, &canonicalLength).size()) << "written whole";
      EXPECT_EQ(c.whole, canonicalLength);
    }
  }
}

/* A canonical record of the signature with random contents behind a proper
 * header; a CDRESOURCE gets piece lengths that fit inside it. */
Bytes randomRecord(const CdRecordInfo& info, WORD C, std::mt19937& random) {
  WORD H = info.hostSize;
  // A byte header has to hold the host length too, which is H - C more than the canonical one, so
  // the upper limit is lowered by that much. Without it some random records would be refused as
  // too long for their header.
  size_t maxLength = info.headerKind == CD_HEADER_BYTE ? std::min<size_t>(CD_BYTE_LENGTH_MAX - (H - C), C + 40)
                                                        : C + 60;
  // From C, the bare fixed part, up to and including maxLength.
  size_t length = C + random() % (maxLength - C + 1);
  Bytes r(length);
  for (BYTE& b : r) b = (BYTE)random();
  // The ODS type is asked as well, because other signatures may share the layout of a CDRESOURCE
  // and need piece lengths that fit just the same.
  if (info.signature == SIG_CDRESOURCE || (info.odsType == _CDRESOURCE)) {
    // Type 2 stands in twice because its link has two forms, 40 bytes when flag 2 is set and 2
    // bytes otherwise. Type 3 has an 8 byte link, the others none.
    WORD types[] = {1, 2, 2, 3, 5, 9};
    WORD type = types[random() % 6];
    DWORD flags = random() & 3;
    WORD server = random() % 6, file = random() % 6, name = random() % 12;
    size_t link = type == 2 ? ((flags & 2) ? 40 : 2) : type == 3 ? 8 : 0;
    // The record is sized to its pieces, plus up to four spare bytes behind them. Growing it adds
    // zero bytes, so the part behind the fixed one is filled with random bytes again.
    r.resize(C + server + file + link + name + random() % 5);
    for (size_t i = C; i < r.size(); ++i) r[i] = (BYTE)random();
    qxp::putU32(r.data(), CDRESOURCE_FLAGS, flags);
    qxp::putU16(r.data(), CDRESOURCE_TYPE, type);
    qxp::putU16(r.data(), CDRESOURCE_LENGTH1, name);
    qxp::putU16(r.data(), CDRESOURCE_SERVERHINT, server);
    qxp::putU16(r.data(), CDRESOURCE_FILEHINT, file);
  }
  // Comes last, because the random fill has overwritten the header and a resource has changed its
  // size since.
  qxp::cdWriteCanonicalHeader(r.data(), info.signature, info.headerKind, (DWORD)r.size());
  return r;
}

TEST_F(CdConvertTest, EverySignatureRoundTripsRandomContents) {
  // A fixed seed gives the same records in every run, so a failure can be repeated from the
  // signature and length in its trace.
  std::mt19937 random(2024);
  size_t count = 0;
  const CdRecordInfo* table = qxp::cdRecordTable(&count);
  for (size_t i = 0; i < count; ++i) {
    const CdRecordInfo& info = table[i];
    if (info.hostSize == 0) continue;  // passes unchanged, tested above
    WORD H = item->NonCanonicalLength(info.signature, 0), C = item->CanonicalLength(info.signature, 0);
    for (int round = 0; round < 20; ++round) {
      Bytes canonical = randomRecord(info, C, random);
      SCOPED_TRACE(std::string(info.name) + " length " + std::to_string(canonical.size()));
      DWORD hostLength = 0;
      Bytes host = toHost(canonical, info.signature, &hostLength);
      ASSERT_EQ(canonical.size() + H - C, hostLength);
      DWORD headerLength = 0;
      // Reads the length back from the converted header itself, which must agree with the length
      // the conversion returned.
      ASSERT_TRUE(qxp::cdReadHostHeader(host.data(), hostLength, nullptr, &headerLength, nullptr));
      EXPECT_EQ(hostLength, headerLength);
      DWORD back = 0;
      ASSERT_EQ(canonical, toCanonical(host, info.signature, &back));
      EXPECT_EQ(canonical.size(), back);
    }
  }
}

/* A record read from outside the output buffer takes the padding-only way
 * of its type when it has one; the same bytes read from inside the buffer
 * (a record converted and handed back) go piece by piece through the ODS
 * conversions, and the load makes the records of such a type by its host
 * form itself, leaving to the conversion a resource whose pieces run past
 * it. All must give the same host form, for every signature, at the fixed
 * part's length and longer, with resources whose pieces fit and whose
 * pieces run past the record. */
TEST_F(CdConvertTest, RecordsConvertAlikeByTheirPaddingAndPieceByPiece) {
  std::mt19937 random(1931);
  size_t count = 0;
  const CdRecordInfo* table = qxp::cdRecordTable(&count);
  // Converted only to learn where the item's output buffer lies; its contents don't matter.
  const Bytes paragraph = {(BYTE)SIG_CDPARAGRAPH, 2};
  DWORD n = 2;
  BYTE* buffer = reinterpret_cast<BYTE*>(
      item->ConvertFromCanonicalData(reinterpret_cast<const char*>(paragraph.data()), SIG_CDPARAGRAPH, &n));
  ASSERT_NE(nullptr, buffer);
  // Half way into the buffer, the input counts as lying inside it, yet is far from the start,
  // where the host form is written.
  BYTE* inside = buffer + CD_CONVERSION_BUFFER_SIZE / 2;
  size_t madeByTheLoad = 0;
  size_t resourcesPassed = 0;
  for (size_t i = 0; i < count; ++i) {
    const CdRecordInfo& info = table[i];
    if (info.hostSize == 0) continue;
    const WORD C = item->CanonicalLength(info.signature, 0);
    for (int round = 0; round < 24; ++round) {
      Bytes canonical = randomRecord(info, C, random);
      // The first round cuts the record to its fixed part and writes the new length into its
      // header. A resource keeps its piece lengths in this, so unless they are all zero its pieces
      // now run past the end.
      if (round == 0) {
        canonical.resize(C);
        qxp::cdWriteCanonicalHeader(canonical.data(), info.signature, info.headerKind, C);
      }
      // 0xF000 is 61440 bytes of server hint, far more than the record has, so at least one round
      // for each such signature takes the way of a resource that passes unchanged.
      if (round == 1 && info.odsType == _CDRESOURCE) qxp::putU16(canonical.data(), CDRESOURCE_SERVERHINT, 0xF000);
      SCOPED_TRACE(std::string(info.name) + " length " + std::to_string(canonical.size()));
      DWORD outsideLength = (DWORD)canonical.size();
      const char* outside = item->ConvertFromCanonicalData(reinterpret_cast<const char*>(canonical.data()),
                                                           info.signature, &outsideLength);
      ASSERT_NE(nullptr, outside);
      // Copied at once, as the conversion from inside the buffer below overwrites the result.
      const Bytes fromOutside(outside, outside + outsideLength);
      memcpy(inside, canonical.data(), canonical.size());
      DWORD insideLength = (DWORD)canonical.size();
      const char* fromInside =
          item->ConvertFromCanonicalData(reinterpret_cast<const char*>(inside), info.signature, &insideLength);
      ASSERT_NE(nullptr, fromInside);
      const Bytes byParts(fromInside, fromInside + insideLength);
      EXPECT_EQ(fromOutside, byParts);
      // The load makes such records by their host form itself.
      const record_host_form& form = RecordHostForms()[(info.signature >> 8 ? 256 : 0) + (info.signature & 0xFF)];
      // The forms lie in one table of 512: a 0x00nn signature at nn, a 0xFFnn one at 256 + nn, so
      // 0xFF85 is at 256 + 133 = 389. A loadKind of 0 marks a form the load doesn't make itself;
      // such signatures are compared only between the two conversions above.
      if (form.loadKind != 0) {
        EXPECT_EQ(info.headerKind == CD_HEADER_WORD || info.headerKind == CD_HEADER_LONG ? info.headerKind
                                                                                         : (BYTE)CD_HEADER_BYTE,
                  form.loadKind);
        // The caller provides the room: the canonical size plus what the fixed part gains.
        Bytes made(canonical.size() + form.hostSize - form.canonicalSize);
        EXPECT_EQ(made.size(), MakeRecordHostForm(form, canonical.data(), (DWORD)canonical.size(), made.data()));
        // Asked after the host form is made, and on that form, but with the canonical length. Only
        // when it holds may the made bytes be used.
        if (RecordHostFormHolds(form, made.data(), (DWORD)canonical.size())) {
          EXPECT_EQ(byParts, made);
          ++madeByTheLoad;
        } else {
          // A resource whose pieces run past it: the load leaves it to the
          // conversion, which passes it as it is.
          EXPECT_EQ(1, form.resource);
          EXPECT_EQ(canonical, byParts);
          ++resourcesPassed;
        }
      }
    }
  }
  EXPECT_GT(madeByTheLoad, 0u) << "no type gains only padding: the way is not tested";
  EXPECT_GT(resourcesPassed, 0u) << "no resource ran past its end: the check is not tested";
}

TEST_F(CdConvertTest, RealItemsConvertRecordByRecordAndBack) {
  for (const char* name :
       {"AboutDocument.Body.cd", "Main.page.Body.cd", "Profile.form.Body.cd", "Profile.form.V5ACTIONS.cd"}) {
    Bytes stream = qxtest::readFixture(std::string("cd/") + name);
    size_t at = 0;
    while (at < stream.size()) {
      WORD signature;
      DWORD length;
      ASSERT_TRUE(qxp::cdReadCanonicalHeader(stream.data() + at, (DWORD)(stream.size() - at), &signature, &length,
                                             nullptr));
      Bytes canonical(stream.begin() + at, stream.begin() + at + length);
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(at) + " " + qxp::cdRecordName(signature));
      DWORD hostLength = 0;
      Bytes host = toHost(canonical, signature, &hostLength);
      ASSERT_FALSE(host.empty());
      // For a signature that passes unchanged both calls return the given length and cancel out;
      // otherwise the difference is the growth of the fixed part.
      EXPECT_EQ(length + item->NonCanonicalLength(signature, (WORD)length) -
                    item->CanonicalLength(signature, (WORD)length),
                hostLength);
      DWORD back = 0;
      EXPECT_EQ(canonical, toCanonical(host, signature, &back));
      // Records start at even offsets: one of 13 bytes is followed by a pad byte and the next
      // starts 14 further on. The length in the header doesn't count the pad.
      at += length + (length & 1);
    }
    // The walk has to end exactly at the end of the stream, so a last record of odd length needs
    // its pad byte too.
    EXPECT_EQ(stream.size(), at);
  }
}

TEST_F(CdConvertTest, NextConversionOverwritesTheResult) {
  qxcdkit::RecordBuilder b;
  b.text("first").text("second");
  Bytes first = firstRecord(b);
  // "first" makes a record of 8 + 5 = 13 bytes and a pad byte, so the second record starts at 14.
  // Its own 8 + 6 = 14 bytes need no pad.
  Bytes second(b.bytes().begin() + 14, b.bytes().end());
  DWORD length = (DWORD)first.size();
  char* one = item->ConvertFromCanonicalData(reinterpret_cast<const char*>(first.data()), SIG_CDTEXT, &length);
  ASSERT_NE(nullptr, one);
  EXPECT_EQ("first", std::string(one + 8, 5));
  length = (DWORD)second.size();
  char* two = item->ConvertToCanonicalData(reinterpret_cast<const char*>(second.data()), SIG_CDTEXT, &length);
  // Both directions share one output buffer, so a pointer kept from either is overwritten by the
  // other. The last check reads the second text through the first pointer.
  EXPECT_EQ(one, two);
  EXPECT_EQ("second", std::string(one + 8, 6));
}

// Stands outside the fixture, which would always provide a session. The record's 28 bytes are
// even, so the builder's size is the record's own length, and the host form has 32.
TEST(CdConvertWithoutSession, AnItemWithoutSessionStillConverts) {
  OmbryRTItem item(nullptr);
  qxcdkit::RecordBuilder b;
  b.graphic(10, 20);
  DWORD length = (DWORD)b.bytes().size();
  char* out = item.ConvertFromCanonicalData(reinterpret_cast<const char*>(b.bytes().data()), SIG_CDGRAPHIC, &length);
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(32u, length);
  EXPECT_EQ(20, qxp::getU16(out, CDGRAPHIC_DESTHEIGHT));
}

/* Runs check in a fresh process (the death test's child starts the program
 * again), where no record has been converted yet: the conversion builds its
 * table of forms once per process, from the platform's ODS types as they
 * stand at its first record. check returns whether all held. */
template <class Check>
void inAFreshProcess(Check check) {
  // In this style the child runs the test again from its start, up to the EXPECT_EXIT, instead of
  // inheriting the parent's memory with a table already built. A test must therefore not convert a
  // record before it calls this function, or the child would have its table before check registers
  // anything.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child starts the program again through the test library, whose own
  // containers are not annotated for the address sanitizer.
  const char* asan = getenv("ASAN_OPTIONS");
  const std::string before = asan != nullptr ? asan : "";
  setenv("ASAN_OPTIONS", (before + ":detect_container_overflow=0").c_str(), 1);
  // Failed expectations in the child are unknown to the parent, so they are turned into the exit
  // code along with the result of check. The empty pattern accepts whatever the child prints.
  EXPECT_EXIT(std::_Exit(check() && !::testing::Test::HasFailure() ? 0 : 1), ::testing::ExitedWithCode(0), "");
  setenv("ASAN_OPTIONS", before.c_str(), 1);
}

// A conversion that can be told from a plain copy: it copies the two bytes and puts 0x42 in the
// second, so a paragraph record with length 2 comes out with 0x42 there.
auto marking2 = [](const void* from, void* to) {
  memcpy(to, from, 2);
  static_cast<BYTE*>(to)[1] = 0x42;
};

/* The fixed part of a record goes through the platform's ODS conversion of
 * its type, both ways: a type whose conversion marks its bytes marks the
 * records of its signatures. */
TEST_F(CdConvertTest, TheFixedPartGoesThroughThePlatformsConversion) {
  inAFreshProcess([this] {
    const Bytes paragraph = {(BYTE)SIG_CDPARAGRAPH, 2};
    // Has to come before the first conversion, which builds the table of forms. The check returns
    // false instead of using an ASSERT, which can't leave a function that returns a value.
    if (qxp::registerOdsType(_CDPARAGRAPH, 2, 2, marking2, marking2) != NOERROR) return false;
    const Bytes marked = {(BYTE)SIG_CDPARAGRAPH, 0x42};
    EXPECT_EQ(marked, toHost(paragraph, SIG_CDPARAGRAPH));
    EXPECT_EQ(marked, toCanonical(paragraph, SIG_CDPARAGRAPH));
    return true;
  });
  // As the platform converts it here: byte for byte.
  const Bytes paragraph = {(BYTE)SIG_CDPARAGRAPH, 2};
  // The registration was made in the child only, so this process still has the platform's own
  // conversion and the record stays as it is.
  EXPECT_EQ(paragraph, toHost(paragraph, SIG_CDPARAGRAPH));
  EXPECT_EQ(paragraph, toCanonical(paragraph, SIG_CDPARAGRAPH));
}

/* The load reads RecordKeepsItsBytes from a table: for every signature, in
 * every header kind it may have, at lengths around each fixed part, the
 * table answers as the function does, also where a type converts. */
TEST_F(CdConvertTest, TheByteFormTableAnswersAsRecordKeepsItsBytes) {
  auto compareAll = [this](const char* when) {
    SCOPED_TRACE(when);
    const record_byte_form* forms = RecordByteForms();
    ASSERT_NE(nullptr, forms);
    std::vector<char> record(CD_RECORD_MAX + 1, 0);
    for (int slot = 0; slot < 512; ++slot) {
      // The reverse of the table's index: slots below 256 are 0x00nn signatures, the rest 0xFFnn,
      // so slot 389 is 0xFF85. Signature 0 is left out.
      const WORD signature = (WORD)(slot < 256 ? slot : 0xFF00 | (slot - 256));
      if (signature == 0) continue;
      const BYTE headers[] = {CD_HEADER_BYTE, CD_HEADER_WORD, CD_HEADER_LONG};
      for (BYTE header : headers) {
        // A 0xFFnn signature has a word header; a 0x00nn one a byte or long one.
        if ((signature >> 8) != 0 ? header != CD_HEADER_WORD : header == CD_HEADER_WORD) continue;
        const WORD fixed = item->CanonicalLength(signature, 0);
        std::vector<DWORD> lengths = {2, 4, 6, 7, 64, 255, 1000, CD_RECORD_MAX};
        // For a fixed part of 70 this adds 68 to 72. A signature outside the table has a fixed
        // part of 0, and the limit of 2 keeps negative sums from turning into huge unsigned
        // lengths.
        for (int d = -2; d <= 2; ++d)
          if (fixed + d >= 2) lengths.push_back((DWORD)(fixed + d));
        for (DWORD length : lengths) {
          record[0] = (char)(signature & 0xFF);
          // Only the two bytes that tell signature and header kind are set: 0xFF for a word
          // header, 0 for a long one, another value for a byte header. The length inside the
          // record is not filled in; both answers go by the length passed along.
          record[1] = header == CD_HEADER_WORD ? (char)0xFF : header == CD_HEADER_LONG ? 0 : 0x10;
          EXPECT_EQ(RecordKeepsItsBytes(record.data(), signature, length),
                    RecordFormKeepsBytes(forms, signature, header, length))
              << "signature " << signature << " header " << (int)header << " length " << length;
        }
      }
    }
  };
  inAFreshProcess([&] {
    if (qxp::registerOdsType(_CDPARAGRAPH, 2, 2, marking2, marking2) != NOERROR) return false;
    // Shows that the registration took hold, so that the comparison after it really includes a
    // type that converts.
    EXPECT_FALSE(RecordFormKeepsBytes(RecordByteForms(), SIG_CDPARAGRAPH, CD_HEADER_BYTE, 2));
    compareAll("with a paragraph that converts");
    return true;
  });
  compareAll("as built");
  EXPECT_TRUE(RecordFormKeepsBytes(RecordByteForms(), SIG_CDPARAGRAPH, CD_HEADER_BYTE, 2));
}

/* The pieces behind a paragraph definition's fixed part read as they are
 * stored only while their types keep their bytes: a double word with a
 * conversion of its own converts them. */
TEST_F(CdConvertTest, PiecesOfTheVariablePartFollowTheirTypes) {
  qxcdkit::Pab full;
  full.pieces = 3;
  full.extension = 0xA1A2A3A4;
  full.extensionFlags = 0xB1B2B3B4;
  qxcdkit::RecordBuilder b;
  b.pabDefinition(full);
  const Bytes canonical = firstRecord(b);
  inAFreshProcess([&] {
    // Keeps the lower three bytes and sets the highest to 0x42, as byte 3 is the top one in
    // little-endian order: 0xA1A2A3A4 becomes 0x42A2A3A4.
    auto marking = [](const void* from, void* to) {
      memcpy(to, from, 4);
      static_cast<BYTE*>(to)[3] = 0x42;
    };
    if (qxp::registerOdsType(_DWORD, 4, 4, marking, marking) != NOERROR) return false;
    const Bytes marked = toHost(canonical, SIG_CDPABDEFINITION);
    EXPECT_EQ(92u, marked.size());
    // An expectation lets the code run on, so this return keeps the reads below from going past a
    // result that is too short.
    if (marked.size() != 92u) return false;
    EXPECT_EQ(0x42A2A3A4u, qxp::getU32(marked.data(), CDPABDEFINITION_EXTENSION));
    EXPECT_EQ(0x42B2B3B4u, qxp::getU32(marked.data(), CDPABDEFINITION_EXTENSIONFLAGS));
    return true;
  });
  const Bytes host = toHost(canonical, SIG_CDPABDEFINITION);
  ASSERT_EQ(92u, host.size());
  EXPECT_EQ(0xA1A2A3A4u, qxp::getU32(host.data(), CDPABDEFINITION_EXTENSION));
  EXPECT_EQ(0xB1B2B3B4u, qxp::getU32(host.data(), CDPABDEFINITION_EXTENSIONFLAGS));
}

TEST_F(CdConvertTest, ARecordHandedBackFromTheOutputBufferConvertsAsACopyWould) {
  // A host record converted in place of the output buffer it came from.
  qxcdkit::RecordBuilder b;
  qxcdkit::Pab pab;
  pab.pieces = 3;
  pab.margins[0] = 11;
  pab.extension = 0x01020304;
  b.pabDefinition(pab).urlLink("http://example.com/", "here");
  const Bytes stored = b.bytes();
  size_t at = 0;
  while (at < stored.size()) {
    WORD signature = 0;
    DWORD length = 0;
    ASSERT_TRUE(qxp::cdReadCanonicalHeader(stored.data() + at, (DWORD)(stored.size() - at), &signature, &length,
                                           nullptr));
    const Bytes canonical(stored.begin() + at, stored.begin() + at + length);
    // A copy taken first, to compare with: at the end of the round it is converted back from
    // outside the buffer and must give the same record as the conversion from within it.
    const Bytes host = toHost(canonical, signature);
    ASSERT_FALSE(host.empty()) << signature;
    DWORD n = (DWORD)canonical.size();
    char* inPlace = item->ConvertFromCanonicalData(reinterpret_cast<const char*>(canonical.data()), signature, &n);
    ASSERT_NE(nullptr, inPlace);
    // The input is the output buffer itself, so the item reads the record from where it is about
    // to write. n still holds the host length from the call before, as this direction needs.
    char* back = item->ConvertToCanonicalData(inPlace, signature, &n);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(canonical, Bytes(back, back + n)) << signature;
    EXPECT_EQ(canonical, toCanonical(host, signature)) << signature;
    at += length + (length & 1);
  }
}

/* A stored record handed back in the output buffer (as ConvertToCanonicalData
 * returns it) reads as its copy does, wherever in the buffer it lies where
 * the host form is written: at its start, overlapping it, just behind it. */
TEST_F(CdConvertTest, AStoredRecordInTheOutputBufferReadsAsItsCopyDoes) {
  qxcdkit::RecordBuilder b;
  qxcdkit::Pab pab;
  pab.pieces = 3;
  pab.extension = 0x01020304;
  b.pabDefinition(pab).urlLink("http://example.com/", "here").text("plain");
  const Bytes stored = b.bytes();
  size_t records = 0;
  for (size_t at = 0; at < stored.size();) {
    WORD signature = 0;
    DWORD length = 0;
    ASSERT_TRUE(qxp::cdReadCanonicalHeader(stored.data() + at, (DWORD)(stored.size() - at), &signature, &length,
                                           nullptr));
    const Bytes canonical(stored.begin() + at, stored.begin() + at + length);
    at += length + (length & 1);
    const Bytes host = toHost(canonical, signature);
    ASSERT_FALSE(host.empty()) << signature;
    // Offset 0 lies on the start of the output, 2 and 7 overlap it, and the last two lie just
    // behind the host form, one of them at an odd distance from the other. The stored record is
    // made anew for each, since reading it overwrites the buffer.
    for (DWORD offset : {0u, 2u, 7u, (DWORD)host.size(), (DWORD)host.size() + 1}) {
      SCOPED_TRACE("signature " + std::to_string(signature) + " at " + std::to_string(offset));
      DWORD n = (DWORD)host.size();
      char* buffer = item->ConvertToCanonicalData(reinterpret_cast<const char*>(host.data()), signature, &n);
      ASSERT_NE(nullptr, buffer);
      ASSERT_EQ(canonical, Bytes(buffer, buffer + n));
      // The old and new places overlap at the small offsets, which memcpy doesn't allow. n is by
      // now the canonical length, for the move as well as for the conversion after it.
      memmove(buffer + offset, buffer, n);
      char* read = item->ConvertFromCanonicalData(buffer + offset, signature, &n);
      ASSERT_NE(nullptr, read);
      EXPECT_EQ(host, Bytes(read, read + n));
    }
    ++records;
  }
  // Guards the walk: the definition and the text are one record each, so the link between them
  // must have brought at least two.
  EXPECT_GE(records, 4u);
}

}  // namespace

}  // namespace rtitem_cd_convert_test
