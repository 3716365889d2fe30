/*
 * Tests of binding an item object to a note it opens itself (Create,
 * Connect, CopyItem), the blank rich-text item, chunks on the item, Commit
 * and Save, releasing a binding, and the release of borrowers when an
 * owning item goes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "platform/standin/bytes.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osmem.h"
#include "qxplenimar/rtchunk.h"
#include "support/note_items.h"
#include "support/test_env.h"

namespace rtitem_rtitem_bind_test {

namespace {

// Fixture: gives the running test a database of its own with one saved note, whose Body is the
// rich text "Hello world", and a started session. Tests make items with newItem, bind them by path
// and note id so that they open the note themselves, and then watch three things: the item's
// fields, the count of live notes and the session's lists of items and chunks. A test deletes its
// items itself or leaves them to the session, which TearDown ends before it closes the database.
class RTItemBindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name is part of the path, so tests do not share a database. For a parameterized
    // test the name holds a slash before the case's label.
    path = std::string("rtitem/bind_") + info->name() + ".nsf";
    // Removes what an earlier run left behind. The status is ignored, since there may be nothing
    // to delete.
    NSFDbDelete(path.c_str());
    ASSERT_EQ(NOERROR, qxp::createDatabase(path.c_str(), "Bind", &db));
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    noteId = makeNote([](NOTEHANDLE n) {
      qxcdkit::RecordBuilder b;
      b.paragraph().pabDefinition({}).pabReference(1).text("Hello world");
      // A failed ASSERT leaves only this lambda: makeNote still stores and closes the note, now
      // without its Body.
      ASSERT_EQ(NOERROR, b.appendToNote(n, "Body"));
    });
  }
  void TearDown() override {
    // The session goes first, because it deletes the items still in its list and these may hold
    // notes of the database closed next.
    session.reset();
    // TearDown also runs after a SetUp that failed, when db may still be null.
    if (db) NSFDbClose(db);
  }

  /* A saved note filled by fill; its note id. */
  template <typename Fill>
  NOTEID makeNote(Fill fill) {
    NOTEHANDLE n = NULLHANDLE;
    // EXPECT and not ASSERT: an ASSERT returns without a value, so it does not compile in a
    // function that returns one.
    EXPECT_EQ(NOERROR, NSFNoteCreate(db, &n));
    EXPECT_EQ(NOERROR, NSFItemSetText(n, "Subject", "Bind test", MAXWORD));
    // fill runs before the update, so whatever it adds is part of the stored note.
    fill(n);
    EXPECT_EQ(NOERROR, NSFNoteUpdate(n, 0));
    NOTEID id = 0;
    // Read after the update, since a new note gets its id when it is first stored, and before the
    // close, which ends the handle.
    NSFNoteGetInfo(n, _NOTE_ID, &id);
    NSFNoteClose(n);
    return id;
  }

  /* Every value of the name in a note, type word included. */
  static std::vector<std::vector<BYTE>> values(NOTEHANDLE n, const char* name) {
    return qxtest::ItemValues(n, name);
  }

  /* The text of the stored note's Body, read from the database. */
  std::string storedText(NOTEID id, const char* name = "Body") {
    // A second handle shows only what was stored. The item's own open note may hold changes that
    // no Save has written yet.
    NOTEHANDLE n = NULLHANDLE;
    // The marker makes a comparison fail with a readable text when the note cannot be opened.
    if (NSFNoteOpen(db, id, 0, &n) != NOERROR) return "<no note>";
    char text[512];
    NSFItemConvertToText(n, name, text, sizeof text, ';');
    NSFNoteClose(n);
    return text;
  }

  // The item enters the session's list when it is built. The caller deletes it, or leaves it for
  // the session to delete, but must not do both.
  OmbryRTItem* newItem() { return new OmbryRTItem(session.get()); }

  std::string path;
  DBHANDLE db = NULLHANDLE;
  NOTEID noteId = 0;
  std::unique_ptr<LSXLsiSession> session;
};

/* ---- the name rule ---- */

