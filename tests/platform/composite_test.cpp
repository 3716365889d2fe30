/*
 * Compound text of the stand-in: the record walk over a stored rich-text
 * value and the OLE objects of a note.
 */
#include "platform/standin/composite.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "platform/nsf_fixture.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nsf.h"
#include "support/fixture_files.h"
#include "support/test_env.h"

namespace platform_composite_test {

namespace {

using qxcdkit::RecordBuilder;

// Gives each test a new database with one open note. Tests store a value in the note and run
// walkBody, which sends the records through collect into a Seen log; the OLE tests work on the
// same note.
class CompositeTest : public qxtest::NsfTest {
 protected:
  void SetUp() override {
    NsfTest::SetUp();
    db = createDb();
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
  }
  void TearDown() override {
    // A count of 0 leaves no forced failure pending, so a test that ends early cannot make the OLE
    // calls of the next one fail.
    qxp::failNextOLECalls(0);
    // The note is closed before the database it was created in, and both before the base class
    // cleans up.
    NSFNoteClose(note);
    NSFDbClose(db);
    NsfTest::TearDown();
  }

  // The log of one walk, handed to collect through the context pointer. Both vectors grow
  // together, so an index means the same record in each. Nothing clears them between walks, so a
  // Seen used twice goes on from where it was.
  struct Seen {
    std::vector<WORD> signatures;
    std::vector<DWORD> lengths;
    // Counts from 1. Since collect stores the record before it compares, the size is at least 1
    // and a value of 0 cannot match.
    size_t stopAt = 0;  // 0: never
  };
  // Static, so that it can be passed as a plain function pointer; the fixture is out of reach and
  // all state comes through the context.
  static STATUS collect(char*, WORD signature, DWORD length, void* context) {
    auto* seen = static_cast<Seen*>(context);
    seen->signatures.push_back(signature);
    seen->lengths.push_back(length);
    // The status only has to differ from NOERROR to stop the walk, and the tests expect it back
    // unchanged. The record that stops the walk is already in the log.
    return seen->signatures.size() == seen->stopAt ? ERR_ITEM_NOT_FOUND : NOERROR;
  }

  // Finds the first item named Body and walks its value. A failed lookup returns its own status
  // and leaves the log untouched. The 4 is the length of the name, which is passed along with it.
  STATUS walkBody(Seen* seen) {
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    STATUS st = NSFItemInfo(note, "Body", 4, &item, &type, &value, &length);
    if (st != NOERROR) return st;
    return EnumCompositeBuffer(value, length, collect, seen);
  }

