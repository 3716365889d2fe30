/*
 * Removal of a target (code 2366 and the chunk's Remove), the attachments
 * that removed rich text takes along, and the codes once marked as not
 * built.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/records/body_shape.h"
#include "engine/records/walk_fixture.h"
#include "engine/records/walk_internal.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/composite.h"
#include "platform/standin/nsfobject.h"
#include "support/test_env.h"

namespace records_removal_test {

namespace {

using qxcdkit::HostImage;
using qxcdkit::Pab;
using qxcdkit::RecordBuilder;
using qxrecords::WalkFixture;

// Tests run against the fixture's note in a common order: attach files, build and store a body,
// look up a chunk by its definition and remove it, then compare shape() and attachments() with
// what should be left. The helpers assert on platform statuses, so a setup step that fails shows
// up in the helper itself.
class RemovalTest : public WalkFixture {
 protected:
  void TearDown() override {
    // Cancels a platform failure that a test armed but did not use up, for example after an early
    // ASSERT, so that it cannot hit OLE calls made later.
    qxp::failNextOLECalls(0);
    WalkFixture::TearDown();
  }

  /* Attaches a small file under the stored name. */
  void attach(const std::string& name) {
    // The counter gives each source file its own path (source-1, source-2 and so on), so the
    // stored name never decides which file on disk is read.
    const std::string path = tempDir + "/source-" + std::to_string(++files);
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // content is on disk before the attach call reads it.
    std::ofstream(path) << "content of " << name;
    ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, ITEM_NAME_ATTACHMENT, 5, path.c_str(), name.c_str(), 0));
  }

  /* The stored names of the note's attachments, in order. */
  std::vector<std::string> attachments() const {
    std::vector<std::string> out;
    BLOCKID item{};
    STATUS st = NSFItemInfo(note, ITEM_NAME_ATTACHMENT, 5, &item, nullptr, nullptr, nullptr);
    // The current item is handed in as the previous one and overwritten with the next. Any status
    // other than NOERROR ends the loop, so a note without attachments gives an empty list.
    for (; st == NOERROR; st = NSFItemInfoNext(note, item, ITEM_NAME_ATTACHMENT, 5, &item, nullptr, nullptr, nullptr)) {
      // Starts empty on each pass, so an item whose name is not filled in shows as "" and not as
      // the name before it.
      char name[MAXPATH] = "";
      qxp::attachmentInfo(note, item, nullptr, name, sizeof name);
      out.push_back(name);
    }
    return out;
  }

  /* An attachment item whose object cannot be detached (its object id is
   * 0), under the stored name. */
  void stuckAttachment(const std::string& name) {
    // The header is all zeros except the name length at offset 6; the name follows it directly,
    // without a closing NUL. For "stuck.tmp" the length written is 9.
    std::vector<BYTE> value(ODS_FILEOBJECT_SIZE, 0);
    qxp::putU16(value.data(), 6, (WORD)name.size());
    value.insert(value.end(), name.begin(), name.end());
    ASSERT_EQ(NOERROR, NSFItemAppend(note, ITEM_SIGN | ITEM_SEAL | ITEM_SUMMARY, ITEM_NAME_ATTACHMENT, 5, TYPE_OBJECT,
                                     value.data(), (DWORD)value.size()));
  }

  /* A file hotspot (type 4) around a text run: its data is the attachment
   * name, a NUL and the file name shown. */
  static void fileHotspot(RecordBuilder& b, const std::string& name, WORD type = 4) {
    // For "a.txt" the data is "a.txt", a NUL and "shown-a.txt", 17 bytes in all. The two names
    // differ on purpose: a removal that took the shown name would find no such attachment.
    std::string data = name;
    data.push_back('\0');
    data += "shown-" + name;
    b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, type, 0, data).text(name).hotspotEnd();
  }

  /* The stored body, one token per record. */
  std::string shape() {
    // The loaded records are dropped first, so the tokens come from the body as it was stored and
    // not from records still held in memory.
    releaseLoaded();
    bodycontext_info* context = load();
    return context != nullptr ? qxrecords::shapeOf(context) : "(none)";
  }

  // Static because the hook that counts is a plain function without a fixture object. The value
  // outlives a test, so a test must set it to 0 before it counts.
  static int walks;
  static WORD countWalks() {
    ++walks;
    return 0;
  }

  int files = 0;
};

