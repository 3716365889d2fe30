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
#include "engine/rtitem/scanners.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osmem.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/md5.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"
#include "support/command_run.h"
#include "support/fixture_files.h"
#include "support/note_items.h"
#include "support/test_env.h"

namespace tools_chunk_edits_round_trip_test {

namespace {

namespace fs = std::filesystem;

// Stores fixture bodies in databases with the qxdb program, edits them in this process through an
// OmbryRTItem and its chunks, and compares the result with an expectation worked out here without
// the chunk API. Item values are cut into records by records(), and the texts, words and field
// names compared are taken from those. Edits stay in the open note until NSFNoteUpdate, so a test
// saves before qxconvert, a program of its own, renders the database. An item is deleted before
// the session it was made on goes away. The first test does these steps by hand because it also
// loads the note again; the later ones use OpenBody.
constexpr const char* kInserted = "Inserted words ";
// One word without spaces, so that a replacement never changes how many words a run has.
constexpr const char* kReplacement = "QXREPLACED";

using qxtest::Outcome;

/* Runs a program with its arguments; its standard output is kept. */
Outcome run(const std::string& program, const std::vector<std::string>& args) {
  return qxtest::runProgram(fs::path(qxtest::dataDir()) / "roundtrip-runs", program, args);
}

/* One canonical record of a stored value. */
struct Record {
  WORD signature;
  // The record from its header on, without the pad byte after an odd length, so an offset into it
  // is an offset from the record's start.
  std::string bytes;
};

std::vector<Record> records(const std::vector<std::string>& values) {
  std::vector<Record> out;
  for (const std::string& v : values) {
    // Each value is walked from its own start: a record does not continue from one value into the
    // next.
    size_t at = 0;
    while (at < v.size()) {
      WORD signature = 0;
      DWORD length = 0;
      BYTE kind = 0;
      // An unreadable header drops the rest of this value without a word, and the walk goes on
      // with the next value. The tests that save therefore look for "damaged" in the dump as well.
      if (!qxp::cdReadCanonicalHeader(v.data() + at, (DWORD)(v.size() - at), &signature, &length, &kind)) break;
      out.push_back({signature, v.substr(at, length)});
      // Records start at even offsets: a length of 7 moves on by 8, a length of 8 by 8. If the
      // last record is odd and has no pad byte, the offset passes the end and the loop stops.
      at += length + (length & 1);
    }
  }
  return out;
}

/* The texts of the CDTEXT records of canonical rich text, in order. */
std::vector<std::string> runTexts(const std::vector<std::string>& values) {
  // A run of exactly CDTEXT_SIZE bytes gives an empty string, so the list has one entry per run.
  // textsOf() below leaves the empty ones out.
  std::vector<std::string> out;
  for (const Record& r : records(values))
    if (r.signature == SIG_CDTEXT && r.bytes.size() >= CDTEXT_SIZE) out.push_back(r.bytes.substr(CDTEXT_SIZE));
  return out;
}

/* Words of the runs (a run's edge ends a word), as a sorted list. */
std::vector<std::string> words(const std::vector<std::string>& runs) {
  std::vector<std::string> out;
  for (const std::string& run : runs) {
    std::string word;
    // The added space closes the last word of the run, which would otherwise be lost.
    for (char c : run + " ") {
      if (isspace((unsigned char)c) || c == '\0') {
        if (!word.empty()) out.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
  }
  // Sorting makes the comparison independent of where a word stands, while repeated words still
  // count. The main test relies on it: it appends the inserted words to its expectation although
  // they go in at the front.
  std::sort(out.begin(), out.end());
  return out;
}

// The cast keeps bytes above 0x7F from reaching isalpha as negative numbers, for which it is
// undefined.
bool letter(char c) { return isalpha((unsigned char)c) != 0; }

/* The run with every whole-word occurrence of the word (no letter before
 * or after it) replaced. */
std::string replaced(const std::string& run, const std::string& word, const std::string& by) {
  // With the word "link", the run "links link" is first hit at 0, refused because an "s" follows,
  // and hit again at 6. The result is "links " and the replacement.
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
    // The search goes on behind the occurrence in the source run, so the replacement text itself
    // is never searched.
    at = found + word.size();
  }
  return out + run.substr(at);
}

/* A word of letters only, at least five long, that stands alone somewhere. */
std::string wordToReplace(const std::vector<std::string>& runs) {
  // The words come sorted, so the choice is the same on every run of the test: the first fitting
  // word in byte order, capitals before small letters. An empty string means that none fits, and
  // the caller has to check for it.
  for (const std::string& w : words(runs)) {
    if (w.size() < 5 || !std::all_of(w.begin(), w.end(), letter)) continue;
    return w;
  }
  return std::string();
}

std::vector<std::string> minus(std::vector<std::string> all, const std::vector<std::string>& gone) {
  for (const std::string& g : gone) {
    // Takes out one occurrence for each entry of gone: a, a, b minus a leaves a, b. An entry that
    // is not found is passed over, and the order of the rest stays sorted.
    auto at = std::find(all.begin(), all.end(), g);
    if (at != all.end()) all.erase(at);
  }
  return all;
}

/* The fixture body stored with qxdb as the Body of a new note in a new
 * database at path: the note's id (0 on failure). */
NOTEID storeFixture(const std::string& fixture, const std::string& path) {
  // Clears away a database that an earlier run may have left under the same name.
  NSFDbDelete(path.c_str());
  if (run(QXDB_PROGRAM, {"create", path}).code != 0) return 0;
  const fs::path description = fs::path(qxtest::dataDir()) / (fixture + ".desc");
  // The stream is a temporary, closed at the end of this statement, so the description is complete
  // on disk before qxdb reads it.
  std::ofstream(description) << "Subject text Round trip\nBody richtext-file " << QX_FIXTURES_DIR << "/cd/" << fixture
                             << "\n";
  const Outcome put = run(QXDB_PROGRAM, {"put", path, description.string()});
  if (put.code != 0) return 0;
  // The id is read as hexadecimal from the start of qxdb's output; strtoul stops at the first
  // character that is no digit.
  return (NOTEID)strtoul(put.out.c_str(), nullptr, 16);
}

/* The note rendered by qxconvert into HTML, which tidy must accept. */
std::string renderedAndTidy(const std::string& path, NOTEID id, const std::string& name,
                            const std::string& properties = "") {
  char idText[16];
  snprintf(idText, sizeof idText, "%lX", (unsigned long)id);
  std::vector<std::string> args{"html", path, idText};
  // The properties come after the item's name on the command line, so "Body" has to be given with
  // them.
  if (!properties.empty()) args.insert(args.end(), {"Body", properties});
  const Outcome html = run(QXCONVERT_PROGRAM, args);
  // A function that returns a value cannot use ASSERT, so a failure is recorded and the output is
  // returned all the same.
  EXPECT_EQ(0, html.code);
  const fs::path file = fs::path(qxtest::dataDir()) / (name + ".htm");
  std::ofstream(file, std::ios::binary) << html.out;
  const Outcome tidy = run("tidy", {"-e", "-q", file.string()});
  // tidy exits with 1 for warnings and 2 for errors; warnings are let through.
  EXPECT_TRUE(tidy.code == 0 || tidy.code == 1) << "tidy exit " << tidy.code;
  return html.out;
}

class ChunkEditsRoundTripTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ChunkEditsRoundTripTest, EditedBodiesStayWholeRenderAndHoldTheExpectedWords) {
  const std::string fixture = GetParam();
  const std::string path = std::string("roundtrip-") + fixture + ".nsf";
  const NOTEID id = storeFixture(fixture, path);
  ASSERT_NE(0u, id);

