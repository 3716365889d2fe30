/*
 * End-to-end test of the JSON and CSV exports of a collection through
 * qxconvert collect: the three real rich-text memos stored with qxdb, and a
 * fourth whose Subject holds a comma, a quote, CR, LF, TAB, byte 0x1F,
 * "];[" and an accented letter, with two attachments. Every JSON file must
 * satisfy jq, every CSV file Python's strict csv reader with its delimiter,
 * every rich-text file tidy or the message checker; the awkward Subject must
 * read back as the export escapes it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/standin/nsf.h"
#include "support/command_run.h"
#include "support/test_env.h"

namespace tools_iter_export_round_trip_test {

namespace {

namespace fs = std::filesystem;
using qxtest::Outcome;

const char kAccent[] = "\xC3\xA9";  // é in UTF-8
// The awkward Subject as stored, and as the JSON export writes it (CR
// dropped, LF "<br />", TAB a blank).
const std::string kSubject = std::string("Comma, \"quote\"\r\n\t\x1f ];[ ") + kAccent + " end";
const std::string kSubjectInJSON = std::string("Comma, \"quote\"<br /> \x1f ];[ ") + kAccent + " end";

// Python: strict reading of a CSV file with a delimiter; prints the number of
// rows, fails when a row has another number of fields than the first.
const char kCheckCSV[] = R"(
import csv, sys
path, delimiter = sys.argv[1], sys.argv[2]
with open(path, newline='', encoding=sys.argv[3]) as f:
    rows = list(csv.reader(f, delimiter=delimiter, strict=True))
assert rows, 'no rows'
for i, row in enumerate(rows):
    assert len(row) == len(rows[0]), f'row {i} has {len(row)} fields, the first {len(rows[0])}'
want = sys.argv[4] if len(sys.argv) > 4 else ''
if want:
    assert any(want in row for row in rows), 'subject not found: ' + repr([r for r in rows])
print(len(rows))
)";

class IterExportRoundTrip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work = fs::path(qxtest::dataDir()) / ("iter-roundtrip-" + std::to_string(getpid()));
    fs::create_directories(work);
    db = "iter-roundtrip-" + std::to_string(getpid()) + ".nsf";
    empty = "iter-empty-" + std::to_string(getpid()) + ".nsf";
    NSFDbDelete(db.c_str());
    NSFDbDelete(empty.c_str());
    ASSERT_EQ(0, run(QXDB_PROGRAM, {"create", db}).code);
    ASSERT_EQ(0, run(QXDB_PROGRAM, {"create", empty}).code);
    const struct {
      const char* file;
      const char* subject;
    } memos[] = {{"AboutDocument.Body.cd", "beta about"},
                 {"Main.page.Body.cd", "Alpha main"},
                 {"Profile.form.Body.cd", "gamma profile"}};
    // Mail memos carry a sender and a recipient; the web archives of the
    // bodies take them as their From and To.
    const std::string people = "From text alice@example.com\nSendTo text bob@example.com\n";
    for (const auto& m : memos)
      put(db, std::string("Form text Memo\nSubject text ") + m.subject + "\nBody richtext-file " + fixture(m.file) +
                  "\n" + people);
    std::ofstream(work / "first.txt") << "first attachment";
    std::ofstream(work / "second.bin") << std::string("\x01\x02\x03", 3);
    put(db, "Form text Memo\nSubject text \"Comma, \\\"quote\\\"\\r\\n\\t\\x1f ];[ " + std::string(kAccent) +
                " end\"\n" + people + "Body richtext-file " + fixture("Main.page.Body.cd") + "\nattach " +
                (work / "first.txt").string() + "\nattach " + (work / "second.bin").string() + "\n");
    // A definition note (not a document, so not exported itself).
    const std::string definition = "class form\nMain1Name text Subject\nMain2Name text Form\n";
    definitionId = put(db, definition);
    emptyDefinitionId = put(empty, definition);
  }
  static void TearDownTestSuite() {
    NSFDbDelete(db.c_str());
    NSFDbDelete(empty.c_str());
    fs::remove_all(work);
  }

  static Outcome run(const std::string& program, const std::vector<std::string>& args) {
    return qxtest::runProgram(work.empty() ? fs::path(qxtest::dataDir()) : work, program, args);
  }
  static std::string fixture(const char* name) { return std::string(QX_FIXTURES_DIR) + "/cd/" + name; }
  static std::string put(const std::string& path, const std::string& description) {
    const fs::path file = work / ("note" + std::to_string(++notes) + ".desc");
    std::ofstream(file) << description;
    const Outcome out = run(QXDB_PROGRAM, {"put", path, file.string()});
    EXPECT_EQ(0, out.code) << out.out << out.err;
    std::string id = out.out;
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
  }

  /* Runs the export into a directory of its own; the output path. */
  static fs::path collect(const std::string& database, const char* format, const std::string& name,
                          const std::string& properties) {
    const fs::path dir = work / name;
    fs::create_directories(dir);
    const fs::path out = dir / (name + (std::string(format) == "json" ? ".json" : ".csv"));
    const Outcome o = run(QXCONVERT_PROGRAM, {"collect", database, format, out.string(), properties});
    EXPECT_EQ(0, o.code) << name << ": " << o.err;
    return out;
  }
  static void expectJq(const fs::path& file, const std::string& filter, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"-e"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(filter);
    args.push_back(file.string());
    const Outcome o = run("jq", args);
    EXPECT_EQ(0, o.code) << file << " " << filter << "\n" << o.err << "\n" << qxtest::readAll(file).substr(0, 3000);
  }
  static std::vector<fs::path> filesEndingIn(const fs::path& dir, const std::string& suffix) {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file() && e.path().extension() == suffix) found.push_back(e.path());
    return found;
  }
  static int csvRows(const fs::path& file, const std::string& delimiter, const std::string& want = "",
                     const char* encoding = "latin-1") {
    const Outcome o = run("python3", {"-c", kCheckCSV, file.string(), delimiter, encoding, want});
    EXPECT_EQ(0, o.code) << file << "\n" << o.err << "\n" << qxtest::readAll(file).substr(0, 3000);
    return atoi(o.out.c_str());
  }

  static inline fs::path work;
  static inline std::string db, empty, definitionId, emptyDefinitionId;
  static inline int notes = 0;
};

