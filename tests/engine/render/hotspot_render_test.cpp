/*
 * Tests of the hotspot renderer and the links, pop-ups, computed text and
 * action notes it writes: bodies built with the record builder, walked by
 * the stream walker as a run walks them (or handed to ProcessXMLHotspot
 * directly where the depth count is the point).
 */
#include <string>
#include <vector>

#include "engine/render/xmlhotspot.h"
#include "engine/render/xmltext.h"
#include "engine/session/url_text.h"
#include "platform/standin/addin.h"
#include "platform/standin/bytes.h"
#include "platform/standin/formula.h"
#include "platform/standin/nsfnote.h"
#include "platform/standin/ods.h"
#include "platform/standin/osmem.h"
#include "qxplenimar/rtchunk.h"
#include "render_fixture.h"

namespace render_hotspot_render_test {

namespace {

using qxcdkit::HostImage;
using qxcdkit::RecordBuilder;
using qxrender::RenderFixture;

const DWORD kURL = 0x1008;  /* a URL link's flags as the platform stores them */

// The NUL is added as a counted string because a plain "\0" literal would convert to an empty
// std::string and append nothing.
std::string z(const std::string& s) { return s + std::string(1, '\0'); }

HostImage event(WORD language) {
  HostImage h(SIG_CDEVENT, CDEVENT_SIZE);
  h.u16(CDEVENT_ACTIONTYPE, language);
  return h;
}

/* Is the first place of word inside an open anchor: after an "<a " that no
 * "</a>" closes before it? */
bool insideAnchor(const std::string& html, const std::string& word) {
  // Only the first occurrence of word is looked at, so a test must pick text that does not occur
  // earlier in the markup. A word that is absent gives false as well.
  const size_t at = html.find(word);
  if (at == std::string::npos) return false;
  const size_t open = html.rfind("<a ", at);
  if (open == std::string::npos) return false;
  // The close is searched from the opening tag, not from the word, so an anchor that ended earlier
  // is told apart. In "<a x>one</a>two" the word "two" is at 12, the opening at 0 and the close at
  // 8, and 8 > 12 fails.
  const size_t close = html.find("</a>", open);
  return close != std::string::npos && close > at;
}

// Counts matches that do not overlap, since each search resumes behind the last match: "aa" occurs
// once in "aaa". The part must not be empty, because the position would then stop advancing and
// the loop would not end.
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Returns the compiled bytes of a formula as hotspot data. They are copied by length while the
// handle is locked, as compiled code may hold zero bytes; unlocking and freeing come after the
// copy, so the string owns its own bytes.
std::string compiled(const char* text) {
  DHANDLE h = NULLHANDLE;
  WORD length = 0;
  EXPECT_EQ(NOERROR, NSFFormulaCompile(nullptr, 0, text, (WORD)strlen(text), &h, &length, nullptr, nullptr, nullptr,
                                       nullptr, nullptr));
  std::string out(static_cast<const char*>(OSLockObject(h)), length);
  OSUnlockObject(h);
  OSMemFree(h);
  return out;
}

// Fixture for the tests that drive r directly. A test picks properties with options(), builds
// records, then either calls walk() for the whole path or loads the records and sets
// current_record and end_record itself to run ProcessXMLHotspot over a chosen range.
class HotspotRenderTest : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    // The capture holds this fixture's address, so TearDown has to remove it before the log vector
    // goes away; a line logged later would otherwise write into a destroyed object.
    qxp::setLogCapture([this](const std::string& line) { log.push_back(line); });
    qxp::setLogToStderr(false);
    options("");
  }
  void TearDown() override {
    qxp::setLogCapture({});
    qxp::setLogToStderr(true);
    // Needs both session and r, so it runs before the base class tears down.
    session->CleanupXMLProperties(r);
    RenderFixture::TearDown();
  }
  // Puts r back to a fresh state under new properties. It can be called several times in a test,
  // and it also drops whatever chunk, hotspot depth or open-tag stacks r held.
  void options(const char* properties, const char* kind = "HTML") {
    // Has to come before the memset, which would wipe the pointers the cleanup works from. The
    // output buffer and the item are carried over by hand for the same reason.
    session->CleanupXMLProperties(r);
    char* buffer = r->buffer;
    OmbryRTItem* keptItem = r->item;
    memset(static_cast<void*>(r), 0, sizeof *r);
    r->buffer = buffer;
    r->capacity = XML_BUFFER_SIZE;
    session->PreprocessXMLProperties(r, 0, 0, kind, properties, 0, 0, nullptr);
    r->session = session.get();
    r->item = keptItem;
    clearOut();
  }
  /* The body between "<body>" and the end of the output. */
  std::string walk(const RecordBuilder& b) {
    clearOut();
    load(b);
    EXPECT_EQ(NOERROR, ProcessXMLStream(r, 0, 0, 0));
    const std::string all = out();
    const size_t at = all.find("<body");
    // Skips to just behind the body tag's '>'. With no body tag the offset is 0 and the whole
    // output is returned; a body tag without '>' gives npos + 1, which wraps to 0 as well.
    const size_t open = at == std::string::npos ? 0 : all.find('>', at) + 1;
    return all.substr(open);
  }
  bool logged(const std::string& part) const {
    for (const std::string& line : log)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> log;
};

/* ---- the loop ---- */

TEST_F(HotspotRenderTest, EmptyV5HotspotWritesNothingAndTheWalkGoesOnAfterItsEnd) {
  RecordBuilder b;
  b.text("before ");
  // The V5 begin is followed by a target but by no resource record, so there is no URL to link and
  // the target alone must not open an anchor. A V5 hotspot is closed here by the V4 end record.
  b.record(HostImage(SIG_CDV5HOTSPOTBEGIN, 12)).target("_blank").hotspotEnd(SIG_CDV4HOTSPOTEND);
  b.text("after");
  const std::string html = walk(b);
  EXPECT_NE(std::string::npos, html.find("before&nbsp;</span><span style=\"font-size: 10pt; font-family: sans-serif; \">after"))
      << html;
  EXPECT_EQ(std::string::npos, html.find("<a")) << html;
  // The empty hotspot still has to count up and down in balance, or later records would be taken
  // as lying inside it.
  EXPECT_EQ(0, r->hotspot_depth);
}

TEST_F(HotspotRenderTest, DepthCountsToFortyNineAndComesDownFromThere) {
  for (int nested : {11, 50}) {
    RecordBuilder b;
    b.text("x");
    for (int i = 0; i < nested; ++i) b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 0, 0);
    for (int i = 0; i < nested; ++i) b.hotspotEnd(SIG_CDV4HOTSPOTEND);
    load(b);
    // r is shared by both passes and the first one leaves a depth of 10, so the count has to start
    // again from zero.
    r->hotspot_depth = 0;
    r->current_record = at(1);
    // end_record is inclusive. With 50 nested, records 1 to 50 are begins and 51 to 100 are ends,
    // and the first call consumes just the begins.
    r->end_record = at(nested);  // the last begin
    ASSERT_EQ(NOERROR, ProcessXMLHotspot(r, 0, 1));
    EXPECT_EQ(nested == 11 ? 11 : 49, r->hotspot_depth) << nested;
    r->current_record = at(nested + 1);
    r->end_record = at(2 * nested);
    ASSERT_EQ(NOERROR, ProcessXMLHotspot(r, 0, 1));
    // The count stops at 49 and forgets the surplus: after 50 begins a single end gives 48, not
    // 49. With 11 begins it goes from 11 to 10.
    EXPECT_EQ(nested == 11 ? 10 : 48, r->hotspot_depth) << nested;
    // One end record finishes the call even though end_record lies further on; the caller gets the
    // record behind that end to continue from.
    EXPECT_EQ(at(nested + 2), r->current_record);
  }
}

