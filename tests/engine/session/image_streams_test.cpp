/*
 * Tests of base64 and MD5 over images held as records: every line mode
 * against the buffer writer and md5sum, with and without CDIMAGEHEADER2,
 * odd last segments, headers that disagree with their segments, the image
 * reader, the cache writer, the FILE sink and image resources.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/render/xmlproperties.h"
#include "engine/session/md5.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/base64.h"
#include "record_fixture.h"
#include "support/design_notes.h"
#include "support/test_env.h"

namespace session_image_streams_test {

namespace {

using qxcdkit::HostImage;
using qxcdkit::RecordBuilder;

// The caller picks the seed, so a given size and seed yield the same bytes on every run and a
// failure can be repeated. Each byte is the low eight bits of one generator output. Zero bytes can
// occur anywhere, which is why the data always travels with a length.
std::vector<BYTE> randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<BYTE> v(n);
  for (BYTE& b : v) b = static_cast<BYTE>(rng() & 0xFF);
  return v;
}

/* The images' records: CDGRAPHIC, CDIMAGEHEADER (with count1), optionally
 * CDIMAGEHEADER2 (with count2), then the data in segments of segment bytes. */
RecordBuilder imageRecords(const std::vector<BYTE>& data, DWORD count1, bool header2, DWORD count2,
                           size_t segment = CDIMAGESEGMENT_DATA_MAX) {
  RecordBuilder b;
  // Rounds up so that a short last segment still counts: 200 bytes in segments of 64 give (200 +
  // 63) / 64 = 4, with 8 bytes in the last. Empty data gives 0, and the loop below then adds no
  // segment.
  const DWORD segments = (DWORD)((data.size() + segment - 1) / segment);
  // count1 goes into the header as given, even where it contradicts data.size(); the tests build
  // disagreeing headers that way. The segment count is always the true one.
  b.paragraph().graphic().imageHeader(header2 ? 3 : 1, 16, 16, count1, segments);
  if (header2) b.imageHeader2(4, count2, segments);
  for (size_t at = 0; at < data.size(); at += segment) {
    const size_t n = std::min(segment, data.size() - at);
    b.imageSegment(std::vector<BYTE>(data.begin() + at, data.begin() + at + n));
  }
  // A text record follows the last segment, so a reader that ran past the image would meet a
  // foreign record and not simply the end of the chain.
  b.paragraph().text("after");
  return b;
}

// Gives the expected text for the record tests, taken from the buffer writer and sized by that
// writer's own length function. Empty data returns early, because data() of an empty vector may be
// null.
std::string bufferBase64(LSXLsiSession* s, const std::vector<BYTE>& data, int mode, int breaks) {
  if (data.empty()) return "";
  const int n = Base64StreamLengthFromBuffer(reinterpret_cast<const char*>(data.data()), (unsigned)data.size(), mode,
                                             breaks);
  // One byte more than the predicted length leaves room for a terminator; the resize below cuts
  // the string to the length the writer reports.
  std::string out(n + 1, '\0');
  const int written = GenerateBase64StreamFromBuffer(s, out.data(), reinterpret_cast<const char*>(data.data()),
                                                     (int)data.size(), nullptr, mode, breaks);
  out.resize(written);
  return out;
}

// The array starts zeroed because EXPECT_EQ does not stop on failure: a failed call then gives an
// empty string, not uninitialised bytes.
std::string bufferDigest(const std::vector<BYTE>& data) {
  char out[QX_MD5_TEXT_SIZE] = {};
  EXPECT_EQ(NOERROR, MD5HashFromBuffer(data.data(), (unsigned)data.size(), out));
  return out;
}

class ImageStreamsTest : public qxrecords::RecordFixture {
 protected:
  /* Stores the records as the item and gives the CDIMAGEHEADER node. */
  record_storage* loadImage(const RecordBuilder& b) {
    // A test may load several images in turn, so the previous item goes first; otherwise its
    // records would still be in the note beside the new ones. The status is ignored because there
    // may be no such item yet.
    NSFItemDelete(note, "Body", 4);
    EXPECT_EQ(NOERROR, b.appendToNote(note, "Body"));
    // A header from an earlier call must be treated as gone from here on. The tests take a new
    // pointer from each loadImage call.
    releaseLoaded();
    bodycontext_info* c = load();
    if (c == nullptr) return nullptr;
    // The first CDIMAGEHEADER in chain order wins. A failed load and a chain without such a node
    // both give null, so callers assert on the result before using it.
    for (record_storage* n : nodes(c))
      if (n->signature == SIG_CDIMAGEHEADER) return n;
    return nullptr;
  }

