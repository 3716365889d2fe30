/*
 * The stand-in's directory: lookups in "$Users" and "($ServersLookup)",
 * name conversions, the current user and the profile read.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/standin/addin_task.h"
#include "platform/standin/names.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osmem.h"
#include "support/test_env.h"
#include "support/text_canary.h"

namespace platform_names_test {

namespace {

// Saves a new note with the given items and returns its id, which is read only after the update
// because an unsaved note has none. A single value becomes a text item, several become a text list
// in the given order, and an item with no values is not added at all. The checks are EXPECT
// because a fatal assertion cannot be used in a function that returns a value.
NOTEID addEntry(DBHANDLE db, const std::vector<std::pair<std::string, std::vector<std::string>>>& items) {
  NOTEHANDLE note;
  EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
  for (const auto& [name, values] : items) {
    if (values.size() == 1) {
      NSFItemSetText(note, name.c_str(), values[0].c_str(), (WORD)values[0].size());
    } else {
      for (const auto& v : values) NSFItemAppendTextList(note, name.c_str(), v.c_str(), (WORD)v.size(), TRUE);
    }
  }
  EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NOTEID id;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  NSFNoteClose(note);
  return id;
}

// The directory is built once and shared by the tests of this suite, so a test that adds an entry
// must delete it again before it ends. Otherwise the result of a later lookup would depend on the
// order in which the tests run.
class DirectoryTest : public ::testing::Test {
 protected:
  // Deletes a directory left by an earlier run first, so the entries below are the only ones.
  // Alice gets several full names and a short name, the group two members and the server a host
  // name, which gives the lookups both single values and lists to read.
  static void SetUpTestSuite() {
    NSFDbDelete(qxp::kDirectoryPath);
    DBHANDLE db;
    ASSERT_EQ(qxp::createDatabase(qxp::kDirectoryPath, "Directory", &db), NOERROR);
    addEntry(db, {{"Form", {"Person"}},
                  {"FullName", {"CN=Alice Smith/O=Acme", "Alice Smith", "asmith"}},
                  {"ShortName", {"alice"}},
                  {"InternetAddress", {"alice@acme.example"}}});
    addEntry(db, {{"Form", {"Person"}},
                  {"FullName", {"CN=Bob Jones/OU=Sales/O=Acme"}},
                  {"InternetAddress", {"bob@acme.example"}}});
    addEntry(db, {{"Form", {"Group"}},
                  {"ListName", {"Sales"}},
                  {"Members", {"CN=Alice Smith/O=Acme", "CN=Bob Jones/OU=Sales/O=Acme"}},
                  {"InternetAddress", {"sales@acme.example"}}});
    addEntry(db, {{"Form", {"Server"}},
                  {"ServerName", {"CN=mail1/O=Acme"}},
                  {"SMTPFullHostDomain", {"mail1.acme.example"}}});
    NSFDbClose(db);
  }

  /* Values of item 0 of every match of one name (joined by '|'). */
  static std::string lookup(const char* space, const std::string& name, const std::string& items,
                            WORD numItems, WORD item = 0) {
    // Names and name spaces are passed as strings packed one after another, each ended by a zero
    // byte, with their number given separately. The caller packs the items in the same way.
    std::string names = name + '\0';
    std::string spaces = std::string(space) + '\0';
    DHANDLE h;
    STATUS st = NAMELookup2(nullptr, 0, 1, spaces.c_str(), 1, names.c_str(), numItems, items.c_str(), &h);
    // A failure becomes text as well, so a test compares one string whatever happens. No result
    // block is locked or freed on this path.
    if (st != NOERROR) return "status " + std::to_string(st);
    // The records are read in place inside this block, so the pointers to them hold only until it
    // is unlocked and freed below; the values are copied out before that.
    const void* buf = OSLockObject(h);
    WORD matches = 0;
    const void* n = NAMELocateNextName2(buf, nullptr, &matches);
    // Builds the number of matches, a colon, then the values of one item joined by commas, with
    // '|' after each match. One match with two values reads "1:a,b|", one match without a value
    // "1:|" and no match "0:".
    std::string out = std::to_string(matches) + ":";
    for (const void* m = NAMELocateNextMatch2(buf, n, nullptr); m; m = NAMELocateNextMatch2(buf, n, m)) {
      // The number of values is not asked for. The loop counts up until a value cannot be read, so
      // it ends only because an index past the last value gives an error.
      for (WORD v = 0;; ++v) {
        char text[MAXUSERNAME];
        if (NAMEGetTextItem2(m, item, v, text, sizeof text) != NOERROR) break;
        out += std::string(v ? "," : "") + text;
      }
      out += "|";
    }
    // One name was asked for, so there must be no second name record after the first.
    EXPECT_EQ(NAMELocateNextName2(buf, n, &matches), nullptr);
    OSUnlockObject(h);
    OSMemFree(h);
    return out;
  }
};

}  // namespace

