/*
 * Appends from other sources on real bodies, end to end: into a memo, each
 * real Body of the fixtures (stored with qxdb on notes of their own) is
 * appended as an item, the second text run of one of them as another
 * chunk's target, and the body of a form whose $Body is the real form
 * body. Saved and loaded again, the body walks whole, every paragraph
 * reference names a definition before it, qxconvert renders HTML that tidy
 * accepts, and the words are the sources' words in order.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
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
#include "support/fixture_files.h"
#include "support/note_items.h"
#include "support/test_env.h"

namespace tools_append_round_trip_test {

namespace {

namespace fs = std::filesystem;

constexpr const char* kInserted = "Inserted words ";
constexpr const char* kReplacement = "QXREPLACED";

using qxtest::Outcome;

/* Runs a program with its arguments; its standard output is kept. */
Outcome run(const std::string& program, const std::vector<std::string>& args) {
  // Runs of this test go through a directory of their own below the data directory, apart from the
  // one that the building test names.
  return qxtest::runProgram(fs::path(qxtest::dataDir()) / "append-runs", program, args);
}

/* The texts of the CDTEXT records of canonical rich text, in order. */
std::vector<std::string> runTexts(const std::vector<std::string>& values) {
  // Walks each value from its first byte, so a record is expected to begin at the start of a value
  // and not to run over into the next one.
  std::vector<std::string> out;
  for (const std::string& v : values) {
    size_t at = 0;
    while (at < v.size()) {
      WORD signature = 0;
      DWORD length = 0;
      BYTE kind = 0;
      // A header that cannot be read ends the walk of this value, and the next value is still
      // read. Nothing is reported here: damage shows up as missing words, and the stored body is
      // also checked through its dump in the test.
      if (!qxp::cdReadCanonicalHeader(v.data() + at, (DWORD)(v.size() - at), &signature, &length, &kind)) break;
      // The length counts 8 bytes of header and font before the characters: a run "abc" has length
      // 11 and gives 3 characters. Without the size check a shorter record would make the
      // subtraction wrap around.
      if (signature == SIG_CDTEXT && length >= CDTEXT_SIZE) out.emplace_back(v.data() + at + CDTEXT_SIZE, length - 8);
      // Records start on even offsets, but the padding byte is not part of the length: a record of
      // length 11 moves the walk on by 12, one of length 12 also by 12.
      at += length + (length & 1);
    }
  }
  return out;
}

