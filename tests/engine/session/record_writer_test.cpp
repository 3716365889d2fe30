/*
 * Tests of the record write path: the drop rules, paragraph references and
 * definitions, tables (levels, cells, margin fitting, the paragraph break in
 * front of a table), the structure checks, hotspots, marking, segment
 * roll-over and the redirect into an import chain.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/session/import_output.h"
#include "engine/session/record_arena.h"
#include "record_fixture.h"

namespace session_record_writer_test {

namespace {

using qxcdkit::HostImage;
using qxcdkit::RecordBuilder;
using qxrecords::hostRecord;
using qxrecords::RecordFixture;

// Drives the writer one record at a time. Each helper builds a record image, write() gives it a
// host header and passes it to CopyCDUpdated with the state in out, and the tests then compare the
// item's chain, the nodes and the fields of out with what they expect. State carries over from
// record to record (level, counters, previous signature), so the order of the calls in a test is
// part of the case.
class RecordWriterTest : public RecordFixture {
 public:
  // The base set-up comes first because session, item and note are made there. The writer state
  // just borrows these pointers: after a TearDown() nothing may be written through out until
  // SetUp() has built a new one. CreateBodyItem then prepares the output that the records go to.
  void SetUp() override {
    RecordFixture::SetUp();
    out = std::make_unique<cdoutput_info>();
    out->session = session.get();
    out->item = item;
    out->note = note;
    ASSERT_EQ(NOERROR, CreateBodyItem(out.get()));
  }

  // Passes the whole record, header included, with its full length. The bytes live in a local
  // vector that is gone on return, so a test that reads a node afterwards relies on the writer
  // having made its own copy.
  STATUS write(const HostImage& image) {
    std::vector<BYTE> r = hostRecord(image);
    return CopyCDUpdated(reinterpret_cast<const char*>(r.data()), image.signature(), (DWORD)r.size(), out.get());
  }
  // The record is the fixed part plus the characters, so "abc" gives CDTEXT_SIZE + 3 bytes and ""
  // gives the bare fixed part, which is what the drop rule for empty texts looks at.
  STATUS text(const std::string& t) { return write(HostImage(SIG_CDTEXT, CDTEXT_SIZE).append(t)); }
  STATUS paragraph() { return write(HostImage(SIG_CDPARAGRAPH, CDPARAGRAPH_SIZE)); }
  STATUS reference(WORD id) {
    return write(HostImage(SIG_CDPABREFERENCE, CDPABREFERENCE_SIZE).u16(CDPABREFERENCE_PABID, id));
  }
  // The first line's margin is set equal to the left one, so both have to be moved when the writer
  // fits a definition into a cell. An id of 0 asks the writer to number the definition itself.
  STATUS definition(WORD id, WORD left = 0, WORD right = 0) {
    return write(HostImage(SIG_CDPABDEFINITION, CDPABDEFINITION_SIZE)
                     .u16(CDPABDEFINITION_PABID, id)
                     .u16(CDPABDEFINITION_LEFTMARGIN, left)
                     .u16(CDPABDEFINITION_FIRSTLINELEFT, left)
                     .u16(CDPABDEFINITION_RIGHTMARGIN, right));
  }
  // The offset is added to the left margin of the cells when definitions are fitted: 1440 here and
  // 720 in the cell put the cell's left edge at 2160.
  STATUS tableBegin(WORD leftOffset = 0, WORD signature = SIG_CDTABLEBEGIN) {
    return write(HostImage(signature, CDTABLEBEGIN_SIZE).u16(CDTABLEBEGIN_V4HORIZSPACE, leftOffset));
  }
  // The column is taken as given, but the row is not: the writer counts rows itself and overwrites
  // this value. Margins are in the same unit as those of definition().
  STATUS cell(BYTE row, BYTE column, WORD left = 0, WORD right = 1440, BYTE flags = 0,
              WORD signature = SIG_CDTABLECELL) {
    return write(HostImage(signature, CDTABLECELL_SIZE)
                     .u8(CDTABLECELL_ROW, row)
                     .u8(CDTABLECELL_COLUMN, column)
                     .u16(CDTABLECELL_LEFTMARGIN, left)
                     .u16(CDTABLECELL_RIGHTMARGIN, right)
                     .u8(CDTABLECELL_FLAGS, flags)
                     .u8(CDTABLECELL_COLSPAN, 1));
  }
  STATUS tableEnd(WORD signature = SIG_CDTABLEEND) { return write(HostImage(signature, CDTABLEEND_SIZE)); }
  STATUS hotspot(WORD signature, WORD type) {
    return write(HostImage(signature, HOTSPOTBEGIN_SIZE).u16(HOTSPOTBEGIN_TYPE, type));
  }

  // The chain hangs on the item and not on out, so it can be looked at, saved or cleaned up
  // through the item.
  bodycontext_info* output() { return item->internal->records_being_written; }
  std::vector<WORD> chain() { return signatures(output()); }

  std::unique_ptr<cdoutput_info> out;
};

TEST_F(RecordWriterTest, RecordIsCopiedIntoAnOwnedNodeAndNumbered) {
  ASSERT_EQ(NOERROR, paragraph());
  // The odd length is the point: 8 bytes of fixed part and 3 characters make 11. The node keeps 11
  // as its length, but its data must have room for a twelfth byte, zeroed, so that the record can
  // be flushed at an even length.
  ASSERT_EQ(NOERROR, text("odd"));  // 11 bytes
  auto n = nodes(output());
  ASSERT_EQ(2u, n.size());
  EXPECT_EQ(1u, n[0]->record_number);
  EXPECT_EQ(2u, n[1]->record_number);
  EXPECT_EQ(11u, n[1]->length);
  EXPECT_EQ(0, n[1]->data[11]);
  EXPECT_EQ(RECORD_FLAG_ARENA_NODE | RECORD_FLAG_OWN_PIECE, n[1]->flags);
  EXPECT_EQ(n[1], output()->last_written);
  EXPECT_EQ(SIG_CDTEXT, cdoutput_previous_signature);
}

TEST_F(RecordWriterTest, WrittenRecordsLiveInTheChainsArenaAndGoOneByOneOrAllAtOnce) {
  for (const char* t : {"one", "two", "three"}) ASSERT_EQ(NOERROR, text(t));
  ASSERT_NE(nullptr, output()->arena);
  auto n = nodes(output());
  ASSERT_EQ(3u, n.size());
  // The middle record is dropped; the last one is given data of its own.
  n[0]->next = n[2];
  // Both neighbours are joined and the node's own links cleared before it is released; otherwise
  // the walk in nodes() would still run into it.
  n[2]->previous = n[0];
  n[1]->next = n[1]->previous = nullptr;
  ReleaseRecordNode(n[1]);
  // One byte more than the length, zeroed by the (), keeps the room for the padding byte that the
  // writer's own nodes have too.
  char* own = new char[n[2]->length + 1]();
  memcpy(own, n[2]->data, n[2]->length);
  n[2]->data = own;
  // With this flag the array belongs to the node, so the test must not delete it. It has to be set
  // together with the new pointer.
  n[2]->flags |= RECORD_FLAG_OWNS_DATA;
  auto now = nodes(output());
  ASSERT_EQ(2u, now.size());
  EXPECT_EQ("one", std::string(now[0]->data + CDTEXT_SIZE, now[0]->length - CDTEXT_SIZE));
  EXPECT_EQ("three", std::string(now[1]->data + CDTEXT_SIZE, now[1]->length - CDTEXT_SIZE));
  // The chain goes with its arena, the given data with it.
  EXPECT_EQ(NOERROR, CleanupBodyContext(session.get(), output()));
  EXPECT_EQ(nullptr, output()->arena);
  EXPECT_EQ(nullptr, output()->first_record);
}

/* Nodes of another chain handed over: the writer keeps each node it takes
 * (its bytes updated in place) rather than a copy, and the chain's memory
 * becomes the output's with the first node taken, whether the output has
 * an arena already (the second round) or not (the first). */
