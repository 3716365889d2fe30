/*
 * Tests of the engine session: start-up, the live lists and their deletion at
 * destruction, the one-segment buffer, the name space and the settings read
 * at initialisation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "engine/session/debug_level.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "platform/standin/osmem.h"
#include "support/test_env.h"

namespace session_session_test {

namespace {

/* Sets or clears an environment variable for the life of the object. */
class ScopedEnv {
 public:
  // The old value is copied before the variable changes, since the text getenv points to may not
  // survive setenv. A null value removes the variable, which differs from setting it to an empty
  // string.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  // Empty when the variable did not exist, so that the destructor removes it again. A variable
  // that existed with an empty value is restored as such.
  std::optional<std::string> old_;
};

// Writes a settings file without entries before each test, so settings from one test do not reach
// the sessions of the next. A test that needs settings writes the file again before it creates its
// session.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { qxtest::writeNotesIni({}); }
};

// With no settings given, blocks are kept locked and the old memory model is off. The pool starts
// with one free block of 65406 bytes and nothing linked behind it.
TEST_F(SessionTest, ConstructionLeavesOneFreeSegmentBlockAndEmptyLists) {
  auto session = std::make_unique<LSXLsiSession>();
  EXPECT_DOUBLE_EQ(session->engine_version, 5.54);
  ASSERT_NE(session->internal, nullptr);
  EXPECT_EQ(session->internal->keep_blocks_locked, 1u);
  EXPECT_EQ(session->internal->old_memory_model, 0u);
  EXPECT_EQ(session->rtitem_list, nullptr);
  EXPECT_EQ(session->rtchunk_list, nullptr);
  EXPECT_EQ(session->coll_list, nullptr);
  EXPECT_STREQ(session->product_label, "");  // set by start-up

  ombry_allocation* first = session->internal->pool_list;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->size, 65406u);
  EXPECT_FALSE(first->InUse());
  EXPECT_EQ(first->next, nullptr);
}

// The two settings are stored differently: QUILReleaseMemory=1 turns keep_blocks_locked off, and
// the value 2 for QUILOldMemoryModel is stored as 1. The file must be written first, because
// construction already reads it and picks the kind of the first pool block from it.
TEST_F(SessionTest, MemorySettingsAreReadAtInitialisation) {
  qxtest::writeNotesIni({"QUILReleaseMemory=1", "QUILOldMemoryModel=2"});
  auto session = std::make_unique<LSXLsiSession>();
  EXPECT_EQ(session->internal->keep_blocks_locked, 0u);
  EXPECT_EQ(session->internal->old_memory_model, 1u);
  EXPECT_EQ(session->internal->pool_list->kind, OMBRY_KIND_OSMEMALLOC);
}

TEST_F(SessionTest, DestructionReturnsEveryPlatformBlock) {
  size_t before = qxp::liveMemoryBlocks();
  {
    auto session = std::make_unique<LSXLsiSession>();
    session->OmbryAllocPtr(__LINE__, "test", 300, TRUE);  // left in use on purpose
    session->CopyToCachedStuff(5, "X", "hello", 0);
    // Guards against an empty success: if the session had allocated nothing, the equal counts
    // after the block would prove nothing.
    EXPECT_GT(qxp::liveMemoryBlocks(), before);
  }
  EXPECT_EQ(qxp::liveMemoryBlocks(), before);
}

/* Objects hung on the session by modules above it: released through their
 * hook, or, without one, named in one log line. */
std::vector<const void*> gReleased;

