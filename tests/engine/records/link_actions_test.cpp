/*
 * Tests of the link actions at the record: link matching over the keywords
 * of a link database (through the chunk's matching methods), the rewriting
 * of doclinks by the link property setters, search text turned into
 * doclinks, a target wrapped in one link, and the wiki link conversion.
 * Bodies are built with the cdkit record builder; the stored body is read
 * back as a short shape: 'text' for a text run, [ and ] for a hotspot's
 * begin and end, L for a CDLINKEXPORT2.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/chunk/chunk_properties.h"
#include "engine/construct/links.h"
#include "engine/records/link_actions.h"
#include "engine/records/walk_fixture.h"
#include "engine/rtitem/link_matching.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/name_tables.h"
#include "engine/session/pool.h"
#include "engine/session/qxtext.h"
#include "platform/standin/bytes.h"
#include "platform/standin/nls.h"
#include "platform/standin/nsf.h"
#include "platform/standin/nsfitem.h"
#include "platform/standin/viewformat.h"
#include "qxplenimar/rtitem.h"
#include "support/fixture_files.h"

namespace records_link_actions_test {

namespace {

using qxcdkit::RecordBuilder;
using qxrecords::WalkFixture;

// Fixture for the tests below: each one starts with a fresh links.nsf and an empty target. A test
// adds documents to links, stores a body with body() or bodyOf(), which also sets target, runs one
// operation on target, and reads the stored Body back through shape() or recordsOf(). The checks
// therefore see what was written to the note and not the state of the chunk in memory.
class LinkActionsTest : public WalkFixture {
 protected:
  // The base fixture goes first because note, item and session come from it. The delete clears a
  // links.nsf left on disk by an earlier run, and it is not checked, since the file may not exist.
  // Tests reuse the same file name with different keywords, so caching of link matching is set to
  // 0.
  void SetUp() override {
    WalkFixture::SetUp();
    NSFDbDelete("links.nsf");
    ASSERT_EQ(NOERROR, qxp::createDatabase("links.nsf", "Links", &links));
    ASSERT_EQ(NOERROR, qxp::createView(links, "Keywords", nullptr, nullptr, nullptr));
    ASSERT_EQ(NOERROR, qxp::createView(links, "$QXWL", nullptr, "Subject", nullptr));
    item->CacheLinkMatching = 0;
  }
  // Undoes in reverse what a test may have left. The replaced pass would otherwise carry over into
  // the next test, link_db must not keep a handle that is about to be closed, and the property
  // string has to be freed while the session that allocated it still exists, so before the base
  // TearDown.
  void TearDown() override {
    SetLinkMatchingPassForTests(nullptr);
    session->internal->link_db = NULLHANDLE;
    setProperties(nullptr);
    NSFDbClose(links);
    WalkFixture::TearDown();
  }

  // An empty keyword or subject leaves its item off the note, so addDocument("", "Home") gives a
  // document with a title and no keyword. The note ID is read after NSFNoteUpdate because a new
  // note gets its ID when it is first saved.
  NOTEID addDocument(const std::string& keyword, const std::string& subject = "") {
    NOTEHANDLE n = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFNoteCreate(links, &n));
    if (!keyword.empty()) NSFItemAppendTextList(n, "Keyword", keyword.c_str(), (WORD)keyword.size(), TRUE);
    if (!subject.empty()) NSFItemSetText(n, "Subject", subject.c_str(), MAXWORD);
    EXPECT_EQ(NOERROR, NSFNoteUpdate(n, 0));
    NOTEID id = 0;
    NSFNoteGetInfo(n, _NOTE_ID, &id);
    NSFNoteClose(n);
    return id;
  }

  /* A body of one paragraph holding the texts as runs of their own. */
  OmbryRTChunk* body(const std::vector<std::string>& runs) {
    RecordBuilder b;
    b.paragraph();
    // One text record per string, so the borders between runs stay visible in shape(): {"Foo and
    // Foo", "Foo"} reads back as 'Foo and Foo''Foo' as long as nothing is changed.
    for (const std::string& r : runs) b.text(r);
    return bodyOf(b);
  }
  // Replaces the previous Body, so one test can store several bodies in turn; other items of the
  // note, such as attachments, stay. The target is looked up again after each store, so anything
  // set on the chunk, like the strings of link(), must be set after this call.
  OmbryRTChunk* bodyOf(const RecordBuilder& b) {
    NSFItemDelete(note, "Body", 4);
    store(b);
    target = chunk("Everything");
    return target;
  }

  /* Keywords of two characters and more count. */
  WORD match(const char* options, WORD mode = QX_LINKS_LINKS, const char* result = "") {
    const std::string all = std::string("MinLength=1 ") + options;
    return target->LinkMatching("", "links.nsf", "Keywords", "Keyword", result, all.c_str(), mode);
  }

  /* The operation's property string, as a chunk method leaves it. */
  void setProperties(const char* text) {
    _internal_SESS* s = session->internal;
    // The old string is freed before the pointer is overwritten. Passing nullptr only frees and
    // leaves no properties, which is how TearDown and convert() without options use it.
    if (s->link_properties != nullptr) OmbryDeallocatePtr(session.get(), s->link_properties);
    s->link_properties = text != nullptr ? OmbryAllocatePtrAndCopy(session.get(), __LINE__, __FILE__, text, 0) : nullptr;
  }

  /* The stored body's records, canonical, one per entry. */
  std::vector<std::string> records() const {
    std::vector<std::string> out;
    for (const auto& value : itemValues("Body")) {
      // The records start behind the two bytes that open the item value.
      size_t at = 2;
      // At least a signature's two bytes must remain, or the walk of this value ends.
      while (at + 2 <= value.size()) {
        DWORD length = 0;
        WORD signature = 0;
        const char* r = reinterpret_cast<const char*>(value.data() + at);
        // A length of zero would leave the position where it is and loop forever, so it ends the
        // value just as an error does.
        if (GetBodyRecord(r, &length, &signature) != NOERROR || length == 0) break;
        out.emplace_back(r, length);
        // Records start at even offsets while their length may be odd: after a record of 13 bytes
        // the next one starts 14 further on. The padding byte is not part of the stored entry, so
        // checks on a record's last bytes see its real end.
        at += length + (length & 1);
      }
    }
    return out;
  }
  static WORD signatureOf(const std::string& r) {
    DWORD length = 0;
    WORD signature = 0;
    GetBodyRecord(r.data(), &length, &signature);
    return signature;
  }
  // Reads the stored body again on every call, so a list taken before an operation can be compared
  // with one taken after it.
  std::vector<std::string> recordsOf(WORD signature) const {
    std::vector<std::string> out;
    for (const std::string& r : records())
      if (signatureOf(r) == signature) out.push_back(r);
    return out;
  }

  // Turns the body into one comparable line. Records without a letter of their own, such as
  // paragraphs, colours and begin and end brackets, leave nothing, and neither do fonts. A link on
  // Foo after "see " reads 'see '[L'Foo'], where L stands inside the brackets because the export
  // record follows the hotspot's begin.
  std::string shape() const {
    std::string out;
    for (const std::string& r : records()) {
      switch (signatureOf(r)) {
        case SIG_CDTEXT:
          // Only the characters behind the fixed header are shown, and a text record without
          // characters is passed over, so an empty run does not show up as ''.
          if (r.size() > CDTEXT_SIZE) out += "'" + r.substr(CDTEXT_SIZE) + "'";
          break;
        case SIG_CDV4HOTSPOTBEGIN:
        case SIG_CDHOTSPOTBEGIN:
          out += "[";
          break;
        case SIG_CDV4HOTSPOTEND:
        case SIG_CDHOTSPOTEND:
          out += "]";
          break;
        case SIG_CDLINKEXPORT2:
          out += "L";
          break;
        default:
          break;
      }
    }
    return out;
  }

  /* What the property's setter sends: code 2362 with the property's id. */
  WORD setLink(const char* property, const char* value) {
    const rtchunk_prop_info* row = LookupChunkProperty(property);
    EXPECT_NE(nullptr, row);
    // The operation takes a plain char pointer, so it gets a private copy. Its length travels
    // separately: "srv/Org" is sent with 7, and an empty value with 0, which still gives a valid
    // pointer.
    std::string copy(value);
    // Returns the operation's status, so success is NOERROR here, whereas SetPropertyText reports
    // success as 1 and failure as 0.
    return (WORD)target->AlterRichText(QX_OP_LINK_IDS_WRITE, row->id, (DWORD)copy.size(), 0, 0, &copy[0], nullptr,
                                       nullptr, nullptr);
  }

  // Open from SetUp to TearDown. The table tests close it and put the handle of a rebuilt database
  // in its place, and TearDown closes whichever one is current.
  DBHANDLE links = NULLHANDLE;
  // The chunk of the body stored last; null until the first body() or bodyOf().
  OmbryRTChunk* target = nullptr;
};

