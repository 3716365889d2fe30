/*
 * Tests of the search an HTML capsule's navigation bar check makes in the
 * file just written: read a piece at a time, a name standing across the
 * border of two pieces, at the file's very end or not quite there must be
 * told the same as in the file read whole.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/collections/collections.h"

namespace collections_file_mentions_test {

namespace {

namespace fs = std::filesystem;

const char kName[] = "capsulenavbar.jpg";

class FileMentionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = (fs::temp_directory_path() /
             ("file_mentions_" + std::to_string(getpid()) + "_" + test->name() + ".html"))
                .string();
  }
  void TearDown() override { fs::remove(path_); }

  void write(const std::string& text) {
    FILE* f = fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(text.data(), 1, text.size(), f), text.size());
    ASSERT_EQ(fclose(f), 0);
  }

  std::string path_;
};

/* Every offset around the first three 64 KB borders, in a file that goes
 * on well past them: found where the whole text holds the name. */
TEST_F(FileMentionsTest, NameAcrossPieceBordersIsFound) {
  const size_t length = sizeof kName - 1;
  for (size_t border : {size_t{65536}, size_t{131072}, size_t{196608}}) {
    for (size_t at = border - 2 * length; at <= border + 2 * length; ++at) {
      std::string text(262144, 'x');
      text.replace(at, length, kName);
      write(text);
      EXPECT_TRUE(CollectionFileMentions(path_, kName)) << "name at " << at;
    }
  }
}

/* Near misses and edges, each checked against a search of the whole text. */
TEST_F(FileMentionsTest, EdgesAgreeWithTheWholeText) {
  const std::string name = kName;
  const std::string head = name.substr(0, name.size() - 1);
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"empty file", ""},
      {"shorter than the name", "capsule"},
      {"only the name", name},
      {"name at the very end of a long file", std::string(200000, 'x') + name},
      {"all but the last character at the end", std::string(200000, 'x') + head},
      {"all but the last character before each border",
       std::string(65536 - head.size(), 'x') + head + "y" + std::string(65536, 'x') + head + "y"},
      {"name cut by a border and broken after it", std::string(65530, 'x') + head + "X" + std::string(70000, 'x')},
      {"no mention", std::string(300000, 'x')},
  };
  for (const Case& c : cases) {
    write(c.text);
    EXPECT_EQ(CollectionFileMentions(path_, kName), c.text.find(name) != std::string::npos) << c.what;
  }
}

TEST_F(FileMentionsTest, MissingFileMentionsNothing) {
  fs::remove(path_);
  EXPECT_FALSE(CollectionFileMentions(path_, kName));
}

}  // namespace

}  // namespace collections_file_mentions_test
