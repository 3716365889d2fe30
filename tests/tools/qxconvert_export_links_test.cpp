/*
 * End-to-end test of the file-writing exports (`qxconvert exporthtml`,
 * `epub` and `collect` in each format) against symbolic links planted in
 * their output folder: each export is run once into an empty folder to
 * learn what it writes, then once per file and folder it wrote with a link
 * planted at that name. No run may write through a link: the file a link
 * points at keeps its bytes and the folder gets no entry. The book named
 * on the command line is taken as a shell redirection takes it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
    db_ = std::string("qxconvert-export-links-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
          ".nsf";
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

/* A book's path is its caller's output: a link there is followed and stays
 * a link, a pipe is written where it stands (the archive, which needs
 * seeking, spooled and copied into it), a new book gets the mode the umask
 * gives and a replaced one keeps its own, and a path that cannot be
 * written is a failure with exit 1 that leaves nothing behind. */
TEST_F(QxconvertExportLinksTest, ABooksPathIsFollowedLikeARedirection) {
  const Export* books[] = {&kExports[1], &kExports[6]};
  // A whole archive: its first entry the stored "mimetype", its end the
  // central directory's end record (no comment follows it), and every
  // entry's check sum right.
  const bool unzip = run(work_, "command -v unzip").code == 0;
  auto isBook = [&](const fs::path& p) {
    const std::string bytes = readAll(p);
    if (bytes.size() < 60 || bytes.compare(0, 4, "PK\x03\x04") != 0 ||
        bytes.compare(30, 28, "mimetypeapplication/epub+zip") != 0 ||
        bytes.compare(bytes.size() - 22, 4, "PK\x05\x06") != 0)
      return false;
    return !unzip || run(work_, "unzip -tq " + quoted(p.string())).code == 0;
  };
  for (const Export* e : books) {
    SCOPED_TRACE(e->name);
    const fs::path dir = work_ / e->name;
    fs::create_directories(dir / "real");
    auto exportTo = [&](const std::string& out, const std::string& before = "", const std::string& after = "") {
      const std::string program = std::string(QXCONVERT_PROGRAM) + " " + e->command + " " + db_ + " ";
      return run(work_, before + (e->oneNote ? program + note_ : program + format(*e)) + " " + quoted(out) + after);
    };

    // A link to a book elsewhere, and a link that leads nowhere yet.
    std::ofstream(dir / "real" / "old.epub") << "older";
    fs::permissions(dir / "real" / "old.epub", fs::perms(0604));
    fs::create_symlink(dir / "real" / "old.epub", dir / "link.epub");
    fs::create_symlink(dir / "real" / "made.epub", dir / "dangling.epub");
    Outcome linked = exportTo((dir / "link.epub").string());
    ASSERT_EQ(0, linked.code) << linked.err;
    Outcome dangling = exportTo((dir / "dangling.epub").string(), "umask 027 && ");
    ASSERT_EQ(0, dangling.code) << dangling.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link.epub"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.epub"));
    EXPECT_TRUE(isBook(dir / "real" / "old.epub"));
    EXPECT_TRUE(isBook(dir / "real" / "made.epub"));
    EXPECT_EQ(fs::perms(0604), fs::status(dir / "real" / "old.epub").permissions() & fs::perms::mask);
    EXPECT_EQ(fs::perms(0640), fs::status(dir / "real" / "made.epub").permissions() & fs::perms::mask);

    // A new book under two masks.
    for (const auto& [mask, mode] : {std::pair{"022", 0644}, std::pair{"077", 0600}}) {
      const fs::path book = dir / (std::string("new-") + mask + ".epub");
      Outcome fresh = exportTo(book.string(), std::string("umask ") + mask + " && ");
      ASSERT_EQ(0, fresh.code) << fresh.err;
      EXPECT_TRUE(isBook(book));
      EXPECT_EQ(fs::perms(mode), fs::status(book).permissions() & fs::perms::mask) << mask;
    }

    // A pipe, read while the book is written (the pipe then opened and
    // closed once more, so that the reader ends even when nothing wrote).
    const fs::path fifo = dir / "pipe.epub";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string pipe = quoted(fifo.string());
    Outcome piped = exportTo(fifo.string(), "{ cat " + pipe + " > " + quoted((dir / "piped.epub").string()) + " & } && ",
                             "; code=$?; exec 3<>" + pipe + "; exec 3>&-; wait; exit $code");
    ASSERT_EQ(0, piped.code) << piped.err;
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(isBook(dir / "piped.epub"));

    // A folder that is a file, and (unless running as root, who writes
    // anywhere) a read-only folder: exit 1, nothing made.
    std::ofstream(dir / "plain") << "file";
    Outcome notFolder = exportTo((dir / "plain" / "book.epub").string());
    EXPECT_EQ(1, notFolder.code) << notFolder.out << notFolder.err;
    EXPECT_EQ("file", readAll(dir / "plain"));
    fs::create_directories(dir / "locked");
    std::ofstream(dir / "locked" / "book.epub") << "older";
    fs::permissions(dir / "locked", fs::perms(0555));
    if (access((dir / "locked").c_str(), W_OK) != 0) {
      Outcome locked = exportTo((dir / "locked" / "book.epub").string());
      EXPECT_EQ(1, locked.code) << locked.out << locked.err;
    }
    fs::permissions(dir / "locked", fs::perms(0755));
    EXPECT_EQ("older", readAll(dir / "locked" / "book.epub"));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(dir / "locked"), fs::directory_iterator()));
  }
}

}  // namespace

}  // namespace tools_qxconvert_export_links_test
