/*
 * Tests of gathering documents into a collection: one document by key or
 * note, ID tables, stored links, the per-candidate step with its limits,
 * skip count and interruption, the MaxToAdd adjustment, and the handles a
 * call opens (kept in a slot or closed, also when no slot is free).
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/collections/collections.h"
#include "engine/records/record_engine.h"
#include "engine/session/lsxsessi.h"
#include "platform/idtable.h"
#include "platform/standin/bytes.h"
#include "platform/standin/handles.h"
#include "platform/standin/nsf.h"
#include "platform/standin/viewformat.h"
#include "qxplenimar/collection.h"
#include "support/test_env.h"

namespace collections_collection_gather_test {

namespace {

// Taken before and after a call, this count shows whether the call left a database handle open or
// closed one that was not its own.
size_t openDatabases() { return qxp::liveHandleCount(qxp::HandleKind::Database); }

// Writes the 32-digit form that AddDoc takes as a key: the File half before the Note half, and in
// each half Innards[1] before Innards[0]. The buffer has one more byte for the terminator.
std::string unidText(const UNID& unid) {
  char text[33];
  snprintf(text, sizeof text, "%.8X%.8X%.8X%.8X", unid.File.Innards[1], unid.File.Innards[0], unid.Note.Innards[1],
           unid.Note.Innards[0]);
  return text;
}

bool sameUNID(const UNID& a, const UNID& b) { return memcmp(&a, &b, sizeof a) == 0; }

// Installed as ControlBreak, this asks for a stop at every check, so a gathering ends at the first
// one.
WORD breakNow() { return 1; }

/* A link in its stored form (replica id, view UNID, note UNID). */
void putLink(BYTE* at, const NOTELINK& l) {
  // The order of these ten words is the stored order, and it differs from unidText: here
  // Innards[0] comes before Innards[1].
  const DWORD words[10] = {l.File.Innards[0],      l.File.Innards[1],      l.View.File.Innards[0],
                           l.View.File.Innards[1], l.View.Note.Innards[0], l.View.Note.Innards[1],
                           l.Note.File.Innards[0], l.Note.File.Innards[1], l.Note.Note.Innards[0],
                           l.Note.Note.Innards[1]};
  // Word w goes to byte 4 * w, so the last one ends at byte 40. That is why links in a list stand
  // 40 bytes apart.
  for (int w = 0; w < 10; ++w) qxp::putU32(at, 4 * w, words[w]);
}

class CollectionGatherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    // The test's own name is part of both file names, so tests do not meet in the same database.
    name = std::string("gather-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".nsf";
    other = "other-" + name;
    // A run that ended early may have left its files behind, and createDatabase has to start
    // without them.
    NSFDbDelete(name.c_str());
    NSFDbDelete(other.c_str());
    ASSERT_EQ(qxp::createDatabase(name.c_str(), "Gather", &db), NOERROR);
    NSFDbIDGet(db, &replica);
    collection = new OmbryCollection(session.get());
    // ControlBreak is global, not part of the session, so a hook left from one test would
    // interrupt the gathering of the next. It is cleared on both sides of a test.
    ControlBreak = nullptr;
  }
  void TearDown() override {
    ControlBreak = nullptr;
    // The collection is deleted while its session still exists: the session is a member of the
    // fixture and goes only after TearDown.
    delete collection;
    if (db != NULLHANDLE) NSFDbClose(db);
    NSFDbDelete(name.c_str());
    NSFDbDelete(other.c_str());
  }

  /* A saved document; links (optional) become its "$Links", with the count
   * word claiming claimed links when not 0. */
  NOTEID saveDoc(DBHANDLE in, const char* subject, const std::vector<NOTELINK>& links = {}, WORD claimed = 0) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(in, &note), NOERROR);
    EXPECT_EQ(NSFItemSetText(note, "Form", "Memo", MAXWORD), NOERROR);
    EXPECT_EQ(NSFItemSetText(note, "Subject", subject, MAXWORD), NOERROR);
    if (!links.empty() || claimed != 0) {
      // The value is a count word of 2 bytes followed by 40 bytes for each link, so two links take
      // 82 bytes.
      std::vector<BYTE> value(2 + 40 * links.size());
      qxp::putU16(value.data(), 0, claimed != 0 ? claimed : (WORD)links.size());
      for (size_t i = 0; i < links.size(); ++i) putLink(value.data() + 2 + 40 * i, links[i]);
      EXPECT_EQ(NSFItemAppend(note, 0, "$Links", 6, TYPE_NOTELINK_LIST, value.data(), value.size()), NOERROR);
    }
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    // The ID is read after NSFNoteUpdate because a new note gets its ID when it is saved.
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
  }

  UNID unidOf(DBHANDLE in, NOTEID id) {
    ORIGINATORID oid{};
    EXPECT_EQ(NSFDbGetNoteInfo(in, id, &oid, nullptr, nullptr), NOERROR);
    // The UNID is the File and Note halves of the originator ID; its sequence fields are left out,
    // as they change when a note is saved again.
    return UNID{oid.File, oid.Note};
  }

  NOTELINK linkTo(DBHANDLE in, NOTEID id) {
    NOTELINK link{};
    // The link names its database by replica ID, not by path, so whoever follows it has to locate
    // the file.
    NSFDbIDGet(in, &link.File);
    link.View.File.Innards[0] = 0x77;  // a stored link's view is kept
    link.Note = unidOf(in, id);
    return link;
  }

  std::vector<UNID> entries() const {
    std::vector<UNID> unids;
    // The entries come in list order, so an index into the result tells the order in which
    // documents were added.
    for (ombry_collection* e = collection->FirstEntry; e != nullptr; e = e->Next) unids.push_back(e->Link.Note);
    return unids;
  }

  /* Fills every slot with databases that do not exist. */
  void fillSlots() {
    for (DWORD i = 0; i < QX_COLLECTION_DATABASES; ++i) {
      // The first word differs in each round. An ID that is already registered is found again and
      // takes no new slot, so equal IDs would fill only one.
      TIMEDATE fake{{0xF000u + i, 0xFEEDu}};
      ASSERT_EQ(collection->MakeDatabaseAvailable(&fake), 1);
    }
  }

  std::unique_ptr<LSXLsiSession> session;
  std::string name, other;
  DBHANDLE db = NULLHANDLE;
  TIMEDATE replica{};
  OmbryCollection* collection = nullptr;
};

TEST_F(CollectionGatherTest, AddDocTakesAUNIDOrANoteIDAndAddsADocumentOnce) {
  const NOTEID a = saveDoc(db, "a"), b = saveDoc(db, "b");
  const size_t open = openDatabases();
  EXPECT_EQ(collection->AddDoc(nullptr, name.c_str(), unidText(unidOf(db, a)).c_str()), 1);
  char key[16];
  snprintf(key, sizeof key, "NT%.8X", b);
  EXPECT_EQ(collection->AddDoc("", name.c_str(), key), 1);
  // The same note as before, now without the "NT" prefix: both spellings must lead to one
  // document, so nothing is added.
  snprintf(key, sizeof key, "%X", b);
  EXPECT_EQ(collection->AddDoc("", name.c_str(), key), 0);  // held already
  EXPECT_EQ(collection->AddDoc("", name.c_str(), unidText(unidOf(db, a)).c_str()), 0);
  EXPECT_EQ(collection->DocumentCount, 2u);
  // 32 characters are a UNID text even when they are not hexadecimal.
  EXPECT_EQ(collection->AddDoc("", name.c_str(), std::string(32, 'Z').c_str()), 1);
  // A note that cannot be opened; a key "N" alone reads nothing past it.
  EXPECT_EQ(collection->AddDoc("", name.c_str(), "FFFF0"), 0);
  EXPECT_EQ(collection->AddDoc("", name.c_str(), "N"), 0);
  EXPECT_EQ(collection->AddDoc("", name.c_str(), nullptr), 0);
  EXPECT_EQ(collection->AddDoc("", "", "0"), 0);
  // The three are a, b and the entry made from the 32 letters, which was added although no such
  // note exists. The calls with a bad key added nothing.
  ASSERT_EQ(collection->DocumentCount, 3u);
  std::vector<UNID> held = entries();
  EXPECT_TRUE(sameUNID(held[0], unidOf(db, a)));
  EXPECT_TRUE(sameUNID(held[1], unidOf(db, b)));
  // All the calls name one database, so they share slot 0. It keeps the path but no handle, since
  // AddDoc closes what it opened.
  EXPECT_EQ(collection->DatabaseCount, 1);
  EXPECT_STREQ(collection->DatabasePath[0], name.c_str());
  EXPECT_EQ(collection->DatabaseHandle[0], NULLHANDLE);
  EXPECT_EQ(openDatabases(), open);

  qxtest::LogCapture log;
  EXPECT_EQ(collection->AddDoc(nullptr, "missing.nsf", "0"), 0);
  EXPECT_NE(collection->Status, 0);
  // The empty or null server is written as "Local" in the message.
  EXPECT_TRUE(log.contains("Failed to open database missing.nsf on Local"));
}

