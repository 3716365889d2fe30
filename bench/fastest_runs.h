/* The console reporter of the benchmarks that print a summary: it keeps,
 * per benchmark and argument, the fastest repetition's time (the "min"
 * statistic each registers), for the summary printed at the end. */
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

class FastestRunsReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "min") continue;
      ms_[run.run_name.function_name][std::atoi(run.run_name.args.c_str())] = run.GetAdjustedRealTime();
    }
  }

 protected:
  /* Per benchmark name and argument: the fastest repetition's time. */
  std::map<std::string, std::map<int, double>> ms_;
};
