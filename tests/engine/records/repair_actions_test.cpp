/*
 * The repairs through the chunk's methods on stored bodies: table structure
 * (Fixup), orphaned image records and images that cannot be repaired
 * (FixupGraphics), and the check that changes nothing (VerifyGraphics).
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/records/image_fixture.h"
#include "platform/standin/cdrecords.h"
#include "support/fixture_files.h"

namespace records_repair_actions_test {

namespace {

using qxcdkit::RecordBuilder;
using Bytes = std::vector<BYTE>;

/* A metafile segment record of a few bytes. */
qxcdkit::HostImage metaSegment() {
  // Twelve bytes with one field filled in here, a data size of 2: the orphan tests go by the
  // record's signature and its neighbours, so it need not be a drawable picture.
  qxcdkit::HostImage r(SIG_CDWINMETASEG, 12);
  return r.u16(CDWINMETASEG_DATASIZE, 2);
}

// Repairs run on stored bodies, and each test then compares what is in the store. A repair has
// three visible results: the returned count, the chunk's status and the body left behind.
class RepairActionsTest : public qxrecords::ImageFixture {
 protected:
  /* The stored body's first record of the signature, host form. */
  std::string recordOf(WORD signature) {
    // The first match is copied into a string, so the bytes outlive the loaded records and can be
    // compared with a later load. When no record matches, a marker text comes back, which keeps a
    // missing record visible in a failed comparison.
    for (record_storage* n : nodes(load()))
      if (n->signature == signature) return std::string(n->data, (size_t)n->length);
    return "(none)";
  }

  // One body, the shape expected after the repair and the count the repair must return. The name
  // is printed with each failure, since all the cases of a test run through the same loop.
  struct Case {
    const char* name;
    RecordBuilder body;
    // Records in order, separated by spaces: P is a paragraph, quoted text a text record, R1 a
    // reference to paragraph style 1, FFFB the prefix, TB, C and TE a table's begin, cell and end.
    // Other kinds appear as numbers, for example 7D and 7C for an image header and its segment.
    std::string expected; /* the stored body after the repair */
    // Counts repairs, not removed records: one repair can take a run of several records.
    WORD repairs;
  };
  /* Each case on a body of its own: the repair's count and the body. */
  void repairEach(std::vector<Case>& cases, bool graphics) {
    for (Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The body has to be in place before the chunk is fetched below, so each case gets its own
      // chunk and nothing carries over from the previous one.
      restore(c.body);
      OmbryRTChunk* everything = chunk("Everything");
      const WORD repairs = graphics ? everything->FixupGraphics(0, nullptr) : everything->Fixup(0, nullptr);
      EXPECT_EQ(NOERROR, everything->status);
      EXPECT_EQ(c.repairs, repairs);
      EXPECT_EQ(c.expected, stored());
      // A repair must not leave the switch for saving defective bodies turned on; it is checked
      // after each case because it would outlast the call.
      EXPECT_EQ(0u, allow_save_with_defects);
    }
  }
};

/* ---- tables ---- */

