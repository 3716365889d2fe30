/*
 * Tests of the record builder: the canonical bytes of the records it makes,
 * header kinds and lengths, padding, and storing a chain as a rich-text item.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "platform/standin/bytes.h"
#include "platform/standin/nsf.h"
#include "platform/standin/ods.h"
#include "platform/standin/osmem.h"

namespace cdkit_builder_test {

namespace {

using qxcdkit::Font;
using qxcdkit::Pab;
using qxcdkit::RecordBuilder;

// Takes ints so that numbers and characters can stand in one list; each is cut to its low byte.
std::vector<BYTE> bytesOf(std::initializer_list<int> list) {
  std::vector<BYTE> out;
  for (int b : list) out.push_back((BYTE)b);
  return out;
}

// The length 11 is 4 bytes of header, 4 of font and 3 characters. The twelfth byte is padding: it
// is in the chain but not in the length, and it does not count as a record.
TEST(RecordBuilder, TextRunIsAWordHeaderRecordPaddedToEven) {
  RecordBuilder b;
  b.text("abc", Font{1, 2, 3, 12});
  EXPECT_EQ(bytesOf({0x85, 0xFF, 11, 0, 1, 2, 3, 12, 'a', 'b', 'c', 0}), b.bytes());
  EXPECT_EQ(1u, b.count());
}

// The second byte tells the header's kind. For small records it is the length itself, as in 0x81,
// 2. With 0xFF a two-byte length follows, as in the text run above, and with 0 a four-byte length,
// as for the graphic: 0x99, 0, then 28, 0, 0, 0.
TEST(RecordBuilder, HeadersFollowTheSignaturesKind) {
  struct Case {
    const char* what;
    void (*make)(RecordBuilder&);
    std::vector<BYTE> head;
    size_t length;
  } cases[] = {
      {"paragraph", [](RecordBuilder& b) { b.paragraph(); }, bytesOf({0x81, 2}), 2},
      {"reference", [](RecordBuilder& b) { b.pabReference(7); }, bytesOf({0x83, 4, 7, 0}), 4},
      {"table end", [](RecordBuilder& b) { b.tableEnd(); }, bytesOf({0xA5, 6, 0, 0, 0, 0}), 6},
      {"graphic", [](RecordBuilder& b) { b.graphic(); }, bytesOf({0x99, 0, 28, 0, 0, 0}), 28},
      {"begin", [](RecordBuilder& b) { b.begin(SIG_CDV4HOTSPOTBEGIN); }, bytesOf({0xDD, 6, 1, 0, 0xAD, 0xFF}), 6},
      {"unknown", [](RecordBuilder& b) { b.raw(0x0058, {1, 2}); }, bytesOf({0x58, 4, 1, 2}), 4},
  };
  // Each case gets a new builder, so its record starts at byte 0. The lengths are all even, so the
  // size of the chain equals the record's length without padding.
  for (const Case& c : cases) {
    RecordBuilder b;
    c.make(b);
    // Has to hold before the next line, which copies that many bytes from the start of the chain.
    ASSERT_GE(b.bytes().size(), c.head.size()) << c.what;
    EXPECT_EQ(c.head, std::vector<BYTE>(b.bytes().begin(), b.bytes().begin() + c.head.size())) << c.what;
    EXPECT_EQ(c.length, b.bytes().size()) << c.what;
  }
}

TEST(RecordBuilder, ParagraphDefinitionCarriesTheExtensionPiecesAsked) {
  // Indexed by the number of pieces. The pieces build on each other and add 12, 4 and 4 bytes to
  // the 70 of the plain record: 70, 82, 86, 90.
  const size_t kLengths[] = {70, 82, 86, 90};
  for (int pieces = 0; pieces <= 3; ++pieces) {
    Pab pab;
    pab.id = 9;
    pab.flags = 0x0400;
    pab.pieces = pieces;
    pab.margins[0] = 720;
    pab.extensionFlags = 0x4;
    RecordBuilder b;
    b.pabDefinition(pab);
    // An ASSERT, as the reads below reach up to byte 89 and rely on the record having its full
    // size.
    ASSERT_EQ(kLengths[pieces], b.bytes().size()) << pieces;
    EXPECT_EQ(kLengths[pieces], qxp::getU16(b.bytes().data(), 2));
    EXPECT_EQ(9, qxp::getU16(b.bytes().data(), 4));
    EXPECT_EQ(0x0400, qxp::getU16(b.bytes().data(), 62));
    // The first piece starts at byte 70, right behind the plain record, so this margin exists only
    // from one piece on.
    if (pieces >= 1) {
      EXPECT_EQ(720, qxp::getU16(b.bytes().data(), 70));
    }
    // The extension flags are the last 4 bytes of the longest form, from 86 to 89, and are missing
    // with fewer pieces.
    if (pieces == 3) {
      EXPECT_EQ(0x4u, qxp::getU32(b.bytes().data(), 86));
    }
  }
}

TEST(RecordBuilder, ImageIsSplitIntoSegmentsOfAtMost10240Bytes) {
  // 25001 is chosen to give two full segments and an odd rest: 2 * 10240 = 20480, which leaves
  // 4521. The last segment is therefore stored with 4522 bytes, while its data size stays 4521.
  std::vector<BYTE> png(25001, 0x5A);
  RecordBuilder b;
  b.image(3, 40, 30, png);
  // CDGRAPHIC, CDIMAGEHEADER, CDIMAGEHEADER2 and three segments.
  EXPECT_EQ(6u, b.count());
  // The sizes are checked through the dump, which also tests that the dump can read the segments
  // the builder makes.
  std::string dump = qxcdkit::dumpRecords(b.bytes().data(), b.bytes().size());
  EXPECT_NE(std::string::npos, dump.find("type=3 size=40x30 data=25001 segments=3"));
  EXPECT_NE(std::string::npos, dump.find("data=10240 segment=10240"));
  EXPECT_NE(std::string::npos, dump.find("data=4521 segment=4522"));
}

TEST(RecordBuilder, ResourceUrlCountsItsTerminatingZero) {
  RecordBuilder b;
  b.resourceUrl("https://example.org/");
  const BYTE* r = b.bytes().data();
  EXPECT_EQ(SIG_CDRESOURCE, qxp::getU16(r, 0));
  // The fixed part is 26 bytes and the URL has 20 characters, 21 with its zero, so the record's
  // length is 47. The text starts directly behind the fixed part.
  EXPECT_EQ(26u + 21u, qxp::getU16(r, 2));
  EXPECT_EQ(CDRESOURCE_TYPE_URL, qxp::getU16(r, 8));
  EXPECT_EQ(21, qxp::getU16(r, 12));
  EXPECT_EQ('h', r[26]);
}

TEST(RecordBuilder, FontTableHoldsItsFacesBehindTheHeader) {
  std::vector<BYTE> value = qxcdkit::fontTableValue({{5, 0x20, "Verdana"}, {6, 0x10, "Georgia"}});
  // The header is 6 bytes and each face 34, together 74. The checks below count on this size when
  // they read into the second face.
  ASSERT_EQ(6u + 2 * 34, value.size());
  EXPECT_EQ(SIG_CDFONTTABLE, qxp::getU16(value.data(), 0));
  EXPECT_EQ(value.size(), qxp::getU16(value.data(), 2));
  EXPECT_EQ(2, qxp::getU16(value.data(), 4));
  // The second face starts at 6 + 34 = 40: its id is at 40, its family byte at 41 and its name
  // from 42 on. Reading the second one proves the step between faces, which the first could not
  // show.
  EXPECT_EQ(6, value[6 + 34]);
  EXPECT_EQ(0x10, value[6 + 34 + 1]);
  EXPECT_EQ("Georgia", std::string(reinterpret_cast<const char*>(value.data() + 6 + 34 + 2)));
}

/* The bytes real items hold: header, repeat mode at 4, reserved bytes. */
TEST(RecordBuilder, CellBackgroundIsTenBytesOnDiskAsInRealItems) {
  qxcdkit::RecordBuilder b;
  b.cellBackground(3);
  // The third byte, 0x0A, is the length, ten, and covers the reserved bytes too; the 3 at offset 4
  // is the repeat mode passed to the builder.
  const std::vector<BYTE> real = {0xEE, 0xFF, 0x0A, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(real, b.bytes());
  EXPECT_EQ(std::string::npos, qxcdkit::dumpRecords(real.data(), real.size()).find("shorter"));
}

TEST(RecordBuilder, StoresTheChainAsOneRichTextItem) {
  DBHANDLE db = NULLHANDLE;
  // Removes what an earlier run may have left; the result is not checked, as there may be nothing
  // to delete.
  NSFDbDelete("cdkit/builder.nsf");
  ASSERT_EQ(NOERROR, qxp::createDatabase("cdkit/builder.nsf", "Builder", &db));
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));

  RecordBuilder b;
  // The reference has no definition before it. That is enough here, since the test compares bytes
  // and does not load paragraphs.
  b.paragraph().pabReference(1).text("Hello");
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));

  WORD type = 0;
  BLOCKID value;
  DWORD length = 0;
  ASSERT_EQ(NOERROR, NSFItemInfo(note, "Body", 4, nullptr, &type, &value, &length));
  EXPECT_EQ(TYPE_COMPOSITE, type);
  // The block id is not a pointer: the pool has to be locked first, and the block is the offset
  // from the address this gives.
  const BYTE* p = static_cast<const BYTE*>(OSLockObject(value.pool)) + value.block;
  // The stored value begins with the item's type word, and the length counts it. The comparison is
  // therefore with itemValue() and not with bytes(). It has to come before the unlock, after which
  // p may no longer be used.
  EXPECT_EQ(b.itemValue(), std::vector<BYTE>(p, p + length));
  OSUnlockObject(value.pool);
  NSFNoteClose(note);
  NSFDbClose(db);
}

}  // namespace

