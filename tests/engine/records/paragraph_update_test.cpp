/*
 * Tests of matching paragraph definitions against a match string's
 * settings and of updating them as an update string asks, with and without
 * the implied changes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/records/record_engine.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "qxplenimar/rtitem.h"

namespace records_paragraph_update_test {

namespace {

using qxp::getU16;
using qxp::getU32;
using qxp::putU16;

/* The settings of one parsed update (text1) and match (text2) string. */
struct Settings {
  // In the arrays with two rows, index 0 belongs to the update string and index 1 to the match
  // string.
  BYTE pab[2][QX_PARAGRAPH_RECORD_SIZE] = {};
  // Three pairs of bits to set and to clear, passed to UpdateParagraph in this order. They exist
  // for the update string alone.
  WORD add[3] = {}, remove[3] = {};
  DWORD wanted[2] = {}, unwanted[2] = {};
  // Relative margin moves of the update string, kept apart from the record because they are added
  // to a paragraph's present value instead of replacing it.
  LONG shifts[4] = {};
  // Marks which values a string gave. An unmarked value is ignored in matching, so zero in the
  // record can be told from "not asked for".
  DWORD was[2][QX_PARAGRAPH_WASSET_SLOTS] = {};
};

/* A plain host-form definition: 1 inch margins, half-inch tab interval. */
struct Definition {
  // The buffer has the full host size even when the length field says less, so UpdateParagraph can
  // lengthen the record in place to 84 or 92 bytes.
  BYTE bytes[QX_PABDEF_HOST_SIZE] = {};
  explicit Definition(WORD length = 70) {
    putU16(bytes, CD_SIGNATURE, SIG_CDPABDEFINITION);
    putU16(bytes, CD_WORD_LENGTH, length);
    putU16(bytes, CDPABDEFINITION_PABID, 1);
    putU16(bytes, CDPABDEFINITION_LEFTMARGIN, 1440);
    putU16(bytes, CDPABDEFINITION_FIRSTLINELEFT, 1440);
    // While the count of tab stops is 0, the first tab slot holds the default interval; with stops
    // it holds the first stop.
    putU16(bytes, CDPABDEFINITION_TAB, 720);
  }
  char* data() { return reinterpret_cast<char*>(bytes); }
  WORD u16(size_t at) const { return getU16(bytes, at); }
  DWORD u32(size_t at) const { return getU32(bytes, at); }
  WORD length() const { return u16(CD_WORD_LENGTH); }
  WORD flags() const { return u16(CDPABDEFINITION_FLAGS); }
  WORD second() const { return u16(CDPABDEFINITION_FLAGS2); }
};

// parse() turns the strings into Settings through a real item, update() applies the first row to a
// definition and match() compares a definition with the second. The definitions are plain byte
// buffers, so no note or stored body is involved.
class ParagraphUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = std::make_unique<LSXLsiSession>();
    // The item is built on the session's pointer, so the session has to be created first.
    item = std::make_unique<OmbryRTItem>(session.get());
  }
  // Uses EXPECT because a fatal ASSERT cannot stand in a function that returns a value. The match
  // string may be left null by tests that just update.
  Settings parse(const char* update, const char* match = nullptr) {
    Settings s;
    EXPECT_EQ(NOERROR, item->ParseParagraphString(update, match, reinterpret_cast<char*>(s.pab[0]),
                                                  reinterpret_cast<char*>(s.pab[1]), &s.add[0], &s.remove[0],
                                                  &s.add[1], &s.remove[1], &s.add[2], &s.remove[2], s.wanted,
                                                  s.unwanted, &s.shifts[0], &s.shifts[1], &s.shifts[2],
                                                  &s.shifts[3], s.was));
    return s;
  }
  // The settings are not const: with implied set, UpdateParagraph also writes marks into the first
  // row of was, and tests read them afterwards.
  static void update(Definition& d, Settings& s, int implied = 1) {
    UpdateParagraph(d.data(), reinterpret_cast<char*>(s.pab[0]), s.add[0], s.remove[0], s.add[1], s.remove[1],
                    s.add[2], s.remove[2], s.wanted[0], s.unwanted[0], s.shifts[0], s.shifts[1], s.shifts[2],
                    s.shifts[3], s.was[0], implied, 0);
  }
  /* Matches against the settings of the second (match) string. */
  static int match(Definition& d, Settings& s) {
    return MatchParagraph(d.data(), reinterpret_cast<char*>(s.pab[1]), s.wanted[1], s.unwanted[1], s.was[1]);
  }
  std::unique_ptr<LSXLsiSession> session;
  // Declared after the session, so it is destroyed before the session it points to.
  std::unique_ptr<OmbryRTItem> item;
};

