/*
 * Tests of the iterator export driver: file names and the temporary
 * directory, the database and definition checks, single and multi-row
 * modes (chunk, attachments, responses), event pieces, the bounded buffer
 * of stream exports, the log file, interruption, and the safe file helpers.
 * Most cases export CSV, whose rows are lines; the JSON framing has its own
 * tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/collections/collections.h"
#include "engine/collections/iter_export.h"
#include "engine/records/record_engine.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"
#include "platform/standin/nsf.h"
#include "platform/standin/nsfobject.h"
#include "platform/standin/osmem.h"
#include "platform/standin/viewformat.h"
#include "qxplenimar/collection.h"
#include "support/fixture_files.h"
#include "support/test_env.h"

namespace collections_iter_export_test {

namespace {

namespace fs = std::filesystem;

// A file that does not open gives an empty string instead of an error, so a missing export shows
// up as a failed comparison. Binary mode keeps the bytes as they were written.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// getline drops the newline, and a final newline adds no empty entry: "a\nb\n" gives two lines.
// The row counts in the tests depend on this.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Counts matches that do not overlap, since the search resumes behind the last match. The searched
// text must not be empty, because the position would then stay where it is and the loop would not
// end.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The event callback is a plain function without a context argument, so its output has to go into
// a variable at namespace scope. SetUp empties it, and tests that export more than once clear it
// themselves.
std::vector<std::string> pieces;
// Copies exactly the given number of bytes, so the stored piece needs neither a terminator nor the
// exporter's buffer after the return.
WORD collectPiece(OmbryCollection*, const char* text, WORD length) {
  pieces.emplace_back(text, length);
  return 0;
}

// SetUp does not reset this counter; a test that installs breakAfterTwo must set it to 0 first.
int breaks = 0;
// The first call answers 0 and the second and later ones answer 1, so an export gets past one poll
// before it is told to stop.
WORD breakAfterTwo() { return ++breaks >= 2 ? 1 : 0; }

// Gives a test its own database and output directory, both named after its tag, with TEMP pointing
// inside that directory. The helpers build notes in the database, put them into the collection and
// read back what an export wrote.
class IterExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    const std::string tag = qxtest::testTag("");
    name = "iter-" + tag + ".nsf";
    // Removes a database left by an earlier run that did not reach TearDown; the result is ignored
    // because normally there is none.
    NSFDbDelete(name.c_str());
    // A failure here leaves SetUp at once and skips the test body, but TearDown still runs, which
    // is why db and collection start out as null values.
    ASSERT_EQ(qxp::createDatabase(name.c_str(), "Iter", &db), NOERROR);
    dir = fs::path(qxtest::dataDir()) / ("iter-out-" + tag);
    fs::remove_all(dir);
    fs::create_directories(dir);
    temp = dir / "temp";
    fs::create_directories(temp);
    setenv("TEMP", (temp.string() + "/").c_str(), 1);
    collection = new OmbryCollection(session.get());
    // The break hook is global and would outlive the test that set it, so it is cleared both here
    // and in TearDown.
    ControlBreak = nullptr;
    pieces.clear();
  }
  void TearDown() override {
    ControlBreak = nullptr;
    unsetenv("TEMP");
    // The collection holds a raw pointer to the session, so it has to go first; the session is a
    // member and is destroyed only after TearDown.
    delete collection;
    // A test that closes the database itself sets db to NULLHANDLE, so that it is not closed a
    // second time here.
    if (db != NULLHANDLE) NSFDbClose(db);
    NSFDbDelete(name.c_str());
    fs::remove_all(dir);
  }

  // Returns an open, unsaved note that the caller must hand to save, which writes and closes it.
  // MAXWORD as the length makes the call measure the text up to its terminator.
  NOTEHANDLE newNote(const char* subject, const char* form = "Memo") {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
    NSFItemSetText(note, "Form", form, MAXWORD);
    NSFItemSetText(note, "Subject", subject, MAXWORD);
    return note;
  }
  // The note ID is read after the update because a new note gets its ID only when it is first
  // written. The handle is closed here and must not be used afterwards.
  NOTEID save(NOTEHANDLE note) {
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
  }
  NOTEID saveDoc(const char* subject, const char* form = "Memo") { return save(newNote(subject, form)); }
  // An originator ID also carries sequence data; only its File and Note parts form the UNID.
  UNID unidOf(NOTEID id) {
    ORIGINATORID oid{};
    EXPECT_EQ(NSFDbGetNoteInfo(db, id, &oid, nullptr, nullptr), NOERROR);
    return UNID{oid.File, oid.Note};
  }
  // The fatal assertion in this and the other void helpers only leaves the helper; the calling
  // test goes on with its next line.
  void addBody(NOTEHANDLE note) {
    const std::vector<unsigned char> body = qxtest::readFixture("cd/AboutDocument.Body.cd");
    ASSERT_EQ(NSFItemAppend(note, ITEM_SUMMARY, "Body", 4, TYPE_COMPOSITE, body.data(), (DWORD)body.size()),
              NOERROR);
  }
  // The source file stays in the output directory itself, so tests that check an extracted
  // attachment must look below out_files and not beside the export.
  void attach(NOTEHANDLE note, const std::string& fileName, const std::string& bytes) {
    const fs::path source = dir / fileName;
    std::ofstream(source, std::ios::binary) << bytes;
    ASSERT_EQ(NSFNoteAttachFile(note, ITEM_NAME_ATTACHMENT, 5, source.c_str(), fileName.c_str(), 0), NOERROR);
  }
  void addResponse(NOTEID parent, const char* subject, const char* form) {
    NOTEHANDLE note = newNote(subject, form);
    const UNID u = unidOf(parent);
    // A reference list is a 16-bit entry count followed by 16 bytes for the UNID. With one entry
    // the four 32-bit parts lie at offsets 2, 6, 10 and 14, which makes 18 bytes.
    BYTE value[2 + 16];
    qxp::putU16(value, 0, 1);
    qxp::putU32(value, 2, u.File.Innards[0]);
    qxp::putU32(value, 6, u.File.Innards[1]);
    qxp::putU32(value, 10, u.Note.Innards[0]);
    qxp::putU32(value, 14, u.Note.Innards[1]);
    ASSERT_EQ(NSFItemAppend(note, 0, "$REF", 4, TYPE_NOTEREF_LIST, value, sizeof value), NOERROR);
    save(note);
  }
  // Selects by form, so responses saved under another form stay out of the collection. The
  // assertion stops a test from passing on an empty collection.
  void addAll() { ASSERT_GT(collection->AddByFormula("", name.c_str(), "SELECT Form = \"Memo\"", nullptr), 0u); }
  // The key is "NT" and the note ID as eight hex digits, so ID 0x8F6 becomes "NT000008F6"; with
  // the terminator that takes 11 of the 16 bytes.
  void addOne(NOTEID id) {
    char key[16];
    snprintf(key, sizeof key, "NT%.8X", (unsigned)id);
    ASSERT_EQ(collection->AddDoc("", name.c_str(), key), 1);
  }
  // Returns the text of the written file and leaves Status and Error for the caller to check. A
  // test that exports twice passes a second file name to keep the two outputs apart.
  std::string csv(const char* fields, const std::string& options, const char* file = "out.csv") {
    const fs::path path = dir / file;
    collection->ExportToCSV(path.c_str(), nullptr, fields, nullptr, options.c_str(), 0, nullptr);
    return readFile(path);
  }

  std::unique_ptr<LSXLsiSession> session;
  std::string name;
  fs::path dir, temp;
  DBHANDLE db = NULLHANDLE;
  OmbryCollection* collection = nullptr;
};

TEST_F(IterExportTest, ExportsRefuseTheSuffixesOfOtherExports) {
  saveDoc("one");
  addAll();
  const struct {
    bool json;
    const char* file;
    bool refused;
  } cases[] = {{true, "out.CSV", true},  {true, "out.htm", true},  {true, "out.dat", false},
               {true, "out", false},     {false, "out.JSON", true}, {false, "out.xhtml", true},
               {false, "out.txt", false}, {false, "noext", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Clears what the previous case left, so that a refusal is not counted against the next file
    // name.
    collection->Status = collection->Error = 0;
    const fs::path path = dir / c.file;
    if (c.json) collection->ExportToJSON(path.c_str(), nullptr, "Subject", nullptr, "", 0, nullptr);
    else collection->ExportToCSV(path.c_str(), nullptr, "Subject", nullptr, "", 0, nullptr);
    // A refusal has to come before the file is created; an empty file left behind would fail here.
    EXPECT_EQ(fs::exists(path), !c.refused);
    EXPECT_EQ(collection->Status, c.refused ? ERR_NOT_FOUND : NOERROR);
    EXPECT_EQ(collection->Error, c.refused ? QX_COLL_ERR_REFUSED : 0);
    if (c.refused) EXPECT_NE(strstr(session->message1, "Invalid extension"), nullptr);
  }
}

TEST_F(IterExportTest, WithoutANameTheExportGoesToTheTemporaryDirectoryNeverOverAnotherFile) {
  saveDoc("one");
  addAll();
  collection->ExportToCSV(nullptr, nullptr, "Subject", nullptr, "", 0, nullptr);
  EXPECT_EQ(collection->Status, NOERROR);
  EXPECT_EQ(readFile(temp / "export.csv"), "one\n");

  // A second run, and a link planted where the file would go: neither is
  // written over or followed.
  const fs::path victim = dir / "victim.txt";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, temp / "export.json");
  // export.csv exists from the first run, so this one must move on to export-1.csv. The JSON
  // export below finds its first name taken by the link and moves on in the same way.
  collection->ExportToCSV(nullptr, nullptr, "Subject", nullptr, "", 0, nullptr);
  collection->ExportToJSON(nullptr, nullptr, "Subject", nullptr, "", 0, nullptr);
  EXPECT_EQ(readFile(temp / "export.csv"), "one\n");
  EXPECT_EQ(readFile(temp / "export-1.csv"), "one\n");
  EXPECT_EQ(readFile(victim), "keep");
  EXPECT_TRUE(fs::exists(temp / "export-1.json"));

  // TMP, then "/tmp/", when TEMP is not set.
  unsetenv("TEMP");
  // This directory is passed without a final slash, while SetUp gives TEMP one, so both forms of
  // the variable are covered.
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp);
  setenv("TMP", tmp.c_str(), 1);
  collection->ExportToCSV(nullptr, nullptr, "Subject", nullptr, "", 0, nullptr);
  unsetenv("TMP");
  EXPECT_EQ(readFile(tmp / "export.csv"), "one\n");
}

TEST_F(IterExportTest, AnOutputDirectoryLongerThan255CharactersIsRefused) {
  saveDoc("one");
  addAll();
  fs::path longDir = dir;
  while (longDir.string().size() <= 255) longDir /= std::string(60, 'd');
  // The parts added to the path have 60 characters, which file systems accept as a single name.
  // The directory can therefore be created, and the refusal comes from the export's own length
  // limit.
  fs::create_directories(longDir);
  collection->ExportToCSV((longDir / "out.csv").c_str(), nullptr, "Subject", nullptr, "", 0, nullptr);
  EXPECT_EQ(collection->Status, ERR_NOT_FOUND);
  EXPECT_FALSE(fs::exists(longDir / "out.csv"));
  // One character less and it is written.
  collection->Status = 0;
  // The subtracted 2 stands for the slash before the new part and the one after it. With a parent
  // of 230 characters the part has 23, and 230 + 1 + 23 + 1 gives 255.
  const fs::path shorter = longDir.parent_path() / std::string(255 - longDir.parent_path().string().size() - 2, 'e');
  fs::create_directories(shorter);
  ASSERT_EQ((shorter.string() + "/").size(), 255u);
  collection->ExportToCSV((shorter / "out.csv").c_str(), nullptr, "Subject", nullptr, "", 0, nullptr);
  EXPECT_EQ(collection->Status, NOERROR);
  EXPECT_TRUE(fs::exists(shorter / "out.csv"));
}

TEST_F(IterExportTest, AnEmptyCollectionStillWritesAWholeDocument) {
  collection->ExportToCSV((dir / "empty.csv").c_str(), nullptr, "Subject, Form", nullptr, "FieldTitles=Yes", 0,
                          nullptr);
  EXPECT_EQ(collection->Status, NOERROR);
  // The title row does not depend on there being a document, so it is the whole output here.
  EXPECT_EQ(readFile(dir / "empty.csv"), "Subject,Form\n");
  collection->ExportToJSON((dir / "empty.json").c_str(), nullptr, "Subject", nullptr, "", 0, nullptr);
  EXPECT_EQ(collection->Status, NOERROR);
  const std::string json = readFile(dir / "empty.json");
  EXPECT_NE(json.find("\"Count\":0"), std::string::npos) << json;
  EXPECT_EQ(json.back(), '}');
}

TEST_F(IterExportTest, ADatabaseThatDoesNotOpenEndsTheExportWithItsStatus) {
  saveDoc("one");
  addAll();
  // The slot now names a database that is gone.
  NSFDbClose(db);
  db = NULLHANDLE;
  // The collection may hold the database open from adding the documents. It has to let go so that
  // the export must open the path again and meet the missing file.
  collection->CloseAllDatabases();
  NSFDbDelete(name.c_str());
  qxtest::LogCapture log;
  collection->ExportToCSV((dir / "x.csv").c_str(), nullptr, "Subject", nullptr, "", 0, nullptr);
  EXPECT_EQ(collection->Status, ERR_NOEXIST);
  EXPECT_TRUE(log.contains("Error opening database for CSV file"));
}

TEST_F(IterExportTest, AFirstEntryWithoutPathThatIsNoDocumentIsRefused) {
  saveDoc("one");
  DBHANDLE view = NULLHANDLE;
  ASSERT_EQ(qxp::createView(db, "All", "SELECT @All", "Subject", nullptr), NOERROR);
  (void)view;
  // With late binding the collection holds an entry for the view instead of its documents, and the
  // flag check below makes sure of that before the path is taken away.
  ASSERT_GT(collection->AddByView("", name.c_str(), "All", nullptr, "LateBinding=Yes"), 0u);
  ASSERT_NE(collection->FirstEntry->Flags & QX_ENTRY_VIEW, 0);
  collection->CloseAllDatabases();
  delete[] collection->DatabasePath[0];
  // The slot is set to null after the delete, so the collection sees a missing path and not a
  // pointer to freed memory.
  collection->DatabasePath[0] = nullptr;
  qxtest::LogCapture log;
  collection->ExportToCSV((dir / "x.csv").c_str(), nullptr, "Subject", nullptr, "", 0, nullptr);
  EXPECT_EQ(collection->Status, ERR_MEMORY);
  EXPECT_TRUE(log.contains("missing filepath"));
}

TEST_F(IterExportTest, SingleExportsOneDocumentEvenWhenTheFirstOnesDoNotOpen) {
  const NOTEID gone1 = saveDoc("gone1"), gone2 = saveDoc("gone2");
  saveDoc("second");
  saveDoc("third");
  addAll();
  // The notes are deleted after they were added, so their entries are still in the collection and
  // fail only when the export opens them.
  NSFNoteDelete(db, gone1, 0);
  NSFNoteDelete(db, gone2, 0);
  const fs::path path = dir / "single.json";
  collection->ExportToJSON(path.c_str(), nullptr, "Subject", nullptr, "Single=Yes", 0, nullptr);
  const std::string out = readFile(path);
  // Failed documents must not use up the single one that is allowed: "second" is exported, and the
  // export stops before "third".
  EXPECT_EQ(count(out, "second"), 1u) << out;
  EXPECT_EQ(count(out, "third"), 0u) << out;
  EXPECT_EQ(count(out, "gone"), 0u) << out;
}

TEST_F(IterExportTest, EventPieceSizesAreHeldBetween2048And64382) {
  const std::string subject(300, 's');
  // A row is 300 characters and a newline, so 400 rows make 120,400 bytes. That needs at least two
  // pieces even at the upper limit of 64382.
  for (int i = 0; i < 400; ++i) saveDoc(subject.c_str());
  addAll();
  // Runs one event export and returns the sizes of its pieces. Joining them must give back all 400
  // rows, so a cut between pieces may not lose or repeat a line.
  auto run = [&](const char* option) {
    pieces.clear();
    collection->Status = collection->Error = 0;
    collection->GenerateCSV(nullptr, "Subject", nullptr, option, 0, nullptr, nullptr, collectPiece);
    EXPECT_EQ(collection->Status, NOERROR);
    EXPECT_EQ(collection->Error, 0) << option;
    std::string all;
    for (const std::string& p : pieces) {
      EXPECT_LE(p.size(), (size_t)ITER_BUFFER_SIZE);
      all += p;
    }
    EXPECT_EQ(lines(all).size(), 400u) << option;
    std::vector<size_t> sizes;
    for (const std::string& p : pieces) sizes.push_back(p.size());
    return sizes;
  };
  const std::vector<size_t> small = run("OutputToEvent=100");
  ASSERT_GE(small.size(), 2u);
  // The last piece is left out because it holds whatever remains and may be shorter than the
  // minimum.
  for (size_t i = 0; i + 1 < small.size(); ++i) EXPECT_GE(small[i], 2048u);
  // 100 is raised to 2048, so both runs must cut at the same places. The comparison with 30000
  // shows that a value within the range does change the pieces.
  EXPECT_EQ(small, run("OutputToEvent=2048"));
  EXPECT_NE(small, run("OutputToEvent=30000"));
  // 70000 is lowered to 64382, which again shows as equal piece sizes.
  EXPECT_EQ(run("OutputToEvent=70000"), run("OutputToEvent=64382"));
  EXPECT_NE(run("OutputToEvent=64382"), run("OutputToEvent=30000"));
  // Without events a stream export keeps its text in its buffer, which this
  // output overflows.
  pieces.clear();
  // The callback is passed but must not be called, since 0 turns events off. The last run ended
  // with Error at 0, so the limit error comes from this call.
  collection->GenerateCSV(nullptr, "Subject", nullptr, "OutputToEvent=0", 0, nullptr, nullptr, collectPiece);
  EXPECT_TRUE(pieces.empty());
  EXPECT_EQ(collection->Error, QX_COLL_ERR_BUFFER_LIMIT);
}

TEST_F(IterExportTest, ABufferExportEndsAtTheLastWholeDocumentAndSaysSo) {
  const std::string subject(1000, 'b');
  for (int i = 0; i < 100; ++i) saveDoc(subject.c_str());
  addAll();
  // The 16 extra bytes hold a marker value, so a write past the end of the buffer becomes visible.
  std::vector<char> buffer(ITER_BUFFER_SIZE + 16, '\x7f');
  for (const char* options : {"", "RaiseErrorOnBufferLimit=Yes"}) {
    SCOPED_TRACE(options);
    collection->Status = collection->Error = 0;
    collection->GenerateCSV(nullptr, "Subject", nullptr, options, 0, buffer.data(), nullptr, nullptr);
    EXPECT_EQ(collection->Error, QX_COLL_ERR_BUFFER_LIMIT);
    if (options[0] == '\0')
      EXPECT_STREQ(collection->Session->message1,
                   "TARVO: Collection output buffer size cutoff - additional documents skipped");
    EXPECT_EQ(buffer[ITER_BUFFER_SIZE], '\x7f');  // nothing past the buffer
    const std::string out(buffer.data());
    // One byte of the buffer is needed for the terminator, which leaves ITER_BUFFER_SIZE - 1 for
    // text.
    EXPECT_LE(out.size(), (size_t)ITER_BUFFER_SIZE - 1);
    EXPECT_EQ(out.back(), '\n');
    const std::vector<std::string> rows = lines(out);
    EXPECT_LT(rows.size(), 100u);
    // Comparing whole rows shows that the cutoff falls between documents; a row cut short would
    // differ from the subject.
    for (const std::string& row : rows) EXPECT_EQ(row, subject);
  }
  // JSON: the closing is always there.
  collection->Status = collection->Error = 0;
  collection->GenerateJSON(nullptr, "Subject", nullptr, "", 0, buffer.data(), nullptr, nullptr);
  EXPECT_EQ(collection->Error, QX_COLL_ERR_BUFFER_LIMIT);
  const std::string json(buffer.data());
  EXPECT_EQ(json.back(), '}');
  const size_t objects = count(json, subject);
  // The count in the closing has to match the objects that were written, not the 100 documents in
  // the collection.
  EXPECT_NE(json.find("\"Count\":" + std::to_string(objects)), std::string::npos);
}

TEST_F(IterExportTest, RepeatByChunkWithoutAChunkGivesOneRowPerDocument) {
  for (const char* s : {"a", "b", "c"}) {
    NOTEHANDLE note = newNote(s);
    addBody(note);
    save(note);
  }
  addAll();
  EXPECT_EQ(lines(csv("Subject", "RepeatBy=Chunk")).size(), 3u);
}

TEST_F(IterExportTest, AttachmentRowsCountFilesAndRichTextFields) {
  NOTEHANDLE both = newNote("both");
  addBody(both);
  attach(both, "one.txt", "first file");
  attach(both, "two.txt", "second file");
  const NOTEID withBoth = save(both);
  const NOTEID bare = saveDoc("bare");
  addOne(withBoth);
  addOne(bare);

  const std::vector<std::string> rows = lines(csv("Subject, Body", "RepeatBy=attachments SkipExtracts=No"));
  // The first document gives three rows, one for its rich text field and two for its files; the
  // bare one gives none.
  ASSERT_EQ(rows.size(), 3u);
  const std::string unid = [&] {
    // A UNID is written as 32 hex digits, and the last byte is for the terminator.
    char t[33];
    UNID u = unidOf(withBoth);
    CollectionUnidText(&u, t);
    return std::string(t);
  }();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. A
  // row begins with the file name, its number within the document and the document's total.
  EXPECT_EQ(rows[0].rfind(unid + "_Body.htm,1,3,", 0), 0u) << rows[0];
  EXPECT_EQ(rows[1].rfind("one.txt,2,3,", 0), 0u) << rows[1];
  EXPECT_EQ(rows[2].rfind("two.txt,3,3,", 0), 0u) << rows[2];
  // The rich text goes beside the export, while attachments go into a folder named after the
  // export file, with a subfolder for the document's UNID.
  EXPECT_TRUE(fs::exists(dir / (unid + "_Body.htm")));
  EXPECT_EQ(readFile(dir / "out_files" / unid / "one.txt"), "first file");
  EXPECT_EQ(readFile(dir / "out_files" / unid / "two.txt"), "second file");

  const std::vector<std::string> withEmpty =
      lines(csv("Subject, Body", "RepeatBy=attachments IncludeNoAttachments=Yes", "out2.csv"));
  ASSERT_EQ(withEmpty.size(), 4u);
  // The option adds a fourth row for the bare document, with 0 for both number and total.
  EXPECT_EQ(withEmpty[3].rfind("-NoAttachments-,0,0,", 0), 0u) << withEmpty[3];
}

TEST_F(IterExportTest, AttachmentNamesCannotLeaveTheAttachmentDirectory) {
  NOTEHANDLE note = newNote("evil");
  attach(note, "plain.txt", "data");
  const NOTEID id = save(note);
  // Rename the stored file to a path that climbs out.
  NOTEHANDLE open = NULLHANDLE;
  ASSERT_EQ(NSFNoteOpen(db, id, 0, &open), NOERROR);
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  ASSERT_EQ(NSFItemInfo(open, ITEM_NAME_ATTACHMENT, 5, &item, &type, &value, &length), NOERROR);
  const BYTE* stored = static_cast<const BYTE*>(OSLockObject(value.pool)) + value.block;
  // The bytes are copied because the pointer is good only while the block is locked. They begin
  // with the item's two-byte type word, so offsets into the value are shifted by 2.
  std::vector<BYTE> bytes(stored, stored + length);
  OSUnlockObject(value.pool);
  const std::string evil = "../../escape.txt";
  // Keeps the type word and the 36 fixed bytes and drops the old name. The new length goes to byte
  // 6 of the fixed part and the 16 characters of the name follow, 54 bytes in all.
  bytes.resize(2 + 36);
  qxp::putU16(bytes.data(), 2 + 6, (WORD)evil.size());
  bytes.insert(bytes.end(), evil.begin(), evil.end());
  // The old item must go first, or the note would hold two attachment items and still export the
  // plain name.
  ASSERT_EQ(NSFItemDeleteByBLOCKID(open, item), NOERROR);
  // The append call takes the type as its own argument, so the leading type word is left out of
  // the value.
  ASSERT_EQ(NSFItemAppend(open, 0, ITEM_NAME_ATTACHMENT, 5, TYPE_OBJECT, bytes.data() + 2, bytes.size() - 2),
            NOERROR);
  ASSERT_EQ(NSFNoteUpdate(open, 0), NOERROR);
  NSFNoteClose(open);
  addOne(id);
  // Without a UNID folder the files go straight into out_files. Taken literally, the stored name
  // would lead from there to the parent of the output directory, which is checked below along with
  // the output directory itself.
  csv("Subject", "RepeatBy=attachments SkipExtracts=No UNIDAsFolder=No");
  EXPECT_FALSE(fs::exists(dir / "escape.txt"));
  EXPECT_FALSE(fs::exists(dir.parent_path() / "escape.txt"));
  // The attachment must still be extracted, only under a changed name. The search looks for part
  // of the name because the replaced path characters may stand in front of it.
  bool inside = false;
  for (const auto& e : fs::directory_iterator(dir / "out_files"))
    inside = inside || e.path().filename().string().find("escape.txt") != std::string::npos;
  EXPECT_TRUE(inside);
}

TEST_F(IterExportTest, ResponsesOfAnExcludedFormGiveNoRow) {
  const NOTEID parent = saveDoc("parent");
  addResponse(parent, "r1", "Reply");
  addResponse(parent, "r2", "Other");
  addResponse(parent, "r3", "Reply");
  addOne(parent);
  // r1 and r3 give the two rows; r2 has another form and must not leave an empty row in its place.
  // Without the restriction the three responses give three rows.
  EXPECT_EQ(lines(csv("Subject", "IncludeRelated=Response RestrictRelatedToForm=Reply")).size(), 2u);
  EXPECT_EQ(lines(csv("Subject", "IncludeRelated=Response", "all.csv")).size(), 3u);
}

TEST_F(IterExportTest, TheLogFileNamesEveryDocumentAndTheEnd) {
  saveDoc("one");
  saveDoc("two");
  addAll();
  csv("Subject", "Logging=All", "logged.csv");
  // The log takes its name from the export file, with .log in place of .csv.
  const std::string log = readFile(dir / "logged.log");
  EXPECT_EQ(log.rfind("Opened log file '", 0), 0u) << log;
  EXPECT_EQ(count(log, ": processed\n"), 2u) << log;
  EXPECT_NE(log.find("Completed processing"), std::string::npos);
  // A null pointer shows that the export has let go of its log by the time it returns.
  EXPECT_EQ(collection->LogFile, nullptr);
}

TEST_F(IterExportTest, AnInterruptEndsTheExportWithAWholeOutput) {
  for (int i = 0; i < 5; ++i) saveDoc("doc");
  addAll();
  breaks = 0;
  ControlBreak = breakAfterTwo;  // the scan is the first call when there is no field list
  const std::string out = csv("Subject", "Logging=Yes", "stop.csv");
  EXPECT_EQ(collection->Status, ERR_GENERAL);
  // The first poll lets the export go on and the second stops it, so one of the five documents is
  // written, as a complete row.
  EXPECT_EQ(lines(out).size(), 1u);
  EXPECT_NE(readFile(dir / "stop.log").find("Interrupted by Ctrl-Break.\n"), std::string::npos);
  // The pool trim at the end leaves the caller the export's own message.
  EXPECT_STREQ(collection->Session->message1, "TARVO: Interrupted by user!");
}

// Path separators, control characters and the colon become underscores. Dots stay when other
// characters follow, so "../x" gives ".._x", but an empty name or one made only of dots becomes a
// single underscore.
TEST(IterSafeFileComponent, KeepsANameInsideItsDirectory) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"Body", "Body"},       {"../x", ".._x"},  {"a/b\\c", "a_b_c"}, {"..", "_"},
               {"", "_"},              {"a\nb\tc", "a_b_c"}, {"C:evil", "C_evil"}, {"...", "_"}};
  for (const auto& c : cases) {
    char out[64];
    IterSafeFileComponent(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.out) << c.in;
  }
  char small[4];
  // The size includes the terminator, so a buffer of 4 keeps three characters of the name.
  IterSafeFileComponent("abcdef", small, sizeof small);
  EXPECT_STREQ(small, "abc");
}

}  // namespace

}  // namespace collections_iter_export_test
