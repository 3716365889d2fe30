/*
 * End-to-end tests of the qxdb tool: the built program is run in the test
 * program's scratch data directory, and what it stores is read back through
 * the platform calls.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nls.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osmem.h"
#include "support/fixture_files.h"
#include "support/test_env.h"

namespace tools_qxdb_test {

namespace {

namespace fs = std::filesystem;

// The result of one run. code is the exit status of a run that ended by itself, 127 if the program
// could not be started, -1 if the fork or the wait failed or a signal ended the run, and -2 if the
// time limit was reached. The tests expect 0, 1 or 2, so the special values fail them.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened gives an empty string, just as an empty file does, so a test that
// must tell the two apart checks the exit code of the run first.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces what the file held. The length comes from the string, so NUL bytes are written too, and
// the stream is closed on return, so a run started next reads the whole content.
void writeAll(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/* Runs the built qxdb with the arguments; it inherits the scratch data
 * directory through QX_DATA_DIRECTORY. */
Outcome qxdb(const std::vector<std::string>& args) {
  // The two output files have fixed names and are truncated by the next run. They are therefore
  // read into the Outcome before this function returns, and two runs at once in one data directory
  // would mix their output.
  fs::path dir = fs::path(qxtest::dataDir()) / "runs";
  fs::create_directories(dir);
  fs::path out = dir / "stdout", err = dir / "stderr";
  pid_t pid = fork();
  if (pid == 0) {
    // Output goes to files rather than pipes: the parent reads nothing until the run is over, and
    // a full pipe would block a run that prints much.
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    // The array points into the strings of args without copying them; they stay alive in the child
    // until execv replaces it. The program path goes first, as argv[0], and execv needs the null
    // pointer at the end.
    std::vector<char*> argv{const_cast<char*>(QXDB_PROGRAM)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QXDB_PROGRAM, argv.data());
    // Reached when execv fails. _exit skips the exit handlers and the buffered output that the
    // child has copied from the test program, which would otherwise run or be printed twice.
    _exit(127);
  }
  Outcome run;
  int status = 0;
  // A run that hangs (waiting on a FIFO, say) fails the test instead of stalling it.
  bool ended = false;
  // Polls about every 10 ms, at most 6000 times, so a run gets roughly 60 seconds. The pid > 0
  // condition skips the loop after a failed fork, and run.code then stays -1.
  for (int waited = 0; pid > 0 && waited < 60000 && !ended; waited += 10) {
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) ended = true;
    else if (got < 0) break;
    else usleep(10000);
  }
  if (pid > 0 && !ended) {
    // After the kill the blocking wait reaps the child, so no process is left behind that could
    // still write into the output files of the next run.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    run.code = -2;
  } else if (ended && WIFEXITED(status)) {
    run.code = WEXITSTATUS(status);
  }
  run.out = readAll(out);
  // The message takes the place of what the run wrote to standard error, so an assertion that
  // prints err names the timeout as the reason.
  run.err = run.code == -2 ? std::string("qxdb timed out") : readAll(err);
  return run;
}

// A newline at the end adds no empty line: "a\nb\n" gives two entries, and an empty text gives
// none. The tests count notes by the lines of the list command on this basis.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

/* The value bytes (type word excluded) of every item of the name, in order. */
std::vector<std::string> itemValues(const std::string& db, NOTEID id, const char* name, WORD* type = nullptr) {
  std::vector<std::string> values;
  DBHANDLE hDb = NULLHANDLE;
  NOTEHANDLE hNote = NULLHANDLE;
  EXPECT_EQ(NSFDbOpen(db.c_str(), &hDb), NOERROR);
  EXPECT_EQ(NSFNoteOpen(hDb, id, 0, &hNote), NOERROR);
  BLOCKID item, value;
  WORD itemType = 0;
  DWORD length = 0;
  // Finds the first item of the name; the loop then asks for the next until a status other than
  // NOERROR ends it. A note without the item gives an empty vector.
  STATUS st = NSFItemInfo(hNote, name, static_cast<WORD>(strlen(name)), &item, &itemType, &value, &length);
  while (st == NOERROR) {
    // The value lies at an offset in a memory pool, so the address holds only between the lock and
    // the unlock. The bytes are copied into the vector before the pool is unlocked.
    const char* bytes = static_cast<const char*>(OSLockObject(value.pool)) + value.block;
    // The length counts the two-byte type word in front of the value, so both the start and the
    // length move by 2.
    values.emplace_back(bytes + 2, length - 2);
    OSUnlockObject(value.pool);
    // Overwritten for each item, so with several items the caller gets the type of the last. It
    // stays as the caller set it when no item is found.
    if (type) *type = itemType;
    // The item goes in by value as the place to search on from, and the same variable receives the
    // item found, which is what moves the loop forward.
    st = NSFItemInfoNext(hNote, item, name, static_cast<WORD>(strlen(name)), &item, &itemType, &value, &length);
  }
  NSFNoteClose(hNote);
  NSFDbClose(hDb);
  return values;
}

