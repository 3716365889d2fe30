/*
 * Tests of the record chain: loading items of a note (rich text in segments,
 * other types, MIME parts), the extra blocks, damaged records, saving back
 * within the item size limit, the real items of the fixtures, and release.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "engine/session/import_output.h"
#include "engine/session/output_stream.h"
#include "html/cleaner/markweave.h"
#include "platform/standin/nls.h"
#include "platform/standin/ods.h"
#include "record_fixture.h"
#include "support/fixture_files.h"

namespace session_record_chain_test {

namespace {

using qxcdkit::HostImage;
using qxcdkit::RecordBuilder;
using qxrecords::RecordFixture;

// The derived class gives these tests a suite name of their own. The note, item and session and
// the helpers load, nodes, bodyItems, itemValues and releaseLoaded come from the shared fixture.
class RecordChainTest : public RecordFixture {};

// A node's length counts the CDTEXT header but not the pad byte, so the text is what remains after
// CDTEXT_SIZE: a record of 11 bytes with its 8-byte header gives 3 characters. The node must be a
// text record at least that long, or the subtraction wraps.
std::string textOf(const record_storage* node) {
  return std::string(node->data + CDTEXT_SIZE, node->length - CDTEXT_SIZE);
}

// A note without the item is not an error: the load returns a context with no records and no body
// items, and loading into that context again also reports success. Callers therefore have to look
// at first_record rather than at a null context.
TEST_F(RecordChainTest, NoteWithoutTheItemGivesAnEmptyContext) {
  bodycontext_info* context = load();
  ASSERT_NE(nullptr, context);
  EXPECT_EQ(nullptr, context->first_record);
  EXPECT_EQ(nullptr, context->first_bodyitem);
  EXPECT_EQ(NOERROR, StoreBodyRecords(item, 0, 0, 0, 0, context));
}

TEST_F(RecordChainTest, MissingNameOrNoteGivesNoContext) {
  // An empty item name, a null item, and an item that is bound to no note while the note handle is
  // 0 each give null instead of an empty context. This is how a bad call differs from a note that
  // merely lacks the item.
  EXPECT_EQ(nullptr, StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, note, ""));
  EXPECT_EQ(nullptr, StoreItemsAndRecords(nullptr, 0, 0, nullptr, 0, 0, note, "Body"));
  OmbryRTItem unbound(session.get());
  EXPECT_EQ(nullptr, StoreItemsAndRecords(&unbound, 0, 0, nullptr, 0, 0, 0, "Body"));
}

// An item that is not rich text is turned into text and wrapped in one made-up CDTEXT record, so
// code that walks the chain needs no special case for numbers.
TEST_F(RecordChainTest, NumberItemLoadsAsOneTextRecord) {
  NUMBER n = 42;
  ASSERT_EQ(NOERROR, NSFItemSetNumber(note, "Body", &n));
  bodycontext_info* context = load();
  auto chain = nodes(context);
  ASSERT_EQ(1u, chain.size());
  EXPECT_EQ(SIG_CDTEXT, chain[0]->signature);
  EXPECT_EQ(1u, chain[0]->record_number);
  EXPECT_EQ("42", textOf(chain[0]));
  // The length is held twice, in the node and in the record's own header, and both have to agree
  // for a record the load builds itself.
  EXPECT_EQ(chain[0]->length, (DWORD)qxp::getU16(chain[0]->data, CD_WORD_LENGTH));
  // A made-up record has no stored font, so its four font bytes come from the item's CDTEXT
  // template.
  EXPECT_EQ(0, memcmp(chain[0]->data + CDTEXT_FONTID, item->internal->cdtext_template + CDTEXT_FONTID, 4));
  auto segments = bodyItems(context);
  ASSERT_EQ(1u, segments.size());
  EXPECT_EQ(1u, segments[0]->first_record);
  EXPECT_EQ(1u, segments[0]->last_record);
}

// Every append makes a separate item of the same name, and each becomes one body item. Record
// numbers do not restart at a segment's start, so a number alone identifies a record in the whole
// chain.
TEST_F(RecordChainTest, ThreeSegmentsGiveBodyItemsWhoseRecordNumbersRunOn) {
  RecordBuilder b;
  b.pabDefinition({}).paragraph().text("one");
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  b.clear();
  b.paragraph().text("two").text("more");
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  b.clear();
  b.paragraph().text("three");
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));

  bodycontext_info* context = load();
  auto chain = nodes(context);
  ASSERT_EQ(8u, chain.size());
  for (size_t i = 0; i < chain.size(); ++i) EXPECT_EQ(i + 1, chain[i]->record_number);
  auto segments = bodyItems(context);
  ASSERT_EQ(3u, segments.size());
  // First and last record of each segment, both inclusive and counted from 1. The segments hold 3,
  // 3 and 2 records, which gives 1 to 3, 4 to 6 and 7 to 8.
  const DWORD expected[3][2] = {{1, 3}, {4, 6}, {7, 8}};
  for (int i = 0; i < 3; ++i) {
    // Segment indexes count from 0, unlike record numbers, which count from 1.
    EXPECT_EQ(i, segments[i]->index);
    EXPECT_EQ(expected[i][0], segments[i]->first_record) << i;
    EXPECT_EQ(expected[i][1], segments[i]->last_record) << i;
  }
  EXPECT_EQ("two", textOf(chain[4]));
  EXPECT_EQ(chain[3], GetPreviousCDRecord(context, chain[4]));
}

TEST_F(RecordChainTest, OddRecordIsPaddedOnLoadAndWrittenBackWithAZeroPad) {
  RecordBuilder b;
  b.text("odd").paragraph();  // CDTEXT of 11 bytes, then its pad
  std::vector<BYTE> bytes = b.bytes();
  // The text record fills bytes 0 to 10, an 8-byte header and three letters, so byte 11 is its pad
  // and the paragraph begins at byte 12.
  bytes[11] = 0xEE;  // a pad byte that is not zero
  RecordBuilder damaged;
  damaged.bytesAsIs(bytes);
  ASSERT_EQ(NOERROR, damaged.appendToNote(note, "Body"));

  bodycontext_info* context = load();
  auto chain = nodes(context);
  ASSERT_EQ(2u, chain.size());
  EXPECT_EQ(11u, chain[0]->length);
  // The stored pad was 0xEE, but the byte behind an odd record reads as zero once loaded. The
  // length stays 11, because the pad is never counted in it.
  EXPECT_EQ(0, chain[0]->data[11]);
  EXPECT_EQ(SIG_CDPARAGRAPH, chain[1]->signature);

  ASSERT_EQ(NOERROR, NSFItemDelete(note, "Body", 4));
  ASSERT_EQ(NOERROR, SaveBodyItems(context, item));
  auto values = itemValues("Body");
  ASSERT_EQ(1u, values.size());
  // The expected value comes from the builder that was not damaged, so the save has to put a zero
  // where the stored item held 0xEE.
  std::vector<BYTE> expected = b.itemValue();
  EXPECT_EQ(expected, values[0]);
  // The first 2 bytes of an item value are its type word, so byte 11 of the records is byte 13 of
  // the value.
  EXPECT_EQ(0, values[0][2 + 11]);
}

// Each text is 8 + 992 = 1000 bytes, an even length without a pad, so the 60 records are exactly
// 60000 bytes and do not fit into one saved item.
TEST_F(RecordChainTest, SixtyThousandBytesOfRecordsSaveAsTwoItems) {
  RecordBuilder b;
  const std::string run(992, 'x');
  for (int i = 0; i < 60; ++i) b.text(run);  // 60 x 1000 bytes
  ASSERT_EQ(60000u, b.bytes().size());
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  bodycontext_info* context = load();
  ASSERT_EQ(60u, nodes(context).size());

  ASSERT_EQ(NOERROR, NSFItemDelete(note, "Body", 4));
  ASSERT_EQ(NOERROR, SaveBodyItems(context, item));
  auto values = itemValues("Body");
  ASSERT_EQ(2u, values.size());
  EXPECT_LE(values[0].size(), (size_t)QX_SAVE_ITEM_LIMIT);
  // The 4 extra bytes are the two type words, one in front of each item's records.
  EXPECT_EQ(60000u + 4, values[0].size() + values[1].size());
  // Without their type words the two values, joined in order, have to equal the original bytes.
  // Nothing may be lost, doubled or added where the save splits the chain.
  std::vector<BYTE> joined(values[0].begin() + 2, values[0].end());
  joined.insert(joined.end(), values[1].begin() + 2, values[1].end());
  EXPECT_EQ(b.bytes(), joined);
}

// An inner table sits between two cells of an outer one. The load has to set the outer table aside
// when the inner one begins and take it up again when the inner one ends, or the second outer cell
// would be tied to the wrong table.
TEST_F(RecordChainTest, NestedTableLoadsWithItsOwnCountsAndCells) {
  RecordBuilder b;
  b.preTableBegin(1, 2).tableBegin().tableCell(0, 0).text("a");
  b.tableBegin(0, 0, SIG_CDNESTEDTABLEBEGIN)
      .tableCell(0, 0, 0, 1440, SIG_CDNESTEDTABLECELL)
      .tableCell(1, 2, 0, 1440, SIG_CDNESTEDTABLECELL)
      .tableCell(2, 1, 0, 1440, SIG_CDNESTEDTABLECELL)
      .tableEnd(SIG_CDNESTEDTABLEEND);
  b.tableCell(0, 1).text("b").tableEnd();
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));

  auto chain = nodes(load());
  // In chain order: 0 is the pretable record, 1 the outer begin, 2 its first cell, 3 a text, 4 the
  // inner begin, 5 to 7 the inner cells, 8 the inner end, 9 the second outer cell, 10 a text and
  // 11 the outer end.
  ASSERT_EQ(12u, chain.size());
  record_storage* pretable = chain[0];
  record_storage* outer = chain[1];
  record_storage* inner = chain[4];
  ASSERT_EQ(SIG_CDTABLEBEGIN, outer->signature);
  ASSERT_EQ(SIG_CDNESTEDTABLEBEGIN, inner->signature);
  auto* outerCounts = static_cast<recordextra_table*>(RecordExtra(outer));
  auto* innerCounts = static_cast<recordextra_table*>(RecordExtra(inner));
  ASSERT_NE(nullptr, outerCounts);
  ASSERT_NE(nullptr, innerCounts);
  EXPECT_EQ(1, outerCounts->rows);
  EXPECT_EQ(2, outerCounts->columns);
  // The inner cells sit at (0,0), (1,2) and (2,1). The highest row and the highest column are both
  // 2, counted from 0, so the table is 3 by 3 although it has three cells and none of them at
  // (2,2).
  EXPECT_EQ(3, innerCounts->rows);
  EXPECT_EQ(3, innerCounts->columns);

  for (int i : {5, 6, 7}) {
    auto* cell = static_cast<recordextra_cell*>(RecordExtra(chain[i]));
    ASSERT_NE(nullptr, cell) << i;
    EXPECT_EQ(inner, cell->table_begin) << i;
    // The pretable record belongs to the outer table. An inner table without one of its own must
    // not inherit it.
    EXPECT_EQ(nullptr, cell->pretable) << i;
  }
  // Node 9 comes after the inner table's end and still has to name the outer begin and the outer
  // pretable record, just as node 2 does.
  for (int i : {2, 9}) {
    auto* cell = static_cast<recordextra_cell*>(RecordExtra(chain[i]));
    ASSERT_NE(nullptr, cell) << i;
    EXPECT_EQ(outer, cell->table_begin) << i;
    EXPECT_EQ(pretable, cell->pretable) << i;
  }
}

// A nested-table cell with no table around it has no begin record to point to. It stays in the
// chain, but as an ordinary cell without an extra block, so a walker that finds no block on a cell
// must be ready for that.
TEST_F(RecordChainTest, CellOutsideATableIsKeptAsAPlainCell) {
  RecordBuilder b;
  b.text("x").tableCell(0, 0, 0, 1440, SIG_CDNESTEDTABLECELL).text("y");
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  bodycontext_info* context = load();
  auto chain = nodes(context);
  ASSERT_EQ(3u, chain.size());
  EXPECT_EQ(SIG_CDTABLECELL, chain[1]->signature);
  // The change is made in the record's bytes as well as in the node's signature. If the two
  // disagreed, the save would write a type other than the one the chain shows.
  EXPECT_EQ((BYTE)SIG_CDTABLECELL, (BYTE)chain[1]->data[0]);
  EXPECT_EQ(nullptr, RecordExtra(chain[1]));
  ASSERT_EQ(NOERROR, NSFItemDelete(note, "Body", 4));
  EXPECT_EQ(NOERROR, SaveBodyItems(context, item));  // the node stays writable
}

/* A segment that ends in damage keeps the records before it and logs; a save
 * that would drop the bytes after the damage is refused. */
