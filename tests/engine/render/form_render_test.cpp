/*
 * Form content: text and keyword fields, embedded views and controls,
 * layout regions and layers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/render/render_fixture.h"
#include "engine/render/xmlforms.h"
#include "engine/render/xmlhotspot.h"
#include "engine/render/xmlparagraph.h"
#include "platform/standin/addin.h"
#include "platform/standin/nls.h"
#include "platform/standin/nsfitem.h"
#include "platform/standin/viewformat.h"

namespace render_form_render_test {

namespace {

using qxcdkit::HostImage;
using qxcdkit::Length;
using qxcdkit::Placeholder;
using qxcdkit::RecordBuilder;
using qxrender::RenderFixture;

// Fixture for the form renderers. It keeps the log lines of a test in log and silences stderr, and
// its helpers build a body, run one renderer on it and hand back the markup written. A test that
// calls a renderer directly has to load its body first and, when it renders more than once, clear
// the output in between.
class FormRenderTest : public RenderFixture {
 protected:
  // The base fixture comes up first. The capture callback holds this, so it must be taken away
  // again in TearDown before the object goes.
  void SetUp() override {
    RenderFixture::SetUp();
    qxp::setLogCapture([this](const std::string& line) { log.push_back(line); });
    qxp::setLogToStderr(false);
  }
  // Undoes SetUp in reverse: an empty callback ends the capture and stderr logging returns for the
  // tests that follow, then the base fixture goes down.
  void TearDown() override {
    qxp::setLogCapture({});
    qxp::setLogToStderr(true);
    RenderFixture::TearDown();
  }
  // Renders the keyword in record 0 and returns the whole output. With walker set the renderer
  // gets a null record pointer, otherwise it gets the record itself, and mode then picks the form
  // of the control. A failing status is reported through EXPECT_EQ, so the text still comes back
  // for the caller's own checks; ASSERT_EQ could not be used in a function that returns a value.
  std::string keyword(const RecordBuilder& b, bool walker, WORD mode = 0) {
    load(b);
    clearOut();
    EXPECT_EQ(NOERROR, ProcessXMLKeyword(r, walker ? nullptr : at(0), mode));
    return out();
  }
  /* A view of the fixture's database with the column titles. */
  void view(const char* name, const std::vector<std::string>& titles) {
    // The database handle is there only after a body has been loaded, so the first call loads a
    // throwaway one. That replaces the current body, so on a fresh fixture call view() before
    // loading the body under test.
    if (db == NULLHANDLE) load(RecordBuilder().text("x"));
    qxp::ViewDesign design;
    for (const std::string& t : titles) {
      qxp::ViewColumn c;
      c.itemName = "Item";
      c.title = t;
      // This is the width that EmbeddedViewIsFoundWithCommasAndShowsItsColumns sees as cells of
      // width 40; change both together.
      c.displayWidth = 10;
      design.columns.push_back(c);
    }
    // A failed assertion leaves this helper but not the test that called it; the test runs on
    // without the view.
    ASSERT_EQ(NOERROR, qxp::createViewWithDesign(db, name, nullptr, design, nullptr));
  }
  bool logged(const std::string& part) const {
    for (const std::string& line : log)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> log;
};

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

/* ---- keyword fields ---- */

TEST_F(FormRenderTest, KeywordInWalkerStyleGivesACheckBoxAndLabelPerChoice) {
  RecordBuilder b;
  // The flag string has one digit per choice, here Red off and Green on. In each choice the text
  // before the bar becomes the label and the text after it the value.
  b.keyword({"Red|r", "Green|g"}, "01");
  const std::string html = keyword(b, true);
  // The ">" directly after the value is part of the pattern, so it matches only when no checked
  // attribute was written for Red.
  const size_t first = html.find("<input disabled=\"disabled\" type=\"checkbox\" name=\"option1\" value=\"r\">");
  const size_t red = html.find("Red ");
  const size_t second =
      html.find("<input disabled=\"disabled\" type=\"checkbox\" name=\"option2\" value=\"g\" checked=\"checked\">");
  const size_t green = html.find("Green ");
  ASSERT_NE(std::string::npos, first) << html;
  // The four positions must rise: box, label, box, label. A renderer that wrote the boxes first
  // and the labels afterwards would pass the searches but fail here.
  EXPECT_LT(first, red) << html;
  EXPECT_LT(red, second) << html;
  EXPECT_LT(second, green) << html;
  // The write position has to stand exactly at the end of the text, because the next writer
  // continues from there.
  EXPECT_EQ(html.size(), (size_t)(r->write_position - r->buffer));
}