  /* The writer's text into a buffer sized by the prediction, with guard
   * bytes behind it that must stay untouched. */
  std::string writeImage(record_storage* header, int mode, int breaks) {
    const unsigned predicted = Base64StreamLengthFromCDRecords(header, mode, breaks);
    // The layout is the predicted characters, one byte for the terminator, then 16 guard bytes.
    // With a prediction of 78 the guard starts at offset 79, so offset 78 may change but nothing
    // behind it.
    std::string out(predicted + 1 + 16, '#');
    // The null file and null renderer leave the buffer as the only destination, so the return
    // value is the length of the whole text and can be held against the prediction.
    const unsigned written =
        GenerateBase64StreamFromCDRecords(session.get(), out.data(), header, nullptr, mode, breaks, nullptr);
    EXPECT_EQ(predicted, written) << "mode " << mode << " breaks " << breaks;
    EXPECT_EQ(std::string(16, '#'), out.substr(predicted + 1)) << "written past the predicted length";
    out.resize(written);
    return out;
  }

  // Counterpart of bufferDigest for a record chain. Equal results from the two show that segment
  // borders and pad bytes leave no trace in the digest.
  std::string digest(record_storage* header) {
    char out[QX_MD5_TEXT_SIZE] = {};
    EXPECT_EQ(NOERROR, MD5HashFromCDRecords(header, out));
    return out;
  }
};

TEST_F(ImageStreamsTest, EveryModeEqualsTheBufferWriterAndTheDigestMd5sum) {
  // The sizes sit on borders. 57 bytes make exactly 76 base64 characters (57 / 3 * 4) and 58 need
  // four more. 10241 bytes leave one byte for a second segment, 25001 need three segments, and
  // 30720 fill three exactly.
  struct Case {
    size_t size;
    bool header2;
  } cases[] = {{1, false}, {57, true}, {58, false}, {10241, false}, {10241, true}, {25001, true}, {30720, false}};
  for (const Case& c : cases) {
    const std::vector<BYTE> data = randomBytes(c.size, (unsigned)c.size);
    // With CDIMAGEHEADER2 its count is the image's, whatever the header says.
    record_storage* header = loadImage(imageRecords(data, c.header2 ? 7 : (DWORD)c.size, c.header2, (DWORD)c.size));
    ASSERT_NE(nullptr, header);
    // All eight combinations and the digest read the same loaded chain, so a writer that altered
    // the nodes would spoil the comparisons after it.
    for (int mode = 0; mode <= 3; ++mode)
      for (int breaks = 0; breaks <= 1; ++breaks)
        EXPECT_EQ(bufferBase64(session.get(), data, mode, breaks), writeImage(header, mode, breaks))
            << c.size << " bytes, mode " << mode << ", breaks " << breaks;
    EXPECT_EQ(bufferDigest(data), digest(header)) << c.size << " bytes";
    // The cache writer agrees in modes 0 and 1.
    for (int mode = 0; mode <= 1; ++mode) {
      const std::string name = "img" + std::to_string(mode);
      const unsigned appended = GenerateBase64StreamFromCDRecordsToCache(session.get(), name.c_str(), header, mode, 1);
      const std::string expected = bufferBase64(session.get(), data, mode, 1);
      EXPECT_EQ(expected.size(), appended);
      // The cached length sizes the string, then the resize cuts it to the count actually copied,
      // so a short copy shows up as a difference from expected.
      std::string cached(session->LengthOfCachedStuff(name.c_str()), '\0');
      cached.resize(session->CopyFromCachedStuff((DWORD)cached.size(), name.c_str(), cached.data()));
      EXPECT_EQ(expected, cached);
      // The names img0 and img1 come back with the next case, so each entry is removed before
      // then.
      session->CleanUpCachedStuff(name.c_str());
    }
  }
}

