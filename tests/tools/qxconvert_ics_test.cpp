/*
 * End-to-end tests of `qxconvert ics`: each real item of tests/fixtures/cd/
 * stored with qxdb as the Body of an appointment (with a zone, attendees
 * and an attachment), exported as an iCalendar object on standard output
 * and read back by python3-icalendar (tests/support/check_ics.py).
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/mime/mime_fixture.h"
#include "platform/standin/cdrecords.h"
#include "support/command_run.h"
#include "support/fixture_files.h"
#include "support/test_env.h"

namespace tools_qxconvert_ics_test {

namespace {

namespace fs = std::filesystem;

using qxtest::Outcome;
using qxtest::quoted;
using qxtest::run;

// Tries the candidates in order and returns the first that can import icalendar, so a system
// interpreter with the module wins over another python3 earlier on the PATH. An empty result means
// neither can, and the caller then skips the reading back.
std::string pythonWithICalendar() {
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    const std::string command = std::string(candidate) + " -c 'import icalendar' >/dev/null 2>&1";
    // The shell also reports a missing interpreter as a nonzero status, so that case and a missing
    // module both move on to the next candidate.
    if (system(command.c_str()) == 0) return candidate;
  }
  return "";
}

// The parameter is the file name of a rich text item under cd/. Each instance gets its own folder
// and database, both named after the running test, so that instances do not overwrite each other's
// files.
class QxconvertIcsTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A parameterised test's name holds a slash, which would nest the folder and put a path
    // separator into the database name: "TheCalendarParses/MainpageBodycd" becomes
    // "TheCalendarParses_MainpageBodycd".
    for (char& c : name)
      if (c == '/') c = '_';
    work_ = fs::absolute(fs::path(qxtest::dataDir()) / "qxconvert-ics" / name);
    fs::create_directories(work_);
    db_ = "qxconvert-ics-" + name + ".nsf";
    qxmime::buildDirectory();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // database.
    ASSERT_EQ(0, run(work_, std::string(QXDB_PROGRAM) + " create " + db_).code);
  }
  // Stores an appointment with the given item as its Body and returns the first line qxdb prints,
  // which the test passes on as the note id. The exit code is checked with EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  std::string putAppointment(const std::string& itemFile) {
    const fs::path report = work_ / "agenda.txt";
    // The test compares these bytes in hex later, so both places must change together. The
    // temporary stream closes at the end of the statement, which means the file is complete before
    // qxdb reads it.
    std::ofstream(report, std::ios::binary) << "1. Budget\n2. Plans\n";
    const fs::path description = work_ / "appointment.txt";
    // The subject holds a semicolon and commas on purpose, since iCalendar text must escape both.
    // The name after ZN= is the one expected back as the TZID.
    std::ofstream(description) << "Form text Appointment\n"
                               << "Subject text Review; budget, plans\n"
                               << "StartTimeZone text Z=5$DO=1$DL=3 2 1 11 1 1$ZX=25$ZN=Eastern\n"
                               << "StartDateTime time 2026-12-14 14:30:00Z\n"
                               << "EndDateTime time 2026-12-14 15:30:00Z\n"
                               << "Chair textlist CN=Alice Smith/O=Acme\n"
                               << "RequiredAttendees textlist CN=Bob/O=Acme\n"
                               << "Body richtext-file " << itemFile << "\n"
                               << "attach " << report.string() << "\n";
    Outcome r = run(work_, std::string(QXDB_PROGRAM) + " put " + db_ + " " + quoted(description.string()));
    EXPECT_EQ(0, r.code) << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }
  fs::path work_;
  std::string db_;
};

TEST_P(QxconvertIcsTest, TheCalendarParses) {
  const std::string note = putAppointment(qxtest::fixturePath(std::string("cd/") + GetParam()));
  Outcome r = run(work_, std::string(QXCONVERT_PROGRAM) + " ics " + db_ + " " + note);
  ASSERT_EQ(0, r.code) << r.err;
  // Searching backwards from position 0 can match only there, so this tests that the output starts
  // with the line.
  EXPECT_EQ(r.out.rfind("BEGIN:VCALENDAR\n", 0), 0u) << r.out.substr(0, 500);
  // The leading newline ties the match to the start of a line; the doubled backslashes stand for
  // the single ones in the output.
  EXPECT_NE(r.out.find("\nSUMMARY:Review\\; budget\\, plans\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nTZID:Eastern\n"), std::string::npos);
  // The closing line is 13 characters and a newline, hence 14: nothing may follow it.
  EXPECT_EQ(r.out.substr(r.out.size() - 14), "END:VCALENDAR\n");

  const std::string python = pythonWithICalendar();
  // The checks on the raw text have already run by now, so a machine without the module loses only
  // the parser's part of the test.
  if (python.empty()) GTEST_SKIP() << "no python3-icalendar";
  const fs::path file = work_ / "export.ics";
  std::ofstream(file, std::ios::binary) << r.out;
  Outcome check = run(work_, python + " " + quoted(std::string(QX_FIXTURES_DIR) + "/../support/check_ics.py") + " " +
                                 quoted(file.string()));
  EXPECT_EQ(0, check.code) << check.out << check.err;
  EXPECT_NE(check.out.find("component VEVENT"), std::string::npos) << check.out;
  // Here the summary has no backslashes: the parser must have undone the escaping that was checked
  // above.
  EXPECT_NE(check.out.find("summary 'Review; budget, plans'"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("zone Eastern"), std::string::npos) << check.out;
  std::string agenda;
  // Builds the attachment's content as lower-case hex, so "1. " gives "312e20". Taking each
  // character as unsigned keeps it to two digits, which with the terminator fill the buffer of
  // three.
  for (unsigned char c : std::string("1. Budget\n2. Plans\n")) {
    char two[3];
    snprintf(two, sizeof two, "%02x", c);
    agenda += two;
  }
  EXPECT_NE(check.out.find("attach agenda.txt " + agenda), std::string::npos) << check.out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, QxconvertIcsTest,
                         ::testing::Values("AboutDocument.Body.cd", "Main.page.Body.cd", "Profile.form.Body.cd",
                                           "Profile.form.V5ACTIONS.cd"),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the dots
                           // are dropped: "Main.page.Body.cd" gives "MainpageBodycd". Names of new
                           // fixtures must still differ after that.
                           std::string out;
                           for (const char* c = info.param; *c != '\0'; ++c)
                             if (isalnum((unsigned char)*c)) out += *c;
                           return out;
                         });

/* The plain text of a calendar note is the text a reader sees: a
 * section's title on a line of its own, no markup after the last line
 * (the description of the calendar, alone and in a message); a note
 * without a body exports with an empty one. */
