/*
 * The chunk's properties: the table and its lookup, the readers (engine
 * rows, the rows the chunk answers), the
 * writers and their refusals, the target's text, and the typed readers with
 * the arguments they send. The funnel's test hook records every operation
 * (and stands in for one where a test needs an answer the record engine
 * cannot give yet).
 */
#include "engine/chunk/chunk_properties.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/chunk/funnel_hook.h"
#include "engine/records/walk_fixture.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/name_tables.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/formula.h"
#include "platform/standin/nsfitem.h"
#include "platform/standin/osmem.h"

namespace chunk_chunk_properties_test {

namespace {

using qxcdkit::Font;
using qxcdkit::HostImage;
using qxcdkit::RecordBuilder;
using qxrecords::WalkFixture;

struct Call {
  WORD code;
  // The operation's four numbers as sent; their meaning depends on the code. A property read, for
  // example, sends the property's id in n1.
  DWORD n1, n2, n3, n4;
  // Copied up to the first zero byte, so a compiled formula may be shortened here. Its full length
  // travels in one of the numbers.
  std::string text1;
  // Tells a missing text from an empty one, since both leave text1 empty.
  bool hasText1;
};

class ChunkPropertiesTest : public WalkFixture {
 protected:
  void SetUp() override {
    WalkFixture::SetUp();
    calls.clear();
    standIn = nullptr;
    SetChunkOperationHookForTests(recordCall);
  }
  void TearDown() override {
    // The hook is removed before the base fixture is torn down, so that operations run from then
    // on are no longer recorded.
    SetChunkOperationHookForTests(nullptr);
    standIn = nullptr;
    WalkFixture::TearDown();
  }

  static int recordCall(OmbryRTChunk* chunk, const chunk_operation_args* a) {
    calls.push_back({a->code, a->number1, a->number2, a->number3, a->number4,
                     a->text1 != nullptr ? std::string(a->text1) : std::string(), a->text1 != nullptr});
    return standIn ? standIn(chunk, a) : 0;
  }

  std::vector<WORD> codes() const {
    std::vector<WORD> out;
    for (const Call& c : calls) out.push_back(c.code);
    return out;
  }

  /* The texts of the stored Body's runs, in order. */
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    char text[1024];
    // Asks for Text 1, Text 2 and so on until one does not exist, so the number of runs need not
    // be known beforehand.
    for (int i = 1;; ++i) {
      const std::string definition = "Text " + std::to_string(i);
      OmbryRTChunk* c = item->DefineChunk(definition.c_str());
      if (c == nullptr || c->Exists() == 0) break;
      // With the join flag at 0, this takes just the one run that the definition names.
      c->GetText(nullptr, text, sizeof text, 0, nullptr);
      out.push_back(text);
    }
    return out;
  }

  // The messages begin with the session's own label, or with the built-in one when that is empty.
  // The tests follow the same choice.
  std::string label() const {
    return session->product_label[0] != '\0' ? session->product_label : QX_PRODUCT_LABEL;
  }

  // Builds one table with two cells in stored row 2, columns 0 and 1. Stored positions count from
  // zero, so the second cell reads as row 3, column 2.
  static RecordBuilder cellTable() {
    RecordBuilder b;
    b.paragraph().text("x").tableBegin().tableCell(2, 0).text("a");
    b.record(HostImage(SIG_CDTABLECELL, CDTABLECELL_SIZE)
                 .u8(CDTABLECELL_ROW, 2)
                 .u8(CDTABLECELL_COLUMN, 1)
                 .u16(CDTABLECELL_RIGHTMARGIN, 1440));
    b.text("b").tableEnd().paragraph().text("y");
    return b;
  }

