/*
 * routersim and the platform's side of the hooks, end to end: the built
 * router runs under a copied name, loads a hook library and raises events;
 * a test hook library records what it receives; route turns a MIME memo
 * put with qxdb into a message that the message checker and mu accept.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cdkit/cdkit.h"
#include "engine/mime/mime_fixture.h"
#include "platform/osmodule.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/em.h"
#include "platform/standin/names.h"
#include "platform/standin/note_events.h"
#include "platform/standin/nsf.h"
#include "platform/standin/timedate.h"
#include "qxplenimar/base64.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtitem.h"
#include "routersim.h"
#include "support/image_check.h"
#include "support/test_env.h"

namespace tools_routersim_test {

namespace {

/* A checker script of tests/support, beside the message checker. */
std::string supportScript(const char* name) {
  // Keeps the path up to and including the last slash: "/a/b/check.py" gives "/a/b/" plus the
  // name. Without a slash rfind gives npos, npos + 1 is 0, and the bare name remains.
  const std::string checker = CHECK_MESSAGE_SCRIPT;
  return checker.substr(0, checker.rfind('/') + 1) + name;
}

namespace fs = std::filesystem;

// code stays -1 when the fork or the wait fails or when a signal ends the program. The child
// itself gives 126 when it cannot change the directory and 127 when the program cannot be started.
struct Outcome {
  int code = -1;
  std::string out;
};

// A missing file reads as an empty string, so an empty hook log and one that was not written look
// the same.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Creates the folder on every call, so the path can be used at once, even as the default argument
// of run.
fs::path runDir() {
  fs::path dir = fs::path(qxtest::dataDir()) / "runs";
  fs::create_directories(dir);
  return dir;
}

/* Runs a program (argv[0] is its path) in dir, standard output and error
 * together, with extra environment entries. */
Outcome run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
            const fs::path& dir = runDir()) {
  fs::path out = runDir() / "output";
  pid_t pid = fork();
  if (pid == 0) {
    // Opened before the change of directory, so a relative path would still mean the same file as
    // in the parent. Both streams share one descriptor and thus one file position, which keeps
    // their output in order without one overwriting the other.
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(o, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    // putenv keeps the pointer and does not copy. The strings of env live on in the child until
    // the program is replaced, which is long enough.
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Searches PATH for a name without a slash, which "python3" and "mu" rely on; the router and
    // qxdb are given by path.
    execvp(args[0], args.data());
    _exit(127);
  }
  Outcome r;
  int status = 0;
  // Waits without a time limit, so a program that hangs holds up the test run.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
  r.out = readAll(out);
  return r;
}

/* The router program copied under a process name. */
std::string routerNamed(const std::string& name) {
  // The hook library reports the name of the process it runs in, so a copy of the one built
  // program can stand for several processes. A copy left by an earlier call is overwritten.
  fs::path dir = runDir() / "bin";
  fs::create_directories(dir);
  fs::path target = dir / name;
  fs::copy_file(ROUTERSIM_PROGRAM, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_all);
  return target.string();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Counts lines, not occurrences: a line that holds the text twice counts once. An empty text is
// found in every line, which makes this a plain line count.
int countContaining(const std::string& text, const std::string& what) {
  int n = 0;
  for (const auto& l : lines(text))
    if (l.find(what) != std::string::npos) ++n;
  return n;
}

NOTEID addMemo(DBHANDLE db, const std::string& subject) {
  NOTEHANDLE note;
  EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
  NSFItemSetText(note, "Form", "Memo", 4);
  NSFItemSetText(note, "Subject", subject.c_str(), (WORD)subject.size());
  EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NOTEID id;
  // The id is asked for after the update, because a new note gets its id when it is saved.
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  NSFNoteClose(note);
  return id;
}

// The texts in parentheses keep a failed open apart from an empty item. openStatus receives the
// result of opening the note, so a test can tell a deleted note from one that is still there; it
// is not touched when the database does not open.
std::string itemText(const char* db, NOTEID id, const char* item, STATUS* openStatus = nullptr) {
  DBHANDLE h;
  if (NSFDbOpen(db, &h) != NOERROR) return "(no db)";
  NOTEHANDLE note;
  STATUS st = NSFNoteOpen(h, id, 0, &note);
  if (openStatus) *openStatus = st;
  std::string out = "(no note)";
  if (st == NOERROR) {
    char buf[256];
    WORD n = NSFItemGetText(note, item, buf, sizeof buf);
    out.assign(buf, n);
    NSFNoteClose(note);
  }
  NSFDbClose(h);
  return out;
}

std::string hex(NOTEID id) {
  char buf[16];
  snprintf(buf, sizeof buf, "%X", id);
  return buf;
}

// Each test starts with an empty mail.box, no hook log, no output folder and a plain notes.ini.
// The router is a new process per call, so what one call leaves for the next is in files, and
// those are what SetUp clears.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NSFDbDelete("mail.box");
    fs::remove(fs::path(qxtest::dataDir()) / "testhook.log");
    fs::remove(fs::path(qxtest::dataDir()) / "routersim.refused");
    fs::remove_all(runDir() / "out");
    // Written anew so that a TestHookAnswer or TestHookConflict set by an earlier test does not
    // steer the hook in this one.
    qxtest::writeNotesIni({"KitType=2"});
    ASSERT_EQ(qxp::createDatabase("mail.box", "Mail box", &box_), NOERROR);
  }
  // A test that closes the mail box itself sets box_ to NULLHANDLE, so that the old handle is not
  // closed a second time here.
  void TearDown() override { NSFDbClose(box_); }

  Outcome router(const std::vector<std::string>& args, const std::string& name = "router",
                 const std::string& lib = TESTHOOK_LIBRARY, const std::vector<std::string>& env = {}) {
    // The library option comes first and the command with its own options after it. Each call
    // loads the library into a fresh process, so a change to notes.ini between two calls takes
    // effect.
    std::vector<std::string> argv{routerNamed(name), "--lib", lib};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, env);
  }
  // The log grows over all router calls of a test, so its line numbers follow the order of the
  // calls.
  std::string hookLog() { return readAll(fs::path(qxtest::dataDir()) / "testhook.log"); }

  DBHANDLE box_ = NULLHANDLE;
};

}  // namespace

