/*
 * Journal memos: the items of the memo, where its recipient comes from, the
 * copy of envelope items, a memo that is discarded rather than saved
 * incomplete, and the road of a journaled message through the router to
 * internet messages that a strict reader accepts.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "mail/handler_fixture.h"
#include "mail/hold.h"
#include "mail/journal_memo.h"
#include "mail/qx_support.h"
#include "platform/standin/nsfobject.h"
#include "platform/standin/nsfsearch.h"
#include "support/command_run.h"

namespace qxhandlertest {
namespace mail_journal_memo_test {
namespace {

namespace fs = std::filesystem;

/* The journal memos of a database: notes carrying $QUILJournalVersion. */
std::vector<NOTEID> journalMemos(DBHANDLE db) {
  // The search only collects note ids; the notes are opened in a second pass, once it has ended.
  std::vector<NOTEID> ids;
  NSFSearch(
      db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
      [](void* param, SEARCH_MATCH* match, ITEM_TABLE*) -> STATUS {
        static_cast<std::vector<NOTEID>*>(param)->push_back(match->ID.NoteID);
        return NOERROR;
      },
      &ids, nullptr);
  std::vector<NOTEID> memos;
  for (NOTEID id : ids) {
    NOTEHANDLE note = NULLHANDLE;
    // A note that cannot be opened is passed over, so it does not count as a memo.
    if (NSFNoteOpen(db, id, 0, &note) != NOERROR) continue;
    // 19 is the length of the item name without its terminator.
    if (NSFItemIsPresent(note, "$QUILJournalVersion", 19)) memos.push_back(id);
    NSFNoteClose(note);
  }
  return memos;
}

// Gives one entry for each item of that name, holding the item's type number as text. The tests
// use only the size: two separate CopyTo items give 2, while one item holding a list of two names
// gives 1.
std::vector<std::string> values(NOTEHANDLE note, const char* name) {
  std::vector<std::string> out;
  BLOCKID item{};
  STATUS st = NSFItemInfo(note, name, (WORD)strlen(name), &item, nullptr, nullptr, nullptr);
  while (st == NOERROR) {
    // Each item of the name, as its first text.
    char name2[64];
    WORD len = 0, flags = 0, type = 0;
    BLOCKID value{};
    DWORD valueLength = 0;
    NSFItemQuery(note, item, name2, sizeof name2, &len, &flags, &type, &value, &valueLength);
    out.push_back(std::to_string(type));
    // The following item is received in its own variable because the current one is still an
    // argument of the call; the loop ends on the first status other than NOERROR.
    BLOCKID next{};
    st = NSFItemInfoNext(note, item, name, (WORD)strlen(name), &next, nullptr, nullptr, nullptr);
    item = next;
  }
  return out;
}

class JournalMemoTest : public MailFixture {
 protected:
  void SetUp() override {
    MailFixture::SetUp();
    DBHANDLE names = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen(qxp::kDirectoryPath, &names), NOERROR);
    addPerson(names, {{"Form", {"Person"}},
                      {"FullName", {"CN=Journal Box/O=Acme", "Journal Box"}},
                      {"InternetAddress", {"journal@acme.example"}}});
    NSFDbClose(names);
  }
  void TearDown() override {
    // The context is released while the base fixture is still up. It may never have been filled,
    // as in the road test, and is then still all zero from its initialiser.
    OmbryQXDeallocateAndFreeAll(&context);
    MailFixture::TearDown();
  }
  /* The journal memo of the message as the handler asks for it. */
  STATUS journal(NOTEHANDLE message) {
    // Release comes before the memset, since zeroing first would lose whatever an earlier call in
    // the same test had left in the context.
    OmbryQXDeallocateAndFreeAll(&context);
    memset(&context, 0, sizeof context);
    context.session = gSession_;
    context.preload = CtxPreload_;
    // The level is read anew on each call, so a test has to call writeIni before journal() for its
    // QUILDebug to count.
    context.log_level = (WORD)OSGetEnvironmentLong("QUILDebug");
    strcpy(context.process_label, "Router:Other");
    context.program_mode = QX_MODE_JOURNAL_RENDERING;
    return CreateJournalRecord(&context, box, message);
  }
  // Returns the memo only when the box holds exactly one, otherwise NULLHANDLE. Fatal assertions
  // cannot be used in a function that returns a value, so callers follow up with ASSERT_NE before
  // they read items.
  NOTEHANDLE onlyMemo() {
    const std::vector<NOTEID> ids = journalMemos(box);
    EXPECT_EQ(ids.size(), 1u);
    if (ids.size() != 1) return NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteOpenExt(box, ids[0], OPEN_RAW_MIME, &note), NOERROR);
    // The list takes over the handle, so the tests do not close the memo themselves.
    notes.push_back(note);
    return note;
  }

  MessageContext context{};
};

