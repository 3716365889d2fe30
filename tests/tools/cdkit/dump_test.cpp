/*
 * Tests of the record dump: one named line per record of every real item,
 * key fields of built records, unknown signatures and damaged streams.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "support/fixture_files.h"

namespace cdkit_dump_test {

namespace {

// Feeds streams of rich text records, read from fixture files or put together with a
// RecordBuilder, to qxcdkit::dumpRecords and checks the text it gives back. The dump writes one
// line per record, so the tests split it into lines and use a line's index as the record's
// position. Built streams cover what real items do not: a signature without a name, a header that
// runs past the end and records cut short. The last test compares the stream form of the dump with
// the string form and then lets its stream fail.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<BYTE> readFixture(const std::string& name) { return qxtest::readFixture("cd/" + name); }

TEST(RecordDump, NamesEveryRecordOfTheRealItems) {
  struct Case {
    const char* file;
    size_t records;
  } cases[] = {{"AboutDocument.Body.cd", 103},
               {"Main.page.Body.cd", 72},
               {"Profile.form.Body.cd", 115},
               {"Profile.form.V5ACTIONS.cd", 5}};
  for (const Case& c : cases) {
    std::vector<BYTE> item = readFixture(c.file);
    ASSERT_FALSE(item.empty()) << c.file;
    std::vector<std::string> out = lines(qxcdkit::dumpRecords(item.data(), item.size()));
    ASSERT_EQ(c.records, out.size()) << c.file;
    for (const std::string& line : out) {
      // An unnamed signature is printed as CD_ and its hex digits, as CD_0058 in the next test.
      EXPECT_EQ(std::string::npos, line.find(" CD_")) << c.file << ": " << line;
      EXPECT_EQ(std::string::npos, line.find("damaged")) << c.file << ": " << line;
    }
  }
}

TEST(RecordDump, ShowsKeyFieldsOfBuiltRecords) {
  qxcdkit::Pab pab;
  pab.id = 7;
  qxcdkit::RecordBuilder b;
  b.paragraph().pabDefinition(pab).pabReference(7).text("Hello", {4, 1, 2, 11});
  // This call makes five records, entries 4 to 8 of expected: the begin marker, the hotspot, its
  // text, the hotspot end and the end marker. The data=14 there is one more than the 13 characters
  // of the address.
  b.begin(SIG_CDV4HOTSPOTBEGIN).urlLink("http://x.org/", "x").end(SIG_CDV4HOTSPOTEND);
  b.tableBegin(720).tableCell(0, 1).tableEnd();
  b.raw(0x0058, {1, 0});  // a signature no table names
  std::vector<std::string> out = lines(qxcdkit::dumpRecords(b.bytes().data(), b.bytes().size()));
  // The loop below indexes out by position in expected, so a wrong number of lines has to end the
  // test here. A new entry in expected needs its record in the builder, at the same place.
  ASSERT_EQ(b.count(), out.size());
  const char* expected[] = {
      "CDPARAGRAPH",        "pab=7 justify=0 left=1440", "CDPABREFERENCE         0083 B     4  pab=7",
      "font=4.1.2.11 text=\"Hello\"", "of=CDV4HOTSPOTBEGIN(0xFFAD)", "type=11 flags=0x00001008 data=14",
      "text=\"x\"",          "CDV4HOTSPOTEND",             "of=CDV4HOTSPOTEND(0x00AE)",
      "left=720 flags=0x0000", "row=0 column=1",          "CDTABLEEND             00A5 B     6",
      "CD_0058                0058 B     4"};
  for (size_t i = 0; i < std::size(expected); ++i)
    EXPECT_NE(std::string::npos, out[i].find(expected[i])) << i << ": " << out[i];
}

TEST(RecordDump, StopsAtADamagedHeader) {
  qxcdkit::RecordBuilder b;
  // Read as a header, these bytes give signature 0xFF85 and length 0x0040, which is 64, while only
  // six bytes are there.
  b.paragraph().bytesAsIs({0x85, 0xFF, 0x40, 0x00, 1, 0});
  std::vector<std::string> out = lines(qxcdkit::dumpRecords(b.bytes().data(), b.bytes().size()));
  ASSERT_EQ(2u, out.size());
  EXPECT_NE(std::string::npos, out[1].find("damaged record header, 6 bytes left"));
}

TEST(RecordDump, SaysWhenARecordIsShorterThanItsFixedPart) {
  qxcdkit::RecordBuilder b;
  b.raw(SIG_CDPABDEFINITION, std::vector<BYTE>(10, 0));
  EXPECT_NE(std::string::npos,
            qxcdkit::dumpRecords(b.bytes().data(), b.bytes().size()).find("(shorter than its fixed part)"));
}

/* Three types real items store two bytes short of the table's fixed part:
 * at exactly that length they are no shorter than they should be. */
TEST(RecordDump, RecordsStoredAsRealItemsStoreThemAreNotCalledShort) {
  const std::vector<BYTE> placeholder = qxtest::readFixture("cd/placeholder.cd");
  const std::string dump = qxcdkit::dumpRecords(placeholder.data(), placeholder.size());
  EXPECT_NE(std::string::npos, dump.find("CDPLACEHOLDER")) << dump;
  EXPECT_EQ(std::string::npos, dump.find("shorter")) << dump;
  const struct {
    WORD signature;
    WORD stored;
  } cases[] = {{SIG_CDPLACEHOLDER, 62}, {0xFFEC, 270}, {SIG_CDMAPELEMENT, 34}};
  for (const auto& c : cases) {
    // Both sides of the limit are tried: for CDPLACEHOLDER, 62 bytes must pass and 60 must be
    // reported. The cast is needed because the subtraction gives an int and the list takes one
    // type.
    for (WORD length : {c.stored, (WORD)(c.stored - 2)}) {
      qxcdkit::RecordBuilder b;
      // The length counts the four bytes of the header, so 62 asks for a body of 58.
      b.raw(c.signature, std::vector<BYTE>(length - 4, 1));
      const bool shortened = qxcdkit::dumpRecords(b.bytes().data(), b.bytes().size()).find("(shorter than its fixed part)") !=
                             std::string::npos;
      EXPECT_EQ(length != c.stored, shortened) << c.signature << " of " << length << " bytes";
    }
  }
}

TEST(RecordDump, StreamsLineByLineAndStopsWhenTheStreamFails) {
  std::vector<BYTE> item = readFixture("AboutDocument.Body.cd");
  ASSERT_FALSE(item.empty());
  std::ostringstream streamed;
  qxcdkit::dumpRecords(item.data(), item.size(), streamed);
  EXPECT_EQ(qxcdkit::dumpRecords(item.data(), item.size()), streamed.str());

  // A stream that takes one line and then fails: the dump does not go on.
  class OneLine : public std::streambuf {
   public:
    size_t calls = 0;
    bool full = false;

   protected:
    std::streamsize xsputn(const char*, std::streamsize n) override {
      ++calls;
      return full ? 0 : n;
    }
    // The class sets up no buffer, so each single character put arrives here. Only a newline that
    // comes this way marks the sink full; xsputn does not look into its text.
    int overflow(int c) override {
      ++calls;
      if (full) return traits_type::eof();
      if (c == '\n') full = true;
      return c;
    }
  } sink;
  std::ostream out(&sink);
  qxcdkit::dumpRecords(item.data(), item.size(), out);
  EXPECT_FALSE(out.good());
  // The bound leaves room for the pieces of the first line and the write that fails, but not for
  // the item's 103 records.
  EXPECT_LT(sink.calls, 10u);
}

}  // namespace

}  // namespace cdkit_dump_test
