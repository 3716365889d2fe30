/*
 * Robustness of every reader of CD records against damaged input: the real
 * items and a few built chains, with deterministic mutations (flipped bytes,
 * length fields set to small, odd, large and past-the-end values, truncation
 * at every offset, spliced streams), fed to the record dump, the per-record
 * conversions of the item, the ODS conversion of the record's type, loading
 * and saving the item as a record chain, the item scanners, the full-text
 * search and the text conversion of the note. Damaged input must give a
 * status or a best-effort result; undamaged input the known result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/rtitem/scanners.h"
#include "engine/session/record_fixture.h"
#include "platform/ftsearch.h"
#include "platform/idtable.h"
#include "platform/standin/ods.h"
#include "support/fixture_files.h"
#include "support/record_frames.h"

namespace rtitem_damaged_records_test {

namespace {

using Bytes = std::vector<BYTE>;
using qxcdkit::HostImage;
using qxcdkit::RecordBuilder;

Bytes readFixture(const char* name) { return qxtest::readFixture(std::string("cd/") + name); }

/* One record of an undamaged stream. */
using Frame = qxtest::RecordFrame;
std::vector<Frame> frames(const Bytes& bytes) { return qxtest::RecordFrames(bytes); }

/* The signature as the engine keeps it, read without trusting the header. */
WORD rawSignature(const BYTE* p, size_t avail) {
  // An empty range gives 0. A first byte of 0xFF takes the two-byte signature, but only when a
  // second byte is held; a lone 0xFF at the end of a cut stream falls through and gives 0x00FF.
  if (avail == 0) return 0;
  if (p[0] == 0xFF && avail >= 2) return qxp::getU16(p, 0);
  return p[0];
}

/* A chain built with the toolkit that touches the structured records. */
Bytes builtChain() {
  RecordBuilder b;
  qxcdkit::Pab pab;
  pab.pieces = 3;
  // The undamaged test looks for "Built" in the text and in the search. The damaged runs pass no
  // word and search for "chain", which this text also holds.
  b.pabDefinition(pab).paragraph().pabReference(1).text("Built chain words");
  b.preTableBegin(1, 2).tableBegin().tableCell(0, 0).text("cell one").tableCell(0, 1).text("cell two").tableEnd();
  b.urlLink("http://example.com/a", "a link");
  b.resourceUrl("http://example.com/r");
  b.resource(2, 0, "server", "file.nsf", {}, "SharedImage");
  b.link2(1, "tail");
  b.image(3, 2, 2, Bytes(300, 0x5A));
  b.field("Subject");
  b.idName("id1", "cls", "style", "title", "other", "name");
  b.target("_blank");
  b.color(1, 2, 3);
  b.hotspotBegin(SIG_CDHOTSPOTBEGIN, 4, 0, "popup text").text("hot").hotspotEnd(SIG_CDHOTSPOTEND);
  b.fontTable({{5, 0, "Arial"}, {6, 1, "Courier New"}});
  b.paragraph().text("end");
  return b.bytes();
}

/* A file resource: its header, then the data in two segments. */
Bytes fileChain() {
  RecordBuilder b;
  const std::string data = "file resource data, 33 bytes long";
  const std::string ext = "txt";
  HostImage header(SIG_CDFILEHEADER, CDFILEHEADER_SIZE);
  // The data size in the header is the total over both segments (33), not that of one segment, and
  // the segment count must match the two pieces written by the loop below.
  header.u16(CDFILEHEADER_EXTLENGTH, (WORD)ext.size())
      .u32(CDFILEHEADER_DATASIZE, (DWORD)data.size())
      .u32(CDFILEHEADER_SEGCOUNT, 2)
      .append(ext);
  b.record(header);
  // The 33 bytes are cut into 20 and 13, so that one segment has an even length and the other an
  // odd one.
  for (const std::string& piece : {data.substr(0, 20), data.substr(20)}) {
    HostImage segment(SIG_CDFILESEGMENT, CDFILESEGMENT_SIZE);
    // The data size is the true length and the segment size is that length rounded up to even: 20
    // gives 20 and 20, 13 gives 13 and 14. The fill byte appended below makes the record hold what
    // the segment size promises.
    segment.u16(CDFILESEGMENT_DATASIZE, (WORD)piece.size())
        .u16(CDFILESEGMENT_SEGSIZE, (WORD)(piece.size() + (piece.size() & 1)))
        .append(piece);
    if (piece.size() & 1) segment.append("\0", 1);
    b.record(segment);
  }
  return b.bytes();
}

