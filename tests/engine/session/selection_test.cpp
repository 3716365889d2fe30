/*
 * Tests of view and formula selection: formula searches, whole views, rows
 * under a key, document threads, the sorted note-ID list and its limit, the
 * session's cached view collection, bounded failure messages and the design
 * collection refresh.
 */
#include "engine/session/selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"
#include "platform/standin/formula.h"
#include "platform/standin/nif.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osmem.h"
#include "platform/standin/viewformat.h"
#include "support/test_env.h"

namespace session_selection_test {

namespace {

// Each test runs against an empty database, a started session and a cleared global ID list. The
// list lives outside the session, so without the reset one test's result would still be there when
// the next one checks for a null or unchanged list.
class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    // The result is ignored because the file may not exist yet. TearDown closes the database
    // without deleting it, so this call is what gives the next test an empty one.
    NSFDbDelete("select.nsf");
    ASSERT_EQ(qxp::createDatabase("select.nsf", "Selection", &db), NOERROR);
    dropList();
  }
  // The collection is closed first, while both the session that caches it and the database behind
  // it are still open. The read cap goes back to 0 because two tests set it to 1 or 1000, and
  // those values would otherwise carry over.
  void TearDown() override {
    CloseCachedViewCollection(session.get());
    qxp::setViewReadCap(0);
    dropList();
    if (db != NULLHANDLE) NSFDbClose(db);
  }

  // The pointer and the count must be reset together, since list() trusts the count and would
  // index a null pointer if it stayed above zero. Deleting a null list is harmless, so this may
  // run before any list exists.
  static void dropList() {
    delete[] sorted_IdList;
    sorted_IdList = nullptr;
    sorted_IdList_count = 0;
  }

  /* A saved document; ref (optional) makes it a response to that note. */
  NOTEID saveDoc(const char* form, const char* subject, NOTEID ref = 0) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
    EXPECT_EQ(NSFItemSetText(note, "Form", form, MAXWORD), NOERROR);
    EXPECT_EQ(NSFItemSetText(note, "Subject", subject, MAXWORD), NOERROR);
    // A response names its parent by the originator ID, not by the note ID the caller holds, so
    // that ID is read from the database first. The parent must therefore be saved before its
    // responses.
    if (ref != 0) {
      ORIGINATORID oid;
      EXPECT_EQ(NSFDbGetNoteInfo(db, ref, &oid, nullptr, nullptr), NOERROR);
      // The item value is a two-byte count, here 1 with the low byte first, followed by the
      // 16-byte ID as four 32-bit numbers at offsets 2, 6, 10 and 14. The file half comes before
      // the note half.
      BYTE value[2 + 16] = {1, 0};
      qxp::putU32(value, 2, oid.File.Innards[0]);
      qxp::putU32(value, 6, oid.File.Innards[1]);
      qxp::putU32(value, 10, oid.Note.Innards[0]);
      qxp::putU32(value, 14, oid.Note.Innards[1]);
      EXPECT_EQ(NSFItemAppend(note, 0, "$REF", 4, TYPE_NOTEREF_LIST, value, sizeof value), NOERROR);
    }
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    // The ID is asked for after the update because a new note gets its ID when it is first saved.
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
  }

  /* The ids of a table in ascending order; the table is freed. */
  static std::vector<NOTEID> drain(DHANDLE table) {
    std::vector<NOTEID> ids;
    DWORD id = 0;
    // TRUE starts the scan at the first entry and FALSE continues after the ID held in id, so id
    // must be left alone between calls.
    for (BOOL more = IDScan(table, TRUE, &id); more; more = IDScan(table, FALSE, &id)) ids.push_back(id);
    IDDestroyTable(table);
    return ids;
  }

  // Copies the global list in its stored order. Row order can be checked here but not through
  // drain(), whose table comes back sorted by ID. A count of zero gives an empty vector without
  // touching the pointer.
  static std::vector<NOTEID> list() {
    std::vector<NOTEID> ids;
    for (WORD i = 0; i < sorted_IdList_count; ++i) ids.push_back(static_cast<NOTEID>(sorted_IdList[i]));
    return ids;
  }

  // It outlives TearDown, as the members are destroyed after it, so the cached collection can
  // still be closed through it there.
  std::unique_ptr<LSXLsiSession> session;
  DBHANDLE db = NULLHANDLE;
};

