/*
 * Journal reports. The "JournalHeader" cache that a conversion with
 * CacheJournalHeader= builds: its Sender, Subject, Message-ID and recipient
 * lines, the labels of the two levels, the Received recipient, and values
 * that cannot break their line. The report envelope (Envelope=) around a
 * message converted before, in file, note and buffer output.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/session/attachments.h"
#include "mime_fixture.h"
#include "writer_fixture.h"

namespace mime_journal_header_test {

namespace {

// Runs journal conversions on a small note and compares the results with expected text. Most tests
// on the header cache call cached(), which empties the "JournalHeader" cache, exports the note to
// a file and hands back what the session then holds. The report tests build an envelope around a
// message taken from the session caches or from files attached to the note, then inspect the
// written file or the stored parts. Session caches outlive a single conversion, so the tests that
// depend on cached content clear it first.
class JournalHeader : public qxwriter::WriterFixture {
 protected:
  // The base set-up has to come first, because ini() builds its entries from tempDir and the items
  // are written to note, neither of which is set here.
  void SetUp() override {
    qxwriter::WriterFixture::SetUp();
    qxmime::buildDirectory();
    ini({});
    ASSERT_EQ(NOERROR, NSFItemSetText(note, "Subject", "Hello", MAXWORD));
    // Two SendTo names and one CopyTo name give the counts the tests rely on: three recipients at
    // level 1, two To and one Cc at level 2. Adding a name here changes those numbers.
    qxmime::setItems(note, {{"SendTo", {"CN=Bob/O=Acme", "carol@example.org"}}, {"CopyTo", {"erin@example.org"}}});
    plainBody({"Journal me"});
  }
  // Writes the default entries with the extra ones after them. Tests that must do without a
  // default, such as ServerName, call writeNotesIni directly.
  void ini(const std::vector<std::string>& more) {
    std::vector<std::string> lines = {"$TarvoTempDirectory=" + tempDir, "QUILResolveINET=2", "QUILJournalGroups=0",
                                      "ServerName=mail1/Acme"};
    lines.insert(lines.end(), more.begin(), more.end());
    qxtest::writeNotesIni(lines);
  }
  /* The cache after a file conversion with the options. */
  std::string cached(const std::string& options) {
    // Without this a second call in the same test could read lines left by the first conversion.
    session->CleanUpCachedStuff("JournalHeader");
    rebind();
    const std::string file = path("journal.eml");
    EXPECT_EQ(NOERROR, item->ExportToMIME(file.c_str(), nullptr, nullptr, "HTML", options.c_str(),
                                          (WORD)options.size(), "", 0, nullptr));
    // One byte more than the reported length leaves room for a terminator. The string is then cut
    // to the count the copy returns, and trailing NULs are dropped, so comparisons hold whether or
    // not that count includes one.
    std::string text(session->LengthOfCachedStuff("JournalHeader") + 1, '\0');
    text.resize(session->CopyFromCachedStuff((DWORD)text.size(), "JournalHeader", text.data()));
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
  }
  // Rebuilds the expected line from the note's originator ID: both File words, index 1 before
  // index 0, then Note word 0, each padded to eight hex digits. The fixed text and digits take 46
  // characters, so a domain of up to 49 fits the 96 bytes; a longer one would be cut off and the
  // comparison would fail.
  std::string messageId(const std::string& domain) {
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    char id[96];
    snprintf(id, sizeof id, "Message-ID: <OF%.8X.%.8X-ON%.8X@%s>\n", (unsigned)oid.File.Innards[1],
             (unsigned)oid.File.Innards[0], (unsigned)oid.Note.Innards[0], domain.c_str());
    return id;
  }
};

TEST_F(JournalHeader, LevelOneLabelsEveryRecipientRecipient) {
  const std::string text = cached("CacheJournalHeader=1");
  // rfind with position 0 matches only at the start, so this also fixes the order of Sender,
  // Subject and Message-ID.
  EXPECT_EQ(text.rfind("Sender: alice@acme.example\nSubject: Hello\nMessage-ID: <OF", 0), 0u) << text;
  EXPECT_EQ(qxwriter::count(text, "Recipient: "), 3u) << text;
  EXPECT_NE(text.find("Recipient: bob@acme.example\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Recipient: carol@example.org\n"), std::string::npos) << text;
}

