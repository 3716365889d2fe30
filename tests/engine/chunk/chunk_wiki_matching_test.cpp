/*
 * Tests of the chunk's wiki matching: the checks, the options, the four
 * stages and what the call puts back. The record work of the stages
 * (reading HTML attributes, removing hotspots and links, the conversion
 * into links) is stood for through the funnel's test hook, so that each
 * test sees the stages alone: attributes come from a table by the
 * hotspot's text, a removal puts the hotspot's text in its place, and the
 * conversion finds no document.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/chunk/funnel_hook.h"
#include "engine/records/walk_fixture.h"
#include "engine/rtitem/link_matching.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/formula.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osmem.h"
#include "platform/standin/viewformat.h"
#include "qxplenimar/rtitem.h"
#include "support/test_env.h"

namespace chunk_chunk_wiki_matching_test {

namespace {

using qxcdkit::RecordBuilder;
using qxrecords::WalkFixture;

struct Attributes {
  std::string className;
  std::string title;
};

/* A hotspot as stage 4 hands it to the record engine. */
struct Composed {
  std::string properties;
  std::string caption;
  std::string compiled;
};

// What the hook sends back and what it has seen. The attributes are found by visible text, so
// hotspots and links in one test need different texts. The two answers let a test make a
// conversion or a removal fail.
struct StandIn {
  std::map<std::string, Attributes> attributes;  // by the hotspot's or link's text
  std::vector<std::string> textWrites;           // texts sent with the text write
  std::vector<std::string> conversions;          // "view|tag" of each conversion
  std::vector<Composed> composed;
  STATUS conversionAnswer = NOERROR;
  STATUS removalAnswer = NOERROR;
  int removals = 0;
};
// The hook is a plain function and has no object to keep state in, so this is global. SetUp()
// clears it, and a test that stores a second body must clear it again or count the first run's
// entries too.
StandIn gStand;

// Reads the target's text through the chunk itself. The call comes back through the hook, which
// lets this code pass to the real engine, and the text arrives in the session's scratch buffer.
// The buffer is emptied first so that old text cannot be taken for the answer, and the result is a
// copy.
std::string targetText(OmbryRTChunk* chunk) {
  char separator[] = "";
  chunk->session->scratch_text[0] = '\0';
  chunk->session->scratch_text_length = 0;
  chunk->AlterRichText(QX_OP_GET_TEXT, 2332, 1, 0, 0, separator, nullptr, nullptr, nullptr);
  return std::string(chunk->session->scratch_text, chunk->session->scratch_text_length);
}

/* Stands for the record work of the stages, and records what the stages
 * send. */
int standIn(OmbryRTChunk* chunk, const chunk_operation_args* a) {
  LSXLsiSession* session = chunk->session;
  // Returning 1 means that the operation was answered here. Returning 0 lets the real engine carry
  // it out, which is how text writes and new hotspots are recorded and still reach the body.
  switch (a->code) {
    case QX_OP_HTML_VALUE: {
      // A text that is not in the table gets a blank entry, so its class and title both read as
      // empty and no stage takes it for a wiki link.
      const Attributes& attributes = gStand.attributes[targetText(chunk)];
      const std::string value = a->number1 == 3 ? attributes.className : a->number1 == 5 ? attributes.title : "";
      // targetText() has just used the same scratch buffer, so the value must be written after
      // that call. One byte more than its size is copied to bring the terminator along.
      memcpy(session->scratch_text, value.c_str(), value.size() + 1);
      session->scratch_text_length = (WORD)value.size();
      chunk->status = NOERROR;
      return 1;
    }
    case QX_OP_REMOVE_HOTSPOTS:
    case QX_OP_REMOVE_LINKS: {
      // Counted before the failure answer is looked at, so a refused removal counts as well. That
      // is how a test can tell that a stage stopped after its first failure.
      ++gStand.removals;
      if (gStand.removalAnswer != NOERROR) {
        chunk->status = (WORD)gStand.removalAnswer;
        return 1;
      }
      // The hotspot goes; its text stays where it was.
      const std::string text = targetText(chunk);
      // The text is read and put in front of the target before the target is removed; afterwards
      // there would be nothing left to read it from or to place it by.
      chunk->InsertText(text.c_str(), (WORD)text.size(), nullptr);
      chunk->Remove();
      return 1;
    }
    case QX_OP_WIKI_MATCHING:
      gStand.conversions.push_back(std::string(a->text1 != nullptr ? a->text1 : "") + "|" +
                                   (a->text2 != nullptr ? a->text2 : ""));
      // The body is left alone whatever the answer, so delimited text is still there for the
      // compose stage after a NOERROR.
      chunk->status = (WORD)gStand.conversionAnswer;
      return 1;
    case QX_OP_SET_TEXT:
      // The runs that stage 4 empties are not counted.
      if (a->text1 != nullptr && a->number2 > 0) gStand.textWrites.emplace_back(a->text1, a->number2);
      return 0;
    case QX_OP_APPEND_HOTSPOT:
      // At this point the compiled formula lies in the scratch buffer from offset 16, with number3
      // as its length. It is copied as bytes because it may contain zeros.
      gStand.composed.push_back({a->text1 != nullptr ? a->text1 : "", a->text2 != nullptr ? a->text2 : "",
                                 std::string(session->scratch_text + 16, a->number3)});
      return 0;
    default:
      return 0;
  }
}

