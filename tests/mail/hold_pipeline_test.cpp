/*
 * Holding mail for the server task, the link logic that decides about it,
 * and the pipeline's own edge cases: outbound rendering switched off,
 * exports, the attachment name, termination requests, stored forms that
 * cannot be rendered and the task's save.
 */
#include <filesystem>
#include <random>

#include "mail/handler_fixture.h"
#include "mail/hold.h"
#include "mail/pipeline.h"
#include "engine/session/qxtext.h"
#include "mail/qx_support.h"
#include "platform/standin/addin_task.h"
#include "platform/standin/compound_text.h"
#include "platform/standin/nls.h"
#include "platform/standin/osmem.h"

namespace qxhandlertest {
namespace mail_hold_pipeline_test {
namespace {

// Drives holding at three depths: hold calls stop_mail_in_mailbox alone, pipeline runs
// process_one_document, and update goes through the whole handler; some tests call
// ProcessQuillonexLogic directly. A hold shows in RoutingState and FailureReason, with the earlier
// values kept in QUILRoutingState and QUILFailureReason. Call writeIni before filling a context:
// it deletes the session and preload objects that fillContext points to. The AttachmentName tests
// need no fixture and check the file name made from a subject.
class HoldTest : public MailFixture {
 protected:
  // Each call uses a fresh context, so a second hold of the same note can learn of the first only
  // from the note's items.
  STATUS hold(NOTEHANDLE note, int tag = QX_HOLD_TAG_PROGRAM_MODE) {
    MessageContext context{};
    ContextPool contextPool{&context};
    char properties[QX_PROPERTY_BUFFER_SIZE] = {};
    fillContext(&context, note, properties);
    return stop_mail_in_mailbox(&context, note, tag);
  }
  // Without a context the call fills its own; a context passed in is used as it stands, and its
  // pool stays the caller's to empty.
  STATUS pipeline(NOTEHANDLE note, MessageContext* context = nullptr) {
    MessageContext local{};
    ContextPool localPool{&local};
    static char properties[QX_PROPERTY_BUFFER_SIZE];
    // A caller's context is not filled here, because fillContext clears the whole structure and
    // would wipe the fields the caller has set.
    if (context == nullptr) {
      context = &local;
      fillContext(context, note, properties);
    }
    return process_one_document(context);
  }
};

TEST_F(HoldTest, QuilModeHoldsTheRichTextMemoWithEmptySavedItems) {
  writeIni({"QUILMode=1"});
  qxtest::LogCapture log;
  NOTEHANDLE note = memo("Quarterly report");
  // The hold itself succeeds; ERR_GENERAL is how the pipeline reports that the message goes no
  // further.
  EXPECT_EQ(pipeline(note), ERR_GENERAL);
  EXPECT_EQ(text(note, "RoutingState"), "HOLD");
  EXPECT_EQ(text(note, "FailureReason"), QX_HELD_TEXT);
  // The memo had no routing state to save, so the saved item is present but empty. Reading the
  // text alone would not tell that from a missing item, hence both checks.
  EXPECT_TRUE(has(note, "QUILRoutingState"));
  EXPECT_EQ(text(note, "QUILRoutingState"), "");
  EXPECT_TRUE(has(note, "QUILFailureReason"));
  EXPECT_EQ(text(note, "QUILFailureReason"), "");
  EXPECT_FALSE(has(note, "DeadFailureReason"));
  EXPECT_EQ(bodyType(note), TYPE_COMPOSITE);
  char unid[40];
  note_unid_text(note, unid);
  EXPECT_TRUE(log.contains(std::string("Quillonex Plenimar: Holding rich text email ") + unid +
                           " 'Quarterly report' for processing [1135]"));
  // The handler ends such an event with force_rc.
  NOTEHANDLE other = memo("Quarterly report");
  // Takes a fresh memo, since the first one is already held.
  EXPECT_EQ(update(other), kForceRC);
  EXPECT_EQ(text(other, "RoutingState"), "HOLD");
}

// With QUILUseDeadMsgs=1 the state becomes DEAD instead of HOLD, and the held text goes to
// DeadFailureReason as well as FailureReason. The earlier WAIT and Busy move to the two QUIL
// items.
TEST_F(HoldTest, DeadMessagesCarryTheHeldTextTwice) {
  writeIni({"QUILMode=1", "QUILUseDeadMsgs=1"});
  NOTEHANDLE note = memo("Dead", {kLatinText}, {{"RoutingState", "WAIT"}, {"FailureReason", "Busy"}});
  EXPECT_EQ(pipeline(note), ERR_GENERAL);
  EXPECT_EQ(text(note, "RoutingState"), "DEAD");
  EXPECT_EQ(text(note, "DeadFailureReason"), QX_HELD_TEXT);
  EXPECT_EQ(text(note, "FailureReason"), QX_HELD_TEXT);
  EXPECT_EQ(text(note, "QUILRoutingState"), "WAIT");
  EXPECT_EQ(text(note, "QUILFailureReason"), "Busy");
}

TEST_F(HoldTest, AHeldNoteKeepsItsSavedItemsWhenHeldAgain) {
  NOTEHANDLE note = memo("Held twice", {kLatinText}, {{"RoutingState", "WAIT"}, {"$KeepPrivate", "1"}});
  ASSERT_EQ(hold(note), NOERROR);
  EXPECT_FALSE(has(note, "$KeepPrivate"));
  // The first hold saved WAIT and wrote HOLD. If the second one saved again, QUILRoutingState
  // would become HOLD and the message's own state would be lost.
  ASSERT_EQ(hold(note), NOERROR);
  EXPECT_EQ(text(note, "QUILRoutingState"), "WAIT");
  EXPECT_EQ(text(note, "RoutingState"), "HOLD");
}

TEST_F(HoldTest, AMimeMessageIsNeverHeldWhileJournalingIsOff) {
  NOTEHANDLE note = memo("MIME", {});
  const char part[] = "\x02\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00";
  ASSERT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, part, sizeof part - 1), NOERROR);
  // NOERROR here does not mean held: the call succeeds without touching the note, so the routing
  // state has to be checked too.
  EXPECT_EQ(hold(note), NOERROR);
  EXPECT_FALSE(has(note, "RoutingState"));
}

class HoldWriteFailureTest : public HoldTest, public ::testing::WithParamInterface<const char*> {};

// The parameter names the item whose write fails. Each case breaks the hold at a different write,
// and the note must come out the same every time, with no half-written state.
TEST_P(HoldWriteFailureTest, LeavesTheNoteAsBeforeAndReturnsTheStatus) {
  NOTEHANDLE note = memo("Half held", {kLatinText},
                         {{"RoutingState", "WAIT"}, {"FailureReason", "Busy"}, {"$KeepPrivate", "1"},
                          {"DeadFailureReason", "old"}});
  qxtest::LogCapture log;
  // Armed only after the memo is built, because memo itself writes RoutingState and FailureReason
  // and could use up the failure.
  qxp::failNextItemWrite(GetParam(), ERR_IO);
  EXPECT_EQ(hold(note), ERR_IO);
  qxp::failNextItemWrite("", NOERROR);
  EXPECT_EQ(text(note, "RoutingState"), "WAIT");
  EXPECT_EQ(text(note, "FailureReason"), "Busy");
  EXPECT_EQ(text(note, "$KeepPrivate"), "1");
  EXPECT_EQ(text(note, "DeadFailureReason"), "old");
  // A saved item left behind would be taken by the next hold as the message's earlier state and be
  // kept, as the test of a note held twice shows.
  EXPECT_FALSE(has(note, "QUILRoutingState"));
  EXPECT_FALSE(has(note, "QUILFailureReason"));
  EXPECT_TRUE(log.contains("Cannot hold email"));
}

INSTANTIATE_TEST_SUITE_P(EachWrite, HoldWriteFailureTest,
                         ::testing::Values("QUILRoutingState", "QUILFailureReason", "RoutingState", "FailureReason"));

// The first hold comes from the pipeline's program mode, the second from the handler's journaling
// rule. In both the write error must reach the caller in place of kForceRC, which would look like
// a successful hold.
TEST_F(HoldTest, TheHandlerReturnsAFailedHoldsStatusForBothKindsOfHold) {
  writeIni({"QUILMode=1"});
  NOTEHANDLE byMode = memo("Pipeline hold");
  qxp::failNextItemWrite("RoutingState", ERR_IO);
  EXPECT_EQ(update(byMode), ERR_IO);
  EXPECT_FALSE(has(byMode, "RoutingState"));
  // This list leaves out QUILMode, so the second hold can only come from journaling.
  writeIni({"QUILJournaling=1", "QUILJournalingOverride=1"});
  NOTEHANDLE byJournal = memo("Handler hold");
  qxp::failNextItemWrite("FailureReason", ERR_IO);
  EXPECT_EQ(update(byJournal), ERR_IO);
  // The failing write was FailureReason, so a RoutingState found here would mean the hold was left
  // half done.
  EXPECT_FALSE(has(byJournal, "RoutingState"));
  qxp::failNextItemWrite("", NOERROR);
}

TEST_F(HoldTest, JournalingLevelThreeHoldsOnlyMessagesWithAttachments) {
  writeIni({"QUILJournaling=1", "QUILJournalingOverride=3"});
  NOTEHANDLE plain = memo("No attachment");
  MessageContext context{};
  ContextPool contextPool{&context};
  char properties[QX_PROPERTY_BUFFER_SIZE] = {};
  fillContext(&context, plain, properties);
  // fillContext has cleared the context, so the level is worked out from the settings afterwards.
  recompute_journaling_level(&context);
  // The answer 1 lets the message go on; 0, as for the memo with an attachment below, means it was
  // held.
  EXPECT_EQ(ProcessQuillonexLogic({box, plain, "Router", nullptr, 0, 0, &context}), 1);
  EXPECT_FALSE(has(plain, "RoutingState"));
  // A plain text item named $FILE is enough for the message to count as having an attachment.
  NOTEHANDLE attached = memo("Attachment", {kLatinText}, {{"$FILE", "x"}});
  // The pool must be emptied before the context is filled again: fillContext zeroes the structure,
  // and whatever it still referred to could no longer be freed.
  OmbryQXDeallocateAndFreeAll(&context);
  fillContext(&context, attached, properties);
  EXPECT_EQ(ProcessQuillonexLogic({box, attached, "Router", nullptr, 0, 0, &context}), 0);
  EXPECT_EQ(text(attached, "RoutingState"), "HOLD");
}

// The limit "mailin/" has to match from the start of a path segment. It does so at the front of
// "mailin/box.nsf" and after the slash in "other/mailin/box.nsf", but in "xmailin/box.nsf" the
// same letters follow an x, so that database does not qualify.
TEST_F(HoldTest, LimitedDatabasesQualifyByAPathSegment) {
  namespace fs = std::filesystem;
  fs::create_directories(qxtest::dataDir() + "/mailin");
  fs::create_directories(qxtest::dataDir() + "/other/mailin");
  fs::create_directories(qxtest::dataDir() + "/xmailin");
  struct Case {
    const char* path;
    int allowed;
  } cases[] = {{"mailin/box.nsf", 1}, {"other/mailin/box.nsf", 1}, {"xmailin/box.nsf", 0}};
  writeIni({"QUILLimitToDB1=mailin/"});
  for (const Case& c : cases) {
    // Removes a database left by an earlier run; the result is ignored because there may be none.
    NSFDbDelete(c.path);
    DBHANDLE db;
    ASSERT_EQ(qxp::createDatabase(c.path, "box", &db), NOERROR) << c.path;
    NOTEHANDLE note;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    MessageContext context{};
    ContextPool contextPool{&context};
    char properties[QX_PROPERTY_BUFFER_SIZE] = {};
    fillContext(&context, note, properties);
    // fillContext enters the fixture's mail box, but this note lies in the database under test.
    context.db_handle = db;
    EXPECT_EQ(ProcessQuillonexLogic({db, note, "Router", nullptr, 0, 0, &context}), c.allowed) << c.path;
    NSFNoteClose(note);
    NSFDbClose(db);
  }
}

TEST_F(HoldTest, OutboundRenderingOffRewritesLinksButLeavesTheBody) {
  writeIni({"QUILOutboundRendering=0"});
  NOTEHANDLE note = memo("Not rendered");
  EXPECT_EQ(pipeline(note), NOERROR);
  EXPECT_EQ(bodyType(note), TYPE_COMPOSITE);
  // startLibrary set this global to 1, so the 0 shows that the setting has reached it.
  EXPECT_EQ(mime_rendering, 0);
  writeIni({});
  // The global outlives the test, so it is put back along with the settings.
  mime_rendering = 1;
}

TEST_F(HoldTest, AnICalendarExportSkipsAMemo) {
  qxtest::LogCapture log;
  NOTEHANDLE note = memo("Meeting notes");
  MessageContext context{};
  ContextPool contextPool{&context};
  char properties[QX_PROPERTY_BUFFER_SIZE] = {};
  fillContext(&context, note, properties);
  context.from_addin = 1;
  context.document_number = 1;
  context.program_mode = QX_MODE_EXPORT;
  context.output_format = 2;
  // A skipped document returns NOERROR; only the log tells it from one that was exported.
  EXPECT_EQ(process_one_document(&context), NOERROR);
  EXPECT_TRUE(log.contains("Skipping 'Memo' form as not related to ICS. Subject=Meeting notes"));
}

// Formats 0 and 1 give .eml, 3 gives .htm and 4 gives .mht. In "Q3: sales/costs?  " the colon,
// slash and question mark each become '_' and the closing blanks go. A control character such as
// the tab drops the whole subject in favour of "Email", as an empty subject does. The long subject
// is cut after 39 characters, at "thir".
TEST(AttachmentName, FromTheSubject) {
  struct Case {
    const char* subject;
    SWORD format;
    const char* name;
  } cases[] = {{"", 1, "Email.eml"},
               {"Quarterly report", 1, "Quarterly report.eml"},
               {"Q3: sales/costs?  ", 3, "Q3_ sales_costs_.htm"},
               {"Tab\there", 4, "Email.mht"},
               {"A subject that is much longer than thirty-nine characters", 0,
                "A subject that is much longer than thir.eml"}};
  for (const Case& c : cases) {
    char name[QX_ATTACHMENT_NAME_SIZE];
    make_attachment_name(c.subject, c.format, name);
    EXPECT_STREQ(name, c.name) << c.subject;
  }
}

/* Letters and digits of every script stay letters (the name is the
 * platform's text, as an attachment's name is); other characters are '_'
 * as in ASCII, and 39 characters are kept whatever their bytes. */
TEST(AttachmentName, LettersOfEveryScriptStay) {
  // The first string gets 45 letters of two bytes each, the second 39. Counting bytes instead of
  // characters would cut the name after 19 letters and a half.
  std::string forty, thirtyNine;
  for (int i = 0; i < 45; ++i) forty += "\xD0\x96";
  for (int i = 0; i < 39; ++i) thirtyNine += "\xD0\x96";
  const struct {
    std::string subject;
    SWORD format;
    std::string name;
  } cases[] = {
      {"Journal \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", 1,
       "Journal \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.eml"},
      {"\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 caf\xC3\xA9 \xE4\xBC\x9A\xE8\xAD\xB0 \xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1", 4,
       "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 caf\xC3\xA9 \xE4\xBC\x9A\xE8\xAD\xB0 \xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1.mht"},
      {"\xE2\x82\xAC" "5 \xE2\x80\x9Cq\xE2\x80\x9D \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", 3, "_5 _q_ \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.htm"},
      {"\xE3\x83\x9E\xE3\x83\x9C\xE3\x82\xBD", 1, "\xE3\x83\x9E\xE3\x83\x9C\xE3\x82\xBD.eml"},  // trail bytes } { \\
      {forty, 1, thirtyNine + ".eml"},
  };
  for (const auto& c : cases) {
    char name[QX_ATTACHMENT_NAME_SIZE];
    // The function works on the platform's character set, so the subject is converted on the way
    // in and the name converted back for the comparison.
    make_attachment_name(qxtext::Utf8ToLmbcs(c.subject).c_str(), c.format, name);
    EXPECT_EQ(qxtext::LmbcsToUtf8(name), c.name) << c.subject;
  }
}

/* The subject is counted text: a character stored with a zero trail byte
 * (一 as 14 4E 00) is a letter like any other, and the name keeps it and
 * what follows, in a form a C string carries; a NUL character is a control
 * character. */
TEST(AttachmentName, KeepsACharacterStoredWithAZeroTrailByte) {
  // The length is given because the last byte is zero; without it the string would end after two
  // bytes.
  const std::string zero("\x14\x4E\x00", 3);
  const struct {
    std::string subject;
    SWORD format;
    std::string name;
  } cases[] = {
      {"Journal " + zero + " " + qxtext::Utf8ToLmbcs("\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82"), 1,
       "Journal \xE4\xB8\x80 \xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.eml"},
      {zero + zero + " ", 3, "\xE4\xB8\x80\xE4\xB8\x80.htm"},
      {std::string("ab\0cd", 5), 4, "Email.mht"},
  };
  for (const auto& c : cases) {
    char name[QX_ATTACHMENT_NAME_SIZE];
    // Passed as a view, which carries the length. As a C string the first subject would end inside
    // its stored character and lose the word after it.
    make_attachment_name(std::string_view(c.subject), c.format, name);
    EXPECT_EQ(qxtext::LmbcsToUtf8(name), c.name) << qxtext::LmbcsToUtf8(c.subject);
  }
}

/* Whatever the subject, the name is whole characters of the platform's
 * set: at most 39 of them, letters, digits, blanks, '-' and '_' only (no
 * separator, quote or control character), then the extension; and a
 * subject of printable ASCII gives what the byte rule gave. */
TEST(AttachmentName, IsAlwaysASafeNameOfWholeCharacters) {
  std::vector<std::string> subjects;
  // Puts every byte value from 1 to 255 at both the start and the end of a subject. Zero is left
  // out because these subjects are passed as C strings.
  for (int c = 1; c < 256; ++c) subjects.push_back(std::string(1, (char)c) + "x" + std::string(1, (char)c));
  // Mostly printable text, with now and then a control, DEL or a byte of
  // the platform's character groups, at every length about the cut.
  std::mt19937 random(92);
  // Lengths run from 0 to 59, on both sides of the cut at 39. The generator's fixed seed gives the
  // same subjects on every run, so a failure can be repeated.
  for (int i = 0; i < 3000; ++i) {
    std::string s(random() % 60, ' ');
    for (char& c : s) {
      // Of 40 equally likely picks, one gives a control character (0x01 to 0x1F), one DEL, two a
      // byte from 0x80 up, and the other 36 printable ASCII (0x20 to 0x7E).
      const unsigned pick = random() % 40;
      c = static_cast<char>(pick == 0 ? 1 + random() % 0x1F : pick == 1 ? 0x7F : pick < 4 ? 0x80 + random() % 0x80
                                                                                           : 0x20 + random() % 0x5F);
    }
    subjects.push_back(s);
  }
  for (const std::string& subject : subjects) {
    for (SWORD format : {1, 3, 4}) {
      char name[QX_ATTACHMENT_NAME_SIZE];
      make_attachment_name(subject.c_str(), format, name);
      const std::string made = name;
      const std::string extension = format == 3 ? ".htm" : format == 4 ? ".mht" : ".eml";
      // Stops the test on a name that is too short, since the size minus 4 below would wrap round.
      // All three extensions are four characters long.
      ASSERT_GT(made.size(), extension.size()) << subject;
      ASSERT_EQ(made.substr(made.size() - 4), extension) << subject;
      const std::string stem = made.substr(0, made.size() - 4);
      EXPECT_LE(qxtext::CountChars(stem), 39u) << subject;
      // Walks the stem by whole characters, stepping by each one's byte count, so a trail byte is
      // not mistaken for a character of its own.
      for (size_t at = 0; at < stem.size();) {
        const size_t n = qxtext::CharBytes(stem.data() + at, stem.size() - at);
        const unsigned char c = (unsigned char)stem[at];
        if (n == 1) EXPECT_TRUE(isalnum(c) || c == ' ' || c == '-' || c == '_' || c >= 0x80) << subject;
        if (n > 1) EXPECT_TRUE(c >= 0x01 && c <= 0x1F) << subject;  // a group byte leads
        at += n;
      }
      // Stays true for an empty subject, which then has to give "Email".
      bool printable = true;
      for (const unsigned char c : subject) printable = printable && c >= 0x20 && c < 0x7F;
      if (printable) {
        // The cut comes before the trimming, so a blank that becomes the last character through
        // the cut is removed too.
        std::string expect = subject.substr(0, 39);
        while (!expect.empty() && expect.back() == ' ') expect.pop_back();
        for (char& c : expect)
          if (!isalnum((unsigned char)c) && c != ' ' && c != '-') c = '_';
        if (expect.empty()) expect = "Email";
        EXPECT_EQ(expect + extension, made) << subject;
      }
    }
  }
}

// The stop request is answered only after the document at hand is finished: converted_count is
// already 1 when ERR_TERMINATE comes back.
TEST_F(HoldTest, TheTasksHundredthDocumentReturns673AfterConversionOnlyInTheTask) {
  NOTEHANDLE note = memo("Hundredth");
  MessageContext context{};
  ContextPool contextPool{&context};
  char properties[QX_PROPERTY_BUFFER_SIZE] = {};
  fillContext(&context, note, properties);
  context.from_addin = 1;
  context.document_number = 100;
  context.program_mode = QX_MODE_CONVERT;
  // The request is a process-wide switch, so it also stands while the router's memo is handled
  // below; that event must convert as usual.
  qxp::setTerminationRequested(true);
  EXPECT_EQ(process_one_document(&context), ERR_TERMINATE);
  EXPECT_EQ(context.converted_count, 1);
  // The router's pipeline never answers a stop request of a task.
  NOTEHANDLE routed = memo("Routed");
  EXPECT_EQ(update(routed), kForceRC);
  EXPECT_EQ(bodyType(routed), TYPE_MIME_PART);
  // Withdrawn at the end, as it would otherwise still stand for the tests that follow.
  qxp::setTerminationRequested(false);
}

TEST_F(HoldTest, TheTasksSaveFailureIsReturned) {
  NOTEHANDLE note = memo("Saved by the task");
  MessageContext context{};
  ContextPool contextPool{&context};
  char properties[QX_PROPERTY_BUFFER_SIZE] = {};
  fillContext(&context, note, properties);
  context.from_addin = 1;
  context.document_number = 1;
  // In this mode the pipeline saves the note itself, so a failed save comes back as the result of
  // process_one_document.
  context.program_mode = QX_MODE_CONVERT;
  // An item whose value someone freed behind the note's back: the save
  // fails with a bad handle.
  setText(note, "Junk", "junk");
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  ASSERT_EQ(NSFItemInfo(note, "Junk", 4, &item, &type, &value, &length), NOERROR);
  // The item's block names the memory that holds its value; freeing it leaves the note with a
  // handle to nothing. This has to follow the save made inside memo, which still needs sound
  // items.
  OSMemFree(value.pool);
  qxtest::LogCapture log;
  EXPECT_EQ(process_one_document(&context), ERR_BAD_HANDLE);
  EXPECT_TRUE(log.contains("Unable to update in QXPlenimar: Saved by the task"));
}

TEST_F(HoldTest, AStoredFormThatCannotBeRenderedWithoutAStoreCopyLeavesTheMessageAsSent) {
  writeIni({"QUILRenderStoredForm=1"});
  NOTEHANDLE note = memo("Stored form", {kLatinText}, {{"Form", "Custom"}, {"$TITLE", "Custom"}});
  // Builds the form's own rich text as $Body, beside the message's Body, so the pipeline has a
  // stored form to render.
  qxcdkit::RecordBuilder b;
  b.pabDefinition(qxcdkit::Pab{});
  b.pabReference(1).text("Form body").paragraph();
  ASSERT_EQ(b.appendToNote(note, "$Body"), NOERROR);
  qxtest::LogCapture log;
  // Makes the next creation of a compound text fail, the step that rendering the form depends on
  // here.
  qxp::failNextCompoundText(qxp::CompoundTextCall::Create, ERR_GENERAL);
  EXPECT_EQ(pipeline(note), ERR_GENERAL);
  EXPECT_EQ(bodyType(note), TYPE_COMPOSITE);
  EXPECT_TRUE(has(note, "$Body"));
  EXPECT_TRUE(has(note, "$TITLE"));
  // Neither half of the work may remain: the form's items are still there and no $QXBody has been
  // added.
  EXPECT_FALSE(has(note, "$QXBody"));
  char unid[40];
  note_unid_text(note, unid);
  EXPECT_TRUE(log.contains(std::string("Stored form in email ") + unid + " could not be rendered"));
}

TEST_F(HoldTest, AnExportDirectoryOfFullLengthIsLeftWholeAndTheFileNamedByTheUnid) {
  namespace fs = std::filesystem;
  std::string dir = qxtest::dataDir() + "/";
  while (dir.size() < 130) dir += "d";
  dir += "/";
  // The padding only lengthens a short path, so this catches a data directory that is already too
  // long: 130 characters and the closing slash make 131.
  ASSERT_EQ(dir.size(), 131u);
  fs::create_directories(dir);
  NOTEHANDLE note = memo("Exported");
  MessageContext context{};
  ContextPool contextPool{&context};
  char properties[QX_PROPERTY_BUFFER_SIZE] = {};
  fillContext(&context, note, properties);
  context.from_addin = 1;
  context.document_number = 1;
  context.program_mode = QX_MODE_EXPORT;
  context.output_format = 1;
  // Copies 131 characters and the terminating NUL, so the field must hold at least 132 bytes.
  strcpy(context.export_dir, dir.c_str());
  process_one_document(&context);
  EXPECT_EQ(std::string(context.export_dir), dir);
  char unid[40];
  note_unid_text(note, unid);
  // export_path holds the directory and the UNID without an extension, while the file on disk also
  // carries ".eml" for output format 1. The subject "Exported" plays no part in the name.
  EXPECT_EQ(std::string(context.export_path), dir + unid);
  EXPECT_TRUE(fs::exists(dir + unid + ".eml"));
  // The context must not keep an output file after the export.
  EXPECT_EQ(context.output_file, nullptr);
}

}  // namespace
}  // namespace mail_hold_pipeline_test
}  // namespace qxhandlertest
