/*
 * Mailbox-format MIME input: the header items, one part item per part
 * between boundaries, header lines unfolded but body lines kept as they
 * stand, whole lines of any length, large bodies in $FILE attachments, the
 * line readers, and a message written by python's mailbox module imported
 * and exported again (strict checker, mu, the texts and the PDF unchanged).
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/mime/mime_import.h"
#include "engine/session/attachments.h"
#include "mime_fixture.h"
#include "platform/standin/addin.h"
#include "platform/standin/nls.h"
#include "qxplenimar/base64.h"
#include "support/command_run.h"
#include "support/text_canary.h"
#include "writer_fixture.h"

namespace mime_mime_import_test {

namespace {

using qxwriter::StoredPart;
using qxwriter::storedParts;

// Runs ImportMIMEFile on message texts written to a file in the test's directory and reads the
// result back from the fixture's note. The log lines are collected as well, because several
// outcomes show nowhere else. The helpers work on the member note, so a test that needs a fresh
// note swaps its handle into that member for a while.
class MimeImportTest : public qxwriter::WriterFixture {
 protected:
  void SetUp() override {
    qxwriter::WriterFixture::SetUp();
    // The callback holds this, so it must be taken away before the fixture is destroyed; TearDown
    // does that first.
    qxp::setLogCapture([this](const std::string& line) { log_.push_back(line); });
  }
  void TearDown() override {
    qxp::setLogCapture({});
    // debug_level outlives the test, so it is put back to 0, or the tests after this one would run
    // with debug lines on.
    debug_level = 0;
    qxwriter::WriterFixture::TearDown();
  }
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // path is handed on. Binary mode keeps the line ends exactly as the test wrote them.
  std::string write(const std::string& name, const std::string& text) {
    const std::string p = path(name);
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // Uses one file name for each call, so a second import in the same test overwrites the message
  // before it.
  STATUS import(const std::string& text) {
    return ImportMIMEFile(session.get(), db, note, write("message.mbox", text).c_str());
  }
  // Returns the item's text in the platform's character set, or an empty string when the item is
  // missing. The room is 8192 bytes; the longest value read here, a subject of 6000, fits.
  std::string text(const char* name) {
    char value[8192] = "";
    NSFItemGetText(note, name, value, sizeof value);
    return value;
  }
  // A note has the id 0 until it is first saved, so a nonzero id shows that the import stored it.
  // Once true it stays true for that note, and a test that expects nothing to be saved needs a
  // note no import has saved yet.
  bool saved() {
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    return id != 0;
  }
  bool logged(const std::string& part) const {
    for (const std::string& line : log_)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  /* An attachment's bytes. */
  std::string attachment(const std::string& name) {
    char* data = nullptr;
    DWORD size = 0;
    // A call that succeeds without a buffer counts as no attachment too, so the string below is
    // not built from a null pointer.
    if (ExtractFileToBuffer(note, name.c_str(), &data, &size, 0) != NOERROR || data == nullptr) return "<none>";
    std::string out(data, size);
    delete[] data;
    return out;
  }
  // Lines add up over the whole test. Loops that look for a message clear this first, or a line
  // from an earlier case would satisfy them.
  std::vector<std::string> log_;
};

// The first line, "From " with a blank and no colon, is the mailbox separator; "From:" on the next
// line is the header. There is no blank line at the end, so a test can add further headers
// directly behind it.
const char kHead[] =
    "From alice@acme.example Mon Dec 14 09:00:00 2026\n"
    "From: Alice Smith <alice@acme.example>\n"
    "To: bob@acme.example\n";

TEST_F(MimeImportTest, AddressAndSubjectHeadersBecomeItemsOnOneLineAndOthersOnlyALogLine) {
  // The "DBG:" lines checked at the end are wanted from the log, so debugging is switched on
  // before the import.
  debug_level = 1;
  ASSERT_EQ(NOERROR, import("From alice Mon Dec 14 09:00:00 2026\n"
                            "From: alice@acme.example\n"
                            "Sender: helper@acme.example\n"
                            "To: bob@acme.example,\n"
                            "\tcarol@acme.example\n"
                            "Cc: dave@acme.example\n"
                            "BCC: eve@acme.example\n"
                            "Subject: Quarterly figures for the northern region\n"
                            " and the logo inline\n"
                            "X-Mailer: test mailer\n"
                            "Content-Type: multipart/mixed; boundary=\"b\"\n"
                            "\n"
                            "--b\n"
                            "Content-Type: text/plain\n"
                            "\n"
                            "Hello\n"
                            "--b--\n"));
  // The names cross over: the From header goes to the item Principal, and the Sender header goes
  // to the item From.
  EXPECT_EQ("alice@acme.example", text("Principal"));
  EXPECT_EQ("helper@acme.example", text("From"));
  // Unfolding removes the line end and keeps the blank that began the next line, here a tab.
  EXPECT_EQ("bob@acme.example,\tcarol@acme.example", text("SendTo"));
  EXPECT_EQ("dave@acme.example", text("CopyTo"));
  EXPECT_EQ("eve@acme.example", text("BlindCopyTo"));
  // Folding is undone without the line end, which would end any header
  // written from the item.
  EXPECT_EQ("Quarterly figures for the northern region and the logo inline", text("Subject"));
  EXPECT_FALSE(NSFItemIsPresent(note, "X-Mailer", 8));
  EXPECT_TRUE(logged("DBG: Unable to find mime field for 'X-Mailer: test mailer'"));
  EXPECT_TRUE(logged("DBG: Setting value of 'SendTo' because 'To' was found"));
  EXPECT_TRUE(saved());
}

/* Header text in any form a mailer writes (encoded words in UTF-8,
 * ISO-8859-1 and windows-1251, B and Q, raw UTF-8) is stored as the text it
 * stands for, in the platform set; addresses stay as they are. */
