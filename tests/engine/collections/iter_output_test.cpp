/*
 * Tests of the iterator export's column values and JSON output through the
 * collection's exports: the framing of each flavour, head members, value
 * escaping and arrays, numbers, booleans and missing values, special names,
 * values spread over rows, rich-text files and the CSV field limit.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/collections/iter_export.h"
#include "engine/session/charsets.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/nls.h"
#include "platform/standin/nsf.h"
#include "qxplenimar/collection.h"
#include "support/command_run.h"
#include "support/test_env.h"

namespace collections_iter_output_test {

namespace {

namespace fs = std::filesystem;

// These tests run whole exports and compare the files they write. A test saves documents with
// saveDoc(), puts them into the collection with gather(), then calls json() or csv(), which export
// to a fixed name in a temporary directory and return the file's text. The order matters, since
// the collection is filled from what the database holds. Expectations look for exact text or hand
// the output to python3, which must be installed, to be parsed independently. Database, open
// notes, collection and directory are shared through the fixture and removed in TearDown.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class IterOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    const std::string tag = qxtest::testTag("");
    name = "iterout-" + tag + ".nsf";
    NSFDbDelete(name.c_str());
    ASSERT_EQ(qxp::createDatabase(name.c_str(), "Iter", &db), NOERROR);
    // The slash at the end is needed, as the tests build their file names by appending to this
    // string.
    dir = (fs::temp_directory_path() / ("iterout-" + tag)).string() + "/";
    fs::remove_all(dir);
    fs::create_directories(dir);
    collection = new OmbryCollection(session.get());
  }
  // The collection goes first, while the session and the database it was filled from still exist;
  // the session lives until the fixture is destroyed. Notes are closed before their database, and
  // the file is deleted last.
  void TearDown() override {
    delete collection;
    for (NOTEHANDLE n : notes) NSFNoteClose(n);
    if (db != NULLHANDLE) NSFDbClose(db);
    NSFDbDelete(name.c_str());
    fs::remove_all(dir);
  }

  /* A saved document with the given text items; the note stays open. */
  NOTEHANDLE saveDoc(const std::vector<std::pair<std::string, std::string>>& items,
                     const std::string& body = std::string()) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
    EXPECT_EQ(NSFItemSetText(note, "Form", "Memo", MAXWORD), NOERROR);
    // Runs after Form was set to Memo, so a Form among the items replaces the default. Such a
    // document is not found by gather's own formula and needs another selection.
    for (const auto& [item, text] : items)
      EXPECT_EQ(NSFItemSetText(note, item.c_str(), text.data(), static_cast<WORD>(text.size())), NOERROR);
    // Without body text the document has no Body item at all, so a test can also cover a missing
    // rich-text field.
    if (!body.empty()) {
      qxcdkit::RecordBuilder b;
      b.paragraph().text(body);
      EXPECT_EQ(b.appendToNote(note, "Body"), NOERROR);
    }
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    // The handle stays open for tests that add more items; they must call NSFNoteUpdate again
    // before the export. TearDown closes it, so tests must not.
    notes.push_back(note);
    return note;
  }
  void gather(const char* formula = "SELECT Form = \"Memo\"") {
    // Asserts that something was found, since an empty collection would make later failures hard
    // to read. The empty first argument means the local server. Definition notes carry no Form and
    // so do not match the default formula.
    ASSERT_GT(collection->AddByFormula("", name.c_str(), formula, ""), 0u);
  }

  // Each call overwrites out.json, so only the returned text outlives the next export. The export
  // puts its log, out.log, and its folder out_files beside it. With fields null the columns come
  // from a definition note named in the options.
  std::string json(const char* fields, const std::string& options) {
    const std::string path = dir + "out.json";
    collection->ExportToJSON(path.c_str(), "XHTML", fields, nullptr, options.c_str(), 0, nullptr);
    EXPECT_EQ(collection->Status, 0);
    return readFile(path);
  }
  std::string csv(const char* fields, const std::string& options) {
    const std::string path = dir + "out.csv";
    collection->ExportToCSV(path.c_str(), "XHTML", fields, nullptr, options.c_str(), 0, nullptr);
    // Status covers the export as a whole. A field that was cut is reported in Error instead,
    // which the tests of the size limit read for themselves.
    EXPECT_EQ(collection->Status, 0);
    return readFile(path);
  }
  /* python3 reads the text as JSON. */
  bool validJSON(const std::string& text) {
    const std::string path = dir + "check.json";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // python3 opens it. The path goes over as an argument and needs no quoting inside the script.
    std::ofstream(path, std::ios::binary) << text;
    return qxtest::runProgram(dir, "python3", {"-c", "import json,sys; json.load(open(sys.argv[1]))", path}).code ==
           0;
  }

  std::unique_ptr<LSXLsiSession> session;
  std::string name, dir;
  DBHANDLE db = NULLHANDLE;
  std::vector<NOTEHANDLE> notes;
  OmbryCollection* collection = nullptr;
};

