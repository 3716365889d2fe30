/*
 * Tests of the chunk methods that bring rich text from elsewhere: another
 * item before or after the target, an item named by database and note,
 * another chunk's target, a form body, a rendered note, and HTML with a
 * package archive kept in the session.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/records/body_shape.h"
#include "engine/records/walk_fixture.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/ombryzip.h"
#include "platform/standin/nsfdb.h"
#include "platform/standin/nsfitem.h"
#include "support/design_notes.h"

namespace chunk_chunk_sources_test {

namespace {

using qxcdkit::RecordBuilder;

// The tests work between two notes of one database: note, whose Body holds "target", and other,
// saved with the paragraphs "first" and "second". A test brings rich text from other, or from a
// design note, into the target through a chunk, then loads the target again and compares its
// texts, its shape or its stored bytes. The session is shared by these calls, so several tests
// also check what is left in its fields.
class ChunkSourcesTest : public qxrecords::WalkFixture {
 protected:
  void SetUp() override {
    WalkFixture::SetUp();
    RecordBuilder target;
    target.paragraph().pabDefinition(pab(1)).pabReference(1).text("target");
    store(target);
    delete item;
    item = newItem("Body");
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &other));
    RecordBuilder b;
    // Paragraph definition 1 is used here as in the target, but with margin 2000 instead of 1440.
    // The ids therefore clash, and an append has to keep the two definitions apart.
    b.paragraph().pabDefinition(pab(1, 2000)).pabReference(1).text("first").paragraph().pabReference(1);
    b.text("second");
    ASSERT_EQ(NOERROR, b.appendToNote(other, "Body"));
    // The note is saved before its id is read, because a new note gets its id when it is first
    // updated. The tests that name the source by database and note open it through otherId.
    ASSERT_EQ(NOERROR, NSFNoteUpdate(other, 0));
    NSFNoteGetInfo(other, _NOTE_ID, &otherId);
  }
  void TearDown() override {
    LiftNotBuiltMarkForTests(0);
    // TearDown runs even when an assertion stopped SetUp early, so other may never have been
    // created. It is closed before the base class tears down the rest.
    if (other != NULLHANDLE) NSFNoteClose(other);
    WalkFixture::TearDown();
  }
  // Both margins get the same value, so the first line has no indent of its own. Passing another
  // left makes definitions that share an id but differ in content.
  static qxcdkit::Pab pab(WORD id, WORD left = 1440) {
    qxcdkit::Pab p;
    p.id = id;
    p.leftMargin = p.firstLineLeft = left;
    return p;
  }
  /* The texts of the item's records, in order. */
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    bodycontext_info* stored = load();
    // The text follows the fixed part of the record, so a record no longer than CDTEXT_SIZE has no
    // text and adds no entry to the list.
    for (record_storage* n = GetNextCDRecord(stored, nullptr); n != nullptr; n = n->next)
      if (n->signature == SIG_CDTEXT && n->length > CDTEXT_SIZE)
        out.emplace_back(n->data + CDTEXT_SIZE, n->length - CDTEXT_SIZE);
    return out;
  }
  std::string shape() { return qxrecords::shapeOf(load()); }
  NOTEHANDLE other = NULLHANDLE;
  NOTEID otherId = 0;
};

TEST_F(ChunkSourcesTest, AppendRTItemPutsTheSourceAfterTheTarget) {
  OmbryRTItem source(session.get());
  ASSERT_EQ(NOERROR, source.ConnectBackend(other, "Body", 0));
  OmbryRTChunk* everything = chunk("Everything");
  EXPECT_EQ(NOERROR, everything->AppendRTItem(&source));
  EXPECT_EQ((std::vector<std::string>{"target", "first", "second"}), texts());
  // Every reference names a definition before it.
  std::vector<WORD> defined;
  // The walk goes in stored order and defined holds only the ids met so far, so a definition that
  // comes after its reference does not count. A reference to 2 with only 1 defined before it fails
  // and prints 2.
  for (record_storage* n = GetNextCDRecord(load(), nullptr); n != nullptr; n = n->next) {
    if (n->signature == SIG_CDPABDEFINITION) defined.push_back(qxp::getU16(n->data, CDPABDEFINITION_PABID));
    if (n->signature == SIG_CDPABREFERENCE) {
      const WORD id = qxp::getU16(n->data, CDPABREFERENCE_PABID);
      EXPECT_NE(std::find(defined.begin(), defined.end(), id), defined.end()) << id;
    }
  }
}