TEST_F(HotspotRenderTest, HotspotBeginAfterAV4BeginSharesItsDepth) {
  for (bool afterV4 : {true, false}) {
    RecordBuilder b;
    b.text("x");
    if (afterV4) b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 0, 0);
    // With the V4 begin in front there are two begin records but one hotspot, so the depth has to
    // be 1 in both passes. Counting both would leave the depth at 1 after the single end that
    // closes the pair.
    b.hotspotBegin(SIG_CDHOTSPOTBEGIN, 0, 0).text("y");
    load(b);
    r->hotspot_depth = 0;
    r->current_record = at(1);
    r->end_record = at(afterV4 ? 2 : 1);
    ASSERT_EQ(NOERROR, ProcessXMLHotspot(r, 0, 1));
    EXPECT_EQ(1, r->hotspot_depth) << afterV4;
  }
}

TEST_F(HotspotRenderTest, TableEndAndEnclosingCDENDEndTheCall) {
  struct Case {
    const char* name;
    WORD level;
    WORD stop;  // record where the call must stop, or 0 for "passed over"
  } cases[] = {{"table end at level 1", 1, SIG_CDTABLEEND}, {"table end at level 0", 0, 0}};
  for (const Case& c : cases) {
    RecordBuilder b;
    b.text("x").hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 0, 0).tableEnd().text("y");
    load(b);
    r->current_record = at(1);
    // The range ends on the table end itself. At level 1 the call stops on that record; at level 0
    // it runs through it, and the test accepts either a null current_record or the text behind it.
    r->end_record = at(2);
    ASSERT_EQ(NOERROR, ProcessXMLHotspot(r, 0, c.level)) << c.name;
    if (c.stop != 0) {
      ASSERT_NE(nullptr, r->current_record) << c.name;
      EXPECT_EQ(c.stop, r->current_record->signature) << c.name;
    } else {
      EXPECT_TRUE(r->current_record == nullptr || r->current_record == at(3)) << c.name;
    }
  }
  // A CDEND of an enclosing construct stops the call on it; one closing a
  // link record is passed over.
  RecordBuilder b;
  // Record 2 closes a link record and is skipped, while record 3 closes an anchor and stays
  // current, so that whoever opened that construct can handle its end.
  b.text("x").hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 0, 0).end(SIG_CDLINK2).end(SIG_CDANCHOR).text("y");
  load(b);
  r->current_record = at(1);
  ASSERT_EQ(NOERROR, ProcessXMLHotspot(r, 0, 1));
  EXPECT_EQ(at(3), r->current_record);
}

