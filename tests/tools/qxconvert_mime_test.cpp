/*
 * End-to-end tests of `qxconvert mime`: each real item of tests/fixtures/cd/
 * stored with qxdb as the Body of a memo whose names the directory
 * resolves, converted to a MIME message on standard output. The message
 * must pass the strict message checker and `mu view`, and its HTML part
 * HTML Tidy without errors.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/mime/mime_fixture.h"
#include "support/command_run.h"
#include "support/fixture_files.h"
#include "support/test_env.h"

namespace tools_qxconvert_mime_test {

namespace {

namespace fs = std::filesystem;

using qxtest::Outcome;
using qxtest::quoted;
using qxtest::readAll;
using qxtest::run;

// Gives each test its own work directory and its own database, so no test reads what another
// stored. The class takes a parameter only for the TEST_P below. The TEST_F tests use it as well
// and have no parameter, so SetUp and putMemo must not call GetParam(), which fails in a test
// without one.
class QxconvertMimeTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info->name();
    // A parameterized test's name holds a slash, such as
    // "TheMessagePassesTheCheckerMuAndTidy/AboutDocumentBodycd". Left in, it would add a directory
    // level to work_ and a path separator to the database name.
    for (char& c : name)
      if (c == '/') c = '_';
    // Made absolute because paths built from work_ are handed to other programs and written into
    // memo.txt, where they must not depend on the current directory.
    work_ = fs::absolute(fs::path(qxtest::dataDir()) / "qxconvert-mime" / name);
    fs::create_directories(work_);
    db_ = "qxconvert-mime-" + name + ".nsf";
    qxmime::buildDirectory();
    qxtest::writeNotesIni({"QUILResolveINET=2", "QUILJournalGroups=0"});
    // A fatal failure here makes GoogleTest skip the test body, so no test goes on without its
    // database.
    ASSERT_EQ(0, run(work_, std::string(QXDB_PROGRAM) + " create " + db_).code);
  }
  /* A memo with the item as its Body and report.pdf attached; its note id. */
  std::string putMemo(const std::string& itemFile) {
    const fs::path description = work_ / "memo.txt";
    std::string pdf = "%PDF-1.4\n";
    // Adds 3000 bytes to the 9 of the header line, among them NUL (i = 0) and values above 0x7F (i
    // = 19 gives 133 + 1 = 134), so only a binary-safe encoding brings them back. The i / 13 term
    // keeps the pattern from repeating every 256 bytes.
    for (int i = 0; i < 3000; ++i) pdf += (char)(i * 7 + i / 13);
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before a command reads it. The other files written this way rely on the same thing.
    // With a named stream, the command could find the file incomplete.
    std::ofstream(work_ / "report.pdf", std::ios::binary) << pdf;
    std::ofstream(description) << "Form text Memo\n"
                               << "From text CN=Alice Smith/O=Acme\n"
                               << "SendTo textlist CN=Bob/O=Acme\n"
                               << "Subject text A converted memo\n"
                               << "Body richtext-file " << itemFile << "\n"
                               << "attach " << (work_ / "report.pdf").string() << " report.pdf\n";
    // EXPECT and not ASSERT: a fatal assertion returns without a value and compiles only in a void
    // function.
    Outcome r = run(work_, std::string(QXDB_PROGRAM) + " put " + db_ + " " + quoted(description.string()));
    EXPECT_EQ(0, r.code) << r.err;
    // The note id is the first line of the output. If there is no newline, find() gives npos and
    // the whole output is returned.
    return r.out.substr(0, r.out.find('\n'));
  }
  fs::path work_;
  std::string db_;
};

/* Property values on the command line are UTF-8: the header they give is
 * written in encoded words that a reader decodes to the same text. */
TEST_F(QxconvertMimeTest, TextPropertiesOfTheCommandLineKeepTheirCharacters) {
  const std::string note = putMemo(qxtest::fixturePath("cd/wrap-nonlatin.cd"));
  const std::string subject = "Résumé & more — Привет 会议";
  // Both properties travel as one argument; the inner double quotes hold together values that
  // contain spaces. They take precedence over the memo's own Subject and From.
  Outcome r = run(work_, std::string(QXCONVERT_PROGRAM) + " mime " + db_ + " " + note + " " +
                             quoted("ExpSubject=\"" + subject + "\" ExpFrom=\"Renée Dupont <renee@example.org>\""));
  ASSERT_EQ(0, r.code) << "note " << note << ": " << r.err << r.out;
  // The header ends at the first blank line. Searching for two bare line feeds works because the
  // output has no carriage returns.
  const std::string head = r.out.substr(0, r.out.find("\n\n"));
  // Without the cast, a platform with signed char would see bytes from 0x80 up as negative
  // numbers, and the comparison would hold for every byte.
  for (const char c : head) ASSERT_LT((unsigned char)c, 0x80) << head;
  const fs::path message = work_ / "properties.eml";
  std::ofstream(message, std::ios::binary) << r.out;
  const fs::path script = work_ / "decode.py";
  // The strict policy raises an exception on a defect the parser finds, so a malformed message
  // shows up as a nonzero exit code.
  std::ofstream(script) << "import email, email.policy, sys\n"
                           "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.strict)\n"
                           "print(m['Subject'])\n"
                           "print(m['From'].addresses[0].display_name)\n";
  Outcome decoded = run(work_, "python3 " + quoted(script.string()) + " " + quoted(message.string()));
  ASSERT_EQ(0, decoded.code) << decoded.err;
  EXPECT_EQ(subject + "\nRenée Dupont\n", decoded.out);
}