TEST_F(SessionTest, DestructorReleasesHungObjectsAndLogsOneLineForThoseWithoutARelease) {
  // These bytes serve as two distinct addresses. The session is given the pointers, and the hooks
  // below record them without looking at what they point to.
  static char zipBytes[1], cacheBytes[1];
  auto* zip = reinterpret_cast<zipstorage*>(zipBytes);
  auto* cache = reinterpret_cast<link_matching_info*>(cacheBytes);
  // Each row says which objects are hung on the session and which have a hook. In the last row the
  // zip storage is released and counted, so the log line names the link cache alone.
  const struct {
    bool zip, zipHook, cache, cacheHook;
    const char* line;  // nullptr: no line
    size_t released;
  } cases[] = {
      {false, false, false, false, nullptr, 0},
      {true, true, true, true, nullptr, 2},
      {true, false, false, false, "Session ending: zip storage left without a release, not freed", 0},
      {false, false, true, false, "Session ending: link cache left without a release, not freed", 0},
      {true, false, true, false, "Session ending: zip storage and link cache left without a release, not freed", 0},
      {true, true, true, false, "Session ending: link cache left without a release, not freed", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line ? c.line : "nothing left");
    gReleased.clear();
    qxtest::LogCapture log;
    {
      LSXLsiSession session;
      // Start-up sets the product label that the expected log line begins with. Before it the
      // label is an empty string.
      session.StartSession();
      _internal_SESS* s = session.internal;
      if (c.zip) s->zip = zip;
      if (c.zipHook) s->zip_release = [](zipstorage* z) { gReleased.push_back(z); };
      if (c.cache) s->link_cache = cache;
      if (c.cacheHook) s->link_cache_release = [](link_matching_info* l) { gReleased.push_back(l); };
    }
    // Checked after the inner block has ended, because both the hooks and the log line run in the
    // session's destructor.
    EXPECT_EQ(c.released, gReleased.size());
    if (c.line == nullptr) {
      EXPECT_TRUE(log.lines().empty());
    } else {
      ASSERT_EQ(1u, log.lines().size());
      EXPECT_NE(std::string::npos, log.lines()[0].find(std::string("Quillonex Plenimar: ") + c.line))
          << log.lines()[0];
    }
  }
}

// A null ini, temp or tmp means that the source is absent, while an empty string means that it is
// present without a value. The cases need both, as either must fall through to the next source.
struct TempDirCase {
  const char* ini;  // notes.ini line, or nullptr
  const char* temp;
  const char* tmp;
  const char* expected;
};

// The test framework finds this overload by argument type and uses it to print the parameter,
// which would otherwise appear as raw bytes.
void PrintTo(const TempDirCase& c, std::ostream* os) { *os << (c.expected ? c.expected : "NULL"); }

class TemporaryDirectoryTest : public SessionTest, public ::testing::WithParamInterface<TempDirCase> {};

// The settings file and both variables must be in place before the session starts, since start-up
// makes the choice and stores it in the globals checked here. The two ScopedEnv objects put the
// environment back when the test ends.
TEST_P(TemporaryDirectoryTest, StartSessionChoosesTheDirectory) {
  const TempDirCase& c = GetParam();
  qxtest::writeNotesIni(c.ini ? std::vector<std::string>{c.ini} : std::vector<std::string>{});
  ScopedEnv temp("TEMP", c.temp);
  ScopedEnv tmp("TMP", c.tmp);
  auto session = std::make_unique<LSXLsiSession>();
  session->StartSession();
  EXPECT_STREQ(temp_directory, c.expected);
  EXPECT_EQ(temp_directory_len, strlen(c.expected));
}

// The order is the setting, then TEMP, then TMP, then /tmp, and an empty value is skipped like a
// missing one: TEMP="" with TMP="/t" gives "/t/". A slash is added when it is missing, so "/var/x"
// becomes "/var/x/" while "/var/y/" stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Sources, TemporaryDirectoryTest,
    ::testing::Values(TempDirCase{"$TarvoTempDirectory=/var/x", "/ignored", "/ignored", "/var/x/"},
                      TempDirCase{"$TarvoTempDirectory=/var/y/", nullptr, nullptr, "/var/y/"},
                      TempDirCase{"$TarvoTempDirectory=", "/e", nullptr, "/e/"},
                      TempDirCase{"$TarvoTempDirectory=", nullptr, nullptr, "/tmp/"},
                      TempDirCase{nullptr, "", "/t", "/t/"},
                      TempDirCase{nullptr, "/e", "/t", "/e/"},
                      TempDirCase{nullptr, nullptr, nullptr, "/tmp/"}));

TEST_F(SessionTest, StartSessionSetsProductLabelAndVersionTexts) {
  auto session = std::make_unique<LSXLsiSession>();
  session->StartSession();
  EXPECT_STREQ(session->product_label, "Quillonex Plenimar");
  EXPECT_NE(strstr(version_string_brief, "Quillonex Plenimar"), nullptr);
  EXPECT_NE(strstr(version_string_brief, "5.54"), nullptr);
  EXPECT_NE(strstr(version_string_long, "Quillonex Plenimar"), nullptr);
  EXPECT_NE(strstr(version_string_long, "5.54"), nullptr);
}

