/*
 * Tests of the item backends: binding to a note the caller keeps open, to
 * another item's note, to design-element bodies, the MIME and HTML
 * conversions with the services they need answering or failing, and
 * copying items between backends.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/mime/mime_input.h"
#include "engine/records/record_engine.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/attachments.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "platform/standin/addin.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nsf.h"
#include "platform/standin/ods.h"
#include "platform/standin/osmem.h"
#include "qxplenimar/rtchunk.h"
#include "support/design_notes.h"
#include "support/note_items.h"
#include "support/test_env.h"

namespace rtitem_backends_test {

namespace {

// Gives each test its own database with one open, unsaved note, and a session for the items under
// test. The put helpers write source items straight to a note, the items bind to them, and text,
// values and textRuns read the stored result back without going through an item.
class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Named after the running test, so tests don't meet in one database.
    path = std::string("rtitem/backend_") + info->name() + ".nsf";
    NSFDbDelete(path.c_str());
    ASSERT_EQ(NOERROR, qxp::createDatabase(path.c_str(), "Backends", &db));
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
    // The lambda holds a pointer to this fixture, so TearDown has to clear the capture before the
    // fixture is destroyed.
    qxp::setLogCapture([this](const std::string& line) { log.push_back(line); });
    qxp::setLogToStderr(false);
  }
  void TearDown() override {
    qxp::setLogCapture({});
    qxp::setLogToStderr(true);
    session.reset();
    // "other" stays null unless a test creates a second note, and "note" is null when SetUp
    // stopped early; TearDown runs in that case too.
    for (NOTEHANDLE n : {note, other})
      if (n != NULLHANDLE) NSFNoteClose(n);
    if (db) NSFDbClose(db);
  }

  static void putBody(NOTEHANDLE n, const char* name, const std::string& text) {
    qxcdkit::RecordBuilder b;
    // The paragraph definition comes before the reference that uses it, and the text after both,
    // so that the text belongs to a defined paragraph.
    b.paragraph().pabDefinition({}).pabReference(1).text(text);
    ASSERT_EQ(NOERROR, b.appendToNote(n, name));
  }
  /* One body part of the type with the body. */
  static void putMime(NOTEHANDLE n, const char* name, const std::string& type = "text/plain",
                      const std::string& body = "hello") {
    // The type goes into the header as given, so a test can add a charset or any other parameter
    // to it.
    const std::string headers = "Content-Type: " + type + "\r\n\r\n";
    MIME_PART part{};
    part.wVersion = 2;
    part.dwFlags = 2;
    part.cPartType = 2;
    part.wHeadersLen = (WORD)headers.size();
    // Counts headers and body together in a WORD, so their sum must stay below 65536.
    part.wByteCount = (WORD)(headers.size() + body.size());
    std::vector<BYTE> value(ODS_MIME_PART_SIZE);
    void* at = value.data();
    ODSWriteMemory(&at, _MIME_PART, &part, 1);
    value.insert(value.end(), headers.begin(), headers.end());
    value.insert(value.end(), body.begin(), body.end());
    // The type is an argument of its own; the value starts directly with the part structure.
    ASSERT_EQ(NOERROR, NSFItemAppend(n, 0, name, (WORD)strlen(name), TYPE_MIME_PART, value.data(), (DWORD)value.size()));
  }
  static std::string text(NOTEHANDLE n, const char* name) {
    // Zeroed, so an item that yields no text reads as "". Text beyond the buffer's 20000 bytes
    // would not be compared, which leaves ample room for the longest body read this way, 9000
    // characters.
    char buffer[20000] = {};
    NSFItemConvertToText(n, name, buffer, sizeof buffer, ';');
    return buffer;
  }
  static std::vector<std::vector<BYTE>> values(NOTEHANDLE n, const char* name) {
    return qxtest::ItemValues(n, name);
  }
  /* The text lengths of the CDTEXT records of the item that hold text, in
   * order. */
  static std::vector<size_t> textRuns(NOTEHANDLE n, const char* name) {
    std::vector<size_t> out;
    for (const auto& v : values(n, name)) {
      // The first two bytes of a value are its type word; the records follow.
      size_t at = 2;
      while (at + 4 <= v.size()) {
        WORD sig = qxp::getU16(v.data(), at);
        DWORD len;
        // The high byte of the signature tells where the length is: 0xFF means a WORD after the
        // signature, 0 means a DWORD there, and any other value is the length itself.
        if ((sig & 0xFF00) == 0xFF00) {
          len = qxp::getU16(v.data(), at + 2);
        } else if ((sig & 0xFF00) == 0) {
          len = qxp::getU32(v.data(), at + 2);
        } else {
          len = sig >> 8;
        }
        // A length of zero would never move the position on, so the walk of this value ends here.
        if (len == 0) break;
        // The text is what lies beyond the fixed part of the record; a record with nothing beyond
        // it is left out.
        if (sig == SIG_CDTEXT && len > CDTEXT_SIZE) out.push_back(len - CDTEXT_SIZE);
        // Records start at even offsets, so an odd length is followed by a padding byte: a record
        // of 13 bytes moves the position by 14.
        at += len + (len & 1);
      }
    }
    return out;
  }
  /* A saved design note with a body item of records holding text. */
  NOTEID saveDesign(WORD noteClass, const char* title, const char* flags, const char* item, const std::string& body) {
    // The note is first saved with its title and flags, then opened again by its ID to receive the
    // body.
    NOTEID id = qxtest::saveDesignNote(db, noteClass, title, flags);
    NOTEHANDLE n = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &n));
    putBody(n, item, body);
    // The connect calls open the note from the database, so a body that was not saved would be
    // lost with this handle.
    EXPECT_EQ(NOERROR, NSFNoteUpdate(n, 0));
    NSFNoteClose(n);
    return id;
  }
  bool logged(const std::string& part) const {
    for (const std::string& line : log)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  std::string path;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  NOTEHANDLE other = NULLHANDLE;
  std::unique_ptr<LSXLsiSession> session;
  std::vector<std::string> log;
};

