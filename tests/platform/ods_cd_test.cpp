/*
 * Tests of the ODS conversion of CD record types: every type of the record
 * table is registered with the table's host size, canonical sizes and field
 * places agree with the real items, and conversions are exact inverses.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/ods.h"

namespace platform_ods_cd_test {

namespace {

// Checks the conversion of CD records between canonical bytes, the packed form on disk, and the
// host form with its alignment padding. The types gathered from the record table drive the round
// trip, while sizes and field places are compared with numbers written out by hand. ODSReadMemory
// goes from canonical to host and ODSWriteMemory goes back; both move the canonical pointer they
// are given, so it has to be set again before each call.
std::set<WORD> cdOdsTypes() {
  size_t count = 0;
  const CdRecordInfo* table = qxp::cdRecordTable(&count);
  // _CDFACE is put in by hand, so it is covered whatever the table lists. Being a set, it holds a
  // type once even if several table entries share it.
  std::set<WORD> types{_CDFACE};
  for (size_t i = 0; i < count; ++i)
    if (table[i].odsType) types.insert(table[i].odsType);
  return types;
}

TEST(OdsCdTypes, EveryTableSignatureHasItsTypeWithTheTableHostSize) {
  size_t count = 0;
  const CdRecordInfo* table = qxp::cdRecordTable(&count);
  for (size_t i = 0; i < count; ++i) {
    const CdRecordInfo& e = table[i];
    if (e.odsType == 0) continue;  // CDIMAGEHEADER2: WORDs and DWORDs
    SCOPED_TRACE(e.name);
    // ODSLength gives 0 for a type nobody registered, so this is the check that the table's type
    // really exists.
    ASSERT_GT(ODSLength(e.odsType), 0) << e.odsType;
    EXPECT_LE(ODSLength(e.odsType), qxp::odsHostSize(e.odsType));
    // A host size of 0 in the table makes no claim about the size, so there is nothing to compare.
    if (e.hostSize) {
      EXPECT_EQ(e.hostSize, qxp::odsHostSize(e.odsType));
    }
    // A long header loses its two pad bytes on disk.
    if (e.headerKind == CD_HEADER_LONG) {
      EXPECT_LE(ODSLength(e.odsType) + 2, qxp::odsHostSize(e.odsType));
    }
  }
}

TEST(OdsCdTypes, CanonicalSizesMatchTheRealItems) {
  // The host size exceeds the canonical one by alignment padding. For _CDHOTSPOTBEGIN the DWORD at
  // canonical offset 6 has to move up to a multiple of four, which costs 2 bytes, and 2 more round
  // off the end: 12 becomes 16.
  struct Case {
    WORD type;
    WORD canonical;
    WORD host;
  } cases[] = {
      {_CDTEXT, 8, 8},           {_CDPABDEFINITION, 70, 72}, {_CDRESOURCE, 26, 28},
      {_CDHOTSPOTBEGIN, 12, 16}, {_CDTABLEEND, 6, 8},        {834 /* CDDATAFLAGS */, 10, 12},
      {_CDFIELD, 36, 40},        {672 /* CDEXT2FIELD */, 80, 88}, {640 /* CDPRETABLEBEGIN */, 44, 48},
      {646 /* CDBORDERINFO */, 58, 60}, {719 /* CDACTIONBAREXT */, 108, 112}, {340 /* CDACTION */, 22, 24},
      {360 /* CDACTIONBAR */, 28, 28}, {_CDTABLECELL, 18, 18}, {_CDPOSITIONING, 72, 88},
      {_CDGRAPHIC, 28, 32},      {_CDIMAGEHEADER, 28, 32},   {_CDIMAGESEGMENT, 10, 12},
      {_CDFONTTABLE, 6, 6},      {_CDFACE, 34, 34},          {_CDSTYLENAME, 44, 48},
      {810 /* CDBOXSIZE */, 90, 116}, {_CDCELLBACKGROUNDDATA, 10, 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.canonical, ODSLength(c.type)) << c.type;
    EXPECT_EQ(c.host, qxp::odsHostSize(c.type)) << c.type;
  }
}

