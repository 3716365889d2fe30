/* CD attribute strings: the writers read records into property texts, the
 * appliers set records from property texts. */
#include "engine/construct/attributes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/construct/colors.h"
#include "engine/construct/lengths.h"
#include "engine/session/record_fixture.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"

namespace construct_attributes_test {

namespace {

using qxcdkit::HostImage;
using qxrecords::hostRecord;

// Runs the attribute writers and appliers on hand-built records and compares the property texts or
// the record bytes. A writer turns record fields into "Name=value " texts in the output and notes
// each written property in the done flags, so that a later call for the same target skips it. An
// applier parses such texts and stores the values in the record. All tests share the output and
// the flags, so clear() has to come between two writer calls that should not affect each other.
// SetUp prepares the chunk process that the table applier takes, which needs the session and item
// of the base fixture first.
class AttributeTest : public qxrecords::RecordFixture {
 protected:
  void SetUp() override {
    RecordFixture::SetUp();
    process = std::make_unique<chunkprocess_info>();
    ASSERT_EQ(NOERROR, InitChunkProcess(process.get(), session.get(), item, 0));
  }
  /* Output text of a writer call with fresh done flags unless given. */
  std::string text() const { return std::string(output); }
  // Text and flags are reset together: with the flags left set, a repeated property would be
  // skipped and the output would stay empty.
  void clear() {
    memset(output, 0, sizeof output);
    memset(done, 0, sizeof done);
  }
  // Removes one trailing space at most, the separator a writer puts after a property, so a doubled
  // separator would still fail a comparison.
  static std::string trimmed(std::string s) {
    if (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  std::vector<BYTE> preTable(DWORD flags = 0, BYTE kind = 0) {
    return hostRecord(HostImage(SIG_CDPRETABLEBEGIN, CDPRETABLEBEGIN_SIZE)
                          .u32(CDPRETABLEBEGIN_FLAGS, flags)
                          .u8(CDPRETABLEBEGIN_VIEWERTYPE, kind));
  }
  std::vector<BYTE> tableBegin(WORD flags = 0) {
    return hostRecord(HostImage(SIG_CDTABLEBEGIN, CDTABLEBEGIN_SIZE).u16(CDTABLEBEGIN_FLAGS, flags));
  }

  std::unique_ptr<chunkprocess_info> process;
  char output[4096] = {};
  DWORD done[32] = {};
};

TEST_F(AttributeTest, IdNameWritesGivenTextsOnceForATarget) {
  // The length field says how many of the bytes after the fixed part belong to the id, here the 3
  // of tb1.
  auto record = hostRecord(HostImage(SIG_CDIDNAME, CDIDNAME_SIZE).u16(CDIDNAME_IDLENGTH, 3).append("tb1"));
  CalculateAttributesIDNAMEString(record.data(), output, sizeof output, "Table", TABLE_PROP_ALL, TABLE_PROP_HTML,
                                  TABLE_PROP_ALL, done);
  EXPECT_EQ("TableHTMLId='tb1'", trimmed(text()));
  // A second CDIDNAME of the same target adds nothing.
  CalculateAttributesIDNAMEString(record.data(), output, sizeof output, "Table", TABLE_PROP_ALL, TABLE_PROP_HTML,
                                  TABLE_PROP_ALL, done);
  EXPECT_EQ("TableHTMLId='tb1'", trimmed(text()));
  clear();
  // Asking for one property by its index writes it even when it is empty, while the call for all
  // properties above left the empty class out. The class sits one index after the id.
  CalculateAttributesIDNAMEString(record.data(), output, sizeof output, "Table", TABLE_PROP_HTML + 1, TABLE_PROP_HTML,
                                  TABLE_PROP_ALL, done);
  EXPECT_EQ("TableHTMLClass=''", trimmed(text()));
}

TEST_F(AttributeTest, IdNameTextsAreDelimitedSoAQuoteInjectsNothing) {
  // A class of x' TableHTMLStyle='evil would read as a second property
  // between plain single quotes.
  std::string cls = "x' TableHTMLStyle='evil";
  auto record =
      hostRecord(HostImage(SIG_CDIDNAME, CDIDNAME_SIZE).u16(CDIDNAME_CLASSLENGTH, (WORD)cls.size()).append(cls));
  CalculateAttributesIDNAMEString(record.data(), output, sizeof output, "Table", TABLE_PROP_ALL, TABLE_PROP_HTML,
                                  TABLE_PROP_ALL, done);
  // The text contains single quotes, so the writer delimits it with double quotes and leaves the
  // text itself unchanged.
  EXPECT_EQ("TableHTMLClass=\"" + cls + "\"", trimmed(text()));
}

TEST_F(AttributeTest, IdNameWithLengthsPastItsEndHasNoTexts) {
  // The id claims 500 bytes but only 2 follow the fixed part. The writer has to compare the length
  // with the record's end, or it would read foreign memory.
  auto record = hostRecord(HostImage(SIG_CDIDNAME, CDIDNAME_SIZE).u16(CDIDNAME_IDLENGTH, 500).append("ab"));
  CalculateAttributesIDNAMEString(record.data(), output, sizeof output, "Layer", LAYER_PROP_ALL, LAYER_PROP_HTML,
                                  LAYER_PROP_ALL, done);
  EXPECT_EQ("", text());
}

TEST_F(AttributeTest, WritersNeverPassTheOutputsRoom) {
  auto record = hostRecord(HostImage(SIG_CDIDNAME, CDIDNAME_SIZE).u16(CDIDNAME_IDLENGTH, 3).append("tb1"));
  char small[12];
  memset(small, 0, sizeof small);
  strcpy(small, "A=1 ");
  // Index 11 is the first byte outside the room of 11 passed below, so a terminator or character
  // written one too far would land here.
  char guard = small[11] = 0;
  // The property needs 17 characters and 4 of the room are already used. It is left out whole
  // rather than cut, and the earlier text stays.
  CalculateAttributesIDNAMEString(reinterpret_cast<const BYTE*>(record.data()), small, 11, "Table", TABLE_PROP_ALL,
                                  TABLE_PROP_HTML, TABLE_PROP_ALL, done);
  EXPECT_STREQ("A=1 ", small);
  EXPECT_EQ(guard, small[11]);
  // The flag is set only for a property that was really written, so a later call with more room
  // can still add it.
  EXPECT_EQ(0u, done[TABLE_PROP_HTML]);  // still to be written
}

TEST_F(AttributeTest, TableBeginColourStylesAndBorders) {
  struct {
    WORD flags;
    WORD index;
    const char* expected;
  } cases[] = {
      {0x6F80, TABLE_PROP_COLORSTYLE, "TableColorStyle=Solid"},
      {0x0880, TABLE_PROP_COLORSTYLE, "TableColorStyle=Alternating_Rows"},
      {0x0000, TABLE_PROP_COLORSTYLE, "TableColorStyle=NONE"},
      {0x000C, TABLE_PROP_CELLBORDERSTYLE, "CellBorderStyle=GROOVE"},
      {0x0000, TABLE_PROP_CELLBORDERSTYLE, "CellBorderStyle=SOLID"},
      {0x0001, TABLE_PROP_WIDTH, "TableWidth=FIT_WITH_MARGINS"},
  };
  for (const auto& c : cases) {
    // Several cases ask for the same property, so without the reset the second one would find its
    // done flag set and write nothing.
    clear();
    auto record = tableBegin(c.flags);
    CalculateTableAttributesTABLEBEGINString(record.data(), output, sizeof output, c.index, done);
    EXPECT_EQ(c.expected, trimmed(text())) << std::hex << c.flags;
  }
  clear();
  auto record = tableBegin(0);
  CalculateTableAttributesTABLEBEGINString(record.data(), output, sizeof output, TABLE_PROP_ALL, done);
  // A record without flags still yields its defaults. The cell border style is missing here,
  // although asking for it by index with the same flags gives SOLID.
  EXPECT_EQ("TableWidth=FIXED RowDisplay=BASIC TableColorStyle=NONE CellBorderColor=RGB0,0,0 ", text());
}

TEST_F(AttributeTest, GrooveOnARidgeTableKeepsBothBits) {
  auto record = tableBegin(TABLE_FLAG_RIDGE);
  // The 0 as last argument updates the record in place, so the ridge bit set beforehand survives
  // next to the new groove bit.
  ASSERT_EQ(NOERROR, ApplyPropertiesToTableRecord(session.get(), process.get(), SIG_CDTABLEBEGIN, record.data(),
                                                  record.size(), "CellBorderStyle=Groove", 0));
  EXPECT_EQ(TABLE_FLAG_GROOVE | TABLE_FLAG_RIDGE, qxp::getU16(record.data(), CDTABLEBEGIN_FLAGS));
  // With both bits set the writer must test groove before ridge, or the table would read back as a
  // ridge.
  CalculateTableAttributesTABLEBEGINString(record.data(), output, sizeof output, TABLE_PROP_CELLBORDERSTYLE, done);
  EXPECT_EQ("CellBorderStyle=GROOVE", trimmed(text()));
}

TEST_F(AttributeTest, PreTableDisplayKinds) {
  auto record = preTable(PRETABLE_FLAG_TABBED, 5);
  CalculateTableAttributesPRETABLEString(record.data(), output, sizeof output, TABLE_PROP_ROWDISPLAY, done);
  EXPECT_EQ("RowDisplay=PROGRAMMABLE_TABBED", trimmed(text()));

  // The writer and the applier spell this kind differently. The writer's PROGRAMMABLE_TABBED is
  // not taken by the applier and changes no byte, while TABBED_PROGRAMMABLE is.
  auto fresh = preTable();
  ApplyPropertiesToTableRecord(session.get(), process.get(), SIG_CDPRETABLEBEGIN, fresh.data(), fresh.size(),
                               "RowDisplay=PROGRAMMABLE_TABBED", 0);
  EXPECT_EQ(preTable(), fresh);
  ApplyPropertiesToTableRecord(session.get(), process.get(), SIG_CDPRETABLEBEGIN, fresh.data(), fresh.size(),
                               "RowDisplay=TABBED_PROGRAMMABLE", 0);
  EXPECT_EQ(5, qxp::getU8(fresh.data(), CDPRETABLEBEGIN_VIEWERTYPE));
  // Besides the viewer type, the applier sets two flag bits, 0x80 and 0x08.
  EXPECT_EQ(0x88u, qxp::getU32(fresh.data(), CDPRETABLEBEGIN_FLAGS));
}

TEST_F(AttributeTest, PreTableColours) {
  struct {
    DWORD word;
    const char* expected;
  } cases[] = {{0x00FFFFFF, "TableBodyColor=White"}, {0x00123456, "TableBodyColor=RGB86,52,18"}};
  // Red is the lowest byte of the colour word: 0x00123456 gives 0x56 = 86, 0x34 = 52 and 0x12 =
  // 18. A colour with a known name, such as 0x00FFFFFF, is written by that name.
  for (const auto& c : cases) {
    clear();
    auto record = preTable();
    qxp::putU32(record.data(), CDPRETABLEBEGIN_BODYCOLOR, c.word);
    CalculateTableAttributesPRETABLEString(record.data(), output, sizeof output, TABLE_PROP_BODYCOLOR, done);
    EXPECT_EQ(c.expected, trimmed(text()));
  }
  clear();
  auto record = preTable(PRETABLE_FLAG_DROPSHADOW);
  // The border colour is a structured value with a byte of its own for red, unlike the packed word
  // of the body colour.
  qxp::putU8(record.data(), CDPRETABLEBEGIN_BORDERCOLOR + COLOR_VALUE_RED, 255);
  CalculateTableAttributesPRETABLEString(record.data(), output, sizeof output, TABLE_PROP_ALL, done);
  std::string all = text();
  size_t border = all.find("CellBorderColor=RGB255,0,0 ");
  ASSERT_NE(std::string::npos, border) << all;
  // Checks the order as well as the texts: the border effects must start exactly where the border
  // colour and its space end.
  EXPECT_EQ(border + strlen("CellBorderColor=RGB255,0,0 "), all.find("BorderEffects=DROP_SHADOW "));
}

TEST_F(AttributeTest, TableNameIsPaddedToEven) {
  std::vector<BYTE> record = preTable();
  // The applier writes into the caller's memory and cannot enlarge it, so the room for the name
  // has to exist before the call and is passed as the size.
  record.resize(CDPRETABLEBEGIN_SIZE + 64);
  ApplyPropertiesToTableRecord(session.get(), process.get(), SIG_CDPRETABLEBEGIN, record.data(), record.size(),
                               "TableName=Abc", 0);
  // Abc has 3 characters. A zero byte is added to keep the length even, and the stored name length
  // counts it, giving 4.
  EXPECT_EQ(4, qxp::getU16(record.data(), CDPRETABLEBEGIN_NAMELENGTH));
  EXPECT_EQ(std::vector<BYTE>({'A', 'b', 'c', 0}),
            std::vector<BYTE>(record.begin() + CDPRETABLEBEGIN_NAME, record.begin() + CDPRETABLEBEGIN_NAME + 4));
  EXPECT_EQ(52, qxp::getU16(record.data(), CD_WORD_LENGTH));
  // A name longer than the record's room is cut to it.
  std::vector<BYTE> tight = preTable();
  tight.resize(CDPRETABLEBEGIN_SIZE + 4);
  ApplyPropertiesToTableRecord(session.get(), process.get(), SIG_CDPRETABLEBEGIN, tight.data(), tight.size(),
                               "TableName=LongerName", 0);
  // Only 4 bytes follow the fixed part, so the 10 characters of the name are cut to 4.
  EXPECT_EQ(4, qxp::getU16(tight.data(), CDPRETABLEBEGIN_NAMELENGTH));
  EXPECT_EQ(CDPRETABLEBEGIN_SIZE + 4u, tight.size());
}

TEST_F(AttributeTest, TimerAndTableDataExtension) {
  auto timer = hostRecord(HostImage(SIG_CDTIMERINFO, CDTIMERINFO_SIZE).u32(CDTIMERINFO_INTERVAL, 3000));
  CalculateTableAttributesTIMERINFOString(timer.data(), output, sizeof output, TABLE_PROP_ALL, done);
  EXPECT_EQ("RowCycleMilliseconds=3000", trimmed(text()));
  clear();
  // The image reaches past the end of the tab font, so the font length of 14 is backed by real
  // bytes. The indent is in twips, 1440 to the inch: 720 gives 0.50.
  auto data = hostRecord(HostImage(SIG_CDTABLEDATAEXTENSION, CDTABLEDATAEXTENSION_TABFONT_END + 2)
                             .u16(CDTABLEDATAEXTENSION_TABINDENT, 720)
                             .u16(CDTABLEDATAEXTENSION_TABSEQUAL, 1)
                             .u16(CDTABLEDATAEXTENSION_FONTLENGTH, 14)
                             .u8(CDTABLEDATAEXTENSION_TABFONT + FONTID_FACE, 1)
                             .u8(CDTABLEDATAEXTENSION_TABFONT + FONTID_ATTRIB, FONT_ATTRIB_BOLD)
                             .u8(CDTABLEDATAEXTENSION_TABFONT + FONTID_SIZE, 12));
  CalculateTableAttributesTABLEDATAEXTENSIONString(data.data(), item, output, sizeof output, TABLE_PROP_ALL, done);
  std::string all = text();
  // Position 0 means that the output begins with these properties. The font text is checked only
  // for its bold attribute, not for its whole wording.
  EXPECT_EQ(0u, all.find("TabIndent=\"0.50\" TabsEqual=Yes TabFont='")) << all;
  EXPECT_NE(std::string::npos, all.find("Bold")) << all;
  // A record too short for its tab font: no font is read.
  clear();
  // The font length still says 14, but the record ends after the fixed part, so the length field
  // alone must not be believed.
  auto shortData = hostRecord(
      HostImage(SIG_CDTABLEDATAEXTENSION, CDTABLEDATAEXTENSION_SIZE).u16(CDTABLEDATAEXTENSION_FONTLENGTH, 14));
  CalculateTableAttributesTABLEDATAEXTENSIONString(shortData.data(), item, output, sizeof output, TABLE_PROP_TABFONT,
                                                   done);
  EXPECT_EQ("", text());
}

TEST_F(AttributeTest, NumbersAreHeldToTheirWordFields) {
  auto data = hostRecord(HostImage(SIG_CDTABLEDATAEXTENSION, CDTABLEDATAEXTENSION_SIZE));
  ApplyPropertiesToTableRecord(session.get(), process.get(), SIG_CDTABLEDATAEXTENSION, data.data(), data.size(),
                               "TabIndent=100", 0);
  // 100 inches times 1440 is 144000 twips, more than a WORD can hold, so the value stops at the
  // maximum.
  EXPECT_EQ(65535, qxp::getU16(data.data(), CDTABLEDATAEXTENSION_TABINDENT));  // 144000 would wrap to 12928
  auto pre = preTable();
  ApplyPropertiesToTableRecord(session.get(), process.get(), SIG_CDPRETABLEBEGIN, pre.data(), pre.size(),
                               "MinRowHeight=-2", 0);
  // The field is unsigned, so a negative height is held at 0 instead of turning into a large
  // positive number.
  EXPECT_EQ(0, qxp::getU16(pre.data(), CDPRETABLEBEGIN_MINROWHEIGHT));
}

TEST_F(AttributeTest, Positioning) {
  // Each length is a double with a unit byte beside it. Twips are converted to inches, 2880 / 1440
  // = 2, while pixels are written as they are.
  auto record = hostRecord(HostImage(SIG_CDPOSITIONING, CDPOSITIONING_SIZE)
                               .u8(CDPOSITIONING_SCHEME, 1)
                               .u32(CDPOSITIONING_ZINDEX, 5)
                               .f64(CDPOSITIONING_TOP + LENGTH_VALUE_LENGTH, 2880)
                               .u8(CDPOSITIONING_TOP + LENGTH_VALUE_UNITS, LENGTH_UNIT_TWIPS)
                               .f64(CDPOSITIONING_LEFT + LENGTH_VALUE_LENGTH, 10)
                               .u8(CDPOSITIONING_LEFT + LENGTH_VALUE_UNITS, LENGTH_UNIT_PIXELS));
  CalculateLayerAttributesPOSITIONINGString(record.data(), output, sizeof output, LAYER_PROP_ALL, done);
  EXPECT_EQ("ZIndex=5 Scheme=absolute BrowserLeftOffset=0 BrowserRightOffset=0 Top='2.000000in' Left='10px'",
            trimmed(text()));
}

TEST_F(AttributeTest, CaptionAndAltTextAreDelimitedAndBounded) {
  auto caption = hostRecord(HostImage(SIG_CDCAPTION, CDCAPTION_SIZE).u16(CDCAPTION_LENGTH, 5).append("it's"));
  // Length 5 runs one byte past the 4-byte text: nothing is read.
  CalculateGraphicAttributesCAPTIONString(caption.data(), output, sizeof output, GRAPHIC_PROP_ALL, done);
  EXPECT_EQ("", text());
  // No clear() is needed before the second call: the rejected caption wrote no text, and its
  // property can still be written afterwards.
  qxp::putU16(caption.data(), CDCAPTION_LENGTH, 4);
  CalculateGraphicAttributesCAPTIONString(caption.data(), output, sizeof output, GRAPHIC_PROP_ALL, done);
  // The apostrophe in the text makes the writer choose double quotes; the alt text below has none
  // and gets single quotes.
  EXPECT_EQ("Caption=\"it's\"", trimmed(text()));
  clear();
  auto alt = hostRecord(HostImage(SIG_CDALTTEXT, CDALTTEXT_SIZE).u16(CDALTTEXT_LENGTH, 3).append("pic"));
  CalculateGraphicAttributesALTTEXTString(alt.data(), output, sizeof output, GRAPHIC_PROP_ALL, done);
  EXPECT_EQ("AltText='pic'", trimmed(text()));
}

TEST_F(AttributeTest, RuleInitialisedByTheApplier) {
  BYTE rule[CDHORIZONTALRULE_SIZE] = {};
  // With no properties and 1 as last argument, the applier only fills the zeroed record with its
  // defaults, which the writer then shows.
  ApplyPropertiesToHRuleRecord(session.get(), SIG_CDHORIZONTALRULE, rule, nullptr, 1);
  record_storage entry{};
  entry.signature = SIG_CDHORIZONTALRULE;
  entry.length = CDHORIZONTALRULE_SIZE;
  entry.data = reinterpret_cast<char*>(rule);
  CalculateHRuleAttributesString(&entry, output, sizeof output, HRULE_PROP_ALL, done);
  EXPECT_EQ("FitToWindow='Yes' Width='100%' Height='0.0'", trimmed(text()));
  // The node only borrows the local array, so the pointer is taken out before the node is
  // destroyed. The checks above use EXPECT because a failing ASSERT would return before this line.
  entry.data = nullptr;
}

TEST_F(AttributeTest, RuleColourWithAShortColourRecordAfterIt) {
  BYTE rule[CDHORIZONTALRULE_SIZE] = {};
  ApplyPropertiesToHRuleRecord(session.get(), SIG_CDHORIZONTALRULE, rule, "Color=Red", 1);
  // The applier gets no size for this record, so the buffer must have room for the larger form
  // with a gradient from the start.
  BYTE color[CDCOLOR_GRADIENT_SIZE] = {};
  ApplyPropertiesToHRuleRecord(session.get(), SIG_CDCOLOR, color, "Color=RGB(1,2,3)", 1);
  record_storage entry{}, next{};
  entry.signature = SIG_CDHORIZONTALRULE;
  entry.length = CDHORIZONTALRULE_SIZE;
  entry.data = reinterpret_cast<char*>(rule);
  // The writer looks at the node after the rule for a colour record, and that colour replaces the
  // Red stored in the rule itself.
  entry.next = &next;
  next.signature = SIG_CDCOLOR;
  next.length = CDCOLOR_SIZE;
  next.data = reinterpret_cast<char*>(color);
  // The last argument is 0 here, so the gradient is added and the colour 1,2,3 from the first call
  // is kept.
  ApplyPropertiesToHRuleRecord(session.get(), SIG_CDCOLOR, color, "GradientColor=RGB(9,9,9)", 0);
  CalculateHRuleAttributesString(&entry, output, sizeof output, HRULE_PROP_COLOR, done);
  // The record says 14 bytes but its node holds 8: the gradient is not read.
  EXPECT_EQ("Color='RGB1,2,3'", trimmed(text()));
  clear();
  // Now the node covers the whole record, 14 bytes, and the same data yields the gradient too.
  next.length = CDCOLOR_GRADIENT_SIZE;
  CalculateHRuleAttributesString(&entry, output, sizeof output, HRULE_PROP_COLOR, done);
  EXPECT_EQ("Color='RGB1,2,3 GRADIENT9,9,9'", trimmed(text()));
  // Both nodes point to local arrays and one points to the other, so all links are cut before the
  // nodes are destroyed.
  entry.data = next.data = nullptr;
  entry.next = nullptr;
}

TEST_F(AttributeTest, BorderStylesAndThicknesses) {
  // Two words stand for the same stored style, 10, and the lower-case spelling is accepted as
  // well.
  for (const char* style : {"BorderStyle=GRAPHIC", "BorderStyle=image"}) {
    BYTE border[CDBORDERINFO_SIZE] = {};
    ApplyPropertiesToBorderRecord(session.get(), SIG_CDBORDERINFO, border, style, 1);
    EXPECT_EQ(10, qxp::getU16(border, CDBORDERINFO_STYLE)) << style;
  }
  BYTE border[CDBORDERINFO_SIZE] = {};
  // The general thickness sets all four sides, thin being 2, and the property for the top then
  // replaces that one side with 4.
  ApplyPropertiesToBorderRecord(session.get(), SIG_CDBORDERINFO, border, "BorderThickness=thin BorderThicknessTop=4px",
                                1);
  EXPECT_EQ(4, qxp::getU16(border, CDBORDERINFO_THICKTOP));
  EXPECT_EQ(2, qxp::getU16(border, CDBORDERINFO_THICKLEFT));
  EXPECT_EQ(2, qxp::getU16(border, CDBORDERINFO_THICKBOTTOM));
  EXPECT_EQ(2, qxp::getU16(border, CDBORDERINFO_THICKRIGHT));
  ApplyPropertiesToBorderRecord(session.get(), SIG_CDBORDERINFO, border, "PaddingLeft=70000", 0);
  // 70000 does not fit a WORD and would wrap to 4464; the applier holds it at the maximum.
  EXPECT_EQ(65535, qxp::getU16(border, CDBORDERINFO_PADLEFT));
}

TEST_F(AttributeTest, TableRoundTrips) {
  struct {
    WORD signature;
    const char* property;
    WORD index;
    const char* expected;
  } cases[] = {
      {SIG_CDTABLEBEGIN, "TableColorStyle=Alternating_Rows", TABLE_PROP_COLORSTYLE, nullptr},
      {SIG_CDTABLEBEGIN, "CellBorderStyle=RIDGE", TABLE_PROP_CELLBORDERSTYLE, nullptr},
      {SIG_CDPRETABLEBEGIN, "TableWidth=FIT_TO_WINDOW", TABLE_PROP_WIDTH, nullptr},
      {SIG_CDPRETABLEBEGIN, "RowDisplay=ANIMATED Transition=ONCE", TABLE_PROP_ROWDISPLAY, nullptr},
      {SIG_CDPRETABLEBEGIN, "BorderEffects=DROP_SHADOW", TABLE_PROP_BORDEREFFECTS, nullptr},
      {SIG_CDTABLEDATAEXTENSION, "TabsEqual=Yes", TABLE_PROP_TABSEQUAL, nullptr},
  };
  // Each property text is applied to a new record and read back through the writer for that record
  // type. The result must equal the input letter for letter, so these spellings are the ones both
  // sides share.
  for (const auto& c : cases) {
    clear();
    std::vector<BYTE> record;
    if (c.signature == SIG_CDTABLEBEGIN) record = tableBegin();
    if (c.signature == SIG_CDPRETABLEBEGIN) record = preTable();
    if (c.signature == SIG_CDTABLEDATAEXTENSION)
      record = hostRecord(HostImage(SIG_CDTABLEDATAEXTENSION, CDTABLEDATAEXTENSION_SIZE));
    // The 1 starts the record from its defaults before the property is set. For ANIMATED, the
    // single row display index brings back the Transition text as well.
    ASSERT_EQ(NOERROR, ApplyPropertiesToTableRecord(session.get(), process.get(), c.signature, record.data(),
                                                    record.size(), c.property, 1));
    if (c.signature == SIG_CDTABLEBEGIN)
      CalculateTableAttributesTABLEBEGINString(record.data(), output, sizeof output, c.index, done);
    if (c.signature == SIG_CDPRETABLEBEGIN)
      CalculateTableAttributesPRETABLEString(record.data(), output, sizeof output, c.index, done);
    if (c.signature == SIG_CDTABLEDATAEXTENSION)
      CalculateTableAttributesTABLEDATAEXTENSIONString(record.data(), item, output, sizeof output, c.index, done);
    EXPECT_EQ(c.property, trimmed(text()));
  }
}

TEST_F(AttributeTest, IdNameApplierKeepsOldTextsAndItsRoom) {
  // The old record supplies id and cls. Neither is named in the new properties, so both are to be
  // carried over.
  auto old = hostRecord(
      HostImage(SIG_CDIDNAME, CDIDNAME_SIZE).u16(CDIDNAME_IDLENGTH, 2).u16(CDIDNAME_CLASSLENGTH, 3).append("idcls"));
  std::vector<BYTE> record(64, 0);
  qxp::putU16(record.data(), CD_SIGNATURE, SIG_CDIDNAME);
  qxp::putU16(record.data(), CD_WORD_LENGTH, CDIDNAME_SIZE);
  // The record is a 64-byte buffer whose length field covers just the fixed part; the applier
  // appends the texts and raises that length.
  EXPECT_EQ(1, ApplyPropertiesToIDNAMERecord(session.get(), record.data(), record.size(), old.data(), "Hotspot",
                                             "HotspotHTMLStyle='color:red'", "x=1"));
  EXPECT_EQ(2, qxp::getU16(record.data(), CDIDNAME_IDLENGTH));
  EXPECT_EQ(3, qxp::getU16(record.data(), CDIDNAME_CLASSLENGTH));
  EXPECT_EQ(9, qxp::getU16(record.data(), CDIDNAME_STYLELENGTH));
  // The other text x=1 is stored with a space in front, so 3 characters count as 4. The total is 2
  // + 3 + 9 + 4 = 18.
  EXPECT_EQ(4, qxp::getU16(record.data(), CDIDNAME_OTHERLENGTH));
  EXPECT_EQ(CDIDNAME_SIZE + 18, qxp::getU16(record.data(), CD_WORD_LENGTH));
  EXPECT_EQ("idclscolor:red x=1", std::string(record.begin() + CDIDNAME_TEXT, record.begin() + CDIDNAME_TEXT + 18));
  // A text that does not fit the room is left out, nothing is written past it.
  std::vector<BYTE> tight(CDIDNAME_SIZE + 4, 0);
  qxp::putU16(tight.data(), CD_WORD_LENGTH, CDIDNAME_SIZE);
  // There is room for 4 bytes of text. The id takes 3, and the 5 of the class do not fit in the
  // last one, so its length stays 0 instead of the class being cut.
  ApplyPropertiesToIDNAMERecord(session.get(), tight.data(), tight.size(), nullptr, "", "HTMLID=abc HTMLClass=defgh",
                                nullptr);
  EXPECT_EQ(3, qxp::getU16(tight.data(), CDIDNAME_IDLENGTH));
  EXPECT_EQ(0, qxp::getU16(tight.data(), CDIDNAME_CLASSLENGTH));
  // The record length counts only the text that was stored.
  EXPECT_EQ(CDIDNAME_SIZE + 3, qxp::getU16(tight.data(), CD_WORD_LENGTH));
}

TEST_F(AttributeTest, MapAndAreaElements) {
  // The fixed image ends at the offset of the name, so the appended text falls exactly where the
  // name is expected.
  auto map = hostRecord(HostImage(SIG_CDMAPELEMENT, CDMAPELEMENT_NAME).u16(CDMAPELEMENT_NAMELENGTH, 4).append("menu"));
  record_storage entry{};
  entry.signature = SIG_CDMAPELEMENT;
  entry.length = (DWORD)map.size();
  entry.data = reinterpret_cast<char*>(map.data());
  CalculateMapElementAttributesString(&entry, output, sizeof output, 0);
  EXPECT_EQ("MapName='menu'", trimmed(text()));
  clear();
  // The node still points to these bytes, so the change reaches the writer. 40 runs past the
  // node's length, and the whole name is dropped rather than shortened.
  qxp::putU16(map.data(), CDMAPELEMENT_NAMELENGTH, 40);  // past the record
  CalculateMapElementAttributesString(&entry, output, sizeof output, 0);
  EXPECT_EQ("", text());
  // Shape is stored as a number and written as a word, 2 being circle. The output is still empty
  // from the check before, so no clear() is needed.
  auto area = hostRecord(
      HostImage(SIG_CDAREAELEMENT, CDAREAELEMENT_SIZE).u16(CDAREAELEMENT_SHAPE, 2).u16(CDAREAELEMENT_TABINDEX, 3));
  entry.signature = SIG_CDAREAELEMENT;
  entry.length = (DWORD)area.size();
  entry.data = reinterpret_cast<char*>(area.data());
  CalculateAreaElementAttributesString(&entry, output, sizeof output, 8);
  EXPECT_EQ("Shape=circle TabIndex=3", trimmed(text()));
  // Both records belong to local vectors, so the node must not keep a pointer into them when it is
  // destroyed.
  entry.data = nullptr;
}

}  // namespace

}  // namespace construct_attributes_test