  // Declared outside the block because the expectation is built while the item is open and
  // compared after the note has been loaded again.
  std::vector<std::string> expected;
  std::string word;
  {
    LSXLsiSession session;
    session.StartSession();
    auto* item = new OmbryRTItem(&session);
    ASSERT_EQ(NOERROR, item->Connect("", path.c_str(), id, "Body", 0, nullptr));
    ASSERT_TRUE(item->IsConnected);
    const std::vector<std::string> before = runTexts(qxtest::ItemValueBytes(item->note, "Body"));
    word = wordToReplace(before);
    ASSERT_FALSE(word.empty());
    std::vector<std::string> edited;
    // The expectation comes from replaced(), not from the chunk, so the two ways of replacing
    // check each other.
    for (const std::string& r : before) edited.push_back(replaced(r, word, kReplacement));
    edited.push_back(kInserted);

    OmbryRTChunk* first = item->DefineChunk("Text 1");
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(NOERROR, first->InsertText(kInserted, (WORD)strlen(kInserted), nullptr));
    OmbryRTChunk* everything = item->DefineChunk("Everything");
    // Both settings must be made before the replacement: replaced() respects case and skips hits
    // inside longer words, and the chunk has to match the same places.
    everything->CaseSensitive = 1;
    everything->SearchWordBoundaries = 1;
    EXPECT_EQ(NOERROR, everything->ReplaceTextQuick(word.c_str(), (WORD)word.size(), kReplacement,
                                                     (WORD)strlen(kReplacement), "TEXT"));
    EXPECT_EQ(NOERROR, everything->HighlightText(kReplacement, 0));

    // What the second run holds goes with it.
    OmbryRTChunk* second = item->DefineChunk("Text 2");
    // Emptied first, so that what is read below can only come from the next call.
    session.scratch_text[0] = '\0';
    session.scratch_text_length = 0;
    // Leaves the text of the second run in the session's scratch buffer. It has to be called
    // before Remove, after which that text is gone.
    second->AlterRichText(9, 2332, 1, 0, 0, const_cast<char*>(" "), nullptr, nullptr, nullptr);
    const std::string removed(session.scratch_text, session.scratch_text_length);
    EXPECT_EQ(NOERROR, second->Remove());
    // The removed text was read after the replacement, so it holds the new word wherever edited
    // does, and the subtraction finds it.
    expected = minus(words(edited), words({removed}));
    EXPECT_EQ(NOERROR, NSFNoteUpdate(item->note, 0));
    delete item;
  }

