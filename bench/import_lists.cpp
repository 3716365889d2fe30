/*
 * The HTML import of many separate lists, beside one list of as many items:
 *   - SeparateLists: N lists "<ul><li>item</li></ul>" (N = 2,000 to
 *     64,000), imported in one go (GenerateCDRecordsFromHTMLInline into a
 *     blank item; the written records released again);
 *   - OneList: one list of N items, the floor beside it;
 *   - ListsParse: the HTML cleaner's parse of the separate lists.
 * Each doubling of the separate lists must take at most 2.2 times as long,
 * and the separate lists no more than a few times the one list.
 *
 * Measured as bench/html_import.cpp measures: this thread's processor time,
 * repetitions interleaved, the fastest repetition reported. Run it on one
 * core (taskset -c N).
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "bench_database.h"
#include "fastest_runs.h"
#include "import_runs.h"
#include "interleaved_main.h"

namespace {

constexpr int kRepetitions = 3;
constexpr int kLists[] = {2000, 4000, 8000, 16000, 32000, 64000};

qxbench::BlankBodyDatabase& setup() {
  static qxbench::BlankBodyDatabase s("lists", true);
  return s;
}
std::string separateListsOf(int count) {
  std::string out = "<html><body>\n";
  out.reserve((size_t)count * 24 + 64);
  for (int i = 0; i < count; ++i) out += "<ul><li>item</li></ul>\n";
  return out + "</body></html>\n";
}

std::string oneListOf(int count) {
  std::string out = "<html><body>\n<ul>\n";
  out.reserve((size_t)count * 16 + 64);
  for (int i = 0; i < count; ++i) out += "<li>item</li>\n";
  return out + "</ul>\n</body></html>\n";
}

STATUS importOnce(const std::string& text) { return qxbench::importIntoBlankBody(setup(), text); }

void BM_SeparateLists(benchmark::State& state) {
  static std::map<int, std::string> texts;
  qxbench::timeStatusRuns(state, "SeparateLists", qxbench::cachedText(texts, (int)state.range(0), separateListsOf),
                          importOnce);
}
void BM_OneList(benchmark::State& state) {
  static std::map<int, std::string> texts;
  qxbench::timeStatusRuns(state, "OneList", qxbench::cachedText(texts, (int)state.range(0), oneListOf), importOnce);
}
void BM_ListsParse(benchmark::State& state) {
  static std::map<int, std::string> texts;
  qxbench::timeStatusRuns(state, "ListsParse", qxbench::cachedText(texts, (int)state.range(0), separateListsOf),
                          qxbench::parseOnce);
}

const bool registered = [] {
  keepFreedMemory();
  registerFastestAtSizes({{"SeparateLists", BM_SeparateLists}, {"OneList", BM_OneList}, {"ListsParse", BM_ListsParse}},
                         kLists, kRepetitions);
  return true;
}();

/* The console report, then per size the time, each doubling's ratio, and
 * the separate lists' time over the one list's. */
class SummaryReporter : public FastestRunsReporter {
 public:
  SummaryReporter() : FastestRunsReporter(kRepetitions) {}
  void summary() override {
    printf("%-14s %8s %10s %13s %12s\n", "bench", "lists", "ms", "per doubling", "over one list");
    double worst = 0;
    for (const char* name : {"SeparateLists", "OneList", "ListsParse"}) {
      double previous = 0;
      for (const auto& [size, ms] : ms_[name]) {
        char step[16] = "-", over[16] = "-";
        if (previous > 0) {
          snprintf(step, sizeof step, "%.2fx", ms / previous);
          if (strcmp(name, "SeparateLists") == 0 && ms / previous > worst) worst = ms / previous;
        }
        if (strcmp(name, "SeparateLists") == 0 && ms_["OneList"][size] > 0)
          snprintf(over, sizeof over, "%.1fx", ms / ms_["OneList"][size]);
        printf("%-14s %8d %10.1f %13s %12s\n", name, size, ms, step, over);
        previous = ms;
      }
    }
    printf("Largest doubling of the separate lists: %.2fx (target at most 2.20x).\n", worst);
  }
};

}  // namespace

int main(int argc, char** argv) {
  SummaryReporter reporter;
  return RunInterleavedBenchmarks(argc, argv, &reporter);
}
