/*
 * The command-line tools as a user meets them: the exit status and the
 * message of each failure (a write that fails, a missing note, an output path
 * that cannot be written, a damaged record, a missing command), with the
 * message on standard error and naming what is wrong; - as standard input;
 * and a rendering of any size coming out whole.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "platform/standin/cdrecords.h"
#include "support/command_run.h"
#include "support/fixture_files.h"
#include "support/test_env.h"

namespace tools_exit_codes_test {

namespace {

namespace fs = std::filesystem;
using qxtest::Outcome;
using qxtest::quoted;

class ToolExitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fs::path(qxtest::dataDir()) / "exit" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(work_);
    db_ = "exit/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".nsf";
    ASSERT_EQ(0, shell(std::string(QXDB_PROGRAM) + " create " + db_).code);
  }
  void TearDown() override {
    fs::remove_all(work_);
    // The database lies beside the work folder: a repeated run makes it afresh.
    fs::remove(fs::path(qxtest::dataDir()) / db_);
  }

  /* A command line through the shell, run in a subshell so that its own
   * redirections win over the capture. */
  Outcome shell(const std::string& command) { return qxtest::run(work_, "(" + command + ")"); }

  /* Stores a memo whose Body is the record file; its note id. */
  std::string putMemo(const fs::path& body) {
    const fs::path description = work_ / "memo.txt";
    std::ofstream(description) << "Form text Memo\nSubject text x\nBody richtext-file " << body.string() << "\n";
    Outcome put = shell(std::string(QXDB_PROGRAM) + " put " + db_ + " " + quoted(description.string()));
    EXPECT_EQ(0, put.code) << put.err;
    return put.out.substr(0, put.out.find('\n'));
  }
  fs::path writeFile(const std::string& name, const std::string& bytes) {
    const fs::path path = work_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  fs::path work_;
  std::string db_;
};

std::string fixtureBytes(const std::string& name) {
  const std::vector<unsigned char> bytes = qxtest::readFixture(name);
  return std::string(bytes.begin(), bytes.end());
}

/* Each case: the command line (DB, NOTE and WORK stand for the test's
 * database, memo and work folder), its exit status, a text its standard
 * error holds, a text its standard output holds ("" for none) and a text
 * that must not be on standard output. */
struct Case {
  const char* what;
  std::string command;
  int code;
  std::string err;
  std::string out;
  std::string notOut;
};