TEST(QxconvertIcsPlainText, TheDescriptionHoldsWhatTheReaderSeesAndNothingElse) {
  const fs::path work = fs::absolute(fs::path(qxtest::dataDir()) / "qxconvert-ics-plain");
  fs::create_directories(work);
  const std::string db = "qxconvert-ics-plain.nsf";
  ASSERT_EQ(0, run(work, std::string(QXDB_PROGRAM) + " create " + db).code);
  qxcdkit::RecordBuilder b;
  b.text("Agenda follows").paragraph();
  // The section is opened by two nested calls and closed in reverse order, with the same signature
  // at both ends. Its title sits in the bar record and not in the text, so a plain text writer
  // that reads only text records would lose it.
  b.begin(SIG_CDV4HOTSPOTBEGIN).hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 12, 0).bar(0, "Budget section");
  b.text("Figures inside").paragraph().hotspotEnd().end(SIG_CDV4HOTSPOTBEGIN);
  const fs::path body = work / "body.cd";
  const std::vector<unsigned char> bytes = b.bytes();
  std::ofstream(body, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), (long)bytes.size());
  // An empty bodyLine leaves the Body item out of the note. With no pieces to look for, that case
  // still requires the description to be present and free of markup.
  struct Case {
    const char* name;
    std::string bodyLine;
    std::vector<std::string> described;
  } cases[] = {
      {"a section's title", "Body richtext-file " + body.string() + "\n",
       {"Agenda follows", "Budget section", "Figures inside"}},
      {"no body", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path description = work / "appointment.txt";
    std::ofstream(description) << "Form text Appointment\nSubject text Review\n"
                               << "StartDateTime time 2026-12-14 14:30:00Z\n" << c.bodyLine;
    Outcome put = run(work, std::string(QXDB_PROGRAM) + " put " + db + " " + quoted(description.string()));
    ASSERT_EQ(0, put.code) << put.err;
    const std::string note = put.out.substr(0, put.out.find('\n'));
    Outcome ics = run(work, std::string(QXCONVERT_PROGRAM) + " ics " + db + " " + note);
    ASSERT_EQ(0, ics.code) << ics.err;
    // Cuts out the description alone, because the X-ALT-DESC after it may rightly hold HTML. The
    // second search starts at the first match, so the order of the two properties is tested too.
    const size_t from = ics.out.find("\nDESCRIPTION:");
    const size_t to = ics.out.find("\nX-ALT-DESC", from);
    ASSERT_NE(std::string::npos, from) << ics.out;
    ASSERT_NE(std::string::npos, to) << ics.out;
    const std::string text = ics.out.substr(from, to - from);
    EXPECT_EQ(std::string::npos, text.find('<')) << text;
    size_t at = 0;
    for (const std::string& piece : c.described) {
      // Each search starts where the last piece was found, so the pieces must come in reading
      // order. The loop stops at the first one missing, as there is no position left to search
      // from.
      at = text.find(piece, at);
      EXPECT_NE(std::string::npos, at) << piece << "\n" << text;
      if (at == std::string::npos) break;
    }
    Outcome mime = run(work, std::string(QXCONVERT_PROGRAM) + " mime " + db + " " + note);
    ASSERT_EQ(0, mime.code) << mime.err;
    const size_t described = mime.out.find("\nDESCRIPTION:");
    ASSERT_NE(std::string::npos, described) << mime.out;
    const std::string part = mime.out.substr(described, mime.out.find("\nX-ALT-DESC", described) - described);
    EXPECT_EQ(std::string::npos, part.find('<')) << part;
    for (const std::string& piece : c.described) EXPECT_NE(std::string::npos, part.find(piece)) << part;
  }
}

