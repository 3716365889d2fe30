/*
 * Find-and-replace speed in text runs: a 5-byte word replaced on the whole
 * item (code 2392 on Everything, the text-run scope) over bodies of 2, 4, 8
 * and 16 MB of 1000-byte runs holding one match each, stored in items of
 * about 32 KB. The time must grow linearly with the body: each doubling
 * at most 2.6 times the time. Beside it, sed replacing the same word in the
 * same text (one run per line) in the same run: both report bytes per second.
 *
 * How it measures, so that the doublings compare the work and not the
 * state of a shared machine:
 *   - the time of each iteration is the processor time of whoever did the
 *     work (this thread for the walk, the child for sed), so time spent
 *     waiting for a core while other processes run is not counted; the
 *     wall time is printed beside it as a counter;
 *   - each size's body is built once and kept for the whole run;
 *   - ReplaceWarm times walks on a warm heap: two untimed walks come first.
 *     A walk builds the new body beside the old one and frees the old one
 *     after, so the first two walks of an item take fresh pages from the
 *     system and the later ones reuse those of the walk before last. On a
 *     virtual machine a first touch of a page can cost tens of
 *     microseconds, and how many of the few iterations of a large size fell
 *     on fresh pages decided the doublings more than the walk did;
 *   - ReplaceFirst times the first walk of a freshly loaded item, which is
 *     what one replacement in a mail costs. The heap gives its free pages
 *     back before each, so that every size takes its new body from fresh
 *     pages: left as the sizes before left it, a small body finds room in
 *     what a larger one freed and a large one does not;
 *   - every benchmark runs several repetitions, and the repetitions of all
 *     sizes run interleaved in random order, so that a busy spell of the
 *     machine falls on every size alike; the table at the end gives the
 *     medians, MB/s, the ratio of each doubling, and sed's figures.
 */
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cdkit/cdkit.h"
#include "engine/records/operation_codes.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/lsxsessi.h"
#include "interleaved_main.h"
#include "platform/standin/addin.h"
#include "platform/standin/nsf.h"
#include "qxplenimar/rtchunk.h"

namespace {

constexpr int kRunBytes = 1000;
constexpr int kRunsPerItem = 32;
constexpr int kRepetitions = 7;
char kWordA[] = "qzxwv";
char kWordB[] = "vwxzq";

/* The text of run i: filler words with the word once in its middle. */
std::string runText(int i) {
  std::string text;
  while (text.size() < kRunBytes / 2) text += "lorem ipsum " + std::to_string(i) + " ";
  text += kWordA;
  while (text.size() < kRunBytes) text += " dolor";
  text.resize(kRunBytes);
  return text;
}

int runsOf(int megabytes) { return megabytes * 1024 * 1024 / kRunBytes; }

double childSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return (double)u.ru_utime.tv_sec + (double)u.ru_utime.tv_usec * 1e-6 + (double)u.ru_stime.tv_sec +
         (double)u.ru_stime.tv_usec * 1e-6;
}

/* A body of megabytes MB in a note of a scratch database, loaded into an
 * item whose walks replace the word back and forth. */
struct Body {
  explicit Body(int megabytes) {
    static int serial = 0;
    path = "replace" + std::to_string(++serial) + ".nsf";
    NSFDbDelete(path.c_str());
    qxp::createDatabase(path.c_str(), "Replace", &db);
    NSFNoteCreate(db, &note);
    runs = runsOf(megabytes);
    qxcdkit::RecordBuilder b;
    for (int i = 0; i < runs; ++i) {
      b.paragraph().text(runText(i));
      if ((i + 1) % kRunsPerItem == 0 || i + 1 == runs) {
        b.appendToNote(note, "Body");
        b.clear();
      }
    }
  }
  ~Body() {
    unload();
    NSFNoteClose(note);
    NSFDbClose(db);
    NSFDbDelete(path.c_str());
  }
  /* A new item over the stored body, its records loaded. */
  void load() {
    unload();
    session = std::make_unique<LSXLsiSession>();
    item = qxbench::bodyItem(session.get(), db, note);
    chunk = item->DefineChunk("Everything");
    chunk->AlterRichText(QX_OP_GET_TEXT, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);  // loads the records
    forth = true;
  }
  void unload() {
    delete item;
    item = nullptr;
    chunk = nullptr;
    session.reset();
  }
  /* One walk; the word goes back and forth, so every walk finds one match
   * in each run. */
  bool walk() {
    char* from = forth ? kWordA : kWordB;
    char* to = forth ? kWordB : kWordA;
    forth = !forth;
    return chunk->AlterRichText(QX_OP_REPLACE_TEXT_QUICK, 5, 5, 0x01, 0, to, from, nullptr, nullptr) == NOERROR;
  }

  std::string path;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  std::unique_ptr<LSXLsiSession> session;
  OmbryRTItem* item = nullptr;
  OmbryRTChunk* chunk = nullptr;
  int runs = 0;
  bool forth = true;
};

