/*
 * Tests of buttons: the disabled button (or text button) that each CDBUTTON
 * of a button hotspot becomes, its escaped label and the note after it.
 */
#include <string>
#include <vector>

#include "engine/render/xmlhotspot.h"
#include "platform/standin/addin.h"
#include "platform/standin/nls.h"
#include "render_fixture.h"
#include "support/char_references.h"
#include "support/text_canary.h"

namespace render_buttons_render_test {

namespace {

using qxcdkit::Font;
using qxcdkit::RecordBuilder;
using qxrender::RenderFixture;

const Font kLabelFont{1, 0, 0, 12};

// Counts matches that do not overlap, since each search resumes behind the last match. The part
// must not be empty, or the search would stay at one place.
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// options() rebuilds the render state for a property string, button() loads and renders one record
// on it, and label() cuts the written label out of the result. The log gathers lines for the whole
// test.
class ButtonRenderTest : public RenderFixture {
 protected:
  // The base comes first because options() works on its session and r. The capture is in place
  // before options() so that lines logged while properties are read are kept too.
  void SetUp() override {
    RenderFixture::SetUp();
    qxp::setLogCapture([this](const std::string& line) { log.push_back(line); });
    qxp::setLogToStderr(false);
    options("");
  }
  // The capture holds this fixture's address, so it goes before the fixture does. The properties
  // are cleaned up while session and r still exist, ahead of the base's teardown.
  void TearDown() override {
    qxp::setLogCapture({});
    qxp::setLogToStderr(true);
    session->CleanupXMLProperties(r);
    RenderFixture::TearDown();
  }
  void options(const char* properties) {
    session->CleanupXMLProperties(r);
    // The memset below wipes the whole state, so the output buffer and the current item are
    // carried across it by hand.
    char* buffer = r->buffer;
    OmbryRTItem* keptItem = r->item;
    memset(static_cast<void*>(r), 0, sizeof *r);
    r->buffer = buffer;
    r->capacity = XML_BUFFER_SIZE;
    session->PreprocessXMLProperties(r, 0, 0, "HTML", properties, 0, 0, nullptr);
    r->session = session.get();
    r->item = keptItem;
    r->base_font[FONTID_FACE] = 1;
    r->base_font[FONTID_SIZE] = 10;
    clearOut();
  }
  /* The button's output: the record rendered alone. */
  std::string button(const std::string& label, bool background = true) {
    RecordBuilder b;
    b.button(label, kLabelFont);
    if (background) b.backgroundColor(0xF7, 0xF7, 0xF7);
    load(b);
    clearOut();
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(NOERROR, ProcessXMLButton(r, SIG_CDBUTTON));
    return out();
  }
  /* The label as written: between the opening markup and the note. */
  std::string label(const std::string& text) {
    // The first ">" ends the button's tag and the first "<i>" starts the note, as the label's own
    // angle brackets arrive as &lt; and &gt;. This needs a single opening tag, so it does not suit
    // text buttons.
    const std::string html = button(text);
    const size_t open = html.find('>') + 1;
    return html.substr(open, html.find("<i>") - open);
  }
  bool logged(const std::string& part) const {
    for (const std::string& line : log)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> log;
};

TEST_F(ButtonRenderTest, AButtonWithoutLabelIsOpenedNotedAndClosed) {
  const std::string html = button("");
  EXPECT_EQ(0u, html.find("<button disabled=\"disabled\" type=\"button\" style=\"")) << html;
  const std::string end = "><i>(disabled button)</i></button>";
  // The first match must lie exactly at the end of the output, so the closing part occurs once and
  // nothing follows it.
  EXPECT_EQ(html.size() - end.size(), html.find(end)) << html;
  EXPECT_EQ(nullptr, r->stack1);
  EXPECT_EQ('\0', r->disabled_action_note[0]);
}

TEST_F(ButtonRenderTest, TheLabelIsEscapedLikeBodyText) {
  // With tab stops every 3 columns, the tab after "a" goes from column 1 to 3 and becomes two em
  // spaces. A hyphen between digits becomes a figure dash, one between a blank and a digit a minus
  // sign, and one between letters stays.
  struct Case {
    const char* text;
    const char* written;
  } cases[] = {{"Save & close", "Save &amp; close"},
               {"a\tb", "a&#8195;&#8195;b"},
               {"<\"x\">", "&lt;&quot;x&quot;&gt;"},
               {"1-2 -3 a-b", "1&#8210;2 &#8722;3 a-b"}};
  for (const Case& c : cases) EXPECT_EQ(c.written, label(c.text)) << c.text;
  EXPECT_NE(std::string::npos, button("Go").find("Go<i> (disabled)</i></button>"));
}

/* Labels beyond ASCII, among them characters whose stored form has a
 * trail byte of '{', '}', '\\', '<', '"' or 0: in every output set each
 * character leaves as its reference, never as platform bytes, and none of
 * them ends the label. */
TEST_F(ButtonRenderTest, LabelsBeyondAsciiLeaveAsReferencesInEveryOutputSet) {
  std::vector<std::pair<std::string, std::string>> labels = {  // stored, UTF-8
      {qxtest::PlatformLmbcs("Привет мир"), "Привет мир"},
      {qxtest::PlatformLmbcs("会議 שלום"), "会議 שלום"}};
  std::string trail, trailUtf8;
  for (const qxtest::TrailCharacter& c : qxtest::CanaryTrailCharacters()) {
    ASSERT_NE(0u, (unsigned)c.code) << "no character has the trail byte " << (int)c.trail;
    trail += c.lmbcs;
    trailUtf8 += c.utf8;
  }
  // The "end" behind the trail characters shows a label cut short by any of them, because it would
  // then be missing.
  labels.push_back({trail + "end", trailUtf8 + "end"});
  for (const char* properties : {"", "Charset=UTF-8", "Charset=windows-1251", "Charset=Shift_JIS"}) {
    for (const auto& l : labels) {
      SCOPED_TRACE(std::string(properties) + " / " + l.second);
      options(properties);
      const std::string written = label(l.first);
      // Holds for signed and unsigned char alike: a byte from 0x80 up is either negative or above
      // 0x7E, and fails both ways.
      for (const char c : written) ASSERT_TRUE(c >= 0x20 && c < 0x7F) << written;
      EXPECT_EQ(qxtest::NumericReferences(l.second), written);
    }
  }
}

// In a mail header the number of em spaces depends on the label: 6 after "To:", 5 after "From:", 4
// after "Subject:". Outside it the ordinary stops apply, and "To:" ends on one at column 3, so the
// tab takes a full 3.
TEST_F(ButtonRenderTest, MailHeaderLabelsAlignTheirTabs) {
  r->mail_header_section = 1;
  EXPECT_EQ("Subject:&#8195;&#8195;&#8195;&#8195;x", label("Subject:\tx"));
  EXPECT_EQ("To:&#8195;&#8195;&#8195;&#8195;&#8195;&#8195;x", label("To:\tx"));
  EXPECT_EQ("From:&#8195;&#8195;&#8195;&#8195;&#8195;x", label("From:\tx"));
  r->mail_header_section = 0;
  EXPECT_EQ("To:&#8195;&#8195;&#8195;x", label("To:\tx")) << "column 0 of 3";
}

TEST_F(ButtonRenderTest, TextButtonsPutTheLabelAndNoteInBracketsInTheGreyBox) {
  options("TextButtons=Yes");
  const std::string html = button("Go");
  EXPECT_EQ(0u, html.find("<div class='buttonbg' bgcolor='#e4e4e4'><span style=\"background-color:#e4e4e4;")) << html;
  EXPECT_NE(std::string::npos, html.find(">[Go<i> (disabled)</i>]</span></div>")) << html;
  EXPECT_EQ(nullptr, r->stack1);

  // The span and the division are closed only from the top of the stack.
  RecordBuilder b;
  b.button("Go", kLabelFont).backgroundColor(0xF7, 0xF7, 0xF7);
  load(b);
  clearOut();
  PushXMLStack(r, 0, "</p>");
  // The surrounding division has the same closing tag as the button's own box. The button must
  // close its own and leave this one on the stack, which the last check confirms.
  PushXMLStack(r, 0, "</div>");
  ASSERT_EQ(NOERROR, ProcessXMLButton(r, SIG_CDBUTTON));
  EXPECT_NE(std::string::npos, out().find("]</span></div>")) << out();
  EXPECT_TRUE(TagOnXMLStack(r, 0, "</div>", 1));
}

/* A text button without a background colour has no box of its own: the
 * paragraph's division stays open after it. */
TEST_F(ButtonRenderTest, ATextButtonWithoutBackgroundLeavesTheParagraphOpen) {
  options("TextButtons=Yes");
  RecordBuilder b;
  b.button("Go", kLabelFont);
  load(b);
  clearOut();
  PushXMLStack(r, 0, "</div>");
  ASSERT_EQ(NOERROR, ProcessXMLButton(r, SIG_CDBUTTON));
  EXPECT_NE(std::string::npos, out().find("[Go<i> (disabled)</i>]")) << out();
  EXPECT_EQ(std::string::npos, out().find("</div>")) << out();
  EXPECT_TRUE(TagOnXMLStack(r, 0, "</div>", 1));
}

TEST_F(ButtonRenderTest, RepeatedFontMarkupIsNotWrittenTwice) {
  const std::string first = button("Go");
  const std::string opening = first.substr(0, first.find('>') + 1);
  // Makes sure the piece cut off is the button's tag before it is used as the markup already
  // written.
  ASSERT_EQ(0u, opening.find("<button")) << first;
  RecordBuilder b;
  b.button("Go", kLabelFont).backgroundColor(0xF7, 0xF7, 0xF7);
  load(b);
  clearOut();
  // The text and the stack entry together look like a button just opened with the same font.
  // Rendering then has to add only the label, note and closing tag.
  AppendXMLText(r, opening.data(), (DWORD)opening.size());
  PushXMLStack(r, 0, "</button>");
  ASSERT_EQ(NOERROR, ProcessXMLButton(r, SIG_CDBUTTON));
  EXPECT_EQ(opening + "Go<i> (disabled)</i></button>", out());
}

TEST_F(ButtonRenderTest, AnOpenItalicTakesTheNoteWithoutASecondOne) {
  RecordBuilder b;
  b.button("Go", kLabelFont).backgroundColor(0xF7, 0xF7, 0xF7);
  load(b);
  clearOut();
  // The stack entry alone stands for an italic opened earlier, so the note goes out without an
  // "<i>" of its own.
  PushXMLStack(r, 0, "</i>");
  ASSERT_EQ(NOERROR, ProcessXMLButton(r, SIG_CDBUTTON));
  EXPECT_NE(std::string::npos, out().find(">Go (disabled)")) << out();
  EXPECT_EQ(0u, count(out(), "<i>")) << out();
}

TEST_F(ButtonRenderTest, CharactersPastTheFirstPlaneAreOneReferenceAndUnknownOnesTheReplacement) {
  // The two units are the surrogates D83D and DE00, the latter stored as F6 DE to avoid a zero
  // byte: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which is 128512. The literal is split before
  // "b", which would otherwise be read as another hex digit.
  EXPECT_EQ("a&#128512;b", label("a\x14\xd8\x3d\x14\xf6\xde" "b"));
  // Half a surrogate pair, high here and low in the next line, gives one replacement character
  // (65533), and the text behind it is kept.
  EXPECT_EQ("&#65533;x", label("\x14\xd8\x3dx"));
  EXPECT_EQ("&#65533;", label("\x14\xf6\xde"));
}

TEST_F(ButtonRenderTest, ALabelEndingInACutCharacterEndsInTheReplacement) {
  // Each is a group byte that announces more bytes, but the label ends right there.
  for (const char* group : {"\x02", "\x08", "\x10", "\x14"}) {
    SCOPED_TRACE((int)group[0]);
    EXPECT_EQ("a&#65533;", label(std::string("a") + group));
  }
}

TEST_F(ButtonRenderTest, ACharacterTheOutputSetHoldsLeavesAsItsReference) {
  options("UseXMLEntities=Yes");
  // Not its platform byte, which no output set reads as the character.
  r->charset = NLS_CS_UTF8;
  EXPECT_EQ("caf&#233;", label("caf\x82"));
  // This set holds the character as the single byte 233, yet the label still leaves as a
  // reference.
  r->charset = NLS_CS_ISO8859_1;
  EXPECT_EQ("caf&#233;", label("caf\x82"));
}

// The length 5 given with the second label keeps the NUL and the "cd" behind it in the record; the
// bare literal would stop at "Ab".
TEST_F(ButtonRenderTest, TheLabelIsReadOnlyWithinTheRecord) {
  // A label that fills the record to its end, with no NUL after it.
  EXPECT_EQ("Abcdef", label("Abcdef"));
  // A label with a NUL ends there.
  EXPECT_EQ("Ab", label(std::string("Ab\0cd", 5)));
}

TEST_F(ButtonRenderTest, OtherRecordsAreNotButtons) {
  RecordBuilder b;
  b.text("x");
  load(b);
  clearOut();
  EXPECT_EQ(NOERROR, ProcessXMLButton(r, SIG_CDTEXT));
  EXPECT_EQ("", out());
}

TEST_F(ButtonRenderTest, AButtonHotspotRendersEachButtonInTheWalk) {
  RecordBuilder b;
  b.text("before ").hotspotBegin(SIG_CDHOTSPOTBEGIN, 3, 0);
  b.button("One", kLabelFont).backgroundColor(0xF7, 0xF7, 0xF7).hotspotEnd(SIG_CDHOTSPOTEND);
  b.text(" after");
  clearOut();
  load(b);
  ASSERT_EQ(NOERROR, ProcessXMLStream(r, 0, 0, 0));
  const std::string html = out();
  EXPECT_NE(std::string::npos, html.find("One<i> (disabled)</i></button>")) << html;
  // A missing "</button>" fails here as well, since npos is larger than any position.
  EXPECT_LT(html.find("</button>"), html.find("after")) << html;
  EXPECT_FALSE(logged("not supported"));
}

}  // namespace

}  // namespace render_buttons_render_test
