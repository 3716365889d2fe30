/*
 * The chunk edits on real bodies, end to end: each real Body of the
 * fixtures is stored with qxdb, edited through the chunk API (text inserted
 * before the first run, a word replaced, a text highlighted, the second run
 * removed), saved, loaded again with the chain loader, dumped with every
 * byte framed, rendered with qxconvert into HTML that tidy accepts, and its
 * words are the old ones with the edits.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "platform/cdrecords.h"
#include "platform/nsf.h"
#include "platform/osmem.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"
#include "support/fixture_files.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kInserted = "Inserted words ";
constexpr const char* kReplacement = "QXREPLACED";

struct Outcome {
  int code = -1;
  std::string out;
};

/* Runs a program with its arguments; its standard output is kept. */
Outcome run(const std::string& program, const std::vector<std::string>& args) {
  const fs::path dir = fs::path(qxtest::dataDir()) / "roundtrip-runs";
  fs::create_directories(dir);
  const fs::path out = dir / "stdout";
  Outcome result;
  pid_t pid = fork();
  if (pid == 0) {
    FILE* o = freopen(out.c_str(), "w", stdout);
    FILE* e = freopen((dir / "stderr").c_str(), "w", stderr);
    (void)o;
    (void)e;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.code = WEXITSTATUS(status);
  std::ifstream in(out, std::ios::binary);
  result.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return result;
}

/* The stored values of the note's Body, each without its type word. */
std::vector<std::string> bodyValues(NOTEHANDLE note) {
  std::vector<std::string> out;
  BLOCKID item{}, value{};
  DWORD length = 0;
  STATUS st = NSFItemInfo(note, "Body", 4, &item, nullptr, &value, &length);
  while (st == NOERROR) {
    const char* p = static_cast<const char*>(OSLockObject(value.pool)) + value.block;
    out.emplace_back(p + 2, length - 2);
    OSUnlockObject(value.pool);
    st = NSFItemInfoNext(note, item, "Body", 4, &item, nullptr, &value, &length);
  }
  return out;
}

/* The texts of the CDTEXT records of canonical rich text, in order. */
std::vector<std::string> runTexts(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& v : values) {
    size_t at = 0;
    while (at < v.size()) {
      WORD signature = 0;
      DWORD length = 0;
      BYTE kind = 0;
      if (!qxp::cdReadCanonicalHeader(v.data() + at, (DWORD)(v.size() - at), &signature, &length, &kind)) break;
      if (signature == SIG_CDTEXT && length >= CDTEXT_SIZE) out.emplace_back(v.data() + at + CDTEXT_SIZE, length - 8);
      at += length + (length & 1);
    }
  }
  return out;
}

