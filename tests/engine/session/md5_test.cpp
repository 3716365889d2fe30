/*
 * Tests of the MD5 digests: the RFC 1321 suite, padding boundaries and long
 * inputs against md5sum, incremental feeding in pieces, and attachments.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/session/md5.h"
#include "platform/standin/nsfdb.h"
#include "platform/standin/nsfnote.h"
#include "platform/standin/nsfobject.h"
#include "support/test_env.h"

namespace session_md5_test {

namespace {

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// Feeds the listed pieces in order and whatever remains in one last call; without pieces that call
// takes everything. The pieces must not add up to more than the data, or the remaining length
// would wrap around.
std::string incremental(const std::string& data, const std::vector<size_t>& pieces = {}) {
  md5hash_info state;
  EXPECT_EQ(MD5HashPrepare(&state), NOERROR);
  size_t at = 0;
  for (size_t n : pieces) {
    EXPECT_EQ(MD5HashProcessPartial(&state, data.data() + at, static_cast<unsigned>(n)), NOERROR);
    at += n;
  }
  // For empty text this passes length 0, which the incremental path accepts.
  EXPECT_EQ(MD5HashProcessPartial(&state, data.data() + at, static_cast<unsigned>(data.size() - at)), NOERROR);
  char out[QX_MD5_TEXT_SIZE];
  EXPECT_EQ(MD5HashFinalize(&state, out), NOERROR);
  return out;
}

std::string oneShot(const std::string& data) {
  char out[QX_MD5_TEXT_SIZE];
  EXPECT_EQ(MD5HashFromBuffer(data.data(), static_cast<unsigned>(data.size()), out), NOERROR);
  return out;
}

/* The first word md5sum prints for a shell command's output or a file. */
std::string md5sum(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  EXPECT_NE(p, nullptr);
  char line[128] = {};
  EXPECT_NE(fgets(line, sizeof line, p), nullptr);
  // A zero exit status shows that the command ran through; otherwise an error could pass for a
  // digest.
  EXPECT_EQ(pclose(p), 0);
  return std::string(line, strcspn(line, " "));
}

// The file stays on disk, and the caller has to unlink it.
std::string writeTempFile(const std::string& data) {
  std::string path = qxtest::dataDir() + "/qx_md5_XXXXXX";
  int fd = mkstemp(path.data());
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);
  return path;
}

}  // namespace

TEST(MD5, RFC1321Suite) {
  struct Case {
    std::string text, digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(incremental(c.text), c.digest) << c.text;
    // MD5HashFromBuffer refuses a length of 0, so the empty text is checked only through the
    // incremental path.
    if (!c.text.empty()) {
      EXPECT_EQ(oneShot(c.text), c.digest) << c.text;
    }
  }
}

TEST(MD5, PaddingBoundariesAgreeWithMd5sum) {
  // MD5 pads with one byte and an eight-byte length up to a multiple of 64. 55 + 1 + 8 = 64 fits
  // one block, while 56 needs a second; 119 and 120 repeat this one block later.
  for (size_t n : {1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000}) {
    const std::string data = randomBytes(n, static_cast<unsigned>(n));
    const std::string path = writeTempFile(data);
    const std::string theirs = md5sum("md5sum " + path);
    unlink(path.c_str());
    EXPECT_EQ(oneShot(data), theirs) << n;
    EXPECT_EQ(incremental(data), theirs) << n;
  }
}

TEST(MD5, AnySplitIntoPiecesGivesTheSameDigest) {
  const std::string data = randomBytes(3000, 42);
  const std::string whole = oneShot(data);
  std::mt19937 rng(3);
  for (int round = 0; round < 200; ++round) {
    std::vector<size_t> pieces;
    size_t left = data.size();
    // Each turn has a one in eight chance of stopping early, so the last call inside incremental
    // gets remainders of many sizes, including none.
    while (left > 0 && rng() % 8 != 0) {
      // Odd rounds draw up to 69 bytes, close to the 64-byte block, so pieces often end just
      // before or after a border. Even rounds draw up to 299 and span several blocks.
      size_t n = rng() % 3 == 0 ? 0 : rng() % (round % 2 ? 70 : 300);  // zero-length pieces too
      if (n > left) n = left;
      pieces.push_back(n);
      left -= n;
    }
    ASSERT_EQ(incremental(data, pieces), whole) << round;
  }
}

