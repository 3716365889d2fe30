/*
 * Tests of the platform access helpers: opening databases and notes, copies
 * under a new title, design-note creation, formula values as text, note
 * links by index, stored-form removal, databases by replica id, item probes
 * and the sort comparators.
 */
#include "engine/session/platform_access.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/lsxsessi.h"
#include "platform/osmodule.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/formula.h"
#include "platform/standin/nif.h"
#include "platform/standin/nls.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osmem.h"
#include "platform/standin/timedate.h"
#include "support/design_notes.h"
#include "support/test_env.h"

namespace session_platform_access_test {

namespace {

// Runs the session layer's database and note helpers against a local test database and checks what
// they return and leave behind. The fixture gives each test a fresh session and an empty
// access.nsf. Tests put notes and items into it with direct NSF calls, call one helper, then
// compare its status, the session's message buffers and the items read back. ComputedValueTest
// extends the fixture with an unsaved note that formulas are evaluated against. The hex, module
// and sort tests need no database and use plain TEST. Two process-wide variables are shared,
// GlobalSuppressMessages and global_IntlFlags, so the code that changes them has to put them back
// to 0.
class PlatformAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    // One test sets this to 1, and it outlives the fixture object. Clearing it here and in
    // TearDown keeps later tests from missing the messages they compare.
    GlobalSuppressMessages = 0;
    session = std::make_unique<LSXLsiSession>();
    // A database left by an earlier run would bring its notes along and upset the tests that count
    // notes or rely on free titles. The status is ignored because there may be nothing to delete.
    NSFDbDelete("access.nsf");
    ASSERT_EQ(qxp::createDatabase("access.nsf", "Access", &db), NOERROR);
  }
  void TearDown() override {
    GlobalSuppressMessages = 0;
    // TearDown also runs after a failed assertion in SetUp, when the database may never have been
    // opened.
    if (db != NULLHANDLE) NSFDbClose(db);
  }

  NOTEID saveDesign(WORD noteClass, const char* title, const char* flags) {
    return qxtest::saveDesignNote(db, noteClass, title, flags);
  }

  // Reads an item as text for comparisons. The buffer starts empty and the result length is
  // dropped, so a missing item and an empty one look the same. Tests that must tell them apart
  // call NSFItemIsPresent. Values are limited to 255 characters.
  std::string text(NOTEHANDLE note, const char* item) {
    char buffer[256] = "";
    NSFItemGetText(note, item, buffer, sizeof buffer);
    return buffer;
  }

  std::unique_ptr<LSXLsiSession> session;
  DBHANDLE db = NULLHANDLE;
};

/* --- Opening ------------------------------------------------------------ */

struct OpenCase {
  const char* server;
  const char* path;
  STATUS status;
  // Null in the failing cases, where the loop moves on before reading it.
  const char* canonical;  // NSFDbPathGet of the opened database
  const char* message;    // the first message buffer afterwards
};

// Covers which server strings count as local and which message each kind of failure leaves. A
// 300-character path is rejected as too big with its own message, before the result could be taken
// for a database that is merely missing.
TEST_F(PlatformAccessTest, OpenDBOpensLocallyUnlessAServerIsNamed) {
  const std::string longPath(300, 'p');
  const OpenCase cases[] = {
      {nullptr, "access.nsf", NOERROR, "access.nsf", ""},
      {"", "access.nsf", NOERROR, "access.nsf", ""},
      {" Mail/Hub", "access.nsf", NOERROR, "access.nsf", ""},  // a leading blank means local
      {"Mail/Hub", "access.nsf", NOERROR, "Mail/Hub!!access.nsf", ""},
      {nullptr, "", ERR_NOT_FOUND, nullptr, "TARVO: Invalid database name"},
      {nullptr, nullptr, ERR_NOT_FOUND, nullptr, "TARVO: Invalid database name"},
      {"Hub", longPath.c_str(), ERR_TOO_BIG, nullptr, "TARVO: Invalid server-database name"},
      {nullptr, "missing.nsf", ERR_NOEXIST, nullptr, "TARVO: Unable to open database."},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "(null)");
    // The session is shared by the whole table, so text from the case before would otherwise be
    // compared again, and the successful cases expect an empty message.
    session->message1[0] = session->error_text[0] = '\0';
    // A nonzero start value makes the later check meaningful: on failure the helper itself must
    // have set the handle to NULLHANDLE.
    DBHANDLE opened = 123;
    EXPECT_EQ(OpenDB(session.get(), c.server, c.path, &opened), c.status);
    EXPECT_STREQ(session->message1, c.message);
    if (c.status != NOERROR) {
      EXPECT_EQ(opened, NULLHANDLE);
      // An extra error text is expected only when a database name was given. For a null or empty
      // name the table checks the message alone.
      if (c.path != nullptr && c.path[0] != '\0') {
        EXPECT_STRNE(session->error_text, "");
      }
      continue;
    }
    char canonical[MAXPATH] = "";
    EXPECT_EQ(NSFDbPathGet(opened, canonical, nullptr), NOERROR);
    EXPECT_STREQ(canonical, c.canonical);
    // Each successful case opens its own handle, separate from the fixture's db, and has to give
    // it back.
    NSFDbClose(opened);
  }
}