int RemovalTest::walks = 0;

// The target is the second of two runs in one paragraph, so the definition in front of it lies
// outside the target and must survive.
TEST_F(RemovalTest, ATextRunGoesAndTheParagraphAfterItKeepsItsDefinition) {
  RecordBuilder b;
  Pab pab;
  pab.id = 2;
  b.paragraph().pabDefinition(pab).pabReference(2).text("Text 1").text("Text 2").paragraph().pabReference(2).text(
      "after");
  store(b);
  OmbryRTChunk* c = chunk("Text 2");
  walks = 0;
  // Set just for the one Remove and cleared straight after, so that the load inside shape() and
  // later tests do not run the counter.
  ControlBreak = countWalks;
  EXPECT_EQ(NOERROR, c->Remove());
  ControlBreak = nullptr;
  // Without attachments in the note no probe goes first.
  EXPECT_EQ(1, walks);
  // Where 'Text 2' stood there is now a second R2: the removal closes the paragraph with a
  // reference to the definition in force. D2 still comes before both later references.
  EXPECT_EQ("P D2 R2 'Text 1' R2 P R2 'after'", shape());
}

// Paragraph 2 holds the sole definition of id 2, yet the paragraph after it refers to that id.
// Dropping the definition with its target would leave that reference pointing at nothing.
TEST_F(RemovalTest, ADefinitionRemovedWithItsTargetIsWrittenAgainBeforeALaterReference) {
  RecordBuilder b;
  Pab first, second;
  first.id = 1;
  second.id = 2;
  second.leftMargin = 2880;
  b.paragraph().pabDefinition(first).pabReference(1).text("keep").paragraph().pabDefinition(second).pabReference(2).text(
      "gone");
  b.paragraph().pabReference(2).text("after");
  store(b);
  EXPECT_EQ(NOERROR, chunk("Paragraph 2")->Remove());
  const std::string body = shape();
  EXPECT_EQ(std::string::npos, body.find("gone"));
  // The second paragraph's definition comes back before the reference of
  // the paragraph after the target.
  EXPECT_NE(std::string::npos, body.find("D2 R2 'after'")) << body;
}

TEST_F(RemovalTest, InsideATableTheContainerStaysAndEachCellIsEmptied) {
  RecordBuilder b;
  Pab cell;
  cell.id = 5;
  b.paragraph().text("before").tableBegin();
  for (BYTE column = 0; column < 2; ++column) {
    // Columns 0 and 1 get definitions 5 and 6, so each cell has one of its own. Neither is the R1
    // expected below, which comes from the removal.
    cell.id = (WORD)(5 + column);
    b.tableCell(0, column).pabDefinition(cell).pabReference(cell.id).text("cell");
  }
  b.tableEnd().paragraph().text("after");
  store(b);
  EXPECT_EQ(NOERROR, chunk("Inside Table 1")->Remove());
  const std::string body = shape();
  EXPECT_EQ(std::string::npos, body.find("'cell'")) << body;
  // The cells stay, empty; the stop closes the last paragraph before the
  // table's end.
  EXPECT_NE(std::string::npos, body.find("TB C C P R1 TE")) << body;
  EXPECT_NE(std::string::npos, body.find("'after'")) << body;
}

