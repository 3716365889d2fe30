/*
 * Tests of the paragraph-definition services: the lookup by id in the
 * item's loaded records, the highest id in use, the keyword dump (and that
 * the item's paragraph parser reads it back), and the comparison apart from
 * ids.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "engine/records/walk_fixture.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"
#include "platform/standin/ods.h"

namespace records_paragraph_definitions_test {

namespace {

using qxp::getU16;
using qxp::putU16;
using qxrecords::WalkFixture;

/* A host-form definition of the given length with the default margins. */
std::vector<char> definition(WORD id, WORD length = CDPABDEFINITION_SIZE) {
  // The buffer has the full host size whatever length is asked for, and length goes only into the
  // record's length word. A test can so claim a short record and still have zeroed room behind it.
  std::vector<char> d(QX_PABDEF_HOST_SIZE, 0);
  putU16(d.data(), CD_SIGNATURE, SIG_CDPABDEFINITION);
  putU16(d.data(), CD_WORD_LENGTH, length);
  putU16(d.data(), CDPABDEFINITION_PABID, id);
  // Margins and tabs count 1440 to the inch, so the dump shows these as 1.00, 1.00 and 0.50.
  putU16(d.data(), CDPABDEFINITION_LEFTMARGIN, 1440);
  putU16(d.data(), CDPABDEFINITION_FIRSTLINELEFT, 1440);
  putU16(d.data(), CDPABDEFINITION_TAB, 720);
  return d;
}

// The tests talk to the lookup through one process: RetrievePABDEF takes its start and bounds from
// there and leaves the definition it found in retrieved_pabdef, which the two readers below
// decode.
class ParagraphDefinitionsTest : public WalkFixture {
 protected:
  void SetUp() override {
    WalkFixture::SetUp();
    // Needs the session and the item, so the base SetUp has to run first.
    process = std::make_unique<chunkprocess_info>();
    ASSERT_EQ(NOERROR, InitChunkProcess(process.get(), session.get(), item, 0));
  }

  /* Stores definitions of these ids (in this order) and loads them into the
   * item. */
  void storeDefinitions(std::initializer_list<WORD> ids) {
    qxcdkit::RecordBuilder b;
    for (WORD id : ids) {
      qxcdkit::Pab pab;
      pab.id = id;
      // The margin is derived from the id, 700 for id 7, so a test can tell that the body of the
      // found definition came along and not just its id.
      pab.leftMargin = (WORD)(id * 100);
      b.paragraph().pabDefinition(pab).pabReference(id).text("t");
    }
    // The lookups search the item's loaded records, so storing alone is not enough: the stored
    // records are loaded again and hung on the item here. An empty list of ids leaves an item
    // without definitions.
    store(b);
    *RTItemLoadedRecords(item) = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
  }

  // Meaningful only after a RetrievePABDEF; the next lookup overwrites the area.
  WORD retrievedId() const { return getU16(process->retrieved_pabdef, CDPABDEFINITION_PABID); }
  WORD retrievedLeft() const { return getU16(process->retrieved_pabdef, CDPABDEFINITION_LEFTMARGIN); }

  // With onlyNonDefault set, values equal to the default are left out; with 0 they are written as
  // well.
  std::string dump(const std::vector<char>& d, int onlyNonDefault) {
    char out[QX_MESSAGE_BUFFER_SIZE];
    DumpParagraph(nullptr, d.data(), out, onlyNonDefault);
    return out;
  }

  std::unique_ptr<chunkprocess_info> process;
};

TEST_F(ParagraphDefinitionsTest, WithoutDefinitionsTheAreaHoldsTheDefault) {
  storeDefinitions({});
  // Finding nothing is no error: the call succeeds and the id 0 in the area is the sign that the
  // default was filled in.
  ASSERT_EQ(NOERROR, RetrievePABDEF(QX_PABID_ANY, QX_PABSEARCH_FORWARD, process.get()));
  const BYTE* a = process->retrieved_pabdef;
  EXPECT_EQ(SIG_CDPABDEFINITION, getU16(a, 0));
  EXPECT_EQ(ODSLength(_CDPABDEFINITION), getU16(a, 2));
  EXPECT_EQ(0, retrievedId());
  EXPECT_EQ(1440, getU16(a, CDPABDEFINITION_LEFTMARGIN));
  EXPECT_EQ(0, getU16(a, CDPABDEFINITION_RIGHTMARGIN));
  EXPECT_EQ(1440, getU16(a, CDPABDEFINITION_FIRSTLINELEFT));
  EXPECT_EQ(720, getU16(a, CDPABDEFINITION_TAB));
  EXPECT_EQ(QX_PABID_ANY, process->wanted_pab_id);
}

