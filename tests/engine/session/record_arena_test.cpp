/*
 * Tests of the record chain's memory: the arena's blocks, and what the arena
 * changes for the nodes of a loaded chain (which memory they use, releasing
 * and replacing them mid-chain, freeing a chain while nodes are out of it,
 * records kept in the segment copy).
 */
#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <new>
#include <set>

#include "engine/session/import_output.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/record_arena.h"
#include "platform/standin/nls.h"
#include "record_fixture.h"
#include "support/sanitizer.h"

namespace session_record_arena_test {

namespace {

using qxcdkit::RecordBuilder;
using qxrecords::RecordFixture;

TEST(RecordArena, HandsOutAlignedPiecesFromFewBlocks) {
  record_arena* arena = nullptr;
  EXPECT_EQ(0u, ArenaFootprint(arena));
  std::set<uintptr_t> seen;
  size_t asked = 0;
  for (int i = 0; i < 100000; ++i) {
    const size_t size = 1 + (size_t)(i * 7) % 61;
    auto* piece = static_cast<char*>(ArenaAllocate(&arena, size));
    ASSERT_NE(nullptr, piece);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(piece) % 8);
    memset(piece, 0xA5, size);  // the whole piece is writable
    seen.insert(reinterpret_cast<uintptr_t>(piece));
    asked += size;
  }
  EXPECT_EQ(100000u, seen.size());
  ASSERT_NE(nullptr, arena);
  // A few large blocks: little beyond what was asked, rounded to 8.
  EXPECT_GE(ArenaFootprint(arena), asked);
  EXPECT_LT(ArenaFootprint(arena), asked * 3 / 2 + 256 * 1024);
  ReleaseArena(&arena);
  EXPECT_EQ(nullptr, arena);
  ReleaseArena(&arena);  // nothing left to free
  EXPECT_EQ(nullptr, ArenaAllocate(nullptr, 8));
}

TEST(RecordArena, TakesPiecesLargerThanAnyBlock) {
  record_arena* arena = nullptr;
  ASSERT_NE(nullptr, ArenaAllocate(&arena, 16));
  auto* big = static_cast<char*>(ArenaAllocate(&arena, 3 * 1024 * 1024));
  ASSERT_NE(nullptr, big);
  big[0] = 1;
  big[3 * 1024 * 1024 - 1] = 2;
  EXPECT_NE(nullptr, ArenaAllocate(&arena, 16));
  EXPECT_GE(ArenaFootprint(arena), 3u * 1024 * 1024);
  ReleaseArena(&arena);
}

// The blocks of a released arena wait for the next message's arenas, up to
// a bound, rather than going back to the heap; the session's end returns
// them all.
TEST(WorkBlocks, ReleasedArenasLeaveBoundedBlocksThatTheSessionEndReturns) {
  ReleaseKeptWorkBlocks();
  ASSERT_EQ(0u, KeptWorkBlockBytes());
  record_arena* arena = nullptr;
  auto* first = static_cast<char*>(ArenaAllocate(&arena, 100));
  ASSERT_NE(nullptr, first);
  const size_t footprint = ArenaFootprint(arena);
  ReleaseArena(&arena);
  const size_t kept = KeptWorkBlockBytes();
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, footprint);
#if QXTEST_ADDRESS_SANITIZER
  EXPECT_TRUE(__asan_address_is_poisoned(first));  // kept, not in use
#endif
  // The next arena takes the kept block again.
  EXPECT_EQ(first, ArenaAllocate(&arena, 100));
  EXPECT_EQ(0u, KeptWorkBlockBytes());
  // A large chain's blocks: only up to the bound stay, and a block larger
  // than a work block never does.
  for (int i = 0; i < 100000; ++i) ASSERT_NE(nullptr, ArenaAllocate(&arena, 64));
  ASSERT_NE(nullptr, ArenaAllocate(&arena, 3 * 1024 * 1024));
  EXPECT_GT(ArenaFootprint(arena), 2u * QX_KEPT_WORK_BYTES);
  ReleaseArena(&arena);
  EXPECT_GT(KeptWorkBlockBytes(), QX_KEPT_WORK_BYTES / 2);
  EXPECT_LE(KeptWorkBlockBytes(), QX_KEPT_WORK_BYTES);
  // So does the MIME writer's work block.
  ReleaseKeptWorkBlocks();
  void* work = TakeWorkBlock(QX_WORK_BLOCK_MAX);
  ASSERT_NE(nullptr, work);
  memset(work, 0x3C, QX_WORK_BLOCK_MAX);
  GiveBackWorkBlock(work, QX_WORK_BLOCK_MAX);
  EXPECT_EQ(work, TakeWorkBlock(QX_WORK_BLOCK_MAX));
  GiveBackWorkBlock(work, QX_WORK_BLOCK_MAX);
  EXPECT_EQ(size_t{QX_WORK_BLOCK_MAX}, KeptWorkBlockBytes());
  delete new LSXLsiSession;
  EXPECT_EQ(0u, KeptWorkBlockBytes());
}