// The same three recipients as at level 1, now split by the item they came from; the generic label
// must be gone altogether.
TEST_F(JournalHeader, LevelTwoLabelsThemToAndCc) {
  const std::string text = cached("CacheJournalHeader=2");
  EXPECT_EQ(qxwriter::count(text, "To: "), 2u) << text;
  EXPECT_EQ(qxwriter::count(text, "Cc: "), 1u) << text;
  EXPECT_EQ(text.find("Recipient:"), std::string::npos);
}

TEST_F(JournalHeader, TheReceivedRecipientAndThePrependedSubject) {
  qxmime::setItems(note, {{"Received", {"from a.example by b.example for <eve@example.net>; Mon, 14 Dec 2026"}}});
  std::string text = cached("CacheJournalHeader=1 PrependSubject=[J]");
  // The prefix is joined without a blank: "[J]" and "Hello" give "[J]Hello".
  EXPECT_NE(text.find("\nSubject: [J]Hello\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nRecipient: eve@example.net\n"), std::string::npos) << text;
  // Here the address has no angle brackets and ends at the semicolon. It is in neither SendTo nor
  // CopyTo, and level 2 labels it Bcc.
  qxmime::setItems(note, {{"Received", {"by b.example for frank@example.net; Mon, 14 Dec 2026"}}});
  text = cached("CacheJournalHeader=2");
  EXPECT_NE(text.find("\nBcc: frank@example.net\n"), std::string::npos) << text;
}

TEST_F(JournalHeader, TheMessageIdTakesTheInternetDomainElseTheDomainElseTheProduct) {
  ini({"QUILInternetDomain=acme.example"});
  EXPECT_NE(cached("CacheJournalHeader=1").find(messageId("acme.example")), std::string::npos);
  // Bypasses ini() so that neither QUILInternetDomain nor the default ServerName is present and
  // Domain decides the result.
  qxtest::writeNotesIni({"$TarvoTempDirectory=" + tempDir, "Domain=AcmeDomain"});
  const std::string text = cached("CacheJournalHeader=1");
  EXPECT_NE(text.find(messageId("AcmeDomain")), std::string::npos) << text;
  qxtest::writeNotesIni({"$TarvoTempDirectory=" + tempDir});
  const std::string bare = cached("CacheJournalHeader=1");
  EXPECT_NE(bare.find(messageId("Quillonex")), std::string::npos) << bare;
}

// Each search string starts with a line feed, so the embedded text may still appear inside its own
// line; it just must not begin a new one.
TEST_F(JournalHeader, LineBreaksInTheNoteBecomeBlanks) {
  qxmime::setItems(note, {{"From", {"Mallet\r\nBcc: victim@example.org"}},
                          {"Subject", {"Hi\r\nRecipient: forged@example.org"}},
                          {"Received", {"for <x@example.org\r\nRecipient: y@example.org>;"}}});
  const std::string text = cached("CacheJournalHeader=1");
  EXPECT_EQ(text.find("\nBcc: victim"), std::string::npos) << text;
  EXPECT_EQ(text.find("\nRecipient: forged"), std::string::npos) << text;
  EXPECT_EQ(text.find("\nRecipient: y@"), std::string::npos) << text;
}

TEST_F(JournalHeader, AMissingFromIsUnidentified) {
  // The 4 is the length of the item name without its terminator.
  NSFItemDelete(note, "From", 4);
  const std::string text = cached("CacheJournalHeader=1");
  EXPECT_EQ(text.rfind("Sender: <unidentified>\n", 0), 0u) << text;
}

/* ---- The report envelope ---- */

const char* const kReportHeader = "Content-Type: text/plain; charset=\"us-ascii\"";

// Returns the status from system(), which is 0 only if the script ran and accepted the file; a
// missing python3 also counts as failure. The paths are put in single quotes, so they must not
// contain one. Output is discarded, which is why callers print the message text themselves.
int checkMessage(const std::string& file) {
  const std::string script = std::string(QX_FIXTURES_DIR) + "/../support/check_message.py";
  return system(("python3 '" + script + "' '" + file + "' >/dev/null 2>&1").c_str());
}

