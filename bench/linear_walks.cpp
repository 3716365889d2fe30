/*
 * Walks that must stay linear in the number of records, on bodies that
 * repeat one record 8,000 to 128,000 times after a paragraph:
 *   - RemoveIdNames, RemoveTargets, RemoveCellIdNames: RemoveHotspots over
 *     ID-name, target or cell ID-name records each followed by a word of
 *     text, with no hotspot envelope anywhere (every record asks which
 *     envelope holds it);
 *   - MimeGraphics: CDGRAPHIC records (each without image data) rendered
 *     as the HTML part of a MIME body into a file.
 * The time per record at 128,000 copies may be at most 1.5 times that at
 * 8,000: the summary prints met or MISSED per shape, with each doubling's
 * cost.
 *
 * Measured as bench/repeated_records.cpp measures: processor time of the
 * calling thread, repetitions interleaved, the fastest repetition
 * reported. The body a removal rewrites is stored again outside the timed
 * part.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "bench_support.h"
#include "cdkit/cdkit.h"
#include "engine/session/lsxsessi.h"
#include "fastest_runs.h"
#include "interleaved_main.h"
#include "mime_render.h"
#include "rendered_body.h"
#include "platform/standin/addin.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nsf.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

constexpr int kRepetitions = 3;
constexpr int kSizes[] = {8000, 16000, 32000, 64000, 128000};
constexpr double kLimit = 1.5;

enum Shape { kIdNames, kTargets, kCellIdNames, kGraphics, kShapes };
constexpr const char* kNames[kShapes] = {"RemoveIdNames", "RemoveTargets", "RemoveCellIdNames", "MimeGraphics"};

qxcdkit::RecordBuilder body(int shape, int copies) {
  qxcdkit::RecordBuilder b;
  b.paragraph().text("Before the copies");
  for (int i = 0; i < copies; ++i) {
    switch (shape) {
      case kIdNames: b.idName("n").text("x"); break;
      case kTargets: b.target("_blank").text("x"); break;
      case kCellIdNames: b.cellIdName("c").text("x"); break;
      case kGraphics: b.graphic(); break;
    }
  }
  b.paragraph().text("After the copies");
  return b;
}

void runRemoval(benchmark::State& state, int shape) {
  const qxcdkit::RecordBuilder records = body(shape, (int)state.range(0));
  qxbench::RenderedBody stored("linear", "Linear", records);
  for (auto _ : state) {
    stored.restore(records);
    OmbryRTChunk* chunk = stored.item->DefineChunk("Everything");
    const double cpu = threadSeconds();
    const WORD status = chunk->RemoveHotspots();
    state.SetIterationTime(threadSeconds() - cpu);
    if (status != NOERROR) state.SkipWithError("the removal failed");
  }
  state.SetItemsProcessed((int64_t)state.iterations() * state.range(0));
}

void runMime(benchmark::State& state) {
  const qxcdkit::RecordBuilder records = body(kGraphics, (int)state.range(0));
  qxbench::RenderedBody stored("linear", "Linear", records);
  const std::string out = stored.path + ".part";
  timeCpuLoop(state, [&] {
    OmbryRTChunk chunk(stored.session.get(), stored.item);
    qxbench::renderToMimeFile(&chunk, out);
  });
  remove(out.c_str());
  state.SetItemsProcessed((int64_t)state.iterations() * state.range(0));
}

const bool registered = [] {
  for (int shape = 0; shape < kShapes; ++shape) {
    auto* b = benchmark::RegisterBenchmark(kNames[shape], [shape](benchmark::State& state) {
      qxbench::useScratchDirectory();
      // The log lines of a hostile body are not the walk's time.
      qxp::setLogToStderr(false);
      if (shape == kGraphics) {
        runMime(state);
      } else {
        runRemoval(state, shape);
      }
    });
    for (int size : kSizes) b->Arg(size);
    fastestOf(b, kRepetitions);
  }
  return true;
}();

/* The console report, then per shape and size the time per record and
 * each doubling's ratio of the whole time, and whether the shape met the
 * target: the time per record at the most copies at most kLimit times
 * that at the fewest (a walk that reads back to the start at every record
 * costs 16 times as much there). */
class SummaryReporter : public FastestRunsReporter {
 public:
  SummaryReporter() : FastestRunsReporter(kRepetitions) {}
  void summary() override {
    printf("%-18s %7s %10s %12s %13s\n", "shape", "copies", "ms", "ns/record", "per doubling");
    bool allMet = true;
    for (const char* name : kNames) {
      const auto& runs = ms_[name];
      if (runs.size() < 2) {
        printf("%-18s not run at two sizes\n", name);
        continue;
      }
      double previous = 0;
      for (const auto& [copies, ms] : runs) {
        printf("%-18s %7d %10.2f %12.1f %13s\n", name, copies, ms, ms * 1e6 / copies, stepText(previous, ms).c_str());
        previous = ms;
      }
      const auto& [fewest, fewestMs] = *runs.begin();
      const auto& [most, mostMs] = *runs.rbegin();
      const double growth = (mostMs / most) / (fewestMs / fewest);
      const bool met = growth <= kLimit;
      allMet = allMet && met;
      printf("%-18s time per record at %d copies: %.2fx that at %d (at most %.2fx): %s\n", name, most, growth, fewest,
             kLimit, met ? "met" : "MISSED");
    }
    printf("All shapes linear: %s\n", allMet ? "met" : "MISSED");
  }
};

}  // namespace

int main(int argc, char** argv) {
  keepFreedMemory();
  SummaryReporter reporter;
  return RunInterleavedBenchmarks(argc, argv, &reporter);
}
