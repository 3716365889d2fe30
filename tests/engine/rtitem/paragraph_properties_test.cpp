/*
 * Tests of paragraph property strings: margins and their forms, spacing,
 * tabs, justification, option words with their masks, list kinds, shifts
 * and the was-set table.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"

namespace rtitem_paragraph_properties_test {

namespace {

/* The outputs of one parse. */
struct Parsed {
  STATUS status = 0;
  // One record per text: index 0 takes the first text, index 1 the second. They start zeroed, so a
  // test that must prove a 0 was really written presets another value first.
  BYTE pab[2][QX_PARAGRAPH_RECORD_SIZE] = {};
  // Index 0 goes with the FLAGS word, 1 with FLAGS2 and 2 with the extension flags.
  WORD add[3] = {}, remove[3] = {};
  DWORD wanted[2] = {}, unwanted[2] = {};
  // -1 marks a shift the parser did not write, which a 0 could not show.
  LONG shifts[4] = {-1, -1, -1, -1};
  // One row per text; a nonzero entry says that the property with that slot number was given.
  DWORD was[2][QX_PARAGRAPH_WASSET_SLOTS] = {};

  WORD u16(int k, size_t at) const { return qxp::getU16(pab[k], at); }
  // Stops are signed 16-bit values stored one after another, so stop i lies 2 * i bytes past the
  // first; stop 19 is 38 bytes in.
  int16_t tab(int k, int i) const { return qxp::getI16(pab[k], CDPABDEFINITION_TAB + 2 * i); }
  // Two bits per stop, the first stop in the lowest two, which gives room for 16 stops.
  DWORD tabTypes(int k = 0) const { return qxp::getU32(pab[k], CDPABDEFINITION_TABTYPES); }
};

// Gives each test a fresh session and item, and wraps the long argument list of
// ParseParagraphString so that tests deal with one Parsed.
class ParagraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = std::make_unique<LSXLsiSession>();
    item = std::make_unique<OmbryRTItem>(session.get());
  }
  /* Parses into p (whose records and masks the caller may have preset). */
  void parse(Parsed& p, const char* text1, const char* text2 = nullptr) {
    // The mask pointers go in as pairs, add then remove, for flag words 0, 1 and 2. The status is
    // stored and not checked, so that tests of refused input can use this overload too.
    p.status = item->ParseParagraphString(text1, text2, reinterpret_cast<char*>(p.pab[0]),
                                          reinterpret_cast<char*>(p.pab[1]), &p.add[0], &p.remove[0], &p.add[1],
                                          &p.remove[1], &p.add[2], &p.remove[2], p.wanted, p.unwanted,
                                          &p.shifts[0], &p.shifts[1], &p.shifts[2], &p.shifts[3], p.was);
  }
  // For texts that must parse, starting from zeroed outputs. EXPECT rather than ASSERT, because
  // ASSERT cannot be used in a function that returns a value.
  Parsed parse(const char* text1, const char* text2 = nullptr) {
    Parsed p;
    parse(p, text1, text2);
    EXPECT_EQ(NOERROR, p.status);
    return p;
  }
  // Joins the numbers of the nonzero slots of row k in ascending order, such as "10,11,13"; a row
  // with none gives an empty string. Comparing the whole string also catches a slot set by
  // mistake.
  static std::string slots(const Parsed& p, int k = 0) {
    std::string out;
    for (int i = 0; i < QX_PARAGRAPH_WASSET_SLOTS; ++i)
      if (p.was[k][i]) out += (out.empty() ? "" : ",") + std::to_string(i);
    return out;
  }
  // Declared before item so that it is destroyed after it: the item is built on a raw pointer to
  // this session.
  std::unique_ptr<LSXLsiSession> session;
  std::unique_ptr<OmbryRTItem> item;
};

/* ---- single fields ---- */

struct FieldCase {
  const char* text;
  // Byte offset of a 16-bit field within the paragraph record.
  size_t offset;
  WORD value;
  const char* slots;
};

// Takes the session and item from ParagraphTest and the text with its expected results from
// FieldCase.
class ParagraphFieldTest : public ParagraphTest, public ::testing::WithParamInterface<FieldCase> {};