TEST_F(MimeImportTest, HeaderTextIsDecodedAndTranslatedOnce) {
  ASSERT_EQ(NOERROR, import("From x Mon Dec 14 09:00:00 2026\n"
                            "From: =?UTF-8?B?SsO2cmcgTcO8bGxlcg==?= <jm@example.de>\n"
                            "Sender: =?ISO-8859-1?Q?J=F6rg_M=FCller?= <jm@example.de>\n"
                            "To: =?UTF-8?B?0JjQstCw0L0=?= <ivan@example.ru>, \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD "
                            "<ivan2@example.ru>\n"
                            "Cc: =?windows-1251?B?yOLg7Q==?= <ivan3@example.ru>\n"
                            "Subject: =?UTF-8?B?0J/RgNC40LLQtdGC?=\n"
                            " =?UTF-8?B?IOS8muiurg==?= and more\n"
                            "Content-Type: multipart/mixed; boundary=\"b\"\n"
                            "\n"
                            "--b\n"
                            "Content-Type: text/plain\n"
                            "\n"
                            "Hello\n"
                            "--b--\n"));
  // Translates the stored item back into UTF-8, so the expected texts can be written as they read.
  // OSTranslate returns the length of the result, which is not taken from a terminator.
  auto utf8 = [&](const char* item) {
    const std::string lmbcs = text(item);
    char out[8192];
    const WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs.data(), (WORD)lmbcs.size(), out, sizeof out);
    return std::string(out, n);
  };
  EXPECT_EQ("Jörg Müller <jm@example.de>", utf8("Principal"));
  EXPECT_EQ("Jörg Müller <jm@example.de>", utf8("From"));
  EXPECT_EQ("Иван <ivan@example.ru>, Иван <ivan2@example.ru>", utf8("SendTo"));
  EXPECT_EQ("Иван <ivan3@example.ru>", utf8("CopyTo"));
  // The line fold between the two encoded words is not part of the text, as RFC 2047 has it; the
  // blank between the two names comes from inside the second word. The plain text after the words
  // keeps its own blank.
  EXPECT_EQ("Привет 会议 and more", utf8("Subject"));
  // Raw text read again: the item holds the platform set, not UTF-8 bytes.
  EXPECT_NE(text("Subject").find(" and more"), std::string::npos);
  // These are the UTF-8 bytes of the subject's first letter. Finding them would mean the text was
  // stored without translation.
  EXPECT_EQ(text("Subject").find("\xD0\x9F"), std::string::npos);
}

TEST_F(MimeImportTest, ASinglePartMessageKeepsItsTextAsTheBody) {
  debug_level = 1;
  // A row gives the message behind kHead, the log line expected, and the headers and body of the
  // one stored part. A message without Content-Type gets the default text/plain with us-ascii. In
  // the last row a text/plain type carries a boundary, which does not divide it, so the boundary
  // lines stay in the body. Header lines are stored with CRLF, body lines with the LF of the file.
  struct Case {
    const char* message;
    const char* logLine;
    const char* headers;
    const char* body;
  } cases[] = {
      {"Subject: No type\n\nJust text\n", "DBG: Missing Content-Type line",
       "Content-Type: text/plain; charset=us-ascii\r\n\r\n", "Just text\n"},
      {"Subject: Single part\nContent-Type: text/plain; charset=us-ascii\n\nJust text\n",
       "DBG: Missing boundary in 'Content-Type: text/plain; charset=us-ascii'",
       "Content-Type: text/plain; charset=us-ascii\r\n\r\n", "Just text\n"},
      {"Subject: Latin\nContent-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n"
       "\nGr=FC=DFe\n",
       "DBG: Missing boundary", "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: "
       "quoted-printable\r\n\r\n", "Gr=FC=DFe\n"},
      {"Subject: Not multipart\nContent-Type: text/plain; boundary=\"b\"\n\n--b\nx\n--b--\n", "DBG: Missing boundary",
       "Content-Type: text/plain; boundary=\"b\"\r\n\r\n", "--b\nx\n--b--\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Without this the log line of an earlier row would satisfy the check for this one.
    log_.clear();
    NOTEHANDLE fresh = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &fresh));
    // Puts the new note into the member the helpers read, and keeps the fixture's own note in
    // fresh until the swap back.
    std::swap(note, fresh);
    EXPECT_EQ(NOERROR, import(std::string(kHead) + c.message));
    EXPECT_TRUE(logged(c.logLine));
    EXPECT_EQ("bob@acme.example", text("SendTo"));
    const std::vector<StoredPart> parts = storedParts(note, "Body");
    EXPECT_TRUE(saved());
    // Everything that needs the new note has been read by now. The fixture's note is put back and
    // the new one closed before the asserts below, because a failing ASSERT leaves the test at
    // once.
    std::swap(note, fresh);
    NSFNoteClose(fresh);
    ASSERT_EQ(1u, parts.size());
    // Headers and no boundary flag, since no boundary line introduced this part.
    EXPECT_EQ((DWORD)MIME_PART_HAS_HEADERS, parts[0].flags);
    EXPECT_EQ(MIME_PART_BODY, parts[0].part_type);
    EXPECT_EQ(c.headers, parts[0].headers);
    EXPECT_EQ(c.body, parts[0].body);
  }
  // A file without a mailbox separator holds no message.
  log_.clear();
  // The text starts with a header, not with the separator. The call still returns NOERROR, so the
  // log and the missing note id are what shows that nothing came in. The fixture's own note is
  // used, which no row has touched.
  EXPECT_EQ(NOERROR, import("Subject: x\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nx\n--b--\n"));
  EXPECT_TRUE(logged("DBG: Missing Content-Type line"));
  EXPECT_FALSE(saved());
}

