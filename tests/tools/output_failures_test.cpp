/*
 * End-to-end tests of outputs the system refuses or redirects: an export
 * whose files meet a full disk (a file-size limit stands in for it) fails,
 * names the file and the system's reason, and leaves what stood at OUT as
 * it was; a collection goes through a symbolic link at OUT, and its JSON
 * or CSV into a pipe, as the single-note exports do; a MIME message goes
 * to standard output only whole, and a full one is named with the reason.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "support/command_run.h"
#include "support/fixture_files.h"
#include "support/test_env.h"

namespace tools_output_failures_test {

namespace {

namespace fs = std::filesystem;

using qxtest::Outcome;
using qxtest::quoted;
using qxtest::readAll;
using qxtest::run;

const char kSentinel[] = "sentinel bytes that were here before\n";

/* A memo whose Body holds text, an image of 90 KB that does not compress
 * (the renderer writes its segments as they are stored) and text after
 * it. */
class OutputFailuresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->name());
    work_ = fs::path(qxtest::dataDir()) / "output_failures" / name;
    fs::remove_all(work_);
    fs::create_directories(work_ / "out");
    db_ = "output_failures_" + name + ".nsf";
    Outcome create = run(work_, std::string(QXDB_PROGRAM) + " create " + db_);
    ASSERT_EQ(0, create.code) << create.err;
    std::vector<BYTE> png(90 * 1024);
    const BYTE signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::mt19937 random(114);
    for (BYTE& byte : png) byte = (BYTE)random();
    std::copy(std::begin(signature), std::end(signature), png.begin());
    qxcdkit::RecordBuilder b;
    b.pabDefinition(qxcdkit::Pab{}).pabReference(1).text("Before the picture").paragraph();
    b.pabReference(1).image(3, 300, 200, png).paragraph();
    b.pabReference(1).text("After the picture").paragraph();
    const std::vector<BYTE> value = b.itemValue();
    std::ofstream(work_ / "item.cd", std::ios::binary).write(reinterpret_cast<const char*>(value.data()),
                                                              (long)value.size());
    std::ofstream(work_ / "note.txt") << "Form text Memo\nSubject text Picture\nBody richtext-file "
                                      << (work_ / "item.cd").string() << "\n";
    Outcome put = run(work_, std::string(QXDB_PROGRAM) + " put " + db_ + " " + quoted((work_ / "note.txt").string()));
    ASSERT_EQ(0, put.code) << put.err;
    note_ = put.out.substr(0, put.out.find('\n'));
  }

  /* The command run by the shell in the work folder. */
  Outcome inWork(const std::string& command) {
    return run(work_, "cd " + quoted(work_.string()) + " && { " + command + "; }");
  }
  /* qxconvert with arguments under a file-size limit of 64 KB (the units
   * of ulimit -f differ between shells): a write beyond it fails as on a
   * full disk (the signal that would end the process is ignored, so the
   * write returns its error). Above the database's shared-memory file. */
  Outcome limited(const std::string& arguments) {
    return inWork("trap '' XFSZ; if [ -n \"$BASH_VERSION\" ]; then ulimit -f 64; else ulimit -f 128; fi || exit 99; " +
                  std::string(QXCONVERT_PROGRAM) + " " + arguments);
  }

  fs::path work_;
  std::string db_, note_;
};

struct RefusedCase {
  const char* label;
  const char* command;  // DB and ID stand for the database and the note
  const char* out;      // OUT, relative to the work folder
  const char* named;    // the start of the path the failure names
};

const RefusedCase kRefused[] = {
    {"exporthtml", "exporthtml DB ID", "out/page.html", "out/page/Body_"},
    {"epub", "epub DB ID", "out/book.epub", "out/book.epub"},
    {"collect json", "collect DB json", "out/docs.json", "out/docs_files/"},
    {"collect csv", "collect DB csv", "out/docs.csv", "out/docs_files/"},
    {"collect epub", "collect DB epub", "out/docs.epub", "out/docs.epub"},
};

std::string expand(std::string command, const std::string& db, const std::string& note) {
  command.replace(command.find("DB"), 2, db);
  const size_t id = command.find(" ID");
  if (id != std::string::npos) command.replace(id + 1, 2, note);
  return command;
}

TEST_F(OutputFailuresTest, AFullDiskFailsNamingTheFileAndLeavesOutAsItWas) {
  // Unlimited, each export writes the picture whole.
  for (const RefusedCase& c : kRefused) {
    SCOPED_TRACE(c.label);
    const std::string out = std::string(c.out) + ".whole";
    Outcome whole = inWork(std::string(QXCONVERT_PROGRAM) + " " + expand(c.command, db_, note_) + " " + out);
    EXPECT_EQ(0, whole.code) << whole.err;
  }
  for (const RefusedCase& c : kRefused) {
    SCOPED_TRACE(c.label);
    std::ofstream(work_ / c.out, std::ios::binary) << kSentinel;
    Outcome o = limited(expand(c.command, db_, note_) + " " + c.out);
    ASSERT_NE(99, o.code) << "the shell cannot set a file-size limit";
    EXPECT_NE(0, o.code) << o.err;
    const size_t at = o.err.find(std::string("Cannot write ") + c.named);
    ASSERT_NE(std::string::npos, at) << o.err;
    const size_t end = o.err.find('\n', at);
    EXPECT_NE(std::string::npos, o.err.substr(at, end - at).find(": File too large")) << o.err;
    EXPECT_EQ(kSentinel, readAll(work_ / c.out));
  }
}

