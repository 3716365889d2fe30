/*
 * Tests of zip archives in memory: archives written through the engine's
 * callbacks and checked with unzip, the growth of the buffer on writes and
 * seeks (also when the pool refuses), the entry list, extraction, the
 * resolution of relative references, extraction of every entry to disk and
 * the copy around a content entry.
 */
#include <minizip/unzip.h>
#include <sys/stat.h>

#include <cstring>

#include "engine/session/ioapi.h"
#include "engine/session/pool.h"
#include "platform/standin/bytes.h"
#include "platform/standin/osmem.h"
#include "support/test_env.h"
#include "zip_support.h"

namespace session_zip_archive_test {

namespace {

using qxziptest::randomBytes;
using qxziptest::readFile;
using qxziptest::repeatedText;
using qxziptest::run;
using qxziptest::writeFile;

// Adds to the zip fixture a storage with an empty buffer of known capacity, for driving the file
// callbacks directly, and a look at an entry through minizip's own reader, which doesn't depend on
// the engine's entry list.
class ZipArchiveTest : public qxziptest::ZipFixture {
 protected:
  void TearDown() override {
    // Disarms a pool failure that a test armed but didn't use up, for instance after a fatal
    // assertion, so it can't hit the base teardown or the next test.
    qxp::failNextAllocations(0);
    qxziptest::ZipFixture::TearDown();
  }

  /* A storage holding an empty buffer of the capacity, as a writer sees it. */
  zipstorage* bufferOf(DWORD capacity) {
    zipstorage* z = storage();
    EXPECT_EQ(NOERROR, ExtendZipContext(z, capacity));
    return z;
  }