TEST_F(DirectoryTest, UsersMatchNamesInEveryFormWithoutRegardToCase) {
  const std::string items = std::string("InternetAddress") + '\0' + "Form" + '\0';
  for (const char* name : {"alice smith/acme", "ALICE@ACME.EXAMPLE", "CN=Alice Smith/O=Acme", "Alice Smith", "alice",
                           "ASMITH"})
    EXPECT_EQ(lookup("$Users", name, items, 2), "1:alice@acme.example|") << name;
  // Items are numbered from 0 in the order they were asked for, so 1 selects Form here.
  EXPECT_EQ(lookup("$Users", "Alice Smith/Acme", items, 2, 1), "1:Person|");
  EXPECT_EQ(lookup("$Users", "bob jones/sales/acme", items, 2), "1:bob@acme.example|");
  EXPECT_EQ(lookup("$Users", "nobody/acme", items, 2), "0:");
  // An empty name is answered with no matches rather than with an error or with all entries.
  EXPECT_EQ(lookup("$Users", "", items, 2), "0:");
  // A group by ListName, its members in order; a missing item has no value.
  const std::string members = std::string("Members") + '\0' + "Nothing" + '\0';
  // The group is found by its ListName without regard to case, and both members come back as
  // separate values of one item.
  EXPECT_EQ(lookup("$Users", "sales", members, 2), "1:CN=Alice Smith/O=Acme,CN=Bob Jones/OU=Sales/O=Acme|");
  // An item the entry lacks still leaves the match in place: there is one match, but its first
  // value cannot be read.
  EXPECT_EQ(lookup("$Users", "sales", members, 2, 1), "1:|");
  // Servers in their own name space, and in "$Users" as the platform's view
  // lists them: by their names and their common names.
  const std::string domain = std::string("SMTPFullHostDomain") + '\0';
  EXPECT_EQ(lookup("($ServersLookup)", "mail1/acme", domain, 1), "1:mail1.acme.example|");
  EXPECT_EQ(lookup("$Users", "mail1/acme", domain, 1), "1:mail1.acme.example|");
  EXPECT_EQ(lookup("$Users", "Mail1", domain, 1), "1:mail1.acme.example|");
  // The same common name that finds the server in "$Users" finds nothing here, where the
  // hierarchical name is needed.
  EXPECT_EQ(lookup("($ServersLookup)", "Mail1", domain, 1), "0:");
}

TEST_F(DirectoryTest, SeveralNamesAndNameSpacesAndCutValues) {
  // Three names are looked up in two name spaces in one call. "nobody" stands in the middle to
  // show that a name without matches does not disturb the ones around it.
  std::string names = std::string("alice") + '\0' + "nobody" + '\0' + "bob@acme.example" + '\0';
  std::string spaces = std::string("$Users") + '\0' + "($ServersLookup)" + '\0';
  DHANDLE h;
  ASSERT_EQ(NAMELookup2("CN=mail1/O=Acme", 0, 2, spaces.c_str(), 3, names.c_str(), 1, "InternetAddress\0", &h),
            NOERROR);
  const void* buf = OSLockObject(h);
  std::vector<WORD> counts;
  WORD m = 0;
  // Walks the name records from the first (null as the previous one) to the end. A name without
  // matches keeps its record with a count of 0, so the records stay in step with the names asked
  // for: 1, 0, 1.
  for (const void* n = NAMELocateNextName2(buf, nullptr, &m); n; n = NAMELocateNextName2(buf, n, &m))
    counts.push_back(m);
  EXPECT_EQ(counts, (std::vector<WORD>{1, 0, 1}));
  const void* first = NAMELocateNextName2(buf, nullptr, &m);
  // Six bytes hold "alice" and the terminator. A value that is too long is cut to fit and still
  // reported as NOERROR, unlike the conversions of distinguished names below, which refuse a small
  // buffer.
  char small[6];
  EXPECT_EQ(NAMEGetTextItem2(NAMELocateNextMatch2(buf, first, nullptr), 0, 0, small, sizeof small), NOERROR);
  EXPECT_STREQ(small, "alice");
  // Only item 0 was asked for. An item number out of range must also empty the buffer, which still
  // holds "alice" from the call before.
  EXPECT_EQ(NAMEGetTextItem2(NAMELocateNextMatch2(buf, first, nullptr), 3, 0, small, sizeof small),
            ERR_ITEM_NOT_FOUND);
  EXPECT_STREQ(small, "");
  OSUnlockObject(h);
  OSMemFree(h);
}

