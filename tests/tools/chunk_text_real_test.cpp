/*
 * The chunk's text reader on real bodies: each real Body of the fixtures is
 * stored with qxdb, and the text GetText reads of Everything, runs joined
 * by a blank, holds the words the item's text scanner reads, in order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/rtitem/scanners.h"
#include "platform/standin/nsf.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"
#include "support/command_run.h"
#include "support/test_env.h"

namespace tools_chunk_text_real_test {

namespace {

namespace fs = std::filesystem;

/* The text without its blanks: the runs' words, in order, whatever
 * separates them. */
std::string letters(const std::string& text) {
  std::string out;
  for (char c : text)
    if (!isspace((unsigned char)c) && c != '\0') out += c;
  return out;
}

class ChunkTextRealTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ChunkTextRealTest, GetTextOfEverythingHoldsTheWordsOfTheBody) {
  const std::string fixture = GetParam();
  const fs::path work = fs::path(qxtest::dataDir()) / ("chunktext-" + fixture);
  fs::create_directories(work);
  const std::string path = (work / "text.nsf").string();
  NSFDbDelete(path.c_str());
  ASSERT_EQ(0, qxtest::run(work, std::string(QXDB_PROGRAM) + " create " + qxtest::quoted(path)).code);
  const fs::path description = work / "body.desc";
  std::ofstream(description) << "Subject text Text test\nBody richtext-file " << QX_FIXTURES_DIR << "/cd/" << fixture
                             << "\n";
  const qxtest::Outcome put = qxtest::run(
      work, std::string(QXDB_PROGRAM) + " put " + qxtest::quoted(path) + " " + qxtest::quoted(description.string()));
  ASSERT_EQ(0, put.code) << put.err;
  const NOTEID id = (NOTEID)strtoul(put.out.c_str(), nullptr, 16);
  ASSERT_NE(0u, id);

  LSXLsiSession session;
  session.StartSession();
  auto* item = new OmbryRTItem(&session);
  ASSERT_EQ(NOERROR, item->Connect("", path.c_str(), id, "Body", 0, nullptr));
  OmbryRTChunk* everything = item->DefineChunk("Everything");
  ASSERT_NE(nullptr, everything);
  std::vector<char> text(70000);
  const DWORD length = everything->GetText(nullptr, text.data(), (DWORD)text.size(), 1, " ");
  EXPECT_EQ(NOERROR, everything->status);
  EXPECT_GT(length, 0u);

  char* all = nullptr;
  DWORD allLength = 0;
  ASSERT_EQ(NOERROR, RetrieveAllText(item->note, "Body", &all, &allLength, 0, 0, 1, 0));
  ASSERT_NE(nullptr, all);
  const std::string expected = letters(all);
  delete[] all;
  EXPECT_FALSE(expected.empty());
  // The runs are joined by blanks: the same words, split where runs end.
  EXPECT_EQ(expected, letters(std::string(text.data(), length)));
  EXPECT_NE(std::string::npos, std::string(text.data(), length).find(' '));
  delete item;
}

INSTANTIATE_TEST_SUITE_P(RealBodies, ChunkTextRealTest,
                         ::testing::Values("AboutDocument.Body.cd", "Main.page.Body.cd", "Profile.form.Body.cd"),
                         [](const auto& info) {
                           std::string name = info.param;
                           name = name.substr(0, name.find('.'));
                           return name;
                         });

}  // namespace

}  // namespace tools_chunk_text_real_test