TEST_F(HotspotRenderTest, AnchorIsReopenedAfterAParagraphBreakInsideItsText) {
  qxcdkit::Pab pab;
  RecordBuilder b;
  b.pabDefinition(pab).pabReference(1);
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 11, kURL, z("http://x.example/"));
  b.text("one").paragraph().pabReference(1).text("two");
  b.hotspotEnd(SIG_CDV4HOTSPOTEND).text(" end").paragraph();
  const std::string html = walk(b);
  // A paragraph break cannot lie inside the anchor, so the anchor is closed there and written
  // again with the same markup: one opening for "one" and one for "two". Equal counts of openings
  // and closings show that none is left hanging.
  EXPECT_EQ(2u, count(html, "<a href=\"http://x.example/\" target=\"_self\">")) << html;
  EXPECT_EQ(count(html, "<a "), count(html, "</a>")) << html;
  EXPECT_TRUE(insideAnchor(html, "one")) << html;
  EXPECT_TRUE(insideAnchor(html, "two")) << "the text after the break is still linked\n" << html;
  EXPECT_FALSE(insideAnchor(html, " end")) << html;
  EXPECT_EQ(std::string::npos, html.find("\"></a>")) << "no empty anchor\n" << html;
}

TEST_F(HotspotRenderTest, AnchorOfAnyLengthIsReopenedWhole) {
  // Markup lengths about the in-place copy's room and far past it.
  for (const size_t length : {1u, 133u, 134u, 135u, 1000u}) {
    // The opening tag is 43 bytes plus length: 9 for the href's start, 17 for the fixed part of
    // the URL and 17 for the closing quote and target. Lengths 133, 134 and 135 therefore give
    // tags of 176, 177 and 178 bytes.
    const std::string url = "http://x.example/" + std::string(length, 'p');
    qxcdkit::Pab pab;
    RecordBuilder b;
    b.pabDefinition(pab).pabReference(1);
    b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 11, kURL, z(url));
    b.text("one").paragraph().pabReference(1).text("two");
    b.hotspotEnd(SIG_CDV4HOTSPOTEND).text(" end").paragraph();
    const std::string html = walk(b);
    EXPECT_EQ(2u, count(html, "<a href=\"" + url + "\" target=\"_self\">")) << length << ": " << html;
    EXPECT_EQ(count(html, "<a "), count(html, "</a>")) << html;
    EXPECT_TRUE(insideAnchor(html, "two")) << length << ": " << html;
  }
}

// A global because the callback is a plain function that cannot capture the test's state; the test
// clears it before use.
std::vector<std::string> gEvents;
WORD collectText(OmbryRTChunk*, const char* text, WORD length) {
  gEvents.emplace_back(text, length);
  return 0;
}

TEST_F(HotspotRenderTest, AnchorReopenedAfterAFlushIsTheAnchorNotStaleText) {
  // The link's first line is 68 characters, past the 50 set here, so output goes to the event
  // before the paragraph break. The anchor's opening tag has then left the buffer, and reopening
  // it must not copy whatever now stands at its old place.
  options("OutputToEvent=50");
  OmbryRTChunk chunk(session.get(), nullptr);
  chunk.internal->ActOnText = collectText;
  r->chunk = &chunk;
  gEvents.clear();
  qxcdkit::Pab pab;
  RecordBuilder b;
  b.pabDefinition(pab).pabReference(1);
  b.begin(SIG_CDV4HOTSPOTBEGIN).hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 11, kURL, z("http://x.example/"));
  b.text("a first line of link text that is long enough to pass the flush size").paragraph();
  b.pabReference(1).text("second").hotspotEnd(SIG_CDV4HOTSPOTEND).end(SIG_CDV4HOTSPOTEND).paragraph();
  load(b);
  clearOut();
  ASSERT_EQ(NOERROR, ProcessXMLStream(r, 0, 0, 0));
  // The full output is the event pieces in the order they came, followed by what is still in the
  // buffer; neither half alone shows balanced tags.
  std::string all;
  for (const std::string& e : gEvents) all += e;
  all += out();
  EXPECT_GE(gEvents.size(), 2u);
  const std::string open = "<a href=\"http://x.example/\" target=\"_self\">";
  // Each "<a " has to be the complete expected tag, so a reopened anchor made of leftover bytes
  // would break the equality.
  EXPECT_EQ(count(all, "<a "), count(all, open)) << all;
  EXPECT_EQ(count(all, "<a "), count(all, "</a>")) << all;
  EXPECT_LT(all.rfind(open), all.find("second")) << all;
  // The chunk is a local of this test while r lives on into TearDown, so the pointer is cleared
  // before the chunk is destroyed.
  r->chunk = nullptr;
}

TEST_F(HotspotRenderTest, EndClosesOnlyTheSectionDivisionsOfItsDepth) {
  options("SectionsInCSS=Yes");
  RecordBuilder b;
  b.text("x").hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 0, 0).hotspotEnd(SIG_CDV4HOTSPOTEND).text("y");
  load(b);
  // The stack is last in, first out. The hotspot's begin raises the depth to 1, and its end pops
  // down to and including the entry with ID 1: first the span, then the content division. The
  // division with ID 0 below it belongs to something outside and must stay.
  PushXMLStack(r, 0, "</div>");            // a division the section did not open
  PushXMLStackWithID(r, 0, "</div>", 1);   // the section's content division
  PushXMLStack(r, 0, "</span>");           // opened inside it
  r->hotspot_depth = 0;
  r->current_record = at(1);
  ASSERT_EQ(NOERROR, ProcessXMLHotspot(r, 0, 1));
  EXPECT_EQ("</span></div>", out());
  EXPECT_EQ(0, r->hotspot_depth);
  ASSERT_NE(nullptr, r->stack1);
  EXPECT_STREQ("</div>", r->stack1->tag);
  EXPECT_EQ(0, r->stack1->id);
  EXPECT_EQ(at(3), r->current_record);
}

