/*
 * Tests of a collection's titles, categories and order: title sources and
 * fallbacks, cutting on whole characters and whole character references,
 * formula results as text, the sort words, category lists (also when a
 * document has no category or cannot be opened), calling twice, and the
 * failures.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/collections/collections.h"
#include "engine/collections/sorting.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/nif.h"
#include "platform/standin/nls.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osmem.h"
#include "platform/standin/timedate.h"
#include "platform/standin/viewformat.h"
#include "qxplenimar/collection.h"
#include "support/test_env.h"

namespace collections_collection_titles_test {

namespace {

// Each member becomes one item of the saved memo. An empty string means the item is not written at
// all, so a document lacks it rather than holding an empty one. In the braces below the order is
// Subject, Cat, Sub, Title.
struct Doc {
  std::string subject;
  std::string cat1;
  std::string cat2;
  std::string title;  // the "Title" item; empty: none
};

class CollectionTitlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    // The process id and the test name keep databases of parallel runs apart. The delete that
    // follows clears a file left under the same name, so the create starts from nothing.
    path = std::string("titles-") + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".nsf";
    NSFDbDelete(path.c_str());
    // A fatal failure here skips the test body, but TearDown still runs. That is why db starts as
    // NULLHANDLE and is tested before closing, and why collection starts as nullptr, which delete
    // accepts.
    ASSERT_EQ(qxp::createDatabase(path.c_str(), "Titles", &db), NOERROR);
    ASSERT_EQ(NSFDbIDGet(db, &replica), NOERROR);
    collection = new OmbryCollection(session.get());
  }
  void TearDown() override {
    // The collection was built on the raw session pointer, so it goes first. The session is a
    // member and is destroyed only after TearDown has returned.
    delete collection;
    if (db != NULLHANDLE) NSFDbClose(db);
    NSFDbDelete(path.c_str());
  }

  // Uses EXPECT, not ASSERT, because a fatal assertion can only return from a void function and
  // this one returns the UNID. The caller needs that value to link an entry to the document or to
  // open it again.
  UNIVERSALNOTEID save(const Doc& d) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    if (!d.subject.empty()) NSFItemSetText(note, "Subject", d.subject.c_str(), MAXWORD);
    if (!d.cat1.empty()) NSFItemSetText(note, "Cat", d.cat1.c_str(), MAXWORD);
    if (!d.cat2.empty()) NSFItemSetText(note, "Sub", d.cat2.c_str(), MAXWORD);
    if (!d.title.empty()) NSFItemSetText(note, "Title", d.title.c_str(), MAXWORD);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    NSFNoteClose(note);
    return UNIVERSALNOTEID{oid.File, oid.Note};
  }

  /* One entry per document, in this order, with the database in slot 0
   * holding a handle of its own. */
  void gather(const std::vector<Doc>& docs) {
    for (const Doc& d : docs) add(save(d));
  }
  void add(const UNIVERSALNOTEID& unid) {
    // Only the first entry registers the database; later ones share slot 0. NSFDbReopen gives the
    // slot a second handle, so db stays the fixture's own to close in TearDown.
    if (collection->DatabaseCount == 0) {
      ASSERT_EQ(collection->MakeDatabaseAvailable(&replica), 1);
      ASSERT_EQ(NSFDbReopen(db, &collection->DatabaseHandle[0]), NOERROR);
    }
    NOTELINK link{};
    link.File = replica;
    link.Note = unid;
    // The pointer is not kept: constructing the entry with the collection links it into the list,
    // and the tests reach it from FirstEntry.
    new ombry_collection(collection, &link, 0);
  }

  /* The titles in walk order. */
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (ombry_collection* e = collection->FirstEntry; e != nullptr; e = e->Next) {
      const collannotation_info* a = CollectionAnnotation(e);
      out.push_back(a != nullptr ? a->Title : "<none>");
    }
    return out;
  }
  // Joins both levels with a slash in list order. A category without a second level ends in the
  // slash, as in "X/".
  std::vector<std::string> categories() const {
    std::vector<std::string> out;
    for (collcategory_info* c = collection->FirstCategory; c != nullptr; c = c->Next)
      out.push_back(std::string(c->Category1) + "/" + c->Category2);
    return out;
  }

  std::unique_ptr<LSXLsiSession> session;
  std::string path;
  DBHANDLE db = NULLHANDLE;
  TIMEDATE replica{};
  OmbryCollection* collection = nullptr;
};

