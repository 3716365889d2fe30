/*
 * Tests of where zip archives come from and go to: archives made by another
 * tool read from disk, a buffer and attachments (stored and deflated), saves
 * to disk, entries added from base64 text, disk files, image and file
 * resources, and rendered pages written into an entry.
 */
#include <sys/stat.h>

#include <cstring>

#include "cdkit/cdkit.h"
#include "engine/render/xmlproperties.h"
#include "engine/session/pool.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nls.h"
#include "platform/standin/nsfobject.h"
#include "platform/standin/osenv.h"
#include "platform/standin/timedate.h"
#include "qxplenimar/base64.h"
#include "qxplenimar/rtchunk.h"
#include "support/design_notes.h"
#include "support/test_env.h"
#include "zip_support.h"

namespace session_zip_sources_test {

namespace {

using qxcdkit::HostImage;
using qxcdkit::RecordBuilder;
using qxziptest::randomBytes;
using qxziptest::readFile;
using qxziptest::repeatedText;
using qxziptest::run;
using qxziptest::writeFile;

// Each test builds or loads an archive in a zipstorage and compares it with what python, unzip or
// cmp make of the same bytes, so the engine is not judged only by its own reader. The helpers put
// their files under the fixture's dir and their notes in its db.
class ZipSourcesTest : public qxziptest::ZipFixture {
 protected:
  /* An archive made by python's zipfile from a small tree; its path. */
  std::string toolArchive() {
    // The four files cover compressible text, random bytes that do not compress, a one-byte file
    // two folders down and an empty file. checkToolArchive names the same four paths, so a change
    // to this tree has to be made there too.
    const std::string src = dir + "/src";
    std::filesystem::create_directories(src + "/sub/deeper");
    writeFile(src + "/a.txt", repeatedText(5000));
    writeFile(src + "/sub/b.bin", randomBytes(70000, 9));
    writeFile(src + "/sub/deeper/c.txt", "c");
    writeFile(src + "/empty.txt", "");
    const std::string path = dir + "/tool.zip";
    int status = -1;
    // Running from inside dir makes the stored names start with src/ instead of a full path. Error
    // output is folded into out, so a failed python run shows its message in the assertion.
    const std::string out = run("cd '" + dir + "' && python3 -m zipfile -c tool.zip src 2>&1", &status);
    EXPECT_EQ(0, status) << out;
    return path;
  }

  /* The names unzip lists, in its order. */
  static std::vector<std::string> unzipNames(const std::string& path) {
    std::vector<std::string> out;
    const std::string text = run("unzip -Z1 '" + path + "'");
    size_t at = 0;
    // Only text ended by a newline becomes a name. For "a\nb\n" the first pass takes "a" and moves
    // to 2, the second takes "b" and moves to 4, and the search from there finds nothing and ends
    // the loop.
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      out.push_back(text.substr(at, end - at));
    return out;
  }

  /* Lists, extracts to disk and compares every file with cmp. */
  void checkToolArchive(zipstorage* z, const std::string& path, const std::string& where) {
    // An ASSERT here leaves only this helper, and the calling test goes on. The storage must
    // already hold the archive that path names, because the listing to compare with comes from
    // path.
    ASSERT_EQ(0, OmbryStartUnzip(z));
    // The call returns the item list and the helper stores it in the storage itself, before the
    // names are compared and the files extracted.
    z->items = OmbryCreateZipItemStorage(z, nullptr);
    const std::vector<std::string> listed = unzipNames(path);
    // Without this check, a failed unzip run and an engine that lists nothing would compare equal
    // as two empty lists.
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed, names(z));
    // The folder is named after the source under test, so files extracted by an earlier pass of
    // the same test cannot satisfy cmp in a later one. The trailing slash matters, as entry names
    // are appended directly: out plus "src/a.txt".
    const std::string out = dir + "/" + where + "/";
    std::filesystem::create_directories(out);
    EXPECT_EQ(0, OmbryUnzipAllFiles(z, nullptr, 0, nullptr, out.c_str()));
    for (const char* file : {"src/a.txt", "src/sub/b.bin", "src/sub/deeper/c.txt", "src/empty.txt"}) {
      int status = -1;
      // cmp exits with 0 only for identical files, so a file that was not extracted fails here as
      // well as one that differs.
      run("cmp '" + dir + "/" + file + "' '" + out + file + "'", &status);
      EXPECT_EQ(0, status) << where << ": " << file;
    }
  }