TEST(OdsCdTypes, FieldsLandAtTheirHostOffsets) {
  struct Case {
    const char* field;
    WORD type;
    // Offset in the packed record; hostAt is where the same bytes must land once padding is put
    // in. The border colour of type 640 moves from 32 to 36, so four pad bytes come before it.
    WORD canonicalAt;
    WORD width;
    WORD hostAt;
  } cases[] = {
      {"CDTEXT font", _CDTEXT, 4, 4, CDTEXT_FONTID},
      {"CDPABDEFINITION flags", _CDPABDEFINITION, 62, 2, CDPABDEFINITION_FLAGS},
      {"CDPABDEFINITION tab types", _CDPABDEFINITION, 64, 4, CDPABDEFINITION_TABTYPES},
      {"CDPABDEFINITION flags2", _CDPABDEFINITION, 68, 2, CDPABDEFINITION_FLAGS2},
      {"hotspot flags", _CDHOTSPOTBEGIN, 6, 4, HOTSPOTBEGIN_FLAGS},
      {"hotspot data length", _CDHOTSPOTBEGIN, 10, 2, HOTSPOTBEGIN_DATALENGTH},
      {"CDRESOURCE file hint", _CDRESOURCE, 16, 2, CDRESOURCE_FILEHINT},
      {"CDFIELD font", _CDFIELD, 18, 4, CDFIELD_FONTID},
      {"CDFIELD name length", _CDFIELD, 30, 2, CDFIELD_NAMELENGTH},
      {"CDGRAPHIC version", _CDGRAPHIC, 24, 1, CDGRAPHIC_VERSION},
      {"CDIMAGEHEADER data size", _CDIMAGEHEADER, 12, 4, CDIMAGEHEADER_DATASIZE},
      {"CDIMAGESEGMENT data size", _CDIMAGESEGMENT, 6, 2, CDIMAGESEGMENT_DATASIZE},
      {"long header length", _CDGRAPHIC, 2, 4, CD_LONG_LENGTH_HOST},
      {"CDPOSITIONING z-index", _CDPOSITIONING, 4, 4, CDPOSITIONING_ZINDEX},
      {"CDPOSITIONING top length", _CDPOSITIONING, 10, 8, CDPOSITIONING_TOP + LENGTH_VALUE_LENGTH},
      {"CDPOSITIONING left units", _CDPOSITIONING, 30, 1, CDPOSITIONING_LEFT + LENGTH_VALUE_UNITS},
      {"CDPOSITIONING browser right", _CDPOSITIONING, 64, 8, CDPOSITIONING_BROWSERRIGHT},
      {"CDPRETABLEBEGIN border colour", 640, 32, 2, 36},
      {"CDPRETABLEBEGIN name length", 640, 38, 2, CDPRETABLEBEGIN_NAMELENGTH},
      {"CDBORDERINFO colour", 646, 42, 2, 44},
      {"CDEXT2FIELD spacing", 672, 39, 2, 44},
      {"CDEXT2FIELD ISO country", 672, 35, 4, 40},
      {"CDSTYLENAME name", _CDSTYLENAME, 8, 36, CDSTYLENAME_NAME},
      {"CDLAYOUTTEXT font", 344, 10, 4, CDLAYOUTELEMENT_FONTID},
      {"CDCAPTION colour", 728, 11, 6, CDCAPTION_COLOR},
      {"CDCELLBACKGROUNDDATA repeat", _CDCELLBACKGROUNDDATA, 4, 1, CDCELLBACKGROUNDDATA_REPEAT},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> canonical(ODSLength(c.type), 0);
    std::vector<BYTE> host(qxp::odsHostSize(c.type), 0);
    // Must come before the marking loop: for an unregistered type the vector is empty and the
    // writes below would run outside it.
    ASSERT_FALSE(canonical.empty()) << c.field;
    // Marks only the tested field, with a different value in each byte (A1, A2, A3 and so on), so
    // a shifted field and swapped bytes both show up.
    for (WORD i = 0; i < c.width; ++i) canonical[c.canonicalAt + i] = (BYTE)(0xA1 + i);
    void* src = canonical.data();
    ODSReadMemory(&src, c.type, host.data(), 1);
    for (WORD i = 0; i < c.width; ++i) EXPECT_EQ(0xA1 + i, host[c.hostAt + i]) << c.field << " byte " << i;
  }
}

TEST(OdsCdTypes, ConversionsAreExactInversesAndZeroTheHostPadding) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (WORD type : cdOdsTypes()) {
    SCOPED_TRACE(type);
    WORD canonicalSize = ODSLength(type), hostSize = qxp::odsHostSize(type);
    std::vector<BYTE> canonical(canonicalSize);
    for (BYTE& b : canonical) b = (BYTE)random();
    // The two host buffers start with different fills. A pad byte the conversion fails to write
    // stays 00 in one and EE in the other, and the comparison below catches it.
    std::vector<BYTE> hostA(hostSize, 0x00), hostB(hostSize, 0xEE), back(canonicalSize, 0);

    void* src = canonical.data();
    ODSReadMemory(&src, type, hostA.data(), 1);
    EXPECT_EQ(canonical.data() + canonicalSize, src);
    // The first read moved src to the end of the record, so it goes back to the start.
    src = canonical.data();
    ODSReadMemory(&src, type, hostB.data(), 1);
    EXPECT_EQ(hostA, hostB);  // padding written, and written as zero

    void* dst = back.data();
    ODSWriteMemory(&dst, type, hostA.data(), 1);
    EXPECT_EQ(back.data() + canonicalSize, dst);
    // Each canonical byte was random, so a field that the converter drops or a reserved byte that
    // it clears makes this fail.
    EXPECT_EQ(canonical, back);
  }
}

TEST(OdsCdTypes, SeveralFacesConvertInOneCall) {
  // One stride serves both buffers because a face is 34 bytes in either form.
  std::vector<BYTE> canonical(3 * CDFACE_SIZE, 0);
  for (int i = 0; i < 3; ++i) {
    canonical[i * CDFACE_SIZE + CDFACE_FACE] = (BYTE)(5 + i);
    canonical[i * CDFACE_SIZE + CDFACE_NAME] = (BYTE)('A' + i);
  }
  // Filled with FF so that a face left unconverted differs from the mostly zero input.
  std::vector<BYTE> host(3 * CDFACE_SIZE, 0xFF);
  void* src = canonical.data();
  ODSReadMemory(&src, _CDFACE, host.data(), 3);
  EXPECT_EQ(canonical, host);
  // The pointer has to pass all three faces, 3 x 34 = 102 bytes, not just the first.
  EXPECT_EQ(canonical.data() + canonical.size(), src);
}

}  // namespace

}  // namespace platform_ods_cd_test