/* ---- links ---- */

TEST_F(HotspotRenderTest, TargetsAreCheckedBeforeTheyAreWritten) {
  struct Case {
    const char* target;
    const char* properties;
    const char* written;
  } cases[] = {
      {"_BLANK", "", " target=\"_BLANK\">"},
      {"_blanks", "", " target=\"_self\">"},
      {"_Top", "", " target=\"_Top\">"},
      {"main", "", " target=\"main\">"},
      {"a\"b", "", " target=\"_self\">"},
      {"two words", "", " target=\"_self\">"},
  };
  // A name starting with an underscore has to be one of the reserved targets, compared without
  // regard to case but written as given. Other names pass unless they hold characters such as a
  // quote or a space; a refused target is replaced by "_self".
  for (const Case& c : cases) {
    RecordBuilder b;
    b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 11, kURL, z("http://h/")).target(c.target).text("t");
    b.hotspotEnd(SIG_CDV4HOTSPOTEND);
    const std::string html = walk(b);
    EXPECT_NE(std::string::npos, html.find(std::string("<a href=\"http://h/\"") + c.written)) << c.target << ": " << html;
  }
  // With this flag set an ordinary frame name is refused too, while reserved names still pass.
  r->flags_e |= XMLE_PAGE_LINKS;
  EXPECT_EQ(0, IsValidTarget(r, "main", 4));
  EXPECT_EQ(1, IsValidTarget(r, "_parent", 7));
  // The length argument decides, not the terminator: 6 compares only "_paren", which is no
  // reserved name. A null r and a length of 0 are refused as well.
  EXPECT_EQ(0, IsValidTarget(r, "_parent", 6));
  EXPECT_EQ(0, IsValidTarget(nullptr, "_top", 4));
  EXPECT_EQ(0, IsValidTarget(r, "_top", 0));
}

TEST_F(HotspotRenderTest, URLsCannotLeaveTheirAttribute) {
  struct Case {
    const char* properties;
    const char* url;
    const char* href;
  } cases[] = {
      {"URLEncodeFilenames=Yes", "a b&c", "a%20b&amp;c"},
      {"URLEncodeFilenames=Yes", "dir\\file", "dir/file"},
      {"", "a b&c", "a b&amp;c"},
      {"", "x\" onclick=\"y<>", "x%22 onclick=%22y%3C%3E"},
  };
  for (const Case& c : cases) {
    // Spaces and backslashes are changed only when names are encoded, so each case needs its own
    // properties. Quotes and angle brackets are encoded without the property too, since a raw
    // quote would end the href and let the rest become attributes.
    options(c.properties);
    RecordBuilder b;
    b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 11, kURL, z(c.url)).text("t").hotspotEnd(SIG_CDV4HOTSPOTEND);
    const std::string html = walk(b);
    EXPECT_NE(std::string::npos, html.find(std::string("<a href=\"") + c.href + "\"")) << c.url << ": " << html;
  }
}

/* The href as it was built before it was written from a stack buffer:
 * the URL's output form with its web scheme, then escaped byte by byte. */
std::string referenceHref(LSXLsiSession* session, const std::string& lmbcs, bool encodeNames) {
  const std::string url = WithWebScheme(URLForOutput(session, lmbcs.data(), lmbcs.size()));
  std::string out = "<a href=\"";
  for (const char c : url) {
    // These two tests stand before the others so that, with encoding off, backslash and space fall
    // through to the plain copy. "a b&c\d" becomes "a%20b&amp;c/d" with encoding and "a b&amp;c\d"
    // without.
    if (encodeNames && c == '\\') {
      out += '/';
    } else if (encodeNames && c == ' ') {
      out += "%20";
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '"') {
      out += "%22";
    } else if (c == '<') {
      out += "%3C";
    } else if (c == '>') {
      out += "%3E";
    } else {
      out += c;
    }
  }
  // Ends at the href's closing quote and leaves out '>', so the same string matches both a URL
  // link, which goes on with a target, and a resource anchor.
  return out + "\"";
}