TEST_F(JournalMemoTest, TheMemoCarriesTheJournalItemsAndTheRenderedMessage) {
  writeIni({"QUILJournalingRecipient=Journal Box", "QUILJournalingItem=InternetAddress"});
  NOTEHANDLE message = memo("Quarterly report", {kLatinText}, {{"CopyTo", "bob@acme.example"}});
  ASSERT_EQ(journal(message), NOERROR);
  NOTEHANDLE m = onlyMemo();
  ASSERT_NE(m, NULLHANDLE);
  EXPECT_EQ(text(m, "Form"), "Memo");
  EXPECT_EQ(text(m, "Subject"), "Quarterly report");
  EXPECT_EQ(text(m, "Recipients"), "journal@acme.example");
  EXPECT_EQ(text(m, "IntendedRecipient"), "journal@acme.example");
  EXPECT_EQ(text(m, "SendTo"), "alice@acme.example");
  EXPECT_EQ(text(m, "CopyTo"), "bob@acme.example");
  EXPECT_EQ(text(m, "From"), "CN=Alice Smith/O=Acme");
  EXPECT_EQ(text(m, "$QUILOverride"), "Yes");
  EXPECT_EQ(text(m, "$QUILJournalVersion"), "4.3");
  EXPECT_EQ(text(m, "MS-Journal-Report"), " ");
  EXPECT_EQ(text(m, "$JournalResponsibility"), "0");
  EXPECT_EQ(bodyType(m), TYPE_MIME_PART);
  // The rendered message is attached under a name made from its subject.
  std::vector<std::string> files;
  BLOCKID item{};
  // The same variable is the current item and the place for the next one; the walk ends when no
  // further $FILE item is found.
  for (STATUS st = NSFItemInfo(m, "$FILE", 5, &item, nullptr, nullptr, nullptr); st == NOERROR;
       st = NSFItemInfoNext(m, item, "$FILE", 5, &item, nullptr, nullptr, nullptr)) {
    char name[MAXPATH] = "";
    if (qxp::attachmentInfo(m, item, nullptr, name, sizeof name) == NOERROR) files.push_back(name);
  }
  EXPECT_NE(std::find(files.begin(), files.end(), "Quarterly report.eml"), files.end())
      << (files.empty() ? "no files" : files[0]);
  // The message itself is untouched by its journaling.
  EXPECT_EQ(bodyType(message), TYPE_COMPOSITE);
}

// SetUp's person entry is present here too, so "Journal Box" staying unresolved shows that it
// takes QUILJournalingItem to replace the name by an address.
TEST_F(JournalMemoTest, WhereTheRecipientComesFrom) {
  // Without a directory item the recipient is the notes.ini value as written.
  writeIni({"QUILJournalingRecipient=Journal Box"});
  ASSERT_EQ(journal(memo("As written")), NOERROR);
  NOTEHANDLE m = onlyMemo();
  ASSERT_NE(m, NULLHANDLE);
  EXPECT_EQ(text(m, "Recipients"), "Journal Box");
  EXPECT_EQ(std::string(context.send_to), "Journal Box");
}

TEST_F(JournalMemoTest, AMessageWithTwoSendToItemsGivesTheMemoBothAndNoJournalRecipientThere) {
  writeIni({"QUILJournalingRecipient=journal@acme.example"});
  NOTEHANDLE message = memo("Two lists");
  // Appending makes a second SendTo item beside the one from memo(), rather than a second entry in
  // its list. 18 is the length of the address.
  NSFItemAppend(message, ITEM_SUMMARY, "SendTo", 6, TYPE_TEXT, "carol@acme.example", 18);
  ASSERT_EQ(journal(message), NOERROR);
  NOTEHANDLE m = onlyMemo();
  ASSERT_NE(m, NULLHANDLE);
  // Two items means alice and carol only; the journal address would have made a third. The next
  // checks show that the first item still holds the single entry alice, so the two were not merged
  // into one list.
  EXPECT_EQ(values(m, "SendTo").size(), 2u);
  EXPECT_EQ(NSFItemGetTextListEntries(m, "SendTo"), 1);
  char first[64] = "";
  NSFItemGetText(m, "SendTo", first, sizeof first);
  EXPECT_STREQ(first, "alice@acme.example");
  EXPECT_EQ(text(m, "Recipients"), "journal@acme.example");
}