/* Words of the runs (a run's edge ends a word), in order. */
std::vector<std::string> words(const std::vector<std::string>& runs) {
  // The result depends on where runs end: "Inser" and "ted" in two runs are two words here. An
  // append that split a run inside a word, or joined two runs there, would therefore show as a
  // difference.
  std::vector<std::string> out;
  for (const std::string& run : runs) {
    std::string word;
    // The added space closes the last word of the run, so no second flush is needed after the
    // loop.
    for (char c : run + " ") {
      // The cast matters for bytes above 0x7F, which may be negative as char and are then outside
      // what isspace accepts. A zero byte separates words too.
      if (isspace((unsigned char)c) || c == '\0') {
        // Several separators in a row leave the word empty, and no empty word is recorded.
        if (!word.empty()) out.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
  }
  return out;
}


// Stores a note with qxdb from a description and returns the id it prints in hexadecimal. The
// checks are EXPECT because gtest's ASSERT needs a function returning void, so after a failure the
// caller still gets a value, 0 if the output does not start with a hexadecimal number. The name
// becomes a file name.
NOTEID put(const std::string& path, const std::string& name, const std::string& description) {
  const fs::path file = fs::path(qxtest::dataDir()) / (name + ".desc");
  // The unnamed stream is destroyed at the end of the statement, so the description is written out
  // before qxdb reads it.
  std::ofstream(file) << description;
  const Outcome out = run(QXDB_PROGRAM, {"put", path, file.string()});
  EXPECT_EQ(0, out.code) << out.out;
  return (NOTEID)strtoul(out.out.c_str(), nullptr, 16);
}

std::string fixtureFile(const char* name) { return std::string(QX_FIXTURES_DIR) + "/cd/" + name; }

/* The ids of paragraph references of the item's loaded records that no
 * definition before them names ({0xFFFF} when nothing loads). */
std::vector<WORD> referencesWithoutDefinition(OmbryRTItem* item) {
  // One pass in record order is enough: a definition counts from its own place on, so a reference
  // standing before its definition is reported. An id used several times without one is listed
  // each time.
  std::vector<WORD> missing, defined;
  bodycontext_info* loaded = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, 0, nullptr);
  // Callers test for an empty result, so a body that does not load has to give something that is
  // not empty.
  if (loaded == nullptr) return {0xFFFF};
  for (record_storage* n = GetNextCDRecord(loaded, nullptr); n != nullptr; n = GetNextCDRecord(loaded, n)) {
    if (n->signature == SIG_CDPABDEFINITION) defined.push_back(qxp::getU16(n->data, CDPABDEFINITION_PABID));
    if (n->signature == SIG_CDPABREFERENCE) {
      const WORD id = qxp::getU16(n->data, CDPABREFERENCE_PABID);
      if (std::find(defined.begin(), defined.end(), id) == defined.end()) missing.push_back(id);
    }
  }
  // The cleanup still works on the context, so it comes before the block itself is given back.
  CleanupBodyContext(item->session, loaded);
  OmbryDeallocatePtr(item->session, loaded);
  return missing;
}

// The expected words are gathered beside the appends, in the same order, from the sources
// themselves. The comparison at the end then shows a lost, doubled or misplaced source as well as
// a changed word.
TEST(AppendRoundTrip, SourcesAppendedIntoAMemoStayWholeRenderAndKeepTheirWords) {
  const std::string path = "append-roundtrip.nsf";
  NSFDbDelete(path.c_str());
  ASSERT_EQ(0, run(QXDB_PROGRAM, {"create", path}).code);
  qxcdkit::RecordBuilder memoBody;
  qxcdkit::Pab pab;
  // The memo has a definition and a reference of its own, so the appended bodies meet paragraph
  // ids that are already in use.
  memoBody.paragraph().pabDefinition(pab).pabReference(1).text("Memo opening words");
  const fs::path memoFile = fs::path(qxtest::dataDir()) / "append-memo.cd";
  {
    // The inner block closes the stream, so all bytes are in the file before qxdb opens it.
    std::ofstream out(memoFile, std::ios::binary);
    out.write(reinterpret_cast<const char*>(memoBody.bytes().data()), (std::streamsize)memoBody.bytes().size());
  }
  const NOTEID memo = put(path, "memo", "Form text Memo\nSubject text Appends\nBody richtext-file " +
                                            memoFile.string() + "\n");
  const char* fixtures[] = {"AboutDocument.Body.cd", "Main.page.Body.cd", "Profile.form.Body.cd"};
  std::vector<NOTEID> sources;
  for (const char* f : fixtures)
    sources.push_back(put(path, f, std::string("Subject text Source\nBody richtext-file ") + fixtureFile(f) + "\n"));
  // The id of the form is not kept, as AppendFormBody is later given just the name Profile.
  put(path, "form", "class form\n$TITLE text Profile\n$Body richtext-file " + fixtureFile("Profile.form.Body.cd") +
                        "\n");
  ASSERT_NE(0u, memo);

  std::vector<std::string> expected;
  {
    // The items work with this session, so it has to outlive them: the sources end with their
    // blocks, and the memo's item is deleted before this block ends.
    LSXLsiSession session;
    session.StartSession();
    auto* item = new OmbryRTItem(&session);
    ASSERT_EQ(NOERROR, item->Connect("", path.c_str(), memo, "Body", 0, nullptr));
    // Read before the first append, so these are the memo's own words, which have to stay in
    // front.
    expected = words(runTexts(qxtest::ItemValueBytes(item->note, "Body")));
    OmbryRTChunk* everything = item->DefineChunk("Everything");
    ASSERT_NE(nullptr, everything);
    for (NOTEID id : sources) {
      OmbryRTItem source(&session);
      ASSERT_EQ(NOERROR, source.Connect("", path.c_str(), id, "Body", 0, nullptr));
      // The source's words are taken from its stored item before it is appended, independently of
      // what the append does.
      const std::vector<std::string> w = words(runTexts(qxtest::ItemValueBytes(source.note, "Body")));
      expected.insert(expected.end(), w.begin(), w.end());
      EXPECT_EQ(NOERROR, everything->AppendRTItem(&source));
    }
    {
      // The words of the other chunk's target, as that chunk reads them.
      OmbryRTItem source(&session);
      ASSERT_EQ(NOERROR, source.Connect("", path.c_str(), sources[0], "Body", 0, nullptr));
      OmbryRTChunk* second = source.DefineChunk("Text 2");
      ASSERT_NE(nullptr, second);
      // The call below leaves the chunk's text in the session's scratch buffer. Emptying it first,
      // both text and length, keeps text from earlier calls out of the expected words.
      session.scratch_text[0] = '\0';
      session.scratch_text_length = 0;
      second->AlterRichText(9, 2332, 1, 0, 0, const_cast<char*>(" "), nullptr, nullptr, nullptr);
      const std::vector<std::string> w = words({std::string(session.scratch_text, session.scratch_text_length)});
      // This text run was already appended once as part of the whole body of sources[0], so its
      // words are expected a second time here.
      expected.insert(expected.end(), w.begin(), w.end());
    }
    EXPECT_EQ(NOERROR, everything->AppendRTChunk("", path.c_str(), sources[0], "Body", "Text 2", 0));
    {
      // The same fixture was stored as the form's $Body and as the body of the last source, so its
      // words are expected twice, the second time at the very end.
      const std::vector<unsigned char> form = qxtest::readFixture("cd/Profile.form.Body.cd");
      const std::vector<std::string> fw =
          words(runTexts({std::string(reinterpret_cast<const char*>(form.data()), form.size())}));
      expected.insert(expected.end(), fw.begin(), fw.end());
    }
    EXPECT_EQ(NOERROR, everything->AppendFormBody("Profile"));
    // Checked on the open note before saving and again after loading, which tells a fault of the
    // appends from one of storing.
    EXPECT_TRUE(referencesWithoutDefinition(item).empty());
    EXPECT_EQ(NOERROR, NSFNoteUpdate(item->note, 0));
    delete item;
  }

  NOTEHANDLE note = NULLHANDLE;
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen(path.c_str(), &db));
  ASSERT_EQ(NOERROR, NSFNoteOpen(db, memo, 0, &note));
  const std::vector<std::string> values = qxtest::ItemValueBytes(note, "Body");
  // Without this check a body with no items would pass the loop below untested.
  ASSERT_FALSE(values.empty());
  for (const std::string& v : values) {
    const std::string dump = qxcdkit::dumpRecords(reinterpret_cast<const BYTE*>(v.data()), v.size());
    EXPECT_EQ(std::string::npos, dump.find("damaged")) << dump;
  }
  {
    LSXLsiSession session;
    session.StartSession();
    auto* item = new OmbryRTItem(&session);
    // This item is put together by hand around the note opened above, instead of through Connect,
    // so that the saved note is what gets loaded.
    item->note = note;
    item->database = db;
    item->item_name = new char[5];
    strcpy(item->item_name, "Body");
    EXPECT_TRUE(referencesWithoutDefinition(item).empty()) << "every reference names a definition before it";
    // The note is taken back before the delete because the test closes it itself further down.
    item->note = NULLHANDLE;
    delete item;
  }
  const std::vector<std::string> got = words(runTexts(values));
  // Counts the words that agree from the start, so that a failure can name the first one that
  // differs instead of just printing two long lists.
  size_t same = 0;
  while (same < expected.size() && same < got.size() && expected[same] == got[same]) ++same;
  EXPECT_EQ(expected.size(), same) << "first difference at word " << same << " of " << expected.size() << ": expected '"
                                   << (same < expected.size() ? expected[same] : "") << "', got '"
                                   << (same < got.size() ? got[same] : "") << "'";
  // Catches extra words at the end: with 100 expected and 103 found, the count above reaches 100
  // and passes, and this comparison fails.
  EXPECT_EQ(expected, got);
  NSFNoteClose(note);
  NSFDbClose(db);

  char idText[16];
  snprintf(idText, sizeof idText, "%lX", (unsigned long)memo);
  const Outcome html = run(QXCONVERT_PROGRAM, {"html", path, idText});
  ASSERT_EQ(0, html.code);
  const fs::path file = fs::path(qxtest::dataDir()) / "append-roundtrip.htm";
  std::ofstream(file, std::ios::binary) << html.out;
  const Outcome tidy = run("tidy", {"-e", "-q", file.string()});
  // Exit code 1 means that tidy had warnings, which are accepted; errors give 2.
  EXPECT_TRUE(tidy.code == 0 || tidy.code == 1) << "tidy exit " << tidy.code;
}

}  // namespace

}  // namespace tools_append_round_trip_test