  /* The information minizip reads for one entry of the bytes. */
  static unz_file_info infoOf(const std::string& bytes, const std::string& path, const char* name) {
    // unzOpen takes a path, so the bytes go to disk first, replacing whatever the path held.
    writeFile(path, bytes);
    unz_file_info info{};
    unzFile u = unzOpen(path.c_str());
    EXPECT_NE(nullptr, u);
    // The zeroed structure goes back with the failure already recorded; going on would hand a null
    // handle to minizip.
    if (u == nullptr) return info;
    // The 1 asks for a case-sensitive comparison of names.
    EXPECT_EQ(UNZ_OK, unzLocateFile(u, name, 1));
    EXPECT_EQ(UNZ_OK, unzGetCurrentFileInfo(u, &info, nullptr, 0, nullptr, 0, nullptr, 0));
    unzClose(u);
    return info;
  }
};

TEST_F(ZipArchiveTest, AnEpubStyleArchivePassesUnzipWithAStoredMimetypeFirst) {
  const std::string page = repeatedText(50000);
  const std::string image = randomBytes(30000, 3);
  // The final true has the first entry stored without compression, while the later ones are still
  // deflated. The EPUB container format requires an uncompressed mimetype entry in first place.
  const std::string bytes = memoryArchive(
      {{"mimetype", "application/epub+zip"}, {"OEBPS/page.xhtml", page}, {"OEBPS/images/a.png", image}}, true);
  // 38 is the 30-byte fixed local header plus the 8 bytes of "mimetype", so the header fields and
  // the name read below lie inside the bytes.
  ASSERT_GE(bytes.size(), 38u);
  const std::string path = dir + "/book.epub";
  writeFile(path, bytes);
  int status = -1;
  // unzip -t reads every entry and checks its CRC. Error output is merged in, so a failure shows
  // unzip's own message.
  const std::string out = run("unzip -t '" + path + "' 2>&1", &status);
  EXPECT_EQ(0, status) << out;
  EXPECT_NE(std::string::npos, out.find("No errors detected")) << out;

  // The first local header: signature, method 0 (stored), the name.
  EXPECT_EQ(0x04034b50u, qxp::getU32(bytes.data(), 0));
  EXPECT_EQ(0, qxp::getU16(bytes.data(), 8));
  EXPECT_EQ(8, qxp::getU16(bytes.data(), 26));
  EXPECT_EQ("mimetype", bytes.substr(30, 8));
  // The data starts after the header, the name and an extra field whose length stands at offset
  // 28; the mimetype text is 20 bytes long.
  EXPECT_EQ("application/epub+zip", bytes.substr(30 + 8 + qxp::getU16(bytes.data(), 28), 20));

  // The others are deflated and give their bytes back.
  EXPECT_EQ((uLong)Z_DEFLATED, infoOf(bytes, path, "OEBPS/page.xhtml").compression_method);
  EXPECT_EQ(page, run("unzip -p '" + path + "' OEBPS/page.xhtml"));
  EXPECT_EQ(image, run("unzip -p '" + path + "' OEBPS/images/a.png"));
}

TEST_F(ZipArchiveTest, ANameEndingInASeparatorIsAFolderWithoutData) {
  // Both entries are added the same way; only the trailing slash of "images/" makes the first a
  // folder with attributes, while the file inside it has none.
  const std::string bytes = memoryArchive({{"images/", ""}, {"images/a.gif", "GIF89a"}});
  const std::string path = dir + "/folders.zip";
  const unz_file_info folder = infoOf(bytes, path, "images/");
  EXPECT_EQ(16u, folder.external_fa);
  EXPECT_EQ(16u, folder.internal_fa);
  EXPECT_EQ(0u, folder.uncompressed_size);
  EXPECT_EQ(0u, infoOf(bytes, path, "images/a.gif").external_fa);
  int status = -1;
  run("unzip -t '" + path + "' 2>&1", &status);
  EXPECT_EQ(0, status);
}

TEST_F(ZipArchiveTest, EntriesAreWrittenInPiecesAndListedOnce) {
  zipstorage* z = storage();
  ASSERT_EQ(0, OmbryStartZip(z, 0, nullptr));
  // A null archive and a null name are both refused. Neither call may leave an item behind, as the
  // list checked below holds just the two real entries.
  EXPECT_EQ(-104, OmbryAddToZipFile(z, nullptr, "x", 1, 1, 1, 0));
  EXPECT_EQ(-104, OmbryAddToZipFile(z, "a.txt", nullptr, 0, 1, 1, 0));
  // The two flags after the length open and close the entry: 1, 0 starts a.txt, 0, 0 continues it
  // and 0, 1 ends it with no further data. B.txt does both in one call with 1, 1.
  ASSERT_EQ(0, OmbryAddToZipFile(z, "a.txt", "one ", 4, 1, 0, 0));
  ASSERT_EQ(0, OmbryAddToZipFile(z, "a.txt", "two", 3, 0, 0, 0));
  ASSERT_EQ(0, OmbryAddToZipFile(z, "a.txt", "", 0, 0, 1, 0));
  ASSERT_EQ(0, OmbryAddToZipFile(z, "B.txt", "b", 1, 1, 1, 0));
  ASSERT_EQ(0, OmbryStopZip(z));
  // Three calls for a.txt still give one list item. Items keep the order of writing, numbered from
  // 1 and linked both ways.
  EXPECT_EQ((std::vector<std::string>{"a.txt", "B.txt"}), names(z));
  EXPECT_EQ(1, z->items->order);
  EXPECT_EQ(2, z->items->next->order);
  EXPECT_EQ(ZIPITEM_WRITTEN, z->items->flags);
  EXPECT_EQ(z->items, z->items->next->previous);
  const std::string path = dir + "/pieces.zip";
  writeFile(path, bytesOf(z));
  EXPECT_EQ("one two", run("unzip -p '" + path + "' a.txt"));

  // Data kept with an entry is never replaced; a name matches in any case.
  EXPECT_EQ(-1, OmbryAddToZipItems(nullptr, "x", "y", 1));
  EXPECT_EQ(0, OmbryAddToZipItems(z, "b.TXT", "kept", 4));
  // Returns 0 although "other" isn't taken, so success here means that the entry has data, not
  // that this data was stored.
  EXPECT_EQ(0, OmbryAddToZipItems(z, "b.txt", "other", 5));
  EXPECT_STREQ("kept", z->items->next->GetData());
  EXPECT_EQ(4u, z->items->next->length);
  EXPECT_EQ(ZIPITEM_HELD, z->items->next->flags);
  // Both spellings found B.txt, so no third item was appended.
  EXPECT_EQ(nullptr, z->items->next->next);
}

TEST_F(ZipArchiveTest, WritesPastTheCapacityGrowByHalfOrByTheirEnd) {
  const std::string data = randomBytes(30000, 1);
  struct Case {
    DWORD end;
    DWORD capacity;
  };
  // From 16384, half more is 24576, which is enough for an end at 20000. An end at 30000 is past
  // that, so the capacity grows by the end itself: 16384 + 30000 = 46384. A write ending exactly
  // at 16384 fits and leaves the capacity alone.
  for (const Case c : {Case{20000, 24576}, Case{30000, 46384}, Case{16384, 16384}}) {
    zipstorage* z = bufferOf(16384);
    ASSERT_EQ(16384u, z->capacity);
    // The position starts at 0, so the count written is also the end of the write.
    EXPECT_EQ((uLong)c.end, qxzip::fwrite_file_func(z, nullptr, data.data(), c.end));
    EXPECT_EQ(c.capacity, z->capacity) << c.end;
    EXPECT_EQ(c.end, z->used);
    EXPECT_EQ((long)c.end, qxzip::ftell_file_func(z, nullptr));
    EXPECT_EQ(0, memcmp(z->buffer, data.data(), c.end));
  }
}

TEST_F(ZipArchiveTest, SeeksPastTheCapacityGrowBy1024OrTheDistance) {
  struct Case {
    DWORD target;
    DWORD capacity;
  };
  // 16500 is 116 bytes past the end, less than 1024, so the buffer grows by 1024 to 17408. 20000
  // is 3616 past, so it grows to exactly the target. At 17408 both rules agree, and 16384 is the
  // end itself, which needs no growth.
  for (const Case c : {Case{16500, 16384 + 1024}, Case{20000, 20000}, Case{17408, 17408}, Case{16384, 16384}}) {
    zipstorage* z = bufferOf(16384);
    EXPECT_EQ(0, qxzip::fseek_file_func(z, nullptr, c.target, ZLIB_FILEFUNC_SEEK_SET));
    EXPECT_EQ(c.capacity, z->capacity) << c.target;
    EXPECT_EQ((long)c.target, qxzip::ftell_file_func(z, nullptr));
    // A seek from the start raises the used length only when it grew.
    EXPECT_EQ(c.target > 16384 ? c.target : 0u, z->used);
  }
  zipstorage* z = bufferOf(16384);
  // 3 is none of the three seek origins, so the call fails.
  EXPECT_EQ(-1, qxzip::fseek_file_func(z, nullptr, 0, 3));
}

TEST_F(ZipArchiveTest, RelativeSeeksMoveByTheOffsetAndRaiseTheUsedLength) {
  zipstorage* z = bufferOf(16384);
  const std::string data = randomBytes(1000, 2);
  ASSERT_EQ(1000u, qxzip::fwrite_file_func(z, nullptr, data.data(), 1000));
  EXPECT_EQ(0, qxzip::fseek_file_func(z, nullptr, 500, ZLIB_FILEFUNC_SEEK_CUR));
  EXPECT_EQ(1500, qxzip::ftell_file_func(z, nullptr));
  EXPECT_EQ(1500u, z->used);
  // The callback's offset is unsigned, so a backward move arrives as a wrapped value that must be
  // read as signed: 1500 - 1200 = 300. The used length doesn't shrink with the position.
  EXPECT_EQ(0, qxzip::fseek_file_func(z, nullptr, (uLong)(long)-1200, ZLIB_FILEFUNC_SEEK_CUR));
  EXPECT_EQ(300, qxzip::ftell_file_func(z, nullptr));
  EXPECT_EQ(1500u, z->used);
  // 300 - 301 would fall before the start, so the seek fails and the position stays at 300.
  EXPECT_EQ(-1, qxzip::fseek_file_func(z, nullptr, (uLong)(long)-301, ZLIB_FILEFUNC_SEEK_CUR));
  EXPECT_EQ(300, qxzip::ftell_file_func(z, nullptr));
  // 300 + 20000 = 20300 lies 3916 bytes past the capacity, more than 1024, so the capacity becomes
  // exactly the target.
  EXPECT_EQ(0, qxzip::fseek_file_func(z, nullptr, 20000, ZLIB_FILEFUNC_SEEK_CUR));
  EXPECT_EQ(20300u, z->capacity);
  EXPECT_EQ(20300u, z->used);
  // The end is the used length; here it equals the capacity, so this line alone doesn't tell the
  // two apart.
  EXPECT_EQ(0, qxzip::fseek_file_func(z, nullptr, 0, ZLIB_FILEFUNC_SEEK_END));
  EXPECT_EQ(20300, qxzip::ftell_file_func(z, nullptr));
  // The bytes before the moves stay.
  EXPECT_EQ(0, memcmp(z->buffer, data.data(), 1000));
}

TEST_F(ZipArchiveTest, ReadsTakeAllTheBytesOrNone) {
  zipstorage* z = bufferOf(16384);
  ASSERT_EQ(10u, qxzip::fwrite_file_func(z, nullptr, "0123456789", 10));
  ASSERT_EQ(0, qxzip::fseek_file_func(z, nullptr, 4, ZLIB_FILEFUNC_SEEK_SET));
  char out[16] = {};
  EXPECT_EQ(0, qxzip::ferror_file_func(z, nullptr));
  // At position 4 of 10 only six bytes remain, so a request for seven gives none, leaves the
  // position and sets the error. The request for six then succeeds from the same place.
  EXPECT_EQ(0u, qxzip::fread_file_func(z, nullptr, out, 7));
  EXPECT_EQ(4, qxzip::ftell_file_func(z, nullptr));
  EXPECT_NE(0, qxzip::ferror_file_func(z, nullptr));
  EXPECT_EQ(6u, qxzip::fread_file_func(z, nullptr, out, 6));
  // Holds as a C text because the array began zeroed and the read adds no NUL.
  EXPECT_STREQ("456789", out);
  // Closing rewinds the position but keeps the buffer, so the finished archive can still be taken
  // from the storage.
  EXPECT_EQ(0, qxzip::fclose_file_func(z, nullptr));
  EXPECT_EQ(0, qxzip::ftell_file_func(z, nullptr));
  EXPECT_EQ(10u, z->used);  // the bytes stay
}

TEST_F(ZipArchiveTest, AGrowthThePoolRefusesTouchesNothingPastTheBuffer) {
  zipstorage* z = bufferOf(16384);
  // Kept to show that a refused growth leaves the same block in place.
  char* before = z->buffer;
  const std::string data = randomBytes(20000, 4);
  ASSERT_EQ(0, qxzip::fseek_file_func(z, nullptr, 16000, ZLIB_FILEFUNC_SEEK_SET));
  // Armed only now, because the buffer itself had to be allocated first and the seek to 16000
  // needs no room.
  qxp::failNextAllocations(1);
  // The write is cut at the end of the buffer and reported short.
  EXPECT_EQ(384u, qxzip::fwrite_file_func(z, nullptr, data.data(), 4000));
  EXPECT_EQ(16384u, z->capacity);
  EXPECT_EQ(before, z->buffer);
  EXPECT_EQ(16384u, z->used);
  EXPECT_NE(0, qxzip::ferror_file_func(z, nullptr));
  qxp::failNextAllocations(1);
  // Unlike a write, a seek isn't cut short: it fails as a whole and the position stays where the
  // write ended.
  EXPECT_EQ(-1, qxzip::fseek_file_func(z, nullptr, 30000, ZLIB_FILEFUNC_SEEK_SET));
  EXPECT_EQ(16384, qxzip::ftell_file_func(z, nullptr));
  EXPECT_EQ(16384u, z->capacity);
  // A seek that needs no room clears the error word.
  EXPECT_EQ(0, qxzip::fseek_file_func(z, nullptr, 0, ZLIB_FILEFUNC_SEEK_SET));
  EXPECT_EQ(0, qxzip::ferror_file_func(z, nullptr));
}

TEST_F(ZipArchiveTest, AddingToAnArchiveNeedsAPath) {
  zipstorage* z = storage();
  // Mode 2 adds to an existing archive, which has to come from a path. Without one the start fails
  // and leaves no handle.
  EXPECT_EQ(-1, OmbryStartZip(z, 2, nullptr));
  EXPECT_EQ(nullptr, z->zip_handle);

  // On a path the writer opens the file itself, and adding works there.
  const std::string path = dir + "/on-disk.zip";
  ASSERT_EQ(0, OmbryStartZip(z, 0, path.c_str()));
  // Writing to a path allocates no memory buffer; the bytes go straight to the file.
  EXPECT_EQ(nullptr, z->buffer);
  ASSERT_EQ(0, OmbryAddToZipFile(z, "first.txt", "first", 5, 1, 1, 0));
  ASSERT_EQ(0, OmbryStopZip(z));
  EXPECT_EQ(nullptr, z->file);
  // on_file stays set after the file is closed, so the storage still tells where its archive went.
  EXPECT_EQ(1u, z->on_file);
  zipstorage* more = storage();
  // The first storage must be stopped before this, as stopping writes the central directory that
  // adding reads and extends.
  ASSERT_EQ(0, OmbryStartZip(more, 2, path.c_str()));
  ASSERT_EQ(0, OmbryAddToZipFile(more, "second.txt", "second", 6, 1, 1, 0));
  ASSERT_EQ(0, OmbryStopZip(more));
  EXPECT_EQ("first", run("unzip -p '" + path + "' first.txt"));
  EXPECT_EQ("second", run("unzip -p '" + path + "' second.txt"));

  // Saving an archive that went straight to its file writes nothing.
  const std::string copy = dir + "/copy.zip";
  // NOERROR here doesn't mean that a copy exists: the storage has no bytes in memory to save.
  EXPECT_EQ(NOERROR, SaveZipFileToDisk(more, copy.c_str()));
  EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST_F(ZipArchiveTest, ExtractingTwiceNeedsOverwrite) {
  const std::string text = repeatedText(70000);
  zipstorage* z = reader(memoryArchive({{"a.txt", text}, {"empty.txt", ""}, {"folder/", ""}}));
  EXPECT_EQ((std::vector<std::string>{"a.txt", "empty.txt", "folder/"}), names(z));
  zip_item_storage* a = entry(z, "a.txt");
  ASSERT_NE(nullptr, a);
  // Reading the archive only lists the entries; their data comes with the extraction of each.
  EXPECT_EQ(ZIPITEM_LISTED, a->flags);
  EXPECT_EQ(0, OmbryUnzipFile(z, a, nullptr, 0));
  EXPECT_EQ(text.size(), a->length);
  EXPECT_EQ(text, std::string(a->GetData(), a->length));
  // A NUL is kept behind the data and isn't counted in length, so text entries can be read as C
  // texts.
  EXPECT_EQ('\0', a->GetData()[a->length]);
  EXPECT_NE(0, a->flags & ZIPITEM_HELD);

  // Marks the held data, to tell whether an extraction replaced it. Without overwrite the call
  // returns 1 and the mark stays; with overwrite it returns 0 and the original text is back.
  a->GetData()[0] = '#';
  EXPECT_EQ(1, OmbryUnzipFile(z, a, nullptr, 0));
  EXPECT_EQ('#', a->GetData()[0]);
  EXPECT_EQ(0, OmbryUnzipFile(z, a, nullptr, 1));
  EXPECT_EQ(text, std::string(a->GetData(), a->length));
  a->DeleteData();
  EXPECT_EQ(nullptr, a->GetData());
  EXPECT_EQ(0u, a->length);

  zip_item_storage* empty = entry(z, "empty.txt");
  // An entry without data is a success with length 0, not a failure, and so is a folder.
  EXPECT_EQ(0, OmbryUnzipFile(z, empty, nullptr, 0));
  EXPECT_EQ(0u, empty->length);
  EXPECT_EQ(0, OmbryUnzipFile(z, entry(z, "folder/"), nullptr, 0));

  // An item made by hand, not listed from the archive. A name the archive lacks, a null item and a
  // null archive all give 2, which sets them apart from the 1 of a failed or refused extraction.
  zip_item_storage missing(session.get(), "missing.txt");
  EXPECT_EQ(2, OmbryUnzipFile(z, &missing, nullptr, 0));
  EXPECT_EQ(2, OmbryUnzipFile(z, nullptr, nullptr, 0));
  EXPECT_EQ(2, OmbryUnzipFile(nullptr, a, nullptr, 0));
  // Names are case-sensitive when extracting.
  zip_item_storage upper(session.get(), "A.TXT");
  EXPECT_EQ(2, OmbryUnzipFile(z, &upper, nullptr, 0));
}

TEST_F(ZipArchiveTest, AnEntryThatGetsNoRoomIsAFailure) {
  const std::string text = repeatedText(20000);
  zipstorage* z = reader(memoryArchive({{"a.txt", text}}));
  zip_item_storage* a = entry(z, "a.txt");
  // Armed after the archive is built and listed, so the refusal falls on the extraction.
  qxp::failNextAllocations(1);
  EXPECT_EQ(1, OmbryUnzipFile(z, a, nullptr, 0));
  EXPECT_EQ(nullptr, a->GetData());
  EXPECT_EQ(0u, a->length);
  // The retry passes without overwrite because the failed attempt left no data on the item; a
  // leftover block would have made it return 1.
  EXPECT_EQ(0, OmbryUnzipFile(z, a, nullptr, 0));
  EXPECT_EQ(text, std::string(a->GetData(), a->length));
}

TEST_F(ZipArchiveTest, AHugeDeclaredSizeIsRefusedBeforeAnyMemory) {
  std::string bytes = memoryArchive({{"big.bin", repeatedText(5000)}});
  // The central directory's uncompressed size, patched to nearly 4 GB.
  const size_t central = bytes.rfind(std::string("PK\x01\x02", 4));
  ASSERT_NE(std::string::npos, central);
  // Offset 24 of a central record is the uncompressed size. 0xFFFFFFF0 is 4294967280, the number
  // expected in the log.
  qxp::putU32(bytes.data(), central + 24, 0xFFFFFFF0u);
  zipstorage* z = reader(bytes);
  qxtest::LogCapture log;
  EXPECT_EQ(1, OmbryUnzipFile(z, entry(z, "big.bin"), nullptr, 0));
  EXPECT_EQ(nullptr, entry(z, "big.bin")->GetData());
  EXPECT_TRUE(log.contains("big.bin declares 4294967280 bytes"));
}

TEST_F(ZipArchiveTest, ADamagedEntryFailsItsExtraction) {
  const std::string text = repeatedText(3000);
  // The archive stores its first entry, so the changed byte is plain data; in a deflated entry it
  // could break the decompression before the CRC is compared.
  std::string bytes = memoryArchive({{"a.txt", text}}, true);
  // One byte of the stored data changed: the CRC no longer holds.
  bytes[30 + 5 + 100] ^= 0x55;
  zipstorage* z = reader(bytes);
  EXPECT_EQ(1, OmbryUnzipFile(z, entry(z, "a.txt"), nullptr, 0));
}

TEST_F(ZipArchiveTest, ReferencesResolveToEntriesWhateverTheirSeparatorsAndCase) {
  zipstorage* z = reader(memoryArchive({{"index.html", "x"}, {"images/a.gif", "GIF"}, {"images/b.gif", "GIF"}}));
  struct Case {
    const char* reference;
    const char* found;
  };
  // Leading "." and ".." steps are dropped, then the whole remaining path is compared without
  // regard to case or kind of separator. ".\images\A.GIF" becomes images/a.gif. "x/images/a.gif"
  // and "a.gif" find nothing, because neither an extra folder nor a bare file name is enough.
  for (const Case c : {Case{".\\images\\A.GIF", "images/a.gif"}, Case{"../../images/a.gif", "images/a.gif"},
                       Case{"images/a.gif", "images/a.gif"}, Case{"./../images\\B.gif", "images/b.gif"},
                       Case{"x/images/a.gif", nullptr}, Case{"a.gif", nullptr}, Case{"INDEX.HTML", "index.html"},
                       Case{"", nullptr}}) {
    const zip_item_storage* found = OmbryFindMatchingZipItem(z, c.reference, nullptr);
    if (c.found == nullptr)
      EXPECT_EQ(nullptr, found) << c.reference;
    else
      EXPECT_STREQ(c.found, found != nullptr ? found->name : "(none)") << c.reference;
  }
  // The caller's text stays as it was.
  char reference[] = ".\\images\\A.GIF";
  EXPECT_NE(nullptr, OmbryFindMatchingZipItem(z, reference, nullptr));
  EXPECT_STREQ(".\\images\\A.GIF", reference);
  EXPECT_EQ(nullptr, OmbryFindMatchingZipItem(z, nullptr, nullptr));
  EXPECT_EQ(nullptr, OmbryFindMatchingZipItem(nullptr, "index.html", nullptr));

  // An archive named with backslashes takes references with slashes.
  zipstorage* w = reader(memoryArchive({{"pages\\one.htm", "1"}}));
  const zip_item_storage* found = OmbryFindMatchingZipItem(w, "../pages/ONE.htm", nullptr);
  EXPECT_STREQ("pages\\one.htm", found != nullptr ? found->name : "(none)");
}

TEST_F(ZipArchiveTest, AllEntriesGoIntoRealFoldersUnderThePrefix) {
  const std::string text = repeatedText(1000);
  const std::string absolute = dir + "/abs.txt";
  // The entries mix ordinary names with three that lead outside: one climbing at once, one
  // absolute, and one that enters a folder before climbing past it. doc has no entry of its own
  // before doc/a.txt, so its folder must come from the file's name.
  zipstorage* z = reader(memoryArchive({{"doc/a.txt", text},
                                        {"doc/sub/", ""},
                                        {"top.txt", "top"},
                                        {"../x", "escape"},
                                        {absolute, "escape"},
                                        {"a/../../y", "escape"},
                                        {"win\\b.txt", "b"},
                                        {"empty.txt", ""}}));
  const std::string out = dir + "/out/";
  // The prefix folder has to exist beforehand; extraction makes folders below it, but a missing
  // prefix gives 1, as the last check shows.
  std::filesystem::create_directories(out);
  qxtest::LogCapture log;
  // Returns 1 because of the three refused names, yet the other entries are still extracted: a bad
  // entry is skipped and doesn't stop the run.
  EXPECT_EQ(1, OmbryUnzipAllFiles(z, nullptr, 0, nullptr, out.c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(out + "doc"));
  EXPECT_EQ(text, readFile(out + "doc/a.txt"));
  EXPECT_FALSE(std::filesystem::exists(out + "doc\\a.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(out + "doc/sub"));
  EXPECT_EQ("top", readFile(out + "top.txt"));
  // The backslash in the entry's name is a separator here too, so b.txt lands in a folder win.
  EXPECT_EQ("b", readFile(out + "win/b.txt"));
  EXPECT_TRUE(std::filesystem::is_regular_file(out + "empty.txt"));
  EXPECT_EQ(0u, std::filesystem::file_size(out + "empty.txt"));
  // Nothing leaves the prefix.
  EXPECT_FALSE(std::filesystem::exists(dir + "/x"));
  EXPECT_FALSE(std::filesystem::exists(absolute));
  EXPECT_FALSE(std::filesystem::exists(dir + "/y"));
  // A refused name must not leave its first folder behind either.
  EXPECT_FALSE(std::filesystem::exists(out + "a"));
  EXPECT_TRUE(log.contains("Zip entry ../x not extracted: its name leaves the folder"));
  EXPECT_TRUE(log.contains("Zip entry a/../../y not extracted"));

  // A safe archive gives 0; a file that cannot be created gives 1.
  zipstorage* safe = reader(memoryArchive({{"c.txt", "c"}}));
  EXPECT_EQ(0, OmbryUnzipAllFiles(safe, nullptr, 1, nullptr, out.c_str()));
  EXPECT_EQ("c", readFile(out + "c.txt"));
  EXPECT_EQ(1, OmbryUnzipAllFiles(safe, nullptr, 1, nullptr, (dir + "/missing/").c_str()));
}

TEST_F(ZipArchiveTest, AnArchiveIsCopiedAroundItsContentEntry) {
  const std::string source = memoryArchive(
      {{"mimetype", "x"}, {"a.txt", repeatedText(20000)}, {"content.xml", "<c/>"}, {"b.txt", "b"}, {"e/", ""}});
  struct Case {
    int contentSwitch;
    std::vector<std::string> copied;
  };
  // With 1 the entries before content.xml are copied, with 0 those after it. content.xml itself is
  // in neither result.
  for (const Case& c : {Case{1, {"mimetype", "a.txt"}}, Case{0, {"b.txt", "e/"}}}) {
    zipstorage* in = reader(source);
    zipstorage* out = storage();
    ASSERT_EQ(0, OmbryStartZip(out, 0, nullptr));
    // The copy neither starts nor stops the output; the caller does both around it.
    EXPECT_EQ(0, OmbryUnzipandRezip(in, out, c.contentSwitch));
    ASSERT_EQ(0, OmbryStopZip(out));
    EXPECT_EQ(c.copied, names(out));
    // Reads the finished bytes again, so the names are checked in the archive itself and not just
    // in the writer's list.
    zipstorage* check = reader(bytesOf(out));
    EXPECT_EQ(c.copied, names(check));
    if (c.contentSwitch == 1) {
      zip_item_storage* a = entry(check, "a.txt");
      ASSERT_EQ(0, OmbryUnzipFile(check, a, nullptr, 0));
      EXPECT_EQ(repeatedText(20000), std::string(a->GetData(), a->length));
    }
  }
  // Neither storage was started, so there is nothing to read from or write to and the call reports
  // failure.
  EXPECT_NE(0, OmbryUnzipandRezip(storage(), storage(), 1));
}

TEST_F(ZipArchiveTest, ThePackageStorageIsReleasedWithTheSession) {
  // The test destroys this session itself, so it can't be the fixture's. Both storages are made
  // for the same session that later releases them.
  auto other = std::make_unique<LSXLsiSession>();
  other->StartSession();
  const std::string bytes = memoryArchive({{"a.txt", "a"}});
  auto* first = new zipstorage(other.get());
  ASSERT_EQ(NOERROR, ReadZipFileFromBuffer(first, bytes.data(), (DWORD)bytes.size()));
  ASSERT_EQ(0, OmbryStartUnzip(first));
  first->items = OmbryCreateZipItemStorage(first, nullptr);
  // Gives the storage entry data of its own, so releasing it involves a list item and its block as
  // well as the archive's bytes.
  ASSERT_EQ(0, OmbryUnzipFile(first, first->items, nullptr, 0));
  // Hands the storage over: from here the session owns it through the pointer and the release
  // function kept beside it, and the test must not delete it.
  SetPackageZipStorage(other.get(), first);
  EXPECT_EQ(first, other->internal->zip);
  EXPECT_EQ(&ReleaseZipStorage, other->internal->zip_release);

  // Another package replaces it; the session's end stops and frees the last.
  auto* second = new zipstorage(other.get());
  ASSERT_EQ(NOERROR, ReadZipFileFromBuffer(second, bytes.data(), (DWORD)bytes.size()));
  ASSERT_EQ(0, OmbryStartUnzip(second));
  SetPackageZipStorage(other.get(), second);
  EXPECT_EQ(second, other->internal->zip);
  // Capturing starts after the replacement, so the lines searched come from the end of the session
  // alone.
  qxtest::LogCapture log;
  other.reset();
  for (const std::string& line : log.lines()) EXPECT_EQ(std::string::npos, line.find("zip storage")) << line;
}

}  // namespace

}  // namespace session_zip_archive_test
