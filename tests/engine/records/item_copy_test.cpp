/*
 * Tests of the rich-text item copy (CopyRTItem) and through it the item's
 * backend copies: doclinks made self-contained, files and OLE objects
 * between notes, several stored values into one sequence, a source that is
 * not rich text, and the files a replaced item named: those the new
 * records still name stay, the others go once the new item is stored.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/records/item_copy.h"
#include "engine/records/record_engine.h"
#include "engine/records/walk_fixture.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/composite.h"
#include "platform/standin/nsfdb.h"
#include "platform/standin/nsfitem.h"
#include "platform/standin/nsfnote.h"
#include "platform/standin/nsfobject.h"

namespace records_item_copy_test {

namespace {

using qxcdkit::RecordBuilder;
using Bytes = std::vector<BYTE>;

// Works with two notes: the walk fixture's note as the source, and other, in a database of its
// own, for copies between notes. The file tests depend on the difference, because a copy within
// one note shares its attachments while a copy to another has to bring them along.
class ItemCopyTest : public qxrecords::WalkFixture {
 protected:
  void SetUp() override {
    WalkFixture::SetUp();
    otherPath = "copies" + std::to_string(getpid()) + ".nsf";
    // Clears a database that an interrupted run under the same process id may have left; normally
    // there is none, so the result is not checked.
    NSFDbDelete(otherPath.c_str());
    ASSERT_EQ(NOERROR, qxp::createDatabase(otherPath.c_str(), "Copies", &otherDb));
    ASSERT_EQ(NOERROR, NSFNoteCreate(otherDb, &other));
  }
  // Runs even when an ASSERT in SetUp failed halfway, hence the handle checks. The order matters:
  // the item object goes before its note, the note before its database, and the file is deleted
  // once the database is closed.
  void TearDown() override {
    delete target;
    target = nullptr;
    if (other != NULLHANDLE) NSFNoteClose(other);
    if (otherDb != NULLHANDLE) NSFDbClose(otherDb);
    NSFDbDelete(otherPath.c_str());
    WalkFixture::TearDown();
  }
  /* An item object on the note's item of the name (made when missing). */
  OmbryRTItem* bind(NOTEHANDLE n, const char* name) {
    // The caller owns the object; the tests put it in target, which TearDown deletes.
    auto* it = new OmbryRTItem(session.get());
    EXPECT_EQ(NOERROR, it->CreateBackend(n, name, 0));
    return it;
  }
  // Without content the file holds its own name. Tests that need to tell two files of the same
  // name apart give different contents.
  void attach(NOTEHANDLE n, const char* name, const char* content = nullptr) {
    const std::string path = tempDir + "/../file" + std::to_string(getpid());
    FILE* f = fopen(path.c_str(), "wb");
    fputs(content != nullptr ? content : name, f);
    fclose(f);
    ASSERT_EQ(NOERROR, NSFNoteAttachFile(n, "$FILE", 5, path.c_str(), name, 0));
    unlink(path.c_str());
  }
  // The name given here is the one an olePlaceholder record must carry to refer to the object;
  // tests count the objects by their $OLEOBJINFO items.
  void attachOLE(NOTEHANDLE n, const char* name) {
    const std::string path = tempDir + "/../ole" + std::to_string(getpid());
    FILE* f = fopen(path.c_str(), "wb");
    fputs("ole", f);
    fclose(f);
    const BYTE classId[16] = {};
    ASSERT_EQ(NOERROR, NSFNoteAttachOLE2Object(n, path.c_str(), name, "an object", "Body", classId, 1, 0));
    unlink(path.c_str());
  }
  static std::vector<std::string> files(NOTEHANDLE n) {
    std::vector<std::string> out;
    BLOCKID it{};
    STATUS st = NSFItemInfo(n, "$FILE", 5, &it, nullptr, nullptr, nullptr);
    // The block found last is both the starting point and the result, so the loop visits the $FILE
    // items one after another until none is left.
    for (; st == NOERROR; st = NSFItemInfoNext(n, it, "$FILE", 5, &it, nullptr, nullptr, nullptr)) {
      char name[300] = {};
      qxp::attachmentInfo(n, it, nullptr, name, sizeof name);
      out.push_back(name);
    }
    return out;
  }
  /* Each attachment as "name=content", in the note's order. */
  std::string filesWithContent(NOTEHANDLE n) {
    std::string out;
    const std::string path = tempDir + "/../extract" + std::to_string(getpid());
    BLOCKID it{};
    STATUS st = NSFItemInfo(n, "$FILE", 5, &it, nullptr, nullptr, nullptr);
    for (; st == NOERROR; st = NSFItemInfoNext(n, it, "$FILE", 5, &it, nullptr, nullptr, nullptr)) {
      char name[300] = {};
      qxp::attachmentInfo(n, it, nullptr, name, sizeof name);
      // Zeroed and read one byte short of its size, so the content stays terminated; a longer file
      // is cut to 63 bytes.
      char content[64] = {};
      if (NSFNoteExtractFile(n, it, path.c_str(), nullptr) == NOERROR) {
        FILE* f = fopen(path.c_str(), "rb");
        if (f != nullptr) {
          fread(content, 1, sizeof content - 1, f);
          fclose(f);
        }
        unlink(path.c_str());
      }
      // Two files read as "a.txt=NEW;b.txt=OLD". One that cannot be extracted still appears, as
      // its name with nothing behind the equals sign, so the comparison fails visibly.
      out += std::string(out.empty() ? "" : ";") + name + "=" + content;
    }
    return out;
  }
  // Counts stored items of the name, which tells one long value from several: stored() strings the
  // values together and hides where one ends.
  static int items(NOTEHANDLE n, const char* name) {
    int count = 0;
    BLOCKID it{};
    STATUS st = NSFItemInfo(n, name, (WORD)strlen(name), &it, nullptr, nullptr, nullptr);
    for (; st == NOERROR; st = NSFItemInfoNext(n, it, name, (WORD)strlen(name), &it, nullptr, nullptr, nullptr))
      ++count;
    return count;
  }
  /* Signatures of every stored value of the name, in order. */
  static std::vector<WORD> stored(NOTEHANDLE n, const char* name) {
    std::vector<WORD> out;
    for (const auto& value : qxtest::ItemValues(n, name)) {
      size_t at = 2;
      while (at + 2 <= value.size()) {
        DWORD length = 0;
        WORD signature = 0;
        // An unreadable record ends the walk of this value; the next value is still read.
        if (GetBodyRecord(reinterpret_cast<const char*>(value.data() + at), &length, &signature) != NOERROR) break;
        out.push_back(signature);
        at += length + (length & 1);
      }
    }
    return out;
  }
  // Takes the builder by value and returns the extended copy, so calls can be nested and can start
  // from a temporary. The innermost call writes the first hotspot.
  static RecordBuilder fileHotspot(RecordBuilder b, const char* name) {
    std::string data = name;
    // The terminating zero is part of the record's data, and a std::string does not count its own.
    data.push_back('\0');
    b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 4, 0, data).text(name).hotspotEnd();
    return b;
  }
  static qxcdkit::HostImage olePlaceholder(const char* name) {
    qxcdkit::HostImage p(SIG_CDOLEBEGIN, CDOLEBEGIN_SIZE);
    // Unlike the hotspot's data, the name has no terminating zero; this length is what bounds it.
    p.u16(CDOLEBEGIN_ATTACHNAMELENGTH, (WORD)strlen(name));
    p.append(name);
    return p;
  }

  std::string otherPath;
  DBHANDLE otherDb = NULLHANDLE;
  NOTEHANDLE other = NULLHANDLE;
  OmbryRTItem* target = nullptr;
};