namespace table_records {

/* The host form of the first record of a chain, read back through the
 * platform's conversion. */
std::vector<BYTE> hostOfFirst(const RecordBuilder& b) {
  // Looks at the first record alone, so callers put the record they want to check at the start of
  // a new builder. Its signature has to be one the platform's record table knows.
  const BYTE* at = b.bytes().data();
  // The low byte is the signature for the short and long headers, whose high byte is a length or
  // 0: 0x81, 2 gives 0x81. With 0xFF in the high byte the whole word is the signature: 0x85, 0xFF
  // gives 0xFF85.
  WORD signature = qxp::getU16(at, 0) & 0xFF;
  if ((qxp::getU16(at, 0) & 0xFF00) == 0xFF00) signature = qxp::getU16(at, 0);
  const CdRecordInfo* info = qxp::cdRecordInfo(signature);
  // Zeroed and with room to spare, so bytes the conversion does not write read as 0.
  std::vector<BYTE> host(info->hostSize + 64, 0);
  // The conversion moves the pointer it is given forward, so it gets one of its own.
  void* from = const_cast<BYTE*>(at);
  ODSReadMemory(&from, info->odsType, host.data(), 1);
  return host;
}

}  // namespace table_records

// Each block builds one record, converts it to its host form and reads the fields at the offsets
// of the platform's record definitions. A field written at the wrong place or with the wrong width
// shows up as a wrong value.
TEST(RecordBuilder, TableRecordsCarryEveryFieldTheRendererReads) {
  using namespace qxcdkit;
  using qxp::getU16;
  using qxp::getU32;
  using qxp::getU8;
  {
    RecordBuilder b;
    // The values are given by position, in the order of the struct's members, so a new member in
    // the middle would shift the ones behind it. Neighbouring fields have different values, which
    // makes swapped ones visible.
    b.cell(Cell{3, 4, 100, 2980, 7200, 0x55, 0x0E, 0x1234, 2, 3, 12});
    std::vector<BYTE> h = table_records::hostOfFirst(b);
    EXPECT_EQ(3, getU8(h.data(), CDTABLECELL_ROW));
    EXPECT_EQ(4, getU8(h.data(), CDTABLECELL_COLUMN));
    EXPECT_EQ(100, getU16(h.data(), CDTABLECELL_LEFTMARGIN));
    EXPECT_EQ(2980, getU16(h.data(), CDTABLECELL_RIGHTMARGIN));
    EXPECT_EQ(7200, getU16(h.data(), CDTABLECELL_FRACTWIDTH));
    EXPECT_EQ(0x55, getU8(h.data(), CDTABLECELL_BORDER));
    EXPECT_EQ(0x0E, getU8(h.data(), CDTABLECELL_FLAGS));
    EXPECT_EQ(0x1234, getU16(h.data(), CDTABLECELL_V42BORDER));
    EXPECT_EQ(2, getU8(h.data(), CDTABLECELL_ROWSPAN));
    EXPECT_EQ(3, getU8(h.data(), CDTABLECELL_COLSPAN));
    EXPECT_EQ(12, getU16(h.data(), CDTABLECELL_BACKCOLOR));
  }
  {
    RecordBuilder b;
    PreTable p;
    p.flags = 0x81;
    p.columns = 40;
    // All 32 bits are set, so a field cut to 16 bits would read back as 0xFFFF and fail.
    p.sizing1 = 0xFFFFFFFF;
    p.sizing2 = 0xFF;
    p.viewerType = 4;
    p.minRowHeight = 720;
    b.preTable(p);
    std::vector<BYTE> h = table_records::hostOfFirst(b);
    EXPECT_EQ(0x81u, getU32(h.data(), CDPRETABLEBEGIN_FLAGS));
    EXPECT_EQ(40, getU8(h.data(), CDPRETABLEBEGIN_COLUMNS));
    EXPECT_EQ(0xFFFFFFFFu, getU32(h.data(), CDPRETABLEBEGIN_SIZING1));
    EXPECT_EQ(0xFFu, getU32(h.data(), CDPRETABLEBEGIN_SIZING2));
    EXPECT_EQ(4, getU8(h.data(), CDPRETABLEBEGIN_VIEWERTYPE));
    EXPECT_EQ(720, getU16(h.data(), CDPRETABLEBEGIN_MINROWHEIGHT));
  }
  {
    RecordBuilder b;
    // The sides are numbered: 0 is the top, 2 the bottom and 3 the right, as the checks below
    // show. Setting different sides to different widths tests that numbering.
    Border border;
    border.style = 2;
    border.widths[0] = 2;
    border.widths[2] = 3;
    border.outer[3] = 5;
    border.rgb = true;
    border.red = 9;
    b.borderInfo(border);
    std::vector<BYTE> h = table_records::hostOfFirst(b);
    EXPECT_EQ(2, getU16(h.data(), CDBORDERINFO_STYLE));
    EXPECT_EQ(2, getU16(h.data(), CDBORDERINFO_THICKTOP));
    EXPECT_EQ(3, getU16(h.data(), CDBORDERINFO_THICKBOTTOM));
    EXPECT_EQ(5, getU16(h.data(), CDBORDERINFO_OUTERRIGHT));
    // The colour is a structure inside the record, so its own offsets are added to where it
    // starts. The flag 1 comes from setting rgb.
    EXPECT_EQ(1, getU16(h.data(), CDBORDERINFO_COLOR + COLOR_VALUE_FLAGS));
    EXPECT_EQ(9, getU8(h.data(), CDBORDERINFO_COLOR + COLOR_VALUE_RED));
  }
  {
    RecordBuilder b;
    b.tableLabel("Tab one");
    std::vector<BYTE> h = table_records::hostOfFirst(b);
    EXPECT_STREQ("Tab one", reinterpret_cast<const char*>(h.data() + CDTABLELABEL_LABEL));
    // The 2 is set by the builder itself; the caller passes just the label.
    EXPECT_EQ(2, getU16(h.data(), CDTABLELABEL_FLAGS));
  }
  {
    RecordBuilder b;
    // The two spacings differ, 144 and 72, so exchanging horizontal and vertical would be noticed.
    b.table(Table{0, 144, 72, 0x1001});
    std::vector<BYTE> h = table_records::hostOfFirst(b);
    EXPECT_EQ(144, getU16(h.data(), CDTABLEBEGIN_V4HORIZSPACE));
    EXPECT_EQ(72, getU16(h.data(), CDTABLEBEGIN_V4VERTSPACE));
    EXPECT_EQ(0x1001, getU16(h.data(), CDTABLEBEGIN_FLAGS));
  }
}

}  // namespace cdkit_builder_test