/* ---- binding to an open note ---- */

TEST_F(BackendTest, AnOverlongOrEmptyItemNameGivesError20012AndResult257) {
  // A name of 257 characters and an empty one are refused alike: the call returns the general
  // status, and item.error holds the reason.
  for (const std::string& name : {std::string(257, 'B'), std::string()}) {
    OmbryRTItem item(session.get());
    EXPECT_EQ(ERR_GENERAL, item.CreateBackend(note, name.c_str(), 1));
    EXPECT_EQ(ENGERR_BAD_NAME, item.error);
    EXPECT_EQ(0, item.IsConnected);
    OmbryRTItem connected(session.get());
    EXPECT_EQ(ERR_GENERAL, connected.ConnectBackend(note, name.c_str(), 1));
    EXPECT_EQ(ENGERR_BAD_NAME, connected.error);
  }
  EXPECT_FALSE(NSFItemIsPresent(note, "B", 1));
}

TEST_F(BackendTest, CreateBackendBorrowsTheNoteAndMakesAMissingItem) {
  {
    // The inner block destroys the item before the text is read, which shows that the note
    // outlives it.
    OmbryRTItem item(session.get());
    ASSERT_EQ(NOERROR, item.CreateBackend(note, "Body", 0));
    EXPECT_EQ(1, item.IsConnected);
    // Marks the note as the caller's, so the item must leave it open.
    EXPECT_EQ(1u, item.internal->borrowed_handles);
    EXPECT_EQ(note, item.note);
    EXPECT_EQ(db, item.database);
    EXPECT_STREQ(path.c_str(), item.database_path);
    // A local database has an empty server name.
    EXPECT_STREQ("", item.server);
    ASSERT_NE(nullptr, item.everything_chunk);
    // The chunk points back to its item and writes through it, so it can't be used once the item
    // is gone.
    EXPECT_EQ(&item, item.everything_chunk->item);
    ASSERT_EQ(NOERROR, item.everything_chunk->AppendText("written", 7, nullptr));
  }
  // The item never closes a borrowed note.
  EXPECT_EQ("written", text(note, "Body"));
}

TEST_F(BackendTest, CreateBackendKeepsRichTextUnlessForced) {
  putBody(note, "Body", "kept");
  OmbryRTItem item(session.get());
  ASSERT_EQ(NOERROR, item.CreateBackend(note, "Body", 0));
  EXPECT_EQ("kept", text(note, "Body"));
  // The last argument forces a new item: the same object binds again and the former text is gone.
  ASSERT_EQ(NOERROR, item.CreateBackend(note, "Body", 1));
  EXPECT_EQ("", text(note, "Body"));
  EXPECT_EQ(1, item.IsConnected);
}

TEST_F(BackendTest, CreateBackendLeavesAnItemOfAnotherTypeUnboundAndUnchanged) {
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Body", "plain text", MAXWORD));
  OmbryRTItem item(session.get());
  // Without the force flag a text item is neither converted nor replaced. ConnectBackend, by
  // contrast, converts such an item.
  EXPECT_EQ(ERR_GENERAL, item.CreateBackend(note, "Body", 0));
  EXPECT_EQ(ENGERR_NOT_RICHTEXT, item.error);
  EXPECT_EQ(0, item.IsConnected);
  EXPECT_EQ(TYPE_TEXT, GetFieldDatatype(note, "Body"));
}

