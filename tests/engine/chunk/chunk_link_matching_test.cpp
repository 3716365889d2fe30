/*
 * Tests of the chunk's link and keyword matching: the mode table, the
 * argument and formula checks, the option readings, the harvest of the
 * keywords, the cache used once more within its hour, the pass loop
 * (driven by a stand-in for the record engine's link-matching action) and
 * that no exit leaves the call's resources behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/records/walk_fixture.h"
#include "engine/rtitem/link_matching.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/selection.h"
#include "platform/standin/bytes.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osmem.h"
#include "platform/standin/timedate.h"
#include "platform/standin/viewformat.h"
#include "qxplenimar/rtitem.h"
#include "support/test_env.h"

namespace chunk_chunk_link_matching_test {

namespace {

using qxcdkit::RecordBuilder;
using qxrecords::WalkFixture;

/* The stand-in for the record engine's action: counts the passes, keeps
 * the mode, the keywords of the cache as the pass sees them, marks a
 * change while changesLeft lasts and writes keywordResult. */
struct PassLog {
  // SetUp resets this with the rest of the struct. MatchOptionsReachTheCache borrows the field to
  // carry single_match out of its own pass function.
  int passes = 0;
  // Counts down by one for each pass that marks a change. With 2, passes one and two mark a change
  // and pass three does not, so the loop stops after three passes.
  int changesLeft = 0;
  WORD mode = 0;
  STATUS answer = NOERROR;
  std::string keywordResult;
  std::vector<std::string> keywords;
  std::vector<NOTEID> sources;
};
// Global because the pass hook is a plain function without a context argument. SetUp assigns a
// fresh PassLog, so counts do not run from one test into the next.
PassLog gPass;

// Copies the cache's keywords in harvest order and, when sources is given, appends the note each
// one came from. Without a cache it returns an empty vector and leaves sources as it was.
std::vector<std::string> cacheKeywords(LSXLsiSession* session, std::vector<NOTEID>* sources = nullptr) {
  std::vector<std::string> out;
  link_matching_info* cache = session->internal->link_cache;
  if (cache == nullptr) return out;
  for (DHANDLE list : cache->lists) {
    // The lists fill from the front, so the first NULLHANDLE ends the walk.
    if (list == NULLHANDLE) break;
    void* p = OSLockObject(list);
    const WORD n = ListGetNumEntries(p, FALSE);
    for (WORD i = 0; i < n; ++i) {
      char* text = nullptr;
      WORD length = 0;
      ListGetText(p, FALSE, i, &text, &length);
      // out.size() is read before the keyword is added, so it is the keyword's running index over
      // the lists together. If the first list holds 3 keywords, the first keyword of the second
      // list takes note_ids[3].
      if (sources != nullptr) sources->push_back(cache->note_ids[out.size()]);
      // ListGetText returns a pointer into the locked list and a length, not a terminated string.
      // The copy therefore uses the length and has to be made before the unlock.
      out.emplace_back(text, length);
    }
    OSUnlockObject(list);
  }
  return out;
}

// Runs where the record engine's action would. It looks at the cache during the pass because a
// successful call without CacheLinkMatching has dropped it by the time the test gets control back.
STATUS standInPass(OmbryRTChunk* chunk, WORD mode, char*, char* result) {
  ++gPass.passes;
  gPass.mode = mode;
  // cacheKeywords appends to sources, so without this a second pass would list the notes twice.
  gPass.sources.clear();
  gPass.keywords = cacheKeywords(chunk->session, &gPass.sources);
  if (gPass.changesLeft > 0) {
    --gPass.changesLeft;
    // The flag makes the caller run another pass, up to its limit. It is raised only while the
    // count lasts.
    chunk->internal->changed = 1;
  }
  // Copies without a bound, so a test's keywordResult has to fit the caller's keyword list. Modes
  // that pass no result buffer are skipped.
  if (!gPass.keywordResult.empty() && result != nullptr) strcpy(result, gPass.keywordResult.c_str());
  return gPass.answer;
}