// Upper-case hexadecimal without a prefix, the form the commands take for a note: 0x8F6 becomes
// "8F6".
std::string formatId(NOTEID id) {
  char text[16];
  snprintf(text, sizeof text, "%X", id);
  return text;
}

// The put command prints the id in hexadecimal on its first line. strtoul stops at the newline and
// gives 0 when there are no digits. A failed put is reported here but does not stop the caller.
NOTEID noteIdOf(const Outcome& put) {
  EXPECT_EQ(put.code, 0) << put.err;
  return static_cast<NOTEID>(strtoul(put.out.c_str(), nullptr, 16));
}

// Gives each test a folder and a database named after the test, so the counts of notes and the
// checks for an empty list see nothing of other tests.
class QxdbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    work_ = fs::path(qxtest::dataDir()) / "work" / info->name();
    fs::create_directories(work_);
    // The path is relative to the data directory, which is how the tool takes database names; the
    // files in work_ are passed by their full path instead.
    db_ = std::string("qxdb/") + info->name() + ".nsf";
    Outcome create = qxdb({"create", db_, "Tool test"});
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs against a
    // database that was not created.
    ASSERT_EQ(create.code, 0) << create.err;
  }

  // Writes the description beside the other files of the test, so that a relative name in it, such
  // as "attach report.bin", is found in work_. The file name is fixed: a second call replaces the
  // text behind a path returned earlier.
  std::string description(const std::string& text) {
    fs::path path = work_ / "note.txt";
    writeAll(path, text);
    return path.string();
  }

  fs::path work_;
  std::string db_;
};

