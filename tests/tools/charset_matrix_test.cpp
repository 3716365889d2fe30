/*
 * Text beyond ASCII through every road of `qxconvert`: one memo whose
 * subject, items, body runs, field name and hint, keyword choice and
 * attachment file name hold accented Latin, the euro sign and curly quotes,
 * Greek, Cyrillic, Hebrew and CJK (with characters whose stored form holds
 * a zero byte). Each road's output is read by a reader of its own kind
 * (tests/support/check_charset_matrix.py: Python's HTML parser, zipfile,
 * json, csv, the email package, the file system's listing) and must carry
 * each text the road writes, equal to the source.
 *
 * A road is a row: the command that writes its output, the reader and the
 * texts it must carry. A meeting of the same texts goes through the
 * calendar export; the MIME message goes back in as a MIME note and out
 * again as HTML.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nls.h"
#include "support/command_run.h"
#include "support/test_env.h"

namespace tools_charset_matrix_test {

namespace {

namespace fs = std::filesystem;

using qxtest::Outcome;
using qxtest::quoted;
using qxtest::run;

std::string lmbcs(const std::string& utf8) {
  std::vector<char> out(utf8.size() * 3 + 16);
  const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(), (WORD)utf8.size(), out.data(),
                             (WORD)out.size());
  return std::string(out.data(), n);
}

/* The source texts, in UTF-8. */
const std::string kLatin = "Gr\xC3\xBC\xC3\x9F" "e S\xC3\xB8ren caf\xC3\xA9";
const std::string kQuotes = "5 \xE2\x82\xAC \xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\x98single\xE2\x80\x99";
const std::string kGreek = "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 \xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xB5";
const std::string kCyrillic = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80";
const std::string kHebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D";
// 会议 一 가 开: U+4E00, U+AC00 and U+5F00 are kept with a zero byte.
const std::string kCjk = "\xE4\xBC\x9A\xE8\xAE\xAE\xE4\xB8\x80\xEA\xB0\x80\xE5\xBC\x80";
const std::string kFieldName = "\xC3\x9Cn\xC3\xAF";
const std::string kItemValue = "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln";
const std::string kFromName = "Ren\xC3\xA9" "e S\xC3\xB8rensen";
const std::string kToName = "\xCE\xA3\xCF\x89\xCE\xBA\xCF\x81\xCE\xAC\xCF\x84\xCE\xB7\xCF\x82 \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD";
const std::string kCcName = "\xD7\x93\xD7\x95\xD7\x93 \xE6\x9D\x8E\xE5\x9B\x9B";
const std::string kLocation = "Caf\xC3\xA9 \xE2\x80\x9E\xD0\x9C\xD0\xB8\xD1\x80\xE2\x80\x9C \xE4\xBC\x9A\xE8\xAE\xAE\xE5\xAE\xA4";
const std::string kFileName = "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xE2\x82\xAC \xE4\xBC\x9A\xE8\xAE\xAE.txt";
// The image's own name: accented Latin, Cyrillic and CJK (no extension:
// the file gets its type's).
const std::string kImageName = "caf\xC3\xA9 \xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE \xE5\x9B\xBE";
// The sender (INetFrom), a name only the Sender header carries.
const std::string kSenderName = "\xC3\x98ystein \xCE\x94\xCE\xAE\xCE\xBC\xCE\xBF\xCF\x82 \xE7\x8E\x8B\xE4\xBC\x9F";

const std::vector<std::string>& bodyTexts() {
  static const std::vector<std::string> texts = {kLatin, kQuotes, kGreek, kCyrillic, kHebrew, kCjk};
  return texts;
}

/* The records of the memo's body: a paragraph per text, a text field with
 * a hint, a keyword choice and the attachment's hotspot. */