// Builds a moment on one fixed day at ten past the given hour. Tests vary the hour alone, as that
// decides whether a cache may be used again.
TIMEDATE at(int hour) {
  TIME t{};
  t.year = 2026;
  t.month = 5;
  t.day = 14;
  t.hour = hour;
  t.minute = 10;
  // Turns the local fields set above into t.GM. Zone and daylight saving stay zero from the
  // initialiser, so the machine's own zone plays no part.
  TimeLocalToGM(&t);
  return t.GM;
}

class ChunkLinkMatchingTest : public WalkFixture {
 protected:
  // Builds the keyword database and its view, then the body the chunk works on. The body is stored
  // before the chunk is defined, and the hook and clock are set last, so a test starts with a
  // clean log at 10:10.
  void SetUp() override {
    WalkFixture::SetUp();
    // A database left by an earlier run would bring old keywords or block the creation below, so
    // it goes first. The result is ignored because there may be none.
    NSFDbDelete("keywords.nsf");
    ASSERT_EQ(NOERROR, qxp::createDatabase("keywords.nsf", "Links", &links));
    ASSERT_EQ(NOERROR, qxp::createView(links, "Keywords", nullptr, nullptr, nullptr));
    RecordBuilder b;
    b.paragraph().text("some text to match");
    store(b);
    target = chunk("Everything");
    ASSERT_NE(nullptr, target);
    gPass = PassLog{};
    SetLinkMatchingPassForTests(standInPass);
    // A fixed clock keeps the calls of one test within the same hour. With the real clock, a test
    // running across a full hour would harvest where it expects the cache.
    qxp::setClockOverride(at(10));
  }
  // The pass hook and the clock override outlive the fixture, so both are reset for the tests that
  // follow. The database is closed before the base fixture is torn down.
  void TearDown() override {
    SetLinkMatchingPassForTests(nullptr);
    qxp::clearTimeOverrides();
    NSFDbClose(links);
    WalkFixture::TearDown();
  }

  // Saves one document whose item is a text list of the given values and returns its note ID. With
  // no values the document is saved without the item.
  NOTEID addDocument(const std::vector<std::string>& values, const char* name = "Keyword") {
    NOTEHANDLE n = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFNoteCreate(links, &n));
    // TRUE allows duplicates, so equal values are stored as often as they are given.
    for (const std::string& v : values) NSFItemAppendTextList(n, name, v.c_str(), (WORD)v.size(), TRUE);
    EXPECT_EQ(NOERROR, NSFNoteUpdate(n, 0));
    NOTEID id = 0;
    // A new note gets its ID when it is first saved, so the ID is read after NSFNoteUpdate.
    NSFNoteGetInfo(n, _NOTE_ID, &id);
    NSFNoteClose(n);
    return id;
  }

  // Shorthand for LinkMatching with the test database and view. The order of its parameters
  // differs from the method's: options come first here but second to last there.
  WORD run(const char* options = "", WORD mode = 2386, const char* reference = "Keyword", const char* result = "") {
    return target->LinkMatching("", "keywords.nsf", "Keywords", reference, result, options, mode);
  }

  /* Nothing the call took is left behind. */
  void expectReleased() {
    // The keyword cache is left out on purpose, since CacheLinkMatching may keep it after a
    // successful call. Tests that care check link_cache themselves.
    _internal_SESS* s = session->internal;
    EXPECT_EQ(NULLHANDLE, s->link_db);
    EXPECT_EQ(NULLHANDLE, s->formula_reference);
    EXPECT_EQ(NULLHANDLE, s->formula_properties);
    EXPECT_EQ(NULLHANDLE, s->formula_options);
    EXPECT_EQ(nullptr, s->link_properties);
    // The sorted ID list and its count are globals, not session fields. A list left here would
    // reach the next harvest, even one from another session.
    EXPECT_EQ(nullptr, sorted_IdList);
    EXPECT_EQ(0, sorted_IdList_count);
    EXPECT_EQ(NULLHANDLE, GetCachedViewCollection(session.get()));
  }

  // Gives the number of the session's blocks still in use. Taken before and after a call, equal
  // numbers show that the call returned what it allocated.
  DWORD blocksInUse() {
    DWORD blocks = 0, bytes = 0, inUse = 0, bytesInUse = 0;
    OmbryCheckAllocated(session.get(), &blocks, &bytes, &inUse, &bytesInUse);
    return inUse;
  }

  DBHANDLE links = NULLHANDLE;
  OmbryRTChunk* target = nullptr;
};