// Expected formulas go through the same compiler as the stage's own, so tests compare compiled
// bytes without spelling them out. The bytes are copied while the handle is locked, before it is
// unlocked and freed.
std::string compiled(const std::string& formula) {
  FORMULAHANDLE h = NULLHANDLE;
  WORD n = 0;
  EXPECT_EQ(NOERROR, NSFFormulaCompile(nullptr, 0, formula.c_str(), (WORD)formula.size(), &h, &n, nullptr, nullptr,
                                       nullptr, nullptr, nullptr));
  std::string out(static_cast<const char*>(OSLockObject(h)), n);
  OSUnlockObject(h);
  OSMemFree(h);
  return out;
}

class ChunkWikiMatchingTest : public WalkFixture {
 protected:
  void SetUp() override {
    WalkFixture::SetUp();
    // A database left by an earlier run is removed first, so that creating it starts from an empty
    // one.
    NSFDbDelete("wiki.nsf");
    ASSERT_EQ(NOERROR, qxp::createDatabase("wiki.nsf", "Wiki", &links));
    ASSERT_EQ(NOERROR, qxp::createView(links, "Pages", nullptr, nullptr, nullptr));
    gStand = StandIn{};
    SetChunkOperationHookForTests(standIn);
  }
  void TearDown() override {
    // The hook is global to the program, so it is taken out before the rest is torn down and
    // before another test can run into it.
    SetChunkOperationHookForTests(nullptr);
    NSFDbClose(links);
    WalkFixture::TearDown();
  }

  /* A body of one paragraph with the text, and the Everything chunk. */
  OmbryRTChunk* body(const char* text) {
    RecordBuilder b;
    b.paragraph().text(text);
    store(b);
    target = chunk("Everything");
    return target;
  }
  void addHotspot(const char* text, const char* className, const char* title) {
    const std::string properties =
        std::string("HotspotHTMLClass='") + className + "' HotspotHTMLTitle='" + title + "'";
    // The hotspot is really written to the body, but the stages read its class and title through
    // the hook, so both also go into the table. Writing it passes the hook as well and adds an
    // entry to composed; clearing that leaves the hotspots made by the call under test.
    ASSERT_EQ(NOERROR, target->AppendHotspot("FORMULA ACTION", "@Command([Compose])", 0, properties.c_str(), text,
                                             (WORD)strlen(text)));
    gStand.attributes[text] = {className, title};
    gStand.composed.clear();
  }
  void addLink(const char* text, const char* className) {
    ASSERT_EQ(NOERROR, target->AppendLink(text, (WORD)strlen(text), "https://example.org/page", nullptr, nullptr,
                                          nullptr, 0, nullptr, 0, nullptr, 0));
    // Each link gets the title "Linked", which differs from the texts used, so a link that is
    // turned back shows both parts, title and text.
    gStand.attributes[text] = {className, "Linked"};
  }
  WORD run(const char* properties, const char* server = "") {
    return target->WikiMatching(server, "wiki.nsf", "Pages", "Subject", "", properties);
  }
  std::string allText() {
    char out[4096] = {};
    chunk("Everything")->GetText(nullptr, out, sizeof out, 1, "");
    return out;
  }
  int count(const char* type) { return chunk("Everything")->GetCount(type); }

