/*
 * Tests of item link matching: the mode table, the argument and formula
 * checks, the keyword gathering and its limits, the cache's reuse and
 * rebuild, and the pass loop (driven by a stand-in for the record engine's
 * action).
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/rtitem/link_matching.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/selection.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osmem.h"
#include "platform/standin/timedate.h"
#include "platform/standin/viewformat.h"
#include "qxplenimar/rtchunk.h"
#include "support/note_items.h"
#include "support/test_env.h"

namespace rtitem_link_matching_test {

namespace {

/* The stand-in for the record engine's action: counts the passes, keeps the
 * mode and marks a change while changesLeft lasts. */
int passes = 0;
// The number of passes that will still report a change. Together with the pass count it shows when
// the loop stops.
int changesLeft = 0;
WORD passMode = 0;
// Text the pass hands back as its result; null leaves the result buffer untouched.
const char* keywordResult = nullptr;
// Stands in for the real action. Marking the chunk as changed is what makes the loop run another
// pass, so a test steers the loop through changesLeft. The result is copied with strcpy, so the
// text and its NUL must fit the caller's buffer.
STATUS countingPass(OmbryRTChunk* chunk, WORD mode, char*, char* result) {
  ++passes;
  passMode = mode;
  if (changesLeft > 0) {
    --changesLeft;
    chunk->internal->changed = 1;
  }
  if (keywordResult != nullptr && result != nullptr) strcpy(result, keywordResult);
  return NOERROR;
}

// Gives a fixed local day and minute as a TIMEDATE. Only the hour varies, so two calls lie a known
// number of hours apart.
TIMEDATE at(int hour) {
  TIME t{};
  t.year = 2026;
  t.month = 5;
  t.day = 14;
  t.hour = hour;
  t.minute = 10;
  TimeLocalToGM(&t);
  return t.GM;
}

// Two databases are used: links.nsf holds the keyword documents and their view, and body.nsf holds
// the note whose Body item is matched. The real pass is replaced by countingPass, so most tests
// look at the session's cache and at the number of passes, not at the records of the body.
class LinkMatchingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    NSFDbDelete("links.nsf");
    NSFDbDelete("body.nsf");
    ASSERT_EQ(NOERROR, qxp::createDatabase("links.nsf", "Links", &links));
    ASSERT_EQ(NOERROR, qxp::createDatabase("body.nsf", "Body", &bodyDb));
    ASSERT_EQ(NOERROR, qxp::createView(links, "Keywords", nullptr, nullptr, nullptr));
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    ASSERT_EQ(NOERROR, NSFNoteCreate(bodyDb, &note));
    qxcdkit::RecordBuilder b;
    // The plain text the item is built on. The word "text" appears in it once, which the test with
    // the real record engine relies on.
    b.paragraph().pabDefinition({}).pabReference(1).text("some text to match");
    ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
    item = std::make_unique<OmbryRTItem>(session.get());
    ASSERT_EQ(NOERROR, item->CreateBackend(note, "Body", 0));
    ASSERT_NE(nullptr, item->everything_chunk);
    // These variables are shared by the whole process and would otherwise carry values over from
    // the test before.
    passes = changesLeft = 0;
    passMode = 0;
    keywordResult = nullptr;
    SetLinkMatchingPassForTests(countingPass);
    // The age of the cache depends on the clock, so the tests set the time themselves.
    qxp::setClockOverride(at(10));
  }
  void TearDown() override {
    SetLinkMatchingPassForTests(nullptr);
    qxp::clearTimeOverrides();
    // The item was built with a pointer to the session and works on the note, so it goes first;
    // the note is closed before its database.
    item.reset();
    session.reset();
    if (note != NULLHANDLE) NSFNoteClose(note);
    NSFDbClose(bodyDb);
    NSFDbClose(links);
  }

  NOTEID addDocument(const std::vector<std::string>& values, const char* name = "Keyword") {
    NOTEHANDLE n = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFNoteCreate(links, &n));
    // Each value becomes an entry of one text list, so a single document can give several
    // keywords. TRUE allows the same value twice.
    for (const std::string& v : values) NSFItemAppendTextList(n, name, v.c_str(), (WORD)v.size(), TRUE);
    EXPECT_EQ(NOERROR, NSFNoteUpdate(n, 0));
    NOTEID id = 0;
    // The ID is read after the update, because a new note gets its ID when it is saved.
    NSFNoteGetInfo(n, _NOTE_ID, &id);
    NSFNoteClose(n);
    return id;
  }

  STATUS run(const char* options = "", WORD mode = 2386, const char* reference = "Keyword") {
    // The fourth argument names the item or formula that gives the keywords, the fifth is the
    // properties formula, left empty here, and the sixth holds the matching options.
    return item->LinkMatching("", "links.nsf", "Keywords", reference, "", options, mode);
  }

  /* The keywords of the session's cache, in order. */
  std::vector<std::string> keywords() const {
    std::vector<std::string> out;
    link_matching_info* cache = session->internal->link_cache;
    // Without a cache the list is empty. Tests that look at the keywords therefore turn
    // CacheLinkMatching on, which keeps the cache after the call.
    if (cache == nullptr) return out;
    for (DHANDLE list : cache->lists) {
      // The lists are filled from the front, so the first null handle ends them.
      if (list == NULLHANDLE) break;
      void* p = OSLockObject(list);
      const WORD n = ListGetNumEntries(p, FALSE);
      for (WORD i = 0; i < n; ++i) {
        char* text = nullptr;
        WORD length = 0;
        ListGetText(p, FALSE, i, &text, &length);
        // List entries have no NUL of their own, so the text is copied by its length.
        out.emplace_back(text, length);
      }
      OSUnlockObject(list);
    }
    return out;
  }

  DBHANDLE links = NULLHANDLE;
  DBHANDLE bodyDb = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  std::unique_ptr<LSXLsiSession> session;
  std::unique_ptr<OmbryRTItem> item;
};