  /* Saves a design note with the records as item. */
  void saveResource(const char* name, const char* flags, const char* itemName, const RecordBuilder& b) {
    const NOTEID id = qxtest::saveDesignNote(db, NOTE_CLASS_FORM, name, flags);
    ASSERT_NE(0u, id);
    NOTEHANDLE n = NULLHANDLE;
    // The note is saved first and reopened by its id, so the records are appended to an existing
    // design note. They reach the database only with the NSFNoteUpdate that follows the append.
    ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &n));
    ASSERT_EQ(NOERROR, b.appendToNote(n, itemName));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(n, 0));
    NSFNoteClose(n);
  }

  /* The bytes of one entry of an archive. */
  std::string entryBytes(const std::string& archive, const char* name) {
    zipstorage* z = reader(archive);
    zip_item_storage* e = entry(z, name);
    // The marker text keeps an entry that is absent apart from one that is present but empty,
    // which comes back as an empty string.
    if (e == nullptr) return "(missing)";
    EXPECT_EQ(0, OmbryUnzipFile(z, e, nullptr, 0));
    return e->GetData() != nullptr ? std::string(e->GetData(), e->length) : std::string();
  }
};

TEST_F(ZipSourcesTest, AnotherToolsArchiveReadsFromDisk) {
  const std::string path = toolArchive();
  zipstorage* z = storage();
  ASSERT_EQ(NOERROR, ReadZipFileFromDisk(z, path.c_str()));
  EXPECT_STREQ(path.c_str(), z->GetZipFilepath());
  EXPECT_EQ(std::filesystem::file_size(path), z->used);
  // The buffer is expected to be exactly as large as the file, with no spare room after the
  // archive.
  EXPECT_EQ(z->used, z->capacity);
  EXPECT_EQ(nullptr, z->file);
  // The file was written a moment ago.
  TIMEDATE now{};
  OSCurrentTIMEDATE(&now);
  // The difference is now minus modified, in seconds. It must not be negative, and the upper bound
  // of 120 leaves time for a slow run.
  EXPECT_GE(TimeDateDifference(&now, &z->modified), 0);
  EXPECT_LE(TimeDateDifference(&now, &z->modified), 120);
  checkToolArchive(z, path, "from-disk");

  zipstorage* none = storage();
  EXPECT_EQ(ERR_GENERAL, ReadZipFileFromDisk(none, (dir + "/missing.zip").c_str()));
  EXPECT_EQ(ERR_GENERAL, ReadZipFileFromDisk(nullptr, path.c_str()));
  // A failed read must not leave the path behind in the storage.
  EXPECT_EQ(nullptr, none->GetZipFilepath());
}

TEST_F(ZipSourcesTest, AnotherToolsArchiveReadsFromABuffer) {
  const std::string path = toolArchive();
  const std::string bytes = readFile(path);
  zipstorage* z = storage();
  ASSERT_EQ(NOERROR, ReadZipFileFromBuffer(z, bytes.data(), (DWORD)bytes.size()));
  checkToolArchive(z, path, "from-buffer");
  // A null buffer with a length, a buffer with length 0 and a null storage are each refused.
  EXPECT_EQ(ERR_GENERAL, ReadZipFileFromBuffer(z, nullptr, 10));
  EXPECT_EQ(ERR_GENERAL, ReadZipFileFromBuffer(z, bytes.data(), 0));
  EXPECT_EQ(ERR_GENERAL, ReadZipFileFromBuffer(nullptr, bytes.data(), 10));

  // Bytes that are no archive do not open.
  zipstorage* junk = storage();
  const std::string noise = randomBytes(1000, 5);
  // Loading does not look at the content: 1000 random bytes are accepted with NOERROR, and the
  // archive format is first checked when unzipping starts.
  ASSERT_EQ(NOERROR, ReadZipFileFromBuffer(junk, noise.data(), (DWORD)noise.size()));
  EXPECT_EQ(-1, OmbryStartUnzip(junk));
}

