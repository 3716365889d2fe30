/*
 * Tests of the EPUB 3 export of a collection: what is written for which
 * documents and options, the names of pages, images and attachments, the
 * archive's first and last entries, the caller's buffers, the default path,
 * and the status of failures.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/session/attachments.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/ombryzip.h"
#include "platform/standin/addin.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/compound_text.h"
#include "platform/standin/nsf.h"
#include "platform/standin/viewformat.h"
#include "qxplenimar/collection.h"
#include "qxplenimar/rtitem.h"
#include "support/design_notes.h"
#include "support/test_env.h"

namespace collections_epub_export_test {

namespace {

namespace fs = std::filesystem;
using qxcdkit::RecordBuilder;

// Reads in binary mode, 64 KiB at a time. A file that can't be opened gives an empty string, so a
// caller has to check the size before it looks at offsets.
std::string readFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return std::string();
  std::string out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  fclose(f);
  return out;
}

/* A GIF of 1 x 1 pixel. */
const std::vector<BYTE> kGif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF,
                                0x21, 0xF9, 4, 1, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44,
                                1, 0, 0x3B};

/* An archive read back: entry names in order and their bytes. */
struct Archive {
  // names and data run in parallel: data[i] holds the bytes of names[i]. read() pushes one element
  // onto each per entry, in archive order, and the checks on front() and back() depend on that
  // order.
  std::vector<std::string> names;
  std::vector<std::string> data;
  bool has(const std::string& name) const {
    for (const std::string& n : names)
      if (n == name) return true;
    return false;
  }
  // Returns an empty string for a missing entry as well as for an empty one. A test that expects
  // some text to be absent therefore needs a second check that the entry exists, or it passes for
  // the wrong reason.
  std::string text(const std::string& name) const {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return data[i];
    return std::string();
  }
};