TEST_F(LinkMatchingTest, UnknownModeCodeRunsAsLinkMatching) {
  addDocument({"text"});
  // A mode that is not in the table runs as 2386. The failing call below shows that the messages
  // then use the name LinkMatching as well.
  EXPECT_EQ(NOERROR, run("", 9999));
  EXPECT_EQ(2386, passMode);
  EXPECT_EQ(20017, item->LinkMatching("", "", "Keywords", "Keyword", "", "", 9999));
  EXPECT_STREQ("TARVO: LinkMatching method passed an invalid database filepath.", session->message1);
  EXPECT_EQ(NOERROR, run("", 2802));
  // A known mode reaches the pass unchanged.
  EXPECT_EQ(2802, passMode);
}

TEST_F(LinkMatchingTest, MissingArgumentsGive20017AndClearTheCacheTime) {
  struct Case {
    const char* path;
    const char* view;
    const char* reference;
    const char* message;
  };
  const Case cases[] = {
      {"", "Keywords", "Keyword", "TARVO: LinkMatching method passed an invalid database filepath."},
      {nullptr, "Keywords", "Keyword", "TARVO: LinkMatching method passed an invalid database filepath."},
      {"links.nsf", "", "Keyword", "TARVO: LinkMatching method passed an invalid view name."},
      {"links.nsf", "Keywords", "", "TARVO: LinkMatching missing reference fieldname."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Any value other than 0 will do; it shows that a refused call clears the cache time, so that
    // the next call cannot reuse old keywords. A null path is treated like an empty one.
    session->internal->link_cache_time = 99;
    EXPECT_EQ(20017, item->LinkMatching("", c.path, c.view, c.reference, "", "", 2386));
    EXPECT_STREQ(c.message, session->message1);
    EXPECT_EQ(0, session->internal->link_cache_time);
    EXPECT_EQ(0, passes);
  }
}

TEST_F(LinkMatchingTest, ReferenceFormulaThatDoesNotCompileGives20017AndThePlatformStatus) {
  addDocument({"text"});
  // The formula ends inside its argument list. The method returns its own code, while the
  // platform's compile error is kept in the item's status.
  EXPECT_EQ(20017, run("", 2386, "@Left(Keyword;"));
  EXPECT_NE(0, item->status);
  EXPECT_STREQ("TARVO: LinkMatching URL fieldname formula failed to compile.", session->message1);
  // With mode 2802 the same failure is reported under another method name and as a result
  // fieldname.
  EXPECT_EQ(20017, run("", 2802, "(Keyword"));
  EXPECT_STREQ("TARVO: HighlightMatching result fieldname formula failed to compile.", session->message1);
  EXPECT_EQ(NULLHANDLE, session->internal->formula_reference);
}

TEST_F(LinkMatchingTest, PropertiesOrOptionFormulaThatDoesNotCompileGives20014) {
  addDocument({"text"});
  // The fifth argument fails here and the sixth in the call below. Both give 20014, and neither
  // may leave the properties behind.
  EXPECT_EQ(20014, item->LinkMatching("", "links.nsf", "Keywords", "Keyword", "@Left(", "", 2386));
  EXPECT_NE(0, item->status);
  EXPECT_EQ(20014, item->LinkMatching("", "links.nsf", "Keywords", "Keyword", "", "@Left(", 2386));
  EXPECT_STREQ("TARVO: LinkMatching properties formula failed to compile.", session->message1);
  EXPECT_EQ(nullptr, session->internal->link_properties);
}

TEST_F(LinkMatchingTest, MinLengthOptionBounds) {
  addDocument({"a", "ab", "abc", "abcd"});
  struct Case {
    const char* options;
    std::vector<std::string> kept;
  };
  // Without the option the limit is 3 characters. 0 and 2 are taken as given, while 200 is out of
  // range and falls back to 3, so "abc" and "abcd" remain.
  const Case cases[] = {
      {"", {"abc", "abcd"}},
      {"MinLength=0", {"a", "ab", "abc", "abcd"}},
      {"MinLength=2", {"ab", "abc", "abcd"}},
      {"MinLength=200", {"abc", "abcd"}},
  };
  item->CacheLinkMatching = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(NOERROR, run(c.options));
    EXPECT_EQ(c.kept, keywords());
    session->internal->link_cache_time = 0;  // rebuilt by the next call
  }
}