struct BadName {
  // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores.
  const char* label;
  // "<db>" stands for the fixture's own path, which does not exist yet when the parameters are
  // built.
  std::string path;
  std::string item;
};

// Adds a BadName to the fixture, so that a bad name meets a real database and a real note id.
class ConnectNameTest : public RTItemBindTest, public ::testing::WithParamInterface<BadName> {};

// A refused name must leave no trace: the reason is in the error word, no note handle is set, and
// the count of live notes shows that none was left open.
TEST_P(ConnectNameTest, RefusesAnEmptyOrOverlongPathOrItemName) {
  const BadName& c = GetParam();
  std::string p = c.path == "<db>" ? path : c.path;
  OmbryRTItem* item = newItem();
  // Taken as a base and compared later, so the test does not depend on the count being zero here.
  size_t notes = qxp::liveNoteCount();
  EXPECT_EQ(ERR_GENERAL, item->Connect("", p.c_str(), noteId, c.item.c_str(), 1, nullptr));
  EXPECT_EQ(ENGERR_BAD_NAME, item->error);
  EXPECT_EQ(0, item->IsConnected);
  EXPECT_EQ(0u, item->note);
  EXPECT_EQ(notes, qxp::liveNoteCount());
  delete item;
}

// Each case spoils one argument and leaves the other valid, so the refusal can only come from that
// one.
INSTANTIATE_TEST_SUITE_P(Names, ConnectNameTest,
                         ::testing::Values(BadName{"LongItem", "<db>", std::string(257, 'B')},
                                           BadName{"EmptyItem", "<db>", ""},
                                           BadName{"EmptyPath", "", "Body"},
                                           BadName{"LongPath", std::string(257, 'p'), "Body"}),
                         [](const auto& info) { return std::string(info.param.label); });

// Unlike a path or an item name, an overlong server is no error. The 300 characters end up as an
// empty server, and Connect goes on with the path.
TEST_F(RTItemBindTest, AServerOutsideTheNameRuleMeansTheLocalMachine) {
  OmbryRTItem* item = newItem();
  ASSERT_EQ(NOERROR, item->Connect(std::string(300, 's').c_str(), path.c_str(), noteId, "Body", 0, nullptr));
  EXPECT_STREQ("", item->server);
  EXPECT_STREQ("Body", item->item_name);
  EXPECT_STREQ(path.c_str(), item->database_path);
  delete item;
}

/* ---- Connect and Create ---- */

TEST_F(RTItemBindTest, ConnectToAnExistingItemKeepsItAndLoadsTheFontTable) {
  OmbryRTItem* item = newItem();
  // The create flag is set, but Body exists already: it must be bound as it is and not replaced by
  // a blank item.
  ASSERT_EQ(NOERROR, item->Connect("", path.c_str(), noteId, "Body", 1, nullptr));
  EXPECT_EQ(1, item->IsConnected);
  EXPECT_EQ(noteId, item->note_id);
  // Zero means that the item opened the note itself and so has to close it.
  EXPECT_EQ(0u, item->internal->borrowed_handles);
  char text[64];
  NSFItemConvertToText(item->note, "Body", text, sizeof text, ';');
  EXPECT_STREQ("Hello world", text);
  delete item;
}

TEST_F(RTItemBindTest, ConnectWithoutTheCreateFlagLeavesAMissingItemUnconnected) {
  OmbryRTItem* item = newItem();
  // A missing item is not a failure: the call returns NOERROR, and only IsConnected tells that
  // nothing was bound.
  EXPECT_EQ(NOERROR, item->Connect("", path.c_str(), noteId, "Other", 0, nullptr));
  EXPECT_EQ(0, item->IsConnected);
  EXPECT_NE(0u, item->note);  // the note is open all the same
  EXPECT_FALSE(NSFItemIsPresent(item->note, "Other", 5));
  // Without a binding even a valid definition gives no chunk.
  EXPECT_EQ(nullptr, item->DefineChunk("Everything"));
  delete item;
}