TEST_F(JournalHeader, TheTwoConversionsOfAJournaledMessageMakeAReportThatPassesTheChecker) {
  // First: the message into "ActOnText" and its envelope data into
  // "JournalHeader" (buffer output without a callback).
  session->CleanUpCachedStuff("JournalHeader");
  session->CleanUpCachedStuff("ActOnText");
  std::vector<char> buffer(8192, '\0');
  DWORD length = (DWORD)buffer.size();
  // The 20 is the length of "CacheJournalHeader=1" and has to change along with that string.
  ASSERT_EQ(NOERROR, item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "CacheJournalHeader=1", 20, "", 0,
                                                 buffer.data(), &length, nullptr, nullptr, nullptr, nullptr));
  // The second conversion draws on both caches, so the test stops here if either is empty.
  ASSERT_GT(session->LengthOfCachedStuff("ActOnText"), 0u);
  ASSERT_GT(session->LengthOfCachedStuff("JournalHeader"), 0u);

  // Then: the report into a file.
  rebind();
  const std::string file = path("report.eml");
  const std::string options = "Envelope=1 UseCachedFile=message";
  ASSERT_EQ(NOERROR, item->ExportToMIME(file.c_str(), nullptr, kReportHeader, "HTML", options.c_str(),
                                        (WORD)options.size(), "", 0, nullptr));
  const std::string text = qxwriter::readText(file);
  EXPECT_NE(text.find("boundary=\"=_mixenv "), std::string::npos) << text;
  EXPECT_NE(text.find("type=\"message/rfc822\""), std::string::npos) << text;
  EXPECT_NE(text.find("\nX-MS-Journal-Report: \nKeywords: \n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nRecipient: bob@acme.example\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Content-type: message/rfc822"), std::string::npos) << text;
  EXPECT_NE(text.find("Journal"), std::string::npos);
  // From says the same: the report's own header lines name no Sender.
  EXPECT_EQ(text.substr(0, text.find("\n\n")).find("\nSender: "), std::string::npos) << text;
  EXPECT_EQ(checkMessage(file), 0) << text;

  // The journaled message inside passes the checker itself.
  const std::string script = path("inner.py");
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before python3 reads it. It takes the first message/rfc822 part and writes out the message
  // nested in it, as serialized again by Python.
  std::ofstream(script) << "import email, email.policy, sys\n"
                           "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)\n"
                           "p = [x for x in m.walk() if x.get_content_type() == 'message/rfc822']\n"
                           "open(sys.argv[2], 'wb').write(p[0].get_payload()[0].as_bytes())\n";
  const std::string inner = path("inner.eml");
  // With no message/rfc822 part, p[0] raises an exception and the status is not 0.
  ASSERT_EQ(0, system(("python3 '" + script + "' '" + file + "' '" + inner + "'").c_str()));
  const std::string innerText = qxwriter::readText(inner);
  EXPECT_NE(innerText.find("Journal"), std::string::npos) << innerText;
  EXPECT_EQ(checkMessage(inner), 0) << innerText;
}

TEST_F(JournalHeader, EnvelopeOneCarriesTheTypeParameterAndTwoDoesNot) {
  for (int level : {1, 2}) {
    rebind();
    const std::string file = path("envelope.eml");
    const std::string options = "Envelope=" + std::to_string(level);
    ASSERT_EQ(NOERROR, item->ExportToMIME(file.c_str(), nullptr, kReportHeader, "HTML", options.c_str(),
                                          (WORD)options.size(), "", 0, nullptr));
    const std::string text = qxwriter::readText(file);
    // One comparison covers both levels: the parameter must be present for 1 and absent for 2.
    EXPECT_EQ(text.find("type=\"message/rfc822\"") != std::string::npos, level == 1) << text;
    EXPECT_NE(text.find("Content-type: multipart/mixed; \n\tboundary=\"=_mixenv "), std::string::npos) << text;
    // Two opening delimiters and the closing one make three. The boundary parameter in the header
    // lacks the leading dashes and is not counted.
    EXPECT_EQ(qxwriter::count(text, "--=_mixenv "), 3u) << text;
  }
}

