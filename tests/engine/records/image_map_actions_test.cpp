/*
 * Image map areas added to a graphic (SetImageHotspot) and platform bitmaps
 * rewritten as GIF images (ConvertBitmaps), through the chunk's methods on
 * stored bodies.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/records/image_fixture.h"
#include "platform/standin/addin.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "support/image_check.h"
#include "support/test_env.h"

namespace records_image_map_actions_test {

namespace {

using qxcdkit::RecordBuilder;
using Bytes = std::vector<BYTE>;

/* A graphic in its CDBEGIN/CDEND pair. */
RecordBuilder& bracketedImage(RecordBuilder& b, WORD width, WORD height) {
  b.begin(SIG_CDGRAPHIC);
  b.image(1, width, height, qxrecords::gifBytes(width, height));
  // Returning the builder lets the caller go on chaining records behind the image.
  return b.end(SIG_CDGRAPHIC);
}

/* Pixels of a bitmap: index (x + y) % colours. */
Bytes pixels(WORD width, WORD height, BYTE colours) {
  // The cast makes the product a size_t; two large WORD values would overflow int.
  Bytes p((size_t)width * height);
  // The column plus the row, so the pattern shifts by one per row: at width 12 and 3 colours,
  // pixel 13 lies at column 1, row 1 and gets index 2.
  for (size_t i = 0; i < p.size(); ++i) p[i] = (BYTE)((i % width + i / width) % colours);
  return p;
}
// Three entries of three bytes, enough for the indexes 0 to 2 that pixels() gives with 3 colours.
const Bytes kPalette = {255, 0, 0, 0, 255, 0, 0, 0, 255};

class ImageMapActionsTest : public qxrecords::ImageFixture {
 protected:
  // Adds one area through a fresh chunk on the definition, so calling it twice tests a second area
  // on the body the first call stored.
  WORD hotspot(const char* definition) {
    OmbryRTChunk* c = chunk(definition);
    EXPECT_NE(nullptr, c);
    return c->SetImageHotspot("JavaScript", nullptr, 0, nullptr, nullptr, 0);
  }

  /* The image bytes of the stored body's images, one string each. */
  std::vector<std::string> storedImages() {
    // A header opens a new string and the segments behind it are joined to it, so an image split
    // over several segments comes back in one piece. Just the count in the segment's data size
    // field is taken, which leaves out any padding.
    std::vector<std::string> out;
    for (record_storage* n : nodes(load())) {
      if (n->signature == SIG_CDIMAGEHEADER) out.emplace_back();
      if (n->signature == SIG_CDIMAGESEGMENT && !out.empty())
        out.back().append(n->data + CDIMAGESEGMENT_SIZE, qxp::getU16(n->data, CDIMAGESEGMENT_DATASIZE));
    }
    return out;
  }
};

/* ---- image map areas ---- */

TEST_F(ImageMapActionsTest, AGraphicWithoutAMapGetsOneAfterItsEnd) {
  // In the expected tokens B and E mark begin and end records and the rest are signatures in hex:
  // 99 7D 7C is graphic, header and segment. The map, BFFF4 to EFFF4, follows E99 and encloses its
  // area, BFFF5 to EFFF5.
  RecordBuilder b;
  b.paragraph();
  bracketedImage(b, 20, 10).paragraph().text("after");
  store(b);
  EXPECT_EQ(NOERROR, hotspot("Graphic 1"));
  EXPECT_EQ("P B99 99 7D 7C E99 BFFF4 FFF4 BFFF5 FFF5 EFFF5 EFFF4 P 'after'", stored());
}

TEST_F(ImageMapActionsTest, AGraphicWithAMapGetsTheAreaAsTheMapsLast) {
  RecordBuilder b;
  b.paragraph();
  bracketedImage(b, 20, 10).paragraph().text("after");
  store(b);
  // The first call creates the map that the second has to find; without it the second would prove
  // nothing, hence ASSERT. The new area goes in front of EFFF4, and no second map appears.
  ASSERT_EQ(NOERROR, hotspot("Graphic 1"));
  EXPECT_EQ(NOERROR, hotspot("Graphic 1"));
  EXPECT_EQ("P B99 99 7D 7C E99 BFFF4 FFF4 BFFF5 FFF5 EFFF5 BFFF5 FFF5 EFFF5 EFFF4 P 'after'", stored());
}