TEST_F(RTItemBindTest, ConnectWithTheCreateFlagWritesTheBlankItem) {
  OmbryRTItem* item = newItem();
  ASSERT_EQ(NOERROR, item->Connect("", path.c_str(), noteId, "Other", 1, nullptr));
  EXPECT_EQ(1, item->IsConnected);
  auto v = values(item->note, "Other");
  ASSERT_EQ(1u, v.size());
  // Type word, paragraph definition with six words behind its fixed part, paragraph reference, and
  // a text record without text. By the offsets dumped below this is 2 + 82 + 4 + 8 = 96 bytes.
  const size_t expected = 2 + (ODSLength(_CDPABDEFINITION) + 12) + ODSLength(_CDPABREFERENCE) + 8;
  ASSERT_EQ(expected, v[0].size());
  EXPECT_EQ(TYPE_COMPOSITE, qxp::getU16(v[0].data(), 0));
  EXPECT_EQ(
      "     0  CDPABDEFINITION        FF82 W    82  pab=1 justify=0 left=1440 right=0 first=1440 flags=0x0100 "
      "flags2=0x0494 pieces=1\n"
      "    82  CDPABREFERENCE         0083 B     4  pab=1\n"
      "    86  CDTEXT                 FF85 W     8  font=1.0.0.10 text=\"\"\n",
      qxcdkit::dumpRecords(v[0].data() + 2, v[0].size() - 2));
  // The six margin words behind the fixed part, and the first tab stop.
  const BYTE* pab = v[0].data() + 2;
  const WORD fixed = ODSLength(_CDPABDEFINITION);
  const WORD words[6] = {1440, 0, 1440, 0, 0, 100};
  // The words follow the fixed part directly. Given a record of 82 bytes, the fixed part is 70,
  // and the last word is read at 80 and ends the record.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(words[i], qxp::getU16(pab, fixed + 2 * i)) << i;
  delete item;
}

TEST_F(RTItemBindTest, CreateReplacesAnExistingItemWithTheBlankItem) {
  OmbryRTItem* item = newItem();
  // The fifth argument is the replace flag. With 1 the old text must go, which the single value of
  // the blank item's size shows.
  ASSERT_EQ(NOERROR, item->Create("", path.c_str(), noteId, "Body", 1, nullptr));
  EXPECT_EQ(1, item->IsConnected);
  auto v = values(item->note, "Body");
  ASSERT_EQ(1u, v.size());
  EXPECT_EQ(2 + (ODSLength(_CDPABDEFINITION) + 12) + ODSLength(_CDPABREFERENCE) + 8u, v[0].size());
  delete item;
}

TEST_F(RTItemBindTest, CreateWithoutReplaceKeepsAnExistingItem) {
  OmbryRTItem* item = newItem();
  // With 0 an existing item wins over the blank one, so Create then acts like a Connect.
  ASSERT_EQ(NOERROR, item->Create("", path.c_str(), noteId, "Body", 0, nullptr));
  char text[64];
  NSFItemConvertToText(item->note, "Body", text, sizeof text, ';');
  EXPECT_STREQ("Hello world", text);
  delete item;
}

TEST_F(RTItemBindTest, AnItemThatIsNotRichTextIsNeitherBoundNorReplaced) {
  // Body is a plain text item here, so the name is found but its type is wrong.
  NOTEID id = makeNote([](NOTEHANDLE n) { ASSERT_EQ(NOERROR, NSFItemSetText(n, "Body", "plain", MAXWORD)); });
  OmbryRTItem* item = newItem();
  // The create flag does not allow replacing an item of another type. The call gives the general
  // status, and the error word holds the reason.
  EXPECT_EQ(ERR_GENERAL, item->Connect("", path.c_str(), id, "Body", 1, nullptr));
  EXPECT_EQ(ENGERR_NOT_RICHTEXT, item->error);
  EXPECT_EQ(0, item->IsConnected);
  char text[64];
  // The note stays open after this refusal, which is why the item's own handle can be used to read
  // the text back.
  NSFItemGetText(item->note, "Body", text, sizeof text);
  EXPECT_STREQ("plain", text);
  delete item;
}