TEST_F(RepairActionsTest, TableStructureRepairs) {
  std::vector<Case> cases;
  {
    // FFFB, TB and TE all go, three records for one repair, and both paragraphs stay.
    Case c{"a prefix whose table ends before any cell goes whole", {}, "P P 'after'", 1};
    c.body.paragraph().preTableBegin(1, 1).tableBegin().tableEnd().paragraph().text("after");
    cases.push_back(c);
  }
  {
    // Here the cut ends at the second paragraph: FFFB, TB and 'junk' go, while that paragraph and
    // its 'x' stay.
    Case c{"a prefix that a paragraph follows loses what lies before it", {}, "P P 'x'", 1};
    c.body.paragraph().preTableBegin(1, 1).tableBegin().text("junk").paragraph().text("x");
    cases.push_back(c);
  }
  {
    // No table begin follows the prefix, so there is nothing else to cut; R1 and the text are
    // ordinary content and must survive.
    Case c{"a paragraph reference right after the prefix: only the prefix goes", {}, "P R1 'x'", 1};
    c.body.paragraph().preTableBegin(1, 1).pabReference(1).text("x");
    cases.push_back(c);
  }
  {
    Case c{"a whole table stays", {}, "P FFFB TB C 'a' TE P 'after'", 0};
    c.body.paragraph().preTableBegin(1, 1).tableBegin().tableCell(0, 0).text("a").tableEnd().paragraph().text("after");
    cases.push_back(c);
  }
  {
    // (The writer opens a paragraph before a table begin.)
    Case c{"a nested table begin is no prefix", {}, "P FFFB TB C 'a' P CF D1 TE P 'after'", 0};
    // CF and D1 in the expected shape are the nested table's begin and end. They stand inside an
    // open cell without a prefix of their own, and the count of 0 shows that this is no defect.
    c.body.paragraph().preTableBegin(1, 1).tableBegin().tableCell(0, 0).text("a");
    c.body.tableBegin(0, 0, SIG_CDNESTEDTABLEBEGIN).tableEnd(SIG_CDNESTEDTABLEEND).tableEnd().paragraph().text("after");
    cases.push_back(c);
  }
  {
    // Only the cell record goes; the text that followed it stays in the paragraph before it.
    Case c{"a cell outside any table goes", {}, "P 'x'", 1};
    c.body.paragraph().tableCell(0, 1).text("x");
    cases.push_back(c);
  }
  {
    Case c{"a table end that closes nothing goes", {}, "P 'x' P 'y'", 1};
    c.body.paragraph().text("x").tableEnd().paragraph().text("y");
    cases.push_back(c);
  }
  {
    // The two removed records count separately here, unlike the runs above that count once,
    // because a different rule removes each of them.
    Case c{"a data extension outside a prefix goes with its borders, by two rules", {}, "P P 'x'", 2};
    c.body.paragraph().tableDataExtension(qxcdkit::Font{}).borderInfo(qxcdkit::Border{}).paragraph().text("x");
    cases.push_back(c);
  }
  // False selects Fixup, the structural repair; the image test below passes true for
  // FixupGraphics.
  repairEach(cases, false);
}

/* ---- images ---- */

TEST_F(RepairActionsTest, OrphanedImageRecordsGoWithTheirRun) {
  std::vector<Case> cases;
  {
    // Compare the next case: both chains open with an image-data record and no graphic before it,
    // but 7D with its segment is left alone and the bitmap header is not.
    Case c{"an image header that opens the chain is no orphan", {}, "7D 7C P 'x'", 0};
    c.body.imageHeader(1, 20, 10, 40, 1).imageSegment(qxrecords::gifBytes(20, 10)).paragraph().text("x");
    cases.push_back(c);
  }
  {
    // Header, colour table and segment form one run, so three records go and the count is 1.
    Case c{"a bitmap header that opens the chain is one, with its run", {}, "P 'x'", 1};
    c.body.bitmapHeader(4, 2, 8, 1, 1).colorTable({1, 2, 3}).bitmapSegment(2, Bytes(8, 0)).paragraph().text("x");
    cases.push_back(c);
  }
  {
    // Two metafile segments go as one repair. The bitmap segment behind them (96) stays although
    // no graphic precedes it either: how far a run reaches depends on the kind of record that
    // starts it.
    Case c{"an orphaned metafile segment takes only metafile segments", {}, "P 'x' 96 P 'y'", 1};
    c.body.paragraph().text("x").record(metaSegment()).record(metaSegment()).bitmapSegment(1, Bytes(4, 0));
    c.body.paragraph().text("y");
    cases.push_back(c);
  }
  {
    // Starting from a bitmap segment, the run crosses kinds: the metafile segment, the image
    // header and its segment go too, four records in one repair.
    Case c{"an orphaned bitmap segment takes the whole image-data run", {}, "P 'x' P 'y'", 1};
    c.body.paragraph().text("x").bitmapSegment(1, Bytes(4, 0)).record(metaSegment()).imageHeader(1, 20, 10, 40, 1);
    c.body.imageSegment(qxrecords::gifBytes(20, 10)).paragraph().text("y");
    cases.push_back(c);
  }
  {
    // The same header and segment that were kept at the start of the chain are orphans once text
    // stands before them.
    Case c{"an image header after text", {}, "P 'x' P 'y'", 1};
    c.body.paragraph().text("x").imageHeader(1, 20, 10, 40, 1).imageSegment(qxrecords::gifBytes(20, 10)).paragraph().text("y");
    cases.push_back(c);
  }
  repairEach(cases, true);
}

