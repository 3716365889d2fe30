/*
 * Release of held mail: which notes count as held for the task, what the
 * release gives back, and a release whose writes fail.
 */
#include "mail/handler_fixture.h"
#include "mail/hold.h"
#include "platform/standin/nsfitem.h"
#include "task/task.h"

namespace qxhandlertest {
namespace task_release_test {
namespace {

// Each test builds by hand the items a hold leaves on a memo, runs the release on it and looks at
// the items afterwards, so cases that a real hold would not produce can be tried too.
class ReleaseTest : public MailFixture {
 protected:
  /* A memo with the given text items, as a hold (or someone else) left it. */
  NOTEHANDLE held(const std::vector<std::pair<std::string, std::string>>& items) {
    NOTEHANDLE note = memo("Quarterly report", {kLatinText}, items);
    return note;
  }
  // Fills a new context for each call, so nothing carries over from an earlier release. The result
  // is 1 when the note was released and 0 when it was not.
  int release(NOTEHANDLE note) {
    MessageContext context;
    char properties[QX_PROPERTY_BUFFER_SIZE] = {};
    fillContext(&context, note, properties);
    return check_routing_state(&context, note);
  }
};

// An empty saved value is still a value: the routing items must exist afterwards with empty text,
// which is why presence and text are checked separately. The old DeadFailureReason goes, since the
// saved state is not DEAD.
TEST_F(ReleaseTest, EmptySavedItemsGiveEmptyRoutingItemsBack) {
  NOTEHANDLE note = held({{"RoutingState", "HOLD"},
                          {"FailureReason", QX_HELD_TEXT},
                          {"DeadFailureReason", "old"},
                          {"QUILRoutingState", ""},
                          {"QUILFailureReason", ""}});
  ASSERT_EQ(release(note), 1);
  EXPECT_TRUE(has(note, "RoutingState"));
  EXPECT_EQ(text(note, "RoutingState"), "");
  EXPECT_TRUE(has(note, "FailureReason"));
  EXPECT_EQ(text(note, "FailureReason"), "");
  EXPECT_FALSE(has(note, "DeadFailureReason"));
  EXPECT_FALSE(has(note, "QUILRoutingState"));
  EXPECT_FALSE(has(note, "QUILFailureReason"));
}

// With DEAD as the saved state, the saved failure text goes into two items: FailureReason, and
// DeadFailureReason, which this note did not have before.
TEST_F(ReleaseTest, ADeadMessageIsGivenBackDeadWithItsFailureText) {
  NOTEHANDLE note = held({{"RoutingState", "DEAD"},
                          {"FailureReason", QX_HELD_TEXT},
                          {"QUILRoutingState", "DEAD"},
                          {"QUILFailureReason", "No route to host"}});
  ASSERT_EQ(release(note), 1);
  EXPECT_EQ(text(note, "RoutingState"), "DEAD");
  EXPECT_EQ(text(note, "FailureReason"), "No route to host");
  EXPECT_EQ(text(note, "DeadFailureReason"), "No route to host");
}

TEST_F(ReleaseTest, ConflictMethodOneRemovesTheRoutingItems) {
  // With this setting the release drops the saved values instead of restoring them: neither DEAD
  // nor "saved" comes back, and all five items are gone.
  writeIni({"QUILConflictMethod=1"});
  NOTEHANDLE note = held({{"RoutingState", "HOLD"},
                          {"FailureReason", QX_HELD_TEXT},
                          {"DeadFailureReason", QX_HELD_TEXT},
                          {"QUILRoutingState", "DEAD"},
                          {"QUILFailureReason", "saved"}});
  ASSERT_EQ(release(note), 1);
  for (const char* item : {"RoutingState", "FailureReason", "DeadFailureReason", "QUILRoutingState",
                           "QUILFailureReason"})
    EXPECT_FALSE(has(note, item)) << item;
}

// Each case breaks one of the conditions and keeps the note from being released. In "no saved
// state" QUILFailureReason alone is not enough: QUILRoutingState has to be there, even if empty.
TEST_F(ReleaseTest, OnlyTheExactHeldTextWithSavedItemsAndNoJournalStatusIsReleased) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> items;
  };
  const std::string upper = "QUILLONEX PLENIMAR - HELD FOR PROCESSING";
  const Case cases[] = {
      {"other case", {{"FailureReason", upper}, {"QUILRoutingState", ""}}},
      {"more text", {{"FailureReason", std::string(QX_HELD_TEXT) + " again"}, {"QUILRoutingState", ""}}},
      {"no saved state", {{"FailureReason", QX_HELD_TEXT}, {"QUILFailureReason", ""}}},
      {"journal status", {{"FailureReason", QX_HELD_TEXT}, {"QUILRoutingState", ""}, {"$QUILJournalStatus", "done"}}},
      {"empty reason", {{"FailureReason", ""}, {"QUILRoutingState", ""}}},
      {"no reason", {{"QUILRoutingState", ""}}},
  };
  for (const Case& c : cases) {
    NOTEHANDLE note = held(c.items);
    EXPECT_EQ(release(note), 0) << c.what;
    // A refused note must keep the text of every item it was given, so a release that changed
    // something before refusing would show here.
    for (const auto& [name, value] : c.items) EXPECT_EQ(text(note, name.c_str()), value) << c.what << " " << name;
  }
}

TEST_F(ReleaseTest, AFailedRestoreKeepsTheSavedItemsSoTheNoteStaysHeld) {
  for (const char* failing : {"RoutingState", "FailureReason", "DeadFailureReason"}) {
    // The saved state is DEAD so that the release also writes DeadFailureReason; with another
    // state the third failure might never be reached.
    NOTEHANDLE note = held({{"RoutingState", "DEAD"},
                            {"FailureReason", QX_HELD_TEXT},
                            {"QUILRoutingState", "DEAD"},
                            {"QUILFailureReason", "saved"}});
    // Made anew in each round, so the message found below belongs to this failing item.
    qxtest::LogCapture log;
    // Armed after the note is built, because building it writes items of the same names and could
    // use up the failure.
    qxp::failNextItemWrite(failing, ERR_IO);
    EXPECT_EQ(release(note), 0) << failing;
    // Disarms a failure that was not used, so that it cannot hit the next round's memo.
    qxp::failNextItemWrite("", NOERROR);
    EXPECT_TRUE(has(note, "QUILRoutingState")) << failing;
    EXPECT_EQ(text(note, "QUILFailureReason"), "saved") << failing;
    EXPECT_TRUE(log.contains(std::string("writing ") + failing + " failed; it stays held")) << failing;
  }
}

}  // namespace
}  // namespace task_release_test
}  // namespace qxhandlertest