/* ------------------------------------------------------ link matching */

const std::string kLongWord = "cat" + std::string(600, 'z');

// Each row gets its own database, so keywords of one row cannot match in another. The rows cover
// where an occurrence may lie in a word, how far the link reaches, what happens to the delimiters
// and how many occurrences are taken.
TEST_F(LinkActionsTest, LinkMatchingTakesTheOccurrencesItsModeAccepts) {
  // With delimiters, "[[see Foo]]" loses both marks, since the keyword stands right before the
  // closing one. In "[[see Foo bar]]" the opening mark goes but the closing one stays as text,
  // because " bar" lies between. In "concat cat" the first hit is refused inside its word and the
  // search goes on to the free word.
  const struct {
    const char* what;
    std::vector<std::string> keywords;
    // Appended to MinLength=1 by match(); an empty string leaves whole words as the rule.
    const char* options;
    // SingleMatch counts over the whole body and not per run: of "Foo and Foo" and "Foo" just the
    // very first occurrence becomes a link.
    std::vector<std::string> runs;
    // The link shows the body's own spelling, so the keyword Foo found as "foo" gives [L'foo'].
    std::string expected;
  } cases[] = {
      {"a run shorter than the shortest keyword", {"Foo"}, "", {"Fo"}, "'Fo'"},
      {"delimited keyword", {"Foo"}, "WikiDelimiters=[[]]", {"[[Foo]]", " bar"}, "[L'Foo']' bar'"},
      {"no opening delimiter", {"Foo"}, "WikiDelimiters=[[]]", {"Foo bar"}, "'Foo bar'"},
      {"delimited run with more text", {"Foo"}, "WikiDelimiters=[[]]", {"[[see Foo]]"}, "'see '[L'Foo']"},
      {"keyword inside a delimited run", {"Foo"}, "WikiDelimiters=[[]]", {"[[see Foo bar]]"},
       "'see '[L'Foo']' bar]]'"},
      {"inside a word", {"cat"}, "", {"concat"}, "'concat'"},
      {"a later free word", {"cat"}, "", {"concat cat"}, "'concat '[L'cat']"},
      {"starts with, widened", {"cat"}, "MatchText=Starts ReplaceExtra=Yes", {"a catalogue"}, "'a '[L'catalogue']"},
      {"ends with, not at a word start", {"cat"}, "MatchText=Ends", {"bobcat"}, "'bob'[L'cat']"},
      {"ends with, widened", {"cat"}, "MatchText=Ends ReplaceExtra=Yes", {"a bobcat"}, "'a '[L'bobcat']"},
      {"substring", {"cat"}, "MatchText=Substring", {"concatenate"}, "'con'[L'cat']'enate'"},
      {"every occurrence", {"Foo"}, "", {"Foo and foo"}, "[L'Foo']' and '[L'foo']"},
      {"single match", {"Foo"}, "SingleMatch=Yes", {"Foo and Foo", "Foo"}, "[L'Foo']' and Foo''Foo'"},
      {"two keywords", {"Foo", "Bar"}, "", {"Bar, Foo."}, "[L'Bar']', '[L'Foo']'.'"},
      {"widened past 80 characters", {"cat"}, "MatchText=Starts ReplaceExtra=Yes", {kLongWord + " end"},
       "[L'" + kLongWord + "']' end'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NSFDbDelete("links.nsf");
    NSFDbClose(links);
    ASSERT_EQ(NOERROR, qxp::createDatabase("links.nsf", "Links", &links));
    // The title view of SetUp is not rebuilt here, because match() names the Keywords view alone.
    ASSERT_EQ(NOERROR, qxp::createView(links, "Keywords", nullptr, nullptr, nullptr));
    for (const std::string& k : c.keywords) addDocument(k);
    body(c.runs);
    EXPECT_EQ(NOERROR, match(c.options));
    // The chunk keeps its own status besides the returned one, and both must report success.
    EXPECT_EQ(NOERROR, target->status);
    EXPECT_EQ(c.expected, shape());
  }
}

TEST_F(LinkActionsTest, TheLinkLeadsToTheKeywordsDocument) {
  // A first document with another keyword, so a link that simply led to the first entry of the
  // view would be caught.
  addDocument("Other");
  const NOTEID id = addDocument("Foo");
  body({"see Foo"});
  EXPECT_EQ(NOERROR, match(""));
  ORIGINATORID oid{};
  ASSERT_EQ(NOERROR, NSFDbGetNoteInfo(links, id, &oid, nullptr, nullptr));
  const std::vector<std::string> exports = recordsOf(SIG_CDLINKEXPORT2);
  ASSERT_EQ(1u, exports.size());
  const BYTE* link = reinterpret_cast<const BYTE*>(exports[0].data()) + CDLINKEXPORT2_NOTELINK;
  // A document's universal ID is the File part of its originator ID followed by the Note part, 16
  // bytes in four words. Comparing the first word, and below it the last one at offset 12, shows
  // that both halves were copied from the right document.
  EXPECT_EQ(oid.File.Innards[0], qxp::getU32(link, NOTELINK_NOTE));
  EXPECT_EQ(oid.Note.Innards[1], qxp::getU32(link, NOTELINK_NOTE + 12));
  EXPECT_EQ(0u, delimited_NoteID) << "the keyword globals are cleared after the operation";
  EXPECT_STREQ("", delimited);
}

TEST_F(LinkActionsTest, WrittenOccurrencesAreNotMatchedByLaterPasses) {
  addDocument("Foo");
  body({"Foo"});
  // The inserted text holds the keyword again: only the record mark keeps
  // the passes from matching it over and over.
  EXPECT_EQ(NOERROR, match("", QX_LINKS_APPEND, "Keyword + \" x\""));
  // Append leaves the occurrence and puts the formula's value behind it as a run of its own: "Foo"
  // followed by " x" gives 'Foo x'. Insert, below, puts the value in front instead.
  EXPECT_EQ("'Foo''Foo x'", shape());
  body({"Foo"});
  EXPECT_EQ(NOERROR, match("", QX_LINKS_INSERT, "\"in \" + Keyword"));
  EXPECT_EQ("'in Foo''Foo'", shape());
}

/* The text in the platform's character set. */
std::string lmbcs(const char* utf8) {
  char out[512];
  // OSTranslate returns the number of bytes written and adds no terminator, so the string is built
  // from that count.
  const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8, (WORD)strlen(utf8), out, sizeof out);
  return std::string(out, n);
}