TEST_F(HotspotRenderTest, HrefsOfURLLinksAndResourcesAreTheURLsOutputFormEscaped) {
  std::vector<std::string> urls = {
      "http://h/", "www.example.com/a", "WwW.x", "www.", "www", "a b&c\\d\"e<f>g", "&&&&", "\x81\x82" "caf\x82.html",
      "http://b\x81" "cher.example/\x81", std::string(300, '&'), std::string(4000, 'w'), "www." + std::string(250, '"'),
  };
  // Random URLs over the bytes that are escaped, plain bytes and bytes past
  // ASCII, short and long (past the stack buffer).
  unsigned seed = 12345;
  // A linear congruential generator whose unsigned arithmetic wraps by definition. The upper bits
  // are used because the low bits of such a generator repeat after short periods.
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  const std::string pieces = "&\"<> \\/:.?#=%wW";
  for (int i = 0; i < 300; ++i) {
    std::string url = i % 7 == 0 ? "www." : "";
    const size_t length = next() % (i % 10 == 0 ? 900 : 60) + 1;
    while (url.size() < length) {
      const unsigned k = next() % 10;
      // About half the bytes come from pieces, four in ten are letters and one in ten is 0x80 or
      // above. No zero byte can arise, which matters because z() ends the URL with one.
      url += k < 5 ? pieces[next() % pieces.size()] : k < 9 ? (char)('a' + next() % 26) : (char)(0x80 + next() % 0x80);
    }
    urls.push_back(url);
  }
  // Plain URLs of 16 bytes and more, and the same with one byte to escape
  // or to encode at each place: the scans go 16 bytes at a time and read
  // the last 16 again for the rest.
  for (const size_t length : {16, 17, 31, 32, 33, 47}) {
    // For 17 bytes such a scan covers places 0 to 15 and then 1 to 16, so place 16 is seen only by
    // the second read. Each length adds one plain URL and two for each place, 358 URLs for the six
    // lengths.
    const std::string plain(length, 'a');
    urls.push_back(plain);
    for (size_t at = 0; at < length; ++at) {
      for (const char c : {'&', '\x82'}) {
        std::string url = plain;
        url[at] = c;
        urls.push_back(url);
      }
    }
  }
  for (const char* properties : {"", "URLEncodeFilenames=Yes"}) {
    options(properties);
    // Read from the flag the renderer itself obeys, so the reference and the output follow the
    // same setting.
    const bool encodeNames = (r->flags_b & XMLB_URL_ENCODE_NAMES) != 0;
    for (const std::string& url : urls) {
      const std::string href = referenceHref(session.get(), url, encodeNames);
      RecordBuilder link;
      link.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 11, kURL, z(url)).text("t").hotspotEnd(SIG_CDV4HOTSPOTEND);
      std::string html = walk(link);
      ASSERT_NE(std::string::npos, html.find(href)) << properties << " link " << url << ": " << html;
      RecordBuilder resource;
      // The same URL goes through the resource path too, which must escape it exactly as the
      // hotspot path does.
      resource.record(HostImage(SIG_CDV5HOTSPOTBEGIN, 12)).resourceUrl(url).text("t").hotspotEnd(SIG_CDV4HOTSPOTEND);
      html = walk(resource);
      ASSERT_NE(std::string::npos, html.find(href)) << properties << " resource " << url << ": " << html;
    }
  }
}

/* The target and ID-name records after a resource URL go into its anchor,
 * whatever other records come between, up to the hotspot's end; those after
 * it belong to the text that follows. */
TEST_F(HotspotRenderTest, AResourceAnchorTakesTheTargetAndIdsOfTheRecordsUpToItsEnd) {
  RecordBuilder b;
  b.record(HostImage(SIG_CDV5HOTSPOTBEGIN, 12)).resourceUrl("http://r.example/");
  // The color records and the empty text run stand between the records that matter, to show that
  // none of them ends the search for the anchor's attributes.
  b.color(0, 0, 255).target("_blank").text("").idName("first", "linked").color(1, 2, 3);
  b.text("res").hotspotEnd(SIG_CDV4HOTSPOTEND).idName("after").text("next");
  const std::string html = walk(b);
  const size_t open = html.find("<a href=\"http://r.example/\"");
  ASSERT_NE(std::string::npos, open) << html;
  // Cuts out the opening tag alone, up to and including its first '>', so that "after", which
  // belongs to the following text, is looked for only among the anchor's attributes.
  const std::string anchor = html.substr(open, html.find('>', open) + 1 - open);
  EXPECT_NE(std::string::npos, anchor.find(" target=\"_blank\"")) << anchor;
  EXPECT_NE(std::string::npos, anchor.find("first")) << anchor;
  EXPECT_NE(std::string::npos, anchor.find("linked")) << anchor;
  EXPECT_EQ(std::string::npos, anchor.find("after")) << anchor;
  EXPECT_TRUE(insideAnchor(html, "res")) << html;
}

TEST_F(HotspotRenderTest, SuppressLinksLeavesURLsAndActionsUnlinked) {
  options("SuppressLinks=Yes");
  // One link of each kind the property covers: a URL hotspot, a resource URL and an action. The
  // text of the two URL links must survive although their anchors are dropped.
  RecordBuilder b;
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 11, kURL, z("http://h/")).text("url").hotspotEnd(SIG_CDV4HOTSPOTEND);
  b.record(HostImage(SIG_CDV5HOTSPOTBEGIN, 12)).resourceUrl("http://r/").text("res").hotspotEnd(SIG_CDV4HOTSPOTEND);
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 2, 0x100).text("act").hotspotEnd(SIG_CDV4HOTSPOTEND);
  b.text("next");
  const std::string html = walk(b);
  EXPECT_EQ(std::string::npos, html.find("<a")) << html;
  EXPECT_NE(std::string::npos, html.find("url")) << html;
  EXPECT_NE(std::string::npos, html.find("res")) << html;
  EXPECT_EQ(std::string::npos, html.find("disabled")) << html;
}