TEST_F(IterExportRoundTrip, EveryJSONFlavourIsJSONAndTheSubjectReadsBackEscaped) {
  const fs::path plain = collect(db, "json", "default", "");
  expectJq(plain, ".");
  expectJq(plain, R"(.["tarvo-results"].Count == (.["tarvo-results"].documents|length))");
  expectJq(plain, R"(.["tarvo-results"].Count == 4)");
  expectJq(plain, R"(any(.["tarvo-results"].documents[]; .Subject == $s))", {"--arg", "s", kSubjectInJSON});
  // The raw text holds 0x1F escaped.
  EXPECT_NE(qxtest::readAll(plain).find("\\u001f"), std::string::npos);

  const struct {
    const char* name;
    const char* properties;
  } flavours[] = {{"cloudant", "JSONFormat=Cloudant"}, {"domino", "Domino=Yes"},   {"mongo", "MongoDB=Yes"},
                  {"watson", "Watson=Yes"},            {"single", "Single=Yes"},   {"pretty", "PrettyPrint=Yes"},
                  {"attachments", "RepeatBy=attachments"}};
  for (const auto& f : flavours) {
    SCOPED_TRACE(f.name);
    expectJq(collect(db, "json", f.name, f.properties), ".");
  }
}

TEST_F(IterExportRoundTrip, RichTextFieldsToFilesPassTidyAndTheMessageChecker) {
  const fs::path html = collect(db, "json", "rthtml", "RTFieldsToFiles=Yes");
  expectJq(html, ".");
  const std::vector<fs::path> pages = filesEndingIn(html.parent_path(), ".htm");
  EXPECT_EQ(pages.size(), 4u);
  for (const fs::path& page : pages) {
    const Outcome tidy = run("tidy", {"-e", "-q", page.string()});
    EXPECT_TRUE(tidy.code == 0 || tidy.code == 1) << page << " tidy exit " << tidy.code << "\n" << tidy.err;
  }
  const fs::path mht = collect(db, "json", "rtmht", "RTFieldsToFiles=MHT");
  expectJq(mht, ".");
  const std::vector<fs::path> archives = filesEndingIn(mht.parent_path(), ".mht");
  EXPECT_EQ(archives.size(), 4u);
  // One checker run over every archive: its report names each one at fault.
  std::vector<std::string> args = {CHECK_MESSAGE_SCRIPT};
  for (const fs::path& archive : archives) args.push_back(archive.string());
  const Outcome check = run("python3", args);
  EXPECT_EQ(check.code, 0) << check.err;
}

TEST_F(IterExportRoundTrip, EveryCSVReadsStrictlyWithItsDelimiter) {
  const struct {
    const char* name;
    const char* properties;
    const char* delimiter;
    int rows;
  } cases[] = {{"comma", "Separator=comma FieldTitles=Yes", ",", 5},
               {"tab", "Separator=tab FieldTitles=Yes", "\t", 5},
               {"caret", "Separator=caret FieldTitles=Yes", "^", 5},
               {"notall", "AllItems=No FieldTitles=Yes", ",", 5},
               {"attachments", "RepeatBy=attachments FieldTitles=Yes", ",", 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(csvRows(collect(db, "csv", c.name, c.properties), c.delimiter), c.rows);
  }
  // In UTF-8 the Subject reads back byte for byte; without a character set
  // too (a CSV file is text for a reader, in UTF-8), with no HTML reference.
  const fs::path utf8 = collect(db, "csv", "utf8", "Charset=UTF-8 FieldTitles=Yes");
  EXPECT_EQ(csvRows(utf8, ",", kSubject, "utf-8"), 5);
  const fs::path plain = collect(db, "csv", "plaintext", "FieldTitles=Yes");
  EXPECT_EQ(csvRows(plain, ",", kSubject, "utf-8"), 5);
  const std::string text = qxtest::readAll(plain);
  EXPECT_EQ(text.find("&#233;"), std::string::npos) << text.substr(0, 2000);
}

TEST_F(IterExportRoundTrip, ADefinitionNoteNamedByItsNoteIDGivesTheColumns) {
  const fs::path out = collect(db, "csv", "definition", "FieldTitles=Yes DirectHandle=" + definitionId);
  const std::string text = qxtest::readAll(out);
  EXPECT_EQ(text.rfind("Subject,Form\n", 0), 0u) << text;
  EXPECT_EQ(csvRows(out, ","), 5);
  const Outcome bad = run(QXCONVERT_PROGRAM, {"collect", db, "csv", (work / "bad.csv").string(), "DirectHandle=FFFF"});
  EXPECT_NE(bad.code, 0);
}

TEST_F(IterExportRoundTrip, AnEmptyCollectionIsAWholeDocument) {
  const fs::path json = collect(empty, "json", "emptyjson", "");
  expectJq(json, ".");
  expectJq(json, R"(.["tarvo-results"].Count == 0)");
  const fs::path csv = collect(empty, "csv", "emptycsv", "FieldTitles=Yes DirectHandle=" + emptyDefinitionId);
  EXPECT_EQ(qxtest::readAll(csv), "Subject,Form\n");
}

}  // namespace

}  // namespace tools_iter_export_round_trip_test
