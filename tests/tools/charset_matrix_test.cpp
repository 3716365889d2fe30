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
 * texts it must carry. Further roads (mail headers, the router, the task's
 * release, calendars) are further rows.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "platform/cdrecords.h"
#include "platform/nls.h"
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
const std::string kFileName = "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xE2\x82\xAC \xE4\xBC\x9A\xE8\xAE\xAE.txt";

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
};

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
    ASSERT_EQ(0, run(work_, std::string(QXDB_PROGRAM) + " create " + db_).code);
    const std::vector<unsigned char> records = body();
    const fs::path file = work_ / "body.cd", attached = work_ / "attached.txt", description = work_ / "memo.txt";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(records.data()), (long)records.size());
    std::ofstream(attached) << "attached text\n";
    std::ofstream(description) << "Form text Memo\n"
                               << "Subject text " << kLatin << " " << kQuotes << " " << kCyrillic << " " << kCjk << "\n"
                               << "From text CN=Ren\xC3\xA9" "e S\xC3\xB8rensen/O=Acme\n"
                               << "SendTo text bob@example.org\n"
                               << kFieldName << " text " << kItemValue << "\n"
                               << "Body richtext-file " << file.string() << "\n"
                               << "attach " << attached.string() << " " << kFileName << "\n";
    const Outcome put = run(work_, std::string(QXDB_PROGRAM) + " put " + db_ + " " + quoted(description.string()));
    ASSERT_EQ(0, put.code) << put.err;
    note_ = put.out.substr(0, put.out.find('\n'));
  }
  void TearDown() override { fs::remove_all(work_); }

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
    if (fs::is_directory(out)) {
      for (const auto& e : fs::directory_iterator(out)) outputs.push_back(e.path().string());
    } else {
      outputs.push_back(out);
    }
    std::vector<std::string> check = {CHECK_CHARSET_MATRIX_SCRIPT, road.reader, expected.string()};
    check.insert(check.end(), outputs.begin(), outputs.end());
    const Outcome read = qxtest::runProgram(dir, "python3", check);
    if (read.code != 0) report += read.out + read.err;
    if (!road.listing.empty()) {
      const fs::path names = dir / "names.txt";
      {
        std::ofstream e(names);
        for (const std::string& t : road.files) e << t << "\n";
      }
      const Outcome listed = qxtest::runProgram(
          dir, "python3", {CHECK_CHARSET_MATRIX_SCRIPT, "files", names.string(), (dir / road.listing).string()});
      if (listed.code != 0) report += listed.out + listed.err;
    }
    return report;
  }

  fs::path work_;
  std::string db_, note_;
};

TEST_F(CharsetMatrixTest, EveryRoadCarriesTheSourceTextsWhole) {
  const std::vector<std::string> form = {kGreek, kHebrew, kCjk};  // the hint, the choice's label and value
  const std::vector<std::string> collected = {kFieldName, kItemValue, kCyrillic, kCjk};
  const std::vector<Road> roads = {
      {"html", {"html", "DB", "NOTE"}, "", "html", join(bodyTexts(), form), "", {}},
      {"exporthtml", {"exporthtml", "DB", "NOTE", "OUT", "AttachmentHandling=DISK AttachmentDirectory=DIR"},
       "page.html", "html", join(join(bodyTexts(), form), {"./" + kFileName}), "files", {kFileName}},
      {"epub", {"epub", "DB", "NOTE", "OUT"}, "book.epub", "zip", bodyTexts(), "", {}},
      {"json", {"collect", "DB", "json", "OUT"}, "docs.json", "json", collected, "", {}},
      {"csv", {"collect", "DB", "csv", "OUT", "Charset=UTF-8 FieldTitles=Yes"}, "docs.csv", "csv", collected, "", {}},
      {"json-files", {"collect", "DB", "json", "OUT"}, "docs.json", "json", {kFieldName}, "docs_files", {kFileName}},
      {"collect-html", {"collect", "DB", "html", "OUT", "Capsule=1"}, "docs.html", "html", bodyTexts(), "", {}},
      {"collect-epub", {"collect", "DB", "epub", "OUT"}, "docs.epub", "zip", bodyTexts(), "", {}},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    EXPECT_EQ("", travel(road));
  }
}

}  // namespace

}  // namespace tools_charset_matrix_test