TEST_F(ChunkLinkMatchingTest, ModesNameTheMethodAndUnknownModesRunAsLinkMatching) {
  addDocument({"text"});
  const struct {
    // A pointer to member lets one loop call six methods of the same signature and compare the
    // mode each one passes on.
    WORD (OmbryRTChunk::*method)(const char*, const char*, const char*, const char*, const char*, const char*);
    WORD mode;
  } named[] = {
      {&OmbryRTChunk::AppendMatching, 2801},  {&OmbryRTChunk::HighlightMatching, 2802},
      {&OmbryRTChunk::InsertMatching, 2803},  {&OmbryRTChunk::KeywordMatching, 2804},
      {&OmbryRTChunk::PopupMatching, 2805},   {&OmbryRTChunk::ReplaceMatching, 2806},
  };
  for (const auto& n : named) {
    EXPECT_EQ(NOERROR, (target->*n.method)("", "keywords.nsf", "Keywords", "Keyword", "", ""));
    EXPECT_EQ(n.mode, gPass.mode);
  }
  // 9999 is no known mode, yet the call succeeds and the pass sees 2386. The refusal below shows
  // that the message also says LinkMatching for such a mode.
  EXPECT_EQ(NOERROR, run("", 9999));
  EXPECT_EQ(2386, gPass.mode);
  EXPECT_EQ(20017, target->LinkMatching("", "", "Keywords", "Keyword", "", "", 9999));
  EXPECT_STREQ("TARVO: LinkMatching method passed an invalid database filepath.", session->message1);
}

TEST_F(ChunkLinkMatchingTest, MissingArgumentsGive20017WithTheirMessageAndNoWalk) {
  const struct {
    const char* path;
    const char* view;
    const char* reference;
    const char* message;
  } cases[] = {
      {"", "Keywords", "Keyword", "TARVO: KeywordMatching method passed an invalid database filepath."},
      {nullptr, "Keywords", "Keyword", "TARVO: KeywordMatching method passed an invalid database filepath."},
      {"keywords.nsf", "", "Keyword", "TARVO: KeywordMatching method passed an invalid view name."},
      {"keywords.nsf", "Keywords", nullptr, "TARVO: KeywordMatching missing reference fieldname."},
  };
  // Taken once, before the loop, so a block left by one case also shows up in the cases after it.
  const DWORD before = blocksInUse();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // 99 is a marker. The refused call must set the time back to 0, which also keeps a later call
    // from using a cache.
    session->internal->link_cache_time = 99;
    EXPECT_EQ(20017, target->KeywordMatching("", c.path, c.view, c.reference, "", "MinLength=2"));
    EXPECT_STREQ(c.message, session->message1);
    EXPECT_EQ(0, session->internal->link_cache_time);
    // The keyword list taken for KeywordMatching goes back too.
    EXPECT_EQ(before, blocksInUse());
    expectReleased();
  }
  // Arguments are checked before matching starts, so none of the four cases reached a pass.
  EXPECT_EQ(0, gPass.passes);
}

