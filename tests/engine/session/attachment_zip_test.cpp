/*
 * Tests of the extraction of attachments into zip archives: the archive
 * entry holds the file of a compressed attachment, as unzip(1) reads it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/session/attachment_fixture.h"
#include "engine/session/attachments.h"
#include "engine/session/ombryzip.h"

namespace session_attachment_zip_test {

namespace {

using qxattachtest::AttachmentFixture;
using qxattachtest::randomBytes;

// Packs one deflated attachment into a zip archive twice, under its stored name and under a given
// one, and lets unzip and md5sum judge whether both entries hold the source bytes. The archive is
// built between OmbryStartZip and OmbryStopZip, and its bytes are taken from the zip's buffer only
// after the stop. The same attachment is then extracted to a plain buffer and held against the
// same checksum.
class AttachmentZipTest : public AttachmentFixture {};
}  // namespace

namespace {

/* The first word md5sum prints for a shell command's output. */
std::string md5Of(const std::string& command) {
  FILE* p = popen((command + " | md5sum").c_str(), "r");
  char line[128] = {};
  // If unzip finds no entry, md5sum still prints the digest of empty input, so the comparison
  // fails on a differing digest and not on an empty string.
  if (p == nullptr || fgets(line, sizeof line, p) == nullptr) return "";
  pclose(p);
  return std::string(line, strcspn(line, " "));
}

TEST_F(AttachmentZipTest, ExtractionIntoAnArchiveGivesTheFileOfACompressedAttachment) {
  // The random part hardly shrinks under deflate while the run of 'z' shrinks well, so one file
  // covers both kinds of data.
  const std::string data = randomBytes(70000, 12) + std::string(30000, 'z');
  attachFile(data, "Packed.bin", ATTACH_DEFLATE);
  const std::string source = tempPath();
  FILE* f = fopen(source.c_str(), "wb");
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);

  zipstorage zip(session.get());
  ASSERT_EQ(0, OmbryStartZip(&zip, 0, nullptr));
  EXPECT_EQ(NOERROR, ExtractFileToZip(note, "packed.bin", nullptr, &zip, 0));
  EXPECT_EQ(NOERROR, ExtractFileToZip(note, "PACKED.BIN", "copy.zip.gz", &zip, 0));
  // Neither a missing name nor an empty one spoils the archive: the first is reported, the second
  // gives NOERROR, and the two entries added before are still read back below.
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, ExtractFileToZip(note, "none.bin", nullptr, &zip, 0));
  EXPECT_EQ(NOERROR, ExtractFileToZip(note, "", nullptr, &zip, 0));
  ASSERT_EQ(0, OmbryStopZip(&zip));
  const std::string archive = tempPath();
  f = fopen(archive.c_str(), "wb");
  fwrite(zip.buffer, 1, zip.used, f);
  fclose(f);

  const std::string expected = md5Of("cat " + source);
  EXPECT_EQ(md5Of("unzip -p " + archive + " Packed.bin"), expected);
  EXPECT_EQ(md5Of("unzip -p " + archive + " copy.zip.gz"), expected);

  char* buffer = nullptr;
  DWORD size = 0;
  ASSERT_EQ(NOERROR, ExtractFileToBuffer(note, "packed.bin", &buffer, &size, 0));
  const std::string copy = tempPath();
  f = fopen(copy.c_str(), "wb");
  fwrite(buffer, 1, size, f);
  fclose(f);
  delete[] buffer;
  EXPECT_EQ(md5Of("cat " + copy), expected);
}

}  // namespace

}  // namespace session_attachment_zip_test
