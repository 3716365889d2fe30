/*
 * Tests of the image check and repair (ProcessGraphicStream) at a CDGRAPHIC
 * of a stored body, and of image sizes from records and file bytes: a table
 * of damaged sequences with what the repair writes, the check's counts and
 * report, and the reads that must stay within a segment's data.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/construct/graphics.h"
#include "engine/records/graphic_records.h"
#include "engine/records/walk_fixture.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "support/fixture_files.h"
#include "support/image_check.h"
#include "support/test_env.h"

namespace records_graphic_stream_test {

namespace {

using qxcdkit::RecordBuilder;
using qxrecords::WalkFixture;
using Bytes = std::vector<BYTE>;

// Typed as WORD to match the lists that signatures() and written() return, so the expected
// sequences compare directly.
constexpr WORD kGraphic = SIG_CDGRAPHIC;
constexpr WORD kHeader = SIG_CDIMAGEHEADER;
constexpr WORD kHeader2 = SIG_CDIMAGEHEADER2;
constexpr WORD kSegment = SIG_CDIMAGESEGMENT;
constexpr WORD kText = SIG_CDTEXT;

/* A GIF's first bytes: signature, screen size, then filler to n bytes. */
Bytes gif(WORD width, WORD height, size_t n = 40) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
  qxp::putU16(b.data(), 6, width);
  qxp::putU16(b.data(), 8, height);
  // The ten bytes before the filler are the signature and the two screen words, so an n below 10
  // would cut into the size. The default of 40 is the figure behind the byte counts below: five
  // such segments make 200.
  b.resize(n, 0x21);
  return b;
}
/* A PNG's first bytes: signature and IHDR with the size. */
Bytes png(WORD width, WORD height, size_t n = 40) {
  // PNG numbers are 32 bits with the high byte first, unlike the GIF screen's. The width lies at
  // offset 16 and the height at 20; 64 becomes 00 00 00 40. The two upper bytes stay zero because
  // a WORD cannot reach them.
  Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
             0,    0,   (BYTE)(width >> 8), (BYTE)width, 0, 0, (BYTE)(height >> 8), (BYTE)height};
  b.resize(n, 0x33);
  return b;
}
/* Image bytes that start nothing. */
Bytes plain(size_t n = 40) { return Bytes(n, 0x44); }

/* A segment whose data size passes its segment size: invalid. */
qxcdkit::HostImage brokenSegment() {
  qxcdkit::HostImage r(SIG_CDIMAGESEGMENT, CDIMAGESEGMENT_SIZE);
  // The data size claims 30 bytes where the segment size and the bytes appended are 10, so a
  // reader that went by the data size would run 20 bytes past the record.
  r.u16(CDIMAGESEGMENT_DATASIZE, 30).u16(CDIMAGESEGMENT_SEGSIZE, 10);
  r.append(Bytes(10, 0x55).data(), 10);
  return r;
}

// Each test calls at() to store a body and stand on its CDGRAPHIC, run() for one call of the
// operation, and then reads the written chain, the two counters and process->skip_through. at()
// has to come first, since it makes the process and loads the chain that the others use.
class GraphicStreamTest : public WalkFixture {
 protected:
  void TearDown() override {
    bodycontext_info** written = RTItemRecordsBeingWritten(item);
    // The context's contents are released before the context itself, and both before the base
    // TearDown, because they need the session and the item. The slot is cleared afterwards so that
    // no freed pointer stays in it.
    CleanupBodyContext(session.get(), *written);
    OmbryDeallocatePtr(session.get(), *written);
    *written = nullptr;
    process.reset();
    WalkFixture::TearDown();
  }

