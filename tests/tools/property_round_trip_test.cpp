/*
 * Target properties on real bodies, end to end: the real Bodies of the
 * fixtures are stored with qxdb; their link URL, hotspot border and button
 * text are read through the chunk's properties; the button text and every
 * URL are set, the note saved and loaded again; the body walks whole with
 * every byte framed, the new values read back, and qxconvert renders HTML
 * that tidy accepts and whose links all go to the new URL.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/records/operation_codes.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osmem.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"
#include "support/command_run.h"
#include "support/test_env.h"

namespace tools_property_round_trip_test {

namespace {

namespace fs = std::filesystem;

constexpr const char* kNewUrl = "https://changed.example/page";

/* The database of the fixture stored by qxdb, and the note's id. */
NOTEID storeFixture(const fs::path& work, const std::string& fixture, const std::string& path) {
  // A database left by an earlier run would otherwise meet the create below; the result is ignored
  // because there may be none.
  NSFDbDelete(path.c_str());
  EXPECT_EQ(0, qxtest::run(work, qxtest::quoted(QXDB_PROGRAM) + " create " + qxtest::quoted(path)).code);
  const fs::path description = work / (fixture + ".desc");
  // The unnamed stream closes at the end of this statement, so the description is complete on disk
  // before qxdb reads it.
  std::ofstream(description) << "Subject text Properties\nBody richtext-file " << QX_FIXTURES_DIR << "/cd/" << fixture
                             << "\n";
  const qxtest::Outcome put =
      qxtest::run(work, qxtest::quoted(QXDB_PROGRAM) + " put " + qxtest::quoted(path) + " " + description.string());
  EXPECT_EQ(0, put.code) << put.err;
  // Parsing stops at the first character that is not a hex digit. Output with no number gives 0,
  // which both tests reject before they use the id.
  return (NOTEID)strtoul(put.out.c_str(), nullptr, 16);
}

/* The first URL of the body's records (a URL hotspot's data or a URL
 * resource's), read from the chain the engine loads. */
std::string firstUrl(OmbryRTItem* item) {
  bodycontext_info* loaded = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, 0, nullptr);
  std::string url;
  for (record_storage* n = GetNextCDRecord(loaded, nullptr); n != nullptr && url.empty();
       n = GetNextCDRecord(loaded, n)) {
    const char* d = n->data;
    // The length test comes before the field reads, so type and flags are taken only from a record
    // that holds its whole fixed part.
    if ((n->signature == SIG_CDV4HOTSPOTBEGIN || n->signature == SIG_CDHOTSPOTBEGIN) &&
        n->length >= HOTSPOTBEGIN_SIZE && qxp::getU16(d, HOTSPOTBEGIN_TYPE) == 11 &&
        (qxp::getU32(d, HOTSPOTBEGIN_FLAGS) & 0x1000) != 0) {
      // The declared data length is capped by what the record really holds: 50 declared with 20
      // bytes after the fixed part reads 20. strnlen then ends the URL at the first NUL, if there
      // is one.
      const size_t length = std::min<size_t>(qxp::getU16(d, HOTSPOTBEGIN_DATALENGTH), n->length - HOTSPOTBEGIN_SIZE);
      url.assign(d + HOTSPOTBEGIN_SIZE, strnlen(d + HOTSPOTBEGIN_SIZE, length));
    }
  }
  // Cleanup needs the context, so it comes before the block itself is freed. The URL is already a
  // copy of its own.
  CleanupBodyContext(item->session, loaded);
  OmbryDeallocatePtr(item->session, loaded);
  return url;
}

// The buffer is zeroed and one byte longer than the limit passed, so a value of 4096 bytes still
// ends in NUL and a property that writes nothing reads as an empty string.
std::string property(OmbryRTChunk* chunk, const char* name) {
  char out[4097] = {};
  chunk->GetPropertyText(name, out, 4096);
  return out;
}