  DBHANDLE links = NULLHANDLE;
  OmbryRTChunk* target = nullptr;
};

TEST_F(ChunkWikiMatchingTest, MissingArgumentsGive20017WithTheirMessage) {
  body("text");
  const struct {
    const char* path;
    const char* view;
    const char* reference;
    const char* message;
  } cases[] = {
      {"", "Pages", "Subject", "TARVO: WikiMatching method passed an invalid database filepath."},
      {"wiki.nsf", "", "Subject", "TARVO: WikiMatching method passed an invalid view name."},
      {"wiki.nsf", nullptr, "Subject", "TARVO: WikiMatching method passed an invalid view name."},
      {"wiki.nsf", "Pages", "", "TARVO: WikiMatching missing reference fieldname."},
  };
  for (const auto& c : cases) {
    // The odd starting values make the outcome visible: 77 must survive the refusal, while the
    // cache time of 5 must be cleared to 0 by it.
    target->status = 77;
    session->internal->link_cache_time = 5;
    EXPECT_EQ(20017, target->WikiMatching("", c.path, c.view, c.reference, nullptr, nullptr));
    EXPECT_STREQ(c.message, session->message1);
    EXPECT_EQ(77, target->status) << "the chunk's status is left alone";
    EXPECT_EQ(0, session->internal->link_cache_time);
  }
  EXPECT_TRUE(gStand.conversions.empty());
}

TEST_F(ChunkWikiMatchingTest, MissingDatabaseOrViewFailsWithItsStatus) {
  body("text");
  EXPECT_NE(NOERROR, target->WikiMatching("", "nowhere.nsf", "Pages", "Subject", nullptr, nullptr));
  EXPECT_NE(0, target->status);
  EXPECT_EQ(NULLHANDLE, session->internal->link_db);
  // Here the database exists and the view does not, so the call fails at a later step than above.
  // The database handle and the properties given as Tag=x must both be gone from the session
  // afterwards.
  EXPECT_NE(NOERROR, target->WikiMatching("", "wiki.nsf", "No such view", "Subject", nullptr, "Tag=x"));
  EXPECT_EQ(NULLHANDLE, session->internal->link_db);
  EXPECT_EQ(nullptr, session->internal->link_properties);
  EXPECT_TRUE(gStand.conversions.empty());
}

TEST_F(ChunkWikiMatchingTest, WikiHotspotsTurnBackIntoDelimitedText) {
  // Each hotspot covers one form. "Home" equals its title without the #Top part, so the title
  // alone is written. "Shown" differs from "Page", which gives title|text, and its lower-case
  // class still matches. An empty title falls back to the text. The class Plain is no wiki class,
  // so "Kept" stays a hotspot.
  body("start ");
  addHotspot("Home", "WikiLink", "Home#Top");
  addHotspot("Shown", "wikilink", "Page");
  addHotspot("Other", "WikiLink", "");
  addHotspot("Kept", "Plain", "Kept page");
  EXPECT_EQ(NOERROR, run("ResolveTags=no"));
  EXPECT_EQ((std::vector<std::string>{"((Home#Top))", "((Page|Shown))", "((Other))"}), gStand.textWrites);
  EXPECT_EQ(3, gStand.removals);
  EXPECT_EQ(1, count("ActionHotspot"));
  EXPECT_EQ("start ((Home#Top))((Page|Shown))((Other))Kept", allText()) << storedBody();
  EXPECT_TRUE(gStand.conversions.empty()) << "ResolveTags=no converts nothing";
}

TEST_F(ChunkWikiMatchingTest, WithATagOnlyTaggedHotspotsTurnBack) {
  body("start ");
  // The tag is attached to the class name, so Tag=wiki: looks for WikiLinkwiki and passes over the
  // bare WikiLink. The text written back carries the tag as a prefix inside the delimiters.
  addHotspot("Page", "WikiLinkwiki", "Page");
  addHotspot("Plain", "WikiLink", "Plain");
  EXPECT_EQ(NOERROR, run("Tag=wiki: ResolveTags=no"));
  EXPECT_EQ((std::vector<std::string>{"((wiki:Page))"}), gStand.textWrites);
  EXPECT_EQ(1, count("ActionHotspot"));
}