TEST_F(ToolExitTest, EachFailureHasItsExitStatusAndAMessageOnStandardErrorThatNamesIt) {
  const std::string note = putMemo(qxtest::fixturePath("cd/Main.page.Body.cd"));
  const std::string work = work_.string();
  const fs::path html = writeFile("in.html", "<p>Hello <b>stdin</b></p>");
  // A record file cut inside a record: its last header is damaged.
  const fs::path damaged = writeFile("damaged.cd", fixtureBytes("cd/Main.page.Body.cd").substr(0, 101));
  writeFile("whole.cd", fixtureBytes("cd/Main.page.Body.cd"));
  const std::string qxconvert = QXCONVERT_PROGRAM, qxdb = QXDB_PROGRAM, routersim = ROUTERSIM_PROGRAM,
                    cddump = CDDUMP_PROGRAM, hook = std::string(" --lib ") + quoted(TESTHOOK_LIBRARY);
  const Case cases[] = {
      {"html to a full disk", qxconvert + " html DB NOTE > /dev/full", 1,
       "qxconvert: cannot write standard output: No space left on device", "", ""},
      {"mime to a full disk", qxconvert + " mime DB NOTE > /dev/full", 1, "cannot write standard output", "", ""},
      {"qxconvert --help to a full disk", qxconvert + " --help > /dev/full", 1,
       "qxconvert: cannot write standard output: No space left on device", "", ""},
      {"EPUB to a full standard output", qxconvert + " epub DB NOTE - > /dev/full", 1,
       "qxconvert: cannot write standard output: No space left on device", "", ""},
      {"iCalendar to a full disk", qxconvert + " ics DB NOTE > /dev/full", 1,
       "qxconvert: cannot write standard output: No space left on device", "", ""},
      {"clean to a full disk", qxconvert + " clean WORK/in.html > /dev/full", 1, "cannot write standard output", "",
       ""},
      {"list to a full disk", qxdb + " list DB > /dev/full", 1,
       "qxdb: list: cannot write standard output: No space left on device", "", ""},
      {"show to a full disk", qxdb + " show DB NOTE > /dev/full", 1, "qxdb: show: cannot write standard output", "",
       ""},
      {"html of a missing note", qxconvert + " html DB 400", 1, "qxconvert: note 0x400 not found in DB\n", "", ""},
      {"mime of a missing note", qxconvert + " mime DB 0x400", 1, "qxconvert: note 0x400 not found in DB\n", "", ""},
      {"export of a missing note", qxconvert + " epub DB 0x400 WORK/x.epub", 1, "note 0x400 not found in DB", "",
       ""},
      {"show of a missing note", qxdb + " show DB 0x400", 1, "qxdb: show: note 0x400 not found in DB\n", "", ""},
      {"export into a missing folder", qxconvert + " exporthtml DB NOTE WORK/missing/x.html", 1,
       "cannot write WORK/missing/x.html: No such file or directory", "", ""},
      {"EPUB onto a folder", qxconvert + " epub DB NOTE WORK", 1, "cannot write WORK: Is a directory", "", ""},
      {"JSON onto a folder", qxconvert + " collect DB json WORK", 1, "cannot write WORK: Is a directory", "", ""},
      {"collection of a missing database", qxconvert + " collect none.nsf json WORK/x.json", 1,
       "qxconvert: cannot gather the documents of none.nsf: File does not exist", "", ""},
      {"pages into a missing folder", qxconvert + " collect DB html WORK/missing/x.html", 1,
       "cannot write WORK/missing/x.html: No such file or directory", "", ""},
      {"clean of standard input", qxconvert + " clean - < WORK/in.html", 0, "", "stdin", ""},
      {"clean --file of standard input", qxconvert + " clean --file - < WORK/in.html", 0, "", "stdin", ""},
      {"clean of a missing file", qxconvert + " clean WORK/none.html", 1,
       "cannot read WORK/none.html: No such file or directory", "", ""},
      {"import of standard input", qxconvert + " import DB NOTE - Imported < WORK/in.html", 0, "", "", ""},
      {"import of standard input into Body, then shown", qxconvert + " import DB NOTE - < WORK/in.html && " + qxconvert +
       " html DB NOTE", 0, "", "stdin", ""},
      {"clean of a folder", qxconvert + " clean WORK", 1, "qxconvert: cannot read WORK: Is a directory", "", ""},
      {"clean --file of a folder", qxconvert + " clean --file WORK", 1, "qxconvert: cannot read WORK: Is a directory",
       "", ""},
      {"import of a folder", qxconvert + " import DB NOTE WORK Folder", 1,
       "qxconvert: cannot read WORK: Is a directory", "", ""},
      {"inline import of a folder", qxconvert + " import --inline DB NOTE WORK Folder", 1,
       "qxconvert: cannot read WORK: Is a directory", "", ""},
      {"qxconvert --help", qxconvert + " --help", 0, "", "docs/properties.md lists every property word", ""},
      {"cddump --help", cddump + " --help", 0, "", "Usage: cddump", ""},
      {"cddump --help to a full disk", cddump + " --help > /dev/full", 1,
       "cddump: cannot write standard output: No space left on device", "", ""},
      {"qxdb --help to a full disk", qxdb + " --help > /dev/full", 1,
       "qxdb: --help: cannot write standard output: No space left on device", "", ""},
      {"routersim --help to a full disk", routersim + " --help > /dev/full", 1,
       "routersim: cannot write standard output: No space left on device", "", ""},
      {"cddump of standard input", cddump + " - < WORK/whole.cd", 0, "", "PABDEFINITION", ""},
      {"cddump -h", cddump + " -h", 0, "", "Usage: cddump", ""},
      {"cddump of a damaged file", cddump + " WORK/damaged.cd", 1, "damaged.cd holds a damaged record",
       "damaged record header", ""},
      {"cddump of a missing file", cddump + " WORK/none.cd", 1, "cannot open WORK/none.cd: No such file", "", ""},
      {"cddump without a file", cddump, 2, "no file given", "", ""},
      {"cddump of a folder", cddump + " WORK", 1, "cddump: cannot read WORK: Is a directory", "", ""},
      {"routersim without a command", routersim + hook, 2, "routersim: no command given", "", "registered"},
      {"routersim over a missing mail box", routersim + hook + " --mailbox exit/nosuch.box update", 1,
       "routersim: cannot read exit/nosuch.box", "MainEntryPoint returned", "cannot read"},
      {"routersim without its library", routersim + " --lib WORK/none.so list", 1,
       "routersim: cannot load the hook library", "", "cannot load"},
  };
  auto expand = [&](std::string text) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"WORK", work}, {"NOTE", note}, {"DB", db_}}) {
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    }
    return text;
  };
  for (const Case& c : cases) {
    const Outcome r = shell(expand(c.command));
    EXPECT_EQ(c.code, r.code) << c.what << ": " << r.err;
    if (!c.err.empty()) EXPECT_NE(std::string::npos, r.err.find(expand(c.err))) << c.what << ": " << r.err;
    if (c.code == 0) EXPECT_EQ("", r.err) << c.what;
    if (!c.out.empty()) EXPECT_NE(std::string::npos, r.out.find(c.out)) << c.what << ": " << r.out;
    if (!c.notOut.empty()) EXPECT_EQ(std::string::npos, r.out.find(c.notOut)) << c.what << ": " << r.out;
  }
  // The import from standard input stored the text.
  const Outcome imported = shell(qxconvert + " html " + db_ + " " + note + " Imported");
  EXPECT_EQ(0, imported.code) << imported.err;
  EXPECT_NE(std::string::npos, imported.out.find("stdin")) << imported.out;
}