  /* A walk of the operation at the stored body's first CDGRAPHIC. */
  void at(const RecordBuilder& body, WORD code, LONG level) {
    // Storing comes before StoreItemsAndRecords, which loads the chain from the stored item; the
    // nodes searched below are those of that loaded chain.
    store(body);
    process = std::make_unique<chunkprocess_info>();
    ASSERT_EQ(NOERROR, StartChunkProcess(process.get(), session.get(), item, code));
    bodycontext_info** loaded = RTItemLoadedRecords(item);
    *loaded = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
    ASSERT_NE(nullptr, *loaded);
    // Only the repair may write records; with the check's code this stays 0. number1 carries the
    // level: at 0 the check logs nothing, at 2 it logs and also fills the chunk's report.
    process->modifies = code == QX_OP_FIXUP_GRAPHICS ? 1 : 0;
    process->number1 = level;
    // These two session fields serve as the operation's counters, read back by defects() and
    // unfixable(). They start from zero here so that a test sees only its own counts.
    session->internal->target_first_record = 0;
    session->internal->target_last_record = 0;
    // The walk stops at the first CDGRAPHIC and run() makes one call, so a later graphic in the
    // body is never the current record.
    for (record_storage* n : nodes(held()))
      if (n->signature == kGraphic) {
        process->current_record = n;
        return;
      }
    FAIL() << "no CDGRAPHIC";
  }
  STATUS run() {
    record_storage* n = process->current_record;
    return ProcessGraphicStream(n->data, (WORD)n->signature, (DWORD)n->length, process.get());
  }
  std::vector<WORD> written() { return signatures(*RTItemRecordsBeingWritten(item)); }
  std::vector<record_storage*> writtenNodes() { return nodes(*RTItemRecordsBeingWritten(item)); }
  record_storage* writtenFirst(WORD signature, int which = 0) {
    // which goes down only when the signature matches, since && skips the second test otherwise.
    // With which = 1 the first header lowers it to 0 and the second header is returned; too few
    // matches give a null pointer.
    for (record_storage* n : writtenNodes())
      if (n->signature == signature && which-- == 0) return n;
    return nullptr;
  }
  DWORD defects() const { return session->internal->target_first_record; }
  DWORD unfixable() const { return session->internal->target_last_record; }
  // Offsets count from the start of the record's fixed part, so a segment's image bytes begin at
  // CDIMAGESEGMENT_SIZE.
  static WORD u16(const record_storage* n, DWORD at) { return qxp::getU16(n->data, at); }
  static DWORD u32(const record_storage* n, DWORD at) { return qxp::getU32(n->data, at); }

  std::unique_ptr<chunkprocess_info> process;
};

/* ---- the repair: a table of damaged sequences ---- */

struct RepairCase {
  const char* name;
  RecordBuilder body;
  // An empty list under NOERROR means that the graphic is dropped. Under an error status the list
  // is not compared at all.
  std::vector<WORD> expected; /* what the repair writes */
  STATUS status;
  const char* logged;         /* a text among the log lines, or NULL */
};