/* A $Links item of one NOTELINK per entry. */
void linkTable(NOTEHANDLE n, int count) {
  Bytes value(2 + count * NOTELINK_SIZE, 0);
  qxp::putU16(value.data(), 0, (WORD)count);
  // Entry i begins with 0x1000 + i, so that a test can tell from a copied NOTELINK which entry it
  // came from; the rest stays zero. Entries count from 0 behind the leading count word.
  for (int i = 0; i < count; ++i) qxp::putU32(value.data(), 2 + i * NOTELINK_SIZE, 0x1000u + (DWORD)i);
  ASSERT_EQ(NOERROR, NSFItemAppend(n, 0, "$Links", 6, TYPE_NOTELINK_LIST, value.data(), (DWORD)value.size()));
}

// Source and target sit on the same note, so the copied hotspot and placeholder can go on naming
// the existing file and object. The records come out equal while the counts stay at one.
TEST_F(ItemCopyTest, WithinOneNoteNoFileOrObjectIsDuplicated) {
  attach(note, "a.txt");
  attachOLE(note, "Obj1");
  RecordBuilder b = fileHotspot(RecordBuilder().text("x"), "a.txt");
  b.record(olePlaceholder("Obj1"));
  store(b);
  target = bind(note, "Copy");
  EXPECT_EQ(NOERROR, CopyRTItem(item, target, 1, 0));
  EXPECT_EQ(std::vector<std::string>{"a.txt"}, files(note));
  EXPECT_EQ(1, items(note, "$OLEOBJINFO"));
  EXPECT_EQ(stored(note, "Body"), stored(note, "Copy"));
}