// Checks against a separate program: the same bytes go through a temporary file to md5sum, so a
// mistake shared by the buffer digest and the record digest would still show.
TEST_F(ImageStreamsTest, TheDigestCoversExactlyTheImageBytesAgainstMd5sum) {
  // 10241 bytes: the second segment holds one byte and a pad byte, which
  // is not part of the image.
  const std::vector<BYTE> data = randomBytes(10241, 5);
  record_storage* header = loadImage(imageRecords(data, 10241, false, 0));
  ASSERT_NE(nullptr, header);
  std::string path = qxtest::dataDir() + "/qx_image_XXXXXX";
  // mkstemp replaces the XXXXXX in place, so it needs the writable characters of path, which
  // afterwards hold the real file name.
  const int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  ASSERT_EQ((ssize_t)data.size(), write(fd, data.data(), data.size()));
  close(fd);
  // The quotes keep a directory name with spaces together as one argument.
  FILE* p = popen(("md5sum '" + path + "'").c_str(), "r");
  char line[128] = {};
  ASSERT_NE(nullptr, fgets(line, sizeof line, p));
  pclose(p);
  unlink(path.c_str());
  // An MD5 digest is 32 hex characters; the rest of the line is the file name.
  EXPECT_EQ(std::string(line, 32), digest(header));
}

// 200 bytes in segments of 64 make 64 + 64 + 64 + 8. With a header count of 100 the image ends 36
// bytes into the second segment; with 300 the segments run out 100 bytes early.
TEST_F(ImageStreamsTest, HeadersThatDisagreeWithTheirSegments) {
  const std::vector<BYTE> data = randomBytes(200, 9);
  // The segments hold more than the header says: only the header's count
  // is encoded, and the prediction is still the written length.
  record_storage* header = loadImage(imageRecords(data, 100, false, 0, 64));
  ASSERT_NE(nullptr, header);
  const std::vector<BYTE> first100(data.begin(), data.begin() + 100);
  for (int mode = 0; mode <= 3; ++mode)
    EXPECT_EQ(bufferBase64(session.get(), first100, mode, 1), writeImage(header, mode, 1));
  EXPECT_EQ(bufferDigest(first100), digest(header));

  // The segments hold less: what they hold is encoded; the digest covers
  // the header's count with zeros standing in.
  header = loadImage(imageRecords(data, 300, false, 0, 64));
  ASSERT_NE(nullptr, header);
  EXPECT_EQ(bufferBase64(session.get(), data, 0, 1), writeImage(header, 0, 1));
  std::vector<BYTE> padded = data;
  padded.resize(300, 0);
  EXPECT_EQ(bufferDigest(padded), digest(header));

  // A segment whose DataSize claims more than its record holds.
  RecordBuilder b;
  b.graphic().imageHeader(1, 1, 1, 5000, 1);
  // Header and segment both claim 5000 bytes while only ten follow the fixed part. The expected
  // text comes from exactly those ten, so the length has to be bounded by the record itself.
  b.record(HostImage(SIG_CDIMAGESEGMENT, CDIMAGESEGMENT_SIZE)
               .u16(CDIMAGESEGMENT_DATASIZE, 5000)
               .u16(CDIMAGESEGMENT_SEGSIZE, 5000)
               .append(std::string(10, 'z')));
  header = loadImage(b);
  ASSERT_NE(nullptr, header);
  EXPECT_EQ(bufferBase64(session.get(), std::vector<BYTE>(10, 'z'), 1, 1), writeImage(header, 1, 1));
}

// The header promises ten bytes in one segment, but a text record follows it. The length function
// and both writers answer 0, while the digest answers ERR_GENERAL.
TEST_F(ImageStreamsTest, ChainsThatAreNoImage) {
  RecordBuilder b;
  b.graphic().imageHeader(1, 1, 1, 10, 1).text("not a segment");
  record_storage* header = loadImage(b);
  ASSERT_NE(nullptr, header);
  // Both buffers start with a known word, so the comparisons at the end show that a refused call
  // writes nothing, not even a terminator.
  char out[QX_MD5_TEXT_SIZE] = "untouched";
  char text[64] = "untouched";
  EXPECT_EQ(0u, Base64StreamLengthFromCDRecords(header, 0, 1));
  EXPECT_EQ(0u, GenerateBase64StreamFromCDRecords(session.get(), text, header, nullptr, 0, 1, nullptr));
  EXPECT_EQ(0u, GenerateBase64StreamFromCDRecordsToCache(session.get(), "none", header, 0, 1));
  EXPECT_EQ(ERR_GENERAL, MD5HashFromCDRecords(header, out));
  EXPECT_EQ(ERR_GENERAL, MD5HashFromCDRecords(header->next, out));  // a CDTEXT node
  EXPECT_EQ(ERR_GENERAL, MD5HashFromCDRecords(nullptr, out));
  EXPECT_STREQ("untouched", out);
  EXPECT_STREQ("untouched", text);
  EXPECT_EQ(0u, Base64StreamLengthFromCDRecords(nullptr, 0, 1));
}

