/*
 * Tests of the iterator export's column definitions: numbered definitions
 * of a definition note (gaps, Formula and Type items, formulas that do not
 * compile), inline lists (keys, bracket parts, option letters, formulas,
 * specials, the 500-column limit), key normalisation for JSON and CSV,
 * discovery from a sample document and the type check.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/collections/iter_fields.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/nsf.h"
#include "platform/standin/nsfitem.h"
#include "support/test_env.h"

namespace collections_iter_fields_test {

namespace {

// The fixture gives each test a new database with one unsaved note, plus a zeroed set of column
// tables. Tests fill the tables in one of three ways: definitions() parses numbered Name, Formula,
// Type and Len items of the note, inlineList() parses one text, and NSFItemScan with
// ListOfFieldsRoutine collects the note's own items. They then read the rows back through row()
// and IterColumnKey. All of them work on the shared Main table, so a test that fills it again
// releases it first. TearDown releases the tables before it closes the note and the database.
class IterFieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    // The process id and the test name keep test runs that go on side by side from using the same
    // database. The delete below removes what an aborted run with the same name may have left.
    path = std::string("iterfields-") + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".nsf";
    NSFDbDelete(path.c_str());
    ASSERT_EQ(qxp::createDatabase(path.c_str(), "Fields", &db), NOERROR);
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    tables = std::make_unique<ITER_TABLES>();
    // The structure must start as zeros: TearDown releases all four tables, also those a test
    // never filled, and IncludeDollar has to be off until a list or a test turns it on.
    memset(tables.get(), 0, sizeof(ITER_TABLES));
  }
  void TearDown() override {
    ReleaseIterItems(&tables->Main);
    ReleaseIterItems(&tables->Parent);
    ReleaseIterItems(&tables->Response);
    ReleaseIterItems(&tables->Link);
    if (note != NULLHANDLE) NSFNoteClose(note);
    if (db != NULLHANDLE) NSFDbClose(db);
    NSFDbDelete(path.c_str());
  }

  // MAXWORD lets the API measure the terminated string. Setting a name again replaces the item,
  // and a failed ASSERT leaves only this helper, not the test that called it.
  void text(const char* name, const char* value) { ASSERT_EQ(NSFItemSetText(note, name, value, MAXWORD), NOERROR); }
  // Appends rather than sets, so two calls with one name leave two items of that name on the note.
  // The discovery test depends on this.
  void richText(const char* name) {
    const BYTE record[] = {0x85, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    ASSERT_EQ(NSFItemAppend(note, 0, name, static_cast<WORD>(strlen(name)), TYPE_COMPOSITE, record, sizeof record),
              NOERROR);
  }

  STATUS definitions(const char* prefix = "Main", WORD format = ITER_FORMAT_JSON) {
    // The count starts at a value no table reaches, so the comparison after a successful parse
    // fails if the parser did not write it.
    WORD count = 0xFFFF;
    STATUS st = ParseIterFieldDefinitions(session.get(), note, prefix, 1, 20, format, &count, &tables->Main);
    if (st == NOERROR) EXPECT_EQ(count, tables->Main.count);
    return st;
  }
  // Passes the address of IncludeDollar too, because a list that names a $ item turns on that
  // switch. The separate count is dropped; tests look at the table's own count.
  STATUS inlineList(const char* list, WORD format = ITER_FORMAT_JSON) {
    WORD count = 0;
    return ParseIterItemDefinitions(session.get(), format, list, &count, &tables->Main, &tables->IncludeDollar);
  }
  // Does no bounds check, so tests assert the count before they read rows. The reference points
  // into the table and its strings are of no use after a release.
  const _ITER_ITEM& row(int i) { return tables->Main.items[i]; }
  // Keeps a missing string apart from an empty one in the expectations, and avoids building a
  // std::string from a null pointer, which is undefined.
  static std::string str(const char* text) { return text != nullptr ? text : "(null)"; }

  std::unique_ptr<LSXLsiSession> session;
  std::string path;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  std::unique_ptr<ITER_TABLES> tables;
};

TEST_F(IterFieldsTest, AnEmptyFirstNameEmptiesTheTableThoughLaterNamesExist) {
  // Blanks and tabs alone count as an empty name. An empty number 1 ends the parse with success
  // and no columns, so Main2Name is not reached.
  text("Main1Name", " \t ");
  text("Main2Name", "Subject");
  ASSERT_EQ(definitions(), NOERROR);
  EXPECT_EQ(tables->Main.count, 0);
}

TEST_F(IterFieldsTest, ANameWithoutFormulaIsItsOwnItemAndAFormulaItemNamesTheKey) {
  text("Main1Name", "Subject");
  text("Main2Name", "Subject");
  text("Main2Formula", "Topic");
  ASSERT_EQ(definitions(), NOERROR);
  ASSERT_EQ(tables->Main.count, 2);
  EXPECT_EQ(str(row(0).name), "Subject");
  // The key stays null when it would only repeat the name; IterColumnKey then falls back to the
  // name. Code that needs the key should therefore call it and not read the field.
  EXPECT_EQ(row(0).key, nullptr);
  EXPECT_STREQ(IterColumnKey(&row(0)), "Subject");
  EXPECT_EQ(row(0).flags, 0u);
  EXPECT_EQ(row(0).formula, 0u);
  // A Formula that is just a name is not compiled: the row still has Subject as its name, and
  // Topic becomes the key.
  EXPECT_EQ(str(row(1).name), "Subject");
  EXPECT_STREQ(IterColumnKey(&row(1)), "Topic");
}

TEST_F(IterFieldsTest, AFormulaAddingAStringIsAFormulaColumnKeyedByNameAndOneThatFailsIsDropped) {
  text("Main1Name", "Greeting");
  text("Main1Formula", "Subject + \" (sent)\"");
  text("Main2Name", "Broken");
  text("Main2Formula", "@NoSuchFunction(Subject)");
  text("Main3Name", "Plain");
  ASSERT_EQ(definitions(), NOERROR);
  // Three definitions give two rows, since the one that does not compile is dropped without
  // failing the parse. An inline list treats such a formula differently and keeps its row.
  ASSERT_EQ(tables->Main.count, 2);
  EXPECT_EQ(str(row(0).name), "Greeting");
  EXPECT_NE(row(0).formula, 0u);
  EXPECT_STREQ(IterColumnKey(&row(0)), "Greeting");
  // The failed definition's row went to the next number.
  EXPECT_EQ(str(row(1).name), "Plain");
  EXPECT_EQ(row(1).formula, 0u);
}

TEST_F(IterFieldsTest, TypeWordsAndOptionLettersSetFlagsBoundsAndLengths) {
  struct Case {
    const char* type;
    const char* len;
    DWORD flags;
    double minimum;
    DWORD maxLength;
  };
  // Words are matched before letters: Boolean gives no ITER_NUMBER, though the n in bnxyz does.
  // Text is no such word and is read by letters, so its x sets ITER_OPTX. Reading stops at a
  // closing brace, hence no ITER_BOOLEAN for S}B. Only Integer gets a minimum of 0. A length that
  // is empty, 0 or too large becomes ITER_MAX_TEXT, while 80 is kept.
  const Case cases[] = {
      {"Integer", "", ITER_NUMBER, 0, ITER_MAX_TEXT},
      {"salary", "80", ITER_NUMBER, ITER_MIN_NUMBER, 80},
      {"Boolean", "0", ITER_BOOLEAN, ITER_MIN_NUMBER, ITER_MAX_TEXT},
      {"Trimmed", "99999", ITER_QUOTED, ITER_MIN_NUMBER, ITER_MAX_TEXT},
      {"Date", "", ITER_DATE, ITER_MIN_NUMBER, ITER_MAX_TEXT},
      {"Time", "", ITER_TIME, ITER_MIN_NUMBER, ITER_MAX_TEXT},
      {"bnxyz", "", ITER_BOOLEAN | ITER_NUMBER | ITER_OPTX, ITER_MIN_NUMBER, ITER_MAX_TEXT},
      {"S}B", "", ITER_OPTS | ITER_QUOTED, ITER_MIN_NUMBER, ITER_MAX_TEXT},
      {"Text", "", ITER_QUOTED | ITER_OPTX, ITER_MIN_NUMBER, ITER_MAX_TEXT},
  };
  int n = 1;
  for (const Case& c : cases) {
    // The number is raised here, before the column name is built, so Main1Name holds Col2,
    // Main2Name holds Col3 and so on. The names need only be present; the expectations go by row
    // position.
    const std::string base = "Main" + std::to_string(n++);
    text((base + "Name").c_str(), ("Col" + std::to_string(n)).c_str());
    text((base + "Type").c_str(), c.type);
    // Cases with an empty length get no Len item at all, which makes them the test of the missing
    // item, while 0 and 99999 test values that are present but out of range.
    if (c.len[0] != '\0') text((base + "Len").c_str(), c.len);
  }
  ASSERT_EQ(definitions(), NOERROR);
  ASSERT_EQ(tables->Main.count, sizeof cases / sizeof cases[0]);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(cases[i].type);
    EXPECT_EQ(row(i).flags, cases[i].flags);
    EXPECT_DOUBLE_EQ(row(i).minimum, cases[i].minimum);
    EXPECT_DOUBLE_EQ(row(i).maximum, ITER_MAX_NUMBER);
    EXPECT_EQ(row(i).maxlength, cases[i].maxLength);
  }
}

TEST_F(IterFieldsTest, LiteralsSpecialsAndTemplateVariablesOfADefinitionNote) {
  text("Main1Name", "Source");
  text("Main1Type", "literal");
  // With the type literal this text is neither compiled nor split at its comma; it goes into the
  // row's text as it stands.
  text("Main1Formula", "Exported, by us");
  text("Main2Name", "Database");
  text("Main2Formula", "#DBName");
  text("Main3Name", "$$Summary");
  text("Main3Formula", "Body");
  text("Main4Name", "$$Page");
  text("Main4Formula", "Body");
  text("Main4Type", "H");
  ASSERT_EQ(definitions(), NOERROR);
  ASSERT_EQ(tables->Main.count, 4);
  EXPECT_EQ(row(0).flags, ITER_LITERAL);
  EXPECT_EQ(str(row(0).text), "Exported, by us");
  EXPECT_STREQ(IterColumnKey(&row(0)), "Source");
  EXPECT_EQ(row(1).flags, ITER_SPECIAL);
  // For a special the Formula gives the row's name and the Name becomes the key, the reverse of a
  // Formula that is a plain item name. The $$ rows below also take their name from the Formula.
  EXPECT_EQ(str(row(1).name), "#DBName");
  EXPECT_STREQ(IterColumnKey(&row(1)), "Database");
  EXPECT_EQ(row(2).flags, ITER_TEMPLATEVAR);
  EXPECT_EQ(str(row(2).name), "Body");
  EXPECT_EQ(row(3).flags, ITER_HTML);  // H clears the template variable
}

TEST_F(IterFieldsTest, ABadPrefixOrMissingOutputsAreRefusedAndNoNoteGivesNoColumns) {
  // Starts at a value other than 0, so that the zero expected further down must have been written
  // by a parse.
  WORD count = 7;
  EXPECT_EQ(ParseIterFieldDefinitions(session.get(), note, "TooLongPrefix", 1, 20, 2, &count, &tables->Main),
            ERR_NOT_FOUND);
  EXPECT_EQ(ParseIterFieldDefinitions(session.get(), note, "", 1, 20, 2, &count, &tables->Main), ERR_NOT_FOUND);
  EXPECT_EQ(ParseIterFieldDefinitions(session.get(), note, "Main", 1, 20, 2, nullptr, &tables->Main), ERR_NOT_FOUND);
  // A missing note is no error: the call succeeds with a count of 0, and even the null prefix is
  // accepted there. An empty or null inline list, by contrast, is refused.
  EXPECT_EQ(ParseIterFieldDefinitions(session.get(), NULLHANDLE, nullptr, 1, 20, 2, &count, &tables->Main), NOERROR);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ParseIterItemDefinitions(session.get(), 2, "", &count, &tables->Main, nullptr), ERR_NOT_FOUND);
  EXPECT_EQ(ParseIterItemDefinitions(session.get(), 2, nullptr, &count, &tables->Main, nullptr), ERR_NOT_FOUND);
}

TEST_F(IterFieldsTest, BracketPartsNameChunksPropertiesCountsAndMarkers) {
  struct Case {
    const char* list;
    const char* chunk;
    const char* property;
    const char* fallback;
    const char* start;
    const char* end;
    DWORD flags;
  };
  // The chunk runs up to $ or %, the property follows, and a colon introduces the fallback. The
  // start marker begins after the first > and ends at <, so >a>b<c< gives a>b and c. Blanks around
  // chunk and property are trimmed, but the one at the end of the marker "From: " is kept. Empty
  // brackets leave the row a plain name with no flags. Flags given as plain numbers also fail when
  // the constants change value.
  const Case cases[] = {
      {"Body[Table 1$Width:0]", "Table 1", "Width", "0", "(null)", "(null)", 0x23},
      {"Body[Everything%Table]", "Everything", "Table", "(null)", "(null)", "(null)", 0x13},
      {"Body[ Table 1 %Width ]", "Table 1", "Width", "(null)", "(null)", "(null)",
       ITER_TYPECHECKED | ITER_RICHTEXT | ITER_PROPERTY | ITER_NUMERICPROP},
      {"Body[#Graphic]", "(null)", "Graphic", "(null)", "(null)", "(null)", ITER_TYPECHECKED | ITER_RICHTEXT | ITER_COUNT},
      {"Body[Table 1]", "Table 1", "(null)", "(null)", "(null)", "(null)", ITER_TYPECHECKED | ITER_RICHTEXT | ITER_RENDER},
      {"Body[Everything$Text>a>b<c<]", "Everything", "Text", "(null)", "a>b", "c",
       ITER_TYPECHECKED | ITER_RICHTEXT | ITER_PROPERTY},
      {"Body[Everything$Text>From: ]", "Everything", "Text", "(null)", "From: ", "(null)",
       ITER_TYPECHECKED | ITER_RICHTEXT | ITER_PROPERTY},
      {"Body[]", "(null)", "(null)", "(null)", "(null)", "(null)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    // Each case starts from an emptied table, so row 0 holds this list's column and nothing left
    // by the case before it.
    ReleaseIterItems(&tables->Main);
    ASSERT_EQ(inlineList(c.list), NOERROR);
    ASSERT_EQ(tables->Main.count, 1);
    EXPECT_EQ(str(row(0).name), "Body");
    EXPECT_EQ(str(row(0).chunkdef), c.chunk);
    EXPECT_EQ(str(row(0).property), c.property);
    EXPECT_EQ(str(row(0).text), c.fallback);
    EXPECT_EQ(str(row(0).startmarker), c.start);
    EXPECT_EQ(str(row(0).endmarker), c.end);
    EXPECT_EQ(row(0).flags, c.flags);
    // The bracket parts do not enter the key, so two chunks of one item need explicit keys to be
    // told apart in the output.
    EXPECT_STREQ(IterColumnKey(&row(0)), "Body");
  }
}

TEST_F(IterFieldsTest, InlineListsSplitOnTopLevelCommasWithKeysFormulasSpecialsAndOptionLetters) {
  // Commas inside brackets, parentheses, quotes or braces do not split the list, which leaves nine
  // columns. Likewise the = in Form = "A,B" stands inside parentheses and is a comparison; only
  // the one after the closing parenthesis introduces the key flag, whose surrounding blanks are
  // dropped.
  ASSERT_EQ(inlineList("Subject=title, Body[Table 1, Row 2]{T80}, @Created=made{T}, "
                       "@If(Form = \"A,B\"; 1; 0) = flag , #DBName=db, Amount{N100;0}, Count{N5}, $Revisions, "
                       "Subject + \"x\""),
            NOERROR);
  ASSERT_EQ(tables->Main.count, 9);
  EXPECT_EQ(str(row(0).name), "Subject");
  EXPECT_STREQ(IterColumnKey(&row(0)), "title");

  EXPECT_EQ(str(row(1).chunkdef), "Table 1, Row 2");
  EXPECT_EQ(row(1).flags, ITER_TYPECHECKED | ITER_RICHTEXT | ITER_RENDER | ITER_QUOTED);
  EXPECT_EQ(row(1).maxlength, 80u);

  // The generated name carries the column's position in the list, not a count of formulas: this is
  // the first formula but the third column.
  EXPECT_EQ(str(row(2).name), "Formula3");
  EXPECT_NE(row(2).formula, 0u);
  EXPECT_STREQ(IterColumnKey(&row(2)), "made");
  EXPECT_EQ(row(2).flags, ITER_QUOTED);

  EXPECT_EQ(str(row(3).name), "Formula4");
  EXPECT_NE(row(3).formula, 0u);
  EXPECT_STREQ(IterColumnKey(&row(3)), "flag");

  EXPECT_EQ(str(row(4).name), "#DBName");
  EXPECT_EQ(row(4).flags, ITER_SPECIAL);
  EXPECT_STREQ(IterColumnKey(&row(4)), "db");

  EXPECT_EQ(str(row(5).name), "Amount");
  EXPECT_EQ(row(5).flags, ITER_NUMBER);
  EXPECT_DOUBLE_EQ(row(5).minimum, 0);
  EXPECT_DOUBLE_EQ(row(5).maximum, 100);
  // A single number after N is the minimum. The maximum then stays at ITER_MAX_NUMBER.
  EXPECT_DOUBLE_EQ(row(6).minimum, 5);
  EXPECT_DOUBLE_EQ(row(6).maximum, ITER_MAX_NUMBER);

  EXPECT_EQ(str(row(7).name), "$Revisions");
  // Naming $Revisions turned the switch on; the discovery scan reads the same switch to decide
  // whether it takes $ names.
  EXPECT_EQ(tables->IncludeDollar, 1);

  EXPECT_EQ(str(row(8).name), "Formula9");
  EXPECT_NE(row(8).formula, 0u);
  EXPECT_STREQ(IterColumnKey(&row(8)), "Formula9");
}

TEST_F(IterFieldsTest, NumberBoundsAreTheSameInEitherOrder) {
  // The smaller number becomes the minimum wherever it stands. The list also names one item twice
  // and keeps both rows, whereas discovery keeps a name once.
  ASSERT_EQ(inlineList("Amount{N0;100}, Amount{N100;0}"), NOERROR);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(row(i).flags, ITER_NUMBER);
    EXPECT_DOUBLE_EQ(row(i).minimum, 0);
    EXPECT_DOUBLE_EQ(row(i).maximum, 100);
  }
}

TEST_F(IterFieldsTest, AnInlineFormulaThatDoesNotCompileKeepsItsRowWithoutValueKeyedBySource) {
  ASSERT_EQ(inlineList("@NoSuchFunction(1), Subject"), NOERROR);
  ASSERT_EQ(tables->Main.count, 2);
  EXPECT_EQ(str(row(0).name), "Formula1");
  EXPECT_EQ(row(0).formula, 0u);
  // The key comes from normalising the source @NoSuchFunction(1): the leading @ turns into $, and
  // each parenthesis into an underscore. A formula that compiles is keyed by its generated name
  // instead.
  EXPECT_STREQ(IterColumnKey(&row(0)), "$NoSuchFunction_1_");
  EXPECT_EQ(str(row(1).name), "Subject");
}

TEST_F(IterFieldsTest, KeysAreNormalisedForJsonAndCsv) {
  struct Case {
    const char* key;
    const char* json;
    const char* csv;
  };
  // A leading digit is kept for JSON but becomes $ for CSV, while a leading ! becomes $ for JSON
  // and is kept for CSV. Only JSON puts an underscore before a reserved word such as class. Both
  // cut the key at a bracket. A replaced character yields one output character however many bytes
  // it has, so the six bytes of the last key come out as three.
  const Case cases[] = {
      {"2nd line", "2nd_line", "$nd_line"},
      {"class", "_class", "class"},
      {"!flag", "$flag", "!flag"},
      {"a-b.c", "a_b_c", "a_b_c"},
      {"name[x]{y}", "name", "name"},
      {"$ok_1", "$ok_1", "$ok_1"},
      // Letters of any script (here in the platform's set) are kept whole;
      // other characters beyond ASCII are replaced.
      {"\x9An\x8B", "\x9An\x8B", "\x9An\x8B"},
      {"\x14\x4F\x1A\x14\x8B\xAE 1", "\x14\x4F\x1A\x14\x8B\xAE_1", "\x14\x4F\x1A\x14\x8B\xAE_1"},
      {"\x14\x20\xAC" "x\x01\x2B", "$x_", "$x_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    char out[64];
    EXPECT_STREQ(NormaliseIterKey(c.key, ITER_FORMAT_JSON, out, sizeof out), c.json);
    EXPECT_STREQ(NormaliseIterKey(c.key, ITER_FORMAT_CSV, out, sizeof out), c.csv);
  }
  // Four bytes hold three characters and the terminator: a key that does not fit is cut, not
  // refused.
  char tiny[4];
  EXPECT_STREQ(NormaliseIterKey("abcdef", ITER_FORMAT_CSV, tiny, sizeof tiny), "abc");

  // The parser normalises keys itself, by the format it is given, so a table parsed for one format
  // should not be reused for the other.
  ASSERT_EQ(inlineList("Subject=2nd line, Subject=class", ITER_FORMAT_JSON), NOERROR);
  EXPECT_STREQ(IterColumnKey(&row(0)), "2nd_line");
  EXPECT_STREQ(IterColumnKey(&row(1)), "_class");
  ReleaseIterItems(&tables->Main);
  ASSERT_EQ(inlineList("Subject=2nd line", ITER_FORMAT_CSV), NOERROR);
  EXPECT_STREQ(IterColumnKey(&row(0)), "$nd_line");
}

TEST_F(IterFieldsTest, AColumnBeyondFiveHundredIsIgnored) {
  std::string list;
  for (int i = 1; i <= 501; ++i) list += "Item" + std::to_string(i) + ",";
  // The extra column is no error: 501 names parse with success, Item500 ends up in the last row
  // and Item501 is left out.
  ASSERT_EQ(inlineList(list.c_str()), NOERROR);
  EXPECT_EQ(tables->Main.count, ITER_MAX_COLUMNS);
  EXPECT_EQ(str(row(499).name), "Item500");
}

TEST_F(IterFieldsTest, DiscoveryKeepsNamesSortedOnceEachAndSkipsDollarNames) {
  richText("Body2");
  richText("Body");
  richText("Body");
  text("$Revisions", "x");
  text("subject", "Hello");
  text("Alpha", "a");
  ASSERT_EQ(NSFItemScan(note, ListOfFieldsRoutine, tables.get()), NOERROR);
  ASSERT_EQ(tables->Main.count, 4);
  EXPECT_EQ(str(row(0).name), "Alpha");
  // Body2 comes before Body, so the order is not that of a plain string comparison, which would
  // put the shorter name first. The two Body items share one row.
  EXPECT_EQ(str(row(1).name), "Body2");
  EXPECT_EQ(str(row(2).name), "Body");
  EXPECT_EQ(str(row(3).name), "subject");
  EXPECT_EQ(row(1).flags, ITER_TYPECHECKED | ITER_RICHTEXT);
  EXPECT_EQ(row(2).flags, ITER_TYPECHECKED | ITER_RICHTEXT);
  // The scan sees each item's type, so its rows come out already type checked, with no need for
  // CheckItemsForTypes.
  EXPECT_EQ(row(3).flags, ITER_TYPECHECKED);

  ReleaseIterItems(&tables->Main);
  tables->IncludeDollar = 1;
  ASSERT_EQ(NSFItemScan(note, ListOfFieldsRoutine, tables.get()), NOERROR);
  // The four names from before and $Revisions, which the switch now lets in.
  EXPECT_EQ(tables->Main.count, 5);
}

TEST_F(IterFieldsTest, DiscoveryTakesNoMoreThanFiveHundredNames) {
  // Counting from 1000 gives all names the same length, so their sorted order is also the order of
  // creation. The 501st name, F1500, is the one left out.
  for (int i = 0; i < 501; ++i) text(("F" + std::to_string(1000 + i)).c_str(), "v");
  ASSERT_EQ(NSFItemScan(note, ListOfFieldsRoutine, tables.get()), NOERROR);
  EXPECT_EQ(tables->Main.count, ITER_MAX_COLUMNS);
  EXPECT_EQ(str(row(0).name), "F1000");
  EXPECT_EQ(str(row(499).name), "F1499");
}

TEST_F(IterFieldsTest, TheTypeCheckMarksRichTextAndLeavesMissingItemsForTheNextNote) {
  richText("Body");
  text("Subject", "Hi");
  ASSERT_EQ(inlineList("Body, Subject, Missing, Body + \"\", #UNID"), NOERROR);
  ASSERT_EQ(CheckItemsForTypes(note, &tables->Main), NOERROR);
  EXPECT_EQ(row(0).flags, ITER_TYPECHECKED | ITER_RICHTEXT);
  EXPECT_EQ(row(1).flags, ITER_TYPECHECKED);
  // ITER_TYPECHECKED is set only once the item has been found. Marking a missing item as checked
  // would fix it as plain for the rest of the export, even if a later note held rich text under
  // that name.
  EXPECT_EQ(row(2).flags, 0u);
  EXPECT_EQ(row(3).flags, 0u);  // a formula reads no item of its name
  EXPECT_EQ(row(4).flags, ITER_SPECIAL);

  // The same note, now with the item, plays the part of the next document: the second check must
  // pick up the row that was left open.
  richText("Missing");
  ASSERT_EQ(CheckItemsForTypes(note, &tables->Main), NOERROR);
  EXPECT_EQ(row(2).flags, ITER_TYPECHECKED | ITER_RICHTEXT);
}

}  // namespace

}  // namespace collections_iter_fields_test
