/*
 * Tests of items: value layout behind BLOCKIDs, text conversion of every
 * value type, text lists, replacing and deleting by name, copying and
 * scanning.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/nsf_fixture.h"
#include "platform/standin/osmem.h"
#include "platform/standin/timedate.h"

namespace platform_nsf_item_test {

using qxtest::NsfTest;
using qxtest::valueBytes;

namespace {

// Builds item values byte by byte and checks what the item functions make of them. ItemTest adds
// one open note to the fixture's database; append puts raw values into it and text converts them
// back, with a guard byte behind the buffer. The value helpers leave out the leading type word,
// which the item functions put in front, so a length read back is two bytes more than the length
// appended. No test here saves its note, so the results come from open notes alone.
std::string le16(WORD v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string f64(double d) {
  std::string b(8, '\0');
  qxp::putF64(b.data(), 0, d);
  return b;
}
std::string td(const TIMEDATE& t) {
  std::string b(8, '\0');
  qxp::putU32(b.data(), 0, t.Innards[0]);
  qxp::putU32(b.data(), 4, t.Innards[1]);
  return b;
}
std::string cdText(const std::string& text) {
  // The record length counts the 8-byte head and the text but not the padding. For "odd" it is 11,
  // and one zero byte then brings the record to 12 bytes, so that the next record starts at an
  // even offset.
  std::string r = le16(0xFF85) + le16(static_cast<WORD>(8 + text.size())) + std::string(4, '\0') + text;
  if (r.size() & 1) r += '\0';
  return r;
}
std::string cdParagraph() { return le16(0x0281); }

class ItemTest : public NsfTest {
 protected:
  void SetUp() override {
    // The database has to come first, since the note is created in db_.
    NsfTest::SetUp();
    ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note_));
  }
  void TearDown() override {
    // The note is closed while its database is still open, the reverse of the setup order.
    NSFNoteClose(note_);
    NsfTest::TearDown();
  }
  void append(const char* name, WORD type, const std::string& value) {
    ASSERT_EQ(NOERROR, NSFItemAppend(note_, 0, name, static_cast<WORD>(strlen(name)), type, value.data(),
                                     static_cast<DWORD>(value.size())));
  }
  std::string text(const char* name, char sep = ';', WORD room = 1024) {
    // Filled with '#' and not with zeros, so the length check below depends on a terminator the
    // conversion wrote itself.
    std::vector<char> buf(room + 1, '#');
    WORD n = NSFItemConvertToText(note_, name, buf.data(), room, sep);
    EXPECT_EQ(n, strlen(buf.data()));
    EXPECT_EQ('#', buf[room]);  // nothing written past the room
    return std::string(buf.data(), n);
  }
  NOTEHANDLE note_ = NULLHANDLE;
};

TEST_F(ItemTest, ValueBlockIdLocksToTypeWordThenValue) {
  append("Num", TYPE_NUMBER, f64(2.5));
  BLOCKID value;
  WORD type;
  DWORD len;
  // The item was appended as Num and is looked up as NUM: case does not matter in item names. The
  // length of 10 is the type word (2) plus the double (8).
  ASSERT_EQ(NOERROR, NSFItemInfo(note_, "NUM", 3, nullptr, &type, &value, &len));
  EXPECT_EQ(TYPE_NUMBER, type);
  EXPECT_EQ(10u, len);
  EXPECT_EQ(le16(TYPE_NUMBER) + f64(2.5), valueBytes(value, len));
  // Changing the bytes through the lock changes the item.
  BYTE* p = static_cast<BYTE*>(OSLockObject(value.pool)) + value.block;
  // Offset 2 skips the type word.
  qxp::putF64(p, 2, 7.0);
  OSUnlockObject(value.pool);
  NUMBER n = 0;
  EXPECT_TRUE(NSFItemGetNumber(note_, "Num", &n));
  EXPECT_EQ(7.0, n);
}

struct TextCase {
  const char* name;
  WORD type;
  std::string value;
  std::string expected;
};

TEST_F(ItemTest, ConvertToTextCoversEveryValueType) {
  const TextCase cases[] = {
      {"text", TYPE_TEXT, "plain", "plain"},
      {"list", TYPE_TEXT_LIST, le16(3) + le16(1) + le16(0) + le16(2) + "a" + "bc", "a;;bc"},
      {"number", TYPE_NUMBER, f64(0.5), "0.5"},
      {"range", TYPE_NUMBER_RANGE, le16(2) + le16(1) + f64(3) + f64(4) + f64(1) + f64(2), "3;4;1 - 2"},
      {"rich", TYPE_COMPOSITE, cdParagraph() + cdText("Hello") + cdParagraph() + cdText("odd"), "Hello\nodd"},
      {"damagedList", TYPE_TEXT_LIST, le16(2) + le16(1) + le16(500) + "a", "a"},
      {"damagedRich", TYPE_COMPOSITE, cdText("ok") + le16(0xFF85) + le16(900), "ok"},
      {"shortNumber", TYPE_NUMBER, "abc", ""},
      {"formula", TYPE_FORMULA, "@Now", ""},
  };
  for (const auto& c : cases) append(c.name, c.type, c.value);
  for (const auto& c : cases) EXPECT_EQ(c.expected, text(c.name)) << c.name;
  EXPECT_EQ("a,,bc", text("list", ','));
  // The room includes the terminator: 4 bytes hold "pla" and a zero.
  EXPECT_EQ("pla", text("text", ';', 4));
  EXPECT_EQ("", text("absent"));
}

TEST_F(ItemTest, TimesConvertLikeTheTimeFormatter) {
  TIMEDATE t;
  OSCurrentTIMEDATE(&t);
  ASSERT_EQ(NOERROR, NSFItemSetTime(note_, "When", &t));
  char expected[81];
  WORD len;
  ASSERT_EQ(NOERROR, ConvertTIMEDATEToText(nullptr, nullptr, &t, expected, sizeof expected, &len));
  EXPECT_EQ(std::string(expected, len), text("When"));
  // One single time and no pairs, so the range reads the same as the plain time above.
  append("Span", TYPE_TIME_RANGE, le16(1) + le16(0) + td(t));
  EXPECT_EQ(std::string(expected, len), text("Span"));
  TIMEDATE back;
  EXPECT_TRUE(NSFItemGetTime(note_, "Span", &back));
  EXPECT_EQ(0, memcmp(&t, &back, sizeof t));
}

TEST_F(ItemTest, SetTextReplacesEveryItemOfTheNameInPlace) {
  append("First", TYPE_TEXT, "1");
  append("Dup", TYPE_TEXT, "a");
  append("Middle", TYPE_TEXT, "m");
  append("dup", TYPE_NUMBER, f64(1));
  // DUP matches both Dup and dup, whatever their type. The new text keeps the place and the
  // spelling of the first match, and the second match disappears, so the walk below finds three
  // names.
  ASSERT_EQ(NOERROR, NSFItemSetTextSummary(note_, "DUP", "new", MAXWORD, FALSE));
  std::vector<std::string> order;
  BLOCKID item;
  STATUS st = NSFItemInfo(note_, nullptr, 0, &item, nullptr, nullptr, nullptr);
  while (st == NOERROR) {
    char name[32];
    WORD flags;
    NSFItemQuery(note_, item, name, sizeof name, nullptr, &flags, nullptr, nullptr, nullptr);
    order.push_back(name);
    if (std::string(name) == "Dup") {
      // FALSE in the call above asks for an item without the summary flag.
      EXPECT_EQ(0, flags & ITEM_SUMMARY);
    }
    st = NSFItemInfoNext(note_, item, nullptr, 0, &item, nullptr, nullptr, nullptr);
  }
  EXPECT_EQ((std::vector<std::string>{"First", "Dup", "Middle"}), order);
  char buf[16];
  EXPECT_EQ(3, NSFItemGetText(note_, "Dup", buf, sizeof buf));
  EXPECT_STREQ("new", buf);
}

TEST_F(ItemTest, DeleteRemovesEveryItemOfTheNameAndReports546WhenNone) {
  append("$FILE", TYPE_TEXT, "1");
  append("Keep", TYPE_TEXT, "k");
  append("$file", TYPE_TEXT, "2");
  append("Last", TYPE_TEXT, "l");
  BLOCKID last;
  // Taken before the deletion, to check at the end that removing earlier items does not make this
  // id point elsewhere.
  ASSERT_EQ(NOERROR, NSFItemInfo(note_, "Last", 4, &last, nullptr, nullptr, nullptr));
  EXPECT_EQ(NOERROR, NSFItemDelete(note_, "$File", 5));
  EXPECT_FALSE(NSFItemIsPresent(note_, "$FILE", 5));
  EXPECT_TRUE(NSFItemIsPresent(note_, "Keep", 4));
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, NSFItemDelete(note_, "$FILE", 5));
  // The others keep their order, and their ids still name them.
  std::vector<std::string> order;
  BLOCKID item;
  for (STATUS st = NSFItemInfo(note_, nullptr, 0, &item, nullptr, nullptr, nullptr); st == NOERROR;
       st = NSFItemInfoNext(note_, item, nullptr, 0, &item, nullptr, nullptr, nullptr)) {
    char name[32];
    NSFItemQuery(note_, item, name, sizeof name, nullptr, nullptr, nullptr, nullptr, nullptr);
    order.push_back(name);
  }
  EXPECT_EQ((std::vector<std::string>{"Keep", "Last"}), order);
  char name[8] = {};
  NSFItemQuery(note_, last, name, sizeof name, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_STREQ("Last", name);
  char text[8] = {};
  EXPECT_EQ(1, NSFItemGetText(note_, "Last", text, sizeof text));
  EXPECT_STREQ("l", text);
}

TEST_F(ItemTest, StaleItemBlockIdsAndBadNamesGiveStatus) {
  append("A", TYPE_TEXT, "a");
  BLOCKID item, value;
  ASSERT_EQ(NOERROR, NSFItemInfo(note_, "A", 1, &item, nullptr, &value, nullptr));
  ASSERT_EQ(NOERROR, NSFItemDeleteByBLOCKID(note_, item));
  // Using the id a second time must fail with a status and not reach some other item.
  EXPECT_EQ(ERR_BAD_ARGUMENT, NSFItemDeleteByBLOCKID(note_, item));
  EXPECT_EQ(ERR_BAD_ARGUMENT, NSFItemInfoNext(note_, item, nullptr, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(nullptr, OSLockObject(value.pool));  // the value went with the item
  // Name and length start with other values, so the checks below prove that a query with a stale
  // id clears its outputs.
  char name[8] = "x";
  WORD nameLen = 9;
  NSFItemQuery(note_, item, name, sizeof name, &nameLen, nullptr, nullptr, nullptr, nullptr);
  EXPECT_STREQ("", name);
  EXPECT_EQ(0, nameLen);

  EXPECT_EQ(ERR_BAD_ARGUMENT, NSFItemAppend(note_, 0, "", 0, TYPE_TEXT, "x", 1));
  std::string longName(ITEM_NAME_MAX + 1, 'n');
  EXPECT_EQ(ERR_BAD_ARGUMENT, NSFItemAppend(note_, 0, longName.c_str(), static_cast<WORD>(longName.size()),
                                            TYPE_TEXT, "x", 1));
  EXPECT_EQ(ERR_BAD_ARGUMENT, NSFItemAppend(note_, 0, "N", 1, TYPE_TEXT, nullptr, 5));
  // The literal is far shorter than the stated length, so the size must be refused before any byte
  // is copied.
  EXPECT_EQ(ERR_TOO_BIG, NSFItemAppend(note_, 0, "N", 1, TYPE_TEXT, "x", ITEM_VALUE_MAX));
}

TEST_F(ItemTest, NamesHoldingANulAreRefused) {
  // Read as a C string, "Sub\0ject" would be "Sub": one item under two names.
  const std::string names[] = {std::string("Sub\0ject", 8), std::string("\0", 1), std::string("Subject\0", 8)};
  for (const std::string& name : names) {
    const char* n = name.data();
    WORD len = static_cast<WORD>(name.size());
    EXPECT_EQ(ERR_BAD_ARGUMENT, NSFItemAppend(note_, 0, n, len, TYPE_TEXT, "x", 1)) << name.size();
    EXPECT_EQ(ERR_BAD_ARGUMENT, NSFNoteAttachFile(note_, n, len, "/dev/null", "x", 0)) << name.size();
    EXPECT_FALSE(NSFItemIsPresent(note_, n, len));
  }
  // The note has no item at all, so the refused calls left nothing behind.
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, NSFItemInfo(note_, nullptr, 0, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(ItemTest, TextListsGrowWithoutDuplicatesAndStopWhenFull) {
  // The plain text becomes the first list entry when Body is appended. The repeat with FALSE adds
  // nothing, while the one with TRUE adds a duplicate: Subject, Body, Body.
  ASSERT_EQ(NOERROR, NSFItemSetText(note_, "$Fields", "Subject", MAXWORD));
  ASSERT_EQ(NOERROR, NSFItemAppendTextList(note_, "$Fields", "Body", 4, FALSE));
  ASSERT_EQ(NOERROR, NSFItemAppendTextList(note_, "$Fields", "Body", 4, FALSE));
  ASSERT_EQ(NOERROR, NSFItemAppendTextList(note_, "$Fields", "Body", 4, TRUE));
  EXPECT_EQ(3, NSFItemGetTextListEntries(note_, "$Fields"));
  char buf[8];
  EXPECT_EQ(4, NSFItemGetTextListEntry(note_, "$Fields", 1, buf, sizeof buf));
  EXPECT_STREQ("Body", buf);
  // Entries count from 0, so index 3 is past the end of three entries and gives length 0.
  EXPECT_EQ(0, NSFItemGetTextListEntry(note_, "$Fields", 3, buf, sizeof buf));
  // Read as text, a list gives its first entry. Seven characters and the terminator fill the 8
  // bytes exactly.
  EXPECT_EQ(7, NSFItemGetText(note_, "$Fields", buf, sizeof buf));
  EXPECT_STREQ("Subject", buf);

  std::string big(30000, 'b');
  ASSERT_EQ(NOERROR, NSFItemAppendTextList(note_, "Big", big.c_str(), 30000, TRUE));
  ASSERT_EQ(NOERROR, NSFItemAppendTextList(note_, "Big", big.c_str(), 30000, TRUE));
  // Two entries hold 60000 bytes of text and a third would make 90000. The refused append leaves
  // the first two in place.
  EXPECT_EQ(ERR_LIST_FULL, NSFItemAppendTextList(note_, "Big", big.c_str(), 30000, TRUE));
  EXPECT_EQ(2, NSFItemGetTextListEntries(note_, "Big"));

  NUMBER n = 1;
  ASSERT_EQ(NOERROR, NSFItemSetNumber(note_, "N", &n));
  // Only text can turn into a list; a number item is refused.
  EXPECT_EQ(ERR_BAD_ARGUMENT, NSFItemAppendTextList(note_, "N", "x", 1, TRUE));
}

TEST_F(ItemTest, CopyAndAppendByBlockIdTakeTheirOwnBytes) {
  NOTEHANDLE other;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &other));
  append("Src", TYPE_TEXT, "source");
  BLOCKID item;
  ASSERT_EQ(NOERROR, NSFItemInfo(note_, "Src", 3, &item, nullptr, nullptr, nullptr));
  ASSERT_EQ(NOERROR, NSFItemCopy(other, item));
  // The source goes before the copy is read, so a copy sharing its bytes would show here.
  NSFItemDelete(note_, "Src", 3);
  char buf[16];
  EXPECT_EQ(6, NSFItemGetText(other, "Src", buf, sizeof buf));
  EXPECT_EQ(ERR_BAD_ARGUMENT, NSFItemCopy(other, item));  // the source item is gone

  DHANDLE block;
  ASSERT_EQ(NOERROR, OSMemAlloc(0, 10, &block));
  BYTE* p = static_cast<BYTE*>(OSLockObject(block));
  // The value starts at offset 4 of a 10-byte block: the type word at 4, the text at 6 to 9. A
  // length of 6 therefore ends exactly at the block's end, and 7 is one byte too many.
  qxp::putU16(p, 4, TYPE_TEXT);
  memcpy(p + 6, "blk!", 4);
  OSUnlockObject(block);
  BLOCKID fromBlock{block, 4};
  ASSERT_EQ(NOERROR, NSFItemAppendByBLOCKID(other, 0, "Blk", 3, fromBlock, 6, nullptr));
  EXPECT_EQ(ERR_BAD_HANDLE, NSFItemAppendByBLOCKID(other, 0, "Blk", 3, fromBlock, 7, nullptr));  // past the block
  // The append by BLOCKID left the block with the caller, so it can be used again here. TRUE gives
  // it away, and the test must not free it afterwards.
  ASSERT_EQ(NOERROR, NSFItemAppendObject(other, 0, "Obj", 3, fromBlock, 6, TRUE));
  EXPECT_EQ(nullptr, OSLockObject(block));  // taken over and freed
  EXPECT_EQ(4, NSFItemGetText(other, "Obj", buf, sizeof buf));
  EXPECT_STREQ("blk!", buf);
  NSFNoteClose(other);
}

TEST_F(ItemTest, ScanVisitsEveryItemAndStopsOnStatus) {
  append("One", TYPE_TEXT, "1");
  append("Two", TYPE_TEXT, "22");
  append("Three", TYPE_TEXT, "333");
  std::vector<std::string> seen;
  // The lambda captures nothing and gets the list through param. The value begins with its type
  // word, so the text starts at offset 2 and is valueLen - 2 bytes long.
  auto proc = [](WORD, WORD, char* name, WORD nameLen, void* value, DWORD valueLen, void* param) -> STATUS {
    auto* out = static_cast<std::vector<std::string>*>(param);
    out->push_back(std::string(name, nameLen) + "=" + std::string(static_cast<char*>(value) + 2, valueLen - 2));
    // A status other than NOERROR ends the scan and becomes its result, so Three is not visited.
    return out->size() == 2 ? 20032 : NOERROR;
  };
  EXPECT_EQ(20032, NSFItemScan(note_, proc, &seen));
  EXPECT_EQ((std::vector<std::string>{"One=1", "Two=22"}), seen);
}

}  // namespace

}  // namespace platform_nsf_item_test
