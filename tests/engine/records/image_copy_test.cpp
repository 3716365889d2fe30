/*
 * Tests of the item of images for web delivery (CopyRTImages) and the list
 * of attached images (UseAttachmentImages): the records written, each
 * node's address with its byte offset and format, base64 images of the
 * list (large ones too), and what stays when the new item cannot be stored.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/records/item_copy.h"
#include "engine/records/walk_fixture.h"
#include "engine/rtitem/scanners.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nsfitem.h"
#include "platform/standin/nsfobject.h"
#include "support/note_items.h"
#include "support/test_env.h"

namespace records_image_copy_test {

namespace {

using qxcdkit::RecordBuilder;
using Bytes = std::vector<BYTE>;

// The first ten bytes are the GIF signature and a screen size of 20 by 10 as little-endian words;
// 0x21 fills the rest up to n bytes. Keep n at 10 or more, since resize would otherwise cut into
// that head.
Bytes gif(size_t n) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a', 20, 0, 10, 0};
  b.resize(n, 0x21);
  return b;
}

// Packs three bytes into 24 bits and takes them out six at a time; one byte left over gives two
// characters and "==", two give three and "=". The loop compares i + 2 with the size, because
// size() - 2 would wrap on empty input.
std::string base64(const Bytes& b) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < b.size(); i += 3) {
    const unsigned v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += abc[(v >> s) & 63];
  }
  if (i + 1 == b.size()) {
    const unsigned v = b[i] << 16;
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == b.size()) {
    const unsigned v = (b[i] << 16) | (b[i + 1] << 8);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

/* A list node holding text as its buffer. */
_Image_Offset_Info* node(const std::string& text) {
  auto* n = new _Image_Offset_Info();
  n->buffer = new char[text.size() + 1];
  memcpy(n->buffer, text.c_str(), text.size() + 1);
  n->owns_buffer = 1;
  return n;
}

bool endsWith(const std::string& s, const std::string& tail) {
  // The size test has to come first: for a tail longer than s the subtraction would wrap.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class ImageCopyTest : public qxrecords::WalkFixture {
 protected:
  void TearDown() override {
    FreeRTImageList(list);
    list = nullptr;
    delete target;
    target = nullptr;
    // NOERROR takes back a failure armed with failNextItemWrite, so that one whose write never
    // came does not reach the next test.
    qxp::failNextItemWrite("", NOERROR);
    WalkFixture::TearDown();
  }
  // Lists the record signatures of the item's stored values in order, starting behind the two-byte
  // type word of a value. It stops quietly at a record that cannot be read, so damage shows as a
  // shorter list.
  std::vector<WORD> stored(const char* name) {
    std::vector<WORD> out;
    for (const auto& value : qxtest::ItemValues(note, name)) {
      size_t at = 2;
      while (at + 2 <= value.size()) {
        DWORD length = 0;
        WORD signature = 0;
        if (GetBodyRecord(reinterpret_cast<const char*>(value.data() + at), &length, &signature) != NOERROR) break;
        out.push_back(signature);
        // Records start at even offsets: a record of 11 bytes moves the position by 12.
        at += length + (length & 1);
      }
    }
    return out;
  }
  // The file on disk is named by the process id and exists just for the call; the note knows it as
  // name. The default text is five bytes long, the size AttachedImagesBecomeNodes expects.
  void attach(const char* name, const char* text = "bytes") {
    const std::string path = tempDir + "/../img" + std::to_string(getpid());
    FILE* f = fopen(path.c_str(), "wb");
    fputs(text, f);
    fclose(f);
    ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, "$FILE", 5, path.c_str(), name, 0));
    unlink(path.c_str());
  }
  // Call it once per test: target is overwritten, and TearDown deletes just the last one.
  STATUS copy(const char* name, bool withList = true) {
    target = newItem(name);
    return CopyRTImages(item, target, 1, &added, withList ? &list : nullptr);
  }

  _Image_Offset_Info* list = nullptr;
  OmbryRTItem* target = nullptr;
  int added = 0;
};

// The source's texts are dropped; the text record behind an image belongs to the copy. The address
// holds the header's offset in hex: type word 2, reference 4, paragraph 2, reference 4 and graphic
// 32 make 44, which is 0x2c. The second image's bytes are no JPEG, so its format comes from the
// type given in its header. Two images still leave added at 1.
TEST_F(ImageCopyTest, EachImageStandsInAParagraphOfItsOwn) {
  RecordBuilder b;
  b.text("a").image(1, 20, 10, gif(40)).paragraph().text("b").image(2, 30, 15, Bytes(40, 0x77)).text("c");
  store(b);
  EXPECT_EQ(NOERROR, copy("Images"));
  const WORD P = SIG_CDPARAGRAPH, R = SIG_CDPABREFERENCE, G = SIG_CDGRAPHIC, H = SIG_CDIMAGEHEADER,
             S = SIG_CDIMAGESEGMENT, T = SIG_CDTEXT;
  EXPECT_EQ((std::vector<WORD>{R, P, R, G, H, S, T, P, R, G, H, S, T}), stored("Images"));
  ASSERT_NE(nullptr, list);
  ASSERT_NE(nullptr, list->next);
  EXPECT_EQ(2u, list->reserved) << "the header's place in the source";
  EXPECT_TRUE(endsWith(list->name, "/Images/0.2c?OpenElement&amp;FieldElemFormat=gif")) << list->name;
  EXPECT_TRUE(endsWith(list->next->name, "FieldElemFormat=jpeg")) << list->next->name;
  EXPECT_EQ('/', list->name[0]);
  EXPECT_EQ(1, added);
}