/* A display name whose encoded words hold a comma is stored quoted, so
 * that the item still reads as the one address it was. */
TEST_F(MimeImportTest, AnEncodedDisplayNameWithACommaStaysOneAddress) {
  // Three ways to the same name: one encoded word, two adjacent words whose texts are joined ('_'
  // is a blank in Q encoding), and a word inside quotes. "Smith, A" already has its quotes, and
  // the last To address has no comma.
  ASSERT_EQ(NOERROR, import("From x Mon Dec 14 09:00:00 2026\n"
                            "From: =?UTF-8?B?TcO8bGxlciwgSsO2cmc=?= <jm@example.de>\n"
                            "To: =?UTF-8?Q?M=C3=BCller=2C?= =?UTF-8?Q?_J=C3=B6rg?= <a@example.de>, \"Smith, A\" "
                            "<s@example.org>, =?UTF-8?B?SsO2cmc=?= <b@example.de>\n"
                            "Cc: \"=?UTF-8?B?TcO8bGxlciwgSsO2cmc=?=\" <c@example.de>\n"
                            "Subject: =?UTF-8?B?TcO8bGxlciwgSsO2cmc=?=\n"
                            "\n"
                            "x\n"));
  auto utf8 = [&](const char* item) {
    const std::string lmbcs = text(item);
    char out[8192];
    const WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs.data(), (WORD)lmbcs.size(), out, sizeof out);
    return std::string(out, n);
  };
  EXPECT_EQ("\"Müller, Jörg\" <jm@example.de>", utf8("Principal"));
  // Quotes appear just where the decoded name holds a comma. The name already quoted does not get
  // a second pair, and the one without a comma gets none.
  EXPECT_EQ("\"Müller, Jörg\" <a@example.de>, \"Smith, A\" <s@example.org>, Jörg <b@example.de>", utf8("SendTo"));
  EXPECT_EQ("\"Müller, Jörg\" <c@example.de>", utf8("CopyTo"));
  // The subject is no address list: its text as it stands.
  EXPECT_EQ("Müller, Jörg", utf8("Subject"));
}

/* A letter whose stored form has a trail byte '"', '\\' or '<' is no special
 * of the address form: it is neither escaped nor the reason for quotes. */
TEST_F(MimeImportTest, AnEncodedDisplayNameKeepsLettersWhoseTrailBytesLookLikeSpecials) {
  // Picks from the shared table the letters whose second stored byte equals a quote, a backslash
  // or '<'. A scan of the stored name byte by byte would take these for the special characters
  // themselves.
  std::string letters;
  for (const qxtest::TrailCharacter& t : qxtest::CanaryTrailCharacters())
    if (t.trail == '"' || t.trail == '\\' || t.trail == '<') letters += t.utf8;
  // Guards the table: the chosen letters must come to nine UTF-8 bytes, or the test would run
  // without the characters it is about.
  ASSERT_EQ(9u, letters.size());
  // Makes one encoded word in Q form with each byte written as =XX, so blanks and commas are
  // hidden from the header too. The buffer of four holds '=', two digits and the terminator; the
  // cast keeps a byte such as 0xC3 from being printed as a negative number.
  auto word = [](const std::string& utf8) {
    std::string q = "=?UTF-8?Q?";
    for (const char c : utf8) {
      char hex[4];
      snprintf(hex, sizeof hex, "=%02X", (unsigned char)c);
      q += hex;
    }
    return q + "?=";
  };
  ASSERT_EQ(NOERROR, import("From x Mon Dec 14 09:00:00 2026\n"
                            "From: " + word("Ren\xC3\xA9 " + letters) + " <r@example.de>\n"
                            "To: " + word("Ann " + letters) + " <a@example.de>, " + word("Lee, Ann " + letters) +
                            " <b@example.de>\n"
                            "\n"
                            "x\n"));
  EXPECT_EQ("Ren\xC3\xA9 " + letters + " <r@example.de>", qxtest::PlatformUtf8(text("Principal")));
  // The comma in "Lee, Ann" is the reason for the quotes in the second address. The first has the
  // same letters and no comma, and stays unquoted.
  EXPECT_EQ("Ann " + letters + " <a@example.de>, \"Lee, Ann " + letters + "\" <b@example.de>",
            qxtest::PlatformUtf8(text("SendTo")));
}

/* To, Cc and Bcc given more than once name every address, in the order of
 * the lines; From stays the one given. */
TEST_F(MimeImportTest, RepeatedRecipientHeadersAreMergedInOrder) {
  // The Cc lines stand between the To lines, so the values must be gathered per header and not
  // just from neighbouring lines. They are joined with a comma and a blank.
  ASSERT_EQ(NOERROR, import("From x Mon Dec 14 09:00:00 2026\n"
                            "From: a@example.com\n"
                            "To: b@example.com\n"
                            "Cc: ccc@zzz.org\n"
                            "To: t2@example.com, t3@example.com\n"
                            "Cc: ddd@zzz.org\n"
                            "Cc: eee@zzz.org\n"
                            "Bcc: x@example.com\n"
                            "Bcc: y@example.com\n"
                            "Subject: s\n"
                            "\n"
                            "x\n"));
  EXPECT_EQ("b@example.com, t2@example.com, t3@example.com", text("SendTo"));
  EXPECT_EQ("ccc@zzz.org, ddd@zzz.org, eee@zzz.org", text("CopyTo"));
  EXPECT_EQ("x@example.com, y@example.com", text("BlindCopyTo"));
  EXPECT_EQ("a@example.com", text("Principal"));
}

/* A line that is no header field ends the headers and is the first line of
 * the body, at the top and in a part; the part keeps its blank line. */