TEST_F(CollectionTitlesTest, TitlesComeFromTheNamedItemTitleSubjectOrTheirNumber) {
  gather({{"Beta", "", "", ""}, {"", "", "", "Own title"}, {"", "", "", ""}, {"Gamma", "", "", ""}, {"", "", "", ""}});
  ASSERT_EQ(collection->SetTitleAndCats(nullptr, nullptr, nullptr, nullptr), NOERROR);
  // The number is the entry's place in the whole list, not a count of the untitled ones: the
  // second document without any title is "Document 5", not "Document 2".
  EXPECT_EQ(titles(), (std::vector<std::string>{"Beta", "Own title", "Document 3", "Gamma", "Document 5"}));
  // A named item that a document lacks falls back the same way.
  ASSERT_EQ(collection->SetTitleAndCats("Cat", nullptr, nullptr, nullptr), NOERROR);
  EXPECT_EQ(titles(), (std::vector<std::string>{"Beta", "Own title", "Document 3", "Gamma", "Document 5"}));
  // A formula from the options; its result is escaped as HTML text.
  ASSERT_EQ(collection->SetTitleAndCats(nullptr, nullptr, nullptr, "Title='\"<\" + Subject + \">\"'"), NOERROR);
  // A formula's result is final. The second document has a Title item and still shows only the two
  // escaped brackets, because its missing Subject adds nothing between them.
  EXPECT_EQ(titles(), (std::vector<std::string>{"&lt;Beta&gt;", "&lt;&gt;", "&lt;&gt;", "&lt;Gamma&gt;", "&lt;&gt;"}));
}

TEST_F(CollectionTitlesTest, LongTitlesAreCutBetweenWholeReferences) {
  const std::string a61(61, 'a');
  // The first title loses 18 of its 80 characters. In the third, the 61 letters and the "b" make
  // exactly 62, so the ampersand, as character 63, is beyond the cut.
  gather({{std::string(80, 'x'), "", "", ""}, {a61 + "&b", "", "", ""}, {a61 + "b&", "", "", ""}});
  ASSERT_EQ(collection->SetTitleAndCats(nullptr, nullptr, nullptr, nullptr), NOERROR);
  // 62 at most; a cut inside "&amp;" drops the whole reference.
  EXPECT_EQ(titles(), (std::vector<std::string>{std::string(62, 'x'), a61, a61 + "b"}));
}

TEST_F(CollectionTitlesTest, MultiByteTitlesAreCutOnCharacterBoundaries) {
  // A two-byte character of the platform set, 70 times: 140 bytes.
  char one[8] = {};
  const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, "\xC5\x82", 2, one, sizeof one);
  // The loop below appends two bytes per character, and the title is only valid if the translation
  // really made two.
  ASSERT_EQ(n, 2);
  std::string title;
  for (int i = 0; i < 70; ++i) title.append(one, 2);
  gather({{title, "", "", ""}});

  // Translated into UTF-8 (two bytes each again): the first 62 characters,
  // never a part of one.
  NLS_PINFO utf8 = 0;
  ASSERT_EQ(NLS_load_charset(NLS_CS_UTF8, &utf8), NLS_SUCCESS);
  // The session's charset makes the titles come out as UTF-8 instead of character references. It
  // is set back to 0 before the charset is unloaded, so the session never points at an unloaded
  // one and the later call escapes again.
  session->internal->translate_charset = utf8;
  ASSERT_EQ(collection->SetTitleAndCats(nullptr, nullptr, nullptr, "Charset=UTF-8"), NOERROR);
  session->internal->translate_charset = 0;
  NLS_unload_charset(utf8);
  std::string got = titles()[0];
  // 62 characters of two bytes each make 124. Comparing pair by pair then shows the index at which
  // a character was split.
  EXPECT_EQ(got.size(), 124u);
  for (size_t i = 0; i < got.size(); i += 2) EXPECT_EQ(got.substr(i, 2), "\xC5\x82") << i;

  // Escaped: 62 whole character references, each showing one character.
  ASSERT_EQ(collection->SetTitleAndCats(nullptr, nullptr, nullptr, nullptr), NOERROR);
  got = titles()[0];
  // "&#322;" is six bytes long, so 62 of them make 372. The number is the code point of the bytes
  // C5 82: 5 * 64 + 2 = 322.
  EXPECT_EQ(got.size(), 62u * 6) << got;
  for (size_t i = 0; i < got.size(); i += 6) EXPECT_EQ(got.substr(i, 6), "&#322;") << got;
}