TEST_F(GraphicStreamTest, RepairsEachDamagedSequence) {
  std::vector<RepairCase> cases;
  {
    // The header agrees with itself, 3 segments and 120 bytes, but five segments of 40 bytes
    // follow. The closing paragraph ends the image's run of records.
    RepairCase c{"header counting 3 of 5 segments", {}, {kGraphic, kHeader, kSegment, kSegment, kSegment, kSegment, kSegment}, NOERROR,
                 "Fixed (scenario #2)"};
    c.body.graphic().imageHeader(1, 20, 10, 120, 3).imageSegment(gif(20, 10)).imageSegment(plain())
        .imageSegment(plain()).imageSegment(plain()).imageSegment(plain()).paragraph();
    cases.push_back(c);
  }
  {
    // Here the header's totals are right: 4 segments and 4 * 40 = 160 bytes. Only the GIF
    // signature at the start of the third segment tells that a second image begins there.
    RepairCase c{"two GIFs run together", {}, {kGraphic, kHeader, kSegment, kSegment, kText, kGraphic, kHeader, kSegment, kSegment}, NOERROR,
                 nullptr};
    c.body.graphic(20, 10).imageHeader(1, 20, 10, 160, 4).imageSegment(gif(20, 10)).imageSegment(plain())
        .imageSegment(gif(30, 15)).imageSegment(plain()).paragraph();
    cases.push_back(c);
  }
  {
    // No image record follows the graphic, so there is nothing to rebuild. That still counts as a
    // repair and not as a failure.
    RepairCase c{"a graphic followed by text", {}, {}, NOERROR, nullptr};
    c.body.graphic().text("after");
    cases.push_back(c);
  }
  {
    // A PNG needs both headers made for it, while the GIF in the next case needs only
    // CDIMAGEHEADER.
    RepairCase c{"segments without a header before a PNG start", {}, {kGraphic, kHeader, kHeader2, kSegment, kSegment}, NOERROR,
                 nullptr};
    c.body.graphic().imageSegment(png(64, 32)).imageSegment(plain()).paragraph();
    cases.push_back(c);
  }
  {
    RepairCase c{"segments without a header before a GIF start", {}, {kGraphic, kHeader, kSegment, kSegment}, NOERROR,
                 nullptr};
    c.body.graphic().imageSegment(gif(8, 6)).imageSegment(plain()).paragraph();
    cases.push_back(c);
  }
  {
    // The data starts no known image, so the late header cannot be put right and the status is an
    // error. The next case has the same order of records with GIF data, and there a header is
    // written ahead of the segment.
    RepairCase c{"a header after its data, the data not a GIF", {}, {}, ERR_GENERAL, "Scenario #21"};
    c.body.graphic().imageSegment(plain()).imageHeader(2, 20, 10, 40, 1).paragraph();
    cases.push_back(c);
  }
  {
    RepairCase c{"a header after its GIF data", {}, {kGraphic, kHeader, kSegment}, NOERROR, "Scenario #21"};
    c.body.graphic().imageSegment(gif(20, 10)).imageHeader(1, 20, 10, 40, 1).paragraph();
    cases.push_back(c);
  }
  {
    RepairCase c{"a header of segments none of which came", {}, {}, ERR_GENERAL, "scenario #1a"};
    c.body.graphic().imageHeader(1, 20, 10, 40, 2).paragraph();
    cases.push_back(c);
  }
  {
    // The segment count is right and only the size is wrong: 999 against the 40 bytes of the one
    // segment.
    RepairCase c{"a wrong byte count", {}, {kGraphic, kHeader, kSegment}, NOERROR, "Scenario #6"};
    c.body.graphic().imageHeader(1, 20, 10, 999, 1).imageSegment(gif(20, 10)).paragraph();
    cases.push_back(c);
  }
  for (RepairCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A capture for each case keeps one case's log lines from satisfying the next. It is made
    // before at() so that it also covers the loading.
    qxtest::LogCapture log;
    at(c.body, QX_OP_FIXUP_GRAPHICS, 1);
    EXPECT_EQ(c.status, run());
    if (c.status == NOERROR) EXPECT_EQ(c.expected, written());
    // Each case counts at least one defect, including those that end in ERR_GENERAL.
    EXPECT_GE(defects(), 1u);
    if (c.logged != nullptr) EXPECT_TRUE(log.contains(c.logged));
    // The fixture is rebuilt by hand so that each case starts with a new note and an empty written
    // chain. The SetUp after the last case leaves a whole fixture for the TearDown that gtest
    // itself calls.
    TearDown();
    SetUp();
  }
}