struct DamageCase {
  const char* name;
  std::vector<BYTE> tail;  // canonical bytes behind two good records
  // A part of the log line the load must write. The number after # counts from 0 within these
  // damage messages, so the third record appears as #2.
  const char* line;
};

// Each tail breaks the framing in another way. The load cannot tell where the next record would
// begin, so it gives up the rest of that segment, while the next segment is a separate item and
// still loads.
TEST_F(RecordChainTest, DamagedRecordEndsItsSegmentAndKeepsTheRecordsBefore) {
  std::vector<BYTE> huge(65000, 0);
  huge[0] = 0x01;  // word header 0xFF01, length 65000: cannot be converted
  huge[1] = 0xFF;
  qxp::putU16(huge.data(), 2, 65000);
  // Lengths are stored low byte first: F4 01 is 0x01F4 = 500, far more than the 6 bytes there, and
  // 70 11 01 00 is 0x00011170 = 70000. A length of 3 does not even cover a 4-byte header, and in
  // the last case 4 bytes remain where a long header needs 6.
  const std::vector<DamageCase> cases = {
      {"longer than the segment", {0x85, 0xFF, 0xF4, 0x01, 1, 2}, "Corrupt rich text record #2 of length 500"},
      {"long header past 64K",
       {0x99, 0x00, 0x70, 0x11, 0x01, 0x00, 0, 0},
       "Corrupt rich text record #2 of length 70000"},
      {"length within 64383..65405", huge, "Corrupt rich text record #2 of length 65000"},
      {"length below its header", {0x85, 0xFF, 0x03, 0x00}, "Invalid rich text record #2 of length 3"},
      {"header cut by the end", {0x99, 0x00, 0x10, 0x00}, "Corrupt rich text record #2 of length 4"},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is ignored on purpose: in the first round the note has no such item yet, and in
    // later ones this removes what the round before left.
    NSFItemDelete(note, "Body", 4);
    RecordBuilder b;
    b.text("first").paragraph().bytesAsIs(c.tail);
    ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
    RecordBuilder second;
    second.text("next segment");
    ASSERT_EQ(NOERROR, second.appendToNote(note, "Body"));

    qxtest::LogCapture log;
    bodycontext_info* context = load();
    auto chain = nodes(context);
    // Two good records from the first segment and one from the second; the damaged record gets no
    // node.
    ASSERT_EQ(3u, chain.size());
    EXPECT_EQ("first", textOf(chain[0]));
    EXPECT_EQ("next segment", textOf(chain[2]));
    EXPECT_TRUE(log.contains(c.line)) << (log.lines().empty() ? "" : log.lines()[0]);
    EXPECT_TRUE(log.contains("in NoteID="));
    EXPECT_TRUE(log.contains("[INF} Subject='Chain test'"));
    // The damaged record is the third, where the tail starts.
    DWORD record = 0, offset = 0;
    EXPECT_TRUE(ChainDamage(context, &record, &offset));
    // ChainDamage counts records from 1, so it says 3 where the log line says #2.
    EXPECT_EQ(3u, record);
    // The offset counts record bytes without the type word. The text \"first\" takes 8 + 5 bytes
    // and a pad, 14 in all, and the paragraph 2, so the damage begins at 16 in every case.
    EXPECT_EQ(b.itemValue().size() - 2 - c.tail.size(), offset);

    // Saving would drop what follows the damage: refused, the item untouched.
    const auto stored = itemValues("Body");
    // The item has not been deleted at this point, so the refusal has to come before anything is
    // written to the note. The comparison that follows would show a second item as well as a
    // changed one.
    EXPECT_EQ(ERR_CD_STRUCTURE, SaveBodyItems(context, item));
    EXPECT_EQ(stored, itemValues("Body"));
    EXPECT_TRUE(log.contains("follow a damaged rich text record; the item is not saved"));
    releaseLoaded();
  }
}

TEST_F(RecordChainTest, DamageIsPlacedByRecordAndByteAcrossSegmentsAndAWholeChainHasNone) {
  RecordBuilder first;
  first.text("one").paragraph();
  ASSERT_EQ(NOERROR, first.appendToNote(note, "Body"));
  bodycontext_info* context = load();
  // Both values start at 7 so the test can see that the call sets them to 0 even when it finds no
  // damage.
  DWORD record = 7, offset = 7;
  EXPECT_FALSE(ChainDamage(context, &record, &offset));
  EXPECT_EQ(0u, record);
  EXPECT_EQ(0u, offset);
  releaseLoaded();

  RecordBuilder second;
  second.text("two").bytesAsIs({0x85, 0xFF, 0xF4, 0x01, 1, 2});
  ASSERT_EQ(NOERROR, second.appendToNote(note, "Body"));
  RecordBuilder third;
  third.bytesAsIs({0x85, 0xFF, 0x03, 0x00});  // a second damage: the first one is named
  ASSERT_EQ(NOERROR, third.appendToNote(note, "Body"));
  qxtest::LogCapture log;
  // The note now holds three items, and the chain is loaded afresh because damage is noted while
  // loading.
  context = load();
  EXPECT_TRUE(ChainDamage(context, &record, &offset));
  EXPECT_EQ(4u, record);  // "one", its paragraph, "two", then the damage
  // Offsets run on across segments, with the type words left out. The first segment has 12 + 2 =
  // 14 bytes and the second has 12 before its 6 damaged ones, so the damage is at 26.
  EXPECT_EQ(first.itemValue().size() - 2 + second.itemValue().size() - 2 - 6, offset);
  releaseLoaded();
}

// Six zero bytes are a complete long header whose length is 0. Such a record would never move the
// read position on, so the load has to treat it as damage instead of looping over it.
TEST_F(RecordChainTest, ZeroLengthHeaderIsDamageThatEndsOnlyItsSegment) {
  RecordBuilder b;
  b.text("a").bytesAsIs({0, 0, 0, 0, 0, 0});
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  RecordBuilder second;
  second.text("b");
  ASSERT_EQ(NOERROR, second.appendToNote(note, "Body"));
  qxtest::LogCapture log;
  bodycontext_info* context = load();
  ASSERT_EQ(2u, nodes(context).size());
  EXPECT_EQ("b", textOf(nodes(context)[1]));
  // Here the damaged record is the second one, written as #1 in the log and returned as 2 by
  // ChainDamage below.
  EXPECT_TRUE(log.contains("Invalid rich text record #1 of length 0 in NoteID="));
  DWORD record = 0, offset = 0;
  EXPECT_TRUE(ChainDamage(context, &record, &offset));
  EXPECT_EQ(2u, record);
  // The text \"a\" takes 8 + 1 bytes and a pad, so the zero header starts at byte 10.
  EXPECT_EQ(b.itemValue().size() - 2 - 6, offset);
  const auto stored = itemValues("Body");
  EXPECT_EQ(ERR_CD_STRUCTURE, SaveBodyItems(context, item));
  EXPECT_EQ(stored, itemValues("Body"));
  releaseLoaded();
}

/* A well-framed record of type 0, in each header kind, is passed over by
 * its length: the records after it load, nothing counts as lost, and a save
 * writes it back as it was. */
