/* The small record generators, read back from the writer's output chain. */
#include "engine/construct/generators.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/records/chunkprocess.h"
#include "engine/session/import_output.h"
#include "engine/session/record_fixture.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"

namespace construct_generators_test {

namespace {

using qxcdkit::HostImage;
using qxrecords::RecordFixture;

// Calls the record generators on a started chunk operation and reads back, node by node, the chain
// they add to the item's records_being_written. Output goes through process->output, so
// StartChunkProcess has to succeed before a generator is called. The envelope tests also need an
// input chain: node() builds it in call order, process->text_run_start points at its head, and it
// stays apart from the output chain. The fixture keeps those input nodes in owned and releases
// them itself. Checks look at the raw host-form bytes as well as at each node's own signature and
// length.
class GeneratorTest : public RecordFixture {
 protected:
  void SetUp() override {
    RecordFixture::SetUp();
    process = std::make_unique<chunkprocess_info>();
    ASSERT_EQ(NOERROR, StartChunkProcess(process.get(), session.get(), item, 0));
  }
  void TearDown() override {
    // The input nodes belong to the test and not to the item, so nothing else here releases them.
    // A node must be in owned exactly once, or it would be released twice.
    for (record_storage* n : owned) ReleaseRecordNode(n);
    process.reset();
    RecordFixture::TearDown();
  }
  cdoutput_info* out() { return &process->output; }
  std::vector<record_storage*> written() { return nodes(item->internal->records_being_written); }
  std::vector<WORD> writtenSignatures() { return signatures(item->internal->records_being_written); }
  // Works on text records only: the length counts the header in front of the text, so 11 bytes
  // give 3 characters. A node shorter than CDTEXT_TEXT would make the subtraction wrap around.
  static std::string textOf(const record_storage* n) {
    return std::string(n->data + CDTEXT_TEXT, n->length - CDTEXT_TEXT);
  }

  /* A loose chain of host-form nodes standing for the records being walked. */
  record_storage* node(const HostImage& image) {
    std::vector<BYTE> bytes = qxrecords::hostRecord(image);
    auto* n = new record_storage();
    n->signature = image.signature();
    n->length = (DWORD)bytes.size();
    // One zeroed byte more than the record needs, so that text at the end of a record is also
    // terminated. The node's length leaves that byte out.
    n->data = new char[bytes.size() + 1]();
    memcpy(n->data, bytes.data(), bytes.size());
    n->flags = RECORD_FLAG_OWNS_DATA;
    // Linking behind the last node keeps the chain in call order. With owned empty the new node
    // becomes the head of a fresh chain, which is how one test can build two chains in turn.
    if (!owned.empty()) owned.back()->InsertRecordAfter(n);
    owned.push_back(n);
    return n;
  }
  record_storage* textNode(const std::string& t) { return node(HostImage(SIG_CDTEXT, CDTEXT_SIZE).append(t)); }
  // CDBEGIN and CDEND are filled through the same offsets, so one helper makes both; construct is
  // the signature of the record kind that the bracket encloses.
  record_storage* bracket(WORD recordSignature, WORD construct) {
    return node(HostImage(recordSignature, CDBEGIN_SIZE).u16(CDBEGIN_SIGNATURE, construct).u16(CDBEGIN_VERSION, 0));
  }