// "-" as a command's one output file is standard output: the same bytes the
// command writes to a file, nothing made under the name "-"; a command that
// writes several files refuses it as a usage error.
TEST_F(ToolExitTest, DashAsTheOutputFileIsStandardOutputAndCommandsOfSeveralFilesRefuseIt) {
  const std::string note = putMemo(qxtest::fixturePath("cd/Main.page.Body.cd"));
  writeFile("attached.txt", "attached bytes\n");
  // A body whose hotspot shows the attachment: the exports write its file.
  qxcdkit::RecordBuilder b;
  const std::string file = std::string("attached.txt") + '\0';
  b.paragraph().text("A memo with a file: ");
  b.hotspotBegin(SIG_CDHOTSPOTBEGIN, 4, 0x10000000, file + file);
  b.text("(icon)");
  b.hotspotEnd(SIG_CDHOTSPOTEND);
  writeFile("with-file.cd", std::string(b.bytes().begin(), b.bytes().end()));
  writeFile("with-file.txt", "Form text Memo\nSubject text y\nBody richtext-file " + (work_ / "with-file.cd").string() +
                                 "\nattach " + (work_ / "attached.txt").string() + "\n");
  const Outcome put = shell(std::string(QXDB_PROGRAM) + " put " + db_ + " " + quoted((work_ / "with-file.txt").string()));
  ASSERT_EQ(0, put.code) << put.err;
  const std::string withFile = put.out.substr(0, put.out.find('\n'));
  const std::string plainDb = "exit/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                              "-plain.nsf";
  ASSERT_EQ(0, shell(std::string(QXDB_PROGRAM) + " create " + plainDb).code);
  writeFile("plain.txt", "Form text Memo\nSubject text z\nBody richtext-file " +
                             qxtest::fixturePath("cd/Main.page.Body.cd") + "\n");
  ASSERT_EQ(0, shell(std::string(QXDB_PROGRAM) + " put " + plainDb + " " + quoted((work_ / "plain.txt").string())).code);

  const std::string qxconvert = QXCONVERT_PROGRAM, qxdb = QXDB_PROGRAM;
  /* A command with OUT for the output; for "-", the bytes standard output
   * must hold are those the command writes to a file (same: true), or
   * begin with start. */
  struct Single {
    const char* what;
    std::string command;
    bool same;
    std::string start;
  };
  const Single singles[] = {
      {"exporthtml", qxconvert + " exporthtml DB NOTE OUT", true, "<html>"},
      {"epub", qxconvert + " epub DB NOTE OUT", false, std::string("PK\x03\x04", 4)},
      {"collect epub", qxconvert + " collect DB epub OUT", false, std::string("PK\x03\x04", 4)},
      {"collect json", qxconvert + " collect PLAIN json OUT", true, ""},
      {"collect csv", qxconvert + " collect PLAIN csv OUT 'FieldTitles=Yes'", true, ""},
      {"qxdb extract", qxdb + " extract DB FILENOTE attached.txt OUT", true, "attached bytes\n"},
  };
  auto expand = [&](std::string text, const std::string& out) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"FILENOTE", withFile},
                                   {"NOTE", note},
                                   {"PLAIN", plainDb},
                                   {"DB", db_},
                                   {"OUT", out}}) {
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    }
    return "cd " + quoted(work_.string()) + " && " + text;
  };
  for (const Single& c : singles) {
    SCOPED_TRACE(c.what);
    const Outcome toFile = shell(expand(c.command, "file.out"));
    ASSERT_EQ(0, toFile.code) << toFile.err;
    const Outcome toDash = shell(expand(c.command, "-"));
    EXPECT_EQ(0, toDash.code) << toDash.err;
    EXPECT_FALSE(fs::exists(work_ / "-")) << "a file named - was made";
    EXPECT_NE("", toDash.out);
    if (c.same) EXPECT_EQ(qxtest::readAll(work_ / "file.out"), toDash.out);
    EXPECT_EQ(0u, toDash.out.compare(0, c.start.size(), c.start)) << toDash.out.substr(0, 64);
    fs::remove(work_ / "file.out");
    fs::remove(work_ / "-");
  }
  // What extract says it did goes to standard error, away from the file.
  const Outcome extracted = shell(expand(qxdb + " extract DB FILENOTE attached.txt -", ""));
  EXPECT_EQ("attached bytes\n", extracted.out);
  EXPECT_NE(std::string::npos, extracted.err.find("to standard output")) << extracted.err;

  // Standard output a pipe that no one reads (its read end closed before the
  // command starts, SIGPIPE ignored): the write fails with EPIPE, and the
  // command says so.
  const std::string closedPipe =
      "python3 -c 'import os, subprocess, sys; r, w = os.pipe(); os.close(r); "
      "sys.exit(subprocess.run(sys.argv[1:], stdout=w, restore_signals=False).returncode)' ";
  const std::pair<const char*, std::string> unread[] = {
      {"qxdb extract", qxdb + " extract DB FILENOTE attached.txt -"},
      {"epub", qxconvert + " epub DB NOTE -"},
  };
  for (const auto& [what, command] : unread) {
    SCOPED_TRACE(what);
    const Outcome r = shell(expand(closedPipe + command, ""));
    EXPECT_EQ(1, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("cannot write standard output: Broken pipe")) << r.err;
  }

  /* Commands that write several files: refused, nothing on standard output. */
  const std::pair<const char*, std::string> several[] = {
      {"collect html", qxconvert + " collect DB html -"},
      {"collect xhtml", qxconvert + " collect DB xhtml - Capsule=1"},
      {"collect mht", qxconvert + " collect DB mht -"},
      {"collect eml", qxconvert + " collect DB eml -"},
      // The attachment goes in a folder beside the JSON.
      {"collect json with attachments", qxconvert + " collect DB json -"},
  };
  for (const auto& [what, command] : several) {
    SCOPED_TRACE(what);
    const Outcome r = shell(expand(command, ""));
    EXPECT_EQ(2, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("- (standard output)")) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_FALSE(fs::exists(work_ / "-"));
    EXPECT_FALSE(fs::exists(work_ / "-_files"));
  }
}