TEST_F(JournalMemoTest, OverrideMarkedMessagesAndMessagesWithoutSubject) {
  writeIni({"QUILJournalingRecipient=journal@acme.example"});
  qxtest::LogCapture log;
  // The memo of a memo is never written.
  NOTEHANDLE marked = memo("Marked", {kLatinText}, {{"$QUILOverride", "Yes"}});
  // Passing over a marked message counts as success: the status is NOERROR, and only the empty box
  // and the log line show that no memo was made.
  EXPECT_EQ(journal(marked), NOERROR);
  EXPECT_TRUE(journalMemos(box).empty());
  EXPECT_TRUE(log.contains("Quillonex Plenimar: Did not create new journal due to presence of $QUILOverride item"));

  // The marked message left no memo behind, so onlyMemo() still finds exactly one after this call.
  ASSERT_EQ(journal(memo("")), NOERROR);
  NOTEHANDLE m = onlyMemo();
  ASSERT_NE(m, NULLHANDLE);
  EXPECT_EQ(text(m, "Subject"), "No Subject");
}

TEST_F(JournalMemoTest, AMemoThatCannotBeWholeIsDiscardedAndReported) {
  qxtest::LogCapture log;
  // No recipient anywhere: nothing to deliver the memo to.
  writeIni({"QUILDebug=0"});
  NOTEHANDLE message = memo("Nobody to journal to");
  char unid[40];
  note_unid_text(message, unid);
  // The missing recipient is reported to the caller as a status as well as in the log, where the
  // line names the message by its UNID.
  EXPECT_EQ(journal(message), ERR_NOT_FOUND);
  EXPECT_TRUE(journalMemos(box).empty());
  EXPECT_TRUE(log.contains(std::string("Quillonex Plenimar: Journal memo of email ") + unid +
                           " discarded: no journal recipient"));

  // A recipient, but the rendering into the memo fails.
  writeIni({"QUILDebug=0", "QUILJournalingRecipient=journal@acme.example"});
  // Makes the next write of the named item fail with the given status.
  qxp::failNextItemWrite("MIME_Version", ERR_IO);
  // The status is kept and judged only after the injected failure has been cleared, so a failure
  // that was never used up cannot hit a later write.
  const STATUS failed = journal(memo("Cannot render"));
  qxp::failNextItemWrite("", NOERROR);
  EXPECT_NE(failed, NOERROR);
  EXPECT_TRUE(journalMemos(box).empty());

  // An item of the memo cannot be written.
  qxp::failNextItemWrite("MS-Journal-Report", ERR_IO);
  // The recipient set above still applies, so the call gets as far as this item. Here the exact
  // status of the failed write must come back, whereas the rendering case asks only for some
  // error.
  EXPECT_EQ(journal(memo("Cannot mark")), ERR_IO);
  qxp::failNextItemWrite("", NOERROR);
  EXPECT_TRUE(journalMemos(box).empty());
  // The log line names the item that could not be written.
  EXPECT_TRUE(log.contains("discarded: MS-Journal-Report"));
}

TEST_F(JournalMemoTest, EnvelopeItemsAreCopiedAndMissingNamesPassedOver) {
  NOTEHANDLE source = memo("Envelope", {kLatinText},
                           {{"CopyTo", "bob@acme.example"}, {"Principal", "CN=Bob/O=Acme"}, {"Body2", "x"}});
  // A second CopyTo item, so that copying only the first item of a name would show up as a count
  // of 1 below. 17 is the length of the address.
  NSFItemAppend(source, ITEM_SUMMARY, "CopyTo", 6, TYPE_TEXT, "dave@acme.example", 17);
  NOTEHANDLE target = NULLHANDLE;
  ASSERT_EQ(NSFNoteCreate(box, &target), NOERROR);
  notes.push_back(target);
  EXPECT_EQ(copy_envelope_items(source, target), NOERROR);
  EXPECT_EQ(text(target, "SendTo"), "alice@acme.example");
  EXPECT_EQ(values(target, "CopyTo").size(), 2u);
  EXPECT_EQ(text(target, "Principal"), "CN=Bob/O=Acme");
  // Names the source lacks, such as BlindCopyTo, must not turn up as empty items or make the copy
  // fail. Subject and Body2 are on the source but are not envelope items, so they stay behind.
  for (const char* absent : {"BlindCopyTo", "EnterSendTo", "Recipients", "IntendedRecipient", "Subject", "Body2"})
    EXPECT_FALSE(has(target, absent)) << absent;
}