TEST_F(ZipSourcesTest, AnotherToolsArchiveReadsFromStoredAndDeflatedAttachments) {
  const std::string path = toolArchive();
  // The same file is attached twice, once without compression and once deflated. The lookups below
  // spell the names in a different case, so they also show that case is ignored.
  ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, ITEM_NAME_ATTACHMENT, 5, path.c_str(), "Stored.zip", 0));
  ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, ITEM_NAME_ATTACHMENT, 5, path.c_str(), "Deflated.zip", ATTACH_DEFLATE));
  struct Case {
    const char* name;
    const char* where;
  };
  for (const Case c : {Case{"stored.ZIP", "from-stored"}, Case{"deflated.zip", "from-deflated"}}) {
    zipstorage* z = storage();
    ASSERT_EQ(NOERROR, ReadZipFileFromAttachment(z, note, c.name)) << c.name;
    // The file's own bytes, not the stored object's.
    EXPECT_EQ(readFile(path), bytesOf(z)) << c.name;
    checkToolArchive(z, path, c.where);
  }
  zipstorage* z = storage();
  // This is an attached name with its last letter cut off, so a lookup that accepted a prefix
  // would wrongly find it.
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, ReadZipFileFromAttachment(z, note, "stored.zi"));
  EXPECT_EQ(ERR_GENERAL, ReadZipFileFromAttachment(z, note, nullptr));
  EXPECT_EQ(ERR_GENERAL, ReadZipFileFromAttachment(nullptr, note, "stored.zip"));
  // A failed lookup leaves the storage without a buffer.
  EXPECT_EQ(nullptr, z->buffer);
}

TEST_F(ZipSourcesTest, AnArchiveInMemoryIsSavedToDisk) {
  const std::string bytes = memoryArchive({{"a.txt", "alpha"}, {"b/", ""}});
  // memoryArchive returns only the bytes; the storage that built them is the last in storages, so
  // it is picked up before another one is requested.
  zipstorage* z = storages.back();
  const std::string path = dir + "/saved.zip";
  ASSERT_EQ(NOERROR, SaveZipFileToDisk(z, path.c_str()));
  EXPECT_EQ(bytes, readFile(path));
  EXPECT_EQ("alpha", run("unzip -p '" + path + "' a.txt"));
  // Saving does not create missing folders, so a path below one that does not exist is an error.
  EXPECT_EQ(ERR_GENERAL, SaveZipFileToDisk(z, (dir + "/no/such/folder.zip").c_str()));
  EXPECT_EQ(ERR_GENERAL, SaveZipFileToDisk(z, nullptr));
  // A storage that holds no archive has nothing to save and is refused, even with a usable path.
  EXPECT_EQ(ERR_GENERAL, SaveZipFileToDisk(storage(), path.c_str()));
}