TEST_F(DirectoryTest, ChangesAreSeenByTheNextLookup) {
  const std::string items = std::string("InternetAddress") + '\0';
  // Asked before the entry exists, so that an answer of "no match" is already known and must not
  // be given again after the change.
  EXPECT_EQ(lookup("$Users", "carol", items, 1), "0:");
  DBHANDLE db;
  ASSERT_EQ(NSFDbOpen(qxp::kDirectoryPath, &db), NOERROR);
  NOTEID id = addEntry(db, {{"Form", {"Person"}}, {"FullName", {"CN=Carol/O=Acme"}},
                            {"InternetAddress", {"carol@acme.example"}}});
  EXPECT_EQ(lookup("$Users", "carol/acme", items, 1), "1:carol@acme.example|");
  NOTEHANDLE note;
  ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
  NSFItemSetText(note, "InternetAddress", "c@acme.example", 14);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NSFNoteClose(note);
  EXPECT_EQ(lookup("$Users", "c@acme.example", items, 1), "1:c@acme.example|");
  EXPECT_EQ(lookup("$Users", "carol@acme.example", items, 1), "0:");
  // Checks that a deleted entry is no longer found, and leaves the shared directory as the suite
  // made it.
  ASSERT_EQ(NSFNoteDelete(db, id, 0), NOERROR);
  EXPECT_EQ(lookup("$Users", "carol/acme", items, 1), "0:");
  NSFDbClose(db);
}

/* The same question asked again is answered as the directory now stands,
 * whoever changed it in between: this process through another handle, or
 * another process. Asked again without a change, the answer is the same. */
TEST_F(DirectoryTest, TheSameQuestionAfterAChangeGetsTheDirectoryAsItNowStands) {
  const std::string domain = std::string("SMTPFullHostDomain") + '\0';
  // Keeps the question the same in every call, so an answer remembered from the last time would
  // show up as an old host name.
  auto ask = [&] { return lookup("($ServersLookup)", "mail2/acme", domain, 1); };
  DBHANDLE db;
  ASSERT_EQ(NSFDbOpen(qxp::kDirectoryPath, &db), NOERROR);
  const NOTEID id = addEntry(db, {{"Form", {"Server"}}, {"ServerName", {"CN=mail2/O=Acme"}},
                                  {"SMTPFullHostDomain", {"first.acme.example"}}});
  // Asked twice without a change in between: the second answer must equal the first, however it is
  // reached. The loop below repeats this pair after each change.
  EXPECT_EQ(ask(), "1:first.acme.example|");
  EXPECT_EQ(ask(), "1:first.acme.example|");
  // The save by another process stands between two by this one. Noticing only the changes made in
  // this process would therefore fail at the second case, and the third shows that the answer
  // still follows local changes afterwards.
  const struct {
    const char* how;
    bool otherProcess;
    const char* value;
  } changes[] = {
      {"another handle", false, "second.acme.example"},
      {"another process", true, "third.acme.example"},
      {"another handle again", false, "fourth.acme.example"},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.how);
    // Captures db by reference, so it writes through whatever handle db holds when it is called;
    // the child process relies on this. The note is opened anew each time and the result tells
    // whether the save succeeded.
    auto change = [&] {
      NOTEHANDLE note;
      if (NSFNoteOpen(db, id, 0, &note) != NOERROR) return false;
      NSFItemSetText(note, "SMTPFullHostDomain", c.value, (WORD)strlen(c.value));
      const bool saved = NSFNoteUpdate(note, 0) == NOERROR;
      NSFNoteClose(note);
      return saved;
    };
    if (c.otherProcess) {
      // The child gets its own copy of db, so setting it to a handle opened in the child leaves
      // the parent's handle as it was.
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        DBHANDLE own;
        // The child leaves through _exit in every case, with different codes for a failed open (2)
        // and a failed save (3). A return or a fatal assertion would let the child go on with the
        // rest of the tests as a second test run.
        if (NSFDbOpen(qxp::kDirectoryPath, &own) != NOERROR) _exit(2);
        db = own;
        _exit(change() ? 0 : 3);
      }
      int status = 0;
      // Waiting here orders the two processes: the child's save has ended before the parent asks
      // again.
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_EQ(WEXITSTATUS(status), 0);
    } else {
      ASSERT_TRUE(change());
    }
    EXPECT_EQ(ask(), std::string("1:") + c.value + "|");
    EXPECT_EQ(ask(), std::string("1:") + c.value + "|");
  }
  // Removes the extra server, which later tests of the suite do not expect, and checks that the
  // repeated question now finds nothing.
  ASSERT_EQ(NSFNoteDelete(db, id, 0), NOERROR);
  EXPECT_EQ(ask(), "0:");
  NSFDbClose(db);
}