// Calls the per-record step of the removal directly, with the writer's state set by hand: inside a
// table at level 0, in column 3, with the cell just started. The stored body only serves to obtain
// a chunk and a process.
TEST_F(RemovalTest, ACellsFirstDefinitionIsKeptInTheWritersStoreWhenDropped) {
  RecordBuilder b;
  b.text("x");
  store(b);
  OmbryRTChunk* c = chunk("Inside Table 1");
  chunkprocess_info process{};
  ASSERT_EQ(NOERROR, InitChunkProcess(&process, session.get(), item, QX_OP_REMOVE));
  process.chunk = c;
  process.first_level = c->internal->definition;
  process.output.in_table[0] = 1;
  process.output.column[0] = 3;
  process.output.cell_started[0] = 1;
  HostImage definition(SIG_CDPABDEFINITION, CDPABDEFINITION_PIECE1_END);
  definition.u16(CD_WORD_LENGTH, CDPABDEFINITION_PIECE1_END).u16(CDPABDEFINITION_PABID, 9);
  std::vector<BYTE> bytes = definition.bytes();
  DWORD toCopy = (DWORD)bytes.size();
  // The length goes in by value and comes back through the pointer: 0 means the record is dropped,
  // an unchanged length means it is written as it is.
  EXPECT_EQ(NOERROR, RemoveTargetRecord(reinterpret_cast<char*>(bytes.data()), SIG_CDPABDEFINITION, toCopy, &process,
                                        &toCopy));
  EXPECT_EQ(0u, toCopy);
  // The dropped definition is found under level 0, column 3, the position set above, and the cell
  // no longer counts as just started.
  EXPECT_EQ(9, qxp::getU16(process.output.column_slots[0][3], CDPABDEFINITION_PABID));
  EXPECT_EQ(0u, process.output.cell_started[0]);
  // The table's own records stay.
  HostImage cellRecord(SIG_CDTABLECELL, CDTABLECELL_SIZE);
  std::vector<BYTE> cellBytes = cellRecord.bytes();
  // Must be set again, since the call before left it at 0.
  toCopy = (DWORD)cellBytes.size();
  EXPECT_EQ(NOERROR,
            RemoveTargetRecord(reinterpret_cast<char*>(cellBytes.data()), SIG_CDTABLECELL, toCopy, &process, &toCopy));
  EXPECT_EQ(cellBytes.size(), toCopy);
  // The set-aside definitions belong to the session, not to the process, so they are cleared here
  // before the fixture is torn down.
  ClearSetAsidePABDefinitions(session.get());
}

TEST_F(RemovalTest, WithTheSetAsideListFullARemovedDefinitionIsWrittenNotLost) {
  RecordBuilder b;
  b.text("x");
  store(b);
  OmbryRTChunk* c = chunk("Text 1");
  chunkprocess_info process{};
  ASSERT_EQ(NOERROR, InitChunkProcess(&process, session.get(), item, QX_OP_REMOVE));
  process.chunk = c;
  process.first_level = c->internal->definition;
  HostImage definition(SIG_CDPABDEFINITION, CDPABDEFINITION_PIECE1_END);
  definition.u16(CD_WORD_LENGTH, CDPABDEFINITION_PIECE1_END).u16(CDPABDEFINITION_PABID, 9);
  std::vector<BYTE> bytes = definition.bytes();
  // The same definition is set aside again and again. Equal ids are not merged, so the list really
  // reaches its limit.
  for (int i = 0; i < QX_SAVED_RECORDS_MAX; ++i)
    ASSERT_EQ(NOERROR, SetAsidePABDefinition(session.get(), reinterpret_cast<char*>(bytes.data()), bytes.size(), 1));
  DWORD toCopy = (DWORD)bytes.size();
  EXPECT_EQ(NOERROR, RemoveTargetRecord(reinterpret_cast<char*>(bytes.data()), SIG_CDPABDEFINITION, toCopy, &process,
                                        &toCopy));
  // With no room to keep it for later, the definition stays in the output at full length, and the
  // session's message tells why.
  EXPECT_EQ(bytes.size(), toCopy);
  EXPECT_STREQ("TARVO: Unable to save additional deleted PAB definitions.", session->message1);
  ClearSetAsidePABDefinitions(session.get());
}

