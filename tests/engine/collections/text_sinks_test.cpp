/*
 * Tests of the export text sinks (the session's "ActOnText" cache and its
 * overflow area) and of the chunk's zip helpers (attachments and the image
 * of a graphic written into an archive).
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/records/operation_codes.h"
#include "engine/session/attachments.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/zip_support.h"
#include "qxplenimar/collection.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace collections_text_sinks_test {

namespace {

using qxcdkit::RecordBuilder;

// Feeds text pieces into the session's export buffers and writes note content into an archive,
// then reads both back and compares. The collection is built on the base fixture's session, so it
// is created after the base SetUp and deleted before the base TearDown. The chunk tests share one
// order of calls: append records to the note's body, define a chunk on the item, write between
// OmbryStartZip and OmbryStopZip, and only then reopen the bytes through a reader.
class TextSinksTest : public qxziptest::ZipFixture {
 protected:
  void SetUp() override {
    qxziptest::ZipFixture::SetUp();
    item->IsConnected = 1;
    collection = new OmbryCollection(session.get());
  }
  void TearDown() override {
    delete collection;
    qxziptest::ZipFixture::TearDown();
  }
  std::string overflowText() const { return session->internal->export_overflow; }
  // Meaningful only after a first piece has been stored, because the position pointer is null
  // until then.
  size_t overflowUsed() const {
    return (size_t)(session->internal->export_overflow_position - session->internal->export_overflow);
  }
  OmbryCollection* collection = nullptr;
};

TEST_F(TextSinksTest, OverflowDropsALeadingEscapedQuoteOnlyAtTheStart) {
  EXPECT_EQ(session->internal->export_overflow_position, nullptr);
  // The C++ literal holds the 7 characters \"first. The area is still empty, so the backslash and
  // quote are dropped; the second piece keeps its pair because text is already held.
  OverflowActOnText(collection, "\\\"first", 7);
  OverflowActOnText(collection, "\\\"second", 8);
  EXPECT_EQ(overflowText(), "first\\\"second");
  // Missing arguments change nothing.
  OverflowActOnText(collection, nullptr, 3);
  OverflowActOnText(collection, "x", 0);
  OverflowActOnText(nullptr, "x", 1);
  EXPECT_EQ(overflowText(), "first\\\"second");
}

TEST_F(TextSinksTest, AFullOverflowAreaDropsEveryLaterPiece) {
  // 65340 / 4 is 16335 without remainder, so four pieces fill the area to its last usable byte and
  // each length still fits a WORD.
  const std::string piece(65340 / 4, 'p');
  for (int i = 0; i < 4; ++i) EXPECT_EQ(OverflowActOnText(collection, piece.c_str(), (WORD)piece.size()), 0);
  EXPECT_EQ(overflowUsed(), 65340u);
  // The piece does not fit, so none of it is stored. Only the position moves, 2 past 65340, and
  // that offset is what makes the next call a no-op too.
  OverflowActOnText(collection, "y", 1);
  EXPECT_EQ(overflowUsed(), 65342u);  // marked full
  OverflowActOnText(collection, "z", 1);
  EXPECT_EQ(overflowUsed(), 65342u);
  const std::string held = overflowText();
  EXPECT_EQ(held.size(), 65340u);
  EXPECT_EQ(held.find_first_not_of('p'), std::string::npos);
}

TEST_F(TextSinksTest, GenerateMIMEPiecesReadBackWholeFromTheCache) {
  // More than one 16351-byte segment, in pieces of several sizes.
  std::string expected;
  // Piece lengths run from 1000 to 2443 bytes, 68860 in all. The first 13 make 15886 bytes, so the
  // 14th is the first to cross the 16351 mark.
  for (int i = 0; i < 40; ++i) {
    const std::string piece(1000 + 37 * i, (char)('a' + i % 26));
    EXPECT_EQ(ActOnTextGenerateMIME(collection, piece.c_str(), (WORD)piece.size()), 0);
    expected += piece;
  }
  ActOnTextGenerateMIME(nullptr, "lost", 4);
  // The 16 spare bytes let a result that is too long show up in the count instead of being cut to
  // the expected size.
  std::string back(expected.size() + 16, '\0');
  const DWORD n = session->CopyFromCachedStuff((DWORD)back.size(), "ActOnText", back.data());
  back.resize(n);
  EXPECT_EQ(back, expected);
  session->CleanUpCachedStuff("ActOnText");
}

TEST_F(TextSinksTest, AttachmentsGoIntoTheArchiveUnderTheBaseName) {
  RecordBuilder b;
  b.paragraph().text("see ");
  // The length is given because the data has a null inside: 10 characters of file name, the null,
  // and a 17-character path make 28.
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 4, 0, std::string("Report.txt\0C:\\dir\\Report.txt", 28)).text("r").hotspotEnd();
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 4, 0, std::string("missing.bin", 11)).text("m").hotspotEnd();
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  const std::string data = qxziptest::repeatedText(5000);
  // Only the first hotspot gets a stored file; nothing is created for missing.bin.
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(db, note, "Report.txt", data.data(), (DWORD)data.size()));
  OmbryRTChunk* chunk = item->DefineChunk("Everything");
  ASSERT_NE(chunk, nullptr);

  zipstorage* zip = storage();
  ASSERT_EQ(0, OmbryStartZip(zip, 0, nullptr));
  // A null archive or a null folder adds nothing and counts 0; the single name found below
  // confirms it.
  EXPECT_EQ(chunk->AddAttachmentsToZip(nullptr, "B"), 0);
  EXPECT_EQ(chunk->AddAttachmentsToZip(zip, nullptr), 0);
  // The backslash in the folder becomes a slash in the entry name.
  EXPECT_EQ(chunk->AddAttachmentsToZip(zip, "B\\sub"), 1);  // the missing file is not counted
  ASSERT_EQ(0, OmbryStopZip(zip));

  zipstorage* in = reader(bytesOf(zip));
  EXPECT_EQ(names(in), std::vector<std::string>{"B/sub/Report.txt"});
  // The qualified call is needed: the new variable already hides the inherited entry() inside its
  // own initializer.
  zip_item_storage* entry = qxziptest::ZipFixture::entry(in, "B/sub/Report.txt");
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(0, OmbryUnzipFile(in, entry, QX_ZIP_UNUSED, 1));
  EXPECT_EQ(std::string(entry->GetBData(), entry->length), data);
}

TEST_F(TextSinksTest, NoImageIsWrittenForAChunkOnText) {
  RecordBuilder b;
  b.paragraph().text("no graphic here");
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  OmbryRTChunk* chunk = item->DefineChunk("Everything");
  ASSERT_NE(chunk, nullptr);
  zipstorage* zip = storage();
  ASSERT_EQ(0, OmbryStartZip(zip, 0, nullptr));
  EXPECT_EQ(chunk->AddImageToZip(zip, "images/a.gif"), 0);
  EXPECT_EQ(chunk->AddImageToZip(nullptr, "images/a.gif"), 0);
  ASSERT_EQ(0, OmbryStopZip(zip));
}

TEST_F(TextSinksTest, TheImageOfAGraphicBecomesOneEntry) {
  const std::vector<BYTE> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF,
                                 0x21, 0xF9, 4, 1, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44,
                                 1, 0, 0x3B};
  RecordBuilder b;
  b.paragraph().begin(SIG_CDGRAPHIC).graphic(15, 15);
  b.imageHeader(1, 1, 1, (DWORD)gif.size(), 2);
  // The image is split over two segments, matching the count of 2 in the header, so the entry is
  // right only if both are joined in order.
  b.imageSegment(std::vector<BYTE>(gif.begin(), gif.begin() + 20));
  b.imageSegment(std::vector<BYTE>(gif.begin() + 20, gif.end()));
  b.end(SIG_CDGRAPHIC);
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  OmbryRTChunk* chunk = item->DefineChunk("Graphic 1");
  ASSERT_NE(chunk, nullptr);
  zipstorage* zip = storage();
  ASSERT_EQ(0, OmbryStartZip(zip, 0, nullptr));
  EXPECT_EQ(chunk->AddImageToZip(zip, "images/one.gif"), 1);
  ASSERT_EQ(0, OmbryStopZip(zip));
  zipstorage* in = reader(bytesOf(zip));
  zip_item_storage* entry = qxziptest::ZipFixture::entry(in, "images/one.gif");
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(0, OmbryUnzipFile(in, entry, QX_ZIP_UNUSED, 1));
  EXPECT_EQ(std::string(entry->GetBData(), entry->length), std::string(gif.begin(), gif.end()));
}

}  // namespace

}  // namespace collections_text_sinks_test