/* Words of the runs (a run's edge ends a word), as a sorted list. */
std::vector<std::string> words(const std::vector<std::string>& runs) {
  std::vector<std::string> out;
  for (const std::string& run : runs) {
    std::string word;
    for (char c : run + " ") {
      if (isspace((unsigned char)c) || c == '\0') {
        if (!word.empty()) out.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool letter(char c) { return isalpha((unsigned char)c) != 0; }

/* The run with every whole-word occurrence of the word (no letter before
 * or after it) replaced. */
std::string replaced(const std::string& run, const std::string& word, const std::string& by) {
  std::string out;
  size_t at = 0;
  for (;;) {
    size_t found = run.find(word, at);
    while (found != std::string::npos &&
           ((found > 0 && letter(run[found - 1])) ||
            (found + word.size() < run.size() && letter(run[found + word.size()]))))
      found = run.find(word, found + 1);
    if (found == std::string::npos) break;
    out += run.substr(at, found - at) + by;
    at = found + word.size();
  }
  return out + run.substr(at);
}

/* A word of letters only, at least five long, that stands alone somewhere. */
std::string wordToReplace(const std::vector<std::string>& runs) {
  for (const std::string& w : words(runs)) {
    if (w.size() < 5 || !std::all_of(w.begin(), w.end(), letter)) continue;
    return w;
  }
  return std::string();
}

std::vector<std::string> minus(std::vector<std::string> all, const std::vector<std::string>& gone) {
  for (const std::string& g : gone) {
    auto at = std::find(all.begin(), all.end(), g);
    if (at != all.end()) all.erase(at);
  }
  return all;
}

class ChunkEditsRoundTripTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ChunkEditsRoundTripTest, EditedBodiesStayWholeRenderAndHoldTheExpectedWords) {
  const std::string fixture = GetParam();
  const std::string path = std::string("roundtrip-") + fixture + ".nsf";
  NSFDbDelete(path.c_str());
  ASSERT_EQ(0, run(QXDB_PROGRAM, {"create", path}).code);
  const fs::path description = fs::path(qxtest::dataDir()) / (fixture + ".desc");
  std::ofstream(description) << "Subject text Round trip\nBody richtext-file " << QX_FIXTURES_DIR << "/cd/" << fixture
                             << "\n";
  const Outcome put = run(QXDB_PROGRAM, {"put", path, description.string()});
  ASSERT_EQ(0, put.code);
  const NOTEID id = (NOTEID)strtoul(put.out.c_str(), nullptr, 16);
  ASSERT_NE(0u, id);

  std::vector<std::string> expected;
  std::string word;
  {
    LSXLsiSession session;
    session.StartSession();
    auto* item = new OmbryRTItem(&session);
    ASSERT_EQ(NOERROR, item->Connect("", path.c_str(), id, "Body", 0, nullptr));
    ASSERT_TRUE(item->IsConnected);
    const std::vector<std::string> before = runTexts(bodyValues(item->note));
    word = wordToReplace(before);
    ASSERT_FALSE(word.empty());
    std::vector<std::string> edited;
    for (const std::string& r : before) edited.push_back(replaced(r, word, kReplacement));
    edited.push_back(kInserted);

    OmbryRTChunk* first = item->DefineChunk("Text 1");
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(NOERROR, first->InsertText(kInserted, (WORD)strlen(kInserted), nullptr));
    OmbryRTChunk* everything = item->DefineChunk("Everything");
    everything->CaseSensitive = 1;
    everything->SearchWordBoundaries = 1;
    EXPECT_EQ(NOERROR, everything->ReplaceTextQuick(word.c_str(), (WORD)word.size(), kReplacement,
                                                     (WORD)strlen(kReplacement), "TEXT"));
    EXPECT_EQ(NOERROR, everything->HighlightText(kReplacement, 0));

    // What the second run holds goes with it.
    OmbryRTChunk* second = item->DefineChunk("Text 2");
    session.scratch_text[0] = '\0';
    session.scratch_text_length = 0;
    second->AlterRichText(9, 2332, 1, 0, 0, const_cast<char*>(" "), nullptr, nullptr, nullptr);
    const std::string removed(session.scratch_text, session.scratch_text_length);
    EXPECT_EQ(NOERROR, second->Remove());
    expected = minus(words(edited), words({removed}));
    EXPECT_EQ(NOERROR, NSFNoteUpdate(item->note, 0));
    delete item;
  }

  // Loaded again: the chain loader reads it whole, every byte framed.
  NOTEHANDLE note = NULLHANDLE;
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen(path.c_str(), &db));
  ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &note));
  const std::vector<std::string> values = bodyValues(note);
  ASSERT_FALSE(values.empty());
  for (const std::string& v : values) {
    const std::string dump = qxcdkit::dumpRecords(reinterpret_cast<const BYTE*>(v.data()), v.size());
    EXPECT_EQ(std::string::npos, dump.find("damaged")) << dump;
  }
  {
    LSXLsiSession session;
    session.StartSession();
    auto* item = new OmbryRTItem(&session);
    item->note = note;
    item->database = db;
    item->item_name = new char[5];
    strcpy(item->item_name, "Body");
    bodycontext_info* loaded = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, 0, nullptr);
    ASSERT_NE(nullptr, loaded);
    size_t records = 0;
    for (record_storage* n = GetNextCDRecord(loaded, nullptr); n != nullptr; n = GetNextCDRecord(loaded, n)) ++records;
    EXPECT_GT(records, 10u);
    CleanupBodyContext(&session, loaded);
    OmbryDeallocatePtr(&session, loaded);
    item->note = NULLHANDLE;
    delete item;
  }
  const std::vector<std::string> after = words(runTexts(values));
  EXPECT_EQ(expected, after);
  EXPECT_NE(after.end(), std::find(after.begin(), after.end(), "Inserted"));
  NSFNoteClose(note);
  NSFDbClose(db);

  // Rendered, the document passes tidy without errors.
  char idText[16];
  snprintf(idText, sizeof idText, "%lX", (unsigned long)id);
  const Outcome html = run(QXCONVERT_PROGRAM, {"html", path, idText});
  ASSERT_EQ(0, html.code);
  const fs::path file = fs::path(qxtest::dataDir()) / (fixture + ".htm");
  std::ofstream(file, std::ios::binary) << html.out;
  const Outcome tidy = run("tidy", {"-e", "-q", file.string()});
  EXPECT_TRUE(tidy.code == 0 || tidy.code == 1) << "tidy exit " << tidy.code;
  EXPECT_NE(std::string::npos, html.out.find("Inserted"));
}

INSTANTIATE_TEST_SUITE_P(RealBodies, ChunkEditsRoundTripTest,
                         ::testing::Values("AboutDocument.Body.cd", "Main.page.Body.cd", "Profile.form.Body.cd"),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