// The body names a.txt, b.txt and a.txt again. Chunk names are counted afresh after each removal,
// so "File 1" means a different hotspot each time: first a.txt, then b.txt, then the last a.txt.
TEST_F(RemovalTest, RemovingAFileHotspotDetachesOnlyWhatNothingOutsideStillNames) {
  attach("a.txt");
  attach("b.txt");
  attach("c.txt");
  RecordBuilder b;
  b.paragraph().text("start");
  fileHotspot(b, "a.txt");
  fileHotspot(b, "b.txt");
  fileHotspot(b, "a.txt");
  // A link whose URL reads like a file name names no attachment.
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 11, 0, std::string("c.txt\0", 6)).text("link").hotspotEnd();
  store(b);

  // The first a.txt hotspot goes, but the third still names the file, so all three attachments
  // stay.
  EXPECT_EQ(NOERROR, chunk("File 1")->Remove());
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt", "c.txt"}), attachments());
  EXPECT_EQ(NOERROR, chunk("File 1")->Remove());  // the former second one
  EXPECT_EQ((std::vector<std::string>{"a.txt", "c.txt"}), attachments());
  // The hotspots left are a.txt and the link, so number 2 is the link. Its data starts with
  // "c.txt", but its type is 11 and not 4, so c.txt stays attached.
  EXPECT_EQ(NOERROR, chunk("Hotspot 2")->Remove());
  EXPECT_EQ((std::vector<std::string>{"a.txt", "c.txt"}), attachments());
  // The last file hotspot of a.txt takes it along.
  EXPECT_EQ(NOERROR, chunk("File 1")->Remove());
  EXPECT_EQ(std::vector<std::string>{"c.txt"}, attachments());
}

TEST_F(RemovalTest, AnOlePlaceholderInTheTargetDeletesItsObject) {
  const std::string path = tempDir + "/ole.bin";
  std::ofstream(path) << "object";
  ASSERT_EQ(NOERROR, NSFNoteAttachOLE2Object(note, path.c_str(), "EXT4711", nullptr, "Body", nullptr, 0, 0));
  attach("keep.txt");
  RecordBuilder b;
  b.paragraph().text("x");
  HostImage ole(SIG_CDOLEBEGIN, CDOLEBEGIN_SIZE);
  // The length must match the appended name: 7 for "EXT4711". This name ties the placeholder to
  // the object attached above.
  ole.u16(CDOLEBEGIN_ATTACHNAMELENGTH, 7).append("EXT4711");
  b.record(ole).record(HostImage(SIG_CDOLEEND, 8)).text("y");
  store(b);
  // A failing platform call is reported and the note keeps the object.
  qxp::failNextOLECalls(1);
  EXPECT_EQ(ERR_GENERAL, chunk("OleObject 1")->Remove());
  EXPECT_TRUE(NSFItemIsPresent(note, ITEM_NAME_OLEOBJINFO, 11));
  EXPECT_EQ(NOERROR, chunk("OleObject 1")->Remove());
  EXPECT_FALSE(NSFItemIsPresent(note, ITEM_NAME_OLEOBJINFO, 11));
  EXPECT_EQ(std::vector<std::string>{"keep.txt"}, attachments());
}

// Here no file is attached beside the object, so a removal that looked for plain files alone
// before doing its work would leave the object behind.
TEST_F(RemovalTest, ANoteWithOleObjectsButNoFilesStillLosesTheRemovedObject) {
  const std::string path = tempDir + "/ole.bin";
  std::ofstream(path) << "object";
  ASSERT_EQ(NOERROR, NSFNoteAttachOLE2Object(note, path.c_str(), "EXT5", nullptr, "Body", nullptr, 0, 0));
  RecordBuilder b;
  b.paragraph().text("x");
  HostImage ole(SIG_CDOLEBEGIN, CDOLEBEGIN_SIZE);
  ole.u16(CDOLEBEGIN_ATTACHNAMELENGTH, 4).append("EXT5");
  b.record(ole).record(HostImage(SIG_CDOLEEND, 8)).text("y");
  store(b);
  EXPECT_EQ(NOERROR, chunk("OleObject 1")->Remove());
  EXPECT_FALSE(NSFItemIsPresent(note, ITEM_NAME_OLEOBJINFO, 11));
}