TEST_F(MimeImportTest, ALineThatIsNoHeaderStartsTheBody) {
  // The third line has no colon after a field name, so the headers end there. The line itself must
  // not be lost, since no blank line stands between it and the subject.
  ASSERT_EQ(NOERROR, import("From x Mon Dec 14 09:00:00 2026\n"
                            "From: aperson@dom.ain\n"
                            "Subject: no blank line\n"
                            "counter to RFC 2822, there's no separating newline here\n"
                            "second line\n"));
  EXPECT_EQ("no blank line", text("Subject"));
  std::vector<StoredPart> parts = storedParts(note, "Body");
  ASSERT_EQ(1u, parts.size());
  EXPECT_NE(std::string::npos, parts[0].body.find("counter to RFC 2822, there's no separating newline here\n"
                                                  "second line"))
      << parts[0].body;

  // The second message goes into a note of its own, so its parts are not mixed with those of the
  // first.
  NOTEHANDLE fresh = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &fresh));
  std::swap(note, fresh);
  ASSERT_EQ(NOERROR, import(std::string(kHead) +
                            "Content-Type: multipart/mixed; boundary=\"b\"\n"
                            "\n"
                            "--b\n"
                            "Content-Type: text/plain\n"
                            "first body line\n"
                            "--b--\n"));
  parts = storedParts(note, "Body");
  std::swap(note, fresh);
  NSFNoteClose(fresh);
  // The top-level prolog, the text part and the closing boundary. The text part's headers end with
  // a blank line that the file does not have, so a reader of the item still finds where the body
  // begins.
  ASSERT_EQ(3u, parts.size());
  EXPECT_EQ("Content-Type: text/plain\r\n\r\n", parts[1].headers);
  EXPECT_EQ("first body line\n", parts[1].body);
}

/* A boundary given in the extended form of RFC 2231 divides the parts. */
TEST_F(MimeImportTest, AnExtendedBoundaryParameterDividesTheParts) {
  // The value has a charset, a language and percent-encoded text, separated by apostrophes.
  // "part%20b" decodes to "part b", and that is what the boundary lines in the file carry.
  ASSERT_EQ(NOERROR, import(std::string(kHead) +
                            "Content-Type: multipart/mixed; boundary*=us-ascii'en'part%20b\n"
                            "\n"
                            "--part b\n"
                            "Content-Type: text/plain\n"
                            "\n"
                            "one\n"
                            "--part b\n"
                            "Content-Type: text/plain\n"
                            "\n"
                            "two\n"
                            "--part b--\n"));
  const std::vector<StoredPart> parts = storedParts(note, "Body");
  // The prolog, the two text parts and the closing boundary. If the boundary were not recognised,
  // there would be no division at all.
  ASSERT_EQ(4u, parts.size());
  EXPECT_EQ("one\n", parts[1].body);
  EXPECT_EQ("two\n", parts[2].body);
}

TEST_F(MimeImportTest, TheDateBecomesThePostedDateAtTheSameInstant) {
  // Expected values are the instant in UTC seconds and the offset the sender wrote. Ten past
  // midnight on 1 January at +0545 is 18:25 on 31 December in UTC, so the day and the year change
  // as well. The asctime form names no zone and counts as UTC.
  struct Case {
    const char* date;
    long long utcSeconds;  // since 1970
    int zoneMinutes;       // east of UTC, as kept
  } cases[] = {
      {"Sat, 14 Nov 2026 11:00:00 +0100", 1794650400LL, 60},
      {"14 Nov 2026 05:30:15 -0330", 1794646815LL, -210},
      {"Mon, 1 Jan 2024 00:10:00 +0545", 1704047100LL, 345},
      {"Tue, 29 Feb 2028 23:59:59 GMT", 1835481599LL, 0},
      {"Wed, 3 Jul 2024 08:00:00 EDT", 1720008000LL, -240},
      // The full month name, the asctime form, fractions of a second.
      {"Mon, 1 January 2024 10:00:00 +0000", 1704103200LL, 0},
      {"Mon Jan  1 10:00:00 2024", 1704103200LL, 0},
      {"Mon, 1 Jan 2024 10:00:00.123 +0100", 1704099600LL, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    NOTEHANDLE fresh = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &fresh));
    std::swap(note, fresh);
    EXPECT_EQ(NOERROR, import(std::string(kHead) + "Date: " + c.date + "\nSubject: d\n\nx\n"));
    TIMEDATE posted{};
    const bool present = NSFItemGetTime(note, "PostedDate", &posted) != FALSE;
    // The item has been read, so the fixture's note is put back before the assert, which could
    // leave the test early.
    std::swap(note, fresh);
    NSFNoteClose(fresh);
    ASSERT_TRUE(present);
    // The low 24 bits of the second word are the Julian day, and 2440588 is that of 1 January
    // 1970. The first word counts hundredths of a second from midnight UTC. For the first row, day
    // 2461359 gives 20771 days and 3600000 gives 36000 seconds: 20771 * 86400 + 36000 =
    // 1794650400. The division drops hundredths, so the fraction in the last row is not compared.
    const long long julian = posted.Innards[1] & 0xFFFFFF;
    const long long seconds = (julian - 2440588) * 86400 + posted.Innards[0] / 100;
    EXPECT_EQ(c.utcSeconds, seconds);
    // Bits 24 to 27 hold the hours of the zone and bits 28 and 29 its quarter hours, without a
    // sign. For -0330 that is 3 * 60 + 2 * 15 = 210.
    const int zone = (int)((posted.Innards[1] >> 24) & 0xF) * 60 + (int)((posted.Innards[1] >> 28) & 3) * 15;
    // Bit 30 carries the direction: set means east of UTC. For -0330 it is clear, which makes the
    // 210 into -210.
    EXPECT_EQ(c.zoneMinutes, (posted.Innards[1] & (1u << 30)) ? zone : -zone);
  }
}