// check() is the whole run: checkRecords walks the stream record by record through convertRecord
// and odsRecord, then checkNote stores the stream in the note and runs the readers that work on
// items. The intact flag turns on the comparisons with known results. Without it a run passes if
// the readers return and the few rules that hold for damaged input too are kept, such as
// terminated output and a well-framed saved stream.
class DamagedRecordsTest : public qxrecords::RecordFixture {
 public:
  // Public wrappers with a single parameter, because lengthCases is a free function that takes a
  // pointer to member. The default arguments of check() are not part of its type, so check()
  // itself would not fit there.
  void checkAll(const Bytes& bytes) { check(bytes); }
  void checkRecordsOnly(const Bytes& bytes) { checkRecords(bytes, false); }

 protected:
  void SetUp() override {
    RecordFixture::SetUp();
    item->IsConnected = 1;
  }

  /* The record dump, and every record through the item's conversions and
   * the ODS conversion of its type. */
  void checkRecords(const Bytes& bytes, bool intact) {
    // The dump gets the whole stream at once, whereas the conversions below get one record at a
    // time. For an undamaged stream the dump must not contain the word "damaged".
    std::string dump = qxcdkit::dumpRecords(bytes.data(), bytes.size());
    if (intact) { EXPECT_EQ(std::string::npos, dump.find("damaged")) << dump; }
    size_t at = 0;
    while (at < bytes.size()) {
      const size_t rest = bytes.size() - at;
      WORD signature = 0;
      DWORD length = 0;
      BYTE kind = 0;
      bool framed = qxp::cdReadCanonicalHeader(bytes.data() + at, (DWORD)rest, &signature, &length, &kind);
      // Without a readable header the rest of the stream is handed over as one record and the walk
      // ends after it, since the start of a next record is unknown. The cap of 70000 lies above
      // 65535, so lengths that do not fit a WORD still reach the conversions.
      if (!framed) {
        signature = rawSignature(bytes.data() + at, rest);
        length = (DWORD)std::min<size_t>(rest, 70000);
      }
      if (intact) { EXPECT_TRUE(framed) << at; }
      // The record gets an allocation of its own, so a read past its end leaves the buffer instead
      // of landing unnoticed in the next record. The copy relies on a framed length being no
      // greater than rest.
      Bytes record(bytes.begin() + at, bytes.begin() + at + length);  // exactly what is held
      convertRecord(record, signature, intact);
      odsRecord(record, signature, intact);
      if (!framed) break;
      // Records start at even offsets, so a record of 7 bytes moves on by 8. After an odd last
      // record without a fill byte this passes the end by one, which the loop condition allows
      // for.
      at += length + (length & 1);
    }
  }

  // Converts canonical to host form and back. The DWORD holds the input size before the call and
  // the output size after it. An undamaged record must come back byte for byte; for a damaged one
  // a null result is a valid refusal. A failed ASSERT leaves only this helper, so the walk in
  // checkRecords goes on to the next record.
  void convertRecord(const Bytes& record, WORD signature, bool intact) {
    DWORD n = (DWORD)record.size();
    char* host = item->ConvertFromCanonicalData(reinterpret_cast<const char*>(record.data()), signature, &n);
    if (intact) { ASSERT_NE(nullptr, host) << std::hex << signature; }
    if (host == nullptr) return;
    // The copy keeps the host form independent of what the next conversion does with the returned
    // buffer, which is not freed here.
    Bytes hostCopy(host, host + n);
    DWORD m = (DWORD)hostCopy.size();
    char* back = item->ConvertToCanonicalData(reinterpret_cast<const char*>(hostCopy.data()), signature, &m);
    if (intact) {
      ASSERT_NE(nullptr, back) << std::hex << signature;
      EXPECT_EQ(record, Bytes(back, back + m)) << std::hex << signature;
    }
    /* The host form taken as canonical is damaged input too. */
    DWORD k = (DWORD)hostCopy.size();
    item->ConvertFromCanonicalData(reinterpret_cast<const char*>(hostCopy.data()), signature, &k);
  }

