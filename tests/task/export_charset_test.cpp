/*
 * The task's batch export of notes whose texts go beyond ASCII: accented
 * Latin, the euro sign and curly quotes, Greek, Cyrillic, Hebrew and CJK in
 * the subject, the sender's, the recipients' and the attendees' names, the
 * body runs and a meeting's location. Each format the export writes is read
 * by a reader of its kind (tests/support/check_text_roads.py: the email
 * package with its strict policy, an HTML5 parser, the icalendar package)
 * and must carry each text equal to the source.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/standin/timedate.h"
#include "support/command_run.h"
#include "task/task_fixture.h"
#include "task/task_run.h"

namespace qxtasktest {
namespace task_export_charset_test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kRuns = {
    "Gr\xC3\xBC\xC3\x9F" "e S\xC3\xB8ren caf\xC3\xA9",
    "5 \xE2\x82\xAC \xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\x98single\xE2\x80\x99",
    "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 \xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xB5",
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80",
    "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D",
    "\xE4\xBC\x9A\xE8\xAE\xAE\xE4\xB8\x80\xEA\xB0\x80\xE5\xBC\x80"};
const std::string kSubject = kRuns[0] + " " + kRuns[1] + " " + kRuns[3] + " " + kRuns[5];
const std::string kFrom = "Ren\xC3\xA9" "e S\xC3\xB8rensen";
const std::string kSender = "\xC3\x98ystein \xCE\x94\xCE\xAE\xCE\xBC\xCE\xBF\xCF\x82 \xE7\x8E\x8B\xE4\xBC\x9F";
const std::string kTo =
    "\xCE\xA3\xCF\x89\xCE\xBA\xCF\x81\xCE\xAC\xCF\x84\xCE\xB7\xCF\x82 \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD";
const std::string kCc = "\xD7\x93\xD7\x95\xD7\x93 \xE6\x9D\x8E\xE5\x9B\x9B";
const std::string kLocation =
    "Caf\xC3\xA9 \xE2\x80\x9E\xD0\x9C\xD0\xB8\xD1\x80\xE2\x80\x9C \xE4\xBC\x9A\xE8\xAE\xAE\xE5\xAE\xA4";

/* The Python that has the calendar reader (the system's, where another
 * comes first on the path without it). */
std::string python() {
  for (const char* candidate : {"python3", "/usr/bin/python3"}) {
    const std::string command = std::string(candidate) + " -c 'import icalendar' >/dev/null 2>&1";
    if (system(command.c_str()) == 0) return candidate;
  }
  return "python3";
}

class ExportCharsetTest : public TaskFixture {
 protected:
  void SetUp() override {
    TaskFixture::SetUp();
    db = createBox(dbName().c_str());
    out = fs::path(qxtest::dataDir()) / ("export-charset-" + std::to_string(getpid()));
    fs::remove_all(out);
  }
  void TearDown() override {
    fs::remove_all(out);
    TaskFixture::TearDown();
    NSFDbDelete(dbName().c_str());
  }
  static std::string dbName() { return "export-charset-" + std::to_string(getpid()) + ".nsf"; }

  /* A sent memo (form "Memo") or a meeting (form "Appointment") of the
   * texts. */
  void add(const char* form) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    setText(note, "Form", form);
    setText(note, "Subject", kSubject);
    setText(note, "From", kFrom + " <renee@example.org>");
    setText(note, "Principal", kFrom + " <renee@example.org>");
    setText(note, "INetFrom", kSender + " <oystein@example.org>");
    const std::string to = qxhandlertest::lmbcs(kTo + " <bob@example.org>");
    const std::string cc = qxhandlertest::lmbcs(kCc + " <dov@example.org>");
    NSFItemAppendTextList(note, "SendTo", to.data(), (WORD)to.size(), TRUE);
    NSFItemAppendTextList(note, "CopyTo", cc.data(), (WORD)cc.size(), TRUE);
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    if (std::string(form) == "Appointment") {
      setText(note, "AppointmentType", "3");
      setText(note, "Location", kLocation);
      setText(note, "Chair", kFrom);
      const std::string required = qxhandlertest::lmbcs(kTo), optional = qxhandlertest::lmbcs(kCc);
      NSFItemAppendTextList(note, "RequiredAttendees", required.data(), (WORD)required.size(), TRUE);
      NSFItemAppendTextList(note, "RequiredAttendees", optional.data(), (WORD)optional.size(), TRUE);
      NSFItemSetTime(note, "StartDateTime", &now);
      NSFItemSetTime(note, "EndDateTime", &now);
    } else {
      NSFItemSetTime(note, "PostedDate", &now);
    }
    qxcdkit::RecordBuilder b;
    b.pabDefinition(qxcdkit::Pab{});
    for (const std::string& text : kRuns) b.pabReference(1).text(qxhandlertest::lmbcs(text)).paragraph();
    ASSERT_EQ(b.appendToNote(note, "Body"), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
  }

  DBHANDLE db = NULLHANDLE;
  fs::path out;
};

TEST_F(ExportCharsetTest, EveryFormatCarriesTheSourceTextsWhole) {
  add("Memo");
  add("Appointment");
  std::vector<std::string> mail = kRuns;
  for (const std::string& t : {kSubject, kFrom, kSender, kTo, kCc}) mail.push_back(t);
  std::vector<std::string> calendar = kRuns;
  for (const std::string& t : {kSubject, kLocation, kFrom, kTo, kCc}) calendar.push_back(t);
  struct Row {
    std::string format, reader;
    std::vector<std::string> texts;
  };
  const Row rows[] = {
      {"mbox", "mbox", mail},
      {"eml", "mail", mail},
      {"mht", "mail", mail},
      {"htm", "html", kRuns},
      {"ics", "ics", calendar},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    fs::remove_all(out);
    writeIni({row.format == "ics" ? "QUILIncludeCalendarMsgs=1" : "QUILIncludeCalendarMsgs=0"});
    Program program({"-scope:all", "-fmt:" + row.format, "-dir:" + out.string() + "/", "-export", dbName()}, {});
    ASSERT_EQ(program.wait(), 0) << program.log();
    std::vector<std::string> files;
    if (fs::is_directory(out))
      for (const auto& e : fs::directory_iterator(out)) files.push_back(e.path().string());
    ASSERT_EQ(files.size(), 1u) << program.log();
    if (row.format == "htm") {
      // A page is not a mail part: no quoted-printable "=3D" in its markup.
      const std::string page = qxtest::readAll(fs::path(files[0]));
      EXPECT_EQ(std::string::npos, page.find("=3D")) << page.substr(0, 2000);
      EXPECT_NE(std::string::npos, page.find("align='left'")) << page.substr(0, 2000);
    }
    const fs::path expected = fs::path(qxtest::dataDir()) / ("export-charset-" + std::to_string(getpid()) + ".txt");
    {
      // One text a line, each to be found whole.
      std::ofstream e(expected);
      for (size_t i = 0; i < row.texts.size(); ++i) e << "T" << i << "\twhole\t" << row.texts[i] << "\n";
    }
    const qxtest::Outcome read =
        qxtest::run(out, python() + " " + qxtest::quoted(CHECK_TEXT_ROADS_SCRIPT) + " " + row.reader + " " +
                             qxtest::quoted(expected.string()) + " " + qxtest::quoted(files[0]));
    fs::remove(expected);
    EXPECT_EQ(read.code, 0) << read.out << read.err << qxtest::readAll(fs::path(files[0])).substr(0, 6000);
  }
}

}  // namespace
}  // namespace task_export_charset_test
}  // namespace qxtasktest