  std::unique_ptr<chunkprocess_info> process;
  std::vector<record_storage*> owned;
};

// Without a prefix the font bytes are 1, 0, 0, 10. With one, they are the prefix's last four
// bytes. The lengths are the 8-byte header plus the text: 11 for "abc" and 10 for "xy".
TEST_F(GeneratorTest, TextTakesTheDefaultFontOrThePrefixs) {
  ASSERT_EQ(NOERROR, GenerateCDText("abc", 3, nullptr, out()));
  // The first four bytes lie where the signature and length go. The checks below want SIG_CDTEXT
  // and 10 there, so a generator that copied the whole prefix into the record would fail.
  BYTE prefix[CDTEXT_SIZE] = {0x12, 0x34, 0x56, 0x78, 7, FONT_ATTRIB_BOLD, 2, 14};
  ASSERT_EQ(NOERROR, GenerateCDText("xy", 2, prefix, out()));
  auto n = written();
  ASSERT_EQ(2u, n.size());
  EXPECT_EQ(11u, n[0]->length);
  EXPECT_EQ(SIG_CDTEXT, qxp::getU16(n[0]->data, CD_SIGNATURE));
  EXPECT_EQ(11, qxp::getU16(n[0]->data, CD_WORD_LENGTH));
  EXPECT_EQ(std::vector<BYTE>({1, 0, 0, 10}),
            std::vector<BYTE>(n[0]->data + CDTEXT_FONTID, n[0]->data + CDTEXT_FONTID + 4));
  EXPECT_EQ("abc", textOf(n[0]));
  EXPECT_EQ(SIG_CDTEXT, qxp::getU16(n[1]->data, CD_SIGNATURE));
  EXPECT_EQ(10, qxp::getU16(n[1]->data, CD_WORD_LENGTH));
  EXPECT_EQ(std::vector<BYTE>({7, FONT_ATTRIB_BOLD, 2, 14}),
            std::vector<BYTE>(n[1]->data + CDTEXT_FONTID, n[1]->data + CDTEXT_FONTID + 4));
  EXPECT_EQ("xy", textOf(n[1]));
}

// With a null text the given length of 5 must be ignored: the record is the bare 8-byte header,
// font included, and nothing is read through the null pointer. A null output is refused with
// ERR_BAD_ARGUMENT.
TEST_F(GeneratorTest, EmptyTextCarriesOnlyTheFont) {
  ASSERT_EQ(NOERROR, GenerateCDText(nullptr, 5, nullptr, out()));
  auto n = written();
  ASSERT_EQ(1u, n.size());
  EXPECT_EQ(8u, n[0]->length);
  EXPECT_EQ(ERR_BAD_ARGUMENT, GenerateCDText("a", 1, nullptr, nullptr));
}

// The text of 129748 bytes has to come out as runs of 64374, 64374 and 1000 bytes. Put into one
// record, its length of 129756 would be stored in the length word as 64220.
TEST_F(GeneratorTest, LongTextIsSplitIntoRunsOfTheLargestRecord) {
  // One record would need a length word of 2 x 64374 + 1008: it would wrap.
  std::string text(2 * CDTEXT_TEXT_MAX + 1000, 'a');
  // A different letter at every 97th place makes position matter. In a text of nothing but 'a',
  // two full runs written in the wrong order would still join to an equal string.
  for (size_t i = 0; i < text.size(); i += 97) text[i] = (char)('a' + i % 26);
  BYTE prefix[CDTEXT_SIZE] = {0, 0, 0, 0, 7, 0, 3, 11};
  ASSERT_EQ(NOERROR, GenerateCDText(text.data(), (DWORD)text.size(), prefix, out()));
  auto n = written();
  ASSERT_EQ(3u, n.size());
  std::string joined;
  for (record_storage* r : n) {
    EXPECT_LE(r->length, (DWORD)CD_RECORD_MAX);
    EXPECT_EQ(r->length, qxp::getU16(r->data, CD_WORD_LENGTH));
    // Every run repeats the prefix's font, not just the first one; otherwise the tail of a long
    // text would change its look at the record boundary.
    EXPECT_EQ(7, (BYTE)r->data[CDTEXT_FONTID + FONTID_FACE]);
    EXPECT_EQ(11, (BYTE)r->data[CDTEXT_FONTID + FONTID_SIZE]);
    joined += textOf(r);
  }
  EXPECT_EQ((DWORD)CD_RECORD_MAX, n[0]->length);
  // Compared before the conversion below, which is handed the first node's own data buffer.
  EXPECT_EQ(text, joined);
  // The largest run still converts to its stored form.
  DWORD length = n[0]->length;
  EXPECT_NE(nullptr, item->ConvertToCanonicalData(n[0]->data, SIG_CDTEXT, &length));
  EXPECT_EQ((DWORD)CD_RECORD_MAX, length);
}

// A run may end early but never inside a character, because the bytes after a group byte mean
// nothing without it. Both sides of the limit are tried: a character that does not fit and one
// that just does.
TEST_F(GeneratorTest, SplitNeverCutsAnLmbcsGroup) {
  // A three-byte character (group 0x14) straddles the record limit, then a
  // two-byte one (group 0x01) ends exactly on the next.
  std::string text(CDTEXT_TEXT_MAX - 1, 'x');
  text += std::string("\x14\x30\x42", 3);
  text += std::string(CDTEXT_TEXT_MAX - 5, 'y');
  text += std::string("\x01\x82", 2);
  text += "z";
  ASSERT_EQ(NOERROR, GenerateCDText(text.data(), (DWORD)text.size(), nullptr, out()));
  auto n = written();
  ASSERT_EQ(3u, n.size());
  // Only one byte is left in the first record when the three-byte character comes, so the record
  // closes one short of the maximum and the whole character opens the next.
  EXPECT_EQ((DWORD)CDTEXT_TEXT_MAX - 1, n[0]->length - CDTEXT_TEXT);
  EXPECT_EQ('\x14', n[1]->data[CDTEXT_TEXT]);
  // The second run is filled exactly: 3 bytes of the first character, CDTEXT_TEXT_MAX - 5 of 'y'
  // and 2 of the last character. Ending a run early here would be as wrong as cutting too late.
  EXPECT_EQ((DWORD)CDTEXT_TEXT_MAX, n[1]->length - CDTEXT_TEXT);
  EXPECT_EQ("z", textOf(n[2]));
  EXPECT_EQ(text, textOf(n[0]) + textOf(n[1]) + textOf(n[2]));
}

TEST_F(GeneratorTest, BracketsColoursLabelsAndCellData) {
  ASSERT_EQ(NOERROR, GenerateCDBegin(SIG_CDTEXT, 0, out()));
  ASSERT_EQ(NOERROR, GenerateCDText("t", 1, nullptr, out()));
  ASSERT_EQ(NOERROR, GenerateCDColorValue((BYTE)SIG_CDCOLOR, 0x00332211, 0x8000, out()));
  ASSERT_EQ(NOERROR, GenerateCDEnd(SIG_CDTEXT, 0, out()));
  ASSERT_EQ(NOERROR, GenerateTabLabel(0x0102, std::string(200, 'L').c_str(), 200, out()));
  ASSERT_EQ(NOERROR, GenerateTableCellData((BYTE)SIG_CDTABLECELL_DATAFLAGS, 0x11, 0x22, out()));
  auto n = written();
  ASSERT_EQ(6u, n.size());

  EXPECT_EQ(SIG_CDBEGIN, n[0]->signature);
  // Signature byte, length 6, a zero version word, then the enclosed signature with its low byte
  // first: 0x85, 0xFF is SIG_CDTEXT. The CDEND below has the same layout.
  EXPECT_EQ(std::vector<BYTE>({(BYTE)SIG_CDBEGIN, 6, 0, 0, 0x85, 0xFF}), std::vector<BYTE>(n[0]->data, n[0]->data + 6));
  // The flags were passed as 0x8000 and come back as 0x8001, so the generator sets the lowest bit
  // itself. The colour 0x00332211 is stored low byte first, as 11 22 33 00.
  EXPECT_EQ(std::vector<BYTE>({(BYTE)SIG_CDCOLOR, 8, 0x01, 0x80, 0x11, 0x22, 0x33, 0}),
            std::vector<BYTE>(n[2]->data, n[2]->data + 8));
  EXPECT_EQ(std::vector<BYTE>({(BYTE)SIG_CDEND, 6, 0, 0, 0x85, 0xFF}), std::vector<BYTE>(n[3]->data, n[3]->data + 6));

  const record_storage* label = n[4];
  EXPECT_EQ(SIG_CDTABLELABEL, label->signature);
  EXPECT_EQ((DWORD)CDTABLELABEL_SIZE, label->length);
  EXPECT_EQ(CDTABLELABEL_SIZE, qxp::getU16(label->data, CD_WORD_LENGTH));
  // The 200 characters passed in are cut to 127, and reading the field as a C string shows that a
  // terminator follows them. The record keeps its fixed size whatever the label's length.
  EXPECT_EQ(std::string(127, 'L'), std::string(label->data + CDTABLELABEL_LABEL));
  EXPECT_EQ(0x0102, qxp::getU16(label->data, CDTABLELABEL_FLAGS));
  EXPECT_EQ(0, qxp::getU16(label->data, CDTABLELABEL_RESERVED));

  const record_storage* cell = n[5];
  EXPECT_EQ(SIG_CDTABLECELL_DATAFLAGS, cell->signature);
  EXPECT_EQ(20u, cell->length);
  EXPECT_EQ(20, (BYTE)cell->data[CD_BYTE_LENGTH]);
  // The count of 2 covers the two flag values, stored as consecutive 32-bit numbers from
  // CDDATAFLAGS_FLAGS on; they complete the 20 bytes of the record.
  EXPECT_EQ(2, qxp::getU16(cell->data, CDDATAFLAGS_COUNT));
  EXPECT_EQ(131, qxp::getU16(cell->data, CDDATAFLAGS_ELEMTYPE));
  EXPECT_EQ(0u, qxp::getU32(cell->data, CDDATAFLAGS_RESERVED));
  EXPECT_EQ(0x11u, qxp::getU32(cell->data, CDDATAFLAGS_FLAGS));
  EXPECT_EQ(0x22u, qxp::getU32(cell->data, CDDATAFLAGS_FLAGS + 4));
}

// Each call writes a pair: a two-byte record with the signature passed in, then a CDEND naming
// that same signature. Indexes 0 and 2 are therefore the heads of the two pairs.
TEST_F(GeneratorTest, LinkAndSectionEndsWriteTheHotspotEndThenTheCDEnd) {
  ASSERT_EQ(NOERROR, GenerateLinkEnd(process.get(), 174, 99));
  ASSERT_EQ(NOERROR, GenerateSectionEnd(process.get(), 174, 0));
  auto n = written();
  ASSERT_EQ(4u, n.size());
  for (int i : {0, 2}) {
    EXPECT_EQ(174, n[i]->signature);
    EXPECT_EQ(std::vector<BYTE>({174, 2}), std::vector<BYTE>(n[i]->data, n[i]->data + 2));
    EXPECT_EQ(SIG_CDEND, n[i + 1]->signature);
    EXPECT_EQ(std::vector<BYTE>({(BYTE)SIG_CDEND, 6, 0, 0, 174, 0}),
              std::vector<BYTE>(n[i + 1]->data, n[i + 1]->data + 6));
  }
}

// A length of 0 means that the text is measured, here 3 bytes. The face comes from the item's own
// text template, so the template has to be filled before the call. The mode is opened and closed
// within the one call.
TEST_F(GeneratorTest, PassthruTextOpensAndClosesPassThroughHtml) {
  BYTE* tmpl = item->internal->cdtext_template;
  tmpl[CDTEXT_FONTID + FONTID_FACE] = 4;
  tmpl[CDTEXT_FONTID + FONTID_SIZE] = 9;
  ASSERT_EQ(NOERROR, GeneratePassthruText("<b>", 0, process.get()));
  EXPECT_EQ(0u, out()->html_open);
  EXPECT_EQ(std::vector<WORD>({SIG_CDHTMLBEGIN, SIG_CDTEXT, SIG_CDHTMLEND}), writtenSignatures());
  auto n = written();
  EXPECT_EQ(8u, n[0]->length);
  EXPECT_EQ("<b>", textOf(n[1]));
  EXPECT_EQ(4, (BYTE)n[1]->data[CDTEXT_FONTID + FONTID_FACE]);
  EXPECT_EQ(8u, n[2]->length);
}

// With pass-through HTML already open, the generator must add no bracket of its own and must not
// close one it did not open: html_open is still 1 at the end. The explicit length of 3 also cuts
// "<i>x" to "<i>".
TEST_F(GeneratorTest, PassthruTextInsidePassThroughHtmlWritesOnlyTheText) {
  BYTE begin[CDHTMLBEGIN_SIZE] = {0xCC, 0xFF, 8, 0};
  ASSERT_EQ(NOERROR, CopyCDUpdated(reinterpret_cast<char*>(begin), SIG_CDHTMLBEGIN, 8, out()));
  ASSERT_EQ(NOERROR, GeneratePassthruText("<i>x", 3, process.get()));
  EXPECT_EQ(std::vector<WORD>({SIG_CDHTMLBEGIN, SIG_CDTEXT}), writtenSignatures());
  EXPECT_EQ("<i>", textOf(written()[1]));
  EXPECT_EQ(1u, out()->html_open);
}

TEST_F(GeneratorTest, PassthruTextIntoAnImportLeavesThePassThroughModeClosed) {
  htmlimport_info import{};
  out()->redirect = &import;
  ASSERT_EQ(NOERROR, GeneratePassthruText("<p>", 0, process.get()));
  // The redirect points at a local of this test, while process lives on until TearDown, so it is
  // taken back before anything else can write through it.
  out()->redirect = nullptr;
  EXPECT_EQ(0u, out()->html_open);
  std::vector<WORD> chain;
  for (record_storage* n = import.first_record; n != nullptr; n = n->next) chain.push_back(n->signature);
  EXPECT_EQ(std::vector<WORD>({SIG_CDHTMLBEGIN, SIG_CDTEXT, SIG_CDHTMLEND}), chain);
  for (record_storage* n = import.first_record; n != nullptr;) {
    // The successor is read before the release, since the node cannot be used afterwards. These
    // nodes are in neither owned nor the item's chain, so the test has to release them.
    record_storage* next = n->next;
    ReleaseRecordNode(n);
    n = next;
  }
  EXPECT_TRUE(written().empty());
}

TEST_F(GeneratorTest, PassthruTextTakesATextBeyondAWordWhole) {
  // A length of 0 used to be measured into a WORD: 70000 bytes became 4464.
  std::string big(70000, 'h');
  ASSERT_EQ(NOERROR, GeneratePassthruText(big.c_str(), 0, process.get()));
  auto n = written();
  // Begin, two texts and end: 70000 bytes make one full run of 64374 and a second of 5626.
  ASSERT_EQ(4u, n.size());
  EXPECT_EQ(big, textOf(n[1]) + textOf(n[2]));
}

// The envelope of a run is its opening, one text and its closing. The first call keeps the text
// "a" and drops "b"; the second puts "xyz" in its place. Neither call uses up the run, so
// text_run_start is set only once for both.
TEST_F(GeneratorTest, EnvelopeOfARunOfTwoTexts) {
  record_storage* start = bracket(SIG_CDBEGIN, SIG_CDTEXT);
  textNode("a");
  textNode("b");
  bracket(SIG_CDEND, SIG_CDTEXT);
  process->text_run_start = start;
  ASSERT_EQ(NOERROR, GenerateTextEnvelope(nullptr, process.get()));
  ASSERT_EQ(NOERROR, GenerateTextEnvelopeData("xyz", 3, nullptr, process.get()));
  auto n = written();
  ASSERT_EQ(6u, n.size());
  const WORD expected[] = {SIG_CDBEGIN, SIG_CDTEXT, SIG_CDEND, SIG_CDBEGIN, SIG_CDTEXT, SIG_CDEND};
  for (size_t i = 0; i < n.size(); ++i) EXPECT_EQ(expected[i], n[i]->signature) << i;
  EXPECT_EQ(SIG_CDTEXT, qxp::getU16(n[0]->data, CDBEGIN_SIGNATURE));
  EXPECT_EQ("a", textOf(n[1]));
  EXPECT_EQ("xyz", textOf(n[4]));
  EXPECT_EQ(SIG_CDTEXT, qxp::getU16(n[5]->data, CDBEGIN_SIGNATURE));
}

// Records between the last text and the CDEND belong to the suffix, so the colour is written again
// after the new text. The walk stops at the CDEND: "after" lies behind it and must not appear.
TEST_F(GeneratorTest, EnvelopeOfABracketedRun) {
  record_storage* start = bracket(SIG_CDBEGIN, SIG_CDTEXT);
  textNode("a");
  textNode("b");
  node(HostImage(SIG_CDCOLOR, CDCOLOR_SIZE));
  bracket(SIG_CDEND, SIG_CDTEXT);
  textNode("after");
  process->text_run_start = start;

  ASSERT_EQ(NOERROR, GenerateTextEnvelope(nullptr, process.get()));
  EXPECT_EQ(std::vector<WORD>({SIG_CDBEGIN, SIG_CDTEXT, SIG_CDCOLOR, SIG_CDEND}), writtenSignatures());
  EXPECT_EQ("a", textOf(written()[1]));

  ASSERT_EQ(NOERROR, GenerateTextEnvelopeData("xyz", 3, nullptr, process.get()));
  auto n = written();
  ASSERT_EQ(8u, n.size());
  EXPECT_EQ(SIG_CDBEGIN, n[4]->signature);
  EXPECT_EQ("xyz", textOf(n[5]));
  EXPECT_EQ(SIG_CDCOLOR, n[6]->signature);
  EXPECT_EQ(SIG_CDEND, n[7]->signature);
}

// A run opened by a text effect is written as that effect and one text. The CDEND in the chain was
// not opened by the run's first record, so copying it would leave an unmatched end in the output.
TEST_F(GeneratorTest, EnvelopeOfATextEffectRunHasNoSuffix) {
  record_storage* start = node(HostImage(SIG_CDTEXTEFFECT, 8));
  textNode("a");
  bracket(SIG_CDEND, SIG_CDTEXT);
  process->text_run_start = start;
  ASSERT_EQ(NOERROR, GenerateTextEnvelope(nullptr, process.get()));
  EXPECT_EQ(std::vector<WORD>({SIG_CDTEXTEFFECT, SIG_CDTEXT}), writtenSignatures());
  ASSERT_EQ(NOERROR, GenerateTextEnvelopeData("new", 3, nullptr, process.get()));
  EXPECT_EQ(std::vector<WORD>({SIG_CDTEXTEFFECT, SIG_CDTEXT, SIG_CDTEXTEFFECT, SIG_CDTEXT}), writtenSignatures());
  EXPECT_EQ("new", textOf(written()[3]));
}

// Both walks have to end at a null next pointer. In the first chain no text turns up and what was
// passed on the way is written; in the second no CDEND turns up, so the colour is left out.
TEST_F(GeneratorTest, EnvelopeStopsAtTheEndOfADamagedChain) {
  // A text effect with no text after it.
  record_storage* start = node(HostImage(SIG_CDTEXTEFFECT, 8));
  node(HostImage(SIG_CDCOLOR, CDCOLOR_SIZE));
  process->text_run_start = start;
  ASSERT_EQ(NOERROR, GenerateTextEnvelope(nullptr, process.get()));
  EXPECT_EQ(std::vector<WORD>({SIG_CDTEXTEFFECT, SIG_CDCOLOR}), writtenSignatures());

  // A bracket that is never closed: no suffix records.
  for (record_storage* n : owned) ReleaseRecordNode(n);
  // The list must be emptied together with the release: TearDown would otherwise release these
  // nodes again, and node() would link the new chain behind a node that is gone.
  owned.clear();
  start = bracket(SIG_CDBEGIN, SIG_CDTEXT);
  textNode("a");
  node(HostImage(SIG_CDCOLOR, CDCOLOR_SIZE));
  process->text_run_start = start;
  ASSERT_EQ(NOERROR, GenerateTextEnvelopeData("q", 1, nullptr, process.get()));
  auto n = written();
  ASSERT_EQ(4u, n.size());
  EXPECT_EQ(SIG_CDBEGIN, n[2]->signature);
  EXPECT_EQ("q", textOf(n[3]));
}

// Three calls leave only two records: with neither a run nor a current record the middle call
// succeeds and writes nothing. New text without a run gets no bracket.
TEST_F(GeneratorTest, EnvelopeWithoutARunWritesTheRecordOrTheTextAlone) {
  record_storage* current = textNode("cur");
  process->text_run_start = nullptr;
  ASSERT_EQ(NOERROR, GenerateTextEnvelope(current, process.get()));
  ASSERT_EQ(NOERROR, GenerateTextEnvelope(nullptr, process.get()));
  ASSERT_EQ(NOERROR, GenerateTextEnvelopeData("new", 3, nullptr, process.get()));
  auto n = written();
  ASSERT_EQ(2u, n.size());
  EXPECT_EQ("cur", textOf(n[0]));
  EXPECT_EQ("new", textOf(n[1]));
  EXPECT_EQ(ERR_BAD_ARGUMENT, GenerateTextEnvelope(current, nullptr));
}

}  // namespace

}  // namespace construct_generators_test