/* The plain-text alternative the options name (AltMimeField=) goes into
 * the message written out, before the HTML, with a header that names its
 * character set and encoding: a reader shows it as the message's text. */
TEST_F(QxconvertMimeTest, TheAlternativeTextTheOptionsNameIsTheMessagesTextPart) {
  // Spelled as UTF-8 bytes. A \x escape takes in every hex digit after it, so a letter from a to f
  // or a digit must not directly follow one when this text is edited.
  const std::string text = "Hello J\xC3\xB6rg: the figures \xE2\x80\x93 \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, "
                           "\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAF 10:00.";
  std::ofstream(work_ / "memo.txt") << "Form text Memo\n"
                                    << "From text \"Anna Berg <anna@quillonex.example>\"\n"
                                    << "SendTo text \"Zo\xC3\xAB Ng <zoe@quillonex.example>\"\n"
                                    << "Subject text Figures\n"
                                    << "Body richtext-file " << qxtest::fixturePath("cd/AboutDocument.Body.cd") << "\n"
                                    << "PlainBody text \"" << text << "\"\n";
  Outcome put = run(work_, std::string(QXDB_PROGRAM) + " put " + db_ + " " + quoted((work_ / "memo.txt").string()));
  ASSERT_EQ(0, put.code) << put.err;
  const std::string note = put.out.substr(0, put.out.find('\n'));
  const fs::path script = work_ / "parts.py";
  // Prints the leaf parts in message order, so the comparison also checks that the text comes
  // before the HTML. A part without a Content-Transfer-Encoding prints "None", as the last case
  // expects. strip() drops the line end that closes the text part.
  std::ofstream(script) << "import email, email.policy, sys\n"
                           "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.strict)\n"
                           "for p in m.walk():\n"
                           "  if p.is_multipart(): continue\n"
                           "  t = p.get_content_type()\n"
                           "  print(t, p.get_content_charset(), p['Content-Transfer-Encoding'])\n"
                           "  if t == 'text/plain': print(p.get_content().strip())\n";
  const struct {
    const char* properties;
    std::string parts;  // each part's type, charset and encoding, and the text
  } cases[] = {
      {"AltMimeField=PlainBody Charset=UTF-8",
       "text/plain utf-8 quoted-printable\n" + text + "\ntext/html utf-8 quoted-printable\n"},
      {"AltMimeField=PlainBody ContentTransferEncoding=quoted-printable Charset=UTF-8",
       "text/plain utf-8 quoted-printable\n" + text + "\ntext/html utf-8 quoted-printable\n"},
      {"Charset=UTF-8", "text/html utf-8 quoted-printable\n"},
      // Without a set the text part is UTF-8 (plain text has no references).
      {"AltMimeField=PlainBody", "text/plain utf-8 quoted-printable\n" + text + "\ntext/html us-ascii None\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.properties);
    Outcome r = run(work_, std::string(QXCONVERT_PROGRAM) + " mime " + db_ + " " + note + " " + quoted(c.properties));
    ASSERT_EQ(0, r.code) << r.err;
    const fs::path message = work_ / "alternative.eml";
    std::ofstream(message, std::ios::binary) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find('\r'));
    Outcome parts = run(work_, "python3 " + quoted(script.string()) + " " + quoted(message.string()));
    ASSERT_EQ(0, parts.code) << parts.err;
    EXPECT_EQ(c.parts, parts.out) << r.out.substr(0, 3000);
    Outcome check = run(work_, std::string("python3 ") + quoted(CHECK_MESSAGE_SCRIPT) + " " + quoted(message.string()));
    EXPECT_EQ(0, check.code) << check.out << check.err;
    Outcome mu = run(work_, "mu view " + quoted(message.string()));
    ASSERT_EQ(0, mu.code) << mu.err;
    EXPECT_NE(std::string::npos, mu.out.find("From: Anna Berg <anna@quillonex.example>")) << mu.out;
    EXPECT_NE(std::string::npos, mu.out.find("To: Zo\xC3\xAB Ng <zoe@quillonex.example>")) << mu.out;
    // Checks both directions: the text must appear in the cases that expect a text/plain part and
    // must be absent from the one with Charset=UTF-8 alone.
    EXPECT_EQ(c.parts.find("text/plain") != std::string::npos, mu.out.find(text) != std::string::npos) << mu.out;
  }
}

