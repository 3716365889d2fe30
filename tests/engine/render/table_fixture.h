/*
 * Shared ground of the table tests: table cells built with the record
 * builder, and a render fixture that captures the log and walks a body with
 * the given options.
 */
#pragma once

#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "platform/standin/addin.h"
#include "render_fixture.h"

namespace qxrender {

/* Occurrences of what in text, not overlapping. */
inline size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

/* A plain cell of one pixel on every side, width twips wide, at its column. */
inline qxcdkit::Cell tableCell(BYTE row, BYTE column, BYTE flags = 0, BYTE rowSpan = 1, BYTE columnSpan = 1,
                               WORD width = 1440) {
  qxcdkit::Cell c;
  c.row = row;
  c.column = column;
  c.left = (WORD)(column * width);
  c.right = (WORD)(column * width + width);
  c.border = 0x55;
  c.flags = flags;
  c.rowSpan = rowSpan;
  c.columnSpan = columnSpan;
  return c;
}

class TableRenderFixture : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    qxp::setLogCapture([this](const std::string& line) { log.push_back(line); });
    qxp::setLogToStderr(false);
    options("");
  }
  void TearDown() override {
    qxp::setLogCapture({});
    qxp::setLogToStderr(true);
    RenderFixture::TearDown();
  }
  void options(const char* properties) {
    session->PreprocessXMLProperties(r, 0, 0, "HTML", properties, 0, 0, nullptr);
    r->session = session.get();
    r->flags_e |= 0x80;
  }
  /* Walks the body and answers the output so far. */
  std::string walk(const qxcdkit::RecordBuilder& body) {
    load(body);
    EXPECT_EQ(NOERROR, ProcessXMLStream(r, 0, 0, 0));
    return out();
  }
  bool logged(const std::string& part) const {
    for (const std::string& line : log)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> log;
};

}  // namespace qxrender