// Bodies and keywords are in LMBCS, where a letter may take several bytes. Ignoring case and
// finding word borders must therefore work on characters. The link has to keep the run's own
// bytes: the keyword Москва found as МОСКВА shows the capitals.
TEST_F(LinkActionsTest, KeywordsOfEveryScriptMatchWithoutRegardToCaseAndOnlyAsWholeWords) {
  const std::string moscow = lmbcs("\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0");  // Москва
  const std::string upper = lmbcs("\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90");  // МОСКВА
  const std::string lower = lmbcs("\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0");  // москва
  // Starts with the whole keyword and goes on with further letters, so it must be seen as one
  // longer word and stay text.
  const std::string longer = moscow + lmbcs("\xD1\x80\xD0\xB8\xD1\x83\xD0\xBC");          // ...риум
  const std::string cafe = lmbcs("Caf\xC3\xA9");                                               // Café
  const std::string cafeUpper = lmbcs("CAF\xC3\x89");                                          // CAFÉ
  // An accented letter counts as part of a word: "test" directly before or after it is not free
  // and must not be linked, though each byte of the keyword matches.
  const std::string accented = lmbcs("\xC3\xA9t\xC3\xA9");                                     // été
  const struct {
    const char* what;
    std::string keyword;
    std::string run;
    std::string expected;
  } cases[] = {
      {"Cyrillic in capitals", moscow, "in " + upper + ".", "'in '[L'" + upper + "']'.'"},
      {"Cyrillic in lower case", moscow, lower + " x", "[L'" + lower + "']' x'"},
      {"Cyrillic inside a longer word", moscow, longer, "'" + longer + "'"},
      {"an accented capital", cafe, "a " + cafeUpper, "'a '[L'" + cafeUpper + "']"},
      {"an ASCII keyword before an accented letter", "test", "test" + accented, "'test" + accented + "'"},
      {"an ASCII keyword after an accented letter", "test", accented + "test", "'" + accented + "test'"},
      {"an ASCII keyword beside Cyrillic words", "test", moscow + " test", "'" + moscow + " '[L'test']"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NSFDbDelete("links.nsf");
    NSFDbClose(links);
    ASSERT_EQ(NOERROR, qxp::createDatabase("links.nsf", "Links", &links));
    ASSERT_EQ(NOERROR, qxp::createView(links, "Keywords", nullptr, nullptr, nullptr));
    addDocument(c.keyword);
    body({c.run});
    EXPECT_EQ(NOERROR, match(""));
    EXPECT_EQ(NOERROR, target->status);
    EXPECT_EQ(c.expected, shape());
  }
}

TEST_F(LinkActionsTest, AnASCIIKeywordNeverStartsAtTheTrailByteOfACharacter) {
  // The katakana TE ends in the byte of "e": "ext" does not start there.
  const std::string te = lmbcs("\xE3\x83\x86");
  // The case proves something only if the translated character really ends in the byte of 'e';
  // otherwise it would pass without testing anything.
  ASSERT_EQ('e', te.back());
  addDocument("ext");
  body({te + "xt ext"});
  // Substring mode accepts a keyword in the middle of a word, so the character border alone keeps
  // the bytes "e", "x", "t" across the katakana letter from counting. Just the second, real "ext"
  // is linked.
  EXPECT_EQ(NOERROR, match("MatchText=Substring"));
  EXPECT_EQ("'" + te + "xt '[L'ext']", shape());
}

TEST_F(LinkActionsTest, HighlightAndReplaceModes) {
  addDocument("Foo");
  body({"a Foo b"});
  EXPECT_EQ(NOERROR, match("", QX_LINKS_HIGHLIGHT));
  // Highlighting cuts the occurrence out as a text run of its own and adds no hotspot. The shape
  // shows just the cut, since it leaves fonts out.
  EXPECT_EQ("'a ''Foo'' b'", shape());
  body({"a Foo b"});
  EXPECT_EQ(NOERROR, match("", QX_LINKS_REPLACE, "\"<\" + Keyword + \">\""));
  // The occurrence itself is gone and the formula's value stands in its place: "<" with Foo and
  // ">" gives <Foo>.
  EXPECT_EQ("'a ''<Foo>'' b'", shape());
}

TEST_F(LinkActionsTest, KeywordModeListsTheKeywordsAndWritesNothing) {
  addDocument("Foo");
  addDocument("Bar");
  addDocument("Baz");
  body({"Foo and Bar and Foo"});
  const std::string before = storedBody();
  EXPECT_EQ(NOERROR, match("", QX_LINKS_KEYWORD_LIST));
  // Foo occurs twice and is listed once, and Baz, which the body does not hold, is left out. The
  // list is left in the session's scratch text, with a comma where no separator is given.
  EXPECT_STREQ("Foo,Bar", session->scratch_text);
  EXPECT_EQ(before, storedBody());
  // The same body serves again because the first call wrote nothing to it. The new list replaces
  // the old one and is not added to it.
  EXPECT_EQ(NOERROR, match("Separator=;", QX_LINKS_KEYWORD_LIST));
  EXPECT_STREQ("Foo;Bar", session->scratch_text);
}

/* The keyword list stands almost full when the pass starts. */
size_t gListLength = 0;
// Stands in for the matching pass and then runs the real operation on a result buffer that already
// holds 64905 characters. That reaches the limit with one keyword instead of thousands.
STATUS passWithAFullList(OmbryRTChunk* chunk, WORD mode, char* formula, char* result) {
  memset(result, 'k', 64905);
  result[64905] = '\0';
  const STATUS status =
      (STATUS)chunk->AlterRichText(QX_OP_LINK_MATCHING, mode, 0, 0, 0, formula, result, nullptr, nullptr);
  // The bound is one more than the longest list expected, so a list that had lost its terminator
  // would give 65406 and fail the check for 65405.
  gListLength = strnlen(result, 65406);
  return status;
}

TEST_F(LinkActionsTest, TheKeywordListTakesWhatFitsItsBuffer) {
  addDocument("cat");
  body({kLongWord});
  SetLinkMatchingPassForTests(passWithAFullList);
  // The widened occurrence is kLongWord with its 603 characters, while the buffer has room for 500
  // more (65405 less 64905). The entry must be cut; the bare keyword "cat" would have fitted and
  // tested nothing.
  EXPECT_EQ(NOERROR, match("MatchText=Starts ReplaceExtra=Yes", QX_LINKS_KEYWORD_LIST));
  EXPECT_EQ(65405u, gListLength) << "cut to the buffer, its terminator kept";
}

TEST_F(LinkActionsTest, UrlAndPopupLinksFromTheResultFormula) {
  addDocument("Foo");
  body({"a Foo"});
  EXPECT_EQ(NOERROR, match("", QX_LINKS_LINKS, "\"http://x/\" + Keyword"));
  EXPECT_EQ("'a '['Foo']", shape());
  const std::vector<std::string> hotspots = recordsOf(SIG_CDV4HOTSPOTBEGIN);
  ASSERT_EQ(1u, hotspots.size());
  EXPECT_NE(std::string::npos, hotspots[0].find("http://x/Foo"));
  body({"a Foo"});
  EXPECT_EQ(NOERROR, match("", QX_LINKS_POPUP, "\"about \" + Keyword"));
  // The shape cannot tell a popup from a URL link; it confirms that the text is enclosed once and
  // stays as it was.
  EXPECT_EQ("'a '['Foo']", shape());
}

/* The pass runs without the link database: the links to the keywords'
 * documents cannot be written, and the text stays as it was. */
STATUS passWithoutDocuments(OmbryRTChunk* chunk, WORD mode, char* formula, char* result) {
  _internal_SESS* s = chunk->session->internal;
  const DBHANDLE db = s->link_db;
  // Taken away for the pass alone and put back afterwards, so the code that runs after the pass
  // finds the handle it set.
  s->link_db = NULLHANDLE;
  const STATUS status =
      (STATUS)chunk->AlterRichText(QX_OP_LINK_MATCHING, mode, 0, 0, 0, formula, result, nullptr, nullptr);
  s->link_db = db;
  return status;
}

TEST_F(LinkActionsTest, AnOccurrenceWhoseLinkFailsStaysText) {
  addDocument("Foo");
  body({"see Foo now"});
  SetLinkMatchingPassForTests(passWithoutDocuments);
  EXPECT_EQ(NOERROR, match(""));
  // The run has already been split in front of the occurrence when the link fails, so two runs
  // remain. Joined they read "see Foo now", with nothing lost or doubled and no empty hotspot left
  // behind.
  EXPECT_EQ("'see ''Foo now'", shape()) << "the text whole and once";
  EXPECT_TRUE(recordsOf(SIG_CDLINKEXPORT2).empty());
}

TEST_F(LinkActionsTest, TextInsideALinkOrAColouredRunIsHandledWhole) {
  addDocument("Foo");
  RecordBuilder b;
  // Three cases in one paragraph: a keyword inside a URL link, a plain run without a keyword, and
  // a coloured run in its begin and end brackets that starts with the keyword.
  b.paragraph().urlLink("http://x", "Foo").text(" and ").begin(SIG_CDTEXT).text("Foo red").color(255, 0, 0).end(
      SIG_CDTEXT);
  bodyOf(b);
  EXPECT_EQ(NOERROR, match(""));
  // The Foo in the URL link gets no second link. The coloured run is split into the linked Foo and
  // the remaining ' red'.
  EXPECT_EQ("['Foo']' and '[L'Foo']' red'", shape());
  // The colour envelope is around the run's text piece; the link has its
  // own font.
  EXPECT_EQ(1u, recordsOf(SIG_CDCOLOR).size());
  // A coloured run without a keyword keeps its colour.
  RecordBuilder c;
  c.paragraph().begin(SIG_CDTEXT).text("nothing here").color(255, 0, 0).end(SIG_CDTEXT);
  bodyOf(c);
  EXPECT_EQ(NOERROR, match(""));
  EXPECT_EQ(1u, recordsOf(SIG_CDCOLOR).size());
  EXPECT_EQ("'nothing here'", shape());
}

/* The URL hotspots of a body, each from its begin to its end, as bytes. */
std::vector<std::string> urlHotspots(const std::vector<std::string>& records) {
  std::vector<std::string> out;
  bool inside = false;
  for (const std::string& r : records) {
    DWORD length = 0;
    WORD signature = 0;
    GetBodyRecord(r.data(), &length, &signature);
    // A hotspot counts as a URL link if its begin record holds "://" in its bytes; popups and
    // other hotspots are passed over.
    if (signature == SIG_CDV4HOTSPOTBEGIN && r.find("://") != std::string::npos) {
      inside = true;
      out.emplace_back();
    }
    // The record is added after the begin check and before the end check, so both border records
    // belong to the entry. A begin has just added an entry, so out.back() is valid whenever inside
    // is true.
    if (inside) out.back() += r;
    if (signature == SIG_CDV4HOTSPOTEND) inside = false;
  }
  return out;
}

TEST_F(LinkActionsTest, ARealBodyGainsLinksOnlyOutsideItsUrlHotspots) {
  for (const char* keyword : {"Domino", "Pradny", "Teams", "github"}) addDocument(keyword);
  RecordBuilder b;
  b.bytesAsIs(qxtest::readFixture("cd/AboutDocument.Body.cd"));
  bodyOf(b);
  const std::vector<std::string> before = urlHotspots(records());
  // Fixes what the fixture holds. Without URL hotspots in the body, comparing before and after
  // would succeed on two empty lists.
  ASSERT_EQ(4u, before.size());
  EXPECT_EQ(NOERROR, match(""));
  EXPECT_EQ(before, urlHotspots(records())) << "the URL hotspots stay as they were";
  const std::vector<std::string> links = recordsOf(SIG_CDLINKEXPORT2);
  EXPECT_GE(links.size(), 6u);
  for (const std::string& r : links) {
    const std::string shown = r.substr(CDLINKEXPORT2_TEXT);
    // The shown text must start with one of the three keywords. "github" is a keyword too but is
    // not accepted here, so a link on it outside the URL hotspots would fail the test.
    EXPECT_TRUE(shown.rfind("Domino", 0) == 0 || shown.rfind("Pradny", 0) == 0 || shown.rfind("Teams", 0) == 0)
        << shown;
  }
}

// The quotes are tried in the order ' then " then | then ~, and the first one the value does not
// contain is taken: Bob's gets double quotes. A value that holds all four is put in single quotes,
// with its own single quote turned into a blank so that it cannot end the value early.
TEST(LinkPropertyQuotingTest, ValuesAreQuotedWithAQuoteTheyLack) {
  const struct {
    const char* value;
    const char* quoted;
  } cases[] = {
      {"plain", "'plain'"},
      {"Bob's", "\"Bob's\""},
      {"a'b\"c", "|a'b\"c|"},
      {"a'b\"c|d", "~a'b\"c|d~"},
      {"a'b\"c|d~e", "'a b\"c|d~e'"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.quoted, QuotedPropertyValue(c.value)) << c.value;
}

/* --------------------------------------------------- doclink rewriting */

std::vector<BYTE> notelink(DWORD seed) {
  // Ten words counting up from the seed, so every word of a link is different and a shifted or
  // mixed-up copy shows at once: word 2 of notelink(0x100) is 0x102.
  std::vector<BYTE> out(NOTELINK_SIZE);
  for (int i = 0; i < 10; ++i) qxp::putU32(out.data(), i * 4, seed + (DWORD)i);
  return out;
}

void linkTable(NOTEHANDLE n, DWORD seed) {
  // A count of two bytes, here 1, followed by the links themselves. A CDLINK2 record refers to an
  // entry by its index, so index 0 means this link.
  std::vector<BYTE> value(2 + NOTELINK_SIZE, 0);
  qxp::putU16(value.data(), 0, 1);
  const std::vector<BYTE> link = notelink(seed);
  memcpy(value.data() + 2, link.data(), NOTELINK_SIZE);
  ASSERT_EQ(NOERROR, NSFItemAppend(n, 0, "$Links", 6, TYPE_NOTELINK_LIST, value.data(), (DWORD)value.size()));
}

TEST_F(LinkActionsTest, SettingTheReplicaIdRebuildsEveryLinkWithItsTextsKept) {
  // The first link of the body holds just an index into this table, the second carries its link in
  // the record. Different seeds show later which source each rebuilt link came from.
  linkTable(note, 0x100);
  RecordBuilder b;
  b.paragraph()
      .begin(SIG_CDLINK2)
      .link2(0, std::string("Popup\0Server\0Top\0", 17))
      .end(SIG_CDLINK2)
      .linkExport2(notelink(0x200), std::string("P2\0S2\0", 6));
  bodyOf(b);
  // Both kinds of link come out as CDLINKEXPORT2, with the table entry copied into the record, so
  // no CDLINK2 remains.
  ASSERT_EQ(1, target->SetPropertyText("LinkReplicaID", "01234567:89ABCDEF", 0));
  const std::vector<std::string> exports = recordsOf(SIG_CDLINKEXPORT2);
  ASSERT_EQ(2u, exports.size());
  EXPECT_TRUE(recordsOf(SIG_CDLINK2).empty());
  const std::vector<BYTE> first = notelink(0x100), second = notelink(0x200);
  auto at = [](const std::string& r, size_t offset) { return qxp::getU32(r.data(), CDLINKEXPORT2_NOTELINK + offset); };
  // The two halves of the text form are stored in reverse: from 01234567:89ABCDEF the part behind
  // the colon is the first word and the part before it the second.
  EXPECT_EQ(0x89ABCDEFu, at(exports[0], 0));
  EXPECT_EQ(0x01234567u, at(exports[0], 4));
  EXPECT_EQ(0, memcmp(exports[0].data() + CDLINKEXPORT2_NOTELINK + 8, first.data() + 8, 32)) << "the rest kept";
  // The lengths are given because the texts hold NULs: 5, 6 and 3 characters with a NUL each make
  // 17 bytes. A plain string literal would end after "Popup".
  EXPECT_EQ(std::string("Popup\0Server\0Top\0", 17), exports[0].substr(CDLINKEXPORT2_TEXT));
  EXPECT_EQ(0x89ABCDEFu, at(exports[1], 0));
  EXPECT_EQ(0, memcmp(exports[1].data() + CDLINKEXPORT2_NOTELINK + 8, second.data() + 8, 32));
  // An empty anchor gives two texts and no third NUL.
  EXPECT_EQ(std::string("P2\0S2\0", 6), exports[1].substr(CDLINKEXPORT2_TEXT));
  // The brackets name the record they now enclose.
  for (const std::string& r : records()) {
    if (signatureOf(r) == SIG_CDBEGIN || signatureOf(r) == SIG_CDEND) {
      EXPECT_EQ(SIG_CDLINKEXPORT2, qxp::getU16(r.data(), CDBEGIN_SIGNATURE));
    }
  }
}

// Every row starts from the same link with the texts P, S and A, sets one property and checks the
// whole record, so a setter that touched a neighbouring field would be noticed.
TEST_F(LinkActionsTest, EachSetterReplacesItsOwnFieldOnly) {
  const struct {
    const char* property;
    const char* value;
    // Popup text, server hint and anchor, each closed by a NUL: a server of srv/Org gives 2 + 8 +
    // 2 = 12 bytes. An empty anchor is dropped together with its NUL, which leaves the 4 bytes of
    // P and S.
    const char* texts;
    size_t textsLength;
    size_t changedOffset;  // in the NOTELINK, or SIZE_MAX
    // The first stored word of an ID is the second group of its text form, so 00000001 00000002
    // and so on starts with 2, and the form with colons starts with 0xB.
    DWORD firstWord;
  } cases[] = {
      {"LinkPopupText", "New", "New\0S\0A\0", 8, SIZE_MAX, 0},
      {"PopupText", "New", "New\0S\0A\0", 8, SIZE_MAX, 0},
      {"LinkHintServer", "srv/Org", "P\0srv/Org\0A\0", 12, SIZE_MAX, 0},
      {"LinkAnchorText", "Part 2", "P\0S\0Part 2\0", 11, SIZE_MAX, 0},
      {"LinkAnchorText", "", "P\0S\0", 4, SIZE_MAX, 0},
      {"LinkViewUniversalID", "00000001000000020000000300000004", "P\0S\0A\0", 6, NOTELINK_VIEW, 2},
      {"LinkNoteUniversalID", "0000000A:0000000B:0000000C:0000000D", "P\0S\0A\0", 6, NOTELINK_NOTE, 0xB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.property) + "=" + c.value);
    RecordBuilder b;
    b.paragraph().text("x").linkExport2(notelink(0x300), std::string("P\0S\0A\0", 6));
    bodyOf(b);
    ASSERT_EQ(NOERROR, setLink(c.property, c.value));
    const std::vector<std::string> exports = recordsOf(SIG_CDLINKEXPORT2);
    ASSERT_EQ(1u, exports.size());
    EXPECT_EQ(std::string(c.texts, c.textsLength), exports[0].substr(CDLINKEXPORT2_TEXT));
    const std::vector<BYTE> old = notelink(0x300);
    for (size_t offset = 0; offset < NOTELINK_SIZE; offset += 4) {
      const DWORD now = qxp::getU32(exports[0].data(), CDLINKEXPORT2_NOTELINK + offset);
      // The 16 bytes of the ID just set are skipped; every other word of the link must still have
      // its old value.
      if (c.changedOffset != SIZE_MAX && offset >= c.changedOffset && offset < c.changedOffset + 16) continue;
      EXPECT_EQ(qxp::getU32(old.data(), offset), now) << offset;
    }
    if (c.changedOffset != SIZE_MAX) {
      EXPECT_EQ(c.firstWord, qxp::getU32(exports[0].data(), CDLINKEXPORT2_NOTELINK + c.changedOffset));
    }
  }
}

TEST_F(LinkActionsTest, AMalformedIdChangesNothing) {
  RecordBuilder b;
  b.paragraph().linkExport2(notelink(0x300), std::string("P\0S\0", 4));
  bodyOf(b);
  const std::string before = storedBody();
  // Too few digits, the right count with a letter that is no hex digit, and one digit too many.
  // All are refused before anything is written.
  for (const char* bad : {"0123", "0123456789ABCDEG", "0123456789ABCDEF0"}) {
    EXPECT_EQ(0, target->SetPropertyText("LinkReplicaID", bad, 0)) << bad;
    EXPECT_EQ(ERR_NOT_FOUND, target->status);
    EXPECT_EQ(20017, target->error);
    EXPECT_EQ(before, storedBody());
  }
}

TEST_F(LinkActionsTest, ANoteLinkResourceKeepsItsHintsInTheirPlaces) {
  RecordBuilder b;
  b.paragraph().resource(CDRESOURCE_TYPE_NOTELINK, CDRESOURCE_FLAG_NOTELINKINLINE, "Server", "File", notelink(0x400),
                         "Top");
  bodyOf(b);
  ASSERT_EQ(NOERROR, setLink("LinkHintServer", "New server"));
  std::vector<std::string> r = recordsOf(SIG_CDRESOURCE);
  ASSERT_EQ(1u, r.size());
  // The hints lie one behind the other without terminators, so their lengths are the only borders:
  // 10 for "New server", 4 for "File" and 3 for "Top". A changed hint must update its own length
  // and move what follows.
  EXPECT_EQ(10u, qxp::getU16(r[0].data(), CDRESOURCE_SERVERHINT));
  EXPECT_EQ(4u, qxp::getU16(r[0].data(), CDRESOURCE_FILEHINT));
  EXPECT_EQ(3u, qxp::getU16(r[0].data(), CDRESOURCE_LENGTH1));
  EXPECT_NE(std::string::npos, r[0].find("New serverFile"));
  EXPECT_EQ("Top", r[0].substr(r[0].size() - 3));
  // A second rewrite leaves the other hint where it is.
  ASSERT_EQ(NOERROR, setLink("LinkPopupText", "Shown"));
  r = recordsOf(SIG_CDRESOURCE);
  ASSERT_EQ(1u, r.size());
  // In this kind of record the popup text takes the place of the file hint, so "File" gives way to
  // "Shown" while the server hint set before stays.
  EXPECT_NE(std::string::npos, r[0].find("New serverShown"));
}

// Setting an ID also changes the record's class to fit what the link now leads to. A view ID turns
// 5 into 2 and a note ID turns 2 into 1. Zeros go the other way: without a view 1 becomes 5,
// without a note it becomes 2. A new replica ID leaves the class alone.
TEST_F(LinkActionsTest, ANoteLinkResourceFollowsItsNewTarget) {
  const struct {
    WORD klass;
    const char* property;
    const char* value;
    WORD expected;
  } cases[] = {
      {5, "LinkViewUniversalID", "00000001000000020000000300000004", 2},
      {1, "LinkViewUniversalID", "00000000000000000000000000000000", 5},
      {2, "LinkNoteUniversalID", "00000001000000020000000300000004", 1},
      {1, "LinkNoteUniversalID", "00000000000000000000000000000000", 2},
      {1, "LinkReplicaID", "0000000100000002", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.property);
    RecordBuilder d;
    d.paragraph();
    // The vector holds the record without its 4 header bytes, which raw() supplies with the
    // signature, so the offsets below are reduced by 4. The hint lengths stay zero, and the link
    // follows the fixed part directly.
    std::vector<BYTE> resource(CDRESOURCE_SIZE - 4, 0);
    const std::vector<BYTE> link = notelink(0x400);
    resource.insert(resource.end(), link.begin(), link.end());
    qxp::putU32(resource.data(), CDRESOURCE_FLAGS - 4, CDRESOURCE_FLAG_NOTELINKINLINE);
    qxp::putU16(resource.data(), CDRESOURCE_TYPE - 4, CDRESOURCE_TYPE_NOTELINK);
    qxp::putU16(resource.data(), CDRESOURCE_CLASS - 4, c.klass);
    d.raw(SIG_CDRESOURCE, resource);
    bodyOf(d);
    ASSERT_EQ(NOERROR, setLink(c.property, c.value));
    const std::vector<std::string> r = recordsOf(SIG_CDRESOURCE);
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(c.expected, qxp::getU16(r[0].data(), CDRESOURCE_CLASS));
  }
}

/* ------------------------------------------------------ text to doclinks */

class TextToDoclinksTest : public LinkActionsTest {
 protected:
  // Gives the chunk the IDs the new doclinks are built from: 16 digits, then twice 32. It works on
  // the current target, so it must follow body() or bodyOf(); without it the operation fails and
  // writes nothing.
  void link() {
    target->SetEventRetString(1, "0123456789ABCDEF", 16);
    target->SetEventRetString(2, "00000001000000020000000300000004", 32);
    target->SetEventRetString(3, "0000000500000006000000070000000A", 32);
    target->link_kind = LINK_KIND_TEXT;
  }
  // The search text goes in with its length. Case is not an argument but is read from the chunk's
  // CaseSensitive.
  WORD run(const char* text) {
    return (WORD)target->AlterRichText(QX_OP_TEXT_TO_DOCLINKS, 0, (DWORD)strlen(text), 0, 0, nullptr,
                                       const_cast<char*>(text), nullptr, nullptr);
  }
};

// The search is for plain text and not for whole words: without regard to case the 'a' of "and" is
// linked as well, which splits the word into [L'a'] and 'nd '.
TEST_F(TextToDoclinksTest, EveryOccurrenceBecomesADoclink) {
  const struct {
    int caseSensitive;
    const char* expected;
  } cases[] = {
      {1, "'see '[L'A']' and '[L'A']"},
      {0, "'see '[L'A']' '[L'a']'nd '[L'A']"},
  };
  for (const auto& c : cases) {
    body({"see A and A"});
    link();
    target->CaseSensitive = (WORD)c.caseSensitive;
    EXPECT_EQ(NOERROR, run("A"));
    EXPECT_EQ(c.expected, shape());
  }
  EXPECT_STREQ("A", session->message1) << "the last text matched";
}

TEST_F(TextToDoclinksTest, TextInsideALinkIsNotLinkedAgain) {
  RecordBuilder b;
  b.paragraph().urlLink("http://x", "A link");
  bodyOf(b);
  link();
  // Finding the text only inside a link is no error; the body simply stays as it is.
  EXPECT_EQ(NOERROR, run("A"));
  EXPECT_EQ("['A link']", shape());
  EXPECT_TRUE(recordsOf(SIG_CDLINKEXPORT2).empty());
}

TEST_F(TextToDoclinksTest, WithoutLinkStringsTheTextStaysWhole) {
  body({"see A"});
  const std::string before = storedBody();
  EXPECT_NE(NOERROR, run("A"));
  EXPECT_EQ(before, storedBody());
}

TEST_F(TextToDoclinksTest, AWrappedTargetLosesItsTextEnvelopes) {
  RecordBuilder b;
  b.paragraph().begin(SIG_CDTEXT).text("red").color(255, 0, 0).end(SIG_CDTEXT).text(" plain");
  // Both codes must give the same result. The body is stored anew for each, because the first wrap
  // changes it.
  for (WORD code : {QX_OP_WRAP_IN_LINK, QX_OP_WRAP_IN_LINK_2}) {
    SCOPED_TRACE(code);
    bodyOf(b);
    link();
    char shown[] = "shown";
    EXPECT_EQ(NOERROR, target->AlterRichText(code, 5, 0, 0, 0, shown, nullptr, nullptr, nullptr));
    EXPECT_TRUE(recordsOf(SIG_CDCOLOR).empty());
    for (const std::string& r : records()) {
      if (signatureOf(r) == SIG_CDBEGIN || signatureOf(r) == SIG_CDEND) {
        // The brackets around a coloured run must go together with its colour record; a bracket
        // left alone would enclose nothing it belongs to.
        EXPECT_NE(SIG_CDTEXT, qxp::getU16(r.data(), CDBEGIN_SIGNATURE));
      }
    }
    // Only part of the shape is compared, since the link's own records stand around the text. The
    // two runs stay separate and keep their order.
    EXPECT_NE(std::string::npos, shape().find("'red'' plain'"));
    EXPECT_EQ(1u, recordsOf(SIG_CDLINKEXPORT2).size());
  }
}

/* ------------------------------------------------------------- wiki links */

class WikiLinksTest : public LinkActionsTest {
 protected:
  // Calls the conversion directly, without the chunk method that opens a database and sets the
  // properties, so both are set here first. Without options the properties of an earlier call are
  // cleared, and without a tag the plain runs are converted.
  WORD convert(const char* options = nullptr, const char* tag = nullptr) {
    session->internal->link_db = links;
    setProperties(options);
    const WORD status = (WORD)target->AlterRichText(QX_OP_WIKI_MATCHING, QX_OP_WIKI_MATCHING, 0, 0, 0, nullptr,
                                                    const_cast<char*>(tag), nullptr, nullptr);
    // Cleared again so that the session does not hold on to a database the fixture closes itself.
    session->internal->link_db = NULLHANDLE;
    return status;
  }
  // The raw begin records in one string, so a test can search for a URL wherever it lies in the
  // record.
  std::string hotspotData() {
    std::string out;
    for (const std::string& r : recordsOf(SIG_CDV4HOTSPOTBEGIN)) out += r + "|";
    return out;
  }
};

// Without options the marks are (( and )), and WikiDelimiters replaces them. Without a display
// text the link shows what follows its prefix or scheme. The search URL escapes reserved
// characters and blanks, so a&b c becomes a%26b%20c, while the help link writes a blank as +.
TEST_F(WikiLinksTest, UrlSearchAndHelpLinks) {
  const struct {
    const char* run;
    const char* options;
    const char* shape;
    const char* url;
  } cases[] = {
      {"[[http://a.example/x|Site]]", "WikiDelimiters=[[]]", "['Site']", "http://a.example/x"},
      {"[[https://a.example/x]]", "WikiDelimiters=[[]]", "['a.example/x']", "https://a.example/x"},
      {"((mailto:me@a.example))", nullptr, "['me@a.example']", "mailto:me@a.example"},
      {"((google:a&b c))", nullptr, "['a&b c']", "https://www.google.com/search?q=a%26b%20c"},
      {"((google:x#y|Find))", nullptr, "['Find']", "https://www.google.com/search?q=x%23y"},
      {"((tarvo:Wiki links))", nullptr, "['Wiki links']", "/showcase.nsf/TarvoHelp?ReadForm&Focus=Wiki+links"},
      // Text beyond ASCII goes into the URL as its UTF-8 bytes.
      {"((google:café Привет))", nullptr, "['café Привет']",
       "https://www.google.com/search?q=caf%C3%A9%20%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    body({"see ", qxtext::Utf8ToLmbcs(c.run), " now"});
    EXPECT_EQ(NOERROR, convert(c.options));
    EXPECT_EQ(std::string("'see '") + qxtext::Utf8ToLmbcs(c.shape) + "' now'", shape());
    EXPECT_NE(std::string::npos, hotspotData().find(c.url)) << hotspotData();
  }
}

TEST_F(WikiLinksTest, TitlesBecomeDoclinksToTheirDocuments) {
  const NOTEID home = addDocument("", "Home");
  body({"((Home#Top))", " and ", "((Nowhere))", " ", "((Home|Start))"});
  EXPECT_EQ(NOERROR, convert());
  // The part behind # is the anchor and not shown, and the part behind | replaces the title. A
  // title without a document keeps its whole text, marks included.
  EXPECT_EQ("[L'Home']' and ''((Nowhere))'' '[L'Start']", shape());
  ORIGINATORID oid{};
  ASSERT_EQ(NOERROR, NSFDbGetNoteInfo(links, home, &oid, nullptr, nullptr));
  const std::vector<std::string> exports = recordsOf(SIG_CDLINKEXPORT2);
  ASSERT_EQ(2u, exports.size());
  EXPECT_EQ(oid.File.Innards[0], qxp::getU32(exports[0].data(), CDLINKEXPORT2_NOTELINK + NOTELINK_NOTE));
  EXPECT_EQ(std::string("Home\0Top\0", 9), exports[0].substr(CDLINKEXPORT2_TEXT)) << "the anchor";
  // The link's names for the HTML: its class and its title.
  const std::vector<std::string> names = recordsOf(SIG_CDIDNAME);
  ASSERT_EQ(2u, names.size());
  EXPECT_NE(std::string::npos, names[0].find("WikiLink"));
  // The title name keeps the anchor, though the text shown for the link does not.
  EXPECT_NE(std::string::npos, names[0].find("Home#Top"));
}

// A | with nothing behind it must act as if it were not there. Otherwise the link would have no
// text, and the reader nothing to click on.
TEST_F(WikiLinksTest, AnEmptyDisplayTextShowsWhatTheLinkShowsWithoutOne) {
  addDocument("", "Home");
  const struct {
    const char* run;
    const char* shape;
  } cases[] = {
      {"((Home|))", "[L'Home']"},
      {"((Home#Top|))", "[L'Home']"},
      {"((http://a.example/x|))", "['a.example/x']"},
      {"((google:a b|))", "['a b']"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    body({"see ", c.run, " now"});
    EXPECT_EQ(NOERROR, convert());
    EXPECT_EQ(std::string("'see '") + c.shape + "' now'", shape());
  }
  body({"((Home|))"});
  EXPECT_EQ(NOERROR, convert());
  const std::vector<std::string> exports = recordsOf(SIG_CDLINKEXPORT2);
  ASSERT_EQ(1u, exports.size());
  EXPECT_EQ(std::string("Home\0", 5), exports[0].substr(CDLINKEXPORT2_TEXT)) << "the link's own text";
}

TEST_F(WikiLinksTest, ATitleWithQuotesStaysOneValue) {
  // The title holds both ' and ", the case in which QuotedPropertyValue turns to |. A value cut
  // short at one of them would lose part of the title.
  addDocument("", "Bob's \"page\"");
  body({"((Bob's \"page\"#a b))"});
  EXPECT_EQ(NOERROR, convert());
  EXPECT_EQ("[L'Bob's \"page\"']", shape());
  const std::vector<std::string> names = recordsOf(SIG_CDIDNAME);
  ASSERT_EQ(1u, names.size());
  EXPECT_NE(std::string::npos, names[0].find("Bob's \"page\"#a b"));
  const std::vector<std::string> exports = recordsOf(SIG_CDLINKEXPORT2);
  ASSERT_EQ(1u, exports.size());
  // The blank of the anchor is stored as an underscore, so "a b" becomes a_b, while the title name
  // above keeps the blank.
  EXPECT_NE(std::string::npos, exports[0].find(std::string("a_b\0", 4))) << "the anchor's blank";
}

TEST_F(WikiLinksTest, ATagSelectsTheRunsToConvert) {
  addDocument("", "Home");
  body({"((wiki:Home))", " ", "((Home))"});
  // Given the tag, only runs that start with it are converted, and the prefix is dropped from the
  // shown text. The untagged ((Home)) stays as text although its document exists.
  EXPECT_EQ(NOERROR, convert(nullptr, "wiki"));
  EXPECT_EQ("[L'Home']' ''((Home))'", shape());
  const std::vector<std::string> names = recordsOf(SIG_CDIDNAME);
  ASSERT_EQ(1u, names.size());
  // The tag is added to the class name, so links of different tags can be told apart in the HTML.
  EXPECT_NE(std::string::npos, names[0].find("WikiLinkwiki"));
}

TEST_F(WikiLinksTest, AnAttachmentLinkNeedsTheAttachment) {
  body({"((attach:c:\\files\\a.pdf|Report))"});
  EXPECT_EQ(NOERROR, convert());
  EXPECT_EQ("'((attach:c:\\files\\a.pdf|Report))'", shape()) << "no a.pdf: the text stays";

  const std::string file = tempDir + "/a.pdf";
  FILE* f = fopen(file.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fputs("%PDF-1.4\n", f);
  fclose(f);
  // The attachment is named a.pdf while the link gives a full path, so just the part behind the
  // last backslash can be what is looked up. Storing the body again below does not remove the
  // attachment.
  ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, "$FILE", 5, file.c_str(), "a.pdf", 0));
  body({"((attach:c:\\files\\a.pdf|Report))"});
  EXPECT_EQ(NOERROR, convert());
  EXPECT_EQ(std::string::npos, shape().find("((attach:")) << shape();
  const std::string dump = storedBody();
  EXPECT_NE(std::string::npos, dump.find("HOTSPOTBEGIN")) << dump;
  EXPECT_NE(std::string::npos, dump.find("a.pdf")) << dump;
  EXPECT_NE(std::string::npos, dump.find("Report")) << dump;
}

/* A link's marks (the blank of a query, '|', the path's '\\') are found
 * by character: a trail byte equal to one belongs to its letter (the euro
 * sign is 14 20 AC, ポ 10 83 7C, ソ 10 83 5C). */
TEST_F(WikiLinksTest, MarksAreFoundByCharacterNotInsideOne) {
  const struct {
    // The literals break after \xAC because a hex escape takes in every hex digit that follows,
    // and the 5 would become part of it.
    const char* run;
    const char* shape;
    const char* url;
    char trail;  // the mark that is also a trail byte of the run's text
  } cases[] = {
      {"((google:\xE2\x82\xAC" "5 x))", "['\xE2\x82\xAC" "5 x']", "search?q=%E2%82%AC5%20x", ' '},
      {"((tarvo:\xE2\x82\xAC" "5 x))", "['\xE2\x82\xAC" "5 x']", "Focus=%E2%82%AC5+x", ' '},
      {"((google:\xE3\x83\x9D|Find))", "['Find']", "search?q=%E3%83%9D", '|'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    const std::string run = qxtext::Utf8ToLmbcs(c.run);
    const size_t text = run.find(':') + 1;
    // Makes sure the case tests what it claims: the byte search must stop earlier than the search
    // by character. For the euro sign and "5 x" the bytes are 14 20 AC, 5 and a blank, so the
    // first finds offset 1 inside the sign and the second the real blank at offset 4.
    ASSERT_LT(run.find(c.trail, text), qxtext::FindAscii(run, c.trail, text)) << "the mark is no trail byte here";
    body({"see ", run, " now"});
    EXPECT_EQ(NOERROR, convert());
    EXPECT_EQ(std::string("'see '") + qxtext::Utf8ToLmbcs(c.shape) + "' now'", shape());
    EXPECT_NE(std::string::npos, hotspotData().find(c.url)) << hotspotData();
  }

  const std::string name = qxtext::Utf8ToLmbcs("\xE3\x82\xBD.pdf");
  ASSERT_EQ('\\', name[2]) << "the name's trail byte";
  // The file on disk has a plain name; only the name given to the attachment has the special
  // letter. Cutting the path at the last backslash byte would leave ".pdf", which matches no
  // attachment.
  const std::string file = tempDir + "/so.pdf";
  FILE* f = fopen(file.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fputs("%PDF-1.4\n", f);
  fclose(f);
  ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, "$FILE", 5, file.c_str(), name.c_str(), 0));
  body({"((attach:c:\\files\\" + name + "|Report))"});
  EXPECT_EQ(NOERROR, convert());
  EXPECT_EQ(std::string::npos, shape().find("((attach:")) << shape();
  EXPECT_NE(std::string::npos, storedBody().find("HOTSPOTBEGIN")) << storedBody();
}

TEST_F(WikiLinksTest, LinksPopupsAndMarkedRunsAreNeverConverted) {
  addDocument("", "Home");
  RecordBuilder b;
  // The same text once in a URL link and once in a hotspot of another type. Its document exists,
  // so only the enclosing hotspot can be what prevents the conversion.
  b.paragraph().urlLink("http://x", "((Home))").hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 1, 0, std::string("pop\0", 4));
  b.text("((Home))").hotspotEnd();
  bodyOf(b);
  EXPECT_EQ(NOERROR, convert());
  EXPECT_EQ("['((Home))']['((Home))']", shape());
  EXPECT_TRUE(recordsOf(SIG_CDLINKEXPORT2).empty());
}

}  // namespace

}  // namespace records_link_actions_test
