/*
 * RemoveHotspots, RemoveLinks and RemoveSections (codes 2389-2391): which
 * records of hotspots, links, doclinks and sections go, that the text they
 * carry stays, and that a damaged construct or a writer's mark on a kept
 * chain costs no text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/records/body_shape.h"
#include "engine/records/record_edits.h"
#include "engine/records/walk_fixture.h"
#include "engine/session/lsxsessi.h"

namespace records_hotspot_removal_test {

namespace {

using qxcdkit::RecordBuilder;
using qxrecords::WalkFixture;

constexpr WORD kSection = 12;
constexpr WORD kLink = 11;

class HotspotRemovalTest : public WalkFixture {
 protected:
  std::string shape() {
    releaseLoaded();
    bodycontext_info* context = load();
    return context != nullptr ? qxrecords::shapeOf(context) : "(none)";
  }

  /* A URL link as stored bodies hold it: an envelope around a further-link
   * hotspot, the URL resource, the URL hotspot and the coloured text. */
  static void urlLink(RecordBuilder& b, const std::string& url) {
    b.begin(SIG_CDV4HOTSPOTBEGIN).hotspotBegin(SIG_CDV5HOTSPOTBEGIN, 32, 8).resourceUrl(url);
    b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, kLink, 0x1008, url).begin(SIG_CDTEXT).text(url).color(0, 0, 255);
    b.end(SIG_CDTEXT).hotspotEnd().end(SIG_CDV4HOTSPOTEND);
  }
  /* A section in an envelope: begin, bar, content, end. */
  static void section(RecordBuilder& b, const std::string& title, const std::function<void(RecordBuilder&)>& content) {
    b.begin(SIG_CDV4HOTSPOTBEGIN).hotspotBegin(SIG_CDV4HOTSPOTBEGIN, kSection, 0).bar(0, title);
    content(b);
    b.hotspotEnd().end(SIG_CDV4HOTSPOTBEGIN);
  }

  WORD run(WORD code, DWORD number1 = 0, const char* definition = "Everything") {
    return (WORD)chunk(definition)->AlterRichText(code, number1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  }
};

TEST_F(HotspotRemovalTest, RemoveHotspotsKeepsTheTextOfEachKindOfHotspot) {
  const struct {
    const char* what;
    std::function<void(RecordBuilder&)> body;
    const char* expected;
  } cases[] = {
      {"section", [](RecordBuilder& b) { section(b, "Title", [](RecordBuilder& s) { s.text("content"); }); },
       "P 'before' 'content' 'after'"},
      {"button",
       [](RecordBuilder& b) {
         b.begin(SIG_CDV4HOTSPOTBEGIN).hotspotBegin(SIG_CDHOTSPOTBEGIN, 3, 0x10).button("Press").text("label");
         b.hotspotEnd(SIG_CDHOTSPOTEND).end(SIG_CDV4HOTSPOTEND);
       },
       "P 'before' 'label' 'after'"},
      {"URL link", [](RecordBuilder& b) { urlLink(b, "http://x.org/"); },
       "P 'before' BFF85 'http://x.org/' D2 EFF85 'after'"},
      {"doclink envelope",
       [](RecordBuilder& b) { b.begin(SIG_CDLINK2).link2(0).text("inside").end(SIG_CDLINK2).link2(1); },
       "P 'before' 'after'"},
      {"target and name of a hotspot",
       [](RecordBuilder& b) {
         b.begin(SIG_CDV4HOTSPOTBEGIN).hotspotBegin(SIG_CDV4HOTSPOTBEGIN, kLink, 0).target("_blank");
         b.idName("id1").text("shown").hotspotEnd().end(SIG_CDV4HOTSPOTEND);
       },
       "P 'before' 'shown' 'after'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NSFItemDelete(note, "Body", 4);
    RecordBuilder b;
    b.paragraph().text("before");
    c.body(b);
    b.text("after");
    store(b);
    EXPECT_EQ(NOERROR, chunk("Everything")->RemoveHotspots());
    EXPECT_EQ(c.expected, shape());
  }
}

/* Names and targets go when the nearest envelope begun before them is a
 * hotspot's (even one ended already), and stay after another envelope or
 * none; the same in every repetition of a long body. */
TEST_F(HotspotRemovalTest, RemoveHotspotsJudgesEachNameByTheEnvelopeBeforeIt) {
  const struct {
    const char* what;
    int repeats;
  } cases[] = {{"once", 1}, {"three times", 3}, {"forty times", 40}};
  const std::string one = "FF7A BFF85 't' EFF85 FFF2 'shown' BFF85 'u' EFF85 FF7A";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NSFItemDelete(note, "Body", 4);
    RecordBuilder b;
    b.paragraph().text("a");
    std::string expected = "P 'a'";
    for (int i = 0; i < c.repeats; ++i) {
      b.idName("n1");  // no envelope before it, or a text group's
      b.begin(SIG_CDTEXT).text("t").end(SIG_CDTEXT).target("_top");
      b.begin(SIG_CDV4HOTSPOTBEGIN).hotspotBegin(SIG_CDV4HOTSPOTBEGIN, kLink, 0).target("_blank").idName("in");
      b.cellIdName("c").text("shown").hotspotEnd().end(SIG_CDV4HOTSPOTEND);
      b.idName("after");  // the hotspot's envelope is still the nearest
      b.begin(SIG_CDTEXT).text("u").end(SIG_CDTEXT).idName("late");
      expected += " " + one;
    }
    b.text("end");
    expected += " 'end'";
    store(b);
    EXPECT_EQ(NOERROR, chunk("Everything")->RemoveHotspots());
    EXPECT_EQ(expected, shape());
  }
}