TEST_F(GraphicStreamTest, ACountOfThreeForFiveSegmentsIsReset) {
  RecordBuilder b;
  b.graphic().imageHeader(1, 20, 10, 120, 3).imageSegment(gif(20, 10)).imageSegment(plain()).imageSegment(plain())
      .imageSegment(plain()).imageSegment(plain()).paragraph();
  at(b, QX_OP_FIXUP_GRAPHICS, 1);
  EXPECT_EQ(NOERROR, run());
  record_storage* header = writtenFirst(kHeader);
  ASSERT_NE(nullptr, header);
  EXPECT_EQ(5u, u32(header, CDIMAGEHEADER_SEGCOUNT));
  // All five segments count: 5 * 40 = 200, in place of the header's 120.
  EXPECT_EQ(200u, u32(header, CDIMAGEHEADER_DATASIZE));
  EXPECT_EQ(0u, unfixable());
  // Index 0 is the graphic, 1 the header and 2 to 6 the five segments, so the walk resumes at the
  // paragraph.
  EXPECT_EQ(nodes(held())[6]->record_number, process->skip_through) << "through the last segment";
}

TEST_F(GraphicStreamTest, TwoGifsBecomeTwoImagesWithTheirOwnHeaders) {
  RecordBuilder b;
  b.graphic(20, 10).imageHeader(1, 20, 10, 160, 4).imageSegment(gif(20, 10)).imageSegment(plain())
      .imageSegment(gif(30, 15)).imageSegment(plain()).paragraph();
  at(b, QX_OP_FIXUP_GRAPHICS, 0);
  EXPECT_EQ(NOERROR, run());
  record_storage* first = writtenFirst(kHeader, 0);
  record_storage* second = writtenFirst(kHeader, 1);
  // Both pointers come from the same search, so a second header implies a first and one check
  // covers both.
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(2u, u32(first, CDIMAGEHEADER_SEGCOUNT));
  EXPECT_EQ(80u, u32(first, CDIMAGEHEADER_DATASIZE));
  EXPECT_EQ(2u, u32(second, CDIMAGEHEADER_SEGCOUNT));
  EXPECT_EQ(80u, u32(second, CDIMAGEHEADER_DATASIZE));
  // The second image takes its size from its own GIF screen, 30 by 15, and not from the graphic's
  // 20 by 10.
  EXPECT_EQ(30, u16(second, CDIMAGEHEADER_WIDTH));
  EXPECT_EQ(15, u16(second, CDIMAGEHEADER_HEIGHT));
  // From here on this local hides the fixture's run(), so the operation has to be called above it.
  // A length of CDTEXT_SIZE leaves no room for any text.
  record_storage* run = writtenFirst(kText);
  EXPECT_EQ(CDTEXT_SIZE, run->length) << "an empty run between them";
  // The paragraph after the image is the walk's: not consumed.
  const std::vector<record_storage*> chain = nodes(held());
  EXPECT_LT(process->skip_through, chain.back()->record_number);
}

TEST_F(GraphicStreamTest, TwoPngsBecomeTwoImagesWhoseSizeRecordsCountTheirOwnSegments) {
  RecordBuilder b;
  // The plain header carries no totals; CDIMAGEHEADER2 holds them, 192 bytes in 4 segments. The
  // 72-byte segment makes the two images differ, 40 + 72 = 112 and 40 + 40 = 80, so totals that
  // were swapped or halved would show.
  b.graphic(64, 32).imageHeader(3, 64, 32, 0, 0).imageHeader2(4, 40 + 72 + 40 + 40, 4).imageSegment(png(64, 32))
      .imageSegment(plain(72)).imageSegment(png(30, 15)).imageSegment(plain()).paragraph();
  at(b, QX_OP_FIXUP_GRAPHICS, 1);
  EXPECT_EQ(NOERROR, run());
  EXPECT_EQ((std::vector<WORD>{kGraphic, kHeader, kHeader2, kSegment, kSegment, kText, kGraphic, kHeader, kHeader2,
                               kSegment, kSegment}),
            written());
  record_storage* first = writtenFirst(kHeader2, 0);
  record_storage* second = writtenFirst(kHeader2, 1);
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(2u, u32(first, CDIMAGEHEADER2_SEGCOUNT));
  EXPECT_EQ(112u, u32(first, CDIMAGEHEADER2_DATASIZE));
  EXPECT_EQ(2u, u32(second, CDIMAGEHEADER2_SEGCOUNT));
  EXPECT_EQ(80u, u32(second, CDIMAGEHEADER2_DATASIZE));
  EXPECT_EQ(0u, unfixable());
}

