/*
 * Finding text runs and named tables, buttons and layers: ordinals over the
 * whole item, inside the chunk's target or after it.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/records/walk_fixture.h"
#include "engine/session/lsxsessi.h"

namespace chunk_chunk_find_test {

namespace {

using qxcdkit::Font;
using qxcdkit::HostImage;
using qxcdkit::RecordBuilder;
using qxrecords::WalkFixture;

class ChunkFindTest : public WalkFixture {
 protected:
  /* Runs: 1 'alpha', 2 the envelope of 'beta one' and 'beta two', 3 bold
   * 'gamma', 4 'beta three'. */
  void storeRuns() {
    RecordBuilder b;
    b.paragraph().text("alpha");
    b.begin(SIG_CDTEXT).color(255, 0, 0).text("beta one").text("beta two").end(SIG_CDTEXT);
    // The envelope before counts as one run, so this bold text is number 3 and not 4.
    b.text("gamma", Font{1, 1, 0, 10}).text("beta three");
    store(b);
  }

  // The name record lies in the envelope directly in front of the table, and that is where the
  // search by name must pick it up.
  static void namedTable(RecordBuilder& b, const HostImage& name) {
    b.begin(SIG_CDPRETABLEBEGIN).preTableBegin(1, 1).record(name).end(SIG_CDPRETABLEBEGIN);
    b.tableBegin().tableCell(0, 0).text("cell").tableEnd();
  }
  // The stated length is separate from the id, so that a test can store a record that claims more
  // bytes than it has.
  static HostImage idName(const std::string& id, WORD statedLength) {
    HostImage r(SIG_CDIDNAME, CDIDNAME_SIZE);
    r.u16(CDIDNAME_IDLENGTH, statedLength).append(id);
    return r;
  }
};

TEST_F(ChunkFindTest, TextRunsAreFoundByTheirOrdinalWithAnEnvelopeCountedOnce) {
  storeRuns();
  OmbryRTChunk* c = chunk("Everything");
  const struct {
    const char* text;
    const char* kind;
    int ordinal;
  } cases[] = {
      {"beta", "STARTS", 2}, {"beta", "starts", 2}, {"three", "ENDS", 4}, {"gamma", "EXACT", 3},
      {"gamma", "ENTIRELY", 3}, {"gam", "EXACT", 0}, {"a thr", "SUBSTRING", 4}, {"zeta", "SUBSTR", 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.text) + " " + k.kind);
    // The result is the number of the first match, or 0 for none. "beta" also begins run 4, but
    // run 2 comes first. "gam" only begins run 3, so EXACT does not find it.
    EXPECT_EQ(k.ordinal, c->FindTextChunk(1, k.text, (WORD)strlen(k.text), k.kind, ""));
  }
}

TEST_F(ChunkFindTest, AFontWithAnEmptyTextFindsTheFirstRunInTheFont) {
  storeRuns();
  OmbryRTChunk* c = chunk("Everything");
  EXPECT_EQ(3, c->FindTextChunk(1, "", 0, "FONT", "Bold"));
  EXPECT_EQ(3, c->FindTextChunk(1, "", 0, "NOTFONT", "Bold"));
  // With a text given, both must hold: runs 2 and 4 start with "beta", but neither is bold.
  EXPECT_EQ(0, c->FindTextChunk(1, "beta", 4, "STARTS", "Bold"));
}

// The first argument chooses the place: 1 searches inside the target, 0 behind it. The number
// returned still counts from the start of the item, so the run behind Text 2 is 4. "alpha" lies
// before the target and "gamma" outside it, so neither is found.
TEST_F(ChunkFindTest, AfterTheTargetOnlyLaterRunsAreReturned) {
  storeRuns();
  OmbryRTChunk* c = chunk("Text 2");
  EXPECT_EQ(4, c->FindTextChunk(0, "beta", 4, "STARTS", nullptr));
  EXPECT_EQ(0, c->FindTextChunk(0, "alpha", 5, "EXACT", nullptr));
  EXPECT_EQ(0, c->FindTextChunk(1, "gamma", 5, "EXACT", nullptr));
}

TEST_F(ChunkFindTest, ADefinitionThatNamesNoSingleTargetIsRefused) {
  storeRuns();
  for (const char* definition : {"Table 1-3", "Before Table 1", "Text *", "Inside Table 1"}) {
    SCOPED_TRACE(definition);
    OmbryRTChunk* c = chunk(definition);
    ASSERT_NE(nullptr, c);
    // Cleared before each call, so that the 20017 must come from that call and not from the one
    // before.
    c->status = 0;
    EXPECT_EQ(0, c->FindTextChunk(1, "beta", 4, "STARTS", nullptr));
    // The return value alone cannot show a refusal, since 0 also means not found. The caller has
    // to look at status.
    EXPECT_EQ(20017, c->status);
    c->status = 0;
    EXPECT_EQ(0, c->FindNamedChunk(1, "Table", "x", 1, "EXACT", nullptr));
    EXPECT_EQ(20017, c->status);
  }
}

TEST_F(ChunkFindTest, TablesAreFoundByTheIdOfTheirNameRecordAndSectionsNever) {
  RecordBuilder b;
  b.paragraph().text("start");
  namedTable(b, idName("first", 5));
  namedTable(b, idName("second", 6));
  // A stated length past the record is read only up to the record's end.
  namedTable(b, idName("third", 400));
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 12, 0).text("section").hotspotEnd();
  store(b);
  OmbryRTChunk* c = chunk("Everything");
  EXPECT_EQ(2, c->FindNamedChunk(1, "Table", "second", 6, "EXACT", nullptr));
  EXPECT_EQ(1, c->FindNamedChunk(1, "table", "fir", 3, "STARTS", nullptr));
  // The record states 400 bytes but holds 5. An EXACT match proves that the name ends where the
  // record does.
  EXPECT_EQ(3, c->FindNamedChunk(1, "Table", "third", 5, "EXACT", nullptr));
  EXPECT_EQ(0, c->FindNamedChunk(1, "Table", "fourth", 6, "EXACT", nullptr));
  // The item does hold a section with this text, yet the answer is 0, the same as for a name that
  // is not there.
  EXPECT_EQ(0, c->FindNamedChunk(1, "Section", "section", 7, "SUBSTR", nullptr));
  // After the first table only the later ones count.
  EXPECT_EQ(0, chunk("Table 2")->FindNamedChunk(0, "Table", "first", 5, "EXACT", nullptr));
  // The number counts all tables of the item, so the table after Table 2 is 3 and not 1.
  EXPECT_EQ(3, chunk("Table 2")->FindNamedChunk(0, "Table", "third", 5, "EXACT", nullptr));
}

TEST_F(ChunkFindTest, AButtonIsFoundByItsText) {
  RecordBuilder b;
  b.paragraph().text("x");
  for (const char* label : {"Cancel", "Press me"}) {
    HostImage button(SIG_CDBUTTON, CDBUTTON_SIZE);
    // The label follows the fixed part of the button record directly and has no length of its own,
    // so it ends with the record.
    button.append(label);
    b.begin(SIG_CDBUTTON).hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 3, 0).record(button).hotspotEnd().end(SIG_CDBUTTON);
  }
  store(b);
  // "Cancel" is button 1. It does not match, but it still counts towards the number.
  EXPECT_EQ(2, chunk("Everything")->FindNamedChunk(1, "Button", "Press", 5, "STARTS", nullptr));
}

}  // namespace

}  // namespace chunk_chunk_find_test