TEST_F(BackendTest, BackendsKeepAnEarlierFailure) {
  OmbryRTItem item(session.get());
  item.status = ERR_MEMORY;
  // The binding succeeds, yet the call returns the status the item held before. A caller therefore
  // can't tell from the result alone whether the item is connected.
  EXPECT_EQ(ERR_MEMORY, item.CreateBackend(note, "Body", 1));
  EXPECT_EQ(1, item.IsConnected);
}

TEST_F(BackendTest, ConnectBackendMakesRichTextOfATextList) {
  const char list[] = "\x03\x00\x03\x00\x01\x00\x02\x00oneaab";
  // The size less one leaves out the null that ends the literal, which is no part of the list.
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_TEXT_LIST, list, sizeof list - 1));
  OmbryRTItem item(session.get());
  ASSERT_EQ(NOERROR, item.ConnectBackend(note, "Body", 0));
  EXPECT_EQ(1, item.IsConnected);
  EXPECT_EQ(TYPE_COMPOSITE, GetFieldDatatype(note, "Body"));
  // text() asks for ";" between values, so the commas are part of the rich text: the conversion
  // joined the entries with them.
  EXPECT_EQ("one,a,ab", text(note, "Body"));
  EXPECT_NE(nullptr, item.everything_chunk);
}

/* A text item longer than one append takes is converted whole, over as
 * many records and items as it needs. */
TEST_F(BackendTest, ConnectBackendConvertsALongTextItemWhole) {
  std::string body;
  // Each line carries its own number, so a piece lost, doubled or out of order changes the text.
  for (int line = 0; body.size() < 65190; ++line) {
    body += "Line " + std::to_string(line) + " of the long memo, with words enough to wrap";
    // Six lines in seven end with a space and the seventh with a line end, which makes long
    // paragraphs as well as breaks.
    body += line % 7 == 6 ? "\n" : " ";
  }
  // Cut to exactly 65190 characters, so the marker of seven ends the value at 65197 and shows
  // whether the tail survived.
  body.resize(65190);
  body += "THE-END";
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_TEXT, body.data(), (DWORD)body.size()));
  OmbryRTItem item(session.get());
  ASSERT_EQ(NOERROR, item.ConnectBackend(note, "Body", 0));
  EXPECT_EQ(1, item.IsConnected);
  EXPECT_EQ(TYPE_COMPOSITE, GetFieldDatatype(note, "Body"));
  // Every CDTEXT's text in order: the value less its line ends.
  std::string stored;
  for (const auto& v : values(note, "Body")) {
    // Starts behind the type word of each value; the text may be spread over several items, and
    // their order is the order of the text.
    for (size_t at = 2; at + 2 <= v.size();) {
      WORD sig = 0;
      DWORD len = 0;
      BYTE kind = 0;
      // A header that can't be read ends the walk of this value, since the start of the next
      // record is then unknown.
      if (!qxp::cdReadCanonicalHeader(v.data() + at, (DWORD)(v.size() - at), &sig, &len, &kind)) break;
      if (sig == SIG_CDTEXT && len > CDTEXT_SIZE) stored.append((const char*)v.data() + at + CDTEXT_SIZE, len - CDTEXT_SIZE);
      at += len + (len & 1);
    }
  }
  std::string expected;
  // Line ends are removed from both sides, because the conversion need not keep them as characters
  // of the text.
  for (char c : body)
    if (c != '\n') expected += c;
  stored.erase(std::remove(stored.begin(), stored.end(), '\n'), stored.end());
  EXPECT_EQ(expected.size(), stored.size());
  // Compared as a condition, so a failure doesn't print two strings of some 65000 characters; the
  // sizes above tell how much is missing.
  EXPECT_TRUE(stored == expected);
  EXPECT_EQ("THE-END", stored.substr(stored.size() - 7));
}

TEST_F(BackendTest, ConnectBackendCreatesAMissingItemOnlyWhenAsked) {
  OmbryRTItem item(session.get());
  // A missing item is no error: the result is NOERROR and IsConnected stays 0, so callers have to
  // look at both.
  EXPECT_EQ(NOERROR, item.ConnectBackend(note, "Body", 0));
  EXPECT_EQ(0, item.IsConnected);
  EXPECT_FALSE(NSFItemIsPresent(note, "Body", 4));
  EXPECT_EQ(NOERROR, item.ConnectBackend(note, "Body", 1));
  EXPECT_EQ(1, item.IsConnected);
  EXPECT_EQ(TYPE_COMPOSITE, GetFieldDatatype(note, "Body"));
}