  void odsRecord(const Bytes& record, WORD signature, bool intact) {
    const CdRecordInfo* info = qxp::cdRecordInfo(signature);
    if (info == nullptr || info->odsType == 0) return;
    WORD canonicalSize = ODSLength(info->odsType);
    WORD hostSize = qxp::odsHostSize(info->odsType);
    // ODSReadMemory is given no length for its source, so a record shorter than the fixed
    // canonical size must be skipped here or the call would read past it.
    if (canonicalSize == 0 || hostSize == 0 || record.size() < canonicalSize) return;
    // Only the fixed part of the record is converted; variable data after it is left out.
    Bytes source(record.begin(), record.begin() + canonicalSize);
    Bytes host(hostSize, 0xCC);
    void* p = source.data();
    // The call advances p past what it has read. It must stop exactly at the end of the fixed
    // part, whatever the field values are, because callers find the data that follows through this
    // pointer. The write below is held to the same rule.
    ODSReadMemory(&p, info->odsType, host.data(), 1);
    EXPECT_EQ(source.data() + canonicalSize, p);
    Bytes canonical(canonicalSize, 0xCC);
    void* q = canonical.data();
    ODSWriteMemory(&q, info->odsType, host.data(), 1);
    EXPECT_EQ(canonical.data() + canonicalSize, q);
    (void)intact;
  }

