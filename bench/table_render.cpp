/*
 * Table rendering speed: a table of eight columns and 1,000 to 8,000 rows
 * (a 2x2 span every 100 rows) rendered to HTML through the chunk's
 * GenerateHTML, streamed to a discarding event. Beside it, in the same run,
 * the same cell texts as plain paragraphs: the floor of a rendering that
 * writes the same words. Each doubling of the rows should take about twice
 * the time (the walk looks only at nearby records), and the table should
 * reach at least half the paragraphs' rate in bytes of text per second.
 *
 * Every benchmark runs several repetitions, interleaved in random order
 * with those of the others; the summary at the end takes the fastest
 * repetition of each in processor time, since a loaded machine only ever
 * adds to it (other processes evict the caches the walk works in).
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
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
#include "platform/standin/nsf.h"
#include "qxplenimar/rtchunk.h"
#include "rendered_body.h"

namespace {

constexpr int kColumns = 8;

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
        // A 2x2 span at columns 0-1 of every hundredth row and the next,
        // stored as the editor stores it: the anchor (bottom-right) carries
        // the span, the cells of the row above it are covered vertically,
        // the one beside it horizontally.
        const bool spanTop = row % 100 == 0 && row + 1 < rows, spanBottom = row % 100 == 1;
        if (spanTop && column < 2) c.flags = 0x08;
        if (spanBottom && column == 0) c.flags = 0x04;
        if (spanBottom && column == 1) c.rowSpan = c.columnSpan = 2;
        b.cell(c);
      }
      b.pabReference(1).text(text).paragraph();
    }
  }
  if (table) b.tableEnd();
  return b;
}

void run(benchmark::State& state, bool table) {
  qxbench::useScratchDirectory();
  size_t textBytes = 0;
  qxbench::RenderedBody document("tables", "Tables", body((int)state.range(0), table, &textBytes));
  if (!document.render()) state.SkipWithError("the rendering failed");
  for (auto _ : state) benchmark::DoNotOptimize(document.render());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (int64_t)textBytes);
  state.counters["text_MB"] = (double)textBytes / 1e6;
  state.SetComplexityN(state.range(0));
}

void BM_TableRows(benchmark::State& state) { run(state, true); }
void BM_ParagraphFloor(benchmark::State& state) { run(state, false); }

constexpr int kRepetitions = 7;

/* The console report, and at the end per size the fastest of the
 * repetitions (processor time; a busy machine only ever adds to it): MB/s
 * of text, the table's share of the paragraphs' rate and each doubling. */
class SummaryReporter : public FastestRunsReporter {
 public:
  SummaryReporter() : FastestRunsReporter(kRepetitions) {}
  void summary() override {
    const std::map<int, double>& table = cpuMs_["BM_TableRows"];
    const std::map<int, double>& paragraphs = cpuMs_["BM_ParagraphFloor"];
    // The text of a size, the same in both.
    std::map<int, double> textMB;
    for (const char* name : {"BM_ParagraphFloor", "BM_TableRows"})
      for (const auto& [rows, counters] : counters_[name])
        if (counters.count("text_MB") != 0) textMB[rows] = counters.at("text_MB");
    printf("%6s %10s %10s %9s %9s %7s %9s %9s\n", "rows", "table ms", "para ms", "tbl MB/s", "par MB/s", "share",
           "tbl step", "par step");
    double worstShare = 1e9, worstStep = 0, previousTable = 0, previousFloor = 0;
    for (const auto& [rows, ms] : table) {
      const double floorMs = paragraphs.count(rows) ? paragraphs.at(rows) : 0;
      const double tableMBs = ms > 0 ? textMB[rows] * 1000.0 / ms : 0;
      const double floorMBs = floorMs > 0 ? textMB[rows] * 1000.0 / floorMs : 0;
      const double share = floorMBs > 0 ? tableMBs / floorMBs : 0;
      if (share < worstShare) worstShare = share;
      if (previousTable > 0 && ms / previousTable > worstStep) worstStep = ms / previousTable;
      printf("%6d %10.1f %10.1f %9.2f %9.2f %7.2f %9s %9s\n", rows, ms, floorMs, tableMBs, floorMBs, share,
             stepText(previousTable, ms).c_str(), stepText(previousFloor, floorMs).c_str());
      previousTable = ms;
      previousFloor = floorMs;
    }
    printf("Table share of the paragraphs' MB/s: lowest %.2f (target at least 0.50); largest table doubling %.2fx "
           "(target at most 2.30x).\n",
           worstShare, worstStep);
  }
};

}  // namespace

BENCHMARK(BM_TableRows)
    ->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ComputeStatistics("min", fastest)
    ->Complexity();
BENCHMARK(BM_ParagraphFloor)
    ->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ComputeStatistics("min", fastest)
    ->Complexity();

int main(int argc, char** argv) {
  SummaryReporter reporter;
  return RunInterleavedBenchmarks(argc, argv, &reporter);
}
