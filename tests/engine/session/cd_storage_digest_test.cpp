/*
 * Tests of the digest of a stored CD record stream: the image bytes of its
 * segments against the digest of those bytes, the same digest whatever the
 * pieces the stream arrives in, and damaged streams that must end with 257
 * (never a hang, never a read past the stream).
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/session/md5.h"
#include "platform/standin/bytes.h"
#include "platform/standin/nsfdb.h"
#include "platform/standin/nsfnote.h"
#include "platform/standin/nsfobject.h"
#include "support/test_env.h"

namespace session_cd_storage_digest_test {

namespace {

using qxcdkit::RecordBuilder;

std::vector<BYTE> randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<BYTE> v(n);
  for (BYTE& b : v) b = static_cast<BYTE>(rng() & 0xFF);
  return v;
}

/* A stored stream of the entries' records: count, sizes, then each entry's
 * leading word and records. */
std::vector<BYTE> storedStream(const std::vector<std::vector<BYTE>>& entries) {
  std::vector<BYTE> out(2 + 2 * entries.size());
  qxp::putU16(out.data(), 0, (WORD)entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    qxp::putU16(out.data(), 2 + 2 * i, (WORD)(entries[i].size() + 2));
    out.push_back(0x34);
    out.push_back(0x12);
    out.insert(out.end(), entries[i].begin(), entries[i].end());
  }
  return out;
}

std::string digestOf(const std::vector<BYTE>& bytes) {
  char out[QX_MD5_TEXT_SIZE] = {};
  EXPECT_EQ(NOERROR, MD5HashFromBuffer(bytes.data(), (unsigned)bytes.size(), out));
  return out;
}

/* Feeds the stream in pieces cut at the given places; the status of the
 * first failing piece, else 0 with the digest in *digest. */
STATUS feed(const std::vector<BYTE>& stream, const std::vector<size_t>& cuts, std::string* digest) {
  md5hash_info state;
  MD5HashPrepare(&state);
  state.header_pending = 1;
  size_t at = 0;
  STATUS st = NOERROR;
  std::vector<size_t> ends = cuts;
  ends.push_back(stream.size());
  for (size_t end : ends) {
    // Each piece in a buffer of its own, so a read past it is caught.
    std::vector<BYTE> piece(stream.begin() + at, stream.begin() + end);
    st = MD5HashFromCDStorage_Fragment(piece.empty() ? nullptr : piece.data(), (DWORD)piece.size(), &state);
    at = end;
    if (st != NOERROR) break;
  }
  delete[] state.saved_record;
  delete[] state.entry_sizes;
  if (st != NOERROR) return st;
  char out[QX_MD5_TEXT_SIZE] = {};
  MD5HashFinalize(&state, out);
  *digest = out;
  return NOERROR;
}

struct Sample {
  std::vector<BYTE> stream;
  std::vector<BYTE> image; /* every segment's image bytes in order */
};

Sample sample() {
  Sample s;
  const std::vector<BYTE> a = randomBytes(301, 1), b = randomBytes(40, 2), c = randomBytes(77, 3);
  RecordBuilder first;
  first.paragraph().text("caption").graphic().imageHeader(1, 2, 2, 341, 2).imageSegment(a).imageSegment(b);
  RecordBuilder second;
  second.text("x").imageSegment(c);
  s.stream = storedStream({first.bytes(), second.bytes()});
  s.image = a;
  s.image.insert(s.image.end(), b.begin(), b.end());
  s.image.insert(s.image.end(), c.begin(), c.end());
  return s;
}

TEST(CDStorageDigest, OnePieceDigestsEverySegmentsImageBytes) {
  const Sample s = sample();
  std::string digest;
  ASSERT_EQ(NOERROR, feed(s.stream, {}, &digest));
  EXPECT_EQ(digestOf(s.image), digest);
}

TEST(CDStorageDigest, AStreamCutAnywhereGivesTheOnePieceDigest) {
  const Sample s = sample();
  const std::string whole = digestOf(s.image);
  for (size_t cut = 0; cut <= s.stream.size(); ++cut) {
    std::string digest;
    ASSERT_EQ(NOERROR, feed(s.stream, {cut}, &digest)) << "cut at " << cut;
    EXPECT_EQ(whole, digest) << "cut at " << cut;
  }
  // Byte by byte: every header and record is cut at every place.
  std::vector<size_t> cuts;
  for (size_t i = 1; i < s.stream.size(); ++i) cuts.push_back(i);
  std::string digest;
  ASSERT_EQ(NOERROR, feed(s.stream, cuts, &digest));
  EXPECT_EQ(whole, digest);
}

