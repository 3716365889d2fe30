/*
 * Tests of the chunk's graphic and attachment methods: the graphic kinds,
 * attachment names made free in the note (and the end of the naming when
 * every name is taken), a failed attach, the import of an image file, the
 * OLE extraction, and the operations this build does not offer, which must
 * report so and leave the writer's defect switch and the property string
 * as they found them.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/session/attachments.h"
#include "engine/session/qxtext.h"
#include "engine/records/walk_fixture.h"
#include "engine/session/attachment_names.h"
#include "engine/session/attachments.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/composite.h"
#include "platform/standin/nsfobject.h"

namespace chunk_chunk_graphics_test {

namespace {

using qxrecords::WalkFixture;

// Each test starts with a body of one paragraph "one", a chunk on that text, and a small image
// file on disk that is not yet attached.
class ChunkGraphicsTest : public WalkFixture {
 protected:
  void SetUp() override {
    // Must come first, since the lines below use the note and the temporary directory of the base
    // fixture.
    WalkFixture::SetUp();
    qxcdkit::RecordBuilder b;
    b.paragraph().text("one");
    store(b);
    target = chunk("Text 1");
    // A failed ASSERT in SetUp keeps the test body from running, so the tests may use target
    // without checking it.
    ASSERT_NE(nullptr, target);
    gif = tempDir + "/logo.gif";
    // The length 14 is needed because the data holds zero bytes, at which the string would
    // otherwise end. The header gives a picture of 32 by 16 pixels (0x20 and 0x10, low byte
    // first).
    writeFile(gif, std::string("GIF89a\x20\x00\x10\x00\x00\x00\x00\x3B", 14));
  }
  static void writeFile(const std::string& path, const std::string& bytes) {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // when the next call opens it.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The ASSERT leaves only this helper. After a failed attach the calling test goes on.
  void attach(const char* name) { ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, "$FILE", 5, gif.c_str(), name, 0)); }
  bool holds(const char* name) {
    char stored[QX_ATTACHMENT_NAME_ROOM];
    // Only the status matters here; the buffer is needed because the lookup writes the stored name
    // into it.
    return ExternalFileNameFromInternal(note, name, 0, stored) == NOERROR;
  }
  int attachments() { return qxtest::ItemValues(note, "$FILE").size(); }
  bool hasSignature(WORD signature) {
    for (WORD s : storedSignatures())
      if (s == signature) return true;
    return false;
  }
  OmbryRTChunk* target = nullptr;
  std::string gif;
};

// A backslash takes precedence over a slash: "a\b/c.tar.gz" is cut after the backslash and keeps
// "b/c.tar.gz". The extension starts at the last dot of the last part only, so the dot of a
// directory, as in "x.d/report", gives none.
TEST_F(ChunkGraphicsTest, PathPartsGiveTheNameAndTheExtension) {
  const struct {
    const char* path;
    const char* last;
    const char* extension;
  } cases[] = {{"/a/b/logo.gif", "logo.gif", ".gif"}, {"C:\\x\\y.z\\report", "report", ""},
               {"x.d/report", "report", ""},          {"plain", "plain", ""},
               {"a\\b/c.tar.gz", "b/c.tar.gz", ".gz"}, {nullptr, "", ""},
               // LMBCS names: a trail byte '\\', '/' or '.' belongs to its
               // character (\x10\x83\x5C is one, and so are \x14\x4E\x2F and
               // \x14\x4E\x2E).
               {"/tmp/a\x10\x83\x5C" "b.pdf", "a\x10\x83\x5C" "b.pdf", ".pdf"},
               {"C:\\x\\a\x14\x4E\x2F" "b", "a\x14\x4E\x2F" "b", ""},
               {"report\x14\x4E\x2E", "report\x14\x4E\x2E", ""},
               {"x.y\\a\x14\x4E\x2E" "b.txt", "a\x14\x4E\x2E" "b.txt", ".txt"}};
  for (const auto& c : cases) {
    EXPECT_STREQ(c.last, AttachmentPathLastPart(c.path)) << (c.path ? c.path : "(null)");
    EXPECT_STREQ(c.extension, AttachmentPathExtension(c.path)) << (c.path ? c.path : "(null)");
  }
}

TEST_F(ChunkGraphicsTest, AnAttachedGraphicTakesTheNextFreeNameBesideATakenOne) {
  attach("logo.gif");
  // logo.gif is taken, so the file is stored under a made name that keeps the extension. The next
  // call finds Att0.gif taken as well and moves on to Att1.gif, which makes three attachments in
  // all.
  EXPECT_EQ(NOERROR, target->AppendGraphic("FILE", gif.c_str(), "Attach=yes"));
  EXPECT_TRUE(holds("Att0.gif"));
  EXPECT_EQ(NOERROR, target->AppendGraphic("file", gif.c_str(), "Attach=Yes"));
  EXPECT_TRUE(holds("Att1.gif"));
  EXPECT_EQ(3, attachments());
  EXPECT_EQ(nullptr, session->internal->link_properties);
}

TEST_F(ChunkGraphicsTest, AFreeNameIsKeptAndATakenOneMayBeKeptOnRequest) {
  char name[QX_ATTACHMENT_NAME_ROOM];
  char work[QX_ATTACHMENT_NAME_ROOM];
  EXPECT_EQ(NOERROR, MakeAttachmentName(note, "/tmp/report.pdf", "/tmp/report.pdf", 0, name, sizeof name, work));
  EXPECT_STREQ("report.pdf", name);
  attach("report");
  EXPECT_EQ(NOERROR, MakeAttachmentName(note, "x.d/report", "x.d/report", 0, name, sizeof name, work));
  // The path has no extension, so the made name has none either, in spite of the dot in "x.d".
  EXPECT_STREQ("Att0", name);
  // With 1 as the fourth argument the name is kept even though the note already holds it.
  EXPECT_EQ(NOERROR, MakeAttachmentName(note, "x.d/report", "x.d/report", 1, name, sizeof name, work));
  EXPECT_STREQ("report", name);
  // A long last part is cut to 255 bytes.
  const std::string longName(300, 'n');
  EXPECT_EQ(NOERROR, MakeAttachmentName(note, longName.c_str(), "", 0, name, sizeof name, work));
  EXPECT_EQ(255u, strlen(name));
}

TEST_F(ChunkGraphicsTest, WhenEveryNameIsTakenNothingIsAttached) {
  attach("logo.gif");
  char name[32];
  // Takes each name that the naming could try, Att0.gif up to the last try, besides logo.gif
  // itself.
  for (int i = 0; i < QX_ATTACHMENT_NAME_TRIES; ++i) {
    snprintf(name, sizeof name, "Att%d.gif", i);
    attach(name);
  }
  const int before = attachments();
  const std::string body = storedBody();
  EXPECT_EQ(ERR_GENERAL, target->AppendGraphic("FILE", gif.c_str(), "Attach=yes"));
  // The return value and the error field use different constants for the same failure, so a caller
  // must compare each with its own.
  EXPECT_EQ(ENGERR_GENERAL, target->error);
  EXPECT_EQ(before, attachments());
  // The name is settled before anything is written, so a failure here leaves neither an attachment
  // nor a record.
  EXPECT_EQ(body, storedBody());
}

TEST_F(ChunkGraphicsTest, AFailedAttachEndsTheGraphicWithItsStatus) {
  const std::string body = storedBody();
  // The status of the failed attach is handed back unchanged, and no graphic record is written
  // that would refer to a file that is not there.
  EXPECT_EQ(ERR_NOEXIST, target->AppendGraphic("FILE", (tempDir + "/none.gif").c_str(), "Attach=yes"));
  EXPECT_EQ(0, attachments());
  EXPECT_EQ(body, storedBody());
}

TEST_F(ChunkGraphicsTest, GraphicKindsAndAnImportedImage) {
  const std::string body = storedBody();
  EXPECT_EQ(NOERROR, target->AppendGraphic("BUFFER", gif.c_str(), nullptr));
  EXPECT_EQ(NOERROR, target->AppendGraphic("Attachment", gif.c_str(), nullptr));
  EXPECT_EQ(ERR_NOT_FOUND, target->AppendGraphic("BMP", gif.c_str(), nullptr));
  // BUFFER and Attachment report success without writing anything, so NOERROR does not prove that
  // a graphic was added. An unknown kind is reported as not found.
  EXPECT_EQ(body, storedBody());

  // Attach=no imports the file as image records and attaches nothing.
  EXPECT_EQ(NOERROR, target->AppendGraphic("FILE", gif.c_str(), "Attach=no"));
  EXPECT_TRUE(hasSignature(SIG_CDGRAPHIC));
  EXPECT_TRUE(hasSignature(SIG_CDIMAGEHEADER));
  EXPECT_EQ(0, attachments());
  EXPECT_EQ(nullptr, session->internal->link_properties);
}

TEST_F(ChunkGraphicsTest, AFileAttachmentLendsACopyOfItsOptionsForTheCallOnly) {
  // Makes the next allocation fail. The call must then report ERR_MEMORY before it attaches
  // anything, as the count of 0 below confirms.
  qxp::failNextAllocations(1);
  EXPECT_EQ(ERR_MEMORY, target->AppendFileAttachment(gif.c_str(), nullptr, 0, "Sign=No"));
  // Switches the forced failure off again, so that it cannot hit a later allocation if the call
  // did not use it up.
  qxp::failNextAllocations(0);
  EXPECT_EQ(0, attachments());
  target->AppendFileAttachment(gif.c_str(), nullptr, 0, "Sign=No");
  // The session may not keep a pointer to the options after the call, because the copy lives only
  // as long as the call does.
  EXPECT_EQ(nullptr, session->internal->link_properties);
}

TEST_F(ChunkGraphicsTest, AFileAttachmentIsNamedByTheLastPartOfItsUtf8Path) {
  const std::string path = tempDir + "/отчёт.pdf";
  writeFile(path, "%PDF-1.4");
  target->AppendFileAttachment(path.c_str(), nullptr, 0, "");
  ASSERT_EQ(1, attachments());
  // The path is given in UTF-8, but names are stored in LMBCS, so the expected name has to be
  // translated before it is looked up.
  std::string name = qxtext::Utf8ToLmbcs("отчёт.pdf");
  EXPECT_EQ(1, FileAttachmentExistsFromInternal(note, name.data(), 0, 0));
}

TEST_F(ChunkGraphicsTest, AnOLEObjectIsExtractedByItsName) {
  const std::string source = tempDir + "/sheet.bin";
  writeFile(source, "ole bytes");
  ASSERT_EQ(NOERROR, NSFNoteAttachOLE2Object(note, source.c_str(), "Sheet1", "A sheet", "Body", nullptr, 0, 0));
  const std::string out = tempDir + "/out.bin";
  EXPECT_EQ(ERR_NOT_FOUND, target->ExtractOLEFile(nullptr, out.c_str()));
  // An object that is not there gives the same status as a null name, and the caller cannot tell
  // the two apart.
  EXPECT_EQ(ERR_NOT_FOUND, target->ExtractOLEFile("Sheet2", out.c_str()));
  EXPECT_EQ(NOERROR, target->ExtractOLEFile("Sheet1", out.c_str()));
  // Comparing the bytes shows that the stored object comes out unchanged, beyond the status alone.
  EXPECT_EQ("ole bytes", readFile(out));
}

TEST_F(ChunkGraphicsTest, OperationsNotInThisBuildSaySoAndRestoreTheirSwitches) {
  attach("logo.gif");
  const std::string body = storedBody();
  // A file attachment is no stored image and the body holds no bitmap:
  // the conversions and the export find nothing to do.
  EXPECT_NE(nullptr, target->ConvertBitmaps(nullptr));
  EXPECT_EQ(NOERROR, target->status);
  EXPECT_EQ(NOERROR, target->ExportGraphic((tempDir + "/x.gif").c_str(), nullptr));
  // Success without a picture to export must not leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(tempDir + "/x.gif"));
  EXPECT_EQ(ERR_NOT_FOUND, target->ExportGraphic(nullptr, nullptr));
  // These two report that they are not supported, which differs from the NOERROR of the calls
  // above that merely found nothing to do.
  EXPECT_EQ(ERR_NOT_SUPPORTED, target->RenameAttachment("new.gif", 0, nullptr));
  EXPECT_EQ(ERR_NOT_SUPPORTED, target->RefreshAttachmentIcon(0, nullptr));
  EXPECT_EQ(body, storedBody());
}

TEST_F(ChunkGraphicsTest, RepairsAndSizesRestoreTheirSwitches) {
  const std::string body = storedBody();
  target->ConvertBitmaps("B");
  EXPECT_EQ(NOERROR, target->status);
  EXPECT_EQ(NOERROR, target->ResetGraphicDimensions(0, "Unit=px"));
  EXPECT_EQ(nullptr, session->internal->link_properties);

  // The repair count starts at 0 whatever the counter held.
  session->internal->target_first_record = 9;
  EXPECT_EQ(0, target->VerifyGraphics(0));
  EXPECT_EQ(NOERROR, target->status);
  session->internal->target_first_record = 9;
  EXPECT_EQ(0, target->FixupGraphics(0, nullptr));
  EXPECT_EQ(NOERROR, target->status);
  session->internal->target_first_record = 9;
  EXPECT_EQ(0, target->Fixup(0, "x"));
  EXPECT_EQ(NOERROR, target->status);
  // This switch is global, so a value left on would change how later notes are saved.
  EXPECT_EQ(0u, allow_save_with_defects);
  EXPECT_EQ(body, storedBody());
}

TEST_F(ChunkGraphicsTest, StorageLettersAloneNeedNoBitmapConversion) {
  // Without a stored file there is nothing to make inline; "S" alone then
  // asks for nothing more.
  EXPECT_EQ(nullptr, target->ConvertBitmaps("S"));
  EXPECT_EQ(NOERROR, target->status);
}

}  // namespace

}  // namespace chunk_chunk_graphics_test