// An output file that cannot be written whole (here past the file-size
// limit of the process, as on a full disk) fails the command: the messages
// name the file and the system's reason, and no cut file is left. A file
// that cannot be made says why, not that memory ran out.
TEST_F(ToolExitTest, AnOutputFileThatCannotBeWrittenWholeIsNamedWithTheSystemsReason) {
  const std::string note = putMemo(qxtest::fixturePath("cd/long-body.cd"));  // its HTML passes 100 KB
  const std::string qxconvert = QXCONVERT_PROGRAM, work = work_.string();
  const std::pair<const char*, std::string> commands[] = {
      {"collect json", qxconvert + " collect " + db_ + " json OUT"},
      {"exporthtml", qxconvert + " exporthtml " + db_ + " " + note + " OUT"},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.first);
    auto to = [&](const std::string& name) {
      std::string line = c.second;
      line.replace(line.find("OUT"), 3, quoted(work + "/" + name));
      return line;
    };
    const Outcome whole = shell(to("whole.out"));
    ASSERT_EQ(0, whole.code) << whole.err;
    ASSERT_GT(fs::file_size(work_ / "whole.out"), 65536u);
    // Writes past 64 KB fail with EFBIG once SIGXFSZ is ignored. The run
    // above left the database settled: it is only read now.
    const Outcome cut = shell("trap '' XFSZ; ulimit -f 64; " + to("big.out"));
    EXPECT_EQ(1, cut.code) << cut.err;
    EXPECT_NE(std::string::npos, cut.err.find("'" + work + "/big.out'")) << cut.err;
    EXPECT_NE(std::string::npos, cut.err.find("File too large")) << cut.err;
    EXPECT_FALSE(fs::exists(work_ / "big.out"));
    fs::remove(work_ / "whole.out");
  }

  fs::create_directories(work_ / "folder.json");
  fs::create_directories(work_ / "folder.json" / "inside");
  const Outcome unmade = shell(qxconvert + " collect " + db_ + " json " + quoted(work + "/folder.json"));
  EXPECT_EQ(1, unmade.code);
  EXPECT_EQ(std::string::npos, unmade.err.find("Insufficient memory")) << unmade.err;
  EXPECT_NE(std::string::npos, unmade.err.find("folder.json")) << unmade.err;
}