TEST_F(RecordWriterTest, HandedOverNodesAreTakenInPlaceWithTheirArena) {
  // Makes a node as another chain would hold it: the first call finds a null arena pointer and
  // gets an arena, the second one adds to it. The byte behind an odd record is zeroed because the
  // record is later handed over with its length rounded up, 12 for 11.
  auto nodeOf = [](record_arena** arena, const HostImage& image) {
    const std::vector<BYTE> r = hostRecord(image);
    record_storage* node = NewArenaNode(arena, (DWORD)r.size());
    memcpy(node->data, r.data(), r.size());
    if (r.size() & 1) node->data[r.size()] = 0;
    node->signature = image.signature();
    node->length = r.size();
    return node;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "the output has no arena yet" : "the output has an arena");
    // The second round goes on with the chain of the first, so the arena taken in round 0 is the
    // one the output has already.
    EXPECT_EQ(round == 0, output()->arena == nullptr);
    const size_t before = ArenaFootprint(output()->arena);
    record_arena* theirs = nullptr;
    record_storage* text = nodeOf(&theirs, HostImage(SIG_CDTEXT, CDTEXT_SIZE).append("odd"));
    record_storage* definition = nodeOf(&theirs, HostImage(SIG_CDPABDEFINITION, CDPABDEFINITION_SIZE));
    // Measured before the hand-over, since theirs is null afterwards and the sum could no longer
    // be checked.
    const size_t theirBytes = ArenaFootprint(theirs);

    bool taken = false;
    // The length given is 12 while the node still says 11; the writer stores the given length in
    // the node. The zero byte set in nodeOf is the one that becomes part of the record.
    ASSERT_EQ(NOERROR, CopyCDRecordNodeOver(text, 12, &theirs, out.get(), &taken));  // odd: flushed even
    EXPECT_TRUE(taken);
    EXPECT_EQ(nullptr, theirs) << "the memory went with the first node taken";
    EXPECT_EQ(before + theirBytes, ArenaFootprint(output()->arena));
    EXPECT_EQ(text, output()->last_written);
    EXPECT_EQ(12u, text->length);
    EXPECT_EQ(RECORD_FLAG_ARENA_NODE | RECORD_FLAG_OWN_PIECE, text->flags);
    // The counter is set in both rounds, so the definition without an id gets 6 + 1 = 7 each time,
    // whatever the round before left behind.
    out->pab_counter = 6;
    // Here theirs is null already, since the memory moved with the text node. The second node must
    // still be taken in place, without an arena to go with it.
    ASSERT_EQ(NOERROR, CopyCDRecordNodeOver(definition, CDPABDEFINITION_SIZE, &theirs, out.get(), &taken));
    EXPECT_TRUE(taken);
    EXPECT_EQ(definition, output()->last_written);
    EXPECT_EQ(7, qxp::getU16(definition->data, CDPABDEFINITION_PABID)) << "the writer's change is made in the node";

    // A record the writer drops (an empty text after an empty text) stays
    // the caller's, with its memory.
    ASSERT_EQ(NOERROR, this->text(""));
    // A separate arena shows whose memory it is after a drop: the pointer must still be set, and
    // the test then has to release it.
    record_arena* other = nullptr;
    record_storage* empty = nodeOf(&other, HostImage(SIG_CDTEXT, CDTEXT_SIZE));
    bool emptyTaken = true;
    EXPECT_EQ(NOERROR, CopyCDRecordNodeOver(empty, CDTEXT_SIZE, &other, out.get(), &emptyTaken));
    EXPECT_FALSE(emptyTaken);
    EXPECT_NE(nullptr, other);
    // The node goes before its arena, because it lies in the arena's memory.
    ReleaseRecordNode(empty);
    ReleaseArena(&other);

    auto n = nodes(output());
    // A round adds three nodes: the text, the definition and the one empty text that was kept. The
    // chain has 3 after round 0 and 6 after round 1, so the nodes are counted from its end.
    ASSERT_GE(n.size(), 3u);
    EXPECT_EQ(text, n[n.size() - 3]);
    EXPECT_EQ(definition, n[n.size() - 2]);
    EXPECT_EQ("odd", std::string(text->data + CDTEXT_SIZE, 3));
  }
  // The chain goes with every arena it took.
  EXPECT_EQ(NOERROR, CleanupBodyContext(session.get(), output()));
  EXPECT_EQ(nullptr, output()->arena);
}