TEST_F(RepairActionsTest, AnImageThatCannotBeRepairedKeepsItsGraphic) {
  // A header counting segments none of which came: the image processor
  // drops the header and gives up; the graphic stays as it stood.
  RecordBuilder b;
  // The last argument is the count of 2 segments, and no segment record follows.
  b.paragraph().graphic(20, 10).imageHeader(1, 20, 10, 40, 2).paragraph().text("after");
  store(b);
  // Taken before the repair, as the baseline for the byte comparison at the end.
  const std::string graphic = recordOf(SIG_CDGRAPHIC);
  OmbryRTChunk* everything = chunk("Everything");
  EXPECT_EQ(1, everything->FixupGraphics(0, nullptr));
  EXPECT_EQ(NOERROR, everything->status);
  // In this operation the field serves as the counter of images given up on, apart from the
  // returned count of repairs, which is 1 for the dropped header.
  EXPECT_EQ(1u, session->internal->target_last_record) << "counted as not repaired";
  // The records loaded so far are let go first, so that the checks below look at the body as
  // stored and not at an earlier load.
  releaseLoaded();
  // 99 is the graphic; the image header that stood behind it is gone.
  EXPECT_EQ("P 99 P 'after'", stored());
  EXPECT_EQ(graphic, recordOf(SIG_CDGRAPHIC));
}

TEST_F(RepairActionsTest, TwoPngsRunTogetherNeedNoSecondRepairOnceSplit) {
  RecordBuilder b;
  // The second header carries the totals, 160 bytes in 3 segments, while the first has zeros
  // there. The sum follows the order of the segments below: a picture, 40 bytes of filler, a
  // picture.
  b.paragraph().graphic(20, 10).imageHeader(3, 20, 10, 0, 0).imageHeader2(4, 60 + 40 + 60, 3);
  // The second picture measures 30 by 15, unlike the 20 by 10 of the header and graphic, so the
  // two cannot be taken for one image stored twice.
  b.imageSegment(qxrecords::pngBytes(20, 10)).imageSegment(Bytes(40, 7)).imageSegment(qxrecords::pngBytes(30, 15));
  b.paragraph().text("after");
  store(b);
  OmbryRTChunk* everything = chunk("Everything");
  // The exact count is left open; what matters is that something was repaired and that the result
  // is stable, which the check and the second run below confirm with 0.
  EXPECT_GE(everything->FixupGraphics(0, nullptr), 1);
  EXPECT_EQ(NOERROR, everything->status);
  releaseLoaded();
  EXPECT_EQ(0, everything->VerifyGraphics(0)) << stored();
  EXPECT_EQ(0, everything->FixupGraphics(0, nullptr)) << stored();
}

TEST_F(RepairActionsTest, TheCheckChangesNothing) {
  RecordBuilder b;
  // The header announces 120 bytes in 3 segments and only two follow, so there is something to
  // find. The bitmap segment after 'x' in the next paragraph is an orphan as well.
  b.paragraph().graphic().imageHeader(1, 20, 10, 120, 3).imageSegment(qxrecords::gifBytes(20, 10)).imageSegment(Bytes(40, 1));
  b.paragraph().text("x").bitmapSegment(1, Bytes(4, 0)).paragraph();
  store(b);
  const std::string before = storedBody();
  // Equal bytes alone would not show a rewrite with the same content, so the number of updates is
  // compared too.
  const int updatesBefore = updates;
  OmbryRTChunk* everything = chunk("Everything");
  EXPECT_EQ(1, everything->VerifyGraphics(0));
  EXPECT_EQ(NOERROR, everything->status);
  EXPECT_EQ(before, storedBody());
  EXPECT_EQ(updatesBefore, updates);
}

TEST_F(RepairActionsTest, RealBodiesNeedNoRepair) {
  for (const char* name : {"cd/AboutDocument.Body.cd", "cd/Main.page.Body.cd", "cd/Profile.form.Body.cd"}) {
    SCOPED_TRACE(name);
    // The fixture's bytes go in unaltered rather than being rebuilt record by record, so the
    // repairs meet the body exactly as it was read from the file.
    restore(RecordBuilder().bytesAsIs(qxtest::readFixture(name)));
    OmbryRTChunk* everything = chunk("Everything");
    // The check runs first, on the untouched body. The two repairs must then agree with it,
    // because a count above 0 on a sound body would mean that content is being changed needlessly.
    EXPECT_EQ(0, everything->VerifyGraphics(0));
    EXPECT_EQ(0, everything->FixupGraphics(0, nullptr));
    EXPECT_EQ(NOERROR, everything->status);
    EXPECT_EQ(0, everything->Fixup(0, nullptr));
    EXPECT_EQ(NOERROR, everything->status);
  }
}

}  // namespace

}  // namespace records_repair_actions_test