// A null list switches the extraction off: the item then begins with the source's own text, and
// added stays 0.
TEST_F(ImageCopyTest, WithoutAListTheWholeSourceIsCopied) {
  RecordBuilder b;
  b.text("a").image(1, 20, 10, gif(40)).paragraph();
  store(b);
  EXPECT_EQ(NOERROR, copy("Images", false));
  const std::vector<WORD> got = stored("Images");
  EXPECT_EQ(SIG_CDTEXT, got.front());
  EXPECT_EQ(0, added);
}

// With no paragraph in front, the offset is 6 + 32 = 38, or 0x26. The closing text record is the
// empty run that follows an image.
TEST_F(ImageCopyTest, ABase64ImageOfTheListComesFirstAtOffset0x26) {
  store(RecordBuilder().text("no images"));
  list = node("image/gif;base64," + base64(gif(60)));
  EXPECT_EQ(NOERROR, copy("Images"));
  EXPECT_TRUE(endsWith(list->name, "/Images/0.26?OpenElement&amp;FieldElemFormat=gif")) << list->name;
  EXPECT_EQ((std::vector<WORD>{SIG_CDPABREFERENCE, SIG_CDGRAPHIC, SIG_CDIMAGEHEADER, SIG_CDIMAGESEGMENT, SIG_CDTEXT}),
            stored("Images"));
}

TEST_F(ImageCopyTest, ALargeBase64ImageMovesTheOffsetByEveryRecordWritten) {
  store(RecordBuilder().text("no images"));
  // Segments take at most 10240 data bytes here, so 12000 bytes need a second one with the
  // remaining 1760.
  list = node("image/gif;base64," + base64(gif(12000)));
  list->next = node("image/gif;base64," + base64(gif(60)));
  EXPECT_EQ(NOERROR, copy("Images"));
  // 6, then graphic 32, header 32, segments 12 + 10240 and 12 + 1760, an
  // empty run 8, then the next graphic 32: 12134.
  EXPECT_TRUE(endsWith(list->next->name, "/0.2f66?OpenElement&amp;FieldElemFormat=gif")) << list->next->name;
}

// One node lacks the base64 part and the other has nothing behind the comma. Both are passed over
// without an error, and the item is still stored with its opening reference.
TEST_F(ImageCopyTest, ShortOrEmptyBuffersGiveNoImage) {
  store(RecordBuilder().text("no images"));
  list = node("image/gif");
  list->next = node("image/gif;base64,");
  EXPECT_EQ(NOERROR, copy("Images"));
  EXPECT_EQ(std::vector<WORD>{SIG_CDPABREFERENCE}, stored("Images"));
  EXPECT_EQ('\0', list->name[0]);
}

TEST_F(ImageCopyTest, AFailedSaveKeepsTheFormerItem) {
  RecordBuilder b;
  b.image(1, 20, 10, gif(40));
  store(b);
  ASSERT_EQ(NOERROR, RecordBuilder().text("former").appendToNote(note, "Images"));
  target = newItem("Images");
  // Armed last, after the former item and the target exist, so that the write that fails is the
  // copy's own.
  qxp::failNextItemWrite("Images", ERR_IO);
  EXPECT_NE(NOERROR, CopyRTImages(item, target, 1, &added, &list));
  EXPECT_EQ(std::vector<WORD>{SIG_CDTEXT}, stored("Images"));
}

// The item is still copied and the call succeeds; the node is left with an empty name, and the log
// tells why.
TEST_F(ImageCopyTest, AnAddressLongerThanANodesNameIsNotCut) {
  RecordBuilder b;
  b.image(1, 20, 10, gif(40));
  store(b);
  qxtest::LogCapture log;
  const std::string name(110, 'L');
  EXPECT_EQ(NOERROR, copy(name.c_str()));
  ASSERT_NE(nullptr, list);
  EXPECT_EQ('\0', list->name[0]);
  EXPECT_TRUE(log.contains("gets no address"));
}

// Extensions match in either case, and files without an image extension are passed over.
// ERR_ITEM_NOT_FOUND is the normal end of the search through the attachments, and found is a flag:
// two images still give 1.
TEST_F(ImageCopyTest, AttachedImagesBecomeNodes) {
  attach("photo.JPG");
  attach("readme.txt");
  attach("logo.png");
  attach("noextension");
  int found = 0;
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, UseAttachmentImages(note, &found, &list));
  EXPECT_EQ(1, found);
  ASSERT_NE(nullptr, list);
  ASSERT_NE(nullptr, list->next);
  EXPECT_EQ(nullptr, list->next->next);
  EXPECT_STREQ("photo.JPG", list->buffer);
  EXPECT_STREQ("logo.png", list->next->buffer);
  EXPECT_EQ(5u, list->owns_buffer) << "the file's size";
  EXPECT_EQ('\0', list->name[0]);
}

TEST_F(ImageCopyTest, ANoteWithoutAttachmentsLeavesTheList) {
  int found = 0;
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, UseAttachmentImages(note, &found, &list));
  EXPECT_EQ(nullptr, list);
  EXPECT_EQ(0, found);
  // A missing list pointer gives a different status from a note without attachments.
  EXPECT_EQ(ERR_NOT_FOUND, UseAttachmentImages(note, &found, nullptr));
}

}  // namespace

}  // namespace records_image_copy_test