/* A title shows 62 characters whatever their script: a reader counts
 * characters, not the bytes the platform or the page spells them in. */
TEST_F(CollectionTitlesTest, TitlesShowSixtyTwoCharactersOfEveryScript) {
  // The rows grow in both spellings: 2, 2, 3 and 4 bytes of UTF-8, and references of 6, 7, 8 and 9
  // bytes. A limit counted in bytes would therefore cut the rows at different characters; the
  // longest expected title is 62 * 9 = 558 bytes.
  const struct {
    const char* name;
    const char* utf8;       // one character
    const char* reference;  // as the escaped title writes it
  } cases[] = {
      {"accented", "\xC3\xA9", "&#233;"},
      {"Cyrillic", "\xD0\x96", "&#1046;"},
      {"CJK", "\xE4\xBC\x9A", "&#20250;"},
      {"outside the BMP", "\xF0\x9F\x98\x81", "&#128513;"},
  };
  std::vector<Doc> docs;
  for (const auto& c : cases) {
    std::string utf8;
    for (int i = 0; i < 70; ++i) utf8 += c.utf8;
    // Room for twice the input and a little more: 70 characters of four bytes are 280 bytes,
    // giving a buffer of 568. OSTranslate returns the length it wrote, and the string is shrunk to
    // that.
    std::string lmbcs(utf8.size() * 2 + 8, '\0');
    const WORD made = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(), (WORD)utf8.size(), lmbcs.data(),
                                  (WORD)lmbcs.size());
    lmbcs.resize(made);
    // The same text is both Subject and Cat, so one call checks the limit for titles and for
    // category names.
    docs.push_back({lmbcs, lmbcs, "", ""});
  }
  gather(docs);

  ASSERT_EQ(collection->SetTitleAndCats(nullptr, "Cat", nullptr, nullptr), NOERROR);
  std::vector<std::string> got = titles();
  std::vector<std::string> cats = categories();
  ASSERT_EQ(got.size(), std::size(cases));
  // The loop pairs category i with case i. That needs one category per document, in the order the
  // documents were gathered, since no sort is run here.
  ASSERT_EQ(cats.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string want;
    for (int k = 0; k < 62; ++k) want += cases[i].reference;
    EXPECT_EQ(got[i], want) << cases[i].name;
    EXPECT_EQ(cats[i], want + "/") << cases[i].name;
  }

  NLS_PINFO utf8 = 0;
  ASSERT_EQ(NLS_load_charset(NLS_CS_UTF8, &utf8), NLS_SUCCESS);
  session->internal->translate_charset = utf8;
  ASSERT_EQ(collection->SetTitleAndCats(nullptr, nullptr, nullptr, "Charset=UTF-8"), NOERROR);
  session->internal->translate_charset = 0;
  NLS_unload_charset(utf8);
  got = titles();
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string want;
    // Without escaping, the same 62 characters take 124, 124, 186 and 248 bytes.
    for (int k = 0; k < 62; ++k) want += cases[i].utf8;
    EXPECT_EQ(got[i], want) << cases[i].name;
  }
}

