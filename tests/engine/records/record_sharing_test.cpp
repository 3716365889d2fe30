/*
 * Rewrites of a held chain that share the records they leave as they are
 * with the chain they replace: the body reads and saves as one made by
 * copies, the shared records outlive the old chain, a failed rewrite keeps
 * the old chain whole, and the pieces kept for shared records stay within
 * a bound over many rewrites.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/records/walk_fixture.h"
#include "engine/session/record_arena.h"
#include "platform/standin/cdrecords.h"

namespace records_record_sharing_test {

namespace {

using qxcdkit::RecordBuilder;
using qxrecords::WalkFixture;

class RecordSharingTest : public WalkFixture {
 protected:
  /* Sections of one long paragraph each (long enough to be shared). */
  static RecordBuilder sections(int count) {
    RecordBuilder b;
    for (int i = 0; i < count; ++i) {
      b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 12, 0).bar(0, "Section " + std::to_string(i));
      b.paragraph().text(std::string(300, (char)('a' + i % 26)) + std::to_string(i)).hotspotEnd();
    }
    return b;
  }

  /* The held chain's records: each signature, length and bytes. */
  std::string heldRecords() const {
    std::string out;
    for (record_storage* n : nodes(held())) {
      out += std::to_string(n->signature) + ":" + std::to_string(n->length) + ":";
      out.append(n->data, n->length + (n->length & 1));
    }
    return out;
  }

  /* Nodes of the held chain that name a record they do not own. */
  size_t sharedNodes() const {
    size_t count = 0;
    for (record_storage* n : nodes(held()))
      if (n->data != nullptr && n->flags == RECORD_FLAG_ARENA_NODE) ++count;
    return count;
  }

  size_t heldRecordBytes() const {
    size_t bytes = 0;
    for (record_storage* n : nodes(held())) bytes += n->length;
    return bytes;
  }

  /* The stored Body's values, bytes as they are. */
  std::string storedBytes() const {
    std::string out;
    for (const auto& value : itemValues("Body")) out.append(value.begin(), value.end());
    return out;
  }

  int setTitle(const char* title) { return chunk("Everything")->SetPropertyText("SectionTitle", title, 0); }
};

TEST_F(RecordSharingTest, RewritesOfAHeldChainShareItsRecordsAndSaveAsCopiesWould) {
  const char* titles[] = {"First", "Second title", "Third"};
  // Committed after each rewrite, every rewrite starts from the note and
  // copies.
  store(sections(400));
  for (const char* title : titles) ASSERT_EQ(1, setTitle(title));
  const std::string copied = storedBytes();
  EXPECT_NE(std::string::npos, copied.find("Third"));
  EXPECT_EQ(std::string::npos, copied.find("Second"));

  ASSERT_EQ(NOERROR, NSFItemDelete(note, "Body", 4));
  store(sections(400));
  item->CacheRecords = 1;
  ASSERT_EQ(1, setTitle(titles[0]));
  // The chain loaded from the note is not shared: its records may lie in
  // the segments read, which go with it.
  EXPECT_EQ(0u, sharedNodes());
  ASSERT_EQ(1, setTitle(titles[1]));
  // All but the rewritten bars are shared.
  const size_t records = nodes(held()).size();
  EXPECT_EQ(records - 400, sharedNodes());
  ASSERT_EQ(1, setTitle(titles[2]));
  EXPECT_EQ(records - 400, sharedNodes()) << "shared records are shared again";
  item->Commit();
  EXPECT_EQ(copied, storedBytes());
}

TEST_F(RecordSharingTest, AFailedRewriteLeavesTheSharedChainWhole) {
  store(sections(60));  // 300 records: the hook is asked at 101
  item->CacheRecords = 1;
  ASSERT_EQ(1, setTitle("One"));
  ASSERT_EQ(1, setTitle("Two"));
  const std::string before = heldRecords();
  static int asked;
  asked = 0;
  ControlBreak = [] { return (WORD)(++asked > 1 ? 1 : 0); };
  EXPECT_EQ(0, setTitle("Three"));
  ControlBreak = nullptr;
  EXPECT_EQ(2, asked);
  // The records written before the stop, some shared, went; what they
  // shared did not.
  EXPECT_EQ(before, heldRecords());
  ASSERT_EQ(1, setTitle("Four"));
  item->Commit();
  const std::string body = storedBytes();
  EXPECT_NE(std::string::npos, body.find("Four"));
  EXPECT_NE(std::string::npos, body.find(std::string(300, 'z') + "25"));
}

TEST_F(RecordSharingTest, KeptPiecesStayWithinTwiceTheRecordsOverManyRewrites) {
  store(sections(100));
  item->CacheRecords = 1;
  size_t most = 0;
  bool copiedAgain = false;
  for (int i = 0; i < 60; ++i) {
    // Titles of changing length: every rewrite leaves old bars behind.
    ASSERT_EQ(1, setTitle(std::string(1 + i % 7 * 9, 'T').c_str()));
    const size_t footprint = ArenaFootprint(held()->arena);
    if (i > 1 && sharedNodes() == 0) copiedAgain = true;
    if (footprint > most) most = footprint;
  }
  // Nodes, pieces of the records and what is kept, with the blocks' slack.
  EXPECT_LT(most, 3 * heldRecordBytes() + nodes(held()).size() * sizeof(record_storage) + 512 * 1024);
  EXPECT_TRUE(copiedAgain) << "a rewrite copies all again once kept pieces outweigh the records";
}

}  // namespace

}  // namespace records_record_sharing_test