// The source has two files but three hotspots. "A.TXT" finds a.txt regardless of case and brings
// it a second time, under the hotspot's own spelling.
TEST_F(ItemCopyTest, ToAnotherNoteEachFileComesOncePerHotspotUnderItsName) {
  attach(note, "a.txt");
  attach(note, "B.txt");
  attachOLE(note, "Obj1");
  RecordBuilder b = fileHotspot(fileHotspot(fileHotspot(RecordBuilder(), "a.txt"), "A.TXT"), "B.txt");
  b.record(olePlaceholder("Obj1"));
  store(b);
  target = bind(other, "Body");
  EXPECT_EQ(NOERROR, CopyRTItem(item, target, 0, 0));
  EXPECT_EQ((std::vector<std::string>{"a.txt", "A.TXT", "B.txt"}), files(other));
  EXPECT_EQ(1, items(other, "$OLEOBJINFO"));
}

TEST_F(ItemCopyTest, DoclinksArriveWithTheirExportAndUnresolvableOnesAlone) {
  // Two entries, 0 and 1: link 1 resolves and gets an export right behind it, while link 7 lies
  // outside the table and is copied without one.
  linkTable(note, 2);
  RecordBuilder b;
  b.text("see ").link2(1, "shown").text(" and ").link2(7, "lost");
  store(b);
  target = bind(other, "Body");
  EXPECT_EQ(NOERROR, CopyRTItem(item, target, 0, 0));
  EXPECT_EQ((std::vector<WORD>{SIG_CDTEXT, SIG_CDLINK2, SIG_CDLINKEXPORT2, SIG_CDTEXT, SIG_CDLINK2}),
            stored(other, "Body"));
  const auto values = qxtest::ItemValues(other, "Body");
  // The export carries the NOTELINK of the link's entry.
  bool found = false;
  for (size_t at = 2; at + 4 < values[0].size();) {
    DWORD length = 0;
    WORD signature = 0;
    // Must end the test on failure, since length would be 0 and the position would not move.
    ASSERT_EQ(NOERROR, GetBodyRecord(reinterpret_cast<const char*>(values[0].data() + at), &length, &signature));
    if (signature == SIG_CDLINKEXPORT2) {
      // Offset 4 skips the record's signature and length words; 0x1001 is the mark linkTable gave
      // entry 1.
      EXPECT_EQ(0x1001u, qxp::getU32(values[0].data() + at, 4));
      found = true;
    }
    at += length + (length & 1);
  }
  // Without this the loop would pass on a copy that holds no export at all.
  EXPECT_TRUE(found);
}