  // Builds a path without creating anything. The tests use the names starting with "missing" as
  // files that do not exist, so nothing should write to them.
  std::string tempFile(const char* name) { return qxtest::dataDir() + "/" + name; }

  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
};

TEST_F(CompositeTest, EveryRecordOfAValueIsHandedOverInOrderUntilTheRoutineStops) {
  RecordBuilder b;
  b.paragraph().text("odd").text("even").tableBegin().tableCell(0, 0).tableEnd();
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  Seen all;
  EXPECT_EQ(NOERROR, walkBody(&all));
  const std::vector<WORD> expected = {SIG_CDPARAGRAPH, SIG_CDTEXT, SIG_CDTEXT, SIG_CDTABLEBEGIN, SIG_CDTABLECELL,
                                      SIG_CDTABLEEND};
  EXPECT_EQ(expected, all.signatures);
  // The length is made of 8 fixed bytes and the 3 characters of "odd". The "even" run takes 12 and
  // needs no pad byte.
  EXPECT_EQ(11u, all.lengths[1]);  // on-disk length of the odd run, its pad byte not counted

  Seen two;
  two.stopAt = 2;
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, walkBody(&two));
  EXPECT_EQ(2u, two.signatures.size());
}

TEST_F(CompositeTest, AValueThatIsNotRichTextOrIsCutShortIsRefused) {
  // MAXWORD as the length means that the text ends at its zero byte.
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Body", "plain", MAXWORD));
  Seen seen;
  // The type is refused before the routine is called, which leaves the log empty for its second
  // use below.
  EXPECT_EQ(ERR_BAD_ARGUMENT, walkBody(&seen));
  EXPECT_TRUE(seen.signatures.empty());

  // The text item has to go first, so that the lookup by name in walkBody finds the rich-text one.
  NSFItemDelete(note, "Body", 4);
  RecordBuilder b;
  b.text("whole").bytesAsIs({0x85, 0xFF, 0x40, 0x00, 0x01});  // a header that claims 64 bytes
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  // Damage is noticed only when the walk reaches it, so the whole run in front has already been
  // handed over. A routine cannot take its first call as a sign that the rest of the value is
  // sound.
  EXPECT_EQ(ERR_GENERAL, walkBody(&seen));
  EXPECT_EQ(std::vector<WORD>{SIG_CDTEXT}, seen.signatures);
}

TEST_F(CompositeTest, ACDFileIsWalkedWholeAndAnOverrunningRecordEndsTheWalk) {
  // The fixtures walk from their first byte to their last.
  Seen about;
  EXPECT_EQ(NOERROR, EnumCompositeFile(qxtest::fixturePath("cd/AboutDocument.Body.cd").c_str(), collect, &about));
  EXPECT_EQ(103u, about.signatures.size());

  RecordBuilder b;
  b.paragraph().text("whole").bytesAsIs({0x85, 0xFF, 0x40, 0x00, 0x01});  // a header that claims 64 bytes
  const std::string path = tempFile("short.cd");
  FILE* f = fopen(path.c_str(), "wb");
  // The file holds the records alone, without the type word that stands in front of an item's
  // value.
  fwrite(b.bytes().data(), 1, b.bytes().size(), f);
  fclose(f);
  Seen cut;
  EXPECT_EQ(ERR_GENERAL, EnumCompositeFile(path.c_str(), collect, &cut));
  EXPECT_EQ((std::vector<WORD>{SIG_CDPARAGRAPH, SIG_CDTEXT}), cut.signatures);

  Seen none;
  EXPECT_EQ(ERR_NOEXIST, EnumCompositeFile(tempFile("missing.cd").c_str(), collect, &none));
  EXPECT_EQ(ERR_BAD_ARGUMENT, EnumCompositeFile(nullptr, collect, &none));
  EXPECT_TRUE(none.signatures.empty());
}

TEST_F(CompositeTest, AnOleObjectIsAttachedExtractedAndDeletedByItsName) {
  const std::string source = tempFile("ole-source.bin");
  // The length is given because the content holds a zero byte; without it the string would end
  // after "OLE".
  qxtest::writeFile(source, std::string("OLE\0bytes", 9));
  const BYTE classId[16] = {1, 2, 3};
  ASSERT_EQ(NOERROR, NSFNoteAttachOLE2Object(note, source.c_str(), "EXT12345", "A sheet", "Body", classId, 2, 0x5));
  // Description, field name and class id may be null. This second object also shows later that
  // deleting the first one leaves others alone.
  ASSERT_EQ(NOERROR, NSFNoteAttachOLE2Object(note, source.c_str(), "EXT99999", nullptr, nullptr, nullptr, 0, 0));

  const std::string copy = tempFile("ole-copy.bin");
  ASSERT_EQ(NOERROR, NSFNoteExtractOLE2Object(note, "EXT12345", copy.c_str()));
  FILE* f = fopen(copy.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  char got[32];
  // The buffer is larger than the 9 bytes stored, so surplus bytes in the copy would show up in
  // the comparison.
  const size_t n = fread(got, 1, sizeof got, f);
  fclose(f);
  EXPECT_EQ(std::string("OLE\0bytes", 9), std::string(got, n));

  // The information record carries what was given.
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  // Two objects are attached by now, and this lookup gives the first item of the name, the one
  // that describes EXT12345.
  ASSERT_EQ(NOERROR, NSFItemInfo(note, ITEM_NAME_OLEOBJINFO, 11, &item, &type, &value, &length));
  const std::string bytes = qxtest::valueBytes(value, length);
  EXPECT_EQ(TYPE_COMPOSITE, type);
  // Skips the two-byte type word, as the field offsets count from the record's signature.
  const char* r = bytes.data() + 2;
  EXPECT_EQ(SIG_CDOLEOBJ_INFO, qxp::getU16(r, CD_SIGNATURE));
  EXPECT_EQ(8, qxp::getU16(r, CDOLEOBJ_INFO_NAMELENGTH));
  EXPECT_EQ(7, qxp::getU16(r, CDOLEOBJ_INFO_DESCRIPTIONLENGTH));
  EXPECT_EQ(4, qxp::getU16(r, CDOLEOBJ_INFO_FIELDLENGTH));
  EXPECT_EQ(3, qxp::getU8(r, CDOLEOBJ_INFO_CLASSID + 2));
  EXPECT_EQ(2, qxp::getU16(r, CDOLEOBJ_INFO_STORAGEFORMAT));
  EXPECT_EQ(5u, qxp::getU32(r, CDOLEOBJ_INFO_FLAGS));
  // The three strings follow the fixed part back to back, with no zero bytes between them: 8 + 7 +
  // 4 = 19 characters, split by the length fields checked above.
  EXPECT_EQ("EXT12345A sheetBody", std::string(r + CDOLEOBJ_INFO_SIZE, 19));

  EXPECT_EQ(NOERROR, NSFNoteDeleteOLE2Object(note, "EXT12345"));
  EXPECT_EQ(ERR_NOEXIST, NSFNoteDeleteOLE2Object(note, "EXT12345"));
  EXPECT_EQ(ERR_NOEXIST, NSFNoteExtractOLE2Object(note, "EXT12345", copy.c_str()));
  EXPECT_EQ(NOERROR, NSFNoteExtractOLE2Object(note, "EXT99999", copy.c_str()));
  // Names compare byte for byte.
  EXPECT_EQ(ERR_NOEXIST, NSFNoteDeleteOLE2Object(note, "ext99999"));
  EXPECT_EQ(ERR_NOEXIST, NSFNoteAttachOLE2Object(note, tempFile("missing.bin").c_str(), "X", nullptr, nullptr,
                                                 nullptr, 0, 0));
  EXPECT_EQ(ERR_BAD_ARGUMENT, NSFNoteAttachOLE2Object(note, source.c_str(), "", nullptr, nullptr, nullptr, 0, 0));
}

TEST_F(CompositeTest, OleCallsFailOnRequestAndChangeNothing) {
  const std::string source = tempFile("ole-fail.bin");
  qxtest::writeFile(source, "data");
  ASSERT_EQ(NOERROR, NSFNoteAttachOLE2Object(note, source.c_str(), "EXT1", nullptr, nullptr, nullptr, 0, 0));
  // The three kinds of call draw on one shared count, so the delete, the extract and the attach
  // below use up one failure each and the next delete works.
  qxp::failNextOLECalls(3);
  EXPECT_EQ(ERR_GENERAL, NSFNoteDeleteOLE2Object(note, "EXT1"));
  EXPECT_EQ(ERR_GENERAL, NSFNoteExtractOLE2Object(note, "EXT1", tempFile("ole-fail-copy.bin").c_str()));
  EXPECT_EQ(ERR_GENERAL, NSFNoteAttachOLE2Object(note, source.c_str(), "EXT2", nullptr, nullptr, nullptr, 0, 0));
  EXPECT_TRUE(NSFItemIsPresent(note, ITEM_NAME_OLEOBJINFO, 11));
  EXPECT_EQ(NOERROR, NSFNoteDeleteOLE2Object(note, "EXT1"));
  // No information item is left at all, which also shows that the failed attach of EXT2 added
  // none.
  EXPECT_FALSE(NSFItemIsPresent(note, ITEM_NAME_OLEOBJINFO, 11));
}

}  // namespace

}  // namespace platform_composite_test