TEST_F(QxdbTest, StoresShowsAndExtractsTextRichTextAndAttachment) {
  std::string fixture = qxtest::fixturePath("cd/Main.page.Body.cd");
  // Every byte value, and more than one extraction piece of 64 KB.
  std::string payload;
  // 7919 is odd, so 256 consecutive steps run through all byte values, and i / 256 shifts the next
  // block: position 0 holds 0, position 256 holds 1. Pieces stored twice or in the wrong order
  // would therefore show. 200000 bytes are three pieces of 65536 and a rest of 3392.
  for (int i = 0; i < 200000; ++i) payload += static_cast<char>((i * 7919 + i / 256) & 0xFF);
  writeAll(work_ / "report.bin", payload);

  Outcome put = qxdb({"put", db_,
                  description("# a note with the three kinds of content\n"
                              "Form text Memo\n"
                              "Subject text Quarterly report ¤ Grüße\n"
                              "Body richtext-file " + fixture + "\n"
                              "attach report.bin \"Q3 report.bin\"\n")});
  NOTEID id = noteIdOf(put);
  ASSERT_NE(id, 0u);

  // Stored: the text in LMBCS, the records byte for byte.
  std::vector<std::string> subject = itemValues(db_, id, "Subject");
  ASSERT_EQ(subject.size(), 1u);
  char utf8[256];
  // The translation returns the number of bytes written, and the string is built from that count
  // rather than from a terminator.
  WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, subject[0].data(), static_cast<WORD>(subject[0].size()), utf8,
                       sizeof utf8);
  EXPECT_EQ(std::string(utf8, n), "Quarterly report ¤ Grüße");
  WORD type = 0;
  std::vector<std::string> body = itemValues(db_, id, "Body", &type);
  ASSERT_EQ(body.size(), 1u);
  EXPECT_EQ(type, TYPE_COMPOSITE);
  EXPECT_EQ(body[0], readAll(fixture));

  // The id is handed back just as put printed it, without the newline, so the test also shows that
  // the printed form is one the other commands accept.
  Outcome show = qxdb({"show", db_, put.out.substr(0, put.out.find('\n'))});
  ASSERT_EQ(show.code, 0) << show.err;
  EXPECT_NE(show.out.find("Subject  type TEXT (0x0500 = 1280)  flags summary (0x0004)"), std::string::npos);
  EXPECT_NE(show.out.find("\"Quarterly report ¤ Grüße\""), std::string::npos);
  EXPECT_NE(show.out.find("Body  type COMPOSITE (0x0001 = 1)  flags none (0x0000)  value 962 bytes"),
            std::string::npos);
  EXPECT_NE(show.out.find("attachment \"Q3 report.bin\"  size 200000  compression deflate (1)  host file (0x0600)"),
            std::string::npos);
  // One dump line per record: the fixture holds 72, the first a paragraph.
  std::vector<std::string> out = lines(show.out);
  size_t bodyAt = 0, records = 0;
  while (bodyAt < out.size() && out[bodyAt].find(": Body ") == std::string::npos) ++bodyAt;
  // Guards the next access: when no Body line was found, bodyAt equals the number of lines and the
  // test stops here.
  ASSERT_LT(bodyAt + 1, out.size());
  EXPECT_NE(out[bodyAt + 1].find("0  CDPARAGRAPH"), std::string::npos);
  // The dump of an item ends where the next line beginning with "item " starts, or at the end of
  // the output.
  for (size_t i = bodyAt + 1; i < out.size() && out[i].rfind("item ", 0) != 0; ++i) ++records;
  EXPECT_EQ(records, 72u);

  Outcome list = qxdb({"list", db_});
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_NE(list.out.find("Form \"Memo\"  Subject \"Quarterly report ¤ Grüße\""), std::string::npos);

  fs::path extracted = work_ / "out.bin";
  // The target exists already with other content, so the comparison below also proves that extract
  // replaces the old file.
  writeAll(extracted, "an older file");
  Outcome extract = qxdb({"extract", db_, put.out.substr(0, put.out.find('\n')), "Q3 report.bin", extracted.string()});
  ASSERT_EQ(extract.code, 0) << extract.err;
  EXPECT_EQ(readAll(extracted), payload);
}

TEST_F(QxdbTest, QuotedValueIsStoredAndShownAsGiven) {
  // Two layers of escapes: the compiler turns the first literal into "\"; DROP TABLE notes" in the
  // description, and the tool reads that as a quote followed by the text. The blanks at the end of
  // Path lie inside the quotes and must be kept.
  Outcome put = qxdb({"put", db_,
                  description("Subject text \"\\\"; DROP TABLE notes\"\n"
                              "Path text \"C:\\\\temp\\\\ a\\tb  \"\n"
                              "Names textlist \"x;y\"; \"'; --\"\n"
                              "Names textlist last\n")});
  NOTEID id = noteIdOf(put);
  EXPECT_EQ(itemValues(db_, id, "Subject"), std::vector<std::string>{"\"; DROP TABLE notes"});
  EXPECT_EQ(itemValues(db_, id, "Path"), std::vector<std::string>{"C:\\temp\\ a\tb  "});
  // Three entries: count 3, lengths 3, 5, 4.
  std::string names("\x03\x00\x03\x00\x05\x00\x04\x00x;y'; --last", 20);
  // The two Names lines end up in one item. Its four little-endian words take 8 bytes and the
  // texts 3 + 5 + 4 = 12, which makes the 20 bytes given; the entries carry no terminator.
  EXPECT_EQ(itemValues(db_, id, "Names"), std::vector<std::string>{names});

  Outcome show = qxdb({"show", db_, put.out.substr(0, put.out.find('\n'))});
  ASSERT_EQ(show.code, 0) << show.err;
  // show writes the quote with its backslash again, so the printed value has the form it had in
  // the description.
  EXPECT_NE(show.out.find("    \"\\\"; DROP TABLE notes\"\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("    \"x;y\"; \"'; --\"; \"last\"\n"), std::string::npos) << show.out;

  // The database is whole: the note is listed and a second one goes in.
  EXPECT_EQ(qxdb({"put", db_, description("Subject text second\n")}).code, 0);
  Outcome list = qxdb({"list", db_});
  EXPECT_EQ(lines(list.out).size(), 2u) << list.out;
}