TEST_F(HotspotRemovalTest, RemoveLinksKeepsURLLinksOnlyWhenAsked) {
  RecordBuilder b;
  b.paragraph().text("see ");
  urlLink(b, "http://x.org/");
  b.text(" and ").hotspotBegin(SIG_CDV4HOTSPOTBEGIN, kLink, 0).resource(CDRESOURCE_TYPE_NOTELINK, 0, "", "", {0, 0}, "");
  b.text("doc").hotspotEnd().text(" and ").hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 1, 0, "pop").text("popup").hotspotEnd();
  store(b);
  const std::string before = shape();

  // Kept: the URL link (flag 0x1000, a URL resource); gone: the note link.
  EXPECT_EQ(NOERROR, chunk("Everything")->RemoveLinks(1));
  std::string kept = shape();
  EXPECT_NE(std::string::npos, kept.find("FF7E FFF6 FFAD")) << kept;
  EXPECT_EQ(std::string::npos, kept.find("'doc' AE")) << kept;
  EXPECT_NE(std::string::npos, kept.find("' and ' 'doc' ' and ' FFAD 'popup' AE")) << kept;

  EXPECT_EQ(NOERROR, chunk("Everything")->RemoveLinks(0));
  // The body ends with a text run again.
  EXPECT_EQ("P 'see ' BFF85 'http://x.org/' D2 EFF85 ' and ' 'doc' ' and ' FFAD 'popup' AE ''", shape()) << before;
}

TEST_F(HotspotRemovalTest, RemoveLinksTakesDoclinksAndTheirEnvelopes) {
  RecordBuilder b;
  b.paragraph().text("a").link2(0).text("b").begin(SIG_CDLINK2).link2(1).end(SIG_CDLINK2).text("c");
  store(b);
  EXPECT_EQ(NOERROR, run(QX_OP_REMOVE_LINKS));
  EXPECT_EQ("P 'a' 'b' 'c'", shape());
}

TEST_F(HotspotRemovalTest, RemoveSectionsKeepsTheContentOfPlainAndNestedSections) {
  const struct {
    const char* what;
    std::function<void(RecordBuilder&)> body;
    const char* expected;
  } cases[] = {
      {"enveloped", [](RecordBuilder& b) { section(b, "T", [](RecordBuilder& s) { s.text("content"); }); },
       "P 'content' 'after'"},
      {"bare",
       [](RecordBuilder& b) {
         b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, kSection, 0).bar(0, "T").text("content").hotspotEnd();
       },
       "P 'content' 'after'"},
      {"bar in its own envelope",
       [](RecordBuilder& b) {
         b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, kSection, 0).begin(SIG_CDBAR).bar(0, "T").color(1, 2, 3);
         b.end(SIG_CDBAR).text("content").hotspotEnd();
       },
       "P 'content' 'after'"},
      {"nested enveloped",
       [](RecordBuilder& b) {
         section(b, "Outer", [](RecordBuilder& s) {
           s.text("one");
           section(s, "Inner", [](RecordBuilder& t) { t.text("two"); });
           s.text("three");
         });
       },
       "P 'one' 'two' 'three' 'after'"},
      {"nested in a bare section",
       [](RecordBuilder& b) {
         b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, kSection, 0).bar(0, "Outer").text("one");
         section(b, "Inner", [](RecordBuilder& t) { t.text("two"); });
         b.text("three").hotspotEnd();
       },
       "P 'one' 'two' 'three' 'after'"},
      {"a link inside stays",
       [](RecordBuilder& b) {
         section(b, "T", [](RecordBuilder& s) {
           s.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 1, 0, "pop").text("popup").hotspotEnd();
         });
       },
       "P FFAD 'popup' AE 'after'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NSFItemDelete(note, "Body", 4);
    RecordBuilder b;
    b.paragraph();
    c.body(b);
    b.text("after");
    store(b);
    EXPECT_EQ(NOERROR, chunk("Everything")->RemoveSections());
    EXPECT_EQ(c.expected, shape());
  }
}

/* A construct whose end is missing marks nothing past itself: the text
 * after it stays. */
