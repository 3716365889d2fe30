/*
 * Tests of the item scanners: all text and file data, the size-and-checksum
 * text, forbidden content, the image list, file-resource export and copying
 * items between notes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/rtitem/scanners.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osmem.h"
#include "support/fixture_files.h"
#include "support/test_env.h"

namespace rtitem_scanners_test {

namespace {

using qxcdkit::HostImage;
using qxcdkit::RecordBuilder;

// Fixture: an open note that is not saved and an item bound to it with borrowed handles. Tests
// append records or raw values under a name, then run a scanner on the note or on the item and
// compare the text, list, file or status it gives. Nothing is written to the note between the
// tests, since each begins with a new database and a new note.
class ScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path is the same for all tests of the fixture, so the database of the one before has to
    // go first.
    NSFDbDelete("rtitem/scanners.nsf");
    ASSERT_EQ(NOERROR, qxp::createDatabase("rtitem/scanners.nsf", "Scanners", &db));
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
    session = std::make_unique<LSXLsiSession>();
    // The item borrows the note (the test closes it); the tests store the
    // Body themselves, so the blank one the binding makes goes again.
    item = new OmbryRTItem(session.get());
    ASSERT_EQ(NOERROR, item->CreateBackend(note, "Body", 0));
    NSFItemDelete(note, "Body", 4);
  }
  void TearDown() override {
    // The item borrows the note, so it goes before the note is closed, and the note before its
    // database.
    delete item;
    session.reset();
    NSFNoteClose(note);
    NSFDbClose(db);
  }

  // Appends and never replaces: a second call with the same name gives the note a second item of
  // that name.
  void put(const RecordBuilder& b, const char* name = "Body") { ASSERT_EQ(NOERROR, b.appendToNote(note, name)); }
  void putValue(const char* name, WORD type, const std::vector<BYTE>& value) {
    // The type is passed apart from the value, so value starts behind the type word. Stored sizes
    // and positions count these two bytes as well.
    ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, name, (WORD)strlen(name), type, value.data(), (DWORD)value.size()));
  }

  /* RetrieveAllText into a fresh buffer. */
  std::string allText(int paragraphs, int whitespace, int comments, STATUS* retStatus = nullptr) {
    // No buffer and capacity 0, so RetrieveAllText has to allocate one.
    char* buffer = nullptr;
    DWORD length = 0;
    STATUS st = RetrieveAllText(note, "Body", &buffer, &length, paragraphs, 0, whitespace, comments);
    if (retStatus) *retStatus = st;
    // Keeps a missing buffer apart from an empty text, which is a valid result.
    std::string text = buffer ? buffer : "<null>";
    // The buffer comes from new[] and belongs to the caller.
    delete[] buffer;
    return text;
  }

  /* A file resource: its header, then the data in segments of at most
   * pieceSize bytes. announced < 0: the data size. */
  static RecordBuilder fileRecords(const std::string& data, size_t pieceSize = 10240, long announced = -1) {
    RecordBuilder b;
    std::string ext = "txt";
    HostImage header(SIG_CDFILEHEADER, CDFILEHEADER_SIZE);
    // The segment count is rounded up: 20 bytes in pieces of 7 give (20 + 6) / 7 = 3 segments, of
    // 7, 7 and 6 bytes. The announced size may differ from the real one, for the tests of wrong
    // headers.
    header.u16(CDFILEHEADER_EXTLENGTH, (WORD)ext.size())
        .u32(CDFILEHEADER_DATASIZE, (DWORD)(announced >= 0 ? announced : (long)data.size()))
        .u32(CDFILEHEADER_SEGCOUNT, (DWORD)((data.size() + pieceSize - 1) / pieceSize))
        .append(ext);
    b.record(header);
    for (size_t at = 0; at < data.size(); at += pieceSize) {
      std::string piece = data.substr(at, pieceSize);
      HostImage segment(SIG_CDFILESEGMENT, CDFILESEGMENT_SIZE);
      // A segment gives both its real size and its size padded to even: a piece of 7 bytes has 7
      // and 8. A reader has to copy by the first.
      segment.u16(CDFILESEGMENT_DATASIZE, (WORD)piece.size())
          .u16(CDFILESEGMENT_SEGSIZE, (WORD)(piece.size() + (piece.size() & 1)))
          .append(piece);
      // The length is given because "\0" taken as a C string would be empty and append nothing.
      if (piece.size() & 1) segment.append("\0", 1);
      b.record(segment);
    }
    return b;
  }

  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  std::unique_ptr<LSXLsiSession> session;
  OmbryRTItem* item = nullptr;
};