TEST(RecordArena, NodesCarryTheirRoomAndReadAsFreedOnceReleased) {
  record_arena* arena = nullptr;
  record_storage* odd = NewArenaNode(&arena, 11);
  record_storage* empty = NewArenaNode(&arena, 0);
  ASSERT_NE(nullptr, odd);
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(RECORD_FLAG_ARENA_NODE | RECORD_FLAG_OWN_PIECE, odd->flags);
  EXPECT_EQ(RECORD_FLAG_ARENA_NODE, empty->flags);
  EXPECT_EQ(nullptr, empty->data);
  ASSERT_NE(nullptr, odd->data);
  memset(odd->data, 0x5A, 12);  // the record and its pad byte
  odd->length = 11;             // as its maker sets it: the release gives back that much
  EXPECT_EQ(nullptr, odd->next);
  char* data = odd->data;
  ReleaseRecordNode(odd);
#if QXTEST_ADDRESS_SANITIZER
  EXPECT_TRUE(__asan_address_is_poisoned(odd));
  EXPECT_TRUE(__asan_address_is_poisoned(data));
#endif
  (void)data;
  ReleaseRecordNode(empty);
  ReleaseArena(&arena);

  // A node of one heap block, for chains outside a context: freed whole.
  record_storage* own = NewRecordNode(3);
  ASSERT_NE(nullptr, own);
  EXPECT_EQ(RECORD_FLAG_OWN_PIECE | RECORD_FLAG_EXTRA_SLOT, own->flags);
  EXPECT_EQ(nullptr, RecordExtra(own));
  memcpy(own->data, "abc", 4);
  ReleaseRecordNode(own);
}

/* The quick node of the load is the node NewArenaNode makes without room,
 * on a fresh arena and across many blocks of its lane; so is a node the
 * load cuts in place from the lane's room, its cursor handed back. */
TEST(RecordArena, PlainNodesAreNodesWithoutRoomInTheirOwnPieces) {
  record_arena* arena = nullptr;
  std::set<uintptr_t> seen;
  auto cutInPlace = [&]() -> record_storage* {
    char* cursor = nullptr;
    char* end = nullptr;
    ArenaNodeRoom(arena, &cursor, &end);
    if ((size_t)(end - cursor) < sizeof(record_storage)) return NewPlainArenaNode(&arena);
    auto* node = new (cursor) record_storage;
    node->flags = RECORD_FLAG_ARENA_NODE;
    ArenaKeepNodeCursor(arena, cursor + sizeof(record_storage));
    ArenaKeepNodeCursor(arena, cursor);  // a cursor behind the lane's own is not taken back
    return node;
  };
  for (int i = 0; i < 20000; ++i) {
    record_storage* node = i % 7 == 3   ? NewArenaNode(&arena, (DWORD)(i % 40))
                           : i % 3 == 0 ? cutInPlace()
                                        : NewPlainArenaNode(&arena);
    ASSERT_NE(nullptr, node);
    ASSERT_NE(nullptr, arena);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(node) % 8);
    if (i % 7 != 3) {
      EXPECT_EQ(RECORD_FLAG_ARENA_NODE, node->flags);
      EXPECT_EQ(nullptr, node->data);
      EXPECT_EQ(nullptr, RecordExtra(node));
      EXPECT_EQ(nullptr, node->next);
      EXPECT_EQ(nullptr, node->previous);
      EXPECT_EQ(0u, node->signature + node->length + node->record_number);
    }
    memset(static_cast<void*>(node), 0xA5, sizeof(record_storage));  // the whole node is writable
    seen.insert(reinterpret_cast<uintptr_t>(node));
  }
  EXPECT_EQ(20000u, seen.size());
  // Pieces of one lane never overlap.
  uintptr_t last = 0;
  for (uintptr_t at : seen) {
    EXPECT_GE(at, last);
    last = at + sizeof(record_storage);
  }
  ReleaseArena(&arena);
  EXPECT_EQ(nullptr, NewPlainArenaNode(nullptr));
}