// Several cases expect 0, which the zeroed record holds anyway; there the slot list is what proves
// that the word was recognised.
TEST_P(ParagraphFieldTest, SetsTheFieldAndItsSlot) {
  const FieldCase& c = GetParam();
  Parsed p = parse(c.text);
  EXPECT_EQ(c.value, p.u16(0, c.offset)) << c.text;
  EXPECT_EQ(c.slots, slots(p)) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ParagraphFieldTest,
    ::testing::Values(FieldCase{"LEFTMARGIN=1.5", CDPABDEFINITION_LEFTMARGIN, 2160, "0"},
                      FieldCase{"LEFTMARGIN=0.0007", CDPABDEFINITION_LEFTMARGIN, 1, "0"},
                      FieldCase{"rightmargin=2", CDPABDEFINITION_RIGHTMARGIN, 2880, "1"},
                      FieldCase{"LEFTMARGINFIRST=0.25", CDPABDEFINITION_FIRSTLINELEFT, 360, "2"},
                      FieldCase{"Above=DOUBLE", CDPABDEFINITION_SPACEBEFORE, 2, "3"},
                      FieldCase{"Below=single", CDPABDEFINITION_SPACEAFTER, 0, "4"},
                      FieldCase{"InterLine=1.5", CDPABDEFINITION_LINESPACING, 1, "5"},
                      FieldCase{"Justify=justify", CDPABDEFINITION_JUSTIFY, 2, "8"},
                      FieldCase{"Justify=CENTER", CDPABDEFINITION_JUSTIFY, 3, "8"},
                      FieldCase{"Justify=none", CDPABDEFINITION_JUSTIFY, 4, "8"},
                      FieldCase{"Justify=sideways", CDPABDEFINITION_JUSTIFY, 0, "8"},
                      FieldCase{"RightMarginPercent=0", CDPABDEFINITION_RIGHTPERCENT, 100, "10,11,13"},
                      FieldCase{"LEFTMARGINOFFSET=0.5", CDPABDEFINITION_LEFTOFFSET, 720, "10,11,12"},
                      FieldCase{"FirstLineLeftMarginPercent=30", CDPABDEFINITION_FIRSTPERCENT, 30, "10,11,14"},
                      FieldCase{"TABLE_FLAGS", CDPABDEFINITION_FLAGS, 0x0006, "9"},
                      FieldCase{"RTL HIDE_WEB", CDPABDEFINITION_FLAGS2, 0x4001, "9"},
                      FieldCase{"HIDE_PRINT NO_FLAGS", CDPABDEFINITION_FLAGS, 0, "9"}));

/* ---- tabs ---- */

TEST_F(ParagraphTest, TabListsGivePositionsTypesAndCount) {
  Parsed p;
  // With every bit set beforehand, the check on the types fails if the parser merely ORs new bits
  // into the old ones.
  qxp::putU32(p.pab[0], CDPABDEFINITION_TABTYPES, 0xFFFFFFFF);  // left over from elsewhere
  // Comma, semicolon and blank all separate stops.
  parse(p, "Tabs=L1,R2.5;C3 D4");
  ASSERT_EQ(NOERROR, p.status);
  EXPECT_EQ(4, p.u16(0, CDPABDEFINITION_TABS));
  EXPECT_EQ(1440, p.tab(0, 0));
  EXPECT_EQ(3600, p.tab(0, 1));
  EXPECT_EQ(4320, p.tab(0, 2));
  EXPECT_EQ(5760, p.tab(0, 3));
  // From the lowest bits up: L is 00, R is 01, C is 11 and D is 10, so the byte reads 10 11 01 00,
  // which is 0xB4.
  EXPECT_EQ(0x000000B4u, p.tabTypes());
  EXPECT_EQ("6", slots(p));
}