class PropertyRoundTripTest : public ::testing::Test {
 protected:
  // Process id and test name keep parallel runs and the two tests out of each other's files.
  void SetUp() override {
    work = fs::path(qxtest::dataDir()) / ("properties-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(work);
  }
  fs::path work;
};

TEST_F(PropertyRoundTripTest, TheLinkOfTheAboutDocument) {
  const std::string path = "properties-about-" + std::to_string(::getpid()) + ".nsf";
  const NOTEID id = storeFixture(work, "AboutDocument.Body.cd", path);
  ASSERT_NE(0u, id);
  LSXLsiSession session;
  session.StartSession();
  auto* item = new OmbryRTItem(&session);
  ASSERT_EQ(NOERROR, item->Connect("", path.c_str(), id, "Body", 0, nullptr));
  const std::string expected = firstUrl(item);
  // Without this check, two empty strings would compare equal below and prove nothing.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(expected, property(item->DefineChunk("Everything"), "LinkURL"));
  // The item was built on the session, so it goes while the session still lives, and before its
  // database is deleted.
  delete item;
  NSFDbDelete(path.c_str());
}

TEST_F(PropertyRoundTripTest, ButtonTextAndUrlsOfThePageAreSetAndRenderWhole) {
  const std::string path = "properties-page-" + std::to_string(::getpid()) + ".nsf";
  const NOTEID id = storeFixture(work, "Main.page.Body.cd", path);
  ASSERT_NE(0u, id);
  {
    LSXLsiSession session;
    session.StartSession();
    auto* item = new OmbryRTItem(&session);
    ASSERT_EQ(NOERROR, item->Connect("", path.c_str(), id, "Body", 0, nullptr));
    OmbryRTChunk* everything = item->DefineChunk("Everything");
    EXPECT_EQ(0, everything->GetPropertyNumber("HotspotBorder"));
    EXPECT_EQ("Settings", property(everything, "ButtonText"));
    EXPECT_EQ(1, everything->SetPropertyText("ButtonText", "Preferences", 0));
    // Clears whatever status the property calls left, so that the result below belongs to the URL
    // change alone.
    everything->status = NOERROR;
    EXPECT_EQ(NOERROR, everything->AlterRichText(QX_OP_URL_WRITE, 2341, 0, 0, 0, const_cast<char*>(kNewUrl), nullptr,
                                                 nullptr, nullptr));
    // The second block opens the note afresh by its id, so it sees the changes only if they are
    // stored here.
    EXPECT_EQ(NOERROR, NSFNoteUpdate(item->note, 0));
    delete item;
  }
  {
    LSXLsiSession session;
    session.StartSession();
    auto* item = new OmbryRTItem(&session);
    ASSERT_EQ(NOERROR, item->Connect("", path.c_str(), id, "Body", 0, nullptr));
    OmbryRTChunk* everything = item->DefineChunk("Everything");
    EXPECT_EQ("Preferences", property(everything, "ButtonText"));
    EXPECT_EQ(kNewUrl, property(everything, "LinkURL"));
    // Every byte of the stored body is framed.
    BLOCKID itemBlock{}, value{};
    DWORD length = 0;
    STATUS st = NSFItemInfo(item->note, "Body", 4, &itemBlock, nullptr, &value, &length);
    int values = 0;
    // itemBlock is both the place to continue from and the place of the next item found, so the
    // loop visits each item named Body until the call returns something other than NOERROR.
    for (; st == NOERROR; st = NSFItemInfoNext(item->note, itemBlock, "Body", 4, &itemBlock, nullptr, &value, &length)) {
      const BYTE* p = static_cast<const BYTE*>(OSLockObject(value.pool)) + value.block;
      // An item value starts with its two-byte data type, which is not a record: a length of 102
      // leaves 100 bytes to walk. The dump is a string of its own, so the pool can be unlocked
      // before it is searched.
      const std::string dump = qxcdkit::dumpRecords(p + 2, length - 2);
      OSUnlockObject(value.pool);
      EXPECT_EQ(std::string::npos, dump.find("damaged")) << dump;
      ++values;
    }
    // Guards against a loop that never ran and so checked nothing.
    EXPECT_GT(values, 0);
    delete item;
  }

  char idText[16];
  snprintf(idText, sizeof idText, "%lX", (unsigned long)id);
  const qxtest::Outcome html =
      qxtest::run(work, qxtest::quoted(QXCONVERT_PROGRAM) + " html " + qxtest::quoted(path) + " " + idText);
  ASSERT_EQ(0, html.code) << html.err;
  const fs::path file = work / "page.htm";
  std::ofstream(file, std::ios::binary) << html.out;
  const qxtest::Outcome tidy = qxtest::run(work, "tidy -e -q " + qxtest::quoted(file.string()));
  // tidy exits with 1 for warnings alone and with 2 for errors.
  EXPECT_TRUE(tidy.code == 0 || tidy.code == 1) << "tidy exit " << tidy.code << "\n" << tidy.err;
  const qxtest::Outcome parsed =
      qxtest::run(work, "python3 " + qxtest::quoted(CHECK_HTML_SCRIPT) + " " + qxtest::quoted(file.string()));
  ASSERT_EQ(0, parsed.code) << parsed.out;
  std::istringstream lines(parsed.out);
  std::string line;
  int links = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("link ", 0) != 0) continue;
    // The address lies between "link " and the tab. For the new URL, 28 characters long, the tab
    // is at 33 and 33 - 5 gives the count.
    const std::string href = line.substr(5, line.find('\t') - 5);
    // Anchors without an address are neither compared nor counted, so the final check needs at
    // least one real link.
    if (href.empty()) continue;
    ++links;
    EXPECT_EQ(kNewUrl, href) << line;
  }
  EXPECT_GT(links, 0) << parsed.out;
  NSFDbDelete(path.c_str());
}

}  // namespace

}  // namespace tools_property_round_trip_test