TEST(MD5, CountsBytesBeyondThirtyTwoBitsOfBitLength) {
  // Past 2^29 bytes the length in bits no longer fits 32 bits.
  const size_t total = (size_t{1} << 29) + 5;
  // One buffer of 2^20 bytes is fed again and again, 512 times in full and once for the last 5
  // bytes, so the whole input is never held in memory.
  std::vector<char> zeros(1 << 20, '\0');
  md5hash_info state;
  MD5HashPrepare(&state);
  for (size_t left = total; left > 0;) {
    const size_t n = left < zeros.size() ? left : zeros.size();
    MD5HashProcessPartial(&state, zeros.data(), static_cast<unsigned>(n));
    left -= n;
  }
  char out[QX_MD5_TEXT_SIZE];
  MD5HashFinalize(&state, out);
  // total is read after finalizing, so it must still count only the input and not the padding.
  EXPECT_EQ(state.total, total);
  EXPECT_EQ(std::string(out), md5sum("head -c " + std::to_string(total) + " /dev/zero | md5sum"));
}

TEST(MD5, RefusesMissingInputs) {
  char out[QX_MD5_TEXT_SIZE] = "untouched";
  // A length of 0 is refused even with a valid pointer, and the output keeps its old content.
  EXPECT_EQ(MD5HashFromBuffer("abc", 0, out), ERR_GENERAL);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(MD5HashFromBuffer(nullptr, 3, out), ERR_GENERAL);
  EXPECT_EQ(MD5HashFromBuffer("abc", 3, nullptr), ERR_GENERAL);
  EXPECT_EQ(MD5HashPrepare(nullptr), ERR_GENERAL);
  EXPECT_EQ(MD5HashFinalize(nullptr, out), ERR_GENERAL);
}

class MD5AttachmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    ASSERT_EQ(NSFDbCreate("md5test.nsf", 0, TRUE), NOERROR);
    ASSERT_EQ(NSFDbOpen("md5test.nsf", &db), NOERROR);
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
  }
  void TearDown() override {
    NSFNoteClose(note);
    NSFDbClose(db);
    // The temporary files go last, after the note and database are closed.
    for (const std::string& p : files) unlink(p.c_str());
  }
  // Returns what md5sum says of the source file, which is the expected digest whatever encoding
  // the attachment is stored in.
  std::string attach(const std::string& data, const char* name, WORD encoding) {
    files.push_back(writeTempFile(data));
    EXPECT_EQ(NSFNoteAttachFile(note, ITEM_NAME_ATTACHMENT, sizeof ITEM_NAME_ATTACHMENT - 1, files.back().c_str(),
                                name, encoding),
              NOERROR);
    return md5sum("md5sum " + files.back());
  }
  DBHANDLE db = 0;
  NOTEHANDLE note = 0;
  std::vector<std::string> files;
};

TEST_F(MD5AttachmentTest, DigestsTheNamedAttachmentsFileBytes) {
  const std::string first = attach(randomBytes(300000, 1), "First.bin", 0);
  // The long run of one letter compresses well, so the stored form differs greatly from the file.
  // The digest still has to be that of the file's own bytes.
  const std::string packed = attach(std::string(200000, 'x') + randomBytes(1000, 2), "packed.txt", ATTACH_DEFLATE);
  char out[QX_MD5_TEXT_SIZE];
  // Attached as First.bin, so names are matched without regard to case.
  EXPECT_EQ(MD5HashFromAttachment(note, out, "first.BIN", nullptr), NOERROR);
  EXPECT_EQ(std::string(out), first);
  EXPECT_EQ(MD5HashFromAttachment(note, out, "packed.txt", nullptr), NOERROR);
  EXPECT_EQ(std::string(out), packed);

  // One letter short of the real name: a beginning of a name is no match.
  EXPECT_EQ(MD5HashFromAttachment(note, out, "First.bi", nullptr), ERR_NOT_FOUND);
  EXPECT_EQ(MD5HashFromAttachment(note, out, "missing.bin", nullptr), ERR_NOT_FOUND);
  EXPECT_EQ(MD5HashFromAttachment(note, nullptr, "First.bin", nullptr), ERR_GENERAL);
}

TEST_F(MD5AttachmentTest, NoteWithoutAttachmentsGivesNotFound) {
  char out[QX_MD5_TEXT_SIZE];
  EXPECT_EQ(MD5HashFromAttachment(note, out, "any.bin", nullptr), ERR_NOT_FOUND);
}

}  // namespace session_md5_test