// Four texts are written and three stay: the second "" follows an empty text and goes, while the
// last one follows "x" and is kept. A dropped record still returns NOERROR.
TEST_F(RecordWriterTest, SecondEmptyTextInARowIsDropped) {
  ASSERT_EQ(NOERROR, text(""));
  ASSERT_EQ(NOERROR, text(""));
  ASSERT_EQ(NOERROR, text("x"));
  ASSERT_EQ(NOERROR, text(""));
  EXPECT_EQ(std::vector<WORD>({SIG_CDTEXT, SIG_CDTEXT, SIG_CDTEXT}), chain());
}

// A reference with another one directly in front of it has no text to apply to, so the writer puts
// the new id into the existing node: 3 becomes 5 and the chain keeps one node.
TEST_F(RecordWriterTest, ReferenceRightAfterAReferenceReplacesItsId) {
  ASSERT_EQ(NOERROR, reference(3));
  ASSERT_EQ(NOERROR, reference(5));
  auto n = nodes(output());
  ASSERT_EQ(1u, n.size());
  EXPECT_EQ(5, qxp::getU16(n[0]->data, CDPABREFERENCE_PABID));
}

// The id 0 is not copied over the 3. The writer puts in the id of the last definition written, 4,
// and again no second reference node appears.
TEST_F(RecordWriterTest, AReferenceWithoutAnIdRightAfterAReferenceNamesTheLastDefinition) {
  ASSERT_EQ(NOERROR, definition(4));
  ASSERT_EQ(NOERROR, reference(3));
  ASSERT_EQ(NOERROR, reference(0));
  auto n = nodes(output());
  ASSERT_EQ(2u, n.size());
  EXPECT_EQ(4, qxp::getU16(n[1]->data, CDPABREFERENCE_PABID));
}