TEST(RecordArena, ANodeOfTheChainTakesThirtyTwoBytes) {
  // Most records of a chain are small: the node is most of their memory.
  EXPECT_EQ(32u, sizeof(record_storage));
  record_storage node;
  node.signature = 0xFFFF;
  node.length = QX_RECORD_LENGTH_MAX;
  node.record_number = QX_RECORD_NUMBER_MAX;
  node.flags = 0xFF;
  EXPECT_EQ(0xFFFFu, node.signature);
  EXPECT_EQ(0xFFu, node.flags);
  EXPECT_EQ((DWORD)QX_RECORD_LENGTH_MAX, (DWORD)node.length);
  EXPECT_EQ((DWORD)QX_RECORD_NUMBER_MAX, (DWORD)node.record_number);
  EXPECT_GT(QX_RECORD_LENGTH_MAX, QX_SEGMENT_SIZE);  // every record a segment holds
}

constexpr size_t kGap = QX_ARENA_REDZONE;

TEST(RecordArena, OnlyNodesMadeWithRoomCarryAnExtraBlock) {
  record_arena* arena = nullptr;
  // Nodes follow each other in their lane: a slot costs its 8 bytes on the
  // nodes that have one, and nothing on the others.
  record_storage* plain[3];
  for (auto& n : plain) {
    n = NewArenaNode(&arena, 4);
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(n) % 8);
  }
  record_storage* slotted = NewArenaNode(&arena, 4, true);
  record_storage* after = NewArenaNode(&arena, 0);
  ASSERT_NE(nullptr, slotted);
  ASSERT_NE(nullptr, after);
  EXPECT_EQ(32 + kGap, (size_t)((char*)plain[1] - (char*)plain[0]));
  EXPECT_EQ(32 + kGap, (size_t)((char*)plain[2] - (char*)plain[1]));
  EXPECT_EQ(8 + 32 + kGap, (size_t)((char*)slotted - (char*)plain[2]));
  EXPECT_EQ(32 + kGap, (size_t)((char*)after - (char*)slotted));
  EXPECT_EQ(RECORD_FLAG_ARENA_NODE | RECORD_FLAG_OWN_PIECE | RECORD_FLAG_EXTRA_SLOT, slotted->flags);

  // A node without a slot refuses a block and writes nothing in front of
  // itself (the node before it is whole).
  int block = 7;
  for (auto* n : plain) n->record_number = 5;
  plain[0]->next = plain[1];
  EXPECT_FALSE(SetRecordExtra(plain[1], &block));
  EXPECT_TRUE(SetRecordExtra(plain[1], nullptr));
  EXPECT_EQ(nullptr, RecordExtra(plain[1]));
  EXPECT_EQ(plain[1], plain[0]->next);
  EXPECT_EQ(5u, (DWORD)plain[0]->record_number);
  record_storage onStack;
  EXPECT_FALSE(SetRecordExtra(&onStack, &block));
  EXPECT_EQ(nullptr, RecordExtra(&onStack));

  // One with a slot keeps it, and the slot goes back with the node.
  EXPECT_EQ(nullptr, RecordExtra(slotted));
  EXPECT_TRUE(SetRecordExtra(slotted, &block));
  EXPECT_EQ(&block, RecordExtra(slotted));
  EXPECT_EQ(nullptr, RecordExtra(after));
  ReleaseRecordNode(slotted);