TEST_F(ChunkSourcesTest, AppendRTItemTakesTheSourcesEditsWhetherHeldOrSaved) {
  // A source that holds its records (CacheRecords) has not saved its last
  // edit into its note: the append takes what it holds, and it keeps them.
  for (SWORD cache : {0, 1}) {
    SCOPED_TRACE(cache);
    OmbryRTItem source(session.get());
    ASSERT_EQ(NOERROR, source.ConnectBackend(other, "Body", 0));
    // The mode is set before the chunk makes its edit, since it decides whether that edit is held
    // in memory or saved into the note.
    source.CacheRecords = cache;
    OmbryRTChunk* sourceText = source.DefineChunk("Everything");
    ASSERT_NE(nullptr, sourceText);
    ASSERT_EQ(NOERROR, sourceText->AppendText("third", 5, nullptr));
    EXPECT_EQ(NOERROR, chunk("Everything")->AppendRTItem(&source));
    const std::vector<std::string> all = texts();
    ASSERT_GE(all.size(), 4u);
    // The target keeps what earlier rounds appended, so only the last three texts belong to this
    // round.
    EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}),
              std::vector<std::string>(all.end() - 3, all.end()));
    // One copy of the source per round; a held source still holds.
    EXPECT_EQ(cache + 1, std::count(all.begin(), all.end(), "first"));
    EXPECT_EQ(cache == 1, *RTItemLoadedRecords(&source) != nullptr);
    delete sourceText;
    // Held records reach the note only through Commit. In the round with cache 0 the edit is
    // already there, so nothing is left to commit.
    if (cache == 1) source.Commit();
    // Saved, the note has the source's edit.
    bodycontext_info* saved = StoreItemsAndRecords(&source, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
    std::string last;
    // last is overwritten by each text record, so after the walk it holds the final one, which
    // should be the edit "third".
    for (record_storage* n = GetNextCDRecord(saved, nullptr); n != nullptr; n = n->next)
      if (n->signature == SIG_CDTEXT && n->length > CDTEXT_SIZE)
        last.assign(n->data + CDTEXT_SIZE, n->length - CDTEXT_SIZE);
    EXPECT_EQ("third", last);
    // The contents of the context are cleaned up before the block that holds them is freed; the
    // other order would read freed memory.
    CleanupBodyContext(session.get(), saved);
    OmbryDeallocatePtr(session.get(), saved);
    // The next round starts from the source as stored before.
    ASSERT_EQ(NOERROR, NSFItemDelete(other, "Body", 4));
    RecordBuilder b;
    b.paragraph().pabDefinition(pab(1, 2000)).pabReference(1).text("first").paragraph().pabReference(1);
    b.text("second");
    ASSERT_EQ(NOERROR, b.appendToNote(other, "Body"));
  }
}

TEST_F(ChunkSourcesTest, InsertRTItemThenAppendTextPutsBothBeforeTheTarget) {
  OmbryRTItem source(session.get());
  ASSERT_EQ(NOERROR, source.ConnectBackend(other, "Body", 0));
  OmbryRTChunk* text = chunk("Text 1");
  EXPECT_EQ(NOERROR, text->InsertRTItem(&source));
  // Inserting before the target must leave the position mode at 0, so that the AppendText that
  // follows also lands before the target.
  EXPECT_EQ(0u, text->position_mode);
  EXPECT_EQ(NOERROR, text->AppendText("T", 1, nullptr));
  const std::vector<std::string> all = texts();
  ASSERT_FALSE(all.empty());
  // With "target" still last, everything else found in the list must stand before it.
  EXPECT_EQ("target", all.back());
  EXPECT_NE(std::find(all.begin(), all.end(), "T"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "first"), all.end());
}

TEST_F(ChunkSourcesTest, GivenPabIdIsSentUnchangedWithoutPriming) {
  OmbryRTItem source(session.get());
  ASSERT_EQ(NOERROR, source.ConnectBackend(other, "Body", 0));
  // 777 is a marker. A priming operation would replace it, so finding it unchanged shows that the
  // given id, 40, was used without one.
  session->internal->last_pab_id = 777;
  EXPECT_EQ(NOERROR, chunk("Everything")->AppendRTItemInternal(&source, 1, 40));
  EXPECT_EQ(777, session->internal->last_pab_id) << "no priming operation ran";
  EXPECT_NE(std::string::npos, shape().find("D42"));
}

