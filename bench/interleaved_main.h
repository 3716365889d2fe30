/*
 * Entry of the benchmarks that print their own summary: repetitions of all
 * sizes run interleaved (unless the command line says otherwise), so a
 * shift in the machine's load spreads over every size instead of one.
 */
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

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