/* The body of a size, built on first use and kept for the whole run. */
Body& bodyOf(int megabytes) {
  static std::map<int, std::unique_ptr<Body>> bodies;
  std::unique_ptr<Body>& body = bodies[megabytes];
  if (!body) body = std::make_unique<Body>(megabytes);
  return *body;
}

void finishCounters(benchmark::State& state, int64_t bytes, double wallSeconds) {
  state.SetBytesProcessed((int64_t)state.iterations() * bytes);
  state.counters["wall_ms"] = benchmark::Counter(wallSeconds * 1e3 / (double)state.iterations());
  state.SetComplexityN(state.range(0));
}

void BM_ReplaceWarm(benchmark::State& state) {
  qxbench::useScratchDirectory();
  Body& body = bodyOf((int)state.range(0));
  if (body.item == nullptr) {
    body.load();
    for (int i = 0; i < 2; ++i) body.walk();
  }
  double wall = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = threadSeconds();
    const bool done = body.walk();
    state.SetIterationTime(threadSeconds() - cpu);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!done) state.SkipWithError("the replacement failed");
  }
  finishCounters(state, (int64_t)body.runs * kRunBytes, wall);
}

void BM_ReplaceFirst(benchmark::State& state) {
  qxbench::useScratchDirectory();
  Body& body = bodyOf((int)state.range(0));
  double wall = 0;
  for (auto _ : state) {
    state.PauseTiming();
    body.load();
    malloc_trim(0);  // every size starts from the same heap: no free pages kept
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const double cpu = threadSeconds();
    const bool done = body.walk();
    state.SetIterationTime(threadSeconds() - cpu);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!done) state.SkipWithError("the replacement failed");
  }
  body.unload();
  finishCounters(state, (int64_t)body.runs * kRunBytes, wall);
}

/* sed over the same text, one run per line; its time is the child's. */
void BM_Sed(benchmark::State& state) {
  const int runs = runsOf((int)state.range(0));
  char path[] = "/tmp/qxbench-sed-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("no scratch file");
    return;
  }
  FILE* f = fdopen(fd, "w");
  for (int i = 0; i < runs; ++i) fprintf(f, "%s\n", runText(i).c_str());
  fclose(f);
  const std::string command = std::string("exec sed 's/") + kWordA + "/" + kWordB + "/g' " + path + " > /dev/null";
  double wall = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = childSeconds();
    const int status = system(command.c_str());
    state.SetIterationTime(childSeconds() - cpu);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 0) state.SkipWithError("sed failed");
  }
  remove(path);
  finishCounters(state, (int64_t)runs * kRunBytes, wall);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(kRepetitions);
}
BENCHMARK(BM_ReplaceWarm)->Apply(sizes)->Complexity(benchmark::oN);
BENCHMARK(BM_ReplaceFirst)->Apply(sizes)->Iterations(1)->Complexity(benchmark::oN);
BENCHMARK(BM_Sed)->Apply(sizes);

/* The console report, and at the end a table of the medians. */
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      const std::string name = run.run_name.function_name;
      const int size = std::atoi(run.run_name.args.c_str());
      medians_[name][size] = run.GetAdjustedRealTime();  // milliseconds of manual time
      auto wall = run.counters.find("wall_ms");
      if (wall != run.counters.end()) walls_[name][size] = wall->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    FILE* out = stdout;
    fprintf(out, "\nMedians of %d repetitions (processor time of the work; wall time beside it)\n", kRepetitions);
    const std::map<int, double>& sed = medians_["BM_Sed"];
    for (const char* name : {"BM_ReplaceWarm", "BM_ReplaceFirst"}) {
      const std::map<int, double>& ours = medians_[name];
      if (ours.empty()) continue;
      fprintf(out, "%-16s %5s %10s %10s %8s %10s %10s %8s\n", name, "MB", "ms", "wall ms", "MB/s", "step",
               "sed MB/s", "sed/ours");
      double previous = 0;
      for (const auto& [size, ms] : ours) {
        const double mbs = ms > 0 ? size * 1000.0 / ms : 0;
        auto s = sed.find(size);
        const double sedMbs = s != sed.end() && s->second > 0 ? size * 1000.0 / s->second : 0;
        char step[16] = "-";
        if (previous > 0) snprintf(step, sizeof step, "%.2fx", ms / previous);
        fprintf(out, "%-16s %5d %10.1f %10.1f %8.1f %10s %10.1f %8.1f\n", "", size, ms, walls_[name][size], mbs, step,
                sedMbs, mbs > 0 ? sedMbs / mbs : 0);
        previous = ms;
      }
    }
    fprintf(out, "Target: each doubling at most 2.60x.\n");
  }

 private:
  std::map<std::string, std::map<int, double>> medians_;
  std::map<std::string, std::map<int, double>> walls_;
};

}  // namespace

int main(int argc, char** argv) {
  SummaryReporter reporter;
  return RunInterleavedBenchmarks(argc, argv, &reporter);
}