TEST_F(QxdbTest, LongRichTextIsSplitIntoItemsAtRecordBoundaries) {
  std::vector<unsigned char> fixture = qxtest::readFixture("cd/AboutDocument.Body.cd");
  std::string records(fixture.begin(), fixture.end());
  // More than one item's worth, a fixed number of copies.
  std::string many;
  for (int i = 0; i < 60; ++i) many += records;
  // Items are held to 49000 bytes below, and two of them carry at most 98000, so more than 120000
  // bytes must give at least three.
  ASSERT_GT(many.size(), 120000u);
  // A file may carry the item's type word in front.
  writeAll(work_ / "long.cd", std::string("\x01\x00", 2) + many);
  NOTEID id = noteIdOf(qxdb({"put", db_, description("Body richtext-file long.cd\n")}));

  std::vector<std::string> items = itemValues(db_, id, "Body");
  ASSERT_GE(items.size(), 3u);
  std::string joined;
  for (const std::string& item : items) {
    EXPECT_LE(item.size(), 49000u);
    // Each item walks as whole records from its first byte to its last.
    size_t at = 0;
    while (at < item.size()) {
      WORD sig = 0;
      DWORD length = 0;
      BYTE kind = 0;
      // The assertion has to leave the test: length is still 0 when no header could be read, and
      // the walk might then stay at the same offset for ever.
      ASSERT_TRUE(qxp::cdReadCanonicalHeader(item.data() + at, static_cast<DWORD>(item.size() - at), &sig, &length,
                                             &kind))
          << "item " << joined.size() << " offset " << at;
      // Records start at even offsets, so one of odd length is followed by a filler byte: a length
      // of 7 moves the walk by 8.
      at += length + (length & 1);
    }
    EXPECT_EQ(at, item.size());
    joined += item;
  }
  // Equality of the joined values shows that the type word in front of the file was dropped and
  // that nothing was lost or added at the cuts.
  EXPECT_EQ(joined, many);
}

TEST_F(QxdbTest, DeleteLeavesAStubThatListAndShowReport) {
  Outcome put = qxdb({"put", db_, description("class form\nSubject text gone soon\n")});
  std::string id = put.out.substr(0, put.out.find('\n'));
  ASSERT_EQ(qxdb({"delete", db_, id}).code, 0);
  Outcome show = qxdb({"show", db_, id});
  EXPECT_EQ(show.code, 0) << show.err;
  // The stub keeps its class: 0x8004 is the form bit 0x0004 together with the deleted bit 0x8000.
  // show still succeeds on it, while a second delete exits with 1.
  EXPECT_NE(show.out.find("class     0x8004 (form|deleted)"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("deletion stub"), std::string::npos);
  Outcome again = qxdb({"delete", db_, id});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("Note has been deleted"), std::string::npos) << again.err;
}

// Nobody writes to the FIFO, so a tool that opened it with a plain blocking read would hang until
// the time limit and give -2 instead of the expected 2.
TEST_F(QxdbTest, FilesThatAreNotRegularAreRefusedWithoutWaiting) {
  fs::path fifo = work_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string description;  // "" means the FIFO is the description file itself
    const char* message;
  };
  const Case cases[] = {
      {"description file", "", "cannot read description file"},
      {"attach", "attach fifo\n", "cannot attach " },
      {"richtext-file", "Body richtext-file fifo\n", "cannot read "},
      {"raw @file", "Data raw 0x500 @fifo\n", "cannot read "},
      {"directory", "attach .\n", "cannot attach "},
  };
  for (const Case& c : cases) {
    std::string file = c.description.empty() ? fifo.string() : description(c.description);
    Outcome run = qxdb({"put", db_, file});
    EXPECT_EQ(run.code, 2) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << c.what << ": " << run.err;
  }
  // A put that fails on one line must not leave a note with the lines before it.
  EXPECT_TRUE(qxdb({"list", db_}).out.empty());
}

