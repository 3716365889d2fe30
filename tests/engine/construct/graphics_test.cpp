/* Graphics import: image bytes to image records, image resources and CD
 * files, and image records back to image files. */
#include "engine/construct/graphics.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/construct/generator_fixture.h"
#include "engine/session/design_checks.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nsfnote.h"
#include "platform/standin/nsfobject.h"
#include "support/image_check.h"
#include "support/test_env.h"

namespace construct_graphics_test {

namespace {

using qxcdkit::HostImage;
using qxcdkit::RecordBuilder;

// Builds small images in memory, passes them through the graphic generators and checks the image
// records, resources and files that come out. The byte builders supply just enough header for a
// size to be found, followed by a pattern that shows lost or shifted data. Records are read
// straight from the output chain or, for the way back to files, saved into the note's Body and
// loaded again. Several tests run TearDown and SetUp by hand because first() finds the earliest
// record of a kind, so a second image needs a fresh body.
std::vector<BYTE> gifBytes(size_t size, WORD width = 0x0120, WORD height = 0x0040) {
  std::vector<BYTE> b(size, 0);
  const char* sig = "GIF89a";
  for (size_t i = 0; i < 6 && i < size; ++i) b[i] = (BYTE)sig[i];
  // The two sizes take up bytes 6 to 9, so only a buffer of at least 10 bytes has room for them.
  // Tests ask for 8 and 9 bytes to get an image without a readable size.
  if (size >= 10) {
    qxp::putU16(b.data(), 6, width);
    qxp::putU16(b.data(), 8, height);
  }
  for (size_t i = 10; i < size; ++i) b[i] = (BYTE)(i * 7);
  return b;
}

/* A JPEG: an APP0 segment, then a baseline frame header of 20 by 10. */
std::vector<BYTE> jpegBytes(size_t size) {
  // The APP0 length of 6 counts its own two bytes and "JFIF", so the next marker starts at offset
  // 10. Its kind byte, 0xC0 at index 11, is what BadImagesWriteNothing changes. Height 0x000A
  // comes before width 0x0014.
  std::vector<BYTE> b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x06, 'J', 'F', 'I', 'F', 0xFF, 0xC0, 0x00, 0x11, 0x08,
                         0x00, 0x0A, 0x00, 0x14, 0x03};
  while (b.size() < size) b.push_back((BYTE)(b.size() % 200));
  // The loop only lengthens, so this cuts the array when a size below the 20 header bytes is asked
  // for.
  b.resize(size);
  return b;
}

std::vector<BYTE> pngBytes(size_t size) {
  // The sizes are 32-bit with the high byte first: width 0x00010203 and height 0x00000104. The
  // width does not fit the record's 16-bit field, and the tests expect its low half, 0x0203.
  std::vector<BYTE> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                         0, 1, 0x02, 0x03, 0, 0, 0x01, 0x04};
  while (b.size() < size) b.push_back((BYTE)(b.size() % 251));
  b.resize(size);
  return b;
}

// A file that cannot be opened reads as an empty vector, not as a failure. Comparing two files
// therefore proves something only when one of them is known to have content.
std::vector<BYTE> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<BYTE>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  // In a helper this assertion leaves only the helper; the calling test is marked as failed but
  // runs on.
  ASSERT_NE(nullptr, f);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// Adds short ways to run the buffer generator and to read image records. The readers see the whole
// body written so far, so a test with several images in one body has to pick out its own part.
class GraphicsTest : public qxconstructtest::GeneratorFixture {
 protected:
  // Returns the status unasserted, so that tests of refused images can use it too. A width or
  // height of 0 leaves that size to be taken from the data.
  STATUS buffer(const std::vector<BYTE>& bytes, WORD type, WORD width = 0, WORD height = 0,
                const char* alignment = nullptr, const char* hspace = nullptr, const char* vspace = nullptr) {
    return GenerateCDRecordsFromGraphicBuffer(reinterpret_cast<const char*>(bytes.data()), (DWORD)bytes.size(), type,
                                              &process->output, width, height, nullptr, alignment, hspace, vspace,
                                              nullptr, 0);
  }
  // Gives two numbers for each segment in order: the bytes of image data, then the size with
  // padding. A last segment of one byte shows up as 1, 2.
  std::vector<WORD> segmentSizes() {
    std::vector<WORD> out;
    for (record_storage* s : all(SIG_CDIMAGESEGMENT)) {
      out.push_back(qxp::getU16(s->data, CDIMAGESEGMENT_DATASIZE));
      out.push_back(qxp::getU16(s->data, CDIMAGESEGMENT_SEGSIZE));
    }
    return out;
  }
  // Joins the segments by their data size and not by the padded one; a pad byte would otherwise
  // end up inside the picture and break the comparison.
  std::vector<BYTE> segmentData() {
    std::vector<BYTE> out;
    for (record_storage* s : all(SIG_CDIMAGESEGMENT))
      out.insert(out.end(), s->data + CDIMAGESEGMENT_SIZE,
                 s->data + CDIMAGESEGMENT_SIZE + qxp::getU16(s->data, CDIMAGESEGMENT_DATASIZE));
    return out;
  }
  // Reads the first record of that kind in the body. At least one must have been written, since
  // first() gives null when there is none.
  WORD u16(WORD signature, size_t at) { return qxp::getU16(first(signature)->data, at); }
  DWORD u32(WORD signature, size_t at) { return qxp::getU32(first(signature)->data, at); }
  /* Stores the written records as the note's Body (saved) and loads them
   * back: the first node of the loaded chain. */
  record_storage* saveAndReload() {
    EXPECT_EQ(NOERROR, StoreBodyItem(&process->output));
    EXPECT_EQ(NOERROR, SaveBodyItems(item->internal->records_being_written, item));
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    bodycontext_info* context = load();
    // A failed load is passed on as null. find() accepts null and returns it, so the caller's own
    // check reports the failure.
    return context != nullptr ? GetNextCDRecord(context, nullptr) : nullptr;
  }
  // The search includes the node it starts from and follows next to the end of the chain; it
  // returns null when nothing matches.
  static record_storage* find(record_storage* node, WORD signature) {
    while (node != nullptr && node->signature != signature) node = node->next;
    return node;
  }
};

