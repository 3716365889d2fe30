/*
 * Journaling by the monitor: a released message gets its journal memo in
 * the mail box and is marked done; the memo itself is never released,
 * converted or journaled again.
 */
#include "mail/hold.h"
#include "platform/standin/nsfsearch.h"
#include "task/task.h"
#include "task/task_fixture.h"

namespace qxtasktest {
namespace task_journal_task_test {
namespace {

std::vector<NOTEID> documents(DBHANDLE db) {
  std::vector<NOTEID> ids;
  NSFSearch(
      db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
      [](void* param, SEARCH_MATCH* match, ITEM_TABLE*) -> STATUS {
        static_cast<std::vector<NOTEID>*>(param)->push_back(match->ID.NoteID);
        return NOERROR;
      },
      &ids, nullptr);
  return ids;
}

class JournalTaskTest : public TaskFixture {};

TEST_F(JournalTaskTest, AReleasedMessageIsJournaledAndMarkedDone) {
  taskIni({"QUILJournaling=1", "QUILJournalingOverride=1", "QUILMarkJournalComplete=1",
           "QUILJournalingRecipient=journal@acme.example"});
  task.mailbox_count = 0;
  const NOTEID id = addMemo(box, "Journal me");
  qxtest::LogCapture log;
  run_job(&task, "");
  const Stored s = look(box, id);
  EXPECT_EQ(s.journalStatus, "done");
  EXPECT_EQ(s.journalResponsibility, "0");
  EXPECT_FALSE(s.savedItems);

  const std::vector<NOTEID> ids = documents(box);
  ASSERT_EQ(ids.size(), 2u);
  const NOTEID memo = ids[0] == id ? ids[1] : ids[0];
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NSFNoteOpenExt(box, memo, OPEN_RAW_MIME, &note), NOERROR);
  EXPECT_EQ(text(note, "Recipients"), "journal@acme.example");
  EXPECT_EQ(text(note, "$QUILOverride"), "Yes");
  EXPECT_EQ(bodyType(note), TYPE_MIME_PART);
  NSFNoteClose(note);

  // A second cycle leaves both alone.
  run_job(&task, "");
  EXPECT_EQ(look(box, id).journalStatus, "done");
  const std::vector<NOTEID> again = documents(box);
  EXPECT_EQ(again.size(), 2u);
}

}  // namespace
}  // namespace task_journal_task_test
}  // namespace qxtasktest