TEST_F(IterOutputTest, DefaultFlavourFramesTwoDocumentsExactly) {
  saveDoc({{"Subject", "one"}});
  saveDoc({{"Subject", "two"}});
  gather();
  const std::string out = json("Subject", "IncludeUNID=No");
  // Compares the whole file, blanks and line breaks included, and shows that documents leave in
  // the order they were saved. IncludeUNID=No is needed because a UNID differs with every run.
  EXPECT_EQ(out,
            "{\"tarvo-results\": {\n \"documents\":[{\"Subject\":\"one\"},\n{\"Subject\":\"two\"}],\n \"Count\":2\n}}");
  EXPECT_TRUE(validJSON(out));
}

TEST_F(IterOutputTest, SingleObjectAndObjectNames) {
  saveDoc({{"Subject", "one"}});
  saveDoc({{"Subject", "two"}});
  gather();
  // Single=Yes writes the first document alone, without array or count, and leaves out the UNID
  // unless it is asked for.
  EXPECT_EQ(json("Subject", "Single=Yes"), "{\"tarvo-results\":{\"Subject\":\"one\"} }");
  // The digit and the blank in front of the first letter are dropped from the name. In 123 nothing
  // is left after that, so the default name is used.
  EXPECT_EQ(json("Subject", "ObjectName='9 lives' IncludeUNID=No").substr(0, 10), "{\"lives\": ");
  EXPECT_EQ(json("Subject", "ObjectName=123").substr(0, 18), "{\"tarvo-results\": ");
}