TEST_F(ZipSourcesTest, AnArchiveInMemoryIsAttachedAndReadBack) {
  const std::string bytes = memoryArchive({{"a.txt", repeatedText(40000)}, {"b.bin", randomBytes(9000, 3)}});
  zipstorage* z = storages.back();
  ASSERT_EQ(NOERROR, SaveZipFileToAttachment(z, db, note, "book.epub"));
  zipstorage* back = storage();
  ASSERT_EQ(NOERROR, ReadZipFileFromAttachment(back, note, "BOOK.EPUB"));
  EXPECT_EQ(bytes, bytesOf(back));
  EXPECT_EQ(ERR_GENERAL, SaveZipFileToAttachment(z, db, note, nullptr));
  EXPECT_EQ(ERR_GENERAL, SaveZipFileToAttachment(storage(), db, note, "empty.zip"));

  // An archive written straight to its file is not attached.
  zipstorage* onFile = storage();
  // Passing a path as the third argument sends the archive to that file, where the other tests
  // pass null and collect it in memory.
  ASSERT_EQ(0, OmbryStartZip(onFile, 0, (dir + "/direct.zip").c_str()));
  ASSERT_EQ(0, OmbryAddToZipFile(onFile, "a.txt", "a", 1, 1, 1, 0));
  ASSERT_EQ(0, OmbryStopZip(onFile));
  // The status is NOERROR although no attachment results, so a caller cannot tell from it that
  // something was attached. The lookup on the next line is what shows it.
  EXPECT_EQ(NOERROR, SaveZipFileToAttachment(onFile, db, note, "direct.zip"));
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, ReadZipFileFromAttachment(storage(), note, "direct.zip"));
}

/* Entry names beyond ASCII through an attached archive and back: another
 * tool (zipfile) reads each stored name in UTF-8 with its flag; the engine
 * lists it in the platform's set again, finds it by that name and by the
 * name a page of the archive gives it (UTF-8), extracts it, writes it to
 * disk under its UTF-8 name and copies it into another archive unchanged. */
TEST_F(ZipSourcesTest, NamesBeyondAsciiComeBackAsTheyWereGiven) {
  struct NameCase {
    std::string utf8, lmbcs;
  };
  std::vector<NameCase> cases;
  // The first name is plain ASCII and stays the same in both sets. The others contain multi-byte
  // sequences, and the last one also has a folder part.
  for (const std::string utf8 : {"plain.txt", "caf\xC3\xA9 \xE2\x82\xAC.txt",
                                 "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt",
                                 "\xE4\xBC\x9A\xE8\xAE\xAE/\xE4\xB8\xAF\xE4\xB8\x80.txt"}) {
    char text[256];
    const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(), (WORD)utf8.size(), text, sizeof text);
    // The string is built from the returned length n, not from a terminator in text.
    cases.push_back({utf8, std::string(text, n)});
  }
  std::vector<std::pair<std::string, std::string>> entries;
  // The data repeats the entry's own name, so content delivered under the wrong name is noticed.
  for (const NameCase& c : cases) entries.emplace_back(c.lmbcs, "data of " + c.utf8);
  memoryArchive(entries);
  ASSERT_EQ(NOERROR, SaveZipFileToAttachment(storages.back(), db, note, "names.zip"));
  zipstorage* attached = storage();
  ASSERT_EQ(NOERROR, ReadZipFileFromAttachment(attached, note, "names.zip"));
  const std::string bytes = bytesOf(attached);
  const std::string path = dir + "/names.zip";
  writeFile(path, bytes);
  // The script prints the flag, name and data of each entry. Bit 11 of the flags marks a UTF-8
  // name: 0x800 >> 11 & 1 gives 1. Writing bytes to sys.stdout.buffer keeps the locale's encoding
  // out of the comparison.
  const std::string listing = run(
      "python3 -c 'import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "for i in z.infolist(): "
      "sys.stdout.buffer.write(b\"%d %s %s\\n\" % (i.flag_bits >> 11 & 1, i.filename.encode(), z.read(i)))' " +
      path);
  std::string expected;
  // The flag is expected only where translation changed the name. The ASCII case gives "0
  // plain.txt data of plain.txt".
  for (const NameCase& c : cases)
    expected += (c.utf8 == c.lmbcs ? "0 " : "1 ") + c.utf8 + " data of " + c.utf8 + "\n";
  EXPECT_EQ(expected, listing);

  zipstorage* z = reader(bytes);
  std::vector<std::string> given;
  for (const NameCase& c : cases) given.push_back(c.lmbcs);
  EXPECT_EQ(given, names(z));
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.utf8);
    zip_item_storage* byName = OmbryFindMatchingZipItem(z, c.lmbcs.c_str(), nullptr);
    ASSERT_NE(nullptr, byName);
    // The same item pointer must come back, so both the UTF-8 spelling and the leading "./" lead
    // to the one entry.
    EXPECT_EQ(byName, OmbryFindMatchingZipItem(z, ("./" + c.utf8).c_str(), nullptr));
    ASSERT_EQ(0, OmbryUnzipFile(z, byName, nullptr, 1));
    EXPECT_EQ("data of " + c.utf8, std::string(byName->GetData(), byName->length));
    // An entry the caller names, as a page is read back out of its book.
    zip_item_storage named(session.get(), c.lmbcs.c_str());
    ASSERT_EQ(0, OmbryUnzipFile(z, &named, nullptr, 1));
    EXPECT_EQ("data of " + c.utf8, std::string(named.GetData(), named.length));
  }
  const std::string out = dir + "/out/";
  std::filesystem::create_directories(out);
  // Only out itself exists beforehand, so extraction has to create the folder in the last name.
  EXPECT_EQ(0, OmbryUnzipAllFiles(z, nullptr, 1, nullptr, out.c_str()));
  for (const NameCase& c : cases) EXPECT_EQ("data of " + c.utf8, readFile(out + c.utf8)) << c.utf8;

  zipstorage* copy = storage();
  ASSERT_EQ(0, OmbryStartZip(copy, 0, nullptr));
  // The copy's start and stop belong to the caller; the call between them only moves entries. A
  // fresh reader is used as the source, separate from the one already used for extraction above.
  ASSERT_EQ(0, OmbryUnzipandRezip(reader(bytes), copy, 1));
  ASSERT_EQ(0, OmbryStopZip(copy));
  EXPECT_EQ(given, names(reader(bytesOf(copy))));
}

