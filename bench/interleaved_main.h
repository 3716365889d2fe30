/*
 * Entry of the benchmarks that print their own summary: repetitions of all
 * sizes run interleaved (unless the command line says otherwise), so a
 * shift in the machine's load spreads over every size instead of one. With
 * the measures they share: processor time of the calling thread, and the
 * fastest repetition (a loaded machine only ever adds time).
 */
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <vector>

inline double fastest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

inline double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* The timed loop of a benchmark on work(): processor time as the iteration
 * time. */
template <typename Work>
void timeCpuLoop(benchmark::State& state, Work work) {
  for (auto _ : state) {
    const double cpu = threadSeconds();
    work();
    state.SetIterationTime(threadSeconds() - cpu);
  }
}

/* Freed memory stays with the process: neither large blocks given back to
 * the system at each free nor the heap trimmed, so a repetition does not
 * time the previous one's returns. */
inline void keepFreedMemory() {
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

/* The measure of a registered benchmark: processor time set by its loop,
 * in milliseconds, with the fastest of the repetitions as "min". */
inline benchmark::internal::Benchmark* fastestOf(benchmark::internal::Benchmark* b, int repetitions,
                                                 double minSeconds = 0.1) {
  return b->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Repetitions(repetitions)
      ->MinTime(minSeconds)
      ->ComputeStatistics("min", fastest);
}

struct NamedBenchmark {
  const char* name;
  void (*function)(benchmark::State&);
};

/* Each benchmark registered at each of the sizes, measured as fastestOf
 * says. */
template <typename Sizes>
void registerFastestAtSizes(std::initializer_list<NamedBenchmark> benches, const Sizes& sizes, int repetitions,
                            double minSeconds = 0.1) {
  for (const NamedBenchmark& bench : benches) {
    auto* b = benchmark::RegisterBenchmark(bench.name, bench.function);
    for (int size : sizes) b->Arg(size);
    fastestOf(b, repetitions, minSeconds);
  }
}

inline int RunInterleavedBenchmarks(int argc, char** argv, benchmark::BenchmarkReporter* reporter) {
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  args.push_back(nullptr);
  argc = (int)args.size() - 1;
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(reporter);
  benchmark::Shutdown();
  return 0;
}