TEST_F(RemovalTest, ANameLengthPastItsRecordIsReadOnlyWithinTheRecord) {
  const std::string path = tempDir + "/ole.bin";
  std::ofstream(path) << "object";
  ASSERT_EQ(NOERROR, NSFNoteAttachOLE2Object(note, path.c_str(), "EXT1", nullptr, "Body", nullptr, 0, 0));
  attach("f.txt");
  RecordBuilder b;
  b.paragraph().text("x");
  HostImage ole(SIG_CDOLEBEGIN, CDOLEBEGIN_SIZE);
  // The record claims a name of 400 bytes but carries 4. The name has to be cut at the record's
  // end, which gives "EXT1" and still finds the object.
  ole.u16(CDOLEBEGIN_ATTACHNAMELENGTH, 400).append("EXT1");
  b.record(ole).record(HostImage(SIG_CDOLEEND, 8));
  // The data length counts the name alone; the shown name is not read.
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 4, 0, std::string("f.txt", 5)).text("f").hotspotEnd();
  store(b);
  EXPECT_EQ(NOERROR, chunk("Everything")->Remove());
  EXPECT_FALSE(NSFItemIsPresent(note, ITEM_NAME_OLEOBJINFO, 11));
  EXPECT_TRUE(attachments().empty());
}

// With ".tmp", the names a.tmp, B.TMP and c.tmp go, so case does not count. The name ".tmp" stays
// because it is no longer than the suffix, and a.tmp.txt because it ends differently. An empty or
// null suffix matches nothing.
TEST_F(RemovalTest, RemoveAttachmentByLastPartDetachesLongerNamesEndingInTheSuffix) {
  for (const char* name : {"a.tmp", ".tmp", "B.TMP", "a.tmp.txt", "c.tmp"}) attach(name);
  EXPECT_EQ(ERR_NOT_FOUND, RemoveAttachmentByLastPart(note, ""));
  EXPECT_EQ(ERR_NOT_FOUND, RemoveAttachmentByLastPart(note, nullptr));
  EXPECT_EQ(5u, attachments().size());
  // The last attachment matches: the walk starts over and ends.
  EXPECT_EQ(NOERROR, RemoveAttachmentByLastPart(note, ".tmp"));
  EXPECT_EQ((std::vector<std::string>{".tmp", "a.tmp.txt"}), attachments());
}

// The stuck items lie between and after the good ones. The walk must go on past the first to reach
// b.tmp, must end although last.tmp remains, and still returns the failure.
TEST_F(RemovalTest, AnAttachmentThatWillNotDetachIsReportedAndNotTriedAgain) {
  attach("a.tmp");
  stuckAttachment("stuck.tmp");
  attach("b.tmp");
  stuckAttachment("last.tmp");
  EXPECT_EQ(ERR_BAD_ARGUMENT, RemoveAttachmentByLastPart(note, ".TMP"));
  EXPECT_EQ((std::vector<std::string>{"stuck.tmp", "last.tmp"}), attachments());
}

// The first body is a lone hotspot, too small to be searched, so its file stays and the status is
// still NOERROR. The second adds ten runs of 24 characters to the same hotspot, and then the file
// goes.
TEST_F(RemovalTest, RemoveAttachmentsFromItemLeavesASmallFirstValueAlone) {
  attach("f.txt");
  RecordBuilder small;
  small.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 4, 0, "f.txt").hotspotEnd();
  store(small);
  EXPECT_EQ(NOERROR, RemoveAttachmentsFromItem(item));
  EXPECT_EQ(std::vector<std::string>{"f.txt"}, attachments());

  RecordBuilder large = small;
  for (int i = 0; i < 10; ++i) large.text("padding to pass the size");
  // The small value is deleted first; otherwise it would still be the first value of Body and its
  // size would decide again.
  NSFItemDelete(note, "Body", 4);
  store(large);
  EXPECT_EQ(NOERROR, RemoveAttachmentsFromItem(item));
  EXPECT_TRUE(attachments().empty());
}