TEST_F(LinkMatchingTest, GathersEveryValueOfTheReferenceItem) {
  item->CacheLinkMatching = 1;
  addDocument({"first", "second"});
  addDocument({"third"});
  EXPECT_EQ(NOERROR, run());
  EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}), keywords());
  EXPECT_EQ(3, session->internal->link_keyword_count);
  link_matching_info* cache = session->internal->link_cache;
  // The first letters are kept by keyword index: index 0 is "first" and index 2 is "third", from
  // the second document.
  EXPECT_EQ('f', cache->initials[0]);
  EXPECT_EQ('t', cache->initials[2]);
  // The length of the shortest keyword: "first" and "third" have 5 characters and "second" has 6.
  EXPECT_EQ(5, cache->shortest);
}

TEST_F(LinkMatchingTest, ReferenceFormulaResultGivesTheKeywords) {
  item->CacheLinkMatching = 1;
  addDocument({"alpha"});
  // A reference that is more than an item name is evaluated for the document, and the result is
  // taken as the keyword.
  EXPECT_EQ(NOERROR, run("", 2386, "@UpperCase(Keyword)"));
  EXPECT_EQ((std::vector<std::string>{"ALPHA"}), keywords());
}

TEST_F(LinkMatchingTest, LongKeywordIsCutTo80Characters) {
  item->CacheLinkMatching = 1;
  const std::string longWord(100, 'k');
  addDocument({longWord});
  EXPECT_EQ(NOERROR, run());
  // A keyword that is too long is cut and kept, not dropped.
  EXPECT_EQ((std::vector<std::string>{longWord.substr(0, 80)}), keywords());
}

TEST_F(LinkMatchingTest, WordBoundariesSkipKeywordsThatDoNotBeginAndEndWithLettersOrDigits) {
  item->CacheLinkMatching = 1;
  // "(abc)" begins with a bracket and "x-ray!" ends with an exclamation mark, so both are skipped.
  // "abc1" has a letter and a digit at its ends.
  addDocument({"(abc)", "abc1", "x-ray!"});
  item->everything_chunk->SearchWordBoundaries = 1;
  EXPECT_EQ(NOERROR, run());
  EXPECT_EQ((std::vector<std::string>{"abc1"}), keywords());
}