std::vector<unsigned char> body() {
  qxcdkit::RecordBuilder b;
  for (const std::string& text : bodyTexts()) b.paragraph().text(lmbcs(text));
  b.paragraph().field(lmbcs(kFieldName)).fieldHint(lmbcs(kGreek));
  b.paragraph().keyword({lmbcs(kHebrew) + "|" + lmbcs(kCjk)}, "1");
  const std::string file = lmbcs(kFileName);
  b.paragraph().hotspotBegin(SIG_CDHOTSPOTBEGIN, 4, 0x10000000, file + std::string(1, '\0') + file + std::string(1, '\0'));
  b.text("(icon)");
  b.hotspotEnd(SIG_CDHOTSPOTEND);
  // A GIF image named by its own name (the bytes are only written out).
  const std::vector<BYTE> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
  b.paragraph().begin(SIG_CDGRAPHIC).image(1, 1, 1, gif).idName("", "", "", "", "", lmbcs(kImageName));
  b.end(SIG_CDGRAPHIC);
  b.paragraph().text("end");
  const std::vector<BYTE>& bytes = b.bytes();
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

/* One road: what it runs (OUT stands for its output path, DIR for a
 * directory beside it), how its output is read, which texts it carries. */
struct Road {
  std::string name;
  std::vector<std::string> command;  // qxconvert's arguments; "DB" and "NOTE" filled in
  std::string output;                // the output's file name
  std::string reader;                // the checker's KIND
  std::vector<std::string> texts;
  std::string listing;  // a directory whose file names are read too ("" none)
  std::vector<std::string> files;  // names that listing must hold
  bool beside = false;              // the files named OUTPUT* beside it are read too
};

/* The subject as the memo holds it. */
std::string subject() { return kLatin + " " + kQuotes + " " + kCyrillic + " " + kCjk; }

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class CharsetMatrixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fs::absolute(fs::path(qxtest::dataDir()) / "charset-matrix");
    fs::remove_all(work_);
    fs::create_directories(work_);
    db_ = "charset-matrix.nsf";
    fs::remove(fs::path(qxtest::dataDir()) / db_);
    ASSERT_EQ(0, run(work_, std::string(QXDB_PROGRAM) + " create " + db_).code);
    const std::vector<unsigned char> records = body();
    const fs::path file = work_ / "body.cd", attached = work_ / "attached.txt", description = work_ / "memo.txt";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(records.data()), (long)records.size());
    std::ofstream(attached) << "attached text\n";
    std::ofstream(description) << "Form text Memo\n"
                               << "Subject text " << subject() << "\n"
                               << "From text " << kFromName << " <renee@example.org>\n"
                               << "Principal text " << kFromName << " <renee@example.org>\n"
                               << "INetFrom text " << kSenderName << " <oystein@example.org>\n"
                               << "SendTo text " << kToName << " <bob@example.org>\n"
                               << "CopyTo text " << kCcName << " <dov@example.org>\n"
                               << kFieldName << " text " << kItemValue << "\n"
                               << "Body richtext-file " << file.string() << "\n"
                               << "attach " << attached.string() << " " << kFileName << "\n";
    const Outcome put = run(work_, std::string(QXDB_PROGRAM) + " put " + db_ + " " + quoted(description.string()));
    ASSERT_EQ(0, put.code) << put.err;
    note_ = put.out.substr(0, put.out.find('\n'));

    const fs::path meeting = work_ / "meeting.txt";
    std::ofstream(meeting) << "Form text Appointment\n"
                           << "AppointmentType text 3\n"
                           << "Subject text " << subject() << "\n"
                           << "Location text " << kLocation << "\n"
                           << "Chair text " << kFromName << "\n"
                           << "RequiredAttendees textlist " << kToName << ";" << kCcName << "\n"
                           << "StartDateTime time 2026-12-14 14:30:00Z\n"
                           << "EndDateTime time 2026-12-14 15:30:00Z\n"
                           << "Body richtext-file " << file.string() << "\n"
                           << "attach " << attached.string() << " " << kFileName << "\n";
    const Outcome appointment = run(work_, std::string(QXDB_PROGRAM) + " put " + db_ + " " + quoted(meeting.string()));
    ASSERT_EQ(0, appointment.code) << appointment.err;
    meeting_ = appointment.out.substr(0, appointment.out.find('\n'));
  }
  void TearDown() override {
    fs::remove_all(work_);
    fs::remove(fs::path(qxtest::dataDir()) / db_);
  }

  /* Runs the road and its reader: "" when the output carries every text. */
  std::string travel(const Road& road) {
    const fs::path dir = work_ / road.name;
    fs::create_directories(dir);
    // A road without an output file writes to standard output.
    const std::string out = (dir / (road.output.empty() ? "stdout.out" : road.output)).string();
    const std::string files = (dir / "files").string();
    std::vector<std::string> args;
    for (std::string arg : road.command) {
      if (arg == "DB") arg = db_;
      if (arg == "NOTE") arg = note_;
      if (arg == "MEETING") arg = meeting_;
      if (arg == "MIMENOTE") arg = mimeNote_;
      if (arg == "OUT") arg = out;
      const size_t at = arg.find("=DIR");
      if (at != std::string::npos) arg.replace(at + 1, 3, files);
      args.push_back(arg);
    }
    const Outcome converted = qxtest::runProgram(dir, QXCONVERT_PROGRAM, args);
    if (converted.code != 0) return "qxconvert exit " + std::to_string(converted.code) + ": " + converted.err;
    if (road.output.empty()) std::ofstream(out, std::ios::binary) << converted.out;
    std::string report;
    const fs::path expected = dir / "expected.txt";
    {
      std::ofstream e(expected);
      for (const std::string& t : road.texts) e << t << "\n";
    }
    std::vector<std::string> outputs;
    if (road.beside) {
      // The output and the files written beside it, one per document.
      for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(road.output, 0) == 0) outputs.push_back(e.path().string());
    } else if (fs::is_directory(out)) {
      for (const auto& e : fs::directory_iterator(out)) outputs.push_back(e.path().string());
    } else {
      outputs.push_back(out);
    }
    std::vector<std::string> check = {CHECK_CHARSET_MATRIX_SCRIPT, road.reader, expected.string()};
    check.insert(check.end(), outputs.begin(), outputs.end());
    const Outcome read = qxtest::runProgram(dir, python(), check);
    if (read.code != 0) report += read.out + read.err;
    if (!road.listing.empty()) {
      const fs::path names = dir / "names.txt";
      {
        std::ofstream e(names);
        for (const std::string& t : road.files) e << t << "\n";
      }
      const Outcome listed = qxtest::runProgram(
          dir, python(), {CHECK_CHARSET_MATRIX_SCRIPT, "files", names.string(), (dir / road.listing).string()});
      if (listed.code != 0) report += listed.out + listed.err;
    }
    return report;
  }

  /* The Python that has the calendar reader (the system's, where another
   * comes first on the path without it). */
  static std::string python() {
    for (const char* candidate : {"python3", "/usr/bin/python3"}) {
      const std::string command = std::string(candidate) + " -c 'import icalendar' >/dev/null 2>&1";
      if (system(command.c_str()) == 0) return candidate;
    }
    return "python3";
  }

  fs::path work_;
  std::string db_, note_, meeting_, mimeNote_;
};