/* The descriptors of this process open on names.nsf itself (not its log). */
std::vector<int> directoryDescriptors() {
  // Compares the targets of the links in /proc/self/fd with the resolved path of names.nsf. The
  // comparison is exact, so a file whose name only begins with that path is not counted, and
  // neither is a file that was deleted while open, whose link target ends in " (deleted)".
  std::vector<int> fds;
  const std::string path = qxtest::dataDir() + "/" + qxp::kDirectoryPath;
  char real[PATH_MAX];
  // The links show resolved paths, so a data directory reached through a symbolic link would never
  // match unless it is resolved too. If the file does not exist, the plain path is used.
  const std::string want = realpath(path.c_str(), real) ? real : path;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  while (dirent* e = readdir(dir)) {
    char target[PATH_MAX];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    // readlink does not end the text with a zero byte, so one byte is kept free for it. The
    // entries "." and ".." are no links; reading them fails and they are skipped.
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (want == target) fds.push_back(atoi(e->d_name));
  }
  closedir(dir);
  return fds;
}

/* One person's directory, made afresh at names.nsf. */
void makeDirectory(const char* fullName, const char* address) {
  // Deleting first means that a new file takes the place of the old one under the same path, which
  // is what the tests of the kept directory need.
  NSFDbDelete(qxp::kDirectoryPath);
  DBHANDLE db;
  ASSERT_EQ(qxp::createDatabase(qxp::kDirectoryPath, "Directory", &db), NOERROR);
  addEntry(db, {{"Form", {"Person"}}, {"FullName", {fullName}}, {"InternetAddress", {address}}});
  NSFDbClose(db);
}

// Gives the address of the first match, "none" when the name has no match, or "status" and the
// number when the lookup itself fails. The tests need the last two apart: a directory without the
// entry is not the same as a missing directory.
std::string addressOf(const char* name) {
  const std::string names = std::string(name) + '\0';
  DHANDLE h;
  const STATUS st = NAMELookup2(nullptr, 0, 1, "$Users\0", 1, names.c_str(), 1, "InternetAddress\0", &h);
  if (st != NOERROR) return "status " + std::to_string(st);
  const void* buf = OSLockObject(h);
  const void* n = NAMELocateNextName2(buf, nullptr, nullptr);
  char text[MAXUSERNAME] = "";
  const void* m = NAMELocateNextMatch2(buf, n, nullptr);
  // The value is copied to the local buffer while the block is still locked; the result below no
  // longer reads from the block.
  if (m) NAMEGetTextItem2(m, 0, 0, text, sizeof text);
  OSUnlockObject(h);
  OSMemFree(h);
  return m ? text : "none";
}

// A lookup keeps names.nsf open for the next one, and termination closes it.
TEST(KeptDirectory, LookupsShareOneOpenDirectoryUntilTermination) {
  makeDirectory("CN=Erin/O=Acme", "erin@acme.example");
  // Earlier tests may have left the directory open, so it is closed first; the check below then
  // starts from no open descriptors.
  NotesTerm();
  EXPECT_TRUE(directoryDescriptors().empty());
  EXPECT_EQ(addressOf("erin/acme"), "erin@acme.example");
  const std::vector<int> open = directoryDescriptors();
  EXPECT_FALSE(open.empty());
  EXPECT_EQ(addressOf("erin@acme.example"), "erin@acme.example");
  // The same list of descriptors shows that the second lookup opened no further connection. A
  // lookup that opened the directory and forgot it would make the list longer.
  EXPECT_EQ(directoryDescriptors(), open);
  NotesTerm();
  EXPECT_TRUE(directoryDescriptors().empty());
  EXPECT_EQ(addressOf("erin/acme"), "erin@acme.example");  // opened again
  NotesTerm();
}