TEST_F(HotspotRenderTest, ResourceURLOpensTheAnchorAndItsHotspotAddsNone) {
  options("MakeURLHotspots=Yes");
  RecordBuilder b;
  // The first resource opens the anchor. The second resource and the URL hotspot inside it must
  // add none, since anchors cannot be nested in HTML.
  b.begin(SIG_CDV4HOTSPOTBEGIN).record(HostImage(SIG_CDV5HOTSPOTBEGIN, 12)).resourceUrl("https://pris.to/");
  b.resourceUrl("https://second.example/");  // no anchor inside the open one
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 11, kURL, z("https://pris.to/"));
  b.begin(SIG_CDTEXT).text("https://pris.to").color(0, 0, 255).end(SIG_CDTEXT);
  b.hotspotEnd(SIG_CDV4HOTSPOTEND).end(SIG_CDV4HOTSPOTEND).text(", more at http://auto.example/ here");
  const std::string html = walk(b);
  // The '>' directly behind the URL shows that this is the resource's anchor; one written by the
  // URL hotspot would carry a target.
  EXPECT_NE(std::string::npos, html.find("<a href=\"https://pris.to/\">")) << html;
  // The link text is a URL: no automatic link opens inside the anchor, but
  // one does after it.
  EXPECT_EQ(2u, count(html, "<a ")) << html;
  EXPECT_EQ(2u, count(html, "</a>")) << html;
  EXPECT_LT(html.find("https://pris.to</"), html.find("</a>")) << html;
  EXPECT_NE(std::string::npos, html.find("<a href=\"http://auto.example/")) << html;
  EXPECT_EQ(0, r->hotspot_depth);
}

TEST_F(HotspotRenderTest, RecordLengthsBoundEveryRead) {
  // A hotspot whose data length runs past its record, a resource whose
  // hint lengths do, and a target whose length does.
  RecordBuilder b;
  // The length field claims 4000 bytes where 9 follow, so the URL has to be cut at the record's
  // end. The target below claims 900 for the 4 bytes of "main".
  HostImage begin(SIG_CDV4HOTSPOTBEGIN, HOTSPOTBEGIN_SIZE);
  begin.u16(HOTSPOTBEGIN_TYPE, 11).u32(HOTSPOTBEGIN_FLAGS, kURL).u16(HOTSPOTBEGIN_DATALENGTH, 4000).append("http://a/");
  b.record(begin);
  HostImage target(SIG_CDTARGET, CDTARGET_SIZE);
  target.u16(CDTARGET_LENGTH, 900).append("main");
  b.record(target).text("t").hotspotEnd(SIG_CDV4HOTSPOTEND);
  b.record(HostImage(SIG_CDV5HOTSPOTBEGIN, 12)).resource(CDRESOURCE_TYPE_URL, 0, "s", "f", {}, "http://b/\0", 9);
  b.text("u").hotspotEnd(SIG_CDV4HOTSPOTEND);
  // Loaded and walked by hand, because walk() does both in one go and leaves no moment to change a
  // record in between. With the damaged hint length the resource's URL lies outside its record, so
  // no anchor is written for it.
  load(b);
  // Damage the resource's hint length in the loaded record.
  for (int i = 0; at(i) != nullptr; ++i)
    if (at(i)->signature == SIG_CDRESOURCE) qxp::putU16(reinterpret_cast<BYTE*>(at(i)->data), CDRESOURCE_SERVERHINT, 60000);
  clearOut();
  r->current_record = at(0);
  ASSERT_EQ(NOERROR, ProcessXMLStream(r, 0, 0, 0));
  const std::string html = out();
  EXPECT_NE(std::string::npos, html.find("<a href=\"http://a/\" target=\"main\"><span")) << html;
  EXPECT_EQ(1u, count(html, "</a>")) << html;
  EXPECT_EQ(std::string::npos, html.find("http://b/")) << html;
}

TEST_F(HotspotRenderTest, LinkEventWithoutAnAnswerLeavesTheTextUnlinked) {
  // options() has cleared r's chunk, so nobody answers the event. The URL must then be dropped
  // along with its closing tag, and the text kept.
  options("RaiseLinkEvent=URL");
  RecordBuilder b;
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 11, kURL, z("http://h/")).text("t").hotspotEnd(SIG_CDV4HOTSPOTEND);
  const std::string html = walk(b);
  EXPECT_EQ(std::string::npos, html.find("<a")) << html;
  EXPECT_EQ(std::string::npos, html.find("</a>")) << html;
  EXPECT_NE(std::string::npos, html.find("t")) << html;
}

/* ---- pop-ups, computed text, actions ---- */

TEST_F(HotspotRenderTest, HighlightedPopupIsYellowInAttributeAndStyle) {
  struct Case {
    const char* properties;
    DWORD flags;
    const char* open;
  } cases[] = {
      {"", 0x100000,
       "<acronym bgcolor=\"#ffff00\" title=\"Tip &amp; more\" style=\"text-decoration: none;background-color:#ffff00;\">"},
      {"StandardFontTags=Yes", 0x100000, "<acronym bgcolor=\"#ffff00\" title=\"Tip &amp; more\">"},
      {"", 0, "<acronym bgcolor=\"#c0c0c0\" title=\"Tip &amp; more\" style=\"text-decoration: none;border:1px solid black;\">"},
      {"", 0x8, "<acronym title=\"Tip &amp; more\" style=\"text-decoration: none;\">"},
  };
  for (const Case& c : cases) {
    options(c.properties);
    RecordBuilder b;
    b.text("x").hotspotBegin(SIG_CDHOTSPOTBEGIN, 1, c.flags, "Tip & more").text("word").hotspotEnd(SIG_CDHOTSPOTEND);
    const std::string html = walk(b);
    EXPECT_NE(std::string::npos, html.find(c.open)) << c.properties << ": " << html;
    EXPECT_NE(std::string::npos, html.find("word</")) << html;
    // "</acronym>" is 10 characters, so its first occurrence is also the very end of the output:
    // the pop-up is closed once, with nothing behind it.
    EXPECT_EQ(html.size() - 10, html.find("</acronym>")) << html;
  }
}