TEST_F(ParagraphTest, TabListEdges) {
  Parsed empty;
  // The preset count and position must be overwritten with zeros: an empty list clears the tabs
  // rather than leaving them alone.
  qxp::putI16(empty.pab[0], CDPABDEFINITION_TAB, 999);
  qxp::putU16(empty.pab[0], CDPABDEFINITION_TABS, 3);
  parse(empty, "Tabs= Justify=RIGHT");
  EXPECT_EQ(0, empty.u16(0, CDPABDEFINITION_TABS));
  EXPECT_EQ(0, empty.tab(0, 0));

  // A number without a letter is a stop of type 0, while X is no stop and is not counted.
  Parsed one = parse("Tabs=1,X");
  EXPECT_EQ(1, one.u16(0, CDPABDEFINITION_TABS));
  EXPECT_EQ(1440, one.tab(0, 0));

  // A letter without a number still counts, as a stop at position 0. R in the low bits and C above
  // it give 1101 binary, 0xD.
  Parsed noNumber = parse("Tabs=R1,C");
  EXPECT_EQ(2, noNumber.u16(0, CDPABDEFINITION_TABS));
  EXPECT_EQ(0, noNumber.tab(0, 1));
  EXPECT_EQ(0x0000000Du, noNumber.tabTypes());

  // 25 stops are offered and 20 are kept. The first 16 fill the type word with 01 pairs, hence
  // 0x55555555.
  std::string many = "Tabs=";
  for (int i = 1; i <= 25; ++i) many += "R" + std::to_string(i) + ",";
  Parsed twenty = parse(many.c_str());
  EXPECT_EQ(20, twenty.u16(0, CDPABDEFINITION_TABS));
  EXPECT_EQ(0xFFFFFFFFu & 0x55555555u, twenty.tabTypes());

  // Stops past the 16th have no room for a type: they never spill onto the first stops.
  std::string late = "Tabs=";
  // Sixteen L stops leave all 32 type bits at 0, so a bit from a later R, C or D that landed on an
  // early stop would show at once.
  for (int i = 1; i <= 16; ++i) late += "L" + std::to_string(i) + ",";
  late += "R17,C18,D19,R20";
  Parsed spill = parse(late.c_str());
  EXPECT_EQ(20, spill.u16(0, CDPABDEFINITION_TABS));
  EXPECT_EQ(0u, spill.tabTypes());
  // A stop without room for its type still keeps its position: 20 inches times 1440 is 28800.
  EXPECT_EQ(28800, spill.tab(0, 19));

  // An interval shares the field of the first stop; the count of 0 tells it apart from a list, and
  // it marks slot 7 instead of 6.
  Parsed interval = parse("TabInterval=0.5");
  EXPECT_EQ(0, interval.u16(0, CDPABDEFINITION_TABS));
  EXPECT_EQ(720, interval.tab(0, 0));
  EXPECT_EQ("7", slots(interval));

  // The closing quote ends the list, so Justify is read as a property of its own.
  Parsed quoted = parse("Tabs=\"L1 R2\" Justify=CENTER");
  EXPECT_EQ(2, quoted.u16(0, CDPABDEFINITION_TABS));
  EXPECT_EQ(2880, quoted.tab(0, 1));
  EXPECT_EQ(3, quoted.u16(0, CDPABDEFINITION_JUSTIFY));
}

// The range is 0 to 32760, and 22.75 inches is exactly the upper end. Wrapping would give
// plausible but wrong values: 46 inches is 66240, which cut to 16 bits would be 704. The limit
// also stays below 32767, so tab positions remain positive when read as signed.
TEST_F(ParagraphTest, MarginsAndTabsOutsideTheirRangeAreClampedNotWrapped) {
  struct Case {
    const char* text;
    size_t offset;
    WORD value;
  } cases[] = {
      {"LEFTMARGIN=-1", CDPABDEFINITION_LEFTMARGIN, 0},
      {"LEFTMARGIN=100", CDPABDEFINITION_LEFTMARGIN, 32760},
      {"LEFTMARGIN=22.75", CDPABDEFINITION_LEFTMARGIN, 32760},
      {"RIGHTMARGIN='-0.5in'", CDPABDEFINITION_RIGHTMARGIN, 0},
      {"LEFTMARGINFIRST=46", CDPABDEFINITION_FIRSTLINELEFT, 32760},
      {"LEFTMARGINOFFSET=-1.5", CDPABDEFINITION_LEFTOFFSET, 0},
      {"FirstLeftMarginOffset=-1", CDPABDEFINITION_FIRSTOFFSET, 0},
      {"RightMarginOffset=1e9", CDPABDEFINITION_RIGHTOFFSET, 32760},
      {"TabInterval=-0.5", CDPABDEFINITION_TAB, 0},
      {"Tabs=L-1", CDPABDEFINITION_TAB, 0},
      {"Tabs=R50", CDPABDEFINITION_TAB, 32760},
      {"LEFTMARGINPERCENT=-5", CDPABDEFINITION_LEFTPERCENT, 0},
      {"FirstLeftMarginPercent=-5", CDPABDEFINITION_FIRSTPERCENT, 0},
  };
  for (const Case& c : cases) {
    Parsed p;
    // Without this preset the cases that expect 0 would pass even if the parser skipped the field.
    qxp::putU16(p.pab[0], c.offset, 1234);
    parse(p, c.text);
    EXPECT_EQ(c.value, p.u16(0, c.offset)) << c.text;
  }
}

/* ---- option words and masks ---- */

TEST_F(ParagraphTest, PrefixesAddOrRemoveFlagBits) {
  // A prefixed word goes to a mask and leaves the flag word itself at 0. Slot 10 stands for the
  // add masks and 11 for the remove masks; slot 9, used by plain words, stays clear.
  Parsed p = parse("+HIDE_PRINT -HIDE_READ");
  EXPECT_EQ(0x0040, p.add[0]);
  EXPECT_EQ(0x0010, p.remove[0]);
  EXPECT_EQ(0, p.u16(0, CDPABDEFINITION_FLAGS));
  EXPECT_EQ("10,11", slots(p));
}