TEST_F(LinkMatchingTest, DocumentListedTwiceGivesItsKeywordsOnce) {
  const NOTEID id = addDocument({"twice", "again"});
  const NOTEID other = addDocument({"once"});
  // The cache is built by hand so that GatherLinkKeywords can be called directly with an ID list
  // holding a duplicate, without going through a view.
  link_matching_info cache(session.get());
  cache.initials = static_cast<char*>(OmbryAllocatePtr(session.get(), __LINE__, __FILE__, QX_LINK_KEYWORDS_MAX, TRUE));
  ASSERT_EQ(NOERROR, OSMemAlloc(0, QX_LINK_ID_BLOCK_SIZE, &cache.id_block));
  // The ID array lives in a memory block that must be locked before the gathering writes to it.
  cache.note_ids = static_cast<NOTEID*>(OSLockObject(cache.id_block));
  sorted_IdList = new LONG[QX_SORTED_IDLIST_MAX];
  sorted_IdList[0] = (LONG)id;
  sorted_IdList[1] = (LONG)other;
  // The first document is listed again, with another one in between, so comparing with the
  // previous entry alone would not find the duplicate.
  sorted_IdList[2] = (LONG)id;
  sorted_IdList_count = 3;
  WORD count = 0;
  EXPECT_EQ(NOERROR, GatherLinkKeywords(session.get(), &cache, links, "Keyword", NULLHANDLE, 3, FALSE, "LinkMatching",
                                        &count));
  // Two keywords from the first document and one from the second. Reading the repeated document
  // again would give 5.
  EXPECT_EQ(3, count);
  // The IDs run parallel to the keywords, so a document with two keywords has its ID there twice.
  EXPECT_EQ(id, cache.note_ids[0]);
  EXPECT_EQ(id, cache.note_ids[1]);
  EXPECT_EQ(other, cache.note_ids[2]);
  // The list is a process global that this test allocated itself, and other tests expect it to be
  // null after a call.
  delete[] sorted_IdList;
  sorted_IdList = nullptr;
  sorted_IdList_count = 0;
}

TEST_F(LinkMatchingTest, GatheringStopsAtTheKeywordLimitAndKeepsWhatItHas) {
  item->CacheLinkMatching = 1;
  // Three documents of 6000 keywords each: more than the cache holds, over
  // several text lists.
  for (int d = 0; d < 3; ++d) {
    std::string text;
    for (int k = 0; k < 6000; ++k) {
      char word[16];
      snprintf(word, sizeof word, "%c%05d", 'a' + d, k);
      // A backquote separates keywords within one text value. A document then holds 6000 words of
      // 6 characters and 5999 separators, 41999 bytes, which still fits the WORD length used
      // below.
      if (!text.empty()) text += '`';
      text += word;
    }
    NOTEHANDLE n = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteCreate(links, &n));
    ASSERT_EQ(NOERROR, NSFItemSetText(n, "Keyword", text.c_str(), (WORD)text.size()));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(n, 0));
    NSFNoteClose(n);
  }
  EXPECT_EQ(NOERROR, run());
  // Reaching the limit is not an error: the call returns NOERROR and works with the keywords it
  // has.
  EXPECT_EQ(QX_LINK_KEYWORDS_MAX, session->internal->link_keyword_count);
  const auto words = keywords();
  ASSERT_EQ((size_t)QX_LINK_KEYWORDS_MAX, words.size());
  // The first two documents give 12000 of the 16350 keywords, so 4350 come from the third,
  // numbered from 0 to 4349.
  EXPECT_EQ("c04349", words.back());
  EXPECT_NE(NULLHANDLE, session->internal->link_cache->lists[1]);
  // The cut is reported in the session's message, as the return value does not show it.
  EXPECT_NE(nullptr, strstr(session->message1, "TARVO: LinkMatching stopped gathering keywords at 16350"));
  EXPECT_EQ(1, passes);
}

