/*
 * Tests of the stand-in's bitmap conversion: its own bitmap form (8-bit
 * indexed rows with a colour table, 1-bit rows without one) becomes one
 * GIF89a, checked by an independent decoder; other forms are refused.
 */
#include "platform/standin/bitmap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/handles.h"
#include "support/image_check.h"
#include "support/test_env.h"

namespace platform_bitmap_test {

namespace {

using qxcdkit::RecordBuilder;

/* The canonical records of a builder, one by one. */
struct Record {
  WORD signature;
  std::vector<BYTE> bytes;
};

// Splits the builder's byte stream back into single records, since the conversion is fed one
// record at a time. A header that cannot be read ends the walk, and the records found so far are
// returned.
std::vector<Record> records(const RecordBuilder& b) {
  std::vector<Record> out;
  const std::vector<BYTE>& all = b.bytes();
  size_t at = 0;
  while (at < all.size()) {
    WORD signature = 0;
    DWORD length = 0;
    BYTE kind = 0;
    if (!qxp::cdReadCanonicalHeader(all.data() + at, (DWORD)(all.size() - at), &signature, &length, &kind)) break;
    out.push_back({signature, std::vector<BYTE>(all.begin() + at, all.begin() + at + length)});
    // Records start on even offsets, but the length leaves out the padding: a record of 15 bytes
    // moves the offset by 16, one of 16 bytes also by 16.
    at += (length + 1) & ~1u;
  }
  return out;
}

// The conversion's output callback, with param carrying the caller's vector. assign replaces the
// content, so the tests rely on the whole GIF arriving in one call.
STATUS collect(void* param, const BYTE* gif, DWORD length) {
  static_cast<std::vector<BYTE>*>(param)->assign(gif, gif + length);
  return NOERROR;
}

/* Feeds every record and converts: the first failing status, or the
 * conversion's. */
STATUS convert(const RecordBuilder& b, std::vector<BYTE>* gif, STATUS* readStatus = nullptr) {
  // Starts at zero and is passed by address, so the reading calls set it and later records join
  // the same conversion.
  HBITMAPCONVERT context = 0;
  STATUS status = NOERROR;
  for (const Record& r : records(b)) {
    status = ConvertNotesBitmapRead(&context, r.signature, r.bytes.data(), (DWORD)r.bytes.size());
    if (status != NOERROR) break;
  }
  // Kept apart from the result so that a test can tell a refusal while reading from one during the
  // conversion itself.
  if (readStatus != nullptr) *readStatus = status;
  if (status == NOERROR) status = ConvertNotesBitmap(context, 0, 0, collect, gif);
  // Reached on every path, also after a refused record, so no test that uses this helper leaves a
  // handle behind.
  EXPECT_EQ(NOERROR, ConvertNotesBitmapFree(context));
  return status;
}

// Eight colours as red, green, blue triples, 24 bytes in all: index 1 is red, index 7 is white.
std::vector<BYTE> palette8() {
  return {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 0, 255, 255, 255, 255};
}

// One byte a pixel, row after row from the top. The remainder keeps each index below colors: with
// 8 colours, x = 4 and y = 2 give 1 + 4 + 8 = 13, which becomes index 5.
std::vector<BYTE> pattern(int width, int height, int colors) {
  std::vector<BYTE> pixels((size_t)width * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels[(size_t)y * width + x] = (BYTE)((x / 3 + y * 2 + x * y) % colors);
  return pixels;
}

/* Decodes the GIF and compares every pixel with the palette's colour. */
void expectPicture(const std::vector<BYTE>& gif, int width, int height, const std::vector<BYTE>& pixels,
                   const std::vector<BYTE>& rgb) {
  // The 13 bytes are the signature (6) and the logical screen descriptor (7) that open every GIF;
  // stopping here also keeps the signature check below inside the buffer.
  ASSERT_GE(gif.size(), 13u);
  EXPECT_EQ("GIF89a", std::string(gif.begin(), gif.begin() + 6));
  const std::string path = qxtest::dataDir() + "/bitmap.gif";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fwrite(gif.data(), 1, gif.size(), f);
  fclose(f);
  qxtest::DecodedImage image;
  ASSERT_TRUE(qxtest::decodeImage(path, &image)) << "python3 with PIL reads it";
  EXPECT_EQ("GIF", image.format);
  EXPECT_EQ(width, image.width);
  EXPECT_EQ(height, image.height);
  // Has to be fatal, as the loop below indexes image.rgb by the expected pixel count.
  ASSERT_EQ(pixels.size() * 3, image.rgb.size());
  // Counts differing colour bytes, so a bad picture gives one failure and not thousands.
  size_t wrong = 0;
  for (size_t i = 0; i < pixels.size(); ++i)
    for (int c = 0; c < 3; ++c) wrong += image.rgb[i * 3 + c] != rgb[pixels[i] * 3 + c];
  EXPECT_EQ(0u, wrong);
}

TEST(BitmapConversion, IndexedRowsBecomeTheSamePictureInAGif) {
  const std::vector<BYTE> pixels = pattern(40, 30, 8);
  RecordBuilder b;
  b.bitmap(40, 30, 8, pixels, palette8(), 7);
  std::vector<BYTE> gif;
  ASSERT_EQ(NOERROR, convert(b, &gif));
  expectPicture(gif, 40, 30, pixels, palette8());
}

TEST(BitmapConversion, MonochromeRowsAreBlackOnWhite) {
  // 21 pixels take two full bytes and 5 bits of a third, so leftover bits in a row must not turn
  // into pixels.
  const std::vector<BYTE> pixels = pattern(21, 9, 2);  // not a whole number of bytes a row
  RecordBuilder b;
  b.bitmap(21, 9, 1, pixels, {}, 4);
  std::vector<BYTE> gif;
  ASSERT_EQ(NOERROR, convert(b, &gif));
  // No colour table was given, so the expected palette is spelled out: a 0 bit is white and a 1
  // bit is black.
  expectPicture(gif, 21, 9, pixels, {255, 255, 255, 0, 0, 0});
}

TEST(BitmapConversion, ALargePictureFillsTheCodeTableAndStartsItAgain) {
  // Noise of 256 colours: the code table fills and is cleared several times.
  std::vector<BYTE> rgb(256 * 3), pixels(300 * 200);
  // Entry k starts with 111 * k modulo 256, and as 111 is odd, all 256 entries differ. A wrong
  // index therefore always shows as a wrong colour.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = (BYTE)(i * 37);
  unsigned seed = 12345;
  for (BYTE& p : pixels) {
    // The fixed seed and the defined wrap-around of unsigned arithmetic give the same noise on
    // each run. The byte comes from bits 16 to 23 because the lowest bits of such a generator
    // repeat after few steps.
    seed = seed * 1103515245u + 12345u;
    p = (BYTE)(seed >> 16);
  }
  RecordBuilder b;
  b.bitmap(300, 200, 8, pixels, rgb, 20);
  std::vector<BYTE> gif;
  ASSERT_EQ(NOERROR, convert(b, &gif));
  expectPicture(gif, 300, 200, pixels, rgb);
}

// Each block breaks one rule and keeps the rest valid, so the status belongs to that rule. All
// blocks share gif without clearing it, which lets the single check at the end cover every
// refusal.
TEST(BitmapConversion, OtherFormsAreRefused) {
  std::vector<BYTE> gif;
  STATUS read = NOERROR;
  {
    RecordBuilder b;  // a transparency table: the platform's own refusal
    b.bitmap(4, 4, 8, pattern(4, 4, 8), palette8()).transparentTable();
    EXPECT_EQ(ERR_TRANSPARENT, convert(b, &gif, &read));
  }
  {
    RecordBuilder b;  // 24-bit pixels
    // 48 bytes are exactly 4 rows of 4 pixels at 3 bytes each, so the depth is refused and not the
    // size.
    b.bitmapHeader(4, 4, 24, 0, 1).bitmapSegment(4, std::vector<BYTE>(48, 0));
    EXPECT_EQ(ERR_NOT_SUPPORTED, convert(b, &gif));
  }
  {
    RecordBuilder b;  // rows that do not match the header
    // Four rows of 4 pixels need 16 bytes; one is missing.
    b.bitmapHeader(4, 4, 8, 8, 1).colorTable(palette8()).bitmapSegment(4, std::vector<BYTE>(15, 0));
    EXPECT_EQ(ERR_GENERAL, convert(b, &gif));
  }
  {
    RecordBuilder b;  // missing rows
    // The segment is sound in itself, 2 rows in 8 bytes, so reading succeeds; only the conversion
    // can see that 2 of the 4 rows never came.
    b.bitmapHeader(4, 4, 8, 8, 1).colorTable(palette8()).bitmapSegment(2, std::vector<BYTE>(8, 0));
    EXPECT_EQ(ERR_GENERAL, convert(b, &gif, &read));
    EXPECT_EQ(NOERROR, read);
  }
  {
    RecordBuilder b;  // a pixel outside the colour table
    // The table has 8 entries, so 7 is the last valid index and 9 points past it.
    b.bitmapHeader(2, 1, 8, 8, 1).colorTable(palette8()).bitmapSegment(1, {1, 9});
    EXPECT_EQ(ERR_GENERAL, convert(b, &gif));
  }
  {
    RecordBuilder b;  // a segment before any header
    b.bitmapSegment(1, {0, 0});
    EXPECT_EQ(ERR_GENERAL, convert(b, &gif));
  }
  EXPECT_TRUE(gif.empty()) << "nothing was handed out";
  // Shows that contexts of refused conversions are released too.
  EXPECT_EQ(0u, qxp::liveHandleCount(qxp::HandleKind::Bitmap));
  EXPECT_EQ(ERR_BAD_HANDLE, ConvertNotesBitmapFree(12345678));
}

TEST(BitmapConversion, TheCallbacksStatusIsTheConversions) {
  RecordBuilder b;
  b.bitmap(2, 2, 1, {0, 1, 1, 0});
  HBITMAPCONVERT context = 0;
  for (const Record& r : records(b))
    ASSERT_EQ(NOERROR, ConvertNotesBitmapRead(&context, r.signature, r.bytes.data(), (DWORD)r.bytes.size()));
  // Without captures the lambda converts to a plain function pointer, as the callback parameter
  // needs.
  auto refuse = [](void*, const BYTE*, DWORD) -> STATUS { return ERR_IO; };
  EXPECT_EQ(ERR_IO, ConvertNotesBitmap(context, 0, 0, refuse, nullptr));
  // A nonzero second argument is refused before the callback's ERR_IO can come up. The context
  // outlives both failures, which is why it can still be freed below, and only then does its
  // handle become invalid.
  EXPECT_EQ(ERR_BAD_ARGUMENT, ConvertNotesBitmap(context, 1, 0, refuse, nullptr));
  EXPECT_EQ(NOERROR, ConvertNotesBitmapFree(context));
  EXPECT_EQ(ERR_BAD_HANDLE, ConvertNotesBitmap(context, 0, 0, refuse, nullptr));
}

}  // namespace

}  // namespace platform_bitmap_test