// Asking for a copy titled "Memo" tries numbered titles until one is free. "Memo" and "Memo1" are
// taken here, so the copy becomes "Memo2", in both $TITLE and $$ScriptName.
TEST_F(PlatformAccessTest, CopyOfAFormTakesTheFirstFreeTitle) {
  NOTEID memo = saveDesign(NOTE_CLASS_FORM, "Memo", "");
  saveDesign(NOTE_CLASS_FORM, "Memo1", "");
  NOTEHANDLE copy = NULLHANDLE;
  ASSERT_EQ(OpenNoteInDB(session.get(), db, 0, "Memo", "-U-W", "Memo", &copy, 0, FALSE, nullptr), NOERROR);
  EXPECT_EQ(text(copy, "$TITLE"), "Memo2");
  EXPECT_EQ(text(copy, "$$ScriptName"), "Memo2");
  // The copy must not carry the original's note id, or saving it would overwrite the original. An
  // id of 0 marks a note not yet saved, and the start value 99 shows that the call really wrote
  // it.
  NOTEID id = 99;
  NSFNoteGetInfo(copy, _NOTE_ID, &id);
  EXPECT_EQ(id, 0u);

  // Saved, the copy is a new form beside the original.
  ASSERT_EQ(NSFNoteUpdate(copy, 0), NOERROR);
  NSFNoteClose(copy);
  NOTEID found = 0;
  EXPECT_EQ(NIFFindDesignNoteExt(db, "Memo2", NOTE_CLASS_FORM, "-U-W", &found, 0), NOERROR);
  EXPECT_NE(found, memo);
  // Looking up the old title must still give the old id, which shows that the original was neither
  // renamed nor replaced.
  EXPECT_EQ(NIFFindDesignNoteExt(db, "Memo", NOTE_CLASS_FORM, "-U-W", &found, 0), NOERROR);
  EXPECT_EQ(found, memo);
}

TEST_F(PlatformAccessTest, MissingDesignElementIsReportedUnlessSuppressed) {
  NOTEHANDLE note = 77;
  EXPECT_EQ(OpenNoteInDB(session.get(), db, 0, "Nothing", "-U-W", nullptr, &note, 0, FALSE, nullptr), ERR_NOT_FOUND);
  EXPECT_EQ(note, NULLHANDLE);
  EXPECT_STREQ(session->message1, "TARVO: Unable to find design element 'Nothing'.");

  // The message of the first call has to go first, or the empty-string check below would fail on
  // old text. Suppression silences the message but leaves the returned status as it was.
  session->message1[0] = '\0';
  GlobalSuppressMessages = 1;
  EXPECT_EQ(OpenNoteInDB(session.get(), db, 0, "Nothing", "-U-W", nullptr, &note, 0, FALSE, nullptr), ERR_NOT_FOUND);
  EXPECT_STREQ(session->message1, "");
}

TEST_F(PlatformAccessTest, FailedNoteOpenLeavesNothingOpen) {
  // The live note count is taken before the failing calls and compared at the end, so a note
  // handle leaked on an error path shows up even though the caller receives NULLHANDLE.
  const size_t notes = qxp::liveNoteCount();
  DBHANDLE opened = 5;
  NOTEHANDLE note = 6;
  // The database opens but holds no note 4000, so the failure comes at the second step. The helper
  // then has to close the database it opened and clear both output handles.
  EXPECT_EQ(OpenNote(session.get(), nullptr, "access.nsf", 4000, nullptr, nullptr, nullptr, &opened, &note, 0, FALSE,
                     nullptr),
            ERR_NOEXIST);
  EXPECT_EQ(opened, NULLHANDLE);
  EXPECT_EQ(note, NULLHANDLE);
  EXPECT_STREQ(session->message1, "TARVO: Unable to find note using NoteID.");
  EXPECT_STRNE(session->message2, "");  // the platform's text for the status

  UNID unid{};
  EXPECT_EQ(OpenNoteByUNID(session.get(), nullptr, "access.nsf", &unid, &opened, &note, 0, FALSE, nullptr),
            ERR_NOEXIST);
  EXPECT_EQ(opened, NULLHANDLE);
  EXPECT_EQ(note, NULLHANDLE);
  EXPECT_STREQ(session->message1, "TARVO: Unable to find note using Universal ID.");
  EXPECT_EQ(qxp::liveNoteCount(), notes);
}

TEST_F(PlatformAccessTest, OpenNoteByUNIDFindsTheNote) {
  NOTEID form = saveDesign(NOTE_CLASS_FORM, "Memo", "");
  ORIGINATORID oid;
  ASSERT_EQ(NSFDbGetNoteInfo(db, form, &oid, nullptr, nullptr), NOERROR);
  // The universal id is made of the File and Note parts of the originator id. The sequence fields
  // are left out, since they change when a note is saved.
  UNID unid{oid.File, oid.Note};
  DBHANDLE opened = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(OpenNoteByUNID(session.get(), "", "access.nsf", &unid, &opened, &note, 0, TRUE, nullptr), NOERROR);
  EXPECT_EQ(text(note, "$TITLE"), "Memo");
  EXPECT_EQ(CloseNote(opened, note), NOERROR);
}

/* --- Creating design notes ------------------------------------------------ */

struct CreateCase {
  const char* kind;
  const char* title;
  // The same pattern goes to CreateDesignNote and to the lookup afterwards, so a case passes only
  // if the flags written to the note match the search for its kind.
  const char* pattern;
  WORD noteClass;
  const char* flags;
  bool info;  // $Info with a CDDOCUMENT record
  const char* designerVersion;
  // Not exhaustive: items listed here are compared and others are ignored. An expected "" also
  // accepts an item that is absent.
  std::vector<std::pair<const char*, const char*>> texts;  // further text items
};