TEST_F(LinkMatchingTest, CacheIsReusedWithinTheHourAndRebuiltAfter) {
  item->CacheLinkMatching = 1;
  addDocument({"first"});
  EXPECT_EQ(NOERROR, run());
  // The keyword database is closed after the call even when the cache stays.
  EXPECT_EQ(NULLHANDLE, session->internal->link_db);
  link_matching_info* cache = session->internal->link_cache;
  ASSERT_NE(nullptr, cache);
  EXPECT_NE(0, session->internal->link_cache_time);
  EXPECT_STREQ("links.nsf", session->internal->link_dbpath);

  addDocument({"second"});
  qxp::setClockOverride(at(10));
  // The view and reference names differ from the first call only in case and still match the
  // cache. The document added in between is not seen, which proves that nothing was gathered
  // again.
  EXPECT_EQ(NOERROR, item->LinkMatching("", "links.nsf", "keywords", "keyword", "", "", 2386));
  EXPECT_EQ(cache, session->internal->link_cache);
  EXPECT_EQ((std::vector<std::string>{"first"}), keywords());
  EXPECT_EQ(NULLHANDLE, session->internal->link_db);
  EXPECT_EQ(nullptr, sorted_IdList);

  // One hour after the first call the cache is too old, and the new gathering finds the second
  // document.
  qxp::setClockOverride(at(11));
  EXPECT_EQ(NOERROR, run());
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), keywords());
  EXPECT_EQ(NULLHANDLE, session->internal->link_db);
}

TEST_F(LinkMatchingTest, WithoutCachingTheKeywordsGoAfterTheCall) {
  item->CacheLinkMatching = 0;
  addDocument({"first"});
  EXPECT_EQ(NOERROR, run());
  // With caching off the cache lives only as long as the call, and its time is 0, so the next call
  // starts afresh.
  EXPECT_EQ(nullptr, session->internal->link_cache);
  EXPECT_EQ(0, session->internal->link_cache_time);
  EXPECT_EQ(NULLHANDLE, session->internal->link_db);
}

TEST_F(LinkMatchingTest, KeysLongerThanTheirFieldsRunButAreNotCached) {
  item->CacheLinkMatching = 1;
  addDocument({"first"});
  // The spaces bring the formula to 84 characters without changing its result. It is too long for
  // the field that keeps it as a cache key, so the call does its work but stores no cache.
  const std::string longFormula = "@Trim(Keyword" + std::string(70, ' ') + ")";
  EXPECT_EQ(NOERROR, run("", 2386, longFormula.c_str()));
  EXPECT_EQ(1, passes);
  EXPECT_EQ(nullptr, session->internal->link_cache);
  EXPECT_EQ(0, session->internal->link_cache_time);
}

TEST_F(LinkMatchingTest, MatchingStopsAfter50PassesWhenEveryPassChanges) {
  addDocument({"text"});
  // Far more changes than the loop will follow, so the limit of 50 passes is what ends it.
  changesLeft = 1000;
  EXPECT_EQ(NOERROR, run());
  EXPECT_EQ(50, passes);
  passes = 0;
  // Two passes report a change and a third reports none, which ends the loop after 3.
  changesLeft = 2;
  EXPECT_EQ(NOERROR, run());
  EXPECT_EQ(3, passes);
}

