/*
 * Graphic sizes (ResetGraphicDimensions), the export of the first image to
 * a file (operation 2367) and the base64 text of the first image or of the
 * file behind the first file hotspot (GetEncodedValue), on stored bodies.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/records/image_fixture.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nsfnote.h"
#include "support/command_run.h"
#include "support/image_check.h"

namespace records_graphic_export_actions_test {

namespace {

using qxcdkit::HostImage;
using qxcdkit::RecordBuilder;
using Bytes = std::vector<BYTE>;

using qxrecords::gifBytes;
using qxrecords::pngBytes;

// Builds bodies out of single CD records, stores them, runs one operation on the "Everything"
// chunk and looks at what the note, the file system or the session holds afterwards. The size
// tests write a graphic from the plain Graphic struct and read the stored record back into the
// same struct, so before and after compare field by field. The export tests compare files with the
// bytes put into the image records, and message1 shows which path a failed export leaves behind.
// The base64 tests take their expected text from the base64 program and read the result from the
// session's scratch text.
struct Graphic {
  WORD width = 0, height = 0, resize = 0;
  BYTE version = 0, flags = 0;
};
HostImage graphicRecord(const Graphic& g) {
  HostImage r(SIG_CDGRAPHIC, CDGRAPHIC_SIZE);
  r.u16(CDGRAPHIC_DESTWIDTH, g.width).u16(CDGRAPHIC_DESTHEIGHT, g.height).u16(CDGRAPHIC_RESIZE, g.resize);
  return r.u8(CDGRAPHIC_VERSION, g.version).u8(CDGRAPHIC_FLAGS, g.flags);
}

class GraphicExportActionsTest : public qxrecords::ImageFixture {
 protected:
  // Reads the first graphic of the loaded body, not the chunk's own view of it. Without a graphic
  // the test is marked as failed and zeros are returned, so the caller's comparisons still run.
  Graphic storedGraphic() {
    for (record_storage* n : nodes(load()))
      if (n->signature == SIG_CDGRAPHIC) {
        Graphic g;
        g.width = qxp::getU16(n->data, CDGRAPHIC_DESTWIDTH);
        g.height = qxp::getU16(n->data, CDGRAPHIC_DESTHEIGHT);
        g.resize = qxp::getU16(n->data, CDGRAPHIC_RESIZE);
        g.version = qxp::getU8(n->data, CDGRAPHIC_VERSION);
        g.flags = qxp::getU8(n->data, CDGRAPHIC_FLAGS);
        return g;
      }
    ADD_FAILURE() << "no graphic";
    return {};
  }
  WORD exportTo(const std::string& path) {
    return (WORD)chunk("Everything")->AlterRichText(QX_OP_EXPORT_GRAPHIC, 0, 0, 0, 0, const_cast<char*>(path.c_str()),
                                                    nullptr, nullptr, nullptr);
  }
  static std::string fileBytes(const std::string& path) { return qxtest::readAll(path); }
  static std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
  void attach(const std::string& name, const std::string& content) {
    const std::string path = tempDir + "/" + name;
    // The unnamed stream is closed at the end of this statement, so the content is on disk before
    // the file is attached. A failed ASSERT in the next line leaves only this helper; the calling
    // test goes on.
    std::ofstream(path, std::ios::binary) << content;
    ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, ITEM_NAME_ATTACHMENT, 5, path.c_str(), name.c_str(), 0));
  }
  /* The text of base64 for a file's bytes. */
  std::string base64(const std::string& bytes, const std::vector<std::string>& options) {
    // Expected texts come from the base64 program and not from the engine's own encoder. The
    // options go first and the input file last.
    const std::string path = tempDir + "/b64.in";
    std::ofstream(path, std::ios::binary) << bytes;
    std::vector<std::string> args = options;
    args.push_back(path);
    const qxtest::Outcome o = qxtest::runProgram(tempDir + "/run", "base64", args);
    EXPECT_EQ(0, o.code);
    return o.out;
  }
  std::string encoded(WORD maximum, WORD lineMode, WORD attachment) {
    // The length is read from the session after the call, since the call sets it along with the
    // text. A null result becomes "(none)", which cannot be mistaken for base64 because of its
    // brackets.
    const char* t = chunk("Everything")->GetEncodedValue(maximum, lineMode, attachment);
    return t != nullptr ? std::string(t, session->scratch_text_length) : "(none)";
  }
};

/* ---- natural sizes ---- */

