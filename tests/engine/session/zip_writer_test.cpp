/*
 * The bytes an archive is written with do not depend on how it is written:
 * an entry handed over whole (deflated on the archive's own stream) is
 * stored as one written piece by piece (deflated by minizip), text flag
 * included, and an archive created on file (through its write window) holds
 * the bytes of the same archive made in memory.
 */
#include <minizip/unzip.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/standin/bytes.h"
#include "zip_support.h"

namespace session_zip_writer_test {

using qxziptest::randomBytes;
using qxziptest::readFile;
using qxziptest::repeatedText;
using qxziptest::writeFile;

/* Entries of every kind: text and binary, empty, a directory, one larger
 * than the write window, and many small ones. */
std::vector<std::pair<std::string, std::string>> entries() {
  std::vector<std::pair<std::string, std::string>> e = {
      {"EPUB/xhtml/page.xhtml", repeatedText(50000)},
      {"EPUB/images/picture.gif", randomBytes(30000, 7)},
      {"EPUB/empty.txt", ""},
      {"EPUB/folder/", ""},
      {"EPUB/large.bin", randomBytes(150000, 9)},
  };
  for (int i = 0; i < 300; ++i)
    e.emplace_back("EPUB/xhtml/small" + std::to_string(i) + ".xhtml", "<p>Page " + std::to_string(i) + "</p>");
  return e;
}

/* The archive with the dates of its headers cleared (they follow the clock). */
std::string withoutDates(std::string zip) {
  for (size_t at = 0; at + 4 <= zip.size();) {
    const DWORD signature = qxp::getU32(zip.data(), at);
    if (signature == 0x04034b50) {  // local header
      memset(&zip[at + 10], 0, 4);
      at += 30 + qxp::getU16(zip.data(), at + 26) + qxp::getU16(zip.data(), at + 28) + qxp::getU32(zip.data(), at + 18);
    } else if (signature == 0x02014b50) {  // central header
      memset(&zip[at + 12], 0, 4);
      at += 46 + qxp::getU16(zip.data(), at + 28) + qxp::getU16(zip.data(), at + 30) + qxp::getU16(zip.data(), at + 32);
    } else {
      break;
    }
  }
  return zip;
}

class ZipWriterTest : public qxziptest::ZipFixture {
 protected:
  /* Writes every entry, whole or in pieces of at most piece bytes, into
   * memory (path empty) or a file; the archive's bytes. */
  std::string archive(const std::string& path, size_t piece) {
    zipstorage* z = storage();
    EXPECT_EQ(0, OmbryStartZip(z, 0, path.empty() ? nullptr : path.c_str()));
    for (const auto& [name, data] : entries()) {
      if (piece == 0 || data.size() <= piece) {
        EXPECT_EQ(0, OmbryAddToZipFile(z, name.c_str(), data.data(), (DWORD)data.size(), 1, 1, 0)) << name;
        continue;
      }
      for (size_t at = 0; at < data.size(); at += piece) {
        const size_t n = std::min(piece, data.size() - at);
        EXPECT_EQ(0, OmbryAddToZipFile(z, name.c_str(), data.data() + at, (DWORD)n, at == 0,
                                       at + n == data.size(), 0))
            << name;
      }
    }
    EXPECT_EQ(0, OmbryStopZip(z));
    return path.empty() ? std::string(z->buffer, z->used) : readFile(path);
  }
};

TEST_F(ZipWriterTest, EntriesWrittenWholeAreStoredAsEntriesWrittenInPieces) {
  const std::string whole = archive("", 0);
  const std::string pieces = archive("", 4096);
  EXPECT_EQ(withoutDates(pieces), withoutDates(whole));
  // The text flag minizip sets from the deflate stream is there too.
  const std::string path = dir + "/whole.zip";
  writeFile(path, whole);
  unzFile u = unzOpen(path.c_str());
  ASSERT_NE(nullptr, u);
  unz_file_info info{};
  ASSERT_EQ(UNZ_OK, unzLocateFile(u, "EPUB/xhtml/page.xhtml", 1));
  ASSERT_EQ(UNZ_OK, unzGetCurrentFileInfo(u, &info, nullptr, 0, nullptr, 0, nullptr, 0));
  EXPECT_EQ(1u, info.internal_fa) << "text";
  ASSERT_EQ(UNZ_OK, unzLocateFile(u, "EPUB/images/picture.gif", 1));
  ASSERT_EQ(UNZ_OK, unzGetCurrentFileInfo(u, &info, nullptr, 0, nullptr, 0, nullptr, 0));
  EXPECT_EQ(0u, info.internal_fa) << "binary";
  unzClose(u);
}

TEST_F(ZipWriterTest, AnArchiveCreatedOnFileHoldsTheBytesOfOneMadeInMemory) {
  for (size_t piece : {(size_t)0, (size_t)1000, (size_t)70000}) {
    SCOPED_TRACE(piece);
    const std::string path = dir + "/on_file_" + std::to_string(piece) + ".zip";
    EXPECT_EQ(withoutDates(archive("", piece)), withoutDates(archive(path, piece)));
  }
  int status = -1;
  qxziptest::run("unzip -tq " + dir + "/on_file_0.zip", &status);
  EXPECT_EQ(0, status);
}

TEST_F(ZipWriterTest, NamesBeyondAsciiAreStoredInUtf8WithTheirFlag) {
  // Entry names in the platform's set, whole and written in pieces, and the
  // name another tool reads (zipfile decodes flagged names as UTF-8, others
  // as code page 437).
  struct NameCase {
    std::string lmbcs;
    std::string utf8;
  };
  const std::vector<NameCase> cases = {
      {"plain/name.txt", "plain/name.txt"},
      {"caf\x82 \x14\x20\xAC.txt", "caf\xC3\xA9 \xE2\x82\xAC.txt"},
      {"\x14\x04\x1E\x14\x04\x42\x14\x04\x47\x14\x04\x51\x14\x04\x42.txt",
       "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt"},
      {"\x14\x4F\x1A\x14\x8B\xAE/\x14\xF6\x4E.txt", "\xE4\xBC\x9A\xE8\xAE\xAE/\xE4\xB8\x80.txt"},
  };
  zipstorage* z = storage();
  ASSERT_EQ(0, OmbryStartZip(z, 0, nullptr));
  bool pieces = false;
  for (const NameCase& c : cases) {
    if (pieces) {
      EXPECT_EQ(0, OmbryAddToZipFile(z, c.lmbcs.c_str(), "da", 2, 1, 0, 0));
      EXPECT_EQ(0, OmbryAddToZipFile(z, c.lmbcs.c_str(), "ta", 2, 0, 1, 0));
    } else {
      EXPECT_EQ(0, OmbryAddToZipFile(z, c.lmbcs.c_str(), "data", 4, 1, 1, 0));
    }
    pieces = !pieces;
  }
  ASSERT_EQ(0, OmbryStopZip(z));
  const std::string path = dir + "/names.zip";
  writeFile(path, bytesOf(z));
  const std::string listing = qxziptest::run(
      "python3 -c 'import sys, zipfile\n"
      "for i in zipfile.ZipFile(sys.argv[1]).infolist(): "
      "sys.stdout.buffer.write(b\"%d %s\\n\" % (i.flag_bits >> 11 & 1, i.filename.encode()))' " +
      path);
  std::string expected;
  for (const NameCase& c : cases) expected += (c.utf8 == c.lmbcs ? "0 " : "1 ") + c.utf8 + "\n";
  EXPECT_EQ(expected, listing);
}

}  // namespace session_zip_writer_test