// Runs the router simulator as a separate process in a working directory of its own. The process
// id in the directory's name keeps test processes running at the same time apart.
class JournalRoadTest : public JournalMemoTest {
 protected:
  void SetUp() override {
    JournalMemoTest::SetUp();
    work = fs::path(qxtest::dataDir()) / ("journal-road-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "bin");
    // The program is copied under the name router because the library classifies a process by the
    // name it runs under.
    fs::copy_file(ROUTERSIM_PROGRAM, work / "bin" / "router", fs::copy_options::overwrite_existing);
    // A file left by an earlier run would otherwise carry over into this one.
    fs::remove(fs::path(qxtest::dataDir()) / "routersim.refused");
  }
  void TearDown() override {
    fs::remove_all(work);
    JournalMemoTest::TearDown();
  }
  // Commands start in the working directory, so relative names such as inner.py resolve there.
  qxtest::Outcome run(const std::string& command) {
    return qxtest::run(work, "cd " + qxtest::quoted(work.string()) + " && " + command);
  }
  qxtest::Outcome router(const std::string& args) {
    // Handles are closed before the other process starts on the databases. A test must not use a
    // note from memo() after this; clearing the list keeps the handles from being closed a second
    // time.
    for (NOTEHANDLE n : notes) NSFNoteClose(n);
    notes.clear();
    return run(qxtest::quoted((work / "bin" / "router").string()) + " --lib " + qxtest::quoted(QX_HOOK_LIBRARY) +
               " " + args);
  }

  fs::path work;
};

TEST_F(JournalRoadTest, AJournaledMemoIsDeliveredWithTheMessageAsAStrictReaderAcceptsThem) {
  writeIni({"QUILJournaling=1", "QUILJournalingOverride=3", "QUILJournalingRecipient=Journal Box",
            "QUILJournalingItem=InternetAddress"});
  // The handle is not needed here: the list holds the note, and router() closes it before the
  // first run.
  memo("Quarterly report");
  qxtest::Outcome r = router("update");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  r = router("route");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(work / "out"))
    if (e.path().extension() == ".eml") files.push_back(e.path());
  // One file is the message and the other its journal memo; with any other count the steps below
  // would judge the wrong set.
  ASSERT_EQ(files.size(), 2u) << r.out;

  // The memo is the file whose message/rfc822 part holds the message; that
  // part is written out and judged on its own too.
  const std::string script = R"(import email, email.policy, sys
found = 0
for path in sys.argv[1:]:
    msg = email.message_from_bytes(open(path, 'rb').read(), policy=email.policy.default)
    for part in msg.walk():
        if part.get_content_type() == 'message/rfc822':
            found += 1
            inner = part.get_payload()[0] if part.is_multipart() else part.get_content()
            open(path + '.inner', 'wb').write(inner.as_bytes())
print(found)
sys.exit(0 if found == 1 else 1)
)";
  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // python3 reads it.
  std::ofstream(work / "inner.py") << script;
  std::string command = "python3 inner.py";
  for (const auto& f : files) command += " " + qxtest::quoted(f.string());
  r = run(command);
  // The script exits with 0 only when it finds exactly one message/rfc822 part across both files.
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  std::vector<fs::path> judged = files;
  for (const auto& f : files)
    if (fs::exists(f.string() + ".inner")) judged.push_back(f.string() + ".inner");
  // Two delivered files and the one extracted part, saved as the memo's path with .inner added,
  // make three.
  ASSERT_EQ(judged.size(), 3u);
  command = "python3 " + qxtest::quoted(CHECK_MESSAGE_SCRIPT);
  for (const auto& f : judged) command += " " + qxtest::quoted(f.string());
  r = run(command);
  // A non-fatal check, so the mail reader is still tried on each file when the strict reader
  // objects.
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // A mail reader shows each of them.
  for (const auto& f : judged) {
    // One run per file, so a failure names the file that could not be shown.
    r = run("mu view " + qxtest::quoted(f.string()));
    EXPECT_EQ(r.code, 0) << f << r.out << r.err;
  }
}

}  // namespace
}  // namespace mail_journal_memo_test
}  // namespace qxhandlertest