TEST_F(ZipSourcesTest, Base64TextLargerThanTheScratchTextIsDecodedWhole) {
  // 66000 bytes: more than the session's scratch text holds.
  const std::string data = randomBytes(66000, 6);
  // The 66000 bytes become at least 88000 characters, four for every three bytes. One more is
  // reserved for a terminator, and the resize then trims the string to the length the encoder
  // reports.
  const int length = Base64StreamLengthFromBuffer(data.data(), (unsigned)data.size(), 1, 1);
  std::string text(length + 1, '\0');
  text.resize(GenerateBase64StreamFromBuffer(session.get(), text.data(), data.data(), (int)data.size(), nullptr, 1, 1));
  zipstorage* z = storage();
  ASSERT_EQ(0, OmbryStartZip(z, 0, nullptr));
  EXPECT_EQ(0, OmbryAddFromB64ToZipFile(session.get(), z, "data.bin", text.c_str(), 1, 1, 0));
  EXPECT_EQ(0, OmbryAddFromB64ToZipFile(session.get(), z, "hello.txt", "aGVsbG8=", 1, 1, 1));
  // Null text gives its own error code and does not spoil the archive: the two entries added
  // before it are still read back whole.
  EXPECT_EQ(-104, OmbryAddFromB64ToZipFile(session.get(), z, "none.txt", nullptr, 1, 1, 0));
  ASSERT_EQ(0, OmbryStopZip(z));
  const std::string archive = bytesOf(z);
  EXPECT_EQ(data, entryBytes(archive, "data.bin"));
  EXPECT_EQ("hello", entryBytes(archive, "hello.txt"));
}

