/*
 * Tests of fields rendered as their values (code 88): a number field
 * becomes text in its font, rich-text and MIME fields stay, keyword fields
 * become controls with each of the note's choices ticked (exact matches), a
 * field in a section title stays whole; and of a row appended at the end
 * of a table with its prefix's row count.
 */
#include <cstring>
#include <string>
#include <vector>

#include "engine/records/table_field_fixture.h"
#include "platform/standin/nsfitem.h"

namespace records_field_rendering_test {

namespace {

using qxcdkit::RecordBuilder;
using qxrecords::FieldSpec;
using qxrecords::TableFieldFixture;

constexpr WORD kKeywords = 0x0200;
// The top bit of the field flags marks radio buttons. Shifted down by 15 it gives 1, the value
// expected in the lowest flag bit of the keyword record.
constexpr WORD kRadio = 0x8000;
constexpr WORD kTypeNumber = 0x0300;

// Each test puts a value into the note, stores a body with a field of that name, renders it and
// reads the stored records back. A rendered field must have left its record behind and become text
// or a keyword record, while a field that is not rendered keeps its records.
class FieldRenderingTest : public TableFieldFixture {
 protected:
  // The session's link note has to be set before the call. The same note is also passed as the
  // operation's argument, so the values come from it.
  int render() {
    // The note whose fonts the rendered body takes.
    session->internal->link_note = note;
    return alter(chunk("Everything"), QX_OP_RENDERED_NOTE, QX_RENDERED_NOTE_APPEND, (DWORD)note);
  }
  /* Body: a paragraph, the field group, a closing text. */
  void storeField(const FieldSpec& f, bool withExt = true, bool enclosed = true) {
    // Here the extended field follows the field record, and both lie inside the envelope. Texts on
    // either side keep the group apart from the rest of the body.
    RecordBuilder b;
    b.paragraph().text("Value: ");
    if (enclosed) b.begin(SIG_CDFIELD);
    b.record(fieldImage(f));
    if (withExt) b.record(extFieldImage(0x10000000, 0));
    if (enclosed) b.end(SIG_CDFIELD);
    b.text(" end");
    storeBody(b);
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const std::string& t : recordsOf(SIG_CDTEXT)) out.push_back(textOf(t));
    return out;
  }
  // Each choice is written as the text shown, a bar and the value stored, or as one text that
  // serves for both.
  static FieldSpec colorField(std::vector<std::string> choices) {
    FieldSpec f;
    f.name = "Color";
    f.flags = kKeywords | kRadio | 0x0002;
    f.choices = std::move(choices);
    return f;
  }
  /* The states of the one keyword record. */
  std::string states() {
    const auto keywords = recordsOf(SIG_CDKEYWORD);
    // With no keyword record or several, the count is returned as text, so the comparison fails
    // with a useful message instead of reading past an empty list.
    if (keywords.size() != 1) return "count " + std::to_string(keywords.size());
    const BYTE* d = reinterpret_cast<const BYTE*>(keywords[0].data());
    // The states are one character for each choice in the order of the choices: "01" means that
    // the second of two is ticked.
    return keywords[0].substr(CDKEYWORD_STATES, qxp::getU16(d, CDKEYWORD_COUNT));
  }
};

TEST_F(FieldRenderingTest, ANumberFieldBecomesTextInItsFont) {
  NUMBER amount = 12.5;
  ASSERT_EQ(NOERROR, NSFItemSetNumber(note, "Amount", &amount));
  FieldSpec f;
  f.name = "Amount";
  f.dataType = kTypeNumber;
  f.font.face = 4;
  f.font.size = 18;
  storeField(f, false);
  ASSERT_EQ(NOERROR, render());
  EXPECT_TRUE(recordsOf(SIG_CDFIELD).empty()) << shape();
  // The envelope has to go with the field, since nothing is left for it to enclose.
  EXPECT_TRUE(recordsOf(SIG_CDBEGIN).empty()) << shape();
  bool found = false;
  for (const std::string& t : recordsOf(SIG_CDTEXT))
    if (textOf(t).find("12.5") != std::string::npos) {
      found = true;
      // The characters may be signed, so they are cast to bytes before the comparison with the
      // font's numbers.
      EXPECT_EQ(4, (BYTE)t[CDTEXT_FONTID + FONTID_FACE]);
      EXPECT_EQ(18, (BYTE)t[CDTEXT_FONTID + FONTID_SIZE]);
    }
  EXPECT_TRUE(found) << shape();
}

TEST_F(FieldRenderingTest, RichTextAndMimeFieldsStay) {
  // The casts make the list one of WORDs, matching the type of the loop variable and of the
  // field's data type.
  for (WORD type : {(WORD)1, (WORD)25}) {
    FieldSpec f;
    f.name = "Body";
    f.dataType = type;
    storeField(f);
    const std::string before = storedBody();
    ASSERT_EQ(NOERROR, render());
    EXPECT_EQ(1u, recordsOf(SIG_CDFIELD).size()) << type;
    // The extended record must stay along with its field.
    EXPECT_EQ(1u, recordsOf(SIG_CDEXTFIELD).size()) << type;
  }
}

// The value is compared with what stands after the bar, and as a whole. With "Ten|10" and "One|1"
// the value "1" ticks only the second choice, although "10" begins with it. The value "b" belongs
// to no choice and ticks none.
TEST_F(FieldRenderingTest, ARadioFieldTicksTheChoiceThatEqualsTheValue) {
  struct Case {
    std::vector<std::string> choices;
    const char* value;
    std::string ticked;
  };
  for (const Case& k : {Case{{"Red|r", "Green|g"}, "g", "01"}, Case{{"Red|r", "Green|g"}, "b", "00"},
                        Case{{"Ten|10", "One|1"}, "1", "01"}, Case{{"Plain", "Other"}, "Other", "01"}}) {
    // MAXWORD as the length means that the text ends at its NUL.
    ASSERT_EQ(NOERROR, NSFItemSetText(note, "Color", k.value, MAXWORD));
    storeField(colorField(k.choices));
    ASSERT_EQ(NOERROR, render()) << k.value;
    EXPECT_EQ(k.ticked, states()) << k.value << ": " << shape();
    EXPECT_TRUE(recordsOf(SIG_CDFIELD).empty());
    for (const std::string& t : texts()) EXPECT_NE(k.value, t) << "the value is not also written as text";
    const auto keywords = recordsOf(SIG_CDKEYWORD);
    ASSERT_EQ(1u, keywords.size());
    EXPECT_EQ(kRadio >> 15, qxp::getU16(keywords[0].data(), CDKEYWORD_FLAGS) & 0x01);
    EXPECT_EQ(0x10, qxp::getU16(keywords[0].data(), CDKEYWORD_FLAGS) & 0x10);
  }
}

/* A check-box field holding several values ticks each of them, whatever
 * their order; a value no choice holds ticks nothing. */
TEST_F(FieldRenderingTest, ACheckBoxFieldTicksEachChosenValue) {
  struct Case {
    std::vector<const char*> values;
    std::string ticked;
  };
  // The states follow the choices, not the values: r, g and b are choices 1 to 3, so "r" and "b"
  // give "101". "Red" is the text shown, not a stored value, and ticks nothing.
  for (const Case& k : {Case{{"r", "b"}, "101"}, Case{{"b", "g", "r"}, "111"}, Case{{"g"}, "010"},
                        Case{{"x", "g"}, "010"}, Case{{"Red"}, "000"}}) {
    // The values are appended to a list, so those of the case before have to be deleted first.
    NSFItemDelete(note, "Color", 5);
    for (const char* v : k.values) ASSERT_EQ(NOERROR, NSFItemAppendTextList(note, "Color", v, (WORD)strlen(v), TRUE));
    FieldSpec f = colorField({"Red|r", "Green|g", "Blue|b"});
    f.flags = kKeywords | 0x4000 | 0x0002;
    storeField(f);
    ASSERT_EQ(NOERROR, render());
    EXPECT_EQ(k.ticked, states()) << k.ticked << ": " << shape();
    // A semicolon would mean that the joined list of values had been written as text beside the
    // control.
    for (const std::string& t : texts()) EXPECT_EQ(std::string::npos, t.find(';')) << "no value text: " << t;
  }
}

// With an empty list the value itself serves as the one choice, ticked, which gives the state "1".
// It is also written as text, unlike a field with choices.
TEST_F(FieldRenderingTest, AKeywordFieldWithAnEmptyListShowsTheValueTwice) {
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Color", "blue", MAXWORD));
  FieldSpec f = colorField({});
  f.emptyList = true;
  storeField(f);
  ASSERT_EQ(NOERROR, render());
  EXPECT_EQ("1", states());
  bool text = false;
  for (const std::string& t : texts()) text |= t == "blue";
  EXPECT_TRUE(text) << shape();
}

TEST_F(FieldRenderingTest, AFieldInASectionTitleStaysWhole) {
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Subject", "Hello", MAXWORD));
  FieldSpec f;
  f.name = "Subject";
  RecordBuilder b;
  // The field comes right after the envelope of the section bar, with no envelope of its own, and
  // so belongs to the section's title.
  b.paragraph().begin(SIG_CDBAR).bar(0, "Title").end(SIG_CDBAR).record(fieldImage(f));
  b.record(extFieldImage(0, 0)).text("body");
  storeBody(b);
  ASSERT_EQ(NOERROR, render());
  EXPECT_EQ(1u, recordsOf(SIG_CDFIELD).size()) << shape();
  EXPECT_EQ(1u, recordsOf(SIG_CDEXTFIELD).size()) << shape();
  for (const std::string& t : texts()) EXPECT_NE("Hello", t);
}

class RowAppendAtEndTest : public TableFieldFixture {
 protected:
  // The row count in the table's prefix is given separately from the two rows really stored, so
  // that a case can announce 255.
  void storeTable(BYTE announced) {
    RecordBuilder b;
    b.paragraph().text("before").preTableBegin(announced, 2).tableBegin();
    for (BYTE r = 0; r < 2; ++r)
      b.tableCell(r, 0).text("r" + std::to_string(r) + "a").tableCell(r, 1, 1440, 2880).text("r" + std::to_string(r) + "b");
    b.tableEnd().paragraph().text("after");
    storeBody(b);
  }
};

TEST_F(RowAppendAtEndTest, AfterTheTableTheSavedRowGoesInOnceAndThePrefixCountsIt) {
  struct Case {
    BYTE announced;
    BYTE after;
  };
  // The prefix holds the count in one byte. 2 becomes 3, but 255 has to stay, because adding one
  // would wrap it to 0.
  for (const Case k : {Case{2, 3}, Case{255, 255}}) {
    storeTable(k.announced);
    OmbryRTChunk* table = chunk("Table 1");
    // The mode has to be set before the append. It makes the new row go in at the end of the
    // table.
    table->position_mode = 1;
    ASSERT_EQ(NOERROR, table->AppendRow(1, 1, nullptr)) << table->status;
    const auto pre = recordsOf(SIG_CDPRETABLEBEGIN);
    ASSERT_EQ(1u, pre.size());
    EXPECT_EQ(k.after, (BYTE)pre[0][CDPRETABLEBEGIN_ROWS]);
    int rows = 0;
    // Each row has one cell in column 0, so counting those cells counts the rows: two stored and
    // one added.
    for (const std::string& c : recordsOf(SIG_CDTABLECELL)) rows += c[CDTABLECELL_COLUMN] == 0 ? 1 : 0;
    EXPECT_EQ(3, rows) << shape();
    std::vector<std::string> t;
    for (const std::string& r : recordsOf(SIG_CDTEXT)) t.push_back(textOf(r));
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ("after", t.back());
    // The new row repeats the first one, so its last text, r0b, is the last text before "after".
    // Without the append, r1b would stand there.
    EXPECT_EQ("r0b", t[t.size() - 2]) << shape();
  }
}

}  // namespace

}  // namespace records_field_rendering_test