TEST_F(GraphicStreamTest, ADamagedFirstSegmentUnderALargeHeaderGetsASyntheticScreen) {
  RecordBuilder b;
  b.graphic().imageHeader(1, 2000, 1000, 40, 2);
  // The broken segment stands where the GIF's signature and screen would be, so the image's start
  // is lost and only the header still knows a size.
  b.record(brokenSegment());
  b.imageSegment(plain(40)).paragraph();
  at(b, QX_OP_FIXUP_GRAPHICS, 0);
  EXPECT_EQ(NOERROR, run());
  record_storage* header = writtenFirst(kHeader);
  ASSERT_NE(nullptr, header);
  // Both sides shrink by the same factor: 2000 to 1600 and 1000 to 800, each times 0.8. The
  // synthetic screen below must carry the same pair as the header.
  EXPECT_EQ(1600, u16(header, CDIMAGEHEADER_WIDTH));
  EXPECT_EQ(800, u16(header, CDIMAGEHEADER_HEIGHT));
  record_storage* synthetic = writtenFirst(kSegment);
  ASSERT_NE(nullptr, synthetic);
  // The made-up data is a bare GIF start: the signature at 0, the width at 6 and the height at 8,
  // within 14 bytes.
  EXPECT_EQ(14, u16(synthetic, CDIMAGESEGMENT_DATASIZE));
  EXPECT_EQ("GIF89a", std::string(synthetic->data + CDIMAGESEGMENT_SIZE, 6));
  EXPECT_EQ(1600, qxp::getU16(synthetic->data, CDIMAGESEGMENT_SIZE + 6));
  EXPECT_EQ(800, qxp::getU16(synthetic->data, CDIMAGESEGMENT_SIZE + 8));
  // The synthetic segment takes the broken one's place and the intact segment follows it, so the
  // count of two still holds.
  EXPECT_EQ((std::vector<WORD>{kGraphic, kHeader, kSegment, kSegment}), written());
}

TEST_F(GraphicStreamTest, AGraphicFollowedByTextIsDropped) {
  RecordBuilder b;
  b.graphic().text("after");
  at(b, QX_OP_FIXUP_GRAPHICS, 0);
  EXPECT_EQ(NOERROR, run());
  EXPECT_TRUE(written().empty());
  // Only the graphic itself is consumed; the text after it is left to the walk and so is not lost.
  EXPECT_EQ(process->current_record->record_number, process->skip_through);
  EXPECT_EQ(1u, defects());
}

TEST_F(GraphicStreamTest, SegmentsBeforeAPngStartGetAPngHeader) {
  RecordBuilder b;
  b.graphic().imageSegment(png(64, 32)).imageSegment(plain()).paragraph();
  at(b, QX_OP_FIXUP_GRAPHICS, 0);
  EXPECT_EQ(NOERROR, run());
  record_storage* header = writtenFirst(kHeader);
  record_storage* header2 = writtenFirst(kHeader2);
  ASSERT_NE(nullptr, header2);
  // The two headers name the same image with different type values, 3 in the first and 4 in the
  // second, as the stored PNG body of the earlier test does.
  EXPECT_EQ(3, u16(header, CDIMAGEHEADER_IMAGETYPE));
  EXPECT_EQ(64, u16(header, CDIMAGEHEADER_WIDTH));
  EXPECT_EQ(4, u16(header2, CDIMAGEHEADER2_IMAGETYPE));
  EXPECT_EQ(80u, u32(header2, CDIMAGEHEADER2_DATASIZE));
  EXPECT_EQ(2u, u32(header2, CDIMAGEHEADER2_SEGCOUNT));
}