TEST_F(LinkMatchingTest, MatchOptionsReachTheCache) {
  item->CacheLinkMatching = 1;
  addDocument({"text"});
  struct Case {
    const char* options;
    WORD mode;
    LONG single;
    LONG extra;
  };
  // The expected mode numbers run from 1, the default, through starts and ends to substring with
  // 4. The last row shows that options of the rows before do not linger.
  const Case cases[] = {
      {"", 1, 0, 0},
      {"MatchText=starts", 2, 0, 0},
      {"MatchText=Ends ReplaceExtra=Yes", 3, 0, 1},
      {"MatchText=Substring SingleMatch=Yes", 4, 1, 0},
      {"ReplaceExtra=Yes", 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // The cache time is not cleared between the rows, unlike in the MinLength test, so new options
    // must take effect even when the cache is still fresh.
    EXPECT_EQ(NOERROR, run(c.options));
    link_matching_info* cache = session->internal->link_cache;
    EXPECT_EQ(c.mode, cache->match_mode);
    EXPECT_EQ(c.single, cache->single_match);
    EXPECT_EQ(c.extra, cache->replace_extra);
  }
}

TEST_F(LinkMatchingTest, KeywordMatchingLeavesTheMatchedKeywordsAsTextInTheScratchBuffer) {
  addDocument({"text"});
  // The pass returns the matched keywords separated by backquotes, and they reach the scratch
  // buffer in that form; the length of 9 includes the separator.
  keywordResult = "text`some";
  EXPECT_EQ(NOERROR, run("", 2804));
  EXPECT_STREQ("text`some", session->scratch_text);
  EXPECT_EQ(9, session->scratch_text_length);

  // A result longer than the buffer is cut between characters and ended.
  std::string many(QX_SEGMENT_SIZE - 2, 'w');  // the result buffer's room
  // The pointer stays valid because the string lives until the end of the test. The text is longer
  // than the scratch buffer, so the stored length is the buffer size less one, with the NUL in the
  // last byte.
  keywordResult = many.c_str();
  EXPECT_EQ(NOERROR, run("", 2804));
  EXPECT_EQ(QX_SCRATCH_TEXT_SIZE - 1, session->scratch_text_length);
  EXPECT_EQ('\0', session->scratch_text[QX_SCRATCH_TEXT_SIZE - 1]);
}

STATUS failingPass(OmbryRTChunk*, WORD, char*, char*) { return ERR_NOT_SUPPORTED; }

TEST_F(LinkMatchingTest, FailingPassIsReturnedAfterTheCleanUp) {
  addDocument({"text"});
  // Replaces the pass installed by SetUp; TearDown removes whichever one is in place.
  SetLinkMatchingPassForTests(failingPass);
  // Read before the call, so that the check below can tell whether the setting is restored when a
  // pass fails.
  const SWORD cacheRecords = item->CacheRecords;
  EXPECT_EQ(ERR_NOT_SUPPORTED, run());
  EXPECT_EQ(cacheRecords, item->CacheRecords);
  // An error in the pass must not skip the release of the database, the properties, their compiled
  // formula and the ID list.
  EXPECT_EQ(NULLHANDLE, session->internal->link_db);
  EXPECT_EQ(nullptr, session->internal->link_properties);
  EXPECT_EQ(NULLHANDLE, session->internal->formula_properties);
  EXPECT_EQ(nullptr, sorted_IdList);
}

TEST_F(LinkMatchingTest, TheRecordEngineLinksTheKeywordsOfTheItem) {
  addDocument({"text"});
  // Null selects the record engine's own action, so the records of the body are really changed
  // here.
  SetLinkMatchingPassForTests(nullptr);
  EXPECT_EQ(NOERROR, run());
  // Within this test the counter hides the fixture's database handle of the same name.
  int links = 0;
  for (const auto& value : qxtest::ItemValues(note, "Body")) {
    // The dump starts after the two-byte type word of the item value.
    const std::string dump = qxcdkit::dumpRecords(value.data() + 2, value.size() - 2);
    for (size_t at = dump.find("CDLINKEXPORT2 "); at != std::string::npos;
         at = dump.find("CDLINKEXPORT2 ", at + 1)) ++links;
  }
  // The keyword "text" occurs once in the body. More than one link would mean that a later pass
  // linked the same word again.
  EXPECT_EQ(1, links);
  EXPECT_EQ(NULLHANDLE, session->internal->link_db);
  EXPECT_EQ(nullptr, sorted_IdList);
}

TEST_F(LinkMatchingTest, MissingDatabaseOrViewFailsWithItsStatus) {
  // The database cannot be opened, so the call fails before any pass, and the platform's error is
  // kept in the item's status.
  EXPECT_NE(NOERROR, item->LinkMatching("", "nowhere.nsf", "Keywords", "Keyword", "", "", 2386));
  EXPECT_NE(0, item->status);
  EXPECT_EQ(NULLHANDLE, session->internal->link_db);
  // Here the database exists and only the view is missing, so the handle opened on the way has to
  // be closed again.
  EXPECT_NE(NOERROR, item->LinkMatching("", "links.nsf", "No such view", "Keyword", "", "", 2386));
  EXPECT_EQ(NULLHANDLE, session->internal->link_db);
  EXPECT_EQ(0, passes);
}

}  // namespace

}  // namespace rtitem_link_matching_test