/* ---- size and checksum ---- */

TEST_F(ScannerTest, CrcShowsTheLastDigitsOfEachGroup) {
  // 70000 bytes stored: the type word (sum 1) and 11 at position 130.
  std::vector<BYTE> value(70000 - 2, 0);
  // Index 128 here is position 130 in the stored value, behind the type word.
  value[128] = 11;
  putValue("Body", TYPE_COMPOSITE, value);
  char text[32];
  // Four digits of the size, then three of each sum: 70000 gives "0000", 12 gives "012" and 22
  // gives "022". Higher digits are cut off without notice.
  ASSERT_EQ(NOERROR, CalculateCRC(note, "Body", text, 4, 3));
  EXPECT_STREQ("0000012022", text);  // 70000, 12, (130 mod 128) x 11
  ASSERT_EQ(NOERROR, CalculateCRC(note, "Body", text, 0, 3));
  EXPECT_STREQ("012022", text);
  ASSERT_EQ(NOERROR, CalculateCRC(note, "Body", text, 6, 0));
  EXPECT_STREQ("070000", text);
  strcpy(text, "junk");
  // With no digits asked for, the text is still set, to an empty one.
  ASSERT_EQ(NOERROR, CalculateCRC(note, "Body", text, 0, 0));
  EXPECT_STREQ("", text);
}

TEST_F(ScannerTest, CrcRunsOverEveryItemRestartingPositions) {
  putValue("Body", TYPE_COMPOSITE, {5});     // 01 00 05: sum 6, weighted 10
  putValue("Body", TYPE_COMPOSITE, {3, 4});  // 01 00 03 04: sum 8, weighted 18
  char text[16];
  // The three totals run over both items: size 3 + 4 = 7, sum 6 + 8 = 14, weighted sum 10 + 18 =
  // 28. Had positions gone on from the first item, the weighted sum would be higher.
  ASSERT_EQ(NOERROR, CalculateCRC(note, "Body", text, 2, 2));
  EXPECT_STREQ("071428", text);
}

TEST_F(ScannerTest, CrcOfAMissingItemKeepsItsZeros) {
  char text[16];
  // Two digits of the size and one of each sum make the four zeros. The text is filled in even
  // though the call reports the missing item.
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, CalculateCRC(note, "Body", text, 2, 1));
  EXPECT_STREQ("0000", text);
}

/* ---- all text ---- */

TEST_F(ScannerTest, WhitespaceSwitchTurnsControlsIntoBlanksAndTrims) {
  put(RecordBuilder().text("a\tb\r\n"));
  // The tab becomes a blank and stays, since it stands between letters. The line end becomes
  // blanks at the end of the text, and these are trimmed.
  EXPECT_EQ("a b", allText(0, 1, 0));
  EXPECT_EQ("a\tb\r\n", allText(0, 0, 0));
}

TEST_F(ScannerTest, ParagraphSwitchPutsABlankPerParagraph) {
  put(RecordBuilder().paragraph().text("one").paragraph().text("two"));
  // The blank goes before each paragraph's text, the first included. It stays at the front because
  // the whitespace switch is off.
  EXPECT_EQ(" one two", allText(1, 0, 0));
  EXPECT_EQ("onetwo", allText(0, 0, 0));
}

struct CommentCase {
  const char* label;
  const char* text;
  const char* expected;
};

// Runs one text through the item and the scanner, so the removal is tested on text collected from
// records.
class CommentTest : public ScannerTest, public ::testing::WithParamInterface<CommentCase> {};