TEST_F(ImageStreamsTest, TheImageReaderTakesBlocksInPlaceAndGathersAcrossSegments) {
  const std::vector<BYTE> data = randomBytes(300, 3);
  record_storage* header = loadImage(imageRecords(data, 300, false, 0, 100));
  ASSERT_NE(nullptr, header);
  record_storage* first = header->next;
  record_storage* node = first;
  // node and offset together are the whole reading position. The caller owns them, starts at the
  // first segment after the header, and passes the same pair to each call.
  DWORD offset = 0;
  char buffer[64];
  char* out = nullptr;
  // 30 < 100 bytes left: in place, three whole blocks.
  EXPECT_EQ(90, GetNextImageByteBlock(30, &node, &offset, &out, buffer));
  EXPECT_EQ(0, memcmp(out, data.data(), 90));
  EXPECT_NE(buffer, out);
  // 10 left in this segment: gathered across the next one.
  EXPECT_EQ(30, GetNextImageByteBlock(30, &node, &offset, &out, buffer));
  // Ten bytes come from the end of the first segment and twenty from the second, image bytes 90 to
  // 119. No segment holds them in one piece, so they are copied and out points at buffer.
  EXPECT_EQ(buffer, out);
  EXPECT_EQ(0, memcmp(buffer, data.data() + 90, 30));
  // This looks at byte 120 without consuming it: the loop below starts at 120 again and still
  // finds matching data.
  EXPECT_EQ((char)data[120], GetNextImageChar(&node, &offset));
  // 64-byte blocks up to the end, the last one short and zero-filled.
  int total = 120;
  // The remaining 180 bytes arrive as 64, 64 and 52, the second block crossing the segment border
  // at 200. total grows only after the body, so inside the loop it is the start of the current
  // block.
  for (int n; (n = GetNextImage64ByteBlock(&node, &offset, buffer)) > 0; total += n) {
    EXPECT_EQ(0, memcmp(buffer, data.data() + total, n));
    if (n < 64) {
      EXPECT_EQ(std::string(64 - n, '\0'), std::string(buffer + n, 64 - n));
    }
  }
  EXPECT_EQ(300, total);
  // At the end both readers give 0. From GetNextImageChar alone that cannot be told from a zero
  // byte in the image.
  EXPECT_EQ(0, GetNextImageChar(&node, &offset));
  EXPECT_EQ(0, GetNextImageByteBlock(30, &node, &offset, &out, buffer));
}

TEST_F(ImageStreamsTest, TheFileSinkWritesTheSameText) {
  const std::vector<BYTE> data = randomBytes(12000, 4);
  record_storage* header = loadImage(imageRecords(data, 12000, true, 12000));
  ASSERT_NE(nullptr, header);
  for (int mode = 0; mode <= 3; ++mode) {
    FILE* f = tmpfile();
    ASSERT_NE(nullptr, f);
    // With a file the return value is 0 although text was written, and the output buffer may be
    // null. The length therefore has to come from the file position.
    EXPECT_EQ(0u, GenerateBase64StreamFromCDRecords(session.get(), nullptr, header, f, mode, 1, nullptr));
    const long size = ftell(f);
    // Going from writing to reading on one stream needs a repositioning call in between; rewind is
    // that call and also returns to the first character.
    rewind(f);
    std::string text(size, '\0');
    ASSERT_EQ((size_t)size, fread(text.data(), 1, size, f));
    fclose(f);
    EXPECT_EQ(bufferBase64(session.get(), data, mode, 1), text);
  }
}

// The event callback is a plain function with no place for test state, so the collected text lives
// at namespace scope and is cleared before use.
std::string gHandedOn;
// Appends by length and does not rely on a terminator after the text.
WORD collectText(OmbryRTChunk*, const char* text, WORD length) {
  gHandedOn.append(text, length);
  return 0;
}

