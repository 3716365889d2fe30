/*
 * Base64 through a whole flush (FlushXMLOutput) must give exactly the bytes
 * of the encoder followed by the line wrapper (ProcessHTMLEncoding, then
 * ProcessHTMLOutput), event by event: over sizes that leave 0-2 bytes
 * across flushes, line lengths around the group and scan widths, MIME-part
 * mode or not, a final flush that is or is not the run's last delivery, and
 * the destinations that consume or keep the text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/render/xmlproperties.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "qxplenimar/rtchunk.h"
#include "support/test_env.h"

namespace render_base64_lines_test {

namespace {

std::vector<std::string> gDelivered;
WORD collect(OmbryRTChunk*, const char* text, WORD length) {
  gDelivered.emplace_back(text, length);
  return 0;
}

struct lines_case {
  long lineLength;
  int mimePart;
  DWORD flagsA;  // besides output to the event
  DWORD flagsC;
  bool postscript;
  std::vector<size_t> pieces;  // bytes of each flush; the last is final
};

struct run_result {
  std::vector<std::string> events;
  std::string kept;
  WORD carry;
};

class Base64LinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::useScratchDataDirectory();
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    chunk = new OmbryRTChunk(session.get(), nullptr);
    chunk->internal->ActOnText = collect;
    std::mt19937 rng(11);
    data.resize(64 * 1024);
    for (char& c : data) c = (char)(rng() & 0xFF);
  }
  void TearDown() override { delete chunk; }

  run_result run(const lines_case& c, bool whole) {
    auto* r = static_cast<xmlproperties_info*>(
        OmbryAllocatePtr(session.get(), __LINE__, "test", sizeof(xmlproperties_info), TRUE));
    r->session = session.get();
    r->chunk = chunk;
    r->buffer = static_cast<char*>(OmbryAllocatePtr(session.get(), __LINE__, "test", XML_BUFFER_SIZE, TRUE));
    r->capacity = XML_BUFFER_SIZE;
    r->mime_part = c.mimePart;
    r->flags_f = XMLF_RENDER_BEGIN;
    r->flags_a = XMLA_OUTPUT_TO_EVENT | c.flagsA;
    r->flags_c = c.flagsC;
    r->line_length = c.lineLength;
    r->flush_size = 8192;
    r->tab_width = 3;
    r->encoder_bits = XMLENC_BASE64;
    r->postscript_pending = c.postscript ? 1 : 0;
    gDelivered.clear();
    size_t at = 0;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      const int final = i + 1 == c.pieces.size();
      const size_t n = c.pieces[i];
      // The raw bytes hold no NUL: the buffer's text ends at the first one.
      for (size_t j = 0; j < n; ++j) r->buffer[j] = data[at + j] != '\0' ? data[at + j] : 'Q';
      r->buffer[n] = '\0';
      at += n;
      if (whole) {
        EXPECT_EQ(NOERROR, FlushXMLOutput(r, final));
      } else {
        EXPECT_EQ(NOERROR, ProcessHTMLEncoding(r, final));
        EXPECT_EQ(NOERROR, ProcessHTMLOutput(r, final));
      }
    }
    run_result out{gDelivered, std::string(r->buffer, MeasureXMLText(r)), r->b64_carry_count};
    OmbryDeallocatePtr(session.get(), r->buffer);
    OmbryDeallocatePtr(session.get(), r);
    return out;
  }

  std::unique_ptr<LSXLsiSession> session;
  OmbryRTChunk* chunk = nullptr;
  std::string data;
};

TEST_F(Base64LinesTest, FlushGivesTheWrappersBytes) {
  const std::vector<std::vector<size_t>> runs = {
      {0},          {1},           {2},          {3},          {57},        {58},
      {113},        {114},         {115},        {1, 1, 1},    {2, 2, 2},   {1, 0, 2},
      {4, 5, 7},    {56, 58, 1},   {228, 229},   {6145, 6145}, {8192},      {8191, 8192, 8190},
      {1000, 0, 0}, {151, 152, 153}, {6145, 1, 2, 8192, 0}};
  const long widths[] = {1, 2, 3, 4, 10, 64, 69, 70, 72, 75, 76, 77, 100, 500, 1000, 1100};
  struct mode {
    int mimePart;
    DWORD flagsA;
    DWORD flagsC;
  };
  const mode modes[] = {
      {1, 0, XMLC_OUTPUT_ALL_TO_EVENT},
      {0, 0, XMLC_OUTPUT_ALL_TO_EVENT},
      {1, 0, 0},  // the final flush keeps its text
      {1, XMLA_NEWLINES_CRLF, XMLC_OUTPUT_ALL_TO_EVENT},
      {0, XMLA_NEWLINES_NL, XMLC_OUTPUT_ALL_TO_EVENT},
  };
  size_t compared = 0;
  for (const auto& pieces : runs) {
    for (const long w : widths) {
      for (const mode& m : modes) {
        for (const bool postscript : {false, true}) {
          const lines_case c{w, m.mimePart, m.flagsA, m.flagsC, postscript, pieces};
          const run_result reference = run(c, false);
          const run_result flushed = run(c, true);
          SCOPED_TRACE(::testing::Message() << "W " << w << " mime " << m.mimePart << " flagsA " << m.flagsA
                                            << " flagsC " << m.flagsC << " postscript " << postscript
                                            << " first piece " << pieces[0] << " pieces " << pieces.size());
          ASSERT_EQ(reference.events, flushed.events);
          ASSERT_EQ(reference.kept, flushed.kept);
          ASSERT_EQ(reference.carry, flushed.carry);
          ++compared;
        }
      }
    }
  }
  EXPECT_EQ(runs.size() * 16 * 5 * 2, compared);
}

/* One run pinned byte for byte: while the wrapper's scan does not reach
 * the end, 76 characters go on as the encoder wrote them; the last stretch
 * is cut at 75 characters, each line ended by CR LF. */
TEST_F(Base64LinesTest, PinnedLinesOfOneRun) {
  for (size_t i = 0; i < 200; ++i) data[i] = (char)('a' + i % 26);
  const run_result got = run({76, 1, 0, XMLC_OUTPUT_ALL_TO_EVENT, false, {200}}, true);
  ASSERT_EQ(1u, got.events.size());
  const std::string expected =
      "YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5emFiY2Rl"
      "ZmdoaWprbG1ub3BxcnN0dXZ3eHl6YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXphYmNkZWZnaGlq"
      "a2xtbm9wcXJzdHV2d3h5emFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6YWJjZGVmZ2hpamtsbW5\r\n"
      "vcHFyc3R1dnd4eXphYmNkZWZnaGlqa2xtbm9wcXI=\r\n";
  EXPECT_EQ(expected, got.events[0]);
}

}  // namespace

}  // namespace render_base64_lines_test