TEST_F(RecordChainTest, RecordOfTypeZeroIsPassedOverAndKeptAsStored) {
  // The second byte selects the header kind. A value such as 4 or 3 is the length itself, while 0
  // means a 4-byte length follows, here 8. The record of length 3 takes 4 bytes in the item,
  // because the next record starts on an even byte.
  const std::vector<std::vector<BYTE>> typeless = {
      {0x00, 0x04, 0x00, 0x00},                    // byte header, length 4
      {0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 1, 2},  // long header, length 8
      {0x00, 0x03, 0x07, 0x00},                    // byte header, odd length, pad byte
  };
  for (const auto& bytes : typeless) {
    SCOPED_TRACE(bytes.size());
    NSFItemDelete(note, "Body", 4);
    RecordBuilder b;
    b.text("before").paragraph().bytesAsIs(bytes).text("after");
    ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
    qxtest::LogCapture log;
    bodycontext_info* context = load();
    auto chain = nodes(context);
    ASSERT_EQ(3u, chain.size());
    EXPECT_EQ("before", textOf(chain[0]));
    EXPECT_EQ("after", textOf(chain[2]));
    // The record of type 0 uses up number 3 although the walk does not show it, so the text after
    // it is number 4. Record numbers can therefore have gaps for a walker.
    EXPECT_EQ(4u, chain[2]->record_number);
    DWORD record = 0, offset = 0;
    EXPECT_FALSE(ChainDamage(context, &record, &offset));
    // Passing over such a record must not be logged as damage, whichever message it might be.
    for (const std::string& l : log.lines()) EXPECT_EQ(std::string::npos, l.find("rich text record #")) << l;
    ASSERT_EQ(NOERROR, NSFItemDelete(note, "Body", 4));
    ASSERT_EQ(NOERROR, SaveBodyItems(context, item));
    auto values = itemValues("Body");
    ASSERT_EQ(1u, values.size());
    // The stored bytes, type 0 record included, have to come back in their place between the
    // paragraph and the last text.
    EXPECT_EQ(b.itemValue(), values[0]);
    releaseLoaded();
  }
}

/* A record that cannot be converted to host form stays in the chain as it was
 * stored: walkers pass over it and the save writes it back unchanged. */
TEST_F(RecordChainTest, UnconvertibleRecordIsKeptAsStoredAndWalkersPassOverIt) {
  RecordBuilder b;
  b.text("before").raw(SIG_CDTABLECELL, {1, 2}).text("after");  // a cell of 4 bytes
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  qxtest::LogCapture log;
  bodycontext_info* context = load();
  auto chain = nodes(context);
  ASSERT_EQ(2u, chain.size());
  EXPECT_EQ("after", textOf(chain[1]));
  // The kept record holds number 2, so the walkers go from 1 to 3.
  EXPECT_EQ(3u, chain[1]->record_number);
  // Walking back from the third record skips the opaque one and lands on the first, the same view
  // that a forward walk gives.
  EXPECT_EQ(chain[0], GetPreviousCDRecord(context, chain[1]));
  // This message counts records from 1, unlike the damage messages, which would call the same
  // record #1.
  EXPECT_TRUE(log.contains("Unconvertible rich text record #2 of type 164 and length 4 in NoteID="));

  // The raw next link is used because the fixture's nodes leaves opaque records out, and the test
  // needs that very node.
  record_storage* kept = chain[0]->next;
  ASSERT_NE(chain[1], kept);
  // The node carries a signature of its own instead of the cell's, so code that looks for cells
  // never reads these 4 bytes as a whole cell record.
  EXPECT_EQ(QX_SIG_OPAQUE, kept->signature);
  EXPECT_TRUE(kept->flags & RECORD_FLAG_OPAQUE);
  EXPECT_EQ(4u, kept->length);
  EXPECT_EQ(nullptr, RecordExtra(kept));

  ASSERT_EQ(NOERROR, NSFItemDelete(note, "Body", 4));
  ASSERT_EQ(NOERROR, SaveBodyItems(context, item));
  auto values = itemValues("Body");
  ASSERT_EQ(1u, values.size());
  EXPECT_EQ(b.itemValue(), values[0]);
}

/* Bodies that must come back byte for byte from a load and a save. */
TEST_F(RecordChainTest, UncommonRecordsLoadAndSaveBackByteIdentical) {
  RecordBuilder cellBackground;  // one after each cell's image resource
  cellBackground.paragraph().tableBegin().tableCell(0, 0).resourceUrl("https://example.org/a.png")
      .cellBackground(3).text("in").tableCell(0, 1).cellBackground(6).text("next").tableEnd().text("after");
  RecordBuilder realBytes;  // the cell background as real items hold it
  realBytes.tableBegin().tableCell(0, 0).bytesAsIs({0xEE, 0xFF, 0x0A, 0x00, 0x03, 0, 0, 0, 0, 0}).tableEnd();
  RecordBuilder unknown;  // signatures no table knows, in each header kind
  unknown.text("a")
      .raw(0x0011, {1, 2, 3}, CD_HEADER_BYTE)
      .raw(0xFF01, {4, 5, 6, 7}, CD_HEADER_WORD)
      .raw(0x0012, {8, 9}, CD_HEADER_LONG)
      .text("b");
  // Both records are framed properly, so the load can step over them, but they are too short for
  // their types: a CDTEXT needs 8 bytes and this one has 4 + 2.
  RecordBuilder unconvertible;  // known signatures whose bytes do not convert
  unconvertible.text("a")
      .raw(SIG_CDPABDEFINITION, std::vector<BYTE>(10, 7))
      .raw(SIG_CDTEXT, {1, 2})
      .text("b");
  const struct {
    const char* name;
    const RecordBuilder& body;
    // Whether the load is expected to write to the log. An unknown signature is kept silently,
    // while a known one whose bytes do not convert is reported.
    bool logged;
  } cases[] = {{"cell backgrounds", cellBackground, false},
               {"real cell background bytes", realBytes, false},
               {"unknown signatures", unknown, false},
               {"unconvertible records", unconvertible, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NSFItemDelete(note, "Body", 4);
    ASSERT_EQ(NOERROR, c.body.appendToNote(note, "Body"));
    qxtest::LogCapture log;
    bodycontext_info* context = load();
    EXPECT_EQ(c.logged, !log.lines().empty());
    // The stored item is removed first, so the single value found afterwards can only come from
    // the save.
    ASSERT_EQ(NOERROR, NSFItemDelete(note, "Body", 4));
    ASSERT_EQ(NOERROR, SaveBodyItems(context, item));
    auto values = itemValues("Body");
    ASSERT_EQ(1u, values.size());
    EXPECT_EQ(c.body.itemValue(), values[0]);
    releaseLoaded();
  }
}

/* A word-header record of the signature and length, as it is stored: its
 * bytes after the header count up from 1. */
std::vector<BYTE> storedRecord(WORD signature, WORD length) {
  std::vector<BYTE> r(length);
  // Byte 4 gets 1, byte 5 gets 2 and so on, wrapping after 255: in a record of 270 bytes, byte 259
  // would be 256 and is stored as 0. The length must be at least 4, since the header is written
  // into the first four bytes afterwards.
  for (size_t i = 4; i < r.size(); ++i) r[i] = (BYTE)(i - 3);
  qxp::putU16(r.data(), 0, signature);
  qxp::putU16(r.data(), 2, length);
  return r;
}

/* Real items store three record types two bytes short of the table's fixed
 * part: they load as their type, the tail zero, and save back as stored. */
TEST_F(RecordChainTest, RecordsStoredShortOfTheirFixedPartLoadTypedAndSaveBackAsStored) {
  RecordBuilder built;
  built.text("a")
      .bytesAsIs(storedRecord(0xFFEC, 270))
      .bytesAsIs(storedRecord(SIG_CDMAPELEMENT, 34))
      .bytesAsIs(storedRecord(SIG_CDPLACEHOLDER, 62))
      .text("b");
  std::vector<BYTE> builtBytes = built.itemValue();
  // itemValue begins with the type word, but NSFItemAppend takes the type as an argument of its
  // own, so the two bytes have to go.
  builtBytes.erase(builtBytes.begin(), builtBytes.begin() + 2);
  const struct {
    const char* name;
    std::vector<BYTE> bytes;
    size_t shortRecords;
  } cases[] = {{"placeholder.cd", qxtest::readFixture("cd/placeholder.cd"), 1}, {"built", builtBytes, 3}};
  // The stored length and the length after loading, which is 2 more for each of the three types.
  const struct {
    WORD signature;
    DWORD stored;
    DWORD whole;
  } kinds[] = {{SIG_CDPLACEHOLDER, 62, 64}, {0xFFEC, 270, 272}, {SIG_CDMAPELEMENT, 34, 36}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NSFItemDelete(note, "Body", 4);
    ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, c.bytes.data(), (DWORD)c.bytes.size()));
    qxtest::LogCapture log;
    bodycontext_info* context = load();
    // The first log line is streamed only when the check fails, and then there is at least one
    // line to read.
    EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
    size_t typed = 0;
    // The test follows the next links itself instead of using nodes, which would hide the very
    // records that failed to load as their type.
    for (record_storage* n = context->first_record; n != nullptr; n = n->next) {
      EXPECT_FALSE(n->flags & RECORD_FLAG_OPAQUE) << "record #" << n->record_number << " kept as stored";
      for (const auto& k : kinds) {
        if (n->signature != k.signature) continue;
        ++typed;
        ASSERT_EQ(k.whole, n->length);
        // The header inside the record is brought up to the full length too, so code that reads
        // the length from the bytes sees the same record as code that reads the node.
        EXPECT_EQ(k.whole, qxp::getU16(n->data, 2)) << "the host header's length";
        // The last two bytes were never stored. They have to read as zero, not as the start of the
        // record that follows in the segment.
        EXPECT_EQ(0, n->data[k.whole - 2]);
        EXPECT_EQ(0, n->data[k.whole - 1]);
      }
    }
    EXPECT_EQ(c.shortRecords, typed);
    ASSERT_EQ(NOERROR, NSFItemDelete(note, "Body", 4));
    ASSERT_EQ(NOERROR, SaveBodyItems(context, item));
    auto values = itemValues("Body");
    ASSERT_EQ(1u, values.size());
    // The two added zero bytes must not be written out. The save has to give each of these records
    // its short stored length again.
    EXPECT_EQ(c.bytes, std::vector<BYTE>(values[0].begin() + 2, values[0].end())) << "saved as stored";
    releaseLoaded();
  }

  // What the short record did not hold, once set, is saved: the record
  // goes back whole.
  NSFItemDelete(note, "Body", 4);
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, builtBytes.data(), (DWORD)builtBytes.size()));
  bodycontext_info* context = load();
  record_storage* placeholder = nullptr;
  for (record_storage* n = context->first_record; n != nullptr; n = n->next)
    if (n->signature == SIG_CDPLACEHOLDER) placeholder = n;
  ASSERT_NE(nullptr, placeholder);
  // Byte 63 is the last of the 64 and lies in the part the stored record of 62 bytes did not have.
  placeholder->data[63] = 0x7F;
  ASSERT_EQ(NOERROR, NSFItemDelete(note, "Body", 4));
  ASSERT_EQ(NOERROR, SaveBodyItems(context, item));
  auto values = itemValues("Body");
  ASSERT_EQ(1u, values.size());
  // One 2 is the type word, the other the tail of the placeholder that is now needed. The other
  // two short records still go back short; written whole as well, they would add 4 more bytes.
  EXPECT_EQ(builtBytes.size() + 2 + 2, values[0].size());
  releaseLoaded();
}