TEST_F(FormRenderTest, RadioKeywordNamesTheGroupByTheRecordsOrdinal) {
  RecordBuilder b;
  // The last argument, 0x1, turns the same two choices into radio buttons.
  b.keyword({"Red|r", "Green|g"}, "01", 0x1);
  const std::string html = keyword(b, true);
  // Browsers treat radio buttons of one name as a single exclusive group. Taking the record's
  // number into the name keeps two keyword fields of a document apart.
  const std::string group = "name=\"grp" + std::to_string(at(0)->record_number) + "\"";
  EXPECT_NE(std::string::npos, html.find("type=\"radio\" " + group + " value=\"r\">")) << html;
  // A radio button carries a bare checked, where the checkbox of the walker style has
  // checked="checked".
  EXPECT_NE(std::string::npos, html.find("type=\"radio\" " + group + " value=\"g\" checked>")) << html;
  EXPECT_NE(std::string::npos, html.find("Green ")) << html;
}

TEST_F(FormRenderTest, ControlModesChooseInputsAndLabels) {
  RecordBuilder b;
  // Green, the second of three, is the only selected choice, so each mode below shows what it does
  // with selected and unselected choices.
  b.keyword({"Red|r", "Green|g", "Blue|b"}, "010");
  std::string html = keyword(b, false, XML_KEYWORD_SELECTED_TEXT);
  // The selected choice becomes a text input without a label, followed by one blank. It is still
  // option2: the number is the choice's place in the record, not a count of the inputs written.
  EXPECT_EQ("<input disabled=\"disabled\" type=\"text\" name=\"option2\" value=\"g\"> ", html);

  html = keyword(b, false, XML_KEYWORD_SELECTED_BOXES);
  // One box for the selected choice, yet the labels of all three are written.
  EXPECT_EQ(1u, count(html, "<input")) << html;
  EXPECT_NE(std::string::npos, html.find("name=\"option2\" value=\"g\" checked=\"checked\">")) << html;
  for (const char* label : {"Red ", "Green ", "Blue "}) EXPECT_NE(std::string::npos, html.find(label)) << html;

  html = keyword(b, false, XML_KEYWORD_ALL_BOXES);
  EXPECT_EQ(3u, count(html, "<input")) << html;
  EXPECT_EQ(2u, count(html, "<br />")) << "a break after every label but the last: " << html;
}

TEST_F(FormRenderTest, ChoicesSplitIntoLabelAndValue) {
  // Each row gives a choice and the label and value it must split into. The label is compared with
  // its trailing blank, which the renderer adds.
  struct Case {
    const char* choice;
    const char* label;
    const char* value;
  } const cases[] = {
      {"A|a", "A|a ", "a"}, {"|x", "|x ", "|x"}, {"Blue | b", "Blue ", "b"}, {"  plain", "  plain ", "plain"},
      {"Tail|", "Tail ", "Tail|"},
  };
  // A bar at the first or second character leaves the label whole: "A|a" gives label "A|a" but
  // value "a". In "Blue | b" the blanks around the bar go from both sides. Leading blanks stay in
  // the label and leave the value, and with nothing behind the bar, as in "Tail|", the value is
  // the whole choice.
  for (const Case& c : cases) {
    RecordBuilder b;
    b.keyword({c.choice}, "0");
    const std::string html = keyword(b, true);
    EXPECT_NE(std::string::npos, html.find(std::string("value=\"") + c.value + "\">")) << c.choice << ": " << html;
    EXPECT_NE(std::string::npos, html.find(std::string(">") + c.label)) << c.choice << ": " << html;
  }
}

TEST_F(FormRenderTest, EmptyChoiceIsSkippedAndTheNextRendered) {
  RecordBuilder b;
  // The empty middle choice still uses up its number, so Three is option3 and not option2.
  // Renumbering would change the names of the inputs behind a gap.
  b.keyword({"One|1", "", "Three|3"}, "000");
  const std::string html = keyword(b, true);
  EXPECT_NE(std::string::npos, html.find("name=\"option1\" value=\"1\"")) << html;
  EXPECT_EQ(std::string::npos, html.find("name=\"option2\"")) << html;
  EXPECT_NE(std::string::npos, html.find("name=\"option3\" value=\"3\"")) << html;
}

TEST_F(FormRenderTest, ChoiceTextsAreEscaped) {
  RecordBuilder b;
  // Both halves hold markup characters. The value stands inside a quoted attribute, so its quote
  // must become &quot;; the label is element text, where the quotes around Chips may stay as they
  // are.
  b.keyword({"<b>Fish & \"Chips\"|a\"><script>"}, "1");
  const std::string html = keyword(b, true);
  EXPECT_NE(std::string::npos, html.find("value=\"a&quot;&gt;&lt;script&gt;\"")) << html;
  EXPECT_NE(std::string::npos, html.find("&lt;b&gt;Fish &amp; \"Chips\" ")) << html;
  EXPECT_EQ(std::string::npos, html.find("<script")) << html;
  EXPECT_EQ(std::string::npos, html.find("<b>")) << html;
}

