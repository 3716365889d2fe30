/*
 * Tests of CD storage objects: an inline image moved into a "$FILE" object
 * (its bytes, its name, the storage-linked records left behind) and read
 * back, whole or in pieces of any size, and the objects the reader refuses.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/records/graphic_records.h"
#include "engine/records/walk_fixture.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nsfitem.h"
#include "platform/standin/nsfobject.h"
#include "platform/standin/ods.h"

namespace records_cd_storage_test {

namespace {

using qxcdkit::RecordBuilder;
using Bytes = std::vector<BYTE>;

// Moves images between a body's records and attached "$FILE" objects, and compares the bytes on
// both sides. moveOut() stores a body, loads its records, opens a writing walk with start() and
// converts the whole chain; the reading tests open a walk and convert back by attachment name.
// What a walk writes collects in a chain that hangs on the item, not on the process, so start()
// and TearDown() must drop it or records of one walk would show up in the next. Attachments are
// inspected straight from the note, apart from the code under test.
class CDStorageTest : public qxrecords::WalkFixture {
 protected:
  // The piece limit is set outside the fixture and would carry over into later tests. The written
  // chain goes before the base TearDown because dropping it needs both the item and the session.
  void TearDown() override {
    qxp::setExtractPieceLimit(0);
    dropWritten();
    process.reset();
    WalkFixture::TearDown();
  }
  void dropWritten() {
    // This is the address of the item's own pointer, so clearing it through here also makes a
    // second call do nothing.
    bodycontext_info** written = RTItemRecordsBeingWritten(item);
    if (*written == nullptr) return;
    // Releases what the context holds, and must come before the context itself is freed on the
    // next line.
    CleanupBodyContext(session.get(), *written);
    OmbryDeallocatePtr(session.get(), *written);
    *written = nullptr;
  }
  /* A fresh writing walk over the item. */
  void start() {
    dropWritten();
    process = std::make_unique<chunkprocess_info>();
    // A failed ASSERT leaves only start(), not the test that called it, so the test would run on
    // with an unprepared process.
    ASSERT_EQ(NOERROR, StartChunkProcess(process.get(), session.get(), item, QX_OP_GRAPHIC_STORAGE_WRITE));
  }
  std::vector<WORD> written() { return signatures(*RTItemRecordsBeingWritten(item)); }
  /* The written records' bytes, one string each. */
  std::vector<std::string> writtenRecords() {
    std::vector<std::string> out;
    // Built with an explicit length because record bytes contain zeros, which would cut a C string
    // short.
    for (record_storage* n : nodes(*RTItemRecordsBeingWritten(item))) out.emplace_back(n->data, (size_t)n->length);
    return out;
  }
  /* Every stored attachment name. */
  std::vector<std::string> attachmentNames() {
    std::vector<std::string> out;
    BLOCKID it{};
    STATUS st = NSFItemInfo(note, "$FILE", 5, &it, nullptr, nullptr, nullptr);
    // Each step continues from the item found last and ends at the first status other than
    // NOERROR; a note without attachments gives an empty list.
    for (; st == NOERROR; st = NSFItemInfoNext(note, it, "$FILE", 5, &it, nullptr, nullptr, nullptr)) {
      char name[300] = {};
      qxp::attachmentInfo(note, it, nullptr, name, sizeof name);
      out.push_back(name);
    }
    return out;
  }
  /* The bytes and file object of the attachment of the name. */
  Bytes objectBytes(const char* name, FILEOBJECT* object = nullptr) {
    Bytes out;
    BLOCKID it{};
    STATUS st = NSFItemInfo(note, "$FILE", 5, &it, nullptr, nullptr, nullptr);
    for (; st == NOERROR; st = NSFItemInfoNext(note, it, "$FILE", 5, &it, nullptr, nullptr, nullptr)) {
      char stored[300] = {};
      FILEOBJECT o{};
      qxp::attachmentInfo(note, it, &o, stored, sizeof stored);
      // The comparison is exact in case, unlike the name lookups under test. Without a match the
      // result is empty and *object keeps its old value.
      if (std::string(stored) != name) continue;
      if (object != nullptr) *object = o;
      // The content may arrive in several pieces, so the callback appends. It captures nothing, as
      // a C callback requires, and gets the vector through the last argument.
      NSFNoteExtractWithCallback(
          note, it, nullptr, 0,
          [](const BYTE* b, DWORD n, void* p) -> STATUS {
            static_cast<Bytes*>(p)->insert(static_cast<Bytes*>(p)->end(), b, b + n);
            return NOERROR;
          },
          &out);
    }
    return out;
  }
  /* Attaches bytes as a file of the name. */
  void attach(const char* name, const Bytes& bytes) {
    // The process id keeps parallel runs apart. This path is only a temporary source; the
    // attachment is stored under the given name.
    const std::string path = tempDir + "/attach" + std::to_string(getpid());
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, "$FILE", 5, path.c_str(), name, 0));
    unlink(path.c_str());
  }
  /* Moves the loaded image (all records of the stored body) into an object. */
  STATUS moveOut(const RecordBuilder& body) {
    store(body);
    bodycontext_info* chain = load();
    start();
    // The conversion takes the first and last record of the range, so the body must hold at least
    // one record. The loaded chain stays reachable as loaded.back(), which tests use as the
    // original to compare with.
    std::vector<record_storage*> n = nodes(chain);
    return ConvertCDRecordsToCDStorage(process.get(), n.front(), n.back());
  }

  // Null until start() has run, and replaced by each later start().
  std::unique_ptr<chunkprocess_info> process;
};

