/*
 * Tests of the element attributes of a CDIDNAME record and of the list
 * rules: the indentation of list items, the run's list-definition table,
 * the list stack and the spacing of list paragraphs.
 */
#include <string>
#include <vector>

#include "engine/render/xmlparagraph.h"
#include "platform/standin/bytes.h"
#include "render_fixture.h"

namespace render_element_attributes_test {

namespace {

using qxcdkit::HostImage;
using qxcdkit::Pab;
using qxcdkit::RecordBuilder;
using qxrender::RenderFixture;

// Either of these two bits in a definition's flags makes its paragraph a list item for the rules
// tested here; a definition without them is refused with ERR_NOT_FOUND.
constexpr WORD kBulleted = 0x0400;
constexpr WORD kNumbered = 0x1000;

// Because the helper writes the attributes of record 0, a test has to put its CDIDNAME record
// first in the body.
class ElementAttributesTest : public RenderFixture {
 protected:
  /* Writes the attributes of the body's first record. */
  STATUS attributes(const RecordBuilder& body, char* replacement = nullptr, char* styleBuffer = nullptr,
                    size_t styleRoom = 0) {
    // The body is loaded afresh on each call, so one test can run several bodies. Flags set on r
    // are not reset here and carry over to the next call.
    load(body);
    clearOut();
    return CalculateXMLIDName(at(0), r, replacement, styleBuffer, styleRoom);
  }
};

/* ---- CDIDNAME ---- */

TEST_F(ElementAttributesTest, AllSixTextsComeInTheirOrder) {
  RecordBuilder b;
  // The arguments are id, class, style, title, other attributes and name, which is not the order
  // of the output: the name comes last here but is written second, right after the id.
  b.idName("intro", "lead", "color: red", "Hello", "data-x=1", "top");
  ASSERT_EQ(NOERROR, attributes(b));
  EXPECT_EQ(" id=\"intro\" name=\"top\" class=\"lead\" style=\"color: red\" title=\"Hello\" data-x=1", out());
  // The caller goes on writing at write_position, so it has to stand exactly at the end of the
  // attributes; a position left behind would let the next text overwrite them.
  EXPECT_EQ(r->buffer + out().size(), r->write_position) << "the write position moves past what was written";
}

TEST_F(ElementAttributesTest, AttributeValuesAreEscaped) {
  RecordBuilder b;
  // The title holds both quotes and angle brackets. An unescaped quote would end the attribute
  // early, so the output has to carry the entities instead.
  b.idName("", "", "", "a \"b\" <c>");
  ASSERT_EQ(NOERROR, attributes(b));
  EXPECT_EQ(" title=\"a &quot;b&quot; &lt;c&gt;\"", out());
}

struct OtherCase {
  const char* name;
  const char* other;
  bool autoQuote;
  const char* expected;
};

TEST_F(ElementAttributesTest, OtherAttributesLosePseudoAttributesOrAreQuoted) {
  // The expected texts include the blank that parts the attributes from what stands before them. A
  // text that starts with a blank gets no second one, and a text from which everything is removed
  // still leaves that one blank.
  const std::vector<OtherCase> cases = {
      {"pseudo-attribute removed, value as in the record", "TarvoTHEAD=1 border=2", false, " border=2"},
      {"auto-quoted, the pseudo-attribute kept", "TarvoTHEAD=1 border=2", true, " TarvoTHEAD=\"1\" border=\"2\""},
      {"'<' unchanged without quoting", "alt=a<b", false, " alt=a<b"},
      {"'<' escaped when quoting", "alt=a<b", true, " alt=\"a&lt;b\""},
      {"quoted values stay as they are", "alt='x y' width=\"5\"", true, " alt='x y' width=\"5\""},
      {"a quote inside an open value", "alt=it's", true, " alt=\"it&quot;s\""},
      {"an '=' inside an open value belongs to it", "href=http://x/?a=b target=_top", true,
       " href=\"http://x/?a=b\" target=\"_top\""},
      {"every pseudo-attribute removed", "Caption=c TarvoDataTable=1 TarvoTH=1 TarvoTBODY=1 TarvoTFOOT=1 src=x.gif",
       false, " "},
      {"a leading blank is not doubled", " border=2", false, " border=2"},
  };
  for (const OtherCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The quoting bit 0x2 is set or cleared explicitly for each case, because r outlives the loop
    // and one case's setting would otherwise decide the next one's result.
    r->flags_c = c.autoQuote ? (r->flags_c | 0x2) : (r->flags_c & ~(DWORD)0x2);
    RecordBuilder b;
    b.idName("", "", "", "", c.other);
    ASSERT_EQ(NOERROR, attributes(b));
    EXPECT_EQ(c.expected, out());
  }
}

TEST_F(ElementAttributesTest, AReplacementTextStandsForTheRecordsOtherAttributes) {
  RecordBuilder b;
  b.idName("t1", "", "", "", "border=1");
  // The replacement passes through the same removal as a record's own text: TarvoTH goes and
  // cellpadding stays. The record's border=1 is not written, while its id still is.
  char replacement[] = "TarvoTH=1 cellpadding=3";
  ASSERT_EQ(NOERROR, attributes(b, replacement));
  EXPECT_EQ(" id=\"t1\" cellpadding=3", out());
  char emptied[] = "TarvoDataTable=1";
  ASSERT_EQ(NOERROR, attributes(b, emptied));
  EXPECT_EQ(" id=\"t1\" ", out()) << "an emptied text writes one blank";
}

TEST_F(ElementAttributesTest, AStyleBufferTakesTheStyleInsteadOfAnAttribute) {
  RecordBuilder b;
  b.idName("x", "", "font-weight: bold; ");
  // The buffer already holds a declaration, which shows that the record's style is appended after
  // it. The output then gets the id alone, with no style attribute.
  strcpy(r->side_buffer2, "color: blue; ");
  ASSERT_EQ(NOERROR, attributes(b, nullptr, r->side_buffer2, sizeof r->side_buffer2));
  EXPECT_EQ(" id=\"x\"", out());
  EXPECT_STREQ("color: blue; font-weight: bold; ", r->side_buffer2);
}

TEST_F(ElementAttributesTest, ALongStyleNeverRunsPastTheStyleBuffer) {
  // The style is far longer than the buffer and ends in two characters that grow when escaped, so
  // both the plain copy and the escaping have to respect the bound.
  std::string style(20000, 'a');
  style.append("<>");
  RecordBuilder b;
  b.idName("", "", style);
  // cursor2 and the second side buffer serve as witnesses: they must be unchanged afterwards,
  // which shows that the style meant for side_buffer1 did not go there.
  char* const cursorBefore = r->cursor2 = r->side_buffer2;
  char* const writeBefore = r->write_position;
  strcpy(r->side_buffer1, "color: blue; ");
  attributes(b, nullptr, r->side_buffer1, sizeof r->side_buffer1);
  // The buffer is filled up to its last byte, which holds the terminator. strnlen stops at the
  // buffer's size, so a missing terminator gives a different count instead of a read beyond the
  // end.
  EXPECT_EQ(XML_SIDE_BUFFER_SIZE - 1, strnlen(r->side_buffer1, sizeof r->side_buffer1));
  EXPECT_EQ(cursorBefore, r->cursor2);
  EXPECT_EQ(0, r->side_buffer2[0]);
  EXPECT_EQ(writeBefore, r->write_position);
  // A small buffer of the caller's own is bounded the same way.
  char small[16] = "";
  char guard[8] = "guard";
  // The room passed is 12 although the array has 16 bytes, so the call has to go by the argument:
  // 11 characters and the terminator.
  attributes(b, nullptr, small, 12);
  EXPECT_EQ(11u, strlen(small));
  EXPECT_STREQ("guard", guard);
}

TEST_F(ElementAttributesTest, ARecordWhoseTextsRunPastItsEndHasNoAttributes) {
  HostImage damaged(SIG_CDIDNAME, CDIDNAME_SIZE);
  // The id's three bytes are present, but the other text claims 4000 bytes that the record does
  // not have. One length that runs past the end is enough to drop all the attributes, even the id
  // that would fit.
  damaged.u16(CDIDNAME_IDLENGTH, 3).u16(CDIDNAME_OTHERLENGTH, 4000).append("abc");
  RecordBuilder b;
  b.record(damaged);
  qxtest::LogCapture log;
  EXPECT_EQ(NOERROR, attributes(b));
  EXPECT_EQ("", out());
  EXPECT_TRUE(log.contains("damaged"));
  const char* text = nullptr;
  // Starting from 7 shows that a failed lookup sets the length to 0 itself and does not leave the
  // caller with an old value.
  WORD length = 7;
  EXPECT_EQ(0, GetXMLIDNameText(at(0), XMLIDNAME_ID, &text, &length));
  EXPECT_EQ(nullptr, text);
  EXPECT_EQ(0, length);
}

TEST_F(ElementAttributesTest, TheTextsOfARecordByName) {
  RecordBuilder b;
  b.idName("i", "cls", "", "", "", "nm");
  load(b);
  const char* text = nullptr;
  WORD length = 0;
  ASSERT_EQ(1, GetXMLIDNameText(at(0), XMLIDNAME_CLASS, &text, &length));
  // The text is compared by the returned length, since a lookup hands back a pointer and a count.
  EXPECT_EQ("cls", std::string(text, length));
  ASSERT_EQ(1, GetXMLIDNameText(at(0), XMLIDNAME_NAME, &text, &length));
  EXPECT_EQ("nm", std::string(text, length));
  EXPECT_EQ(0, GetXMLIDNameText(nullptr, XMLIDNAME_ID, &text, &length));
}

/* ---- list items ---- */

class ListRulesTest : public RenderFixture {
 protected:
  /* Runs the nesting rule for the reference at record n, with text already
   * at the write position (not moved past). */
  STATUS nesting(int n, const char* classText = nullptr, const char* pending = "") {
    clearOut();
    // The pending text stands at the write position as an open tag would, so the rule can read it
    // and write over it. Resetting the position makes each call start from the same state.
    strcpy(r->buffer, pending);
    r->write_position = r->buffer;
    return HandleSpecialListNesting(r, at(n), classText);
  }
};

TEST_F(ListRulesTest, ATopLevelItemIsIndentedByItsOffsetLessAnInch) {
  RecordBuilder b;
  // With one piece the definition carries an offset form of 2160 twips, and bit 0x0004 marks it as
  // valid. At 1440 twips to the inch, 2160 less 1440 leaves 720, which is 0.50in.
  b.pabDefinition(Pab{.id = 1, .flags = kBulleted, .flags2 = 0x0004, .pieces = 1, .margins = {2160}});
  b.pabReference(1).text("item");
  load(b);
  ASSERT_EQ(NOERROR, nesting(1));
  EXPECT_EQ(" style=\"padding-left: 0.00in; margin-left: 0.50in; \"", out());
  // Inside a table the whole offset counts.
  r->table_depth = 1;
  // At a table depth of 1 no inch is taken off: 2160 / 1440 gives 1.50in.
  ASSERT_EQ(NOERROR, nesting(1));
  EXPECT_EQ(" style=\"padding-left: 0.00in; margin-left: 1.50in; \"", out());
}

TEST_F(ListRulesTest, ANestedItemIsIndentedFromTheItemAboveIt) {
  RecordBuilder b;
  b.pabDefinition(Pab{.id = 1, .leftMargin = 720, .flags = kNumbered});
  b.pabDefinition(Pab{.id = 2, .leftMargin = 1440, .flags = kNumbered});
  b.pabReference(1).text("first").paragraph();  // 2-4
  b.pabReference(2).text("second").paragraph(); // 5-7
  b.pabReference(2).text("third");              // 8
  load(b);
  // Record 5 has a margin of 1440 and the item above it 720; the difference of 720 twips is
  // written as 0.50in.
  ASSERT_EQ(NOERROR, nesting(5));
  EXPECT_EQ(" style=\"padding-left: 0.00in; margin-left: 0.50in; \"", out());
  // Record 5 has the same margin as record 8, so the search goes on back to record 2 and again
  // measures 1440 against 720.
  ASSERT_EQ(NOERROR, nesting(8)) << "an item at the same margin is passed over";
  EXPECT_EQ(" style=\"padding-left: 0.00in; margin-left: 0.50in; \"", out());
  // The top item has no offset form: its own margin (720) is below 1800.
  ASSERT_EQ(NOERROR, nesting(2));
  // Taking an inch off 720 would give a negative margin, so the usual top-level sum does not apply
  // and 0.25in comes out.
  EXPECT_EQ(" style=\"padding-left: 0.00in; margin-left: 0.25in; \"", out());
}

TEST_F(ListRulesTest, AnEarlierParagraphThatIsNoListItemEndsTheNesting) {
  RecordBuilder b;
  b.pabDefinition(Pab{.id = 1, .leftMargin = 720, .flags = kNumbered});
  b.pabReference(1).text("first").paragraph();  // 1-3
  b.pabReference(9).text("loose").paragraph();  // 4-6: no definition
  b.pabDefinition(Pab{.id = 2, .leftMargin = 2880, .flags = kNumbered});
  b.pabReference(2).text("second").paragraph(); // 8-10
  b.pabDefinition(Pab{.id = 1, .leftMargin = 4320});
  b.pabReference(2).text("third").paragraph();  // 12-14
  b.pabReference(1).text("plain");              // 15
  b.pabDefinition(Pab{.id = 3, .leftMargin = 5760, .flags = kNumbered});
  b.pabReference(3).text("fourth");             // 18
  load(b);
  // The loose paragraph at 4 hides the item at 1 from the search. Without that stop the result
  // would be 2880 less 720, or 1.50in; as a top-level item it is 2880 less 1440, or 1.00in.
  ASSERT_EQ(NOERROR, nesting(8));
  EXPECT_EQ(" style=\"padding-left: 0.00in; margin-left: 1.00in; \"", out()) << "top level, own margin 2880";
  ASSERT_EQ(NOERROR, nesting(12)) << "passes the item at its own margin, then stops at the loose paragraph";
  EXPECT_EQ(" style=\"padding-left: 0.00in; margin-left: 1.00in; \"", out());
  // Id 1 is numbered in record 0 but plain in record 11, and the reference at 15 has to be judged
  // by the later one. It ends the nesting, so 5760 less 1440 gives 3.00in; measured against the
  // item at 12 it would be 2.00in.
  ASSERT_EQ(NOERROR, nesting(18)) << "reference 15 names the plain definition 1 redefined after the list";
  EXPECT_EQ(" style=\"padding-left: 0.00in; margin-left: 3.00in; \"", out());
}

TEST_F(ListRulesTest, AShortDefinitionWithTheOffsetBitUsesItsLeftMargin) {
  // The bit says an offset form is valid, but a 72-byte record has none.
  RecordBuilder b;
  b.pabDefinition(Pab{.id = 1, .leftMargin = 2160, .flags = kBulleted, .flags2 = 0x0004});
  b.pabReference(1).text("item");
  load(b);
  // This makes sure the builder wrote the short form; with a longer record the test would pass
  // through the offset form and prove nothing about the left margin.
  ASSERT_EQ(CDPABDEFINITION_SIZE, at(0)->length);
  ASSERT_EQ(NOERROR, nesting(1));
  EXPECT_EQ(" style=\"padding-left: 0.00in; margin-left: 0.50in; \"", out());
}

TEST_F(ListRulesTest, TheBulletShapeJoinsAnOpenListTagAndClassTextsAreNotRepeated) {
  RecordBuilder b;
  b.pabDefinition(Pab{.id = 1, .flags = kBulleted, .flags2 = 0x2000, .pieces = 1, .margins = {2160}});
  b.pabDefinition(Pab{.id = 2, .flags = kBulleted, .flags2 = 0x0002, .pieces = 1, .margins = {2160}});
  b.pabReference(1).text("circle").paragraph().pabReference(2).text("disc");
  load(b);
  // The open tag is matched although it is in upper case, and it is rewritten with the type placed
  // before the style. The declarations continue inside the open quote, which is left for the
  // caller to close.
  ASSERT_EQ(NOERROR, nesting(2, nullptr, "<UL style=\""));
  EXPECT_EQ("<ul type=\"circle\" style=\"padding-left: 0.00in; margin-left: 0.50in; ", out());
  // The class text sets padding-left already, so margin-left alone is written. The shape is still
  // added to the tag.
  ASSERT_EQ(NOERROR, nesting(5, "padding-left: 0.25in; ", "<ul style=\""));
  EXPECT_EQ("<ul type=\"disc\" style=\"margin-left: 0.50in; ", out());
  ASSERT_EQ(NOERROR, nesting(5, "padding-left: 1px; margin-left: 2px; ", "<ul style=\""));
  EXPECT_EQ("<ul style=\"", out()) << "nothing is written when the class sets both";
}

TEST_F(ListRulesTest, AParagraphThatIsNoListItemIsLeftToItsCaller) {
  RecordBuilder b;
  b.pabDefinition(Pab{.id = 1}).pabReference(1).text("plain").paragraph().pabReference(9).text("orphan");
  load(b);
  EXPECT_EQ(ERR_NOT_FOUND, nesting(1));
  // ERR_NOT_FOUND also covers a reference whose id has no definition in the chain, and below it a
  // null reference. In each case the output stays empty.
  EXPECT_EQ(ERR_NOT_FOUND, nesting(4)) << "no definition";
  EXPECT_EQ(ERR_NOT_FOUND, HandleSpecialListNesting(r, nullptr, nullptr));
  EXPECT_EQ("", out());
}

/* ---- the list-definition table ---- */

TEST_F(ListRulesTest, TheListDefinitionTableAnswersByMappedIdAndKind) {
  RecordBuilder b;
  b.pabDefinition(Pab{.id = 1, .flags = kNumbered}).pabDefinition(Pab{.id = 2, .flags = kBulleted});
  b.pabDefinition(Pab{.id = 3, .flags = kNumbered});
  load(b);
  AddToOrderedList(r, at(0));
  AddToOrderedList(r, at(1));
  // Entering the first record a second time must not use up another slot; the null third slot
  // below shows it.
  AddToOrderedList(r, at(0));
  EXPECT_EQ(at(0), r->list_definitions[0]);
  EXPECT_EQ(at(1), r->list_definitions[1]);
  EXPECT_EQ(nullptr, r->list_definitions[2]) << "a record is entered once";
  // A lookup needs both the id and the kind to match: id 1 is numbered, so it is found as an
  // ordered list and not as an unordered one.
  EXPECT_EQ(at(0), OrderedList(r, 1));
  EXPECT_EQ(nullptr, UnorderedList(r, 1));
  EXPECT_EQ(at(1), UnorderedList(r, 2));
  EXPECT_EQ(nullptr, OrderedList(r, 2));
  EXPECT_EQ(nullptr, OrderedList(r, 3)) << "not registered";
  // An id is looked up through the id map.
  WORD source[] = {7}, target[] = {1};
  // The map turns id 7 into id 1, so asking for 7 has to find the definition in record 0, although
  // no definition has the id 7.
  r->pabid_map1 = source;
  r->pabid_map2 = target;
  r->pabid_map_count = 1;
  EXPECT_EQ(at(0), OrderedList(r, 7));
  // The two arrays live in this test's own frame, so r must not keep pointers to them after it
  // returns.
  r->pabid_map1 = r->pabid_map2 = nullptr;
  r->pabid_map_count = 0;
  // A full table takes no more.
  for (int i = 2; i < XML_LIST_DEFINITIONS_MAX; ++i) r->list_definitions[i] = at(1);
  AddToOrderedList(r, at(2));
  // Record 2 is a numbered definition with id 3, so a full table is the one reason why it is not
  // found.
  EXPECT_EQ(nullptr, OrderedList(r, 3));
}

/* ---- the list stack ---- */

TEST_F(ListRulesTest, TheListStackKeepsItsDepthAtTheLimit) {
  RecordBuilder b;
  b.pabDefinition(Pab{.id = 1, .flags = kBulleted}).pabDefinition(Pab{.id = 2, .flags = kNumbered});
  load(b);
  // current_pabdef gets a known value, so that a push which writes beyond the last stack entry
  // shows up as a change to it.
  record_storage* const after = r->current_pabdef = at(0);
  for (int i = 0; i < XML_LIST_DEPTH_MAX; ++i) EXPECT_EQ(1, PushXMLListLevel(r, at(0)));
  EXPECT_EQ(XML_LIST_DEPTH_MAX, r->list_depth);
  // A different record is pushed at the limit, because a repeat of the same one would hide an
  // overwritten top entry. The caller learns of the refusal from the 0 returned.
  EXPECT_EQ(0, PushXMLListLevel(r, at(1)));
  EXPECT_EQ(XML_LIST_DEPTH_MAX, r->list_depth);
  EXPECT_EQ(at(0), r->list_stack[XML_LIST_DEPTH_MAX]) << "the top entry stays";
  EXPECT_EQ(after, r->current_pabdef) << "nothing is written past the stack";
  // Levels count from 1: the first push fills index 1 and the deepest one index
  // XML_LIST_DEPTH_MAX, so entry 0 stays null.
  EXPECT_EQ(nullptr, r->list_stack[0]);
  PopXMLListLevel(r);
  EXPECT_EQ(XML_LIST_DEPTH_MAX - 1, r->list_depth);
  EXPECT_EQ(nullptr, r->list_stack[XML_LIST_DEPTH_MAX]);
  while (r->list_depth > 0) PopXMLListLevel(r);
  // A pop on an empty stack must leave the depth at 0 and not take it below.
  PopXMLListLevel(r);
  EXPECT_EQ(0, r->list_depth);
}

/* ---- spacing of list paragraphs ---- */

struct SpacingCase {
  // In the cases, a line value of 1 gives 150% and 2 gives 200%, while each step above or below
  // adds 0.5em. With usePTags set, both margins are written once either is spaced, the other as
  // 0em; clearing onlyWhenSpaced writes them even when neither is.
  WORD line, above, below;
  int usePTags, onlyWhenSpaced;
  const char* expected;
};

TEST_F(ListRulesTest, ListSpacingDeclarations) {
  const std::vector<SpacingCase> cases = {
      {1, 0, 0, 0, 1, "line-height: 150%; "},
      {2, 2, 1, 0, 1, "line-height: 200%; margin-top: 1em; margin-bottom: 0.5em; "},
      {0, 0, 2, 1, 1, "margin-top: 0em; margin-bottom: 1em; "},
      {0, 0, 0, 1, 1, ""},
      {0, 0, 0, 1, 0, "margin-top: 0em; margin-bottom: 0em; "},
      {3, 0, 0, 0, 0, "line-height: 150%; "},
  };
  for (const SpacingCase& c : cases) {
    SCOPED_TRACE(c.expected);
    HostImage h(SIG_CDPABDEFINITION, CDPABDEFINITION_SIZE);
    h.u16(CDPABDEFINITION_PABID, 1)
        .u16(CDPABDEFINITION_LINESPACING, c.line)
        .u16(CDPABDEFINITION_SPACEBEFORE, c.above)
        .u16(CDPABDEFINITION_SPACEAFTER, c.below);
    RecordBuilder b;
    b.record(h);
    load(b);
    // The buffer starts with a declaration to show that the spacing is appended. The returned
    // count covers the added part alone.
    char out[128] = "list-style-type: disc; ";
    const size_t before = strlen(out);
    const size_t n = AppendXMLListSpacing(at(0), c.usePTags, c.onlyWhenSpaced, out, sizeof out);
    EXPECT_EQ(std::string("list-style-type: disc; ") + c.expected, out);
    EXPECT_EQ(strlen(out) - before, n);
  }
  // A buffer without room keeps what it had.
  RecordBuilder b;
  b.record(HostImage(SIG_CDPABDEFINITION, CDPABDEFINITION_SIZE).u16(CDPABDEFINITION_LINESPACING, 2));
  load(b);
  char small[10] = "abc";
  // After "abc" there are 6 bytes left, but "line-height: 200%; " needs 19 and a terminator. A
  // declaration that does not fit is left out whole, not cut short.
  EXPECT_EQ(0u, AppendXMLListSpacing(at(0), 0, 1, small, sizeof small));
  EXPECT_STREQ("abc", small);
}

}  // namespace

}  // namespace render_element_attributes_test
