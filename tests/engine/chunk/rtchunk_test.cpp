/*
 * Tests of the chunk object: defaults, membership in the session's
 * live-chunk list, the event-string slots, the normalised definition text
 * and the definition parser's "Everything".
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/session/lsxsessi.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace chunk_rtchunk_test {

namespace {

class ChunkTest : public ::testing::Test {
 protected:
  // Each test gets its own session, constructed but not started, so the list of live chunks begins
  // empty.
  void SetUp() override { session = std::make_unique<LSXLsiSession>(); }

  // Builds one level of a definition chain on the heap, for the caller to link through next. The
  // list given must fit the starts and ends arrays. The level is not freed here: a test passes it
  // to SetDefinition or releases it.
  static chunkdef_info* level(WORD relation, WORD type, std::initializer_list<std::pair<DWORD, DWORD>> ranges,
                              WORD kind = 0, const char* match = nullptr) {
    auto* l = new chunkdef_info();
    l->relation = relation;
    l->target_type = type;
    for (auto& r : ranges) {
      // Start and end share one index, and the loop relies on number_count beginning at 0. An end
      // of 0 stands for a single number.
      l->starts[l->number_count] = r.first;
      l->ends[l->number_count] = r.second;
      ++l->number_count;
    }
    l->match_kind = kind;
    if (match != nullptr) {
      // The level gets its own heap copy, with a byte for the terminator, so it does not point at
      // the caller's literal.
      l->match_text = new char[strlen(match) + 1];
      strcpy(l->match_text, match);
    }
    return l;
  }

  std::unique_ptr<LSXLsiSession> session;
};

TEST_F(ChunkTest, ANewChunkHasItsDefaultsAndHeadsTheList) {
  OmbryRTChunk* chunk = new OmbryRTChunk(session.get(), nullptr);
  EXPECT_EQ(1, chunk->AccentSensitive);
  EXPECT_EQ(0, chunk->CaseSensitive + chunk->RegularExpression + chunk->SearchWordBoundaries +
                   chunk->SetImpliedProperties + chunk->TextWildcards);
  EXPECT_EQ(1u, chunk->position_mode);
  EXPECT_EQ(0, chunk->link_kind);
  EXPECT_EQ(nullptr, chunk->definition_text);
  ASSERT_NE(nullptr, chunk->internal);
  EXPECT_EQ(RTCHUNK_TAG, chunk->internal->tag);
  // The list links the chunks by the address of their next member, not by the address of the
  // chunk.
  EXPECT_EQ(&chunk->next, session->rtchunk_list);
  delete chunk;
  EXPECT_EQ(nullptr, session->rtchunk_list);
}

TEST_F(ChunkTest, DeletingTheEverythingChunkClearsTheItemsPointer) {
  OmbryRTItem item(session.get());
  item.everything_chunk = new OmbryRTChunk(session.get(), &item);
  // The pointer is read after the delete, so the chunk has to reset it through the item it was
  // made with, or it would dangle.
  delete item.everything_chunk;
  EXPECT_EQ(nullptr, item.everything_chunk);
}

TEST_F(ChunkTest, EventStringSlotsOneToSix) {
  OmbryRTChunk chunk(nullptr, nullptr);
  // Slots count from 1 and the array from 0, so slot 1 is event_strings[0]. The length of 3 cuts
  // "abcdef" to a terminated "abc".
  chunk.SetEventRetString(1, "abcdef", 3);
  EXPECT_STREQ("abc", chunk.event_strings[0]);
  chunk.SetEventRetString(6, "z", 1);
  EXPECT_STREQ("z", chunk.event_strings[5]);
  // 0 and 7 lie just outside the slots, so these three calls must leave the stored strings as they
  // are.
  chunk.SetEventRetString(7, "no", 2);
  chunk.CleanupEventRetString(0);
  chunk.CleanupEventRetString(7);
  EXPECT_STREQ("abc", chunk.event_strings[0]);
  chunk.CleanupEventRetString(1);
  chunk.CleanupEventRetString(6);
  EXPECT_EQ(nullptr, chunk.event_strings[0]);
  EXPECT_EQ(nullptr, chunk.event_strings[5]);
}

TEST_F(ChunkTest, CalculateDefinitionWritesTheNormalisedText) {
  OmbryRTChunk chunk(session.get(), nullptr);
  char text[QX_MESSAGE_BUFFER_SIZE];
  chunk.CalculateDefinition(nullptr, text);
  EXPECT_STREQ("Everything", text);

  // Levels are joined by "; ". {1, 0} gives "1", {2, 3} gives "2-3", a level without numbers gives
  // "*", and {5, 3}, whose end is below its start, gives "5".
  chunkdef_info* chain = level(CHUNK_RELATION_PLAIN, 1, {{1, 0}});
  chain->next = level(CHUNK_RELATION_PLAIN, 5, {{2, 3}});
  chain->next->next = level(CHUNK_RELATION_INSIDE, 4, {});
  chain->next->next->next = level(CHUNK_RELATION_PLAIN, 9, {{1, 0}, {5, 3}}, CHUNK_MATCH_STARTS, "Dear");
  ASSERT_EQ(NOERROR, chunk.SetDefinition(chain));
  EXPECT_STREQ("Table 1; Row 2-3; Inside Section *; Text Starts \"Dear\" 1,5", chunk.definition_text);
  // The chunk takes the target type of the last level, and it keeps this very chain rather than a
  // copy, so the chain is not released here.
  EXPECT_EQ(9, chunk.target_type);
  EXPECT_EQ(chain, GetChunkDefFromChunk(&chunk));

  // A relation and a type that have no name each write "Error", and an exact match writes the
  // quoted text with no word before it.
  chunkdef_info* odd = level(99, 60, {{1, 0}}, CHUNK_MATCH_EXACT, "x");
  chunk.CalculateDefinition(odd, text);
  EXPECT_STREQ("Error Error \"x\" 1", text);
  ReleaseChunkDefinition(odd);
}

TEST_F(ChunkTest, ParseDefinitionGivesEverythingOneLevel) {
  // Starts at 7 so that the 0 checked below can only have been written by the parser.
  DWORD simple = 7;
  chunkdef_info* chain = ParseDefinition(session.get(), 0, nullptr, "  everything ", &simple);
  ASSERT_NE(nullptr, chain);
  EXPECT_EQ(CHUNK_RELATION_EVERYTHING, chain->relation);
  EXPECT_EQ(0, chain->target_type);
  EXPECT_EQ(0u, chain->number_count);
  EXPECT_EQ(nullptr, chain->next);
  EXPECT_EQ(0u, simple);
  ReleaseChunkDefinition(chain);

  // An Everything level is that one word: nothing else of it is read.
  chain = ParseDefinition(session.get(), 0, nullptr, "Everything more", nullptr);
  ASSERT_NE(nullptr, chain);
  EXPECT_EQ(CHUNK_RELATION_EVERYTHING, chain->relation);
  ReleaseChunkDefinition(chain);
  EXPECT_EQ(nullptr, ParseDefinition(nullptr, 0, nullptr, nullptr, nullptr));
}

}  // namespace

}  // namespace chunk_rtchunk_test
