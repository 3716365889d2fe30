/*
 * Tests of the paragraph-definition tables of a rendering: which
 * definitions are listed, which merge under one id, the membership tests
 * of the head's tables, the shared class texts, and the in-place merge that
 * rewrites the ids of a body.
 */
#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/records/chunkprocess.h"
#include "engine/render/xmlparagraph.h"
#include "engine/render/xmlwalk.h"
#include "platform/standin/bytes.h"
#include "render_fixture.h"

namespace render_pabdef_tables_test {

namespace {

using qxcdkit::HostImage;
using qxcdkit::Pab;
using qxcdkit::RecordBuilder;
using qxrender::RenderFixture;

/* A paragraph definition with fields the builder's Pab does not name
 * (line spacing, tab stops, ...), given as (offset, value) pairs. */
HostImage pabImage(const Pab& pab, std::initializer_list<std::pair<size_t, WORD>> more = {}) {
  // The record size depends on pieces: without pieces the record stops at the fixed part, with
  // pieces it runs to the end of piece one. Two images that differ only in this have different
  // lengths, which the "different record lengths" case below relies on.
  const size_t size = pab.pieces > 0 ? CDPABDEFINITION_PIECE1_END : CDPABDEFINITION_SIZE;
  HostImage h(SIG_CDPABDEFINITION, size);
  h.u16(CDPABDEFINITION_PABID, pab.id)
      .u16(CDPABDEFINITION_JUSTIFY, pab.justify)
      .u16(CDPABDEFINITION_LEFTMARGIN, pab.leftMargin)
      .u16(CDPABDEFINITION_RIGHTMARGIN, pab.rightMargin)
      .u16(CDPABDEFINITION_FIRSTLINELEFT, pab.firstLineLeft)
      .u16(CDPABDEFINITION_FLAGS, pab.flags)
      .u16(CDPABDEFINITION_FLAGS2, pab.flags2);
  // The six margin WORDs lie past the fixed part, so they are written only when the longer record
  // was allocated. They sit two bytes apart, starting at the left offset.
  if (pab.pieces > 0)
    for (int i = 0; i < 6; ++i) h.u16(CDPABDEFINITION_LEFTOFFSET + 2 * i, pab.margins[i]);
  // The extra pairs go in last, so a pair naming an offset that was already set from pab replaces
  // that value. The caller must keep each offset inside the chosen size.
  for (const auto& [at, value] : more) h.u16(at, value);
  return h;
}

// Pab is taken by value, so a Pab written inline with other fields gets its id here, and an id
// already set in it is overwritten.
Pab pabWithId(WORD id, Pab pab = {}) {
  pab.id = id;
  return pab;
}

// Runs the paragraph passes on hand-built bodies. The fixture supplies the session, the item, the
// rendering r and the loaded records, and at(n) gives the record at zero-based position n. This
// class adds the process block, which tells a pass which item to read.
class PabdefTablesTest : public RenderFixture {
 protected:
  void SetUp() override {
    // The base goes first because the session it provides is read two lines further down.
    RenderFixture::SetUp();
    process = std::make_unique<chunkprocess_info>();
    process->session = session.get();
  }
  void TearDown() override {
    // The tests hang the fixture's record context on the item. It is unhooked before the base
    // class tears down, so the item does not keep pointing at those records.
    if (item != nullptr) *RTItemLoadedRecords(item) = nullptr;
    // The tables and style texts hang on r, so they are released while the fixture still holds r.
    ReleaseXMLParagraphTables(r);
    ReleaseXMLStyleTexts(r);
    RenderFixture::TearDown();
  }
  /* Loads the body as the item's records and prepares the tables. */
  STATUS consolidate(const RecordBuilder& body) {
    // Loading comes first, since the context and item used below belong to the body just loaded. A
    // test may call this repeatedly; each call runs the pass again on the same r.
    load(body);
    *RTItemLoadedRecords(item) = context;
    process->output.item = item;
    return ConsolidateParagraphForXML(process.get(), r);
  }
  /* Two definitions, each referenced by a later paragraph. */
  STATUS consolidatePair(const HostImage& first, const HostImage& second) {
    // Each reference follows its own definition, which is what gets a definition listed. The ids
    // are read back from the images, so references and definitions cannot drift apart. Record 0 is
    // the first definition and record 4 the second.
    RecordBuilder b;
    b.record(first).pabReference(getId(first)).text("a").paragraph();
    b.record(second).pabReference(getId(second)).text("b");
    return consolidate(b);
  }
  static WORD getId(const HostImage& h) { return qxp::getU16(h.bytes().data(), CDPABDEFINITION_PABID); }
  /* Each listed definition's mapped id, kept beside the list for the
   * paragraphs that look for their definition, is its id's mapping. */
  void expectEntriesKeepTheirMappedIds() {
    // A fatal failure here leaves only this helper, not the test that called it. It still prevents
    // the loop from reading through a null array.
    ASSERT_NE(nullptr, r->referenced_pabdef_mapped);
    // Entry 0 stands for no definition, so valid entries run from 1 up to and including the count.
    for (WORD i = 1; i <= r->referenced_pabdef_count; ++i) {
      const WORD own = qxp::getU16(ReferencedPabdef(r, i)->data, CDPABDEFINITION_PABID);
      EXPECT_EQ(ConvertPABIDToMapping(r, own), r->referenced_pabdef_mapped[i]) << "entry " << i;
    }
  }
  std::unique_ptr<chunkprocess_info> process;
};

/* ---- the referenced-definition list and the id map ---- */

TEST_F(PabdefTablesTest, WithoutDefinitionsEveryIdMapsToItself) {
  RecordBuilder b;
  b.pabReference(1).text("plain").paragraph().text("more");
  ASSERT_EQ(NOERROR, consolidate(b));
  EXPECT_EQ(nullptr, r->referenced_pabdefs);
  EXPECT_EQ(0, r->referenced_pabdef_count);
  EXPECT_EQ(0, r->pabid_map_count);
  // No pair exists for these ids, so the lookup hands back its argument, including at both ends of
  // the WORD range.
  for (WORD id : {0, 1, 7, 0xFFFF}) EXPECT_EQ(id, ConvertPABIDToMapping(r, id));
}

TEST_F(PabdefTablesTest, DefinitionsReferencedOnlyBeforeThemAreNotListed) {
  RecordBuilder b;
  b.pabReference(1).text("a").paragraph().pabReference(2).text("b");
  b.pabDefinition(pabWithId(1)).pabDefinition(pabWithId(2));
  ASSERT_EQ(NOERROR, consolidate(b));
  EXPECT_EQ(0, r->referenced_pabdef_count);
  // The two definitions are equal and would merge under id 1 if they were listed. Getting 2 back
  // therefore shows that neither the list nor the map took them.
  EXPECT_EQ(2, ConvertPABIDToMapping(r, 2));
}

TEST_F(PabdefTablesTest, TheListFillsFromEntryOneWithTheFirstReferencedDefinitionOfEachId) {
  RecordBuilder b;
  b.pabDefinition(pabWithId(7));                          // 0: never referenced
  b.pabDefinition(pabWithId(3));                          // 1
  b.pabReference(3).text("x").paragraph();                // 2-4
  // The different justification keeps 5 from merging with 3, so the two entries stay in separate
  // groups.
  b.pabDefinition(pabWithId(5, Pab{.justify = 3}));       // 5
  b.pabDefinition(pabWithId(3, Pab{.leftMargin = 2880})); // 6: id 3 is listed already
  b.pabReference(3).text("y").paragraph().pabReference(5).text("z");
  ASSERT_EQ(NOERROR, consolidate(b));
  // Of four definitions two are listed: 7 has no reference, and the second definition of 3 finds
  // its id already taken by record 1.
  ASSERT_EQ(2, r->referenced_pabdef_count);
  EXPECT_EQ(nullptr, r->referenced_pabdefs[0]) << "0 means no definition";
  EXPECT_EQ(at(1), ReferencedPabdef(r, 1));
  EXPECT_EQ(at(5), ReferencedPabdef(r, 2));
  // Reading one past the count gives null, as does entry 0, so the accessor checks both ends of
  // its range.
  EXPECT_EQ(nullptr, ReferencedPabdef(r, 3));
  EXPECT_EQ(nullptr, ReferencedPabdef(r, 0));
  EXPECT_EQ(7, ConvertPABIDToMapping(r, 7));
  EXPECT_EQ(2, r->pabid_map_count) << "every listed definition is the source of one pair";
}

/* Random bodies, their ids small and large: the list holds, in body order,
 * the first definition of each id that a later paragraph references. */
TEST_F(PabdefTablesTest, TheListHoldsTheFirstDefinitionOfEachIdReferencedAfterIt) {
  // The fixed seed makes the bodies the same on each run, so a failing round number can be
  // reproduced. Adding or reordering calls to random changes the bodies that follow.
  std::mt19937 random(92);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    // Eight candidates for up to 39 records make repeated ids likely, which is what exercises the
    // first-definition rule. Two of them are drawn anew each round and may coincide with the fixed
    // ones.
    const WORD ids[] = {0, 1, 2, 3, (WORD)(5 + random() % 60), (WORD)(random() % 65536), 0xFFFE, 0xFFFF};
    RecordBuilder b;
    std::vector<std::pair<bool, WORD>> records;  // (a definition, its id)
    const size_t count = random() % 40;
    for (size_t i = 0; i < count; ++i) {
      const WORD id = ids[random() % std::size(ids)];
      const bool definition = random() % 2 == 0;
      if (definition) {
        b.pabDefinition(pabWithId(id, Pab{.leftMargin = (WORD)(random() % 4 * 720)}));
      } else {
        b.pabReference(id);
      }
      // One entry is kept per record built, so index i here is also the record's position for
      // at(i).
      records.emplace_back(definition, id);
    }
    // The text comes after the random records and so shifts none of their positions. It also keeps
    // the body from being empty when count is 0.
    b.text("end");
    ASSERT_EQ(NOERROR, consolidate(b));
    // A plain quadratic search serves as the reference answer. For definition 5, definition 5,
    // reference 5 it expects record 0 only: the search from record 0 finds the reference at 2, and
    // record 1 is then skipped because 5 is in listed.
    std::vector<int> expected;
    std::set<WORD> listed;
    for (size_t i = 0; i < records.size(); ++i) {
      const auto [definition, id] = records[i];
      if (!definition || listed.count(id) != 0) continue;
      for (size_t j = i + 1; j < records.size(); ++j) {
        if (!records[j].first && records[j].second == id) {
          expected.push_back((int)i);
          listed.insert(id);
          break;
        }
      }
    }
    ASSERT_EQ(expected.size(), (size_t)r->referenced_pabdef_count);
    // The expected vector counts from 0 and the list from 1, hence k + 1.
    for (size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(at(expected[k]), ReferencedPabdef(r, (WORD)(k + 1))) << k;
    // An empty list is left out because the helper insists on a mapped-id array, which a run
    // without listed definitions need not have.
    if (!expected.empty()) expectEntriesKeepTheirMappedIds();
  }
}

TEST_F(PabdefTablesTest, DefinitionsDifferingOnlyInTabStopsMergeUnderTheEarlierId) {
  ASSERT_EQ(NOERROR, consolidatePair(pabImage(pabWithId(4), {{CDPABDEFINITION_TABS, 2}, {CDPABDEFINITION_TAB, 720}}),
                                     pabImage(pabWithId(9), {{CDPABDEFINITION_TABS, 1}, {CDPABDEFINITION_TAB, 2000}})));
  EXPECT_EQ(4, ConvertPABIDToMapping(r, 9));
  EXPECT_EQ(4, ConvertPABIDToMapping(r, 4));
  // The earlier definition maps to itself, so the map holds 4 to 4 and 9 to 4. That makes 4 a
  // target even though its own id does not change.
  EXPECT_EQ(1, PABIDIsMapped(r, 4));
  EXPECT_EQ(0, PABIDIsMapped(r, 9)) << "9 is a source, not a target";
}

/* Pairs of definitions (ids 1 and 2, both referenced after them) and
 * whether the second takes the first one's id. */
struct MergeCase {
  const char* name;
  HostImage first;
  HostImage second;
  // Sets or clears XMLB_RESPECT_HIDDEN for the run, which decides whether a difference in the hide
  // bits counts.
  bool respectHidden;
  bool merged;
};

TEST_F(PabdefTablesTest, TheEquivalenceRules) {
  // The first, second and fourth bits go into flags, while kLeftDefault goes into flags2. That bit
  // makes a margin of 1440 equal to 0 on the other side, and an offset of 0 equal to 1440 on the
  // other side. The paired rows without the bit, or with 2880, show that the allowance goes no
  // further.
  const WORD kBulleted = 0x0400, kNumbered = 0x1000, kLeftDefault = 0x0100, kHiddenWhenRead = 0x0010;
  const std::vector<MergeCase> cases = {
      {"equal plain definitions", pabImage(pabWithId(1)), pabImage(pabWithId(2)), true, true},
      {"two equal bulleted definitions", pabImage(pabWithId(1, Pab{.flags = kBulleted})),
       pabImage(pabWithId(2, Pab{.flags = kBulleted})), true, false},
      {"a bulleted and a plain definition", pabImage(pabWithId(1, Pab{.flags = kBulleted})), pabImage(pabWithId(2)),
       true, false},
      {"a numbered and a plain definition", pabImage(pabWithId(1)), pabImage(pabWithId(2, Pab{.flags = kNumbered})),
       true, false},
      {"left margin 0 and a default-bit 1440", pabImage(pabWithId(1, Pab{.leftMargin = 0})),
       pabImage(pabWithId(2, Pab{.leftMargin = 1440, .flags2 = kLeftDefault})), true, true},
      {"left margin 0 and a plain 1440", pabImage(pabWithId(1, Pab{.leftMargin = 0})),
       pabImage(pabWithId(2, Pab{.leftMargin = 1440})), true, false},
      {"a hide bit, hidden formulas respected", pabImage(pabWithId(1)),
       pabImage(pabWithId(2, Pab{.flags = kHiddenWhenRead})), true, false},
      {"a hide bit, hidden formulas not respected", pabImage(pabWithId(1)),
       pabImage(pabWithId(2, Pab{.flags = kHiddenWhenRead})), false, true},
      {"a hide-when formula in use", pabImage(pabWithId(1, Pab{.flags = 0x0800})),
       pabImage(pabWithId(2, Pab{.flags = 0x0800})), true, false},
      {"different line spacing", pabImage(pabWithId(1)), pabImage(pabWithId(2), {{CDPABDEFINITION_LINESPACING, 2}}),
       true, false},
      {"different justification", pabImage(pabWithId(1)), pabImage(pabWithId(2, Pab{.justify = 3})), true, false},
      {"different right margins", pabImage(pabWithId(1)), pabImage(pabWithId(2, Pab{.rightMargin = 720})), true,
       false},
      {"a page break before one of them", pabImage(pabWithId(1)), pabImage(pabWithId(2, Pab{.flags = 0x0001})), true,
       false},
      {"different record lengths", pabImage(pabWithId(1)), pabImage(pabWithId(2, Pab{.pieces = 1})), true, false},
      {"different left offsets", pabImage(pabWithId(1, Pab{.flags2 = 0x0004, .pieces = 1, .margins = {2880}})),
       pabImage(pabWithId(2, Pab{.flags2 = 0x0004, .pieces = 1, .margins = {4320}})), true, false},
      {"an offset of 1440 and a default-bit offset of 0",
       pabImage(pabWithId(1, Pab{.flags2 = 0x0004, .pieces = 1, .margins = {1440}})),
       pabImage(pabWithId(2, Pab{.flags2 = 0x0004 | kLeftDefault, .pieces = 1, .margins = {0}})), true, true},
      {"an offset of 2880 and a default-bit offset of 0",
       pabImage(pabWithId(1, Pab{.flags2 = 0x0004, .pieces = 1, .margins = {2880}})),
       pabImage(pabWithId(2, Pab{.flags2 = 0x0004 | kLeftDefault, .pieces = 1, .margins = {0}})), true, false},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The same r serves all cases, so the bit is set or cleared explicitly each time; otherwise
    // one case would pass its setting on to the next.
    r->flags_b = c.respectHidden ? (r->flags_b | XMLB_RESPECT_HIDDEN) : (r->flags_b & ~(DWORD)XMLB_RESPECT_HIDDEN);
    ASSERT_EQ(NOERROR, consolidatePair(c.first, c.second));
    // A merged second definition answers with id 1, an unmerged one with its own id 2. The first
    // is the base of its group and stays 1 in both outcomes.
    EXPECT_EQ(c.merged ? 1 : 2, ConvertPABIDToMapping(r, 2));
    EXPECT_EQ(1, ConvertPABIDToMapping(r, 1));
  }
}

TEST_F(PabdefTablesTest, ADefinitionWithAHideFormulaNeverMergesAndTheCountIsZeroAfterwards) {
  RecordBuilder b;
  // Apart from their ids the three definitions are equal, so without the formulas 2 and 3 would
  // both map to 1. Definition 1 shows that a formula bars the base role, definition 3 that it bars
  // being merged.
  b.pabDefinition(pabWithId(1)).pabHide(1, {0x01, 0x02}).pabReference(1).text("a").paragraph();
  b.pabDefinition(pabWithId(2)).pabReference(2).text("b").paragraph();
  b.pabDefinition(pabWithId(3)).pabHide(3, {0x03}).pabReference(3).text("c");
  ASSERT_EQ(NOERROR, consolidate(b));
  EXPECT_EQ(1, ConvertPABIDToMapping(r, 1));
  EXPECT_EQ(2, ConvertPABIDToMapping(r, 2));
  EXPECT_EQ(3, ConvertPABIDToMapping(r, 3));
  EXPECT_EQ(0, r->hide_formula_count);
  // The hide formula table is filled for the pass and empty after it, so id 1 is no longer found
  // although the body has a formula for it.
  EXPECT_EQ(0, PABIDHasHideFormula(r, 1, nullptr));
}

TEST_F(PabdefTablesTest, ACandidateIsTestedAgainstItsGroupsBaseOnly) {
  // B merges with A (B has the default bit, A's margin is 0); C would
  // merge with B but not with A, so it starts a group of its own.
  RecordBuilder b;
  b.record(pabImage(pabWithId(1, Pab{.leftMargin = 0}))).pabReference(1).text("a").paragraph();
  b.record(pabImage(pabWithId(2, Pab{.leftMargin = 1440, .flags2 = 0x0100}))).pabReference(2).text("b").paragraph();
  // This margin equals that of definition 2, but 2 already belongs to the group of 1. The
  // comparison is with 1, where a plain 1440 against 0 fails.
  b.record(pabImage(pabWithId(3, Pab{.leftMargin = 1440}))).pabReference(3).text("c");
  ASSERT_EQ(NOERROR, consolidate(b));
  EXPECT_EQ(1, ConvertPABIDToMapping(r, 2));
  EXPECT_EQ(3, ConvertPABIDToMapping(r, 3));
  // The three pairs are 1 to 1, 2 to 1 and 3 to 3; a definition that starts a group gets a pair
  // too.
  EXPECT_EQ(3, r->pabid_map_count);
}

TEST_F(PabdefTablesTest, APreparationReplacesThePreviousRunsTables) {
  RecordBuilder b;
  b.pabDefinition(pabWithId(1)).pabReference(1).text("a").paragraph();
  b.pabDefinition(pabWithId(2)).pabReference(2).text("b");
  ASSERT_EQ(NOERROR, consolidate(b));
  // Confirms that the first run really merged 2 into 1. Without this, the identity mapping checked
  // after the second run would prove nothing.
  ASSERT_EQ(1, ConvertPABIDToMapping(r, 2));
  RecordBuilder plain;
  plain.text("no definitions");
  ASSERT_EQ(NOERROR, consolidate(plain));
  EXPECT_EQ(2, ConvertPABIDToMapping(r, 2));
  EXPECT_EQ(nullptr, r->referenced_pabdefs);
}

TEST_F(PabdefTablesTest, DefinitionsBeyondTheListsCapacityKeepTheirOwnIds) {
  RecordBuilder b;
  // Two definitions more than the list holds. The loop counter is a WORD as well, so total has to
  // stay below 0xFFFF or the loop would wrap and not end.
  const WORD total = XML_REFERENCED_PABDEFS_MAX + 2;
  for (WORD id = 1; id <= total; ++id) b.pabDefinition(pabWithId(id)).pabReference(id).text("p").paragraph();
  ASSERT_EQ(NOERROR, consolidate(b));
  EXPECT_EQ(XML_REFERENCED_PABDEFS_MAX, r->referenced_pabdef_count);
  EXPECT_EQ(XML_REFERENCED_PABDEFS_MAX, r->pabid_map_count);
  EXPECT_EQ(1, ConvertPABIDToMapping(r, XML_REFERENCED_PABDEFS_MAX)) << "equal definitions share the first id";
  // This definition equals all the others but found no room in the list, so it has no pair and
  // maps to itself rather than to 1.
  EXPECT_EQ(total, ConvertPABIDToMapping(r, total));
  expectEntriesKeepTheirMappedIds();
}

TEST_F(PabdefTablesTest, OpaqueNodesAreNoRecordsOfThePass) {
  // The pass steps through every node: one kept as stored is no
  // definition, reference or hide record, whatever its signature says.
  RecordBuilder b;
  b.pabDefinition(pabWithId(1)).pabReference(1).text("a").paragraph();  // 0-3
  b.pabDefinition(pabWithId(2)).pabHide(2, {0x01}).pabReference(2);     // 4-6: the hide record opaque
  b.pabDefinition(pabWithId(3)).pabReference(3);                        // 7-8: the definition opaque
  b.pabDefinition(pabWithId(4)).pabReference(4).text("d");              // 9-11: the reference opaque
  // The steps of consolidate are spelled out here because the nodes must be flagged after loading
  // and before the pass runs.
  load(b);
  std::vector<record_storage*> kept;
  // All three nodes are looked up before any is flagged, so the positions count the body as it was
  // built.
  for (int n : {5, 7, 10}) kept.push_back(at(n));
  for (record_storage* node : kept) node->flags |= RECORD_FLAG_OPAQUE;
  *RTItemLoadedRecords(item) = context;
  process->output.item = item;
  ASSERT_EQ(NOERROR, ConsolidateParagraphForXML(process.get(), r));
  // Definition 3 is opaque, and so is the only reference to 4; each loses one half of what listing
  // needs.
  ASSERT_EQ(2, r->referenced_pabdef_count) << "only 1 and 2 are defined and referenced after";
  EXPECT_EQ(1, ConvertPABIDToMapping(r, 2)) << "no hide formula keeps 2 apart";
  EXPECT_EQ(3, ConvertPABIDToMapping(r, 3));
  EXPECT_EQ(4, ConvertPABIDToMapping(r, 4));
}

/* The walk learns the pass while it fills the renderer's tables: the
 * paragraph tables made from what it learned are those the pass of their
 * own makes, opaque nodes, hide formulas and all; what was learned of
 * another body is not used. */
TEST_F(PabdefTablesTest, APassLearnedWithTheRenderersTablesMakesTheSameTables) {
  struct Case {
    const char* name;
    RecordBuilder body;
    // Positions of the records to flag as opaque once the body is loaded; empty for the cases that
    // need none.
    std::vector<int> opaque;
  };
  std::vector<Case> cases(4);
  cases[0].name = "hide formulas keep definitions apart";
  cases[0].body.pabDefinition(pabWithId(1)).pabHide(1, {0x01}).pabReference(1).text("a").paragraph();
  cases[0].body.pabDefinition(pabWithId(2)).pabReference(2).text("b").paragraph();
  cases[0].body.pabDefinition(pabWithId(3)).pabHide(3, {0x03}).pabReference(3).text("c");
  cases[1].name = "opaque nodes";
  cases[1].body.pabDefinition(pabWithId(1)).pabReference(1).text("a").paragraph();
  cases[1].body.pabDefinition(pabWithId(2)).pabHide(2, {0x01}).pabReference(2);
  cases[1].body.pabDefinition(pabWithId(3)).pabReference(3).pabDefinition(pabWithId(4)).pabReference(4).text("d");
  cases[1].opaque = {5, 7, 10};
  cases[2].name = "ids defined again and referenced before";
  // Id 5 is referenced before its definition, defined twice, and referenced again at the end. Its
  // first definition, record 1, is the one to list. It also comes before 6, although 6 is
  // referenced first, because the list follows body order.
  cases[2].body.pabReference(5).pabDefinition(pabWithId(5)).pabDefinition(pabWithId(6, Pab{.justify = 3}));
  cases[2].body.pabDefinition(pabWithId(5, Pab{.leftMargin = 2880})).pabReference(6).pabReference(5).text("e");
  cases[2].body.record(HostImage(SIG_CDSTYLENAME, CDSTYLENAME_SIZE).u16(CDSTYLENAME_PABID, 5));
  cases[3].name = "more hide formulas than the table takes";
  // Twenty definitions too many for the hide table, so the formulas of the last ones find no room.
  // Both ways of making the tables have to treat that overflow alike.
  for (WORD id = 1; id <= XML_HIDE_TABLE_MAX + 20; ++id)
    cases[3].body.pabDefinition(pabWithId(id)).pabHide(id, {0x01}).pabReference(id).text("h");
  // Two equal definitions without formulas, with ids beyond those of the loop, so there is still a
  // pair that can merge after the hide table is full.
  cases[3].body.pabDefinition(pabWithId(900)).pabReference(900).pabDefinition(pabWithId(901)).pabReference(901);

  // The tables as the paragraphs read them.
  auto tables = [&]() {
    // A snapshot by value: the listed ids in order, the mapping of ids 0 to 999, and the two
    // counts. It holds no pointers into r, so it stays valid when the next run replaces the
    // tables.
    std::vector<std::vector<WORD>> t;
    std::vector<WORD> listed;
    for (WORD i = 1; i <= r->referenced_pabdef_count; ++i)
      listed.push_back(qxp::getU16(ReferencedPabdef(r, i)->data, CDPABDEFINITION_PABID));
    t.push_back(listed);
    std::vector<WORD> mapped;
    // The range has to reach past 901, the largest id used in the cases.
    for (WORD id = 0; id < 1000; ++id) mapped.push_back(ConvertPABIDToMapping(r, id));
    t.push_back(mapped);
    t.push_back({r->pabid_map_count, r->hide_formula_count});
    return t;
  };
  // Room for the renderer's definition table, which FillParagraphTables needs. The vector belongs
  // to this test, so r may point at it only while the test runs.
  std::vector<record_storage*> slots(XML_PABDEF_TABLE_SLOTS);
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    load(c.body);
    std::vector<record_storage*> kept;
    for (int n : c.opaque) kept.push_back(at(n));
    for (record_storage* node : kept) node->flags |= RECORD_FLAG_OPAQUE;
    *RTItemLoadedRecords(item) = context;
    process->output.item = item;
    // With nothing learned the call makes a pass of its own, and its result is the yardstick for
    // the two runs below.
    process->learned_paragraphs = nullptr;
    ASSERT_EQ(NOERROR, ConsolidateParagraphForXML(process.get(), r));
    const auto own = tables();

    r->pabdef_table = slots.data();
    process->learned_paragraphs = FillParagraphTables(r, context);
    ASSERT_NE(nullptr, process->learned_paragraphs);
    ASSERT_EQ(NOERROR, ConsolidateParagraphForXML(process.get(), r));
    EXPECT_EQ(own, tables());
    // The test owns the learned pass and frees it itself. The pointer is stale from here until the
    // next assignment, so no consolidation may come in between.
    DeleteParagraphPass(process->learned_paragraphs);

    // Learned of no body: the loaded one gets a pass of its own.
    process->learned_paragraphs = FillParagraphTables(r, nullptr);
    ASSERT_EQ(NOERROR, ConsolidateParagraphForXML(process.get(), r));
    EXPECT_EQ(own, tables());
    DeleteParagraphPass(process->learned_paragraphs);
    process->learned_paragraphs = nullptr;
    // Taken back because slots is a local vector and r outlives the test body.
    r->pabdef_table = nullptr;
  }
}

TEST_F(PabdefTablesTest, SmallAndLargeIdsMapAlike) {
  // The map keeps the answers for small ids in a row read by id; ids past
  // it are looked up. Groups spanning both sides map the same either way.
  RecordBuilder b;
  // These four are equal and form one group whose base is 2, the earliest listed. The ones in the
  // next line differ in justification and gather under 4.
  for (WORD id : {2, 127, 128, 300}) b.pabDefinition(pabWithId(id)).pabReference(id).text("p").paragraph();
  for (WORD id : {4, 129}) b.pabDefinition(pabWithId(id, Pab{.justify = 3})).pabReference(id).text("c").paragraph();
  ASSERT_EQ(NOERROR, consolidate(b));
  // Besides the members of both groups this holds ids without a definition, such as 5, 130 and
  // 301, which must come back unchanged on either side of the row.
  const std::vector<std::pair<WORD, WORD>> expected = {{0, 0},     {2, 2},     {4, 4},     {5, 5},
                                                       {127, 2},   {128, 2},   {129, 4},   {130, 130},
                                                       {300, 2},   {301, 301}, {0xFFFF, 0xFFFF}};
  for (const auto& [id, mapped] : expected) EXPECT_EQ(mapped, ConvertPABIDToMapping(r, id)) << id;
  expectEntriesKeepTheirMappedIds();
}

/* ---- the head's tables ---- */

TEST_F(PabdefTablesTest, MembershipTestsAndBoundedTables) {
  EXPECT_EQ(0, PABIDIsHidden(r, 5));
  // The 600 ids, 100 to 699, are more than a table takes. The adds past the limit must be refused
  // without moving the counts.
  for (WORD i = 0; i < 600; ++i) {
    // Only the fourth formula, id 103, gets the result 1, so the lookup below can tell its entry
    // from its neighbours.
    const int added = AddPABIDHideFormula(r, (WORD)(100 + i), i == 3 ? 1 : 0);
    EXPECT_EQ(i < XML_HIDE_TABLE_MAX ? 1 : 0, added);
    AddPABIDHideFlag(r, (WORD)(100 + i));
    AddPABIDHidden(r, (WORD)(100 + i));
  }
  EXPECT_EQ(XML_HIDE_TABLE_MAX, r->hide_formula_count);
  EXPECT_EQ(XML_HIDE_TABLE_MAX, r->hide_flag_count);
  EXPECT_EQ(XML_HIDE_TABLE_MAX, r->hidden_count);
  // Starts at a value that is no valid position, so a lookup that forgot to write it would fail
  // the check for 3.
  WORD index = 0xFFFF;
  EXPECT_EQ(1, PABIDHasHideFormula(r, 103, &index));
  EXPECT_EQ(3, index);
  EXPECT_EQ(1, r->hide_formula_results[index]);
  EXPECT_EQ(1, PABIDHasHideFormula(r, 103, nullptr));
  // Id 610 is i = 510, the 511th added, and 611 is the 512th. These two ids depend on the table
  // limit and must move with it.
  EXPECT_EQ(1, PABIDHasHideFlag(r, 610));
  EXPECT_EQ(0, PABIDHasHideFlag(r, 611)) << "the 512th id was not kept";
  EXPECT_EQ(1, PABIDIsHidden(r, 100));
  EXPECT_EQ(0, PABIDIsHidden(r, 99));
}

TEST_F(PabdefTablesTest, EqualClassTextsShareOneCopyUntilThePoolIsFull) {
  char text[] = "margin-left: 0.50in; ";
  char* first = FindSharedPabdef(r, text);
  // The pool returns its own copy, not the caller's buffer, so the caller may reuse or free its
  // text afterwards.
  ASSERT_NE(text, first);
  EXPECT_STREQ(text, first);
  text[0] = 'm';  // another buffer with the same text
  std::string same = "margin-left: 0.50in; ";
  EXPECT_EQ(first, FindSharedPabdef(r, same.c_str()));
  EXPECT_EQ(1, r->shared_style_count);
  // Counts from 1 because the margin text already holds one place; the numbers fill the rest
  // exactly.
  for (int i = 1; i < XML_SHARED_STYLES_MAX; ++i) FindSharedPabdef(r, std::to_string(i).c_str());
  EXPECT_EQ(XML_SHARED_STYLES_MAX, r->shared_style_count);
  const char* overflow = FindSharedPabdef(r, "text-indent: 1.00in; ");
  EXPECT_STREQ("", overflow) << "a full pool gives the class no declarations";
  EXPECT_EQ(XML_SHARED_STYLES_MAX, r->shared_style_count);
  // A full pool refuses new texts only; one stored earlier is still found at the same address.
  EXPECT_EQ(first, FindSharedPabdef(r, same.c_str()));
}

/* ---- the in-place merge ---- */

TEST_F(PabdefTablesTest, TheInPlaceMergeRewritesTheIdsOfTheBody) {
  RecordBuilder b;
  b.record(pabImage(pabWithId(1, Pab{.leftMargin = 720}))).pabReference(1).text("a").paragraph();
  // Only the margin of the fixed part differs: the in-place test does not
  // compare it (the rendering's test does).
  b.record(pabImage(pabWithId(2, Pab{.leftMargin = 2880}))).pabReference(2).text("b").paragraph();
  // This formula belongs to id 2, yet 2 is still merged here, and the record is rewritten along
  // with the references.
  b.pabHide(2, {0x01});
  // This record carries two ids, at offsets 2 and 4. Both are set to 2 so that a rewrite of just
  // one of them would show.
  b.record(HostImage(SIG_CDPABFORMULAREF, 6).u16(2, 2).u16(4, 2));
  b.record(HostImage(SIG_CDSTYLENAME, CDSTYLENAME_SIZE).u16(CDSTYLENAME_PABID, 2));
  b.record(pabImage(pabWithId(3, Pab{.justify = 3}))).pabReference(3).text("c");
  load(b);
  *RTItemLoadedRecords(item) = context;
  process->output.item = item;
  ASSERT_EQ(NOERROR, ConsolidateParagraphForSpace(process.get()));
  // Reads a WORD straight from the stored record, since this merge changes the body itself. The
  // numbers passed in are record positions: 4 and 5 are the second definition and its reference, 8
  // to 10 the three special records, 12 the last reference.
  auto word = [&](int n, size_t offset) { return qxp::getU16(at(n)->data, offset); };
  EXPECT_EQ(1, word(1, CDPABREFERENCE_PABID));
  EXPECT_EQ(1, word(5, CDPABREFERENCE_PABID)) << "the second paragraph takes the first one's id";
  EXPECT_EQ(1, word(8, CDPABHIDE_PABID));
  EXPECT_EQ(1, word(9, 2));
  EXPECT_EQ(1, word(9, 4));
  EXPECT_EQ(1, word(10, CDSTYLENAME_PABID));
  // The different justification keeps definition 3 in a group of its own, so its reference is left
  // alone.
  EXPECT_EQ(3, word(12, CDPABREFERENCE_PABID));
  EXPECT_EQ(2, word(4, CDPABDEFINITION_PABID)) << "the definitions stay as they are";
  EXPECT_EQ(nullptr, r->pabid_map1) << "the rendering's tables are not touched";
}

}  // namespace

}  // namespace render_pabdef_tables_test
