/*
 * Link settings from a settings database's "Configuration" view.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mail/message_context.h"
#include "mail/preload.h"
#include "mail/startup.h"
#include "platform/standin/nif.h"
#include "platform/standin/nsf.h"
#include "platform/standin/viewformat.h"
#include "support/test_env.h"

namespace mail_config_database_test {

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

// Writes settings documents into a fresh Notes database, has update_context_from_config_database
// read them through the "Configuration" view, and checks which values reach the preload record.
// The record starts from notes.ini values, so a test can tell a value that was kept from one a
// document replaced. The view has to exist before a successful read, and the documents' order
// strings decide which of them is read last.
class ConfigDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These are the values to fall back on: a test that ends with doclink_type 4 or use_dead_msgs
    // 1 shows that no document changed them. They must be written before InitializePreloadContext
    // fills the record.
    qxtest::writeNotesIni({"QUILUseDeadMsgs=1", "QUILDocLinkType=4"});
    InitializePreloadContext(record.get(), 0);
    // The clearing has to come before the next line, since it would wipe the preload pointer
    // through which the settings reach the record.
    memset(context.get(), 0, sizeof(MessageContext));
    context->preload = record.get();
    path = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".nsf";
    // An earlier run leaves its file behind, as TearDown only closes the handle. The result is
    // ignored because the file is usually absent.
    NSFDbDelete(path.c_str());
    ASSERT_EQ(qxp::createDatabase(path.c_str(), "settings", &db), NOERROR);
  }
  void TearDown() override { NSFDbClose(db); }

  void addView() { ASSERT_EQ(qxp::createView(db, "Configuration", nullptr, "Order", nullptr), NOERROR); }

  // The order string is compared as text, so "10" would come before "2". A failed assertion leaves
  // only this helper, and the test itself goes on.
  void addDocument(const std::string& order, const Items& items) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    NSFItemSetText(note, "Order", order.data(), static_cast<WORD>(order.size()));
    for (const auto& [name, value] : items)
      NSFItemSetText(note, name.c_str(), value.data(), static_cast<WORD>(value.size()));
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
  }

  STATUS apply() { return update_context_from_config_database(path.c_str(), context.get()); }

  std::unique_ptr<PreloadContext> record = std::make_unique<PreloadContext>();
  std::unique_ptr<MessageContext> context = std::make_unique<MessageContext>();
  std::string path;
  DBHANDLE db = NULLHANDLE;
};

// The second document replaces type 2 with 16 and limit 40 with 7. The third would give 32, but
// its form is "database setup", so 16 stays. Items the second document lacks fall back to 0
// instead of keeping the first one's 1 and 3.
TEST_F(ConfigDatabaseTest, LaterDocumentsOverwriteEarlierOnesAndSetupDocumentsArePassedOver) {
  addView();
  addDocument("1", {{"Form", "Settings"},
                    {"QUILDocLinkType", "2"},
                    {"QUILDocLinkPreserve", "1"},
                    {"QUILExcludedDocLinkPreserve", "1"},
                    {"QUILSkipNoLinksItem", "1"},
                    {"QUILPrependDocLink", "3"},
                    {"QUILDocLinkLimit", "40"}});
  addDocument("2", {{"Form", "Settings"}, {"QUILDocLinkType", "16"}, {"QUILDocLinkLimit", "7"}});
  addDocument("3", {{"Form", "database setup"}, {"QUILDocLinkType", "32"}});
  EXPECT_EQ(apply(), NOERROR);
  EXPECT_EQ(record->doclink_type, 16);
  EXPECT_EQ(record->doclink_limit, 7);
  EXPECT_EQ(record->doclink_preserve, 0);  // the later document has none
  EXPECT_EQ(record->prepend_doclink, 0);
}

// Unlike the other settings, a missing QUILUseDeadMsgs item does not reset the value: the first
// reading keeps 1, and only the "0" of the second document changes it.
TEST_F(ConfigDatabaseTest, DeadMessagesFollowTheirOwnItemOnlyWhereADocumentHasIt) {
  addView();
  addDocument("1", {{"Form", "Settings"}, {"QUILDocLinkType", "2"}, {"QUILSkipNoLinksItem", "0"}});
  EXPECT_EQ(apply(), NOERROR);
  EXPECT_EQ(record->use_dead_msgs, 1);  // the notes.ini value stays
  addDocument("2", {{"Form", "Settings"}, {"QUILDocLinkType", "2"}, {"QUILUseDeadMsgs", "0"}});
  EXPECT_EQ(apply(), NOERROR);
  EXPECT_EQ(record->use_dead_msgs, 0);
}

// The second document has no link type, so its limit of 9 is not taken, and the third document's
// 64 is never reached. What the first document set, 2 and 5, remains.
TEST_F(ConfigDatabaseTest, ADocumentWithoutALinkTypeEndsTheReadingAndKeepsTheType) {
  addView();
  addDocument("1", {{"Form", "Settings"}, {"QUILDocLinkType", "2"}, {"QUILDocLinkLimit", "5"}});
  addDocument("2", {{"Form", "Settings"}, {"QUILDocLinkLimit", "9"}});
  addDocument("3", {{"Form", "Settings"}, {"QUILDocLinkType", "64"}});
  EXPECT_EQ(apply(), NOERROR);
  EXPECT_EQ(record->doclink_type, 2);
  EXPECT_EQ(record->doclink_limit, 5);
}

// The order strings run from "b" to "m", single letters that sort as the loop counts. Limit 12
// therefore shows that the last document was reached, although a read is capped at 5.
TEST_F(ConfigDatabaseTest, ManyDocumentsAreReadInSeveralBatches) {
  addView();
  for (int i = 1; i <= 12; ++i)
    addDocument(std::string(1, static_cast<char>('a' + i)),
                {{"Form", "Settings"}, {"QUILDocLinkType", "2"}, {"QUILDocLinkLimit", std::to_string(i)}});
  qxp::setViewReadCap(5);
  EXPECT_EQ(apply(), NOERROR);
  // The cap outlives this test's fixture, so it is lifted before the result is checked.
  qxp::setViewReadCap(0);
  EXPECT_EQ(record->doclink_limit, 12);
}

TEST_F(ConfigDatabaseTest, TheServerTaskTakesOnlyAViewOfTheUsualDesignFlags) {
  NOTEID view = 0;
  ASSERT_EQ(qxp::createView(db, "Configuration", nullptr, "Order", &view), NOERROR);
  addDocument("1", {{"Form", "Settings"}, {"QUILDocLinkType", "2"}});
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NSFNoteOpen(db, view, 0, &note), NOERROR);
  NSFItemSetText(note, "$Flags", "n", 1);  // a view the task passes over
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NSFNoteClose(note);

  char saved[sizeof stored_quilclient];
  memcpy(saved, stored_quilclient, sizeof saved);
  // The client name is what makes the code act as the server task. It is global to the process,
  // hence the copy taken before and put back after.
  strcpy(stored_quilclient, "AddIn");
  // A view that is passed over gives the same status as a missing one, and the record keeps its
  // notes.ini type.
  EXPECT_EQ(apply(), ERR_NOT_FOUND);
  EXPECT_EQ(record->doclink_type, 4);
  memcpy(stored_quilclient, saved, sizeof saved);
  EXPECT_EQ(apply(), NOERROR);  // the library takes any view of the name
  EXPECT_EQ(record->doclink_type, 2);
}

// A missing database or view is an error status, while a view without documents is only logged:
// the call returns NOERROR and leaves type 4 in place.
TEST_F(ConfigDatabaseTest, MissingDatabaseViewOrDocumentsAreReported) {
  qxtest::LogCapture log;
  EXPECT_NE(update_context_from_config_database("no-such-settings.nsf", context.get()), NOERROR);
  EXPECT_TRUE(log.contains("Quillonex: Configuration database 'no-such-settings.nsf' not found or inaccessible"));

  EXPECT_EQ(apply(), ERR_NOT_FOUND);  // no view

  addView();
  EXPECT_EQ(apply(), NOERROR);
  EXPECT_TRUE(log.contains("Quillonex: Configuration database empty"));
  EXPECT_EQ(record->doclink_type, 4);
}

}  // namespace

}  // namespace mail_config_database_test