TEST_F(GraphicStreamTest, AGifScreenBeyondTheSegmentsDataIsNotTaken) {
  // "GIF8" and no more: the screen words would lie past the data.
  RecordBuilder b;
  // The data ends at offset 6, just where the width would begin. The graphic's 40 by 30 differs
  // from the 100 by 100 given when no size is found, so the test shows which fallback was used.
  b.graphic(40, 30).imageSegment({'G', 'I', 'F', '8', '9', 'a'}).paragraph();
  at(b, QX_OP_FIXUP_GRAPHICS, 0);
  EXPECT_EQ(NOERROR, run());
  record_storage* header = writtenFirst(kHeader);
  ASSERT_NE(nullptr, header);
  EXPECT_EQ(40, u16(header, CDIMAGEHEADER_WIDTH)) << "the graphic's size, not bytes past the data";
  EXPECT_EQ(30, u16(header, CDIMAGEHEADER_HEIGHT));
}

/* ---- the check ---- */

TEST_F(GraphicStreamTest, TheCheckAtLevelZeroCountsAndLogsNothing) {
  RecordBuilder b;
  // The byte count is right, 160 for four segments, and only the segment count of 5 is wrong. That
  // gives exactly one defect.
  b.graphic().imageHeader(1, 20, 10, 40 + 3 * 40, 5).imageSegment(gif(20, 10)).imageSegment(plain())
      .imageSegment(plain()).imageSegment(plain()).paragraph();
  qxtest::LogCapture log;
  at(b, QX_OP_VERIFY_GRAPHICS, 0);
  EXPECT_EQ(NOERROR, run());
  EXPECT_EQ(1u, defects());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(written().empty()) << "a check writes nothing";
}

TEST_F(GraphicStreamTest, TheCheckAtLevelTwoLogsAndReportsTheScenario) {
  RecordBuilder b;
  b.graphic().imageHeader(1, 20, 10, 160, 5).imageSegment(gif(20, 10)).imageSegment(plain()).imageSegment(plain())
      .imageSegment(plain()).paragraph();
  qxtest::LogCapture log;
  at(b, QX_OP_VERIFY_GRAPHICS, 2);
  OmbryRTChunk* chunk = item->DefineChunk("Everything");
  ASSERT_NE(nullptr, chunk);
  // The 300 blanks give the slot its room, as the report is written over them. Event 1 is
  // event_strings[0], and link_kind counts the bytes used, so zero makes the report begin at the
  // slot's start.
  chunk->SetEventRetString(1, std::string(300, ' ').c_str(), 300);
  chunk->link_kind = 0;
  process->chunk = chunk;
  EXPECT_EQ(NOERROR, run());
  EXPECT_EQ(1u, defects());
  EXPECT_EQ(0u, unfixable());
  EXPECT_TRUE(log.contains("4 img segs found, 5 segs in header. Scenario #1"));
  const std::string reported = chunk->event_strings[0];
  EXPECT_EQ(0u, reported.find("0) ")) << reported;
  EXPECT_NE(std::string::npos, reported.find("Scenario #1"));
  // link_kind includes the closing NUL, hence the 1 added to the text's length.
  EXPECT_EQ(reported.size() + 1, chunk->link_kind);
}

TEST_F(GraphicStreamTest, TheReportWritesOnlyWhatTheSlotHolds) {
  RecordBuilder b;
  // A doubled header and a count of 5 for one segment give more to report than 20 characters can
  // hold.
  b.graphic().imageHeader(1, 20, 10, 160, 5).imageHeader(1, 20, 10, 160, 5).imageSegment(gif(20, 10)).paragraph();
  at(b, QX_OP_VERIFY_GRAPHICS, 2);
  OmbryRTChunk* chunk = item->DefineChunk("Everything");
  ASSERT_NE(nullptr, chunk);
  chunk->SetEventRetString(1, "....................", 20);
  chunk->link_kind = 0;
  process->chunk = chunk;
  EXPECT_EQ(NOERROR, run());
  EXPECT_EQ(20u, strlen(chunk->event_strings[0])) << "cut to the slot's 21 bytes, its NUL kept";
  EXPECT_EQ(21, chunk->link_kind) << "full: nothing more is appended";
  EXPECT_EQ(0u, std::string(chunk->event_strings[0]).find("0) "));
}

