/*
 * End-to-end test of the file-writing exports (`qxconvert exporthtml`,
 * `epub` and `collect` in each format) against symbolic links planted in
 * their output folder: each export is run once into an empty folder to
 * learn what it writes, then once per file and folder it wrote with a link
 * planted at that name. No run may write through a link: the file a link
 * points at keeps its bytes and the folder gets no entry.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "support/command_run.h"
#include "support/fixture_files.h"
#include "support/test_env.h"

namespace tools_qxconvert_export_links_test {

namespace {

namespace fs = std::filesystem;

using qxtest::Outcome;
using qxtest::quoted;
using qxtest::readAll;
using qxtest::run;

const char kKeep[] = "bytes that must stay\n";

struct Export {
  const char* name;
  const char* command;  // the arguments after DB (and NOTE where one is exported)
  bool oneNote;
  const char* out;  // the output file's name in the output folder
};

const Export kExports[] = {
    {"exporthtml", "exporthtml", true, "page.htm"},     {"epub", "epub", true, "book.epub"},
    {"collect_html", "collect", false, "all.htm"},      {"collect_xhtml", "collect", false, "all.xhtml"},
    {"collect_mht", "collect", false, "all.mht"},       {"collect_eml", "collect", false, "all.eml"},
    {"collect_epub", "collect", false, "all.epub"},     {"collect_json", "collect", false, "all.json"},
    {"collect_csv", "collect", false, "all.csv"},
};

/* The format word of a collect export: its name after "collect_". */
std::string format(const Export& e) { return std::string(e.name).substr(8); }

/* Every path below folder, relative, folders before what is in them. */
std::vector<fs::path> written(const fs::path& folder) {
  std::vector<fs::path> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
    out.push_back(fs::relative(it->path(), folder));
  return out;
}

class QxconvertExportLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fs::absolute(fs::path(qxtest::dataDir()) / "qxconvert-export-links");
    fs::remove_all(work_);
    fs::create_directories(work_);
    db_ = "qxconvert-export-links.nsf";
    ASSERT_EQ(0, run(work_, std::string(QXDB_PROGRAM) + " create " + db_).code);
    // A memo with an image, written as a file beside the page, and one
    // with text only.
    const std::vector<unsigned char> gif = qxtest::readFixture("import/tiny.gif");
    qxcdkit::RecordBuilder b;
    qxcdkit::Pab pab;
    b.pabDefinition(pab).pabReference(1).text("Before the picture").paragraph();
    b.pabReference(1).image(1, 1, 1, std::vector<BYTE>(gif.begin(), gif.end())).paragraph();
    b.pabReference(1).text("After").paragraph();
    const std::vector<BYTE> value = b.itemValue();
    std::ofstream(work_ / "item.cd", std::ios::binary)
        .write(reinterpret_cast<const char*>(value.data()), (long)value.size());
    note_ = put("Form text Memo\nSubject text picture\nBody richtext-file " + (work_ / "item.cd").string() + "\n");
    put("Form text Memo\nSubject text words\nBody richtext-file " + qxtest::fixturePath("cd/AboutDocument.Body.cd") +
        "\n");
    fs::create_directories(work_ / "victim");
    std::ofstream(work_ / "victim" / "file", std::ios::binary) << kKeep;
  }
  void TearDown() override { fs::remove_all(work_); }

  std::string put(const std::string& description) {
    std::ofstream(work_ / "memo.txt") << description;
    Outcome r = run(work_, std::string(QXDB_PROGRAM) + " put " + db_ + " " + quoted((work_ / "memo.txt").string()));
    EXPECT_EQ(0, r.code) << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }

  Outcome exportInto(const Export& e, const fs::path& folder) {
    const std::string out = quoted((folder / e.out).string());
    const std::string program = std::string(QXCONVERT_PROGRAM) + " " + e.command + " " + db_ + " ";
    return run(work_, e.oneNote ? program + note_ + " " + out : program + format(e) + " " + out);
  }

  /* The victim file keeps its bytes and the victim folder holds it alone. */
  void victimUntouched(const std::string& planted) {
    EXPECT_EQ(kKeep, readAll(work_ / "victim" / "file")) << planted;
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(work_ / "victim"))
      entries.push_back(entry.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{"file"}, entries) << planted;
  }

  fs::path work_;
  std::string db_;
  std::string note_;
};

TEST_F(QxconvertExportLinksTest, NoExportWritesThroughALinkAtAnyFileOrFolderItWrites) {
  for (const Export& e : kExports) {
    SCOPED_TRACE(e.name);
    const fs::path clean = work_ / (std::string(e.name) + "-clean");
    fs::create_directories(clean);
    Outcome first = exportInto(e, clean);
    ASSERT_EQ(0, first.code) << first.err;
    const std::vector<fs::path> paths = written(clean);
    ASSERT_FALSE(paths.empty());
    for (const fs::path& p : paths) {
      const bool folder = fs::is_directory(clean / p);
      const fs::path planted = work_ / (std::string(e.name) + "-planted");
      fs::remove_all(planted);
      fs::create_directories((planted / p).parent_path());
      fs::create_symlink(folder ? work_ / "victim" : work_ / "victim" / "file", planted / p);
      Outcome r = exportInto(e, planted);
      const std::string what = std::string(folder ? "folder " : "file ") + p.string() + ": " + r.err;
      if (!folder && p == fs::path(e.out)) {
        // The output named on the command line may be a link the user made,
        // followed as a shell's redirection follows it (a test of its own
        // shows that): only what the export makes itself must never go
        // through a link.
        EXPECT_EQ(0, r.code) << what;
        fs::remove_all(planted);
        std::ofstream(work_ / "victim" / "file", std::ios::binary | std::ios::trunc) << kKeep;
        continue;
      }
      victimUntouched(what);
      if (!folder) {
        // The link is replaced by the file the export writes.
        EXPECT_EQ(0, r.code) << what;
        EXPECT_FALSE(fs::is_symlink(planted / p)) << what;
        EXPECT_TRUE(fs::is_regular_file(planted / p)) << what;
      }
      fs::remove_all(planted);
    }
    fs::remove_all(clean);
  }
}

}  // namespace

}  // namespace tools_qxconvert_export_links_test