TEST_F(OutputFailuresTest, CollectionJsonAndCsvGoThroughALinkAndIntoAPipe) {
  for (const char* format : {"json", "csv"}) {
    SCOPED_TRACE(format);
    const std::string real = std::string("real.") + format, link = std::string("out/link.") + format;
    fs::remove(work_ / real);
    fs::create_symlink(fs::path("..") / real, work_ / link);
    Outcome o = inWork(std::string(QXCONVERT_PROGRAM) + " collect " + db_ + " " + format + " " + link);
    EXPECT_EQ(0, o.code) << o.err;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(work_ / link)));
    const std::string written = readAll(work_ / real);
    EXPECT_NE(std::string::npos, written.find("After the picture")) << written.substr(0, 400);

    const std::string fifo = std::string("out/pipe.") + format;
    ASSERT_EQ(0, mkfifo((work_ / fifo).c_str(), 0600));
    Outcome pipedRun = inWork("cat " + fifo + " > piped." + format + " & " + std::string(QXCONVERT_PROGRAM) +
                                   " collect " + db_ + " " + format + " " + fifo + "; code=$?; wait; exit $code");
    EXPECT_EQ(0, pipedRun.code) << pipedRun.err;
    // The same text, the images' folder named after the pipe.
    std::string piped = readAll(work_ / (std::string("piped.") + format));
    for (size_t at = piped.find("pipe_files"); at != std::string::npos; at = piped.find("pipe_files", at))
      piped.replace(at, 4, "link");
    EXPECT_EQ(written, piped);
  }
}

/* OUT, the file the caller names, is followed as a shell's redirection
 * follows it, whatever the collection format: the link stays, and the
 * file it leads to holds the export. */
TEST_F(OutputFailuresTest, EveryCollectionFormatWritesThroughALinkAtOut) {
  for (const char* format : {"html", "xhtml", "mht", "eml", "json", "csv"}) {
    SCOPED_TRACE(format);
    const std::string real = std::string("named.") + format, link = std::string("out/named-link.") + format;
    std::ofstream(work_ / real) << kSentinel;
    fs::create_symlink(fs::path("..") / real, work_ / link);
    Outcome o = inWork(std::string(QXCONVERT_PROGRAM) + " collect " + db_ + " " + format + " " + link);
    EXPECT_EQ(0, o.code) << o.err;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(work_ / link)));
    const std::string written = readAll(work_ / real);
    EXPECT_NE(kSentinel, written);
    EXPECT_GT(written.size(), 100u) << written;
  }
}

TEST_F(OutputFailuresTest, MimeWritesStandardOutputWholeOrNotAtAll) {
  Outcome whole = inWork(std::string(QXCONVERT_PROGRAM) + " mime " + db_ + " " + note_);
  ASSERT_EQ(0, whole.code) << whole.err;
  EXPECT_NE(std::string::npos, whole.out.find("After the picture"));

  const struct {
    const char* what;
    std::string command;
    const char* reason;  // in the line that names the output
  } cases[] = {
      {"a full device", std::string(QXCONVERT_PROGRAM) + " mime " + db_ + " " + note_ + " >/dev/full",
       "cannot write standard output: No space left on device"},
      {"a file-size limit", "", "cannot write the temporary copy of standard output: File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = c.command.empty() ? limited("mime " + db_ + " " + note_) : inWork(c.command);
    ASSERT_NE(99, o.code) << "the shell cannot set a file-size limit";
    EXPECT_NE(0, o.code) << o.err;
    EXPECT_NE(std::string::npos, o.err.find(c.reason)) << o.err;
    EXPECT_EQ("", o.out);
  }

  // A body the conversion refuses: not a header of it is written.
  std::ofstream(work_ / "damaged.txt") << "Form text Memo\nSubject text Damaged\nBody raw 1 @"
                                       << qxtest::fixturePath("repro/mime-damaged-image.cd") << "\n";
  Outcome put = inWork(std::string(QXDB_PROGRAM) + " put " + db_ + " damaged.txt");
  ASSERT_EQ(0, put.code) << put.err;
  const std::string damaged = put.out.substr(0, put.out.find('\n'));
  Outcome refused = inWork(std::string(QXCONVERT_PROGRAM) + " mime " + db_ + " " + damaged);
  EXPECT_NE(0, refused.code) << refused.err;
  EXPECT_EQ("", refused.out);
}


}  // namespace

}  // namespace tools_output_failures_test