TEST_F(ChunkLinkMatchingTest, FormulasThatDoNotCompileAreRefusedAndReleaseWhatWasStarted) {
  addDocument({"text"});
  // Copied because the expected messages are built by joining strings. The literals further down
  // expect the same label as TARVO.
  const std::string label = session->product_label;
  // The reference is treated as a formula and the call ends that breaks off is refused with 20017.
  // LinkMatching calls this argument the URL fieldname in its message, while PopupMatching below
  // calls the same argument the result fieldname.
  EXPECT_EQ(20017, run("", 2386, "@Left(Keyword;"));
  EXPECT_EQ(label + ": LinkMatching URL fieldname formula failed to compile.", session->message1);
  EXPECT_NE(0, target->status);
  EXPECT_EQ(20017, target->PopupMatching("", "keywords.nsf", "Keywords", "(Keyword", "", ""));
  EXPECT_EQ(label + ": PopupMatching result fieldname formula failed to compile.", session->message1);
  expectReleased();

  // A result formula that fails after the reference formula started.
  EXPECT_EQ(20014, run("", 2802, "@UpperCase(Keyword)", "@Left("));
  EXPECT_STREQ("TARVO: HighlightMatching properties formula failed to compile.", session->message1);
  EXPECT_NE(0, target->status);
  expectReleased();
  EXPECT_EQ(20014, run("@Left(", 2805));
  EXPECT_STREQ("TARVO: LinkMatching properties formula failed to compile.", session->message1);
  expectReleased();
  EXPECT_EQ(0, gPass.passes);
}

