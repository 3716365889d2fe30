/*
 * Tests of the session services that reach into a database: the default
 * form of a database and cache segments written as note items.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/lsxsessi.h"
#include "engine/session/name_tables.h"
#include "platform/standin/nsf.h"
#include "support/test_env.h"

namespace session_storage_test {

namespace {

// Gives each test a newly created, empty forms.nsf, open in db. A test that needs a form saves one
// itself, so the failure test can count on there being none.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    // Removes what an earlier test left. The status is ignored because the file need not exist.
    NSFDbDelete("forms.nsf");
    ASSERT_EQ(qxp::createDatabase("forms.nsf", "Forms", &db), NOERROR);
  }
  void TearDown() override {
    if (db != NULLHANDLE) NSFDbClose(db);
  }

  // Writes a form note titled as given and returns its note ID, which is read after the update
  // because saving assigns it.
  NOTEID saveForm(const char* title) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
    WORD formClass = NOTE_CLASS_FORM;
    NSFNoteSetInfo(note, _NOTE_CLASS, &formClass);
    // MAXWORD makes the call measure the NUL-terminated title itself.
    EXPECT_EQ(NSFItemSetText(note, "$TITLE", title, MAXWORD), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
  }

  DBHANDLE db = NULLHANDLE;
};

TEST_F(StorageTest, DefaultFormNameIsTheFirstValueOfItsTitle) {
  saveForm("Memo,Message");
  char form[QX_FORM_NAME_SIZE] = "stale";
  EXPECT_EQ(GetDefaultFormName(db, form), NOERROR);
  EXPECT_STREQ(form, "Memo");
  // Overwrites the first answer, so the next comparison can pass only if the call by path writes
  // "Memo" and its NUL.
  std::fill(form, form + sizeof form, 'x');
  EXPECT_EQ(GetDefaultFormNameByPath(nullptr, "forms.nsf", form), NOERROR);
  EXPECT_STREQ(form, "Memo");
  EXPECT_EQ(GetDefaultFormNameByPath("", "forms.nsf", form), NOERROR);
}

TEST_F(StorageTest, DefaultFormFailuresCarryThePlatformStatus) {
  char form[QX_FORM_NAME_SIZE] = "stale";
  EXPECT_EQ(GetDefaultFormName(db, form), ERR_NOEXIST);  // the database has no form
  EXPECT_STREQ(form, "");
  EXPECT_EQ(GetDefaultFormNameByPath(nullptr, "missing.nsf", form), ERR_NOEXIST);
}

TEST_F(StorageTest, EachCacheSegmentBecomesOneTextItem) {
  auto session = std::make_unique<LSXLsiSession>();
  std::string text(100000, 'q');
  session->CopyToCachedStuff((DWORD)text.size(), "Journal", text.data(), 0);
  // A second cache name whose three bytes must not reach the item written for "Journal".
  session->CopyToCachedStuff(3, "Other", "abc", 0);

  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
  EXPECT_EQ(session->CopyFromCachedStuffToField(note, "Journal", "Header"), 100000u);

  std::vector<DWORD> lengths;
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  // Both segments are items of one name, so the walk continues from the last item found; 6 is the
  // length of "Header".
  for (STATUS st = NSFItemInfo(note, "Header", 6, &item, &type, &value, &length); st == NOERROR;
       st = NSFItemInfoNext(note, item, "Header", 6, &item, &type, &value, &length)) {
    EXPECT_EQ(type, TYPE_TEXT);
    lengths.push_back(length - 2);  // the type word counts in the value length
  }
  // The lengths add up to the 100000 bytes cached: a full first segment, then the remainder.
  EXPECT_EQ(lengths, (std::vector<DWORD>{65406, 34594}));
  EXPECT_EQ(session->CopyFromCachedStuffToField(NULLHANDLE, "Journal", "Header"), 0u);
  NSFNoteClose(note);
}

}  // namespace

}  // namespace session_storage_test