RecordBuilder smallImage() {
  Bytes data(3000, 0x47);
  RecordBuilder b;
  b.image(1, 64, 48, data);
  return b;
}

TEST_F(CDStorageTest, ASmallImageBecomesAnObjectOfOneSegment) {
  const RecordBuilder body = smallImage();
  ASSERT_EQ(NOERROR, moveOut(body));
  DWORD records = 0;
  // Records are padded to an even length in the object, so one of 33 bytes would count as 34.
  for (record_storage* n : nodes(loaded.back())) records += (n->length + 1) & ~1u;
  FILEOBJECT object{};
  const Bytes bytes = objectBytes("Graphic", &object);
  // Six bytes come before the records: the segment count, the segment's length and its separator,
  // two bytes each. The length includes the separator, hence 2 + records below.
  ASSERT_EQ(6 + records, bytes.size());
  EXPECT_EQ(1, qxp::getU16(bytes.data(), 0)) << "one segment";
  EXPECT_EQ(2 + records, qxp::getU16(bytes.data(), 2));
  EXPECT_EQ(1, qxp::getU16(bytes.data(), 4)) << "its separator";
  EXPECT_EQ(SIG_CDGRAPHIC, bytes[6]);
  EXPECT_EQ(HOST_CDSTORAGE, object.HostType);
  EXPECT_EQ(bytes.size(), object.FileSize) << "the object's real size";
  // Left in the item: the graphic, its link, a bitmap header of the image's size.
  EXPECT_EQ((std::vector<WORD>{SIG_CDGRAPHIC, SIG_CDSTORAGELINK, SIG_CDBITMAPHEADER}), written());
  record_storage* link = nodes(*RTItemRecordsBeingWritten(item))[1];
  EXPECT_EQ("Graphic", std::string(link->data + CDSTORAGELINK_SIZE, 7));
  // The length counts the seven letters of the name and no terminator; the name itself follows the
  // fixed part of the record.
  EXPECT_EQ(7, qxp::getU16(link->data, CDSTORAGELINK_LENGTH));
  record_storage* bitmap = nodes(*RTItemRecordsBeingWritten(item))[2];
  EXPECT_EQ(64, qxp::getU16(bitmap->data, CDBITMAPHEADER_WIDTH));
  EXPECT_EQ(48, qxp::getU16(bitmap->data, CDBITMAPHEADER_HEIGHT));
}