TEST_F(GraphicStreamTest, TheCheckChangesNoRecordOfTheLoadedChain) {
  RecordBuilder b;
  b.graphic().imageHeader(1, 20, 10, 40, 1);
  b.record(brokenSegment());
  b.imageSegment(gif(20, 10)).paragraph();
  at(b, QX_OP_VERIFY_GRAPHICS, 0);
  // Taken after at(), which loads the chain, so the comparison shows the effect of the check
  // alone.
  const std::vector<WORD> before = signatures(held());
  EXPECT_EQ(NOERROR, run());
  EXPECT_EQ(before, signatures(held())) << "the invalid segment only counts as removed";
  EXPECT_GE(defects(), 1u);
}

TEST_F(GraphicStreamTest, ARepairedGifOpensInAnIndependentDecoderAtItsReportedSize) {
  if (qxtest::pythonWithPil().empty()) GTEST_SKIP() << "python3 with PIL is missing";
  // The process id in the file names keeps test processes that run side by side from overwriting
  // each other's images.
  const std::string pid = std::to_string(getpid());
  const std::string made = tempDir + "/made" + pid + ".gif";
  ASSERT_TRUE(qxtest::makeImage(made, "GIF", 60, 40));
  const Bytes data = qxtest::readNonEmptyFile(made);
  // Three segments with a broken one among them, under a header that
  // counts one.
  const size_t third = (data.size() / 3) & ~size_t(1);
  RecordBuilder b;
  b.graphic().imageHeader(1, 60, 40, (DWORD)data.size(), 1);
  b.imageSegment(Bytes(data.begin(), data.begin() + third));
  b.record(brokenSegment());
  b.imageSegment(Bytes(data.begin() + third, data.begin() + 2 * third));
  b.imageSegment(Bytes(data.begin() + 2 * third, data.end())).paragraph();
  at(b, QX_OP_FIXUP_GRAPHICS, 0);
  EXPECT_EQ(NOERROR, run());
  record_storage* graphic = writtenFirst(kGraphic);
  ASSERT_NE(nullptr, graphic);
  const std::string exported = tempDir + "/repaired" + pid + ".gif";
  // The export starts from the written graphic, not the loaded one, so the decoder judges the
  // repaired records.
  ASSERT_EQ(NOERROR, GenerateGraphicFileFromCDRecords(item, exported.c_str(), graphic));
  qxtest::DecodedImage image;
  ASSERT_TRUE(qxtest::decodeImage(exported, &image));
  EXPECT_EQ("GIF", image.format);
  WORD width = 0, height = 0;
  EXPECT_EQ(NOERROR, GetDimensionsFromRecords(graphic, &width, &height));
  EXPECT_EQ(image.width, width);
  EXPECT_EQ(image.height, height);
  // The fixed number guards against the decoder and the library agreeing on a wrong size.
  EXPECT_EQ(60, width);
}

/* ---- sizes ---- */