// Another file put in the place of the kept one is read by the next lookup,
// as is one missing for a while.
TEST(KeptDirectory, AFileInItsPlaceIsReadByTheNextLookup) {
  makeDirectory("CN=Erin/O=Acme", "erin@acme.example");
  EXPECT_EQ(addressOf("erin/acme"), "erin@acme.example");
  // The path is unchanged but the file is a new one. A connection kept to the deleted file would
  // still find Erin, so "none" for her matters as much as finding Frank.
  makeDirectory("CN=Frank/O=Acme", "frank@acme.example");
  EXPECT_EQ(addressOf("erin/acme"), "none");
  EXPECT_EQ(addressOf("frank/acme"), "frank@acme.example");
  ASSERT_EQ(NSFDbDelete(qxp::kDirectoryPath), NOERROR);
  // With the file gone the lookup must fail, not answer from the connection it kept. The directory
  // made next must then be picked up without a restart.
  EXPECT_EQ(addressOf("frank/acme"), "status " + std::to_string(ERR_NOEXIST));
  makeDirectory("CN=Erin/O=Acme", "erin@acme.example");
  EXPECT_EQ(addressOf("erin/acme"), "erin@acme.example");
  // Saved through another handle, in place: the kept connection reads it.
  DBHANDLE db;
  ASSERT_EQ(NSFDbOpen(qxp::kDirectoryPath, &db), NOERROR);
  addEntry(db, {{"Form", {"Person"}}, {"FullName", {"CN=Gus/O=Acme"}}, {"InternetAddress", {"gus@acme.example"}}});
  NSFDbClose(db);
  EXPECT_EQ(addressOf("gus/acme"), "gus@acme.example");
  // Closes the kept directory before its file is deleted, so the next test starts with neither.
  NotesTerm();
  NSFDbDelete(qxp::kDirectoryPath);
}

/* A name whose characters are stored with '/', '=' or '@' trail bytes is
 * flat: those bytes are no separators there. */
TEST(DistinguishedNames, TrailBytesAreNoSeparators) {
  for (char separator : {'/', '=', '@'}) {
    // The first character from U+0800 on stored with the byte as its last.
    std::string stored;
    // Tries the characters from U+0800 up to the surrogates, which start at U+D800. These take
    // three bytes in UTF-8, built here by hand: U+0800 becomes E0 A0 80.
    for (unsigned code = 0x800; code < 0xD800 && stored.empty(); ++code) {
      const std::string utf8 = {(char)(0xE0 | (code >> 12)), (char)(0x80 | ((code >> 6) & 0x3F)),
                                (char)(0x80 | (code & 0x3F))};
      const std::string form = qxtest::PlatformLmbcs(utf8);
      // Accepts a stored form of at least two bytes that begins with a byte below 0x20 and ends in
      // the separator's value. Such a byte belongs to the character and is not a separator.
      if (form.size() > 1 && (unsigned char)form[0] < 0x20 && form.back() == separator) stored = form;
    }
    ASSERT_FALSE(stored.empty()) << "no character stored with trail byte " << separator;
    // Two names are flat apart from the trail bytes, and the third has real separators around the
    // character. The third shows that real separators are still recognised next to such a byte.
    for (const std::string& name : {"Ann " + stored + " Lee", stored + stored, "CN=" + stored + "/O=Acme"}) {
      char out[MAXUSERNAME];
      ASSERT_EQ(DNAbbreviate(0, nullptr, name.c_str(), out, sizeof out, nullptr), NOERROR);
      const std::string expected = name.rfind("CN=", 0) == 0 ? stored + "/Acme" : name;
      EXPECT_EQ(expected, out) << "trail byte " << separator;
      // A flat name has nothing to add and the third name already carries its labels, so all three
      // must come back unchanged.
      ASSERT_EQ(DNCanonicalize(0, nullptr, name.c_str(), out, sizeof out, nullptr), NOERROR);
      EXPECT_EQ(name.rfind("CN=", 0) == 0 ? name : name, out) << "trail byte " << separator;
    }
  }
}