TEST_F(CDStorageTest, TheNameIsTheFirstFreeOne) {
  attach("Graphic", {1, 2, 3});
  // The lower-case name must block "Graphic0" as well, since names are compared without regard to
  // case; the next one tried is "Graphic1".
  attach("graphic0", {1, 2, 3});
  ASSERT_EQ(NOERROR, moveOut(smallImage()));
  const std::vector<std::string> names = attachmentNames();
  EXPECT_EQ("Graphic1", names.back());
}

TEST_F(CDStorageTest, AnImageWithoutAnyHeaderGetsAHundredByHundredBitmapHeader) {
  RecordBuilder b;
  b.graphic().imageSegment(Bytes(100, 0x11));
  ASSERT_EQ(NOERROR, moveOut(b));
  // Index 2 follows the graphic and its storage link.
  record_storage* bitmap = nodes(*RTItemRecordsBeingWritten(item))[2];
  EXPECT_EQ(SIG_CDBITMAPHEADER, bitmap->signature);
  EXPECT_EQ(100, qxp::getU16(bitmap->data, CDBITMAPHEADER_WIDTH));
  EXPECT_EQ(100, qxp::getU16(bitmap->data, CDBITMAPHEADER_HEIGHT));
}

TEST_F(CDStorageTest, EveryNameTakenFailsAndWritesNothing) {
  // 1001 attachment items of the names tried (their objects do not matter).
  for (int i = -1; i < 1000; ++i) {
    const std::string name = i < 0 ? "Graphic" : "Graphic" + std::to_string(i);
    Bytes value(ODS_FILEOBJECT_SIZE + name.size(), 0);
    // Offset 6 holds the length of the name, and the name follows the fixed part, which is what a
    // name lookup has to read.
    qxp::putU16(value.data(), 6, (WORD)name.size());
    memcpy(value.data() + ODS_FILEOBJECT_SIZE, name.data(), name.size());
    ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "$FILE", 5, TYPE_OBJECT, value.data(), (DWORD)value.size()));
  }
  EXPECT_EQ(ERR_GENERAL, moveOut(smallImage()));
  EXPECT_EQ(ENGERR_GENERAL, process->output.error);
  EXPECT_EQ(1001u, attachmentNames().size());
  EXPECT_TRUE(written().empty());
}

TEST_F(CDStorageTest, StorageThenInlineGivesTheRecordsBackAndDetachesTheObject) {
  RecordBuilder b;
  b.image(1, 64, 48, Bytes(25000, 0x47));  // three segments of image data
  ASSERT_EQ(NOERROR, moveOut(b));
  std::vector<std::string> original;
  for (record_storage* n : nodes(loaded.back())) original.emplace_back(n->data, (size_t)n->length);
  // Small and odd pieces split words, record headers and record bodies across callbacks, so the
  // reader must carry partial data from one piece to the next.
  for (DWORD piece : {0u, 1u, 2u, 3u, 5u, 7u, 13u, 4096u}) {
    SCOPED_TRACE(piece);
    qxp::setExtractPieceLimit(piece);
    start();
    // Read it back without detaching: a copy of the note keeps the object.
    NOTEHANDLE copy = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteCopy(note, &copy));
    // The detach now acts on the copy, so the original note still has its object for the next
    // piece size.
    process->output.note = copy;
    // The lower-case name must find the attachment stored as "Graphic".
    EXPECT_EQ(NOERROR, ConvertCDStorageToCDRecords(process.get(), "graphic", nullptr, 1));
    EXPECT_EQ(original, writtenRecords());
    BLOCKID it{};
    EXPECT_EQ(ERR_ITEM_NOT_FOUND, NSFItemInfo(copy, "$FILE", 5, &it, nullptr, nullptr, nullptr)) << "detached";
    NSFNoteClose(copy);
  }
}