TEST_F(ImageStreamsTest, StagedTextIsHandedOnToTheRenderersEvents) {
  const std::vector<BYTE> data = randomBytes(40000, 6);
  record_storage* header = loadImage(imageRecords(data, 40000, false, 0));
  ASSERT_NE(nullptr, header);
  auto* r = static_cast<xmlproperties_info*>(
      OmbryAllocatePtr(session.get(), __LINE__, "test", sizeof(xmlproperties_info), TRUE));
  r->session = session.get();
  r->buffer = static_cast<char*>(OmbryAllocatePtr(session.get(), __LINE__, "test", XML_BUFFER_SIZE, TRUE));
  r->capacity = XML_BUFFER_SIZE;
  r->write_position = r->buffer;
  r->charset = 32;
  // With this flag and the chunk's ActOnText set below, text leaving the renderer's buffer ends up
  // in collectText.
  r->flags_a = XMLA_OUTPUT_TO_EVENT;
  r->flush_size = 8192;
  auto* chunk = new OmbryRTChunk(session.get(), nullptr);
  chunk->internal->ActOnText = collectText;
  r->chunk = chunk;
  gHandedOn.clear();
  // Text already waiting in the renderer's buffer has to reach the event before any of the image;
  // the comparison of all three parts checks that order.
  strcpy(r->buffer, "<img src='data:image/png;base64,");

  const std::string expected = bufferBase64(session.get(), data, 0, 1);
  std::string out(expected.size() + 1, '\0');
  const unsigned staged = GenerateBase64StreamFromCDRecords(session.get(), out.data(), header, nullptr, 0, 1, r);
  // The bound is 4096 + 80 = 4176 characters, while 40000 bytes make 53336 before line breaks.
  // Most of the text must therefore have been handed on during the call.
  EXPECT_LT(staged, 8192u / 2 + 80);
  EXPECT_FALSE(gHandedOn.empty());
  // The renderer's text came first, then the handed-on lines, and what is
  // still staged ends the image.
  const std::string all = gHandedOn + std::string(r->buffer, MeasureXMLText(r)) + out.substr(0, staged);
  EXPECT_EQ("<img src='data:image/png;base64," + expected, all);
  // chunk came from new and goes by delete, while r and its buffer go back through
  // OmbryDeallocatePtr. The buffer goes before r, because its address is read from r.
  delete chunk;
  OmbryDeallocatePtr(session.get(), r->buffer);
  OmbryDeallocatePtr(session.get(), r);
}

class ImageResourceTest : public ImageStreamsTest {
 protected:
  void SetUp() override {
    // The base class goes first because addResource needs the database it opens.
    ImageStreamsTest::SetUp();
    data = randomBytes(60000, 11);
    addResource(db, "logo.png", data);
  }
  void TearDown() override {
    // Stays NULLHANDLE unless a test opens the template, and is closed before the base class takes
    // its own state down.
    if (templateDb != NULLHANDLE) NSFDbClose(templateDb);
    ImageStreamsTest::TearDown();
  }
  void addResource(DBHANDLE where, const char* name, const std::vector<BYTE>& bytes) {
    // A failing ASSERT_NE leaves only this helper, so the calling test goes on even when the
    // resource was not saved.
    ASSERT_NE(0u, qxtest::saveImageResource(where, name, bytes, 3, 10, 10, "i"));
  }
  std::vector<BYTE> data;
  DBHANDLE templateDb = NULLHANDLE;
};