TEST_F(CollectionGatherTest, AddDocBackendTakesTheOpenNote) {
  // Without a note the call adds nothing and leaves the same code in both Status and Error.
  EXPECT_EQ(collection->AddDocBackend(NULLHANDLE), 0);
  EXPECT_EQ(collection->Status, 20024);
  EXPECT_EQ(collection->Error, 20024);
  const NOTEID a = saveDoc(db, "a");
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NSFNoteOpen(db, a, 0, &note), NOERROR);
  EXPECT_EQ(collection->AddDocBackend(note), 1);
  EXPECT_EQ(collection->AddDocBackend(note), 0);
  EXPECT_EQ(collection->DocumentCount, 1u);
  EXPECT_EQ(collection->DatabaseHandle[0], NULLHANDLE);  // the caller's database is neither kept nor closed
  NSFNoteClose(note);
  // Opening the note again through db shows that the caller's database handle still works after
  // both calls.
  EXPECT_EQ(NSFNoteOpen(db, a, 0, &note), NOERROR);
  NSFNoteClose(note);
}

TEST_F(CollectionGatherTest, AddIDTableStopsAtANoteThatCannotBeOpened) {
  std::vector<NOTEID> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(saveDoc(db, "doc"));
  DHANDLE table = NULLHANDLE;
  ASSERT_EQ(IDCreateTable(4, &table), NOERROR);
  for (NOTEID id : ids) IDInsert(table, id, nullptr);
  // The third document is deleted but its ID stays in the table, so the pass meets an ID that no
  // longer opens a note.
  ASSERT_EQ(NSFNoteDelete(db, ids[2], 0), NOERROR);
  const size_t open = openDatabases();
  // The first two documents are added, the third fails, and the last two are not reached. The
  // handle the call opened for itself is closed, so the slot stays empty and the count is
  // unchanged.
  EXPECT_EQ(collection->AddIDTable(db, table), 2u);
  EXPECT_EQ(collection->DatabaseHandle[0], NULLHANDLE);
  EXPECT_EQ(openDatabases(), open);

  // A complete pass keeps its own handle in the slot; a later one closes its.
  IDDelete(table, ids[2], nullptr);
  // With the dead ID removed the pass runs to its end: two documents are held already and the last
  // two are new, which makes the 4 checked at the end.
  EXPECT_EQ(collection->AddIDTable(db, table), 2u);
  EXPECT_NE(collection->DatabaseHandle[0], NULLHANDLE);
  EXPECT_EQ(openDatabases(), open + 1);
  // Nothing is new here, and the slot has a handle already, so the count must not grow by another
  // one.
  EXPECT_EQ(collection->AddIDTable(db, table), 0u);
  EXPECT_EQ(openDatabases(), open + 1);
  EXPECT_EQ(collection->AddIDTable(db, NULLHANDLE), 0u);
  EXPECT_EQ(collection->AddIDTable(NULLHANDLE, table), 0u);
  EXPECT_EQ(openDatabases(), open + 1);
  EXPECT_EQ(collection->DocumentCount, 4u);
  IDDestroyTable(table);
}