TEST_F(CDStorageTest, MalformedObjectsAreRefusedAndKept) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  Bytes overrun = {1, 0, 10, 0, 1, 0};  // a segment of 10 bytes holding a record of 32
  qxcdkit::HostImage g(SIG_CDGRAPHIC, CDGRAPHIC_SIZE);
  const Bytes graphic = qxrecords::hostRecord(g);
  overrun.insert(overrun.end(), graphic.begin(), graphic.end());
  // The segment length of 34 is right for the separator and a record of 32, but only 20 bytes of
  // the record follow.
  Bytes cut = {1, 0, 34, 0, 1, 0};  // the record's last bytes never come
  cut.insert(cut.end(), graphic.begin(), graphic.begin() + 20);
  // A whole record, then one that overruns the segment: nothing of the
  // object is written, the whole record included.
  Bytes wholeThenOverrun = {1, 0, (BYTE)(2 + graphic.size() + 10), 0, 1, 0};
  // The segment claims 2 + 32 + 10 = 44 bytes: the first record fits, and the second has 10 bytes
  // left for its 32.
  wholeThenOverrun.insert(wholeThenOverrun.end(), graphic.begin(), graphic.end());
  wholeThenOverrun.insert(wholeThenOverrun.end(), graphic.begin(), graphic.end());
  // The count is stored low byte first, so E9 03 is 0x03E9, or 1001. With the zero case it marks
  // counts on both sides of the accepted range.
  const std::vector<Case> cases = {{"no segments", {0, 0, 2, 0, 1, 0}},
                                   {"1001 segments", {0xE9, 0x03, 2, 0, 1, 0}},
                                   {"a record past its segment", overrun},
                                   {"an object that ends inside a record", cut},
                                   {"a whole record, then one past its segment", wholeThenOverrun}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    attach("Graphic", c.bytes);
    start();
    EXPECT_EQ(ERR_GENERAL, ConvertCDStorageToCDRecords(process.get(), "Graphic", nullptr, 1));
    EXPECT_TRUE(written().empty()) << "nothing of it is written";
    EXPECT_EQ(1u, attachmentNames().size()) << "the attachment stays";
    BLOCKID it{};
    ASSERT_EQ(NOERROR, NSFItemInfo(note, "$FILE", 5, &it, nullptr, nullptr, nullptr));
    // Removed by hand because a refused object stays attached; otherwise the next case would find
    // two attachments and its count would be wrong.
    NSFNoteDetachFile(note, it);
  }
}

TEST_F(CDStorageTest, AnUnknownNameGives1028) {
  start();
  EXPECT_EQ(ERR_NOT_FOUND, ConvertCDStorageToCDRecords(process.get(), "Graphic7", nullptr, 1));
}

TEST_F(CDStorageTest, RecordsCanBeCollectedIntoAChain) {
  const Bytes a = qxrecords::hostRecord(qxcdkit::HostImage(SIG_CDGRAPHIC, CDGRAPHIC_SIZE));
  cdstorage_reader reader{};
  record_storage head;
  // The cursor marks the last node of the chain. Starting it at a head on the stack lets the first
  // record be linked like any later one, after which the cursor moves on to it.
  reader.cursor = &head;
  EXPECT_EQ(NOERROR, CopyCDUpdatedToRec2(reinterpret_cast<const char*>(a.data()), SIG_CDGRAPHIC, (DWORD)a.size(),
                                         &reader));
  ASSERT_EQ(head.next, reader.cursor);
  EXPECT_EQ(SIG_CDGRAPHIC, reader.cursor->signature);
  EXPECT_EQ(0, memcmp(reader.cursor->data, a.data(), a.size()));
  record_storage* made = head.next;
  // Both links are cut before the release, so that the freed node no longer refers to head, which
  // was never allocated.
  head.next = nullptr;
  made->previous = nullptr;
  ReleaseRecordNode(made);
}

}  // namespace

}  // namespace records_cd_storage_test
