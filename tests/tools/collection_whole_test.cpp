/*
 * A collection export writes every document it can write whole and leaves
 * out, by name, one it cannot, exiting non-zero: three memos, one whose
 * body holds a record the render passes over as stored (its text after the
 * record must come out, as the single-note render gives it), one plain, one
 * whose body is damaged mid-way (left out, named, exit 1, and linked from
 * no contents page), through every format of qxconvert collect.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/standin/nsf.h"
#include "support/command_run.h"
#include "support/test_env.h"
#include "tools/scratch_database.h"

namespace tools_collection_whole_test {

namespace {

namespace fs = std::filesystem;
using qxtest::Outcome;

const char kTail[] = "KEEPTAIL";

class CollectionWholeRun : public qxtest::ScratchDatabaseTest {
 protected:
  void SetUp() override {
    makeDatabase("whole-");
    if (HasFatalFailure()) return;
    const std::string repro = std::string(QX_FIXTURES_DIR) + "/repro/";
    put("Plain", "richtext-file " + repro + "collect-cut-control.cd");
    put("Passed", "richtext-file " + repro + "collect-cut.cd");
    put("Damaged", "raw 1 @" + std::string(QX_FIXTURES_DIR) + "/damaged/mid_corrupt.cd");
    const Outcome list = run(QXDB_PROGRAM, {"list", db});
    // "NOTEID  UNID  ..." per line: the damaged note's UNID.
    std::string line;
    for (size_t start = 0; start < list.out.size();) {
      size_t end = list.out.find('\n', start);
      if (end == std::string::npos) end = list.out.size();
      line = list.out.substr(start, end - start);
      if (line.find("\"Damaged\"") != std::string::npos) {
        const size_t unid = line.find_first_not_of(' ', line.find(' '));
        if (unid != std::string::npos) damagedUnid = line.substr(unid, 32);
      }
      start = end + 1;
    }
    ASSERT_EQ(32u, damagedUnid.size()) << list.out;
  }

  std::string put(const std::string& subject, const std::string& body) {
    const fs::path desc = work / (subject + ".desc");
    std::ofstream(desc) << "Form text Memo\nSubject text " << subject << "\nBody " << body << "\n";
    const Outcome out = run(QXDB_PROGRAM, {"put", db, desc.string()});
    EXPECT_EQ(0, out.code) << out.out << out.err;
    return out.out;
  }
  std::string damagedUnid;
};

/* Every file under dir as text; EPUBs as the text of their entries. */
std::string writtenText(const fs::path& dir, const fs::path& work) {
  std::string all;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string bytes = qxtest::readAll(e.path());
    if (bytes.compare(0, 2, "PK") == 0) {
      all += qxtest::runProgram(work / "unzip", "unzip", {"-p", e.path().string()}).out;
    } else {
      all += bytes;
    }
    all += "\n" + e.path().filename().string() + "\n";
  }
  return all;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(CollectionWholeRun, EveryFormatWritesTheWholeDocumentsAndNamesTheOneLeftOut) {
  const struct {
    const char* format;
    const char* name;
    const char* properties;  // Capsule=1: every document in one file
  } cases[] = {
      {"html", "docs.html", ""},          {"xhtml", "docs.xhtml", ""},        {"mht", "docs.mht", ""},
      {"eml", "docs.eml", ""},            {"epub", "docs.epub", ""},          {"json", "docs.json", ""},
      {"csv", "docs.csv", ""},            {"html", "one.html", "Capsule=1"},  {"xhtml", "one.xhtml", "Capsule=1"},
      {"mht", "one.mht", "Capsule=1"},    {"eml", "one.eml", "Capsule=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.properties);
    const fs::path dir = work / (std::string(c.format) + (c.properties[0] != '\0' ? "-capsule" : ""));
    fs::create_directories(dir);
    const Outcome out = run(QXCONVERT_PROGRAM, {"collect", db, c.format, (dir / c.name).string(), c.properties});
    EXPECT_EQ(1, out.code) << out.err;
    EXPECT_NE(std::string::npos, out.err.find(damagedUnid)) << out.err;
    EXPECT_NE(std::string::npos, out.err.find("damaged")) << out.err;
    const std::string text = writtenText(dir, work);
    // Both whole documents, each with the paragraph after the passed record.
    EXPECT_EQ(2u, count(text, kTail)) << text.substr(0, 4000);
    // The damaged one is in no document of its own, no row of the JSON or
    // CSV, and no contents page links its file, which is not there.
    for (const auto& e : fs::recursive_directory_iterator(dir))
      EXPECT_EQ(std::string::npos, e.path().filename().string().find(damagedUnid)) << e.path();
    EXPECT_EQ(std::string::npos, text.find(damagedUnid)) << text.substr(0, 4000);
  }
}

}  // namespace

}  // namespace tools_collection_whole_test