// The conversion happens in place: the MIME item is replaced by rich text of the same name, and
// the binding is to that.
TEST_F(BackendTest, ConnectBackendOnMimeConvertsItsPlainText) {
  putMime(note, "Body");
  OmbryRTItem item(session.get());
  EXPECT_EQ(NOERROR, item.ConnectBackend(note, "Body", 1));
  EXPECT_EQ(1, item.IsConnected);
  EXPECT_EQ(TYPE_COMPOSITE, GetFieldDatatype(note, "Body"));
  EXPECT_EQ("hello", text(note, "Body"));
}

TEST_F(BackendTest, ConnectMimeBackendConnectsOnlyToMime) {
  putBody(note, "Body", "rich");
  putMime(note, "Mime");
  OmbryRTItem item(session.get());
  // Rich text is passed over without an error; that nothing was bound shows in IsConnected alone.
  EXPECT_EQ(NOERROR, item.ConnectMimeBackend(note, "Body", 0, nullptr));
  EXPECT_EQ(0, item.IsConnected);
  EXPECT_EQ(NOERROR, item.ConnectMimeBackend(note, "Mime", 0, nullptr));
  EXPECT_EQ(1, item.IsConnected);
  // A MIME binding keeps the item as MIME and reports container type 3, where ConnectBackend would
  // have converted it.
  EXPECT_EQ(3, item.GetContainerType());
}

/* ---- binding to another item's note ---- */

TEST_F(BackendTest, AnUnknownModeBindsNothingAndChangesNothing) {
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Subject", "words", MAXWORD));
  OmbryRTItem owner(session.get());
  ASSERT_EQ(NOERROR, owner.CreateBackend(note, "Body", 0));
  OmbryRTItem item(session.get());
  // Mode 5 is refused before anything is taken from the owner: no note, no item name, and the text
  // item is not converted.
  EXPECT_EQ(ERR_GENERAL, item.ConnectBackendInternalExt(&owner, "Subject", 5));
  EXPECT_EQ(0, item.IsConnected);
  EXPECT_EQ(NULLHANDLE, item.note);
  EXPECT_EQ(nullptr, item.item_name);
  EXPECT_EQ(TYPE_TEXT, GetFieldDatatype(note, "Subject"));
}

TEST_F(BackendTest, AnOtherItemWithoutANoteGives259) {
  OmbryRTItem owner(session.get());
  OmbryRTItem item(session.get());
  // The owner was never bound and so has no note to lend. The failure is returned and also kept in
  // the item's status.
  EXPECT_EQ(ERR_NOEXIST, item.ConnectBackendInternal(&owner, "Body"));
  EXPECT_EQ(0, item.IsConnected);
  EXPECT_EQ(ERR_NOEXIST, item.status);
}

TEST_F(BackendTest, ConnectBackendInternalTurnsATextItemIntoRichText) {
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Subject", "words", MAXWORD));
  OmbryRTItem owner(session.get());
  ASSERT_EQ(NOERROR, owner.CreateBackend(note, "Body", 0));
  OmbryRTItem item(session.get());
  // The note comes from the owner, so no handle is passed; the text item is converted as
  // ConnectBackend does it.
  ASSERT_EQ(NOERROR, item.ConnectBackendInternal(&owner, "Subject"));
  EXPECT_EQ(1, item.IsConnected);
  EXPECT_EQ(TYPE_COMPOSITE, GetFieldDatatype(note, "Subject"));
  EXPECT_EQ("words", text(note, "Subject"));
  // "Subject" is not one of the names that mark a design element, so the flag stays 0.
  EXPECT_EQ(0u, item.internal->design_element);
}

TEST_F(BackendTest, ModeThreeLeavesAnItemThatIsNotMimeUntouched) {
  putBody(note, "Body", "rich");
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Subject", "words", MAXWORD));
  OmbryRTItem owner(session.get());
  ASSERT_EQ(NOERROR, owner.CreateBackend(note, "Body", 0));
  for (const char* name : {"Body", "Subject"}) {
    OmbryRTItem item(session.get());
    // The result is not checked; what counts is that mode 3, which accepts MIME alone, neither
    // binds nor converts.
    item.ConnectBackendInternalExt(&owner, name, 3);
    EXPECT_EQ(0, item.IsConnected) << name;
  }
  EXPECT_EQ("rich", text(note, "Body"));
  EXPECT_EQ(TYPE_TEXT, GetFieldDatatype(note, "Subject"));
}