TEST(CDStorageDigest, DamagedStreamsGive257) {
  const Sample s = sample();
  std::string digest;
  struct Case {
    const char* what;
    std::vector<BYTE> stream;
  };
  std::vector<Case> cases;
  cases.push_back({"entry count 0", {0, 0, 0, 0}});
  cases.push_back({"entry count above 1000", {0xE9, 0x03, 4, 0}});
  // Records of length 0 inside an entry.
  cases.push_back({"long record of length 0", storedStream({{0x7C, 0x00, 0, 0, 0, 0}})});
  cases.push_back({"word record of length 0", storedStream({{0x85, 0xFF, 0, 0}})});
  cases.push_back({"byte record of length 1", storedStream({{0x81, 0x01}})});
  // A long header whose length wraps to 0 when made even.
  std::vector<BYTE> wrap = {0x7C, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
  cases.push_back({"length that wraps", storedStream({wrap})});
  // A record that claims more than its entry holds.
  std::vector<BYTE> big = {0x7C, 0x00, 0x00, 0x00, 0x01, 0x00, 0, 0};
  cases.push_back({"record longer than its entry", storedStream({big})});
  for (const Case& c : cases) {
    for (size_t cut = 0; cut <= c.stream.size(); ++cut)
      EXPECT_EQ(ERR_GENERAL, feed(c.stream, {cut}, &digest)) << c.what << ", cut at " << cut;
  }
  // The records of one entry and nothing after the last: the rest is not read.
  std::vector<BYTE> trailing = s.stream;
  trailing.insert(trailing.end(), {1, 2, 3});
  ASSERT_EQ(NOERROR, feed(trailing, {}, &digest));
  EXPECT_EQ(digestOf(s.image), digest);
}

TEST(CDStorageDigest, MD5RecordFromCDDataChecksItsRecord) {
  md5hash_info state;
  MD5HashPrepare(&state);
  state.entry_remaining = 100;
  const std::vector<BYTE> data = {'a', 'b', 'c'};
  RecordBuilder b;
  b.imageSegment(data);
  const char* cursor = reinterpret_cast<const char*>(b.bytes().data());
  DWORD left = 4;
  EXPECT_EQ(ERR_GENERAL, MD5RecordFromCDData(&state, &cursor, &left));
  EXPECT_EQ(6u, left);  // its header is not whole yet
  left = 8;
  EXPECT_EQ(ERR_GENERAL, MD5RecordFromCDData(&state, &cursor, &left));
  EXPECT_EQ(b.bytes().size(), left);  // the length it needs
  left = (DWORD)b.bytes().size() + 6;
  EXPECT_EQ(NOERROR, MD5RecordFromCDData(&state, &cursor, &left));
  EXPECT_EQ(6u, left);
  EXPECT_EQ(reinterpret_cast<const char*>(b.bytes().data()) + b.bytes().size(), cursor);
  EXPECT_EQ(100 - b.bytes().size(), state.entry_remaining);
  char out[QX_MD5_TEXT_SIZE];
  MD5HashFinalize(&state, out);
  EXPECT_EQ(digestOf(data), std::string(out));
  EXPECT_EQ(ERR_GENERAL, MD5RecordFromCDData(nullptr, &cursor, &left));
}

TEST(CDStorageDigest, TheDigestOfAnAttachedStream) {
  qxtest::writeNotesIni({});
  ASSERT_EQ(NOERROR, NSFDbCreate("cdstorage.nsf", 0, TRUE));
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen("cdstorage.nsf", &db));
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
  const Sample s = sample();
  std::string path = qxtest::dataDir() + "/qx_cdstorage_XXXXXX";
  const int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  ASSERT_EQ((ssize_t)s.stream.size(), write(fd, s.stream.data(), s.stream.size()));
  close(fd);
  ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, ITEM_NAME_ATTACHMENT, sizeof ITEM_NAME_ATTACHMENT - 1, path.c_str(),
                                       "image.cd", ATTACH_DEFLATE));
  unlink(path.c_str());
  char out[QX_MD5_TEXT_SIZE] = {};
  EXPECT_EQ(NOERROR, MD5HashFromCDStorage(note, out, "IMAGE.cd"));
  EXPECT_EQ(digestOf(s.image), std::string(out));
  EXPECT_EQ(ERR_NOT_FOUND, MD5HashFromCDStorage(note, out, "other.cd"));
  EXPECT_EQ(ERR_GENERAL, MD5HashFromCDStorage(note, nullptr, "image.cd"));
  NSFNoteClose(note);
  NSFDbClose(db);
}

}  // namespace

}  // namespace session_cd_storage_digest_test