// Both texts share one set of masks, and new bits are ORed in: 0x0001 from the caller, 0x0040 from
// the first text and 0x0004 from the second make 0x0045.
TEST_F(ParagraphTest, MasksAccumulateOnWhatTheCallerGave) {
  Parsed p;
  p.add[0] = 0x0001;
  p.remove[2] = 0x0008;
  parse(p, "+HIDE_PRINT -HIDE_MOBILE", "+KEEP_TOGETHER");
  EXPECT_EQ(0x0045, p.add[0]);
  EXPECT_EQ(0x000A, p.remove[2]);
}

TEST_F(ParagraphTest, ThirdFlagsGoToTheExtensionWord) {
  Parsed p = parse("HIDE_MOBILE +LAYER_USES_RM -HIDE_EMBEDDED");
  // The extension flags are read as 32 bits, while their add and remove masks are 16-bit words.
  EXPECT_EQ(0x0002u, qxp::getU32(p.pab[0], CDPABDEFINITION_EXTENSIONFLAGS));
  EXPECT_EQ(0x0004, p.add[2]);
  EXPECT_EQ(0x0001, p.remove[2]);
}

// Offset and percent are two forms of one margin, so choosing one must take the other away from
// paragraphs that have it. LM_PERCENT sets 0x0008 and puts 0x0004, the offset form, in the remove
// mask.
TEST_F(ParagraphTest, MarginFormWordsAlsoRemoveTheirPartner) {
  Parsed set = parse("LM_PERCENT");
  EXPECT_EQ(0x0008, set.u16(0, CDPABDEFINITION_FLAGS2));
  EXPECT_EQ(0x0004, set.remove[1]);
  EXPECT_EQ("9,11", slots(set));

  Parsed add = parse("+RM_OFFSET");
  EXPECT_EQ(0x0040, add.add[1]);
  EXPECT_EQ(0x0080, add.remove[1]);

  Parsed removed = parse("-LMF_OFFSET");
  EXPECT_EQ(0x0010, removed.remove[1]);  // the partner is not removed
  EXPECT_EQ("11", slots(removed));
}

// The flag word ends with the percent bit alone, although both values stay stored. The masks
// collect from both words: each adds its own bit and removes its partner's, so 0x000C appears in
// both.
TEST_F(ParagraphTest, TheLaterMarginFormWins) {
  Parsed p = parse("LEFTMARGINOFFSET=0.5 LEFTMARGINPERCENT=25");
  EXPECT_EQ(0x0008, p.u16(0, CDPABDEFINITION_FLAGS2));
  EXPECT_EQ(720, p.u16(0, CDPABDEFINITION_LEFTOFFSET));
  EXPECT_EQ(25, p.u16(0, CDPABDEFINITION_LEFTPERCENT));
  EXPECT_EQ(0x000C, p.add[1]);
  EXPECT_EQ(0x000C, p.remove[1]);

  Parsed right = parse("RightMarginOffset=1");
  EXPECT_EQ(0x0040, right.u16(0, CDPABDEFINITION_FLAGS2));
  // 0x0080 is the percent partner; a right margin value also removes 0x0400.
  EXPECT_EQ(0x0480, right.remove[1]);

  // The first line differs from the left margin: once an offset is given, a later percent is
  // ignored, value and flag bit alike.
  Parsed first = parse("FirstLeftMarginOffset=1 FirstLeftMarginPercent=50");
  EXPECT_EQ(1440, first.u16(0, CDPABDEFINITION_FIRSTOFFSET));
  EXPECT_EQ(0, first.u16(0, CDPABDEFINITION_FIRSTPERCENT));  // only without an offset
  EXPECT_EQ(0x0010, first.u16(0, CDPABDEFINITION_FLAGS2));
}

// Expected bit sets of list kinds to put on and to take off, for the first text.
struct ListCase {
  const char* text;
  DWORD wanted;
  DWORD unwanted;
};

class ParagraphListTest : public ParagraphTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ParagraphListTest, ListWordsBuildTheListSets) {
  Parsed p = parse(GetParam().text);
  EXPECT_EQ(GetParam().wanted, p.wanted[0]) << GetParam().text;
  EXPECT_EQ(GetParam().unwanted, p.unwanted[0]) << GetParam().text;
}