  // Loaded again: the chain loader reads it whole, every byte framed.
  NOTEHANDLE note = NULLHANDLE;
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen(path.c_str(), &db));
  // Opened afresh by path and id, so what follows sees the stored note and not the one that was
  // edited.
  ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &note));
  const std::vector<std::string> values = qxtest::ItemValueBytes(note, "Body");
  ASSERT_FALSE(values.empty());
  for (const std::string& v : values) {
    const std::string dump = qxcdkit::dumpRecords(reinterpret_cast<const BYTE*>(v.data()), v.size());
    EXPECT_EQ(std::string::npos, dump.find("damaged")) << dump;
  }
  {
    LSXLsiSession session;
    session.StartSession();
    auto* item = new OmbryRTItem(&session);
    // The item is filled in by hand instead of through Connect, so the loader works on the handles
    // this test opened and closes itself.
    item->note = note;
    item->database = db;
    item->item_name = new char[5];
    strcpy(item->item_name, "Body");
    bodycontext_info* loaded = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, 0, nullptr);
    ASSERT_NE(nullptr, loaded);
    size_t records = 0;
    // Null asks for the first record, and null comes back after the last.
    for (record_storage* n = GetNextCDRecord(loaded, nullptr); n != nullptr; n = GetNextCDRecord(loaded, n)) ++records;
    EXPECT_GT(records, 10u);
    // The contents of the context go first, then the block that holds them.
    CleanupBodyContext(&session, loaded);
    OmbryDeallocatePtr(&session, loaded);
    // The note is still closed by the test further down, so the item gives up the handle before it
    // is deleted.
    item->note = NULLHANDLE;
    delete item;
  }
  const std::vector<std::string> after = words(runTexts(values));
  EXPECT_EQ(expected, after);
  // Needed beside the comparison above: had the inserted run been the one removed, its words would
  // be missing from both lists and they would still be equal.
  EXPECT_NE(after.end(), std::find(after.begin(), after.end(), "Inserted"));
  NSFNoteClose(note);
  NSFDbClose(db);

  // Rendered, the document passes tidy without errors.
  EXPECT_NE(std::string::npos, renderedAndTidy(path, id, fixture).find("Inserted"));
}