/* Which previous records call for a paragraph break in front of a table. */
TEST_F(RecordWriterTest, TableBeginGetsAParagraphBreakUnlessOneIsThere) {
  // The break is expected after text and after a definition, and not where a paragraph, an end
  // record or a pre-table begin stands directly in front.
  const struct {
    const char* name;
    HostImage before;
    bool breakWritten;
  } cases[] = {
      {"text", HostImage(SIG_CDTEXT, CDTEXT_SIZE).append("abc"), true},
      {"paragraph definition", HostImage(SIG_CDPABDEFINITION, CDPABDEFINITION_SIZE).u16(CDPABDEFINITION_PABID, 1),
       true},
      {"paragraph", HostImage(SIG_CDPARAGRAPH, CDPARAGRAPH_SIZE), false},
      {"end", HostImage(SIG_CDEND, CDBEGIN_SIZE).u16(CDBEGIN_SIGNATURE, SIG_CDHOTSPOTBEGIN), false},
      {"pre-table begin", HostImage(SIG_CDPRETABLEBEGIN, CDPRETABLEBEGIN_SIZE), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh note and writer for each case, as the chain, the table level and the previous
    // signature would otherwise carry over from the case before and decide the outcome.
    TearDown();
    SetUp();
    ASSERT_EQ(NOERROR, write(c.before));
    ASSERT_EQ(NOERROR, tableBegin());
    std::vector<WORD> expected = {c.before.signature()};
    if (c.breakWritten) expected.push_back(SIG_CDPARAGRAPH);
    expected.push_back(SIG_CDTABLEBEGIN);
    EXPECT_EQ(expected, chain());
    // Records passed in by the test leave the segment cursor where it was. What stands in the
    // segment at this point is the break the writer added itself: two bytes, the signature byte
    // 0x81 and the length 2.
    const DWORD written = (DWORD)(out->segment_cursor - out->segment_start);
    EXPECT_EQ(c.breakWritten ? 2u : 0u, written);
    if (c.breakWritten) {
      EXPECT_EQ(0x81, (BYTE)out->segment_start[0]);
      EXPECT_EQ(0x02, (BYTE)out->segment_start[1]);
    }
  }
}

TEST_F(RecordWriterTest, SavedItemCarriesTheParagraphBreakBeforeATable) {
  ASSERT_EQ(NOERROR, text("before"));
  ASSERT_EQ(NOERROR, tableBegin());
  ASSERT_EQ(NOERROR, cell(0, 0));
  ASSERT_EQ(NOERROR, text("in"));
  ASSERT_EQ(NOERROR, tableEnd());
  // The open segment has to be closed before the body items are saved to the note; the later tests
  // that save keep the same order.
  ASSERT_EQ(NOERROR, StoreBodyItem(out.get()));
  ASSERT_EQ(NOERROR, SaveBodyItems(output(), item));

  // load() builds a new context from the note's item, so this checks what was stored and not the
  // chain still in memory.
  std::vector<WORD> stored = signatures(load());
  EXPECT_EQ(
      std::vector<WORD>({SIG_CDTEXT, SIG_CDPARAGRAPH, SIG_CDTABLEBEGIN, SIG_CDTABLECELL, SIG_CDTEXT, SIG_CDTABLEEND}),
      stored);
}

/* Paragraph references, table begins and cells longer than their fixed part
 * keep their length in header and node; the saved item walks whole and the
 * text behind them is intact. */
TEST_F(RecordWriterTest, LongerStructureRecordsKeepTheirLengthAndTheTextBehindThem) {
  const struct {
    const char* name;
    WORD signature;
    DWORD fixed;
  } kinds[] = {{"paragraph reference", SIG_CDPABREFERENCE, CDPABREFERENCE_SIZE},
               {"table begin", SIG_CDTABLEBEGIN, CDTABLEBEGIN_SIZE},
               {"table cell", SIG_CDTABLECELL, CDTABLECELL_SIZE},
               {"nested table cell", SIG_CDNESTEDTABLECELL, CDTABLECELL_SIZE}};
  for (const auto& k : kinds) {
    // The extra lengths include an odd one: with 5 the node and header keep the odd length, and a
    // reader has to step over the padding byte to find the next record.
    for (DWORD extra : {0u, 2u, 4u, 5u}) {
      SCOPED_TRACE(std::string(k.name) + " +" + std::to_string(extra));
      TearDown();
      SetUp();
      HostImage longer(k.signature, k.fixed);
      if (k.signature == SIG_CDPABREFERENCE) longer.u16(CDPABREFERENCE_PABID, 1);
      if (k.signature != SIG_CDPABREFERENCE && k.signature != SIG_CDTABLEBEGIN) longer.u8(CDTABLECELL_COLSPAN, 1);
      // The appended bytes count up from 0xA0, so a byte lost, moved or zeroed behind the fixed
      // part shows up in the check below.
      for (DWORD i = 0; i < extra; ++i) longer.append(std::string(1, (char)(0xA0 + i)));

      // The leading paragraph keeps the writer from putting a break of its own in front of the
      // table begin, which would change the expected chain.
      std::vector<WORD> expected = {SIG_CDPARAGRAPH};
      ASSERT_EQ(NOERROR, paragraph());
      if (k.signature == SIG_CDPABREFERENCE) {
        ASSERT_EQ(NOERROR, definition(1));
        ASSERT_EQ(NOERROR, write(longer));
        expected.insert(expected.end(), {SIG_CDPABDEFINITION, SIG_CDPABREFERENCE});
      } else {
        if (k.signature == SIG_CDTABLEBEGIN) {
          ASSERT_EQ(NOERROR, write(longer));
          ASSERT_EQ(NOERROR, cell(0, 0));
        } else {
          ASSERT_EQ(NOERROR, tableBegin());
          ASSERT_EQ(NOERROR, write(longer));
        }
        ASSERT_EQ(NOERROR, text("in"));
        ASSERT_EQ(NOERROR, tableEnd());
        expected.insert(expected.end(), {SIG_CDTABLEBEGIN, SIG_CDTABLECELL, SIG_CDTEXT, SIG_CDTABLEEND});
      }
      ASSERT_EQ(NOERROR, text("after"));
      expected.push_back(SIG_CDTEXT);

      // Looked up by signature in the chain in memory, where a nested cell still has its own
      // signature.
      record_storage* node = nullptr;
      for (record_storage* n : nodes(output()))
        if (n->signature == k.signature) node = n;
      ASSERT_NE(nullptr, node);
      EXPECT_EQ(k.fixed + extra, node->length);
      EXPECT_EQ(k.fixed + extra, qxp::getU8(node->data, CD_BYTE_LENGTH));
      for (DWORD i = 0; i < extra; ++i) EXPECT_EQ(0xA0 + i, qxp::getU8(node->data, k.fixed + i));

      ASSERT_EQ(NOERROR, StoreBodyItem(out.get()));
      ASSERT_EQ(NOERROR, SaveBodyItems(output(), item));
      // The capture starts before load(), so a complaint about a record while the item is read
      // back makes the test fail.
      qxtest::LogCapture log;
      std::vector<WORD> stored = signatures(load());
      // Both kinds of cell are counted as one here, which lets the expected list above serve for
      // the nested cell as well.
      std::replace(stored.begin(), stored.end(), (WORD)SIG_CDNESTEDTABLECELL, (WORD)SIG_CDTABLECELL);
      EXPECT_EQ(expected, stored);
      EXPECT_TRUE(log.lines().empty());
      char text[64] = {};
      // A second reader that does not go through the session's loader: it can reach "after" only
      // if the record lengths lead it there.
      NSFItemConvertToText(note, "Body", text, sizeof text, ';');
      EXPECT_NE(nullptr, strstr(text, "after")) << text;
    }
  }
}

/* A 22-byte cell after an 18-byte table begin, then text: the item saved
 * holds both at their length and the text behind them. */
TEST_F(RecordWriterTest, LongerTableBeginAndCellTogetherKeepTheTextAfterThem) {
  ASSERT_EQ(NOERROR, paragraph());
  ASSERT_EQ(NOERROR, write(HostImage(SIG_CDTABLEBEGIN, CDTABLEBEGIN_SIZE + 4)));
  ASSERT_EQ(NOERROR, write(HostImage(SIG_CDTABLECELL, CDTABLECELL_SIZE + 4).u8(CDTABLECELL_COLSPAN, 1)));
  ASSERT_EQ(NOERROR, text("in the cell"));
  ASSERT_EQ(NOERROR, tableEnd());
  ASSERT_EQ(NOERROR, text("after the table"));
  ASSERT_EQ(NOERROR, StoreBodyItem(out.get()));
  ASSERT_EQ(NOERROR, SaveBodyItems(output(), item));

  auto values = itemValues("Body");
  ASSERT_EQ(1u, values.size());
  // The value starts with its type word; the records begin two bytes in, and a dump started at 0
  // would be out of step from the first record on.
  const std::string dump = qxcdkit::dumpRecords(values[0].data() + 2, values[0].size() - 2);
  EXPECT_EQ(std::string::npos, dump.find("damaged")) << dump;
  EXPECT_NE(std::string::npos, dump.find("CDTABLEBEGIN           00A3 B    18")) << dump;
  EXPECT_NE(std::string::npos, dump.find("CDTABLECELL            00A4 B    22")) << dump;
  char text[64] = {};
  NSFItemConvertToText(note, "Body", text, sizeof text, ';');
  EXPECT_NE(nullptr, strstr(text, "after the table")) << text;
}

/* Shorter ones cannot be framed: refused with 1027 before anything changes,
 * and the writer goes on as if they had not come. */
TEST_F(RecordWriterTest, ShorterStructureRecordsAreRefusedAndNothingIsAppended) {
  const struct {
    const char* name;
    WORD signature;
    DWORD fixed;
  } kinds[] = {{"paragraph reference", SIG_CDPABREFERENCE, CDPABREFERENCE_SIZE},
               {"table begin", SIG_CDTABLEBEGIN, CDTABLEBEGIN_SIZE},
               {"nested table begin", SIG_CDNESTEDTABLEBEGIN, CDTABLEBEGIN_SIZE},
               {"table cell", SIG_CDTABLECELL, CDTABLECELL_SIZE}};
  for (const auto& k : kinds) {
    // The bare header, then two bytes and one byte short. For the cell, whose fixed part is 18,
    // the last two are 16 and 17, so an even and an odd length are both refused.
    for (DWORD length : {(DWORD)CD_BSIG_SIZE, k.fixed - 2, k.fixed - 1}) {
      SCOPED_TRACE(std::string(k.name) + " of " + std::to_string(length));
      TearDown();
      SetUp();
      ASSERT_EQ(NOERROR, paragraph());
      // A cell needs an open table. Without one it would be refused with the same error code for
      // being outside a table, and the length check would not be tested.
      const bool cell = k.signature == SIG_CDTABLECELL;
      if (cell) {
        ASSERT_EQ(NOERROR, tableBegin());
      }
      // Chain size, table level and segment position are noted before the refused write; the three
      // must be the same after it.
      const size_t before = nodes(output()).size();
      const DWORD level = out->level;
      const DWORD written = (DWORD)(out->segment_cursor - out->segment_start);
      qxtest::LogCapture log;
      EXPECT_EQ(ERR_CD_STRUCTURE, write(HostImage(k.signature, length)));
      EXPECT_EQ(before, nodes(output()).size());
      EXPECT_EQ(level, out->level);
      EXPECT_EQ(written, (DWORD)(out->segment_cursor - out->segment_start));
      // ERR_CD_STRUCTURE is shared by several checks, so the logged length is what tells that this
      // one refused the record.
      EXPECT_TRUE(log.contains("has length " + std::to_string(length)));

      // The same records follow for all kinds. The expected chain has no second paragraph in front
      // of the table, which also shows that a refused record does not count as the previous one
      // when the need for a break is decided.
      if (!cell) {
        ASSERT_EQ(NOERROR, tableBegin());
      }
      ASSERT_EQ(NOERROR, this->cell(0, 0));
      ASSERT_EQ(NOERROR, text("in"));
      ASSERT_EQ(NOERROR, tableEnd());
      ASSERT_EQ(NOERROR, text("after"));
      ASSERT_EQ(NOERROR, StoreBodyItem(out.get()));
      ASSERT_EQ(NOERROR, SaveBodyItems(output(), item));
      EXPECT_EQ(std::vector<WORD>(
                    {SIG_CDPARAGRAPH, SIG_CDTABLEBEGIN, SIG_CDTABLECELL, SIG_CDTEXT, SIG_CDTABLEEND, SIG_CDTEXT}),
                signatures(load()));
    }
  }
}

/* A byte header holds at most 254: a longer record of these kinds cannot be
 * framed either. */
TEST_F(RecordWriterTest, StructureRecordBeyondAByteHeaderIsRefused) {
  ASSERT_EQ(NOERROR, paragraph());
  // 254 + 2 = 256 bytes, more than the length byte can express. The header is therefore written by
  // hand here instead of through hostRecord().
  std::vector<BYTE> r(CD_BYTE_LENGTH_MAX + 2, 0);
  r[CD_SIGNATURE] = (BYTE)SIG_CDTABLEBEGIN;
  r[CD_BYTE_LENGTH] = 0;
  EXPECT_EQ(ERR_CD_STRUCTURE,
            CopyCDUpdated(reinterpret_cast<const char*>(r.data()), SIG_CDTABLEBEGIN, (DWORD)r.size(), out.get()));
  // The refusal comes before the level is raised, so the writer does not believe it is inside a
  // table.
  EXPECT_EQ(0u, out->level);
  EXPECT_EQ(std::vector<WORD>({SIG_CDPARAGRAPH}), chain());
}

TEST_F(RecordWriterTest, CellOutsideATableFailsWithTheNotesUnid) {
  ASSERT_EQ(NOERROR, text("a"));
  qxtest::LogCapture log;
  EXPECT_EQ(ERR_CD_STRUCTURE, cell(0, 0));
  EXPECT_EQ(ENGERR_WRITER, out->error);
  ORIGINATORID oid{};
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  char expected[256];
  // The id is printed as four 32-bit words in hexadecimal, the higher word of each half first,
  // file part before note part.
  snprintf(expected, sizeof expected,
           "Quillonex Plenimar: Table cell outside of table. UNID %.8lX%.8lX%.8lX%.8lX.  Operation failed!",
           (unsigned long)oid.File.Innards[1], (unsigned long)oid.File.Innards[0], (unsigned long)oid.Note.Innards[1],
           (unsigned long)oid.Note.Innards[0]);
  EXPECT_STREQ(expected, session->message1);
  EXPECT_TRUE(log.contains(expected));
  EXPECT_EQ(1u, nodes(output()).size());

  // The same cell passes once defects are allowed and is appended. The error left in out by the
  // refused write does not stop the next one.
  allow_save_with_defects = 1;
  EXPECT_EQ(NOERROR, cell(0, 0));
  EXPECT_EQ(2u, nodes(output()).size());
}

TEST_F(RecordWriterTest, NineNestedTableBeginsStopAtLevelEight) {
  ASSERT_EQ(NOERROR, paragraph());
  for (int i = 0; i < 9; ++i) {
    // The ninth begin is accepted as well, but the level stays at 8: i = 7 gives 8, and i = 8
    // gives 8 again instead of 9.
    ASSERT_EQ(NOERROR, tableBegin(0, i ? SIG_CDNESTEDTABLEBEGIN : SIG_CDTABLEBEGIN)) << i;
    EXPECT_EQ((DWORD)std::min(i + 1, 8), out->level);
  }
}

TEST_F(RecordWriterTest, TableEndRightAfterItsBeginFails) {
  ASSERT_EQ(NOERROR, paragraph());
  ASSERT_EQ(NOERROR, tableBegin());
  // The refused end is not appended and the begin stays in the chain, so the table is still open
  // after this.
  EXPECT_EQ(ERR_CD_STRUCTURE, tableEnd());
  EXPECT_STREQ("TARVO: Table must contain at least one cell. Operation failed!", session->message1);
  EXPECT_EQ(ENGERR_WRITER, out->error);
  EXPECT_EQ(std::vector<WORD>({SIG_CDPARAGRAPH, SIG_CDTABLEBEGIN}), chain());
}

/* Structure checks that refuse a record, and that repairs let pass. */
TEST_F(RecordWriterTest, StructureChecksRefuseBrokenRichText) {
  const struct {
    const char* name;
    std::function<void(RecordWriterTest*)> setUp;
    HostImage record;
    const char* message;
  } cases[] = {
      {"end outside a table", [](RecordWriterTest*) {}, HostImage(SIG_CDTABLEEND, CDTABLEEND_SIZE),
       "TARVO: Table end outside of table.  Operation failed!"},
      {"text before the first cell", [](RecordWriterTest* t) { t->tableBegin(); },
       HostImage(SIG_CDTEXT, CDTEXT_SIZE).append("x"), "TARVO: Invalid table format.  Operation failed!"},
      {"layout region in a cell",
       [](RecordWriterTest* t) {
         t->tableBegin();
         t->cell(0, 0);
       },
       HostImage(SIG_CDLAYOUT, 8), "TARVO: Layout region cannot be inside table.  Operation failed!"},
      {"file hotspot in a file hotspot", [](RecordWriterTest* t) { t->hotspot(SIG_CDHOTSPOTBEGIN, 4); },
       HostImage(SIG_CDHOTSPOTBEGIN, HOTSPOTBEGIN_SIZE).u16(HOTSPOTBEGIN_TYPE, 4),
       "TARVO: Non-nestable file hotspot.  Operation failed!"},
      {"old-style file hotspot in a V4 one", [](RecordWriterTest* t) { t->hotspot(SIG_CDV4HOTSPOTBEGIN, 10); },
       HostImage(SIG_CDHOTSPOTBEGIN, HOTSPOTBEGIN_SIZE).u16(HOTSPOTBEGIN_TYPE, 4),
       "TARVO: Non-nestable file hotspot.  Operation failed!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs each case twice from a fresh state: with 0 the record must be refused with its message
    // and leave the chain alone, with 1 the same record must be appended.
    for (DWORD defects : {0u, 1u}) {
      TearDown();
      SetUp();
      ASSERT_EQ(NOERROR, paragraph());
      c.setUp(this);
      // Counted after the case's own set-up records, so that the difference is down to the tested
      // record.
      const size_t before = nodes(output()).size();
      // Must come after SetUp(), which resets the switch to 0. Setting it after the case's set-up
      // also keeps those records under the strict checks.
      allow_save_with_defects = defects;
      if (defects) {
        EXPECT_EQ(NOERROR, write(c.record));
        EXPECT_EQ(before + 1, nodes(output()).size());
      } else {
        EXPECT_EQ(ERR_CD_STRUCTURE, write(c.record));
        EXPECT_STREQ(c.message, session->message1);
        EXPECT_EQ(before, nodes(output()).size());
      }
    }
  }
}

// The nesting rule is one-sided: a V4 file hotspot may open inside an old-style one, while the
// reverse is refused by the checks above. The last begin would be refused too if either hotspot
// were still open.
TEST_F(RecordWriterTest, V4FileHotspotMayHoldAnOldStyleOne) {
  ASSERT_EQ(NOERROR, hotspot(SIG_CDHOTSPOTBEGIN, 4));
  EXPECT_EQ(NOERROR, hotspot(SIG_CDV4HOTSPOTBEGIN, 4));
  ASSERT_EQ(NOERROR, write(HostImage(SIG_CDV4HOTSPOTEND, 2)));
  EXPECT_EQ(NOERROR, hotspot(SIG_CDHOTSPOTBEGIN, 4));  // the end closed both
}

// Follows one definition outside a table, numbered 6 + 1 = 7, and one inside a cell. The cell's
// left edge is 1440 + 720 = 2160, so the left margin 100 has to rise to at least that; the right
// margin 9000 has to come down to 4320 - 1440 = 2880 or less.
TEST_F(RecordWriterTest, DefinitionWithoutIdGetsTheNextAndFitsItsCell) {
  out->pab_counter = 6;
  ASSERT_EQ(NOERROR, definition(0));
  EXPECT_EQ(7, qxp::getU16(output()->last_written->data, CDPABDEFINITION_PABID));
  EXPECT_EQ(7, out->pab_counter);

  ASSERT_EQ(NOERROR, tableBegin(1440));
  ASSERT_EQ(NOERROR, cell(0, 0, 720, 4320));
  ASSERT_EQ(NOERROR, definition(0, 100, 9000));
  const char* d = output()->last_written->data;
  EXPECT_EQ(8, qxp::getU16(d, CDPABDEFINITION_PABID));
  EXPECT_GE(qxp::getU16(d, CDPABDEFINITION_LEFTMARGIN), 2160);
  EXPECT_GE(qxp::getU16(d, CDPABDEFINITION_FIRSTLINELEFT), 2160);
  EXPECT_LE(qxp::getU16(d, CDPABDEFINITION_RIGHTMARGIN), 4320 - 1440);
  EXPECT_EQ(0x0184, qxp::getU16(d, CDPABDEFINITION_FLAGS) & 0x0184);
  // The first definition of a first-row cell is kept for its column.
  EXPECT_EQ(8, qxp::getU16(out->column_slots[1][0], CDPABDEFINITION_PABID));
  EXPECT_EQ(2160, qxp::getU16(out->column_slots[1][0], CDPABDEFINITION_LEFTMARGIN));
}

TEST_F(RecordWriterTest, CellsBeyondSixtyFourColumnsWriteNoSlot) {
  // A fill value that a stored definition would disturb. The slots are compared as a whole at the
  // end, because a column beyond the limit would land in another level's slots: column 64 of level
  // 1 is where column 0 of level 2 lies.
  BYTE pattern[QX_WRITER_LEVELS][QX_WRITER_COLUMNS][QX_PABDEF_HOST_SIZE];
  memset(pattern, 0xA5, sizeof pattern);
  memcpy(out->column_slots, pattern, sizeof pattern);
  ASSERT_EQ(NOERROR, paragraph());
  ASSERT_EQ(NOERROR, tableBegin());
  // Puts the pattern back for level 1 after the table begin, so that the comparison judges just
  // the cells and definitions that follow.
  memcpy(out->column_slots[1], pattern[1], sizeof pattern[1]);
  // 64 is the first column without a slot, as slots run from 0 to 63, and 255 is the largest a
  // cell record can hold. The column is still recorded in out, only no definition is kept for it.
  for (BYTE column : {64, 100, 255}) {
    ASSERT_EQ(NOERROR, cell(0, column, 720, 1440)) << (int)column;
    ASSERT_EQ(NOERROR, definition(0)) << (int)column;
  }
  EXPECT_EQ(0, memcmp(pattern, out->column_slots, sizeof pattern));
  EXPECT_EQ(255, out->column[1]);
}

TEST_F(RecordWriterTest, RowsCountFromTheCellsOfColumnZero) {
  ASSERT_EQ(NOERROR, paragraph());
  ASSERT_EQ(NOERROR, tableBegin());
  const BYTE columns[] = {0, 1, 0, 1, 0};
  // The row 9 in the records is ignored. A cell of column 0 starts a new row, so the columns 0, 1,
  // 0, 1, 0 give the rows 0, 0, 1, 1, 2.
  for (BYTE column : columns) ASSERT_EQ(NOERROR, cell(9, column));
  std::vector<BYTE> rows;
  for (record_storage* n : nodes(output()))
    if (n->signature == SIG_CDTABLECELL) rows.push_back((BYTE)n->data[CDTABLECELL_ROW]);
  EXPECT_EQ(std::vector<BYTE>({0, 0, 1, 1, 2}), rows);
  ASSERT_EQ(NOERROR, tableEnd());
  EXPECT_EQ(0u, out->level);
  // The flag lasts for one record: the table end sets it and the paragraph behind it clears it.
  EXPECT_EQ(1u, out->table_ended);
  ASSERT_EQ(NOERROR, paragraph());
  EXPECT_EQ(0u, out->table_ended);
}

TEST_F(RecordWriterTest, SetAsideDefinitionComesBackWithItsReference) {
  BYTE kept[QX_PABDEF_HOST_SIZE] = {};
  std::vector<BYTE> def =
      hostRecord(HostImage(SIG_CDPABDEFINITION, CDPABDEFINITION_SIZE).u16(CDPABDEFINITION_PABID, 7));
  memcpy(kept, def.data(), def.size());
  // Taken from the session's allocator because the copy is handed to the session's list; the test
  // does not free it afterwards.
  void* copy = OmbryAllocatePtr(session.get(), __LINE__, "test", QX_PABDEF_HOST_SIZE, TRUE);
  memcpy(copy, kept, sizeof kept);
  session->internal->saved_records[0] = copy;
  session->internal->saved_record_count = 1;

  ASSERT_EQ(NOERROR, text("x"));
  ASSERT_EQ(NOERROR, reference(7));
  // The reference to 7 finds the definition set aside under that id, and the writer puts it into
  // the chain ahead of the reference and empties the list.
  EXPECT_EQ(std::vector<WORD>({SIG_CDTEXT, SIG_CDPABDEFINITION, SIG_CDPABREFERENCE}), chain());
  EXPECT_EQ(0u, session->internal->saved_record_count);
  // As with the paragraph break, the segment holds the record the writer added itself, so the
  // cursor has moved by one definition and not by the text or the reference.
  EXPECT_EQ((DWORD)CDPABDEFINITION_SIZE, (DWORD)(out->segment_cursor - out->segment_start));
}

TEST_F(RecordWriterTest, NewDefinitionDropsTheSetAsideOneOfItsId) {
  // The id 4 is there twice, at both ends of the list. Both must go, and 9 has to move from slot 1
  // to slot 0 with the slot behind it cleared.
  for (WORD id : {4, 9, 4}) {
    void* copy = OmbryAllocatePtr(session.get(), __LINE__, "test", QX_PABDEF_HOST_SIZE, TRUE);
    qxp::putU16(copy, CDPABDEFINITION_PABID, id);
    session->internal->saved_records[session->internal->saved_record_count++] = copy;
  }
  ASSERT_EQ(NOERROR, definition(4));
  ASSERT_EQ(1u, session->internal->saved_record_count);
  EXPECT_EQ(9, qxp::getU16(session->internal->saved_records[0], CDPABDEFINITION_PABID));
  EXPECT_EQ(nullptr, session->internal->saved_records[1]);
}

TEST_F(RecordWriterTest, MarkingSwitchesFlagTheNodes) {
  ASSERT_EQ(NOERROR, text("a"));
  session->internal->engine_switch = 1;
  ASSERT_EQ(NOERROR, text("b"));
  // Switched off before the reference is written, so that the reference carries no mark. The
  // reference flags the nodes already in the chain, "a" and "b", and not itself.
  session->internal->engine_switch = 0;
  out->mark_on_reference = 1;
  ASSERT_EQ(NOERROR, reference(2));
  auto n = nodes(output());
  ASSERT_EQ(3u, n.size());
  EXPECT_EQ(RECORD_FLAG_ARENA_NODE | RECORD_FLAG_OWN_PIECE | RECORD_FLAG_BEFORE_REFERENCE, n[0]->flags);
  EXPECT_EQ(RECORD_FLAG_ARENA_NODE | RECORD_FLAG_OWN_PIECE | RECORD_FLAG_MARKED | RECORD_FLAG_BEFORE_REFERENCE,
            n[1]->flags);
  EXPECT_EQ(RECORD_FLAG_ARENA_NODE | RECORD_FLAG_OWN_PIECE, n[2]->flags);
}

TEST_F(RecordWriterTest, LargeRecordRollsOverIntoANewSegment) {
  ASSERT_EQ(NOERROR, text("first"));
  HostImage big(SIG_CDTEXT, CDTEXT_SIZE);
  // The big text does not go into the segment begun by "first". It opens a second one and stays a
  // single node, so record 1 bounds the first segment and record 2 the second.
  big.append(std::string(48000, 'b'));
  ASSERT_EQ(NOERROR, write(big));
  ASSERT_EQ(NOERROR, StoreBodyItem(out.get()));
  auto segments = bodyItems(output());
  ASSERT_EQ(2u, segments.size());
  EXPECT_EQ(1, segments[1]->index);
  EXPECT_EQ(1u, segments[0]->last_record);
  EXPECT_EQ(2u, segments[1]->first_record);
  EXPECT_EQ(2u, segments[1]->last_record);
  EXPECT_EQ(2u, nodes(output()).size());
}

// Two separate drop rules. The large paragraph record is dropped until the loading option is set
// to 0; with design_element_kind at 1, text, references, definitions, begin records and text
// effects are dropped while a paragraph still passes. The writes return NOERROR either way.
TEST_F(RecordWriterTest, ImageResourceAndLoadingOptionDropTheirRecords) {
  ASSERT_EQ(NOERROR, write(HostImage(SIG_CDLARGEPARAGRAPH, 8)));
  EXPECT_TRUE(chain().empty());
  item->internal->record_loading_option = 0;
  ASSERT_EQ(NOERROR, write(HostImage(SIG_CDLARGEPARAGRAPH, 8)));
  EXPECT_EQ(1u, chain().size());

  item->internal->design_element_kind = 1;
  ASSERT_EQ(NOERROR, text("dropped"));
  ASSERT_EQ(NOERROR, reference(1));
  ASSERT_EQ(NOERROR, definition(1));
  ASSERT_EQ(NOERROR, write(HostImage(SIG_CDBEGIN, CDBEGIN_SIZE).u16(CDBEGIN_SIGNATURE, SIG_CDTEXT)));
  ASSERT_EQ(NOERROR, write(HostImage(SIG_CDTEXTEFFECT, 8)));
  EXPECT_EQ(1u, chain().size());
  ASSERT_EQ(NOERROR, paragraph());
  EXPECT_EQ(2u, chain().size());
}

TEST_F(RecordWriterTest, TextNeverMerges) {
  item->AutoMergeText = 1;
  ASSERT_EQ(NOERROR, text("one"));
  EXPECT_EQ(0, item->AutoMergeText);
  // The first write has cleared the switch, so it is set again: the second text is the one that
  // has a text in front of it to merge with.
  item->AutoMergeText = 1;
  ASSERT_EQ(NOERROR, text("two"));
  EXPECT_EQ(2u, chain().size());
}

// The begin record for text opens the colour group. An empty text inside it sets the pending flag,
// and the matching end record closes the group and moves the text state on.
TEST_F(RecordWriterTest, EmptyTextInsideAColourGroupSetsThePendingTextFlag) {
  ASSERT_EQ(NOERROR, write(HostImage(SIG_CDBEGIN, CDBEGIN_SIZE).u16(CDBEGIN_SIGNATURE, SIG_CDTEXT)));
  ASSERT_EQ(NOERROR, text(""));
  EXPECT_EQ(1u, item->internal->pending_text);
  EXPECT_EQ(QX_TEXT_STATE_EMPTY, out->text_state);
  ASSERT_EQ(NOERROR, write(HostImage(SIG_CDEND, CDBEGIN_SIZE).u16(CDBEGIN_SIGNATURE, SIG_CDTEXT)));
  EXPECT_EQ(QX_TEXT_STATE_GROUP_END, out->text_state);
  EXPECT_EQ(0u, out->color_group_open);
}

TEST_F(RecordWriterTest, BorderMergingTakesTheTopFromTheCellAbove) {
  out->border_merging = 1;
  ASSERT_EQ(NOERROR, paragraph());
  ASSERT_EQ(NOERROR, tableBegin());
  // Row 0: bottom style 2 (bits 6-7 of the border byte).
  ASSERT_EQ(NOERROR, write(HostImage(SIG_CDTABLECELL, CDTABLECELL_SIZE).u8(CDTABLECELL_BORDER, 0x80)));
  // Row 1: top style 1, left 1.
  ASSERT_EQ(NOERROR, write(HostImage(SIG_CDTABLECELL, CDTABLECELL_SIZE).u8(CDTABLECELL_BORDER, 0x11)));
  // The second cell counts as row 1 because both are in column 0. Its 0x11 has top 1 in bits 4-5
  // and left 1 in bits 0-1; the top takes the 2 from the bottom of the cell above and the left
  // stays, which gives 0x21.
  EXPECT_EQ(0x21, (BYTE)output()->last_written->data[CDTABLECELL_BORDER]);
}

TEST_F(RecordWriterTest, RedirectHandsRecordsToTheImportChain) {
  htmlimport_info import{};
  out->redirect = &import;
  ASSERT_EQ(NOERROR, text("a"));
  ASSERT_EQ(NOERROR, tableEnd());  // no structure checks on this path
  ASSERT_EQ(NOERROR, text("c"));
  EXPECT_EQ(nullptr, output()->first_record);
  ASSERT_NE(nullptr, import.first_record);
  // With no insertion point set, the three records are appended in order, so the third node is the
  // last.
  EXPECT_EQ(import.first_record->next->next, import.last_record);
  import.insert_after = import.first_record;
  // With an insertion point the record goes in behind it, and the point moves on to the new node,
  // so that a run of inserted records keeps its order.
  ASSERT_EQ(NOERROR, paragraph());
  EXPECT_EQ(SIG_CDPARAGRAPH, import.first_record->next->signature);
  EXPECT_EQ(import.first_record->next, import.insert_after);
  EXPECT_EQ(RECORD_FLAG_ARENA_NODE | RECORD_FLAG_OWN_PIECE, import.first_record->next->flags);
  // 8 bytes of fixed part and one character make 9, and the zeroed byte behind it is there on this
  // path as well.
  EXPECT_EQ(9u, import.first_record->length);
  EXPECT_EQ(0, import.first_record->data[9]);
  // These nodes are not in the item's chain, so the test releases them itself. The next pointer is
  // read before the node goes.
  for (record_storage* n = import.first_record; n != nullptr;) {
    record_storage* next = n->next;
    ReleaseRecordNode(n);
    n = next;
  }
}

TEST_F(RecordWriterTest, MissingWriterStateIsRefused) {
  // A complete two-byte paragraph record, so that the missing argument is the one thing wrong in
  // the calls below.
  const char r[2] = {(char)0x81, 2};
  EXPECT_EQ(ERR_BAD_ARGUMENT, CopyCDUpdated(r, SIG_CDPARAGRAPH, 2, nullptr));
  EXPECT_EQ(ERR_BAD_ARGUMENT, CopyCDUpdated(nullptr, SIG_CDPARAGRAPH, 2, out.get()));
  out->item = nullptr;
  EXPECT_EQ(ERR_BAD_ARGUMENT, CopyCDUpdated(r, SIG_CDPARAGRAPH, 2, out.get()));
}

}  // namespace

}  // namespace session_record_writer_test
