/*
 * Tests of the selection engine of a collection: formulas, full-text
 * queries, views by UNID, name and friendly name, keys, threads, batches
 * forced small, late binding, limits and the failure messages.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/collections/collections.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"
#include "platform/standin/formula.h"
#include "platform/standin/nif.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osmem.h"
#include "platform/standin/viewformat.h"
#include "platform/status.h"
#include "qxplenimar/collection.h"
#include "support/test_env.h"

namespace collections_collection_selection_test {

namespace {

// Runs formula, full-text and view selections against a scratch database and checks which
// documents land in the collection, with what status and message. Each test saves notes, creates
// the views it needs, calls select() and reads the outcome back through ids() and levels(), which
// walk the linked entry list. Session and database last for the whole test, while restart() swaps
// in a new collection so that one selection's entries and limits do not reach the next.
class CollectionSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    // Process ID and test name make the file name unique, so test processes running side by side
    // do not share a database. The delete below clears a leftover from an aborted run.
    path = std::string("csel-") + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".nsf";
    NSFDbDelete(path.c_str());
    ASSERT_EQ(qxp::createDatabase(path.c_str(), "Selection", &db), NOERROR);
    collection = new OmbryCollection(session.get());
  }
  // The collection goes first, while its database is open and its session, a member destroyed only
  // after TearDown, still exists. The read cap is not tied to a database or session, so it is
  // reset here to keep it out of the next test.
  void TearDown() override {
    delete collection;
    qxp::setViewReadCap(0);
    if (db != NULLHANDLE) NSFDbClose(db);
    NSFDbDelete(path.c_str());
  }

  /* A saved document; ref (optional) makes it a response to that note. */
  NOTEID saveDoc(const char* form, const char* subject, NOTEID ref = 0, const char* body = nullptr) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
    NSFItemSetText(note, "Form", form, MAXWORD);
    NSFItemSetText(note, "Subject", subject, MAXWORD);
    if (body != nullptr) NSFItemSetText(note, "Words", body, MAXWORD);
    if (ref != 0) {
      ORIGINATORID oid;
      EXPECT_EQ(NSFDbGetNoteInfo(db, ref, &oid, nullptr, nullptr), NOERROR);
      // The item value is a two-byte list count of 1, low byte first, then the parent's 16-byte
      // UNID as four 32-bit words at offsets 2, 6, 10 and 14. The parent must already be saved,
      // because its UNID is looked up by note ID.
      BYTE value[2 + 16] = {1, 0};
      qxp::putU32(value, 2, oid.File.Innards[0]);
      qxp::putU32(value, 6, oid.File.Innards[1]);
      qxp::putU32(value, 10, oid.Note.Innards[0]);
      qxp::putU32(value, 14, oid.Note.Innards[1]);
      EXPECT_EQ(NSFItemAppend(note, 0, "$REF", 4, TYPE_NOTEREF_LIST, value, sizeof value), NOERROR);
    }
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    // Read after the update, since a new note gets its ID when it is first saved.
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
  }

  // Returns the engine's status unchecked, so that tests can expect failures too.
  STATUS select(const char* selection, const char* key = nullptr, const DWORD* noteId = nullptr, int fullText = 0,
                const char* options = nullptr) {
    return ViewSelectionToCollection(session.get(), collection, db, selection, key, noteId, fullText, options);
  }

  /* The note IDs of the one-document entries, in list order. */
  std::vector<NOTEID> ids() const {
    std::vector<NOTEID> out;
    for (ombry_collection* e = collection->FirstEntry; e != nullptr; e = e->Next) {
      if (!(e->Flags & QX_ENTRY_DOCUMENT)) continue;
      // Starts at 0 for each entry, so a UNID that cannot be resolved shows up as 0 and not as the
      // previous entry's ID.
      NOTEID id = 0;
      NSFDbGetNoteInfoByUNID(db, &e->Link.Note, &id, nullptr, nullptr, nullptr);
      out.push_back(id);
    }
    return out;
  }
  // Unlike ids(), this takes view-backed entries as well, so the two lists line up only when the
  // collection holds nothing but documents.
  std::vector<WORD> levels() const {
    std::vector<WORD> out;
    for (ombry_collection* e = collection->FirstEntry; e != nullptr; e = e->Next) out.push_back(e->IndentLevel);
    return out;
  }
  // Limits such as MaxToAdd belong to the collection and return to their defaults here, so a test
  // sets them after this call. The session's messages stay as they were.
  void restart() {
    delete collection;
    collection = new OmbryCollection(session.get());
  }

  std::unique_ptr<LSXLsiSession> session;
  std::string path;
  DBHANDLE db = NULLHANDLE;
  // Owned by the fixture: restart() and TearDown() delete it.
  OmbryCollection* collection = nullptr;
};