  // Static because recordCall is a plain function without a fixture object.
  static inline std::vector<Call> calls;
  static inline std::function<int(OmbryRTChunk*, const chunk_operation_args*)> standIn;
};

TEST(ChunkPropertyTableTest, EightyOneRowsInNameOrderFoundWithoutRegardToCase) {
  int rows = 0;
  // A row without a name ends the table and is not counted, so rows ends up as the number of real
  // properties.
  for (const rtchunk_prop_info* row = rtchunk_prop_table; row->name != nullptr; ++row, ++rows) {
    // Strictly smaller, not just in order: two names differing only in case would fail too, and a
    // lookup that ignores case could not tell them apart.
    if (rows > 0) EXPECT_LT(strcasecmp(row[-1].name, row->name), 0) << row->name;
    // Number rows answer in the number places, text rows in the text ones.
    EXPECT_EQ(row->value_type == QX_PROP_NUMBER, row->kind >= 11) << row->name;
  }
  EXPECT_EQ(QX_CHUNK_PROPERTY_COUNT, rows);
  // Compares row addresses, so both spellings must lead to the same table entry.
  EXPECT_EQ(LookupChunkProperty("StyleName"), LookupChunkProperty("stylename"));
  ASSERT_NE(nullptr, LookupChunkProperty("STYLENAME"));
  EXPECT_EQ(2344, LookupChunkProperty("STYLENAME")->id);
  EXPECT_EQ(nullptr, LookupChunkProperty("Styles"));
  EXPECT_EQ(nullptr, LookupChunkProperty(nullptr));
}

TEST_F(ChunkPropertiesTest, ExistsReadsAsFormattedTextAndAsANumber) {
  RecordBuilder b;
  b.paragraph().text("one").text("two");
  store(b);
  char out[64];
  OmbryRTChunk* there = chunk("Text 2");
  // The return is a text length and stays 0 for a number property, although the formatted number
  // is in the buffer. The maximum passed leaves one byte for the NUL.
  EXPECT_EQ(0, there->GetPropertyText("Exists", out, sizeof out - 1));
  EXPECT_STREQ("1.000000", out);
  EXPECT_EQ(1.0, there->GetPropertyNumber("exists"));
  OmbryRTChunk* absent = chunk("Text 5");
  EXPECT_EQ(0, absent->GetPropertyText("Exists", out, sizeof out - 1));
  EXPECT_STREQ("0.000000", out);
  EXPECT_EQ(0.0, absent->GetPropertyNumber("Exists"));
}

TEST_F(ChunkPropertiesTest, AnUnknownNameReadsEmptyWithoutAnOperation) {
  RecordBuilder b;
  b.paragraph().text("one");
  store(b);
  OmbryRTChunk* c = chunk("Text 1");
  char out[16] = "unset";
  // 77 is a marker. An unknown name must leave the chunk's status alone, since no operation ran to
  // give it a new one.
  c->status = 77;
  EXPECT_EQ(0, c->GetPropertyText("Styles", out, sizeof out - 1));
  EXPECT_STREQ("", out);
  EXPECT_EQ(0.0, c->GetPropertyNumber("Styles"));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(77, c->status);
}

TEST_F(ChunkPropertiesTest, EngineRowsWithNothingToAnswerReadEmpty) {
  RecordBuilder b;
  b.paragraph().text("one");
  store(b);
  const struct {
    const char* name;
    WORD code;
    const char* text;
  } cases[] = {
      {"GraphicWidth", 31, ""},
      {"GraphicHeight", 29, ""},
      {"GraphicStorage", 67, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    OmbryRTChunk* target = chunk("Text 1");
    char out[32] = "unset";
    EXPECT_EQ(0, target->GetPropertyText(c.name, out, sizeof out - 1));
    EXPECT_STREQ(c.text, out);
    EXPECT_EQ(NOERROR, target->status);
    // Checked before the number is read further down, because that read sends an operation of its
    // own.
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(c.code, calls[0].code);
    EXPECT_EQ(LookupChunkProperty(c.name)->id, calls[0].n1);
    EXPECT_EQ(0.0, target->GetPropertyNumber(c.name));
  }
}

TEST_F(ChunkPropertiesTest, TextsAreCutToTheMaximumAndTheDefinitionOneByteShorter) {
  RecordBuilder b;
  b.paragraph().text("Hello world!").text("12.5 apples");
  store(b);
  OmbryRTChunk* c = chunk("Text 1");
  char out[16];
  // Filled with z to show how far the call writes. Hello and its NUL use bytes 0 to 5, so byte 6
  // must still be z.
  memset(out, 'z', sizeof out);
  EXPECT_EQ(5, c->GetPropertyText("Text", out, 5));
  EXPECT_STREQ("Hello", out);
  EXPECT_EQ('z', out[6]) << "nothing past the NUL";
  EXPECT_EQ(12, c->GetPropertyText("Text", out, sizeof out - 1));
  EXPECT_STREQ("Hello world!", out);
  EXPECT_EQ(NOERROR, c->status);
  // The same maximum of 5 gives 4 characters here: for Definition the NUL is counted within the
  // maximum, for Text it comes on top.
  EXPECT_EQ(4, c->GetPropertyText("Definition", out, 5));
  EXPECT_STREQ("Text", out);
  // A number asked of a text is the text read as a number.
  EXPECT_EQ(12.5, chunk("Text 2")->GetPropertyNumber("Text"));
  EXPECT_EQ(0.0, c->GetPropertyNumber("Text"));
  // The joined text of the target.
  EXPECT_EQ(15, chunk("Everything")->GetPropertyText("UnformattedText", out, 15, nullptr, nullptr));
  EXPECT_STREQ("Hello world!12.", out);
}

TEST_F(ChunkPropertiesTest, TheSearchOptionsAreSetByNumberOnly) {
  store(RecordBuilder().paragraph().text("one"));
  OmbryRTChunk* c = chunk("Everything");
  char out[32];
  EXPECT_EQ(0, c->GetPropertyText("AccentSensitive", out, sizeof out - 1));
  EXPECT_STREQ("1.000000", out);
  EXPECT_EQ(1, c->SetPropertyNumber("CaseSensitive", 1));
  EXPECT_EQ(1.0, c->GetPropertyNumber("CaseSensitive"));
  // The number is cut to a whole one, not rounded, so 0.9 turns the option off. The write still
  // counts as done and returns 1.
  EXPECT_EQ(1, c->SetPropertyNumber("casesensitive", 0.9));
  EXPECT_EQ(0, c->CaseSensitive);
  EXPECT_EQ(0.0, c->GetPropertyNumber("CaseSensitive"));
  // A text write to a search option is refused with 0 and changes nothing, even when the text is a
  // number.
  EXPECT_EQ(0, c->SetPropertyText("CaseSensitive", "1", 0));
  EXPECT_EQ(0, c->CaseSensitive);
  // A caller's true (-1) turns an option on.
  EXPECT_EQ(1, c->SetPropertyNumber("TextWildcards", -1));
  EXPECT_EQ(1.0, c->GetPropertyNumber("TextWildcards"));
  EXPECT_TRUE(calls.empty());
}

TEST_F(ChunkPropertiesTest, RefusedWritesPostTheirMessage) {
  store(RecordBuilder().paragraph().text("one"));
  OmbryRTChunk* c = chunk("Text 1");
  const struct {
    const char* name;
    bool byNumber;
    const char* message;
  } cases[] = {
      {"LinkURL", false, "Unable to set read-only property 'LinkURL'"},
      {"bytes", true, "Unable to set read-only property 'Bytes'"},
      {"GraphicWidth", false, "No handler enabled to set property 'GraphicWidth'"},
      {"GraphicWidth", true, "No handler enabled to set property 'GraphicWidth'"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The marker shows that a new message was written and not one left by the case before.
    strcpy(session->scratch_text, "unset");
    EXPECT_EQ(0, k.byNumber ? c->SetPropertyNumber(k.name, 3) : c->SetPropertyText(k.name, "http://x", 0));
    // The message uses the table's spelling of the name, so bytes is reported as Bytes.
    EXPECT_EQ(label() + ": " + k.message, std::string(session->scratch_text));
  }
  strcpy(session->scratch_text, "unset");
  EXPECT_EQ(0, c->SetPropertyText("NoSuchProperty", "x", 0));
  EXPECT_EQ(0, c->SetPropertyNumber("NoSuchProperty", 1));
  // An unknown name is refused without a message, unlike a known property that cannot be set.
  EXPECT_STREQ("unset", session->scratch_text);
  EXPECT_TRUE(calls.empty());
}

TEST_F(ChunkPropertiesTest, APropertyStringSetsItsFirstSettableRowOnly) {
  store(RecordBuilder().paragraph().text("one"));
  OmbryRTChunk* c = chunk("Text 1");
  // The target has no section: setting its title changes nothing.
  EXPECT_EQ(1, c->SetPropertyText("Text='x' SectionTitle='y'", nullptr, 0));
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(8, calls[0].code);
  EXPECT_EQ(2331u, calls[0].n1);
  EXPECT_EQ("y", calls[0].text1);
  // The length of y, counted from the pair's value because the caller passed 0.
  EXPECT_EQ(1u, calls[0].n2);
  EXPECT_EQ(NOERROR, c->status);
  EXPECT_EQ(std::vector<std::string>{"one"}, texts());

  calls.clear();
  // Without an equals sign there is no pair to read, so nothing is sent and the answer is 0.
  EXPECT_EQ(0, c->SetPropertyText("Text", nullptr, 0));
  EXPECT_TRUE(calls.empty());
  // One it can set.
  EXPECT_EQ(1, c->SetPropertyText("Text='two words'", nullptr, 0));
  EXPECT_EQ(std::vector<std::string>{"two words"}, texts());
}

TEST_F(ChunkPropertiesTest, APropertyStringNamingAReadOnlyRowIsRefused) {
  store(RecordBuilder().paragraph().text("one"));
  OmbryRTChunk* c = chunk("Text 1");
  EXPECT_EQ(0, c->SetPropertyText("LinkURL='http://example.com/'", nullptr, 0));
  EXPECT_EQ(label() + ": Unable to set read-only property 'LinkURL'", std::string(session->scratch_text));
  EXPECT_TRUE(calls.empty()) << "no link rewrite is sent";
}

TEST_F(ChunkPropertiesTest, TextWritesReplaceTheTargetsText) {
  RecordBuilder b;
  b.paragraph().text("one").text("two");
  store(b);
  OmbryRTChunk* c = chunk("Text 2");
  // The length 4 cuts zwei drei to zwei. Only the second run changes, since the chunk's definition
  // narrows the write to Text 2.
  EXPECT_EQ(1, c->SetPropertyText("Text", "zwei drei", 4));
  EXPECT_EQ((std::vector<std::string>{"one", "zwei"}), texts());
  // A number written to a text row travels as its text.
  EXPECT_EQ(1, c->SetPropertyNumber("Text", 2.5));
  EXPECT_EQ((std::vector<std::string>{"one", "2.5"}), texts());
  EXPECT_EQ(2.5, c->GetPropertyNumber("Text"));
  // The rows the chunk answers itself without a writer.
  calls.clear();
  // These names are known, but writing them returns 0 without sending an operation.
  for (const char* name : {"Font", "CellColor", "LinkPopupText", "UnformattedText", "TargetType"})
    EXPECT_EQ(0, c->SetPropertyText(name, "x", 0)) << name;
  EXPECT_TRUE(calls.empty());
}

TEST_F(ChunkPropertiesTest, GetTextAndSetTextWorkOnTheNarrowedTarget) {
  RecordBuilder b;
  b.paragraph().text("one").text("two").paragraph().text("three");
  store(b);
  OmbryRTChunk* c = chunk("Everything");
  char out[64] = "unset";
  // The size includes the NUL, so a buffer of 1 holds no text and becomes an empty string.
  EXPECT_EQ(0u, c->GetText(nullptr, out, 1, 1, " "));
  EXPECT_STREQ("", out);
  // The fourth argument joins the runs with the separator: 3 + 1 + 3 + 1 + 5 gives 13. With 0, as
  // in the next call, only the first run is read and the separator is unused.
  EXPECT_EQ(13u, c->GetText(nullptr, out, sizeof out, 1, " "));
  EXPECT_STREQ("one two three", out);
  EXPECT_EQ(3u, c->GetText(nullptr, out, sizeof out, 0, " "));
  EXPECT_STREQ("one", out);
  EXPECT_EQ(5u, c->GetText("Text 3", out, sizeof out, 0, nullptr));
  EXPECT_STREQ("three", out);
  // A size of 7 leaves room for 6 characters, and the separator counts as one of them: one, the
  // plus sign and tw.
  EXPECT_EQ(6u, c->GetText(nullptr, out, 7, 1, "+"));
  EXPECT_STREQ("one+tw", out);

  calls.clear();
  // SetText needs a definition of its own. An empty or null one is refused before anything is
  // sent, although GetText accepts null and reads the chunk's target.
  EXPECT_EQ(0, c->SetText("", "x", 0, nullptr));
  EXPECT_EQ(0, c->SetText(nullptr, "x", 0, nullptr));
  EXPECT_TRUE(calls.empty());
  // The length counts characters; more than the text has takes it whole.
  EXPECT_EQ(NOERROR, c->SetText("Text 2", "abcdef", 3, nullptr));
  EXPECT_EQ(NOERROR, c->SetText("Text 3", "xyz", 40, nullptr));
  EXPECT_EQ((std::vector<std::string>{"one", "abc", "xyz"}), texts());
}

TEST_F(ChunkPropertiesTest, TheTypedReadersSendTheirArguments) {
  store(RecordBuilder().paragraph().text("one"));
  OmbryRTChunk* c = chunk("Everything");
  // A size of 100 is refused before an operation is sent, whereas 0 in the first case below stands
  // for the default of 4096.
  EXPECT_EQ(nullptr, c->GetEncodedValue(100, 0, 0));
  EXPECT_TRUE(calls.empty());

  const struct {
    // Held as a function so that each reader runs inside the loop, after the log has been cleared,
    // and not while the table is being built.
    std::function<void()> read;
    WORD code;
    // For GetEncodedValue these are the size and two positions. Size 65400 is lowered to 65341 and
    // 200 stays. The positions count from one for the caller and from zero when sent, so 1 and 2
    // become 0 and 1, while 0 stays 0.
    DWORD n1, n2, n3;
  } cases[] = {
      {[&] { EXPECT_EQ(nullptr, c->GetEncodedValue(0, 0, 0)); }, 2825, 4096, 0, 0},
      {[&] { EXPECT_EQ(nullptr, c->GetEncodedValue(65400, 1, 2)); }, 2825, 65341, 0, 1},
      {[&] { EXPECT_EQ(nullptr, c->GetEncodedValue(200, 2, 1)); }, 2825, 200, 1, 0},
      {[&] { EXPECT_STREQ("", c->GetCellBorder("bottom")); }, 2407, 4, 0, 0},
      {[&] { c->GetCellBorder("left"); }, 2407, 1, 0, 0},
      {[&] { c->GetCellBorder("x"); }, 2407, 0, 0, 0},
      {[&] { c->GetCellBorder(nullptr); }, 2407, 0, 0, 0},
      {[&] { EXPECT_STREQ("", c->GetHTMLValue("class", "cell")); }, 2421, 3, 2, 0},
      {[&] { c->GetHTMLValue("Title", "ActionFormula"); }, 2421, 5, 0, 0},
      {[&] { c->GetHTMLValue("ID", "TABLE"); }, 2421, 2, 1, 0},
      {[&] { c->GetTableProperties("Nonesuch"); }, 2414, LookupPropertyID(TARGET_TABLE, nullptr), 0, 0},
      {[&] { c->GetTargetProperties("Fields", "FieldName"); }, 2436, LookupPropertyID(TARGET_FIELD, "FieldName"),
       TARGET_FIELD, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(i);
    calls.clear();
    cases[i].read();
    // Exactly one operation per reader, so calls[0] is surely the one the case describes.
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(cases[i].code, calls[0].code);
    EXPECT_EQ(cases[i].n1, calls[0].n1);
    EXPECT_EQ(cases[i].n2, calls[0].n2);
    EXPECT_EQ(cases[i].n3, calls[0].n3);
    EXPECT_EQ(NOERROR, c->status);
  }
  calls.clear();
  // Lang is not among the attributes known here and null names none, so both give an empty text
  // without an operation, unlike an unknown cell border side, which is sent as 0.
  EXPECT_STREQ("", c->GetHTMLValue("Lang", "Table"));
  EXPECT_STREQ("", c->GetHTMLValue(nullptr, "Table"));
  EXPECT_TRUE(calls.empty());
}

TEST_F(ChunkPropertiesTest, TargetPropertiesGiveAllPairsOrTheNamedValue) {
  store(RecordBuilder().paragraph().text("one"));
  OmbryRTChunk* c = chunk("Everything");
  // Stands for the record engine's answer.
  standIn = [&](OmbryRTChunk* chunk, const chunk_operation_args* a) {
    // Other operations return 0 and go on to the engine; only the target's properties are answered
    // here.
    if (a->code != QX_OP_TARGET_PROPERTIES) return 0;
    strcpy(session->scratch_text, "FieldName='Subject' FieldType=Text");
    // The length is set together with the text, as the reader goes by both.
    session->scratch_text_length = (WORD)strlen(session->scratch_text);
    chunk->status = NOERROR;
    return 1;
  };
  EXPECT_STREQ("FieldName='Subject' FieldType=Text", c->GetTargetProperties("Field", nullptr));
  // The name is found without regard to case and the quotes are taken off. Subject then replaces
  // the full list in the scratch text, which is why the length drops to 7.
  EXPECT_STREQ("Subject", c->GetTargetProperties("Field", "fieldname"));
  EXPECT_EQ(7, session->scratch_text_length);
  EXPECT_STREQ("", c->GetTargetProperties("Field", "Missing"));
}

TEST_F(ChunkPropertiesTest, FontInUseFindsARunInTheFont) {
  Font plain, bold;
  // Sets bold on the second run only, so the search has one run that matches and one that does
  // not.
  bold.attrib = 0x01;
  RecordBuilder b;
  b.paragraph().text("plain", plain).text("bold", bold);
  store(b);
  OmbryRTChunk* c = chunk("Everything");
  EXPECT_EQ(1, c->FontInUse("+BOLD"));
  EXPECT_EQ(0, c->FontInUse("+ITALIC"));
  // The bold run lies outside Text 1, so the search has to stay within the chunk's target.
  EXPECT_EQ(0, chunk("Text 1")->FontInUse("+BOLD"));
  calls.clear();
  // Without a font there is nothing to look for: the answer is 0 and no operation is sent.
  EXPECT_EQ(0, c->FontInUse(nullptr));
  EXPECT_TRUE(calls.empty());
}

TEST_F(ChunkPropertiesTest, TheRowsTheChunkAnswersFromItsTargetAndDefinition) {
  store(cellTable());
  char out[128];
  OmbryRTChunk* cell = chunk("Table 1; Column 2");
  // The cell is stored as column 1 and row 2, counted from zero; the properties count from one and
  // give 2 and 3.
  EXPECT_EQ(2.0, cell->GetPropertyNumber("TargetColumn"));
  EXPECT_EQ(3.0, cell->GetPropertyNumber("TargetRow"));
  EXPECT_EQ(0, cell->GetPropertyText("TargetRow", out, sizeof out - 1));
  EXPECT_STREQ("3.000000", out);
  EXPECT_EQ(0.0, chunk("Text 1")->GetPropertyNumber("TargetColumn")) << "not a cell";
  // The answer also appears as text in message3, which is checked next.
  EXPECT_EQ(0.0, cell->GetPropertyNumber("TargetNth"));
  EXPECT_STREQ("0", session->message3);

  EXPECT_EQ(5, chunk("Table 1")->GetPropertyText("TargetType", out, sizeof out - 1));
  EXPECT_STREQ("Table", out);
  OmbryRTChunk* zoomed = chunk("Table 1");
  EXPECT_EQ(7, zoomed->GetPropertyText("UnzoomedDefinition", out, sizeof out - 1));
  EXPECT_STREQ("Table 1", out);
  ASSERT_EQ(1, zoomed->ZoomIn("Column 2"));
  // After zooming, this property still gives the outer definition, while Definition gives the full
  // text with the added level.
  zoomed->GetPropertyText("UnzoomedDefinition", out, sizeof out - 1);
  EXPECT_STREQ("Table 1", out);
  zoomed->GetPropertyText("Definition", out, sizeof out - 1);
  EXPECT_STREQ("Table 1; Column 2", out);

  // The rows whose answer is left open read empty and send nothing.
  calls.clear();
  for (const char* name : {"Font", "FontFace", "CellColor", "LanguageTag", "LinkAnchorText", "LinkHintServer",
                           "LinkPopupText", "LinkViewUniversalID", "PopupText", "SimpleParagraphStyle"}) {
    // The marker shows that the call itself empties the buffer and does not merely leave it
    // untouched.
    strcpy(out, "unset");
    EXPECT_EQ(0, cell->GetPropertyText(name, out, sizeof out - 1)) << name;
    EXPECT_STREQ("", out) << name;
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(ChunkPropertiesTest, PassthruHTMLReadsTheNearestMark) {
  RecordBuilder b;
  // The mark stands between the two runs. Text 2 follows it and reads 1; Text 1 comes before it
  // and reads 0.
  b.paragraph().text("one").record(HostImage(SIG_CDHTMLBEGIN, CDHTMLBEGIN_SIZE)).text("<b>");
  store(b);
  EXPECT_EQ(1.0, chunk("Text 2")->GetPropertyNumber("PassthruHTML"));
  EXPECT_EQ(0.0, chunk("Text 1")->GetPropertyNumber("PassthruHTML"));
}

TEST_F(ChunkPropertiesTest, APassthruSwitchThatIsNotMadeIsNotConsolidatedOrReportedSet) {
  store(RecordBuilder().paragraph().text("one"));
  OmbryRTChunk* c = chunk("Text 1");
  // The engine refuses the switch.
  standIn = [](OmbryRTChunk* chunk, const chunk_operation_args* a) {
    if (a->code != QX_OP_PASSTHRU_WRITE) return 0;
    chunk->status = ERR_NOT_SUPPORTED;
    return 1;
  };
  EXPECT_EQ(0, c->SetPropertyNumber("PassthruHTML", 1.7));
  // Only operation 48 was sent. The consolidation, 49, must not follow a switch that failed.
  EXPECT_EQ((std::vector<WORD>{48}), codes());
  EXPECT_EQ(1u, calls[0].n1);
  EXPECT_EQ(ERR_NOT_SUPPORTED, c->status);
  // Once the switch is made, the consolidation follows.
  standIn = [](OmbryRTChunk* chunk, const chunk_operation_args* a) {
    if (a->code != QX_OP_PASSTHRU_WRITE) return 0;
    chunk->status = NOERROR;
    return 1;
  };
  calls.clear();
  EXPECT_EQ(1, c->SetPropertyNumber("PassthruHTML", 0));
  // The order matters: the switch comes first, and the consolidation works on its result.
  EXPECT_EQ((std::vector<WORD>{48, 49}), codes());
}

TEST_F(ChunkPropertiesTest, FormulaRowsTravelCompiledAndReadAsFormulaText) {
  store(RecordBuilder().paragraph().text("one"));
  OmbryRTChunk* c = chunk("Text 1");
  // A formula that does not compile: the platform's text, nothing sent.
  EXPECT_EQ(0, c->SetPropertyText("ActionFormula", "@If(", 0));
  EXPECT_EQ(0, strncmp(session->error_text, "Tarvo: ", 7)) << session->error_text;
  EXPECT_GT(strlen(session->error_text), 7u);
  EXPECT_TRUE(calls.empty());

  // Compiled before it is sent; a write the engine cannot do is not set.
  standIn = [](OmbryRTChunk* chunk, const chunk_operation_args* a) {
    // Only the hide formula's write is made to fail. The action formula's write goes through to
    // the engine and succeeds, which gives the different answers expected in the loop.
    if (a->code != QX_OP_HIDE_FORMULA_WRITE) return 0;
    chunk->status = ERR_GENERAL;
    return 1;
  };
  for (const char* name : {"ActionFormula", "HideFormula"}) {
    SCOPED_TRACE(name);
    calls.clear();
    EXPECT_EQ(strcmp(name, "ActionFormula") == 0 ? 1 : 0, c->SetPropertyText(name, "@Now", 0));
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(LookupChunkProperty(name)->set_code, calls[0].code);
    EXPECT_EQ(0x66, (BYTE)calls[0].text1[0]) << "the compiled form's first byte";
    // A compiled formula can contain zero bytes, so its length has to travel beside it. It is the
    // length the compiler step left in the session.
    EXPECT_EQ(session->scratch_text_length, calls[0].n2);
  }
  calls.clear();
  // A formula cannot be written as a number, so this is refused without an operation.
  EXPECT_EQ(0, c->SetPropertyNumber("ActionFormula", 1));
  EXPECT_TRUE(calls.empty());

  // Read back: the compiled formula the engine leaves turns into its text.
  standIn = [&](OmbryRTChunk* chunk, const chunk_operation_args* a) {
    if (a->code != QX_OP_ACTION_FORMULA && a->code != QX_OP_HIDE_FORMULA) return 0;
    FORMULAHANDLE h = NULLHANDLE;
    WORD length = 0;
    // 19 is the length of the formula text. The length that comes back belongs to the compiled
    // form and is the one copied below.
    EXPECT_EQ(NOERROR, NSFFormulaCompile(nullptr, 0, "@UpperCase(Subject)", 19, &h, &length, nullptr, nullptr,
                                         nullptr, nullptr, nullptr));
    // Copied with memcpy, since a string copy would stop at the first zero byte of the compiled
    // formula.
    memcpy(session->scratch_text, OSLockObject(h), length);
    OSUnlockObject(h);
    OSMemFree(h);
    session->scratch_text_length = length;
    chunk->status = NOERROR;
    return 1;
  };
  char out[256];
  // 19 characters again: the compiled form is turned back into the same text that was compiled
  // above.
  EXPECT_EQ(19, c->GetPropertyText("ActionFormula", out, sizeof out - 1));
  EXPECT_STREQ("@UpperCase(Subject)", out);
  EXPECT_EQ(19, c->GetPropertyText("HideFormula", out, sizeof out - 1));
  // Bytes that are not a compiled formula read as the platform's error.
  standIn = [&](OmbryRTChunk* chunk, const chunk_operation_args*) {
    strcpy(session->scratch_text, "garbage!");
    session->scratch_text_length = 8;
    chunk->status = NOERROR;
    return 1;
  };
  c->GetPropertyText("ActionFormula", out, sizeof out - 1);
  // The reader hands the failure back as text in the caller's buffer. The eleven characters
  // compared are the fixed start, while the rest comes from the platform.
  EXPECT_EQ(0, strncmp(out, "*** Error: ", 11)) << out;
}

}  // namespace

}  // namespace chunk_chunk_properties_test