TEST_F(CollectionGatherTest, AddLinkedFollowsLinksOnceAndTransitively) {
  DBHANDLE second = NULLHANDLE;
  ASSERT_EQ(qxp::createDatabase(other.c_str(), "Other", &second), NOERROR);
  // Documents are saved from the end of the chain backwards, because a link needs the UNID of its
  // target. The chain is a to b, b to c, and c to far in the other database.
  const NOTEID far = saveDoc(second, "far");
  const NOTEID c = saveDoc(db, "c", {linkTo(second, far)});
  // A link into a database that is not here, and a count word claiming more than the value holds.
  NOTELINK away = linkTo(db, c);
  away.File = TIMEDATE{{0xABCDu, 0xDCBAu}};
  // The link to the absent database comes first, so reaching c shows that a link that cannot be
  // followed is passed over and does not end the walk.
  const NOTEID b = saveDoc(db, "b", {away, linkTo(db, c)});
  const NOTEID a = saveDoc(db, "a");
  NOTEHANDLE note = NULLHANDLE;
  // Document a also links to itself, and its UNID is known only once it is saved, so it is opened
  // again to receive its links.
  ASSERT_EQ(NSFNoteOpen(db, a, 0, &note), NOERROR);
  NSFItemDelete(note, "$Links", 6);
  NOTELINK back = linkTo(db, a);
  std::vector<NOTELINK> links = {linkTo(db, b), back};
  std::vector<BYTE> value(2 + 80);
  qxp::putU16(value.data(), 0, 200);  // claims 200, holds 2
  for (int i = 0; i < 2; ++i) putLink(value.data() + 2 + 40 * i, links[i]);
  ASSERT_EQ(NSFItemAppend(note, 0, "$Links", 6, TYPE_NOTELINK_LIST, value.data(), value.size()), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NSFNoteClose(note);
  // Closed before the gathering, so AddLinked has to find and open the other database by the
  // replica ID in the link.
  NSFDbClose(second);

  EXPECT_EQ(collection->AddLinked(nullptr), 0u);  // no entries
  ASSERT_EQ(collection->AddDoc(nullptr, name.c_str(), unidText(unidOf(db, a)).c_str()), 1);
  const size_t open = openDatabases();
  // From a alone the walk adds b, then c from b's links, then far from c's links. The link from a
  // back to itself adds nothing, as a is held already.
  EXPECT_EQ(collection->AddLinked(nullptr), 3u);
  std::vector<UNID> held = entries();
  ASSERT_EQ(held.size(), 4u);
  EXPECT_TRUE(sameUNID(held[1], unidOf(db, b)));
  EXPECT_TRUE(sameUNID(held[2], unidOf(db, c)));
  ombry_collection* first = collection->FirstEntry;
  ombry_collection* viaB = first->Next;
  ombry_collection* viaC = viaB->Next;
  ombry_collection* farEntry = viaC->Next;
  EXPECT_EQ(viaB->Flags, 0x0011);
  // Each linked entry's Source records the entry whose link led to it, so the path can be followed
  // back from far through c and b to a.
  EXPECT_EQ(static_cast<collannotation_info*>(viaB->Source)->LinkedFrom, first);
  EXPECT_EQ(static_cast<collannotation_info*>(viaC->Source)->LinkedFrom, viaB);
  EXPECT_EQ(static_cast<collannotation_info*>(farEntry->Source)->LinkedFrom, viaC);
  EXPECT_EQ(viaB->Link.View.File.Innards[0], 0x77u);
  // Slots: this database, the absent one (skipped), the other one (kept open).
  EXPECT_EQ(collection->DatabaseCount, 3);
  EXPECT_EQ(collection->DatabaseHandle[1], NULLHANDLE);
  EXPECT_NE(collection->DatabaseHandle[2], NULLHANDLE);
  // AddDoc had left slot 0 without a handle, so the two new ones are for this database and the
  // other one.
  EXPECT_EQ(openDatabases(), open + 2);
  // Nothing new the second time; MaxDocs reached stops at once.
  EXPECT_EQ(collection->AddLinked(nullptr), 0u);
  // Four entries are held, so the limit is already met when the call begins.
  collection->MaxDocs = 4;
  EXPECT_EQ(collection->AddLinked(nullptr), 0u);
}

TEST_F(CollectionGatherTest, NoFreeSlotAddsNothingAndLeavesNoHandleOpen) {
  const NOTEID a = saveDoc(db, "a");
  // The document is saved before, but its database is never registered, so each call below needs a
  // slot and finds none.
  fillSlots();
  // Only database handles are counted, so the note and the table opened below do not change the
  // number.
  const size_t open = openDatabases();
  DHANDLE table = NULLHANDLE;
  ASSERT_EQ(IDCreateTable(4, &table), NOERROR);
  IDInsert(table, a, nullptr);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NSFNoteOpen(db, a, 0, &note), NOERROR);
  // Each way of adding is tried in turn. Those that open the database by name must close it again
  // when no slot can take the handle, which the count at the end checks.
  EXPECT_EQ(collection->AddDoc(nullptr, name.c_str(), unidText(unidOf(db, a)).c_str()), 0);
  EXPECT_EQ(collection->AddIDTable(db, table), 0u);
  EXPECT_EQ(collection->AddDocBackend(note), 0);
  EXPECT_EQ(collection->AddByFormula(nullptr, name.c_str(), nullptr, nullptr), 0u);
  EXPECT_EQ(collection->AddByFTSearch(nullptr, name.c_str(), "word", nullptr), 0u);
  EXPECT_EQ(collection->AddByView(nullptr, name.c_str(), "Any", nullptr, nullptr), 0u);
  EXPECT_EQ(collection->AddByFormulaInternal(db, nullptr, nullptr), 0u);
  EXPECT_EQ(collection->DocumentCount, 0u);
  EXPECT_EQ(collection->FirstEntry, nullptr);
  EXPECT_EQ(openDatabases(), open);
  NSFNoteClose(note);
  IDDestroyTable(table);
}

