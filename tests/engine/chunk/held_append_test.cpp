/*
 * Tests of an item joined at the end of an item that holds its records
 * (CacheRecords 1): the join writes on in the held chain, keeping its
 * nodes, and must give the same records, record for record and byte for
 * byte, as the rewrite of the whole chain that any other append makes. The
 * sources are the stored bodies of the fixtures and pages written as the
 * collection exporter writes its contents pages (lines of links, in pieces
 * joined one after another).
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/records/walk_fixture.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/record_arena.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/composite.h"
#include "platform/standin/nsfdb.h"
#include "platform/standin/nsfitem.h"
#include "platform/standin/nsfnote.h"
#include "support/fixture_files.h"
#include "support/note_items.h"

namespace chunk_held_append_test {

namespace {

/* What a body is made of: a stored fixture, or lines of links. */
struct BodySpec {
  std::string fixture;  // "cd/..." or empty
  int lines = 0;        // lines of links, as a contents page writes them
  int firstLine = 0;
};

/* The records of a chain: number, signature, length and bytes. */
std::string recordsOf(bodycontext_info* context) {
  std::string out;
  for (record_storage* n = context != nullptr ? context->first_record : nullptr; n != nullptr; n = n->next) {
    out += std::to_string((unsigned long)n->record_number) + ":" + std::to_string((unsigned)n->signature) + ":" +
           std::to_string((unsigned long)n->length) + ":" + std::to_string((unsigned)(n->flags & 0x5)) + ":";
    out.append(n->data != nullptr ? n->data : "", n->data != nullptr ? (size_t)n->length : 0u);
    out += '\n';
  }
  return out;
}

class HeldAppendTest : public qxrecords::WalkFixture {
 protected:
  void TearDown() override {
    for (NOTEHANDLE n : notes) NSFNoteClose(n);
    WalkFixture::TearDown();
  }

  NOTEHANDLE newNote() {
    NOTEHANDLE n = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFNoteCreate(db, &n));
    notes.push_back(n);
    return n;
  }

  /* A connected item on a new note holding the body; its records held
   * (CacheRecords 1) when held, else read from the note by the join. */
  std::unique_ptr<OmbryRTItem> makeItem(const BodySpec& spec, bool held) {
    NOTEHANDLE n = newNote();
    if (!spec.fixture.empty()) {
      std::vector<unsigned char> bytes = qxtest::readFixture(spec.fixture);
      EXPECT_EQ(NOERROR, NSFItemAppend(n, 0, "Body", 4, TYPE_COMPOSITE, bytes.data(), (DWORD)bytes.size()));
    }
    auto it = std::make_unique<OmbryRTItem>(session.get());
    EXPECT_EQ(NOERROR, it->ConnectBackend(n, "Body", 1));
    it->CacheRecords = held ? 1 : 0;
    if (spec.lines > 0) {
      OmbryRTChunk* c = it->DefineChunk("Everything");
      EXPECT_NE(nullptr, c);
      c->ChangeParagraph("Justify='Left' Below='Single' ", "Plain 10pt Default Sans Serif", 0);
      for (int i = spec.firstLine; i < spec.firstLine + spec.lines; ++i) {
        if (i % 7 == 3) c->AppendText("    ", 4, "Plain 10pt");
        const std::string label = "Document " + std::to_string(i) + " <&>";
        const std::string target = "doc" + std::to_string(i) + ".html";
        c->AppendLink(label.data(), (WORD)label.size(), target.c_str(), nullptr, nullptr, nullptr, 0, nullptr, 0,
                      nullptr, 0);
        if ((i + 1) % 10 == 0)
          c->AppendNewLines(0, 1);
        else
          c->AppendNewLines(1, 0);
      }
      delete c;
    } else if (held) {
      // An edit brings the records into memory, where they stay.
      OmbryRTChunk* c = it->DefineChunk("Everything");
      EXPECT_NE(nullptr, c);
      c->AppendNewLines(1, 0);
      delete c;
    }
    return it;
  }

  struct Run {
    std::vector<std::string> chains;  // the page's records after each join
    std::string stored;               // the page's stored Body once committed
    int inPlace = 0;                  // joins that kept the page's nodes
  };

  /* The page, then each piece joined at its end and released, as the
   * exporter joins its contents pieces. rewrite: every join rewrites the
   * page (a node it marked keeps a chain from being written on in place). */
  Run join(const BodySpec& pageSpec, const std::vector<BodySpec>& pieces, bool heldPieces, bool rewrite,
           const std::function<void(bodycontext_info*)>& change) {
    Run run;
    std::unique_ptr<OmbryRTItem> page = makeItem(pageSpec, true);
    OmbryRTChunk* everything = page->DefineChunk("Everything");
    EXPECT_NE(nullptr, everything);
    if (change) change(*RTItemLoadedRecords(page.get()));
    for (size_t i = 0; i < pieces.size(); ++i) {
      std::unique_ptr<OmbryRTItem> piece = makeItem(pieces[i], heldPieces);
      bodycontext_info* before = *RTItemLoadedRecords(page.get());
      record_storage* first = before != nullptr ? before->first_record : nullptr;
      if (rewrite && first != nullptr) first->flags |= RECORD_FLAG_MARKED;
      EXPECT_EQ(NOERROR, everything->AppendRTItem(piece.get())) << i;
      bodycontext_info* after = *RTItemLoadedRecords(page.get());
      if (first != nullptr && after != nullptr && after->first_record == first) ++run.inPlace;
      run.chains.push_back(recordsOf(after));
    }
    delete everything;
    page->Commit();
    for (const auto& value : qxtest::ItemValues(page->note, "Body"))
      run.stored.append(reinterpret_cast<const char*>(value.data()), value.size());
    return run;
  }

  /* The two joins give the same records at every step. */
  void expectSameJoins(const BodySpec& pageSpec, const std::vector<BodySpec>& pieces, bool heldPieces,
                       int inPlaceJoins, const std::function<void(bodycontext_info*)>& change = nullptr) {
    const Run inPlace = join(pageSpec, pieces, heldPieces, false, change);
    const Run rewritten = join(pageSpec, pieces, heldPieces, true, change);
    EXPECT_EQ(0, rewritten.inPlace);
    EXPECT_EQ(inPlaceJoins, inPlace.inPlace);
    ASSERT_EQ(rewritten.chains.size(), inPlace.chains.size());
    for (size_t i = 0; i < inPlace.chains.size(); ++i) {
      EXPECT_FALSE(inPlace.chains[i].empty()) << i;
      EXPECT_EQ(rewritten.chains[i], inPlace.chains[i]) << "after join " << i;
    }
    EXPECT_FALSE(inPlace.stored.empty());
    EXPECT_EQ(rewritten.stored, inPlace.stored);
  }

  std::vector<NOTEHANDLE> notes;
};