TEST_F(JournalHeader, NoteOutputWithAHeaderFileAndAnAttachedFile) {
  const std::string header = path("header.txt"), message = path("message.eml");
  std::ofstream(header) << "Sender: alice@acme.example\n";
  std::ofstream(message) << "Subject: inner\n\nbody\n";
  ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, "$FILE", 5, header.c_str(), "header.txt", 0));
  ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, "$FILE", 5, message.c_str(), "message.eml", 0));
  rebind();
  const std::string options = "Envelope=2 UseHeaderFile=header.txt UseAttachedFile=message.eml OverrideSave=YES";
  ASSERT_EQ(NOERROR, item->ConvertToMIME("Body", nullptr, kReportHeader, "HTML", options.c_str(),
                                         (WORD)options.size(), "", 0, nullptr));
  const std::vector<qxwriter::StoredPart> parts = qxwriter::storedParts(note, "Body");
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].part_type, MIME_PART_PROLOG);
  EXPECT_EQ(parts[0].body, "");
  // For a part kept in an attached file, the stored body is the file's name, not its content, and
  // the flag checked next marks it so.
  EXPECT_EQ(parts[1].body, "header.txt");
  EXPECT_TRUE(parts[1].flags & MIME_PART_BODY_IN_DBOBJECT);
  EXPECT_NE(parts[1].headers.find("text/plain"), std::string::npos);
  EXPECT_EQ(parts[2].body, "message.eml");
  EXPECT_TRUE(parts[2].flags & MIME_PART_BODY_IN_DBOBJECT);
  EXPECT_NE(parts[2].headers.find("message/rfc822"), std::string::npos) << parts[2].headers;
  EXPECT_EQ(parts[3].part_type, MIME_PART_EPILOG);
  char id[128] = "";
  NSFItemGetText(note, "$MessageID", id, sizeof id);
  ORIGINATORID oid{};
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  char expected[128];
  // The middle word is Note.Innards[1], where messageId() uses File.Innards[0], so that helper
  // cannot supply this value.
  snprintf(expected, sizeof expected, "<OF%.8lX.%.8lX-ON%.8lX@journal.invalid>", (unsigned long)oid.File.Innards[1],
           (unsigned long)oid.Note.Innards[1], (unsigned long)oid.Note.Innards[0]);
  EXPECT_STREQ(id, expected);
}

TEST_F(JournalHeader, NoteOutputWithoutAHeaderFileCarriesTheCachedLinesAndTheCachedMessage) {
  session->CleanUpCachedStuff("JournalHeader");
  session->CleanUpCachedStuff("ActOnText");
  const std::string lines = "Sender: alice@acme.example\r\nRecipient: bob@acme.example\r\n";
  // Filling both caches by hand stands in for the first conversion and gives known content to look
  // for.
  session->CopyToCachedStuff((DWORD)lines.size(), "JournalHeader", lines.data(), 0);
  const std::string cachedMessage = "Subject: inner\r\n\r\nthe journaled body\r\n";
  session->CopyToCachedStuff((DWORD)cachedMessage.size(), "ActOnText", cachedMessage.data(), 0);
  rebind();
  const std::string options = "Envelope=1 UseCachedFile=journaled.eml";
  ASSERT_EQ(NOERROR, item->ConvertToMIME("Body", nullptr, kReportHeader, "HTML", options.c_str(),
                                         (WORD)options.size(), "", 0, nullptr));
  const std::vector<qxwriter::StoredPart> parts = qxwriter::storedParts(note, "Body");
  ASSERT_EQ(parts.size(), 4u);
  // Without UseHeaderFile the cached lines themselves form the part's body, with their CRLF line
  // ends kept.
  EXPECT_NE(parts[1].body.find("Recipient: bob@acme.example\r\n"), std::string::npos) << parts[1].body;
  // The UseCachedFile value becomes the name of an attachment on the note; the cached message is
  // read back from it below.
  EXPECT_EQ(parts[2].body, "journaled.eml");
  char* bytes = nullptr;
  DWORD size = 0;
  ASSERT_EQ(NOERROR, ExtractFileToBuffer(note, "journaled.eml", &bytes, &size, 0));
  // The string is built with the explicit size, so the buffer need not be NUL-terminated. The test
  // owns the buffer and frees it with delete[].
  EXPECT_NE(std::string(bytes, size).find("the journaled body"), std::string::npos);
  delete[] bytes;
}

}  // namespace

}  // namespace mime_journal_header_test