TEST_F(ImageResourceTest, Base64AndDigestOfAnImageResource) {
  for (int mode = 0; mode <= 3; ++mode) {
    const std::string expected = bufferBase64(session.get(), data, mode, 1);
    EXPECT_EQ((int)expected.size(), Base64StreamLengthFromImageResource(session.get(), db, "logo.png", mode, 1));
    DWORD length = 0;
    // Starts at -1, a value neither outcome gives, so the check below proves that the call set it.
    LONG large = -1;
    char* text = GenerateBase64streamFromImageResource(session.get(), db, "logo.png", nullptr, &length, &large,
                                                       "data:image/png;base64,", mode, 1, nullptr);
    ASSERT_NE(nullptr, text);
    // The reported length leaves out the prefix, although the returned text starts with it.
    EXPECT_EQ(expected.size(), length);
    EXPECT_EQ("data:image/png;base64," + expected, std::string(text));
    EXPECT_EQ(1, large);  // more than 64893 bytes with the slack
    // The flag decides who frees the text: 1 means delete[], 0 means OmbryDeallocatePtr on the
    // session. Mixing them up would hand memory to the wrong allocator.
    delete[] text;
  }
  // Small enough for the pool; without the flag always the pool.
  const std::vector<BYTE> small = randomBytes(100, 12);
  addResource(db, "dot.gif", small);
  LONG large = -1;
  char* text = GenerateBase64streamFromImageResource(session.get(), db, "dot.gif", nullptr, nullptr, &large, nullptr,
                                                     0, 1, nullptr);
  ASSERT_NE(nullptr, text);
  EXPECT_EQ(0, large);
  EXPECT_EQ(bufferBase64(session.get(), small, 0, 1), std::string(text));
  OmbryDeallocatePtr(session.get(), text);
  // Without a flag pointer the caller could not learn which way to free the text, so even this
  // large image comes from the pool.
  text = GenerateBase64streamFromImageResource(session.get(), db, "logo.png", nullptr, nullptr, nullptr, nullptr, 0,
                                               1, nullptr);
  ASSERT_NE(nullptr, text);
  OmbryDeallocatePtr(session.get(), text);

  char out[QX_MD5_TEXT_SIZE] = {};
  EXPECT_EQ(NOERROR, MD5HashFromImageResource(session.get(), db, "logo.png", out));
  EXPECT_EQ(bufferDigest(data), std::string(out));
  EXPECT_EQ(ERR_GENERAL, MD5HashFromImageResource(session.get(), db, nullptr, out));
  // A missing resource only has to fail; unlike the null name above, its code is not fixed here.
  EXPECT_NE(NOERROR, MD5HashFromImageResource(session.get(), db, "missing.png", out));
  EXPECT_EQ(nullptr, GenerateBase64streamFromImageResource(session.get(), db, "missing.png", nullptr, nullptr, nullptr,
                                                           nullptr, 0, 1, nullptr));
  EXPECT_EQ(0, Base64StreamLengthFromImageResource(session.get(), db, nullptr, 0, 1));

  // A resource without an image.
  const NOTEID id = qxtest::saveDesignNote(db, NOTE_CLASS_FORM, "empty.png", "i");
  ASSERT_NE(0u, id);
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, MD5HashFromImageResource(session.get(), db, "empty.png", out));
}

TEST_F(ImageResourceTest, TheMailTemplateServesImagesTheDatabaseLacks) {
  // Clears away a database left by an earlier run; the status is ignored because there may be
  // none.
  NSFDbDelete("mailtemplate.nsf");
  ASSERT_EQ(NOERROR, qxp::createDatabase("mailtemplate.nsf", "Template", &templateDb));
  const std::vector<BYTE> other = randomBytes(500, 13);
  addResource(templateDb, "banner.gif", other);
  // QUILMailTemplate names the database to fall back on, so it is written before the first lookup.
  qxtest::writeNotesIni({"$TarvoTempDirectory=" + tempDir, "QUILMailTemplate=mailtemplate.nsf"});
  char out[QX_MD5_TEXT_SIZE] = {};
  EXPECT_EQ(NOERROR, MD5HashFromImageResource(session.get(), db, "banner.gif", out));
  EXPECT_EQ(bufferDigest(other), std::string(out));
  // An image the database does have is still served with the fallback configured.
  EXPECT_EQ(NOERROR, MD5HashFromImageResource(session.get(), db, "logo.png", out));
  EXPECT_EQ(bufferDigest(data), std::string(out));
  FILE* f = tmpfile();
  ASSERT_NE(nullptr, f);
  // With a file the result is null on success too, so only the file's content, prefix included,
  // proves the write.
  EXPECT_EQ(nullptr, GenerateBase64streamFromImageResource(session.get(), db, "banner.gif", f, nullptr, nullptr, "P:",
                                                           1, 1, nullptr));
  const long size = ftell(f);
  rewind(f);
  std::string text(size, '\0');
  ASSERT_EQ((size_t)size, fread(text.data(), 1, size, f));
  fclose(f);
  EXPECT_EQ("P:" + bufferBase64(session.get(), other, 1, 1), text);
}

}  // namespace

}  // namespace session_image_streams_test