// Each test gets its own database, directory and collection, named from the test's tag. Tests add
// documents, call gather(), export to out and inspect the result with read().
class EpubExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    const std::string tag = qxtest::testTag("epub-");
    dbName = tag + ".nsf";
    // Removes a database left behind by an interrupted run; its old documents would otherwise be
    // gathered with the new ones.
    NSFDbDelete(dbName.c_str());
    ASSERT_EQ(qxp::createDatabase(dbName.c_str(), "Epub Books", &db), NOERROR);
    // The replica ID is what a hand-made NOTELINK needs in its File part to point into this
    // database.
    NSFDbIDGet(db, &replica);
    dir = qxtest::dataDir() + "/" + tag;
    fs::remove_all(dir);
    fs::create_directories(dir);
    out = dir + "/book.epub";
    collection = new OmbryCollection(session.get());
    // The lambda holds this, so the capture must be taken off before the fixture goes away;
    // TearDown does that first.
    qxp::setLogCapture([this](const std::string& line) { log.push_back(line); });
    GlobalSuppressMessages = 0;
  }
  // Runs even when an ASSERT ended SetUp early, so collection may still be null and db still
  // NULLHANDLE. The database is closed before its file is deleted, and the session, a member,
  // outlives the collection that was built on it.
  void TearDown() override {
    qxp::setLogCapture({});
    delete collection;
    if (db != NULLHANDLE) NSFDbClose(db);
    NSFDbDelete(dbName.c_str());
    fs::remove_all(dir);
  }

  /* A saved document of form Memo; fill adds its items. Returns its UNID text. */
  std::string addDocument(const std::string& subject, const std::function<void(NOTEHANDLE)>& fill = {}) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFNoteCreate(db, &note));
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    NSFItemSetText(note, "Subject", subject.c_str(), MAXWORD);
    if (fill) fill(note);
    else EXPECT_EQ(NOERROR, RecordBuilder().paragraph().text("Text of " + subject).appendToNote(note, "Body"));
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    // The originator ID is read after the update and while the note is still open. Its halves are
    // printed high word first, so Innards[1] = 0x5678 and Innards[0] = 0x1234 give
    // "0000567800001234". The result has 32 upper-case digits, the form used in page names.
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    NSFNoteClose(note);
    char text[40];
    snprintf(text, sizeof text, "%.8X%.8X%.8X%.8X", (unsigned)oid.File.Innards[1], (unsigned)oid.File.Innards[0],
             (unsigned)oid.Note.Innards[1], (unsigned)oid.Note.Innards[0]);
    return text;
  }

  /* A form of the name whose $Body shows its fields Subject and Body;
   * paper colour red when coloured. */
  void addForm(const char* name, bool coloured) {
    // The ASSERTs here leave only this helper; after a failure the calling test still runs on,
    // with the failure recorded.
    const NOTEID id = qxtest::saveDesignNote(db, NOTE_CLASS_FORM, name, "");
    ASSERT_NE(id, 0u);
    NOTEHANDLE form = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &form));
    RecordBuilder b;
    b.paragraph().text("Form " + std::string(name) + ": ").field("Subject").paragraph().field("Body", 0x0100);
    ASSERT_EQ(NOERROR, b.appendToNote(form, "$Body"));
    if (coloured) {
      // The paper colour sits in a document record in the form's $Info item. Only the red byte is
      // set, to 0xCC, so the tests look for "cc0000" in the pages. toCanonical turns the host
      // image into the bytes that are stored.
      qxcdkit::HostImage doc(SIG_CDDOCUMENT, CDDOCUMENT_SIZE);
      doc.u8(CDDOCUMENT_PAPERCOLORVALUE + COLOR_VALUE_RED, 0xCC);
      std::vector<BYTE> value = qxcdkit::toCanonical(doc);
      ASSERT_EQ(NOERROR, NSFItemAppend(form, 0, "$Info", 5, TYPE_COMPOSITE, value.data(), (DWORD)value.size()));
    }
    ASSERT_EQ(NOERROR, NSFNoteUpdate(form, 0));
    NSFNoteClose(form);
  }

  // An empty formula gathers the documents of the test database. At least one must be added, so
  // the test of an empty collection does not call this.
  void gather() { ASSERT_GT(collection->AddByFormula("", dbName.c_str(), nullptr, nullptr), 0u); }

  /* The archive at path, every entry read. */
  Archive read(const std::string& path) {
    // An archive that can't be read gives an Archive without entries rather than an error, so
    // callers assert that names is filled or that a certain entry exists.
    Archive a;
    zipstorage z(session.get());
    if (ReadZipFileFromDisk(&z, path.c_str()) != NOERROR) return a;
    EXPECT_EQ(0, OmbryStartUnzip(&z));
    // The item list has to be built before unzipping, because OmbryUnzipFile puts the bytes of
    // each entry into its item.
    z.items = OmbryCreateZipItemStorage(&z, QX_ZIP_UNUSED);
    for (zip_item_storage* i = z.items; i != nullptr; i = i->next) {
      a.names.push_back(i->name);
      EXPECT_EQ(0, OmbryUnzipFile(&z, i, QX_ZIP_UNUSED, 1)) << i->name;
      // An item without data still gets an empty string; skipping it would shift data against
      // names for the entries after it.
      a.data.push_back(i->data != nullptr ? std::string(i->data, i->length) : std::string());
    }
    OmbryStopUnzip(&z);
    return a;
  }

  // Looks for a part of a line, so a test need not know what else the log puts around its message.
  bool logged(const std::string& part) const {
    for (const std::string& line : log)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  std::unique_ptr<LSXLsiSession> session;
  std::string dbName, dir, out;
  DBHANDLE db = NULLHANDLE;
  TIMEDATE replica{};
  OmbryCollection* collection = nullptr;
  std::vector<std::string> log;
};