TEST_F(FormRenderTest, KeywordRecordStopsAtItsLastWholeChoice) {
  // Three choices announced; the third's length runs past the record.
  std::string tail = std::string("000") + std::string(2, '\0');
  // Three length words, low byte first: 3, 3 and 200. The texts behind them are "a|1", "b|2" and
  // then just the three bytes "xyz", so the third choice claims 197 bytes more than the record
  // has.
  for (int n : {3, 3, 200}) tail += std::string{(char)n, 0};
  tail += "a|1b|2xyz";
  HostImage k(SIG_CDKEYWORD, CDKEYWORD_SIZE);
  k.u16(CDKEYWORD_COUNT, 3).append(tail);
  RecordBuilder b;
  b.record(k);
  const std::string html = keyword(b, true);
  // The two whole choices are rendered and the cut one is dropped completely, not shown in part.
  // The status is still NOERROR, which keyword() checks.
  EXPECT_EQ(2u, count(html, "<input")) << html;
  EXPECT_EQ(std::string::npos, html.find("xyz")) << html;

  // A count far beyond the record: no length word is read past it.
  HostImage big(SIG_CDKEYWORD, CDKEYWORD_SIZE);
  // 60000 choices are announced but the tail is a single byte, too short for even one length word,
  // so nothing is written and the call still succeeds.
  big.u16(CDKEYWORD_COUNT, 60000).append(std::string("1"));
  RecordBuilder b2;
  b2.record(big);
  EXPECT_EQ("", keyword(b2, true));
}

TEST_F(FormRenderTest, LabelColoursComeFromTheRecordsAfterTheKeyword) {
  RecordBuilder b;
  // The colour record stands behind the keyword record, so the renderer has to look ahead of the
  // record it is rendering to find the label's colour.
  b.keyword({"Red|r"}, "1", 0, qxcdkit::Font{1, 0, 0, 10}).color(10, 20, 30);
  const std::string html = keyword(b, true);
  EXPECT_NE(std::string::npos, html.find("rgb(10,20,30)")) << html;
}

/* ---- text fields ---- */

TEST_F(FormRenderTest, TextFieldIsAnEmptyInputWithItsHintAsPlaceholder) {
  RecordBuilder b;
  // The hint record directly follows the field and so belongs to it. Its quotes and angle brackets
  // must be escaped, since the placeholder is a quoted attribute; the value stays empty.
  b.field("Subject").fieldHint("Say \"what\" <now>").text("after");
  load(b);
  EXPECT_EQ(NOERROR, ProcessXMLField(r, 0));
  EXPECT_EQ("<input name=\"Subject\" placeholder=\"Say &quot;what&quot; &lt;now&gt;\" value=\"\">", out());
  EXPECT_EQ(r->buffer + out().size(), r->write_position) << "the next writer goes on after the input";

  RecordBuilder text;
  // Here a text run stands between the field and the hint, so the hint no longer counts and the
  // placeholder attribute is missing altogether, not just empty.
  text.field("Subject").text("first").fieldHint("later");
  load(text);
  clearOut();
  ProcessXMLField(r, 0);
  EXPECT_EQ("<input name=\"Subject\" value=\"\">", out());
}

TEST_F(FormRenderTest, FieldNameIsEscapedAndRichTextWritesNothing) {
  RecordBuilder b;
  // Field type 0x0501 gives an input as well. The name would close its attribute at the quote if
  // it were written as it stands.
  b.field("a\"><x", 0x0501);
  load(b);
  ProcessXMLField(r, 0);
  EXPECT_EQ("<input name=\"a&quot;&gt;&lt;x\" value=\"\">", out());

  RecordBuilder rich;
  // For type 1 the output stays empty and the attributes go to side_buffer1 instead: the name with
  // 7 rows and 50 columns.
  rich.field("Body", 1);
  load(rich);
  clearOut();
  ProcessXMLField(r, 0);
  EXPECT_EQ("", out());
  EXPECT_STREQ("name=\"Body\" rows=\"7\" cols=\"50\"", r->side_buffer1);

  RecordBuilder number;
  // Type 0x0300 writes nothing. The output needs no clearing first, because the rich field before
  // it left it empty.
  number.field("Count", 0x0300);
  load(number);
  ProcessXMLField(r, 0);
  EXPECT_EQ("", out());
}

/* UTF-8 text in the platform's set. */
std::string lmbcs(const std::string& utf8) {
  // Leaves three bytes for each byte of input and eight more. The lengths pass through WORD, so
  // the text must stay below about 21,800 bytes, far above what these tests use.
  std::vector<char> out(utf8.size() * 3 + 8);
  const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(), (WORD)utf8.size(), out.data(), (WORD)out.size());
  // The translated text is not taken as null-terminated; the returned length bounds it.
  return std::string(out.data(), n);
}