TEST_F(BackendTest, DesignItemNamesMarkTheBinding) {
  putBody(note, "$body", "x");
  putBody(note, "$ImageData", "y");
  OmbryRTItem owner(session.get());
  ASSERT_EQ(NOERROR, owner.CreateBackend(note, "Body", 0));
  OmbryRTItem item(session.get());
  // The item name alone sets the mark, here in lower case; the owner's note is an ordinary one.
  ASSERT_EQ(NOERROR, item.ConnectBackendInternal(&owner, "$body"));
  EXPECT_EQ(1u, item.internal->design_element);
  EXPECT_EQ(0, item.internal->design_element_kind);
  ASSERT_EQ(NOERROR, item.ConnectBackendInternal(&owner, "$ImageData"));
  EXPECT_EQ(1u, item.internal->design_element);
  // Kind 1 stands for image data and kind 0 for the other body. Binding the same object again
  // replaces both values.
  EXPECT_EQ(1, item.internal->design_element_kind);
}

/* ---- design-element bodies ---- */

TEST_F(BackendTest, ConnectFormBodyWithAnEmptyItemNameReturns20012) {
  OmbryRTItem item(session.get());
  // The bad name is the result itself here, where CreateBackend returns ERR_GENERAL and leaves the
  // reason in item.error. It is refused before a note is opened.
  EXPECT_EQ(ENGERR_BAD_NAME, item.ConnectFormBody("", path.c_str(), "Memo", nullptr, "-U-W", ""));
  EXPECT_EQ(NULLHANDLE, item.note);
}

TEST_F(BackendTest, ConnectXPageAddsTheExtensionUnlessThere) {
  saveDesign(NOTE_CLASS_FORM, "x.xsp", "34gK", "$FileData", "x page");
  saveDesign(NOTE_CLASS_FORM, "a.XSP", "34gK", "$FileData", "a page");
  saveDesign(NOTE_CLASS_FORM, "y", "34gK", "$FileData", "y page");
  OmbryRTItem item(session.get());
  // "x" is looked up as "x.xsp".
  ASSERT_EQ(NOERROR, item.ConnectXPage("", path.c_str(), "x", nullptr));
  EXPECT_EQ("x page", text(item.note, "$FileData"));
  // The extension is recognised in any case, so "a.XSP" is not turned into "a.XSP.xsp".
  ASSERT_EQ(NOERROR, item.ConnectXPage("", path.c_str(), "a.XSP", nullptr));
  EXPECT_EQ("a page", text(item.note, "$FileData"));
  // A note named "y" does exist, but the lookup is for "y.xsp" and fails. The item also loses its
  // earlier binding to "a.XSP".
  EXPECT_NE(NOERROR, item.ConnectXPage("", path.c_str(), "y", nullptr));
  EXPECT_EQ(0, item.IsConnected);
}

TEST_F(BackendTest, ResourceConnectsOpenTheirItemAndOwnTheNote) {
  saveDesign(NOTE_CLASS_FORM, "logo.gif", "34CiQ", "$ImageData", "image");
  saveDesign(NOTE_CLASS_FORM, "notes.txt", "345CgQ", "$FileData", "file");
  OmbryRTItem image(session.get());
  ASSERT_EQ(NOERROR, image.ConnectImageResource("", path.c_str(), "logo.gif", nullptr));
  EXPECT_EQ(1, image.IsConnected);
  EXPECT_EQ(1, image.internal->design_element_kind);
  // No handle is borrowed: the item opened this note itself and has to close it.
  EXPECT_EQ(0u, image.internal->borrowed_handles);
  // An image resource is connected without the chunk that spans a rich text body, so code using
  // everything_chunk must allow for null.
  EXPECT_EQ(nullptr, image.everything_chunk);
  OmbryRTItem file(session.get());
  ASSERT_EQ(NOERROR, file.ConnectFileResource("", path.c_str(), "notes.txt", nullptr));
  EXPECT_EQ("file", text(file.note, "$FileData"));
  EXPECT_EQ(0, file.internal->design_element_kind);
  EXPECT_NE(NOERROR, file.ConnectFileResource("", path.c_str(), "missing.txt", nullptr));
}

TEST_F(BackendTest, ACopyAsNameAlreadyTakenTitlesTheCopyWithANumber) {
  saveDesign(NOTE_CLASS_FORM, "Sub", "CUA3", "$Body", "sub");
  saveDesign(NOTE_CLASS_FORM, "Copy", "CUA3", "$Body", "taken");
  OmbryRTItem item(session.get());
  // The fourth argument asks for a copy under a new title. "Copy" is taken, so a number is added,
  // and the item is bound to the copy, not to "Sub".
  ASSERT_EQ(NOERROR, item.ConnectSubform("", path.c_str(), "Sub", "Copy"));
  char title[64] = {};
  NSFItemGetText(item.note, "$TITLE", title, sizeof title);
  EXPECT_STREQ("Copy1", title);
  EXPECT_EQ("sub", text(item.note, "$Body"));
}