TEST_F(QxdbTest, AttachmentSizeIsWhatWasRead) {
  // Files under /proc say 0 bytes to stat and still have content.
  Outcome put = qxdb({"put", db_, description("attach /proc/self/status status.txt\n")});
  NOTEID id = noteIdOf(put);
  std::string note = put.out.substr(0, put.out.find('\n'));
  Outcome show = qxdb({"show", db_, note});
  ASSERT_EQ(show.code, 0) << show.err;
  size_t at = show.out.find("attachment \"status.txt\"  size ");
  ASSERT_NE(at, std::string::npos) << show.out;
  // The number is read from just behind the searched text, and strtoul stops at the first
  // character that is no digit.
  unsigned long size = strtoul(show.out.c_str() + at + strlen("attachment \"status.txt\"  size "), nullptr, 10);
  // A size taken from stat would be 0 here. The extracted file must then have the same length as
  // the size shown.
  EXPECT_GT(size, 100u);
  fs::path out = work_ / "status.out";
  ASSERT_EQ(qxdb({"extract", db_, note, "status.txt", out.string()}).code, 0);
  std::string extracted = readAll(out);
  EXPECT_EQ(extracted.size(), size);
  EXPECT_EQ(extracted.rfind("Name:", 0), 0u);
  (void)id;
}

/* The output path is taken as a shell redirection takes it: a link is
 * followed (and stays a link), a pipe is written where it stands, and only
 * a regular file or none is made anew, with the mode the umask gives. */
TEST_F(QxdbTest, ExtractFollowsLinksWritesAPipeInPlaceAndMakesFilesByTheUmask) {
  const std::string payload = "attachment bytes \x01\x02\xFF";
  writeAll(work_ / "small.bin", payload);
  Outcome put = qxdb({"put", db_, description("Form text Memo\nattach " + (work_ / "small.bin").string() +
                                              " small.bin\n")});
  ASSERT_EQ(put.code, 0) << put.err;
  const std::string note = put.out.substr(0, put.out.find('\n'));

  // A link to a file, and a link that leads nowhere yet.
  writeAll(work_ / "target.bin", "older");
  // This link is relative and is resolved from the folder it lies in; the other is absolute and
  // names a file that does not exist yet.
  fs::create_symlink("target.bin", work_ / "link.bin");
  fs::create_symlink(work_ / "made.bin", work_ / "dangling.bin");
  // The runs inherit the mask from this process. It is put back before the first assertion,
  // because an assertion that fails leaves the test and would leave the mask changed for the tests
  // after it.
  const mode_t former = umask(027);
  Outcome toLink = qxdb({"extract", db_, note, "small.bin", (work_ / "link.bin").string()});
  Outcome toDangling = qxdb({"extract", db_, note, "small.bin", (work_ / "dangling.bin").string()});
  Outcome toNew = qxdb({"extract", db_, note, "small.bin", (work_ / "new.bin").string()});
  umask(former);
  ASSERT_EQ(toLink.code, 0) << toLink.err;
  ASSERT_EQ(toDangling.code, 0) << toDangling.err;
  ASSERT_EQ(toNew.code, 0) << toNew.err;
  EXPECT_TRUE(fs::is_symlink(work_ / "link.bin"));
  EXPECT_EQ(readAll(work_ / "target.bin"), payload);
  EXPECT_TRUE(fs::is_symlink(work_ / "dangling.bin"));
  EXPECT_EQ(readAll(work_ / "made.bin"), payload);
  struct stat info {};
  ASSERT_EQ(stat((work_ / "new.bin").c_str(), &info), 0);
  // A new file asks for 0666, and the mask 027 takes away group write and all rights of others:
  // 0640.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  ASSERT_EQ(stat((work_ / "made.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // A pipe: written in place, and still a pipe.
  const fs::path fifo = work_ / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // With O_NONBLOCK the open returns although no writer is there yet. The reader must exist before
  // the run, or the tool would wait when it opens the pipe; the short payload stays in the pipe
  // until it is read below.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Outcome toPipe = qxdb({"extract", db_, note, "small.bin", fifo.string()});
  ASSERT_EQ(toPipe.code, 0) << toPipe.err;
  char got[256];
  const ssize_t n = read(reader, got, sizeof got);
  close(reader);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(got, static_cast<size_t>(n)), payload);
  // lstat looks at the path itself, so a link put in the place of the pipe would be noticed too.
  ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));

  // A folder that cannot be written: exit 1 and nothing left there.
  if (geteuid() != 0) {
    const fs::path locked = work_ / "locked";
    fs::create_directories(locked);
    chmod(locked.c_str(), 0555);
    Outcome refused = qxdb({"extract", db_, note, "small.bin", (locked / "x.bin").string()});
    chmod(locked.c_str(), 0755);
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("cannot write"), std::string::npos) << refused.err;
    // The mode is already back to 0755 at this point, so the folder can be removed later. Its
    // emptiness shows that no partial or temporary file stays behind.
    EXPECT_TRUE(fs::is_empty(locked));
  }
}