TEST_F(RouterTest, LoadsTheLibraryUnderItsNameAndListsTheRows) {
  Outcome r = router({"list"}, "lnotes");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("MainEntryPoint returned 0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("testhook: process lnotes\n"), std::string::npos) << r.out;
  for (const char* row : {"registered 5 EM_NSFNOTEOPEN flags 2", "registered 10 EM_NSFNOTEOPENBYUNID flags 2",
                          "registered 64 EM_NSFNOTEOPENEXTENDED flags 2",
                          "registered 164 EM_NSFNOTEUPDATEMAILBOX flags 1", "registered 83 EM_MAILSENDNOTE flags 1"})
    EXPECT_NE(r.out.find(row), std::string::npos) << row << "\n" << r.out;
  // A hard link runs under its own name too (where the file system allows one).
  fs::path linked = runDir() / "bin" / "http-linked";
  // A link left by an earlier run has to go first, since creating a hard link fails when the name
  // exists.
  fs::remove(linked);
  std::error_code ec;
  // The form with an error code does not throw. Where the link cannot be made, for instance across
  // two file systems, this part is passed over.
  fs::create_hard_link(ROUTERSIM_PROGRAM, linked, ec);
  if (!ec) {
    // Started directly and not through router(), which would make a copy and so not test the link.
    Outcome viaLink = run({linked.string(), "--lib", TESTHOOK_LIBRARY, "list"});
    EXPECT_EQ(viaLink.code, 0) << viaLink.out;
    EXPECT_NE(viaLink.out.find("testhook: process http-linked\n"), std::string::npos) << viaLink.out;
    EXPECT_NE(viaLink.out.find("registered 83 EM_MAILSENDNOTE flags 1"), std::string::npos) << viaLink.out;
  }
  Outcome bad = router({"list"}, "router", "/nonexistent/libnothing.so");
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.out.find("cannot load the hook library"), std::string::npos);
  // Exit code 2 is for a wrong command line, here an unknown command and a thread count of 0; a
  // library that cannot be loaded gives 1.
  EXPECT_EQ(router({"frobnicate"}).code, 2);
  EXPECT_EQ(router({"--threads", "0", "update"}).code, 2);
}