TEST_F(BackendTest, AMissingBodyItemOfADesignElementIsCreated) {
  qxtest::saveDesignNote(db, NOTE_CLASS_FORM, "Bare", "");
  OmbryRTItem item(session.get());
  // The saved form has no $Body, and connecting makes an empty rich text item instead of failing.
  ASSERT_EQ(NOERROR, item.ConnectForm("", path.c_str(), "Bare", nullptr));
  EXPECT_EQ(1, item.IsConnected);
  EXPECT_EQ(TYPE_COMPOSITE, GetFieldDatatype(item.note, "$Body"));
  // In the database the item already holds.
  saveDesign(NOTE_CLASS_FORM, "Other", "", "$Body", "other");
  // A null database handle means the one the item already holds, so this call depends on the
  // ConnectForm before it.
  ASSERT_EQ(NOERROR, item.ConnectFormBodyInDB(NULLHANDLE, "Other", nullptr, "-U-W", "$Body"));
  EXPECT_EQ("other", text(item.note, "$Body"));
}

/* ---- MIME and HTML conversions ---- */

TEST_F(BackendTest, APlainTextPartIsAppendedInPiecesOf4000) {
  putMime(note, "Body", "text/plain", std::string(9000, 'p'));
  OmbryRTItem item(session.get());
  ASSERT_EQ(NOERROR, item.ConnectBackend(note, "Body", 0));
  EXPECT_EQ(1, item.IsConnected);
  EXPECT_EQ(TYPE_COMPOSITE, GetFieldDatatype(note, "Body"));
  // 9000 characters make runs of 4000, 4000 and 1000. The check of the whole text below shows that
  // no separator got between the pieces.
  EXPECT_EQ((std::vector<size_t>{4000, 4000, 1000}), textRuns(note, "Body"));
  EXPECT_EQ(std::string(9000, 'p'), text(note, "Body"));
}

TEST_F(BackendTest, AMimeBodyWithoutAUsablePartIsLeftAsItWas) {
  putMime(note, "Body", "image/gif", "GIF89a");
  OmbryRTItem item(session.get());
  // With neither HTML nor plain text to convert, the call returns NOERROR without connecting, and
  // the image part stays.
  EXPECT_EQ(NOERROR, item.ConnectBackend(note, "Body", 0));
  EXPECT_EQ(0, item.IsConnected);
  EXPECT_EQ(TYPE_MIME_PART, GetFieldDatatype(note, "Body"));
}

TEST_F(BackendTest, AnHtmlPartWhoseImportFailsKeepsTheMimeBody) {
  // A second frameset is an error of the cleaner's: the import fails.
  putMime(note, "Body", "text/html; charset=UTF-8", "<frameset></frameset><frameset></frameset><p>hi</p>");
  // The stored bytes are compared, so a body that was removed and only roughly rebuilt would be
  // noticed.
  const auto before = values(note, "Body");
  OmbryRTItem item(session.get());
  EXPECT_NE(NOERROR, item.ConnectBackend(note, "Body", 0));
  EXPECT_EQ(0, item.IsConnected);
  EXPECT_EQ(before, values(note, "Body"));
}

TEST_F(BackendTest, AnHtmlPartIsImportedAndItsCharsetCannotSetImportOptions) {
  const struct {
    const char* charset;
    const char* html;
  } cases[] = {
      {"\"x TitleField=Subject\"", "<html><head><title>Evil</title></head><body><p>hi</p></body></html>"},
      {"\"x StoreMetaData=Yes\"",
       "<html><head><meta name=\"Subject\" content=\"Evil\"></head><body><p>hi</p></body></html>"},
      {"\"x SaffroluxEditor=1\"", "<html><body><p>hi</p></body></html>"},
      {"\"x DBResource=/a.nsf\"", "<html><body><p>hi</p></body></html>"},
      {"utf-8", "<html><head><title>Evil</title></head><body><p>hi</p></body></html>"},
  };
  // Import options are words of the form Name=Value. The quoted charsets carry such a word after a
  // space, and if it took effect, the title or meta tag of the first two cases would overwrite
  // Subject. The last case is the plain charset for comparison.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset);
    // The round before left rich text in Body, and appending MIME beside it would mix two types
    // under one name.
    NSFItemDelete(note, "Body", 4);
    ASSERT_EQ(NOERROR, NSFItemSetText(note, "Subject", "kept", MAXWORD));
    putMime(note, "Body", std::string("text/html; charset=") + c.charset, c.html);
    OmbryRTItem item(session.get());
    EXPECT_EQ(NOERROR, item.ConnectBackend(note, "Body", 0));
    EXPECT_EQ(1, item.IsConnected);
    EXPECT_EQ(TYPE_COMPOSITE, GetFieldDatatype(note, "Body"));
    EXPECT_NE(std::string::npos, text(note, "Body").find("hi"));
    EXPECT_EQ("kept", text(note, "Subject"));
  }
}

