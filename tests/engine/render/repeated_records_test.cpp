/*
 * Bodies of one record repeated many times after a small table, as a
 * damaged or hostile body brings them: unended CDBEGINs, empty styled runs,
 * unended CDV5HOTSPOTBEGINs, fields, stray cells, the same inside a table
 * cell, and tables nested in their first cell without end. The walk keeps
 * the text around the copies, reads each copy a bounded number of times
 * (the records its look-aheads read grow with the copies, not with their
 * square), and logs a cause once with a count, not once per record.
 */
#include <map>
#include <string>
#include <vector>

#include "engine/render/xmltable.h"
#include "engine/render/xmlwalk.h"
#include "engine/rtitem/rtitem_internal.h"
#include "platform/standin/addin.h"
#include "qxplenimar/rtchunk.h"
#include "render_fixture.h"

namespace render_repeated_records_test {

namespace {

using qxcdkit::RecordBuilder;
using qxrender::RenderFixture;

enum Kind { kBegins, kEmptyRuns, kV5Hotspots, kFields, kCells, kNestedTables };

struct Shape {
  const char* name;
  Kind kind;
  bool inCell;  // the copies fill one cell of a table of their own
  bool last;    // the copies end the body
};

const Shape kShapes[] = {
    {"Begins", kBegins, false, false},
    {"EmptyRuns", kEmptyRuns, false, false},
    {"V5Hotspots", kV5Hotspots, false, false},
    {"Fields", kFields, false, false},
    {"Cells", kCells, false, false},
    {"CellBegins", kBegins, true, false},
    {"CellEmptyRuns", kEmptyRuns, true, false},
    {"CellV5Hotspots", kV5Hotspots, true, false},
    {"CellFields", kFields, true, false},
    {"NestedTables", kNestedTables, false, false},
    {"EmptyRunsLast", kEmptyRuns, false, true},
    {"FieldsLast", kFields, false, true},
    {"V5HotspotsLast", kV5Hotspots, false, true},
};

RecordBuilder body(const Shape& shape, int copies) {
  RecordBuilder b;
  qxcdkit::Pab pab;
  pab.id = 1;
  const qxcdkit::Font font{5, 0, 0, 14};
  b.pabDefinition(pab).pabReference(1).text("Before the table").paragraph();
  b.tableBegin(1080, 0x0002).tableCell(0, 0, 1080, 2125).paragraph().pabReference(1).text("keep me", font);
  b.tableCell(0, 1, 2125, 8928).paragraph().pabReference(1).text("", font).text("", font);
  b.tableEnd().paragraph();
  if (shape.inCell) b.tableBegin().tableCell(0, 0).paragraph().pabReference(1);
  const std::string url("http://example.org/\0", 20);
  for (int i = 0; i < copies; ++i) {
    switch (shape.kind) {
      case kBegins: b.begin(SIG_CDV4HOTSPOTBEGIN); break;
      case kEmptyRuns: b.text("", font); break;
      case kV5Hotspots: b.hotspotBegin(SIG_CDV5HOTSPOTBEGIN, 11, 0x00001008, url); break;
      case kFields: b.field("F"); break;
      case kCells: b.tableCell(0, 0); break;
      case kNestedTables: b.tableBegin().tableCell(0, 0); break;
    }
  }
  if (shape.inCell) b.paragraph().tableEnd();
  if (!shape.last) b.paragraph().pabReference(1).text("After the copies");
  return b;
}

class RepeatedRecordsTest : public RenderFixture, public ::testing::WithParamInterface<Shape> {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    qxp::setLogCapture([this](const std::string& line) { log.push_back(line); });
    qxp::setLogToStderr(false);
    session->PreprocessXMLProperties(r, 0, 0, "HTML", "OutputToEvent=4096", 0, 0, nullptr);
    r->session = session.get();
  }
  void TearDown() override {
    qxp::setLogCapture({});
    qxp::setLogToStderr(true);
    RenderFixture::TearDown();
  }
  /* Walks the body of so many copies, streamed; the records its
   * look-aheads read. */
  DWORD walk(int copies) {
    clearOut();
    FreeXMLStacks(r);
    log.clear();
    html.clear();
    load(body(GetParam(), copies));
    OmbryRTChunk chunk(session.get(), nullptr);
    chunk.internal->ActOnText = collect;
    r->chunk = &chunk;
    r->records_searched = 0;
    r->table_depth = 0;
    EXPECT_EQ(NOERROR, ProcessXMLStream(r, 0, 0, 0));
    r->chunk = nullptr;
    html = gStreamed + out();
    gStreamed.clear();
    return r->records_searched;
  }
  static WORD collect(OmbryRTChunk*, const char* text, WORD length) {
    gStreamed.append(text, length);
    return 0;
  }
  static inline std::string gStreamed;
  std::vector<std::string> log;
  std::string html;
};

TEST_P(RepeatedRecordsTest, EachCopyIsReadABoundedNumberOfTimes) {
  const DWORD few = walk(500);
  const DWORD many = walk(2000);
  // Four times the copies: about four times the reads, never sixteen.
  EXPECT_LE(many, 5 * few + 100) << few << " records read for 500 copies, " << many << " for 2,000";
  EXPECT_LE(many, 20u * 2000) << "records read for 2,000 copies";
  // The tables' ends are found in one pass, however deep they nest.
  EXPECT_EQ(1u, XMLTableIndexPasses(r));
}

TEST_P(RepeatedRecordsTest, TheTextAroundTheCopiesIsKept) {
  walk(2000);
  EXPECT_NE(std::string::npos, html.find("Before the table"));
  EXPECT_NE(std::string::npos, html.find("keep me"));
  // Tables nested past the walk's limit take what follows them along.
  if (GetParam().kind != kNestedTables && !GetParam().last) EXPECT_NE(std::string::npos, html.find("After the copies"));
}

TEST_P(RepeatedRecordsTest, ACauseIsLoggedOnceWithACountNotOncePerRecord) {
  walk(2000);
  std::map<std::string, int> causes;  // a line's text up to its first digit
  for (const std::string& line : log) ++causes[line.substr(0, line.find_first_of("0123456789"))];
  for (const auto& [cause, lines] : causes) EXPECT_EQ(1, lines) << cause;
  for (const std::string& line : log)
    if (line.find("left out") != std::string::npos) EXPECT_NE(std::string::npos, line.find("more of the same")) << line;
}

INSTANTIATE_TEST_SUITE_P(Shapes, RepeatedRecordsTest, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace render_repeated_records_test