TEST_F(RTItemBindTest, ANoteThatCannotBeOpenedLeavesTheItemUnconnected) {
  OmbryRTItem* item = newItem();
  // An id this far past the only note made here names no note in the small database.
  STATUS st = item->Connect("", path.c_str(), noteId + 400, "Body", 1, nullptr);
  EXPECT_NE(NOERROR, st);
  EXPECT_EQ(st, item->status);
  EXPECT_EQ(0, item->IsConnected);
  EXPECT_EQ(0u, item->note);
  // The database handle is given up too. A missing item, by contrast, leaves the note open.
  EXPECT_EQ(0u, item->database);
  delete item;
}

TEST_F(RTItemBindTest, ASecondConnectReleasesTheFirstBinding) {
  const size_t notes = qxp::liveNoteCount();
  OmbryRTItem* item = newItem();
  ASSERT_EQ(NOERROR, item->Connect("", path.c_str(), noteId, "Body", 0, nullptr));
  ASSERT_EQ(NOERROR, item->Connect("", path.c_str(), noteId, "Body", 0, nullptr));
  // One more than at the start, not two: the second Connect closed the note that the first had
  // opened.
  EXPECT_EQ(notes + 1, qxp::liveNoteCount());
  delete item;
  EXPECT_EQ(notes, qxp::liveNoteCount());
}

TEST_F(RTItemBindTest, CopyItemWithAnEmptyPathTouchesNothing) {
  OmbryRTItem* item = newItem();
  ASSERT_EQ(NOERROR, item->Connect("", path.c_str(), noteId, "Body", 0, nullptr));
  NOTEHANDLE note = item->note;
  DBHANDLE database = item->database;
  // CopyItem returns the engine's error code itself, where Connect gives ERR_GENERAL and leaves
  // the code in the error word.
  EXPECT_EQ(ENGERR_BAD_NAME, item->CopyItem("", "", noteId, "Body", 0));
  EXPECT_EQ(ENGERR_BAD_NAME, item->CopyItem("", path.c_str(), noteId, nullptr, 0));
  // The names are checked before anything is released, so a refused call keeps the present binding
  // whole.
  EXPECT_EQ(note, item->note);
  EXPECT_EQ(database, item->database);
  EXPECT_EQ(1, item->IsConnected);

  // A valid call opens the note again on the path the item holds.
  const size_t notes = qxp::liveNoteCount();
  // The path argument has to pass the name check but is not used to find the database: "anything"
  // names none.
  EXPECT_EQ(NOERROR, item->CopyItem("ignored", "anything", noteId, "Body", 0));
  // The flag is down although the note is open, so an open note does not prove a binding.
  EXPECT_EQ(0, item->IsConnected);
  EXPECT_NE(0u, item->note);
  EXPECT_EQ(notes, qxp::liveNoteCount());  // the earlier note was closed, not dropped
  delete item;
}

/* ---- chunks ---- */

TEST_F(RTItemBindTest, DefineChunkMakesAnEverythingChunkInTheSessionList) {
  OmbryRTItem* item = newItem();
  ASSERT_EQ(NOERROR, item->Connect("", path.c_str(), noteId, "Body", 0, nullptr));
  // The definition is matched without regard to case, and definition_text then holds the form
  // "Everything".
  OmbryRTChunk* chunk = item->DefineChunk("everything");
  ASSERT_NE(nullptr, chunk);
  EXPECT_EQ(item, chunk->item);
  EXPECT_STREQ("Everything", chunk->definition_text);
  EXPECT_EQ(0, chunk->target_type);
  ASSERT_NE(nullptr, GetChunkDefFromChunk(chunk));
  EXPECT_EQ(CHUNK_RELATION_EVERYTHING, GetChunkDefFromChunk(chunk)->relation);
  // The list runs through links embedded in the chunks, so its head is the address of the chunk's
  // next member and not of the chunk.
  EXPECT_EQ(&chunk->next, session->rtchunk_list);
  EXPECT_EQ(nullptr, item->everything_chunk);  // the caller owns it
  // Deleting a chunk also takes it off the session's list.
  delete chunk;
  EXPECT_EQ(nullptr, session->rtchunk_list);
  delete item;
}

