/*
 * Bodies that repeat one record many times after a small table: a
 * paragraph, a one-row table of two cells, then 8,000 to 64,000 copies of
 * one record, each shape on its own:
 *   - Begins: CDBEGIN records that never end (past 256 levels each is left
 *     out of the rendering);
 *   - EmptyRuns: empty styled CDTEXT runs;
 *   - V5Hotspots: CDV5HOTSPOTBEGIN records of a URL link, never ended;
 *   - Fields: CDFIELD records;
 *   - Cells: CDTABLECELL records after the table's end;
 *   - the same four first shapes inside one table cell (Cell...);
 *   - NestedTables: CDTABLEBEGIN and a cell, nested, never ended.
 * Each is rendered to HTML through the chunk's GenerateHTML and streamed to
 * a discarding event. The time per record must stay flat: each doubling of
 * the copies costs at most 2.2 times as much.
 *
 * Measured as bench/cell_runs.cpp measures: processor time of the calling
 * thread, repetitions interleaved, the fastest repetition reported.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cdkit/cdkit.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "fastest_runs.h"
#include "interleaved_main.h"
#include "platform/standin/addin.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nsf.h"
#include "qxplenimar/rtchunk.h"
#include "rendered_body.h"

namespace {

constexpr int kRepetitions = 3;
constexpr int kSizes[] = {8000, 16000, 32000, 64000};

enum Shape { kBegins, kEmptyRuns, kV5Hotspots, kFields, kCells, kCellBegins, kCellEmptyRuns, kCellV5Hotspots,
             kCellFields, kNestedTables, kShapes };
constexpr const char* kNames[kShapes] = {"Begins",      "EmptyRuns",     "V5Hotspots",     "Fields",
                                         "Cells",       "CellBegins",    "CellEmptyRuns",  "CellV5Hotspots",
                                         "CellFields",  "NestedTables"};

/* The small table the copies follow (a paragraph, one row of two cells). */
void smallTable(qxcdkit::RecordBuilder& b) {
  qxcdkit::Pab pab;
  pab.id = 1;
  const qxcdkit::Font font{5, 0, 0, 14};
  b.pabDefinition(pab).pabReference(1).text("Before the table").paragraph();
  b.tableBegin(1080, 0x0002).tableCell(0, 0, 1080, 2125).paragraph().pabReference(1).text("keep me", font);
  b.tableCell(0, 1, 2125, 8928).paragraph().pabReference(1).text("", font).text("", font);
  b.tableEnd().paragraph();
}

qxcdkit::RecordBuilder body(int shape, int copies) {
  qxcdkit::RecordBuilder b;
  smallTable(b);
  const bool cell = shape >= kCellBegins && shape <= kCellFields;
  if (cell) b.tableBegin().tableCell(0, 0).paragraph().pabReference(1);
  const int kind = cell ? shape - kCellBegins : shape;
  const qxcdkit::Font font{5, 0, 0, 14};
  const std::string url("http://example.org/\0", 20);
  for (int i = 0; i < copies; ++i) {
    if (shape == kNestedTables) {
      b.tableBegin().tableCell(0, 0);
      continue;
    }
    switch (kind) {
      case kBegins: b.begin(SIG_CDV4HOTSPOTBEGIN); break;
      case kEmptyRuns: b.text("", font); break;
      case kV5Hotspots: b.hotspotBegin(SIG_CDV5HOTSPOTBEGIN, 11, 0x00001008, url); break;
      case kFields: b.field("F"); break;
      case kCells: b.tableCell(0, 0); break;
    }
  }
  if (cell) b.paragraph().tableEnd();
  b.paragraph().pabReference(1).text("After the copies");
  return b;
}

void run(benchmark::State& state, int shape) {
  qxbench::useScratchDirectory();
  // The log lines of a hostile body are not the walk's time.
  qxp::setLogToStderr(false);
  qxbench::RenderedBody document("repeats", "Runs", body(shape, (int)state.range(0)));
  if (!document.render()) state.SkipWithError("the rendering failed");
  timeCpuLoop(state, [&] { benchmark::DoNotOptimize(document.render()); });
  state.SetItemsProcessed((int64_t)state.iterations() * state.range(0));
}

const bool registered = [] {
  for (int shape = 0; shape < kShapes; ++shape) {
    auto* b = benchmark::RegisterBenchmark(kNames[shape], [shape](benchmark::State& state) { run(state, shape); });
    for (int size : kSizes) b->Arg(size);
    b->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Repetitions(kRepetitions)
        ->MinTime(0.1)
        ->ComputeStatistics("min", fastest);
  }
  return true;
}();

/* The console report, then per shape and size the time per record and
 * each doubling's ratio of the whole time. */
class SummaryReporter : public FastestRunsReporter {
 public:
  SummaryReporter() : FastestRunsReporter(kRepetitions) {}
  void summary() override {
    printf("%-16s %7s %10s %12s %13s\n", "shape", "copies", "ms", "ns/record", "per doubling");
    double worst = 0;
    for (const char* name : kNames) {
      double previous = 0;
      for (const auto& [copies, ms] : ms_[name]) {
        char step[16] = "-";
        if (previous > 0) {
          snprintf(step, sizeof step, "%.2fx", ms / previous);
          if (ms / previous > worst) worst = ms / previous;
        }
        printf("%-16s %7d %10.2f %12.1f %13s\n", name, copies, ms, ms * 1e6 / copies, step);
        previous = ms;
      }
    }
    printf("Largest cost of one doubling of the copies: %.2fx (target at most 2.20x).\n", worst);
  }
};

}  // namespace

int main(int argc, char** argv) {
  SummaryReporter reporter;
  return RunInterleavedBenchmarks(argc, argv, &reporter);
}
