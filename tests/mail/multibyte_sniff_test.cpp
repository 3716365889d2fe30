/*
 * Multi-byte sniffing: which scripts count, the five-hit rule and the
 * strict flag, and the bounds of the sample.
 */
#include "mail/multibyte_sniff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "mail/mail_fixture.h"
#include "qxplenimar/rtitem.h"
#include "support/vector_paths.h"

namespace mail_multibyte_sniff_test {

namespace {

using qxcdkit::RecordBuilder;
using qxmailtest::lmbcs;

class MultibyteSniffTest : public qxmailtest::MailFixture {
 protected:
  /* Stores the runs as one text record each, then asks the item. */
  int sniff(const std::vector<std::string> &runs, LONG strict = QX_MULTIBYTE_STRICT_FLAG) {
    RecordBuilder body;
    body.paragraph();
    for (const auto &run : runs) body.text(run);
    NSFItemDelete(note, "Body", 4);
    EXPECT_EQ(NOERROR, body.appendToNote(note, "Body"));
    OmbryRTItem item(session.get());
    EXPECT_EQ(NOERROR, item.ConnectBackend(note, "Body", 0));
    return DetectedMultibyteCharactersFromCDRecords(&item, strict);
  }
};

TEST_F(MultibyteSniffTest, ScriptsOfMultiByteCharacterSetsCountAndOthersNever) {
  const struct {
    const char *script;
    const char *utf8;
    int expected;
  } cases[] = {
      {"Cyrillic", "Привет, как дела", 1},
      {"Arabic", "مرحبا بكم جميعا", 1},
      {"Central European", "Łódź żółć gęś", 1},
      {"Thai", "สวัสดีครับ", 1},
      {"Chinese", "你好世界朋友们", 1},
      {"Japanese", "こんにちは世界", 1},
      {"Korean", "안녕하세요 여러분", 1},
      {"Greek", "Καλημέρα σας φίλοι", 0},
      {"Hebrew", "שלום עולם ומלואו", 0},
      {"Latin-1", "Grüße aus Köln, façade, señor, œuvre", 0},
      {"emoji", "😀😃😄😁😆😅🤣", 0},
      {"Latin-1 around Cyrillic", "Grüße, façade: Жжжжж – señor", 1},
      {"Latin-1 around emoji", "Grüße 😀😃😄😁😆 señor", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(c.expected, sniff({lmbcs(c.utf8)}));
    EXPECT_EQ(c.expected, sniff({lmbcs(c.utf8)}, 1));
  }
}

TEST_F(MultibyteSniffTest, FourHitsNeedTheStrictFlagAndFiveDoNot) {
  const std::string four = lmbcs("abc Жd Жe Жf Ж");
  EXPECT_EQ(0, sniff({four}));
  EXPECT_EQ(1, sniff({four}, 1));
  // Hits add up over the records.
  EXPECT_EQ(1, sniff({four, "plain ", lmbcs("Ж")}));
  EXPECT_EQ(1, sniff({lmbcs("ЖЖЖЖЖ")}));
}

TEST_F(MultibyteSniffTest, CharactersOutsideTheSampleAreNotSeen) {
  // Past byte 199 of its record.
  EXPECT_EQ(0, sniff({std::string(200, 'x') + lmbcs("ЖЖЖЖЖЖЖЖ")}));
  // Only after the fiftieth text record.
  std::vector<std::string> runs(50, "plain text ");
  runs.push_back(lmbcs("ЖЖЖЖЖЖЖЖ"));
  EXPECT_EQ(0, sniff(runs, 1));
  runs.erase(runs.begin());
  EXPECT_EQ(1, sniff(runs, 1));
}

TEST_F(MultibyteSniffTest, ACharacterIsSeenWhereverItStandsInTheSample) {
  // Behind every length of one-byte text (ASCII, and Latin-1 letters of
  // bytes from 0x80 up), up to the sample's last byte and one past it: the
  // character counts exactly while its first byte lies in the sample
  // (record bytes 8 to 199: text bytes 0 to 191).
  const std::string cyrillic = lmbcs("Ж");
  const std::string latin = lmbcs("ü");
  ASSERT_EQ(latin.size(), 1u);
  for (size_t before = 0; before <= 194; ++before) {
    for (const std::string &filler : {std::string("x"), latin}) {
      SCOPED_TRACE(std::to_string(before) + (filler == latin ? " Latin-1 bytes" : " ASCII bytes"));
      std::string run;
      for (size_t i = 0; i < before; ++i) run += (i % 3 == 2) ? std::string(" ") : filler;
      run += cyrillic;
      EXPECT_EQ(before <= 191 ? 1 : 0, sniff({run}, 1));
    }
  }
}

TEST_F(MultibyteSniffTest, EachCharacterCountsOnceWhereverTheRunStands) {
  // Four characters count four times and five five, at every length of the
  // text before them and after them: after a character the look goes on
  // from the byte behind it, near the sample's end as well.
  const std::string cyrillic = lmbcs("Ж");
  for (size_t before = 0; before <= 40; ++before) {
    for (size_t after : {0, 1, 7, 15, 16}) {
      for (int count : {4, 5}) {
        SCOPED_TRACE(std::to_string(before) + " before, " + std::to_string(after) + " after, " +
                     std::to_string(count));
        std::string run(before, 'x');
        for (int i = 0; i < count; ++i) run += cyrillic;
        run += std::string(after, 'y');
        EXPECT_EQ(count == 5 ? 1 : 0, sniff({run}));
      }
    }
  }
}

TEST_F(MultibyteSniffTest, PlainTextNullAndUnconnectedItemsAnswerNo) {
  EXPECT_EQ(0, sniff({"Quarterly report", "nothing but one-byte text"}, 1));
  EXPECT_EQ(0, DetectedMultibyteCharactersFromCDRecords(nullptr, 1));
  OmbryRTItem unconnected(session.get());
  EXPECT_EQ(0, DetectedMultibyteCharactersFromCDRecords(&unconnected, 1));
}

TEST_F(MultibyteSniffTest, AGroupByteAtTheRecordsEndReadsNothingPastIt) {
  // A damaged run ending in a lone group byte is one byte, not a hit.
  std::string damaged = lmbcs("ЖЖЖЖ");
  damaged.push_back('\x10');
  EXPECT_EQ(0, sniff({damaged}));
}

/* The step over one-byte characters on every path the processor has, from
 * the first byte: every byte value where the 8- and 16-byte steps meet and
 * at the edges of the stretch looked at, which starts at several places of
 * its record, against a table written here. Bytes below 0x20 stand before
 * and behind the stretch: a path that reads them as its own finds them. */
TEST(MultibyteSniffScanTest, GroupBytesAreFoundAsTheByteTableSaysOnEveryPath) {
  std::vector<std::string> texts = qxtest::EveryByteAtPlaces({1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 48,
                                                              70, 191, 192, 193},
                                                             {7, 8, 9, 15, 16, 17, 23, 24, 31, 32, 33, 47, 48});
  // The common bytes of the even random rounds, with the NUL behind them.
  const char kCommon[] = "ab \x1F\x20\x04\x10\x14\x80\xFF";
  for (std::string &t : qxtest::RandomTextsOf(37, 400, 200, std::string(kCommon, sizeof kCommon)))
    texts.push_back(std::move(t));
  const std::vector<VectorPath> paths = qxtest::PathsOfThisProcessor();
  for (const std::string &t : texts) {
    for (DWORD start : {0u, 1u, 8u, 15u}) {
      const std::string record = std::string(start, '\x01') + t + std::string(32, '\x01');
      const DWORD end = start + (DWORD)t.size();
      DWORD expected = start;
      while (expected < end && (unsigned char)record[expected] >= 0x20) ++expected;
      for (VectorPath path : paths) {
        ASSERT_EQ(expected, FirstByteBelowSpaceOn(path, record.data(), start, end))
            << qxtest::PathName(path) << ": " << t.size() << " bytes from " << start;
        ASSERT_EQ(end, FirstByteBelowSpaceOn(path, record.data(), end, end)) << qxtest::PathName(path);
      }
    }
  }
}

}  // namespace

}  // namespace mail_multibyte_sniff_test