// Carries the bullet bit with margins still at one inch, so a later list change shows whether it
// indents.
Definition bulleted() {
  Definition d;
  putU16(d.bytes, CDPABDEFINITION_FLAGS, 0x0400);
  return d;
}

}  // namespace

// With no mark and no wanted or unwanted bits, nothing is compared: even a left margin of 99
// matches a record that says 1440.
TEST_F(ParagraphUpdateTest, AnEmptyRowAcceptsEveryDefinition) {
  const DWORD row[QX_PARAGRAPH_WASSET_SLOTS] = {};
  Definition plain, list = bulleted(), other;
  putU16(other.bytes, CDPABDEFINITION_LEFTMARGIN, 99);
  Definition match;
  for (Definition* d : {&plain, &list, &other})
    EXPECT_EQ(1, MatchParagraph(d->data(), match.data(), 0, 0, row));
}

TEST_F(ParagraphUpdateTest, ListKindsDecideWhetherABulletMatches) {
  Definition d = bulleted();
  // The settings to match come from the second string, so the update string is empty. Excluding
  // the whole list type rejects a bullet, while excluding numbered lists still accepts it.
  Settings anyList = parse("", "-LIST_TYPE");
  EXPECT_EQ(0, match(d, anyList));
  Settings numbered = parse("", "-NUMBERED_LIST");
  EXPECT_EQ(1, match(d, numbered));
  Settings wantBullet = parse("", "BULLET");
  EXPECT_EQ(1, match(d, wantBullet));
  Definition plain;
  EXPECT_EQ(0, match(plain, wantBullet));
}

TEST_F(ParagraphUpdateTest, MatchesValuesTheRowMarks) {
  Settings s = parse("", "LEFTMARGIN=1 Justify=center");
  Definition d;
  EXPECT_EQ(0, match(d, s));  // left justified
  // The value is taken from the parsed record, so the test does not rely on the code for centred
  // text.
  putU16(d.bytes, CDPABDEFINITION_JUSTIFY, getU16(s.pab[1], CDPABDEFINITION_JUSTIFY));
  EXPECT_EQ(1, match(d, s));
  putU16(d.bytes, CDPABDEFINITION_LEFTMARGIN, 720);
  // The justification still fits but the margin does not, which shows that all the marked values
  // must agree.
  EXPECT_EQ(0, match(d, s));
}

TEST_F(ParagraphUpdateTest, TheTabIntervalMatchesOnlyWithoutTabStops) {
  DWORD row[QX_PARAGRAPH_WASSET_SLOTS] = {};
  // Slot 7 marks the tab interval. Both definitions hold 720 in the tab slot, but a stop count of
  // 1 turns that value into a stop, so it no longer counts as an interval.
  row[7] = 1;
  Definition match, interval, stops;
  putU16(stops.bytes, CDPABDEFINITION_TABS, 1);
  EXPECT_EQ(1, MatchParagraph(interval.data(), match.data(), 0, 0, row));
  EXPECT_EQ(0, MatchParagraph(stops.data(), match.data(), 0, 0, row));
}

