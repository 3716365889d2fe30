/*
 * Tests of note selection (NSFSearch) and of ID tables.
 */
#include <gtest/gtest.h>

#include "platform/nsf_fixture.h"
#include "platform/standin/osmem.h"
#include "platform/standin/timedate.h"

namespace platform_nsf_search_test {

using qxtest::NsfTest;

namespace {

// What record copies out of each match, so that a test can check the results after the search has
// ended.
struct Seen {
  NOTEID id;
  WORD noteClass;
  BYTE flags;
};

// The param must point to a std::vector<Seen>. Matches are appended, so a vector used for a second
// search has to be cleared first. Returning NOERROR keeps the search going.
STATUS record(void* param, SEARCH_MATCH* m, ITEM_TABLE* summary) {
  static_cast<std::vector<Seen>*>(param)->push_back(Seen{m->ID.NoteID, m->NoteClass, m->SERetFlags});
  return NOERROR;
}

// Each test starts with three notes added and the first deleted again. That leaves two live notes,
// form_ and doc2_, and a deletion stub for doc1_; the counts expected below rest on this.
class SearchTest : public NsfTest {
 protected:
  void SetUp() override {
    NsfTest::SetUp();
    doc1_ = addDocument(db_, "one");
    form_ = addDocument(db_, "form", NOTE_CLASS_FORM);
    doc2_ = addDocument(db_, "two");
    ASSERT_EQ(NOERROR, NSFNoteDelete(db_, doc1_, 0));
  }
  std::vector<Seen> search(WORD flags, WORD mask, const TIMEDATE* since = nullptr) {
    std::vector<Seen> seen;
    EXPECT_EQ(NOERROR, NSFSearch(db_, 0, nullptr, flags, mask, since, record, &seen, nullptr));
    return seen;
  }
  NOTEID doc1_ = 0, form_ = 0, doc2_ = 0;
};

TEST_F(SearchTest, ClassMaskSelectsLiveNotes) {
  auto docs = search(0, NOTE_CLASS_DOCUMENT);
  ASSERT_EQ(1u, docs.size());
  EXPECT_EQ(doc2_, docs[0].id);
  EXPECT_EQ(SE_FMATCH, docs[0].flags);
  // The form and the second document; the deleted one is not counted.
  EXPECT_EQ(2u, search(0, NOTE_CLASS_ALL).size());
  EXPECT_EQ(0u, search(0, NOTE_CLASS_VIEW).size());
}

TEST_F(SearchTest, DeletionStubsComeOnlyWhenAskedFor) {
  // The stub keeps its document class and gains the NOTIFYDELETION bit, so both the flags and the
  // mask ask for deletions. The form stays out because the mask lacks its class.
  auto all = search(SEARCH_ALL_VERSIONS | SEARCH_NOTIFYDELETIONS, NOTE_CLASS_DOCUMENT | NOTE_CLASS_NOTIFYDELETION);
  ASSERT_EQ(2u, all.size());
  EXPECT_EQ(doc1_, all[0].id);
  EXPECT_EQ(NOTE_CLASS_DOCUMENT | NOTE_CLASS_NOTIFYDELETION, all[0].noteClass);
  EXPECT_EQ(SE_FDELETED, all[0].flags);
  EXPECT_EQ(doc2_, all[1].id);
  EXPECT_EQ(SE_FMATCH, all[1].flags);
}

TEST_F(SearchTest, CallbackStatusEndsTheSearch) {
  int calls = 0;
  auto stop = [](void* param, SEARCH_MATCH*, ITEM_TABLE*) -> STATUS {
    ++*static_cast<int*>(param);
    return 20032;
  };
  // The callback's own status comes back unchanged. Two live notes match the mask, so a single
  // call shows that the search stopped at once.
  EXPECT_EQ(20032, NSFSearch(db_, 0, nullptr, 0, NOTE_CLASS_ALL, nullptr, stop, &calls, nullptr));
  EXPECT_EQ(1, calls);
}

TEST_F(SearchTest, FormulasGoThroughTheEvaluatorSeam) {
  // Without an evaluator a formula is not supported; the installed one comes back at the end.
  qxp::SearchFormulaEvaluator installed = qxp::searchFormulaEvaluator();
  qxp::setSearchFormulaEvaluator(nullptr);
  std::vector<Seen> seen;
  // A formula handle and a view title are each refused while no evaluator is set, and the callback
  // is never reached. The value 77 only has to be non-null, since the evaluator set below ignores
  // it.
  EXPECT_EQ(ERR_NOT_SUPPORTED, NSFSearch(db_, 77, nullptr, 0, NOTE_CLASS_ALL, nullptr, record, &seen, nullptr));
  EXPECT_EQ(ERR_NOT_SUPPORTED, NSFSearch(db_, 0, "($All)", 0, NOTE_CLASS_ALL, nullptr, record, &seen, nullptr));
  EXPECT_TRUE(seen.empty());

  // The seam: an evaluator decides per note.
  qxp::setSearchFormulaEvaluator([](FORMULAHANDLE, NOTEHANDLE note, BOOL* match) -> STATUS {
    char subject[16];
    NSFItemGetText(note, "Subject", subject, sizeof subject);
    *match = std::string(subject) == "form";
    return NOERROR;
  });
  EXPECT_EQ(NOERROR, NSFSearch(db_, 77, nullptr, 0, NOTE_CLASS_ALL, nullptr, record, &seen, nullptr));
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(form_, seen[0].id);
  seen.clear();
  // The evaluator still matches the form alone, yet with SEARCH_ALL_VERSIONS the count rises from
  // 1 to 2.
  EXPECT_EQ(NOERROR, NSFSearch(db_, 77, nullptr, SEARCH_ALL_VERSIONS, NOTE_CLASS_ALL, nullptr, record, &seen, nullptr));
  EXPECT_EQ(2u, seen.size());
  qxp::setSearchFormulaEvaluator(installed);
}

TEST_F(SearchTest, SinceGivesOnlyLaterChanges) {
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  TIMEDATE later = now;
  // Moving the clock a whole day on stamps the update below clearly later than the fixture's
  // notes, which were all written before now was taken.
  later.Innards[1] += 1;  // the next day
  qxp::setClockOverride(later);
  std::string changed = "changed";
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteOpen(db_, form_, 0, &note));
  NSFItemSetText(note, "Subject", changed.c_str(), MAXWORD);
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  NSFNoteClose(note);
  TIMEDATE until;
  std::vector<Seen> seen;
  // The clock is still overridden here, so the end time given back in until equals later.
  ASSERT_EQ(NOERROR, NSFSearch(db_, 0, nullptr, 0, NOTE_CLASS_ALL, &now, record, &seen, &until));
  // Cleared ahead of the ASSERT, which would leave the test at once on failure.
  qxp::clearTimeOverrides();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(form_, seen[0].id);
  EXPECT_EQ(0, TimeDateCollate(&until, &later));
}

TEST_F(SearchTest, CallbackMayChangeTheDatabase) {
  struct Ctx {
    DBHANDLE db;
    int n = 0;
  } ctx{db_};
  // Deletes the very note being reported. Both live notes must still be visited, once each, and
  // the stubs made on the way must not be reported.
  auto deleteEach = [](void* param, SEARCH_MATCH* m, ITEM_TABLE*) -> STATUS {
    auto* c = static_cast<Ctx*>(param);
    ++c->n;
    return NSFNoteDelete(c->db, m->ID.NoteID, 0);
  };
  EXPECT_EQ(NOERROR, NSFSearch(db_, 0, nullptr, 0, NOTE_CLASS_ALL, nullptr, deleteEach, &ctx, nullptr));
  EXPECT_EQ(2, ctx.n);
  EXPECT_EQ(0u, search(0, NOTE_CLASS_ALL).size());
}

TEST(IdTableTest, SortedSetWithWalkAndMemoryHandle) {
  DHANDLE table;
  ASSERT_EQ(NOERROR, IDCreateTable(4, &table));
  // Unsorted, with 8 given twice and the largest DWORD included: six inserts make five entries,
  // and the 200 added next bring the total to 205.
  const DWORD ids[] = {40, 8, 0xFFFFFFFF, 8, 1000, 4};
  for (DWORD id : ids) ASSERT_EQ(NOERROR, IDInsert(table, id, nullptr));
  for (DWORD i = 2000; i < 2200; ++i) IDInsert(table, i, nullptr);  // grows the block
  EXPECT_EQ(205u, IDEntries(table));
  // Starts as TRUE so that the FALSE below can only come from the call.
  BOOL inserted = TRUE;
  EXPECT_EQ(NOERROR, IDInsert(table, 40, &inserted));
  EXPECT_FALSE(inserted);

  std::vector<DWORD> walk;
  DWORD id;
  for (BOOL first = TRUE; IDScan(table, first, &id); first = FALSE) {
    walk.push_back(id);
    // 40 is removed before the walk gets to it, so the walk goes from 8 to 1000 and yields 204
    // ids.
    if (id == 8) IDDelete(table, 40, nullptr);  // changes during a walk are safe
  }
  ASSERT_EQ(204u, walk.size());
  EXPECT_EQ((std::vector<DWORD>{4, 8, 1000, 2000}), std::vector<DWORD>(walk.begin(), walk.begin() + 4));
  EXPECT_EQ(0xFFFFFFFFu, walk.back());
  EXPECT_TRUE(IDIsPresent(table, 1000));
  EXPECT_FALSE(IDIsPresent(table, 40));
  EXPECT_EQ(NOERROR, OSMemFree(table));  // an ID table is a memory handle
  // With the block freed the handle is stale: counting and scanning find nothing, while inserting
  // and destroying report a bad handle.
  EXPECT_EQ(0u, IDEntries(table));
  EXPECT_FALSE(IDScan(table, TRUE, &id));
  EXPECT_EQ(ERR_BAD_HANDLE, IDInsert(table, 1, nullptr));
  EXPECT_EQ(ERR_BAD_HANDLE, IDDestroyTable(table));
}

TEST(IdTableTest, OtherBlocksAndHandlesAreRefused) {
  DHANDLE plain;
  ASSERT_EQ(NOERROR, OSMemAlloc(0, 64, &plain));
  // This handle is valid but its block is no ID table, hence ERR_BAD_ARGUMENT and not
  // ERR_BAD_HANDLE.
  EXPECT_EQ(ERR_BAD_ARGUMENT, IDInsert(plain, 1, nullptr));
  EXPECT_EQ(ERR_BAD_ARGUMENT, IDDestroyTable(plain));
  EXPECT_EQ(0u, IDEntries(plain));
  OSMemFree(plain);
  DHANDLE table;
  EXPECT_EQ(ERR_BAD_ARGUMENT, IDCreateTable(8, &table));
  EXPECT_EQ(ERR_BAD_ARGUMENT, IDCreateTable(4, nullptr));
}

}  // namespace

}  // namespace platform_nsf_search_test