// The file resource rows show how the title shapes the note. Either slash separates folders, so
// "styles\site.CSS" gives the file name "site.CSS", while "docs/" has nothing after its slash and
// stays whole. The extension picks flags and MIME type without regard to case: ".CSS" also adds
// $FlagsExt, and ".TXT" gives "text/plain".
TEST_F(PlatformAccessTest, CreateDesignNoteWritesEachKind) {
  const CreateCase cases[] = {
      {"Form", "Invoice", "-U-W", NOTE_CLASS_FORM, "", true, "5", {}},
      {"Page", "Welcome", "(+-*W", NOTE_CLASS_FORM, "C34WQ", true, "5", {}},
      {"Subform", "Footer", "+U", NOTE_CLASS_FORM, "CUA3", true, "5", {}},
      {"Shared Field", "Owner", "*", NOTE_CLASS_FIELD, "", true, "5", {}},
      {"Image Resource", "img/logo.gif", "+i", NOTE_CLASS_FORM, "34CiQ", false, "5", {{"$ImageNames", "logo.gif"}}},
      {"File Resource",
       "styles\\site.CSS",
       "(+g=-/*",
       NOTE_CLASS_FORM,
       "D34C=Q",
       false,
       "6",
       {{"$FileNames", "site.CSS"}, {"$FlagsExt", "D"}, {"$MimeType", ""}}},
      {"File Resource",
       "page.html",
       "(+g=-/*",
       NOTE_CLASS_FORM,
       "345Cg>Q",
       false,
       "6",
       {{"$FileNames", "page.html"}, {"$MimeType", "text/html"}}},
      {"File Resource", "docs/", "(+g=-/*", NOTE_CLASS_FORM, "345CgQ", false, "6", {{"$FileNames", "docs/"}}},
      {"File Resource", "readme.TXT", "(+g=-/*", NOTE_CLASS_FORM, "345CgQ", false, "6", {{"$MimeType", "text/plain"}}},
  };
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(c.title);
    ASSERT_EQ(CreateDesignNote(session.get(), c.kind, nullptr, "access.nsf", c.title, c.pattern, nullptr, FALSE),
              NOERROR);
    // Found again where the lookups of its kind search.
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(OpenNoteInDB(session.get(), db, 0, c.title, c.pattern, nullptr, &note, 0, FALSE, nullptr), NOERROR);
    WORD noteClass = 0;
    NSFNoteGetInfo(note, _NOTE_CLASS, &noteClass);
    EXPECT_EQ(noteClass, c.noteClass);
    EXPECT_EQ(text(note, "$TITLE"), c.title);
    EXPECT_EQ(text(note, "$Flags"), c.flags);
    EXPECT_EQ(text(note, "$DesignerVersion"), c.designerVersion);
    for (const auto& [item, value] : c.texts) EXPECT_EQ(text(note, item), value) << item;

    BLOCKID value;
    WORD type = 0;
    DWORD length = 0;
    // The 5 is the length of the name "$Info". The status doubles as the presence test, since the
    // resource kinds are expected to have no such item.
    STATUS st = NSFItemInfo(note, "$Info", 5, nullptr, &type, &value, &length);
    EXPECT_EQ(st == NOERROR, c.info);
    if (st == NOERROR) {
      // The item value starts with a two-byte data type word, followed by a single CDDOCUMENT
      // record. That is why the offsets below add 2 to each record field.
      ASSERT_EQ(length, 2u + CDDOCUMENT_SIZE);
      // A BLOCKID is a pool handle plus an offset inside that pool. The pool is locked to get an
      // address, and it must be unlocked again before the note is closed.
      const BYTE* p = static_cast<const BYTE*>(OSLockObject(value.pool)) + value.block;
      EXPECT_EQ(type, TYPE_COMPOSITE);
      EXPECT_EQ(qxp::getU8(p, 2 + CD_SIGNATURE), 0x86);
      EXPECT_EQ(qxp::getU8(p, 2 + CD_BYTE_LENGTH), CDDOCUMENT_SIZE);
      EXPECT_EQ(qxp::getU16(p, 2 + CDDOCUMENT_PAPERCOLOR), 1);
      EXPECT_EQ(qxp::getU16(p, 2 + CDDOCUMENT_FORMFLAGS), 0x0080);
      EXPECT_EQ(qxp::getU16(p, 2 + CDDOCUMENT_PAPERCOLOREXT), 1);
      OSUnlockObject(value.pool);
    }
    NSFNoteClose(note);
  }
}

