/*
 * Wiki matching end to end: a memo stored with qxdb gets its text through
 * the chunk API, wiki matching runs over it (the conversion into links
 * stood for by a hook that finds no document, so that the title becomes a
 * compose hotspot), and the saved body walks whole in the cdkit dump and
 * renders with qxconvert into HTML that tidy accepts, the compose hotspot's
 * text in it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cdkit/cdkit.h"
#include "engine/chunk/funnel_hook.h"
#include "engine/records/operation_codes.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osmem.h"
#include "platform/standin/viewformat.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"
#include "support/command_run.h"
#include "support/test_env.h"

namespace tools_wiki_matching_round_trip_test {

namespace {

namespace fs = std::filesystem;

int conversions = 0;

/* The conversion finds no document for any title. */
int noDocument(OmbryRTChunk* chunk, const chunk_operation_args* args) {
  if (args->code != QX_OP_WIKI_MATCHING) return 0;
  ++conversions;
  chunk->status = NOERROR;
  return 1;
}

TEST(WikiMatchingRoundTripTest, ATitleWithoutDocumentBecomesAComposeHotspotThatRenders) {
  const fs::path work = fs::path(qxtest::dataDir()) / "wiki-e2e";
  fs::create_directories(work);
  const std::string path = "wiki-e2e.nsf";
  NSFDbDelete(path.c_str());
  ASSERT_EQ(0, qxtest::run(work, qxtest::quoted(QXDB_PROGRAM) + " create " + path).code);
  qxcdkit::RecordBuilder start;
  start.paragraph().text("Memo");
  const fs::path startFile = work / "start.cd";
  {
    std::ofstream f(startFile, std::ios::binary);
    f.write(reinterpret_cast<const char*>(start.bytes().data()), (std::streamsize)start.bytes().size());
  }
  const fs::path description = work / "memo.desc";
  std::ofstream(description) << "Form text Memo\nSubject text Wiki\nBody richtext-file " << startFile.string() << "\n";
  const qxtest::Outcome put =
      qxtest::run(work, qxtest::quoted(QXDB_PROGRAM) + " put " + path + " " + qxtest::quoted(description.string()));
  ASSERT_EQ(0, put.code) << put.err;
  const NOTEID id = (NOTEID)strtoul(put.out.c_str(), nullptr, 16);
  ASSERT_NE(0u, id);
  {
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFDbOpen(path.c_str(), &db));
    ASSERT_EQ(NOERROR, qxp::createView(db, "Pages", nullptr, nullptr, nullptr));
    NSFDbClose(db);
  }

  conversions = 0;
  SetChunkOperationHookForTests(noDocument);
  {
    LSXLsiSession session;
    session.StartSession();
    auto* item = new OmbryRTItem(&session);
    ASSERT_EQ(NOERROR, item->Connect("", path.c_str(), id, "Body", 0, nullptr));
    OmbryRTChunk* everything = item->DefineChunk("Everything");
    ASSERT_NE(nullptr, everything);
    EXPECT_EQ(NOERROR, everything->AppendParagraph("", nullptr, nullptr, 0));
    EXPECT_EQ(NOERROR, everything->AppendText("see ((Home)) now", 16, nullptr));
    EXPECT_EQ(NOERROR, everything->WikiMatching("", path.c_str(), "Pages", "Subject", nullptr, nullptr));
    EXPECT_EQ(NOERROR, NSFNoteUpdate(item->note, 0));
    delete item;
  }
  SetChunkOperationHookForTests(nullptr);
  EXPECT_EQ(1, conversions);

  // Saved: every record of the body walks whole.
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen(path.c_str(), &db));
  ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &note));
  std::string dump;
  BLOCKID itemBlock{}, value{};
  DWORD length = 0;
  for (STATUS st = NSFItemInfo(note, "Body", 4, &itemBlock, nullptr, &value, &length); st == NOERROR;
       st = NSFItemInfoNext(note, itemBlock, "Body", 4, &itemBlock, nullptr, &value, &length)) {
    const BYTE* p = static_cast<const BYTE*>(OSLockObject(value.pool)) + value.block;
    dump += qxcdkit::dumpRecords(p + 2, length - 2);
    OSUnlockObject(value.pool);
  }
  NSFNoteClose(note);
  NSFDbClose(db);
  EXPECT_EQ(std::string::npos, dump.find("damaged")) << dump;
  EXPECT_NE(std::string::npos, dump.find("HOTSPOTBEGIN")) << dump;

  // Rendered, it passes tidy, the hotspot's text in it.
  char idText[16];
  snprintf(idText, sizeof idText, "%lX", (unsigned long)id);
  const qxtest::Outcome html =
      qxtest::run(work, qxtest::quoted(QXCONVERT_PROGRAM) + " html " + path + " " + idText);
  ASSERT_EQ(0, html.code) << html.err;
  const fs::path file = work / "wiki.htm";
  std::ofstream(file, std::ios::binary) << html.out;
  const qxtest::Outcome tidy = qxtest::run(work, "tidy -e -q " + qxtest::quoted(file.string()));
  EXPECT_TRUE(tidy.code == 0 || tidy.code == 1) << "tidy exit " << tidy.code << "\n" << tidy.err;
  EXPECT_NE(std::string::npos, html.out.find("Home")) << html.out;
  EXPECT_EQ(std::string::npos, html.out.find("((Home))")) << html.out;
}

}  // namespace

}  // namespace tools_wiki_matching_round_trip_test