// The formula path fills the table and, with the last argument TRUE, the global list. Both are
// compared for each formula, and the cases also cover the keyword in upper, lower and mixed case.
TEST_F(SelectionTest, FormulaSelectsDocuments) {
  NOTEID m1 = saveDoc("Memo", "one"), r1 = saveDoc("Reply", "two"), m2 = saveDoc("Memo", "three");
  // This form note carries the same Form value as the two memos. It would match the first formula
  // if the search looked at item values alone, so its absence from the results shows that the note
  // class is filtered too.
  NOTEHANDLE form = NULLHANDLE;
  ASSERT_EQ(NSFNoteCreate(db, &form), NOERROR);
  const WORD formClass = NOTE_CLASS_FORM;
  NSFNoteSetInfo(form, _NOTE_CLASS, &formClass);
  ASSERT_EQ(NSFItemSetText(form, "Form", "Memo", MAXWORD), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(form, 0), NOERROR);
  NSFNoteClose(form);

  struct Case {
    const char* selection;
    std::vector<NOTEID> ids;
  } cases[] = {
      {"SELECT Form = \"Memo\"", {m1, m2}}, {"select Subject != \"two\" & Form = \"Memo\"", {m1, m2}},
      {"SELECT @All", {m1, r1, m2}},  // documents only
      {"Select @all", {m1, r1, m2}},        {"SELECT @Contains(Subject; \"t\")", {r1, m2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection);
    DHANDLE table = NULLHANDLE;
    ASSERT_EQ(ViewSelection(session.get(), db, c.selection, nullptr, nullptr, &table, TRUE), NOERROR);
    EXPECT_EQ(list(), c.ids);
    EXPECT_EQ(drain(table), c.ids);
  }
  // Without the list flag the list is left as it is.
  LONG* before = sorted_IdList;
  DHANDLE table = NULLHANDLE;
  ASSERT_EQ(ViewSelection(session.get(), db, "SELECT Form = \"Reply\"", nullptr, nullptr, &table, FALSE), NOERROR);
  EXPECT_EQ(drain(table), std::vector<NOTEID>{r1});
  EXPECT_EQ(sorted_IdList, before);
  // These are the IDs of the last case above, where "two" and "three" contain a "t" and "one" does
  // not. The Reply search in between found r1 alone and must not have replaced them.
  EXPECT_EQ(list(), (std::vector<NOTEID>{r1, m2}));
}

TEST_F(SelectionTest, SelectWithoutAtOrEqualNamesAView) {
  NOTEID a = saveDoc("Memo", "a"), b = saveDoc("Memo", "b");
  // The view's own formula keeps just document b, so a result of b proves that the text was looked
  // up as a view name and not compiled as a formula.
  ASSERT_EQ(qxp::createView(db, "SELECT Recent", "SELECT Subject = \"b\"", "Subject", nullptr), NOERROR);
  DHANDLE table = NULLHANDLE;
  ASSERT_EQ(ViewSelection(session.get(), db, "SELECT Recent", nullptr, nullptr, &table, FALSE), NOERROR);
  EXPECT_EQ(drain(table), std::vector<NOTEID>{b});
  (void)a;
}

TEST_F(SelectionTest, FailuresAreReportedAndFreeTheTable) {
  saveDoc("Memo", "a");
  // The count is taken after the document is saved, so a difference at the end can come only from
  // the failing selections.
  const size_t blocks = qxp::liveMemoryBlocks();
  const std::string label = session->product_label;
  // The first two texts contain "=" or "@" and fail as formulas, one on syntax and one on an
  // unknown function. The third has neither and fails in the view lookup.
  struct Case {
    std::string selection;
    STATUS status;
    std::string message;
  } cases[] = {
      {"SELECT Form = ", ERR_FORMULA_SYNTAX, label + ": Selection formula 'SELECT Form = ' does not compile"},
      {"SELECT @Nothing", ERR_FORMULA_UNKNOWN_FUNC, label + ": Selection formula 'SELECT @Nothing' does not compile"},
      {"Missing View", ERR_NOT_FOUND, label + ": View 'Missing View' not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection);
    // A nonzero start value shows that a failing call overwrites the handle with null instead of
    // leaving it as it was.
    DHANDLE table = 77;
    EXPECT_EQ(ViewSelection(session.get(), db, c.selection.c_str(), nullptr, nullptr, &table, TRUE), c.status);
    EXPECT_EQ(table, NULLHANDLE);
    EXPECT_EQ(session->message1, c.message);
  }
  // SetUp left the list null, and the three failing calls asked for a list, so null here means
  // that a failure builds none.
  EXPECT_EQ(sorted_IdList, nullptr);
  EXPECT_EQ(qxp::liveMemoryBlocks(), blocks);
}

TEST_F(SelectionTest, OverlongTextsAreBoundedAndRefused) {
  const size_t blocks = qxp::liveMemoryBlocks();
  // The formula with its appended statement does not fit the scratch buffer.
  const std::string formula = "SELECT Form = \"" + std::string(QX_SCRATCH_TEXT_SIZE, 'x') + "\"";
  DHANDLE table = 77;
  EXPECT_EQ(ViewSelection(session.get(), db, formula.c_str(), nullptr, nullptr, &table, FALSE), ERR_TOO_BIG);
  EXPECT_EQ(table, NULLHANDLE);
  EXPECT_LT(strlen(session->message1), sizeof session->message1);
  // rfind with position 0 can match only at the start, so this checks how the message begins and
  // leaves open where the long formula is cut.
  EXPECT_EQ(
      std::string(session->message1).rfind(std::string(session->product_label) + ": Selection formula 'SELECT", 0), 0u);
  // One that just fits is compiled.
  const std::string fits = "SELECT Form = \"" + std::string(QX_SCRATCH_TEXT_SIZE - 21, 'x') + "\"";
  // With N as the buffer size, the text before the x's has 15 characters and the closing quote 1,
  // so the formula has 15 + (N - 21) + 1 = N - 5. Four more for the appended statement make N - 1,
  // which leaves one byte for the terminating zero.
  ASSERT_EQ(fits.size() + 4, QX_SCRATCH_TEXT_SIZE - 1u);
  EXPECT_EQ(ViewSelection(session.get(), db, fits.c_str(), nullptr, nullptr, &table, FALSE), NOERROR);
  EXPECT_EQ(drain(table), std::vector<NOTEID>{});
  // A view name quoted in a message is cut to the message buffer.
  const std::string view(3 * QX_MESSAGE_BUFFER_SIZE, 'v');
  EXPECT_EQ(ViewSelection(session.get(), db, view.c_str(), nullptr, nullptr, &table, FALSE), ERR_NOT_FOUND);
  // The name alone is three times the message buffer size, so the message must fill the buffer
  // exactly up to its terminating zero.
  EXPECT_EQ(strlen(session->message1), sizeof session->message1 - 1);
  EXPECT_EQ(qxp::liveMemoryBlocks(), blocks);
}

// The key comparison ignores case: "ALPHA" finds both "alpha" and "Alpha". An empty key counts as
// no key and selects the whole view.
TEST_F(SelectionTest, KeySelectsItsRows) {
  NOTEID a1 = saveDoc("Memo", "alpha"), b = saveDoc("Memo", "beta"), a2 = saveDoc("Memo", "Alpha");
  ASSERT_EQ(qxp::createView(db, "BySubject", nullptr, "Subject", nullptr), NOERROR);
  DHANDLE table = NULLHANDLE;
  ASSERT_EQ(ViewSelection(session.get(), db, "BySubject", "ALPHA", nullptr, &table, TRUE), NOERROR);
  EXPECT_EQ(drain(table), (std::vector<NOTEID>{a1, a2}));
  EXPECT_EQ(sorted_IdList_count, 2);

  // No row with the key: success, an empty table, and no new list.
  LONG* before = sorted_IdList;
  ASSERT_EQ(ViewSelection(session.get(), db, "BySubject", "gamma", nullptr, &table, TRUE), NOERROR);
  EXPECT_NE(table, NULLHANDLE);
  EXPECT_EQ(drain(table), std::vector<NOTEID>{});
  // The same pointer and a count of 2 show that the list of the "ALPHA" selection survives an
  // empty result. A caller must therefore look at the table, not the list, to learn that nothing
  // matched.
  EXPECT_EQ(sorted_IdList, before);
  EXPECT_EQ(sorted_IdList_count, 2);

  // No key: the whole view, in view order.
  ASSERT_EQ(ViewSelection(session.get(), db, "BySubject", "", nullptr, &table, TRUE), NOERROR);
  EXPECT_EQ(drain(table), (std::vector<NOTEID>{a1, b, a2}));
  std::vector<NOTEID> order = list();
  ASSERT_EQ(order.size(), 3u);
  // The table gives b in the middle because it sorts by ID, while the list gives it last because
  // "beta" follows both alphas. The order of the two equal keys is left open.
  EXPECT_EQ(order[2], b);
}

TEST_F(SelectionTest, KeyedSelectionsReadTheCachedView) {
  NOTEID a = saveDoc("Memo", "alpha"), b = saveDoc("Memo", "beta");
  ASSERT_EQ(qxp::createView(db, "BySubject", nullptr, "Subject", nullptr), NOERROR);
  DHANDLE table = NULLHANDLE;
  ASSERT_EQ(ViewSelection(session.get(), db, "BySubject", "alpha", nullptr, &table, FALSE), NOERROR);
  EXPECT_EQ(drain(table), std::vector<NOTEID>{a});
  const HCOLLECTION cached = GetCachedViewCollection(session.get());
  ASSERT_NE(cached, 0);
  // With a key the cached view is read whatever the view name.
  ASSERT_EQ(ViewSelection(session.get(), db, "No Such View", "beta", nullptr, &table, FALSE), NOERROR);
  EXPECT_EQ(drain(table), std::vector<NOTEID>{b});
  EXPECT_EQ(GetCachedViewCollection(session.get()), cached);

  // A selection without a key opens its view anew; the one cached before is
  // closed, not lost.
  ASSERT_EQ(qxp::createView(db, "Other", nullptr, "Subject", nullptr), NOERROR);
  ASSERT_EQ(ViewSelection(session.get(), db, "Other", nullptr, nullptr, &table, FALSE), NOERROR);
  EXPECT_EQ(drain(table), (std::vector<NOTEID>{a, b}));
  EXPECT_NE(GetCachedViewCollection(session.get()), 0);
  // The old handle must be dead for these two checks to hold: it reports no rows, and closing it
  // again is refused. A collection that was merely replaced in the session would still answer.
  EXPECT_EQ(qxp::collectionRowCount(cached), 0u);
  EXPECT_EQ(NIFCloseCollection(cached), ERR_BAD_HANDLE);

  CloseCachedViewCollection(session.get());
  EXPECT_EQ(GetCachedViewCollection(session.get()), 0);
  // This is the same call that succeeded earlier. With the cache empty the view name is looked up
  // again, so now it fails.
  EXPECT_EQ(ViewSelection(session.get(), db, "No Such View", "beta", nullptr, &table, FALSE), ERR_NOT_FOUND);
}

// The subjects are chosen so that plain sorting would break the threads: "b reply" sorts before "m
// parent", and "z deeper" after "x after". The expected order holds only if responses are placed
// under their parent, with siblings sorted among themselves.
TEST_F(SelectionTest, ThreadSelectsADocumentAndItsResponses) {
  NOTEID before = saveDoc("Memo", "a before");
  NOTEID parent = saveDoc("Memo", "m parent");
  NOTEID reply1 = saveDoc("Memo", "b reply", parent);
  NOTEID deeper = saveDoc("Memo", "z deeper", reply1);
  NOTEID reply2 = saveDoc("Memo", "c reply", parent);
  NOTEID after = saveDoc("Memo", "x after");
  NOTEID hidden = saveDoc("Other", "n hidden");
  ASSERT_EQ(qxp::createView(db, "Threads", "SELECT Form = \"Memo\"", "Subject", nullptr), NOERROR);
  qxp::setViewReadCap(1);  // every row in a buffer of its own

  struct Case {
    NOTEID note;
    std::vector<NOTEID> ids;
  } cases[] = {
      {parent, {parent, reply1, deeper, reply2}},
      {reply1, {reply1, deeper}},
      {after, {after}},
      {hidden, {}},  // not in the view: no rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // A keyed selection reads whatever collection is cached, so closing it makes each case open
    // the view and find its note from a fresh start.
    CloseCachedViewCollection(session.get());
    DHANDLE table = NULLHANDLE;
    ASSERT_EQ(ViewSelection(session.get(), db, "Threads", "<thread>", &c.note, &table, TRUE), NOERROR);
    std::vector<NOTEID> expected = c.ids;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(drain(table), expected);
    // An empty result leaves the list of the previous case in place, so comparing it for the
    // hidden note would fail.
    if (!c.ids.empty()) {
      EXPECT_EQ(list(), c.ids);
    }
  }
  (void)before;
}

// Checks where the limit applies. A view selection that builds a list stops reading at the limit,
// so its table is cut as well, while a formula selection cuts the list and keeps all 20000 IDs in
// the table.
TEST_F(SelectionTest, TwentyThousandRowsFillTheListToItsLimit) {
  std::vector<NOTEID> ids;
  for (int i = 0; i < 20000; ++i) {
    char subject[16];
    // The numbers count down: the first document becomes "s19999" and the last "s00000". View row
    // k is therefore ids[19999 - k], which gives ids[19999] for the first list entry and ids[20000
    // - limit] for the last.
    snprintf(subject, sizeof subject, "s%05d", 19999 - i);  // the view shows the newest first
    ids.push_back(saveDoc("Memo", subject));
  }
  ASSERT_EQ(qxp::createView(db, "All", nullptr, "Subject", nullptr), NOERROR);
  qxp::setViewReadCap(1000);  // the list fills in the middle of a buffer

  DHANDLE table = NULLHANDLE;
  ASSERT_EQ(ViewSelection(session.get(), db, "All", nullptr, nullptr, &table, TRUE), NOERROR);
  EXPECT_EQ(sorted_IdList_count, QX_SORTED_IDLIST_MAX);
  EXPECT_EQ(IDEntries(table), static_cast<DWORD>(QX_SORTED_IDLIST_MAX));
  IDDestroyTable(table);
  EXPECT_EQ(static_cast<NOTEID>(sorted_IdList[0]), ids[19999]);
  EXPECT_EQ(static_cast<NOTEID>(sorted_IdList[QX_SORTED_IDLIST_MAX - 1]), ids[20000 - QX_SORTED_IDLIST_MAX]);

  // Without the list every row is read, and the list stays as it is.
  LONG* before = sorted_IdList;
  ASSERT_EQ(ViewSelection(session.get(), db, "All", nullptr, nullptr, &table, FALSE), NOERROR);
  EXPECT_EQ(IDEntries(table), 20000u);
  IDDestroyTable(table);
  EXPECT_EQ(sorted_IdList, before);
  EXPECT_EQ(sorted_IdList_count, QX_SORTED_IDLIST_MAX);

  // A formula's list holds the first note ids in ascending order.
  ASSERT_EQ(ViewSelection(session.get(), db, "SELECT @All", nullptr, nullptr, &table, TRUE), NOERROR);
  EXPECT_EQ(IDEntries(table), 20000u);
  IDDestroyTable(table);
  ASSERT_EQ(sorted_IdList_count, QX_SORTED_IDLIST_MAX);
  EXPECT_EQ(list(), std::vector<NOTEID>(ids.begin(), ids.begin() + QX_SORTED_IDLIST_MAX));
}

// A null session, selection or result pointer gives the same status. The first call still clears
// the handle, and the last has no handle to write to.
TEST_F(SelectionTest, MissingArgumentsGive1028) {
  DHANDLE table = 5;
  EXPECT_EQ(ViewSelection(nullptr, db, "All", nullptr, nullptr, &table, FALSE), ERR_NOT_FOUND);
  EXPECT_EQ(table, NULLHANDLE);
  EXPECT_EQ(ViewSelection(session.get(), db, nullptr, nullptr, nullptr, &table, FALSE), ERR_NOT_FOUND);
  EXPECT_EQ(ViewSelection(session.get(), db, "All", nullptr, nullptr, nullptr, FALSE), ERR_NOT_FOUND);
}

TEST_F(SelectionTest, RefreshDesignCollection) {
  EXPECT_EQ(RefreshDesignCollection(db), NOERROR);
  // Opening and closing the database yields a handle that was valid a moment ago, while the one in
  // db stays open. The refresh must reject the closed handle even so.
  DBHANDLE closed = NULLHANDLE;
  ASSERT_EQ(NSFDbOpen("select.nsf", &closed), NOERROR);
  NSFDbClose(closed);
  EXPECT_EQ(RefreshDesignCollection(closed), ERR_BAD_HANDLE);
}

}  // namespace

}  // namespace session_selection_test