TEST_P(CommentTest, RemovesClosedComments) {
  put(RecordBuilder().text(GetParam().text));
  // Only the comment switch is on, so the trailing blanks that go in one of the cases are trimmed
  // by the comment removal itself.
  EXPECT_EQ(GetParam().expected, allText(0, 0, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Comments, CommentTest,
    ::testing::Values(CommentCase{"BetweenLetters", "a/*x*/b", "ab"},
                      CommentCase{"SecondOfTwoAdjacentStays", "a/*x*//*y*/b", "a/*y*/b"},
                      CommentCase{"UnclosedStays", "a /* b", "a /* b"},
                      CommentCase{"SlashStarSlashIsWhole", "a/*/b", "ab"},
                      CommentCase{"TrailingBlanksGo", "ab /*c*/  ", "ab"},
                      CommentCase{"OnlyAComment", "/*c*/", ""},
                      CommentCase{"TooShortToOpen", "a/*", "a/*"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ScannerTest, AllTextRunsOverEveryItemOfTheName) {
  put(RecordBuilder().text("first "));
  put(RecordBuilder().text("second"));
  // The texts of the items are joined in order with nothing between them.
  EXPECT_EQ("first second", allText(0, 0, 0));
}

TEST_F(ScannerTest, AMissingItemLeavesBufferAndLengthAlone) {
  // Not a valid address: reading, freeing or replacing the buffer would crash or change the
  // pointer. It must come back as it was, with the length.
  char* buffer = reinterpret_cast<char*>(0x1);
  DWORD length = 77;
  EXPECT_EQ(NOERROR, RetrieveAllText(note, "Body", &buffer, &length, 1, 0, 1, 1));
  EXPECT_EQ(reinterpret_cast<char*>(0x1), buffer);
  EXPECT_EQ(77u, length);
  // Body is missing here as well, yet the result is an error and not NOERROR, so the null pointers
  // are checked before the item is looked up.
  EXPECT_EQ(ERR_MEMORY, RetrieveAllText(note, "Body", nullptr, &length, 0, 0, 0, 0));
  EXPECT_EQ(ERR_MEMORY, RetrieveAllText(note, "Body", &buffer, nullptr, 0, 0, 0, 0));
}

TEST_F(ScannerTest, ALargeEnoughBufferIsReusedAndASmallOneReplaced) {
  put(RecordBuilder().text("hello"));
  char* big = new char[64];
  char* buffer = big;
  // On the way in this is the buffer's capacity for text, one less than its 64 bytes to leave room
  // for the terminator. On return it is the length of the text.
  DWORD length = 63;
  ASSERT_EQ(NOERROR, RetrieveAllText(note, "Body", &buffer, &length, 0, 0, 0, 0));
  EXPECT_EQ(big, buffer);
  EXPECT_EQ(5u, length);
  EXPECT_STREQ("hello", buffer);

  // Five characters do not fit in 2, so the call replaces the buffer and frees the old one. A
  // caller must go on with the returned pointer only, which is why big is not deleted here.
  length = 2;  // now the capacity is too small
  ASSERT_EQ(NOERROR, RetrieveAllText(note, "Body", &buffer, &length, 0, 0, 0, 0));
  EXPECT_STREQ("hello", buffer);
  EXPECT_EQ(5u, length);
  delete[] buffer;
}

TEST_F(ScannerTest, AllTextOfAnItemThatIsNotRichTextFails) {
  // The name exists but holds plain text. That is an error, while a missing item is not.
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Body", "plain", MAXWORD));
  STATUS st = NOERROR;
  allText(0, 0, 0, &st);
  EXPECT_EQ(ERR_GENERAL, st);
}

TEST_F(ScannerTest, ARecordRunningPastItsItemEndsTheWalk) {
  RecordBuilder b;
  b.text("kept");
  // A CDTEXT header that claims 200 bytes where 10 follow.
  b.bytesAsIs({0x85, 0xFF, 200, 0, 1, 0, 0, 10, 'x', 'y'});
  put(b);
  // Not NOERROR at the start, so the last check proves that the call set it.
  STATUS st = 1;
  // The damaged record is not read in part: the walk stops before it, and the text found so far is
  // returned as a success.
  EXPECT_EQ("kept", allText(0, 0, 0, &st));
  EXPECT_EQ(NOERROR, st);
}

TEST_F(ScannerTest, FileDataModeCollectsTheSegmentsTheHeaderAnnounces) {
  std::string data = "0123456789abcdefghij";
  // Pieces of 7, 7 and 6 bytes, the first two with a padding byte. The padding must not turn up
  // between them in the result.
  put(fileRecords(data, 7), "$FileData");
  char* buffer = nullptr;
  DWORD length = 0;
  ASSERT_EQ(NOERROR, RetrieveAllText(note, "$FileData", &buffer, &length, 0, 1, 0, 0));
  EXPECT_EQ(data.size(), length);
  EXPECT_EQ(data, std::string(buffer));
  delete[] buffer;

  // Data beyond the announced size is not copied.
  ASSERT_EQ(NOERROR, NSFItemDelete(note, "$FileData", 9));
  // Announces 5 bytes where 20 are stored, so the copy has to stop inside the first segment of 7.
  put(fileRecords(data, 7, 5), "$FileData");
  buffer = nullptr;
  ASSERT_EQ(NOERROR, RetrieveAllText(note, "$FileData", &buffer, &length, 0, 1, 0, 0));
  EXPECT_EQ(5u, length);
  EXPECT_STREQ("01234", buffer);
  delete[] buffer;
}

TEST_F(ScannerTest, AnOverstatedFileSizeIsBoundedByTheStoredBytes) {
  put(fileRecords("abc", 10240, 0x7FFFFFFF), "$FileData");
  char* buffer = nullptr;
  DWORD length = 0;
  ASSERT_EQ(NOERROR, RetrieveAllText(note, "$FileData", &buffer, &length, 0, 1, 0, 0));
  // A loose ceiling on what this item stores. Going by the announced size would ask for about 2 GB
  // to hold 3 bytes.
  EXPECT_LT(length, 200u);
  EXPECT_STREQ("abc", buffer);
  delete[] buffer;
}

/* ---- forbidden content ---- */

struct ForbiddenCase {
  const char* label;
  // Decides in the test which kind of record is built. Signatures not named there give a hotspot.
  WORD signature;
  // The hotspot type, or for a table the viewer type. OLE and layout records do not use it.
  WORD type;
  DWORD flags;
  const char* selector;
  int found;
  const char* name;
};

// Builds one record per case behind a text record, so the scan has to pass over an innocent one
// first.
class ForbiddenTest : public ScannerTest, public ::testing::WithParamInterface<ForbiddenCase> {};

TEST_P(ForbiddenTest, ReportsTheSelectedKinds) {
  const ForbiddenCase& c = GetParam();
  RecordBuilder b;
  b.text("x");
  if (c.signature == SIG_CDOLEBEGIN) {
    // Zeros are enough, as they are for the layout record: both kinds are known by their signature
    // alone.
    b.raw(SIG_CDOLEBEGIN, std::vector<BYTE>(16, 0));
  } else if (c.signature == SIG_CDPRETABLEBEGIN) {
    b.record(HostImage(SIG_CDPRETABLEBEGIN, CDPRETABLEBEGIN_SIZE).u8(CDPRETABLEBEGIN_VIEWERTYPE, (BYTE)c.type));
  } else if (c.signature == SIG_CDLAYOUT) {
    b.raw(SIG_CDLAYOUT, std::vector<BYTE>(26, 0));
  } else {
    b.hotspotBegin(c.signature, c.type, c.flags).text("y").hotspotEnd();
  }
  put(b);
  // Empty at the start, so the cases that find nothing also prove that the name is left alone.
  char name[QX_FORBIDDEN_NAME_SIZE] = "";
  EXPECT_EQ(c.found, IncludesForbiddenContent(item, c.selector, name));
  EXPECT_STREQ(c.name, name);
}

// The characters of the selector each choose kinds: "17" finds a popup by its second digit. The
// plus counts only in first place, so "6+" does not report a button. The flag 0x00040000 turns a
// hotspot of type 1 from a popup, digit 7, into computed text, digit 8.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ForbiddenTest,
    ::testing::Values(
        ForbiddenCase{"PlusButton", SIG_CDHOTSPOTBEGIN, 3, 0, "+", 1, "Button"},
        ForbiddenCase{"PlusNotSection", SIG_CDHOTSPOTBEGIN, 12, 0, "+", 0, ""},
        ForbiddenCase{"SixSection", SIG_CDV4HOTSPOTBEGIN, 12, 0, "6", 1, "Section"},
        ForbiddenCase{"SixSection7", SIG_CDV5HOTSPOTBEGIN, 7, 0, "6", 1, "Section"},
        ForbiddenCase{"SixSection13", SIG_CDHOTSPOTBEGIN, 13, 0, "6", 1, "Section"},
        ForbiddenCase{"SixNotButton", SIG_CDHOTSPOTBEGIN, 3, 0, "6", 0, ""},
        ForbiddenCase{"ThreeAction", SIG_CDV4HOTSPOTBEGIN, 2, 0, "3", 1, "Action Hotspot"},
        ForbiddenCase{"SevenPopup", SIG_CDHOTSPOTBEGIN, 1, 0, "7", 1, "Popup"},
        ForbiddenCase{"SevenPopup22", SIG_CDHOTSPOTBEGIN, 22, 0, "17", 1, "Popup"},
        ForbiddenCase{"SevenNotComputed", SIG_CDHOTSPOTBEGIN, 1, 0x00040000, "7", 0, ""},
        ForbiddenCase{"EightComputed", SIG_CDHOTSPOTBEGIN, 1, 0x00040010, "8", 1, "Computed Text"},
        ForbiddenCase{"PlusOle", SIG_CDOLEBEGIN, 0, 0, "+", 1, "OLE object"},
        ForbiddenCase{"FourOle", SIG_CDOLEBEGIN, 0, 0, "4", 1, "OLE object"},
        ForbiddenCase{"TwoTabbedTable", SIG_CDPRETABLEBEGIN, 1, 0, "2", 1, "Tabbed or Animated table"},
        ForbiddenCase{"TwoPlainTable", SIG_CDPRETABLEBEGIN, 0, 0, "2", 0, ""},
        ForbiddenCase{"NineLayout", SIG_CDLAYOUT, 0, 0, "9", 1, "Layout region"},
        ForbiddenCase{"PlusInLaterPlace", SIG_CDHOTSPOTBEGIN, 3, 0, "6+", 0, ""},
        ForbiddenCase{"StarAll", SIG_CDHOTSPOTBEGIN, 13, 0, "*", 1, "Section"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ScannerTest, StarReportsTheFirstKindInRecordOrder) {
  put(RecordBuilder().hotspotBegin(SIG_CDHOTSPOTBEGIN, 12, 0).hotspotEnd().hotspotBegin(SIG_CDHOTSPOTBEGIN, 3, 0)
          .hotspotEnd());
  char name[QX_FORBIDDEN_NAME_SIZE];
  // The section comes first in the records, so it is reported even though a button follows. The
  // scan stops at its first find.
  EXPECT_EQ(1, IncludesForbiddenContent(item, "*", name));
  EXPECT_STREQ("Section", name);
  // The name may be left out when only the answer matters. The section is passed over, and the
  // later hotspot is found.
  EXPECT_EQ(1, IncludesForbiddenContent(item, "3", nullptr));
}

TEST_F(ScannerTest, ForbiddenContentOfARealPageBody) {
  std::vector<BYTE> records = qxtest::readFixture("cd/Main.page.Body.cd");
  // The fixture file holds bare records without a type word, which is what putValue expects.
  putValue("Body", TYPE_COMPOSITE, records);
  char name[QX_FORBIDDEN_NAME_SIZE];
  EXPECT_EQ(1, IncludesForbiddenContent(item, "+", name));
  EXPECT_STREQ("Button", name);
  EXPECT_EQ(0, IncludesForbiddenContent(item, "6789", name));
}

TEST_F(ScannerTest, ForbiddenContentRefusesBadArguments) {
  // A button is present, so the errors below come from the arguments and not from an empty scan.
  put(RecordBuilder().hotspotBegin(SIG_CDHOTSPOTBEGIN, 3, 0).hotspotEnd());
  EXPECT_EQ(ERR_GENERAL, IncludesForbiddenContent(item, "", nullptr));
  EXPECT_EQ(ERR_GENERAL, IncludesForbiddenContent(item, nullptr, nullptr));
  EXPECT_EQ(ERR_GENERAL, IncludesForbiddenContent(nullptr, "+", nullptr));
  ASSERT_EQ(NOERROR, NSFItemDelete(note, "Body", 4));
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Body", "plain", MAXWORD));
  // An item of another type answers 0, as if nothing were found, and only the error word tells the
  // difference. Bad arguments give ERR_GENERAL, which is not 0, so a caller should compare with 1.
  EXPECT_EQ(0, IncludesForbiddenContent(item, "*", nullptr));
  EXPECT_EQ(ENGERR_NOT_RICHTEXT, item->error);
}

/* ---- image list ---- */

/* A named-element resource of class 19 (shared image). */
RecordBuilder& sharedImage(RecordBuilder& b, const std::string& name, DWORD flags = 0, WORD cls = 19,
                           WORD type = CDRESOURCE_TYPE_NAMEDELEMENT) {
  HostImage r(SIG_CDRESOURCE, CDRESOURCE_SIZE);
  r.u32(CDRESOURCE_FLAGS, flags).u16(CDRESOURCE_TYPE, type).u16(CDRESOURCE_CLASS, cls);
  // The hint lengths 2 and 1 belong to "sv" and "f", which are appended before the name.
  r.u16(CDRESOURCE_LENGTH1, (WORD)name.size()).u16(CDRESOURCE_SERVERHINT, 2).u16(CDRESOURCE_FILEHINT, 1);
  // The name starts 2 + 1 + 8 = 11 bytes behind the fixed part. The filler is not zero, so a
  // reader that skips too little gets a visibly wrong name.
  r.append("sv").append("f").append(std::string(8, '\x07')).append(name);
  return b.record(r);
}

std::vector<std::string> names(const _Image_Offset_Info* list, std::vector<WORD>* documents = nullptr) {
  std::vector<std::string> out;
  // Reads the list without taking it over: the caller still has to free it.
  for (; list != nullptr; list = list->next) {
    out.push_back(list->name);
    if (documents) documents->push_back(list->document);
  }
  return out;
}

TEST_F(ScannerTest, ImageListTakesEachSharedImageOncePerDocument) {
  RecordBuilder b;
  sharedImage(b, "logo.gif");
  // Differs from the first name only in case, so it counts as the same image.
  sharedImage(b, "LOGO.GIF");
  // Only the part before the bar is taken as the name.
  sharedImage(b, "banner.png|alias");
  sharedImage(b, "other.gif", 0, 18);                         // not a shared image
  sharedImage(b, "url.gif", 0, 19, CDRESOURCE_TYPE_URL);      // not a named element
  put(b);
  _Image_Offset_Info* list = nullptr;
  ASSERT_EQ(NOERROR, ListRTImages(item, &list, 1));
  // The same list and document again: nothing is added. With document 2 both names are added once
  // more, because an image counts once per document.
  ASSERT_EQ(NOERROR, ListRTImages(item, &list, 1));
  ASSERT_EQ(NOERROR, ListRTImages(item, &list, 2));
  std::vector<WORD> documents;
  EXPECT_EQ((std::vector<std::string>{"logo.gif", "banner.png", "logo.gif", "banner.png"}), names(list, &documents));
  EXPECT_EQ((std::vector<WORD>{1, 1, 2, 2}), documents);
  EXPECT_EQ(1u, list->in_use);
  EXPECT_EQ(0u, list->owns_buffer);
  FreeRTImageList(list);
}

TEST_F(ScannerTest, ImageNamesFromFormulas) {
  // The formula reads this field from the note, so "Theme" gives "blue" and the image name becomes
  // "blue.gif".
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Theme", "blue", MAXWORD));
  RecordBuilder b;
  sharedImage(b, "Theme + \".gif\"", CDRESOURCE_FLAG_FORMULA);
  // A result that is a number is turned into text, here "3".
  sharedImage(b, "1 + 2", CDRESOURCE_FLAG_FORMULA);
  sharedImage(b, "1/0", CDRESOURCE_FLAG_FORMULA);  // evaluation fails: the text stands
  put(b);
  _Image_Offset_Info* list = nullptr;
  ASSERT_EQ(NOERROR, ListRTImages(item, &list, 0));
  EXPECT_EQ((std::vector<std::string>{"blue.gif", "3", "1/0"}), names(list));
  FreeRTImageList(list);
}

TEST_F(ScannerTest, AFormulaThatDoesNotCompileGivesAnEmptyNameAndItsStatus) {
  RecordBuilder b;
  sharedImage(b, "@NoSuchFunction(1)", CDRESOURCE_FLAG_FORMULA);
  sharedImage(b, "after.gif");
  put(b);
  _Image_Offset_Info* list = nullptr;
  // The failure ends the walk, so "after.gif" is not listed. The entry for the bad formula is
  // already in the list, with an empty name, and has to be freed in spite of the error.
  EXPECT_NE(NOERROR, ListRTImages(item, &list, 0));
  EXPECT_EQ((std::vector<std::string>{""}), names(list));
  FreeRTImageList(list);
  EXPECT_EQ(ERR_GENERAL, ListRTImages(nullptr, &list, 0));
}

TEST_F(ScannerTest, ADamagedResourceIsSkipped) {
  HostImage r(SIG_CDRESOURCE, CDRESOURCE_SIZE);
  // Claims a name of 5000 bytes where only a few follow. Just this record is passed over, and the
  // image behind it is still listed.
  r.u16(CDRESOURCE_TYPE, CDRESOURCE_TYPE_NAMEDELEMENT).u16(CDRESOURCE_CLASS, 19).u16(CDRESOURCE_LENGTH1, 5000);
  r.append(std::string(8, '\0')).append("short");
  RecordBuilder b;
  b.record(r);
  sharedImage(b, "fine.gif");
  put(b);
  _Image_Offset_Info* list = nullptr;
  ASSERT_EQ(NOERROR, ListRTImages(item, &list, 0));
  EXPECT_EQ((std::vector<std::string>{"fine.gif"}), names(list));
  FreeRTImageList(list);
}

/* ---- file resources ---- */

TEST_F(ScannerTest, ExportFileResourceWritesTheSegmentsInOrder) {
  // In pieces of 10240 this makes three segments, of 10240, 10240 and 4520 bytes. The marks at
  // both ends show a lost or misplaced segment.
  std::string data(25000, 'q');
  data[0] = 'A';
  data[24999] = 'Z';
  put(fileRecords(data), "$FileData");
  std::string path = qxtest::dataDir() + "/export.bin";
  ASSERT_EQ(NOERROR, ExportFileResource(note, path.c_str()));
  std::ifstream in(path, std::ios::binary);
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(data, written);
}

TEST_F(ScannerTest, ExportWithoutFileDataLeavesAnEmptyFile) {
  std::string path = qxtest::dataDir() + "/empty.bin";
  ASSERT_EQ(NOERROR, ExportFileResource(note, path.c_str()));
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // The stream is opened at its end, so the position is the size. It would be -1 if the file did
  // not exist, so 0 also proves that it was created.
  EXPECT_EQ(0, (int)in.tellg());
  EXPECT_EQ(ERR_GENERAL, ExportFileResource(note, ""));
  EXPECT_EQ(ERR_GENERAL, ExportFileResource(note, nullptr));
  // The export creates the file but not the directories above it.
  EXPECT_EQ(ERR_GENERAL, ExportFileResource(note, (qxtest::dataDir() + "/no/such/dir/x.bin").c_str()));
}

/* ---- copying items ---- */

TEST_F(ScannerTest, CopyItemToNoteReplacesTheTargetItems) {
  put(RecordBuilder().text("one"));
  put(RecordBuilder().text("two"));
  NOTEHANDLE target = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &target));
  // An item of another type under the target name. It has to go, or its text would show up beside
  // the copied ones.
  ASSERT_EQ(NOERROR, NSFItemSetText(target, "Copy", "old", MAXWORD));
  ASSERT_EQ(NOERROR, CopyItemToNote(note, target, "Body", "Copy"));
  char text[64];
  NSFItemConvertToText(target, "Copy", text, sizeof text, ';');
  // Both source items arrive, in their order, under the new name.
  EXPECT_STREQ("onetwo", text);
  WORD flags = 0, type = 0;
  BLOCKID first{};
  ASSERT_EQ(NOERROR, NSFItemInfo(target, "Copy", 4, &first, &type, nullptr, nullptr));
  // The flags are not part of what NSFItemInfo returns, so they take a query of their own.
  NSFItemQuery(target, first, text, sizeof text, nullptr, &flags, nullptr, nullptr, nullptr);
  EXPECT_EQ(TYPE_COMPOSITE, type);
  EXPECT_TRUE(flags & ITEM_SIGN);

  // Nothing to copy: the target keeps what it has.
  EXPECT_EQ(NOERROR, CopyItemToNote(note, target, "Missing", "Copy"));
  // The target's items are removed only once there is something to copy.
  EXPECT_TRUE(NSFItemIsPresent(target, "Copy", 4));
  NSFNoteClose(target);
}

TEST_F(ScannerTest, CopyingItemsOntoThemselvesKeepsThem) {
  put(RecordBuilder().text("one"));
  // A null target name means the source's own. Source and target are then the same items, and
  // clearing the target first would destroy what is to be copied.
  EXPECT_EQ(NOERROR, CopyItemToNote(note, note, "Body", nullptr));
  char text[16];
  NSFItemConvertToText(note, "Body", text, sizeof text, ';');
  EXPECT_STREQ("one", text);
}

}  // namespace

}  // namespace rtitem_scanners_test