// 25000 bytes split into 10240, 10240 and 4520. With 10241 bytes one byte is left over: its
// segment has data size 1 but is padded to the even size 2, and the record's length counts the pad
// byte.
TEST_F(GraphicsTest, SegmentsHoldAtMost10240Bytes) {
  ASSERT_EQ(NOERROR, buffer(jpegBytes(25000), IMAGE_TYPE_JPEG));
  EXPECT_EQ(std::vector<WORD>({10240, 10240, 10240, 10240, 4520, 4520}), segmentSizes());
  EXPECT_EQ(25000u, u32(SIG_CDIMAGEHEADER, CDIMAGEHEADER_DATASIZE));
  EXPECT_EQ(3u, u32(SIG_CDIMAGEHEADER, CDIMAGEHEADER_SEGCOUNT));
  EXPECT_EQ(20, u16(SIG_CDIMAGEHEADER, CDIMAGEHEADER_WIDTH));
  EXPECT_EQ(10, u16(SIG_CDIMAGEHEADER, CDIMAGEHEADER_HEIGHT));
  EXPECT_EQ(jpegBytes(25000), segmentData());

  // Starting over by hand gives an empty body, so that the size list below holds the second image
  // alone. The framework's own TearDown then closes this second set-up.
  GeneratorFixture::TearDown();
  GeneratorFixture::SetUp();
  ASSERT_EQ(NOERROR, buffer(gifBytes(10241), IMAGE_TYPE_GIF));
  EXPECT_EQ(std::vector<WORD>({10240, 10240, 1, 2}), segmentSizes());
  EXPECT_EQ(CDIMAGESEGMENT_SIZE + 2, all(SIG_CDIMAGESEGMENT)[1]->length);
}