#if QXTEST_ADDRESS_SANITIZER
  EXPECT_TRUE(__asan_address_is_poisoned(reinterpret_cast<char*>(slotted) - 8));
  EXPECT_TRUE(__asan_address_is_poisoned(slotted));
#endif
  EXPECT_EQ(7, block);  // an arena node's block is not freed by the node
  ReleaseArena(&arena);
}

TEST(RecordArena, AHeapNodeFreesItsExtraBlockByItsSignature) {
  struct Case {
    WORD signature;
    WORD flags;
  };
  const Case cases[] = {{SIG_CDTEXT, 0},           {SIG_CDTEXT, RECORD_FLAG_OWNS_TEXT},
                        {SIG_CDTABLEBEGIN, 0},     {SIG_CDNESTEDTABLECELL, 0},
                        {SIG_CDBITMAPHEADER, 0},   {SIG_CDPARAGRAPH, 0}};
  for (const Case& c : cases) {
    record_storage* node = NewRecordNode(c.signature == SIG_CDTEXT ? 12 : 0);
    ASSERT_NE(nullptr, node);
    node->signature = c.signature;
    node->flags |= c.flags;
    void* extra = nullptr;
    switch (c.signature) {
      case SIG_CDTEXT: {
        char* text = node->data + 8;
        if (c.flags & RECORD_FLAG_OWNS_TEXT) text = new char[5]();
        extra = new recordextra_text{text, 4, 0};
        break;
      }
      case SIG_CDTABLEBEGIN:
        extra = new recordextra_table{2, 3};
        break;
      case SIG_CDNESTEDTABLECELL:
        extra = new recordextra_cell{nullptr, nullptr};
        break;
      case SIG_CDBITMAPHEADER:
        extra = new recordextra_image{2, 1};
        break;
      default:
        extra = ::operator new(24);
        break;
    }
    ASSERT_TRUE(SetRecordExtra(node, extra)) << c.signature;
    EXPECT_EQ(extra, RecordExtra(node));
    ReleaseRecordNode(node);  // the leak checker sees any block left behind
  }
}

TEST(RecordArena, TheImportChainRefusesWhatANodeCannotHold) {
  htmlimport_info import{};
  const char text[4] = {(char)0x85, (char)0xFF, 4, 0};
  EXPECT_EQ(ERR_BAD_ARGUMENT, CopyCDUpdatedToRec(text, SIG_CDTEXT, QX_RECORD_LENGTH_MAX + 1, &import));
  EXPECT_EQ(nullptr, import.first_record);
  ASSERT_EQ(NOERROR, CopyCDUpdatedToRec(text, SIG_CDTEXT, 4, &import));
  import.first_record->record_number = QX_RECORD_NUMBER_MAX;
  EXPECT_EQ(ERR_TOO_BIG, CopyCDUpdatedToRec(text, SIG_CDTEXT, 4, &import));
  EXPECT_EQ(nullptr, import.first_record->next) << "nothing is linked past the largest number";
  ReleaseRecordNode(import.first_record);
}