TEST_F(CollectionTitlesTest, FormulaResultsOfEveryTypeBecomeText) {
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
  TIME t{};
  // The braces above zeroed the fields not set here, seconds and hundredths among them, which is
  // where the expected "14:30:00.00" comes from. TimeLocalToGM fills t.GM from these local fields
  // and returns FALSE on success.
  t.year = 2024, t.month = 3, t.day = 5, t.hour = 14, t.minute = 30;
  ASSERT_EQ(TimeLocalToGM(&t), FALSE);
  NSFItemSetTime(note, "When", &t.GM);
  // This subject is the fallback title that must not appear: the row whose formula gives an empty
  // string expects "", not "x".
  NSFItemSetText(note, "Subject", "x", MAXWORD);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  ORIGINATORID oid{};
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  NSFNoteClose(note);
  add(UNIVERSALNOTEID{oid.File, oid.Note});

  struct Case {
    const char* formula;
    const char* options;
    std::string title;
  } cases[] = {
      {"\"a\" : \"b\" : \"c\"", nullptr, "a;b;c"},
      {"(1.5 * 3)", nullptr, "4.5"},
      {"(123456789 * 1)", nullptr, "123456789"},  // every digit, no exponent
      {"(1234567.89 * 1)", nullptr, "1234567.89"},
      {"(-20000000 * 1)", nullptr, "-20000000"},
      {"@Left(\"abc\"; 0)", nullptr, ""},  // no fallback after a formula
      {"(When)", "ISODate=2", "2024-03-05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    // Every row titles the same entry again, so each call must replace what the last one left. The
    // empty result has to clear "-20000000".
    ASSERT_EQ(collection->SetTitleAndCats(c.formula, nullptr, nullptr, c.options), NOERROR);
    EXPECT_EQ(titles()[0], c.title);
  }
  // Layout 0 (also for a layout out of range): extended date and time with
  // hundredths and an offset.
  for (const char* options : {static_cast<const char*>(nullptr), "ISODate=9"}) {
    ASSERT_EQ(collection->SetTitleAndCats("(When)", nullptr, nullptr, options), NOERROR);
    // rfind with position 0 tests for a prefix. Only the local date and time are compared, because
    // the offset after them depends on the time zone of the machine.
    EXPECT_EQ(titles()[0].rfind("2024-03-05T14:30:00.00", 0), 0u) << titles()[0];
  }
}

TEST_F(CollectionTitlesTest, SortWordsOrderTitles) {
  gather({{"b", "", "", ""}, {"10", "", "", ""}, {"B", "", "", ""}, {"9", "", "", ""}, {"a", "", "", ""}});
  // The rows depend on their order: each sort starts from the list the row before left, and equal
  // titles keep that order. The plain "desc" row turns b, a, B, 9, 10 into b, B, a, 9, 10. Numbers
  // compare as text there, so "9" comes before "10".
  struct Case {
    const char* options;
    std::vector<std::string> order;
  } cases[] = {
      {nullptr, {"10", "9", "a", "b", "B"}},  // case-insensitive: b and B keep their order
      {"TitleSort='desc case'", {"b", "a", "B", "9", "10"}},
      {"TitleSort=num", {"b", "a", "B", "9", "10"}},  // letters all read as 0
      {"TitleSort=desc", {"b", "B", "a", "9", "10"}},
      {"TitleSort=no", {"b", "B", "a", "9", "10"}},  // the order left by the last sort
      {"Sort=No", {"b", "B", "a", "9", "10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options != nullptr ? c.options : "(none)");
    ASSERT_EQ(collection->SortCollection(nullptr, nullptr, nullptr, c.options), NOERROR);
    EXPECT_EQ(titles(), c.order);
    // Sorting relinks the entries, so the tail must be renewed too: a stale LastEntry would still
    // have a successor or carry another title.
    EXPECT_EQ(collection->LastEntry->Next, nullptr);
    EXPECT_EQ(CollectionAnnotation(collection->LastEntry)->Title, c.order.back());
  }
}

TEST_F(CollectionTitlesTest, CategoriesGroupAndSortTheEntries) {
  gather({{"t3", "A", "B", ""}, {"t1", "A", "C", ""}, {"t2", "A", "B", ""}, {"t0", "", "", ""}});
  // An entry whose document is gone cannot be titled or categorised.
  UNIVERSALNOTEID missing{};
  // No saved document has this UNID, so opening it fails. The sort still returns NOERROR, and the
  // entry ends with an empty title.
  missing.File.Innards[0] = 0x1234;
  add(missing);

  ASSERT_EQ(collection->SortCollection(nullptr, "Cat", "Sub", nullptr), NOERROR);
  EXPECT_EQ(categories(), (std::vector<std::string>{"A/B", "A/C"}));
  // The entries of no category follow in gathering order: still walked.
  EXPECT_EQ(titles(), (std::vector<std::string>{"t2", "t3", "t1", "t0", ""}));

  // Only the second level turns round. C now comes before B, while t2 and t3 inside A/B stay
  // ascending.
  ASSERT_EQ(collection->SortCollection(nullptr, "Cat", "Sub", "Cat2Sort='desc'"), NOERROR);
  EXPECT_EQ(categories(), (std::vector<std::string>{"A/C", "A/B"}));
  // The last two entries show that uncategorised ones are not sorted by title: ascending order
  // would put the empty title before "t0".
  EXPECT_EQ(titles(), (std::vector<std::string>{"t1", "t2", "t3", "t0", ""}));

  // Calling again files each entry once: every entry in the list once, the
  // chains intact.
  ASSERT_EQ(collection->SortCollection(nullptr, nullptr, nullptr, "Category1=Cat Category2=Sub TitleSort=desc"),
            NOERROR);
  EXPECT_EQ(titles(), (std::vector<std::string>{"t3", "t2", "t1", "t0", ""}));
  size_t chained = 0;
  for (collcategory_info* c = collection->FirstCategory; c != nullptr; c = c->Next)
    for (ombry_collection* e = c->FirstEntry; e != nullptr; e = CollectionAnnotation(e)->NextInCategory) {
      // The chain and the back pointer must agree: each entry reached from a category names that
      // category as its own.
      EXPECT_EQ(CollectionAnnotation(e)->Category, c);
      ++chained;
      // Fatal on purpose. If filing the entries again made a chain circular, the loop would not
      // end; this stops it at the fourth step, as only t1, t2 and t3 have a category.
      ASSERT_LE(chained, 3u);
    }
  EXPECT_EQ(chained, 3u);
  EXPECT_EQ(collection->LastEntry->Next, nullptr);
  EXPECT_EQ(collection->LastCategory->Next, nullptr);
}

TEST_F(CollectionTitlesTest, ACategoryThatChangesMovesTheEntry) {
  UNIVERSALNOTEID a = save({"one", "X", "", ""});
  add(a);
  gather({{"two", "X", "", ""}});
  ASSERT_EQ(collection->SortCollection(nullptr, "Cat", nullptr, nullptr), NOERROR);
  EXPECT_EQ(categories(), (std::vector<std::string>{"X/"}));

  NOTEHANDLE note = NULLHANDLE;
  // The document is changed through the fixture's handle, while the collection reads through the
  // one in slot 0. The second sort must therefore read the item anew rather than reuse the
  // category it found before.
  ASSERT_EQ(NSFNoteOpenByUNID(db, &a, 0, &note), NOERROR);
  NSFItemSetText(note, "Cat", "W", MAXWORD);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NSFNoteClose(note);
  ASSERT_EQ(collection->SortCollection(nullptr, "Cat", nullptr, nullptr), NOERROR);
  EXPECT_EQ(categories(), (std::vector<std::string>{"W/", "X/"}));
  EXPECT_EQ(titles(), (std::vector<std::string>{"one", "two"}));
  // X was first headed by "one". After the move W must begin with "one" and X with "two", so a
  // head pointer left from the first sort fails here.
  EXPECT_EQ(collection->FirstCategory->FirstEntry, collection->FirstEntry);
  EXPECT_EQ(collection->LastCategory->FirstEntry, collection->LastEntry);
}

TEST_F(CollectionTitlesTest, Failures) {
  // An empty collection is reported as an error, not treated as nothing to do.
  EXPECT_EQ(collection->SetTitleAndCats(nullptr, nullptr, nullptr, nullptr), ERR_NOT_FOUND);
  EXPECT_EQ(collection->SortCollection(nullptr, nullptr, nullptr, nullptr), ERR_NOT_FOUND);
  gather({{"a", "", "", ""}});

  qxtest::LogCapture log;
  const STATUS st = collection->SetTitleAndCats("@Nothing(", nullptr, nullptr, nullptr);
  EXPECT_NE(st, NOERROR);
  EXPECT_STREQ(session->message1, "TARVO: Title formula '@Nothing(' failed to compile.");
  EXPECT_TRUE(log.contains("TARVO: Title formula '@Nothing(' failed to compile."));
  // Both category formulas are broken, but the message names the first, so that one is compiled
  // before the second. The status is the same as for the broken title formula.
  EXPECT_EQ(collection->SortCollection(nullptr, "@Nothing(", "@X(", nullptr), st);
  EXPECT_STREQ(session->message1, "TARVO: Category formula '@Nothing(' failed to compile.");
  // "Cat" is valid, so the second formula is reached and its own message appears.
  EXPECT_NE(collection->SortCollection(nullptr, "Cat", "@X(", nullptr), NOERROR);
  EXPECT_STREQ(session->message1, "TARVO: Category 2 formula '@X(' failed to compile.");
  // The document's subject is "a", yet the title is still empty: a formula that fails to compile
  // stops the call before any entry is titled.
  EXPECT_STREQ(CollectionAnnotation(collection->FirstEntry)->Title, "");

  // A late-binding view entry cannot be titled.
  ASSERT_EQ(qxp::createView(db, "All", nullptr, "Subject", nullptr), NOERROR);
  HCOLLECTION view = 0;
  NOTEID viewId = 0;
  ASSERT_EQ(NIFFindDesignNote(db, "All", NOTE_CLASS_VIEW, &viewId), NOERROR);
  ASSERT_EQ(NIFOpenCollection(db, db, viewId, 0, NULLHANDLE, &view, nullptr, nullptr, nullptr, nullptr), NOERROR);
  NOTELINK link{};
  link.File = replica;
  // This entry is bound to an open view instead of a document. The ordinary entry "a" is still in
  // the list, so a single such entry makes both calls fail.
  new ombry_collection(collection, view, nullptr, nullptr, &link, nullptr);
  EXPECT_EQ(collection->SetTitleAndCats(nullptr, nullptr, nullptr, nullptr), ERR_GENERAL);
  EXPECT_EQ(collection->SortCollection(nullptr, nullptr, nullptr, nullptr), ERR_GENERAL);
}

/* The sort on its own: stable, n log n, every entry once. */
TEST_F(CollectionTitlesTest, TheSortIsStableOverManyEntries) {
  UNIVERSALNOTEID unid{};
  ASSERT_EQ(collection->MakeDatabaseAvailable(&replica), 1);
  const int count = 3000;
  for (int i = 0; i < count; ++i) {
    NOTELINK link{};
    link.File = replica;
    // The UNID carries the gathering position, counted from 1, so the check below can tell the
    // original order of two entries with equal titles.
    unid.Note.Innards[0] = static_cast<DWORD>(i + 1);
    link.Note = unid;
    auto* e = new ombry_collection(collection, &link, 1);
    // Scatters 50 titles over the list: 7919 leaves 19 when divided by 50, so they run T00, T19,
    // T38, T07 and on. As 19 and 50 share no factor, each title occurs 3000 / 50 = 60 times. Two
    // digits make text order equal number order.
    snprintf(CollectionAnnotation(e)->Title, QX_COLL_TITLE_SIZE, "T%02d", (i * 7919) % 50);
  }
  // Called directly, so no document is opened and the titles written above are sorted as they are.
  SortCollectionEntries(collection, nullptr, nullptr, nullptr);
  int seen = 0;
  const ombry_collection* before = nullptr;
  for (const ombry_collection* e = collection->FirstEntry; e != nullptr; e = e->Next, ++seen) {
    if (before != nullptr) {
      const int order = strcmp(CollectionAnnotation(before)->Title, CollectionAnnotation(e)->Title);
      ASSERT_LE(order, 0);
      if (order == 0) {
        // Strictly less, so among equal titles the sort must keep the gathering order, and an
        // entry that appeared twice in a row would fail as well.
        ASSERT_LT(before->Link.Note.Note.Innards[0], e->Link.Note.Note.Innards[0]);
      }
    }
    before = e;
  }
  EXPECT_EQ(seen, count);
  EXPECT_EQ(collection->LastEntry, before);
}

}  // namespace

}  // namespace collections_collection_titles_test