// 65404 is the largest length accepted. Index 65403 is then the last byte copied, and the "z" at
// 65404 shows that no terminating zero is added.
TEST_F(SessionTest, CopyFromOneSegBufferCopiesOnlyLengthsItCanHold) {
  auto session = std::make_unique<LSXLsiSession>();
  char* buffer = session->GetOneSegBuffer();
  ASSERT_NE(buffer, nullptr);
  memset(buffer, 'a', 65404);
  std::vector<char> out(65406, 'z');

  EXPECT_EQ(session->CopyFromOneSegBuffer(65404, out.data()), 1);
  EXPECT_EQ(out[65403], 'a');
  EXPECT_EQ(out[65404], 'z');

  // The target is far smaller than the 65405 bytes asked for, so the length must be refused before
  // any byte is copied. A length of zero and a null target are refused with 0 as well.
  std::vector<char> untouched(16, 'z');
  EXPECT_EQ(session->CopyFromOneSegBuffer(65405, untouched.data()), 0);
  EXPECT_EQ(session->CopyFromOneSegBuffer(0, untouched.data()), 0);
  EXPECT_EQ(session->CopyFromOneSegBuffer(4, nullptr), 0);
  EXPECT_EQ(untouched[0], 'z');
}

/* Stand-ins for items and chunks: they register like the real classes and
 * count their deletions. An item owns chunks and deletes them with itself. */
std::map<int, int> gDeletions;

struct FakeChunk {
  FakeChunk(LSXLsiSession* s, int id) : session(s), id(id) {
    // The cast pointer is an opaque token here: destroy turns it back into a FakeChunk before
    // anything uses it.
    link.object = reinterpret_cast<OmbryRTChunk*>(this);
    link.destroy = [](OmbryRTChunk* p) { delete reinterpret_cast<FakeChunk*>(p); };
    session->AddToRTCHUNKList(&link);
  }
  // The link is part of this object, so it must leave the session's list before the memory goes.
  // Otherwise the list would keep a pointer into freed storage.
  ~FakeChunk() {
    session->RemoveFromRTCHUNKList(&link);
    ++gDeletions[id];
  }
  LSXLsiSession* session;
  int id;
  ombry_live_link<OmbryRTChunk> link;
};

struct FakeItem {
  FakeItem(LSXLsiSession* s, int id) : session(s), id(id) {
    link.object = reinterpret_cast<OmbryRTItem*>(this);
    link.destroy = [](OmbryRTItem* p) { delete reinterpret_cast<FakeItem*>(p); };
    session->AddToRTITEMList(&link);
  }
  ~FakeItem() {
    // Each chunk unlinks itself from the session as it is deleted, so the session does not meet it
    // again when it deletes the chunks left on its list.
    for (FakeChunk* c : owned) delete c;
    session->RemoveFromRTITEMList(&link);
    ++gDeletions[id];
  }
  LSXLsiSession* session;
  int id;
  std::vector<FakeChunk*> owned;
  ombry_live_link<OmbryRTItem> link;
};

// Items have to go before free chunks. Deleting item 1 takes chunks 11 and 12 with it and off the
// chunk list, which leaves 21 and 22 for the session. In the reverse order the item would delete
// 11 and 12 a second time. The destructors call back into the session, so its lists must still
// work during its own destruction.
TEST_F(SessionTest, DestroyingTheSessionDeletesEachLiveItemAndChunkExactlyOnce) {
  gDeletions.clear();
  auto* session = new LSXLsiSession();
  auto* item1 = new FakeItem(session, 1);
  new FakeItem(session, 2);
  item1->owned.push_back(new FakeChunk(session, 11));  // owned: deleted by its item
  item1->owned.push_back(new FakeChunk(session, 12));
  new FakeChunk(session, 21);  // free-standing
  new FakeChunk(session, 22);
  delete session;

  // Comparing whole maps catches a missed deletion, a double one and an unexpected ID in a single
  // check.
  std::map<int, int> expected{{1, 1}, {2, 1}, {11, 1}, {12, 1}, {21, 1}, {22, 1}};
  EXPECT_EQ(gDeletions, expected);
}

TEST_F(SessionTest, LiveListRemovalUnlinksWhereverTheLinkStands) {
  auto session = std::make_unique<LSXLsiSession>();
  // The links are local variables with no object behind them, so all three must be off the list
  // again before the session is destroyed.
  ombry_live_link<OmbryRTItem> a, b, c, stranger;
  session->AddToRTITEMList(&a);
  session->AddToRTITEMList(&b);
  session->AddToRTITEMList(&c);  // list: c b a

  // Removing a link that was not added changes nothing: the head and its successor stay as they
  // were.
  session->RemoveFromRTITEMList(&stranger);
  EXPECT_EQ(session->rtitem_list, &c);
  EXPECT_EQ(c.next, &b);

  session->RemoveFromRTITEMList(&b);  // from the middle
  EXPECT_EQ(c.next, &a);
  session->RemoveFromRTITEMList(&c);  // the head: its successor takes over
  EXPECT_EQ(session->rtitem_list, &a);
  session->RemoveFromRTITEMList(&a);
  EXPECT_EQ(session->rtitem_list, nullptr);
}

