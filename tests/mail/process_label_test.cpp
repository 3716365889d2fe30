/*
 * The process label of an event.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mail/message_context.h"
#include "platform/standin/em.h"

namespace mail_process_label_test {

namespace {

// Checks the text of an event's process label: the process class, then a colon and an event name,
// then an optional note ID and open flags in hexadecimal. The LabelCase rows drive the
// parameterized test of the first two parts, where log level 0 leaves the class alone. The later
// tests call make_process_label first and the append functions after it on the same buffer,
// because the appends extend the text already there. The last test repeats this in a buffer that
// is too small.
struct LabelCase {
  const char* processClass;
  WORD event;
  WORD logLevel;
  const char* label;
};

class ProcessLabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(ProcessLabelTest, ClassAndEventName) {
  char label[QX_PROCESS_LABEL_SIZE];
  make_process_label(label, sizeof label, GetParam().processClass, GetParam().event, GetParam().logLevel);
  EXPECT_STREQ(label, GetParam().label);
}

INSTANTIATE_TEST_SUITE_P(Events, ProcessLabelTest,
                         ::testing::Values(LabelCase{"Router", EM_MAILSENDNOTE, 1, "Router:Send"},
                                           LabelCase{"HTTP", EM_NSFNOTEOPENBYUNID, 2, "HTTP:OpenByID"},
                                           LabelCase{"Router", EM_MAILSENDNOTE, 0, "Router"},
                                           LabelCase{"HTTP", EM_NSFNOTEOPEN, 1, "HTTP:Open"},
                                           LabelCase{"Xpages", EM_NSFNOTEOPENEXTENDED, 3, "Xpages:OpenExtended"},
                                           LabelCase{"Server", EM_NSFNOTEUPDATEMAILBOX, 1, "Server:Other"},
                                           LabelCase{"Client", 999, 1, "Client:Other"}));

TEST(ProcessLabel, NoteIdAndOpenFlagsFollowInLowerCaseHex) {
  char label[QX_PROCESS_LABEL_SIZE];
  make_process_label(label, sizeof label, "HTTP", EM_NSFNOTEOPEN, 1);
  append_label_note_id(label, sizeof label, 0x1a2b);
  append_label_open_flags(label, sizeof label, 0x8000);
  EXPECT_STREQ(label, "HTTP:Open [1a2b] Flags=8000");
}

// The same note ID goes in at both levels, so the bracketed part can only come from the step from
// 2 to 3.
TEST(ProcessLabel, TheServerTaskNamesTheNoteOnlyAboveLevelTwo) {
  char label[QX_PROCESS_LABEL_SIZE];
  make_task_label(label, sizeof label, 0x2c, 2);
  EXPECT_STREQ(label, "AddIn");
  make_task_label(label, sizeof label, 0x2c, 3);
  EXPECT_STREQ(label, "AddIn [2c]");
}

TEST(ProcessLabel, TheLongestLabelFitsItsFieldAndNothingOutgrowsASmallerOne) {
  char label[QX_PROCESS_LABEL_SIZE];
  make_process_label(label, sizeof label, "Traveler", EM_NSFNOTEOPENEXTENDED, 4);
  append_label_note_id(label, sizeof label, 0xFFFFFFFFu);
  append_label_open_flags(label, sizeof label, 0xFFFFFFFFu);
  // The text has 8 + 1 + 12 characters for class and event, 11 for the ID and 15 for the flags.
  // With the NUL that is 48 bytes, the least the field may hold.
  EXPECT_STREQ(label, "Traveler:OpenExtended [ffffffff] Flags=ffffffff");

  char small[16];
  memset(small, 'x', sizeof small);
  char guard = 'g';
  make_process_label(small, sizeof small, "Traveler", EM_NSFNOTEOPENEXTENDED, 4);
  append_label_note_id(small, sizeof small, 0xFFFFFFFFu);
  append_label_open_flags(small, sizeof small, 0xFFFFFFFFu);
  EXPECT_EQ(strlen(small), sizeof small - 1);
  // Fifteen characters are left beside the NUL: "Traveler", the colon and "OpenEx". Both appends
  // then find no room and must leave the text as it is.
  EXPECT_EQ(std::string(small), "Traveler:OpenEx");
  make_process_label(small, sizeof small, "AProcessClassLongerThanTheField", EM_MAILSENDNOTE, 1);
  // Here the cut falls inside the class itself, before the colon is reached.
  EXPECT_EQ(std::string(small), "AProcessClassLo");
  EXPECT_EQ(guard, 'g');
}

}  // namespace

}  // namespace mail_process_label_test