TEST_F(ChunkLinkMatchingTest, MinLengthOptionAndItsDefaults) {
  // The default minimum is 3. The first document keeps abcd but not ab, and the second keeps abc
  // but not a. With MinLength=2, ab comes in as well while a stays out.
  addDocument({"ab", "abcd"});
  addDocument({"a", "abc"});
  const struct {
    const char* options;
    std::vector<std::string> kept;
  } cases[] = {
      {"", {"abcd", "abc"}},
      {"MinLength=0", {"ab", "abcd", "a", "abc"}},
      {"MinLength=2", {"ab", "abcd", "abc"}},
      {"MinLength=200", {"abcd", "abc"}},
      {"MinLength=x", {"ab", "abcd", "a", "abc"}},
      // A properties formula: every option keeps its default.
      {"\"MinLength=1\"", {"abcd", "abc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(NOERROR, run(c.options));
    EXPECT_EQ(c.kept, gPass.keywords);
    // Clearing the time makes the next case harvest again, so its keywords come from its own
    // MinLength and not from an earlier cache.
    session->internal->link_cache_time = 0;
  }
}

TEST_F(ChunkLinkMatchingTest, HarvestRulesOfValuesAndTokens) {
  // The token is 78 letters and 22 blanks, 100 characters. The cut at 80 leaves 78 letters and 2
  // blanks, and trimming those gives back word78.
  const std::string word78(78, 'k');
  const std::string longToken = word78 + std::string(22, ' ');  // 100 characters
  // The length rule applies to the value as a whole and then to its tokens. A lone abc is not
  // longer than 3 and gives nothing, yet in the next document the same token is kept, because the
  // joined value is longer.
  const NOTEID alone = addDocument({"abc"});                         // no longer than the minimum: nothing
  const NOTEID three = addDocument({"abc", "de", "fgh"});            // abc and fgh
  const NOTEID two = addDocument({"Alpha", "Beta"});                 // one source for both
  const NOTEID cut = addDocument({longToken, "end"});                // first 80, less trailing blanks
  const NOTEID blanks = addDocument({"trailing \t\n"});               // the value loses its blanks
  EXPECT_EQ(NOERROR, run());
  EXPECT_EQ((std::vector<std::string>{"abc", "fgh", "Alpha", "Beta", word78, "end", "trailing"}), gPass.keywords);
  // The IDs run parallel to the keywords, so a document giving two keywords appears twice in a
  // row. The lone abc document does not appear.
  EXPECT_EQ((std::vector<NOTEID>{three, three, two, two, cut, cut, blanks}), gPass.sources);
  (void)alone;
}

TEST_F(ChunkLinkMatchingTest, WordBoundariesTestTheWholeToken) {
  // The blank after Alpha is the token's last character, not the value's.
  addDocument({"(note)", "Alpha ", "R2D2", "x-ray!"});
  // Only R2D2 consists of letters and digits throughout. The brackets, the exclamation mark and
  // the blank after Alpha rule out the others.
  target->SearchWordBoundaries = 1;
  EXPECT_EQ(NOERROR, run());
  EXPECT_EQ((std::vector<std::string>{"R2D2"}), gPass.keywords);
  target->SearchWordBoundaries = 0;
  session->internal->link_cache_time = 0;
  EXPECT_EQ(NOERROR, run());
  // With the test off the four tokens are kept. Alpha now appears without its blank, so trimming
  // comes after the boundary test.
  EXPECT_EQ((std::vector<std::string>{"(note)", "Alpha", "R2D2", "x-ray!"}), gPass.keywords);
}

TEST_F(ChunkLinkMatchingTest, DocumentShownTwiceAndDocumentsThatCannotBeOpened) {
  const NOTEID first = addDocument({"first"});
  const NOTEID other = addDocument({"other"});
  // This test calls GatherLinkKeywords directly, so it sets up by hand the keyword buffer, ID
  // block and ID list that the harvest works with.
  link_matching_info cache(session.get());
  cache.initials = static_cast<char*>(OmbryAllocatePtr(session.get(), __LINE__, __FILE__, QX_LINK_KEYWORDS_MAX, TRUE));
  ASSERT_EQ(NOERROR, OSMemAlloc(0, QX_LINK_ID_BLOCK_SIZE, &cache.id_block));
  // note_ids points into the locked block, so the lock has to hold while the IDs are read below.
  cache.note_ids = static_cast<NOTEID*>(OSLockObject(cache.id_block));
  // The view shows first twice; 0x7FF0 is no note of the database: it is
  // passed over, and never takes the words of the note read before it.
  sorted_IdList = new LONG[QX_SORTED_IDLIST_MAX];
  // Four entries should yield two keywords: first is read, 0x7FF0 cannot be opened, other is read,
  // and the second first is skipped as already seen.
  const LONG ids[] = {(LONG)first, 0x7FF0, (LONG)other, (LONG)first};
  memcpy(sorted_IdList, ids, sizeof ids);
  sorted_IdList_count = 4;
  WORD count = 0;
  EXPECT_EQ(NOERROR, GatherLinkKeywords(session.get(), &cache, links, "Keyword", NULLHANDLE, 3, FALSE, "LinkMatching",
                                        &count, TRUE));
  EXPECT_EQ(2, count);
  EXPECT_EQ(first, cache.note_ids[0]);
  EXPECT_EQ(other, cache.note_ids[1]);
  // The list is global and was made by this test, so it has to be dropped here and not left for
  // the next test.
  DropSortedIdList();
}

TEST_F(ChunkLinkMatchingTest, ValueLongerThanTheMessageBufferIsReadWhole) {
  std::string text;
  // Each word is 5 characters, so 900 words and 899 separators make 5399 characters. The backquote
  // parts the tokens inside a single text value.
  for (int k = 0; k < 900; ++k) {
    char word[16];
    snprintf(word, sizeof word, "w%04d", k);
    if (!text.empty()) text += '`';
    text += word;
  }
  // Guards the test itself: if the message buffer grew beyond this text, the checks below would
  // prove nothing.
  ASSERT_GT(text.size(), (size_t)QX_MESSAGE_BUFFER_SIZE);
  NOTEHANDLE n = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteCreate(links, &n));
  // Stored as one text item, not a list, so the harvest has to split the value by its backquotes.
  ASSERT_EQ(NOERROR, NSFItemSetText(n, "Keyword", text.c_str(), (WORD)text.size()));
  ASSERT_EQ(NOERROR, NSFNoteUpdate(n, 0));
  NSFNoteClose(n);
  EXPECT_EQ(NOERROR, run());
  ASSERT_EQ(900u, gPass.keywords.size());
  // The last word arrives only if the value was read to its end. A read cut at the buffer size
  // would lose words from the tail.
  EXPECT_EQ("w0899", gPass.keywords.back());
}

TEST_F(ChunkLinkMatchingTest, CacheIsUsedOnceMoreWithinTheHourThenHarvestedAgain) {
  // Keeps the harvested keywords after a successful call. The test then adds documents so that the
  // keywords seen tell a harvest from a cache hit.
  item->CacheLinkMatching = 1;
  addDocument({"first"});
  EXPECT_EQ(NOERROR, run());
  EXPECT_NE(nullptr, session->internal->link_cache);
  EXPECT_NE(0, session->internal->link_cache_time);
  expectReleased();

  addDocument({"second"});
  // Keys compare without regard to case; the view is not read again.
  EXPECT_EQ(NOERROR, target->LinkMatching("", "keywords.nsf", "KEYWORDS", "keyword", "", "", 2386));
  // The second document is already in the view, so its absence shows that the cache was used.
  EXPECT_EQ((std::vector<std::string>{"first"}), gPass.keywords);
  // That call used the cache up.
  EXPECT_EQ(nullptr, session->internal->link_cache);
  expectReleased();

  // With the cache used up, this call reads the view again and keeps a new cache, which the change
  // of hour below then makes unusable.
  EXPECT_EQ(NOERROR, run());
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), gPass.keywords);

  // Another hour harvests too.
  addDocument({"third"});
  // Moves the clock from 10:10 to 11:10. The cache made by the previous call has not been used
  // yet, so only the hour can cause the new harvest.
  qxp::setClockOverride(at(11));
  EXPECT_EQ(NOERROR, run());
  EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}), gPass.keywords);
}