TEST_F(CollectionGatherTest, CandidateStepAppliesLimitsSkipsAndInterruption) {
  std::vector<NOTEID> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(saveDoc(db, "doc"));
  ASSERT_EQ(collection->MakeDatabaseAvailable(&replica), 1);
  // The empty braces leave StartCount and AllowDuplicates at 0: the pass starts from an empty
  // collection and refuses a document twice.
  collgather_info context{};
  context.Collection = collection;
  context.Database = db;
  context.Link.File = replica;
  // The test calls the step directly, as a gathering pass would for each candidate. The first two
  // candidates use up SkipLeft, and from then on entries are made.
  context.SkipLeft = 2;
  context.ReportInterval = 2;
  collection->MaxToAdd = 3;
  // Two passed over but counted; then entries; a duplicate is not added again.
  EXPECT_EQ(AddIDToCollection(&context, ids[0], 0), 0);
  EXPECT_EQ(AddIDToCollection(&context, ids[1], 0), 0);
  EXPECT_EQ(collection->DocumentCount, 0u);
  EXPECT_EQ(AddIDToCollection(&context, ids[2], 1), 0);
  EXPECT_EQ(AddIDToCollection(&context, ids[3], 2), 0);
  // The message gives the entries held, 2, and leaves out the two candidates passed over before
  // them.
  EXPECT_STREQ(session->message1, "Collection now has 2 entries");
  EXPECT_EQ(AddIDToCollection(&context, ids[3], 0), 0);
  EXPECT_EQ(collection->DocumentCount, 2u);
  // The last argument becomes the entry's IndentLevel. The refused duplicate came with 0 and did
  // not change the 2 of the entry already there.
  EXPECT_EQ(collection->LastEntry->IndentLevel, 2);
  // A note that cannot be opened: its status, no entry.
  EXPECT_NE(AddIDToCollection(&context, 0x7FF0, 0), 0);
  EXPECT_EQ(collection->DocumentCount, 2u);
  // Duplicates allowed: the same document again.
  context.AllowDuplicates = 1;
  EXPECT_EQ(AddIDToCollection(&context, ids[3], 0), 0);
  // This third entry uses up MaxToAdd, counted from a StartCount of 0, so the next candidate gets
  // ENGERR_LIMIT.
  EXPECT_EQ(collection->DocumentCount, 3u);
  // MaxToAdd reached for this pass.
  EXPECT_EQ(AddIDToCollection(&context, ids[4], 0), ENGERR_LIMIT);
  // Eight calls were made and the count is 7, so ProgressCount is neither the number of calls nor
  // the number of entries.
  EXPECT_EQ(collection->ProgressCount, 7u);
  // A new pass, stopped by MaxDocs.
  context.StartCount = collection->DocumentCount;
  // StartCount is now 3, so MaxToAdd would allow three more. MaxDocs allows only one, from 3 to 4,
  // and therefore stops the pass first.
  collection->MaxDocs = 4;
  EXPECT_EQ(AddIDToCollection(&context, ids[4], 0), 0);
  EXPECT_EQ(AddIDToCollection(&context, ids[5], 0), ENGERR_LIMIT);
  // Interrupted by the host: the entry made stays.
  collection->MaxDocs = 0xFFFFFFFFu;
  // MaxDocs was lifted before this, and the pass has added only one of its three, so only the hook
  // can stop the step.
  ControlBreak = breakNow;
  // The entry is made before the hook is asked, so the count goes from 4 to 5 even though the step
  // returns an error.
  EXPECT_EQ(AddIDToCollection(&context, ids[5], 0), ERR_GENERAL);
  EXPECT_EQ(collection->DocumentCount, 5u);
  EXPECT_STREQ(session->message1, "TARVO: Interrupted by user!");
}