class RecordChainMemoryTest : public RecordFixture {
 protected:
  /* The text of a CDTEXT node. */
  static std::string textOf(const record_storage* node) {
    return std::string(node->data + CDTEXT_SIZE, node->length - CDTEXT_SIZE);
  }
  /* The item's Body as text, after a save. */
  std::string bodyText() {
    char text[256] = {};
    NSFItemConvertToText(note, "Body", text, sizeof text, ';');
    return text;
  }
  /* Unlinks a node from the context's chain. */
  static void unlink(bodycontext_info* context, record_storage* node) {
    if (node->previous != nullptr) {
      node->previous->next = node->next;
    } else {
      context->first_record = node->next;
    }
    if (node->next != nullptr) node->next->previous = node->previous;
    node->next = node->previous = nullptr;
  }
  /* A node made as the record writer makes its own: new, with new[] data. */
  record_storage* ownTextNode(const std::string& text) {
    auto* node = new record_storage;
    const DWORD length = (DWORD)(CDTEXT_SIZE + text.size());
    node->data = new char[length + 1]();
    memcpy(node->data, item->internal->cdtext_template, CDTEXT_SIZE);
    qxp::putU16(node->data, CD_SIGNATURE, SIG_CDTEXT);
    qxp::putU16(node->data, CD_WORD_LENGTH, (WORD)length);
    memcpy(node->data + CDTEXT_SIZE, text.data(), text.size());
    node->signature = SIG_CDTEXT;
    node->length = length;
    node->flags = RECORD_FLAG_OWNS_DATA;
    return node;
  }
  static bool inSegment(const bodycontext_info* context, const record_storage* node) {
    for (const bodyitem_info* b = context->first_bodyitem; b != nullptr; b = b->next)
      if (node->data >= b->start && node->data + node->length <= b->start + b->length) return true;
    return false;
  }
};

TEST_F(RecordChainMemoryTest, LoadedNodesLiveInTheChainsArena) {
  RecordBuilder b;
  b.text("one").paragraph().tableBegin().tableCell(0, 0).text("cell").tableEnd();
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  bodycontext_info* context = load(0, 1);
  ASSERT_NE(nullptr, context->arena);
  for (record_storage* n : nodes(context)) {
    EXPECT_TRUE(n->flags & RECORD_FLAG_ARENA_NODE) << n->record_number;
    EXPECT_FALSE(n->flags & RECORD_FLAG_OWNS_DATA) << n->record_number;
    // Only the records that get an extra block are made with room for one.
    EXPECT_EQ(RecordExtra(n) != nullptr, (n->flags & RECORD_FLAG_EXTRA_SLOT) != 0) << n->record_number;
  }
  auto chain = nodes(context);
  auto* cell = static_cast<recordextra_cell*>(RecordExtra(chain[3]));
  ASSERT_NE(nullptr, cell);
  EXPECT_EQ(chain[2], cell->table_begin);
  auto* text = static_cast<recordextra_text*>(RecordExtra(chain[0]));
  ASSERT_NE(nullptr, text);
  EXPECT_EQ("one", std::string(text->text, text->length));
  EXPECT_EQ(NOERROR, CleanupBodyContext(session.get(), context));
  EXPECT_EQ(nullptr, context->arena);
}

TEST_F(RecordChainMemoryTest, LoadingMakesRoomForExtraBlocksOnlyWhereItMayGiveOne) {
  RecordBuilder b;
  b.text("one").paragraph().tableBegin().tableCell(0, 0).text("cell").tableEnd().graphic();
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  struct Case {
    int textPointer;
    int entity;
    bool textSlot;
  };
  for (const Case& c : {Case{0, 0, false}, Case{1, 0, true}, Case{0, 1, true}}) {
    bodycontext_info* context = load(0, c.textPointer, c.entity);
    for (record_storage* n : nodes(context)) {
      bool slot = false;
      switch ((WORD)n->signature) {
        case SIG_CDTEXT:
          slot = c.textSlot;
          break;
        case SIG_CDTABLEBEGIN:
        case SIG_CDTABLECELL:
        case SIG_CDGRAPHIC:
          slot = true;
          break;
      }
      EXPECT_EQ(slot, (n->flags & RECORD_FLAG_EXTRA_SLOT) != 0) << n->signature << " " << c.textPointer;
      if (!slot) EXPECT_EQ(nullptr, RecordExtra(n)) << n->signature;
    }
    auto chain = nodes(context);
    ASSERT_EQ(7u, chain.size());
    EXPECT_NE(nullptr, RecordExtra(chain[2]));  // the table's counts
    EXPECT_NE(nullptr, RecordExtra(chain[3]));  // the cell's table
    EXPECT_NE(nullptr, RecordExtra(chain[6]));  // the image's address
    EXPECT_EQ(c.textPointer != 0, RecordExtra(chain[0]) != nullptr);
    EXPECT_EQ(NOERROR, CleanupBodyContext(session.get(), context));
  }
}