// The chain is table begin, cell, resource, cell background, text and table end, so the background
// is node 3. It has to load as its own type at its full host size, not as an opaque record.
TEST_F(RecordChainTest, CellBackgroundLoadsInHostFormWithItsRepeatMode) {
  RecordBuilder b;
  b.tableBegin().tableCell(0, 0).resourceUrl("https://example.org/a.png").cellBackground(5).text("x").tableEnd();
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  auto chain = nodes(load());
  ASSERT_EQ(6u, chain.size());
  EXPECT_EQ(SIG_CDCELLBACKGROUNDDATA, chain[3]->signature);
  EXPECT_EQ((DWORD)CDCELLBACKGROUNDDATA_SIZE, chain[3]->length);
  EXPECT_EQ(5, qxp::getU8(chain[3]->data, CDCELLBACKGROUNDDATA_REPEAT));
}

// The failure is placed late on purpose. The 55 records in front take 55 x 998 = 54890 bytes, so
// part of the body has already been written as an item when the bad record is reached.
TEST_F(RecordChainTest, RecordThatCannotBeStoredFailsTheSaveAndKeepsEverything) {
  RecordBuilder b;
  for (int i = 0; i < 60; ++i) b.text(std::string(990, 'y'));
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  bodycontext_info* context = load();
  auto chain = nodes(context);
  chain[55]->length = 6;  // shorter than a CDTEXT can be: no canonical form
  ASSERT_EQ(NOERROR, NSFItemDelete(note, "Body", 4));
  qxtest::LogCapture log;
  EXPECT_EQ(ERR_CD_STRUCTURE, SaveBodyItems(context, item));
  EXPECT_TRUE(itemValues("Body").empty());  // the first item written is taken back
  // A failed save leaves the chain alone, so the caller still has the content after the note's
  // item is gone.
  EXPECT_EQ(60u, nodes(context).size());
  // 65413 is 0xFF85, the CDTEXT signature. The number is the node's own record number: index 55 in
  // the chain is record 56.
  EXPECT_TRUE(log.contains("Rich text record #56 of type 65413 and length 6 cannot be stored"));
}

TEST_F(RecordChainTest, GraphicAndBitmapHeaderCarryTheirImageAddress) {
  RecordBuilder b;
  b.paragraph().text("abc").graphic().imageHeader(1, 10, 10, 4, 1).imageSegment({1, 2, 3, 4});
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  RecordBuilder second;  // a graphic that ends its segment
  second.text("xy").graphic();
  ASSERT_EQ(NOERROR, second.appendToNote(note, "Body"));
  RecordBuilder third;
  // The payload is six bytes shorter than the record because the header is added in front of it.
  third.paragraph().raw(SIG_CDBITMAPHEADER, std::vector<BYTE>(CDBITMAPHEADER_SIZE - 6, 0));
  ASSERT_EQ(NOERROR, third.appendToNote(note, "Body"));

  bodycontext_info* context = load();
  auto chain = nodes(context);
  ASSERT_EQ(9u, chain.size());
  auto* middle = static_cast<recordextra_image*>(RecordExtra(chain[2]));
  ASSERT_NE(nullptr, middle);
  // The address counts from the start of the item value: type word 2, paragraph 2, the text 8 + 3
  // and its pad 12, the graphic 32, so 48. It names the record behind the graphic, where the image
  // begins.
  EXPECT_EQ(2u + 2 + 12 + 32, middle->offset);  // the record after the graphic
  EXPECT_EQ(0, middle->segment);
  // The stored address has to equal what the function computes for the same node, since both are
  // used for the same purpose.
  EXPECT_EQ(middle->offset, CalculateImageOffsetWord(item, bodyItems(context)[0], chain[2]));

  auto* last = static_cast<recordextra_image*>(RecordExtra(chain[6]));
  ASSERT_NE(nullptr, last);
  // Nothing follows the graphic in its own segment, so the address moves to the first record of
  // the next one, right behind that segment's type word, and the segment index goes up from 1 to
  // 2.
  EXPECT_EQ(2u, last->offset);  // its image begins the next segment
  EXPECT_EQ(2, last->segment);

  auto* bitmap = static_cast<recordextra_image*>(RecordExtra(chain[8]));
  ASSERT_NE(nullptr, bitmap);
  // A bitmap header is itself the start of the image, so its address is its own position and not
  // that of the record behind it.
  EXPECT_EQ(4u, bitmap->offset);  // type word and CDPARAGRAPH before it
  EXPECT_EQ(2, bitmap->segment);
}

/* The load sums each graphic's address from the one before it: every
 * graphic, in segments of texts of odd and even lengths and graphics in a
 * row, carries what the full walk back to its segment's first record gives. */
TEST_F(RecordChainTest, ManyGraphicsCarryTheAddressTheWalkBackGives) {
  // The odd texts matter because their pad bytes count in the addresses. A running sum that missed
  // one pad would be wrong for every later graphic of that segment, and the long run would make
  // this show.
  const struct {
    const char* what;
    std::vector<std::string> texts;  // a graphic after each
  } segments[] = {
      {"texts of each parity", {"a", "bc", "def", "", "ghij", "k"}},
      {"graphics in a row", {"", "", "", "x", "", ""}},
      {"a longer run", std::vector<std::string>(40, "odd")},
  };
  for (const auto& s : segments) {
    RecordBuilder b;
    b.paragraph();
    for (const std::string& text : s.texts) b.text(text).graphic();
    b.text("end");
    ASSERT_EQ(NOERROR, b.appendToNote(note, "Body")) << s.what;
  }
  bodycontext_info* context = load();
  const auto parts = bodyItems(context);
  ASSERT_EQ(3u, parts.size());
  size_t graphics = 0;
  for (record_storage* node : nodes(context)) {
    if (node->signature != SIG_CDGRAPHIC) continue;
    bodyitem_info* part = nullptr;
    // A node does not name its segment, so the segment is found by its inclusive range of record
    // numbers.
    for (bodyitem_info* p : parts)
      if (node->record_number >= p->first_record && node->record_number <= p->last_record) part = p;
    ASSERT_NE(nullptr, part);
    SCOPED_TRACE(segments[part->index].what);
    const auto* address = static_cast<recordextra_image*>(RecordExtra(node));
    ASSERT_NE(nullptr, address) << "record #" << node->record_number;
    EXPECT_EQ(part->index, address->segment);
    // The expected address is computed from scratch for each node, so an error in the load's
    // running sum cannot hide in the expected value.
    EXPECT_EQ(CalculateImageOffsetWord(item, part, node), address->offset) << "record #" << node->record_number;
    ++graphics;
  }
  // 6 + 6 + 40 graphics. The count makes sure that the loop did not pass because it skipped them.
  EXPECT_EQ(52u, graphics);
}

TEST_F(RecordChainTest, TextOptionsAttachTheirExtraBlocks) {
  char lmbcs[16] = {};
  // The UTF-8 bytes are one Chinese character, U+4E2D, which is 20013 in decimal and so becomes
  // the entity expected below.
  WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, "\xE4\xB8\xAD", 3, lmbcs, sizeof lmbcs);
  // The character must take more than one byte in LMBCS; otherwise the text would need no entity
  // and the test would prove nothing.
  ASSERT_GT(n, 1);
  RecordBuilder b;
  b.text("a" + std::string(lmbcs, n) + "b").text("plain");
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));

  // The three arguments of load are, in order, dropping text colour, text pointers and entities.
  auto entity = nodes(load(0, 0, 1));
  ASSERT_EQ(2u, entity.size());
  auto* extra = static_cast<recordextra_text*>(RecordExtra(entity[0]));
  ASSERT_NE(nullptr, extra);
  EXPECT_EQ("a&#20013;b", std::string(extra->text, extra->length));
  // The text with entities is longer than the stored one and cannot stay in the record, so it is a
  // separate copy, marked by this flag.
  EXPECT_TRUE(entity[0]->flags & RECORD_FLAG_OWNS_TEXT);
  EXPECT_EQ(nullptr, RecordExtra(entity[1]));  // single-byte text needs no copy

  auto pointer = nodes(load(0, 1, 0));
  auto* view = static_cast<recordextra_text*>(RecordExtra(pointer[1]));
  ASSERT_NE(nullptr, view);
  // With the pointer option the block refers into the node's own data and copies nothing. The
  // pointer is good no longer than that data, and the flag for an owned text stays clear.
  EXPECT_EQ(pointer[1]->data + CDTEXT_SIZE, view->text);
  EXPECT_EQ(5u, view->length);
  EXPECT_FALSE(pointer[1]->flags & RECORD_FLAG_OWNS_TEXT);
}

TEST_F(RecordChainTest, DropTextColourLeavesOutColoursAndTextGroups) {
  RecordBuilder b;
  // Six records: a text group of begin, colour, text and end, then a hotspot group of begin and
  // end.
  b.begin(SIG_CDTEXT).color(255, 0, 0).text("red").end(SIG_CDTEXT).begin(SIG_CDHOTSPOTBEGIN).end(SIG_CDHOTSPOTBEGIN);
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  // The colour goes, and so do the begin and end of the text group around it, while the text
  // itself stays. The begin and end that remain belong to the hotspot, so the load has to look at
  // what a group encloses, not just at the record type.
  EXPECT_EQ(std::vector<WORD>({SIG_CDTEXT, SIG_CDBEGIN, SIG_CDEND}), signatures(load(1)));
  EXPECT_EQ(6u, nodes(load(0)).size());
}