// True when text has nothing but printable ASCII, tab and line ends. The other control characters
// fail too, because the platform's set uses low bytes as prefixes of its character groups, and
// such a prefix would show that raw text got through.
bool asciiOnly(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80 || (c < 0x20 && c != '\n' && c != '\r' && c != '\t')) return false;
  return true;
}

TEST_F(FormRenderTest, FieldTextsBeyondAsciiAreWrittenAsBodyTextIs) {
  // Names, hints, labels and values in Latin, Cyrillic, Greek and CJK: each
  // character leaves as body text does (an entity or a reference), never as
  // the platform's bytes.
  struct Case {
    const char* utf8;
    const char* markup;
  };
  // Characters with a named HTML entity use it, such as &uuml; and &euro;; the others become
  // decimal references, so U+041E is &#1054; and U+4F1A is &#20250;. The first literal is split
  // before the "e", which the hex escape would otherwise take in as a further digit.
  const Case cases[] = {
      {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", "Gr&uuml;&szlig;e &euro;"},
      {"\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82", "&#1054;&#1090;&#1095;&#1105;&#1090;"},
      {"\xCE\xB1\xCE\xB2", "&alpha;&beta;"},
      {"\xE4\xBC\x9A\xE4\xB8\x80", "&#20250;&#19968;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    const std::string text = lmbcs(c.utf8);
    RecordBuilder field;
    // The name gets an extra quote that the hint does not have, so the expected text tells the two
    // attributes apart and checks escaping next to the translated characters.
    field.field(text + "\"").fieldHint(text);
    load(field);
    clearOut();
    ProcessXMLField(r, 0);
    EXPECT_EQ(std::string("<input name=\"") + c.markup + "&quot;\" placeholder=\"" + c.markup + "\" value=\"\">",
              out());

    RecordBuilder rich;
    // The same name as a rich-text field, to show that the attributes kept in side_buffer1 are
    // translated too and not just those written to the output.
    rich.field(text, 1);
    load(rich);
    clearOut();
    ProcessXMLField(r, 0);
    EXPECT_EQ(std::string("name=\"") + c.markup + "\" rows=\"7\" cols=\"50\"", r->side_buffer1);

    RecordBuilder choices;
    // The text serves as label and value at once, so both ways out of the keyword renderer are
    // covered by one choice.
    choices.keyword({text + "|" + text}, "1");
    const std::string html = keyword(choices, true);
    // Catches platform bytes anywhere in the output, also in places where the two searches below
    // do not look.
    EXPECT_TRUE(asciiOnly(html)) << html;
    EXPECT_NE(std::string::npos, html.find(std::string("value=\"") + c.markup + "\"")) << html;
    EXPECT_NE(std::string::npos, html.find(std::string(">") + c.markup + " ")) << html;
  }
}

TEST_F(FormRenderTest, FieldNameIsReadOnlyWithinTheRecord) {
  HostImage f(SIG_CDFIELD, CDFIELD_SIZE);
  // The name length claims 5000 bytes while four follow in the record. Reading must stop at the
  // record's end, which gives exactly "Name".
  f.u16(CDFIELD_DATATYPE, 0x0500).u16(CDFIELD_NAMELENGTH, 5000).append(std::string("Name"));
  RecordBuilder b;
  b.record(f);
  load(b);
  ProcessXMLField(r, 0);
  EXPECT_EQ("<input name=\"Name\" value=\"\">", out());
}

/* ---- embedded views ---- */

TEST_F(FormRenderTest, EmbeddedViewIsFoundWithCommasAndShowsItsColumns) {
  // The view is stored under a name with a comma and the hotspot below names it with a semicolon.
  // The middle column has no title, yet must keep its cell.
  view("Sales,Region", {"Name", "", "Date"});
  Placeholder size;
  size.flags = 0x1;
  // With flag 0x1 the width is a percentage, and 100 is written as 99%.
  size.width = 100;
  RecordBuilder b;
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 19, 0, "Sales;Region").embeddedView(0x100).placeholder(size);
  b.hotspotEnd(SIG_CDV4HOTSPOTEND);
  load(b);
  ASSERT_EQ(NOERROR, ProcessXMLEmbeddedView(r, 0));
  const std::string html = out();
  // Position 0 means that nothing comes before the division.
  EXPECT_EQ(0u, html.find("<div style=\"width:99%;\"><table style='border:none;padding:0;border-spacing:0;width:100%;"
                          "border-collapse:collapse;'><tr>")) << html;
  const std::string cell = "style='border-right:1px solid grey;border-bottom:2px solid grey;' bgcolor='#e0ffbf'>";
  EXPECT_NE(std::string::npos, html.find("<td width='10' " + cell + "&nbsp;</td>")) << html;
  // The cells are matched as one run up to the closing tags, so their order, the empty title and
  // the absence of further cells are checked together.
  EXPECT_NE(std::string::npos, html.find("<td width='40' " + cell + "Name</td><td width='40' " + cell +
                                         "</td><td width='40' " + cell + "Date</td></tr></table></div>"))
      << html;
  EXPECT_EQ(r->buffer + html.size(), r->write_position);
}

TEST_F(FormRenderTest, SemicolonsAreReplacedOneAfterAnother) {
  load(RecordBuilder().text("x"));
  view("One,Two;Three", {"First"});
  view("Four,Five,Six", {"Second"});
  DWORD font = 0;
  // "One;Two;Three" has to find "One,Two;Three", with one semicolon replaced, and the next lookup
  // needs both replaced. Replacing them all at once would miss the first view, and replacing just
  // one the second.
  reportcolumn_info* columns = GetColumnDataFromView(session.get(), db, "One;Two;Three", &font);
  ASSERT_NE(nullptr, columns);
  EXPECT_STREQ("First", columns->title);
  // The caller owns the returned columns and gives them back before the pointer is used again.
  CleanupReportColumns(columns);
  columns = GetColumnDataFromView(session.get(), db, "Four;Five;Six", &font);
  ASSERT_NE(nullptr, columns);
  EXPECT_STREQ("Second", columns->title);
  CleanupReportColumns(columns);
  EXPECT_EQ(nullptr, GetColumnDataFromView(session.get(), db, "Seven;Eight", &font));
  // The message quotes the name as it was asked for, with its semicolon, not the last spelling
  // that was tried.
  EXPECT_NE(nullptr, strstr(session->message1, "Unable to find specified view 'Seven;Eight' in database."));
}

TEST_F(FormRenderTest, ColumnTitlesAreCutAndEscapedAndTheFirstCanBeSkipped) {
  view("Long", {std::string(70, 'T'), "<b>&"});
  RecordBuilder b;
  // The second argument of embeddedView, 1, leaves out the first column of the view when it is
  // rendered.
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 19, 0, "Long").embeddedView(0, 1).hotspotEnd(SIG_CDV4HOTSPOTEND);
  load(b);
  DWORD font = 0;
  reportcolumn_info* columns = GetColumnDataFromView(session.get(), db, "Long", &font);
  ASSERT_NE(nullptr, columns);
  // A title of 70 characters is cut to 63. The lookup itself still returns this first column;
  // skipping it is left to ProcessXMLEmbeddedView.
  EXPECT_EQ(std::string(63, 'T'), columns->title);
  CleanupReportColumns(columns);
  ASSERT_EQ(NOERROR, ProcessXMLEmbeddedView(r, 0));
  const std::string html = out();
  EXPECT_EQ(std::string::npos, html.find("TTT")) << "the first column is left out: " << html;
  EXPECT_NE(std::string::npos, html.find(">&lt;b&gt;&amp;</td>")) << html;
  // One cell remains of two columns, and there is no narrow cell in front of it.
  EXPECT_EQ(1u, count(html, "<td")) << html;
}