// A plain list word replaces the kinds before it, so NUMBERED_LIST leaves 0x0004 alone, while
// prefixed words accumulate: 0x0002 and 0x0004 make 0x0006. A plus word after a plain one adds to
// it, as 0x0001 and 0x0020 give 0x0021.
INSTANTIATE_TEST_SUITE_P(Lists, ParagraphListTest,
                         ::testing::Values(ListCase{"BULLET NUMBERED_LIST", 0x0004, 0},
                                           ListCase{"+BULLET +NUMBERED_LIST", 0x0006, 0},
                                           ListCase{"-LIST_TYPE -BULLET", 0, 0x0003},
                                           ListCase{"LIST_TYPE +SQUARE_LIST", 0x0021, 0},
                                           ListCase{"UNCHECKED_LIST", 0x0040, 0},
                                           ListCase{"CHECKED_LIST", 0x0008, 0}));

/* ---- shifts, two texts and failure ---- */

TEST_F(ParagraphTest, ShiftsComeFromTheFirstTextOnly) {
  Parsed p = parse("ShiftLeftOffset=0.5 ShiftRightPercent=12.7", "ShiftRightOffset=1 LEFTMARGIN=2");
  EXPECT_EQ(720, p.shifts[0]);
  EXPECT_EQ(-1, p.shifts[1]);  // not given in the first text: not written
  EXPECT_EQ(-1, p.shifts[2]);
  // Percentages are cut to whole numbers, not rounded: 12.7 gives 12.
  EXPECT_EQ(12, p.shifts[3]);
  EXPECT_EQ("15,18", slots(p, 0));
  // The shift word in the second text leaves no slot either; its margin is parsed as usual.
  EXPECT_EQ("0", slots(p, 1));
  EXPECT_EQ(2880, p.u16(1, CDPABDEFINITION_LEFTMARGIN));
}

TEST_F(ParagraphTest, OtherFieldsKeepWhatTheCallerPutThere) {
  // Presets values in both records and in the second row, to tell apart what the parser resets
  // from what it leaves alone.
  Parsed p;
  qxp::putU16(p.pab[0], CDPABDEFINITION_PABID, 7);
  qxp::putU16(p.pab[0], CDPABDEFINITION_FLAGS, 0x0100);
  qxp::putU16(p.pab[1], CDPABDEFINITION_LEFTMARGIN, 1234);
  p.was[1][3] = 1;
  parse(p, "Justify=RIGHT");
  EXPECT_EQ(7, p.u16(0, CDPABDEFINITION_PABID));
  EXPECT_EQ(0, p.u16(0, CDPABDEFINITION_FLAGS));  // the flag words start at 0
  EXPECT_EQ(1234, p.u16(1, CDPABDEFINITION_LEFTMARGIN));  // no second text: untouched
  EXPECT_EQ("", slots(p, 1));                             // but its row is cleared
}

// The refusal comes before any output is touched, even the was-set table that a successful parse
// clears, and the valid second text is not parsed either.
TEST_F(ParagraphTest, ANullFirstTextWritesNothing) {
  Parsed p;
  p.add[0] = 0x1234;
  p.was[0][0] = 1;
  qxp::putU16(p.pab[0], CDPABDEFINITION_FLAGS, 0x0100);
  parse(p, nullptr, "HIDE_PRINT");
  EXPECT_EQ(ERR_NOT_FOUND, p.status);
  EXPECT_EQ(0x1234, p.add[0]);
  EXPECT_EQ(1u, p.was[0][0]);
  EXPECT_EQ(0x0100, p.u16(0, CDPABDEFINITION_FLAGS));

  // A text without a record to hold it is refused the same way.
  EXPECT_EQ(ERR_NOT_FOUND, item->ParseParagraphString("HIDE_PRINT", nullptr, nullptr, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr, nullptr));
}

TEST_F(ParagraphTest, OutputsMayBeLeftOut) {
  BYTE pab[QX_PARAGRAPH_RECORD_SIZE] = {};
  // The text asks for a mask bit, a list kind and a shift whose pointers are all null, so each of
  // these writes has to be skipped.
  EXPECT_EQ(NOERROR, item->ParseParagraphString("+HIDE_PRINT BULLET ShiftLeftOffset=1", nullptr,
                                                reinterpret_cast<char*>(pab), nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr));
  OmbryRTItem lone(nullptr);  // no session: values are read into its own buffer
  EXPECT_EQ(NOERROR, lone.ParseParagraphString("LEFTMARGIN=1", nullptr, reinterpret_cast<char*>(pab), nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(1440, qxp::getU16(pab, CDPABDEFINITION_LEFTMARGIN));
}

}  // namespace

}  // namespace rtitem_paragraph_properties_test