TEST_F(BackendTest, UnlinkedAttachmentsStayUnlessAnEditorsDocumentDroppedThem) {
  // The expected outcome by options: without any, both files stay; with an editor named, the file
  // listed in $SXSynchAtt stays and the unlisted one goes.
  struct Case {
    const char* options;
    bool listedKept, unlistedKept;
  } cases[] = {
      {"", true, true}, /* mail: its HTML need not link its files */
      {"SaffroluxEditor=CKEditor", true, false},
  };
  // The process ID keeps test programs running side by side from sharing the file.
  const std::string file = qxtest::dataDir() + "/unlinked" + std::to_string(getpid()) + ".pdf";
  { std::ofstream(file) << "%PDF-1.4"; }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    NSFItemDelete(note, "Body", 4);
    putMime(note, "Body", "text/html; charset=UTF-8", "<html><body><p>no links here</p></body></html>");
    for (const char* name : {"kept.pdf", "dropped.pdf"})
      ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, "$FILE", 5, file.c_str(), name, 0));
    // Set up anew in each round so that kept.pdf is the one listed name; neither file is linked
    // from the HTML.
    NSFItemDelete(note, "$SXSynchAtt", 11);
    NSFItemAppendTextList(note, "$SXSynchAtt", "kept.pdf", 8, TRUE);
    OmbryRTItem item(session.get());
    ASSERT_EQ(NOERROR, item.ConnectMimeBackend(note, "Body", 0, nullptr));
    ASSERT_EQ(NOERROR, item.ConvertFromMIMEBackend(note, "Body", c.options, 0, 0, nullptr));
    EXPECT_NE(std::string::npos, text(note, "Body").find("no links here"));
    // The attachment calls are given writable buffers here instead of string literals.
    char kept[256] = "kept.pdf", dropped[256] = "dropped.pdf";
    EXPECT_EQ(c.listedKept, FileAttachmentExistsFromInternal(note, kept, 0, 0) != 0);
    EXPECT_EQ(c.unlistedKept, FileAttachmentExistsFromInternal(note, dropped, 0, 0) != 0);
    // Both names are removed so that the next round can attach them again; dropped.pdf may be gone
    // already.
    for (char* name : {kept, dropped}) RemoveAttachmentByInternal(note, name, 0);
  }
  std::remove(file.c_str());
}

TEST_F(BackendTest, AFailedHtmlImportPutsTheFormerRichTextBack) {
  putBody(note, "Body", "former");
  ASSERT_EQ(NOERROR,
            NSFItemSetText(note, "Source", "<frameset></frameset><frameset></frameset><p>new</p>", MAXWORD));
  OmbryRTItem item(session.get());
  ASSERT_EQ(NOERROR, item.CreateBackend(note, "Body", 0));
  // Taken after the binding, so it holds exactly what the failed import has to restore.
  const auto before = values(note, "Body");
  EXPECT_NE(NOERROR, item.ConvertFromHTMLBackend(note, "Source", nullptr, 0, "/p", 2));
  EXPECT_EQ(before, values(note, "Body"));
  // The item stays bound to the restored body and can be used further.
  EXPECT_EQ(1, item.IsConnected);
}

TEST_F(BackendTest, OptionsTooLongForTheMessageBufferAreRefusedFirst) {
  putBody(note, "Body", "former");
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Source", "<p>new</p>", MAXWORD));
  OmbryRTItem item(session.get());
  ASSERT_EQ(NOERROR, item.CreateBackend(note, "Body", 0));
  // Longer than the message buffer holds. The refusal comes before any work, so neither the former
  // body nor the source item is touched.
  const std::string longOptions(5000, 'o');
  EXPECT_EQ(ERR_GENERAL, item.ConvertFromHTMLBackend(note, "Source", longOptions.c_str(), 0, "/p", 2));
  EXPECT_EQ(ENGERR_GENERAL, item.error);
  EXPECT_EQ("former", text(note, "Body"));
  EXPECT_EQ(TYPE_TEXT, GetFieldDatatype(note, "Source"));
}

/* ---- copies ---- */