TEST_F(FormRenderTest, MissingOrEmptyViewsWriteNothing) {
  view("Empty", {});
  RecordBuilder b;
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 19, 0, "Empty").embeddedView().hotspotEnd(SIG_CDV4HOTSPOTEND);
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 19, 0, "Nowhere").embeddedView().hotspotEnd(SIG_CDV4HOTSPOTEND);
  load(b);
  EXPECT_EQ(ERR_NOT_FOUND, ProcessXMLEmbeddedView(r, 0));
  // Each hotspot above makes three records, begin, view and end, so the second one starts at index
  // 3. A view without columns and a view that does not exist give the same status.
  r->current_record = at(3);
  EXPECT_EQ(ERR_NOT_FOUND, ProcessXMLEmbeddedView(r, 0));
  EXPECT_EQ("", out());

  // A view hotspot without its embedded-view record.
  view("Plain", {"A"});
  RecordBuilder none;
  // The view exists, but the hotspot holds text in place of the embedded-view record. That is no
  // error; there is simply nothing to write.
  none.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 19, 0, "Plain").text("x").hotspotEnd(SIG_CDV4HOTSPOTEND);
  load(none);
  EXPECT_EQ(NOERROR, ProcessXMLEmbeddedView(r, 0));
  EXPECT_EQ("", out());
}