/* Every real item loads with one node per record and saves back unchanged. */
TEST_F(RecordChainTest, RealItemsLoadAndSaveBackUnchanged) {
  const struct {
    const char* file;
    size_t records;
  } items[] = {{"AboutDocument.Body.cd", 103},
               {"Main.page.Body.cd", 72},
               {"Profile.form.Body.cd", 115},
               {"Profile.form.V5ACTIONS.cd", 5}};
  for (const auto& fixture : items) {
    SCOPED_TRACE(fixture.file);
    std::vector<BYTE> bytes = qxtest::readFixture(std::string("cd/") + fixture.file);
    NSFItemDelete(note, "Body", 4);
    ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, bytes.data(), (DWORD)bytes.size()));

    qxtest::LogCapture log;
    bodycontext_info* context = load();
    EXPECT_EQ(fixture.records, nodes(context).size());
    // Real items must load without a single message, so a new warning for a common record shows up
    // here.
    EXPECT_TRUE(log.lines().empty());

    ASSERT_EQ(NOERROR, NSFItemDelete(note, "Body", 4));
    ASSERT_EQ(NOERROR, SaveBodyItems(context, item));
    auto values = itemValues("Body");
    ASSERT_EQ(1u, values.size());
    // The saved value is compared behind its type word, since the fixture files hold the records
    // alone.
    EXPECT_EQ(std::vector<BYTE>(bytes), std::vector<BYTE>(values[0].begin() + 2, values[0].end()));
    releaseLoaded();
  }
}

/* The chain a load makes when every record goes through the one-record
 * step alone, from the stored value (type word first) of one segment. */
struct StepByStep {
  bodycontext_info context{};
  bodyitem_info segment{};
  // The stored item value. Nodes whose record reads the same in both forms point into these bytes,
  // so the vector must neither change nor go away while the chain exists.
  std::vector<BYTE> value;
  // The header of the last record taken.
  DWORD last_length = 0;
  // Taken from the header before the step runs, because the step may turn a cell outside any table
  // into a plain cell in these same bytes.
  WORD last_signature = 0;

  StepByStep(OmbryRTItem* item, NOTEHANDLE note, std::vector<BYTE> stored, int dropTextColor, int textPointer,
             int entity)
      : value(std::move(stored)) {
    context.note = note;
    // Start and position both refer to the member vector, not to the argument, which has been
    // moved from.
    segment.start = segment.position = reinterpret_cast<char*>(value.data());
    segment.length = (DWORD)value.size();
    // The context points at a member of this object, so the object must stay where it was
    // constructed; a copy would point into the original.
    context.first_bodyitem = context.current_bodyitem = &segment;
    storerecords_info walk{};
    walk.session = item->session;
    walk.item = item;
    walk.drop_text_color = dropTextColor;
    walk.text_pointer = textPointer;
    walk.entity = entity;
    walk.context = &context;
    walk.segment_start = segment.start;
    walk.segment_length = segment.length;
    const char* end = segment.start + segment.length;
    // Reading begins behind the 2-byte type word. The step sets read_position to the next record,
    // pad included, and the loop ends when fewer than two bytes are left, too few for a signature.
    for (const char* at = segment.start + 2; at + 1 < end; at = walk.read_position) {
      DWORD length = 0;
      WORD signature = 0;
      if (GetBodyRecord(at, &length, &signature) != NOERROR) {
        // A record of type 0: its length as its header kind keeps it.
        const BYTE kind = qxp::getU8(at, 1);
        length = kind == 0xFF ? qxp::getU16(at, 2) : kind == 0 ? qxp::getU32(at, 2) : kind;
      }
      // A length that does not cover a signature or runs past the end stops the walk, as damage
      // ends a segment in the real load.
      if (length < 2 || length > (DWORD)(end - at)) break;
      last_length = length;
      last_signature = signature;
      StoreBodyRecords_OneCDRecord(at, signature, length, &walk);
    }
  }
  ~StepByStep() {
    // The segment is a member and not a block from the session's pool, so it must be out of the
    // context before the release, which would otherwise try to free it.
    context.first_bodyitem = context.current_bodyitem = nullptr;  // the test's own
    // This runs before the members are destroyed, so the bytes that nodes point into still exist
    // while the chain is released.
    ReleaseItemsRecords(nullptr, &context);
  }
};

/* The load takes most records in a quicker step of its own: every node it
 * makes is the node the one-record step makes, for every kind of record and
 * every load option. */