TEST_F(MimeImportTest, ADateOutOfRangeIsNotKeptAndTheMessageStillComesIn) {
  // Negative or huge fields (sscanf reads any sign) once overflowed the
  // arithmetic that makes the instant.
  for (const char* date : {"1 Jan 2024 10:-603205189", "1 Jan 2024 -5:00", "1 Jan 2024 10:00:-1",
                           "1 Jan 2147483647 10:00", "1 Jan -2147483000 10:00", "-1 Jan 2024 10:00"}) {
    SCOPED_TRACE(date);
    NOTEHANDLE fresh = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &fresh));
    std::swap(note, fresh);
    EXPECT_EQ(NOERROR, import(std::string(kHead) + "Date: " + date + "\nSubject: d\n\nx\n"));
    // Both answers are taken before the note is closed. The Subject item shows that the import
    // went on past the bad date, so a missing PostedDate cannot come from an import that stopped.
    const bool present = NSFItemIsPresent(note, "PostedDate", 10) != FALSE;
    const bool subject = NSFItemIsPresent(note, "Subject", 7) != FALSE;
    std::swap(note, fresh);
    NSFNoteClose(fresh);
    EXPECT_FALSE(present);
    EXPECT_TRUE(subject);
  }
}

TEST_F(MimeImportTest, OverlongBoundariesAndTooDeepNestingSaveNothingAndSaySo) {
  // One character over the limit and exactly at it. The different letters keep the two boundaries
  // from being mistaken for each other.
  const std::string b71(71, 'b'), b70(70, 'c');
  const std::string overlong = std::string(kHead) + "Subject: long\nContent-Type: multipart/mixed; boundary=\"" + b71 +
                               "\"\n\n--" + b71 + "\nContent-Type: text/plain\n\ntext\n--" + b71 + "--\n";
  EXPECT_EQ(ERR_NOT_SUPPORTED, import(overlong));
  EXPECT_FALSE(saved());
  // The refusal must come before the body is stored, since a note with half a message would look
  // like a complete one.
  EXPECT_FALSE(NSFItemIsPresent(note, "Body", 4));
  // This test does not raise debug_level, so the reason has to reach the log without it.
  EXPECT_TRUE(logged("longer than the 70 allowed"));

  std::string deep = std::string(kHead) + "Subject: deep\n";
  // Opens 70 multiparts, each the first part of the one around it. The names also overlap, "lv1"
  // being the front of "lv10", so the boundary lines have to be compared whole.
  for (int level = 0; level < 70; ++level)
    deep += "Content-Type: multipart/mixed; boundary=\"lv" + std::to_string(level) + "\"\n\n--lv" +
            std::to_string(level) + "\n";
  deep += "Content-Type: text/plain\n\ndeep text\n";
  // Closed from the innermost outwards. The message is well formed, and its depth is the one
  // reason to refuse it.
  for (int level = 69; level >= 0; --level) deep += "--lv" + std::to_string(level) + "--\n";
  EXPECT_EQ(ERR_NOT_SUPPORTED, import(deep));
  EXPECT_FALSE(saved());
  EXPECT_TRUE(logged("nested deeper"));

  // Seventy characters are allowed.
  EXPECT_EQ(NOERROR, import(std::string(kHead) + "Subject: ok\nContent-Type: multipart/mixed; boundary=\"" + b70 +
                            "\"\n\n--" + b70 + "\nContent-Type: text/plain\n\ntext\n--" + b70 + "--\n"));
  EXPECT_TRUE(saved());
}

TEST_F(MimeImportTest, ArgumentsAndFilesThatCannotBeReadGiveTheirStatus) {
  const std::string file = write("one.mbox", std::string(kHead) + "Content-Type: multipart/mixed; boundary=b\n\n");
  // An empty name, a null name and null handles are refused alike. The third call passes a file
  // that exists, so its status comes from the handles.
  EXPECT_EQ(ERR_NOT_FOUND, ImportMIMEFile(session.get(), db, note, ""));
  EXPECT_EQ(ERR_NOT_FOUND, ImportMIMEFile(session.get(), db, note, nullptr));
  EXPECT_EQ(ERR_NOT_FOUND, ImportMIMEFile(session.get(), NULLHANDLE, NULLHANDLE, file.c_str()));
  EXPECT_EQ(275, ImportMIMEFile(session.get(), db, note, path("missing.mbox").c_str()));
}

/* Each part between boundaries is one item: its boundary line, its header
 * lines as they stood (folding kept) with the blank line, and its body;
 * the top-level Content lines a prolog without boundary, closings epilogs.
 * Indented body lines keep their blanks, and a "-- " signature or a line of
 * dashes stays text. */
