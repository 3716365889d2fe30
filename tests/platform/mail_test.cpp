/*
 * Mail calls of the stand-in, the add-in stop request and status text, and
 * the signed and sealed marks.
 */
#include "platform/mail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/standin/addin_task.h"
#include "platform/standin/nsf.h"
#include "support/test_env.h"

namespace platform_mail_test {

namespace {

TEST(MailParseMailAddress, SplitsLocalPartAndDomain) {
  const struct {
    const char *address;
    STATUS status;
    const char *local;
    const char *domain;
  } cases[] = {
      {"alice@acme.example", NOERROR, "alice", "acme.example"},
      {"  Alice Smith <alice@acme.example>  ", NOERROR, "alice", "acme.example"},
      {"\"Smith, A\" <a@b.de>", NOERROR, "a", "b.de"},
      {"odd@at@twice.org", NOERROR, "odd@at", "twice.org"},
      {"CN=Alice Smith/O=Acme", NOERROR, "CN=Alice Smith/O=Acme", ""},
      {"bob@ACME", NOERROR, "bob", "ACME"},
      {"   ", ERR_BAD_ARGUMENT, "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.address);
    // Both buffers start as "x", so the empty strings expected for a missing domain or a blank
    // address must really have been written.
    char local[64] = "x", domain[33] = "x";
    EXPECT_EQ(c.status, MailParseMailAddress(c.address, MAXWORD, local, sizeof local, domain, sizeof domain));
    EXPECT_STREQ(c.local, local);
    EXPECT_STREQ(c.domain, domain);
  }
  // The length 19 covers the whole address. The local part is not wanted (null, size 0), and the
  // domain is cut to the five characters that fit before the terminator, without an error status.
  char small[6];
  EXPECT_EQ(NOERROR, MailParseMailAddress("x@very.long.example", 19, nullptr, 0, small, sizeof small));
  EXPECT_STREQ("very.", small);
}

TEST(MailTransferMessageLocal, PutsACopyIntoTheMailBox) {
  // Removes what an earlier run may have left; the statuses are ignored because the files need not
  // exist.
  NSFDbDelete(QX_ROUTER_MAILBOX);
  NSFDbDelete("mail/forward.nsf");
  DBHANDLE box, db;
  ASSERT_EQ(NOERROR, qxp::createDatabase(QX_ROUTER_MAILBOX, "Router", &box));
  ASSERT_EQ(NOERROR, qxp::createDatabase("mail/forward.nsf", "Mail", &db));
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
  NSFItemSetText(note, "Subject", "Forwarded", MAXWORD);
  // The note has never been saved. Sending it twice must put two separate documents into the mail
  // box, which the search below counts.
  ASSERT_EQ(NOERROR, MailTransferMessageLocal(note));
  ASSERT_EQ(NOERROR, MailTransferMessageLocal(note));
  // Starts as 1, so the 0 expected below must come from the note itself.
  NOTEID id = 1;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  EXPECT_EQ(0u, id);  // the message itself is left as it was
  NSFNoteClose(note);

  // The search callback is a plain function with one pointer parameter, so the database handle and
  // the list of results travel together in this struct.
  struct Found {
    DBHANDLE box;
    std::vector<std::string> subjects;
  } found{box, {}};
  ASSERT_EQ(NOERROR, NSFSearch(
                         box, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
                         [](void *param, SEARCH_MATCH *match, ITEM_TABLE *) -> STATUS {
                           auto *f = static_cast<Found *>(param);
                           // The callback can also be called for notes that do not match; only
                           // those with SE_FMATCH are opened.
                           if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
                           NOTEHANDLE h;
                           if (NSFNoteOpen(f->box, match->ID.NoteID, 0, &h) != NOERROR) return NOERROR;
                           char subject[64] = "";
                           NSFItemGetText(h, "Subject", subject, sizeof subject);
                           f->subjects.push_back(subject);
                           NSFNoteClose(h);
                           return NOERROR;
                         },
                         &found, nullptr));
  EXPECT_EQ((std::vector<std::string>{"Forwarded", "Forwarded"}), found.subjects);
  NSFDbClose(db);
  NSFDbClose(box);
}

TEST(AddInTask, StopRequestAndStatusTextBelongToTheProcess) {
  EXPECT_FALSE(AddInShouldTerminate());
  // The request is one flag for the process, so it is cleared again before the test ends; left
  // set, it would also stop later tests that ask for it.
  qxp::setTerminationRequested(true);
  EXPECT_TRUE(AddInShouldTerminate());
  qxp::setTerminationRequested(false);
  EXPECT_FALSE(AddInShouldTerminate());
  AddInSetStatusText("Qx: Loading mail.box at doc#100");
  EXPECT_EQ("Qx: Loading mail.box at doc#100", qxp::addInStatusText());
}

TEST(SignedOrSealed, MarkItemsStandInForSignatureAndSeal) {
  NSFDbDelete("mail/signed.nsf");
  DBHANDLE db;
  ASSERT_EQ(NOERROR, qxp::createDatabase("mail/signed.nsf", "Mail", &db));
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
  // Both flags start as TRUE, so the call has to write FALSE for a plain note.
  BOOL isSigned = TRUE, isSealed = TRUE;
  EXPECT_FALSE(NSFNoteIsSignedOrSealed(note, &isSigned, &isSealed));
  EXPECT_FALSE(isSigned);
  EXPECT_FALSE(isSealed);
  NSFItemSetText(note, ITEM_NAME_STANDIN_SIGNED, "1", MAXWORD);
  EXPECT_TRUE(NSFNoteIsSignedOrSealed(note, &isSigned, &isSealed));
  EXPECT_TRUE(isSigned);
  EXPECT_FALSE(isSealed);
  // The name's length is given without its terminator, hence the minus one. With the signed mark
  // gone, the next check can only succeed through the sealed one.
  NSFItemDelete(note, ITEM_NAME_STANDIN_SIGNED, sizeof ITEM_NAME_STANDIN_SIGNED - 1);
  NSFItemSetText(note, ITEM_NAME_STANDIN_SEALED, "1", MAXWORD);
  // Either output may be null when the caller wants only the other or just the result.
  EXPECT_TRUE(NSFNoteIsSignedOrSealed(note, nullptr, &isSealed));
  EXPECT_TRUE(isSealed);
  NSFNoteClose(note);
  // A closed handle counts as neither signed nor sealed and does not fail in another way.
  EXPECT_FALSE(NSFNoteIsSignedOrSealed(note, nullptr, nullptr));
  NSFDbClose(db);
}

}  // namespace

}  // namespace platform_mail_test