TEST_P(QxconvertMimeTest, TheMessagePassesTheCheckerMuAndTidy) {
  const std::string note = putMemo(qxtest::fixturePath(std::string("cd/") + GetParam()));
  Outcome r = run(work_, std::string(QXCONVERT_PROGRAM) + " mime " + db_ + " " + note);
  ASSERT_EQ(0, r.code) << r.err;
  const fs::path message = work_ / "message.eml";
  std::ofstream(message, std::ios::binary) << r.out;
  // The leading newline ties the match to the start of a header line, and the trailing one rules
  // out anything after the address. The memo holds only CN=Bob/O=Acme, so the address shows that
  // the name was resolved.
  EXPECT_NE(std::string::npos, r.out.find("\nTo: bob@acme.example\n")) << r.out.substr(0, 2000);

  Outcome check = run(work_, std::string("python3 ") + quoted(CHECK_MESSAGE_SCRIPT) + " " + quoted(message.string()));
  EXPECT_EQ(0, check.code) << check.err;
  Outcome mu = run(work_, "mu view " + quoted(message.string()));
  EXPECT_EQ(0, mu.code) << mu.err;
  const fs::path extract = work_ / "extract.py";
  // If no part is named report.pdf, p[0] raises an exception and the exit code check below fails.
  // get_content() undoes the transfer encoding, and cmp then compares the result with the original
  // byte by byte.
  std::ofstream(extract) << "import email, email.policy, sys\n"
                            "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)\n"
                            "p = [x for x in m.walk() if x.get_filename() == 'report.pdf']\n"
                            "open(sys.argv[2], 'wb').write(p[0].get_content())\n";
  Outcome got = run(work_, "python3 " + quoted(extract.string()) + " " + quoted(message.string()) + " " +
                               quoted((work_ / "got.pdf").string()));
  ASSERT_EQ(0, got.code) << got.err;
  EXPECT_EQ(0, run(work_, "cmp " + quoted((work_ / "report.pdf").string()) + " " + quoted((work_ / "got.pdf").string()))
                   .code);

  const fs::path html = work_ / "part.html";
  const fs::path script = work_ / "html_part.py";
  std::ofstream(script) << "import email, email.policy, sys\n"
                           "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)\n"
                           "p = [x for x in m.walk() if x.get_content_type() == 'text/html']\n"
                           "sys.stdout.write(p[0].get_content())\n";
  Outcome part = run(work_, "python3 " + quoted(script.string()) + " " + quoted(message.string()));
  ASSERT_EQ(0, part.code) << part.err;
  std::ofstream(html, std::ios::binary) << part.out;
  Outcome tidy = run(work_, "tidy -e -q " + quoted(html.string()));
  // Tidy exits with 0 for clean input, 1 for warnings and 2 for errors, so warnings are accepted.
  EXPECT_TRUE(tidy.code == 0 || tidy.code == 1) << tidy.err << "\n" << part.out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, QxconvertMimeTest,
                         ::testing::Values("AboutDocument.Body.cd", "Main.page.Body.cd", "Profile.form.Body.cd",
                                           "Profile.form.V5ACTIONS.cd"),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores here, so
                           // "Main.page.Body.cd" becomes "MainpageBodycd". The results must also
                           // differ: two files whose names differ only in punctuation would clash.
                           std::string name = info.param;
                           std::string out;
                           for (char c : name)
                             if (isalnum((unsigned char)c)) out += c;
                           return out;
                         });

// Needs no fixture, as it creates no database. A database that cannot be opened gives exit code 1
// and a status on standard error, while a command line without the note id gives 2.
TEST(QxconvertMimeUsage, AFailurePrintsTheStatusTextAndExitsOne) {
  const fs::path work = fs::absolute(fs::path(qxtest::dataDir()) / "qxconvert-mime-usage");
  fs::create_directories(work);
  Outcome missing = run(work, std::string(QXCONVERT_PROGRAM) + " mime nowhere.nsf 0x4");
  EXPECT_EQ(1, missing.code);
  EXPECT_NE(std::string::npos, missing.err.find("(status ")) << missing.err;
  EXPECT_EQ(2, run(work, std::string(QXCONVERT_PROGRAM) + " mime only-db.nsf").code);
}

}  // namespace

}  // namespace tools_qxconvert_mime_test