// Separates two exit codes: 1 when the conversion itself fails, here on a database that was never
// created, and 2 when the note argument is missing.
TEST(QxconvertIcsUsage, AFailurePrintsTheStatusTextAndExitsOne) {
  const fs::path work = fs::absolute(fs::path(qxtest::dataDir()) / "qxconvert-ics-usage");
  fs::create_directories(work);
  Outcome missing = run(work, std::string(QXCONVERT_PROGRAM) + " ics nowhere.nsf 0x4");
  EXPECT_EQ(1, missing.code);
  EXPECT_NE(std::string::npos, missing.err.find("(status ")) << missing.err;
  EXPECT_EQ(2, run(work, std::string(QXCONVERT_PROGRAM) + " ics only-db.nsf").code);
}

/* The files the HTML rendering of a calendar note writes (its images)
 * go to a folder of the run's own, removed with it: never a fixed name in
 * the shared temporary folder, for `ics` and for `mime` alike. */
TEST(QxconvertIcsFiles, TheRenderingsFilesStayTheRunsOwn) {
  const fs::path work = fs::absolute(fs::path(qxtest::dataDir()) / "qxconvert-ics-files");
  // Files left by an earlier run would be counted below as left by this one.
  fs::remove_all(work);
  const fs::path temp = work / "temp";
  fs::create_directories(temp);
  const std::string db = "qxconvert-ics-files.nsf";
  ASSERT_EQ(0, run(work, std::string(QXDB_PROGRAM) + " create " + db).code);
  // A GIF of one pixel in the body.
  const std::vector<BYTE> gif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xFF,
                                 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C,
                                 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00,
                                 0x3B};
  qxcdkit::RecordBuilder b;
  // The picture is what gives the rendering a file to write; with text alone an empty folder would
  // prove nothing.
  b.text("Agenda with a picture").paragraph().image(1, 1, 1, gif).paragraph().text("End");
  const fs::path body = work / "body.cd";
  const std::vector<unsigned char> bytes = b.bytes();
  std::ofstream(body, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), (long)bytes.size());
  const fs::path description = work / "appointment.txt";
  std::ofstream(description) << "Form text Appointment\nSubject text Pictured\n"
                             << "StartDateTime time 2026-12-14 14:30:00Z\nEndDateTime time 2026-12-14 15:30:00Z\n"
                             << "Body richtext-file " << body.string() << "\n";
  Outcome put = run(work, std::string(QXDB_PROGRAM) + " put " + db + " " + quoted(description.string()));
  ASSERT_EQ(0, put.code) << put.err;
  const std::string note = put.out.substr(0, put.out.find('\n'));
  for (const char* command : {"ics", "mime"}) {
    SCOPED_TRACE(command);
    // The engine's temporary folder is the one TEMP names.
    Outcome r = run(work, "env TEMP=" + quoted(temp.string() + "/") + " " + QXCONVERT_PROGRAM + " " + command + " " +
                              db + " " + note);
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Agenda with a picture")) << r.out.substr(0, 2000);
    // The image's name in the output shows that the picture was rendered, so the empty folder
    // checked next means its file was removed.
    EXPECT_NE(std::string::npos, r.out.find(".gif")) << r.out.substr(0, 2000);
    std::vector<std::string> left;
    // The listing includes folders, so even an empty one left behind fails the test. Both commands
    // share this folder, and leftovers of the first would show up again in the second.
    for (const auto& e : fs::recursive_directory_iterator(temp)) left.push_back(e.path().string());
    // The message is evaluated only when the check fails, that is, when there is a first element
    // to print.
    EXPECT_TRUE(left.empty()) << left.front();
  }
  // A failed ASSERT returns before this, which leaves the folder in place for inspection.
  fs::remove_all(work);
}

}  // namespace

}  // namespace tools_qxconvert_ics_test