TEST_F(ChunkWikiMatchingTest, WikiLinksOfTheWebKindsTurnBack) {
  body("start ");
  // The web kind is attached to the class in the same way. The https link turns back and the
  // mailto link stays, which the single removal confirms.
  addLink("Secure", "WikiLinkhttps");
  addLink("Mail", "WikiLinkmailto");
  EXPECT_EQ(NOERROR, run("ResolveTags=no"));
  EXPECT_EQ((std::vector<std::string>{"((Linked|Secure))"}), gStand.textWrites);
  EXPECT_EQ(1, gStand.removals);
}

TEST_F(ChunkWikiMatchingTest, UnresolvedTitleBecomesAComposeHotspot) {
  body("see ((New page|see here)) now");
  EXPECT_EQ(NOERROR, run(nullptr));
  ASSERT_EQ(1u, gStand.conversions.size());
  // Nothing follows the bar because no tag was given. The conversion is tried first, and since it
  // resolves nothing the title goes on to become a compose hotspot.
  EXPECT_EQ("Pages|", gStand.conversions[0]);
  ASSERT_EQ(1u, gStand.composed.size());
  EXPECT_EQ("HotspotHTMLClass='WikiLink' HotspotHTMLTitle='New page'", gStand.composed[0].properties);
  EXPECT_EQ("see here", gStand.composed[0].caption);
  // An empty server is written as "" beside the path. Neither the properties nor the note name a
  // form here, so "Document" is used. The formula inserts the title, while the caption comes from
  // the part after the bar.
  EXPECT_EQ(compiled("@Command([Compose]; \"\":\"wiki.nsf\"; \"Document\"); @Command([EditGoToField]; "
                     "\"Subject\"); @Command([EditInsertText]; \"New page\");"),
            gStand.composed[0].compiled);
  EXPECT_EQ(1, count("ActionHotspot"));
  // The doubled "see" is right: the first comes from the body and the second starts the caption
  // "see here".
  EXPECT_EQ("see see here now", allText());
}

TEST_F(ChunkWikiMatchingTest, ComposeFormulaTakesTheServerAndFormAndEscapesItsStrings) {
  body("a ((Page#Part)) b");
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Form", "Memo", MAXWORD));
  EXPECT_EQ(NOERROR, run(nullptr, "@DbName"));
  ASSERT_EQ(1u, gStand.composed.size());
  // A server of @DbName is compiled as a formula and takes the place of the whole server and path
  // pair. The form comes from the note's Form item. #Part stays in the HTML title but is dropped
  // from the caption and the inserted text.
  EXPECT_EQ(compiled("@Command([Compose]; @DbName; \"Memo\"); @Command([EditGoToField]; \"Subject\"); "
                     "@Command([EditInsertText]; \"Page\");"),
            gStand.composed[0].compiled);
  EXPECT_EQ("HotspotHTMLClass='WikiLink' HotspotHTMLTitle='Page#Part'", gStand.composed[0].properties);
  EXPECT_EQ("Page", gStand.composed[0].caption);

  // Document text cannot leave its string literal.
  gStand = StandIn{};
  ASSERT_EQ(NOERROR, NSFItemDelete(note, "Body", 4));
  body("x ((Evil\"); @Command([FileCloseWindow]); \"\\)) y");
  // The note still has Form set to Memo, so this also shows that the Form property wins over the
  // item. Inside the formula's strings each quote becomes \" and each backslash becomes \\, in the
  // form name as well as in the title.
  EXPECT_EQ(NOERROR, run("Form='Pa\"ge'"));
  ASSERT_EQ(1u, gStand.composed.size());
  EXPECT_EQ(compiled("@Command([Compose]; \"\":\"wiki.nsf\"; \"Pa\\\"ge\"); @Command([EditGoToField]; \"Subject\"); "
                     "@Command([EditInsertText]; \"Evil\\\"); @Command([FileCloseWindow]); \\\"\\\\\");"),
            gStand.composed[0].compiled);
}

TEST_F(ChunkWikiMatchingTest, TitleWithAQuoteStaysDelimitedText) {
  body("a ((Bob's page)) b");
  // The capture must exist before the call to see its log line. The title would stand between
  // single quotes in the hotspot's properties, where its own apostrophe would end it early, so the
  // text is left as it was.
  qxtest::LogCapture log;
  EXPECT_EQ(NOERROR, run(nullptr));
  EXPECT_TRUE(gStand.composed.empty());
  EXPECT_TRUE(log.contains("Bob's page")) << "logged";
  EXPECT_EQ("a ((Bob's page)) b", allText());
}

