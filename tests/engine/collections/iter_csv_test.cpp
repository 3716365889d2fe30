/*
 * Tests of the iterator export's CSV writer: quoting of text, list, literal,
 * property, number and boolean values under the comma and other
 * separators; the header row in each repeat mode; the leading fields of a
 * row; and, read back with a strict CSV reader, that the header and every
 * row hold the same number of fields.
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
#include "qxplenimar/collection.h"
#include "support/test_env.h"

namespace collections_iter_csv_test {

namespace {

using Rows = std::vector<std::vector<std::string>>;

/* A strict CSV reader (one-character delimiter): a quoted field runs to a
 * closing quote that is followed by the delimiter or a line end; anything
 * else fails the test. */
Rows readCsv(const std::string& text, char delimiter) {
  // Fields are collected character by character into field, then moved to row at a delimiter or
  // line end. Failures are reported with ADD_FAILURE, which does not stop the calling test, so a
  // broken text still gives back the rows finished so far and the caller's own checks run on them.
  Rows rows;
  std::vector<std::string> row;
  std::string field;
  size_t at = 0;
  // Tells a blank line from a line whose fields are empty: it is set by a quoted field or a
  // delimiter. So "x," gives two fields, a line holding just a pair of quotes gives one, and a
  // blank line gives a row with none.
  bool lineHasField = false;
  while (at < text.size()) {
    // A quote opens a quoted field just at the field's start. Once a character has been collected,
    // the same quote falls through to the bare quote failure below.
    if (text[at] == '"' && field.empty()) {
      ++at;
      for (;;) {
        if (at >= text.size()) {
          ADD_FAILURE() << "unterminated quoted field in: " << text;
          return rows;
        }
        if (text[at] == '"') {
          // Two quotes in a row stand for one quote of the value and the field goes on; a single
          // quote closes it. The bounds check lets a closing quote be the text's last character.
          if (at + 1 < text.size() && text[at + 1] == '"') {
            field += '"';
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        field += text[at++];
      }
      // The delimiter or line end is left unread here, so the next pass of the outer loop stores
      // the field in the same way as a bare one.
      if (at < text.size() && text[at] != delimiter && text[at] != '\n') {
        ADD_FAILURE() << "text after a closing quote at " << at << " in: " << text;
        return rows;
      }
      lineHasField = true;
      continue;
    }
    const char c = text[at++];
    if (c == delimiter) {
      row.push_back(field);
      field.clear();
      lineHasField = true;
    } else if (c == '\n') {
      if (lineHasField || !field.empty()) row.push_back(field);
      rows.push_back(row);
      row.clear();
      field.clear();
      lineHasField = false;
    } else {
      // A CR is accepted inside quotes but not outside, so rows ending in CR LF would fail here.
      // The character is still taken into the field and reading goes on.
      if (c == '"' || c == '\r') ADD_FAILURE() << "bare quote or CR at " << at - 1 << " in: " << text;
      field += c;
    }
  }
  // Stores a last line that has no line feed at its end.
  if (lineHasField || !field.empty()) {
    row.push_back(field);
    rows.push_back(row);
  }
  return rows;
}

// Drives the CSV writer's functions directly on an iterexport_info filled by hand, without a
// collection or a running export. Tests change single options in info, write into its buffer and
// compare the bytes. Just the tests that need a document call openNote.
class IterCsvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    tables = std::make_unique<ITER_TABLES>();
    // TearDown releases all four tables, though a test may parse into one or none, so they must
    // start out zeroed rather than hold stray counts and pointers.
    memset(tables.get(), 0, sizeof(ITER_TABLES));
    // One byte longer than the BufferSize given to the writer below.
    buffer.assign(ITER_BUFFER_SIZE + 1, '\0');
    info = std::make_unique<iterexport_info>();
    info->Session = session.get();
    info->Format = ITER_FORMAT_CSV;
    info->Buffer = buffer.data();
    info->BufferSize = ITER_BUFFER_SIZE;
    info->Tables = tables.get();
    info->Row = 1;
    info->RowCount = 1;
    setSeparator(",");
    snprintf(info->UNIDText, sizeof info->UNIDText, "%s", "0123456789ABCDEF0123456789ABCDEF");
  }
  // The note is closed before its database, and the database before its file is deleted. Tests
  // that never call openNote leave both handles at NULLHANDLE and path empty, so nothing is closed
  // or deleted for them.
  void TearDown() override {
    ReleaseIterItems(&tables->Main);
    ReleaseIterItems(&tables->Response);
    ReleaseIterItems(&tables->Parent);
    ReleaseIterItems(&tables->Link);
    if (note != NULLHANDLE) NSFNoteClose(note);
    if (db != NULLHANDLE) NSFDbClose(db);
    if (!path.empty()) NSFDbDelete(path.c_str());
  }

  void setSeparator(const char* separator) { snprintf(info->Separator, sizeof info->Separator, "%s", separator); }
  // Parses a column list into tables->Main. The assertion leaves just this helper when it fails,
  // not the test that called it.
  void columns(const char* list) {
    WORD count = 0;
    ASSERT_EQ(ParseIterItemDefinitions(session.get(), ITER_FORMAT_CSV, list, &count, &tables->Main, nullptr), NOERROR);
  }
  // Cut by Used and not by a NUL, so a zero byte wrongly written in the middle of a row would show
  // up in the comparison.
  std::string output() const { return std::string(info->Buffer, info->Used); }
  void clear() {
    info->Used = 0;
    info->Buffer[0] = '\0';
  }

  /* One row of values through the writer, as the column code hands them. */
  std::string row(const std::vector<itervalue_info>& values, const _ITER_ITEM* column = nullptr) {
    // Starts from an empty buffer, so the result is this one row and any earlier output is gone.
    // The head writes the leading fields that info's options ask for. A begin call must come
    // before each value, as the separators come from there, and the row end closes the line.
    clear();
    IterCSVRowHead(info.get());
    for (const itervalue_info& v : values) {
      IterCSVBeginColumn(info.get());
      IterCSVWriteValue(info.get(), column, &v);
    }
    IterCSVRowEnd(info.get());
    return output();
  }
  // Keeps the pointer and does not copy the text, so t must live until the value has been written.
  // The length comes from strlen, so a text with a NUL inside needs bytes() instead.
  static itervalue_info text(const char* t) {
    itervalue_info v{};
    v.Kind = ITER_VALUE_TEXT;
    v.Text = t;
    v.Length = static_cast<DWORD>(strlen(t));
    return v;
  }
  // Takes the length from the string, so a NUL inside counts as part of the value. The string must
  // outlive the result.
  static itervalue_info bytes(const std::string& t) {
    itervalue_info v{};
    v.Kind = ITER_VALUE_TEXT;
    v.Text = t.data();
    v.Length = static_cast<DWORD>(t.size());
    return v;
  }
  static itervalue_info kind(WORD k, const char* t = "") {
    itervalue_info v = text(t);
    v.Kind = k;
    return v;
  }
  // Stores the address of the number, not the number itself, so the double must still exist when
  // the row is written.
  static itervalue_info numberOf(const double* n) {
    itervalue_info v = kind(ITER_VALUE_NUMBER);
    v.Numbers = n;
    v.NumberCount = 1;
    return v;
  }
  /* The value a source without one gives a column of this kind. */
  static itervalue_info missingOf(WORD k) {
    // Text is empty and Numbers stays null; what gets written must come from the kind and the
    // Missing mark alone.
    itervalue_info v = kind(k);
    v.Missing = 1;
    return v;
  }

  void openNote() {
    // Process id and test name keep tests running at the same time apart. The delete below clears
    // a file left by an earlier run, and since path is set first, TearDown removes the file even
    // if a later step here fails.
    path = std::string("itercsv-") + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".nsf";
    NSFDbDelete(path.c_str());
    ASSERT_EQ(qxp::createDatabase(path.c_str(), "Csv", &db), NOERROR);
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    info->Note = note;
  }

  std::unique_ptr<LSXLsiSession> session;
  std::unique_ptr<ITER_TABLES> tables;
  std::vector<char> buffer;
  // Holds plain pointers into session, tables and buffer. It is declared after them and so is
  // destroyed before them.
  std::unique_ptr<iterexport_info> info;
  std::string path;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
};