TEST_F(CollectionGatherTest, SearchCallbacksTakeOnlyMatches) {
  const NOTEID a = saveDoc(db, "a");
  collgather_info context{};
  context.Collection = collection;
  context.Database = db;
  context.Link.File = replica;
  SEARCH_MATCH match{};
  ORIGINATORID oid{};
  ASSERT_EQ(NSFDbGetNoteInfo(db, a, &oid, nullptr, nullptr), NOERROR);
  match.OriginatorID = oid;
  match.ID.NoteID = a;
  // The same match is handed over twice with only this flag changed. Without a match the callback
  // still returns 0, because another value would end the whole search.
  match.SERetFlags = SE_FNOMATCH;
  EXPECT_EQ(AddIDUniqueToCollection(&context, &match, nullptr), 0);
  EXPECT_EQ(collection->DocumentCount, 0u);
  match.SERetFlags = SE_FMATCH;
  EXPECT_EQ(AddIDUniqueToCollection(&context, &match, nullptr), 0);
  ASSERT_EQ(collection->DocumentCount, 1u);
  EXPECT_TRUE(sameUNID(collection->FirstEntry->Link.Note, unidOf(db, a)));
}

TEST_F(CollectionGatherTest, ViewAndFormulaGatheringApplyTheOptionsAndLimits) {
  std::vector<NOTEID> ids;
  for (int i = 0; i < 12; ++i) {
    char subject[8];
    // Two digits keep the text order equal to the order of saving, d00 to d11, so a position in
    // the view can be compared with an index in ids.
    snprintf(subject, sizeof subject, "d%02d", i);
    ids.push_back(saveDoc(db, subject));
  }
  ASSERT_EQ(qxp::createView(db, "All", nullptr, "Subject", nullptr), NOERROR);
  // Gives each part an empty collection with its default options. The session stays the same, so
  // its message is emptied by hand, or an old one could pass for a new one.
  auto fresh = [&] {
    delete collection;
    collection = new OmbryCollection(session.get());
    session->message2[0] = '\0';
  };

  // No formula: every document; the handle stays in the slot.
  const size_t open = openDatabases();
  // The first call opens the database and leaves its handle in the slot, one more than before. The
  // second finds that handle there and must not leave another.
  EXPECT_EQ(collection->AddByFormula(nullptr, name.c_str(), nullptr, nullptr), 12u);
  EXPECT_NE(collection->DatabaseHandle[0], NULLHANDLE);
  EXPECT_EQ(openDatabases(), open + 1);
  EXPECT_EQ(collection->AddByFormula(nullptr, name.c_str(), "", nullptr), 0u);  // all held: closed again
  EXPECT_EQ(openDatabases(), open + 1);

  // Three held, MaxDocs 6, five asked for: three more.
  fresh();
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(collection->AddDoc(nullptr, name.c_str(), unidText(unidOf(db, ids[i])).c_str()), 1);
  collection->MaxDocs = 6;
  {
    qxtest::LogCapture log;
    // Six allowed less three held leaves room for three, so the five asked for become 3. The first
    // three documents of the view are held already and do not use up that number, so d03 to d05
    // are added.
    EXPECT_EQ(collection->AddByView(nullptr, name.c_str(), "All", nullptr, "MaxToAdd=5"), 3u);
    EXPECT_STREQ(session->message2, "Adjusting MaxToAdd to 3 due to your MaxDocs limit of 6");
    EXPECT_TRUE(log.contains("Adjusting MaxToAdd to 3 due to your MaxDocs limit of 6"));
  }
  // The adjusted value is written back to the collection, so it also holds for later calls.
  EXPECT_EQ(collection->MaxToAdd, 3u);
  ASSERT_EQ(collection->DocumentCount, 6u);
  EXPECT_TRUE(sameUNID(entries()[3], unidOf(db, ids[3])));
  EXPECT_TRUE(sameUNID(entries()[5], unidOf(db, ids[5])));

  // Empty, MaxDocs 2, five asked for: no message, stops at two.
  fresh();
  collection->MaxDocs = 2;
  // With no entries held MaxToAdd is not adjusted, although 5 is more than 2. MaxDocs ends the
  // pass instead, and MaxToAdd is still 5 afterwards.
  EXPECT_EQ(collection->AddByView(nullptr, name.c_str(), "All", "", "MaxToAdd=5"), 2u);
  EXPECT_EQ(collection->MaxToAdd, 5u);
  EXPECT_STREQ(session->message2, "");

  // Ten skipped and counted; the skip count stays for the next call.
  fresh();
  EXPECT_EQ(collection->AddByView(nullptr, name.c_str(), "All", nullptr, "SkipInitial=10"), 2u);
  // The ten skipped and the two added make 12, and the first entry is therefore the eleventh
  // document, ids[10].
  EXPECT_EQ(collection->ProgressCount, 12u);
  EXPECT_TRUE(sameUNID(collection->FirstEntry->Link.Note, unidOf(db, ids[10])));
  EXPECT_EQ(collection->SkipInitial, 10u);
  // The skip count still applies: ten of the twelve are passed over and the last two are held
  // already. The count is 12 again and not 24, so each call starts it anew.
  EXPECT_EQ(collection->AddByFormula(nullptr, name.c_str(), "SELECT @All", nullptr), 0u);
  EXPECT_EQ(collection->ProgressCount, 12u);

  // Interrupted by the host: what was added stays.
  fresh();
  ControlBreak = breakNow;
  // The hook stops the pass at its first check, which comes after the first entry is made, so 1 is
  // returned and not 0.
  EXPECT_EQ(collection->AddByView(nullptr, name.c_str(), "All", nullptr, nullptr), 1u);
  EXPECT_EQ(collection->DocumentCount, 1u);
  // Cleared before the next call, so that its 0 comes from the missing database and not from an
  // interruption.
  ControlBreak = nullptr;

  // A database that cannot be opened.
  EXPECT_EQ(collection->AddByView(nullptr, "missing.nsf", "All", nullptr, nullptr), 0u);
  // A return of 0 can also mean that nothing new was found; only Status tells a failure from that.
  EXPECT_NE(collection->Status, 0);
}

}  // namespace

}  // namespace collections_collection_gather_test