TEST_F(RecordChainMemoryTest, RecordsThatReadAsStoredKeepTheirBytesInTheSegment) {
  RecordBuilder b;
  qxcdkit::Pab pab;
  pab.pieces = 3;
  b.text("even").text("odd").pabDefinition(pab).paragraph();
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  bodycontext_info* context = load();
  auto chain = nodes(context);
  ASSERT_EQ(4u, chain.size());
  // Texts read the same in both forms; the paragraph definition has host
  // padding and gets its own copy.
  EXPECT_TRUE(inSegment(context, chain[0]));
  EXPECT_TRUE(inSegment(context, chain[1]));
  EXPECT_FALSE(inSegment(context, chain[2]));
  EXPECT_EQ("even", textOf(chain[0]));
  EXPECT_EQ("odd", textOf(chain[1]));
  ASSERT_EQ(1u, chain[1]->length & 1);
  EXPECT_EQ(0, chain[1]->data[chain[1]->length]);  // its pad byte

  // Saved back, the body is the same bytes.
  ASSERT_EQ(NOERROR, NSFItemDelete(note, "Body", 4));
  ASSERT_EQ(NOERROR, SaveBodyItems(context, item));
  auto values = itemValues("Body");
  ASSERT_EQ(1u, values.size());
  EXPECT_EQ(b.itemValue(), values[0]);
}

TEST_F(RecordChainMemoryTest, OddRecordWithoutItsPadByteGetsItsOwnZeroPad) {
  // A stored segment that ends right after an odd-length record.
  RecordBuilder b;
  b.text("abc");
  std::vector<BYTE> bytes = b.bytes();
  ASSERT_EQ(0, bytes.back());
  bytes.pop_back();
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, bytes.data(), (DWORD)bytes.size()));
  bodycontext_info* context = load();
  auto chain = nodes(context);
  ASSERT_EQ(1u, chain.size());
  EXPECT_FALSE(inSegment(context, chain[0]));
  EXPECT_EQ("abc", textOf(chain[0]));
  EXPECT_EQ(0, chain[0]->data[chain[0]->length]);
}

TEST_F(RecordChainMemoryTest, NodesReleasedOrReplacedMidChainLeaveTheRestWhole) {
  RecordBuilder b;
  b.text("keep ").text("drop ").text("old ").text("end");
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  bodycontext_info* context = load(0, 1);
  auto chain = nodes(context);
  ASSERT_EQ(4u, chain.size());

  // Released: its memory stays with the arena until the chain goes.
  unlink(context, chain[1]);
  ReleaseRecordNode(chain[1]);
  // Replaced by a node of the caller's own.
  record_storage* fresh = ownTextNode("new ");
  chain[2]->InsertRecordAfter(fresh);
  unlink(context, chain[2]);
  ReleaseRecordNode(chain[2]);
  // An arena node given data of its own frees that data when released.
  char* own = new char[chain[3]->length + 1]();
  memcpy(own, chain[3]->data, chain[3]->length);
  chain[3]->data = own;
  chain[3]->flags |= RECORD_FLAG_OWNS_DATA;

  auto now = nodes(context);
  ASSERT_EQ(3u, now.size());
  EXPECT_EQ("keep ", textOf(now[0]));
  EXPECT_EQ(fresh, now[1]);
  EXPECT_EQ("end", textOf(now[2]));
  EXPECT_EQ(now[0], now[1]->previous);
  EXPECT_EQ(now[1], now[2]->previous);

  ASSERT_EQ(NOERROR, NSFItemDelete(note, "Body", 4));
  ASSERT_EQ(NOERROR, SaveBodyItems(context, item));
  EXPECT_EQ("keep new end", bodyText());
  // The caller's node and the given data go with the chain as before.
  EXPECT_EQ(NOERROR, CleanupBodyContext(session.get(), context));
  EXPECT_EQ(nullptr, context->first_record);
}