// For a PNG the first header cannot be relied on: its data size is 0 and its segment count is 2
// although three segments follow. A reader has to take both values from CDIMAGEHEADER2.
TEST_F(GraphicsTest, APngBufferCarriesItsRealSizesInTheSecondHeader) {
  ASSERT_EQ(NOERROR, buffer(pngBytes(25000), IMAGE_TYPE_PNG));
  EXPECT_EQ(std::vector<WORD>({SIG_CDGRAPHIC, SIG_CDIMAGEHEADER, SIG_CDIMAGEHEADER2, SIG_CDIMAGESEGMENT,
                               SIG_CDIMAGESEGMENT, SIG_CDIMAGESEGMENT}),
            writtenSignatures());
  EXPECT_EQ(0u, u32(SIG_CDIMAGEHEADER, CDIMAGEHEADER_DATASIZE));
  EXPECT_EQ(2u, u32(SIG_CDIMAGEHEADER, CDIMAGEHEADER_SEGCOUNT));
  // The data says 0x00010203; only the low 16 bits fit the field.
  EXPECT_EQ(0x0203, u16(SIG_CDIMAGEHEADER, CDIMAGEHEADER_WIDTH));
  EXPECT_EQ(0x0104, u16(SIG_CDIMAGEHEADER, CDIMAGEHEADER_HEIGHT));
  // The second header carries type 4 for the PNG, whereas the type passed to the file call below
  // is 3.
  EXPECT_EQ(4, u16(SIG_CDIMAGEHEADER2, CDIMAGEHEADER2_IMAGETYPE));
  EXPECT_EQ(25000u, u32(SIG_CDIMAGEHEADER2, CDIMAGEHEADER2_DATASIZE));
  EXPECT_EQ(3u, u32(SIG_CDIMAGEHEADER2, CDIMAGEHEADER2_SEGCOUNT));

  // Read from a file, the first header holds no count.
  GeneratorFixture::TearDown();
  GeneratorFixture::SetUp();
  const std::string path = tempDir + "/image.png";
  writeFile(path, pngBytes(25000));
  ASSERT_EQ(NOERROR, GenerateCDRecordsFromGraphicFile(path.c_str(), 3, process.get(), 0, 0, nullptr, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0u, u32(SIG_CDIMAGEHEADER, CDIMAGEHEADER_SEGCOUNT));
  EXPECT_EQ(0u, u32(SIG_CDIMAGEHEADER, CDIMAGEHEADER_DATASIZE));
  EXPECT_EQ(3u, u32(SIG_CDIMAGEHEADER2, CDIMAGEHEADER2_SEGCOUNT));
  EXPECT_EQ(pngBytes(25000), segmentData());
}

// Each size is decided on its own: with 500 and 0 given, the width is 500 and the height still
// comes from the data, 64. A given size goes into the image header; the graphic's destination
// width stays 0.
TEST_F(GraphicsTest, SizesComeFromTheDataUnlessGiven) {
  ASSERT_EQ(NOERROR, buffer(gifBytes(40), IMAGE_TYPE_GIF));
  EXPECT_EQ(288, u16(SIG_CDIMAGEHEADER, CDIMAGEHEADER_WIDTH));
  EXPECT_EQ(64, u16(SIG_CDIMAGEHEADER, CDIMAGEHEADER_HEIGHT));
  GeneratorFixture::TearDown();
  GeneratorFixture::SetUp();
  ASSERT_EQ(NOERROR, buffer(gifBytes(40), IMAGE_TYPE_GIF, 500, 0));
  EXPECT_EQ(500, u16(SIG_CDIMAGEHEADER, CDIMAGEHEADER_WIDTH));
  EXPECT_EQ(64, u16(SIG_CDIMAGEHEADER, CDIMAGEHEADER_HEIGHT));
  EXPECT_EQ(0, u16(SIG_CDGRAPHIC, CDGRAPHIC_DESTWIDTH));
}

// Every call asks for the alignment "left", which on a good image opens a bracket first. A
// generator that wrote before it had checked the data would leave that CDBEGIN behind, and the
// last check would see it.
TEST_F(GraphicsTest, BadImagesWriteNothing) {
  // Nine bytes end inside the height field, one short of the 10 needed.
  EXPECT_EQ(ERR_MEMORY, buffer(gifBytes(9), IMAGE_TYPE_GIF, 0, 0, "left"));
  std::vector<BYTE> noFrame = jpegBytes(100);
  noFrame[11] = 0xDB;  // a table, not a frame header
  EXPECT_EQ(ERR_GENERAL, buffer(noFrame, IMAGE_TYPE_JPEG, 0, 0, "left"));
  // A segment length running past the data is no frame header either.
  std::vector<BYTE> past = {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xC0};
  // The segment claims 0xFFF0 bytes in an array of 19. The FF C0 at the end lies within that
  // claim, so a plain search for marker bytes would wrongly take it for a frame header.
  EXPECT_EQ(ERR_GENERAL, buffer(past, IMAGE_TYPE_JPEG, 0, 0, "left"));
  EXPECT_TRUE(written().empty()) << "no graphic left open in the body";
}

// Left and right become a float record and set 0x02 in the graphic's flags. The vertical names
// become a vertical alignment record and leave the flags at 0. "baseline" writes no record of its
// own, yet the bracket is still there. Upper and lower case make no difference.
TEST_F(GraphicsTest, AlignmentRecords) {
  struct {
    const char* alignment;
    BYTE graphicFlags;
    WORD signature;
    WORD value;
  } cases[] = {{"Right", 0x02, SIG_CDFLOAT, 2},
               {"LEFT", 0x02, SIG_CDFLOAT, 1},
               {"absmiddle", 0, SIG_CDVERTICALALIGN, 1},
               {"texttop", 0, SIG_CDVERTICALALIGN, 2},
               {"absbottom", 0, SIG_CDVERTICALALIGN, 5},
               {"baseline", 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alignment);
    // All cases write into one body, so the records of this case are those from here on.
    const size_t from = written().size();
    ASSERT_EQ(NOERROR, buffer(gifBytes(20), IMAGE_TYPE_GIF, 0, 0, c.alignment));
    auto everything = written();
    std::vector<record_storage*> n(everything.begin() + (long)from, everything.end());
    // The least possible is begin, graphic, image header, segment and end. Without this check the
    // indexes below could run outside the list.
    ASSERT_GE(n.size(), 5u);
    EXPECT_EQ(SIG_CDBEGIN, n.front()->signature);
    EXPECT_EQ(SIG_CDEND, n.back()->signature);
    EXPECT_EQ(c.graphicFlags, qxp::getU8(n[1]->data, CDGRAPHIC_FLAGS));
    // The alignment record comes last inside the bracket, right before the CDEND. Where there is
    // none, the image segment is found in that place.
    record_storage* placed = n[n.size() - 2];
    if (c.signature == 0) {
      EXPECT_EQ(SIG_CDIMAGESEGMENT, placed->signature);
    } else {
      EXPECT_EQ(c.signature, placed->signature);
      // One offset serves both kinds of record, so this line relies on the float and the vertical
      // alignment keeping their value in the same place.
      EXPECT_EQ(c.value, qxp::getU16(placed->data, CDFLOAT_VALUE));
    }
  }
}

// The text hspace='5' with its trailing blank is 11 characters long. The record's length word is
// 37, an odd number, so the node holds 38 bytes; the pad byte is not counted in the word.
TEST_F(GraphicsTest, SpacingGoesToTheOtherAttributes) {
  ASSERT_EQ(NOERROR, buffer(gifBytes(20), IMAGE_TYPE_GIF, 0, 0, nullptr, "5", nullptr));
  record_storage* idName = first(SIG_CDIDNAME);
  ASSERT_NE(nullptr, idName);
  EXPECT_EQ(11, qxp::getU16(idName->data, CDIDNAME_OTHERLENGTH));
  EXPECT_EQ("hspace='5' ", std::string(idName->data + CDIDNAME_TEXT, 11));
  EXPECT_EQ(37, qxp::getU16(idName->data, CD_WORD_LENGTH));
  EXPECT_EQ(38u, idName->length);
  EXPECT_EQ(nullptr, first(SIG_CDBEGIN)) << "no alignment, no bracket";
}

// The size of 70000 does not fit in 16 bits, so a count cut to a WORD would show up in the header.
// Seven segments are needed: six full ones hold 61440 bytes and the last holds 8560.
TEST_F(GraphicsTest, AFileIsSizedByItsFullCountAndItsTextsOpenTheBracket) {
  const std::string path = tempDir + "/big.gif";
  writeFile(path, gifBytes(70000));
  ASSERT_EQ(NOERROR, GenerateCDRecordsFromGraphicFile(path.c_str(), 1, process.get(), 0, 0, "alt", nullptr, nullptr,
                                                      nullptr, "2", "BorderColor=red"));
  EXPECT_EQ(70000u, u32(SIG_CDIMAGEHEADER, CDIMAGEHEADER_DATASIZE));
  EXPECT_EQ(7u, u32(SIG_CDIMAGEHEADER, CDIMAGEHEADER_SEGCOUNT));
  EXPECT_EQ(gifBytes(70000), segmentData());
  // The alternative text and the border are enough to open the bracket; no alignment was given
  // here.
  EXPECT_EQ(SIG_CDBEGIN, written().front()->signature);
  EXPECT_EQ(2, u16(SIG_CDBORDERINFO, CDBORDERINFO_THICKTOP));
  EXPECT_EQ(3, u16(SIG_CDALTTEXT, CDALTTEXT_LENGTH));

  EXPECT_EQ(ERR_NOEXIST, GenerateCDRecordsFromGraphicFile((tempDir + "/none.gif").c_str(), 1, process.get(), 0, 0,
                                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  // Counted after the call for the file that does not exist; the three refused calls that follow
  // must leave the number unchanged.
  const size_t before = written().size();
  writeFile(path, gifBytes(9));
  EXPECT_EQ(ERR_MEMORY, GenerateCDRecordsFromGraphicFile(path.c_str(), 1, process.get(), 0, 0, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr, nullptr));
  writeFile(path, gifBytes(40));
  // The file is a readable GIF, but it was announced as type 3. The content has to match the type
  // given, and the type is not worked out again from the data.
  EXPECT_EQ(ERR_GENERAL, GenerateCDRecordsFromGraphicFile(path.c_str(), 3, process.get(), 0, 0, nullptr, nullptr,
                                                          nullptr, nullptr, nullptr, nullptr))
      << "not a PNG";
  EXPECT_EQ(ERR_GENERAL, GenerateCDRecordsFromGraphicFile(path.c_str(), 7, process.get(), 0, 0, nullptr, nullptr,
                                                          nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(before, written().size());
}

TEST_F(GraphicsTest, TypeFourIsReadAsPng) {
  ASSERT_EQ(NOERROR, buffer(pngBytes(12000), IMAGE_TYPE_PNG_OTHER));
  // Type 4 goes in but the header says 3, so the image is stored under the ordinary PNG type
  // together with all of its data.
  EXPECT_EQ(3, u16(SIG_CDIMAGEHEADER, CDIMAGEHEADER_IMAGETYPE));
  EXPECT_EQ(pngBytes(12000), segmentData()) << "no image without its data";
}

TEST_F(GraphicsTest, AnAttachmentIsReadThroughExtraction) {
  // A compressed attachment: its stored bytes are not the picture.
  const std::string path = tempDir + "/logo.gif";
  writeFile(path, gifBytes(30000, 33, 44));
  ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, "$FILE", 5, path.c_str(), "Logo.GIF", 1));
  // The attachment was stored as "Logo.GIF" and is asked for in lower case, so the name is matched
  // without regard to case.
  ASSERT_EQ(NOERROR, GenerateCDRecordsFromGraphicAttachment(db, note, "logo.gif", 1, process.get(), 50, 60, "alt",
                                                            nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(gifBytes(30000, 33, 44), segmentData());
  EXPECT_EQ(33, u16(SIG_CDIMAGEHEADER, CDIMAGEHEADER_WIDTH));
  EXPECT_EQ(44, u16(SIG_CDIMAGEHEADER, CDIMAGEHEADER_HEIGHT));
  // Here the given sizes, 50 by 60, go to the graphic as its display size and set its resize
  // field. The image header keeps the picture's own 33 by 44.
  EXPECT_EQ(50, u16(SIG_CDGRAPHIC, CDGRAPHIC_DESTWIDTH));
  EXPECT_EQ(60, u16(SIG_CDGRAPHIC, CDGRAPHIC_DESTHEIGHT));
  EXPECT_EQ(1, u16(SIG_CDGRAPHIC, CDGRAPHIC_RESIZE));
  EXPECT_EQ(0x01, qxp::getU8(first(SIG_CDGRAPHIC)->data, CDGRAPHIC_FLAGS));
  EXPECT_EQ(SIG_CDBEGIN, written().front()->signature);

  // Fewer than 10 bytes give no size; no such attachment is 1028.
  const std::string small = tempDir + "/tiny.gif";
  writeFile(small, gifBytes(8));
  ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, "$FILE", 5, small.c_str(), "tiny.gif", 0));
  const size_t from = written().size();
  // Unlike the file call, which refuses a 9-byte GIF with ERR_MEMORY, the attachment call succeeds
  // on 8 bytes and writes a width of 100 instead.
  ASSERT_EQ(NOERROR, GenerateCDRecordsFromGraphicAttachment(db, note, "tiny.gif", 1, process.get(), 0, 0, nullptr,
                                                            nullptr, nullptr, nullptr, nullptr));
  // No text or alignment was given, so there is no bracket: the graphic is at from and its image
  // header comes right after it.
  record_storage* header = written()[from + 1];
  EXPECT_EQ(100, qxp::getU16(header->data, CDIMAGEHEADER_WIDTH));
  EXPECT_EQ(ERR_NOT_FOUND, GenerateCDRecordsFromGraphicAttachment(db, note, "none.gif", 1, process.get(), 0, 0,
                                                                  nullptr, nullptr, nullptr, nullptr, nullptr));
}

// Takes each format through the full round: file to records, through the saved note, back to a
// file, and once more by way of an image resource. Both results must equal the source bytes.
TEST_F(GraphicsTest, ImagesMadeByPilComeBackByteForByte) {
  if (qxtest::pythonWithPil().empty()) GTEST_SKIP() << "python3 with PIL is not installed (scripts/setup)";
  for (const char* format : {"GIF", "JPEG", "PNG"}) {
    SCOPED_TRACE(format);
    GeneratorFixture::TearDown();
    GeneratorFixture::SetUp();
    const std::string name = std::string("pic.") + format;
    const std::string path = tempDir + "/" + name;
    ASSERT_TRUE(qxtest::makeImage(path, format, 150, 90));
    const WORD type = format[0] == 'G' ? 1 : format[0] == 'J' ? 2 : 3;
    ASSERT_EQ(NOERROR, GenerateCDRecordsFromGraphicFile(path.c_str(), type, process.get(), 0, 0, nullptr, nullptr,
                                                        nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(150, u16(SIG_CDIMAGEHEADER, CDIMAGEHEADER_WIDTH));
    EXPECT_EQ(90, u16(SIG_CDIMAGEHEADER, CDIMAGEHEADER_HEIGHT));
    record_storage* chain = saveAndReload();
    record_storage* graphic = find(chain, SIG_CDGRAPHIC);
    ASSERT_NE(nullptr, graphic);

    // The file gets the mode the umask gives, as a page does.
    const std::string out = tempDir + "/out." + format;
    // With this mask a file created as 0666 ends up as 0640, which the check below expects. A file
    // made with a fixed private mode such as 0600 would fail.
    const mode_t former = umask(027);
    const STATUS made = GenerateGraphicFileFromCDRecords(item, out.c_str(), graphic);
    // The mask belongs to the whole process, so it is put back before the assertion, which could
    // leave the test early.
    umask(former);
    ASSERT_EQ(NOERROR, made);
    EXPECT_EQ(readFile(path), readFile(out));
    struct stat info;
    ASSERT_EQ(0, stat(out.c_str(), &info));
    EXPECT_EQ(0640u, info.st_mode & 0777);

    ASSERT_EQ(NOERROR, GenerateImageResourceFromCDRecords(session.get(), name.c_str(), graphic, db, 0));
    const std::string viaResource = tempDir + "/resource." + format;
    ASSERT_EQ(NOERROR,
              GenerateGraphicFileFromImageResource(session.get(), "", "records.nsf", name.c_str(), viaResource.c_str()));
    EXPECT_EQ(readFile(path), readFile(viaResource));
  }
}

// Follows one resource by its note id: the id must stay the same while nothing is replaced and
// must change once a new note takes its place.
TEST_F(GraphicsTest, AnImageResourceIsSplitIntoItemsAndReplacedOnlyOnceSaved) {
  ASSERT_EQ(NOERROR, buffer(gifBytes(60000), IMAGE_TYPE_GIF));
  record_storage* graphic = find(saveAndReload(), SIG_CDGRAPHIC);
  ASSERT_NE(nullptr, graphic);
  ASSERT_EQ(NOERROR, GenerateImageResourceFromCDRecords(session.get(), "big.gif", graphic, db, 0));
  NOTEID id = 0;
  ASSERT_TRUE(ImageResourceExists(session.get(), db, "big.gif", &id, nullptr, nullptr));
  NOTEHANDLE resource = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &resource));
  // A picture of 60000 bytes has to be spread over two $ImageData items.
  EXPECT_EQ(2u, qxtest::ItemValues(resource, "$ImageData").size());
  NSFNoteClose(resource);

  // Without replace the old one stays; a chain that cannot be stored
  // leaves it in place even with replace.
  ASSERT_EQ(NOERROR, GenerateImageResourceFromCDRecords(session.get(), "big.gif", graphic, db, 0));
  NOTEID same = 0;
  ASSERT_TRUE(ImageResourceExists(session.get(), db, "big.gif", &same, nullptr, nullptr));
  EXPECT_EQ(id, same);
  // A chain whose segment is too short to store: the new note fails before
  // its save, and the old one must survive that.
  std::vector<BYTE> g = qxrecords::hostRecord(HostImage(SIG_CDGRAPHIC, CDGRAPHIC_SIZE).u8(CDGRAPHIC_VERSION, 2));
  std::vector<BYTE> h = qxrecords::hostRecord(HostImage(SIG_CDIMAGEHEADER, CDIMAGEHEADER_SIZE));
  std::vector<BYTE> d = qxrecords::hostRecord(HostImage(SIG_CDIMAGESEGMENT, 10));
  // These nodes only borrow the bytes of the vectors g, h and d, which therefore have to outlive
  // the call below.
  record_storage badGraphic, badHeader, badSegment;
  badGraphic.signature = SIG_CDGRAPHIC, badGraphic.length = g.size(), badGraphic.data = (char*)g.data();
  badHeader.signature = SIG_CDIMAGEHEADER, badHeader.length = h.size(), badHeader.data = (char*)h.data();
  badSegment.signature = SIG_CDIMAGESEGMENT, badSegment.length = d.size(), badSegment.data = (char*)d.data();
  badGraphic.InsertRecordAfter(&badHeader);
  badHeader.InsertRecordAfter(&badSegment);
  // The last argument asks for a replacement. Deleting the old note before the new one is saved
  // would lose the picture here, because this chain fails while it is being stored.
  EXPECT_NE(NOERROR, GenerateImageResourceFromCDRecords(session.get(), "big.gif", &badGraphic, db, 1));
  ASSERT_TRUE(ImageResourceExists(session.get(), db, "big.gif", &same, nullptr, nullptr));
  EXPECT_EQ(id, same);

  // With replace a good chain takes its place.
  ASSERT_EQ(NOERROR, GenerateImageResourceFromCDRecords(session.get(), "big.gif", graphic, db, 1));
  ASSERT_TRUE(ImageResourceExists(session.get(), db, "big.gif", &same, nullptr, nullptr));
  EXPECT_NE(id, same);
  // The chain has to start at a graphic; graphic->next is the record behind it and is refused.
  EXPECT_EQ(ERR_NOT_FOUND, GenerateImageResourceFromCDRecords(session.get(), "x.gif", graphic->next, db, 1));
}

// The header and the segment both claim 5000 bytes, but the record holds 10. The file must get
// those 10 only, as reading up to the claimed size would run past the end of the record.
TEST_F(GraphicsTest, ASegmentIsReadOnlyAsFarAsItsRecordHoldsIt) {
  RecordBuilder b;
  b.graphic().imageHeader(1, 1, 1, 5000, 1);
  HostImage segment(SIG_CDIMAGESEGMENT, CDIMAGESEGMENT_SIZE);
  segment.u16(CDIMAGESEGMENT_DATASIZE, 5000).u16(CDIMAGESEGMENT_SEGSIZE, 5000).append("GIF89a\x01\x00\x01\x00", 10);
  b.record(segment).paragraph();
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  record_storage* chain = GetNextCDRecord(load(), nullptr);
  const std::string out = tempDir + "/short.gif";
  ASSERT_EQ(NOERROR, GenerateGraphicFileFromCDRecords(item, out.c_str(), chain));
  EXPECT_EQ(10u, readFile(out).size());

  // Text before any image, or no file: 1028.
  RecordBuilder text;
  text.text("x").graphic().imageHeader(1, 1, 1, 1, 1).imageSegment({1});
  // The old Body is deleted first, so that the chain loaded next starts with the text and not with
  // the earlier graphic.
  NSFItemDelete(note, "Body", 4);
  ASSERT_EQ(NOERROR, text.appendToNote(note, "Body"));
  EXPECT_EQ(ERR_NOT_FOUND, GenerateGraphicFileFromCDRecords(item, out.c_str(), GetNextCDRecord(load(), nullptr)));
  EXPECT_EQ(ERR_NOT_FOUND, GenerateGraphicFileFromCDRecords(item, (tempDir + "/no/dir.gif").c_str(), chain));
}

TEST_F(GraphicsTest, FilesAreWrittenWholeOrNotAtAll) {
  const std::string path = tempDir + "/data.bin";
  const std::vector<BYTE> bytes = gifBytes(70000);
  ASSERT_EQ(NOERROR, GenerateGraphicFileFromData(path.c_str(), reinterpret_cast<const char*>(bytes.data()), 70000));
  EXPECT_EQ(bytes, readFile(path)) << "a length above 65535 is not cut";
  EXPECT_EQ(ERR_NOT_FOUND, GenerateGraphicFileFromData((tempDir + "/no/dir.bin").c_str(), "x", 1));

  // A write that stops short (the process's file-size limit, as a full
  // disk) removes the partial file and says so: a refused write, logged
  // with the path and the system's reason.
  qxtest::LogCapture log;
  struct rlimit old;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
  // Going over the file-size limit raises SIGXFSZ, which by default ends the process. Once it is
  // ignored, the write fails with an error that the code under test can report.
  auto previous = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again afterwards.
  small.rlim_cur = 4096;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  const std::string cut = tempDir + "/cut.bin";
  const STATUS data = GenerateGraphicFileFromData(cut.c_str(), reinterpret_cast<const char*>(bytes.data()), 70000);
  const STATUS gif = WriteGIFToFile((tempDir + "/cut.gif").c_str(), reinterpret_cast<const char*>(bytes.data()),
                                    70000);
  // The limit holds for every file the process writes, so it is lifted before the results are
  // checked; both statuses were kept in variables for that reason.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(ERR_IO, data);
  EXPECT_EQ(ERR_IO, gif);
  EXPECT_TRUE(log.contains("Cannot write " + cut + ": File too large"));
  EXPECT_TRUE(log.contains("Cannot write " + tempDir + "/cut.gif: File too large"));
  EXPECT_FALSE(std::ifstream(cut).good());
  EXPECT_FALSE(std::ifstream(tempDir + "/cut.gif").good());
}

// Converts one bitmap twice, to a file and to records, and expects the same GIF bytes from both.
// The picture itself is checked only where PIL is there to decode it.
TEST_F(GraphicsTest, BitmapsBecomeGifs) {
  std::vector<BYTE> palette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 0, 255,
                               255, 255, 255};
  std::vector<BYTE> pixels(40 * 30);
  // The colour index is the row plus the number of the five-pixel column band, modulo 8. Row 2,
  // column 12 gives 2 + 2 = 4, the palette entry 255, 255, 0. Each row is shifted against the one
  // above, so swapped or skewed rows are noticed.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (BYTE)((i / 40 + i % 40 / 5) % 8);
  RecordBuilder b;
  b.graphic().bitmap(40, 30, 8, pixels, palette, 8).paragraph();
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  record_storage* chain = GetNextCDRecord(load(), nullptr);
  const std::string path = tempDir + "/bitmap.gif";
  ASSERT_EQ(NOERROR, GenerateGraphicFileFromCDRecords(item, path.c_str(), chain));
  qxtest::DecodedImage image;
  if (!qxtest::pythonWithPil().empty()) {
    ASSERT_TRUE(qxtest::decodeImage(path, &image));
    EXPECT_EQ("GIF", image.format);
    EXPECT_EQ(40, image.width);
    EXPECT_EQ(30, image.height);
    ASSERT_EQ(pixels.size() * 3, image.rgb.size());
    // Differing colour bytes are counted and checked once, so a bad picture gives one failure and
    // not up to 3600.
    size_t wrong = 0;
    for (size_t i = 0; i < pixels.size(); ++i)
      for (int c = 0; c < 3; ++c) wrong += image.rgb[i * 3 + c] != palette[pixels[i] * 3 + c];
    EXPECT_EQ(0u, wrong);
  }

  record_storage* header = find(chain, SIG_CDBITMAPHEADER);
  // The call takes the bitmap header itself, not the graphic in front of it; the last check of
  // this test shows that the graphic is refused with ERR_NOT_FOUND.
  ASSERT_EQ(NOERROR, GenerateGIFRecordsFromBitmapRecords(process.get(), header));
  EXPECT_EQ(SIG_CDIMAGEHEADER, writtenSignatures().front()) << "the bitmap's graphic stays in front";
  EXPECT_EQ(readFile(path), segmentData());
  EXPECT_EQ(40, u16(SIG_CDIMAGEHEADER, CDIMAGEHEADER_WIDTH));
  EXPECT_EQ(30, u16(SIG_CDIMAGEHEADER, CDIMAGEHEADER_HEIGHT));
  EXPECT_EQ(ERR_NOT_FOUND, GenerateGIFRecordsFromBitmapRecords(process.get(), chain)) << "not a bitmap header";
}

// Goes through the bitmaps that cannot become GIF records: one with a transparency table, one with
// a header but no rows, and one that follows a storage link. Each has its own error code.
TEST_F(GraphicsTest, BitmapFailuresArePostedAndReturned) {
  RecordBuilder b;
  b.graphic().bitmap(4, 4, 8, std::vector<BYTE>(16, 1), std::vector<BYTE>(24, 9)).transparentTable().paragraph();
  RecordBuilder headerOnly;
  headerOnly.bitmapHeader(4, 4, 1, 0, 0).paragraph();
  RecordBuilder afterLink;
  HostImage link(SIG_CDSTORAGELINK, CDSTORAGELINK_SIZE);
  afterLink.record(link).bitmap(2, 2, 1, {0, 1, 1, 0}).paragraph();
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  record_storage* header = find(GetNextCDRecord(load(), nullptr), SIG_CDBITMAPHEADER);
  // The records keep the transparency honest; a file does without it.
  EXPECT_EQ(ERR_TRANSPARENT, GenerateGIFRecordsFromBitmapRecords(process.get(), header));
  // Only the seven characters of the prefix are compared, so the wording after it may change
  // without breaking the test.
  EXPECT_EQ(0, strncmp(session->message2, "TARVO: ", 7)) << session->message2;
  EXPECT_TRUE(written().empty());
  // The same header that was just refused as records is accepted here: writing to a file drops the
  // transparency and does not fail.
  EXPECT_EQ(NOERROR, GenerateGIFFileFromBitmapRecords(item, (tempDir + "/t.gif").c_str(), header));

  NSFItemDelete(note, "Body", 4);
  ASSERT_EQ(NOERROR, headerOnly.appendToNote(note, "Body"));
  header = find(GetNextCDRecord(load(), nullptr), SIG_CDBITMAPHEADER);
  EXPECT_EQ(ERR_GENERAL, GenerateGIFRecordsFromBitmapRecords(process.get(), header)) << "a bitmap without rows";

  NSFItemDelete(note, "Body", 4);
  ASSERT_EQ(NOERROR, afterLink.appendToNote(note, "Body"));
  header = find(GetNextCDRecord(load(), nullptr), SIG_CDBITMAPHEADER);
  EXPECT_EQ(ERR_NOT_FOUND, GenerateGIFRecordsFromBitmapRecords(process.get(), header)) << "a stored link's bitmap";
}

// The output is a CD file: a leading word of 1, then records. Its graphic and its 77 by 55 size
// come from the template, the image data from the JPEG, whose own 20 by 10 must not show up.
TEST_F(GraphicsTest, CDFileOfAnImageTakesTheTemplatesGraphicAndSize) {
  RecordBuilder t;
  t.graphic().bitmapHeader(77, 55, 1, 0, 1);
  // The two bytes in front are the file's leading word. Records start at offset 2, both here and
  // in the output read back below.
  std::vector<BYTE> templ = {1, 0};
  templ.insert(templ.end(), t.bytes().begin(), t.bytes().end());
  const std::string templatePath = tempDir + "/template.cd", imagePath = tempDir + "/pic.jpg",
                    outputPath = tempDir + "/pic.cd";
  writeFile(templatePath, templ);
  writeFile(imagePath, jpegBytes(12000));
  ASSERT_EQ(NOERROR, GenerateCDFileFromGraphicFile(imagePath.c_str(), templatePath.c_str(), outputPath.c_str(), 2));
  const std::vector<BYTE> out = readFile(outputPath);
  ASSERT_GT(out.size(), 2u);
  EXPECT_EQ(1, qxp::getU16(out.data(), 0));
  const std::string dump = qxcdkit::dumpRecords(out.data() + 2, out.size() - 2);
  EXPECT_NE(std::string::npos, dump.find("CDGRAPHIC")) << dump;
  EXPECT_NE(std::string::npos, dump.find("CDIMAGEHEADER")) << dump;
  EXPECT_EQ(std::string::npos, dump.find("damaged")) << dump;
  // The records read back as a picture of the template's size.
  std::vector<BYTE> value = {TYPE_COMPOSITE & 0xFF, 0};
  value.insert(value.end(), out.begin() + 2, out.end());
  // The type is passed as an argument of its own, so the two type bytes at the start of value are
  // skipped again.
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, value.data() + 2, (DWORD)(value.size() - 2)));
  record_storage* chain = GetNextCDRecord(load(), nullptr);
  record_storage* header = find(chain, SIG_CDIMAGEHEADER);
  ASSERT_NE(nullptr, header);
  EXPECT_EQ(2, qxp::getU8(find(chain, SIG_CDGRAPHIC)->data, CDGRAPHIC_VERSION));
  EXPECT_EQ(77, qxp::getU16(header->data, CDIMAGEHEADER_WIDTH));
  EXPECT_EQ(55, qxp::getU16(header->data, CDIMAGEHEADER_HEIGHT));
  EXPECT_EQ(12000u, qxp::getU32(header->data, CDIMAGEHEADER_DATASIZE));
  // 12000 bytes need two segments, 10240 and 1760.
  EXPECT_EQ(2u, qxp::getU32(header->data, CDIMAGEHEADER_SEGCOUNT));
  const std::string again = tempDir + "/again.jpg";
  ASSERT_EQ(NOERROR, GenerateGraphicFileFromCDRecords(item, again.c_str(), chain));
  EXPECT_EQ(jpegBytes(12000), readFile(again));

  // A template without its records, or a missing file: 1028, no output.
  remove(outputPath.c_str());
  // Nothing but the leading word is left, so there is no graphic and no size to take over.
  writeFile(templatePath, {1, 0});
  EXPECT_EQ(ERR_NOT_FOUND,
            GenerateCDFileFromGraphicFile(imagePath.c_str(), templatePath.c_str(), outputPath.c_str(), 2));
  EXPECT_FALSE(std::ifstream(outputPath).good());
  writeFile(templatePath, templ);
  EXPECT_EQ(ERR_NOT_FOUND, GenerateCDFileFromGraphicFile((tempDir + "/none.jpg").c_str(), templatePath.c_str(),
                                                         outputPath.c_str(), 2));
  EXPECT_FALSE(std::ifstream(outputPath).good());
  EXPECT_EQ(NOERROR, GenerateCDRecordsFromWinHttpImage());
}

}  // namespace

}  // namespace construct_graphics_test