// Having nothing to export is not an error: the result, Status and Error are 0, and no empty book
// is left on disk.
TEST_F(EpubExportTest, AnEmptyCollectionWritesNoFile) {
  EXPECT_EQ(collection->ExportToEPub(out.c_str(), nullptr, "", 0, nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(collection->Status, 0);
  EXPECT_EQ(collection->Error, 0);
}

TEST_F(EpubExportTest, OtherExportsExtensionsAreRefusedAndTheRestPass) {
  addDocument("One");
  gather();
  // The mixed spellings show that case is ignored. Only the extensions of other export formats are
  // refused, so "x.zip" and a name without any extension pass.
  const struct {
    const char* name;
    bool refused;
  } cases[] = {{"x.XHTML", true},  {"x.Html", true},  {"x.mht", true},   {"x.Eml", true}, {"x.json", true},
               {"x.CSV", true},    {"x.htm", true},   {"x.epub", false}, {"x.zip", false}, {"noextension", false},
               {"x.EPUB", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused case leaves 1028 and 20017 behind, and its message in the log. Without the reset
    // the next case would be judged by the previous one.
    collection->Status = collection->Error = 0;
    log.clear();
    const std::string path = dir + "/" + c.name;
    const int result = collection->ExportToEPub(path.c_str(), nullptr, "", 0, nullptr, nullptr, nullptr);
    if (c.refused) {
      EXPECT_NE(result, 0);
      EXPECT_EQ(collection->Status, 1028);
      EXPECT_EQ(collection->Error, 20017);
      // The message quotes the extension as the caller spelled it, ".XHTML" for "x.XHTML". strrchr
      // returns null for a name without a dot, so a refused case must have one.
      const std::string extension = strrchr(c.name, '.');
      EXPECT_TRUE(logged("TARVO: Invalid extension '" + extension + "' for EPUB file. Should be '.epub'"));
      EXPECT_FALSE(fs::exists(path));
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(collection->Status, 0);
      EXPECT_TRUE(fs::exists(path));
    }
  }
}

TEST_F(EpubExportTest, MimetypeIsFirstAndStoredAndTheNcxLast) {
  addDocument("One");
  addDocument("Two");
  gather();
  ASSERT_EQ(collection->ExportToEPub(out.c_str(), nullptr, "", 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(collection->Status, 0);
  const std::string bytes = readFile(out);
  // The first local header: signature, method 0 (stored), 20 bytes, the
  // name "mimetype" and its text right after the header.
  ASSERT_GT(bytes.size(), 58u);
  // An EPUB reader recognises the format from fixed offsets, so the raw bytes are checked instead
  // of the unzipped entries. In a local header the method is at 8, the compressed and plain sizes
  // at 18 and 22, and the lengths of name and extra field at 26 and 28.
  EXPECT_EQ(bytes.substr(0, 4), std::string("PK\3\4", 4));
  EXPECT_EQ(qxp::getU16(bytes.data(), 8), 0);
  EXPECT_EQ(qxp::getU32(bytes.data(), 18), 20u);
  EXPECT_EQ(qxp::getU32(bytes.data(), 22), 20u);
  // The name starts at byte 30 and the data follows name and extra field: with 8 and 0 bytes of
  // these, the text begins at 38 and ends at 58.
  const WORD nameLength = qxp::getU16(bytes.data(), 26), extra = qxp::getU16(bytes.data(), 28);
  EXPECT_EQ(bytes.substr(30, nameLength), "mimetype");
  EXPECT_EQ(bytes.substr(30 + nameLength + extra, 20), "application/epub+zip");
  const Archive a = read(out);
  ASSERT_FALSE(a.names.empty());
  EXPECT_EQ(a.names.front(), "mimetype");
  EXPECT_EQ(a.names.back(), "EPUB/toc.ncx");
  // A slash put on both sides lets one search find ".." as the first, a middle or the last
  // component: "../a" becomes "/../a/". A name such as "a..b" does not match.
  for (const std::string& name : a.names) {
    EXPECT_NE(name[0], '/') << name;
    EXPECT_EQ(("/" + name + "/").find("/../"), std::string::npos) << name;
  }
}

TEST_F(EpubExportTest, RenderWithFormNoRendersBodyEpub) {
  // The first document has both items and must show only BodyEpub. The second has just Body, which
  // is then used, so the option does not leave it with an empty page.
  const std::string both = addDocument("Both", [](NOTEHANDLE n) {
    RecordBuilder().paragraph().text("plain body text").appendToNote(n, "Body");
    RecordBuilder().paragraph().text("epub body text").appendToNote(n, "BodyEpub");
  });
  const std::string plain = addDocument("Plain");
  gather();
  ASSERT_EQ(collection->ExportToEPub(out.c_str(), nullptr, "RenderWithForm=No", 0, nullptr, nullptr, nullptr), 0);
  const Archive a = read(out);
  const std::string page = a.text("EPUB/xhtml/" + both + ".xhtml");
  EXPECT_NE(page.find("epub body text"), std::string::npos);
  EXPECT_EQ(page.find("plain body text"), std::string::npos);
  EXPECT_NE(a.text("EPUB/xhtml/" + plain + ".xhtml").find("Text of Plain"), std::string::npos);
}

TEST_F(EpubExportTest, DocumentsRenderThroughTheirFormWithItsBackground) {
  addForm("Memo", true);
  const std::string unid = addDocument("Formed");
  gather();
  ASSERT_EQ(collection->ExportToEPub(out.c_str(), nullptr, "", 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(collection->Status, 0);
  const std::string page = read(out).text("EPUB/xhtml/" + unid + ".xhtml");
  // The form's own text "Form Memo: " comes first, its trailing blank written as &#160;, and the
  // value of Subject follows. Finding all three together proves that the page went through the
  // form.
  EXPECT_NE(page.find("Form Memo:&#160;Formed"), std::string::npos) << page;
  EXPECT_NE(page.find("Text of Formed"), std::string::npos);
  EXPECT_NE(page.find("cc0000"), std::string::npos);
}

TEST_F(EpubExportTest, AGraphicIsNamedAfterUnidItemAndOffsetWhereThePageLooks) {
  const std::string unid = addDocument("Pictured", [](NOTEHANDLE n) {
    RecordBuilder b;
    // The image is 1 x 1 pixel but is shown at 15 x 15, and its data fits into a single segment,
    // so header and segment carry the same size.
    b.paragraph().text("before ").begin(SIG_CDGRAPHIC).graphic(15, 15);
    b.imageHeader(1, 1, 1, (DWORD)kGif.size(), 1).imageSegment(kGif).end(SIG_CDGRAPHIC);
    b.appendToNote(n, "Body");
  });
  gather();
  ASSERT_EQ(collection->ExportToEPub(out.c_str(), nullptr, "RenderWithForm=No", 0, nullptr, nullptr, nullptr), 0);
  const Archive a = read(out);
  std::string image;
  for (const std::string& name : a.names)
    if (name.rfind("EPUB/images/", 0) == 0) image = name;
  ASSERT_FALSE(image.empty());
  const std::string prefix = "EPUB/images/" + unid + "-Body";
  ASSERT_EQ(image.rfind(prefix, 0), 0u) << image;
  // Cuts out what stands between the prefix and the four characters of ".gif": from "-Body0_1.gif"
  // it keeps "0_1". There must be an underscore and no dot in it.
  const std::string offset = image.substr(prefix.size(), image.size() - prefix.size() - 4);
  EXPECT_EQ(image.substr(image.size() - 4), ".gif");
  EXPECT_EQ(offset.find('.'), std::string::npos);
  EXPECT_NE(offset.find('_'), std::string::npos) << offset;
  // The stored bytes must equal the source exactly; the image is copied, not converted.
  EXPECT_EQ(a.text(image), std::string(kGif.begin(), kGif.end()));
  // The page refers to it from EPUB/xhtml/.
  const std::string page = a.text("EPUB/xhtml/" + unid + ".xhtml");
  // Dropping 12 characters removes "EPUB/images/". The page lies in EPUB/xhtml/, so it has to go
  // up one folder to reach the image.
  EXPECT_NE(page.find("src=\"../images/" + image.substr(12) + "\""), std::string::npos) << page;
  // The package's identifier is the document with the graphic.
  const std::string opf = a.text("EPUB/content.opf");
  // The identifier is the UNID with dashes put in, so its first 8 and next 4 digits are joined by
  // one here.
  EXPECT_NE(opf.find(unid.substr(0, 8) + "-" + unid.substr(8, 4)), std::string::npos);
  // Paths in the package file are relative to EPUB/, hence the 5 characters dropped.
  EXPECT_NE(opf.find("href=\"" + image.substr(5) + "\""), std::string::npos);
}

TEST_F(EpubExportTest, ADocumentThatCannotBeOpenedIsListedNowhere) {
  const std::string kept = addDocument("Kept");
  gather();
  // An entry of the same database whose document does not exist.
  NOTELINK link{};
  // The database is real, so opening it works and the failure comes from the document alone.
  // Note.Note.Innards[1] keeps the 0 from the initialiser, which is the third group of digits in
  // gone.
  link.File = replica;
  link.Note.File.Innards[0] = 0x1234;
  link.Note.File.Innards[1] = 0x5678;
  link.Note.Note.Innards[0] = 0x9ABC;
  // The constructor receives the collection and adds the entry to it; the test needs no pointer to
  // it afterwards.
  new ombry_collection(collection, &link, 1);
  char gone[40];
  snprintf(gone, sizeof gone, "%.8X%.8X%.8X%.8X", 0x5678u, 0x1234u, 0u, 0x9ABCu);
  ASSERT_EQ(collection->ExportToEPub(out.c_str(), nullptr, "", 0, nullptr, nullptr, nullptr), 0);
  const Archive a = read(out);
  EXPECT_TRUE(a.has("EPUB/xhtml/" + kept + ".xhtml"));
  EXPECT_FALSE(a.has("EPUB/xhtml/" + std::string(gone) + ".xhtml"));
  for (const char* file : {"EPUB/content.opf", "EPUB/xhtml/nav.xhtml", "EPUB/toc.ncx"}) {
    const std::string text = a.text(file);
    // text() gives an empty string for a missing file, which would pass the check that gone is not
    // found. That is why the file must first be filled and must name the kept document.
    EXPECT_FALSE(text.empty()) << file;
    EXPECT_NE(text.find(kept), std::string::npos) << file;
    EXPECT_EQ(text.find(gone), std::string::npos) << file;
  }
}

TEST_F(EpubExportTest, TheCallersBuffersStayAsGiven) {
  addForm("Memo", true);
  addDocument("One");
  addDocument("Two");
  gather();
  char properties[64] = "TitlePage=Cover dc:title=Book";
  const size_t length = strlen(properties);
  // Fills what lies behind the terminator: the text is 29 bytes long, so bytes 30 to 63 become
  // 'Z'. The comparison of all 64 bytes then also shows a write past the end of the given text.
  memset(properties + length + 1, 'Z', sizeof properties - length - 1);
  char before[sizeof properties];
  memcpy(before, properties, sizeof properties);
  char path[256];
  snprintf(path, sizeof path, "%s", out.c_str());
  // The second run gets the same buffers, so a change made by the first would also reach the
  // parsing of the second.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(collection->ExportToEPub(path, "reserved", properties, (WORD)length, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(memcmp(properties, before, sizeof properties), 0);
    EXPECT_STREQ(path, out.c_str());
  }
  // The pages had the form's background all the same.
  const Archive a = read(out);
  // Only pages named after a UNID count. Their path has 11 + 32 + 6 = 49 characters, while
  // "EPUB/xhtml/nav.xhtml" has 20 and falls below the limit of 40.
  bool coloured = false;
  for (size_t i = 0; i < a.names.size(); ++i)
    if (a.names[i].size() > 40 && a.names[i].rfind("EPUB/xhtml/", 0) == 0)
      coloured = coloured || a.data[i].find("cc0000") != std::string::npos;
  EXPECT_TRUE(coloured);
}

TEST_F(EpubExportTest, TheDefaultPathIsExportEpubInTempThenTmp) {
  addDocument("One");
  gather();
  const char* oldTemp = getenv("TEMP");
  const char* oldTmp = getenv("TMP");
  // The values are copied before setenv is called, because the pointers from getenv may no longer
  // hold afterwards.
  const std::string savedTemp = oldTemp != nullptr ? oldTemp : "", savedTmp = oldTmp != nullptr ? oldTmp : "";
  const std::string temp = dir + "/temp", tmp = dir + "/tmp";
  fs::create_directories(temp);
  fs::create_directories(tmp);
  setenv("TEMP", temp.c_str(), 1);
  setenv("TMP", tmp.c_str(), 1);
  EXPECT_EQ(collection->ExportToEPub(nullptr, nullptr, "", 0, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(fs::exists(temp + "/export.epub"));
  // With TEMP gone, TMP is the next choice. An empty path is given this time and must count as no
  // path, just like the null above.
  unsetenv("TEMP");
  EXPECT_EQ(collection->ExportToEPub("", nullptr, "", 0, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(fs::exists(tmp + "/export.epub"));
  // TEMP is unset at this point, so it needs restoring only if it had a value. TMP still points
  // into the test directory and must be unset otherwise.
  if (oldTemp != nullptr) setenv("TEMP", savedTemp.c_str(), 1);
  if (oldTmp != nullptr) setenv("TMP", savedTmp.c_str(), 1);
  else unsetenv("TMP");
}

TEST_F(EpubExportTest, AFileThatCannotBeWrittenIsAFailure) {
  addDocument("One");
  gather();
  GlobalSuppressMessages = 0;
  const std::string path = dir + "/missing/folder/book.epub";
  // The export returns 0 even though nothing was written; a caller learns of the failure from
  // Status and Error only.
  EXPECT_EQ(collection->ExportToEPub(path.c_str(), nullptr, "", 0, nullptr, nullptr, nullptr), 0);
  EXPECT_NE(collection->Status, 0);
  EXPECT_EQ(collection->Error, 20014);
  EXPECT_FALSE(fs::exists(path));
  // The export must leave message suppression as it found it, on the failing path as well as on
  // the successful one below.
  EXPECT_EQ(GlobalSuppressMessages, 0);
  // A later export that can write succeeds (the caller clears the pair).
  collection->Status = collection->Error = 0;
  EXPECT_EQ(collection->ExportToEPub(out.c_str(), nullptr, "", 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(collection->Status, 0);
  EXPECT_EQ(GlobalSuppressMessages, 0);
}

TEST_F(EpubExportTest, AFailedCloseLosesOnlyThatDocument) {
  addForm("Memo", false);
  const std::string first = addDocument("First");
  const std::string second = addDocument("Second");
  gather();
  // The fault applies to one Close call only, so one document loses its page and the export
  // carries on with the other.
  qxp::failNextCompoundText(qxp::CompoundTextCall::Close, 257);
  ASSERT_EQ(collection->ExportToEPub(out.c_str(), nullptr, "", 0, nullptr, nullptr, nullptr), 0);
  const Archive a = read(out);
  const bool firstPage = a.has("EPUB/xhtml/" + first + ".xhtml"), secondPage = a.has("EPUB/xhtml/" + second + ".xhtml");
  EXPECT_NE(firstPage, secondPage);  // one of the two (in gathering order) lost its page
  EXPECT_TRUE(logged(firstPage ? second : first));
}

TEST_F(EpubExportTest, AViewEntryGivesAPagePerDocumentAndAUnidGetsOnePage) {
  std::vector<std::string> unids;
  for (const char* s : {"alpha", "beta", "gamma"}) unids.push_back(addDocument(s));
  ASSERT_EQ(NOERROR, qxp::createView(db, "Memos", "SELECT Form = \"Memo\"", "Subject", nullptr));
  // Late binding gathers the view as one entry standing for three documents, which is why 3 is
  // returned while the list holds a single entry.
  ASSERT_EQ(collection->AddByView("", dbName.c_str(), "Memos", nullptr, "LateBinding=Yes"), 3u);
  ASSERT_NE(collection->FirstEntry, nullptr);
  EXPECT_EQ(collection->FirstEntry->Next, nullptr);
  // The first document once more, as a one-document entry.
  NOTELINK link{};
  link.File = replica;
  // A view entry has no document in its link until it is moved to a row; GetNext puts it on the
  // first one so that Link.Note can be copied.
  collection->FirstEntry->GetNext(1, 0);
  link.Note = collection->FirstEntry->Link.Note;
  new ombry_collection(collection, &link, 1);
  ASSERT_EQ(collection->ExportToEPub(out.c_str(), nullptr, "", 0, nullptr, nullptr, nullptr), 0);
  const Archive a = read(out);
  // A document page is recognised by its length alone: 11 characters of folder, 32 of UNID and 6
  // of ".xhtml". The three view rows and the repeated document must together give 3 such pages,
  // not 4.
  int pages = 0;
  for (const std::string& name : a.names)
    if (name.rfind("EPUB/xhtml/", 0) == 0 && name.size() == 11 + 32 + 6) ++pages;
  EXPECT_EQ(pages, 3);
  const std::string ncx = a.text("EPUB/toc.ncx");
  for (const std::string& unid : unids) {
    EXPECT_TRUE(a.has("EPUB/xhtml/" + unid + ".xhtml"));
    EXPECT_NE(ncx.find(unid), std::string::npos);
  }
  // Rows are labelled by their Subject.
  EXPECT_NE(ncx.find("beta"), std::string::npos);
}

TEST_F(EpubExportTest, AttachmentsStayBesideTheirPageWhateverTheirName) {
  const std::string unid = addDocument("Attached", [this](NOTEHANDLE n) {
    RecordBuilder b;
    b.paragraph().text("see ");
    // The hotspot data is the name twice with a null between, 14 + 1 + 14 = 29 bytes. The length
    // is passed because a string made from the literal alone would end at the null.
    b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 4, 0, std::string("../../evil.txt\0../../evil.txt", 29)).text("it");
    b.hotspotEnd();
    b.appendToNote(n, "Body");
    const std::string data = "attached bytes";
    CreateAttachmentBackendFromBuffer(db, n, "../../evil.txt", data.data(), (DWORD)data.size());
  });
  gather();
  ASSERT_EQ(collection->ExportToEPub(out.c_str(), nullptr, "RenderWithForm=No", 0, nullptr, nullptr, nullptr), 0);
  const Archive a = read(out);
  // Attachments go into a folder beside the page that bears its UNID. The name must end up
  // directly in it, so no further slash may follow the base.
  const std::string base = "EPUB/xhtml/" + unid + "/";
  std::string attachment;
  for (const std::string& name : a.names) {
    EXPECT_EQ(("/" + name + "/").find("/../"), std::string::npos) << name;
    if (name.rfind(base, 0) == 0) attachment = name;
  }
  ASSERT_FALSE(attachment.empty());
  EXPECT_EQ(attachment.find('/', base.size()), std::string::npos) << attachment;
  EXPECT_EQ(a.text(attachment), "attached bytes");
  EXPECT_NE(a.text("EPUB/content.opf").find(attachment.substr(5)), std::string::npos);
}

TEST_F(EpubExportTest, BuiltInImagesHaveTheirSizes) {
  addDocument("One");
  gather();
  ASSERT_EQ(collection->ExportToEPub(out.c_str(), nullptr, "UseTheme=Yes Threadmap=Yes", 0, nullptr, nullptr,
                                     nullptr),
            0);
  const Archive a = read(out);
  // A GIF has its width at byte 6 and its height at byte 8, low byte first. Anything shorter than
  // 10 bytes or with another signature gives 0 x 0, which matches no expected size.
  auto gifSize = [](const std::string& g) {
    return g.size() < 10 || g.compare(0, 6, "GIF89a") != 0
               ? std::pair<int, int>(0, 0)
               : std::pair<int, int>(qxp::getU16(g.data(), 6), qxp::getU16(g.data(), 8));
  };
  // Walks the segments after the two opening bytes until a frame header, 0xC0 to 0xC2, is found. A
  // segment length is stored high byte first and counts its own two bytes but not the marker, so
  // the step is 2 + length. The frame has the height before the width; the pair returned is width
  // first.
  auto jpegSize = [](const std::string& j) {
    for (size_t i = 2; i + 9 < j.size();) {
      if ((unsigned char)j[i] != 0xFF) break;
      const unsigned marker = (unsigned char)j[i + 1];
      const size_t length = ((unsigned char)j[i + 2] << 8) | (unsigned char)j[i + 3];
      if (marker >= 0xC0 && marker <= 0xC2)
        return std::pair<int, int>(((unsigned char)j[i + 7] << 8) | (unsigned char)j[i + 8],
                                   ((unsigned char)j[i + 5] << 8) | (unsigned char)j[i + 6]);
      i += 2 + length;
    }
    return std::pair<int, int>(0, 0);
  };
  EXPECT_EQ(gifSize(a.text("EPUB/icons/brokenlink.gif")), std::make_pair(21, 21));
  EXPECT_EQ(gifSize(a.text("EPUB/icons/tocicon.gif")), std::make_pair(16, 16));
  EXPECT_EQ(jpegSize(a.text("EPUB/icons/titlebarLeft.jpg")), std::make_pair(946, 99));
  EXPECT_EQ(jpegSize(a.text("EPUB/icons/GradientTitleBar.jpg")), std::make_pair(1643, 66));
  EXPECT_FALSE(a.has("EPUB/icons/doclink.gif"));  // no document holds a link
}

TEST_F(EpubExportTest, FrontAndEndPagesComeFromTheCallersItems) {
  addDocument("One");
  gather();
  // This note is never saved, so the front and end pages must come from the open note in memory.
  // It was also created after gathering and does not become a page of its own.
  NOTEHANDLE extra = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &extra));
  ASSERT_EQ(NOERROR, RecordBuilder().paragraph().text("Before everything").appendToNote(extra, "Front"));
  ASSERT_EQ(NOERROR, RecordBuilder().paragraph().text("After everything").appendToNote(extra, "End"));
  auto* front = new OmbryRTItem(session.get());
  auto* end = new OmbryRTItem(session.get());
  ASSERT_EQ(NOERROR, front->ConnectBackend(extra, "Front", 0));
  ASSERT_EQ(NOERROR, end->ConnectBackend(extra, "End", 0));
  ASSERT_EQ(collection->ExportToEPub(out.c_str(), nullptr, "", 0, nullptr, front, end), 0);
  EXPECT_EQ(collection->Status, 0);
  // Both items are connected to the open note, so they are deleted before it is closed.
  delete front;
  delete end;
  NSFNoteClose(extra);
  const Archive a = read(out);
  EXPECT_NE(a.text("EPUB/xhtml/FrontPages.xhtml").find("Before everything"), std::string::npos);
  EXPECT_NE(a.text("EPUB/xhtml/EndPages.xhtml").find("After everything"), std::string::npos);
  const std::string opf = a.text("EPUB/content.opf");
  EXPECT_NE(opf.find("xhtml/FrontPages.xhtml"), std::string::npos);
  EXPECT_NE(opf.find("xhtml/EndPages.xhtml"), std::string::npos);
}

}  // namespace

}  // namespace collections_epub_export_test