TEST(DistinguishedNames, CanonicalAndAbbreviatedForms) {
  // The first part becomes the common name and the part before a country, or else the last one,
  // the organization; parts between them are units. A last part "US" is taken as the country, so
  // "Joe/Acme/US" has no unit. Names without a separator and internet addresses stay as they are,
  // and spaces around the parts are dropped.
  struct Case {
    const char* in;
    const char* canonical;
    const char* abbreviated;
  } cases[] = {
      {"Alice Smith/Sales/Acme", "CN=Alice Smith/OU=Sales/O=Acme", "Alice Smith/Sales/Acme"},
      {"CN=Alice Smith/OU=Sales/O=Acme", "CN=Alice Smith/OU=Sales/O=Acme", "Alice Smith/Sales/Acme"},
      {"Alice Smith/Acme", "CN=Alice Smith/O=Acme", "Alice Smith/Acme"},
      {"Joe/Dev/Acme/US", "CN=Joe/OU=Dev/O=Acme/C=US", "Joe/Dev/Acme/US"},
      {"Joe/Acme/US", "CN=Joe/O=Acme/C=US", "Joe/Acme/US"},
      {"Bob", "Bob", "Bob"},
      {"bob@example.org", "bob@example.org", "bob@example.org"},
      {" Alice / Acme ", "CN=Alice/O=Acme", "Alice/Acme"},
  };
  for (const auto& c : cases) {
    char out[MAXUSERNAME];
    WORD len = 0;
    ASSERT_EQ(DNCanonicalize(0, nullptr, c.in, out, sizeof out, &len), NOERROR) << c.in;
    EXPECT_STREQ(out, c.canonical) << c.in;
    // The length does not count the terminator.
    EXPECT_EQ(len, strlen(c.canonical));
    ASSERT_EQ(DNAbbreviate(0, nullptr, c.in, out, sizeof out, nullptr), NOERROR);
    EXPECT_STREQ(out, c.abbreviated) << c.in;
  }
  // The canonical form "CN=Alice Smith/O=Acme" needs 22 bytes with its terminator. A cut name
  // could be mistaken for another person's, so the call fails and leaves an empty text.
  char tiny[8];
  EXPECT_EQ(DNCanonicalize(0, nullptr, "Alice Smith/Acme", tiny, sizeof tiny, nullptr), ERR_TOO_BIG);
  EXPECT_STREQ(tiny, "");

  DN_COMPONENTS dn;
  ASSERT_EQ(DNParse(0, nullptr, "CN=mail1/OU=Hub/OU=East/O=Acme/C=US", &dn, sizeof dn), NOERROR);
  EXPECT_STREQ(dn.CN, "mail1");
  EXPECT_EQ(dn.OUCount, 2);
  // Units are counted from the left, so OU[0] is the one nearest to the common name: "Hub" before
  // "East".
  EXPECT_STREQ(dn.OU[0], "Hub");
  EXPECT_STREQ(dn.O, "Acme");
  EXPECT_STREQ(dn.C, "US");
  // Parsing also takes the abbreviated form, while an unknown label or an empty name is refused.
  ASSERT_EQ(DNParse(0, nullptr, "mail1/Acme", &dn, sizeof dn), NOERROR);
  EXPECT_STREQ(dn.CN, "mail1");
  EXPECT_EQ(DNParse(0, nullptr, "XX=1/O=Acme", &dn, sizeof dn), ERR_BAD_ARGUMENT);
  EXPECT_EQ(DNParse(0, nullptr, "", &dn, sizeof dn), ERR_BAD_ARGUMENT);
}

TEST(CurrentUser, ServerNameElseUserName) {
  char name[MAXUSERNAME];
  qxtest::writeNotesIni({"UserName=Carol/Acme"});
  ASSERT_EQ(SECKFMGetUserName(name), NOERROR);
  EXPECT_STREQ(name, "CN=Carol/O=Acme");
  // With both settings present the server's name wins. Either name is returned in canonical form
  // although the settings hold the abbreviated one.
  qxtest::writeNotesIni({"UserName=Carol/Acme", "ServerName=mail1/Acme"});
  ASSERT_EQ(SECKFMGetUserName(name), NOERROR);
  EXPECT_STREQ(name, "CN=mail1/O=Acme");
  qxtest::writeNotesIni({});
  // The buffer still holds the server's name from the call before, so the failing call must clear
  // it.
  EXPECT_EQ(SECKFMGetUserName(name), ERR_NOT_FOUND);
  EXPECT_STREQ(name, "");
}