TEST_F(GraphicStreamTest, SizesFromRecords) {
  struct Case {
    const char* name;
    RecordBuilder body;
    WORD width, height;
  };
  std::vector<Case> cases;
  {
    // 300 is 0x012C, stored low byte first. A width above 255 shows that both bytes are read and
    // in the right order.
    Case c{"a GIF screen of 0x2C 0x01", {}, 300, 20};
    c.body.graphic().imageSegment(gif(300, 20));
    cases.push_back(c);
  }
  {
    Case c{"a resized graphic", {}, 77, 55};
    qxcdkit::HostImage g(SIG_CDGRAPHIC, CDGRAPHIC_SIZE);
    // With the resize flag set, the graphic's own size wins over the 20 by 10 that both the header
    // and the GIF give.
    g.u16(CDGRAPHIC_DESTWIDTH, 77).u16(CDGRAPHIC_DESTHEIGHT, 55).u16(CDGRAPHIC_RESIZE, 1);
    c.body.record(g).imageHeader(1, 20, 10, 40, 1).imageSegment(gif(20, 10));
    cases.push_back(c);
  }
  {
    // Start of image, an APP0 segment that runs into the second image
    // segment, then the start of frame there.
    Bytes first = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x30};
    // The APP0 length 0x0030 is 48, more than this segment's 40 bytes hold, so the search for the
    // frame has to carry on into the next segment.
    first.resize(40, 0x01);
    Bytes second(14, 0x02);
    // After the marker come the length, the precision 08, then the height 0x002A = 42 and the
    // width 0x0140 = 320. JPEG puts the height first and the high byte first.
    const Bytes frame = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x2A, 0x01, 0x40, 0x03};
    second.insert(second.end(), frame.begin(), frame.end());
    second.resize(64, 0x00);
    Case c{"a JPEG frame in the second segment", {}, 320, 42};
    c.body.graphic().imageSegment(first).imageSegment(second);
    cases.push_back(c);
  }
  {
    // A frame marker whose size words lie past the segment's data size.
    Bytes data = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x2A, 0x01, 0x40};
    data.resize(24, 0);
    qxcdkit::HostImage s(SIG_CDIMAGESEGMENT, CDIMAGESEGMENT_SIZE);
    // Only the first 6 of the 24 bytes count as data, which ends after the frame's length. Reading
    // on would give 320 by 42; the expected 100 by 100 is the size given when none is found.
    s.u16(CDIMAGESEGMENT_DATASIZE, 6).u16(CDIMAGESEGMENT_SEGSIZE, 6).append(data.data(), data.size());
    Case c{"a frame beyond the data", {}, 100, 100};
    c.body.graphic().record(s);
    cases.push_back(c);
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    store(c.body);
    bodycontext_info* chain = load();
    WORD width = 0, height = 0;
    EXPECT_EQ(NOERROR, GetDimensionsFromRecords(chain->first_record, &width, &height));
    EXPECT_EQ(c.width, width);
    EXPECT_EQ(c.height, height);
    // The body is deleted so that the next case's chain begins with its own graphic.
    NSFItemDelete(note, "Body", 4);
  }
}

TEST_F(GraphicStreamTest, SizesFromFileBytesAndMissingPointers) {
  const Bytes g = gif(300, 7);
  WORD width = 0, height = 0;
  EXPECT_EQ(NOERROR, GetDimensionsFromGraphicBuffer(reinterpret_cast<const char*>(g.data()), (DWORD)g.size(), &width,
                                                    &height));
  EXPECT_EQ(300, width);
  EXPECT_EQ(7, height);
  // Cleared so that the 100 below must come from the next call and not from the one before.
  width = height = 0;
  EXPECT_EQ(NOERROR, GetDimensionsFromGraphicBuffer("GIF89", 5, &width, &height));
  EXPECT_EQ(100, width) << "too short for its screen";
  // A missing output pointer or a missing record is an error, unlike image bytes that are too
  // short, which give NOERROR and the default size.
  EXPECT_EQ(ERR_NOT_FOUND, GetDimensionsFromGraphicBuffer("GIF89a", 6, nullptr, &height));
  EXPECT_EQ(ERR_NOT_FOUND, GetDimensionsFromRecords(nullptr, &width, nullptr));
}

}  // namespace

}  // namespace records_graphic_stream_test
