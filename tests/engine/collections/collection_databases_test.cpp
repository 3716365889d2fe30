/*
 * Tests of a collection's databases and forms: slots by replica id, opening
 * by a located or remembered path, closing, the form cache with its name
 * patterns, a document's paper colour and note-reference list texts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/handles.h"
#include "platform/standin/nsf.h"
#include "qxplenimar/collection.h"
#include "support/design_notes.h"
#include "support/test_env.h"

namespace collections_collection_databases_test {

namespace {

TIMEDATE replica(DWORD n) { return TIMEDATE{{n, 0x1234u}}; }

class CollectionDatabasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    name = std::string("colldb-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".nsf";
    NSFDbDelete(name.c_str());
    ASSERT_EQ(qxp::createDatabase(name.c_str(), "Collection", &db), NOERROR);
    NSFDbIDGet(db, &id);
    collection = new OmbryCollection(session.get());
  }
  void TearDown() override {
    qxp::setNoteOpenObserver(nullptr);
    delete collection;
    if (db != NULLHANDLE) NSFDbClose(db);
    NSFDbDelete(name.c_str());
  }

  std::unique_ptr<LSXLsiSession> session;
  std::string name;
  DBHANDLE db = NULLHANDLE;
  TIMEDATE id{};
  OmbryCollection* collection = nullptr;
};

TEST_F(CollectionDatabasesTest, SlotsAreFoundByReplicaAndLimitedToFifteen) {
  for (DWORD i = 0; i < QX_COLLECTION_DATABASES; ++i) {
    TIMEDATE r = replica(i);
    ASSERT_EQ(collection->MakeDatabaseAvailable(&r), 1);
    EXPECT_EQ(collection->CurrentDatabase, i);
  }
  // Registered again: found, the current slot stays.
  TIMEDATE third = replica(2);
  EXPECT_EQ(collection->MakeDatabaseAvailable(&third), 1);
  EXPECT_EQ(collection->CurrentDatabase, QX_COLLECTION_DATABASES - 1);
  EXPECT_EQ(collection->GetAvailableDatabase(&third, 0), 1);
  EXPECT_EQ(collection->CurrentDatabase, 2);
  // The sixteenth is refused; an unknown id makes slot 0 current.
  TIMEDATE sixteenth = replica(99);
  EXPECT_EQ(collection->MakeDatabaseAvailable(&sixteenth), 0);
  EXPECT_EQ(collection->DatabaseCount, QX_COLLECTION_DATABASES);
  EXPECT_EQ(collection->GetAvailableDatabase(&sixteenth, 1), 0);
  EXPECT_EQ(collection->CurrentDatabase, 0);
}

TEST_F(CollectionDatabasesTest, LocatedDatabaseIsRememberedAndReopenedByPath) {
  TIMEDATE missing = replica(7);
  ASSERT_EQ(collection->MakeDatabaseAvailable(&missing), 1);
  ASSERT_EQ(collection->MakeDatabaseAvailable(&id), 1);
  // Not in the data directory: found as a slot, but not opened.
  EXPECT_EQ(collection->GetAvailableDatabase(&missing, 1), 1);
  EXPECT_EQ(collection->DatabaseHandle[0], NULLHANDLE);
  EXPECT_EQ(collection->DatabasePath[0], nullptr);

  EXPECT_EQ(collection->GetAvailableDatabase(&id, 1), 1);
  EXPECT_EQ(collection->CurrentDatabase, 1);
  ASSERT_NE(collection->DatabaseHandle[1], NULLHANDLE);
  ASSERT_NE(collection->DatabasePath[1], nullptr);
  EXPECT_STREQ(collection->DatabasePath[1], name.c_str());
  EXPECT_STREQ(collection->DatabaseServer[1], "");

  const size_t open = qxp::liveHandleCount(qxp::HandleKind::Database);
  collection->CloseAllDatabases();
  EXPECT_EQ(collection->DatabaseHandle[1], NULLHANDLE);
  EXPECT_EQ(qxp::liveHandleCount(qxp::HandleKind::Database), open - 1);
  EXPECT_EQ(collection->DatabaseCount, 2);
  // Opened again by the remembered path.
  EXPECT_EQ(collection->GetAvailableDatabase(&id, 1), 1);
  EXPECT_NE(collection->DatabaseHandle[1], NULLHANDLE);
  collection->CloseAllDatabases();
  collection->CloseAllDatabases();  // nothing closed twice
  EXPECT_EQ(qxp::liveHandleCount(qxp::HandleKind::Database), open - 1);
}

TEST_F(CollectionDatabasesTest, OpenAllStopsAtAPathThatCannotBeBuilt) {
  TIMEDATE missing = replica(7);
  ASSERT_EQ(collection->MakeDatabaseAvailable(&id), 1);
  ASSERT_EQ(collection->MakeDatabaseAvailable(&missing), 1);
  ASSERT_EQ(collection->MakeDatabaseAvailable(&id), 1);
  collection->CurrentDatabase = 1;
  collection->OpenAllDatabases();
  EXPECT_NE(collection->DatabaseHandle[0], NULLHANDLE);
  EXPECT_EQ(collection->DatabaseHandle[1], NULLHANDLE);
  EXPECT_EQ(collection->CurrentDatabase, 1);
  EXPECT_EQ(collection->DatabasePath[0], nullptr);  // a located path is not remembered here
}

int formOpens = 0;
void countOpens(WORD, DBHANDLE, NOTEID, const UNID*, DWORD, NOTEHANDLE*, STATUS status) {
  if (status == NOERROR) ++formOpens;
}

TEST_F(CollectionDatabasesTest, RenderFormPicksSuffixedPatternedOrPlainForm) {
  const NOTEID memo = qxtest::saveDesignNote(db, NOTE_CLASS_FORM, "Memo", "");
  const NOTEID memoEpub = qxtest::saveDesignNote(db, NOTE_CLASS_FORM, "Memo-EPUB", "");
  const NOTEID reply = qxtest::saveDesignNote(db, NOTE_CLASS_FORM, "Reply", "");
  const NOTEID preReply = qxtest::saveDesignNote(db, NOTE_CLASS_FORM, "PreReply", "");
  ASSERT_NE(memo * memoEpub * reply * preReply, 0u);
  ASSERT_EQ(collection->MakeDatabaseAvailable(&id), 1);
  ASSERT_EQ(collection->GetAvailableDatabase(&id, 1), 1);

  auto formOf = [](NOTEHANDLE note) {
    NOTEID noteID = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &noteID);
    return noteID;
  };
  char color[8] = "x";
  formOpens = 0;
  qxp::setNoteOpenObserver(countOpens);
  NOTEHANDLE h = collection->RenderFormHandle("Memo", "-EPUB", color);
  ASSERT_NE(h, NULLHANDLE);
  EXPECT_EQ(formOf(h), memoEpub);
  EXPECT_STREQ(color, "#ffffff");
  EXPECT_EQ(formOpens, 1);
  // The second ask opens nothing and gives the same note.
  EXPECT_EQ(collection->RenderFormHandle("memo", "-EPUB", color), h);
  EXPECT_EQ(formOpens, 1);
  // No suffixed form: the plain one.
  EXPECT_EQ(formOf(collection->RenderFormHandle("Reply", "-EPUB", color)), reply);

  // A pattern: "Pre" and the name, then the name alone.
  collection->CloseAllDatabases();
  ASSERT_EQ(collection->GetAvailableDatabase(&id, 1), 1);
  char pattern[] = "Pre*";
  collection->RenderFormPattern = pattern;
  EXPECT_EQ(formOf(collection->RenderFormHandle("Reply", "", color)), preReply);
  EXPECT_EQ(formOf(collection->RenderFormHandle("Memo", "", color)), memo);
  // No form at all: none, an empty colour, and the same answer from the cache.
  EXPECT_EQ(collection->RenderFormHandle("Nothing", "", color), NULLHANDLE);
  EXPECT_STREQ(color, "");
  EXPECT_EQ(collection->RenderFormHandle("NOTHING", "", color), NULLHANDLE);
  collection->RenderFormPattern = nullptr;

  // A pattern of 32 hexadecimal digits names the form by its UNID.
  ORIGINATORID oid{};
  ASSERT_EQ(NSFDbGetNoteInfo(db, reply, &oid, nullptr, nullptr), NOERROR);
  char unid[33];
  snprintf(unid, sizeof unid, "%.8X%.8X%.8X%.8X", oid.File.Innards[1], oid.File.Innards[0], oid.Note.Innards[1],
           oid.Note.Innards[0]);
  collection->RenderFormPattern = unid;
  EXPECT_EQ(formOf(collection->RenderFormHandle("Anything", "", color)), reply);
  collection->RenderFormPattern = nullptr;

  // A long form name and pattern are cut, not overrun.
  const std::string longName(3 * QX_MESSAGE_BUFFER_SIZE, 'F');
  std::string longPattern = "**" + longName;
  collection->RenderFormPattern = longPattern.data();
  EXPECT_EQ(collection->RenderFormHandle(longName.c_str(), "", color), NULLHANDLE);
  collection->RenderFormPattern = nullptr;

  // No database, no name, a slot out of range: none, white.
  EXPECT_EQ(collection->RenderFormHandle("", "-EPUB", color), NULLHANDLE);
  EXPECT_STREQ(color, "#ffffff");
  collection->CurrentDatabase = QX_COLLECTION_DATABASES;
  EXPECT_EQ(collection->RenderFormHandle("Memo", "", color), NULLHANDLE);
  collection->CloseAllDatabases();
  EXPECT_EQ(collection->RenderFormHandle("Memo", "", nullptr), NULLHANDLE);
}

TEST_F(CollectionDatabasesTest, PaperColourIsReadOnlyFromAWholeRecord) {
  struct Case {
    std::vector<BYTE> value;  // after the type word
    const char* expected;
  } cases[] = {
      {{}, "#ffffff"},                                                // no item
      {{SIG_CDCOLOR, CDCOLOR_SIZE, 0, 0, 0xFF, 0x00, 0x00, 0}, "#ff0000"},
      {{SIG_CDCOLOR, CDCOLOR_SIZE, 1, 0, 0x12, 0xAB, 0x7F, 0}, "#12ab7f"},  // flags not looked at
      {{SIG_CDCOLOR, CDCOLOR_SIZE, 0, 0, 0xFF}, "#ffffff"},               // cut short
  };
  for (const Case& c : cases) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    if (!c.value.empty())
      ASSERT_EQ(NSFItemAppend(note, ITEM_SUMMARY, "$PaperColorEx", 13, TYPE_COMPOSITE, c.value.data(),
                              c.value.size()),
                NOERROR);
    char out[8] = "junk";
    GetBackgroundColor(note, out);
    EXPECT_STREQ(out, c.expected);
    GetBackgroundColor(note, nullptr);
    NSFNoteClose(note);
  }
}

TEST_F(CollectionDatabasesTest, NoteRefListTextIsBoundedByValueAndRoom) {
  // Two UNIDs; the count word may claim more than the value holds.
  std::vector<BYTE> value(2 + 32);
  qxp::putU16(value.data(), 0, 2);
  for (DWORD i = 0; i < 8; ++i) qxp::putU32(value.data(), 2 + 4 * i, 0x10000000u + i);
  const char* first = "10000001100000001000000310000002";
  char out[128];
  struct Case {
    WORD claimed;
    DWORD valueLength;
    DWORD room;
    const char* separator;
    std::string expected;
  } cases[] = {
      {1, 34, sizeof out, nullptr, std::string(first, 32)},
      {2, 34, sizeof out, ";", std::string(first, 32) + ";" + "10000005100000041000000710000006"},
      {9, 34, sizeof out, nullptr, std::string(first, 32) + "," + "10000005100000041000000710000006"},
      {2, 18, sizeof out, nullptr, std::string(first, 32)},  // the value holds one
      {2, 34, 60, nullptr, std::string(first, 32)},          // room for one
      {2, 34, 32, nullptr, ""},                              // no room for the NUL
      {0, 34, sizeof out, nullptr, ""},
      {2, 1, sizeof out, nullptr, ""},
  };
  for (const Case& c : cases) {
    qxp::putU16(value.data(), 0, c.claimed);
    memset(out, 'x', sizeof out);
    const WORD n = ExtractNoteRefList(reinterpret_cast<const char*>(value.data()), c.valueLength, out, c.room,
                                      c.separator);
    EXPECT_EQ(n, c.expected.size());
    EXPECT_EQ(std::string(out), c.expected);
  }
}

}  // namespace

}  // namespace collections_collection_databases_test