TEST_F(ChunkLinkMatchingTest, WithoutCacheLinkMatchingEveryCallHarvests) {
  item->CacheLinkMatching = 0;
  addDocument({"first"});
  EXPECT_EQ(NOERROR, run());
  EXPECT_EQ(nullptr, session->internal->link_cache);
  EXPECT_EQ(0, session->internal->link_cache_time);
  addDocument({"second"});
  EXPECT_EQ(NOERROR, run());
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), gPass.keywords);
}

TEST_F(ChunkLinkMatchingTest, PassesRunWhileOneChangesAtMost50) {
  addDocument({"text"});
  // With 1000 changes the limit of 50 ends the loop. With 2 it ends after the first pass without a
  // change, the third. SingleMatch=yes stops after one pass whatever has changed.
  const struct {
    const char* options;
    int changes;
    int passes;
  } cases[] = {
      {"", 1000, 50},
      {"", 2, 3},
      {"SingleMatch=yes", 1000, 1},
  };
  for (const auto& c : cases) {
    gPass.passes = 0;
    // Set anew for each case, because the first one leaves 950 of its 1000 changes unused.
    gPass.changesLeft = c.changes;
    EXPECT_EQ(NOERROR, run(c.options));
    EXPECT_EQ(c.passes, gPass.passes) << c.options << " " << c.changes;
  }
}