// Without QX_PABSEARCH_FIRST the highest id wins in either direction: of 3, 7, 5 that is the 7,
// which is neither the first nor the last. With it the search stops at the nearest match, 3
// forwards and 5 backwards.
TEST_F(ParagraphDefinitionsTest, RetrieveByIdAndDirection) {
  storeDefinitions({3, 7, 5});
  const struct {
    WORD id;
    WORD flags;
    WORD found;
  } cases[] = {
      {QX_PABID_ANY, QX_PABSEARCH_FORWARD, 7},
      {QX_PABID_ANY, QX_PABSEARCH_BACKWARD, 7},
      {5, QX_PABSEARCH_BACKWARD | QX_PABSEARCH_FIRST, 5},
      {3, QX_PABSEARCH_FORWARD | QX_PABSEARCH_FIRST, 3},
      {QX_PABID_ANY, QX_PABSEARCH_FORWARD | QX_PABSEARCH_FIRST, 3},
      {QX_PABID_ANY, QX_PABSEARCH_BACKWARD | QX_PABSEARCH_FIRST, 5},
      {9, QX_PABSEARCH_FORWARD | QX_PABSEARCH_BACKWARD, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " " << c.flags);
    ASSERT_EQ(NOERROR, RetrievePABDEF(c.id, c.flags, process.get()));
    EXPECT_EQ(c.found, retrievedId());
    // For an id that is not there the area holds the default, whose left margin is 1440 and not id
    // times 100.
    if (c.found != 0) {
      EXPECT_EQ(c.found * 100, retrievedLeft());
    }
  }
}

TEST_F(ParagraphDefinitionsTest, AMatchFoundBackwardsSkipsTheForwardSearch) {
  storeDefinitions({3, 7, 5});
  bodycontext_info* records = held();
  // From the fourth record (the reference of 3) on: backwards finds the 3.
  process->current_record = nodes(records)[3];
  ASSERT_EQ(NOERROR, RetrievePABDEF(QX_PABID_ANY, QX_PABSEARCH_BACKWARD | QX_PABSEARCH_FORWARD |
                                                      QX_PABSEARCH_FIRST | QX_PABSEARCH_FROM_CURRENT,
                                    process.get()));
  // A 7 here would show that the forward search had run as well and replaced the match.
  EXPECT_EQ(3, retrievedId());
  // Forwards alone from there: the next definition is the 7.
  ASSERT_EQ(NOERROR, RetrievePABDEF(QX_PABID_ANY, QX_PABSEARCH_FORWARD | QX_PABSEARCH_FIRST |
                                                      QX_PABSEARCH_FROM_CURRENT,
                                    process.get()));
  EXPECT_EQ(7, retrievedId());
}

// The highest id, 12, stands in the middle, so taking the first or the last definition would fail.
// A starting value of 20 stays, a starting value of 4 is raised to 12.
TEST_F(ParagraphDefinitionsTest, SetLastPABIDOnlyRaises) {
  storeDefinitions({4, 12, 9});
  process->last_pab_id = 20;
  SetLastPABID(process.get());
  EXPECT_EQ(20, process->last_pab_id);
  process->last_pab_id = 4;
  SetLastPABID(process.get());
  EXPECT_EQ(12, process->last_pab_id);
}

TEST_F(ParagraphDefinitionsTest, TheDefaultDumps) {
  const std::vector<char> d = definition(1);
  EXPECT_EQ("NO_FLAGS", dump(d, 1));
  EXPECT_EQ("LeftMargin=\"1.00\" RightMargin=\"0.00\" LeftMarginFirst=\"1.00\" Above=\"SINGLE\" Below=\"SINGLE\" "
            "InterLine=\"SINGLE\" TabInterval=\"0.50\" Justify=\"LEFT\" NO_FLAGS",
            dump(d, 0));
  std::vector<char> noInterval = definition(1);
  putU16(noInterval.data(), CDPABDEFINITION_TAB, 0);
  // A zero interval is written as 0.5, with one decimal; the closing quote in the searched text
  // keeps an ordinary 0.50 from matching.
  EXPECT_NE(std::string::npos, dump(noInterval, 0).find("TabInterval=\"0.5\" "));
}