  /* The stream as the note's Body, then the scanners, the text conversion,
   * the full-text search, and a load and save of the chain. */
  void checkNote(const Bytes& bytes, bool intact, const Bytes& original = {}, const std::string& word = {}) {
    // The same note serves every round of a test, so the value of the previous round has to go
    // first, or the append would add a second Body item beside it.
    NSFItemDelete(note, "Body", 4);
    ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, bytes.data(), (DWORD)bytes.size()));

    char* text = nullptr;
    DWORD textLength = 0;
    STATUS st = RetrieveAllText(note, "Body", &text, &textLength, 1, 0, 1, 1);
    if (intact) {
      EXPECT_EQ(NOERROR, st);
      if (!word.empty()) { EXPECT_TRUE(text != nullptr && strstr(text, word.c_str()) != nullptr); }
    }
    // The caller owns the text. The pointer is set to null before each call, so delete[] is
    // harmless when a call fails without setting it.
    delete[] text;
    text = nullptr;
    textLength = 0;
    RetrieveAllText(note, "Body", &text, &textLength, 0, 1, 0, 0);
    delete[] text;

    NSFItemDelete(note, "$FileData", 9);
    ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "$FileData", 9, TYPE_COMPOSITE, bytes.data(), (DWORD)bytes.size()));
    text = nullptr;
    textLength = 0;
    RetrieveAllText(note, "$FileData", &text, &textLength, 0, 1, 0, 0);
    delete[] text;
    // The export runs on whatever stream is given, file resource or not. The undamaged chain of
    // builtChain() has no file header record and is still expected to give NOERROR.
    st = ExportFileResource(note, (tempDir + "/export.bin").c_str());
    if (intact) { EXPECT_EQ(NOERROR, st); }
    // Removed before the note is saved below, so that a search hit can come only from Body and not
    // from the second copy of the stream.
    NSFItemDelete(note, "$FileData", 9);

    // The 4 and the 3 are the same numbers as in the call below, giving 4 + 2 * 3 + 1 = 11 bytes.
    // Changing an argument there means changing the size here.
    char crc[4 + 2 * 3 + 1];
    st = CalculateCRC(note, "Body", crc, 4, 3);
    if (intact) { EXPECT_EQ(NOERROR, st); }

    char name[QX_FORBIDDEN_NAME_SIZE] = {};
    IncludesForbiddenContent(item, "*", name);
    // The return value is not checked, as damaged content may give either answer. What must hold
    // is that the name ends with a NUL inside its buffer.
    EXPECT_LT(strnlen(name, sizeof name), sizeof name);

    _Image_Offset_Info* images = nullptr;
    ListRTImages(item, &images, 1);
    FreeRTImageList(images);

    char converted[4096];
    WORD convertedLength = NSFItemConvertToText(note, "Body", converted, sizeof converted, ';');
    EXPECT_LT(convertedLength, sizeof converted);
    // EXPECT_LT does not stop the function, so the index is clamped to keep this line inside the
    // array even when the length was wrong.
    EXPECT_EQ('\0', converted[std::min<size_t>(convertedLength, sizeof converted - 1)]);  // text may hold NULs
    if (intact && !word.empty()) { EXPECT_TRUE(strstr(converted, word.c_str()) != nullptr) << converted; }

    // The search runs over the database, not over the open note, so the new Body has to be stored
    // first.
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    DHANDLE search = NULLHANDLE;
    ASSERT_EQ(NOERROR, FTOpenSearch(&search));
    DHANDLE results = NULLHANDLE;
    DWORD count = 0;
    // The query is never empty: without a given word it is "chain". The status and the count are
    // compared only for an undamaged stream with a word, where exactly one note must match.
    st = FTSearch(db, &search, 0, word.empty() ? "chain" : word.c_str(), FT_SEARCH_RET_IDTABLE, 0, 0, &count,
                  nullptr, &results);
    if (intact && !word.empty()) {
      EXPECT_EQ(NOERROR, st);
      EXPECT_EQ(1u, count);
    }
    if (results != NULLHANDLE) IDDestroyTable(results);
    FTCloseSearch(search);

    bodycontext_info* context = load();
    ASSERT_NE(nullptr, context);
    // Body is deleted after loading, so what itemValues finds below was written by SaveBodyItems
    // from the loaded context alone.
    NSFItemDelete(note, "Body", 4);
    st = SaveBodyItems(context, item);
    if (intact) { EXPECT_EQ(NOERROR, st); }
    if (st == NOERROR) {
      Bytes joined;
      // The saved chain may be spread over several Body items. Each value begins with its two-byte
      // type word, which is skipped so that the joined bytes are the bare record stream.
      for (const Bytes& v : itemValues("Body")) {
        ASSERT_GE(v.size(), 2u);
        joined.insert(joined.end(), v.begin() + 2, v.end());
      }
      if (intact && !original.empty()) { EXPECT_EQ(original, joined); }
      /* What is saved is always a well-framed stream. */
      size_t framed = 0;
      // After the loop, framed is the end of the last record with its fill byte. Bytes beyond the
      // last readable record would make the joined size larger; an empty stream gives 0 on both
      // sides.
      for (const Frame& f : frames(joined)) framed = f.at + f.length + (f.length & 1);
      EXPECT_EQ(joined.size(), framed);
    }
    releaseLoaded();
  }

  void check(const Bytes& bytes, bool intact = false, const std::string& word = {}) {
    checkRecords(bytes, intact);
    checkNote(bytes, intact, intact ? bytes : Bytes(), word);
  }
};

struct Fixture {
  const char* file;
  const char* word; /* a word of its text, or "" */
};
// An empty word turns off the comparisons of text and search hits for that item; the round trip
// and the status checks still apply.
const Fixture kFixtures[] = {
    {"AboutDocument.Body.cd", ""},
    {"Main.page.Body.cd", "Teams"},
    {"Profile.form.Body.cd", ""},
    {"Profile.form.V5ACTIONS.cd", ""},
};

TEST_F(DamagedRecordsTest, UndamagedItemsGiveTheirKnownResults) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.file);
    Bytes bytes = readFixture(f.file);
    ASSERT_FALSE(bytes.empty());
    check(bytes, true, f.word);
  }
  SCOPED_TRACE("built");
  check(builtChain(), true, "Built");
  check(fileChain(), true);
}