TEST_F(PlatformAccessTest, CreateDesignNoteReplacesOnlyWhenAsked) {
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(CreateDesignNote(session.get(), "Form", nullptr, "access.nsf", "Memo", "-U-W", "$Body", FALSE), NOERROR);
  ASSERT_EQ(OpenNoteInDB(session.get(), db, 0, "Memo", "-U-W", nullptr, &note, 0, FALSE, nullptr), NOERROR);
  // This saved value serves as a marker. If $Body is still there after another create call, the
  // note was left alone; if it has gone, the note was replaced.
  ASSERT_EQ(NSFItemSetText(note, "$Body", "old", MAXWORD), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NSFNoteClose(note);

  // An existing element is not an error when replacing is off: the status is NOERROR and only the
  // message says that nothing was created. Callers that need to know cannot go by the status.
  EXPECT_EQ(CreateDesignNote(session.get(), "Form", nullptr, "access.nsf", "Memo", "-U-W", "$Body", FALSE), NOERROR);
  EXPECT_STREQ(session->message1, "TARVO: Form 'Memo' already exists.");
  ASSERT_EQ(OpenNoteInDB(session.get(), db, 0, "Memo", "-U-W", nullptr, &note, 0, FALSE, nullptr), NOERROR);
  EXPECT_TRUE(NSFItemIsPresent(note, "$Body", 5));
  NSFNoteClose(note);

  EXPECT_EQ(CreateDesignNote(session.get(), "Form", nullptr, "access.nsf", "Memo", "-U-W", "$Body", TRUE), NOERROR);
  ASSERT_EQ(OpenNoteInDB(session.get(), db, 0, "Memo", "-U-W", nullptr, &note, 0, FALSE, nullptr), NOERROR);
  EXPECT_FALSE(NSFItemIsPresent(note, "$Body", 5));
  EXPECT_EQ(text(note, "$TITLE"), "Memo");
  NSFNoteClose(note);
  DWORD forms = 0;
  EXPECT_EQ(qxp::countNotes(db, NOTE_CLASS_FORM, &forms), NOERROR);
  // One form in total shows that the replacement took the old note's place and did not add a
  // second "Memo".
  EXPECT_EQ(forms, 1u);
}

TEST_F(PlatformAccessTest, CreateDesignNoteReturnsTheFailingStatus) {
  EXPECT_EQ(CreateDesignNote(session.get(), "Form", "", "missing.nsf", "Memo", "-U-W", nullptr, FALSE), ERR_NOEXIST);
  EXPECT_STREQ(session->message1, "TARVO: Database 'missing.nsf' on server '' could not be accessed.");
  // "Outline" is not a kind the helper can create. The database exists, yet the status is
  // ERR_NOEXIST, and the count below shows that no half-made note was saved.
  EXPECT_EQ(CreateDesignNote(session.get(), "Outline", nullptr, "access.nsf", "Nav", "-U-W", nullptr, FALSE),
            ERR_NOEXIST);
  DWORD notes = 0;
  EXPECT_EQ(qxp::countNotes(db, NOTE_CLASS_ALL, &notes), NOERROR);
  EXPECT_EQ(notes, 0u);
}

/* --- Computed values ---------------------------------------------------- */

class ComputedValueTest : public PlatformAccessTest {
 protected:
  void SetUp() override {
    PlatformAccessTest::SetUp();
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    TIME t{};
    t.year = 2024;
    t.month = 1;
    t.day = 2;
    t.hour = 10;
    // Returns TRUE on failure, hence ASSERT_FALSE. It converts the local fields into t.GM. Zone
    // and daylight saving stay 0 from the initializer, so 10:00 local is also 10:00 GMT, the hour
    // expected in the time cases.
    ASSERT_FALSE(TimeLocalToGM(&t));
    ASSERT_EQ(NSFItemSetTime(note, "When", &t.GM), NOERROR);
    ASSERT_EQ(NSFItemSetText(note, "Subject", "cd", MAXWORD), NOERROR);
  }
  void TearDown() override {
    // The note belongs to the database, so it is closed before the base class closes db.
    NSFNoteClose(note);
    PlatformAccessTest::TearDown();
  }
  NOTEHANDLE note = NULLHANDLE;
};

struct ValueCase {
  const char* formula;
  const char* before;
  BOOL append;
  WORD layout;
  // The type of the formula's result, not of the text produced from it: "3 : 4" reports a number
  // range although only "3" is written.
  WORD type;
  const char* text;
};

// Lists are treated differently by type. Text lists and time ranges are joined with semicolons,
// but a number range gives just its first value. With append set, "cd" after "ab" gives "abcd";
// without it the old content is replaced. Layouts 2 and 3 write the date with and without hyphens.
TEST_F(ComputedValueTest, EachResultTypeBecomesText) {
  const ValueCase cases[] = {
      {"\"cd\"", "ab", TRUE, 0, TYPE_TEXT, "abcd"},
      {"Subject", "ab", FALSE, 0, TYPE_TEXT, "cd"},
      {"0.5", "", FALSE, 0, TYPE_NUMBER, "0.5"},
      {"3 : 4", "x", FALSE, 0, TYPE_NUMBER_RANGE, "3"},
      {"\"a\" : \"b\" : \"c\"", "", FALSE, 0, TYPE_TEXT_LIST, "a;b;c"},
      {"When", "", FALSE, 3, TYPE_TIME, "20240102"},
      {"When : When", "", FALSE, 2, TYPE_TIME_RANGE, "2024-01-02;2024-01-02"},
      // No ISO layout of that number: the platform's own text.
      {"When", "", FALSE, 9, TYPE_TIME, "2024-01-02 10:00:00 +00:00"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.formula);
    char destination[64];
    strcpy(destination, c.before);
    WORD type = 0;
    EXPECT_EQ(CopyComputedValueToBuffer(session.get(), note, c.formula, 0, 0, &type, destination, sizeof destination,
                                        c.append, c.layout, FALSE),
              NOERROR);
    EXPECT_EQ(type, c.type);
    EXPECT_STREQ(destination, c.text);
  }
}

TEST_F(ComputedValueTest, FailuresReturnTheirStatus) {
  char destination[16] = "keep";
  // Evaluation, compile and start failures are reported, the text untouched.
  EXPECT_EQ(CopyComputedValueToBuffer(session.get(), note, "\"a\" + 1", 0, 0, nullptr, destination, sizeof destination,
                                      TRUE, 0, FALSE),
            ERR_FORMULA_TYPE);
  EXPECT_STREQ(destination, "keep");
  EXPECT_EQ(CopyComputedValueToBuffer(session.get(), note, "1 +", 0, 0, nullptr, destination, sizeof destination, TRUE,
                                      0, FALSE),
            ERR_FORMULA_SYNTAX);
  // The last argument says that the formula is already compiled. Plain text passed that way is
  // refused as damaged and is not compiled as a fallback.
  EXPECT_EQ(CopyComputedValueToBuffer(session.get(), note, "not compiled", 0, 0, nullptr, destination,
                                      sizeof destination, TRUE, 0, TRUE),
            ERR_FORMULA_DAMAGED);
  EXPECT_STREQ(destination, "keep");
  // Missing arguments.
  EXPECT_EQ(CopyComputedValueToBuffer(session.get(), NULLHANDLE, "1", 0, 0, nullptr, destination, 16, 0, 0, 0),
            ERR_NOT_FOUND);
  EXPECT_EQ(CopyComputedValueToBuffer(session.get(), note, nullptr, 0, 0, nullptr, destination, 16, 0, 0, 0),
            ERR_NOT_FOUND);
  // A capacity of 0 leaves no room even for the terminating NUL and is answered like a missing
  // argument, not with ERR_TOO_BIG.
  EXPECT_EQ(CopyComputedValueToBuffer(session.get(), note, "1", 0, 0, nullptr, destination, 0, 0, 0, 0), ERR_NOT_FOUND);
}

struct FitCase {
  const char* formula;
  const char* before;
  BOOL append;
  // Counts the terminating NUL, so "abcd" needs a capacity of 5.
  DWORD capacity;
  WORD layout;
  STATUS status;
  const char* text;
};

// Values are never cut short. Appending "cd" to "abc" needs 6 bytes of 5, so it fails and "abc"
// stays. Without append, "cdefg" also needs 6, but there the old text is lost and the buffer ends
// empty. "-1.5e+300" has 9 characters, so capacity 9 fails and 10 works.
TEST_F(ComputedValueTest, ValuesThatDoNotFitGive1033) {
  const FitCase cases[] = {
      {"\"cd\"", "ab", TRUE, 5, 0, NOERROR, "abcd"},
      {"\"cd\"", "abc", TRUE, 5, 0, ERR_TOO_BIG, "abc"},
      {"\"cdef\"", "ab", FALSE, 5, 0, NOERROR, "cdef"},
      {"\"cdefg\"", "ab", FALSE, 5, 0, ERR_TOO_BIG, ""},
      // The raw number fits, its text does not.
      {"-1.5e300", "", FALSE, 9, 0, ERR_TOO_BIG, ""},
      {"-1.5e300", "", FALSE, 10, 0, NOERROR, "-1.5e+300"},
      // A converted time is longer than its eight raw bytes.
      {"When", "", FALSE, 20, 0, ERR_TOO_BIG, ""},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.formula);
    // The real buffer is larger than any capacity passed below, so a helper that wrote too far
    // would spoil the compared text and not the stack.
    char destination[64];
    strcpy(destination, c.before);
    EXPECT_EQ(CopyComputedValueToBuffer(session.get(), note, c.formula, 0, 0, nullptr, destination, c.capacity,
                                        c.append, c.layout, FALSE),
              c.status);
    EXPECT_STREQ(destination, c.text);
  }
  // A destination without a NUL inside its capacity has no room to append to.
  char full[4] = {'a', 'b', 'c', 'd'};
  // The helper must stop looking for the end of the old text at the capacity. All four bytes are
  // compared afterwards to show that nothing was written.
  EXPECT_EQ(CopyComputedValueToBuffer(session.get(), note, "\"x\"", 0, 0, nullptr, full, sizeof full, TRUE, 0, FALSE),
            ERR_TOO_BIG);
  EXPECT_EQ(std::string(full, 4), "abcd");
}

