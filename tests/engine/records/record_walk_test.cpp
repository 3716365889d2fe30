/*
 * Tests of the record walk driver through the chunk's funnel: which codes
 * rewrite the item, reading and modifying walks with their note updates,
 * the tail copy, the closing text run, the interrupt hook, damaged records,
 * code 37, the consolidation pass, the work blocks of code 2416, the seams
 * of codes 2366 and 2419, and the failures that must not be reported as
 * success.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/records/record_engine.h"
#include "engine/records/walk_fixture.h"
#include "engine/records/walk_internal.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "platform/standin/osmem.h"
#include "support/test_env.h"

namespace records_record_walk_test {

namespace {

using qxrecords::WalkFixture;

class RecordWalkTest : public WalkFixture {
 protected:
  /* A plain body: paragraph, definition, reference, text runs. */
  qxcdkit::RecordBuilder plainBody() {
    qxcdkit::RecordBuilder b;
    qxcdkit::Pab pab;
    pab.id = 3;
    b.paragraph().pabDefinition(pab).pabReference(3).text("Hello").paragraph().text("World", {4, 1, 2, 12});
    return b;
  }

  static inline int breaks = 0;
  static inline int breakAnswerAt = 0;
  static WORD countBreaks() {
    ++breaks;
    return breakAnswerAt != 0 && breaks == breakAnswerAt ? 1 : 0;
  }
};

TEST_F(RecordWalkTest, WhichCodesRewriteTheItem) {
  const struct {
    WORD code;
    DWORD number1;
    int modifies;
  } cases[] = {
      {2366, 0, 1},    {48, 0, 1},      {88, 2829, 1},   {2367, 0, 0},    {2419, 0, 0},   {2386, 2804, 0},
      {2386, 2386, 1}, {2819, 2818, 0}, {2819, 0, 1},    {2351, 0, 1},    {2449, 0, 1},   {2365, 0, 0},
      {2444, 0, 0},    {2801, 0, 1},    {2804, 0, 0},    {2826, 0, 0},    {2829, 0, 1},   {2305, 0, 0},
      {2644, 0, 0},    {1, 2315, 0},    {9, 0, 0},       {10, 0, 1},      {49, 0, 1},     {37, 0, 0},
      {2900, 0, 0},    {0, 0, 0},       {2416, 0, 1},    {2395, 0, 1},    {2814, 0, 1},   {2500, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.modifies, ActionModifies(c.code, c.number1));
  }
  EXPECT_EQ(2351, action_parameter_table[0].code);
  EXPECT_EQ(2449, action_parameter_table[98].code);
  EXPECT_EQ(2801, action_parameter_table[99].code);
  EXPECT_EQ(2829, action_parameter_table[127].code);
}