// The leading "x" keeps the tested value from being the line's sole field, since a lone empty
// field is written differently, as the end of the test shows. The NUL case expects the two
// characters backslash and r in place of the zero byte, inside quotes.
TEST_F(IterCsvTest, TextValuesAreBareUnlessTheyHoldACommaQuoteCrOrLf) {
  struct Case {
    std::string value;
    const char* written;
  };
  const Case cases[] = {
      {"plain", "x,plain\n"},
      {"O'Brien, Jim", "x,\"O'Brien, Jim\"\n"},
      {"say \"hi\"", "x,\"say \"\"hi\"\"\"\n"},
      {"line\rend", "x,\"line\rend\"\n"},
      {"line\nend", "x,\"line\nend\"\n"},
      {std::string("nul\0in", 6), "x,\"nul\\rin\"\n"},
      {"", "x,\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(row({text("x"), bytes(c.value)}), c.written);
  }
  // A line of one empty field is not an empty line.
  EXPECT_EQ(row({text("")}), "\"\"\n");
  // The size must be asserted before element 0 is used. Written without its quotes, the lone empty
  // field would come back as a row of no fields.
  ASSERT_EQ(readCsv(row({text("")}), ',').size(), 1u);
  EXPECT_EQ(readCsv(row({text("")}), ',')[0].size(), 1u);
}

// Under a tab, the number 5 and the empty text are quoted while a present boolean is a bare true.
// A missing boolean becomes a quoted "false" and a missing number a quoted "0". Under the comma
// the same missing values give an empty field and a bare 0.
TEST_F(IterCsvTest, OtherSeparatorsQuoteEveryTextAndNumberButNotBooleans) {
  setSeparator("\t");
  const double five = 5;
  const itervalue_info number = numberOf(&five);
  itervalue_info yes = kind(ITER_VALUE_BOOLEAN);
  yes.Boolean = 1;
  const itervalue_info noBoolean = missingOf(ITER_VALUE_BOOLEAN);
  const itervalue_info noNumber = missingOf(ITER_VALUE_NUMBER);
  EXPECT_EQ(row({number, text(""), text("a"), yes, noBoolean, noNumber}),
            "\"5\"\t\"\"\t\"a\"\ttrue\t\"false\"\t\"0\"\n");

  setSeparator(",");
  EXPECT_EQ(row({number, yes, noBoolean, noNumber}), "5,true,,0\n");
  ASSERT_EQ(ParseIterItemDefinitions(session.get(), ITER_FORMAT_CSV, "Amount{T}", &tables->Main.count, &tables->Main,
                                     nullptr),
            NOERROR);
  // The value is the same one that gave a bare 5 above. The quotes come from the column, which was
  // defined with {T}, so a column must be passed for this case.
  EXPECT_EQ(row({number}, &tables->Main.items[0]), "\"5\"\n");

  // Only the first 11 characters of a long separator are kept by the driver;
  // the writer joins with whatever it holds.
  setSeparator("<->");
  EXPECT_EQ(row({text("a"), text("b")}), "\"a\"<->\"b\"\n");
}

TEST_F(IterCsvTest, NumbersKeepEveryDigitAndWholeNumbersTheirDigitsAlone) {
  struct Case {
    double value;
    const char* written;
  };
  // Six significant digits would turn 1234567.89 into 1.23457e+06 and lose the cents, while
  // printing all 17 would give 0.1 a tail of stray digits. Whole numbers are expected without a
  // point or an exponent, even at eight or nine digits.
  const Case cases[] = {
      {123456789.0, "123456789\n"},   {1234567.89, "1234567.89\n"}, {-20000000.0, "-20000000\n"},
      {0.000012345678, "1.2345678e-05\n"}, {0.1, "0.1\n"},     {42.0, "42\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(row({numberOf(&c.value)}), c.written);
  }
}

TEST_F(IterCsvTest, ListsLiteralsPropertiesAndRenderedFields) {
  const char entries[] = "a\0b\0,c";  // each entry followed by a NUL
  // Lengths leave out the NUL after each entry. The third entry is the two characters comma and c,
  // and its comma gets the whole joined field quoted.
  const DWORD lengths[] = {1, 1, 2};
  itervalue_info list = kind(ITER_VALUE_LIST);
  list.Text = entries;
  list.Entries = 3;
  list.EntryLengths = lengths;
  EXPECT_EQ(row({list}), "\"a;b;,c\"\n");
  // With the third entry out of the count no comma is left to write, so the field is bare; the
  // text behind the second entry must not influence the quoting.
  list.Entries = 2;
  EXPECT_EQ(row({list}), "a;b\n");

  // A literal that is already a quoted field passes unchanged and is not quoted twice, while a
  // bare one holding a comma gets its quotes.
  EXPECT_EQ(row({kind(ITER_VALUE_LITERAL, "as is")}), "as is\n");
  EXPECT_EQ(row({kind(ITER_VALUE_LITERAL, "\"already, one\"")}), "\"already, one\"\n");
  EXPECT_EQ(row({kind(ITER_VALUE_LITERAL, "two,fields")}), "\"two,fields\"\n");

  struct Case {
    const char* value;
    const char* written;
  };
  // Values marked FromRichText follow a stricter rule: "-5", "it's", "a=b" and "@x" hold no comma,
  // quote, CR or LF and are quoted all the same.
  const Case properties[] = {{"Arial", "Arial\n"}, {"-5", "\"-5\"\n"}, {"it's", "\"it's\"\n"},
                             {"a=b", "\"a=b\"\n"}, {"@x", "\"@x\"\n"},   {"q\"", "\"q\"\"\"\n"}};
  for (const Case& c : properties) {
    itervalue_info v = text(c.value);
    v.FromRichText = 1;
    EXPECT_EQ(row({v}), c.written);
  }

  // The renderer wrote the whole field itself.
  clear();
  IterCSVRowHead(info.get());
  IterCSVBeginColumn(info.get());
  // Stands in for the renderer, which puts its output in the buffer between the begin call and the
  // value call. Writing the RENDERED value must then add nothing, or the field would appear twice.
  // The MIME value after it leaves an empty field, seen as the comma before the line end.
  IterWriteText(info.get(), "\"<p>x</p>\"");
  itervalue_info rendered = kind(ITER_VALUE_RENDERED);
  IterCSVWriteValue(info.get(), nullptr, &rendered);
  IterCSVBeginColumn(info.get());
  itervalue_info mime = kind(ITER_VALUE_MIME);
  IterCSVWriteValue(info.get(), nullptr, &mime);
  IterCSVRowEnd(info.get());
  EXPECT_EQ(output(), "\"<p>x</p>\",\n");
}

TEST_F(IterCsvTest, HeaderRowsOfEachRepeatMode) {
  // The title "2nd amount" must come out as $nd_amount: the leading digit becomes a dollar sign
  // and the blank an underscore.
  columns("Subject, Body, Amount=2nd amount, $$Summary");
  // Body is marked as a rich text column whose type is already known, which drops it from the
  // header when rows repeat by attachment. $$Summary, marked as a template variable, has no header
  // in any of the cases.
  tables->Main.items[1].flags |= ITER_TYPECHECKED | ITER_RICHTEXT;
  tables->Main.items[3].flags |= ITER_TEMPLATEVAR;
  WORD count = 0;
  ASSERT_EQ(ParseIterItemDefinitions(session.get(), ITER_FORMAT_CSV, "Topic", &count, &tables->Link, nullptr), NOERROR);
  struct Case {
    WORD mode;
    int repeatInfo, hash, unid, parent, link;
    const char* header;
  };
  // MD5HASH is expected just in the attachment and chunk modes, though four of the cases ask for
  // it. The attachment mode brings UNID even with the option off. With RepeatItems at 2, the item
  // mode puts Pos1 and Pos2 after the first two columns.
  const Case cases[] = {
      {ITER_REPEAT_NONE, 0, 0, 0, 0, 0, "Subject,Body,$nd_amount,Topic\n"},
      {ITER_REPEAT_NONE, 0, 1, 1, 1, 1, "UNID,PARENTUNID,LINKPATH,Subject,Body,$nd_amount,Topic\n"},
      {ITER_REPEAT_ATTACHMENTS, 1, 1, 0, 0, 0, "ATTNAME,ATTPOS,ATTCOUNT,MD5HASH,UNID,Subject,$nd_amount,Topic\n"},
      {ITER_REPEAT_CHUNK, 1, 1, 1, 0, 0, "RT_FIELD,TARGET,MD5HASH,UNID,Subject,Body,$nd_amount,Topic\n"},
      {ITER_REPEAT_ITEM, 1, 1, 0, 0, 0, "Subject,Pos1,Body,Pos2,$nd_amount,Topic\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    // Whether a column has a field depends on the mode: Body has none with attachments but has one
    // by chunk. A decision kept in these flags from the case before would spoil the next header.
    for (WORD i = 0; i < tables->Main.count; ++i) tables->Main.items[i].flags &= ~(ITER_CSV_SETTLED | ITER_CSV_NOFIELD);
    info->RepeatMode = c.mode;
    info->RepeatItems = 2;
    info->IncludeRepeatInfo = c.repeatInfo;
    info->IncludeHash = c.hash;
    info->IncludeUNID = c.unid;
    info->IncludeParentUNID = c.parent;
    info->IncludeLink = c.link;
    clear();
    IterCSVHeaderRow(info.get());
    EXPECT_EQ(output(), c.header);
  }
}

TEST_F(IterCsvTest, LeadingFieldsAreQuotedAsValues) {
  openNote();
  info->IncludeRepeatInfo = 1;
  info->IncludeHash = 1;

  info->RepeatMode = ITER_REPEAT_CHUNK;
  snprintf(info->RepeatBody, sizeof info->RepeatBody, "%s", "Body, main");
  snprintf(info->RepeatChunk, sizeof info->RepeatChunk, "%s", "Table *, Row 1");
  // The row number replaces the star, so "Table *, Row 1" gives "Table 2, Row 1". A chunk name
  // without a star gets the number after a blank, as in "Table 2".
  info->Row = 2;
  EXPECT_EQ(row({}), "\"Body, main\",\"Table 2, Row 1\",00000000000000000000000000000000\n");
  snprintf(info->RepeatChunk, sizeof info->RepeatChunk, "%s", "Table");
  EXPECT_EQ(row({}), "\"Body, main\",Table 2,00000000000000000000000000000000\n");

  info->RepeatMode = ITER_REPEAT_ATTACHMENTS;
  info->RowKind = ITER_ROW_ATTACHMENT;
  info->RowCount = 3;
  snprintf(info->RowFileName, sizeof info->RowFileName, "%s", "report, \"final\".txt");
  EXPECT_EQ(row({text("s")}),
            "\"report, \"\"final\"\".txt\",2,3,00000000000000000000000000000000,0123456789ABCDEF0123456789ABCDEF,s\n");
  // Row is still 2, RowCount 3 and the file name is still set, yet the row must show the marker
  // name and zeros for position and count.
  info->RowKind = ITER_ROW_NOATTACHMENTS;
  EXPECT_EQ(row({text("s")}),
            "-NoAttachments-,0,0,00000000000000000000000000000000,0123456789ABCDEF0123456789ABCDEF,s\n");

  info->RepeatMode = ITER_REPEAT_NONE;
  info->IncludeUNID = 0;
  info->IncludeLink = 1;
  info->IncludeParentUNID = 1;
  snprintf(info->LinkURLDirectory, sizeof info->LinkURLDirectory, "%s", "http://host/a,b/");
  snprintf(info->LinkExtension, sizeof info->LinkExtension, "%s", ".htm");
  // The note has no $REF yet, so the parent's UNID is 32 zeros. The link joins directory, UNID and
  // extension, and the comma in the directory gets the whole link quoted.
  EXPECT_EQ(row({text("s")}),
            "00000000000000000000000000000000,\"http://host/a,b/0123456789ABCDEF0123456789ABCDEF.htm\",s\n");

  // The parent's UNID from $REF.
  BYTE ref[2 + 16] = {1, 0};
  // After a two-byte count of one entry come the bytes 1 to 16. Each half of eight bytes is
  // printed from its last byte to its first, as a little-endian number is: 01 to 08 gives
  // 0807060504030201, and 09 to 10 hex gives 100F0E0D0C0B0A09.
  for (int i = 0; i < 16; ++i) ref[2 + i] = static_cast<BYTE>(i + 1);
  ASSERT_EQ(NSFItemAppend(note, 0, "$REF", 4, TYPE_NOTEREF_LIST, ref, sizeof ref), NOERROR);
  info->IncludeLink = 0;
  EXPECT_EQ(row({}), "0807060504030201100F0E0D0C0B0A09\n");
}

TEST_F(IterCsvTest, HeaderAndEveryRowHoldTheSameNumberOfFields) {
  columns("Subject, Body, Amount{N}, Flag{B}, $$Hidden, Tags");
  const double seven = 7;
  const itervalue_info number = numberOf(&seven);
  const itervalue_info missingNumber = missingOf(ITER_VALUE_NUMBER);
  const itervalue_info missingBoolean = missingOf(ITER_VALUE_BOOLEAN);
  const itervalue_info missing = missingOf(ITER_VALUE_EMPTY);

  for (const char* separator : {",", "\t", "^"}) {
    for (WORD mode : {ITER_REPEAT_NONE, ITER_REPEAT_ATTACHMENTS, ITER_REPEAT_CHUNK, ITER_REPEAT_ITEM}) {
      SCOPED_TRACE(std::string("separator ") + separator + " mode " + std::to_string(mode));
      setSeparator(separator);
      info->RepeatMode = mode;
      info->IncludeRepeatInfo = 1;
      info->IncludeHash = 1;
      // Attachment rows carry the UNID without this option.
      info->IncludeUNID = mode != ITER_REPEAT_ATTACHMENTS;
      info->RepeatItems = 2;
      snprintf(info->RepeatBody, sizeof info->RepeatBody, "%s", "Body");
      snprintf(info->RepeatChunk, sizeof info->RepeatChunk, "%s", "Table *");
      // Drops what parsing or the round before left in the flags, so the types set below are the
      // whole state and the header decides afresh for this mode.
      for (WORD i = 0; i < tables->Main.count; ++i) tables->Main.items[i].flags = 0;
      tables->Main.items[2].flags = ITER_NUMBER;
      tables->Main.items[3].flags = ITER_BOOLEAN;
      tables->Main.items[4].flags = ITER_TEMPLATEVAR;
      tables->Main.items[1].flags = ITER_TYPECHECKED | ITER_RICHTEXT;

      clear();
      // Header and rows go into the same buffer with no clearing between them, so that they can be
      // read back as one text and compared.
      IterCSVHeaderRow(info.get());
      // Rows as the column code writes them: a column with a field always
      // writes one, missing or not; repeated columns add their position.
      const std::vector<std::vector<itervalue_info>> documents = {
          {text("a, b"), text("<b>x</b>"), number, kind(ITER_VALUE_BOOLEAN, ""), missing, text("t")},
          {missing, missing, missingNumber, missingBoolean, missing, missing},
          {text("line\r\nbreak"), missing, number, missingBoolean, missing, text("")},
      };
      for (size_t d = 0; d < documents.size(); ++d) {
        info->Row = static_cast<DWORD>(d + 1);
        info->RowKind = d == 1 ? ITER_ROW_NOATTACHMENTS : ITER_ROW_ATTACHMENT;
        snprintf(info->RowFileName, sizeof info->RowFileName, "%s", d == 2 ? "x,y.txt" : "a.txt");
        IterCSVRowHead(info.get());
        for (WORD i = 0; i < tables->Main.count; ++i) {
          _ITER_ITEM* column = &tables->Main.items[i];
          // Skips a column by its index, so the value at the same index in documents is passed
          // over too and the later columns keep their own values. Each document needs a value for
          // all six columns.
          if (!IterCSVColumnHasField(info.get(), column, 1)) continue;
          IterCSVBeginColumn(info.get());
          IterCSVWriteValue(info.get(), column, &documents[d][i]);
          // Matches the Pos1 and Pos2 headers, which stand after the first RepeatItems columns.
          if (mode == ITER_REPEAT_ITEM && i < info->RepeatItems) {
            IterCSVBeginColumn(info.get());
            IterPrintf(info.get(), "%lu", static_cast<unsigned long>(info->Row));
          }
        }
        // A column found to be rich text only now keeps its field.
        if (d == 0) tables->Main.items[0].flags |= ITER_TYPECHECKED | ITER_RICHTEXT;
        IterCSVRowEnd(info.get());
      }
      tables->Main.items[0].flags &= ~(ITER_RICHTEXT | ITER_CSV_SETTLED | ITER_CSV_NOFIELD);
      const Rows rows = readCsv(output(), separator[0]);
      // One header and three documents. The CR LF inside the third document's subject is quoted
      // and must not count as a row end.
      ASSERT_EQ(rows.size(), 4u) << output();
      for (const auto& r : rows) EXPECT_EQ(r.size(), rows[0].size()) << output();
    }
  }
}

}  // namespace

namespace {

/* Whole exports through the collection: the separator option and the field
 * counts of real rows with missing values. */
class IterCsvExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    path = std::string("itercsvx-") + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".nsf";
    NSFDbDelete(path.c_str());
    ASSERT_EQ(qxp::createDatabase(path.c_str(), "Csv export", &db), NOERROR);
    // The links made in add() name the database by this replica id.
    ASSERT_EQ(NSFDbIDGet(db, &replica), NOERROR);
    collection = new OmbryCollection(session.get());
  }
  void TearDown() override {
    // The collection was built on the session, so it goes first; the session is a fixture member
    // and is destroyed after TearDown.
    delete collection;
    if (db != NULLHANDLE) NSFDbClose(db);
    NSFDbDelete(path.c_str());
  }

  // Saves one document and links it to the collection; rows are exported in the order of these
  // calls. A null subject or amount leaves the item out of the note altogether, which is how the
  // tests get missing values.
  void add(const char* subject, const double* amount, const std::vector<std::string>& tags,
           const std::vector<std::pair<const char*, const char*>>& texts = {}) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    for (const auto& t : texts) NSFItemSetText(note, t.first, t.second, MAXWORD);
    if (subject != nullptr) NSFItemSetText(note, "Subject", subject, MAXWORD);
    if (amount != nullptr) NSFItemSetNumber(note, "Amount", amount);
    for (const std::string& t : tags)
      NSFItemAppendTextList(note, "Tags", t.c_str(), static_cast<WORD>(t.size()), TRUE);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    ORIGINATORID oid{};
    // The id is read while the note is still open, since the link below is built from it.
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    NSFNoteClose(note);
    // The database is registered with the first document alone; later calls find the count already
    // raised. Path and server are handed over as new[] arrays.
    if (collection->DatabaseCount == 0) {
      ASSERT_EQ(collection->MakeDatabaseAvailable(&replica), 1);
      collection->DatabasePath[0] = new char[path.size() + 1];
      memcpy(collection->DatabasePath[0], path.c_str(), path.size() + 1);
      collection->DatabaseServer[0] = new char[1]{};
    }
    NOTELINK link{};
    link.File = replica;
    // The first two parts of the originator id make up the document's universal id.
    link.Note = UNIVERSALNOTEID{oid.File, oid.Note};
    // The pointer is not kept: the constructor is given the collection, and the exports reach the
    // document through that.
    new ombry_collection(collection, &link, 0);
  }

  std::string generate(const char* fields, const std::string& options) {
    std::vector<char> out(ITER_BUFFER_SIZE + 1, '\0');
    // Reset so that the checks after the call speak of this export alone and not of an earlier one
    // in the same test.
    collection->Status = 0;
    collection->Error = 0;
    collection->GenerateCSV("XHTML", fields, "", options.c_str(), static_cast<WORD>(options.size()), out.data(),
                            nullptr, nullptr);
    EXPECT_EQ(collection->Status, 0);
    EXPECT_EQ(collection->Error, 0);
    return std::string(out.data());
  }

  std::unique_ptr<LSXLsiSession> session;
  std::string path;
  DBHANDLE db = NULLHANDLE;
  TIMEDATE replica{};
  OmbryCollection* collection = nullptr;
};