TEST_F(ComputedValueTest, GivenComputationIsLeftRunning) {
  FORMULAHANDLE formula = NULLHANDLE;
  WORD length = 0;
  // 13 is the length of the formula text without its NUL.
  ASSERT_EQ(NSFFormulaCompile(nullptr, 0, "Subject + \"!\"", 13, &formula, &length, nullptr, nullptr, nullptr, nullptr,
                              nullptr),
            NOERROR);
  HCOMPUTE compute = NULLHANDLE;
  // The computation works on the locked formula memory, so the lock is held until after
  // NSFComputeStop.
  ASSERT_EQ(NSFComputeStart(0, OSLockObject(formula), &compute), NOERROR);
  char destination[16] = "";
  // The second round shows that the helper did not stop a computation it was given. Both results
  // are appended, which makes "cd!cd!", and the caller's own NSFComputeStop must still succeed.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(CopyComputedValueToBuffer(session.get(), note, nullptr, 0, compute, nullptr, destination,
                                        sizeof destination, TRUE, 0, FALSE),
              NOERROR);
  EXPECT_STREQ(destination, "cd!cd!");
  // Precompiled bytes are started as they are.
  EXPECT_EQ(CopyComputedValueToBuffer(session.get(), note, static_cast<const char*>(OSLockObject(formula)), 0, 0,
                                      nullptr, destination, sizeof destination, FALSE, 0, TRUE),
            NOERROR);
  EXPECT_STREQ(destination, "cd!");
  EXPECT_EQ(NSFComputeStop(compute), NOERROR);
  // Two unlocks for two locks: one taken for NSFComputeStart, one for passing the compiled bytes
  // directly. The memory is freed only after both.
  OSUnlockObject(formula);
  OSUnlockObject(formula);
  OSMemFree(formula);
}

/* --- Note links ----------------------------------------------------------- */