// Body gets three values: padded rich text, plain text, then rich text with the hotspot. The walk
// fails at the second, so it never reaches the hotspot and f.txt stays. The padding keeps the
// first value from ending the work early by its size.
TEST_F(RemovalTest, ALaterValueThatIsNotRichTextStopsTheRemoval) {
  attach("f.txt");
  RecordBuilder b;
  for (int i = 0; i < 10; ++i) b.text("padding to pass the size");
  store(b);
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_TEXT, "text", 4));
  RecordBuilder later;
  later.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 4, 0, "f.txt").hotspotEnd();
  store(later);
  EXPECT_EQ(ERR_GENERAL, RemoveAttachmentsFromItem(item));
  EXPECT_EQ(std::vector<std::string>{"f.txt"}, attachments());
}

/* ---- codes once marked as not built ---- */

TEST_F(RemovalTest, TheGraphicCodesOnceMarkedNowWalkWithoutALogLine) {
  RecordBuilder b;
  b.paragraph().text("one").urlLink("http://x", "link");
  store(b);
  const std::string before = storedBody();
  OmbryRTChunk* c = chunk("Everything");
  // Each code is tried both through AnswerNotBuilt and as a real operation, and the stored body
  // must come out unchanged from both.
  for (WORD code : {QX_OP_GRAPHIC_NAME, QX_OP_GRAPHIC_STORAGE, QX_OP_IMAGE_TO_ZIP, QX_OP_GRAPHIC_HEIGHT}) {
    SCOPED_TRACE(code);
    // Made anew for each code, so a line logged for one code cannot count against the next.
    qxtest::LogCapture log;
    EXPECT_EQ(NOERROR, AnswerNotBuilt(c, code));
    EXPECT_EQ(NOERROR, (WORD)c->AlterRichText(code, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(log.contains("is not supported by this build"));
    EXPECT_EQ(before, storedBody());
  }
}

TEST_F(RemovalTest, TheIndexMarksEveryCodeOfWorkNotBuiltAndNoBuiltOne) {
  // Each code listed must have no entry in the index, which is a null result; among them are 2366,
  // the removal, and 2419, the rendering. A code that gains an entry fails here, and the message
  // names it.
  for (WORD code : {29, 30, 31, 32, 39, 40, 50, 51, 52, 53, 56, 67, 68, 73, 0, 1, 2, 5, 8, 9, 10, 11, 12, 13, 14, 15, 16, 23, 24, 25, 26, 27, 33, 34, 35, 36, 37, 38, 41, 42,
                    43, 44, 47, 48, 49, 54, 55, 61, 62, 63, 64, 65, 66, 69, 70, 71, 72, 76, 77, 78, 79, 80, 81, 82,
                    83, 84, 85, 86, 87, 88, 2304, 2305, 2330, 2351, 2354, 2355, 2356, 2357, 2359, 2361, 2362, 2363,
                    2364, 2366, 2368, 2372, 2373, 2385, 2386, 2387, 2388, 2389, 2390, 2391, 2392, 2393, 2394, 2395,
                    2396, 2397, 2398, 2399, 2404, 2405, 2406, 2407, 2409, 2411, 2413, 2414, 2416, 2417, 2419, 2421,
                    2422, 2423, 2424, 2430, 2436, 2437, 2438, 2442, 2443, 2448, 2601, 2602, 2603, 2615, 2644, 2647,
                    2808, 2809, 2812, 2814, 2815, 2816, 2824, 2826, 2367, 2447, 2807, 2822, 2823, 2825,
                    2827, 2828}) {
    EXPECT_EQ(nullptr, NotBuiltWork(code)) << code;
  }
}

}  // namespace

}  // namespace records_removal_test
