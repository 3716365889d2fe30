/*
 * Graphics end to end: a body with a GIF, a PNG and a platform bitmap is
 * stored with qxdb and driven through the chunk's graphic methods (an
 * image map area, the bitmap converted, one image moved into storage and
 * back, sizes reset, every image exported and the first one encoded),
 * saved, loaded again and walked whole; the exported files open at their
 * images' sizes and qxconvert renders HTML that tidy accepts. The real
 * bodies of the fixtures (no images) come through the graphic and table
 * repairs with nothing repaired and stored as a plain rewrite stores them.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/records/operation_codes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osmem.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"
#include "support/command_run.h"
#include "support/image_check.h"
#include "support/test_env.h"

namespace tools_graphics_round_trip_test {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<BYTE>;

// Drives rich text graphics through a stored note from end to end. Each test gets its own scratch
// directory and database, named from the process id and the test name, and the helpers depend on
// both being set up first. Bodies enter through the qxdb program, are changed in this process
// through an OmbryRTItem and the chunks it defines, and are written back with NSFNoteUpdate.
// storedDump then opens the database again, so the checks see what was stored and not what the
// item held in memory.
class GraphicsRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    work = fs::path(qxtest::dataDir()) / ("graphics-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(work);
    // A bare name with no directory: the same string goes to the qxdb and qxconvert programs and
    // to the NSF calls made here, and all of them have to reach the same database.
    db = "graphics-" + std::to_string(::getpid()) + "-" + name + ".nsf";
    // Process ids are reused, so an earlier run may have left a database of this name. The result
    // is ignored because usually there is none to delete.
    NSFDbDelete(db.c_str());
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // database.
    ASSERT_EQ(0, qxtest::run(work, qxtest::quoted(QXDB_PROGRAM) + " create " + qxtest::quoted(db)).code);
  }
  void TearDown() override { NSFDbDelete(db.c_str()); }

  /* Stores the body file as a note's Body with qxdb; the note id. */
  NOTEID put(const fs::path& body) {
    const fs::path description = work / "note.txt";
    // The stream is a temporary, closed at the end of this statement, so the description is
    // complete on disk before qxdb reads it.
    std::ofstream(description) << "Subject text Graphics\nBody richtext-file " << body.string() << "\n";
    const qxtest::Outcome r =
        qxtest::run(work, qxtest::quoted(QXDB_PROGRAM) + " put " + qxtest::quoted(db) + " " + description.string());
    EXPECT_EQ(0, r.code) << r.err;
    // qxdb prints the note id in hexadecimal; output that starts with "8FC" gives 2300. Output
    // with no leading hex digits gives 0, which the tests reject with ASSERT_NE.
    return (NOTEID)strtoul(r.out.c_str(), nullptr, 16);
  }
  NOTEID put(const qxcdkit::RecordBuilder& b) {
    const fs::path file = work / "body.cd";
    // The same file name is used on each call, so a later body replaces the earlier one; the note
    // already stored is not affected.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(b.bytes().data()), (long)b.bytes().size());
    return put(file);
  }
  /* The dump of every stored value of the note's Body. */
  std::string storedDump(NOTEID id) {
    std::string out;
    DBHANDLE h = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    if (NSFDbOpen(db.c_str(), &h) != NOERROR) return out;
    if (NSFNoteOpen(h, id, 0, &note) == NOERROR) {
      BLOCKID item{}, value{};
      DWORD length = 0;
      STATUS st = NSFItemInfo(note, "Body", 4, &item, nullptr, &value, &length);
      while (st == NOERROR) {
        // The value lies at an offset inside its memory pool, so the pool stays locked until the
        // dump has been taken.
        const BYTE* p = static_cast<const BYTE*>(OSLockObject(value.pool)) + value.block;
        // A value starts with its two-byte data type, and the length counts it. The records
        // therefore begin at p + 2: a value of 102 bytes holds 100 bytes of them.
        out += qxcdkit::dumpRecords(p + 2, length - 2);
        OSUnlockObject(value.pool);
        // A long body is kept as several items of the same name. The search goes on from the item
        // just found until a status other than NOERROR ends the loop.
        st = NSFItemInfoNext(note, item, "Body", 4, &item, nullptr, &value, &length);
      }
      NSFNoteClose(note);
    }
    NSFDbClose(h);
    return out;
  }
  static Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path work;
  std::string db;
};