TEST_F(CharsetMatrixTest, EveryRoadCarriesTheSourceTextsWhole) {
  const std::vector<std::string> form = {kGreek, kHebrew, kCjk};  // the hint, the choice's label and value
  const std::vector<std::string> collected = {kFieldName, kItemValue, kCyrillic, kCjk};
  const std::vector<Road> roads = {
      {"html", {"html", "DB", "NOTE"}, "", "html", join(bodyTexts(), form), "", {}},
      {"exporthtml", {"exporthtml", "DB", "NOTE", "OUT", "AttachmentHandling=DISK AttachmentDirectory=DIR"},
       "page.html", "html", join(join(bodyTexts(), form), {"./" + kFileName}), "files", {kFileName}},
      {"images",
       {"exporthtml", "DB", "NOTE", "OUT", "ImageHandling=DISK ImageUseName=Yes ImageDirectory=DIR ImageURLDirectory=files"},
       "page.html", "html", {"files/" + kImageName + ".gif"}, "files", {kImageName + ".gif"}},
      {"epub", {"epub", "DB", "NOTE", "OUT"}, "book.epub", "zip", bodyTexts(), "", {}},
      {"json", {"collect", "DB", "json", "OUT"}, "docs.json", "json", collected, "", {}},
      {"csv", {"collect", "DB", "csv", "OUT", "Charset=UTF-8 FieldTitles=Yes"}, "docs.csv", "csv", collected, "", {}},
      {"json-files", {"collect", "DB", "json", "OUT"}, "docs.json", "json", {kFieldName}, "docs_files", {kFileName}},
      {"collect-html", {"collect", "DB", "html", "OUT", "Capsule=1"}, "docs.html", "html", bodyTexts(), "", {}},
      {"collect-epub", {"collect", "DB", "epub", "OUT"}, "docs.epub", "zip", bodyTexts(), "", {}},
      {"collect-xhtml", {"collect", "DB", "xhtml", "OUT", "Capsule=1"}, "docs.xhtml", "html", bodyTexts(), "", {}},
      {"collect-mht", {"collect", "DB", "mht", "OUT"}, "mht", "mht", join(bodyTexts(), {subject()}), "", {}, true},
      {"collect-eml", {"collect", "DB", "eml", "OUT"}, "eml", "mail", join(bodyTexts(), {subject()}), "", {}, true},
      {"ics", {"ics", "DB", "MEETING"}, "", "ics",
       join(bodyTexts(), {subject(), kLocation, kFromName, kToName, kCcName, kFileName}), "", {}},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    EXPECT_EQ("", travel(road));
  }
}

/* The mail message of the memo, read as a mailbox: its headers (subject,
 * display names) and parts; taken back in as a MIME note and exported as
 * HTML again. */
TEST_F(CharsetMatrixTest, TheMailRoadCarriesTheSourceTextsWhole) {
  const std::vector<std::string> mail = join(join(bodyTexts(), {kGreek, kHebrew, kCjk}),
                                            {subject(), kFromName, kSenderName, kToName, kCcName, kFileName});
  const Road toMime{"mime", {"mime", "DB", "NOTE"}, "", "mbox", mail, "", {}};
  EXPECT_EQ("", travel(toMime));

  const fs::path mailbox = work_ / "mime" / "stdout.out";
  const Outcome in = qxtest::runProgram(work_, QXCONVERT_PROGRAM, {"mbox", db_, mailbox.string()});
  ASSERT_EQ(0, in.code) << in.err;
  mimeNote_ = in.out.substr(0, in.out.find('\n'));
  ASSERT_FALSE(mimeNote_.empty());
  const Road back{"exporthtml-mime", {"exporthtml", "DB", "MIMENOTE", "OUT"}, "page.html", "html",
                  join(bodyTexts(), {kGreek, kHebrew, kCjk}), "", {}};
  EXPECT_EQ("", travel(back));
}

}  // namespace

}  // namespace tools_charset_matrix_test