TEST_F(QxdbTest, NamesWithANulOrNamingADirectoryAreRefused) {
  writeAll(work_ / "a.bin", "content");
  struct Case {
    const char* what;
    // A std::string because the first case holds a real NUL and is built with its length of 16; a
    // plain C string would end after "Sub". The last case spells the NUL as an escape that the
    // tool has to decode.
    std::string description;
    const char* message;
  };
  const Case cases[] = {
      {"NUL in an item name", std::string("Sub\0ject text x\n", 16), "holds a NUL byte"},
      {"attachment named .", "attach a.bin .\n", "not . or .."},
      {"attachment named ..", "attach a.bin ..\n", "not . or .."},
      {"NUL in an attachment name", "attach a.bin \"a\\x00b\"\n", "without / or \\ or a NUL"},
  };
  for (const Case& c : cases) {
    Outcome run = qxdb({"put", db_, description(c.description)});
    EXPECT_EQ(run.code, 2) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
  }
  EXPECT_TRUE(qxdb({"list", db_}).out.empty());
  // A dot inside a name is fine.
  EXPECT_EQ(qxdb({"put", db_, description("attach a.bin ...bin\n")}).code, 0);
}

/* Characters whose stored form has a trail byte 0x5C or 0x2F are letters,
 * not separators: the name is kept and extracts under it. */
TEST_F(QxdbTest, ANameWhoseStoredFormHoldsASeparatorByteIsKept) {
  writeAll(work_ / "a.bin", "content");
  // ソ is stored as 10 83 5C; 表 as 10 95 5C.
  for (const std::string name : {"\xE3\x82\xBD.txt", "\xE8\xA1\xA8 report.txt"}) {
    // The name is the rest of the line, without quotes, so the blank in the second name belongs to
    // it.
    Outcome put = qxdb({"put", db_, description("attach a.bin " + name + "\n")});
    ASSERT_EQ(put.code, 0) << name << ": " << put.err;
    const fs::path extracted = work_ / "out.bin";
    Outcome extract = qxdb({"extract", db_, put.out.substr(0, put.out.find('\n')), name, extracted.string()});
    EXPECT_EQ(extract.code, 0) << name << ": " << extract.err;
  }
}