// A database the user may not read is said to be so, not to be missing.
// The check needs a user whom the file's mode shuts out: root is run as
// nobody for it.
TEST_F(ToolExitTest, ADatabaseThatMayNotBeReadIsReportedAsSoNotAsMissing) {
  putMemo(qxtest::fixturePath("cd/Main.page.Body.cd"));
  const fs::path data = work_ / "shut";
  fs::create_directories(data);
  fs::copy_file(fs::path(qxtest::dataDir()) / db_, data / "shut.nsf");
  fs::permissions(data / "shut.nsf", fs::perms::none);
  std::string as = "env QX_DATA_DIRECTORY=" + quoted(data.string()) + " TMPDIR=" + quoted(data.string()) + " ";
  fs::perms savedDataDir = fs::status(qxtest::dataDir()).permissions();
  const bool root = geteuid() == 0;
  if (root) {
    // nobody must reach the programs and the folder, but not the file.
    fs::permissions(data, fs::perms::all);
    fs::permissions(work_, fs::perms::others_exec | fs::perms::owner_all, fs::perm_options::add);
    fs::permissions(work_.parent_path(), fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(qxtest::dataDir(), fs::perms::others_exec, fs::perm_options::add);
    as += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    const Outcome probe = shell(as + "test -d " + quoted(data.string()));
    if (probe.code != 0) {
      fs::permissions(qxtest::dataDir(), savedDataDir);
      GTEST_SKIP() << "running as root, and nobody cannot be run here through setpriv: " << probe.err;
    }
  }
  const std::string qxconvert = QXCONVERT_PROGRAM, qxdb = QXDB_PROGRAM;
  const std::pair<const char*, std::string> commands[] = {
      {"qxdb list", qxdb + " list shut.nsf"},
      {"qxconvert html", qxconvert + " html shut.nsf 4"},
      {"qxconvert collect", qxconvert + " collect shut.nsf json " + quoted((data / "out.json").string())},
  };
  for (const auto& [what, command] : commands) {
    const Outcome r = shell(as + command);
    EXPECT_EQ(1, r.code) << what << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find("shut.nsf")) << what << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find("Permission denied")) << what << ": " << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("does not exist")) << what << ": " << r.err;
  }
  if (root) fs::permissions(qxtest::dataDir(), savedDataDir);
  fs::permissions(data / "shut.nsf", fs::perms::owner_all);
}