TEST_F(IterOutputTest, TextsAreEscapedAndListsAreArrays) {
  NOTEHANDLE note = saveDoc({{"Subject", "a\nb/c"}});
  ASSERT_EQ(NSFItemAppendTextList(note, "Tags", "first", 5, TRUE), NOERROR);
  // Brackets and a semicolon inside a value must not be mistaken for list syntax: the item has to
  // come out as two array elements, not three.
  ASSERT_EQ(NSFItemAppendTextList(note, "Tags", "x];[y", 5, TRUE), NOERROR);
  // Control characters as the platform stores them (LMBCS).
  char odd[64];
  // Returns the converted length, which is passed on when the item is set, so the text need not be
  // terminated.
  const WORD n = ConvertToLMBCS(session.get(), "tab\there\x0b\x1f\r", NLS_NULLTERM, odd, sizeof odd, 171);
  ASSERT_EQ(NSFItemSetText(note, "Odd", odd, n), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  gather();
  const std::string out = json("Subject, Tags, Odd", "Single=Yes");
  EXPECT_NE(out.find("\"Subject\":\"a<br />b\\/c\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"Tags\":[\"first\",\"x];[y\"]"), std::string::npos) << out;
  EXPECT_NE(out.find("\"Odd\":\"tab here\\u000b\\u001f\""), std::string::npos) << out;
  EXPECT_TRUE(validJSON(out)) << out;
}

TEST_F(IterOutputTest, DominoHeadMembers) {
  saveDoc({{"Subject", "one"}, {"Form", "Me\"mo"}});
  // The Form was replaced to put a quotation mark into the head member, so the documents have to
  // be selected by Subject.
  gather("SELECT Subject = \"one\"");
  const std::string out = json("Subject", "JSONFormat=Domino");
  EXPECT_EQ(out.substr(0, 2), "[\n");
  // The member is written even when it has no value.
  EXPECT_NE(out.find("\"@authors\":\"\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"@form\":\"Me\\\"mo\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"@unid\":\""), std::string::npos) << out;
  EXPECT_TRUE(validJSON(out)) << out;
}

TEST_F(IterOutputTest, NumbersBooleansAndMissingValues) {
  saveDoc({{"Low", "-5"}, {"A", "Maybe"}, {"B", "Off"}, {"C", "atf"}});
  gather();
  const std::string out = json("Low{N0;100}, A{B}, B{B}, C{B}, NoNum{N}, NoBool{B}, NoText", "Single=Yes");
  // The text -5 is read as a number and raised to the lower bound of 0..100.
  EXPECT_NE(out.find("\"Low\":0,"), std::string::npos) << out;
  // Of these texts only Off counts as false; Maybe and atf come out as true. So an unfamiliar word
  // does not make a boolean column false.
  EXPECT_NE(out.find("\"A\":true,\"B\":false,\"C\":true"), std::string::npos) << out;
  // A missing item still gives a value when the column has a type: 0 for a number, false for a
  // boolean. An untyped column is left out, unless AllItems=Yes asks for an empty text.
  EXPECT_NE(out.find("\"NoNum\":0,\"NoBool\":false"), std::string::npos) << out;
  EXPECT_EQ(out.find("NoText"), std::string::npos) << out;
  EXPECT_NE(json("NoText", "Single=Yes AllItems=Yes").find("\"NoText\":\"\""), std::string::npos);
}

TEST_F(IterOutputTest, IntegerDefinitionRaisesBelowMinimumAndLogs) {
  saveDoc({{"Amount", "-5"}, {"Huge", "-20000000"}});
  gather();
  NOTEHANDLE definition = NULLHANDLE;
  ASSERT_EQ(NSFNoteCreate(db, &definition), NOERROR);
  NSFItemSetText(definition, "Main1Name", "Amount", MAXWORD);
  NSFItemSetText(definition, "Main1Type", "Integer", MAXWORD);
  NSFItemSetText(definition, "Main2Name", "Huge", MAXWORD);
  NSFItemSetText(definition, "Main2Type", "Salary", MAXWORD);
  // The note is never saved; the export reads it through the open handle given in DirectHandle. It
  // is listed here so that TearDown closes it after the export.
  notes.push_back(definition);
  const std::string out =
      json(nullptr, "Single=Yes Logging=All DirectHandle=" + std::to_string(static_cast<unsigned long>(definition)));
  // Integer has a minimum of 0, so -5 is raised and logged. Salary keeps the general lower limit,
  // and -20000000 passes unchanged.
  EXPECT_NE(out.find("\"Amount\":0,\"Huge\":-20000000"), std::string::npos) << out;
  const std::string log = readFile(dir + "out.log");
  EXPECT_NE(log.find("field 'Amount' value of -5.000000 below minimum of 0.000000. Adjusted."), std::string::npos)
      << log;
}

TEST_F(IterOutputTest, SpecialNames) {
  saveDoc({{"Subject", "one"}});
  gather();
  const std::string out = json("#DBPath=p, #DBPathX=q, #Nothing=r", "Single=Yes");
  // Both names are expected to give a value: #DBPathX is recognised by its beginning, #DBPath. An
  // unknown name such as #Nothing drops its column.
  const size_t p = out.find("\"p\":\""), q = out.find("\"q\":\"");
  ASSERT_NE(p, std::string::npos) << out;
  ASSERT_NE(q, std::string::npos) << out;
  // Five characters, the quoted key with its colon and the opening quote, are skipped to reach the
  // value, which ends at the next quotation mark.
  const std::string pv = out.substr(p + 5, out.find('"', p + 5) - p - 5);
  EXPECT_NE(pv.find("iterout-"), std::string::npos) << out;
  EXPECT_EQ(out.substr(q + 5, pv.size()), pv);
  EXPECT_EQ(out.find("\"r\""), std::string::npos) << out;
}

TEST_F(IterOutputTest, RepeatItemsSpreadsValuesOverRows) {
  saveDoc({{"Letters", "x;y;z"}, {"Digits", "1;2"}, {"Subject", "s"}});
  gather();
  const std::string out = csv("Letters, Digits, Subject", "RepeatBy=Item RepeatItems=2 IncludeRepeatInfo=No");
  // RepeatItems=2 spreads the first two columns. The longest, Letters, sets the number of rows to
  // three; Digits has run out by the third and leaves its place empty. Subject lies beyond the two
  // and is repeated in every row.
  EXPECT_EQ(out, "x,1,s\ny,2,s\nz,,s\n");
  const std::string js = json("Letters, Digits", "RepeatBy=Item RepeatItems=2 IncludeUNID=No IncludeRepeatInfo=No");
  EXPECT_NE(js.find("{\"Letters\":\"z\",\"Digits\":\"\"}"), std::string::npos) << js;
  EXPECT_TRUE(validJSON(js)) << js;
}

TEST_F(IterOutputTest, RichTextFieldsToFiles) {
  saveDoc({{"Subject", "one"}}, "Body words");
  gather();
  const std::string out = json("Subject, Body", "Single=Yes IncludeUNID=Yes RTFieldsToFiles=Yes");
  char unid[33] = {};
  const size_t u = out.find("\"UNID\":\"");
  ASSERT_NE(u, std::string::npos) << out;
  // The eight characters skipped are the key, its colon and the opening quote. A UNID has 32
  // characters, and the zeroed 33rd byte ends the string used in the file name.
  memcpy(unid, out.data() + u + 8, 32);
  const std::string file = dir + "out_files/" + unid + "_Body.htm";
  EXPECT_TRUE(fs::exists(file)) << out;
  EXPECT_NE(readFile(file).find("Body words"), std::string::npos);
  // Looks for the end of the file name only, because slashes in a path are escaped in the JSON
  // text.
  EXPECT_NE(out.find("_Body.htm\""), std::string::npos) << out;
  EXPECT_TRUE(validJSON(out)) << out;
}

TEST_F(IterOutputTest, LongRichTextIsCutInCSV) {
  saveDoc({{"Subject", "one"}}, std::string(40000, 'w'));
  gather();
  std::string out = csv("Body", "");
  // By default the cut is silent: the 40000 characters come back shortened to near the limit of
  // 32666, with no error set.
  EXPECT_EQ(collection->Error, 0);
  EXPECT_LE(out.size(), 32666u + 8);
  EXPECT_GE(out.size(), 32000u);
  // Cleared so that the code checked below can only come from the second export. That export still
  // succeeds as a whole, since csv() expects a Status of 0.
  collection->Error = 0;
  out = csv("Body", "RaiseErrorOnFieldSizeLimit=Yes");
  EXPECT_EQ(collection->Error, QX_COLL_ERR_CSV_CUT);
}

}  // namespace