TEST_F(FormRenderTest, AViewFormatRunningPastItsValueIsIncompatible) {
  load(RecordBuilder().text("x"));
  qxp::ViewDesign design;
  qxp::ViewColumn c;
  c.title = "Title";
  design.columns.push_back(c);
  NOTEID id = 0;
  ASSERT_EQ(NOERROR, qxp::createViewWithDesign(db, "Damaged", nullptr, design, &id));
  std::string value;
  ASSERT_EQ(NOERROR, qxp::buildViewFormat(design, &value));
  // The title length of the first column claims far more than the value holds.
  value[ODS_VIEW_TABLE_FORMAT_SIZE + 6] = (char)0xF0;
  // With the byte before it, this sets a length of 0x7FF0, or 32752, low byte first, in the column
  // that follows the table format.
  value[ODS_VIEW_TABLE_FORMAT_SIZE + 7] = (char)0x7F;
  NOTEHANDLE viewNote = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &viewNote));
  // The good item has to go first, because appending would put a second item of the same name
  // beside it. The note must then be updated, since the lookup reads the view from the database
  // and not through this handle.
  NSFItemDelete(viewNote, VIEW_FORMAT_ITEM, (WORD)strlen(VIEW_FORMAT_ITEM));
  ASSERT_EQ(NOERROR, NSFItemAppend(viewNote, 0, VIEW_FORMAT_ITEM, (WORD)strlen(VIEW_FORMAT_ITEM), TYPE_VIEW_FORMAT,
                                   value.data(), (DWORD)value.size()));
  ASSERT_EQ(NOERROR, NSFNoteUpdate(viewNote, 0));
  NSFNoteClose(viewNote);
  DWORD font = 0;
  EXPECT_EQ(nullptr, GetColumnDataFromView(session.get(), db, "Damaged", &font));
  EXPECT_NE(nullptr, strstr(session->message1, "View format incompatible.")) << session->message1;

  // Cut short: the second table format is missing.
  ASSERT_EQ(NOERROR, qxp::buildViewFormat(design, &value));
  value.resize(value.size() - 4);
  ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &viewNote));
  NSFItemDelete(viewNote, VIEW_FORMAT_ITEM, (WORD)strlen(VIEW_FORMAT_ITEM));
  ASSERT_EQ(NOERROR, NSFItemAppend(viewNote, 0, VIEW_FORMAT_ITEM, (WORD)strlen(VIEW_FORMAT_ITEM), TYPE_VIEW_FORMAT,
                                   value.data(), (DWORD)value.size()));
  ASSERT_EQ(NOERROR, NSFNoteUpdate(viewNote, 0));
  NSFNoteClose(viewNote);
  EXPECT_EQ(nullptr, GetColumnDataFromView(session.get(), db, "Damaged", &font));
}

/* ---- embedded controls ---- */

TEST_F(FormRenderTest, SizeRecordWidths) {
  struct Case {
    DWORD flags;
    WORD width;
    const char* style;
  } const cases[] = {
      {0x1, 100, " style=\"width:99%;\""}, {0x1, 40, " style=\"width:40%;\""}, {0x0, 2880, " style=\"width:2.00in;\""},
      {0x1, 150, " style=\"\""},           {0x0, 100, " style=\"\""},
      {0x4008, 0, " style=\"overflow-y:scroll;\""},
  };
  // Flag 0x1 reads the width as a percentage: 40 stays 40%, 100 becomes 99% and 150 gives none.
  // Without it the width counts 1440 to the inch, so 2880 is 2.00in, while 100 is too small to be
  // written. Flags 0x4008 add the scroll bar even with no width.
  for (const Case& c : cases) {
    Placeholder p;
    p.flags = c.flags;
    p.width = c.width;
    RecordBuilder b;
    b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 28, 0).placeholder(p).embeddedControl(0).hotspotEnd(SIG_CDV4HOTSPOTEND);
    load(b);
    clearOut();
    ASSERT_EQ(NOERROR, ProcessXMLEmbeddedCtl(r, 0));
    EXPECT_EQ(std::string("<input type=\"text\" disabled=\"disabled\"") + c.style + " />", out()) << c.width;
  }
  Placeholder coloured;
  coloured.flags = 0x4000;
  // 1440 units make the 1.00in height expected below. No width is set, so none may appear between
  // the colours and the height.
  coloured.height = 1440;
  coloured.text = {true, 1, 2, 3};
  coloured.background = {true, 4, 5, 6};
  RecordBuilder b;
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 28, 0).placeholder(coloured).embeddedControl(3).hotspotEnd(SIG_CDV4HOTSPOTEND);
  load(b);
  clearOut();
  ProcessXMLEmbeddedCtl(r, 0);
  EXPECT_NE(std::string::npos,
            out().find("style=\"color:rgb(1,2,3);background-color:rgb(4,5,6);height:1.00in;\"")) << out();
}