TEST_F(RecordChainTest, EveryRecordLoadsAsTheOneRecordStepLoadsIt) {
  std::vector<BYTE> resourceRunningPast(CDRESOURCE_SIZE - 2 - CD_WSIG_SIZE + 6, 0);  // canonical, behind its header
  qxp::putU16(resourceRunningPast.data(), CDRESOURCE_TYPE - CD_WSIG_SIZE, CDRESOURCE_TYPE_URL);
  // The stated hint length is 0xF000 = 61440, far more than the record has.
  qxp::putU16(resourceRunningPast.data(), CDRESOURCE_SERVERHINT - CD_WSIG_SIZE, 0xF000);
  RecordBuilder uncommon;
  uncommon.text("plain").paragraph().pabDefinition(qxcdkit::Pab{}).pabReference(1)
      .begin(SIG_CDTEXT).color(255, 0, 0).text("red").end(SIG_CDTEXT)
      .text("\x81\xC0 multi-byte \x12\x6F\x6F")
      .preTableBegin(1, 2).tableBegin().tableCell(0, 0).text("a")
      .tableBegin(0, 0, SIG_CDNESTEDTABLEBEGIN).tableCell(1, 2, 0, 1440, SIG_CDNESTEDTABLECELL)
      .tableEnd(SIG_CDNESTEDTABLEEND).tableCell(0, 1).text("b").tableEnd()
      .tableCell(3, 3)  // outside any table
      .graphic(10, 20).bitmapHeader(4, 4, 1, 0, 1)
      .bytesAsIs({0x00, 0x03, 0x07, 0x00})  // type 0, odd length
      .text("odd").bytesAsIs(storedRecord(0xFFEC, 270)).raw(SIG_CDTEXT, {1, 2})
      .raw(0x0011, {1, 2, 3}, CD_HEADER_BYTE).raw(0xFF01, {4, 5, 6, 7}, CD_HEADER_WORD)
      .raw(0x0012, {8, 9}, CD_HEADER_LONG).urlLink("http://example.org/", "link").text("x")
      // A type that only gains padding, short of its fixed part, at it, and
      // past it at an odd length.
      .raw(SIG_CDV5HOTSPOTBEGIN, {1, 2}).raw(SIG_CDV5HOTSPOTBEGIN, std::vector<BYTE>(8, 7))
      .raw(SIG_CDV5HOTSPOTBEGIN, std::vector<BYTE>(9, 7)).text("y")
      // A resource whose stated server hint runs past its end.
      .raw(SIG_CDRESOURCE, resourceRunningPast).text("z");
  std::vector<BYTE> oddPad = RecordBuilder().paragraph().text("odd").paragraph().bytes();
  // The first paragraph takes 2 bytes and the text 11, so the pad is byte 13 of the records.
  oddPad[2 + 11] = 0xEE;  // a pad byte that is not zero
  // A table's records one after the other, with no other record between
  // them, and a cell outside any table as the last record (made a plain
  // cell in place, after its header was read).
  RecordBuilder tables;
  // The first table has 12 cells in a row. The last cell comes after the nested table has ended,
  // so it lies outside any table.
  tables.text("t").preTableBegin(3, 4).tableBegin();
  for (BYTE row = 0; row < 3; ++row)
    for (BYTE column = 0; column < 4; ++column) tables.tableCell(row, column);
  tables.tableEnd().preTableBegin(1, 1).tableBegin(0, 0, SIG_CDNESTEDTABLEBEGIN)
      .tableCell(0, 0, 0, 1440, SIG_CDNESTEDTABLECELL).tableEnd(SIG_CDNESTEDTABLEEND)
      .tableCell(2, 2, 0, 1440, SIG_CDNESTEDTABLECELL);
  std::vector<std::pair<std::string, std::vector<BYTE>>> bodies = {
      {"uncommon", uncommon.bytes()}, {"odd pad", oddPad}, {"tables", tables.bytes()}};
  for (const char* name : {"AboutDocument.Body.cd", "Main.page.Body.cd", "Profile.form.Body.cd",
                           "Profile.form.V5ACTIONS.cd", "long-body.cd", "passthru-accents.cd", "placeholder.cd",
                           "unknown-face.cd", "wrap-nonlatin.cd"})
    bodies.emplace_back(name, qxtest::readFixture(std::string("cd/") + name));
  {
    // Thousands of records of kinds taken at random: the nodes fill several
    // blocks of the arena, nodes with room for a converted record and the
    // nodes of small tables cut between the plain ones.
    std::mt19937 random(92);
    // The generator has a fixed seed and so draws the same numbers in every run, which keeps a
    // failure repeatable.
    RecordBuilder many;
    // One draw in seven adds a whole table of six records, so 2400 draws make about 4100 records.
    // The texts have 1 to 6 letters, which mixes records with and without a pad byte.
    for (int i = 0; i < 2400; ++i) {
      switch (random() % 7) {
        case 0: many.paragraph(); break;
        case 1: many.pabReference((WORD)(random() % 3 + 1)); break;
        case 2: many.color((BYTE)random(), (BYTE)random(), (BYTE)random()); break;
        case 3: many.pabDefinition(qxcdkit::Pab{}); break;
        case 4: many.preTableBegin(1, 2).tableBegin().tableCell(0, 0).text("c").tableCell(0, 1).tableEnd(); break;
        default: many.text(std::string(random() % 6 + 1, (char)('a' + random() % 26))); break;
      }
    }
    bodies.emplace_back("random kinds", many.bytes());
  }
  // No option, each of the three alone, then all together, in the order colour, text pointer,
  // entity.
  const int options[][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  for (const auto& [name, bytes] : bodies) {
    for (const auto& o : options) {
      SCOPED_TRACE(name + " options " + std::to_string(o[0]) + std::to_string(o[1]) + std::to_string(o[2]));
      NSFItemDelete(note, "Body", 4);
      ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, bytes.data(), (DWORD)bytes.size()));
      // The replay gets the first value only, so each body here has to fit into a single item. The
      // copy keeps the type word that StepByStep expects.
      std::vector<BYTE> stored = itemValues("Body").at(0);
      bodycontext_info* context = load(o[0], o[1], o[2]);
      ASSERT_NE(nullptr, context);
      ASSERT_NE(nullptr, context->first_bodyitem);
      StepByStep expected(item, note, stored, o[0], o[1], o[2]);
      // The two chains lie over different buffers, so positions are compared as distances from the
      // segment start and never as addresses.
      const char* loadedStart = context->first_bodyitem->start;
      const char* expectedStart = expected.segment.start;
      size_t count = 0;
      record_storage* a = context->first_record;
      record_storage* b = expected.context.first_record;
      record_storage* aBefore = nullptr;
      // The place of each node in its chain, for the nodes an extra block names.
      std::map<const record_storage*, size_t> aPlace, bPlace;
      // An extra block names nodes by pointer, which cannot match between two chains, so a node is
      // compared by its place. A null, or a node not yet reached, gives -1.
      auto placeOf = [](const std::map<const record_storage*, size_t>& places, const record_storage* node) {
        auto found = places.find(node);
        return found == places.end() ? (size_t)-1 : found->second;
      };
      // The loop stops at the end of the shorter chain; the two null checks behind it then fail if
      // the other one goes on.
      for (; a != nullptr && b != nullptr; aBefore = a, a = a->next, b = b->next, ++count) {
        SCOPED_TRACE("record " + std::to_string(count + 1));
        aPlace[a] = bPlace[b] = count;
        // Linked both ways, to the node before it.
        EXPECT_EQ(aBefore, a->previous);
        ASSERT_EQ(b->signature, a->signature);
        // The flags tell who frees the data and the text and whether a slot for an extra block
        // exists, so a difference here would mean a leak or a double free at release.
        EXPECT_EQ(b->flags, a->flags);
        ASSERT_EQ(b->length, a->length);
        EXPECT_EQ(b->record_number, a->record_number);
        ASSERT_EQ(b->data == nullptr, a->data == nullptr);
        if (a->data == nullptr) continue;
        // An odd record is compared with its pad byte: a length of 11 compares 12 bytes.
        EXPECT_EQ(0, memcmp(b->data, a->data, a->length + (a->length & 1)));
        const bool bInSegment = b->data >= expectedStart && b->data < expectedStart + expected.segment.length;
        const bool aInSegment = a->data >= loadedStart && a->data < loadedStart + context->first_bodyitem->length;
        // Both loads have to make the same choice between leaving a record in the segment and
        // giving it a converted copy, and a record left in place must also be at the same offset.
        EXPECT_EQ(bInSegment, aInSegment);
        if (aInSegment) EXPECT_EQ(b->data - expectedStart, a->data - loadedStart);
        EXPECT_EQ(a->previous == nullptr, b->previous == nullptr);
        void* aExtra = RecordExtra(a);
        void* bExtra = RecordExtra(b);
        ASSERT_EQ(bExtra == nullptr, aExtra == nullptr);
        if (a->signature == SIG_CDTEXT && aExtra != nullptr) {
          auto* at = static_cast<recordextra_text*>(aExtra);
          auto* bt = static_cast<recordextra_text*>(bExtra);
          EXPECT_EQ(std::string(bt->text, bt->length), std::string(at->text, at->length));
        }
        if ((a->signature == SIG_CDTABLEBEGIN || a->signature == SIG_CDNESTEDTABLEBEGIN) && aExtra != nullptr) {
          auto* at = static_cast<recordextra_table*>(aExtra);
          auto* bt = static_cast<recordextra_table*>(bExtra);
          EXPECT_EQ(bt->rows, at->rows);
          EXPECT_EQ(bt->columns, at->columns);
        }
        if ((a->signature == SIG_CDTABLECELL || a->signature == SIG_CDNESTEDTABLECELL) && aExtra != nullptr) {
          auto* ac = static_cast<recordextra_cell*>(aExtra);
          auto* bc = static_cast<recordextra_cell*>(bExtra);
          EXPECT_EQ(placeOf(bPlace, bc->table_begin), placeOf(aPlace, ac->table_begin));
          EXPECT_EQ(placeOf(bPlace, bc->pretable), placeOf(aPlace, ac->pretable));
          // A null pretable and one that was not found both give place -1, so null has to be
          // checked separately.
          EXPECT_EQ(bc->pretable == nullptr, ac->pretable == nullptr);
        }
      }
      EXPECT_EQ(nullptr, a);
      EXPECT_EQ(nullptr, b);
      // Two empty chains would agree on everything above, so at least one record is required.
      EXPECT_GT(count, 0u);
      EXPECT_EQ(expected.segment.first_record, context->first_bodyitem->first_record);
      EXPECT_EQ(expected.segment.last_record, context->first_bodyitem->last_record);
      // The load stands behind the last record, as the step leaves it.
      ASSERT_NE(nullptr, context->read_position);
      // A caller may go on reading from this position, so the quicker step must leave it where the
      // one-record step does.
      EXPECT_EQ(expected.context.read_position - expectedStart, context->read_position - loadedStart);
      // And it holds the header of that record.
      EXPECT_EQ(expected.last_length, context->record_length);
      EXPECT_EQ(expected.last_signature, context->record_signature);
      releaseLoaded();
    }
  }
}

/* Nodes number their records up to a limit: a load that reaches it keeps
 * the records up to it, says so, and counts the rest as lost, so that the
 * chain is not saved short. */
TEST_F(RecordChainTest, RecordsPastTheLastNumberANodeHoldsAreNotLoaded) {
  RecordBuilder b;
  b.text("a").paragraph().text("b").paragraph().text("c");
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  bodycontext_info* context = load();
  ASSERT_EQ(5u, nodes(context).size());
  record_storage* tail = nodes(context).back();
  // The chain is made to look nearly full instead of loading millions of records: from the limit
  // minus 2, two more numbers can be given.
  tail->record_number = QX_RECORD_NUMBER_MAX - 2;

  qxtest::LogCapture log;
  // Loading the same item again adds behind the changed tail, so its five records meet the limit
  // after the second one.
  ASSERT_EQ(NOERROR, StoreBodyRecords(item, 0, 0, 0, 0, context));
  auto chain = nodes(context);
  // The five records from before plus the two that still got a number, the first text and the
  // paragraph.
  ASSERT_EQ(7u, chain.size());
  EXPECT_EQ((DWORD)QX_RECORD_NUMBER_MAX - 1, (DWORD)chain[5]->record_number);
  EXPECT_EQ((DWORD)QX_RECORD_NUMBER_MAX, (DWORD)chain[6]->record_number);
  EXPECT_EQ(SIG_CDTEXT, chain[5]->signature);
  EXPECT_EQ(SIG_CDPARAGRAPH, chain[6]->signature);
  EXPECT_TRUE(log.contains("the rest is not loaded"));
  // The records left out count as damage although the stored bytes are fine. Both output pointers
  // may be null when just the answer is wanted.
  EXPECT_TRUE(ChainDamage(context, nullptr, nullptr));
  EXPECT_EQ(NSFItemDelete(note, "Body", 4), NOERROR);
  // Three records of the item are not in the chain, so writing it back would lose them.
  EXPECT_EQ(ERR_CD_STRUCTURE, SaveBodyItems(context, item));
}

/* A load into a context that holds records already goes on behind its last
 * record: the new nodes link both ways and number on, whether the quick step
 * or the one-record step takes them. */
TEST_F(RecordChainTest, LoadIntoAHeldChainLinksBehindItsLastRecordBothWays) {
  RecordBuilder b;
  b.text("a").paragraph().pabDefinition(qxcdkit::Pab{}).pabReference(1).text("b");
  b.preTableBegin(1, 1).tableBegin().tableCell(0, 0).text("c").tableEnd().paragraph();
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  bodycontext_info* context = load();
  const size_t once = nodes(context).size();
  ASSERT_GT(once, 5u);
  ASSERT_EQ(NOERROR, StoreBodyRecords(item, 0, 0, 0, 0, context));
  auto chain = nodes(context);
  // The second load must not replace the chain or start a new one: 11 records become 22 in the
  // same list.
  ASSERT_EQ(2 * once, chain.size());
  for (size_t i = 0; i < chain.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i + 1));
    EXPECT_EQ(i == 0 ? nullptr : chain[i - 1], chain[i]->previous);
    // The numbers run on over the join, so the first node of the second load is number 12.
    EXPECT_EQ(i + 1, (size_t)chain[i]->record_number);
    if (i >= once) EXPECT_EQ(chain[i - once]->signature, chain[i]->signature);
  }
  EXPECT_EQ(nullptr, chain.back()->next);
}

// Nodes made by hand are linked in after and before a loaded node, which mixes heap nodes with
// nodes of the load in one chain.
TEST_F(RecordChainTest, InsertedNodesLinkBothWays) {
  RecordBuilder b;
  b.text("a").text("c");
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  bodycontext_info* context = load();
  auto chain = nodes(context);
  auto* middle = new record_storage;
  middle->signature = SIG_CDPARAGRAPH;
  chain[0]->InsertRecordAfter(middle);
  auto* front = new record_storage;
  front->signature = SIG_CDPARAGRAPH;
  chain[0]->InsertRecordBefore(front);
  // A node knows nothing of its context, so inserting before the first one leaves first_record on
  // the old node. The caller has to move it, or the new front node is neither walked nor released
  // with the chain.
  context->first_record = front;
  auto now = nodes(context);
  ASSERT_EQ(4u, now.size());
  // The order is now front, \"a\", middle, \"c\".
  EXPECT_EQ(middle, now[2]);
  EXPECT_EQ(chain[1]->previous, middle);
  EXPECT_EQ(front, chain[0]->previous);
  EXPECT_EQ(nullptr, GetNextCDRecord(nullptr, nullptr));
  EXPECT_EQ(nullptr, GetPreviousCDRecord(context, nullptr));
}