const char* const kFixtures[] = {"cd/AboutDocument.Body.cd", "cd/Main.page.Body.cd", "cd/Profile.form.Body.cd"};

TEST_F(HeldAppendTest, FixtureBodiesJoinedOnAHeldPageGiveTheRecordsOfARewrite) {
  // The form's body holds tables: a page holding them is rewritten.
  const std::vector<BodySpec> pieces = {BodySpec{kFixtures[0]}, BodySpec{kFixtures[1]}, BodySpec{"", 12, 0},
                                        BodySpec{kFixtures[0]}, BodySpec{kFixtures[1]}, BodySpec{kFixtures[2]},
                                        BodySpec{kFixtures[0]}};
  for (const char* pageFixture : kFixtures) {
    for (bool heldPieces : {true, false}) {
      SCOPED_TRACE(std::string(pageFixture) + (heldPieces ? " held" : " stored"));
      // The first join rewrites the chain read from the note; the page
      // holds a chain the writer made from then on, up to the tables.
      expectSameJoins(BodySpec{pageFixture}, pieces, heldPieces, pageFixture == kFixtures[2] ? 0 : 6);
    }
  }
}

TEST_F(HeldAppendTest, AContentsPageJoinedFromItsPiecesKeepsItsNodesAndItsRecords) {
  // Pieces of 50 lines, the last one short; the page opens with its own
  // lines, and the first paragraph of each piece goes on the page's last.
  std::vector<BodySpec> pieces;
  for (int k = 0; k < 6; ++k) pieces.push_back(BodySpec{"", k == 5 ? 17 : 50, 3 + 50 * k});
  expectSameJoins(BodySpec{"", 3, 0}, pieces, true, 6);
  expectSameJoins(BodySpec{"", 3, 0}, pieces, false, 6);
}

TEST_F(HeldAppendTest, AHeldChainTheWriterWouldNotGiveBackAsItStandsIsRewritten) {
  // Two empty text runs at the end: a rewrite leaves out the second. The
  // join finds it out on its way through the chain and rewrites it.
  auto twoEmptyRuns = [](bodycontext_info* chain) {
    ASSERT_NE(nullptr, chain);
    record_storage* last = chain->first_record;
    while (last->next != nullptr) last = last->next;
    for (int i = 0; i < 2; ++i) {
      record_storage* run = NewRecordNode(CDTEXT_SIZE);
      ASSERT_NE(nullptr, run);
      memset(run->data, 0, CDTEXT_SIZE);
      qxp::putU16(run->data, CD_SIGNATURE, SIG_CDTEXT);
      qxp::putU16(run->data, CD_WORD_LENGTH, CDTEXT_SIZE);
      run->signature = SIG_CDTEXT;
      run->length = CDTEXT_SIZE;
      run->record_number = last->record_number + 1;
      last->InsertRecordAfter(run);
      last = run;
    }
  };
  const std::vector<BodySpec> pieces = {BodySpec{"", 20, 3}, BodySpec{"", 20, 23}, BodySpec{kFixtures[0]}};
  expectSameJoins(BodySpec{"", 3, 0}, pieces, true, 2, twoEmptyRuns);
}

}  // namespace

}  // namespace chunk_held_append_test