TEST_F(ChunkSourcesTest, UnconnectedSourceIs20017AndChangesNothing) {
  OmbryRTItem source(session.get());
  // The stored body is compared as a whole, so a failed call that had already written part of its
  // result would show up. An unconnected source and a null source get the same error.
  const std::string before = storedBody();
  EXPECT_EQ(ENGERR_GENERAL, chunk("Everything")->AppendRTItemInternal(&source, 1, 0));
  EXPECT_EQ(ENGERR_GENERAL, chunk("Everything")->AppendRTItem(nullptr));
  EXPECT_EQ(before, storedBody());
}

TEST_F(ChunkSourcesTest, AppendRTItemByNameOpensAndClosesTheNote) {
  OmbryRTChunk* everything = chunk("Everything");
  EXPECT_EQ(NOERROR, everything->AppendRTItem("", "records.nsf", otherId, "Body"));
  EXPECT_EQ((std::vector<std::string>{"target", "first", "second"}), texts());
  // The session holds the handle of the opened note during the append; after the call it must be
  // null again, or the note would stay open.
  EXPECT_EQ(NULLHANDLE, session->internal->append_note);
  // A missing item and a missing database path give different errors: the first is looked for and
  // not found, the second can't be opened at all.
  EXPECT_EQ(ERR_NOT_FOUND, everything->AppendRTItem("", "records.nsf", otherId, "NoSuchItem"));
  EXPECT_EQ(ENGERR_GENERAL, everything->AppendRTItem("", nullptr, otherId, "Body"));
}

TEST_F(ChunkSourcesTest, AppendRTChunkAppendsTheOtherTarget) {
  OmbryRTChunk* everything = chunk("Everything");
  // "Text 2" picks the second text of the source, so "first" must not come along.
  EXPECT_EQ(NOERROR, everything->AppendRTChunk("", "records.nsf", otherId, "Body", "Text 2", 0));
  EXPECT_EQ((std::vector<std::string>{"target", "second"}), texts());
}

TEST_F(ChunkSourcesTest, AppendRTChunkOfAMissingTargetIs546AndChangesNothing) {
  const std::string before = storedBody();
  session->internal->last_pab_id = 555;
  OmbryRTChunk* everything = chunk("Everything");
  // "Table 1" is a valid definition, but the source has no table, so the error is that of a target
  // not found. A definition that can't be parsed gives ENGERR_GENERAL instead, as the next test
  // shows.
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, everything->AppendRTChunk("", "records.nsf", otherId, "Body", "Table 1", 1));
  EXPECT_EQ(555, session->internal->last_pab_id) << "keep paragraph sends no priming";
  EXPECT_EQ(before, storedBody());
}

TEST_F(ChunkSourcesTest, AppendRTChunkWithADefinitionThatDoesNotParseIs20017) {
  OmbryRTChunk* everything = chunk("Everything");
  EXPECT_EQ(ENGERR_GENERAL, everything->AppendRTChunk("", "records.nsf", otherId, "Body", "No Such Kind 1", 0));
  // The error is also kept in the chunk on which the method was called, not just returned.
  EXPECT_EQ(ENGERR_GENERAL, everything->error);
}

// Adds design notes to the same database, so that form, page and subform bodies can be found by
// title.
class DesignSourcesTest : public ChunkSourcesTest {
 protected:
  // The design note is saved first, then opened by its id to receive a $Body, and updated again so
  // that a later lookup reads the body from the database. A failed assertion here leaves only this
  // helper; the calling test goes on.
  void form(const char* title, const char* flags, const char* text) {
    const NOTEID id = qxtest::saveDesignNote(db, NOTE_CLASS_FORM, title, flags);
    ASSERT_NE(0u, id);
    NOTEHANDLE f = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &f));
    RecordBuilder b;
    b.paragraph().pabDefinition(pab(1)).pabReference(1).text(text);
    ASSERT_EQ(NOERROR, b.appendToNote(f, "$Body"));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(f, 0));
    NSFNoteClose(f);
  }
};

TEST_F(DesignSourcesTest, FormPageAndSubformBodies) {
  form("Memo", "", "form text");
  form("Page", "W", "page text");
  form("Sub", "U", "subform text");
  OmbryRTChunk* everything = chunk("Everything");
  // A null name succeeds and appends nothing, which is why the expected list below has just three
  // texts after "target".
  EXPECT_EQ(NOERROR, everything->AppendFormBody(nullptr));
  EXPECT_EQ(NOERROR, everything->AppendFormBody("Memo"));
  EXPECT_EQ(NOERROR, everything->AppendPageBody("Page"));
  EXPECT_EQ(NOERROR, everything->AppendSubformBody("Sub", 1));
  EXPECT_EQ((std::vector<std::string>{"target", "form text", "page text", "subform text"}), texts());
  EXPECT_NE(NOERROR, everything->AppendFormBody("Nowhere"));
}