TEST_F(RecordChainMemoryTest, ChainFreedWhileNodesAreOutOfIt) {
  RecordBuilder b;
  b.text("a").text("b").text("c");
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  bodycontext_info* context = load(0, 0, 1);
  auto chain = nodes(context);
  ASSERT_EQ(3u, chain.size());
  // A node taken out and never released goes with the arena.
  unlink(context, chain[1]);
  // A node of the caller's own that is out of the chain stays the caller's.
  record_storage* outside = ownTextNode("x");
  EXPECT_EQ(NOERROR, CleanupBodyContext(session.get(), context));
  EXPECT_EQ(nullptr, context->arena);
  EXPECT_EQ("x", textOf(outside));
  ReleaseRecordNode(outside);

  // The context loads again into a fresh arena.
  ASSERT_EQ(NOERROR, StoreBodyRecords(item, 0, 0, 0, 0, context));
  EXPECT_EQ(3u, nodes(context).size());
  EXPECT_NE(nullptr, context->arena);
}

TEST_F(RecordChainMemoryTest, EntityTextLivesInTheArena) {
  char lmbcs[16] = {};
  WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, "\xE4\xB8\xAD", 3, lmbcs, sizeof lmbcs);
  ASSERT_GT(n, 1);
  RecordBuilder b;
  b.text("a" + std::string(lmbcs, n) + "b");
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  bodycontext_info* context = load(0, 0, 1);
  auto chain = nodes(context);
  ASSERT_EQ(1u, chain.size());
  auto* text = static_cast<recordextra_text*>(RecordExtra(chain[0]));
  ASSERT_NE(nullptr, text);
  EXPECT_TRUE(chain[0]->flags & RECORD_FLAG_EXTRA_SLOT);
  EXPECT_TRUE(chain[0]->flags & RECORD_FLAG_OWNS_TEXT);
  EXPECT_EQ("a&#20013;b", std::string(text->text, text->length));
  unlink(context, chain[0]);
  ReleaseRecordNode(chain[0]);  // leaves the arena's text alone
  EXPECT_EQ(NOERROR, CleanupBodyContext(session.get(), context));
}

TEST_F(RecordChainMemoryTest, LargeBodyInManySegmentsSavesBackEveryByte) {
  // Real items repeated to about 1 MB, stored in segments as a save makes them.
  std::vector<BYTE> records;
  for (const char* name : {"AboutDocument.Body.cd", "Main.page.Body.cd", "Profile.form.Body.cd"}) {
    std::ifstream in(std::string(QX_FIXTURES_DIR) + "/cd/" + name, std::ios::binary);
    std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty()) << name;
    records.insert(records.end(), bytes.begin(), bytes.end());
  }
  const size_t one = records.size();
  size_t stored = 0;
  std::vector<BYTE> segment;
  for (int i = 0; i < 200; ++i) {
    if (segment.size() + one > QX_SAVE_ITEM_LIMIT - 2) {
      ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, segment.data(), (DWORD)segment.size()));
      stored += segment.size();
      segment.clear();
    }
    segment.insert(segment.end(), records.begin(), records.begin() + one);
  }
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, segment.data(), (DWORD)segment.size()));
  stored += segment.size();
  bodycontext_info* context = load();
  ASSERT_NE(nullptr, context->arena);
  EXPECT_EQ(200u * (103 + 72 + 115), nodes(context).size());  // the records of the three items
  // Loaded and saved, every byte comes back.
  while (NSFItemDelete(note, "Body", 4) == NOERROR) {
  }
  ASSERT_EQ(NOERROR, SaveBodyItems(context, item));
  size_t saved = 0;
  for (const auto& v : itemValues("Body")) saved += v.size() - 2;
  EXPECT_EQ(stored, saved);
}

}  // namespace

}  // namespace session_record_arena_test