TEST_F(RTItemBindTest, DefineChunkRefusesDefinitionsThatDoNotParse) {
  OmbryRTItem* item = newItem();
  // The item is connected, so the null results below come from the definitions and not from a
  // missing binding.
  ASSERT_EQ(NOERROR, item->Connect("", path.c_str(), noteId, "Body", 0, nullptr));
  EXPECT_EQ(nullptr, item->DefineChunk("Graphic"));
  EXPECT_EQ(nullptr, item->DefineChunk("Row 2"));
  EXPECT_EQ(nullptr, item->DefineChunk(nullptr));
  EXPECT_EQ(nullptr, session->rtchunk_list);  // the refused chunks are gone
  delete item;
}

TEST_F(RTItemBindTest, DeletingAnItemDeletesItsChunksButNotOthers) {
  OmbryRTItem* item = newItem();
  OmbryRTItem* other = newItem();
  ASSERT_EQ(NOERROR, item->Connect("", path.c_str(), noteId, "Body", 0, nullptr));
  // Both items are bound to the same note id and item name, so chunks have to be told apart by the
  // item they belong to.
  ASSERT_EQ(NOERROR, other->Connect("", path.c_str(), noteId, "Body", 0, nullptr));
  // The returned chunks are dropped on purpose: deleting the item has to find them through the
  // session's list.
  item->DefineChunk("Everything");
  item->DefineChunk("Everything");
  OmbryRTChunk* kept = other->DefineChunk("Everything");
  // Adds a third chunk, the one the item itself holds, which has to go by the same delete.
  item->ReconnectBackendInternal();
  ASSERT_NE(nullptr, item->everything_chunk);
  delete item;
  ASSERT_NE(nullptr, session->rtchunk_list);
  EXPECT_EQ(kept, session->rtchunk_list->object);
  EXPECT_EQ(nullptr, session->rtchunk_list->next);
  delete other;
  EXPECT_EQ(nullptr, session->rtchunk_list);
}

TEST_F(RTItemBindTest, ReconnectDefinesTheEverythingChunk) {
  OmbryRTItem* item = newItem();
  ASSERT_EQ(NOERROR, item->Connect("", path.c_str(), noteId, "Body", 0, nullptr));
  // Connect alone does not make this chunk. It appears with the reconnect that follows.
  EXPECT_EQ(nullptr, item->everything_chunk);
  item->ReconnectBackendInternal();
  ASSERT_NE(nullptr, item->everything_chunk);
  EXPECT_EQ(item, item->everything_chunk->item);
  EXPECT_STREQ("Everything", item->everything_chunk->definition_text);
  EXPECT_EQ(1, item->IsConnected);
  delete item;
}