TEST_F(DamagedRecordsTest, FlippedBytesGiveAStatusOrABestEffortResult) {
  // A fixed seed makes each failing round repeatable. The standard fixes the output of mt19937 but
  // not that of the distributions, hence the plain remainders. An added or removed random() call
  // changes the damage in the rounds after it.
  std::mt19937 random(20240611);
  for (const Fixture& f : kFixtures) {
    const Bytes original = readFixture(f.file);
    for (int round = 0; round < 25; ++round) {
      Bytes bytes = original;
      int flips = 1 + (int)(random() % 4);
      for (int i = 0; i < flips; ++i) {
        size_t at = random() % bytes.size();
        // Half of the changes flip a single bit (0x81 with bit 0 gives 0x80), the others put in a
        // random byte, which may happen to equal the old one.
        bytes[at] = (random() & 1) ? (BYTE)(bytes[at] ^ (1u << (random() % 8))) : (BYTE)random();
      }
      SCOPED_TRACE(std::string(f.file) + " round " + std::to_string(round));
      check(bytes);
    }
  }
}

TEST_F(DamagedRecordsTest, FlippedBytesOfBuiltChains) {
  std::mt19937 random(7);
  for (int round = 0; round < 100; ++round) {
    // Rounds 2, 5, 8 and so on take the file resource, 33 of the 100; the others take the
    // structured chain.
    const Bytes original = round % 3 == 2 ? fileChain() : builtChain();
    Bytes bytes = original;
    for (int i = 0; i < 3; ++i) bytes[random() % bytes.size()] = (BYTE)random();
    SCOPED_TRACE("round " + std::to_string(round));
    check(bytes);
  }
}

/* Writes value into the length field of the record at f. */
void setLength(Bytes& bytes, const Frame& f, DWORD value) {
  // The header kind decides where the length stands and how wide it is: one byte at offset 1, or
  // two or four bytes at offset 2. Larger values are cut to the field, so 1300 written to a byte
  // field becomes 20.
  if (f.kind == CD_HEADER_BYTE)
    qxp::putU8(bytes.data() + f.at, 1, (BYTE)value);
  else if (f.kind == CD_HEADER_WORD)
    qxp::putU16(bytes.data() + f.at, 2, (WORD)value);
  else
    qxp::putU32(bytes.data() + f.at, 2, value);
}

// Damages one length field at a time: frames come from the undamaged stream and each case starts
// from a fresh copy. A stride of 9 takes records 0, 9, 18 and so on, which limits the number of
// costly full runs.
void lengthCases(DamagedRecordsTest* test, const Bytes& original, size_t stride,
                 void (DamagedRecordsTest::*run)(const Bytes&)) {
  std::vector<Frame> all = frames(original);
  for (size_t i = 0; i < all.size(); i += stride) {
    const Frame& f = all[i];
    const DWORD rest = (DWORD)(original.size() - f.at);
    // With a record of length 6 at offset 40 in a stream of 100 bytes, rest is 60 and the relative
    // values are 7, 62 and 1060. The last value makes a 32-bit sum of offset and length wrap
    // around.
    const DWORD values[] = {0, 1, f.length | 1, 0xFF, 0xFFFF, rest + 2, rest + 1000, 0xFFFFFFFFu};
    for (DWORD v : values) {
      Bytes bytes = original;
      setLength(bytes, f, v);
      SCOPED_TRACE("record at " + std::to_string(f.at) + " length " + std::to_string(v));
      (test->*run)(bytes);
    }
  }
}

TEST_F(DamagedRecordsTest, DamagedLengthFieldsOfTheRealItems) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.file);
    lengthCases(this, readFixture(f.file), 9, &DamagedRecordsTest::checkAll);
  }
}