TEST_F(HotspotRenderTest, ComputedTextListPrintsJoinedInTheFirstRunsFont) {
  const std::string formula = compiled("\"a\" : \"b\"");
  qxcdkit::Font bold;
  bold.attrib = 1;
  RecordBuilder b;
  b.text("x ").hotspotBegin(SIG_CDHOTSPOTBEGIN, 1, 0x10 | 0x40000, formula).text("placeholder", bold);
  b.hotspotEnd(SIG_CDHOTSPOTEND).text(" y");
  const std::string html = walk(b);
  EXPECT_NE(std::string::npos, html.find("a;b")) << html;
  EXPECT_EQ(std::string::npos, html.find("placeholder")) << html;
  const size_t value = html.find("a;b");
  // "<strong>" is 8 characters, so it stands directly in front of the value. The computed text
  // takes the font of the run it replaces, although that run's own text is not printed.
  EXPECT_EQ(value - 8, html.rfind("<strong>", value)) << html;
  EXPECT_NE(std::string::npos, html.find(" y")) << html;
}

TEST_F(HotspotRenderTest, ActionLeavesItsDisabledNoteForTheNextRun) {
  RecordBuilder b;
  // Two event records of different action types sit in one hotspot; both have to be named in a
  // single note, which follows the text instead of turning it into a link.
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 2, 0x200000).record(event(4)).record(event(3));
  b.text("Run").hotspotEnd(SIG_CDV4HOTSPOTEND);
  const std::string html = walk(b);
  EXPECT_NE(std::string::npos, html.find("Run<i> (disabled JavaScript VovarScript script)</i>")) << html;
  EXPECT_EQ(std::string::npos, html.find("<a")) << html;
}

/* ---- link records ---- */

/* A NOTELINK in its stored form: replica id, view UNID, note UNID. */
std::vector<BYTE> notelink(const DWORD words[10]) {
  std::vector<BYTE> out(40);
  for (int i = 0; i < 10; ++i) qxp::putU32(out.data(), (size_t)i * 4, words[i]);
  return out;
}

const DWORD kLinkWords[10] = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555,
                              0x66666666, 0x77777777, 0x88888888, 0x99999999, 0xAAAAAAAA};
// The 32-bit words come out in pairs with the second word first: the replica id prints words 1 and
// 0, the view words 3, 2, 5 and 4, and the note words 7, 6, 9 and 8. Distinct digits in kLinkWords
// make a wrong order visible.
const char kLinkURL[] = "//2222222211111111/44444444333333336666666655555555/8888888877777777AAAAAAAA99999999";

WORD gAnswerKind = 2;
// Gives the same URL for each link whatever ids are passed in, so the test can count the answers.
// The result goes back through the chunk, as link_kind and return string 1, not through the return
// value.
WORD answerLink(OmbryRTChunk* chunk, WORD, const char*, WORD, TIMEDATE*, UNIVERSALNOTEID*, UNIVERSALNOTEID*,
                const char*, WORD, const char*, WORD, const char*, WORD) {
  static const char kAnswer[] = "https://web.example/doc?id=1";
  chunk->link_kind = gAnswerKind;
  chunk->SetEventRetString(1, kAnswer, (WORD)strlen(kAnswer));
  return 0;
}

class LinkRecordTest : public HotspotRenderTest {
 protected:
  /* The body with a CDLINK2 (through $Links), a CDLINKEXPORT2 and a
   * note-link resource in a link hotspot. */
  RecordBuilder threeLinks() {
    const std::vector<BYTE> link = notelink(kLinkWords);
    RecordBuilder b;
    // link2 carries only an index into $Links, so storeLinks() must have run before these records
    // are walked. The export record and the resource hold the 40 link bytes themselves.
    b.link2(0).text(" and ").linkExport2(link).text(" and ");
    b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 11, 0x1);
    b.resource(CDRESOURCE_TYPE_NOTELINK, CDRESOURCE_FLAG_NOTELINKINLINE, "", "", link, "");
    b.text("document").hotspotEnd(SIG_CDV4HOTSPOTEND).text(" end");
    return b;
  }
  void storeLinks() {
    // The item value is a 2-byte count of 1 followed by one 40-byte link, 42 bytes in all.
    std::string value(2, '\0');
    qxp::putU16(reinterpret_cast<BYTE*>(value.data()), 0, 1);
    const std::vector<BYTE> link = notelink(kLinkWords);
    value.append(reinterpret_cast<const char*>(link.data()), link.size());
    // Removes an earlier $Links so that index 0 finds this list. The result is not checked because
    // the note may have no such item yet.
    NSFItemDelete(note, "$Links", 6);
    ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "$Links", 6, TYPE_NOTELINK_LIST, value.data(), (DWORD)value.size()));
  }
};

TEST_F(LinkRecordTest, LinkRecordsAndANoteLinkResourceBecomeThreeAnchors) {
  load(threeLinks());
  storeLinks();
  clearOut();
  ASSERT_EQ(NOERROR, ProcessXMLStream(r, 0, 0, 0));
  const std::string html = out();
  EXPECT_EQ(3u, count(html, std::string("<a href=\"") + kLinkURL + "\"")) << html;
  EXPECT_EQ(3u, count(html, "</a>")) << html;
  // The hotspot's text is inside its anchor.
  EXPECT_NE(std::string::npos, html.find(std::string(kLinkURL) + "\"><span")) << html;
  EXPECT_LT(html.find("document"), html.rfind("</a>")) << html;
  EXPECT_GT(html.find(" end"), html.rfind("</a>")) << html;
}