TEST_F(ChunkLinkMatchingTest, MatchOptionsReachTheCache) {
  addDocument({"text"});
  const struct {
    const char* options;
    WORD mode;
    LONG single;
    LONG extra;
  } cases[] = {
      {"MatchText=Ends ReplaceExtra=Yes", 3, 0, 1},
      // ReplaceExtra= counts only beside MatchText=, and a value left by
      // the call before does not carry over.
      {"ReplaceExtra=Yes", 1, 0, 0},
      {"MatchText=starts", 2, 0, 0},
      {"MatchText=Substring SingleMatch=Yes", 4, 1, 0},
  };
  // Without a kept cache, each case builds its own from its own options.
  item->CacheLinkMatching = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    // This pass function replaces the usual one and reuses the log's fields: passes holds
    // single_match and changesLeft holds replace_extra. It marks no change, so one pass runs and
    // the values are not overwritten.
    SetLinkMatchingPassForTests([](OmbryRTChunk* chunk, WORD, char*, char*) -> STATUS {
      link_matching_info* cache = chunk->session->internal->link_cache;
      gPass.mode = cache->match_mode;
      gPass.passes = (int)cache->single_match;
      gPass.changesLeft = (int)cache->replace_extra;
      return NOERROR;
    });
    EXPECT_EQ(NOERROR, run(c.options));
    EXPECT_EQ(c.mode, gPass.mode);
    EXPECT_EQ(c.single, gPass.passes);
    EXPECT_EQ(c.extra, gPass.changesLeft);
  }
}

TEST_F(ChunkLinkMatchingTest, KeywordMatchingRunsOnePassAndLeavesTheKeywordsInTheScratchText) {
  addDocument({"Foo", "Bar"});
  const std::string before = storedBody();
  // Ten changes are on offer, yet the count below stays at 1: collecting keywords does not repeat
  // the pass as the linking modes do.
  gPass.changesLeft = 10;
  gPass.keywordResult = "Foo,Bar";
  EXPECT_EQ(NOERROR, target->KeywordMatching("", "keywords.nsf", "Keywords", "Keyword", "", ""));
  EXPECT_EQ(1, gPass.passes);
  EXPECT_STREQ("Foo,Bar", session->scratch_text);
  EXPECT_EQ(7, session->scratch_text_length);
  // KeywordMatching only reports what it finds, so the stored body must be the same as before.
  EXPECT_EQ(before, storedBody());
  expectReleased();
}

TEST_F(ChunkLinkMatchingTest, KeywordListLongerThanTheScratchTextIsCutAfterAWholeKeyword) {
  addDocument({"keyword"});
  const struct {
    const char* options;
    std::string separator;
  } cases[] = {{"", ","}, {"Separator=';; '", ";; "}};
  for (const auto& c : cases) {
    std::string list;
    // Longer than the scratch text, within the keyword list's 65406 bytes.
    while (list.size() < QX_SCRATCH_TEXT_SIZE + 30) list += "keyword" + std::to_string(list.size()) + c.separator;
    list.resize(list.size() - c.separator.size());
    gPass.keywordResult = list;
    EXPECT_EQ(NOERROR, target->KeywordMatching("", "keywords.nsf", "Keywords", "Keyword", "", c.options));
    const std::string got(session->scratch_text, session->scratch_text_length);
    ASSERT_LT(got.size(), (size_t)QX_SCRATCH_TEXT_SIZE);
    // A keyword here has at most 12 characters and a separator at most 3, so cutting back to a
    // whole keyword loses far fewer than 40.
    ASSERT_GT(got.size(), (size_t)QX_SCRATCH_TEXT_SIZE - 40);
    // In the full list a separator has to follow directly where the text was cut. A cut inside a
    // keyword would be followed by more of its characters instead.
    EXPECT_EQ(list.substr(0, got.size() + c.separator.size()), got + c.separator) << "ends at a whole keyword";
    EXPECT_EQ('\0', session->scratch_text[got.size()]);
  }
}