TEST_F(RTItemBindTest, CleanupTracesKeepsTheEverythingChunkUnbound) {
  OmbryRTItem* item = newItem();
  ASSERT_EQ(NOERROR, item->Connect("", path.c_str(), noteId, "Body", 0, nullptr));
  item->ReconnectBackendInternal();
  // Kept so that the test can show that the same object survives the cleanup, not a new one in its
  // place.
  OmbryRTChunk* everything = item->everything_chunk;
  ASSERT_NE(nullptr, everything);
  // Event 2 is stored at index 1 of event_strings, the place checked after the cleanup.
  everything->SetEventRetString(2, "x", 1);
  item->DefineChunk("Everything");
  const size_t notes = qxp::liveNoteCount();

  // Cleanup takes three ways at once: the item's own chunk is stripped but stays listed, the
  // item's other chunk is deleted, and the note is closed.
  item->CleanupTraces();
  EXPECT_EQ(everything, item->everything_chunk);
  EXPECT_EQ(nullptr, everything->item);
  EXPECT_EQ(nullptr, everything->definition_text);
  EXPECT_EQ(nullptr, GetChunkDefFromChunk(everything));
  EXPECT_EQ(nullptr, everything->event_strings[1]);
  EXPECT_EQ(&everything->next, session->rtchunk_list);  // the other chunk is gone
  EXPECT_EQ(nullptr, session->rtchunk_list->next);
  EXPECT_EQ(0, item->IsConnected);
  EXPECT_EQ(0u, item->note);
  EXPECT_EQ(nullptr, item->item_name);
  EXPECT_EQ(notes - 1, qxp::liveNoteCount());
  EXPECT_EQ(nullptr, item->DefineChunk("Everything"));

  // The item may be bound again.
  ASSERT_EQ(NOERROR, item->Connect("", path.c_str(), noteId, "Body", 0, nullptr));
  EXPECT_EQ(1, item->IsConnected);
  delete item;
  // The chunk that outlived the cleanup must still go with its item, although its own item pointer
  // had been cleared.
  EXPECT_EQ(nullptr, session->rtchunk_list);
}

/* ---- owners and borrowers ---- */

TEST_F(RTItemBindTest, DestroyingAnOwningItemReleasesItsBorrowers) {
  const size_t notes = qxp::liveNoteCount();
  OmbryRTItem* owner = newItem();
  ASSERT_EQ(NOERROR, owner->Connect("", path.c_str(), noteId, "Body", 0, nullptr));
  OmbryRTItem* borrower = newItem();
  // Bound as a backend binding leaves it: the caller's handles, borrowed.
  borrower->note = owner->note;
  borrower->database = owner->database;
  // Marks the handles as another's: the item must not close them, and it has to let go of them
  // when their owner is destroyed.
  borrower->internal->borrowed_handles = 1;
  borrower->IsConnected = 1;
  OmbryRTItem* stranger = newItem();
  // Opens the same note id through a handle of its own, so sharing the id alone must not get an
  // item released.
  ASSERT_EQ(NOERROR, stranger->Connect("", path.c_str(), noteId, "Body", 0, nullptr));

  delete owner;
  EXPECT_EQ(0, borrower->IsConnected);
  EXPECT_EQ(0u, borrower->note);
  EXPECT_EQ(0u, borrower->database);
  EXPECT_EQ(1, stranger->IsConnected);  // its own note, not borrowed
  // The owner's note is closed and the stranger's is still open, hence one above the base.
  EXPECT_EQ(notes + 1, qxp::liveNoteCount());
  // The borrower was unbound with its owner, so deleting it now closes nothing.
  delete borrower;
  delete stranger;
  EXPECT_EQ(notes, qxp::liveNoteCount());
}

TEST_F(RTItemBindTest, ABorrowerNeverClosesTheNote) {
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteOpen(db, noteId, 0, &note));
  OmbryRTItem* borrower = newItem();
  borrower->note = note;
  borrower->database = db;
  borrower->internal->borrowed_handles = 1;
  // Cleanup and the delete after it are the two places where an item gives up its note. With
  // borrowed handles neither may close it.
  borrower->CleanupTraces();
  delete borrower;
  // A closed handle would fail here. The note belongs to the test, which closes it in the next
  // step.
  EXPECT_TRUE(NSFItemIsPresent(note, "Body", 4));
  EXPECT_EQ(NOERROR, NSFNoteClose(note));
}

TEST_F(RTItemBindTest, TheSessionDeletesItemsAndTheirChunksLeftAlive) {
  const size_t notes = qxp::liveNoteCount();
  OmbryRTItem* item = newItem();
  ASSERT_EQ(NOERROR, item->Connect("", path.c_str(), noteId, "Body", 0, nullptr));
  item->DefineChunk("Everything");
  item->ReconnectBackendInternal();
  // Ends the session early with an item, a defined chunk and an everything chunk alive. TearDown
  // resets the pointer again, which does nothing once it is empty.
  session.reset();
  EXPECT_EQ(notes, qxp::liveNoteCount());
}