namespace {

TEST_F(IterOutputTest, EveryFlavourIsValidJSON) {
  saveDoc({{"Subject", "one \"quoted\""}});
  saveDoc({{"Subject", "two"}}, "Body words");
  gather();
  // Quotation marks in the subject and in LinkURLDirectory test that document values and option
  // texts are both escaped. The two documents, one with a Body and one without, also test the
  // separators around a missing member.
  const char* options[] = {"",
                           "JSONFormat=Cloudant",
                           "JSONFormat=Domino HREFBase='http://x/db.nsf/'",
                           "JSONFormat=MongoDB IncludeParentUNID=Yes",
                           "JSONFormat=Watson",
                           "PrettyPrint=Yes IncludeLink=htm LinkURLDirectory='a\"b/'",
                           "Single=Yes PrettyPrint=Yes"};
  for (const char* o : options) {
    const std::string out = json("Subject, Body", o);
    EXPECT_TRUE(validJSON(out)) << o << "\n" << out;
  }
  EXPECT_NE(json("Subject", "JSONFormat=Cloudant").find("{\"docs\":["), std::string::npos);
}

TEST_F(IterOutputTest, NumbersThatAreNoNumbersAreNull) {
  NOTEHANDLE note = saveDoc({{"Subject", "one"}});
  const NUMBER nan = NAN;
  ASSERT_EQ(NSFItemSetNumber(note, "Ratio", &nan), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  gather();
  const std::string out = json("Ratio", "Single=Yes");
  // JSON has no notation for NaN. This search is the real test, because Python's json module would
  // also accept a bare NaN in the parse that follows.
  EXPECT_NE(out.find("\"Ratio\":null"), std::string::npos) << out;
  EXPECT_TRUE(validJSON(out)) << out;
}

TEST_F(IterOutputTest, WatsonUnitsFromTemplates) {
  saveDoc({{"Subject", "one/two"}, {"Title", "T<1>"}});
  gather();
  NOTEHANDLE definition = NULLHANDLE;
  ASSERT_EQ(NSFNoteCreate(db, &definition), NOERROR);
  NSFItemSetText(definition, "Main1Name", "Subject", MAXWORD);
  // A $$ followed by a column name is replaced by that column's value, while the lone $$ at the
  // end must stay as it is.
  NSFItemSetText(definition, "FormatBody", "Body of $$Subject and $$", MAXWORD);
  NSFItemSetText(definition, "FormatIteration", "Row \"$$Subject\"", MAXWORD);
  // Holds the name of an item, not the title itself: the unit's title becomes the T<1> stored in
  // Title, with its angle brackets kept.
  NSFItemSetText(definition, "BodyTitle", "Title", MAXWORD);
  notes.push_back(definition);
  const std::string out =
      json(nullptr, "JSONFormat=Watson DirectHandle=" + std::to_string(static_cast<unsigned long>(definition)));
  EXPECT_NE(out.find("\"answer_units\":["), std::string::npos) << out;
  EXPECT_NE(out.find("\"text\":\"Body of one\\/two and $$\"}]}"), std::string::npos) << out;
  EXPECT_NE(out.find("\"title\":\"T<1>\""), std::string::npos) << out;
  // Quotation marks of the template and the slash of the value are both escaped, so the escaping
  // covers the finished text and not just the inserted value.
  EXPECT_NE(out.find("\"text\":\"Row \\\"one\\/two\\\"\"}]}"), std::string::npos) << out;
  EXPECT_TRUE(validJSON(out)) << out;
}

}  // namespace

namespace {

TEST_F(IterOutputTest, FormulaColumns) {
  saveDoc({{"Subject", "one"}});
  gather();
  // In each column the part after the last = is the key, and option letters follow the key. With
  // {N} the result of 1 + 2 is written as a number, without quotes.
  const std::string out = json("Subject + \"/2\"=joined, 1 + 2=size{N}", "Single=Yes");
  EXPECT_NE(out.find("\"joined\":\"one\\/2\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"size\":3"), std::string::npos) << out;
}

/* UTF-8 text in the platform's set. */
std::string lmbcs(const std::string& utf8) {
  // Three bytes for each input byte plus eight leave room for characters that grow in the
  // conversion. The result is built from the returned length, so no terminator is needed.
  std::vector<char> out(utf8.size() * 3 + 8);
  const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(), (WORD)utf8.size(), out.data(), (WORD)out.size());
  return std::string(out.data(), n);
}

TEST_F(IterOutputTest, NamesFormulasAndRepeatedRichTextLeaveInTheOutputSetOnce) {
  // The literal is split before the e because e is a hexadecimal digit and would otherwise be read
  // as part of the escape in front of it.
  const std::string cafe = "Caf\xC3\xA9 \xE2\x82\xAC", item = "\xC3\x9Cn\xC3\xAF",
                    greeting = "Gr\xC3\xBC\xC3\x9F" "e", body = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE4\xB8\x80";
  {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    const std::string subject = lmbcs(cafe), name = lmbcs(item), value = lmbcs(greeting);
    NSFItemSetText(note, "Subject", subject.data(), (WORD)subject.size());
    // The item's name is converted as well as its value, as both are stored in the platform's set.
    NSFItemSetText(note, name.c_str(), value.data(), (WORD)value.size());
    qxcdkit::RecordBuilder b;
    b.paragraph().text(lmbcs(body));
    ASSERT_EQ(b.appendToNote(note, "Body"), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    notes.push_back(note);
  }
  gather();
  // The field list must name the item in the same set as the note does, or the column would not
  // find it.
  const std::string fields = "Subject + \"!\"=computed, " + lmbcs(item);
  // Each output read by its own reader: the values are the source texts.
  const std::string reader =
      "import json,sys\n"
      "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
      "rows=d['tarvo-results']['documents']\n"
      "sys.stdout.buffer.write('|'.join('%s=%s' % (k, r[k]) for r in rows for k in sorted(r)).encode())\n";
  const std::string path = dir + "values.json";
  // The rich text spread over rows goes by its plain text.
  const struct {
    std::string fields, options, expected;
  } cases[] = {
      {fields, "IncludeUNID=No", "computed=" + cafe + "!|" + item + "=" + greeting},
      {fields + ", Body", "IncludeUNID=No RepeatBy=Item RepeatItems=3 IncludeRepeatInfo=No",
       "Body=" + body + "|computed=" + cafe + "!|" + item + "=" + greeting},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string out = json(c.fields.c_str(), c.options);
    std::ofstream(path, std::ios::binary) << out;
    const qxtest::Outcome read = qxtest::runProgram(dir, "python3", {"-c", reader, path});
    ASSERT_EQ(read.code, 0) << read.err << out;
    // An exact comparison, so a value converted twice, or not at all, fails here even though the
    // JSON around it would still parse.
    EXPECT_EQ(c.expected, read.out) << out;
  }
  // CSV with Charset=UTF-8: the title and the values, read by Python's csv.
  const std::string text = csv(fields.c_str(), "Charset=UTF-8 FieldTitles=Yes");
  std::ofstream(path, std::ios::binary) << text;
  const qxtest::Outcome read = qxtest::runProgram(
      dir, "python3",
      {"-c",
       "import csv,sys\nrows=list(csv.reader(open(sys.argv[1],encoding='utf-8',newline='')))\n"
       "sys.stdout.buffer.write('|'.join(c.strip() for r in rows for c in r).encode())\n",
       path});
  ASSERT_EQ(read.code, 0) << read.err << text;
  EXPECT_NE(read.out.find(item), std::string::npos) << read.out;
  EXPECT_NE(read.out.find(cafe + "!"), std::string::npos) << read.out;
  EXPECT_NE(read.out.find(greeting), std::string::npos) << read.out;
}

}  // namespace

}  // namespace collections_iter_output_test