TEST_F(FormRenderTest, EditControlIsATextAreaOrAnInput) {
  RecordBuilder b;
  // The second argument, 0x1, asks for the text area. Both text runs join into one content without
  // a separator, and "<" is escaped there too.
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 28, 0).text("one").text("t<wo").embeddedControl(0, 0x1);
  b.hotspotEnd(SIG_CDV4HOTSPOTEND);
  load(b);
  ASSERT_EQ(NOERROR, ProcessXMLEmbeddedCtl(r, 0));
  EXPECT_EQ("<textarea readonly=\"readonly\" rows=\"1\" cols=\"60\">onet&lt;wo</textarea>", out());

  RecordBuilder single;
  single.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 28, 0).text("one").text("two").embeddedControl(0);
  single.hotspotEnd(SIG_CDV4HOTSPOTEND);
  load(single);
  clearOut();
  ASSERT_EQ(NOERROR, ProcessXMLEmbeddedCtl(r, 0));
  EXPECT_EQ("<input type=\"text\" disabled=\"disabled\" value=\"one\" value=\"two\" />", out());
}

TEST_F(FormRenderTest, ChoiceControlsNeedTheirKeywordRecord) {
  RecordBuilder b;
  // Control type 2 needs a keyword record inside the hotspot. Without one the call fails before
  // any markup is written, so no half element is left behind.
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 28, 0).embeddedControl(2).hotspotEnd(SIG_CDV4HOTSPOTEND);
  load(b);
  EXPECT_EQ(ERR_GENERAL, ProcessXMLEmbeddedCtl(r, 0));
  EXPECT_EQ("", out());

  RecordBuilder list;
  // With its keyword record, type 1 writes the selected choice as a text input, in the same form
  // as XML_KEYWORD_SELECTED_TEXT.
  list.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 28, 0).keyword({"Red|r", "Green|g"}, "10").embeddedControl(1);
  list.hotspotEnd(SIG_CDV4HOTSPOTEND);
  load(list);
  ASSERT_EQ(NOERROR, ProcessXMLEmbeddedCtl(r, 0));
  EXPECT_EQ("<input disabled=\"disabled\" type=\"text\" name=\"option1\" value=\"r\"> ", out());

  RecordBuilder other;
  // Having a keyword record is not enough: type 3 is refused here in spite of it, and so is type 7
  // below. The single check at the end covers the output of both.
  other.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 28, 0).keyword({"a"}, "1").embeddedControl(3);
  other.hotspotEnd(SIG_CDV4HOTSPOTEND);
  load(other);
  clearOut();
  EXPECT_EQ(ERR_GENERAL, ProcessXMLEmbeddedCtl(r, 0));
  RecordBuilder later;
  later.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 28, 0).embeddedControl(7).hotspotEnd(SIG_CDV4HOTSPOTEND);
  load(later);
  EXPECT_EQ(ERR_GENERAL, ProcessXMLEmbeddedCtl(r, 0));
  EXPECT_EQ("", out());
}

/* ---- layout regions ---- */

TEST_F(FormRenderTest, LayoutRegionPlacesItsBoxesInPixels) {
  qxcdkit::LayoutBox box;
  // Positions count from a margin of 1440 units and 15 units make a pixel. This left edge gives
  // (2880 - 1440) / 15 = 96px, and the region's 2160 gives 48px. Top and sizes have no margin
  // taken off: 300 is 20px and 1500 is 100px.
  box.left = 2880;
  box.top = 300;
  box.width = 1500;
  box.height = 450;
  box.flags = 0x20000001;
  box.background = {true, 9, 8, 7};
  RecordBuilder b;
  // The second run differs from the first in its font, and it must stay out of the box.
  b.layout(2160, 4320, 2880).layoutText(box).text("Shown").text("Not shown", qxcdkit::Font{4, 1, 2, 14});
  b.layoutEnd().text("after");
  load(b);
  ASSERT_EQ(NOERROR, ProcessXMLLayout(r, 1));
  const std::string html = out();
  EXPECT_EQ(0u, html.find("<div class=\"RTLayout\" style=\"position:relative;top:0px;left:48px;z-index:1; "
                          "width:288px;height:192px; \">"))
      << html;
  EXPECT_NE(std::string::npos, html.find("<div class=\"RTLayoutTxt\" style=\"position:absolute;top:20px;left:96px;"
                                         "z-index:2; width:100px;height:30px; "))
      << html;
  EXPECT_NE(std::string::npos, html.find("background-color:rgb(9,8,7); text-align:center; border:1px solid black;\">"))
      << html;
  EXPECT_NE(std::string::npos, html.find("Shown")) << html;
  EXPECT_EQ(std::string::npos, html.find("Not shown")) << html;
  // One closing tag for the box and one for the region.
  EXPECT_EQ(2u, count(html, "</div>")) << html;
  // Records 0 to 4 are the region, its box, two texts and the end, so index 5 is the text behind
  // it.
  EXPECT_EQ(at(5), r->current_record) << "the walk goes on after the region's end";
}