/* ---- Commit and Save ---- */

class RTItemCommitTest : public RTItemBindTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, since it makes the session and the note that the item needs.
    RTItemBindTest::SetUp();
    item = newItem();
    ASSERT_EQ(NOERROR, item->Connect("", path.c_str(), noteId, "Body", 0, nullptr));
    hold();
  }
  void TearDown() override {
    // Has to come before the base TearDown: ending the session deletes the items still listed, and
    // this delete would then be a second one.
    delete item;
    RTItemBindTest::TearDown();
  }
  /* Loads the records and holds them as an operation with CacheRecords on
   * leaves them. */
  void hold() {
    item->internal->cached_records = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
    ASSERT_NE(nullptr, item->internal->cached_records);
  }
  /* Appends a text run to the held records (host form). */
  void appendText(const char* text) {
    // The walk to the last record needs at least one held record. hold provides them from the
    // stored Body.
    bodycontext_info* c = item->internal->cached_records;
    record_storage* last = c->first_record;
    while (last->next != nullptr) last = last->next;
    auto* node = new record_storage();
    // Counts the header and the text but no terminator: "!" gives CDTEXT_TEXT + 1.
    const DWORD n = (DWORD)(CDTEXT_TEXT + strlen(text));
    // One byte more than n, zeroed, so the text is terminated in memory without the terminator
    // being stored.
    node->data = new char[n + 1]();
    // The template brings the record's signature and font. Its length is that of an empty text, so
    // it is overwritten next.
    memcpy(node->data, item->internal->cdtext_template, CDTEXT_SIZE);
    qxp::putU16(node->data, CD_WORD_LENGTH, (WORD)n);
    memcpy(node->data + CDTEXT_TEXT, text, strlen(text));
    node->signature = SIG_CDTEXT;
    node->length = n;
    // Leaves the buffer to the node. The test keeps no pointer to it and frees nothing.
    node->flags = RECORD_FLAG_OWNS_DATA;
    last->InsertRecordAfter(node);
  }
  OmbryRTItem* item = nullptr;
};

TEST_F(RTItemCommitTest, CommitWritesTheHeldRecordsOnce) {
  appendText(", again");
  item->Commit();
  // A successful Commit lets go of the held records, which is what makes a second one do nothing.
  EXPECT_EQ(nullptr, item->internal->cached_records);
  char text[64];
  NSFItemConvertToText(item->note, "Body", text, sizeof text, ';');
  EXPECT_STREQ("Hello world, again", text);

  // Nothing is held any more: a second Commit writes nothing.
  ASSERT_EQ(NOERROR, NSFItemDelete(item->note, "Body", 4));
  item->Commit();
  EXPECT_FALSE(NSFItemIsPresent(item->note, "Body", 4));
}

TEST_F(RTItemCommitTest, CommitWritesWhenTheOldItemIsAlreadyGone) {
  ASSERT_EQ(NOERROR, NSFItemDelete(item->note, "Body", 4));
  // Commit replaces the old item, but finding none to remove is no error: the records are written
  // and the status stays NOERROR.
  item->Commit();
  EXPECT_EQ(nullptr, item->internal->cached_records);
  EXPECT_EQ(NOERROR, item->status);
  char text[64];
  NSFItemConvertToText(item->note, "Body", text, sizeof text, ';');
  EXPECT_STREQ("Hello world", text);
}