TEST_F(LinkRecordTest, SuppressLinksKeepsLinkRecordsLinked) {
  options("SuppressLinks=Yes");
  // Unlike URLs and actions, a link record keeps its anchor under this property.
  RecordBuilder b;
  b.text("see ").hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 0, 0).linkExport2(notelink(kLinkWords)).text("doc");
  b.hotspotEnd(SIG_CDV4HOTSPOTEND);
  const std::string html = walk(b);
  EXPECT_EQ(1u, count(html, std::string("<a href=\"") + kLinkURL + "\">")) << html;
  EXPECT_EQ(1u, count(html, "</a>")) << html;
}

TEST_F(LinkRecordTest, TheLinkEventAnswersTheURLThroughGenerateHTML) {
  load(threeLinks());
  storeLinks();
  OmbryRTChunk chunk(session.get(), item);
  const std::string properties = "RaiseLinkEvent=Doc";
  gAnswerKind = 2;
  char* text = chunk.GenerateHTML("", "HTML", properties.c_str(), (WORD)properties.size(), nullptr,
                                  (ActOnTextProc) nullptr, answerLink);
  ASSERT_NE(nullptr, text);
  // The text is copied before the session's allocation is released; the checks below work on the
  // copy.
  const std::string html = text;
  OmbryDeallocatePtr(session.get(), text);
  session->CleanupXMLProperties(nullptr);
  EXPECT_EQ(3u, count(html, "<a href=\"https://web.example/doc?id=1\"")) << html;
  EXPECT_EQ(3u, count(html, "</a>")) << html;
}

TEST_F(LinkRecordTest, ALinkRecordIntoTheCurrentNoteTargetsItsOwnFrame) {
  // Loaded only so that the note's own id can be read; the body walked later replaces this one.
  load(RecordBuilder().text("x"));
  ORIGINATORID oid{};
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  DWORD words[10];
  memcpy(words, kLinkWords, sizeof words);
  // Only the last two words are taken from the current note. The replica id, the view and the
  // first half of the note id keep their test values, so the link has to be recognized by these
  // two words alone.
  words[8] = oid.Note.Innards[0];
  words[9] = oid.Note.Innards[1];
  RecordBuilder b;
  b.text("see ").hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 0, 0);
  // The length is explicit because the data holds zero bytes: 8 for the comment, 1 for an empty
  // string, 10 for the anchor name and 1 for the literal's own terminator.
  b.linkExport2(notelink(words), std::string("comment\0\0my anchor\0", 20));
  b.text("here").hotspotEnd(SIG_CDV4HOTSPOTEND);
  const std::string html = walk(b);
  // A link into the same note needs only the fragment, with its space encoded, and stays in its
  // own frame.
  EXPECT_NE(std::string::npos, html.find("<a href=\"#my%20anchor\" title=\"comment\" target=\"_self\">")) << html;
  EXPECT_EQ(1u, count(html, "</a>")) << html;
}

/* ---- failures ---- */

TEST_F(HotspotRenderTest, AFailingRendererClosesWhatTheCallOpened) {
  RecordBuilder b;
  b.text("x").hotspotBegin(SIG_CDHOTSPOTBEGIN, 1, 0, "tip");
  b.hotspotBegin(SIG_CDHOTSPOTBEGIN, 3, 0).button("Go", qxcdkit::Font{1, 0, 0, 12});
  b.backgroundColor(0xF7, 0xF7, 0xF7).hotspotEnd(SIG_CDHOTSPOTEND);
  b.hotspotEnd(SIG_CDHOTSPOTEND).text("rest");
  load(b);
  r->current_record = at(1);
  r->hotspot_depth = 0;
  // A first run with full room finds the offset at which the button's markup starts; the second
  // run repeats it with a buffer that ends shortly behind that offset.
  ASSERT_EQ(NOERROR, ProcessXMLHotspot(r, 0, 1));
  const size_t button = out().find("<button");
  ASSERT_NE(std::string::npos, button) << out();
  // Room for the pop-up's closing tag but not for the button's markup: the
  // button's font markup fails.
  FreeXMLStacks(r);
  clearOut();
  // "</acronym>" takes 10 bytes, and the 11 leave one more beyond it, so the closing tag still
  // fits when the button has failed.
  r->capacity = (DWORD)button + 11;
  r->current_record = at(1);
  r->hotspot_depth = 0;
  EXPECT_EQ(257, ProcessXMLHotspot(r, 0, 1));
  // Restores the real size for the rest of the fixture's work on r.
  r->capacity = XML_BUFFER_SIZE;
  // The failed call must have taken its own tag off the stack as well as written it; an entry left
  // there would be closed a second time later. The depth goes back to 0 for the same reason.
  EXPECT_FALSE(TagOnXMLStack(r, 0, "</acronym>", 0));
  EXPECT_NE(std::string::npos, out().find("</acronym>")) << out();
  EXPECT_EQ(0, r->hotspot_depth);
}

}  // namespace

}  // namespace render_hotspot_render_test
