/*
 * Many text runs in one table cell, rendered to HTML through the chunk's
 * GenerateHTML and streamed to a discarding event: 10,000 to 160,000 runs
 * in one paragraph of one cell, of two kinds:
 *   - CellEmptyRuns: empty runs in one font (a body cut into records by an
 *     editor that wrote nothing into them);
 *   - CellTextRuns: runs of two letters in two alternating fonts, so that
 *     every run is a run of its own with its own font markup.
 * Beside them, in the same run, the same runs in a plain paragraph outside
 * any table (ParagraphEmptyRuns, ParagraphTextRuns): the floor of a
 * rendering that writes the same text. The time per run must stay flat:
 * each doubling of the runs within 10 % of twice the time.
 *
 * Measured as bench/table_render.cpp measures: processor time of the
 * calling thread, repetitions interleaved, the fastest repetition reported.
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
#include "platform/standin/nsf.h"
#include "qxplenimar/rtchunk.h"
#include "rendered_body.h"

namespace {

constexpr int kRepetitions = 3;
constexpr int kSizes[] = {10000, 20000, 40000, 80000, 160000};

/* The body: a paragraph, then the runs in a one-cell table or in a plain
 * paragraph of their own. */
qxcdkit::RecordBuilder body(int runs, bool table, bool text) {
  qxcdkit::RecordBuilder b;
  qxcdkit::Pab pab;
  pab.id = 1;
  b.pabDefinition(pab).pabReference(1).text("Before the runs").paragraph();
  if (table) {
    b.tableBegin();
    qxcdkit::Cell c;
    c.right = 4320;
    b.cell(c);
  }
  b.pabReference(1);
  const qxcdkit::Font plain{1, 0, 0, 10}, bold{1, 1, 0, 10};
  for (int i = 0; i < runs; ++i) b.text(text ? "ab" : "", text && (i & 1) ? bold : plain);
  b.paragraph();
  if (table) b.tableEnd();
  b.pabReference(1).text("After the runs");
  return b;
}

void run(benchmark::State& state, bool table, bool text) {
  qxbench::useScratchDirectory();
  qxbench::RenderedBody document("cellruns", "Runs", body((int)state.range(0), table, text));
  if (!document.render()) state.SkipWithError("the rendering failed");
  timeCpuLoop(state, [&] { benchmark::DoNotOptimize(document.render()); });
  state.SetItemsProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_CellEmptyRuns(benchmark::State& state) { run(state, true, false); }
void BM_ParagraphEmptyRuns(benchmark::State& state) { run(state, false, false); }
void BM_CellTextRuns(benchmark::State& state) { run(state, true, true); }
void BM_ParagraphTextRuns(benchmark::State& state) { run(state, false, true); }

const bool registered = [] {
  registerFastestAtSizes({{"CellEmptyRuns", BM_CellEmptyRuns},
                          {"ParagraphEmptyRuns", BM_ParagraphEmptyRuns},
                          {"CellTextRuns", BM_CellTextRuns},
                          {"ParagraphTextRuns", BM_ParagraphTextRuns}},
                         kSizes, kRepetitions);
  return true;
}();

/* The console report, then per kind and size the time per run, each
 * doubling's ratio of the time per run, and the cell's share of the
 * paragraph floor. */
class SummaryReporter : public FastestRunsReporter {
 public:
  SummaryReporter() : FastestRunsReporter(kRepetitions) {}
  void summary() override {
    printf("%-20s %7s %10s %10s %13s %14s\n", "bench", "runs", "ms", "ns/run", "per doubling", "cell/floor");
    double worst = 0;
    for (const char* name : {"CellEmptyRuns", "ParagraphEmptyRuns", "CellTextRuns", "ParagraphTextRuns"}) {
      const bool cell = strncmp(name, "Cell", 4) == 0;
      const std::string floorName = cell ? std::string("Paragraph") + (name + 4) : std::string();
      double previous = 0;
      for (const auto& [runs, ms] : ms_[name]) {
        char step[16] = "-", share[16] = "-";
        const double perRun = ms * 1e6 / runs;
        if (previous > 0) {
          snprintf(step, sizeof step, "%.2fx", perRun / previous);
          if (perRun / previous > worst) worst = perRun / previous;
        }
        if (cell && ms_[floorName].count(runs) != 0 && ms_[floorName][runs] > 0)
          snprintf(share, sizeof share, "%.2f", ms / ms_[floorName][runs]);
        printf("%-20s %7d %10.2f %10.1f %13s %14s\n", name, runs, ms, perRun, step, share);
        previous = perRun;
      }
    }
    printf("Largest change of the time per run over one doubling: %.2fx (target at most 1.10x).\n", worst);
  }

};

}  // namespace

int main(int argc, char** argv) {
  SummaryReporter reporter;
  return RunInterleavedBenchmarks(argc, argv, &reporter);
}