TEST_F(ParagraphUpdateTest, ALeftMarginWithImpliedPropertiesSetsBothOffsets) {
  Settings s = parse("LEFTMARGIN=1.5");
  Definition d;
  // Four bits of other margin forms are set beforehand. The update must clear them and set 0x0004
  // and 0x0010 for the two offsets instead, or a margin would carry two forms at once.
  putU16(d.bytes, CDPABDEFINITION_FLAGS2, 0x0008 | 0x0020 | 0x0100 | 0x0200);
  update(d, s);
  // 1.5 inches are 1.5 * 1440 = 2160. With the implied changes on, the one setting reaches both
  // margins and both offsets.
  EXPECT_EQ(2160, d.u16(CDPABDEFINITION_LEFTMARGIN));
  EXPECT_EQ(2160, d.u16(CDPABDEFINITION_FIRSTLINELEFT));
  EXPECT_EQ(2160, d.u16(CDPABDEFINITION_LEFTOFFSET));
  EXPECT_EQ(2160, d.u16(CDPABDEFINITION_FIRSTOFFSET));
  EXPECT_EQ(0x0014, d.second() & 0x0014);
  EXPECT_EQ(0, d.second() & (0x0008 | 0x0020 | 0x0100 | 0x0200));
  // The offsets need the longer form of the record, so its length grows from 70 to 84.
  EXPECT_EQ(84, d.length());
  EXPECT_EQ(0x0100, d.flags() & 0x0100);
  /* The implied forms become settings for the following paragraphs. */
  EXPECT_EQ(1u, s.was[0][12]);
  EXPECT_EQ(1u, s.was[0][14]);
}

TEST_F(ParagraphUpdateTest, ABulletIndentsAndEndingTheListMovesBack) {
  Definition d;
  Settings on = parse("BULLET");
  update(d, on);
  EXPECT_EQ(0x0400, d.flags() & 0x1400);
  // A new list moves both margins in by a quarter inch: 1440 + 360 = 1800.
  EXPECT_EQ(1800, d.u16(CDPABDEFINITION_LEFTMARGIN));
  EXPECT_EQ(1800, d.u16(CDPABDEFINITION_FIRSTLINELEFT));
  EXPECT_EQ(0u, on.was[0][15]);  // the indent was for this paragraph only
  Settings off = parse("-LIST_TYPE");
  // Works on the definition the bullet has just indented, so 1800 - 360 must lead back to exactly
  // 1440.
  update(d, off);
  EXPECT_EQ(0, d.flags() & 0x1400);
  EXPECT_EQ(1440, d.u16(CDPABDEFINITION_LEFTMARGIN));
  EXPECT_EQ(1440, d.u16(CDPABDEFINITION_FIRSTLINELEFT));
}

// Changing the list kind swaps the kind bits but keeps the margins, since the quarter-inch indent
// is for a paragraph that was not a list before.
TEST_F(ParagraphUpdateTest, AListOnAListDoesNotIndentAgain) {
  Definition d = bulleted();
  Settings s = parse("NUMBERED_LIST");
  update(d, s);
  EXPECT_EQ(0x1000, d.flags() & 0x1400);
  EXPECT_EQ(1440, d.u16(CDPABDEFINITION_LEFTMARGIN));
}

TEST_F(ParagraphUpdateTest, ListKindsSetTheirBits) {
  struct Case {
    const char* keyword;
    WORD flags;
    // Style bits of the second flags word. Several kinds combine them: 0x1802 for lower alpha is
    // 0x0002 with 0x0800 and 0x1000, and 0x1800 without 0x0002 is upper alpha.
    WORD second;
  } cases[] = {{"BULLET", 0x0400, 0},           {"NUMBERED_LIST", 0x1000, 0},
               {"CHECKED_LIST", 0x0400, 0x0002}, {"CIRCLE_LIST", 0x0400, 0x0800},
               {"SQUARE_LIST", 0x0400, 0x1000},  {"UNCHECKED_LIST", 0x0400, 0x2000},
               {"LOWER_ALPHA_LIST", 0x1000, 0x1802}, {"LOWER_ROMAN_LIST", 0x1000, 0x1002},
               {"UPPER_ALPHA_LIST", 0x1000, 0x1800}, {"UPPER_ROMAN_LIST", 0x1000, 0x0802}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    Definition d;
    putU16(d.bytes, CDPABDEFINITION_FLAGS2, 0x3802);  // an earlier style is cleared first
    Settings s = parse(c.keyword);
    // The implied changes are off, so the test sees the kind bits without the list indent.
    update(d, s, 0);
    EXPECT_EQ(c.flags, d.flags() & 0x1400);
    EXPECT_EQ(c.second, d.second() & 0x3802);
    /* The definition now matches its own kind. */
    Settings m = parse("", c.keyword);
    EXPECT_EQ(1, match(d, m));
  }
}