TEST_F(BackendTest, CopyBackendRefusesMissingArguments) {
  putBody(note, "Body", "source");
  OmbryRTItem item(session.get());
  ASSERT_EQ(NOERROR, item.CreateBackend(note, "Body", 0));
  // No note, an empty name and a null name all give the same result, even though the source is
  // bound and the create flag is set.
  EXPECT_EQ(ERR_NOT_FOUND, item.CopyBackend(NULLHANDLE, "Copy", 1));
  EXPECT_EQ(ERR_NOT_FOUND, item.CopyBackend(note, "", 1));
  EXPECT_EQ(ERR_NOT_FOUND, item.CopyBackend(note, nullptr, 1));
}

TEST_F(BackendTest, CopyBackendReplacesAnExistingItemOnlyWithTheCreateFlag) {
  putBody(note, "Body", "source");
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &other));
  putBody(other, "Body", "old");
  OmbryRTItem item(session.get());
  ASSERT_EQ(NOERROR, item.CreateBackend(note, "Body", 0));
  // Keeping the existing item counts as success, so NOERROR does not mean that anything was
  // copied.
  EXPECT_EQ(NOERROR, item.CopyBackend(other, "Body", 0));
  EXPECT_EQ("old", text(other, "Body"));
  EXPECT_EQ(NOERROR, item.CopyBackend(other, "Body", 1));
  // The copy is the same byte for byte, not just equal in text.
  EXPECT_EQ(values(note, "Body"), values(other, "Body"));
  // A missing item is made even without the flag.
  EXPECT_EQ(NOERROR, item.CopyBackend(other, "Fresh", 0));
  EXPECT_EQ("source", text(other, "Fresh"));
}

TEST_F(BackendTest, CopyWithinOneNote) {
  putBody(note, "Body", "source");
  OmbryRTItem item(session.get());
  ASSERT_EQ(NOERROR, item.CreateBackend(note, "Body", 0));
  // Source and destination share one open note; the different item name keeps them apart.
  EXPECT_EQ(NOERROR, item.CopyBackend(note, "Second", 1));
  EXPECT_EQ("source", text(note, "Second"));
}

TEST_F(BackendTest, CopyFromBackendTakesTheSourceItem) {
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &other));
  putBody(other, "Source", "from elsewhere");
  putBody(note, "Body", "old");
  OmbryRTItem item(session.get());
  ASSERT_EQ(NOERROR, item.CreateBackend(note, "Body", 0));
  EXPECT_EQ(NOERROR, item.CopyFromBackend(other, "Source", 0));
  EXPECT_EQ("from elsewhere", text(note, "Body"));
  // A single value shows that the old body was replaced and the new one not appended behind it.
  EXPECT_EQ(1u, values(note, "Body").size());
}

TEST_F(BackendTest, ACopyFromAMissingItemKeepsTheDestination) {
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &other));
  putBody(note, "Body", "old");
  OmbryRTItem item(session.get());
  ASSERT_EQ(NOERROR, item.CreateBackend(note, "Body", 0));
  // The source is examined before the destination is cleared, so "old" survives.
  EXPECT_EQ(ERR_GENERAL, item.CopyFromBackend(other, "Source", 0));
  EXPECT_EQ("old", text(note, "Body"));
  // The copy itself: a source note without the item.
  OmbryRTItem source(session.get());
  // Connecting to the missing item succeeds without binding it, which gives CopyRTItem a source
  // that has a note but no item.
  ASSERT_EQ(NOERROR, source.ConnectBackend(other, "Source", 0));
  // Called directly, the copy names the cause, where CopyFromBackend above reports the general
  // failure.
  EXPECT_EQ(ERR_NOT_FOUND, CopyRTItem(&source, &item, 0, 0));
  EXPECT_EQ("old", text(note, "Body"));
}

TEST_F(BackendTest, CopyingAnItemOfAnotherTypeIsRefused) {
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &other));
  ASSERT_EQ(NOERROR, NSFItemSetText(other, "Source", "text", MAXWORD));
  putBody(note, "Body", "old");
  OmbryRTItem item(session.get());
  ASSERT_EQ(NOERROR, item.CreateBackend(note, "Body", 0));
  OmbryRTItem source(session.get());
  source.CreateBackend(other, "Source", 0);  // bound, but not as rich text
  // Clears the error that CreateBackend has just set, so that the check below proves the copy set
  // it anew.
  source.error = 0;
  EXPECT_EQ(ERR_GENERAL, CopyRTItem(&source, &item, 0, 0));
  EXPECT_EQ(ENGERR_NOT_RICHTEXT, source.error);
  EXPECT_EQ("old", text(note, "Body"));
}

}  // namespace

}  // namespace rtitem_backends_test