TEST_F(MimeImportTest, EachPartBetweenBoundariesIsOneItemWithItsOwnLines) {
  // An ordinary text item of the same name lies there before the import. The list checked below
  // has no entry for it, so the import must replace Body and not add to it.
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Body", "old body", MAXWORD));
  ASSERT_EQ(NOERROR, import(std::string(kHead) +
                            "Subject: Parts\n"
                            "MIME-Version: 1.0\n"
                            "Content-Type: multipart/mixed; boundary=\"outer\"\n"
                            "\n"
                            "This is a multi-part message.\n"
                            "--outer\n"
                            "Content-Type: multipart/alternative;\n"
                            " boundary=inner\n"
                            "\n"
                            "--inner\n"
                            "Content-Type: text/plain\n"
                            "Content-Transfer-Encoding: 7bit\n"
                            "\n"
                            "Hello,\n"
                            "    indented\n"
                            "\ttabbed\n"
                            "--not a boundary\n"
                            "--outerx\n"
                            "-- \n"
                            "Alice\n"
                            "--inner  \n"
                            "Content-Type: text/html\n"
                            "\n"
                            "<p>Hello</p>\n"
                            "--inner--\n"
                            "\n"
                            "--outer\n"
                            "Content-Type: application/octet-stream\n"
                            "Content-Transfer-Encoding: base64\n"
                            "\n"
                            "AAECAw==\n"
                            "--outer--\n"
                            "epilogue\n"));
  const std::vector<StoredPart> parts = storedParts(note, "Body");
  // The types are 1 for a prolog, 2 for a body and 3 for an epilog. In the flags, 1 says that the
  // item begins with a boundary line and 2 that it has headers, so 3 means both. The boundary
  // "--inner  " keeps its trailing blanks, while "--outerx" is no boundary and stays text. The
  // blank line after "--inner--" becomes the body of that epilog.
  struct Expected {
    BYTE type;
    DWORD flags;
    const char* boundary;
    const char* headers;
    const char* body;
  } expected[] = {
      {1, 2, "", "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n", "This is a multi-part message.\n"},
      {1, 3, "--outer\r\n", "Content-Type: multipart/alternative;\r\n boundary=inner\r\n\r\n", ""},
      {2, 3, "--inner\r\n", "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\n",
       "Hello,\n    indented\n\ttabbed\n--not a boundary\n--outerx\n-- \nAlice\n"},
      {2, 3, "--inner  \r\n", "Content-Type: text/html\r\n\r\n", "<p>Hello</p>\n"},
      {3, 1, "--inner--\r\n", "", "\n"},
      {2, 3, "--outer\r\n", "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n",
       "AAECAw==\n"},
      {3, 1, "--outer--\r\n", "", "epilogue\n"},
  };
  // An assert, because the loop below uses the same index for both lists and would run past the
  // shorter one.
  ASSERT_EQ(std::size(expected), parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(TYPE_MIME_PART, parts[i].type);
    // The sign and seal flags must be on every item of the body, prologs and epilogs included;
    // other item flags are not looked at.
    EXPECT_EQ(ITEM_SIGN | ITEM_SEAL, parts[i].item_flags & (ITEM_SIGN | ITEM_SEAL));
    EXPECT_EQ(2, parts[i].version);
    EXPECT_EQ(expected[i].type, parts[i].part_type);
    EXPECT_EQ(expected[i].flags, parts[i].flags);
    EXPECT_EQ(expected[i].boundary, parts[i].boundary);
    EXPECT_EQ(expected[i].headers, parts[i].headers);
    EXPECT_EQ(expected[i].body, parts[i].body);
  }
}

TEST_F(MimeImportTest, OnlyTheFirstMessageOfTheMailboxIsRead) {
  // Both messages use the boundary "b", so the mailbox separator is what has to end the reading; a
  // search for boundaries alone would run on into the second message.
  ASSERT_EQ(NOERROR, import(std::string(kHead) +
                            "Subject: First\n"
                            "Content-Type: multipart/mixed; boundary=b\n"
                            "\n"
                            "--b\n"
                            "Content-Type: text/plain\n"
                            "\n"
                            "one\n"
                            "--b--\n"
                            "\n"
                            "From carol@acme.example Mon Dec 14 10:00:00 2026\n"
                            "Subject: Second\n"
                            "Content-Type: multipart/mixed; boundary=b\n"
                            "\n"
                            "--b\n"
                            "Content-Type: text/plain\n"
                            "\n"
                            "two\n"
                            "--b--\n"));
  EXPECT_EQ("First", text("Subject"));
  const std::vector<StoredPart> parts = storedParts(note, "Body");
  ASSERT_EQ(3u, parts.size());
  // The epilog holds the blank line before the next "From " line and nothing of the second
  // message.
  EXPECT_EQ("\n", parts[2].body);
}

/* Lines are read whole, and a body beyond the working block goes into a
 * $FILE attachment (flag 4), as it stands in the part, without the line
 * break that belongs to the next boundary. */
TEST_F(MimeImportTest, LongLinesAreReadWholeAndLargeBodiesGoIntoAttachments) {
  std::string bytes;
  for (int i = 0; i < 60000; ++i) bytes += (char)(i * 7 % 251);
  // One byte more than the stream length the library computes. The length really written is
  // returned by the call below, and the string is built from that.
  std::vector<char> encoded(Base64StreamLengthFromBuffer(bytes.data(), (unsigned)bytes.size(), 1, 0) + 1);
  const int n =
      GenerateBase64StreamFromBuffer(session.get(), encoded.data(), bytes.data(), (int)bytes.size(), nullptr, 1, 0);
  // 60000 is a multiple of three, so the text is exactly 60000 / 3 * 4 characters without fill
  // signs.
  const std::string oneLine(encoded.data(), n);  // 80000 characters, no line break
  const std::string line5000(5000, 'x');
  std::string longText;
  // About 92000 bytes in short lines, so this body is large through the number of its lines where
  // the one before is large through a single line.
  for (int i = 0; i < 3000; ++i) longText += "Line " + std::to_string(i) + " of a long text body.\n";
  ASSERT_EQ(NOERROR, import(std::string(kHead) + "Subject: " + std::string(6000, 's') +
                            "\n"
                            "Content-Type: multipart/mixed; boundary=b\n"
                            "\n"
                            "--b\n"
                            "Content-Type: text/plain\n"
                            "\n" +
                            line5000 + "\n" + "--b\nContent-Type: application/octet-stream\n" +
                            "Content-Transfer-Encoding: base64\n\n" + oneLine + "\n" +
                            "--b\nContent-Type: text/plain\n\n" + longText + "--b--\n"));
  EXPECT_EQ(std::string(6000, 's'), text("Subject"));
  const std::vector<StoredPart> parts = storedParts(note, "Body");
  // The prolog, the three parts and the closing boundary; the two large bodies still have an item
  // each.
  ASSERT_EQ(5u, parts.size());
  // A line of 5000 characters is long but the body is small, so it stays in the item with its line
  // break.
  EXPECT_EQ(line5000 + "\n", parts[1].body);
  EXPECT_EQ(3u | MIME_PART_BODY_IN_DBOBJECT, parts[2].flags);
  // The object holds the body as the part would: its base64 text. The line
  // break before the next boundary is that boundary's, at its front.
  EXPECT_EQ(oneLine, attachment(parts[2].body));
  EXPECT_EQ("\r\n--b\r\n", parts[3].boundary);
  EXPECT_EQ(3u | MIME_PART_BODY_IN_DBOBJECT, parts[3].flags);
  // The last line break is missing from the attachment, because it was moved to the front of the
  // next boundary. The line ends between the lines remain LF.
  EXPECT_EQ(longText.substr(0, longText.size() - 1), attachment(parts[3].body));
  EXPECT_EQ("\r\n--b--\r\n", parts[4].boundary);
  // Two large bodies in one message need two attachment names, or the second would take the place
  // of the first.
  EXPECT_NE(parts[2].body, parts[3].body);
}