TEST_F(ItemCopyTest, SeveralStoredValuesBecomeOneSequenceInOrder) {
  RecordBuilder first, second;
  first.text("one").paragraph();
  second.text("two").paragraph().text("three");
  // Two appends under one name give two stored items; the copy has to join them, which the count
  // of 1 below checks.
  ASSERT_EQ(NOERROR, first.appendToNote(note, "Body"));
  ASSERT_EQ(NOERROR, second.appendToNote(note, "Body"));
  target = bind(other, "Body");
  EXPECT_EQ(NOERROR, CopyRTItem(item, target, 0, 0));
  EXPECT_EQ(1, items(other, "Body"));
  EXPECT_EQ((std::vector<WORD>{SIG_CDTEXT, SIG_CDPARAGRAPH, SIG_CDTEXT, SIG_CDPARAGRAPH, SIG_CDTEXT}),
            stored(other, "Body"));
}

// A record stored shorter than its fixed part reads as nothing; the render
// passes it over. The copy leaves it out, names it once, and copies the
// text after it.
TEST_F(ItemCopyTest, ARecordThatDoesNotConvertIsLeftOutNamedAndTheRestCopied) {
  RecordBuilder b;
  // The two raw bytes are a whole record to the reader: 0x83 is type 131 and 0x02 its length. It
  // is the second record, after the text, hence "#2" in the log line.
  b.text("before").bytesAsIs({0x83, 0x02}).paragraph().text("after the short record");
  store(b);
  target = bind(other, "Body");
  qxtest::LogCapture log;
  EXPECT_EQ(NOERROR, CopyRTItem(item, target, 0, 0));
  EXPECT_EQ((std::vector<WORD>{SIG_CDTEXT, SIG_CDPARAGRAPH, SIG_CDTEXT}), stored(other, "Body"));
  EXPECT_TRUE(log.contains("record #2 of type 131 and length 2 is left out of the copy"));
}

// A source whose read stops at damage: an append of it fails with the
// damage named and appends nothing; a copy of it fails and leaves the
// destination as it was, without a blank item where it had none.
TEST_F(ItemCopyTest, ADamagedSourceIsNeitherAppendedNorCopiedInPart) {
  RecordBuilder b;
  // The raw bytes are the head of a text record: 0x85 0xFF is its signature and 0xFF 0x7F a length
  // of 32767, far more than what follows. The tail's place cannot be found from it, so the read
  // stops there.
  b.text("head").bytesAsIs({0x85, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0x0A, 'c', 'u', 't'}).text("lost tail");
  store(b);
  RecordBuilder old;
  old.text("kept");
  ASSERT_EQ(NOERROR, old.appendToNote(other, "Body"));
  target = bind(other, "Body");
  // Taken before both attempts and compared after each, so the append and the copy are shown
  // separately to leave the item alone.
  const auto before = qxtest::ItemValues(other, "Body");
  OmbryRTChunk* c = target->DefineChunk("Everything");
  ASSERT_NE(nullptr, c);
  qxtest::LogCapture log;
  EXPECT_EQ(ERR_CD_STRUCTURE, c->AppendRTItem(item));
  EXPECT_TRUE(log.contains("nothing is appended from it"));
  EXPECT_EQ(before, qxtest::ItemValues(other, "Body"));

  EXPECT_NE(NOERROR, item->CopyBackend(other, "Copy", 1));
  EXPECT_EQ(0, items(other, "Copy"));
  EXPECT_EQ(before, qxtest::ItemValues(other, "Body"));
}