TEST_F(GraphicExportActionsTest, GraphicsTakeTheirImagesNaturalSizeInPixels) {
  // Twips become pixels at 1440 to 96, or 15 to 1. In the first row 1440 twips are 96 pixels, and
  // 128 x 64 scaled to that height gives a width of 192. In the second row the width is already 64
  // pixels, half of 128, so the height is 32. In the fifth row the scale of 0.96 falls slightly
  // short, so 96 and 48 are cut to 95 and 47. In the sixth row the version is 1, so 96 counts as
  // twips despite the flag: 6.4, cut to 6.
  const struct {
    const char* name;
    Graphic before;
    // Type 0 leaves out both the header and the segment, so that row has no natural size to take.
    // The rows where one natural side is 0 do have a header; there the stored size, version and
    // flags stay and only the resize value is cleared.
    WORD type, width, height; /* the image header; type 0: none */
    // A size that was worked out is stored as pixels: version 2 and flag 0x01. Other flag bits
    // survive, as 0x02 becoming 0x03 shows.
    Graphic after;
  } cases[] = {
      {"a height in twips keeps the proportions", {0, 1440, 1, 0, 0}, 3, 128, 64, {192, 96, 1, 2, 1}},
      {"a width in pixels keeps the proportions", {64, 0, 1, 2, 1}, 3, 128, 64, {64, 32, 1, 2, 1}},
      {"both sides set give the natural size", {1440, 1440, 1, 0, 0}, 3, 128, 64, {128, 64, 1, 2, 1}},
      {"neither side set gives the natural size", {0, 0, 0, 2, 0x02}, 1, 20, 10, {20, 10, 1, 2, 0x03}},
      {"a scale held just below its value gives a pixel less", {0, 1440, 1, 0, 0}, 2, 50, 100, {47, 95, 1, 2, 1}},
      {"pixels only from version 2", {0, 96, 1, 1, 1}, 1, 100, 100, {6, 6, 1, 2, 1}},
      {"no image header: only the resize flag goes", {300, 200, 1, 2, 0}, 0, 0, 0, {300, 200, 0, 2, 0}},
      {"a natural height of 0 keeps the size", {0, 1440, 1, 0, 0}, 1, 20, 0, {0, 1440, 0, 0, 0}},
      {"a natural width of 0 keeps the size", {720, 0, 1, 0, 0}, 1, 0, 20, {720, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordBuilder b;
    b.paragraph().record(graphicRecord(c.before));
    // Header and segment get the same width and height, so these rows do not tell which of the two
    // the size was read from.
    if (c.type != 0) b.imageHeader(c.type, c.width, c.height, 40, 1).imageSegment(gifBytes(c.width, c.height));
    b.paragraph().text("after");
    restore(b);
    OmbryRTChunk* everything = chunk("Everything");
    EXPECT_EQ(NOERROR, everything->ResetGraphicDimensions(0, nullptr));
    const Graphic g = storedGraphic();
    EXPECT_EQ(c.after.width, g.width);
    EXPECT_EQ(c.after.height, g.height);
    EXPECT_EQ(c.after.resize, g.resize);
    EXPECT_EQ(c.after.version, g.version);
    EXPECT_EQ(c.after.flags, g.flags);
  }
}

TEST_F(GraphicExportActionsTest, ABitmapHeaderGivesItsSizeToo) {
  RecordBuilder b;
  // 720 twips are 48 pixels, and a 40 x 30 bitmap scaled to that height is 64 wide.
  b.paragraph().record(graphicRecord({0, 720, 1, 0, 0})).bitmapHeader(40, 30, 1, 0, 1).paragraph();
  restore(b);
  EXPECT_EQ(NOERROR, chunk("Everything")->ResetGraphicDimensions(0, nullptr));
  const Graphic g = storedGraphic();
  EXPECT_EQ(64, g.width);
  EXPECT_EQ(48, g.height);
}

/* ---- export ---- */

TEST_F(GraphicExportActionsTest, TheExportPathFollowsTheImageTypeUnlessOneIsGiven) {
  // The item's file name ends in .cd, and the expected names show that ending replaced by the
  // image's own extension, not followed by it.
  const std::string base = tempDir + "/default";
  const std::string importExport = base + ".cd";
  const struct {
    const char* name;
    WORD type;
    const char* given; /* NULL: empty, the item's ImportExportFile */
    std::string expected;
  } cases[] = {
      {"a GIF under the item's file name", 1, nullptr, base + ".gif"},
      {"a PNG under the item's file name", 3, nullptr, base + ".png"},
      {"a JPEG under a given name without extension", 2, "given", tempDir + "/given.jpg"},
      {"a path with .JPG in any case is used as given", 1, "pic.JpG", tempDir + "/pic.JpG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The JPEG row carries GIF bytes on purpose or not, the result is the same: the extension
    // follows the type in the image header, and the bytes are written as they are.
    const Bytes data = c.type == 3 ? pngBytes(8, 4) : gifBytes(8, 4);
    RecordBuilder b;
    b.paragraph().image(c.type, 8, 4, data).paragraph();
    restore(b);
    item->SetPropertyText("ImportExportFile", importExport.c_str(), (DWORD)importExport.size());
    const std::string given = c.given != nullptr ? tempDir + "/" + c.given : "";
    // Removes an earlier file of that name, so the comparison below reads what this export wrote.
    std::filesystem::remove(c.expected);
    EXPECT_EQ(NOERROR, exportTo(given));
    EXPECT_EQ(text(data), fileBytes(c.expected));
    EXPECT_STREQ("", session->message1);
  }
}

TEST_F(GraphicExportActionsTest, OnlyTheFirstImageIsExported) {
  RecordBuilder b;
  // The two images have different types, so an export of the second would show up under its own
  // extension.
  b.paragraph().image(1, 8, 4, gifBytes(8, 4)).paragraph().image(3, 8, 4, pngBytes(8, 4)).paragraph();
  restore(b);
  const std::string path = tempDir + "/first";
  EXPECT_EQ(NOERROR, exportTo(path));
  EXPECT_TRUE(std::filesystem::exists(path + ".gif"));
  EXPECT_FALSE(std::filesystem::exists(path + ".png"));
}

TEST_F(GraphicExportActionsTest, APlatformBitmapIsExportedAsAGif) {
  // Each pixel is an index from 0 to 2 into the three colours of the table below, so no pixel
  // points past the table.
  std::vector<BYTE> pixels(12 * 7);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (BYTE)(i % 3);
  RecordBuilder b;
  b.paragraph().graphic(0, 0).bitmap(12, 7, 8, pixels, {255, 0, 0, 0, 255, 0, 0, 0, 255}, 4).paragraph().text("x");
  restore(b);
  // Without ".gif" the extension is added, whatever else the path holds.
  const std::string path = tempDir + "/bitmap.png";
  EXPECT_EQ(NOERROR, exportTo(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(std::filesystem::exists(path + ".gif"));
  // The checks on the file name come before this skip, so they run even where the image cannot be
  // decoded.
  if (qxtest::pythonWithPil().empty()) GTEST_SKIP() << "no python3 with PIL";
  qxtest::DecodedImage decoded;
  ASSERT_TRUE(qxtest::decodeImage(path + ".gif", &decoded));
  EXPECT_EQ("GIF", decoded.format);
  EXPECT_EQ(12, decoded.width);
  EXPECT_EQ(7, decoded.height);
}

TEST_F(GraphicExportActionsTest, AFailedExportKeepsItsPathAndStatus) {
  RecordBuilder b;
  b.paragraph().image(1, 8, 4, gifBytes(8, 4)).paragraph();
  restore(b);
  // The directory does not exist, so the file cannot be created. The path must then stay in
  // message1, whereas a successful export leaves that text empty.
  const std::string path = tempDir + "/no/such/dir/x.gif";
  EXPECT_EQ(ERR_NOT_FOUND, exportTo(path));
  EXPECT_EQ(path, session->message1);
}

TEST_F(GraphicExportActionsTest, APathTheMessageBufferCannotHoldIsRefused) {
  RecordBuilder b;
  b.paragraph().image(1, 8, 4, gifBytes(8, 4)).paragraph();
  restore(b);
  // The name part alone is as long as the whole buffer, so with the directory and the terminator
  // the path cannot fit.
  const std::string path = tempDir + "/" + std::string(QX_MESSAGE_BUFFER_SIZE, 'p');
  snprintf(session->message1, sizeof session->message1, "%s", "untouched");
  // Keeps the first 64 bytes of message2, so that a write running on into that buffer would be
  // noticed.
  char after[64] = {};
  memcpy(after, session->message2, sizeof after);
  EXPECT_EQ(ERR_NOT_FOUND, exportTo(path));
  EXPECT_STREQ("untouched", session->message1);
  EXPECT_EQ(0, memcmp(after, session->message2, sizeof after));
}

/* ---- base64 ---- */

TEST_F(GraphicExportActionsTest, TheFirstImagesBase64IsItsBytesEncoded) {
  // 301 bytes make 100 full groups of three and one byte over, so 101 groups of four characters,
  // 404 in all. The second image has other sizes, so its bytes would change the text if they were
  // taken too.
  const Bytes first = gifBytes(30, 20, 301), second = gifBytes(5, 5, 50);
  RecordBuilder b;
  b.paragraph().image(1, 30, 20, first).paragraph().image(1, 5, 5, second).paragraph();
  restore(b);
  // A maximum of 0 sets no limit here. The image's text comes without line ends, as with -w0.
  EXPECT_EQ(base64(text(first), {"-w0"}), encoded(0, 0, 0));
  // 301 bytes are 404 characters: a maximum of 404 is not above them.
  EXPECT_EQ("(none)", encoded(404, 0, 0));
  EXPECT_EQ(404u, encoded(405, 0, 0).size());
}

TEST_F(GraphicExportActionsTest, TheFileBehindTheFirstFileHotspotIsEncoded) {
  std::string content;
  // The product passes 255 and wraps, so the content is binary and holds a NUL at the start; an
  // encoder that stopped at a NUL would fail.
  for (int i = 0; i < 200; ++i) content += (char)(i * 13);
  attach("a.bin", content);
  // The four extra bytes make the two attachments encode differently, so the result tells which
  // one was read.
  attach("b.bin", content + "more");
  // A link's text names a.bin: only a file hotspot names an attachment.
  RecordBuilder b;
  b.paragraph().hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 1, 0, "a.bin").text("link").hotspotEnd();
  // The length of 11 keeps the NUL between the two names: 5 + 1 + 5 characters.
  b.hotspotBegin(SIG_CDHOTSPOTBEGIN, 4, 0, std::string("b.bin\0b.bin", 11)).hotspotEnd(SIG_CDHOTSPOTEND);
  b.paragraph();
  restore(b);
  // Line mode 1 matches the program's lines of 76 characters with a plain line feed after each.
  // Line mode 0 gives the same lines ending in CR LF, unlike the image above, which has no line
  // ends in that mode.
  std::string lines = base64(content + "more", {"-w76"});
  EXPECT_EQ(lines, encoded(0, 1, 1));
  std::string crlf;
  for (char ch : lines) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_EQ(crlf, encoded(0, 0, 1));
}

TEST_F(GraphicExportActionsTest, AMissingOrTooLargeAttachmentGivesNoText) {
  RecordBuilder b;
  b.paragraph().hotspotBegin(SIG_CDHOTSPOTBEGIN, 4, 0, "missing.txt").hotspotEnd(SIG_CDHOTSPOTEND).paragraph();
  restore(b);
  EXPECT_EQ("(none)", encoded(0, 0, 1));

  // Far larger than the scratch text: it is never encoded there, so what
  // follows the scratch text in the session stays as it was.
  attach("big.bin", std::string(200000, 'b'));
  // 200000 bytes would take 266668 characters, well above the maximum of 65341 passed below.
  RecordBuilder big;
  big.paragraph().hotspotBegin(SIG_CDHOTSPOTBEGIN, 4, 0, "big.bin").hotspotEnd(SIG_CDHOTSPOTEND).paragraph();
  restore(big);
  snprintf(session->message1, sizeof session->message1, "%s", "sentinel");
  EXPECT_EQ("(none)", encoded(65341, 0, 1));
  EXPECT_STREQ("sentinel", session->message1);
  // Just above the maximum: no text either.
  attach("small.bin", std::string(300, 's'));
  RecordBuilder small;
  small.paragraph().hotspotBegin(SIG_CDHOTSPOTBEGIN, 4, 0, "small.bin").hotspotEnd(SIG_CDHOTSPOTEND).paragraph();
  restore(small);
  // 300 bytes are 400 characters, in five lines of 76 and one of 20. The line ends count towards
  // the size, so 406 must lie below the maximum: 407 is enough and 400 is not.
  EXPECT_EQ("(none)", encoded(400, 1, 1));  // 400 characters and 6 line ends
  EXPECT_EQ(406u, encoded(407, 1, 1).size());
}

}  // namespace

}  // namespace records_graphic_export_actions_test