TEST_F(ParagraphDefinitionsTest, DumpEntries) {
  const struct {
    WORD flags;
    WORD flags2;
    const char* expected;
  } lists[] = {
      {0x1000, 0x0002 | 0x1000, "Lower_Roman_List"},
      {0x1000, 0x0002 | 0x0800 | 0x1000, "Lower_Alpha_List"},
      {0x1000, 0x0800 | 0x1000, "Upper_Alpha_List"},
      {0x1000, 0x0002 | 0x0800, "Upper_Roman_List"},
      {0x1000, 0, "Numbered_List"},
      {0x0400, 0x0800, "Circle_List"},
      {0x0400, 0x0002, "Checked_List"},
      {0x0400, 0, "Bullet"},
      {0x0004 | 0x2000 | 0x8000, 0x0001, "KEEP_TOGETHER HIDE_PREVIEW_READ HIDE_NOTES HIDE_WEB"},
      {0, 0x0001, "HIDE_WEB"},
      {0x0800 | 0x0100, 0x4000, "RTL"},
  };
  // The list style depends on the combination of bits, not on one of them: 0x0002 in the second
  // word gives a roman list with 0x1000, an alphabetic one once 0x0800 joins both, and a checked
  // list under 0x0400. In the last row the bits of the first word yield no keyword. NO_FLAGS
  // appears only when no keyword was written.
  for (const auto& c : lists) {
    SCOPED_TRACE(c.expected);
    std::vector<char> d = definition(1);
    putU16(d.data(), CDPABDEFINITION_FLAGS, c.flags);
    putU16(d.data(), CDPABDEFINITION_FLAGS2, c.flags2);
    EXPECT_EQ(c.expected, dump(d, 1));
  }

  std::vector<char> d = definition(1, QX_PABDEF_HOST_SIZE);
  // These three bits add no keyword of their own, so the text still ends in NO_FLAGS.
  putU16(d.data(), CDPABDEFINITION_FLAGS2, 0x0004 | 0x0080 | 0x0020);
  putU16(d.data(), CDPABDEFINITION_LEFTOFFSET, 2160);
  putU16(d.data(), CDPABDEFINITION_RIGHTPERCENT, 90);
  putU16(d.data(), CDPABDEFINITION_FIRSTPERCENT, 5);
  putU16(d.data(), CDPABDEFINITION_SPACEBEFORE, 2);
  putU16(d.data(), CDPABDEFINITION_LINESPACING, 1);
  putU16(d.data(), CDPABDEFINITION_JUSTIFY, 3);
  putU16(d.data(), CDPABDEFINITION_TABS, 2);
  // The same field holds the interval when the tab count is 0 and the first tab position
  // otherwise. Positions are two bytes apart, types two bits apart: the 1 shifted by 2 makes the
  // second tab R2.00, while the first keeps type 0 and prints as L0.50.
  putU16(d.data(), CDPABDEFINITION_TAB, 720);
  putU16(d.data(), CDPABDEFINITION_TAB + 2, 2880);
  qxp::putU32(d.data(), CDPABDEFINITION_TABTYPES, 0x1 << 2);
  EXPECT_EQ("LeftMarginOffset=\"1.50\" RightMarginPercent=\"90%\" FirstLeftMarginPercent=\"5%\" Above=\"DOUBLE\" "
            "InterLine=\"1.5\" Tabs=\"L0.50;R2.00\" Justify=\"CENTER\" NO_FLAGS",
            dump(d, 1));
}

/* A damaged tab count never reads past the 20 tab slots. */
TEST_F(ParagraphDefinitionsTest, ADamagedTabCountDumpsAtMostTwentyTabs) {
  std::vector<char> d = definition(1);
  putU16(d.data(), CDPABDEFINITION_TABS, 60000);
  const std::string text = dump(d, 1);
  EXPECT_EQ(19, std::count(text.begin(), text.end(), ';'));  // 20 tabs
  EXPECT_LT(text.size(), 300u);
  char out[QX_MESSAGE_BUFFER_SIZE];
  // The bound must hold too with a first argument that is not null and with the defaults written
  // out.
  DumpParagraph(&d, d.data(), out, 0);
  EXPECT_LT(strlen(out), 600u);
}

