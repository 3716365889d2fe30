/*
 * The event handler in the process, as the router hands it events: the
 * main road of a rich-text memo, the filters that pass a message on, the
 * open path's answers, the bit bucket, the journal status and the
 * catastrophic-error report.
 */
#include <stdexcept>

#include "mail/handler_fixture.h"
#include "mail/pipeline.h"
#include "platform/standin/addin_task.h"
#include "platform/standin/compound_text.h"

namespace qxhandlertest {
namespace mail_em_handler_test {
namespace {

// Hands memos to the event handler through the fixture's update, send and callHandler, then judges
// each event by the status returned, the items left on the note and the lines logged. kForceRC
// differs from ERR_EM_CONTINUE and NOERROR, so the status tells which way a message took. Settings
// come first: writeIni restarts the library and resets the process globals, so a global changed by
// a test has to be set after it. A LogCapture has to be alive before the event whose lines it
// checks. The last test skips the handler and calls process_one_document itself.
class HandlerTest : public MailFixture {};

TEST_F(HandlerTest, ARichTextMemoIsConvertedInPlaceAndStamped) {
  qxtest::LogCapture log;
  NOTEHANDLE note = memo("Quarterly report");
  EXPECT_EQ(update(note), kForceRC);
  EXPECT_TRUE(log.contains("Quillonex Plenimar: Processing mail. Subject: Quarterly report"));
  EXPECT_TRUE(log.contains("Quillonex: Converting email 'Quarterly report'"));
  EXPECT_EQ(bodyType(note), TYPE_MIME_PART);
  EXPECT_TRUE(has(note, "MIME_Version"));
  // Only the ends of the ID are fixed: it starts with "<OF" and closes with the host that
  // buildDirectory gives mail1 as SMTPFullHostDomain. The part between is left open.
  const std::string id = text(note, "$MessageID");
  EXPECT_EQ(id.rfind("<OF", 0), 0u) << id;
  EXPECT_NE(id.find("@mail1.acme.example>"), std::string::npos) << id;
  EXPECT_EQ(text(note, "$QUILVersion"), "4.3");
  // The message carries its text and the converted note saves.
  EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
}

TEST_F(HandlerTest, ASentMemoSetsTheCallersChangedFlag) {
  NOTEHANDLE note = memo("Sent");
  // Starts as FALSE, so a TRUE afterwards can only have been written through the pointer handed
  // over with the event.
  BOOL changed = FALSE;
  EXPECT_EQ(send(note, 0, &changed), kForceRC);
  EXPECT_TRUE(changed);
  EXPECT_EQ(bodyType(note), TYPE_MIME_PART);
}

/* Messages the handler passes on without converting them. */
struct PassCase {
  // Becomes the last part of the test's name through the lambda below, so it may hold letters and
  // digits only.
  const char* name;
  std::vector<std::string> ini;
  // Set after the memo's standard items, so a Form pair here replaces "Memo".
  std::vector<std::pair<std::string, std::string>> items;
  // True hands the note over as EM_MAILSENDNOTE with flag 0x400; false as a mail box update
  // without flags.
  bool sendWith400;
  STATUS answer;
  const char* logLine;  // nullptr: none asked
};

class PassedOnTest : public MailFixture, public ::testing::WithParamInterface<PassCase> {};

// The answer alone does not prove that a message was left alone, since kForceRC is also what a
// converted memo gets. The body type and the missing $QUILVersion show it.
TEST_P(PassedOnTest, TheMessageIsNotConverted) {
  const PassCase& c = GetParam();
  writeIni(c.ini);
  qxtest::LogCapture log;
  NOTEHANDLE note = memo("Left alone", {kLatinText}, c.items);
  const STATUS answer = c.sendWith400 ? send(note, 0x400) : update(note);
  EXPECT_EQ(answer, c.answer);
  EXPECT_EQ(bodyType(note), TYPE_COMPOSITE);
  EXPECT_FALSE(has(note, "$QUILVersion"));
  if (c.logLine != nullptr) {
    bool found = false;
    // The fragment may stand anywhere in a line, so a case names just the telling words.
    for (const auto& l : log.lines()) found = found || l.find(c.logLine) != std::string::npos;
    EXPECT_TRUE(found) << c.logLine;
  }
}

// In RestrictedToMail, for example, the Form pair turns the memo into a 'Custom' one,
// QUILRestrictToMail=1 makes the handler skip it, and the log line names that form with the
// subject "Left alone".
INSTANTIATE_TEST_SUITE_P(
    Filters, PassedOnTest,
    ::testing::Values(
        PassCase{"Override", {}, {{"$QUILOverride", "1"}}, false, ERR_EM_CONTINUE, "due to presence of $QUILOverride"},
        PassCase{"JournalStatus", {}, {{"$QUILJournalStatus", "done"}}, false, ERR_EM_CONTINUE,
                 "(value 'done')"},
        PassCase{"RoutingConflict", {"QUILConflictMethod=1"}, {{"RoutingState", "HOLD"}}, false, ERR_EM_CONTINUE,
                 "because another process has marked 'HOLD'"},
        PassCase{"MailFlag400", {}, {}, true, kForceRC, nullptr},
        PassCase{"Disabled", {"QUILEnabled=0"}, {}, false, kForceRC, nullptr},
        PassCase{"Stamped", {}, {{"QuillonexStamp", "x"}}, false, kForceRC, nullptr},
        PassCase{"NonDeliveryReport", {}, {{"Form", "NonDelivery Report"}}, false, kForceRC, nullptr},
        PassCase{"ExcludedForm", {"QUILExcludeForm1=Memo"}, {}, false, kForceRC, "excluded specifically"},
        PassCase{"RestrictedToMail", {"QUILRestrictToMail=1"}, {{"Form", "Custom"}}, false, kForceRC,
                 "Skipping 'Custom' form. Subject=Left alone"}),
    [](const ::testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

TEST_F(HandlerTest, AMimeMessagePassesUntouchedWhileJournalingIsOff) {
  // The empty paragraph list makes memo write no Body, so the item appended below is the only one
  // bodyType or the handler can find.
  NOTEHANDLE note = memo("Already MIME", {});
  const char part[] = "\x02\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00";
  // The size comes from the array because the data holds zero bytes, where strlen would stop; the
  // 1 taken off is the literal's closing NUL, which leaves 14 bytes.
  ASSERT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, part, sizeof part - 1), NOERROR);
  EXPECT_EQ(update(note), kForceRC);
  EXPECT_FALSE(has(note, "$QUILVersion"));
}

TEST_F(HandlerTest, OpenEventsAnswerByStatusNotificationAndLevel) {
  NOTEHANDLE note = memo("Opened");
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  // A failed open, and an open seen before the platform's work.
  EXPECT_EQ(callHandler(EM_NSFNOTEOPEN, EM_AFTER, ERR_GENERAL, (DWORD)box, (DWORD)id, (DWORD)0, (void*)&note),
            kForceRC);
  EXPECT_EQ(callHandler(EM_NSFNOTEOPEN, EM_BEFORE, NOERROR, (DWORD)box, (DWORD)id, (DWORD)0, (void*)&note), kForceRC);
  // Rendering for web clients switched off.
  EXPECT_EQ(callHandler(EM_NSFNOTEOPEN, EM_AFTER, NOERROR, (DWORD)box, (DWORD)id, (DWORD)0, (void*)&note), kForceRC);
  inotes_rendering = 1;
  writeIni({"QUILEnabled=0"});
  // writeIni has just set this global back to 0 through startLibrary. Without raising it again the
  // event would run with web rendering off and not test QUILEnabled=0.
  inotes_rendering = 1;
  EXPECT_EQ(callHandler(EM_NSFNOTEOPEN, EM_AFTER, NOERROR, (DWORD)box, (DWORD)id, (DWORD)0, (void*)&note),
            ERR_EM_CONTINUE);
  // A note with $QUILOverride is passed on; the router is no web process,
  // so its open is passed on too and the note stays as it was.
  writeIni({});
  inotes_rendering = 1;
  NOTEHANDLE marked = memo("Marked", {kLatinText}, {{"$QUILOverride", "1"}});
  EXPECT_EQ(callHandler(EM_NSFNOTEOPEN, EM_AFTER, NOERROR, (DWORD)box, (DWORD)id, (DWORD)0, (void*)&marked),
            ERR_EM_CONTINUE);
  qxtest::LogCapture log;
  // The extended event carries five DWORDs before the handle pointer, the plain open three. They
  // travel in a va_list, so their number and types must match the event.
  EXPECT_EQ(callHandler(EM_NSFNOTEOPENEXTENDED, EM_AFTER, NOERROR, (DWORD)box, (DWORD)id, (DWORD)0, (DWORD)0,
                        (DWORD)0, (void*)&note),
            ERR_EM_CONTINUE);
  EXPECT_TRUE(log.contains("Quillonex Plenimar: Open event caught for unknown reason"))
      << (log.lines().empty() ? "" : log.lines().back());
  EXPECT_EQ(bodyType(note), TYPE_COMPOSITE);
  inotes_rendering = 0;
}

TEST_F(HandlerTest, WithoutSessionOrSettingsEveryEventIsPassedOn) {
  NOTEHANDLE note = memo("No session");
  // Leaves gSession_ and CtxPreload_ null while the mail box and the memo stay open. TearDown may
  // call it again, as deleting a null pointer does nothing.
  stopLibrary();
  EXPECT_EQ(update(note), ERR_EM_CONTINUE);
  EXPECT_EQ(bodyType(note), TYPE_COMPOSITE);
}

TEST_F(HandlerTest, BitBucketTakesOnlyConvertedMessages) {
  writeIni({"QUILSendToBitBucket=1"});
  qxtest::LogCapture log;
  NOTEHANDLE converted = memo("Converted");
  EXPECT_EQ(update(converted), NOERROR);
  EXPECT_TRUE(log.contains("Quillonex Plenimar: Sending email to bit bucket in Extension Manager"));

  // Held by the link logic's program mode: kept, and held.
  writeIni({"QUILSendToBitBucket=1", "QUILMode=1"});
  NOTEHANDLE held = memo("Held");
  EXPECT_EQ(update(held), kForceRC);
  EXPECT_EQ(text(held, "RoutingState"), "HOLD");

  // Held at the handler's journaling rule.
  writeIni({"QUILSendToBitBucket=1", "QUILJournaling=1", "QUILJournalingOverride=1"});
  // QUILJournalingOverride=1 also makes startLibrary set quiljournal_override.
  NOTEHANDLE journaled = memo("Journaled");
  EXPECT_EQ(update(journaled), kForceRC);
  EXPECT_EQ(text(journaled, "RoutingState"), "HOLD");
}

TEST_F(HandlerTest, BitBucketKeepsAMessageWhoseConversionFailed) {
  writeIni({"QUILSendToBitBucket=1"});
  qxtest::LogCapture log;
  NOTEHANDLE note = memo("Cannot convert");
  // The engine cannot write the MIME parts: the conversion fails.
  qxp::failNextItemWrite("MIME_Version", ERR_IO);
  const STATUS answer = update(note);
  // Ends the injected failure before the checks, so it cannot reach a later write.
  qxp::failNextItemWrite("", NOERROR);
  EXPECT_EQ(bodyType(note), TYPE_COMPOSITE);
  EXPECT_EQ(answer, kForceRC);
  EXPECT_FALSE(has(note, "$QUILVersion"));
  EXPECT_TRUE(log.contains("Quillonex Plenimar: Conversion of email "));
}

// Conversion and journaling are judged apart: the body does become MIME, yet the answer is
// kForceRC and not the NOERROR of a message given to the bit bucket. The "failed" status then
// makes the second update answer ERR_EM_CONTINUE.
TEST_F(HandlerTest, AFailedJournalMemoIsMarkedFailedAndKeepsTheMessageFromTheBitBucket) {
  writeIni({"QUILSendToBitBucket=1", "QUILJournaling=1", "QUILJournalingOverride=3", "QUILMarkJournalComplete=1"});
  qxtest::LogCapture log;
  NOTEHANDLE note = memo("Journal me");
  EXPECT_EQ(update(note), kForceRC);
  EXPECT_EQ(bodyType(note), TYPE_MIME_PART);
  EXPECT_EQ(text(note, "$QUILJournalStatus"), "failed");
  EXPECT_FALSE(has(note, "$JournalResponsibility"));
  // A later event passes the message over: it is not journaled again.
  EXPECT_EQ(update(note), ERR_EM_CONTINUE);
}

TEST_F(HandlerTest, ACatastrophicErrorIsReportedAndTheMessageKeepsItsRichText) {
  qxtest::LogCapture log;
  NOTEHANDLE note = memo("Quarterly report");
  set_conversion_fault_for_tests([] { throw std::runtime_error("renderer fault"); });
  EXPECT_EQ(update(note), kForceRC);
  EXPECT_EQ(bodyType(note), TYPE_COMPOSITE);
  EXPECT_FALSE(has(note, "$QUILVersion"));
  // SetUp left this at 0 through stopLibrary, so the 1 comes from handling the error.
  EXPECT_EQ(GlobalSuppressMessages, 1);
  EXPECT_TRUE(log.contains("Quillonex Plenimar: Catastrophic error while rendering email. Process aborted."));
  EXPECT_TRUE(log.contains("[INF]From: CN=Alice Smith/O=Acme"));
  EXPECT_TRUE(log.contains("[INF]Subject: Quarterly report"));
  EXPECT_TRUE(log.contains("[INF]UNID: "));
}

TEST_F(HandlerTest, ACatastrophicErrorStopsTheTaskWithStatus42) {
  NOTEHANDLE note = memo("Quarterly report");
  MessageContext context{};
  // Declared after the context, so it is destroyed first and empties the pool while the context
  // still exists.
  ContextPool contextPool{&context};
  char properties[QX_PROPERTY_BUFFER_SIZE] = {};
  fillContext(&context, note, properties);
  // An int is no std::exception, so a handler for that class alone would let it through.
  set_conversion_fault_for_tests([] { throw 7; });
  EXPECT_EQ(process_one_document(&context), ERR_GENERAL);
  EXPECT_EQ(context.status, QX_STATUS_STOP);
  EXPECT_EQ(context.converted_count, 0);
  EXPECT_EQ(bodyType(note), TYPE_COMPOSITE);
}

}  // namespace
}  // namespace mail_em_handler_test
}  // namespace qxhandlertest