TEST_F(QxdbTest, CompactReportsAndFreesObjectsOfNotesNeverSaved) {
  writeAll(work_ / "a.bin", std::string(5000, 'a'));
  NOTEID kept = noteIdOf(qxdb({"put", db_, description("Subject text saved\nattach a.bin\n")}));
  // A large attachment is written ahead of its note's save (a small one
  // waits in memory for it).
  const size_t large = 1200 * 1024;
  writeAll(work_ / "large.bin", std::string(large, 'l'));
  // A process attaches to a note and dies before saving it.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DBHANDLE db;
    NOTEHANDLE note;
    // The child opens the database itself. The exit codes 2 and 3 mark a failed setup, and the
    // check for a signal below then fails instead of the test going on without an orphan.
    if (NSFDbOpen(db_.c_str(), &db) != NOERROR || NSFNoteCreate(db, &note) != NOERROR) _exit(2);
    std::string file = (work_ / "large.bin").string();
    if (NSFNoteAttachFile(note, "$FILE", 5, file.c_str(), "lost.bin", 0) != NOERROR) _exit(3);
    std::string small = (work_ / "a.bin").string();
    if (NSFNoteAttachFile(note, "$FILE", 5, small.c_str(), "gone.bin", 0) != NOERROR) _exit(3);
    // SIGKILL cannot be caught, so nothing is closed or saved: the note is lost and the object
    // written ahead remains.
    kill(getpid(), SIGKILL);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  Outcome young = qxdb({"compact", db_});
  ASSERT_EQ(young.code, 0) << young.err;
  // By default an object this young is found but kept, since its note might still be saved by a
  // running process.
  EXPECT_EQ(young.out.find("no orphaned objects"), std::string::npos) << "it found one: " << young.out;
  EXPECT_NE(young.out.find("freed nothing in "), std::string::npos) << young.out;
  EXPECT_NE(young.out.find("kept 1 object(s) of notes not saved yet, written less than an hour ago"),
            std::string::npos) << young.out;

  Outcome all = qxdb({"compact", db_, "--all"});
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_NE(all.out.find("(" + std::to_string(large) + " bytes): attached to note "), std::string::npos) << all.out;
  EXPECT_NE(all.out.find(", never saved, 0 min ago"), std::string::npos) << all.out;
  // One object is freed and not two: the small attachment was still in memory when the process
  // died and left nothing in the database.
  EXPECT_NE(all.out.find("freed 1 object(s), " + std::to_string(large) + " bytes"), std::string::npos) << all.out;
  EXPECT_EQ(all.out.find("kept"), std::string::npos) << all.out;

  Outcome again = qxdb({"compact", db_});
  EXPECT_NE(again.out.find("no orphaned objects"), std::string::npos) << again.out;
  fs::path out = work_ / "a.out";
  // The attachment of the saved note must survive both ways of compacting.
  ASSERT_EQ(qxdb({"extract", db_, formatId(kept), "a.bin", out.string()}).code, 0);
  EXPECT_EQ(readAll(out), std::string(5000, 'a'));
  EXPECT_EQ(qxdb({"compact"}).code, 2);
  EXPECT_EQ(qxdb({"compact", db_, "extra"}).code, 2);
}

struct BadCase {
  const char* what;
  std::vector<std::string> args;  // "DB" stands for the test's database
  // 2 stands for a wrong command line or description, 1 for a valid request that could not be
  // carried out.
  int code;
  const char* message;
};

TEST_F(QxdbTest, BadInputGivesAMessageAndAnExitCodeAndStoresNothing) {
  Outcome put = qxdb({"put", db_, description("Subject text the only note\n")});
  std::string id = put.out.substr(0, put.out.find('\n'));
  // This replaces the text of the first put, which is done by now. The fault is on the second
  // line, hence "note.txt:2" in the expected message.
  std::string bad = description("Subject text fine\nWhen time yesterday\n");
  // The failing extract gets this existing file as its target; the content must still be there
  // afterwards.
  writeAll(work_ / "x", "kept");
  const BadCase cases[] = {
      {"no command", {}, 2, "no command"},
      {"unknown command", {"frobnicate"}, 2, "unknown command frobnicate"},
      {"missing argument", {"show", "DB"}, 2, "needs DB and NOTE"},
      {"bad note id", {"show", "DB", "xyz"}, 2, "not a note id"},
      {"missing database", {"list", "no/such.nsf"}, 1, "File does not exist"},
      {"path leaving the data directory", {"list", "../outside.nsf"}, 1, "outside the data directory"},
      {"database exists", {"create", "DB"}, 1, "exists already"},
      {"missing description", {"put", "DB", (work_ / "none.txt").string()}, 2, "cannot read description file"},
      {"bad time", {"put", "DB", bad}, 2, "note.txt:2: not a time"},
      {"missing note", {"show", "DB", "0x400"}, 1, "note 0x400 not found in "},
      {"missing attachment", {"extract", "DB", id, "nope.bin", (work_ / "x").string()}, 1, "no attachment"},
  };
  for (const BadCase& c : cases) {
    // The cases are constant, so the placeholder is replaced in a copy of the arguments.
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
      if (a == "DB") a = db_;
    Outcome run = qxdb(args);
    EXPECT_EQ(run.code, c.code) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    EXPECT_EQ(run.err.rfind("qxdb: ", 0), 0u) << c.what << ": " << run.err;
  }
  EXPECT_EQ(lines(qxdb({"list", db_}).out).size(), 1u);
  EXPECT_EQ(readAll(work_ / "x"), "kept");
  EXPECT_FALSE(fs::exists(fs::path(qxtest::dataDir()).parent_path() / "outside.nsf"));

  Outcome help = qxdb({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("richtext-file"), std::string::npos);
}

}  // namespace

}  // namespace tools_qxdb_test