/* A $Links-style value of count links; link k carries k in its replica id. */
std::string linkList(DWORD first, WORD count) {
  // The value is a two-byte count followed by the links packed one after another. linkList(200, 3)
  // makes links with 200, 201 and 202 in their replica ids. Bytes not set here stay zero.
  std::string value(2 + ODS_NOTELINK_SIZE * count, '\0');
  qxp::putU16(value.data(), 0, count);
  for (WORD i = 0; i < count; ++i) {
    qxp::putU32(value.data(), 2 + ODS_NOTELINK_SIZE * i, first + i);
    qxp::putU32(value.data(), 2 + ODS_NOTELINK_SIZE * i + 24, 0xA0000000u + first + i);  // note UNID
  }
  return value;
}

void appendLinks(NOTEHANDLE note, const char* name, DWORD first, WORD count) {
  std::string value = linkList(first, count);
  // Appends without replacing, so two calls with the same name leave two items on the note. The
  // counting across items depends on this.
  EXPECT_EQ(NSFItemAppend(note, 0, name, static_cast<WORD>(strlen(name)), TYPE_NOTELINK_LIST, value.data(),
                          static_cast<DWORD>(value.size())),
            NOERROR);
}

struct LinkCase {
  WORD index;
  BOOL links;
  BOOL formLinks;
  STATUS status;
  DWORD replica;  // of the link found
  const char* message;
};

// The index runs from 0 through all items of one name. The first $Links item holds links 0 to 3,
// so index 5 is entry 1 of the second item, replica 201. Index 7 is past the seven $Links entries
// and fails even with form links allowed: $FormLinks does not continue the count.
TEST_F(PlatformAccessTest, NoteLinksAreCountedAcrossItems) {
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
  appendLinks(note, "$Links", 100, 4);
  appendLinks(note, "$Links", 200, 3);
  appendLinks(note, "$FormLinks", 300, 2);
  const LinkCase cases[] = {
      {0, TRUE, FALSE, NOERROR, 100, ""},
      {5, TRUE, FALSE, NOERROR, 201, ""},  // the second item's second link
      {6, TRUE, TRUE, NOERROR, 202, ""},
      {7, TRUE, TRUE, ERR_GENERAL, 0, "TARVO: Broken $Links reference"},
      {1, FALSE, TRUE, NOERROR, 301, ""},
      {2, FALSE, TRUE, ERR_GENERAL, 0, "TARVO: Broken $Links reference"},
      {0, FALSE, FALSE, ERR_GENERAL, 0, "TARVO: Inaccessible $Links reference"},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.index);
    // Cleared for each case, so the expected replica 0 shows that a failing call leaves the link
    // as it was.
    NOTELINK link{};
    EXPECT_EQ(GetNotelinkUsingLinkID(note, &link, c.index, c.links, c.formLinks), c.status);
    EXPECT_EQ(link.File.Innards[0], c.replica);
    if (c.status == NOERROR) {
      EXPECT_EQ(link.Note.File.Innards[0], 0xA0000000u + c.replica);
    }
  }
  NSFNoteClose(note);
}