/* The readers on their own: GetMIMEString unfolds header lines and makes
 * the boundary known; GetMIMEContent keeps body lines as they stand, ends
 * at the boundary (read again next) and leaves out what does not fit. */
TEST_F(MimeImportTest, TheLineReadersUnfoldHeadersAndStopBodiesAtKnownBoundaries) {
  // Filled with lines of 100 bytes until at most 100 bytes of the working room are left. The line
  // of 300 'z' then cannot fit, while the five bytes of "last" behind it are still to be taken.
  std::string big;
  while (big.size() < QX_MIME_IMPORT_BODY_ROOM - 100) big += std::string(99, 'y') + "\n";
  const std::string file = write("readers.txt", "From x\n"
                                                "Content-Type: multipart/mixed;\n"
                                                "\tboundary=\"q\"\n"
                                                "\n"
                                                "  indented\n"
                                                "-- \n"
                                                "--q\n"
                                                "Content-Type: text/plain\n"
                                                "\n" +
                                                    big + std::string(300, 'z') + "\nlast\n--q--\n");
  FILE* f = fopen(file.c_str(), "r");
  ASSERT_NE(nullptr, f);
  // Shared by both readers: it tells the next call that a line already read is waiting to be
  // handed out. It must start at 0 and be passed on unchanged between calls.
  int pending = 0;
  ASSERT_NE(nullptr, GetMIMEString(session.get(), f, &pending));
  EXPECT_STREQ("From x\n", session->scratch_text);
  // The fold loses its leading tab but keeps the line end. Reading this line is also what makes
  // the boundary "q" known, and without it the body reader would not stop at "--q".
  EXPECT_STREQ("Content-Type: multipart/mixed;\nboundary=\"q\"\n", GetMIMEString(session.get(), f, &pending));
  EXPECT_EQ(MIMEStringLength(session.get()), session->scratch_text_length);
  EXPECT_STREQ("\n", GetMIMEString(session.get(), f, &pending));
  // One byte beyond the room, for the terminator.
  std::vector<char> out(QX_MIME_IMPORT_BODY_ROOM + 1);
  int fits = 1;
  // Eleven bytes of "  indented" and four of "-- ", with their line ends. The signature line
  // begins with two dashes but is no known boundary.
  EXPECT_EQ(15, GetMIMEContent(session.get(), f, &pending, out.data(), &fits));
  EXPECT_STREQ("  indented\n-- \n", out.data());
  EXPECT_EQ(1, fits);
  // The reader had to read the boundary line to see that the body ends. The flag says so, and the
  // next GetMIMEString returns that line instead of reading a new one.
  EXPECT_EQ(1, pending);
  EXPECT_STREQ("--q\n", GetMIMEString(session.get(), f, &pending));
  EXPECT_STREQ("Content-Type: text/plain\n", GetMIMEString(session.get(), f, &pending));
  EXPECT_STREQ("\n", GetMIMEString(session.get(), f, &pending));
  const WORD n = GetMIMEContent(session.get(), f, &pending, out.data(), &fits);
  // The 300 'z' are left out as a whole line, and the line after them is still appended; fits
  // becomes 0 to report the loss.
  EXPECT_EQ(big.size() + 5, n);
  EXPECT_EQ(big + "last\n", std::string(out.data(), n));
  EXPECT_EQ(0, fits);
  EXPECT_STREQ("--q--\n", GetMIMEString(session.get(), f, &pending));
  EXPECT_EQ(nullptr, GetMIMEString(session.get(), f, &pending));
  fclose(f);
}

/* A message written by python's mailbox module: one item per part, and
 * exported again it passes the strict checker and mu, with its texts,
 * image and long-line part unchanged and the PDF decoding to its bytes. */