TEST_F(FormRenderTest, LayoutRegionNearTheMarginAndBraces) {
  RecordBuilder b;
  qxcdkit::LayoutBox field;
  // Both this edge and the region's 720 lie left of the 1440 margin. They become 0px rather than a
  // negative offset.
  field.left = 100;
  b.layout(720, 1500, 1500).layoutField(field).layoutEnd();
  load(b);
  // When set, these strings enclose the content of each style attribute, in the region as well as
  // in the field box.
  r->brace_open = "{";
  r->brace_close = "}";
  ProcessXMLLayout(r, 1);
  const std::string html = out();
  EXPECT_NE(std::string::npos, html.find("style=\"{position:relative;top:0px;left:0px;z-index:1; width:100px;"
                                         "height:100px; }\">"))
      << html;
  EXPECT_NE(std::string::npos, html.find("<div class=\"RTLayoutFld\" style=\"{position:absolute;top:0px;left:0px;"))
      << html;
  EXPECT_EQ(2u, count(html, "}\">")) << html;
  // The region's end is the last record of the body, so there is none left to go on with.
  EXPECT_EQ(nullptr, r->current_record);
}

TEST_F(FormRenderTest, HiddenLayoutBoxWritesNothing) {
  RecordBuilder b;
  b.layout(1440, 1500, 1500).layoutText({}).pabReference(7).text("Secret").layoutEnd();
  load(b);
  // Paragraph 7 must be marked hidden before the layout is rendered. The box's content refers to
  // it, so the whole box goes, its division included, and just the region's closing tag remains.
  AddPABIDHidden(r, 7);
  ProcessXMLLayout(r, 1);
  const std::string html = out();
  EXPECT_EQ(std::string::npos, html.find("RTLayoutTxt")) << html;
  EXPECT_EQ(std::string::npos, html.find("Secret")) << html;
  EXPECT_EQ(1u, count(html, "</div>")) << html;
}

/* ---- layers ---- */

TEST_F(FormRenderTest, LayerIsAPositionedDivisionAroundItsContent) {
  RecordBuilder b;
  // The second member of a Length is its unit: with 1 the value 1440 becomes 1.000000in, with 2
  // the value 10 becomes 10px. The 3 is the z-index.
  b.begin(SIG_CDLAYER).layer().positioning(1, 3, Length{1440, 1}, Length{10, 2});
  b.boxSize(Length{200, 2}, Length{100, 2}).paragraph().pabReference(1).text("Inside").end(SIG_CDLAYER).text("Out");
  load(b);
  ProcessXMLLayer(r, 0, 1);
  const std::string html = out();
  EXPECT_EQ(0u, html.find("<div style=\"position: absolute; top: 1.000000in; left: 10px; z-index: 3; width: 200px; "
                          "height: 100px; \">"))
      << html;
  const size_t inside = html.find("Inside");
  EXPECT_NE(std::string::npos, inside) << html;
  // "</div>" has six characters, so the last one must end the output. The text behind the layer's
  // end is left to the caller's walk.
  EXPECT_EQ(html.size() - 6, html.rfind("</div>")) << html;
  EXPECT_EQ(std::string::npos, html.find("Out")) << html;
}

TEST_F(FormRenderTest, LayerOfReferencesAndColoursOnlyRunsNoWalk) {
  RecordBuilder b;
  // The background colour goes into the division's style. The later colour has no text to apply to
  // and leaves no trace.
  b.begin(SIG_CDLAYER).layer().color(1, 2, 3, SIG_CDBACKGROUNDCOLOR).paragraph().pabReference(1).color(4, 5, 6);
  b.end(SIG_CDLAYER).text("After");
  load(b);
  ProcessXMLLayer(r, 0, 1);
  EXPECT_EQ("<div style=\"background-color: rgb(1,2,3); \"></div>", out());
  // The layer takes records 0 to 6, so rendering goes on at the text "After".
  EXPECT_EQ(at(7), r->current_record);

  RecordBuilder open;
  // This layer has no end record. Its division is closed all the same, and no current record
  // remains because the body is used up.
  open.begin(SIG_CDLAYER).layer().paragraph().pabReference(1);
  load(open);
  clearOut();
  ProcessXMLLayer(r, 0, 1);
  EXPECT_EQ("<div style=\"\"></div>", out());
  EXPECT_EQ(nullptr, r->current_record);
}

}  // namespace

}  // namespace render_form_render_test