TEST_F(CollectionSelectionTest, FormulasSelectDocuments) {
  // The declarators are evaluated left to right, so the notes are created in the order that the
  // expected lists use.
  NOTEID m1 = saveDoc("Memo", "one"), r1 = saveDoc("Reply", "two"), m2 = saveDoc("Memo", "three");
  const std::string label = session->product_label;
  // An empty message means that the text is not checked. "SELECT foo" is expected to be reported
  // as a missing view, not as a bad formula.
  struct Case {
    const char* selection;
    STATUS status;
    std::vector<NOTEID> ids;
    std::string message;
  } cases[] = {
      {"SELECT @All", NOERROR, {m1, r1, m2}, ""},
      {"select @all & Form = \"x\"", NOERROR, {m1, r1, m2}, ""},  // "SELECT @All" needs no formula
      {"SELECT Form = \"Memo\"", NOERROR, {m1, m2}, ""},
      {"SELECT foo", ERR_NOT_FOUND, {}, label + ": View 'SELECT foo' not found"},
      {"SELECT @Nothing(", ERR_FORMULA_SYNTAX, {}, label + ": Selection formula 'SELECT @Nothing(' does not compile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection);
    restart();
    // The session is shared by all cases, so a message left by an earlier one could otherwise
    // satisfy the check.
    session->message1[0] = '\0';
    const STATUS st = select(c.selection);
    // For the formula that does not compile, any failure status is accepted; the message
    // identifies the case.
    if (c.status == ERR_FORMULA_SYNTAX) {
      EXPECT_NE(st, NOERROR);
    } else {
      EXPECT_EQ(st, c.status);
    }
    EXPECT_EQ(ids(), c.ids);
    EXPECT_EQ(collection->DocumentCount, c.ids.size());
    if (!c.message.empty()) {
      EXPECT_EQ(session->message1, c.message);
    }
  }
}

TEST_F(CollectionSelectionTest, FormulaAndFullTextLimitsEndInSuccess) {
  // Only i = 1 and i = 3 get "pear", so two of the five documents match the full-text query.
  for (int i = 0; i < 5; ++i) saveDoc("Memo", "doc", 0, i % 2 ? "apple pear" : "apple");
  collection->MaxToAdd = 2;
  EXPECT_EQ(select("SELECT Form = \"Memo\""), NOERROR);
  EXPECT_EQ(collection->DocumentCount, 2u);

  restart();
  collection->MaxToAdd = 1;
  // This one baseline serves all three searches below, including the one that fails.
  const size_t blocks = qxp::liveMemoryBlocks();
  EXPECT_EQ(select("pear", nullptr, nullptr, 1), NOERROR);
  EXPECT_EQ(collection->DocumentCount, 1u);
  // The search handle and the result table are released.
  EXPECT_EQ(qxp::liveMemoryBlocks(), blocks);

  restart();
  EXPECT_EQ(select("pear", nullptr, nullptr, 1), NOERROR);
  EXPECT_EQ(collection->DocumentCount, 2u);
  EXPECT_EQ(qxp::liveMemoryBlocks(), blocks);
  EXPECT_NE(select("(pear", nullptr, nullptr, 1), NOERROR);  // a query not understood
  EXPECT_EQ(qxp::liveMemoryBlocks(), blocks);
}

TEST_F(CollectionSelectionTest, ViewsByUnidNameAndFriendlyName) {
  // The subjects run against the creation order: sorted by Subject, b comes before a.
  NOTEID a = saveDoc("Memo", "b"), b = saveDoc("Memo", "a");
  NOTEID inbox = 0;
  // Looked up below as "inbox", without the "($" and ")" and in another case.
  ASSERT_EQ(qxp::createView(db, "($InBox)", "SELECT Subject = \"a\"", "Subject", &inbox), NOERROR);
  ASSERT_EQ(qxp::createView(db, "Everything", nullptr, "Subject", nullptr), NOERROR);
  // A view named like a UNID that matches no note is found by its name.
  const char* hexName = "0123456789ABCDEF0123456789ABCDEF";
  ASSERT_EQ(qxp::createView(db, hexName, "SELECT Subject = \"b\"", "Subject", nullptr), NOERROR);
  ORIGINATORID oid{};
  ASSERT_EQ(NSFDbGetNoteInfo(db, inbox, &oid, nullptr, nullptr), NOERROR);
  // A view is itself a note, so the File and Note parts of its originator ID form the UNID it can
  // be selected by.
  const UNIVERSALNOTEID unid{oid.File, oid.Note};
  char unidText[33];
  CollectionUnidText(&unid, unidText);

  struct Case {
    const char* selection;
    std::vector<NOTEID> ids;
  } cases[] = {
      {"Everything", {b, a}}, {"inbox", {b}}, {unidText, {b}}, {hexName, {a}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection);
    restart();
    EXPECT_EQ(select(c.selection), NOERROR);
    EXPECT_EQ(ids(), c.ids);
  }

  restart();
  // Set up before the select whose log line it has to hold.
  qxtest::LogCapture log;
  EXPECT_EQ(select("Drafts"), ERR_NOT_FOUND);
  EXPECT_TRUE(log.contains("Failed to find 'Drafts' view: " + std::string(qxStatusText(ERR_NOT_FOUND))));
  EXPECT_EQ(std::string(session->message1), std::string(session->product_label) + ": View 'Drafts' not found");
}

TEST_F(CollectionSelectionTest, KeysAndWholeViewsInSmallBatches) {
  std::vector<NOTEID> all;
  for (const char* s : {"k", "m", "k", "a", "k", "z"}) all.push_back(saveDoc("Memo", s));
  ASSERT_EQ(qxp::createView(db, "BySubject", nullptr, "Subject", nullptr), NOERROR);
  // Sorted by subject this is a, k, k, k, m, z, and the three equal "k" rows keep their creation
  // order 0, 2, 4.
  const std::vector<NOTEID> sorted{all[3], all[0], all[2], all[4], all[1], all[5]};
  // With caps of 1 and 2 the three "k" rows cannot arrive in one batch, so the key's range has to
  // carry over from one read to the next.
  for (DWORD cap : {0u, 1u, 2u}) {
    SCOPED_TRACE(cap);
    qxp::setViewReadCap(cap);
    restart();
    // The upper-case key must match the lower-case subjects.
    EXPECT_EQ(select("BySubject", "K"), NOERROR);
    EXPECT_EQ(ids(), (std::vector<NOTEID>{all[0], all[2], all[4]}));  // the key's rows only
    restart();
    // A key without rows is a success with no entries, unlike a view that does not exist.
    EXPECT_EQ(select("BySubject", "nothing"), NOERROR);
    EXPECT_TRUE(ids().empty());
    // The cast gives both list elements one type, without which the loop does not compile. Both
    // option values must yield the same rows in the same order.
    for (const char* options : {static_cast<const char*>(nullptr), "SkipChecks=Yes"}) {
      restart();
      EXPECT_EQ(select("BySubject", nullptr, nullptr, 0, options), NOERROR);
      EXPECT_EQ(ids(), sorted);
    }
  }
  // A limit ends the view pass with 20032; the documents added stay.
  restart();
  // The read cap is still 2 from the loop's last round, so the limit of 4 falls exactly on the end
  // of a batch. Formula and full-text selections report NOERROR at their limit; this one does not.
  collection->MaxToAdd = 4;
  EXPECT_EQ(select("BySubject"), ENGERR_LIMIT);
  EXPECT_EQ(collection->DocumentCount, 4u);
}

TEST_F(CollectionSelectionTest, ThreadsAreReadWholeAndEndWithTheirRoot) {
  // Sorts ahead of the root, so a read that began at the top of the view would wrongly include it.
  NOTEID before = saveDoc("Memo", "a");
  NOTEID root = saveDoc("Memo", "b");
  std::vector<NOTEID> thread{root};
  for (int i = 0; i < 4; ++i) {
    NOTEID reply = saveDoc("Reply", "c", root);
    thread.push_back(reply);
    thread.push_back(saveDoc("Reply", "d", reply));
  }
  NOTEID after = saveDoc("Memo", "e");
  ASSERT_EQ(qxp::createView(db, "Threads", nullptr, "Subject", nullptr), NOERROR);
  std::vector<NOTEID> expected;
  // View order: the root, then each reply followed by its own reply.
  expected.push_back(root);
  // Index 0 is the root; each step takes a reply and the reply to it, as in 1 and 2, then 3 and 4,
  // up to 7 and 8.
  for (size_t i = 1; i < thread.size(); i += 2) {
    expected.push_back(thread[i]);
    expected.push_back(thread[i + 1]);
  }
  for (DWORD cap : {0u, 1u, 3u}) {
    SCOPED_TRACE(cap);
    qxp::setViewReadCap(cap);
    restart();
    EXPECT_EQ(select("Threads", "<thread>", &root), NOERROR);
    EXPECT_EQ(ids(), expected);  // each once, nothing after the thread
    EXPECT_EQ(levels(), (std::vector<WORD>{0, 1, 2, 1, 2, 1, 2, 1, 2}));
  }
  // The last thread of the view, and a root the view does not show.
  restart();
  // No row follows this root, so the thread ends with the view and not at the next root.
  EXPECT_EQ(select("Threads", "<Thread>", &after), NOERROR);
  EXPECT_EQ(ids(), std::vector<NOTEID>{after});
  restart();
  const DWORD none = 0x7FFF0;
  EXPECT_EQ(select("Threads", "<Thread>", &none), NOERROR);
  EXPECT_TRUE(ids().empty());
  (void)before;
}

TEST_F(CollectionSelectionTest, LateBindingMakesOneViewEntry) {
  ASSERT_EQ(qxp::createView(db, "Empty", "SELECT Form = \"None\"", "Subject", nullptr), NOERROR);
  ASSERT_EQ(qxp::createView(db, "All", nullptr, "Subject", nullptr), NOERROR);
  EXPECT_EQ(select("Empty", nullptr, nullptr, 0, "LateBinding=Yes"), ERR_NOT_FOUND);
  EXPECT_EQ(collection->FirstEntry, nullptr);
  EXPECT_EQ(collection->DocumentCount, 0u);

  for (int i = 0; i < 250; ++i) saveDoc("Memo", "s");
  // Far below the expected counts of 100 and 250, so a count taken from a single batch would come
  // out short.
  qxp::setViewReadCap(40);
  collection->MaxToAdd = 100;
  const DWORD start = 0x1234;
  EXPECT_EQ(select("All", "<Thread>", &start, 0, "LateBinding=Yes RestrictToForm=Memo"), NOERROR);
  ombry_collection* entry = collection->FirstEntry;
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Flags, QX_ENTRY_VIEW);
  // The count comes from MaxToAdd, not from the thread or the form: those are only stored in the
  // entry's source, which is why the message says that not all may match.
  EXPECT_EQ(entry->Count, 100u);
  EXPECT_EQ(collection->DocumentCount, 100u);
  const auto* view = static_cast<const collview_info*>(entry->Source);
  EXPECT_EQ(view->Cap, 100u);
  EXPECT_EQ(view->StartValue, start);
  EXPECT_STREQ(view->Key, "<Thread>");
  EXPECT_STREQ(view->Form, "Memo");
  // With both a key and a form given, the message names the form; with a key alone, as below, it
  // names the key.
  EXPECT_STREQ(session->message3, "Collection now has 100 entries, though not all may match form");

  // Without a cap every row is counted.
  restart();
  EXPECT_EQ(select("All", "some key", nullptr, 0, "LateBinding=Yes"), NOERROR);
  // All 250 rows count although every subject is "s" and none equals the key.
  EXPECT_EQ(collection->FirstEntry->Count, 250u);
  EXPECT_STREQ(session->message3, "Collection now has 250 entries, though not all may match key");
}

TEST_F(CollectionSelectionTest, LongSelectionsAreQuotedCut) {
  std::string selection = "SELECT " + std::string(20000, 'v');
  EXPECT_EQ(select(selection.c_str()), ERR_NOT_FOUND);
  EXPECT_LT(strlen(session->message1), sizeof session->message1);
  // At 70,019 characters the formula is longer than a 16-bit length can express.
  std::string formula = "SELECT Subject = \"" + std::string(70000, 'w') + "\"";
  EXPECT_NE(select(formula.c_str()), NOERROR);
  EXPECT_LT(strlen(session->message1), sizeof session->message1);
  // The 2 stands for the ": " after the product label: however much of the quoted formula is cut,
  // the message's beginning must stay whole.
  EXPECT_EQ(std::string(session->message1).find("Selection formula 'SELECT Subject"),
            strlen(session->product_label) + 2);
}

}  // namespace

}  // namespace collections_collection_selection_test