TEST_F(DamagedRecordsTest, DamagedLengthFieldsOfEveryRecordThroughTheConversions) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.file);
    // Stride 1 is affordable here because checkRecordsOnly leaves out the note, with its save and
    // search in every case.
    lengthCases(this, readFixture(f.file), 1, &DamagedRecordsTest::checkRecordsOnly);
  }
  lengthCases(this, builtChain(), 1, &DamagedRecordsTest::checkRecordsOnly);
}

TEST_F(DamagedRecordsTest, DamagedLengthFieldsOfBuiltChains) {
  lengthCases(this, builtChain(), 2, &DamagedRecordsTest::checkAll);
  lengthCases(this, fileChain(), 1, &DamagedRecordsTest::checkAll);
}

/* The bodies of other records under every signature of the table: each
 * signature's reader meets contents and lengths it does not expect. */
TEST_F(DamagedRecordsTest, EverySignatureOverTheBodiesOfOtherRecords) {
  std::vector<Bytes> bodies;
  for (const Bytes& chain : {builtChain(), fileChain(), readFixture("Main.page.Body.cd")}) {
    for (const Frame& f : frames(chain)) {
      const WORD header = qxp::cdHeaderSize(f.kind, FALSE);
      // The body runs from the end of the header to the record's length, without the fill byte,
      // because raw() below puts a new header in front of it.
      bodies.emplace_back(chain.begin() + f.at + header, chain.begin() + f.at + f.length);
    }
  }
  std::mt19937 random(3);
  for (int i = 0; i < 6; ++i) {
    // The length is 0 to 119, so an empty body is possible as well.
    Bytes noise(random() % 120, 0);
    for (BYTE& b : noise) b = (BYTE)random();
    bodies.push_back(noise);
  }
  size_t count = 0;
  const CdRecordInfo* table = qxp::cdRecordTable(&count);
  for (size_t t = 0; t < count; ++t) {
    const CdRecordInfo& info = table[t];
    SCOPED_TRACE(info.name);
    RecordBuilder stream;
    // Each signature takes every fifth body, starting at t % 5: signature 7 gets bodies 2, 7, 12
    // and so on. Five neighbouring signatures together cover all the bodies.
    for (size_t i = t % 5; i < bodies.size(); i += 5) {
      RecordBuilder one;
      one.raw(info.signature, bodies[i], info.headerKind);
      checkRecords(one.bytes(), false);
      stream.raw(info.signature, bodies[i], info.headerKind);
    }
    checkNote(stream.bytes(), false);
  }
}

TEST_F(DamagedRecordsTest, ItemTruncatedAtEveryOffset) {
  const Bytes original = readFixture("Profile.form.V5ACTIONS.cd");
  // Starts with the empty stream and ends one byte short of the whole item, which the undamaged
  // test covers.
  for (size_t n = 0; n < original.size(); ++n) {
    SCOPED_TRACE("cut at " + std::to_string(n));
    check(Bytes(original.begin(), original.begin() + n));
  }
}

TEST_F(DamagedRecordsTest, SplicedStreams) {
  std::mt19937 random(99);
  std::vector<Bytes> sources;
  for (const Fixture& f : kFixtures) sources.push_back(readFixture(f.file));
  sources.push_back(builtChain());
  for (int round = 0; round < 40; ++round) {
    const Bytes& a = sources[random() % sources.size()];
    const Bytes& b = sources[random() % sources.size()];
    size_t cutA = random() % a.size();
    size_t fromB = random() % b.size();
    // The + 1 lets the piece reach the end of b and keeps the divisor above zero. A length of 0
    // leaves a unchanged; 30 bytes put into a stream of 100 give 130, with the tail of a following
    // the piece.
    size_t lengthB = random() % (b.size() - fromB + 1);
    Bytes bytes(a.begin(), a.begin() + cutA);
    bytes.insert(bytes.end(), b.begin() + fromB, b.begin() + fromB + lengthB);
    bytes.insert(bytes.end(), a.begin() + cutA, a.end());
    SCOPED_TRACE("round " + std::to_string(round));
    check(bytes);
  }
}

}  // namespace

}  // namespace rtitem_damaged_records_test