TEST_F(RouterTest, TheHookGetsTheRecordAndArgumentsOfEachEventWithAUsableNote) {
  NOTEID id = addMemo(box_, "first");
  // Without a note id the command goes through the notes of the mail box, which here holds just
  // the one.
  Outcome r = router({"update"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("update " + hex(id) + ": stored"), std::string::npos) << r.out;
  r = router({"send", hex(id)});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("send " + hex(id) + ": stored (changed by the hook)"), std::string::npos) << r.out;
  EXPECT_EQ(itemText("mail.box", id, "TestHookSeen"), "83");  // stored as the hook left it
  // The three open events that the library registers, each raised on the same note by a process
  // with another name.
  for (const char* event : {"5", "10", "64"}) {
    r = router({"open", "mail.box", hex(id), event, "8000"}, "http");
    ASSERT_EQ(r.code, 0) << r.out;
  }
  auto log = lines(hookLog());
  // One line for the update, one for the send and three for the opens. The assertion also protects
  // the indexes used below.
  ASSERT_EQ(log.size(), 5u) << hookLog();
  // The rows registered with flags 1 are called before the operation and log type 0; those
  // registered with flags 2 are called after it and log type 1.
  EXPECT_NE(log[0].find("event=164 type=0 status=0"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("flags=0 subject=first answer=725"), std::string::npos) << log[0];
  EXPECT_NE(log[1].find("event=83 type=0 status=0"), std::string::npos) << log[1];
  EXPECT_NE(log[1].find("subject=first"), std::string::npos) << log[1];
  EXPECT_NE(log[2].find("event=5 type=1 status=0"), std::string::npos) << log[2];
  EXPECT_NE(log[2].find("note=" + hex(id) + " flags=8000 subject=first"), std::string::npos) << log[2];
  EXPECT_NE(log[3].find("event=10 type=1 status=0"), std::string::npos) << log[3];
  EXPECT_NE(log[3].find("flags=8000 subject=first"), std::string::npos) << log[3];
  EXPECT_NE(log[4].find("event=64 type=1 status=0"), std::string::npos) << log[4];
  EXPECT_NE(log[4].find("note=" + hex(id) + " flags=8000 subject=first"), std::string::npos) << log[4];
  // Each open hook opened the note again: it was not entered again there.
  EXPECT_EQ(countContaining(hookLog(), "depth=2"), 0) << hookLog();
}

TEST_F(RouterTest, TheAnswerStoresDeletesOrKeepsTheNote) {
  NOTEID kept = addMemo(box_, "kept");
  // TestHookAnswer sets the status the test hook returns. Without it the hook lets the router go
  // on and store, 0 means that the hook has taken the note, and another status such as 257 is a
  // refusal.
  qxtest::writeNotesIni({"KitType=2", "TestHookAnswer=257"});
  Outcome r = router({"update", hex(kept)});
  EXPECT_NE(r.out.find("refused by the hook with status 257, kept unchanged"), std::string::npos) << r.out;
  EXPECT_EQ(itemText("mail.box", kept, "TestHookSeen"), "");  // the hook's change was not stored

  qxtest::writeNotesIni({"KitType=2", "TestHookAnswer=0"});
  NOTEID taken = addMemo(box_, "taken");
  r = router({"send", hex(taken)});
  EXPECT_NE(r.out.find("taken by the hook, deleted"), std::string::npos) << r.out;
  STATUS st = NOERROR;
  itemText("mail.box", taken, "Subject", &st);
  // The note is gone but its id is remembered as deleted, so opening it gives this status and not
  // the one for an unknown id.
  EXPECT_EQ(st, ERR_NOTE_DELETED);

  qxtest::writeNotesIni({"KitType=2"});
  // The same note that was refused above is now accepted, so the refusal has left it in a state
  // that can still be processed.
  r = router({"update", hex(kept)});
  EXPECT_NE(r.out.find("stored"), std::string::npos) << r.out;
  EXPECT_EQ(itemText("mail.box", kept, "TestHookSeen"), "164");

  // Another writer saved the note while the hook ran: the router's save is
  // refused, reported, and the other writer's note stays.
  NOTEID raced = addMemo(box_, "raced");
  qxtest::writeNotesIni({"KitType=2", "TestHookConflict=1"});
  r = router({"update", hex(raced)});
  // A lost race is reported but does not make the run fail.
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("update " + hex(raced) + ": the note was changed by another process, left as it is: 1105"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(itemText("mail.box", raced, "TestHookConflict"), "1");
  // Both items together prove whose version was kept: the item of the other writer is there, and
  // the change made by the hook in the router is not.
  EXPECT_EQ(itemText("mail.box", raced, "TestHookSeen"), "");
}

/* The hook library loaded into this process: notes.ini is read per event. */
TEST_F(RouterTest, NotesIniEditedBetweenTwoEventsIsSeenByTheSecond) {
  DHANDLE module;
  void* entry = nullptr;
  ASSERT_EQ(OSLoadLibrary(TESTHOOK_LIBRARY, 0, &module, &entry), NOERROR);
  ASSERT_NE(entry, nullptr);
  // The entry point registers the handlers, so it has to be called before an event is raised.
  ASSERT_EQ(reinterpret_cast<STATUS (*)()>(entry)(), NOERROR);
  NOTEID id = addMemo(box_, "twice");
  NOTEHANDLE note;
  {
    // Opening a note raises events of its own, and the library just registered for them. They are
    // held back in this scope, since the log must hold exactly the two updates below.
    qxp::QuietNoteOpens quiet;
    ASSERT_EQ(NSFNoteOpen(box_, id, 0, &note), NOERROR);
  }
  qxtest::writeNotesIni({"TestHookAnswer=725"});
  // The raise returns the answer of the hook: 725 is ERR_EM_CONTINUE. The second call gives 0 with
  // no reload in between, so the value is not kept from the first event.
  EXPECT_EQ(qxp::raiseMailBoxUpdate(note, 0), ERR_EM_CONTINUE);
  qxtest::writeNotesIni({"TestHookAnswer=0"});
  EXPECT_EQ(qxp::raiseMailBoxUpdate(note, 0), 0);
  NSFNoteClose(note);
  auto log = lines(hookLog());
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find("answer=725"), std::string::npos);
  EXPECT_NE(log[1].find("answer=0"), std::string::npos);
  // RTLD_NOLOAD gives a handle to the library only if it is already in memory, so this is the copy
  // whose handlers are registered and not a second one.
  void* self = dlopen(TESTHOOK_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(self, nullptr);
  auto cleanUp = reinterpret_cast<STATUS (*)()>(dlsym(self, "CleanUp"));
  ASSERT_NE(cleanUp, nullptr);
  // Called while the code is still mapped. dlclose then gives back the reference taken by dlopen,
  // and OSFreeLibrary the one taken at the start.
  EXPECT_EQ(cleanUp(), NOERROR);
  dlclose(self);
  OSFreeLibrary(module);
}

namespace {

/* A MIME part item's value (type word excluded): the MIME_PART record, the
 * boundary, the headers and the body. */
std::string mimePart(DWORD flags, BYTE type, const std::string& boundary, const std::string& headers,
                     const std::string& body) {
  std::string rec(ODS_MIME_PART_SIZE, '\0');
  BYTE* p = reinterpret_cast<BYTE*>(&rec[0]);
  // The fields that are not set stay zero. The word at 8 is the length of all that follows the
  // record, those at 10 and 12 the shares of the boundary and the headers; the body gets the rest.
  // The boundary "\r\n--b1--\r\n" alone gives 10, 10 and 0. Being words, the lengths must stay
  // below 65536 together.
  qxp::putU16(p, 0, 2);
  qxp::putU32(p, 2, flags);
  p[6] = type;
  qxp::putU16(p, 8, (WORD)(boundary.size() + headers.size() + body.size()));
  qxp::putU16(p, 10, (WORD)boundary.size());
  qxp::putU16(p, 12, (WORD)headers.size());
  return rec + boundary + headers + body;
}

// A fixed pattern, so the expected bytes can be made again after the delivery. It has values above
// 0x7F, such as 0x94 at index 4, and thus cannot travel as plain text.
std::string binaryData() {
  std::string data;
  for (int i = 0; i < 700; ++i) data += static_cast<char>((i * 37 + i / 7) & 0xFF);
  return data;
}

// One person with a canonical name and an internet address. The memos use "alice smith/acme" as
// well, so the lookup has to match the short form in another case. The assertions leave this
// helper but not the calling test.
void makeDirectory() {
  NSFDbDelete(qxp::kDirectoryPath);
  DBHANDLE db;
  ASSERT_EQ(qxp::createDatabase(qxp::kDirectoryPath, "Directory", &db), NOERROR);
  NOTEHANDLE note;
  ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
  NSFItemSetText(note, "Form", "Person", 6);
  NSFItemAppendTextList(note, "FullName", "CN=Alice Smith/O=Acme", 21, TRUE);
  NSFItemSetText(note, "InternetAddress", "alice@acme.example", 18);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NSFNoteClose(note);
  NSFDbClose(db);
}

/* Puts the memo with qxdb; returns its note id. */
NOTEID putMemo(const std::string& sendTo, const std::string& moreItems = "") {
  fs::path dir = runDir() / "memo";
  fs::create_directories(dir);
  // In these records flag 1 goes with a boundary, 2 with headers, and 4 with a body that is kept
  // in an attachment. The prolog has headers alone (2), the text part both (3) and the epilog just
  // the closing boundary (1).
  writeAll(dir / "prolog", mimePart(2, 1, "", "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n", ""));
  writeAll(dir / "plain", mimePart(3, 2, "\r\n--b1\r\n",
                                   "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n",
                                   "Bonjour, caf\xC3\xA9 au lait.\r\n"));
  // With flags 7 the body is the name of the attachment and not the content; the router has to
  // fetch data.bin from the note. The headers declare it as binary, which must not appear in the
  // delivered message.
  writeAll(dir / "binary", mimePart(7, 2, "\r\n--b1\r\n",
                                    "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
                                    "Content-Transfer-Encoding: binary\r\n",
                                    "data.bin"));
  writeAll(dir / "epilog", mimePart(1, 3, "\r\n--b1--\r\n", "", ""));
  writeAll(dir / "data.bin", binaryData());
  // The order of the four Body lines is the order of the parts in the message. moreItems is put at
  // the end as it is, so it must consist of whole lines, each with its newline.
  writeAll(dir / "memo.txt", "Form text Memo\n"
                             "From text CN=Alice Smith/O=Acme\n"
                             "SendTo textlist " + sendTo + "\n"
                             "CopyTo textlist alice smith/acme\n"
                             "BlindCopyTo textlist hidden@example.org\n"
                             "Subject text \"Caf\xC3\xA9\"\n"
                             "PostedDate time 2025-07-01 10:20:30\n"
                             "$MessageID text <memo1@acme.example>\n"
                             "MIME_Version text 1.0\n"
                             "Body raw 25 @prolog\n"
                             "Body raw 25 @plain\n"
                             "Body raw 25 @binary\n"
                             "Body raw 25 @epilog\n"
                             "attach data.bin data.bin\n" + moreItems);
  Outcome put = run({QXDB_PROGRAM, "put", "mail.box", (dir / "memo.txt").string()});
  EXPECT_EQ(put.code, 0) << put.out;
  // Gives 0 when the output does not start with a number, which a test can check before it goes
  // on.
  return (NOTEID)strtoul(put.out.c_str(), nullptr, 16);
}

// A folder that does not exist counts as empty, since SetUp removes "out" and a route that
// delivers nothing need not create it. The order of the paths is not defined, so the tests look at
// the count and the first one.
std::vector<fs::path> filesIn(const fs::path& dir) {
  std::vector<fs::path> out;
  if (fs::exists(dir))
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  return out;
}

}  // namespace

TEST_F(RouterTest, RouteWritesAMessageTheCheckerAndMuAccept) {
  makeDirectory();
  NSFDbClose(box_);
  box_ = NULLHANDLE;
  NOTEID id = putMemo("alice smith/acme;bob@example.org");
  ASSERT_NE(id, 0u);
  Outcome r = router({"route"});
  ASSERT_EQ(r.code, 0) << r.out;
  auto files = filesIn(runDir() / "out");
  ASSERT_EQ(files.size(), 1u) << r.out;
  EXPECT_EQ(files[0].extension(), ".eml");
  std::string eml = readAll(files[0]);
  // Position 0 and not merely found: From has to be the first header. The address comes from the
  // directory, where the memo has the canonical name.
  EXPECT_EQ(eml.find("From: alice@acme.example\r\n"), 0u) << eml;
  EXPECT_NE(eml.find("\r\nTo: alice@acme.example, bob@example.org\r\n"), std::string::npos) << eml;
  EXPECT_NE(eml.find("\r\nCc: alice@acme.example\r\n"), std::string::npos) << eml;
  // The blind copy recipient must not be named anywhere in the message.
  EXPECT_EQ(eml.find("hidden@example.org"), std::string::npos) << eml;
  // "Café" in UTF-8 is the five bytes 43 61 66 C3 A9, and their base64 is Q2Fmw6k=.
  EXPECT_NE(eml.find("\r\nSubject: =?UTF-8?B?Q2Fmw6k=?=\r\n"), std::string::npos) << eml;
  EXPECT_NE(eml.find("\r\nDate: Tue, 01 Jul 2025 10:20:30 +0000\r\n"), std::string::npos) << eml;
  EXPECT_NE(eml.find("\r\nMessage-ID: <memo1@acme.example>\r\n"), std::string::npos) << eml;
  EXPECT_NE(eml.find("\r\nMIME-Version: 1.0\r\n"), std::string::npos) << eml;
  EXPECT_NE(eml.find("Content-Transfer-Encoding: base64\r\n"), std::string::npos) << eml;
  // The word is looked for in the whole text, so a transfer encoding left as it was in any part
  // would be found.
  EXPECT_EQ(eml.find("binary"), std::string::npos) << eml;
  // Every line ends CR LF.
  for (size_t at = eml.find('\n'); at != std::string::npos; at = eml.find('\n', at + 1))
    ASSERT_TRUE(at > 0 && eml[at - 1] == '\r') << "bare LF at " << at;
  // The note has left the mail box.
  STATUS st = NOERROR;
  itemText("mail.box", id, "Subject", &st);
  EXPECT_NE(st, NOERROR);

  // The checkers run in another directory than the test program, so they get an absolute path.
  std::string path = fs::absolute(files[0]).string();
  Outcome check = run({"python3", CHECK_MESSAGE_SCRIPT, path});
  EXPECT_EQ(check.code, 0) << check.out;
  // The Date parses back to PostedDate, the binary part to the attachment.
  Outcome parsed = run({"python3", "-c",
                        "import email,email.policy,sys\n"
                        "m=email.message_from_binary_file(open(sys.argv[1],'rb'),policy=email.policy.strict)\n"
                        "print(int(m['Date'].datetime.timestamp()))\n"
                        "p=[x for x in m.walk() if x.get_content_type()=='application/octet-stream'][0]\n"
                        "open(sys.argv[2],'wb').write(p.get_content())\n",
                        path, (runDir() / "decoded.bin").string()});
  ASSERT_EQ(parsed.code, 0) << parsed.out;
  // 10:20:30 UTC on 1 July 2025: midnight is 1751328000 and the time of day adds 37230 seconds.
  EXPECT_EQ(parsed.out, "1751365230\n");
  EXPECT_EQ(readAll(runDir() / "decoded.bin"), binaryData());

  Outcome mu = run({"mu", "view", path});
  ASSERT_EQ(mu.code, 0) << mu.out;
  EXPECT_NE(mu.out.find("From: alice@acme.example"), std::string::npos) << mu.out;
  EXPECT_NE(mu.out.find("To: alice@acme.example, bob@example.org"), std::string::npos) << mu.out;
  EXPECT_NE(mu.out.find("Subject: Caf\xC3\xA9"), std::string::npos) << mu.out;
  EXPECT_NE(mu.out.find("Bonjour, caf\xC3\xA9 au lait."), std::string::npos) << mu.out;
}

/* A message marked high priority is delivered with the priority headers
 * every reader knows; others carry none. */
TEST_F(RouterTest, AHighPriorityMessageIsDeliveredWithItsPriorityHeaders) {
  makeDirectory();
  NSFDbClose(box_);
  box_ = NULLHANDLE;
  putMemo("bob@example.org", "Importance text 1\n");
  Outcome r = router({"route"});
  ASSERT_EQ(r.code, 0) << r.out;
  auto files = filesIn(runDir() / "out");
  ASSERT_EQ(files.size(), 1u) << r.out;
  std::string eml = readAll(files[0]);
  // The cut falls before the blank line and also removes the line end of the last header. A header
  // searched for with CR LF behind it is therefore found only if another header follows it.
  const std::string head = eml.substr(0, eml.find("\r\n\r\n"));
  EXPECT_NE(head.find("\r\nX-Priority: 1\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nImportance: High\r\n"), std::string::npos) << head;
  // The first message is removed so that the second route again leaves exactly one file.
  fs::remove(files[0]);
  putMemo("bob@example.org");
  r = router({"route"});
  files = filesIn(runDir() / "out");
  ASSERT_EQ(files.size(), 1u) << r.out;
  eml = readAll(files[0]);
  EXPECT_EQ(eml.find("Importance:"), std::string::npos) << eml;
}

/* Display names beyond ASCII are delivered as encoded words, the address
 * as it stands. */
TEST_F(RouterTest, DisplayNamesAreDeliveredAsEncodedWords) {
  makeDirectory();
  NSFDbClose(box_);
  box_ = NULLHANDLE;
  putMemo("Jörg Müller <jm@example.de>;Иван Петров <ivan@example.ru>");
  Outcome r = router({"route"});
  ASSERT_EQ(r.code, 0) << r.out;
  auto files = filesIn(runDir() / "out");
  ASSERT_EQ(files.size(), 1u) << r.out;
  const std::string eml = readAll(files[0]);
  const std::string head = eml.substr(0, eml.find("\r\n\r\n"));
  // Encoded words are pure ASCII, so a single byte from 0x80 up in the headers means that a name
  // went out raw.
  for (const char c : head) ASSERT_LT((unsigned char)c, 0x80) << head;
  Outcome parsed = run({"python3", "-c",
                        "import email,email.policy,sys\n"
                        "m=email.message_from_binary_file(open(sys.argv[1],'rb'),policy=email.policy.strict)\n"
                        "print('|'.join(a.display_name+'/'+a.addr_spec for a in m['To'].addresses))\n",
                        fs::absolute(files[0]).string()});
  ASSERT_EQ(parsed.code, 0) << parsed.out;
  // The parser decodes the names again, so the comparison does not depend on how the router splits
  // or encodes them.
  EXPECT_EQ(parsed.out, "Jörg Müller/jm@example.de|Иван Петров/ivan@example.ru\n");
}

/* A display name with a comma, ASCII or not, is delivered as one address. */
TEST_F(RouterTest, DisplayNamesWithACommaAreDeliveredAsOneAddress) {
  makeDirectory();
  NSFDbClose(box_);
  box_ = NULLHANDLE;
  // The entries are separated by semicolons, so the comma belongs to the name. Written out without
  // quotes or encoding it would split the address in two for the reader. The dot in the last name
  // needs quoting in a header as well.
  putMemo("Mueller, Joerg <a@example.de>;Müller, Jörg <b@example.de>;Dr. Who <c@example.org>");
  Outcome r = router({"route"});
  ASSERT_EQ(r.code, 0) << r.out;
  auto files = filesIn(runDir() / "out");
  ASSERT_EQ(files.size(), 1u) << r.out;
  Outcome parsed = run({"python3", "-c",
                        "import email,email.policy,sys\n"
                        "m=email.message_from_binary_file(open(sys.argv[1],'rb'),policy=email.policy.strict)\n"
                        "print('|'.join(a.display_name+'/'+a.addr_spec for a in m['To'].addresses))\n",
                        fs::absolute(files[0]).string()});
  ASSERT_EQ(parsed.code, 0) << parsed.out;
  EXPECT_EQ(parsed.out, "Mueller, Joerg/a@example.de|Müller, Jörg/b@example.de|Dr. Who/c@example.org\n");
}

TEST_F(RouterTest, AnUnknownRecipientLeavesTheNoteDead) {
  makeDirectory();
  NOTEID id = putMemo("alice smith/acme;nobody/acme");
  Outcome r = router({"route"});
  EXPECT_NE(r.out.find("no internet address for \"nobody/acme\""), std::string::npos) << r.out;
  // No message is written for the recipient that is known either: a note is delivered whole or
  // stays.
  EXPECT_TRUE(filesIn(runDir() / "out").empty());
  // The state is stored in the note itself, which is how the second route, a process of its own,
  // knows to pass over it.
  EXPECT_EQ(itemText("mail.box", id, "RoutingState"), "DEAD");
  // A DEAD note stays on the next route too.
  r = router({"route"});
  EXPECT_NE(r.out.find("DEAD, stays"), std::string::npos) << r.out;
}

TEST_F(RouterTest, ARefusedUpdateKeepsTheNoteFromRoutingUntilOneIsAccepted) {
  makeDirectory();
  NOTEID id = putMemo("bob@example.org");
  qxtest::writeNotesIni({"KitType=2", "TestHookAnswer=257"});
  // The result is not looked at here; the route below, in a new process, must still know of the
  // refusal.
  router({"update"});
  Outcome r = router({"route"});
  EXPECT_NE(r.out.find("last update or send was refused, stays"), std::string::npos) << r.out;
  EXPECT_TRUE(filesIn(runDir() / "out").empty());
  qxtest::writeNotesIni({"KitType=2"});
  // A later send that the hook accepts lifts the refusal, and the next route delivers the note.
  router({"send", hex(id)});
  r = router({"route"});
  EXPECT_EQ(filesIn(runDir() / "out").size(), 1u) << r.out;
}

TEST_F(RouterTest, ARichTextBodyIsDeliveredAsItsRecordDump) {
  NOTEHANDLE note;
  ASSERT_EQ(NSFNoteCreate(box_, &note), NOERROR);
  std::string records = readAll(fs::path(QX_FIXTURES_DIR) / "cd" / "AboutDocument.Body.cd");
  // readAll gives an empty string for a missing file, and without this check the test would go on
  // with an item that has no records.
  ASSERT_FALSE(records.empty());
  // The type is passed separately, so the value is the bare records without a type word in front.
  ASSERT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, records.data(), (DWORD)records.size()), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NSFNoteClose(note);
  Outcome r = router({"route"});
  ASSERT_EQ(r.code, 0) << r.out;
  auto files = filesIn(runDir() / "out");
  ASSERT_EQ(files.size(), 1u) << r.out;
  EXPECT_EQ(files[0].extension(), ".rt");
  std::string dump = readAll(files[0]);
  // The empty text matches all lines, so this asks for a dump of more than three lines.
  EXPECT_GT(countContaining(dump, ""), 3) << dump;
}

TEST(Itemizer, HeaderValuesCannotAddLinesAndLongLinesFold) {
  // CR and LF become one blank each, hence the two blanks. A line break kept in the value would
  // start a header of its own, here a Bcc.
  EXPECT_EQ(routersim::headerLine("Message-ID", "<a@b>\r\nBcc: x@y"), "Message-ID: <a@b>  Bcc: x@y\r\n");
  // The length is given because the literal holds a NUL, which a plain conversion would take as
  // the end.
  std::string nul("a\0b", 3);
  EXPECT_EQ(routersim::headerLine("X", nul), "X: a b\r\n");
  std::string many;
  for (int i = 0; i < 120; ++i) many += (i ? ", " : "") + std::string("person") + std::to_string(i) + "@example.org";
  std::string folded = routersim::headerLine("To", many);
  std::string unfolded;
  for (const auto& l : lines(folded)) {
    EXPECT_LE(l.size(), 999u);  // 998 and the CR
    // Takes off the CR that getline leaves. The lines joined must give the original back, so
    // folding puts a line break in front of a blank that is there already and adds no characters.
    unfolded += l.substr(0, l.size() - 1);
  }
  EXPECT_EQ(unfolded, "To: " + many);
  // A subject's run no blank can fold goes out as encoded words, never
  // broken by a blank a reader would keep.
  std::string run(2500, 'x');
  folded = routersim::subjectLine("a " + run + " b");
  std::string decoded;
  for (const auto& l : lines(folded)) {
    EXPECT_LE(l.size(), 999u);
    size_t at = l.find("=?UTF-8?B?");
    ASSERT_NE(at, std::string::npos) << l;
    // Skips the ten characters of "=?UTF-8?B?" and takes all up to the closing "?=".
    std::string b64 = l.substr(at + 10, l.find("?=", at + 10) - at - 10);
    std::vector<char> bytes(b64.size());
    // A buffer as long as the base64 text is large enough, because decoding makes three bytes out
    // of four characters. The return value is the number of bytes decoded.
    decoded.append(bytes.data(), B64ToBinaryL(b64.c_str(), bytes.data(), (unsigned)b64.size()));
  }
  EXPECT_EQ(decoded, "a " + run + " b");
  // Other headers fold only at blanks: the run stays whole.
  folded = routersim::headerLine("Message-ID", "<" + run + "@example.org> (x y)");
  // A blank put inside the identifier would change it, so the line is left longer than the limit
  // in this case.
  EXPECT_NE(folded.find("<" + run + "@example.org>"), std::string::npos) << folded;

  EXPECT_EQ(routersim::subjectLine("Plain\rsubject"), "Subject: Plain subject\r\n");
  std::string long8;
  // Six bytes per round, 240 in all, so the subject needs several encoded words.
  for (int i = 0; i < 40; ++i) long8 += "\xC3\xA9t\xC3\xA9 ";
  std::string encoded = routersim::subjectLine(long8);
  for (const auto& l : lines(encoded)) {
    std::string word = l.substr(l.find("=?"));
    // An encoded word may have at most 75 characters. getline leaves the CR on the line, which
    // makes 76.
    EXPECT_LE(word.size(), 76u) << l;  // 75 and the CR
  }
}

TEST_F(RouterTest, ADamagedMimePartLeavesTheNoteInTheMailBox) {
  NOTEHANDLE note;
  ASSERT_EQ(NSFNoteCreate(box_, &note), NOERROR);
  // Three bytes are less than the fixed record at the start of a part, so its lengths cannot be
  // read at all.
  ASSERT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, "\x02\x00\x02", 3), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NOTEID id;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  // Asked directly first, to see the kind of the result, and then through the router, which has to
  // report the same note and leave it in place.
  routersim::Itemized m = routersim::itemize(note);
  EXPECT_EQ(m.kind, routersim::Itemized::kFailed);
  NSFNoteClose(note);
  Outcome r = router({"route"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("cannot itemize: a MIME part item is too short for its record; the note stays"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(filesIn(runDir() / "out").empty());
  // Starts with a value that is not NOERROR, so the check below passes only if the note was really
  // opened.
  STATUS st = 1;
  itemText("mail.box", id, "Subject", &st);
  EXPECT_EQ(st, NOERROR);
}

TEST(Itemizer, DatesInRfc5322Form) {
  TIME t{};
  t.year = 2024;
  t.month = 2;
  t.day = 29;
  t.hour = 23;
  t.minute = 5;
  t.second = 9;
  t.zone = -1;  // an hour east
  // The function returns FALSE on success. With the zone at -1 the local 23:05:09 becomes 22:05:09
  // GMT, which is what the header must show.
  ASSERT_FALSE(TimeLocalToGM(&t));
  EXPECT_EQ(routersim::rfc5322Date(t.GM), "Thu, 29 Feb 2024 22:05:09 +0000");
  TIMEDATE none{};
  // A time that is all zero gives an empty string rather than a made-up date.
  EXPECT_EQ(routersim::rfc5322Date(none), "");
}

namespace {

/* 800 notes in the mail box, updated by 8 threads of a router that loads the
 * given library; returns the router's output. */
Outcome eightThreadsOf800(DBHANDLE box, const std::string& lib, const std::vector<std::string>& env,
                          const std::function<Outcome(const std::vector<std::string>&, const std::string&,
                                                      const std::string&, const std::vector<std::string>&)>& router) {
  // Enough notes to keep eight threads busy side by side. router is handed in as a function
  // because it is a protected member of the fixture and this helper stands outside it.
  for (int i = 0; i < 800; ++i) addMemo(box, "note " + std::to_string(i));
  return router({"--threads", "8", "update"}, "router", lib, env);
}

}  // namespace

TEST_F(RouterTest, EightThreadsRaise800EventsThatNeverOverlapInTheHookLibrary) {
#ifndef RECORDING_HOOK_LIBRARY
  GTEST_SKIP() << "the hook library with the recording handler is not built";
#else
  qxtest::writeNotesIni({"KitType=2"});
  fs::path record = runDir() / "events.txt";
  // The counts below are exact, so events of an earlier run must not be in the file.
  fs::remove(record);
  auto call = [this](const std::vector<std::string>& a, const std::string& n, const std::string& l,
                     const std::vector<std::string>& e) { return router(a, n, l, e); };
  Outcome r = eightThreadsOf800(box_, RECORDING_HOOK_LIBRARY, {"QX_EVENT_RECORD=" + record.string()}, call);
  ASSERT_EQ(r.code, 0) << r.out.substr(0, 2000);
  EXPECT_NE(r.out.find("registered 164"), std::string::npos) << r.out.substr(0, 2000);
  // Proves that all notes were processed; the counts of enter and exit then show that the handler
  // ran and returned once for each.
  EXPECT_EQ(countContaining(r.out, ": stored"), 800);
  std::string events = readAll(record);
  EXPECT_EQ(countContaining(events, "enter 164"), 800);
  EXPECT_EQ(countContaining(events, "exit 164"), 800);
  EXPECT_EQ(countContaining(events, "overlap"), 0);
  // The events did come from several threads.
  std::set<std::string> threads;
  // The last word of an enter line tells the threads apart.
  for (const auto& l : lines(events))
    if (l.rfind("enter", 0) == 0) threads.insert(l.substr(l.rfind(' ') + 1));
  // If one thread had raised all the events, the absence of overlaps would prove nothing.
  EXPECT_GT(threads.size(), 1u);
#endif
}

/* The test hook library keeps nothing apart: whether its events overlap
 * shows that the router really raises them at once. */
TEST_F(RouterTest, EightThreadsReachAnUnlockedHookAtOnce) {
  auto call = [this](const std::vector<std::string>& a, const std::string& n, const std::string& l,
                     const std::vector<std::string>& e) { return router(a, n, l, e); };
  Outcome r = eightThreadsOf800(box_, TESTHOOK_LIBRARY, {}, call);
  ASSERT_EQ(r.code, 0) << r.out.substr(0, 2000);
  std::string log = hookLog();
  EXPECT_EQ(countContaining(log, "event=164"), 800);
  // One overlap is enough. How many there are depends on the scheduling, so no exact number is
  // expected.
  EXPECT_GT(countContaining(log, "overlap=1"), 0);
}

namespace {

std::vector<BYTE> fileBytes(const fs::path& path) {
  const std::string s = readAll(path);
  return std::vector<BYTE>(s.begin(), s.end());
}

/* The tree line and image lines of the tree checker, or its faults. */
Outcome messageTree(const fs::path& message, const fs::path& report) {
  // The script compares against the original file, given last, under the name report.pdf. It runs
  // with an interpreter that has the imaging library.
  return run({qxtest::pythonWithPil(), supportScript("check_message_tree.py"), message.string(), "report.pdf",
              report.string()});
}

}  // namespace

TEST_F(RouterTest, AMemoOfImagesAFileAndADoclinkIsExportedConvertedAndRoutedWhole) {
  if (qxtest::pythonWithPil().empty()) GTEST_SKIP() << "python3 with PIL is needed";
  qxmime::buildDirectory();
  qxtest::writeNotesIni({"KitType=2", "QUILResolveINET=2", "QUILJournalGroups=0"});
  NSFDbClose(box_);
  box_ = NULLHANDLE;
  const fs::path dir = runDir() / "whole";
  fs::create_directories(dir);
  // The two images differ in format and size, so the checker's lines below tell which is which.
  ASSERT_TRUE(qxtest::makeImage((dir / "pic.gif").string(), "GIF", 20, 10));
  ASSERT_TRUE(qxtest::makeImage((dir / "pic.png").string(), "PNG", 9, 7));
  std::string pdf = "%PDF-1.4\n";
  for (int i = 0; i < 5000; ++i) pdf += (char)(i * 13 + i / 9);
  writeAll(dir / "report.pdf", pdf);

  qxcdkit::RecordBuilder b;
  qxcdkit::Pab pab;
  std::vector<BYTE> notelink(40);
  for (size_t i = 0; i < notelink.size(); ++i) notelink[i] = (BYTE)(i + 1);
  // Two names, each ended by a NUL. The NULs are added as characters, since a string literal would
  // be cut at the first one.
  std::string fileData = "report.pdf";
  fileData += '\0';
  fileData += "report.pdf";
  fileData += '\0';
  b.pabDefinition(pab).pabReference(1).text("Figures of the quarter");
  b.paragraph().image(1, 20, 10, fileBytes(dir / "pic.gif"));
  b.paragraph().image(3, 9, 7, fileBytes(dir / "pic.png"));
  b.paragraph().hotspotBegin(SIG_CDHOTSPOTBEGIN, 4, 0, fileData).text("report.pdf").hotspotEnd(SIG_CDHOTSPOTEND);
  // The text behind the link data is given with its length, 8 characters and 3 NULs, which a plain
  // literal would lose.
  b.paragraph().text("See ").linkExport2(notelink, std::string("The plan\0\0\0", 11)).paragraph();
  {
    // The inner scope closes the stream, so the records are complete on disk before qxdb reads
    // them.
    std::ofstream f(dir / "body.cd", std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.bytes().data()), (std::streamsize)b.bytes().size());
  }
  writeAll(dir / "memo.txt", "Form text Memo\n"
                             "From text CN=Alice Smith/O=Acme\n"
                             "SendTo textlist CN=Bob/O=Acme\n"
                             "Subject text Quarter figures\n"
                             "PostedDate time 2025-07-01 10:20:30\n"
                             "Body richtext-file " + (dir / "body.cd").string() + "\n"
                             "attach " + (dir / "report.pdf").string() + " report.pdf\n");
  Outcome put = run({QXDB_PROGRAM, "put", "mail.box", (dir / "memo.txt").string()});
  ASSERT_EQ(put.code, 0) << put.out;
  const NOTEID id = (NOTEID)strtoul(put.out.c_str(), nullptr, 16);

  const fs::path exported = dir / "exported.eml";
  {
    // The session has to outlive the item that uses it, so the item is deleted before the scope
    // ends.
    LSXLsiSession session;
    session.StartSession();
    auto* item = new OmbryRTItem(&session);
    ASSERT_EQ(NOERROR, item->Connect("", "mail.box", id, "Body", 0, nullptr));
    // Exported first, while Body still holds the rich text; the next call puts the MIME form in
    // its place.
    EXPECT_EQ(NOERROR, item->ExportToMIME(exported.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr));
    EXPECT_EQ(NOERROR, item->ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr, 0, nullptr));
    // Saves the converted note to mail.box. The router is another process and would otherwise
    // still find the rich text.
    EXPECT_EQ(NOERROR, NSFNoteUpdate(item->note, 0));
    delete item;
  }
  Outcome r = router({"route"});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::vector<fs::path> files = filesIn(runDir() / "out");
  ASSERT_EQ(files.size(), 1u) << r.out;

  // The exported file and the routed message are built on different ways and have to pass the same
  // checks.
  for (const fs::path& message : {exported, fs::absolute(files[0])}) {
    Outcome check = run({"python3", CHECK_MESSAGE_SCRIPT, message.string()});
    EXPECT_EQ(check.code, 0) << message << "\n" << check.out;
    Outcome mu = run({"mu", "view", message.string()});
    EXPECT_EQ(mu.code, 0) << message << "\n" << mu.out;
    Outcome tree = messageTree(message, dir / "report.pdf");
    ASSERT_EQ(tree.code, 0) << message << "\n" << tree.out;
    EXPECT_NE(tree.out.find("tree: multipart/mixed multipart/related multipart/alternative"), std::string::npos)
        << message << "\n" << tree.out;
    EXPECT_NE(tree.out.find(" GIF 20x10\n"), std::string::npos) << message << "\n" << tree.out;
    EXPECT_NE(tree.out.find(" PNG 9x7\n"), std::string::npos) << message << "\n" << tree.out;
    // This image comes from neither source file; it stands for the document link.
    EXPECT_NE(tree.out.find("image _a_doclink GIF 12x14\n"), std::string::npos) << message << "\n" << tree.out;
  }
}

namespace {

/* The decoded body of the first part whose headers hold word, in an
 * itemized message (CR LF lines); empty when there is none. */
std::string itemizedPart(const std::string& message, const std::string& word) {
  const size_t at = message.find(word);
  if (at == std::string::npos) return std::string();
  // The search starts at the word, so it finds the blank line that ends the headers of this part
  // and not an earlier one.
  size_t start = message.find("\r\n\r\n", at);
  if (start == std::string::npos) return std::string();
  start += 4;
  // The next boundary ends the body. Base64 has no hyphen, so the data cannot be taken for a
  // boundary.
  size_t end = message.find("\r\n--", start);
  if (end == std::string::npos) end = message.size();
  std::string encoded = message.substr(start, end - start), out(encoded.size(), '\0');
  // The buffer has the length of the encoded text, which is more than the decoded bytes need, and
  // is then cut to the number returned.
  out.resize(B64ToBinaryL(encoded.data(), out.data(), (unsigned)encoded.size()));
  return out;
}

// The fixture of the router tests with the size of the image in bytes as its parameter.
class RouterSpillTest : public RouterTest, public ::testing::WithParamInterface<size_t> {};

}  // namespace

/* An image whose base64 is kept in an object of the note (past 32,703
 * characters) is sent once encoded, as an inline one is. */
TEST_P(RouterSpillTest, AnImageOfAnySizeIsDeliveredAsItsOwnBytes) {
  std::string data(GetParam(), '\0');
  // The quotient makes the pattern drift, so a piece that is missing, doubled or out of place
  // changes the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = (char)(i * 131 + i / 7);
  qxcdkit::RecordBuilder b;
  qxcdkit::Pab pab;
  b.pabDefinition(pab).pabReference(1).text("Picture");
  b.paragraph().image(1, 8, 8, std::vector<BYTE>(data.begin(), data.end()));
  b.paragraph();
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteCreate(box_, &note));
  // MAXWORD as the length means that the text ends at its NUL.
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Form", "Memo", MAXWORD));
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "SendTo", "bob@acme.example", MAXWORD));
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  {
    // Item and session are gone before the note is read again; the note belongs to the test and is
    // closed after itemize.
    LSXLsiSession session;
    session.StartSession();
    OmbryRTItem item(&session);
    ASSERT_EQ(NOERROR, item.CreateBackend(note, "Body", 0));
    ASSERT_EQ(NOERROR, item.ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr, 0, nullptr));
  }
  // Works on the open note, which has not been saved, so no router process is needed.
  routersim::Itemized m = routersim::itemize(note);
  NSFNoteClose(note);
  ASSERT_EQ(m.kind, routersim::Itemized::kMime) << m.reason;
  const std::string sent = itemizedPart(m.text, "Content-Type: image/gif");
  EXPECT_EQ(data.size(), sent.size());
  // Compared inside EXPECT_TRUE so that a difference does not print up to two megabytes of binary
  // data; the sizes are reported by the line before.
  EXPECT_TRUE(sent == data);
}

// Two sizes lie on either side of the limit. Counted in lines of 76 characters with CR LF after
// each, 23880 bytes give 31840 + 838 = 32678 characters, and 23898 give 31864 + 840 = 32704, one
// more than 32,703.
INSTANTIATE_TEST_SUITE_P(Sizes, RouterSpillTest, ::testing::Values<size_t>(1024, 23880, 23898, 60 * 1024, 2 * 1024 * 1024));

}  // namespace tools_routersim_test