TEST_F(ParagraphUpdateTest, ARightMarginOfZeroIsTheFullWidth) {
  Settings s = parse("RIGHTMARGIN=0");
  Definition d;
  putU16(d.bytes, CDPABDEFINITION_RIGHTMARGIN, 720);
  // Bit 0x0040 stands for another form of the right margin. The update must swap it for 0x0080,
  // the percent form, which here says 100 percent.
  putU16(d.bytes, CDPABDEFINITION_FLAGS2, 0x0040);
  update(d, s);
  EXPECT_EQ(0, d.u16(CDPABDEFINITION_RIGHTMARGIN));
  EXPECT_EQ(100, d.u16(CDPABDEFINITION_RIGHTPERCENT));
  EXPECT_EQ(0x0080, d.second() & 0x00C0);
  EXPECT_EQ(84, d.length());
}

TEST_F(ParagraphUpdateTest, HideMobileWithAPlusAddsTheExtensionFlags) {
  Settings s = parse("+HIDE_MOBILE");
  Definition d;
  update(d, s);
  // The extension flags lie at the end of the record, so it grows from 70 to the full 92 bytes,
  // and bit 0x8000 marks that the extension is present.
  EXPECT_EQ(92, d.length());
  EXPECT_EQ(0x2u, d.u32(CDPABDEFINITION_EXTENSIONFLAGS));
  EXPECT_EQ(0x1u, d.u32(CDPABDEFINITION_EXTENSION) & 0x1);
  EXPECT_EQ(0x8000, d.second() & 0x8000);
}

// The plus sign is what asks for the extension flag. Without it the record keeps its 70 bytes and
// none of the extension marks appear.
TEST_F(ParagraphUpdateTest, HideMobileWithoutASignLeavesTheExtensionAlone) {
  Settings s = parse("HIDE_MOBILE");
  Definition d;
  update(d, s);
  EXPECT_EQ(70, d.length());
  EXPECT_EQ(0u, d.u32(CDPABDEFINITION_EXTENSIONFLAGS));
  EXPECT_EQ(0, d.second() & 0x8000);
}

TEST_F(ParagraphUpdateTest, OnlyMarginChangesGrowTo84WithoutTheExtensionBits) {
  Settings s = parse("LEFTMARGINOFFSET=1");
  Definition d;
  // The extension bit is set beforehand although the record is short. Growing to 84 bytes does not
  // bring the extension fields, so the update has to clear the bit.
  putU16(d.bytes, CDPABDEFINITION_FLAGS2, 0x8000);
  update(d, s, 0);
  EXPECT_EQ(84, d.length());
  EXPECT_EQ(0, d.second() & 0x8000);
  EXPECT_EQ(0u, d.u32(CDPABDEFINITION_EXTENSION) & 0x1);
  EXPECT_EQ(1440, d.u16(CDPABDEFINITION_LEFTOFFSET));
}

TEST_F(ParagraphUpdateTest, ShiftsMoveTheMarginsAndTheirForms) {
  Settings s = parse("ShiftLeftOffset=0.5");
  // At 84 bytes the definition already has its offset fields, and bit 0x0004 says that the left
  // offset is in use.
  Definition d(84);
  putU16(d.bytes, CDPABDEFINITION_FLAGS2, 0x0004 | 0x0100);
  update(d, s, 0);
  // Half an inch is 720, so the margins go from 1440 to 2160. The stored offset of 0 counts as
  // 1440 before the same move.
  EXPECT_EQ(2160, d.u16(CDPABDEFINITION_LEFTMARGIN));
  EXPECT_EQ(2160, d.u16(CDPABDEFINITION_FIRSTLINELEFT));
  /* An offset at 0 starts from one inch. */
  EXPECT_EQ(2160, d.u16(CDPABDEFINITION_LEFTOFFSET));
  EXPECT_EQ(0, d.second() & 0x0100);
}