TEST_F(RecordChainTest, ReleaseEmptiesTheContextAndReturnsPoolBlocks) {
  RecordBuilder b;
  b.text("a").paragraph();
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  load();
  releaseLoaded();  // the item's conversion buffers are made and kept
  DWORD blocks, bytes, inUseBefore, inUseBytes;
  // The baseline is taken after a first load and release, so blocks the item makes once and keeps
  // do not count as a leak.
  OmbryCheckAllocated(session.get(), &blocks, &bytes, &inUseBefore, &inUseBytes);
  bodycontext_info* context = load();
  // The same two records were appended twice, as two items.
  ASSERT_EQ(4u, nodes(context).size());
  // The cleanup empties the context but does not free it: the pointer is still good for the checks
  // that follow and for another load.
  EXPECT_EQ(NOERROR, CleanupBodyContext(session.get(), context));
  EXPECT_EQ(nullptr, context->first_record);
  EXPECT_EQ(nullptr, context->first_bodyitem);
  EXPECT_EQ(nullptr, context->current_bodyitem);
  EXPECT_EQ(nullptr, context->segment);
  EXPECT_EQ(NOERROR, CleanupBodyContext(session.get(), nullptr));
  DWORD inUseAfter;
  OmbryCheckAllocated(session.get(), &blocks, &bytes, &inUseAfter, &inUseBytes);
  EXPECT_EQ(inUseBefore + 1, inUseAfter);  // only the context block itself
}

TEST_F(RecordChainTest, ItemDestructorFreesTheContextsItHolds) {
  RecordBuilder b;
  b.text("held");
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  DWORD blocks, bytes, inUseBefore, inUseBytes;
  OmbryCheckAllocated(session.get(), &blocks, &bytes, &inUseBefore, &inUseBytes);
  OmbryRTItem* other = newItem("Body");
  other->internal->cached_records = StoreItemsAndRecords(other, 0, 0, nullptr, 0, 0, 0, nullptr);
  other->internal->html_context1 = other->internal->cached_records;  // held twice, freed once
  cdoutput_info* out = new cdoutput_info{};
  out->session = session.get();
  out->item = other;
  // CreateBodyItem hangs the context being written on the item, which gives the destructor a
  // further one to free.
  ASSERT_EQ(NOERROR, CreateBodyItem(out));
  ASSERT_NE(nullptr, other->internal->records_being_written);
  // The item goes before the output structure. It owns the contexts, while the structure merely
  // refers to the session and the item.
  delete other;
  delete out;
  DWORD inUseAfter;
  OmbryCheckAllocated(session.get(), &blocks, &bytes, &inUseAfter, &inUseBytes);
  EXPECT_EQ(inUseBefore, inUseAfter);
}

/* ---- MIME bodies ---- */

std::vector<BYTE> mimeValue(const std::string& boundary, const std::string& headers, const std::string& body,
                            DWORD flags = 0) {
  MIME_PART part{};
  part.wVersion = 2;
  part.dwFlags = flags;
  part.cPartType = 2;
  part.wBoundaryLen = (WORD)boundary.size();
  part.wHeadersLen = (WORD)headers.size();
  // The count covers boundary, headers and body but not the part structure in front of them. It is
  // 16 bits wide, so the three together must stay below 65536.
  part.wByteCount = (WORD)(boundary.size() + headers.size() + body.size());
  // The value starts with the type word, then the part structure in its stored form, then the
  // three texts without separators.
  std::vector<BYTE> value(2 + ODS_MIME_PART_SIZE);
  qxp::putU16(value.data(), 0, TYPE_MIME_PART);
  void* at = value.data() + 2;
  // The structure is written in its canonical form, whose size and byte order can differ from the
  // host's, so it is not simply copied.
  ODSWriteMemory(&at, _MIME_PART, &part, 1);
  value.insert(value.end(), boundary.begin(), boundary.end());
  value.insert(value.end(), headers.begin(), headers.end());
  value.insert(value.end(), body.begin(), body.end());
  return value;
}

MIME_PART partHeader(const std::vector<BYTE>& value) {
  MIME_PART part{};
  // Reading starts behind the type word. The cast is needed because the call takes a pointer it
  // can move on; the bytes are only read.
  void* at = const_cast<BYTE*>(value.data()) + 2;
  ODSReadMemory(&at, _MIME_PART, &part, 1);
  return part;
}

/* A MIME body's HTML part parsed by the cleaner, as the rich-text item
 * keeps it for the save. */
class MimeBodyTest : public RecordFixture {
 protected:
  void SetUp() override {
    RecordFixture::SetUp();
    item->internal->container_mode = 3;
    // The cleaner's tables, built once for the process as a load builds them.
    InitMarkweave(1);
    // The encoding is global to the process, so it is kept here and put back in TearDown for the
    // tests that follow.
    savedEncoding = CharEncoding;
    CharEncoding = ENC_UTF8;
  }
  void TearDown() override {
    // The test owns the tree and the lexer; the context merely borrows them. Both are still null
    // in tests that never called loadForSave.
    FreeNode(root);
    FreeLexer(lexer);
    CharEncoding = savedEncoding;
    RecordFixture::TearDown();
  }
  void appendPart(const std::vector<BYTE>& value) {
    // The value carries its type word in front, but the append takes the type as an argument, so
    // both the pointer and the length skip 2 bytes.
    ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, value.data() + 2, (DWORD)value.size() - 2));
  }
  /* Loads the parts, deletes them from the note and gives the context the
   * parsed tree of html to print from. */
  bodycontext_info* loadForSave(const std::string& html) {
    bodycontext_info* context = load();
    // With the loaded item gone from the note, whatever itemValues finds later was written by the
    // save.
    EXPECT_EQ(NOERROR, NSFItemDelete(note, "Body", 4));
    // The text is kept in a member because the parser is given its buffer, and the tree lives on
    // until TearDown.
    source = html;
    // Parsed as a MIME part's HTML is, by the inline loader.
    htmlimport_info import{};
    EXPECT_EQ(NOERROR, LoadAndParseHTMLInline(source.data(), (DWORD)source.size(), "", &import, nullptr));
    lexer = import.lexer;
    root = import.document;
    // A save prints HTML parts from a tree when the context has a lexer and a root; without them
    // the parts go back as loaded.
    context->lexer = lexer;
    context->first_root = root;
    session->scratch_text[0] = '\0';  // no text for after the body start tag
    return context;
  }
  /* The printed body of a stored part. */
  static std::string bodyOf(const std::vector<BYTE>& value) {
    MIME_PART part = partHeader(value);
    const size_t at = 2 + ODS_MIME_PART_SIZE + part.wBoundaryLen + part.wHeadersLen;
    // The byte count includes boundary and headers, so the end is measured from behind the
    // structure and not from the start of the body.
    const size_t end = 2 + ODS_MIME_PART_SIZE + part.wByteCount;
    return std::string(value.begin() + at, value.begin() + end);
  }
  std::string source;
  _lexer* lexer = nullptr;
  _node* root = nullptr;
  int savedEncoding = ENC_UTF8;
  // The blank line at the end closes the header block; the body follows directly.
  const std::string headers = "Content-Type: text/html; charset=UTF-8\r\n\r\n";
};

TEST_F(MimeBodyTest, MimePartsLoadAsOneBodyItemEachWithoutRecords) {
  auto first = mimeValue("--b\r\n", "Content-Type: text/plain\r\n\r\n", "hello");
  auto second = mimeValue("--b\r\n", headers, "<p>hi</p>");
  appendPart(first);
  appendPart(second);
  bodycontext_info* context = load();
  EXPECT_EQ(nullptr, context->first_record);
  auto parts = bodyItems(context);
  ASSERT_EQ(2u, parts.size());
  // A body item holds the whole value, type word and part structure included, and the load does
  // not take it apart.
  EXPECT_EQ(first, std::vector<BYTE>(parts[0]->start, parts[0]->start + parts[0]->length));
  EXPECT_EQ(second, std::vector<BYTE>(parts[1]->start, parts[1]->start + parts[1]->length));
}

TEST_F(MimeBodyTest, PartsWithoutAParsedTreeAreWrittenBackAsLoaded) {
  auto plain = mimeValue("--b\r\n", "Content-Type: text/plain\r\n\r\n", "hello");
  auto html = mimeValue("--b\r\n", headers, "<p>kept</p>");
  appendPart(plain);
  appendPart(html);
  bodycontext_info* context = load();
  ASSERT_EQ(NOERROR, NSFItemDelete(note, "Body", 4));
  ASSERT_EQ(NOERROR, SaveBodyItems(context, item));
  EXPECT_EQ(std::vector<std::vector<BYTE>>({plain, html}), itemValues("Body"));
}

TEST_F(MimeBodyTest, HtmlPartIsPrintedAgainFromItsTree) {
  appendPart(mimeValue("--b\r\n", headers, "<p>old</p>", 0x0C));
  bodycontext_info* context = loadForSave("<p>new &amp; more</p>");
  ASSERT_EQ(NOERROR, SaveBodyItems(context, item));
  auto values = itemValues("Body");
  ASSERT_EQ(1u, values.size());
  // The part is stored with these flag bits set, the ones a save sets when the body went into an
  // attached file. Printed in place again, the part must not keep them.
  EXPECT_EQ(0u, partHeader(values[0]).dwFlags & 0x0C);
  const std::string body = bodyOf(values[0]);
  // The save prints a whole document from the tree, with body tags and indentation that the source
  // did not have.
  EXPECT_NE(std::string::npos, body.find("<body>\n    <p>new &amp; more</p>\n  </body>")) << body;
  EXPECT_EQ('\n', body.back());
}