TEST_F(ChunkLinkMatchingTest, WikiDelimitersGiveDelimitedTextRunsOfItsOwnFirst) {
  RecordBuilder b;
  b.paragraph().text("see [[Home]] and [[Away]] now");
  // SetUp already stored a Body. It is removed so that the note holds only the delimited text; 4
  // is the length of the item name.
  ASSERT_EQ(NOERROR, NSFItemDelete(note, "Body", 4));
  store(b);
  addDocument({"text"});
  target->TextWildcards = 0;
  const char* font = item->HighlightFont;
  EXPECT_EQ(NOERROR, run("WikiDelimiters=[[]]"));
  // The call turns wildcards on for its own search of the delimiters and has to give the caller's
  // 0 back, as it does with the highlight font.
  EXPECT_EQ(0, target->TextWildcards);
  // Compares the pointers, not the characters: the item must hold the same font text as before the
  // call.
  EXPECT_EQ(font, item->HighlightFont);
  const std::string body = storedBody();
  // The quotes around each piece match how the body dump shows a run, so a hit means the piece is
  // a run of its own and not a part of a longer one.
  for (const char* piece : {"[[Home]]", "[[Away]]", " and "})
    EXPECT_NE(std::string::npos, body.find(std::string("\"") + piece + "\"")) << body;
  EXPECT_EQ(std::string::npos, body.find("rgb=FF0000")) << "not the item's red highlight";
}

TEST_F(ChunkLinkMatchingTest, FailingPassIsReturnedAfterTheCleanUp) {
  addDocument({"text"});
  const SWORD cacheRecords = item->CacheRecords;
  const SWORD merge = item->AutoMergeText;
  gPass.answer = ERR_NOT_SUPPORTED;
  // Changes are still left, so the single pass counted below shows that the error itself ends the
  // loop.
  gPass.changesLeft = 10;
  EXPECT_EQ(ERR_NOT_SUPPORTED, run("MinLength=2"));
  EXPECT_EQ(1, gPass.passes);
  // The call may alter these two item settings while it works. They must be restored on the
  // failing path too.
  EXPECT_EQ(cacheRecords, item->CacheRecords);
  EXPECT_EQ(merge, item->AutoMergeText);
  expectReleased();
  // A failed call keeps no cache for the next.
  EXPECT_EQ(0, session->internal->link_cache_time);

  // Without the stand-in the record engine's action runs the passes.
  SetLinkMatchingPassForTests(nullptr);
  EXPECT_EQ(NOERROR, run());
  EXPECT_EQ(NOERROR, target->status);
  expectReleased();
}

TEST_F(ChunkLinkMatchingTest, MissingDatabaseOrViewFailsWithItsStatusAndLeavesNothingOpen) {
  EXPECT_NE(NOERROR, target->LinkMatching("", "nowhere.nsf", "Keywords", "Keyword", "", "", 2386));
  EXPECT_NE(0, target->status);
  expectReleased();
  // Counted after the first failure, so the comparison below covers only the KeywordMatching call,
  // with its keyword list, formula and options.
  const DWORD before = blocksInUse();
  EXPECT_NE(NOERROR, target->KeywordMatching("@dbname", "keywords.nsf", "No such view", "Keyword", "", "MinLength=2"));
  EXPECT_NE(0, target->status);
  expectReleased();
  EXPECT_EQ(before, blocksInUse());
  // The delimited text's highlighting switched the wildcards on for itself.
  target->TextWildcards = 0;
  EXPECT_NE(NOERROR, target->LinkMatching("", "keywords.nsf", "No such view", "Keyword", "", "WikiDelimiters=[[]]",
                                          2386));
  EXPECT_EQ(0, target->TextWildcards);
  expectReleased();
  EXPECT_EQ(0, gPass.passes);
}

TEST_F(ChunkLinkMatchingTest, PatternEntryPointsDoNothing) {
  const std::string before = storedBody();
  // These calls return 0 for ordinary texts and for null arguments alike, and the body stays as it
  // was.
  EXPECT_EQ(0, target->RegexLink("a", "b", "c", 2817));
  EXPECT_EQ(0, target->RegexHighlight("is", "x", nullptr));
  EXPECT_EQ(0, target->RegexKeywords(nullptr, nullptr, nullptr));
  EXPECT_EQ(0, target->RegexPopup("a", "b", "c"));
  EXPECT_EQ(0, target->RegexReplace("a", "b", "c"));
  EXPECT_EQ(before, storedBody());
}

}  // namespace

}  // namespace chunk_chunk_link_matching_test