TEST_F(ImageMapActionsTest, OfTwoGraphicsOnlyTheFirstGetsTheArea) {
  RecordBuilder b;
  b.paragraph();
  bracketedImage(b, 20, 10);
  bracketedImage(b, 30, 15).paragraph().text("after");
  store(b);
  // The target covers both graphics, yet the second keeps its bare B99 to E99.
  EXPECT_EQ(NOERROR, hotspot("Everything"));
  EXPECT_EQ("P B99 99 7D 7C E99 BFFF4 FFF4 BFFF5 FFF5 EFFF5 EFFF4 B99 99 7D 7C E99 P 'after'", stored());
}

/* ---- bitmaps ---- */

TEST_F(ImageMapActionsTest, EveryBitmapOfTheTargetBecomesAGifOfItsSize) {
  // One bitmap has 8 bits per pixel and a palette, the other 1 bit and none. Its width of 9 does
  // not fill whole bytes, so a mistake in row padding can show in the decoded image.
  RecordBuilder b;
  b.paragraph().graphic(0, 0).bitmap(12, 7, 8, pixels(12, 7, 3), kPalette, 4);
  b.paragraph().text("between").graphic(0, 0).bitmap(9, 20, 1, pixels(9, 20, 2));
  b.paragraph().text("after");
  store(b);
  OmbryRTChunk* c = chunk("Everything");
  EXPECT_NE(nullptr, c->ConvertBitmaps(""));
  EXPECT_EQ(NOERROR, c->status);
  EXPECT_EQ("P 99 7D 7C P 'between' 99 7D 7C P 'after'", stored());
  const std::vector<std::string> images = storedImages();
  // The loop below indexes sizes by image, so a third image must end the test here.
  ASSERT_EQ(2u, images.size());
  // The record checks stand above this line and so run even where the decoder is missing.
  if (qxtest::pythonWithPil().empty()) GTEST_SKIP() << "no python3 with PIL";
  const int sizes[2][2] = {{12, 7}, {9, 20}};
  for (size_t i = 0; i < images.size(); ++i) {
    const std::string path = tempDir + "/bitmap" + std::to_string(i) + ".gif";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // decodeImage opens it.
    std::ofstream(path, std::ios::binary) << images[i];
    qxtest::DecodedImage decoded;
    ASSERT_TRUE(qxtest::decodeImage(path, &decoded)) << i;
    EXPECT_EQ("GIF", decoded.format);
    EXPECT_EQ(sizes[i][0], decoded.width);
    EXPECT_EQ(sizes[i][1], decoded.height);
  }
}

TEST_F(ImageMapActionsTest, ABitmapBehindAStorageLinkIsLeftWhole) {
  qxcdkit::HostImage link(SIG_CDSTORAGELINK, CDSTORAGELINK_SIZE);
  // The length 8 is that of "Graphic0", the name appended behind the fixed part.
  link.u16(CDSTORAGELINK_TYPE, 1).u16(CDSTORAGELINK_LENGTH, 8).append("Graphic0");
  RecordBuilder b;
  b.paragraph().graphic(0, 0).record(link).bitmapHeader(12, 7, 8, 3, 2).paragraph().text("after");
  store(b);
  // Compared as bytes, since equal tokens would not show a change inside a record.
  const std::string before = storedBody();
  OmbryRTChunk* c = chunk("Everything");
  c->ConvertBitmaps("");
  EXPECT_EQ(NOERROR, c->status);
  EXPECT_EQ(before, storedBody());
}

TEST_F(ImageMapActionsTest, ABitmapThatDoesNotConvertStaysWholeAndIsLogged) {
  // The records form keeps a bitmap's transparency honest: a bitmap with
  // a transparent table does not convert.
  RecordBuilder b;
  b.paragraph().graphic(0, 0).bitmap(12, 7, 8, pixels(12, 7, 3), kPalette, 4).transparentTable();
  b.paragraph().text("after");
  store(b);
  const std::string before = storedBody();
  qxtest::LogCapture log;
  OmbryRTChunk* c = chunk("Everything");
  c->ConvertBitmaps("");
  EXPECT_EQ(NOERROR, c->status);
  // The status stays NOERROR for a bitmap that is left alone, so the log line is what reports it.
  EXPECT_TRUE(log.contains("Unable to convert bitmap graphic"));
  // Header, colour table, both segments and the transparent table.
  EXPECT_EQ(before, storedBody());
  EXPECT_EQ("P 99 95 97 96 96 C5 P 'after'", stored());
}

}  // namespace

}  // namespace records_image_map_actions_test