TEST_F(MimeImportTest, AMailboxFromPythonImportsPartByPartAndExportsUnchanged) {
  qxmime::buildDirectory();
  qxtest::writeNotesIni({"$TarvoTempDirectory=" + tempDir, "QUILResolveINET=2", "QUILJournalGroups=0"});
  const std::string fixtures = std::string(QX_FIXTURES_DIR) + "/mime_import/";
  const std::string work = path("python");
  // The script leaves several files in the work directory: the message, the number of its parts
  // and the original PDF. The checks below compare against those, so the expected values come from
  // the Python side.
  qxtest::Outcome made = qxtest::run(tempDir, "python3 " + qxtest::quoted(fixtures + "make_mbox.py") + " " +
                                                  qxtest::quoted(work));
  ASSERT_EQ(0, made.code) << made.err;
  ASSERT_EQ(NOERROR, ImportMIMEFile(session.get(), db, note, (work + "/message.mbox").c_str()));
  EXPECT_TRUE(saved());
  EXPECT_EQ("Quarterly figures for the northern region, with the report attached and the logo inline",
            text("Subject"));

  const std::vector<StoredPart> parts = storedParts(note, "Body");
  EXPECT_EQ(std::stoul(qxwriter::readText(work + "/parts.txt")), parts.size());
  std::vector<int> types;
  for (const StoredPart& p : parts) types.push_back(p.part_type);
  // Three multiparts are opened and three closed: the 1s and 3s pair up, with the five leaf parts
  // between them.
  EXPECT_EQ((std::vector<int>{1, 1, 2, 1, 2, 2, 3, 3, 2, 2, 3}), types);
  int spilled = 0;
  // The comparison gives 0 or 1, so the sum is the number of parts whose body went into an
  // attachment.
  for (const StoredPart& p : parts) spilled += (p.flags & MIME_PART_BODY_IN_DBOBJECT) != 0;
  EXPECT_EQ(1, spilled);  // the PDF

  OmbryRTItem mime(session.get());
  // The item has to be connected to the note's MIME body before ExportToMIME has anything to
  // write.
  ASSERT_EQ(NOERROR, mime.ConnectMimeBackend(note, "Body", 0, nullptr));
  const std::string exported = path("exported.eml");
  ASSERT_EQ(NOERROR, mime.ExportToMIME(exported.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr));
  qxtest::Outcome check = qxtest::run(tempDir, "python3 " + qxtest::quoted(CHECK_MESSAGE_SCRIPT) + " " +
                                                   qxtest::quoted(exported));
  EXPECT_EQ(0, check.code) << check.err;
  qxtest::Outcome mu = qxtest::run(tempDir, "mu view " + qxtest::quoted(exported));
  EXPECT_EQ(0, mu.code) << mu.err;
  // Compares the original message with the exported one and is given the path out.pdf, which the
  // cmp below reads. It therefore has to run before that.
  qxtest::Outcome same = qxtest::run(tempDir, "python3 " + qxtest::quoted(fixtures + "compare_export.py") + " " +
                                                  qxtest::quoted(work + "/message.mbox") + " " +
                                                  qxtest::quoted(exported) + " " + qxtest::quoted(work + "/out.pdf"));
  EXPECT_EQ(0, same.code) << same.err;
  qxtest::Outcome cmp = qxtest::run(tempDir, "cmp " + qxtest::quoted(work + "/report.pdf") + " " +
                                                 qxtest::quoted(work + "/out.pdf"));
  EXPECT_EQ(0, cmp.code) << cmp.out << cmp.err;
}

}  // namespace

}  // namespace mime_mime_import_test

namespace mime_mime_import_test {

namespace {

/* A text message with attachments made rich text: each line a paragraph of
 * its own text (no "<br />" written into it), translated once from its
 * set, and the attached files kept with the note. */
TEST_F(MimeImportTest, APlainMessageBecomesParagraphsAndKeepsItsAttachments) {
  // The length is given because the data begins with a zero byte, at which a C string would end.
  // Ten bytes are taken, four binary ones and " binar".
  const std::string data = std::string("\x00\x01\x02\xFF binary", 10);
  char encoded[64] = "";
  const int n = GenerateBase64StreamFromBuffer(session.get(), encoded, data.data(), (int)data.size(), nullptr, 1, 0);
  ASSERT_EQ(NOERROR, import(std::string(kHead) + "Subject: files\nContent-Type: multipart/mixed; boundary=b\n\n"
                                                 "--b\nContent-Type: text/plain; charset=iso-8859-1\n"
                                                 "Content-Transfer-Encoding: quoted-printable\n\n"
                                                 "First line Gr=FC=DFe\nSecond line\n"
                                                 "--b\nContent-Type: application/octet-stream\n"
                                                 "Content-Disposition: attachment; filename=\"data.bin\"\n"
                                                 "Content-Transfer-Encoding: base64\n\n" +
                            std::string(encoded, n) +
                            "\n--b\nContent-Type: text/plain\nContent-Disposition: attachment; "
                            "filename=\"notes.txt\"\n\nnote text\n--b--\n"));
  OmbryRTItem converted(session.get());
  // The conversion reads the body through this connection, so it comes first.
  // ConvertFromMIMEBackend then leaves rich text records in Body, which are read below.
  ASSERT_EQ(NOERROR, converted.ConnectMimeBackend(note, "Body", 0, nullptr));
  ASSERT_EQ(NOERROR, converted.ConvertFromMIMEBackend(note, "Body", "", 0, 0, nullptr));
  std::string records;
  // The values are joined as raw bytes, since text stands between binary record headers and has to
  // be searched for rather than compared whole.
  for (const std::vector<BYTE>& v : itemValues("Body")) records.append(v.begin(), v.end());
  // The search stops before the first accented letter, whose bytes depend on the platform's set.
  EXPECT_NE(std::string::npos, records.find("First line Gr")) << records;
  EXPECT_NE(std::string::npos, records.find("Second line"));
  EXPECT_EQ(std::string::npos, records.find("<br"));
  EXPECT_EQ(std::string::npos, records.find("First line Gr\xC3")) << "UTF-8 bytes in the rich text";
  EXPECT_EQ(std::string::npos, records.find("note text")) << "an attached text is no part of the body";
  // The attachment is the decoded data, not its base64 text, and the leading zero byte has
  // survived.
  EXPECT_EQ(data, attachment("data.bin"));
  // The line break before the boundary belongs to the boundary.
  EXPECT_EQ("note text", attachment("notes.txt"));
}

}  // namespace

}  // namespace mime_mime_import_test