TEST_F(ZipSourcesTest, DiskFilesAreStreamedIntoEntries) {
  const std::string big = randomBytes(150000, 7);  // three pieces
  writeFile(dir + "/big.bin", big);
  writeFile(dir + "/small.txt", "small");
  writeFile(dir + "/empty.txt", "");
  // A path relative to the data directory.
  writeFile(qxtest::dataDir() + "/relative.txt", "relative");

  zipstorage* z = storage();
  ASSERT_EQ(0, OmbryStartZip(z, 0, nullptr));
  // The graphic and the plain variant are both called with a full path, and the plain one also
  // with a name that is looked up in the data directory.
  EXPECT_EQ(0, OmbryAddFromGraphicFileToZipFile(session.get(), z, "big.bin", (dir + "/big.bin").c_str()));
  EXPECT_EQ(0, OmbryAddFromFileToZipFile(session.get(), z, "small.txt", (dir + "/small.txt").c_str()));
  EXPECT_EQ(0, OmbryAddFromFileToZipFile(session.get(), z, "relative.txt", "relative.txt"));
  // An empty disk file is refused by both variants, unlike an empty entry in an archive from
  // another tool, which is accepted when reading.
  EXPECT_EQ(-1, OmbryAddFromGraphicFileToZipFile(session.get(), z, "empty.txt", (dir + "/empty.txt").c_str()));
  EXPECT_EQ(-1, OmbryAddFromFileToZipFile(session.get(), z, "empty.txt", (dir + "/empty.txt").c_str()));
  EXPECT_EQ(-1, OmbryAddFromGraphicFileToZipFile(session.get(), z, "missing", (dir + "/missing").c_str()));
  EXPECT_EQ(-1, OmbryAddFromFileToZipFile(session.get(), z, "missing", "missing.txt"));
  // The data directory and a long path together do not fit: refused.
  const std::string longPath(4100, 'p');
  EXPECT_EQ(-1, OmbryAddFromFileToZipFile(session.get(), z, "long", longPath.c_str()));
  ASSERT_EQ(0, OmbryStopZip(z));
  const std::string archive = bytesOf(z);
  // The five refused calls must leave no trace: only the three successful entries are listed, in
  // the order they were added.
  EXPECT_EQ((std::vector<std::string>{"big.bin", "small.txt", "relative.txt"}), names(reader(archive)));
  EXPECT_EQ(big, entryBytes(archive, "big.bin"));
  EXPECT_EQ("small", entryBytes(archive, "small.txt"));
  EXPECT_EQ("relative", entryBytes(archive, "relative.txt"));
  struct stat st {};
  ASSERT_EQ(0, stat((dir + "/big.bin").c_str(), &st));
  FILE* f = fopen((dir + "/big.bin").c_str(), "rb");
  ASSERT_NE(nullptr, f);
  // The function takes a file descriptor, hence fileno, and answers -1 for an invalid one.
  EXPECT_EQ(150000, OmbryGetFHFileLength(fileno(f)));
  fclose(f);
  EXPECT_EQ(-1, OmbryGetFHFileLength(-1));
  EXPECT_EQ(0, mymkdir((dir + "/made").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/made"));
}

TEST_F(ZipSourcesTest, ImageAndFileResourcesBecomeEntries) {
  const std::string image = randomBytes(25000, 8);
  RecordBuilder imageRecords;
  imageRecords.image(3, 10, 10, std::vector<BYTE>(image.begin(), image.end()));
  saveResource("logo.png", "i", "$ImageData", imageRecords);

  const std::string css = repeatedText(12000);
  // The header announces 12000 bytes in two segments, which arrive as 10000 and 2000 bytes in
  // records of their own.
  RecordBuilder fileRecords;
  fileRecords.record(HostImage(SIG_CDFILEHEADER, CDFILEHEADER_SIZE).u32(CDFILEHEADER_DATASIZE, 12000).u32(
      CDFILEHEADER_SEGCOUNT, 2));
  fileRecords.record(HostImage(SIG_CDFILESEGMENT, CDFILESEGMENT_SIZE)
                         .u16(CDFILESEGMENT_DATASIZE, 10000)
                         .u16(CDFILESEGMENT_SEGSIZE, 10000)
                         .append(css.substr(0, 10000)));
  // A segment whose data size claims more than its record holds.
  fileRecords.record(HostImage(SIG_CDFILESEGMENT, CDFILESEGMENT_SIZE)
                         .u16(CDFILESEGMENT_DATASIZE, 9000)
                         .u16(CDFILESEGMENT_SEGSIZE, 2000)
                         .append(css.substr(10000)));
  saveResource("style.css", "g", "$FileData", fileRecords);

  zipstorage* z = storage();
  ASSERT_EQ(0, OmbryStartZip(z, 0, nullptr));
  EXPECT_EQ(0, OmbryAddImageResourceToZipFile(session.get(), z, "images/logo.png", "", "records.nsf", "logo.png"));
  EXPECT_EQ(0, OmbryAddFileResourceToZipFile(session.get(), z, "style.css", "", "records.nsf", "style.css"));
  // A missing resource in an existing database and a missing database both end in ERR_NOT_FOUND.
  // Neither stops the archive from being finished.
  EXPECT_EQ(ERR_NOT_FOUND,
            OmbryAddImageResourceToZipFile(session.get(), z, "none.png", "", "records.nsf", "none.png"));
  EXPECT_EQ(ERR_NOT_FOUND, OmbryAddFileResourceToZipFile(session.get(), z, "x.css", "", "missing.nsf", "x.css"));
  ASSERT_EQ(0, OmbryStopZip(z));
  const std::string archive = bytesOf(z);
  EXPECT_EQ(image, entryBytes(archive, "images/logo.png"));
  // The second segment claims 9000 bytes but its record holds 2000, so a correct read takes 10000
  // + 2000 = 12000 bytes. Trusting the claim would run past the record and the entry would differ
  // from css.
  EXPECT_EQ(css, entryBytes(archive, "style.css"));
  const std::string path = dir + "/resources.zip";
  writeFile(path, archive);
  int status = -1;
  // unzip -t recomputes each entry's checksum, so the resource entries are also verified by a tool
  // other than the engine.
  run("unzip -t '" + path + "' 2>&1", &status);
  EXPECT_EQ(0, status);
}

TEST_F(ZipSourcesTest, ARenderedPageIsWrittenIntoAnEntry) {
  RecordBuilder body;
  body.paragraph().text("Hello from the archive");
  ASSERT_EQ(NOERROR, body.appendToNote(note, "Body"));
  auto* chunk = new OmbryRTChunk(session.get(), item);
  zipstorage* z = storage();
  ASSERT_EQ(0, OmbryStartZip(z, 0, nullptr));
  // An EPUB wants mimetype as its first entry, so it is added before the page. The length 20 is
  // that of "application/epub+zip" without a terminator.
  ASSERT_EQ(0, OmbryAddToZipFile(z, "mimetype", "application/epub+zip", 20, 1, 1, 1));
  chunk->GenerateHTMLToEPub(z, "OEBPS/page.xhtml", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, 0);
  // The page generator's result is taken from the chunk's status, so it has to be checked before
  // the chunk is deleted.
  EXPECT_EQ(NOERROR, chunk->status);
  delete chunk;
  session->CleanupXMLProperties(nullptr);
  ASSERT_EQ(0, OmbryStopZip(z));
  const std::string page = entryBytes(bytesOf(z), "OEBPS/page.xhtml");
  EXPECT_NE(std::string::npos, page.find("Hello from the archive")) << page;

  // A writer that fails is reported.
  qxtest::LogCapture log;
  // This storage was not started with OmbryStartZip, so writing the entry fails. The log capture
  // is set up before the call so that it sees the message, which has to name the entry.
  zipstorage* closed = storage();
  EXPECT_EQ(ERR_IO, WriteXMLZipEntry(closed, "x.htm", "x", 1, 1, 1, 0));
  EXPECT_TRUE(log.contains("Unable to write the zip entry x.htm"));
}

}  // namespace

}  // namespace session_zip_sources_test