TEST_F(ParagraphDefinitionsTest, TheItemsParserReadsADumpBack) {
  std::vector<char> d = definition(1);
  // Each value differs from the default, since the dump below leaves defaults out.
  putU16(d.data(), CDPABDEFINITION_LEFTMARGIN, 2160);
  putU16(d.data(), CDPABDEFINITION_FIRSTLINELEFT, 2880);
  putU16(d.data(), CDPABDEFINITION_RIGHTMARGIN, 720);
  putU16(d.data(), CDPABDEFINITION_JUSTIFY, 3);
  putU16(d.data(), CDPABDEFINITION_SPACEAFTER, 2);
  putU16(d.data(), CDPABDEFINITION_FLAGS, 0x0004 | 0x0400);
  const std::string text = dump(d, 1);

  // Starts zeroed, so a keyword that the dump or the parser loses shows up as a 0 in the checks
  // below.
  char parsed[QX_PABDEF_HOST_SIZE] = {};
  // Pairs of bits to add and to remove, one pair for each of the three flag words.
  WORD masks[6] = {};
  DWORD wanted[2] = {}, unwanted[2] = {};
  DWORD wasSet[2][QX_PARAGRAPH_WASSET_SLOTS] = {};
  ASSERT_EQ(NOERROR, item->ParseParagraphString(text.c_str(), nullptr, parsed, nullptr, &masks[0], &masks[1],
                                                &masks[2], &masks[3], &masks[4], &masks[5], wanted, unwanted, nullptr,
                                                nullptr, nullptr, nullptr, wasSet));
  EXPECT_EQ(2160, getU16(parsed, CDPABDEFINITION_LEFTMARGIN));
  EXPECT_EQ(2880, getU16(parsed, CDPABDEFINITION_FIRSTLINELEFT));
  EXPECT_EQ(720, getU16(parsed, CDPABDEFINITION_RIGHTMARGIN));
  EXPECT_EQ(3, getU16(parsed, CDPABDEFINITION_JUSTIFY));
  EXPECT_EQ(2, getU16(parsed, CDPABDEFINITION_SPACEAFTER));
}

// A result of 1 means equal, 0 different. The tab count is 0 here, so the stray value in the sixth
// slot must not count.
TEST_F(ParagraphDefinitionsTest, CompareParagraphsApartFromIds) {
  std::vector<char> a = definition(3);
  std::vector<char> b = definition(9);
  putU16(b.data(), CDPABDEFINITION_TAB + 10, 4000);  // an unused tab slot
  EXPECT_EQ(1, CompareParagraphs(session.get(), a.data(), b.data(), 1));

  // Equal flags on both sides, yet the two no longer compare as equal.
  putU16(a.data(), CDPABDEFINITION_FLAGS, 0x0800);
  putU16(b.data(), CDPABDEFINITION_FLAGS, 0x0800);
  EXPECT_EQ(0, CompareParagraphs(session.get(), a.data(), b.data(), 1));  // hidden by a formula

  std::vector<char> c = definition(3);
  // The fields agree and only the length word differs: with a last argument of 1 that is a
  // difference, with 0 it is not.
  std::vector<char> longer = definition(4, CDPABDEFINITION_PIECE1_END);
  EXPECT_EQ(0, CompareParagraphs(session.get(), c.data(), longer.data(), 1));
  EXPECT_EQ(1, CompareParagraphs(session.get(), c.data(), longer.data(), 0));
  // Ignoring the length does not ignore the content: a nonzero offset in the longer definition is
  // enough to tell them apart.
  putU16(longer.data(), CDPABDEFINITION_LEFTOFFSET, 10);
  EXPECT_EQ(0, CompareParagraphs(session.get(), c.data(), longer.data(), 0));
  putU16(c.data(), CDPABDEFINITION_LEFTMARGIN, 10);
  // The temporary definition lives until the end of the full expression, so its data stays valid
  // during the call.
  EXPECT_EQ(0, CompareParagraphs(session.get(), c.data(), definition(3).data(), 0));
}

}  // namespace

}  // namespace records_paragraph_definitions_test