TEST_F(MimeBodyTest, SessionTextGoesRightAfterTheBodyStartTagOnce) {
  appendPart(mimeValue("--b\r\n", headers, "<p>old</p>"));
  bodycontext_info* context = loadForSave("<p>mail</p>");
  snprintf(session->scratch_text, sizeof session->scratch_text, "\n<p>Note</p>");
  ASSERT_EQ(NOERROR, SaveBodyItems(context, item));
  auto values = itemValues("Body");
  ASSERT_EQ(1u, values.size());
  const std::string body = bodyOf(values[0]);
  EXPECT_NE(std::string::npos, body.find("<body>\n\n<p>Note</p>\n    <p>mail</p>\n  </body>")) << body;
  // The save empties the text once it is used, so a later part or a second save does not insert it
  // again.
  EXPECT_STREQ("", session->scratch_text);
}

TEST_F(MimeBodyTest, EarlierFailedAppendIsReportedAndTheRecordsStay) {
  appendPart(mimeValue("--b\r\n", "Content-Type: text/plain\r\n\r\n", "too big"));
  appendPart(mimeValue("--b\r\n", "Content-Type: text/plain\r\n\r\n", "fine"));
  bodycontext_info* context = load();
  ASSERT_EQ(NOERROR, NSFItemDelete(note, "Body", 4));
  // The first part grows past what an item may hold.
  bodyitem_info* first = context->first_bodyitem;
  const DWORD bigLength = ITEM_VALUE_MAX + 16;
  // The replacement has to come from the session's pool, because it takes the place of a pool
  // block and will be freed as one.
  char* big = static_cast<char*>(OmbryAllocatePtr(session.get(), __LINE__, "test", bigLength, TRUE));
  ASSERT_NE(nullptr, big);
  memcpy(big, first->start, first->length);
  OmbryDeallocatePtr(session.get(), first->start);
  // Both pointers are moved, since position still referred to the block just freed.
  first->start = first->position = big;
  first->length = bigLength;
  context->segment = nullptr;

  EXPECT_EQ(ERR_TOO_BIG, SaveBodyItems(context, item));
  // The second part would have fitted, but a body with one of its parts missing must not stay in
  // the note, so nothing is left behind.
  EXPECT_TRUE(itemValues("Body").empty());
  EXPECT_EQ(2u, bodyItems(context).size());
}

TEST_F(MimeBodyTest, LongHtmlSpillsIntoAnAttachedFile) {
  appendPart(mimeValue("--b\r\n", headers, "<p>old</p>"));
  // 70000 characters are more than the 16-bit byte count of a part can state, so the body cannot
  // stay in the item.
  const std::string text(70000, 'z');
  bodycontext_info* context = loadForSave("<p>" + text + "</p>");
  ASSERT_EQ(NOERROR, SaveBodyItems(context, item));

  auto values = itemValues("Body");
  ASSERT_EQ(1u, values.size());
  MIME_PART part = partHeader(values[0]);
  EXPECT_EQ(0x0Cu, part.dwFlags & 0x0C);
  const size_t bodyAt = 2 + ODS_MIME_PART_SIZE + part.wBoundaryLen + part.wHeadersLen;
  // In place of the HTML the part holds the name of the attachment, 10 characters, and the byte
  // count below counts just those.
  EXPECT_EQ("$MIME_PART", std::string(values[0].begin() + bodyAt, values[0].begin() + bodyAt + 10));
  EXPECT_EQ(part.wByteCount, part.wBoundaryLen + part.wHeadersLen + 10);

  BLOCKID file{};
  ASSERT_EQ(NOERROR, NSFItemInfo(note, "$FILE", 5, &file, nullptr, nullptr, nullptr));
  char name[64] = {};
  ASSERT_EQ(NOERROR, qxp::attachmentInfo(note, file, nullptr, name, sizeof name));
  EXPECT_STREQ("$MIME_PART", name);
  const std::string extracted = tempDir + "/extracted";
  ASSERT_EQ(NOERROR, NSFNoteExtractFile(note, file, extracted.c_str(), nullptr));
  std::ifstream in(extracted, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The whole document: the doctype the loader gave it, then the html element.
  EXPECT_EQ(0u, content.find("<!DOCTYPE "));
  EXPECT_NE(std::string::npos, content.find("\n<html>\n"));
  // The text has to be found complete in the file, including what had been collected in the buffer
  // before the spill began.
  EXPECT_NE(std::string::npos, content.find(text + "</p>\n"));
  // Removed once attached.
  EXPECT_FALSE(std::filesystem::exists(tempDir + "/qxspill" + std::to_string((long)getpid()) + "-$MIME_PART"));
}

TEST_F(MimeBodyTest, SpillFilesPassOverExistingFilesAndNamesAlreadyAttached) {
  // Spill files are named after the process id, so the test can work out the names beforehand and
  // occupy them.
  const std::string spills = tempDir + "/qxspill" + std::to_string((long)getpid()) + "-";
  {
    std::ofstream planted(spills + "$MIME_PART");
    planted << "someone else's";
  }
  // The link points to a file that does not exist. A check that follows links would take the name
  // for free, and opening it would create the file at the other end.
  std::filesystem::create_symlink(tempDir + "/elsewhere", spills + "$MIME_PART_1");
  appendPart(mimeValue("--b\r\n", headers, "<p>one</p>"));
  appendPart(mimeValue("--b\r\n", headers, "<p>two</p>"));
  // The one tree is printed for both HTML parts, so this save makes two spill files.
  bodycontext_info* context = loadForSave("<p>" + std::string(64000, 'q') + "</p>");
  ASSERT_EQ(NOERROR, SaveBodyItems(context, item));

  std::vector<std::string> names;
  BLOCKID file{};
  STATUS st = NSFItemInfo(note, "$FILE", 5, &file, nullptr, nullptr, nullptr);
  while (st == NOERROR) {
    char name[64] = {};
    qxp::attachmentInfo(note, file, nullptr, name, sizeof name);
    names.push_back(name);
    BLOCKID next{};
    st = NSFItemInfoNext(note, file, "$FILE", 5, &next, nullptr, nullptr, nullptr);
    file = next;
  }
  // The plain name and _1 are taken on disk, so the first part gets _2. Its file is removed once
  // attached, so the second part has to see that the name is already used in the note and moves on
  // to _3.
  EXPECT_EQ(std::vector<std::string>({"$MIME_PART_2", "$MIME_PART_3"}), names);
  std::ifstream planted(spills + "$MIME_PART");
  std::string kept((std::istreambuf_iterator<char>(planted)), std::istreambuf_iterator<char>());
  EXPECT_EQ("someone else's", kept);
  EXPECT_FALSE(std::filesystem::exists(tempDir + "/elsewhere"));
}

TEST_F(MimeBodyTest, NoFreeSpillNameFailsTheSave) {
  appendPart(mimeValue("--b\r\n", headers, "<p>old</p>"));
  bodycontext_info* context = loadForSave("<p>" + std::string(70000, 'z') + "</p>");
  const std::string saved = temp_directory;
  // The directory does not exist, so no name can be created, however many are tried.
  snprintf(temp_directory, sizeof temp_directory, "%s/missing/", tempDir.c_str());
  // The length is kept beside the path and must change with it, here and when the old path is put
  // back.
  temp_directory_len = (WORD)strlen(temp_directory);
  STATUS st = SaveBodyItems(context, item);
  // The global path is restored before the checks, so the tests that follow get it back whatever
  // the result.
  snprintf(temp_directory, sizeof temp_directory, "%s", saved.c_str());
  temp_directory_len = (WORD)strlen(temp_directory);
  EXPECT_EQ(ERR_CREATE, st);
  EXPECT_TRUE(itemValues("Body").empty());
  EXPECT_FALSE(NSFItemIsPresent(note, "$FILE", 5));
}

TEST(OutputStreamTest, OpenNeedsItsArgumentsAndTextStaysInTheBufferUntilItFills) {
  _outstream stream{};
  char buffer[16];
  EXPECT_EQ(nullptr, OpenOutputForText(nullptr, buffer, sizeof buffer));
  EXPECT_EQ(nullptr, OpenOutputForText(&stream, nullptr, sizeof buffer));
  CharEncoding = 4;
  ASSERT_EQ(&stream, OpenOutputForText(&stream, buffer, sizeof buffer));
  // The stream takes the encoding from the global when it is opened.
  EXPECT_EQ(4, stream.encoding);
  OutputStreamWrite(&stream, "hello", 5);
  OutputStreamPutChar(&stream, '!');
  EXPECT_EQ(6u, stream.length);
  EXPECT_EQ("hello!", std::string(buffer, 6));
  // Six bytes fit into the buffer of 16, so no file has been made and the text is read straight
  // from the buffer.
  EXPECT_EQ(nullptr, stream.file);
  EXPECT_EQ(NOERROR, CloseOutputFile(&stream));
  CharEncoding = 0;
}

}  // namespace

namespace {

// Writing 100 bytes to a buffer of 32 forces the spill. From then on the buffer holds the file's
// name instead of text, which is what the MIME part stores as its body.
TEST_F(RecordChainTest, SpillFileIsCreatedPrivateAndNamedInTheBuffer) {
  _outstream stream{};
  char buffer[32];
  ASSERT_NE(nullptr, OpenOutputForText(&stream, buffer, sizeof buffer));
  const std::string text(100, 'k');
  OutputStreamWrite(&stream, text.data(), (DWORD)text.size());
  ASSERT_EQ(NOERROR, stream.error);
  EXPECT_STREQ("$MIME_PART", stream.name);
  EXPECT_EQ(tempDir + "/qxspill" + std::to_string((long)getpid()) + "-$MIME_PART", std::string(stream.path));
  EXPECT_EQ("$MIME_PART", std::string(buffer, stream.length));
  // The stream is closed before the file is read, so buffered output has reached the disk.
  EXPECT_EQ(NOERROR, CloseOutputFile(&stream));
  struct stat info {};
  ASSERT_EQ(0, stat(stream.path, &info));
  // The temporary directory may be shared, and the file holds message text, so only its owner may
  // read or write it.
  EXPECT_EQ(0600u, info.st_mode & 0777);
  std::ifstream in(stream.path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, content);
  // Closing the stream leaves the file in place, so the test removes it itself.
  unlink(stream.path);
}

}  // namespace

}  // namespace session_record_chain_test