INSTANTIATE_TEST_SUITE_P(RealBodies, ChunkEditsRoundTripTest,
                         ::testing::Values("AboutDocument.Body.cd", "Main.page.Body.cd", "Profile.form.Body.cd"),
                         [](const auto& info) {
                           // Test names may not hold dots, so the part before the first one is
                           // used: "Main.page.Body.cd" becomes "Main". These parts must differ
                           // among the fixtures.
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

/* ---- Removals, replacement in records and content facts on real bodies ---- */

std::vector<WORD> signatures(const std::vector<Record>& all) {
  std::vector<WORD> out;
  for (const Record& r : all) out.push_back(r.signature);
  return out;
}

/* The name of a canonical CDFIELD (after its three formulas). */
std::string fieldName(const Record& r) {
  // Reads two bytes, low byte first. The casts to BYTE keep a byte above 0x7F from being extended
  // as a negative number.
  auto word = [&](size_t at) { return (size_t)(BYTE)r.bytes[at] | (size_t)(BYTE)r.bytes[at + 1] << 8; };
  // The formulas start at offset 36 and the name follows them: with formula lengths 10, 0 and 6 it
  // starts at 52. The word at 30 is the name's own length. Callers check for SIG_CDFIELD first,
  // since in another record these offsets mean nothing.
  const size_t at = 36 + word(22) + word(24) + word(28);
  return r.bytes.substr(at, word(30));
}

std::vector<std::string> fieldNames(const std::vector<Record>& all) {
  std::vector<std::string> out;
  for (const Record& r : all)
    if (r.signature == SIG_CDFIELD) out.push_back(fieldName(r));
  return out;
}

/* The texts of the runs that hold text, in order. */
std::vector<std::string> textsOf(const std::vector<Record>& all) {
  std::vector<std::string> out;
  for (const Record& r : all)
    if (r.signature == SIG_CDTEXT && r.bytes.size() > CDTEXT_SIZE) out.push_back(r.bytes.substr(CDTEXT_SIZE));
  return out;
}

bool isHotspotBegin(WORD s) { return s == 0xFF74 || s == 0xFF7E || s == 0xFFA9 || s == 0xFFAD; }

/* A fixture body stored in a database of its own and opened as an item. */
struct OpenBody {
  // The tag goes into the database's name and keeps tests apart. Cases that share a tag use one
  // name after another, as storeFixture deletes the old database first.
  OpenBody(const std::string& fixture, const std::string& tag) : path("content-" + tag + ".nsf") {
    id = storeFixture(fixture, path);
    session.StartSession();
    item = new OmbryRTItem(&session);
    // Without a stored note the item stays unconnected, and the ASSERT on IsConnected that opens
    // each test ends it there.
    if (id != 0) item->Connect("", path.c_str(), id, "Body", 0, nullptr);
  }
  // Runs before the members are destroyed, so the session is still there while the item goes.
  ~OpenBody() { delete item; }
  // A copy would delete the same item a second time.
  OpenBody(const OpenBody&) = delete;
  OpenBody& operator=(const OpenBody&) = delete;

  std::vector<Record> stored() const { return records(qxtest::ItemValueBytes(item->note, "Body")); }
  /* Saves the note; its records as stored, each framed whole. */
  std::vector<Record> save() {
    EXPECT_EQ(NOERROR, NSFNoteUpdate(item->note, 0));
    for (const std::string& v : qxtest::ItemValueBytes(item->note, "Body")) {
      const std::string dump = qxcdkit::dumpRecords(reinterpret_cast<const BYTE*>(v.data()), v.size());
      EXPECT_EQ(std::string::npos, dump.find("damaged")) << dump;
    }
    return stored();
  }
  std::string allText() const {
    char* buffer = nullptr;
    DWORD length = 0;
    EXPECT_EQ(NOERROR, RetrieveAllText(item->note, "Body", &buffer, &length, 1, 0, 1, 0));
    // The text is copied before the buffer, which is the caller's to free, is released. A null
    // buffer gives an empty string.
    std::string out = buffer != nullptr ? buffer : "";
    delete[] buffer;
    return out;
  }

  std::string path;
  NOTEID id = 0;
  LSXLsiSession session;
  OmbryRTItem* item = nullptr;
};

TEST(ContentEditsOnRealBodies, RemoveFieldsTakesTheNamedFieldsAndKeepsTheText) {
  OpenBody body("Profile.form.Body.cd", "fields");
  ASSERT_TRUE(body.item->IsConnected);
  const std::vector<Record> before = body.stored();
  ASSERT_EQ((std::vector<std::string>{"LTPAConfig", "Domain", "SameSite", "ResourceURL"}), fieldNames(before));

  // The Domain construct, from its CDBEGIN to its CDEND, and nothing else.
  size_t field = 0;
  // The signature is tested first because fieldName() reads offsets of a CDFIELD. The ASSERT above
  // has shown that Domain is there, so the search ends on a record and the two loops below start
  // from it.
  while (field < before.size() && !(before[field].signature == SIG_CDFIELD && fieldName(before[field]) == "Domain"))
    ++field;
  size_t first = field, last = field;
  while (first > 0 && before[first].signature != SIG_CDBEGIN) --first;
  while (last + 1 < before.size() && before[last].signature != SIG_CDEND) ++last;

  EXPECT_EQ(NOERROR, body.item->DefineChunk("Everything")->RemoveFields("Dom*", 0));
  std::vector<Record> after = body.save();
  EXPECT_EQ((std::vector<std::string>{"LTPAConfig", "SameSite", "ResourceURL"}), fieldNames(after));
  // Signatures as hex text make a failed comparison readable. Four digits, the space and the
  // closing zero fit into the eight bytes.
  auto hex = [](const std::vector<WORD>& v) {
    std::string out;
    char word[8];
    for (WORD w : v) snprintf(word, sizeof word, "%X ", w), out += word;
    return out;
  };
  // The writer writes one empty run where two meet.
  auto withoutEmptyRuns = [](std::vector<Record> all) {
    std::erase_if(all, [](const Record& r) { return r.signature == SIG_CDTEXT && r.bytes.size() == CDTEXT_SIZE; });
    return signatures(all);
  };
  std::vector<Record> kept = before;
  // The end of an erased range is not part of it, hence the 1 added to keep the CDEND in what
  // goes.
  kept.erase(kept.begin() + (long)first, kept.begin() + (long)last + 1);
  EXPECT_EQ(hex(withoutEmptyRuns(kept)), hex(withoutEmptyRuns(after)));
  EXPECT_EQ(textsOf(before), textsOf(after));

  // A null pattern takes every field that is left.
  EXPECT_EQ(NOERROR, body.item->DefineChunk("Everything")->RemoveFields(nullptr, 0));
  after = body.save();
  EXPECT_TRUE(fieldNames(after).empty());
  EXPECT_EQ(textsOf(before), textsOf(after));
  const std::string html = renderedAndTidy(body.path, body.id, "fields-removed");
  for (const char* name : {"LTPAConfig", "ResourceURL"}) EXPECT_EQ(std::string::npos, html.find(name)) << name;
}

TEST(ContentEditsOnRealBodies, RemoveLinksLeavesNoLinkAndTheSameText) {
  OpenBody body("AboutDocument.Body.cd", "links");
  ASSERT_TRUE(body.item->IsConnected);
  const std::string text = body.allText();
  EXPECT_NE(std::string::npos, text.find("https://pris.to"));
  EXPECT_EQ(NOERROR, body.item->DefineChunk("Everything")->RemoveLinks(0));
  for (const Record& r : body.save()) {
    EXPECT_FALSE(isHotspotBegin(r.signature)) << std::hex << r.signature;
    EXPECT_NE(SIG_CDRESOURCE, r.signature);
  }
  EXPECT_EQ(text, body.allText());
  // The renderer's own links of URL text are turned off: any link left is
  // one of the body's.
  const std::string html = renderedAndTidy(body.path, body.id, "links-removed", "MakeURLHotspots=No");
  const size_t href = html.find("href");
  // On failure, shows up to 300 characters before the link and 600 in all, starting at 0 if the
  // link is nearer to the start than that.
  EXPECT_EQ(std::string::npos, href) << html.substr(href > 300 ? href - 300 : 0, 600);
}

TEST(ContentEditsOnRealBodies, AURLScopeReplacementChangesLinksAndNoTextRun) {
  OpenBody body("Main.page.Body.cd", "urls");
  ASSERT_TRUE(body.item->IsConnected);
  auto linkRecords = [](const std::vector<Record>& all, const char* scheme) {
    int n = 0;
    for (const Record& r : all)
      if ((r.signature == SIG_CDV4HOTSPOTBEGIN || r.signature == SIG_CDRESOURCE) &&
          r.bytes.find(scheme) != std::string::npos)
        ++n;
    return n;
  };
  const std::vector<Record> before = body.stored();
  EXPECT_EQ(4, linkRecords(before, "https://"));
  const std::vector<std::string> texts = runTexts(qxtest::ItemValueBytes(body.item->note, "Body"));
  // The new text is one byte shorter than the old, so each changed record changes its length too;
  // save() then checks that the records are still framed whole.
  EXPECT_EQ(NOERROR, body.item->DefineChunk("Everything")->ReplaceTextQuick("https:", 6, "http:", 5, "URL"));
  const std::vector<Record> after = body.save();
  EXPECT_EQ(0, linkRecords(after, "https://"));
  EXPECT_EQ(4, linkRecords(after, "http://"));
  EXPECT_EQ(texts, runTexts(qxtest::ItemValueBytes(body.item->note, "Body")));
  renderedAndTidy(body.path, body.id, "urls-replaced");
}

class ContentFactsOnRealBodies : public ::testing::TestWithParam<const char*> {};

TEST_P(ContentFactsOnRealBodies, WordsBytesAndTextDigestAreThoseOfTheRuns) {
  OpenBody body(GetParam(), "facts");
  ASSERT_TRUE(body.item->IsConnected);
  DWORD words = 0, bytes = 0;
  std::string joined;
  for (const std::string& run : runTexts(qxtest::ItemValueBytes(body.item->note, "Body"))) {
    // Starts anew for each run, so a word split over two runs counts twice.
    bool inWord = false;
    for (char c : run) {
      // A word here is a stretch of ASCII letters and digits, unlike in words(): "it's 5" counts
      // as three. isascii comes first and keeps other bytes away from isalnum.
      const bool part = isascii((unsigned char)c) && isalnum((unsigned char)c);
      if (part && !inWord) ++words;
      inWord = part;
    }
    bytes += (DWORD)run.size();
    // The runs are joined with nothing between them, and the digest is taken over that one string.
    joined += run;
  }
  // Room for 32 hex digits and the closing zero.
  char digest[33] = "";
  MD5HashFromBuffer(joined.data(), (unsigned)joined.size(), digest);
  OmbryRTChunk* everything = body.item->DefineChunk("Everything");
  EXPECT_EQ(words, everything->GetRichTextStat(3));
  EXPECT_EQ(bytes, everything->GetRichTextStat(1));
  // No buffer is passed; the digest is read from the session's message1.
  EXPECT_EQ(NOERROR, everything->GetTextMD5(nullptr));
  EXPECT_STREQ(digest, body.session.message1);
}

INSTANTIATE_TEST_SUITE_P(RealBodies, ContentFactsOnRealBodies,
                         ::testing::Values("AboutDocument.Body.cd", "Main.page.Body.cd", "Profile.form.Body.cd"),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace

}  // namespace tools_chunk_edits_round_trip_test