// Property strings past what one can hold are refused as a usage error by
// every command that takes them, before anything is read or written.
TEST_F(ToolExitTest, PropertiesLongerThanAPropertyStringAreAUsageError) {
  const std::string note = putMemo(qxtest::fixturePath("cd/Main.page.Body.cd"));
  writeFile("long.txt", "Title=" + std::string(70000, 'x'));
  const std::string work = work_.string();
  const std::string properties = " \"$(cat " + quoted((work_ / "long.txt").string()) + ")\"";
  const std::string qxconvert = std::string(QXCONVERT_PROGRAM) + " ";
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"mime", qxconvert + "mime " + db_ + " " + note},
      {"ics", qxconvert + "ics " + db_ + " " + note},
      {"richtext", qxconvert + "richtext " + db_ + " " + note},
      {"exporthtml", qxconvert + "exporthtml " + db_ + " " + note + " " + work + "/out.html"},
      {"collect", qxconvert + "collect " + db_ + " html " + work + "/pages.html"},
  };
  for (const auto& [what, command] : commands) {
    const Outcome r = shell(command + properties);
    EXPECT_EQ(2, r.code) << what << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find("the properties are longer than 65,535 bytes")) << what << ": " << r.err;
    EXPECT_EQ("", r.out) << what;
  }
  EXPECT_FALSE(fs::exists(work_ / "out.html"));
  EXPECT_FALSE(fs::exists(work_ / "pages.html"));
}

// A body whose HTML passes the renderer's 64 KB buffer streams out whole;
// a rendering that is cut (the buffer asked for) fails.
TEST_F(ToolExitTest, HtmlRendersABodyOfAnySizeWholeAndACutRenderingFails) {
  const std::string note = putMemo(qxtest::fixturePath("cd/long-body.cd"));
  const std::string command = std::string(QXCONVERT_PROGRAM) + " html " + db_ + " " + note;
  const Outcome r = shell(command);
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_GT(r.out.size(), 65536u);
  size_t at = 0;
  for (int line = 1; line <= 1000; ++line) {
    char text[64];
    snprintf(text, sizeof text, "Line %04d of a long but ordinary mail body.", line);
    const size_t found = r.out.find(text, at);
    ASSERT_NE(std::string::npos, found) << text << " is missing or out of order";
    at = found;
  }
  EXPECT_EQ(std::string::npos, r.out.find("Line 1000", at + 1));
  EXPECT_EQ('\n', r.out.back());

  const Outcome cut = shell(command + " Body OutputToEvent=No");
  EXPECT_EQ(1, cut.code);
  EXPECT_NE(std::string::npos, cut.err.find("rendering item Body of note")) << cut.err;
}

// A small body comes out the same streamed as from the buffer.
TEST_F(ToolExitTest, StreamingChangesNoByteOfTheRendering) {
  const std::string note = putMemo(qxtest::fixturePath("cd/AboutDocument.Body.cd"));
  const std::string command = std::string(QXCONVERT_PROGRAM) + " html " + db_ + " " + note + " Body ";
  for (const std::string properties : {"", "UsePTags=Yes MoveStylesInline=No"}) {
    const Outcome streamed = shell(command + quoted(properties));
    const Outcome buffered = shell(command + quoted(properties + " OutputToEvent=No"));
    ASSERT_EQ(0, streamed.code) << streamed.err;
    ASSERT_EQ(0, buffered.code) << buffered.err;
    EXPECT_EQ(buffered.out, streamed.out) << properties;
  }
}

// A body that is plain text, not rich text, is named as such, not as a
// "General failure".
TEST_F(ToolExitTest, ABodyThatIsNotRichTextIsSaidToBeSo) {
  const fs::path description = writeFile("text.txt", "Form text Memo\nSubject text x\nBody text plain words\n");
  const Outcome put = shell(std::string(QXDB_PROGRAM) + " put " + db_ + " " + quoted(description.string()));
  ASSERT_EQ(0, put.code) << put.err;
  const std::string note = put.out.substr(0, put.out.find('\n'));
  for (const std::string& command :
       {std::string(" html DB NOTE"), std::string(" mime DB NOTE"), " epub DB NOTE " + work_.string() + "/x.epub"}) {
    std::string line = command;
    line.replace(line.find("DB"), 2, db_);
    line.replace(line.find("NOTE"), 4, note);
    const Outcome r = shell(std::string(QXCONVERT_PROGRAM) + line);
    EXPECT_EQ(1, r.code) << command;
    EXPECT_NE(std::string::npos, r.err.find("cannot read item Body of note " + note + " in " + db_ +
                                            ": the item is not rich text"))
        << r.err;
  }
}

}  // namespace

}  // namespace tools_exit_codes_test