// Margins are unsigned 16-bit values. 100 - 360 is -260 and would wrap to 65276, so it stops at 0.
// Thirty inches are 43200, and 1440 + 43200 = 44640 stops at 32760.
TEST_F(ParagraphUpdateTest, ShiftsPastTheEdgeStopAtItInsteadOfWrapping) {
  struct Case {
    const char* text;
    WORD left, right, offset;  // before
    WORD leftAfter, rightAfter, offsetAfter;
    int implied;
  } cases[] = {
      {"ShiftLeftOffset='-0.25in'", 100, 0, 0, 0, 0, 0, 0},
      {"ShiftRightOffset='-0.25in'", 1440, 100, 0, 1440, 0, 0, 0},
      {"ShiftLeftOffset=30", 1440, 0, 0, 32760, 0, 0, 0},
      // A left offset form moved below 0.
      {"ShiftLeftOffset=-2", 1440, 0, 100, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Settings s = parse(c.text);
    Definition d(84);
    putU16(d.bytes, CDPABDEFINITION_LEFTMARGIN, c.left);
    putU16(d.bytes, CDPABDEFINITION_FIRSTLINELEFT, c.left);
    putU16(d.bytes, CDPABDEFINITION_RIGHTMARGIN, c.right);
    // Bit 0x0004 is set just for the case with an offset. In the others the offset is not in use
    // and stays 0, even when the margins move.
    if (c.offset != 0) {
      putU16(d.bytes, CDPABDEFINITION_LEFTOFFSET, c.offset);
      putU16(d.bytes, CDPABDEFINITION_FLAGS2, 0x0004);
    }
    update(d, s, c.implied);
    EXPECT_EQ(c.leftAfter, d.u16(CDPABDEFINITION_LEFTMARGIN));
    EXPECT_EQ(c.leftAfter, d.u16(CDPABDEFINITION_FIRSTLINELEFT));
    EXPECT_EQ(c.rightAfter, d.u16(CDPABDEFINITION_RIGHTMARGIN));
    EXPECT_EQ(c.offsetAfter, d.u16(CDPABDEFINITION_LEFTOFFSET));
  }
}

TEST_F(ParagraphUpdateTest, EndingAListNearTheEdgeStopsTheMarginAtZero) {
  Definition d = bulleted();
  putU16(d.bytes, CDPABDEFINITION_LEFTMARGIN, 100);
  putU16(d.bytes, CDPABDEFINITION_FIRSTLINELEFT, 100);
  Settings off = parse("-BULLET");
  update(d, off);
  EXPECT_EQ(0, d.flags() & 0x0400);
  // Taking back the list indent gives 100 - 360, which is below zero, so both margins stop at the
  // edge.
  EXPECT_EQ(0, d.u16(CDPABDEFINITION_LEFTMARGIN));
  EXPECT_EQ(0, d.u16(CDPABDEFINITION_FIRSTLINELEFT));
}

TEST_F(ParagraphUpdateTest, PlainValuesAreCopied) {
  Settings s = parse("Justify=right Tabs=L1,R2");
  Definition d;
  update(d, s, 0);
  EXPECT_EQ(getU16(s.pab[0], CDPABDEFINITION_JUSTIFY), d.u16(CDPABDEFINITION_JUSTIFY));
  EXPECT_EQ(2, d.u16(CDPABDEFINITION_TABS));
  // The second tab stop lies one word after the first. Count, positions and types must all be
  // copied for the stops to be complete.
  EXPECT_EQ(getU16(s.pab[0], CDPABDEFINITION_TAB + 2), d.u16(CDPABDEFINITION_TAB + 2));
  EXPECT_EQ(getU32(s.pab[0], CDPABDEFINITION_TABTYPES), d.u32(CDPABDEFINITION_TABTYPES));
}

}  // namespace records_paragraph_update_test