TEST_F(RecordWalkTest, AReadingOperationNeverUpdatesTheNote) {
  store(plainBody());
  item->AutoSave = 1;
  OmbryRTChunk* c = chunk("Everything");
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_GET_TEXT, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(NOERROR, c->status);  // the walk's 1298 mark is cleared by the funnel
  EXPECT_EQ(0, updates);
  // A read that matches nothing reports nothing either.
  OmbryRTChunk* none = chunk("Table 1");
  ASSERT_NE(nullptr, none);
  EXPECT_EQ(NOERROR, none->AlterRichText(QX_OP_GET_TEXT, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, updates);
}

TEST_F(RecordWalkTest, AModifyingOperationWithAutoSaveUpdatesTheNoteOnce) {
  store(plainBody());
  const std::string before = storedBody();
  item->AutoSave = 1;
  OmbryRTChunk* c = chunk("Everything");
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_FONT_ONLY, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(1, updates);
  EXPECT_EQ(before, storedBody());
  EXPECT_EQ(nullptr, held());  // committed and released without CacheRecords

  item->AutoSave = 0;
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_FONT_ONLY, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(1, updates);
}

// An edit rewrites the whole item from the records read; the read of a
// damaged item stops at the damage. Each edit fails with the damage named
// and writes nothing: the stored item and the note stay as they were.
TEST_F(RecordWalkTest, AnEditOfADamagedItemFailsAndWritesNothing) {
  qxcdkit::RecordBuilder b = plainBody();
  // A text record whose length runs past the item's end, then text after it.
  b.bytesAsIs({0x85, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0x0A, 'c', 'u', 't'}).text("Tail after the damage");
  store(b);
  const std::string before = storedBody();
  item->AutoSave = 1;
  OmbryRTChunk* c = chunk("Everything");
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(ERR_CD_STRUCTURE, c->AlterRichText(QX_OP_FONT_ONLY, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  c->HighlightText("Hello", 5);
  EXPECT_EQ(ERR_CD_STRUCTURE, c->status);
  EXPECT_EQ(0, updates);
  EXPECT_EQ(before, storedBody());
}

TEST_F(RecordWalkTest, AnEditThatMatchesNothingStoresTheItemUnchangedThroughTheTailCopy) {
  store(plainBody());
  const std::string before = storedBody();
  OmbryRTChunk* c = chunk("Table 1");
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_FONT_ONLY, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(before, storedBody());
}

TEST_F(RecordWalkTest, CachedRecordsStayLoadedUntilTheItemCommits) {
  store(plainBody());
  const std::string before = storedBody();
  item->CacheRecords = 1;
  OmbryRTChunk* c = chunk("Everything");
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_FONT_ONLY, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  ASSERT_NE(nullptr, held());
  EXPECT_EQ(6u, nodes(held()).size());
  EXPECT_EQ(nullptr, *RTItemRecordsBeingWritten(item));
  // A second edit works on the held records, not on the ones it writes.
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_FONT_ONLY, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(6u, nodes(held()).size());
  item->Commit();
  EXPECT_EQ(before, storedBody());
}

TEST_F(RecordWalkTest, ARebuiltBodyEndingInAParagraphBreakGetsAnEmptyRunInTheLastTextFont) {
  qxcdkit::RecordBuilder b;
  b.paragraph().text("Last", {4, 1, 2, 12}).paragraph();
  store(b);
  OmbryRTChunk* c = chunk("Everything");
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_FONT_ONLY, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  auto values = itemValues("Body");
  ASSERT_EQ(1u, values.size());
  const std::vector<WORD> signatures = storedSignatures();
  ASSERT_EQ(4u, signatures.size());
  EXPECT_EQ(SIG_CDTEXT, signatures.back());
  // The empty run: a word header, the FONTID of the last run, no text.
  const BYTE* last = values[0].data() + values[0].size() - CDTEXT_SIZE;
  EXPECT_EQ(SIG_CDTEXT, qxp::getU16(last, 0));
  EXPECT_EQ(CDTEXT_SIZE, qxp::getU16(last, 2));
  EXPECT_EQ((qxcdkit::Font{4, 1, 2, 12}.id()), qxp::getU32(last, CDTEXT_FONTID));
}

TEST_F(RecordWalkTest, TheInterruptHookIsAskedEveryHundredRecords) {
  qxcdkit::RecordBuilder b;
  for (int i = 0; i < 250; ++i) b.text("x");
  store(b);
  OmbryRTChunk* c = chunk("Everything");
  breaks = 0;
  breakAnswerAt = 0;
  ControlBreak = countBreaks;
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_GET_TEXT, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(3, breaks);

  // A non-zero answer stops the walk (here at record 101).
  breaks = 0;
  breakAnswerAt = 2;
  EXPECT_EQ(ERR_GENERAL, c->AlterRichText(QX_OP_GET_TEXT, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(ERR_GENERAL, c->status);
  EXPECT_STREQ("TARVO: Interrupted by user!", session->message1);
  EXPECT_EQ(2, breaks);
}

/* A rendering walk over the whole body takes the records in a loop of its
 * own once inside its target: the hook is asked there as well, and stops it. */
TEST_F(RecordWalkTest, ARenderingWalkAsksTheInterruptHookEveryHundredRecords) {
  qxcdkit::RecordBuilder b;
  for (int i = 0; i < 250; ++i) b.text("x");
  store(b);
  OmbryRTChunk* c = chunk("Everything");
  breaks = 0;
  breakAnswerAt = 0;
  ControlBreak = countBreaks;
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_GENERATE_XML, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(3, breaks);

  breaks = 0;
  breakAnswerAt = 3;
  session->message1[0] = '\0';
  EXPECT_EQ(ERR_GENERAL, c->AlterRichText(QX_OP_GENERATE_XML, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_STREQ("TARVO: Interrupted by user!", session->message1);
  EXPECT_EQ(3, breaks);
}

/* Where the walk stands among tables, constructs and paragraphs (levels,
 * depths, the scratch definition, the paragraph id): the hand-over of a
 * rendering does not keep it once nothing can read it, since the walk ends
 * with the hand-over and the render reads its own records. */
void forgetPlacement(chunkprocess_info* p) {
  p->output.level = 0;
  memset(p->output.scratch_pabdef, 0, sizeof p->output.scratch_pabdef);
  p->hotspot_depth = p->layer_depth = p->begin_depth = p->input_table_depth = 0;
  p->large_paragraph = 0;
  memset(p->begin_stack, 0, sizeof p->begin_stack);
  p->pretable = p->table_underflow = p->pab_seen = 0;
  p->current_pab_id = 0;
}

/* Random chains of the records a rendering's hand-over keeps count of,
 * from random walk states: HandOverTheRest leaves the walk's record, the
 * renderer's record, the item's last text run and the interrupt hook's
 * answers exactly as the walk's loop around Process_OneCDRecord does, and
 * every other part of the walk state but its placement. */
TEST_F(RecordWalkTest, TheHandOverLoopLeavesTheWalkAsTheRecordStepDoes) {
  store(plainBody());
  OmbryRTChunk* c = chunk("Everything");
  auto renderer = std::make_unique<xmlproperties_info>();
  c->internal->renderer_context = renderer.get();
  const WORD kinds[] = {SIG_CDTEXT,          SIG_CDPARAGRAPH,        SIG_CDPABDEFINITION,   SIG_CDPABREFERENCE,
                        SIG_CDBEGIN,         SIG_CDEND,              SIG_CDPRETABLEBEGIN,   SIG_CDTABLEBEGIN,
                        SIG_CDNESTEDTABLEBEGIN, SIG_CDTABLECELL,     SIG_CDNESTEDTABLECELL, SIG_CDTABLEEND,
                        SIG_CDNESTEDTABLEEND, SIG_CDHOTSPOTBEGIN,    SIG_CDV4HOTSPOTBEGIN,  SIG_CDHOTSPOTEND,
                        SIG_CDV4HOTSPOTEND,  SIG_CDLARGEPARAGRAPH,   SIG_CDCOLOR};
  const WORD constructs[] = {SIG_CDTEXT,          SIG_CDPRETABLEBEGIN, SIG_CDV4HOTSPOTBEGIN, SIG_CDHOTSPOTBEGIN,
                             SIG_CDV5HOTSPOTBEGIN, SIG_CDV4HOTSPOTEND,  SIG_CDHOTSPOTEND,     127,
                             108,                  0};
  std::mt19937 random(92);
  auto pick = [&](size_t n) { return (size_t)(random() % n); };
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    // One chain of random records; both walks read the same nodes.
    const size_t count = pick(260);
    std::vector<std::vector<char>> data(count);
    std::vector<record_storage> nodes(count + 1);
    for (size_t i = 0; i < count; ++i) {
      const WORD signature = kinds[pick(std::size(kinds))];
      const DWORD length = 6 + (DWORD)pick(100);
      data[i].resize(length + 1);
      for (char& b : data[i]) b = (char)random();
      if (signature == SIG_CDBEGIN || signature == SIG_CDEND)
        qxp::putU16(data[i].data(), CDBEGIN_SIGNATURE, constructs[pick(std::size(constructs))]);
      nodes[i].signature = signature;
      nodes[i].length = length;
      nodes[i].record_number = (uint64_t)(i + 1);
      nodes[i].data = pick(300) == 0 ? nullptr : data[i].data();
      nodes[i].next = &nodes[i + 1];
    }
    // The chain ends at a record of length 0 or at its last node.
    if (pick(2) == 0 && count > 0) nodes[count - 1].next = nullptr;
    const bool started = pick(3) != 0;
    const DWORD firstNumber = (DWORD)pick(3) * 99;
    const DWORD skip = pick(4) == 0 ? firstNumber + (DWORD)pick(count + 2) : 0;
    const int breakAt = pick(3) == 0 ? 1 + (int)pick(4) : 0;
    const WORD level = (WORD)pick(QX_WRITER_LEVELS);
    const WORD handled = kinds[pick(std::size(kinds))];
    const WORD previousSignature = kinds[pick(std::size(kinds))];
    const long depths = (long)pick(3);

    struct Result {
      STATUS status;
      std::unique_ptr<chunkprocess_info> process;
      record_storage* rendered;
      std::vector<BYTE> lastTextRun;
      int breaks;
    };
    auto run = [&](bool handOver) {
      Result r{NOERROR, std::make_unique<chunkprocess_info>(), nullptr, {}, 0};
      chunkprocess_info* p = r.process.get();
      EXPECT_EQ(NOERROR, InitChunkProcess(p, session.get(), item, QX_OP_GENERATE_XML));
      p->chunk = c;
      p->inside = 1;
      p->matching_off = 1;
      p->record_number = p->current_record_number = firstNumber;
      p->handled_signature = handled;
      p->previous_signature = previousSignature;
      p->skip_through = skip;
      p->start_flag = started ? 0 : 1;
      p->first_record = started ? &nodes[0] : nullptr;
      p->target_first_node = started ? &nodes[0] : nullptr;
      p->output.level = level;
      p->begin_depth = p->hotspot_depth = p->input_table_depth = depths;
      p->current_record = count > 0 ? &nodes[0] : nullptr;
      renderer->current_record = nullptr;
      BYTE* run = RTItemLastTextRun(item);
      memset(run, 0x11, CDTEXT_SIZE);
      breaks = 0;
      breakAnswerAt = breakAt;
      ControlBreak = countBreaks;
      if (handOver) {
        r.status = HandOverTheRest(p);
      } else {
        // The walk's loop of a reading walk, one record step each.
        while (p->current_record != nullptr && p->current_record->length != 0) {
          record_storage* node = p->current_record;
          const WORD signature = node->signature;
          const bool begins = signature == SIG_CDTABLEBEGIN || signature == SIG_CDNESTEDTABLEBEGIN;
          const bool ends = signature == SIG_CDTABLEEND || signature == SIG_CDNESTEDTABLEEND;
          if (begins && p->output.level < QX_WRITER_MAX_LEVEL) ++p->output.level;
          r.status = Process_OneCDRecord(node->data, signature, node->length, p);
          if (r.status != NOERROR) break;
          if (ends && p->output.level > 0) --p->output.level;
          p->previous_signature = signature;
          p->current_record = p->current_record->next;
        }
      }
      ControlBreak = nullptr;
      r.rendered = renderer->current_record;
      r.lastTextRun.assign(run, run + CDTEXT_SIZE);
      r.breaks = breaks;
      return r;
    };
    const Result expected = run(false);
    const Result got = run(true);
    EXPECT_EQ(expected.status, got.status);
    EXPECT_EQ(expected.rendered, got.rendered);
    EXPECT_EQ(expected.lastTextRun, got.lastTextRun);
    EXPECT_EQ(expected.breaks, got.breaks);
    forgetPlacement(expected.process.get());
    forgetPlacement(got.process.get());
    EXPECT_EQ(0, memcmp(expected.process.get(), got.process.get(), sizeof(chunkprocess_info)));
  }
  c->internal->renderer_context = nullptr;
}

TEST_F(RecordWalkTest, AnInvalidRecordEndsAModifyingWalkAndKeepsTheBody) {
  store(plainBody());
  const std::string before = storedBody();
  item->AutoSave = 1;
  OmbryRTChunk* c = chunk("Everything");
  // Load the records with a read, then damage the held chain.
  ASSERT_EQ(NOERROR, c->AlterRichText(QX_OP_GET_TEXT, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  ASSERT_NE(nullptr, held());
  record_storage* bad = new record_storage;
  bad->signature = 0x0040;
  bad->length = 4;
  bad->data = new char[4]{0x40, 4, 0, 0};
  bad->flags = RECORD_FLAG_OWNS_DATA;
  nodes(held())[2]->InsertRecordAfter(bad);

  qxtest::LogCapture log;
  EXPECT_EQ(ERR_GENERAL, c->AlterRichText(QX_OP_FONT_ONLY, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(log.contains("Invalid RT record type of 64"));
  EXPECT_EQ(0, updates);
  EXPECT_EQ(before, storedBody());
  EXPECT_EQ(nullptr, *RTItemRecordsBeingWritten(item));  // what the walk wrote is gone
  EXPECT_EQ(7u, nodes(held()).size());                   // the item keeps its records

  bad->length = 70000;
  bad->signature = SIG_CDTEXT;
  EXPECT_EQ(ERR_GENERAL, c->AlterRichText(QX_OP_FONT_ONLY, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(log.contains("Invalid RT record length of 70000"));
  bad->length = 4;
  bad->signature = 0x0040;
}

TEST_F(RecordWalkTest, Code37WalksNothingAndPrimesTheLastParagraphId) {
  qxcdkit::RecordBuilder b;
  for (WORD id : {3, 9, 5}) {
    qxcdkit::Pab pab;
    pab.id = id;
    b.paragraph().pabDefinition(pab).pabReference(id).text("t");
  }
  store(b);
  OmbryRTChunk* c = chunk("Everything");
  breaks = 0;
  breakAnswerAt = 0;
  ControlBreak = countBreaks;
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_PRIME_PABID, 3, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, breaks);
  EXPECT_EQ(9, session->internal->last_pab_id);

  // Without definitions: 50.
  qxcdkit::RecordBuilder plain;
  plain.paragraph().text("no definitions");
  OmbryRTItem* other = newItem("Other");
  other->IsConnected = 1;
  ASSERT_EQ(NOERROR, plain.appendToNote(note, "Other"));
  OmbryRTChunk* oc = other->DefineChunk("Everything");
  EXPECT_EQ(NOERROR, oc->AlterRichText(QX_OP_PRIME_PABID, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(50, session->internal->last_pab_id);
  delete other;
}

TEST_F(RecordWalkTest, TheConsolidationPassDropsEmptyRunsAndEmptyPassThroughPairs) {
  qxcdkit::RecordBuilder b;
  b.paragraph()
      .text("a")
      .text("")
      .raw(SIG_CDHTMLBEGIN, std::vector<BYTE>(4, 0))
      .raw(SIG_CDHTMLEND, std::vector<BYTE>(4, 0))
      .text("b")
      .raw(SIG_CDHTMLEND, std::vector<BYTE>(4, 0));
  store(b);
  OmbryRTChunk* c = chunk("Everything");
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_CONSOLIDATE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ((std::vector<WORD>{SIG_CDPARAGRAPH, SIG_CDTEXT, SIG_CDTEXT}), storedSignatures());
}

TEST_F(RecordWalkTest, TheConsolidationPassKeepsPassThroughHtmlWithContent) {
  qxcdkit::RecordBuilder b;
  b.paragraph()
      .text("")
      .text("a")
      .raw(SIG_CDHTMLBEGIN, std::vector<BYTE>(4, 0))
      .text("<b>x</b>")
      .raw(SIG_CDHTMLEND, std::vector<BYTE>(4, 0))
      .raw(SIG_CDHTMLBEGIN, std::vector<BYTE>(4, 0))
      .text("")
      .raw(SIG_CDHTMLEND, std::vector<BYTE>(4, 0))
      .raw(SIG_CDHTMLBEGIN, std::vector<BYTE>(4, 0));
  store(b);
  OmbryRTChunk* c = chunk("Everything");
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_CONSOLIDATE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ((std::vector<WORD>{SIG_CDPARAGRAPH, SIG_CDTEXT, SIG_CDHTMLBEGIN, SIG_CDTEXT, SIG_CDHTMLEND, SIG_CDTEXT}),
            storedSignatures());
}

/* The envelope rule drops an empty text envelope only up to its own CDEND,
 * and only when that CDEND comes before any text. */
TEST_F(RecordWalkTest, TheConsolidationPassNeverDropsTextBehindAnOpenEnvelope) {
  qxcdkit::RecordBuilder b;
  b.text("before").begin(SIG_CDTEXT).text("").paragraph().text("x").text("y").paragraph().text("z");
  store(b);
  item->AutoMergeText = 1;
  OmbryRTChunk* c = chunk("Everything");
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_CONSOLIDATE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  const std::string body = storedBody();
  EXPECT_NE(std::string::npos, body.find("\"x\"")) << body;
  EXPECT_NE(std::string::npos, body.find("\"z\"")) << body;

  qxcdkit::RecordBuilder empty;
  empty.text("before").begin(SIG_CDTEXT).text("").end(SIG_CDTEXT).paragraph().text("after");
  NSFItemDelete(note, "Body", 4);
  store(empty);
  item->AutoMergeText = 1;
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_CONSOLIDATE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ((std::vector<WORD>{SIG_CDTEXT, SIG_CDPARAGRAPH, SIG_CDTEXT}), storedSignatures());
}

TEST_F(RecordWalkTest, AnItemAbsentFromItsNoteIsNoSuccessForAnEdit) {
  item->AutoSave = 1;
  OmbryRTChunk* c = chunk("Everything");
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(ERR_NOT_FOUND, c->AlterRichText(QX_OP_FONT_ONLY, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(ERR_NOT_FOUND, c->status);
  EXPECT_EQ(0, updates);
  EXPECT_TRUE(itemValues("Body").empty());
  // A read finds nothing and says so with 0.
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_GET_TEXT, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, updates);
}

/* A MIME item's records are not loaded by the walk: an edit without them
 * must not replace the body with an empty one. */
TEST_F(RecordWalkTest, AnEditOfAMimeItemWithoutRecordsInMemoryKeepsTheBody) {
  store(plainBody());
  const std::string before = storedBody();
  item->internal->container_mode = 3;
  OmbryRTChunk* c = chunk("Everything");
  EXPECT_EQ(ERR_NOT_FOUND, c->AlterRichText(QX_OP_FONT_ONLY, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(before, storedBody());
  EXPECT_EQ(nullptr, *RTItemRecordsBeingWritten(item));
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_GET_TEXT, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  item->internal->container_mode = 0;
}

TEST_F(RecordWalkTest, ASubDefinitionThatDoesNotParseIsRefusedForAnEdit) {
  store(plainBody());
  const std::string before = storedBody();
  item->AutoSave = 1;
  OmbryRTChunk* c = chunk("Everything");
  EXPECT_EQ(ERR_NOT_FOUND, c->AlterRichText(QX_OP_FONT_ONLY, 0, 0, 0, 0, nullptr, nullptr, "Wibble 2", nullptr));
  EXPECT_EQ(ENGERR_GENERAL, c->error);
  EXPECT_EQ(0, updates);
  EXPECT_EQ(before, storedBody());
  // A read runs on the chunk's own definition.
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_GET_TEXT, 0, 0, 0, 0, nullptr, nullptr, "Wibble 2", nullptr));
  EXPECT_EQ(0, c->error);
  // A sub-definition that parses narrows the chunk for this call only.
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_FONT_ONLY, 0, 0, 0, 0, nullptr, nullptr, "Everything", nullptr));
  EXPECT_STREQ("Everything", c->definition_text);
}

TEST_F(RecordWalkTest, Code2419WithoutARendererContextWalksAndRendersNothing) {
  store(plainBody());
  OmbryRTChunk* c = chunk("Everything");
  breaks = 0;
  breakAnswerAt = 0;
  ControlBreak = countBreaks;
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_GENERATE_XML, 0, 0, 0, 0, nullptr, nullptr, "Text 1", nullptr));
  EXPECT_EQ(NOERROR, c->status);
  EXPECT_EQ(1, breaks);  // the walk ran
}

TEST_F(RecordWalkTest, Code2366AfterAProbeRemovesTheAttachmentsOfItsRangeBeforeTheWalk) {
  store(plainBody());
  OmbryRTChunk* c = chunk("Everything");
  session->internal->target_first_record = 2;
  session->internal->target_last_record = 4;
  // The body names no attachment: the removal finds nothing and the walk
  // removes the target.
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_REMOVE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ((std::vector<WORD>{SIG_CDPABREFERENCE, SIG_CDTEXT}), storedSignatures());
  // Without a probe's target there is nothing to remove from attachments.
  session->internal->target_first_record = 0;
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_REMOVE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(RecordWalkTest, Code2416HasAllItsWorkBlocksOrFailsAndFreesThemOnEveryExit) {
  store(plainBody());
  OmbryRTChunk* c = chunk("Everything");
  // The same edit without work blocks leaves the note's values as they will be.
  ASSERT_EQ(NOERROR, c->AlterRichText(QX_OP_FONT_ONLY, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  const size_t blocks = qxp::liveMemoryBlocks();
  EXPECT_EQ(NOERROR, WalkChunk(c, note, "Body", QX_OP_FIELD_REWRITE, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(blocks, qxp::liveMemoryBlocks());
  for (int i = 0; i < RTCHUNK_WORK_BLOCKS; ++i) EXPECT_EQ(nullptr, c->internal->work_blocks[i]);

  // A walk that ends early gives them back as well.
  breaks = 0;
  breakAnswerAt = 1;
  ControlBreak = countBreaks;
  EXPECT_EQ(ERR_GENERAL, WalkChunk(c, note, "Body", QX_OP_FIELD_REWRITE, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr));
  ControlBreak = nullptr;
  EXPECT_EQ(blocks, qxp::liveMemoryBlocks());
  for (int i = 0; i < RTCHUNK_WORK_BLOCKS; ++i) EXPECT_EQ(nullptr, c->internal->work_blocks[i]);

  // A block cannot be had: no operation runs with NULL blocks.
  qxp::failNextAllocations(1);
  EXPECT_EQ(ERR_MEMORY, WalkChunk(c, note, "Body", QX_OP_FIELD_REWRITE, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr));
  qxp::failNextAllocations(0);
  EXPECT_EQ(blocks, qxp::liveMemoryBlocks());
  for (int i = 0; i < RTCHUNK_WORK_BLOCKS; ++i) {
    EXPECT_EQ(nullptr, c->internal->work_blocks[i]);
    EXPECT_EQ(NULLHANDLE, c->internal->work_handles[i]);
  }
}

TEST_F(RecordWalkTest, ConsumeRecordUnlinksAndFreesANode) {
  record_storage* nodesMade[3];
  for (auto*& n : nodesMade) {
    n = new record_storage;
    n->signature = SIG_CDPARAGRAPH;
    n->length = 2;
    n->data = new char[2]{(char)0x81, 2};
    n->flags = RECORD_FLAG_OWNS_DATA;
  }
  nodesMade[0]->InsertRecordAfter(nodesMade[1]);
  nodesMade[1]->InsertRecordAfter(nodesMade[2]);
  EXPECT_EQ(nodesMade[2], ConsumeRecord(nodesMade[1]));
  EXPECT_EQ(nodesMade[2], nodesMade[0]->next);
  EXPECT_EQ(nodesMade[0], nodesMade[2]->previous);
  EXPECT_EQ(nullptr, ConsumeRecord(nodesMade[2]));
  EXPECT_EQ(nullptr, nodesMade[0]->next);
  EXPECT_EQ(nullptr, ConsumeRecord(nodesMade[0]));
  EXPECT_EQ(nullptr, ConsumeRecord(nullptr));
}

TEST_F(RecordWalkTest, ARowSortWithoutTwoRowsKeepsItsRows) {
  store(plainBody());
  OmbryRTChunk* c = chunk("Everything");
  auto* rows = static_cast<sortitem_info*>(OmbryAllocatePtr(session.get(), __LINE__, "test", sizeof(sortitem_info), TRUE));
  rows[0].key = "";
  c->internal->sort_rows = rows;
  c->internal->sort_row_count = 1;
  EXPECT_EQ(ERR_SORT_ROWS, c->AlterRichText(QX_OP_SORT_REPLAY, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(rows, c->internal->sort_rows);
  EXPECT_EQ(1, c->internal->sort_row_count);
}

TEST_F(RecordWalkTest, ARowSortReplaysItsRowsInOrderAndForgetsThem) {
  store(plainBody());
  // No target row: the walk sorts and forgets the rows without appending.
  OmbryRTChunk* c = chunk("Table 1");
  auto* rows =
      static_cast<sortitem_info*>(OmbryAllocatePtr(session.get(), __LINE__, "test", 3 * sizeof(sortitem_info), TRUE));
  const char* keys[] = {"10", "9", "100"};
  for (int i = 0; i < 3; ++i) {
    rows[i].first_record = (DWORD)i + 1;
    rows[i].key = OmbryAllocatePtrAndCopy(session.get(), __LINE__, "test", keys[i], 0);
    rows[i].key_length = (WORD)strlen(keys[i]);
  }
  c->internal->sort_rows = rows;
  c->internal->sort_row_count = 3;
  // Only the words matter, in any case; a text longer than the scratch text is read as far as it fits.
  std::string kind = "numeric reverse" + std::string(70000, ' ');
  EXPECT_EQ(NOERROR,
            c->AlterRichText(QX_OP_SORT_REPLAY, 0, 0, 0, 0, kind.data(), nullptr, nullptr, nullptr));
  EXPECT_EQ(nullptr, c->internal->sort_rows);
  EXPECT_EQ(0, c->internal->sort_row_count);
  EXPECT_STREQ("NUMERIC REVERSE", std::string(session->scratch_text, 15).c_str());
}

TEST_F(RecordWalkTest, AFailedCommitIsTheOperationsStatusAndTheNoteIsNotSaved) {
  store(plainBody());
  item->AutoSave = 1;
  OmbryRTChunk* c = chunk("Everything");
  ASSERT_EQ(NOERROR, c->AlterRichText(QX_OP_GET_TEXT, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  ASSERT_NE(nullptr, held());
  // A record that the walk copies but that cannot be stored: the commit fails.
  record_storage* cut = new record_storage;
  cut->signature = SIG_CDHORIZONTALRULE;
  cut->length = 4;
  cut->data = new char[4]{(char)0xC9, (char)0xFF, 4, 0};
  cut->flags = RECORD_FLAG_OWNS_DATA;
  nodes(held())[1]->InsertRecordAfter(cut);
  const int status = c->AlterRichText(QX_OP_FONT_ONLY, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(ERR_CD_STRUCTURE, status);
  EXPECT_EQ(status, item->status);  // the commit's own failure
  EXPECT_NE(nullptr, held());       // the records are kept
  EXPECT_EQ(0, updates);
}

}  // namespace

}  // namespace records_record_walk_test