// $FormLinks is used when the note has no $Links at all. Having neither item gives
// ERR_ITEM_NOT_FOUND, while an index past the end of an existing list gives ERR_GENERAL.
TEST_F(PlatformAccessTest, FormLinksStandInForMissingLinks) {
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
  NOTELINK link{};
  EXPECT_EQ(GetNotelinkUsingLinkID(note, &link, 0, TRUE, FALSE), ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(GetNotelinkUsingLinkID(note, &link, 0, TRUE, TRUE), ERR_ITEM_NOT_FOUND);
  appendLinks(note, "$FormLinks", 300, 2);
  EXPECT_EQ(GetNotelinkUsingLinkID(note, &link, 1, TRUE, TRUE), NOERROR);
  EXPECT_EQ(link.File.Innards[0], 301u);
  // A list whose count claims more links than its bytes hold yields only those.
  std::string cut = linkList(400, 2);
  // The count now claims 9 links, but the bytes hold 2. Index 1 still works, and index 2 must fail
  // without reading beyond the value.
  qxp::putU16(cut.data(), 0, 9);
  ASSERT_EQ(NSFItemAppend(note, 0, "$Links", 6, TYPE_NOTELINK_LIST, cut.data(), static_cast<DWORD>(cut.size())),
            NOERROR);
  EXPECT_EQ(GetNotelinkUsingLinkID(note, &link, 1, TRUE, FALSE), NOERROR);
  EXPECT_EQ(link.File.Innards[0], 401u);
  EXPECT_EQ(GetNotelinkUsingLinkID(note, &link, 2, TRUE, FALSE), ERR_GENERAL);
  NSFNoteClose(note);
}

/* --- Stored forms ----------------------------------------------------------- */

TEST_F(PlatformAccessTest, UnstoreFormRemovesTheStoredFormAndItsFields) {
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
  // Each field stands for one rule. "Custom" is listed in $Fields and has a "$Custom_O" item, so
  // both go. "Subject" is listed too but is a mail field, and "Plain" is in no list.
  for (const char* name : {"Subject", "Custom", "$Custom_O", "Sub1", "Sub2", "Sub3", "Plain"})
    ASSERT_EQ(NSFItemSetText(note, name, "v", MAXWORD), NOERROR);
  for (const char* field : {"Subject", "Custom"}) NSFItemAppendTextList(note, "$Fields", field, strlen(field), TRUE);
  // No stored subform field has a "$name_O" item; all of them go.
  for (const char* field : {"Sub1", "Sub2"})
    NSFItemAppendTextList(note, "$Fields_StoredSubform1", field, strlen(field), TRUE);
  NSFItemAppendTextList(note, "$Fields_StoredSubform2", "Sub3", 4, TRUE);
  // Subform 3 is left out on purpose. Stored subforms are removed by rising number until one is
  // missing, so the body of number 4 has to survive.
  for (const char* name : {"$Body", "$Body_StoredSubform1", "$Body_StoredSubform2", "$Body_StoredSubform4",
                           "$Body_StoredForm", "$StoredFormCRC", "$Info", "$Info_StoredForm", "$Info_StoredSubform1",
                           "$HTMLCode_StoredSubform1", "$TITLE", "$Flags", "$$ScriptName", "$ACTIONS"})
    ASSERT_EQ(NSFItemSetText(note, name, "x", MAXWORD), NOERROR);

  // The options are one string of blank-separated settings, and the final TRUE asks for mail
  // fields to be kept. The note has no Form item before the call, and Form=Memo supplies one.
  EXPECT_EQ(UnstoreFormInternal(session.get(), note, "RemoveFields=Yes Form=Memo", TRUE), NOERROR);
  for (const char* gone :
       {"Custom", "$Custom_O", "Sub1", "Sub2", "Sub3", "$Body", "$Body_StoredSubform1", "$Body_StoredSubform2",
        "$Body_StoredForm", "$StoredFormCRC", "$Info", "$Info_StoredForm", "$Info_StoredSubform1",
        "$HTMLCode_StoredSubform1", "$TITLE", "$Flags", "$$ScriptName", "$ACTIONS", "$Fields"})
    EXPECT_FALSE(NSFItemIsPresent(note, gone, static_cast<WORD>(strlen(gone)))) << gone;
  // Kept: a mail field, a field not listed, and a subform body after a gap.
  for (const char* kept : {"Subject", "Plain", "$Body_StoredSubform4"})
    EXPECT_TRUE(NSFItemIsPresent(note, kept, static_cast<WORD>(strlen(kept)))) << kept;
  EXPECT_EQ(text(note, "Form"), "Memo");
  NSFNoteClose(note);
}

TEST_F(PlatformAccessTest, UnstoreFormKeepsFieldsAndFormUnlessAsked) {
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
  // The note already names a form, and the Form=Memo option below must not overwrite it.
  ASSERT_EQ(NSFItemSetText(note, "Form", "Reply", MAXWORD), NOERROR);
  ASSERT_EQ(NSFItemSetText(note, "Subject", "v", MAXWORD), NOERROR);
  NSFItemAppendTextList(note, "$Fields", "Subject", 7, TRUE);
  EXPECT_EQ(UnstoreFormInternal(session.get(), note, "Form=Memo", FALSE), NOERROR);
  EXPECT_TRUE(NSFItemIsPresent(note, "Subject", 7));
  EXPECT_EQ(text(note, "Form"), "Reply");
  NSFItemAppendTextList(note, "$Fields", "Subject", 7, TRUE);  // the first call removed the list
  EXPECT_EQ(UnstoreFormInternal(session.get(), note, "RemoveFields=Yes", FALSE), NOERROR);
  EXPECT_FALSE(NSFItemIsPresent(note, "Subject", 7));  // not kept without the mail-field flag
  NSFNoteClose(note);
}

/* --- Databases by replica id ------------------------------------------------ */

TEST_F(PlatformAccessTest, FindFilepathFromReplica) {
  DBHANDLE other = NULLHANDLE;
  NSFDbDelete("sub/replica.nsf");
  ASSERT_EQ(qxp::createDatabase("sub/replica.nsf", "Replica", &other), NOERROR);
  DBREPLICAINFO info;
  ASSERT_EQ(NSFDbReplicaInfoGet(other, &info), NOERROR);
  // A fixed replica id makes the search predictable. The database is closed before the search, so
  // it has to be found on disk and not through an open handle.
  info.ID.Innards[0] = 0x11223344;
  info.ID.Innards[1] = 0xAABBCCDD;
  ASSERT_EQ(NSFDbReplicaInfoSet(other, &info), NOERROR);
  NSFDbClose(other);

  char path[QX_REPLICA_PATH_SIZE];
  EXPECT_EQ(FindFilepathFromReplica(session.get(), info.ID, path), NOERROR);
  EXPECT_STREQ(path, "sub/replica.nsf");

  // With no match the helper still fills the path, with a name made from the id: two underscores,
  // then the second half and the first half as eight hex digits each. Here 0xABCDEF and 1 give
  // 00ABCDEF and 00000001.
  TIMEDATE unknown{{0x1, 0xABCDEF}};
  EXPECT_EQ(FindFilepathFromReplica(session.get(), unknown, path), ERR_NOEXIST);
  EXPECT_STREQ(path, "__00ABCDEF00000001.nsf");
  EXPECT_EQ(FindFilepathFromReplica(nullptr, unknown, path), ERR_GENERAL);
}

/* --- Probes ----------------------------------------------------------------- */

TEST_F(PlatformAccessTest, ItemTypeProbesWalkEveryItem) {
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
  const NUMBER n = 4;
  ASSERT_EQ(NSFItemSetText(note, "Subject", "s", MAXWORD), NOERROR);
  ASSERT_EQ(NSFItemSetText(note, "From", "f", MAXWORD), NOERROR);
  ASSERT_EQ(NSFItemSetNumber(note, "Size", &n), NOERROR);
  EXPECT_EQ(IncludesFieldOfType(note, TYPE_TEXT), 1);
  EXPECT_EQ(IncludesFieldOfType(note, TYPE_NUMBER), 1);  // the last item
  EXPECT_EQ(IncludesFieldOfType(note, TYPE_MIME_PART), 0);
  EXPECT_EQ(IncludesFieldOfType(NULLHANDLE, TYPE_TEXT), 0);
  // The item was stored as "Size", so item names are matched without regard to case. A missing
  // item gives 0 and no error.
  EXPECT_EQ(GetFieldDatatype(note, "size"), TYPE_NUMBER);
  EXPECT_EQ(GetFieldDatatype(note, "Missing"), 0);
  NSFNoteClose(note);
}

TEST(PlatformAccessProbes, IsAllHex) {
  struct Case {
    const char* text;
    // 0 means the whole string; otherwise at most this many characters are checked. "12g" passes
    // with 2 and fails with 3, and "1f" with 10 passes because the check ends at the NUL.
    DWORD length;
    int result;
  } cases[] = {
      {"0a1F", 0, 1}, {"0x1", 0, 0}, {"", 0, 1},    {"abcdefABCDEF0123456789", 0, 1},
      {"12g", 2, 1},  {"12g", 3, 0}, {"1f", 10, 1}, {nullptr, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IsAllHex(c.text, c.length), c.result) << (c.text ? c.text : "(null)");
}

TEST(PlatformAccessProbes, LoadModuleForLibraryChecksItsArguments) {
  // Starts nonzero so that the NULLHANDLE check after the failed load proves the helper cleared
  // it.
  DHANDLE module = 9;
  EXPECT_EQ(LoadModuleForLibrary("", &module), ERR_NOT_FOUND);
  EXPECT_EQ(LoadModuleForLibrary("libx.so", nullptr), ERR_NOT_FOUND);
  EXPECT_EQ(LoadModuleForLibrary("libqx-no-such-filter.so", &module), ERR_NOEXIST);
  EXPECT_EQ(module, NULLHANDLE);
  // A library the dynamic loader can find loads and can be freed once.
  ASSERT_EQ(LoadModuleForLibrary("libz.so.1", &module), NOERROR);
  EXPECT_NE(module, NULLHANDLE);
  EXPECT_EQ(OSFreeLibrary(module), NOERROR);
  // The handle is dead after the first free, and a second free must be reported as a bad handle.
  EXPECT_EQ(OSFreeLibrary(module), ERR_BAD_HANDLE);
}

/* --- Sort comparators ------------------------------------------------------- */

struct SortCase {
  int (*compare)(const void*, const void*);
  DWORD flags;
  std::vector<DWORD> order;  // first records after the sort
};

// Takes the rows by value, so each case sorts the same unsorted input. The flags go through a
// global because qsort comparators get no extra argument; the caller resets it.
std::vector<DWORD> sorted(std::vector<sortitem_info> rows, const SortCase& c) {
  global_IntlFlags = c.flags;
  qsort(rows.data(), rows.size(), sizeof(sortitem_info), c.compare);
  std::vector<DWORD> order;
  for (const sortitem_info& r : rows) order.push_back(r.first_record);
  return order;
}

// The record number fills the first two members alike. The key is passed as a pointer, so it has
// to outlive the row; the tests use string literals.
sortitem_info sortRow(DWORD first, const char* key, DWORD pinned = 0) {
  return sortitem_info{first, first, key, static_cast<WORD>(strlen(key)), pinned};
}

// qsort promises no order for equal elements, so the comparators must settle ties themselves.
// "Apple" (2) and "apple" (4) are equal without case and stay in record order, even in the
// descending sort. The pinned rows 3 and 5 also keep their ascending order there. With case
// sensitivity "apple" comes before "Apple".
TEST(SortComparators, PinnedRowsFirstThenKeysThenRecordOrder) {
  const std::vector<sortitem_info> texts = {sortRow(1, "pear"), sortRow(2, "Apple"), sortRow(3, "title", 1),
                                            sortRow(4, "apple"), sortRow(5, "zeta", 1)};
  const SortCase textCases[] = {
      {cmpsort, 0, {3, 5, 2, 4, 1}},
      {cmpsortr, 0, {3, 5, 1, 2, 4}},
      {cmpsort, INTL_CASE_SENSITIVE, {3, 5, 4, 2, 1}},
  };
  for (const SortCase& c : textCases) EXPECT_EQ(sorted(texts, c), c.order);

  // Keys are read as numbers; a key that is no number counts as 0.
  const std::vector<sortitem_info> numbers = {sortRow(1, "10"), sortRow(2, "9.0"), sortRow(3, "x"), sortRow(4, "9"),
                                              sortRow(5, "2", 1)};
  // "x" counts as 0 and sorts below 9, while "9.0" (2) and "9" (4) tie and fall back to record
  // order. With QX_SORT_NUMBERS_AS_TEXT the order is still numeric, since "10" stays last, but the
  // tie is now settled by text, which puts "9" before "9.0".
  const SortCase numberCases[] = {
      {cmpsortn, 0, {5, 3, 2, 4, 1}},
      {cmpsortnr, 0, {5, 1, 2, 4, 3}},
      {cmpsortn, QX_SORT_NUMBERS_AS_TEXT, {5, 3, 4, 2, 1}},
  };
  for (const SortCase& c : numberCases) EXPECT_EQ(sorted(numbers, c), c.order);
  global_IntlFlags = 0;
}

}  // namespace

}  // namespace session_platform_access_test