TEST_F(DesignSourcesTest, RenderedNoteShowsTheFormWithTheNotesValues) {
  const NOTEID id = qxtest::saveDesignNote(db, NOTE_CLASS_FORM, "Memo", "");
  ASSERT_NE(0u, id);
  NOTEHANDLE f = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &f));
  RecordBuilder b;
  b.paragraph().pabDefinition(pab(1)).pabReference(1).text("memo form ").field("Quarter");
  ASSERT_EQ(NOERROR, b.appendToNote(f, "$Body"));
  ASSERT_EQ(NOERROR, NSFNoteUpdate(f, 0));
  NSFNoteClose(f);
  // Form is set on the target's note and Quarter on the note being rendered, while the form name
  // passed to the call is empty. The length MAXWORD means that the text ends at its zero byte.
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Form", "Memo", MAXWORD));
  ASSERT_EQ(NOERROR, NSFItemSetText(other, "Quarter", "Quarterly figures", MAXWORD));
  OmbryRTChunk* everything = chunk("Everything");
  EXPECT_EQ(NOERROR, everything->AppendRenderedNote(other, "", nullptr));
  const std::vector<std::string> all = texts();
  EXPECT_NE(std::find(all.begin(), all.end(), "memo form "), all.end()) << "the body of the note's form Memo";
  EXPECT_NE(std::find(all.begin(), all.end(), "Quarterly figures"), all.end()) << "the field's value: " << shape();
  bool field = false;
  // The whole body is scanned, since the form's field must be replaced by its value and leave no
  // field record anywhere.
  for (record_storage* n = GetNextCDRecord(load(), nullptr); n != nullptr; n = n->next)
    field |= n->signature == SIG_CDFIELD;
  EXPECT_FALSE(field) << shape();
}

TEST_F(ChunkSourcesTest, AppendHTMLKinds) {
  const std::string before = storedBody();
  OmbryRTChunk* everything = chunk("Everything");
  EXPECT_EQ(NOERROR, everything->AppendHTML("NONE", "<p>x</p>", nullptr));
  EXPECT_EQ(NOERROR, everything->AppendHTML("url", "http://example.com/", nullptr));
  EXPECT_EQ(ERR_NOT_FOUND, everything->AppendHTML("XML", "<p>x</p>", nullptr));
  // One comparison covers all three calls: the two that succeed write nothing here, and neither
  // does the unknown kind.
  EXPECT_EQ(before, storedBody());
}

TEST_F(ChunkSourcesTest, PackageIsLoadedOnceAndDroppedWithoutIt) {
  // An archive without entries.
  const std::string path = tempDir + "/pack.zip";
  FILE* f = fopen(path.c_str(), "wb");
  // The elements not listed are set to zero, so the 22 bytes form an end record that counts no
  // entries, which is the smallest complete zip file.
  const char eocd[22] = {'P', 'K', 5, 6};
  fwrite(eocd, 1, sizeof eocd, f);
  fclose(f);
  const std::string options = "Package='" + path + "'";
  OmbryRTChunk* everything = chunk("Everything");
  // The kind NONE adds no HTML, so the effect to look at is the archive kept in the session.
  everything->AppendHTML("NONE", nullptr, options.c_str());
  zipstorage* zip = session->internal->zip;
  ASSERT_NE(nullptr, zip);
  EXPECT_STREQ(path.c_str(), zip->GetZipFilepath());
  zip->reserved = 77;  // a reload would make a new storage
  everything->AppendHTML("NONE", nullptr, options.c_str());
  // The same address alone would not prove that the archive was kept, because a new storage could
  // be placed where the old one was. The marker 77 settles it.
  ASSERT_EQ(zip, session->internal->zip);
  EXPECT_EQ(77, session->internal->zip->reserved);
  // A call without the Package option drops the archive, so zip must not be used after this line.
  everything->AppendHTML("NONE", nullptr, nullptr);
  EXPECT_EQ(nullptr, session->internal->zip);
}

}  // namespace

}  // namespace chunk_chunk_sources_test