TEST(Profiles, TheCalendarProfileIsReadByName) {
  DBHANDLE db;
  NSFDbDelete("profiles.nsf");
  ASSERT_EQ(qxp::createDatabase("profiles.nsf", "Mail", &db), NOERROR);
  NOTEHANDLE note;
  EXPECT_EQ(NSFProfileOpen(db, "CalendarProfile", 15, nullptr, 0, FALSE, &note), ERR_NOT_FOUND);
  // Carol's profile is added before the one without a user. A read without a user that took the
  // first profile of that name would return "Other", so the user item has to be looked at too.
  addEntry(db, {{"$ProfileName", {"CalendarProfile"}}, {"$ProfileUser", {"Carol/Acme"}}, {"Owner", {"Other"}}});
  addEntry(db, {{"$ProfileName", {"CalendarProfile"}}, {"Owner", {"CN=Alice Smith/O=Acme"}}});
  ASSERT_EQ(NSFProfileOpen(db, "calendarprofile", 15, nullptr, 0, FALSE, &note), NOERROR);
  char owner[MAXUSERNAME];
  NSFItemGetText(note, "Owner", owner, sizeof owner);
  EXPECT_STREQ(owner, "CN=Alice Smith/O=Acme");
  NSFNoteClose(note);
  // The user is stored as "Carol/Acme" and asked for in canonical form: the two must be recognised
  // as the same name. Both lengths happen to be 15.
  ASSERT_EQ(NSFProfileOpen(db, "CalendarProfile", 15, "CN=Carol/O=Acme", 15, FALSE, &note), NOERROR);
  NSFItemGetText(note, "Owner", owner, sizeof owner);
  EXPECT_STREQ(owner, "Other");
  NSFNoteClose(note);
  NSFDbClose(db);
}

TEST(Profiles, DeleteRemovesOnlyTheNamedProfileOfThatUser) {
  DBHANDLE db;
  // The process id in the file name keeps test processes that run at the same time off each
  // other's database.
  const std::string path = "profiledel" + std::to_string(getpid()) + ".nsf";
  NSFDbDelete(path.c_str());
  ASSERT_EQ(qxp::createDatabase(path.c_str(), "Mail", &db), NOERROR);
  EXPECT_EQ(NSFProfileDelete(db, "AttachKey1", 10, nullptr, 0), ERR_NOT_FOUND);
  EXPECT_EQ(NSFProfileDelete(db, nullptr, 0, nullptr, 0), ERR_BAD_ARGUMENT);
  addEntry(db, {{"$ProfileName", {"AttachKey1"}}, {"$ProfileUser", {"Carol/Acme"}}, {"Owner", {"Carol"}}});
  addEntry(db, {{"$ProfileName", {"AttachKey1"}}, {"Owner", {"Shared"}}});
  addEntry(db, {{"$ProfileName", {"AttachKey2"}}, {"Owner", {"Other"}}});
  // Three profiles exist: this name for Carol, this name without a user, and another name without
  // a user. Only the second may go, and the different case of the name must not matter.
  EXPECT_EQ(NSFProfileDelete(db, "attachkey1", 10, nullptr, 0), NOERROR);
  NOTEHANDLE note;
  EXPECT_EQ(NSFProfileOpen(db, "AttachKey1", 10, nullptr, 0, FALSE, &note), ERR_NOT_FOUND);
  // Opens the two profiles that must have survived. An empty user is passed with length 0 and
  // means the profile without a user, just as null does.
  for (const char* user : {"CN=Carol/O=Acme", ""}) {
    const bool shared = user[0] == '\0';
    const STATUS st = NSFProfileOpen(db, shared ? "AttachKey2" : "AttachKey1", 10, user, (WORD)strlen(user), FALSE, &note);
    ASSERT_EQ(st, NOERROR) << user;
    NSFNoteClose(note);
  }
  // A second delete finds nothing, although Carol's profile of the same name is still there.
  EXPECT_EQ(NSFProfileDelete(db, "AttachKey1", 10, nullptr, 0), ERR_NOT_FOUND);
  NSFDbClose(db);
  NSFDbDelete(path.c_str());
}

}  // namespace platform_names_test