TEST_F(ChunkWikiMatchingTest, OneWayOnlyConvertsOnceAndComposesNothing) {
  body("start ((Home)) ");
  addHotspot("Old", "WikiLink", "Old");
  // One-way mode skips turning hotspots back as well as composing new ones, which leaves the
  // conversion as the one stage that runs.
  EXPECT_EQ(NOERROR, run("OneWayOnly=YES"));
  EXPECT_TRUE(gStand.textWrites.empty()) << "existing wiki links stay";
  EXPECT_EQ(1u, gStand.conversions.size());
  EXPECT_TRUE(gStand.composed.empty());
  EXPECT_EQ(1, count("ActionHotspot"));
  EXPECT_EQ("start ((Home)) Old", allText());
}

TEST_F(ChunkWikiMatchingTest, OtherDelimitersServeEveryStage) {
  body("see [[Home]] and ((Not)) now");
  addHotspot("Back", "WikiLink", "Back");
  // The four characters are the opening and the closing pair. The hotspot's class has no docs tag,
  // so it is not turned back, and without that tag in front the title [[Home]] is not composed
  // either.
  EXPECT_EQ(NOERROR, run("WikiDelimiters=[[]] Tag=docs"));
  EXPECT_TRUE(gStand.textWrites.empty()) << "no tagged hotspot";
  EXPECT_EQ((std::vector<std::string>{"Pages|docs"}), gStand.conversions);
  EXPECT_TRUE(gStand.composed.empty()) << "[[Home]] carries no docs: tag";

  gStand = StandIn{};
  ASSERT_EQ(NOERROR, NSFItemDelete(note, "Body", 4));
  body("see [[Home]] and ((Not)) now");
  addHotspot("Back", "WikiLink", "Back");
  EXPECT_EQ(NOERROR, run("WikiDelimiters=[[]]"));
  EXPECT_EQ((std::vector<std::string>{"[[Back]]"}), gStand.textWrites);
  // Without a tag, "Back" is first turned into [[Back]] and then composed again, so it joins
  // "Home", in body order. ((Not)) is plain text under these delimiters and stays.
  ASSERT_EQ(2u, gStand.composed.size());
  EXPECT_EQ("Home", gStand.composed[0].caption);
  EXPECT_EQ("Back", gStand.composed[1].caption);
  EXPECT_NE(std::string::npos, allText().find("((Not))"));
}

TEST_F(ChunkWikiMatchingTest, FailedConversionIsReturnedAndComposesNothing) {
  body("see ((Home)) now");
  gStand.conversionAnswer = ERR_NOT_SUPPORTED;
  // The call may change the item's caching and merging and the chunk's wildcard setting while it
  // works. They are noted here because a failed call must put them back too.
  const SWORD cacheRecords = item->CacheRecords;
  const SWORD merge = item->AutoMergeText;
  target->TextWildcards = 0;
  EXPECT_EQ(ERR_NOT_SUPPORTED, run(nullptr));
  EXPECT_TRUE(gStand.composed.empty());
  EXPECT_EQ(cacheRecords, item->CacheRecords);
  EXPECT_EQ(merge, item->AutoMergeText);
  EXPECT_EQ(0, target->TextWildcards);
  EXPECT_EQ(NULLHANDLE, session->internal->link_db);
  EXPECT_EQ(nullptr, session->internal->link_properties);
  EXPECT_NE(std::string::npos, allText().find("((Home))"));
}

TEST_F(ChunkWikiMatchingTest, FailedRemovalEndsItsStageWithItsStatus) {
  body("start ");
  addHotspot("Home", "WikiLink", "Home");
  // The second hotspot gives the stage something to go on to, so the removal count of 1 shows that
  // it stopped at the first failure.
  addHotspot("Page", "WikiLink", "Page");
  gStand.removalAnswer = ERR_NOT_SUPPORTED;
  EXPECT_EQ(ERR_NOT_SUPPORTED, run("ResolveTags=no"));
  EXPECT_EQ(1, gStand.removals) << "the stage ends at the first failed write";
}

}  // namespace

}  // namespace chunk_chunk_wiki_matching_test