TEST_F(GraphicsRoundTripTest, ImagesAreDrivenThroughTheChunkSavedAndRendered) {
  if (qxtest::pythonWithPil().empty()) GTEST_SKIP() << "python3 with PIL is missing";
  const fs::path gifFile = work / "in.gif", pngFile = work / "in.png";
  ASSERT_TRUE(qxtest::makeImage(gifFile.string(), "GIF", 40, 30));
  ASSERT_TRUE(qxtest::makeImage(pngFile.string(), "PNG", 50, 20));
  const Bytes gif = readFile(gifFile), png = readFile(pngFile);
  // One byte for each pixel of the 4 by 3 bitmap, cycling through 0, 1 and 2, so all three colours
  // of the palette passed below are used. The first four bytes are 0, 1, 2, 0.
  Bytes pixels(4 * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (BYTE)(i % 3);

  // The order of these calls fixes the chunk names used below: the GIF is "Graphic 1", the PNG
  // "Graphic 2" and the bitmap "Graphic 3".
  qxcdkit::RecordBuilder b;
  b.paragraph().text("A GIF ");
  b.begin(SIG_CDGRAPHIC).image(1, 40, 30, gif).end(SIG_CDGRAPHIC);
  b.text(" a PNG ").image(3, 50, 20, png).text(" a bitmap ");
  b.graphic(1440, 1080).bitmap(4, 3, 8, pixels, {255, 0, 0, 0, 255, 0, 0, 0, 255});
  b.text(" end");
  const NOTEID id = put(b);
  ASSERT_NE(0u, id);

  // The third name ends in .gif because the bitmap has been converted by the time it is exported.
  const fs::path exported[] = {work / "out1.gif", work / "out2.png", work / "out3.gif"};
  std::string encoded;
  {
    LSXLsiSession session;
    session.StartSession();
    // The item is built on the session's address, so it is deleted before the session goes out of
    // scope.
    auto* item = new OmbryRTItem(&session);
    ASSERT_EQ(NOERROR, item->Connect("", db.c_str(), id, "Body", 0, nullptr));
    EXPECT_EQ(NOERROR, item->DefineChunk("Graphic 1")->SetImageHotspot("JavaScript", nullptr, 0, nullptr, nullptr, 0));
    OmbryRTChunk* everything = item->DefineChunk("Everything");
    // This has to come before the exports: "Graphic 3" is still a platform bitmap until it runs.
    EXPECT_NE(nullptr, everything->ConvertBitmaps(""));
    EXPECT_EQ(NOERROR, everything->status);
    OmbryRTChunk* second = item->DefineChunk("Graphic 2");
    EXPECT_EQ(1, second->SetPropertyText("GraphicStorage", "storage", 0));
    // The buffer starts zeroed and the call is offered one byte less than its size, so the text
    // stays terminated even when it fills all it was given.
    char kind[64] = {};
    second->GetPropertyText("GraphicStorage", kind, sizeof kind - 1);
    EXPECT_STREQ("Storage Link Attachment", kind);
    // Moved back inline, so the reload below expects "Inline" for all three images.
    EXPECT_EQ(1, second->SetPropertyText("GraphicStorage", "inline", 0));
    EXPECT_EQ(NOERROR, item->DefineChunk("Graphic 3")->ResetGraphicDimensions(0, nullptr));
    for (int i = 0; i < 3; ++i) {
      const std::string definition = "Graphic " + std::to_string(i + 1);
      EXPECT_EQ(NOERROR, item->DefineChunk(definition.c_str())->ExportGraphic(exported[i].c_str(), nullptr))
          << definition;
    }
    const char* text = item->DefineChunk("Graphic 1")->GetEncodedValue(16000, 0, 0);
    ASSERT_NE(nullptr, text);
    // Copied into a string of the test's own, because the comparison comes after the item is
    // deleted.
    encoded = text;
    // The note handle is read from the item, so the save comes before the delete; the reload below
    // depends on it.
    EXPECT_EQ(NOERROR, NSFNoteUpdate(item->note, 0));
    delete item;
  }

  // Loaded again, the body walks whole: three GIF or PNG images, no bitmap.
  const std::string dump = storedDump(id);
  EXPECT_EQ(std::string::npos, dump.find("damaged")) << dump;
  {
    LSXLsiSession session;
    session.StartSession();
    auto* item = new OmbryRTItem(&session);
    ASSERT_EQ(NOERROR, item->Connect("", db.c_str(), id, "Body", 0, nullptr));
    const char* expected[] = {"GIF", "PNG", "GIF"};
    for (int i = 0; i < 3; ++i) {
      const std::string definition = "Graphic " + std::to_string(i + 1);
      char format[64] = {}, storage[64] = {};
      item->DefineChunk(definition.c_str())->GetPropertyText("GraphicFormat", format, sizeof format - 1);
      item->DefineChunk(definition.c_str())->GetPropertyText("GraphicStorage", storage, sizeof storage - 1);
      EXPECT_STREQ(expected[i], format) << definition;
      EXPECT_STREQ("Inline", storage) << definition;
    }
    delete item;
  }

  // The exported files are the images at their sizes.
  const int sizes[][2] = {{40, 30}, {50, 20}, {4, 3}};
  for (int i = 0; i < 3; ++i) {
    qxtest::DecodedImage image;
    ASSERT_TRUE(qxtest::decodeImage(exported[i].string(), &image)) << exported[i];
    EXPECT_EQ(sizes[i][0], image.width) << exported[i];
    EXPECT_EQ(sizes[i][1], image.height) << exported[i];
  }
  // Equal bytes, not just equal size: neither the image map area nor the export may re-encode the
  // first image.
  EXPECT_EQ(readFile(gifFile), readFile(exported[0]));
  // -w0 turns off line wrapping, so the output is one unbroken run that can be compared directly
  // with the encoded value.
  const qxtest::Outcome base64 = qxtest::runProgram(work, "base64", {"-w0", gifFile.string()});
  EXPECT_EQ(base64.out, encoded);

  char idText[16];
  snprintf(idText, sizeof idText, "%lX", (unsigned long)id);
  const qxtest::Outcome html =
      qxtest::run(work, qxtest::quoted(QXCONVERT_PROGRAM) + " html " + qxtest::quoted(db) + " " + idText);
  ASSERT_EQ(0, html.code) << html.err;
  const fs::path page = work / "page.htm";
  std::ofstream(page, std::ios::binary) << html.out;
  const qxtest::Outcome tidy = qxtest::run(work, "tidy -e -q " + qxtest::quoted(page.string()));
  // tidy exits with 0 for a clean page, 1 for warnings and 2 for errors, so warnings are accepted.
  EXPECT_TRUE(tidy.code == 0 || tidy.code == 1) << "tidy exit " << tidy.code << "\n" << tidy.err;
}

TEST_F(GraphicsRoundTripTest, RealBodiesNeedNoRepairs) {
  for (const char* fixture : {"AboutDocument.Body.cd", "Main.page.Body.cd", "Profile.form.Body.cd"}) {
    SCOPED_TRACE(fixture);
    const fs::path file = fs::path(QX_FIXTURES_DIR) / "cd" / fixture;
    // Two separate notes from the same file: one goes through the repairs, the other is the
    // control that is only rewritten.
    const NOTEID repaired = put(file), plain = put(file);
    ASSERT_NE(0u, repaired);
    ASSERT_NE(0u, plain);
    {
      LSXLsiSession session;
      session.StartSession();
      auto* item = new OmbryRTItem(&session);
      ASSERT_EQ(NOERROR, item->Connect("", db.c_str(), repaired, "Body", 0, nullptr));
      OmbryRTChunk* everything = item->DefineChunk("Everything");
      EXPECT_EQ(0, everything->VerifyGraphics(0));
      EXPECT_EQ(0, everything->FixupGraphics(0, nullptr));
      // The status is read after each repair, before the next call can replace it.
      EXPECT_EQ(NOERROR, everything->status);
      EXPECT_EQ(0, everything->Fixup(0, nullptr));
      EXPECT_EQ(NOERROR, everything->status);
      EXPECT_EQ(NOERROR, NSFNoteUpdate(item->note, 0));
      delete item;
    }
    {
      // A modifying walk whose target matches nothing rewrites the body.
      LSXLsiSession session;
      session.StartSession();
      auto* item = new OmbryRTItem(&session);
      ASSERT_EQ(NOERROR, item->Connect("", db.c_str(), plain, "Body", 0, nullptr));
      EXPECT_EQ(NOERROR, item->DefineChunk("Graphic 1")->AlterRichText(QX_OP_GRAPHIC_HEIGHT_WRITE, 0, 100, 0, 0,
                                                                        nullptr, nullptr, nullptr, nullptr));
      EXPECT_EQ(NOERROR, NSFNoteUpdate(item->note, 0));
      delete item;
    }
    const std::string dump = storedDump(repaired);
    EXPECT_EQ(std::string::npos, dump.find("damaged"));
    // Compared with the rewritten control and not with the fixture file, so a difference that any
    // rewrite makes does not count as a repair.
    EXPECT_EQ(storedDump(plain), dump);
  }
}

}  // namespace

}  // namespace tools_graphics_round_trip_test