TEST_F(SessionTest, NameSpaceIsSetResetAndCleared) {
  auto session = std::make_unique<LSXLsiSession>();
  // The area holds the table in its first 3300 bytes and the bcc text in the 4096 after them. The
  // fill character makes it visible later that clearing reaches all 7396 bytes.
  std::vector<char> area(3300 + 4096, 'q');
  session->SetQXNameSpace(area.data());
  EXPECT_EQ(session->internal->namespace_table, area.data());
  EXPECT_EQ(session->internal->bcc_text, area.data() + 3300);
  EXPECT_STREQ(session->internal->internet_domain, "xxx");

  // Both values are moved off their defaults first, so that the reset below has something to undo.
  session->internal->namespace_count = 5;
  strcpy(session->internal->internet_domain, "example.com");
  session->SetQXNameSpace(nullptr);  // keeps the area, resets count and domain
  EXPECT_EQ(session->internal->namespace_table, area.data());
  EXPECT_EQ(session->internal->namespace_count, 0);
  EXPECT_STREQ(session->internal->internet_domain, "xxx");

  session->ClearQXNameSpace();
  EXPECT_TRUE(std::all_of(area.begin(), area.end(), [](char ch) { return ch == 0; }));

  // The session drops its two pointers into the area. The memory belongs to the vector, which
  // frees it at the end of the test.
  session->UnsetQXNameSpace();
  EXPECT_EQ(session->internal->namespace_table, nullptr);
  EXPECT_EQ(session->internal->bcc_text, nullptr);
  session->ClearQXNameSpace();  // nothing left to clear: no crash
}

TEST_F(SessionTest, InitializeGlobalVariablesClearsBuffersButKeepsThePool) {
  auto session = std::make_unique<LSXLsiSession>();
  void* kept = session->OmbryAllocPtr(__LINE__, "test", 100, FALSE);
  strcpy(session->message1, "old");
  strcpy(session->error_text, "old");
  session->scratch_text_length = 3;
  session->InitializeGlobalVariables();
  EXPECT_STREQ(session->message1, "");
  EXPECT_STREQ(session->error_text, "");
  EXPECT_EQ(session->scratch_text_length, 0);
  DWORD inUse = 0;
  // A count of one shows that the block taken before the call is still in use. Had the pool been
  // reset as well, the pointer in kept would no longer be valid for the release below.
  OmbryCheckAllocated(session.get(), nullptr, nullptr, &inUse, nullptr);
  EXPECT_EQ(inUse, 1u);
  session->OmbryDeallocPtr(kept);
}

TEST_F(SessionTest, OmbryPostMessageHandsItsArgumentBack) {
  const char* text = "TARVO: something";
  // For char pointers this compares addresses, not text, so a copy of the message would fail the
  // check.
  EXPECT_EQ(OmbryPostMessage(text), text);
  EXPECT_EQ(OmbryPostMessage(nullptr), nullptr);
}

// A null line stands for a settings file without the entry, for which level 0 is expected.
struct DebugLevelCase {
  const char* line;
  WORD expected;
};

void PrintTo(const DebugLevelCase& c, std::ostream* os) { *os << (c.line ? c.line : "absent"); }

class DebugLevelTest : public SessionTest, public ::testing::WithParamInterface<DebugLevelCase> {};

TEST_P(DebugLevelTest, CheckDebugLevelReadsQuilDebugIntoTheGlobal) {
  const DebugLevelCase& c = GetParam();
  qxtest::writeNotesIni(c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
  // A value that no case expects, so a level of 0 must really have been written to the global.
  debug_level = 99;
  EXPECT_EQ(CheckDebugLevel(), c.expected);
  EXPECT_EQ(debug_level, c.expected);
}

// The name is matched without regard to case, and values are limited to what a WORD can hold.
// Plain truncation would turn 70000 into 4464 and -1 into 65535, where 65535 and 0 are expected.
INSTANTIATE_TEST_SUITE_P(Values, DebugLevelTest,
                         ::testing::Values(DebugLevelCase{nullptr, 0}, DebugLevelCase{"QuilDebug=3", 3},
                                           DebugLevelCase{"QUILDEBUG=4", 4}, DebugLevelCase{"QuilDebug=-1", 0},
                                           DebugLevelCase{"QuilDebug=70000", 65535}));

}  // namespace

}  // namespace session_session_test
