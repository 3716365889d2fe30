/*
 * Table rendering speed: a table of eight columns and 1,000 to 8,000 rows
 * (a 2x2 span every 100 rows) rendered to HTML through the chunk's
 * GenerateHTML, streamed to a discarding event. Beside it, in the same run,
 * the same cell texts as plain paragraphs: the floor of a rendering that
 * writes the same words. Each doubling of the rows should take about twice
 * the time (the walk looks only at nearby records), and the table should
 * reach at least half the paragraphs' rate in bytes of text per second.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>

#include "cdkit/cdkit.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "platform/addin.h"
#include "platform/nsf.h"
#include "qxplenimar/rtchunk.h"

namespace {

constexpr int kColumns = 8;

void useScratchDirectory() {
  static bool done = false;
  if (done) return;
  done = true;
  char dir[] = "/tmp/qxbench-XXXXXX";
  if (mkdtemp(dir) != nullptr) setenv("QX_DATA_DIRECTORY", dir, 1);
  qxp::setLogToStderr(false);
}

std::string cellText(int row, int column) {
  return "Row " + std::to_string(row) + " column " + std::to_string(column) + " holds a few words";
}

/* The body: the table, or the same texts as paragraphs. textBytes gets the
 * bytes of text written into it. */
qxcdkit::RecordBuilder body(int rows, bool table, size_t* textBytes) {
  qxcdkit::RecordBuilder b;
  qxcdkit::Pab pab;
  pab.id = 1;
  b.pabDefinition(pab);
  *textBytes = 0;
  if (table) b.tableBegin();
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      const std::string text = cellText(row, column);
      *textBytes += text.size();
      if (table) {
        qxcdkit::Cell c;
        c.row = (BYTE)(row % 256);
        c.column = (BYTE)column;
        c.left = (WORD)(column * 1440);
        c.right = (WORD)(column * 1440 + 1440);
        c.border = 0x55;
        // A 2x2 span at columns 0-1 of every hundredth row and the next.
        const bool spanTop = row % 100 == 0 && row + 1 < rows, spanBottom = row % 100 == 1;
        if (spanTop && column < 2) c.flags = 0x04;
        if (spanBottom && column == 0) c.flags = 0x08;
        if (spanBottom && column == 1) c.rowSpan = c.columnSpan = 2;
        b.cell(c);
      }
      b.pabReference(1).text(text).paragraph();
    }
  }
  if (table) b.tableEnd();
  return b;
}

WORD discard(OmbryRTChunk*, const char* text, WORD length) {
  benchmark::DoNotOptimize(text);
  benchmark::DoNotOptimize(length);
  return 0;
}

struct Document {
  Document(int rows, bool table) {
    static int serial = 0;
    path = "tables" + std::to_string(++serial) + ".nsf";
    NSFDbDelete(path.c_str());
    qxp::createDatabase(path.c_str(), "Tables", &db);
    NSFNoteCreate(db, &note);
    body(rows, table, &textBytes).appendToNote(note, "Body");
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    item = new OmbryRTItem(session.get());
    item->CreateBackend(note, "Body", 0);
  }
  ~Document() {
    delete item;
    session->CleanupXMLProperties(nullptr);
    session.reset();
    NSFNoteClose(note);
    NSFDbClose(db);
    NSFDbDelete(path.c_str());
  }
  /* One rendering; false when it failed. */
  bool render() {
    static const char kProperties[] = "OutputToEvent=Yes";
    OmbryRTChunk chunk(session.get(), item);
    char* text = chunk.GenerateHTML("", "HTML", kProperties, (WORD)strlen(kProperties), nullptr, discard, nullptr);
    if (text != nullptr) OmbryDeallocatePtr(session.get(), text);
    return session->status == NOERROR;
  }
  std::string path;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  std::unique_ptr<LSXLsiSession> session;
  OmbryRTItem* item = nullptr;
  size_t textBytes = 0;
};

void run(benchmark::State& state, bool table) {
  useScratchDirectory();
  Document document((int)state.range(0), table);
  if (!document.render()) state.SkipWithError("the rendering failed");
  for (auto _ : state) benchmark::DoNotOptimize(document.render());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (int64_t)document.textBytes);
  state.SetComplexityN(state.range(0));
}

void BM_TableRows(benchmark::State& state) { run(state, true); }
void BM_ParagraphFloor(benchmark::State& state) { run(state, false); }

}  // namespace

BENCHMARK(BM_TableRows)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_ParagraphFloor)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond)->Complexity();