TEST_F(ItemCopyTest, ASourceThatIsNotRichTextLeavesTheDestination) {
  RecordBuilder old;
  old.text("kept");
  ASSERT_EQ(NOERROR, old.appendToNote(other, "Body"));
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Plain", "text", MAXWORD));
  // Bound to a text item: the binding refuses it but names it.
  OmbryRTItem* plain = new OmbryRTItem(session.get());
  plain->CreateBackend(note, "Plain", 0);
  // Clears what the refused binding left, so that the error checked below is the one CopyRTItem
  // sets. The call returns a general status; the precise reason stands on the source item.
  plain->error = 0;
  target = bind(other, "Body");
  EXPECT_EQ(ERR_GENERAL, CopyRTItem(plain, target, 0, 0));
  EXPECT_EQ(ENGERR_NOT_RICHTEXT, plain->error);
  EXPECT_EQ(std::vector<WORD>{SIG_CDTEXT}, stored(other, "Body"));
  // The fixture deletes just target, so this second object is the test's to delete.
  delete plain;
}

// The replaced item names both files and the new records name shared.txt alone, so old.txt has
// lost its last reference.
TEST_F(ItemCopyTest, TheReplacedItemsOwnFilesGoAndSharedOnesStay) {
  attach(note, "shared.txt");
  attach(note, "old.txt");
  store(fileHotspot(RecordBuilder(), "shared.txt"));
  ASSERT_EQ(NOERROR, fileHotspot(fileHotspot(RecordBuilder().text("padding to pass the first value's threshold of "
                                                                  "120 bytes, as the removal reads it ........"),
                                             "shared.txt"),
                                 "old.txt")
                         .appendToNote(note, "Copy"));
  target = bind(note, "Copy");
  EXPECT_EQ(NOERROR, CopyRTItem(item, target, 1, 0));
  EXPECT_EQ(std::vector<std::string>{"shared.txt"}, files(note));
}

TEST_F(ItemCopyTest, ToAnotherNoteTheCopiedFileReplacesTheOldOneOfTheSameName) {
  const char* padding = "a body long enough to be looked at by the removal of its attachments, past its first "
                        "hundred and twenty bytes ......";
  attach(note, "a.txt", "NEW");
  store(fileHotspot(RecordBuilder().text(padding), "a.txt"));
  attach(other, "a.txt", "OLD");
  attach(other, "only-old.txt", "GONE");
  // The old body spells the name "A.TXT" although the file is a.txt, so its removal must ignore
  // case. only-old.txt goes because the new records do not name it.
  ASSERT_EQ(NOERROR, fileHotspot(fileHotspot(RecordBuilder().text(padding), "A.TXT"), "only-old.txt")
                         .appendToNote(other, "Body"));
  target = bind(other, "Body");
  // Each copy replaces what the one before brought, whatever the names.
  for (int copy = 1; copy <= 3; ++copy) {
    SCOPED_TRACE(copy);
    ASSERT_EQ(NOERROR, CopyRTItem(item, target, 0, 0));
    EXPECT_EQ("a.txt=NEW", filesWithContent(other));
  }
}

TEST_F(ItemCopyTest, ABackendCopyAndItsWayBackKeepTheSharedFiles) {
  attach(note, "keep.txt");
  RecordBuilder b = fileHotspot(RecordBuilder().text("a body long enough to be looked at by the removal of its "
                                                     "attachments, past its first hundred and twenty bytes ......"),
                                "keep.txt");
  store(b);
  EXPECT_EQ(NOERROR, item->CopyBackend(note, "Backup", 1));
  // The way back replaces Body, which names keep.txt itself. The records coming from Backup name
  // it too, so the removal has to spare it; otherwise both items would point at a missing file.
  EXPECT_EQ(NOERROR, item->CopyFromBackend(note, "Backup", 0));
  EXPECT_EQ(std::vector<std::string>{"keep.txt"}, files(note));
  EXPECT_EQ(stored(note, "Backup"), stored(note, "Body"));
}

}  // namespace

}  // namespace records_item_copy_test