TEST_F(RTItemCommitTest, AFailedWriteKeepsTheRecordsAndSaveReportsIt) {
  // A record too short for its fixed part cannot be stored.
  record_storage* text = item->internal->cached_records->first_record;
  while (text != nullptr && text->signature != SIG_CDTEXT) text = text->next;
  ASSERT_NE(nullptr, text);
  // Less than the 8 bytes of a text record without text.
  text->length = 4;
  // Save commits held records only with this switch on. With it off the damaged record would not
  // be noticed.
  item->CacheRecords = 1;
  qxtest::LogCapture log;

  STATUS st = item->Save();
  EXPECT_EQ(ERR_CD_STRUCTURE, st);
  EXPECT_EQ(ERR_CD_STRUCTURE, item->status);
  // The records survive a failed write, so the caller can mend them and save again, as the end of
  // this test does.
  EXPECT_NE(nullptr, item->internal->cached_records);
  EXPECT_TRUE(log.contains("Body"));
  // The stored note still has its body: the save did not go ahead.
  EXPECT_EQ("Hello world", storedText(noteId));
  // So does the open note: the item deleted before the save is back.
  char open[64];
  NSFItemConvertToText(item->note, "Body", open, sizeof open, ';');
  EXPECT_STREQ("Hello world", open);

  // Mended, the next Save commits and stores.
  text->length = CDTEXT_TEXT + 11;
  appendText("!");
  ASSERT_EQ(NOERROR, item->Save());
  EXPECT_EQ(nullptr, item->internal->cached_records);
  EXPECT_EQ("Hello world!", storedText(noteId));
}

TEST_F(RTItemCommitTest, SaveWithoutCacheRecordsLeavesHeldRecordsAlone) {
  appendText("?");
  // CacheRecords has its default of 0 here. Save stores the open note as it is, and the appended
  // "?" stays in memory.
  ASSERT_EQ(NOERROR, item->Save());
  EXPECT_NE(nullptr, item->internal->cached_records);
  EXPECT_EQ("Hello world", storedText(noteId));
}

TEST_F(RTItemCommitTest, SaveStoresTheNoteAndReadsItsIdBack) {
  OmbryRTItem* fresh = newItem();
  // The empty filler gives a note with only a Subject, so Create has to add Body although its
  // replace flag is 0.
  NOTEID id = makeNote([](NOTEHANDLE) {});
  ASSERT_EQ(NOERROR, fresh->Create("", path.c_str(), id, "Body", 0, nullptr));
  // Cleared so that the id checked below can only come from Save.
  fresh->note_id = 0;
  ASSERT_EQ(NOERROR, fresh->Save());
  EXPECT_EQ(id, fresh->note_id);
  NOTEHANDLE n = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &n));
  EXPECT_TRUE(NSFItemIsPresent(n, "Body", 4));
  NSFNoteClose(n);
  delete fresh;
}

/* ---- small operations ---- */

TEST_F(RTItemBindTest, CrcOfAnUnconnectedItemIsEmpty) {
  OmbryRTItem* item = newItem();
  // Starts with a text so that a buffer left untouched would be noticed.
  char text[16] = "junk";
  EXPECT_EQ(NOERROR, item->CalculateRTItemCRC(text, 4, 3));
  EXPECT_STREQ("", text);
  ASSERT_EQ(NOERROR, item->Connect("", path.c_str(), noteId, "Body", 0, nullptr));
  // Four digits of the size and none of the two sums, so four characters. The Body is not empty,
  // so they are not all zeros.
  EXPECT_EQ(NOERROR, item->CalculateRTItemCRC(text, 4, 0));
  EXPECT_EQ(4u, strlen(text));
  EXPECT_STRNE("0000", text);
  delete item;
}

TEST_F(RTItemBindTest, HooksOfTheExportedInterfaceDoNothing) {
  OmbryRTItem item(session.get());
  EXPECT_STREQ("/icons/fileatt.gif", item.AddFileImageToMime("photo.png"));
  // The icon does not depend on the name: an empty one gives the same path.
  EXPECT_STREQ("/icons/fileatt.gif", item.AddFileImageToMime(""));
  EXPECT_EQ(NOERROR, item.RemoveFileImageFromMime("photo.png"));
  EXPECT_EQ(7, item.CleanupArgBuffer(7));
  EXPECT_EQ(NOERROR, item.CreateFileResourceRichTextItem("a", "b"));
  EXPECT_EQ(NOERROR, item.ReplaceTextInFileResource("a", "b"));
}

}  // namespace

}  // namespace rtitem_rtitem_bind_test