TEST_F(IterCsvExportTest, EveryRowHasTheHeadersFieldsUnderEachSeparator) {
  const double five = 5;
  add("O'Brien, Jim", &five, {"a", "b"});
  // Has none of the exported items, so its row is made of missing values alone.
  add(nullptr, nullptr, {});
  // Holds CR, LF, tab, quote and semicolon in one subject, so a separator or line break that
  // escaped its quotes would change the field or row count.
  add("cr\rlf\ntab\tquote\"];[", nullptr, {"x,y"});
  struct Case {
    const char* option;
    std::string separator;
  };
  // The first case gives no Separator at all and must act like the comma. Tab and caret are named
  // by words in the option but written as single characters.
  const Case cases[] = {{"", ","},
                        {"Separator=comma Charset=UTF-8", ","},
                        {"Separator=tab Charset=UTF-8", "\t"},
                        {"Separator=caret", "^"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const std::string csv = generate("Subject, Amount{N}, Tags, Missing",
                                     std::string(c.option) + " FieldTitles=Yes AllItems=No IncludeUNID=Yes");
    const Rows rows = readCsv(csv, c.separator[0]);
    ASSERT_EQ(rows.size(), 4u) << csv;
    EXPECT_EQ(rows[0], (std::vector<std::string>{"UNID", "Subject", "Amount", "Tags", "Missing"}));
    // Five is the UNID plus the four requested columns. No document has an item called Missing,
    // and it still takes up a field in each row.
    for (const auto& r : rows) EXPECT_EQ(r.size(), 5u) << csv;
    EXPECT_EQ(rows[1][1], "O'Brien, Jim");
    // Texts come back byte for byte: in UTF-8 without Charset=, as with it.
    EXPECT_EQ(rows[3][1], "cr\rlf\ntab\tquote\"];[") << csv;
    EXPECT_EQ(rows[1][2], "5");
    EXPECT_EQ(rows[1][3], "a;b");
    EXPECT_EQ(rows[2][2], "0");  // a missing number is 0
    EXPECT_EQ(rows[2][1], "");   // a missing text is an empty field
  }
}

TEST_F(IterCsvExportTest, ALongSeparatorSeparatesByItsFirstElevenCharacters) {
  add("one", nullptr, {});
  const std::string csv = generate("Subject, Form", "Separator=ABCDEFGHIJKLMNO FieldTitles=Yes");
  // Fifteen letters are given and A to K are used. As with other separators than the comma, the
  // text values are quoted, but the header names stay bare.
  EXPECT_EQ(csv, "SubjectABCDEFGHIJKForm\n\"one\"ABCDEFGHIJK\"Memo\"\n");
}

TEST_F(IterCsvExportTest, DirectPrintBeginsWithTheAttachmentHeaders) {
  add("one", nullptr, {});
  EXPECT_EQ(generate("Subject", "DirectPrint=out.csv FieldTitles=Yes"),
            "Content-Type: text/csv; name=\"out.csv\"\r\nContent-Disposition: attachment; filename=\"out.csv\"\r\n\r\n"
            "Subject\none\n");
}

TEST_F(IterCsvExportTest, RepeatedItemsGiveOneRowPerValueWithTheirPositions) {
  // Each text is split at its semicolons, and the longer list sets the number of rows. Digits has
  // no third value, so the last row leaves its field empty but still gives position 3, and Form is
  // repeated in each row.
  add(nullptr, nullptr, {}, {{"Letters", "x;y;z"}, {"Digits", "1;2"}});
  const std::string csv = generate("Letters, Digits, Form",
                                   "RepeatBy=Item RepeatItems=2 IncludeRepeatInfo=Yes FieldTitles=Yes");
  EXPECT_EQ(csv, "Letters,Pos1,Digits,Pos2,Form\nx,1,1,1,Memo\ny,2,2,2,Memo\nz,3,,3,Memo\n");
}

}  // namespace

}  // namespace collections_iter_csv_test