TEST_F(HotspotRemovalTest, AnEnvelopeWithoutItsEndCostsNoText) {
  const struct {
    WORD code;
    WORD envelope;
  } cases[] = {
      {QX_OP_REMOVE_HOTSPOTS, SIG_CDBAR},
      {QX_OP_REMOVE_HOTSPOTS, SIG_CDLINK2},
      {QX_OP_REMOVE_LINKS, SIG_CDLINK2},
      {QX_OP_REMOVE_SECTIONS, SIG_CDBAR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    NSFItemDelete(note, "Body", 4);
    RecordBuilder b;
    b.paragraph().begin(c.envelope).text("one").paragraph().text("two");
    store(b);
    EXPECT_EQ(NOERROR, run(c.code));
    const std::string after = shape();
    EXPECT_NE(std::string::npos, after.find("'one' P 'two'")) << after;
  }
}

/* An envelope whose end is missing is not closed by the end of another
 * envelope after it, nor by an end that closes nothing: the text between
 * stays. */
TEST_F(HotspotRemovalTest, AnEnvelopeWithoutItsEndTakesNoOtherEnd) {
  const WORD codes[] = {QX_OP_REMOVE_HOTSPOTS, QX_OP_REMOVE_LINKS, QX_OP_REMOVE_SECTIONS};
  const WORD envelopes[] = {SIG_CDBAR, SIG_CDLINK2};
  const struct {
    const char* what;
    std::function<void(RecordBuilder&)> after;
  } layouts[] = {
      {"a whole envelope after it",
       [](RecordBuilder& b) {
         b.begin(SIG_CDV4HOTSPOTBEGIN).hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 3, 0x10).text("three");
         b.hotspotEnd().end(SIG_CDV4HOTSPOTEND);
       }},
      {"an end of nothing", [](RecordBuilder& b) { b.end(SIG_CDV4HOTSPOTEND); }},
      {"a text envelope after it", [](RecordBuilder& b) { b.begin(SIG_CDTEXT).text("three").end(SIG_CDTEXT); }},
  };
  for (WORD code : codes) {
    for (WORD envelope : envelopes) {
      for (const auto& l : layouts) {
        SCOPED_TRACE(std::to_string(code) + " " + std::to_string(envelope) + " " + l.what);
        NSFItemDelete(note, "Body", 4);
        RecordBuilder b;
        b.paragraph().begin(envelope).text("one").paragraph().text("two");
        l.after(b);
        b.paragraph().text("four");
        store(b);
        EXPECT_EQ(NOERROR, run(code));
        const std::string after = shape();
        EXPECT_NE(std::string::npos, after.find("'one' P 'two'")) << after;
        EXPECT_NE(std::string::npos, after.find("'four'")) << after;
      }
    }
  }
}

/* A bar inside the target whose section begins before it goes too. */
TEST_F(HotspotRemovalTest, ABarWhoseSectionBeginsOutsideTheTargetGoes) {
  RecordBuilder b;
  b.paragraph().hotspotBegin(SIG_CDV4HOTSPOTBEGIN, kSection, 0).bar(0, "T").text("content").hotspotEnd();
  store(b);
  bodycontext_info* context = load();
  ASSERT_NE(nullptr, context);
  chunkprocess_info process{};
  ASSERT_EQ(NOERROR, InitChunkProcess(&process, session.get(), item, QX_OP_REMOVE_SECTIONS));
  process.chunk = chunk("Everything");
  for (record_storage* n = GetNextCDRecord(context, nullptr); n != nullptr; n = n->next) {
    if (n->signature != SIG_CDBAR) continue;
    process.current_record = n;
    record_step_info step{n->data, (DWORD)n->length, nullptr};
    EXPECT_EQ(NOERROR, RemoveHotspotRecord(n->data, n->signature, n->length, &process, &step));
    EXPECT_EQ(0u, step.to_copy);
  }
}

/* An item that keeps its records in memory holds the writer's chain, whose
 * nodes may carry the writer's mark in the bit of the removal mark. */
TEST_F(HotspotRemovalTest, AWritersMarkOnAKeptChainIsNoRemovalMark) {
  RecordBuilder b;
  b.paragraph().text("one").paragraph().text("two");
  store(b);
  item->CacheRecords = 1;
  EXPECT_EQ(2u, chunk("Everything")->GetRichTextStat(3));
  ASSERT_NE(nullptr, held());
  for (record_storage* n = held()->first_record; n != nullptr; n = n->next) n->flags |= RECORD_FLAG_BEFORE_REFERENCE;
  for (WORD code : {QX_OP_REMOVE_HOTSPOTS, QX_OP_REMOVE_LINKS, QX_OP_REMOVE_SECTIONS, QX_OP_REMOVE_FIELDS}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(NOERROR, run(code));
    const std::string after = qxrecords::shapeOf(held());
    EXPECT_NE(std::string::npos, after.find("P 'one' P 'two'")) << after;
    for (record_storage* n = held()->first_record; n != nullptr; n = n->next)
      n->flags |= RECORD_FLAG_BEFORE_REFERENCE;
  }
}

}  // namespace

}  // namespace records_hotspot_removal_test
